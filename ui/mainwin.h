// The main window: frame and client of the class CorvelMainWin, its folder tree, message list,
// tool bar and status fields.
#pragma once

#include "core/mainwin_hooks.h"
#include "platform/pm/pm.h"

// Module start-up and shutdown: the main window's two mutexes; the start installs the main
// window's functions for the modules below it (MainWinInstallHooks).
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
// The frame's title: the program's name and the current account's, or "No Account Selected".
void MainWinSetTitle();
// Sorts the current folder by the column of code (1 to 10): its sort key moves to the front of
// the folder's order, or the direction turns when it is first already. Only while GLOBAL
// FOLDER_SORT_TRANSIENT_ENABLE is on.
void mainwin_folder_sort_set(int code);
// The folder tree's sort callback: the tree texts without regard to case.
SHORT EXPENTRY MainWinTreeSortCompare(PRECORDCORE r1, PRECORDCORE r2, PVOID storage);
// Installs the window functions that the modules below the windows call: the main window's
// status, list and tray functions (core/mainwin_hooks.h), the Folder Settings dialog and
// printing.
void MainWinInstallHooks();
// The window module's side of MainWinMContEnableUpdate and MainWinInitMCont.
void mainwin_mcont_enable_update(int enable);
void mainwin_init_mcont(const int* codes);
// Window procedure of CorvelMainWin.
MRESULT EXPENTRY MainWinWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// Fills the "Apply Manual Filters" submenu (1109 of the main menu, popup 0; 19024 of a message
// pop-up menu, popup 1) with the current account's manual filters: ids from 60000 (main) or
// 62000 (pop-up) on, disabled for a disabled filter; a full menu continues in a "More..."
// submenu. The main menu's items of the last fill are removed first.
void MainWinFillManualFilterMenu(HWND menu, int popup);
