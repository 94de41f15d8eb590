// Menus: templates, items and their messages (enable, check, texts, handles, dynamic items and
// submenus), frame menus, menu mode from the user (menu bars, pop-ups, conditional cascades,
// keys and mnemonics) and the order of the messages the owner gets.
#include "platform/pm/pm_resource.h"
#include "platform/pm/pm_ui_internal.h"
#include "tests/platform/pm_ui_test_util.h"

using namespace pmtest;

namespace {

using Strings = std::vector<std::string>;

const char* kMainMenu = R"(# the test program's menu bar
MENU 4000
  SUBMENU 1000 "~File"
    ITEM 1010 "~Open\tCtrl+O"
    SEPARATOR
    ITEM 1011 "~Print" MIA_DISABLED
    ITEM 1012 "E~xit"
  END
  SUBMENU 1100 "~View"
    ITEM 1224 "~Preview Pane" MIA_CHECKED
    SUBMENU 5557 "~Reply To\tCtrl+R" MS_CONDITIONALCASCADE DEFAULT 5555
      ITEM 1078 "~Include Quoting"
      ITEM 5555 "~Exclude Quoting" MIA_CHECKED
    END
    SUBMENU 1082 "~Forward" MS_CONDITIONALCASCADE
      ITEM 1079 "~Inline"
      ITEM 1089 "As ~Attachment"
    END
  END
  ITEM 1250 "~About"
END
)";

const char* kPopup = R"(MENU 6071
  ITEM 6052 "~Open\tCtrl+O"
  ITEM 6051 "Save ~As"
  SEPARATOR 6099
  ITEM 6073 "Save to ~Desktop" MIA_DISABLED
  ITEM 6072 "~Save"
END
)";

class PmMenu : public PmUiFixture
{
protected:
    void SetUp() override
    {
        PmUiFixture::SetUp();
        res.write("menus", "4000.menu", kMainMenu);
        res.write("menus", "6071.menu", kPopup);
        res.write("menus", "4900.menu", "MENU 4900\n  ITEM 100 \"(Empty)\"\nEND\n");
    }
    static constexpr ULONG kFcf = FCF_TITLEBAR | FCF_SYSMENU | FCF_MENU | FCF_SIZEBORDER | FCF_SHELLPOSITION;
    HWND frame_with_menu(HWND* client, ULONG fcf = kFcf, ULONG id = 4000)
    {
        return WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &fcf, kOwnerLogClass, "Main", 0, 0, id, client);
    }
    static SHORT count(HWND m) { return (SHORT)SHORT1FROMMR(WinSendMsg(m, MM_QUERYITEMCOUNT, nullptr, nullptr)); }
    static USHORT attr(HWND m, USHORT id, USHORT mask)
    {
        return SHORT1FROMMR(WinSendMsg(m, MM_QUERYITEMATTR, MPFROM2SHORT(id, TRUE), MPFROMSHORT(mask)));
    }
    static std::string text(HWND m, USHORT id)
    {
        char buf[64];
        WinSendMsg(m, MM_QUERYITEMTEXT, MPFROM2SHORT(id, sizeof buf), MPFROMP(buf));
        return buf;
    }
    static HWND submenu(HWND m, USHORT id)
    {
        MENUITEM mi = {};
        return WinSendMsg(m, MM_QUERYITEM, MPFROM2SHORT(id, TRUE), MPFROMP(&mi)) ? mi.hwndSubMenu : 0;
    }
    static SHORT insert(HWND m, SHORT pos, USHORT id, PCSZ txt, USHORT style = MIS_TEXT, HWND sub = 0, USHORT at = 0)
    {
        MENUITEM mi = {pos, style, at, id, sub, 0};
        return (SHORT)SHORT1FROMMR(WinSendMsg(m, MM_INSERTITEM, MPFROMP(&mi), MPFROMP(txt)));
    }
    static USHORT hilite_of(HWND m)
    {
        PmStateLock lk;
        PmWin* w = pm_win_locked(m);
        auto* d = w ? dynamic_cast<PmMenuData*>(w->ctl.get()) : nullptr;
        return d ? d->hilite : 0;
    }
    static bool open_of(HWND m)
    {
        PmStateLock lk;
        PmWin* w = pm_win_locked(m);
        auto* d = w ? dynamic_cast<PmMenuData*>(w->ctl.get()) : nullptr;
        return d && d->open;
    }
    static HWND tracking()
    {
        PmStateLock lk;
        return pm_menu_tracking_locked();
    }

    ResourceDir res;
};

} // namespace

