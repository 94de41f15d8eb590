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

// Window procedure of CorvelReadWin.
MRESULT EXPENTRY ReadWinWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// Idle work while a read window (its frame) is active: its menu items.
void ReadWinUpdateMenus(HWND frame);
