// Notebooks (WC_NOTEBOOK, platform/pm/notebook.cpp). Included by pm.h.
//
// A notebook holds pages in order, each with an id (made by BKM_INSERTPAGE, unique in the
// notebook, never 0), a style (BKA_MAJOR / BKA_MINOR tab, BKA_STATUSTEXTON, BKA_AUTOPAGESIZE),
// a tab text, a status-line text and a page window. One page is the top page: its window is
// shown (sized to the page area with BKA_AUTOPAGESIZE), the other pages' windows are hidden.
// The first page inserted becomes the top page; when the top page is deleted the next one (else
// the previous one) does. Every change of the top page is notified to the owner, sent as
// WM_CONTROL (id, code) with mp2 a PAGESELECTNOTIFY: BKN_PAGESELECTEDPENDING first (setting
// ulPageIdNew to 0 refuses the turn), then BKN_PAGESELECTED. A deleted page is notified as
// BKN_PAGEDELETED (mp2 a DELETENOTIFY); the notebook never destroys page windows.
// Alt+PgDn / Alt+PgUp typed on the notebook turn to the next / previous page.
#pragma once

#include "platform/pm/pm.h"

// Notebook styles (low word of the window style): where the major tabs are.
#define BKS_MAJORTABRIGHT 0x0000
#define BKS_MAJORTABTOP 0x0001
#define BKS_TABBEDDIALOG 0x0002 // tabs on top, no back pages
#define BKS_BACKPAGESBR 0x0000
#define BKS_SPIRALBIND 0x0010
#define BKS_SQUARETABS 0x0000
#define BKS_ROUNDEDTABS 0x0020
#define BKS_STATUSTEXTLEFT 0x0000
#define BKS_STATUSTEXTCENTER 0x0040

// Page styles (BKM_INSERTPAGE, high part of BKM_QUERYPAGEID's mp2).
#define BKA_STATUSTEXTON 0x0001
#define BKA_MAJOR 0x0040
#define BKA_MINOR 0x0080
#define BKA_AUTOPAGESIZE 0x0100
// Page orders and queries.
#define BKA_LAST 0x0002
#define BKA_FIRST 0x0004
#define BKA_NEXT 0x0008
#define BKA_PREV 0x0010
#define BKA_TOP 0x0020
// BKM_DELETEPAGE.
#define BKA_SINGLE 0x0001 // the page
#define BKA_TAB 0x0002    // the page and the pages after it up to the next page of its tab kind
#define BKA_ALL 0x0004    // every page
// BKM_SETDIMENSIONS.
#define BKA_MAJORTAB 0x0001
#define BKA_MINORTAB 0x0002
#define BKA_PAGEBUTTON 0x0100
// BKM_SETNOTEBOOKCOLORS: which colour, as an RGB value or a colour index (SYSCLR_ / CLR_).
#define BKA_BACKGROUNDPAGECOLORINDEX 0x0010
#define BKA_BACKGROUNDPAGECOLOR 0x0011
#define BKA_BACKGROUNDMAJORCOLORINDEX 0x0012
#define BKA_BACKGROUNDMAJORCOLOR 0x0013
#define BKA_FOREGROUNDMAJORCOLORINDEX 0x0014
#define BKA_FOREGROUNDMAJORCOLOR 0x0015
#define BKA_BACKGROUNDMINORCOLORINDEX 0x0016
#define BKA_BACKGROUNDMINORCOLOR 0x0017
#define BKA_FOREGROUNDMINORCOLORINDEX 0x0018
#define BKA_FOREGROUNDMINORCOLOR 0x0019

#define BOOKERR_INVALID_PARAMETERS ((ULONG)-1)

// Messages (mp1 / mp2 -> result).
#define BKM_INSERTPAGE 0x0340          // reference page (BKA_NEXT / BKA_PREV), (page style, order) -> page id, 0
#define BKM_DELETEPAGE 0x0341          // page id, BKA_SINGLE / BKA_TAB / BKA_ALL -> TRUE
#define BKM_TURNTOPAGE 0x0342          // page id -> TRUE when it is the top page now
// BKM_QUERYPAGEID: reference page, (BKA_FIRST / LAST / NEXT / PREV / TOP, 0 or BKA_MAJOR / BKA_MINOR
// to look at those pages only) -> page id, 0 for none, BOOKERR_INVALID_PARAMETERS.
#define BKM_QUERYPAGEID 0x0343
#define BKM_QUERYPAGECOUNT 0x0344      // -> number of pages
#define BKM_SETPAGEWINDOWHWND 0x0345   // page id, window (made a child of the notebook) -> TRUE
#define BKM_QUERYPAGEWINDOWHWND 0x0346 // page id -> window, 0
#define BKM_SETTABTEXT 0x0347          // page id, text (NULL: none) -> TRUE
#define BKM_QUERYTABTEXT 0x0348        // page id, PBOOKTEXT -> length
#define BKM_SETSTATUSLINETEXT 0x0349   // page id, text -> TRUE
#define BKM_QUERYSTATUSLINETEXT 0x034A // page id, PBOOKTEXT -> length
#define BKM_SETDIMENSIONS 0x034B       // (cx, cy), BKA_MAJORTAB / BKA_MINORTAB / BKA_PAGEBUTTON -> TRUE
#define BKM_SETNOTEBOOKCOLORS 0x034C   // colour, BKA_...COLOR(INDEX) -> TRUE
#define BKM_QUERYPAGESTYLE 0x034D      // page id -> page style

// Notification codes (WM_CONTROL to the owner).
#define BKN_PAGESELECTED 130
#define BKN_PAGESELECTEDPENDING 131
#define BKN_PAGEDELETED 132

struct BOOKTEXT
{
    PSZ pString;
    ULONG textLen; // buffer size; the text is cut to textLen - 1 and terminated
};
typedef BOOKTEXT* PBOOKTEXT;

struct PAGESELECTNOTIFY
{
    HWND hwndBook;
    ULONG ulPageIdCur; // 0 when there was no top page
    ULONG ulPageIdNew;
};
typedef PAGESELECTNOTIFY* PPAGESELECTNOTIFY;

struct DELETENOTIFY
{
    HWND hwndBook;
    HWND hwndPage;
    ULONG ulAppPageData;
    ULONG hbmTab;
};
typedef DELETENOTIFY* PDELETENOTIFY;

// The user turned to a page (a tab or a page button), for the display and tests: posted to the
// notebook's thread, notified as BKM_TURNTOPAGE is.
BOOL PmInputTurnPage(HWND hwndBook, ULONG ulPageId);
