// Message boxes: a dialog window made for the call (icon, text, a row of push buttons) and run
// modally; the button pressed is the result.
#include <algorithm>

#include "platform/pm/pm_ctl.h"
#include "platform/pm/pm_dlg_internal.h"

namespace {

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
    default:
        return {};
    }
}

// Layout, in pixels: a margin round everything, the icon left of the text, the buttons centred
// in a row below. Texts are measured with an average character of kCharW x kLineH pixels and
// wrapped at kWrap characters.
constexpr LONG kMargin = 12, kGap = 12, kButtonW = 80, kButtonH = 24, kButtonGap = 8;
constexpr LONG kCharW = 7, kLineH = 16, kWrap = 60, kMinW = 160;

// Characters (not bytes) of a UTF-8 text.
LONG chars(const std::string& s)
{
    LONG n = 0;
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
    return n;
}

void text_extent(const std::string& text, LONG* cx, LONG* cy)
{
    LONG lines = 0, widest = 1;
    size_t start = 0;
    for (;;)
    {
        size_t nl = text.find('\n', start);
        LONG n = chars(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        lines += std::max(1L, (n + kWrap - 1) / kWrap);
        widest = std::max(widest, std::min(n, kWrap));
        if (nl == std::string::npos)
            break;
        start = nl + 1;
    }
    *cx = widest * kCharW;
    *cy = lines * kLineH;
}

bool has_button(const PmDlgData* d, ULONG id)
{
    return std::find(d->buttons.begin(), d->buttons.end(), id) != d->buttons.end();
}

// Closing the box: Cancel when it has one, its only button, or nothing.
void close_box(HWND hwnd)
{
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
    if (!queue || buttons.empty() || icon > MB_ICONHAND)
    {
        // Never lost: what the box would have said goes to the log.
        pm_dlg_report(caption.c_str(), text.c_str());
        pm_set_error(queue ? PMERR_INVALID_PARAMETER : PMERR_NO_MSG_QUEUE);
        return MBID_ERROR;
    }
    size_t def = (flStyle & MB_DEFBUTTONMASK) >> 8;
    if (def >= buttons.size())
        def = 0;

    ULONG fcf = FCF_TITLEBAR | FCF_DLGBORDER | ((flStyle & MB_MOVEABLE) ? FCF_SYSMENU : 0);
    FRAMECDATA fcd = {(USHORT)sizeof(FRAMECDATA), fcf, 0, idWindow};
    HWND box = WinCreateWindow(hwndParent ? hwndParent : HWND_DESKTOP, WC_FRAME, caption.c_str(),
                               (flStyle & MB_SYSTEMMODAL) ? FS_SYSMODAL : 0, 0, 0, 0, 0, hwndOwner, HWND_TOP, idWindow,
                               &fcd, nullptr);
    if (!box)
    {
        pm_dlg_report(caption.c_str(), text.c_str());
        return MBID_ERROR;
    }

    LONG tcx, tcy;
    text_extent(text, &tcx, &tcy);
    LONG icx = icon ? WinQuerySysValue(HWND_DESKTOP, SV_CXICON) : 0;
    LONG icy = icon ? WinQuerySysValue(HWND_DESKTOP, SV_CYICON) : 0;
    LONG n = (LONG)buttons.size();
    LONG rowcx = n * kButtonW + (n - 1) * kButtonGap;
    LONG textx = kMargin + (icon ? icx + kGap : 0);
    LONG cx = std::max({kMinW, textx + tcx + kMargin, rowcx + 2 * kMargin});
    LONG bodycy = std::max(icy, tcy);
    LONG cy = kMargin + kButtonH + kGap + bodycy + kMargin;
    POINTL in = pm_dlg_size_frame(box, cx, cy);
    {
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
    LONG bodyy = kMargin + kButtonH + kGap;
    if (icon)
        WinCreateWindow(box, WC_STATIC, "", WS_VISIBLE | SS_SYSICON, in.x + kMargin, in.y + bodyy + bodycy - icy, icx,
                        icy, box, HWND_BOTTOM, PM_MB_ICON_ID, nullptr, nullptr);
    WinCreateWindow(box, WC_STATIC, text.c_str(), WS_VISIBLE | SS_TEXT | DT_LEFT | DT_TOP | DT_WORDBREAK, in.x + textx,
                    in.y + bodyy, cx - textx - kMargin, bodycy, box, HWND_BOTTOM, PM_MB_TEXT_ID, nullptr, nullptr);
    HWND focus = 0;
    LONG bx = (cx - rowcx) / 2;
    for (size_t i = 0; i < buttons.size(); i++)
    {
        ULONG style = WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | (i == 0 ? WS_GROUP : 0) | (i == def ? BS_DEFAULT : 0);
        HWND b = WinCreateWindow(box, WC_BUTTON, buttons[i].label, style, in.x + bx, in.y + kMargin, kButtonW, kButtonH,
                                 box, HWND_BOTTOM, buttons[i].id, nullptr, nullptr);
        if (i == def)
            focus = b;
        bx += kButtonW + kButtonGap;
    }
    WinSubclassWindow(box, msgbox_proc);
    WinSetWindowULong(box, QWL_HWNDFOCUSSAVE, focus);
    pm_dlg_center(box);
    ULONG r = WinProcessDlg(box);
    WinDestroyWindow(box);
    return r == DID_ERROR ? MBID_ERROR : r;
}
