// Internals of the dialogs: parsed templates, the record a dialog window carries for the display,
// and the hooks of the modal loop (WinProcessDlg) and the default dialog procedure.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/pm/pm_internal.h"

// ---------------------------------------------------------------------------------------------
// Templates (dlgtemplate.cpp)

struct PmDlgItem
{
    std::string cls; // class name as registered ("#3", or a private class)
    ULONG id = 0;
    std::string text;
    LONG x = 0, y = 0, cx = 0, cy = 0; // in the dialog's inside area, origin bottom-left
    ULONG style = 0;                   // WS_VISIBLE included unless the control is hidden
    std::string font;                  // "points.face", "" for the dialog's
    int line = 0;                      // where it was defined, for messages
};

struct PmDlgTemplate
{
    ULONG id = 0;
    std::string title;
    bool center = true; // else at x, y in the parent
    LONG x = 0, y = 0;
    LONG cx = 0, cy = 0; // the inside area (the frame adds its border and title bar)
    ULONG fcf = 0;       // frame creation flags
    ULONG style = 0;     // frame window style (WS_VISIBLE: shown by WinLoadDlg)
    std::string font;
    std::vector<PmDlgItem> items;
};

// Limits of a template file.
#define PM_DLG_MAX_FILE (1024 * 1024)
#define PM_DLG_MAX_ITEMS 1000
#define PM_DLG_MAX_TEXT 65535

// Parses a template; name is used in messages ("dialogs/25602.dlg"). On failure *err holds
// "name:line: reason" and false is returned; the parser never reads outside text.
bool pm_dlg_parse(const std::string& text, const std::string& name, PmDlgTemplate* out, std::string* err);

// dlgstyles.cpp: the value of a style, frame-flag or id name; false when unknown. prefixes lists
// the prefixes allowed for the class (NULL-terminated); a name with another known prefix is
// reported through *wrong_class.
bool pm_dlg_style_value(const std::string& name, const char* const* prefixes, ULONG* value, bool* wrong_class);
// The registered class name of a WC_ name ("WC_BUTTON" -> "#3") with the style prefixes its
// controls take; false for names that are not control classes.
bool pm_dlg_class(const std::string& wc_name, std::string* cls, const char* const** prefixes);
// Prefixes of dialog frames' styles and of frame creation flags.
extern const char* const pm_dlg_frame_prefixes[];
extern const char* const pm_dlg_fcf_prefixes[];

// Creates a dialog from a parsed template (WinLoadDlg's work after the file is read).
HWND pm_dlg_create(const PmDlgTemplate& t, HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, PVOID pCreateParams);

// ---------------------------------------------------------------------------------------------
// The record of a dialog window (PmWin::ctl of its frame), for the display and the policy

struct PmDlgData : PmCtlData
{
    enum Kind
    {
        TEMPLATE,
        MSGBOX,
        FILEDLG,
    };
    Kind kind = TEMPLATE;
    std::shared_ptr<const PmDlgTemplate> tmpl; // TEMPLATE: fonts of the dialog and its controls
    ULONG mb_style = 0;                        // MSGBOX: the MB_ style
    ULONG def_button = 0;                      // MSGBOX: the default button's MBID_
    std::vector<ULONG> buttons;                // MSGBOX: the buttons' MBID_, left to right
    ULONG fds = 0;                             // FILEDLG: the FDS_ flags
    std::string folder;                        // FILEDLG: the folder it starts in ("" current)
    std::string chosen;                        // FILEDLG: the full path chosen (after DID_OK)
    bool has_pending = false;                  // FILEDLG: a choice made outside the name field
    std::string pending;                       // (the display's file dialog, a script)
};

// Child ids of the dialogs the layer makes.
#define PM_MB_ICON_ID 0x7F10
#define PM_MB_TEXT_ID 0x7F11
#define PM_FD_NAME_ID 0x7F12

// Gives a frame the size that makes its inside area (within its border, below its title bar)
// cx x cy; returns where that area begins in the frame.
POINTL pm_dlg_size_frame(HWND hwndDlg, LONG cx, LONG cy);
// Places a top-level (or child) frame of size cx x cy: centred on its owner when that is a
// visible window with the same parent, else in its parent; a top-level one kept in the work area.
void pm_dlg_center(HWND hwndDlg);

// ---------------------------------------------------------------------------------------------
// Hooks (dlgpolicy.cpp, dlgload.cpp; called from dialog.cpp)

// WinProcessDlg: the dialog's loop starts (shown, owner disabled) and ends. The start arranges a
// scripted answer or, without a display, the policy's.
void pm_dlg_modal_begin(HWND hwndDlg);
void pm_dlg_modal_end(HWND hwndDlg);
// dialog.cpp: the dialog's loop runs and it has not been dismissed yet (pm_mutex() held).
bool pm_dlg_running_locked(const PmWin* w);
// The running modal dialog whose owner lies in w's top-level window (the innermost of dialogs run
// over it), which holds that window's input; 0 when none does (pm_mutex() held).
HWND pm_modal_blocker_locked(PmWin* w);
// WinDefDlgProc's keys: Tab and Back Tab move the focus among the WS_TABSTOP controls, the
// arrows within a WS_GROUP group, Enter presses the focused push button or the default one.
// TRUE when the key was used.
BOOL pm_dlg_key(HWND hwndDlg, MPARAM mp1, MPARAM mp2);
// Presses a push button of a dialog: WM_COMMAND (WM_HELP for BS_HELP) as the button posts it.
void pm_dlg_press(HWND hwndDlg, ULONG idButton);

// filedlg.cpp: the file dialog gets a choice (path NULL: cancelled), as OK (Cancel) pressed with
// that name; on the dialog's thread.
void pm_filedlg_choose(HWND hwndDlg, const char* path);

// Writes a line to standard error and hands title and text to the box log hook.
void pm_dlg_report(const char* title, const char* text);
