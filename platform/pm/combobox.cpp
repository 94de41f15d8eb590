// Combination boxes (WC_COMBOBOX): an entry field (CBID_EDIT) over a list box (CBID_LIST), both
// children owned by the combination box, which turns their notifications into its own. The
// entry row is the top PM_COMBO_ENTRY_CY pixels, the drop-down button its right SV_CXVSCROLL
// pixels; the list fills the rest and shows only while dropped down (always for CBS_SIMPLE).
#include <algorithm>

#include "platform/pm/pm_ctl_internal.h"

namespace {

// The caller must already hold PmStateLock, and each caller here tests the result for null before
// using it. When pw is given it also receives the window, which show_list and on_create need for
// pm_touch_locked.
PmComboData* combo_locked(HWND hwnd, PmWin** pw = nullptr)
{
    return pm_ctl_locked<PmComboData>(hwnd, pw);
}

// A copy of the box's state, so that handlers can send messages to the children after the lock is
// released. The defaults stand for a window without combination box data: no children and
// CBS_SIMPLE, which the code treats as having nothing to drop down.
struct Parts
{
    HWND entry = 0;
    HWND list = 0;
    ULONG kind = CBS_SIMPLE;
    bool showing = false;
};

// Takes the copy under the lock. It can be out of date as soon as a message has been sent, so code
// that changes the state, such as show_list, fetches the data again under its own lock.
Parts parts(HWND hwnd)
{
    PmStateLock lk;
    Parts p;
    if (PmComboData* d = combo_locked(hwnd))
        p = Parts{d->entry, d->list, d->kind, d->showing};
    return p;
}

// The button is never wider than the box: with a scroll bar width of 16, a box 10 pixels wide
// gives 10. A simple box has no button, so its entry field takes the whole width.
LONG button_cx(ULONG kind, LONG cx)
{
    PmStateLock lk;
    return kind == CBS_SIMPLE ? 0 : std::min<LONG>(pm_sysval_locked(SV_CXVSCROLL), cx);
}

// y counts upwards, so the entry row starts at cy - eh and the list begins at 0. With an entry row
// of 20 pixels, a box 100 high puts the entry at y 80 and gives the list 80 pixels. A box lower
// than the row gives the entry all its height and the list none.
void layout(HWND hwnd, LONG cx, LONG cy)
{
    Parts p = parts(hwnd);
    LONG eh = std::min<LONG>(PM_COMBO_ENTRY_CY, cy);
    if (p.entry)
        WinSetWindowPos(p.entry, 0, 0, cy - eh, cx - button_cx(p.kind, cx), eh, SWP_MOVE | SWP_SIZE);
    if (p.list)
        WinSetWindowPos(p.list, 0, 0, 0, cx, cy - eh, SWP_MOVE | SWP_SIZE);
}

// A dropped list covers the controls below the box: the box goes to the top of its siblings
// while the list shows and back to its place in their order after.
void show_list(HWND hwnd, bool show)
{
    HWND list, above = 0;
    {
        PmStateLock lk;
        PmWin* w;
        PmComboData* d = combo_locked(hwnd, &w);
        // Asking for the state the box is already in ends here. The flag changes under the lock
        // before any message goes out, so a nested call, for example from a focus change, does
        // nothing and no second CBN_SHOWLIST is sent.
        if (!d || d->kind == CBS_SIMPLE || d->showing == show)
            return;
        d->showing = show;
        list = d->list;
        // The remembered sibling is taken and cleared in one step, so the place in the order is
        // restored once for each time the list was shown.
        above = d->above;
        d->above = 0;
        pm_touch_locked(w);
    }
    if (show)
    {
        // The sibling in front must be read before the box moves to the top, because afterwards
        // the old place can no longer be found. A box without one in front stores HWND_TOP, so a
        // nonzero value still marks a place to go back to.
        HWND prev = WinQueryWindow(hwnd, QW_PREV);
        {
            PmStateLock lk;
            if (PmComboData* d = combo_locked(hwnd))
                d->above = prev ? prev : HWND_TOP;
        }
        WinSetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_ZORDER);
        pm_notify_owner(hwnd, CBN_SHOWLIST, MPFROMHWND(hwnd));
    }
    WinShowWindow(list, show ? TRUE : FALSE);
    if (!show && above)
        WinSetWindowPos(hwnd, above, 0, 0, 0, 0, SWP_ZORDER);
}

