// The main window. So far the frame and client with the close handling that ends the program;
// the folder tree, message list, preview pane, tool bar and status fields join them with the
// main window's own work.
#include "ui/mainwin.h"

#include <mutex>

#include "core/cnrrec.h"
#include "core/log.h"
#include "core/oswin.h"
#include "core/sem.h"
#include "core/settings.h"
#include "ui/pgppass.h"

HWND g_hwnd_main_frame = 0;
HWND g_hwnd_main_client = 0;
std::atomic<int> g_main_win_closing{0};

namespace {

SemRecord* g_mutex = nullptr;          // the main window's own mutex
SemRecord* g_msg_list_mutex = nullptr; // held while records go into the message list

std::mutex g_update_lock;              // guards g_update_holds
int g_update_holds = 0;                // nested holds of the message list's updates

} // namespace

void MainWinInit()
{
    MutexCreate(&g_mutex, nullptr);
    MutexCreate(&g_msg_list_mutex, nullptr);
    PgpPassPhraseInstall();
}

void MainWinClose()
{
    g_mutex = MutexClose(g_mutex);
    g_msg_list_mutex = MutexClose(g_msg_list_mutex);
}

void MainWinCreateWin()
{
    ULONG flags = FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MINMAX | FCF_TASKLIST | FCF_SHELLPOSITION |
                  FCF_NOBYTEALIGN;
    HWND client = 0;
    HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "CorvelMainWin",
                                    g_product_title ? g_product_title : "", 0, NULLHANDLE, 1, &client);
    if (!frame)
    {
        log_vwrite(1, 'E', "MainWinCreateWin: Could not create the main window [%#lx]",
                   (unsigned long)WinGetLastError(0));
        return;
    }
    g_hwnd_main_frame = frame;
    g_hwnd_main_client = client;
}

void MainWinPlaceAtStart(int minimized)
{
    if (!g_hwnd_main_frame)
        return;
    ULONG fl = SWP_SIZE | SWP_MOVE | (minimized ? SWP_MINIMIZE : 0);
    WinSetWindowPos(g_hwnd_main_frame, HWND_TOP, 30, 30, 640, 480, fl);
}

void MainWinShowAtStart()
{
    if (!g_hwnd_main_frame)
        return;
    WinShowWindow(g_hwnd_main_frame, TRUE);
    WinSetActiveWindow(HWND_DESKTOP, g_hwnd_main_frame);
}

void MainWinOnClose()
{
    log_write(4, 'I', "MainWinOnClose");
    if (g_hwnd_main_frame)
        WinShowWindow(g_hwnd_main_frame, FALSE);
}

void MainWinUpdateMenus()
{
}

void MainWinMContEnableUpdate(int enable)
{
    HWND cnr = UtilsMainChild(UTILS_CNR_MESSAGES);
    std::lock_guard<std::mutex> lock(g_update_lock);
    if (!g_global.disable_window_update)
    {
        if (enable)
        {
            g_update_holds = 0;
            if (cnr)
                UtilsShowWindow(cnr, 1);
        }
        return;
    }
    if (!enable)
    {
        if (g_update_holds++ == 0 && cnr)
            UtilsShowWindow(cnr, 0);
    }
    else if (--g_update_holds <= 0)
    {
        g_update_holds = 0;
        if (cnr)
            UtilsShowWindow(cnr, 1);
    }
}

MRESULT EXPENTRY MainWinWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg)
    {
    case WM_SETFOCUS:
        if (SHORT1FROMMP(mp2))
            g_hwnd_active_frame = WinQueryWindow(hwnd, QW_PARENT);
        break;
    case WM_CLOSE:
        g_main_win_closing = 1;
        // Every registered worker thread ends first; then the loop ends.
        OSWinThreadKillAll();
        WinPostMsg(hwnd, WM_QUIT, MPVOID, MPVOID);
        return 0;
    default:
        break;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}
