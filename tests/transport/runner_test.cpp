// The outside-program runner: argument split, spawn and exec, session launches (related waits,
// working folders, failures), REXX scripts under the installed interpreter.
#include <chrono>
#include <cstring>
#include <thread>

#include "core/ipc.h"
#include "core/sem.h"
#include "core/winops.h"
#include "format/assoc.h"
#include "net_fixture.h"
#include "platform/dos/dos.h"
#include "store/external.h"

namespace {

// A helper that adds a block to the file named in ARGDUMP_FILE: its working folder, the number of
// arguments without argument zero, and one line for each. It exits with the code in ARGDUMP_EXIT.
const std::string kArgdump = std::string(CORVEL_TEST_TOOLS_DIR) + "/argdump";

} // namespace

// Makes the test's store the mail store, gives it a temporary folder and opens the termination
// queue, without which no session is launched. What a program received is then read from the dump
// file.
class RunnerTest : public NetTest
{
protected:
    std::filesystem::path dump;

    void SetUp() override
    {
        NetTest::SetUp();
        FileDirSetKindDir(FDK_MAILSTORE, store.c_str());
        std::filesystem::create_directory(store / "temp");
        FileDirSetKindDir(FDK_TEMP, (store / "temp").c_str());
        ASSERT_EQ(message_ipc_termq_create(), NO_ERROR);
        dump = store / "dump.txt";
        // The launched programs inherit the environment, and that is how the helper learns where
        // to write.
        setenv("ARGDUMP_FILE", dump.c_str(), 1);
        // An exit code left in the environment by someone else would change what the launches
        // return.
        unsetenv("ARGDUMP_EXIT");
    }

    void TearDown() override
    {
        message_ipc_termq_close();
        unsetenv("ARGDUMP_FILE");
        unsetenv("ARGDUMP_EXIT");
        NetTest::TearDown();
    }

    // The dump once it holds n argument blocks (or after ms).
    std::string wait_dump(int blocks = 1, int ms = 5000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        std::string s;
        // The file is read at least once, even with no time to wait. When time runs out the caller
        // gets what is there, so its failed expectation can show it.
        do
        {
            s = slurp(dump);
            size_t n = 0;
            for (size_t p = s.find("argc="); p != std::string::npos; p = s.find("argc=", p + 1))
                n++;
            if ((int)n >= blocks)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < end);
        return s;
    }
};

// A quote groups words only where it opens a word, and inside a word it is an ordinary character.
// A quote left open takes the rest of the text and makes the result 1. Words beyond max are
// dropped without an error.
TEST_F(RunnerTest, SplitArgs)
{
    struct Case
    {
        const char* text;
        int max;
        std::vector<std::string> args;
        int unclosed;
    } cases[] = {
        {"prog \"a b\" c", 20, {"prog", "a b", "c"}, 0},
        {"prog \"abc", 20, {"prog", "abc"}, 1},
        {"  prog\t\r\nx\v\fy  ", 20, {"prog", "x", "y"}, 0},
        {"a\"b c", 20, {"a\"b", "c"}, 0},
        {"", 20, {}, 0},
        {"a b c d", 2, {"a", "b"}, 0},
    };
    for (const Case& k : cases)
    {
        std::string buf = k.text;
        // The text is split in place, so it has to be a writable buffer of its own. The pointers
        // collected below point into it.
        buf.append(k.max + 2, '\0');
        // One slot more than max, filled with null, so the walk below finds an end even when max
        // words were stored.
        std::vector<char*> v(k.max + 1, nullptr);
        EXPECT_EQ(external_split_args(buf.data(), v.data(), k.max), k.unclosed) << k.text;
        std::vector<std::string> got;
        for (char** p = v.data(); *p; p++)
            got.push_back(*p);
        EXPECT_EQ(got, k.args) << k.text;
    }
}

