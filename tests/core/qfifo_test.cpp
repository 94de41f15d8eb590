/*
 * Checks the growing ring Qfifo and QfifoEvs, which pairs such a ring with an event for a consumer
 * thread. Items are small integers dressed as pointers by item() and turned back by num(), so
 * nothing needs freeing. In the threaded case producers push, the consumer waits on the event,
 * drains the ring and resets the event until a stop is requested, then takes what is left and
 * reports itself stopped. Another case holds the ring's mutex to see that a thread asked to end
 * still waits for it.
 */
#include <atomic>
#include <vector>

#include "core/qfifo.h"
#include "core/sem.h"
#include "core_fixture.h"
#include "platform/dos/dos.h"

namespace {

using QfifoTest = MailStoreTest;

intptr_t num(void* p)
{
    return reinterpret_cast<intptr_t>(p);
}
// item(0) would be a null pointer, which a pop passes over, so the tests number their items from
// 1.
void* item(intptr_t n)
{
    return reinterpret_cast<void*>(n);
}

TEST_F(QfifoTest, GrowsAndKeepsOrderAcrossWrap)
{
    Qfifo* f = nullptr;
    ASSERT_EQ(qfifo_create(&f), 0);
    EXPECT_EQ(qfifo_capacity(f), 64u);
    EXPECT_EQ(f->free, 64);
    EXPECT_NE(std::string(f->mutex->name).find("qfifomtx"), std::string::npos);
    // Wrap the ring: 40 in, 30 out, then 60 more (grows while wrapped).
    intptr_t next_in = 1, next_out = 1;
    for (int i = 0; i < 40; i++)
        ASSERT_EQ(qfifo_push(f, item(next_in++)), 0);
    for (int i = 0; i < 30; i++)
        ASSERT_EQ(num(qfifo_pop(f)), next_out++);
    for (int i = 0; i < 60; i++)
        ASSERT_EQ(qfifo_push(f, item(next_in++)), 0);
    // 40 in and 30 out leave 10; 60 more make 70, which no longer fits 64 slots, so the ring
    // doubles. The earlier peak was 40, hence a high water of 70.
    EXPECT_EQ(qfifo_capacity(f), 128u);
    EXPECT_EQ(qfifo_used(f), 70);
    EXPECT_EQ(qfifo_high_water(f), 70);
    while (qfifo_used(f) > 0)
        ASSERT_EQ(num(qfifo_pop(f)), next_out++);
    // Equal counters mean that each pushed number came out once and in order, across both the wrap
    // and the move to the larger ring.
    EXPECT_EQ(next_out, next_in);
    EXPECT_EQ(qfifo_pop(f), nullptr);
    EXPECT_EQ(qfifo_used(f), 0);
    EXPECT_EQ(qfifo_destroy(&f), 0);
    EXPECT_EQ(f, nullptr);
}

TEST_F(QfifoTest, SixtyFourthPushGrowsAndNullSlotsAreSkipped)
{
    Qfifo* f = nullptr;
    qfifo_create(&f);
    for (int i = 1; i <= 63; i++)
        qfifo_push(f, item(i));
    EXPECT_EQ(qfifo_capacity(f), 64u);
    // Growth comes with the 64th item, not the 65th, so a ring of 64 slots holds 63 at rest.
    qfifo_push(f, item(64));
    EXPECT_EQ(qfifo_capacity(f), 128u);
    while (qfifo_used(f))
        qfifo_pop(f);
    qfifo_push(f, nullptr);
    qfifo_push(f, item(7));
    // One pop passes over the null slot and returns 7, and the count drops to 0 for both.
    EXPECT_EQ(num(qfifo_pop(f)), 7);
    EXPECT_EQ(qfifo_used(f), 0);
    qfifo_destroy(&f);
}

TEST_F(QfifoTest, NullFifo)
{
    EXPECT_EQ(qfifo_push(nullptr, item(1)), 2);
    EXPECT_EQ(qfifo_pop(nullptr), nullptr);
    EXPECT_NE(slurp("crv-que.log").find("-qfifo_pop: NULL FIFO or no datastore\r\n"), std::string::npos);
    // A null queue reads as stopped and never started, so a loop that tests these flags ends.
    EXPECT_EQ(qfifo_evs_stop_requested(nullptr), 1);
    EXPECT_EQ(qfifo_evs_is_stopped(nullptr), 1);
    EXPECT_EQ(qfifo_evs_is_started(nullptr), 0);
    Qfifo* none = nullptr;
    EXPECT_EQ(qfifo_destroy(&none), 0);
}

struct Consumer
{
    QfifoEvs* q;
    std::vector<intptr_t> got;
};

// The consumer loop every event queue's thread follows.
void consume(void* p)
{
    Consumer* c = static_cast<Consumer*>(p);
    qfifo_evs_reset(c->q);
    // Raised after the reset: the test starts its producers once it sees this flag, so their posts
    // come after that first reset.
    qfifo_evs_set_started(c->q, 1);
    for (;;)
    {
        qfifo_evs_wait(c->q);
        if (qfifo_evs_stop_requested(c->q))
            break;
        while (qfifo_used(c->q->fifo) > 0)
            if (void* it = qfifo_pop(c->q->fifo))
                c->got.push_back(num(it));
        qfifo_evs_reset(c->q);
    }
    // What came with the stop request.
    while (qfifo_used(c->q->fifo) > 0)
        if (void* it = qfifo_pop(c->q->fifo))
            c->got.push_back(num(it));
    // Comes last, when the leftovers have been taken and this loop needs the ring no more.
    qfifo_evs_set_stopped(c->q, 1);
}

struct Producer
{
    QfifoEvs* q;
    int id;
    std::atomic<bool> done{false};
};

// Must stay below 1000000, the factor that keeps producer and number apart in one value: item 17
// of producer 3 is 3000017.
const int PER_PRODUCER = 20000;

void produce(void* p)
{
    Producer* pr = static_cast<Producer*>(p);
    for (int i = 1; i <= PER_PRODUCER; i++)
        qfifo_evs_push(pr->q, item((intptr_t)pr->id * 1000000 + i));
    pr->done = true;
}

TEST_F(QfifoTest, FourProducersOneConsumerEveryItemOnceInOrder)
{
    QfifoEvs* q = nullptr;
    ASSERT_EQ(qfifo_evs_create(&q, "unit.evs"), 0);
    Consumer c{q, {}};
    ASSERT_GT(PlatBeginThread(consume, 65536, &c), 0);
    while (!qfifo_evs_is_started(q))
        DosSleep(1);
    Producer prods[4] = {{q, 1}, {q, 2}, {q, 3}, {q, 4}};
    for (auto& p : prods)
        ASSERT_GT(PlatBeginThread(produce, 65536, &p), 0);
    // The producers hold pointers into prods, and the count below is only meaningful once all have
    // finished pushing.
    for (auto& p : prods)
        while (!p.done)
            DosSleep(1);
    // Every item must arrive without another post (no lost wake-up).
    for (int i = 0; i < 5000 && c.got.size() < 4u * PER_PRODUCER; i++)
        DosSleep(1);
    EXPECT_EQ(qfifo_evs_destroy(q), nullptr);
    ASSERT_EQ(c.got.size(), 4u * PER_PRODUCER);
    int last[5] = {0, 0, 0, 0, 0};
    for (intptr_t v : c.got)
    {
        int id = (int)(v / 1000000), n = (int)(v % 1000000);
        ASSERT_GE(id, 1);
        ASSERT_LE(id, 4);
        // One comparison catches a lost, a repeated and a reordered item. Producers may interleave
        // freely, so order is tracked per id; the range checks above protect the index into last.
        ASSERT_EQ(n, last[id] + 1) << "producer " << id;
        last[id] = n;
    }
}

TEST_F(QfifoTest, PushOfNullOnlyPosts)
{
    QfifoEvs* q = nullptr;
    qfifo_evs_create(&q, nullptr);
    EXPECT_EQ(qfifo_evs_posts(q), 0u);
    // Unlike a null given to qfifo_push, this one takes no slot: the post count goes from 0 to 1
    // and the ring stays empty.
    EXPECT_EQ(qfifo_evs_push(q, nullptr), 0);
    EXPECT_EQ(qfifo_evs_posts(q), 1u);
    EXPECT_EQ(qfifo_used(q->fifo), 0);
    // No consumer runs: take it apart by hand.
    qfifo_destroy(&q->fifo);
    q->event = EventsemClose(q->event);
    free(q);
}

} // namespace

