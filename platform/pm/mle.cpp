// Multi-line edit controls (WC_MLE): text with line ends, word wrap and soft line breaks, the
// import/export formats, selection, text limit, read-only, one level of undo, search, scrolling
// and the clipboard.
#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/pm/pm_ctl_internal.h"

namespace {

// The places where a line may be broken. A line feed never gets here, since the paragraphs handed
// to wrap_paragraph end before it.
bool blank(char c)
{
    return c == ' ' || c == '\t';
}

// The caller must hold the state lock, and the pointers are good only as long as it does. Code
// that lets go of the lock to send a message fetches them again, because the window may be gone by
// then.
PmMleData* mle_locked(HWND hwnd, PmWin** pw)
{
    return pm_ctl_locked<PmMleData>(hwnd, pw);
}

// ---------------------------------------------------------------------------------------------
// Layout

// The width (or height) of the text area: the window less its border and scroll bar.
LONG text_extent(const PmWin* w, const PmMleData* d, bool across)
{
    // Must be called under the state lock, since it reads system values. The result can be zero or
    // negative for a small or unsized window, which the callers allow for.
    LONG n = across ? w->cx : w->cy;
    if (w->style & MLS_BORDER)
        n -= 2 * pm_sysval_locked(across ? SV_CXBORDER : SV_CYBORDER);
    // The vertical bar takes away width, the horizontal one height.
    if (across ? d->vscroll : d->hscroll)
        n -= pm_sysval_locked(across ? SV_CXVSCROLL : SV_CYHSCROLL);
    return n;
}

// 0 means that there is no width yet, and wrap_paragraph then does not break at all. Any positive
// width gives at least one column: were a cell 8 wide, 83 would give 10 columns and 5 would give
// 1.
ULONG text_cols(const PmWin* w, const PmMleData* d)
{
    LONG cx = text_extent(w, d, true);
    return cx > 0 ? (ULONG)std::max<LONG>(1, cx / PM_MLE_CHAR_CX) : 0;
}

// At least 1 even in a window too low for a line, so that paging and the cursor arithmetic always
// have a line to work with.
LONG visible_lines(const PmWin* w, const PmMleData* d)
{
    return std::max<LONG>(1, text_extent(w, d, false) / PM_MLE_LINE_CY);
}

// Breaks the paragraph [s, e) into lines of at most cols characters.
void wrap_paragraph(const std::string& t, size_t s, size_t e, ULONG cols, bool utf8, std::vector<ULONG>& out)
{
    // Appends the start offset of each line to out, at least one even for an empty paragraph.
    // Offsets count bytes, whereas cols counts characters.
    size_t pos = s;
    for (;;)
    {
        out.push_back((ULONG)pos);
        // No wrapping: the paragraph is one line.
        if (!cols)
            return;
        size_t q = pos;
        for (ULONG n = 0; n < cols && q < e; n++)
            q = pm_edit_next(t, q, utf8);
        // The rest fits on this line.
        if (q >= e)
            return;
        size_t next;
        // With 3 columns "abc  def" breaks at offset 3; the two blanks stay on the first line and
        // the second starts at 5.
        if (blank(t[q]))
        {
            // Blanks after a full line hang at its end.
            next = q;
            while (next < e && blank(t[next]))
                next++;
            // Nothing but blanks was left, and they do not open a line of their own.
            if (next >= e)
                return;
        }
        else
        {
            // Looks back for the last blank and breaks after it: with 5 columns "ab cdef" gives
            // lines at 0 and 3. A word longer than the line has no such blank and is cut at q.
            // Both ways next lies beyond pos, so the loop goes forward.
            next = q;
            for (size_t b = q; b > pos + 1; b--)
                if (blank(t[b - 1]))
                {
                    next = b;
                    break;
                }
        }
        pos = next;
    }
}

// Rebuilds d->lines, the sorted start offsets of all lines. The list is never empty afterwards, on
// which line_of, show_cursor_locked and others rely: an empty text gives {0}, and "a\n" gives {0,
// 2} with an empty last line.
void layout_locked(PmWin* w, PmMleData* d)
{
    const std::string& t = w->text;
    bool utf8 = pm_edit_utf8_locked(w);
    // Kept even when wrapping is off, because horizontal scrolling needs it and relayout_locked
    // compares it to notice a changed width.
    d->cols = text_cols(w, d);
    ULONG cols = d->wrap ? d->cols : 0;
    d->lines.clear();
    size_t s = 0;
    for (;;)
    {
        size_t e = t.find('\n', s);
        if (e == std::string::npos)
            e = t.size();
        wrap_paragraph(t, s, e, cols, utf8, d->lines);
        if (e >= t.size())
            break;
        s = e + 1;
    }
    // A shorter text may have fewer lines than the view was scrolled to.
    if (d->first_line >= d->lines.size())
        d->first_line = (ULONG)d->lines.size() - 1;
}

// The lines again after [a, a + removed) of the text became [a, a + inserted): only the
// paragraphs the change touched are wrapped anew, the lines after them move by the difference.
void relayout_locked(PmWin* w, PmMleData* d, size_t a, size_t removed, size_t inserted)
{
    // Expects w->text to be changed already while d->lines still describes the old text. Without
    // old lines, or with another width, nothing can be kept and the whole text is laid out.
    if (d->lines.empty() || text_cols(w, d) != d->cols)
    {
        layout_locked(w, d);
        return;
    }
    const std::string& t = w->text;
    const bool utf8 = pm_edit_utf8_locked(w);
    const ULONG cols = d->wrap ? d->cols : 0;
    // Start of the paragraph that holds a. The test for 0 keeps a - 1 from wrapping round.
    size_t ps = a == 0 ? std::string::npos : t.rfind('\n', a - 1);
    ps = ps == std::string::npos ? 0 : ps + 1;
    // End of the paragraph in which the inserted text ends, as an offset in the new text.
    size_t pe = t.find('\n', a + inserted);
    if (pe == std::string::npos)
        pe = t.size();
    const long delta = (long)inserted - (long)removed;
    // The same paragraph end in the old text, for searching the old lines. With X inserted at 4 of
    // "ab\ncd\nef", ps is 3, pe is 6 and old_pe is 5; of the lines {0, 3, 6} only 3 is wrapped
    // anew and 6 moves to 7.
    const ULONG old_pe = (ULONG)((long)pe - delta);
    auto first = std::lower_bound(d->lines.begin(), d->lines.end(), (ULONG)ps);
    auto after = std::upper_bound(first, d->lines.end(), old_pe);
    // Done before the erase below, which invalidates these iterators.
    for (auto it = after; it != d->lines.end(); ++it)
        *it = (ULONG)((long)*it + delta);
    std::vector<ULONG> mid;
    for (size_t s = ps;;)
    {
        size_t e = t.find('\n', s);
        if (e == std::string::npos)
            e = t.size();
        wrap_paragraph(t, s, e, cols, utf8, mid);
        if (e >= pe)
            break;
        s = e + 1;
    }
    // Kept as an index, since the erase and insert make first unusable.
    size_t at = (size_t)(first - d->lines.begin());
    d->lines.erase(first, after);
    d->lines.insert(d->lines.begin() + (long)at, mid.begin(), mid.end());
    if (d->first_line >= d->lines.size())
        d->first_line = (ULONG)d->lines.size() - 1;
}

size_t line_of(const PmMleData* d, ULONG ipt)
{
    auto it = std::upper_bound(d->lines.begin(), d->lines.end(), ipt);
    return it == d->lines.begin() ? 0 : (size_t)(it - d->lines.begin()) - 1;
}

// The end of line i: before its line feed, or where the next line starts after a soft break.
ULONG line_end(const std::string& t, const PmMleData* d, size_t i)
{
    if (i + 1 >= d->lines.size())
        return (ULONG)t.size();
    // The start of a later line is never 0, so n - 1 is a valid offset.
    ULONG n = d->lines[i + 1];
    return t[n - 1] == '\n' ? n - 1 : n;
}

// A soft break ends at p: a line starts there that no line feed ended.
bool soft_at(const std::string& t, const PmMleData* d, ULONG p)
{
    if (p == 0 || p >= t.size() || t[p - 1] == '\n')
        return false;
    // The byte before p is no line feed, so if p is in the list, only wrapping can have put it
    // there.
    return std::binary_search(d->lines.begin(), d->lines.end(), p);
}

// Scrolls by the least that brings the cursor into view, and not at all when it is visible. Needs
// d->lines up to date, so it comes after the layout.
void show_cursor_locked(PmWin* w, PmMleData* d)
{
    // A window without height has nothing to show yet.
    if (w->cy <= 0)
        return;
    ULONG li = (ULONG)line_of(d, d->cursor);
    LONG vis = visible_lines(w, d);
    if (li < d->first_line)
        d->first_line = li;
    else if ((LONG)(li - d->first_line) >= vis)
        d->first_line = li - (ULONG)vis + 1;
    // Wrapped text fits the width, so only unwrapped text is moved sideways.
    if (!d->wrap && w->cx > 0)
    {
        LONG col = (LONG)(d->cursor - d->lines[li]);
        LONG cols = (LONG)std::max<ULONG>(1, d->cols);
        if (col < d->hoff)
            d->hoff = col;
        else if (col >= d->hoff + cols)
            d->hoff = col - cols + 1;
    }
}

// ---------------------------------------------------------------------------------------------
// Formats

// Text of the import format as the control keeps it. WINFMT drops soft breaks (CR CR LF); every
// other carriage return goes.
std::string import_text(const std::string& in, ULONG format)
{
    // Without a carriage return no format changes anything.
    if (in.find('\r') == std::string::npos)
        return in;
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); i++)
    {
        char c = in[i];
        if (c != '\r')
        {
            out += c;
            continue;
        }
        // Together with the loop's own step this skips all three characters. "ab\r\r\ncd" becomes
        // "abcd" in WINFMT, but "ab\ncd" in the other formats, where only the carriage returns go.
        if (format == MLFIE_WINFMT && i + 2 < in.size() && in[i + 1] == '\r' && in[i + 2] == '\n')
            i += 2;
    }
    return out;
}