TEST_F(RunnerTest, LaunchArguments)
{
    using V = std::vector<std::string>;
    // The argument text is split before the document is put in for %s, so spaces and semicolons in
    // the document cannot make further arguments.
    EXPECT_EQ(external_launch_argv("tool", "%s", "a b; rm x"), (V{"tool", "a b; rm x"}));
    EXPECT_EQ(external_launch_argv("tool -q", "--file=%s --x", "p q"), (V{"tool", "-q", "--file=p q", "--x"}));
    // Without a %s the document is appended as the last argument.
    EXPECT_EQ(external_launch_argv("tool", "-v", "doc"), (V{"tool", "-v", "doc"}));
    EXPECT_EQ(external_launch_argv("tool", "-v", ""), (V{"tool", "-v"}));
    // With an empty document a word that is just %s vanishes instead of becoming an empty
    // argument, while "-f%s" below keeps its "-f".
    EXPECT_EQ(external_launch_argv("tool", "%s", ""), (V{"tool"}));
    EXPECT_EQ(external_launch_argv("tool", "-f%s", ""), (V{"tool", "-f"}));
    // Quotes keep a program path with a space whole, and only the first %s is replaced.
    EXPECT_EQ(external_launch_argv("\"/my dir/tool\"", "%s %s", "d"), (V{"/my dir/tool", "d", "%s"}));
}

TEST_F(RunnerTest, SpawnPassesWordsAndWaitStatus)
{
    // The first word of the command line becomes argument zero. The program to run is given
    // separately by its path.
    std::string cmd = "argdump";
    for (int i = 1; i <= 25; i++)
        cmd += " w" + std::to_string(i);
    setenv("ARGDUMP_EXIT", "7", 1);
    int pid = 0;
    int status = ExternalExecSpawn(kArgdump.c_str(), cmd.c_str(), 20, 0, &pid);
    EXPECT_GT(pid, 0);
    // The result is the raw wait status and not an exit code, so it has to be taken apart with the
    // wait macros.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    std::string s = slurp(dump);
    EXPECT_NE(s.find("argc=19\n"), std::string::npos) << s; // argument zero and 19 words: 20 in all
    EXPECT_NE(s.find("arg=w19\n"), std::string::npos);
    EXPECT_EQ(s.find("arg=w20\n"), std::string::npos);

    // A program that cannot be started gives -1 both as the result and as the process id, so an
    // old pid does not survive in the caller's variable.
    EXPECT_EQ(ExternalExecSpawn("/nonexistent/prog", "prog", 5, 0, &pid), -1);
    EXPECT_EQ(pid, -1);
}

TEST_F(RunnerTest, ExecSyncAndAsync)
{
    setenv("ARGDUMP_EXIT", "3", 1);
    // With 0 as the third argument the call waits and returns the program's exit code. With 1, as
    // below, it returns 0 at once and hands out the process id.
    EXPECT_EQ(ExternalExecExec(kArgdump.c_str(), "\"one arg\"", 0, nullptr), 3);
    int pid = 0;
    EXPECT_EQ(ExternalExecExec(kArgdump.c_str(), "x", 1, &pid), 0);
    ASSERT_GT(pid, 0);
    RESULTCODES res = {};
    PID got = 0;
    // The asynchronous child is left for the caller to collect, and its exit code comes from this
    // wait.
    ASSERT_EQ(DosWaitChild(DCWA_PROCESS, DCWW_WAIT, &res, &got, (PID)pid), NO_ERROR);
    EXPECT_EQ(res.codeResult, 3u);
    std::string s = slurp(dump);
    EXPECT_NE(s.find("arg=one arg\n"), std::string::npos) << s;
    EXPECT_EQ(ExternalExecExec("/nonexistent/prog", "", 1, &pid), -1);
}

