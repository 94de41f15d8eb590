// Buttons (WC_BUTTON): push buttons (also the default, help and user-drawn ones), check boxes
// and radio buttons, automatic or left to the owner. A press of button 1 or the space bar
// highlights the button; the release over it clicks.
#include <algorithm>

#include "platform/pm/pm_ctl_internal.h"
#include "platform/pm/pm_display.h"

namespace {

// The kind is a number held in the masked bits, not a set of flags, so callers compare it with ==
// instead of testing bits.
ULONG kind_of(ULONG style)
{
    return style & BS_PRIMARYSTYLES;
}

bool is_push(ULONG kind)
{
    return kind == BS_PUSHBUTTON || kind == BS_USERBUTTON;
}

bool is_radio(ULONG kind)
{
    return kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON;
}

bool is_check(ULONG kind)
{
    return kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX;
}

// The caller holds PmStateLock and must test the result before using *pw. Both pointers are good
// only under that lock, so functions that release it look the button up again.
PmButtonData* button_locked(HWND hwnd, PmWin** pw)
{
    return pm_ctl_locked<PmButtonData>(hwnd, pw);
}

// Builds the state word from its sources each time, so it follows changes of the style bits
// without a copy to keep in step.
ULONG state_locked(const PmWin* w, const PmButtonData* d)
{
    return (d->hilite ? BDS_HILITED : 0) | ((w->style & WS_DISABLED) ? BDS_DISABLED : 0) |
           ((w->style & BS_DEFAULT) ? BDS_DEFAULT : 0);
}

// The look changed: the display is told and a user button is asked to paint again.
void changed_locked(PmWin* w)
{
    pm_touch_locked(w);
    pm_invalidate_locked(w, nullptr, false);
}

// The radio buttons of w's group: its siblings from the nearest one with WS_GROUP at or above
// it up to the next one with WS_GROUP, in z-order.
std::vector<PmWin*> group_locked(PmWin* w)
{
    std::vector<PmWin*> out;
    PmWin* p = pm_win_locked(w->parent);
    // Without a parent, or when the parent's list lacks the window, the group is the button alone.
    if (!p)
        return {w};
    const auto& ch = p->children;
    auto self = std::find(ch.begin(), ch.end(), w->hwnd);
    if (self == ch.end())
        return {w};
    auto first = self;
    // Steps back to the sibling with WS_GROUP that opens the group, or to the first child if none
    // has it.
    while (first != ch.begin())
    {
        PmWin* s = pm_win_locked(*first);
        if (s && (s->style & WS_GROUP))
            break;
        --first;
    }
    for (auto it = first; it != ch.end(); ++it)
    {
        PmWin* s = pm_win_locked(*it);
        if (!s)
            continue;
        // The opening window carries WS_GROUP itself and must not end the group. With siblings A,
        // B, C, D and the style on A and D, the group of C is A, B and C.
        if (it != first && (s->style & WS_GROUP))
            break;
        // Other controls inside the group are passed over without ending it. The check of the data
        // type here is what lets callers use static_cast on the members.
        if (s->cls == w->cls && is_radio(kind_of(s->style)) && dynamic_cast<PmButtonData*>(s->ctl.get()))
            out.push_back(s);
    }
    return out;
}

bool inside(const PmWin* w, MPARAM mp1)
{
    // Coordinates are signed 16-bit values: 0xFFFF is -1, left of or below the window, not 65535.
    // The far edges are excluded, so a width of 80 accepts 0 to 79.
    LONG x = (SHORT)SHORT1FROMMP(mp1), y = (SHORT)SHORT2FROMMP(mp1);
    return x >= 0 && y >= 0 && x < w->cx && y < w->cy;
}

// What a click does: automatic buttons change, then the owner is told.
void click(HWND hwnd, bool pointer)
{
    // What the messages need is copied under the lock, and they are sent after it is released.
    ULONG style, id;
    HWND owner;
    {
        PmStateLock lk;
        PmWin* w;
        PmButtonData* d = button_locked(hwnd, &w);
        if (!d || (w->style & WS_DISABLED))
            return;
        style = w->style;
        id = w->id;
        owner = pm_win_locked(w->owner) ? w->owner : 0;
        switch (kind_of(style))
        {
        case BS_AUTOCHECKBOX:
            d->check = d->check ? 0 : 1;
            changed_locked(w);
            break;
        case BS_AUTORADIOBUTTON:
            for (PmWin* s : group_locked(w))
            {
                auto* sd = static_cast<PmButtonData*>(s->ctl.get());
                USHORT want = s == w ? 1 : 0;
                // Only buttons whose mark really changes are redrawn. A click on a radio button
                // that is already set changes nothing, yet the owner is still notified below.
                if (sd->check != want)
                {
                    sd->check = want;
                    changed_locked(s);
                }
            }
            break;
        default:
            break;
        }
    }
    if (is_push(kind_of(style)))
    {
        // BS_HELP wins over BS_SYSCOMMAND. The message is posted, so the owner handles it after
        // this function has gone on; without a valid owner it is dropped.
        ULONG m = (style & BS_HELP) ? WM_HELP : (style & BS_SYSCOMMAND) ? WM_SYSCOMMAND : WM_COMMAND;
        if (owner)
            WinPostMsg(owner, m, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_PUSHBUTTON, pointer ? TRUE : FALSE));
    }
    else
        pm_notify_owner(hwnd, BN_CLICKED, MPFROMHWND(hwnd));
}

