// Threads with small ids, cooperative ending and interruptible waits.
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <map>

#include "platform/dos/dos_internal.h"

namespace {

// Nice values outside the system's range: not known.
constexpr int kNiceUnknown = 1000;
// Raised by every process-wide priority change, which leaves each thread's known value stale.
std::atomic<unsigned> g_nice_gen{1};

// State shared between a thread and the threads that end, wait for or reprioritise it. The
// registry, the thread's own SelfHolder and callers of find_thread hold it by shared_ptr, so it
// outlives the thread for as long as somebody still uses it.
struct ThreadCtl
{
    TID tid = 0;
    pid_t os_tid = 0;
    // Set by DosKillThread and not cleared again, so each later wait of the thread is refused too.
    std::atomic<bool> end_requested{false};
    // Becomes readable when the thread is asked to end, which lets a poll wake up. It is -1 if
    // eventfd failed.
    int efd = -1;

    std::mutex m; // guards the fields below
    // The condition variable and mutex the thread is blocked on, if any. Both are plain pointers
    // into another object; wait_keep holds that object alive while DosKillThread uses them.
    std::condition_variable* wait_cv = nullptr;
    std::mutex* wait_mtx = nullptr;
    std::shared_ptr<void> wait_keep;
    bool ended = false;
    std::condition_variable ended_cv;

    std::mutex sleep_m; // DosSleep waits here
    std::condition_variable sleep_cv;

    // The nice value DosSetPriority last gave the thread and the one the system last refused
    // it (raising needs a privilege), valid while nice_gen is g_nice_gen: a second call for
    // either makes no system call.
    std::atomic<int> nice{0};
    std::atomic<int> nice_refused{0};
    // Starts at 0 while g_nice_gen starts at 1, so a new control's nice values are not taken as
    // known.
    std::atomic<unsigned> nice_gen{0};

    ~ThreadCtl()
    {
        if (efd >= 0)
            close(efd);
    }
};

struct Registry
{
    std::mutex m;
    std::map<TID, std::shared_ptr<ThreadCtl>> threads;
    // Ids start at 2 because 1 is reserved for the main thread.
    TID next = 2;
    bool main_taken = false; // id 1 has been handed out
};

Registry& registry()
{
    static Registry* r = new Registry; // lives to the very end of the process
    return *r;
}

// Allocates an id; r.m held.
TID alloc_id(Registry& r)
{
    // One try for each id from 2 to 65535. The search goes on from the last id given rather than
    // from 2, so the id of a thread that just ended is not reused at once. The result is 0 when
    // all are taken.
    for (int tries = 0; tries < 65534; tries++)
    {
        TID id = r.next++;
        if (r.next > 65535)
            r.next = 2;
        if (!r.threads.count(id))
            return id;
    }
    return 0;
}

std::shared_ptr<ThreadCtl> make_ctl(TID tid)
{
    auto c = std::make_shared<ThreadCtl>();
    c->tid = tid;
    c->efd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return c;
}

// Ends the registration of a thread when it exits.
struct SelfHolder
{
    std::shared_ptr<ThreadCtl> ctl;
    // Runs at thread exit as the destructor of a thread_local. The entry goes first and ended is
    // set after it, with the two locks taken one after the other, not nested. A waiter that
    // already has the control is woken; a later lookup finds no such id.
    ~SelfHolder()
    {
        if (!ctl)
            return;
        Registry& r = registry();
        {
            std::lock_guard<std::mutex> g(r.m);
            // The id is read under r.m because begin_thread can move a control to another id. The
            // comparison keeps an entry that belongs to a different control.
            auto it = r.threads.find(ctl->tid);
            if (it != r.threads.end() && it->second == ctl)
                r.threads.erase(it);
        }
        std::lock_guard<std::mutex> g(ctl->m);
        ctl->ended = true;
        ctl->ended_cv.notify_all();
    }
};

thread_local SelfHolder self;

pid_t os_gettid()
{
    return (pid_t)syscall(SYS_gettid);
}

// Registers the calling thread on its first call, so threads not started by begin_thread get an id
// as well. That first call locks r.m, so it must not be made with r.m held.
ThreadCtl& current()
{
    if (!self.ctl)
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> g(r.m);
        TID id;
        // On Linux the process's initial thread is the one whose thread id equals the process id.
        if (!r.main_taken && os_gettid() == getpid())
        {
            id = 1;
            r.main_taken = true;
        }
        else
            id = alloc_id(r);
        self.ctl = make_ctl(id);
        self.ctl->os_tid = os_gettid();
        r.threads[id] = self.ctl;
    }
    return *self.ctl;
}

