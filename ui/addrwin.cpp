// The address book window: creation, layout and painting, the split bar, the records of both
// containers, showing a book and its sort, selection, the status line help, the menu states,
// the saved position and closing.
#include "ui/addrwin.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "address/addrbook.h"
#include "address/vcard.h"
#include "core/cnrrec.h"
#include "core/help.h"
#include "core/icons.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/winops.h"
#include "platform/gpi/gpi.h"
#include "platform/prf/prf.h"
#include "store/acct.h"
#include "transport/pgp.h"
#include "ui/addrwin_internal.h"

// Builds and runs the address book window, with a tree of books, a detail list of entries, tool
// buttons and a status line, all sharing the state in g_aw. Opening it allocates a record for the
// store's books and entries; selecting a book goes from WM_CONTROL through on_emphasis to
// addrwin_show_book, which puts that book's records into the list. Records and store objects point
// at each other through window_record, so the window must close before the store is freed. Entries
// added later reach the window through a hook, directly on its own thread and by a posted message
// from others. Closing resets g_aw before the frame is destroyed, so late messages find no window.
AddrWinState g_aw;

namespace {

constexpr const char* kTitle = "Address Book Manager";
constexpr const char* kWelcome = " Welcome to the address book manager";

// Only the left edge is fixed. Window coordinates start at the bottom, so layout works out the
// height from the client's size.
struct ToolButton
{
    ULONG id;
    LONG x;
};

// Buttons are 28 wide. A step of 28 puts neighbours edge to edge (35 to 63), and a step of 33
// leaves a gap of 5 that starts a new group (63 to 96).
const ToolButton kTools[] = {
    {AW_CMD_NEW_BOOK, 2}, {AW_CMD_NEW_ADDRESS, 35},   {AW_CMD_NEW_GROUP, 63},      {AW_CMD_MOVE, 96},
    {AW_CMD_COPY, 124},   {AW_CMD_SHADOW, 152},       {AW_CMD_DELETE, 180},        {AW_CMD_MAIL_BOOK, 213},
    {AW_CMD_MAIL_SELECTED, 241}, {AW_CMD_PRINT, 274}, {AW_CMD_HELP_GENERAL, 307},
};

struct HelpText
{
    ULONG id;
    const char* text;
};

// Ids without a row here, 0 included, show kWelcome.
const HelpText kHelp[] = {
    {AW_CMD_NEW_BOOK, " Create a new address book"},
    {AW_CMD_NEW_ADDRESS, " Create a new user in the current address book"},
    {AW_CMD_NEW_GROUP, " Create a new group in the current address book"},
    {AW_CMD_MOVE, " Move selected user(s) to another address book"},
    {AW_CMD_COPY, " Copy selected user(s) to another address book"},
    {AW_CMD_SHADOW, " Shadow selected user(s) in another address book"},
    {AW_CMD_DELETE, " Delete selected user(s)"},
    {AW_CMD_PRINT, " Print the selected addresses"},
    {AW_CMD_MAIL_BOOK, " Compose a new mail message to all members of the selected address book"},
    {AW_CMD_MAIL_SELECTED, " Compose a new mail message to the selected user(s)"},
    {AW_CMD_HELP_GENERAL, " Open help for the address book manager"},
};

// One shared text for missing columns. Records point straight at it, so it must not be written to
// or freed.
char g_empty[] = "";

std::mutex g_update_lock; // guards the two below
// Nesting depth of addrwin_begin_update: the list is hidden on the step from 0 to 1 and shown on
// the step back to 0.
int g_update_holds = 0;

// The length passed includes the terminating null. An empty font setting leaves the control's
// default font.
void set_font(HWND w, const char* font)
{
    if (w && font && *font)
        WinSetPresParam(w, PP_FONTNAMESIZE, (ULONG)std::strlen(font) + 1, (PVOID)font);
}

void set_colours(HWND w, SettingsRgb fore, SettingsRgb back)
{
    LONG f = settings_rgb_value(fore), b = settings_rgb_value(back);
    WinSetPresParam(w, PP_FOREGROUNDCOLOR, sizeof f, &f);
    WinSetPresParam(w, PP_BACKGROUNDCOLOR, sizeof b, &b);
}

// The cast holds because the RECORDCORE leads the structure: the container allocates it followed
// by the extra bytes asked for in addrwin_add_book_record. The same goes for addr_rec.
AddrBookRec* book_rec(PRECORDCORE r)
{
    return reinterpret_cast<AddrBookRec*>(r);
}

AddrAddrRec* addr_rec(PRECORDCORE r)
{
    return reinterpret_cast<AddrAddrRec*>(r);
}

void set_icon(RECORDCORE* core, int icon)
{
    core->hptrIcon = IconsGet(icon);
    core->hptrMiniIcon = core->hptrIcon;
}

// Folds the letters A to Z alone, so the order does not depend on the locale: 'B' becomes 'b', and
// bytes above 127 stay as they are.
int fold(int c)
{
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

// Types other than 1, 2 and 3 sort by alias. A missing text counts as empty and so comes first in
// ascending order.
const char* sort_key(const AddrEntry* e, int sort_type)
{
    const char* k = sort_type == 1 ? e->real_name : sort_type == 2 ? e->email : sort_type == 3 ? e->home_phone : e->alias;
    return k ? k : "";
}

// ---------------------------------------------------------------------------------------------
// Layout and painting

void layout(HWND client)
{
    RECTL r;
    WinQueryWindowRect(client, &r);
    // The origin is the lower left corner. At h - 30 a button 28 high ends 2 below the top edge.
    LONG w = r.xRight, h = r.yTop;
    for (const ToolButton& t : kTools)
        WinSetWindowPos(WinWindowFromID(client, t.id), 0, t.x, h - 30, 28, 28, SWP_MOVE | SWP_SIZE);
    // The limit applies to a local copy, so a window made narrow and then wide again gets its old
    // split back. A width of 300 allows 260 for the books; a width of 50 would allow 10, so 20 is
    // used.
    LONG bw = g_aw.books_width;
    if (bw > w - 40)
        bw = w - 40 > 20 ? w - 40 : 20;
    // The containers stand on the status line at 25 and end at h - 34, which is 4 below the
    // buttons. Sizes are held at 0 or more for very small windows.
    WinSetWindowPos(g_aw.books, 0, 2, 25, bw, h - 59 > 0 ? h - 59 : 0, SWP_MOVE | SWP_SIZE);
    // The books end at bw + 2 and the list starts at bw + 9; the 7 pixels between them are the
    // split bar that over_split tests.
    WinSetWindowPos(g_aw.addrs, 0, bw + 9, 25, w - bw - 11 > 0 ? w - bw - 11 : 0, h - 59 > 0 ? h - 59 : 0,
                    SWP_MOVE | SWP_SIZE);
    WinSetWindowPos(g_aw.status, 0, 7, 3, w - 14 > 0 ? w - 14 : 0, 15, SWP_MOVE | SWP_SIZE);
}

// Draws on the client around the child's position, so it needs the child's rectangle in client
// coordinates, which WinQueryWindowPos gives.
void frame_child(HPS hps, HWND child)
{
    SWP swp;
    if (!child || !WinQueryWindowPos(child, &swp))
        return;
    RECTL r{swp.x, swp.y, swp.x + swp.cx, swp.y + swp.cy};
    UtilsDraw3DFrame(hps, &r, 1);
}

void paint(HWND client)
{
    RECTL r;
    HPS hps = WinBeginPaint(client, 0, &r);
    // Replaces the update rectangle from WinBeginPaint with the full client area, so background
    // and frames are drawn from complete coordinates.
    WinQueryWindowRect(client, &r);
    WinFillRect(hps, &r, -34);
    frame_child(hps, g_aw.books);
    frame_child(hps, g_aw.addrs);
    frame_child(hps, g_aw.status);
    WinEndPaint(hps);
}

// Has to agree with layout. With books_width 128 the bar answers from x 132 to 135, a little
// inside the gap from 130 to 137, and its height stays 4 to 5 pixels inside the containers' ends.
bool over_split(HWND client, LONG x, LONG y)
{
    RECTL r;
    WinQueryWindowRect(client, &r);
    LONG bw = g_aw.books_width;
    return x >= bw + 4 && x <= bw + 7 && y >= 30 && y <= r.yTop - 38;
}

// ---------------------------------------------------------------------------------------------
// Records

constexpr ULONG WM_ADDRWIN_SYNC = WM_USER + 1;
// Set in addrwin_create_win before the hook is installed, since add_addr_record_fn compares
// against it.
std::thread::id g_window_thread;

// New entries of the window's own thread get their record at once; other threads (filters)
// ask the window to catch up with the store.
void add_addr_record_fn(AddrEntry* entry, int icon)
{
    // A null entry also takes the second branch and ends as a sync request. Without a window there
    // is nobody to ask and nothing happens.
    if (entry && std::this_thread::get_id() == g_window_thread)
        addrwin_addr_record(entry, icon);
    else if (HWND client = g_aw.client)
        WinPostMsg(client, WM_ADDRWIN_SYNC, MPVOID, MPVOID);
}

// Records for entries that have none, then the shown book again.
void sync_with_store()
{
    // Entries are collected under the lock and get their records after it is released, so the lock
    // is not held while messages go to the container.
    std::vector<AddrEntry*> fresh;
    AddrStoreReadLock();
    for (AddrEntry* e = g_addr.first; e; e = e->next)
        if (!e->window_record)
            fresh.push_back(e);
    AddrStoreReadUnlock();
    for (AddrEntry* e : fresh)
        addrwin_addr_record(e, e->type == ADDR_TYPE_GROUP ? AW_ICON_GROUP : AW_ICON_ADDR);
    // The texts carry the entry counts, which may have changed along with the new entries.
    for (AddrBookRec* r = g_aw.first_book; r; r = r->next)
        addrwin_book_text(r);
    addrwin_reshow();
}

// Works in two stages: the containers first let go of their records, then each record is freed
// through its chain. Freeing a record that is still inserted would leave the container pointing at
// released memory.
void free_all_records()
{
    // A count of 0 means all records. Without CMA_FREE they are taken out but stay allocated.
    if (g_aw.addrs)
        WinSendMsg(g_aw.addrs, CM_REMOVERECORD, MPVOID, MPFROM2SHORT(0, 0));
    if (g_aw.books)
        WinSendMsg(g_aw.books, CM_REMOVERECORD, MPVOID, MPFROM2SHORT(0, 0));
    AddrStoreReadLock();
    for (AddrAddrRec* r = g_aw.first_addr; r;)
    {
        // Read before the record is freed, as the link lives inside it.
        AddrAddrRec* next = r->next;
        // Cleared so that a window opened later allocates a new record; addrwin_addr_record
        // returns whatever pointer it finds here.
        if (r->entry)
            r->entry->window_record = nullptr;
        // CM_FREERECORD takes an array of record pointers, hence the address of a local pointer
        // and a count of 1.
        PRECORDCORE p = &r->core;
        WinSendMsg(g_aw.addrs, CM_FREERECORD, MPFROMP(&p), MPFROMSHORT(1));
        r = next;
    }
    for (AddrBookRec* r = g_aw.first_book; r;)
    {
        AddrBookRec* next = r->next;
        if (r->book)
            r->book->window_record = nullptr;
        PRECORDCORE p = &r->core;
        WinSendMsg(g_aw.books, CM_FREERECORD, MPFROMP(&p), MPFROMSHORT(1));
        r = next;
    }
    AddrStoreReadUnlock();
}

void make_records()
{
    // Address entries in id-index order, then the groups; each chained, none inserted yet.
    AddrStoreReadLock();
    // Pass 0 takes what is not a group, pass 1 the groups. Both walk the same index, so id order
    // holds within each part.
    for (int pass = 0; pass < 2; pass++)
        for (auto* e = static_cast<AddrEntry*>(rbt_lookup(g_addr.by_id, nullptr, RBT_LOOKUP_FIRST)); e;
             e = static_cast<AddrEntry*>(rbt_lookup(g_addr.by_id, e, RBT_LOOKUP_NEXT)))
            if ((e->type == ADDR_TYPE_GROUP) == (pass == 1))
                addrwin_addr_record(e, pass ? AW_ICON_GROUP : AW_ICON_ADDR);
    // Collected first and added after the lock is released, because addrwin_add_book_record takes
    // the read lock itself through addrwin_book_text.
    std::vector<AddrBook*> books;
    for (auto* b = static_cast<AddrBook*>(rbt_lookup(g_addr.books_by_name, nullptr, RBT_LOOKUP_FIRST)); b;
         b = static_cast<AddrBook*>(rbt_lookup(g_addr.books_by_name, b, RBT_LOOKUP_NEXT)))
        books.push_back(b);
    AddrStoreReadUnlock();
    for (AddrBook* b : books)
        addrwin_add_book_record(b, AW_ICON_BOOK);
}

// ---------------------------------------------------------------------------------------------
// Containers

void setup_books(HWND cnr)
{
    // CM_SETCNRINFO reads just those fields whose CMA_ flag is passed. A field set here without
    // its flag would be ignored.
    CNRINFO ci{};
    ci.cb = sizeof ci;
    ci.flWindowAttr = CV_TREE | CV_ICON | CV_MINI | CA_TREELINE | CA_CONTAINERTITLE | CA_TITLESEPARATOR | CA_TITLEREADONLY;
    ci.pszCnrTitle = const_cast<PSZ>("Books");
    ci.cxTreeIndent = 16;
    ci.cxTreeLine = 16;
    // Compares the tree texts without regard to case. The loop stops at the first difference or at
    // the end of x, and equal bytes mean that y has not ended either, so neither side is read past
    // its null.
    ci.pSortRecord = [](PRECORDCORE a, PRECORDCORE b, PVOID) -> SHORT {
        const char* x = a->pszTree ? a->pszTree : "";
        const char* y = b->pszTree ? b->pszTree : "";
        while (*x && fold((unsigned char)*x) == fold((unsigned char)*y))
            x++, y++;
        int d = fold((unsigned char)*x) - fold((unsigned char)*y);
        return (SHORT)(d < 0 ? -1 : d > 0 ? 1 : 0);
    };
    WinSendMsg(cnr, CM_SETCNRINFO, MPFROMP(&ci),
               MPFROMLONG(CMA_FLWINDOWATTR | CMA_CNRTITLE | CMA_CXTREEINDENT | CMA_CXTREELINE | CMA_PSORTRECORD));
}

void setup_addrs(HWND cnr)
{
    CNRINFO ci{};
    ci.cb = sizeof ci;
    ci.flWindowAttr = CV_DETAIL | CV_MINI | CA_DETAILSVIEWTITLES | CA_CONTAINERTITLE | CA_TITLESEPARATOR |
                      CA_TITLEREADONLY;
    ci.pszCnrTitle = const_cast<PSZ>("Addresses");
    // Must be set before records go in: the container sorts when records are inserted.
    ci.pSortRecord = addrwin_sort;
    WinSendMsg(cnr, CM_SETCNRINFO, MPFROMP(&ci), MPFROMLONG(CMA_FLWINDOWATTR | CMA_CNRTITLE | CMA_PSORTRECORD));
    // The offsets lead to pointer fields in the record. The container reads the text through them,
    // so addrwin_point_columns can change a column by changing a pointer.
    const AddrColumn cols[] = {
        {nullptr, CFA_BITMAPORICON, (ULONG)offsetof(AddrAddrRec, icon)},
        {"Alias", CFA_STRING, (ULONG)offsetof(AddrAddrRec, alias)},
        {"Name", CFA_STRING, (ULONG)offsetof(AddrAddrRec, real_name)},
        {"E-Mail Address", CFA_STRING, (ULONG)offsetof(AddrAddrRec, email)},
        {"Phone (H)", CFA_STRING, (ULONG)offsetof(AddrAddrRec, home_phone)},
        {"Phone (B)", CFA_STRING, (ULONG)offsetof(AddrAddrRec, bus_phone)},
    };
    // Six columns, with the split bar after index 2, the name; icon, alias and name stay on the
    // left while the rest scrolls.
    addrwin_detail_columns(cnr, cols, 6, 2, g_global.addrwin_usersplitpos);
}

// Tab and Backtab move between the two containers; a discard deletes what was dragged.
MRESULT EXPENTRY cnr_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    // One procedure serves both containers, so the window handle selects the original to call.
    // After on_close has reset g_aw both are null and WinDefWindowProc answers.
    PFNWP own = hwnd == g_aw.books ? g_aw.books_proc : g_aw.addrs_proc;
    if (!own)
        own = WinDefWindowProc;
    if (msg == WM_CHAR)
    {
        USHORT fs = CHARMSG_FS(mp1);
        USHORT vk = SHORT2FROMMP(mp2);
        // Key releases are passed over, or one press of Tab would move the focus there and back.
        // Returning TRUE marks the key as used.
        if (!(fs & KC_KEYUP) && (fs & KC_VIRTUALKEY) && (vk == VK_TAB || vk == VK_BACKTAB))
        {
            WinSetFocus(HWND_DESKTOP, hwnd == g_aw.books ? g_aw.addrs : g_aw.books);
            return (MRESULT)TRUE;
        }
    }
    else if (msg == DM_DISCARDOBJECT)
        return addrwin_discard(hwnd, static_cast<PDRAGINFO>(PVOIDFROMMP(mp1)));
    return own(hwnd, msg, mp1, mp2);
}

MRESULT EXPENTRY frame_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    PFNWP own = g_aw.frame_proc ? g_aw.frame_proc : WinDefFrameProc;
    if (msg == WM_ACTIVATE)
    {
        if (SHORT1FROMMP(mp1))
            g_hwnd_active_frame = hwnd;
        else if (g_hwnd_active_frame == hwnd)
            g_hwnd_active_frame = 0;
    }
    return own(hwnd, msg, mp1, mp2);
}

