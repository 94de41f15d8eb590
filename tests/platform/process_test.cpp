/*
 * Drives the program-handling calls (start, wait, kill, list, pipe) against real child processes,
 * nearly all of them runs of the helper program proc_tool, whose first argument picks what it
 * does. The helpers at the top read what a child wrote to a file, poll for a condition, or take a
 * session's end from its termination queue. The fixture gives each test a scratch folder and a
 * PATH on which proc_tool is found, then kills and collects leftover children. Children and PATH
 * belong to the whole process, so a test that left either behind would disturb the next one.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dos/dos.h"

namespace fs = std::filesystem;

namespace {

// The macro has to expand to a string literal. kTool is built from kTools, so the two must stay in
// this order: objects at namespace scope in one source file are initialised from top to bottom.
const std::string kTools = CORVEL_TEST_TOOLS_DIR;
const std::string kTool = kTools + "/proc_tool";

// Binary mode and a stream copy keep NUL bytes, which split_nul needs. A file that cannot be
// opened gives an empty string, so a child that wrote nothing shows up as a failed comparison.
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Treats NUL as a terminator, not a separator: "a\0\0" gives {"a", ""}, and bytes after the last
// NUL are dropped. That keeps empty arguments visible, which the argument test depends on.
std::vector<std::string> split_nul(const std::string& s)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i < s.size(); i++)
        if (s[i] == '\0')
        {
            out.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    return out;
}

// An unset PATH is handled as an empty one, and empty entries are skipped, so the current folder
// is not searched.
bool on_path(const char* name)
{
    const char* path = getenv("PATH");
    std::stringstream ss(path ? path : "");
    std::string d;
    while (std::getline(ss, d, ':'))
        if (!d.empty() && access((d + "/" + name).c_str(), X_OK) == 0)
            return true;
    return false;
}

// True when the process has no readable stat entry or is a zombie. Counting zombies matters for
// processes this one is not the parent of: it cannot collect them, and their entry may linger
// after they ended.
bool process_gone(PID pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return true;
    // The state letter follows the program name, which stands in parentheses and may itself hold
    // blanks or a ')'. Searching from the right finds the real end: in "12 (a) b) Z 1" the last
    // ')' is the one after b, and the letter two places on is Z.
    size_t close = line.rfind(')');
    return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

// Polls every 10 ms until the predicate holds or the time is up. The predicate runs once more
// after the deadline, so it is tried even when secs is 0. It may have side effects, as in
// await_session_end, because polling stops at the first true.
template <class Pred>
bool eventually(Pred pred, double secs = 20)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(secs);
    while (std::chrono::steady_clock::now() < end)
    {
        if (pred())
            return true;
        DosSleep(10);
    }
    return pred();
}

// Children of this process whose program is the tool.
std::vector<PID> tool_children()
{
    std::vector<PLATPROCESS> all;
    EXPECT_EQ(PlatProcessList(&all), NO_ERROR);
    std::vector<PID> out;
    // The parent test leaves out grandchildren and other users' runs of the tool. The tool's path
    // is made canonical because the module is compared as plain text, and a symbolic link in the
    // build folder would otherwise make equal programs differ.
    for (auto& p : all)
        if (p.ppid == (PID)getpid() && p.module == fs::canonical(kTool).string())
            out.push_back(p.pid);
    return out;
}

// A scratch folder and the tools folder first on PATH.
struct ProcessFixture : ::testing::Test
{
    fs::path dir;
    std::string old_path;
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/corvel-proc-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        const char* p = getenv("PATH");
        old_path = p ? p : "";
        // The tools folder goes first so that a bare "proc_tool" finds the built helper before a
        // program of the same name elsewhere. The old entries stay behind it, as the REXX test
        // looks for an interpreter there.
        setenv("PATH", (kTools + ":" + old_path).c_str(), 1);
    }
    void TearDown() override
    {
        // End and collect what the test's sessions and programs left, so that tests can share a
        // process.
        for (PID p : tool_children())
            DosKillProcess(DKP_PROCESS, p);
        // Killing comes before collecting: some tests leave programs that would sleep for a
        // minute, and the waits below block until a child ends. Process id 0 accepts whichever
        // child ends next, and the loop stops at the first result other than NO_ERROR, such as
        // ERROR_WAIT_NO_CHILDREN.
        RESULTCODES res;
        PID pid;
        while (DosWaitChild(DCWA_PROCESS, DCWW_WAIT, &res, &pid, 0) == NO_ERROR)
        {
        }
        setenv("PATH", old_path.c_str(), 1);
        // With an error code passed in, a failed removal is ignored and does not throw out of
        // TearDown.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string file(const char* name) const { return (dir / name).string(); }

    // Runs argv and waits; returns the exit code, -1 when it did not start.
    int run(std::vector<const char*> argv, char* failname = nullptr, APIRET* rc_out = nullptr)
    {
        // The list is taken by value, so the closing null pointer that DosExecPgm needs is added
        // to a copy. Callers pass their arguments without it.
        argv.push_back(nullptr);
        RESULTCODES res{};
        // A caller that passes failname must give a buffer of at least 260 bytes, because that
        // size is assumed here. Without a buffer the length is 0.
        APIRET rc = DosExecPgm(failname, failname ? 260 : 0, EXEC_SYNC, argv.data(), nullptr, &res, nullptr);
        if (rc_out)
            *rc_out = rc;
        if (rc != NO_ERROR)
            return -1;
        EXPECT_EQ(res.codeTerminate, TC_EXIT);
        return (int)res.codeResult;
    }
};

// Peeks through the queue every 10 ms for the element of the session, takes it and returns
// its result word (-1 when it did not come).
int await_session_end(HQUEUE hq, ULONG session)
{
    // The result is a 16-bit word widened to int, so -1 cannot be mistaken for a value a session
    // delivered.
    int result = -1;
    eventually([&] {
        // Starting at 0 makes each poll begin again at the front of the queue. Inside the loop the
        // same variable goes back into every peek, and that is what moves the walk past elements
        // of other sessions until a peek fails.
        ULONG element = 0;
        for (;;)
        {
            REQUESTDATA req{};
            ULONG len = 0;
            void* data = nullptr;
            if (DosPeekQueue(hq, &req, &len, &data, &element, DCWW_NOWAIT, nullptr, 0) != NO_ERROR)
                return false;
            const USHORT* words = static_cast<const USHORT*>(data);
            // An element is two 16-bit words, the session id and then the result. The id is
            // compared as a 16-bit value, so a session id of 0x10000 or more could not be matched.
            if (len == 4 && words[0] == session)
            {
                EXPECT_EQ(req.data, 0u);
                // The read names the element just peeked, so elements of other sessions stay
                // queued for their own await. The data it returns belongs to the caller, hence the
                // free after the result word has been copied out.
                EXPECT_EQ(DosReadQueue(hq, &req, &len, &data, element, DCWW_NOWAIT, nullptr, 0), NO_ERROR);
                result = static_cast<USHORT*>(data)[1];
                free(data);
                return true;
            }
        }
    });
    return result;
}

} // namespace

// Compares whole argument lists, so a lost empty argument or a wrong split both show. Quotes group
// and vanish, even inside a word: a"b c"d becomes ab cd. A backslash escapes nothing: in the last
// case the word \" is a backslash followed by a quote that opens an empty, unclosed group, which
// leaves just the backslash.
TEST(Process, SplitArgsHonoursBlanksAndDoubleQuotesOnly)
{
    struct
    {
        const char* text;
        std::vector<std::string> args;
    } cases[] = {
        {nullptr, {}},
        {"", {}},
        {"  \t ", {}},
        {"a b\tc", {"a", "b", "c"}},
        {"  lead  trail  ", {"lead", "trail"}},
        {"\"C:\\Program Files\\x.exe\" -f", {"C:\\Program Files\\x.exe", "-f"}},
        {"a\"b c\"d e", {"ab cd", "e"}},
        {"\"\" x", {"", "x"}},
        {"x;rm -rf $HOME `id` 'q' |&>", {"x;rm", "-rf", "$HOME", "`id`", "'q'", "|&>"}},
        {"\"open end", {"open end"}},
        {"back\\slash \\\"", {"back\\slash", "\\"}},
    };
    // A null C string must not be streamed, so the first case is labelled by hand.
    for (auto& c : cases)
        EXPECT_EQ(PlatSplitArgs(c.text), c.args) << (c.text ? c.text : "(null)");
}

TEST_F(ProcessFixture, ArgumentsArriveUnchanged)
{
    // These hold blanks, quotes, shell syntax and an empty string. Joining the arguments into one
    // command line and splitting it again, or passing them through a shell, would change at least
    // one.
    const std::vector<std::string> tricky = {
        "two words", "\"quoted\"", "semi;colon", "a \"b\"; c", "$(touch x)", "`id`", "it's", "", "*", "back\\slash",
    };
    std::string out = file("argv");
    std::vector<const char*> argv{kTool.c_str(), "argv", out.c_str()};
    for (auto& a : tricky)
        argv.push_back(a.c_str());
    // The tool writes its remaining arguments to the given file, each ended by a NUL. The start is
    // synchronous, so the file is complete when it is read back.
    ASSERT_EQ(run(argv), 0);
    EXPECT_EQ(split_nul(slurp(out)), tricky);
    EXPECT_FALSE(fs::exists(dir / "x"));

    // A session's argument text is split without a shell.
    std::string inputs = "argv " + out + " \"sec ond\" ;third \"a;b c\" $(x)";
    HQUEUE hq;
    // The queue has to exist before the session starts: a start that names an unknown queue is
    // refused, as the next test shows.
    ASSERT_EQ(DosCreateQueue(&hq, QUE_FIFO, "\\QUEUES\\args\\termq"), NO_ERROR);
    STARTDATA sd{};
    sd.Related = SSF_RELATED_CHILD;
    sd.FgBg = SSF_FGBG_BACK;
    sd.PgmName = kTool.c_str();
    sd.PgmInputs = inputs.c_str();
    sd.TermQ = "\\QUEUES\\args\\termq";
    // -1 stands for "no descriptor given". Zero would not do, since it is a valid descriptor.
    sd.stdin_fd = sd.stdout_fd = sd.stderr_fd = -1;
    ULONG sid = 0;
    ASSERT_EQ(DosStartSession(&sd, &sid, nullptr), NO_ERROR);
    // Waiting for the session's end must come before reading the file, because DosStartSession
    // does not wait for the program.
    EXPECT_EQ(await_session_end(hq, sid), 0);
    EXPECT_EQ(split_nul(slurp(out)), (std::vector<std::string>{"sec ond", ";third", "a;b c", "$(x)"}));
    DosCloseQueue(hq);
}

// Follows two related sessions through both channels that report an end. The queue element and
// DosWaitChild are independent: taking the element does not use up the wait result. The second
// half reuses the same STARTDATA for an independent session and for two starts that must fail.
TEST_F(ProcessFixture, SessionEndsReachTheTerminationQueueAndDosWaitChild)
{
    const char* q = "\\QUEUES\\corvel3\\termq";
    HQUEUE hq;
    ASSERT_EQ(DosCreateQueue(&hq, QUE_FIFO | QUE_CONVERT_ADDRESS, q), NO_ERROR);
    STARTDATA sd{};
    sd.Related = SSF_RELATED_CHILD;
    sd.FgBg = SSF_FGBG_BACK;
    sd.PgmName = "proc_tool"; // found on PATH
    sd.TermQ = q;
    sd.stdin_fd = sd.stdout_fd = sd.stderr_fd = -1;

    const char* exit42[] = {"exit", "42", nullptr};
    // Here argv holds just the arguments, without the program name; PgmName supplies that. This
    // differs from DosExecPgm, where argv[0] is the program.
    sd.argv = exit42;
    ULONG sid1 = 0;
    PID pid1 = 0;
    ASSERT_EQ(DosStartSession(&sd, &sid1, &pid1), NO_ERROR);
    const char* sleeper[] = {"sleep", "60000", nullptr};
    sd.argv = sleeper;
    ULONG sid2 = 0;
    PID pid2 = 0;
    ASSERT_EQ(DosStartSession(&sd, &sid2, &pid2), NO_ERROR);
    EXPECT_GT(sid1, 0u);
    // The id has to fit the 16-bit word in which the queue element carries it.
    EXPECT_LT(sid1, 0x10000u);
    EXPECT_NE(sid1, sid2);

    EXPECT_EQ(await_session_end(hq, sid1), 42);
    RESULTCODES res{};
    PID got = 0;
    // Collecting a child forgets it, so the second wait for the same id below reports an unknown
    // process id and not the old result.
    EXPECT_EQ(DosWaitChild(DCWA_PROCESS, DCWW_WAIT, &res, &got, pid1), NO_ERROR);
    EXPECT_EQ(got, pid1);
    EXPECT_EQ(res.codeTerminate, TC_EXIT);
    EXPECT_EQ(res.codeResult, 42u);
    EXPECT_EQ(DosWaitChild(DCWA_PROCESS, DCWW_NOWAIT, &res, &got, pid1), ERROR_INVALID_PROCID);

    EXPECT_EQ(DosWaitChild(DCWA_PROCESS, DCWW_NOWAIT, &res, &got, pid2), ERROR_CHILD_NOT_COMPLETE);
    ASSERT_EQ(DosKillProcess(DKP_PROCESS, pid2), NO_ERROR);
    // A program ended by a signal reports 128 plus the signal number; for SIGTERM, which is 15,
    // that is 143. The queue and DosWaitChild must agree on it.
    EXPECT_EQ(await_session_end(hq, sid2), 128 + SIGTERM);
    // Process id 0 waits for whichever child is left, and with the first one collected that can be
    // just pid2.
    EXPECT_EQ(DosWaitChild(DCWA_PROCESS, DCWW_WAIT, &res, &got, 0), NO_ERROR);
    EXPECT_EQ(got, pid2);
    EXPECT_EQ(res.codeTerminate, TC_KILLPROCESS);
    EXPECT_EQ(res.codeResult, 128u + SIGTERM);

    // An independent session is neither reported nor waited for.
    sd.Related = SSF_RELATED_INDEPENDENT;
    sd.argv = exit42;
    PID pid3 = 0;
    ASSERT_EQ(DosStartSession(&sd, nullptr, &pid3), NO_ERROR);
    EXPECT_EQ(DosWaitChild(DCWA_PROCESS, DCWW_NOWAIT, &res, &got, pid3), ERROR_INVALID_PROCID);
    ASSERT_TRUE(eventually([&] { return process_gone(pid3); }));
    // An element sent by mistake might arrive a little after the process is gone, so the empty
    // queue is checked after a pause. The 9 in count makes sure the call really stores the 0.
    DosSleep(200);
    ULONG count = 9;
    EXPECT_EQ(DosQueryQueue(hq, &count), NO_ERROR);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(DosWaitChild(DCWA_PROCESS, DCWW_NOWAIT, &res, &got, 0), ERROR_WAIT_NO_CHILDREN);

    // A related session whose queue does not exist does not start.
    sd.Related = SSF_RELATED_CHILD;
    sd.TermQ = "\\QUEUES\\missing";
    EXPECT_EQ(DosStartSession(&sd, nullptr, nullptr), ERROR_QUE_NAME_NOT_EXIST);
    sd.TermQ = "termq";
    EXPECT_EQ(DosStartSession(&sd, nullptr, nullptr), ERROR_INVALID_NAME);
    DosCloseQueue(hq);
}

TEST_F(ProcessFixture, SessionDescriptorsAndBackgroundInput)
{
    const char* q = "\\QUEUES\\stdio";
    HQUEUE hq;
    ASSERT_EQ(DosCreateQueue(&hq, QUE_FIFO, q), NO_ERROR);
    STARTDATA sd{};
    sd.Related = SSF_RELATED_CHILD;
    sd.FgBg = SSF_FGBG_BACK;
    sd.PgmName = kTool.c_str();
    sd.TermQ = q;
    sd.stdin_fd = sd.stdout_fd = sd.stderr_fd = -1;
    // sd.PgmInputs points into the lambda's own copy of the text and is stale once the lambda
    // returns, so the field must be set again before another start. Changes made to sd between
    // calls carry over to later sessions.
    auto session = [&](std::string inputs) {
        sd.PgmInputs = inputs.c_str();
        ULONG sid = 0;
        EXPECT_EQ(DosStartSession(&sd, &sid, nullptr), NO_ERROR);
        return await_session_end(hq, sid);
    };

    std::string where = file("stdin");
    // The tool writes down what its standard input refers to. With no descriptor given, a
    // background session has to read from /dev/null and not share the caller's input.
    ASSERT_EQ(session("stdin " + where), 0);
    EXPECT_EQ(slurp(where), "/dev/null");

    std::string in_path = file("input");
    std::ofstream(in_path) << "x";
    // Close-on-exec is set on purpose: the session must still receive this file as its standard
    // input. The same descriptor serves three sessions, so starting one must not close it in the
    // caller.
    int in = open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
    int leak = open(in_path.c_str(), O_RDONLY); // inheritable, yet the child must not see it
    ASSERT_GE(in, 0);
    ASSERT_GE(leak, 0);
    sd.stdin_fd = in;
    ASSERT_EQ(session("stdin " + where), 0);
    EXPECT_EQ(slurp(where), fs::canonical(in_path).string());

    std::string fds = file("fds");
    ASSERT_EQ(session("fds " + fds), 0);
    // The tool lists its open descriptors. Exactly three may remain, which shows that neither leak
    // nor the original number of in reached the child.
    EXPECT_EQ(slurp(fds), "0\n1\n2\n");

    // An output descriptor.
    std::string out_path = file("out");
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    sd.stdout_fd = out;
    ASSERT_EQ(session("echo \"hello there\""), 0);
    EXPECT_EQ(slurp(out_path), "hello there");
    close(in);
    close(leak);
    close(out);
    DosCloseQueue(hq);
}

// Each name is started with the arguments "exit 7", so a result of 7 proves that the right program
// ran, not merely that something started. The failing cases tell a name that is not found from one
// that exists but cannot be executed, here a plain file and a folder.
TEST_F(ProcessFixture, ProgramsAreFoundByPathNameAndWithoutExe)
{
    std::string backslashed = kTool;
    for (char& c : backslashed)
        if (c == '/')
            c = '\\';
    std::string plain = file("plain");
    std::ofstream(plain) << "data";
    struct
    {
        std::string name;
        APIRET rc;
    } cases[] = {
        {kTool, NO_ERROR},
        {"proc_tool", NO_ERROR},
        {"proc_tool.exe", NO_ERROR},
        {"proc_tool.EXE", NO_ERROR},
        {kTool + ".exe", NO_ERROR},
        {backslashed, NO_ERROR},
        {"no_such_program_here", ERROR_FILE_NOT_FOUND},
        {"no_such_program_here.exe", ERROR_FILE_NOT_FOUND},
        {"/no/such/dir/prog", ERROR_FILE_NOT_FOUND},
        {plain, ERROR_ACCESS_DENIED},
        {dir.string(), ERROR_ACCESS_DENIED},
    };
    for (auto& c : cases)
    {
        // The buffer starts with other text so that a failing start has to overwrite it. The name
        // comes back as the caller wrote it, with ".exe" still on it in the case that has one.
        char failname[260] = "stale";
        APIRET rc = 0;
        int code = run({c.name.c_str(), "exit", "7"}, failname, &rc);
        EXPECT_EQ(rc, c.rc) << c.name;
        if (c.rc == NO_ERROR)
        {
            EXPECT_EQ(code, 7) << c.name;
        }
        else
        {
            EXPECT_EQ(std::string(failname), c.name);
        }
    }

    // Relative paths are the caller's, also when the program gets another working folder.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The relative name resolves only from the tools folder, while the program is told to run in
    // the scratch folder. If the folder change came before the lookup, ./proc_tool would not be
    // found.
    ASSERT_EQ(chdir(kTools.c_str()), 0);
    std::string where = file("cwd");
    const char* argv[] = {"./proc_tool", "argv", where.c_str(), nullptr};
    RESULTCODES res{};
    APIRET rc = DosExecPgm(nullptr, 0, EXEC_SYNC, argv, nullptr, &res, dir.c_str());
    // The working folder belongs to the whole process, so it is put back straight after the call
    // and before the results are checked.
    EXPECT_EQ(chdir(cwd), 0);
    EXPECT_EQ(rc, NO_ERROR);
    EXPECT_EQ(res.codeResult, 0u);
    EXPECT_TRUE(fs::exists(where));
    argv[0] = kTool.c_str();
    EXPECT_EQ(DosExecPgm(nullptr, 0, EXEC_SYNC, argv, nullptr, &res, "/no/such/folder"), ERROR_PATH_NOT_FOUND);
}

TEST_F(ProcessFixture, ExecPgmRunsWithEnvironmentAndFolder)
{
    // The environment given replaces the caller's; the output file is relative to the folder given.
    const char* argv[] = {kTool.c_str(), "env", "envout", "CORVEL_TEST_VALUE", nullptr};
    // The list is the child's complete environment, as NAME=value strings ended by a null pointer.
    const char* env[] = {"CORVEL_TEST_VALUE=42", nullptr};
    RESULTCODES res{};
    ASSERT_EQ(DosExecPgm(nullptr, 0, EXEC_SYNC, argv, env, &res, dir.c_str()), NO_ERROR);
    EXPECT_EQ(res.codeResult, 0u);
    EXPECT_EQ(slurp(file("envout")), "42");

    // The tool sleeps 200 ms and then exits with 3. The sleep leaves time for the no-wait call
    // below to find the child still running.
    const char* async[] = {"proc_tool", "sleep", "200", "3", nullptr};
    for (ULONG flags : {EXEC_ASYNC, EXEC_ASYNCRESULT})
    {
        ASSERT_EQ(DosExecPgm(nullptr, 0, flags, async, nullptr, &res, nullptr), NO_ERROR);
        // For an asynchronous start codeTerminate carries the process id, not a reason for ending.
        PID pid = (PID)res.codeTerminate;
        EXPECT_GT(pid, 0u);
        PID got = 0;
        RESULTCODES done{};
        EXPECT_EQ(DosWaitChild(DCWA_PROCESS, DCWW_NOWAIT, &done, &got, pid), ERROR_CHILD_NOT_COMPLETE);
        EXPECT_EQ(DosWaitChild(DCWA_PROCESS, DCWW_WAIT, &done, &got, pid), NO_ERROR);
        EXPECT_EQ(got, pid);
        EXPECT_EQ(done.codeTerminate, TC_EXIT);
        EXPECT_EQ(done.codeResult, 3u);
    }
    RESULTCODES done{};
    PID got = 0;
    // Both children have been collected, so even a blocking wait has to return at once with this
    // error.
    EXPECT_EQ(DosWaitChild(DCWA_PROCESS, DCWW_WAIT, &done, &got, 0), ERROR_WAIT_NO_CHILDREN);
    EXPECT_EQ(DosWaitChild(DCWA_PROCESS, 7, &done, &got, 0), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosExecPgm(nullptr, 0, 3, argv, nullptr, &res, nullptr), ERROR_INVALID_PARAMETER);
    // An argument list without a program name is refused.
    const char* none[] = {nullptr};
    EXPECT_EQ(DosExecPgm(nullptr, 0, EXEC_SYNC, none, nullptr, &res, nullptr), ERROR_INVALID_PARAMETER);
}

namespace {

// Shared by the test and the thread it starts. exec and pid are set before the thread begins;
// started and rc change while both run, so they are atomic. The object lives on the test's stack,
// so the thread must have ended before the loop round does.
struct Blocked
{
    bool exec = false; // DosExecPgm(EXEC_SYNC), else DosWaitChild
    PID pid = 0;
    std::atomic<bool> started{false};
    // A value the test does not expect, so a call that has not returned yet cannot pass for an
    // interrupted one.
    std::atomic<APIRET> rc{0xFFFF};
};

void blocked_thread(void* p)
{
    Blocked* b = static_cast<Blocked*>(p);
    RESULTCODES res{};
    // Set before the blocking call, so it tells that the thread is running, not that it is already
    // waiting.
    b->started = true;
    if (b->exec)
    {
        const char* argv[] = {kTool.c_str(), "sleep", "60000", nullptr};
        b->rc = DosExecPgm(nullptr, 0, EXEC_SYNC, argv, nullptr, &res, nullptr);
    }
    else
    {
        PID got;
        b->rc = DosWaitChild(DCWA_PROCESS, DCWW_WAIT, &res, &got, b->pid);
    }
}

} // namespace

// Checks both blocking calls in turn, the wait for a child and the synchronous start. Ending the
// thread must break off its wait with ERROR_INTERRUPT while the program lives on and can still be
// collected by another thread.
TEST_F(ProcessFixture, WaitsReturnInterruptWhenTheirThreadIsAskedToEnd)
{
    for (bool exec : {false, true})
    {
        Blocked b;
        b.exec = exec;
        if (!exec)
        {
            const char* argv[] = {kTool.c_str(), "sleep", "60000", nullptr};
            RESULTCODES res{};
            ASSERT_EQ(DosExecPgm(nullptr, 0, EXEC_ASYNCRESULT, argv, nullptr, &res, nullptr), NO_ERROR);
            b.pid = (PID)res.codeTerminate;
        }
        int tid = PlatBeginThread(blocked_thread, 0, &b);
        ASSERT_GT(tid, 0);
        std::vector<PID> kids;
        // Exactly one child is expected, which also confirms that the round before left none. The
        // pause that follows gives the thread time to get from setting started into the wait
        // itself.
        ASSERT_TRUE(eventually([&] { return b.started && (kids = tool_children()).size() == 1; }));
        DosSleep(200);
        auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(DosKillThread(tid), NO_ERROR);
        TID t = (TID)tid;
        APIRET waited = DosWaitThread(&t, DCWW_WAIT);
        EXPECT_TRUE(waited == NO_ERROR || waited == ERROR_INVALID_THREADID) << waited; // ended already
        // The program sleeps for 60 seconds, so a return within 2 shows that the wait was broken
        // off and did not end with its child.
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 2.0);
        EXPECT_EQ(b.rc.load(), ERROR_INTERRUPT) << (exec ? "exec" : "wait");

        // The program still runs; its result can still be collected.
        PID pid = kids[0];
        EXPECT_FALSE(process_gone(pid));
        ASSERT_EQ(DosKillProcess(DKP_PROCESS, pid), NO_ERROR);
        RESULTCODES res{};
        PID got = 0;
        EXPECT_EQ(DosWaitChild(DCWA_PROCESS, DCWW_WAIT, &res, &got, pid), NO_ERROR);
        EXPECT_EQ(res.codeTerminate, TC_KILLPROCESS);
        EXPECT_EQ(res.codeResult, 128u + SIGTERM);
    }
}

TEST_F(ProcessFixture, RexxCommandFilesRunUnderTheInterpreter)
{
    std::string script = file("exits.CMD");
    // Blanks and an empty line stand before the comment and the extension is in capitals, so
    // recognising the script must allow for both. The file gets no execute permission; the
    // interpreter merely reads it.
    std::ofstream(script) << "  \r\n/* REXX */\nparse arg n\nexit n\n";
    std::string shell = file("plain.cmd");
    std::ofstream(shell) << "#!/bin/sh\nexit 3\n";
    chmod(shell.c_str(), 0755);
    // A .cmd file without the comment runs as it is.
    EXPECT_EQ(run({shell.c_str()}), 3);

    // The skip comes after the check that needs no interpreter, and TearDown still runs.
    if (!on_path("rexx") && !on_path("regina"))
        GTEST_SKIP() << "no REXX interpreter (rexx or regina) on PATH; install regina-rexx";
    EXPECT_EQ(run({script.c_str(), "7"}), 7);

    const char* q = "\\QUEUES\\rexx";
    HQUEUE hq;
    ASSERT_EQ(DosCreateQueue(&hq, QUE_FIFO, q), NO_ERROR);
    STARTDATA sd{};
    sd.Related = SSF_RELATED_CHILD;
    sd.FgBg = SSF_FGBG_BACK;
    sd.PgmName = script.c_str();
    // The session path has to hand the argument to the script, whose exit value then comes back
    // through the queue.
    sd.PgmInputs = "12";
    sd.TermQ = q;
    ULONG sid = 0;
    ASSERT_EQ(DosStartSession(&sd, &sid, nullptr), NO_ERROR);
    EXPECT_EQ(await_session_end(hq, sid), 12);
    DosCloseQueue(hq);
}

