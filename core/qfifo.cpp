// FIFO queues of item pointers and event queues with a consumer thread.
#include "core/qfifo.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/sem.h"
#include "platform/dos/dos.h"

namespace {

// Numbers the queues for their mutex names. fetch_add returns the old value, so the first queue
// gets "qfifomtx000" and the second "qfifomtx001".
std::atomic<unsigned> g_fifo_number{0};
// Counts the pushes under way over all queues together, so two threads pushing to different queues
// raise it too. It only feeds a log line and holds nobody back.
std::atomic<int> g_push_in_progress{0};

const char* const QUE_LOG = "./crv-que.log";

// Runs before the mutex is taken, so the acquire load pairs with the release stores of items in
// grow and qfifo_destroy.
bool null_fifo(const Qfifo* f)
{
    return !f || !__atomic_load_n(&f->items, __ATOMIC_ACQUIRE);
}

// Doubles the ring; items keep their order. False when memory is short (nothing changes).
bool grow(Qfifo* f)
{
    unsigned old_cap = f->capacity;
    void** items = static_cast<void**>(std::realloc(f->items, sizeof(void*) * old_cap * 2));
    if (!items)
        return false;
    std::memset(items + old_cap, 0, sizeof(void*) * old_cap);
    __atomic_store_n(&f->items, items, __ATOMIC_RELEASE); // read unlocked by null_fifo
    // head is the next slot to write and tail the next to read. In a full ring of 64 with both at
    // 10, slots 0 to 9 hold the newest items: they move to 64 to 73 and head becomes 74, so
    // reading runs from 10 to 73 without a gap. With head 64 and tail 0 nothing has wrapped, and
    // the next write simply goes to slot 64.
    if (f->used > 0 && f->head <= f->tail)
    {
        // Wrapped: the slots before head follow the old capacity.
        for (int i = 0; i < f->head; i++)
        {
            items[old_cap + i] = items[i];
            items[i] = nullptr;
        }
        f->head = (int)old_cap + f->head;
    }
    f->free += (int)old_cap;
    __atomic_store_n(&f->capacity, old_cap * 2, __ATOMIC_RELEASE);
    return true;
}

} // namespace

// Returns 0 on success and 1 when memory is short, with *out left NULL then. A NULL out also gives
// 0, though nothing is created. calloc supplies the zero start of head, tail, used and high_water.
int qfifo_create(Qfifo** out)
{
    if (!out)
        return 0;
    *out = nullptr;
    Qfifo* f = static_cast<Qfifo*>(std::calloc(1, sizeof(Qfifo)));
    if (!f)
    {
        log_alloc_error("qfifo_create", (unsigned)sizeof(Qfifo));
        return 1;
    }
    f->items = static_cast<void**>(std::calloc(64, sizeof(void*)));
    if (!f->items)
    {
        log_alloc_error("qfifo_create", (unsigned)(64 * sizeof(void*)));
        std::free(f);
        return 1;
    }
    f->capacity = 64;
    f->free = 64;
    f->number = g_fifo_number.fetch_add(1);
    char name[40];
    std::snprintf(name, sizeof name, "qfifomtx%03lu", (unsigned long)f->number);
    MutexCreate(&f->mutex, name);
    *out = f;
    return 0;
}

// Frees the ring and the queue but not the items still in it: those stay with whoever pushed them,
// so drain the queue first if they need releasing. The caller's pointer is cleared, which makes a
// second call do nothing.
int qfifo_destroy(Qfifo** pfifo)
{
    if (!pfifo || !*pfifo)
        return 0;
    Qfifo* f = *pfifo;
    MutexAcquire(f->mutex, -1);
    std::free(f->items);
    __atomic_store_n(&f->items, nullptr, __ATOMIC_RELEASE);
    MutexRelease(f->mutex);
    f->mutex = MutexClose(f->mutex);
    std::free(f);
    *pfifo = nullptr;
    return 0;
}

