// Spin buttons (WC_SPINBUTTON): a number between limits or an index into texts, shown in an
// editable field; the arrows (keys Up and Down, or button 1 on the right SV_CXVSCROLL pixels)
// step the value and wrap round at the ends. A typed text counts once it is queried
// (SPBM_QUERYVALUE) or an arrow is used.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/pm/pm_ctl_internal.h"

namespace {

// Runs the spin button as a window procedure over one PmSpinData record and the window's own text.
// The messages at the bottom fan out to small handlers, which find the record under the state
// lock, change it there and release the lock before they notify the owner. The typed text may run
// ahead of the stored value: typing changes the text alone, and parsing it, on a query or a step,
// turns it into a value. Arrow keys and mouse share the spinning flag, so that a press that began
// a spin is closed by one end notification.
PmSpinData* spin_locked(HWND hwnd, PmWin** pw = nullptr)
{
    return pm_ctl_locked<PmSpinData>(hwnd, pw);
}

// The limits may be stored either way round, so the smaller one is taken here and the larger one
// in hi_of. With an array the range is that of its indices, 0 to size - 1.
LONG lo_of(const PmSpinData* d)
{
    return d->array.empty() ? std::min(d->lower, d->upper) : 0;
}

LONG hi_of(const PmSpinData* d)
{
    return d->array.empty() ? std::max(d->lower, d->upper) : (LONG)d->array.size() - 1;
}

std::string text_of(const PmSpinData* d)
{
    if (d->array.empty())
        return std::to_string(d->value);
    // An index outside the array gives an empty text instead of reading past its end.
    return d->value >= 0 && d->value < (LONG)d->array.size() ? d->array[d->value] : std::string();
}

// Sets the value (brought inside the limits) and shows it; true when value or text changed.
bool set_value_locked(PmWin* w, PmSpinData* d, LONG v)
{
    // std::clamp needs low <= high, which lo_of and hi_of ensure even for swapped limits.
    v = std::clamp(v, lo_of(d), hi_of(d));
    bool changed = v != d->value;
    d->value = v;
    std::string t = text_of(d);
    // The text is compared too: with value 7 and a typed "007" the number stays the same, but the
    // field goes back to "7" and that counts as a change.
    changed = changed || t != w->text;
    w->text = t;
    d->ed.anchor = d->ed.cursor = 0;
    pm_touch_locked(w);
    return changed;
}

// Whether the field's text is a valid value, and which.
bool parse_locked(const PmWin* w, const PmSpinData* d, LONG* out)
{
    if (!d->array.empty())
    {
        // The text must match an entry exactly, and of equal entries the first one wins: "a" in
        // {"a", "b", "a"} gives index 0.
        auto it = std::find(d->array.begin(), d->array.end(), w->text);
        if (it == d->array.end())
            return false;
        *out = (LONG)(it - d->array.begin());
        return true;
    }
    std::string t = w->text;
    size_t b = t.find_first_not_of(' '), e = t.find_last_not_of(' ');
    // An empty field or one of blanks alone is no number.
    if (b == std::string::npos)
        return false;
    t = t.substr(b, e - b + 1);
    errno = 0;
    char* end = nullptr;
    long v = strtol(t.c_str(), &end, 10);
    // The whole text must be used up and lie inside the limits: " 12 " gives 12, while "12x" stops
    // at the x and is refused. On failure *out is left as it was.
    if (errno || !end || *end || v < lo_of(d) || v > hi_of(d))
        return false;
    *out = (LONG)v;
    return true;
}

// A typed valid text becomes the value.
void take_typed_locked(PmWin* w, PmSpinData* d)
{
    // Only the value is set here; the text stays as typed until set_value_locked writes it anew.
    LONG v;
    if (parse_locked(w, d, &v))
        d->value = v;
}

// Call this with the state lock released: pm_notify_owner takes it itself and then sends a message
// to the owner.
void notify(HWND hwnd, USHORT code)
{
    pm_notify_owner(hwnd, code, MPFROMHWND(hwnd));
}

// Steps the value by n (wrapping round); with arrow, the arrow's notification comes first.
void spin(HWND hwnd, LONG n, bool arrow)
{
    if (arrow)
        notify(hwnd, n > 0 ? SPBN_UPARROW : SPBN_DOWNARROW);
    bool changed;
    {
        PmStateLock lk;
        PmWin* w;
        PmSpinData* d = spin_locked(hwnd, &w);
        if (!d)
            return;
        // The step starts from what the user typed, if valid: with 5 stored and "8" in the field,
        // one step up gives 9. An invalid text is dropped and the step starts from the stored
        // value.
        take_typed_locked(w, d);
        LONG lo = lo_of(d), range = hi_of(d) - lo + 1;
        if (range <= 0)
            return;
        // Counting from the low limit makes the wrap a remainder. With limits 1 to 5, up from 5
        // gives (5 - 1 + 1) % 5 = 0, so 1; down from 1 gives -1, which the next lines lift to 4,
        // so 5.
        long long k = ((long long)d->value - lo + n) % range;
        if (k < 0)
            k += range;
        changed = set_value_locked(w, d, (LONG)(lo + k));
    }
    if (changed)
        notify(hwnd, SPBN_CHANGE);
}

// Checks characters, not the number: "1-2" passes here and is refused later by parse_locked. An
// empty text passes, so the field can be cleared.
bool typed_char_ok(const PmSpinData* d, const std::string& s)
{
    if (!d->numeric_only)
        return true;
    return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
}

// A new field text (typed or set); true when it changed.
bool set_field_locked(PmWin* w, PmSpinData* d, const std::string& s, bool cursor_end)
{
    // The stored value is not touched; the new text has to pass parse_locked before it counts.
    PmEditResult r = pm_edit_set_text(w->text, d->ed, s, pm_edit_utf8_locked(w));
    if (cursor_end)
        d->ed.anchor = d->ed.cursor = (ULONG)w->text.size();
    pm_touch_locked(w);
    return r.changed;
}

MRESULT on_char(HWND hwnd, MPARAM mp1, MPARAM mp2)
{
    USHORT fs = CHARMSG_FS(mp1);
    USHORT vk = (fs & KC_VIRTUALKEY) ? CHARMSG_VKEY(mp2) : 0;
    {
        PmStateLock lk;
        PmWin* w;
        PmSpinData* d = spin_locked(hwnd, &w);
        // 0xFFFF marks a key for the default procedure, which is called below once the lock is
        // released.
        if (!d || (w->style & WS_DISABLED))
            vk = 0xFFFF; // not ours
        else if ((vk == VK_UP || vk == VK_DOWN) && (fs & KC_KEYUP))
        {
            // A key release without a spin in progress is swallowed, so no end notification goes
            // out without a start. Repeated key presses step each time but end in a single
            // SPBN_ENDSPIN.
            if (!d->spinning)
                return (MRESULT)TRUE;
            d->spinning = false;
        }
        else if (vk == VK_UP || vk == VK_DOWN)
            d->spinning = true;
    }
    if (vk == 0xFFFF)
        return WinDefWindowProc(hwnd, WM_CHAR, mp1, mp2);
    if (vk == VK_UP || vk == VK_DOWN)
    {
        if (fs & KC_KEYUP)
            notify(hwnd, SPBN_ENDSPIN);
        else
            spin(hwnd, vk == VK_UP ? 1 : -1, true);
        return (MRESULT)TRUE;
    }
    bool handled, changed = false;
    ULONG clip;
    {
        // The window is looked up afresh, as the pointers from the first block do not outlive its
        // lock.
        PmStateLock lk;
        PmWin* w;
        PmSpinData* d = spin_locked(hwnd, &w);
        if (!d)
            return nullptr;
        bool utf8 = pm_edit_utf8_locked(w);
        std::string ch = pm_edit_char_bytes(mp1, mp2, utf8);
        // A refused character counts as handled; otherwise it would travel on to the parent.
        if (!ch.empty() && !typed_char_ok(d, ch))
            return (MRESULT)TRUE;
        PmEditResult r = pm_edit_key(w->text, d->ed, mp1, mp2, d->readonly, utf8, &handled, &clip);
        changed = r.changed;
        if (r.changed || r.moved)
            pm_touch_locked(w);
    }
    if (!handled)
        return WinDefWindowProc(hwnd, WM_CHAR, mp1, mp2);
    if (changed)
        notify(hwnd, SPBN_CHANGE);
    return (MRESULT)TRUE;
}

MRESULT query_value(HWND hwnd, MPARAM mp1, MPARAM mp2)
{
    USHORT cch = SHORT1FROMMP(mp2), mode = SHORT2FROMMP(mp2);
    bool valid, changed = false;
    {
        PmStateLock lk;
        PmWin* w;
        PmSpinData* d = spin_locked(hwnd, &w);
        if (!d)
            return (MRESULT)FALSE;
        // An invalid text is reported with FALSE, yet the caller still receives the last stored
        // value. SPBQ_ALWAYSUPDATE then also puts that value back into the field, while
        // SPBQ_DONOTUPDATE leaves even a valid text unstored.
        LONG v = d->value;
        valid = parse_locked(w, d, &v);
        if (valid && mode != SPBQ_DONOTUPDATE)
            changed = set_value_locked(w, d, v);
        else if (!valid && mode == SPBQ_ALWAYSUPDATE)
            changed = set_value_locked(w, d, d->value);
        if (!valid)
            v = d->value;
        if (mp1)
        {
            // With an array, a buffer length of 0 asks for the index; else the text is copied, cut
            // to cch - 1 bytes and ended by a zero. With cch 4, "March" arrives as "Mar".
            if (d->array.empty() || cch == 0)
                *static_cast<LONG*>(mp1) = v;
            else
            {
                std::string t = v >= 0 && v < (LONG)d->array.size() ? d->array[v] : std::string();
                size_t n = std::min(t.size(), (size_t)cch - 1);
                memcpy(mp1, t.data(), n);
                static_cast<char*>(mp1)[n] = 0;
            }
        }
    }
    if (changed)
        notify(hwnd, SPBN_CHANGE);
    return (MRESULT)(uintptr_t)(valid ? TRUE : FALSE);
}

// Sets under the lock and tells the owner when it changed.
template <class F>
MRESULT change(HWND hwnd, F f)
{
    bool changed;
    {
        PmStateLock lk;
        PmWin* w;
        PmSpinData* d = spin_locked(hwnd, &w);
        if (!d)
            return (MRESULT)FALSE;
        // f runs under the lock and so must not send messages. Its result decides on the
        // notification alone.
        changed = f(w, d);
    }
    if (changed)
        notify(hwnd, SPBN_CHANGE);
    return (MRESULT)TRUE;
}

} // namespace

