// The message search over a whole account of 100,000 stored messages (two folders of 50,000)
// for a body term that one message in a hundred holds, through the search window as the user
// runs it; against `grep -l` over the same files. Counter "ratio" (search / grep) must stay at
// 2 or below; "cpu_ratio" compares the CPU time of the two (this process against grep's).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bag_lines.h"
#include "core/icons.h"
#include "core/msgbox.h"
#include "core/utils_str.h"
#include "platform/dos/dos.h"
#include "platform/pm/pm.h"
#include "store/acct.h"
#include "store/acct_load.h"
#include "store/folder.h"
#include "store/message.h"
#include "ui/findwin.h"
#include "ui/search.h"

namespace {

using Clock = std::chrono::steady_clock;
// Runs the same query in two ways over one generated account and compares their times. Env writes
// the message files and a matching index for each folder, links the folder records into an account
// and makes it the current one; this happens once, on the first call of env(). In each iteration
// search() drives the find window by messages and grep() starts a shell command, one after the
// other. The number of messages found serves as a check that both did the same work.
constexpr int kPerFolder = 50000;
constexpr const char* kTerm = "zebrafish";

struct Env
{
    std::filesystem::path dir;
    HAB hab = 0;
    HMQ hmq = 0;
    AcctRecord* acct = nullptr;
    int holders = 0;

    Env()
    {
        char tmpl[] = "/tmp/corvel-search-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        std::filesystem::create_directories(dir / "rt");
        setenv("CORVEL_RUNTIME_DIR", (dir / "rt").c_str(), 1);
        // The folder paths below start with b.act and are relative, so the process works from the
        // private directory.
        std::filesystem::current_path(dir);
        hab = WinInitialize(0);
        hmq = WinCreateMsgQueue(hab, 0);
        PmSetHeadless(TRUE);
        UtilsBoxSetTestAnswer(0);
        IconsInit();
        MessageInstallHooks();
        acct = acct_alloc_record();
        AcctSetDefaults(acct);
        UtilsStrReplace(&acct->name, "Bench");
        UtilsStrReplace(&acct->dir, "b.act");
        FolderRecord* prev = nullptr;
        for (const char* name : {"Inbox", "Archive"})
        {
            std::string stem = std::string(name) + ".fld";
            std::filesystem::path d = dir / "b.act" / stem;
            std::filesystem::create_directories(d);
            std::ofstream(d / "folder.bag", std::ios::binary) << single_part(BenchBagLines(kPerFolder));
            for (int i = 0; i < kPerFolder; i++)
                write_message(d, i);
            FolderRecord* f = folder_create(acct, nullptr, name, 0, 0);
            UtilsStrReplace(&f->path, ("b.act\\" + stem).c_str());
            // prev is null for the first folder alone. Inbox therefore gets FOLDER_ID_USER and
            // becomes the head of the account's list, and Archive gets the next id and is linked
            // behind Inbox.
            f->id = FOLDER_ID_USER + (prev ? 1 : 0);
            f->temporary = 0;
            f->visible = 1;
            (prev ? prev->next : acct->first_folder) = f;
            prev = f;
        }
        // The records are complete by now: the account is put on the list and made current after
        // its name, directory and folders are set.
        acct_list_append(acct);
        g_acct_current = acct;
    }

    ~Env()
    {
        std::error_code ec;
        // The process must not stand in the directory that is being removed, and the error_code
        // form does not throw if something stays behind.
        std::filesystem::current_path("/");
        std::filesystem::remove_all(dir, ec);
    }

    // The index lines with every attachment index empty: the files are single plain parts.
    static std::string single_part(const std::string& bag)
    {
        std::string out;
        size_t at = 0;
        while (at < bag.size())
        {
            // Each line, the last one included, has to end in a newline, because the scan moves on
            // to the position after it.
            size_t end = bag.find('\n', at);
            std::string line = bag.substr(at, end - at + 1);
            at = end + 1;
            // Each pass moves field to just behind the next 0xDE separator. After 11 passes it
            // stands at the start of the twelfth field.
            size_t field = 0;
            for (int i = 0; i < 11; i++)
                field = line.find('\xDE', field) + 1;
            size_t next = line.find('\xDE', field);
            // Keeps everything before the twelfth field, puts the single byte 0xE1 in its place
            // and goes on from the separator behind it, so the number of fields and the newline
            // stay as they were.
            out += line.substr(0, field) + "\xE1" + line.substr(next);
        }
        return out;
    }

    // A message of about 2 KB; every hundredth names the term in its body.
    static void write_message(const std::filesystem::path& d, int i)
    {
        char file[32];
        // Six hex digits of 0x100000 + i, then i % 100 in two digits: message 8 becomes
        // 10000808.msg and message 49999 becomes 10C34F99.msg.
        std::snprintf(file, sizeof file, "%06X%02d.msg", 0x100000 + i, i % 100);
        std::string text = "From: Sender " + std::to_string(i % 97) + " <sender@example.com>\r\nTo: someone@example.org\r\n"
                           "Subject: Message " + std::to_string(i) + "\r\nDate: Tue, 14 Jun 2011 10:00:00 +0000\r\n"
                           "Content-Type: text/plain; charset=us-ascii\r\n\r\n";
        for (int l = 0; l < 30; l++)
            text += "Line " + std::to_string(l) + " of an ordinary message body, with some plain words in it.\r\n";
        // True for 8, 108, 208 and so on up to 49908, which is 500 messages in each folder and
        // 1,000 in all.
        if (i % 100 == 8)
            text += "The " + std::string(kTerm) + " tank is ready.\r\n";
        std::ofstream(d / file, std::ios::binary) << text;
    }

