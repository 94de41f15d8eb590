/*
 * Checks the mutex, event and muxwait semaphores of the dos layer within one thread, between
 * threads and between processes. The fixture points CORVEL_RUNTIME_DIR at a fresh folder before
 * the test body runs, so lock files of one test do not reach the next. Worker runs a lambda on a
 * layer thread; atomics such as stage tell the test how far it has come, and event semaphores tell
 * it to go on. The cross-process test drives a helper program over pipes, reads its results line
 * by line and ends it by closing its input.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/dos/dos.h"

// Handed to the spawned helper, which thereby inherits CORVEL_RUNTIME_DIR and works in the same
// folder as the test.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Cuts off fractions of a millisecond: 299.9 counts as 299, so the lower bounds in the tests sit
// one below the time-out asked for.
long ms_since(Clock::time_point t)
{
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Every test gets a runtime folder of its own: named mutexes make lock files there.
class SemEnv : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the generated name over the X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/corvel-semtest-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // The 1 replaces the value left by an earlier test, since TearDown does not unset it.
        setenv("CORVEL_RUNTIME_DIR", dir_.c_str(), 1);
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string dir_;
};

// These classes add nothing to SemEnv; gtest uses the fixture's name as the suite name, which lets
// the groups be filtered and reported separately.
class SemMutex : public SemEnv {};
class SemEvent : public SemEnv {};
class SemMux : public SemEnv {};
class SemHandle : public SemEnv {};
class SemInterrupt : public SemEnv {};
class SemCrossProcess : public SemEnv {};

// A thread of the layer running a function; join() waits for its end.
struct Worker
{
    // Kept in the object because the thread gets just a pointer to it: a Worker, and whatever its
    // function captures by reference, must outlive the thread, so join before they go out of
    // scope.
    std::function<void()> fn;
    TID tid = 0;

    static void entry(void* p) { static_cast<Worker*>(p)->fn(); }
    void start(std::function<void()> f)
    {
        fn = std::move(f);
        int t = PlatBeginThread(entry, 0, this);
        ASSERT_GT(t, 1);
        tid = (TID)t;
    }
    void join()
    {
        // The call gets the address of a copy, so tid stays as it was for later checks, such as
        // the one that compares it with a dead owner.
        TID t = tid;
        APIRET rc = DosWaitThread(&t, DCWW_WAIT);
        // A thread that has already ended may no longer be found by its id, which counts as joined
        // too.
        EXPECT_TRUE(rc == NO_ERROR || rc == ERROR_INVALID_THREADID) << rc;
    }
};

// Polls until the counter reaches value or more, so passing a stage unseen does no harm. After 10
// s it gives up and the assertion fails instead of hanging the run.
void wait_for(const std::atomic<int>& v, int value)
{
    auto t0 = Clock::now();
    while (v.load() < value && ms_since(t0) < 10000)
        DosSleep(1);
    ASSERT_GE(v.load(), value);
}

} // namespace

// ---------------------------------------------------------------------------------------------

TEST_F(SemMutex, RecursiveForItsOwnerAndQueried)
{
    HMTX h;
    ASSERT_EQ(DosCreateMutexSem(nullptr, &h, 0, FALSE), NO_ERROR);
    // Each request by the owner adds one to the count, so three requests need three releases
    // before the mutex is free.
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(DosRequestMutexSem(h, SEM_IMMEDIATE_RETURN), NO_ERROR);
    PID pid = 0;
    TID tid = 0;
    ULONG count = 0;
    ASSERT_EQ(DosQueryMutexSem(h, &pid, &tid, &count), NO_ERROR);
    EXPECT_EQ(pid, (PID)getpid());
    EXPECT_EQ(tid, PlatThreadId());
    EXPECT_EQ(count, 3u);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(DosReleaseMutexSem(h), NO_ERROR);
    EXPECT_EQ(DosReleaseMutexSem(h), ERROR_NOT_OWNER);
    ASSERT_EQ(DosQueryMutexSem(h, &pid, &tid, &count), NO_ERROR);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(tid, 0u);
    EXPECT_EQ(DosCloseMutexSem(h), NO_ERROR);

    // TRUE makes the creating thread the owner at once, which counts as one request.
    ASSERT_EQ(DosCreateMutexSem(nullptr, &h, 0, TRUE), NO_ERROR);
    ASSERT_EQ(DosQueryMutexSem(h, nullptr, nullptr, &count), NO_ERROR);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(DosReleaseMutexSem(h), NO_ERROR);
    EXPECT_EQ(DosCloseMutexSem(h), NO_ERROR);
}

TEST_F(SemMutex, HeldByAnotherThread)
{
    HMTX h;
    HEV go;
    ASSERT_EQ(DosCreateMutexSem(nullptr, &h, 0, FALSE), NO_ERROR);
    ASSERT_EQ(DosCreateEventSem(nullptr, &go, 0, FALSE), NO_ERROR);
    std::atomic<int> stage{0};
    Worker w;
    w.start([&] {
        EXPECT_EQ(DosRequestMutexSem(h, SEM_INDEFINITE_WAIT), NO_ERROR);
        stage = 1;
        // go keeps the mutex held through the checks below; the 20 s limit stops the worker from
        // waiting for ever if the post is missing.
        EXPECT_EQ(DosWaitEventSem(go, 20000), NO_ERROR);
        EXPECT_EQ(DosReleaseMutexSem(h), NO_ERROR);
    });
    wait_for(stage, 1);

    auto t0 = Clock::now();
    EXPECT_EQ(DosRequestMutexSem(h, SEM_IMMEDIATE_RETURN), ERROR_TIMEOUT);
    EXPECT_LT(ms_since(t0), 2000);
    t0 = Clock::now();
    EXPECT_EQ(DosRequestMutexSem(h, 300), ERROR_TIMEOUT);
    long waited = ms_since(t0);
    EXPECT_GE(waited, 299);
    EXPECT_LT(waited, 10000);

    // A thread that does not own the mutex can neither release it nor close it while it is held;
    // both refusals leave the count at 1.
    EXPECT_EQ(DosReleaseMutexSem(h), ERROR_NOT_OWNER);
    EXPECT_EQ(DosCloseMutexSem(h), ERROR_SEM_BUSY);
    PID pid;
    TID tid;
    ULONG count;
    ASSERT_EQ(DosQueryMutexSem(h, &pid, &tid, &count), NO_ERROR);
    EXPECT_EQ(tid, w.tid);
    EXPECT_EQ(count, 1u);

    // A waiter without limit gets it when the owner lets go.
    EXPECT_EQ(DosPostEventSem(go), NO_ERROR);
    EXPECT_EQ(DosRequestMutexSem(h, SEM_INDEFINITE_WAIT), NO_ERROR);
    w.join();
    EXPECT_EQ(DosReleaseMutexSem(h), NO_ERROR);
    EXPECT_EQ(DosCloseMutexSem(h), NO_ERROR);
    EXPECT_EQ(DosCloseEventSem(go), NO_ERROR);
}

TEST_F(SemMutex, OwnerDiedWhenItsThreadEndsHoldingIt)
{
    HMTX h;
    HEV go;
    ASSERT_EQ(DosCreateMutexSem("\\SEM32\\TEST\\DYING", &h, 0, FALSE), NO_ERROR);
    ASSERT_EQ(DosCreateEventSem(nullptr, &go, 0, FALSE), NO_ERROR);
    std::atomic<int> stage{0};
    Worker w;
    w.start([&] {
        EXPECT_EQ(DosRequestMutexSem(h, SEM_INDEFINITE_WAIT), NO_ERROR);
        EXPECT_EQ(DosRequestMutexSem(h, SEM_INDEFINITE_WAIT), NO_ERROR);
        stage = 1;
        DosWaitEventSem(go, 20000);
        // Ends owning it twice.
    });
    wait_for(stage, 1);
    EXPECT_EQ(DosPostEventSem(go), NO_ERROR);
    // Blocked on it (or asking after the end): either way the caller learns the owner died.
    EXPECT_EQ(DosRequestMutexSem(h, 20000), ERROR_SEM_OWNER_DIED);
    w.join();
    PID pid;
    TID tid;
    ULONG count;
    // ERROR_SEM_OWNER_DIED still hands over the mutex. The dead thread's count of 2 is dropped and
    // the new owner starts at 1, so one release is enough.
    ASSERT_EQ(DosQueryMutexSem(h, &pid, &tid, &count), NO_ERROR);
    EXPECT_EQ(tid, PlatThreadId());
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(DosReleaseMutexSem(h), NO_ERROR);
    EXPECT_EQ(DosRequestMutexSem(h, 0), NO_ERROR); // reported once
    EXPECT_EQ(DosReleaseMutexSem(h), NO_ERROR);
    EXPECT_EQ(DosCloseMutexSem(h), NO_ERROR);
    EXPECT_EQ(DosCloseEventSem(go), NO_ERROR);
}

TEST_F(SemMutex, OwnerDiedWithNobodyWaiting)
{
    HMTX h;
    ASSERT_EQ(DosCreateMutexSem(nullptr, &h, 0, FALSE), NO_ERROR);
    Worker w;
    w.start([&] { EXPECT_EQ(DosRequestMutexSem(h, 0), NO_ERROR); });
    w.join();
    TID tid;
    // Until somebody takes the mutex, the query reports the death and still names the dead thread.
    // Asking does not use up the report: the request after it gets the same code and becomes the
    // owner.
    EXPECT_EQ(DosQueryMutexSem(h, nullptr, &tid, nullptr), ERROR_SEM_OWNER_DIED);
    EXPECT_EQ(tid, w.tid);
    EXPECT_EQ(DosRequestMutexSem(h, 0), ERROR_SEM_OWNER_DIED);
    EXPECT_EQ(DosReleaseMutexSem(h), NO_ERROR);
    EXPECT_EQ(DosCloseMutexSem(h), NO_ERROR);
}

TEST_F(SemMutex, NamesAreCheckedAndShared)
{
    struct Case
    {
        const char* name;
        APIRET rc;
    } cases[] = {
        {"\\SEM32\\TEST\\A", NO_ERROR},  {"/sem32/test/b", NO_ERROR},      {"\\Sem32/Test\\C", NO_ERROR},
        {"\\SEM\\TEST", ERROR_INVALID_NAME}, {"SEM32\\X", ERROR_INVALID_NAME}, {"\\SEM32\\", ERROR_INVALID_NAME},
        {"", ERROR_INVALID_NAME},        {"\\PIPE\\X", ERROR_INVALID_NAME},
    };
    for (const Case& c : cases)
    {
        HMTX h = 0;
        HEV e = 0;
        EXPECT_EQ(DosCreateMutexSem(c.name, &h, 0, FALSE), c.rc) << c.name;
        if (c.rc == NO_ERROR)
        {
            // The mutex is closed before the event is created under the same name, since both
            // kinds share one set of names and a leftover mutex would give ERROR_DUPLICATE_NAME.
            EXPECT_EQ(DosCloseMutexSem(h), NO_ERROR);
        }
        else
        {
            EXPECT_EQ(DosOpenMutexSem(c.name, &h), c.rc) << c.name;
        }
        EXPECT_EQ(DosCreateEventSem(c.name, &e, 0, FALSE), c.rc) << c.name;
        if (c.rc == NO_ERROR)
        {
            EXPECT_EQ(DosCloseEventSem(e), NO_ERROR);
        }
    }
    std::string long_name = "\\SEM32\\" + std::string(300, 'x');
    HMTX h;
    EXPECT_NE(DosCreateMutexSem(long_name.c_str(), &h, 0, FALSE), NO_ERROR);
}

TEST_F(SemMutex, DuplicateNameAndOpen)
{
    HMTX a, b = 0, c = 0;
    ASSERT_EQ(DosCreateMutexSem("\\SEM32\\TEST\\DUP", &a, 0, FALSE), NO_ERROR);
    EXPECT_EQ(DosCreateMutexSem("/sem32/test/dup", &b, 0, FALSE), ERROR_DUPLICATE_NAME);
    HEV e;
    // A name belongs to one semaphore of whatever kind: creating an event under it collides, while
    // opening it as an event finds nothing.
    EXPECT_EQ(DosCreateEventSem("\\SEM32\\TEST\\DUP", &e, 0, FALSE), ERROR_DUPLICATE_NAME);
    EXPECT_EQ(DosOpenEventSem("\\SEM32\\TEST\\DUP", &e), ERROR_SEM_NOT_FOUND);
    EXPECT_EQ(DosOpenMutexSem("\\SEM32\\TEST\\NONE", &b), ERROR_SEM_NOT_FOUND);

    ASSERT_EQ(DosOpenMutexSem("\\sem32\\Test\\Dup", &b), NO_ERROR);
    // Another open in the same process returns the same handle value and raises its open count, so
    // a and b are interchangeable below.
    EXPECT_EQ(b, a);
    c = a;
    ASSERT_EQ(DosOpenMutexSem(nullptr, &c), NO_ERROR); // again by handle
    // Ownership is the thread's, whichever open it came through.
    EXPECT_EQ(DosRequestMutexSem(b, 0), NO_ERROR);
    EXPECT_EQ(DosReleaseMutexSem(a), NO_ERROR);
    // Three opens: the third close ends it, and the name is free again.
    EXPECT_EQ(DosCloseMutexSem(a), NO_ERROR);
    EXPECT_EQ(DosCloseMutexSem(a), NO_ERROR);
    EXPECT_EQ(DosRequestMutexSem(a, 0), NO_ERROR);
    EXPECT_EQ(DosReleaseMutexSem(a), NO_ERROR);
    EXPECT_EQ(DosCloseMutexSem(a), NO_ERROR);
    EXPECT_EQ(DosCloseMutexSem(a), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosOpenMutexSem("\\SEM32\\TEST\\DUP", &b), ERROR_SEM_NOT_FOUND);
    ASSERT_EQ(DosCreateMutexSem("\\SEM32\\TEST\\DUP", &b, 0, FALSE), NO_ERROR);
    EXPECT_EQ(DosCloseMutexSem(b), NO_ERROR);
}

TEST_F(SemMutex, DuplicateNameFromAnotherThread)
{
    HMTX h;
    ASSERT_EQ(DosCreateMutexSem("\\SEM32\\TEST\\THREADS", &h, 0, FALSE), NO_ERROR);
    std::atomic<APIRET> rc{0};
    Worker w;
    w.start([&] {
        HMTX other = 0;
        rc = DosCreateMutexSem("\\SEM32\\TEST\\THREADS", &other, 0, FALSE);
    });
    w.join();
    EXPECT_EQ(rc.load(), ERROR_DUPLICATE_NAME);
    EXPECT_EQ(DosCloseMutexSem(h), NO_ERROR);
}

// ---------------------------------------------------------------------------------------------

TEST_F(SemEvent, PostResetCodesAndCounts)
{
    HEV e;
    ULONG count = 99;
    ASSERT_EQ(DosCreateEventSem(nullptr, &e, DC_SEM_SHARED, FALSE), NO_ERROR);
    ASSERT_EQ(DosQueryEventSem(e, &count), NO_ERROR);
    EXPECT_EQ(count, 0u);
    // Resetting an event that is not posted is reported as an error, but the count is still
    // written.
    EXPECT_EQ(DosResetEventSem(e, &count), ERROR_ALREADY_RESET);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(DosWaitEventSem(e, SEM_IMMEDIATE_RETURN), ERROR_TIMEOUT);
    EXPECT_EQ(DosPostEventSem(e), NO_ERROR);
    // Further posts on a posted event return ERROR_ALREADY_POSTED and still raise the count, so
    // the three posts here give 3.
    EXPECT_EQ(DosPostEventSem(e), ERROR_ALREADY_POSTED);
    EXPECT_EQ(DosPostEventSem(e), ERROR_ALREADY_POSTED);
    ASSERT_EQ(DosQueryEventSem(e, &count), NO_ERROR);
    EXPECT_EQ(count, 3u);
    // Waiting does not reset.
    EXPECT_EQ(DosWaitEventSem(e, SEM_IMMEDIATE_RETURN), NO_ERROR);
    EXPECT_EQ(DosWaitEventSem(e, SEM_INDEFINITE_WAIT), NO_ERROR);
    // Reset hands back the posts since the last reset and clears them, so a second reset finds
    // nothing to do.
    EXPECT_EQ(DosResetEventSem(e, &count), NO_ERROR);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(DosResetEventSem(e, &count), ERROR_ALREADY_RESET);
    auto t0 = Clock::now();
    EXPECT_EQ(DosWaitEventSem(e, 250), ERROR_TIMEOUT);
    EXPECT_GE(ms_since(t0), 249);
    EXPECT_EQ(DosCloseEventSem(e), NO_ERROR);

    ASSERT_EQ(DosCreateEventSem(nullptr, &e, 0, TRUE), NO_ERROR);
    ASSERT_EQ(DosQueryEventSem(e, &count), NO_ERROR);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(DosPostEventSem(e), ERROR_ALREADY_POSTED);
    EXPECT_EQ(DosCloseEventSem(e), NO_ERROR);
}

TEST_F(SemEvent, NamedEventIsOpenedByName)
{
    HEV a, b;
    ASSERT_EQ(DosCreateEventSem("\\SEM32\\TEST\\EV", &a, 0, FALSE), NO_ERROR);
    ASSERT_EQ(DosOpenEventSem("/SEM32/test/ev", &b), NO_ERROR);
    // Both opens give one handle to one event, so a post through b is counted when asked through
    // a, and two closes are needed before the name is gone.
    EXPECT_EQ(b, a);
    EXPECT_EQ(DosPostEventSem(b), NO_ERROR);
    ULONG count;
    ASSERT_EQ(DosQueryEventSem(a, &count), NO_ERROR);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(DosCloseEventSem(a), NO_ERROR);
    EXPECT_EQ(DosCloseEventSem(b), NO_ERROR);
    EXPECT_EQ(DosOpenEventSem("\\SEM32\\TEST\\EV", &b), ERROR_SEM_NOT_FOUND);
}

TEST_F(SemEvent, PostReleasesEveryWaiterEvenWhenResetAtOnce)
{
    HEV e;
    ASSERT_EQ(DosCreateEventSem(nullptr, &e, 0, FALSE), NO_ERROR);
    constexpr int N = 4;
    std::atomic<int> started{0}, released{0};
    std::atomic<APIRET> rcs[N];
    Worker w[N];
    for (int i = 0; i < N; i++)
    {
        // Anything but NO_ERROR will do, so that a waiter that stored no result shows up as a
        // failure.
        rcs[i] = 1;
        w[i].start([&, i] {
            started++;
            rcs[i] = DosWaitEventSem(e, 20000);
            released++;
        });
    }
    wait_for(started, N);
    DosSleep(300); // let them block
    EXPECT_EQ(DosPostEventSem(e), NO_ERROR);
    ULONG count;
    // The event may be reset before some waiters have run again. They must still return NO_ERROR,
    // because the post released them; a wait that merely rechecked the state on waking would block
    // again until its time-out.
    EXPECT_EQ(DosResetEventSem(e, &count), NO_ERROR);
    for (auto& x : w)
        x.join();
    for (auto& rc : rcs)
        EXPECT_EQ(rc.load(), NO_ERROR);
    EXPECT_EQ(DosCloseEventSem(e), NO_ERROR);
}

// ---------------------------------------------------------------------------------------------

TEST_F(SemMux, EventsAnyAndAll)
{
    HEV ev[3];
    SEMRECORD recs[3];
    for (int i = 0; i < 3; i++)
    {
        ASSERT_EQ(DosCreateEventSem(nullptr, &ev[i], 0, FALSE), NO_ERROR);
        // The second field is the word a wait for any hands back for the member that ended it:
        // 100, 101 and 102 here.
        recs[i] = {ev[i], 100u + i};
    }
    HMUX any, all;
    ASSERT_EQ(DosCreateMuxWaitSem(nullptr, &any, 3, recs, DCMW_WAIT_ANY), NO_ERROR);
    ASSERT_EQ(DosCreateMuxWaitSem("\\SEM32\\TEST\\MUX", &all, 3, recs, DCMW_WAIT_ALL), NO_ERROR);
    ULONG user = 0;
    EXPECT_EQ(DosWaitMuxWaitSem(any, SEM_IMMEDIATE_RETURN, &user), ERROR_TIMEOUT);
    auto t0 = Clock::now();
    EXPECT_EQ(DosWaitMuxWaitSem(any, 200, &user), ERROR_TIMEOUT);
    EXPECT_GE(ms_since(t0), 199);

    EXPECT_EQ(DosPostEventSem(ev[1]), NO_ERROR);
    EXPECT_EQ(DosWaitMuxWaitSem(any, 0, &user), NO_ERROR);
    EXPECT_EQ(user, 101u);
    // A muxwait leaves events posted, so ev[1] still counts here; ev[0] and ev[2] are missing.
    EXPECT_EQ(DosWaitMuxWaitSem(all, 0, &user), ERROR_TIMEOUT);

    // A waiter for all of them is released by the last post, from another thread.
    std::atomic<int> stage{0};
    std::atomic<APIRET> rc{1};
    Worker w;
    w.start([&] {
        stage = 1;
        ULONG u;
        rc = DosWaitMuxWaitSem(all, 20000, &u);
        stage = 2;
    });
    wait_for(stage, 1);
    EXPECT_EQ(DosPostEventSem(ev[0]), NO_ERROR);
    // Two of three are posted now. The pause gives a waiter released too early time to move on to
    // stage 2, which the next check would catch.
    DosSleep(50);
    EXPECT_EQ(stage.load(), 1);
    EXPECT_EQ(DosPostEventSem(ev[2]), NO_ERROR);
    w.join();
    EXPECT_EQ(rc.load(), NO_ERROR);

    // Members stay while a muxwait lists them.
    EXPECT_EQ(DosCloseEventSem(ev[0]), ERROR_SEM_BUSY);
    EXPECT_EQ(DosCloseMuxWaitSem(any), NO_ERROR);
    EXPECT_EQ(DosCloseMuxWaitSem(all), NO_ERROR);
    EXPECT_EQ(DosCloseMuxWaitSem(all), ERROR_INVALID_HANDLE);
    for (HEV e : ev)
        EXPECT_EQ(DosCloseEventSem(e), NO_ERROR);
}

TEST_F(SemMux, MutexesAnyAndAll)
{
    HMTX mx[2];
    ASSERT_EQ(DosCreateMutexSem(nullptr, &mx[0], 0, FALSE), NO_ERROR);
    ASSERT_EQ(DosCreateMutexSem("\\SEM32\\TEST\\MUXMTX", &mx[1], 0, FALSE), NO_ERROR);
    SEMRECORD recs[2] = {{mx[0], 7}, {mx[1], 8}};
    HMUX any, all;
    ASSERT_EQ(DosCreateMuxWaitSem(nullptr, &any, 2, recs, DCMW_WAIT_ANY), NO_ERROR);
    ASSERT_EQ(DosCreateMuxWaitSem(nullptr, &all, 2, recs, DCMW_WAIT_ALL), NO_ERROR);

    HEV go;
    ASSERT_EQ(DosCreateEventSem(nullptr, &go, 0, FALSE), NO_ERROR);
    std::atomic<int> stage{0};
    Worker w;
    w.start([&] {
        EXPECT_EQ(DosRequestMutexSem(mx[0], 0), NO_ERROR);
        stage = 1;
        EXPECT_EQ(DosWaitEventSem(go, 20000), NO_ERROR);
        EXPECT_EQ(DosReleaseMutexSem(mx[0]), NO_ERROR);
    });
    wait_for(stage, 1);

    ULONG user = 0;
    // mx[0] is held by the worker, so the wait takes mx[1], returns its word 8 and leaves this
    // thread as its owner with a count of 1.
    EXPECT_EQ(DosWaitMuxWaitSem(any, 0, &user), NO_ERROR);
    EXPECT_EQ(user, 8u);
    EXPECT_EQ(DosWaitMuxWaitSem(all, 100, &user), ERROR_TIMEOUT);
    ULONG count;
    ASSERT_EQ(DosQueryMutexSem(mx[1], nullptr, nullptr, &count), NO_ERROR);
    EXPECT_EQ(count, 1u); // a failed wait for all takes nothing
    EXPECT_EQ(DosPostEventSem(go), NO_ERROR);
    EXPECT_EQ(DosWaitMuxWaitSem(all, 20000, &user), NO_ERROR);
    w.join();
    ASSERT_EQ(DosQueryMutexSem(mx[1], nullptr, nullptr, &count), NO_ERROR);
    // The successful wait requested both: mx[1] goes from 1 to 2 and mx[0] from 0 to 1, which is
    // why the releases below are uneven.
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(DosQueryMutexSem(mx[0], nullptr, nullptr, &count), NO_ERROR);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(DosReleaseMutexSem(mx[0]), NO_ERROR);
    EXPECT_EQ(DosReleaseMutexSem(mx[0]), ERROR_NOT_OWNER);
    EXPECT_EQ(DosReleaseMutexSem(mx[1]), NO_ERROR);
    EXPECT_EQ(DosReleaseMutexSem(mx[1]), NO_ERROR);
    EXPECT_EQ(DosCloseMuxWaitSem(any), NO_ERROR);
    EXPECT_EQ(DosCloseMuxWaitSem(all), NO_ERROR);
    for (HMTX h : mx)
        EXPECT_EQ(DosCloseMutexSem(h), NO_ERROR);
    EXPECT_EQ(DosCloseEventSem(go), NO_ERROR);
}

TEST_F(SemMux, BadRecordLists)
{
    HEV e;
    HMTX m;
    ASSERT_EQ(DosCreateEventSem(nullptr, &e, 0, FALSE), NO_ERROR);
    ASSERT_EQ(DosCreateMutexSem(nullptr, &m, 0, FALSE), NO_ERROR);
    HMUX h;
    SEMRECORD mixed[2] = {{e, 1}, {m, 2}};
    EXPECT_EQ(DosCreateMuxWaitSem(nullptr, &h, 2, mixed, DCMW_WAIT_ANY), ERROR_INVALID_PARAMETER);
    SEMRECORD twice[2] = {{e, 1}, {e, 2}};
    EXPECT_EQ(DosCreateMuxWaitSem(nullptr, &h, 2, twice, DCMW_WAIT_ANY), ERROR_INVALID_PARAMETER);
    SEMRECORD stale[1] = {{0x12345, 1}};
    EXPECT_EQ(DosCreateMuxWaitSem(nullptr, &h, 1, stale, DCMW_WAIT_ANY), ERROR_INVALID_HANDLE);
    // With a count of 1 just the event in mixed is used, so the refusal comes from asking for any
    // and all together.
    EXPECT_EQ(DosCreateMuxWaitSem(nullptr, &h, 1, mixed, DCMW_WAIT_ANY | DCMW_WAIT_ALL), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosCreateMuxWaitSem(nullptr, &h, 0, mixed, DCMW_WAIT_ANY), ERROR_INVALID_PARAMETER);
    // One more than the 64 records a muxwait accepts, to try both sides of the limit.
    std::vector<HEV> many(65);
    std::vector<SEMRECORD> recs;
    for (auto& x : many)
    {
        ASSERT_EQ(DosCreateEventSem(nullptr, &x, 0, FALSE), NO_ERROR);
        recs.push_back({x, 0});
    }
    EXPECT_EQ(DosCreateMuxWaitSem(nullptr, &h, 65, recs.data(), DCMW_WAIT_ANY), ERROR_TOO_MANY_SEMAPHORES);
    ASSERT_EQ(DosCreateMuxWaitSem(nullptr, &h, 64, recs.data(), DCMW_WAIT_ANY), NO_ERROR);
    // Posting the last member shows that the wait covers the full list; its word is 0, so user
    // starts at 1 to make the write visible.
    EXPECT_EQ(DosPostEventSem(many[63]), NO_ERROR);
    ULONG user = 1;
    EXPECT_EQ(DosWaitMuxWaitSem(h, 0, &user), NO_ERROR);
    EXPECT_EQ(user, 0u);
    EXPECT_EQ(DosCloseMuxWaitSem(h), NO_ERROR);
    for (auto x : many)
        EXPECT_EQ(DosCloseEventSem(x), NO_ERROR);
    EXPECT_EQ(DosCloseEventSem(e), NO_ERROR);
    EXPECT_EQ(DosCloseMutexSem(m), NO_ERROR);
}

// ---------------------------------------------------------------------------------------------

TEST_F(SemHandle, ClosedAndForeignHandlesFailHarmlessly)
{
    HMTX m;
    HEV e;
    HMUX x;
    ASSERT_EQ(DosCreateMutexSem(nullptr, &m, 0, FALSE), NO_ERROR);
    ASSERT_EQ(DosCreateEventSem(nullptr, &e, 0, FALSE), NO_ERROR);
    SEMRECORD r = {e, 1};
    ASSERT_EQ(DosCreateMuxWaitSem(nullptr, &x, 1, &r, DCMW_WAIT_ANY), NO_ERROR);
    EXPECT_NE(m, 0u);

    // A handle of another kind is no handle of this one.
    EXPECT_EQ(DosPostEventSem(m), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosRequestMutexSem(e, 0), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosWaitMuxWaitSem(e, 0, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosCloseEventSem(x), ERROR_INVALID_HANDLE);

    // The order matters: while the muxwait lists e, closing e would return ERROR_SEM_BUSY.
    EXPECT_EQ(DosCloseMuxWaitSem(x), NO_ERROR);
    EXPECT_EQ(DosCloseEventSem(e), NO_ERROR);
    EXPECT_EQ(DosCloseMutexSem(m), NO_ERROR);
    // New semaphores reuse the slots with a new generation.
    HMTX m2;
    HEV e2;
    ASSERT_EQ(DosCreateMutexSem(nullptr, &m2, 0, FALSE), NO_ERROR);
    ASSERT_EQ(DosCreateEventSem(nullptr, &e2, 0, FALSE), NO_ERROR);
    // The old values are tried again below. If a slot number alone made up the handle, they could
    // now reach m2 and e2.
    EXPECT_NE(m2, m);
    EXPECT_NE(e2, e);

    ULONG count;
    PID pid;
    EXPECT_EQ(DosRequestMutexSem(m, 0), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosReleaseMutexSem(m), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosQueryMutexSem(m, &pid, nullptr, &count), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosCloseMutexSem(m), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosPostEventSem(e), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosResetEventSem(e, &count), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosWaitEventSem(e, 0), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosQueryEventSem(e, &count), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosCloseEventSem(e), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosWaitMuxWaitSem(x, 0, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosCloseMuxWaitSem(x), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosRequestMutexSem(0, 0), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosPostEventSem(0), ERROR_INVALID_HANDLE);

    // The new ones were not disturbed.
    EXPECT_EQ(DosRequestMutexSem(m2, 0), NO_ERROR);
    EXPECT_EQ(DosReleaseMutexSem(m2), NO_ERROR);
    EXPECT_EQ(DosPostEventSem(e2), NO_ERROR);
    EXPECT_EQ(DosCloseMutexSem(m2), NO_ERROR);
    EXPECT_EQ(DosCloseEventSem(e2), NO_ERROR);
}

// ---------------------------------------------------------------------------------------------

// Each blocking wait ends with ERROR_INTERRUPT when its thread is asked to end; the thread
// unwinds and the semaphore is left closable.
TEST_F(SemInterrupt, EveryWaitEndsWhenTheThreadIsKilled)
{
    enum What
    {
        MUTEX,
        EVENT,
        MUX_EVENTS,
        MUX_MUTEXES,
    };
    for (What what : {MUTEX, EVENT, MUX_EVENTS, MUX_MUTEXES})
    {
        SCOPED_TRACE(what);
        HMTX m;
        HEV e, done;
        HMUX x = 0;
        // Owned by the test thread from the start, so a worker that asks for it has to block,
        // directly or through a muxwait. The name is used again in the next round, so the round
        // must close it.
        ASSERT_EQ(DosCreateMutexSem("\\SEM32\\TEST\\INTR", &m, 0, TRUE), NO_ERROR);
        ASSERT_EQ(DosCreateEventSem(nullptr, &e, 0, FALSE), NO_ERROR);
        ASSERT_EQ(DosCreateEventSem(nullptr, &done, 0, FALSE), NO_ERROR);
        if (what == MUX_EVENTS || what == MUX_MUTEXES)
        {
            // A single record is enough: e stays unposted and m stays owned, so the kill is what
            // has to end the wait.
            SEMRECORD r = {what == MUX_EVENTS ? (ULONG)e : (ULONG)m, 1};
            ASSERT_EQ(DosCreateMuxWaitSem(nullptr, &x, 1, &r, DCMW_WAIT_ALL), NO_ERROR);
        }
        std::atomic<int> stage{0};
        std::atomic<APIRET> rc{0};
        Worker w;
        w.start([&] {
            stage = 1;
            ULONG user;
            switch (what)
            {
            case MUTEX:
                rc = DosRequestMutexSem(m, SEM_INDEFINITE_WAIT);
                break;
            case EVENT:
                rc = DosWaitEventSem(e, SEM_INDEFINITE_WAIT);
                break;
            default:
                rc = DosWaitMuxWaitSem(x, SEM_INDEFINITE_WAIT, &user);
                break;
            }
            // Runs after the interrupted wait, so the post shows that the call returned to the
            // worker's function and that the thread was not cut off inside it.
            DosPostEventSem(done);
        });
        wait_for(stage, 1);
        DosSleep(100);
        auto t0 = Clock::now();
        EXPECT_EQ(DosKillThread(w.tid), NO_ERROR);
        EXPECT_EQ(DosWaitEventSem(done, 5000), NO_ERROR);
        EXPECT_LT(ms_since(t0), 5000);
        w.join();
        EXPECT_EQ(rc.load(), ERROR_INTERRUPT);
        if (x)
        {
            EXPECT_EQ(DosCloseMuxWaitSem(x), NO_ERROR);
        }
        // The killed waiter must not have taken the mutex: the test thread still owns it and can
        // release it.
        EXPECT_EQ(DosReleaseMutexSem(m), NO_ERROR);
        EXPECT_EQ(DosCloseMutexSem(m), NO_ERROR);
        EXPECT_EQ(DosCloseEventSem(e), NO_ERROR);
        EXPECT_EQ(DosCloseEventSem(done), NO_ERROR);
    }
}

// ---------------------------------------------------------------------------------------------

namespace {

// A helper process with its standard input and output on pipes.
struct Tool
{
    // A value of -1 means no process or no open pipe end; finish relies on it to skip what is not
    // there.
    pid_t pid = -1;
    int in = -1;  // its standard input
    int out = -1; // its standard output
    std::string pending;

    bool start(const std::vector<std::string>& args)
    {
        int to[2], from[2];
        // Close-on-exec keeps the pipe ends out of helpers started by this process. A later helper
        // that inherited the write end would keep this one's input open, and closing it here would
        // no longer end it. The copies made onto 0 and 1 lose the flag and survive the exec.
        if (pipe2(to, O_CLOEXEC) != 0 || pipe2(from, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, to[0], 0);
        posix_spawn_file_actions_adddup2(&fa, from[1], 1);
        std::string path = std::string(CORVEL_TEST_TOOLS_DIR) + "/sem_holder";
        std::vector<char*> argv{const_cast<char*>(path.c_str())};
        for (auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        // The helper has its own copies. If from[1] stayed open here, reading out would not meet
        // the end of the stream when the helper exits.
        close(to[0]);
        close(from[1]);
        in = to[1];
        out = from[0];
        return rc == 0;
    }

    // The next line it prints ("" when none comes within 20 s).
    std::string line()
    {
        auto t0 = Clock::now();
        for (;;)
        {
            // One read can bring several lines. If both "open 0" and "request 0" have arrived,
            // this call returns the first and the next call finds the second here without reading
            // again.
            size_t nl = pending.find('\n');
            if (nl != std::string::npos)
            {
                std::string l = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                return l;
            }
            struct pollfd p = {out, POLLIN, 0};
            // The 20 s cover the whole call: a poll after a partial line gets just the time that
            // is left.
            long left = 20000 - ms_since(t0);
            if (left <= 0 || poll(&p, 1, (int)left) <= 0)
                return "";
            char buf[256];
            ssize_t n = read(out, buf, sizeof buf);
            if (n <= 0)
                return "";
            pending.append(buf, (size_t)n);
        }
    }

    // Closes its input, which makes it exit; returns its exit status.
    int finish()
    {
        // The input has to be closed before waitpid, or the helper would not exit and the wait
        // would not end.
        if (in >= 0)
            close(in);
        in = -1;
        // Stays -1 when there is no process, as when the destructor runs after an explicit finish.
        int status = -1;
        if (pid > 0)
            waitpid(pid, &status, 0);
        pid = -1;
        if (out >= 0)
            close(out);
        out = -1;
        return status;
    }

    // Ends the helper when a failed assertion leaves the test early, so it does not stay behind
    // holding a mutex.
    ~Tool() { finish(); }
};

} // namespace

TEST_F(SemCrossProcess, AnotherProcessHoldsTheMutexUntilItExits)
{
    const char* name = "\\SEM32\\TEST\\OUTBOX";
    Tool tool;
    ASSERT_TRUE(tool.start({name, "create", "-1"}));
    // Reading both lines also serves as the signal that the helper has made its request and holds
    // the mutex, so the time-outs below do not depend on how fast it starts.
    ASSERT_EQ(tool.line(), "open 0");
    ASSERT_EQ(tool.line(), "request 0");

    HMTX h;
    EXPECT_EQ(DosCreateMutexSem("/sem32/test/outbox", &h, 0, FALSE), ERROR_DUPLICATE_NAME);
    ASSERT_EQ(DosOpenMutexSem(name, &h), NO_ERROR);
    auto t0 = Clock::now();
    EXPECT_EQ(DosRequestMutexSem(h, 300), ERROR_TIMEOUT);
    long waited = ms_since(t0);
    EXPECT_GE(waited, 299);
    EXPECT_LT(waited, 10000);
    EXPECT_EQ(DosRequestMutexSem(h, 0), ERROR_TIMEOUT);

    // A thread that waits on the other process can still be ended.
    std::atomic<int> stage{0};
    std::atomic<APIRET> rc{0};
    Worker w;
    w.start([&] {
        stage = 1;
        rc = DosRequestMutexSem(h, SEM_INDEFINITE_WAIT);
        stage = 2;
    });
    wait_for(stage, 1);
    DosSleep(100);
    EXPECT_EQ(DosKillThread(w.tid), NO_ERROR);
    wait_for(stage, 2);
    w.join();
    EXPECT_EQ(rc.load(), ERROR_INTERRUPT);

    // A wait for all that fails on the other process's lock keeps none of the others locked.
    HMTX mine;
    ASSERT_EQ(DosCreateMutexSem("\\SEM32\\TEST\\MINE", &mine, 0, FALSE), NO_ERROR);
    // mine is free and h belongs to the helper, so the set cannot be completed. Listing mine first
    // tests that it is given back when h cannot be had.
    SEMRECORD recs[2] = {{mine, 1}, {h, 2}};
    HMUX all;
    ASSERT_EQ(DosCreateMuxWaitSem(nullptr, &all, 2, recs, DCMW_WAIT_ALL), NO_ERROR);
    ULONG user;
    EXPECT_EQ(DosWaitMuxWaitSem(all, 100, &user), ERROR_TIMEOUT);
    {
        // The peer can open the name while mine is still open here, and its request is refused if
        // the failed wait kept the lock. Its destructor ends it with this block.
        Tool peer;
        ASSERT_TRUE(peer.start({"\\SEM32\\TEST\\MINE", "open", "0"}));
        EXPECT_EQ(peer.line(), "open 0");
        EXPECT_EQ(peer.line(), "request 0");
    }
    EXPECT_EQ(DosCloseMuxWaitSem(all), NO_ERROR);
    EXPECT_EQ(DosCloseMutexSem(mine), NO_ERROR);

    // The holder dies holding it; a waiter without limit gets it then.
    std::atomic<int> got{0};
    Worker waiter;
    waiter.start([&] {
        // Plain NO_ERROR is expected after a holder in another process, unlike
        // ERROR_SEM_OWNER_DIED after a thread of this one.
        EXPECT_EQ(DosRequestMutexSem(h, 30000), NO_ERROR);
        got = 1;
        EXPECT_EQ(DosReleaseMutexSem(h), NO_ERROR);
    });
    DosSleep(100);
    EXPECT_EQ(got.load(), 0);
    int status = tool.finish();
    // Taken after the helper has exited, so the bound below measures the hand-over alone.
    auto ended = Clock::now();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    waiter.join();
    EXPECT_EQ(got.load(), 1);
    EXPECT_LT(ms_since(ended), 10000); // promptly, not at the end of its time-out

    // Now this process excludes others.
    ASSERT_EQ(DosRequestMutexSem(h, 0), NO_ERROR);
    Tool other;
    ASSERT_TRUE(other.start({name, "open", "200"}));
    EXPECT_EQ(other.line(), "open 0");
    EXPECT_EQ(other.line(), "request 640");
    other.finish();
    // Released (still open here): the other process gets it.
    EXPECT_EQ(DosReleaseMutexSem(h), NO_ERROR);
    ASSERT_TRUE(other.start({name, "open", "0"}));
    EXPECT_EQ(other.line(), "open 0");
    EXPECT_EQ(other.line(), "request 0");
    // The helper has printed its request line, so it holds the mutex and this process is now the
    // one refused.
    EXPECT_EQ(DosRequestMutexSem(h, 0), ERROR_TIMEOUT);
    other.finish();
    EXPECT_EQ(DosCloseMutexSem(h), NO_ERROR);

    // Nobody has it open any more: the lock file left behind does not count.
    EXPECT_EQ(DosOpenMutexSem(name, &h), ERROR_SEM_NOT_FOUND);
    Tool late;
    // The last open is gone, here and in the helpers, so another process cannot open the name
    // either, while creating it anew below succeeds.
    ASSERT_TRUE(late.start({name, "open", "0"}));
    EXPECT_EQ(late.line(), "open 187");
    late.finish();
    ASSERT_EQ(DosCreateMutexSem(name, &h, 0, FALSE), NO_ERROR);
    EXPECT_EQ(DosCloseMutexSem(h), NO_ERROR);
}
