// Input entry points of the controls: they post the user's action to the control's owner
// thread, which applies it as the control does for its own input.
#include "platform/pm/pm_ctl_internal.h"

namespace {

// Posts work for the window's owner thread; false for a stale window.
bool post_work_locked(PmWin* w, std::function<void()> work)
{
    if (!w || !w->q)
    {
        pm_set_error(PMERR_INVALID_HWND);
        return false;
    }
    // WM_NULL merely carries the work, which runs later on the owner thread.
    return pm_post_locked(w->q.get(), w->hwnd, WM_NULL, nullptr, nullptr, std::move(work));
}

BOOL refuse(ERRORID e)
{
    pm_set_error(e);
    return FALSE;
}

} // namespace

// TRUE means the text was posted, not that it has been applied. The text is copied first, so the
// caller's buffer need not outlive the call; null counts as empty.
BOOL PmInputText(HWND hwnd, PCSZ pszText)
{
    std::string s = pszText ? pszText : "";
    PmStateLock lk;
    PmWin* w = pm_win_locked(hwnd);
    if (!w)
        return refuse(PMERR_INVALID_HWND);
    // Text for a combo box goes to its entry field. If that lookup fails, w is null and the call
    // ends in PMERR_INVALID_PARAMETER.
    if (auto* c = dynamic_cast<PmComboData*>(w->ctl.get()))
        w = pm_win_locked(c->entry);
    if (w && dynamic_cast<PmEntryData*>(w->ctl.get()))
    {
        // The work captures the handle rather than w, because it runs after this lock is released
        // and the window may be gone by then.
        HWND h = w->hwnd;
        return post_work_locked(w, [h, s] { pm_entry_user_text(h, s); }) ? TRUE : FALSE;
    }
    if (w && dynamic_cast<PmSpinData*>(w->ctl.get()))
    {
        HWND h = w->hwnd;
        return post_work_locked(w, [h, s] { pm_spin_user_text(h, s); }) ? TRUE : FALSE;
    }
    if (w && dynamic_cast<PmMleData*>(w->ctl.get()))
    {
        HWND h = w->hwnd;
        return post_work_locked(w, [h, s] { pm_mle_user_text(h, s); }) ? TRUE : FALSE;
    }
    return refuse(PMERR_INVALID_PARAMETER);
}

BOOL PmInputSel(HWND hwnd, LONG lAnchor, LONG lCursor)
{
    PmStateLock lk;
    PmWin* w = pm_win_locked(hwnd);
    if (!w)
        return refuse(PMERR_INVALID_HWND);
    if (auto* c = dynamic_cast<PmComboData*>(w->ctl.get()))
        w = pm_win_locked(c->entry);
    // A negative position skips this branch and is refused by the test below; zero is accepted.
    if (w && dynamic_cast<PmMleData*>(w->ctl.get()) && lAnchor >= 0 && lCursor >= 0)
    {
        HWND m = w->hwnd;
        return post_work_locked(w, [m, lAnchor, lCursor] { pm_mle_user_sel(m, (ULONG)lAnchor, (ULONG)lCursor); })
                   ? TRUE
                   : FALSE;
    }
    if (!w || !dynamic_cast<PmEntryData*>(w->ctl.get()) || lAnchor < 0 || lCursor < 0)
        return refuse(PMERR_INVALID_PARAMETER);
    HWND h = w->hwnd;
    return post_work_locked(w, [h, lAnchor, lCursor] { pm_entry_user_sel(h, (ULONG)lAnchor, (ULONG)lCursor); })
               ? TRUE
               : FALSE;
}

BOOL PmInputSelect(HWND hwnd, LONG lIndex, BOOL fSelect)
{
    PmStateLock lk;
    PmWin* w = pm_win_locked(hwnd);
    if (!w)
        return refuse(PMERR_INVALID_HWND);
    HWND h = w->hwnd;
    // A list that belongs to a combo box is redirected to the combo, so that the selection is made
    // through it.
    if (auto* l = dynamic_cast<PmListData*>(w->ctl.get()); l && l->combo)
        h = l->combo;
    PmWin* t = pm_win_locked(h);
    // fSelect is not passed on here: a combo is given just the index.
    if (t && dynamic_cast<PmComboData*>(t->ctl.get()))
        return post_work_locked(t, [h, lIndex] { pm_combo_user_select(h, lIndex); }) ? TRUE : FALSE;
    if (dynamic_cast<PmListData*>(w->ctl.get()))
        return post_work_locked(w, [h, lIndex, fSelect] { pm_list_user_select(h, lIndex, fSelect != FALSE); })
                   ? TRUE
                   : FALSE;
    return refuse(PMERR_INVALID_PARAMETER);
}

// Accepts windows with scroll bar data only, and commands from SB_LINEUP to SB_ENDSCROLL
// inclusive. lPos is handed on unchecked.
BOOL PmInputScroll(HWND hwnd, ULONG ulCmd, LONG lPos)
{
    PmStateLock lk;
    PmWin* w = pm_win_locked(hwnd);
    if (!w)
        return refuse(PMERR_INVALID_HWND);
    if (!dynamic_cast<PmScrollData*>(w->ctl.get()) || ulCmd < SB_LINEUP || ulCmd > SB_ENDSCROLL)
        return refuse(PMERR_INVALID_PARAMETER);
    HWND h = w->hwnd;
    return post_work_locked(w, [h, ulCmd, lPos] { pm_scroll_user(h, ulCmd, lPos); }) ? TRUE : FALSE;
}
