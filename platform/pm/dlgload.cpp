// Dialogs from templates: WinLoadDlg and WinDlgBox, the dialogs' placement and their keyboard
// (focus moves, Enter and the default push button).
#include <algorithm>
#include <cstring>

#include "platform/pm/pm_ctl.h"
#include "platform/pm/pm_dlg_internal.h"
#include "platform/pm/pm_resource.h"

namespace {

// Builds dialogs from template files and handles their keyboard. WinDlgBox loads, runs and
// destroys a dialog; WinLoadDlg reads and parses the file and passes the result to pm_dlg_create,
// which makes a hidden frame, adds the controls, sends WM_INITDLG and only then shows it.
// pm_dlg_key later walks the same controls in z-order to move the focus or press a button. Helpers
// ending in _locked expect the caller to hold PmStateLock; messages and focus changes are made
// after it is released.
bool is_frame_control(ULONG id)
{
    return id >= FID_CLIENT && id <= FID_HORZSCROLL;
}

bool is_push_button_locked(const PmWin* w)
{
    // The class is checked first, because the same style bits mean something else in other
    // classes.
    if (!w->cls || w->cls->name != WC_BUTTON)
        return false;
    return (w->style & BS_PRIMARYSTYLES) == BS_PUSHBUTTON;
}

bool can_focus_locked(const PmWin* w)
{
    return pm_visible_locked(w) && !(w->style & WS_DISABLED);
}

// The dialog's own controls (its children less the frame controls), in z-order.
std::vector<PmWin*> controls_locked(PmWin* dlg)
{
    std::vector<PmWin*> out;
    for (HWND c : dlg->children)
        if (PmWin* w = pm_win_locked(c); w && !is_frame_control(w->id))
            out.push_back(w);
    return out;
}

// Index of the control that holds the focus (the focus window or one of its ancestors), -1.
int focus_index_locked(PmWin* dlg, const std::vector<PmWin*>& ctls, HWND focus)
{
    for (PmWin* f = pm_win_locked(focus); f && f != dlg; f = pm_win_locked(f->parent))
        for (size_t i = 0; i < ctls.size(); i++)
            if (ctls[i] == f)
                return (int)i;
    return -1;
}

// A font of the template, as the window's presentation parameter (its controls inherit it).
void set_font(HWND hwnd, const std::string& font)
{
    // The length counts the terminating zero. An empty font sets nothing, so the inherited one
    // stays in effect.
    if (!font.empty())
        WinSetPresParam(hwnd, PP_FONTNAMESIZE, (ULONG)font.size() + 1, (PVOID)font.c_str());
}

void report_template(const std::string& why)
{
    pm_dlg_report("Dialog template", why.c_str());
}

} // namespace

// Sizes the frame so that its client area is cx by cy, and returns where the client's bottom left
// corner lies in the frame. With borders of 4 and a title of 20, a 200 x 100 client gives the
// rectangle -4, -4, 204, 124: the frame becomes 208 x 128 and the result is (4, 4).
POINTL pm_dlg_size_frame(HWND hwndDlg, LONG cx, LONG cy)
{
    RECTL r = {0, 0, cx, cy};
    WinCalcFrameRect(hwndDlg, &r, FALSE);
    WinSetWindowPos(hwndDlg, 0, 0, 0, r.xRight - r.xLeft, r.yTop - r.yBottom, SWP_SIZE);
    return POINTL{-r.xLeft, -r.yBottom};
}

