// The read window. Its found lists (the addresses and URLs of the shown text) are in
// format/textscan.h.
#pragma once

#include "platform/pm/pm.h"

struct AcctRecord;
struct AttachInfo;
struct MessageRecord;

// Opens a read window on the message (window_flag non-zero: opened from the search results),
// or activates the one open on it; the inbox flag block's first word becomes 0. The frame, 0
// for no message or when it could not be made.
HWND ReadWinCreateWin(MessageRecord* msg, int window_flag);
// 1 while ReadWinCreateWin builds a window.
extern int g_readwin_creating;
// The read windows open, oldest first (for the callers' checks), and their end.
int ReadWinOpenCount();
MessageRecord* ReadWinOpenMessage(int index, int* window_flag);
HWND ReadWinOpenFrame(int index);
void ReadWinCloseAll();
// Decodes the section of the message into the temporary folder under its file name (reduced to
// one safe file-name component) and opens it by its kind: an attached message in a read
// window, a public key for the keyring, a one-line URL in the browser, else with the program
// its type is associated with or the desktop's opener. The decoded file's path (heap text),
// NULL when none was written.
char* ReadWinDocumentOpen(MessageRecord* msg, const AttachInfo* info);
// An attached message filed into the account's Transient (else Trash) folder and opened.
void Rfc822Open(MessageRecord* msg, const AttachInfo* info);
// A message file of the command line copied into that folder and opened; 0 when done, else the
// error of the copy.
int CmdLineRfc822Open(AcctRecord* acct, const char* file);
// The message file named on the command line (CMDLINE.EXT, deleted once read) opened for the
// default account, else the first (the main window's command 32112).
void ReadWinOpenCommandLineFile();

// The message's body text as the read window shows it (an HTML body turned into text) in a new
// temporary file; preview_kb as ParseMIMECopyBody. The path (heap; the caller deletes the file
// and frees it), NULL when the message has no text body.
char* readwin_body_file(MessageRecord* msg, int preview_kb);

// Window procedure of CorvelReadWin, and the subclass of its frame.
MRESULT EXPENTRY ReadWinWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT EXPENTRY ReadWinFrameProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// Idle work while a read window (its frame) is active: its menu items.
void ReadWinUpdateMenus(HWND frame);
// Close handling: the view and attachment records freed, the frame destroyed.
void readwin_close(HWND client);
// The view and attachment records freed (also when the window goes without a close).
void readwin_release(HWND client, int closing);
// The window now shows msg (navigation).
void readwin_moved_to(HWND frame, MessageRecord* msg);
// The message search results container navigation walks (0 while that window is closed).
// and the message of one of its records (installed by that window).
extern HWND g_readwin_search_results;
extern MessageRecord* (*g_readwin_search_hit_message)(struct RECORDCORE* record);
