// The address notebook (pages General, Address and Notes) and the group notebook (page Group)
// in which one entry is filled in; in add mode the address notebook also asks for the book.
#include <cstdio>
#include <cstring>
#include <string>

#include "address/addrbook.h"
#include "core/msgbox.h"
#include "core/utils_str.h"
#include "core/winops.h"
#include "platform/dos/dos.h"
#include "ui/addrwin_internal.h"

namespace {

// Runs a modal dialog whose notebook pages edit one AddrEntry. The function run builds a Notebook
// on its stack, and its address reaches each window through WM_INITDLG and stays in QWL_USER, so
// notebook_proc and page_proc share the same state. A page finds its handlers in kPages by window
// id: init fills the controls, and save writes them back on WM_USER. OK saves the pages first; in
// add mode it then asks for a book, whose id waits in g_chosen_book for addrwin_take_chosen_book.
enum
{
    DLG_NOTEBOOK = 25600, // the settings notebook the account settings use too
    NOTEBOOK = 101,
    PAGE_GENERAL = 5010,
    PAGE_ADDRESS = 5011,
    PAGE_NOTES = 5012,
    PAGE_GROUP = 5013,
    TEXT_MAX = 255,
    NOTES_MAX = 1023,
};

constexpr const char* kIncomplete = "Incomplete Information";

// The nine fields the Address page shows for the home or the business address.
const ULONG kSetIds[9] = {108, 114, 110, 113, 117, 126, 119, 121, 123};
// Runs parallel to kSetIds and kBus: index 6, for example, is control 119, home_phone and
// bus_phone. Reordering one table alone would store texts in the wrong fields.
char* AddrEntry::* const kHome[9] = {&AddrEntry::home_street, &AddrEntry::home_building, &AddrEntry::home_city,
                                     &AddrEntry::home_state,  &AddrEntry::home_zip,      &AddrEntry::home_country,
                                     &AddrEntry::home_phone,  &AddrEntry::home_ext,      &AddrEntry::home_fax};
char* AddrEntry::* const kBus[9] = {&AddrEntry::bus_street, &AddrEntry::bus_building, &AddrEntry::bus_city,
                                    &AddrEntry::bus_state,  &AddrEntry::bus_zip,      &AddrEntry::bus_country,
                                    &AddrEntry::bus_phone,  &AddrEntry::bus_ext,      &AddrEntry::bus_fax};

// Lives in the stack frame of run, which is long enough because WinDlgBox returns only after the
// dialog has ended. The entry is borrowed, not owned.
struct Notebook
{
    AddrEntry* entry;
    bool group;
    bool add_mode;
    int shown_set = 0; // Address page: 0 home, 1 business
    // Working copies, row 0 home and row 1 business. The page has controls for one address at a
    // time, so edits to the hidden one survive only here.
    std::string sets[2][9];
};

int g_chosen_book = -1;

// The buffer has one character more than max for the terminating null, which the returned length
// leaves out: max 255 asks for 256. A length of 0 gives an empty string.
std::string text_of(HWND dlg, ULONG id, size_t max)
{
    std::string s(max + 1, '\0');
    LONG n = WinQueryDlgItemText(dlg, id, (LONG)s.size(), s.data());
    s.resize(n > 0 ? (size_t)n : 0);
    return s;
}

std::string str(const char* s)
{
    return s ? s : "";
}

// The limit is set before the text, because an entry field's small default limit would cut a
// longer string.
void set_field(HWND dlg, ULONG id, const char* text, ULONG limit = TEXT_MAX)
{
    WinSendDlgItemMsg(dlg, id, EM_SETTEXTLIMIT, MPFROMSHORT(limit), MPVOID);
    WinSetDlgItemText(dlg, id, text ? text : "");
}

// The member pointer lets one function serve every string field. The write lock is held just for
// the replacement, after the control has been read.
void store(AddrEntry* e, char* AddrEntry::*field, const std::string& value)
{
    AddrStoreWriteLock();
    UtilsStrReplace(&(e->*field), value.c_str());
    AddrStoreWriteUnlock();
}

// Keys of a page: Esc is not the notebook's Cancel; Enter in a field is its OK (the page has no
// push button of its own).
bool page_keys(HWND page, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    // Cancel is swallowed here because the default dialog procedure would otherwise dismiss the
    // page itself.
    if (msg == WM_COMMAND)
        return SHORT1FROMMP(mp1) == DID_CANCEL;
    // Only the press of a virtual key counts; reacting to the release as well would post OK twice.
    if (msg != WM_CHAR || !(CHARMSG_FS(mp1) & KC_VIRTUALKEY) || (CHARMSG_FS(mp1) & KC_KEYUP))
        return false;
    USHORT vk = SHORT2FROMMP(mp2);
    if (vk == VK_ESC)
        return true;
    if (vk == VK_NEWLINE || vk == VK_ENTER)
    {
        // Two steps up lead from the page through the notebook control to the dialog. Posting, not
        // sending, lets the key message finish before the pages are saved.
        HWND dlg = WinQueryWindow(WinQueryWindow(page, QW_PARENT), QW_PARENT);
        WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
        return true;
    }
    return false;
}

// The e-mail address, alias and real name, refiled when changed.
void set_keys(AddrEntry* e, const std::string& email, const std::string& alias, const std::string& name)
{
    // A null argument marks a key that has not changed. If only the alias was edited, the call
    // gets null, the alias, null. Because str turns null into "", a field that was never set and
    // is still empty counts as unchanged.
    AddrEntrySetKeys(e, email != str(e->email) ? email.c_str() : nullptr, alias != str(e->alias) ? alias.c_str() : nullptr,
                     name != str(e->real_name) ? name.c_str() : nullptr);
}

// The pages: each fills its controls from the entry and stores them back (false: it refuses and
// the notebook stays open).

void general_init(HWND dlg, Notebook* nb)
{
    set_field(dlg, 105, nb->entry->email);
    set_field(dlg, 106, nb->entry->alias);
    set_field(dlg, 107, nb->entry->real_name);
    WinSendDlgItemMsg(dlg, 108, BM_SETCHECK, MPFROMSHORT(nb->entry->popup ? 1 : 0), MPVOID);
}

// The box of the first empty required field, in the order given; true when none is empty.
bool complete(std::initializer_list<std::pair<const std::string*, const char*>> fields)
{
    for (const auto& [text, complaint] : fields)
        if (text->empty())
        {
            UtilsInfoBox(kIncomplete, complaint);
            return false;
        }
    return true;
}

bool general_save(HWND dlg, Notebook* nb)
{
    std::string email = text_of(dlg, 105, TEXT_MAX), alias = text_of(dlg, 106, TEXT_MAX),
                name = text_of(dlg, 107, TEXT_MAX);
    // The check comes before the first store, so a refused page leaves the entry untouched.
    if (!complete({{&email, "You must provide an e-mail ppaddress."},
                   {&alias, "You must provide an alias."},
                   {&name, "You must provide a real name."}}))
        return false;
    set_keys(nb->entry, email, alias, name);
    nb->entry->popup = SHORT1FROMMR(WinSendDlgItemMsg(dlg, 108, BM_QUERYCHECK, MPVOID, MPVOID)) ? 1 : 0;
    return true;
}

// Files the visible texts under shown_set, so it must run before shown_set changes.
void address_take(HWND dlg, Notebook* nb)
{
    for (int i = 0; i < 9; i++)
        nb->sets[nb->shown_set][i] = text_of(dlg, kSetIds[i], TEXT_MAX);
}

void address_show(HWND dlg, Notebook* nb)
{
    for (int i = 0; i < 9; i++)
        set_field(dlg, kSetIds[i], nb->sets[nb->shown_set][i].c_str());
}

void address_init(HWND dlg, Notebook* nb)
{
    // Both addresses are loaded at once; switching between them afterwards works on sets and
    // leaves the entry alone until the save.
    for (int i = 0; i < 9; i++)
    {
        nb->sets[0][i] = str(nb->entry->*kHome[i]);
        nb->sets[1][i] = str(nb->entry->*kBus[i]);
    }
    set_field(dlg, 116, nb->entry->company);
    set_field(dlg, 115, nb->entry->title);
    // The order of insertion matters: address_control reads index 1 as business and anything else
    // as home.
    WinSendDlgItemMsg(dlg, 105, LM_INSERTITEM, MPFROMLONG(LIT_END), MPFROMP("Home Address"));
    WinSendDlgItemMsg(dlg, 105, LM_INSERTITEM, MPFROMLONG(LIT_END), MPFROMP("Business Address"));
    // Set before the item is selected, since the selection can itself notify address_control. That
    // call then sees no change of set and does not copy the still empty controls over the loaded
    // home address.
    nb->shown_set = 0;
    WinSendDlgItemMsg(dlg, 105, LM_SELECTITEM, MPFROMLONG(0), MPFROMLONG(TRUE));
    address_show(dlg, nb);
}

// The combination box switches the nine fields between the home and the business address.
void address_control(HWND dlg, Notebook* nb, MPARAM mp1)
{
    if (SHORT1FROMMP(mp1) != 105 || SHORT2FROMMP(mp1) != CBN_LBSELECT)
        return;
    LONG sel = LONGFROMMR(WinSendDlgItemMsg(dlg, 105, LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), MPVOID));
    int set = sel == 1 ? 1 : 0;
    if (set == nb->shown_set)
        return;
    // The order is take, switch, show. Going from home to business, the visible texts go to
    // sets[0] and the controls are then filled from sets[1]; switching first would overwrite the
    // business address with the home one.
    address_take(dlg, nb);
    nb->shown_set = set;
    address_show(dlg, nb);
}