// The length [a, b) would have when exported in the current format, without building it. It must
// count just as export_locked writes. b may lie beyond the text; an empty or reversed range gives
// 0.
size_t format_len_locked(const PmWin* w, const PmMleData* d, ULONG a, ULONG b)
{
    const std::string& t = w->text;
    b = std::min<ULONG>(b, (ULONG)t.size());
    if (a >= b)
        return 0;
    size_t n = b - a;
    // Every line feed is exported as CR LF, one character more.
    if (d->format != MLFIE_NOTRANS)
        n += std::count(t.begin() + a, t.begin() + b, '\n');
    if (d->format == MLFIE_WINFMT)
    {
        // Counts the breaks in (a, b], because export_locked writes a soft break after the
        // character in front of it: the one at b belongs to this range, the one at a to the range
        // before. With lines {0, 5} in a longer text, [0, 5) gives 5 + 3 = 8.
        auto lo = std::upper_bound(d->lines.begin(), d->lines.end(), a);
        auto hi = std::upper_bound(d->lines.begin(), d->lines.end(), b);
        for (auto it = lo; it != hi; ++it)
            if (soft_at(t, d, *it))
                n += 3;
    }
    return n;
}

// Exports characters from *ipt on (at most *count of them, the output at most room bytes);
// moves *ipt and *count on.
std::string export_locked(const PmWin* w, const PmMleData* d, ULONG* ipt, ULONG* count, size_t room)
{
    const std::string& t = w->text;
    bool utf8 = pm_edit_utf8_locked(w);
    std::string out;
    ULONG i = std::min<ULONG>(*ipt, (ULONG)t.size());
    ULONG left = *count;
    while (left > 0 && i < t.size())
    {
        ULONG n = (ULONG)pm_edit_next(t, i, utf8);
        // A character of several bytes goes out whole or not at all.
        if (n - i > left)
            break;
        // The room this character takes in the output: a line feed becomes two bytes, and a soft
        // break behind it adds CR CR LF.
        size_t add = t[i] == '\n' && d->format != MLFIE_NOTRANS ? 2 : n - i;
        bool soft = d->format == MLFIE_WINFMT && soft_at(t, d, n);
        if (soft)
            add += 3;
        // Tested before anything is written, so a line end is never split and out never exceeds
        // room; export_msg_locked copies into the caller's buffer on the strength of this.
        if (out.size() + add > room)
            break;
        if (t[i] == '\n' && d->format != MLFIE_NOTRANS)
            out += "\r\n";
        else
            out.append(t, i, n - i);
        if (soft)
            out += "\r\r\n";
        // The count is in characters of the stored text, not of the output: a line feed uses up 1
        // of the count but 2 of the room. What is left over goes back to the caller.
        left -= n - i;
        i = n;
    }
    *count = left;
    *ipt = i;
    return out;
}

// The whole selection in the current format, with no limit on the output. Anchor and cursor may
// stand in either order.
std::string sel_export_locked(const PmWin* w, const PmMleData* d)
{
    ULONG lo = std::min(d->anchor, d->cursor), hi = std::max(d->anchor, d->cursor);
    ULONG count = hi - lo;
    return export_locked(w, d, &lo, &count, SIZE_MAX);
}

// ---------------------------------------------------------------------------------------------
// Changes

struct Change
{
    // Stays true when an edit is refused or turns out to do nothing; changed is what tells of an
    // edit.
    bool done = false;     // the window exists
    LONG inserted = 0;     // characters inserted
    LONG removed = 0;
    // Decides whether notify tells the owner.
    bool changed = false;
};

// Must run before the text, the anchor or the cursor is changed, since it copies all three.
void save_undo_locked(PmWin* w, PmMleData* d, bool typing)
{
    if (!d->undo_enabled)
        return;
    // Typing that goes on exactly where the last typed character ended keeps the older copy, so
    // undo takes back a whole run: typing a, b, c saves once. A moved cursor, a selection or
    // another kind of edit starts a new run.
    if (typing && d->typing && d->cursor == d->type_end && d->anchor == d->cursor && d->has_undo)
        return;
    // There is one level only; this replaces the previous copy.
    d->undo_text = w->text;
    d->undo_anchor = d->anchor;
    d->undo_cursor = d->cursor;
    d->has_undo = true;
}

// After [a, a + removed) became [a, a + inserted); removed -1: anything may have changed. show:
// the lines shown follow the cursor.
void after_change_locked(PmWin* w, PmMleData* d, size_t a = 0, long removed = -1, size_t inserted = 0,
                         bool show = true)
{
    // Common end of every edit, called under the lock with the text already changed. Callers send
    // the notifications after the lock is released.
    d->changed = true;
    // An edit moves offsets, so carriage returns held back by an import no longer have a place.
    // on_import records its own again after its replace.
    d->pending_cr = 0;
    d->pending_ipt = -1;
    if (removed < 0)
        layout_locked(w, d);
    else
        relayout_locked(w, d, a, (size_t)removed, inserted);
    if (show)
        show_cursor_locked(w, d);
    pm_touch_locked(w);
}

// How much two texts share at their start (*p) and, after that, at their end (*q), in whole
// characters.
void shared_ends(const std::string& t, const std::string& s, bool utf8, size_t* p_out, size_t* q_out)
{
    // From "aab" to "aaab" p is 2 and q is 1: nothing is removed and one "a" is inserted at 2.
    const size_t n = t.size(), most = std::min(n, s.size());
    size_t p = 0, q = 0;
    while (p < most && t[p] == s[p])
        p++;
    // The limit most - p keeps the two shared parts from overlapping in the shorter text.
    while (q < most - p && t[n - 1 - q] == s[s.size() - 1 - q])
        q++;
    if (utf8)
    {
        // True inside a UTF-8 character, where a byte has the form 10xxxxxx. Two accented letters
        // often share their first byte; p then goes back to the start of the letter, so that no
        // half character is replaced.
        auto inner = [](const std::string& x, size_t i) { return i < x.size() && (x[i] & 0xC0) == 0x80; };
        while (p > 0 && (inner(t, p) || inner(s, p)))
            p--;
        // The same for the end: letters that differ only in their first byte share the last one,
        // which must not be split off.
        while (q > 0 && (inner(t, n - q) || inner(s, s.size() - q)))
            q--;
    }
    *p_out = p;
    *q_out = q;
}

void sync_scroll(HWND hwnd);

// To be called without holding the state lock, as both calls send messages. The scroll bars are
// set first, so the owner finds them up to date when it hears of the change.
void notify(HWND hwnd, const Change& c)
{
    if (!c.changed)
        return;
    sync_scroll(hwnd);
    pm_notify_owner(hwnd, MLN_CHANGE, MPFROMHWND(hwnd));
}

