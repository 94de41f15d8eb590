// The account commands of the main window. The main window's commands call these on the main
// thread.
#pragma once

struct AcctRecord;

// Installs the offer of a first account on a store without accounts (AcctCreateFromSettings).
void AcctCmdInstall();
// "Create New Account": the notebook on a new template; OK makes the account.
void AcctOnCreateAcct();
// Offered at start-up when no account was loaded: asks whether to create one.
void AcctCreateFromSettings();
// "Delete Account": the password check, the double warning (PROMDELACCT), then the account
// leaves the list and its directory is removed. Refused while a transfer of it runs.
void AcctOnDeleteAcct(AcctRecord* acct);
// "Account Settings..." (filters 0) and "Filters..." (filters 1); NULL is the current account.
// 1 when the settings were changed and saved, 0 when nothing happened (no account, wrong
// password, a transfer running, Cancel).
int AcctOnAcctSettings(AcctRecord* acct, int filters);
