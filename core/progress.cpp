// The progress window: two lines of text in a frame of a thread of its own (with its own queue
// and loop), so that it stays painted while the main thread is busy at start-up and shutdown.
// The main thread sets its lines and closes it through messages sent to that thread.
#include "core/progress.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/log.h"
#include "core/mainwin_hooks.h"
#include "core/settings.h"
#include "core/version.h"
#include "core/winops.h"
#include "platform/dos/dos.h"
#include "platform/gpi/gpi.h"

namespace {

constexpr ULONG kStack = 64 * 1024;
constexpr LONG kWidth = 500, kHeight = 100;

std::atomic<HWND> g_frame{0};
std::atomic<HWND> g_line1{0}, g_line2{0};
// A thread claimed by ProgressShow that has not published its frame yet, and a close asked of it
// meanwhile (the thread may start long after its show on a loaded machine). Both change, and the
// frame is published, under g_start_mu.
std::mutex g_start_mu;
std::atomic<bool> g_starting{false};
bool g_close_asked = false;
std::atomic<bool> g_exists{false};
std::atomic<HMQ> g_queue{0};
PFNWP g_frame_prev = nullptr, g_line1_prev = nullptr, g_line2_prev = nullptr;

void set_font(HWND hwnd, const char* font)
{
    WinSetPresParam(hwnd, PP_FONTNAMESIZE, (ULONG)std::strlen(font) + 1, (PVOID)font);
}

void set_colour_index(HWND hwnd, ULONG attr, LONG index)
{
    WinSetPresParam(hwnd, attr, sizeof index, &index);
}

HWND make_line(HWND client, ULONG id, LONG y, LONG cy, const char* font, PFNWP proc, PFNWP* prev)
{
    HWND line = WinCreateWindow(client, WC_STATIC, "", SS_TEXT | DT_LEFT | DT_VCENTER | WS_VISIBLE, 15, y, 470, cy,
                                client, HWND_TOP, id, nullptr, nullptr);
    if (!line)
        return 0;
    set_font(line, font);
    *prev = WinSubclassWindow(line, proc);
    return line;
}

// Where the window goes: beside the main frame, else at (150, 150).
POINTL place()
{
    SWP swp{};
    if (g_hwnd_main_frame && WinQueryWindowPos(g_hwnd_main_frame, &swp))
        return POINTL{swp.x + 100, swp.y + 50};
    return POINTL{150, 150};
}

MRESULT paint_line(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, LONG colour, PFNWP prev)
{
    if (msg == WM_PAINT)
        if (HPS hps = WinGetPS(hwnd))
        {
            RECTL r{};
            WinQueryWindowRect(hwnd, &r);
            WinFillRect(hps, &r, colour);
            WinReleasePS(hps);
        }
    return prev ? prev(hwnd, msg, mp1, mp2) : WinDefWindowProc(hwnd, msg, mp1, mp2);
}

} // namespace

MRESULT EXPENTRY progress_class_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

MRESULT EXPENTRY progress_frame_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg)
    {
    case WM_PAINT:
        if (HPS hps = WinGetPS(hwnd))
        {
            RECTL r{};
            WinQueryWindowRect(hwnd, &r);
            WinFillRect(hps, &r, SYSCLR_WINDOW);
            WinDrawBorder(hps, &r, 1, 1, SYSCLR_WINDOWFRAME, SYSCLR_WINDOW, 0);
            WinReleasePS(hps);
        }
        break;
    case WM_CLOSE:
        // The window goes with its thread.
        WinPostQueueMsg(g_queue, WM_QUIT, MPVOID, MPVOID);
        return 0;
    case WM_FOCUSCHANGE:
        if (SHORT1FROMMP(mp2))
            g_hwnd_active_frame = hwnd;
        else if (g_hwnd_active_frame == hwnd)
            g_hwnd_active_frame = 0;
        break;
    default:
        break;
    }
    return g_frame_prev ? g_frame_prev(hwnd, msg, mp1, mp2) : WinDefWindowProc(hwnd, msg, mp1, mp2);
}

MRESULT EXPENTRY progress_line1_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    return paint_line(hwnd, msg, mp1, mp2, SYSCLR_ENTRYFIELD, g_line1_prev);
}

MRESULT EXPENTRY progress_line2_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    return paint_line(hwnd, msg, mp1, mp2, SYSCLR_BUTTONMIDDLE, g_line2_prev);
}

