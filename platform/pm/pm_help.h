// The help manager (platform/pm/help.cpp). Included by pm.h.
//
// A help instance is a window of the thread that creates it; frames are associated with it and
// windows send it HM_ messages (from any thread). Its help table is a resource of our own
// format, help/<id>.help (resources/help/README.md describes it): the client's help panels with
// their titles and pages, and which panel answers for a window and for each of its controls and
// menu items. What the user asks for is shown by the display through the help hook; without a
// hook (headless) it is written to standard error and handed to the box log hook.
//
// WM_HELP that reaches WinDefWindowProc (a help button, F1, a menu's help item) shows the panel
// of the help table for the command id in the window's frame (a dialog: its id), else the
// frame's own panel, through the help instance of the frame or of a frame that owns it.
#pragma once

#include <cstdint>

#include "platform/pm/pm.h"

// HELPINIT.phtHelpTable naming a help table resource (as MAKEULONG(id, 0xFFFF) does).
#define PMHELPTABLE(id) ((PVOID)(uintptr_t)MAKEULONG((id), 0xFFFF))

#define CMIC_HIDE_PANEL_ID 0x0000
#define CMIC_SHOW_PANEL_ID 0x0001

struct HELPINIT
{
    ULONG cb;                   // sizeof(HELPINIT)
    ULONG ulReturnCode;         // out: 0 or an HMERR_ value
    PSZ pszTutorialName;
    PVOID phtHelpTable;         // PMHELPTABLE(id)
    HMODULE hmodHelpTableModule;
    HMODULE hmodAccelActionBarModule;
    ULONG idAccelTable;
    ULONG idActionBar;
    PSZ pszHelpWindowTitle;
    ULONG fShowPanelId;         // CMIC_ value
    PSZ pszHelpLibraryName;     // kept for messages; the help comes from the table's pages
};
typedef HELPINIT* PHELPINIT;

// Return codes (HELPINIT.ulReturnCode, HM_ message results, HM_ERROR's mp1).
#define HMERR_NO_FRAME_WND_IN_CHAIN 0x2001UL
#define HMERR_INVALID_ASSOC_APP_WND 0x2002UL
#define HMERR_LOAD_HELP_TABLE 0x2003UL // the table is missing or broken (the reason on stderr)
#define HMERR_PANEL_NOT_FOUND 0x2004UL
#define HMERR_INDEX_NOT_FOUND 0x2005UL
#define HMERR_CONTENT_NOT_FOUND 0x2006UL
#define HMERR_NO_KEYS_PANEL 0x2007UL
#define HMERR_INVALID_PARAMETER 0x2008UL

// HM_DISPLAY_HELP mp2.
#define HM_RESOURCEID 0
#define HM_PANELNAME 1

// Messages to the help instance (results 0 or an HMERR_ value unless told otherwise).
#define HM_DISPLAY_HELP 0x0400      // mp1 the panel id (0: how to use help), mp2 HM_RESOURCEID
#define HM_HELP_INDEX 0x0401
#define HM_HELP_CONTENTS 0x0402
#define HM_EXT_HELP 0x0403          // the panel of the active window's frame
#define HM_KEYS_HELP 0x0404         // asks the active window (HM_QUERY_KEYS_HELP) for its panel
#define HM_DISMISS_WINDOW 0x0405
#define HM_SET_ACTIVE_WINDOW 0x0406 // mp1 the window help is for, mp2 the window to place it by
#define HM_SET_HELP_WINDOW_TITLE 0x0407 // mp1 PCSZ
#define HM_LOAD_HELP_TABLE 0x0408   // mp1 (table id), mp2 unused: replaces the table
// To the active window from the help instance: its keys help panel (0: none).
#define HM_QUERY_KEYS_HELP 0x0410
// To the active window from the help instance: mp1 the HMERR_ code of a request that failed.
#define HM_ERROR 0x0411

HWND WinCreateHelpInstance(HAB hab, PHELPINIT phinitHMInitStructure);
BOOL WinDestroyHelpInstance(HWND hwndHelpInstance);
// hwndHelpInstance 0 ends the association.
BOOL WinAssociateHelpInstance(HWND hwndHelpInstance, HWND hwndApp);
// The instance of the window's frame, or of a frame owning it; 0 when none.
HWND WinQueryHelpInstance(HWND hwndApp);

// What the user asked for, for the display.
#define PMHELP_PANEL 1
#define PMHELP_INDEX 2
#define PMHELP_CONTENTS 3
#define PMHELP_USING 4 // how to use help (panel 0)
#define PMHELP_DISMISS 5
struct PMHELPREQUEST
{
    ULONG ulKind;        // PMHELP_ value
    ULONG idPanel;
    PCSZ pszTitle;       // the panel's title ("" when none)
    PCSZ pszPage;        // the panel's page file, "" when it has none
    PCSZ pszWindowTitle; // the help window's title
    HWND hwndActive;     // the window help is for
    BOOL fShowPanelId;
};
// fn(ctx, request) is called on the help instance's thread, without the layer lock; the texts of
// the request live for the call only. NULL removes it.
void PmSetHelpHook(void (*pfn)(void* ctx, const PMHELPREQUEST* pReq), void* ctx);
