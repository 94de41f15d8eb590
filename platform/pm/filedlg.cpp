// The standard file dialog: a dialog window with the file name field, OK and Cancel, run
// modally. The display shows it as its own file dialog and hands the choice back through
// PmInputFileDlg; the model itself takes the name in the field when OK is pressed.
#include <cstring>
#include <filesystem>

#include "platform/pm/pm_ctl.h"
#include "platform/pm/pm_dlg_internal.h"

namespace fs = std::filesystem;

namespace {

// Runs the modal file dialog and copies the accepted path into the caller's FILEDLG. WinFileDlg
// builds a hidden frame, hangs a PmDlgData on it, adds the field and buttons, and blocks in
// WinProcessDlg. An OK press makes filedlg_proc store the full path in that data and dismiss the
// dialog, after which WinFileDlg reads the path back and destroys the frame. A choice from the
// display enters at PmInputFileDlg, crosses to the dialog's queue as a posted closure, and ends in
// the same OK branch. The shared data is touched under PmStateLock.
constexpr LONG kMargin = 12, kFieldH = 20, kButtonW = 80, kButtonH = 24, kGap = 8, kWidth = 420;

// Call with the state lock held, and drop the result when the lock goes. Null covers a dead
// handle, a window without dialog data and another kind of dialog. *pw is filled even when the
// result is null, so test the result before using it.
PmDlgData* filedlg_locked(HWND hwnd, PmWin** pw = nullptr)
{
    PmWin* w = pm_win_locked(hwnd);
    if (pw)
        *pw = w;
    auto* d = w ? dynamic_cast<PmDlgData*>(w->ctl.get()) : nullptr;
    return d && d->kind == PmDlgData::FILEDLG ? d : nullptr;
}

// The full path for a name typed or chosen: relative names are taken in the starting folder,
// and a relative starting folder in the current one.
std::string full_path(const std::string& name, const std::string& folder)
{
    fs::path p(name);
    if (p.is_relative())
    {
        fs::path base(folder);
        if (base.is_relative())
        {
            std::error_code ec;
            // The error_code form does not throw; if the current folder cannot be read it yields
            // an empty path and the result stays relative.
            base = fs::current_path(ec) / base;
        }
        p = base / p;
    }
    // The tidying is purely textual: with folder "docs/" and current folder "/home/u", the name
    // "../b.txt" becomes "/home/u/b.txt". The file need not exist and links are not followed.
    return p.lexically_normal().string();
}

MRESULT EXPENTRY filedlg_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_CLOSE)
    {
        WinDismissDlg(hwnd, DID_CANCEL);
        return nullptr;
    }
    if (msg != WM_COMMAND)
        return WinDefDlgProc(hwnd, msg, mp1, mp2);
    switch (SHORT1FROMMP(mp1))
    {
    case DID_OK:
    {
        // A choice handed in whole (an entry field keeps only its limit), else the name field.
        std::string name;
        bool pending = false;
        {
            PmStateLock lk;
            if (PmDlgData* d = filedlg_locked(hwnd); d && d->has_pending)
            {
                name = std::move(d->pending);
                // The pending name serves one press. If it is turned down below as a folder, the
                // next OK reads the field again.
                d->has_pending = false;
                pending = true;
            }
        }
        if (!pending)
        {
            // The buffer holds n characters and the terminator; the resize afterwards cuts at the
            // first null, so a shorter text than announced leaves no trailing nulls in the name.
            LONG n = WinQueryDlgItemTextLength(hwnd, PM_FD_NAME_ID);
            name.assign(n + 1, '\0');
            WinQueryDlgItemText(hwnd, PM_FD_NAME_ID, n + 1, name.data());
            name.resize(strlen(name.c_str()));
        }
        // No name, or a folder: nothing chosen yet, the dialog stays.
        if (name.empty() || name.back() == '/')
            return nullptr;
        {
            PmStateLock lk;
            // The lock was dropped since the first lookup, so the dialog data has to be found
            // again.
            PmDlgData* d = filedlg_locked(hwnd);
            if (!d)
                return nullptr;
            // Must be stored before the dismissal below, because WinFileDlg reads it as soon as
            // its modal loop ends.
            d->chosen = full_path(name, d->folder);
        }
        WinDismissDlg(hwnd, DID_OK);
        return nullptr;
    }
    case DID_CANCEL:
        WinDismissDlg(hwnd, DID_CANCEL);
        return nullptr;
    default:
        return nullptr;
    }
}

} // namespace

