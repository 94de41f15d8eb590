// Positions, sizes, z-order, minimised and maximised states, visibility, enabling, coordinate
// mapping, invalidation and the system values.
#include <algorithm>

#include "platform/pm/pm_display.h"
#include "platform/pm/pm_internal.h"

namespace {

// Indexed directly by the SV_ constants, so the entries must stay in the order of those constants.
// Read and written under PmStateLock, because WinSetSysValue can change values at run time.
LONG sysvals[SV_CSYSVALUES] = {
    0,    // unused
    1920, // SV_CXSCREEN
    1080, // SV_CYSCREEN
    32,   // SV_CXICON
    32,   // SV_CYICON
    32,   // SV_CXPOINTER
    32,   // SV_CYPOINTER
    1,    // SV_CXBORDER
    1,    // SV_CYBORDER
    4,    // SV_CXSIZEBORDER
    4,    // SV_CYSIZEBORDER
    3,    // SV_CXDLGFRAME
    3,    // SV_CYDLGFRAME
    22,   // SV_CYTITLEBAR
    20,   // SV_CYMENU
    16,   // SV_CXVSCROLL
    16,   // SV_CYHSCROLL
    22,   // SV_CXMINMAXBUTTON
    22,   // SV_CYMINMAXBUTTON
    1920, // SV_CXFULLSCREEN
    1080, // SV_CYFULLSCREEN
    500,  // SV_DBLCLKTIME
    4,    // SV_CXDBLCLK
    4,    // SV_CYDBLCLK
    100,  // SV_CXMINTRACK
    40,   // SV_CYMINTRACK
    500,  // SV_CURSORRATE
    3,    // SV_CMOUSEBUTTONS
};

// The work area the display reported (desktop coordinates); none: the whole screen.
bool g_has_work = false;
// Meaningful only while g_has_work is true; PmSetWorkArea leaves the old rectangle here when it
// clears the flag.
RECTL g_work = {0, 0, 0, 0};

// The caller holds the state lock. The fallback is built from sysvals on each call, so it follows
// later changes of the screen size.
RECTL work_area_locked()
{
    if (g_has_work)
        return g_work;
    return RECTL{0, 0, sysvals[SV_CXSCREEN], sysvals[SV_CYSCREEN]};
}

enum State
{
    ST_NORMAL,
    ST_MIN,
    ST_MAX,
};

// The minimised bit is tested first and wins if both bits are set.
State state_of(const PmWin* w)
{
    if (w->style & WS_MINIMIZED)
        return ST_MIN;
    if (w->style & WS_MAXIMIZED)
        return ST_MAX;
    return ST_NORMAL;
}

// Origin and size relative to the parent, unlike RECTL, which holds four edges.
struct Rect
{
    LONG x, y, cx, cy;
};

// The children list runs from top to bottom, so its front is the topmost window. Placing A behind
// B in {A, B, C} first gives {B, C}, then {B, A, C}.
void zorder_locked(PmWin* w, HWND behind)
{
    PmWin* p = pm_win_locked(w->parent);
    if (!p)
        return;
    auto& ch = p->children;
    // Removing the window first keeps it from being listed twice, and means the search below
    // cannot find the window itself.
    ch.erase(std::remove(ch.begin(), ch.end(), w->hwnd), ch.end());
    if (behind == HWND_BOTTOM)
        ch.push_back(w->hwnd);
    else
    {
        // end() means there is no sibling to go behind, which puts the window on top. That covers
        // HWND_TOP and 0, and also a handle that is dead, has another parent or is the window
        // itself.
        auto it = ch.end();
        if (behind != HWND_TOP && behind != 0)
            it = std::find(ch.begin(), ch.end(), pm_win_locked(behind) ? pm_win_locked(behind)->hwnd : 0);
        if (it == ch.end())
            ch.insert(ch.begin(), w->hwnd);
        else
            ch.insert(it + 1, w->hwnd);
    }
    pm_touch_locked(p);
}

// Windows of the subtree (the window first) that asked for WM_MOVE.
void move_notify_targets_locked(PmWin* w, std::vector<HWND>& out)
{
    // Parents are listed before their children. The handles are only collected here, under the
    // lock; the caller sends the messages after releasing it.
    if (w->cls && (w->cls->style & CS_MOVENOTIFY))
        out.push_back(w->hwnd);
    for (HWND c : w->children)
        if (PmWin* cw = pm_win_locked(c))
            move_notify_targets_locked(cw, out);
}

// The next visible top-level window below (or else above) w that can be activated.
HWND next_toplevel_locked(PmWin* w)
{
    PmWin* p = pm_win_locked(w->parent);
    // Only direct children of the desktop take part; for any other window there is no successor.
    if (!p || p->hwnd != pm_desktop_locked())
        return 0;
    auto& ch = p->children;
    auto self = std::find(ch.begin(), ch.end(), w->hwnd);
    auto ok = [&](HWND h) {
        PmWin* c = pm_win_locked(h);
        return c && c != w && c->q && (c->style & WS_VISIBLE) && !(c->style & WS_DISABLED) && !c->destroying &&
               !(c->style & WS_MINIMIZED);
    };
    // Looks below the window first and then from the top. With {A, B, C, D} and w = B the order is
    // C, D, A, so a window above is chosen only if none below qualifies.
    if (self != ch.end())
        for (auto it = self + 1; it != ch.end(); ++it)
            if (ok(*it))
                return *it;
    for (HWND h : ch)
        if (ok(h))
            return h;
    return 0;
}

// Works in phases: compute the target under the lock, send WM_MINMAXFRAME unlocked, apply the
// change under the lock, then send the notifications and move the activation. The window is looked
// up again after each unlocked stretch because a message handler may have destroyed it.
BOOL pos_on_owner(HWND hwnd, HWND behind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl)
{
    const ULONG state_fl = fl & (SWP_MINIMIZE | SWP_MAXIMIZE | SWP_RESTORE);
    Rect before{}, after{};
    bool was_visible, now_visible, state_change = false;
    SWP mm = {};
    {
        PmStateLock lk;
        PmWin* w = pm_win_locked(hwnd);
        if (!w)
            return FALSE;
        before = {w->x, w->y, w->cx, w->cy};
        State cur = state_of(w);
        if (state_fl)
        {
            // If several state flags are given, minimise beats maximise and maximise beats
            // restore.
            State want = (fl & SWP_MINIMIZE) ? ST_MIN : (fl & SWP_MAXIMIZE) ? ST_MAX : ST_NORMAL;
            // Restoring a window minimised from maximised maximises it again; the next restore
            // brings back its normal rectangle.
            if (want == ST_NORMAL && cur == ST_MIN && w->restore_max)
                want = ST_MAX;
            // Remembers only the direct step from maximised to minimised; any other change of
            // state clears it. So after maximise and minimise, the first restore maximises and
            // clears the flag, and the second reaches the normal state.
            if (want != cur)
                w->restore_max = want == ST_MIN && cur == ST_MAX;
            // The rectangle of the normal state, with what the caller gives.
            Rect normal = before;
            // While minimised or maximised, the normal rectangle is the saved one, not the current
            // one. Without a saved one the current rectangle has to serve.
            if (cur != ST_NORMAL && w->has_restore)
                normal = {w->rx, w->ry, w->rcx, w->rcy};
            // Together with a state flag, a given position or size changes the normal rectangle.
            // When maximising, it therefore shows only after a later restore.
            if (fl & SWP_MOVE)
                normal.x = x, normal.y = y;
            if (fl & SWP_SIZE)
                normal.cx = cx < 0 ? 0 : cx, normal.cy = cy < 0 ? 0 : cy;
            // A minimised window gets its normal rectangle too; only the style bit tells the
            // states apart. A 400x300 window maximised to 1920x1080 and then minimised goes back
            // to 400x300.
            Rect target = normal;
            if (want == ST_MAX)
            {
                // A top-level window fills the work area, a child its parent.
                PmWin* p = pm_win_locked(w->parent);
                if (p && p->hwnd == pm_desktop_locked())
                {
                    RECTL a = work_area_locked();
                    // SWP-style origin and size are derived from the edges: xLeft 0, xRight 1920,
                    // yBottom 40, yTop 1080 give y = 40 and cy = 1040.
                    target = {a.xLeft, a.yBottom, a.xRight - a.xLeft, a.yTop - a.yBottom};
                }
                else
                    target = {0, 0, p ? p->cx : 0, p ? p->cy : 0};
            }
            state_change = want != cur;
            // The initialiser follows the field order of SWP, in which cy comes before cx and y
            // before x.
            if (state_change)
                mm = SWP{(uint32_t)(want == ST_MIN ? SWP_MINIMIZE : want == ST_MAX ? SWP_MAXIMIZE : SWP_RESTORE),
                         (int32_t)target.cy, (int32_t)target.cx, (int32_t)target.y, (int32_t)target.x,
                         0, w->hwnd, 0, 0};
            // Applied after WM_MINMAXFRAME (below) when the state changes.
            w->has_restore = want != ST_NORMAL;
            w->rx = normal.x, w->ry = normal.y, w->rcx = normal.cx, w->rcy = normal.cy;
            after = target;
            // The state was already the wanted one, so the rectangle is applied at once and
            // WM_MINMAXFRAME is skipped. Maximising a maximised window again thus refits it to the
            // current work area.
            if (!state_change)
            {
                w->x = after.x, w->y = after.y, w->cx = after.cx, w->cy = after.cy;
                pm_touch_locked(w);
            }
        }
    }
    if (state_change)
    {
        // Sent with the lock released, since the handler may call functions here that take it.
        // mm.fl is read again afterwards to choose the style bit, while the rectangle applied
        // comes from after.
        MRESULT r;
        pm_send(hwnd, WM_MINMAXFRAME, &mm, nullptr, -1, &r);
    }
    bool activate_next = false;
    HWND next = 0;
    {
        PmStateLock lk;
        PmWin* w = pm_win_locked(hwnd);
        if (!w)
            return FALSE;
        if (state_change)
        {
            // Both bits are cleared first so that at most one of them is set afterwards.
            w->style &= ~(WS_MINIMIZED | WS_MAXIMIZED);
            if (mm.fl & SWP_MINIMIZE)
                w->style |= WS_MINIMIZED;
            else if (mm.fl & SWP_MAXIMIZE)
                w->style |= WS_MAXIMIZED;
            w->x = after.x, w->y = after.y, w->cx = after.cx, w->cy = after.cy;
            activate_next = (mm.fl & SWP_MINIMIZE) && w->active;
        }
        else if (!state_fl)
        {
            // Without a state flag only the current rectangle changes; the saved normal rectangle
            // stays as it was, even for a maximised window.
            if (fl & SWP_MOVE)
                w->x = x, w->y = y;
            if (fl & SWP_SIZE)
                w->cx = cx < 0 ? 0 : cx, w->cy = cy < 0 ? 0 : cy;
        }
        if (fl & SWP_ZORDER)
            zorder_locked(w, behind);
        // Must be read before the show and hide flags are applied, as the comparison with
        // now_visible decides on WM_SHOW and the focus change. If both flags are given, hide is
        // applied last and wins.
        was_visible = (w->style & WS_VISIBLE) != 0;
        if (fl & SWP_SHOW)
            w->style |= WS_VISIBLE, w->frozen = false;
        if (fl & SWP_HIDE)
            w->style &= ~WS_VISIBLE, w->frozen = false;
        now_visible = (w->style & WS_VISIBLE) != 0;
        // Read back from the window so that every path above, including a plain move or size, ends
        // in the same comparison with before.
        after = {w->x, w->y, w->cx, w->cy};
        bool resized = after.cx != before.cx || after.cy != before.cy;
        // A move alone does not invalidate anything. A change of size or becoming visible repaints
        // the whole window and its children.
        if (now_visible && (resized || !was_visible) && !(fl & SWP_NOREDRAW))
            pm_invalidate_locked(w, nullptr, true);
        // Chosen after the z-order change, so the successor is looked up in the new order.
        if (activate_next)
            next = next_toplevel_locked(w);
        pm_touch_locked(w);
    }
    // From here on the lock is free while messages go out: size, then move, then show. Only real
    // differences from before are reported, so setting the same rectangle again sends neither
    // WM_SIZE nor WM_MOVE.
    MRESULT r;
    if (after.cx != before.cx || after.cy != before.cy)
        pm_send(hwnd, WM_SIZE, MPFROM2SHORT(before.cx, before.cy), MPFROM2SHORT(after.cx, after.cy), -1, &r);
    if (after.x != before.x || after.y != before.y)
    {
        // Descendants are included because they move on the screen with this window although their
        // own x and y stay the same.
        std::vector<HWND> targets;
        {
            PmStateLock lk;
            if (PmWin* w = pm_win_locked(hwnd))
                move_notify_targets_locked(w, targets);
        }
        for (HWND h : targets)
            pm_send(h, WM_MOVE, nullptr, nullptr, -1, &r);
    }
    if (was_visible != now_visible)
        pm_send(hwnd, WM_SHOW, (MPARAM)(uintptr_t)(now_visible ? TRUE : FALSE), nullptr, -1, &r);
    // Hiding the window that holds the focus moves it: a top-level window hands the activation
    // on, a child gives the focus to its parent.
    if (was_visible && !now_visible)
        pm_focus_leave_subtree(hwnd);
    if (fl & SWP_ACTIVATE)
        WinSetActiveWindow(HWND_DESKTOP, hwnd);
    if (activate_next || (fl & SWP_DEACTIVATE))
    {
        HWND active = WinQueryActiveWindow(HWND_DESKTOP);
        bool mine;
        {
            PmStateLock lk;
            PmWin* w = pm_win_locked(hwnd);
            PmWin* t = w ? pm_toplevel_locked(w) : nullptr;
            // The handlers above may have changed the activation. It is passed on only if the
            // active window is still the top-level window that holds this one.
            mine = t && t->hwnd == active;
            // For SWP_DEACTIVATE no successor has been chosen yet.
            if (mine && !next)
                next = next_toplevel_locked(t);
        }
        if (mine)
        {
            if (next)
                WinSetActiveWindow(HWND_DESKTOP, next);
            else
                WinSetFocus(HWND_DESKTOP, 0);
        }
    }
    return TRUE;
}

} // namespace