struct StartArgs
{
    PFNTHREAD fn;
    void* arg;
    std::shared_ptr<ThreadCtl> ctl;
};

void* thread_entry(void* p)
{
    StartArgs* sa = static_cast<StartArgs*>(p);
    // Must come before fn runs: otherwise current() would register the thread a second time under
    // another id.
    self.ctl = sa->ctl;
    self.ctl->os_tid = os_gettid();
    PFNTHREAD fn = sa->fn;
    void* arg = sa->arg;
    // Freed before the call, so nothing leaks if fn ends the thread without returning.
    delete sa;
    fn(arg);
    return nullptr;
}

// Registers the control before the thread exists, so the id can be looked up as soon as it is
// returned. The result is the id, or -1 on failure.
int begin_thread(PFNTHREAD fn, ULONG stack_size, void* arg, bool as_main)
{
    if (!fn)
        return -1;
    Registry& r = registry();
    std::shared_ptr<ThreadCtl> ctl;
    {
        std::lock_guard<std::mutex> g(r.m);
        TID id;
        if (as_main)
        {
            auto it = r.threads.find(1);
            if (it != r.threads.end())
            {
                // The thread that held id 1 takes a fresh one.
                TID fresh = alloc_id(r);
                // Checked before the map is touched, so running out of ids leaves the holder of id
                // 1 in place.
                if (!fresh)
                    return -1;
                auto old = it->second;
                r.threads.erase(it);
                old->tid = fresh;
                r.threads[fresh] = old;
            }
            // Stops current() from giving id 1 to the process's initial thread later on.
            r.main_taken = true;
            id = 1;
        }
        else
            id = alloc_id(r);
        if (!id)
            return -1;
        ctl = make_ctl(id);
        r.threads[id] = ctl;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    size_t size = stack_size < PLAT_MIN_STACK ? PLAT_MIN_STACK : stack_size;
    pthread_attr_setstacksize(&attr, size);
    // Nobody joins these threads; DosWaitThread relies on ended and ended_cv instead.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // Belongs to the new thread once pthread_create succeeds; on failure it is deleted here.
    StartArgs* sa = new StartArgs{fn, arg, ctl};
    pthread_t th;
    int rc = pthread_create(&th, &attr, thread_entry, sa);
    pthread_attr_destroy(&attr);
    if (rc != 0)
    {
        delete sa;
        std::lock_guard<std::mutex> g(r.m);
        r.threads.erase(ctl->tid);
        return -1;
    }
    return (int)ctl->tid;
}

std::shared_ptr<ThreadCtl> find_thread(TID tid)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.m);
    auto it = r.threads.find(tid);
    return it == r.threads.end() ? nullptr : it->second;
}

} // namespace

int PlatBeginThread(PFNTHREAD fn, ULONG stack_size, void* arg)
{
    current(); // the starting thread has its id before its children
    return begin_thread(fn, stack_size, arg, false);
}

int PlatBeginMainThread(PFNTHREAD fn, ULONG stack_size, void* arg)
{
    // Gives the caller an id before id 1 is claimed. If the initial thread calls this first, it
    // gets 1 here, then begin_thread moves it to 2 and the new thread becomes 1.
    current();
    return begin_thread(fn, stack_size, arg, true);
}

TID PlatThreadId()
{
    return current().tid;
}

bool PlatThreadEndRequested()
{
    return current().end_requested.load();
}

namespace {
// A count rather than a flag, so holds can nest. A request made meanwhile is not lost:
// end_requested stays set and shows once the last hold is gone.
thread_local int t_interrupts_held = 0;
}

PlatHoldInterrupts::PlatHoldInterrupts()
{
    t_interrupts_held++;
}

PlatHoldInterrupts::~PlatHoldInterrupts()
{
    t_interrupts_held--;
}

bool PlatThreadInterrupted()
{
    return t_interrupts_held == 0 && PlatThreadEndRequested();
}

