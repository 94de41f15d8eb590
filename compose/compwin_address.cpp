// The composition's address rows: the To box and the second box that shows the Cc or the Bcc
// addresses, typing and completion, the boxes' pop-up menu and keys, the Cc / Bcc switch and the
// address headers of the written message.
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <strings.h>
#include <vector>

#include "address/addrbook.h"
#include "address/addrmru.h"
#include "address/addrresolve.h"
#include "address/addrwin.h"
#include "address/compwin_addr.h"
#include "compose/compwin.h"
#include "compose/compwin_internal.h"
#include "core/cnrrec.h"
#include "core/log.h"
#include "format/addrlist.h"
#include "format/writer.h"
#include "store/acct.h"

namespace {

// Keeps the recipients of a composition in step between the list boxes on screen, the To, Cc and
// Bcc lists of its request, and the headers written out. The second box shows either Cc or Bcc, so
// the kind on screen lives in the box while the hidden one waits in the request; switching or
// writing parses the box back into the request. Two subclass procedures feed the boxes from keys,
// menus and drops, and pass what they do not handle to the two procedures saved here. The pop-up
// works in two steps: building it records which entry got which menu id, and its command later
// looks that id up.
PFNWP g_entry_proc, g_list_proc;

std::string entry_text(const NameAndId* n)
{
    char line[256];
    std::snprintf(line, sizeof line, "\"%s\" <%s>", n->name ? n->name : "", n->address ? n->address : "");
    return line;
}

// Appends in list order and passes over records without an address, so the box can end up with
// fewer entries than the list has records.
void insert_list(HWND box, const NameAndId* list)
{
    for (const NameAndId* n = list; n; n = n->next)
        if (n->address && *n->address)
            WinSendMsg(box, LM_INSERTITEM, MPFROMLONG(LIT_END), MPFROMP(entry_text(n).c_str()));
}

LONG box_count(HWND box)
{
    return LONGFROMMR(WinSendMsg(box, LM_QUERYITEMCOUNT, MPVOID, MPVOID));
}

// The box's entries parsed into one list, read from its last entry to its first.
NameAndId* parse_box(HWND box)
{
    std::string all;
    // Runs backwards, so a box showing A then B is parsed as "B, A".
    for (LONG i = box_count(box) - 1; i >= 0; i--)
    {
        if (!all.empty())
            all += ", ";
        all += compwin_box_text(box, i);
    }
    // An empty box gives a null list. Otherwise the caller owns the result and releases it with
    // ParseFreeNameAndIdList.
    NameAndId* list = all.empty() ? nullptr : ParseMakeNameAndIdList(all.c_str());
    // An entry whose name only repeats its address is written as the bare address.
    for (NameAndId* n = list; n; n = n->next)
        if (n->name && n->address && !strcasecmp(n->name, n->address))
        {
            std::free(n->name);
            // Cleared because the list is freed as a whole later, which must not meet the released
            // name again.
            n->name = nullptr;
        }
    return list;
}

// Counts records with a non-empty address, so a list made up of blank records gives 0 and is
// treated as empty when headers are written.
int list_count(const NameAndId* l)
{
    int n = 0;
    for (; l; l = l->next)
        n += l->address && *l->address;
    return n;
}

// Call it after the deletion, with the old index: the entry that followed has moved up into that
// place. With three entries, deleting index 0 selects the new 0; deleting index 2 leaves two, so
// index 1 is selected.
void select_after_delete(HWND box, LONG at)
{
    LONG n = box_count(box);
    if (n > 0)
        WinSendMsg(box, LM_SELECTITEM, MPFROMLONG(at < n ? at : n - 1), MPFROMLONG(TRUE));
}

HWND other_box(HWND box)
{
    HWND client = WinQueryWindow(box, QW_PARENT);
    return WinWindowFromID(client, WinQueryWindowUShort(box, QWS_ID) == CW_TO_LIST ? CW_CC_LIST : CW_TO_LIST);
}

void list_command(HWND box, ULONG id)
{
    LONG sel = LONGFROMMR(WinSendMsg(box, LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), MPVOID));
    if (sel < 0)
        return;
    // Fetched before the branches, because Edit and Transfer delete the entry and still need its
    // text afterwards.
    std::string text = compwin_box_text(box, sel);
    HWND client = WinQueryWindow(box, QW_PARENT);
    bool to = WinQueryWindowUShort(box, QWS_ID) == CW_TO_LIST;
    if (id == CMD_ADDR_COPY && WinOpenClipbrd(0))
    {
        WinEmptyClipbrd(0);
        WinSetClipbrdData(0, (uintptr_t)text.c_str(), CF_TEXT, CFI_POINTER);
        WinCloseClipbrd(0);
    }
    else if (id == CMD_ADDR_EDIT)
    {
        WinSendMsg(box, LM_DELETEITEM, MPFROMLONG(sel), MPVOID);
        HWND combo = WinWindowFromID(client, to ? CW_TO_COMBO : CW_CC_COMBO);
        // Replaces whatever was typed in the field. The address has left the box by now and
        // returns when the field is added again.
        WinSetWindowText(combo, text.c_str());
        WinSetFocus(HWND_DESKTOP, combo);
    }
    else if (id == CMD_ADDR_TRANSFER)
    {
        WinSendMsg(box, LM_DELETEITEM, MPFROMLONG(sel), MPVOID);
        // The text goes over unchanged to the end of the other box, which makes it Cc or Bcc
        // depending on what the second box shows at that moment.
        WinSendMsg(other_box(box), LM_INSERTITEM, MPFROMLONG(LIT_END), MPFROMP(text.c_str()));
        select_after_delete(box, sel);
    }
}