TEST_F(RunnerTest, RelatedLaunchWaitsAndKeepsDocumentWhole)
{
    // Without a program there is nothing to launch, and the result is 0 instead of a thread id.
    EXPECT_EQ(ExternalStdLaunch(nullptr, "x", nullptr, 1, 0, 0, 7), 0);

    std::filesystem::path canary = store / "canary";
    // The document is worded as shell commands. If a shell ever saw it, the canary file would
    // appear.
    std::string doc = "x; touch " + canary.string() + " $(touch " + canary.string() + ")";
    setenv("ARGDUMP_EXIT", "5", 1);
    // Starts with a value that is neither the expected code nor a usual failure result, so the 5
    // must have been written by the launch.
    int code = -2;
    int tid = external_std_launch_rc(kArgdump.c_str(), doc.c_str(), ".", 0, 0, 0, 7, &code);
    // The caller's own thread id shows that the launch ran here and not on a new thread.
    EXPECT_EQ(tid, UtilsThreadId());
    EXPECT_EQ(code, 5); // returned after the session ended
    std::string s = slurp(dump);
    EXPECT_NE(s.find("argc=1\narg=" + doc + "\n"), std::string::npos) << s;
    EXPECT_NE(s.find("cwd=" + store.string() + "\n"), std::string::npos) << s; // "." is the mail store
    EXPECT_FALSE(std::filesystem::exists(canary));
}

