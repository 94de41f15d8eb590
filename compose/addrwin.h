// The address book window.
#pragma once

#include "platform/pm/pm.h"

// The address book window's frame; 0 while it is not open.
extern HWND g_hwnd_addr_frame;

// Window procedure of CorvelAddrWin.
MRESULT EXPENTRY AddrWinWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// Idle work while the address book window is active; returns at once when it does not exist.
void AddrWinUpdateMenus();