// The address pop-up: numbered entries of its book submenus (refilled at every build).
std::map<ULONG, AddrEntry*> g_popup_entries;

// The loaded menu comes with item 100 as a filler. Callers remove it just before the first real
// entry, so a submenu that gets no entries still has a line to show.
HWND empty_menu()
{
    HWND m = WinLoadMenu(HWND_OBJECT, 0, 4900);
    return m;
}

// The id is narrowed to 16 bits, so id ranges chosen by callers have to end at 65535.
void add_item(HWND menu, ULONG id, const std::string& text)
{
    MENUITEM item{MIT_END, MIS_TEXT, 0, (USHORT)id, 0, 0};
    WinSendMsg(menu, MM_INSERTITEM, MPFROMP(&item), MPFROMP(text.c_str()));
}

void add_submenu(HWND menu, ULONG id, HWND sub, const std::string& text)
{
    MENUITEM item{MIT_END, MIS_TEXT | MIS_SUBMENU, 0, (USHORT)id, sub, 0};
    WinSendMsg(menu, MM_INSERTITEM, MPFROMP(&item), MPFROMP(text.c_str()));
}

void add_separator(HWND menu)
{
    MENUITEM sep{MIT_END, MIS_SEPARATOR, 0, 0, 0, 0};
    WinSendMsg(menu, MM_INSERTITEM, MPFROMP(&sep), MPVOID);
}

void drop_placeholder(HWND menu)
{
    WinSendMsg(menu, MM_DELETEITEM, MPFROM2SHORT(100, FALSE), MPVOID);
}

// Sorts by the field the book is set to, ignoring case and taking a missing value as empty. Equal
// aliases in a book of sort type 0 fall back to the entry id; with the other types equal keys have
// no fixed order.
bool book_less(const AddrBook* b, const AddrEntry* x, const AddrEntry* y)
{
    auto key = [&](const AddrEntry* e) {
        switch (b->sort_type)
        {
        case 1:
            return e->real_name;
        case 2:
            return e->email;
        case 3:
            return e->home_phone;
        default:
            return e->alias;
        }
    };
    int c = strcasecmp(key(x) ? key(x) : "", key(y) ? key(y) : "");
    return c != 0 ? c < 0 : b->sort_type == 0 && x->entry_id < y->entry_id;
}