int qfifo_push(Qfifo* f, void* item)
{
    if (null_fifo(f))
        return 2;
    // The lock is held for a few stores: a thread asked to end still waits for it, since going
    // on without it would race with the other users of the queue.
    PlatHoldInterrupts hold;
    bool locked = false;
    for (int tries = 0; tries < 2 && !locked; tries++)
    {
        if (MutexAcquire(f->mutex, -1) == SEM_RC_DONE)
            locked = true;
        else
        {
            utils_diag_append(QUE_LOG, "qfifo_push: Failed to acquire mutex.");
            DosSleep(200);
        }
    }
    if (g_push_in_progress.fetch_add(1) > 0)
        utils_diag_append(QUE_LOG, "qfifo_push: More than one instance.");
    int result = 0;
    // A push that fills the ring grows it at once, so a full ring here means that growth failed.
    // It is tried once more before the item is refused.
    if (f->free <= 0 && !grow(f))
    {
        // Full after an earlier failed growth: nothing queued may be overwritten, and this
        // item is not stored.
        result = 3;
    }
    else
    {
        // The index wraps on its next use, not when it reaches the end. head may therefore equal
        // capacity between calls, and a growth in that state lets it run on into the new half.
        if (f->head >= (int)f->capacity)
            f->head = 0;
        f->items[f->head] = item;
        f->head++;
        __atomic_add_fetch(&f->used, 1, __ATOMIC_RELEASE);
        f->free--;
        if (f->used > f->high_water)
            __atomic_store_n(&f->high_water, f->used, __ATOMIC_RELEASE);
        // Growing now leaves room for the next push. On failure the item is already stored, hence
        // 1 and not 3.
        if (f->free <= 0 && !grow(f))
            result = 1;
    }
    g_push_in_progress.fetch_sub(1);
    if (locked)
        MutexRelease(f->mutex);
    return result;
}

// Returns the oldest item that is not NULL, or NULL when none is left. The queue gives up its
// pointer, and the item belongs to the caller.
void* qfifo_pop(Qfifo* f)
{
    if (null_fifo(f))
    {
        utils_diag_append(QUE_LOG, "qfifo_pop: NULL FIFO or no datastore");
        return nullptr;
    }
    PlatHoldInterrupts hold; // as in qfifo_push
    bool locked = MutexAcquire(f->mutex, -1) == SEM_RC_DONE;
    if (!locked)
        utils_diag_append(QUE_LOG, "qfifo_pop: Failed to acquire mutex");
    void* item = nullptr;
    if (f->used > 0)
    {
        // qfifo_push accepts NULL items. They are skipped here, so that a NULL result does not
        // hide real items queued behind them.
        do
        {
            if (f->tail >= (int)f->capacity)
                f->tail = 0;
            item = f->items[f->tail];
            f->items[f->tail] = nullptr;
            f->tail++;
            __atomic_sub_fetch(&f->used, 1, __ATOMIC_RELEASE);
            f->free++;
        } while (!item && f->used > 0);
    }
    if (locked)
        MutexRelease(f->mutex);
    return item;
}

// Reads without the mutex, so the figure may be out of date by the time the caller looks at it.
int qfifo_used(const Qfifo* f)
{
    return f ? __atomic_load_n(&f->used, __ATOMIC_ACQUIRE) : 0;
}

unsigned qfifo_capacity(const Qfifo* f)
{
    return f ? __atomic_load_n(&f->capacity, __ATOMIC_ACQUIRE) : 0;
}

int qfifo_high_water(const Qfifo* f)
{
    return f ? __atomic_load_n(&f->high_water, __ATOMIC_ACQUIRE) : 0;
}

void qfifo_dump(const Qfifo* f)
{
    if (!f)
        return;
    // Applies the same wrap to tail as qfifo_pop, but without storing it, to show the slot the
    // next pop would read.
    void* peek = f->items ? f->items[f->tail >= (int)f->capacity ? 0 : f->tail] : nullptr;
    log_vwrite(4, 1, "qfifo_pop: internals. head/tail [%d/%d], peek [%p], free/used [%d/%d]", f->head, f->tail, peek,
               f->free, f->used);
}

