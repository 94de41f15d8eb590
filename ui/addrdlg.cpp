// Choosing an address book or a group: the "Add Address" dialog (5305), the book pickers "File
// Address(es)" (5301) and "Address Book Export" (5705), the group choice "Add Sender To Group"
// (5301), the book dialog (5001); adding a message's sender to a book or a group and filing a
// new entry completed in the address notebook.
#include "ui/addrdlg.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <strings.h>
#include <vector>

#include "address/addrbook.h"
#include "core/log.h"
#include "core/msgbox.h"
#include "core/settings.h"
#include "core/utils_str.h"
#include "core/winops.h"
#include "format/addrlist.h"
#include "platform/dos/dos.h"
#include "store/acct.h"
#include "store/message.h"
#include "ui/addrwin_internal.h"

namespace {

// Shows modal dialogs in which the user picks an address book or a group, and files entries by
// that pick. A caller fills a Choice, run_choice shows it through choice_dlg_proc, and the index
// that comes back is looked up in a vector kept parallel to the list texts, giving a book id or a
// member file. A create button appends to both vectors, so its index can be used the same way. The
// filing functions then add to the store, show the book again if the window displays it, and save.
// Dialogs run with the store lock released; it is held just while the store is walked or read.
enum
{
    DLG_BOOK = 5001,
    DLG_PICK = 5301,
    DLG_ADD_ADDRESS = 5305,
    DLG_EXPORT = 5705,
    CHOICE_LABEL = 101,
    CHOICE_LABEL2 = 102,
    CHOICE_LIST = 103,
    CHOICE_EDIT_FIRST = 104, // "Add Address"; the create button of 5301 and 5705
    CHOICE_CREATE = 105,     // the create button of "Add Address"
    // Control ids count per dialog, so these may repeat the CHOICE_ numbers. The radio buttons are
    // consecutive: BOOK_ASCENDING plus sort_order 0 or 1 gives 105 or 106, and BOOK_BY_ALIAS plus
    // sort_type 0 to 3 gives 107 to 110.
    BOOK_NAME = 102,
    BOOK_ASCENDING = 105,
    BOOK_BY_ALIAS = 107,
};

// What a choice dialog offers and what was chosen: an index into the items, -1 for none.
struct Choice
{
    // The position of a text here is also its item handle in the list box and the value that
    // chosen takes.
    std::vector<std::string> texts;
    int preselect = 0;
    int chosen = -1;
    const char* empty_title = "";
    const char* empty_text = "";
    const char* title = nullptr;
    const char* label = nullptr;
    const char* label2 = nullptr;
    const char* create_text = nullptr;
    // Zero means no create button is handled; the create function must be set as well.
    ULONG create_id = 0;
    // The create button: an index to choose (appended to texts) or -1 to stay.
    std::function<int(HWND dlg)> create;
    int* edit_first = nullptr; // "Add Address": the check box; NULL hides it
    // Set when control 104 is a check box. In the pickers 104 is the create button, so hiding it
    // for a null edit_first has to depend on this flag.
    bool has_check = false;
};

// The Choice arrives with WM_INITDLG and is kept in the window word, so the caller's object must
// live until the dialog ends. Two ways lead to DID_OK: a selected list item, whose handle becomes
// chosen, or a create function that returned an index of 0 or more.
MRESULT EXPENTRY choice_dlg_proc(HWND dlg, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    auto* c = static_cast<Choice*>(WinQueryWindowPtr(dlg, QWL_USER));
    switch (msg)
    {
    case WM_INITDLG:
    {
        c = static_cast<Choice*>(PVOIDFROMMP(mp2));
        WinSetWindowPtr(dlg, QWL_USER, c);
        if (c->title)
            WinSetWindowText(dlg, c->title);
        if (c->label)
            WinSetDlgItemText(dlg, CHOICE_LABEL, c->label);
        if (c->label2)
            WinSetDlgItemText(dlg, CHOICE_LABEL2, c->label2);
        if (c->create_id && c->create_text)
            WinSetDlgItemText(dlg, c->create_id, c->create_text);
        if (c->has_check && !c->edit_first)
            WinShowWindow(WinWindowFromID(dlg, CHOICE_EDIT_FIRST), FALSE);
        for (size_t i = 0; i < c->texts.size(); i++)
        {
            // Appending at the end keeps the list in the order of texts, which preselect relies
            // on. The index is stored as the item handle, so OK reads the index itself and not a
            // list position.
            LONG at = LONGFROMMR(
                WinSendDlgItemMsg(dlg, CHOICE_LIST, LM_INSERTITEM, MPFROMLONG(LIT_END), MPFROMP(c->texts[i].c_str())));
            WinSendDlgItemMsg(dlg, CHOICE_LIST, LM_SETITEMHANDLE, MPFROMLONG(at), MPFROMLONG((LONG)i));
        }
        if (!c->texts.empty())
            WinSendDlgItemMsg(dlg, CHOICE_LIST, LM_SELECTITEM, MPFROMLONG(c->preselect), MPFROMLONG(TRUE));
        return 0;
    }
    case WM_CONTROL:
        // A double click or Enter in the list is posted as the OK command, so both go through the
        // same selection check.
        if (SHORT1FROMMP(mp1) == CHOICE_LIST && SHORT2FROMMP(mp1) == LN_ENTER)
            WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), MPVOID);
        return 0;
    case WM_COMMAND:
    {
        ULONG id = SHORT1FROMMP(mp1);
        if (id == DID_OK)
        {
            LONG sel = LONGFROMMR(WinSendDlgItemMsg(dlg, CHOICE_LIST, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), MPVOID));
            // Nothing selected gives a negative position. Returning 0 here without calling
            // WinDefDlgProc keeps the dialog open after the message.
            if (sel < 0)
            {
                UtilsInfoBox(c->empty_title, c->empty_text);
                return 0;
            }
            c->chosen = (int)LONGFROMMR(WinSendDlgItemMsg(dlg, CHOICE_LIST, LM_QUERYITEMHANDLE, MPFROMLONG(sel), MPVOID));
            if (c->edit_first)
                *c->edit_first = SHORT1FROMMR(WinSendDlgItemMsg(dlg, CHOICE_EDIT_FIRST, BM_QUERYCHECK, MPVOID, MPVOID));
            WinDismissDlg(dlg, DID_OK);
            return 0;
        }
        if (id == DID_CANCEL)
        {
            WinDismissDlg(dlg, DID_CANCEL);
            return 0;
        }
        // The created item is not inserted into the list box: the dialog closes at once with it as
        // the choice. A result of -1 leaves the dialog as it was.
        if (c->create_id && id == c->create_id && c->create)
        {
            int made = c->create(dlg);
            if (made >= 0)
            {
                c->chosen = made;
                WinDismissDlg(dlg, DID_OK);
            }
            return 0;
        }
        // Other commands stop here, because WinDefDlgProc would dismiss the dialog on them.
        return 0;
    }
    default:
        break;
    }
    return WinDefDlgProc(dlg, msg, mp1, mp2);
}

