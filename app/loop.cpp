// The main queue and the message loop of the main thread.
#include "app/loop.h"

#include <atomic>
#include <cstdint>

#include "app/ipc_pipe.h"
#include "ui/addrwin.h"
#include "compose/compwin.h"
#include "core/cmdline.h"
#include "core/cnrrec.h"
#include "core/log.h"
#include "core/process.h"
#include "core/progress.h"
#include "core/qfifo.h"
#include "core/settings.h"
#include "core/timer.h"
#include "core/winops.h"
#include "platform/dos/dos.h"
#include "store/acct.h"
#include "store/acct_load.h"
#include "transport/acct_dispatch.h"
#include "transport/conn.h"
#include "transport/svrview_proc.h"
#include "ui/mainwin.h"
#include "ui/readwin.h"

// Runs the main thread from the end of the start-up until its message loop ends. corvel_main_queue
// registers the window classes, makes the main window, loads the accounts and turns start-up
// requests into commands to that window before it enters corvel_message_loop. A close may be asked
// for before the window exists, so corvel_request_close either sends WM_CLOSE or leaves a flag
// that the main queue takes up once the window is made. In batch runs a monitor thread ends the
// program by the same message when no account holds a connection.
int g_start_minimized = 0;

namespace {

// Holds a close request made before the main client window exists. The main queue takes it with
// exchange, so one request leads to one posted WM_CLOSE.
std::atomic<bool> g_close_requested{false};
std::atomic<unsigned long> g_monitor_poll_ms{2000};
std::atomic<unsigned long> g_monitor_last_ms{100};

struct ClassRow
{
    const char* name;
    PFNWP proc;
    ULONG styles;
};

const ClassRow kClasses[] = {
    {"CorvelMainWin", MainWinWndProc, CS_MOVENOTIFY | CS_SIZEREDRAW | CS_CLIPSIBLINGS | CS_CLIPCHILDREN},
    {"CorvelCompWin", CompWinWndProc, CS_SIZEREDRAW | CS_CLIPSIBLINGS},
    {"CorvelReadWin", ReadWinWndProc, CS_SIZEREDRAW | CS_CLIPSIBLINGS | CS_CLIPCHILDREN},
    {"CorvelServerViewWin", SvrViewWndProc, CS_SIZEREDRAW | CS_CLIPSIBLINGS | CS_CLIPCHILDREN},
    {"CorvelAddrWin", AddrWinWndProc, CS_SIZEREDRAW | CS_CLIPSIBLINGS | CS_CLIPCHILDREN},
    {"CorvelProgress", progress_class_proc, CS_SIZEREDRAW | CS_CLIPSIBLINGS | CS_CLIPCHILDREN},
};

// True while some account holds a connection of SMTP, POP, IMAP or NNTP.
bool any_account_busy()
{
    for (AcctRecord* a = acct_list_first(); a; a = acct_list_next(a))
    {
        ConnAcct* c = ConnectionAcct(a);
        if (!c)
            continue;
        // Counts on the protocol constants being consecutive, since they are used directly as slot
        // numbers; one slot in use is enough to keep the monitor waiting.
        for (int p = CONN_PROTO_SMTP; p <= CONN_PROTO_NNTP; p++)
            if (c->slots[p].used > 0)
                return true;
    }
    return false;
}

// Idle work of the active frame window.
void idle_work()
{
    HWND active = (HWND)g_hwnd_active_frame;
    if (!active)
        return;
    if (active == g_hwnd_main_frame)
    {
        MainWinUpdateMenus();
        return;
    }
    if (active == g_hwnd_addr_frame)
    {
        AddrWinUpdateMenus();
        return;
    }
    // Frames other than the main and address windows are told apart by a control ID found in their
    // client, so changing one of these IDs in a window silently stops its menu updates.
    HWND client = WinWindowFromID(active, FID_CLIENT);
    if (!client)
        return;
    if (WinWindowFromID(client, 6100))
        ReadWinUpdateMenus(active);
    else if (WinWindowFromID(client, 9010))
    {
        SvrViewUpdateMenu(active);
        MainWinUpdateMenus();
    }
    else if (WinWindowFromID(client, 4800))
        CompWinUpdateMenus(active);
}

} // namespace

int corvel_log_fifo_high_water()
{
    return g_log.queue && g_log.queue->fifo ? qfifo_high_water(g_log.queue->fifo) : 0;
}

void corvel_register_classes()
{
    for (const ClassRow& c : kClasses)
        WinRegisterClass(g_hab_main, c.name, c.proc, c.styles, 0);
}

void corvel_send_startsend_accounts()
{
    for (AcctRecord* a = acct_list_first(); a; a = acct_list_next(a))
        if (a->start_send)
            AcctSendMail(a);
}

void corvel_start_shutdown_monitor()
{
    PlatBeginThread(corvel_shutdown_monitor_thread, 64 * 1024, nullptr);
}