// Replaces [lo, hi) with s (the control's own line ends). A text that would exceed the limit is
// offered to the owner (MLN_OVERFLOW), then cut. The cursor ends after the inserted text, shown
// unless !show.
Change replace(HWND hwnd, LONG lo, LONG hi, const std::string& s, bool user, bool typing, bool show = true)
{
    // Works in two locked steps with the owner's notification between them. The owner may change
    // the limit, the text or even destroy the window, so the second step computes everything
    // again.
    Change c;
    bool over = false;
    {
        PmStateLock lk;
        PmWin* w;
        PmMleData* d = mle_locked(hwnd, &w);
        if (!d)
            return c;
        c.done = true;
        // Only the user's edits are held back by read-only or a disabled window; those the program
        // asks for go through.
        if (user && (d->readonly || (w->style & WS_DISABLED)))
            return c;
        if (d->limit >= 0)
        {
            // lo and hi may be negative, too large or in reverse order; min and max below settle
            // the order for the count.
            size_t a = std::min<size_t>((size_t)std::max<LONG>(lo, 0), w->text.size());
            size_t b = std::min<size_t>((size_t)std::max<LONG>(hi, 0), w->text.size());
            size_t rest = w->text.size() - (std::max(a, b) - std::min(a, b));
            over = rest + s.size() > (size_t)d->limit;
        }
    }
    if (over)
        pm_notify_owner(hwnd, MLN_OVERFLOW, MPFROMHWND(hwnd));
    {
        PmStateLock lk;
        PmWin* w;
        PmMleData* d = mle_locked(hwnd, &w);
        if (!d)
            return c;
        std::string& t = w->text;
        bool utf8 = pm_edit_utf8_locked(w);
        size_t a = pm_edit_floor(t, (size_t)std::max<LONG>(lo, 0), utf8);
        size_t b = pm_edit_floor(t, (size_t)std::max<LONG>(hi, 0), utf8);
        if (a > b)
            std::swap(a, b);
        std::string ins = s;
        if (d->limit >= 0)
        {
            size_t rest = t.size() - (b - a);
            // With a limit of 10, a text of 9 and 2 characters being replaced, rest is 7 and 3 of
            // the new characters fit. A text already over the limit leaves no room.
            size_t room = rest >= (size_t)d->limit ? 0 : (size_t)d->limit - rest;
            ins = pm_edit_cut(s, room, utf8);
        }
        // Nothing to insert and nothing to remove: the undo copy and the changed flag stay as they
        // are and the owner hears nothing.
        if (ins.empty() && a == b)
            return c;
        // Has to stand before t.replace, while the old text is still there.
        save_undo_locked(w, d, typing);
        t.replace(a, b - a, ins);
        d->anchor = d->cursor = (ULONG)(a + ins.size());
        d->typing = typing;
        // save_undo_locked compares the cursor with this to see whether the next typed character
        // continues the run.
        d->type_end = d->cursor;
        c.inserted = (LONG)ins.size();
        c.removed = (LONG)(b - a);
        c.changed = true;
        after_change_locked(w, d, a, (long)(b - a), ins.size(), show);
    }
    // Outside the block above, so the lock is already released.
    notify(hwnd, c);
    return c;
}

// Negative offsets mean the end of the text, so 0 and -1 select everything. False only when the
// window is gone.
bool set_sel(HWND hwnd, LONG anchor, LONG cursor, bool show = true)
{
    PmStateLock lk;
    PmWin* w;
    PmMleData* d = mle_locked(hwnd, &w);
    if (!d)
        return false;
    bool utf8 = pm_edit_utf8_locked(w);
    size_t n = w->text.size();
    auto a = (ULONG)pm_edit_floor(w->text, anchor < 0 ? n : (size_t)anchor, utf8);
    auto c = (ULONG)pm_edit_floor(w->text, cursor < 0 ? n : (size_t)cursor, utf8);
    // The next typed character starts a new undo step, even when the selection turns out to be
    // unchanged.
    d->typing = false;
    // The display's report of where the user's cursor is after a typed key mostly finds the
    // model's there already: nothing to show again.
    if (!show && a == d->anchor && c == d->cursor)
        return true;
    d->anchor = a;
    d->cursor = c;
    if (show)
        show_cursor_locked(w, d);
    pm_touch_locked(w);
    return true;
}

// A new whole text: only the part between what the old and the new text share at their start
// and at their end is replaced (whole characters), so a typed key costs what it changes. The
// user's (the display's, which shows its own lines and tells of its scrolling) keeps the lines
// shown.
void set_text(HWND hwnd, const std::string& s, bool user)
{
    size_t n, p, q;
    {
        PmStateLock lk;
        PmWin* w;
        if (!mle_locked(hwnd, &w))
            return;
        n = w->text.size();
        // From "hello world" to "hello big world" p is 6 and q is 5, so replace only inserts "big
        // " at 6.
        shared_ends(w->text, s, pm_edit_utf8_locked(w), &p, &q);
    }
    if (p != n || n != s.size()) // the same text again changes nothing
        replace(hwnd, (LONG)p, (LONG)(n - q), s.substr(p, s.size() - p - q), user, false, !user);
    // A text set by the program puts the cursor at the start. After the user's text the display
    // reports the selection itself, through pm_mle_user_sel.
    if (!user)
        set_sel(hwnd, 0, 0);
}

// Cut, copy, paste and clear, told apart by their message number. TRUE means that the operation
// took effect.
MRESULT clip_op(HWND hwnd, ULONG op)
{
    std::string paste;
    // The clipboard is read before the lock is taken; without text there, nothing else is touched.
    if (op == MLM_PASTE && !pm_clip_get_text(&paste))
        return (MRESULT)FALSE;
    LONG lo, hi;
    std::string sel;
    {
        PmStateLock lk;
        PmWin* w;
        PmMleData* d = mle_locked(hwnd, &w);
        if (!d)
            return (MRESULT)FALSE;
        lo = (LONG)std::min(d->anchor, d->cursor);
        hi = (LONG)std::max(d->anchor, d->cursor);
        bool ro = d->readonly || (w->style & WS_DISABLED);
        // Only paste has something to do without a selection: it inserts at the cursor.
        if ((op == MLM_CUT || op == MLM_COPY || op == MLM_CLEAR) && lo == hi)
            return (MRESULT)FALSE;
        // Checked here because replace is called below as for the program, which skips its own
        // read-only test. Copying changes nothing and is allowed.
        if (ro && op != MLM_COPY)
            return (MRESULT)FALSE;
        if (op == MLM_CUT || op == MLM_COPY)
        {
            // The clipboard's text has CR LF line ends and no soft breaks.
            ULONG f = d->format;
            // The export reads its format from d, so it is switched for this one call. The lock
            // keeps others from seeing the borrowed value.
            d->format = MLFIE_CFTEXT;
            sel = sel_export_locked(w, d);
            d->format = f;
        }
    }
    // A cut puts the text on the clipboard before deleting it; if that fails, the text stays where
    // it is.
    if ((op == MLM_CUT || op == MLM_COPY) && !pm_clip_put_text(sel))
        return (MRESULT)FALSE;
    if (op == MLM_COPY)
        return (MRESULT)TRUE;
    // Cut and clear replace the selection with an empty string.
    Change c = replace(hwnd, lo, hi, op == MLM_PASTE ? import_text(paste, MLFIE_CFTEXT) : std::string(), false,
                       false);
    return (MRESULT)(uintptr_t)(c.changed ? TRUE : FALSE);
}

// ---------------------------------------------------------------------------------------------
// Scrolling