// Keeps selected_book, selected_addr and the selected set in step with the containers; the menus
// and commands read these and not the controls.
void on_emphasis(PNOTIFYRECORDEMPHASIS n)
{
    // Cursor and other emphasis changes arrive here too. The mask says which attribute changed;
    // the record's attributes below say whether it is now on.
    if (!n || !n->pRecord || !(n->fEmphasisMask & CRA_SELECTED))
        return;
    bool on = (n->pRecord->flRecordAttr & CRA_SELECTED) != 0;
    if (n->hwndCnr == g_aw.books)
    {
        AddrBookRec* r = book_rec(n->pRecord);
        if (on)
        {
            g_aw.selected_book = r;
            // Selecting the book already shown must not rebuild the list, as that would lose the
            // selected addresses.
            if (r != g_aw.shown_book)
                addrwin_show_book(r);
        }
        else if (g_aw.selected_book == r)
        {
            // The book stays in shown_book and its list stays visible; just the selection is
            // dropped.
            g_aw.selected_book = nullptr;
            g_aw.selected.clear();
        }
    }
    else if (n->hwndCnr == g_aw.addrs)
    {
        AddrAddrRec* r = addr_rec(n->pRecord);
        if (on)
        {
            g_aw.selected_addr = r;
            // The set is keyed by store entry, while selected_addr holds the record selected last.
            // Deselecting that one leaves selected_addr null even if other entries are still
            // selected.
            g_aw.selected.insert(r->entry);
        }
        else
        {
            g_aw.selected.erase(r->entry);
            if (g_aw.selected_addr == r)
                g_aw.selected_addr = nullptr;
        }
    }
}

