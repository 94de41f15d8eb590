// The read window. Found lists: the e-mail addresses and URLs that a scan of the shown text
// found (filled by UtilsCollectLinks), each string kept once without regard to case.
#pragma once

#include <cstdint>

// One found list; every slot holds a heap string, those beyond count "".
struct ReadWinFoundList
{
    uint32_t count;
    uint32_t capacity; // 8 at creation, doubled when full
    char** items;
};

// Adds a copy of text unless the list holds it already (compared without regard to case).
// Nothing happens while the list is missing or when memory is short.
void ReadWinFoundUrlAdd(const char* text);
void ReadWinFoundAddrAdd(const char* text);
// Frees the list and makes a fresh empty one with 8 slots.
void ReadWinFoundUrlReset();
void ReadWinFoundAddrReset();
// The string at index; null when the list is missing or index is not below its count.
const char* ReadWinFoundUrlGet(uint32_t index);
const char* ReadWinFoundAddrGet(uint32_t index);

// Start-up and shutdown of the found lists: ReadWinInit makes both lists, ReadWinClose frees them.
void ReadWinInit();
void ReadWinClose();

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
