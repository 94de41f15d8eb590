// The main window: frame and client of the class CorvelMainWin.
#pragma once

#include "platform/pm/pm.h"

// The main frame and client windows; 0 until MainWinCreateWin made them.
extern HWND g_hwnd_main_frame;
extern HWND g_hwnd_main_client;

// Module start-up and shutdown: the main window's two mutexes.
void MainWinInit();
void MainWinClose();
// Creates the main frame and client and stores their handles.
void MainWinCreateWin();
// Position and size of the main frame at start-up, minimised when asked.
void MainWinPlaceAtStart(int minimized);
// Shows and activates the main frame.
void MainWinShowAtStart();
// After the message loop: frees the main window's remaining data and hides the frame.
void MainWinOnClose();
// Idle work while the main frame is active: menu items and tool-bar states.
void MainWinUpdateMenus();
// Window procedure of CorvelMainWin.
MRESULT EXPENTRY MainWinWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