// The list's selection became the entry field's text.
void take_selection(HWND hwnd)
{
    Parts p = parts(hwnd);
    LONG i = LONGFROMMR(WinSendMsg(p.list, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), nullptr));
    // A negative index means that nothing is selected; the entry field then keeps its text and the
    // owner is told nothing.
    if (i < 0)
        return;
    std::string text;
    {
        PmStateLock lk;
        // The index came from an earlier message, so it is checked against the items again under
        // the lock. If the item has gone meanwhile, the entry field is set to an empty text.
        if (PmListData* l = pm_ctl_locked<PmListData>(p.list); l && i < (LONG)l->items.size())
            text = l->items[i].text;
    }
    // The text is set before the notice, so an owner that reads the entry field on CBN_LBSELECT
    // already finds the new choice.
    WinSetWindowText(p.entry, text.c_str());
    pm_notify_owner(hwnd, CBN_LBSELECT, MPFROMHWND(hwnd));
}

// The low half of mp1 names the child and the high half its notification code. Codes that are not
// handled here are dropped and do not reach the owner.
MRESULT on_control(HWND hwnd, MPARAM mp1)
{
    USHORT id = SHORT1FROMMP(mp1), code = SHORT2FROMMP(mp1);
    if (id == CBID_EDIT)
    {
        if (code == EN_CHANGE)
            pm_notify_owner(hwnd, CBN_EFCHANGE, MPFROMHWND(hwnd));
        else if (code == EN_KILLFOCUS)
        {
            // The list closes when the focus leaves the combination box.
            HWND f = WinQueryFocus(HWND_DESKTOP);
            // Focus that moves from the entry field to the list stays within the box, so the list
            // remains open in that case.
            if (!f || !WinIsChild(f, hwnd))
                show_list(hwnd, false);
        }
    }
    else if (id == CBID_LIST)
    {
        if (code == LN_SELECT)
            take_selection(hwnd);
        else if (code == LN_ENTER)
        {
            show_list(hwnd, false);
            pm_notify_owner(hwnd, CBN_ENTER, MPFROMHWND(hwnd));
        }
    }
    return nullptr;
}

MRESULT on_char(HWND hwnd, MPARAM mp1, MPARAM mp2)
{
    USHORT fs = CHARMSG_FS(mp1);
    // vk stays 0 for a plain character, and the test below sends such keys, key releases and keys
    // that come before the list exists to the default procedure.
    USHORT vk = (fs & KC_VIRTUALKEY) ? CHARMSG_VKEY(mp2) : 0;
    Parts p = parts(hwnd);
    if ((fs & KC_KEYUP) || !vk || !p.list)
        return WinDefWindowProc(hwnd, WM_CHAR, mp1, mp2);
    bool drop = p.kind != CBS_SIMPLE;
    if (drop && (vk == VK_F4 || ((fs & KC_ALT) && vk == VK_DOWN)))
    {
        show_list(hwnd, !p.showing);
        return (MRESULT)TRUE;
    }
    if (!(fs & KC_ALT) && (vk == VK_UP || vk == VK_DOWN))
    {
        LONG n = LONGFROMMR(WinSendMsg(p.list, LM_QUERYITEMCOUNT, nullptr, nullptr));
        LONG cur = LONGFROMMR(WinSendMsg(p.list, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), nullptr));
        if (n > 0)
        {
            // Without a selection either arrow picks item 0. Otherwise the index moves by one and
            // stops at the ends: with 5 items and item 4 selected, Down gives clamp(5, 0, 4) = 4,
            // which equals cur, so no message is sent. The key counts as handled even then.
            LONG next = cur < 0 ? 0 : std::clamp<LONG>(cur + (vk == VK_UP ? -1 : 1), 0, n - 1);
            if (next != cur)
                WinSendMsg(p.list, LM_SELECTITEM, MPFROMSHORT(next), (MPARAM)TRUE);
        }
        return (MRESULT)TRUE;
    }
    if (drop && p.showing && (vk == VK_ENTER || vk == VK_NEWLINE))
    {
        show_list(hwnd, false);
        pm_notify_owner(hwnd, CBN_ENTER, MPFROMHWND(hwnd));
        return (MRESULT)TRUE;
    }
    if (drop && p.showing && vk == VK_ESC)
    {
        show_list(hwnd, false);
        return (MRESULT)TRUE;
    }
    return WinDefWindowProc(hwnd, WM_CHAR, mp1, mp2);
}

