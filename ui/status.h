// Status texts of the transfers: each account keeps its last fetch and send status.
#pragma once

#include "platform/pm/pm.h"

struct AcctRecord;

// Store the text (cut to 255 characters) as the account's fetch or send status; 0 without an
// account, else 1. Callable from any thread.
int MainWinSetFetchStatus(const char* text, AcctRecord* acct);
int MainWinSetSendStatus(const char* text, AcctRecord* acct);

// The main status line (field 300).
// Shows the text (NULL: empty) in the status line.
void MainWinSetStatusText(const char* text);
// Shows the text only when the account is the current account; 0 otherwise.
int MainWinSetAcctStatusText(const char* text, AcctRecord* acct);
// Fly-over help of a tool button, or (any other id, 0 always refreshes) the current folder's
// counts, else the welcome text.
void MainWinUpdateStatusLine(HWND client, int id);
// What the status line shows now (into buf, at most size - 1 bytes); its length.
int MainWinQueryStatusText(char* buf, int size);