TEST_F(PmMenu, TemplateLoadsItemsSubmenusAndAttributes)
{
    HWND m = WinLoadMenu(HWND_OBJECT, 0, 4000);
    ASSERT_TRUE(m);
    EXPECT_EQ(WinQueryWindowUShort(m, QWS_ID), FID_MENU);
    EXPECT_FALSE(WinQueryWindowULong(m, QWL_STYLE) & MS_ACTIONBAR); // not on a frame
    EXPECT_EQ(count(m), 3);
    EXPECT_EQ(SHORT1FROMMR(WinSendMsg(m, MM_ITEMIDFROMPOSITION, MPFROMSHORT(2), nullptr)), 1250);
    EXPECT_EQ((SHORT)SHORT1FROMMR(WinSendMsg(m, MM_ITEMIDFROMPOSITION, MPFROMSHORT(3), nullptr)), MIT_ERROR);

    // Items inside submenus are found only when asked to include them.
    MENUITEM mi = {};
    EXPECT_FALSE(WinSendMsg(m, MM_QUERYITEM, MPFROM2SHORT(1224, FALSE), MPFROMP(&mi)));
    ASSERT_TRUE(WinSendMsg(m, MM_QUERYITEM, MPFROM2SHORT(1224, TRUE), MPFROMP(&mi)));
    EXPECT_EQ(mi.iPosition, 0);
    EXPECT_EQ(mi.afStyle, MIS_TEXT);
    EXPECT_EQ(mi.afAttribute, MIA_CHECKED);
    HWND view = submenu(m, 1100);
    ASSERT_TRUE(view);
    EXPECT_EQ(count(view), 3);
    EXPECT_EQ(text(m, 1010), "~Open\tCtrl+O");
    EXPECT_EQ(attr(m, 1011, MIA_DISABLED | MIA_CHECKED), MIA_DISABLED);
    EXPECT_EQ((SHORT)SHORT1FROMMR(WinSendMsg(m, MM_ITEMPOSITIONFROMID, MPFROM2SHORT(1012, TRUE), nullptr)), 3);
    EXPECT_EQ(pm_menu_mnemonic(text(m, 1012)), 'x');

    // The conditional cascade: its style and default item.
    HWND reply = submenu(m, 5557);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(WinQueryWindowULong(reply, QWL_STYLE) & MS_CONDITIONALCASCADE);
    EXPECT_EQ(SHORT1FROMMR(WinSendMsg(reply, MM_QUERYDEFAULTITEMID, nullptr, nullptr)), 5555);
    EXPECT_FALSE(WinQueryWindowULong(submenu(m, 1000), QWL_STYLE) & MS_CONDITIONALCASCADE);

    // Destroying the menu destroys its submenus.
    ASSERT_TRUE(WinDestroyWindow(m));
    EXPECT_FALSE(WinIsWindow(hab, view));
    EXPECT_FALSE(WinIsWindow(hab, reply));
}

TEST_F(PmMenu, BrokenAndMissingTemplatesAreRefused)
{
    struct Case
    {
        const char* text;
        const char* error; // what pm_menu_parse says ("" for none)
    };
    const Case cases[] = {
        {"MENU 7\nITEM 1 \"a\"\nEND\n", ""},
        {"# only a comment\n", "no MENU"},
        {"ITEM 1 \"a\"\n", "line 1: the file begins with MENU"},
        {"MENU 7\nITEM 1 \"a\"\n", "END missing"},
        {"MENU 7\nITEM x \"a\"\nEND\n", "line 2: ITEM needs an id"},
        {"MENU 7\nITEM 70000 \"a\"\nEND\n", "line 2: ITEM needs an id"},
        {"MENU 7\nITEM 1 a\nEND\n", "line 2: ITEM needs an id (0 to 65535) and a quoted text"},
        {"MENU 7\nITEM 1 \"a\nEND\n", "line 2: unterminated text"},
        {"MENU 7\nITEM 1 \"a\" MIA_BOGUS\nEND\n", "line 2: unknown or misplaced flag 'MIA_BOGUS'"},
        {"MENU 7\nITEM 1 \"a\" MS_CONDITIONALCASCADE\nEND\n", "line 2: unknown or misplaced flag"},
        {"MENU 7\nSUBMENU 2 \"s\" DEFAULT 9\nITEM 3 \"a\"\nEND\nEND\n", "line 4: DEFAULT 9 is no item of submenu 2"},
        {"MENU 7\nFROB 1\nEND\n", "line 2: unknown keyword 'FROB'"},
        {"MENU 7\nEND\nITEM 1 \"a\"\n", "line 3: text after the menu's END"},
        {"MENU 7\nITEM 1 \"a\\q\"\nEND\n", "line 2: unknown escape \\q"},
    };
    for (const Case& c : cases)
    {
        PmMenuTemplate t;
        std::string err = pm_menu_parse(c.text, &t);
        if (!*c.error)
            EXPECT_EQ(err, "") << c.text;
        else
            EXPECT_NE(err.find(c.error), std::string::npos) << c.text << " -> " << err;
    }
    PmMenuTemplate t;
    ASSERT_EQ(pm_menu_parse("menu 0x10\n  item 1 \"Tab\\there \\\"q\\\" \\\\\" mis_static mia_checked\n"
                            "  separator mis_breakseparator\nend\n",
                            &t),
              "");
    EXPECT_EQ(t.id, 16u);
    ASSERT_EQ(t.items.size(), 2u);
    EXPECT_EQ(t.items[0].text, "Tab\there \"q\" \\");
    EXPECT_EQ(t.items[0].style, MIS_TEXT | MIS_STATIC);
    EXPECT_EQ(t.items[0].attr, MIA_CHECKED);
    EXPECT_EQ(t.items[1].style, MIS_SEPARATOR | MIS_BREAKSEPARATOR);

    // Through WinLoadMenu: a broken file, a file holding another id, a missing file.
    res.write("menus", "7.menu", "MENU 7\nITEM 1 \"a\"\n");
    res.write("menus", "8.menu", "MENU 9\nEND\n");
    for (ULONG id : {7UL, 8UL})
    {
        WinGetLastError(hab);
        EXPECT_EQ(WinLoadMenu(HWND_OBJECT, 0, id), 0u) << id;
        EXPECT_EQ(WinGetLastError(hab), PMERR_INVALID_RESOURCE) << id;
    }
    EXPECT_EQ(WinLoadMenu(HWND_OBJECT, 0, 12345), 0u);
    EXPECT_EQ(WinGetLastError(hab), PMERR_RESOURCE_NOT_FOUND);
    EXPECT_EQ(WinLoadMenu(0x7FFF1234, 0, 4000), 0u);
    EXPECT_EQ(WinGetLastError(hab), PMERR_INVALID_HWND);
}

