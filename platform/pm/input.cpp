// Input entry points of the display and the tests: they only post to the owner thread's queue.
// Also the pointer position and key state they keep.
#include "platform/pm/pm_dlg_internal.h"
#include "platform/pm/pm_internal.h"
#include "platform/pm/pm_ui_internal.h"

namespace {

// Turns input from outside into posted window messages and keeps the pointer position and key
// table that the query functions read. Mouse calls pass through PmInputMouse, which redirects to a
// capture window, and key calls through PmInputChar, which redirects around modal dialogs. Moves,
// activation and focus changes travel as work attached to a WM_NULL message, so they happen when
// the message is handled rather than in the caller. The state is shared by all windows and guarded
// by PmStateLock. It changes at posting time, so it can run ahead of what a window has processed.
struct InputState
{
    // A window's origin plus the position in it, not coordinates of any one window.
    POINTL ptr = {0, 0};
    unsigned char keys[256] = {}; // bit 0: down, bit 1: toggled
};

// Created on first use and never deleted; use the result with PmStateLock held.
InputState& input()
{
    static InputState* s = new InputState;
    return *s;
}

// Changes the down bit and keeps the toggled bit: a stored 2 becomes 3 on press and 2 again on
// release. Codes of 256 and above are ignored.
void set_key_locked(ULONG vk, bool down)
{
    if (vk < 256)
        input().keys[vk] = (unsigned char)((input().keys[vk] & 2) | (down ? 1 : 0));
}

// Posts to the window's owner.
bool post_to_locked(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, std::function<void()> work = {})
{
    PmWin* w = pm_win_locked(hwnd);
    // A window without a queue has nobody to receive the message, so it is refused like an unknown
    // handle.
    if (!w || !w->q)
    {
        pm_set_error(PMERR_INVALID_HWND);
        return false;
    }
    return pm_post_locked(w->q.get(), w->hwnd, msg, mp1, mp2, std::move(work));
}

// The user gives a window the focus or activates it: a modal dialog that holds its top-level
// window (the window manager may activate that window, or the user click it) is activated
// instead, and keeps the keys.
void focus_or_dialog(HWND h, bool activate)
{
    HWND dlg;
    {
        // The lock covers only the search for the dialog; the activation and focus calls below run
        // without it.
        PmStateLock lk;
        dlg = pm_modal_blocker_locked(pm_win_locked(h));
    }
    if (dlg)
        WinSetActiveWindow(HWND_DESKTOP, dlg);
    else if (activate)
        WinSetActiveWindow(HWND_DESKTOP, h);
    else
        WinSetFocus(HWND_DESKTOP, h);
}

// The frame (top-level window) a window belongs to.
HWND frame_of_locked(HWND hwnd)
{
    PmWin* w = pm_win_locked(hwnd);
    PmWin* t = w ? pm_toplevel_locked(w) : nullptr;
    return t ? t->hwnd : 0;
}

// The frame's system menu has its Close item (or the submenu holding it) disabled: the close
// button and the system menu refuse.
bool close_disabled_locked(HWND frame)
{
    PmWin* f = pm_win_locked(frame);
    if (!f)
        return false;
    // Looks at the first child with the system menu's id and decides from that one. A frame
    // without such a child, or whose menu has no Close item, counts as not disabled.
    for (HWND c : f->children)
    {
        PmWin* m = pm_win_locked(c);
        if (!m || m->id != FID_SYSMENU)
            continue;
        HWND holder = 0;
        PmMenuEntry* e = pm_menu_find_locked(c, SC_CLOSE, true, &holder);
        if (!e)
            return false;
        if (e->mi.afAttribute & MIA_DISABLED)
            return true;
        // Close may sit in a submenu, so the item that opens its holder is checked too, one level
        // up. When the holder has no parent menu, up is null and the answer is false.
        PmWin* hw = pm_win_locked(holder);
        auto* hd = hw ? dynamic_cast<PmMenuData*>(hw->ctl.get()) : nullptr;
        PmMenuEntry* up = hd && hd->parent_menu ? pm_menu_find_locked(hd->parent_menu, hd->parent_item, false) : nullptr;
        return up && (up->mi.afAttribute & MIA_DISABLED);
    }
    return false;
}

// Records the pointer and posts the message, with x and y relative to the window. With an origin
// of (100, 50), a point at (5, 7) is stored as (105, 57).
bool post_mouse_locked(HWND hwnd, ULONG msg, LONG x, LONG y, ULONG fs)
{
    PmWin* w = pm_win_locked(hwnd);
    if (!w || !w->q)
    {
        pm_set_error(PMERR_INVALID_HWND);
        return false;
    }
    POINTL o = pm_origin_locked(w);
    input().ptr = POINTL{o.x + x, o.y + y};
    return pm_post_locked(w->q.get(), w->hwnd, msg, MPFROM2SHORT(x, y), MPFROM2SHORT(0, fs));
}

} // namespace

POINTL pm_pointer_pos_locked()
{
    return input().ptr;
}

