// Dialogs from templates, message boxes and the standard file dialog (platform/pm/dlgtemplate.cpp,
// dlgstyles.cpp, dlgload.cpp, msgbox.cpp, filedlg.cpp, dlgpolicy.cpp). Included by pm.h.
//
// Templates are text files of the resource folder, one per dialog: dialogs/<id>.dlg (the format
// is described in resources/dialogs/README.md). Positions and sizes in them are pixels, with the
// origin at the bottom-left corner and y growing upwards.
//
// Every modal dialog, message box and file dialog is a window of the model: a frame of the
// calling thread with its controls as children, run by WinProcessDlg, which the display shows
// like any other window. Without a display (PmIsHeadless) nobody can answer it, so the modal loop
// answers it at once by a policy, writes its title and text to standard error and hands them to
// the box log hook:
// - a message box: its default button (MB_DEFBUTTONn), as if pressed;
// - a dialog from a template (WinDlgBox, or WinLoadDlg then WinProcessDlg) and the file dialog:
//   cancelled, as by the Esc key (WM_COMMAND DID_CANCEL). Its fields cannot be filled, and its
//   default button commits what it asks (a log-on without a secure authentication, a print job,
//   saving settings), so cancelling is the answer that does the least harm.
// A frame the program makes itself and runs with WinProcessDlg is left to scripted answers.
// A procedure that does not end its dialog on that answer has it dismissed with DID_CANCEL (a
// message box with the answer) once its queue has nothing more for it, so a batch run never hangs.
// Scripted answers (PmTestAnswer*) take precedence over the policy, with or without a display.
#pragma once

#include "platform/pm/pm.h"

// ---------------------------------------------------------------------------------------------
// Dialogs from templates

// Templates that cannot be used: missing (no dialogs/<id>.dlg in the resource folder) or refused
// (the reason goes to standard error and the box log hook).
#define PMERR_DLG_TEMPLATE_NOT_FOUND 0x1440UL
#define PMERR_DLG_TEMPLATE_INVALID 0x1441UL

// Creates dialog idDlg from its template: a frame (WC_FRAME, id idDlg, child of hwndParent,
// owned by hwndOwner) with the template's frame controls, and the template's controls as its
// children, owned by it, in template order (their z-order and tab order). pfnDlgProc (NULL:
// WinDefDlgProc) then subclasses the frame and gets WM_INITDLG (mp1 the first enabled WS_TABSTOP
// control, mp2 pCreateParams); when it answers FALSE, that control gets the focus as the dialog
// is activated. A template with WS_VISIBLE is then shown (a top-level one also activated).
// Returns 0 for a missing or broken template or a control that cannot be made (an unregistered
// class), with WinGetLastError telling which. hmod is not used: the program's modules share one
// resource folder.
HWND WinLoadDlg(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg, PVOID pCreateParams);
// WinLoadDlg, WinProcessDlg and WinDestroyWindow: the dismiss result, DID_ERROR when the dialog
// could not be made.
ULONG WinDlgBox(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg, PVOID pCreateParams);

// ---------------------------------------------------------------------------------------------
// Message boxes

// Button sets.
#define MB_OK 0x0000UL
#define MB_OKCANCEL 0x0001UL
#define MB_RETRYCANCEL 0x0002UL
#define MB_ABORTRETRYIGNORE 0x0003UL
#define MB_YESNO 0x0004UL
#define MB_YESNOCANCEL 0x0005UL
#define MB_CANCEL 0x0006UL
#define MB_ENTER 0x0007UL
#define MB_BUTTONMASK 0x000FUL
// Icons.
#define MB_NOICON 0x0000UL
#define MB_ICONQUESTION 0x0010UL
#define MB_ICONEXCLAMATION 0x0020UL
#define MB_ICONASTERISK 0x0030UL
#define MB_ICONHAND 0x0040UL
#define MB_ICONMASK 0x00F0UL
#define MB_QUERY MB_ICONQUESTION
#define MB_WARNING MB_ICONEXCLAMATION
#define MB_INFORMATION MB_ICONASTERISK
#define MB_ERROR MB_ICONHAND
// The default button (the first unless one of these).
#define MB_DEFBUTTON1 0x0000UL
#define MB_DEFBUTTON2 0x0100UL
#define MB_DEFBUTTON3 0x0200UL
#define MB_DEFBUTTONMASK 0x0300UL
// Modality: MB_APPLMODAL disables the owner while the box runs; MB_SYSTEMMODAL also makes the
// box's frame FS_SYSMODAL, which the display keeps above every other window of the program.
#define MB_APPLMODAL 0x0000UL
#define MB_SYSTEMMODAL 0x1000UL
// The box has a system menu and can be moved.
#define MB_MOVEABLE 0x4000UL

