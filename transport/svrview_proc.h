// The server view window's procedure and idle work.
#pragma once

#include "platform/pm/pm.h"

// Window procedure of CorvelServerViewWin.
MRESULT EXPENTRY SvrViewWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// Idle work while a server view (its frame) is active: its menu items by its state.
void SvrViewUpdateMenu(HWND frame);
