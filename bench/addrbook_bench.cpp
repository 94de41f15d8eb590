// Address book: loading a book of 50,000 entries, saving it, and completing a prefix in it.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "address/addrbook.h"
#include "address/addrmru.h"
#include "address/addrresolve.h"
#include "bench/bench_store_dir.h"
#include "core/filedir.h"
#include "core/log.h"

namespace {

constexpr int kEntries = 50000;
std::filesystem::path g_tools;

BenchStoreRemover g_remover;

// A mail store in a temporary folder with addr.db (50,000 entries, all in book 1, some also in
// book 2), books.db and group.db.
void make_store()
{
    static std::once_flag once;
    std::call_once(once, [] {
        char tmpl[] = "/tmp/corvel-addrbench-XXXXXX";
        if (!mkdtemp(tmpl))
            std::abort();
        std::filesystem::path store = tmpl;
        g_remover.dir = store;
        g_tools = store / "tools";
        std::filesystem::create_directories(g_tools / "groups");
        std::filesystem::current_path(store);
        FileDirSetKindDir(FDK_MAILSTORE, store.c_str());
        FileDirSetKindDir(FDK_TOOLS, g_tools.c_str());
        FileDirSetKindDir(FDK_GROUPS, (g_tools / "groups").c_str());
        log_defaults(&g_log);
        log_init(&g_log, 1);
        const std::string S = "\xDE", E = "\xE1";
        std::ofstream out(g_tools / "addr.db", std::ios::binary);
        char alias[32], mail[64], name[64];
        for (int i = 0; i < kEntries; i++)
        {
            std::snprintf(alias, sizeof alias, "%c%c%05d", 'a' + i % 26, 'a' + (i / 26) % 26, i);
            std::snprintf(mail, sizeof mail, "user%05d@example%d.org", i, i % 97);
            std::snprintf(name, sizeof name, "Person Number %d", i);
            out << mail << S << alias << S << name << S << "1" << S << "Company " << i % 500 << S << E << S
                << i << " Main Street" << S << E << S << "Springfield" << S << "ST" << S << "12345" << S
                << "555-" << i << S << E << S << E << S;
            for (int f = 15; f <= 22; f++)
                out << E << S;
            out << "first line\xE3\xE2second line" << S << (i % 10 ? "1" : "1;2") << S << "Country" << S << E << S
                << "0" << S << "\r\n";
        }
        std::ofstream books(g_tools / "books.db", std::ios::binary);
        books << "All" << S << "0" << S << "0" << S << "1" << S << "\r\n"
              << "Tenth" << S << "0" << S << "0" << S << "2" << S << "\r\n";
    });
}

void BM_AddrBookLoad50k(benchmark::State& state)
{
    make_store();
    for (auto _ : state)
    {
        addrbook_init(nullptr);
        state.PauseTiming();
        if (g_addr.count != kEntries)
            state.SkipWithError("not every entry loaded");
        AddrClose();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_AddrBookLoad50k)->Unit(benchmark::kMillisecond);

void BM_AddrBookSave50k(benchmark::State& state)
{
    make_store();
    addrbook_init(nullptr);
    for (auto _ : state)
        AddrSaveAddresses(nullptr);
    state.SetItemsProcessed(state.iterations() * kEntries);
    AddrClose();
}
BENCHMARK(BM_AddrBookSave50k)->Unit(benchmark::kMillisecond);

// Completion of a prefix: the recently used list (25 entries) and the alias index.
void BM_AddrCompletePrefix(benchmark::State& state, const char* prefix)
{
    make_store();
    addrbook_init(nullptr);
    addr_mru_load();
    for (int i = 0; i < 25; i++)
        AddrMRUAdd(("Recent " + std::to_string(i) + " <recent" + std::to_string(i) + "@x.org>").c_str(), nullptr);
    std::vector<std::string> lines;
    size_t found = 0;
    for (auto _ : state)
    {
        addr_complete_lines(prefix, &lines);
        found = lines.size();
        benchmark::DoNotOptimize(lines.data());
    }
    state.counters["lines"] = static_cast<double>(found);
    AddrMRUClose();
    AddrClose();
}
BENCHMARK_CAPTURE(BM_AddrCompletePrefix, two_letters, "ab")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_AddrCompletePrefix, narrow, "ab2")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_AddrCompletePrefix, recent_too, "re")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_AddrCompletePrefix, no_match, "zzz")->Unit(benchmark::kMicrosecond);

// A lookup of the receive processing: is the sender known?
void BM_AddrIsKnown(benchmark::State& state)
{
    make_store();
    addrbook_init(nullptr);
    int i = 0;
    char mail[64];
    for (auto _ : state)
    {
        std::snprintf(mail, sizeof mail, "USER%05d@example%d.org", i, i % 97);
        benchmark::DoNotOptimize(AddrIsKnown(mail, ADDR_KNOWN_EMAIL));
        i = (i + 7919) % kEntries;
    }
    AddrClose();
}
BENCHMARK(BM_AddrIsKnown);

} // namespace