MRESULT on_create(HWND hwnd, MPARAM mp2)
{
    auto* cs = static_cast<PCREATESTRUCT>(mp2);
    ULONG style, kind;
    std::string text;
    {
        PmStateLock lk;
        PmWin* w = pm_win_locked(hwnd);
        if (!w || !cs)
            return (MRESULT)TRUE;
        style = w->style;
        kind = (style & CBS_DROPDOWNLIST) ? CBS_DROPDOWNLIST : (style & CBS_DROPDOWN) ? CBS_DROPDOWN : CBS_SIMPLE;
        auto d = std::make_unique<PmComboData>();
        d->kind = kind;
        // The data is attached before the children are created, so messages that reach the box
        // during their creation find it, with entry and list still 0.
        w->ctl = std::move(d);
        text = w->text;
    }
    ULONG dis = style & WS_DISABLED;
    HWND entry = WinCreateWindow(hwnd, WC_ENTRYFIELD, text.c_str(),
                                 WS_VISIBLE | dis | ES_AUTOSCROLL | (kind == CBS_DROPDOWNLIST ? ES_READONLY : 0), 0, 0,
                                 0, 0, hwnd, HWND_TOP, CBID_EDIT, nullptr, nullptr);
    HWND list = WinCreateWindow(hwnd, WC_LISTBOX, "", (kind == CBS_SIMPLE ? WS_VISIBLE : 0) | dis | LS_NOADJUSTPOS, 0,
                                0, 0, 0, hwnd, HWND_BOTTOM, CBID_LIST, nullptr, nullptr);
    if (!entry || !list)
        return (MRESULT)TRUE;
    {
        PmStateLock lk;
        PmWin* w;
        // Creating the children ran without the lock, so the box's data is looked up again, not
        // kept from before. The mirror and combo fields give each child the handle of its box.
        // Returning TRUE from WM_CREATE stops the creation.
        PmComboData* d = combo_locked(hwnd, &w);
        PmEntryData* e = pm_ctl_locked<PmEntryData>(entry);
        PmListData* l = pm_ctl_locked<PmListData>(list);
        if (!d || !e || !l)
            return (MRESULT)TRUE;
        d->entry = entry;
        d->list = list;
        e->mirror = hwnd;
        l->combo = hwnd;
        pm_touch_locked(w);
    }
    layout(hwnd, cs->cx, cs->cy);
    return nullptr;
}

} // namespace

// Selects an item in the list as the user would and then closes it. A disabled box or one without
// a list ignores the call.
void pm_combo_user_select(HWND hwnd, LONG index)
{
    Parts p = parts(hwnd);
    {
        PmStateLock lk;
        PmWin* w = pm_win_locked(hwnd);
        if (!p.list || !w || (w->style & WS_DISABLED))
            return;
    }
    pm_list_user_select(p.list, index, true);
    show_list(hwnd, false);
}