// Runs a choice dialog; the index chosen, -1 when cancelled.
int run_choice(HWND owner, ULONG id, Choice* c)
{
    ULONG r = WinDlgBox(HWND_DESKTOP, owner ? owner : HWND_DESKTOP, choice_dlg_proc, NULLHANDLE, id, c);
    // A result other than DID_OK, a dialog that failed to load included, counts as cancelled.
    return r == DID_OK ? c->chosen : -1;
}

// ids[i] is the book id behind c.texts[i]; whoever appends to one must append to the other. The
// create function set by fill_books keeps a pointer to this object, so it must not be copied or
// moved afterwards.
struct BookChoice
{
    std::vector<int> ids;
    Choice c;
};

// The books in book-list order; the selected book's item first chosen.
void fill_books(BookChoice* bc, bool all_books)
{
    if (all_books)
    {
        bc->c.texts.push_back("All Books");
        bc->ids.push_back(AW_ALL_BOOKS);
    }
    AddrBook* selected = g_aw.selected_book ? g_aw.selected_book->book : nullptr;
    AddrStoreReadLock();
    for (AddrBook* b = g_addr.first_book; b; b = b->next)
    {
        // The size before the push is the index this book is about to get. With "All Books" in
        // front, the first book has index 1.
        if (b == selected)
            bc->c.preselect = (int)bc->ids.size();
        bc->c.texts.push_back(b->name ? b->name : "");
        bc->ids.push_back(b->id);
    }
    AddrStoreReadUnlock();
    // Runs while the picker is open. With three books listed, the new one is appended as index 3,
    // which the picker returns as the choice.
    bc->c.create = [bc](HWND dlg) {
        AddrBook* b = addrwin_on_new_book(dlg);
        if (!b)
            return -1;
        bc->ids.push_back(b->id);
        bc->c.texts.push_back(b->name ? b->name : "");
        return (int)bc->ids.size() - 1;
    };
}

