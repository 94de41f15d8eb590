// The address book window: opening and showing a book (home and shadow icons, the address sort),
// the keyboard, the book and entry commands against the store, composing to entries, the drag
// items, the notebooks' checks, adding to a group, a filter's change from another thread and
// the saved position.
#include <thread>

#include "../store/bounce_fixture.h"

#include "address/addrbook.h"
#include "address/addrresolve.h"
#include "core/icons.h"
#include "format/addrlist.h"
#include "platform/pm/pm_drag.h"
#include "platform/prf/prf.h"
#include "store/message_reply.h"
#include "ui/addrdlg.h"
#include "ui/addrwin.h"
#include "ui/addrwin_internal.h"
#include "ui/findwin.h"

namespace {

std::vector<std::pair<std::string, std::string>> g_composed; // name, address of the last request

// Replaces the composition window behind the mail commands. The To list is copied into g_composed
// before the request is freed, with null names and addresses kept as empty strings so that whole
// lists can be compared.
HWND capture_composition(AcctRecord*, CompRequest* req)
{
    g_composed.clear();
    for (NameAndId* n = req->to; n; n = n->next)
        g_composed.emplace_back(n->name ? n->name : "", n->address ? n->address : "");
    MessageFreeCompRequest(req);
    return 1;
}

class AddrWinTest : public BoxCaptureTest
{
protected:
    std::filesystem::path tools;

    void SetUp() override
    {
        BoxCaptureTest::SetUp();
        tools = store / "tools";
        std::filesystem::create_directories(tools / "groups");
        FileDirSetKindDir(FDK_TOOLS, tools.c_str());
        FileDirSetKindDir(FDK_GROUPS, (tools / "groups").c_str());
        WinRegisterClass(hab, "CorvelAddrWin", AddrWinWndProc, CS_SIZEREDRAW, 0);
        AddrWinInstallHooks();
        MessageSetCompOpenFn(capture_composition);
        g_composed.clear();
    }

    // The window is closed while its hooks, the address store and the directories are still in
    // place, and the base fixture goes last. The check on g_aw.client covers tests that open no
    // window or have closed it themselves.
    void TearDown() override
    {
        if (g_aw.client)
            WinSendMsg(g_aw.client, WM_CLOSE, MPVOID, MPVOID);
        UtilsBoxSetTestAnswer(-1);
        AddrWinSetHooks(nullptr);
        AddrClose();
        FileDirSetKindDir(FDK_TOOLS, nullptr);
        FileDirSetKindDir(FDK_GROUPS, nullptr);
        BoxCaptureTest::TearDown();
    }

    // Adds an entry whose home is the given book. The 46 is the icon number the tests expect back
    // through IconsGet for an entry shown in its home book; groups are added with 47 instead.
    static AddrEntry* entry(AddrBook* book, const char* alias, const char* name, const char* email)
    {
        AddrEntry* e = AddrEntryCreate(nullptr);
        UtilsStrReplace(&e->alias, alias);
        UtilsStrReplace(&e->real_name, name);
        UtilsStrReplace(&e->email, email);
        AddrAddEntry(e, book->id, 46);
        return e;
    }

    // Closing the window sets window_record back to null, so both of these helpers are for use
    // between AddrWinCreateWin and WM_CLOSE.
    static AddrBookRec* rec_of(AddrBook* b)
    {
        return static_cast<AddrBookRec*>(b->window_record);
    }

    static AddrAddrRec* rec_of(AddrEntry* e)
    {
        return static_cast<AddrAddrRec*>(e->window_record);
    }

    // The aliases of the addresses container in its order.
    static std::vector<std::string> listed()
    {
        std::vector<std::string> out;
        // CM_QUERYRECORD answers null after the last record and -1 on an error, and both end the
        // walk. The cast to AddrAddrRec needs core to be that type's first member.
        for (auto* p = (PRECORDCORE)WinSendMsg(g_aw.addrs, CM_QUERYRECORD, nullptr, MPFROM2SHORT(CMA_FIRST, CMA_ITEMORDER));
             p && p != (PRECORDCORE)-1;
             p = (PRECORDCORE)WinSendMsg(g_aw.addrs, CM_QUERYRECORD, MPFROMP(p), MPFROM2SHORT(CMA_NEXT, CMA_ITEMORDER)))
            out.push_back(reinterpret_cast<AddrAddrRec*>(p)->entry->alias);
        return out;
    }

