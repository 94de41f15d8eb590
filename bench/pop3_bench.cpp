// Fetching 2,000 messages of mixed size from a local Dovecot (the transport tests' test bed):
// the client's POP3 fetch of an account (pop_fetch: retrieve, receive processing, delete),
// beside fetchmail fetching the same mailbox from the same server in the same run into a local
// mailbox through an MDA and as BSMTP. Each run refills the mailbox with the same messages
// first. Skipped with a line when Dovecot or fetchmail is missing. The label of the client's
// run names the road its messages took (receive processing into the Inbox, or the DropBox).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bag_lines.h"
#include "bench/dovecot_bed.h"
#include "core/filedir.h"
#include "core/msgbox.h"
#include "core/utils_str.h"
#include "store/acct.h"
#include "store/folder.h"
#include "store/message.h"
#include "testbed.h"
#include "transport/conn.h"
#include "transport/pop3.h"

namespace fs = std::filesystem;

namespace {

constexpr int kMessages = 2000;

// Message i: mostly a few KB of text, every fifth 20-100 KB with a base64 part, one in a
// hundred about 1 MB.
std::string message(int i)
{
    size_t size = i % 100 == 42 ? 1000000 : i % 5 == 0 ? 20000 + (size_t)(i * 7919 % 80000) : 1500 + (size_t)(i * 131 % 6000);
    std::string n = std::to_string(i);
    std::string text = "From: Sender " + std::to_string(i % 61) + " <s" + std::to_string(i % 61) +
                       "@example.org>\r\nTo: alice@mail.test\r\nSubject: bench message " + n +
                       "\r\nDate: Sun, 27 Dec 2026 05:00:00 +0000\r\nMessage-ID: <bench." + n + "@example.org>\r\n";
    if (i % 5 == 0)
    {
        text += "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: "
                "text/plain\r\n\r\nSee the attachment.\r\n--b\r\nContent-Type: application/octet-stream; "
                "name=\"d.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
        static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        unsigned x = (unsigned)i * 2654435761u + 1;
        while (text.size() < size)
        {
            for (int c = 0; c < 76; c++)
            {
                x = x * 1103515245u + 12345u;
                text += kB64[(x >> 16) & 63];
            }
            text += "\r\n";
        }
        return text + "--b--\r\n";
    }
    text += "\r\n";
    while (text.size() < size)
        text += "Line " + std::to_string(text.size()) + " of the body text, with a .dot and more words\r\n" +
                (text.size() % 7 == 0 ? ".leading dot line\r\n" : "");
    return text;
}

struct Bed : DovecotBed
{
    // Fills alice's mailbox with the run's messages; false when a message was not written.
    bool fill(int count = kMessages)
    {
        for (int i = 1; i <= count; i++)
            if (!dc.AddMessage("alice", message(i)))
                return false;
        return dc.MessageCount("alice") == count;
    }
    bool wait_empty()
    {
        for (int i = 0; i < 200 && dc.MessageCount("alice") != 0; i++)
            usleep(50 * 1000);
        return dc.MessageCount("alice") == 0;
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

// A mail store (current directory) with one account and its folders on disk, set to fetch
// from the test bed and delete on the server.
struct Store
{
    fs::path dir;
    AcctRecord* acct = nullptr;
    // inbox_lines: an Inbox index of that many lines is on disk before the account is read.
    explicit Store(int inbox_lines = 0)
    {
        char tmpl[] = "/tmp/corvel-bench-pop-XXXXXX";
        dir = mkdtemp(tmpl);
        fs::create_directories(dir / "rt");
        fs::create_directories(dir / "temp");
        fs::create_directories(dir / "p.act" / "transient");
        if (inbox_lines > 0)
        {
            fs::create_directories(dir / "p.act" / "inbox.fld");
            std::ofstream(dir / "p.act" / "inbox.fld" / "folder.bag", std::ios::binary) << BenchBagLines(inbox_lines);
            std::ofstream(dir / "p.act" / "inbox.fld" / "folder.ini", std::ios::binary)
                << "Inbox\xDE" "1\xDE" "0\xDE" "2;3;4;5;6;7;8;9;0;1;10\xDE" "0\xDE" "1\xDE" "1\xDE" "0\xDE" "0\xDE"
                   "0\xDE" "0\xDE\r\n";
            std::ofstream(dir / "p.act" / "inbox.fld" / "folder.uct", std::ios::binary)
                << std::to_string((inbox_lines + 2) / 3) << "\r\n" << inbox_lines << "\r\n";
        }
        setenv("CORVEL_RUNTIME_DIR", (dir / "rt").c_str(), 1);
        fs::current_path(dir);
        AcctInstallHooks();
        MessageInstallHooks();
        UtilsBoxSetTestAnswer(1);
        FileDirSetKindDir(FDK_MAILSTORE, dir.c_str());
        FileDirSetKindDir(FDK_TEMP, (dir / "temp").c_str());
        acct = acct_alloc_record();
        AcctSetDefaults(acct);
        set(&acct->name, "Bench");
        set(&acct->dir, "p.act");
        set(&acct->mail_store, dir.c_str());
        ConnectionInitAcct(acct);
        ConnectionAcct(acct)->transient_dir = UtilsStrdup((dir / "p.act" / "transient").c_str());
        FolderLoadAccountFolders(acct);
        FolderCreateSpecialFolders(acct);
        fs::create_directories(dir / "p.act" / "dropbox");
        set(&acct->dropbox_dir, "p.act\\dropbox");
        set(&acct->pop_recv_serv, "127.0.0.1");
        set(&acct->pop_recv_id, "alice");
        set(&acct->pop_recv_pass, "alicepw");
        acct->leave = 0;
        acct->timeout_recv = 60;
    }
    ~Store()
    {
        std::error_code ec;
        fs::current_path("/");
        fs::remove_all(dir, ec);
    }
};

size_t msg_files(const fs::path& d)
{
    size_t n = 0;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(d, ec))
        n += e.path().extension() == ".msg";
    return n;
}

void BM_CorvelFetch(benchmark::State& state)
{
    Bed& b = bed();
    if (!b.up)
    {
        state.SkipWithError(b.why.c_str());
        return;
    }
    static Store s;
    s.acct->pop_recv_port = b.dc.pop3_port;
    for (auto _ : state)
    {
        state.PauseTiming();
        if (!b.wait_empty() || !b.fill())
        {
            state.SkipWithError("mailbox not filled");
            return;
        }
        state.ResumeTiming();
        pop_fetch(s.acct);
        state.PauseTiming();
        if (!b.wait_empty())
            state.SkipWithError(("not every message fetched: " + std::string(s.acct->fetch_status)).c_str());
        state.ResumeTiming();
    }
    size_t in_inbox = msg_files(s.dir / "p.act" / "inbox.fld");
    size_t in_dropbox = msg_files(s.dir / "p.act" / "dropbox");
    state.SetLabel(in_inbox >= (size_t)kMessages ? "road: receive processing into the Inbox"
                                                 : "road: DropBox only (" + std::to_string(in_dropbox) + " files)");
    state.counters["msgs_per_s"] =
        benchmark::Counter((double)kMessages * (double)state.iterations(), benchmark::Counter::kIsRate);
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_CorvelFetch)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

// 500 of the same messages fetched into an Inbox whose index holds arg lines (0 or 100,000):
// the receive batch keeps the cost of the Inbox's size out of each message.
constexpr int kIntoInbox = 500;

void BM_CorvelFetchIntoInbox(benchmark::State& state)
{
    Bed& b = bed();
    if (!b.up)
    {
        state.SkipWithError(b.why.c_str());
        return;
    }
    const int lines = (int)state.range(0);
    Store s(lines);
    s.acct->pop_recv_port = b.dc.pop3_port;
    FolderLoadFolderMessages(s.acct->inbox);
    if (!s.acct->inbox || s.acct->inbox->total != (uint32_t)lines)
    {
        state.SkipWithError("Inbox index not read");
        return;
    }
    for (auto _ : state)
    {
        state.PauseTiming();
        if (!b.wait_empty() || !b.fill(kIntoInbox))
        {
            state.SkipWithError("mailbox not filled");
            return;
        }
        state.ResumeTiming();
        pop_fetch(s.acct);
        state.PauseTiming();
        if (!b.wait_empty())
            state.SkipWithError(("not every message fetched: " + std::string(s.acct->fetch_status)).c_str());
        state.ResumeTiming();
    }
    state.SetLabel("road: POP3 into an Inbox of " + std::to_string(lines));
    state.counters["inbox_lines"] = s.acct->inbox->total;
    state.counters["msgs_per_s"] =
        benchmark::Counter((double)kIntoInbox * (double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CorvelFetchIntoInbox)->Arg(0)->Arg(100000)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// fetchmail over the same server and mailbox; mda: each message to a command that appends it
// to a mailbox file, else BSMTP into one file.
void fetchmail_run(benchmark::State& state, bool mda)
{
    Bed& b = bed();
    if (!b.up)
    {
        state.SkipWithError(b.why.c_str());
        return;
    }
    fs::path home = DovecotBedFetchmailHome();
    fs::path box = home / "mbox";
    std::string cmd = DovecotBedFetchmail(
        b, home, "fetchall no keep",
        mda ? "  mda \"/bin/sh -c 'cat >> " + box.string() + "'\"\n" : "  bsmtp " + box.string() + "\n", "-s");
    if (cmd.empty())
    {
        state.SkipWithError("fetchmail is not installed (apt-get install -y fetchmail)");
        fs::remove_all(home);
        return;
    }
    for (auto _ : state)
    {
        state.PauseTiming();
        std::error_code ec;
        fs::remove(box, ec);
        if (!b.wait_empty() || !b.fill())
        {
            state.SkipWithError("mailbox not filled");
            break;
        }
        state.ResumeTiming();
        int rc_run = std::system(cmd.c_str());
        state.PauseTiming();
        if (!WIFEXITED(rc_run) || WEXITSTATUS(rc_run) != 0 || !b.wait_empty())
        {
            state.SkipWithError(("fetchmail failed: " + DovecotBedFetchmailSaid(home)).c_str());
            state.ResumeTiming();
            break;
        }
        state.ResumeTiming();
    }
    state.SetLabel(mda ? "fetchmail, mda appending to a mailbox" : "fetchmail, bsmtp file");
    state.counters["msgs_per_s"] =
        benchmark::Counter((double)kMessages * (double)state.iterations(), benchmark::Counter::kIsRate);
    state.SetItemsProcessed(state.iterations() * kMessages);
    std::error_code ec;
    fs::remove_all(home, ec);
}

void BM_FetchmailMda(benchmark::State& state)
{
    fetchmail_run(state, true);
}
BENCHMARK(BM_FetchmailMda)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

void BM_FetchmailBsmtp(benchmark::State& state)
{
    fetchmail_run(state, false);
}
BENCHMARK(BM_FetchmailBsmtp)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

} // namespace