    // Handles all messages now waiting and returns when there are none, without blocking. It runs
    // on the thread that made the queue.
    void pump()
    {
        QMSG q;
        while (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE))
            WinDispatchMsg(hab, &q);
    }

    // One search through the window; the number of results.
    int search()
    {
        MessageSearchOpen(nullptr);
        HWND client = MessageSearchClient();
        HWND areas = WinWindowFromID(client, FINDWIN_AREA1);
        WinSendMsg(areas, LM_SELECTITEM, MPFROMLONG(2), MPFROMLONG(TRUE)); // <Body>
        WinSetDlgItemText(client, FINDWIN_TEXT1, kTerm);
        // Sends the command a click on the Find button would send, after the area and the term
        // have been set.
        WinSendMsg(client, WM_COMMAND, MPFROMSHORT(FINDWIN_FIND), MPVOID);
        // Two conditions must hold at the end: no search is running and the Find button is enabled
        // again. The loop has to pump while it waits, or messages posted to the window would stay
        // unhandled.
        while (MessageSearchRunning() || !WinIsWindowEnabled(WinWindowFromID(client, FINDWIN_FIND)))
        {
            pump();
            DosSleep(1);
        }
        // Handles what was posted between the last round of the loop and its final test, so that
        // the count below is complete.
        pump();
        HWND cnr = WinWindowFromID(client, FINDWIN_RESULTS);
        CNRINFO ci{};
        // The container fills in its own description, and its record count is the number of
        // results.
        WinSendMsg(cnr, CM_QUERYCNRINFO, MPFROMP(&ci), MPFROMSHORT(sizeof ci));
        return (int)ci.cRecords;
    }

    // grep -l over the same files; the number of files it names.
    int grep()
    {
        // The quotes around *.msg keep the shell from expanding it, so grep gets the pattern and
        // skips the folder.bag files. With -l each matching file gives one line, which wc counts.
        std::string cmd = "grep -l -r --include='*.msg' " + std::string(kTerm) + " '" + (dir / "b.act").string() + "' | wc -l";
        int n = -1;
        if (FILE* p = popen(cmd.c_str(), "r"))
        {
            // A failed start or unreadable output leaves -1, which can never equal the expected
            // count, so the benchmark reports an error.
            if (std::fscanf(p, "%d", &n) != 1)
                n = -1;
            pclose(p);
        }
        return n;
    }
};

Env& env()
{
    // Built on first use, because writing 100,000 files takes long, and removed by its destructor
    // when the process exits.
    static Env e;
    return e;
}

double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// User and system time of this process (or of its waited-for children).
double cpu_seconds(int who)
{
    // RUSAGE_CHILDREN counts children that have already been waited for. pclose in grep() does
    // that waiting, so the reading taken after it includes the command.
    rusage u{};
    getrusage(who, &u);
    auto s = [](const timeval& t) { return (double)t.tv_sec + (double)t.tv_usec / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

void BM_SearchBodyOf100000Messages(benchmark::State& state)
{
    Env& e = env();
    double search = 0, grep = 0, search_cpu = 0, grep_cpu = 0;
    int found = 0, listed = 0;
    e.grep(); // both read the files from the page cache
    for (auto _ : state)
    {
        double c0 = cpu_seconds(RUSAGE_SELF);
        auto t0 = Clock::now();
        found = e.search();
        auto t1 = Clock::now();
        double c1 = cpu_seconds(RUSAGE_CHILDREN);
        listed = e.grep();
        auto t2 = Clock::now();
        search_cpu += cpu_seconds(RUSAGE_SELF) - c0;
        grep_cpu += cpu_seconds(RUSAGE_CHILDREN) - c1;
        search += seconds(t0, t1);
        grep += seconds(t1, t2);
        // Reports the search alone as the time of the iteration; grep runs inside the same loop
        // but must not count.
        state.SetIterationTime(seconds(t0, t1));
    }
    // Compares the counts of the last iteration. Both must be 2 x 50,000 / 100 = 1,000; a ratio
    // between searches with different results would mean nothing.
    if (found != listed || found != 2 * kPerFolder / 100)
        state.SkipWithError(("search found " + std::to_string(found) + ", grep " + std::to_string(listed)).c_str());
    state.counters["found"] = found;
    state.counters["grep_s"] = grep / (double)state.iterations();
    // A ratio of the sums over all iterations, not a mean of single ratios. The test for 0 avoids
    // a division by zero.
    state.counters["ratio"] = grep > 0 ? search / grep : 0;
    state.counters["search_cpu_s"] = search_cpu / (double)state.iterations();
    state.counters["grep_cpu_s"] = grep_cpu / (double)state.iterations();
    state.counters["cpu_ratio"] = grep_cpu > 0 ? search_cpu / grep_cpu : 0;
}
BENCHMARK(BM_SearchBodyOf100000Messages)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
