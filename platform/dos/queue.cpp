// Queues within the process: named, in first-in-first-out, last-in-first-out or priority order.
// The creator's handle owns the queue; closing it ends the queue for every other handle.
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "platform/dos/dos_internal.h"
#include "platform/dos/queue_internal.h"
#include "platform/handle_table.h"

namespace {

// Calls resolve a handle or name under the registry lock, copy out a shared pointer to the queue,
// let go of that lock and only then lock the queue itself, so the two locks are never held
// together. Because a queue can be closed between those two steps, operations test its closed flag
// again once they hold its own lock. Writers link an element at the place the queue's order
// demands and wake the waiters; readers unlink the first element or one named by its code, while
// peeking leaves it in place. Data travels as a bare pointer throughout and is never copied.
constexpr ULONG kMaxPriority = 15;

struct Element
{
    ULONG code;
    ULONG request;
    ULONG length;
    void* data;
    BYTE priority;
    PID pid;
    bool owned; // data was allocated by the layer and is freed here unless a reader took it
};

struct Queue
{
    // Set by DosCreateQueue before the queue can be found by anyone else and not changed
    // afterwards, which is why both this and the key are read without m.
    ULONG order = QUE_FIFO;
    std::string key;

    std::mutex m; // guards the fields below
    std::condition_variable cv;
    std::list<Element> elements;
    ULONG next_code = 1;
    bool closed = false;

    ~Queue() { drop_all(); }

    // Frees what the layer owns and forgets every element; m held (or the queue unreachable).
    void drop_all()
    {
        for (Element& e : elements)
            if (e.owned)
                free(e.data);
        elements.clear();
    }

    // Codes start at 1 and skip 0 when the counter wraps, since 0 passed to a read or peek means
    // the first element. m must be held.
    ULONG new_code()
    {
        ULONG c = next_code++;
        if (next_code == 0)
            next_code = 1;
        return c;
    }

    std::list<Element>::iterator find(ULONG code)
    {
        for (auto it = elements.begin(); it != elements.end(); ++it)
            if (it->code == code)
                return it;
        return elements.end();
    }

    // Called with m held. Reading takes from the front, so the order is settled entirely here.
    void insert(Element e)
    {
        if (order == QUE_LIFO)
            elements.push_front(e);
        else if (order == QUE_PRIORITY)
        {
            auto it = elements.begin();
            // Passing equal priorities keeps first-in-first-out order among them: with 9, 5, 5, 2
            // queued, a new 5 lands after the second 5 and before the 2.
            while (it != elements.end() && it->priority >= e.priority)
                ++it;
            elements.insert(it, e);
        }
        else
            elements.push_back(e);
        // Readers and peekers share this condition variable but wait for different things, so
        // waking a single thread could pick one that cannot proceed.
        cv.notify_all();
    }
};

struct Slot
{
    // Keeps the queue object alive for handles that outlast the owner's close; they then find it
    // closed rather than gone.
    std::shared_ptr<Queue> q;
    bool owner = false;
};

struct Registry
{
    std::mutex m;
    PlatHandleTable<Slot> handles{PLAT_HANDLE_QUEUE};
    // An entry goes when the owner closes, not when the last handle does, so a new queue may take
    // the name while old handles still refer to the earlier one.
    std::map<std::string, std::shared_ptr<Queue>> names;
};

Registry& registry()
{
    static Registry* r = new Registry; // lives to the very end of the process
    return *r;
}

bool is_slash(char c)
{
    return c == '\\' || c == '/';
}

// The name's lookup key (upper case, backslashes), or "" when it is no queue name.
std::string name_key(PCSZ name)
{
    static const char prefix[] = "QUEUES";
    if (!name || !is_slash(name[0]))
        return {};
    // A name shorter than the prefix stops here at its terminating zero, so nothing beyond the
    // string is read.
    for (size_t i = 0; i < sizeof prefix - 1; i++)
        if (std::toupper((unsigned char)name[1 + i]) != prefix[i])
            return {};
    // sizeof prefix counts the terminating zero and is 7, which is also the index just after the
    // leading slash and six letters. "/queues/print" passes and becomes "\QUEUES\PRINT";
    // "\QUEUES\" with nothing after it is refused.
    if (!is_slash(name[sizeof prefix]) || name[sizeof prefix + 1] == '\0')
        return {};
    std::string key;
    for (const char* p = name; *p; p++)
        key += is_slash(*p) ? '\\' : (char)std::toupper((unsigned char)*p);
    return key;
}

// r.m held. 0 when the table is full.
HQUEUE add_handle(Registry& r, std::shared_ptr<Queue> q, bool owner)
{
    return r.handles.add(Slot{std::move(q), owner});
}

// r.m held. The slot of a live handle, or nullptr.
Slot* find_slot(Registry& r, HQUEUE hq)
{
    return r.handles.get(hq);
}

// r.m held.
void remove_slot(Registry& r, HQUEUE hq)
{
    r.handles.remove(hq);
}

// The returned reference keeps the queue in existence after the registry lock is dropped, even if
// another thread closes the handle meanwhile. It does not keep the queue open.
std::shared_ptr<Queue> get_queue(HQUEUE hq)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.m);
    Slot* s = find_slot(r, hq);
    return s ? s->q : nullptr;
}

