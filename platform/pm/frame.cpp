// Frames: the frame window procedure, its controls and their layout, and standard windows
// (frame plus client).
#include <algorithm>
#include <cstring>

#include "platform/pm/pm_display.h"
#include "platform/pm/pm_internal.h"

namespace {

// Builds frame windows and keeps their controls and client arranged inside the borders. Creation
// flags become style bits and child controls in create_frame_controls, and layout_locked then cuts
// the frame's rectangle down, strip by strip, to what the client gets. Border widths come from
// g_decor once the display has reported them through PmInputFrameMargins, and from system values
// before that. A report resizes the frames of that kind under one lock and posts the WM_SIZE
// messages to their own queues. WinDefFrameProc ties this to messages, and WinCreateStdWindow puts
// frame, client and first position together.
ULONG styles_from_fcf(ULONG fcf)
{
    ULONG fs = 0;
    if (fcf & FCF_SIZEBORDER)
        fs |= FS_SIZEBORDER;
    if (fcf & FCF_DLGBORDER)
        fs |= FS_DLGBORDER;
    if (fcf & FCF_BORDER)
        fs |= FS_BORDER;
    if (fcf & FCF_TASKLIST)
        fs |= FS_TASKLIST;
    if (fcf & FCF_ICON)
        fs |= FS_ICON;
    if (fcf & FCF_ACCELTABLE)
        fs |= FS_ACCELTABLE;
    if (fcf & FCF_SHELLPOSITION)
        fs |= FS_SHELLPOSITION;
    if (fcf & FCF_NOBYTEALIGN)
        fs |= FS_NOBYTEALIGN;
    if (fcf & FCF_NOMOVEWITHOWNER)
        fs |= FS_NOMOVEWITHOWNER;
    if (fcf & FCF_SYSMODAL)
        fs |= FS_SYSMODAL;
    if (fcf & FCF_AUTOICON)
        fs |= FS_AUTOICON;
    return fs;
}

// Position and size within the frame, measured from its lower left corner.
struct Placement
{
    HWND hwnd;
    LONG x, y, cx, cy;
};

// Looks at direct children and returns the first match in stacking order, or null. The lock must
// be held.
PmWin* child_by_id_locked(PmWin* f, ULONG id)
{
    for (HWND c : f->children)
    {
        PmWin* w = pm_win_locked(c);
        if (w && w->id == id)
            return w;
    }
    return nullptr;
}

// What a window manager draws round top-level frames, by the frame's kind (title bar or none,
// border kind) and state (maximised or not), as the display measured it; until it is known the
// border and title bar system values stand for it.
struct Decor
{
    bool known = false;
    RECTL in = {0, 0, 0, 0}; // widths: left, bottom, right, top
};
// Indexed by maximised, titled and border kind, 16 entries shared by the frames of a kind and
// guarded by the state lock.
Decor g_decor[2][2][4];

// A system menu or the button group alone is enough to give the frame a title band.
bool has_title_locked(PmWin* f)
{
    return child_by_id_locked(f, FID_TITLEBAR) || child_by_id_locked(f, FID_SYSMENU) ||
           child_by_id_locked(f, FID_MINMAX);
}

Decor& decor_of_locked(PmWin* f, bool maximized)
{
    // The first matching style wins, sizing before dialog before plain border. A normal titled
    // dialog frame uses g_decor[0][1][2]. Callers also compare the address of the entry to tell
    // whether two frames are of one kind.
    int border = (f->style & FS_SIZEBORDER) ? 1 : (f->style & FS_DLGBORDER) ? 2 : (f->style & FS_BORDER) ? 3 : 0;
    return g_decor[maximized ? 1 : 0][has_title_locked(f) ? 1 : 0][border];
}

bool top_level_frame_locked(PmWin* f)
{
    return f && f->is_frame && f->parent == pm_desktop_locked();
}

// The frame's layout for a size cx x cy: where each frame control and the client go.
// Insets of the client in *in (left, bottom, right, top).
void layout_locked(PmWin* f, LONG cx, LONG cy, std::vector<Placement>* out, RECTL* in)
{
    // The four edges move inwards as parts are placed. For a 400 x 300 frame with widths 4, 4, 4,
    // 24 they start at left 4, bottom 4, right 396 and top 276; a menu 20 high lowers the top to
    // 256.
    RECTL d = pm_frame_decor_locked(f);
    PmWin* title = child_by_id_locked(f, FID_TITLEBAR);
    PmWin* sys = child_by_id_locked(f, FID_SYSMENU);
    PmWin* minmax = child_by_id_locked(f, FID_MINMAX);
    PmWin* menu = child_by_id_locked(f, FID_MENU);
    PmWin* vs = child_by_id_locked(f, FID_VERTSCROLL);
    PmWin* hs = child_by_id_locked(f, FID_HORZSCROLL);
    PmWin* client = child_by_id_locked(f, FID_CLIENT);
    LONG left = d.xLeft, right = cx - d.xRight, bottom = d.yBottom, top = cy - d.yTop;
    // Skips controls the frame does not have, and does nothing when the caller wants only the
    // insets. Sizes stop at zero if the frame is too small for its parts.
    auto put = [&](PmWin* w, LONG x, LONG y, LONG w_, LONG h_) {
        if (w && out)
            out->push_back(Placement{w->hwnd, x, y, std::max(0L, w_), std::max(0L, h_)});
    };
    if (title || sys || minmax)
    {
        // The title bar's band: above the inside, below the top border.
        LONG th = std::max(0L, d.yTop - d.yBottom);
        LONG l = left, r = right;
        if (sys)
        {
            put(sys, l, top, th, th);
            l += th;
        }
        if (minmax)
        {
            int n = 0;
            for (ULONG b : {FCF_MINBUTTON, FCF_MAXBUTTON, FCF_HIDEBUTTON, FCF_CLOSEBUTTON})
                n += (f->fcf & b) ? 1 : 0;
            // Room for one button is kept even when none of the four flags is set.
            LONG w = std::max(1, n) * pm_sysval_locked(SV_CXMINMAXBUTTON);
            put(minmax, r - w, top, w, th);
            r -= w;
        }
        // Placed last in the band, so the title takes what the system menu and the buttons leave.
        put(title, l, top, r - l, th);
    }
    // A hidden menu takes no height and is not moved.
    if (menu && (menu->style & WS_VISIBLE))
    {
        LONG mh = pm_sysval_locked(SV_CYMENU);
        put(menu, left, top - mh, right - left, mh);
        top -= mh;
    }
    if (hs)
    {
        LONG h = pm_sysval_locked(SV_CYHSCROLL);
        // Stops short of the vertical bar's width, leaving the corner between both bars free.
        // Raising the bottom next makes the vertical bar start above this one.
        put(hs, left, bottom, right - left - (vs ? pm_sysval_locked(SV_CXVSCROLL) : 0), h);
        bottom += h;
    }
    if (vs)
    {
        LONG w = pm_sysval_locked(SV_CXVSCROLL);
        put(vs, right - w, bottom, w, top - bottom);
        right -= w;
    }
    put(client, left, bottom, right - left, top - bottom);
    // Measured from the outer edges, so menu and scroll bars count too: in the example with the
    // menu the top inset is 300 - 256 = 44. The insets do not depend on cx and cy.
    if (in)
        *in = RECTL{left, bottom, cx - right, cy - top};
}

HWND make_control(HWND frame, PCSZ cls, PCSZ text, ULONG id)
{
    // Created with no size; the next layout of the frame gives it one.
    return WinCreateWindow(frame, cls, text, WS_VISIBLE, 0, 0, 0, 0, frame, HWND_TOP, id, nullptr, nullptr);
}

void create_frame_controls(HWND frame, const FRAMECDATA* fcd)
{
    ULONG f = fcd->flCreateFlags;
    std::string title;
    {
        PmStateLock lk;
        PmWin* w = pm_win_locked(frame);
        if (!w)
            return;
        // Stored before the controls exist because the layout counts the buttons from fcf and
        // picks the border from the style.
        w->fcf = f;
        w->style |= styles_from_fcf(f);
        w->tasklist = (w->style & FS_TASKLIST) != 0;
        // Copied so that the lock can be released before the title bar is created.
        title = w->text;
        pm_touch_locked(w);
    }
    if (f & FCF_SYSMENU)
    {
        HWND m = make_control(frame, WC_MENU, "", FID_SYSMENU);
        if (m && pm_hooks.frame_menu_items)
            pm_hooks.frame_menu_items(frame, m, FID_SYSMENU);
    }
    if (f & FCF_TITLEBAR)
        make_control(frame, WC_TITLEBAR, title.c_str(), FID_TITLEBAR);
    if (f & (FCF_MINMAX | FCF_HIDEBUTTON | FCF_CLOSEBUTTON))
    {
        HWND m = make_control(frame, WC_MENU, "", FID_MINMAX);
        if (m && pm_hooks.frame_menu_items)
            pm_hooks.frame_menu_items(frame, m, FID_MINMAX);
    }
    if (f & FCF_VERTSCROLL)
        make_control(frame, WC_SCROLLBAR, "", FID_VERTSCROLL);
    if (f & FCF_HORZSCROLL)
        make_control(frame, WC_SCROLLBAR, "", FID_HORZSCROLL);
    if (f & (FCF_MENU | FCF_ACCELTABLE | FCF_ICON))
    {
        // The hook gets the whole job, menu included. Without it a menu flag still yields an empty
        // menu control, while accelerators and icon are left out.
        if (pm_hooks.frame_resources)
            pm_hooks.frame_resources(frame, f, fcd->hmodResources, fcd->idResources);
        else if (f & FCF_MENU)
            make_control(frame, WC_MENU, "", FID_MENU);
    }
}

// Forwards a message to the frame's client; 0 when it has none.
MRESULT to_client(HWND frame, ULONG msg, MPARAM mp1, MPARAM mp2, bool* had)
{
    HWND client = WinWindowFromID(frame, FID_CLIENT);
    *had = client != 0;
    if (!client)
        return WinDefWindowProc(frame, msg, mp1, mp2);
    return WinSendMsg(client, msg, mp1, mp2);
}

int shell_cascade = 0;

// A size given under the lock: the window still hears of it with WM_SIZE on its owner thread.
struct Resized
{
    // Holds a handle rather than a pointer because the message is sent later, without the lock.
    // The first size pair is the old one, the second the new one.
    HWND hwnd;
    LONG ocx, ocy, cx, cy;
};

// The normal rectangle (x, y, cx, cy) of a frame whose decoration widths change from old to now,
// so that its inside stays where it is on the screen.
void keep_inside(LONG* r, const RECTL& old, const RECTL& now)
{
    // With widths going from 4, 4, 4, 24 to 6, 6, 6, 30, the rectangle 100, 100, 400, 300 becomes
    // 98, 98, 404, 308. The inside still begins at 104, 104 and measures 392 x 272.
    r[0] += old.xLeft - now.xLeft;
    r[1] += old.yBottom - now.yBottom;
    r[2] += now.xLeft + now.xRight - old.xLeft - old.xRight;
    r[3] += now.yBottom + now.yTop - old.yBottom - old.yTop;
}

// A frame whose decoration widths change: with those of its normal state changing from old to
// now, its normal rectangle keeps its inside where it is (a minimised or maximised frame keeps
// the rectangle it has); its controls are laid out again - all at once, so that nobody sees the
// new widths with the old rectangle. What changed size is added to *out.
void take_decor_locked(PmWin* f, const RECTL* old, const RECTL* now, std::vector<Resized>* out)
{
    // A null old means that just the controls are to be laid out again. For a minimised or
    // maximised frame the correction goes into the restore rectangle, not into the one on the
    // screen.
    if (old && (f->style & (WS_MINIMIZED | WS_MAXIMIZED)))
    {
        if (f->has_restore)
        {
            LONG r[4] = {f->rx, f->ry, f->rcx, f->rcy};
            keep_inside(r, *old, *now);
            f->rx = r[0], f->ry = r[1], f->rcx = r[2], f->rcy = r[3];
        }
    }
    else if (old)
    {
        LONG r[4] = {f->x, f->y, f->cx, f->cy};
        keep_inside(r, *old, *now);
        // Compared before the fields are overwritten. A pure move is not recorded, as WM_SIZE is
        // about the size alone.
        if (r[2] != f->cx || r[3] != f->cy)
            out->push_back(Resized{f->hwnd, f->cx, f->cy, r[2], r[3]});
        f->x = r[0], f->y = r[1], f->cx = r[2], f->cy = r[3];
    }
    std::vector<Placement> parts;
    // The layout asks pm_frame_decor_locked for the widths, so the caller must have stored the new
    // ones already.
    layout_locked(f, f->cx, f->cy, &parts, nullptr);
    for (const Placement& p : parts)
        if (PmWin* c = pm_win_locked(p.hwnd))
        {
            // The old size is still in c here, so it must be recorded before the assignment below.
            // Controls that merely move are not invalidated.
            if (p.cx != c->cx || p.cy != c->cy)
            {
                out->push_back(Resized{c->hwnd, c->cx, c->cy, p.cx, p.cy});
                pm_invalidate_locked(c, nullptr, true);
            }
            c->x = p.x, c->y = p.y, c->cx = p.cx, c->cy = p.cy;
            pm_touch_locked(c);
        }
    pm_touch_locked(f);
}

// The widths the border and title bar system values give a frame.
RECTL sysval_decor_locked(PmWin* f)
{
    LONG bx = 0, by = 0;
    if (f->style & FS_SIZEBORDER)
        bx = pm_sysval_locked(SV_CXSIZEBORDER), by = pm_sysval_locked(SV_CYSIZEBORDER);
    else if (f->style & FS_DLGBORDER)
        bx = pm_sysval_locked(SV_CXDLGFRAME), by = pm_sysval_locked(SV_CYDLGFRAME);
    else if (f->style & FS_BORDER)
        bx = pm_sysval_locked(SV_CXBORDER), by = pm_sysval_locked(SV_CYBORDER);
    LONG th = has_title_locked(f) ? pm_sysval_locked(SV_CYTITLEBAR) : 0;
    // The title height is added to the top border, which is the form layout_locked expects when it
    // subtracts the two again.
    return RECTL{bx, by, bx, by + th};
}

} // namespace

