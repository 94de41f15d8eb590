// The server view window of an account.
#pragma once

#include "platform/pm/pm.h"

// Shows the text in the status field (9030) of the server view window.
void SvrViewSetStatus(HWND window, const char* text);

struct AcctRecord;

// Opens or raises the account's server view; with the automatic flag set it does nothing and
// returns the flag. 1 when the view shows.
int SvrView(AcctRecord* acct, int automatic);
// Destroys every account's open server view (at the program's end, before the accounts go).
void SvrViewCloseAll();