// Starts tracking; the click itself waits for on_release. The button is looked up only after the
// default processing, which may have changed it, and focus and capture are set once the lock is
// released.
MRESULT on_press(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    WinDefWindowProc(hwnd, msg, mp1, mp2); // activates the window
    ULONG style;
    {
        PmStateLock lk;
        PmWin* w;
        PmButtonData* d = button_locked(hwnd, &w);
        if (!d || (w->style & WS_DISABLED))
            return (MRESULT)TRUE;
        style = w->style;
        d->tracking = true;
        d->hilite = true;
        changed_locked(w);
    }
    if (!(style & BS_NOPOINTERFOCUS) && WinQueryFocus(HWND_DESKTOP) != hwnd)
        WinSetFocus(HWND_DESKTOP, hwnd);
    // Capture makes the release arrive here even when the pointer has left the button; otherwise
    // tracking would stay on.
    WinSetCapture(HWND_DESKTOP, hwnd);
    return (MRESULT)TRUE;
}

MRESULT on_release(HWND hwnd, MPARAM mp1)
{
    bool clicked;
    {
        PmStateLock lk;
        PmWin* w;
        PmButtonData* d = button_locked(hwnd, &w);
        // A release without a press that began on this button is ignored.
        if (!d || !d->tracking)
            return (MRESULT)TRUE;
        d->tracking = false;
        clicked = inside(w, mp1) && !(w->style & WS_DISABLED);
        // While the space bar still holds the button down it keeps its highlight.
        if (!d->key_down)
        {
            d->hilite = false;
            changed_locked(w);
        }
    }
    // Capture is given up before the click is reported, and only if it is still this button's.
    if (WinQueryCapture(HWND_DESKTOP) == hwnd)
        WinSetCapture(HWND_DESKTOP, 0);
    if (clicked)
        click(hwnd, true);
    return (MRESULT)TRUE;
}

// The space bar presses on key down and clicks on key up. Repeated key-down messages just set the
// same state again. With Ctrl or Alt the key is not a press and goes to the default processing.
MRESULT on_char(HWND hwnd, MPARAM mp1, MPARAM mp2)
{
    USHORT fs = CHARMSG_FS(mp1);
    bool space = ((fs & KC_VIRTUALKEY) && CHARMSG_VKEY(mp2) == VK_SPACE) ||
                 ((fs & KC_CHAR) && CHARMSG_CHR(mp2) == ' ');
    if (!space || (fs & (KC_CTRL | KC_ALT)))
        return WinDefWindowProc(hwnd, WM_CHAR, mp1, mp2);
    bool clicked = false, pass = false;
    {
        PmStateLock lk;
        PmWin* w;
        PmButtonData* d = button_locked(hwnd, &w);
        if (!d || (w->style & WS_DISABLED))
            pass = true;
        else if (fs & KC_KEYUP)
        {
            // The key went down while another window had the focus, or the press was cancelled, so
            // its release must not click.
            if (!d->key_down)
                return (MRESULT)TRUE;
            d->key_down = false;
            // A mouse press still in progress keeps the button highlighted.
            d->hilite = d->tracking;
            clicked = true;
        }
        else
        {
            d->key_down = true;
            d->hilite = true;
        }
        if (!pass)
            changed_locked(w);
    }
    if (pass)
        return WinDefWindowProc(hwnd, WM_CHAR, mp1, mp2);
    if (clicked)
        click(hwnd, false);
    return (MRESULT)TRUE;
}