HWND WinFileDlg(HWND hwndParent, HWND hwndOwner, PFILEDLG pfild)
{
    if (!pfild)
    {
        pm_set_error(PMERR_INVALID_PARAMETER);
        return 0;
    }
    // Set before the checks, so that each later error exit already reads as a cancel.
    pfild->lReturn = DID_CANCEL;
    bool open = pfild->fl & FDS_OPEN_DIALOG, save = pfild->fl & FDS_SAVEAS_DIALOG;
    // Exactly one of the open and save flags must be set: equal values mean both or neither. The
    // memchr proves a terminator inside the array before it is read as a string.
    if (pfild->cbSize != sizeof(FILEDLG) || open == save || !memchr(pfild->szFullFile, 0, sizeof pfild->szFullFile))
    {
        pfild->lSRC = FDS_ERR_INVALID_PARM;
        pm_set_error(PMERR_INVALID_PARAMETER);
        return 0;
    }
    {
        PmStateLock lk;
        if (!pm_own_queue_locked()->alive)
        {
            pfild->lSRC = FDS_ERR_NO_QUEUE;
            pm_set_error(PMERR_NO_MSG_QUEUE);
            return 0;
        }
    }
    pfild->lSRC = FDS_SUCCESSFUL;
    std::string title = pfild->pszTitle ? pfild->pszTitle : open ? "Open" : "Save As";
    std::string start = pfild->szFullFile;
    size_t slash = start.rfind('/');
    std::string folder = slash == std::string::npos ? "" : start.substr(0, slash + 1);

    FRAMECDATA fcd = {(USHORT)sizeof(FRAMECDATA), FCF_TITLEBAR | FCF_SYSMENU | FCF_DLGBORDER, 0, DID_FILE_DIALOG};
    HWND dlg = WinCreateWindow(hwndParent ? hwndParent : HWND_DESKTOP, WC_FRAME, title.c_str(), 0, 0, 0, 0, 0,
                               hwndOwner, HWND_TOP, DID_FILE_DIALOG, &fcd, nullptr);
    if (!dlg)
    {
        pfild->lSRC = FDS_ERR_INVALID_PARM;
        return 0;
    }
    // From the bottom up: 12 + 24 + 8 + 20 + 12 = 76 units for margin, buttons, gap, field and
    // margin.
    LONG cy = kMargin + kButtonH + kGap + kFieldH + kMargin;
    POINTL in = pm_dlg_size_frame(dlg, kWidth, cy);
    {
        PmStateLock lk;
        if (PmWin* w = pm_win_locked(dlg))
        {
            // The data must be in place before the loop starts, since filedlg_proc gives up on OK
            // without it. The frame owns it from here on.
            auto d = std::make_unique<PmDlgData>();
            d->kind = PmDlgData::FILEDLG;
            d->fds = pfild->fl;
            d->folder = folder;
            w->ctl = std::move(d);
            pm_touch_locked(w);
        }
    }
    HWND field = WinCreateWindow(dlg, WC_ENTRYFIELD, start.c_str(),
                                 WS_VISIBLE | WS_TABSTOP | WS_GROUP | ES_AUTOSCROLL | ES_MARGIN, in.x + kMargin,
                                 in.y + kMargin + kButtonH + kGap, kWidth - 2 * kMargin, kFieldH, dlg, HWND_BOTTOM,
                                 PM_FD_NAME_ID, nullptr, nullptr);
    WinSendMsg(field, EM_SETTEXTLIMIT, MPFROMSHORT(CCHMAXPATH - 1), nullptr);
    // Inside a width of 420, OK starts at 420 - 176 - 12 + 8 = 240 and ends at 320; Cancel starts
    // at 328 and ends at 408, one margin from the edge.
    WinCreateWindow(dlg, WC_BUTTON, pfild->pszOKButton ? pfild->pszOKButton : "~OK",
                    WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_PUSHBUTTON | BS_DEFAULT,
                    in.x + kWidth - 2 * (kButtonW + kGap) - kMargin + kGap, in.y + kMargin, kButtonW, kButtonH, dlg,
                    HWND_BOTTOM, DID_OK, nullptr, nullptr);
    WinCreateWindow(dlg, WC_BUTTON, "~Cancel", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
                    in.x + kWidth - kButtonW - kMargin, in.y + kMargin, kButtonW, kButtonH, dlg, HWND_BOTTOM,
                    DID_CANCEL, nullptr, nullptr);
    WinSubclassWindow(dlg, filedlg_proc);
    WinSetWindowULong(dlg, QWL_HWNDFOCUSSAVE, field);
    if (pfild->fl & FDS_CENTER)
        pm_dlg_center(dlg);
    else
        WinSetWindowPos(dlg, 0, pfild->x, pfild->y, 0, 0, SWP_MOVE);

    ULONG r = WinProcessDlg(dlg);
    std::string chosen;
    {
        // Read before the destroy call, as the data belongs to the frame.
        PmStateLock lk;
        if (PmDlgData* d = filedlg_locked(dlg))
            chosen = d->chosen;
    }
    WinDestroyWindow(dlg);
    if (r == DID_OK && !chosen.empty())
    {
        // Equal length is refused too, because the terminator needs a byte. lReturn then keeps
        // DID_CANCEL and lSRC tells the reason.
        if (chosen.size() >= sizeof pfild->szFullFile)
        {
            pfild->lSRC = FDS_ERR_PATH_TOO_LONG;
            pm_dlg_report(title.c_str(), ("the path chosen is too long: " + chosen.substr(0, 200) + "...").c_str());
        }
        else
        {
            memcpy(pfild->szFullFile, chosen.c_str(), chosen.size() + 1);
            pfild->lReturn = DID_OK;
        }
    }
    return dlg;
}