TEST_F(PmMenu, EnableAndCheckItemsIncludingSubmenus)
{
    HWND m = WinLoadMenu(HWND_OBJECT, 0, 4000);
    ASSERT_TRUE(m);
    // Only the menu itself without the flag.
    EXPECT_FALSE(WinSendMsg(m, MM_SETITEMATTR, MPFROM2SHORT(1011, FALSE), MPFROM2SHORT(MIA_DISABLED, 0)));
    EXPECT_EQ(attr(m, 1011, MIA_DISABLED), MIA_DISABLED);
    // Enable, disable a submenu item and a whole submenu; check and uncheck.
    ASSERT_TRUE(WinSendMsg(m, MM_SETITEMATTR, MPFROM2SHORT(1011, TRUE), MPFROM2SHORT(MIA_DISABLED, 0)));
    EXPECT_EQ(attr(m, 1011, 0xFFFF), 0);
    ASSERT_TRUE(WinSendMsg(m, MM_SETITEMATTR, MPFROM2SHORT(1100, FALSE), MPFROM2SHORT(MIA_DISABLED, MIA_DISABLED)));
    EXPECT_EQ(attr(m, 1100, MIA_DISABLED), MIA_DISABLED);
    ASSERT_TRUE(WinSendMsg(m, MM_SETITEMATTR, MPFROM2SHORT(1224, TRUE), MPFROM2SHORT(MIA_CHECKED, 0)));
    EXPECT_EQ(attr(m, 1224, MIA_CHECKED), 0);
    // The mask limits what changes.
    ASSERT_TRUE(WinSendMsg(m, MM_SETITEMATTR, MPFROM2SHORT(5555, TRUE),
                           MPFROM2SHORT(MIA_CHECKED, MIA_CHECKED | MIA_DISABLED)));
    EXPECT_EQ(attr(m, 5555, 0xFFFF), MIA_CHECKED);
    // Texts and handles are found in submenus without asking.
    ASSERT_TRUE(WinSendMsg(m, MM_SETITEMTEXT, MPFROMSHORT(1012), MPFROMP("~Quit Corvel")));
    EXPECT_EQ(text(m, 1012), "~Quit Corvel");
    EXPECT_EQ(SHORT1FROMMR(WinSendMsg(m, MM_QUERYITEMTEXTLENGTH, MPFROMSHORT(1012), nullptr)), 12);
    char small[5];
    EXPECT_EQ(SHORT1FROMMR(WinSendMsg(m, MM_QUERYITEMTEXT, MPFROM2SHORT(1012, sizeof small), MPFROMP(small))), 4);
    EXPECT_STREQ(small, "~Qui");
    ASSERT_TRUE(WinSendMsg(m, MM_SETITEMHANDLE, MPFROMSHORT(1079), MPFROMLONG(0xBEEF)));
    MENUITEM mi = {};
    ASSERT_TRUE(WinSendMsg(m, MM_QUERYITEM, MPFROM2SHORT(1079, TRUE), MPFROMP(&mi)));
    EXPECT_EQ(mi.hItem, 0xBEEFu);
    // Unknown ids.
    EXPECT_FALSE(WinSendMsg(m, MM_SETITEMATTR, MPFROM2SHORT(4242, TRUE), MPFROM2SHORT(MIA_CHECKED, MIA_CHECKED)));
    EXPECT_FALSE(WinSendMsg(m, MM_SETITEMTEXT, MPFROMSHORT(4242), MPFROMP("x")));
    EXPECT_EQ(text(m, 4242), "");
    EXPECT_FALSE(WinSendMsg(m, MM_SETDEFAULTITEMID, MPFROMSHORT(4242), nullptr));
    WinDestroyWindow(m);
}

