// The address book window's state and records, shared by its sources (window, commands,
// dialogs, import and export, search). Everything here belongs to the main thread.
#pragma once

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "address/addrbook.h"
#include "platform/pm/pm.h"

enum
{
    AW_FRAME_ID = 5000,
    AW_BOOKS = 5100,
    AW_ADDRS = 5200,
    AW_STATUS = 5300,
    AW_ICON_BOOK = 44,
    AW_ICON_BOOK_OPEN = 45,
    AW_ICON_ADDR = 46,
    AW_ICON_GROUP = 47,
    AW_ICON_ADDR_SHADOW = 48,
    AW_ICON_GROUP_SHADOW = 49,
    AW_ALL_BOOKS = 256,

    // Commands
    AW_CMD_NEW_BOOK = 5402,
    AW_CMD_DELETE_BOOK = 5404,
    AW_CMD_CLOSE = 5406,
    AW_CMD_BOOK_SETTINGS = 5408,
    AW_CMD_POP_DELETE_BOOK = 5410,
    AW_CMD_POP_BOOK_SETTINGS = 5412,
    AW_CMD_NEW_ADDRESS = 5502,
    AW_CMD_MOVE = 5504,
    AW_CMD_COPY = 5506,
    AW_CMD_DELETE = 5508,
    AW_CMD_SETTINGS = 5510,
    AW_CMD_POP_MOVE = 5514,
    AW_CMD_POP_COPY = 5516,
    AW_CMD_POP_DELETE = 5518,
    AW_CMD_POP_SETTINGS = 5520,
    AW_CMD_NEW_GROUP = 5522,
    AW_CMD_PRINT = 5524,
    AW_CMD_POP_SHADOW = 5530,
    AW_CMD_SHADOW = 5540,
    AW_CMD_MAIL_BOOK = 5602,
    AW_CMD_MAIL_SELECTED = 5604,
    AW_CMD_EXPORT = 5702,
    AW_CMD_IMPORT = 5704,
    AW_CMD_SEARCH = 15706,
    AW_CMD_SAVE_POSITION = 1222,
    AW_CMD_HELP_INDEX = 1242,
    AW_CMD_HELP_GENERAL = 1244,
    AW_CMD_HELP_USING = 1246,
    AW_CMD_HELP_KEYS = 1248,
    AW_CMD_HELP_CONTENTS = 8374,
};

// A record of the books container: the record core, then the book.
struct AddrBookRec
{
    RECORDCORE core;
    AddrBook* book;
    AddrBookRec* next;
    char text[80];
};

// A record of the addresses container: the record core, then the columns (the entry's own
// strings), the entry and the chain.
struct AddrAddrRec
{
    RECORDCORE core;
    HPOINTER icon;
    PSZ alias;
    PSZ real_name;
    PSZ email;
    PSZ home_phone;
    PSZ bus_phone;
    AddrEntry* entry;
    AddrAddrRec* next;
};

struct AddrWinState
{
    HWND frame = 0;
    HWND client = 0;
    HWND books = 0;
    HWND addrs = 0;
    HWND status = 0;
    AddrBookRec* first_book = nullptr;
    AddrBookRec* last_book = nullptr;
    AddrBookRec* selected_book = nullptr;
    AddrBookRec* shown_book = nullptr;
    AddrAddrRec* first_addr = nullptr;
    AddrAddrRec* last_addr = nullptr;
    AddrAddrRec* selected_addr = nullptr;
    std::set<AddrEntry*> selected; // entries whose records are selected
    int book_popup = 0;
    int addr_popup = 0;
    int closing = 0;
    LONG books_width = 128;
    ULONG last_help_id = 0;
    int tracking = 0; // button 1 went down on the split bar
    PFNWP frame_proc = nullptr;
    PFNWP books_proc = nullptr;
    PFNWP addrs_proc = nullptr;
};

extern AddrWinState g_aw;

// ---------------------------------------------------------------------------------------------
// The window (ui/addrwin.cpp)