    // Selections add up: select(ann) followed by select(nil) leaves both selected. The entry must
    // be listed in the book on show, since its record is reached through window_record.
    static void select(AddrEntry* e)
    {
        WinSendMsg(g_aw.addrs, CM_SETRECORDEMPHASIS, MPFROMP(&rec_of(e)->core), MPFROM2SHORT(TRUE, CRA_SELECTED));
    }

    // Selecting a book's record makes the window switch to it within the send, so g_aw.shown_book
    // and the address list can be checked on return.
    static void show(AddrBook* b)
    {
        WinSendMsg(g_aw.books, CM_SETRECORDEMPHASIS, MPFROMP(&rec_of(b)->core), MPFROM2SHORT(TRUE, CRA_SELECTED));
    }

    // Sent rather than posted, so the command has been handled on return. Answers for the dialogs
    // it opens must be set up before the call.
    static void command(ULONG id)
    {
        WinSendMsg(g_aw.client, WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_MENU, FALSE));
    }
};

// bob has his home in zed and a shadow in Alpha. zed is created first, yet Alpha is opened, so the
// first book does not follow the order of creation.
TEST_F(AddrWinTest, OpensOnceOnTheFirstBookWithHomeAndShadowIcons)
{
    AddrBook* zed = AddrBookCreate("zed", 0, 0);
    AddrBook* alpha = AddrBookCreate("Alpha", 0, 0);
    AddrEntry* ann = entry(alpha, "ann", "Ann", "ann@example.org");
    AddrEntry* bob = entry(zed, "bob", "Bob", "bob@example.org");
    AddrBookAddEntry(bob, alpha->id, 1);
    AddrWinCreateWin();
    HWND frame = g_aw.frame;
    ASSERT_TRUE(frame);
    AddrWinCreateWin();
    EXPECT_EQ(g_aw.frame, frame);
    EXPECT_EQ(g_hwnd_addr_frame, frame);

    ASSERT_EQ(g_aw.shown_book, rec_of(alpha));
    // The count takes in shadows: ann at home and bob's shadow make 2. The trailing blank belongs
    // to the text.
    EXPECT_STREQ(rec_of(alpha)->text, "Alpha (2) ");
    EXPECT_EQ(rec_of(alpha)->core.hptrIcon, IconsGet(45));
    EXPECT_EQ(rec_of(zed)->core.hptrIcon, IconsGet(44));
    EXPECT_EQ(listed(), (std::vector<std::string>{"ann", "bob"}));
    EXPECT_EQ(rec_of(ann)->icon, IconsGet(46));
    EXPECT_EQ(rec_of(bob)->icon, IconsGet(48));
    // An entry's icon depends on the book on show: bob has 48 as a shadow under Alpha and 46 after
    // the switch to zed, his home.
    show(zed);
    EXPECT_EQ(g_aw.shown_book, rec_of(zed));
    EXPECT_EQ(listed(), (std::vector<std::string>{"bob"}));
    EXPECT_EQ(rec_of(bob)->icon, IconsGet(46));

    // Tab moves between the containers.
    WinSetFocus(HWND_DESKTOP, g_aw.books);
    WinSendMsg(g_aw.books, WM_CHAR, MPFROMSH2CH(KC_VIRTUALKEY, 1, 0), MPFROM2SHORT(0, VK_TAB));
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), g_aw.addrs);
    WinSendMsg(g_aw.addrs, WM_CHAR, MPFROMSH2CH(KC_VIRTUALKEY, 1, 0), MPFROM2SHORT(0, VK_BACKTAB));
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), g_aw.books);

    // Menu states follow the selection.
    AddrWinUpdateMenus();
    HWND menu = WinWindowFromID(frame, FID_MENU);
    // TRUE in the high word makes the menu search its submenus as well, so the id may sit in any
    // pull-down.
    auto disabled = [menu](ULONG id) {
        return (SHORT1FROMMR(WinSendMsg(menu, MM_QUERYITEMATTR, MPFROM2SHORT(id, TRUE), MPFROMSHORT(MIA_DISABLED))) &
                MIA_DISABLED) != 0;
    };
    EXPECT_FALSE(disabled(AW_CMD_DELETE_BOOK));
    EXPECT_TRUE(disabled(AW_CMD_DELETE));
    select(bob);
    AddrWinUpdateMenus();
    EXPECT_FALSE(disabled(AW_CMD_DELETE));

    // Books and entries outlive the window, so closing must clear their window_record pointers;
    // left set, they would point at records of a destroyed container.
    WinSendMsg(g_aw.client, WM_CLOSE, MPVOID, MPVOID);
    EXPECT_FALSE(g_hwnd_addr_frame);
    EXPECT_EQ(ann->window_record, nullptr);
    EXPECT_EQ(alpha->window_record, nullptr);
}