// Call with the queue's lock held, as e lives in its list. Only the data pointer is handed over,
// and the priority is reported as 0 unless the queue is in priority order.
void fill(const Element& e, ULONG order, REQUESTDATA* req, ULONG* length, void** data, BYTE* priority)
{
    req->pid = e.pid;
    req->data = e.request;
    *length = e.length;
    *data = e.data;
    if (priority)
        *priority = order == QUE_PRIORITY ? e.priority : 0;
}

// A priority above 15 is an error only for a priority queue; a first-in-first-out queue accepts 20
// and stores 0. On failure the data is untouched and stays the caller's to deal with.
APIRET write_element(Queue& q, ULONG request, ULONG length, void* data, ULONG priority, bool owned)
{
    if (q.order == QUE_PRIORITY && priority > kMaxPriority)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> g(q.m);
    if (q.closed)
        return ERROR_INVALID_HANDLE;
    Element e{q.new_code(), request, length, data, (BYTE)(q.order == QUE_PRIORITY ? priority : 0),
              (PID)getpid(), owned};
    q.insert(e);
    return NO_ERROR;
}

// Only for waits that did not end in PLAT_WAIT_OK.
APIRET wait_result(PlatWaitResult w)
{
    return w == PLAT_WAIT_INTERRUPTED ? ERROR_INTERRUPT : ERROR_TIMEOUT;
}

} // namespace

bool plat_queue_name_valid(PCSZ name)
{
    return !name_key(name).empty();
}

APIRET plat_queue_write_owned(PCSZ name, ULONG request, ULONG length, void* data, ULONG priority)
{
    std::string key = name_key(name);
    std::shared_ptr<Queue> q;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> g(r.m);
        auto it = r.names.find(key);
        if (it != r.names.end())
            q = it->second;
    }
    APIRET rc = q ? write_element(*q, request, length, data, priority, true) : ERROR_QUE_NAME_NOT_EXIST;
    // The caller gives up data whatever the outcome: a missing name, a closed queue or a bad
    // priority frees it here, and after success the element carries it.
    if (rc != NO_ERROR)
        free(data);
    return rc;
}

