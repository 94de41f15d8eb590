// The composition window.
#pragma once

#include "platform/pm/pm.h"

// Module start-up: the composition windows' mutex. CompWinClose does nothing.
void CompWinInit();
void CompWinClose();
// Window procedure of CorvelCompWin.
MRESULT EXPENTRY CompWinWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// Idle work while a composition window (its frame) is active: its menu items.
void CompWinUpdateMenus(HWND frame);
