// The address book window on 50,000 entries in 20 books: opening it (records of every entry,
// the first book shown) and the address search over all of them.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

#include "address/addrbook.h"
#include "address/addrsearch.h"
#include "bench/bench_store_dir.h"
#include "core/filedir.h"
#include "core/icons.h"
#include "core/log.h"
#include "core/utils_str.h"
#include "platform/pm/pm_dlg.h"
#include "ui/addrwin.h"
#include "ui/addrwin_internal.h"

namespace {

constexpr int kEntries = 50000;
constexpr int kBooks = 20;

BenchStoreRemover g_remover;

HAB g_hab = 0;

// The store in memory: 20 books of 2,500 entries each.
void make_store()
{
    static std::once_flag once;
    std::call_once(once, [] {
        char tmpl[] = "/tmp/corvel-addrwinbench-XXXXXX";
        if (!mkdtemp(tmpl))
            std::abort();
        std::filesystem::path store = tmpl;
        g_remover.dir = store;
        std::filesystem::create_directories(store / "tools" / "groups");
        std::filesystem::current_path(store);
        FileDirSetKindDir(FDK_MAILSTORE, store.c_str());
        FileDirSetKindDir(FDK_TOOLS, (store / "tools").c_str());
        FileDirSetKindDir(FDK_GROUPS, (store / "tools" / "groups").c_str());
        log_defaults(&g_log);
        log_init(&g_log, 1);
        PmSetHeadless(TRUE);
        g_hab = WinInitialize(0);
        WinCreateMsgQueue(g_hab, 0);
        WinRegisterClass(g_hab, "CorvelAddrWin", AddrWinWndProc, CS_SIZEREDRAW, 0);
        IconsInit();
        AddrWinInstallHooks();
        AddrBook* books[kBooks];
        for (int b = 0; b < kBooks; b++)
            books[b] = AddrBookCreate(("Book " + std::to_string(b)).c_str(), 0, 0);
        char alias[32], mail[64], name[64], phone[32];
        for (int i = 0; i < kEntries; i++)
        {
            std::snprintf(alias, sizeof alias, "%c%c%05d", 'a' + i % 26, 'a' + (i / 26) % 26, i);
            std::snprintf(mail, sizeof mail, "user%05d@example%d.org", i, i % 97);
            std::snprintf(name, sizeof name, "Person Number %d", i);
            std::snprintf(phone, sizeof phone, "555-%05d", i);
            AddrEntry* e = AddrEntryCreate(nullptr);
            UtilsStrReplace(&e->alias, alias);
            UtilsStrReplace(&e->email, mail);
            UtilsStrReplace(&e->real_name, name);
            UtilsStrReplace(&e->bus_phone, phone);
            AddrAddEntry(e, books[i % kBooks]->id, 46);
        }
    });
}

void BM_AddrWinOpen50k(benchmark::State& state)
{
    make_store();
    for (auto _ : state)
    {
        addrwin_create_win();
        state.PauseTiming();
        if (!g_aw.frame || !g_aw.shown_book)
            state.SkipWithError("the window did not open on a book");
        WinSendMsg(g_aw.client, WM_CLOSE, MPVOID, MPVOID);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_AddrWinOpen50k)->Unit(benchmark::kMillisecond);

void BM_AddrSearch50k(benchmark::State& state, int connective)
{
    make_store();
    AddrSearchCriteria c;
    c.attr1 = ADDR_SEARCH_NAME;
    c.text1 = "number 4";
    c.connective = connective;
    c.attr2 = ADDR_SEARCH_PHONE;
    c.text2 = "7";
    std::vector<AddrEntry*> out;
    for (auto _ : state)
    {
        out.clear();
        addr_search(c, nullptr, &out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["found"] = static_cast<double>(out.size());
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK_CAPTURE(BM_AddrSearch50k, one_criterion, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AddrSearch50k, unless, 3)->Unit(benchmark::kMillisecond);

} // namespace