bool address_save(HWND dlg, Notebook* nb)
{
    // Edits to the visible address exist only in the controls until now; the other address is
    // already up to date in sets.
    address_take(dlg, nb);
    store(nb->entry, &AddrEntry::company, text_of(dlg, 116, TEXT_MAX));
    store(nb->entry, &AddrEntry::title, text_of(dlg, 115, TEXT_MAX));
    for (int i = 0; i < 9; i++)
    {
        store(nb->entry, kHome[i], nb->sets[0][i]);
        store(nb->entry, kBus[i], nb->sets[1][i]);
    }
    return true;
}

void notes_init(HWND dlg, Notebook* nb)
{
    // Bypasses set_field, whose default limit of 255 is below the 1023 characters notes_save
    // reads.
    WinSetDlgItemText(dlg, 102, nb->entry->notes ? nb->entry->notes : "");
}

bool notes_save(HWND dlg, Notebook* nb)
{
    store(nb->entry, &AddrEntry::notes, text_of(dlg, 102, NOTES_MAX));
    return true;
}

void group_init(HWND dlg, Notebook* nb)
{
    // The control numbers repeat those of the General page with other meanings: here 105 is the
    // real name, used as the group name, and 107 the notes.
    set_field(dlg, 105, nb->entry->real_name);
    set_field(dlg, 106, nb->entry->alias);
    set_field(dlg, 107, nb->entry->notes);
    WinSetDlgItemText(dlg, 109, AddrGroupMembers(nb->entry).c_str());
    WinSendDlgItemMsg(dlg, 108, BM_SETCHECK, MPFROMSHORT(nb->entry->popup ? 1 : 0), MPVOID);
}