RECTL pm_frame_decor_locked(PmWin* f)
{
    if (top_level_frame_locked(f))
    {
        // Maximised, what the window manager draws then; else (or not known yet) the normal one.
        if (const Decor& d = decor_of_locked(f, true); d.known && (f->style & WS_MAXIMIZED))
            return d.in;
        if (const Decor& d = decor_of_locked(f, false); d.known)
            return d.in;
    }
    return sysval_decor_locked(f);
}

void PmForgetFrameMargins()
{
    PmStateLock lk;
    // Marks each entry unknown, so the next layout falls back to the system values. No frame is
    // laid out or resized here.
    for (auto& state : g_decor)
        for (auto& title : state)
            for (Decor& d : title)
                d = Decor();
}

BOOL PmInputFrameMargins(HWND hwndFrame, LONG left, LONG bottom, LONG right, LONG top, BOOL fMaximized)
{
    // Each width may be zero but not negative.
    if (left < 0 || bottom < 0 || right < 0 || top < 0)
    {
        pm_set_error(PMERR_INVALID_PARAMETER);
        return FALSE;
    }
    RECTL now = {left, bottom, right, top};
    PmStateLock lk;
    PmWin* f = pm_win_locked(hwndFrame);
    if (!top_level_frame_locked(f))
    {
        pm_set_error(f ? PMERR_INVALID_PARAMETER : PMERR_INVALID_HWND);
        return FALSE;
    }
    bool max = fMaximized != FALSE;
    Decor& d = decor_of_locked(f, max);
    // The known flag matters: an entry not yet reported holds zeros, and a first report of zero
    // widths must still be taken.
    if (d.known && !memcmp(&d.in, &now, sizeof now))
        return TRUE;
    // The frames of the kind take the new widths: normal ones in their normal rectangles, maximised
    // ones in their layout.
    std::vector<PmWin*> frames;
    // Comparing entry addresses picks the frames with the same title and border kind. A maximised
    // report goes to the frames now maximised; a normal one also reaches minimised and maximised
    // frames, whose restore rectangles need it.
    for (HWND c : pm_win_locked(pm_desktop_locked())->children)
        if (PmWin* w = pm_win_locked(c); top_level_frame_locked(w) && w->q && &decor_of_locked(w, max) == &d &&
                                          (!max || (w->style & WS_MAXIMIZED)))
            frames.push_back(w);
    // Before the first report the frames were laid out with system values, so those are the old
    // widths. One frame can speak for the rest because they share the border kind and the title.
    RECTL old = d.known ? d.in : frames.empty() ? now : sysval_decor_locked(frames[0]);
    d.known = true;
    // Must precede the loop, since the layouts in it read this entry.
    d.in = now;
    for (PmWin* w : frames)
    {
        std::vector<Resized> resized;
        take_decor_locked(w, max ? nullptr : &old, &now, &resized);
        // One closure per frame, with its own copy of the list, runs on that frame's queue. The
        // messages are thus sent after this function's lock is gone.
        if (!resized.empty())
            pm_post_locked(w->q.get(), w->hwnd, WM_NULL, nullptr, nullptr, [resized] {
                MRESULT r;
                for (const Resized& z : resized)
                    pm_send(z.hwnd, WM_SIZE, MPFROM2SHORT(z.ocx, z.ocy), MPFROM2SHORT(z.cx, z.cy), -1, &r);
            });
    }
    return TRUE;
}

