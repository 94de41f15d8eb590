// What the user does to a container: clicks select records by the selection style (single,
// multiple, extended with Ctrl and Shift), the tree buttons expand and collapse, double clicks
// and Enter send CN_ENTER, keys move the cursor and the selection, the context menu, drag
// starts, drops and the focus are passed on to the owner as notifications.
#include <algorithm>

#include "platform/pm/container_ops.h"

namespace {

// The outcome of one hit test. rec stays null when the point is on no record, and rc is filled
// only when rec is set.
struct Where
{
    RECORDCORE* rec = nullptr;
    bool button = false;
    RECTL rc{};
};

// Measures the records before taking the geometry, since the hit test and the rectangle both work
// from it, and does everything under one lock. The result holds the record rather than its node,
// so callers look the node up again with pm_cnr_live.
Where hit(const PmCnrRef& s, LONG x, LONG y)
{
    PmStateLock lk;
    PmWin* w = pm_win_locked(s->hwnd);
    pm_cnr_measure(*s);
    PmCnrGeom g = pm_cnr_geom(*s, w ? w->cx : 0, w ? w->cy : 0);
    PmCnrHit h = pm_cnr_hit(*s, g, x, y);
    Where r;
    if (h.node)
    {
        r.rec = h.node->rec();
        r.button = h.button;
        pm_cnr_rect(*s, g, h.node, 0, h.pane, &r.rc);
    }
    return r;
}

// Gives -1 when the container does not hold rec, so callers must test the index before using it as
// a position.
long index_of(const PmCnrRef& s, RECORDCORE* rec)
{
    PmStateLock lk;
    PmCnrNode* n = pm_cnr_live(*s, rec);
    return n ? pm_cnr_index(*s, n) : -1;
}

// Null for an index that has no record; select_all relies on this to end its loop.
RECORDCORE* at(const PmCnrRef& s, long i)
{
    PmStateLock lk;
    PmCnrNode* n = pm_cnr_at(*s, i);
    return n ? n->rec() : nullptr;
}

// Deselects every selected record except keep and those at indexes lo to hi. The default range (-1
// to -2) is empty, so only keep is spared. With lo 2 and hi 5, selected records at 1, 3 and 7
// leave only 3 selected.
bool deselect_all_but(const PmCnrRef& s, RECORDCORE* keep, long lo = -1, long hi = -2)
{
    // The records are copied first because each emphasis change is announced to the owner and
    // alters the selection while this loop runs.
    std::vector<RECORDCORE*> sel;
    for (PmCnrNode* n : s->selected)
        if (n->rec() != keep)
            sel.push_back(n->rec());
    for (RECORDCORE* r : sel)
    {
        long i = index_of(s, r);
        // The i >= 0 test keeps a record without an index from being spared when lo and hi are
        // themselves -1.
        if (i >= lo && i <= hi && i >= 0)
            continue;
        if (!pm_cnr_set_emphasis(s, r, CRA_SELECTED, false))
            return false;
    }
    return true;
}

bool select_all(const PmCnrRef& s, bool on)
{
    if (!on)
        return deselect_all_but(s, nullptr);
    for (long i = 0;; i++)
    {
        RECORDCORE* r = at(s, i);
        if (!r)
            return true;
        if (!pm_cnr_set_emphasis(s, r, CRA_SELECTED, true))
            return false;
    }
}

// Selects the shown records from the anchor to rec (and no others), cursor on rec.
bool select_range(const PmCnrRef& s, RECORDCORE* rec)
{
    // The range starts at the anchor, else at the cursored record, else at rec itself, which then
    // is the whole range.
    RECORDCORE* anchor = s->anchor ? s->anchor->rec() : s->cursor ? s->cursor->rec() : rec;
    long a = index_of(s, anchor), b = index_of(s, rec);
    // An anchor without an index cannot bound a range, so only rec is selected.
    if (a < 0)
        a = b;
    // The anchor may lie on either side: anchor 6 and rec 2 give the range 2 to 6.
    long lo = std::min(a, b), hi = std::max(a, b);
    // Records already selected within the range are left alone, so the owner hears of no needless
    // change for them.
    if (!deselect_all_but(s, nullptr, lo, hi))
        return false;
    for (long i = lo; i <= hi; i++)
        if (RECORDCORE* r = at(s, i); r && !pm_cnr_set_emphasis(s, r, CRA_SELECTED, true))
            return false;
    if (!pm_cnr_set_emphasis(s, rec, CRA_CURSORED, true))
        return false;
    PmStateLock lk;
    // Keeps the starting record as the anchor although the cursor has moved to rec, so the next
    // Shift selection extends from the same place. It is looked up again because the owner was
    // notified in between.
    if (PmCnrNode* n = pm_cnr_live(*s, anchor))
        s->anchor = n;
    return true;
}

void set_anchor(const PmCnrRef& s, RECORDCORE* rec)
{
    PmStateLock lk;
    s->anchor = pm_cnr_live(*s, rec);
}

// A click (or, keyboard, a move of the cursor with select) on rec, with the KC_ shift state.
bool user_select(const PmCnrRef& s, RECORDCORE* rec, ULONG kc, bool toggle_plain)
{
    // toggle_plain is true for mouse clicks and false for cursor keys: with false, the multiple
    // style and Ctrl in the extended style move the cursor and leave the selection as it is.
    switch (pm_cnr_selmode(s->hwnd))
    {
    case CCS_MULTIPLESEL: {
        PmCnrNode* n = pm_cnr_live(*s, rec);
        bool sel = n && (n->attr & CRA_SELECTED);
        if (toggle_plain && !pm_cnr_set_emphasis(s, rec, CRA_SELECTED, !sel))
            return false;
        return pm_cnr_set_emphasis(s, rec, CRA_CURSORED, true);
    }
    case CCS_EXTENDSEL:
        // Shift is tested before Ctrl, so Ctrl+Shift extends the range.
        if (kc & KC_SHIFT)
            return select_range(s, rec);
        if (kc & KC_CTRL)
        {
            if (toggle_plain)
            {
                PmCnrNode* n = pm_cnr_live(*s, rec);
                bool sel = n && (n->attr & CRA_SELECTED);
                if (!pm_cnr_set_emphasis(s, rec, CRA_SELECTED, !sel))
                    return false;
            }
            if (!pm_cnr_set_emphasis(s, rec, CRA_CURSORED, true))
                return false;
            set_anchor(s, rec);
            return true;
        }
        // rec is left out of the deselection, so clicking a record that is already selected does
        // not switch it off and on again.
        if (!deselect_all_but(s, rec) || !pm_cnr_set_emphasis(s, rec, CRA_SELECTED | CRA_CURSORED, true))
            return false;
        set_anchor(s, rec);
        return true;
    default:
        // No deselection is needed here: with a single selection, selecting a record deselects the
        // other.
        return pm_cnr_set_emphasis(s, rec, CRA_SELECTED | CRA_CURSORED, true);
    }
}

// The cursored record, or (when it does not show) its nearest shown parent, or the first.
RECORDCORE* cursor_rec(const PmCnrRef& s)
{
    PmStateLock lk;
    PmCnrNode* n = s->cursor;
    // A record inside a collapsed subtree gives way to its closest shown ancestor. When the climb
    // runs out of parents, the first shown record is taken, and the result is null when nothing
    // shows.
    while (n && !pm_cnr_shown(*s, n))
        n = n->parent;
    if (!n)
        n = pm_cnr_at(*s, 0);
    return n ? n->rec() : nullptr;
}

// Moves the cursor to the shown record at index i (brought within range), selecting as the
// selection style and the shift state want.
bool move_to(const PmCnrRef& s, long i, ULONG kc)
{
    RECORDCORE* rec;
    {
        PmStateLock lk;
        PmWin* w = pm_win_locked(s->hwnd);
        PmCnrGeom g = pm_cnr_geom(*s, w ? w->cx : 0, w ? w->cy : 0);
        // Must come before the clamp, whose upper bound would be -1 with no records shown.
        if (g.shown <= 0)
            return true;
        // With 10 records shown, index 14 becomes 9 and index -3 becomes 0, so callers may pass
        // targets beyond either end.
        PmCnrNode* n = pm_cnr_at(*s, std::clamp<long>(i, 0, g.shown - 1));
        rec = n ? n->rec() : nullptr;
    }
    if (!rec)
        return true;
    ULONG mode = pm_cnr_selmode(s->hwnd);
    bool ok;
    // In these modes the cursor travels without touching the selection; Space then toggles the
    // record it rests on.
    if (mode == CCS_MULTIPLESEL || (mode == CCS_EXTENDSEL && (kc & KC_CTRL)))
        ok = pm_cnr_set_emphasis(s, rec, CRA_CURSORED, true);
    else
        ok = user_select(s, rec, kc & KC_SHIFT, false);
    return ok && pm_cnr_scroll_into_view(s, rec);
}

// Returns true when the key was used up, even if it changed nothing; false makes pm_cnr_input
// report the message as not handled.
bool key(const PmCnrRef& s, MPARAM mp1, MPARAM mp2)
{
    ULONG kc = CHARMSG_FS(mp1);
    // vk and chr stay 0 unless their flag is set, so the comparisons below cannot match a stale
    // field.
    ULONG vk = (kc & KC_VIRTUALKEY) ? CHARMSG_VKEY(mp2) : 0;
    ULONG chr = (kc & KC_CHAR) ? CHARMSG_CHR(mp2) : 0;
    if (kc & KC_KEYUP)
        return false;
    ULONG mode = pm_cnr_selmode(s->hwnd);
    if ((kc & KC_CTRL) && (chr == '/' || chr == '\\') && !vk)
    {
        if (mode != CCS_SINGLESEL)
            select_all(s, chr == '/');
        return true;
    }
    PmCnrGeom g;
    ULONG view;
    {
        PmStateLock lk;
        PmWin* w = pm_win_locked(s->hwnd);
        pm_cnr_measure(*s);
        g = pm_cnr_geom(*s, w ? w->cx : 0, w ? w->cy : 0);
        view = g.view;
    }
    RECORDCORE* cur = cursor_rec(s);
    long i = cur ? index_of(s, cur) : -1;
    bool flow = (view == CV_NAME || view == CV_TEXT) && (s->info.flWindowAttr & CV_FLOW);
    // Icon view runs in rows: with 5 records per line, Down goes from index 7 to 12 and Right to
    // 8. In flowed name and text views per_line is the step to the next column. Elsewhere hstep is
    // 0, which leaves Left and Right unhandled.
    long vstep = view == CV_ICON ? g.per_line : 1;
    long hstep = view == CV_ICON ? 1 : flow ? g.per_line : 0;
    // Whole rows that fit the data area, at least one, times the vertical step: a height of 200
    // with rows of 18 gives 11 rows, or 55 records in an icon view with 5 per line.
    long page = std::max<long>(1, (g.data.yTop - g.data.yBottom) / g.row_h) * vstep;
    if (view == CV_TREE && cur && (vk == VK_LEFT || vk == VK_RIGHT || chr == '+' || chr == '-'))
    {
        // Tree keys: + and - expand and collapse; Left collapses or goes to the parent, Right
        // expands or goes to the first child.
        PmCnrNode* n = pm_cnr_live(*s, cur);
        bool expanded = n && (n->attr & CRA_EXPANDED);
        bool kids = n && pm_cnr_kids(*s, n).count;
        // Right on an expanded record uses i + 1 because children follow their parent directly in
        // shown order.
        if (chr == '+' || chr == '-')
            pm_cnr_expand(s, cur, chr == '+');
        else if (vk == VK_LEFT && expanded && kids)
            pm_cnr_expand(s, cur, false);
        else if (vk == VK_LEFT && n && n->parent)
            move_to(s, index_of(s, n->parent->rec()), kc);
        else if (vk == VK_RIGHT && kids && !expanded)
            pm_cnr_expand(s, cur, true);
        else if (vk == VK_RIGHT && kids)
            move_to(s, i + 1, kc);
        return true;
    }
    long target = 0;
    bool moves = true;
    switch (vk)
    {
    case VK_UP:
        target = i - vstep;
        break;
    case VK_DOWN:
        target = i + vstep;
        break;
    case VK_LEFT:
    case VK_RIGHT:
        if (!hstep)
            return false;
        target = i + (vk == VK_LEFT ? -hstep : hstep);
        break;
    case VK_HOME:
        target = 0;
        break;
    case VK_END:
        target = g.shown - 1;
        break;
    case VK_PAGEUP:
        target = i - page;
        break;
    case VK_PAGEDOWN:
        target = i + page;
        break;
    default:
        moves = false;
        break;
    }
    if (moves)
    {
        // Without a cursor the moves start at the first record.
        move_to(s, (i < 0 && vk != VK_END) ? 0 : target, kc);
        return true;
    }
    switch (vk)
    {
    case VK_SPACE:
        if (cur)
        {
            PmCnrNode* n = pm_cnr_live(*s, cur);
            bool sel = n && (n->attr & CRA_SELECTED);
            // Toggles where several records can be selected independently; otherwise Space selects
            // cur as a plain click would, with the shift state dropped.
            if (mode == CCS_MULTIPLESEL || (mode == CCS_EXTENDSEL && (kc & KC_CTRL)))
                pm_cnr_set_emphasis(s, cur, CRA_SELECTED, !sel);
            else
                user_select(s, cur, 0, false);
        }
        return true;
    case VK_NEWLINE:
    case VK_ENTER: {
        // cur is null when no record shows, and the owner is still notified.
        NOTIFYRECORDENTER ne{s->hwnd, TRUE, cur};
        pm_notify_owner(s->hwnd, CN_ENTER, &ne);
        return true;
    }
    default:
        return false;
    }
}

LONG xof(MPARAM mp)
{
    // The cast to SHORT restores the sign: a pointer left of the window arrives as 0xFFF6 and
    // becomes -10.
    return (SHORT)SHORT1FROMMP(mp);
}

LONG yof(MPARAM mp)
{
    return (SHORT)SHORT2FROMMP(mp);
}

#if defined(DM_DRAGOVER) && defined(DM_DRAGLEAVE) && defined(DM_DROP)
// A drag over the container (mp1 the drag information, mp2 the pointer in desktop coordinates):
// the owner hears of it with the record under the pointer and answers for the container. The
// record that takes the drop shows target emphasis while the pointer is over it.
MRESULT drag_target(const PmCnrRef& s, USHORT code, MPARAM mp1, MPARAM mp2)
{
    POINTL pt{xof(mp2), yof(mp2)};
    WinMapWindowPoints(HWND_DESKTOP, s->hwnd, &pt, 1);
    // Leaving passes no record, which also ends the target emphasis below.
    CNRDRAGINFO di{(DRAGINFO*)mp1, code == CN_DRAGLEAVE ? nullptr : hit(s, pt.x, pt.y).rec};
    MRESULT r = pm_notify_owner(s->hwnd, code, &di);
    // Only a drag-over answered with DOR_DROP names a target, so a leave, a drop or any other
    // answer clears the old one.
    RECORDCORE* shown = code == CN_DRAGOVER && SHORT1FROMMR(r) == DOR_DROP ? di.pRecord : nullptr;
    RECORDCORE* old = nullptr;
    {
        PmStateLock lk;
        if (!s->target.empty())
            old = (*s->target.begin())->rec();
    }
    // The old target is cleared before the new one is set. While the pointer stays on the same
    // record neither call is made, so the owner gets no repeated CN_EMPHASIS.
    if (old && old != shown)
        pm_cnr_set_emphasis(s, old, CRA_TARGET, false);
    if (shown && shown != old)
        pm_cnr_set_emphasis(s, shown, CRA_TARGET, true);
    return r;
}
#endif

} // namespace

