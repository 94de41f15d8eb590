// Anchor blocks and message queues: the per-thread state, posting, synchronous sends across
// threads, getting, peeking and dispatching messages.
#include <algorithm>

#include "platform/dos/dos_internal.h"
#include "platform/handle_table.h"
#include "platform/pm/pm_internal.h"
#include "platform/uni/uni.h"

namespace {

// Upper bound on entries in PmQueue::posted, checked by pm_post_locked before it appends. Work
// items count towards it as well as messages; sends do not, because they wait in PmQueue::sent.
constexpr size_t kMaxPosted = 65536;

// The table is allocated once and never deleted, so a thread that ends late in the process can
// still free its handle from ~ThreadState. It owns a reference to each queue it lists. Callers
// hold pm_mutex().
PlatHandleTable<std::shared_ptr<PmQueue>>& queues()
{
    static auto* t = new PlatHandleTable<std::shared_ptr<PmQueue>>(PLAT_HANDLE_MSGQUEUE);
    return *t;
}

HMQ alloc_hmq_locked(std::shared_ptr<PmQueue> q)
{
    return queues().add(std::move(q));
}

void free_hmq_locked(HMQ hmq)
{
    queues().remove(hmq);
}

// The raw pointer is good only while the caller keeps pm_mutex() locked, because the table may
// drop its reference afterwards. An unknown handle gives null.
PmQueue* find_hmq_locked(HMQ hmq)
{
    std::shared_ptr<PmQueue>* q = queues().get(hmq);
    return q ? q->get() : nullptr;
}

void kill_queue_locked(PmQueue* q);

// What a thread keeps for itself. Its plain fields are touched by that thread alone and need no
// lock, but the queue behind q is shared with other threads and is read and changed under
// pm_mutex().
struct ThreadState
{
    // May be set while the queue is not alive: pm_own_queue_locked makes a bare one for a thread
    // that only sends. Test alive as well as the pointer.
    std::shared_ptr<PmQueue> q;
    HAB hab = 0;
    int hab_refs = 0;
    // Procedure calls running on this thread now, one inside the other. pm_call_proc refuses to go
    // deeper than PM_MAX_SEND_DEPTH.
    int depth = 0;
    // Messages from other threads being answered now. It can exceed 1, since a procedure that
    // waits in its own send may answer another one.
    int in_send = 0;
    int posted_depth = 0; // depth of the procedure call WinDispatchMsg runs now (0: none)
    ERRORID err = PMERR_OK;

