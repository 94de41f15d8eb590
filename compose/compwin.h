// The composition window.
#pragma once

#include <string>

#include "platform/pm/pm.h"

struct AcctRecord;
struct CompRequest;

// Module start-up: the composition windows' mutex. CompWinClose does nothing.
void CompWinInit();
void CompWinClose();
// Window procedure of CorvelCompWin.
MRESULT EXPENTRY CompWinWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// Idle work while a composition window (its frame) is active: its menu items.
void CompWinUpdateMenus(HWND frame);

// Opens a composition for the account filled from the request, which it takes over (the
// caller's record is cleared: lists, strings and attachments now belong to the composition);
// the body file, when given, is read at once. The composition's handle, 0 when none was opened
// (the request then stays the caller's). The source message and the first record of the source
// list remember the composition.
HWND CompWinCreateWin(AcctRecord* acct, CompRequest* req);

// The compositions opened so far, oldest first (for the callers' checks): the request as taken
// over (account set) and the text of its body file.
int CompWinOpenCount();
const CompRequest* CompWinOpenRequest(int index);
const std::string& CompWinOpenBody(int index);
HWND CompWinOpenHandle(int index);
// Ends every composition and frees what it holds.
void CompWinCloseAll();