TEST_F(PmMenu, DynamicItemsAndSubmenus)
{
    HWND m = WinLoadMenu(HWND_OBJECT, 0, 4900);
    ASSERT_TRUE(m);
    // The base menu loses its placeholder and gets items at the end and in front.
    EXPECT_EQ(SHORT1FROMMR(WinSendMsg(m, MM_DELETEITEM, MPFROM2SHORT(100, TRUE), nullptr)), 0);
    EXPECT_EQ(insert(m, MIT_END, 60000, "Filter A"), 0);
    EXPECT_EQ(insert(m, MIT_END, 60001, "Filter B", MIS_TEXT, 0, MIA_DISABLED), 1);
    EXPECT_EQ(insert(m, 0, 999, "First"), 0);
    EXPECT_EQ(insert(m, 5, 1, "Beyond"), MIT_ERROR);
    EXPECT_EQ(insert(m, MIT_END, 2, "Not a submenu", MIS_TEXT | MIS_SUBMENU, m), MIT_ERROR);
    EXPECT_EQ(insert(m, MIT_END, 3, "No window", MIS_TEXT | MIS_SUBMENU, 0), MIT_ERROR);
    EXPECT_EQ(count(m), 3);
    EXPECT_EQ(SHORT1FROMMR(WinSendMsg(m, MM_ITEMIDFROMPOSITION, MPFROMSHORT(1), nullptr)), 60000);
    EXPECT_EQ(attr(m, 60001, MIA_DISABLED), MIA_DISABLED);

    // A "More..." submenu made from the base template, nested twice.
    HWND more = WinLoadMenu(HWND_OBJECT, 0, 4900);
    HWND deeper = WinLoadMenu(HWND_OBJECT, 0, 4900);
    ASSERT_TRUE(more && deeper);
    WinSendMsg(more, MM_DELETEITEM, MPFROM2SHORT(100, FALSE), nullptr);
    EXPECT_EQ(insert(m, MIT_END, 61000, "More...", MIS_TEXT | MIS_SUBMENU, more), 3);
    EXPECT_EQ(insert(more, MIT_END, 60002, "Filter C"), 0);
    EXPECT_EQ(insert(more, MIT_END, 61001, "More...", MIS_TEXT | MIS_SUBMENU, deeper), 1);
    EXPECT_EQ(submenu(m, 61001), deeper);
    // A menu cannot hold itself, not even through its submenus.
    EXPECT_EQ(insert(deeper, MIT_END, 5, "Loop", MIS_TEXT | MIS_SUBMENU, m), MIT_ERROR);
    EXPECT_EQ(insert(deeper, MIT_END, 5, "Loop", MIS_TEXT | MIS_SUBMENU, more), MIT_ERROR);
    // Deleting through the submenus (the result counts what is left in the item's menu); a
    // deleted submenu item takes its submenu along.
    EXPECT_EQ(text(m, 100), "(Empty)"); // the deepest copy's placeholder
    EXPECT_EQ(SHORT1FROMMR(WinSendMsg(m, MM_DELETEITEM, MPFROM2SHORT(60002, TRUE), nullptr)), 1);
    EXPECT_EQ(SHORT1FROMMR(WinSendMsg(m, MM_DELETEITEM, MPFROM2SHORT(61001, TRUE), nullptr)), 0);
    EXPECT_FALSE(WinIsWindow(hab, deeper));
    // Removing keeps the submenu window, which can go into another menu.
    EXPECT_EQ(SHORT1FROMMR(WinSendMsg(m, MM_REMOVEITEM, MPFROM2SHORT(61000, FALSE), nullptr)), 3);
    EXPECT_TRUE(WinIsWindow(hab, more));
    EXPECT_EQ(submenu(m, 61000), 0u);
    HWND other = WinLoadMenu(HWND_OBJECT, 0, 4900);
    EXPECT_EQ(insert(other, MIT_END, 61000, "More...", MIS_TEXT | MIS_SUBMENU, more), 1);
    // MM_SETITEM changes an item in place.
    MENUITEM mi = {0, MIS_TEXT | MIS_STATIC, MIA_CHECKED, 999, 0, 77};
    ASSERT_TRUE(WinSendMsg(m, MM_SETITEM, MPFROM2SHORT(0, FALSE), MPFROMP(&mi)));
    MENUITEM got = {};
    ASSERT_TRUE(WinSendMsg(m, MM_QUERYITEM, MPFROM2SHORT(999, FALSE), MPFROMP(&got)));
    EXPECT_EQ(got.afStyle, MIS_TEXT | MIS_STATIC);
    EXPECT_EQ(got.afAttribute, MIA_CHECKED);
    EXPECT_EQ(got.hItem, 77u);
    EXPECT_EQ(text(m, 999), "First");
    WinDestroyWindow(other);
    EXPECT_FALSE(WinIsWindow(hab, more));

    // A menu takes PM_MENU_MAX_ITEMS items; the next is refused.
    while (count(m) < PM_MENU_MAX_ITEMS)
        ASSERT_GE(insert(m, MIT_END, 62000, "x"), 0);
    EXPECT_EQ(insert(m, MIT_END, 62001, "one too many"), MIT_MEMERROR);
    WinDestroyWindow(m);
}

