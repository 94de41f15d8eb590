// Dialogs: the modal loop, dismissing, the default dialog procedure and dialog items.
#include "platform/dos/dos.h"
#include "platform/pm/pm_internal.h"
#include "platform/pm/pm_dlg_internal.h"

struct PmModal
{
    bool done = false;
    ULONG result = DID_ERROR;
    bool dispatching = false; // the loop dispatches a message: it looks at done when that returns
};

ULONG WinProcessDlg(HWND hwndDlg)
{
    PmModal m;
    HWND owner = 0;
    HAB hab;
    {
        PmStateLock lk;
        PmWin* w = pm_win_locked(hwndDlg);
        if (!w || !w->q || w->q != pm_own_queue_locked() || w->modal)
        {
            pm_set_error(w ? PMERR_INVALID_PARAMETER : PMERR_INVALID_HWND);
            return DID_ERROR;
        }
        hwndDlg = w->hwnd;
        if (w->dismissed)
        {
            // Dismissed already (during WM_INITDLG): no loop.
            w->dismissed = false;
            return w->dlg_result;
        }
        w->modal = &m;
        PmWin* o = pm_win_locked(w->owner);
        owner = o && o->q ? o->hwnd : 0; // the desktop as owner is no owner to disable
        hab = w->q->hab;
    }
    bool disabled_owner = owner && WinIsWindowEnabled(owner);
    if (disabled_owner)
        WinEnableWindow(owner, FALSE);
    WinSetWindowPos(hwndDlg, HWND_TOP, 0, 0, 0, 0, SWP_SHOW | SWP_ZORDER | SWP_ACTIVATE);
    pm_dlg_modal_begin(hwndDlg); // a scripted answer, or the policy's without a display
    QMSG qmsg;
    bool quit = false;
    while (!m.done && WinIsWindow(hab, hwndDlg))
    {
        if (!WinGetMsg(hab, &qmsg, 0, 0, 0))
        {
            quit = true;
            break;
        }
        m.dispatching = true;
        WinDispatchMsg(hab, &qmsg);
        m.dispatching = false;
    }
    {
        PmStateLock lk;
        if (PmWin* w = pm_win_locked(hwndDlg))
        {
            w->modal = nullptr;
            w->dismissed = false;
        }
        // A real WM_QUIT belongs to the loop outside: it gets it again.
        if (quit && !PlatThreadEndRequested())
            pm_post_locked(pm_own_queue_locked().get(), pm_win_locked(qmsg.hwnd) ? qmsg.hwnd : 0, WM_QUIT,
                           qmsg.mp1, qmsg.mp2);
    }
    pm_dlg_modal_end(hwndDlg);
    if (disabled_owner)
        WinEnableWindow(owner, TRUE);
    if (!m.done)
        WinShowWindow(hwndDlg, FALSE);
    if (owner && WinQueryActiveWindow(HWND_DESKTOP) == 0)
        WinSetActiveWindow(HWND_DESKTOP, owner);
    return m.done ? m.result : DID_ERROR;
}

bool pm_dlg_running_locked(const PmWin* w)
{
    return w && w->modal && !w->modal->done;
}

HWND pm_modal_blocker_locked(PmWin* w)
{
    PmWin* top = w ? pm_toplevel_locked(w) : nullptr;
    HWND found = 0;
    // A dialog run over a dialog holds that one in turn: the innermost takes the input.
    for (int depth = 0; top && depth < 16; depth++)
    {
        PmWin* next = nullptr;
        for (HWND h : pm_all_windows_locked())
        {
            PmWin* d = pm_win_locked(h);
            PmWin* o = d && d != top && pm_dlg_running_locked(d) ? pm_win_locked(d->owner) : nullptr;
            if (o && pm_toplevel_locked(o) == top)
            {
                next = d;
                break;
            }
        }
        if (!next)
            break;
        found = next->hwnd;
        top = pm_toplevel_locked(next);
    }
    return found;
}