// For callers that already hold the state lock. An index out of range gives 0 without setting an
// error, unlike WinQuerySysValue.
LONG pm_sysval_locked(LONG sv)
{
    return sv > 0 && sv < SV_CSYSVALUES ? sysvals[sv] : 0;
}

// Checks the handle here and does the work through pm_on_owner. The lock is released before that
// call because pos_on_owner takes it itself.
BOOL WinSetWindowPos(HWND hwnd, HWND hwndInsertBehind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl)
{
    {
        PmStateLock lk;
        PmWin* w = pm_win_locked(hwnd);
        if (!w || !w->q)
        {
            pm_set_error(PMERR_INVALID_HWND);
            return FALSE;
        }
        // Replaces the caller's handle with the one stored in the window, which is the form kept
        // in the children lists.
        hwnd = w->hwnd;
    }
    return pm_on_owner(hwnd, [=] { return pos_on_owner(hwnd, hwndInsertBehind, x, y, cx, cy, fl); });
}

BOOL WinQueryWindowPos(HWND hwnd, PSWP pswp)
{
    PmStateLock lk;
    PmWin* w = pm_win_locked(hwnd);
    if (!w || !pswp)
    {
        pm_set_error(w ? PMERR_INVALID_PARAMETER : PMERR_INVALID_HWND);
        return FALSE;
    }
    SWP s = {};
    State st = state_of(w);
    // Only the minimised or maximised state is reported; a normal window gives 0.
    s.fl = st == ST_MIN ? SWP_MINIMIZE : st == ST_MAX ? SWP_MAXIMIZE : 0;
    s.cy = (int32_t)w->cy;
    s.cx = (int32_t)w->cx;
    s.y = (int32_t)w->y;
    s.x = (int32_t)w->x;
    // Names the sibling directly above, or HWND_TOP for the topmost window. In {A, B, C} the
    // answer for C is B, and passing B back to WinSetWindowPos with SWP_ZORDER keeps C in its
    // place.
    s.hwndInsertBehind = HWND_TOP;
    if (PmWin* p = pm_win_locked(w->parent))
    {
        auto it = std::find(p->children.begin(), p->children.end(), w->hwnd);
        if (it != p->children.end() && it != p->children.begin())
            s.hwndInsertBehind = *(it - 1);
    }
    s.hwnd = w->hwnd;
    *pswp = s;
    return TRUE;
}