MRESULT EXPENTRY pm_combobox_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    // Messages in the list box range go to the list and those in the entry field range to the
    // entry field, so an owner can address the box as if it were either control. Before the child
    // exists the answer is null.
    if (msg >= LM_QUERYITEMCOUNT && msg <= 0x01BF)
    {
        HWND list = parts(hwnd).list;
        return list ? WinSendMsg(list, msg, mp1, mp2) : nullptr;
    }
    if (msg >= EM_QUERYCHANGED && msg <= 0x017F)
    {
        HWND entry = parts(hwnd).entry;
        return entry ? WinSendMsg(entry, msg, mp1, mp2) : nullptr;
    }
    switch (msg)
    {
    case WM_CREATE:
        return on_create(hwnd, mp2);
    case WM_SIZE:
        layout(hwnd, (SHORT)SHORT1FROMMP(mp2), (SHORT)SHORT2FROMMP(mp2));
        return nullptr;
    case WM_SETWINDOWPARAMS: {
        auto* wp = static_cast<PWNDPARAMS>(mp1);
        HWND entry = parts(hwnd).entry;
        if (!wp || !entry)
            return (MRESULT)FALSE;
        if (!(wp->fsStatus & WPM_TEXT))
            return (MRESULT)TRUE;
        // The entry field stores it (and the combination box's own text follows).
        MRESULT r = nullptr;
        pm_send(entry, WM_SETWINDOWPARAMS, mp1, mp2, -1, &r);
        return r;
    }
    case WM_CONTROL:
        return on_control(hwnd, mp1);
    case WM_CHAR:
        return on_char(hwnd, mp1, mp2);
    case WM_SETFOCUS:
        if (mp2)
            if (HWND entry = parts(hwnd).entry)
                WinSetFocus(HWND_DESKTOP, entry);
        return nullptr;
    case WM_ENABLE: {
        Parts p = parts(hwnd);
        for (HWND c : {p.entry, p.list})
            if (c)
                WinEnableWindow(c, mp1 ? TRUE : FALSE);
        return nullptr;
    }
    case WM_BUTTON1DOWN: {
        WinDefWindowProc(hwnd, msg, mp1, mp2);
        Parts p = parts(hwnd);
        LONG x = (SHORT)SHORT1FROMMP(mp1), y = (SHORT)SHORT2FROMMP(mp1), cx, cy;
        {
            PmStateLock lk;
            PmWin* w = pm_win_locked(hwnd);
            if (!w || (w->style & WS_DISABLED))
                return (MRESULT)TRUE;
            cx = w->cx;
            cy = w->cy;
        }
        if (p.entry && WinQueryFocus(HWND_DESKTOP) != p.entry)
            WinSetFocus(HWND_DESKTOP, p.entry);
        LONG eh = std::min<LONG>(PM_COMBO_ENTRY_CY, cy);
        // Only the button's area toggles the list. In a box 200 by 100 with an entry row of 20 and
        // a button of 16, that is x from 184 to 199 and y from 80 to 99. For a simple box the
        // button width is 0, so no x fits.
        if (y >= cy - eh && y < cy && x >= cx - button_cx(p.kind, cx) && x < cx)
            show_list(hwnd, !p.showing);
        return (MRESULT)TRUE;
    }
    case PM_CBM_FIELDCLICK: {
        Parts p = parts(hwnd);
        // The text of a CBS_DROPDOWNLIST box is read-only, so a click on it works like the button;
        // for the other kinds the click has no effect on the list.
        if (p.kind == CBS_DROPDOWNLIST)
            show_list(hwnd, !p.showing);
        return nullptr;
    }
    case PM_CBM_PICKED:
        show_list(hwnd, false);
        return nullptr;
    case CBM_SHOWLIST:
        show_list(hwnd, mp1 != nullptr);
        return (MRESULT)TRUE;
    case CBM_ISLISTSHOWING: {
        Parts p = parts(hwnd);
        return (MRESULT)(uintptr_t)(p.kind == CBS_SIMPLE || p.showing ? TRUE : FALSE);
    }
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}
