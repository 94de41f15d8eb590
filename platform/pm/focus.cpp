// The focus window, the active top-level window and the mouse capture.
#include <algorithm>

#include "platform/pm/pm_internal.h"

namespace {

// Keeps one focus window, one active top-level window and one capture window for the whole
// process, guarded by PmStateLock. Requests to move the focus or activate a window meet in
// focus_change, which updates the state under the lock, releases it and then tells the windows
// concerned. Stored handles may outlive their windows, so queries pass them through live_locked,
// and pm_forget_window_locked clears them. When a subtree loses its place, pm_focus_leave_subtree
// picks the successor and goes the same way.
struct FocusState
{
    HWND focus = 0;
    HWND active = 0;
    HWND capture = 0;
};

FocusState& fs()
{
    // Allocated once and not deleted, so it stays usable while other statics are being destroyed
    // at exit.
    static FocusState* s = new FocusState;
    return *s;
}

HWND live_locked(HWND h)
{
    PmWin* w = h ? pm_win_locked(h) : nullptr;
    return w ? w->hwnd : 0;
}

// The front of the child list is the top of the stacking order: raising C in A, B, C gives C, A,
// B. A window already in front causes no touch.
void raise_locked(PmWin* w)
{
    PmWin* p = pm_win_locked(w->parent);
    if (!p)
        return;
    auto& ch = p->children;
    auto it = std::find(ch.begin(), ch.end(), w->hwnd);
    if (it != ch.end() && it != ch.begin())
    {
        ch.erase(it);
        ch.insert(ch.begin(), w->hwnd);
        pm_touch_locked(p);
    }
}

// A zero hwndNew takes the focus away altogether. With FC_NOSETACTIVE the focus moves but the
// active window and the stacking order stay.
BOOL focus_change(HWND hwndNew, ULONG fl)
{
    HWND old, nw = 0, old_top = 0, new_top = 0;
    {
        PmStateLock lk;
        FocusState& s = fs();
        if (hwndNew)
        {
            PmWin* w = pm_win_locked(hwndNew);
            if (!w || !w->q)
            {
                pm_set_error(PMERR_INVALID_HWND);
                return FALSE;
            }
            nw = w->hwnd;
        }
        old = live_locked(s.focus);
        // Setting the focus where it already is succeeds without messages, and does not activate
        // or raise anything.
        if (old == nw)
            return TRUE;
        PmWin* ot = old ? pm_toplevel_locked(pm_win_locked(old)) : nullptr;
        PmWin* nt = nw ? pm_toplevel_locked(pm_win_locked(nw)) : nullptr;
        old_top = ot ? ot->hwnd : 0;
        new_top = nt ? nt->hwnd : 0;
        s.focus = nw;
        // Remembered per top-level window, so that WinSetActiveWindow can later return to the same
        // child.
        if (nt)
            nt->focus_save = nw;
        if (old_top != new_top && !(fl & FC_NOSETACTIVE))
        {
            if (PmWin* a = pm_win_locked(s.active))
            {
                a->active = false;
                pm_touch_locked(a);
            }
            s.active = new_top;
            if (nt)
            {
                nt->active = true;
                raise_locked(nt);
                pm_touch_locked(nt);
            }
        }
        else
            old_top = new_top; // no activation change
        pm_touch_locked(nullptr);
    }
    MRESULT r;
    // Messages go out after the lock is released, because a receiver may call back into these
    // functions. The order is fixed: the old focus window, the deactivated frame, the activated
    // frame, then the new focus window.
    if (old)
    {
        pm_send(old, WM_FOCUSCHANGE, MPFROMHWND(nw), MPFROM2SHORT(FALSE, fl), -1, &r);
        pm_send(old, WM_SETFOCUS, MPFROMHWND(nw), (MPARAM)(uintptr_t)FALSE, -1, &r);
    }
    // Equal handles here also stand for a change that was told to leave activation alone.
    if (old_top != new_top)
    {
        if (old_top)
            pm_send(old_top, WM_ACTIVATE, (MPARAM)(uintptr_t)FALSE, MPFROMHWND(old_top), -1, &r);
        if (new_top)
            pm_send(new_top, WM_ACTIVATE, (MPARAM)(uintptr_t)TRUE, MPFROMHWND(new_top), -1, &r);
    }
    if (nw)
    {
        pm_send(nw, WM_FOCUSCHANGE, MPFROMHWND(old), MPFROM2SHORT(TRUE, fl), -1, &r);
        pm_send(nw, WM_SETFOCUS, MPFROMHWND(old), (MPARAM)(uintptr_t)TRUE, -1, &r);
    }
    return TRUE;
}

} // namespace

BOOL WinSetFocus(HWND hwndDesktop, HWND hwndNewFocus)
{
    (void)hwndDesktop;
    return focus_change(hwndNewFocus, 0);
}

BOOL WinFocusChange(HWND hwndDesktop, HWND hwndNewFocus, ULONG flFocusChange)
{
    (void)hwndDesktop;
    return focus_change(hwndNewFocus, flFocusChange);
}

