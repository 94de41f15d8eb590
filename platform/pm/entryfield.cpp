// Entry fields (WC_ENTRYFIELD): a single line of text with a selection, a text limit, read-only
// and unreadable (password) styles, the clipboard, and the editing of single-line texts that spin
// buttons share.
#include <algorithm>
#include <cstring>

#include "platform/pm/pm_ctl_internal.h"

// ---------------------------------------------------------------------------------------------
// Single-line editing

static bool is_cont(const std::string& s, size_t i, bool utf8)
{
    // In UTF-8 the second and later bytes of a character have the form 10xxxxxx. With utf8 false
    // no byte counts as a continuation, so each byte is a character of its own.
    return utf8 && i < s.size() && ((unsigned char)s[i] & 0xC0) == 0x80;
}

// The character boundary at or before i.
size_t pm_edit_floor(const std::string& s, size_t i, bool utf8)
{
    i = std::min(i, s.size());
    // The end of the text counts as a boundary, since is_cont is false there. Inside "é" (C3 A9),
    // i = 1 stands on a continuation byte and steps back to 0.
    while (i > 0 && is_cont(s, i, utf8))
        i--;
    return i;
}

size_t pm_edit_next(const std::string& s, size_t i, bool utf8)
{
    if (i >= s.size())
        return s.size();
    i++;
    // Having stepped past the first byte, skip the rest of the same character, so the result is
    // again a boundary or the end.
    while (i < s.size() && is_cont(s, i, utf8))
        i++;
    return i;
}

size_t pm_edit_prev(const std::string& s, size_t i, bool utf8)
{
    return i == 0 ? 0 : pm_edit_floor(s, i - 1, utf8);
}

// At most n bytes of s, whole characters only.
std::string pm_edit_cut(const std::string& s, size_t n, bool utf8)
{
    // The limit counts bytes, not characters. "aé" takes 3 bytes; with n = 2 the cut would fall
    // inside "é", so the floor moves it to 1 and only "a" remains.
    return s.size() <= n ? s : s.substr(0, pm_edit_floor(s, n, utf8));
}

// The code page of the window's queue decides how its text is stepped through. A null window or
// one without a queue gets single-byte handling.
bool pm_edit_utf8_locked(const PmWin* w)
{
    return w && w->q && w->q->cp == 1208;
}

// Replaces the text by as much of s as the limit allows and puts the cursor at the start. The
// result tells the caller what happened; nobody is notified from here.
PmEditResult pm_edit_set_text(std::string& text, PmEditState& st, const std::string& s, bool utf8)
{
    PmEditResult r;
    std::string n = pm_edit_cut(s, st.limit, utf8);
    r.overflow = n.size() < s.size();
    // Compare before the move below, which gives away the contents of n.
    r.changed = n != text;
    r.moved = st.anchor != 0 || st.cursor != 0;
    text = std::move(n);
    st.anchor = st.cursor = 0;
    // Only ever raised here: setting an identical text must not wipe out the mark of an earlier
    // edit that has not been queried yet.
    if (r.changed)
        st.changed = true;
    return r;
}

// Replaces the selection by as much of s as fits and leaves the cursor behind the inserted part.
// An empty s deletes the selection, so the delete keys, cut and clear all come through here.
PmEditResult pm_edit_replace_sel(std::string& text, PmEditState& st, const std::string& s, bool utf8)
{
    PmEditResult r;
    size_t lo = std::min(st.anchor, st.cursor), hi = std::max(st.anchor, st.cursor);
    // Positions beyond the text would make the subtraction below wrap and std::string::replace
    // throw.
    lo = std::min(lo, text.size());
    hi = std::min(hi, text.size());
    size_t rest = text.size() - (hi - lo);
    // The bytes being replaced count as free. With a limit of 10, 9 bytes of text and 2 of them
    // selected, rest is 7 and room is 3. The text may already exceed a limit that was lowered
    // later; then room is 0 instead of a wrapped huge number.
    size_t room = rest >= st.limit ? 0 : st.limit - rest;
    std::string ins = pm_edit_cut(s, room, utf8);
    r.overflow = ins.size() < s.size();
    // If not even one character of s fits, the selected text is kept and only the overflow is
    // reported. Deleting an empty selection is no change either.
    if ((!s.empty() && ins.empty()) || (ins.empty() && lo == hi))
        return r;
    text.replace(lo, hi - lo, ins);
    st.anchor = st.cursor = (ULONG)(lo + ins.size());
    st.changed = true;
    r.changed = true;
    return r;
}