// Without regard to case the descending order is C, b, a, that is y, x, z. Comparing character
// codes would put the capital C below the small letters and give x, z, y, so this one address
// tells the two apart.
TEST_F(AddrWinTest, BookSortedByAddressDescendingWithoutRegardToCase)
{
    AddrBook* b = AddrBookCreate("B", 1, 2);
    entry(b, "x", "X", "b@example.org");
    entry(b, "y", "Y", "C@example.org");
    entry(b, "z", "Z", "a@example.org");
    AddrWinCreateWin();
    EXPECT_EQ(listed(), (std::vector<std::string>{"y", "x", "z"}));
    b->sort_order = 0;
    b->sort_type = 0;
    addrwin_reshow();
    EXPECT_EQ(listed(), (std::vector<std::string>{"x", "y", "z"}));
}

// Fills in the name and presses OK from inside the dialog. The press is posted, so the dialog
// handles it after this function has returned.
void name_book(HWND dlg, void* name)
{
    WinSetDlgItemText(dlg, 102, static_cast<const char*>(name));
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
}

// The books get ids 1, 2 and 3. solo is in two alone while both is also in one, so deleting two
// must drop the first entry and leave the second with one membership.
TEST_F(AddrWinTest, BooksMadeAndDeletedThroughTheWindow)
{
    AddrBook* one = AddrBookCreate("one", 0, 0);
    AddrBook* two = AddrBookCreate("two", 0, 0);
    AddrBookCreate("three", 0, 0);
    AddrEntry* only_two = entry(two, "solo", "Solo", "solo@example.org");
    AddrEntry* both = entry(two, "both", "Both", "both@example.org");
    AddrBookAddEntry(both, one->id, 1);
    AddrWinCreateWin();
    show(two);
    UtilsBoxSetTestAnswer(1);
    command(AW_CMD_DELETE_BOOK);
    EXPECT_EQ(AddrFindBook(2), nullptr);
    EXPECT_EQ(addr_find_alias("solo"), nullptr) << "an entry in no book leaves the store";
    (void)only_two;
    EXPECT_EQ(addr_find_alias("both"), both);
    EXPECT_EQ(both->book_count, 1);
    EXPECT_NE(g_aw.shown_book, nullptr);

    // The delete freed id 2, so the new book takes 2 and not 4. The answer is registered first
    // because the command runs dialog 5001 to its end before it returns.
    PmTestAnswerDlgFn(5001, name_book, (void*)"four");
    command(AW_CMD_NEW_BOOK);
    AddrBook* four = addr_find_book_name("four");
    ASSERT_NE(four, nullptr);
    EXPECT_EQ(four->id, 2) << "the first free id above the smallest";
    EXPECT_EQ(g_aw.shown_book, rec_of(four));
    EXPECT_NE(slurp(tools / "books.db").find("four"), std::string::npos);
}

