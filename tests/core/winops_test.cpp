// Window, dialog and thread operations: placement, the file-open dialog, notebook pages,
// menu items and the priority class.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/mainwin_hooks.h"
#include "core/settings.h"
#include "core/utils_str.h"
#include "core/winops.h"
#include "platform/gpi/gpi.h"
#include "platform/pm/pm.h"
#include "platform/prf/prf.h"
#include "queue_fixture.h"

namespace {

// Checks the window helpers by running them on real windows, a memory presentation space or plain
// numbers, and reading the result back through the PM and GPI calls. Tests that need a message
// queue use this fixture, whose frame() makes desktop windows at exact positions; the placement
// arithmetic, drawing and priority tests run without it. Several tests write process-wide state
// such as g_global, g_hwnd_main_frame and g_asked, so a new test should set what it depends on and
// put back what it changes. Positions count from the bottom left corner, with y growing upwards.
class WinOpsTest : public QueueStoreTest
{
protected:

    // The parent is the desktop whatever the owner is, so x and y are screen positions even for an
    // owned window. A window made with visible false stays hidden until it is shown.
    HWND frame(HWND owner, LONG x, LONG y, LONG cx, LONG cy, bool visible)
    {
        return WinCreateWindow(HWND_DESKTOP, WC_FRAME, "", visible ? WS_VISIBLE : 0, x, y, cx, cy, owner, HWND_TOP,
                               0, nullptr, nullptr);
    }
};

TEST(WinOpsPlacement, ModesRelativeToTheReference)
{
    struct Case
    {
        // Streamed into the checks below, so that a failure names the mode that broke.
        int mode;
        LONG x, y;
    };
    // Reference at (100, 100), 400 x 300; the window 200 x 100; a large desktop.
    for (const Case& c : {Case{2, 30, 340}, Case{3, 370, 340}, Case{4, 30, 60}, Case{5, 370, 60}, Case{7, 30, 200},
                          Case{8, 570, 200}, Case{1, 200, 200}, Case{6, 200, 200}})
    {
        // Mode 2 hangs over the top left corner by 70 and 40: x = 100 - 70 = 30, y = 400 - 60 =
        // 340, which puts the window's top at 440. Modes 1 and 6 centre it: x = 100 + (400 - 200)
        // / 2 = 200. Mode 8 starts 70 beyond the right edge, 500 + 70 = 570.
        POINTL p = utils_position_for(c.mode, 100, 100, 400, 300, 200, 100, RECTL{0, 0, 4000, 4000});
        EXPECT_EQ(p.x, c.x) << c.mode;
        EXPECT_EQ(p.y, c.y) << c.mode;
    }
    // Unclamped, x would be 20 - 70 = -50.
    POINTL left = utils_position_for(2, 20, 100, 400, 300, 200, 100, RECTL{0, 0, 4000, 4000});
    EXPECT_EQ(left.x, 0); // near the left edge: never negative
    // Unclamped, y would be 10 - 40 = -30.
    POINTL low = utils_position_for(4, 100, 10, 400, 300, 200, 100, RECTL{0, 0, 4000, 4000});
    EXPECT_EQ(low.y, 0);
    // Both axes overflow here: x would be 500 + 400 + 70 = 970 and y 850 + (300 - 100) / 2 = 950,
    // while a 200 x 100 window has to start at 800 and 900 or lower to end within 1000.
    POINTL edge = utils_position_for(8, 500, 850, 400, 300, 200, 100, RECTL{0, 0, 1000, 1000});
    EXPECT_EQ(edge.x, 800); // moved back to end at the right edge
    EXPECT_EQ(edge.y, 900); // and at the top edge
    // A work area less a panel at the bottom and the left: kept inside it.
    POINTL panel = utils_position_for(4, 10, 10, 400, 300, 200, 100, RECTL{40, 30, 1000, 1000});
    // The unclamped corner is (-60, -30), so both values come from the work area's own left and
    // bottom edges, not from zero.
    EXPECT_EQ(panel.x, 40);
    EXPECT_EQ(panel.y, 30);
    // Larger than the work area: its top left corner stays in it.
    POINTL big = utils_position_for(1, 0, 0, 1000, 1000, 1200, 1100, RECTL{0, 0, 1000, 1000});
    EXPECT_EQ(big.x, 0);
    // The top edge wins over the bottom one: y is negative so that the window's top ends exactly
    // at 1000.
    EXPECT_EQ(big.y, 1000 - 1100);
}

// The owner and dialog have the sizes of the table in the placement test, so the same numbers are
// expected here.
TEST_F(WinOpsTest, PositionWindowUsesAVisibleOwner)
{
    HWND owner = frame(0, 100, 100, 400, 300, true);
    HWND dlg = frame(owner, 0, 0, 200, 100, false);
    UtilsPositionWindow(dlg, 2);
    SWP swp{};
    WinQueryWindowPos(dlg, &swp);
    EXPECT_EQ(swp.x, 30);
    EXPECT_EQ(swp.y, 340);
    EXPECT_EQ(swp.cx, 200); // the size stays

    // Mode 9 takes the mode from this setting, so the dialog lands where mode 7 puts it.
    g_global.dialogposn = 7;
    UtilsPositionWindow(dlg, 9);
    WinQueryWindowPos(dlg, &swp);
    EXPECT_EQ(swp.x, 30);
    EXPECT_EQ(swp.y, 200);
    g_global.dialogposn = 1;

    // An invisible owner: the desktop is the reference (centred on it).
    WinShowWindow(owner, FALSE);
    UtilsPositionWindow(dlg, 1);
    WinQueryWindowPos(dlg, &swp);
    EXPECT_EQ(swp.x, (WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN) - 200) / 2);
    WinDestroyWindow(dlg);
    WinDestroyWindow(owner);
}