// The result is in the window's own coordinates, so the lower left corner is always 0,0;
// WinQueryWindowPos gives the position in the parent.
BOOL WinQueryWindowRect(HWND hwnd, PRECTL prclDest)
{
    PmStateLock lk;
    PmWin* w = pm_win_locked(hwnd);
    if (!w || !prclDest)
    {
        pm_set_error(w ? PMERR_INVALID_PARAMETER : PMERR_INVALID_HWND);
        return FALSE;
    }
    *prclDest = RECTL{0, 0, w->cx, w->cy};
    return TRUE;
}

BOOL WinShowWindow(HWND hwnd, BOOL fShow)
{
    // The zero position, size and z-order arguments are ignored because their SWP_ flags are not
    // set.
    return WinSetWindowPos(hwnd, 0, 0, 0, 0, 0, fShow ? SWP_SHOW : SWP_HIDE);
}

BOOL WinIsWindowVisible(HWND hwnd)
{
    PmStateLock lk;
    PmWin* w = pm_win_locked(hwnd);
    return w && pm_visible_locked(w) ? TRUE : FALSE;
}

BOOL WinEnableWindow(HWND hwnd, BOOL fEnable)
{
    {
        PmStateLock lk;
        PmWin* w = pm_win_locked(hwnd);
        if (!w || !w->q)
        {
            pm_set_error(PMERR_INVALID_HWND);
            return FALSE;
        }
        hwnd = w->hwnd;
    }
    return pm_on_owner(hwnd, [hwnd, fEnable] {
        bool changed;
        {
            PmStateLock lk;
            PmWin* w = pm_win_locked(hwnd);
            if (!w)
                return FALSE;
            ULONG old = w->style;
            if (fEnable)
                w->style &= ~WS_DISABLED;
            else
                w->style |= WS_DISABLED;
            // WM_ENABLE is sent only if the bit really flipped; enabling an enabled window
            // succeeds silently.
            changed = old != w->style;
            if (changed)
                pm_touch_locked(w);
        }
        if (changed)
        {
            MRESULT r;
            pm_send(hwnd, WM_ENABLE, (MPARAM)(uintptr_t)(fEnable ? TRUE : FALSE), nullptr, -1, &r);
        }
        return TRUE;
    });
}