// Delete depends on the book on show: on a shadow it ends that one membership, in the home book it
// removes the entry from the store. Between the two, eve is put back in other to make the move
// fail.
TEST_F(AddrWinTest, DeletingAShadowKeepsTheHomeAndMovingToAHolderRefuses)
{
    AddrBook* home = AddrBookCreate("home", 0, 0);
    AddrBook* other = AddrBookCreate("other", 0, 0);
    AddrEntry* e = entry(home, "eve", "Eve", "eve@example.org");
    AddrBookAddEntry(e, other->id, 1);
    AddrWinCreateWin();
    show(other);
    select(e);
    command(AW_CMD_DELETE); // the question is answered by its default button, Yes
    EXPECT_EQ(AddrEntryInBook(e, other->id, nullptr), 0);
    EXPECT_EQ(AddrEntryInBook(e, home->id, nullptr), 1);
    EXPECT_TRUE(listed().empty());

    // Moving it to the book that holds it: the box, and it stays where it is.
    AddrBookAddEntry(e, other->id, 1);
    show(home);
    select(e);
    addrwin_on_move(g_aw.client, 0, rec_of(other));
    // Waits up to about a second, 100 rounds of 10 ms, as the box may be recorded after
    // addrwin_on_move has returned.
    for (int i = 0; i < 100 && boxes("Cannot Copy/Move Entry").empty(); i++)
        DosSleep(10);
    EXPECT_EQ(boxes("Cannot Copy/Move Entry").size(), 1u);
    EXPECT_EQ(AddrEntryInBook(e, home->id, nullptr), 1);

    // Deleting it in its home book deletes it everywhere.
    show(home);
    select(e);
    command(AW_CMD_DELETE);
    EXPECT_EQ(addr_find_alias("eve"), nullptr);
    std::vector<std::string> lines;
    addr_complete_lines("ev", &lines);
    EXPECT_TRUE(lines.empty()) << "completion forgets the deleted entry";
    EXPECT_EQ(slurp(tools / "addr.db").find("eve@example.org"), std::string::npos);
}

TEST_F(AddrWinTest, MailToSelectedEntriesResolvesEachEntryItself)
{
    AddrBook* b = AddrBookCreate("b", 0, 0);
    // Ann's real name is another entry's alias; Nil has no real name.
    AddrEntry* ann = entry(b, "ann", "bob", "ann@example.org");
    entry(b, "bob", "Bob", "bob@example.org");
    AddrEntry* nil = entry(b, "nil", "", "nil@example.org");
    AddrWinCreateWin();
    select(ann);
    select(nil);
    command(AW_CMD_MAIL_SELECTED);
    EXPECT_EQ(g_composed, (std::vector<std::pair<std::string, std::string>>{{"bob", "ann@example.org"},
                                                                            {"", "nil@example.org"}}));
    // The book command ignores the selection: two entries are selected, three are composed. The
    // capture starts afresh for each request, so 3 is no running total.
    command(AW_CMD_MAIL_BOOK);
    EXPECT_EQ(g_composed.size(), 3u);
}

std::vector<std::vector<std::string>> g_drop_items; // type, rmf, container, source, target
std::vector<uintptr_t> g_drop_ids;