struct BookDlg
{
    AddrBookValues* values;
};

// Edits the caller's AddrBookValues in place, but writes to it on OK alone. Cancel falls through
// to WinDefDlgProc, which dismisses the dialog and leaves the values as they were.
MRESULT EXPENTRY book_dlg_proc(HWND dlg, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    auto* v = static_cast<AddrBookValues*>(WinQueryWindowPtr(dlg, QWL_USER));
    switch (msg)
    {
    case WM_INITDLG:
        v = static_cast<AddrBookValues*>(PVOIDFROMMP(mp2));
        WinSetWindowPtr(dlg, QWL_USER, v);
        // 255 characters and the terminating null fill the 256-byte buffer that OK reads the name
        // into.
        WinSendDlgItemMsg(dlg, BOOK_NAME, EM_SETTEXTLIMIT, MPFROMSHORT(255), MPVOID);
        WinSetDlgItemText(dlg, BOOK_NAME, v->name.c_str());
        WinSendDlgItemMsg(dlg, BOOK_ASCENDING + (v->sort_order == 1 ? 1 : 0), BM_SETCHECK, MPFROMSHORT(1), MPVOID);
        // A sort type outside 0 to 3 checks the first button, so the group does not open without a
        // mark.
        WinSendDlgItemMsg(dlg, BOOK_BY_ALIAS + (v->sort_type >= 0 && v->sort_type <= 3 ? v->sort_type : 0), BM_SETCHECK,
                          MPFROMSHORT(1), MPVOID);
        UtilsPositionWindow(dlg, 9);
        return 0;
    case WM_COMMAND:
        if (SHORT1FROMMP(mp1) == DID_OK)
        {
            char name[256] = "";
            WinQueryDlgItemText(dlg, BOOK_NAME, sizeof name, name);
            v->name = name;
            // The index of the checked button is the stored value. If neither button is checked,
            // the old sort order stays; the sort type below works the same way.
            for (int i = 0; i < 2; i++)
                if (SHORT1FROMMR(WinSendDlgItemMsg(dlg, BOOK_ASCENDING + i, BM_QUERYCHECK, MPVOID, MPVOID)))
                {
                    v->sort_order = i;
                    break;
                }
            for (int i = 0; i < 4; i++)
                if (SHORT1FROMMR(WinSendDlgItemMsg(dlg, BOOK_BY_ALIAS + i, BM_QUERYCHECK, MPVOID, MPVOID)))
                {
                    v->sort_type = i;
                    break;
                }
            WinDismissDlg(dlg, DID_OK);
            return 0;
        }
        break;
    default:
        break;
    }
    return WinDefDlgProc(dlg, msg, mp1, mp2);
}

} // namespace

// Returns 1 after OK, with the edits in values, and 0 after a cancel or when values is null.
int addrwin_book_dialog(HWND owner, AddrBookValues* values)
{
    if (!values)
        return 0;
    return WinDlgBox(HWND_DESKTOP, owner ? owner : HWND_DESKTOP, book_dlg_proc, NULLHANDLE, DLG_BOOK, values) == DID_OK;
}

// Returns the id of the book picked or just created, or -1 when cancelled. AW_ALL_BOOKS can come
// back solely with export_flag set, since fill_books adds that item for the export dialog alone.
int AddrPickBook(HWND owner, int export_flag)
{
    BookChoice bc;
    bc.c.empty_title = export_flag ? "Address Book Export" : "File Address(es)";
    bc.c.empty_text = "You must select an Address Book";
    bc.c.create_id = CHOICE_EDIT_FIRST;
    fill_books(&bc, export_flag != 0);
    int chosen = run_choice(owner, export_flag ? DLG_EXPORT : DLG_PICK, &bc.c);
    return chosen >= 0 && chosen < (int)bc.ids.size() ? bc.ids[(size_t)chosen] : -1;
}

// Returns a book id or -1. A null edit_first hides the check box; otherwise it receives the box's
// state when OK is pressed.
int addrwin_choose_book(HWND owner, int* edit_first)
{
    BookChoice bc;
    bc.c.empty_title = g_product_title ? g_product_title : "";
    bc.c.empty_text = "You must select an Address Book";
    bc.c.create_id = CHOICE_CREATE;
    bc.c.has_check = true;
    bc.c.edit_first = edit_first;
    fill_books(&bc, false);
    // Must follow fill_books, which preselects the book selected in the address window; this
    // dialog opens on the first book instead.
    bc.c.preselect = 0;
    int chosen = run_choice(owner, DLG_ADD_ADDRESS, &bc.c);
    return chosen >= 0 && chosen < (int)bc.ids.size() ? bc.ids[(size_t)chosen] : -1;
}

