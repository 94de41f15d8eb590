// The composition window.
#pragma once

#include <string>

#include "platform/pm/pm.h"

struct AcctRecord;
struct CompRequest;
struct NameAndId;

// Module start-up: the composition windows' mutex. CompWinClose does nothing.
void CompWinInit();
void CompWinClose();
// The security operations of the Security menu (the PGP module installs them at start; without
// them, or without a PGP program, the menu goes).
struct CompWinSecurityOps
{
    int (*available)();                   // 1 when a PGP program was found
    // Applies the security bits (1 encrypt, 2 sign, 4 public key, 8 fingerprint) to the body
    // file; recipients are the message's addresses. 1 done, 0 failed.
    int (*apply)(AcctRecord* acct, int bits, const char* file, const NameAndId* recipients);
    int (*status)(const char* file);      // the armoured blocks the file now holds
};
void CompWinSetSecurityOps(const CompWinSecurityOps* ops);
const CompWinSecurityOps* CompWinSecurity();

// Window procedure of CorvelCompWin.
MRESULT EXPENTRY CompWinWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// Idle work while a composition window (its frame) is active: its menu items.
void CompWinUpdateMenus(HWND frame);

// Opens a composition window for the account filled from the request, which it takes over (the
// caller's record is cleared: lists, strings and attachments now belong to the composition; a
// NULL request opens an empty one); the body file, when given, is read at once and stays the
// caller's. When the request's first source message has a composition already, that window is
// raised instead (the request's contents are freed). The composition's frame, 0 when none could
// be made (the request then stays the caller's). The source message and the first record of the
// source list remember the frame.
HWND CompWinCreateWin(AcctRecord* acct, CompRequest* req);

// The compositions open now, oldest first (for the callers' checks): the request as taken over
// (account set; its attachment chain is the window's), the text its body started with, its frame.
int CompWinOpenCount();
const CompRequest* CompWinOpenRequest(int index);
const std::string& CompWinOpenBody(int index);
HWND CompWinOpenHandle(int index);
// Closes every composition without a question and frees what it holds.
void CompWinCloseAll();

// Writes the composition's backup file afresh, the message as it stands, and gives its path,
// the account and the body text as the window shows it; "" when frame is no composition or the
// backup could not be written.
std::string CompWinPrintBackup(HWND frame, AcctRecord** acct, std::string* body);
// The printing of the Print commands (no_dialog for Print (Default)), installed by the window
// module at start; until then they print nothing.
typedef int (*CompWinPrintFn)(HWND frame, int no_dialog);
void CompWinSetPrintFn(CompWinPrintFn fn);