void pm_frame_format(HWND frame)
{
    std::vector<Placement> parts;
    {
        PmStateLock lk;
        PmWin* f = pm_win_locked(frame);
        if (!f)
            return;
        // Positions are collected under the lock and applied after it is released, because
        // WinSetWindowPos sends messages to the controls.
        layout_locked(f, f->cx, f->cy, &parts, nullptr);
    }
    for (const Placement& p : parts)
        WinSetWindowPos(p.hwnd, 0, p.x, p.y, p.cx, p.cy, SWP_MOVE | SWP_SIZE);
}

BOOL WinCalcFrameRect(HWND hwndFrame, PRECTL prcl, BOOL fClient)
{
    PmStateLock lk;
    PmWin* f = pm_win_locked(hwndFrame);
    if (!f || !prcl)
    {
        pm_set_error(f ? PMERR_INVALID_PARAMETER : PMERR_INVALID_HWND);
        return FALSE;
    }
    RECTL in;
    // The present size serves for any rectangle, because the insets are the same at each size.
    layout_locked(f, f->cx, f->cy, nullptr, &in);
    // With insets 4, 4, 4, 44 the frame rectangle 0, 0, 400, 300 gives the client 4, 4, 396, 256.
    // The other branch turns that client rectangle back into the frame's.
    if (fClient)
        *prcl = RECTL{prcl->xLeft + in.xLeft, prcl->yBottom + in.yBottom, prcl->xRight - in.xRight,
                      prcl->yTop - in.yTop};
    else
        *prcl = RECTL{prcl->xLeft - in.xLeft, prcl->yBottom - in.yBottom, prcl->xRight + in.xRight,
                      prcl->yTop + in.yTop};
    return TRUE;
}