// Notifications from the two containers are sorted out first; what remains is the paint request of
// the tool buttons, which draw themselves because of BS_USERBUTTON.
MRESULT on_control(HWND client, MPARAM mp1, MPARAM mp2)
{
    USHORT id = SHORT1FROMMP(mp1), code = SHORT2FROMMP(mp1);
    if (id == AW_BOOKS || id == AW_ADDRS)
    {
        switch (code)
        {
        case CN_EMPHASIS:
            on_emphasis(static_cast<PNOTIFYRECORDEMPHASIS>(PVOIDFROMMP(mp2)));
            // The keys of the menu items follow the selection at once, not only when idle.
            AddrWinUpdateMenus();
            break;
        case CN_ENTER:
        {
            auto* n = static_cast<PNOTIFYRECORDENTER>(PVOIDFROMMP(mp2));
            // Enter or a double click on empty space comes with a null record. Books do not open
            // anything this way.
            if (id == AW_ADDRS && n && n->pRecord)
                addrwin_on_settings(client, addr_rec(n->pRecord));
            break;
        }
        case CN_CONTEXTMENU:
            addrwin_context_menu(client, id == AW_BOOKS ? g_aw.books : g_aw.addrs,
                                 static_cast<PRECORDCORE>(PVOIDFROMMP(mp2)));
            break;
        case CN_INITDRAG:
            addrwin_init_drag(client, static_cast<PCNRDRAGINIT>(PVOIDFROMMP(mp2)));
            break;
        case CN_DRAGOVER:
            // The container takes the drop operation it may offer from the return value, so this
            // case must return it and not fall to the 0 below.
            return addrwin_drag_over(id == AW_BOOKS ? g_aw.books : g_aw.addrs,
                                     static_cast<PCNRDRAGINFO>(PVOIDFROMMP(mp2)));
        case CN_DROP:
            addrwin_drop(client, static_cast<PCNRDRAGINFO>(PVOIDFROMMP(mp2)));
            break;
        default:
            break;
        }
        return 0;
    }
    if (code == BN_PAINT)
        UtilsDrawBitmapButton(id, static_cast<PUSERBUTTON>(PVOIDFROMMP(mp2)), 28);
    return 0;
}