BOOL PmInputMouse(HWND hwnd, ULONG msg, LONG x, LONG y, ULONG fsKC)
{
    HWND cap = WinQueryCapture(HWND_DESKTOP);
    PmStateLock lk;
    PmWin* w = pm_win_locked(hwnd);
    if (!w)
    {
        pm_set_error(PMERR_INVALID_HWND);
        return FALSE;
    }
    // While another window has the capture, mouse messages go to it. If that window no longer
    // exists, the one named by the caller gets them.
    if (cap && cap != w->hwnd && msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST)
    {
        if (PmWin* c = pm_win_locked(cap))
        {
            // The capture window gets it, in its own coordinates.
            POINTL a = pm_origin_locked(w), b = pm_origin_locked(c);
            // Keeps the same point on the screen. With origins (100, 100) for the named window and
            // (40, 60) for the capture window, (5, 5) becomes (65, 45).
            x += a.x - b.x;
            y += a.y - b.y;
            hwnd = cap;
        }
    }
    return post_mouse_locked(hwnd, msg, x, y, fsKC) ? TRUE : FALSE;
}

// Posts a whole click: a move, then the button's messages in order. It stops at the first failed
// post, leaving the earlier messages in the queue.
BOOL PmInputClick(HWND hwnd, LONG x, LONG y, ULONG button, ULONG fsKC)
{
    if (button < PM_BUTTON1 || button > PM_BUTTON3)
    {
        pm_set_error(PMERR_INVALID_PARAMETER);
        return FALSE;
    }
    // Each button has four consecutive message numbers, so a button value of 2 starts at
    // WM_BUTTON1DOWN + 4.
    ULONG down = WM_BUTTON1DOWN + 4 * (button - 1);
    for (ULONG msg : {(ULONG)WM_MOUSEMOVE, down, down + 1, down + 3})
        if (!PmInputMouse(hwnd, msg, x, y, fsKC))
            return FALSE;
    if (button == PM_BUTTON2)
    {
        // The pop-up menu gesture.
        PmStateLock lk;
        // Goes to the window named by the caller even when another has the capture, and its result
        // does not affect the return value.
        post_to_locked(hwnd, WM_CONTEXTMENU, MPFROM2SHORT(x, y), MPFROM2SHORT(0, TRUE));
    }
    return TRUE;
}

BOOL PmInputDoubleClick(HWND hwnd, LONG x, LONG y, ULONG button, ULONG fsKC)
{
    if (button < PM_BUTTON1 || button > PM_BUTTON3)
    {
        pm_set_error(PMERR_INVALID_PARAMETER);
        return FALSE;
    }
    ULONG down = WM_BUTTON1DOWN + 4 * (button - 1);
    // A full click first, then down + 2 in place of the second press and one more release, which
    // is the order a window sees in a real double click.
    for (ULONG msg : {(ULONG)WM_MOUSEMOVE, down, down + 1, down + 3, down + 2, down + 1})
        if (!PmInputMouse(hwnd, msg, x, y, fsKC))
            return FALSE;
    return TRUE;
}

BOOL PmInputChar(HWND hwnd, ULONG chr, ULONG vkey, ULONG fsKC)
{
    HWND dlg = 0;
    if (hwnd)
    {
        PmStateLock lk;
        dlg = pm_modal_blocker_locked(pm_win_locked(hwnd));
    }
    // A window a modal dialog holds takes no keys (the screen may give it the keyboard before
    // the dialog takes it back): they go where the focus is, in the dialog.
    if (!hwnd || dlg)
    {
        HWND focus = WinQueryFocus(HWND_DESKTOP);
        // If the focus is already inside the blocking dialog, that control gets the key, otherwise
        // the dialog itself. With no dialog and no window given, it is whatever has the focus; if
        // nothing has, the post fails.
        hwnd = !dlg || (focus && WinIsChild(focus, dlg)) ? focus : dlg;
    }
    // A nonzero character or virtual key sets its own flag, so callers need not.
    if (chr)
        fsKC |= KC_CHAR;
    if (vkey)
        fsKC |= KC_VIRTUALKEY;
    PmStateLock lk;
    // The modifiers follow the flags first and the key itself comes after. For a press of Shift
    // sent without KC_SHIFT, the first step clears VK_SHIFT and the later one marks it down.
    set_key_locked(VK_SHIFT, fsKC & KC_SHIFT);
    set_key_locked(VK_CTRL, fsKC & KC_CTRL);
    set_key_locked(VK_ALT, fsKC & KC_ALT);
    if (vkey)
        set_key_locked(vkey, !(fsKC & KC_KEYUP));
    // The second half of mp1 holds a repeat count of 1 and a scan code of 0.
    return post_to_locked(hwnd, WM_CHAR, MPFROM2SHORT(fsKC, MAKESHORT(1, 0)), MPFROM2SHORT(chr, vkey)) ? TRUE
                                                                                                        : FALSE;
}

BOOL PmInputKey(HWND hwnd, ULONG chr, ULONG vkey, ULONG fsKC)
{
    // The focus is read once, so that the press and the release are aimed at the same window.
    if (!hwnd)
        hwnd = WinQueryFocus(HWND_DESKTOP);
    if (!PmInputChar(hwnd, chr, vkey, fsKC & ~KC_KEYUP))
        return FALSE;
    // The release repeats the press with KC_KEYUP and KC_PREVDOWN added and KC_LONEKEY removed. It
    // is not sent if the press failed.
    return PmInputChar(hwnd, chr, vkey, (fsKC & ~KC_LONEKEY) | KC_KEYUP | KC_PREVDOWN);
}