MRESULT EXPENTRY WinDefFrameProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    bool had;
    switch (msg)
    {
    case WM_CREATE:
        // Without creation data the frame gets no controls and keeps the style it was created
        // with.
        if (auto* fcd = static_cast<const FRAMECDATA*>(mp1))
            create_frame_controls(hwnd, fcd);
        return nullptr;
    case WM_SIZE:
    case WM_UPDATEFRAME:
        pm_frame_format(hwnd);
        return nullptr;
    case WM_CLOSE: {
        MRESULT r = to_client(hwnd, msg, mp1, mp2, &had);
        return had ? r : WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
    case WM_SYSCOMMAND:
        switch (SHORT1FROMMP(mp1))
        {
        case SC_CLOSE:
            // Posted rather than sent, so the system command returns before the closing begins.
            WinPostMsg(hwnd, WM_CLOSE, nullptr, nullptr);
            break;
        case SC_MINIMIZE:
            WinSetWindowPos(hwnd, 0, 0, 0, 0, 0, SWP_MINIMIZE);
            break;
        case SC_MAXIMIZE:
            WinSetWindowPos(hwnd, 0, 0, 0, 0, 0, SWP_MAXIMIZE);
            break;
        case SC_RESTORE:
            WinSetWindowPos(hwnd, 0, 0, 0, 0, 0, SWP_RESTORE);
            break;
        case SC_HIDE:
            WinShowWindow(hwnd, FALSE);
            break;
        default:
            break;
        }
        return nullptr;
    case WM_COMMAND:
    case WM_HELP:
    case WM_CONTROL:
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
    case WM_INITMENU:
    case WM_MENUSELECT:
    case WM_MENUEND:
    case WM_NEXTMENU:
    case WM_MINMAXFRAME:
    case WM_VSCROLL:
    case WM_HSCROLL:
        // What the frame's controls (menus, scroll bars) and the system tell the frame is the client's.
        return to_client(hwnd, msg, mp1, mp2, &had);
    case WM_SETWINDOWPARAMS: {
        // The default procedure runs first because it stores the new text in the frame, from where
        // it is copied to the title bar below.
        MRESULT r = WinDefWindowProc(hwnd, msg, mp1, mp2);
        auto* wp = static_cast<PWNDPARAMS>(mp1);
        if (wp && (wp->fsStatus & WPM_TEXT))
        {
            PmStateLock lk;
            PmWin* f = pm_win_locked(hwnd);
            if (PmWin* t = f ? child_by_id_locked(f, FID_TITLEBAR) : nullptr)
            {
                t->text = f->text;
                pm_touch_locked(t);
            }
        }
        return r;
    }
    case WM_SETICON: {
        PmStateLock lk;
        if (PmWin* f = pm_win_locked(hwnd))
        {
            f->icon = (HPOINTER)(uintptr_t)mp1;
            pm_touch_locked(f);
        }
        return (MRESULT)TRUE;
    }
    case WM_QUERYICON: {
        PmStateLock lk;
        PmWin* f = pm_win_locked(hwnd);
        return f ? (MRESULT)(uintptr_t)f->icon : nullptr;
    }
    case WM_CALCFRAMERECT:
        // The second parameter picks the direction: nonzero asks for the client rectangle of a
        // given frame rectangle.
        return (MRESULT)(uintptr_t)WinCalcFrameRect(hwnd, static_cast<PRECTL>(mp1), (BOOL)(uintptr_t)mp2);
    case WM_FOCUSCHANGE:
        return nullptr; // focus changes end at the frame
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

HWND WinCreateStdWindow(HWND hwndParent, ULONG flStyle, PULONG pflCreateFlags, PCSZ pszClientClass,
                        PCSZ pszTitle, ULONG flClientStyle, HMODULE hmod, ULONG idResources,
                        HWND* phwndClient)
{
    // Cleared first, so the caller finds zero there on each failure path.
    if (phwndClient)
        *phwndClient = 0;
    ULONG fcf = pflCreateFlags ? *pflCreateFlags : 0;
    FRAMECDATA fcd = {(USHORT)sizeof(FRAMECDATA), fcf, hmod, idResources};
    // The visible bit is held back until the client exists and the layout is done, so the
    // unfinished frame is not shown.
    HWND frame = WinCreateWindow(hwndParent, WC_FRAME, pszTitle, flStyle & ~WS_VISIBLE, 0, 0, 0, 0, 0, HWND_TOP,
                                 idResources, &fcd, nullptr);
    if (!frame)
        return 0;
    HWND client = 0;
    // A null or empty class name gives a frame without a client, which counts as success.
    if (pszClientClass && *pszClientClass)
    {
        client = WinCreateWindow(frame, pszClientClass, nullptr, flClientStyle | WS_VISIBLE, 0, 0, 0, 0, frame,
                                 HWND_BOTTOM, FID_CLIENT, nullptr, nullptr);
        if (!client)
        {
            // Saved before the frame is destroyed, as that call may set an error of its own, and
            // then put back for the caller.
            ERRORID e = WinGetLastError(0);
            WinDestroyWindow(frame);
            pm_set_error(e);
            return 0;
        }
    }
    if (fcf & FCF_SHELLPOSITION)
    {
        LONG x, y, cx, cy;
        {
            PmStateLock lk;
            LONG dcx = pm_sysval_locked(SV_CXSCREEN), dcy = pm_sysval_locked(SV_CYSCREEN);
            // Five eighths of the screen, but at least 200 x 150. A 1920 x 1080 screen gives 1200
            // x 675.
            cx = std::max(200L, dcx * 5 / 8);
            cy = std::max(150L, dcy * 5 / 8);
            // Each such window steps 24 units right and down, and the eleventh starts over. On
            // that screen the first goes to x 120, y 1080 - 675 - 67 = 338, the second to 144,
            // 314. The clamps on both axes keep the steps from running off a small screen.
            int n = shell_cascade++ % 10;
            x = std::min(dcx / 16 + 24L * n, std::max(0L, dcx - cx));
            y = std::max(0L, dcy - cy - dcy / 16 - 24L * n);
        }
        // The new size brings a WM_SIZE that lays out the controls. The other branch sets no size,
        // so it has to call pm_frame_format itself.
        WinSetWindowPos(frame, 0, x, y, cx, cy, SWP_MOVE | SWP_SIZE);
    }
    else
        pm_frame_format(frame);
    // Comes last, when frame and client are in place. The zero position and size are ignored, as
    // neither SWP_MOVE nor SWP_SIZE is given.
    if (flStyle & WS_VISIBLE)
        WinSetWindowPos(frame, HWND_TOP, 0, 0, 0, 0, SWP_SHOW | SWP_ZORDER | SWP_ACTIVATE);
    if (phwndClient)
        *phwndClient = client;
    return frame;
}
