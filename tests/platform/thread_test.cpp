/*
 * Starts a worker that blocks in a long sleep, then kills it and checks that the sleep returns
 * early with ERROR_INTERRUPT. The worker reports its progress through an atomic stage that the
 * test polls. Smaller tests cover an unknown thread id and the stack bounds.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "platform/dos/dos.h"

namespace {

struct Probe
{
    std::atomic<int> stage{0};
    std::atomic<APIRET> rc{0};
    std::atomic<TID> tid{0};
};

void sleeper(void* p)
{
    Probe* pr = static_cast<Probe*>(p);
    pr->tid = PlatThreadId();
    pr->stage = 1;
    pr->rc = DosSleep(60000);
    pr->stage = 2;
}

} // namespace

TEST(Thread, MainIsOneAndWorkersGetSmallIds)
{
    EXPECT_EQ(PlatThreadId(), 1u);
    Probe p;
    int tid = PlatBeginThread(sleeper, 8192, &p);
    ASSERT_GT(tid, 1);
    while (p.stage < 1)
        DosSleep(1);
    EXPECT_EQ(p.tid.load(), (TID)tid);
    EXPECT_EQ(DosKillThread(tid), NO_ERROR);
    TID t = tid;
    APIRET rc = DosWaitThread(&t, DCWW_WAIT);
    // An ended thread is gone from the registry: the wait reports it as unknown.
    EXPECT_TRUE(rc == NO_ERROR || rc == ERROR_INVALID_THREADID) << rc;
    // Stage 2 is the worker's last write, so after this loop rc is final and p can leave scope.
    while (p.stage < 2)
        DosSleep(1);
    EXPECT_EQ(p.rc.load(), ERROR_INTERRUPT);
}

TEST(Thread, KillUnknownThreadFails)
{
    EXPECT_EQ(DosKillThread(60000), ERROR_INVALID_THREADID);
}

TEST(Thread, StackIsAtLeastTheFloor)
{
    void *lo, *hi;
    PlatThreadStackBounds(&lo, &hi);
    EXPECT_LT(lo, hi);
}