void sync_scroll(HWND hwnd)
{
    // Gathers all values under the lock and sends them after releasing it. Handles of 0 stand for
    // scroll bars the control does not have.
    HWND vs, hs;
    LONG vpos, vmax, vvis, vtot, hpos, hmax, hvis, htot;
    {
        PmStateLock lk;
        PmWin* w;
        PmMleData* d = mle_locked(hwnd, &w);
        if (!d)
            return;
        vs = d->vscroll;
        hs = d->hscroll;
        LONG vis = visible_lines(w, d);
        vtot = (LONG)d->lines.size();
        vvis = std::min(vis, vtot);
        // The last position shows the last full page: 100 lines with 10 visible give 0 to 90.
        vmax = std::max<LONG>(0, vtot - vis);
        vpos = (LONG)d->first_line;
        // Goes through every line, so its cost grows with the length of the text.
        LONG longest = 0;
        for (size_t i = 0; i < d->lines.size(); i++)
            longest = std::max<LONG>(longest, (LONG)(line_end(w->text, d, i) - d->lines[i]));
        LONG cols = (LONG)std::max<ULONG>(1, d->cols);
        htot = longest;
        hvis = std::min(cols, longest);
        // Wrapped text has no sideways range.
        hmax = d->wrap ? 0 : std::max<LONG>(0, longest - cols);
        hpos = d->hoff;
    }
    // The scroll bar messages carry 16-bit signed values. A text of 40000 lines is reported as
    // 32767 instead of turning negative.
    auto clampshort = [](LONG v) { return (SHORT)std::clamp<LONG>(v, 0, SHRT_MAX); };
    if (vs)
    {
        WinSendMsg(vs, SBM_SETSCROLLBAR, MPFROMSHORT(clampshort(vpos)), MPFROM2SHORT(0, clampshort(vmax)));
        WinSendMsg(vs, SBM_SETTHUMBSIZE, MPFROM2SHORT(clampshort(vvis), clampshort(vtot)), nullptr);
    }
    if (hs)
    {
        WinSendMsg(hs, SBM_SETSCROLLBAR, MPFROMSHORT(clampshort(hpos)), MPFROM2SHORT(0, clampshort(hmax)));
        WinSendMsg(hs, SBM_SETTHUMBSIZE, MPFROM2SHORT(clampshort(hvis), clampshort(htot)), nullptr);
    }
}

// Moves the view but not the cursor. The owner is told only when the position really changed.
void on_scroll(HWND hwnd, bool vert, MPARAM mp2)
{
    USHORT cmd = SHORT2FROMMP(mp2);
    // The position is a signed 16-bit half of mp2, used only for the two slider codes.
    LONG pos = (SHORT)SHORT1FROMMP(mp2);
    bool moved = false;
    {
        PmStateLock lk;
        PmWin* w;
        PmMleData* d = mle_locked(hwnd, &w);
        if (!d)
            return;
        LONG cur = vert ? (LONG)d->first_line : d->hoff;
        LONG page = vert ? visible_lines(w, d) : (LONG)std::max<ULONG>(1, d->cols);
        // The same ranges as in sync_scroll, so the view cannot go beyond what the bars show. With
        // wrapping on, max stays 0 sideways.
        LONG max = 0;
        if (vert)
            max = std::max<LONG>(0, (LONG)d->lines.size() - visible_lines(w, d));
        else if (!d->wrap)
            for (size_t i = 0; i < d->lines.size(); i++)
                max = std::max<LONG>(max, (LONG)(line_end(w->text, d, i) - d->lines[i]) - page);
        LONG n = cur;
        switch (cmd)
        {
        case SB_LINEUP:
            n = cur - 1;
            break;
        case SB_LINEDOWN:
            n = cur + 1;
            break;
        case SB_PAGEUP:
            n = cur - page;
            break;
        case SB_PAGEDOWN:
            n = cur + page;
            break;
        case SB_SLIDERTRACK:
        case SB_SLIDERPOSITION:
            n = pos;
            break;
        // Other codes, such as the end of scrolling, do not move anything.
        default:
            return;
        }
        n = std::clamp<LONG>(n, 0, max);
        if (n != cur)
        {
            if (vert)
                d->first_line = (ULONG)n;
            else
                d->hoff = n;
            moved = true;
            pm_touch_locked(w);
        }
    }
    // While the user drags the slider it is not set from here; the final SB_SLIDERPOSITION brings
    // the bar in line.
    if (cmd != SB_SLIDERTRACK)
        sync_scroll(hwnd);
    if (moved)
        pm_notify_owner(hwnd, vert ? MLN_VSCROLL : MLN_HSCROLL, MPFROMHWND(hwnd));
}

// Runs on WM_SIZE: lays the text out for the new width, then places the scroll bars and sets their
// ranges.
void layout_children(HWND hwnd)
{
    HWND vs, hs;
    LONG cx, cy, cxv, cyh;
    {
        PmStateLock lk;
        PmWin* w;
        PmMleData* d = mle_locked(hwnd, &w);
        if (!d)
            return;
        vs = d->vscroll;
        hs = d->hscroll;
        cx = w->cx;
        cy = w->cy;
        cxv = vs ? pm_sysval_locked(SV_CXVSCROLL) : 0;
        cyh = hs ? pm_sysval_locked(SV_CYHSCROLL) : 0;
        // Before the cursor is brought into view, which needs the lines and columns of the new
        // size.
        layout_locked(w, d);
        show_cursor_locked(w, d);
        pm_touch_locked(w);
    }
    // The origin is the lower left corner: the horizontal bar lies at the bottom and the vertical
    // one starts above it at the right edge. The corner where they would meet stays free.
    if (vs)
        WinSetWindowPos(vs, 0, cx - cxv, cyh, cxv, std::max<LONG>(0, cy - cyh), SWP_MOVE | SWP_SIZE);
    if (hs)
        WinSetWindowPos(hs, 0, 0, 0, std::max<LONG>(0, cx - cxv), cyh, SWP_MOVE | SWP_SIZE);
    sync_scroll(hwnd);
}

// ---------------------------------------------------------------------------------------------
// Keys and the mouse

// The offset in line li nearest to character column col.
ULONG at_column(const std::string& t, const PmMleData* d, size_t li, LONG col, bool utf8)
{
    // Steps by characters, not bytes, and stops at the end of a line shorter than col.
    ULONG p = d->lines[li], e = line_end(t, d, li);
    for (LONG n = 0; n < col && p < e; n++)
        p = (ULONG)pm_edit_next(t, p, utf8);
    return std::min(p, e);
}

// The reverse of at_column: how many characters lie between the start of the line and ipt.
LONG column_of(const std::string& t, const PmMleData* d, ULONG ipt, bool utf8)
{
    size_t li = line_of(d, ipt);
    LONG n = 0;
    for (ULONG p = d->lines[li]; p < ipt; p = (ULONG)pm_edit_next(t, p, utf8))
        n++;
    return n;
}

// Cursor movement keys of a multi-line text; false when the key is not one.
bool move_key(PmWin* w, PmMleData* d, USHORT vk, bool shift, bool ctrl)
{
    // Runs under the lock. Left and right are not handled here but by pm_edit_key in on_char.
    const std::string& t = w->text;
    bool utf8 = pm_edit_utf8_locked(w);
    size_t li = line_of(d, d->cursor);
    ULONG c = d->cursor;
    // One line less than is visible, so that a line of the old page stays in sight.
    LONG page = std::max<LONG>(1, visible_lines(w, d) - 1);
    switch (vk)
    {
    case VK_UP:
    case VK_DOWN:
    case VK_PAGEUP:
    case VK_PAGEDOWN: {
        LONG step = vk == VK_UP || vk == VK_DOWN ? 1 : page;
        LONG to = (vk == VK_UP || vk == VK_PAGEUP) ? (LONG)li - step : (LONG)li + step;
        to = std::clamp<LONG>(to, 0, (LONG)d->lines.size() - 1);
        // The column is taken from the present cursor each time, so going through a short line
        // loses the original column.
        c = at_column(t, d, (size_t)to, column_of(t, d, d->cursor, utf8), utf8);
        // The view moves by as many lines as the cursor did, which keeps it at the same height in
        // the window; show_cursor_locked corrects what remains.
        if (vk == VK_PAGEUP || vk == VK_PAGEDOWN)
            d->first_line = (ULONG)std::clamp<LONG>((LONG)d->first_line + (to - (LONG)li), 0,
                                                    (LONG)d->lines.size() - 1);
        break;
    }
    case VK_HOME:
        // With Ctrl the key goes to the start of the whole text, otherwise to the start of the
        // displayed line, which may be one made by wrapping.
        c = ctrl ? 0 : d->lines[li];
        break;
    case VK_END:
        c = ctrl ? (ULONG)t.size() : line_end(t, d, li);
        break;
    default:
        return false;
    }
    d->cursor = c;
    // With Shift the anchor stays behind and the selection grows or shrinks.
    if (!shift)
        d->anchor = c;
    d->typing = false;
    show_cursor_locked(w, d);
    pm_touch_locked(w);
    return true;
}