// A user button asks its owner to paint it.
void paint(HWND hwnd)
{
    // The structure lives on this stack, so the owner may use the pointer only during the
    // notification.
    USERBUTTON ub = {hwnd, 0, 0, 0};
    {
        PmStateLock lk;
        PmWin* w;
        PmButtonData* d = button_locked(hwnd, &w);
        if (!d || kind_of(w->style) != BS_USERBUTTON)
            return;
        ub.fsState = state_locked(w, d);
        // The owner gets the state of the previous painting beside the new one and can tell what
        // changed. The new state is stored at once for the next round.
        ub.fsStateOld = d->painted;
        d->painted = ub.fsState;
    }
    ub.hps = pm_paint_get_ps(hwnd);
    pm_notify_owner(hwnd, BN_PAINT, MPFROMP(&ub));
    pm_paint_release_ps(ub.hps);
}

MRESULT on_create(HWND hwnd)
{
    return pm_ctl_create<PmButtonData>(hwnd, [](PmWin* w, PmButtonData* d) {
        // The first BN_PAINT needs an old state to compare with, so a button created disabled
        // starts as disabled.
        d->painted = (w->style & WS_DISABLED) ? BDS_DISABLED : 0;
    });
}

MRESULT on_button1dblclk(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    ULONG kind;
    bool enabled;
    {
        PmStateLock lk;
        PmWin* w;
        if (!button_locked(hwnd, &w))
            return (MRESULT)TRUE;
        kind = kind_of(w->style);
        enabled = !(w->style & WS_DISABLED);
    }
    // For push buttons the second press of a quick pair counts as a press of its own, so two fast
    // clicks give two commands. Check boxes and radio buttons report the double click instead and
    // start no tracking, so the release that follows is ignored.
    if (is_push(kind))
        return on_press(hwnd, msg, mp1, mp2); // a second click
    if (enabled)
        pm_notify_owner(hwnd, BN_DBLCLICKED, MPFROMHWND(hwnd));
    return (MRESULT)TRUE;
}

MRESULT on_setfocus(HWND hwnd, MPARAM mp2)
{
    PmStateLock lk;
    PmWin* w;
    if (PmButtonData* d = button_locked(hwnd, &w))
    {
        d->focused = mp2 != nullptr;
        // Losing the focus with the space bar down cancels the press without a click, since the
        // key's release will go to another window.
        if (!d->focused && d->key_down)
        {
            d->key_down = false;
            d->hilite = d->tracking;
        }
        changed_locked(w);
    }
    return nullptr;
}

// Disabling a button in the middle of a press drops the press, from mouse or keyboard, without a
// click. The capture is remembered in release and given up after the lock is released.
MRESULT on_enable(HWND hwnd)
{
    bool release = false;
    {
        PmStateLock lk;
        PmWin* w;
        if (PmButtonData* d = button_locked(hwnd, &w))
        {
            if (w->style & WS_DISABLED)
            {
                release = d->tracking;
                d->tracking = d->key_down = d->hilite = false;
            }
            changed_locked(w);
        }
    }
    if (release && WinQueryCapture(HWND_DESKTOP) == hwnd)
        WinSetCapture(HWND_DESKTOP, 0);
    return nullptr;
}

MRESULT on_setwindowparams(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    // The default processing runs first, so that the repaint shows the new parameters.
    MRESULT r = WinDefWindowProc(hwnd, msg, mp1, mp2);
    PmStateLock lk;
    if (PmWin* w = pm_win_locked(hwnd))
        pm_invalidate_locked(w, nullptr, false);
    return r;
}

MRESULT on_querydlgcode(HWND hwnd)
{
    PmStateLock lk;
    PmWin* w = pm_win_locked(hwnd);
    if (!w)
        return nullptr;
    ULONG k = kind_of(w->style);
    ULONG code = DLGC_BUTTON;
    if (is_push(k))
        code |= DLGC_PUSHBUTTON | ((w->style & BS_DEFAULT) ? DLGC_DEFAULT : 0);
    else if (is_radio(k))
        code |= DLGC_RADIOBUTTON;
    else if (is_check(k))
        code |= DLGC_CHECKBOX;
    return (MRESULT)(uintptr_t)code;
}

MRESULT on_querycheck(HWND hwnd)
{
    PmStateLock lk;
    PmWin* w;
    PmButtonData* d = button_locked(hwnd, &w);
    return MRFROMSHORT(d ? d->check : 0);
}

// Returns the previous mark and stores any nonzero value as 1. Push buttons keep theirs unchanged.
// Other radio buttons of the group are not cleared here; that happens only on a click of an
// automatic one.
MRESULT on_setcheck(HWND hwnd, MPARAM mp1)
{
    PmStateLock lk;
    PmWin* w;
    PmButtonData* d = button_locked(hwnd, &w);
    if (!d)
        return nullptr;
    USHORT old = d->check;
    ULONG k = kind_of(w->style);
    if (is_check(k) || is_radio(k))
    {
        d->check = SHORT1FROMMP(mp1) ? 1 : 0;
        if (d->check != old)
            changed_locked(w);
    }
    return MRFROMSHORT(old);
}