// The result belongs to the caller, which releases it with std::free as AddrAddToGroup does.
char* AddrChooseGroup(HWND owner)
{
    struct Group
    {
        std::string name, file;
    };
    std::vector<Group> groups;
    // Names and paths are copied out under the lock, so the dialog below needs neither the lock
    // nor the entries. Groups for which no file path can be made are left out.
    AddrStoreReadLock();
    bool have_book = g_addr.first_book != nullptr;
    for (AddrEntry* e = g_addr.first; have_book && e; e = e->next)
    {
        char path[1024];
        if (e->type == ADDR_TYPE_GROUP && AddrGroupFilePath(e, path, sizeof path))
            groups.push_back({e->real_name ? e->real_name : "", path});
    }
    AddrStoreReadUnlock();
    if (!have_book)
        return nullptr;
    // Sorting has to come before the texts are filled, because the chosen index is used on groups
    // directly. Names that differ just in case keep their store order.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const Group& a, const Group& b) { return strcasecmp(a.name.c_str(), b.name.c_str()) < 0; });
    Choice c;
    c.title = "Add Sender To Group";
    c.label = "Please choose a group";
    c.label2 = "Groups";
    c.create_text = "Create new group";
    c.create_id = CHOICE_EDIT_FIRST;
    c.empty_title = "Group Selection";
    c.empty_text = "You must select a group before you can proceed.";
    for (const Group& g : groups)
        c.texts.push_back(g.name);
    // Captures groups and c by reference, which holds because both stay on this stack frame until
    // run_choice returns.
    c.create = [&groups, &c](HWND dlg) {
        AddrEntry* g = AddrEntryCreate(nullptr);
        if (!g)
            return -1;
        g->type = ADDR_TYPE_GROUP;
        // The entry is not in the store yet, so a cancelled notebook has to free it here. After
        // AddrAddEntry it must not be freed in this function.
        if (addrwin_group_notebook(dlg, g) != DID_OK)
        {
            AddrEntryFree(g);
            return -1;
        }
        AddrStoreReadLock();
        int first_book = g_addr.first_book ? g_addr.first_book->id : -1;
        AddrStoreReadUnlock();
        AddrAddEntry(g, first_book, AW_ICON_GROUP);
        if (g_aw.shown_book && g_aw.shown_book->book && g_aw.shown_book->book->id == first_book)
            addrwin_reshow();
        AddrSaveGroups(g_acct_current);
        char path[1024];
        if (!AddrGroupFilePath(g, path, sizeof path))
            return -1;
        // Appended without sorting again, so the indexes already held by the list stay right. With
        // four groups listed, the new one becomes index 4.
        groups.push_back({g->real_name ? g->real_name : "", path});
        c.texts.push_back(groups.back().name);
        return (int)groups.size() - 1;
    };
    int chosen = run_choice(owner, DLG_PICK, &c);
    return chosen >= 0 && chosen < (int)groups.size() ? UtilsStrdup(groups[(size_t)chosen].file.c_str()) : nullptr;
}

