// Sends within a thread and across threads: where procedures run, what the sender gets back,
// sends answered while waiting, and every way a receiver can go away.
#include <atomic>

#include "tests/platform/pm_test_util.h"

using namespace pmtest;

namespace {

// The tests send and post messages to recording windows, some owned by the test's thread and some
// by helper threads, then check what ran, in which order, on which thread and what the sender got
// back. A Handler that returns true has answered through its result pointer; one that returns
// false leaves the message to the default handling. The recorder is usually cleared once the
// windows exist, so that creation messages stay out of the comparison. Where order between threads
// matters, promises and wait_for_incoming_send hold a thread at a known point, and helper threads
// are stopped or joined before data they still write is read.
class PmSend : public PmFixture
{
};

// Waits (without dispatching) until a message sent from another thread waits in the calling
// thread's queue.
bool wait_for_incoming_send(int ms = 5000)
{
    // The deadline keeps a send that never arrives from hanging the test run. A steady clock is
    // used so that a change of the system time cannot shorten or stretch it.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Reading the status takes nothing from the queue, so the send is still waiting when this
    // returns true.
    while (!(WinQueryQueueStatus(HWND_DESKTOP) & QS_SENDMSG))
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        DosSleep(1);
    }
    return true;
}

// A send to another thread whose procedure sends back to the waiting sender's window.
static const Msg kSendAnsweredWithASendBack[] = {
    {"b", WM_USER + 1, sent},
    {"a", WM_USER + 2, sent},
};

// What a busy receiver gets: the send that came meanwhile before what was posted meanwhile.
static const Msg kSentBeforePosted[] = {
    {WM_USER + 1, posted},
    {WM_USER + 4, sent},
    {WM_USER + 2, posted},
    {WM_USER + 3, posted},
    {WM_DESTROY, sent},
};

// Changes made from another thread, each run on the owner thread.
static const Msg kChangesFromAnotherThread[] = {
    {WM_SIZE, sent | check_mp2, 0, two_shorts(300, 200)},
    {WM_SHOW, sent | check_mp1, TRUE},
    {WM_SETWINDOWPARAMS, sent},
    {WM_ENABLE, sent | check_mp1, FALSE},
    {WM_DESTROY, sent},
};

} // namespace

TEST_F(PmSend, SameThreadSendIsADirectCall)
{
    Handler h = [](HWND, ULONG msg, MPARAM mp1, MPARAM mp2, MRESULT* r) {
        if (msg != WM_USER + 1)
            return false;
        *r = MRFROMLONG(LONGFROMMP(mp1) + LONGFROMMP(mp2));
        return true;
    };
    HWND w = make_fn(h);
    ASSERT_TRUE(w);
    rec().clear();
    EXPECT_EQ(LONGFROMMR(WinSendMsg(w, WM_USER + 1, MPFROMLONG(5), MPFROMLONG(6))), 11);
    auto all = rec().all();
    ASSERT_EQ(all.size(), 1u);
    // The procedure ran on the sending thread itself, and exactly one message was recorded for the
    // one send.
    EXPECT_EQ(all[0].tid, PlatThreadId());
    EXPECT_EQ(WinQueryQueueStatus(HWND_DESKTOP), 0u) << "nothing went through the queue";
}