BOOL WinIsWindowEnabled(HWND hwnd)
{
    PmStateLock lk;
    PmWin* w = pm_win_locked(hwnd);
    // Looks at this window's own bit only; a disabled parent makes no difference.
    return w && !(w->style & WS_DISABLED) ? TRUE : FALSE;
}

// Switches WS_VISIBLE directly, without WM_SHOW and without moving the focus.
BOOL WinEnableWindowUpdate(HWND hwnd, BOOL fEnable)
{
    PmStateLock lk;
    PmWin* w = pm_win_locked(hwnd);
    if (!w || !w->q)
    {
        pm_set_error(PMERR_INVALID_HWND);
        return FALSE;
    }
    // Sets WS_VISIBLE whether or not the window was frozen before, and repaints everything, since
    // drawing may have been missed meanwhile.
    if (fEnable)
    {
        w->style |= WS_VISIBLE;
        w->frozen = false;
        pm_invalidate_locked(w, nullptr, true);
    }
    else if (w->style & WS_VISIBLE)
    {
        // Reached only for a visible window, so one that was already hidden is not marked frozen
        // by this call.
        w->style &= ~WS_VISIBLE;
        w->frozen = true;
    }
    pm_touch_locked(w);
    return TRUE;
}

BOOL WinMapWindowPoints(HWND hwndFrom, HWND hwndTo, PPOINTL prgptl, LONG cwpt)
{
    PmStateLock lk;
    PmWin* from = pm_win_locked(hwndFrom ? hwndFrom : HWND_DESKTOP);
    PmWin* to = pm_win_locked(hwndTo ? hwndTo : HWND_DESKTOP);
    // A null array is accepted if there are no points to map.
    if (!from || !to || (!prgptl && cwpt > 0))
    {
        pm_set_error(from && to ? PMERR_INVALID_PARAMETER : PMERR_INVALID_HWND);
        return FALSE;
    }
    // Points are converted in place by the difference of the two origins. From origin (100, 50) to
    // origin (30, 20), the point (5, 5) becomes (75, 35).
    POINTL a = pm_origin_locked(from), b = pm_origin_locked(to);
    for (LONG i = 0; i < cwpt; i++)
    {
        prgptl[i].x += a.x - b.x;
        prgptl[i].y += a.y - b.y;
    }
    return TRUE;
}

