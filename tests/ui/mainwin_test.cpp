// The main window through the window model: its layout, the message list's columns, sorting by a
// column title, the commands, notifications and timers of MainWinWndProc, the close sequence,
// the menu states, the manual-filter menu, the status fields and the saved position.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include "../store/acct_ini_fixture.h"
#include "core/cmdline.h"
#include "core/cnrrec.h"
#include "core/icons.h"
#include "core/msgbox.h"
#include "core/rbt.h"
#include "core/utils_str.h"
#include "platform/pm/pm_presparam.h"
#include "platform/prf/prf.h"
#include "store/acct.h"
#include "store/acct_load.h"
#include "store/filter.h"
#include "store/folder.h"
#include "store/folder_ops.h"
#include "store/message.h"
#include "store/message_list.h"
#include "tests/platform/pm_tree_check.h"
#include "transport/transfer_hooks.h"
#include "ui/mainwin.h"
#include "ui/mainwin_internal.h"
#include "ui/mainwin_preview.h"
#include "ui/status.h"

namespace {

// Layout of a client of W x H: the tree, the list, the pane and the status fields (x, y, cx, cy).
TEST(MainWinLayout, RectanglesFollowTheClientAndTheListKeepsItsChosenHeight)
{
    LONG P = 180, U = 180;
    bool clamped = false;
    MainWinRects r;
    mainwin_layout(800, 600, 180, true, &P, U, &clamped, &r);
    auto eq = [](const RECTL& a, std::vector<LONG> b) {
        return std::vector<LONG>{a.xLeft, a.yBottom, a.xRight, a.yTop} == b;
    };
    EXPECT_TRUE(eq(r.tree, {2, 25, 176, 541}));
    EXPECT_TRUE(eq(r.list, {185, 386, 613, 180}));
    EXPECT_TRUE(eq(r.pane, {183, 23, 617, 358}));
    EXPECT_TRUE(eq(r.status[0], {7, 3, 256, 18}));
    EXPECT_TRUE(eq(r.status[1], {266, 3, 263, 18}));
    EXPECT_TRUE(eq(r.status[2], {532, 3, 259, 18}));
    EXPECT_EQ(r.button_y, 570);

    // Shrunk below P + 66: the list takes H - 66, the pane keeps 4 pixels; enlarged again the
    // list comes back to the chosen height and no further.
    mainwin_layout(800, 200, 180, true, &P, U, &clamped, &r);
    EXPECT_EQ(r.list.yTop, 134);
    EXPECT_EQ(r.pane.yTop, 4);
    EXPECT_TRUE(clamped);
    mainwin_layout(800, 230, 180, true, &P, U, &clamped, &r);
    EXPECT_EQ(r.list.yTop, 164);
    mainwin_layout(800, 600, 180, true, &P, U, &clamped, &r);
    EXPECT_EQ(r.list.yTop, 180);
    EXPECT_FALSE(clamped);

    mainwin_layout(800, 600, 180, false, &P, U, &clamped, &r);
    EXPECT_TRUE(eq(r.list, {185, 25, 613, 541}));
}

class MainWinTest : public AcctIniTest
{
protected:
    HAB hab = 0;
    HMQ hmq = 0;
    HWND client = 0, frame = 0, tree = 0, list = 0;
    SemRecord* list_mutex = nullptr;
    pmtest::WindowTreeGuard window_tree;
    std::vector<AcctRecord*> accounts;

    void SetUp() override
    {
        AcctIniTest::SetUp();
        setenv("CORVEL_RESOURCE_DIR", CORVEL_SOURCE_DIR "/resources", 1);
        window_tree.start();
        hab = WinInitialize(0);
        hmq = WinCreateMsgQueue(hab, 0);
        ASSERT_NE(hmq, 0u);
        IconsInit();
        AcctInstallHooks();
        MessageInstallHooks();
        TransportInstallHooks();
        MainWinInit();
        WinRegisterClass(hab, "CorvelMainWin", MainWinWndProc, CS_MOVENOTIFY | CS_SIZEREDRAW, 0);
        create();
    }

    void create()
    {
        MainWinCreateWin();
        frame = g_hwnd_main_frame;
        client = g_hwnd_main_client;
        ASSERT_TRUE(frame && client);
        WinSetWindowPos(frame, HWND_TOP, 10, 10, 820, 680, SWP_MOVE | SWP_SIZE | SWP_SHOW);
        tree = WinWindowFromID(client, 100);
        list = WinWindowFromID(client, 200);
        ASSERT_TRUE(tree && list);
    }

    void destroy()
    {
        MainWinOnClose();
        WinDestroyWindow(frame);
        g_hwnd_main_frame = g_hwnd_main_client = 0;
        UtilsSetMainWindow(0, 0, nullptr);
        frame = client = 0;
    }

