// The client's main message loop, written as the client states it: get, dispatch, look
// whether more waits, idle work once per emptied queue by the active frame; a WM_QUIT that
// names another frame closes only that frame.
#include <atomic>

#include "tests/platform/pm_test_util.h"

using namespace pmtest;

namespace {

HWND g_main_frame, g_main_client, g_read_frame;
HWND g_active_frame;          // set by the frames' subclasses on focus changes
int g_burst_done;             // WM_USER + 2 messages handled
std::vector<std::string> g_idle;
TID g_main_close_tid;
std::thread g_monitor;

MRESULT EXPENTRY TrackingFrameProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_FOCUSCHANGE)
        g_active_frame = SHORT1FROMMP(mp2) ? hwnd : 0;
    return WinDefFrameProc(hwnd, msg, mp1, mp2);
}

MRESULT EXPENTRY MainClientProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg)
    {
    case WM_USER + 1: // a burst of work posted at once
        for (int i = 0; i < 5; i++)
            WinPostMsg(hwnd, WM_USER + 2, nullptr, nullptr);
        return nullptr;
    case WM_USER + 2:
        g_burst_done++;
        return nullptr;
    case WM_CLOSE:
        g_main_close_tid = PlatThreadId();
        WinPostMsg(hwnd, WM_QUIT, nullptr, nullptr);
        return nullptr;
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

MRESULT EXPENTRY ReadClientProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_CLOSE)
    {
        WinDestroyWindow(WinQueryWindow(hwnd, QW_PARENT));
        return nullptr;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

HWND make_frame(PCSZ cls, ULONG id, HWND* client)
{
    ULONG fcf = FCF_TITLEBAR | FCF_SYSMENU | FCF_MINMAX | FCF_SIZEBORDER | FCF_TASKLIST | FCF_SHELLPOSITION;
    HWND f = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, cls, "", 0, 0, id, client);
    WinSubclassWindow(f, TrackingFrameProc);
    WinSetWindowPos(f, HWND_TOP, 0, 0, 0, 0, SWP_SHOW | SWP_ACTIVATE | SWP_ZORDER);
    return f;
}

// Idle work of the active frame, then the next step of the test's script.
void idle_work()
{
    std::string who = "none";
    if (g_active_frame == g_main_frame)
        who = "main";
    else if (g_active_frame)
    {
        HWND client = WinWindowFromID(g_active_frame, FID_CLIENT);
        if (WinWindowFromID(client, 6100))
            who = "read";
        else if (WinWindowFromID(client, 9010))
            who = "server view";
        else if (WinWindowFromID(client, 4800))
            who = "composition";
    }
    g_idle.push_back(who + ":" + std::to_string(g_burst_done));
    switch (g_idle.size())
    {
    case 1: // the user closes the read window from the task list
        PmInputTaskClose(g_read_frame);
        break;
    case 2: // a batch monitor asks the main window to close, from its own thread
        g_monitor = std::thread([] {
            HAB hab = WinInitialize(0);
            HMQ hmq = WinCreateMsgQueue(hab, 0);
            DosSleep(100);
            WinSendMsg(g_main_client, WM_CLOSE, nullptr, nullptr);
            WinDestroyMsgQueue(hmq);
            WinTerminate(hab);
        });
        break;
    default:
        break;
    }
}

// The main thread's message loop.
void message_loop(HAB hab)
{
    QMSG qmsg;
    for (;;)
    {
        // 1. The next message; WM_QUIT for another frame closes that frame only.
        if (!WinGetMsg(hab, &qmsg, 0, 0, 0))
        {
            HWND frame = HWNDFROMMP(qmsg.mp2);
            if (!frame || frame == g_main_frame)
                break;
            WinSendMsg(frame, WM_CLOSE, nullptr, nullptr);
        }
        // 2.
        WinDispatchMsg(hab, &qmsg);
        // 3. More waiting: go on.
        if (WinPeekMsg(hab, &qmsg, 0, 0, 0, PM_NOREMOVE))
            continue;
        // 4. Idle work once per emptied queue.
        idle_work();
    }
}

class PmLoop : public PmFixture
{
};

} // namespace

TEST_F(PmLoop, MainLoopAsTheClientWritesIt)
{
    g_active_frame = 0;
    g_burst_done = 0;
    g_idle.clear();
    g_main_close_tid = 0;
    ASSERT_TRUE(WinRegisterClass(hab, "PmTestMainWin", MainClientProc, CS_SIZEREDRAW | CS_MOVENOTIFY, 0));
    ASSERT_TRUE(WinRegisterClass(hab, "PmTestReadWin", ReadClientProc, CS_SIZEREDRAW, 0));
    g_main_frame = make_frame("PmTestMainWin", 1, &g_main_client);
    HWND read_client;
    g_read_frame = make_frame("PmTestReadWin", 6000, &read_client);
    ASSERT_TRUE(WinCreateWindow(read_client, WC_STATIC, "From:", WS_VISIBLE, 4, 4, 40, 24, read_client, HWND_TOP,
                                6100, nullptr, nullptr));
    ASSERT_EQ(g_active_frame, g_read_frame);
    WinPostMsg(g_main_client, WM_USER + 1, nullptr, nullptr);

    // Should the loop not end by itself, it is ended so the test can report.
    std::promise<void> ended;
    std::thread watchdog([this, f = ended.get_future()]() mutable {
        if (f.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
            WinPostQueueMsg(hmq, WM_QUIT, nullptr, nullptr);
    });
    message_loop(hab);
    ended.set_value();
    watchdog.join();
    if (g_monitor.joinable())
        g_monitor.join();

    // Idle work ran once after the whole burst (never in its middle), for the active frame.
    EXPECT_EQ(g_idle, (std::vector<std::string>{"read:5", "main:5"}));
    // The read window went by itself; the main window lives on until its own close.
    EXPECT_FALSE(WinIsWindow(hab, g_read_frame));
    EXPECT_TRUE(WinIsWindow(hab, g_main_frame));
    EXPECT_EQ(g_main_close_tid, PlatThreadId()) << "the monitor's WM_CLOSE ran on the main thread";
    WinDestroyWindow(g_main_frame);
}