namespace {

struct EndingPusher
{
    Qfifo* f;
    std::atomic<bool> done{false};
};

void push_while_ending(void* arg)
{
    auto* p = static_cast<EndingPusher*>(arg);
    DosKillThread(PlatThreadId()); // asked to end before it pushes
    qfifo_push(p->f, item(7));
    p->done = true;
}

// A thread asked to end still takes the queue's lock before it touches the queue: it waits for
// the holder instead of going on without the lock.
TEST_F(QfifoTest, ThreadAskedToEndWaitsForTheLock)
{
    Qfifo* f = nullptr;
    ASSERT_EQ(qfifo_create(&f), 0);
    // Taken before the thread starts, so its push is certain to meet a held lock.
    ASSERT_EQ(MutexAcquire(f->mutex, -1), SEM_RC_DONE);
    EndingPusher p{f};
    ASSERT_GT(PlatBeginThread(push_while_ending, 65536, &p), 0);
    // Gives the pusher time to get past the lock if it were going to; done and the count must
    // still be unchanged.
    DosSleep(300);
    EXPECT_FALSE(p.done.load());
    EXPECT_EQ(qfifo_used(f), 0) << "pushed without the lock";
    MutexRelease(f->mutex);
    for (int i = 0; i < 5000 && !p.done; i++)
        DosSleep(1);
    ASSERT_TRUE(p.done.load());
    EXPECT_EQ(num(qfifo_pop(f)), 7);
    qfifo_destroy(&f);
}

} // namespace
