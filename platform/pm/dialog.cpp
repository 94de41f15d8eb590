// Dialogs: the modal loop, dismissing, the default dialog procedure and dialog items.
#include "platform/dos/dos.h"
#include "platform/pm/pm_internal.h"

struct PmModal
{
    bool done = false;
    ULONG result = DID_ERROR;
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
        owner = pm_win_locked(w->owner) ? w->owner : 0;
        hab = w->q->hab;
    }
    bool disabled_owner = owner && WinIsWindowEnabled(owner);
    if (disabled_owner)
        WinEnableWindow(owner, FALSE);
    WinSetWindowPos(hwndDlg, HWND_TOP, 0, 0, 0, 0, SWP_SHOW | SWP_ZORDER | SWP_ACTIVATE);
    QMSG qmsg;
    bool quit = false;
    while (!m.done && WinIsWindow(hab, hwndDlg))
    {
        if (!WinGetMsg(hab, &qmsg, 0, 0, 0))
        {
            quit = true;
            break;
        }
        WinDispatchMsg(hab, &qmsg);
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
    if (!m.done)
        WinShowWindow(hwndDlg, FALSE);
    if (disabled_owner)
        WinEnableWindow(owner, TRUE);
    if (owner && WinQueryActiveWindow(HWND_DESKTOP) == 0)
        WinSetActiveWindow(HWND_DESKTOP, owner);
    return m.done ? m.result : DID_ERROR;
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
                pm_wake_locked(w->q.get());
            }
            else
                w->dismissed = true;
            active = w->active;
            owner = pm_win_locked(w->owner) ? w->owner : 0;
        }
        WinShowWindow(hwndDlg, FALSE);
        if (owner)
        {
            WinEnableWindow(owner, TRUE);
            if (active)
                WinSetActiveWindow(HWND_DESKTOP, owner);
        }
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
        return (MRESULT)FALSE;
    }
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