// Either end may come first; the order is kept, as the cursor is the end that moves. Both are
// pulled back to the text's end and to character boundaries, and moved is set only if the stored
// values really differ.
PmEditResult pm_edit_set_sel(const std::string& text, PmEditState& st, ULONG anchor, ULONG cursor, bool utf8)
{
    PmEditResult r;
    ULONG a = (ULONG)pm_edit_floor(text, anchor, utf8), c = (ULONG)pm_edit_floor(text, cursor, utf8);
    r.moved = a != st.anchor || c != st.cursor;
    st.anchor = a;
    st.cursor = c;
    return r;
}

// Turns a WM_CHAR message into the bytes to insert. An empty result means the key types nothing:
// releases, dead keys, Ctrl and Alt combinations and control characters.
std::string pm_edit_char_bytes(MPARAM mp1, MPARAM mp2, bool utf8)
{
    USHORT fs = CHARMSG_FS(mp1);
    ULONG c = CHARMSG_CHR(mp2);
    if (!(fs & KC_CHAR) || (fs & (KC_CTRL | KC_ALT | KC_KEYUP | KC_DEADKEY)) || c < 0x20 || c == 0x7F)
        return {};
    if (c < 0x80)
        return std::string(1, (char)c);
    if (!utf8)
        return c <= 0xFF ? std::string(1, (char)c) : std::string();
    // Half of a surrogate pair has no UTF-8 form of its own, so it is dropped.
    if (c >= 0xD800 && c <= 0xDFFF)
        return {};
    std::string out;
    // Two bytes hold up to 0x7FF, three the rest of the 16-bit range: 0xE9 becomes C3 A9 and
    // 0x20AC becomes E2 82 AC.
    if (c < 0x800)
    {
        out += (char)(0xC0 | (c >> 6));
        out += (char)(0x80 | (c & 0x3F));
    }
    else
    {
        out += (char)(0xE0 | (c >> 12));
        out += (char)(0x80 | ((c >> 6) & 0x3F));
        out += (char)(0x80 | (c & 0x3F));
    }
    return out;
}