    void TearDown() override
    {
        PmTestClearAnswers();
        UtilsBoxSetTestAnswer(-1);
        g_folder_current = nullptr;
        g_acct_current = nullptr;
        g_acct_default = nullptr;
        g_cmdline.batch_mode = 0;
        g_main_win_closing = 0;
        acct_release_accounts();
        if (frame)
            destroy();
        MainWinClose();
        IconsClose();
        pump();
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
        window_tree.expect_no_leaks();
        unsetenv("CORVEL_RESOURCE_DIR");
        AcctIniTest::TearDown();
    }

    void pump()
    {
        QMSG q;
        while (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE))
            if (q.msg != WM_QUIT)
                WinDispatchMsg(hab, &q);
    }

    // Whether a message for hwnd waits in the queue (it is taken out).
    bool queued(HWND hwnd, ULONG msg)
    {
        QMSG q;
        bool found = false;
        while (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE))
        {
            found |= q.hwnd == hwnd && q.msg == msg;
            if (q.msg == WM_PAINT)
                WinDispatchMsg(hab, &q); // validates the window
        }
        return found;
    }

    // A loaded account with its standard folders, in the account list and the folder tree.
    AcctRecord* account(const char* dir, const char* name, int id)
    {
        AcctRecord* a = acct_alloc_record();
        AcctSetDefaults(a);
        UtilsStrReplace(&a->dir, dir);
        UtilsStrReplace(&a->name, name);
        a->id = id;
        std::filesystem::create_directories(store / dir);
        UtilsRecordInsert(tree, &a->core, nullptr, nullptr, 1, 1, 2);
        FolderLoadAccountFolders(a);
        FolderCreateSpecialFolders(a);
        acct_list_append(a);
        return a;
    }

    MessageRecord* add(FolderRecord* f, const std::string& name, uint32_t flags = 0)
    {
        std::string p = f->path;
        std::replace(p.begin(), p.end(), '\\', '/');
        std::ofstream(store / p / name, std::ios::binary)
            << "From: Ann <ann@example.org>\nSubject: " << name << "\n\nBody\n";
        MessageRecord* m = FolderAddMessage(f, f->path, name.c_str(), 0, 1);
        if (m)
            m->flags |= flags;
        return m;
    }

    void show(FolderRecord* f)
    {
        WinSendMsg(tree, CM_SETRECORDEMPHASIS, MPFROMP(&f->core), MPFROM2SHORT(TRUE, CRA_SELECTED));
        ASSERT_EQ(g_folder_current.load(), f);
    }

    MRESULT command(USHORT id, MPARAM mp2 = MPVOID)
    {
        return WinSendMsg(client, WM_COMMAND, MPFROM2SHORT(id, CMDSRC_MENU), mp2);
    }

    HWND menu() { return WinWindowFromID(frame, FID_MENU); }
    bool enabled(USHORT id)
    {
        return !(SHORT1FROMMR(WinSendMsg(menu(), MM_QUERYITEMATTR, MPFROM2SHORT(id, TRUE), MPFROMSHORT(MIA_DISABLED))));
    }
    bool checked(USHORT id)
    {
        return SHORT1FROMMR(WinSendMsg(menu(), MM_QUERYITEMATTR, MPFROM2SHORT(id, TRUE), MPFROMSHORT(MIA_CHECKED)));
    }

    struct Column
    {
        int code;
        bool separator;
    };
    std::vector<Column> columns(int* split_code)
    {
        std::vector<Column> out;
        CNRINFO info{};
        WinSendMsg(list, CM_QUERYCNRINFO, MPFROMP(&info), MPFROMLONG(sizeof info));
        *split_code = info.pFieldInfoLast ? (int)(intptr_t)info.pFieldInfoLast->pUserData : -1;
        for (auto* fi = (PFIELDINFO)PVOIDFROMMR(WinSendMsg(list, CM_QUERYDETAILFIELDINFO, MPVOID, MPFROMSHORT(CMA_FIRST)));
             fi && fi != (PFIELDINFO)-1;
             fi = (PFIELDINFO)PVOIDFROMMR(WinSendMsg(list, CM_QUERYDETAILFIELDINFO, MPFROMP(fi), MPFROMSHORT(CMA_NEXT))))
            out.push_back({(int)(intptr_t)fi->pUserData, (fi->flData & CFA_SEPARATOR) != 0});
        return out;
    }

    int32_t profile_int(const char* app, const char* key)
    {
        int32_t v = -1;
        ULONG len = sizeof v;
        HINI ini = PrfOpenProfile(NULLHANDLE, "CORVEL.INI");
        if (ini)
        {
            PrfQueryProfileData(ini, app, key, &v, &len);
            PrfCloseProfile(ini);
        }
        return v;
    }
};

