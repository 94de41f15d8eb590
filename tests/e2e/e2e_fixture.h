// A mail store on disk with accounts, the real client started on it without a display, and
// corvsend run against it: both programs as child processes of the test.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/prf/prf.h"
#include "tests/sender/sender_fixture.h"

extern char** environ;

namespace e2e {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using corvsend_test::le32;
using corvsend_test::RunResult;
using corvsend_test::slurp;
using corvsend_test::spill;

// Polls cond every 20 ms until it holds or limit_s seconds pass.
inline bool eventually(const std::function<bool()>& cond, int limit_s = 60)
{
    auto until = Clock::now() + std::chrono::seconds(limit_s);
    for (;;)
    {
        if (cond())
            return true;
        if (Clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// One line of a folder.bag: its fields (each ended by 0xDE).
inline std::vector<std::string> bag_fields(const std::string& line)
{
    std::vector<std::string> f;
    size_t pos = 0, sep;
    while ((sep = line.find('\xDE', pos)) != std::string::npos)
    {
        f.push_back(line.substr(pos, sep - pos));
        pos = sep + 1;
    }
    return f;
}

// A text field of folder.bag as text ("_" a blank, "=XX" a byte, 0xE1 empty).
inline std::string bag_text(const std::string& field)
{
    if (field == "\xE1")
        return "";
    std::string out;
    for (size_t i = 0; i < field.size(); i++)
    {
        if (field[i] == '_')
            out += ' ';
        else if (field[i] == '=' && i + 2 < field.size() && std::isxdigit((unsigned char)field[i + 1]) &&
                 std::isxdigit((unsigned char)field[i + 2]))
        {
            out += (char)std::stoi(field.substr(i + 1, 2), nullptr, 16);
            i += 2;
        }
        else
            out += field[i];
    }
    return out;
}

// The lines of a folder.bag (written through a text stream: CR LF; a bare LF is read too).
inline std::vector<std::string> bag_lines(const fs::path& bag)
{
    std::vector<std::string> out;
    std::istringstream in(slurp(bag));
    std::string line;
    while (std::getline(in, line))
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            out.push_back(line);
    }
    return out;
}

// The fields of the line of folder.bag that names file (field 11); empty when there is none.
inline std::vector<std::string> bag_entry(const fs::path& bag, const std::string& file)
{
    for (const std::string& l : bag_lines(bag))
    {
        std::vector<std::string> f = bag_fields(l);
        if (f.size() >= 16 && f[10] == file)
            return f;
    }
    return {};
}

// The message files (*.MSG, any case) of a folder.
inline std::vector<std::string> message_files(const fs::path& folder)
{
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
    {
        std::string ext = e.path().extension().string();
        for (char& c : ext)
            c = (char)std::toupper((unsigned char)c);
        if (ext == ".MSG")
            out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Environment of a child: the test's own, without a display, with TZ=UTC and the changes of
// extra (nullopt removes a variable).
inline std::vector<std::string> child_env(const std::map<std::string, std::optional<std::string>>& extra)
{
    std::map<std::string, std::optional<std::string>> change = {
        {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"CORVEL_DISPLAY", "off"}, {"TZ", "UTC"}};
    for (const auto& [k, v] : extra)
        change[k] = v;
    std::vector<std::string> env;
    for (char** e = environ; *e; e++)
    {
        std::string entry = *e;
        if (!change.count(entry.substr(0, entry.find('='))))
            env.push_back(entry);
    }
    for (const auto& [k, v] : change)
        if (v)
            env.push_back(k + "=" + *v);
    return env;
}

// Starts argv in cwd with standard output and error into the given files; -1 when it failed.
inline pid_t spawn(const std::vector<std::string>& argv_text, const fs::path& cwd, const std::vector<std::string>& env,
                   const fs::path& out_file, const fs::path& err_file)
{
    std::vector<std::string> args = argv_text, envs = env;
    std::vector<char*> argv, envp;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envs)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    // The platform layer blocks the process signals in this program's threads; a child starts
    // with none blocked.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// What a shell command writes to its standard output.
inline std::string shell_output(const std::string& cmd)
{
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r"))
    {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

// Waits for pid at most limit_s seconds (killing it after that); its exit code or -1.
inline int reap(pid_t pid, int limit_s)
{
    int status = 0;
    auto until = Clock::now() + std::chrono::seconds(limit_s);
    for (;;)
    {
        if (waitpid(pid, &status, WNOHANG) == pid)
            break;
        if (Clock::now() > until)
        {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The client program on a mail store, without a display unless env gives it one (the changes
// of child_env).
class Client
{
public:
    Client(const fs::path& store, const std::vector<std::string>& extra_args, const fs::path& err_file,
           const std::map<std::string, std::optional<std::string>>& env = {})
        : store_(store), err_(err_file)
    {
        std::error_code ec;
        auto size = fs::file_size(store / "logfile.log", ec);
        log_from_ = ec ? 0 : (size_t)size;
        std::vector<std::string> argv{CORVEL_PROGRAM_PATH, "-cwd", store.string()};
        argv.insert(argv.end(), extra_args.begin(), extra_args.end());
        pid_ = spawn(argv, store, child_env(env), "/dev/null", err_file);
    }
    ~Client()
    {
        if (pid_ > 0)
        {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool started() const { return pid_ > 0; }
    // What this run wrote to the log (earlier runs' lines are left out).
    std::string log() const
    {
        std::string all = slurp(store_ / "logfile.log");
        return all.size() > log_from_ ? all.substr(log_from_) : std::string();
    }
    bool logged(const std::string& text) const { return log().find(text) != std::string::npos; }
    bool wait_log(const std::string& text, int limit_s = 90) const
    {
        return eventually([&] { return logged(text); }, limit_s);
    }
    // Ready: the pipe server listens and the start-up actions of the accounts are done.
    bool wait_ready(int limit_s = 90) const
    {
        return eventually([&] {
            std::string l = log();
            return l.find("message_ipc_pipe_server(") != std::string::npos &&
                   l.find("] is open") != std::string::npos && l.find("Init log FIFO size") != std::string::npos;
        }, limit_s);
    }
    // The client's own close: SIGTERM becomes a WM_CLOSE to the main window. Its exit code.
    int close(int limit_s = 90)
    {
        if (pid_ <= 0)
            return -1;
        kill(pid_, SIGTERM);
        int rc = reap(pid_, limit_s);
        pid_ = -1;
        return rc;
    }
    // Asks for the close without waiting for the end.
    void request_close() const
    {
        if (pid_ > 0)
            kill(pid_, SIGTERM);
    }
    // For a client that ends by itself.
    int wait(int limit_s = 90)
    {
        if (pid_ <= 0)
            return -1;
        int rc = reap(pid_, limit_s);
        pid_ = -1;
        return rc;
    }
    std::string err() const { return slurp(err_); }
    // The stacks of the running client's threads (by gdb, where it is installed), for the
    // message of a test that found it stuck.
    std::string stacks() const
    {
        if (pid_ <= 0)
            return "";
        return shell_output("command -v gdb >/dev/null && gdb -p " + std::to_string(pid_) +
                            " -batch -ex 'thread apply all bt' 2>&1");
    }

private:
    fs::path store_;
    fs::path err_;
    size_t log_from_ = 0;
    pid_t pid_ = -1;
};

// One acct.ini record: type (1 binary, 2 text), key, value bytes.
using IniRecord = std::tuple<int, std::string, std::string>;

inline IniRecord ini_text(const std::string& key, const std::string& value)
{
    return {2, key, value};
}
inline IniRecord ini_int(const std::string& key, uint32_t value)
{
    return {1, key, le32(value)};
}

class MailStoreTest : public ::testing::Test
{
protected:
    fs::path root;  // everything of the test
    fs::path store; // the mail store
    fs::path tmp;   // TMP of corvsend

    void SetUp() override
    {
        char tmpl[] = "/tmp/corvel-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = fs::canonical(tmpl);
        store = root / "mail";
        tmp = root / "tmp";
        for (const char* d : {"mail", "tmp", "rt", "cfg", "start"})
            fs::create_directories(root / d);
        // The children inherit these; this process uses them for its own pipe opens.
        setenv("CORVEL_RUNTIME_DIR", (root / "rt").c_str(), 1);
        setenv("CORVEL_CONFIG_HOME", (root / "cfg").c_str(), 1);
        setenv("CORVEL_MAILSTORE", "", 1); // no recorded default mail store
        setenv("CORVEL_RESOURCE_DIR", CORVEL_SOURCE_DIR "/resources", 1);
        spill(store / "CORVEL.INI", "");
        HINI h = PrfOpenProfile(NULLHANDLE, (store / "CORVEL.INI").c_str());
        ASSERT_NE(h, NULLHANDLE);
        std::string v = le32(4);
        ASSERT_TRUE(PrfWriteProfileData(h, "GLOBAL", "LOG_VERBOSITY", v.data(), 4));
        PrfCloseProfile(h);
    }

    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // An account folder dir.act with its acct.ini (records as the client writes them: 384
    // bytes each, through a text stream).
    fs::path make_account(const std::string& dir, const std::string& name, const std::string& from_email,
                          std::vector<IniRecord> extra = {})
    {
        fs::path a = store / dir;
        fs::create_directories(a);
        std::vector<IniRecord> records = {ini_text("ACCTNAME", name), ini_text("FROMEMAIL", from_email),
                                          ini_text("FROMREAL", name + " Sender"), ini_text("REPLYEMAIL", from_email),
                                          ini_int("SENDIMM", 0)};
        for (const IniRecord& e : extra)
        {
            auto same = std::find_if(records.begin(), records.end(),
                                     [&](const IniRecord& r) { return std::get<1>(r) == std::get<1>(e); });
            if (same != records.end())
                *same = e;
            else
                records.push_back(e);
        }
        FILE* fp = PlatFopen((a / "acct.ini").c_str(), "w");
        EXPECT_NE(fp, nullptr);
        if (!fp)
            return a;
        for (const auto& [type, key, value] : records)
        {
            std::string rec(384, '\0');
            rec[0] = (char)type;
            std::memcpy(&rec[1], key.data(), std::min<size_t>(key.size(), 126));
            std::memcpy(&rec[128], value.data(), std::min<size_t>(value.size(), 256));
            EXPECT_EQ(std::fwrite(rec.data(), 1, rec.size(), fp), rec.size());
        }
        std::fclose(fp);
        return a;
    }

    std::unique_ptr<Client> start_client(const std::string& tag, std::vector<std::string> args = {},
                                         const std::map<std::string, std::optional<std::string>>& env = {})
    {
        return std::make_unique<Client>(store, args, root / (tag + ".err"), env);
    }

    // The environment corvsend runs with: TMP set, TEMP not.
    std::map<std::string, std::optional<std::string>> corvsend_env()
    {
        return {{"TMP", tmp.string()}, {"TEMP", std::nullopt}, {"TZ", "UTC"}};
    }

    // Runs corvsend with args from the folder "start"; at most limit_s seconds.
    RunResult corvsend(const std::vector<std::string>& args)
    {
        return corvsend(args, corvsend_env());
    }
    RunResult corvsend(const std::vector<std::string>& args, const std::map<std::string, std::optional<std::string>>& env)
    {
        std::vector<std::string> argv{CORVSEND_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        return corvsend_test::run_program(argv, root / "start", env, root);
    }

    // corvsend in Message mode from the account folder dir.
    RunResult corvsend_message(const std::string& dir, const std::string& to, const std::string& subject,
                               const std::string& body)
    {
        static std::atomic<int> serial{0};
        fs::path b = root / ("body" + std::to_string(++serial) + ".txt");
        spill(b, body);
        return corvsend({"-t", to, "-s", subject, "-a", (store / dir).string(), "-m", b.string()});
    }

    // The instance part of the mail store's names (disk number and folder), as corvsend and the
    // client make it.
    std::string instance_part() const
    {
        std::string dir = store.string().substr(1);
        for (char& c : dir)
            if (c == '/')
                c = '\\';
        std::string instance = "3\\" + dir;
        if (instance.size() > 255)
            instance.resize(255);
        return instance;
    }

    // The instance pipe of the mail store.
    std::string pipe_name() const { return "\\pipe\\crvrunning\\" + instance_part(); }
    // The instance's shared-memory command buffer.
    std::string command_buffer_name() const { return "\\sharemem\\crvrunning\\" + instance_part() + "\\buffer"; }

    // Sends request over the pipe as one write and returns the answer ("" when the pipe could
    // not be opened).
    std::string pipe_request(const std::string& request)
    {
        HFILE h = 0;
        ULONG action = 0;
        APIRET rc = DosOpen(pipe_name().c_str(), &h, &action, 0, FILE_NORMAL,
                            OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW, 0x2012, nullptr);
        if (rc != NO_ERROR)
            return "";
        ULONG done = 0;
        DosWrite(h, request.data(), (ULONG)request.size(), &done);
        char answer[256];
        ULONG got = 0;
        DosRead(h, answer, sizeof answer, &got);
        DosClose(h);
        return std::string(answer, got);
    }
};

// Holds the single instance of a pipe from a thread of this process, so that every other
// opener finds it busy; reconnects at once when the server drops it.
class PipeHolder
{
public:
    explicit PipeHolder(std::string name) : name_(std::move(name)) {}
    ~PipeHolder() { release(); }

    // Starts holding; true once the pipe was opened the first time (within limit_s).
    bool hold(int limit_s = 30)
    {
        thread_ = std::thread([this] { run(); });
        return eventually([this] { return opened_.load() > 0; }, limit_s);
    }
    void release()
    {
        stop_ = true;
        if (HFILE h = handle_.exchange(0))
            DosClose(h);
        if (thread_.joinable())
            thread_.join();
    }
    int opens() const { return opened_.load(); }

private:
    void run()
    {
        while (!stop_)
        {
            HFILE h = 0;
            ULONG action = 0;
            APIRET rc = DosOpen(name_.c_str(), &h, &action, 0, FILE_NORMAL,
                                OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW, 0x2012, nullptr);
            if (rc != NO_ERROR)
            {
                DosSleep(1);
                continue;
            }
            handle_ = h;
            opened_++;
            if (stop_)
            {
                if (HFILE mine = handle_.exchange(0))
                    DosClose(mine);
                break;
            }
            // Sends nothing: blocks until the server gives up on us or release() closes.
            char c;
            ULONG got = 0;
            DosRead(h, &c, 1, &got);
            if (HFILE mine = handle_.exchange(0))
                DosClose(mine);
        }
    }

    std::string name_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<HFILE> handle_{0};
    std::atomic<int> opened_{0};
};

} // namespace e2e