TEST_F(PmSend, NestedSendsStopAtTheDepthLimit)
{
    int depth = 0, deepest = 0;
    bool refused = false;
    // The handler sends to its own window with no end condition of its own; what stops it is the
    // layer refusing a send.
    Handler h = [&](HWND hwnd, ULONG msg, MPARAM, MPARAM, MRESULT* r) {
        if (msg != WM_USER)
            return false;
        // depth goes up before the inner send and down after it, so deepest holds the largest
        // number of these procedures active at once.
        deepest = std::max(deepest, ++depth);
        MRESULT inner = WinSendMsg(hwnd, WM_USER, nullptr, nullptr);
        // A procedure that ran answers 1, so a null result means that the send was refused. That
        // happens in the innermost call; the outer ones get 1 back and leave the flag alone.
        if (!inner && WinGetLastError(0) == PMERR_RECURSION)
            refused = true;
        depth--;
        *r = MRFROMLONG(1);
        return true;
    };
    HWND w = make_fn(h);
    EXPECT_EQ(LONGFROMMR(WinSendMsg(w, WM_USER, nullptr, nullptr)), 1);
    EXPECT_TRUE(refused);
    // The limit itself is still reached: the procedure at depth PM_MAX_SEND_DEPTH runs, and the
    // send it makes is the one refused.
    EXPECT_EQ(deepest, PM_MAX_SEND_DEPTH);
    // The thread is usable again afterwards.
    EXPECT_EQ(LONGFROMMR(WinSendMsg(w, WM_USER, nullptr, nullptr)), 1);
}

TEST_F(PmSend, CrossThreadSendRunsOnTheOwnerAndReturnsItsResult)
{
    Handler h = [](HWND, ULONG msg, MPARAM mp1, MPARAM, MRESULT* r) {
        if (msg != WM_USER)
            return false;
        *r = MRFROMLONG(LONGFROMMP(mp1) * 2);
        return true;
    };
    // The window is made inside the helper thread, which makes that thread its owner and so the
    // one that must run its procedure.
    LoopThread b([&] { return make_fn(h); });
    ASSERT_TRUE(b.hwnd);
    rec().clear();
    EXPECT_EQ(LONGFROMMR(WinSendMsg(b.hwnd, WM_USER, MPFROMLONG(21), nullptr)), 42);
    auto all = rec().all();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].tid, b.tid);
    EXPECT_NE(all[0].tid, PlatThreadId());
}

TEST_F(PmSend, WaitingSenderAnswersSendsToItsOwnWindows)
{
    Handler mine = [](HWND, ULONG msg, MPARAM, MPARAM, MRESULT* r) {
        if (msg != WM_USER + 2)
            return false;
        *r = MRFROMLONG(7);
        return true;
    };
    HWND a = make_fn(mine);
    // a is captured by value because this handler runs on the other thread.
    Handler theirs = [a](HWND, ULONG msg, MPARAM, MPARAM, MRESULT* r) {
        if (msg != WM_USER + 1)
            return false;
        // Back to the thread that waits for this very send.
        *r = MRFROMLONG(LONGFROMMR(WinSendMsg(a, WM_USER + 2, nullptr, nullptr)) + 1);
        return true;
    };
    LoopThread b([&] { return make_fn(theirs); });
    rec().clear();
    // The inner send returns 7 and the outer handler adds 1. If the waiting sender did not run
    // messages sent to its own windows, the two threads would wait for each other forever.
    EXPECT_EQ(LONGFROMMR(WinSendMsg(b.hwnd, WM_USER + 1, nullptr, nullptr)), 8);
    EXPECT_SEQ(kSendAnsweredWithASendBack, {{"a", a}, {"b", b.hwnd}});
    for (const Rec& r : rec().all())
        EXPECT_EQ(r.tid, r.hwnd == a ? PlatThreadId() : b.tid);
}