// The pop-up at the pointer over the entry field: recently used addresses, whole books and each
// book's entries marked for the pop-up (in "More..." submenus past a screen of lines).
void do_addr_popup(HWND entry)
{
    log_write(4, 1, "CompWinDoAddrPopup: enter");
    HWND menu = empty_menu();
    if (!menu)
        return;
    drop_placeholder(menu);
    HWND mru = empty_menu();
    int shown = 0;
    for (int n = 0, count = AddrMRUCount(); n < count && mru; n++)
        if (const char* t = AddrMRUGetText(n))
        {
            if (!shown++)
                drop_placeholder(mru);
            // The id carries the list index, so CompWinAddrPopupResolve gets the text back by
            // subtracting 65001. Skipped indexes leave gaps, not shifted ids.
            add_item(mru, 65001 + n, t);
        }
    add_submenu(menu, 65000, mru, "Most Recently Used");
    add_separator(menu);
    // Entry ids start again at 1001 for each build, so leftovers from the previous pop-up would
    // point to the wrong entries.
    g_popup_entries.clear();
    LONG height = 0;
    // At least 8 lines per menu, however small the screen or large the font.
    LONG lines = std::max<LONG>(UtilsScreenTextLines(entry, &height), 8);
    AddrStoreReadLock();
    HWND whole = empty_menu();
    int books = 0;
    for (AddrBook* b = g_addr.first_book; b && whole; b = b->next, books++)
    {
        if (!books)
            drop_placeholder(whole);
        // Book 5 gets id 31005 here and 21005 for its own submenu; the resolver accepts 31001 to
        // 41000 as whole books.
        add_item(whole, 31000 + b->id, b->name ? b->name : "");
    }
    add_submenu(menu, 31000, whole, "Mail To Whole Book");
    add_separator(menu);
    log_vwrite(4, 1, "CompWinDoAddrPopup: book count[%d]", books);
    ULONG next_id = 1001;
    for (AddrBook* b = g_addr.first_book; b; b = b->next)
    {
        std::vector<AddrEntry*> members;
        for (AddrEntry* e = g_addr.first; e; e = e->next)
            if (e->popup)
                for (int i = 0; i < ADDR_SLOTS; i++)
                    if (e->book_ids[i] == b->id)
                    {
                        members.push_back(e);
                        // One matching slot is enough; going on could list the entry twice in the
                        // same book. An entry in several books does appear under each of them.
                        break;
                    }
        std::sort(members.begin(), members.end(),
                  [&](const AddrEntry* x, const AddrEntry* y) { return book_less(b, x, y); });
        if (b->sort_order == 1)
            std::reverse(members.begin(), members.end());
        HWND sub = empty_menu();
        if (!sub)
            continue;
        add_submenu(menu, 21000 + b->id, sub, b->name ? b->name : "");
        HWND target = sub;
        int menus = 1, placed = 0, in_target = 0;
        for (AddrEntry* e : members)
        {
            // With 8 lines the first menu takes 9 entries, since the test first holds at placed =
            // 9, and later ones take 8. The sixteenth menu takes all that remain.
            if (placed > lines * menus && menus < 16)
            {
                HWND more = empty_menu();
                if (!more)
                    break;
                // These ids run down from 999 to 985, below the entry ids that start at 1001. The
                // new menu hangs from the previous one, so they nest.
                add_submenu(target, 1000 - menus, more, "More...");
                target = more;
                menus++;
                // Starts the count afresh so that the new submenu loses its filler item too.
                in_target = 0;
            }
            if (!in_target++)
                drop_placeholder(target);
            std::string text = e->alias ? e->alias : "";
            // The real name is added when it differs from the alias by more than case: alias "ops"
            // with name "Ops" shows just "ops".
            if (e->real_name && strcasecmp(e->alias ? e->alias : "", e->real_name))
                text += std::string(" (") + e->real_name + ")";
            if (text.size() > 255)
                text.resize(255);
            e->popup_id = (uint16_t)next_id;
            // The id belongs to this line of the menu. An entry shown under two books has two ids
            // in the map, while its popup_id keeps the later one.
            g_popup_entries[next_id] = e;
            add_item(target, next_id++, text);
            placed++;
        }
    }
    AddrStoreReadUnlock();
    POINTL p{};
    WinQueryPointerPos(HWND_DESKTOP, &p);
    // The entry field is the menu's parent, so the position must be in its coordinates. It is also
    // the owner, so the choice arrives as WM_COMMAND in compwin_addr_entry_proc.
    WinMapWindowPoints(HWND_DESKTOP, entry, &p, 1);
    WinPopupMenu(entry, entry, menu, p.x, p.y, 0,
                 PU_HCONSTRAIN | PU_VCONSTRAIN | PU_MOUSEBUTTON1 | PU_MOUSEBUTTON2 | PU_KEYBOARD);
}

} // namespace