TEST_F(WinOpsTest, PositionWindowOwnedByTheDesktopUsesTheMainFrame)
{
    HWND main = frame(0, 300, 200, 400, 300, true);
    HWND saved = g_hwnd_main_frame;
    // An owner of HWND_DESKTOP makes this global the reference: x = 300 - 70 = 230, y = 200 + (300
    // - 100) / 2 = 300.
    g_hwnd_main_frame = main;
    HWND box = frame(HWND_DESKTOP, 0, 0, 200, 100, false);
    UtilsPositionWindow(box, 7); // left of the main frame, centred on its height
    SWP swp{};
    WinQueryWindowPos(box, &swp);
    EXPECT_EQ(swp.x, 230);
    EXPECT_EQ(swp.y, 300);
    // Without a main frame: centred on the desktop whatever the mode.
    g_hwnd_main_frame = 0;
    UtilsPositionWindow(box, 7);
    WinQueryWindowPos(box, &swp);
    RECTL work;
    PmQueryWorkArea(&work);
    // The centre is that of the work area, which need not start at zero, hence the added left and
    // bottom edges.
    EXPECT_EQ(swp.x, work.xLeft + (work.xRight - work.xLeft - 200) / 2);
    EXPECT_EQ(swp.y, work.yBottom + (work.yTop - work.yBottom - 100) / 2);
    g_hwnd_main_frame = saved;
    WinDestroyWindow(box);
    WinDestroyWindow(main);
}

TEST_F(WinOpsTest, FileOpenDialogRemembersTheFolder)
{
    UtilsStrReplace(&g_global.userpath, "/start/here/");
    // The answer has to be set before the call that opens the dialog. A null file stands for a
    // cancel.
    PmTestAnswerFileDlg(nullptr, nullptr);
    EXPECT_EQ(UtilsFileOpenDialog(0, "Open", "x.txt"), nullptr);
    EXPECT_STREQ(g_global.userpath, "/start/here/"); // a cancel changes nothing

    PmTestAnswerFileDlg("Attach", "/a/b/c.txt");
    char* chosen = UtilsFileOpenDialog(0, "Attach", nullptr);
    ASSERT_NE(chosen, nullptr);
    EXPECT_STREQ(chosen, "/a/b/c.txt");
    // Only the folder is kept, with its trailing slash; the file name is cut off.
    EXPECT_STREQ(g_global.userpath, "/a/b/");
    // The returned path belongs to the caller and is released with free().
    std::free(chosen);
    UtilsStrReplace(&g_global.userpath, nullptr);
}

// Page numbers in the order in which page_proc was asked to save; the notebook test clears it
// before it starts.
std::vector<int> g_asked;

