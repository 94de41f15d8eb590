// The address book window's commands: books (new, delete, settings), entries (new address,
// new group, move, copy, shadow, delete, settings, print), composing to entries and books, the
// context menus and drag and drop.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "address/addrbook.h"
#include "address/addrresolve.h"
#include "core/icons.h"
#include "core/log.h"
#include "core/msgbox.h"
#include "core/settings.h"
#include "format/addrlist.h"
#include "store/acct.h"
#include "store/message_reply.h"
#include "ui/addrwin.h"
#include "ui/addrwin_internal.h"
#include "ui/print.h"

namespace {

// Command ids enter through addrwin_command, which picks a handler; handlers that change the
// address store save it afterwards. They share g_aw, with the shown book, the selection and the
// record chains, and g_addr, the store itself. Targets are chosen in two ways: by selection, or by
// marks set on books and entries. Context menus and drags set the marks first, and a handler
// called with marked_only 1 works from them, so the marks must be right before that call. An
// entry's record leaves the window before the entry itself is deleted.
constexpr const char* kCaption = "Address Book Manager";
// Mechanisms times formats, as PM reads it. DRM_DISCARD lets a shredder send the drag back to its
// source, where addrwin_discard does the deleting.
constexpr const char* kRMF = "(DRM_DISCARD,DRM_LIBRARY)x(DRF_UNKNOWN)";

AddrBookRec* book_rec(PRECORDCORE r)
{
    return reinterpret_cast<AddrBookRec*>(r);
}

AddrAddrRec* addr_rec(PRECORDCORE r)
{
    return reinterpret_cast<AddrAddrRec*>(r);
}

// Addresses and groups are saved separately. Handlers that may touch both kinds call this; the
// list of books is saved by AddrSaveBooks instead.
void save_entries()
{
    AddrSaveAddresses(g_acct_current);
    AddrSaveGroups(g_acct_current);
}

// Appends list more behind list *head (the head's prev is the last node).
void list_append(NameAndId** head, NameAndId* more)
{
    if (!more)
        return;
    if (!*head)
    {
        *head = more;
        return;
    }
    // Both old tails must be read before any link changes, because more->prev is overwritten
    // below. With A,B and C,D: last is B and more_last is D; then B->next is C, C->prev is B and
    // A->prev is D.
    NameAndId* last = (*head)->prev;
    NameAndId* more_last = more->prev;
    last->next = more;
    more->prev = last;
    (*head)->prev = more_last;
}

// A composition to the entries, each resolved as itself.
void open_composition(const std::vector<AddrEntry*>& entries)
{
    NameAndId* to = nullptr;
    for (AddrEntry* e : entries)
        list_append(&to, AddrResolveList(0, nullptr, nullptr, e, 1));
    // Nothing resolved, for instance because no entry was passed, so no composition window opens.
    if (!to)
        return;
    CompRequest req{};
    MessageInitCompRequest(&req, nullptr);
    req.to = to;
    // A zero return means no composition was opened, so the request is released here.
    if (!message_open_composition(g_acct_current, &req))
        MessageFreeCompRequest(&req);
}

// Finds the book the context menu was opened on. The first mark in the chain wins, so
// addrwin_context_menu clears old marks before it sets one.
AddrBookRec* marked_book()
{
    for (AddrBookRec* r = g_aw.first_book; r; r = r->next)
        if (r->book && r->book->popup_mark)
            return r;
    return nullptr;
}

// Falls back to the shown book when none is selected; the result is null when there is neither,
// and callers check for that.
AddrBookRec* selected_book()
{
    return g_aw.selected_book ? g_aw.selected_book : g_aw.shown_book;
}

enum Transfer
{
    MOVE,
    COPY,
};

// Common path of move and copy. The target is the given record's book, as in a drop, or one picked
// by the user; nothing changes until the entries, the shown book and the target are all known.
void transfer(HWND client, int marked_only, AddrBookRec* target, Transfer kind)
{
    std::vector<AddrAddrRec*> recs = addrwin_qualifying(marked_only);
    if (recs.empty() || !g_aw.shown_book)
        return;
    // A negative id from the picker means no book, and an id the store does not find also ends the
    // transfer below.
    int id = target && target->book ? target->book->id : AddrPickBook(client, 0);
    AddrBook* tb = id >= 0 ? AddrFindBook(id) : nullptr;
    if (!tb)
        return;
    int shown_id = g_aw.shown_book->book->id;
    addrwin_begin_update();
    unsigned long tick = (unsigned long)std::clock();
    int n = 0;
    if (kind == COPY)
        log_vwrite(4, 1, "addrwin_on_copy: Book ID [%d]", id);
    for (AddrAddrRec* r : recs)
    {
        AddrEntry* e = r->entry;
        e->mark = 0;
        // Counts skipped entries too: if the second of three is already in the target, the
        // progress numbers are 1 and then 3.
        n++;
        // Membership in any slot counts, so an entry that is only a shadow in the target is
        // skipped as well. This also catches a drop on the shown book itself.
        if (AddrEntryInBook(e, id, nullptr))
        {
            UtilsFyiBoxAsync("Cannot Copy/Move Entry", "Entry is already a member of the selected book.");
            continue;
        }
        if (kind == MOVE)
        {
            // The same entry changes books, keeping its identity; the copy branch below makes a
            // second entry and leaves this one where it is.
            AddrBookRemoveEntry(e, shown_id);
            AddrBookAddEntry(e, id, 0);
            addrwin_progress("Moved [%3d] addresses", n, &tick);
        }
        else
        {
            AddrEntry* c = AddrEntryCopy(e);
            if (c)
                AddrAddEntry(c, id, c->type == ADDR_TYPE_GROUP ? AW_ICON_GROUP : AW_ICON_ADDR);
            addrwin_progress("Copied [%3d] addresses", n, &tick);
        }
    }
    addrwin_end_update();
    // Renews the text and icon of the target's line in the book list. The shown book is left out
    // here because addrwin_reshow follows.
    if (auto* trec = static_cast<AddrBookRec*>(tb->window_record); trec && trec != g_aw.shown_book)
    {
        addrwin_book_text(trec);
        trec->core.hptrIcon = trec->core.hptrMiniIcon = IconsGet(AW_ICON_BOOK);
        WinSendMsg(g_aw.books, CM_INVALIDATERECORD, MPVOID, MPFROM2SHORT(0, CMA_TEXTCHANGED));
    }
    addrwin_reshow();
    addrwin_invalidate();
    save_entries();
}

// Takes the entry's records out of the window before the store forgets entries of the book.
void drop_records_of_book(AddrBook* book)
{
    // Records are gathered under the read lock and dropped only after it is released, so the
    // window work does not run while the lock is held.
    std::vector<AddrAddrRec*> gone;
    AddrStoreReadLock();
    // Only entries with no other book lose their record. For an entry in books 3 and 5, deleting
    // book 3 finds book_count 2 and leaves the record alone.
    for (AddrEntry* e = g_addr.first; e; e = e->next)
        if (e->book_count <= 1 && AddrEntryInBook(e, book->id, nullptr) && e->window_record)
            gone.push_back(static_cast<AddrAddrRec*>(e->window_record));
    AddrStoreReadUnlock();
    for (AddrAddrRec* r : gone)
        addrwin_drop_addr_record(r);
}

// Fills slot i of the drag information. The string handles made here belong to the drag and are
// released by DrgDeleteDraginfoStrHandles in addrwin_init_drag.
void add_item(PDRAGINFO info, ULONG i, HWND source, uintptr_t id, const char* type, const char* container,
              const char* source_name, const char* target_name, USHORT ops)
{
    DRAGITEM item{};
    item.hwndItem = source;
    // The id is the address of the entry or book, which addrwin_dragged_entry and
    // addrwin_dragged_book later look up in the record chains.
    item.ulItemID = id;
    item.hstrType = DrgAddStrHandle(type);
    item.hstrRMF = DrgAddStrHandle(kRMF);
    item.hstrContainerName = DrgAddStrHandle(container);
    item.hstrSourceName = DrgAddStrHandle(source_name ? source_name : "");
    item.hstrTargetName = DrgAddStrHandle(target_name ? target_name : "");
    item.fsSupportedOps = ops;
    DrgSetDragitem(info, &item, sizeof item, i);
}

void set_source(PRECORDCORE rec, HWND cnr, BOOL on)
{
    WinSendMsg(cnr, CM_SETRECORDEMPHASIS, MPFROMP(rec), MPFROM2SHORT(on, CRA_SOURCE));
}

// Shows a context menu at the pointer, with the listed items disabled and default_id as the
// default item. The choice comes back to client as a command.
void popup(HWND client, ULONG menu_id, ULONG default_id, std::initializer_list<ULONG> disabled)
{
    HWND menu = WinLoadMenu(client, 0, menu_id);
    if (!menu)
        return;
    for (ULONG id : disabled)
        WinSendMsg(menu, MM_SETITEMATTR, MPFROM2SHORT(id, TRUE), MPFROM2SHORT(MIA_DISABLED, MIA_DISABLED));
    WinSendMsg(menu, MM_SETDEFAULTITEMID, MPFROMLONG(default_id), MPVOID);
    POINTL pt{};
    WinQueryPointerPos(HWND_DESKTOP, &pt);
    // The pointer position is in desktop coordinates, while WinPopupMenu expects them relative to
    // its parent window, here the client.
    WinMapWindowPoints(HWND_DESKTOP, client, &pt, 1);
    WinPopupMenu(client, client, menu, pt.x, pt.y, (LONG)default_id,
                 PU_HCONSTRAIN | PU_VCONSTRAIN | PU_KEYBOARD | PU_MOUSEBUTTON1 | PU_MOUSEBUTTON2);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Books

AddrBook* addrwin_on_new_book(HWND owner)
{
    // Returns the new book, or null when the dialog is cancelled or the book cannot be created.
    AddrBookValues values;
    if (!addrwin_book_dialog(owner, &values))
        return nullptr;
    AddrBook* book = AddrBookCreate(values.name.c_str(), values.sort_order, values.sort_type);
    if (!book)
        return nullptr;
    // The book can also be made while no book list exists; then only the store and the saved file
    // change.
    if (g_aw.books)
    {
        AddrBookRec* rec = addrwin_add_book_record(book, AW_ICON_BOOK);
        // The first book is opened at once. Otherwise the shown book stays open and only loses its
        // emphasis, so that the new record alone is highlighted.
        if (!g_aw.shown_book)
            addrwin_show_book(rec);
        else
            WinSendMsg(g_aw.books, CM_SETRECORDEMPHASIS, MPFROMP(&g_aw.shown_book->core),
                       MPFROM2SHORT(FALSE, CRA_SELECTED | CRA_CURSORED));
        if (rec)
            WinSendMsg(g_aw.books, CM_SETRECORDEMPHASIS, MPFROMP(&rec->core),
                       MPFROM2SHORT(TRUE, CRA_SELECTED | CRA_CURSORED));
    }
    AddrSaveBooks(g_acct_current);
    return book;
}

// Order matters: window state that points at the book goes first, then the records of its entries,
// then the book itself and finally its own record, which is freed.
void addrwin_on_delete_book(HWND client, AddrBookRec* rec)
{
    if (!rec || !rec->book)
        return;
    if (!UtilsAskOkCancel(client, kCaption, "Do you really want to delete the selected address book?"))
        return;
    bool shown = rec == g_aw.shown_book;
    if (shown)
    {
        // A count of 0 removes all records from the container. CMA_FREE is not given, so their
        // memory stays valid for the entries' window_record pointers used below.
        WinSendMsg(g_aw.addrs, CM_REMOVERECORD, MPVOID, MPFROM2SHORT(0, 0));
        g_aw.shown_book = nullptr;
        g_aw.selected.clear();
        g_aw.selected_addr = nullptr;
    }
    // The record is freed further down, so no pointer to it may stay in g_aw.
    if (rec == g_aw.selected_book)
        g_aw.selected_book = nullptr;
    AddrBook* book = rec->book;
    // Must run before AddrBookDelete, since it reads the entries and the book's id.
    drop_records_of_book(book);
    AddrBookRec* prev = nullptr;
    // Unlinks the record from the singly linked chain, which needs the predecessor. For the only
    // book prev is null, so first_book and last_book both end up null.
    for (AddrBookRec* r = g_aw.first_book; r; prev = r, r = r->next)
        if (r == rec)
        {
            if (prev)
                prev->next = r->next;
            else
                g_aw.first_book = r->next;
            if (g_aw.last_book == r)
                g_aw.last_book = prev;
            break;
        }
    AddrBookDelete(book);
    // CM_REMOVERECORD takes an array of record pointers, here an array of one. CMA_FREE releases
    // the record, so rec must not be used after this call.
    PRECORDCORE p = &rec->core;
    WinSendMsg(g_aw.books, CM_REMOVERECORD, MPFROMP(&p), MPFROM2SHORT(1, CMA_FREE | CMA_INVALIDATE));
    if (shown)
    {
        // Opens the first remaining book in place of the deleted one. The query gives null when no
        // book is left and -1 on an error; the entry side then stays empty.
        auto* first = (PRECORDCORE)PVOIDFROMMR(
            WinSendMsg(g_aw.books, CM_QUERYRECORD, MPVOID, MPFROM2SHORT(CMA_FIRST, CMA_ITEMORDER)));
        if (first && first != (PRECORDCORE)-1)
            addrwin_show_book(book_rec(first));
    }
    AddrSaveBooks(g_acct_current);
    save_entries();
}

void addrwin_on_book_settings(HWND client, AddrBookRec* rec)
{
    if (!rec || !rec->book)
        return;
    AddrBook* book = rec->book;
    // The old sorting is kept because the book's fields are overwritten before the comparison
    // below.
    int order = book->sort_order, type = book->sort_type;
    AddrBookValues values;
    values.name = book->name ? book->name : "";
    values.sort_order = order;
    values.sort_type = type;
    if (!addrwin_book_dialog(client, &values))
        return;
    // A missing name compares as an empty string, so an unnamed book left unnamed is not renamed.
    if (values.name != (book->name ? book->name : ""))
        AddrBookRename(book, values.name.c_str());
    book->sort_order = values.sort_order;
    book->sort_type = values.sort_type;
    // The book is shown again only when its sorting changed; a new name alone needs just the new
    // text in the book list.
    if (rec == g_aw.selected_book && rec == g_aw.shown_book && (order != book->sort_order || type != book->sort_type))
        addrwin_show_book(rec);
    addrwin_book_text(rec);
    WinSendMsg(g_aw.books, CM_INVALIDATERECORD, MPVOID, MPFROM2SHORT(0, CMA_TEXTCHANGED));
    AddrSaveBooks(g_acct_current);
}

// ---------------------------------------------------------------------------------------------
// Entries

void addrwin_on_new_address(HWND client)
{
    if (!g_aw.shown_book)
    {
        UtilsErrorBox("No Open Address Book",
                      "Addresses are inserted into thecurrently open address book.  Please open one by clicking on its icon");
        return;
    }
    // The entry belongs to no book while the notebook edits it, so cancelling only has to free it.
    AddrEntry* e = AddrEntryCreate(nullptr);
    if (!e)
        return;
    if (addrwin_address_notebook(client, e) != DID_OK)
    {
        AddrEntryFree(e);
        return;
    }
    if (g_aw.selected_addr)
        WinSendMsg(g_aw.addrs, CM_SETRECORDEMPHASIS, MPFROMP(&g_aw.selected_addr->core),
                   MPFROM2SHORT(FALSE, CRA_SELECTED));
    AddrAddEntry(e, g_aw.shown_book->book->id, AW_ICON_ADDR);
    addrwin_reshow();
    addrwin_invalidate();
    save_entries();
    // Comes after addrwin_reshow, so the selection is made in the rebuilt list. The record is the
    // one the entry's window_record points to.
    addrwin_select_new(static_cast<AddrAddrRec*>(e->window_record));
}

void addrwin_on_new_group(HWND client)
{
    if (!g_aw.shown_book)
    {
        UtilsErrorBox("No Open Address Book", "Groups are inserted into thecurrently open address book.  Please open one "
                                              "by clicking on itsicon, then try again.");
        return;
    }
    AddrEntry* e = AddrEntryCreate(nullptr);
    if (!e)
        return;
    // Set before the notebook opens, so that it already works on a group.
    e->type = ADDR_TYPE_GROUP;
    if (addrwin_group_notebook(client, e) != DID_OK)
    {
        AddrEntryFree(e);
        return;
    }
    AddrAddEntry(e, g_aw.shown_book->book->id, AW_ICON_GROUP);
    addrwin_reshow();
    AddrSaveGroups(g_acct_current);
}

// A null rec means the command came without a marked record; the first selected entry is then
// edited, even if several are selected.
void addrwin_on_settings(HWND client, AddrAddrRec* rec)
{
    if (!rec)
    {
        std::vector<AddrAddrRec*> sel = addrwin_qualifying(0);
        rec = sel.empty() ? nullptr : sel[0];
    }
    if (!rec || !rec->entry)
        return;
    ULONG r = rec->entry->type == ADDR_TYPE_GROUP ? addrwin_group_notebook(client, rec->entry)
                                                  : addrwin_address_notebook(client, rec->entry);
    if (r != DID_OK)
        return;
    addrwin_point_columns(rec);
    addrwin_invalidate();
    save_entries();
}

void addrwin_on_move(HWND client, int marked_only, AddrBookRec* target)
{
    transfer(client, marked_only, target, MOVE);
}

void addrwin_on_copy(HWND client, int marked_only, AddrBookRec* target)
{
    transfer(client, marked_only, target, COPY);
}

// Adds the entries to a second book without copying them: the same entry appears in both, and
// editing it changes it in both.
void addrwin_on_shadow(HWND client, int marked_only)
{
    std::vector<AddrAddrRec*> recs = addrwin_qualifying(marked_only);
    if (recs.empty() || !g_aw.shown_book)
        return;
    int id = AddrPickBook(client, 0);
    if (id < 0 || !AddrFindBook(id))
        return;
    for (AddrAddrRec* r : recs)
    {
        AddrEntry* e = r->entry;
        e->mark = 0;
        if (AddrEntryInBook(e, id, nullptr))
        {
            char text[512];
            // snprintf cuts a long alias to fit, leaving at most 511 characters and the
            // terminating zero.
            std::snprintf(text, sizeof text,
                          "[%s] already belongs to the selected address book.\nOk: Continue\nCancel: Stop processing",
                          e->alias ? e->alias : "");
            // Cancel ends the loop but undoes nothing; shadows added up to then stay and are saved
            // below.
            if (!UtilsErrorBoxTitle("Add Shadow Address", "Cannot Shadow Entry", text))
                break;
            continue;
        }
        // The 1 adds the entry as a shadow, where a move passes 0.
        if (!AddrBookAddEntry(e, id, 1))
            break;
    }
    save_entries();
}

// What deleting means depends on the slot that holds the shown book. Slot 0 is the entry's home,
// and the entry is destroyed; a higher slot is a shadow, and only the shadows go.
void addrwin_on_delete(HWND client, int marked_only, int ask)
{
    if (!g_aw.shown_book)
        return;
    std::vector<AddrAddrRec*> recs = addrwin_qualifying(marked_only);
    if (recs.empty())
        return;
    if (ask && UtilsAskYesNo(client, kCaption, "Do you really want to delete the selected address(es)?", 0) != 1)
        return;
    int shown_id = g_aw.shown_book->book->id;
    addrwin_begin_update();
    unsigned long tick = (unsigned long)std::clock();
    int n = 0;
    for (AddrAddrRec* r : recs)
    {
        AddrEntry* e = r->entry;
        // The selection set holds entry pointers, so the entry must leave it before it may be
        // freed.
        g_aw.selected.erase(e);
        e->mark = 0;
        // With -1 left in place, an entry that is not in the shown book takes neither branch and
        // stays untouched.
        int slot = -1;
        AddrEntryInBook(e, shown_id, &slot);
        if (slot == 0)
        {
            // The record points to the entry, so it goes first.
            addrwin_drop_addr_record(r);
            AddrEntryDelete(e);
        }
        else if (slot > 0)
        {
            // A shadow: out of every book where it is one; its home book keeps it.
            std::vector<int> shadows;
            // The ids are gathered before the first removal changes the entry. With slots 2, 5,
            // -1, 7 and book 5 shown, slot is 1; books 5 and 7 lose the entry and book 2 keeps it.
            for (int s = 1; s < ADDR_SLOTS; s++)
                if (e->book_ids[s] != -1)
                    shadows.push_back(e->book_ids[s]);
            for (int b : shadows)
                AddrBookRemoveEntry(e, b);
        }
        addrwin_progress("Deleted [%3d] addresses", ++n, &tick);
    }
    addrwin_end_update();
    addrwin_reshow();
    addrwin_invalidate();
    save_entries();
}

void addrwin_on_print(HWND client)
{
    // The entries of the selected records, else every entry and group of all books, in the
    // order of the record chain.
    std::set<const AddrEntry*> selected;
    // CM_QUERYRECORD returns null after the last record and -1 on an error; both end the loop.
    for (auto* r = (AddrAddrRec*)WinSendMsg(g_aw.addrs, CM_QUERYRECORD, nullptr, MPFROM2SHORT(CMA_FIRST, CMA_ITEMORDER));
         r && r != (AddrAddrRec*)-1;
         r = (AddrAddrRec*)WinSendMsg(g_aw.addrs, CM_QUERYRECORD, MPFROMP(r), MPFROM2SHORT(CMA_NEXT, CMA_ITEMORDER)))
        if (r->entry && (r->core.flRecordAttr & CRA_SELECTED))
            selected.insert(r->entry);
    std::vector<const AddrEntry*> entries;
    // The set is asked only for membership, since it sorts by pointer value; the printing order
    // comes from this chain.
    for (AddrAddrRec* r = g_aw.first_addr; r; r = r->next)
        if (r->entry && (selected.empty() || selected.count(r->entry)))
            entries.push_back(r->entry);
    if (entries.empty())
        return;
    log_vwrite(4, 1, "addrwin_on_print: [%zu] entries", entries.size());
    PrintAddrBook(g_aw.frame ? g_aw.frame : client, entries, 0, nullptr);
}

void addrwin_mail_selected(HWND client)
{
    (void)client;
    if (!g_aw.shown_book)
        return;
    // Each selected member resolves as itself, not by its real name as typed text.
    std::vector<AddrEntry*> members;
    AddrBook* book = g_aw.shown_book->book;
    // The lock covers only the walk over the tree; the composition is opened after it is released.
    // Members come in the order of the by_alias tree.
    AddrStoreReadLock();
    for (auto* e = static_cast<AddrEntry*>(rbt_lookup(book->by_alias, nullptr, RBT_LOOKUP_FIRST)); e;
         e = static_cast<AddrEntry*>(rbt_lookup(book->by_alias, e, RBT_LOOKUP_NEXT)))
        if (auto* r = static_cast<AddrAddrRec*>(e->window_record); r && (r->core.flRecordAttr & CRA_SELECTED))
            members.push_back(e);
    AddrStoreReadUnlock();
    open_composition(members);
}

// Writes to every member of the selected book, which need not be the shown one. It therefore tests
// all entries of the store by book id, and shadows count as members.
void addrwin_mail_book(HWND client)
{
    (void)client;
    AddrBookRec* rec = selected_book();
    if (!rec || !rec->book)
        return;
    int id = rec->book->id;
    std::vector<AddrEntry*> members;
    AddrStoreReadLock();
    for (auto* e = static_cast<AddrEntry*>(rbt_lookup(g_addr.by_entry, nullptr, RBT_LOOKUP_FIRST)); e;
         e = static_cast<AddrEntry*>(rbt_lookup(g_addr.by_entry, e, RBT_LOOKUP_NEXT)))
        if (AddrEntryInBook(e, id, nullptr))
            members.push_back(e);
    AddrStoreReadUnlock();
    open_composition(members);
}

// Returns 1 when the id belongs to this window and 0 otherwise, so the caller can pass it on. The
// POP ids act on marked books and entries, the others on the selection.
int addrwin_command(HWND client, ULONG id)
{
    switch (id)
    {
    case AW_CMD_NEW_BOOK: addrwin_on_new_book(client); return 1;
    case AW_CMD_DELETE_BOOK: addrwin_on_delete_book(client, selected_book()); return 1;
    case AW_CMD_BOOK_SETTINGS: addrwin_on_book_settings(client, selected_book()); return 1;
    case AW_CMD_POP_DELETE_BOOK: addrwin_on_delete_book(client, marked_book()); return 1;
    case AW_CMD_POP_BOOK_SETTINGS: addrwin_on_book_settings(client, marked_book()); return 1;
    case AW_CMD_NEW_ADDRESS: addrwin_on_new_address(client); return 1;
    case AW_CMD_NEW_GROUP: addrwin_on_new_group(client); return 1;
    case AW_CMD_MOVE: addrwin_on_move(client, 0, nullptr); return 1;
    case AW_CMD_COPY: addrwin_on_copy(client, 0, nullptr); return 1;
    case AW_CMD_SHADOW: addrwin_on_shadow(client, 0); return 1;
    case AW_CMD_DELETE: addrwin_on_delete(client, 0, 1); return 1;
    case AW_CMD_SETTINGS: addrwin_on_settings(client, nullptr); return 1;
    case AW_CMD_POP_MOVE: addrwin_on_move(client, 1, nullptr); return 1;
    case AW_CMD_POP_COPY: addrwin_on_copy(client, 1, nullptr); return 1;
    case AW_CMD_POP_SHADOW: addrwin_on_shadow(client, 1); return 1;
    case AW_CMD_POP_DELETE: addrwin_on_delete(client, 1, 1); return 1;
    // With no marked entry this passes null, and addrwin_on_settings falls back to the selection.
    case AW_CMD_POP_SETTINGS:
    {
        std::vector<AddrAddrRec*> marked = addrwin_qualifying(1);
        addrwin_on_settings(client, marked.empty() ? nullptr : marked[0]);
        return 1;
    }
    case AW_CMD_PRINT: addrwin_on_print(client); return 1;
    case AW_CMD_MAIL_BOOK: addrwin_mail_book(client); return 1;
    case AW_CMD_MAIL_SELECTED: addrwin_mail_selected(client); return 1;
    case AW_CMD_SEARCH: AddrSearchOpen(); return 1;
    case AW_CMD_IMPORT: AddrLoadCSV(g_acct_current); return 1;
    case AW_CMD_EXPORT: AddrSaveCSV(g_acct_current); return 1;
    default: return 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Context menus

void addrwin_context_menu(HWND client, HWND cnr, PRECORDCORE rec)
{
    // A null rec means the click hit the empty background; the menu then opens with the commands
    // that need a record disabled.
    if (cnr == g_aw.books)
    {
        for (AddrBookRec* r = g_aw.first_book; r; r = r->next)
            if (r->book)
                r->book->popup_mark = 0;
        if (rec)
        {
            book_rec(rec)->book->popup_mark = 1;
            set_source(rec, cnr, TRUE);
        }
        g_aw.book_popup = 1;
        if (rec)
            popup(client, 5001, AW_CMD_POP_BOOK_SETTINGS, {});
        else
            popup(client, 5001, AW_CMD_NEW_BOOK, {AW_CMD_POP_DELETE_BOOK, AW_CMD_POP_BOOK_SETTINGS});
        return;
    }
    for (AddrAddrRec* r = g_aw.first_addr; r; r = r->next)
        r->entry->mark = 0;
    // A click on a selected record takes the whole selection; a click on an unselected one takes
    // that record alone and leaves the selection as it is.
    if (rec && (rec->flRecordAttr & CRA_SELECTED))
    {
        for (AddrAddrRec* r : addrwin_qualifying(0))
        {
            r->entry->mark = 1;
            set_source(&r->core, cnr, TRUE);
        }
    }
    else if (rec)
    {
        addr_rec(rec)->entry->mark = 1;
        set_source(rec, cnr, TRUE);
    }
    g_aw.addr_popup = 1;
    if (rec)
        popup(client, 5002, AW_CMD_POP_SETTINGS, {});
    else
        popup(client, 5002, AW_CMD_NEW_ADDRESS,
              {AW_CMD_POP_MOVE, AW_CMD_POP_COPY, AW_CMD_POP_DELETE, AW_CMD_POP_SETTINGS, AW_CMD_POP_SHADOW});
}

// ---------------------------------------------------------------------------------------------
// Drag and drop

void addrwin_init_drag(HWND client, PCNRDRAGINIT init)
{
    (void)client;
    if (!init || !init->pRecord)
        return;
    HWND cnr = init->hwndCnr;
    DRAGIMAGE image{};
    image.cb = sizeof image;
    image.fl = DRG_ICON | DRG_STRETCH;
    image.cxStretch = image.cyStretch = 16;
    if (cnr == g_aw.books)
    {
        // A book is dragged alone and with no supported operation, so it can be neither copied nor
        // moved; what remains is the discard offered by kRMF.
        AddrBookRec* r = book_rec(init->pRecord);
        PDRAGINFO info = DrgAllocDraginfo(1);
        if (!info)
            return;
        const char* name = r->book->name ? r->book->name : "";
        add_item(info, 0, cnr, (uintptr_t)r->book, "CORVEL_ADDRESS_BOOK", "Address Book Book Container", name, name, 0);
        image.hImage = r->core.hptrIcon;
        set_source(init->pRecord, cnr, TRUE);
        DrgDrag(cnr, info, &image, 1, VK_BUTTON2, nullptr);
        if (g_aw.books)
            set_source(init->pRecord, cnr, FALSE);
        DrgDeleteDraginfoStrHandles(info);
        DrgFreeDraginfo(info);
        return;
    }
    std::vector<AddrAddrRec*> recs;
    // The same rule as in the context menu: a selected record brings the whole selection along, an
    // unselected one goes alone.
    if (init->pRecord->flRecordAttr & CRA_SELECTED)
        recs = addrwin_qualifying(0);
    else
        recs.push_back(addr_rec(init->pRecord));
    if (recs.empty())
        return;
    PDRAGINFO info = DrgAllocDraginfo((ULONG)recs.size());
    if (!info)
        return;
    for (size_t i = 0; i < recs.size(); i++)
    {
        AddrEntry* e = recs[i]->entry;
        // addrwin_discard deletes by this mark when the entries are dropped on a shredder.
        e->mark = 1;
        add_item(info, (ULONG)i, cnr, (uintptr_t)e, e->type == ADDR_TYPE_GROUP ? "CORVEL_GROUP" : "CORVEL_ADDRESS",
                 "Address Book Address Container", e->real_name, e->email, DO_COPYABLE | DO_MOVEABLE);
    }
    image.hImage = recs[0]->core.hptrIcon;
    // DrgDrag returns only when the drag is over. A zero means nothing was dropped, so the marks
    // are taken back and cannot affect a later command.
    HWND target = DrgDrag(cnr, info, &image, 1, VK_BUTTON2, nullptr);
    if (!target)
        for (AddrAddrRec* r = g_aw.first_addr; r; r = r->next)
            r->entry->mark = 0;
    // The string handles must go first, because they are read from the structure that the next
    // call frees.
    DrgDeleteDraginfoStrHandles(info);
    DrgFreeDraginfo(info);
}

// Compares the item's id with the entries in the chain and never follows it as a pointer, so an id
// that matches no current entry just gives null.
AddrEntry* addrwin_dragged_entry(const DRAGITEM* item)
{
    if (!item || !g_aw.addrs || item->hwndItem != g_aw.addrs)
        return nullptr;
    for (AddrAddrRec* r = g_aw.first_addr; r; r = r->next)
        if ((uintptr_t)r->entry == item->ulItemID)
            return r->entry;
    return nullptr;
}

AddrBook* addrwin_dragged_book(const DRAGITEM* item)
{
    if (!item || !g_aw.books || item->hwndItem != g_aw.books)
        return nullptr;
    for (AddrBookRec* r = g_aw.first_book; r; r = r->next)
        if ((uintptr_t)r->book == item->ulItemID)
            return r->book;
    return nullptr;
}

// Only entries from this window may be dropped, and only on a book. DOR_NEVERDROP stops further
// questions until the pointer leaves the window, while the other refusals let PM ask again.
MRESULT addrwin_drag_over(HWND cnr, PCNRDRAGINFO ci)
{
    if (!ci || !DrgAccessDraginfo(ci->pDragInfo) || cnr != g_aw.books)
        return MRFROM2SHORT(DOR_NEVERDROP, 0);
    PDRAGINFO info = ci->pDragInfo;
    ULONG count = DrgQueryDragitemCount(info);
    for (ULONG i = 0; i < count; i++)
    {
        PDRAGITEM item = DrgQueryDragitemPtr(info, i);
        if (!item || !DrgVerifyType(item, "CORVEL_ADDRESS,CORVEL_GROUP") || item->hwndItem != g_aw.addrs)
            return MRFROM2SHORT(DOR_NEVERDROP, 0);
    }
    // Over the empty part of the book list there is no target yet, but moving on to a book can
    // still allow the drop.
    if (!ci->pRecord)
        return MRFROM2SHORT(DOR_NODROP, 0);
    USHORT op = info->usOperation;
    if (op == DO_COPY)
        return MRFROM2SHORT(DOR_DROP, DO_COPY);
    // A drag without a modifier key counts as a move, which addrwin_drop follows by treating all
    // but DO_COPY as a move.
    if (op == DO_MOVE || op == DO_DEFAULT)
        return MRFROM2SHORT(DOR_DROP, DO_MOVE);
    return MRFROM2SHORT(DOR_NODROPOP, 0);
}

// Turns the drag items back into marks and then runs the ordinary move or copy with marked_only 1
// and the book under the pointer as target, so no book is asked for.
void addrwin_drop(HWND client, PCNRDRAGINFO ci)
{
    if (!ci || !ci->pRecord || !DrgAccessDraginfo(ci->pDragInfo))
        return;
    PDRAGINFO info = ci->pDragInfo;
    bool copy = info->usOperation == DO_COPY;
    // The dragged entries carry the mark; only items of this window's addresses are taken.
    for (AddrAddrRec* r = g_aw.first_addr; r; r = r->next)
        r->entry->mark = 0;
    ULONG count = DrgQueryDragitemCount(info);
    // Items that match no entry of this window give null and are left out.
    for (ULONG i = 0; i < count; i++)
        if (AddrEntry* e = addrwin_dragged_entry(DrgQueryDragitemPtr(info, i)))
            e->mark = 1;
    AddrBookRec* target = book_rec(ci->pRecord);
    if (copy)
        addrwin_on_copy(client, 1, target);
    else
        addrwin_on_move(client, 1, target);
    DrgFreeDraginfo(info);
}

// Runs when the drag ends on an object that discards, such as the shredder. A book still brings up
// its question, while entries are deleted without one.
MRESULT addrwin_discard(HWND cnr, PDRAGINFO info)
{
    if (!DrgAccessDraginfo(info))
        return (MRESULT)DRR_ABORT;
    if (cnr == g_aw.books)
    {
        // The first item is enough, since addrwin_init_drag puts exactly one book into a drag.
        if (AddrBook* book = addrwin_dragged_book(DrgQueryDragitemPtr(info, 0)))
            addrwin_on_delete_book(g_aw.client, static_cast<AddrBookRec*>(book->window_record));
    }
    else if (cnr == g_aw.addrs)
    {
        addrwin_on_delete(g_aw.client, 1, 0);
        WinSendMsg(g_aw.addrs, CM_INVALIDATERECORD, MPVOID, MPFROM2SHORT(0, CMA_TEXTCHANGED));
    }
    // The deleting is already done here, so the answer ends the drag and leaves nothing for the
    // target to process.
    return (MRESULT)DRR_ABORT;
}
