// Timers: WM_TIMER on the owner thread with its id, at most one waiting per timer, stopping
// withdraws a waiting one, restarting, long intervals and timers without a window.
#include <set>

#include "tests/platform/pm_test_util.h"

using namespace pmtest;

namespace {

class PmTimer : public PmFixture
{
protected:
    // WM_TIMER messages waiting for the window now (taken from the queue, in order).
    std::vector<ULONG> take_timers(HWND w)
    {
        std::vector<ULONG> ids;
        QMSG q;
        while (WinPeekMsg(hab, &q, w, WM_TIMER, WM_TIMER, PM_REMOVE))
            ids.push_back(LONGFROMMP(q.mp1));
        return ids;
    }
};

} // namespace

TEST_F(PmTimer, FiresOnTheOwnerThreadWithItsIds)
{
    LoopThread b([] { return WinCreateWindow(HWND_OBJECT, kRecClass, "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr,
                                             nullptr); });
    // Started from another thread than the owner, as a loader thread does.
    ASSERT_EQ(WinStartTimer(hab, b.hwnd, 7, 20), 7u);
    ASSERT_EQ(WinStartTimer(hab, b.hwnd, 64000, 30), 64000u);
    ASSERT_EQ(WinStartTimer(hab, b.hwnd, 65535, 25), 65535u);
    auto seen_all = [&] {
        std::set<ULONG> ids;
        for (const Rec& r : rec().all())
            if (r.hwnd == b.hwnd && r.msg == WM_TIMER)
                ids.insert(LONGFROMMP(r.mp1));
        return ids.size() == 3;
    };
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!seen_all() && std::chrono::steady_clock::now() < end)
        DosSleep(5);
    b.stop();
    EXPECT_TRUE(seen_all());
    for (const Rec& r : rec().all())
        if (r.msg == WM_TIMER)
        {
            EXPECT_EQ(r.tid, b.tid);
            ULONG id = LONGFROMMP(r.mp1);
            EXPECT_TRUE(id == 7 || id == 64000 || id == 65535) << id;
        }
}

TEST_F(PmTimer, AtMostOneWaitsAndAStoppedTimerFiresNoMore)
{
    HWND w = make();
    ASSERT_EQ(WinStartTimer(hab, w, 3, 100), 3u);
    DosSleep(450); // several intervals pass unanswered
    EXPECT_TRUE(WinQueryQueueStatus(HWND_DESKTOP) & QS_TIMER);
    EXPECT_EQ(take_timers(w), (std::vector<ULONG>{3}));
    DosSleep(150);
    // Due and waiting in the queue, but stopped before it is taken: withdrawn.
    ASSERT_TRUE(WinQueryQueueStatus(HWND_DESKTOP) & QS_TIMER);
    ASSERT_TRUE(WinStopTimer(hab, w, 3));
    EXPECT_EQ(WinQueryQueueStatus(HWND_DESKTOP), 0u);
    DosSleep(150);
    EXPECT_TRUE(take_timers(w).empty());
    EXPECT_FALSE(WinStopTimer(hab, w, 3));
    EXPECT_EQ(WinGetLastError(hab), PMERR_TIMER_NOT_FOUND);
}

TEST_F(PmTimer, RestartChangesTheIntervalAndHoursAreAccepted)
{
    HWND w = make();
    ASSERT_EQ(WinStartTimer(hab, w, 1, 3 * 3600 * 1000UL), 1u); // three hours
    ASSERT_EQ(WinStartTimer(hab, w, 255, 65000), 255u);
    DosSleep(30);
    EXPECT_TRUE(take_timers(w).empty());
    ASSERT_EQ(WinStartTimer(hab, w, 1, 5), 1u); // the same timer, now short
    EXPECT_TRUE(pump_until([&] { return rec().count(w, WM_TIMER) > 0; }));
    for (const Rec& r : rec().all())
    {
        if (r.msg == WM_TIMER)
        {
            EXPECT_EQ(LONGFROMMP(r.mp1), 1u);
        }
    }
    EXPECT_TRUE(WinStopTimer(hab, w, 1));
    EXPECT_TRUE(WinStopTimer(hab, w, 255));
}

TEST_F(PmTimer, BadIdsAndTimersWithoutAWindow)
{
    HWND w = make();
    EXPECT_EQ(WinStartTimer(hab, w, 0, 10), 0u);
    EXPECT_EQ(WinStartTimer(hab, w, 65536, 10), 0u);
    EXPECT_EQ(WinGetLastError(hab), PMERR_INVALID_PARAMETER);
    ULONG id = WinStartTimer(hab, 0, 0, 5);
    ASSERT_NE(id, 0u);
    QMSG q;
    ASSERT_TRUE(WinGetMsg(hab, &q, 0, WM_TIMER, WM_TIMER));
    EXPECT_EQ(q.hwnd, 0u);
    EXPECT_EQ(LONGFROMMP(q.mp1), id);
    EXPECT_TRUE(WinStopTimer(hab, 0, id));
}

TEST_F(PmTimer, DestroyedWindowsTimersStop)
{
    HWND w = make();
    ASSERT_TRUE(WinStartTimer(hab, w, 9, 5));
    DosSleep(20);
    EXPECT_TRUE(WinQueryQueueStatus(HWND_DESKTOP) & QS_TIMER);
    WinDestroyWindow(w);
    EXPECT_EQ(WinQueryQueueStatus(HWND_DESKTOP), 0u);
    DosSleep(20);
    EXPECT_EQ(WinQueryQueueStatus(HWND_DESKTOP), 0u);
}