    ~ThreadState()
    {
        // The thread ends: its queue and windows go without messages, waiting senders fail.
        if (!q)
            return;
        std::lock_guard<std::mutex> g(pm_mutex());
        if (q->alive)
            kill_queue_locked(q.get());
    }
};

thread_local ThreadState t_state;

// Milliseconds of the steady clock cut to 32 bits, so the value wraps after about 49.7 days and
// has no relation to the time of day.
ULONG now_ms()
{
    return (ULONG)(uint32_t)std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The state and error are set before the notification, all under the mutex, so the sender that
// wakes in pm_send finds both. The entry is not taken out of PmQueue::sent; callers do that.
void fail_send_locked(PmSend& s, ERRORID err)
{
    s.state = PmSend::FAILED;
    s.err = err;
    if (s.from)
        s.from->cv.notify_all();
}

// Puts the queue back to the state it had before WinCreateMsgQueue. The object itself stays with
// its thread, which can make it alive again later. The caller must own a reference, because
// freeing the handle drops the one in the table.
void kill_queue_locked(PmQueue* q)
{
    for (HWND h : pm_windows_of_queue_locked(q))
        pm_remove_window_locked(h);
    // Senders sleep until their entry changes state, so each one has to be failed before the list
    // is cleared; otherwise a send without a timeout would never return.
    for (auto& s : q->sent)
        fail_send_locked(*s, PMERR_RECEIVER_GONE);
    q->sent.clear();
    // Work items that were still waiting are dropped here without being run.
    q->posted.clear();
    q->timers.clear();
    q->invalid.clear();
    free_hmq_locked(q->hmq);
    q->hmq = 0;
    q->alive = false;
    q->refs = 0;
}

// Increments the nesting depth for the duration of a procedure call.
struct DepthGuard
{
    ThreadState& t;
    explicit DepthGuard(ThreadState& ts) : t(ts) { t.depth++; }
    ~DepthGuard() { t.depth--; }
};

// Answers the first message sent to the queue (the calling thread's own). lk is held on entry
// and exit, released while the procedure runs.
void answer_one_locked(std::unique_lock<std::mutex>& lk, PmQueue* q)
{
    // The list must not be empty. The entry is taken out before the procedure runs, so a nested
    // loop in that procedure cannot answer the same message a second time.
    std::shared_ptr<PmSend> s = q->sent.front();
    q->sent.pop_front();
    PmWin* w = pm_win_locked(s->hwnd);
    // The window may have gone between the send and now, or the handle may no longer belong to
    // this queue.
    if (!w || w->q.get() != q)
    {
        fail_send_locked(*s, PMERR_RECEIVER_GONE);
        return;
    }
    // From here on the sender can no longer withdraw the message: pm_send gives up only on entries
    // that are still QUEUED.
    s->state = PmSend::RUNNING;
    PFNWP proc = w->proc;
    HWND h = w->hwnd;
    // The procedure may call functions of this file that lock pm_mutex() themselves. What it needs
    // was copied above, since the window may be destroyed while the lock is open.
    lk.unlock();
    // Whatever happens in the procedure, the sender gets its answer.
    struct Finish
    {
        std::unique_lock<std::mutex>& lk;
        PmSend& s;
        MRESULT r = nullptr;
        // Stands unless the call below comes to its end, so a procedure left by an exception
        // reports a failure to the sender.
        ERRORID err = PMERR_RECEIVER_GONE;
        ~Finish()
        {
            // Locking again serves two purposes: the sender's state changes under the mutex, and
            // the caller gets lk back held, as it expects.
            if (!lk.owns_lock())
                lk.lock();
            s.result = r;
            s.err = err;
            s.state = err == PMERR_OK ? PmSend::DONE : PmSend::FAILED;
            if (s.from)
                s.from->cv.notify_all();
        }
    } fin{lk, *s};
    ThreadState& t = t_state;
    t.in_send++;
    // Declared after fin and therefore undone before it: the counter is already down when the
    // sender is told.
    struct InSend
    {
        ThreadState& t;
        ~InSend() { t.in_send--; }
    } in_send{t};
    // A function from pm_on_owner runs in place of the window procedure. It bypasses pm_call_proc,
    // so the nesting depth is counted here.
    if (s->fn)
    {
        DepthGuard dg(t);
        fin.r = s->fn();
        fin.err = PMERR_OK;
    }
    else
        fin.err = pm_call_proc(proc, h, s->msg, s->mp1, s->mp2, &fin.r) ? PMERR_OK : PMERR_RECURSION;
}

// filt: 0 for every window, kStaleFilter for none.
constexpr HWND kStaleFilter = 0xFFFFFFFFu;

// Decides for posted messages and for the WM_PAINT made up by paint_candidate_locked alike. The
// window test also accepts descendants of filt, and a range of 0 to 0 accepts every message.
bool filter_match_locked(const QMSG& m, HWND filt, ULONG first, ULONG last)
{
    // WM_QUIT passes any window or range, so a loop that filters can still be ended.
    if (m.msg == WM_QUIT)
        return true;
    if (filt == kStaleFilter)
        return false;
    if (filt && m.hwnd != filt && !pm_is_descendant_locked(m.hwnd, filt))
        return false;
    if (first == 0 && last == 0)
        return true;
    if (first <= last)
        return m.msg >= first && m.msg <= last;
    // With first above last the range wraps round and leaves out what lies between. For first 10
    // and last 5, messages 12 and 3 pass and 7 does not.
    return m.msg >= first || m.msg <= last;
}

ULONG kind_of(ULONG msg)
{
    if (msg == WM_CHAR)
        return QS_KEY;
    // Tested ahead of the mouse range, so that a move is never reported as a button.
    if (msg == WM_MOUSEMOVE)
        return QS_MOUSEMOVE;
    if (msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST)
        return QS_MOUSEBUTTON;
    if (msg == WM_TIMER)
        return QS_TIMER;
    return QS_POSTMSG;
}

// A visible window of the queue that needs painting and passes the filter.
HWND paint_candidate_locked(PmQueue* q, HWND filt, ULONG first, ULONG last)
{
    // The list is cleaned up as it is walked. WinDispatchMsg only clears PmWin::invalid after
    // painting; the leftover entry is erased here.
    for (auto it = q->invalid.begin(); it != q->invalid.end();)
    {
        PmWin* w = pm_win_locked(*it);
        if (!w || !w->invalid || w->q.get() != q)
        {
            it = q->invalid.erase(it);
            continue;
        }
        // A made-up message lets paint requests go through the same filter as posted ones.
        QMSG m = {w->hwnd, WM_PAINT, nullptr, nullptr, 0, {0, 0}, 0};
        if (pm_visible_locked(w) && filter_match_locked(m, filt, first, last))
            return w->hwnd;
        // A hidden or filtered window stays listed, so it is still found once it is shown or the
        // filter changes.
        ++it;
    }
    return 0;
}

// GET waits and removes, PEEK_REMOVE removes without waiting, PEEK_KEEP does neither, and WAIT
// waits but leaves the message where it is.
enum TakeMode
{
    TAKE_GET,
    TAKE_PEEK_REMOVE,
    TAKE_PEEK_KEEP,
    TAKE_WAIT,
};

// The message loop's core. 1: a message is in *out; 0: none waiting (peek); -1: the thread
// has no queue or was asked to end.
int take(HWND filt, ULONG first, ULONG last, TakeMode mode, QMSG* out)
{
    ThreadState& t = t_state;
    std::unique_lock<std::mutex> lk(pm_mutex());
    // A reference of its own keeps the queue object valid while the lock is released for
    // procedures and work items.
    std::shared_ptr<PmQueue> qs = t.q;
    PmQueue* q = qs.get();
    if (!q || !q->alive)
    {
        pm_set_error(PMERR_NO_MSG_QUEUE);
        return -1;
    }
    if (filt)
    {
        PmWin* fw = pm_win_locked(filt);
        filt = fw ? fw->hwnd : kStaleFilter; // a stale filter lets only WM_QUIT through
    }
    const bool waits = mode == TAKE_GET || mode == TAKE_WAIT;
    const bool removes = mode == TAKE_GET || mode == TAKE_PEEK_REMOVE;
    // Each round goes by priority: sent messages, then posted ones, then painting, and only then
    // sleep. Whatever releases the lock starts the round again, because the queue may have
    // changed.
    for (;;)
    {
        // Sends are answered in every mode, so a peek that returns nothing may still have run
        // window procedures.
        while (!q->sent.empty())
            answer_one_locked(lk, q);
        // A procedure called above may have destroyed this queue.
        if (!q->alive)
            return -1;
        if (waits && PlatThreadEndRequested())
            return -1;
        auto now = std::chrono::steady_clock::now();
        pm_timers_collect_locked(q, now);
        // Finds the oldest entry that fits; those that do not fit keep their place. Work items
        // match under any filter, so input processing is not held up by a caller that asks for a
        // narrow range.
        auto it = std::find_if(q->posted.begin(), q->posted.end(), [&](const PmPosted& p) {
            return p.work || filter_match_locked(p.qmsg, filt, first, last);
        });
        if (it != q->posted.end())
        {
            if (it->work)
            {
                // Input work of the display: done here on the owner thread, never returned.
                std::function<void()> work = std::move(it->work);
                q->posted.erase(it);
                lk.unlock();
                work();
                lk.lock();
                continue;
            }
            if (out)
                *out = it->qmsg;
            // The time and position that WinQueryMsgTime and WinQueryMsgPos report change only
            // when a message is removed, not on a peek that keeps it.
            if (removes)
            {
                QMSG m = it->qmsg;
                q->posted.erase(it);
                q->last_time = m.time;
                q->last_ptl = m.ptl;
                if (m.msg == WM_TIMER)
                    pm_timer_taken_locked(q, m.hwnd, LONGFROMMP(m.mp1));
                // The hook gets the caller's copy and may change it, so the caller sees the
                // message as the hook leaves it. It runs without the mutex, and nothing after it
                // needs the queue.
                if (m.msg == WM_CHAR && pm_hooks.translate_accel && out)
                {
                    HAB hab = q->hab;
                    lk.unlock();
                    pm_hooks.translate_accel(hab, out);
                }
            }
            return 1;
        }
        // Reached only when no posted entry fits. Nothing is removed here even in the removing
        // modes: the window is reported again on each call until it becomes valid.
        if (HWND ph = paint_candidate_locked(q, filt, first, last))
        {
            if (out)
                *out = QMSG{ph, WM_PAINT, nullptr, nullptr, now_ms(), pm_pointer_pos_locked(), 0};
            return 1;
        }
        if (!waits)
            return 0;
        // The wait compares the wake counter instead of testing posted for entries. Messages that
        // fail the filter stay in posted, and a test for a non-empty list would make this loop
        // spin on them.
        uint64_t seen = q->wake;
        // A timeout here is no result of its own: the next round collects the timer that has come
        // due.
        long ms = pm_timers_wait_ms_locked(q, now);
        PlatWaitResult r =
            plat_cv_wait(lk, q->cv, qs, ms, [&] { return q->wake != seen || !q->sent.empty() || !q->alive; });
        if (r == PLAT_WAIT_INTERRUPTED)
            return -1;
    }
}

// Gives the caller of WinGetMsg a well-formed WM_QUIT when take ends without a message.
void fill_quit(PQMSG pqmsg)
{
    if (pqmsg)
        *pqmsg = QMSG{0, WM_QUIT, nullptr, nullptr, now_ms(), {0, 0}, 0};
}

} // namespace

// The error belongs to the calling thread, so this works with or without pm_mutex() held.
void pm_set_error(ERRORID err)
{
    t_state.err = err;
}

// Creates the thread's queue on first use, without a handle. A thread that never called
// WinCreateMsgQueue needs it too, because pm_send sleeps on its condition variable.
std::shared_ptr<PmQueue> pm_own_queue_locked()
{
    ThreadState& t = t_state;
    if (!t.q)
    {
        t.q = std::make_shared<PmQueue>();
        t.q->tid = PlatThreadId();
    }
    return t.q;
}

void pm_wake_locked(PmQueue* q)
{
    if (!q)
        return;
    // The counter goes up before the notification, since a waiter in take goes back to sleep when
    // it finds the old value.
    q->wake++;
    q->cv.notify_all();
}

// Errors are set for the thread that posts, not for the owner of the queue. An entry with work is
// run by take and never returned as a message.
bool pm_post_locked(PmQueue* q, HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, std::function<void()> work)
{
    if (!q || !q->alive)
    {
        pm_set_error(PMERR_INVALID_HMQ);
        return false;
    }
    if (q->posted.size() >= kMaxPosted)
    {
        pm_set_error(PMERR_QUEUE_FULL);
        return false;
    }
    // Time and pointer position are taken at posting, so they show when the event arose and not
    // when it was read.
    q->posted.push_back(PmPosted{QMSG{hwnd, msg, mp1, mp2, now_ms(), pm_pointer_pos_locked(), 0}, std::move(work)});
    pm_wake_locked(q);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Anchor blocks and queues

HAB WinInitialize(ULONG flOptions)
{
    (void)flOptions;
    ThreadState& t = t_state;
    // The anchor block is the thread id. Nested calls raise the count and get the same value.
    if (t.hab_refs++ == 0)
        t.hab = PlatThreadId();
    return t.hab;
}

// Only counts down and leaves the queue alone, which lasts until WinDestroyMsgQueue or the end of
// the thread.
BOOL WinTerminate(HAB hab)
{
    ThreadState& t = t_state;
    if (t.hab_refs <= 0 || hab != t.hab)
    {
        pm_set_error(PMERR_INVALID_PARAMETER);
        return FALSE;
    }
    t.hab_refs--;
    return TRUE;
}

HMQ WinCreateMsgQueue(HAB hab, LONG cmsg)
{
    (void)hab, (void)cmsg;
    ULONG cp = PlatProcessCodePage();
    ThreadState& t = t_state;
    std::lock_guard<std::mutex> g(pm_mutex());
    std::shared_ptr<PmQueue> q = pm_own_queue_locked();
    // A thread has one queue. Another create returns the same handle and has to be matched by
    // another destroy.
    if (q->alive)
    {
        q->refs++;
        return q->hmq;
    }
    // The handle comes first, so that a full table leaves the queue as it was, not alive.
    HMQ hmq = alloc_hmq_locked(q);
    if (!hmq)
    {
        pm_set_error(PMERR_INVALID_HMQ);
        return 0;
    }
    q->hmq = hmq;
    q->alive = true;
    q->refs = 1;
    // Without WinInitialize the thread id is used, the same value that call would have given.
    q->hab = t.hab ? t.hab : q->tid;
    q->cp = cp;
    return hmq;
}

// Works only for the calling thread's own queue. After two creates the first destroy merely lowers
// refs from 2 to 1; the second takes the windows and the queue away.
BOOL WinDestroyMsgQueue(HMQ hmq)
{
    ThreadState& t = t_state;
    std::shared_ptr<PmQueue> q;
    {
        std::lock_guard<std::mutex> g(pm_mutex());
        q = t.q;
        if (!q || !q->alive || q->hmq != hmq || hmq == 0)
        {
            pm_set_error(PMERR_INVALID_HMQ);
            return FALSE;
        }
        if (--q->refs > 0)
            return TRUE;
    }
    // The thread's windows go as usual, the highest of each tree first.
    HWND last = 0;
    // Takes one window per round and reads the list anew each time, because WinDestroyWindow runs
    // without the lock and its procedures may create or destroy others. The bound ends the loop if
    // they keep creating windows.
    for (int round = 0; round < 100000; round++)
    {
        HWND next = 0;
        {
            std::lock_guard<std::mutex> g(pm_mutex());
            for (HWND h : pm_windows_of_queue_locked(q.get()))
            {
                PmWin* w = pm_win_locked(h);
                PmWin* p = w ? pm_win_locked(w->parent) : nullptr;
                // Picks a window whose parent is missing or belongs to another queue, the top of a
                // tree on this thread. Windows already being destroyed are passed over, which
                // matters when this is called from inside a destroy.
                if (w && !w->destroying && (!p || p->q != q))
                {
                    next = h;
                    break;
                }
            }
            // If window A is still there in the round after its WinDestroyWindow, it is removed
            // directly and the round after that looks for another one.
            if (next && next == last)
                pm_remove_window_locked(next); // it would not go: take it away
        }
        if (!next)
            break;
        if (next != last)
            WinDestroyWindow(next);
        last = next;
    }
    std::lock_guard<std::mutex> g(pm_mutex());
    // Also removes windows the loop passed over and fails the sends that are still waiting.
    kill_queue_locked(q.get());
    return TRUE;
}

HAB WinQueryAnchorBlock(HWND hwnd)
{
    std::lock_guard<std::mutex> g(pm_mutex());
    PmWin* w = pm_win_locked(hwnd);
    if (!w)
    {
        pm_set_error(PMERR_INVALID_HWND);
        return 0;
    }
    // A window without a queue, such as the desktop, gives the caller's own anchor block.
    if (w->q)
        return w->q->hab;
    return t_state.hab ? t_state.hab : PlatThreadId();
}

// Reading clears the error, so a second call in a row returns PMERR_OK.
ERRORID WinGetLastError(HAB hab)
{
    (void)hab;
    ERRORID e = t_state.err;
    t_state.err = PMERR_OK;
    return e;
}

// ---------------------------------------------------------------------------------------------
// Calls and sends

bool pm_call_proc(PFNWP proc, HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, MRESULT* result)
{
    ThreadState& t = t_state;
    *result = nullptr;
    // Stops procedures that send to each other without end before they use up the stack. The
    // result has already been set to 0.
    if (t.depth >= PM_MAX_SEND_DEPTH)
    {
        pm_set_error(PMERR_RECURSION);
        return false;
    }
    DepthGuard dg(t);
    // A window without a procedure answers 0, which counts as success.
    if (proc)
        *result = proc(hwnd, msg, mp1, mp2);
    return true;
}

// Calls directly when the window belongs to the calling thread; otherwise queues a PmSend and
// sleeps until the receiver has finished it. It returns the error instead of storing it, so
// callers set it themselves. If fn is given, it runs in place of the procedure. A negative timeout
// waits without limit.
ERRORID pm_send(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, long timeout_ms, MRESULT* result,
                std::function<MRESULT()> fn)
{
    *result = nullptr;
    ThreadState& t = t_state;
    std::unique_lock<std::mutex> lk(pm_mutex());
    PmWin* w = pm_win_locked(hwnd);
    if (!w)
        return PMERR_INVALID_HWND;
    if (!w->q)
        return fn ? PMERR_INVALID_HWND : PMERR_OK; // the desktop and object window answer 0
    std::shared_ptr<PmQueue> me = pm_own_queue_locked();
    if (w->q == me)
    {
        // Copied before unlocking, because w may not be used once the mutex is free. This path
        // leaves in_send alone, so WinInSendMsg stays FALSE for a thread's sends to itself.
        PFNWP proc = w->proc;
        HWND h = w->hwnd;
        lk.unlock();
        if (fn)
        {
            if (t.depth >= PM_MAX_SEND_DEPTH)
                return PMERR_RECURSION;
            DepthGuard dg(t);
            *result = fn();
            return PMERR_OK;
        }
        return pm_call_proc(proc, h, msg, mp1, mp2, result) ? PMERR_OK : PMERR_RECURSION;
    }
    // Keeps the receiver's queue object valid during the wait, even if its thread ends.
    std::shared_ptr<PmQueue> to = w->q;
    if (!to->alive)
        return PMERR_RECEIVER_GONE;
    auto s = std::make_shared<PmSend>();
    s->hwnd = w->hwnd;
    s->msg = msg;
    s->mp1 = mp1;
    s->mp2 = mp2;
    s->fn = std::move(fn);
    s->from = me;
    s->to = to;
    to->sent.push_back(s);
    // No wake count is needed here: the wait in take also tests whether sent has entries.
    to->cv.notify_all();

    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;)
    {
        if (s->state == PmSend::DONE)
        {
            *result = s->result;
            return PMERR_OK;
        }
        if (s->state == PmSend::FAILED)
            return s->err;
        // Messages sent to this thread meanwhile are answered: rings of sends complete.
        if (!me->sent.empty())
        {
            // If A sends to B and B, while answering, sends back to A, then A answers B from here.
            // B can then finish, and A gets its result.
            answer_one_locked(lk, me.get());
            continue;
        }
        // The timeout covers only the time until the receiver starts. With 100 ms given, a message
        // picked up after 90 ms and worked on for 500 ms still returns its result.
        if (s->state == PmSend::RUNNING)
        {
            // The receiver works on it (maybe with pointers into our memory): wait for it.
            me->cv.wait(lk, [&] { return s->state != PmSend::RUNNING || !me->sent.empty(); });
            continue;
        }
        long left = -1;
        if (timeout_ms >= 0)
        {
            auto d = deadline - std::chrono::steady_clock::now();
            // Rounded up, so 0.4 ms left waits 1 ms and does not give up early. A value of -1
            // means no limit.
            left = d.count() <= 0 ? 0 : (long)std::chrono::ceil<std::chrono::milliseconds>(d).count();
        }
        PlatWaitResult r = plat_cv_wait(lk, me->cv, me, left,
                                        [&] { return s->state != PmSend::QUEUED || !me->sent.empty(); });
        // The receiver may have taken the message just as the wait ended; then the loop goes on
        // and waits for its answer.
        if (r != PLAT_WAIT_OK && s->state == PmSend::QUEUED)
        {
            auto& sq = to->sent;
            // Withdrawn from the receiver's list, so it cannot run later with pointers that the
            // caller has given up.
            sq.erase(std::remove(sq.begin(), sq.end(), s), sq.end());
            s->state = PmSend::FAILED;
            s->err = r == PLAT_WAIT_TIMEOUT ? PMERR_SEND_TIMEOUT : PMERR_INTERRUPTED;
            return s->err;
        }
    }
}

MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    MRESULT r;
    // pm_send sets r to 0 before anything can fail, so a failed send returns 0.
    ERRORID e = pm_send(hwnd, msg, mp1, mp2, -1, &r);
    if (e != PMERR_OK)
        pm_set_error(e);
    return r;
}