// Turns a pop-up id back into what it stood for and has it added to the box. Ids above 65000 are
// recent addresses, 31001 to 41000 whole books, and the rest are looked up in the map of the last
// build; an id that matches nothing adds nothing.
void CompWinAddrPopupResolve(HWND box, ULONG id)
{
    if (id > 65000)
    {
        if (const char* t = AddrMRUGetText((int)(id - 65001)))
        {
            // Copied so that the text does not depend on the recent list staying unchanged while
            // the address is resolved.
            std::string text = t;
            AddrResolveList(box, text.c_str(), nullptr, nullptr, 1);
        }
        return;
    }
    AddrStoreReadLock();
    AddrBook* book = nullptr;
    AddrEntry* entry = nullptr;
    if (id >= 31001 && id <= 41000)
    {
        for (AddrBook* b = g_addr.first_book; b; b = b->next)
            if (b->id == (int32_t)(id - 31000))
                book = b;
    }
    else if (auto it = g_popup_entries.find(id); it != g_popup_entries.end())
        entry = it->second;
    // The lock covers the search alone and is released before AddrResolveList is called.
    AddrStoreReadUnlock();
    if (book || entry)
        AddrResolveList(box, nullptr, book, entry, 1);
}

MRESULT compwin_addr_drag_over(HWND list, PDRAGINFO info)
{
    (void)list;
    if (!info || !DrgAccessDraginfo(info))
        return MRFROM2SHORT(DOR_NEVERDROP, 0);
    // A drag without a modifier key counts as a move.
    USHORT op = info->usOperation == DO_DEFAULT ? DO_MOVE : info->usOperation;
    MRESULT answer = MRFROM2SHORT(DOR_DROP, op);
    if (op != DO_COPY && op != DO_MOVE)
        answer = MRFROM2SHORT(DOR_NODROPOP, 0);
    for (ULONG i = 0, n = DrgQueryDragitemCount(info); i < n; i++)
    {
        PDRAGITEM item = DrgQueryDragitemPtr(info, i);
        // One item of a foreign type refuses the whole drag, and this answer replaces an earlier
        // one about the operation.
        if (!item || !DrgVerifyType(item, "CORVEL_ADDRESS,CORVEL_ADDRESS_BOOK,CORVEL_GROUP"))
            answer = MRFROM2SHORT(DOR_NEVERDROP, 0);
    }
    return answer;
}