TEST_F(MainWinTest, BuildsItsWindowsMenuAndTitle)
{
    for (ULONG id : {100u, 200u, 300u, 400u, 500u, 4600u})
        EXPECT_TRUE(WinIsWindowVisible(WinWindowFromID(client, id))) << id;
    for (ULONG id : kMainWinButtonIds)
        EXPECT_TRUE(WinWindowFromID(client, id)) << id;
    char text[64] = "";
    WinSendMsg(menu(), MM_QUERYITEMTEXT, MPFROM2SHORT(1000, sizeof text), MPFROMP(text));
    EXPECT_STREQ(text, "Corvel");
    EXPECT_TRUE(checked(1224));
    WinQueryWindowText(frame, sizeof text, text);
    EXPECT_STREQ(text, "Corvel - No Account Selected");
    WinQueryWindowText(WinWindowFromID(client, 400), sizeof text, text);
    EXPECT_STREQ(text, " Fetch status:  Idle");
    // The tree's width is the split less 4, so a save and a new start keep the split.
    SWP swp{};
    WinQueryWindowPos(tree, &swp);
    EXPECT_EQ(swp.cx, 176);
}

TEST_F(MainWinTest, SavedPositionAndSplitSurviveRestarts)
{
    WinSetWindowPos(frame, HWND_TOP, 40, 50, 700, 500, SWP_MOVE | SWP_SIZE);
    command(1222);
    ASSERT_EQ(profile_int("MAINWIN", "SPLITPOS"), 180);
    for (int i = 0; i < 3; i++)
    {
        destroy();
        create();
        MainWinPlaceAtStart(0);
        command(1222);
    }
    EXPECT_EQ(profile_int("MAINWIN", "SPLITPOS"), 180);
    SWP swp{};
    WinQueryWindowPos(frame, &swp);
    EXPECT_EQ(std::vector<LONG>({swp.x, swp.y, swp.cx, swp.cy}), std::vector<LONG>({40, 50, 700, 500}));
}

TEST_F(MainWinTest, ColumnsFromTheCodes)
{
    struct Case
    {
        std::vector<int> codes;
        std::vector<int> shown; // the owner-drawn column (0) first
        int split;              // code of the left pane's last column, -1 none
    };
    const Case cases[] = {
        {{1, 2, 5, 11, 7, 3, 4, 10}, {0, 1, 2, 5, 7, 3, 4, 10}, 5},
        {{1, 0, 5, 7}, {0, 1, 5, 7}, -1},            // a 0 between columns overwrites nothing
        {{13, 3, 11, 11, 4}, {0, 3, 4}, 3},          // 13 and the second 11 make no column
        {{11, 9}, {0, 9}, -1},                       // no column before the split
    };
    for (const Case& c : cases)
    {
        int codes[14] = {};
        std::copy(c.codes.begin(), c.codes.end(), codes);
        MainWinInitMCont(codes);
        int split = 0;
        std::vector<Column> got = columns(&split);
        std::vector<int> shown;
        for (size_t i = 0; i < got.size(); i++)
        {
            shown.push_back(got[i].code);
            EXPECT_EQ(got[i].separator, i + 1 < got.size()) << "column " << i;
        }
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(split, c.split);
    }
}

TEST_F(MainWinTest, TitleDoubleClickSortsByItsColumn)
{
    AcctRecord* a = account("a.act", "Alpha", 1);
    show(a->inbox);
    FolderRecord* f = a->inbox;
    // Across each title window the columns of its pane come in order.
    auto walk = [&](int right) {
        std::vector<int> seen;
        for (LONG x = 0; x < 2000; x++)
        {
            int code = mainwin_column_at(list, right, x);
            if (code < 0)
                break;
            if (seen.empty() || seen.back() != code)
                seen.push_back(code);
        }
        return seen;
    };
    EXPECT_EQ(walk(0), (std::vector<int>{0, 1, 2, 5}));
    EXPECT_EQ(walk(1), (std::vector<int>{7, 3, 4, 10}));
    LONG time_x = 0;
    while (mainwin_column_at(list, 1, time_x) != 4)
        time_x++;
    HWND right = WinWindowFromID(list, CID_RIGHTCOLTITLEWND);
    mainwin_folder_sort_set(5); // Subject first
    EXPECT_EQ(f->order[0], 4);
    int before = f->descending;
    WinSendMsg(right, WM_BUTTON1DBLCLK, MPFROM2SHORT(time_x, 5), MPVOID);
    EXPECT_EQ(f->order[0], 2); // "Time " sorts by date
    EXPECT_EQ(f->order[1], 4);
    EXPECT_EQ(f->descending, before);
    WinSendMsg(right, WM_BUTTON1DBLCLK, MPFROM2SHORT(time_x, 5), MPVOID);
    EXPECT_EQ(f->descending, !before);
    mainwin_folder_sort_set(5);
    g_global.folder_sort_transient_enable = 0;
    WinSendMsg(right, WM_BUTTON1DBLCLK, MPFROM2SHORT(time_x, 5), MPVOID);
    EXPECT_EQ(f->order[0], 4);
}