// Mouse moves over the client call this with 0 over and over; remembering the last id avoids
// setting the same text each time.
void status_help(ULONG id)
{
    if (id == g_aw.last_help_id)
        return;
    g_aw.last_help_id = id;
    const char* text = kWelcome;
    for (const HelpText& h : kHelp)
        if (h.id == id)
            text = h.text;
    addrwin_status(text);
}

// Saves on command into the profile and also into g_global, which addrwin_create_win reads, so a
// window reopened in this run gets the same split positions.
void save_position()
{
    HINI hini = PrfOpenProfile(NULLHANDLE, "CORVEL.INI");
    if (hini == NULLHANDLE)
        return;
    UtilsSaveWindowPos(hini, "ADDRWIN", g_aw.frame, &g_global.addrwin_swp);
    // Stored with 2 added for the left margin; addrwin_create_win takes it off again. A width of
    // 128 is saved as 130.
    int32_t split = (int32_t)(g_aw.books_width + 2);
    CNRINFO ci{};
    ci.cb = sizeof ci;
    WinSendMsg(g_aw.addrs, CM_QUERYCNRINFO, MPFROMP(&ci), MPFROMSHORT(sizeof ci));
    int32_t user = (int32_t)ci.xVertSplitbar;
    g_global.addrwin_splitpos = split;
    g_global.addrwin_usersplitpos = user;
    PrfWriteProfileData(hini, "ADDRWIN", "SPLITPOS", &split, sizeof split);
    PrfWriteProfileData(hini, "ADDRWIN", "USERSPLITPOS", &user, sizeof user);
    PrfCloseProfile(hini);
}

// The order matters: stop new records, free the existing ones while the containers still exist,
// clear the shared state, then destroy the frame.
void on_close()
{
    // Removing records can bring selection notifications; with this set, addrwin_show_book returns
    // without filling the list again.
    g_aw.closing = 1;
    AddrSetWindowRecordFn(nullptr);
    free_all_records();
    // Kept in a local because g_aw is reset before the frame is destroyed.
    HWND frame = g_aw.frame;
    if (g_hwnd_active_frame == frame)
        g_hwnd_active_frame = 0;
    g_hwnd_addr_frame = 0;
    // Messages sent during the destruction compare their window with g_aw.client and now find no
    // match. An empty frame also lets addrwin_create_win build a new window.
    g_aw = AddrWinState{};
    WinDestroyWindow(frame);
}

void help(ULONG msg, ULONG panel)
{
    if (g_help_instance)
        WinSendMsg(g_help_instance, msg, MPFROMLONG(panel), MPFROMSHORT(HM_RESOURCEID));
}

// The initialisers are positional and must follow the order of the fields in AddrWinHooks.
const AddrWinHooks kHooks = {addrwin_create_win, [] {
                                 // Walks the whole chain but sends a message just for records that
                                 // carry the source mark of a popup menu.
                                 for (AddrBookRec* r = g_aw.first_book; r; r = r->next)
                                     if (r->core.flRecordAttr & CRA_SOURCE)
                                         WinSendMsg(g_aw.books, CM_SETRECORDEMPHASIS, MPFROMP(&r->core),
                                                    MPFROM2SHORT(FALSE, CRA_SOURCE));
                                 // With the flag back at 0, the end of another menu does not walk
                                 // the records again.
                                 g_aw.book_popup = 0;
                             },
                             [] {
                                 // Records of books that are not shown are on this chain as well,
                                 // so the attribute is tested before the container is asked to
                                 // change it.
                                 for (AddrAddrRec* r = g_aw.first_addr; r; r = r->next)
                                     if (r->core.flRecordAttr & CRA_SOURCE)
                                         WinSendMsg(g_aw.addrs, CM_SETRECORDEMPHASIS, MPFROMP(&r->core),
                                                    MPFROM2SHORT(FALSE, CRA_SOURCE));
                                 g_aw.addr_popup = 0;
                             },
                             addrwin_on_add_addr, addrwin_dragged_entry, addrwin_dragged_book};

} // namespace

// ---------------------------------------------------------------------------------------------

void addrwin_detail_columns(HWND cnr, const AddrColumn* cols, int n, int split_after, LONG split_pos)
{
    // The container allocates n linked column descriptions. If that fails, first is null, the loop
    // does not run, and the function returns before inserting.
    auto* first = (PFIELDINFO)PVOIDFROMMR(WinSendMsg(cnr, CM_ALLOCDETAILFIELDINFO, MPFROMLONG(n), MPVOID));
    PFIELDINFO fi = first, split = nullptr;
    for (int i = 0; i < n && fi; i++, fi = fi->pNextFieldInfo)
    {
        bool icon = cols[i].data == CFA_BITMAPORICON;
        // The last column gets no vertical separator, since nothing follows it.
        fi->flData = cols[i].data | CFA_LEFT | CFA_VCENTER | CFA_HORZSEPARATOR | CFA_FIREADONLY |
                     (i + 1 < n ? CFA_SEPARATOR : 0);
        // An icon column has the address icon as its title.
        fi->flTitle = CFA_LEFT | CFA_FITITLEREADONLY | (icon ? CFA_BITMAPORICON : 0);
        // The same field takes an icon handle or a text pointer, and flTitle above tells the
        // container which. The text is not copied here, so titles must outlive the columns.
        fi->pTitleData = icon ? (PVOID)(uintptr_t)IconsGet(cols[i].title_icon ? cols[i].title_icon : AW_ICON_ADDR)
                              : (PVOID)cols[i].title;
        fi->offStruct = cols[i].offset;
        if (i == split_after)
            split = fi;
    }
    if (!first)
        return;
    FIELDINFOINSERT ins{};
    ins.cb = sizeof ins;
    ins.pFieldInfoOrder = (PFIELDINFO)CMA_FIRST;
    ins.fInvalidateFieldInfo = TRUE;
    ins.cFieldInfoInsert = (ULONG)n;
    WinSendMsg(cnr, CM_INSERTDETAILFIELDINFO, MPFROMP(first), MPFROMP(&ins));
    CNRINFO s{};
    s.cb = sizeof s;
    // The last column of the left pane. It is set after the insertion, when the column belongs to
    // the container; split stays null if split_after names no column.
    s.pFieldInfoLast = split;
    s.xVertSplitbar = split_pos;
    WinSendMsg(cnr, CM_SETCNRINFO, MPFROMP(&s), MPFROMLONG(CMA_PFIELDINFOLAST | CMA_XVERTSPLITBAR));
}