namespace {

// Children are tried from the top down, so the first hit is the topmost one. Hidden children are
// skipped with their whole subtree. If no child is hit, the answer is w itself.
HWND from_point_locked(PmWin* w, LONG x, LONG y, bool children)
{
    for (HWND c : w->children)
    {
        PmWin* cw = pm_win_locked(c);
        if (!cw || !(cw->style & WS_VISIBLE))
            continue;
        // The right and top edges are exclusive: x = 10 with cx = 20 covers 10 to 29. Going deeper
        // makes the point relative to the child, so (35, 30) in a child at (10, 10) becomes (25,
        // 20).
        if (x >= cw->x && x < cw->x + cw->cx && y >= cw->y && y < cw->y + cw->cy)
            return children ? from_point_locked(cw, x - cw->x, y - cw->y, true) : c;
    }
    return w->hwnd;
}

} // namespace

HWND WinWindowFromPoint(HWND hwnd, PPOINTL pptl, BOOL fChildren)
{
    PmStateLock lk;
    PmWin* w = pm_win_locked(hwnd ? hwnd : HWND_DESKTOP);
    if (!w || !pptl)
    {
        pm_set_error(w ? PMERR_INVALID_PARAMETER : PMERR_INVALID_HWND);
        return 0;
    }
    // A point outside the window gives 0 without setting an error.
    if (pptl->x < 0 || pptl->y < 0 || pptl->x >= w->cx || pptl->y >= w->cy)
        return 0;
    return from_point_locked(w, pptl->x, pptl->y, fChildren != FALSE);
}

