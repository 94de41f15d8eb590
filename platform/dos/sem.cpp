// Mutex, event and muxwait semaphores.
//
// All semaphore state of the process lives under one lock; waits block on condition variables
// through plat_cv_wait, so DosKillThread ends them. A named mutex is also seen by the user's
// other processes through open-file-description locks on a file in the runtime folder:
// byte 0 is locked (exclusive) while a thread of this process owns the mutex, byte 1 (shared)
// while this process has the mutex open. A process that dies loses both with its descriptors.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "platform/dos/dos_internal.h"
#include "platform/handle_table.h"

namespace {

enum SemKind
{
    KIND_MUTEX,
    KIND_EVENT,
    KIND_MUX,
};

constexpr long CROSS_POLL_MS = 15;   // how often a wait on another process's lock looks again
constexpr ULONG MAX_MUX_RECORDS = 64;
constexpr size_t MAX_NAME_LEN = 259; // without the terminating zero
constexpr ULONG MAX_OPENS = 65535;
constexpr off_t OWNER_BYTE = 0;
constexpr off_t PRESENCE_BYTE = 1;

struct Sem
{
    explicit Sem(SemKind k) : kind(k) {}
    virtual ~Sem() = default;
    SemKind kind;
    ULONG handle = 0;
    ULONG opens = 1;   // DosCreate plus every DosOpen, less every DosClose
    ULONG waiters = 0; // threads blocked on it (muxwait waiters count on the muxwait)
    ULONG in_mux = 0;  // muxwait semaphores that list it
    std::string key;   // registered name, "" for an anonymous semaphore
    std::condition_variable cv;
};

struct Mutex : Sem
{
    Mutex() : Sem(KIND_MUTEX) {}
    ~Mutex() override
    {
        if (fd >= 0)
            close(fd);
    }
    uint64_t owner = 0; // serial of the owning thread's record, 0 when free
    TID owner_tid = 0;
    ULONG count = 0;
    bool died = false;  // the last owner ended while holding it
    TID died_tid = 0;
    int fd = -1;        // lock file of a named mutex
};

struct Event : Sem
{
    Event() : Sem(KIND_EVENT) {}
    ULONG count = 0;
    uint64_t posts = 0; // every post, so a waiter sees a post that a reset followed at once
};

struct MuxMember
{
    std::shared_ptr<Sem> sem;
    ULONG user;
};

struct Mux : Sem
{
    Mux() : Sem(KIND_MUX) {}
    bool all = false;
    SemKind member_kind = KIND_EVENT;
    std::vector<MuxMember> members;
};

struct State
{
    std::mutex m;
    PlatHandleTable<std::shared_ptr<Sem>> handles{PLAT_HANDLE_SEM};
    std::map<std::string, Sem*> names;
    std::condition_variable mux_cv; // notified by every post, release and owner death
};

State& state()
{
    static State* s = new State; // lives to the very end of the process
    return *s;
}

// ---------------------------------------------------------------------------------------------
// Threads as owners. Each thread that takes a mutex gets a record; when the thread ends, the
// record's destructor hands every mutex the thread still owns to the "owner died" state.

std::atomic<uint64_t> next_serial{1};

void unlock_owner_byte(Mutex& mx);

struct ThreadSems
{
    uint64_t serial = next_serial++;
    std::vector<std::weak_ptr<Mutex>> owned;