void progress_thread(void* arg)
{
    const bool raise = arg != nullptr;
    HAB hab = WinInitialize(0);
    HMQ hmq = hab ? WinCreateMsgQueue(hab, 0) : 0;
    g_queue = hmq;
    char title[119];
    std::snprintf(title, sizeof title, "%s (%s) Progress...", g_product_title ? g_product_title : VersionGetProductName(),
                  VersionGetString());
    ULONG flags = FCF_TITLEBAR | FCF_SYSMENU | FCF_MINBUTTON | FCF_MAXBUTTON | FCF_DLGBORDER | FCF_TASKLIST;
    HWND client = 0;
    HWND frame = hmq ? WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "CorvelProgress", title, 0, NULLHANDLE,
                                          PROGRESS_WINDOW_ID, &client)
                     : 0;
    if (!frame)
    {
        log_vwrite(1, 'E', "progress_thread: Could not create the progress window [%#lx]",
                   (unsigned long)WinGetLastError(hab));
        {
            std::lock_guard<std::mutex> lk(g_start_mu);
            g_queue = 0;
            g_starting = false;
        }
        if (hmq)
            WinDestroyMsgQueue(hmq);
        if (hab)
            WinTerminate(hab);
        return;
    }
    g_frame_prev = WinSubclassWindow(frame, progress_frame_proc);
    // It only reports: the window the user works in keeps the keys.
    PmSetShowNoActivate(frame, TRUE);
    HWND l1 = make_line(client, 101, 34, 28, "10.Helv", progress_line1_proc, &g_line1_prev);
    HWND l2 = make_line(client, 102, 10, 20, "10.System VIO", progress_line2_proc, &g_line2_prev);
    if (l1)
        set_colour_index(l1, PP_BACKGROUNDCOLORINDEX, SYSCLR_ENTRYFIELD);
    if (l2)
    {
        set_colour_index(l2, PP_FOREGROUNDCOLORINDEX, CLR_BLACK);
        set_colour_index(l2, PP_BACKGROUNDCOLORINDEX, SYSCLR_BUTTONMIDDLE);
    }
    g_line1 = l1;
    g_line2 = l2;

    HWND top = WinQueryWindow(HWND_DESKTOP, QW_TOP);
    int old_class = raise ? UtilsSetCPUPriority(4) : 0;
    POINTL at = place();
    WinSetWindowPos(frame, top && top != frame ? top : HWND_TOP, at.x, at.y, kWidth, kHeight,
                    SWP_MOVE | SWP_SIZE | SWP_SHOW | SWP_ZORDER);
    DosSleep(50);
    if (raise)
        UtilsSetCPUPriority(old_class);

    bool published;
    {
        std::lock_guard<std::mutex> lk(g_start_mu);
        published = !g_close_asked;
        if (published)
        {
            g_frame = frame;
            g_exists = true;
        }
        else
        {
            // Closed before it was published: nothing of it is left for the next window.
            g_queue = 0;
            g_line1 = 0;
            g_line2 = 0;
        }
        g_starting = false;
    }
    if (published)
    {
        QMSG qmsg;
        while (WinGetMsg(hab, &qmsg, 0, 0, 0))
            WinDispatchMsg(hab, &qmsg);
        // The queue goes before the frame: a new window can start only once the frame is 0, and
        // its queue must not be cleared by this thread afterwards.
        g_queue = 0;
        g_exists = false;
        g_line1 = 0;
        g_line2 = 0;
        g_frame = 0;
    }
    WinDestroyWindow(frame);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}

void ProgressShow(int wait_ms)
{
    HWND shown = 0;
    {
        // One window at a time: its thread is claimed here, not when it runs.
        std::lock_guard<std::mutex> lk(g_start_mu);
        if (g_starting)
            return;
        shown = g_frame;
        if (!shown)
        {
            g_starting = true;
            g_close_asked = false;
        }
    }
    if (shown)
    {
        WinShowWindow(shown, TRUE);
        return;
    }
    if (PlatBeginThread(progress_thread, kStack, wait_ms != 0 ? (void*)1 : nullptr) == -1)
    {
        log_write(1, 'E', "ProgressShow: could not start the progress thread");
        std::lock_guard<std::mutex> lk(g_start_mu);
        g_starting = false;
        return;
    }
    const int limit = wait_ms > 0 ? wait_ms : 200;
    for (int step = 0, waited = 0; step < 20 && waited < limit && !g_exists; step++, waited += 10)
        DosSleep(10);
    if (HWND frame = g_frame)
        WinShowWindow(frame, TRUE);
}

void ProgressClose()
{
    HWND frame;
    {
        std::lock_guard<std::mutex> lk(g_start_mu);
        frame = g_frame;
        if (!frame && g_starting)
            g_close_asked = true; // its thread ends as soon as it has made the window
    }
    if (frame)
        WinSendMsg(frame, WM_CLOSE, MPVOID, MPVOID);
}

void ProgressSetLine1(const char* text)
{
    if (HWND line = g_line1)
        WinSetWindowText(line, text ? text : "");
}

void ProgressSetLine2(const char* text)
{
    if (HWND line = g_line2)
        WinSetWindowText(line, text ? text : "");
}

HWND progress_frame()
{
    return g_frame;
}
