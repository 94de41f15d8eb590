// Message boxes: a dialog window made for the call (icon, text, a row of push buttons) and run
// modally; the button pressed is the result.
#include <algorithm>

#include "platform/pm/pm_ctl.h"
#include "platform/pm/pm_dlg_internal.h"
#include "platform/pm/pm_pointer.h"

namespace {

// Builds a frame sized round its contents, runs it with WinProcessDlg and maps the outcome to an
// MBID_ value. WinMessageBox measures the text, creates the controls and hangs a PmDlgData with
// the button ids on the frame, then puts msgbox_proc in as its procedure. While the box runs,
// msgbox_proc and close_box read those ids under PmStateLock to decide which commands may end it,
// and call WinDismissDlg after the lock is released.
struct Button
{
    ULONG id;
    const char* label;
};

const Button kOk = {MBID_OK, "~OK"};
const Button kCancel = {MBID_CANCEL, "~Cancel"};
const Button kYes = {MBID_YES, "~Yes"};
const Button kNo = {MBID_NO, "~No"};
const Button kRetry = {MBID_RETRY, "~Retry"};
const Button kAbort = {MBID_ABORT, "~Abort"};
const Button kIgnore = {MBID_IGNORE, "~Ignore"};
const Button kEnter = {MBID_ENTER, "~Enter"};

// The buttons of a set, left to right; empty for a set that does not exist.
std::vector<Button> buttons_of(ULONG set)
{
    switch (set)
    {
    case MB_OK:
        return {kOk};
    case MB_OKCANCEL:
        return {kOk, kCancel};
    case MB_RETRYCANCEL:
        return {kRetry, kCancel};
    case MB_ABORTRETRYIGNORE:
        return {kAbort, kRetry, kIgnore};
    case MB_YESNO:
        return {kYes, kNo};
    case MB_YESNOCANCEL:
        return {kYes, kNo, kCancel};
    case MB_CANCEL:
        return {kCancel};
    case MB_ENTER:
        return {kEnter};
    // WinMessageBox takes the empty vector for a bad style and gives up before it makes a window.
    default:
        return {};
    }
}

// Layout, in pixels: a margin round everything, the icon left of the text, the buttons centred
// in a row below. The text is as wide as its longest line up to kTextW, wrapped there, and as
// high as its lines (measured in the box's font).
constexpr LONG kMargin = 12, kGap = 12, kButtonW = 80, kButtonH = 24, kButtonGap = 8;
constexpr LONG kTextW = 420, kMinW = 160;

// Measures twice: unwrapped for the natural width, then wrapped for the height. A natural width of
// 600 with ample room wraps at 420; if one word needs 500, *cx becomes 500.
void text_extent(HWND box, const std::string& text, LONG most_cx, LONG* cx, LONG* cy)
{
    LONG natural = 0, h = 0;
    PmQueryTextExtent(box, text.c_str(), 0, &natural, &h);
    // At least 1, because a wrap width of 0 would tell PmQueryTextExtent not to wrap.
    LONG wrap = std::max(1L, std::min({natural, kTextW, most_cx}));
    LONG w = 0;
    PmQueryTextExtent(box, text.c_str(), wrap, &w, cy);
    *cx = std::max(wrap, std::min(w, most_cx)); // a word longer than the line widens it
}

bool has_button(const PmDlgData* d, ULONG id)
{
    return std::find(d->buttons.begin(), d->buttons.end(), id) != d->buttons.end();
}

// Closing the box: Cancel when it has one, its only button, or nothing.
void close_box(HWND hwnd)
{
    // Stays 0 for a Yes/No box, which has two buttons and no Cancel, so closing it does nothing;
    // an OK box answers OK.
    ULONG r = 0;
    {
        PmStateLock lk;
        PmWin* w = pm_win_locked(hwnd);
        auto* d = w ? dynamic_cast<PmDlgData*>(w->ctl.get()) : nullptr;
        if (!d)
            return;
        if (has_button(d, MBID_CANCEL))
            r = MBID_CANCEL;
        else if (d->buttons.size() == 1)
            r = d->buttons[0];
    }
    if (r)
        WinDismissDlg(hwnd, r);
}

// Handles WM_COMMAND and WM_CLOSE itself because WinDefDlgProc would dismiss with DID_OK or
// DID_CANCEL even when the box has no such button. Keys and everything else still go there.
MRESULT EXPENTRY msgbox_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg)
    {
    case WM_COMMAND:
    {
        ULONG id = SHORT1FROMMP(mp1);
        bool mine;
        {
            PmStateLock lk;
            PmWin* w = pm_win_locked(hwnd);
            auto* d = w ? dynamic_cast<PmDlgData*>(w->ctl.get()) : nullptr;
            mine = d && has_button(d, id);
        }
        if (mine)
            WinDismissDlg(hwnd, id);
        else if (id == DID_CANCEL) // Esc
            close_box(hwnd);
        return nullptr;
    }
    case WM_CLOSE:
        close_box(hwnd);
        return nullptr;
    default:
        return WinDefDlgProc(hwnd, msg, mp1, mp2);
    }
}

} // namespace

