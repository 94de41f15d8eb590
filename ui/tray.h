// The minimised tray window: a small text window on the desktop that tells how many accounts
// have new mail, flashes when mail arrives, brings the main window back on a double click and
// offers each account's commands and unread messages in its context menu. Where the desktop has
// a system tray, an icon there stands for it too.
#pragma once

#include <string>

#include "core/mainwin_hooks.h"
#include "platform/pm/pm.h"

struct FolderRecord;

enum
{
    TRAY_WINDOW_ID = 64539,
    TRAY_MENU_CLOSE = 65535,
    TRAY_MENU_MORE = 65534,
    TRAY_MENU_ACCT_BASE = 40000,  // + 10 k + 1 Fetch Mail, + 2 Remote Control, + 3 New Message
    TRAY_MENU_DELETE_BASE = 20000, // + running id: Delete All New Messages
    TRAY_MENU_MESSAGE_MAX = 20000, // message items have ids 1 to this
};

// The tray window; 0 while there is none.
extern HWND g_hwnd_tray;

// Makes the tray window (at most one) with its colours, font, size and text; the position record
// is not used. A failure is logged and leaves no tray.
void TrayInit(SWP* position);
// Destroys the tray window if there is one.
void TrayClose();
// Sizes the tray from its text in its font and places it at TRAYWIN SWP, inside the desktop.
void TraySetSize();
// Stops the flashing: normal colours and the tray text again.
void TrayStopFlash();
// Shows the tray's context menu at the pointer.
void TrayShowMenu();
// Puts the unread messages of the folder's tree into the menu; running_id counts every item
// made. 1, or -1 when the menu could take no more items (reported).
int tray_menu_insert_messages(FolderRecord* folder, HWND menu, int* running_id);
// The tray window's procedure (subclassing the static text control).
MRESULT EXPENTRY TrayWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// The window module's side of TrayUpdateText and TrayFlashThread (core/mainwin_hooks.h).
std::string tray_update_text();
void tray_flash_thread(void* arg);
// The tray text for a number of accounts with new mail.
std::string tray_text_for(int accounts);

// For tests: the flash thread's waits and clock (NULL: DosSleep and the monotonic clock).
struct TrayFlashClock
{
    void (*sleep_ms)(ULONG ms);
    uint64_t (*now_ms)();
};
void tray_set_flash_clock(const TrayFlashClock* clock);
// The context menu shown last (0 before the first).
HWND tray_last_menu();
// The tray's colours as shown now: 1 inverted (flashing), 0 normal.
int tray_colours_inverted();
