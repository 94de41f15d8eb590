// Scroll bars (WC_SCROLLBAR): a position in a range, shown as a slider between two arrows. The
// user's actions become WM_VSCROLL / WM_HSCROLL commands sent to the owner, which answers with
// SBM_SETPOS; a dragged slider follows the pointer (SB_SLIDERTRACK) until it is let go
// (SB_SLIDERPOSITION), then SB_ENDSCROLL ends every action.
#include <algorithm>

#include "platform/pm/pm_ctl_internal.h"

// For a vertical bar of 20 by 200 with 10 of 100 visible, the arrows are 20 each, the shaft 160
// and the thumb 16, which leaves 144 to travel. Position 45 in 0 to 90 is offset 72, so the thumb
// starts at 92.
PmScrollGeom pm_scroll_geom_locked(const PmScrollData& s, LONG cx, LONG cy, SHORT pos)
{
    PmScrollGeom g;
    g.length = std::max<LONG>(0, s.vertical ? cy : cx);
    LONG thick = std::max<LONG>(0, s.vertical ? cx : cy);
    // At most half the length, so that the arrows of a very short bar do not overlap and the shaft
    // is never negative.
    g.arrow = std::min(thick, g.length / 2);
    LONG shaft = g.length - 2 * g.arrow;
    if (s.total > 0 && s.visible > 0)
        g.thumb_len = s.visible >= s.total ? shaft
                                           : std::max<LONG>((LONG)((long long)shaft * s.visible / s.total),
                                                            std::min<LONG>(8, shaft));
    else
        g.thumb_len = std::min(std::max<LONG>(g.arrow, 8), shaft);
    LONG travel = shaft - g.thumb_len;
    LONG span = (LONG)s.last - s.first;
    // Adding half the span rounds to the nearest pixel. An empty range keeps the thumb at the
    // start.
    LONG off = span > 0 ? (LONG)(((long long)std::clamp<LONG>(pos - s.first, 0, span) * travel + span / 2) / span) : 0;
    g.thumb = g.arrow + off;
    return g;
}