void AddrWinInstallHooks()
{
    AddrWinSetHooks(&kHooks);
    // Both functions answer 0 when no PGP program is set up, so the key code is not entered. The
    // kind and the account are read at the time of the call, so later changes of settings count.
    VCardSetKeyFns(
        [](const char* key_file) { return PgpProgramKind != PGP_KIND_NONE ? PgpPublicKeyAdd(nullptr, key_file) : 0; },
        [](const char* target) {
            return PgpProgramKind != PGP_KIND_NONE ? PgpPublicKeyInclude(g_acct_current, target, 0) : 0;
        });
}

HWND AddrWinClient()
{
    return g_aw.client;
}

void AddrWinCloseAll()
{
    // Their records point into the entries: both go before the store is freed.
    if (HWND search = AddrSearchClient())
        WinSendMsg(search, WM_CLOSE, MPVOID, MPVOID);
    // Sent, not posted: on return the window has freed its records and cleared window_record, and
    // the caller may go on to free the store.
    if (g_aw.client)
        WinSendMsg(g_aw.client, WM_CLOSE, MPVOID, MPVOID);
}

void addrwin_status(const char* text)
{
    if (g_aw.status)
        WinSetWindowText(g_aw.status, text ? text : "");
}

// Limits the status line to one update per half second of clock ticks. The caller keeps last_tick
// between calls, and format must take exactly one int.
void addrwin_progress(const char* format, int count, unsigned long* last_tick)
{
    unsigned long now = (unsigned long)std::clock();
    // With 1000000 ticks a second the limit is 50 * 10000 = 500000. The inner test keeps the
    // factor at 1 where a second has fewer than 100 ticks, and the unsigned difference stays right
    // when the clock wraps.
    if (now - *last_tick < 50UL * (CLOCKS_PER_SEC / 100 ? CLOCKS_PER_SEC / 100 : 1))
        return;
    *last_tick = now;
    char text[64];
    std::snprintf(text, sizeof text, format, count);
    addrwin_status(text);
}

// Calls may nest, and the outermost one hides the list. Each needs a matching addrwin_end_update,
// or the list stays hidden.
void addrwin_begin_update()
{
    bool hide = false;
    {
        std::lock_guard<std::mutex> lk(g_update_lock);
        if (!g_global.disable_window_update)
            return;
        hide = g_update_holds++ == 0;
    }
    // Done after the mutex is released, so it is not held while window messages run.
    if (hide && g_aw.addrs)
        UtilsShowWindow(g_aw.addrs, 0);
}

void addrwin_end_update()
{
    bool show = false;
    {
        std::lock_guard<std::mutex> lk(g_update_lock);
        // If the setting was switched off between begin and end, the count is cleared and the list
        // shown, so it cannot stay hidden.
        if (!g_global.disable_window_update)
        {
            g_update_holds = 0;
            show = true;
        }
        else if (g_update_holds > 0 && --g_update_holds == 0)
            show = true;
    }
    if (show && g_aw.addrs)
        UtilsShowWindow(g_aw.addrs, 1);
}

// A null record array with a count of 0 refreshes all records. CMA_TEXTCHANGED makes the container
// measure the texts again.
void addrwin_invalidate()
{
    if (g_aw.books)
        WinSendMsg(g_aw.books, CM_INVALIDATERECORD, MPVOID, MPFROM2SHORT(0, CMA_TEXTCHANGED));
    if (g_aw.addrs)
        WinSendMsg(g_aw.addrs, CM_INVALIDATERECORD, MPVOID, MPFROM2SHORT(0, CMA_TEXTCHANGED));
}

// Writes the text and sets the pointers but does not repaint; the caller has to invalidate or
// insert the record.
void addrwin_book_text(AddrBookRec* rec)
{
    if (!rec || !rec->book)
        return;
    AddrStoreReadLock();
    int n = rbt_count(rec->book->by_alias);
    // A book "Work" with three entries becomes "Work (3) ". Name and count are read under one
    // lock, so they belong together, and a long name is cut to fit the buffer.
    std::snprintf(rec->text, sizeof rec->text, "%s (%d) ", rec->book->name ? rec->book->name : "", n);
    AddrStoreReadUnlock();
    rec->core.pszIcon = rec->core.pszText = rec->core.pszName = rec->core.pszTree = rec->text;
}

AddrBookRec* addrwin_add_book_record(AddrBook* book, int icon)
{
    if (!g_aw.books || !book)
        return nullptr;
    // The message wants the number of bytes beyond RECORDCORE, not the size of the whole record.
    auto* r = book_rec((PRECORDCORE)PVOIDFROMMR(WinSendMsg(
        g_aw.books, CM_ALLOCRECORD, MPFROMLONG(sizeof(AddrBookRec) - sizeof(RECORDCORE)), MPFROMSHORT(1))));
    if (!r)
        return nullptr;
    r->book = book;
    r->next = nullptr;
    book->window_record = r;
    addrwin_book_text(r);
    set_icon(&r->core, icon);
    // Appends to the window's own chain, which is in order of creation. The container keeps its
    // own order, so the chain's first book need not be the first one displayed.
    if (g_aw.last_book)
        g_aw.last_book->next = r;
    else
        g_aw.first_book = r;
    g_aw.last_book = r;
    RECORDINSERT ri{};
    ri.cb = sizeof ri;
    // Names a place, but the comparison function from setup_books decides where the record goes.
    ri.pRecordOrder = (PRECORDCORE)CMA_END;
    ri.zOrder = CMA_TOP;
    ri.cRecordsInsert = 1;
    ri.fInvalidateRecord = TRUE;
    WinSendMsg(g_aw.books, CM_INSERTRECORD, MPFROMP(&r->core), MPFROMP(&ri));
    return r;
}

// The columns point into the entry's own strings. When one of those is replaced, this must run
// again before the list is drawn.
void addrwin_point_columns(AddrAddrRec* r)
{
    AddrEntry* e = r->entry;
    bool group = e->type == ADDR_TYPE_GROUP;
    r->alias = e->alias ? e->alias : g_empty;
    r->real_name = e->real_name ? e->real_name : g_empty;
    // A group shows no address and no phones, even if its entry holds such texts.
    r->email = group || !e->email ? g_empty : e->email;
    r->home_phone = group || !e->home_phone ? g_empty : e->home_phone;
    r->bus_phone = group || !e->bus_phone ? g_empty : e->bus_phone;
    r->core.pszIcon = r->core.pszText = r->core.pszName = r->core.pszTree = r->alias;
}