// ---------------------------------------------------------------------------------------------
// Painting state

void pm_invalidate_locked(PmWin* w, const RECTL* prcl, bool children)
{
    if (!w)
        return;
    // A window without a queue records no update area of its own but still passes the call on to
    // its children.
    if (w->q)
    {
        RECTL r = prcl ? *prcl : RECTL{0, 0, w->cx, w->cy};
        // The first rectangle replaces the old one instead of being joined to it. Joining {50, 50,
        // 80, 80} to the zero rectangle of a valid window would wrongly give {0, 0, 80, 80}.
        if (!w->invalid)
            w->update = r;
        else
            w->update = RECTL{std::min(w->update.xLeft, r.xLeft), std::min(w->update.yBottom, r.yBottom),
                              std::max(w->update.xRight, r.xRight), std::max(w->update.yTop, r.yTop)};
        w->invalid = true;
        // Counts every invalidation, even inside an area already marked, so that WinUpdateWindow
        // can notice one made during painting.
        w->inval_seq++;
        auto& inv = w->q->invalid;
        // Each window is listed once in its queue however often it is invalidated.
        if (std::find(inv.begin(), inv.end(), w->hwnd) == inv.end())
            inv.push_back(w->hwnd);
        pm_wake_locked(w->q.get());
    }
    // Children are invalidated whole, because prcl is in the parent's coordinates.
    if (children)
        for (HWND c : w->children)
            pm_invalidate_locked(pm_win_locked(c), nullptr, true);
}