// Sets *handled to false for messages the caller must still deal with; otherwise the return value
// is the message's answer.
MRESULT pm_cnr_input(const PmCnrRef& s, ULONG msg, MPARAM mp1, MPARAM mp2, bool* handled)
{
    HWND hwnd = s->hwnd;
    *handled = true;
    switch (msg)
    {
    case WM_BUTTON1DOWN: {
        WinDefWindowProc(hwnd, msg, mp1, mp2); // activates the frame
        if (WinQueryFocus(HWND_DESKTOP) != hwnd)
            WinSetFocus(HWND_DESKTOP, hwnd);
        // Activation and the focus change run other window code, which may have destroyed the
        // container by now.
        if (s->dead)
            return (MRESULT)TRUE;
        Where w = hit(s, xof(mp1), yof(mp1));
        if (w.button)
        {
            PmCnrNode* n = pm_cnr_live(*s, w.rec);
            pm_cnr_expand(s, w.rec, !(n && (n->attr & CRA_EXPANDED)));
        }
        else if (w.rec)
            user_select(s, w.rec, SHORT2FROMMP(mp2), true);
        return (MRESULT)TRUE;
    }
    case WM_BUTTON1DBLCLK: {
        Where w = hit(s, xof(mp1), yof(mp1));
        if (!w.button)
        {
            NOTIFYRECORDENTER ne{hwnd, FALSE, w.rec};
            pm_notify_owner(hwnd, CN_ENTER, &ne);
        }
        return (MRESULT)TRUE;
    }
    case WM_CHAR:
        if (key(s, mp1, mp2))
            return (MRESULT)TRUE;
        *handled = false;
        return nullptr;
    case WM_CONTEXTMENU: {
        // A nonzero high short of mp2 means the pointer asked for the menu; otherwise the keyboard
        // did, and the cursored record is reported.
        RECORDCORE* rec = SHORT2FROMMP(mp2) ? hit(s, xof(mp1), yof(mp1)).rec : cursor_rec(s);
        pm_notify_owner(hwnd, CN_CONTEXTMENU, rec);
        return (MRESULT)TRUE;
    }
    case WM_BEGINDRAG: {
        LONG x = xof(mp1), y = yof(mp1);
        Where w = hit(s, x, y);
        // The offset is taken from the rectangle's bottom-left corner: x 52 on a record whose left
        // edge is 40 gives cx 12. Without a record both offsets are 0.
        CNRDRAGINIT di{hwnd, w.rec, x, y, w.rec ? x - w.rc.xLeft : 0, w.rec ? y - w.rc.yBottom : 0};
        return pm_notify_owner(hwnd, CN_INITDRAG, &di);
    }
    case WM_SETFOCUS: {
        bool on = SHORT1FROMMP(mp2) != 0;
        {
            PmStateLock lk;
            s->focused = on;
            if (PmWin* w = pm_win_locked(hwnd))
                pm_touch_locked(w);
        }
        // Sent after the lock's block has closed, so the owner's code does not run under it.
        pm_notify_owner(hwnd, on ? CN_SETFOCUS : CN_KILLFOCUS, MPFROMHWND(hwnd));
        return nullptr;
    }
#if defined(DM_DRAGOVER) && defined(DM_DRAGLEAVE) && defined(DM_DROP)
    case DM_DRAGOVER:
        return drag_target(s, CN_DRAGOVER, mp1, mp2);
    case DM_DRAGLEAVE:
        return drag_target(s, CN_DRAGLEAVE, mp1, mp2);
    case DM_DROP:
        return drag_target(s, CN_DROP, mp1, mp2);
#endif
    default:
        *handled = false;
        return nullptr;
    }
}