// Creates the record without inserting it; addrwin_show_book does that when a book holding the
// entry is displayed. A second call for the same entry returns the record it has.
AddrAddrRec* addrwin_addr_record(AddrEntry* entry, int icon)
{
    if (!g_aw.addrs || !entry)
        return nullptr;
    if (entry->window_record)
        return static_cast<AddrAddrRec*>(entry->window_record);
    auto* r = addr_rec((PRECORDCORE)PVOIDFROMMR(WinSendMsg(
        g_aw.addrs, CM_ALLOCRECORD, MPFROMLONG(sizeof(AddrAddrRec) - sizeof(RECORDCORE)), MPFROMSHORT(1))));
    if (!r)
        return nullptr;
    r->entry = entry;
    r->next = nullptr;
    entry->window_record = r;
    addrwin_point_columns(r);
    set_icon(&r->core, icon);
    r->icon = r->core.hptrIcon;
    if (g_aw.last_addr)
        g_aw.last_addr->next = r;
    else
        g_aw.first_addr = r;
    g_aw.last_addr = r;
    return r;
}

// Takes one record out of the container, the chain and the selection, and frees it last, since its
// fields are used until then. The entry itself stays.
void addrwin_drop_addr_record(AddrAddrRec* rec)
{
    if (!rec)
        return;
    PRECORDCORE p = &rec->core;
    WinSendMsg(g_aw.addrs, CM_REMOVERECORD, MPFROMP(&p), MPFROM2SHORT(1, 0));
    AddrAddrRec* prev = nullptr;
    // The chain is linked one way, so the predecessor is carried along. Removing the sole record
    // leaves both first_addr and last_addr null.
    for (AddrAddrRec* r = g_aw.first_addr; r; prev = r, r = r->next)
        if (r == rec)
        {
            if (prev)
                prev->next = r->next;
            else
                g_aw.first_addr = r->next;
            if (g_aw.last_addr == r)
                g_aw.last_addr = prev;
            break;
        }
    if (g_aw.selected_addr == rec)
        g_aw.selected_addr = nullptr;
    if (rec->entry)
    {
        g_aw.selected.erase(rec->entry);
        rec->entry->window_record = nullptr;
    }
    WinSendMsg(g_aw.addrs, CM_FREERECORD, MPFROMP(&p), MPFROMSHORT(1));
}

// Returns -1, 0 or 1 without regard to case. "Bob" against "bobby" stops at the end of "Bob",
// gives -1, and gives 1 when sort_order is 1.
int addrwin_compare(const AddrEntry* a, const AddrEntry* b, int sort_type, int sort_order)
{
    const char* x = sort_key(a, sort_type);
    const char* y = sort_key(b, sort_type);
    while (*x && fold((unsigned char)*x) == fold((unsigned char)*y))
        x++, y++;
    int d = fold((unsigned char)*x) - fold((unsigned char)*y);
    if (d == 0)
        return 0;
    d = d < 0 ? -1 : 1;
    return sort_order == 1 ? -d : d;
}

// The container passes no book, so the order comes from shown_book; addrwin_show_book must set
// that before it inserts. Without a shown book the order is by alias, ascending.
SHORT EXPENTRY addrwin_sort(PRECORDCORE p1, PRECORDCORE p2, PVOID)
{
    AddrBook* b = g_aw.shown_book ? g_aw.shown_book->book : nullptr;
    return (SHORT)addrwin_compare(addr_rec(p1)->entry, addr_rec(p2)->entry, b ? b->sort_type : 0,
                                  b ? b->sort_order : 0);
}

// Replaces the list's contents with the entries of one book. Records are reused, not recreated, so
// moving between books just removes, updates and inserts them. After addrwin_begin_update there is
// no early return, which keeps the calls paired.
void addrwin_show_book(AddrBookRec* rec)
{
    if (g_aw.closing || !g_aw.addrs || !rec || !rec->book)
        return;
    addrwin_begin_update();
    // Taken out without being freed; the records stay reachable through first_addr and
    // window_record.
    WinSendMsg(g_aw.addrs, CM_REMOVERECORD, MPVOID, MPFROM2SHORT(0, 0));
    g_aw.selected.clear();
    g_aw.selected_addr = nullptr;
    AddrBook* book = rec->book;
    std::vector<AddrAddrRec*> shown;
    AddrStoreReadLock();
    for (auto* e = static_cast<AddrEntry*>(rbt_lookup(book->by_alias, nullptr, RBT_LOOKUP_FIRST)); e;
         e = static_cast<AddrEntry*>(rbt_lookup(book->by_alias, e, RBT_LOOKUP_NEXT)))
    {
        auto* r = static_cast<AddrAddrRec*>(e->window_record);
        int slot = -1;
        // Entries that have no record yet are passed over until sync_with_store gives them one.
        if (!r || !AddrEntryInBook(e, book->id, &slot))
            continue;
        bool group = e->type == ADDR_TYPE_GROUP;
        // Slot 0 of the entry's books has the plain icon; the higher slots show it as a shadow.
        int icon = slot == 0 ? (group ? AW_ICON_GROUP : AW_ICON_ADDR) : (group ? AW_ICON_GROUP_SHADOW : AW_ICON_ADDR_SHADOW);
        set_icon(&r->core, icon);
        r->icon = r->core.hptrIcon;
        // A reused record may still be marked selected from its last showing, while the selected
        // set has just been emptied; both have to start clear.
        r->core.flRecordAttr &= ~(CRA_SELECTED | CRA_CURSORED | CRA_SOURCE);
        e->mark = 0;
        shown.push_back(r);
    }
    AddrStoreReadUnlock();
    // The book shown until now gets its closed icon back. When the same book is shown again, this
    // step is skipped.
    if (g_aw.shown_book && g_aw.shown_book != rec)
    {
        set_icon(&g_aw.shown_book->core, AW_ICON_BOOK);
        addrwin_book_text(g_aw.shown_book);
    }
    set_icon(&rec->core, AW_ICON_BOOK_OPEN);
    addrwin_book_text(rec);
    // Must come before CM_INSERTRECORD, because addrwin_sort reads the sort type and order from
    // this book during the insertion.
    g_aw.shown_book = rec;
    if (!shown.empty())
    {
        // CM_INSERTRECORD takes many records in one message as a list linked by preccNextRecord.
        // The last link is cleared, as a reused record may hold an old one.
        for (size_t i = 0; i + 1 < shown.size(); i++)
            shown[i]->core.preccNextRecord = &shown[i + 1]->core;
        shown.back()->core.preccNextRecord = nullptr;
        RECORDINSERT ri{};
        ri.cb = sizeof ri;
        ri.pRecordOrder = (PRECORDCORE)CMA_END;
        ri.zOrder = CMA_TOP;
        ri.cRecordsInsert = (ULONG)shown.size();
        ri.fInvalidateRecord = TRUE;
        WinSendMsg(g_aw.addrs, CM_INSERTRECORD, MPFROMP(&shown[0]->core), MPFROMP(&ri));
    }
    // Repaints the tree, where the open and closed icons and the counts have changed.
    WinSendMsg(g_aw.books, CM_INVALIDATERECORD, MPVOID, MPFROM2SHORT(0, CMA_TEXTCHANGED));
    addrwin_end_update();
}