TEST_F(PmMenu, FramesGetTheirMenuBarAndSystemMenu)
{
    HWND client;
    HWND f = frame_with_menu(&client);
    ASSERT_TRUE(f);
    HWND bar = WinWindowFromID(f, FID_MENU);
    ASSERT_TRUE(bar);
    EXPECT_TRUE(WinQueryWindowULong(bar, QWL_STYLE) & MS_ACTIONBAR);
    EXPECT_TRUE(WinIsWindowVisible(bar));
    EXPECT_EQ(count(bar), 3);
    EXPECT_EQ(text(bar, 1224), "~Preview Pane");
    // The client lies below the menu bar.
    SWP bs, cs;
    WinQueryWindowPos(bar, &bs);
    WinQueryWindowPos(client, &cs);
    EXPECT_EQ(cs.y + cs.cy, bs.y);
    EXPECT_EQ(bs.cy, WinQuerySysValue(HWND_DESKTOP, SV_CYMENU));

    // The system menu holds the system commands; Close can be disabled through the submenus.
    HWND sys = WinWindowFromID(f, FID_SYSMENU);
    ASSERT_TRUE(sys);
    MENUITEM mi = {};
    ASSERT_TRUE(WinSendMsg(sys, MM_QUERYITEM, MPFROM2SHORT(SC_CLOSE, TRUE), MPFROMP(&mi)));
    EXPECT_TRUE(mi.afStyle & MIS_SYSCOMMAND);
    ASSERT_TRUE(
        WinSendMsg(sys, MM_SETITEMATTR, MPFROM2SHORT(SC_CLOSE, TRUE), MPFROM2SHORT(MIA_DISABLED, MIA_DISABLED)));
    EXPECT_EQ(attr(sys, SC_CLOSE, MIA_DISABLED), MIA_DISABLED);
    ASSERT_TRUE(WinSendMsg(sys, MM_SETITEMATTR, MPFROM2SHORT(SC_CLOSE, TRUE), MPFROM2SHORT(MIA_DISABLED, 0)));

    // Choosing Close in the system menu closes the frame's client.
    HWND syssub = submenu(sys, SHORT1FROMMR(WinSendMsg(sys, MM_ITEMIDFROMPOSITION, MPFROMSHORT(0), nullptr)));
    ASSERT_TRUE(syssub);
    ASSERT_TRUE(PmInputMenuSelect(syssub, SC_CLOSE));
    ASSERT_TRUE(pump_until([&] { return std::find(log().begin(), log().end(), "CLOSE") != log().end(); }));

    // Without its menu resource the frame still gets an empty menu bar.
    HWND client2;
    HWND f2 = frame_with_menu(&client2, FCF_TITLEBAR | FCF_MENU, 4001);
    ASSERT_TRUE(f2);
    HWND bar2 = WinWindowFromID(f2, FID_MENU);
    ASSERT_TRUE(bar2);
    EXPECT_EQ(count(bar2), 0);
    WinDestroyWindow(f2);
    WinDestroyWindow(f);
}

