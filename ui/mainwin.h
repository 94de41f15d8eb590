// The main window: frame and client of the class CorvelMainWin.
#pragma once

#include <atomic>

#include "platform/pm/pm.h"

// The main frame and client windows; 0 until MainWinCreateWin made them.
extern HWND g_hwnd_main_frame;
extern HWND g_hwnd_main_client;

// Module start-up and shutdown: the main window's two mutexes.
void MainWinInit();
void MainWinClose();
struct SemRecord;

// Creates the main frame and client and stores their handles.
void MainWinCreateWin();
// The message-list mutex made by MainWinInit.
SemRecord* MainWinMsgListMutex();
// Position and size of the main frame at start-up, minimised when asked.
void MainWinPlaceAtStart(int minimized);
// Shows and activates the main frame.
void MainWinShowAtStart();
// After the message loop: frees the main window's remaining data and hides the frame.
void MainWinOnClose();
// Idle work while the main frame is active: menu items and tool-bar states.
void MainWinUpdateMenus();
// Holds (0) or releases (1) the message list's updates. With the GLOBAL setting
// DISABLE_WINDOW_UPDATE holds nest: the list is hidden at the first hold and shown again when
// the last one is released; without it a release clears every hold and shows the list.
void MainWinMContEnableUpdate(int enable);
// Window procedure of CorvelMainWin.
MRESULT EXPENTRY MainWinWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// Set by the main window's close handling: while it is set nothing asks for confirmation.
extern std::atomic<int> g_main_win_closing;

// Builds the message list's detail columns from up to 14 column codes ended by 0 (1 status icon,
// 2 state icon, 3 Date, 4 Time, 5 Subject, 6 From e-mail, 7 From name, 8 To e-mail, 9 To name,
// 10 Size; 11 after a column ends the left pane; others make no column). Each column's
// pUserData is its code.
void MainWinInitMCont(const int* codes);

// Fills the "Apply Manual Filters" submenu (1109 of the main menu, popup 0; 19024 of a message
// pop-up menu, popup 1) with the current account's manual filters: ids from 60000 (main) or
// 62000 (pop-up) on, disabled for a disabled filter; a full menu continues in a "More..."
// submenu. The main menu's items of the last fill are removed first.
void MainWinFillManualFilterMenu(HWND menu, int popup);