// Applies one key to the text and selection. A key can be handled without effect, such as typing
// into a read-only field; the caller must then not pass it on. Clipboard keys are only named in
// clip, for the caller to carry out.
PmEditResult pm_edit_key(std::string& text, PmEditState& st, MPARAM mp1, MPARAM mp2, bool readonly, bool utf8,
                         bool* handled, ULONG* clip)
{
    *handled = false;
    *clip = 0;
    USHORT fs = CHARMSG_FS(mp1);
    if (fs & KC_KEYUP)
        return {};
    const bool shift = fs & KC_SHIFT, ctrl = fs & KC_CTRL, alt = fs & KC_ALT;
    size_t lo = std::min(st.anchor, st.cursor), hi = std::max(st.anchor, st.cursor);
    if ((fs & KC_VIRTUALKEY) && !alt)
    {
        switch (CHARMSG_VKEY(mp2))
        {
        case VK_LEFT:
        case VK_RIGHT:
        case VK_HOME:
        case VK_END: {
            size_t c = st.cursor;
            switch (CHARMSG_VKEY(mp2))
            {
            case VK_LEFT:
                // Without Shift an arrow first collapses a selection to its edge on that side:
                // with 2 to 5 selected, Left goes to 2 and Right to 5, wherever the cursor was.
                c = !shift && lo != hi ? lo : pm_edit_prev(text, c, utf8);
                break;
            case VK_RIGHT:
                c = !shift && lo != hi ? hi : pm_edit_next(text, c, utf8);
                break;
            case VK_HOME:
                c = 0;
                break;
            default:
                c = text.size();
                break;
            }
            *handled = true;
            // Shift keeps the anchor in place and so extends the selection; otherwise both ends
            // move together.
            return pm_edit_set_sel(text, st, shift ? st.anchor : (ULONG)c, (ULONG)c, utf8);
        }
        case VK_BACKSPACE:
            if (ctrl)
                break;
            *handled = true;
            if (readonly)
                return {};
            if (lo == hi)
            {
                if (st.cursor == 0)
                    return {};
                // With nothing selected, select the character before the cursor, so that replacing
                // the selection by nothing removes it whole, however many bytes it has.
                st.anchor = (ULONG)pm_edit_prev(text, st.cursor, utf8);
            }
            return pm_edit_replace_sel(text, st, "", utf8);
        case VK_DELETE:
            *handled = true;
            // Shift+Delete means cut. It is decided before the read-only test because clip_op
            // makes that test itself.
            if (shift)
            {
                *clip = EM_CUT;
                return {};
            }
            if (readonly || ctrl)
                return {};
            if (lo == hi)
            {
                if (st.cursor >= text.size())
                    return {};
                st.anchor = (ULONG)pm_edit_next(text, st.cursor, utf8);
            }
            return pm_edit_replace_sel(text, st, "", utf8);
        case VK_INSERT: {
            *handled = true;
            if (ctrl)
                *clip = EM_COPY;
            else if (shift)
                *clip = EM_PASTE;
            else
            {
                // The mode also switches in a read-only field, as no text is touched.
                st.insert = !st.insert;
                PmEditResult r;
                r.toggled = true;
                return r;
            }
            return {};
        }
        default:
            break;
        }
    }
    std::string ch = pm_edit_char_bytes(mp1, mp2, utf8);
    if (ch.empty())
        return {};
    *handled = true;
    if (readonly)
        return {};
    // In overtype mode the character after the cursor is selected so that the typed one takes its
    // place. At the end of the text, or with a selection present, typing works as in insert mode.
    if (!st.insert && lo == hi && st.cursor < text.size())
        st.anchor = (ULONG)pm_edit_next(text, st.cursor, utf8);
    return pm_edit_replace_sel(text, st, ch, utf8);
}

// ---------------------------------------------------------------------------------------------
// The entry field