// Enters a whole text as if the user had typed it, so the user's restrictions apply: one bad
// character refuses all of it, and a read-only or disabled field stays as it is.
void pm_spin_user_text(HWND hwnd, const std::string& s)
{
    bool changed;
    {
        PmStateLock lk;
        PmWin* w;
        PmSpinData* d = spin_locked(hwnd, &w);
        if (!d || d->readonly || (w->style & WS_DISABLED) || !typed_char_ok(d, s))
            return;
        changed = set_field_locked(w, d, s, true);
    }
    if (changed)
        notify(hwnd, SPBN_CHANGE);
}

namespace {

MRESULT on_create(HWND hwnd)
{
    return pm_ctl_create<PmSpinData>(hwnd, [](PmWin* w, PmSpinData* d) {
        // Both styles are copied once; the checks in the other methods read these copies, not the
        // window style.
        d->numeric_only = (w->style & SPBS_NUMERICONLY) != 0;
        d->readonly = (w->style & SPBS_READONLY) != 0;
        w->text = text_of(d);
    });
}

MRESULT on_setwindowparams(HWND hwnd, MPARAM mp1)
{
    auto* wp = static_cast<PWNDPARAMS>(mp1);
    if (!wp)
        return (MRESULT)FALSE;
    if (!(wp->fsStatus & WPM_TEXT))
        return (MRESULT)TRUE;
    const char* s = wp->pszText ? wp->pszText : "";
    // With WPM_CCHTEXT the text ends at cchText bytes or at its zero, whichever comes first.
    std::string t = (wp->fsStatus & WPM_CCHTEXT) ? std::string(s, strnlen(s, wp->cchText)) : std::string(s);
    // A text set by the program is not held to the read-only and digits-only checks that typing
    // passes.
    return change(hwnd, [&](PmWin* w, PmSpinData* d) { return set_field_locked(w, d, t, false); });
}

MRESULT on_button1down(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    // Goes first so that a click activates the top-level window before the focus is moved.
    WinDefWindowProc(hwnd, msg, mp1, mp2);
    // The SHORT casts keep the sign, so 0xFFFF reads as -1 and fails the hit test.
    LONG x = (SHORT)SHORT1FROMMP(mp1), y = (SHORT)SHORT2FROMMP(mp1), step = 0;
    {
        PmStateLock lk;
        PmWin* w;
        PmSpinData* d = spin_locked(hwnd, &w);
        if (!d || (w->style & WS_DISABLED))
            return (MRESULT)TRUE;
        // With a width of 100 and arrows 16 wide, x from 84 to 99 hits them.
        if (x >= w->cx - pm_sysval_locked(SV_CXVSCROLL) && x < w->cx && y >= 0 && y < w->cy)
        {
            // Window coordinates grow upwards, so the upper half is the up arrow: at a height of
            // 20, y from 10 on steps up.
            step = y >= w->cy / 2 ? 1 : -1;
            d->spinning = true;
        }
    }
    if (WinQueryFocus(HWND_DESKTOP) != hwnd)
        WinSetFocus(HWND_DESKTOP, hwnd);
    if (step)
    {
        // The capture brings the button's release here even when the pointer has left the window
        // by then.
        WinSetCapture(HWND_DESKTOP, hwnd);
        spin(hwnd, step, true);
    }
    return (MRESULT)TRUE;
}

MRESULT on_button1up(HWND hwnd)
{
    bool was;
    {
        PmStateLock lk;
        PmSpinData* d = spin_locked(hwnd);
        // Read before the flag is cleared, so a click into the text part ends without
        // SPBN_ENDSPIN.
        was = d && d->spinning;
        if (d)
            d->spinning = false;
    }
    if (WinQueryCapture(HWND_DESKTOP) == hwnd)
        WinSetCapture(HWND_DESKTOP, 0);
    if (was)
        notify(hwnd, SPBN_ENDSPIN);
    return (MRESULT)TRUE;
}

MRESULT on_setfocus(HWND hwnd, MPARAM mp2)
{
    {
        PmStateLock lk;
        PmWin* w;
        PmSpinData* d = spin_locked(hwnd, &w);
        if (!d)
            return nullptr;
        d->focused = mp2 != nullptr;
        pm_touch_locked(w);
    }
    notify(hwnd, mp2 ? SPBN_SETFOCUS : SPBN_KILLFOCUS);
    return nullptr;
}

MRESULT on_querylimits(HWND hwnd, MPARAM mp1, MPARAM mp2)
{
    PmStateLock lk;
    PmSpinData* d = spin_locked(hwnd);
    if (!d)
        return (MRESULT)FALSE;
    // Numeric limits are returned as they were set, without sorting them.
    if (mp1)
        *static_cast<LONG*>(mp1) = d->array.empty() ? d->upper : hi_of(d);
    if (mp2)
        *static_cast<LONG*>(mp2) = d->array.empty() ? d->lower : 0;
    return (MRESULT)TRUE;
}

MRESULT on_spin(HWND hwnd, ULONG msg, MPARAM mp1)
{
    // mp1 is the number of steps. No arrow notification is sent for them, only SPBN_CHANGE if
    // something changed.
    LONG n = (LONG)(intptr_t)mp1;
    spin(hwnd, msg == SPBM_SPINUP ? n : -n, false);
    return (MRESULT)TRUE;
}

MRESULT on_settextlimit(HWND hwnd, MPARAM mp1)
{
    PmStateLock lk;
    PmWin* w;
    PmSpinData* d = spin_locked(hwnd, &w);
    if (!d)
        return (MRESULT)FALSE;
    d->ed.limit = SHORT1FROMMP(mp1);
    pm_touch_locked(w);
    return (MRESULT)TRUE;
}

MRESULT on_setlimits(HWND hwnd, MPARAM mp1, MPARAM mp2)
{
    return change(hwnd, [&](PmWin* w, PmSpinData* d) {
        // An array brings its own range, so numeric limits are not taken while there is one.
        if (!d->array.empty())
            return false;
        d->upper = (LONG)(intptr_t)mp1;
        d->lower = (LONG)(intptr_t)mp2;
        // Setting the value again pulls it inside the new limits: 50 becomes 10 under limits 1 to
        // 10.
        return set_value_locked(w, d, d->value);
    });
}

MRESULT on_setcurrentvalue(HWND hwnd, MPARAM mp1)
{
    return change(hwnd, [&](PmWin* w, PmSpinData* d) { return set_value_locked(w, d, (LONG)(intptr_t)mp1); });
}

MRESULT on_setarray(HWND hwnd, MPARAM mp1, MPARAM mp2)
{
    std::vector<std::string> texts;
    auto** arr = static_cast<PSZ*>(mp1);
    LONG n = (LONG)(intptr_t)mp2;
    // The texts are copied before the lock is taken. A null entry becomes an empty text so that
    // later indices keep their place; a null array or a count of 0 leads back to plain numbers.
    for (LONG i = 0; arr && i < n; i++)
        texts.push_back(arr[i] ? arr[i] : "");
    return change(hwnd, [&](PmWin* w, PmSpinData* d) {
        d->array = std::move(texts);
        d->value = 0;
        return set_value_locked(w, d, 0);
    });
}

} // namespace