TEST_F(PmSend, RingOfSendsAcrossThreeThreadsCompletes)
{
    // Each window passes the message on to the next with one hop less; the last one answers.
    HWND ring[3] = {};
    // ring is captured by reference because the last two handles are known only after their
    // threads have started. The handler reads it just for WM_USER, and that is first sent once all
    // three entries are filled.
    Handler hop = [&ring](HWND hwnd, ULONG msg, MPARAM mp1, MPARAM, MRESULT* r) {
        if (msg != WM_USER)
            return false;
        // The procedure with 0 hops left answers 1 and each one before it adds 1, so a start value
        // of n returns n + 1: 9 gives 10.
        long left = LONGFROMMP(mp1);
        int me = hwnd == ring[0] ? 0 : hwnd == ring[1] ? 1 : 2;
        if (left == 0)
            *r = MRFROMLONG(1);
        else
            *r = MRFROMLONG(1 + LONGFROMMR(WinSendMsg(ring[(me + 1) % 3], WM_USER, MPFROMLONG(left - 1), nullptr)));
        return true;
    };
    ring[0] = make_fn(hop);
    LoopThread b([&] { return make_fn(hop); });
    LoopThread c([&] { return make_fn(hop); });
    ring[1] = b.hwnd;
    ring[2] = c.hwnd;
    rec().clear();
    // 0 -> 1 -> 2 -> 0 -> 1 -> 2 -> 0 -> 1 -> 2 -> 0: ten procedures, each waiting on the next.
    EXPECT_EQ(LONGFROMMR(WinSendMsg(ring[1], WM_USER, MPFROMLONG(9), nullptr)), 10);
    // A thread that is itself waiting in a send still runs the next message for its window, and on
    // itself, not on the thread that sent it.
    for (const Rec& r : rec().all())
        EXPECT_EQ(r.tid, r.hwnd == ring[0] ? PlatThreadId() : r.hwnd == ring[1] ? b.tid : c.tid);
}

TEST_F(PmSend, SentMessagesAreHandedOutBeforePostedOnes)
{
    std::promise<void> entered;
    Handler h = [&entered](HWND, ULONG msg, MPARAM, MPARAM, MRESULT*) {
        if (msg == WM_USER + 1)
        {
            // By now WM_USER + 1 has left the queue, so whatever the test posts next has to wait
            // behind this handler. A promise can be set once, which is enough because the message
            // is posted once.
            entered.set_value();
            wait_for_incoming_send(); // hold on until the send below waits
        }
        return false;
    };
    LoopThread b([&] { return make_fn(h); });
    rec().clear();
    ASSERT_TRUE(WinPostMsg(b.hwnd, WM_USER + 1, nullptr, nullptr));
    entered.get_future().wait();
    // Both posts are queued before the send is made, so plain arrival order would run them first.
    // The expected order shows the send overtaking them.
    ASSERT_TRUE(WinPostMsg(b.hwnd, WM_USER + 2, nullptr, nullptr));
    ASSERT_TRUE(WinPostMsg(b.hwnd, WM_USER + 3, nullptr, nullptr));
    WinSendMsg(b.hwnd, WM_USER + 4, nullptr, nullptr);
    // Stopping the helper ends its window too, which is why the expected sequence closes with
    // WM_DESTROY, and nothing is added to the record afterwards.
    b.stop();
    EXPECT_SEQ(kSentBeforePosted, b.hwnd);
}

namespace {

// What the receiver does while a send waits in its queue. With Timeout it stays alive but answers
// nothing; the other three take away the window, the queue or the whole thread.
enum class Gone
{
    Timeout,
    WindowDestroyed,
    QueueDestroyed,
    ThreadEnded,
};

struct GoneCase
{
    Gone kind;
    ERRORID expected;
    // It becomes the last part of the test's name, so it has to be unique among the cases and made
    // of letters, digits or underscores.
    const char* name;
};

class PmSendGone : public PmSend, public ::testing::WithParamInterface<GoneCase>
{
};

} // namespace