// DM_DRAGOVER must be answered with DOR_DROP, or no DM_DROP follows. On the drop, access to the
// drag information is gained before reading, and the strings and ids are copied out because the
// item pointers end with DrgFreeDraginfo.
MRESULT EXPENTRY drop_target(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    auto str = [](HSTR h) {
        std::string s(DrgQueryStrNameLen(h), '\0');
        DrgQueryStrName(h, (ULONG)s.size() + 1, s.data());
        return s;
    };
    if (msg == DM_DRAGOVER)
        return MRFROM2SHORT(DOR_DROP, DO_COPY);
    if (msg == DM_DROP)
    {
        auto pd = static_cast<PDRAGINFO>(PVOIDFROMMP(mp1));
        DrgAccessDraginfo(pd);
        for (ULONG i = 0; i < DrgQueryDragitemCount(pd); i++)
        {
            PDRAGITEM it = DrgQueryDragitemPtr(pd, i);
            g_drop_items.push_back({str(it->hstrType), str(it->hstrRMF), str(it->hstrContainerName),
                                    str(it->hstrSourceName), str(it->hstrTargetName)});
            g_drop_ids.push_back(it->ulItemID);
        }
        DrgFreeDraginfo(pd);
        return 0;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

TEST_F(AddrWinTest, DraggedEntriesCarryTheirEntryAndNames)
{
    AddrBook* b = AddrBookCreate("b", 0, 0);
    AddrEntry* ann = entry(b, "ann", "Ann Lee", "ann@example.org");
    AddrEntry* team = AddrEntryCreate(nullptr);
    team->type = ADDR_TYPE_GROUP;
    UtilsStrReplace(&team->alias, "team");
    UtilsStrReplace(&team->real_name, "Team");
    AddrAddEntry(team, b->id, 47);
    AddrEntry* cid = entry(b, "cid", "Cid", "cid@example.org");
    AddrWinCreateWin();
    select(ann);
    select(team);
    WinRegisterClass(hab, "AddrDropTarget", drop_target, 0, 0);
    HWND target = WinCreateWindow(HWND_DESKTOP, "AddrDropTarget", "", 0, 0, 0, 50, 50, 0, HWND_TOP, 9, nullptr, nullptr);
    g_drop_items.clear();
    g_drop_ids.clear();
    // The drop is queued before the drag starts, because addrwin_init_drag runs the whole drag
    // before it returns.
    PmInputDrop(target, 5, 5);
    CNRDRAGINIT init{g_aw.addrs, &rec_of(ann)->core, 0, 0, 0, 0};
    addrwin_init_drag(g_aw.client, &init);
    const std::vector<std::vector<std::string>> want = {
        {"CORVEL_ADDRESS", "(DRM_DISCARD,DRM_LIBRARY)x(DRF_UNKNOWN)", "Address Book Address Container", "Ann Lee",
         "ann@example.org"},
        {"CORVEL_GROUP", "(DRM_DISCARD,DRM_LIBRARY)x(DRF_UNKNOWN)", "Address Book Address Container", "Team", ""},
    };
    EXPECT_EQ(g_drop_items, want);
    EXPECT_EQ(g_drop_ids, (std::vector<uintptr_t>{(uintptr_t)ann, (uintptr_t)team}));
    // A target takes the entry of an item of this window only.
    DRAGITEM ours{};
    ours.hwndItem = g_aw.addrs;
    ours.ulItemID = (uintptr_t)ann;
    EXPECT_EQ(AddrWinDraggedEntry(&ours), ann);
    // The item id is an entry's address as a number, so it is matched before it is used as a
    // pointer. An id 8 past ann's matches no entry, and her true id with another window is refused
    // too.
    DRAGITEM forged = ours;
    forged.ulItemID = (uintptr_t)ann + 8;
    EXPECT_EQ(AddrWinDraggedEntry(&forged), nullptr);
    forged = ours;
    forged.hwndItem = target;
    EXPECT_EQ(AddrWinDraggedEntry(&forged), nullptr);
    // A record that is not selected goes alone.
    g_drop_items.clear();
    g_drop_ids.clear();
    PmInputDrop(target, 5, 5);
    // ann and team are still selected, yet cid goes alone: the selection counts when the dragged
    // record is part of it.
    init.pRecord = &rec_of(cid)->core;
    addrwin_init_drag(g_aw.client, &init);
    EXPECT_EQ(g_drop_ids, (std::vector<uintptr_t>{(uintptr_t)cid}));
    WinDestroyWindow(target);
}

// The notebook's page window of the dialog id.
HWND page(HWND dlg, ULONG id)
{
    // Walks the page ids until 0; the error value is tested too, since it is not zero. Matching on
    // the page window's own id makes the order of the pages irrelevant. No match gives 0.
    HWND book = WinWindowFromID(dlg, 101);
    for (ULONG p = LONGFROMMR(WinSendMsg(book, BKM_QUERYPAGEID, MPVOID, MPFROM2SHORT(BKA_FIRST, 0)));
         p && p != BOOKERR_INVALID_PARAMETERS;
         p = LONGFROMMR(WinSendMsg(book, BKM_QUERYPAGEID, MPFROMLONG(p), MPFROM2SHORT(BKA_NEXT, 0))))
    {
        HWND w = (HWND)LONGFROMMR(WinSendMsg(book, BKM_QUERYPAGEWINDOWHWND, MPFROMLONG(p), MPVOID));
        if (WinQueryWindowUShort(w, QWS_ID) == id)
            return w;
    }
    return 0;
}

struct NotebookRun
{
    std::string shown_after_switch;
    bool stayed_open = false;
};

// Runs while the notebook is open. The fields are children of the page windows, not of dlg, so
// both pages are found first. On the general page 105 is the address, 107 the name and 106 the
// alias, left empty until the first OK has been refused.
void fill_notebook(HWND dlg, void* ctx)
{
    auto* run = static_cast<NotebookRun*>(ctx);
    HWND general = page(dlg, 5010), address = page(dlg, 5011);
    WinSetDlgItemText(general, 105, "new@example.org");
    WinSetDlgItemText(general, 107, "New Person");
    // Business street typed, Home shown and Business again: the typed text is back.
    WinSendDlgItemMsg(address, 105, LM_SELECTITEM, MPFROMLONG(1), MPFROMLONG(TRUE));
    // Field 108 serves both addresses, with list 105 choosing Home (0) or Business (1). A switch
    // must store the text under the old choice before it loads the new one, or the street would be
    // lost.
    WinSetDlgItemText(address, 108, "Work Street 1");
    WinSendDlgItemMsg(address, 105, LM_SELECTITEM, MPFROMLONG(0), MPFROMLONG(TRUE));
    WinSendDlgItemMsg(address, 105, LM_SELECTITEM, MPFROMLONG(1), MPFROMLONG(TRUE));
    char text[64] = "";
    WinQueryDlgItemText(address, 108, sizeof text, text);
    run->shown_after_switch = text;
    // No alias: the notebook stays open.
    WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
    // The OK was sent, so the refusal is over by now; a posted one would still be waiting and the
    // notebook would be visible in any case.
    run->stayed_open = WinIsWindowVisible(dlg);
    WinSetDlgItemText(general, 106, "newbie");
    WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
}

TEST_F(AddrWinTest, NewAddressFromTheNotebook)
{
    AddrBook* b = AddrBookCreate("b", 0, 0);
    AddrWinCreateWin();
    NotebookRun run;
    PmTestAnswerDlgFn(25600, fill_notebook, &run);
    command(AW_CMD_NEW_ADDRESS);
    EXPECT_EQ(run.shown_after_switch, "Work Street 1");
    EXPECT_TRUE(run.stayed_open);
    auto said = boxes("Incomplete Information");
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].text, "You must provide an alias.");
    AddrEntry* e = addr_find_alias("newbie");
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->bus_street, "Work Street 1");
    // Both streets pass through one field, so an empty home street shows that switching did not
    // carry the business text over.
    EXPECT_STREQ(e->home_street, "");
    EXPECT_EQ(AddrEntryInBook(e, b->id, nullptr), 1);
    EXPECT_EQ(listed(), (std::vector<std::string>{"newbie"}));
    EXPECT_TRUE(rec_of(e)->core.flRecordAttr & CRA_SELECTED);
    EXPECT_NE(slurp(tools / "addr.db").find("new@example.org"), std::string::npos);
    // Completion knows the new entry at once.
    std::vector<std::string> lines;
    addr_complete_lines("new", &lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"newbie"}));
}

