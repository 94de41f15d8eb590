// Loaded accounts: loading, lookup, start-up actions and shutdown.
#pragma once

struct AcctRecord;

// Start-up: loads and checks every account and starts their dropbox threads.
void AcctTestAccounts();
// Start-up actions: default account, poll timers, fetch and send at start.
void AcctProcessStartup();
// Shutdown of all accounts (waits for accounts still receiving).
void AcctCloseAccounts();
// Classifier database maintenance at shutdown.
void AcctBogoDbMaintenance();
// The first account in list order whose name or directory equals text without regard to
// case; NULL for NULL or "" or when none matches.
AcctRecord* AcctFindAccount(const char* text);

// The loaded accounts in load order.
AcctRecord* acct_list_first();
AcctRecord* acct_list_next(AcctRecord* acct);
