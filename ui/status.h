// Status texts of the transfers: each account keeps its last fetch and send status; the main
// status line. The modules below the windows reach them through core/mainwin_hooks.h.
#pragma once

#include "core/mainwin_hooks.h"
#include "platform/pm/pm.h"

struct AcctRecord;

// The window module's side of MainWinSetFetchStatus, MainWinSetSendStatus,
// MainWinSetStatusText, MainWinSetAcctStatusText and MainWinUpdateStatusLine.
int mainwin_set_fetch_status(const char* text, AcctRecord* acct);
int mainwin_set_send_status(const char* text, AcctRecord* acct);
void mainwin_set_status_text(const char* text);
int mainwin_set_acct_status_text(const char* text, AcctRecord* acct);
void mainwin_update_status_line(HWND client, int id);

// What the status line shows now (into buf, at most size - 1 bytes); its length.
int MainWinQueryStatusText(char* buf, int size);