// Reads the shown book from the store again. The selected addresses are lost, as addrwin_show_book
// clears them.
void addrwin_reshow()
{
    if (g_aw.shown_book)
        addrwin_show_book(g_aw.shown_book);
}

// Returns records of the shown book in display order: those with entry->mark set when marked_only
// is given, otherwise those now selected. The caller does not own them.
std::vector<AddrAddrRec*> addrwin_qualifying(int marked_only)
{
    std::vector<AddrAddrRec*> out;
    if (!g_aw.addrs)
        return out;
    // The walk ends at null after the last record; -1 is the container's error value and must not
    // be used as a pointer.
    for (auto* p = (PRECORDCORE)PVOIDFROMMR(WinSendMsg(g_aw.addrs, CM_QUERYRECORD, MPVOID, MPFROM2SHORT(CMA_FIRST, CMA_ITEMORDER)));
         p && p != (PRECORDCORE)-1;
         p = (PRECORDCORE)PVOIDFROMMR(WinSendMsg(g_aw.addrs, CM_QUERYRECORD, MPFROMP(p), MPFROM2SHORT(CMA_NEXT, CMA_ITEMORDER))))
    {
        AddrAddrRec* r = addr_rec(p);
        if (marked_only ? r->entry->mark != 0 : (p->flRecordAttr & CRA_SELECTED) != 0)
            out.push_back(r);
    }
    return out;
}

void addrwin_select_new(AddrAddrRec* rec)
{
    if (!rec)
        return;
    // Selecting brings CN_EMPHASIS, by which on_emphasis also adds the entry to the selected set.
    WinSendMsg(g_aw.addrs, CM_SETRECORDEMPHASIS, MPFROMP(&rec->core), MPFROM2SHORT(TRUE, CRA_SELECTED | CRA_CURSORED));
    RECTL r{};
    QUERYRECORDRECT q{};
    q.cb = sizeof q;
    q.pRecord = &rec->core;
    q.fsExtent = CMA_TEXT;
    if (WinSendMsg(g_aw.addrs, CM_QUERYRECORDRECT, MPFROMP(&r), MPFROMP(&q)))
        if (!WinSendMsg(g_aw.addrs, CM_SCROLLWINDOW, MPFROMSHORT(CMA_VERTICAL), MPFROMLONG(150 - r.yTop)))
            log_vwrite(1, 5, "addrwin_addcnr_emphasis: scroll window - last-error [%#x]", (unsigned)WinGetLastError(0));
}

void addrwin_create_win()
{
    log_write(4, 1, "AddrWinCreateWin: enter");
    // There is one address window; a further call restores it and brings it to the front.
    if (g_aw.frame)
    {
        WinSetWindowPos(g_aw.frame, HWND_TOP, 0, 0, 0, 0, SWP_RESTORE | SWP_ACTIVATE | SWP_SHOW | SWP_ZORDER);
        return;
    }
    ULONG flags = FCF_TITLEBAR | FCF_SYSMENU | FCF_MENU | FCF_SIZEBORDER | FCF_MINMAX | FCF_SHELLPOSITION |
                  FCF_TASKLIST | FCF_ACCELTABLE | FCF_NOBYTEALIGN;
    HWND client = 0;
    HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "CorvelAddrWin", kTitle, 0, NULLHANDLE, AW_FRAME_ID, &client);
    if (!frame)
    {
        log_vwrite(1, 'E', "AddrWinCreateWin: Could not create the window [%#lx]", (unsigned long)WinGetLastError(0));
        return;
    }
    // The state is filled after the frame exists. Messages sent while it was being created find
    // another client handle, so WM_SIZE does not lay out children that are not there yet.
    g_aw = AddrWinState{};
    g_aw.frame = frame;
    g_aw.client = client;
    g_hwnd_addr_frame = frame;
    g_aw.frame_proc = WinSubclassWindow(frame, frame_proc);
    if (HPOINTER icon = IconsGet(AW_ICON_BOOK))
        WinSendMsg(frame, WM_SETICON, MPFROMLONG(icon), MPVOID);
    // Without a saved split the books get a width of 128.
    g_aw.books_width = g_global.addrwin_splitpos > 2 ? g_global.addrwin_splitpos - 2 : 128;

    // Created at height 0; layout moves the buttons to the top edge once the client has its size.
    for (const ToolButton& t : kTools)
        WinCreateWindow(client, WC_BUTTON, "", WS_VISIBLE | BS_USERBUTTON | BS_NOPOINTERFOCUS, t.x, 0, 28, 28, client,
                        HWND_TOP, t.id, nullptr, nullptr);
    g_aw.books = WinCreateWindow(client, WC_CONTAINER, "", WS_VISIBLE | CCS_READONLY | CCS_SINGLESEL | CCS_MINIICONS, 0, 0, 0, 0,
                                 client, HWND_TOP, AW_BOOKS, nullptr, nullptr);
    g_aw.addrs = WinCreateWindow(client, WC_CONTAINER, "", WS_VISIBLE | CCS_READONLY | CCS_EXTENDSEL | CCS_MINIICONS,
                                 0, 0, 0, 0, client, HWND_TOP, AW_ADDRS, nullptr, nullptr);
    g_aw.status = WinCreateWindow(client, WC_STATIC, " Welcome to the Address Book manager",
                                  WS_VISIBLE | SS_TEXT | DT_LEFT | DT_VCENTER, 0, 0, 0, 0, client, HWND_TOP, AW_STATUS,
                                  nullptr, nullptr);
    set_font(g_aw.status, g_global.statusfont);
    set_colours(g_aw.status, g_global.statusforergb, g_global.statusbackrgb);
    set_font(g_aw.books, g_global.foldfont);
    set_colours(g_aw.books, g_global.foldforergb, g_global.foldbackrgb);
    set_font(g_aw.addrs, g_global.messfont);
    set_colours(g_aw.addrs, g_global.messforergb, g_global.messbackrgb);
    // Views and comparison functions are set before make_records, since the books are sorted as
    // they are inserted.
    setup_books(g_aw.books);
    setup_addrs(g_aw.addrs);

    // The thread id has to be known before the hook can be called, or an entry made here would be
    // treated as coming from another thread.
    g_window_thread = std::this_thread::get_id();
    AddrSetWindowRecordFn(add_addr_record_fn);
    make_records();

    const SettingsSwp& s = g_global.addrwin_swp;
    // A saved size of 0 means no position was stored, and the place chosen by FCF_SHELLPOSITION
    // stays.
    if (s.cx > 0 && s.cy > 0)
        WinSetWindowPos(frame, HWND_TOP, s.x, s.y, s.cx, s.cy, SWP_MOVE | SWP_SIZE | SWP_SHOW);
    else
        WinShowWindow(frame, TRUE);
    WinSetWindowPos(frame, HWND_TOP, 0, 0, 0, 0, SWP_ACTIVATE | SWP_ZORDER);
    layout(client);

    // From here on Tab and discards go through cnr_proc, which falls back to WinDefWindowProc as
    // long as the original procedure is not known.
    g_aw.books_proc = WinSubclassWindow(g_aw.books, cnr_proc);
    g_aw.addrs_proc = WinSubclassWindow(g_aw.addrs, cnr_proc);
    if (g_aw.first_book)
    {
        // The first book in name order is the first record of the sorted container.
        auto* first = (PRECORDCORE)PVOIDFROMMR(
            WinSendMsg(g_aw.books, CM_QUERYRECORD, MPVOID, MPFROM2SHORT(CMA_FIRST, CMA_ITEMORDER)));
        if (first && first != (PRECORDCORE)-1)
            addrwin_show_book(book_rec(first));
    }
    WinSetFocus(HWND_DESKTOP, g_aw.books);
}