TEST_F(MainWinTest, CommandsNotificationsAndTimers)
{
    AcctRecord* a = account("a.act", "Alpha", 7);
    show(a->inbox);
    add(a->inbox, "00000001.msg");
    add(a->inbox, "00000002.msg");
    FolderShowFolderMessages(a->inbox);

    // Select All selects every record of the list.
    command(1086);
    EXPECT_EQ(rbt_count(a->inbox->selection), 2);

    // Preview Pane off and on: the pane goes and comes, GLOBAL PANE follows.
    command(1224);
    EXPECT_FALSE(WinWindowFromID(client, 4600));
    EXPECT_EQ(profile_int("GLOBAL", "PANE"), 0);
    SWP l{};
    WinQueryWindowPos(list, &l);
    RECTL rc{};
    WinQueryWindowRect(client, &rc);
    EXPECT_EQ(l.cy, rc.yTop - 59);
    command(1224);
    EXPECT_TRUE(WinWindowFromID(client, 4600));
    EXPECT_EQ(profile_int("GLOBAL", "PANE"), 1);

    // Set As Default writes DEFACCT.
    command(1137);
    EXPECT_EQ(g_acct_default, a);
    EXPECT_EQ(a->def_acct, 1);

    // Exit posts the close.
    command(1004);
    EXPECT_TRUE(queued(client, WM_CLOSE));

    // The expanded marker of a folder follows its tree state.
    FolderRecord* sub = FolderCreateFolder(a, a->inbox, "Sub", 0);
    ASSERT_TRUE(sub);
    std::string p = a->inbox->path;
    std::replace(p.begin(), p.end(), '\\', '/');
    WinSendMsg(tree, CM_EXPANDTREE, MPFROMP(&a->inbox->core), MPVOID);
    EXPECT_TRUE(std::filesystem::exists(store / p / "folder.exp"));
    WinSendMsg(tree, CM_COLLAPSETREE, MPFROMP(&a->inbox->core), MPVOID);
    EXPECT_FALSE(std::filesystem::exists(store / p / "folder.exp"));

    // Poll timers: the account of the id gets its tick, unknown ids are ignored.
    a->poll = 1;
    a->interval = 1;
    AcctStartTimer(a);
    int before = acct_timer_remaining(7);
    WinSendMsg(client, WM_TIMER, MPFROMLONG(99), MPVOID);
    EXPECT_EQ(acct_timer_remaining(7), before);
    WinSendMsg(client, WM_TIMER, MPFROMLONG(7), MPVOID);
    EXPECT_NE(acct_timer_remaining(7), -1);
    AcctStopTimer(a);
}

TEST_F(MainWinTest, MessagePopUpEndsAsChosen)
{
    AcctRecord* a = account("a.act", "Alpha", 1);
    show(a->inbox);
    MessageRecord* m = add(a->inbox, "00000001.msg");
    FolderShowFolderMessages(a->inbox);
    auto open_popup = [&] {
        rbt_insert(a->inbox->popup, m);
        g_message_popup_active = 1;
    };
    open_popup();
    WinSendMsg(client, WM_MENUSELECT, MPFROM2SHORT(19010, TRUE), MPVOID);
    WinSendMsg(client, WM_MENUEND, MPFROMLONG(19000), MPVOID);
    EXPECT_EQ(rbt_count(a->inbox->popup), 1); // kept for the command
    EXPECT_EQ(g_message_popup_active.load(), 0);

    open_popup();
    WinSendMsg(client, WM_MENUSELECT, MPFROM2SHORT(MID_NONE, FALSE), MPVOID);
    WinSendMsg(client, WM_MENUEND, MPFROMLONG(19000), MPVOID);
    for (int i = 0; i < 200 && rbt_count(a->inbox->popup); i++)
        DosSleep(5), pump();
    EXPECT_EQ(rbt_count(a->inbox->popup), 0); // dismissed: the set is cleared
}

