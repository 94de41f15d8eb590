// Anchor blocks and message queues: creation per thread (also nested), posting, getting,
// peeking, filters, WM_QUIT, the idle test, ending threads and destroying queues.
#include <atomic>

#include "tests/platform/pm_test_util.h"

using namespace pmtest;

namespace {

// Tests how a thread's queue takes, filters and hands out messages, and what becomes of its
// windows when it ends. The fixture supplies the test thread's hab and hmq, and windows record
// what reaches them in rec(), which tests count or compare with the tables below. Tests that need
// a second thread give it its own queue and pass handles back through promises or captured
// variables. A message sent from another thread is answered only while the receiver pumps, so
// pumping has to come before joining the sender.
class PmQueue : public PmFixture
{
};

// WM_QUIT dispatched like any message.
static const Msg kQuitDispatched[] = {
    {WM_QUIT, posted | check_mp1, 5},
};

// A thread's queue destroyed: its windows go, the highest first.
static const Msg kQueueDestroyedWithItsWindows[] = {
    {"top", WM_CREATE, sent},
    {"kid", WM_CREATE, sent},
    {"top", WM_DESTROY, sent},
    {"kid", WM_DESTROY, sent},
};

// A posted message whose procedure sends one and posts one, and a send from another thread
// answered by the next peek.
static const Msg kPostedSendsAndPosts[] = {
    {WM_USER, posted | check_mp1, 1},
    {WM_USER + 1, sent},
    {WM_USER + 2, posted},
    {WM_USER + 3, sent},
};

} // namespace

// On a thread that already has them, WinInitialize and WinCreateMsgQueue return the existing
// handles, and each nested call is paired with its own ending call. The inner pair must not end
// the outer use: otherwise w would be gone and the post below would fail.
TEST_F(PmQueue, SecondCreationOnTheSameThreadSharesTheQueue)
{
    HWND w = make();
    ASSERT_TRUE(w);
    // A nested user (as a helper called from a thread that has its queue) makes its own.
    HAB hab2 = WinInitialize(0);
    EXPECT_EQ(hab2, hab);
    HMQ inner = WinCreateMsgQueue(hab2, 0);
    EXPECT_EQ(inner, hmq);
    EXPECT_TRUE(WinDestroyMsgQueue(inner));
    EXPECT_TRUE(WinTerminate(hab2));
    // The outer queue and its windows are untouched.
    EXPECT_TRUE(WinIsWindow(hab, w));
    ASSERT_TRUE(WinPostMsg(w, WM_USER, nullptr, nullptr));
    QMSG q;
    ASSERT_TRUE(WinGetMsg(hab, &q, 0, 0, 0));
    EXPECT_EQ(q.hwnd, w);
    EXPECT_EQ(q.msg, (ULONG)WM_USER);
    EXPECT_EQ(WinQueryAnchorBlock(w), hab);
    EXPECT_EQ(WinQueryWindowULong(w, QWL_HMQ), hmq);
}

