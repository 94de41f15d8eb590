// Re-indexing a folder of 20,000 message files into an empty index, sorting a list of 100,000
// message records by date and by subject, and the index cost of receiving 1,000 messages into
// an Inbox that holds 100,000.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bag_lines.h"
#include "core/filedir.h"
#include "core/utils_str.h"
#include "store/acct.h"
#include "store/acct_load.h"
#include "store/folder_ops.h"
#include "store/folder.h"
#include "store/folder_reindex.h"
#include "store/message.h"
#include "core/msgbox.h"
#include "store/acct_dropbox.h"
#include "transport/local_fetch.h"

namespace {

constexpr int kFiles = 20000;
constexpr int kRecords = 100000;

struct Store
{
    std::filesystem::path dir;
    Store()
    {
        char tmpl[] = "/tmp/corvel-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        std::filesystem::create_directories(dir / "rt");
        setenv("CORVEL_RUNTIME_DIR", (dir / "rt").c_str(), 1);
        std::filesystem::current_path(dir);
        std::filesystem::create_directories("s.act/big.fld");
        for (int i = 0; i < kFiles; i++)
        {
            char name[32];
            std::snprintf(name, sizeof name, "s.act/big.fld/%06X%02d.msg", 0x100000 + i, i % 100);
            std::string text = "From: Sender " + std::to_string(i % 97) + " <s" + std::to_string(i % 97) +
                               "@example.com>\nTo: someone@example.org\nSubject: " + (i % 3 ? "Re: " : "") +
                               "Topic " + std::to_string(i % 501) + "\nDate: Tue, " + std::to_string(1 + i % 28) +
                               " Dec 2026 12:34:56 +0100\nMessage-ID: <" + std::to_string(i) + "@bench>\n";
            if (i % 4 == 0)
                text += "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: "
                        "text/plain\n\nHello\n--b\nContent-Type: application/pdf; name=\"r.pdf\"\n"
                        "Content-Transfer-Encoding: base64\n\nJVBERi0xLjQK\n--b--\n";
            else
                text += "\n" + std::string(200 + i % 800, 'x') + "\n";
            std::ofstream(name, std::ios::binary) << text;
        }
    }
    ~Store()
    {
        std::error_code ec;
        std::filesystem::current_path("/");
        std::filesystem::remove_all(dir, ec);
    }
};

Store& store()
{
    static Store s;
    return s;
}

void BM_ReindexFolder(benchmark::State& state)
{
    store();
    for (auto _ : state)
    {
        state.PauseTiming();
        std::filesystem::remove("s.act/big.fld/folder.bag");
        FolderRecord* f = folder_create(nullptr, nullptr, "Big", 0, 0);
        UtilsStrReplace(&f->path, "s.act\\big.fld");
        f->id = FOLDER_ID_USER;
        f->temporary = 0;
        state.ResumeTiming();
        folder_reindex(f);
        if (f->total != (uint32_t)kFiles)
            state.SkipWithError("not every file indexed");
        state.PauseTiming();
        folder_delete_folder_data(f, 0);
        folder_free_record(f);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_ReindexFolder)->Unit(benchmark::kMillisecond)->Iterations(2);

struct SortSet
{
    FolderRecord* folder = nullptr;
    std::vector<MessageRecord*> records;
    SortSet()
    {
        folder = folder_create(nullptr, nullptr, "Sort", 0, 0);
        const char* subjects[] = {"Re: Meeting on Monday", "Fwd: Gruesse aus Koeln", "weekly digest, issue 42",
                                  "[list] Re: build failure", "Lunch?"};
        for (int i = 0; i < kRecords; i++)
        {
            auto* m = static_cast<MessageRecord*>(std::calloc(1, sizeof(MessageRecord)));
            m->heap_record = 1;
            m->folder = folder;
            m->seq = i;
            message_set_index_time(m, 1700000000 + (time_t)((i * 7919L) % 5000000));
            std::string subject = std::string(subjects[i % 5]) + " " + std::to_string((i * 31) % 977);
            message_set_text(m, &m->subject, subject.c_str());
            records.push_back(m);
        }
    }
};

SortSet& sort_set()
{
    static SortSet s;
    return s;
}

void sort_by(benchmark::State& state, int key)
{
    SortSet& s = sort_set();
    s.folder->order[0] = key;
    for (int i = 1; i < FOLDER_SORT_KEYS; i++)
        s.folder->order[i] = 99;
    for (auto _ : state)
    {
        state.PauseTiming();
        std::vector<MessageRecord*> v = s.records;
        std::reverse(v.begin(), v.end());
        state.ResumeTiming();
        std::qsort(v.data(), v.size(), sizeof v[0], folder_sort_qsort);
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_SortByDate(benchmark::State& state)
{
    sort_by(state, 2);
}
BENCHMARK(BM_SortByDate)->Unit(benchmark::kMillisecond);

void BM_SortBySubject(benchmark::State& state)
{
    sort_by(state, 4);
}
BENCHMARK(BM_SortBySubject)->Unit(benchmark::kMillisecond);

// Receiving into a large Inbox: an account whose Inbox index holds 100,000 lines (argument: the
// lines; 0 for the same work into an empty Inbox) takes 1,000 fetched messages of mixed size,
// each by receive processing as the POP3 fetch calls it (the file in the account's DropBox,
// MessageReceiveProcess). While receive processing refuses every message, each goes the way it
// will file them: into the Inbox (FolderAddMessage) and the index written (FolderUpdateIndex).
// The label names the road measured; index_writes counts the times folder.bag was replaced.
constexpr int kArrivals = 1000;

std::string arrival_text(int i)
{
    std::string text = "From: Sender " + std::to_string(i % 53) + " <s" + std::to_string(i % 53) +
                       "@example.com>\nTo: someone@example.org\nSubject: arrival " + std::to_string(i) +
                       "\nDate: Sun, 27 Dec 2026 04:00:00 +0000\nMessage-ID: <a" + std::to_string(i) +
                       "@bench>\n\n";
    text += std::string(i % 10 == 0 ? 60000 : 300 + (i * 37) % 4000, 'x');
    return text + "\n";
}

struct ReceiveSet
{
    std::filesystem::path dir;
    AcctRecord* acct = nullptr;
    explicit ReceiveSet(int lines)
    {
        char tmpl[] = "/tmp/corvel-bench-recv-XXXXXX";
        dir = mkdtemp(tmpl);
        std::filesystem::create_directories(dir / "rt");
        setenv("CORVEL_RUNTIME_DIR", (dir / "rt").c_str(), 1);
        std::filesystem::current_path(dir);
        // The Inbox on disk before the account is read: its index, settings and counts.
        std::filesystem::create_directories("r.act/inbox.fld");
        std::ofstream("r.act/inbox.fld/folder.bag", std::ios::binary) << BenchBagLines(lines);
        std::ofstream("r.act/inbox.fld/folder.ini", std::ios::binary)
            << "Inbox\xDE" "1\xDE" "0\xDE" "2;3;4;5;6;7;8;9;0;1;10\xDE" "0\xDE" "1\xDE" "1\xDE" "0\xDE" "0\xDE"
               "0\xDE" "0\xDE\r\n";
        std::ofstream("r.act/inbox.fld/folder.uct", std::ios::binary)
            << std::to_string((lines + 2) / 3) << "\r\n" << lines << "\r\n";
        acct = acct_load_account("r.act");
    }
};

// A new message file in dir (a name as the fetch makes them); its path, "" when not written.
std::string spill_arrival(const char* dir, int i)
{
    char* made = FileDirUniqueFile(dir, "msg");
    std::string path = made ? made : "";
    std::free(made);
    FILE* fp = path.empty() ? nullptr : PlatFopen(path.c_str(), "wb");
    if (!fp)
        return "";
    std::string text = arrival_text(i);
    bool ok = std::fwrite(text.data(), 1, text.size(), fp) == text.size();
    return std::fclose(fp) == 0 && ok ? path : "";
}

// The inode of a folder's folder.bag (a safe rewrite gives it a new one).
ino_t index_inode(const FolderRecord* f)
{
    std::error_code ec;
    std::string bag = PlatPathResolve((std::string(f->path) + "\\folder.bag").c_str());
    struct stat st{};
    return ::stat(bag.c_str(), &st) == 0 ? st.st_ino : 0;
}

void BM_ReceiveIntoInbox(benchmark::State& state)
{
    const int lines = (int)state.range(0);
    ReceiveSet s(lines);
    AcctRecord* acct = s.acct;
    if (!acct || !acct->inbox || !acct->dropbox)
    {
        state.SkipWithError("account not loaded");
        return;
    }
    FolderRecord* inbox = acct->inbox;
    FolderLoadFolderMessages(inbox);
    if (inbox->total != (uint32_t)lines)
    {
        state.SkipWithError("Inbox index not read");
        return;
    }
    // Receive processing takes the first message, or the filing road is measured.
    std::string probe = spill_arrival(acct->dropbox->path, 0);
    MessageRecord* rec = nullptr;
    int dele = 0;
    bool receive_road = !(MessageReceiveProcess(acct, probe.c_str(), &rec, &dele) & 0x80000000u) && rec &&
                        rec->folder == inbox;
    if (!receive_road)
        DosDelete(probe.c_str());
    int writes = 0;
    for (auto _ : state)
    {
        ino_t last = index_inode(inbox);
        for (int i = 1; i <= kArrivals; i++)
        {
            if (receive_road)
            {
                std::string path = spill_arrival(acct->dropbox->path, i);
                rec = nullptr;
                uint32_t bits = MessageReceiveProcess(acct, path.c_str(), &rec, &dele);
                if ((bits & 0x80000000u) || !rec || rec->folder != inbox)
                {
                    state.SkipWithError("receive processing failed");
                    return;
                }
            }
            else
            {
                std::string path = spill_arrival(inbox->path, i);
                if (path.empty() || !FolderAddMessage(inbox, inbox->path, FileDirFileName(path.data()), 0, 0))
                {
                    state.SkipWithError("message not filed");
                    return;
                }
                FolderUpdateIndex(inbox, -1);
            }
            ino_t now = index_inode(inbox);
            writes += now != last;
            last = now;
        }
    }
    state.SetLabel(receive_road ? "road: MessageReceiveProcess" : "road: FolderAddMessage + FolderUpdateIndex");
    state.counters["msgs_per_s"] = benchmark::Counter((double)kArrivals * (double)state.iterations(),
                                                      benchmark::Counter::kIsRate);
    state.counters["index_writes"] = writes;
    state.counters["inbox_lines"] = inbox->total;
    state.counters["index_MB"] = (double)FileDirFileSize((std::string(inbox->path) + "\\folder.bag").c_str()) / 1e6;
    state.SetItemsProcessed(state.iterations() * kArrivals);
    std::error_code ec;
    std::filesystem::current_path("/");
    std::filesystem::remove_all(s.dir, ec);
}
BENCHMARK(BM_ReceiveIntoInbox)->Arg(0)->Arg(100000)->Unit(benchmark::kSecond)->Iterations(1);

// The same arrivals (500) taken as the client takes them in one go: arg 1 the lines of the
// Inbox index, arg 0 the road: 0 the local pick-up (the files in the account's pick-up
// directory, local_fetch), 1 the Dropbox import at start (the files in the Dropbox, its
// question answered OK). Both hold their index writes in one receive batch.
constexpr int kBatchArrivals = 500;

void BM_ReceiveBatchIntoInbox(benchmark::State& state)
{
    const bool pickup = state.range(0) == 0;
    const int lines = (int)state.range(1);
    AcctInstallHooks(); // the account's directories, as the client finds them
    MessageInstallHooks();
    ReceiveSet s(lines);
    AcctRecord* acct = s.acct;
    if (!acct || !acct->inbox || !acct->dropbox)
    {
        state.SkipWithError("account not loaded");
        return;
    }
    FolderRecord* inbox = acct->inbox;
    FolderLoadFolderMessages(inbox);
    std::filesystem::create_directories(s.dir / "pickup");
    std::string pickup_dir = (s.dir / "pickup").string();
    std::free(acct->smtp_path);
    acct->smtp_path = UtilsStrdup(pickup_dir.c_str());
    UtilsBoxSetTestAnswer(1);
    int writes = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        for (int i = 1; i <= kBatchArrivals; i++)
            if (spill_arrival(pickup ? pickup_dir.c_str() : acct->dropbox->path, i).empty())
            {
                state.SkipWithError("arrival not written");
                return;
            }
        if (pickup) // the pick-up takes only files left alone for a while
            for (auto& e : std::filesystem::directory_iterator(s.dir / "pickup"))
                std::filesystem::last_write_time(e.path(), std::filesystem::file_time_type::clock::now() -
                                                               std::chrono::minutes(5));
        ino_t before = index_inode(inbox);
        state.ResumeTiming();
        if (pickup)
        {
            acct->fetch_count = 1;
            local_fetch(acct);
        }
        else
            acct_check_dropbox_thread(acct);
        state.PauseTiming();
        writes += index_inode(inbox) != before;
        state.ResumeTiming();
    }
    if (inbox->total < (uint32_t)(lines + kBatchArrivals))
        state.SkipWithError(("not every arrival filed: " + std::to_string(inbox->total - lines)).c_str());
    state.SetLabel(pickup ? "road: local pick-up" : "road: Dropbox import");
    state.counters["msgs_per_s"] = benchmark::Counter((double)kBatchArrivals * (double)state.iterations(),
                                                      benchmark::Counter::kIsRate);
    state.counters["inbox_lines"] = inbox->total;
    state.counters["index_writes"] = writes;
    UtilsBoxSetTestAnswer(-1);
    std::error_code ec;
    std::filesystem::current_path("/");
    std::filesystem::remove_all(s.dir, ec);
}
BENCHMARK(BM_ReceiveBatchIntoInbox)
    ->Args({0, 0})
    ->Args({0, 100000})
    ->Args({1, 0})
    ->Args({1, 100000})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

} // namespace