// Takes the sender from the message when msg is given and parses text otherwise. One book is
// chosen for the whole list, and the store is saved once at the end.
void AddrAddUser(HWND owner, MessageRecord* msg, const char* text)
{
    log_write(4, 1, "AddrAddUser: enter");
    int edit_first = 0;
    int book_id = addrwin_choose_book(owner, &edit_first);
    if (book_id < 0)
    {
        log_vwrite(4, 1, "AddrAddUser: nothing to do [%s]", "cancelled");
        return;
    }
    if (!AddrFindBook(book_id))
    {
        log_vwrite(4, 1, "AddrAddUser: nothing to do [%s]", "no book");
        return;
    }
    NameAndId* list = msg ? ParseMakeNameAndIdList(nullptr, "From", msg, nullptr) : ParseMakeNameAndIdList(text ? text : "");
    // Files one entry. With edit_first set the user sees it in the notebook first; a cancel there
    // drops that entry alone and the loop goes on to the next.
    auto file = [&](const char* address, const char* name) {
        AddrEntry* e = AddrEntryCreate(nullptr);
        if (!e)
        {
            log_alloc_error("AddrAddUser", (unsigned)sizeof(AddrEntry));
            return;
        }
        UtilsStrReplace(&e->email, address ? address : "");
        UtilsStrReplace(&e->alias, name ? name : "");
        UtilsStrReplace(&e->real_name, name ? name : "");
        if (edit_first && addrwin_address_notebook(owner, e) != DID_OK)
        {
            AddrEntryFree(e);
            return;
        }
        AddrAddEntry(e, book_id, AW_ICON_ADDR);
    };
    int filed = 0;
    for (NameAndId* n = list; n; n = n->next)
    {
        std::string name = n->name ? n->name : "";
        // A name typed with an address in it is cut at its at sign.
        if (!msg)
            name = name.substr(0, name.find('@'));
        file(n->address, name.c_str());
        // Counts the entries tried, not those stored, so cancelling the notebook does not bring up
        // the blank entry below.
        filed++;
    }
    // A list without addresses still gives one blank entry, which the notebook lets the user fill
    // in when edit_first is set.
    if (!filed)
        file("", "");
    ParseFreeNameAndIdList(&list);
    // The window lists the new entries at once.
    if (g_aw.shown_book && g_aw.shown_book->book && g_aw.shown_book->book->id == book_id)
        addrwin_reshow();
    AddrSaveAddresses(g_acct_current);
    log_write(4, 1, "AddrAddUser: leave");
}

// The first address parsed from text decides whether the line is already there, but the line
// appended is the whole text. Nothing is written if no address can be parsed.
void AddrAddToGroup(HWND owner, const char* text)
{
    char* file = AddrChooseGroup(owner);
    if (!file)
        return;
    NameAndId* list = ParseMakeNameAndIdList(text ? text : "");
    // Copied, because the list is freed on the next line.
    std::string address = list && list->address ? list->address : "";
    ParseFreeNameAndIdList(&list);
    if (address.empty())
    {
        std::free(file);
        return;
    }
    FILE* in = PlatFopen(file, "r");
    if (!in)
    {
        log_io_error(errno, "AddrAddToGroup", file);
        std::free(file);
        return;
    }
    // ends_with_lf describes the last piece read and decides whether the append must first finish
    // an open line.
    bool there = false, ends_with_lf = true, empty = true;
    char line[8192];
    while (std::fgets(line, sizeof line, in))
    {
        empty = false;
        std::string l = line;
        ends_with_lf = !l.empty() && l.back() == '\n';
        if (l.find(address) != std::string::npos)
            there = true;
    }
    std::fclose(in);
    if (!there)
        if (FILE* out = PlatFopen(file, "a"))
        {
            // A file ending in "a" without a line feed gets "\nb\n", so the new text starts its
            // own line; an empty file gets just "b\n". text is not null here, since an address
            // came out of it.
            std::fprintf(out, "%s%s\n", !empty && !ends_with_lf ? "\n" : "", text);
            std::fclose(out);
        }
    std::free(file);
}

// Completes an entry in the notebook and files it in the book chosen there. On success the entry
// goes to the store; otherwise free_on_cancel decides whether it is freed here or stays with the
// caller.
void addrwin_on_add_addr(HWND owner, AddrEntry* entry, int free_on_cancel)
{
    log_write(4, 1, "AddrWinOnAddAddr");
    if (!entry)
        return;
    // The type is -1 just while the notebook runs; both ways out set ADDR_TYPE_ENTRY again.
    entry->type = -1;
    ULONG r = addrwin_address_notebook(owner, entry);
    int book = addrwin_take_chosen_book();
    if (r == DID_OK && book >= 0)
    {
        entry->type = ADDR_TYPE_ENTRY;
        // Clears the chain link and the book memberships the entry may have brought along, so
        // AddrAddEntry starts from an entry that is in no book.
        entry->next = nullptr;
        for (int& id : entry->book_ids)
            id = -1;
        entry->book_count = 0;
        AddrAddEntry(entry, book, AW_ICON_ADDR);
        if (g_aw.shown_book && g_aw.shown_book->book && g_aw.shown_book->book->id == book)
            addrwin_reshow();
        AddrSaveAddresses(g_acct_current);
        return;
    }
    // Reached after a cancel and also after an OK for which no book was chosen.
    entry->type = ADDR_TYPE_ENTRY;
    if (free_on_cancel)
        AddrEntryFree(entry);
}