TEST_F(RunnerTest, WorkingDirectoryOfAnAssociation)
{
    // Empty or dot-led: the executable's folder, or the temporary folder for a bare name.
    struct Case
    {
        std::string exe;
        std::string wd;
        std::filesystem::path expect;
    } cases[] = {
        {kArgdump, "", CORVEL_TEST_TOOLS_DIR},
        {kArgdump, ".\\x", CORVEL_TEST_TOOLS_DIR},
        {kArgdump, (store / "temp").string(), store / "temp"},
    };
    for (const Case& k : cases)
    {
        // The helper appends, so the block of the previous case would otherwise still be in the
        // file and could match.
        std::filesystem::remove(dump);
        LaunchRecord* r = ExternalLaunchCreate(nullptr, nullptr);
        ASSERT_NE(r, nullptr);
        // Created without an association, the record makes and owns one, whose fields the test may
        // then fill in.
        EXPECT_EQ(r->owns_association, 1);
        EXPECT_STREQ(r->document, "");
        set(&r->association->executable, k.exe.c_str());
        set(&r->association->arguments, "%s");
        set(&r->association->working_dir, k.wd.c_str());
        r->association->program_type = 1;
        // A related launch returns after the program has ended, so the dump can be read straight
        // away without wait_dump.
        r->related = 1;
        ExternalLaunchRun(r);
        EXPECT_NE(slurp(dump).find("cwd=" + k.expect.string() + "\n"), std::string::npos) << k.wd << slurp(dump);
    }
    // A related launch on a thread of its own.
    std::filesystem::remove(dump);
    LaunchRecord* r = ExternalLaunchCreate(nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    set(&r->association->executable, "argdump");
    set(&r->association->arguments, "-x");
    r->association->program_type = 0;
    set(&r->association->working_dir, "");
    set(&r->document, "doc");
    // Copied into a string because the pointer from getenv need not stay valid once setenv changes
    // the variable.
    std::string old_path = getenv("PATH");
    setenv("PATH", (std::string(CORVEL_TEST_TOOLS_DIR) + ":" + old_path).c_str(), 1);
    EXPECT_GT(ExternalLaunchStartThread(r), 1);
    // The new thread looks for the bare name "argdump" in PATH, so PATH is restored only after the
    // dump has arrived.
    std::string s = wait_dump();
    setenv("PATH", old_path.c_str(), 1);
    // A bare program name has no folder of its own, so the empty working folder becomes the
    // temporary one. "-x" has no %s, so the document follows it as a second argument.
    EXPECT_NE(s.find("cwd=" + (store / "temp").string() + "\nargc=2\narg=-x\narg=doc\n"), std::string::npos) << s;
}

TEST_F(RunnerTest, FailedStartsAreLoggedAndShown)
{
    ExternalStdLaunch("/nonexistent/tool.exe", "doc", nullptr, 1, 0, 0, 1);
    // Suppressing pop-ups drops the note to the user but not the log entry. Two missing programs
    // with different names make it possible to tell the two launches apart in one log.
    g_global.suppress_popups = 1;
    ExternalStdLaunch("/nonexistent/quiet", "doc", nullptr, 1, 0, 0, 1);
    LaunchRecord* r = ExternalLaunchCreate(nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    set(&r->association->executable, kArgdump.c_str());
    set(&r->association->working_dir, (store / "missing").c_str());
    g_global.suppress_popups = 0;
    ExternalLaunchRun(r);
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the notes run on threads of their own
    std::string log = log_text();
    EXPECT_NE(log.find("Error code [2 - File not found]. Couldn't start external program [/nonexistent/tool.exe doc]"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Error code [2 - File not found]. Couldn't start external program [/nonexistent/quiet doc]"),
              std::string::npos);
    EXPECT_NE(log.find("Couldn't Start External Program.  Error code = 2"), std::string::npos);
    EXPECT_EQ(log.find("Program [/nonexistent/quiet]"), std::string::npos); // no note with SUPPRESS_POPUPS
    EXPECT_NE(log.find("Couldn't set Working Directory [" + (store / "missing").string()), std::string::npos);
    EXPECT_NE(log.find("Failed to set working directory"), std::string::npos);
    // The third launch names a program that exists, so a missing dump shows that a bad working
    // folder stops the start altogether.
    EXPECT_FALSE(std::filesystem::exists(dump));
}

TEST_F(RunnerTest, NoTerminationQueueStartsNothing)
{
    // Closes the queue that SetUp opened. The launch below still returns the calling thread's id,
    // so that result alone does not prove that a program ran.
    message_ipc_termq_close();
    EXPECT_EQ(ExternalStdLaunch(kArgdump.c_str(), "x", nullptr, 1, 0, 0, 7), UtilsThreadId());
    EXPECT_FALSE(std::filesystem::exists(dump));
}

// Desktop objects: a file or folder goes to the desktop's opener as one argument; an object id of
// the desktop that names nothing here, or a system without desktop objects, opens nothing.
TEST_F(RunnerTest, DesktopObjectsOpenThroughTheDesktopOpener)
{
    std::filesystem::path bin = store / "bin";
    std::filesystem::create_directory(bin);
    // The helper poses as the desktop opener. Placed first in PATH, it is found before any real
    // one and records what it was given.
    std::filesystem::create_symlink(kArgdump, bin / "xdg-open");
    std::string old_path = getenv("PATH");
    setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
    // The name has a space, a semicolon and a $( ), so it arrives as a single argument only if no
    // shell takes part.
    std::filesystem::path doc = store / "a file; $(x).pdf";
    std::ofstream(doc) << "x";

    g_global.os_warp3 = 0;
    EXPECT_EQ(OpenViaWPS(doc.c_str()), 0);
    g_global.os_warp3 = 1;
    EXPECT_EQ(OpenViaWPS("<WP_DESKTOP>"), 0);
    // Checked before the last call, which is the one that writes the dump.
    EXPECT_FALSE(std::filesystem::exists(dump));
    EXPECT_EQ(OpenViaWPS(doc.c_str()), 1);
    // As the opener is found through PATH, its block is awaited before PATH is put back.
    std::string s = wait_dump();
    setenv("PATH", old_path.c_str(), 1);
    g_global.os_warp3 = 0;
    EXPECT_NE(s.find("argc=1\narg=" + doc.string() + "\n"), std::string::npos) << s;
    EXPECT_NE(log_text().find("OpenViaWPS: Failed to locate [<WP_DESKTOP>]"), std::string::npos);
}

TEST_F(RunnerTest, RexxScriptRunsUnderTheInterpreter)
{
    std::filesystem::path script = store / "send me.cmd";
    // The script takes its whole argument text unsplit. The second lineout call has no text and
    // closes the file, so the line is on disk before the script exits with 4.
    write_file(script, "/* REXX */\n"
                       "parse arg file\n"
                       "call lineout 'rexx-out.txt', 'got [' || file || ']'\n"
                       "call lineout 'rexx-out.txt'\n"
                       "exit 4\n");
    std::string doc = store.string() + "/a b & c.msg";
    int code = -2;
    // The script's name has a space, so it is quoted to stay one word when the command is split.
    std::string cmd = "\"" + script.string() + "\"";
    external_std_launch_rc(cmd.c_str(), doc.c_str(), nullptr, 1, 0, 0, 7, &code);
    EXPECT_EQ(code, 4);
    // The script names its file without a folder, and with no working folder given to the launch
    // it ends up in the mail store.
    EXPECT_EQ(slurp(store / "rexx-out.txt"), "got [" + doc + "]\n");
}

// ---------------------------------------------------------------------------------------------
// Custom send and fetch scripts and dial programs.

#include "store/folder.h"
#include "store/message.h"
#include "transport/script.h"

namespace {

// What the send hooks were called with. The hooks are plain functions without a context argument,
// so they share this one global, and a test assigns a fresh value before each run it wants to
// judge.
struct SendCalls
{
    std::vector<std::string> status;
    std::vector<int> filter_masks;
    int filter_result = 0;
    // The -1 means the filing hook was not called, which a real flag of 0 or 1 cannot be confused
    // with.
    int filed = 0, keep = -1, for_good = -1;
    std::vector<std::string> done;
} g_calls;

int hook_status(const char* text, AcctRecord*)
{
    g_calls.status.push_back(text);
    return 1;
}
void hook_reset(AcctRecord*)
{
}
int hook_filter(MessageRecord*, int mask)
{
    g_calls.filter_masks.push_back(mask);
    // The filters run with mask 2 before the script and with mask 4 after it. Only the first call
    // can report that the message was dealt with, as that is what replaces the script run.
    return mask == 2 ? g_calls.filter_result : 0;
}
int hook_file_sent(MessageRecord*, int keep, int for_good)
{
    g_calls.filed++;
    g_calls.keep = keep;
    g_calls.for_good = for_good;
    return 1;
}
void hook_done(const char* agent)
{
    g_calls.done.push_back(agent);
}

} // namespace

// Adds an outbox folder, two scripts and the recording hooks to the runner's set-up. The folder
// and message records are built by hand with calloc, so this fixture also frees them.
class ScriptTest : public RunnerTest
{
protected:
    FolderRecord* outbox = nullptr;
    std::vector<MessageRecord*> msgs;

    void SetUp() override
    {
        RunnerTest::SetUp();
        // The global outlives a single test, so calls recorded by the previous one are cleared
        // here.
        g_calls = SendCalls{};
        CustomSendOps ops = {hook_status, hook_reset, hook_filter, hook_file_sent, hook_done};
        CustomSendSetOps(&ops);
        std::filesystem::create_directories(store / "test.act" / "out box.fld");
        outbox = static_cast<FolderRecord*>(calloc(1, sizeof(FolderRecord)));
        // A path relative to the mail store with a backslash, meaning the directory created two
        // lines above. It is allocated with strdup because TearDown releases it with free.
        outbox->path = strdup("test.act\\out box.fld");
        outbox->loaded = 1;
        outbox->acct = acct;
        acct->outbox = outbox;
        // The script appends "[its argument]" to sent.txt and ends with the code in its name.
        write_file(store / "send0.cmd", "/* */\nparse arg f\ncall lineout 'sent.txt', '[' || f || ']'\nexit 0\n");
        write_file(store / "send1.cmd", "/* */\nparse arg f\ncall lineout 'sent.txt', '[' || f || ']'\nexit 1\n");
    }

    void TearDown() override
    {
        CustomSendSetOps(nullptr);
        // The account lives until the base TearDown, so it must let go of the outbox before the
        // folder is freed here.
        acct->outbox = nullptr;
        for (MessageRecord* m : msgs)
        {
            // Releases what the record points to. The record itself came from calloc and is freed
            // separately.
            MessageDeleteFreeMem(m);
            free(m);
        }
        // A folder save the body copy may have started has its folder mutex made by then.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        outbox->mutex = MutexClose(outbox->mutex);
        free(outbox->path);
        free(outbox);
        RunnerTest::TearDown();
    }

    // Writes the message file and appends a record for it to the end of the folder's list, so
    // messages are sent in the order they were added. msgs remembers the record for TearDown.
    MessageRecord* add_message(const char* name, int status)
    {
        write_file(store / "test.act" / "out box.fld" / name, "Subject: x\r\n\r\nbody\r\n");
        MessageRecord* m = static_cast<MessageRecord*>(calloc(1, sizeof(MessageRecord)));
        message_set_text(m, &m->file_name, name);
        m->folder = outbox;
        m->status = status;
        if (outbox->last_msg)
            outbox->last_msg->next = m;
        else
            outbox->first_msg = m;
        outbox->last_msg = m;
        msgs.push_back(m);
        return m;
    }

    std::string msg_path(const char* name)
    {
        return (store / "test.act" / "out box.fld" / name).string();
    }
};

TEST_F(ScriptTest, SentOnlyWhenTheScriptSucceeds)
{
    MessageRecord* m = add_message("a.msg", 108);
    set(&acct->rexx_cust_s, (store / "send0.cmd").c_str());
    acct->save_out = 0;
    acct->true_del = 1;
    CustomSendMessage(acct, m);
    EXPECT_EQ(slurp(store / "sent.txt"), "[" + msg_path("a.msg") + "]\n");
    // The message passes the filters twice, before and after the script.
    EXPECT_EQ(g_calls.filter_masks, (std::vector<int>{2, 4}));
    EXPECT_EQ(g_calls.filed, 1);
    // The account's two settings arrive at the filing hook: save_out 0 as "do not keep" and
    // true_del 1 as "delete for good".
    EXPECT_EQ(g_calls.keep, 0);
    EXPECT_EQ(g_calls.for_good, 1);
    EXPECT_EQ(g_calls.status, (std::vector<std::string>{" Executing Custom Send...", " Message Sent Successfully"}));
    EXPECT_EQ(g_calls.done, (std::vector<std::string>{"Custom Send"}));

    // A failing script: the message stays queued.
    g_calls = SendCalls{};
    set(&acct->rexx_cust_s, (store / "send1.cmd").c_str());
    CustomSendMessage(acct, m);
    EXPECT_EQ(g_calls.filed, 0);
    EXPECT_EQ(g_calls.status.back(), " Custom Send failed (exit code 1). Message queued");
    // The closing hook is called after a failed script too, so whoever waits for the end of the
    // sending is told in either case.
    EXPECT_EQ(g_calls.done.size(), 1u);

    // Filters that deal with the message before the script: no script run.
    g_calls = SendCalls{};
    g_calls.filter_result = 1;
    // The two runs above both wrote this file, so it is removed to make its absence mean
    // something.
    std::filesystem::remove(store / "sent.txt");
    CustomSendMessage(acct, m);
    EXPECT_FALSE(std::filesystem::exists(store / "sent.txt"));
    // A message the filters dealt with is reported as sent, although no script ran and nothing was
    // filed.
    EXPECT_EQ(g_calls.status.back(), " Message Sent Successfully");
    EXPECT_EQ(g_calls.filed, 0);

    // No script text: the Missing Data note, nothing else.
    g_calls = SendCalls{};
    set(&acct->rexx_cust_s, "");
    CustomSendMessage(acct, m);
    // A missing account is turned away in the same way, without calling a hook.
    CustomSendMessage(nullptr, m);
    EXPECT_TRUE(g_calls.status.empty());
    EXPECT_TRUE(g_calls.done.empty());
    // The note runs on a thread of its own, so its text needs a moment to reach the log.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_NE(log_text().find("The Custom Send script data is empty."), std::string::npos);
}

TEST_F(ScriptTest, SendThreadSkipsDrafts)
{
    add_message("one.msg", 108);
    // Status 4 marks a draft, 108 a message waiting to be sent. Standing between two queued ones,
    // it also shows that the thread goes on after skipping it.
    add_message("draft.msg", 4);
    add_message("two.msg", 108);
    set(&acct->rexx_cust_s, (store / "send0.cmd").c_str());
    int tid = CustomSendStartThread(acct);
    ASSERT_GT(tid, 0);
    TID t = (TID)tid;
    // Waits for the sending thread to end. Before that the file and the recorded calls could be
    // incomplete.
    DosWaitThread(&t, DCWW_WAIT);
    EXPECT_EQ(slurp(store / "sent.txt"), "[" + msg_path("one.msg") + "]\n[" + msg_path("two.msg") + "]\n");
    EXPECT_EQ(g_calls.filed, 2);
}

TEST_F(ScriptTest, FetchScriptAndDialProgramsAroundAConnection)
{
    set(&acct->rexx_cust_f, kArgdump.c_str());
    CustomFetch(acct); // CUSTF clear: nothing
    EXPECT_FALSE(std::filesystem::exists(dump));
    acct->cust_f = 1;
    CustomFetch(acct);
    // The fetch program is run without any arguments, and the call returns after it has ended, so
    // no waiting is needed.
    EXPECT_NE(slurp(dump).find("argc=0\n"), std::string::npos);
    std::filesystem::remove(dump);

    testbed::ScriptedPeer peer;
    ASSERT_TRUE(peer.Start("+OK ready\r\n", {}));
    pop_server(peer.port);
    acct->beg_dial = acct->end_dial = 1;
    set(&acct->rexx_beg_d, (kArgdump + " begin").c_str());
    set(&acct->rexx_end_d, (kArgdump + " end").c_str());
    // Seconds to wait after the dial program, so that the line can come up before the connection
    // is made.
    acct->dial_pause = 2;
    ConnectionObject* c = ConnectionAcquire(acct, CONN_PROTO_POP);
    ASSERT_NE(c, nullptr);
    auto t0 = std::chrono::steady_clock::now();
    // A second connect that begins during the pause skips the program and does not wait (for
    // the rest of the pause, at least 1.7 s).
    std::thread other([&] {
        // The delay puts this call about 0.3 s into the 2 s pause. Had it waited for the rest it
        // would take some 1.7 s, well over the limit of one second.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto s = std::chrono::steady_clock::now();
        custom_dial_begin(acct);
        EXPECT_LT(std::chrono::steady_clock::now() - s, std::chrono::milliseconds(1000));
    });
    ASSERT_EQ(ConnectionConnect(c, [](const char*, AcctRecord*) { return 1; }), 1);
    // The connect includes the pause, so it cannot return sooner than two seconds after it began.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2000));
    other.join();
    EXPECT_NE(wait_dump(1).find("arg=begin\n"), std::string::npos);
    // Disconnecting is what starts the end-of-dial program.
    ConnectionDisconnect(c);
    ConnectionRelease(c);
    std::string s = wait_dump(2);
    EXPECT_LT(s.find("arg=begin\n"), s.find("arg=end\n")) << s;
    // Each block has a cwd, an argc and one arg line. A third block from the second connect would
    // make nine lines, so six prove that it skipped the program.
    EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 6) << s; // two blocks of three lines
}

TEST_F(ScriptTest, OutsideEditorGetsTheHeaderOrBody)
{
    EXPECT_EQ(ExternalEditorOpenMessage(nullptr, 1, 0), 0);
    MessageInstallHooks(); // the message file's path for the header parser
    MessageRecord* m = add_message("e.msg", 0);
    set(&acct->editor, kArgdump.c_str());
    set(&acct->editor_args, "--edit %s");
    acct->editor_type = 1;
    // Opens the header in the first round and the body in the second.
    for (int header : {1, 0})
    {
        std::filesystem::remove(dump);
        int tid = ExternalEditorOpenMessage(m, header, !header);
        ASSERT_GT(tid, 0);
        std::string s = wait_dump();
        size_t at = s.find("arg=--edit\narg=");
        ASSERT_NE(at, std::string::npos) << s;
        // The marker text is 15 characters long, so the file name starts there and runs to the end
        // of its line.
        std::string file = s.substr(at + 15, s.find('\n', at + 15) - at - 15);
        // The header part keeps the empty line that ends it, the body part starts right after that
        // line, and both keep CR LF.
        EXPECT_EQ(slurp(file), header ? "Subject: x\r\n\r\n" : "body\r\n") << file;
        TID t = (TID)tid;
        // The editor's thread must be finished before the next round removes the dump, and before
        // TearDown frees the message it works on.
        DosWaitThread(&t, DCWW_WAIT);
    }
}
