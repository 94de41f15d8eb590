// Records of menus and notebooks, the template parsers and the presentation parameter lookups,
// for their sources, the tests and the display. Records hang on their windows (PmWin::ctl)
// and are read and changed under the layer lock only.
#pragma once

#include <string>
#include <vector>

#include "platform/pm/pm_internal.h"

// ---------------------------------------------------------------------------------------------
// Menus (menu.cpp)

struct PmMenuEntry
{
    MENUITEM mi = {}; // iPosition is not kept: the entry's index is its position
    std::string text; // with "~" before the mnemonic and "\t" before the key text
};

struct PmMenuData : PmCtlData
{
    std::vector<PmMenuEntry> items;
    USHORT default_id = 0;    // MM_SETDEFAULTITEMID (0: none; a conditional cascade then uses its first item)
    HWND parent_menu = 0;     // the menu whose item holds this one as its submenu
    USHORT parent_item = 0;   // that item's id
    // Menu mode, for the display.
    bool open = false;        // shown: a pop-up or an opened submenu (menu bars always show)
    USHORT hilite = MID_NONE; // the selected item
    bool popup = false;       // shown by WinPopupMenu
    LONG popup_x = 0, popup_y = 0; // its top-left corner, desktop coordinates
    ULONG popup_fs = 0;       // its PU_ flags
};

// The menu in menu mode (0: none), and its open chain: the menu bar or pop-up, then each open
// submenu, deepest last.
HWND pm_menu_tracking_locked(std::vector<HWND>* chain = nullptr);
// The mnemonic of an item text: the lower-cased character after "~", 0 for none.
char pm_menu_mnemonic(const std::string& text);
// The item with the id in the menu (and its submenus): its record and the menu holding it.
PmMenuEntry* pm_menu_find_locked(HWND menu, USHORT id, bool submenus, HWND* holder = nullptr);

// One parsed menu template (menus/<id>.menu).
struct PmMenuTemplate
{
    struct Item
    {
        USHORT id = 0;
        USHORT style = MIS_TEXT;
        USHORT attr = 0;
        std::string text;
        bool submenu = false;
        ULONG sub_style = 0;  // MS_ styles of the submenu window
        USHORT sub_default = 0;
        std::vector<Item> items;
    };
    ULONG id = 0;
    ULONG style = 0;
    std::vector<Item> items;
};
// Parses a menu template; "" on success, else "line N: reason".
std::string pm_menu_parse(const std::string& text, PmMenuTemplate* out);
// Builds the menu windows of a template (id FID_MENU, the given parent and owner); 0 on failure.
HWND pm_menu_build(const PmMenuTemplate& t, HWND parent, HWND owner, ULONG style);

// accel.cpp: parses an accelerator table (accels/<id>.accel); "" on success, else "line N: reason".
std::string pm_accel_parse(const std::string& text, ULONG id, std::vector<ACCEL>* out);
// The table of a resource id shared by every frame made with FCF_ACCELTABLE (loaded once).
HACCEL pm_accel_shared(ULONG id);

// ---------------------------------------------------------------------------------------------
// Notebooks (notebook.cpp)

struct PmBookPage
{
    ULONG id = 0;
    USHORT style = 0;      // BKA_MAJOR / BKA_MINOR / BKA_STATUSTEXTON / BKA_AUTOPAGESIZE
    std::string tab;       // tab text ("" and !has_tab: none)
    bool has_tab = false;
    std::string status;    // status-line text
    HWND hwnd = 0;         // page window
};

struct PmBookColor
{
    bool set = false;
    bool index = false;    // value is a colour index, else 0xRRGGBB
    LONG value = 0;
};

struct PmBookData : PmCtlData
{
    std::vector<PmBookPage> pages;
    ULONG top = 0;                 // top page id (0: none)
    ULONG next_id = 1;
    LONG major_cx = 80, major_cy = 20;
    LONG minor_cx = 60, minor_cy = 20;
    LONG button_cx = 20, button_cy = 20;
    RECTL page_rect = {0, 0, 0, 0}; // where page windows go (notebook coordinates)
    PmBookColor page_bg, major_bg, major_fg, minor_bg, minor_fg;
};

// ---------------------------------------------------------------------------------------------
// Presentation parameters (presparam.cpp) and system colours (syscolor.cpp)

// The value of an attribute of the window (inherit: else of the nearest parent having one).
bool pm_presparam_locked(HWND hwnd, ULONG id, bool inherit, std::string* value);
// The colour the window is to use for a colour attribute pair (PP_FOREGROUNDCOLOR with
// PP_FOREGROUNDCOLORINDEX ...), inherited; false when none is set.
bool pm_presparam_color_locked(HWND hwnd, ULONG idRgb, ULONG idIndex, ULONG* rgb);
// The font the window is to use ("points.face"), inherited; "" when none is set.
std::string pm_presparam_font_locked(HWND hwnd);
// The RGB value (0xRRGGBB) of a colour index: a SYSCLR_ index, or one of GPI's standard
// indices (-2 white, -1 black, 0 background, 1 blue ... 15 pale grey); false for others.
bool pm_color_index_rgb_locked(LONG index, ULONG* rgb);
LONG pm_syscolor_locked(LONG clr);
