// Choosing an address book or a group for the message commands: adding a message's sender to
// a book ("Add Address", 5305) and choosing the group whose member file takes senders (5301).
#include "compose/addrdlg.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <strings.h>
#include <vector>

#include "address/addrbook.h"
#include "core/log.h"
#include "core/msgbox.h"
#include "core/settings.h"
#include "core/utils_str.h"
#include "format/addrlist.h"
#include "store/acct.h"
#include "store/message.h"

namespace {

// Lets the user pick an address group or an address book from a modal list. The public functions
// copy what they need from the address store into vectors under the read lock and release it
// before the dialog runs, so the store is not held while the user thinks. A Choice carries the
// texts in and the chosen index out, and a second vector in the same order turns that index back
// into a file path or a book id. A cancelled dialog gives -1, and the store then stays as it was.
enum
{
    DLG_ADD_ADDRESS = 5305,
    DLG_CHOOSE_GROUP = 5301,
    CHOICE_LIST = 103,
};

// What a choice dialog offers and what was chosen: an index into the items, -1 for none.
struct Choice
{
    std::vector<std::string> texts;
    int chosen = -1;
    // Title and text of the box shown when OK is pressed with nothing selected. The pointers are
    // borrowed and must outlive the dialog.
    const char* empty_title;
    const char* empty_text;
};

MRESULT EXPENTRY choice_dlg_proc(HWND dlg, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    // Null until WM_INITDLG stores the pointer; besides that branch only the OK command reads it.
    auto* c = static_cast<Choice*>(WinQueryWindowPtr(dlg, QWL_USER));
    switch (msg)
    {
    case WM_INITDLG:
    {
        c = static_cast<Choice*>(PVOIDFROMMP(mp2));
        WinSetWindowPtr(dlg, QWL_USER, c);
        for (size_t i = 0; i < c->texts.size(); i++)
        {
            LONG at = LONGFROMMR(
                WinSendDlgItemMsg(dlg, CHOICE_LIST, LM_INSERTITEM, MPFROMLONG(LIT_END), MPFROMP(c->texts[i].c_str())));
            // The item handle keeps the index into texts, so the answer does not depend on the
            // position the list box gave the item.
            WinSendDlgItemMsg(dlg, CHOICE_LIST, LM_SETITEMHANDLE, MPFROMLONG(at), MPFROMLONG((LONG)i));
        }
        return 0;
    }
    case WM_CONTROL:
        // A double click or Enter on an item becomes a posted OK, so it passes the same selection
        // check as the button.
        if (SHORT1FROMMP(mp1) == CHOICE_LIST && SHORT2FROMMP(mp1) == LN_ENTER)
            WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), MPVOID);
        return 0;
    case WM_COMMAND:
        if (SHORT1FROMMP(mp1) == DID_OK)
        {
            LONG sel = LONGFROMMR(WinSendDlgItemMsg(dlg, CHOICE_LIST, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), MPVOID));
            // No selection comes back as a negative number; the dialog stays open after the
            // notice.
            if (sel < 0)
            {
                UtilsInfoBox(c->empty_title, c->empty_text);
                return 0;
            }
            c->chosen = (int)LONGFROMMR(WinSendDlgItemMsg(dlg, CHOICE_LIST, LM_QUERYITEMHANDLE, MPFROMLONG(sel), MPVOID));
            WinDismissDlg(dlg, DID_OK);
            return 0;
        }
        if (SHORT1FROMMP(mp1) == DID_CANCEL)
        {
            WinDismissDlg(dlg, DID_CANCEL);
            return 0;
        }
        return 0;
    default:
        break;
    }
    return WinDefDlgProc(dlg, msg, mp1, mp2);
}

// Runs a choice dialog; the index chosen, -1 when cancelled.
int run_choice(HWND owner, ULONG id, Choice* c)
{
    // A result other than DID_OK, a dialog that could not be run included, counts as cancelled.
    ULONG r = WinDlgBox(HWND_DESKTOP, owner ? owner : HWND_DESKTOP, choice_dlg_proc, NULLHANDLE, id, c);
    return r == DID_OK ? c->chosen : -1;
}

} // namespace

// Returns a copy of the chosen group's member file path, which the caller frees, or null when
// there is no address book or the dialog was cancelled. With a book but no groups the dialog still
// opens, with an empty list.
char* AddrChooseGroup(HWND owner)
{
    struct Group
    {
        std::string name, file;
    };
    std::vector<Group> groups;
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
    // Sorting comes before the texts are copied, so both vectors share one order; groups whose
    // names differ only in case keep their store order.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const Group& a, const Group& b) { return strcasecmp(a.name.c_str(), b.name.c_str()) < 0; });
    Choice c;
    c.empty_title = "Group Selection";
    c.empty_text = "You must select a group before you can proceed.";
    for (const Group& g : groups)
        c.texts.push_back(g.name);
    int chosen = run_choice(owner, DLG_CHOOSE_GROUP, &c);
    return chosen >= 0 && chosen < (int)groups.size() ? UtilsStrdup(groups[(size_t)chosen].file.c_str()) : nullptr;
}

// With a message the senders come from its From header, and without one from the text given; a
// null text counts as empty.
void AddrAddUser(HWND owner, MessageRecord* msg, const char* text)
{
    log_write(4, 1, "AddrAddUser: enter");
    std::vector<int> ids;
    Choice c;
    c.empty_title = g_product_title ? g_product_title : "";
    c.empty_text = "You must select an Address Book";
    AddrStoreReadLock();
    for (AddrBook* b = g_addr.first_book; b; b = b->next)
    {
        c.texts.push_back(b->name ? b->name : "");
        ids.push_back(b->id);
    }
    AddrStoreReadUnlock();
    int chosen = run_choice(owner, DLG_ADD_ADDRESS, &c);
    if (chosen < 0 || chosen >= (int)ids.size())
    {
        log_vwrite(4, 1, "AddrAddUser: nothing to do [%s]", chosen < 0 ? "cancelled" : "no book");
        return;
    }
    int book_id = ids[(size_t)chosen];
    NameAndId* list = msg ? ParseMakeNameAndIdList(nullptr, "From", msg, nullptr) : ParseMakeNameAndIdList(text ? text : "");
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
        AddrAddEntry(e, book_id, 46);
    };
    int filed = 0;
    for (NameAndId* n = list; n; n = n->next)
    {
        // A name without an at sign stays whole, because find then gives npos and substr takes
        // everything.
        std::string name = n->name ? n->name : "";
        // A name typed with an address in it is cut at its at sign.
        if (!msg)
            name = name.substr(0, name.find('@'));
        file(n->address, name.c_str());
        filed++;
    }
    // When the parser finds no address, one blank entry is still added to the chosen book.
    if (!filed)
        file("", "");
    ParseFreeNameAndIdList(&list);
    AddrSaveAddresses(g_acct_current);
    log_write(4, 1, "AddrAddUser: leave");
}