// Stands in for a page's dialog procedure. WM_USER is the request to save: the page logs the
// number kept in its QWL_USER word, and page 2 refuses by answering -1.
MRESULT EXPENTRY page_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_USER)
    {
        int n = (int)WinQueryWindowULong(hwnd, QWL_USER);
        g_asked.push_back(n);
        return MRFROMLONG(n == 2 ? -1 : 0);
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

TEST_F(WinOpsTest, NotebookSaveStopsAtARefusingPage)
{
    ASSERT_TRUE(WinRegisterClass(hab, "WinOpsTestPage", page_proc, 0, 0));
    HWND owner = frame(0, 0, 0, 500, 400, false);
    HWND book = WinCreateWindow(owner, WC_NOTEBOOK, "", WS_VISIBLE, 0, 0, 500, 400, owner, HWND_TOP, 1, nullptr,
                                nullptr);
    ASSERT_NE(book, 0u);
    for (int n = 1; n <= 3; n++)
    {
        // BKA_LAST appends, so the pages stand in the order 1, 2, 3 that the check on g_asked
        // relies on.
        ULONG page = LONGFROMMR(
            WinSendMsg(book, BKM_INSERTPAGE, MPVOID, MPFROM2SHORT(BKA_MAJOR | BKA_AUTOPAGESIZE, BKA_LAST)));
        ASSERT_NE(page, 0u);
        HWND win = WinCreateWindow(book, "WinOpsTestPage", "", 0, 0, 0, 10, 10, book, HWND_TOP, 0, nullptr, nullptr);
        WinSetWindowULong(win, QWL_USER, (ULONG)n);
        WinSendMsg(book, BKM_SETPAGEWINDOWHWND, MPFROMLONG(page), MPFROMHWND(win));
    }
    std::string path = (store / "nb.ini").string();
    HINI ini = PrfOpenProfile(NULLHANDLE, path.c_str());
    ASSERT_NE(ini, NULLHANDLE);
    g_asked.clear();
    // 0 reports the refusal. The profile handle is closed by then, so a caller must not use it
    // again.
    EXPECT_EQ(UtilsNotebookSavePages(book, ini), 0);
    EXPECT_EQ(g_asked, (std::vector<int>{1, 2})); // page 3 is never asked
    EXPECT_FALSE(PrfCloseProfile(ini)); // closed by the refusal
    WinDestroyWindow(owner);
}

TEST_F(WinOpsTest, EnableMenuItemAlsoEnablesTheControl)
{
    ASSERT_TRUE(WinRegisterClass(hab, "WinOpsTestClient", WinDefWindowProc, 0, 0));
    ULONG flags = FCF_TITLEBAR;
    HWND client = 0;
    // Only a title bar is requested, so the frame makes no menu itself; the one created below
    // takes its place through the id FID_MENU.
    HWND f = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "WinOpsTestClient", "", 0, NULLHANDLE, 1, &client);
    ASSERT_NE(f, 0u);
    HWND menu = WinCreateWindow(f, WC_MENU, "", 0, 0, 0, 0, 0, f, HWND_TOP, FID_MENU, nullptr, nullptr);
    ASSERT_NE(menu, 0u);
    MENUITEM mi{MIT_END, MIS_TEXT, 0, 1022, 0, 0};
    WinSendMsg(menu, MM_INSERTITEM, MPFROMP(&mi), MPFROMP("~Fetch"));
    // The button has the menu item's id, 1022, but is a child of the client window, so the helper
    // has to reach both through the frame.
    HWND button = WinCreateWindow(client, WC_BUTTON, "Fetch", WS_VISIBLE | BS_PUSHBUTTON, 0, 0, 28, 28, client,
                                  HWND_TOP, 1022, nullptr, nullptr);
    UtilsEnableMenuItem(f, 1022, 0);
    // The query returns the attributes under the mask, so the answer is either MIA_DISABLED or 0.
    EXPECT_EQ(SHORT1FROMMR(WinSendMsg(menu, MM_QUERYITEMATTR, MPFROM2SHORT(1022, TRUE), MPFROMSHORT(MIA_DISABLED))),
              MIA_DISABLED);
    EXPECT_FALSE(WinIsWindowEnabled(button));
    UtilsEnableMenuItem(f, 1022, 1);
    EXPECT_EQ(SHORT1FROMMR(WinSendMsg(menu, MM_QUERYITEMATTR, MPFROM2SHORT(1022, TRUE), MPFROMSHORT(MIA_DISABLED))),
              0);
    EXPECT_TRUE(WinIsWindowEnabled(button));
    WinDestroyWindow(f);
}

TEST(WinOpsDraw, TextFitCountLeavesRoomForTheDots)
{
    SIZEL size{400, 100};
    HPS hps = GpiCreatePS(0, 0, &size, PU_PELS);
    ASSERT_NE(hps, 0u);
    auto width = [&](const char* t, LONG n) {
        POINTL box[TXTBOX_COUNT] = {};
        GpiQueryTextBox(hps, n, t, TXTBOX_COUNT, box);
        // The concatenation point is where the next character would start, so the widths of two
        // strings can be added.
        return box[TXTBOX_CONCAT].x;
    };
    EXPECT_EQ(UtilsTextFitCount(hps, nullptr, 100), 0);
    EXPECT_EQ(UtilsTextFitCount(hps, "", 100), 0);
    EXPECT_EQ(UtilsTextFitCount(hps, "Inbox", 1000), 5); // fits whole
    const char* text = "A rather long subject line that cannot fit";
    // Exactly enough for 20 characters and the dots; one pel less must cost a whole character.
    LONG room = width(text, 20) + width("...", 3);
    int n = UtilsTextFitCount(hps, text, room);
    EXPECT_EQ(n, 20);
    EXPECT_EQ(UtilsTextFitCount(hps, text, room - 1), 19);
    // Whole UTF-8 characters are counted: "é" is two bytes, one character.
    EXPECT_EQ(UtilsTextFitCount(hps, "caf\xc3\xa9", 1000), 4);
    GpiDestroyPS(hps);
}