BOOL PmInputFileDlg(HWND hwndDlg, PCSZ pszFullFile)
{
    bool cancel = pszFullFile == nullptr;
    // Copied because the closure runs later, when the caller's buffer may be gone; a null pointer
    // is kept apart as the cancel flag.
    std::string path = pszFullFile ? pszFullFile : "";
    PmStateLock lk;
    PmWin* w;
    if (!filedlg_locked(hwndDlg, &w) || !w->q)
    {
        pm_set_error(PMERR_INVALID_HWND);
        return FALSE;
    }
    HWND h = w->hwnd;
    // The closure carries the handle, not the PmWin pointer, since the window can die before the
    // queue gets to it.
    return pm_post_locked(w->q.get(), 0, WM_NULL, nullptr, nullptr,
                          [h, cancel, path] { pm_filedlg_choose(h, cancel ? nullptr : path.c_str()); });
}

void pm_filedlg_choose(HWND hwndDlg, const char* path)
{
    if (path)
    {
        {
            PmStateLock lk;
            PmDlgData* d = filedlg_locked(hwndDlg);
            if (!d)
                return;
            // Set before the press below, so that the OK branch finds the whole path even if the
            // field cuts it short.
            d->pending = path;
            d->has_pending = true;
        }
        WinSetDlgItemText(hwndDlg, PM_FD_NAME_ID, path);
    }
    pm_dlg_press(hwndDlg, path ? DID_OK : DID_CANCEL);
}