// Showing a folder leaves its display tree holding every record it holds by name, whether the
// load filled it already or it lost one meanwhile, and lists them all.
TEST_F(MainWinTest, ShownFolderDisplaysEveryRecordItHolds)
{
    AcctRecord* a = account("a.act", "Alpha", 1);
    show(a->inbox);
    MessageRecord* m1 = add(a->inbox, "00000001.msg");
    MessageRecord* m2 = add(a->inbox, "00000002.msg");
    ASSERT_TRUE(m1 && m2);
    for (int round = 0; round < 2; round++)
    {
        if (round == 1)
        {
            ASSERT_EQ(rbt_remove(a->inbox->display, m2), m2);
        }
        FolderShowFolderMessages(a->inbox);
        EXPECT_EQ(rbt_count(a->inbox->display), 2) << round;
        EXPECT_EQ(rbt_find(a->inbox->display, m1), m1) << round;
        EXPECT_EQ(rbt_find(a->inbox->display, m2), m2) << round;
        CNRINFO info{};
        WinSendMsg(list, CM_QUERYCNRINFO, MPFROMP(&info), MPFROMLONG(sizeof info));
        EXPECT_EQ(info.cRecords, 2u) << round;
    }
}

TEST_F(MainWinTest, CloseAsksBeforeAnythingEnds)
{
    AcctRecord* a = account("a.act", "Alpha", 1);
    g_acct_current = a;
    a->ask_close_prog = 1;
    // A move with Shift down remembers the position to save at the close.
    WinSendMsg(client, WM_CHAR, MPFROM2SHORT(KC_SHIFT, 0), MPVOID);
    WinSetWindowPos(frame, HWND_TOP, 33, 44, 0, 0, SWP_MOVE);

    PmTestAnswerBox("Corvel", MBID_CANCEL);
    WinSendMsg(client, WM_CLOSE, MPVOID, MPVOID);
    EXPECT_FALSE(queued(client, WM_QUIT));
    EXPECT_EQ(g_main_win_closing.load(), 0); // no worker was told to end
    EXPECT_EQ(profile_int("MAINWIN", "SPLITPOS"), -1);

    PmTestAnswerBox("Corvel", MBID_OK);
    WinSendMsg(client, WM_CLOSE, MPVOID, MPVOID);
    EXPECT_TRUE(queued(client, WM_QUIT));
    EXPECT_EQ(g_main_win_closing.load(), 1);
    EXPECT_EQ(profile_int("MAINWIN", "SPLITPOS"), 180);
}

TEST_F(MainWinTest, BatchRunClosesWithoutQuestionsOrSaving)
{
    AcctRecord* a = account("a.act", "Alpha", 1);
    g_acct_current = a;
    a->ask_close_prog = 1;
    g_cmdline.batch_mode = 1;
    WinSendMsg(client, WM_CHAR, MPFROM2SHORT(KC_SHIFT, 0), MPVOID);
    WinSetWindowPos(frame, HWND_TOP, 33, 44, 0, 0, SWP_MOVE);
    UtilsBoxSetTestAnswer(0); // any question would be cancelled
    WinSendMsg(client, WM_CLOSE, MPVOID, MPVOID);
    EXPECT_TRUE(queued(client, WM_QUIT));
    EXPECT_EQ(profile_int("MAINWIN", "SWP"), -1);
}

TEST_F(MainWinTest, MenuStatesFollowSelectionAccountsAndTransfers)
{
    HWND fetch_button = WinWindowFromID(client, 1022);
    MainWinUpdateMenus();
    EXPECT_FALSE(enabled(1022));
    EXPECT_FALSE(WinIsWindowEnabled(fetch_button));
    EXPECT_FALSE(enabled(1008));

    // The first account enables the account items at once, with no change of selection.
    AcctRecord* a = account("a.act", "Alpha", 1);
    g_acct_current = a;
    MainWinUpdateMenus();
    EXPECT_TRUE(enabled(1022));
    EXPECT_TRUE(WinIsWindowEnabled(fetch_button));
    EXPECT_TRUE(enabled(1008));
    EXPECT_FALSE(enabled(1551));
    // A transfer that starts enables Stop Message Transfer at once.
    a->receiving_count = 1;
    MainWinUpdateMenus();
    EXPECT_TRUE(enabled(1551));
    a->receiving_count = 0;

    show(a->inbox);
    MessageRecord* m1 = add(a->inbox, "00000001.msg", MSG_F_UNDELETEABLE | MSG_F_UNREAD);
    MessageRecord* m2 = add(a->inbox, "00000002.msg");
    FolderShowFolderMessages(a->inbox);
    WinSendMsg(list, CM_SETRECORDEMPHASIS, MPFROMP(&m1->core), MPFROM2SHORT(TRUE, CRA_SELECTED));
    MainWinUpdateMenus();
    EXPECT_FALSE(enabled(1074));
    EXPECT_FALSE(WinIsWindowEnabled(WinWindowFromID(client, 1074)));
    EXPECT_TRUE(checked(1119));
    EXPECT_TRUE(checked(1068));
    EXPECT_FALSE(checked(1066));
    EXPECT_TRUE(enabled(5659));

    WinSendMsg(list, CM_SETRECORDEMPHASIS, MPFROMP(&m2->core), MPFROM2SHORT(TRUE, CRA_SELECTED));
    MainWinUpdateMenus();
    EXPECT_TRUE(enabled(1074));
    for (USHORT id : {1066, 1068, 1119, 1115, 1116, 1117, 1113, 1114})
        EXPECT_FALSE(checked(id)) << id;
}

