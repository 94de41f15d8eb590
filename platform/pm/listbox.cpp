// List boxes (WC_LISTBOX): items of text with a handle each, single, multiple or extended
// selection, sorted insertion and search. Rows are PM_LIST_ITEM_CY high from the top; a click
// selects the row under it, a double click or Enter sends LN_ENTER.
#include <algorithm>
#include <cstring>

#include "platform/pm/pm_ctl_internal.h"

namespace {

// Keeps a list's items, selection, cursor and scroll position, and turns clicks, keys and LM_
// messages into changes to them. pm_listbox_proc hands each message to a handler, which finds its
// PmListData through this function under PmStateLock. Mouse and key input meet in user_choose,
// which applies the single, multiple or extended rules, while LM_SELECTITEM and
// pm_list_user_select set an item directly. Visible changes call pm_touch_locked. Owner
// notifications go out only after the lock is released, because the owner may send messages back
// to the list.
PmListData* list_locked(HWND hwnd, PmWin** pw = nullptr)
{
    return pm_ctl_locked<PmListData>(hwnd, pw);
}

// Also rejects the negative LIT_ codes, so callers that accept those test for them first.
bool valid(const PmListData* d, LONG i)
{
    return i >= 0 && i < (LONG)d->items.size();
}

// Folds A to Z only, independent of the locale; other bytes, such as those of UTF-8 text, pass
// unchanged.
unsigned char fold(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? (unsigned char)(c - 'A' + 'a') : c;
}

std::string folded(const std::string& s)
{
    std::string o(s);
    for (char& c : o)
        c = (char)fold((unsigned char)c);
    return o;
}

// Sorting order: ASCII letters without regard to case, then bytes.
int compare(const std::string& a, const std::string& b)
{
    int c = folded(a).compare(folded(b));
    // The byte comparison breaks ties, so "Apple" comes before "apple", and 0 means the strings
    // are identical.
    return c ? c : a.compare(b);
}

// Whole rows only. The minimum of 1 keeps page keys and scrolling working in a box lower than one
// row.
LONG rows_locked(const PmWin* w)
{
    return std::max<LONG>(1, w->cy / PM_LIST_ITEM_CY);
}

// Scrolls by the least amount that brings item i into view. With 5 rows and top 0, item 7 gives
// top 3, making it the last visible row.
void show_locked(const PmWin* w, PmListData* d, LONG i)
{
    if (!valid(d, i))
        return;
    LONG rows = rows_locked(w);
    if (i < d->top)
        d->top = i;
    else if (i >= d->top + rows)
        d->top = i - rows + 1;
}

// Sets the selection state of item i; a list with single selection keeps at most one. True
// when anything changed.
bool set_selected_locked(PmListData* d, LONG i, bool sel)
{
    // The caller must have checked i. Only selecting clears the other items; deselecting touches
    // item i alone.
    bool changed = false;
    if (sel && !d->multiple && !d->extended)
        for (LONG k = 0; k < (LONG)d->items.size(); k++)
            if (k != i && d->items[k].selected)
                d->items[k].selected = false, changed = true;
    if (d->items[i].selected != sel)
        d->items[i].selected = sel, changed = true;
    return changed;
}

// Makes the selection exactly the given range, whose ends may come in either order: 6 and 3 select
// items 3 to 6.
bool select_only_locked(PmListData* d, LONG from, LONG to)
{
    bool changed = false;
    LONG lo = std::min(from, to), hi = std::max(from, to);
    for (LONG k = 0; k < (LONG)d->items.size(); k++)
    {
        bool want = k >= lo && k <= hi;
        if (d->items[k].selected != want)
            d->items[k].selected = want, changed = true;
    }
    return changed;
}

// The callers here release the state lock first, since the owner's reply can lead back into this
// list.
void notify(HWND hwnd, USHORT code)
{
    pm_notify_owner(hwnd, code, MPFROMHWND(hwnd));
}

// The user chose item i (click or keys): fs holds KC_SHIFT / KC_CTRL; toggle asks a list with
// several selections to flip the item. Sends LN_SELECT.
void user_choose(HWND hwnd, LONG i, ULONG fs, bool toggle, bool keyboard)
{
    {
        PmStateLock lk;
        PmWin* w;
        PmListData* d = list_locked(hwnd, &w);
        if (!d || !valid(d, i))
            return;
        d->cursor = i;
        // A range from the anchor, which stays put: with anchor 2, Shift and item 5 select 2 to 5,
        // and Shift and item 1 then select 1 to 2.
        if (d->extended && !toggle && (fs & KC_SHIFT) && valid(d, d->anchor))
            select_only_locked(d, d->anchor, i);
        else if (d->extended && !toggle && !(fs & KC_CTRL))
        {
            // A plain choice in an extended list drops the rest of the selection and starts a new
            // anchor.
            select_only_locked(d, i, i);
            d->anchor = i;
        }
        else if (d->multiple || d->extended)
        {
            // Arrow keys in a multiple list, or with Ctrl in an extended one, move the cursor
            // without selecting. They return here, so LN_SELECT is not sent.
            if (keyboard && !toggle)
            {
                // Moving the cursor alone.
                show_locked(w, d, i);
                pm_touch_locked(w);
                return;
            }
            // A click in a multiple list, a Ctrl click in an extended one, or the space bar flips
            // just this item.
            set_selected_locked(d, i, !d->items[i].selected);
            d->anchor = i;
        }
        else
            set_selected_locked(d, i, true);
        show_locked(w, d, i);
        pm_touch_locked(w);
    }
    // Sent even if the item was already selected, so the owner hears of a repeated choice.
    notify(hwnd, LN_SELECT);
}

LONG row_at_locked(const PmWin* w, const PmListData* d, MPARAM mp1)
{
    // The casts to SHORT keep negative coordinates negative, so a point left of or below the box
    // fails the range test.
    LONG y = (SHORT)SHORT2FROMMP(mp1), x = (SHORT)SHORT1FROMMP(mp1);
    if (x < 0 || x >= w->cx || y < 0 || y >= w->cy)
        return -1;
    // y grows upwards while rows are counted from the top, so it is turned round first. If rows
    // were 20 high in a box of 100, y 99 would give the top row and y 75 the one below it, as (99
    // - 75) / 20 is 1.
    LONG i = d->top + (w->cy - 1 - y) / PM_LIST_ITEM_CY;
    return valid(d, i) ? i : -1;
}

// The item a navigation key moves to; kPass when the key is not the list's, kNone when the
// list is empty.
constexpr LONG kPass = -2, kNone = -1;

LONG key_target_locked(const PmWin* w, const PmListData* d, USHORT vk, bool space)
{
    LONG n = (LONG)d->items.size(), c = d->cursor, rows = rows_locked(w), t;
    // Without a cursor, movement starts from the first selected item, if there is one.
    if (c < 0)
        for (LONG k = 0; k < n && c < 0; k++)
            if (d->items[k].selected)
                c = k;
    switch (vk)
    {
    case VK_UP:
        // With neither cursor nor selection, the first Up or Down lands on item 0.
        t = c < 0 ? 0 : c - 1;
        break;
    case VK_DOWN:
        t = c < 0 ? 0 : c + 1;
        break;
    case VK_PAGEUP:
        t = c - rows;
        break;
    case VK_PAGEDOWN:
        t = c + rows;
        break;
    case VK_HOME:
        t = 0;
        break;
    case VK_END:
        t = n - 1;
        break;
    default:
        if (!space)
            return kPass;
        t = c < 0 ? 0 : c;
        break;
    }
    // Moves past either end stop at the first or last item. The empty test comes after the switch,
    // so keys that are not the list's still return kPass, and before the clamp, whose upper bound
    // would be -1.
    return n == 0 ? kNone : std::clamp<LONG>(t, 0, n - 1);
}

MRESULT on_char(HWND hwnd, MPARAM mp1, MPARAM mp2)
{
    USHORT fs = CHARMSG_FS(mp1);
    // The virtual key field counts only when its flag is set; otherwise 0 matches none of the keys
    // below.
    USHORT vk = (fs & KC_VIRTUALKEY) ? CHARMSG_VKEY(mp2) : 0;
    bool space = vk == VK_SPACE || ((fs & KC_CHAR) && CHARMSG_CHR(mp2) == ' ');
    LONG target = kPass;
    // Key releases and Alt combinations are left to the default procedure.
    if (!(fs & (KC_KEYUP | KC_ALT)))
    {
        if (vk == VK_ENTER || vk == VK_NEWLINE)
        {
            notify(hwnd, LN_ENTER);
            return (MRESULT)TRUE;
        }
        PmStateLock lk;
        PmWin* w;
        PmListData* d = list_locked(hwnd, &w);
        if (d && !(w->style & WS_DISABLED))
            target = key_target_locked(w, d, vk, space);
    }
    // Also taken when the list is disabled or has no data, since target then keeps its first
    // value.
    if (target == kPass)
        return WinDefWindowProc(hwnd, WM_CHAR, mp1, mp2);
    // Space is passed as the toggle, so it flips an item where several may be selected. On an
    // empty list the key is consumed without effect.
    if (target != kNone)
        user_choose(hwnd, target, fs, space, true);
    return (MRESULT)TRUE;
}

MRESULT on_press(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    WinDefWindowProc(hwnd, msg, mp1, mp2);
    LONG i;
    HWND focus_to;
    {
        PmStateLock lk;
        PmWin* w;
        PmListData* d = list_locked(hwnd, &w);
        if (!d || (w->style & WS_DISABLED))
            return (MRESULT)TRUE;
        // The row is worked out before the focus moves, because the focus change sends messages
        // that could alter the list.
        i = row_at_locked(w, d, mp1);
        // In a combination box the focus stays with its entry field.
        focus_to = d->combo ? 0 : hwnd;
    }
    if (focus_to && WinQueryFocus(HWND_DESKTOP) != focus_to)
        WinSetFocus(HWND_DESKTOP, focus_to);
    if (i < 0)
        return (MRESULT)TRUE;
    if (msg == WM_BUTTON1DBLCLK)
    {
        // The first press of the double click has already selected the row, so only LN_ENTER is
        // sent. Over empty space the function has returned before this.
        notify(hwnd, LN_ENTER);
        return (MRESULT)TRUE;
    }
    {
        PmStateLock lk;
        // Tells on_button1up that the press landed on an item. It is set before user_choose, whose
        // notification can run other code.
        if (PmListData* d = list_locked(hwnd))
            d->clicked = true;
    }
    user_choose(hwnd, i, SHORT2FROMMP(mp2), false, false);
    return (MRESULT)TRUE;
}

} // namespace