void compwin_addr_drop(HWND list, PDRAGINFO info)
{
    log_write(4, 1, "compwin_addr_drop");
    if (!info || !DrgAccessDraginfo(info))
        return;
    for (ULONG i = 0, n = DrgQueryDragitemCount(info); i < n; i++)
    {
        PDRAGITEM item = DrgQueryDragitemPtr(info, i);
        if (!item)
            continue;
        if (DrgVerifyType(item, "CORVEL_ADDRESS,CORVEL_GROUP"))
        {
            // Splits items by origin: an external one brings its address as text, while one from
            // the program's own address windows leads to the entry itself, which is then resolved
            // like a pop-up choice.
            if (DrgVerifyRMF(item, "DRM_EXTERNAL", nullptr))
            {
                // From elsewhere: the target name is the address text.
                char text[COMPWIN_TEXT_MAX + 1] = "";
                DrgQueryStrName(item->hstrTargetName, sizeof text, text);
                NameAndId* l = ParseMakeNameAndIdList(text);
                std::string line;
                // Takes the first address of the parsed text and builds the line before the list
                // is freed, since it reads from that list.
                if (l && l->address)
                    line = "\"" + std::string(l->name ? l->name : "") + "\" <" + l->address + ">";
                ParseFreeNameAndIdList(&l);
                WinSendMsg(list, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(line.c_str()));
            }
            else if (AddrEntry* e = AddrWinDraggedEntry(item))
                AddrResolveList(list, nullptr, nullptr, e, 1);
        }
        else if (DrgVerifyType(item, "CORVEL_ADDRESS_BOOK"))
        {
            if (AddrBook* b = AddrWinDraggedBook(item))
                AddrResolveList(list, nullptr, b, nullptr, 1);
        }
    }
    // Comes after the loop because the items belong to this structure.
    DrgFreeDraginfo(info);
    AddrWinClearBookEmphasis();
    AddrWinClearAddrEmphasis();
}

// Text beyond COMPWIN_TEXT_MAX characters is cut, and a query that fills in nothing gives ""
// because the buffer starts empty.
std::string compwin_box_text(HWND list, LONG index)
{
    char text[COMPWIN_TEXT_MAX + 1] = "";
    WinSendMsg(list, LM_QUERYITEMTEXT, MPFROM2SHORT(index, sizeof text), MPFROMP(text));
    return text;
}

// Bcc addresses are not put on screen here; they stay in the request until compwin_toggle_ccbcc
// shows them. The To addresses also go into the recently used list, the Cc ones do not.
void compwin_fill_addresses(HWND client, CompData* d)
{
    insert_list(WinWindowFromID(client, CW_TO_LIST), d->req.to);
    if (d->req.to)
        AddrMRUAdd(nullptr, d->req.to);
    insert_list(WinWindowFromID(client, CW_CC_LIST), d->req.cc);
}

void compwin_remove_address(HWND client, ULONG list_id)
{
    HWND box = WinWindowFromID(client, list_id);
    LONG sel = LONGFROMMR(WinSendMsg(box, LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), MPVOID));
    if (sel < 0)
        return;
    WinSendMsg(box, LM_DELETEITEM, MPFROMLONG(sel), MPVOID);
    select_after_delete(box, sel);
}

// Swaps the kind shown in the second box. The box must be parsed before it is emptied, as
// additions and deletions made on screen are not yet in the request.
void compwin_toggle_ccbcc(HWND client)
{
    CompData* d = compwin_get_msgdata(client);
    if (!d)
        return;
    HWND box = WinWindowFromID(client, CW_CC_LIST);
    NameAndId** shown = d->bcc_shown ? &d->req.bcc : &d->req.cc;
    NameAndId** kept = d->bcc_shown ? &d->req.cc : &d->req.bcc;
    // The old list dates from the last time the box was read, so it is dropped and rebuilt from
    // the box.
    ParseFreeNameAndIdList(shown);
    *shown = parse_box(box);
    // Hidden while it is emptied and refilled, so the intermediate states are not drawn.
    WinShowWindow(box, FALSE);
    WinSendMsg(box, LM_DELETEALL, MPVOID, MPVOID);
    insert_list(box, *kept);
    WinShowWindow(box, TRUE);
    d->bcc_shown = !d->bcc_shown;
    WinSetWindowText(WinWindowFromID(client, CW_CC_BUTTON), d->bcc_shown ? "Bcc" : "Cc:");
}

// Text still typed in a field counts as one address, whatever it holds. One typed To, two Cc
// entries in the box and one hidden Bcc give 1 + 2 + 1 = 4.
int compwin_address_count(HWND client, const CompData* d)
{
    int n = 0;
    for (ULONG id : {CW_TO_COMBO, CW_CC_COMBO})
        n += WinQueryWindowTextLength(WinWindowFromID(client, id)) > 0;
    for (ULONG id : {CW_TO_LIST, CW_CC_LIST})
        n += box_count(WinWindowFromID(client, id));
    // The hidden kind exists in the request alone, so it has to be added separately; while busy is
    // set it is left out.
    if (!d->busy)
        n += list_count(d->bcc_shown ? d->req.cc : d->req.bcc);
    return n;
}

