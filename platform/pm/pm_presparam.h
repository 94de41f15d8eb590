// Presentation parameters and system colours (platform/pm/presparam.cpp, syscolor.cpp).
// Included by pm.h.
//
// A presentation parameter is an attribute (PP_) with a value of bytes that a window keeps:
// fonts as "points.face" texts with their terminating zero ("9.WarpSans"), colours as RGB
// values (a 4-byte 0x00RRGGBB in memory order: blue, green, red, 0; a 3-byte value is the same
// triple without the last byte) or colour indices (4-byte LONG: SYSCLR_ or CLR_ values). A
// window without its own value of an attribute inherits its parent's (unless asked with
// QPF_NOINHERIT). Setting or removing one sends WM_PRESPARAMCHANGED (mp1 the attribute) to the
// window and to its descendants that inherit it. A colour set as RGB replaces the same colour
// set as an index on the window, and the other way round.
#pragma once

#include "platform/pm/pm.h"

#define PP_FOREGROUNDCOLOR 1L
#define PP_FOREGROUNDCOLORINDEX 2L
#define PP_BACKGROUNDCOLOR 3L
#define PP_BACKGROUNDCOLORINDEX 4L
#define PP_HILITEFOREGROUNDCOLOR 5L
#define PP_HILITEFOREGROUNDCOLORINDEX 6L
#define PP_HILITEBACKGROUNDCOLOR 7L
#define PP_HILITEBACKGROUNDCOLORINDEX 8L
#define PP_DISABLEDFOREGROUNDCOLOR 9L
#define PP_DISABLEDFOREGROUNDCOLORINDEX 10L
#define PP_DISABLEDBACKGROUNDCOLOR 11L
#define PP_DISABLEDBACKGROUNDCOLORINDEX 12L
#define PP_BORDERCOLOR 13L
#define PP_BORDERCOLORINDEX 14L
#define PP_FONTNAMESIZE 15L
#define PP_FONTHANDLE 16L
#define PP_USER 0x8000L // the client's own attributes from here on

// Values are at most this long.
#define PM_PRESPARAM_MAX 1024

// WinQueryPresParam flags.
#define QPF_NOINHERIT 0x0001     // the window's own values only
#define QPF_ID1COLORINDEX 0x0002 // id1 is a colour index attribute: answer its RGB value (4 bytes)
#define QPF_ID2COLORINDEX 0x0004
#define QPF_PURERGBCOLOR 0x0008
#define QPF_VALIDFLAGS 0x000F

// The layout of presentation parameters given at creation.
struct PARAM
{
    ULONG id;
    ULONG cb;
    BYTE ab[1];
};
typedef PARAM* PPARAM;
struct PRESPARAMS
{
    ULONG cb; // bytes of the PARAM records that follow
    PARAM aparam[1];
};
typedef PRESPARAMS* PPRESPARAMS;

// Sets the attribute (cbParam bytes, 1 to PM_PRESPARAM_MAX). From any thread.
BOOL WinSetPresParam(HWND hwnd, ULONG id, ULONG cbParam, PVOID pbParam);
// Looks for id1, then id2 (0: none), on the window and then (without QPF_NOINHERIT) its
// parents; copies up to cbBuf bytes of the first found and returns how many (0: none found);
// *pulId (when given) tells which attribute it was.
ULONG WinQueryPresParam(HWND hwnd, ULONG id1, ULONG id2, PULONG pulId, ULONG cbBuf, PVOID pbBuf, ULONG fs);
// Removes the window's own value; FALSE when it had none.
BOOL WinRemovePresParam(HWND hwnd, ULONG id);
// Sets every PARAM of a PRESPARAMS block (as a window creation would) without messages.
BOOL PmApplyPresParams(HWND hwnd, const PRESPARAMS* ppp);

// ---------------------------------------------------------------------------------------------
// System colours: RGB values (0xRRGGBB) by index. The indices cited as numbers elsewhere keep
// their values (-17, -20, -34, -47); colour indices -1 to -6 and 0 upwards are GPI's.

#define SYSCLR_BACKGROUND -7L
#define SYSCLR_WINDOWFRAME -8L
#define SYSCLR_MENU -9L
#define SYSCLR_MENUTEXT -10L
#define SYSCLR_MENUHILITE -11L
#define SYSCLR_MENUHILITEBGND -12L
#define SYSCLR_MENUDISABLEDTEXT -13L
#define SYSCLR_TITLETEXT -14L
#define SYSCLR_ACTIVETITLE -15L
#define SYSCLR_INACTIVETITLE -16L
#define SYSCLR_WINDOWTEXT -17L
#define SYSCLR_ACTIVETITLETEXT -18L
#define SYSCLR_INACTIVETITLETEXT -19L
#define SYSCLR_WINDOW -20L
#define SYSCLR_ACTIVEBORDER -21L
#define SYSCLR_INACTIVEBORDER -22L
#define SYSCLR_HILITEBACKGROUND -23L
#define SYSCLR_HILITEFOREGROUND -24L
#define SYSCLR_WINDOWSTATICTEXT -25L
#define SYSCLR_OUTPUTTEXT -26L
#define SYSCLR_SCROLLBAR -27L
#define SYSCLR_BUTTONLIGHT -28L
#define SYSCLR_BUTTONMIDDLE -29L
#define SYSCLR_BUTTONDARK -30L
#define SYSCLR_BUTTONDEFAULT -31L
#define SYSCLR_SHADOW -32L
#define SYSCLR_FIELDBACKGROUND -33L
#define SYSCLR_DIALOGBACKGROUND -34L
#define SYSCLR_PAGEBACKGROUND -35L
#define SYSCLR_ICONTEXT -36L
#define SYSCLR_APPWORKSPACE -37L
#define SYSCLR_HELPBACKGROUND -38L
#define SYSCLR_HELPTEXT -39L
#define SYSCLR_HELPHILITE -40L
#define SYSCLR_ENTRYFIELD -47L
#define SYSCLR_FIRST -7L // the indices run from SYSCLR_FIRST down to SYSCLR_LAST (gaps unused)
#define SYSCLR_LAST -47L

// The RGB value of a system colour; 0 (PMERR_INVALID_PARAMETER) for an unknown index.
LONG WinQuerySysColor(HWND hwndDesktop, LONG clr, LONG lReserved);
// Sets cclr system colours from clrFirst downwards (the display follows the desktop theme);
// top-level windows get WM_SYSCOLORCHANGE. flOptions and flFormat are unused (RGB values).
BOOL WinSetSysColors(HWND hwndDesktop, ULONG flOptions, ULONG flFormat, LONG clrFirst, ULONG cclr, const LONG* pclr);
