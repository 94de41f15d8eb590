// Menus (WC_MENU: menu bars, pop-up menus and their submenus) and accelerator tables
// (platform/pm/menu.cpp, menuload.cpp, accel.cpp). Included by pm.h.
//
// A menu window holds a list of items (MENUITEM plus a text); an item with MIS_SUBMENU refers to
// another menu window, its submenu, which the menu owns: deleting the item or destroying the
// menu destroys the submenu too. Submenu windows live under HWND_OBJECT; the display shows them
// from the records while they are open (pm_ui_internal.h).
//
// Menu mode: a menu bar whose item the user opens, or a menu shown by WinPopupMenu, is tracked
// until an item is chosen or the menu is dismissed; one menu at a time. The owner of the menu
// (for a submenu: of the menu at the top of its chain) gets, all sent: WM_INITMENU (menu id or
// item id, menu window) when a menu opens; WM_MENUSELECT (item id, fPost) as the user moves over
// items (fPost FALSE) and when an item is chosen (fPost TRUE: an answer of TRUE lets the command
// go and ends menu mode, FALSE keeps the menu open and sends nothing); WM_MENUEND (menu id,
// menu window) once, when menu mode ends. The command of a chosen item is posted before
// WM_MENUEND is sent, so the owner sees WM_MENUSELECT, WM_MENUEND, then WM_COMMAND: WM_COMMAND
// (id; CMDSRC_MENU, fPointer), or WM_SYSCOMMAND for MIS_SYSCOMMAND items, or WM_HELP for
// MIS_HELP items. A submenu with MS_CONDITIONALCASCADE chooses its default item (MM_SETDEFAULT
// ITEMID, else its first item) when its parent item is chosen.
//
// Mnemonics: "~" in an item's text marks the next character. While a menu is in menu mode the
// keys of its thread go to it (arrows, Enter, Esc, mnemonic characters); otherwise Alt with a
// mnemonic of the menu bar of the focus window's frame opens that item, and F10 starts menu mode
// on the menu bar.
#pragma once

#include "platform/pm/pm.h"

// Last errors of the resource loaders (menus, accelerator tables, dialog templates).
#define PMERR_RESOURCE_NOT_FOUND 0x1101UL // no such resource file
#define PMERR_INVALID_RESOURCE 0x1102UL   // the file does not parse
#define PMERR_INVALID_HACCEL 0x1103UL

// ---------------------------------------------------------------------------------------------
// Menu items

// Styles of menu windows (low word of the window style).
#define MS_ACTIONBAR 0x0001          // a menu bar (items side by side)
#define MS_TITLEBUTTON 0x0002
#define MS_VERTICALFLIP 0x0004
#define MS_CONDITIONALCASCADE 0x0040 // a submenu: choosing its parent item chooses its default item

// Item styles.
#define MIS_TEXT 0x0001
#define MIS_BITMAP 0x0002
#define MIS_SEPARATOR 0x0004
#define MIS_SUBMENU 0x0010
#define MIS_SYSCOMMAND 0x0040  // chosen: WM_SYSCOMMAND instead of WM_COMMAND
#define MIS_HELP 0x0080        // chosen: WM_HELP instead of WM_COMMAND
#define MIS_STATIC 0x0100      // shown, never chosen
#define MIS_BUTTONSEPARATOR 0x0200
#define MIS_BREAK 0x0400       // starts a new column (a new row in a menu bar)
#define MIS_BREAKSEPARATOR 0x0800 // starts a new column with a separator line

// Item attributes.
#define MIA_NODISMISS 0x0020 // choosing it leaves the menu open
#define MIA_FRAMED 0x1000
#define MIA_CHECKED 0x2000
#define MIA_DISABLED 0x4000  // on a submenu item: the whole submenu
#define MIA_HILITED 0x8000

// Positions and results.
#define MIT_END ((SHORT)-1)      // MM_INSERTITEM: after the last item
#define MIT_NONE ((SHORT)-1)     // no such item
#define MIT_ERROR ((SHORT)-1)    // bad parameters
#define MIT_MEMERROR ((SHORT)-2) // the menu is full (PM_MENU_MAX_ITEMS)
#define MID_NONE 0xFFFF          // WM_MENUSELECT: no item

