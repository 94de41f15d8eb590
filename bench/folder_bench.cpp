// Loading a folder.bag of 100,000 lines into message records, against the floor: reading the
// same file and splitting it into lines and fields with no parsing (with the heap allocations
// a load makes per record); and writing it again.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bag_lines.h"
#include "core/log.h"
#include "core/utils_str.h"
#include "store/folder.h"
#include "store/message.h"

// The C library's malloc thresholds fixed for every run. Left dynamic, they follow the largest
// block freed so far, and whether the heap of a freed folder goes back to the system (to be
// faulted in again by the next load) then depends on the sizes of unrelated blocks: both the
// floor and the load are measured on a warm heap instead.
static const bool g_malloc_fixed = [] {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    return true;
}();

#if !defined(__SANITIZE_ADDRESS__)
// Every allocation of the program is counted (the C library's own functions do the work).
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
static std::atomic<long> g_allocations{0};
extern "C" void* malloc(size_t n)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, size_t n)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
#define CORVEL_COUNTS_ALLOCATIONS 1
#endif

namespace {

constexpr int kLines = 100000;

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
        std::filesystem::create_directories("b.act/inbox.fld");
        const std::string bag = BenchBagLines(kLines);
        std::ofstream("b.act/inbox.fld/folder.bag", std::ios::binary) << bag;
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

void BM_ReadAndSplitFloor(benchmark::State& state)
{
    store();
    for (auto _ : state)
    {
        std::string data;
        FILE* fp = std::fopen("b.act/inbox.fld/folder.bag", "rb");
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0)
            data.append(buf, n);
        std::fclose(fp);
        size_t fields = 0, pos = 0;
        std::vector<std::string_view> parts;
        while (pos < data.size())
        {
            size_t nl = data.find('\n', pos);
            std::string_view line(data.data() + pos, (nl == std::string::npos ? data.size() : nl) - pos);
            pos = nl == std::string::npos ? data.size() : nl + 1;
            parts.clear();
            size_t start = 0, at;
            while ((at = line.find('\xDE', start)) != std::string_view::npos)
            {
                parts.push_back(line.substr(start, at - start));
                start = at + 1;
            }
            fields += parts.size();
        }
        benchmark::DoNotOptimize(fields);
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_ReadAndSplitFloor)->Unit(benchmark::kMillisecond);

void BM_LoadFolderMessages(benchmark::State& state)
{
    store();
    for (auto _ : state)
    {
        FolderRecord* f = folder_create(nullptr, nullptr, "Inbox", 0, 0);
        UtilsStrReplace(&f->path, "b.act\\inbox.fld");
        f->id = FOLDER_ID_INBOX;
        f->temporary = 0;
#ifdef CORVEL_COUNTS_ALLOCATIONS
        long before = g_allocations.load();
#endif
        FolderLoadFolderMessages(f);
        if (f->total != (uint32_t)kLines)
            state.SkipWithError("not every line loaded");
        state.PauseTiming();
#ifdef CORVEL_COUNTS_ALLOCATIONS
        state.counters["allocs_per_record"] = (double)(g_allocations.load() - before) / kLines;
#endif
        folder_delete_folder_data(f, 0);
        folder_free_record(f);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_LoadFolderMessages)->Unit(benchmark::kMillisecond);

// Rewriting the same folder.bag from its 100,000 records (what every index write of the folder
// costs), into a copy of the folder.
void BM_SaveFolderMessages(benchmark::State& state)
{
    store();
    std::filesystem::create_directories("b.act/copy.fld");
    std::filesystem::copy_file("b.act/inbox.fld/folder.bag", "b.act/copy.fld/folder.bag",
                               std::filesystem::copy_options::overwrite_existing);
    FolderRecord* f = folder_create(nullptr, nullptr, "Copy", 0, 0);
    UtilsStrReplace(&f->path, "b.act\\copy.fld");
    f->id = FOLDER_ID_USER;
    f->temporary = 0;
    FolderLoadFolderMessages(f);
    for (auto _ : state)
    {
        f->dirty = 1;
        if (!folder_save_folder_messages(f) || f->total != (uint32_t)kLines)
            state.SkipWithError("index not written");
    }
    state.SetItemsProcessed(state.iterations() * kLines);
    folder_delete_folder_data(f, 0);
    folder_free_record(f);
}
BENCHMARK(BM_SaveFolderMessages)->Unit(benchmark::kMillisecond);

} // namespace
