// The main window's preview pane loading a 1 MB message: from the selection (the idle menu
// update starting the loader) until the pane holds its text (target: below 50 ms). The preview
// delay is set to no wait, so only the load is timed.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/filedir.h"
#include "core/icons.h"
#include "core/settings.h"
#include "core/utils_str.h"
#include "platform/pm/pm.h"
#include "store/folder.h"
#include "store/folder_ops.h"
#include "store/message.h"
#include "ui/mainwin.h"

namespace {

// Measures how long the preview pane takes to replace a short message with a long one. The
// environment writes both messages into a temporary store, opens the main window and lists them in
// a hand-built folder. Each round selects the small message untimed, then times the selection of
// the big one. Both steps pump this thread's message queue and poll the pane until its text begins
// as expected.
struct Env
{
    std::filesystem::path dir;
    HAB hab = 0;
    HMQ hmq = 0;
    HWND list = 0, pane = 0;
    FolderRecord* folder = nullptr;
    MessageRecord* big = nullptr;
    MessageRecord* small = nullptr;

    Env()
    {
        char tmpl[] = "/tmp/corvel-preview-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        std::filesystem::create_directories(dir / "rt");
        std::filesystem::create_directories(dir / "temp");
        std::filesystem::create_directories(dir / "b.act/in.fld");
        setenv("CORVEL_RUNTIME_DIR", (dir / "rt").c_str(), 1);
        // The message files and the folder path below are relative, so the current directory must
        // change before they are used.
        std::filesystem::current_path(dir);
        FileDirSetKindDir(FDK_TEMP, (dir / "temp").c_str());
        std::string text = "From: Ann <ann@example.org>\r\nTo: Bob <bob@example.org>\r\nSubject: Big\r\n"
                           "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
        for (int i = 0; text.size() < 1024 * 1024; i++)
            text += "Line " + std::to_string(i) + " of the long message, with words enough to fill a line.\r\n";
        std::ofstream("b.act/in.fld/big.msg", std::ios::binary) << text;
        std::ofstream("b.act/in.fld/small.msg", std::ios::binary)
            << "From: Ann <ann@example.org>\r\nSubject: Small\r\n\r\nShort.\r\n";
        hab = WinInitialize(0);
        hmq = WinCreateMsgQueue(hab, 0);
        IconsInit();
        MessageInstallHooks();
        MainWinInit();
        WinRegisterClass(hab, "CorvelMainWin", MainWinWndProc, CS_SIZEREDRAW, 0);
        MainWinCreateWin();
        WinSetWindowPos(g_hwnd_main_frame, HWND_TOP, 0, 0, 1000, 700, SWP_MOVE | SWP_SIZE | SWP_SHOW);
        list = WinWindowFromID(g_hwnd_main_client, 200);
        pane = WinWindowFromID(g_hwnd_main_client, 4600);
        g_global.preview_delay = 0;
        g_global.panemark = 0;
        folder = folder_create(nullptr, nullptr, "In", 1, 0);
        UtilsStrReplace(&folder->path, "b.act\\in.fld");
        folder->id = FOLDER_ID_USER;
        folder->loaded = 1;
        big = FolderAddMessage(folder, folder->path, "big.msg", 1, 0);
        small = FolderAddMessage(folder, folder->path, "small.msg", 1, 0);
        g_folder_current = folder;
        FolderShowFolderMessages(folder);
    }

    // Dispatches what is queued and returns at once when nothing is left, so the caller can check
    // its deadline between rounds.
    void pump()
    {
        QMSG q;
        while (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE))
            WinDispatchMsg(hab, &q);
    }

    // Selects only m and runs the idle update; true once the pane starts with want.
    bool show(MessageRecord* m, MessageRecord* other, const char* want)
    {
        // The other record is deselected first, so both are never selected together and m is the
        // sole selection when the menus update.
        WinSendMsg(list, CM_SETRECORDEMPHASIS, MPFROMP(&other->core), MPFROM2SHORT(FALSE, CRA_SELECTED));
        WinSendMsg(list, CM_SETRECORDEMPHASIS, MPFROMP(&m->core), MPFROM2SHORT(TRUE, CRA_SELECTED));
        MainWinUpdateMenus();
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        char head[32];
        while (std::chrono::steady_clock::now() < end)
        {
            pump();
            // Only the first 31 characters are fetched, enough for either prefix, which keeps a
            // poll from copying the whole megabyte. Clearing head first leaves an empty string if
            // the query writes nothing.
            head[0] = 0;
            WinQueryWindowText(pane, sizeof head, head);
            if (std::string(head).rfind(want, 0) == 0)
                return true;
            std::this_thread::yield();
        }
        return false;
    }
};

Env& env()
{
    // Built on the first call and shared by later ones, so window and store setup stays outside
    // the timed loop.
    static Env e;
    return e;
}

void BM_PreviewLoadOfOneMegabyteMessage(benchmark::State& state)
{
    Env& e = env();
    if (!e.big || !e.small || !e.pane)
    {
        state.SkipWithError("no main window or messages");
        return;
    }
    for (auto _ : state)
    {
        state.PauseTiming();
        bool ok = e.show(e.small, e.big, "Short.");
        state.ResumeTiming();
        ok = ok && e.show(e.big, e.small, "Line 0 ");
        if (!ok)
            state.SkipWithError("the pane did not show the message");
    }
}
BENCHMARK(BM_PreviewLoadOfOneMegabyteMessage)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