namespace {

// Finds the field's data under the caller's PmStateLock. The window style decides about read-only
// and is copied into the data at each lookup, so a change of the flag alone would not last. Use
// *pw only when the result is not null.
PmEntryData* entry_locked(HWND hwnd, PmWin** pw)
{
    PmEntryData* d = pm_ctl_locked<PmEntryData>(hwnd, pw);
    if (d)
        d->readonly = ((*pw)->style & ES_READONLY) != 0;
    return d;
}

// After a change of the text: the combination box that shows it follows; the display is told.
void publish_locked(PmWin* w, PmEntryData* d, const PmEditResult& r)
{
    // The mirror is kept as a handle and looked up each time; if that window is gone, only the
    // field itself is updated.
    if (r.changed && d->mirror)
        if (PmWin* m = pm_win_locked(d->mirror))
        {
            m->text = w->text;
            pm_touch_locked(m);
        }
    if (r.changed || r.moved || r.toggled)
        pm_touch_locked(w);
}

// Call this after the scope of the PmStateLock has ended: the owner's code runs here and may send
// messages back to the field, whose handlers take the lock themselves.
void notify(HWND hwnd, const PmEditResult& r)
{
    if (r.overflow)
        pm_notify_owner(hwnd, EN_OVERFLOW, MPFROMHWND(hwnd));
    if (r.changed)
        pm_notify_owner(hwnd, EN_CHANGE, MPFROMHWND(hwnd));
    if (r.toggled)
        pm_notify_owner(hwnd, EN_INSERTMODETOGGLE, MPFROMHWND(hwnd));
}

// Replaces the whole text. A text beyond the limit is offered to the owner first (EN_OVERFLOW:
// it may raise the limit), then cut to it.
bool set_text(HWND hwnd, const std::string& s, bool user)
{
    bool over;
    {
        PmStateLock lk;
        PmWin* w;
        PmEntryData* d = entry_locked(hwnd, &w);
        if (!d)
            return false;
        // Read-only and disabled block the user only; the program may still set the text.
        if (user && (d->readonly || (w->style & WS_DISABLED)))
            return false;
        over = s.size() > d->ed.limit;
    }
    if (over)
        pm_notify_owner(hwnd, EN_OVERFLOW, MPFROMHWND(hwnd));
    PmEditResult r;
    {
        PmStateLock lk;
        PmWin* w;
        // The lock was released while the owner ran, so the window may be gone and the limit
        // different. Everything is looked up again.
        PmEntryData* d = entry_locked(hwnd, &w);
        if (!d)
            return false;
        bool utf8 = pm_edit_utf8_locked(w);
        r = pm_edit_set_text(w->text, d->ed, s, utf8);
        // Text entered by the user leaves the cursor behind it, while text set by the program
        // leaves it at the start.
        if (user)
            d->ed.anchor = d->ed.cursor = (ULONG)w->text.size();
        // Force a display update even when the text is the same. The overflow was already reported
        // above, so notify must not repeat it.
        r.moved = true;
        r.overflow = false;
        publish_locked(w, d, r);
    }
    notify(hwnd, r);
    return true;
}

// Cut, copy, clear and paste.
MRESULT clip_op(HWND hwnd, ULONG op)
{
    std::string paste;
    if (op == EM_PASTE)
    {
        if (!pm_clip_get_text(&paste))
            return (MRESULT)FALSE;
        // The field holds a single line, so only the part before the first line break is pasted:
        // "abc\r\ndef" gives "abc". A clipboard text that begins with a break gives nothing.
        paste = paste.substr(0, paste.find_first_of("\r\n"));
        if (paste.empty())
            return (MRESULT)FALSE;
    }
    std::string sel;
    PmEditResult r;
    {
        PmStateLock lk;
        PmWin* w;
        PmEntryData* d = entry_locked(hwnd, &w);
        if (!d)
            return (MRESULT)FALSE;
        bool utf8 = pm_edit_utf8_locked(w);
        size_t lo = std::min(d->ed.anchor, d->ed.cursor), hi = std::max(d->ed.anchor, d->ed.cursor);
        // Clamping hi first and then lo to hi keeps them in order and within the text, as substr
        // needs.
        hi = std::min(hi, w->text.size());
        lo = std::min(lo, hi);
        bool ro = d->readonly || (w->style & WS_DISABLED);
        switch (op)
        {
        case EM_COPY:
        case EM_CUT:
            // An unreadable field never gives its text to the clipboard. Copying from a read-only
            // or disabled field is allowed, cutting is not.
            if (d->unreadable || lo == hi || (op == EM_CUT && ro))
                return (MRESULT)FALSE;
            sel = w->text.substr(lo, hi - lo);
            if (op == EM_CUT)
                r = pm_edit_replace_sel(w->text, d->ed, "", utf8);
            break;
        case EM_CLEAR:
            if (lo == hi || ro)
                return (MRESULT)FALSE;
            r = pm_edit_replace_sel(w->text, d->ed, "", utf8);
            break;
        default: // EM_PASTE
            if (ro)
                return (MRESULT)FALSE;
            r = pm_edit_replace_sel(w->text, d->ed, paste, utf8);
            break;
        }
        publish_locked(w, d, r);
    }
    bool put = (op == EM_COPY || op == EM_CUT) && pm_clip_put_text(sel);
    notify(hwnd, r);
    // Copy answers whether the clipboard took the text, the others whether the field changed. A
    // paste cut short by the limit still answers TRUE.
    return (MRESULT)(uintptr_t)(op == EM_COPY ? put : r.changed ? TRUE : FALSE);
}

MRESULT on_char(HWND hwnd, MPARAM mp1, MPARAM mp2)
{
    // The second round exists only for a key refused by the limit. The owner is asked once,
    // without the lock held; if the retry is refused too, the key is swallowed without another
    // notification.
    for (int attempt = 0; attempt < 2; attempt++)
    {
        bool handled;
        ULONG clip;
        PmEditResult r;
        {
            PmStateLock lk;
            PmWin* w;
            PmEntryData* d = entry_locked(hwnd, &w);
            // A disabled field leaves the key to the default procedure, as it does with keys it
            // does not handle.
            if (!d || (w->style & WS_DISABLED))
                break;
            r = pm_edit_key(w->text, d->ed, mp1, mp2, d->readonly, pm_edit_utf8_locked(w), &handled, &clip);
            publish_locked(w, d, r);
        }
        if (!handled)
            break;
        if (clip)
        {
            clip_op(hwnd, clip);
            return (MRESULT)TRUE;
        }
        // Refused for the limit: the owner may raise it (answering TRUE) and the key is tried again.
        if (r.overflow && !r.changed && attempt == 0 && pm_notify_owner(hwnd, EN_OVERFLOW, MPFROMHWND(hwnd)))
            continue;
        if (r.overflow && r.changed)
            pm_notify_owner(hwnd, EN_OVERFLOW, MPFROMHWND(hwnd));
        r.overflow = false;
        notify(hwnd, r);
        return (MRESULT)TRUE;
    }
    return WinDefWindowProc(hwnd, WM_CHAR, mp1, mp2);
}

} // namespace

