// What the main window's source files share: the window's state, its geometry and the helpers
// of its procedure. Only the files of the main window (ui/mainwin*.cpp, ui/status.cpp) include it.
#pragma once

#include <cstdint>

#include "platform/pm/pm.h"

struct AcctRecord;
struct FolderRecord;
struct MessageRecord;
struct MessageView;

enum
{
    MAINWIN_CNR_TREE = 100,
    MAINWIN_CNR_LIST = 200,
    MAINWIN_STATUS_LINE = 300,
    MAINWIN_STATUS_FETCH = 400,
    MAINWIN_STATUS_SEND = 500,
    MAINWIN_PANE = 4600,
    MAINWIN_TOOL_BUTTONS = 12,
    MAINWIN_BUTTON_SIZE = 28,
    MAINWIN_TIMER_MARK_READ = 64000,
    MAINWIN_MENU_PROGRAM = 1000,
    MAINWIN_MENU_FILTERS = 1109,
    MAINWIN_MENU_PREVIEW = 1224,
    MAINWIN_MENU_DEFAULT_ACCT = 1137,
    MAINWIN_ACCT_POPUP = 20000,
    MAINWIN_FILTER_MORE = 59999, // the "More..." items of the main menu's manual filters
    MAINWIN_SPLIT_DEFAULT = 180,
};

// The tool buttons' ids and left edges, in order.
extern const ULONG kMainWinButtonIds[MAINWIN_TOOL_BUTTONS];
extern const LONG kMainWinButtonX[MAINWIN_TOOL_BUTTONS];

// The main window's state (main thread).
struct MainWinState
{
    SWP swp{};           // MAINWIN SWP
    SWP restore{};       // position remembered by a move with Shift down
    LONG split = MAINWIN_SPLIT_DEFAULT; // S: tree width + 4
    LONG pane_h = 180;   // P: list height with the pane on
    LONG user_h = 180;   // U: the height the user chose
    bool clamped = false;
    bool vbar = false;   // the bars armed by the last mouse move
    bool hbar = false;
    bool shift = false;  // Shift of the last key message
    bool tree_toggled = false; // a single click toggled: the event that follows it is swallowed
    bool closed = false;
    bool status_help = true;   // fly-over help in the status line
    ULONG place_flags = 0;     // flags remembered by MainWinPlaceAtStart
    uint64_t reapply_until = 0; // until then the frame's first new size puts the saved one back
    MessageView* view = nullptr; // what the preview pane shows
    MessageRecord* previewed = nullptr;
    bool mark_timer = false;   // timer 64000 runs
    // The message pop-up: a command was chosen from it.
    bool msg_popup_chosen = false;
    // The account pop-up: open, and its account.
    bool acct_popup_active = false;
    AcctRecord* acct_popup = nullptr;
    // The menu update's cache.
    MessageRecord* menu_rec = nullptr;
    long menu_count = -1;
    AcctRecord* menu_acct = nullptr;
    int menu_acct_count = -1;
    int menu_stop = -1;
};
MainWinState& mainwin_state();

// Geometry of the client's children for a client of W x H (origin bottom left).
struct MainWinRects
{
    RECTL tree;   // x, y, cx, cy in xLeft, yBottom, xRight, yTop
    RECTL list;
    RECTL pane;   // cx 0 with the pane off
    RECTL status[3];
    LONG button_y;
};
// The layout of WM_SIZE: S from the tree, the clamp of the list height (P, U, clamped change).
void mainwin_layout(LONG W, LONG H, LONG S, bool pane_on, LONG* P, LONG U, bool* clamped, MainWinRects* out);
// Lays the children out (WM_SIZE).
void mainwin_on_size(HWND client);
// Paints the client: pale grey and sunken frames round the lists and the status fields.
void mainwin_paint(HWND client);
// The split bars: pointer shape and arming on a mouse move; the drag on button 1 down.
void mainwin_split_pointer(HWND client, LONG x, LONG y);
bool mainwin_split_drag(HWND client);
// Button 1 up: ends a drag of a split bar; false when none was under way.
bool mainwin_split_end(HWND client);
// Saves MAINWIN SWP and SPLITPOS, GLOBAL SPLITPOS and PANESIZE.
void mainwin_save_position();
// Creates the tool buttons; paints one (BN_PAINT).
void MainWinCreateButtons(HWND client);
void mainwin_paint_button(const USERBUTTON* ub);
// Creates the folder tree and the message list with their subclasses.
void MainWinCreateContainers(HWND client);
// Creates or destroys the preview pane (4600).
void mainwin_pane_create(HWND client);
void mainwin_pane_destroy(HWND client);
// Command 1224: the preview pane on or off.
void mainwin_toggle_pane(HWND client);
// Reports a failed write of the main profile ("Profile Update Failure").
void mainwin_profile_failure();
// Writes the font or colour of window hwnd (the kind of presentation parameter in attr) to the
// GLOBAL keys of prefix ("FOLD", "MESS", "STATUS", "MLE"); 0 when a write failed (reported).
int mainwin_store_presparam(HWND hwnd, ULONG attr, const char* prefix);
// Sets the font and colours of the settings on a child window.
void mainwin_apply_presparams(HWND hwnd, const char* font, const void* fore_rgb, const void* back_rgb);

// Subclasses a status field with StatusParamProc.
void mainwin_subclass_status(HWND field);

// The owner-drawn column ("U" for an undeleteable message); TRUE when drawn.
BOOL MainWinDrawItem(HWND client, POWNERITEM item);
// Command 1086: selects every message of the current folder.
void MainWinSelectAll();
// The sort key a title double-click at x (title window coordinates) of the title window of
// pane `right` selects; -1 when the click is on no column. For tests: the column walk alone.
int mainwin_column_at(HWND list, int right, LONG x);
// The record of the tree whose text rectangle holds the point (tree coordinates), or NULL.
PRECORDCORE MainWinTreeHitTest(HWND tree, LONG x, LONG y);

// Preview: the pane shows nothing of msg any longer (before msg is deleted).
void mainwin_preview_forget(MessageRecord* msg);

// The account pop-up menu 20000 and the account selection of the folder tree.
HWND AcctPopupMenu(AcctRecord* acct);
void AcctPopupMenuEnd();
void AcctOnSelect(AcctRecord* acct, int selected);
// The main menu's account items for the current account: cascade defaults, manual filters, the
// status fields 400 and 500 and the check mark of Set As Default.
void acct_update_menu(AcctRecord* acct);
