// Status texts of the transfers: each account keeps its last fetch and send status.
#pragma once

struct AcctRecord;

// Store the text (cut to 255 characters) as the account's fetch or send status; 0 without an
// account, else 1. Callable from any thread.
int MainWinSetFetchStatus(const char* text, AcctRecord* acct);
int MainWinSetSendStatus(const char* text, AcctRecord* acct);