TEST_F(MainWinTest, ManualFilterMenuOverflowsIntoMoreAndRefillsClean)
{
    AcctRecord* a = account("a.act", "Alpha", 1);
    for (int i = 0; i < 12; i++)
    {
        FilterRecord* f = filter_alloc_record();
        f->mask = FILTER_MASK_MANUAL;
        f->enabled = i != 3;
        UtilsStrReplace(&f->description, ("Filter " + std::to_string(i)).c_str());
        FilterListAppend(a, f);
    }
    g_acct_current = a;
    // A screen that holds 5 lines of the menu font in three quarters of its height (the "All"
    // item takes one of the first menu's).
    LONG h = 0, old = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
    for (LONG cy = 20; cy < 2000 && UtilsScreenTextLines(menu(), &h) != 5; cy++)
        WinSetSysValue(HWND_DESKTOP, SV_CYSCREEN, cy);
    ASSERT_EQ(UtilsScreenTextLines(menu(), &h), 5);
    auto shape = [&] {
        std::vector<int> counts;
        MENUITEM mi{};
        WinSendMsg(menu(), MM_QUERYITEM, MPFROM2SHORT(1109, TRUE), MPFROMP(&mi));
        for (HWND m = mi.hwndSubMenu; m;)
        {
            counts.push_back(LONGFROMMR(WinSendMsg(m, MM_QUERYITEMCOUNT, MPVOID, MPVOID)));
            MENUITEM more{};
            m = WinSendMsg(m, MM_QUERYITEM, MPFROM2SHORT(MAINWIN_FILTER_MORE, FALSE), MPFROMP(&more)) ? more.hwndSubMenu : 0;
        }
        return counts;
    };
    MainWinFillManualFilterMenu(menu(), 0);
    std::vector<int> first = shape();
    MainWinFillManualFilterMenu(menu(), 0);
    WinSetSysValue(HWND_DESKTOP, SV_CYSCREEN, old);
    // All + 4 filters + More..., 5 + More..., then the last 3.
    EXPECT_EQ(first, (std::vector<int>{6, 6, 3}));
    EXPECT_EQ(shape(), first);
    EXPECT_FALSE(enabled(60003));
    EXPECT_TRUE(enabled(60011));
}

TEST_F(MainWinTest, StatusTextsFollowTheCurrentAccount)
{
    AcctRecord* a = account("a.act", "Alpha", 1);
    AcctRecord* b = account("b.act", "Beta", 2);
    AcctOnSelect(a, 1);
    std::string long_text(300, 'x');
    EXPECT_EQ(MainWinSetFetchStatus(long_text.c_str(), b), 1);
    EXPECT_EQ(std::strlen(b->fetch_status), 255u);
    char text[300] = "";
    HWND fetch = WinWindowFromID(client, 400);
    WinQueryWindowText(fetch, sizeof text, text);
    EXPECT_STREQ(text, a->fetch_status); // the current account's text stays
    AcctOnSelect(b, 1);
    WinQueryWindowText(fetch, sizeof text, text);
    EXPECT_EQ(std::string(text), long_text.substr(0, 255));
    WinQueryWindowText(frame, sizeof text, text);
    EXPECT_STREQ(text, "Corvel - Beta");
    EXPECT_EQ(MainWinSetSendStatus("x", nullptr), 0);
    // From another thread while this one serves its windows.
    std::atomic<bool> done{false};
    std::thread t([&] {
        MainWinSetSendStatus(" Sending 1 of 3", b);
        done = true;
    });
    while (!done)
        pump(), DosSleep(1);
    t.join();
    WinQueryWindowText(WinWindowFromID(client, 500), sizeof text, text);
    EXPECT_STREQ(text, " Sending 1 of 3");
}

TEST_F(MainWinTest, TabMovesTheFocusBetweenTreeAndList)
{
    WinSetFocus(HWND_DESKTOP, list);
    WinSendMsg(list, WM_CHAR, MPFROM2SHORT(KC_VIRTUALKEY, 0), MPFROM2SHORT(0, VK_TAB));
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), tree);
    WinSendMsg(tree, WM_CHAR, MPFROM2SHORT(KC_VIRTUALKEY, 0), MPFROM2SHORT(0, VK_BACKTAB));
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), list);
}