namespace {

void validate_locked(PmWin* w, const RECTL* prcl, bool children)
{
    if (!w)
        return;
    // All or nothing: the update area is cleared only if prcl covers it completely. With {0, 0,
    // 100, 100} pending, validating {0, 0, 100, 50} leaves all of it pending.
    if (w->invalid && (!prcl || (prcl->xLeft <= w->update.xLeft && prcl->yBottom <= w->update.yBottom &&
                                 prcl->xRight >= w->update.xRight && prcl->yTop >= w->update.yTop)))
    {
        w->invalid = false;
        w->update = RECTL{0, 0, 0, 0};
    }
    if (children)
        for (HWND c : w->children)
            validate_locked(pm_win_locked(c), nullptr, true);
}

} // namespace

BOOL WinInvalidateRect(HWND hwnd, const RECTL* prcl, BOOL fIncludeChildren)
{
    PmStateLock lk;
    PmWin* w = pm_win_locked(hwnd ? hwnd : HWND_DESKTOP);
    if (!w)
    {
        pm_set_error(PMERR_INVALID_HWND);
        return FALSE;
    }
    // A window without a queue has no update area, so for it the call goes to the children
    // whatever the caller asked.
    pm_invalidate_locked(w, prcl, fIncludeChildren || !w->q);
    return TRUE;
}

BOOL WinValidateRect(HWND hwnd, const RECTL* prcl, BOOL fIncludeChildren)
{
    PmStateLock lk;
    PmWin* w = pm_win_locked(hwnd);
    if (!w)
    {
        pm_set_error(PMERR_INVALID_HWND);
        return FALSE;
    }
    validate_locked(w, prcl, fIncludeChildren != FALSE);
    return TRUE;
}

BOOL WinQueryUpdateRect(HWND hwnd, PRECTL prcl)
{
    PmStateLock lk;
    PmWin* w = pm_win_locked(hwnd);
    if (!w)
    {
        pm_set_error(PMERR_INVALID_HWND);
        return FALSE;
    }
    // The rectangle is optional; the return value alone tells whether something is pending.
    if (prcl)
        *prcl = w->invalid ? w->update : RECTL{0, 0, 0, 0};
    return w->invalid ? TRUE : FALSE;
}