// Ends nothing by force: it sets the flag, then wakes each kind of wait the thread may be in. The
// flag must come first, so that a woken thread finds it set.
APIRET DosKillThread(TID tid)
{
    auto c = find_thread(tid);
    if (!c)
        return ERROR_INVALID_THREADID;
    c->end_requested.store(true);
    if (c->efd >= 0)
    {
        uint64_t one = 1;
        ssize_t n = write(c->efd, &one, sizeof one);
        (void)n;
    }
    std::condition_variable* cv;
    std::mutex* mtx;
    std::shared_ptr<void> keep;
    {
        // Copied out so that c->m is released before the waiter's mutex is taken; keep holds the
        // waited-on object alive in between.
        std::lock_guard<std::mutex> g(c->m);
        cv = c->wait_cv;
        mtx = c->wait_mtx;
        keep = c->wait_keep;
    }
    if (cv && mtx)
    {
        // Notifying under the waiter's own mutex closes the gap between its test of the flag and
        // its going to sleep. The same holds for sleep_m below.
        std::lock_guard<std::mutex> g(*mtx);
        cv->notify_all();
    }
    {
        std::lock_guard<std::mutex> g(c->sleep_m);
        c->sleep_cv.notify_all();
    }
    return NO_ERROR;
}

// There is one slot per thread: a second registration replaces the first. keep has to own whatever
// cv and mtx point into.
void plat_wait_register(std::condition_variable* cv, std::mutex* mtx, std::shared_ptr<void> keep)
{
    ThreadCtl& c = current();
    std::lock_guard<std::mutex> g(c.m);
    c.wait_cv = cv;
    c.wait_mtx = mtx;
    c.wait_keep = std::move(keep);
}

void plat_wait_unregister()
{
    ThreadCtl& c = current();
    // Declared before the lock guard and so destroyed after it: if this was the last reference,
    // the object's destructor runs without c.m held.
    std::shared_ptr<void> drop;
    std::lock_guard<std::mutex> g(c.m);
    c.wait_cv = nullptr;
    c.wait_mtx = nullptr;
    drop.swap(c.wait_keep);
}

int plat_interrupt_fd()
{
    return current().efd;
}

// Works like poll, with the thread's eventfd added as a last entry. A request to end gives -1 with
// errno EINTR, while an ordinary signal only restarts the wait.
int plat_poll(struct pollfd* fds, nfds_t n, long timeout_ms)
{
    ThreadCtl& c = current();
    std::vector<struct pollfd> all(fds, fds + n);
    all.push_back({c.efd, POLLIN, 0});
    // Fixed once, so restarts after signals do not lengthen the wait. A negative timeout waits
    // without limit and leaves this unused.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;)
    {
        if (c.end_requested.load())
        {
            errno = EINTR;
            return -1;
        }
        int wait = -1;
        if (timeout_ms >= 0)
        {
            // Whole milliseconds, rounded down: with 7.6 ms left, poll gets 7.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            wait = left < 0 ? 0 : (int)left;
        }
        for (auto& p : all)
            p.revents = 0;
        int rc = poll(all.data(), all.size(), wait);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc < 0)
            return rc;
        // The request to end wins even if other descriptors are ready; the caller's revents are
        // then left as they were.
        if (all.back().revents)
        {
            errno = EINTR;
            return -1;
        }
        // The extra entry had no events here, so rc counts the caller's descriptors only.
        for (nfds_t i = 0; i < n; i++)
            fds[i].revents = all[i].revents;
        return rc;
    }
}

APIRET DosWaitThread(TID* tid, ULONG option)
{
    if (!tid || *tid == 0)
        return ERROR_INVALID_PARAMETER; // waiting for any thread is not offered
    auto c = find_thread(*tid);
    if (!c)
        return ERROR_INVALID_THREADID;
    std::unique_lock<std::mutex> lk(c->m);
    // The thread can end between the lookup and this lock; c still holds its final state. One that
    // ended before the lookup gives ERROR_INVALID_THREADID instead.
    if (c->ended)
        return NO_ERROR;
    if (option == DCWW_NOWAIT)
        return ERROR_CHILD_NOT_COMPLETE;
    lk.unlock();
    // Wait on the thread's own end, interruptibly for the waiting thread.
    std::unique_lock<std::mutex> lk2(c->m);
    switch (plat_cv_wait(lk2, c->ended_cv, c, -1, [&] { return c->ended; }))
    {
    case PLAT_WAIT_OK:
        return NO_ERROR;
    case PLAT_WAIT_INTERRUPTED:
        return ERROR_INTERRUPT;
    default:
        return ERROR_TIMEOUT;
    }
}