TEST_F(PmMenu, ChoosingFromTheMenuBarSendsItsMessagesInOrder)
{
    HWND client;
    HWND f = frame_with_menu(&client);
    HWND bar = WinWindowFromID(f, FID_MENU);
    HWND view = submenu(bar, 1100);
    ASSERT_TRUE(bar && view);
    // Passing over the bar outside menu mode selects nothing.
    log().clear();
    ASSERT_TRUE(PmInputMenuHilite(bar, 1100));
    pump();
    EXPECT_TRUE(log().empty());
    EXPECT_EQ(hilite_of(bar), MID_NONE);
    ASSERT_TRUE(PmInputMenuOpen(bar, 1100));
    pump();
    EXPECT_EQ(tracking(), bar);
    EXPECT_TRUE(open_of(view));
    EXPECT_EQ(hilite_of(bar), 1100);
    ASSERT_TRUE(PmInputMenuHilite(view, 1224));
    ASSERT_TRUE(PmInputMenuSelect(view, 1224));
    pump();
    // The command is posted before WM_MENUEND is sent, so it arrives last.
    EXPECT_EQ(log(), (Strings{"INITMENU " + std::to_string(FID_MENU), "MENUSELECT 1100 0", "INITMENU 1100",
                              "MENUSELECT 1224 0", "MENUSELECT 1224 1", "MENUEND " + std::to_string(FID_MENU),
                              "COMMAND 1224 src " + std::to_string(CMDSRC_MENU) + " ptr 1"}));
    EXPECT_TRUE(owner_log().command_waiting_at_menuend);
    EXPECT_EQ(tracking(), 0u);
    EXPECT_FALSE(open_of(view));
    EXPECT_EQ(hilite_of(bar), MID_NONE);

    // A bar item without a submenu is a command of its own.
    log().clear();
    ASSERT_TRUE(PmInputMenuSelect(bar, 1250));
    pump();
    EXPECT_EQ(log(), (Strings{"INITMENU " + std::to_string(FID_MENU), "MENUSELECT 1250 1",
                              "MENUEND " + std::to_string(FID_MENU), "COMMAND 1250 src 2 ptr 1"}));

    // Disabled items, separators and items of a disabled submenu do nothing.
    HWND file = submenu(bar, 1000);
    log().clear();
    ASSERT_TRUE(PmInputMenuOpen(bar, 1000));
    ASSERT_TRUE(PmInputMenuSelect(file, 1011));
    ASSERT_TRUE(PmInputMenuSelect(file, 0));
    pump();
    EXPECT_EQ(log(), (Strings{"INITMENU " + std::to_string(FID_MENU), "MENUSELECT 1000 0", "INITMENU 1000"}));
    ASSERT_TRUE(PmInputMenuCancel(file));
    pump();
    EXPECT_EQ(log().back(), "MENUEND " + std::to_string(FID_MENU));
    WinSendMsg(bar, MM_SETITEMATTR, MPFROM2SHORT(1000, FALSE), MPFROM2SHORT(MIA_DISABLED, MIA_DISABLED));
    log().clear();
    ASSERT_TRUE(PmInputMenuOpen(bar, 1000));
    ASSERT_TRUE(PmInputMenuSelect(file, 1010));
    pump();
    EXPECT_TRUE(log().empty());

    // An owner answering FALSE to WM_MENUSELECT keeps the menu open and gets no command.
    owner_log().menuselect_answer = FALSE;
    ASSERT_TRUE(PmInputMenuOpen(bar, 1100));
    ASSERT_TRUE(PmInputMenuSelect(view, 1224));
    pump();
    EXPECT_EQ(log().back(), "MENUSELECT 1224 1");
    EXPECT_EQ(tracking(), bar);
    ASSERT_TRUE(WinSendMsg(view, MM_ENDMENUMODE, MPFROMSHORT(TRUE), nullptr));
    EXPECT_EQ(log().back(), "MENUEND " + std::to_string(FID_MENU));
    EXPECT_EQ(tracking(), 0u);
    WinDestroyWindow(f);
}

TEST_F(PmMenu, ConditionalCascadesChooseTheirDefault)
{
    HWND owner = make_owner();
    HWND m = WinLoadMenu(owner, 0, 4000);
    ASSERT_TRUE(m);
    HWND view = submenu(m, 1100), reply = submenu(m, 5557), fwd = submenu(m, 1082);
    struct Case
    {
        USHORT item;
        std::string command; // what the owner gets
    };
    // The named default; no default: the first item.
    for (const Case& c : {Case{5557, "COMMAND 5555"}, Case{1082, "COMMAND 1079"}})
    {
        log().clear();
        ASSERT_TRUE(PmInputMenuOpen(m, 1100));
        ASSERT_TRUE(PmInputMenuSelect(view, c.item));
        pump();
        ASSERT_FALSE(log().empty());
        EXPECT_EQ(log().back().substr(0, c.command.size()), c.command) << c.item;
        EXPECT_EQ(tracking(), 0u);
    }
    // A new default; the first item when the default is deleted.
    ASSERT_TRUE(WinSendMsg(fwd, MM_SETDEFAULTITEMID, MPFROMSHORT(1089), nullptr));
    ASSERT_TRUE(PmInputMenuSelect(view, 1082));
    pump();
    EXPECT_EQ(log().back().substr(0, 12), "COMMAND 1089");
    WinSendMsg(reply, MM_DELETEITEM, MPFROM2SHORT(5555, FALSE), nullptr);
    EXPECT_EQ(SHORT1FROMMR(WinSendMsg(reply, MM_QUERYDEFAULTITEMID, nullptr, nullptr)), 0);
    ASSERT_TRUE(PmInputMenuSelect(view, 5557));
    pump();
    EXPECT_EQ(log().back().substr(0, 12), "COMMAND 1078");
    // Without the style the item only opens its submenu.
    WinSetWindowBits(fwd, QWL_STYLE, 0, MS_CONDITIONALCASCADE);
    log().clear();
    ASSERT_TRUE(PmInputMenuSelect(view, 1082));
    pump();
    EXPECT_EQ(log().back(), "INITMENU 1082");
    EXPECT_TRUE(open_of(fwd));
    ASSERT_TRUE(PmInputMenuSelect(fwd, 1089));
    pump();
    EXPECT_EQ(log().back().substr(0, 12), "COMMAND 1089");
    WinDestroyWindow(m);
    WinDestroyWindow(owner);
}

