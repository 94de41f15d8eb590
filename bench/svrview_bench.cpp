// The server view's refresh of 5,000 messages waiting on a local Dovecot (the transport tests'
// test bed): the headers of every message (LIST, TOP n 0, UIDL) into the rows of the view's
// list, on the view's thread and on the refresh thread as the program runs it, beside a plain
// loop over one socket that sends the same commands and reads the replies without doing
// anything with them, and fetchmail --check of the same mailbox. Skipped with a line when
// Dovecot (or fetchmail) is missing.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/dovecot_bed.h"
#include "core/filedir.h"
#include "core/msgbox.h"
#include "core/utils_str.h"
#include "platform/pm/container.h"
#include "store/acct.h"
#include "store/folder.h"
#include "store/message.h"
#include "testbed.h"
#include "transport/conn.h"
#include "transport/svrview.h"
#include "transport/svrview_internal.h"
#include "transport/svrview_proc.h"

namespace fs = std::filesystem;

namespace {

constexpr int kMessages = 5000;

std::string message(int i)
{
    std::string n = std::to_string(i);
    std::string text = "Return-Path: <s" + std::to_string(i % 61) + "@example.org>\r\nReceived: from mx.example.org by "
                       "mail.test with ESMTP id " + n + "; Sun, 27 Dec 2026 05:00:00 +0000\r\nFrom: Sender " +
                       std::to_string(i % 61) + " <s" + std::to_string(i % 61) +
                       "@example.org>\r\nTo: Alice <alice@mail.test>\r\nSubject: waiting message " + n +
                       "\r\nDate: Sun, 27 Dec 2026 05:00:00 +0000\r\nMessage-ID: <wait." + n +
                       "@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
    for (int l = 0; l < 20 + i % 40; l++)
        text += "Body line " + std::to_string(l) + " of the message that waits on the server.\r\n";
    return text;
}

// The mailbox holds the messages from the start: a refresh deletes nothing.
struct Bed : DovecotBed
{
    Bed()
    {
        for (int i = 1; up && i <= kMessages; i++)
            up = dc.AddMessage("alice", message(i));
        if (why.empty() && !up)
            why = "the mailbox was not filled";
    }
};

Bed& bed()
{
    static Bed b;
    return b;
}

void set(char** field, const char* value)
{
    std::free(*field);
    *field = UtilsStrdup(value);
}

// The refresh of the view's list, on the view's own thread (its list filled by direct calls)
// or, as the program runs it, on the refresh thread, whose sends to the view are answered here.
void refresh_bench(benchmark::State& state, bool threaded)
{
    Bed& b = bed();
    if (!b.up)
    {
        state.SkipWithError(b.why.c_str());
        return;
    }
    char tmpl[] = "/tmp/corvel-bench-svrview-XXXXXX";
    fs::path dir = mkdtemp(tmpl);
    fs::create_directories(dir / "rt");
    fs::create_directories(dir / "p.act" / "transient");
    setenv("CORVEL_RUNTIME_DIR", (dir / "rt").c_str(), 1);
    AcctInstallHooks();
    MessageInstallHooks();
    UtilsBoxSetTestAnswer(1);
    FileDirSetKindDir(FDK_MAILSTORE, dir.c_str());
    AcctRecord* acct = acct_alloc_record();
    AcctSetDefaults(acct);
    set(&acct->name, "Bench");
    set(&acct->dir, "p.act");
    set(&acct->mail_store, dir.c_str());
    ConnectionInitAcct(acct);
    ConnectionAcct(acct)->transient_dir = UtilsStrdup((dir / "p.act" / "transient").c_str());
    set(&acct->pop_recv_serv, "127.0.0.1");
    acct->pop_recv_port = b.dc.pop3_port;
    set(&acct->pop_recv_id, "alice");
    set(&acct->pop_recv_pass, "alicepw");
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    WinRegisterClass(hab, "CorvelServerViewWin", SvrViewWndProc, CS_SIZEREDRAW | CS_CLIPCHILDREN, 0);
    SvrView(acct, 0);
    HWND client = svrview_client_of(acct);
    HWND list = WinWindowFromID(client, SV_ID_LIST);
    for (auto _ : state)
    {
        if (!threaded)
            svrview_on_refresh(client);
        else if (svrview_start_refresh(client) > 0)
        {
            // A timer wakes the loop to see the thread's end.
            ULONG timer = WinStartTimer(hab, 0, 0, 20);
            QMSG q;
            while (svrview_threads_running(client) && WinGetMsg(hab, &q, 0, 0, 0))
                WinDispatchMsg(hab, &q);
            WinStopTimer(hab, 0, timer);
        }
        CNRINFO info{};
        info.cb = sizeof info;
        WinSendMsg(list, CM_QUERYCNRINFO, MPFROMP(&info), MPFROMLONG(sizeof info));
        if (info.cRecords != (ULONG)kMessages)
        {
            state.SkipWithError(("rows listed: " + std::to_string(info.cRecords)).c_str());
            break;
        }
    }
    state.counters["headers_per_s"] =
        benchmark::Counter((double)kMessages * (double)state.iterations(), benchmark::Counter::kIsRate);
    WinSendMsg(client, WM_CLOSE, MPVOID, MPVOID);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    ConnectionFreeAcct(acct);
    acct_free_record(acct);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

void BM_SvrViewRefresh(benchmark::State& state)
{
    refresh_bench(state, false);
}
BENCHMARK(BM_SvrViewRefresh)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

// The CPU time is the process's: both threads.
void BM_SvrViewRefreshThread(benchmark::State& state)
{
    refresh_bench(state, true);
}
BENCHMARK(BM_SvrViewRefreshThread)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime()->MeasureProcessCPUTime();

// One socket, the same commands, every reply read whole and dropped.
struct Plain
{
    int fd = -1;
    std::string buf;

    bool line(std::string* out)
    {
        for (;;)
        {
            size_t nl = buf.find('\n');
            if (nl != std::string::npos)
            {
                *out = buf.substr(0, nl);
                buf.erase(0, nl + 1);
                return true;
            }
            char tmp[65536];
            ssize_t n = recv(fd, tmp, sizeof tmp, 0);
            if (n <= 0)
                return false;
            buf.append(tmp, (size_t)n);
        }
    }
    bool command(const std::string& c, bool multi)
    {
        std::string l = c + "\r\n";
        if (send(fd, l.data(), l.size(), MSG_NOSIGNAL) != (ssize_t)l.size())
            return false;
        std::string r;
        if (!line(&r) || r.compare(0, 3, "+OK") != 0)
            return false;
        while (multi)
        {
            if (!line(&r))
                return false;
            if (r == ".\r" || r == ".")
                break;
        }
        return true;
    }
};

void BM_PlainTopLoop(benchmark::State& state)
{
    Bed& b = bed();
    if (!b.up)
    {
        state.SkipWithError(b.why.c_str());
        return;
    }
    for (auto _ : state)
    {
        Plain p;
        p.fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)b.dc.pop3_port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int on = 1;
        setsockopt(p.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::string greeting;
        bool ok = connect(p.fd, (sockaddr*)&a, sizeof a) == 0 && p.line(&greeting) && p.command("CAPA", true) &&
                  p.command("USER alice", false) && p.command("PASS alicepw", false) && p.command("STAT", false);
        for (int k = 1; ok && k <= kMessages; k++)
            ok = p.command("LIST " + std::to_string(k), false) && p.command("TOP " + std::to_string(k) + " 0", true) &&
                 p.command("UIDL " + std::to_string(k), false);
        ok = ok && p.command("QUIT", false);
        close(p.fd);
        if (!ok)
        {
            state.SkipWithError("the plain loop failed");
            break;
        }
    }
    state.counters["headers_per_s"] =
        benchmark::Counter((double)kMessages * (double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainTopLoop)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

// fetchmail --check over the same server and mailbox: it asks whether mail waits and fetches
// nothing (exit code 0 when some does).
void BM_FetchmailCheck(benchmark::State& state)
{
    Bed& b = bed();
    if (!b.up)
    {
        state.SkipWithError(b.why.c_str());
        return;
    }
    fs::path home = DovecotBedFetchmailHome();
    std::string cmd = DovecotBedFetchmail(b, home, "keep", "", "--check");
    if (cmd.empty())
    {
        state.SkipWithError("fetchmail is not installed (apt-get install -y fetchmail)");
        fs::remove_all(home);
        return;
    }
    for (auto _ : state)
    {
        int rc_run = std::system(cmd.c_str());
        if (!WIFEXITED(rc_run) || WEXITSTATUS(rc_run) != 0)
        {
            state.SkipWithError(("fetchmail --check failed: " + DovecotBedFetchmailSaid(home)).c_str());
            break;
        }
    }
    state.SetLabel("fetchmail --check");
    std::error_code ec;
    fs::remove_all(home, ec);
}
BENCHMARK(BM_FetchmailCheck)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

} // namespace
