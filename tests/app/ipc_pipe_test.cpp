// The instance pipe server, its worker and the mailto thread; the shared-memory command
// buffer; corvsend handing a message to the server.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "../platform/ipc_tool_run.h"
#include "../store/store_fixture.h"
#include "app/ipc_pipe.h"
#include "core/sem.h"
#include "store/acct_load.h"
#include "ui/mainwin.h"

namespace fs = std::filesystem;

namespace {

// Drives the pipe server and the shared-memory command buffer inside the test process, with a
// fixture account and a plain window in place of the main client. A request is one command digit
// and its argument: 1 hands over a message file, 2 raises a mailto command. The pipe gives the
// same answer whatever becomes of the request, so tests look for the outcome in the Outbox index,
// the recorded commands or the log. Other threads do that work, hence the polling with wait_for
// and the stop before the log is read. The last two tests run the built corvsend as a separate
// process.
const char kReply[] = "Message received.";

std::mutex g_cmd_mutex;
std::vector<ULONG> g_commands; // mp1 of each WM_COMMAND the main client got
// Searched by find_fixture_account without a lock, so it is filled before a server starts and
// cleared after the servers have stopped.
std::vector<AcctRecord*> g_accounts;

MRESULT EXPENTRY recording_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    // The command ends here and is not passed to the default procedure; the test just needs its
    // mp1.
    if (msg == WM_COMMAND)
    {
        std::lock_guard<std::mutex> g(g_cmd_mutex);
        g_commands.push_back((ULONG)(uintptr_t)mp1);
        return 0;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// Either field may match, without regard to case: "acme" finds the account by its name Acme,
// "ACME.ACT" by its directory. USE-DEFAULT-ACCT matches neither and gives null.
AcctRecord* find_fixture_account(const char* text)
{
    if (!text || !*text)
        return nullptr;
    for (AcctRecord* a : g_accounts)
        if (strcasecmp(a->name, text) == 0 || strcasecmp(a->dir, text) == 0)
            return a;
    return nullptr;
}

std::string pipe_name()
{
    char name[300];
    message_ipc_make_name(name, sizeof name, "\\pipe\\crvrunning", "");
    return name;
}

// Opens the pipe, waiting for the server to come up or to finish with another client.
HFILE open_pipe()
{
    // 500 tries with 10 ms between them give up after about 5 s. Every error is retried, so a pipe
    // that does not exist yet and one that is busy are treated alike; 0 means failure.
    for (int i = 0; i < 500; i++)
    {
        HFILE h = 0;
        ULONG action = 0;
        // Fails when the name does not exist, so a try made too early cannot create anything under
        // the pipe's name.
        APIRET rc = DosOpen(pipe_name().c_str(), &h, &action, 0, FILE_NORMAL,
                            OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
                            OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYREADWRITE, nullptr);
        if (rc == NO_ERROR)
            return h;
        DosSleep(10);
    }
    return 0;
}

// One request as corvsend and a second start send it; the reply.
std::string request(const std::string& bytes)
{
    // The failure text differs from kReply, so a missing pipe shows up in the caller's comparison.
    HFILE h = open_pipe();
    if (!h)
        return "(no pipe)";
    ULONG done = 0;
    // The length alone marks the end of the request; no terminating zero is sent.
    DosWrite(h, bytes.data(), (ULONG)bytes.size(), &done);
    char answer[256];
    ULONG got = 0;
    DosRead(h, answer, sizeof answer, &got);
    DosClose(h);
    return std::string(answer, got);
}

class IpcServerTest : public StoreTest
{
protected:
    AcctRecord* acct = nullptr;
    FolderRecord* outbox = nullptr;
    FolderRecord* inbox = nullptr;
    HWND main_client = 0;

    void SetUp() override
    {
        // The base fixture comes first, because the account, folders and files below are made in
        // its store.
        StoreTest::SetUp();
        acct = make_account("acme.act", "Acme");
        outbox = make_folder(acct, "acme.act\\outbox.fld", FOLDER_ID_OUTBOX);
        inbox = make_folder(acct, "acme.act\\inbox.fld", FOLDER_ID_INBOX);
        acct->outbox = outbox;
        acct->inbox = inbox;
        // The folder list runs Outbox, then Inbox, and both are also reachable through the
        // account's own pointers.
        acct->first_folder = outbox;
        outbox->next = inbox;
        g_accounts = {acct};
        message_ipc_set_find_account(find_fixture_account);
        WinRegisterClass(hab, "IpcTestMain", recording_proc, 0, 0);
        main_client = WinCreateWindow(HWND_DESKTOP, "IpcTestMain", "", 0, 0, 0, 10, 10, 0, HWND_TOP, 2, nullptr,
                                      nullptr);
        g_hwnd_main_client = main_client;
        std::lock_guard<std::mutex> g(g_cmd_mutex);
        // The list is global and would otherwise still hold the commands of an earlier test,
        // upsetting the exact counts the tests wait for.
        g_commands.clear();
        g_message_ipc_running = 1;
    }

    void TearDown() override
    {
        // The servers stop before the accounts, the lookup function and the window go away, since
        // their threads may still be using them. Tests that call stopped_log have already stopped
        // them, and a skipped test never started them, so both stops must accept having nothing to
        // do.
        message_ipc_sm_stop();
        message_ipc_pipe_stop();
        message_ipc_sm_free();
        message_ipc_mutex_file_close();
        message_ipc_pipe_set_client_timeout(0);
        message_ipc_set_find_account(nullptr);
        g_accounts.clear();
        g_acct_current = nullptr;
        g_hwnd_main_client = 0;
        WinDestroyWindow(main_client);
        g_message_ipc_running = 1;
        StoreTest::TearDown();
    }

    // Writes the file but adds nothing to the folder's index, so a name found there later came
    // from a filed request.
    fs::path message(const std::string& folder, const std::string& name)
    {
        fs::path p = store / "acme.act" / folder / name;
        fs::create_directories(p.parent_path());
        spill(p, "From: jane@example.org\nTo: ann@example.org\nSubject: Hello\n\nBody\n");
        return p;
    }

    // Waits (dispatching the test thread's messages) until done() holds; false after 10 s.
    template <typename Fn>
    bool wait_for(Fn done)
    {
        for (int i = 0; i < 2000; i++)
        {
            QMSG q;
            // Commands for main_client reach recording_proc when this thread dispatches them.
            // Sleeping without emptying the queue would leave them unseen and could hold up a
            // server thread waiting on a window of this thread.
            while (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE))
                WinDispatchMsg(hab, &q);
            if (done())
                return true;
            DosSleep(5);
        }
        return false;
    }

    std::string bag() { return slurp(store / "acme.act" / "outbox.fld" / "folder.bag"); }
    // A case-sensitive search through the whole index text, so each test uses file names that
    // occur nowhere else.
    bool bag_has(const std::string& name) { return bag().find(name) != std::string::npos; }

    // Stops the servers, then the log, and returns what the log holds.
    std::string stopped_log()
    {
        // No request can be served after this, so tests call it once they have sent everything.
        message_ipc_sm_stop();
        message_ipc_pipe_stop();
        return log_text();
    }

    std::vector<ULONG> commands()
    {
        // Hands out a copy made under the lock, so callers can count and index it while more
        // commands arrive.
        std::lock_guard<std::mutex> g(g_cmd_mutex);
        return g_commands;
    }
};

TEST_F(IpcServerTest, FilesOutboxMessagesWithStatus108AfterTheReply)
{
    ASSERT_GT(message_ipc_pipe_start(), 0);
    fs::path a = message("outbox.fld", "1A2B3C00.MSG");
    fs::path b = message("outbox.fld", "1A2B3C01.MSG");
    fs::path c = message("outbox.fld", "1A2B3C02.MSG");
    // The full path as corvsend sends it, a relative path from the account directory, and the
    // same with backslashes.
    EXPECT_EQ(request("1" + a.string()), kReply);
    EXPECT_EQ(request("1acme.act/outbox.fld/1A2B3C01.MSG"), kReply);
    EXPECT_EQ(request("1ACME.ACT\\OUTBOX.FLD\\1a2b3c02.msg"), kReply); // as stored on OS/2
    ASSERT_TRUE(wait_for([&] { return bag_has("1A2B3C00.MSG") && bag_has("1A2B3C01.MSG") && bag_has("1A2B3C02.MSG"); }))
        << bag();
    std::string index = bag();
    size_t lines = 0;
    // The step of one moves past the newline just found; without it the same one would be found
    // again.
    for (size_t at = 0; (at = index.find('\n', at)) != std::string::npos; at++)
        lines++;
    // Exactly three, so a message filed twice fails here although bag_has would accept it.
    EXPECT_EQ(lines, 3u);
    for (size_t start = 0; start < index.size();)
    {
        // Compares the three status digits together with the 0xDE byte after them, so a longer
        // number such as 1080 would not pass.
        EXPECT_EQ(index.compare(start, 4, "108\xDE"), 0) << index.substr(start, 40);
        start = index.find('\n', start) + 1;
    }
    EXPECT_EQ(slurp(store / "acme.act" / "outbox.fld" / "folder.uct"), "0\r\n3\r\n");
    (void)b;
    (void)c;
}

TEST_F(IpcServerTest, RefusesEverythingButOutboxMessageFiles)
{
    ASSERT_GT(message_ipc_pipe_start(), 0);
    fs::path inbox_msg = message("inbox.fld", "0000AAAA.MSG");
    // The file really exists, so its refusal must come from where it lies and not from a failed
    // open.
    fs::path outside = store / "elsewhere" / "0000BBBB.MSG";
    fs::create_directories(outside.parent_path());
    spill(outside, "Subject: x\n\nsecret\n");
    // A link in the Outbox to a file outside it, and a linked folder inside the Outbox.
    fs::create_symlink(outside, store / "acme.act" / "outbox.fld" / "0000CCCC.MSG");
    fs::create_directory_symlink(outside.parent_path(), store / "acme.act" / "outbox.fld" / "sub");
    // A proper Outbox message, named below through "..", through an unknown account and without a
    // folder. It must stay out of the index because of how the path is written.
    message("outbox.fld", "0000DDDD.MSG");
    // A folder with a message's name: the name alone must not be enough.
    fs::create_directories(store / "acme.act" / "outbox.fld" / "0000EEEE.MSG");
    const std::string refused[] = {
        inbox_msg.string(),
        outside.string(),
        "acme.act/outbox.fld/0000CCCC.MSG",
        "acme.act/outbox.fld/sub/0000BBBB.MSG",
        "acme.act/inbox.fld/../outbox.fld/0000DDDD.MSG",
        "acme.act/outbox.fld/0000EEEE.MSG",
        "other.act/outbox.fld/0000DDDD.MSG",
        "0000DDDD.MSG",
    };
    // Refused requests get the normal reply too, so this loop shows only that the server answered;
    // the index and the log show the refusals.
    for (const std::string& path : refused)
        EXPECT_EQ(request("1" + path), kReply) << path;
    // The worker takes requests in order: once the last one is filed, the others were seen.
    fs::path good = message("outbox.fld", "0000FFFF.MSG");
    EXPECT_EQ(request("1" + good.string()), kReply);
    ASSERT_TRUE(wait_for([&] { return bag_has("0000FFFF.MSG"); }));
    std::string index = bag();
    // 0000BBBB is the target of the link 0000CCCC, so a link filed under either name would be
    // noticed.
    for (const char* name : {"0000AAAA", "0000BBBB", "0000CCCC", "0000DDDD", "0000EEEE"})
        EXPECT_EQ(index.find(name), std::string::npos) << name;
    std::string log = stopped_log();
    EXPECT_NE(log.find("Refused [acme.act/outbox.fld/0000CCCC.MSG]"), std::string::npos) << log;
    EXPECT_NE(log.find("Refused [acme.act/inbox.fld/../outbox.fld/0000DDDD.MSG]"), std::string::npos);
    EXPECT_NE(log.find("message_ipc_send: Refused [0000DDDD.MSG]"), std::string::npos);
    // An unknown first path part is reported as a missing account, with that part and the whole
    // path, and not as a refusal.
    EXPECT_NE(log.find("message_ipc_send: Account not found [other.act] / [other.act/outbox.fld/0000DDDD.MSG]"),
              std::string::npos);
}

TEST_F(IpcServerTest, EmptyBadAndMailtoRequests)
{
    ASSERT_GT(message_ipc_pipe_start(), 0);
    EXPECT_EQ(request("1"), kReply);   // answered, then ignored
    EXPECT_EQ(request("9abc"), kReply); // answered, then reported
    EXPECT_EQ(request("2USE-DEFAULT-ACCT"), kReply);
    // The first command must have arrived before the second request is sent, as that request
    // changes g_acct_current.
    ASSERT_TRUE(wait_for([&] { return commands().size() == 1; }));
    // With no matching account the upper 16 bits hold 1: 32111 + 65536 = 97647. The request for
    // acme below gives plain 32111 and sets the current account.
    EXPECT_EQ(commands()[0], (ULONG)(32111 | (1 << 16)));
    EXPECT_EQ(g_acct_current.load(), nullptr);
    EXPECT_EQ(request("2acme"), kReply);
    ASSERT_TRUE(wait_for([&] { return commands().size() == 2; }));
    EXPECT_EQ(commands()[1], (ULONG)32111);
    EXPECT_EQ(g_acct_current.load(), acct);
    std::string log = stopped_log();
    EXPECT_NE(log.find("message_ipc_send_parse: Bad command [9]"), std::string::npos) << log;
    EXPECT_NE(log.find("Bad command (probably from Corvsend)\n [9] [abc]"), std::string::npos) << log;
    EXPECT_NE(log.find("message_ipc_mailto: acct [Acme]"), std::string::npos);
    EXPECT_NE(log.find("message_ipc_mailto: acct [<none>]"), std::string::npos);
    EXPECT_EQ(log.find("message_ipc_send: Received"), std::string::npos); // "1" alone went nowhere
}

TEST_F(IpcServerTest, StalledClientDoesNotHoldThePipe)
{
    // Set before the start, and short enough that the stalled client is dropped well within the 5
    // s or so that open_pipe keeps trying.
    message_ipc_pipe_set_client_timeout(300);
    ASSERT_GT(message_ipc_pipe_start(), 0);
    HFILE stalled = open_pipe(); // connected, says nothing, never closes
    ASSERT_NE(stalled, 0u);
    fs::path m = message("outbox.fld", "0000A000.MSG");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(request("1" + m.string()), kReply);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    ASSERT_TRUE(wait_for([&] { return bag_has("0000A000.MSG"); }));
    // Closed only after the second request was served, so it was the server's timeout that freed
    // the pipe and not this close.
    DosClose(stalled);
    EXPECT_NE(stopped_log().find("client did not finish within [300] ms; dropped"), std::string::npos);
}

// The stop runs on the thread that owns the main windows and never answers their messages
// otherwise: a box the server shows, owned by the main frame, and a request the worker files into
// the message list both wait on that thread while it waits for the server; the stop still ends
// the server in time, with the request filed and the box answered.
TEST_F(IpcServerTest, StopEndsServerThatWaitsOnTheStoppingThread)
{
    HWND saved_frame = g_hwnd_main_frame;
    g_hwnd_main_frame = main_client; // the box's owner
    ASSERT_GT(message_ipc_pipe_start(), 0);
    fs::path m = message("outbox.fld", "0000D000.MSG");
    message_ipc_hold_filing(1); // the worker files only once the stop has begun
    EXPECT_EQ(request("1" + m.string()), kReply);
    // 0 is no known command, so the server reports it in a box owned by main_client, a window of
    // this thread.
    EXPECT_EQ(request("0oops"), kReply);
    DosSleep(200); // the server is in its box, waiting for this thread
    std::mutex mx;
    std::condition_variable cv;
    bool stopped = false;
    // The stop blocks this thread if it fails, so another thread has to watch it. _Exit ends the
    // process without running destructors, which could wait on the same stuck threads.
    std::thread guard([&] {
        std::unique_lock<std::mutex> lk(mx);
        // The predicate is tested before waiting, so a stop that finishes before this thread gets
        // here is not missed.
        if (!cv.wait_for(lk, std::chrono::seconds(30), [&] { return stopped; }))
        {
            std::fprintf(stderr, "message_ipc_pipe_stop has not returned within 30 s\n");
            std::_Exit(1);
        }
    });
    message_ipc_pipe_stop();
    {
        std::lock_guard<std::mutex> g(mx);
        stopped = true;
    }
    cv.notify_all();
    // The guard uses mx, cv and stopped by reference, so it must end before they go out of scope.
    guard.join();
    // TearDown destroys main_client but does not touch this global, which would be left naming a
    // dead window.
    g_hwnd_main_frame = saved_frame;
    // Checked without wait_for: the held request must already be filed when the stop returns.
    EXPECT_TRUE(bag_has("0000D000.MSG")) << bag();
    std::string log = stopped_log();
    EXPECT_NE(log.find("Bad command (probably from Corvsend)\n [0] [oops]"), std::string::npos) << log;
    EXPECT_NE(log.find("] is closed"), std::string::npos) << log;
}

TEST_F(IpcServerTest, SharedMemoryBufferTakesTheSameCommands)
{
    ASSERT_EQ(message_ipc_mutex_file_open(), 0);
    ASSERT_GT(message_ipc_pipe_start(), 0);
    ASSERT_GT(message_ipc_sm_start(), 0);
    ASSERT_NE(g_ipc_instance_block, nullptr);
    ASSERT_NE(g_ipc_inbox_block, nullptr);
    char name[300];
    message_ipc_make_name(name, sizeof name, "\\sharemem\\crvrunning", "buffer");
    void* base = nullptr;
    // The buffer may appear some time after message_ipc_sm_start returns, so opening it is
    // retried.
    ASSERT_TRUE(wait_for([&] { return DosGetNamedSharedMem(&base, name, PAG_READ | PAG_WRITE) == NO_ERROR; }));
    char* buf = static_cast<char*>(base);
    auto put = [&](const std::string& text) {
        // Copies everything after the command digit and the terminating zero: for "7xyz" the four
        // bytes x, y, z and 0.
        std::memcpy(buf + 1, text.c_str() + 1, text.size());
        // The command byte goes in last, with release order, so a reader that sees it also sees
        // the whole argument. It returns to 0 once the command is taken, and only then may the
        // next one be written.
        __atomic_store_n(&buf[0], text[0], __ATOMIC_RELEASE);
        return wait_for([&] { return __atomic_load_n(&buf[0], __ATOMIC_ACQUIRE) == 0; });
    };
    ASSERT_TRUE(put("2USE-DEFAULT-ACCT"));
    ASSERT_TRUE(wait_for([&] { return commands().size() == 1; }));
    EXPECT_EQ(commands()[0], (ULONG)(32111 | (1 << 16)));
    fs::path m = message("outbox.fld", "0000B000.MSG");
    ASSERT_TRUE(put("1" + m.string()));
    ASSERT_TRUE(wait_for([&] { return bag_has("0000B000.MSG"); }));
    ASSERT_TRUE(put("7xyz"));
    DosFreeMem(base);
    EXPECT_NE(stopped_log().find("message_ipc_send_parse: Bad command [7]"), std::string::npos);
}

TEST_F(IpcServerTest, CrashedInstanceLeavesNothingInTheWay)
{
    if (!fs::exists(fs::path(CORVEL_TEST_TOOLS_DIR) / "pipe_holder"))
        GTEST_SKIP() << "pipe_holder not built";
    {
        // An instance of this mail store that holds the pipe and the instance block, then dies.
        char block[300];
        message_ipc_make_name(block, sizeof block, "\\sharemem\\crvrunning", "");
        IpcTool holder("pipe_holder", {pipe_name(), block});
        // The ready line means the holder has both names, so killing it earlier would prove
        // nothing.
        std::string said = holder.line();
        ASSERT_EQ(said, "ready") << holder.rest() << " exit " << holder.wait();
        // SIGKILL cannot be caught, so the holder gets no chance to clean up; the starts below
        // must succeed on the same names.
        EXPECT_EQ(holder.kill_and_wait(), 128 + SIGKILL);
    }
    ASSERT_EQ(message_ipc_mutex_file_open(), 0);
    EXPECT_GT(message_ipc_sm_start(), 0);
    EXPECT_NE(g_ipc_instance_block, nullptr);
    ASSERT_GT(message_ipc_pipe_start(), 0);
    fs::path m = message("outbox.fld", "0000C000.MSG");
    EXPECT_EQ(request("1" + m.string()), kReply);
    EXPECT_TRUE(wait_for([&] { return bag_has("0000C000.MSG"); }));
}

// corvsend, run in the mail store with the server up, hands its message over and ends with 1.
TEST_F(IpcServerTest, CorvsendHandsItsMessageToTheServer)
{
    fs::path corvsend = fs::path(CORVEL_TEST_TOOLS_DIR) / ".." / ".." / "sender" / "corvsend";
    if (!fs::exists(corvsend))
        GTEST_SKIP() << "corvsend not built";
    {
        FILE* fp = PlatFopen("acme.act/acct.ini", "w");
        ASSERT_NE(fp, nullptr);
        // The last value is given with its length of 4, because a plain literal would end at its
        // first zero byte.
        const std::tuple<int, const char*, std::string> records[] = {
            {2, "FROMEMAIL", "jane@example.org"}, {2, "FROMREAL", "Jane"},      {2, "REPLYEMAIL", "jane@example.org"},
            {2, "REPLYREAL", "Jane"},             {1, "DEFATTTYPE", {"\1\0\0\0", 4}},
        };
        for (const auto& [type, key, value] : records)
        {
            // Each record is 384 bytes: the type at 0, the key from 1 and the value from 128. The
            // zero fill ends the key and the texts.
            std::string rec(384, '\0');
            rec[0] = (char)type;
            std::memcpy(&rec[1], key, std::strlen(key));
            std::memcpy(&rec[128], value.data(), value.size());
            std::fwrite(rec.data(), 1, rec.size(), fp);
        }
        std::fclose(fp);
    }
    spill(store / "CORVEL.INI", "");
    spill(store / "body.txt", "Body\n");
    fs::create_directories(store / "tmp");
    const char* old_tmp = getenv("TMP");
    // Copied, because the setenv below may invalidate the pointer that getenv returned.
    std::string saved_tmp = old_tmp ? old_tmp : "";
    setenv("TMP", (store / "tmp").c_str(), 1);
    ASSERT_GT(message_ipc_pipe_start(), 0);
    HFILE probe = open_pipe(); // the server is up; closed at once, an empty request
    ASSERT_NE(probe, 0u);
    DosClose(probe);
    IpcTool run("../../corvsend",
                {"-t", "ann@example.org", "-s", "Hi", "-a", (store / "acme.act").string(), "-m",
                 (store / "body.txt").string()});
    std::string out = run.rest();
    int code = run.wait();
    // A TMP that was not set is removed again and not left as an empty string.
    if (old_tmp)
        setenv("TMP", saved_tmp.c_str(), 1);
    else
        unsetenv("TMP");
    EXPECT_EQ(code, 1) << out;
    ASSERT_TRUE(wait_for([&] { return bag().find("108\xDE") == 0; })) << bag();
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(store / "acme.act" / "outbox.fld"))
        if (e.path().extension() == ".MSG")
            files.push_back(e.path());
    // One file in the folder and its name in the index: the message handed over was neither lost
    // nor stored twice.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(bag().find(files[0].filename().string()), std::string::npos);
}

} // namespace