TEST_F(PmMenu, PopupMenusAtThePointer)
{
    HWND owner = make_owner(HWND_DESKTOP, WS_VISIBLE);
    WinSetWindowPos(owner, 0, 100, 200, 300, 200, SWP_MOVE | SWP_SIZE);
    HWND m = WinLoadMenu(owner, 0, 6071);
    ASSERT_TRUE(m);
    EXPECT_FALSE(WinIsWindowVisible(m));
    log().clear();
    ASSERT_TRUE(WinPopupMenu(owner, owner, m, 10, 150, 6051,
                             PU_HCONSTRAIN | PU_VCONSTRAIN | PU_SELECTITEM | PU_KEYBOARD | PU_MOUSEBUTTON1 |
                                 PU_MOUSEBUTTON2));
    // WM_INITMENU comes before WinPopupMenu returns; the menu shows on the desktop at the point.
    EXPECT_EQ(log(), (Strings{"INITMENU " + std::to_string(FID_MENU)}));
    EXPECT_TRUE(WinIsWindowVisible(m));
    EXPECT_EQ(WinQueryWindow(m, QW_PARENT), WinQueryDesktopWindow(hab, 0));
    EXPECT_EQ(WinQueryWindow(m, QW_OWNER), owner);
    SWP s;
    WinQueryWindowPos(m, &s);
    EXPECT_EQ(s.x, 110);
    EXPECT_EQ(s.y + s.cy, 350);
    EXPECT_EQ(hilite_of(m), 6051);
    EXPECT_EQ(tracking(), m);
    ASSERT_TRUE(PmInputMenuSelect(m, 6072));
    pump();
    EXPECT_EQ(log(), (Strings{"INITMENU " + std::to_string(FID_MENU), "MENUSELECT 6072 1",
                              "MENUEND " + std::to_string(FID_MENU), "COMMAND 6072 src 2 ptr 1"}));
    EXPECT_TRUE(owner_log().command_waiting_at_menuend);
    EXPECT_FALSE(WinIsWindowVisible(m));
    EXPECT_EQ(tracking(), 0u);

    // Kept on the screen near its corner; dismissed without a choice.
    const LONG scx = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN);
    log().clear();
    ASSERT_TRUE(WinPopupMenu(HWND_DESKTOP, owner, m, scx - 5, 5, 0, PU_HCONSTRAIN | PU_VCONSTRAIN));
    WinQueryWindowPos(m, &s);
    EXPECT_LE(s.x + s.cx, scx);
    EXPECT_GE(s.y, 0);
    EXPECT_EQ(hilite_of(m), MID_NONE);
    ASSERT_TRUE(PmInputMenuCancel(m));
    pump();
    EXPECT_EQ(log(), (Strings{"INITMENU " + std::to_string(FID_MENU), "MENUEND " + std::to_string(FID_MENU)}));
    EXPECT_FALSE(owner_log().command_waiting_at_menuend);

    // A second pop-up while one is open ends the first.
    HWND m2 = WinLoadMenu(owner, 0, 4900);
    ASSERT_TRUE(WinPopupMenu(owner, owner, m, 0, 0, 0, 0));
    log().clear();
    ASSERT_TRUE(WinPopupMenu(owner, owner, m2, 0, 0, 0, 0));
    EXPECT_EQ(log(), (Strings{"MENUEND " + std::to_string(FID_MENU), "INITMENU " + std::to_string(FID_MENU)}));
    EXPECT_FALSE(WinIsWindowVisible(m));
    EXPECT_EQ(tracking(), m2);
    // Destroying the menu in menu mode ends it.
    WinDestroyWindow(m2);
    EXPECT_EQ(tracking(), 0u);
    // Bad windows.
    EXPECT_FALSE(WinPopupMenu(owner, owner, owner, 0, 0, 0, 0));
    EXPECT_FALSE(WinPopupMenu(owner, 0x7FFF1234, m, 0, 0, 0, 0));
    WinDestroyWindow(m);
    WinDestroyWindow(owner);
}