// Sets an item to a given state rather than flipping it, for callers that know the result they
// want. Disabled lists and bad indexes are ignored.
void pm_list_user_select(HWND hwnd, LONG index, bool select)
{
    bool changed;
    {
        PmStateLock lk;
        PmWin* w;
        PmListData* d = list_locked(hwnd, &w);
        if (!d || !valid(d, index) || (w->style & WS_DISABLED))
            return;
        d->cursor = index;
        // Deselecting in a single selection list leaves the anchor alone.
        if (select || d->multiple || d->extended)
            d->anchor = index;
        changed = set_selected_locked(d, index, select);
        show_locked(w, d, index);
        pm_touch_locked(w);
    }
    // Selecting notifies even without a change; deselecting does so only if the item was selected.
    if (changed || select)
        notify(hwnd, LN_SELECT);
}

namespace {

MRESULT on_create(HWND hwnd)
{
    return pm_ctl_create<PmListData>(hwnd, [](PmWin* w, PmListData* d) {
        // The style bits are turned into flags here, and the selection code reads the flags, not
        // the style.
        d->multiple = (w->style & LS_MULTIPLESEL) != 0;
        d->extended = (w->style & LS_EXTENDEDSEL) != 0;
    });
}

MRESULT on_button1up(HWND hwnd)
{
    HWND combo = 0;
    {
        PmStateLock lk;
        PmListData* d = list_locked(hwnd);
        if (d && d->clicked)
        {
            // Cleared before the message is sent, so one press gives at most one pick. The
            // combination box hears of it on release, after the selection is complete.
            d->clicked = false;
            combo = d->combo;
        }
    }
    if (combo)
        WinSendMsg(combo, PM_CBM_PICKED, MPFROMHWND(hwnd), nullptr);
    return (MRESULT)TRUE;
}

MRESULT on_setfocus(HWND hwnd, MPARAM mp2)
{
    {
        PmStateLock lk;
        PmWin* w;
        PmListData* d = list_locked(hwnd, &w);
        if (!d)
            return nullptr;
        // A nonzero mp2 means the list is gaining the focus.
        d->focused = mp2 != nullptr;
        pm_touch_locked(w);
    }
    notify(hwnd, mp2 ? LN_SETFOCUS : LN_KILLFOCUS);
    return nullptr;
}

MRESULT on_queryitemcount(HWND hwnd)
{
    PmStateLock lk;
    PmListData* d = list_locked(hwnd);
    return MRFROMLONG(d ? (LONG)d->items.size() : 0);
}

MRESULT on_insertitem(HWND hwnd, MPARAM mp1, MPARAM mp2)
{
    PmStateLock lk;
    PmWin* w;
    PmListData* d = list_locked(hwnd, &w);
    if (!d)
        return pm_mr_short(LIT_ERROR);
    // The cast to SHORT restores the sign, which the LIT_ codes need to compare equal.
    LONG pos = (SHORT)SHORT1FROMMP(mp1), n = (LONG)d->items.size(), at;
    std::string text = mp2 ? static_cast<const char*>(mp2) : "";
    if (pos == LIT_END)
        at = n;
    else if (pos == LIT_SORTASCENDING || pos == LIT_SORTDESCENDING)
    {
        // Walks past items that sort before or equal to the new one, so equal texts keep their
        // insertion order; sign reverses the test for descending lists. "banana" passes "apple",
        // stops at "cherry" and goes in at 1. The result is in order only if the list already was.
        int sign = pos == LIT_SORTASCENDING ? 1 : -1;
        at = 0;
        while (at < n && compare(d->items[at].text, text) * sign <= 0)
            at++;
    }
    else if (pos >= 0 && pos <= n)
        at = pos;
    else
        return pm_mr_short(LIT_ERROR);
    d->items.insert(d->items.begin() + at, PmListItem{std::move(text), 0, false});
    // Keeps the cursor and anchor on the items they marked: a cursor at 3 becomes 4 after an
    // insertion at 1. A value of -1, for none, is never moved because at is at least 0.
    if (d->cursor >= at)
        d->cursor++;
    if (d->anchor >= at)
        d->anchor++;
    pm_touch_locked(w);
    return pm_mr_short(at);
}

MRESULT on_deleteitem(HWND hwnd, MPARAM mp1)
{
    PmStateLock lk;
    PmWin* w;
    PmListData* d = list_locked(hwnd, &w);
    if (!d)
        return MRFROMLONG(0);
    LONG i = (SHORT)SHORT1FROMMP(mp1);
    if (valid(d, i))
    {
        d->items.erase(d->items.begin() + i);
        LONG n = (LONG)d->items.size();
        // Follows the marked item when one above it goes. If the marked item itself goes, the
        // index then names its successor; for the last item it steps back, so deleting item 2 of
        // three moves a cursor from 2 to 1, and deleting the only item gives -1.
        if (d->cursor > i || d->cursor >= n)
            d->cursor--;
        if (d->anchor > i || d->anchor >= n)
            d->anchor--;
        // Keeps the top row within the shorter list, or at 0 once it is empty.
        d->top = std::clamp<LONG>(d->top, 0, std::max<LONG>(0, n - 1));
        pm_touch_locked(w);
    }
    // The number of items left, which is the unchanged count when the index was bad.
    return MRFROMLONG((LONG)d->items.size());
}

MRESULT on_deleteall(HWND hwnd)
{
    PmStateLock lk;
    PmWin* w;
    PmListData* d = list_locked(hwnd, &w);
    if (!d)
        return (MRESULT)FALSE;
    d->items.clear();
    d->top = 0;
    d->cursor = d->anchor = -1;
    pm_touch_locked(w);
    return (MRESULT)TRUE;
}

MRESULT on_selectitem(HWND hwnd, MPARAM mp1, MPARAM mp2)
{
    bool changed = false, select = mp2 != nullptr;
    {
        PmStateLock lk;
        PmWin* w;
        PmListData* d = list_locked(hwnd, &w);
        if (!d)
            return (MRESULT)FALSE;
        LONG i = (SHORT)SHORT1FROMMP(mp1);
        // LIT_NONE with a zero mp2 clears the whole selection and leaves the cursor where it is.
        if (i == LIT_NONE && !select)
        {
            for (auto& it : d->items)
                if (it.selected)
                    it.selected = false, changed = true;
        }
        else if (valid(d, i))
        {
            changed = set_selected_locked(d, i, select);
            d->cursor = i;
            if (select)
                show_locked(w, d, i);
        }
        else
            return (MRESULT)FALSE;
        pm_touch_locked(w);
    }
    // Selection by message notifies the owner as well, so an owner that selects from its LN_SELECT
    // handler will be called again.
    if (changed || select)
        notify(hwnd, LN_SELECT);
    return (MRESULT)TRUE;
}

MRESULT on_queryselection(HWND hwnd, MPARAM mp1)
{
    PmStateLock lk;
    PmListData* d = list_locked(hwnd);
    if (!d)
        return pm_mr_short(LIT_NONE);
    LONG start = (SHORT)SHORT1FROMMP(mp1);
    // The search starts after the given item, so passing each result back in walks through all
    // selected items. With items 1 and 4 selected, LIT_FIRST gives 1, then 1 gives 4, then 4 gives
    // LIT_NONE.
    for (LONG k = start == LIT_FIRST ? 0 : start + 1; k >= 0 && k < (LONG)d->items.size(); k++)
        if (d->items[k].selected)
            return pm_mr_short(k);
    return pm_mr_short(LIT_NONE);
}

MRESULT on_setitemtext(HWND hwnd, MPARAM mp1, MPARAM mp2)
{
    PmStateLock lk;
    PmWin* w;
    PmListData* d = list_locked(hwnd, &w);
    LONG i = (SHORT)SHORT1FROMMP(mp1);
    if (!d || !valid(d, i))
        return (MRESULT)FALSE;
    // The item keeps its place even in a list built by sorted insertion. A null text becomes an
    // empty one.
    d->items[i].text = mp2 ? static_cast<const char*>(mp2) : "";
    pm_touch_locked(w);
    return (MRESULT)TRUE;
}

MRESULT on_queryitemtextlength(HWND hwnd, MPARAM mp1)
{
    PmStateLock lk;
    PmListData* d = list_locked(hwnd);
    LONG i = (SHORT)SHORT1FROMMP(mp1);
    // Excludes the terminating zero, so a buffer for LM_QUERYITEMTEXT needs one byte more.
    return pm_mr_short(d && valid(d, i) ? (LONG)d->items[i].text.size() : LIT_ERROR);
}

MRESULT on_queryitemtext(HWND hwnd, MPARAM mp1, MPARAM mp2)
{
    PmStateLock lk;
    PmListData* d = list_locked(hwnd);
    LONG i = (SHORT)SHORT1FROMMP(mp1), cch = SHORT2FROMMP(mp1);
    char* buf = static_cast<char*>(mp2);
    if (!buf || cch <= 0)
        return pm_mr_short(0);
    if (!d || !valid(d, i))
    {
        // A bad index still leaves a valid empty string in the caller's buffer.
        buf[0] = 0;
        return pm_mr_short(0);
    }
    const std::string& t = d->items[i].text;
    // cch counts the terminating zero, so longer text is cut: "Hello" with cch 4 gives "Hel" and
    // returns 3.
    size_t n = std::min(t.size(), (size_t)cch - 1);
    memcpy(buf, t.data(), n);
    buf[n] = 0;
    return pm_mr_short((LONG)n);
}

MRESULT on_setitemhandle(HWND hwnd, MPARAM mp1, MPARAM mp2)
{
    PmStateLock lk;
    PmListData* d = list_locked(hwnd);
    LONG i = (SHORT)SHORT1FROMMP(mp1);
    if (!d || !valid(d, i))
        return (MRESULT)FALSE;
    d->items[i].handle = LONGFROMMP(mp2);
    return (MRESULT)TRUE;
}

// New items start with handle 0, so a result of 0 may mean an unset handle as well as a bad index.
MRESULT on_queryitemhandle(HWND hwnd, MPARAM mp1)
{
    PmStateLock lk;
    PmListData* d = list_locked(hwnd);
    LONG i = (SHORT)SHORT1FROMMP(mp1);
    return (MRESULT)(uintptr_t)(d && valid(d, i) ? d->items[i].handle : 0);
}

MRESULT on_searchstring(HWND hwnd, MPARAM mp1, MPARAM mp2)
{
    PmStateLock lk;
    PmListData* d = list_locked(hwnd);
    USHORT fl = SHORT1FROMMP(mp1);
    LONG start = (SHORT)SHORT2FROMMP(mp1), n = d ? (LONG)d->items.size() : 0;
    if (!d || !mp2 || (start != LIT_FIRST && !valid(d, start)))
        return pm_mr_short(LIT_ERROR);
    bool cs = fl & LSS_CASESENSITIVE;
    // Without LSS_CASESENSITIVE both sides are folded, which ignores case for ASCII letters only.
    std::string want = cs ? static_cast<const char*>(mp2) : folded(static_cast<const char*>(mp2));
    LONG begin = start == LIT_FIRST ? 0 : start + 1;
    for (LONG k = 0; k < n; k++)
    {
        // Wraps round, trying the start item last: from item 3 of five the order is 4, 0, 1, 2, 3.
        // In an empty list the loop does not run, so there is no division by zero.
        LONG i = (begin + k) % n;
        std::string t = cs ? d->items[i].text : folded(d->items[i].text);
        // LSS_SUBSTRING takes precedence over LSS_PREFIX, and with neither the whole text must
        // match.
        bool hit = (fl & LSS_SUBSTRING)  ? t.find(want) != std::string::npos
                   : (fl & LSS_PREFIX) ? t.compare(0, want.size(), want) == 0
                                       : t == want;
        if (hit)
            return pm_mr_short(i);
    }
    return pm_mr_short(LIT_NONE);
}

MRESULT on_settopindex(HWND hwnd, MPARAM mp1)
{
    PmStateLock lk;
    PmWin* w;
    PmListData* d = list_locked(hwnd, &w);
    LONG i = (SHORT)SHORT1FROMMP(mp1);
    if (!d || !valid(d, i))
        return (MRESULT)FALSE;
    // Any existing item may be the top row, even if that leaves empty rows below the last one.
    d->top = i;
    pm_touch_locked(w);
    return (MRESULT)TRUE;
}

MRESULT on_querytopindex(HWND hwnd)
{
    PmStateLock lk;
    PmListData* d = list_locked(hwnd);
    return pm_mr_short(d && !d->items.empty() ? d->top : LIT_NONE);
}

} // namespace

