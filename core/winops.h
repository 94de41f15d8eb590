// Window, dialog and thread operations shared by many windows.
#pragma once

#include "platform/pm/pm.h"

// Moves the window (size unchanged) relative to its owner (when visible and valid), else the
// main frame (when it has no owner: the desktop as owner is none), by mode: 2 above left, 3
// above right, 4 below left, 5 below right, 7 left, 8 right, others centred; 9 is the setting
// DIALOGPOSN. Without either it is centred on the desktop. Kept in the desktop's work area and
// brought to the top.
void UtilsPositionWindow(HWND hwnd, int mode);
// The new bottom-left corner for a window of size w x h by a reference rectangle and mode
// (9 not resolved here), kept in the work area (one larger than it keeps its top left corner
// there).
POINTL utils_position_for(int mode, LONG x, LONG y, LONG width, LONG height, LONG w, LONG h, const RECTL& work);
// A dialog grows so that the word-wrapped text of its control id shows whole: the control grows
// upwards by what its text needs (as far as the work area allows), the controls above it move
// up and the frame grows with them, its top edge staying where it was.
void utils_dlg_fit_text(HWND dlg, ULONG id);

// The standard open dialog starting at file_name (with a folder part) or the remembered folder
// USERPATH followed by file_name; on a choice USERPATH becomes its folder (ending with the
// separator) and the full path is returned as a heap text; NULL when cancelled.
char* UtilsFileOpenDialog(HWND owner, const char* title, const char* file_name);
// The same as a save dialog: the file chosen need not exist.
char* UtilsFileSaveDialog(HWND owner, const char* title, const char* file_name);

// Loads dialog dlg_id as a new last page of the notebook with its tab text (a major tab; none
// for NULL or "") and status text; reset_width starts the widest-tab measure anew. Returns the
// page id, 0 on failure.
ULONG UtilsNotebookInsertPage(HWND notebook, ULONG dlg_id, PFNWP dlg_proc, const char* tab_text,
                              const char* status_text, void* create_params, int reset_width);
// Sends WM_USER with the profile to every page window in order; a page answering -1 stops the
// walk, closes the profile and gives 0. 1 when every page accepted.
int UtilsNotebookSavePages(HWND notebook, HINI profile);

// Sets or clears MIA_DISABLED of the menu item id in the frame's menu (submenus included) and
// enables or disables the client's child window of the same id.
void UtilsEnableMenuItem(HWND frame, ULONG id, int enable);

// Writes the frame's position as the 36-byte record "SWP" of application app (little-endian
// words: flags, cy, cx, y, x, then four zero words) and keeps it in *kept when given.
struct SettingsSwp;
void UtilsSaveWindowPos(HINI hini, const char* app, HWND frame, SettingsSwp* kept);

// Sunken frame just outside the rectangle when draw is non-zero.
void UtilsDraw3DFrame(HPS hps, const RECTL* rect, int draw);
// Characters of text (of its first 512) that fit into width pixels with "..." appended; 0 for
// NULL or "".
int UtilsTextFitCount(HPS hps, const char* text, LONG width);

// Sets the calling thread's priority class (1 idle, 2 regular, 3 time-critical, 4 foreground
// server); returns the class remembered before the call.
int UtilsSetCPUPriority(int pclass);
int UtilsProcessId();
// The calling thread's id, as log lines print it with "(%02d)".
int UtilsThreadId();

struct SettingsRgb;
// A colour (attr PP_FOREGROUNDCOLOR or PP_BACKGROUNDCOLOR) or the font the user dropped on a
// window: stored in *out and written to CORVEL.INI GLOBAL key at once. 0 when the window has
// none of its own.
int settings_store_pres_colour(HWND window, ULONG attr, const char* key, SettingsRgb* out);
int settings_store_pres_font(HWND window, const char* key, char* out);