TEST_F(MainWinTest, PointerFollowsTheAccountUnlessWorkHoldsIt)
{
    AcctRecord* a = account("a.act", "Alpha", 1);
    g_acct_current = a;
    UtilsSetMousePointer(1);
    auto pointer_over_list = [&] {
        return (HPOINTER)(uintptr_t)WinSendMsg(client, WM_CONTROLPOINTER, MPFROMSHORT(200), MPFROMLONG(4711));
    };
    EXPECT_EQ(pointer_over_list(), 4711u); // the arrow's number: the control's own pointer
    {
        AcctBusyPointer busy(a); // a filter run or re-index of the account
        EXPECT_EQ(a->pointer_number, UTILS_POINTER_WAIT);
        EXPECT_EQ(g_main_win_pointer_update.load(), 0);
        EXPECT_EQ(pointer_over_list(), WinQueryPointer(HWND_DESKTOP)); // left alone
    }
    EXPECT_EQ(g_main_win_pointer_update.load(), 1);
    EXPECT_EQ(a->pointer_number, 0);
    a->pointer_number = UTILS_POINTER_WAIT;
    EXPECT_EQ(pointer_over_list(), OSWinPointerTable[UTILS_POINTER_WAIT].pointer);
}

// The preview pane: the text of the single selected message after the delay, only the newest
// selection's, the mark-read timer, a missing file, the pane's own keys and query.
class MainWinPreviewTest : public MainWinTest
{
protected:
    AcctRecord* a = nullptr;
    HWND pane = 0;
    std::vector<MessageRecord*> msgs;

    void SetUp() override
    {
        MainWinTest::SetUp();
        a = account("a.act", "Alpha", 1);
        g_acct_current = a;
        show(a->inbox);
        for (int i = 0; i < 12; i++)
        {
            std::string name = "0000000" + std::string(1, (char)('a' + i)) + ".msg";
            std::string p = a->inbox->path;
            std::replace(p.begin(), p.end(), '\\', '/');
            std::ofstream(store / p / name, std::ios::binary)
                << "From: Ann <ann@example.org>\nSubject: S" << i << "\n\nText of message " << i << "\n";
            MessageRecord* m = FolderAddMessage(a->inbox, a->inbox->path, name.c_str(), 0, 1);
            ASSERT_TRUE(m);
            m->flags |= MSG_F_UNREAD;
            msgs.push_back(m);
        }
        FolderShowFolderMessages(a->inbox);
        pane = WinWindowFromID(client, 4600);
        ASSERT_TRUE(pane);
        g_global.preview_delay = 200;
        g_global.panemark = 1;
        g_global.panetime = 5;
    }

    void TearDown() override
    {
        g_global.preview_delay = 200;
        MainWinTest::TearDown();
    }

    std::string pane_text()
    {
        char buf[4096] = "";
        WinQueryWindowText(pane, sizeof buf, buf);
        return buf;
    }

    // Selects only m, as a click or a cursor key does, and lets the idle update run.
    void select(MessageRecord* m)
    {
        for (MessageRecord* o : msgs)
            if (o != m && (o->core.flRecordAttr & CRA_SELECTED))
                WinSendMsg(list, CM_SETRECORDEMPHASIS, MPFROMP(&o->core), MPFROM2SHORT(FALSE, CRA_SELECTED));
        WinSendMsg(list, CM_SETRECORDEMPHASIS, MPFROMP(&m->core), MPFROM2SHORT(TRUE, CRA_SELECTED));
        MainWinUpdateMenus();
    }

    // Pumps for ms milliseconds; every text the pane showed meanwhile.
    std::vector<std::string> watch(int ms)
    {
        std::vector<std::string> seen;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end)
        {
            pump();
            std::string t = pane_text();
            if (seen.empty() || seen.back() != t)
                seen.push_back(t);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return seen;
    }

    static std::string text_of(int i) { return "Text of message " + std::to_string(i); }
};

TEST_F(MainWinPreviewTest, SelectionsAsFastAsKeysRepeatShowOnlyTheNewest)
{
    // With the delay, moving on every 30 ms loads none but the last; without it (50 or less)
    // every loader runs at once and an older, slower one must still never follow a newer one.
    for (int delay : {200, 0})
    {
        SCOPED_TRACE(delay);
        g_global.preview_delay = delay;
        WinSetWindowText(pane, "");
        for (size_t i = 0; i < msgs.size(); i++)
        {
            select(msgs[i]);
            watch(30);
        }
        std::vector<std::string> seen = watch(delay + 600);
        ASSERT_FALSE(seen.empty());
        EXPECT_NE(seen.back().find(text_of((int)msgs.size() - 1)), std::string::npos) << seen.back();
        if (delay > 50)
        {
            for (const std::string& t : seen)
                EXPECT_TRUE(t.empty() || t.find(text_of((int)msgs.size() - 1)) != std::string::npos) << t;
        }
        MainWinUpdateMenus();
        EXPECT_EQ(mainwin_state().previewed, msgs.back());
        // Back to the first for the next round.
        select(msgs[0]);
        watch(delay + 300);
        EXPECT_NE(pane_text().find(text_of(0)), std::string::npos);
    }
}