APIRET DosCreateQueue(HQUEUE* hq, ULONG priority, PCSZ name)
{
    if (!hq)
        return ERROR_INVALID_PARAMETER;
    ULONG order = priority & 3;
    // The low two bits choose the order, and a value there above QUE_PRIORITY is refused.
    // QUE_CONVERT_ADDRESS is accepted but changes nothing; other bits are errors.
    if ((priority & ~(3UL | QUE_CONVERT_ADDRESS)) != 0 || order > QUE_PRIORITY)
        return ERROR_INVALID_PARAMETER;
    std::string key = name_key(name);
    if (key.empty())
        return ERROR_INVALID_NAME;
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.m);
    if (r.names.count(key))
        return ERROR_QUE_DUPLICATE;
    auto q = std::make_shared<Queue>();
    q->order = order;
    q->key = key;
    // The handle comes before the name, so a full table leaves no name registered without an owner
    // to close it.
    HQUEUE h = add_handle(r, q, true);
    if (!h)
        return ERROR_TOO_MANY_HANDLES;
    r.names[key] = q;
    *hq = h;
    return NO_ERROR;
}

APIRET DosOpenQueue(PID* owner, HQUEUE* hq, PCSZ name)
{
    if (!hq)
        return ERROR_INVALID_PARAMETER;
    std::string key = name_key(name);
    if (key.empty())
        return ERROR_INVALID_NAME;
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.m);
    auto it = r.names.find(key);
    if (it == r.names.end())
        return ERROR_QUE_NAME_NOT_EXIST;
    HQUEUE h = add_handle(r, it->second, false);
    if (!h)
        return ERROR_TOO_MANY_HANDLES;
    *hq = h;
    // Queues do not reach beyond this process, so the owner is necessarily the calling process.
    if (owner)
        *owner = (PID)getpid();
    return NO_ERROR;
}

APIRET DosWriteQueue(HQUEUE hq, ULONG request, ULONG length, const void* data, ULONG priority)
{
    auto q = get_queue(hq);
    if (!q)
        return ERROR_INVALID_HANDLE;
    // The caller's pointer is queued as it is, so the memory must stay valid until it has been
    // read. Not being marked as owned, it is never freed by a purge or a close.
    return write_element(*q, request, length, const_cast<void*>(data), priority, false);
}

// The event semaphore argument is not used: DCWW_NOWAIT returns ERROR_QUE_EMPTY at once and
// nothing is posted later; callers that must wait use DCWW_WAIT.
APIRET DosReadQueue(HQUEUE hq, REQUESTDATA* req, ULONG* length, void** data, ULONG element,
                    ULONG wait, BYTE* priority, HEV hev)
{
    (void)hev;
    if (!req || !length || !data || (wait != DCWW_WAIT && wait != DCWW_NOWAIT))
        return ERROR_INVALID_PARAMETER;
    auto q = get_queue(hq);
    if (!q)
        return ERROR_INVALID_HANDLE;
    std::unique_lock<std::mutex> lk(q->m);
    if (q->closed)
        return ERROR_INVALID_HANDLE;
    auto it = q->elements.end();
    if (element != 0)
    {
        // A read by code never waits, even with DCWW_WAIT: the element is there now or the call
        // fails.
        it = q->find(element);
        if (it == q->elements.end())
            return ERROR_QUE_ELEMENT_NOT_EXIST;
    }
    else
    {
        if (q->elements.empty() && wait == DCWW_NOWAIT)
            return ERROR_QUE_EMPTY;
        // With an element already present the condition holds at once. Closing must also satisfy
        // it, or a reader of a queue that has ended would sleep on without limit.
        PlatWaitResult w = plat_cv_wait(lk, q->cv, q, -1, [&] { return q->closed || !q->elements.empty(); });
        if (w != PLAT_WAIT_OK)
            return wait_result(w);
        if (q->closed)
            return ERROR_INVALID_HANDLE;
        it = q->elements.begin();
    }
    fill(*it, q->order, req, length, data, priority);
    q->elements.erase(it); // the reader now owns the data
    return NO_ERROR;
}