BOOL WinUpdateWindow(HWND hwnd)
{
    // Handles are collected under the lock and painted after it is released, since WM_PAINT
    // handlers may change the window tree.
    std::vector<HWND> todo;
    {
        PmStateLock lk;
        PmWin* w = pm_win_locked(hwnd);
        if (!w)
        {
            pm_set_error(PMERR_INVALID_HWND);
            return FALSE;
        }
        // Walks the tree with an explicit stack; a parent is taken before its descendants, so it
        // is painted first.
        std::vector<PmWin*> stack{w};
        while (!stack.empty())
        {
            PmWin* c = stack.back();
            stack.pop_back();
            if (c->q && c->invalid && pm_visible_locked(c))
                todo.push_back(c->hwnd);
            for (HWND ch : c->children)
                if (PmWin* cw = pm_win_locked(ch))
                    stack.push_back(cw);
        }
    }
    for (HWND h : todo)
    {
        uint64_t seq;
        {
            PmStateLock lk;
            PmWin* w = pm_win_locked(h);
            // Painting an earlier window may have destroyed this one or made it valid.
            if (!w || !w->invalid)
                continue;
            seq = w->inval_seq;
        }
        MRESULT r;
        pm_send(h, WM_PAINT, nullptr, nullptr, -1, &r);
        PmStateLock lk;
        PmWin* w = pm_win_locked(h);
        // An unchanged counter means nothing was invalidated during painting, so the window
        // becomes valid even if its handler did not validate it. If the counter went from 7 to 8,
        // the new update area is kept for a later paint.
        if (w && w->inval_seq == seq)
        {
            w->invalid = false;
            w->update = RECTL{0, 0, 0, 0};
        }
    }
    return TRUE;
}

BOOL WinFlashWindow(HWND hwnd, BOOL fFlash)
{
    PmStateLock lk;
    PmWin* w = pm_win_locked(hwnd);
    if (!w)
    {
        pm_set_error(PMERR_INVALID_HWND);
        return FALSE;
    }
    w->flashing = fFlash != FALSE;
    pm_touch_locked(w);
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// System values

LONG WinQuerySysValue(HWND hwndDesktop, LONG iSysValue)
{
    (void)hwndDesktop;
    PmStateLock lk;
    if (iSysValue <= 0 || iSysValue >= SV_CSYSVALUES)
    {
        pm_set_error(PMERR_INVALID_PARAMETER);
        return 0;
    }
    return sysvals[iSysValue];
}

BOOL PmQueryWorkArea(PRECTL prcl)
{
    if (!prcl)
    {
        pm_set_error(PMERR_INVALID_PARAMETER);
        return FALSE;
    }
    PmStateLock lk;
    *prcl = work_area_locked();
    return TRUE;
}

void PmSetWorkArea(const RECTL* prcl)
{
    PmStateLock lk;
    // A null or empty rectangle means no work area, and the whole screen is used again. Windows
    // already maximised are not resized here.
    g_has_work = prcl && prcl->xRight > prcl->xLeft && prcl->yTop > prcl->yBottom;
    if (g_has_work)
        g_work = *prcl;
}

BOOL WinSetSysValue(HWND hwndDesktop, LONG iSysValue, LONG lValue)
{
    (void)hwndDesktop;
    PmStateLock lk;
    // Zero is accepted, negative values are not.
    if (iSysValue <= 0 || iSysValue >= SV_CSYSVALUES || lValue < 0)
    {
        pm_set_error(PMERR_INVALID_PARAMETER);
        return FALSE;
    }
    sysvals[iSysValue] = lValue;
    // The desktop window and the full-screen values mirror the screen size. Setting SV_CXSCREEN to
    // 2560 makes the desktop and SV_CXFULLSCREEN 2560 wide and leaves the height alone.
    if (iSysValue == SV_CXSCREEN || iSysValue == SV_CYSCREEN)
    {
        PmWin* d = pm_win_locked(HWND_DESKTOP);
        d->cx = sysvals[SV_CXSCREEN];
        d->cy = sysvals[SV_CYSCREEN];
        sysvals[SV_CXFULLSCREEN] = d->cx;
        sysvals[SV_CYFULLSCREEN] = d->cy;
        pm_touch_locked(d);
    }
    return TRUE;
}