// Works from shown_book and the selected set, so on_control calls it after on_emphasis has brought
// them up to date.
void AddrWinUpdateMenus()
{
    if (!g_aw.frame)
        return;
    bool book = g_aw.shown_book != nullptr;
    bool selected = !g_aw.selected.empty();
    auto* any = g_aw.addrs ? (PRECORDCORE)PVOIDFROMMR(WinSendMsg(g_aw.addrs, CM_QUERYRECORD, MPVOID,
                                                                  MPFROM2SHORT(CMA_FIRST, CMA_ITEMORDER)))
                           : nullptr;
    // Printing needs a record in the list, not a selection.
    bool records = any && any != (PRECORDCORE)-1;
    for (ULONG id : {AW_CMD_DELETE_BOOK, AW_CMD_BOOK_SETTINGS, AW_CMD_MAIL_BOOK})
        UtilsEnableMenuItem(g_aw.frame, id, book);
    for (ULONG id : {AW_CMD_MOVE, AW_CMD_COPY, AW_CMD_SHADOW, AW_CMD_DELETE, AW_CMD_SETTINGS, AW_CMD_MAIL_SELECTED})
        UtilsEnableMenuItem(g_aw.frame, id, selected);
    UtilsEnableMenuItem(g_aw.frame, AW_CMD_PRINT, records);
}

MRESULT EXPENTRY AddrWinWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg)
    {
    case WM_SIZE:
        // True once g_aw is filled and until on_close resets it; outside that time there are no
        // children to arrange.
        if (g_aw.client == hwnd)
            layout(hwnd);
        return 0;
    case WM_PAINT:
        paint(hwnd);
        return 0;
    case WM_CONTROL:
        return on_control(hwnd, mp1, mp2);
    case WM_CONTROLPOINTER:
        // Shows the help for the control under the pointer, then leaves the pointer shape to the
        // default procedure.
        status_help(SHORT1FROMMP(mp1));
        break;
    case WM_MOUSEMOVE:
    {
        LONG x = SHORT1FROMMP(mp1), y = SHORT2FROMMP(mp1);
        if (g_aw.tracking)
        {
            RECTL r;
            WinQueryWindowRect(hwnd, &r);
            // Undoes the offset of over_split, whose zone starts at books_width + 4. In a client
            // 500 wide, x 480 gives 476, which the limit below cuts to 460.
            LONG bw = x - 4;
            if (bw < 20)
                bw = 20;
            if (bw > r.xRight - 40)
                bw = r.xRight - 40;
            // Layout and repaint are skipped while the limited width does not change, for example
            // when the mouse moves up or down.
            if (bw != g_aw.books_width)
            {
                g_aw.books_width = bw;
                layout(hwnd);
                WinInvalidateRect(hwnd, nullptr, FALSE);
            }
        }
        // The pointer is over the client itself and not a button, so the welcome text returns.
        status_help(0);
        WinSetPointer(HWND_DESKTOP, WinQuerySysPointer(HWND_DESKTOP, g_aw.tracking || over_split(hwnd, x, y)
                                                                         ? SPTR_SIZEWE
                                                                         : SPTR_ARROW,
                                                       FALSE));
        // TRUE says the message is handled; the default procedure would set its own pointer.
        return (MRESULT)TRUE;
    }
    case WM_BUTTON1DOWN:
        if (over_split(hwnd, SHORT1FROMMP(mp1), SHORT2FROMMP(mp1)))
        {
            g_aw.tracking = 1;
            // The capture brings the mouse messages here even over the containers, so the drag
            // goes on and the button release is seen.
            WinSetCapture(HWND_DESKTOP, hwnd);
            return (MRESULT)TRUE;
        }
        break;
    case WM_BUTTON1UP:
        if (g_aw.tracking)
        {
            g_aw.tracking = 0;
            WinSetCapture(HWND_DESKTOP, 0);
            return (MRESULT)TRUE;
        }
        break;
    case WM_COMMAND:
    {
        ULONG id = SHORT1FROMMP(mp1);
        switch (id)
        {
        case AW_CMD_CLOSE:
            // Posted, so the command has returned before the window is destroyed.
            WinPostMsg(hwnd, WM_CLOSE, MPVOID, MPVOID);
            return 0;
        case AW_CMD_SAVE_POSITION:
            save_position();
            return 0;
        case AW_CMD_HELP_INDEX:
            help(HM_HELP_INDEX, 0);
            return 0;
        case AW_CMD_HELP_CONTENTS:
            help(HM_HELP_CONTENTS, 0);
            return 0;
        case AW_CMD_HELP_GENERAL:
            help(HM_DISPLAY_HELP, 5000);
            return 0;
        case AW_CMD_HELP_USING:
            help(HM_DISPLAY_HELP, 0);
            return 0;
        case AW_CMD_HELP_KEYS:
            help(HM_DISPLAY_HELP, 20000);
            return 0;
        default:
            addrwin_command(hwnd, id);
            return 0;
        }
    }
    case WM_MENUEND:
        if (g_aw.book_popup)
            AddrWinClearBookEmphasis();
        if (g_aw.addr_popup)
            AddrWinClearAddrEmphasis();
        break;
    case WM_ADDRWIN_SYNC:
        // A request posted before the window closed may arrive late; g_aw.client no longer matches
        // then, and it is dropped.
        if (g_aw.client == hwnd)
            sync_with_store();
        return 0;
    // Does not go on to WinDefWindowProc, which would post WM_QUIT and end the message loop.
    case WM_CLOSE:
        if (g_aw.client == hwnd)
            on_close();
        return 0;
    default:
        break;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}