// Takes the keys in three stages: movement between lines, Enter and Tab, then pm_edit_key for
// whatever also exists in a single-line field. What none of them takes goes to the default
// procedure.
MRESULT on_char(HWND hwnd, MPARAM mp1, MPARAM mp2)
{
    USHORT fs = CHARMSG_FS(mp1);
    // 0 for a plain character, which move_key and the tests below do not match.
    USHORT vk = (fs & KC_VIRTUALKEY) ? CHARMSG_VKEY(mp2) : 0;
    const bool shift = fs & KC_SHIFT, ctrl = fs & KC_CTRL, alt = fs & KC_ALT;
    // Key releases and Alt combinations skip the multi-line keys.
    if (!(fs & KC_KEYUP) && !alt)
    {
        bool readonly, ignoretab;
        LONG lo, hi;
        {
            PmStateLock lk;
            PmWin* w;
            PmMleData* d = mle_locked(hwnd, &w);
            if (!d || (w->style & WS_DISABLED))
                return WinDefWindowProc(hwnd, WM_CHAR, mp1, mp2);
            if (move_key(w, d, vk, shift, ctrl))
                return (MRESULT)TRUE;
            // Copied out because replace takes the lock itself and sends messages.
            readonly = d->readonly;
            ignoretab = d->ignoretab;
            lo = (LONG)std::min(d->anchor, d->cursor);
            hi = (LONG)std::max(d->anchor, d->cursor);
        }
        if (vk == VK_NEWLINE || vk == VK_ENTER)
        {
            if (readonly)
                return WinDefWindowProc(hwnd, WM_CHAR, mp1, mp2);
            // Not counted as typing, so a line end is an undo step of its own.
            replace(hwnd, lo, hi, "\n", true, false);
            return (MRESULT)TRUE;
        }
        if (vk == VK_TAB || vk == VK_BACKTAB)
        {
            // These cases leave the key to the default procedure, where a dialog can use it to
            // move between controls.
            if (vk == VK_BACKTAB || readonly || ignoretab || ctrl || shift)
                return WinDefWindowProc(hwnd, WM_CHAR, mp1, mp2);
            replace(hwnd, lo, hi, "\t", true, false);
            return (MRESULT)TRUE;
        }
    }
    // The rest as in a single line: left, right, deleting, the clipboard keys and typing.
    for (int attempt = 0; attempt < 2; attempt++)
    {
        // A second pass happens only after the owner answered MLN_OVERFLOW with a nonzero result;
        // the state is then read afresh, with whatever limit the owner has set.
        bool handled;
        ULONG clip;
        PmEditResult r;
        bool typed;
        {
            PmStateLock lk;
            PmWin* w;
            PmMleData* d = mle_locked(hwnd, &w);
            if (!d || (w->style & WS_DISABLED))
                break;
            bool utf8 = pm_edit_utf8_locked(w);
            PmEditState st;
            // The control stores -1 for no limit, while the shared editor takes the largest value.
            st.limit = d->limit < 0 ? ULONG_MAX : (ULONG)d->limit;
            st.anchor = d->anchor;
            st.cursor = d->cursor;
            st.insert = d->insert;
            typed = !pm_edit_char_bytes(mp1, mp2, utf8).empty();
            // The key is applied to a copy, so the old text is still in w->text when the undo copy
            // is made.
            std::string t = w->text;
            r = pm_edit_key(t, st, mp1, mp2, d->readonly, utf8, &handled, &clip);
            size_t p = 0, q = 0, was = w->text.size();
            if (r.changed)
            {
                save_undo_locked(w, d, typed);
                // The shared editor does not say what it changed; comparing the texts gives the
                // range, so that only the paragraphs concerned are wrapped again.
                shared_ends(w->text, t, utf8, &p, &q);
                w->text = std::move(t);
                d->typing = typed;
            }
            else if (r.moved)
                d->typing = false;
            d->anchor = st.anchor;
            d->cursor = st.cursor;
            d->type_end = d->cursor;
            d->insert = st.insert;
            // From "abc" to "abXc" was is 3, p is 2 and q is 1: 0 removed and 1 inserted at 2.
            if (r.changed)
                after_change_locked(w, d, p, (long)(was - q - p), w->text.size() - q - p);
            else if (r.moved || r.toggled)
            {
                show_cursor_locked(w, d);
                pm_touch_locked(w);
            }
        }
        if (!handled)
            break;
        if (clip)
        {
            // Done outside the lock, because clip_op takes it itself and talks to the clipboard.
            clip_op(hwnd, clip == EM_CUT ? MLM_CUT : clip == EM_COPY ? MLM_COPY : MLM_PASTE);
            return (MRESULT)TRUE;
        }
        // The key failed for lack of room alone. If the owner does not ask for another try, the
        // key still counts as handled.
        if (r.overflow && !r.changed && attempt == 0 && pm_notify_owner(hwnd, MLN_OVERFLOW, MPFROMHWND(hwnd)))
            continue;
        Change c;
        c.changed = r.changed;
        notify(hwnd, c);
        return (MRESULT)TRUE;
    }
    return WinDefWindowProc(hwnd, WM_CHAR, mp1, mp2);
}

// Turns window coordinates into a text offset. y counts from the bottom, so the row is measured
// down from the upper edge.
ULONG ipt_from_point_locked(PmWin* w, PmMleData* d, LONG x, LONG y)
{
    LONG bx = (w->style & MLS_BORDER) ? pm_sysval_locked(SV_CXBORDER) : 0;
    LONG by = (w->style & MLS_BORDER) ? pm_sysval_locked(SV_CYBORDER) : 0;
    LONG row = (w->cy - by - y) / PM_MLE_LINE_CY;
    // A point above the text counts as the first visible line. One below the window gives a later
    // line, so dragging there makes on_mouse scroll down.
    LONG li = std::clamp<LONG>((LONG)d->first_line + std::max<LONG>(row, 0), 0, (LONG)d->lines.size() - 1);
    // Half a cell is added to find the nearest gap between characters: were a cell 8 wide, 3 would
    // give column 0 and 5 would give column 1.
    LONG col = std::max<LONG>(0, (x - bx + PM_MLE_CHAR_CX / 2) / PM_MLE_CHAR_CX) + (d->wrap ? 0 : d->hoff);
    return at_column(w->text, d, (size_t)li, col, pm_edit_utf8_locked(w));
}

void on_mouse(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    // Signed, since coordinates become negative when the pointer leaves the window during a drag.
    LONG x = (SHORT)SHORT1FROMMP(mp1), y = (SHORT)SHORT2FROMMP(mp1);
    PmStateLock lk;
    PmWin* w;
    PmMleData* d = mle_locked(hwnd, &w);
    if (!d)
        return;
    if (msg == WM_BUTTON1DOWN)
    {
        ULONG p = ipt_from_point_locked(w, d, x, y);
        d->cursor = p;
        // Shift with the button keeps the anchor and so extends the selection.
        if (!(SHORT2FROMMP(mp2) & KC_SHIFT))
            d->anchor = p;
        // Movement changes the selection only between this press and the release.
        d->tracking = true;
        d->typing = false;
    }
    else if (msg == WM_MOUSEMOVE && d->tracking)
        d->cursor = ipt_from_point_locked(w, d, x, y);
    else if (msg == WM_BUTTON1UP)
        d->tracking = false;
    else
        return;
    show_cursor_locked(w, d);
    pm_touch_locked(w);
}

// ---------------------------------------------------------------------------------------------
// Messages

MRESULT on_create(HWND hwnd)
{
    ULONG style;
    {
        PmStateLock lk;
        PmWin* w = pm_win_locked(hwnd);
        // A nonzero result from WM_CREATE stops the creation; success is the null at the end.
        if (!w)
            return (MRESULT)TRUE;
        auto d = std::make_unique<PmMleData>();
        d->wrap = (w->style & MLS_WORDWRAP) != 0;
        d->readonly = (w->style & MLS_READONLY) != 0;
        d->ignoretab = (w->style & MLS_IGNORETAB) != 0;
        d->undo_enabled = !(w->style & MLS_DISABLEUNDO);
        // The creation text, with its line ends as the control keeps them.
        w->text = import_text(w->text, MLFIE_CFTEXT);
        style = w->style;
        w->ctl = std::move(d);
        // Taken from w->ctl because d was moved away in the line before. The layout gives d->lines
        // its first entry, which the later messages need.
        layout_locked(w, static_cast<PmMleData*>(w->ctl.get()));
        pm_touch_locked(w);
    }
    // Child windows are created without the lock. They have no size yet; layout_children places
    // them on WM_SIZE.
    HWND vs = 0, hs = 0;
    if (style & MLS_VSCROLL)
        vs = WinCreateWindow(hwnd, WC_SCROLLBAR, "", SBS_VERT | WS_VISIBLE, 0, 0, 0, 0, hwnd, HWND_TOP,
                             FID_VERTSCROLL, nullptr, nullptr);
    if (style & MLS_HSCROLL)
        hs = WinCreateWindow(hwnd, WC_SCROLLBAR, "", SBS_HORZ | WS_VISIBLE, 0, 0, 0, 0, hwnd, HWND_TOP,
                             FID_HORZSCROLL, nullptr, nullptr);
    {
        // Locked again to store the handles, since the window may have gone in the meantime.
        PmStateLock lk;
        PmWin* w;
        if (PmMleData* d = mle_locked(hwnd, &w))
        {
            d->vscroll = vs;
            d->hscroll = hs;
        }
    }
    return nullptr;
}

