// Account fetch and send dispatch: the gate every fetch, send, server count, server view and
// composition request of an account passes (password lock, a running Re-Index All, free disk
// space, one fetch thread per account), and the account commands on running transfers.
#pragma once

#include "platform/pm/pm.h"

struct AcctRecord;
struct CompRequest;

enum
{
    ACCT_SV_WINDOW = 0,        // word of the server-view block that holds its window
    ACCT_REINDEX_RUNNING = 2,  // word of the re-index block: a Re-Index All is in progress
    ACCT_MENU_STOP_TRANSFER = 1551,
    ACCT_DLG_INSECURE_AUTH = 1250,
    UTILS_DLG_PASSWORD = 12345,
};

// Password Verification for the account (made the current account): the typed text (at most
// 256 characters) as a heap text, "" when cancelled.
char* UtilsPromptPassword(AcctRecord* acct);
MRESULT EXPENTRY utils_password_dlg_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// The password check of a locked, protected account: 1 when the operation may go on (no
// prompt when the account is not protected or not locked), 0 for a wrong or cancelled password.
// The account stays locked.
int acct_check_password(AcctRecord* acct);

// Fetch for one account (quiet 1 from the poll timer, 0 from commands). 0 when nothing was
// started.
int AcctFetchMail(AcctRecord* acct, int quiet);
// One fetch per account: claims it (its fetch count from 0 to 1), false when a fetch runs;
// the end of a fetch takes its count back (never below 0).
bool acct_fetch_claim(AcctRecord* acct);
void acct_fetch_release(AcctRecord* acct);
// The starter of the POP3 fetch thread (PopFetchStartThread unless replaced); NULL restores it.
void AcctSetPopFetchStarter(int (*starter)(AcctRecord* acct));
// Sends the account's queued mail. 0 when nothing was started.
int AcctSendMail(AcctRecord* acct);
// "Fetch All Accounts": every account marked for it, then the status window.
void AcctFetchAll();
void acct_fetch_all_status_thread(void* arg);
// "Message Count on Server".
int AcctShowServerCount(AcctRecord* acct, HWND window);
// "Remote Control".
int AcctServerView(AcctRecord* acct);
// Enables "Stop Message Transfer" while the account receives or sends.
int AcctEnableStopTransfer(AcctRecord* acct);
// "Stop Message Transfer": asks the account's transfer threads to stop.
int AcctStopTransfer(AcctRecord* acct);
// "Account Error Log": opens the network error log dialog unless it is open.
int AcctShowErrorLog(AcctRecord* acct);
// Dialog 1250, modal to the main window: TRUE when the user answers Yes.
int AcctAskInsecureAuth(AcctRecord* acct);
MRESULT EXPENTRY acct_insecure_auth_dlg_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// Unlocking and locking of a password-protected account (its tree expanded or collapsed).
int AcctUnlock(AcctRecord* acct);
int AcctLock(AcctRecord* acct);
// Opens a composition for the account from the request: the composition's handle, 0 when a
// check refused (the request then stays the caller's).
HWND AcctOpenCompWin(AcctRecord* acct, CompRequest* req);