APIRET DosSetPriority(ULONG scope, ULONG pclass, LONG delta, ULONG id)
{
    if (scope > PRTYS_THREAD)
        return ERROR_INVALID_SCOPE;
    if (pclass > PRTYC_FOREGROUNDSERVER)
        return ERROR_INVALID_PCLASS;
    if (delta < -31 || delta > 31)
        return ERROR_INVALID_PDELTA;
    pid_t target = 0;
    if (scope == PRTYS_THREAD)
    {
        if (id != 0)
        {
            auto c = find_thread((TID)id);
            if (!c)
                return ERROR_INVALID_THREADID;
            target = c->os_tid;
        }
        else
            target = current().os_tid;
    }
    else
        target = id ? (pid_t)id : getpid();
    // Tested after the target is resolved, so an unknown thread id is still reported.
    if (pclass == PRTYC_NOCHANGE)
        return NO_ERROR;
    // 19 is the weakest nice value on Linux. The other classes share 0, and delta is range-checked
    // but does not enter the result.
    int nice_value = pclass == PRTYC_IDLETIME ? 19 : 0;
    std::shared_ptr<ThreadCtl> other;
    ThreadCtl* c = nullptr;
    // other keeps the control alive behind the plain pointer c. If the thread ended since the
    // first lookup, c is null and the remembered values are bypassed.
    if (scope == PRTYS_THREAD)
        c = id != 0 ? (other = find_thread((TID)id)).get() : &current();
    else
        g_nice_gen.fetch_add(1); // the process's main thread may be among those set
    // Read before the system call: a process-wide change in the meantime makes the stored
    // generation stale, so the next call asks the system again.
    const unsigned gen = g_nice_gen.load();
    if (c && c->nice_gen.load() == gen && (c->nice.load() == nice_value || c->nice_refused.load() == nice_value))
        return NO_ERROR;
    // Raising above normal needs privileges a user lacks; best effort only.
    if (setpriority(PRIO_PROCESS, (id_t)target, nice_value) == 0)
    {
        if (c)
        {
            c->nice = nice_value;
            c->nice_refused = kNiceUnknown;
            c->nice_gen = gen;
        }
        return NO_ERROR;
    }
    if (c)
    {
        // -1 is a valid nice value, so only errno tells a failure of getpriority. After idle (19)
        // and a refused return to 0, nice is 19 and nice_refused 0, and repeating either request
        // returns early.
        errno = 0;
        const int now = getpriority(PRIO_PROCESS, (id_t)target);
        c->nice = errno ? kNiceUnknown : now;
        c->nice_refused = nice_value;
        c->nice_gen = gen;
    }
    return NO_ERROR;
}

APIRET DosSleep(ULONG ms)
{
    ThreadCtl& c = current();
    if (ms == 0)
    {
        sched_yield();
        return c.end_requested.load() ? ERROR_INTERRUPT : NO_ERROR;
    }
    std::unique_lock<std::mutex> lk(c.sleep_m);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Tested with sleep_m held, which DosKillThread also takes to notify, so a request cannot slip
    // in unseen before the wait. The loop absorbs spurious wakeups against a fixed deadline.
    while (!c.end_requested.load())
    {
        if (c.sleep_cv.wait_until(lk, deadline) == std::cv_status::timeout)
            return NO_ERROR;
    }
    return ERROR_INTERRUPT;
}

// low is the lowest address of the stack and high is one past its end. Both are null if the
// attributes cannot be read.
void PlatThreadStackBounds(void** low, void** high)
{
    pthread_attr_t attr;
    void* addr = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0)
    {
        pthread_attr_getstack(&attr, &addr, &size);
        pthread_attr_destroy(&attr);
    }
    if (low)
        *low = addr;
    if (high)
        *high = static_cast<char*>(addr) + size;
}

APIRET plat_errno_to_rc(int err)
{
    switch (err)
    {
    case 0:
        return NO_ERROR;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    // EAGAIN has the same number on Linux, so a separate case for it would not compile.
    case EWOULDBLOCK:
        return ERROR_SHARING_VIOLATION;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case EINTR:
        return ERROR_INTERRUPT;
    case EPIPE:
        return ERROR_BROKEN_PIPE;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case ETIMEDOUT:
        return ERROR_TIMEOUT;
    // A refused connection is reported like a missing file.
    case ECONNREFUSED:
        return ERROR_FILE_NOT_FOUND;
    default:
        return ERROR_INVALID_FUNCTION;
    }
}