// Centres over the owner if that is a visible window other than the desktop and the parent,
// otherwise over the parent. An owner at x 100, 400 wide, puts a dialog 200 wide at 100 + (400 -
// 200) / 2 = 200. The dialog must have its final size by now.
void pm_dlg_center(HWND hwndDlg)
{
    LONG x, y, cx, cy;
    bool on_desktop;
    {
        PmStateLock lk;
        PmWin* w = pm_win_locked(hwndDlg);
        PmWin* p = w ? pm_win_locked(w->parent) : nullptr;
        if (!p)
            return;
        PmWin* o = pm_win_locked(w->owner);
        LONG rx = 0, ry = 0, rcx = p->cx, rcy = p->cy;
        if (o && o->q && o != p && pm_visible_locked(o))
        {
            // The owner's rectangle in the parent's coordinates.
            POINTL a = pm_origin_locked(o), b = pm_origin_locked(p);
            rx = a.x - b.x, ry = a.y - b.y, rcx = o->cx, rcy = o->cy;
        }
        cx = w->cx, cy = w->cy;
        x = rx + (rcx - cx) / 2;
        y = ry + (rcy - cy) / 2;
        on_desktop = p->hwnd == pm_desktop_locked();
    }
    RECTL a;
    if (on_desktop && PmQueryWorkArea(&a))
    {
        // Wholly in the work area; one larger than it keeps its top left corner in it.
        x = std::max(a.xLeft, std::min(x, a.xRight - cx));
        // Y grows upwards, so the top limit is applied last and wins. In a work area from 0 to
        // 1000, a dialog 1200 high lands at y = -200, with its title still at 1000.
        y = std::min(a.yTop - cy, std::max(y, a.yBottom));
    }
    WinSetWindowPos(hwndDlg, 0, x, y, 0, 0, SWP_MOVE);
}

// Returns the new dialog, or 0 with the error set. A control that cannot be made takes the whole
// dialog down with it, so the caller never gets a partial one.
HWND pm_dlg_create(const PmDlgTemplate& t, HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, PVOID pCreateParams)
{
    FRAMECDATA fcd = {(USHORT)sizeof(FRAMECDATA), t.fcf, 0, t.id};
    // WS_VISIBLE is held back so that the dialog does not appear empty or in the wrong place; the
    // last step shows it.
    HWND dlg = WinCreateWindow(hwndParent ? hwndParent : HWND_DESKTOP, WC_FRAME, t.title.c_str(), t.style & ~WS_VISIBLE,
                               0, 0, 0, 0, hwndOwner, HWND_TOP, t.id, &fcd, nullptr);
    if (!dlg)
        return 0;
    // Template positions are relative to the client area, so this offset is added to each control
    // below.
    POINTL in = pm_dlg_size_frame(dlg, t.cx, t.cy);
    if (t.center)
        pm_dlg_center(dlg);
    else
        WinSetWindowPos(dlg, 0, t.x, t.y, 0, 0, SWP_MOVE);
    {
        PmStateLock lk;
        if (PmWin* w = pm_win_locked(dlg))
        {
            // This data also marks the dialog as made by the layer, which is what lets the
            // headless policy answer it. It keeps its own copy of the template, so t need not
            // outlive the call.
            auto d = std::make_unique<PmDlgData>();
            d->tmpl = std::make_shared<const PmDlgTemplate>(t);
            w->ctl = std::move(d);
            pm_touch_locked(w);
        }
    }
    // Set before the controls exist, so that they start out with the inherited font.
    set_font(dlg, t.font);
    HWND focus = 0;
    for (const PmDlgItem& it : t.items)
    {
        // HWND_BOTTOM puts each control behind the earlier ones, so z-order, and with it the Tab
        // order, follows the template.
        HWND c = WinCreateWindow(dlg, it.cls.c_str(), it.text.c_str(), it.style, in.x + it.x, in.y + it.y, it.cx, it.cy,
                                 dlg, HWND_BOTTOM, it.id, nullptr, nullptr);
        if (!c)
        {
            // Read before the report and the destruction, which may change the last error; it is
            // set again afterwards.
            ERRORID e = WinGetLastError(0);
            report_template(
                "dialog " + std::to_string(t.id) + ", line " + std::to_string(it.line) + ": control " +
                std::to_string(it.id) + " of class " + it.cls +
                (e == PMERR_INVALID_CLASS ? " cannot be made: the class is not registered" : " cannot be made"));
            WinDestroyWindow(dlg);
            pm_set_error(e ? e : PMERR_CREATE_REFUSED);
            return 0;
        }
        set_font(c, it.font);
        if (!focus && (it.style & WS_TABSTOP) && (it.style & WS_VISIBLE) && !(it.style & WS_DISABLED))
            focus = c;
    }
    // The dialog procedure comes in only now, so it misses the creation messages and finds all
    // controls in place at WM_INITDLG.
    WinSubclassWindow(dlg, pfnDlgProc ? pfnDlgProc : WinDefDlgProc);
    // A result of TRUE means the procedure placed the focus itself; the default focus below is
    // then left out.
    MRESULT r = WinSendMsg(dlg, WM_INITDLG, MPFROMHWND(focus), pCreateParams);
    // The procedure may have destroyed its own dialog during WM_INITDLG.
    if (!WinIsWindow(0, dlg))
    {
        pm_set_error(PMERR_INVALID_HWND);
        return 0;
    }
    bool dismissed, active, top;
    {
        PmStateLock lk;
        PmWin* w = pm_win_locked(dlg);
        if (!w)
            return 0;
        dismissed = w->dismissed;
        active = w->active;
        top = w->parent == pm_desktop_locked();
        // The control is looked up again because WM_INITDLG may have destroyed it.
        if (!r && focus && pm_win_locked(focus))
            w->focus_save = focus;
    }
    if (!r && focus && active)
        WinSetFocus(HWND_DESKTOP, focus);
    // A dialog dismissed during WM_INITDLG stays hidden; WinProcessDlg then returns its result
    // without a loop.
    if ((t.style & WS_VISIBLE) && !dismissed)
    {
        WinSetWindowPos(dlg, HWND_TOP, 0, 0, 0, 0, SWP_SHOW | (top ? SWP_ZORDER | SWP_ACTIVATE : 0));
    }
    return dlg;
}