bool group_save(HWND dlg, Notebook* nb)
{
    std::string name = text_of(dlg, 105, TEXT_MAX), alias = text_of(dlg, 106, TEXT_MAX);
    if (!complete({{&name, "You must provide a group name."}, {&alias, "You must provide an alias."}}))
        return false;
    AddrEntry* g = nb->entry;
    // The group page has no e-mail field, so the entry's own value is passed and set_keys treats
    // it as unchanged.
    set_keys(g, str(g->email), alias, name);
    store(g, &AddrEntry::notes, text_of(dlg, 107, TEXT_MAX));
    // The member list has no fixed maximum, so the control is asked for its length and the buffer
    // is sized to fit.
    LONG len = WinQueryDlgItemTextLength(dlg, 109);
    std::string members = text_of(dlg, 109, len > 0 ? (size_t)len : 0);
    char path[1024];
    // A group without a member file name, or whose path cannot be formed, gets a file through
    // AddrGroupMakeMemberFile; otherwise the existing file is rewritten.
    if (!g->member_file || !*g->member_file || !AddrGroupFilePath(g, path, sizeof path))
        AddrGroupMakeMemberFile(g, members.c_str());
    else if (FILE* out = PlatSafeOpen(path, "w"))
    {
        for (char c : members)
            if (c != '\r')
                std::fputc(c, out);
        PlatSafeClose(out, true);
    }
    g->popup = SHORT1FROMMR(WinSendDlgItemMsg(dlg, 108, BM_QUERYCHECK, MPVOID, MPVOID)) ? 1 : 0;
    return true;
}