// Serves dialogs 5301 and 5705, which both have their list in control 103. Item 0 is the one group
// in the group test and All Books in the export.
void pick_first(HWND dlg, void*)
{
    WinSendDlgItemMsg(dlg, 103, LM_SELECTITEM, MPFROMLONG(0), MPFROMLONG(TRUE));
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
}

TEST_F(AddrWinTest, AddingToAGroupWritesANewLineOnlyForANewAddress)
{
    AddrBook* b = AddrBookCreate("b", 0, 0);
    AddrEntry* g = AddrEntryCreate(nullptr);
    g->type = ADDR_TYPE_GROUP;
    UtilsStrReplace(&g->alias, "g");
    UtilsStrReplace(&g->real_name, "G");
    std::filesystem::path file = tools / "groups" / "g.grp";
    // The file ends without a line break. Ann is recognised by her address although she now comes
    // with a name, and the file stays as it is. Bob's line needs a break in front as well as
    // behind, or the two addresses would run together.
    write_file(file, "ann@example.org");
    UtilsStrReplace(&g->member_file, "groups\\g.grp");
    AddrAddEntry(g, b->id, 47);
    PmTestAnswerDlgFn(5301, pick_first, nullptr);
    AddrAddToGroup(0, "Ann <ann@example.org>");
    EXPECT_EQ(slurp(file), "ann@example.org");
    PmTestAnswerDlgFn(5301, pick_first, nullptr);
    AddrAddToGroup(0, "Bob <bob@example.org>");
    EXPECT_EQ(slurp(file), "ann@example.org\r\nBob <bob@example.org>\r\n"); // a text stream
}