namespace {

// The built client, headless on a mail store of its own: corvsend and a second start with a
// mailto request reach its pipe server; send-shutdown ends it.
TEST_F(IpcServerTest, RunningClientAnswersCorvsendAndSecondStarts)
{
    // A store below the fixture's own, so the client started here does not share one with this
    // test process.
    fs::path mail = store / "mail";
    fs::path account = mail / "acme.act";
    fs::create_directories(account / "outbox.fld");
    fs::create_directories(store / "tmp");
    {
        std::string ini;
        const std::tuple<int, const char*, std::string> records[] = {
            {2, "ACCTNAME", "Acme"}, {2, "FROMEMAIL", "jane@example.org"}, {2, "FROMREAL", "Jane"},
            {2, "REPLYEMAIL", "jane@example.org"}, {2, "REPLYREAL", "Jane"}, {1, "DEFATTTYPE", {"\1\0\0\0", 4}},
        };
        for (const auto& [type, key, value] : records)
        {
            std::string rec(384, '\0');
            rec[0] = (char)type;
            std::memcpy(&rec[1], key, std::strlen(key));
            std::memcpy(&rec[128], value.data(), value.size());
            ini += rec;
        }
        spill(account / "acct.ini", ini);
    }
    spill(store / "body.txt", "Body\n");
    const char* saved[] = {"DISPLAY", "WAYLAND_DISPLAY", "TMP"};
    std::vector<std::pair<std::string, std::string>> restore;
    for (const char* name : saved)
        if (const char* v = getenv(name))
            restore.emplace_back(name, v);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("TMP", (store / "tmp").c_str(), 1);
    fs::path tools = CORVEL_TEST_TOOLS_DIR;
    // IpcTool takes program names relative to the tools folder, as with pipe_holder above.
    std::string client = fs::relative(CORVEL_PROGRAM, tools).string();
    std::string sender = fs::relative(fs::path(CORVEL_PROGRAM).parent_path() / "corvsend", tools);

    auto wait_log = [&](const std::string& text) {
        // 1500 tries of 20 ms, about 30 s, reading the whole log again each time.
        for (int i = 0; i < 1500; i++)
        {
            if (slurp(mail / "logfile.log").find(text) != std::string::npos)
                return true;
            DosSleep(20);
        }
        return false;
    };
    {
        // Stays in scope around the shorter-lived programs below, which all need this client
        // running.
        IpcTool running(client, {"-cwd", mail.string()});
        ASSERT_TRUE(running.started());
        ASSERT_TRUE(wait_log("Init log FIFO size")) << slurp(mail / "logfile.log");
        EXPECT_TRUE(wait_log("message_ipc_pipe_server(")) << slurp(mail / "logfile.log");
        {
            IpcTool send(sender, {"-t", "ann@example.org", "-s", "Hi", "-a", account.string(), "-m",
                                  (store / "body.txt").string()});
            std::string out = send.rest();
            EXPECT_EQ(send.wait(), 1) << out;
        }
        // The text stops at the folder, because corvsend picks the file name itself.
        EXPECT_TRUE(wait_log("message_ipc_send: Received [" + account.string() + "/outbox.fld/"));
        {
            IpcTool second(client, {"-cwd", mail.string(), "mailto:ann@example.org"});
            EXPECT_EQ(second.wait(), 0);
        }
        EXPECT_TRUE(wait_log("message_ipc_mailto: acct ["));
        {
            IpcTool stop(client, {"-cwd", mail.string(), "-send-shutdown"});
            EXPECT_EQ(stop.wait(), 0);
        }
        // The shutdown request has already returned 0; this waits for the running client itself to
        // end, so the log read below is complete.
        EXPECT_EQ(running.wait(), 0);
    }
    std::string log = slurp(mail / "logfile.log");
    EXPECT_NE(log.find("): msg [   2]. Receive and post time"), std::string::npos) << log;
    EXPECT_NE(log.find("): ended."), std::string::npos);
    unsetenv("TMP");
    for (const auto& [name, value] : restore)
        setenv(name.c_str(), value.c_str(), 1);
}

} // namespace
