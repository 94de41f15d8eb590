// Start-up pieces that run without the program: version texts, the memory and exception
// texts, the stack figures and the message loop. (The exception handler is exercised through
// the program: tests/app/startup_test.cpp.)
#include <gtest/gtest.h>

#include <ctime>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/loop.h"
#include "app/main.h"
#include "core/process.h"
#include "core/version.h"
#include "platform/pm/pm.h"
#include "ui/mainwin.h"

namespace {

TEST(Version, NumbersAndTexts)
{
    EXPECT_STREQ(VersionGetString(), "3.11.30.1767");
    EXPECT_EQ(VersionGetBuildNumber(), 22956);
    EXPECT_EQ(VersionGetIdPrefix(), 100);
    EXPECT_STREQ(VersionGetProductName(), "Corvel");
    setenv("TZ", "UTC", 1);
    tzset();
    // The build's own date and time, in the compiler's form.
    time_t built = VersionBuildTimestamp();
    ASSERT_NE(built, (time_t)-1);
    EXPECT_LE(built, time(nullptr));
    char want[80];
    struct tm lt;
    ASSERT_NE(localtime_r(&built, &lt), nullptr);
    strftime(want, sizeof want, "%b %d %Y %H:%M:%S +0000 (GMT)", &lt);
    EXPECT_STREQ(VersionGetBuildTime(), want);
    EXPECT_GE(VersionDaysSinceBuild(), 0.0);
    EXPECT_EQ(version_timestamp_of("Sep  3 2011", "07:19:52"), (time_t)1315034392);
    // An unknown month counts as the thirteenth: January of the next year.
    EXPECT_EQ(version_timestamp_of("Xyz  1 2010", "00:00:00"), (time_t)1293840000);
    unsetenv("TZ");
    tzset();
}

TEST(StartupTexts, MemoryLines)
{
    struct Case
    {
        int delta;
        double value;
        const char* want;
    };
    for (const Case& c : {Case{0, 1000, "Memory [     Total]: [1000.0]  B"},
                          Case{0, 1048576, "Memory [     Total]: [   1.0] MB"},
                          Case{1, -2048, "Memory delta [     Total]: [  -2.0] KB"},
                          Case{0, 1024.0 * 1024 * 1024 * 1024 * 1024 * 3, "Memory [     Total]: [   3.0] ?B"}})
    {
        char text[80];
        corvel_memory_text(text, sizeof text, c.delta, "Total", c.value);
        EXPECT_STREQ(text, c.want);
    }
}

TEST(StartupTexts, ExceptionDescriptions)
{
    struct Case
    {
        ULONG num;
        ULONG info0, info1;
        const char* want;
    };
    for (const Case& c : {Case{XCPT_ACCESS_VIOLATION, XCPT_WRITE_ACCESS, 0x1234,
                               "Access Violation. flag [WRITE], addr1 [0x1234], flags [0x2]"},
                          Case{XCPT_ACCESS_VIOLATION, 3, 0, "Access Violation. flag [???], addr1 [0], flags [0x3]"},
                          Case{XCPT_ASYNC_PROCESS_TERMINATE, 7, 0, "Async Process Term. TID [7]"},
                          Case{XCPT_SIGNAL, XCPT_SIGNAL_INTR, 0, "_INTR"},
                          Case{XCPT_SIGNAL, XCPT_SIGNAL_BREAK, 0, "_BREAK"},
                          Case{XCPT_SIGNAL, 9, 0, "_other_xcpt"},
                          Case{0x1234, 0, 0, "Mystery Exception [4660/0x1234]"}})
    {
        EXCEPTIONREPORTRECORD r{};
        r.ExceptionNum = c.num;
        r.ExceptionInfo[0] = c.info0;
        r.ExceptionInfo[1] = c.info1;
        char text[256];
        corvel_exception_text(&r, text, sizeof text);
        EXPECT_STREQ(text, c.want);
    }
}

__attribute__((noinline)) int use_stack(int depth)
{
    volatile char block[4096];
    block[0] = (char)depth;
    return depth > 0 ? use_stack(depth - 1) + block[0] : block[0];
}

TEST(StartupStack, UsageCountsWhatWasUsed)
{
    int small = 0, large = 0;
    std::thread t([&] {
        ASSERT_EQ(UtilsStackFill(), 1);
        small = UtilsStackUsage();
        use_stack(40); // about 160 KB
        large = UtilsStackUsage();
    });
    t.join();
    EXPECT_GT(small, 0);
    EXPECT_GE(large - small, 150 * 1024);
}

// The message loop: a WM_QUIT for another frame closes that frame only; one without a window
// or for the main frame ends the loop.
std::vector<HWND> g_closed;

MRESULT EXPENTRY closing_frame_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_CLOSE)
    {
        g_closed.push_back(hwnd);
        return 0;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

TEST(MainLoop, QuitForAnotherFrameClosesOnlyThatFrame)
{
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    HWND main_frame = WinCreateWindow(HWND_DESKTOP, WC_FRAME, "main", 0, 0, 0, 100, 100, 0, HWND_TOP, 1, nullptr,
                                      nullptr);
    HWND read_frame = WinCreateWindow(HWND_DESKTOP, WC_FRAME, "read", 0, 0, 0, 100, 100, 0, HWND_TOP, 2, nullptr,
                                      nullptr);
    WinSubclassWindow(read_frame, closing_frame_proc);
    g_closed.clear();
    WinPostMsg(read_frame, WM_QUIT, MPVOID, MPFROMHWND(read_frame));
    WinPostMsg(main_frame, WM_NULL, MPVOID, MPVOID);
    WinPostMsg(main_frame, WM_QUIT, MPVOID, MPFROMHWND(main_frame));
    corvel_message_loop(hab, main_frame);
    EXPECT_EQ(g_closed, std::vector<HWND>{read_frame});
    EXPECT_TRUE(WinIsWindow(hab, main_frame));

    WinPostMsg(0, WM_QUIT, MPVOID, MPVOID); // no window: ends it too
    corvel_message_loop(hab, main_frame);
    WinDestroyWindow(read_frame);
    WinDestroyWindow(main_frame);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}

// The batch monitor closes the main client once no account holds a connection, after its
// pauses (shortened here).
TEST(MainLoop, MonitorClosesTheMainWindow)
{
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    ASSERT_TRUE(WinRegisterClass(hab, "CorvelMainWin", MainWinWndProc, 0, 0));
    MainWinCreateWin();
    ASSERT_NE(g_hwnd_main_client, 0u);
    corvel_monitor_set_pauses(50, 10);
    corvel_start_shutdown_monitor();
    corvel_message_loop(hab, g_hwnd_main_frame); // ends through WM_CLOSE and WM_QUIT
    corvel_monitor_set_pauses(2000, 100);
    WinDestroyWindow(g_hwnd_main_frame);
    g_hwnd_main_frame = g_hwnd_main_client = 0;
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}

} // namespace