TEST_P(PmSendGone, WaitingSenderGetsAnErrorResult)
{
    const GoneCase gc = GetParam();
    std::promise<HWND> ready;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // This thread has a queue and a window but no message loop, so the send cannot be answered in
    // the normal way.
    std::thread receiver([&] {
        HAB hab = WinInitialize(0);
        HMQ hmq = WinCreateMsgQueue(hab, 0);
        HWND target = WinCreateWindow(HWND_OBJECT, kRecClass, "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr, nullptr);
        ready.set_value(target);
        // The receiver takes no message: the send stays queued until the receiver goes.
        wait_for_incoming_send();
        switch (gc.kind)
        {
        case Gone::Timeout:
            // The window has to outlive the sender's 300 ms, or the sender would see the receiver
            // go instead of a time-out.
            released.wait();
            break;
        case Gone::WindowDestroyed:
            WinDestroyWindow(target);
            // Thread and queue stay until the sender has returned, so its error must come from the
            // loss of the window alone.
            released.wait();
            break;
        case Gone::QueueDestroyed:
            WinDestroyMsgQueue(hmq);
            released.wait();
            // The queue is already destroyed, so the common clean-up at the end is skipped.
            return;
        case Gone::ThreadEnded:
            return; // without destroying anything
        }
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
    });
    HWND target = ready.get_future().get();
    ASSERT_TRUE(target);
    auto t0 = std::chrono::steady_clock::now();
    // The non-null start value shows that a failing send overwrites the result with null.
    MRESULT r = MRFROMLONG(99);
    // -1 waits without limit. In the three cases where the receiver goes, the sender can return
    // only because it is told so, not because time ran out.
    ERRORID e = PmSendMsgTimeout(target, WM_USER, nullptr, nullptr, gc.kind == Gone::Timeout ? 300 : -1, &r);
    auto took = std::chrono::steady_clock::now() - t0;
    // This must come before the join: in three of the cases the receiver waits for it before it
    // ends.
    release.set_value();
    receiver.join();
    EXPECT_EQ(e, gc.expected);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(rec().count(target, WM_USER), 0u) << "the receiver never ran it";
    if (gc.kind == Gone::Timeout)
    {
        // The bound is lower than the 300 ms asked for, which leaves room for timer inaccuracy
        // while still showing that the sender did wait.
        EXPECT_GE(took, std::chrono::milliseconds(250));
    }
    else
    {
        EXPECT_FALSE(WinIsWindow(0, target));
    }
}

INSTANTIATE_TEST_SUITE_P(PmReceivers, PmSendGone,
                         ::testing::Values(GoneCase{Gone::Timeout, PMERR_SEND_TIMEOUT, "Timeout"},
                                           GoneCase{Gone::WindowDestroyed, PMERR_RECEIVER_GONE, "WindowDestroyed"},
                                           GoneCase{Gone::QueueDestroyed, PMERR_RECEIVER_GONE, "QueueDestroyed"},
                                           GoneCase{Gone::ThreadEnded, PMERR_RECEIVER_GONE, "ThreadEnded"}),
                         [](const ::testing::TestParamInfo<GoneCase>& i) { return std::string(i.param.name); });

TEST_F(PmSend, SenderAskedToEndStopsWaiting)
{
    std::promise<void> release, entered;
    std::shared_future<void> released = release.get_future().share();
    // The handler keeps its thread busy until release is set, so WM_USER + 2 can be queued there
    // but not run.
    Handler stuck = [&](HWND, ULONG msg, MPARAM, MPARAM, MRESULT*) {
        if (msg == WM_USER + 1)
        {
            entered.set_value();
            released.wait(); // busy: takes no further message
        }
        return false;
    };
    LoopThread b([&] { return make_fn(stuck); });
    ASSERT_TRUE(WinPostMsg(b.hwnd, WM_USER + 1, nullptr, nullptr));
    entered.get_future().wait();
    std::promise<TID> sender_tid;
    std::atomic<ERRORID> err{0};
    std::thread sender([&] {
        // The id has to come from inside the new thread, because DosKillThread below takes a
        // thread id and not a std::thread.
        sender_tid.set_value(PlatThreadId());
        MRESULT r;
        err = PmSendMsgTimeout(b.hwnd, WM_USER + 2, nullptr, nullptr, -1, &r);
    });
    TID st = sender_tid.get_future().get();
    DosSleep(50); // let it start waiting
    auto t0 = std::chrono::steady_clock::now();
    // The send has no time limit and the receiver is stuck, so the kill request is what ends the
    // wait; the join below would hang otherwise.
    ASSERT_EQ(DosKillThread(st), NO_ERROR);
    sender.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_EQ(err.load(), PMERR_INTERRUPTED);
    release.set_value();
    b.stop();
    // The receiver was free again before it stopped, yet the message never ran: an interrupted
    // send is withdrawn from the queue.
    EXPECT_EQ(rec().count(b.hwnd, WM_USER + 2), 0u);
}

TEST_F(PmSend, StaleHandleFailsHarmlesslyAfterItsSlotIsReused)
{
    HWND old = make();
    ASSERT_TRUE(WinDestroyWindow(old));
    HWND reuse = 0;
    // Windows are created until one has the same low 16 bits in its handle as the destroyed one.
    // Those that miss are destroyed at once, so they do not pile up; 20000 tries bound the search.
    for (int i = 0; i < 20000 && !reuse; i++)
    {
        HWND h = make();
        ASSERT_TRUE(h);
        if ((h & 0xFFFF) == (old & 0xFFFF))
            reuse = h;
        else
            WinDestroyWindow(h);
    }
    ASSERT_TRUE(reuse) << "the slot was not used again";
    // The slot is the same but the full handle differs, and that difference is what lets the layer
    // tell the old handle from the new one.
    ASSERT_NE(reuse, old);
    // The text gives the new window a known state, so that a call through the old handle that
    // reached it would show.
    ASSERT_TRUE(WinSetWindowText(reuse, "new"));
    rec().clear();

    // The buffer starts non-empty so that the check for "" shows the failing query cleared it.
    char buf[16] = "x";
    MRESULT r;
    EXPECT_FALSE(WinIsWindow(0, old));
    EXPECT_EQ(WinSendMsg(old, WM_USER, nullptr, nullptr), nullptr);
    EXPECT_EQ(WinGetLastError(0), PMERR_INVALID_HWND);
    EXPECT_EQ(PmSendMsgTimeout(old, WM_USER, nullptr, nullptr, 100, &r), PMERR_INVALID_HWND);
    EXPECT_FALSE(WinPostMsg(old, WM_USER, nullptr, nullptr));
    EXPECT_FALSE(WinSetWindowText(old, "old"));
    EXPECT_EQ(WinQueryWindowText(old, sizeof buf, buf), 0);
    EXPECT_STREQ(buf, "");
    // Were this applied to the new window, it would become visible and 3 wide; the checks at the
    // end look for width 0 and a hidden window.
    EXPECT_FALSE(WinSetWindowPos(old, HWND_TOP, 1, 2, 3, 4, SWP_MOVE | SWP_SIZE | SWP_SHOW));
    EXPECT_FALSE(WinShowWindow(old, TRUE));
    EXPECT_FALSE(WinEnableWindow(old, FALSE));
    EXPECT_FALSE(WinSetWindowPtr(old, QWL_USER, buf));
    EXPECT_EQ(WinQueryWindowPtr(old, QWL_USER), nullptr);
    EXPECT_EQ(WinStartTimer(hab, old, 1, 10), 0u);
    EXPECT_FALSE(WinSetFocus(HWND_DESKTOP, old));
    EXPECT_EQ(WinSubclassWindow(old, RecProc), nullptr);
    EXPECT_EQ(WinQueryWindow(old, QW_PARENT), 0u);
    EXPECT_FALSE(WinDestroyWindow(old));
    EXPECT_FALSE(PmInputClick(old, 1, 1, PM_BUTTON1, 0));
    // Anything wrongly posted to the new window would be delivered here, before its record is
    // checked.
    pump();

    // The window now in the slot saw none of it.
    EXPECT_TRUE(rec().of(reuse).empty());
    EXPECT_EQ(WinQueryWindowText(reuse, sizeof buf, buf), 3);
    EXPECT_STREQ(buf, "new");
    SWP swp;
    ASSERT_TRUE(WinQueryWindowPos(reuse, &swp));
    EXPECT_EQ(swp.cx, 0);
    EXPECT_FALSE(WinIsWindowVisible(reuse));
}

TEST_F(PmSend, ChangesFromOtherThreadsRunOnTheOwner)
{
    HWND w = make(HWND_DESKTOP, 5);
    rec().clear();
    std::atomic<bool> done{false};
    std::atomic<int> ok{0};
    // Each call returns to this thread only after the owner has run the change, so the four run
    // one after another and in this order.
    std::thread other([&] {
        ok += WinSetWindowPos(w, HWND_TOP, 10, 20, 300, 200, SWP_MOVE | SWP_SIZE | SWP_SHOW) ? 1 : 0;
        ok += WinSetWindowText(w, "from afar") ? 1 : 0;
        ok += WinEnableWindow(w, FALSE) ? 1 : 0;
        ok += WinDestroyWindow(w) ? 1 : 0;
        // Set last, so the owner goes on pumping until all four calls have been answered.
        done = true;
    });
    // The owner answers while it waits for the other thread.
    EXPECT_TRUE(pump_until([&] { return done.load(); }));
    // Joining before the pumping is over would block the owner while the other thread waits for
    // it, and neither would go on.
    other.join();
    EXPECT_EQ(ok.load(), 4);
    EXPECT_SEQ(kChangesFromAnotherThread, w);
    for (const Rec& r : rec().all())
        EXPECT_EQ(r.tid, PlatThreadId());
    EXPECT_FALSE(WinIsWindow(0, w));
}

TEST_F(PmSend, ThreadWaitingForASemaphoreAnswersSends)
{
    HMTX mtx;
    // The last argument makes the test's thread the holder from the start, so the request on the
    // other thread has to wait.
    ASSERT_EQ(DosCreateMutexSem(nullptr, &mtx, 0, TRUE), NO_ERROR); // held here
    Handler h = [](HWND, ULONG msg, MPARAM, MPARAM, MRESULT* r) {
        if (msg != WM_USER)
            return false;
        *r = MRFROMLONG(3);
        return true;
    };
    std::promise<HWND> made;
    // 99 stands for "no result yet", which lets the test tell a request that is still waiting from
    // one that has returned.
    std::atomic<APIRET> rc{99};
    std::thread b([&] {
        HAB hb = WinInitialize(0);
        HMQ qb = WinCreateMsgQueue(hb, 0);
        made.set_value(make_fn(h));
        // This thread runs no message loop, so the answer to the send can come only from inside
        // this wait.
        rc = WinRequestMutexSem(mtx, SEM_INDEFINITE_WAIT);
        if (rc == NO_ERROR)
            DosReleaseMutexSem(mtx);
        WinDestroyMsgQueue(qb);
        WinTerminate(hb);
    });
    HWND w = made.get_future().get();
    // The holder of the semaphore sends to the waiting thread's window: no deadlock.
    EXPECT_EQ(LONGFROMMR(WinSendMsg(w, WM_USER, nullptr, nullptr)), 3);
    // Answering the send must not end the wait: the request returns later, when the semaphore is
    // released.
    EXPECT_EQ(rc.load(), 99u) << "still waiting for the semaphore";
    DosReleaseMutexSem(mtx);
    b.join();
    EXPECT_EQ(rc.load(), (APIRET)NO_ERROR);
    // Time-outs are kept.
    ASSERT_EQ(DosRequestMutexSem(mtx, 0), NO_ERROR);
    std::thread c([&] {
        HAB hc = WinInitialize(0);
        HMQ qc = WinCreateMsgQueue(hc, 0);
        auto t0 = std::chrono::steady_clock::now();
        // The test's thread holds the semaphore again, so the request runs into its limit; the 55
        // ms check below allows a little for the clock.
        EXPECT_EQ(WinRequestMutexSem(mtx, 60), (APIRET)ERROR_TIMEOUT);
        EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(55));
        WinDestroyMsgQueue(qc);
    });
    // The semaphore is released after the join, since an earlier release would let the request
    // succeed instead of timing out.
    c.join();
    DosReleaseMutexSem(mtx);
    DosCloseMutexSem(mtx);
}
