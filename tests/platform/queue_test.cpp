/*
 * Checks the queue calls of the dos layer within one process: names, reading order, peeking by
 * element code, purging, closing and blocked waits. Two helpers gather the output parameters of a
 * read or a peek into one struct, so that a test can compare the return code and the values
 * together. The fixture keeps the owner's handle and closes it after the test; a test that closes
 * the queue itself zeroes that handle. The blocking test runs its waits on layer threads, which
 * report back through atomics.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/queue_internal.h"

namespace {

// Zeroed before the call, so after an error the fields hold zero or whatever the call itself left
// there. The data pointer is passed on as received, and pid is filled by read_one but stays 0
// after a peek.
struct Read
{
    APIRET rc;
    ULONG request;
    ULONG length;
    void* data;
    BYTE priority;
    PID pid;
};

// With the defaults it takes the next element in queue order and returns ERROR_QUE_EMPTY instead
// of blocking. A nonzero element is a code obtained from peek and takes that element out of turn.
Read read_one(HQUEUE hq, ULONG element = 0, ULONG wait = DCWW_NOWAIT)
{
    REQUESTDATA req{};
    Read r{};
    r.rc = DosReadQueue(hq, &req, &r.length, &r.data, element, wait, &r.priority, 0);
    r.request = req.data;
    r.pid = req.pid;
    return r;
}

// element works in both directions: 0 starts at the front, and a code left by the last peek moves
// on to the element after it.
Read peek(HQUEUE hq, ULONG* element)
{
    REQUESTDATA req{};
    Read r{};
    r.rc = DosPeekQueue(hq, &req, &r.length, &r.data, element, DCWW_NOWAIT, &r.priority, 0);
    r.request = req.data;
    return r;
}

// A queue owned by the test, closed at the end.
struct QueueFixture : ::testing::Test
{
    HQUEUE hq = 0;
    void make(ULONG order, const char* name = "\\QUEUES\\test\\q")
    {
        ASSERT_EQ(DosCreateQueue(&hq, order, name), NO_ERROR);
    }
    void TearDown() override
    {
        if (hq)
            DosCloseQueue(hq);
    }
};

} // namespace

TEST(Queue, NamesAreCheckedAndFoundInEitherCaseAndSlash)
{
    struct
    {
        const char* name;
        APIRET rc;
    } cases[] = {
        {"\\QUEUES\\a", NO_ERROR}, {"/queues/b", NO_ERROR}, {"\\Queues/c\\d", NO_ERROR},
        {nullptr, ERROR_INVALID_NAME}, {"", ERROR_INVALID_NAME}, {"\\QUEUES\\", ERROR_INVALID_NAME},
        {"QUEUES\\a", ERROR_INVALID_NAME}, {"\\QUEUE\\a", ERROR_INVALID_NAME}, {"\\PIPE\\a", ERROR_INVALID_NAME},
    };
    for (auto& c : cases)
    {
        HQUEUE hq = 0;
        EXPECT_EQ(DosCreateQueue(&hq, QUE_FIFO, c.name), c.rc) << (c.name ? c.name : "(null)");
        if (c.rc == NO_ERROR)
        {
            EXPECT_EQ(DosCloseQueue(hq), NO_ERROR);
        }
    }

    HQUEUE owner = 0, other = 0, writer = 0;
    ASSERT_EQ(DosCreateQueue(&owner, QUE_FIFO | QUE_CONVERT_ADDRESS, "\\QUEUES\\Corvel\\TermQ"), NO_ERROR);
    EXPECT_EQ(DosCreateQueue(&other, QUE_FIFO, "/queues/corvel/termq"), ERROR_QUE_DUPLICATE);
    EXPECT_EQ(DosOpenQueue(nullptr, &writer, "\\QUEUES\\nothing"), ERROR_QUE_NAME_NOT_EXIST);
    PID owner_pid = 0;
    ASSERT_EQ(DosOpenQueue(&owner_pid, &writer, "/QUEUES/CORVEL/termq"), NO_ERROR);
    EXPECT_EQ(owner_pid, (PID)getpid());
    // Opening gives a handle of its own, so closing the writer below leaves the owner's handle
    // valid.
    EXPECT_NE(writer, owner);
    int value = 5;
    ASSERT_EQ(DosWriteQueue(writer, 9, sizeof value, &value, 0), NO_ERROR);
    Read r = read_one(owner);
    ASSERT_EQ(r.rc, NO_ERROR);
    EXPECT_EQ(r.request, 9u);
    EXPECT_EQ(r.length, sizeof value);
    // The reader receives the writer's own pointer, so value has to stay alive until the element
    // is read.
    EXPECT_EQ(r.data, &value);
    EXPECT_EQ(r.pid, (PID)getpid());
    EXPECT_EQ(DosCloseQueue(writer), NO_ERROR);
    EXPECT_EQ(DosCloseQueue(writer), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosCloseQueue(owner), NO_ERROR);
    EXPECT_EQ(DosCreateQueue(&owner, 3, "\\QUEUES\\bad"), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosCreateQueue(&owner, 0x100, "\\QUEUES\\bad"), ERROR_INVALID_PARAMETER);
}

TEST_F(QueueFixture, ReadsInTheQueuesOrder)
{
    struct
    {
        ULONG order;
        std::vector<ULONG> expected; // request words in reading order
    } cases[] = {
        {QUE_FIFO, {1, 2, 3, 4, 5}},
        {QUE_LIFO, {5, 4, 3, 2, 1}},
        {QUE_PRIORITY, {2, 5, 1, 3, 4}}, // 15 before 3 before 0, first come first within one
    };
    // Request word i + 1 gets priorities[i], so 2 and 5 have 15, 1 and 3 have 3, and 4 has 0.
    const ULONG priorities[] = {3, 15, 3, 0, 15};
    for (auto& c : cases)
    {
        make(c.order);
        for (ULONG i = 0; i < 5; i++)
            ASSERT_EQ(DosWriteQueue(hq, i + 1, 0, nullptr, priorities[i]), NO_ERROR);
        ULONG count = 0;
        EXPECT_EQ(DosQueryQueue(hq, &count), NO_ERROR);
        EXPECT_EQ(count, 5u);
        std::vector<ULONG> got;
        for (;;)
        {
            Read r = read_one(hq);
            if (r.rc != NO_ERROR)
            {
                EXPECT_EQ(r.rc, ERROR_QUE_EMPTY);
                break;
            }
            got.push_back(r.request);
            // A priority queue hands back the written priority, for instance 15 for request 2; the
            // other two orders report 0 although the same priorities were passed in.
            EXPECT_EQ((ULONG)r.priority, c.order == QUE_PRIORITY ? priorities[r.request - 1] : 0u);
        }
        EXPECT_EQ(got, c.expected) << "order " << c.order;
        ASSERT_EQ(DosCloseQueue(hq), NO_ERROR);
        hq = 0;
    }
    make(QUE_PRIORITY);
    // Priorities end at 15, so 16 is refused rather than clipped.
    EXPECT_EQ(DosWriteQueue(hq, 1, 0, nullptr, 16), ERROR_INVALID_PARAMETER);
}

TEST_F(QueueFixture, PeekWalksTheElementsAndReadTakesTheOneNamed)
{
    make(QUE_FIFO);
    for (ULONG i = 1; i <= 3; i++)
        ASSERT_EQ(DosWriteQueue(hq, i, i * 10, nullptr, 0), NO_ERROR);
    ULONG codes[3] = {};
    ULONG element = 0;
    for (ULONG i = 0; i < 3; i++)
    {
        Read r = peek(hq, &element);
        ASSERT_EQ(r.rc, NO_ERROR);
        EXPECT_EQ(r.request, i + 1);
        EXPECT_EQ(r.length, (i + 1) * 10);
        codes[i] = element;
    }
    EXPECT_NE(codes[0], codes[1]);
    EXPECT_EQ(peek(hq, &element).rc, ERROR_QUE_EMPTY); // nothing after the last
    ULONG count = 0;
    DosQueryQueue(hq, &count);
    EXPECT_EQ(count, 3u); // peeking takes nothing

    Read middle = read_one(hq, codes[1]);
    ASSERT_EQ(middle.rc, NO_ERROR);
    EXPECT_EQ(middle.request, 2u);
    EXPECT_EQ(read_one(hq, codes[1]).rc, ERROR_QUE_ELEMENT_NOT_EXIST);
    // A code whose element is gone no longer marks a place to go on from, so peek reports that
    // instead of an empty queue.
    element = codes[1];
    EXPECT_EQ(peek(hq, &element).rc, ERROR_QUE_ELEMENT_NOT_EXIST);
    EXPECT_EQ(read_one(hq).request, 1u);
    EXPECT_EQ(read_one(hq).request, 3u);
    EXPECT_EQ(read_one(hq).rc, ERROR_QUE_EMPTY);
    element = 0;
    EXPECT_EQ(peek(hq, &element).rc, ERROR_QUE_EMPTY);
}

TEST_F(QueueFixture, PurgeEmptiesAndCloseEndsEveryHandle)
{
    make(QUE_FIFO, "\\QUEUES\\purge");
    HQUEUE writer = 0;
    ASSERT_EQ(DosOpenQueue(nullptr, &writer, "\\QUEUES\\purge"), NO_ERROR);
    ASSERT_EQ(DosWriteQueue(writer, 1, 0, nullptr, 0), NO_ERROR);
    // Elements the layer allocated are freed by a purge or by the end of the queue.
    ASSERT_EQ(plat_queue_write_owned("\\QUEUES\\purge", 0, 4, malloc(4), 0), NO_ERROR);
    ASSERT_EQ(DosPurgeQueue(hq), NO_ERROR);
    ULONG count = 9;
    EXPECT_EQ(DosQueryQueue(hq, &count), NO_ERROR);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(read_one(hq).rc, ERROR_QUE_EMPTY);
    // Leaves an allocated element behind, so that the close has one to dispose of.
    ASSERT_EQ(plat_queue_write_owned("\\QUEUES\\purge", 0, 4, malloc(4), 0), NO_ERROR);

    ASSERT_EQ(DosCloseQueue(hq), NO_ERROR);
    HQUEUE old = hq;
    hq = 0;
    // The end of the queue makes the writer's handle useless for writing, yet closing that handle
    // further down still succeeds.
    EXPECT_EQ(DosWriteQueue(writer, 2, 0, nullptr, 0), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosQueryQueue(old, &count), ERROR_INVALID_HANDLE);
    EXPECT_EQ(read_one(old).rc, ERROR_INVALID_HANDLE);
    EXPECT_EQ(plat_queue_write_owned("\\QUEUES\\purge", 0, 4, malloc(4), 0), ERROR_QUE_NAME_NOT_EXIST);
    EXPECT_EQ(DosCloseQueue(writer), NO_ERROR);
    // The name is free again; the old handle stays stale even if its slot is reused.
    make(QUE_FIFO, "\\QUEUES\\purge");
    EXPECT_EQ(DosWriteQueue(old, 3, 0, nullptr, 0), ERROR_INVALID_HANDLE);
}

namespace {

// Shared by the test and its waiting thread: hq and peek are set before the thread starts, the
// atomics are written by it. rc starts at 0xFFFF so that a missing result cannot pass for
// NO_ERROR.
struct Waiter
{
    HQUEUE hq = 0;
    bool peek = false;
    std::atomic<bool> started{false};
    std::atomic<APIRET> rc{0xFFFF};
    std::atomic<ULONG> request{0};
};

void wait_thread(void* p)
{
    Waiter* w = static_cast<Waiter*>(p);
    REQUESTDATA req{};
    ULONG len = 0;
    void* data = nullptr;
    ULONG element = 0;
    w->started = true;
    APIRET rc = w->peek ? DosPeekQueue(w->hq, &req, &len, &data, &element, DCWW_WAIT, nullptr, 0)
                        : DosReadQueue(w->hq, &req, &len, &data, 0, DCWW_WAIT, nullptr, 0);
    w->request = req.data;
    w->rc = rc;
}

// Starts a waiter, lets it block, runs act and returns how long the waiter took to finish.
template <class Act>
double run_waiter(Waiter& w, Act act)
{
    int tid = PlatBeginThread(wait_thread, 0, &w);
    EXPECT_GT(tid, 0);
    while (!w.started)
        DosSleep(1);
    // started is set just before the blocking call, so the flag alone does not show that the
    // thread is waiting; the pause makes that likely.
    DosSleep(100);
    auto t0 = std::chrono::steady_clock::now();
    act((TID)tid);
    TID t = (TID)tid;
    DosWaitThread(&t, DCWW_WAIT);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

TEST_F(QueueFixture, BlockedReadersWakeForAnElementAnEndRequestOrTheClose)
{
    make(QUE_FIFO);
    for (bool use_peek : {false, true})
    {
        Waiter got;
        got.hq = hq;
        got.peek = use_peek;
        run_waiter(got, [&](TID) { DosWriteQueue(hq, 77, 0, nullptr, 0); });
        EXPECT_EQ(got.rc.load(), NO_ERROR);
        EXPECT_EQ(got.request.load(), 77u);
        // A peek leaves element 77 in the queue, and the next waiter would then return at once
        // instead of blocking.
        DosPurgeQueue(hq);

        Waiter killed;
        killed.hq = hq;
        killed.peek = use_peek;
        double secs = run_waiter(killed, [](TID tid) { DosKillThread(tid); });
        EXPECT_EQ(killed.rc.load(), ERROR_INTERRUPT);
        EXPECT_LT(secs, 2.0);
    }
    Waiter closed;
    closed.hq = hq;
    // Closing the queue under a blocked reader fails its wait with ERROR_INVALID_HANDLE; hq is
    // zeroed so that TearDown does not close it again.
    run_waiter(closed, [&](TID) {
        DosCloseQueue(hq);
        hq = 0;
    });
    EXPECT_EQ(closed.rc.load(), ERROR_INVALID_HANDLE);
}
