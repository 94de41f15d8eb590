// The read window. Its found lists (the addresses and URLs of the shown text) are in
// format/textscan.h.
#pragma once

#include "platform/pm/pm.h"

struct AttachInfo;
struct MessageRecord;

// Opens a read window on the message with the window flag, or activates the one open on it; the
// inbox flag block's first word becomes 0. The window, 0 for no message.
HWND ReadWinCreateWin(MessageRecord* msg, int window_flag);
// The read windows opened so far, oldest first (for the callers' checks), and their end.
int ReadWinOpenCount();
MessageRecord* ReadWinOpenMessage(int index, int* window_flag);
void ReadWinCloseAll();
// Decodes the section of the message into a new file of the temporary folder and opens it with
// the program its type is associated with. The file's path (heap text), NULL when it could not
// be written.
char* ReadWinDocumentOpen(MessageRecord* msg, const AttachInfo* info);

// Window procedure of CorvelReadWin.
MRESULT EXPENTRY ReadWinWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// Idle work while a read window (its frame) is active: its menu items.
void ReadWinUpdateMenus(HWND frame);