struct Page
{
    ULONG id;
    void (*init)(HWND, Notebook*);
    bool (*save)(HWND, Notebook*);
};

// Looked up by id, so the order of rows is free. A new page needs a row here and an insertion in
// notebook_proc.
const Page kPages[] = {
    {PAGE_GENERAL, general_init, general_save},
    {PAGE_ADDRESS, address_init, address_save},
    {PAGE_NOTES, notes_init, notes_save},
    {PAGE_GROUP, group_init, group_save},
};

const Page* page_of(HWND dlg)
{
    ULONG id = WinQueryWindowUShort(dlg, QWS_ID);
    for (const Page& p : kPages)
        if (p.id == id)
            return &p;
    return nullptr;
}

MRESULT EXPENTRY page_proc(HWND dlg, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    // Null until WM_INITDLG has stored the pointer, and messages can arrive before that, hence the
    // checks of nb below.
    auto* nb = static_cast<Notebook*>(WinQueryWindowPtr(dlg, QWL_USER));
    if (page_keys(dlg, msg, mp1, mp2))
        return (MRESULT)TRUE;
    const Page* page = page_of(dlg);
    switch (msg)
    {
    case WM_INITDLG:
        nb = static_cast<Notebook*>(PVOIDFROMMP(mp2));
        WinSetWindowPtr(dlg, QWL_USER, nb);
        if (page && nb)
            page->init(dlg, nb);
        return 0;
    case WM_CONTROL:
        if (page && nb && page->id == PAGE_ADDRESS)
            address_control(dlg, nb, mp1);
        return 0;
    case WM_USER:
        // The answer -1 reports that the page refuses to be saved; 0 lets the saving go on.
        return page && nb && !page->save(dlg, nb) ? (MRESULT)-1 : 0;
    default:
        break;
    }
    return WinDefDlgProc(dlg, msg, mp1, mp2);
}

