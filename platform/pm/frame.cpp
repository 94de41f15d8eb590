// Frames: the frame window procedure, its controls and their layout, and standard windows
// (frame plus client).
#include <algorithm>

#include "platform/pm/pm_internal.h"

namespace {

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

struct Placement
{
    HWND hwnd;
    LONG x, y, cx, cy;
};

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

// The frame's layout for a size cx x cy: where each frame control and the client go.
// Insets of the client in *in (left, bottom, right, top).
void layout_locked(PmWin* f, LONG cx, LONG cy, std::vector<Placement>* out, RECTL* in)
{
    LONG bx = 0, by = 0;
    if (f->style & FS_SIZEBORDER)
        bx = pm_sysval_locked(SV_CXSIZEBORDER), by = pm_sysval_locked(SV_CYSIZEBORDER);
    else if (f->style & FS_DLGBORDER)
        bx = pm_sysval_locked(SV_CXDLGFRAME), by = pm_sysval_locked(SV_CYDLGFRAME);
    else if (f->style & FS_BORDER)
        bx = pm_sysval_locked(SV_CXBORDER), by = pm_sysval_locked(SV_CYBORDER);
    PmWin* title = child_by_id_locked(f, FID_TITLEBAR);
    PmWin* sys = child_by_id_locked(f, FID_SYSMENU);
    PmWin* minmax = child_by_id_locked(f, FID_MINMAX);
    PmWin* menu = child_by_id_locked(f, FID_MENU);
    PmWin* vs = child_by_id_locked(f, FID_VERTSCROLL);
    PmWin* hs = child_by_id_locked(f, FID_HORZSCROLL);
    PmWin* client = child_by_id_locked(f, FID_CLIENT);
    LONG left = bx, right = cx - bx, bottom = by, top = cy - by;
    auto put = [&](PmWin* w, LONG x, LONG y, LONG w_, LONG h_) {
        if (w && out)
            out->push_back(Placement{w->hwnd, x, y, std::max(0L, w_), std::max(0L, h_)});
    };
    if (title || sys || minmax)
    {
        LONG th = pm_sysval_locked(SV_CYTITLEBAR);
        LONG l = left, r = right;
        if (sys)
        {
            put(sys, l, top - th, th, th);
            l += th;
        }
        if (minmax)
        {
            int n = 0;
            for (ULONG b : {FCF_MINBUTTON, FCF_MAXBUTTON, FCF_HIDEBUTTON, FCF_CLOSEBUTTON})
                n += (f->fcf & b) ? 1 : 0;
            LONG w = std::max(1, n) * pm_sysval_locked(SV_CXMINMAXBUTTON);
            put(minmax, r - w, top - th, w, th);
            r -= w;
        }
        put(title, l, top - th, r - l, th);
        top -= th;
    }
    if (menu && (menu->style & WS_VISIBLE))
    {
        LONG mh = pm_sysval_locked(SV_CYMENU);
        put(menu, left, top - mh, right - left, mh);
        top -= mh;
    }
    if (hs)
    {
        LONG h = pm_sysval_locked(SV_CYHSCROLL);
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
    if (in)
        *in = RECTL{left, bottom, cx - right, cy - top};
}

HWND make_control(HWND frame, PCSZ cls, PCSZ text, ULONG id)
{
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
        w->fcf = f;
        w->style |= styles_from_fcf(f);
        w->tasklist = (w->style & FS_TASKLIST) != 0;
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

} // namespace

void pm_frame_format(HWND frame)
{
    std::vector<Placement> parts;
    {
        PmStateLock lk;
        PmWin* f = pm_win_locked(frame);
        if (!f)
            return;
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
    layout_locked(f, f->cx, f->cy, nullptr, &in);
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
    if (phwndClient)
        *phwndClient = 0;
    ULONG fcf = pflCreateFlags ? *pflCreateFlags : 0;
    FRAMECDATA fcd = {(USHORT)sizeof(FRAMECDATA), fcf, hmod, idResources};
    HWND frame = WinCreateWindow(hwndParent, WC_FRAME, pszTitle, flStyle & ~WS_VISIBLE, 0, 0, 0, 0, 0, HWND_TOP,
                                 idResources, &fcd, nullptr);
    if (!frame)
        return 0;
    HWND client = 0;
    if (pszClientClass && *pszClientClass)
    {
        client = WinCreateWindow(frame, pszClientClass, nullptr, flClientStyle | WS_VISIBLE, 0, 0, 0, 0, frame,
                                 HWND_BOTTOM, FID_CLIENT, nullptr, nullptr);
        if (!client)
        {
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
            cx = std::max(200L, dcx * 5 / 8);
            cy = std::max(150L, dcy * 5 / 8);
            int n = shell_cascade++ % 10;
            x = std::min(dcx / 16 + 24L * n, std::max(0L, dcx - cx));
            y = std::max(0L, dcy - cy - dcy / 16 - 24L * n);
        }
        WinSetWindowPos(frame, 0, x, y, cx, cy, SWP_MOVE | SWP_SIZE);
    }
    else
        pm_frame_format(frame);
    if (flStyle & WS_VISIBLE)
        WinSetWindowPos(frame, HWND_TOP, 0, 0, 0, 0, SWP_SHOW | SWP_ZORDER | SWP_ACTIVATE);
    if (phwndClient)
        *phwndClient = client;
    return frame;
}
