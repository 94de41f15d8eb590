// The main window with a folder of 100,000 messages: opening the folder until the list has
// painted, against loading its folder.bag alone (at most twice that); painting one page after a
// scroll, for folders of 1,000 to 100,000 messages (flat: only the rows that show are drawn); and
// the memory the folder's records hold, against the size of folder.bag (at most three times).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bag_lines.h"
#include "core/cnrrec.h"
#include "core/icons.h"
#include "core/settings.h"
#include "core/utils_str.h"
#include "store/acct.h"
#include "store/folder.h"
#include "store/folder_ops.h"
#include "store/message.h"
#include "ui/mainwin.h"
#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// Bytes the heap holds now, blocks mapped on their own included (the sanitizer's count in a
// sanitizer build).
size_t heap_in_use()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}

using Clock = std::chrono::steady_clock;

struct Env
{
    std::filesystem::path dir;
    HAB hab = 0;
    HMQ hmq = 0;
    HWND list = 0;
    Env()
    {
        char tmpl[] = "/tmp/corvel-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        std::filesystem::create_directories(dir / "rt");
        setenv("CORVEL_RUNTIME_DIR", (dir / "rt").c_str(), 1);
        std::filesystem::current_path(dir);
        // The client's settings load finds the system new enough for array insertion.
        g_global.os_warp3 = 1;
        hab = WinInitialize(0);
        hmq = WinCreateMsgQueue(hab, 0);
        IconsInit();
        MessageInstallHooks();
        MainWinInit();
        WinRegisterClass(hab, "CorvelMainWin", MainWinWndProc, CS_SIZEREDRAW, 0);
        MainWinCreateWin();
        WinSetWindowPos(g_hwnd_main_frame, HWND_TOP, 0, 0, 1000, 700, SWP_MOVE | SWP_SIZE | SWP_SHOW);
        list = WinWindowFromID(g_hwnd_main_client, 200);
        for (int n : {1000, 10000, 100000})
        {
            std::string d = "b.act/f" + std::to_string(n) + ".fld";
            std::filesystem::create_directories(d);
            std::ofstream(d + "/folder.bag", std::ios::binary) << BenchBagLines(n);
        }
    }
    ~Env()
    {
        std::error_code ec;
        std::filesystem::current_path("/");
        std::filesystem::remove_all(dir, ec);
    }
    static std::string path(int n) { return "b.act\\f" + std::to_string(n) + ".fld"; }
    FolderRecord* folder(int n, int in_tree)
    {
        FolderRecord* f = folder_create(nullptr, nullptr, "Inbox", in_tree, 0);
        UtilsStrReplace(&f->path, path(n).c_str());
        f->id = FOLDER_ID_USER;
        f->temporary = 0;
        return f;
    }
    static void drop(FolderRecord* f)
    {
        folder_delete_folder_data(f, 0);
        folder_free_record(f);
    }
    // The folder shown in the list (loaded), its records inserted.
    FolderRecord* show(int n)
    {
        FolderRecord* f = folder(n, 1);
        g_folder_current = f;
        FolderShowFolderMessages(f);
        return f;
    }
    void hide(FolderRecord* f)
    {
        FolderClearFolderMessages(f);
        g_folder_current = nullptr;
        drop(f);
    }
    void paint()
    {
        WinInvalidateRect(list, nullptr, TRUE);
        WinUpdateWindow(list);
    }
};

Env& env()
{
    static Env e;
    return e;
}

double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// Opening: the records loaded, sorted and inserted, the list painted; the ratio to loading the
// folder.bag alone (counter "ratio", which must stay at 2 or below).
void BM_OpenFolderUntilDrawn(benchmark::State& state)
{
    Env& e = env();
    double load = 0, open = 0;
    for (auto _ : state)
    {
        FolderRecord* alone = e.folder(100000, 0);
        auto t0 = Clock::now();
        FolderLoadFolderMessages(alone);
        auto t1 = Clock::now();
        Env::drop(alone);
        auto t2 = Clock::now();
        FolderRecord* f = e.show(100000);
        e.paint();
        auto t3 = Clock::now();
        state.SetIterationTime(seconds(t2, t3));
        load += seconds(t0, t1);
        open += seconds(t2, t3);
        e.hide(f);
    }
    double ratio = open / load;
    state.counters["ratio"] = ratio;
    std::fprintf(stderr, "open %.3f s, load %.3f s, ratio %.2f\n", open, load, ratio);
    if (ratio > 2.0)
        state.SkipWithError("opening costs more than twice loading folder.bag");
}
BENCHMARK(BM_OpenFolderUntilDrawn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// One page down and its paint, in folders of 1,000, 10,000 and 100,000 messages.
void BM_ScrollOnePage(benchmark::State& state)
{
    Env& e = env();
    FolderRecord* f = e.show((int)state.range(0));
    e.paint();
    RECTL r{};
    WinQueryWindowRect(e.list, &r);
    LONG page = r.yTop - r.yBottom - 40;
    long step = 0;
    for (auto _ : state)
    {
        // Down to the end, then back to the top, a page at a time.
        LONG amount = ++step % 200 < 100 ? page : -page;
        WinSendMsg(e.list, CM_SCROLLWINDOW, MPFROMSHORT(CMA_VERTICAL), MPFROMLONG(amount));
        WinUpdateWindow(e.list);
    }
    e.hide(f);
}
BENCHMARK(BM_ScrollOnePage)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The heap the records of a 100,000-message folder hold, over the size of its folder.bag
// (counter "ratio", which must stay at 3 or below).
void BM_FolderMemory(benchmark::State& state)
{
    Env& e = env();
    auto bytes = (double)std::filesystem::file_size("b.act/f100000.fld/folder.bag");
    double ratio = 0;
    for (auto _ : state)
    {
        size_t before = heap_in_use();
        FolderRecord* alone = e.folder(100000, 0);
        FolderLoadFolderMessages(alone);
        size_t loaded = heap_in_use();
        Env::drop(alone);
        size_t start = heap_in_use();
        FolderRecord* f = e.show(100000);
        size_t after = heap_in_use();
        ratio = (double)(after - start) / bytes;
        state.counters["loaded"] = (double)(loaded - before) / bytes;
        e.hide(f);
    }
    state.counters["ratio"] = ratio;
    std::fprintf(stderr, "records %.1f MB for a folder.bag of %.1f MB, ratio %.2f (loaded alone %.2f)\n",
                 ratio * bytes / 1e6, bytes / 1e6, ratio, (double)state.counters["loaded"]);
    if (ratio > 3.0)
        state.SkipWithError("the records hold more than three times folder.bag");
}
BENCHMARK(BM_FolderMemory)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