// Writes one header: kind 1 is To, 2 is Cc, 3 is Bcc. The result is the number of entries read
// from a box, so it is 0 for the hidden kind even when its header is written.
int compwin_write_addresses(HWND client, FILE* out, CompData* d, int kind, int backup)
{
    static const char* const names[] = {"", "To", "Cc", "Bcc"};
    NameAndId** list = kind == 1 ? &d->req.to : kind == 2 ? &d->req.cc : &d->req.bcc;
    int read = 0;
    // A kind on screen is read from its box, which has the latest changes; the hidden kind is
    // already complete in the request.
    bool from_box = kind == 1 || (kind == 2 && !d->bcc_shown) || (kind == 3 && d->bcc_shown);
    if (from_box)
    {
        // An address still typed into the row's field counts as added (not by a backup, which
        // must not take the field away from the user's typing).
        if (!backup)
            WinSendMsg(client, WM_COMMAND, MPFROMSHORT(kind == 1 ? CW_TO_ADD : CW_CC_ADD), MPVOID);
        HWND box = WinWindowFromID(client, kind == 1 ? CW_TO_LIST : CW_CC_LIST);
        // Counted after the add command above, which is sent rather than posted and so has
        // finished by now.
        read = box_count(box);
        ParseFreeNameAndIdList(list);
        *list = parse_box(box);
        if (kind == 1 && !backup && *list)
            AddrMRUAdd(nullptr, *list);
    }
    // A list without usable addresses writes no header, except that a backup keeps an empty To
    // line.
    if (list_count(*list))
        MsgBuildWriteAddressList(out, d->req.account, names[kind], *list, d->final_charset);
    else if (backup && kind == 1)
        std::fputs("To:\n", out);
    return read;
}

// Serves both entry fields. The window is the edit field inside a combo box, so the row is told
// from the parent's id and the client is one level further up.
MRESULT EXPENTRY compwin_addr_entry_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    HWND combo = WinQueryWindow(hwnd, QW_PARENT);
    HWND client = WinQueryWindow(combo, QW_PARENT);
    bool to = WinQueryWindowUShort(combo, QWS_ID) == CW_TO_COMBO;
    if (msg == WM_CHAR)
    {
        USHORT fl = SHORT1FROMMP(mp1);
        USHORT vk = SHORT2FROMMP(mp2);
        bool down = !(fl & KC_KEYUP);
        if (down && (fl & KC_VIRTUALKEY) && (vk == VK_TAB || vk == VK_BACKTAB))
        {
            compwin_move_focus(client, to ? CW_TO_COMBO : CW_CC_COMBO, vk == VK_BACKTAB);
            return (MRESULT)TRUE;
        }
        if (down && (fl & KC_VIRTUALKEY) && (vk == VK_NEWLINE || vk == VK_ENTER))
        {
            char text[COMPWIN_TEXT_MAX + 1] = "";
            WinQueryWindowText(combo, sizeof text, text);
            // With an empty field Enter is not consumed here and goes on to the original
            // procedure.
            if (*text)
            {
                if (to)
                    CompWinAddTo(combo, text);
                else
                    CompWinAddCc(combo, text);
                return (MRESULT)TRUE;
            }
        }
        // Typing (every change of the field's text) starts the completion: the client's
        // CBN_EFCHANGE.
    }
    if (msg == WM_CONTEXTMENU && !SHORT2FROMMP(mp2))
    {
        do_addr_popup(hwnd);
        return (MRESULT)TRUE;
    }
    if (msg == WM_COMMAND)
    {
        // The pop-up choice replaces a half-typed address, which would otherwise be counted and
        // added as a recipient of its own.
        WinSetWindowText(combo, "");
        CompWinAddrPopupResolve(WinWindowFromID(client, to ? CW_TO_LIST : CW_CC_LIST), SHORT1FROMMP(mp1));
        return 0;
    }
    return g_entry_proc(hwnd, msg, mp1, mp2);
}

