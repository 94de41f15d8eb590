// Timers of windows: kept in the queue of the window's owner and turned into WM_TIMER messages
// by the owner thread when it looks at its queue (its waits end when the next one is due).
#include <algorithm>

#include "platform/pm/pm_internal.h"

namespace {

// Keeps timers as records in a queue and turns due ones into posted WM_TIMER messages. Starting or
// stopping one wakes the queue so that its wait can be worked out anew. Collecting posts the
// message and marks the timer pending; it stays silent until the message is reported as taken. All
// the state lies in the queue and is touched under the state lock.
constexpr size_t kMaxTimers = 4096;

// A zero interval becomes 1 ms, so the due time always moves forward.
std::chrono::milliseconds interval_of(ULONG ms)
{
    if (ms == 0)
        ms = 1;
    if (ms > 0xFFFFFFFFUL)
        ms = 0xFFFFFFFFUL;
    return std::chrono::milliseconds(ms);
}

// The queue whose timers a window (0: the calling thread) has; the real handle in *h.
PmQueue* timer_queue_locked(HWND hwnd, HWND* h)
{
    if (!hwnd)
    {
        *h = 0;
        std::shared_ptr<PmQueue> q = pm_own_queue_locked();
        if (!q->alive)
        {
            pm_set_error(PMERR_NO_MSG_QUEUE);
            return nullptr;
        }
        return q.get();
    }
    PmWin* w = pm_win_locked(hwnd);
    // The timer goes to the queue of the window's thread, whichever thread asks.
    if (!w || !w->q || !w->q->alive)
    {
        pm_set_error(PMERR_INVALID_HWND);
        return nullptr;
    }
    *h = w->hwnd;
    return w->q.get();
}

// Takes back WM_TIMER messages already posted for h; id 0 stands for all of its timers.
void withdraw_locked(PmQueue* q, HWND h, ULONG id)
{
    auto& p = q->posted;
    p.erase(std::remove_if(p.begin(), p.end(),
                           [&](const PmPosted& m) {
                               return !m.work && m.qmsg.msg == WM_TIMER && m.qmsg.hwnd == h &&
                                      (id == 0 || LONGFROMMP(m.qmsg.mp1) == id);
                           }),
            p.end());
}

} // namespace

ULONG WinStartTimer(HAB hab, HWND hwnd, ULONG idTimer, ULONG dtTimeout)
{
    (void)hab;
    PmStateLock lk;
    HWND h;
    PmQueue* q = timer_queue_locked(hwnd, &h);
    if (!q)
        return 0;
    // A window's timer needs an id from 1 to 0xFFFF; without a window the id may be 0.
    if (h && (idTimer == 0 || idTimer > 0xFFFF))
    {
        pm_set_error(PMERR_INVALID_PARAMETER);
        return 0;
    }
    auto now = std::chrono::steady_clock::now();
    auto it = std::find_if(q->timers.begin(), q->timers.end(),
                           [&](const PmTimer& t) { return t.hwnd == h && t.id == idTimer && idTimer != 0; });
    if (it != q->timers.end())
    {
        // Starting a known timer again resets its time in place and adds no record, so the limit
        // below does not apply.
        it->interval = dtTimeout;
        it->due = now + interval_of(dtTimeout);
    }
    else
    {
        if (q->timers.size() >= kMaxTimers)
        {
            pm_set_error(PMERR_TOO_MANY_TIMERS);
            return 0;
        }
        // A timer without a window gets its id from the queue; the caller learns it from the
        // return value.
        if (!h)
            idTimer = q->next_auto_timer++;
        q->timers.push_back(PmTimer{h, idTimer, dtTimeout, now + interval_of(dtTimeout), false});
    }
    pm_wake_locked(q);
    return idTimer;
}

BOOL WinStopTimer(HAB hab, HWND hwnd, ULONG idTimer)
{
    (void)hab;
    PmStateLock lk;
    HWND h;
    PmQueue* q = timer_queue_locked(hwnd, &h);
    if (!q)
        return FALSE;
    auto it = std::find_if(q->timers.begin(), q->timers.end(),
                           [&](const PmTimer& t) { return t.hwnd == h && t.id == idTimer; });
    if (it == q->timers.end())
    {
        pm_set_error(PMERR_TIMER_NOT_FOUND);
        return FALSE;
    }
    q->timers.erase(it);
    // A message posted before the stop would otherwise still arrive. Id 0 is kept out because it
    // would withdraw them all.
    if (idTimer)
        withdraw_locked(q, h, idTimer);
    pm_wake_locked(q);
    return TRUE;
}

void pm_timers_collect_locked(PmQueue* q, std::chrono::steady_clock::time_point now)
{
    for (PmTimer& t : q->timers)
    {
        // At most one message per timer waits in the queue, however slow the reader is.
        if (t.pending || t.due > now)
            continue;
        // If posting fails the timer stays due and is tried again at the next call.
        if (!pm_post_locked(q, t.hwnd, WM_TIMER, MPFROMLONG(t.id), nullptr))
            continue;
        t.pending = true;
        // Counting from the old due time keeps the rhythm: with interval 100 and due 1000, a look
        // at 1030 gives 1100, but one at 1250 gives 1350.
        t.due += interval_of(t.interval);
        if (t.due <= now)
            t.due = now + interval_of(t.interval); // ticks missed meanwhile are not made up
    }
}

long pm_timers_wait_ms_locked(PmQueue* q, std::chrono::steady_clock::time_point now)
{
    // -1 means that no timer limits the wait.
    long best = -1;
    for (const PmTimer& t : q->timers)
    {
        if (t.pending)
            continue;
        auto d = t.due - now;
        // Rounded up: 0.4 ms cut down to 0 would make the thread spin until the timer is due.
        long ms = d.count() <= 0 ? 0 : (long)std::chrono::ceil<std::chrono::milliseconds>(d).count();
        if (best < 0 || ms < best)
            best = ms;
    }
    return best;
}

void pm_timer_taken_locked(PmQueue* q, HWND hwnd, ULONG id)
{
    auto now = std::chrono::steady_clock::now();
    for (PmTimer& t : q->timers)
        if (t.hwnd == hwnd && t.id == id)
        {
            t.pending = false;
            if (t.due <= now)
                t.due = now + interval_of(t.interval); // taken late: no burst to catch up
        }
}

void pm_timers_drop_window_locked(PmQueue* q, HWND hwnd)
{
    auto& v = q->timers;
    v.erase(std::remove_if(v.begin(), v.end(), [&](const PmTimer& t) { return t.hwnd == hwnd; }), v.end());
    withdraw_locked(q, hwnd, 0);
}