void pm_entry_user_text(HWND hwnd, const std::string& s)
{
    // This must run before the lock is taken, because it notifies the owner. The counter below
    // goes up even if the field refused the text.
    set_text(hwnd, s, true);
    PmStateLock lk;
    PmWin* w;
    if (PmEntryData* d = entry_locked(hwnd, &w))
    {
        d->user_texts++;
        pm_touch_locked(w);
    }
}

// Selecting is allowed in a read-only field but not in a disabled one. The owner is not notified.
void pm_entry_user_sel(HWND hwnd, ULONG anchor, ULONG cursor)
{
    PmStateLock lk;
    PmWin* w;
    PmEntryData* d = entry_locked(hwnd, &w);
    if (!d || (w->style & WS_DISABLED))
        return;
    PmEditResult r = pm_edit_set_sel(w->text, d->ed, anchor, cursor, pm_edit_utf8_locked(w));
    publish_locked(w, d, r);
}

namespace {

MRESULT on_create(HWND hwnd)
{
    return pm_ctl_create<PmEntryData>(hwnd, [](PmWin* w, PmEntryData* d) {
        d->readonly = (w->style & ES_READONLY) != 0;
        d->unreadable = (w->style & ES_UNREADABLE) != 0;
    });
}

MRESULT on_setwindowparams(HWND hwnd, MPARAM mp1)
{
    if (!mp1)
        return (MRESULT)FALSE;
    std::string t;
    if (pm_wndparams_text(mp1, &t))
        return (MRESULT)(uintptr_t)(set_text(hwnd, t, false) ? TRUE : FALSE);
    // Parameters that carry no text are accepted without a change.
    return (MRESULT)TRUE;
}

MRESULT on_button1down(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    WinDefWindowProc(hwnd, msg, mp1, mp2);
    if (!WinIsWindowEnabled(hwnd))
        return (MRESULT)TRUE;
    if (WinQueryFocus(HWND_DESKTOP) != hwnd)
        WinSetFocus(HWND_DESKTOP, hwnd);
    HWND combo = 0;
    {
        PmStateLock lk;
        PmWin* w;
        if (PmEntryData* d = entry_locked(hwnd, &w); d && d->readonly)
            combo = d->mirror;
    }
    // A click on a read-only field with a mirror is passed on to that window, after the lock is
    // released. The second press of a double click is not, so it counts once.
    if (combo && msg == WM_BUTTON1DOWN)
        WinSendMsg(combo, PM_CBM_FIELDCLICK, MPFROMHWND(hwnd), nullptr);
    return (MRESULT)TRUE;
}

MRESULT on_querychanged(HWND hwnd)
{
    PmStateLock lk;
    PmWin* w;
    PmEntryData* d = entry_locked(hwnd, &w);
    if (!d)
        return (MRESULT)FALSE;
    // Asking clears the mark, so a second query answers FALSE until the next edit.
    bool c = d->ed.changed;
    d->ed.changed = false;
    return (MRESULT)(uintptr_t)(c ? TRUE : FALSE);
}

MRESULT on_querysel(HWND hwnd)
{
    PmStateLock lk;
    PmWin* w;
    PmEntryData* d = entry_locked(hwnd, &w);
    if (!d)
        return nullptr;
    // The lower end comes first, whichever way the selection was made; the direction is not
    // reported.
    return MRFROM2SHORT(std::min(d->ed.anchor, d->ed.cursor), std::max(d->ed.anchor, d->ed.cursor));
}

MRESULT on_setsel(HWND hwnd, MPARAM mp1)
{
    PmStateLock lk;
    PmWin* w;
    PmEntryData* d = entry_locked(hwnd, &w);
    if (!d)
        return (MRESULT)FALSE;
    // The ends are clamped, so 0 and 0xFFFF select all of a shorter text.
    PmEditResult r = pm_edit_set_sel(w->text, d->ed, SHORT1FROMMP(mp1), SHORT2FROMMP(mp1), pm_edit_utf8_locked(w));
    publish_locked(w, d, r);
    return (MRESULT)TRUE;
}

MRESULT on_settextlimit(HWND hwnd, MPARAM mp1)
{
    PmStateLock lk;
    PmWin* w;
    PmEntryData* d = entry_locked(hwnd, &w);
    if (!d)
        return (MRESULT)FALSE;
    // Text already longer than the new limit is left as it is; the limit takes effect at the next
    // insertion or replacement.
    d->ed.limit = SHORT1FROMMP(mp1);
    pm_touch_locked(w);
    return (MRESULT)TRUE;
}

MRESULT on_queryreadonly(HWND hwnd)
{
    PmStateLock lk;
    PmWin* w;
    PmEntryData* d = entry_locked(hwnd, &w);
    return (MRESULT)(uintptr_t)(d && d->readonly ? TRUE : FALSE);
}

MRESULT on_setreadonly(HWND hwnd, MPARAM mp1)
{
    PmStateLock lk;
    PmWin* w;
    PmEntryData* d = entry_locked(hwnd, &w);
    if (!d)
        return (MRESULT)FALSE;
    bool old = d->readonly;
    d->readonly = mp1 != nullptr;
    // The style bit must follow, since entry_locked derives the flag from it at the next lookup.
    w->style = d->readonly ? (w->style | ES_READONLY) : (w->style & ~(ULONG)ES_READONLY);
    pm_touch_locked(w);
    return (MRESULT)(uintptr_t)(old ? TRUE : FALSE);
}

MRESULT on_setinsertmode(HWND hwnd, MPARAM mp1)
{
    PmStateLock lk;
    PmWin* w;
    PmEntryData* d = entry_locked(hwnd, &w);
    if (!d)
        return (MRESULT)FALSE;
    bool old = d->ed.insert;
    // Unlike the Insert key, this does not send EN_INSERTMODETOGGLE.
    d->ed.insert = mp1 != nullptr;
    pm_touch_locked(w);
    return (MRESULT)(uintptr_t)(old ? TRUE : FALSE);
}

} // namespace