TEST_F(AddrWinTest, EntryAddedByAnotherThreadIsListed)
{
    AddrBook* b = AddrBookCreate("b", 0, 0);
    AddrWinCreateWin();
    std::thread t([b] {
        AddrEntry* e = AddrEntryCreate(nullptr);
        UtilsStrReplace(&e->alias, "late");
        AddrAddEntry(e, b->id, 46);
    });
    // The join makes sure the entry has been added; draining the queue then lets this thread's
    // window handle what the other thread posted to it. WinPeekMsg does not wait on an empty
    // queue, so the loop ends even if nothing came.
    t.join();
    QMSG q;
    while (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE))
        WinDispatchMsg(hab, &q);
    EXPECT_EQ(listed(), (std::vector<std::string>{"late"}));
}

TEST_F(AddrWinTest, SavedPositionComesBack)
{
    AddrBookCreate("b", 0, 0);
    AddrWinCreateWin();
    WinSetWindowPos(g_aw.frame, HWND_TOP, 40, 50, 600, 400, SWP_MOVE | SWP_SIZE);
    // The profile holds 2 more than this width, 172 for 170, and opening the window takes the 2
    // off again, so the pane does not grow with each save and reopen.
    g_aw.books_width = 170;
    command(AW_CMD_SAVE_POSITION);
    HINI ini = PrfOpenProfile(hab, "CORVEL.INI");
    ASSERT_TRUE(ini);
    uint8_t swp[64];
    // len goes in as the buffer size and comes back as the bytes stored, so 36 is the size of the
    // saved data. It is set again before the next query for that reason.
    ULONG len = sizeof swp;
    ASSERT_TRUE(PrfQueryProfileData(ini, "ADDRWIN", "SWP", swp, &len));
    EXPECT_EQ(len, 36u);
    int32_t split = 0;
    len = sizeof split;
    ASSERT_TRUE(PrfQueryProfileData(ini, "ADDRWIN", "SPLITPOS", &split, &len));
    EXPECT_EQ(split, 172);
    len = sizeof split;
    EXPECT_TRUE(PrfQueryProfileData(ini, "ADDRWIN", "USERSPLITPOS", &split, &len));
    PrfCloseProfile(ini);
    WinSendMsg(g_aw.client, WM_CLOSE, MPVOID, MPVOID);
    AddrWinCreateWin();
    SWP pos{};
    WinQueryWindowPos(g_aw.frame, &pos);
    EXPECT_EQ(pos.cx, 600);
    EXPECT_EQ(pos.cy, 400);
    EXPECT_EQ(g_aw.books_width, 170);
}

TEST_F(AddrWinTest, CopiedGroupStaysAGroupWithAMemberFileOfItsOwn)
{
    AddrBook* a = AddrBookCreate("a", 0, 0);
    AddrBook* b = AddrBookCreate("b", 0, 0);
    AddrEntry* g = AddrEntryCreate(nullptr);
    g->type = ADDR_TYPE_GROUP;
    UtilsStrReplace(&g->alias, "crew");
    UtilsStrReplace(&g->real_name, "Crew");
    ASSERT_TRUE(AddrGroupMakeMemberFile(g, "ann\r\nbob\r\n"));
    AddrAddEntry(g, a->id, 47);
    AddrWinCreateWin();
    select(g);
    addrwin_on_copy(g_aw.client, 0, rec_of(b));
    show(b);
    ASSERT_EQ(listed(), (std::vector<std::string>{"crew"}));
    // Original and copy share the alias crew, so a lookup by alias could not tell them apart; the
    // copy is taken from the one record listed in b.
    AddrEntry* copy = reinterpret_cast<AddrAddrRec*>(
                          (PRECORDCORE)WinSendMsg(g_aw.addrs, CM_QUERYRECORD, nullptr, MPFROM2SHORT(CMA_FIRST, CMA_ITEMORDER)))
                          ->entry;
    ASSERT_NE(copy, g);
    EXPECT_EQ(copy->type, ADDR_TYPE_GROUP);
    EXPECT_EQ(rec_of(copy)->icon, IconsGet(47));
    char p1[1024], p2[1024];
    ASSERT_TRUE(AddrGroupFilePath(g, p1, sizeof p1));
    ASSERT_TRUE(AddrGroupFilePath(copy, p2, sizeof p2));
    // Different paths with equal contents prove a duplicated file. With a shared one, deleting the
    // copy could take the original's members with it.
    EXPECT_STRNE(p1, p2);
    EXPECT_EQ(slurp(p1), "ann\r\nbob\r\n");
    EXPECT_EQ(slurp(p2), slurp(p1));
    // Deleting the copy leaves the original's members.
    select(copy);
    command(AW_CMD_DELETE);
    EXPECT_TRUE(std::filesystem::exists(p1));
}