    ~ThreadSems()
    {
        if (owned.empty())
            return;
        State& s = state();
        std::lock_guard<std::mutex> g(s.m);
        for (auto& w : owned)
        {
            auto mx = w.lock();
            if (!mx || mx->owner != serial)
                continue;
            mx->died = true;
            mx->died_tid = mx->owner_tid;
            mx->owner = 0;
            mx->owner_tid = 0;
            mx->count = 0;
            // Other processes go on as if this one had died.
            unlock_owner_byte(*mx);
            mx->cv.notify_all();
        }
        s.mux_cv.notify_all();
    }
};

// The calling thread's record. The layer's own thread record is made first, so it outlives
// this one at thread exit: by the time DosWaitThread reports the end, the mutexes are handed on.
ThreadSems& self_sems()
{
    (void)PlatThreadId();
    thread_local ThreadSems t;
    return t;
}

void forget_owned(ThreadSems& t, const Mutex* mx)
{
    std::erase_if(t.owned, [&](const std::weak_ptr<Mutex>& w) {
        auto p = w.lock();
        return !p || p.get() == mx;
    });
}

// Makes the caller the owner of a free mutex; ERROR_SEM_OWNER_DIED into rc when the last owner
// ended holding it.
void take_mutex(const std::shared_ptr<Mutex>& mx, ThreadSems& t, TID tid, APIRET& rc)
{
    mx->owner = t.serial;
    mx->owner_tid = tid;
    mx->count = 1;
    if (mx->died)
    {
        mx->died = false;
        mx->died_tid = 0;
        rc = ERROR_SEM_OWNER_DIED;
    }
    t.owned.push_back(mx);
}

// ---------------------------------------------------------------------------------------------
// Lock file

bool ofd_lock(int fd, short type, off_t start, int cmd, int* err)
{
    for (;;)
    {
        struct flock fl = {};
        fl.l_type = type;
        fl.l_whence = SEEK_SET;
        fl.l_start = start;
        fl.l_len = 1;
        if (fcntl(fd, cmd, &fl) == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (err)
            *err = errno;
        return false;
    }
}

bool lock_busy(int err)
{
    return err == EAGAIN || err == EACCES;
}

void unlock_owner_byte(Mutex& mx)
{
    if (mx.fd >= 0)
        ofd_lock(mx.fd, F_UNLCK, OWNER_BYTE, F_OFD_SETLK, nullptr);
}

// Tries to lock the owner byte of a named mutex for this process. True when it is locked (or
// the mutex is anonymous); false with *busy when another process holds it, false with *rc on
// another failure.
bool lock_owner_byte(Mutex& mx, bool* busy, APIRET* rc)
{
    if (mx.fd < 0)
        return true;
    int err = 0;
    if (ofd_lock(mx.fd, F_WRLCK, OWNER_BYTE, F_OFD_SETLK, &err))
        return true;
    if (lock_busy(err))
        *busy = true;
    else
        *rc = plat_errno_to_rc(err);
    return false;
}

// Opens the lock file of a named mutex and takes this process's presence lock. With create,
// ERROR_DUPLICATE_NAME when another process has the mutex open; without, ERROR_SEM_NOT_FOUND
// when none has. Runs without the state lock: it may wait for another process's brief
// creation step. With owned, the owner byte is locked before anyone can open it.
APIRET open_lock_file(const std::string& key, bool create, bool owned, int* fd_out)
{
    std::string path = PlatRuntimePath("mtx", key.c_str());
    if (path.empty())
        return ERROR_ACCESS_DENIED;
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
    if (fd < 0)
        return !create && errno == ENOENT ? ERROR_SEM_NOT_FOUND : plat_errno_to_rc(errno);
    int err = 0;
    if (create)
    {
        // An exclusive presence lock succeeds only when no other process has the name open;
        // it is then turned into a shared one (atomically) so others can open it.
        if (!ofd_lock(fd, F_WRLCK, PRESENCE_BYTE, F_OFD_SETLK, &err))
        {
            close(fd);
            return lock_busy(err) ? ERROR_DUPLICATE_NAME : plat_errno_to_rc(err);
        }
        if (owned && !ofd_lock(fd, F_WRLCK, OWNER_BYTE, F_OFD_SETLK, &err))
        {
            close(fd);
            return lock_busy(err) ? ERROR_DUPLICATE_NAME : plat_errno_to_rc(err);
        }
        if (!ofd_lock(fd, F_RDLCK, PRESENCE_BYTE, F_OFD_SETLK, &err))
        {
            close(fd);
            return plat_errno_to_rc(err);
        }
    }
    else
    {
        // Some process has it open when a presence lock is held; a file without one is stale.
        struct flock q = {};
        q.l_type = F_WRLCK;
        q.l_whence = SEEK_SET;
        q.l_start = PRESENCE_BYTE;
        q.l_len = 1;
        if (fcntl(fd, F_OFD_GETLK, &q) != 0)
        {
            err = errno;
            close(fd);
            return plat_errno_to_rc(err);
        }
        if (q.l_type == F_UNLCK)
        {
            close(fd);
            return ERROR_SEM_NOT_FOUND;
        }
        // Waits only through a creator's exclusive step, which is a few instructions long.
        if (!ofd_lock(fd, F_RDLCK, PRESENCE_BYTE, F_OFD_SETLKW, &err))
        {
            close(fd);
            return plat_errno_to_rc(err);
        }
    }
    *fd_out = fd;
    return NO_ERROR;
}

// ---------------------------------------------------------------------------------------------
// Names and handles

// The registry key of a semaphore name: upper case, backslashes.
APIRET name_key(PCSZ name, std::string* key)
{
    std::string k;
    for (const char* p = name; *p; p++)
    {
        char c = *p == '/' ? '\\' : *p;
        k += (char)std::toupper((unsigned char)c);
    }
    static const std::string prefix = "\\SEM32\\";
    if (k.size() <= prefix.size() || k.compare(0, prefix.size(), prefix) != 0)
        return ERROR_INVALID_NAME;
    if (k.size() > MAX_NAME_LEN)
        return ERROR_FILENAME_EXCED_RANGE;
    *key = std::move(k);
    return NO_ERROR;
}

// s.m held for all of these.
ULONG add_handle(State& s, const std::shared_ptr<Sem>& sem)
{
    sem->handle = s.handles.add(sem);
    return sem->handle;
}

std::shared_ptr<Sem> find_handle(State& s, ULONG handle)
{
    std::shared_ptr<Sem>* sem = s.handles.get(handle);
    return sem ? *sem : nullptr;
}

template <class T>
std::shared_ptr<T> find_as(State& s, ULONG handle, SemKind kind)
{
    auto sem = find_handle(s, handle);
    if (!sem || sem->kind != kind)
        return nullptr;
    return std::static_pointer_cast<T>(sem);
}

// Takes a semaphore whose last open was closed out of the table and the name registry.
void retire(State& s, Sem& sem)
{
    std::shared_ptr<Sem>* held = s.handles.get(sem.handle);
    if (held && held->get() == &sem)
    {
        // The slot's reference goes last: it may be the semaphore's final one.
        std::shared_ptr<Sem> drop;
        s.handles.remove(sem.handle, &drop);
        if (!sem.key.empty())
            s.names.erase(sem.key);
        return;
    }
    if (!sem.key.empty())
        s.names.erase(sem.key);
}

// Registers a new semaphore under its key (may be "") and gives it a handle.
APIRET publish(State& s, const std::shared_ptr<Sem>& sem, const std::string& key, ULONG* out)
{
    if (!add_handle(s, sem))
        return ERROR_TOO_MANY_SEMAPHORES;
    sem->key = key;
    if (!key.empty())
        s.names[key] = sem.get();
    *out = sem->handle;
    return NO_ERROR;
}

// Opens a registered semaphore of the given kind by name (s.m held): NO_ERROR,
// ERROR_SEM_NOT_FOUND or ERROR_TOO_MANY_HANDLES.
APIRET open_registered(State& s, const std::string& key, SemKind kind, ULONG* out, bool* found)
{
    auto it = s.names.find(key);
    *found = it != s.names.end();
    if (!*found)
        return ERROR_SEM_NOT_FOUND;
    if (it->second->kind != kind)
        return ERROR_SEM_NOT_FOUND;
    if (it->second->opens >= MAX_OPENS)
        return ERROR_TOO_MANY_HANDLES;
    it->second->opens++;
    *out = it->second->handle;
    return NO_ERROR;
}

// ---------------------------------------------------------------------------------------------
// Waiting

// Whole milliseconds left until deadline, rounded up.
long ms_left(std::chrono::steady_clock::time_point deadline)
{
    auto d = deadline - std::chrono::steady_clock::now();
    if (d <= std::chrono::steady_clock::duration::zero())
        return 0;
    return (long)std::chrono::ceil<std::chrono::milliseconds>(d).count();
}

// Waits (lk held on s.m) until attempt() succeeds. attempt(busy) returns true when the wait is
// over (done, or failed with rc set) and sets busy when only another process stands in the
// way: such waits look again every CROSS_POLL_MS, all others sleep until notified.
template <class Attempt>
APIRET wait_until_done(std::unique_lock<std::mutex>& lk, std::condition_variable& cv,
                       std::shared_ptr<void> keep, LONG timeout_ms, ULONG& waiters, APIRET& rc,
                       Attempt attempt)
{
    // A time-out of 0xFFFFFFFF as well as any negative one waits without limit.
    bool forever = timeout_ms < 0 || (unsigned long)timeout_ms >= 0xFFFFFFFFUL;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(forever ? 0 : timeout_ms);
    bool busy_elsewhere = false;
    waiters++;
    APIRET out;
    for (;;)
    {
        long left = forever ? -1 : ms_left(deadline);
        long slice = left;
        if (busy_elsewhere && (left < 0 || left > CROSS_POLL_MS))
            slice = CROSS_POLL_MS;
        bool done = false, now_elsewhere = false;
        const bool was_elsewhere = busy_elsewhere;
        // plat_cv_wait may call the predicate again after it held: it stays true then.
        auto pred = [&] {
            if (done || now_elsewhere)
                return true;
            bool busy = false;
            if (attempt(busy))
                return done = true;
            busy_elsewhere = busy;
            if (busy && !was_elsewhere)
                now_elsewhere = true; // start looking again at intervals
            return now_elsewhere;
        };
        PlatWaitResult r = plat_cv_wait(lk, cv, keep, slice, pred);
        if (done)
        {
            out = rc;
            break;
        }
        if (r == PLAT_WAIT_INTERRUPTED)
        {
            out = ERROR_INTERRUPT;
            break;
        }
        if (r == PLAT_WAIT_TIMEOUT && !forever && ms_left(deadline) == 0)
        {
            out = ERROR_TIMEOUT;
            break;
        }
    }
    waiters--;
    return out;
}

void notify_change(State& s, Sem& sem)
{
    sem.cv.notify_all();
    s.mux_cv.notify_all();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Mutex semaphores

APIRET DosCreateMutexSem(PCSZ name, HMTX* hmtx, ULONG attr, BOOL owned)
{
    if (!hmtx || (attr & ~DC_SEM_SHARED))
        return ERROR_INVALID_PARAMETER;
    std::string key;
    if (name)
        if (APIRET rc = name_key(name, &key))
            return rc;
    ThreadSems& t = self_sems();
    TID tid = PlatThreadId();
    State& s = state();
    std::unique_lock<std::mutex> lk(s.m);
    if (!key.empty() && s.names.count(key))
        return ERROR_DUPLICATE_NAME;
    auto mx = std::make_shared<Mutex>();
    if (!key.empty())
    {
        lk.unlock();
        int fd = -1;
        APIRET rc = open_lock_file(key, true, owned, &fd);
        lk.lock();
        if (rc)
            return rc;
        mx->fd = fd; // closed with the object, also on the failures below
        if (s.names.count(key))
            return ERROR_DUPLICATE_NAME; // another thread was quicker
    }
    if (APIRET rc = publish(s, mx, key, hmtx))
        return rc;
    if (owned)
    {
        APIRET ignored = NO_ERROR;
        take_mutex(mx, t, tid, ignored);
    }
    return NO_ERROR;
}

APIRET DosOpenMutexSem(PCSZ name, HMTX* hmtx)
{
    if (!hmtx)
        return ERROR_INVALID_PARAMETER;
    State& s = state();
    if (!name)
    {
        // Opens again by handle.
        std::lock_guard<std::mutex> g(s.m);
        auto mx = find_as<Mutex>(s, *hmtx, KIND_MUTEX);
        if (!mx)
            return ERROR_INVALID_HANDLE;
        if (mx->opens >= MAX_OPENS)
            return ERROR_TOO_MANY_HANDLES;
        mx->opens++;
        return NO_ERROR;
    }
    std::string key;
    if (APIRET rc = name_key(name, &key))
        return rc;
    std::unique_lock<std::mutex> lk(s.m);
    bool found = false;
    APIRET rc = open_registered(s, key, KIND_MUTEX, hmtx, &found);
    if (found)
        return rc;
    // Not open in this process: another process may have it.
    lk.unlock();
    int fd = -1;
    rc = open_lock_file(key, false, false, &fd);
    lk.lock();
    if (rc)
        return rc;
    auto mx = std::make_shared<Mutex>();
    mx->fd = fd;
    rc = open_registered(s, key, KIND_MUTEX, hmtx, &found);
    if (found)
        return rc; // another thread opened it meanwhile; our descriptor goes with mx
    return publish(s, mx, key, hmtx);
}

APIRET DosRequestMutexSem(HMTX hmtx, LONG timeout_ms)
{
    ThreadSems& t = self_sems();
    TID tid = PlatThreadId();
    State& s = state();
    std::unique_lock<std::mutex> lk(s.m);
    auto mx = find_as<Mutex>(s, hmtx, KIND_MUTEX);
    if (!mx)
        return ERROR_INVALID_HANDLE;
    APIRET rc = NO_ERROR;
    return wait_until_done(lk, mx->cv, mx, timeout_ms, mx->waiters, rc, [&](bool& busy) {
        if (mx->owner == t.serial)
        {
            mx->count++;
            return true;
        }
        if (mx->owner)
            return false;
        if (!lock_owner_byte(*mx, &busy, &rc))
            return !busy;
        take_mutex(mx, t, tid, rc);
        return true;
    });
}

APIRET DosReleaseMutexSem(HMTX hmtx)
{
    ThreadSems& t = self_sems();
    State& s = state();
    std::lock_guard<std::mutex> g(s.m);
    auto mx = find_as<Mutex>(s, hmtx, KIND_MUTEX);
    if (!mx)
        return ERROR_INVALID_HANDLE;
    if (mx->owner != t.serial)
        return ERROR_NOT_OWNER;
    if (--mx->count == 0)
    {
        mx->owner = 0;
        mx->owner_tid = 0;
        unlock_owner_byte(*mx);
        forget_owned(t, mx.get());
        notify_change(s, *mx);
    }
    return NO_ERROR;
}

APIRET DosCloseMutexSem(HMTX hmtx)
{
    ThreadSems& t = self_sems();
    State& s = state();
    std::lock_guard<std::mutex> g(s.m);
    auto mx = find_as<Mutex>(s, hmtx, KIND_MUTEX);
    if (!mx)
        return ERROR_INVALID_HANDLE;
    if (mx->owner && mx->owner != t.serial)
        return ERROR_SEM_BUSY;
    if (mx->opens > 1)
    {
        mx->opens--;
        return NO_ERROR;
    }
    if (mx->waiters || mx->in_mux)
        return ERROR_SEM_BUSY;
    // The last close: an owning caller lets go of it (its locks end with the descriptor).
    if (mx->owner)
    {
        mx->owner = 0;
        mx->count = 0;
        forget_owned(t, mx.get());
    }
    mx->opens = 0;
    if (mx->fd >= 0)
    {
        close(mx->fd);
        mx->fd = -1;
    }
    retire(s, *mx);
    return NO_ERROR;
}

APIRET DosQueryMutexSem(HMTX hmtx, PID* pid, TID* tid, ULONG* count)
{
    State& s = state();
    std::lock_guard<std::mutex> g(s.m);
    auto mx = find_as<Mutex>(s, hmtx, KIND_MUTEX);
    if (!mx)
        return ERROR_INVALID_HANDLE;
    // Ownership by another process is not reported (0, 0, 0).
    PID p = 0;
    TID o = mx->owner_tid;
    ULONG c = mx->count;
    APIRET rc = NO_ERROR;
    if (mx->owner)
        p = (PID)getpid();
    else if (mx->died)
    {
        p = (PID)getpid();
        o = mx->died_tid;
        rc = ERROR_SEM_OWNER_DIED;
    }
    if (pid)
        *pid = p;
    if (tid)
        *tid = o;
    if (count)
        *count = c;
    return rc;
}

// ---------------------------------------------------------------------------------------------
// Event semaphores

APIRET DosCreateEventSem(PCSZ name, HEV* hev, ULONG attr, BOOL posted)
{
    if (!hev || (attr & ~DC_SEM_SHARED))
        return ERROR_INVALID_PARAMETER;
    std::string key;
    if (name)
        if (APIRET rc = name_key(name, &key))
            return rc;
    State& s = state();
    std::lock_guard<std::mutex> g(s.m);
    if (!key.empty() && s.names.count(key))
        return ERROR_DUPLICATE_NAME;
    auto ev = std::make_shared<Event>();
    ev->count = posted ? 1 : 0;
    return publish(s, ev, key, hev);
}

APIRET DosOpenEventSem(PCSZ name, HEV* hev)
{
    if (!hev)
        return ERROR_INVALID_PARAMETER;
    State& s = state();
    if (!name)
    {
        std::lock_guard<std::mutex> g(s.m);
        auto ev = find_as<Event>(s, *hev, KIND_EVENT);
        if (!ev)
            return ERROR_INVALID_HANDLE;
        if (ev->opens >= MAX_OPENS)
            return ERROR_TOO_MANY_HANDLES;
        ev->opens++;
        return NO_ERROR;
    }
    std::string key;
    if (APIRET rc = name_key(name, &key))
        return rc;
    std::lock_guard<std::mutex> g(s.m);
    bool found;
    return open_registered(s, key, KIND_EVENT, hev, &found);
}

APIRET DosCloseEventSem(HEV hev)
{
    State& s = state();
    std::lock_guard<std::mutex> g(s.m);
    auto ev = find_as<Event>(s, hev, KIND_EVENT);
    if (!ev)
        return ERROR_INVALID_HANDLE;
    if (ev->opens > 1)
    {
        ev->opens--;
        return NO_ERROR;
    }
    if (ev->waiters || ev->in_mux)
        return ERROR_SEM_BUSY;
    ev->opens = 0;
    retire(s, *ev);
    return NO_ERROR;
}

APIRET DosPostEventSem(HEV hev)
{
    State& s = state();
    std::lock_guard<std::mutex> g(s.m);
    auto ev = find_as<Event>(s, hev, KIND_EVENT);
    if (!ev)
        return ERROR_INVALID_HANDLE;
    bool was_posted = ev->count > 0;
    if (ev->count < 0xFFFFFFFFUL)
        ev->count++;
    ev->posts++;
    notify_change(s, *ev);
    return was_posted ? ERROR_ALREADY_POSTED : NO_ERROR;
}

APIRET DosResetEventSem(HEV hev, ULONG* count)
{
    State& s = state();
    std::lock_guard<std::mutex> g(s.m);
    auto ev = find_as<Event>(s, hev, KIND_EVENT);
    if (!ev)
        return ERROR_INVALID_HANDLE;
    ULONG was = ev->count;
    ev->count = 0;
    if (count)
        *count = was;
    return was ? NO_ERROR : ERROR_ALREADY_RESET;
}

APIRET DosWaitEventSem(HEV hev, LONG timeout_ms)
{
    State& s = state();
    std::unique_lock<std::mutex> lk(s.m);
    auto ev = find_as<Event>(s, hev, KIND_EVENT);
    if (!ev)
        return ERROR_INVALID_HANDLE;
    // Released while posted, and by any post made during the wait.
    uint64_t posts = ev->posts;
    APIRET rc = NO_ERROR;
    return wait_until_done(lk, ev->cv, ev, timeout_ms, ev->waiters, rc,
                           [&](bool&) { return ev->count > 0 || ev->posts != posts; });
}

APIRET DosQueryEventSem(HEV hev, ULONG* count)
{
    if (!count)
        return ERROR_INVALID_PARAMETER;
    State& s = state();
    std::lock_guard<std::mutex> g(s.m);
    auto ev = find_as<Event>(s, hev, KIND_EVENT);
    if (!ev)
        return ERROR_INVALID_HANDLE;
    *count = ev->count;
    return NO_ERROR;
}

// ---------------------------------------------------------------------------------------------
// Muxwait semaphores

APIRET DosCreateMuxWaitSem(PCSZ name, HMUX* hmux, ULONG count, const SEMRECORD* recs, ULONG attr)
{
    if (!hmux || (attr & ~(DCMW_WAIT_ANY | DCMW_WAIT_ALL | DC_SEM_SHARED)))
        return ERROR_INVALID_PARAMETER;
    ULONG mode = attr & (DCMW_WAIT_ANY | DCMW_WAIT_ALL);
    if (mode != DCMW_WAIT_ANY && mode != DCMW_WAIT_ALL)
        return ERROR_INVALID_PARAMETER;
    if (count > MAX_MUX_RECORDS)
        return ERROR_TOO_MANY_SEMAPHORES;
    if (count == 0 || !recs)
        return ERROR_INVALID_PARAMETER;
    std::string key;
    if (name)
        if (APIRET rc = name_key(name, &key))
            return rc;
    State& s = state();
    std::lock_guard<std::mutex> g(s.m);
    if (!key.empty() && s.names.count(key))
        return ERROR_DUPLICATE_NAME;
    auto mux = std::make_shared<Mux>();
    mux->all = mode == DCMW_WAIT_ALL;
    for (ULONG i = 0; i < count; i++)
    {
        auto sem = find_handle(s, recs[i].hsem);
        if (!sem || sem->kind == KIND_MUX)
            return ERROR_INVALID_HANDLE;
        if (i == 0)
            mux->member_kind = sem->kind;
        else if (sem->kind != mux->member_kind)
            return ERROR_INVALID_PARAMETER; // all of one kind
        for (auto& m : mux->members)
            if (m.sem == sem)
                return ERROR_INVALID_PARAMETER; // listed twice
        mux->members.push_back({sem, recs[i].user});
    }
    if (APIRET rc = publish(s, mux, key, hmux))
        return rc;
    for (auto& m : mux->members)
        m.sem->in_mux++;
    return NO_ERROR;
}

APIRET DosWaitMuxWaitSem(HMUX hmux, LONG timeout_ms, ULONG* user)
{
    ThreadSems& t = self_sems();
    TID tid = PlatThreadId();
    State& s = state();
    std::unique_lock<std::mutex> lk(s.m);
    auto mux = find_as<Mux>(s, hmux, KIND_MUX);
    if (!mux)
        return ERROR_INVALID_HANDLE;
    size_t n = mux->members.size();
    APIRET rc = NO_ERROR;
    ULONG found_user = 0;

    if (mux->member_kind == KIND_EVENT)
    {
        std::vector<std::shared_ptr<Event>> evs;
        std::vector<uint64_t> posts;
        for (auto& m : mux->members)
        {
            evs.push_back(std::static_pointer_cast<Event>(m.sem));
            posts.push_back(evs.back()->posts);
        }
        // For WAIT_ALL, an event counts once it has been posted during the wait (or is posted).
        std::vector<bool> seen(n, false);
        rc = wait_until_done(lk, s.mux_cv, mux, timeout_ms, mux->waiters, rc, [&](bool&) {
            bool all = true;
            for (size_t i = 0; i < n; i++)
            {
                if (evs[i]->count > 0 || evs[i]->posts != posts[i])
                    seen[i] = true;
                if (seen[i] && !mux->all)
                {
                    found_user = mux->members[i].user;
                    return true;
                }
                all = all && seen[i];
            }
            return mux->all && all;
        });
    }
    else
    {
        std::vector<std::shared_ptr<Mutex>> mxs;
        for (auto& m : mux->members)
            mxs.push_back(std::static_pointer_cast<Mutex>(m.sem));
        rc = wait_until_done(lk, s.mux_cv, mux, timeout_ms, mux->waiters, rc, [&](bool& busy) {
            if (!mux->all)
            {
                // The first member the caller owns or can take.
                for (size_t i = 0; i < n; i++)
                {
                    Mutex& mx = *mxs[i];
                    if (mx.owner == t.serial)
                        mx.count++;
                    else if (mx.owner)
                        continue;
                    else if (!lock_owner_byte(mx, &busy, &rc))
                    {
                        if (rc)
                            return true;
                        continue;
                    }
                    else
                        take_mutex(mxs[i], t, tid, rc);
                    found_user = mux->members[i].user;
                    return true;
                }
                return false;
            }
            // All at once or none: every member must be free or the caller's.
            for (auto& mx : mxs)
                if (mx->owner && mx->owner != t.serial)
                    return false;
            std::vector<Mutex*> locked;
            for (auto& mx : mxs)
            {
                if (mx->owner)
                    continue;
                if (!lock_owner_byte(*mx, &busy, &rc))
                {
                    for (Mutex* l : locked)
                        unlock_owner_byte(*l);
                    return rc != NO_ERROR;
                }
                if (mx->fd >= 0)
                    locked.push_back(mx.get());
            }
            for (auto& mx : mxs)
            {
                if (mx->owner == t.serial)
                    mx->count++;
                else
                    take_mutex(mx, t, tid, rc);
            }
            return true;
        });
    }
    if (user && (rc == NO_ERROR || rc == ERROR_SEM_OWNER_DIED))
        *user = found_user;
    return rc;
}

APIRET DosCloseMuxWaitSem(HMUX hmux)
{
    State& s = state();
    std::lock_guard<std::mutex> g(s.m);
    auto mux = find_as<Mux>(s, hmux, KIND_MUX);
    if (!mux)
        return ERROR_INVALID_HANDLE;
    if (mux->waiters)
        return ERROR_SEM_BUSY;
    for (auto& m : mux->members)
        m.sem->in_mux--;
    mux->opens = 0;
    retire(s, *mux);
    return NO_ERROR;
}
