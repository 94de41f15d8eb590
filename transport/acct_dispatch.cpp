// Account fetch and send dispatch.
#include "transport/acct_dispatch.h"

#include <atomic>
#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "compose/compwin.h"
#include "core/cnrrec.h"
#include "core/filedir.h"
#include "core/help.h"
#include "core/log.h"
#include "core/mainwin_hooks.h"
#include "core/msgbox.h"
#include "core/msgbox_internal.h"
#include "core/progress.h"
#include "core/settings.h"
#include "core/winops.h"
#include "platform/dos/dos.h"
#include "platform/pm/pm_ctl.h"
#include "platform/pm/pm_dlg.h"
#include "store/acct.h"
#include "store/acct_load.h"
#include "store/acct_pass.h"
#include "store/ini.h"
#include "store/message_reply.h"
#include "transport/conn.h"
#include "transport/local_fetch.h"
#include "transport/neterr.h"
#include "transport/pop3.h"
#include "transport/script.h"
#include "transport/smtp.h"
#include "transport/svrview.h"


namespace {

// Decides whether an account may fetch, send, show its server view or open a compose window, then
// hands the work to the routine its settings select. Each request passes checks first, among them
// the password prompt for a locked account, and a refusal returns 0. The claim and release
// functions keep the fetch counter, which the Fetch All status thread polls from its own thread.
// The dialogs get their data through the creation parameter and report back by the button's id.
const char* dispatch_name(const AcctRecord* acct)
{
    return acct->name ? acct->name : "";
}

HWND dispatch_server_view(const AcctRecord* acct)
{
    return (HWND)(ULONG)acct->server_view[ACCT_SV_WINDOW];
}

bool dispatch_reindexing(const AcctRecord* acct)
{
    return acct->reindex[ACCT_REINDEX_RUNNING] != 0;
}

// The mail store holds the account: its file system is the one whose free space counts.
const char* dispatch_store_path(const AcctRecord* acct)
{
    // The account's own store comes first, then the general mail store directory, then the current
    // directory, so the space check has a path in every case.
    if (acct->mail_store && *acct->mail_store)
        return acct->mail_store;
    const char* dir = filedir_kind_dir(FDK_MAILSTORE, nullptr);
    return dir && *dir ? dir : ".";
}

int dispatch_svrview(AcctRecord* acct, int quiet)
{
    return SvrView(acct, quiet);
}

// SENDAUTHINSECURE = 1 in acct.ini, every other record kept.
void dispatch_store_insecure(AcctRecord* acct)
{
    std::string path = acct->dir ? acct->dir : "";
    path += "\\acct.ini";
    IniFile* ini = IniOpen(path.c_str());
    if (!ini)
        return;
    // The existing records are read before the change, so that closing writes them back along with
    // it.
    IniLoad(ini);
    int32_t one = 1;
    IniSetBinary(ini, "SENDAUTHINSECURE", 4, &one);
    if (!IniClose(ini))
    {
        log_vwrite(1, 4, "AcctAskInsecureAuth: acct.ini of [%s] not written", dispatch_name(acct));
        std::free(ini); // IniClose keeps the store for a retry; nobody retries here
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The password prompt

namespace {

struct PasswordData
{
    // Room for 256 typed characters and the terminator. It points at UtilsPromptPassword's local
    // array, so it is valid only while the dialog runs.
    char* buffer; // 257 bytes
};

} // namespace

MRESULT EXPENTRY utils_password_dlg_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg)
    {
    case WM_INITDLG:
    {
        WinSendDlgItemMsg(hwnd, 102, EM_SETTEXTLIMIT, MPFROMSHORT(256), MPVOID);
        // The name shown is that of the current account, which is why UtilsPromptPassword sets
        // g_acct_current before it opens the dialog.
        AcctRecord* acct = g_acct_current.load();
        WinSetDlgItemText(hwnd, 103, acct && acct->name ? acct->name : "");
        WinSetWindowPtr(hwnd, QWL_USER, PVOIDFROMMP(mp2));
        UtilsPositionWindow(hwnd, 9);
        break;
    }
    case WM_COMMAND:
        // The text has to be fetched here: the default procedure called below dismisses the
        // dialog.
        if (SHORT1FROMMP(mp1) == DID_OK)
            if (auto* d = static_cast<PasswordData*>(WinQueryWindowPtr(hwnd, QWL_USER)))
                WinQueryDlgItemText(hwnd, 102, 257, d->buffer);
        break;
    case WM_HELP:
        if (g_help_instance)
            WinSendMsg(g_help_instance, HM_DISPLAY_HELP, MPFROMLONG(12100), MPFROMSHORT(HM_RESOURCEID));
        return 0;
    default:
        break;
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// Returns a heap string that the caller must wipe and free. Cancelling gives "", the same as
// typing nothing. The account stays the current one afterwards.
char* UtilsPromptPassword(AcctRecord* acct)
{
    g_acct_current = acct;
    char buffer[257] = "";
    PasswordData data{buffer};
    ULONG r;
    {
        UtilsQueueScope queue;
        r = WinDlgBox(HWND_DESKTOP, g_hwnd_main_client, utils_password_dlg_proc, NULLHANDLE, UTILS_DLG_PASSWORD,
                      &data);
    }
    char* result = strdup(r == DID_OK ? buffer : "");
    explicit_bzero(buffer, sizeof buffer); // the typed password leaves no copy behind
    return result;
}

// Asks only when the account is both protected and locked. Success does not clear locked, so a
// locked account is asked about again at each request until AcctUnlock succeeds.
int acct_check_password(AcctRecord* acct)
{
    if (!acct)
        return 0;
    if (!acct->pass_prot || !acct->locked)
        return 1;
    char* typed = UtilsPromptPassword(acct);
    if (!typed)
        return 0;
    // An empty entry fails before any comparison, so cancelling is refused even if the stored
    // password is empty.
    int ok = *typed && AcctCheckPassword(typed, acct->acct_pass ? acct->acct_pass : "");
    explicit_bzero(typed, std::strlen(typed));
    std::free(typed);
    return ok;
}

namespace {
std::atomic<int (*)(AcctRecord*)> g_pop_fetch_starter{PopFetchStartThread};
}

// Null puts the normal starter back. The pointer is atomic, so it can be exchanged while another
// thread is starting a fetch.
void AcctSetPopFetchStarter(int (*starter)(AcctRecord* acct))
{
    g_pop_fetch_starter = starter ? starter : PopFetchStartThread;
}

// The password comes last, so that nobody is asked for a fetch that another check refuses. quiet
// suppresses the re-index message and is passed on to the server view; it does not suppress the
// password prompt.
int AcctFetchMail(AcctRecord* acct, int quiet)
{
    if (!acct)
        return 0;
    if (dispatch_server_view(acct) && !acct->use_serv_view)
        return 0;
    if (dispatch_reindexing(acct))
    {
        if (!quiet)
            UtilsFyiBoxAsync("Account Fetch", "Fetching is disabled while a Re-Index All is in progress");
        return 0;
    }
    // The setting is in units of 2^20 bytes: 50 means 52428800. Widening before the shift matters,
    // as 4096 would already overflow 32 bits.
    if (!FileDirCheckDiskSpace((uint64_t)g_global.volume_min_space << 20, dispatch_store_path(acct)))
        return 0;
    if (!acct_check_password(acct))
        return 0;
    int started = 0;
    if (acct->recv_smtp)
        started = LocalFetchStartThread(acct);
    if (acct->recv_pop3)
    {
        // Both kinds of receiving may start in one call. The local fetch's result is kept if it is
        // nonzero; otherwise this one is returned.
        int r = acct->use_serv_view ? dispatch_svrview(acct, quiet) : g_pop_fetch_starter.load()(acct);
        if (!started)
            started = r;
    }
    return started;
}

int AcctSendMail(AcctRecord* acct)
{
    if (!acct || !acct_check_password(acct))
        return 0;
    if (dispatch_reindexing(acct))
    {
        UtilsFyiBoxAsync("Account Fetch", "Sending is disabled while a Re-Index All is in progress");
        return 0;
    }
    // The order decides when several are set: a custom send wins over sending by POP, and SMTP is
    // what remains.
    if (acct->cust_s)
        return CustomSendStartThread(acct);
    if (acct->send_pop)
        return PopSendQueuedStartThread(acct);
    return SmtpSendQueuedStartThread(acct);
}

void AcctFetchAll()
{
    for (AcctRecord* a = acct_list_first(); a; a = acct_list_next(a))
        if (a->fetchall_include)
            AcctFetchMail(a, 0);
    // Begun after the loop because the thread closes its window at the first look that finds no
    // account receiving. A refused account does not keep the others from being tried.
    if (g_global.show_fetchall_progress)
        PlatBeginThread(acct_fetch_all_status_thread, 64 * 1024, nullptr);
}

void acct_fetch_all_status_thread(void* arg)
{
    (void)arg;
    // The thread needs its own anchor block and message queue before it can work with windows.
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    ProgressShow(0);
    ProgressSetLine1("Fetch All Status");
    for (;;)
    {
        int idle = 0, receiving = 0;
        // The conditional picks which counter to increment. All accounts are counted, not just
        // those included in Fetch All: five accounts with two fetching show "[ 3] are idle - [ 2]
        // receiving".
        for (AcctRecord* a = acct_list_first(); a; a = acct_list_next(a))
            (__atomic_load_n(&a->fetch_count, __ATOMIC_RELAXED) ? receiving : idle)++;
        if (!receiving)
            break;
        char text[64];
        std::snprintf(text, sizeof text, "[%2d] are idle - [%2d] receiving", idle, receiving);
        ProgressSetLine2(text);
        // Looks again four times a second; an interrupted sleep also ends the display.
        if (DosSleep(250) != NO_ERROR)
            break;
    }
    ProgressClose();
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}

int AcctShowServerCount(AcctRecord* acct, HWND window)
{
    if (!acct)
        return 0;
    return PopShowCountStartThread(window, acct, MainWinSetFetchStatus);
}

int AcctServerView(AcctRecord* acct)
{
    if (!acct || !acct_check_password(acct))
        return 0;
    return dispatch_svrview(acct, 0);
}

// Succeeds only if the counter goes from 0 to 1 in a single step, so of several threads claiming
// at once just one gets true. The winner must call acct_fetch_release.
bool acct_fetch_claim(AcctRecord* acct)
{
    int idle = 0;
    return __atomic_compare_exchange_n(&acct->fetch_count, &idle, 1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

void acct_fetch_release(AcctRecord* acct)
{
    int count = __atomic_load_n(&acct->fetch_count, __ATOMIC_SEQ_CST);
    // A failed exchange reloads count, and the test against 0 is repeated with the new value. The
    // counter therefore never drops below 0, and a release without a claim changes nothing.
    while (count > 0 && !__atomic_compare_exchange_n(&acct->fetch_count, &count, count - 1, false,
                                                     __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
    {
    }
}

int AcctEnableStopTransfer(AcctRecord* acct)
{
    if (!acct)
        return 0;
    int busy = __atomic_load_n(&acct->receiving_count, __ATOMIC_RELAXED) > 0 ||
               __atomic_load_n(&acct->sending_count, __ATOMIC_RELAXED) > 0;
    UtilsEnableMenuItem(UtilsMainFrame(), ACCT_MENU_STOP_TRANSFER, busy);
    return 1;
}

// Only raises the flags and returns without waiting; a running transfer ends when it notices them.
// The result is 1 even if nothing is being transferred.
int AcctStopTransfer(AcctRecord* acct)
{
    if (!acct)
        return 0;
    __atomic_store_n(&acct->recv_stop, 1, __ATOMIC_RELEASE);
    acct->send_stop = 1;
    return 1;
}

int AcctShowErrorLog(AcctRecord* acct)
{
    if (!acct)
        return 0;
    // An account has one error log dialog at a time; while it is open, a further request returns
    // 0.
    if (neterr_dialog_of(acct))
        return 0;
    return NetErrShowLog(acct) ? 1 : 0;
}

MRESULT EXPENTRY acct_insecure_auth_dlg_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg)
    {
    case WM_INITDLG:
        WinSetWindowPtr(hwnd, QWL_USER, PVOIDFROMMP(mp2));
        WinSetDlgItemText(hwnd, 101,
                          "Warning!:\n There is no secure Authentication method available for the Send server. "
                          "Continue with a less secure log on for this message?");
        UtilsPositionWindow(hwnd, 9);
        return 0;
    case WM_COMMAND:
    {
        ULONG id = SHORT1FROMMP(mp1);
        if (id == 1 || id == 2)
        {
            auto* acct = static_cast<AcctRecord*>(WinQueryWindowPtr(hwnd, QWL_USER));
            // The check box counts only together with button 1. Ticking it and then choosing 2
            // neither changes the account nor writes its file.
            if (id == 1 && acct && SHORT1FROMMR(WinSendDlgItemMsg(hwnd, 102, BM_QUERYCHECK, nullptr, nullptr)))
            {
                acct->send_auth_insecure = 1;
                dispatch_store_insecure(acct);
            }
            // The id passed here becomes WinDlgBox's result, which AcctAskInsecureAuth compares
            // with 1.
            WinDismissDlg(hwnd, id);
            return 0;
        }
        break;
    }
    default:
        break;
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// Does not look at send_auth_insecure, so it asks at every call; a caller that honours the stored
// answer has to test it first.
int AcctAskInsecureAuth(AcctRecord* acct)
{
    if (!acct)
        return 0;
    ULONG r = WinDlgBox(HWND_DESKTOP, UtilsMainFrame(), acct_insecure_auth_dlg_proc, NULLHANDLE,
                        ACCT_DLG_INSECURE_AUTH, acct);
    return r == 1;
}

int AcctUnlock(AcctRecord* acct)
{
    if (!acct)
        return 0;
    bool ok = !acct->pass_prot || !acct->locked || acct_check_password(acct);
    if (ok)
    {
        // Also reached when the account was not locked at all, so a call for an open account
        // starts its timer too.
        acct->locked = 0;
        AcctStartTimer(acct);
        return 1;
    }
    acct->locked = 1;
    // Collapsing the account's record hides its folders again after a failed password.
    if (HWND tree = UtilsMainChild(UTILS_CNR_FOLDERS))
        WinSendMsg(tree, CM_COLLAPSETREE, MPFROMP(&acct->core), nullptr);
    return 0;
}

// An account without password protection cannot be locked and gives 0. Transfers already running
// are not told to stop.
int AcctLock(AcctRecord* acct)
{
    if (!acct || !acct->pass_prot)
        return 0;
    AcctStopTimer(acct);
    acct->locked = 1;
    // Posted, so the view may still be open when this returns.
    if (HWND sv = dispatch_server_view(acct))
        WinPostMsg(sv, WM_CLOSE, nullptr, nullptr);
    return 1;
}

// The password and the sender address are checked before the request is handed on; after a refusal
// here it has not been touched.
HWND AcctOpenCompWin(AcctRecord* acct, CompRequest* req)
{
    if (!acct || !req)
        return 0;
    if (!acct_check_password(acct))
        return 0;
    if (!MessageCheckFromAddress(acct))
        return 0;
    return CompWinCreateWin(acct, req);
}