// Fills the addresses container with the book's entries (records kept, icons by home or
// shadow) and marks the book as the shown one.
void addrwin_show_book(AddrBookRec* rec);
// Shows the shown book again (after a change of its members).
void addrwin_reshow();
// The record text "%s (%d) " of a book (name and members by alias).
void addrwin_book_text(AddrBookRec* rec);
// A new book record (appended to the chain and inserted into the books container).
AddrBookRec* addrwin_add_book_record(AddrBook* book, int icon);
// The address record of an entry: made (not inserted) when it has none.
AddrAddrRec* addrwin_addr_record(AddrEntry* entry, int icon);
// Takes the record out of the container and the chain and frees it.
void addrwin_drop_addr_record(AddrAddrRec* rec);
// Points the record's columns at its entry's strings.
void addrwin_point_columns(AddrAddrRec* rec);
// The records whose entries the command works on: the marked ones (marked_only) or the
// selected ones, in the container's order.
std::vector<AddrAddrRec*> addrwin_qualifying(int marked_only);
// The status line's text.
void addrwin_status(const char* text);
// Progress text every 50 clock ticks.
void addrwin_progress(const char* format, int count, unsigned long* last_tick);
// The hide-during-update bracket of the addresses container.
void addrwin_begin_update();
void addrwin_end_update();
// Invalidates both containers.
void addrwin_invalidate();
// Selects the record and scrolls it near the top.
void addrwin_select_new(AddrAddrRec* rec);
// The address sort of the shown book (the container's sort callback).
SHORT EXPENTRY addrwin_sort(PRECORDCORE p1, PRECORDCORE p2, PVOID storage);
// One column of a details view: its title, kind of data (CFA_STRING, CFA_BITMAPORICON) and the
// offset of its field in the record.
struct AddrColumn
{
    const char* title;
    ULONG data;
    ULONG offset;
    int title_icon = 0; // an icon column's title icon (0: the address icon)
};
// Sets the details view's columns; the split bar stands after column split_after at split_pos.
void addrwin_detail_columns(HWND cnr, const AddrColumn* cols, int n, int split_after, LONG split_pos);
// Compares two entries as the address sort does for a book's sort type and order.
int addrwin_compare(const AddrEntry* a, const AddrEntry* b, int sort_type, int sort_order);

// ---------------------------------------------------------------------------------------------
// Commands (ui/addrwin_cmd.cpp)

AddrBook* addrwin_on_new_book(HWND owner);
void addrwin_on_delete_book(HWND client, AddrBookRec* rec);
void addrwin_on_book_settings(HWND client, AddrBookRec* rec);
void addrwin_on_new_address(HWND client);
void addrwin_on_new_group(HWND client);
void addrwin_on_move(HWND client, int marked_only, AddrBookRec* target);
void addrwin_on_copy(HWND client, int marked_only, AddrBookRec* target);
void addrwin_on_shadow(HWND client, int marked_only);
void addrwin_on_delete(HWND client, int marked_only, int ask);
void addrwin_on_settings(HWND client, AddrAddrRec* rec);
void addrwin_on_print(HWND client);
void addrwin_mail_selected(HWND client);
void addrwin_mail_book(HWND client);
// Handles the window's commands; 1 when the id was one of them.
int addrwin_command(HWND client, ULONG id);
// Context menus (CN_CONTEXTMENU of a container).
void addrwin_context_menu(HWND client, HWND cnr, PRECORDCORE rec);
// Drag and drop: CN_INITDRAG, CN_DRAGOVER, CN_DROP of the containers, DM_DISCARDOBJECT.
void addrwin_init_drag(HWND client, PCNRDRAGINIT init);
MRESULT addrwin_drag_over(HWND cnr, PCNRDRAGINFO info);
// The entry / book a drag item of this window carries, NULL for any other item.
AddrEntry* addrwin_dragged_entry(const DRAGITEM* item);
AddrBook* addrwin_dragged_book(const DRAGITEM* item);
void addrwin_drop(HWND client, PCNRDRAGINFO info);
MRESULT addrwin_discard(HWND cnr, PDRAGINFO info);

// ---------------------------------------------------------------------------------------------
// Dialogs (ui/addrwin_dlg.cpp)

// What the book dialog edits.
struct AddrBookValues
{
    std::string name;
    int sort_order = 0;
    int sort_type = 0;
};
// The book dialog (5001) on the values; 1 OK (the values then hold what was chosen).
int addrwin_book_dialog(HWND owner, AddrBookValues* values);
// The book picker: a book id, AW_ALL_BOOKS for "All Books" (export), -1 cancelled.
int AddrPickBook(HWND owner, int export_flag);
// The address and group notebooks: DID_OK or DID_CANCEL.
ULONG addrwin_address_notebook(HWND owner, AddrEntry* entry);
ULONG addrwin_group_notebook(HWND owner, AddrEntry* entry);
// The "Add Address" dialog: the chosen book id or -1; *edit_first the check box (NULL hides it).
int addrwin_choose_book(HWND owner, int* edit_first);
// The book chosen by the address notebook in add mode (-1 none); the choice is forgotten.
int addrwin_take_chosen_book();
void addrwin_on_add_addr(HWND owner, AddrEntry* entry, int free_on_cancel);

// ---------------------------------------------------------------------------------------------
// CSV import and export (ui/addrwin_csv.cpp), the address search (ui/addrwin_search.cpp)

struct AcctRecord;
void AddrLoadCSV(AcctRecord* acct);
void AddrSaveCSV(AcctRecord* acct);
// The address search window: opened or raised; its set-up; its client (0 while closed).
void AddrSearchOpen();
void AddrSearchInit(HWND client);
HWND AddrSearchClient();
