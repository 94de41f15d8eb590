/*
 * Runs servers and clients of named pipes, which are Unix sockets in a private runtime folder,
 * through the Dos calls. A server is created once, then goes through connect, reads and writes,
 * and disconnect for each client in turn, and a close removes its name. Blocking calls run in a
 * second thread or a tool process, since a connect returns only when a client has come. Short
 * sleeps let such a call get under way, and time limits tell a prompt answer from one that sat out
 * a long wait.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/dos/dos_internal.h"
#include "ipc_tool_run.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kPipe[] = "\\PIPE\\crvtest\\pipe";
const char kAnswer[] = "Message received.";

// The steady clock is not moved by changes of the system time, which would upset the limits below.
double seconds_since(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// A blocking byte pipe limited to one instance, which is why a second create under the same name
// is answered with ERROR_PIPE_BUSY.
APIRET create_pipe(const char* name, HPIPE* hp)
{
    return DosCreateNPipe(name, hp, NP_ACCESS_DUPLEX | NP_NOINHERIT, NP_WAIT | NP_TYPE_BYTE | NP_READMODE_BYTE | 1,
                          8192, 8192, 10000);
}

// The flags open an existing pipe and never create anything, so a missing server shows up as
// ERROR_FILE_NOT_FOUND.
APIRET open_pipe(const char* name, HFILE* hf)
{
    ULONG action;
    return DosOpen(name, hf, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
                   OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYREADWRITE | OPEN_FLAGS_WRITE_THROUGH, nullptr);
}

// Makes a single read, which may return less than asked for. An empty string with NO_ERROR means
// that the other side has closed or disconnected.
std::string read_some(HFILE h, ULONG len = 4096)
{
    std::string buf(len, '\0');
    ULONG got = 0;
    EXPECT_EQ(DosRead(h, buf.data(), len, &got), NO_ERROR);
    buf.resize(got);
    return buf;
}

void write_text(HFILE h, const std::string& s)
{
    ULONG done = 0;
    EXPECT_EQ(DosWrite(h, s.data(), (ULONG)s.size(), &done), NO_ERROR);
    EXPECT_EQ(done, s.size());
}

// Serves one client the way the client's pipe server does; returns the request.
std::string serve_one(HPIPE hp)
{
    // The order matters: the empty read after the answer waits until the client has closed, and
    // only then is the pipe disconnected and ready for the next one.
    EXPECT_EQ(DosConnectNPipe(hp), NO_ERROR);
    std::string request = read_some(hp);
    write_text(hp, kAnswer);
    EXPECT_EQ(read_some(hp, 81), ""); // the client's end
    EXPECT_EQ(DosDisConnectNPipe(hp), NO_ERROR);
    return request;
}

// The folder is made before each test and removed after it, so pipe names cannot meet those of a
// running program or of another test.
class PipeTest : public ::testing::Test
{
protected:
    IpcRuntimeDir dir;
};

} // namespace

TEST_F(PipeTest, NamesAreCheckedAndMatchWithoutRegardToCaseOrSlash)
{
    for (const char* bad : {(const char*)nullptr, "", "crvrunning", "\\PIPE", "\\PIPE\\", "\\PIPES\\x",
                            "\\SEM32\\x", "C:\\PIPE\\x"})
    {
        SCOPED_TRACE(bad ? bad : "(null)");
        // A refused create must set the handle to 0, so it starts as something else.
        HPIPE hp = 1;
        EXPECT_EQ(create_pipe(bad, &hp), ERROR_INVALID_NAME);
        EXPECT_EQ(hp, 0u);
        EXPECT_EQ(DosWaitNPipe(bad, 0), ERROR_INVALID_NAME);
    }
    EXPECT_TRUE(plat_is_pipe_name("\\pipe\\x"));
    EXPECT_TRUE(plat_is_pipe_name("/PIPE/x"));
    EXPECT_FALSE(plat_is_pipe_name("\\PIPEX"));
    EXPECT_FALSE(plat_is_pipe_name(nullptr));

    HPIPE hp;
    ASSERT_EQ(create_pipe("\\PIPE\\CrvRunning3\\Mail", &hp), NO_ERROR);
    struct stat st;
    std::string sock = PlatRuntimePath("pipe", "\\PIPE\\CrvRunning3\\Mail");
    ASSERT_EQ(stat(sock.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // Only the owner may reach the socket.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The name differs in case and slashes from the one created but has to lead to the same
    // socket.
    EXPECT_EQ(DosWaitNPipe("/pipe/crvrunning3/MAIL", 2000), NO_ERROR);
    EXPECT_EQ(DosClose(hp), NO_ERROR);
}

TEST_F(PipeTest, WithoutServerOpenAndWaitFindNothing)
{
    HFILE hf;
    EXPECT_EQ(open_pipe(kPipe, &hf), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(DosWaitNPipe(kPipe, 100), ERROR_FILE_NOT_FOUND);

    // A closed server takes its socket file along.
    HPIPE hp;
    ASSERT_EQ(create_pipe(kPipe, &hp), NO_ERROR);
    std::string sock = PlatRuntimePath("pipe", kPipe);
    EXPECT_EQ(access(sock.c_str(), F_OK), 0);
    EXPECT_EQ(DosClose(hp), NO_ERROR);
    EXPECT_NE(access(sock.c_str(), F_OK), 0);
    EXPECT_EQ(open_pipe(kPipe, &hf), ERROR_FILE_NOT_FOUND);
    // Closing ended the handle itself, not just the listening.
    EXPECT_EQ(DosConnectNPipe(hp), ERROR_INVALID_HANDLE);

    // A socket file that no one listens on is no server, and a new server replaces it.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, sock.c_str());
    // bind fails when the file exists, so this also relies on the close above having removed it.
    // Without a listen and after the close, the file stays behind as it would after a server that
    // died.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);
    EXPECT_EQ(open_pipe(kPipe, &hf), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(create_pipe(kPipe, &hp), NO_ERROR);
    EXPECT_EQ(DosWaitNPipe(kPipe, 2000), NO_ERROR);
    EXPECT_EQ(DosClose(hp), NO_ERROR);
}

TEST_F(PipeTest, RequestAndAnswerWithClientProcess)
{
    HPIPE hp;
    ASSERT_EQ(create_pipe(kPipe, &hp), NO_ERROR);
    // Two clients one after the other: the pipe takes the next after a disconnect.
    for (std::string req : {"1C:\\MAIL\\ACME.ACT\\OUTBOX.FLD\\1A2B3C00.MSG", "2USE-DEFAULT-ACCT"})
    {
        // The tool writes the name with other case and slashes, so both processes have to derive
        // the same socket path from it.
        IpcTool client("pipe_client", {"--name", "/pipe/CRVTEST/pipe", req});
        ASSERT_TRUE(client.started());
        // The request has to be served before the output is read, because the client prints its
        // line only after the answer and rest() waits for the end of the output.
        EXPECT_EQ(serve_one(hp), req);
        EXPECT_EQ(client.rest(), std::string("answer=") + kAnswer + "\n");
        EXPECT_EQ(client.wait(), 0);
    }
    EXPECT_EQ(DosClose(hp), NO_ERROR);
}

TEST_F(PipeTest, SecondClientIsBusyWhileOneIsServed)
{
    HPIPE hp;
    ASSERT_EQ(create_pipe(kPipe, &hp), NO_ERROR);
    HPIPE other;
    EXPECT_EQ(create_pipe(kPipe, &other), ERROR_PIPE_BUSY); // one server per name

    // All bits set stands for a call that has not returned yet, since it equals none of the
    // expected codes.
    std::atomic<APIRET> connected{~0UL};
    // The connect blocks until a client opens the pipe, which this thread does next.
    std::thread server([&] { connected = DosConnectNPipe(hp); });
    HFILE first;
    ASSERT_EQ(open_pipe(kPipe, &first), NO_ERROR);
    server.join();
    ASSERT_EQ(connected.load(), NO_ERROR);

    HFILE second;
    auto t0 = Clock::now();
    // With a client being served, a further open is turned away soon and does not queue.
    EXPECT_EQ(open_pipe(kPipe, &second), ERROR_PIPE_BUSY);
    EXPECT_LT(seconds_since(t0), 2.0);
    EXPECT_EQ(DosWaitNPipe(kPipe, 100), ERROR_TIMEOUT);

    // A waiter learns when the pipe is free again; the first client sees its end.
    std::atomic<APIRET> waited{~0UL};
    std::thread waiter([&] { waited = DosWaitNPipe(kPipe, 20000); });
    // The pause lets the waiter get into its call; the unchanged marker then shows that it is
    // really waiting.
    DosSleep(100);
    EXPECT_EQ(waited.load(), ~0UL);
    t0 = Clock::now();
    // Time is measured from here, so the waiter must be woken by the disconnect and not by its own
    // 20 second limit.
    EXPECT_EQ(DosDisConnectNPipe(hp), NO_ERROR);
    waiter.join();
    EXPECT_EQ(waited.load(), NO_ERROR);
    EXPECT_LT(seconds_since(t0), 2.0);
    EXPECT_EQ(read_some(first), "");
    EXPECT_EQ(DosClose(first), NO_ERROR);

    // The same server handle is used again; after a disconnect only a new connect is needed.
    server = std::thread([&] { connected = DosConnectNPipe(hp); });
    ASSERT_EQ(open_pipe(kPipe, &second), NO_ERROR);
    server.join();
    ASSERT_EQ(connected.load(), NO_ERROR);
    write_text(second, "2acct");
    EXPECT_EQ(read_some(hp), "2acct");
    write_text(hp, kAnswer);
    EXPECT_EQ(read_some(second), kAnswer);
    EXPECT_EQ(DosClose(second), NO_ERROR);
    EXPECT_EQ(read_some(hp), "");
    EXPECT_EQ(DosClose(hp), NO_ERROR);
}

TEST_F(PipeTest, ClientBetweenTwoConnectsIsHeldBrieflyThenTurnedAway)
{
    HPIPE hp;
    ASSERT_EQ(create_pipe(kPipe, &hp), NO_ERROR);
    ULONG done;
    // Before any client has come, even a read of zero bytes is refused.
    EXPECT_EQ(DosRead(hp, nullptr, 0, &done), ERROR_PIPE_NOT_CONNECTED);

    // Opened just before the server's connect: served.
    std::atomic<APIRET> opened{~0UL};
    HFILE hf = 0;
    std::thread client([&] { opened = open_pipe(kPipe, &hf); });
    // The client arrives first and is held until the connect below takes it.
    DosSleep(100);
    EXPECT_EQ(DosConnectNPipe(hp), NO_ERROR);
    client.join();
    ASSERT_EQ(opened.load(), NO_ERROR);
    EXPECT_EQ(DosClose(hf), NO_ERROR);
    EXPECT_EQ(DosDisConnectNPipe(hp), NO_ERROR);

    // No connect follows: busy after a moment.
    auto t0 = Clock::now();
    // Nobody connects this time, so the open has to give up by itself. The limit of 4 seconds
    // leaves room for the time a client is held.
    EXPECT_EQ(open_pipe(kPipe, &hf), ERROR_PIPE_BUSY);
    EXPECT_LT(seconds_since(t0), 4.0);
    EXPECT_EQ(DosClose(hp), NO_ERROR);
}

TEST_F(PipeTest, NonBlockingPipeReportsInsteadOfWaiting)
{
    HPIPE hp;
    ASSERT_EQ(DosCreateNPipe(kPipe, &hp, NP_ACCESS_DUPLEX, NP_NOWAIT | NP_TYPE_BYTE | NP_READMODE_BYTE | 1, 8192,
                             8192, 10000),
              NO_ERROR);
    // Without blocking, the first connect only starts the listening and says that nobody is there
    // yet. A client can then open the pipe, and the second connect reports it.
    EXPECT_EQ(DosConnectNPipe(hp), ERROR_PIPE_NOT_CONNECTED); // now listening
    HFILE hf;
    ASSERT_EQ(open_pipe(kPipe, &hf), NO_ERROR);
    EXPECT_EQ(DosConnectNPipe(hp), NO_ERROR);
    char buf[8];
    ULONG got = 1;
    // An empty pipe with a live client gives ERROR_NO_DATA, which differs from the NO_ERROR and 0
    // bytes of a client that has gone.
    EXPECT_EQ(DosRead(hp, buf, sizeof buf, &got), ERROR_NO_DATA);
    EXPECT_EQ(got, 0u);
    write_text(hf, "1x");
    EXPECT_EQ(read_some(hp), "1x");
    EXPECT_EQ(DosClose(hf), NO_ERROR);
    EXPECT_EQ(DosClose(hp), NO_ERROR);
}

namespace {

enum BlockedCall
{
    IN_CONNECT,
    IN_SERVER_READ,
    IN_CLIENT_READ,
};

// Shared by the test and the thread it kills. The call and the handle are set before the thread
// starts, and what the thread reports back is atomic.
struct Blocked
{
    BlockedCall call;
    ULONG handle;
    std::atomic<bool> entered{false};
    std::atomic<APIRET> rc{~0UL};
    std::atomic<bool> unwound{false};
};

void blocked_thread(void* arg)
{
    auto* b = static_cast<Blocked*>(arg);
    // The destructor sets the flag however the function is left, so the test can see that a killed
    // thread still cleans up its stack.
    struct Unwind
    {
        Blocked* b;
        ~Unwind() { b->unwound = true; }
    } unwind{b};
    b->entered = true;
    char buf[64];
    ULONG got;
    b->rc = b->call == IN_CONNECT ? DosConnectNPipe(b->handle) : DosRead(b->handle, buf, sizeof buf, &got);
}

} // namespace

TEST_F(PipeTest, KillThreadEndsBlockedConnectAndReads)
{
    for (BlockedCall call : {IN_CONNECT, IN_SERVER_READ, IN_CLIENT_READ})
    {
        SCOPED_TRACE(call);
        HPIPE hp;
        ASSERT_EQ(create_pipe(kPipe, &hp), NO_ERROR);
        HFILE hf = 0;
        // A read blocks only on a connected pipe, so these two cases get a client first, while the
        // connect case must have none.
        if (call != IN_CONNECT)
        {
            std::thread server([&] { EXPECT_EQ(DosConnectNPipe(hp), NO_ERROR); });
            ASSERT_EQ(open_pipe(kPipe, &hf), NO_ERROR);
            server.join();
        }
        auto b = std::make_unique<Blocked>();
        b->call = call;
        b->handle = call == IN_CLIENT_READ ? hf : hp;
        // The thread is started through the platform layer because DosKillThread needs its thread
        // number.
        int tid = PlatBeginThread(blocked_thread, 65536, b.get());
        ASSERT_GT(tid, 1);
        while (!b->entered)
            DosSleep(1);
        DosSleep(100); // well inside the blocking call
        // The marker is unchanged, so the thread is still blocked and the kill meets it there.
        EXPECT_EQ(b->rc.load(), ~0UL);

        auto t0 = Clock::now();
        EXPECT_EQ(DosKillThread((TID)tid), NO_ERROR);
        TID t = (TID)tid;
        // The wait is polled and bounded at 30 seconds, so a kill without effect fails the test
        // and does not hang it.
        while (DosWaitThread(&t, DCWW_NOWAIT) == ERROR_CHILD_NOT_COMPLETE && seconds_since(t0) < 30)
            DosSleep(5);
        EXPECT_LT(seconds_since(t0), 2.0);
        // The blocked call returns with this code and the thread runs on to its end, which is how
        // the result gets stored at all.
        EXPECT_EQ(b->rc.load(), ERROR_INTERRUPT);
        EXPECT_TRUE(b->unwound.load());

        // The pipe works on after the interruption.
        if (call == IN_CONNECT)
        {
            // In the connect case no client has come yet, so the same server handle is connected
            // now. The read cases go on with the connection they had.
            std::thread server([&] { EXPECT_EQ(DosConnectNPipe(hp), NO_ERROR); });
            ASSERT_EQ(open_pipe(kPipe, &hf), NO_ERROR);
            server.join();
        }
        write_text(hf, "1x");
        EXPECT_EQ(read_some(hp), "1x");
        EXPECT_EQ(DosClose(hf), NO_ERROR);
        EXPECT_EQ(DosClose(hp), NO_ERROR);
    }
}

TEST_F(PipeTest, KilledServersPipeAndSharedMemoryAreReclaimed)
{
    const char shm[] = "\\SHAREMEM\\crvtest\\block";
    IpcTool holder("pipe_holder", {kPipe, shm});
    ASSERT_TRUE(holder.started());
    // The line is awaited so that the names are tested only after the tool says it holds them.
    ASSERT_EQ(holder.line(), "ready");

    // While it lives, the names are taken.
    HPIPE hp;
    EXPECT_EQ(create_pipe(kPipe, &hp), ERROR_PIPE_BUSY);
    void* mem;
    EXPECT_EQ(DosAllocSharedMem(&mem, shm, 4096, PAG_READ | PAG_WRITE | PAG_COMMIT), ERROR_ALREADY_EXISTS);
    // The name cannot be allocated twice, but an existing block can still be opened by it, and its
    // text shows that it is the tool's memory.
    ASSERT_EQ(DosGetNamedSharedMem(&mem, shm, PAG_READ), NO_ERROR);
    EXPECT_STREQ(static_cast<char*>(mem), "held");
    EXPECT_EQ(DosFreeMem(mem), NO_ERROR);

    // SIGKILL cannot be caught, so the tool has no chance to remove its files. The result is 128 +
    // 9 = 137.
    EXPECT_EQ(holder.kill_and_wait(), 128 + SIGKILL);
    std::string sock = PlatRuntimePath("pipe", kPipe);
    ASSERT_EQ(access(sock.c_str(), F_OK), 0); // left behind, with the server's lock file
    ASSERT_EQ(access((sock + ".lock").c_str(), F_OK), 0);
    ASSERT_EQ(access(PlatRuntimePath("shm", shm).c_str(), F_OK), 0);
    HFILE hf;
    // The socket file alone does not make a server, so a client finds nothing even before the name
    // is taken over.
    EXPECT_EQ(open_pipe(kPipe, &hf), ERROR_FILE_NOT_FOUND);

    ASSERT_EQ(create_pipe(kPipe, &hp), NO_ERROR);
    EXPECT_EQ(DosWaitNPipe(kPipe, 2000), NO_ERROR);
    ASSERT_EQ(DosAllocSharedMem(&mem, shm, 4096, PAG_READ | PAG_WRITE | PAG_COMMIT), NO_ERROR);
    const unsigned char* p = static_cast<const unsigned char*>(mem);
    size_t nonzero = 0;
    // The old block held text, so all 4096 bytes being 0 shows that the new one does not carry
    // over its contents.
    for (size_t i = 0; i < 4096; i++)
        nonzero += p[i] != 0;
    EXPECT_EQ(nonzero, 0u);
    EXPECT_EQ(DosFreeMem(mem), NO_ERROR);
    EXPECT_EQ(DosClose(hp), NO_ERROR);
}

TEST_F(PipeTest, PeerOfAnotherUserIsRefused)
{
    // Only root can switch the tool to another user.
    if (geteuid() != 0)
        GTEST_SKIP() << "running a client as another user needs root";
    struct passwd* pw = getpwnam("nobody");
    if (!pw || pw->pw_uid == 0)
        GTEST_SKIP() << "no user \"nobody\" to run the client as";

    HPIPE hp;
    ASSERT_EQ(create_pipe(kPipe, &hp), NO_ERROR);
    // Open the folder and the socket for the test, so only the server's own check stands.
    std::string sock = PlatRuntimePath("pipe", kPipe);
    // mkdtemp makes the folder for its owner only, and the socket has mode 0600. Left so, the file
    // system would turn the other user away before the server saw anything.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(sock.c_str(), 0666), 0);

    std::atomic<bool> connected{false};
    std::string request;
    // The server makes a single connect for both clients, so it must pass over the refused one and
    // go on waiting for the next.
    std::thread server([&] {
        EXPECT_EQ(DosConnectNPipe(hp), NO_ERROR);
        connected = true;
        request = read_some(hp);
        write_text(hp, kAnswer);
        read_some(hp, 81);
        DosDisConnectNPipe(hp);
    });

    IpcTool foreign("pipe_client", {"--as-user", "nobody", "--path", sock, "1foreign"});
    ASSERT_TRUE(foreign.started());
    // The client learns of the refusal from its open and not from a later read or write.
    EXPECT_EQ(foreign.rest(), "open=" + std::to_string(ERROR_ACCESS_DENIED) + "\n");
    EXPECT_EQ(foreign.wait(), 1);
    // The pause gives a wrongly accepted connection time to show before the flag is read.
    DosSleep(200);
    EXPECT_FALSE(connected.load()) << "the refused peer reached the server";

    // The same client as the server's user gets through.
    IpcTool own("pipe_client", {"--path", sock, "1own"});
    EXPECT_EQ(own.rest(), std::string("answer=") + kAnswer + "\n");
    EXPECT_EQ(own.wait(), 0);
    // The request is a plain string written by the server thread, so it may be read only after the
    // join.
    server.join();
    EXPECT_EQ(request, "1own");
    EXPECT_EQ(DosClose(hp), NO_ERROR);
}