TEST_F(ProcessFixture, RexxWithoutInterpreterBlamesIt)
{
    std::string script = file("t.cmd");
    std::ofstream(script) << "/* */ exit 1\n";
    fs::create_directory(dir / "empty");
    // One empty folder is the entire PATH, so no interpreter can be found. TearDown restores the
    // old value.
    setenv("PATH", (dir / "empty").c_str(), 1);
    char failname[260] = "";
    APIRET rc = 0;
    EXPECT_EQ(run({script.c_str()}, failname, &rc), -1);
    EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
    // The name reported is the program that could not be found, the interpreter, and not the
    // script, which exists.
    EXPECT_STREQ(failname, "rexx");
}

TEST_F(ProcessFixture, PopenReadsAndWritesThroughAPipe)
{
    PID pid = 0;
    const char* echo[] = {"proc_tool", "echo", "from the child", nullptr};
    FILE* fp = PlatPopen(echo, "r", &pid);
    ASSERT_NE(fp, nullptr);
    EXPECT_GT(pid, 0u);
    char buf[64] = {};
    // Asks for 63 bytes, more than the child sends, so fread returns at end of file with the full
    // output. The byte held back keeps buf terminated.
    EXPECT_EQ(fread(buf, 1, sizeof buf - 1, fp), strlen("from the child"));
    EXPECT_STREQ(buf, "from the child");
    EXPECT_EQ(PlatPclose(fp), 0);

    std::string out = file("copy");
    const char* copy[] = {kTool.c_str(), "copy", out.c_str(), nullptr};
    fp = PlatPopen(copy, "w", nullptr);
    ASSERT_NE(fp, nullptr);
    fputs("line one\nline; two \"x\"\n", fp);
    // Closing flushes the buffered text and ends the child's input, then waits for the child. The
    // copy is therefore complete when it is read on the next line.
    EXPECT_EQ(PlatPclose(fp), 0);
    EXPECT_EQ(slurp(out), "line one\nline; two \"x\"\n");

    const char* fail[] = {"proc_tool", "exit", "5", nullptr};
    fp = PlatPopen(fail, "r", nullptr);
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(PlatPclose(fp), 5);

    // A stream's program is not DosWaitChild's.
    const char* slow[] = {"proc_tool", "sleep", "300", nullptr};
    fp = PlatPopen(slow, "r", nullptr);
    ASSERT_NE(fp, nullptr);
    RESULTCODES res{};
    PID got = 0;
    // The child is still sleeping, yet a wait for whichever child comes first finds none. Its
    // result is left for PlatPclose, which would otherwise have nothing to collect.
    EXPECT_EQ(DosWaitChild(DCWA_PROCESS, DCWW_NOWAIT, &res, &got, 0), ERROR_WAIT_NO_CHILDREN);
    EXPECT_EQ(PlatPclose(fp), 0);

    // Cleared so that EINVAL must come from the call. The next check needs no reset, since the
    // EINVAL left here differs from ENOENT.
    errno = 0;
    EXPECT_EQ(PlatPopen(echo, "rw", nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
    const char* missing[] = {"no_such_program_here", nullptr};
    EXPECT_EQ(PlatPopen(missing, "r", nullptr), nullptr);
    EXPECT_EQ(errno, ENOENT);
    FILE* other = fopen("/dev/null", "r");
    // A stream that PlatPopen did not make is refused and left open, so the test closes it itself.
    EXPECT_EQ(PlatPclose(other), -1);
    fclose(other);
}

TEST_F(ProcessFixture, KillProcessChecksThePidAndEndsATree)
{
    long pid_max = 4194304;
    // If the file cannot be opened, the extraction leaves pid_max at the value set above. One more
    // than the maximum is an id no process can have.
    std::ifstream("/proc/sys/kernel/pid_max") >> pid_max;
    // To kill(), 0 means the caller's own process group, so it must be turned away first; passed
    // on, it would signal the test itself.
    for (PID bad : {(PID)0, (PID)0x80000000UL, (PID)(pid_max + 1)})
        EXPECT_EQ(DosKillProcess(DKP_PROCESS, bad), ERROR_INVALID_PROCID) << bad;
    EXPECT_EQ(DosKillProcess(7, 1), ERROR_INVALID_PARAMETER);

    const char* argv[] = {kTool.c_str(), "tree", "60000", nullptr};
    RESULTCODES res{};
    ASSERT_EQ(DosExecPgm(nullptr, 0, EXEC_ASYNC, argv, nullptr, &res, nullptr), NO_ERROR);
    PID parent = (PID)res.codeTerminate;
    PID grandchild = 0;
    // The tool starts a child of its own, found here by its parent id. The tree is killed after
    // that child exists, or the test would prove nothing about descendants.
    ASSERT_TRUE(eventually([&] {
        std::vector<PLATPROCESS> all;
        PlatProcessList(&all);
        for (auto& p : all)
            if (p.ppid == parent)
                grandchild = p.pid;
        return grandchild != 0;
    }));
    ASSERT_EQ(DosKillProcess(DKP_PROCESSTREE, parent), NO_ERROR);
    PID got = 0;
    EXPECT_EQ(DosWaitChild(DCWA_PROCESS, DCWW_WAIT, &res, &got, parent), NO_ERROR);
    EXPECT_EQ(res.codeResult, 128u + SIGTERM);
    // The grandchild is not a child of this process and cannot be waited for, so its end is read
    // from /proc.
    EXPECT_TRUE(eventually([&] { return process_gone(grandchild); }));
}

// Finds this process in the list and checks its parent and module against what the system itself
// reports.
TEST(Process, ProcessListShowsThisProcessWithItsModule)
{
    std::vector<PLATPROCESS> all;
    ASSERT_EQ(PlatProcessList(&all), NO_ERROR);
    EXPECT_EQ(PlatProcessId(), (PID)getpid());
    bool found = false;
    for (auto& p : all)
        if (p.pid == PlatProcessId())
        {
            found = true;
            EXPECT_EQ(p.ppid, (PID)getppid());
            EXPECT_EQ(p.module, fs::read_symlink("/proc/self/exe").string());
        }
    EXPECT_TRUE(found);
    EXPECT_EQ(PlatProcessList(nullptr), ERROR_INVALID_PARAMETER);
}