// *element 0 looks at the first element; the code of an element looks at the one after it.
APIRET DosPeekQueue(HQUEUE hq, REQUESTDATA* req, ULONG* length, void** data, ULONG* element,
                    ULONG wait, BYTE* priority, HEV hev)
{
    (void)hev;
    if (!req || !length || !data || !element || (wait != DCWW_WAIT && wait != DCWW_NOWAIT))
        return ERROR_INVALID_PARAMETER;
    auto q = get_queue(hq);
    if (!q)
        return ERROR_INVALID_HANDLE;
    // The position is taken once, and *element is written only on success, so a failed peek leaves
    // the caller's place as it was.
    const ULONG after = *element;
    std::unique_lock<std::mutex> lk(q->m);
    bool lost = false; // the element named by *element has gone
    // The step follows list order, not the size of the codes. With codes 4, 7, 9 queued, 0 gives
    // 4, 7 gives 9, and 9 gives the end, which means waiting or ERROR_QUE_EMPTY.
    auto next = [&]() {
        lost = false;
        if (after == 0)
            return q->elements.begin();
        auto it = q->find(after);
        if (it == q->elements.end())
        {
            lost = true;
            return it;
        }
        return ++it;
    };
    if (q->closed)
        return ERROR_INVALID_HANDLE;
    auto it = next();
    if (lost)
        return ERROR_QUE_ELEMENT_NOT_EXIST;
    if (it == q->elements.end())
    {
        if (wait == DCWW_NOWAIT)
            return ERROR_QUE_EMPTY;
        // The lock is released while waiting, so other threads may erase elements and an iterator
        // from before cannot be trusted. Each check therefore searches again from the code, and
        // the final result stays valid because the lock is held from then on.
        PlatWaitResult w = plat_cv_wait(lk, q->cv, q, -1, [&] {
            if (q->closed)
                return true;
            it = next();
            return lost || it != q->elements.end();
        });
        if (w != PLAT_WAIT_OK)
            return wait_result(w);
        if (q->closed)
            return ERROR_INVALID_HANDLE;
        if (lost)
            return ERROR_QUE_ELEMENT_NOT_EXIST;
    }
    // The element stays queued, so the data still belongs to the queue and a later read or purge
    // can take it away from under the peeker.
    fill(*it, q->order, req, length, data, priority);
    *element = it->code;
    return NO_ERROR;
}

APIRET DosQueryQueue(HQUEUE hq, ULONG* count)
{
    if (!count)
        return ERROR_INVALID_PARAMETER;
    auto q = get_queue(hq);
    if (!q)
        return ERROR_INVALID_HANDLE;
    std::lock_guard<std::mutex> g(q->m);
    if (q->closed)
        return ERROR_INVALID_HANDLE;
    *count = (ULONG)q->elements.size();
    return NO_ERROR;
}

APIRET DosPurgeQueue(HQUEUE hq)
{
    auto q = get_queue(hq);
    if (!q)
        return ERROR_INVALID_HANDLE;
    std::lock_guard<std::mutex> g(q->m);
    if (q->closed)
        return ERROR_INVALID_HANDLE;
    // Frees only data the layer allocated. Codes go on counting, so an element written afterwards
    // does not start again at 1.
    q->drop_all();
    return NO_ERROR;
}

// Closing the owner's handle ends the queue: its name is free again, waiting readers return
// ERROR_INVALID_HANDLE and so does every other handle of it, until closed.
APIRET DosCloseQueue(HQUEUE hq)
{
    // Declared ahead of the guard on q->m below, so the mutex is unlocked before this reference,
    // possibly the last, destroys the queue.
    std::shared_ptr<Queue> q;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> g(r.m);
        Slot* s = find_slot(r, hq);
        if (!s)
            return ERROR_INVALID_HANDLE;
        // Copied out first, since the slot may not be used once it has been removed.
        bool owner = s->owner;
        q = s->q;
        remove_slot(r, hq);
        if (!owner)
            return NO_ERROR;
        auto it = r.names.find(q->key);
        if (it != r.names.end() && it->second == q)
            r.names.erase(it);
    }
    std::lock_guard<std::mutex> g(q->m);
    // Set under the queue's lock before waking anyone, so that woken waiters see it and a writer
    // that already held a reference cannot add to the emptied list.
    q->closed = true;
    q->drop_all();
    q->cv.notify_all();
    return NO_ERROR;
}