MRESULT EXPENTRY notebook_proc(HWND dlg, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    auto* nb = static_cast<Notebook*>(WinQueryWindowPtr(dlg, QWL_USER));
    switch (msg)
    {
    case WM_INITDLG:
    {
        nb = static_cast<Notebook*>(PVOIDFROMMP(mp2));
        WinSetWindowPtr(dlg, QWL_USER, nb);
        const char* name = nb->entry->real_name;
        std::string title;
        if (!name || !*name)
            title = nb->group ? "New Group" : "New Address";
        else
            title = std::string("Settings For \"") + name + "\"";
        WinSetWindowText(dlg, title.c_str());
        HWND book = WinWindowFromID(dlg, NOTEBOOK);
        // The shared template is sized for the account pages: an entry's pages need less. The
        // sizes are those of the inside of the frame (as a template's), which the title bar and
        // border surround; the notebook is placed inside them, with its tabs below the title.
        SWP at{};
        WinQueryWindowPos(dlg, &at);
        RECTL frame = {0, 0, 440, 380};
        // With FALSE the call grows an inside rectangle to its frame, so left and bottom become
        // negative by the border widths. With a border of 4 on both sides, xLeft is -4, cx is 448
        // and the notebook's x below is 6 + 4 = 10.
        WinCalcFrameRect(dlg, &frame, FALSE);
        LONG cx = frame.xRight - frame.xLeft, cy = frame.yTop - frame.yBottom;
        // Keeps the centre of the old position: x 100 and width 600 with a new width of 448 give
        // 100 + 76 = 176.
        WinSetWindowPos(dlg, HWND_TOP, at.x + (at.cx - cx) / 2, at.y + (at.cy - cy) / 2, cx, cy, SWP_MOVE | SWP_SIZE);
        // PM counts y from the bottom, so 44 units stay free below the notebook and 380 - 44 - 330
        // = 6 above it.
        WinSetWindowPos(book, HWND_TOP, 6 - frame.xLeft, 44 - frame.yBottom, 428, 330, SWP_MOVE | SWP_SIZE);
        ULONG first = 0;
        if (nb->group)
            first = UtilsNotebookInsertPage(book, PAGE_GROUP, page_proc, "Group", "Group Information", nb, 1);
        else
        {
            first = UtilsNotebookInsertPage(book, PAGE_GENERAL, page_proc, "General", "E-Mail Address Information", nb, 1);
            UtilsNotebookInsertPage(book, PAGE_ADDRESS, page_proc, "Address", "Mailing Address Information", nb, 0);
            UtilsNotebookInsertPage(book, PAGE_NOTES, page_proc, "Notes", "Notes For This Individual", nb, 0);
        }
        if (nb->add_mode)
            WinSetDlgItemText(dlg, DID_OK, "Add...");
        // Typing starts in the first field of the first page (the group name, the e-mail address).
        HWND page = first ? (HWND)LONGFROMMR(WinSendMsg(book, BKM_QUERYPAGEWINDOWHWND, MPFROMLONG(first), MPVOID)) : 0;
        // Control 105 is the first field on both the General and the Group page, so one lookup
        // serves both kinds of notebook.
        if (HWND field = page ? WinWindowFromID(page, 105) : 0)
        {
            WinSetFocus(HWND_DESKTOP, field);
            // TRUE tells PM that the focus has been set; with 0 it would give the focus to its own
            // default control.
            return (MRESULT)TRUE;
        }
        return 0;
    }
    case WM_COMMAND:
        if (SHORT1FROMMP(mp1) == DID_OK)
        {
            // A page that refuses keeps the dialog open, and the book is not asked for until the
            // pages are saved.
            if (!UtilsNotebookSavePages(WinWindowFromID(dlg, NOTEBOOK), NULLHANDLE))
                return 0;
            if (nb->add_mode)
            {
                int book = addrwin_choose_book(dlg, nullptr);
                // Cancelling the choice of book returns to the open notebook. The entry already
                // holds the typed values by then, and the next OK stores them again.
                if (book < 0)
                    return 0;
                g_chosen_book = book;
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

ULONG run(HWND owner, AddrEntry* entry, bool group)
{
    if (!entry)
        return DID_CANCEL;
    Notebook nb{};
    nb.entry = entry;
    nb.group = group;
    // A type of -1 selects add mode, which relabels the OK button and brings up the question for a
    // book.
    nb.add_mode = entry->type == -1;
    // Cleared at each start, so a cancelled notebook cannot leave the choice of an earlier one
    // behind.
    g_chosen_book = -1;
    ULONG r = WinDlgBox(HWND_DESKTOP, owner ? owner : HWND_DESKTOP, notebook_proc, NULLHANDLE, DLG_NOTEBOOK, &nb);
    // Any other result, a dialog that could not be created included, is reported as cancel.
    return r == DID_OK ? DID_OK : DID_CANCEL;
}

} // namespace

ULONG addrwin_address_notebook(HWND owner, AddrEntry* entry)
{
    return run(owner, entry, false);
}

ULONG addrwin_group_notebook(HWND owner, AddrEntry* entry)
{
    return run(owner, entry, true);
}

// Reading also resets: after book 3 was chosen the first call returns 3 and the next -1. Fetch it
// before another notebook is opened, as run clears it too.
int addrwin_take_chosen_book()
{
    int b = g_chosen_book;
    g_chosen_book = -1;
    return b;
}