TEST(WinOpsDraw, SunkenFrameColours)
{
    SIZEL size{60, 60};
    HPS hps = GpiCreatePS(0, 0, &size, PU_PELS);
    ASSERT_NE(hps, 0u);
    // The right and top edges lie just outside the rectangle, so 50 is the first outside position
    // there, while on the left and bottom it is 9.
    RECTL r{10, 10, 50, 50};
    // Sampled at a spot the frame covers when it is drawn, which lets the draw 0 call be told from
    // a real one.
    LONG before_rgb = [&] { POINTL p{8, 30}; return GpiQueryPel(hps, &p); }();
    UtilsDraw3DFrame(hps, &r, 0);
    POINTL p{8, 30};
    EXPECT_EQ(GpiQueryPel(hps, &p), before_rgb); // draw 0 draws nothing
    UtilsDraw3DFrame(hps, &r, 1);
    auto pel = [&](LONG x, LONG y) {
        POINTL q{x, y};
        return GpiQueryPel(hps, &q);
    };
    EXPECT_EQ(pel(8, 30), GpiQueryRGBColor(hps, 0, CLR_DARKGRAY)); // left, two outside
    EXPECT_EQ(pel(9, 30), 0x000000);                              // left, one outside
    EXPECT_EQ(pel(30, 50), 0x000000);                             // top, one outside
    EXPECT_EQ(pel(30, 51), GpiQueryRGBColor(hps, 0, CLR_DARKGRAY));
    EXPECT_EQ(pel(50, 30), 0xFFFFFF); // right
    EXPECT_EQ(pel(30, 9), 0xFFFFFF);  // bottom
    GpiDestroyPS(hps);
}

TEST_F(WinOpsTest, NotebookInsertPageLoadsTheDialog)
{
    // Has to be set before the first page is inserted, as the dialog templates are loaded from
    // this folder.
    setenv("CORVEL_RESOURCE_DIR", CORVEL_SOURCE_DIR "/resources", 1);
    HWND owner = frame(0, 0, 0, 500, 400, false);
    HWND book = WinCreateWindow(owner, WC_NOTEBOOK, "", WS_VISIBLE, 0, 0, 500, 400, owner, HWND_TOP, 1, nullptr,
                                nullptr);
    // The last argument chooses the tab: 1 makes a major page, 0 one without BKA_MAJOR, as the
    // style checks below show.
    ULONG p1 = UtilsNotebookInsertPage(book, 25605, nullptr, "General", "Page 1 of 2", nullptr, 1);
    ULONG p2 = UtilsNotebookInsertPage(book, 12345, nullptr, nullptr, "Page 2 of 2", nullptr, 0);
    ASSERT_NE(p1, 0u);
    ASSERT_NE(p2, 0u);
    EXPECT_EQ(LONGFROMMR(WinSendMsg(book, BKM_QUERYPAGECOUNT, MPVOID, MPVOID)), 2);
    HWND win = (HWND)LONGFROMMR(WinSendMsg(book, BKM_QUERYPAGEWINDOWHWND, MPFROMLONG(p1), MPVOID));
    EXPECT_NE(WinWindowFromID(win, 105), 0u); // the Error List's text field
    EXPECT_TRUE(LONGFROMMR(WinSendMsg(book, BKM_QUERYPAGESTYLE, MPFROMLONG(p1), MPVOID)) & BKA_MAJOR);
    EXPECT_FALSE(LONGFROMMR(WinSendMsg(book, BKM_QUERYPAGESTYLE, MPFROMLONG(p2), MPVOID)) & BKA_MAJOR);
    EXPECT_EQ(UtilsNotebookInsertPage(book, 9, nullptr, "Missing", "", nullptr, 0), 0u); // no such template
    WinDestroyWindow(owner);
}

TEST(WinOpsPriority, IdleClassNeedsTheSetting)
{
    g_global.allow_cpu_idletime = 0;
    // The call returns the class in force before it, which the checks below use to see that a
    // request changed nothing.
    int before = UtilsSetCPUPriority(2);
    EXPECT_EQ(UtilsSetCPUPriority(1), 2); // becomes 0: nothing changes
    EXPECT_EQ(UtilsSetCPUPriority(0), 2);
    // A value outside the known classes is ignored like 0.
    EXPECT_EQ(UtilsSetCPUPriority(7), 2);
    UtilsSetCPUPriority(before);
}

} // namespace