// A long text arrives in pieces, and a line end may be split between two of them. Carriage returns
// at the end of a piece are therefore held back and put in front of the next one.
MRESULT on_import(HWND hwnd, MPARAM mp1, MPARAM mp2)
{
    auto* pipt = static_cast<PIPT>(mp1);
    ULONG n = LONGFROMMP(mp2);
    std::string in;
    LONG at;
    ULONG format;
    {
        PmStateLock lk;
        PmWin* w;
        PmMleData* d = mle_locked(hwnd, &w);
        if (!d || !pipt || !d->xbuf)
            return nullptr;
        // Never reads more than the buffer set with MLM_SETIMPORTEXPORT holds.
        n = std::min(n, d->xsize);
        // A negative insertion point means the cursor; one beyond the text means its end.
        at = *pipt < 0 ? (LONG)d->cursor : std::min<LONG>(*pipt, (LONG)w->text.size());
        format = d->format;
        // Carriage returns that ended the previous piece here belong to this one.
        if (d->pending_ipt == at && d->pending_cr > 0)
            in.assign((size_t)d->pending_cr, '\r');
        in.append(d->xbuf, n);
    }
    int trailing = 0;
    // Two at most, as in CR CR LF. In WINFMT the pieces "ab\r\r" and "\ncd" insert "ab", hold two
    // back, then read "\r\r\ncd" and insert "cd".
    while (trailing < 2 && trailing < (int)in.size() && in[in.size() - 1 - trailing] == '\r')
        trailing++;
    std::string body = import_text(in.substr(0, in.size() - trailing), format);
    Change c = body.empty() ? Change{} : replace(hwnd, at, at, body, false, false);
    PmStateLock lk;
    PmWin* w;
    PmMleData* d = mle_locked(hwnd, &w);
    if (!d)
        return nullptr;
    *pipt = at + c.inserted;
    // Has to follow replace, whose after_change_locked clears both fields. The next piece gets
    // them only if it is inserted exactly at *pipt.
    d->pending_cr = trailing;
    d->pending_ipt = trailing ? *pipt : -1;
    return MRFROMLONG(c.inserted);
}

MRESULT on_search(HWND hwnd, ULONG fl, PMLE_SEARCHDATA sd)
{
    if (!sd || !sd->pchFind)
        return (MRESULT)FALSE;
    // A length of 0 or less means that the string ends with a zero byte.
    std::string find = sd->cchFind > 0 ? std::string(sd->pchFind, (size_t)sd->cchFind) : std::string(sd->pchFind);
    // The control's text has no carriage returns, so a pattern with CR LF could not match
    // otherwise.
    find = import_text(find, MLFIE_CFTEXT);
    if (find.empty())
        return (MRESULT)FALSE;
    std::string repl;
    if (fl & MLFSEARCH_CHANGEALL)
    {
        if (!sd->pchReplace)
            return (MRESULT)FALSE;
        repl = sd->cchReplace > 0 ? std::string(sd->pchReplace, (size_t)sd->cchReplace)
                                  : std::string(sd->pchReplace);
        repl = import_text(repl, MLFIE_CFTEXT);
    }
    // Without the case flag only the letters A to Z are folded; other characters have to match
    // exactly.
    auto eq = [fl](char a, char b) {
        if (fl & MLFSEARCH_CASESENSITIVE)
            return a == b;
        auto low = [](char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; };
        return low(a) == low(b);
    };
    bool found = false;
    LONG start, stop;
    {
        PmStateLock lk;
        PmWin* w;
        PmMleData* d = mle_locked(hwnd, &w);
        if (!d)
            return (MRESULT)FALSE;
        LONG n = (LONG)w->text.size();
        // A negative start means the cursor, a negative stop the end of the text.
        start = sd->iptStart < 0 ? (LONG)d->cursor : std::min(sd->iptStart, n);
        stop = sd->iptStop < 0 ? n : std::min(sd->iptStop, n);
    }
    for (;;)
    {
        // Each pass takes the lock and reads the text anew, because replace releases the lock and
        // notifies the owner in between.
        LONG pos = -1;
        {
            PmStateLock lk;
            PmWin* w;
            if (!mle_locked(hwnd, &w))
                break;
            const std::string& t = w->text;
            // A match must end before stop to count. A stop that lies before the start is raised
            // to it, which leaves an empty range and no match.
            auto end = t.begin() + std::max(start, std::min(stop, (LONG)t.size()));
            auto it = std::search(t.begin() + std::min<LONG>(start, (LONG)t.size()), end, find.begin(), find.end(), eq);
            if (it != end)
                pos = (LONG)(it - t.begin());
        }
        if (pos < 0)
            break;
        found = true;
        sd->iptStart = pos;
        // The field has 16 bits, so longer patterns are reported as 65535.
        sd->cchFound = (USHORT)std::min<size_t>(find.size(), USHRT_MAX);
        if (!(fl & MLFSEARCH_CHANGEALL))
        {
            if (fl & MLFSEARCH_SELECTMATCH)
                set_sel(hwnd, pos, pos + (LONG)find.size());
            break;
        }
        replace(hwnd, pos, pos + (LONG)find.size(), repl, false, false);
        // Goes on behind the replacement, so replacing "a" with "aa" does not find its own result
        // again.
        start = pos + (LONG)repl.size();
        // The end of the range moves with the text: replacing 3 characters with 5 shifts it by 2.
        stop += (LONG)repl.size() - (LONG)find.size();
    }
    return (MRESULT)(uintptr_t)(found ? TRUE : FALSE);
}

MRESULT on_setwindowparams(HWND hwnd, MPARAM mp1)
{
    if (!mp1)
        return (MRESULT)FALSE;
    std::string t;
    // The parameters may carry no text, in which case the control's stays.
    if (pm_wndparams_text(mp1, &t))
        set_text(hwnd, import_text(t, MLFIE_CFTEXT), false);
    return (MRESULT)TRUE;
}

// WM_BUTTON1DOWN and WM_BUTTON1DBLCLK: focus, and a press starts a selection.
MRESULT on_button1(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    // The default procedure sees the press first. A disabled control then takes neither the focus
    // nor a selection.
    WinDefWindowProc(hwnd, msg, mp1, mp2);
    if (!WinIsWindowEnabled(hwnd))
        return (MRESULT)TRUE;
    if (WinQueryFocus(HWND_DESKTOP) != hwnd)
        WinSetFocus(HWND_DESKTOP, hwnd);
    // A double click gives the focus but does not start a selection.
    if (msg == WM_BUTTON1DOWN)
    {
        on_mouse(hwnd, msg, mp1, mp2);
        // With the capture the drag goes on when the pointer leaves the window; on_button1_up
        // releases it.
        WinSetCapture(HWND_DESKTOP, hwnd);
    }
    return (MRESULT)TRUE;
}

MRESULT on_mouse_move(HWND hwnd, MPARAM mp1, MPARAM mp2)
{
    on_mouse(hwnd, WM_MOUSEMOVE, mp1, mp2);
    return WinDefWindowProc(hwnd, WM_MOUSEMOVE, mp1, mp2);
}

MRESULT on_button1_up(HWND hwnd, MPARAM mp1, MPARAM mp2)
{
    on_mouse(hwnd, WM_BUTTON1UP, mp1, mp2);
    // Only the control's own capture is given up.
    if (WinQueryCapture(HWND_DESKTOP) == hwnd)
        WinSetCapture(HWND_DESKTOP, 0);
    return (MRESULT)TRUE;
}

