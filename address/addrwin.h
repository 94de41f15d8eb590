// The address book window as the modules below the windows reach it: its frame, opening it,
// taking the source emphasis off its records after a drop, and completing a new entry. The
// window module installs its functions at start (AddrWinInstallHooks); until then the calls
// do nothing.
#pragma once

#include "platform/pm/pm.h"

struct AddrEntry;
struct AddrBook;
struct DRAGITEM;

// The address book window's frame; 0 while it is not open.
extern HWND g_hwnd_addr_frame;

// The window module's side of the calls below.
struct AddrWinHooks
{
    void (*create_win)();
    void (*clear_book_emphasis)();
    void (*clear_addr_emphasis)();
    void (*on_add_addr)(HWND owner, AddrEntry* entry, int free_on_cancel);
    AddrEntry* (*dragged_entry)(const DRAGITEM* item);
    AddrBook* (*dragged_book)(const DRAGITEM* item);
};
// Installs the window module's functions (the record must outlive the calls); NULL takes them
// away.
void AddrWinSetHooks(const AddrWinHooks* hooks);

// Opens the address book window or, when it is open, restores, activates and raises it.
void AddrWinCreateWin();
// Take the source emphasis off every book record / address record and clear the container's
// pop-up flag; nothing while the window is closed.
void AddrWinClearBookEmphasis();
void AddrWinClearAddrEmphasis();
// Lets the user complete the new entry in the address notebook and file it in a book; without
// OK (or without the window module) the entry is freed when free_on_cancel is set.
void AddrWinOnAddAddr(HWND owner, AddrEntry* entry, int free_on_cancel);

// The entry or book a drag item of the address book window carries: only an item whose window is
// that window's container and whose value is one of its records' entries or books; NULL for
// every other item (a drop target never takes an item's value on trust).
AddrEntry* AddrWinDraggedEntry(const DRAGITEM* item);
AddrBook* AddrWinDraggedBook(const DRAGITEM* item);

// Reads the first card of the vCard file into a new entry and lets the user complete and file
// it (AddrWinOnAddAddr, the entry freed on cancel). A file that cannot be opened gives the error
// box "vCard Viewer"; a file without a card does nothing.
void VCardOpen(const char* path);