// Builds both halves or none: when the FIFO can't be made, the event is closed again and *out
// stays NULL.
int qfifo_evs_create(QfifoEvs** out, const char* event_name)
{
    if (!out)
        return 0;
    *out = nullptr;
    QfifoEvs* q = static_cast<QfifoEvs*>(std::calloc(1, sizeof(QfifoEvs)));
    if (!q)
    {
        log_alloc_error("qfifo_evs_create", (unsigned)sizeof(QfifoEvs));
        return 1;
    }
    EventsemCreate(&q->event, event_name);
    if (qfifo_create(&q->fifo) != 0)
    {
        q->event = EventsemClose(q->event);
        std::free(q);
        return 1;
    }
    *out = q;
    return 0;
}

// Shuts down together with the consumer thread, which must still be running: it has to see
// stop_requested and then call qfifo_evs_set_stopped(q, 1) as its last use of q, because q is
// freed right after. Returns NULL once all is released. If the event can't be posted, q comes back
// still allocated, with the stop already requested.
QfifoEvs* qfifo_evs_destroy(QfifoEvs* q)
{
    if (!q)
        return nullptr;
    // Cleared before the stop is requested; in the other order a quick consumer's answer could be
    // wiped out and the wait below would not end.
    qfifo_evs_set_stopped(q, 0);
    qfifo_evs_set_stop(q, 1);
    if (EventSemSet(q->event) != SEM_RC_DONE)
        return q;
    while (!qfifo_evs_is_stopped(q))
        DosSleep(1);
    q->event = EventsemClose(q->event);
    qfifo_destroy(&q->fifo);
    std::free(q);
    return nullptr;
}

int qfifo_evs_push(QfifoEvs* q, void* item)
{
    if (!q)
        return 0;
    // A NULL item queues nothing and only posts the event, which wakes the consumer to look at its
    // flags.
    if (item)
    {
        int rc = qfifo_push(q->fifo, item);
        if (rc != 0)
            return rc;
    }
    EventSemSet(q->event);
    return 0;
}

int qfifo_evs_wait(QfifoEvs* q)
{
    return q ? EventSemWait(q->event, -1) : 0;
}

// 0 stands for no posts as well as for a NULL queue or a failed query.
unsigned long qfifo_evs_posts(QfifoEvs* q)
{
    ULONG n = 0;
    if (!q || EventSemCount(q->event, &n) != SEM_RC_DONE)
        return 0;
    return n;
}

int qfifo_evs_reset(QfifoEvs* q)
{
    if (!q)
        return 0;
    // Clear first, then look at the FIFO. qfifo_evs_push stores its item before it posts, so a
    // post wiped out by this clear has its item counted already and the check below posts again.
    // Checking first would leave a gap in which a post is lost.
    int rc = EventSemClear(q->event);
    // A push between the consumer's last pop and this reset must not go unnoticed.
    if (qfifo_used(q->fifo) > 0)
        EventSemSet(q->event);
    return rc;
}

namespace {

int load_flag(const int* f)
{
    return __atomic_load_n(f, __ATOMIC_ACQUIRE);
}

// Stores the flag as 0 or 1 and returns the earlier value, so a caller can tell whether it was the
// one to change it.
int swap_flag(int* f, int flag)
{
    return __atomic_exchange_n(f, flag ? 1 : 0, __ATOMIC_ACQ_REL);
}

} // namespace

int qfifo_evs_is_started(const QfifoEvs* q)
{
    return q ? load_flag(&q->started) : 0;
}

// A NULL queue counts as asked to stop, and as stopped in qfifo_evs_is_stopped, so loops that wait
// on either flag end.
int qfifo_evs_stop_requested(const QfifoEvs* q)
{
    return q ? load_flag(&q->stop_requested) : 1;
}

int qfifo_evs_is_stopped(const QfifoEvs* q)
{
    return q ? load_flag(&q->stopped) : 1;
}

int qfifo_evs_set_started(QfifoEvs* q, int flag)
{
    return q ? swap_flag(&q->started, flag) : 0;
}

int qfifo_evs_set_stop(QfifoEvs* q, int flag)
{
    return q ? swap_flag(&q->stop_requested, flag) : 0;
}

int qfifo_evs_set_stopped(QfifoEvs* q, int flag)
{
    return q ? swap_flag(&q->stopped, flag) : 0;
}