HWND WinQueryFocus(HWND hwndDesktop)
{
    (void)hwndDesktop;
    PmStateLock lk;
    return live_locked(fs().focus);
}

BOOL WinSetActiveWindow(HWND hwndDesktop, HWND hwnd)
{
    (void)hwndDesktop;
    HWND target;
    {
        PmStateLock lk;
        PmWin* w = pm_win_locked(hwnd);
        if (!w || !w->q)
        {
            pm_set_error(PMERR_INVALID_HWND);
            return FALSE;
        }
        PmWin* top = pm_toplevel_locked(w);
        HWND focus = live_locked(fs().focus);
        // Already active with the focus inside: raising is enough, and the focus stays on its
        // present child.
        if (fs().active == top->hwnd && focus && pm_is_descendant_locked(focus, top->hwnd))
        {
            raise_locked(top);
            return TRUE;
        }
        // The saved focus window wins if it is still inside this top-level window, next comes the
        // FID_CLIENT child, and failing both the top-level window itself.
        target = top->hwnd;
        if (top->focus_save && pm_is_descendant_locked(top->focus_save, top->hwnd))
            target = pm_win_locked(top->focus_save)->hwnd;
        else
            for (HWND c : top->children)
            {
                PmWin* cw = pm_win_locked(c);
                if (cw && cw->id == FID_CLIENT)
                {
                    target = c;
                    break;
                }
            }
    }
    return focus_change(target, 0);
}

BOOL PmSetShowNoActivate(HWND hwnd, BOOL on)
{
    PmStateLock lk;
    PmWin* w = pm_win_locked(hwnd);
    if (!w)
    {
        pm_set_error(PMERR_INVALID_HWND);
        return FALSE;
    }
    w->no_activate = on != FALSE;
    pm_touch_locked(w);
    return TRUE;
}

HWND WinQueryActiveWindow(HWND hwndDesktop)
{
    (void)hwndDesktop;
    PmStateLock lk;
    return live_locked(fs().active);
}

BOOL WinSetCapture(HWND hwndDesktop, HWND hwnd)
{
    (void)hwndDesktop;
    PmStateLock lk;
    if (hwnd && !pm_win_locked(hwnd))
    {
        pm_set_error(PMERR_INVALID_HWND);
        return FALSE;
    }
    // A zero handle releases the capture.
    fs().capture = hwnd ? pm_win_locked(hwnd)->hwnd : 0;
    return TRUE;
}

HWND WinQueryCapture(HWND hwndDesktop)
{
    (void)hwndDesktop;
    PmStateLock lk;
    return live_locked(fs().capture);
}

// Needs the lock held, and clears the handles silently: no window is sent a message.
void pm_forget_window_locked(HWND hwnd)
{
    FocusState& s = fs();
    if (s.focus == hwnd)
        s.focus = 0;
    if (s.active == hwnd)
        s.active = 0;
    if (s.capture == hwnd)
        s.capture = 0;
}

// Does nothing unless the focus lies within hwnd. A child passes it to its parent; a top-level
// window looks for another one to activate. The window must still be in the tree, as its parent,
// owner and position are read.
void pm_focus_leave_subtree(HWND hwnd)
{
    HWND next = 0, parent = 0;
    bool top_level;
    {
        PmStateLock lk;
        HWND focus = live_locked(fs().focus);
        PmWin* w = pm_win_locked(hwnd);
        if (!w || !focus || !pm_is_descendant_locked(focus, hwnd))
            return;
        top_level = pm_toplevel_locked(w) == w;
        if (top_level)
        {
            // The next visible top-level window takes over.
            PmWin* d = pm_win_locked(pm_desktop_locked());
            auto& ch = d->children;
            auto self = std::find(ch.begin(), ch.end(), hwnd);
            auto ok = [&](HWND h) {
                PmWin* c = pm_win_locked(h);
                return c && h != hwnd && c->q && !c->destroying && (c->style & WS_VISIBLE) &&
                       !(c->style & (WS_DISABLED | WS_MINIMIZED));
            };
            // Its owner first (a dialog's frame), then the next one below it.
            if (PmWin* o = pm_win_locked(w->owner); o && ok(pm_toplevel_locked(o)->hwnd))
                next = pm_toplevel_locked(o)->hwnd;
            if (self != ch.end())
                for (auto it = self + 1; it != ch.end() && !next; ++it)
                    if (ok(*it))
                        next = *it;
            // Wraps round to the top of the stack. With A, B, C and B leaving without a usable
            // owner, C is tried first and then A.
            for (auto it = ch.begin(); it != ch.end() && !next; ++it)
                if (ok(*it))
                    next = *it;
        }
        else
            parent = w->parent;
    }
    // Runs outside the lock block, since both routes take the lock themselves and send messages.
    if (!top_level)
        focus_change(parent, 0);
    else if (next)
        WinSetActiveWindow(HWND_DESKTOP, next);
    else
        focus_change(0, 0);
}