// A missing file, a parse error and a wrong id are each reported with their reason before 0 is
// returned. The module handle is ignored: templates come from the resource folders.
HWND WinLoadDlg(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg, PVOID pCreateParams)
{
    (void)hmod;
    std::string text, path;
    if (!pm_resource_read("dialogs", idDlg, ".dlg", &text, &path))
    {
        std::string where;
        for (const std::string& d : pm_resource_dirs())
            where += (where.empty() ? "" : ", ") + d;
        report_template("dialog " + std::to_string(idDlg) + ": no template dialogs/" + std::to_string(idDlg) +
                        ".dlg in the resource folder (" + (where.empty() ? "none found" : where) + ")");
        pm_set_error(PMERR_DLG_TEMPLATE_NOT_FOUND);
        return 0;
    }
    PmDlgTemplate t;
    std::string err;
    if (!pm_dlg_parse(text, path, &t, &err))
    {
        report_template(err);
        pm_set_error(PMERR_DLG_TEMPLATE_INVALID);
        return 0;
    }
    if (t.id != idDlg)
    {
        report_template(path + ":1: the file holds dialog " + std::to_string(t.id) + ", not " + std::to_string(idDlg));
        pm_set_error(PMERR_DLG_TEMPLATE_INVALID);
        return 0;
    }
    return pm_dlg_create(t, hwndParent, hwndOwner, pfnDlgProc, pCreateParams);
}

ULONG WinDlgBox(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg, PVOID pCreateParams)
{
    HWND dlg = WinLoadDlg(hwndParent, hwndOwner, pfnDlgProc, hmod, idDlg, pCreateParams);
    if (!dlg)
        return DID_ERROR;
    ULONG r = WinProcessDlg(dlg);
    // WinProcessDlg only hides the dialog. The window lives on until it is destroyed here, after
    // the result has been fetched.
    WinDestroyWindow(dlg);
    return r;
}