// MLM_INSERT: the text replaces the selection.
MRESULT on_insert(HWND hwnd, MPARAM mp1)
{
    if (!mp1)
        return nullptr;
    std::string s = import_text((const char*)mp1, MLFIE_CFTEXT);
    LONG lo, hi;
    {
        PmStateLock lk;
        PmWin* w;
        PmMleData* d = mle_locked(hwnd, &w);
        if (!d)
            return nullptr;
        lo = (LONG)std::min(d->anchor, d->cursor);
        hi = (LONG)std::max(d->anchor, d->cursor);
    }
    // The result is what really went in, which the limit may have made shorter than the text
    // passed.
    return MRFROMLONG(replace(hwnd, lo, hi, s, false, false).inserted);
}

MRESULT on_delete(HWND hwnd, MPARAM mp1, MPARAM mp2)
{
    LONG a = LONGFROMMP(mp1), n = LONGFROMMP(mp2);
    // Unlike other messages, no negative value stands for the cursor or the end here.
    if (a < 0 || n <= 0)
        return nullptr;
    LONG len;
    {
        PmStateLock lk;
        PmWin* w;
        if (!mle_locked(hwnd, &w))
            return nullptr;
        len = (LONG)w->text.size();
    }
    if (a >= len)
        return nullptr;
    // len - a limits the count without the sum a + n, which could overflow: 10 characters from 8
    // in a text of 10 delete just [8, 10).
    return MRFROMLONG(replace(hwnd, a, a + std::min(n, len - a), "", false, false).removed);
}

MRESULT on_undo(HWND hwnd)
{
    Change c;
    {
        PmStateLock lk;
        PmWin* w;
        PmMleData* d = mle_locked(hwnd, &w);
        if (!d || !d->has_undo)
            return (MRESULT)FALSE;
        // Swapping instead of copying makes a second undo bring the change back, so has_undo stays
        // set.
        std::swap(w->text, d->undo_text);
        std::swap(d->anchor, d->undo_anchor);
        std::swap(d->cursor, d->undo_cursor);
        d->typing = false;
        // Called without a range, as the difference between the two texts is not known; everything
        // is laid out again.
        after_change_locked(w, d);
        c.changed = true;
    }
    notify(hwnd, c);
    return (MRESULT)TRUE;
}

// MLM_SETWRAP, MLM_SETFIRSTCHAR, MLM_SETTEXTLIMIT and MLM_ENABLEREFRESH: settings that move the
// view, so the scroll bars follow.
MRESULT on_set_view(HWND hwnd, ULONG msg, MPARAM mp1)
{
    MRESULT r = (MRESULT)TRUE;
    {
        PmStateLock lk;
        PmWin* w;
        PmMleData* d = mle_locked(hwnd, &w);
        if (!d)
            return (MRESULT)FALSE;
        if (msg == MLM_SETWRAP)
        {
            // The flag and the style bit are kept in step.
            d->wrap = mp1 != nullptr;
            w->style = d->wrap ? (w->style | MLS_WORDWRAP) : (w->style & ~(ULONG)MLS_WORDWRAP);
            // A sideways offset has no meaning for wrapped text, and wrapping it anew changes all
            // columns.
            d->hoff = 0;
            layout_locked(w, d);
            show_cursor_locked(w, d);
        }
        else if (msg == MLM_SETFIRSTCHAR)
            d->first_line = (ULONG)line_of(d, (ULONG)std::clamp<LONG>(LONGFROMMP(mp1), 0, (LONG)w->text.size()));
        else if (msg == MLM_SETTEXTLIMIT)
        {
            // Any negative value is stored as -1, no limit. A text already longer is not cut; the
            // FALSE result tells the caller.
            d->limit = (LONG)LONGFROMMP(mp1) < 0 ? -1 : (LONG)LONGFROMMP(mp1);
            r = (MRESULT)(uintptr_t)(d->limit < 0 || w->text.size() <= (size_t)d->limit ? TRUE : FALSE);
        }
        else if (d->refresh_off > 0)
            d->refresh_off--;
        pm_touch_locked(w);
    }
    sync_scroll(hwnd);
    return r;
}

MRESULT bool_result(bool b)
{
    return (MRESULT)(uintptr_t)(b ? TRUE : FALSE);
}

// Sets a flag; the old value.
MRESULT set_flag_locked(bool* flag, MPARAM mp1)
{
    bool old = *flag;
    *flag = mp1 != nullptr;
    return bool_result(old);
}

MRESULT set_readonly_locked(PmWin* w, PmMleData* d, MPARAM mp1)
{
    MRESULT old = set_flag_locked(&d->readonly, mp1);
    // The window style follows the flag, so both give the same answer.
    w->style = d->readonly ? (w->style | MLS_READONLY) : (w->style & ~(ULONG)MLS_READONLY);
    pm_touch_locked(w);
    return old;
}

// An insertion point argument: -1 for the cursor.
ULONG ipt_arg(const PmMleData* d, MPARAM mp)
{
    // LONGFROMMP gives an unsigned value, hence the cast of -1 for the comparison.
    return LONGFROMMP(mp) == (ULONG)-1 ? d->cursor : (ULONG)LONGFROMMP(mp);
}

MRESULT char_from_line_locked(PmMleData* d, MPARAM mp1)
{
    // -1 asks for the line with the cursor. A line that does not exist gives -1.
    LONG li = LONGFROMMP(mp1) == (ULONG)-1 ? (LONG)line_of(d, d->cursor) : (LONG)LONGFROMMP(mp1);
    if (li < 0 || (size_t)li >= d->lines.size())
        return MRFROMLONG(-1);
    return MRFROMLONG((LONG)d->lines[(size_t)li]);
}

MRESULT line_from_char_locked(PmWin* w, PmMleData* d, MPARAM mp1)
{
    ULONG p = ipt_arg(d, mp1);
    // An offset equal to the length is valid: it is the place behind the last character.
    if (p > w->text.size())
        return MRFROMLONG(-1);
    return MRFROMLONG((LONG)line_of(d, p));
}

MRESULT line_length_locked(PmWin* w, PmMleData* d, MPARAM mp1)
{
    ULONG p = ipt_arg(d, mp1);
    if (p > w->text.size())
        return MRFROMLONG(-1);
    size_t li = line_of(d, p);
    // Up to the start of the next line, so the line end counts as well: the first line of "ab\ncd"
    // has 4 characters in a CR LF format.
    ULONG end = li + 1 < d->lines.size() ? d->lines[li + 1] : (ULONG)w->text.size();
    return MRFROMLONG((LONG)format_len_locked(w, d, d->lines[li], end));
}

MRESULT format_text_length_locked(PmWin* w, PmMleData* d, MPARAM mp1, MPARAM mp2)
{
    ULONG a = (ULONG)std::max<LONG>(0, (LONG)LONGFROMMP(mp1));
    LONG n = (LONG)LONGFROMMP(mp2);
    // Added in 64 bits, because the sum of a and n can exceed 32. A negative count means up to the
    // end of the text.
    ULONG b = n < 0 ? (ULONG)w->text.size() : (ULONG)std::min<uint64_t>((uint64_t)a + (ULONG)n, w->text.size());
    return MRFROMLONG((LONG)format_len_locked(w, d, a, b));
}

MRESULT set_format_locked(PmMleData* d, MPARAM mp1)
{
    ULONG f = LONGFROMMP(mp1);
    // The formats are taken as one range from 0 up to MLFIE_WINFMT.
    if (f > MLFIE_WINFMT)
        return (MRESULT)FALSE;
    d->format = f;
    return (MRESULT)TRUE;
}

MRESULT set_import_export_locked(PmMleData* d, MPARAM mp1, MPARAM mp2)
{
    // Only the pointer is kept. The buffer stays the caller's and must remain valid as long as
    // imports and exports use it; null takes it away again.
    d->xbuf = static_cast<char*>(mp1);
    d->xsize = d->xbuf ? LONGFROMMP(mp2) : 0;
    return (MRESULT)TRUE;
}