// Uses a plain TEST and a new thread, because the fixture's thread already has a queue.
// WinInitialize alone is not enough to own windows or to receive messages.
TEST(PmQueueless, ThreadWithoutQueueCannotOwnWindows)
{
    std::thread t([] {
        WinInitialize(0);
        EXPECT_EQ(WinCreateWindow(HWND_DESKTOP, WC_STATIC, "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr, nullptr), 0u);
        EXPECT_EQ(WinGetLastError(0), PMERR_NO_MSG_QUEUE);
        QMSG q;
        // Must return at once: with no queue there is nothing to wait on.
        EXPECT_FALSE(WinGetMsg(0, &q, 0, 0, 0));
        EXPECT_FALSE(WinPostMsg(0, WM_USER, nullptr, nullptr));
        EXPECT_FALSE(WinDestroyMsgQueue(1));
    });
    t.join();
}

TEST_F(PmQueue, PostedMessagesComeInOrderAndWmQuitEndsGetMsg)
{
    HWND w = make();
    HWND frame = make();
    ASSERT_TRUE(WinPostMsg(w, WM_USER + 1, MPFROMLONG(1), MPFROMLONG(2)));
    // Window 0 posts to the calling thread's own queue; the message keeps its place in the order
    // and comes back with hwnd 0.
    ASSERT_TRUE(WinPostMsg(0, WM_USER + 2, nullptr, nullptr));
    ASSERT_TRUE(WinPostMsg(w, WM_QUIT, MPFROMLONG(5), MPFROMHWND(frame)));
    QMSG q;
    ASSERT_TRUE(WinGetMsg(hab, &q, 0, 0, 0));
    EXPECT_EQ(q.msg, (ULONG)WM_USER + 1);
    EXPECT_EQ(LONGFROMMP(q.mp2), 2u);
    ASSERT_TRUE(WinGetMsg(hab, &q, 0, 0, 0));
    EXPECT_EQ(q.msg, (ULONG)WM_USER + 2);
    EXPECT_EQ(q.hwnd, 0u);
    // FALSE means WM_QUIT was taken, not that q is unset.
    EXPECT_FALSE(WinGetMsg(hab, &q, 0, 0, 0));
    // The WM_QUIT itself is readable, window and parameters included.
    EXPECT_EQ(q.msg, (ULONG)WM_QUIT);
    EXPECT_EQ(q.hwnd, w);
    EXPECT_EQ(LONGFROMMP(q.mp1), 5u);
    EXPECT_EQ(HWNDFROMMP(q.mp2), frame);
    // Dispatching it reaches the window and changes nothing.
    rec().clear();
    WinDispatchMsg(hab, &q);
    EXPECT_SEQ(kQuitDispatched, w);
    // Zero shows that WM_QUIT was removed by the get and that dispatching it queued nothing new.
    EXPECT_EQ(WinQueryQueueStatus(HWND_DESKTOP), 0u);
}

TEST_F(PmQueue, PeekWithoutRemovingLeavesTheMessage)
{
    HWND w = make();
    QMSG q;
    EXPECT_FALSE(WinPeekMsg(hab, &q, 0, 0, 0, PM_NOREMOVE));
    ASSERT_TRUE(WinPostMsg(w, WM_USER, nullptr, nullptr));
    // Two rounds, because a peek that wrongly removed the message would still succeed the first
    // time.
    for (int i = 0; i < 2; i++)
    {
        ASSERT_TRUE(WinPeekMsg(hab, &q, 0, 0, 0, PM_NOREMOVE));
        EXPECT_EQ(q.msg, (ULONG)WM_USER);
    }
    // Only the low 16 bits are compared here; once the queue is empty, the whole value must be 0.
    EXPECT_EQ(WinQueryQueueStatus(HWND_DESKTOP) & 0xFFFF, QS_POSTMSG);
    ASSERT_TRUE(WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE));
    EXPECT_FALSE(WinPeekMsg(hab, &q, 0, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(WinQueryQueueStatus(HWND_DESKTOP), 0u);
}

// The queue holds +1 for a, +2 for b_child, +3 for b and +4 for a. Filtering by b takes +2, the
// range +3 to +4 takes +3, and the range +4 to +4 takes +4. The oldest, +1, matched none of them
// and must still be there at the end.
TEST_F(PmQueue, FiltersByWindowAndRange)
{
    HWND a = make();
    HWND b = make();
    HWND b_child = make(b);
    WinPostMsg(a, WM_USER + 1, nullptr, nullptr);
    WinPostMsg(b_child, WM_USER + 2, nullptr, nullptr);
    WinPostMsg(b, WM_USER + 3, nullptr, nullptr);
    WinPostMsg(a, WM_USER + 4, nullptr, nullptr);
    QMSG q;
    // A window filter takes its children's messages too.
    ASSERT_TRUE(WinPeekMsg(hab, &q, b, 0, 0, PM_REMOVE));
    EXPECT_EQ(q.msg, (ULONG)WM_USER + 2);
    ASSERT_TRUE(WinPeekMsg(hab, &q, 0, WM_USER + 3, WM_USER + 4, PM_REMOVE));
    EXPECT_EQ(q.msg, (ULONG)WM_USER + 3);
    // Both ends of the range count, so equal ends select a single message number.
    ASSERT_TRUE(WinPeekMsg(hab, &q, 0, WM_USER + 4, WM_USER + 4, PM_REMOVE));
    EXPECT_EQ(q.msg, (ULONG)WM_USER + 4);
    EXPECT_FALSE(WinPeekMsg(hab, &q, b, 0, 0, PM_REMOVE));
    // Window 0 with the range 0 to 0 means no filter.
    ASSERT_TRUE(WinGetMsg(hab, &q, 0, 0, 0));
    EXPECT_EQ(q.msg, (ULONG)WM_USER + 1);
}

TEST_F(PmQueue, DispatchOnlyReachesWindowsOfTheCallingThread)
{
    LoopThread other([] { return WinCreateWindow(HWND_OBJECT, kRecClass, "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1,
                                                 nullptr, nullptr); });
    rec().clear();
    // Filled in by hand, as this thread's queue would not hand out a message for another thread's
    // window.
    QMSG q = {other.hwnd, WM_USER, nullptr, nullptr, 0, {0, 0}, 0};
    EXPECT_EQ(WinDispatchMsg(hab, &q), nullptr);
    EXPECT_EQ(WinGetLastError(hab), PMERR_INVALID_HWND);
    // Stops the other thread before counting, so that nothing can still arrive there after the
    // check.
    other.stop();
    EXPECT_EQ(rec().count(other.hwnd, WM_USER), 0u);
}

TEST_F(PmQueue, ThreadAskedToEndLeavesGetMsg)
{
    std::promise<TID> started;
    std::atomic<int> got{-1};
    QMSG last = {};
    std::thread t([&] {
        HAB h = WinInitialize(0);
        HMQ m = WinCreateMsgQueue(h, 0);
        // Signalled only after the queue exists, so the request to end cannot come before it.
        started.set_value(PlatThreadId());
        QMSG q;
        got = WinGetMsg(h, &q, 0, 0, 0);
        last = q;
        // Waits of the layer keep failing for it; its windows still work directly.
        EXPECT_FALSE(WinWaitMsg(h, 0, 0));
        WinDestroyMsgQueue(m);
    });
    TID tid = started.get_future().get();
    // Gives the thread time to block in WinGetMsg, so that the request has to wake a waiting
    // thread.
    DosSleep(20);
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(DosKillThread(tid), NO_ERROR);
    t.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    // Nobody posted a WM_QUIT: the get itself fills one in when the thread is asked to end. Both
    // got and last are read only after the join.
    EXPECT_EQ(got.load(), FALSE);
    EXPECT_EQ(last.msg, (ULONG)WM_QUIT);
    EXPECT_EQ(last.mp2, nullptr);
}

TEST_F(PmQueue, DestroyingTheQueueDestroysTheThreadsWindows)
{
    std::promise<std::pair<HWND, HWND>> made;
    std::thread t([&] {
        HAB h = WinInitialize(0);
        HMQ m = WinCreateMsgQueue(h, 0);
        HWND top = WinCreateWindow(HWND_DESKTOP, kRecClass, "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr, nullptr);
        HWND kid = WinCreateWindow(top, kRecClass, "", 0, 0, 0, 0, 0, 0, HWND_TOP, 2, nullptr, nullptr);
        // The handles go out before the queue is destroyed. No window is destroyed explicitly, so
        // the WM_DESTROY records can come only from WinDestroyMsgQueue.
        made.set_value({top, kid});
        WinDestroyMsgQueue(m);
        WinTerminate(h);
    });
    auto [top, kid] = made.get_future().get();
    t.join();
    EXPECT_FALSE(WinIsWindow(0, top));
    EXPECT_FALSE(WinIsWindow(0, kid));
    EXPECT_SEQ(kQueueDestroyedWithItsWindows, {{"top", top}, {"kid", kid}});
}

// The recorder tells a message dispatched from the queue from one sent, also one sent while a
// dispatched one is handled or sent from another thread.
TEST_F(PmQueue, DispatchedMessagesAreToldFromSentOnes)
{
    // Returning false leaves the rest to the default handling. While WM_USER is handled, +1
    // arrives inside that call because it is sent, and +2 only on a later turn of the pump because
    // it is posted.
    HWND w = make_fn([](HWND hwnd, ULONG msg, MPARAM, MPARAM, MRESULT*) {
        if (msg == WM_USER)
        {
            WinSendMsg(hwnd, WM_USER + 1, nullptr, nullptr);
            WinPostMsg(hwnd, WM_USER + 2, nullptr, nullptr);
        }
        return false;
    });
    rec().clear();
    ASSERT_TRUE(WinPostMsg(w, WM_USER, MPFROMLONG(1), nullptr));
    pump();
    std::thread other([w] { WinSendMsg(w, WM_USER + 3, nullptr, nullptr); });
    // The sender is blocked until this thread answers, so joining before pumping would hang both.
    EXPECT_TRUE(pump_until([&] { return rec().count(w, WM_USER + 3) == 1; }));
    other.join();
    EXPECT_SEQ(kPostedSendsAndPosts, w);
}

TEST_F(PmQueue, StaleQueueHandleFails)
{
    HMQ dead = 0;
    std::thread t([&] {
        HAB h = WinInitialize(0);
        dead = WinCreateMsgQueue(h, 0);
        WinDestroyMsgQueue(dead);
    });
    t.join();
    ASSERT_NE(dead, 0u);
    // The handle was valid once, but its queue is gone: posting fails and the code page reads 0.
    // The same post to hmq below succeeds, so the stale handle is what makes the difference.
    EXPECT_FALSE(WinPostQueueMsg(dead, WM_USER, nullptr, nullptr));
    EXPECT_EQ(WinQueryCp(dead), 0u);
    EXPECT_TRUE(WinPostQueueMsg(hmq, WM_USER, nullptr, nullptr));
}

TEST_F(PmQueue, BroadcastSendsToChildrenOrPostsToDescendants)
{
    HWND parent = make();
    HWND a = make(parent, 1);
    HWND b = make(parent, 2);
    HWND grandchild = make(a, 3);
    rec().clear();
    ASSERT_TRUE(WinBroadcastMsg(parent, WM_USER, nullptr, nullptr, BMSG_SEND));
    // BMSG_SEND alone reaches direct children, and reaches them before the call returns, so no
    // pump is needed.
    EXPECT_EQ(rec().count(a, WM_USER) + rec().count(b, WM_USER), 2u);
    EXPECT_EQ(rec().count(grandchild, WM_USER), 0u);
    ASSERT_TRUE(WinBroadcastMsg(parent, WM_USER + 1, nullptr, nullptr, BMSG_POST | BMSG_DESCENDANTS));
    EXPECT_EQ(rec().count(grandchild, WM_USER + 1), 0u) << "posted, not yet dispatched";
    pump();
    EXPECT_EQ(rec().count(grandchild, WM_USER + 1), 1u);
    EXPECT_EQ(rec().count(a, WM_USER + 1), 1u);
}

TEST_F(PmQueue, CodePageOfTheQueue)
{
    EXPECT_NE(WinQueryCp(hmq), 0u);
    EXPECT_TRUE(WinSetCp(hmq, 850));
    EXPECT_EQ(WinQueryCp(hmq), 850u);
    // An unknown code page is refused and 850 stays. Reading it back through handle 0 also shows
    // that 0 stands for the calling thread's queue.
    EXPECT_FALSE(WinSetCp(hmq, 4242));
    EXPECT_EQ(WinQueryCp(0), 850u);
}