// The index counts the radio buttons of the group from 0, leaving out other controls: with the
// second of three set the answer is 1. It is -1 if none is set or the window is not a radio
// button.
MRESULT on_querycheckindex(HWND hwnd)
{
    PmStateLock lk;
    PmWin* w;
    PmButtonData* d = button_locked(hwnd, &w);
    if (!d || !is_radio(kind_of(w->style)))
        return pm_mr_short(-1);
    auto g = group_locked(w);
    for (size_t i = 0; i < g.size(); i++)
        if (static_cast<PmButtonData*>(g[i]->ctl.get())->check)
            return pm_mr_short((LONG)i);
    return pm_mr_short(-1);
}

MRESULT on_queryhilite(HWND hwnd)
{
    PmStateLock lk;
    PmWin* w;
    PmButtonData* d = button_locked(hwnd, &w);
    return (MRESULT)(uintptr_t)(d && d->hilite ? TRUE : FALSE);
}

// Returns the previous highlight. It changes the look alone: no press is started, so a later
// release does not click.
MRESULT on_sethilite(HWND hwnd, MPARAM mp1)
{
    PmStateLock lk;
    PmWin* w;
    PmButtonData* d = button_locked(hwnd, &w);
    if (!d)
        return (MRESULT)FALSE;
    bool old = d->hilite;
    d->hilite = mp1 != nullptr;
    if (d->hilite != old)
        changed_locked(w);
    return (MRESULT)(uintptr_t)(old ? TRUE : FALSE);
}

MRESULT on_setdefault(HWND hwnd, MPARAM mp1)
{
    PmStateLock lk;
    PmWin* w;
    if (!button_locked(hwnd, &w))
        return (MRESULT)FALSE;
    ULONG old = w->style;
    // Touches this button only; a default style on another button stays until that one is told as
    // well.
    w->style = mp1 ? (w->style | BS_DEFAULT) : (w->style & ~(ULONG)BS_DEFAULT);
    if (w->style != old)
        changed_locked(w);
    return (MRESULT)TRUE;
}

// Tracking a press: the button shows pressed while the pointer is over it.
void on_mouse_move(HWND hwnd, MPARAM mp1)
{
    PmStateLock lk;
    PmWin* w;
    PmButtonData* d = button_locked(hwnd, &w);
    // Acts only when the pointer crosses the edge, so moves within the button cause no redraw.
    // While the space bar is down the highlight stays, wherever the pointer is.
    if (d && d->tracking && !d->key_down && d->hilite != inside(w, mp1))
    {
        d->hilite = !d->hilite;
        changed_locked(w);
    }
}

} // namespace

MRESULT EXPENTRY pm_button_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    // Messages that return here are finished; those that break, such as WM_MOUSEMOVE and WM_PAINT,
    // go on to the default processing after their own step.
    switch (msg)
    {
    case WM_CREATE: return on_create(hwnd);
    case WM_BUTTON1DOWN: return on_press(hwnd, msg, mp1, mp2);
    case WM_BUTTON1DBLCLK: return on_button1dblclk(hwnd, msg, mp1, mp2);
    case WM_MOUSEMOVE:
        on_mouse_move(hwnd, mp1);
        break;
    case WM_BUTTON1UP: return on_release(hwnd, mp1);
    case WM_CHAR: return on_char(hwnd, mp1, mp2);
    case WM_SETFOCUS: return on_setfocus(hwnd, mp2);
    case WM_ENABLE: return on_enable(hwnd);
    case WM_PAINT:
        paint(hwnd);
        break;
    case WM_SETWINDOWPARAMS: return on_setwindowparams(hwnd, msg, mp1, mp2);
    case WM_QUERYDLGCODE: return on_querydlgcode(hwnd);
    case BM_CLICK:
        // Acts like a click from the keyboard: the owner sees that no pointer was used, and the
        // button is not highlighted.
        click(hwnd, false);
        return (MRESULT)TRUE;
    case BM_QUERYCHECK: return on_querycheck(hwnd);
    case BM_SETCHECK: return on_setcheck(hwnd, mp1);
    case BM_QUERYCHECKINDEX: return on_querycheckindex(hwnd);
    case BM_QUERYHILITE: return on_queryhilite(hwnd);
    case BM_SETHILITE: return on_sethilite(hwnd, mp1);
    case BM_SETDEFAULT: return on_setdefault(hwnd, mp1);
    default:
        break;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}
