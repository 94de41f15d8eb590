/*
 * Checks the result codes of the mutex and event wrappers, and the names built for them. The
 * timing cases need a second thread: the test passes it a Holder, and the two take turns through
 * its atomic stage, where 1 says the worker owns the mutex, 2 tells it to let go and 3 says it has
 * done so. A worker can also end while still owning the mutex, which leads to the dead owner
 * result. The codes expected are 0 for success, 3 for a timeout, 4 for a name already in use, 7
 * for a null record pointer and 9 for an owner that ended.
 */
#include <atomic>
#include <cstring>

#include "core/sem.h"
#include "core_fixture.h"
#include "platform/dos/dos.h"

namespace {

using SemWrapTest = MailStoreTest;

// Drops the leading slash of the working directory and turns the others round, so /tmp/a gives
// 3\tmp\a. It must be called from the same directory as the code under test.
std::string instance_part()
{
    std::string cwd = std::filesystem::current_path().string().substr(1);
    for (auto& c : cwd)
        if (c == '/')
            c = '\\';
    return "3\\" + cwd;
}

TEST_F(SemWrapTest, NamesCarryTheInstancePart)
{
    // A missing leading backslash is added, one on the last part is not doubled, and an empty or
    // null last part leaves no trailing backslash.
    char buf[512];
    EXPECT_EQ(std::string(message_ipc_make_name(buf, sizeof buf, "\\sem32", "logging.mtx")),
              "\\sem32\\" + instance_part() + "\\logging.mtx");
    EXPECT_EQ(std::string(message_ipc_make_name(buf, sizeof buf, "\\queues\\corvel", "\\termq")),
              "\\queues\\corvel\\" + instance_part() + "\\termq");
    EXPECT_EQ(std::string(message_ipc_make_name(buf, sizeof buf, "\\pipe\\crvrunning", "")),
              "\\pipe\\crvrunning\\" + instance_part());
    EXPECT_EQ(std::string(message_ipc_make_name(buf, sizeof buf, "sharemem", nullptr)), "\\sharemem\\" + instance_part());
    // Eight bytes hold seven characters and the terminator, so the long name must be cut to fit.
    char small[8];
    message_ipc_make_name(small, sizeof small, "\\sem32", "x");
    EXPECT_EQ(std::strlen(small), 7u);
}

TEST_F(SemWrapTest, MutexCodes)
{
    SemRecord* m = nullptr;
    ASSERT_EQ(MutexCreate(&m, "unit.mtx"), 0);
    ASSERT_NE(m, nullptr);
    EXPECT_NE(std::string(m->name).find("\\unit.mtx"), std::string::npos);
    // Starts as a non-null value, so the null check below proves that the failed create cleared
    // it.
    SemRecord* dup = reinterpret_cast<SemRecord*>(1);
    EXPECT_EQ(MutexCreate(&dup, "unit.mtx"), 4);
    EXPECT_EQ(dup, nullptr);
    EXPECT_EQ(MutexRelease(m), 0); // not owned: still 0
    EXPECT_EQ(MutexAcquire(m, -1), 0);
    EXPECT_EQ(MutexRelease(m), 0);
    EXPECT_EQ(MutexClose(m), nullptr);

    SemRecord* anon = nullptr;
    ASSERT_EQ(MutexCreate(&anon, nullptr), 0);
    EXPECT_STREQ(anon->name, "");
    EXPECT_EQ(MutexClose(anon), nullptr);

    EXPECT_EQ(MutexCreate(nullptr, "x"), 7);
    EXPECT_EQ(MutexAcquire(nullptr, 0), 7);
    EXPECT_EQ(MutexRelease(nullptr), 7);
    EXPECT_EQ(MutexClose(nullptr), nullptr);
}

struct Holder
{
    SemRecord* m;
    std::atomic<int> stage{0};
    bool end_holding;
};

void hold(void* p)
{
    Holder* h = static_cast<Holder*>(p);
    MutexAcquire(h->m, -1);
    h->stage = 1;
    if (h->end_holding)
        return; // ends while holding it
    while (h->stage != 2)
        DosSleep(1);
    MutexRelease(h->m);
    h->stage = 3;
}

TEST_F(SemWrapTest, TimeoutAndDeadOwner)
{
    SemRecord* m = nullptr;
    ASSERT_EQ(MutexCreate(&m, nullptr), 0);
    Holder h{m, {}, false};
    int tid = PlatBeginThread(hold, 65536, &h);
    ASSERT_GT(tid, 0);
    // Without this wait the test could take the mutex before the worker does, and the two timeouts
    // would not occur.
    while (h.stage != 1)
        DosSleep(1);
    EXPECT_EQ(MutexAcquire(m, 0), 3);
    EXPECT_EQ(MutexAcquire(m, 20), 3);
    h.stage = 2;
    TID t = tid;
    DosWaitThread(&t, DCWW_WAIT);
    EXPECT_EQ(MutexAcquire(m, 1000), 0);
    MutexRelease(m);

    Holder dead{m, {}, true};
    tid = PlatBeginThread(hold, 65536, &dead);
    t = tid;
    DosWaitThread(&t, DCWW_WAIT);
    // The owner ended while holding it: the request fails with 9, is written to crv-sem.log,
    // and the mutex is free again for the next request.
    EXPECT_EQ(MutexAcquire(m, 1000), 9);
    EXPECT_NE(slurp("crv-sem.log").find("MutexAcquire: Failed to acquire mutex. os-rc [0x69/105]"), std::string::npos);
    EXPECT_EQ(MutexAcquire(m, 1000), 0);
    MutexRelease(m);
    EXPECT_EQ(MutexClose(m), nullptr);
}

TEST_F(SemWrapTest, EventCodes)
{
    SemRecord* e = nullptr;
    ASSERT_EQ(EventsemCreate(&e, "unit.evs"), 0);
    EXPECT_EQ(EventSemWait(e, 0), 3);
    EXPECT_EQ(EventSemClear(e), 0); // already reset
    EXPECT_EQ(EventSemSet(e), 0);
    EXPECT_EQ(EventSemSet(e), 0); // already posted
    ULONG n = 0;
    EXPECT_EQ(EventSemCount(e, &n), 0);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(EventSemWait(e, 0), 0); // and resets
    EXPECT_EQ(EventSemWait(e, 0), 3);
    EXPECT_EQ(EventsemClose(e), nullptr);
    for (int rc : {EventSemWait(nullptr, 0), EventSemSet(nullptr), EventSemClear(nullptr), EventSemCount(nullptr, &n)})
        EXPECT_EQ(rc, 7);
}

} // namespace