MRESULT export_msg_locked(PmWin* w, PmMleData* d, MPARAM mp1, MPARAM mp2)
{
    auto* pipt = static_cast<PIPT>(mp1);
    auto* pcount = static_cast<PULONG>(mp2);
    // An export needs an explicit start; the cursor cannot be asked for with a negative value.
    if (!pipt || !pcount || !d->xbuf || *pipt < 0)
        return nullptr;
    ULONG ipt = (ULONG)*pipt, count = *pcount;
    // The buffer size is the limit for the output, so the copy below fits. Start and count are
    // handed back moved on, and the caller repeats the message for the next piece.
    std::string out = export_locked(w, d, &ipt, &count, d->xsize);
    memcpy(d->xbuf, out.data(), out.size());
    *pipt = (IPT)ipt;
    *pcount = count;
    return MRFROMLONG((LONG)out.size());
}

MRESULT query_sel_locked(PmMleData* d, MPARAM mp1)
{
    ULONG lo = std::min(d->anchor, d->cursor), hi = std::max(d->anchor, d->cursor);
    switch (LONGFROMMP(mp1))
    {
    case MLFQS_MINSEL: return MRFROMLONG((LONG)lo);
    case MLFQS_MAXSEL: return MRFROMLONG((LONG)hi);
    case MLFQS_ANCHORSEL: return MRFROMLONG((LONG)d->anchor);
    case MLFQS_CURSORSEL: return MRFROMLONG((LONG)d->cursor);
    // Both ends in one result have 16 bits each, so positions beyond are reported as 65535.
    default: return MRFROM2SHORT(std::min<ULONG>(lo, USHRT_MAX), std::min<ULONG>(hi, USHRT_MAX));
    }
}

MRESULT query_sel_text_locked(PmWin* w, PmMleData* d, MPARAM mp1, MPARAM mp2)
{
    std::string s = sel_export_locked(w, d);
    auto* buf = static_cast<char*>(mp1);
    ULONG size = LONGFROMMP(mp2);
    if (buf && size > 0)
    {
        // One byte is kept for the terminating zero, and the cut does not go through the middle of
        // a character.
        size_t n = pm_edit_cut(s, size - 1, pm_edit_utf8_locked(w)).size();
        memcpy(buf, s.data(), n);
        buf[n] = 0;
    }
    // The full length, even when the buffer took less or none was given.
    return MRFROMLONG((LONG)s.size());
}

MRESULT reset_undo_locked(PmMleData* d)
{
    d->has_undo = false;
    d->undo_text.clear();
    return (MRESULT)TRUE;
}

MRESULT disable_refresh_locked(PmMleData* d)
{
    // Calls nest: each MLM_ENABLEREFRESH takes one back, and never goes below zero.
    d->refresh_off++;
    return (MRESULT)TRUE;
}

// The messages that set or query state under the lock only; *handled false for any other.
MRESULT state_msg_locked(PmWin* w, PmMleData* d, ULONG msg, MPARAM mp1, MPARAM mp2, bool* handled)
{
    *handled = true;
    // Nothing here may send messages, since the caller holds the lock for the whole call.
    switch (msg)
    {
    case MLM_QUERYTEXTLIMIT: return MRFROMLONG(d->limit);
    case MLM_QUERYWRAP: return bool_result(d->wrap);
    case MLM_SETREADONLY: return set_readonly_locked(w, d, mp1);
    case MLM_QUERYREADONLY: return bool_result(d->readonly);
    case MLM_SETCHANGED: return set_flag_locked(&d->changed, mp1);
    case MLM_QUERYCHANGED: return bool_result(d->changed);
    case MLM_QUERYLINECOUNT: return MRFROMLONG((LONG)d->lines.size());
    case MLM_CHARFROMLINE: return char_from_line_locked(d, mp1);
    case MLM_LINEFROMCHAR: return line_from_char_locked(w, d, mp1);
    case MLM_QUERYLINELENGTH: return line_length_locked(w, d, mp1);
    case MLM_QUERYTEXTLENGTH: return MRFROMLONG((LONG)w->text.size());
    case MLM_QUERYFORMATTEXTLENGTH: return format_text_length_locked(w, d, mp1, mp2);
    case MLM_FORMAT: return set_format_locked(d, mp1);
    case MLM_SETIMPORTEXPORT: return set_import_export_locked(d, mp1, mp2);
    case MLM_EXPORT: return export_msg_locked(w, d, mp1, mp2);
    case MLM_QUERYSEL: return query_sel_locked(d, mp1);
    case MLM_QUERYSELTEXT: return query_sel_text_locked(w, d, mp1, mp2);
    case MLM_QUERYUNDO: return bool_result(d->has_undo);
    case MLM_RESETUNDO: return reset_undo_locked(d);
    // Limits first_line to the last line before indexing; the list always has one.
    case MLM_QUERYFIRSTCHAR: return MRFROMLONG((LONG)d->lines[std::min<size_t>(d->first_line, d->lines.size() - 1)]);
    case MLM_DISABLEREFRESH: return disable_refresh_locked(d);
    default: *handled = false; return nullptr;
    }
}

} // namespace

void pm_mle_user_text(HWND hwnd, const std::string& s)
{
    // Goes the user's way, so a read-only or disabled control keeps its text and the lines shown
    // do not move.
    set_text(hwnd, import_text(s, MLFIE_CFTEXT), true);
    PmStateLock lk;
    PmWin* w;
    if (PmMleData* d = mle_locked(hwnd, &w))
    {
        // Counts each report, also one that changed nothing or was refused.
        d->user_texts++;
        pm_touch_locked(w);
    }
}

void pm_mle_user_sel(HWND hwnd, ULONG anchor, ULONG cursor)
{
    {
        PmStateLock lk;
        PmWin* w;
        // A disabled control ignores the display's selection; a read-only one accepts it, since
        // selecting changes no text.
        if (!mle_locked(hwnd, &w) || (w->style & WS_DISABLED))
            return;
    }
    set_sel(hwnd, (LONG)anchor, (LONG)cursor, false); // the display shows its own lines
}

MRESULT EXPENTRY pm_mle_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    // These messages take the lock themselves and may send others, so they are dispatched before
    // it is taken below.
    switch (msg)
    {
    case WM_CREATE: return on_create(hwnd);
    case WM_SIZE: layout_children(hwnd); return nullptr;
    case WM_SETWINDOWPARAMS: return on_setwindowparams(hwnd, mp1);
    case WM_CHAR: return on_char(hwnd, mp1, mp2);
    case WM_BUTTON1DOWN:
    case WM_BUTTON1DBLCLK: return on_button1(hwnd, msg, mp1, mp2);
    case WM_MOUSEMOVE: return on_mouse_move(hwnd, mp1, mp2);
    case WM_BUTTON1UP: return on_button1_up(hwnd, mp1, mp2);
    case WM_VSCROLL:
    case WM_HSCROLL: on_scroll(hwnd, msg == WM_VSCROLL, mp2); return nullptr;
    case WM_SETFOCUS: return pm_ctl_setfocus<PmMleData>(hwnd, mp2, MLN_SETFOCUS, MLN_KILLFOCUS);
    case WM_ENABLE: return pm_ctl_enabled(hwnd);
    case WM_QUERYDLGCODE: return (MRESULT)DLGC_MLE;
    case MLM_INSERT: return on_insert(hwnd, mp1);
    case MLM_DELETE: return on_delete(hwnd, mp1, mp2);
    case MLM_CUT:
    case MLM_COPY:
    case MLM_PASTE:
    case MLM_CLEAR: return clip_op(hwnd, msg);
    case MLM_IMPORT: return on_import(hwnd, mp1, mp2);
    case MLM_SETSEL: return bool_result(set_sel(hwnd, LONGFROMMP(mp1), LONGFROMMP(mp2)));
    case MLM_SEARCH: return on_search(hwnd, LONGFROMMP(mp1), static_cast<PMLE_SEARCHDATA>(mp2));
    case MLM_UNDO: return on_undo(hwnd);
    case MLM_SETWRAP:
    case MLM_SETFIRSTCHAR:
    case MLM_SETTEXTLIMIT:
    case MLM_ENABLEREFRESH: return on_set_view(hwnd, msg, mp1);
    default: break;
    }
    {
        PmStateLock lk;
        PmWin* w;
        if (PmMleData* d = mle_locked(hwnd, &w))
        {
            // Set by state_msg_locked on every path; without it a null result could not be told
            // from an unknown message.
            bool handled;
            MRESULT r = state_msg_locked(w, d, msg, mp1, mp2, &handled);
            if (handled)
                return r;
        }
    }
    // Reached with the lock released, for messages the control does not know and for a window
    // without the control's data.
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}
