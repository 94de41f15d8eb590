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
#include "store/acct.h"
#include "store/filter.h"
#include "store/folder_ops.h"
#include "ui/folder_dlg.h"
#include "ui/pgppass.h"
#include "ui/print.h"
#include "ui/readwin.h"
#include "ui/status.h"
#include "ui/tray.h"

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
    MainWinInstallHooks();
    PgpPassPhraseInstall();
}

void MainWinInstallHooks()
{
    static const MainWinHooks hooks = {mainwin_set_fetch_status,
                                       mainwin_set_send_status,
                                       mainwin_set_status_text,
                                       mainwin_set_acct_status_text,
                                       mainwin_update_status_line,
                                       mainwin_mcont_enable_update,
                                       mainwin_init_mcont,
                                       tray_update_text,
                                       tray_flash_thread};
    MainWinSetHooks(&hooks);
    FolderSetSettingsDialogFn(folder_settings_dialog);
    FilterSetPrintFn(PrintMsg);
}

void MainWinClose()
{
    g_mutex = MutexClose(g_mutex);
    if (UtilsMainMsgListMutex() == g_msg_list_mutex)
        UtilsSetMainWindow(0, 0, nullptr);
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
    // The container helpers find the message list and its mutex through these.
    UtilsSetMainWindow(frame, client, g_msg_list_mutex);
}

SemRecord* MainWinMsgListMutex()
{
    return g_msg_list_mutex;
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

void mainwin_mcont_enable_update(int enable)
{
    HWND cnr = UtilsMainChild(UTILS_CNR_MESSAGES);
    int show = -1; // 0 hide, 1 show; the container is told outside the lock
    {
        std::lock_guard<std::mutex> lock(g_update_lock);
        if (!g_global.disable_window_update)
        {
            if (enable)
            {
                g_update_holds = 0;
                show = 1;
            }
        }
        else if (!enable)
        {
            if (g_update_holds++ == 0)
                show = 0;
        }
        else if (--g_update_holds <= 0)
        {
            g_update_holds = 0;
            show = 1;
        }
    }
    if (cnr && show >= 0)
        UtilsShowWindow(cnr, show);
}

MRESULT EXPENTRY MainWinWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg)
    {
    case WM_SETFOCUS:
        if (SHORT1FROMMP(mp2))
            g_hwnd_active_frame = WinQueryWindow(hwnd, QW_PARENT);
        break;
    case WM_COMMAND:
        if (SHORT1FROMMP(mp1) == 32112) // the message file of the command line
        {
            ReadWinOpenCommandLineFile();
            return 0;
        }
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

namespace {

int g_manual_filter_items = 0; // items the last fill of the main menu made

} // namespace

void MainWinFillManualFilterMenu(HWND menu, int popup)
{
    const ULONG base = popup ? 62000 : 60000;
    const ULONG more_id = base - 1;
    MENUITEM mi{};
    if (!menu || !WinSendMsg(menu, MM_QUERYITEM, MPFROM2SHORT(popup ? 19024 : 1109, TRUE), MPFROMP(&mi)) ||
        !(mi.afStyle & MIS_SUBMENU) || !mi.hwndSubMenu)
        return;
    HWND sub = mi.hwndSubMenu;
    if (!popup)
    {
        for (int i = 0; i < g_manual_filter_items; i++)
            WinSendMsg(sub, MM_DELETEITEM, MPFROM2SHORT(base + i, TRUE), MPVOID);
        while (WinSendMsg(sub, MM_QUERYITEM, MPFROM2SHORT(more_id, TRUE), MPFROMP(&mi)))
            WinSendMsg(sub, MM_DELETEITEM, MPFROM2SHORT(more_id, TRUE), MPVOID);
        g_manual_filter_items = 0;
    }
    AcctRecord* acct = g_acct_current;
    if (!acct)
        return;
    LONG height = 0;
    LONG limit = UtilsScreenTextLines(sub, &height);
    HWND target = sub;
    LONG in_target = LONGFROMMR(WinSendMsg(sub, MM_QUERYITEMCOUNT, MPVOID, MPVOID));
    int n = 0;
    for (FilterRecord* f = FilterListFirst(acct); f; f = f->next)
    {
        if (!(f->mask & FILTER_MASK_MANUAL))
            continue;
        if (limit > 0 && in_target >= limit)
        {
            HWND more = WinLoadMenu(HWND_OBJECT, 0, 4900);
            if (!more)
                break;
            WinSendMsg(more, MM_DELETEITEM, MPFROM2SHORT(100, FALSE), MPVOID);
            MENUITEM item{MIT_END, MIS_TEXT | MIS_SUBMENU, 0, (USHORT)more_id, more, 0};
            WinSendMsg(target, MM_INSERTITEM, MPFROMP(&item), MPFROMP("More..."));
            target = more;
            in_target = 0;
        }
        MENUITEM item{MIT_END, MIS_TEXT, (USHORT)(f->enabled ? 0 : MIA_DISABLED), (USHORT)(base + n), 0, 0};
        WinSendMsg(target, MM_INSERTITEM, MPFROMP(&item), MPFROMP(f->description ? f->description : ""));
        n++;
        in_target++;
    }
    if (!popup)
        g_manual_filter_items = n;
}