TEST_F(MainWinPreviewTest, MarkReadTimerFollowsTheShownMessage)
{
    g_global.preview_delay = 0;
    MessageRecord* m = msgs[3];
    select(m);
    watch(150);
    EXPECT_NE(pane_text().find(text_of(3)), std::string::npos);
    EXPECT_TRUE(mainwin_state().mark_timer);
    // Another message before the timer fires: the first stays unread.
    select(msgs[4]);
    watch(150);
    EXPECT_TRUE(m->flags & MSG_F_UNREAD);
    WinSendMsg(client, WM_TIMER, MPFROMLONG(64000), MPVOID);
    EXPECT_FALSE(msgs[4]->flags & MSG_F_UNREAD);
    EXPECT_TRUE(m->flags & MSG_F_UNREAD);
    EXPECT_FALSE(mainwin_state().mark_timer);
    // A read message starts no timer.
    select(msgs[3]);
    watch(50);
    select(msgs[4]);
    watch(150);
    EXPECT_FALSE(mainwin_state().mark_timer);
    // Several selected: the pane keeps its text, the timer stays off.
    select(msgs[5]);
    WinSendMsg(list, CM_SETRECORDEMPHASIS, MPFROMP(&msgs[6]->core), MPFROM2SHORT(TRUE, CRA_SELECTED));
    MainWinUpdateMenus();
    watch(150);
    EXPECT_FALSE(mainwin_state().mark_timer);
    EXPECT_EQ(mainwin_state().previewed, nullptr);
    EXPECT_TRUE(msgs[5]->flags & MSG_F_UNREAD);
}

TEST_F(MainWinPreviewTest, MissingFileDeletedMessageAndThePanesOwnKeys)
{
    g_global.preview_delay = 0;
    MessageRecord* m = msgs[2];
    char* path = MessageFilefileStat(m, nullptr, nullptr);
    std::string expected = path;
    std::free(path);
    std::filesystem::remove(store / "a.act" / std::filesystem::path(expected).filename());
    std::string p = expected;
    std::replace(p.begin(), p.end(), '\\', '/');
    std::filesystem::remove(store / p);
    select(m);
    watch(150);
    EXPECT_EQ(pane_text(), "Corvel could not find the message file [" + expected +
                               "].\n\nIt is possible that the file still exists and Corvel has lost track of it. "
                               "If so, re-index the folder and select the message again.");

    // The shown message is what the reply commands take; deleted, it is forgotten.
    select(msgs[1]);
    watch(150);
    EXPECT_EQ(mainwin_preview_shown(), msgs[1]);
    mainwin_preview_forget(msgs[1]);
    EXPECT_EQ(mainwin_preview_shown(), nullptr);

    // Off and on again: the selection is loaded at the next idle update.
    command(1224);
    EXPECT_EQ(mainwin_state().previewed, nullptr);
    command(1224);
    pane = WinWindowFromID(client, 4600);
    MainWinUpdateMenus();
    watch(150);
    EXPECT_NE(pane_text().find(text_of(1)), std::string::npos);

    EXPECT_EQ(LONGFROMMR(WinSendMsg(pane, 5928, MPVOID, MPVOID)), 42);
    // A colour dropped on the pane is kept as GLOBAL MLEFORERGB.
    LONG rgb = 0x112233;
    WinSetPresParam(pane, PP_FOREGROUNDCOLOR, sizeof rgb, &rgb);
    uint8_t kept[3] = {};
    ULONG len = sizeof kept;
    HINI ini = PrfOpenProfile(NULLHANDLE, "CORVEL.INI");
    ASSERT_TRUE(ini);
    EXPECT_TRUE(PrfQueryProfileData(ini, "GLOBAL", "MLEFORERGB", kept, &len));
    PrfCloseProfile(ini);
    EXPECT_EQ(std::vector<int>(kept, kept + 3), (std::vector<int>{0x11, 0x22, 0x33}));
    WinSetFocus(HWND_DESKTOP, pane);
    WinSendMsg(pane, WM_CHAR, MPFROM2SHORT(KC_VIRTUALKEY | KC_CTRL, 0), MPFROM2SHORT(0, VK_TAB));
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), tree);
    WinSetFocus(HWND_DESKTOP, pane);
    WinSendMsg(pane, WM_CHAR, MPFROM2SHORT(KC_VIRTUALKEY | KC_SHIFT, 0), MPFROM2SHORT(0, VK_BACKTAB));
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), list);
}

} // namespace
