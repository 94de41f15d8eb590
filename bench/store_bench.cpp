// Re-indexing a folder of 20,000 message files into an empty index, and sorting a list of
// 100,000 message records by date and by subject.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/utils_str.h"
#include "store/folder.h"
#include "store/folder_reindex.h"
#include "store/message.h"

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
            m->index_time = 1700000000 + (time_t)((i * 7919L) % 5000000);
            std::string subject = std::string(subjects[i % 5]) + " " + std::to_string((i * 31) % 977);
            m->subject = UtilsStrdup(subject.c_str());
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

} // namespace
