// The address book window ("Address Book Manager"): the books on the left, the entries of the
// shown book on the right, a tool bar above and a status line below. At most one exists.
#pragma once

#include "address/addrwin.h"
#include "platform/pm/pm.h"

struct AddrEntry;
struct AddrBook;

// Installs the window's functions for the modules below (address/addrwin.h) and the vCard key
// functions; called once at start.
void AddrWinInstallHooks();
// Opens the window, or restores, activates and raises the open one.
void addrwin_create_win();
// Window procedure of CorvelAddrWin.
MRESULT EXPENTRY AddrWinWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// Idle work while the window is active: enables the menu items and tool buttons by the state.
void AddrWinUpdateMenus();
// The open window's client, 0 while it is closed.
HWND AddrWinClient();
// Closes the window and the address search window when they are open (at the program's end,
// before the address store is freed).
void AddrWinCloseAll();
