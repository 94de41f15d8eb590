// Error dialog and message boxes: the Error dialog with a description and a detail text (modal,
// or in a thread of its own that closes itself after 60 seconds), information, FYI and question
// boxes, the Error List, and the Password and Reply Verification prompts.
//
// Without a display nobody can answer a box: the window layer answers it by its no-display
// policy (a message box by its default button) and hands its texts to utils_box_log_hook. The
// Error dialog family then runs as a message box with the same texts (OK is its default), so a
// question that the client asks as an Error dialog is answered OK as a message box would be.
#pragma once

#include "platform/pm/pm.h"

// One Error dialog: the texts are heap copies owned by the record, freed with it.
struct UtilsErrorDlgParams
{
    HWND owner;        // the main frame; the desktop when there is none
    char* description; // or NULL
    char* detail;      // or NULL
    char* detail_file; // a file whose contents become the detail text, or NULL
    char* title;       // or NULL
    int layout;        // 0: OK and Cancel (25602); else the single button Acknowledge (25604)
    int auto_close;    // 1: closes itself after 60 seconds (timer 2383)
    int reserved;      // always 1
};

// Dialog resources and the auto-close timer.
enum
{
    UTILS_DLG_ERROR = 25602,
    UTILS_DLG_ERROR_NOTE = 25604,
    UTILS_DLG_ERROR_LIST = 25605,
    UTILS_DLG_REPLY_VERIFY = 1600,
    UTILS_ERROR_DLG_TIMER = 2383,
    UTILS_BOX_ID = 300,
};

// The Error dialog with OK and Cancel, modal: 1 when OK was pressed.
int UtilsErrorBox(const char* description, const char* detail);
int UtilsErrorBoxTitle(const char* title, const char* description, const char* detail);
int UtilsErrorBoxFile(const char* title, const char* description, const char* detail_file);
// The Error dialog with Acknowledge, modal: returns when dismissed.
void UtilsErrorNote(const char* description, const char* detail);
void UtilsErrorNoteTitle(const char* title, const char* description, const char* detail);
void UtilsErrorNoteFile(const char* title, const char* description, const char* detail_file);
// The Error dialog with Acknowledge in a thread of its own that closes it after 60 seconds;
// returns at once (the texts are copied).
void UtilsErrorNoteAsync(const char* description, const char* detail);
void UtilsErrorNoteAsyncTitle(const char* title, const char* description, const char* detail);

// OK and Cancel with the question icon: 1 when OK was chosen.
int UtilsAskOkCancel(HWND owner, const char* caption, const char* text);
// Yes and No (and Cancel with with_cancel): 1 Yes, 0 No, -1 Cancel.
int UtilsAskYesNo(HWND owner, const char* caption, const char* text, int with_cancel);
// OK with the information icon, owner the desktop: 1 when OK was chosen.
int UtilsInfoBox(const char* caption, const char* text);
// Asks the first line of file (at most 1,023 characters) with OK and Cancel: 1 when OK was
// chosen; 0 without a box when the file cannot be opened (logged). The last argument is ignored.
int Verify1(HWND owner, const char* caption, const char* file, void* ignored);
// An information box with OK in a thread of its own; returns at once. NULL caption "FYI", NULL
// text "(No prompt supplied)".
void UtilsFyiBoxAsync(const char* caption, const char* text);
// The Error List dialog with text (a heap text, freed by the dialog's thread); returns at once.
void UtilsShowErrorList(char* text);

// Reply Verification: second labels choice 104, first choice 105; the index of the checked
// choice (0 the first) when OK was pressed, else -1.
int UtilsPromptReplyVerify(const char* first, const char* second);

// Dialog procedures and threads.
MRESULT EXPENTRY utils_error_dlg_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
void utils_error_dlg_thread(void* params);
void utils_fyi_thread(void* text);
void utils_error_list_thread(void* text);
MRESULT EXPENTRY utils_error_list_dlg_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT EXPENTRY utils_reply_verify_dlg_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// The window layer's box log hook: the title and text of a box answered without a display go
// to the program log (not from the log writer itself).
void utils_box_log_hook(const char* title, const char* text);

// Runs one message box (window id 300, movable) on the calling thread, which gets a message
// queue for it when it has none. Returns the MBID_ of the answer.
ULONG utils_message_box(HWND owner, const char* caption, const char* text, ULONG style);

// For tests: every box answers answer from now on (1 OK / Yes, 0 Cancel / No) without any
// window; -1 (the start) lets the window layer answer.
void UtilsBoxSetTestAnswer(int answer);
// For tests: the Error dialogs run from their templates also without a display (answered by
// scripted answers), and the auto-close time in milliseconds (60,000 at the start).
void utils_error_dlg_use_templates(int on);
void utils_error_dlg_set_close_ms(ULONG ms);