ULONG WinMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, ULONG idWindow, ULONG flStyle)
{
    std::string text = pszText ? pszText : "";
    std::string caption = pszCaption ? pszCaption : "Error";
    std::vector<Button> buttons = buttons_of(flStyle & MB_BUTTONMASK);
    ULONG icon = flStyle & MB_ICONMASK;
    bool queue;
    {
        PmStateLock lk;
        queue = pm_own_queue_locked()->alive;
    }
    // The style is checked before any window exists; a missing queue takes precedence in the error
    // code.
    if (!queue || buttons.empty() || icon > MB_ICONHAND)
    {
        // Never lost: what the box would have said goes to the log.
        pm_dlg_report(caption.c_str(), text.c_str());
        pm_set_error(queue ? PMERR_INVALID_PARAMETER : PMERR_NO_MSG_QUEUE);
        return MBID_ERROR;
    }
    // A zero-based index into buttons: 2 means the third button, and in a Yes/No box falls back to
    // 0.
    size_t def = (flStyle & MB_DEFBUTTONMASK) >> 8;
    if (def >= buttons.size())
        def = 0;

    ULONG fcf = FCF_TITLEBAR | FCF_DLGBORDER | ((flStyle & MB_MOVEABLE) ? FCF_SYSMENU : 0);
    FRAMECDATA fcd = {(USHORT)sizeof(FRAMECDATA), fcf, 0, idWindow};
    // Created without size or WS_VISIBLE: the text has to be measured in this window's font first,
    // and WinProcessDlg shows the box.
    HWND box = WinCreateWindow(hwndParent ? hwndParent : HWND_DESKTOP, WC_FRAME, caption.c_str(),
                               (flStyle & MB_SYSTEMMODAL) ? FS_SYSMODAL : 0, 0, 0, 0, 0, hwndOwner, HWND_TOP, idWindow,
                               &fcd, nullptr);
    if (!box)
    {
        pm_dlg_report(caption.c_str(), text.c_str());
        return MBID_ERROR;
    }

    LONG icx = icon ? WinQuerySysValue(HWND_DESKTOP, SV_CXICON) : 0;
    LONG icy = icon ? WinQuerySysValue(HWND_DESKTOP, SV_CYICON) : 0;
    LONG n = (LONG)buttons.size();
    LONG rowcx = n * kButtonW + (n - 1) * kButtonGap;
    LONG textx = kMargin + (icon ? icx + kGap : 0);
    // The box grows to hold its whole text, as far as the work area allows.
    RECTL work, decor = {0, 0, 0, 0};
    PmQueryWorkArea(&work);
    // The frame rectangle round an empty client is just the thickness of the borders and title
    // bar.
    WinCalcFrameRect(box, &decor, FALSE);
    LONG most_cx = (work.xRight - work.xLeft) - (decor.xRight - decor.xLeft) - textx - kMargin;
    LONG most_cy = (work.yTop - work.yBottom) - (decor.yTop - decor.yBottom) - (2 * kMargin + kButtonH + kGap);
    LONG tcx, tcy;
    text_extent(box, text, std::max(1L, most_cx), &tcx, &tcy);
    tcy = std::min(tcy, std::max(1L, most_cy));
    // With Yes, No and Cancel the row is 3 * 80 + 2 * 8 = 256, so a 100 pixel text without icon
    // gives max(160, 124, 280) = 280.
    LONG cx = std::max({kMinW, textx + tcx + kMargin, rowcx + 2 * kMargin});
    LONG bodycy = std::max(icy, tcy);
    LONG cy = kMargin + kButtonH + kGap + bodycy + kMargin;
    POINTL in = pm_dlg_size_frame(box, cx, cy);
    {
        // The ids must be in place before msgbox_proc is, since it accepts only commands found in
        // this list.
        PmStateLock lk;
        if (PmWin* w = pm_win_locked(box))
        {
            auto d = std::make_unique<PmDlgData>();
            d->kind = PmDlgData::MSGBOX;
            d->mb_style = flStyle;
            d->def_button = buttons[def].id;
            for (const Button& b : buttons)
                d->buttons.push_back(b.id);
            w->ctl = std::move(d);
            pm_touch_locked(w);
        }
    }
    // y grows upwards, so the body starts above the button row, at 12 + 24 + 12 = 48.
    LONG bodyy = kMargin + kButtonH + kGap;
    if (icon)
    {
        // Aligned with the top of the body: a 32 pixel icon beside a 60 pixel text sits at 48 + 60
        // - 32 = 76.
        HWND ic = WinCreateWindow(box, WC_STATIC, "", WS_VISIBLE | SS_SYSICON, in.x + kMargin,
                                  in.y + bodyy + bodycy - icy, icx, icy, box, HWND_BOTTOM, PM_MB_ICON_ID, nullptr,
                                  nullptr);
        LONG sys = icon == MB_ICONQUESTION      ? SPTR_ICONQUESTION
                   : icon == MB_ICONEXCLAMATION ? SPTR_ICONWARNING
                   : icon == MB_ICONASTERISK    ? SPTR_ICONINFORMATION
                                                : SPTR_ICONERROR;
        WinSendMsg(ic, SM_SETHANDLE, MPFROMLONG(WinQuerySysPointer(HWND_DESKTOP, sys, FALSE)), MPVOID);
    }
    WinCreateWindow(box, WC_STATIC, text.c_str(), WS_VISIBLE | SS_TEXT | DT_LEFT | DT_TOP | DT_WORDBREAK, in.x + textx,
                    in.y + bodyy, cx - textx - kMargin, bodycy, box, HWND_BOTTOM, PM_MB_TEXT_ID, nullptr, nullptr);
    HWND focus = 0;
    LONG bx = (cx - rowcx) / 2;
    for (size_t i = 0; i < buttons.size(); i++)
    {
        // WS_GROUP on the first button only makes the row one group, which the arrow keys move
        // through.
        ULONG style = WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | (i == 0 ? WS_GROUP : 0) | (i == def ? BS_DEFAULT : 0);
        HWND b = WinCreateWindow(box, WC_BUTTON, buttons[i].label, style, in.x + bx, in.y + kMargin, kButtonW, kButtonH,
                                 box, HWND_BOTTOM, buttons[i].id, nullptr, nullptr);
        if (i == def)
            focus = b;
        bx += kButtonW + kButtonGap;
    }
    WinSubclassWindow(box, msgbox_proc);
    // Activating the frame gives the focus to this window, so it has to be set before
    // WinProcessDlg activates the box.
    WinSetWindowULong(box, QWL_HWNDFOCUSSAVE, focus);
    pm_dlg_center(box);
    ULONG r = WinProcessDlg(box);
    // Dismissal only hides the box; it is destroyed here, once the modal loop has returned.
    WinDestroyWindow(box);
    // DID_ERROR comes back when a WM_QUIT ended the loop.
    return r == DID_ERROR ? MBID_ERROR : r;
}
