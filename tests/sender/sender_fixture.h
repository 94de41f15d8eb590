// A temporary mail store for corvsend: the account folder acme.act with its acct.ini and
// outbox, CORVEL.INI, a temporary folder and a private runtime folder; and the built corvsend
// run as a process in it.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/prf/prf.h"

extern char** environ;

namespace corvsend_test {

namespace fs = std::filesystem;

struct RunResult
{
    // It keeps -1 when the program could not be started, was ended by a signal or ran past the
    // time limit.
    int code = -1; // exit code; -1 when the program did not end normally
    std::string out;
    std::string err;
};

// One acct.ini record: type, key, value bytes.
using AcctRecord = std::tuple<int, std::string, std::string>;

// Lowest byte first, whatever the host's byte order: le32(3) is 03 00 00 00.
inline std::string le32(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++)
        s[(size_t)i] = (char)(v >> (8 * i));
    return s;
}

// A file that does not exist reads as "", the same as an empty one. Binary mode keeps CR LF
// visible to the tests.
inline std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void spill(const fs::path& p, const std::string& data)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << data;
}

// Lines of a file written through a text stream (CR LF ends a line).
inline std::vector<std::string> crlf_lines(const std::string& data)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < data.size())
    {
        size_t end = data.find("\r\n", pos);
        if (end == std::string::npos)
        {
            lines.push_back(data.substr(pos));
            break;
        }
        lines.push_back(data.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

// Runs a program with argv (argv[0] is its path or, with search, its name), the caller's
// environment changed by env (a value of nullopt removes the variable), in cwd.
inline RunResult run_program(const std::vector<std::string>& argv, const fs::path& cwd,
                             const std::map<std::string, std::optional<std::string>>& env, const fs::path& out_dir,
                             bool search = false)
{
    // Numbers the output files, so runs that share a folder do not overwrite each other. It is
    // atomic because a test may start a run from another thread.
    static std::atomic<int> serial{0};
    int n = ++serial;
    fs::path out_file = out_dir / ("run" + std::to_string(n) + ".out");
    fs::path err_file = out_dir / ("run" + std::to_string(n) + ".err");
    std::vector<std::string> env_text;
    for (char** e = environ; *e; e++)
    {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        // Inherited variables named in env are dropped here and added again below if they have a
        // value, so no name appears twice.
        if (!env.count(name))
            env_text.push_back(entry);
    }
    for (const auto& [name, value] : env)
        if (value)
            env_text.push_back(name + "=" + *value);
    // Takes pointers into env_text, which must not grow from here on: a reallocation would leave
    // them dangling.
    std::vector<char*> envp;
    for (auto& e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> av;
    for (auto& a : args)
        av.push_back(a.data());
    av.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The actions run in the order added, so the output paths are opened before the change of
    // folder.
    posix_spawn_file_actions_addopen(&fa, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A program that reads its input gets end of file at once and does not wait for a terminal.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    pid_t pid = -1;
    // posix_spawn returns its error code directly. Any value but 0 means there is no child to wait
    // for.
    int rc = search ? posix_spawnp(&pid, av[0], &fa, nullptr, av.data(), envp.data())
                    : posix_spawn(&pid, av[0], &fa, nullptr, av.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    RunResult r;
    if (rc != 0)
        return r;
    int status = 0;
    // The limit has to stay well above the 20460 ms that corvsend spends on a busy pipe.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(200);
    for (;;)
    {
        // WNOHANG returns 0 while the child runs, so the loop can check the time between polls.
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid)
            break;
        if (std::chrono::steady_clock::now() > until)
        {
            kill(pid, SIGKILL);
            // Reaps the killed child. Its status then shows a signal and not an exit, so code
            // stays -1.
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status))
        r.code = WEXITSTATUS(status);
    r.out = slurp(out_file);
    r.err = slurp(err_file);
    return r;
}

class CorvsendStore : public ::testing::Test
{
protected:
    fs::path root;   // everything of the test
    fs::path store;  // the mail store
    fs::path acct;   // store/acme.act
    fs::path outbox; // acct/outbox.fld
    fs::path tmp;    // TMP of the runs
    // Changes to the environment, applied by run(). A test may edit them between runs; nullopt
    // removes a variable.
    std::map<std::string, std::optional<std::string>> env;

    void SetUp() override
    {
        char tmpl[] = "/tmp/corvsend-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        // mkdtemp has filled in the X's in place. Links are resolved because the tests compare
        // paths and build the pipe name from this text.
        root = fs::canonical(tmpl);
        store = root / "store";
        acct = store / "acme.act";
        outbox = acct / "outbox.fld";
        tmp = root / "tmp";
        fs::create_directories(outbox);
        fs::create_directories(tmp);
        fs::create_directories(root / "rt");
        fs::create_directories(root / "start");
        // Set in the test process itself and not in env, so the pipe calls made here and the
        // corvsend process, which inherits it, see the same folder.
        setenv("CORVEL_RUNTIME_DIR", (root / "rt").c_str(), 1);
        env = {{"TMP", tmp.string()}, {"TEMP", std::nullopt}, {"LC_ALL", "C.UTF-8"}, {"TZ", "UTC"}};
        write_acct(default_records());
        spill(store / "CORVEL.INI", "");
        // The starting counts. A handed-over message leaves them alone; a queued one turns the
        // second line into 8.
        spill(outbox / "folder.uct", "2\r\n7\r\n");
    }

    void TearDown() override
    {
        // With an error code remove_all reports a failure there and does not throw out of
        // TearDown.
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // The order matters: tests replace FROMREAL as element 1 and DEFATTTYPE as the last element.
    static std::vector<AcctRecord> default_records()
    {
        return {
            {2, "FROMEMAIL", "jane@example.org"},
            {2, "FROMREAL", "Jane Doe"},
            {2, "REPLYEMAIL", "replies@example.org"},
            {2, "REPLYREAL", "Jane Replies"},
            {1, "DEFATTTYPE", le32(1)},
        };
    }

    // Writes acct.ini as the client does: 384-byte records through a text stream.
    void write_acct(const std::vector<AcctRecord>& records)
    {
        FILE* fp = PlatFopen((acct / "acct.ini").c_str(), "w");
        ASSERT_NE(fp, nullptr);
        for (const auto& [type, key, value] : records)
        {
            std::string rec(384, '\0');
            rec[0] = (char)type;
            // At most 126 bytes of the key are copied, so byte 127 stays NUL and ends it. The
            // value may fill its 256 bytes to the end of the record.
            std::memcpy(&rec[1], key.data(), std::min<size_t>(key.size(), 126));
            std::memcpy(&rec[128], value.data(), std::min<size_t>(value.size(), 256));
            ASSERT_EQ(std::fwrite(rec.data(), 1, rec.size(), fp), rec.size());
        }
        std::fclose(fp);
    }

    // GLOBAL settings of CORVEL.INI as 4-byte integers (a missing optional is not written).
    void write_globals(std::optional<int> charset, std::optional<int> defenc = std::nullopt,
                       std::optional<int> noenc = std::nullopt)
    {
        HINI h = PrfOpenProfile(0, (store / "CORVEL.INI").c_str());
        ASSERT_NE(h, NULLHANDLE);
        // A setting without a value is skipped, so its key is absent from the profile, which is
        // not the same as storing 0.
        for (auto [key, v] : {std::pair{"CHARSET", charset}, std::pair{"DEFENC", defenc}, std::pair{"NOENC", noenc}})
            if (v)
            {
                std::string b = le32((uint32_t)*v);
                ASSERT_TRUE(PrfWriteProfileData(h, "GLOBAL", key, b.data(), 4));
            }
        PrfCloseProfile(h);
    }

    // Puts the file in root, outside the mail store, and returns its full path, so it can be
    // passed to a run in any folder.
    fs::path file(const std::string& name, const std::string& content)
    {
        fs::path p = root / name;
        spill(p, content);
        return p;
    }

    RunResult run(std::vector<std::string> args, const fs::path& cwd = fs::path())
    {
        args.insert(args.begin(), CORVSEND_PROGRAM);
        // The default working folder is root/start, not the store. The output files land in root,
        // where a test can read them while the program is still running.
        return run_program(args, cwd.empty() ? root / "start" : cwd, env, root);
    }

    // The message files of the outbox, by name.
    std::vector<fs::path> messages() const
    {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(outbox))
            if (e.path().extension() == ".MSG")
                out.push_back(e.path());
        // Directory order is unspecified; sorting makes the result repeatable.
        std::sort(out.begin(), out.end());
        return out;
    }

    // No folder.bag gives an empty list, since slurp() returns "" for a missing file.
    std::vector<std::string> index_lines() const { return crlf_lines(slurp(outbox / "folder.bag")); }

    // The index line corvsend appends, byte for byte: fields 3 and 4 must be a date and a time
    // of the run; every other field is given (texts as they are stored, Q-encoded).
    static void expect_index_line(const std::string& line, const fs::path& msg, const std::string& has_attachments,
                                  const std::string& subject, const std::string& to_address,
                                  const std::string& to_name, const std::string& from_email,
                                  const std::string& from_real)
    {
        // Each field ends with the separator, the last one too, so 16 separators give 16 fields.
        // The texts are Q-encoded, which turns a \xDE byte into "=DE", so it cannot split a field.
        std::vector<std::string> f;
        size_t pos = 0, sep;
        while ((sep = line.find('\xDE', pos)) != std::string::npos)
        {
            f.push_back(line.substr(pos, sep - pos));
            pos = sep + 1;
        }
        // Stops the helper here if the count is wrong, since f[2] and f[3] are indexed below.
        ASSERT_EQ(f.size(), 16u) << line;
        EXPECT_EQ(pos, line.size()) << "nothing follows the last separator";
        EXPECT_TRUE(std::regex_match(f[2], std::regex("20[0-9]{2}-[01][0-9]-[0-3][0-9]"))) << f[2];
        EXPECT_TRUE(std::regex_match(f[3], std::regex("[0-2][0-9]:[0-5][0-9]:[0-6][0-9]"))) << f[3];
        char size[32];
        // The size comes from the file on disk: 3277 bytes give "3.2K".
        std::snprintf(size, sizeof size, "%3.1fK", (double)fs::file_size(msg) / 1024.0);
        // Date and time are copied from the line itself, so only the patterns above check them;
        // all other fields are compared exactly.
        std::string want = "108\xDE" + has_attachments + "\xDE" + f[2] + "\xDE" + f[3] + "\xDE" + subject + "\xDE" +
                           to_address + "\xDE" + to_name + "\xDE" + from_email + "\xDE" + from_real + "\xDE" + size +
                           "\xDE" + msg.filename().string() + "\xDE\xDE" + "0\xDE" + "4096\xDE" + "0\xDE" + "0\xDE";
        EXPECT_EQ(line, want);
    }
};

} // namespace corvsend_test