// Serves both boxes, told apart by window id. It handles focus keys, deletion, the pop-up and
// drops; other messages go to the saved procedure.
MRESULT EXPENTRY compwin_addr_list_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    HWND client = WinQueryWindow(hwnd, QW_PARENT);
    bool to = WinQueryWindowUShort(hwnd, QWS_ID) == CW_TO_LIST;
    switch (msg)
    {
    case WM_CHAR:
    {
        USHORT fl = SHORT1FROMMP(mp1);
        USHORT vk = SHORT2FROMMP(mp2);
        if (!(fl & KC_KEYUP) && (fl & KC_VIRTUALKEY))
        {
            if (vk == VK_TAB)
            {
                // Tab goes on to the next row, from To to the Cc field and from Cc to the subject,
                // while back-tab returns to the field of the same row.
                WinSetFocus(HWND_DESKTOP, WinWindowFromID(client, to ? CW_CC_COMBO : CW_SUBJECT));
                return (MRESULT)TRUE;
            }
            if (vk == VK_BACKTAB)
            {
                WinSetFocus(HWND_DESKTOP, WinWindowFromID(client, to ? CW_TO_COMBO : CW_CC_COMBO));
                return (MRESULT)TRUE;
            }
            if (vk == VK_DELETE)
            {
                compwin_remove_address(client, to ? CW_TO_LIST : CW_CC_LIST);
                return (MRESULT)TRUE;
            }
        }
        break;
    }
    case WM_CONTEXTMENU:
    {
        LONG sel = LONGFROMMR(WinSendMsg(hwnd, LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), MPVOID));
        // The menu acts on the selected entry, so without a selection none is loaded, though the
        // message still counts as handled.
        HWND menu = sel >= 0 ? WinLoadMenu(HWND_OBJECT, 0, to ? 4925 : 4926) : 0;
        if (menu)
        {
            POINTL p{};
            WinQueryPointerPos(HWND_DESKTOP, &p);
            WinMapWindowPoints(HWND_DESKTOP, hwnd, &p, 1);
            WinSendMsg(menu, MM_SETDEFAULTITEMID, MPFROMSHORT(CMD_ADDR_EDIT), MPVOID);
            // The box is the owner, so the chosen command comes back to this procedure and on to
            // list_command.
            WinPopupMenu(hwnd, hwnd, menu, p.x, p.y, CMD_ADDR_EDIT,
                         PU_HCONSTRAIN | PU_VCONSTRAIN | PU_MOUSEBUTTON1 | PU_MOUSEBUTTON2 | PU_KEYBOARD);
        }
        return (MRESULT)TRUE;
    }
    case WM_COMMAND:
        list_command(hwnd, SHORT1FROMMP(mp1));
        return 0;
    case DM_DRAGOVER:
        return compwin_addr_drag_over(hwnd, static_cast<PDRAGINFO>(PVOIDFROMMP(mp1)));
    case DM_DROP:
        compwin_addr_drop(hwnd, static_cast<PDRAGINFO>(PVOIDFROMMP(mp1)));
        return 0;
    default:
        break;
    }
    return g_list_proc(hwnd, msg, mp1, mp2);
}

// Call it once for a client window: a second call would save our own procedures as the originals,
// and they would then call themselves without end. One saved procedure per kind is enough because
// both fields, and likewise both boxes, share a window class.
void compwin_subclass_addresses(HWND client)
{
    for (ULONG id : {CW_TO_COMBO, CW_CC_COMBO})
        if (HWND edit = WinWindowFromID(WinWindowFromID(client, id), CBID_EDIT))
            g_entry_proc = WinSubclassWindow(edit, compwin_addr_entry_proc);
    for (ULONG id : {CW_TO_LIST, CW_CC_LIST})
        g_list_proc = WinSubclassWindow(WinWindowFromID(client, id), compwin_addr_list_proc);
}