// Acts as if the button had been clicked, by posting WM_HELP for a push button with BS_HELP and
// WM_COMMAND otherwise. An id without a matching control still posts WM_COMMAND.
void pm_dlg_press(HWND hwndDlg, ULONG idButton)
{
    bool help = false;
    {
        PmStateLock lk;
        PmWin* d = pm_win_locked(hwndDlg);
        if (!d)
            return;
        for (HWND c : d->children)
            if (PmWin* w = pm_win_locked(c); w && w->id == idButton)
            {
                help = is_push_button_locked(w) && (w->style & BS_HELP);
                break;
            }
    }
    WinPostMsg(hwndDlg, help ? WM_HELP : WM_COMMAND, MPFROMSHORT(idButton), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
}

// Returns TRUE if the key was used. Key releases and combinations with Ctrl or Alt are left alone.
BOOL pm_dlg_key(HWND hwndDlg, MPARAM mp1, MPARAM mp2)
{
    USHORT fs = CHARMSG_FS(mp1);
    if (!(fs & KC_VIRTUALKEY) || (fs & (KC_KEYUP | KC_CTRL | KC_ALT)))
        return FALSE;
    USHORT vk = CHARMSG_VKEY(mp2);
    HWND focus = WinQueryFocus(HWND_DESKTOP);
    HWND target = 0, current = 0;
    ULONG press = 0;
    bool pressing = false;
    {
        PmStateLock lk;
        PmWin* dlg = pm_win_locked(hwndDlg);
        if (!dlg)
            return FALSE;
        std::vector<PmWin*> ctls = controls_locked(dlg);
        int n = (int)ctls.size();
        int cur = focus_index_locked(dlg, ctls, focus);
        if (cur >= 0)
            current = ctls[cur]->hwnd;
        switch (vk)
        {
        case VK_TAB:
        case VK_BACKTAB:
        {
            bool back = vk == VK_BACKTAB || (fs & KC_SHIFT);
            for (int k = 1; k <= n && !target; k++)
            {
                // The added n keeps the index from going negative: from control 0 of 5, back gives
                // (-1 % 5 + 5) % 5 = 4. Without a focus, Tab starts at the first control and
                // back-tab at the last. k reaches n, so a lone tab stop finds itself and the key
                // still counts as used.
                int i = cur < 0 ? (back ? n - k : k - 1) : ((cur + (back ? -k : k)) % n + n) % n;
                if ((ctls[i]->style & WS_TABSTOP) && can_focus_locked(ctls[i]))
                    target = ctls[i]->hwnd;
            }
            break;
        }
        case VK_UP:
        case VK_LEFT:
        case VK_DOWN:
        case VK_RIGHT:
        {
            if (cur < 0)
                return FALSE;
            // The group: from the control with WS_GROUP at or before the focus up to the next one.
            int first = cur, last = cur + 1;
            while (first > 0 && !(ctls[first]->style & WS_GROUP))
                first--;
            while (last < n && !(ctls[last]->style & WS_GROUP))
                last++;
            int len = last - first;
            bool prev = vk == VK_UP || vk == VK_LEFT;
            for (int k = 1; k < len && !target; k++)
            {
                // Wraps inside the group: with first 2, len 3 and the focus on 4, Down gives 2 +
                // (2 + 1) % 3 = 2. The current control is never tried, so a group of one leaves
                // the key unused.
                int i = first + ((cur - first + (prev ? -k : k)) % len + len) % len;
                if (can_focus_locked(ctls[i]))
                    target = ctls[i]->hwnd;
            }
            break;
        }
        case VK_ENTER:
        case VK_NEWLINE:
            // A focused push button takes Enter ahead of the default one.
            if (cur >= 0 && is_push_button_locked(ctls[cur]) && can_focus_locked(ctls[cur]))
                press = ctls[cur]->id, pressing = true;
            else
                for (PmWin* c : ctls)
                    if (is_push_button_locked(c) && (c->style & BS_DEFAULT) && can_focus_locked(c))
                    {
                        press = c->id, pressing = true;
                        break;
                    }
            break;
        default:
            return FALSE;
        }
    }
    if (pressing)
    {
        pm_dlg_press(hwndDlg, press);
        return TRUE;
    }
    if (!target)
        return FALSE;
    if (target != current)
        WinSetFocus(HWND_DESKTOP, target);
    return TRUE;
}