// Overwrites both bits, unlike set_key_locked; this is where the toggled bit gets its value.
// Nothing is posted.
void PmInputKeyState(ULONG vkey, BOOL fDown, BOOL fToggled)
{
    PmStateLock lk;
    if (vkey < 256)
        input().keys[vkey] = (unsigned char)((fDown ? 1 : 0) | (fToggled ? 2 : 0));
}

// Acts like choosing Close in the system menu of the frame around hwnd, and is refused when that
// item is disabled.
BOOL PmInputClose(HWND hwnd)
{
    PmStateLock lk;
    HWND f = frame_of_locked(hwnd);
    if (!f)
    {
        pm_set_error(PMERR_INVALID_HWND);
        return FALSE;
    }
    if (close_disabled_locked(f))
    {
        pm_set_error(PMERR_INVALID_PARAMETER);
        return FALSE;
    }
    return post_to_locked(f, WM_SYSCOMMAND, MPFROMSHORT(SC_CLOSE), MPFROM2SHORT(CMDSRC_MENU, TRUE)) ? TRUE : FALSE;
}

// Posts WM_QUIT with the frame's handle, without asking whether Close is disabled.
BOOL PmInputTaskClose(HWND hwndFrame)
{
    PmStateLock lk;
    HWND f = frame_of_locked(hwndFrame);
    return f && post_to_locked(f, WM_QUIT, nullptr, MPFROMHWND(f)) ? TRUE : FALSE;
}

BOOL PmInputSysCommand(HWND hwndFrame, ULONG sc)
{
    PmStateLock lk;
    HWND f = frame_of_locked(hwndFrame);
    return f && post_to_locked(f, WM_SYSCOMMAND, MPFROMSHORT(sc), MPFROM2SHORT(CMDSRC_MENU, TRUE)) ? TRUE : FALSE;
}

BOOL PmInputMoveSize(HWND hwnd, LONG x, LONG y, LONG cx, LONG cy, ULONG fl)
{
    PmStateLock lk;
    PmWin* w = pm_win_locked(hwnd);
    if (!w)
    {
        pm_set_error(PMERR_INVALID_HWND);
        return FALSE;
    }
    // The work runs after this function has returned, so it captures the handle and numbers by
    // value and not the PmWin pointer.
    HWND h = w->hwnd;
    // Other position flags are dropped, so a caller cannot, for example, hide the window this way.
    fl &= SWP_MOVE | SWP_SIZE | SWP_ZORDER | SWP_ACTIVATE;
    return post_to_locked(h, WM_NULL, nullptr, nullptr,
                          [=] { WinSetWindowPos(h, HWND_TOP, x, y, cx, cy, fl); })
               ? TRUE
               : FALSE;
}

BOOL PmInputActivate(HWND hwnd)
{
    PmStateLock lk;
    PmWin* w = pm_win_locked(hwnd);
    HWND h = w ? w->hwnd : 0;
    // focus_or_dialog looks for a modal dialog when the work runs, so a dialog opened in the
    // meantime counts. With an unknown window h is 0, but the post then fails and the work is
    // never queued.
    return post_to_locked(hwnd, WM_NULL, nullptr, nullptr, [h] { focus_or_dialog(h, true); }) ? TRUE : FALSE;
}

BOOL PmInputFocus(HWND hwnd)
{
    PmStateLock lk;
    PmWin* w = pm_win_locked(hwnd);
    HWND h = w ? w->hwnd : 0;
    return post_to_locked(hwnd, WM_NULL, nullptr, nullptr, [h] { focus_or_dialog(h, false); }) ? TRUE : FALSE;
}

BOOL PmInputPost(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    return WinPostMsg(hwnd, msg, mp1, mp2);
}

// Moves the stored position without sending any window a mouse message.
void PmInputPointerPos(LONG x, LONG y)
{
    PmStateLock lk;
    input().ptr = POINTL{x, y};
}

LONG WinGetKeyState(HWND hwndDesktop, LONG vkey)
{
    (void)hwndDesktop;
    PmStateLock lk;
    if (vkey < 0 || vkey >= 256)
        return 0;
    unsigned char k = input().keys[vkey];
    // Moves the stored bits to where callers expect them: a stored 3, down and toggled, returns
    // 0x8001. Codes outside 0 to 255 read as up.
    return ((k & 1) ? 0x8000 : 0) | ((k & 2) ? 0x0001 : 0);
}

LONG WinGetPhysKeyState(HWND hwndDesktop, LONG sc)
{
    (void)hwndDesktop, (void)sc;
    return 0;
}

BOOL WinQueryPointerPos(HWND hwndDesktop, PPOINTL pptl)
{
    (void)hwndDesktop;
    if (!pptl)
        return FALSE;
    PmStateLock lk;
    *pptl = input().ptr;
    return TRUE;
}