// Results (also the ids of the box's buttons).
#define MBID_OK 1
#define MBID_CANCEL 2
#define MBID_ABORT 3
#define MBID_RETRY 4
#define MBID_IGNORE 5
#define MBID_YES 6
#define MBID_NO 7
#define MBID_ENTER 9
#define MBID_ERROR 0xFFFF

// Shows a modal message box: a frame (id idWindow, child of hwndParent, NULL: the desktop; owned
// by hwndOwner) with the caption (NULL: "Error") as its title, the icon, the text (NULL: none) and
// the buttons; centred on its owner when that is visible, else on the screen. Returns the MBID_
// of the button pressed; closing the box (close button, Esc) answers MBID_CANCEL when it has a
// Cancel button, its button when it has only one, and is refused otherwise. MBID_ERROR when the
// calling thread has no message queue or the style is not valid (the text still goes to standard
// error and the box log hook then).
ULONG WinMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, ULONG idWindow, ULONG flStyle);

// ---------------------------------------------------------------------------------------------
// The standard file dialog

#ifndef CCHMAXPATH
#define CCHMAXPATH 4096
#endif

// The file dialog's window id.
#define DID_FILE_DIALOG 0x7F00

#define FDS_CENTER 0x0001UL        // centred on its owner (else at x, y of the record)
#define FDS_OPEN_DIALOG 0x0100UL   // choose an existing file to open
#define FDS_SAVEAS_DIALOG 0x0200UL // choose a file name to save to

// lSRC values.
#define FDS_SUCCESSFUL 0
#define FDS_ERR_INVALID_PARM 1  // no record, a wrong cbSize, or neither or both dialog kinds
#define FDS_ERR_PATH_TOO_LONG 2 // the chosen path does not fit szFullFile: nothing was chosen
#define FDS_ERR_NO_QUEUE 3      // the calling thread has no message queue

struct FILEDLG
{
    ULONG cbSize; // sizeof(FILEDLG)
    ULONG fl;     // FDS_ flags
    ULONG ulUser;
    LONG lReturn;    // out: DID_OK or DID_CANCEL
    LONG lSRC;       // out: FDS_SUCCESSFUL or an FDS_ERR_ value
    PSZ pszTitle;    // NULL: "Open" or "Save As"
    PSZ pszOKButton; // NULL: "OK"
    LONG x;          // position in the parent without FDS_CENTER
    LONG y;
    // In: the starting path: a folder ending with "/", a file name (in the current folder) or a
    // full path, or "". Out (DID_OK): the full path chosen.
    char szFullFile[CCHMAXPATH];
};
typedef FILEDLG* PFILEDLG;

// Runs the file dialog modally (a frame with a file name field, OK and Cancel; the display shows
// it as its own file dialog). A relative name typed or chosen is taken in the starting path's
// folder (else the current folder). Returns the dialog's (by then destroyed) handle, 0 when it
// could not run (lSRC tells why).
HWND WinFileDlg(HWND hwndParent, HWND hwndOwner, PFILEDLG pfild);
// The display's file dialog ended: pszFullFile is the path the user chose (NULL: cancelled).
// Posts to the dialog's thread; FALSE for a window that is no running file dialog.
BOOL PmInputFileDlg(HWND hwndDlg, PCSZ pszFullFile);

// ---------------------------------------------------------------------------------------------
// No display: the policy, the log hook and scripted answers

// TRUE while no display shows the windows: the layer-wide switch is on (it is at start; the
// display turns it off once it shows windows) or neither DISPLAY nor WAYLAND_DISPLAY is set.
BOOL PmIsHeadless();
void PmSetHeadless(BOOL fHeadless);

// The client's logger: called (on the dialog's thread) with the title and text of every message
// box and modal dialog answered without a display, and with the reason a template was refused.
// NULL removes it. A call may come from any thread.
void PmSetBoxLogHook(void (*pfn)(const char* title, const char* text));

// Scripted answers, for tests: each is taken once, by the next modal dialog that matches, in the
// order they were given, ahead of the policy (display or not).
// A message box whose caption is pszTitle (NULL: any box) answers ulMbid as if that button was
// pressed.
void PmTestAnswerBox(PCSZ pszTitle, ULONG ulMbid);
// A dialog, message box or file dialog of id idDlg (0: any) has its push button idButton
// pressed (WM_COMMAND idButton from a push button).
void PmTestAnswerDlg(ULONG idDlg, ULONG idButton);
// pfn(hwndDlg, ctx) runs on the dialog's thread inside its modal loop (as the user's input would);
// it may fill fields, press buttons or dismiss the dialog, or leave it running for later input.
void PmTestAnswerDlgFn(ULONG idDlg, void (*pfn)(HWND hwndDlg, void* ctx), void* ctx);
// A file dialog titled pszTitle (NULL: any) chooses pszFullFile (NULL: cancels).
void PmTestAnswerFileDlg(PCSZ pszTitle, PCSZ pszFullFile);
// Forgets the answers not taken.
void PmTestClearAnswers();