void corvel_shutdown_monitor_thread(void* arg)
{
    (void)arg;
    // PM expects a thread that sends window messages to have its own anchor block and message
    // queue.
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    bool go_on = true;
    // Sleeps before the first check, which gives transfers just started time to take a connection.
    // With the default pauses the close comes 2000 + 100 = 2100 ms after the start at the
    // earliest. An interrupted sleep ends the thread without closing the window.
    do
    {
        if (DosSleep(g_monitor_poll_ms.load()) == ERROR_INTERRUPT)
        {
            go_on = false;
            break;
        }
    } while (any_account_busy());
    if (go_on && DosSleep(g_monitor_last_ms.load()) != ERROR_INTERRUPT)
        WinSendMsg(g_hwnd_main_client, WM_CLOSE, MPVOID, MPVOID);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}

void corvel_monitor_set_pauses(unsigned long poll_ms, unsigned long last_ms)
{
    g_monitor_poll_ms = poll_ms;
    g_monitor_last_ms = last_ms;
}

void corvel_request_close()
{
    HWND client = g_hwnd_main_client;
    if (client && WinIsWindow(0, client))
        WinSendMsg(client, WM_CLOSE, MPVOID, MPVOID);
    else
        g_close_requested = true;
}

void corvel_message_loop(HAB hab, HWND main_frame)
{
    QMSG qmsg;
    for (;;)
    {
        if (!WinGetMsg(hab, &qmsg, 0, 0, 0))
        {
            HWND target = HWNDFROMMP(qmsg.mp2);
            if (!target || target == main_frame)
                break;
            // A WM_QUIT for another frame closes only that window.
            WinSendMsg(target, WM_CLOSE, MPVOID, MPVOID);
        }
        WinDispatchMsg(hab, &qmsg);
        // Idle work waits until the queue is empty: with three messages waiting, it runs after the
        // third. PM_NOREMOVE leaves the message found here for the next WinGetMsg.
        if (WinPeekMsg(hab, &qmsg, 0, 0, 0, PM_NOREMOVE))
            continue;
        idle_work();
    }
}

void corvel_main_queue()
{
    UtilsTimer* timer = UtilsTimerInit();
    corvel_register_classes();
    if (g_global.show_progress_at_startstop && !g_start_minimized)
        ProgressShow(0);
    ProgressSetLine1("Creating Main window. . .");
    MainWinCreateWin();
    if (g_ipc_instance_block)
        *static_cast<uint32_t*>(g_ipc_instance_block) = g_hwnd_main_frame;
    // Posted rather than sent, so the close waits in the queue instead of running inside this
    // start-up step.
    if (g_close_requested.exchange(false) && g_hwnd_main_client)
        WinPostMsg(g_hwnd_main_client, WM_CLOSE, MPVOID, MPVOID); // a kill request came first

    UtilsTimerReset(timer);
    ProgressSetLine1("Loading Accounts. . .");
    AcctTestAccounts();
    message_ipc_hold_filing(0); // hand-overs received so far can be filed now
    ProgressClose();
    log_vwrite(3, 'I', "corvel_main_queue: Loaded accounts in [%1.2f] sec", UtilsTimerElapsed(timer));

    if (acct_list_first())
    {
        // The account is chosen before the command is sent, because WinSendMsg returns only after
        // the window has handled it. Without a request, leftover hand-over files are deleted. With
        // no account loaded, neither happens.
        if (g_cmdline.mailto_request)
        {
            g_acct_current = AcctFindAccount(g_cmdline.request_acct);
            WinSendMsg(g_hwnd_main_client, WM_COMMAND, MPFROM2SHORT(32111, 1), MPVOID);
        }
        else
        {
            DosDelete(CMDLINE_MAILTO_FILE);
            DosDelete(CMDLINE_ATTACH_FILE);
        }
        if (g_cmdline.msgfile_request)
            WinSendMsg(g_hwnd_main_client, WM_COMMAND, MPFROM2SHORT(32112, 1), MPVOID);
        else
            DosDelete(CMDLINE_MSG_FILE);
    }

    // Either batch option replaces the normal start-up actions. Queued sends are begun before the
    // monitor starts, so its first check comes after them.
    if (!g_cmdline.fetch_all && !g_cmdline.send_queued)
        AcctProcessStartup();
    else
    {
        if (g_cmdline.send_queued)
            corvel_send_startsend_accounts();
        corvel_start_shutdown_monitor();
    }
    log_vwrite(4, 'I', "corvel_main_queue(%02d): Init log FIFO size [%d]", UtilsThreadId(), corvel_log_fifo_high_water());

    MainWinPlaceAtStart(g_start_minimized);
    MainWinShowAtStart();
    if (g_hwnd_main_frame)
        corvel_message_loop(g_hab_main, g_hwnd_main_frame);

    log_vwrite(4, 'I', "corvel_main_queue(%02d): Message loop ended", UtilsThreadId());
    UtilsTimerFree(timer);
}