// Messages without a case here, mouse moves among them, go to WinDefWindowProc. on_press and
// on_char also call it themselves for what they pass on.
MRESULT EXPENTRY pm_listbox_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg)
    {
    case WM_CREATE: return on_create(hwnd);
    case WM_BUTTON1DOWN:
    case WM_BUTTON1DBLCLK: return on_press(hwnd, msg, mp1, mp2);
    case WM_BUTTON1UP: return on_button1up(hwnd);
    case WM_CHAR: return on_char(hwnd, mp1, mp2);
    case WM_SETFOCUS: return on_setfocus(hwnd, mp2);
    case WM_ENABLE: return pm_ctl_enabled(hwnd);
    case LM_QUERYITEMCOUNT: return on_queryitemcount(hwnd);
    case LM_INSERTITEM: return on_insertitem(hwnd, mp1, mp2);
    case LM_DELETEITEM: return on_deleteitem(hwnd, mp1);
    case LM_DELETEALL: return on_deleteall(hwnd);
    case LM_SELECTITEM: return on_selectitem(hwnd, mp1, mp2);
    case LM_QUERYSELECTION: return on_queryselection(hwnd, mp1);
    case LM_SETITEMTEXT: return on_setitemtext(hwnd, mp1, mp2);
    case LM_QUERYITEMTEXTLENGTH: return on_queryitemtextlength(hwnd, mp1);
    case LM_QUERYITEMTEXT: return on_queryitemtext(hwnd, mp1, mp2);
    case LM_SETITEMHANDLE: return on_setitemhandle(hwnd, mp1, mp2);
    case LM_QUERYITEMHANDLE: return on_queryitemhandle(hwnd, mp1);
    case LM_SEARCHSTRING: return on_searchstring(hwnd, mp1, mp2);
    case LM_SETTOPINDEX: return on_settopindex(hwnd, mp1);
    case LM_QUERYTOPINDEX: return on_querytopindex(hwnd);
    default:
        break;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}