// Items one menu window holds at most; MM_INSERTITEM refuses more with MIT_MEMERROR.
#define PM_MENU_MAX_ITEMS 1000

struct MENUITEM
{
    SHORT iPosition;
    USHORT afStyle;
    USHORT afAttribute;
    USHORT id;
    HWND hwndSubMenu;
    ULONG hItem; // the application's handle (MM_SETITEMHANDLE)
};
typedef MENUITEM* PMENUITEM;

// Messages (mp1 / mp2 -> result). fIncludeSubmenus: look for the id in submenus too (depth
// first, in item order). Text messages always look into submenus.
#define MM_INSERTITEM 0x01E0         // PMENUITEM, text (MIS_TEXT) -> position, MIT_ERROR, MIT_MEMERROR
#define MM_DELETEITEM 0x01E1         // (id, fIncludeSubmenus) -> items left in its menu; destroys its submenu
#define MM_REMOVEITEM 0x01E2         // (id, fIncludeSubmenus) -> items left; the submenu is kept
#define MM_QUERYITEM 0x01E3          // (id, fIncludeSubmenus), PMENUITEM -> TRUE when found
#define MM_SETITEM 0x01E4            // (0, fIncludeSubmenus), PMENUITEM (by its id) -> TRUE when found
#define MM_QUERYITEMCOUNT 0x01E5     // -> number of items (of this menu, not of its submenus)
#define MM_ITEMIDFROMPOSITION 0x01E6 // position -> id, MIT_ERROR
#define MM_ITEMPOSITIONFROMID 0x01E7 // (id, fIncludeSubmenus) -> position in its menu, MIT_NONE
#define MM_SETITEMATTR 0x01E8        // (id, fIncludeSubmenus), (mask, data) -> TRUE when found
#define MM_QUERYITEMATTR 0x01E9      // (id, fIncludeSubmenus), mask -> attributes & mask
#define MM_SETITEMTEXT 0x01EA        // id, text -> TRUE when found
#define MM_QUERYITEMTEXT 0x01EB      // (id, cchMax), buffer -> length copied (cut, terminated)
#define MM_QUERYITEMTEXTLENGTH 0x01EC // id -> length
#define MM_SETITEMHANDLE 0x01ED      // id, handle -> TRUE when found
#define MM_SETDEFAULTITEMID 0x01EE   // id -> TRUE when the menu holds it
#define MM_QUERYDEFAULTITEMID 0x01EF // -> the default item's id, 0 for none
#define MM_ENDMENUMODE 0x01F0        // fDismiss -> ends menu mode (WM_MENUEND), TRUE

// Loads menu template idMenu (resources/menus/<id>.menu) as a menu window with id FID_MENU,
// parent and owner hwndFrame (HWND_OBJECT or HWND_DESKTOP for a menu that is only popped up);
// on a frame it is a menu bar (MS_ACTIONBAR). 0 when the template is missing
// (PMERR_RESOURCE_NOT_FOUND) or broken (PMERR_INVALID_RESOURCE, the reason on stderr).
HWND WinLoadMenu(HWND hwndFrame, HMODULE hmod, ULONG idMenu);

// WinPopupMenu flags.
#define PU_POSITIONONITEM 0x0001 // idItem comes to lie at (x, y)
#define PU_HCONSTRAIN 0x0002     // kept on the screen horizontally
#define PU_VCONSTRAIN 0x0004     // and vertically
#define PU_NONE 0x0000
#define PU_MOUSEBUTTON1DOWN 0x0008
#define PU_MOUSEBUTTON2DOWN 0x0010
#define PU_MOUSEBUTTON3DOWN 0x0018
#define PU_SELECTITEM 0x0020     // idItem is selected (highlighted) at the start
#define PU_MOUSEBUTTON1 0x0040   // the buttons and the keyboard that may choose
#define PU_MOUSEBUTTON2 0x0080
#define PU_MOUSEBUTTON3 0x0100
#define PU_KEYBOARD 0x0200