MRESULT EXPENTRY pm_entryfield_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg)
    {
    case WM_CREATE: return on_create(hwnd);
    case WM_SETWINDOWPARAMS: return on_setwindowparams(hwnd, mp1);
    case WM_CHAR: return on_char(hwnd, mp1, mp2);
    case WM_SETFOCUS: return pm_ctl_setfocus<PmEntryData>(hwnd, mp2, EN_SETFOCUS, EN_KILLFOCUS);
    case WM_BUTTON1DOWN:
    case WM_BUTTON1DBLCLK: return on_button1down(hwnd, msg, mp1, mp2);
    case WM_ENABLE: return pm_ctl_enabled(hwnd);
    case WM_QUERYDLGCODE: return (MRESULT)DLGC_ENTRYFIELD;
    case EM_QUERYCHANGED: return on_querychanged(hwnd);
    case EM_QUERYSEL: return on_querysel(hwnd);
    case EM_SETSEL: return on_setsel(hwnd, mp1);
    case EM_SETTEXTLIMIT: return on_settextlimit(hwnd, mp1);
    case EM_CUT:
    case EM_COPY:
    case EM_CLEAR:
    // The message number itself selects the operation, the same values that pm_edit_key hands out
    // for the clipboard keys.
    case EM_PASTE: return clip_op(hwnd, msg);
    case EM_QUERYREADONLY: return on_queryreadonly(hwnd);
    case EM_SETREADONLY: return on_setreadonly(hwnd, mp1);
    case EM_SETINSERTMODE: return on_setinsertmode(hwnd, mp1);
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}