TEST_F(PmMenu, KeysInMenuModeAndMnemonics)
{
    HWND owner = make_owner(HWND_DESKTOP, WS_VISIBLE);
    HWND m = WinLoadMenu(owner, 0, 6071);
    ASSERT_TRUE(m);
    // Down moves over the separator and the disabled item, wrapping; Enter chooses.
    ASSERT_TRUE(WinPopupMenu(owner, owner, m, 0, 0, 0, PU_KEYBOARD));
    log().clear();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(PmInputKey(owner, 0, VK_DOWN, 0));
    pump();
    EXPECT_EQ(hilite_of(m), 6072);
    ASSERT_TRUE(PmInputKey(owner, 0, VK_DOWN, 0));
    ASSERT_TRUE(PmInputKey(owner, 0, VK_UP, 0));
    ASSERT_TRUE(PmInputKey(owner, 0, VK_UP, 0));
    ASSERT_TRUE(PmInputKey(owner, '\r', VK_NEWLINE, 0));
    pump();
    EXPECT_EQ(log(), (Strings{"MENUSELECT 6052 0", "MENUSELECT 6051 0", "MENUSELECT 6072 0", "MENUSELECT 6052 0",
                              "MENUSELECT 6072 0", "MENUSELECT 6051 0", "MENUSELECT 6051 1",
                              "MENUEND " + std::to_string(FID_MENU), "COMMAND 6051 src 2 ptr 0"}));
    // A mnemonic chooses at once (either case); the disabled item's mnemonic does nothing.
    ASSERT_TRUE(WinPopupMenu(owner, owner, m, 0, 0, 0, PU_KEYBOARD));
    log().clear();
    ASSERT_TRUE(PmInputKey(owner, 'd', 0, 0));
    ASSERT_TRUE(PmInputKey(owner, 'S', 0, KC_SHIFT));
    pump();
    EXPECT_EQ(log(), (Strings{"MENUSELECT 6072 1", "MENUEND " + std::to_string(FID_MENU), "COMMAND 6072 src 2 ptr 0"}));
    // Esc dismisses; the keys reach the window again afterwards.
    ASSERT_TRUE(WinPopupMenu(owner, owner, m, 0, 0, 0, PU_KEYBOARD));
    log().clear();
    ASSERT_TRUE(PmInputKey(owner, 0, VK_ESC, 0));
    ASSERT_TRUE(PmInputKey(owner, 'q', 0, 0));
    pump();
    EXPECT_EQ(log(), (Strings{"MENUEND " + std::to_string(FID_MENU), "CHAR 113 vk 0"}));
    WinDestroyWindow(m);
    WinDestroyWindow(owner);

    // The menu bar: Alt with a mnemonic opens its item, a mnemonic in the submenu chooses; F10
    // starts menu mode on the first item, Esc closes a submenu first, then menu mode.
    HWND client;
    HWND f = frame_with_menu(&client);
    HWND bar = WinWindowFromID(f, FID_MENU);
    HWND file = submenu(bar, 1000);
    log().clear();
    ASSERT_TRUE(PmInputKey(client, 'f', 0, KC_ALT));
    pump();
    EXPECT_EQ(tracking(), bar);
    EXPECT_TRUE(open_of(file));
    ASSERT_TRUE(PmInputKey(client, 'x', 0, 0));
    pump();
    EXPECT_EQ(log(), (Strings{"INITMENU " + std::to_string(FID_MENU), "MENUSELECT 1000 0", "INITMENU 1000",
                              "MENUSELECT 1012 1", "MENUEND " + std::to_string(FID_MENU), "COMMAND 1012 src 2 ptr 0"}));
    ASSERT_TRUE(PmInputKey(client, 0, VK_F10, 0));
    pump();
    EXPECT_EQ(tracking(), bar);
    EXPECT_EQ(hilite_of(bar), 1000);
    ASSERT_TRUE(PmInputKey(client, 0, VK_RIGHT, 0));
    ASSERT_TRUE(PmInputKey(client, 0, VK_DOWN, 0));
    pump();
    EXPECT_TRUE(open_of(submenu(bar, 1100)));
    ASSERT_TRUE(PmInputKey(client, 0, VK_ESC, 0));
    pump();
    EXPECT_FALSE(open_of(submenu(bar, 1100)));
    EXPECT_EQ(tracking(), bar);
    ASSERT_TRUE(PmInputKey(client, 0, VK_ESC, 0));
    pump();
    EXPECT_EQ(tracking(), 0u);
    // Alt with a letter that is no mnemonic is an ordinary key.
    log().clear();
    ASSERT_TRUE(PmInputKey(client, 'q', 0, KC_ALT));
    pump();
    EXPECT_EQ(log(), (Strings{"CHAR 113 vk 0"}));
    WinDestroyWindow(f);
}

TEST_F(PmMenu, ProgramResourcesAreFoundBesideTheBuildTree)
{
    // Without CORVEL_RESOURCE_DIR the folders around the program are searched: the source
    // tree's resources/ lies above the test program.
    unsetenv("CORVEL_RESOURCE_DIR");
    std::string p = pm_resource_path("menus", 4900, ".menu");
    EXPECT_EQ(p, std::string(CORVEL_SOURCE_DIR) + "/resources/menus/4900.menu");
    HWND m = WinLoadMenu(HWND_OBJECT, 0, 4900);
    ASSERT_TRUE(m);
    EXPECT_EQ(text(m, 100), "(Empty)");
    WinDestroyWindow(m);
    EXPECT_EQ(pm_resource_path("menus", 4901, ".menu"), "");
}