// Shows hwndMenu as a pop-up menu with its top-left corner at (x, y) of hwndParent (kept on the
// screen with PU_HCONSTRAIN / PU_VCONSTRAIN), owned by hwndOwner, and starts menu mode
// (WM_INITMENU first). Returns at once; the choice arrives as messages (above). A menu already in
// menu mode is dismissed first. The menu window stays (hidden) after menu mode ends.
BOOL WinPopupMenu(HWND hwndParent, HWND hwndOwner, HWND hwndMenu, LONG x, LONG y, LONG idItem, ULONG fs);

// The user's actions on menus, for the display and tests; they post to the menu's owner thread
// and return at once (FALSE for a window that is no menu).
// Opens the submenu of item id of hwndMenu (a menu bar item clicked, a cascade opened),
// entering menu mode when it is not in it.
BOOL PmInputMenuOpen(HWND hwndMenu, ULONG id);
// The pointer moved onto item id (MID_NONE: off every item) of a menu in menu mode.
BOOL PmInputMenuHilite(HWND hwndMenu, ULONG id);
// The user chose item id of hwndMenu with the pointer: a submenu item opens its submenu (a
// conditional cascade chooses its default); disabled, static and separator items do nothing.
BOOL PmInputMenuSelect(HWND hwndMenu, ULONG id);
// The user dismissed the menu in menu mode (Esc, a click elsewhere).
BOOL PmInputMenuCancel(HWND hwndMenu);

// ---------------------------------------------------------------------------------------------
// Accelerator tables

// Key kinds and shift states.
#define AF_CHAR 0x0001       // key is a character (Ctrl + a letter also matches its control code)
#define AF_VIRTUALKEY 0x0002 // key is a VK_ key
#define AF_SCANCODE 0x0004   // key is a scan code
#define AF_SHIFT 0x0008
#define AF_CONTROL 0x0010
#define AF_ALT 0x0020
#define AF_SYSCOMMAND 0x0100 // translated into WM_SYSCOMMAND
#define AF_HELP 0x0200       // translated into WM_HELP

struct ACCEL
{
    USHORT fs;
    USHORT key;
    USHORT cmd;
};
typedef ACCEL* PACCEL;

struct ACCELTABLE
{
    USHORT cAccel;
    USHORT codepage;
    ACCEL aaccel[1]; // cAccel entries
};
typedef ACCELTABLE* PACCELTABLE;

// Size in bytes of an ACCELTABLE of n entries.
#define PM_ACCELTABLE_SIZE(n) (sizeof(ACCELTABLE) + ((n) > 0 ? (n) - 1 : 0) * sizeof(ACCEL))

HACCEL WinCreateAccelTable(HAB hab, const ACCELTABLE* pAccelTable);
// Loads accelerator table idAccelTable (resources/accels/<id>.accel); 0 when it is missing or
// broken (as WinLoadMenu).
HACCEL WinLoadAccelTable(HAB hab, HMODULE hmod, ULONG idAccelTable);
BOOL WinDestroyAccelTable(HACCEL haccel);
// Copies the table into pAccelTable (up to cbCopyMax bytes; NULL asks for the size); returns
// the bytes copied (or needed).
ULONG WinCopyAccelTable(HACCEL haccel, PACCELTABLE pAccelTable, ULONG cbCopyMax);
// The table of a frame, or (hwndFrame 0) of the calling thread's queue, consulted after the
// frames'. haccel 0 removes it.
BOOL WinSetAccelTable(HAB hab, HACCEL haccel, HWND hwndFrame);
HACCEL WinQueryAccelTable(HAB hab, HWND hwndFrame);
// Turns a key-down WM_CHAR in *pqmsg into the command of the first matching entry, addressed to
// hwndFrame: WM_COMMAND (cmd; CMDSRC_ACCELERATOR, FALSE), WM_SYSCOMMAND or WM_HELP. A command
// whose item in hwndFrame's menu bar (submenus included) is disabled is not translated. TRUE
// when *pqmsg was changed.
BOOL WinTranslateAccel(HAB hab, HWND hwndFrame, HACCEL haccel, PQMSG pqmsg);
// WinGetMsg and WinPeekMsg translate every WM_CHAR they hand out: the tables of the windows from
// the addressee up to its top-level window, then the queue's table (commands to the top-level
// window), then the system key Alt+F4 (SC_CLOSE of the top-level frame) and the keys of menus
// (above).