BOOL WinDismissDlg(HWND hwndDlg, ULONG ulResult)
{
    {
        PmStateLock lk;
        PmWin* w = pm_win_locked(hwndDlg);
        if (!w || !w->q)
        {
            pm_set_error(PMERR_INVALID_HWND);
            return FALSE;
        }
        hwndDlg = w->hwnd;
    }
    return pm_on_owner(hwndDlg, [hwndDlg, ulResult] {
        bool active;
        HWND owner;
        {
            PmStateLock lk;
            PmWin* w = pm_win_locked(hwndDlg);
            if (!w)
                return FALSE;
            w->dlg_result = ulResult;
            if (w->modal)
            {
                w->modal->done = true;
                w->modal->result = ulResult;
                // Dismissed while the loop waits in WinGetMsg (a sent message or input work
                // answered there): a message makes it return and see it.
                if (!w->modal->dispatching)
                    pm_post_locked(w->q.get(), 0, WM_NULL, nullptr, nullptr);
                pm_wake_locked(w->q.get());
            }
            else
                w->dismissed = true;
            active = w->active;
            PmWin* o = pm_win_locked(w->owner);
            owner = o && o->q ? o->hwnd : 0;
        }
        // The owner is enabled first, so that it takes the activation the hidden dialog gives up.
        if (owner)
            WinEnableWindow(owner, TRUE);
        WinShowWindow(hwndDlg, FALSE);
        if (owner && active)
            WinSetActiveWindow(HWND_DESKTOP, owner);
        return TRUE;
    });
}

MRESULT EXPENTRY WinDefDlgProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg)
    {
    case WM_INITDLG:
        return (MRESULT)FALSE;
    case WM_COMMAND:
        WinDismissDlg(hwndDlg, SHORT1FROMMP(mp1));
        return nullptr;
    case WM_CLOSE:
        WinPostMsg(hwndDlg, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
        return nullptr;
    case WM_CHAR: {
        USHORT fs = CHARMSG_FS(mp1);
        if ((fs & KC_VIRTUALKEY) && !(fs & KC_KEYUP) && CHARMSG_VKEY(mp2) == VK_ESC)
        {
            WinPostMsg(hwndDlg, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_ACCELERATOR, FALSE));
            return (MRESULT)TRUE;
        }
        return (MRESULT)(uintptr_t)pm_dlg_key(hwndDlg, mp1, mp2); // Tab, arrows, Enter
    }
    case WM_QUIT:
        // Sent to the dialog (not taken by its loop): it ends, cancelled.
        WinDismissDlg(hwndDlg, DID_CANCEL);
        return nullptr;
    default:
        return WinDefFrameProc(hwndDlg, msg, mp1, mp2);
    }
}

MRESULT WinSendDlgItemMsg(HWND hwndDlg, ULONG idItem, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    HWND h = WinWindowFromID(hwndDlg, idItem);
    return h ? WinSendMsg(h, msg, mp1, mp2) : nullptr;
}

BOOL WinSetDlgItemText(HWND hwndDlg, ULONG idItem, PCSZ pszText)
{
    HWND h = WinWindowFromID(hwndDlg, idItem);
    return h ? WinSetWindowText(h, pszText) : FALSE;
}

ULONG WinQueryDlgItemText(HWND hwndDlg, ULONG idItem, LONG lMaxText, PSZ pszText)
{
    HWND h = WinWindowFromID(hwndDlg, idItem);
    if (!h)
    {
        if (pszText && lMaxText > 0)
            pszText[0] = 0;
        return 0;
    }
    return (ULONG)WinQueryWindowText(h, lMaxText, pszText);
}

LONG WinQueryDlgItemTextLength(HWND hwndDlg, ULONG idItem)
{
    HWND h = WinWindowFromID(hwndDlg, idItem);
    return h ? WinQueryWindowTextLength(h) : 0;
}

BOOL WinEnableControl(HWND hwndDlg, ULONG id, BOOL fEnable)
{
    HWND h = WinWindowFromID(hwndDlg, id);
    return h ? WinEnableWindow(h, fEnable) : FALSE;
}

BOOL WinIsControlEnabled(HWND hwndDlg, ULONG id)
{
    HWND h = WinWindowFromID(hwndDlg, id);
    return h ? WinIsWindowEnabled(h) : FALSE;
}
