// The main window as the modules below the windows reach it: its handles and close flag, the
// status texts of the accounts and the status line, the message list's update hold and columns,
// and the tray window's text. The window module installs its functions at start
// (MainWinInstallHooks); until then the calls do nothing (and return 0 or an empty text).
#pragma once

#include <atomic>
#include <string>

#include "platform/pm/pm.h"

struct AcctRecord;

// The main frame and client windows; 0 until the main window made them.
extern HWND g_hwnd_main_frame;
extern HWND g_hwnd_main_client;
// Set by the main window's close handling: while it is set nothing asks for confirmation.
extern std::atomic<int> g_main_win_closing;
// While set (the start), the main window sets the mouse pointer over its controls from the
// current account's pointer number; filter runs and re-indexing clear it for their time.
extern std::atomic<int> g_main_win_pointer_update;


// The window module's side of the calls below.
struct MainWinHooks
{
    int (*set_fetch_status)(const char* text, AcctRecord* acct);
    int (*set_send_status)(const char* text, AcctRecord* acct);
    void (*set_status_text)(const char* text);
    int (*set_acct_status_text)(const char* text, AcctRecord* acct);
    void (*update_status_line)(HWND client, int id);
    void (*enable_update)(int enable);
    void (*init_columns)(const int* codes);
    std::string (*tray_update_text)();
    void (*tray_flash_thread)(void* arg);
};
// Installs the window module's functions (the record stays the caller's and must outlive the
// calls); NULL takes them away.
void MainWinSetHooks(const MainWinHooks* hooks);

// Store the text (cut to 255 characters) as the account's fetch or send status; 0 without an
// account, else 1. Callable from any thread.
int MainWinSetFetchStatus(const char* text, AcctRecord* acct);
int MainWinSetSendStatus(const char* text, AcctRecord* acct);

// The main status line (field 300).
// Shows the text (NULL: empty) in the status line.
void MainWinSetStatusText(const char* text);
// Shows the text only when the account is the current account; 0 otherwise.
int MainWinSetAcctStatusText(const char* text, AcctRecord* acct);
// Fly-over help of a tool button, or (any other id, 0 always refreshes) the current folder's
// counts, else the welcome text.
void MainWinUpdateStatusLine(HWND client, int id);

// Holds (0) or releases (1) the message list's updates. With the GLOBAL setting
// DISABLE_WINDOW_UPDATE holds nest: the list is hidden at the first hold and shown again when
// the last one is released; without it a release clears every hold and shows the list.
void MainWinMContEnableUpdate(int enable);
// Builds the message list's detail columns from up to 14 column codes ended by 0 (1 status icon,
// 2 state icon, 3 Date, 4 Time, 5 Subject, 6 From e-mail, 7 From name, 8 To e-mail, 9 To name,
// 10 Size; 11 after a column ends the left pane; others make no column). Each column's
// pUserData is its code.
void MainWinInitMCont(const int* codes);

// Sets the tray window's text from the accounts' unread-mail flags ("%s - %d account%s unread
// mail" or "No new mail") and returns it.
std::string TrayUpdateText();
// Thread entry: flashes the minimised tray window until it is stopped or the window is gone.
// Least form: returns at once.
void TrayFlashThread(void* arg);