namespace {

PmScrollData* scroll_locked(HWND hwnd, PmWin** pw = nullptr)
{
    return pm_ctl_locked<PmScrollData>(hwnd, pw);
}

// Needs first <= last, which on_setscrollbar ensures by sorting the two.
SHORT clamp_pos(const PmScrollData* d, LONG p)
{
    return (SHORT)std::clamp<LONG>(p, d->first, d->last);
}

// The position whose thumb starts at `along` (pixels along the bar).
SHORT pos_at(const PmScrollData* d, const PmScrollGeom& g, LONG along)
{
    // The reverse of pm_scroll_geom_locked: in the example there, a thumb start of 92 gives offset
    // 72 and position 45 again. Without room to travel the answer is the first position.
    LONG travel = g.length - 2 * g.arrow - g.thumb_len;
    LONG span = (LONG)d->last - d->first;
    if (travel <= 0 || span <= 0)
        return d->first;
    LONG off = std::clamp<LONG>(along - g.arrow, 0, travel);
    return clamp_pos(d, d->first + (LONG)(((long long)off * span + travel / 2) / travel));
}

LONG along_of(const PmWin* w, const PmScrollData* d, MPARAM mp1)
{
    // Read as signed, because coordinates go negative when a captured pointer leaves the bar.
    LONG x = (SHORT)SHORT1FROMMP(mp1), y = (SHORT)SHORT2FROMMP(mp1);
    // Window coordinates grow upwards while a vertical bar counts from its top: with a height of
    // 200, y 199 is 0 along the bar.
    return d->vertical ? w->cy - 1 - y : x;
}

// Sends the command to the owner.
void command(HWND hwnd, USHORT cmd, SHORT pos)
{
    HWND owner;
    ULONG id, msg;
    {
        // Everything needed is copied inside this block. The send comes after the lock is
        // released, because the owner usually answers with SBM_SETPOS, which locks again.
        PmStateLock lk;
        PmWin* w;
        PmScrollData* d = scroll_locked(hwnd, &w);
        if (!d || !pm_win_locked(w->owner))
            return;
        owner = w->owner;
        id = w->id;
        msg = d->vertical ? WM_VSCROLL : WM_HSCROLL;
    }
    WinSendMsg(owner, msg, MPFROMSHORT(id), MPFROM2SHORT(pos, cmd));
}

USHORT cmd_of(PmScrollData::Part p)
{
    switch (p)
    {
    case PmScrollData::LINE_BACK:
        return SB_LINEUP;
    case PmScrollData::LINE_FWD:
        return SB_LINEDOWN;
    case PmScrollData::PAGE_BACK:
        return SB_PAGEUP;
    case PmScrollData::PAGE_FWD:
        return SB_PAGEDOWN;
    default:
        return 0;
    }
}

MRESULT on_press(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    WinDefWindowProc(hwnd, msg, mp1, mp2);
    PmScrollData::Part part;
    SHORT pos;
    bool tab;
    {
        PmStateLock lk;
        PmWin* w;
        PmScrollData* d = scroll_locked(hwnd, &w);
        if (!d || (w->style & WS_DISABLED))
            return (MRESULT)TRUE;
        PmScrollGeom g = pm_scroll_geom_locked(*d, w->cx, w->cy, d->pos);
        LONG a = along_of(w, d, mp1);
        if (a < 0 || a >= g.length)
            return (MRESULT)TRUE;
        // The parts are tested from the ends inwards, so what matches none of them is the thumb.
        if (a < g.arrow)
            part = PmScrollData::LINE_BACK;
        else if (a >= g.length - g.arrow)
            part = PmScrollData::LINE_FWD;
        else if (a < g.thumb)
            part = PmScrollData::PAGE_BACK;
        else if (a >= g.thumb + g.thumb_len)
            part = PmScrollData::PAGE_FWD;
        else
        {
            part = PmScrollData::THUMB;
            // Where in the thumb it was taken hold of. on_move subtracts this, so the thumb does
            // not jump to the pointer at the first move.
            d->grab = a - g.thumb;
            d->track_pos = d->pos;
        }
        d->pressed = part;
        pos = d->pos;
        tab = (w->style & WS_TABSTOP) != 0;
        pm_touch_locked(w);
    }
    if (tab && WinQueryFocus(HWND_DESKTOP) != hwnd)
        WinSetFocus(HWND_DESKTOP, hwnd);
    // With the capture, moves and the release arrive here even when the pointer is outside the
    // bar.
    WinSetCapture(HWND_DESKTOP, hwnd);
    // Taking hold of the thumb sends nothing yet; its commands come from on_move and on_release.
    if (part != PmScrollData::THUMB)
        command(hwnd, cmd_of(part), pos);
    return (MRESULT)TRUE;
}

MRESULT on_move(HWND hwnd, MPARAM mp1)
{
    SHORT pos;
    {
        PmStateLock lk;
        PmWin* w;
        PmScrollData* d = scroll_locked(hwnd, &w);
        if (!d || d->pressed != PmScrollData::THUMB)
            return nullptr;
        // Only the lengths matter here, as pos_at does not look at g.thumb. That is why d->pos can
        // be passed although the drag is at track_pos.
        PmScrollGeom g = pm_scroll_geom_locked(*d, w->cx, w->cy, d->pos);
        pos = pos_at(d, g, along_of(w, d, mp1) - d->grab);
        // Several pixels may map to the same position; the owner hears only about changes.
        if (pos == d->track_pos)
            return nullptr;
        d->track_pos = pos;
        pm_touch_locked(w);
    }
    command(hwnd, SB_SLIDERTRACK, pos);
    return nullptr;
}

MRESULT on_release(HWND hwnd)
{
    PmScrollData::Part part;
    SHORT pos;
    {
        PmStateLock lk;
        PmWin* w;
        PmScrollData* d = scroll_locked(hwnd, &w);
        // A release without a press on this bar sends no commands.
        if (!d || d->pressed == PmScrollData::NONE)
            return (MRESULT)TRUE;
        part = d->pressed;
        // Cleared before the capture is given up and the owner is called, so messages that arrive
        // meanwhile no longer find a drag.
        d->pressed = PmScrollData::NONE;
        // d->pos is not changed by the drag itself, so the final position comes from track_pos.
        pos = part == PmScrollData::THUMB ? d->track_pos : d->pos;
        pm_touch_locked(w);
    }
    if (WinQueryCapture(HWND_DESKTOP) == hwnd)
        WinSetCapture(HWND_DESKTOP, 0);
    if (part == PmScrollData::THUMB)
        command(hwnd, SB_SLIDERPOSITION, pos);
    command(hwnd, SB_ENDSCROLL, pos);
    return (MRESULT)TRUE;
}

MRESULT on_char(HWND hwnd, MPARAM mp1, MPARAM mp2)
{
    USHORT fs = CHARMSG_FS(mp1);
    USHORT vk = (fs & KC_VIRTUALKEY) ? CHARMSG_VKEY(mp2) : 0;
    USHORT cmd = 0;
    SHORT pos = 0;
    {
        PmStateLock lk;
        PmWin* w;
        PmScrollData* d = scroll_locked(hwnd, &w);
        // Keys with Alt or Ctrl, and all keys of a disabled bar, leave cmd at 0 and go to the
        // default procedure.
        if (d && !(w->style & WS_DISABLED) && !(fs & (KC_ALT | KC_CTRL)))
        {
            USHORT back = d->vertical ? VK_UP : VK_LEFT, fwd = d->vertical ? VK_DOWN : VK_RIGHT;
            if (vk == back)
                cmd = SB_LINEUP;
            else if (vk == fwd)
                cmd = SB_LINEDOWN;
            else if (vk == VK_PAGEUP)
                cmd = SB_PAGEUP;
            else if (vk == VK_PAGEDOWN)
                cmd = SB_PAGEDOWN;
            pos = d->pos;
        }
    }
    if (!cmd)
        return WinDefWindowProc(hwnd, WM_CHAR, mp1, mp2);
    // Each key press sends its command, and letting go of the key ends the action as releasing the
    // button does.
    command(hwnd, (fs & KC_KEYUP) ? SB_ENDSCROLL : cmd, pos);
    return (MRESULT)TRUE;
}

} // namespace

