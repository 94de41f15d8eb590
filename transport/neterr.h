// The network error log of an account: acctnet.log in the account directory, newest entry
// first, and the modeless "Network Error Log" dialog (25603) that shows and empties it.
#pragma once

#include <string>

#include "platform/pm/pm.h"

struct AcctRecord;

// Adds one entry "time ==> text: detail" (the detail's first line, at most 256 characters)
// at the top of the account's acctnet.log, and shows the new log in the account's open dialog.
void NetErr(AcctRecord* acct, const char* text, const char* detail);
// Loads the dialog for the account; its window, 0 without an account.
HWND NetErrShowLog(AcctRecord* acct);
// The dialog procedure.
MRESULT EXPENTRY neterr_dlg_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// The account's open log dialog (0 when none is open) and its setter.
HWND neterr_dialog_of(const AcctRecord* acct);
void neterr_set_dialog(const AcctRecord* acct, HWND hwnd);

// One entry line without its line end, for the time stamp text given.
std::string neterr_log_line(const char* stamp, const char* text, const char* detail);