MRESULT EXPENTRY pm_spinbutton_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    // Text queries fall through to the default procedure, which reads w->text, so the field's text
    // has to be kept there.
    switch (msg)
    {
    case WM_CREATE: return on_create(hwnd);
    case WM_SETWINDOWPARAMS: return on_setwindowparams(hwnd, mp1);
    case WM_CHAR: return on_char(hwnd, mp1, mp2);
    case WM_BUTTON1DOWN: return on_button1down(hwnd, msg, mp1, mp2);
    case WM_BUTTON1UP: return on_button1up(hwnd);
    case WM_SETFOCUS: return on_setfocus(hwnd, mp2);
    case WM_ENABLE: return pm_ctl_enabled(hwnd);
    case SPBM_SETLIMITS: return on_setlimits(hwnd, mp1, mp2);
    case SPBM_QUERYLIMITS: return on_querylimits(hwnd, mp1, mp2);
    case SPBM_SETCURRENTVALUE: return on_setcurrentvalue(hwnd, mp1);
    case SPBM_QUERYVALUE: return query_value(hwnd, mp1, mp2);
    case SPBM_SETARRAY: return on_setarray(hwnd, mp1, mp2);
    case SPBM_SPINUP:
    case SPBM_SPINDOWN: return on_spin(hwnd, msg, mp1);
    case SPBM_SETTEXTLIMIT: return on_settextlimit(hwnd, mp1);
    default:
        break;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}