// Carries out a scroll command as if the user had given it. lpos counts only for the two slider
// commands and is limited to the range; others report the current position. SB_ENDSCROLL is not
// added, so the caller sends it as a command of its own.
void pm_scroll_user(HWND hwnd, ULONG cmd, LONG lpos)
{
    SHORT pos;
    {
        PmStateLock lk;
        PmWin* w;
        PmScrollData* d = scroll_locked(hwnd, &w);
        if (!d || (w->style & WS_DISABLED) || cmd < SB_LINEUP || cmd > SB_ENDSCROLL)
            return;
        if (cmd == SB_SLIDERTRACK || cmd == SB_SLIDERPOSITION)
        {
            pos = clamp_pos(d, lpos);
            d->track_pos = pos;
            // Tracking leaves the bar in the state of a drag until SB_SLIDERPOSITION ends it.
            d->pressed = cmd == SB_SLIDERTRACK ? PmScrollData::THUMB : PmScrollData::NONE;
            pm_touch_locked(w);
        }
        else
            pos = d->pos;
    }
    command(hwnd, (USHORT)cmd, pos);
}

namespace {

MRESULT on_create(HWND hwnd)
{
    return pm_ctl_create<PmScrollData>(hwnd, [](PmWin* w, PmScrollData* d) {
        // A frame makes its vertical scroll bar without the style.
        d->vertical = (w->style & SBS_VERT) || w->id == FID_VERTSCROLL;
    });
}

MRESULT on_enable(HWND hwnd)
{
    PmStateLock lk;
    if (PmWin* w = pm_win_locked(hwnd))
        pm_touch_locked(w);
    return nullptr;
}

MRESULT on_setscrollbar(HWND hwnd, MPARAM mp1, MPARAM mp2)
{
    PmStateLock lk;
    PmWin* w;
    PmScrollData* d = scroll_locked(hwnd, &w);
    if (!d)
        return (MRESULT)FALSE;
    SHORT a = (SHORT)SHORT1FROMMP(mp2), b = (SHORT)SHORT2FROMMP(mp2);
    // Limits may come in either order: 100 and 0 become 0 to 100. They are set before the
    // position, which is clamped to them.
    d->first = std::min(a, b);
    d->last = std::max(a, b);
    d->pos = clamp_pos(d, (SHORT)SHORT1FROMMP(mp1));
    pm_touch_locked(w);
    return (MRESULT)TRUE;
}

MRESULT on_setpos(HWND hwnd, MPARAM mp1)
{
    PmStateLock lk;
    PmWin* w;
    PmScrollData* d = scroll_locked(hwnd, &w);
    if (!d)
        return (MRESULT)FALSE;
    // Sends no command to the owner, so an owner that answers a command with SBM_SETPOS starts no
    // loop.
    d->pos = clamp_pos(d, (SHORT)SHORT1FROMMP(mp1));
    pm_touch_locked(w);
    return (MRESULT)TRUE;
}

MRESULT on_querypos(HWND hwnd)
{
    PmStateLock lk;
    PmScrollData* d = scroll_locked(hwnd);
    return pm_mr_short(d ? d->pos : 0);
}

MRESULT on_queryrange(HWND hwnd)
{
    PmStateLock lk;
    PmScrollData* d = scroll_locked(hwnd);
    return d ? MRFROM2SHORT(d->first, d->last) : nullptr;
}

MRESULT on_setthumbsize(HWND hwnd, MPARAM mp1)
{
    PmStateLock lk;
    PmWin* w;
    PmScrollData* d = scroll_locked(hwnd, &w);
    if (!d)
        return (MRESULT)FALSE;
    // A visible or total of 0 makes pm_scroll_geom_locked fall back to a thumb about the size of
    // an arrow.
    d->visible = SHORT1FROMMP(mp1);
    d->total = SHORT2FROMMP(mp1);
    pm_touch_locked(w);
    return (MRESULT)TRUE;
}

} // namespace

MRESULT EXPENTRY pm_scrollbar_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg)
    {
    case WM_CREATE: return on_create(hwnd);
    case WM_BUTTON1DOWN:
    case WM_BUTTON1DBLCLK: return on_press(hwnd, msg, mp1, mp2);
    case WM_MOUSEMOVE:
        // Moves also go on to the default procedure, whether or not a drag used them.
        on_move(hwnd, mp1);
        break;
    case WM_BUTTON1UP: return on_release(hwnd);
    case WM_CHAR: return on_char(hwnd, mp1, mp2);
    case WM_QUERYDLGCODE: return (MRESULT)DLGC_SCROLLBAR;
    case WM_ENABLE: return on_enable(hwnd);
    case SBM_SETSCROLLBAR: return on_setscrollbar(hwnd, mp1, mp2);
    case SBM_SETPOS: return on_setpos(hwnd, mp1);
    case SBM_QUERYPOS: return on_querypos(hwnd);
    case SBM_QUERYRANGE: return on_queryrange(hwnd);
    case SBM_SETTHUMBSIZE: return on_setthumbsize(hwnd, mp1);
    default:
        break;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}