TEST_F(AddrWinTest, SearchWindowListsWhatTheCriteriaKeep)
{
    AddrBook* b = AddrBookCreate("b", 0, 0);
    entry(b, "ann", "Ann Lee", "ann@example.org");
    entry(b, "bob", "Bob Park", "bob@example.org");
    AddrWinCreateWin();
    command(AW_CMD_SEARCH);
    HWND client = AddrSearchClient();
    ASSERT_TRUE(client);
    WinSetDlgItemText(client, FINDWIN_TEXT1, "LEE");
    WinSendMsg(client, WM_COMMAND, MPFROMSHORT(FINDWIN_FIND), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
    HWND results = WinWindowFromID(client, FINDWIN_RESULTS);
    PRECORDCORE first = nullptr;
    // The Find button is disabled while the search runs, so its return marks the end. Messages are
    // dispatched meanwhile so that the window can take in the results. After 500 rounds of 10 ms,
    // about 5 seconds, the checks run regardless.
    for (int i = 0; i < 500 && !WinIsWindowEnabled(WinWindowFromID(client, FINDWIN_FIND)); i++)
    {
        QMSG q;
        while (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE))
            WinDispatchMsg(hab, &q);
        DosSleep(10);
    }
    first = (PRECORDCORE)WinSendMsg(results, CM_QUERYRECORD, nullptr, MPFROM2SHORT(CMA_FIRST, CMA_ITEMORDER));
    ASSERT_TRUE(first && first != (PRECORDCORE)-1);
    EXPECT_STREQ(first->pszText, "ann");
    EXPECT_EQ(WinSendMsg(results, CM_QUERYRECORD, MPFROMP(first), MPFROM2SHORT(CMA_NEXT, CMA_ITEMORDER)), nullptr);
    // Opening the search again raises the one window.
    command(AW_CMD_SEARCH);
    EXPECT_EQ(AddrSearchClient(), client);
    WinSendMsg(client, WM_CLOSE, MPVOID, MPVOID);
    EXPECT_FALSE(AddrSearchClient());
}

TEST_F(AddrWinTest, ExportedFileImportsIntoTheSelectedBook)
{
    AddrBook* from = AddrBookCreate("from", 0, 0);
    entry(from, "ann", "Ann", "ann@example.org");
    AddrBook* into = AddrBookCreate("into", 0, 0);
    AddrWinCreateWin();
    std::filesystem::path csv = store / "out.csv";
    PmTestAnswerDlgFn(5705, pick_first, nullptr); // "All Books"
    PmTestAnswerFileDlg("Export Address Book", csv.c_str());
    command(AW_CMD_EXPORT);
    ASSERT_NE(slurp(csv).find("Adr,\"ann@example.org\",\"ann\",\"Ann\",1,"), std::string::npos) << slurp(csv);

    // Into the other book: the entry exists, the update question's default (Yes) updates it.
    write_file(csv, "Adr,\"ann@example.org\",\"ann\",\"Ann Lee\",1,\r\nAdr,\"new@example.org\",\"new\",\"New\",0,\r\n");
    // ann already exists, so her line updates the name, and new is added: 2 read, 1 unique, 1
    // updated, 1 added. An updated entry does not join the selected book, which is why into lists
    // new alone.
    show(into);
    PmTestAnswerFileDlg("Import Address Database", csv.c_str());
    command(AW_CMD_IMPORT);
    auto summary = boxes("Import CSV File");
    ASSERT_FALSE(summary.empty());
    EXPECT_EQ(summary.back().text, "[   2] Read\n[   1] Unique\n[   1] Updated\n[   1] Added\nAddresses imported into book [into]");
    EXPECT_STREQ(addr_find_alias("ann")->real_name, "Ann Lee");
    EXPECT_EQ(listed(), (std::vector<std::string>{"new"}));
    EXPECT_NE(slurp(tools / "addr.db").find("new@example.org"), std::string::npos);
}

} // namespace