ERRORID PmSendMsgTimeout(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, LONG timeout_ms, MRESULT* result)
{
    MRESULT r;
    ERRORID e = pm_send(hwnd, msg, mp1, mp2, timeout_ms, &r);
    if (result)
        *result = r;
    if (e != PMERR_OK)
        pm_set_error(e);
    return e;
}

// Runs fn on the thread that owns the window and waits for its result, which travels as an
// MRESULT. No procedure sees WM_PM_CALL, because both paths of pm_send test fn first. FALSE can
// mean that fn returned it or that the call failed.
BOOL pm_on_owner(HWND hwnd, std::function<BOOL()> fn)
{
    MRESULT r;
    ERRORID e = pm_send(hwnd, WM_PM_CALL, nullptr, nullptr, -1, &r,
                        [fn = std::move(fn)]() -> MRESULT { return (MRESULT)(uintptr_t)fn(); });
    if (e != PMERR_OK)
    {
        pm_set_error(e);
        return FALSE;
    }
    return (BOOL)(uintptr_t)r;
}

BOOL WinInSendMsg(HAB hab)
{
    (void)hab;
    return t_state.in_send > 0 ? TRUE : FALSE;
}

bool pm_in_posted_msg()
{
    const ThreadState& t = t_state;
    // Holds only for the procedure that WinDispatchMsg called itself. Dispatching at depth 0 sets
    // posted_depth to 1; if that procedure sends itself a message, depth is 2 and the answer is
    // false until the send returns.
    return t.posted_depth != 0 && t.depth == t.posted_depth;
}

BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    std::lock_guard<std::mutex> g(pm_mutex());
    // A message without a window goes to the caller's own queue. WinDispatchMsg ignores such
    // messages, so the loop has to handle them itself.
    if (hwnd == 0)
    {
        std::shared_ptr<PmQueue> q = pm_own_queue_locked();
        if (!q->alive)
        {
            pm_set_error(PMERR_NO_MSG_QUEUE);
            return FALSE;
        }
        return pm_post_locked(q.get(), 0, msg, mp1, mp2) ? TRUE : FALSE;
    }
    PmWin* w = pm_win_locked(hwnd);
    if (!w || !w->q)
    {
        pm_set_error(PMERR_INVALID_HWND);
        return FALSE;
    }
    return pm_post_locked(w->q.get(), w->hwnd, msg, mp1, mp2) ? TRUE : FALSE;
}

BOOL WinPostQueueMsg(HMQ hmq, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    std::lock_guard<std::mutex> g(pm_mutex());
    PmQueue* q = find_hmq_locked(hmq);
    if (!q)
    {
        pm_set_error(PMERR_INVALID_HMQ);
        return FALSE;
    }
    return pm_post_locked(q, 0, msg, mp1, mp2) ? TRUE : FALSE;
}

BOOL WinBroadcastMsg(HWND hwndParent, ULONG msg, MPARAM mp1, MPARAM mp2, ULONG rgf)
{
    // The windows are collected under the mutex and served after it is released, since WinSendMsg
    // and WinPostMsg lock it themselves.
    std::vector<HWND> targets;
    {
        std::lock_guard<std::mutex> g(pm_mutex());
        if (rgf & BMSG_POSTQUEUE)
        {
            queues().for_each([&](HMQ, std::shared_ptr<PmQueue>& q) {
                if (q->alive)
                    pm_post_locked(q.get(), 0, msg, mp1, mp2);
            });
            return TRUE;
        }
        PmWin* p = pm_win_locked(hwndParent ? hwndParent : HWND_DESKTOP);
        if (!p)
        {
            pm_set_error(PMERR_INVALID_HWND);
            return FALSE;
        }
        // Children go on the stack in reverse so that they come off in list order: 1, 2, 3 are
        // pushed as 3, 2, 1 and 1 is taken first.
        std::vector<HWND> stack(p->children.rbegin(), p->children.rend());
        while (!stack.empty())
        {
            HWND h = stack.back();
            stack.pop_back();
            PmWin* w = pm_win_locked(h);
            if (!w)
                continue;
            // BMSG_FRAMEONLY limits who gets the message, not where the walk goes: frames below an
            // ordinary window are still reached.
            if (!(rgf & BMSG_FRAMEONLY) || w->is_frame)
                targets.push_back(h);
            if (rgf & BMSG_DESCENDANTS)
                stack.insert(stack.end(), w->children.rbegin(), w->children.rend());
        }
    }
    for (HWND h : targets)
    {
        if (rgf & BMSG_SEND)
            WinSendMsg(h, msg, mp1, mp2);
        else
            WinPostMsg(h, msg, mp1, mp2);
    }
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Semaphore waits that answer sends

namespace {

// Answers what was sent to the calling thread, without waiting; false without a queue.
bool answer_sent_now()
{
    std::unique_lock<std::mutex> lk(pm_mutex());
    PmQueue* q = t_state.q.get();
    if (!q || !q->alive)
        return false;
    while (!q->sent.empty())
        answer_one_locked(lk, q);
    return true;
}

// Splits a long wait into slices and answers sends between them, so a thread blocked on a
// semaphore does not block the threads that send to it. A send may have to wait for the current
// slice to end.
template <class Attempt>
APIRET pumped_wait(LONG timeout_ms, Attempt attempt)
{
    // Without a live queue there is nothing to answer, so the whole timeout goes into one attempt.
    // A timeout of 0 is also tried just once.
    if (!answer_sent_now() || timeout_ms == 0)
        return attempt(timeout_ms);
    const bool forever = timeout_ms < 0 || (unsigned long)timeout_ms >= 0xFFFFFFFFUL;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(forever ? 0 : timeout_ms);
    for (;;)
    {
        LONG slice = PM_SEM_SLICE_MS;
        if (!forever)
        {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            // Never longer than what is left: with 3 ms to go and a longer slice, the attempt gets
            // 3.
            slice = (LONG)std::max<long long>(0, std::min<long long>(left, PM_SEM_SLICE_MS));
        }
        APIRET rc = attempt(slice);
        // A timeout of one slice is final only after the deadline. Any other code, success or
        // error, is returned at once.
        if (rc != ERROR_TIMEOUT || (!forever && std::chrono::steady_clock::now() >= deadline))
            return rc;
        answer_sent_now();
    }
}

} // namespace

APIRET WinRequestMutexSem(HMTX hmtx, LONG timeout_ms)
{
    return pumped_wait(timeout_ms, [&](LONG t) { return DosRequestMutexSem(hmtx, t); });
}

APIRET WinWaitEventSem(HEV hev, LONG timeout_ms)
{
    return pumped_wait(timeout_ms, [&](LONG t) { return DosWaitEventSem(hev, t); });
}

APIRET WinWaitMuxWaitSem(HMUX hmux, LONG timeout_ms, PULONG pulUser)
{
    return pumped_wait(timeout_ms, [&](LONG t) { return DosWaitMuxWaitSem(hmux, t, pulUser); });
}

// ---------------------------------------------------------------------------------------------
// Getting and dispatching

BOOL WinGetMsg(HAB hab, PQMSG pqmsg, HWND hwndFilter, ULONG msgFirst, ULONG msgLast)
{
    (void)hab;
    QMSG m;
    int r = take(hwndFilter, msgFirst, msgLast, TAKE_GET, &m);
    // A missing queue, an interrupted wait and a request to end the thread all look like WM_QUIT
    // to the caller, so its message loop stops.
    if (r < 0)
    {
        fill_quit(pqmsg);
        return FALSE;
    }
    if (pqmsg)
        *pqmsg = m;
    // Tests the local copy because pqmsg may be null.
    return m.msg != WM_QUIT;
}

BOOL WinPeekMsg(HAB hab, PQMSG pqmsg, HWND hwndFilter, ULONG msgFirst, ULONG msgLast, ULONG fl)
{
    (void)hab;
    QMSG m;
    int r = take(hwndFilter, msgFirst, msgLast, (fl & PM_REMOVE) ? TAKE_PEEK_REMOVE : TAKE_PEEK_KEEP, &m);
    // A missing queue and an empty one both give FALSE. Unlike WinGetMsg, a WM_QUIT that was found
    // gives TRUE.
    if (r <= 0)
        return FALSE;
    if (pqmsg)
        *pqmsg = m;
    return TRUE;
}

BOOL WinWaitMsg(HAB hab, ULONG msgFirst, ULONG msgLast)
{
    (void)hab;
    return take(0, msgFirst, msgLast, TAKE_WAIT, nullptr) > 0 ? TRUE : FALSE;
}

MRESULT WinDispatchMsg(HAB hab, PQMSG pqmsg)
{
    (void)hab;
    if (!pqmsg || !pqmsg->hwnd)
        return nullptr;
    PFNWP proc;
    HWND h;
    uint64_t paint_seq = 0;
    {
        std::lock_guard<std::mutex> g(pm_mutex());
        PmWin* w = pm_win_locked(pqmsg->hwnd);
        // Only the thread that owns a window may run its procedure this way; messages for other
        // threads' windows are refused.
        if (!w || !w->q || w->q != t_state.q)
        {
            pm_set_error(PMERR_INVALID_HWND);
            return nullptr;
        }
        proc = w->proc;
        h = w->hwnd;
        // Noted before the call, to tell afterwards whether the window was invalidated during
        // painting.
        paint_seq = w->inval_seq;
    }
    MRESULT r;
    ThreadState& t = t_state;
    // Saved because a procedure may run a message loop of its own and dispatch from there.
    int outer = t.posted_depth;
    // One more than now, since pm_call_proc raises depth before it enters the procedure.
    t.posted_depth = t.depth + 1;
    pm_call_proc(proc, h, pqmsg->msg, pqmsg->mp1, pqmsg->mp2, &r);
    t.posted_depth = outer;
    if (pqmsg->msg == WM_PAINT)
    {
        // Painted: valid again, unless it was invalidated meanwhile.
        std::lock_guard<std::mutex> g(pm_mutex());
        // Looked up again, because the procedure may have destroyed the window.
        PmWin* w = pm_win_locked(h);
        // If the number was 7 before the call and is 8 now, the window stays invalid and take
        // reports it again.
        if (w && w->invalid && w->inval_seq == paint_seq)
        {
            w->invalid = false;
            w->update = RECTL{0, 0, 0, 0};
        }
    }
    return r;
}

ULONG WinQueryQueueStatus(HWND hwndDesktop)
{
    (void)hwndDesktop;
    std::lock_guard<std::mutex> g(pm_mutex());
    PmQueue* q = t_state.q.get();
    if (!q || !q->alive)
        return 0;
    // Timers are collected first, so one that is due already shows up in the flags.
    pm_timers_collect_locked(q, std::chrono::steady_clock::now());
    ULONG f = 0;
    for (auto& p : q->posted)
        f |= p.work ? QS_POSTMSG : kind_of(p.qmsg.msg);
    if (!q->sent.empty())
        f |= QS_SENDMSG;
    if (paint_candidate_locked(q, 0, 0, 0))
        f |= QS_PAINT;
    // Both halves carry the same flags: 0x20 is returned as 0x200020.
    return (f << 16) | f;
}

ULONG WinQueryMsgTime(HAB hab)
{
    (void)hab;
    std::lock_guard<std::mutex> g(pm_mutex());
    return t_state.q ? t_state.q->last_time : 0;
}

BOOL WinQueryMsgPos(HAB hab, PPOINTL pptl)
{
    (void)hab;
    std::lock_guard<std::mutex> g(pm_mutex());
    if (!pptl || !t_state.q)
        return FALSE;
    *pptl = t_state.q->last_ptl;
    return TRUE;
}

ULONG WinQueryCp(HMQ hmq)
{
    std::lock_guard<std::mutex> g(pm_mutex());
    // A handle of 0 stands for the calling thread's queue, here and in WinSetCp.
    PmQueue* q = hmq ? find_hmq_locked(hmq) : t_state.q.get();
    if (!q || !q->alive)
    {
        pm_set_error(PMERR_INVALID_HMQ);
        return 0;
    }
    return q->cp;
}

BOOL WinSetCp(HMQ hmq, ULONG codepage)
{
    UniChar name[16];
    // The mapping serves only as a test that the code page is known; the name it yields is not
    // used.
    if (codepage == 0 || UniMapCpToUcsCp(codepage, name, 16) != 0)
    {
        pm_set_error(PMERR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(pm_mutex());
    PmQueue* q = hmq ? find_hmq_locked(hmq) : t_state.q.get();
    if (!q || !q->alive)
    {
        pm_set_error(PMERR_INVALID_HMQ);
        return FALSE;
    }
    q->cp = codepage;
    return TRUE;
}
