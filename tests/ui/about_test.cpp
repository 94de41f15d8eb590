// The About box's pages, the progress window's life and lines, and the help table against its
// pages.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "core/progress.h"
#include "platform/dos/dos.h"
#include "platform/pm/pm_internal.h"
#include "platform/pm/pm_mle.h"
#include "platform/pm/pm_notebook.h"
#include "tests/core/queue_fixture.h"
#include "tests/platform/pm_tree_check.h"
#include "ui/about.h"

namespace {

class AboutTest : public QueueStoreTest
{
protected:
    static std::string text_of(HWND hwnd)
    {
        char buf[4096] = "";
        WinQueryWindowText(hwnd, sizeof buf, buf);
        return buf;
    }
    static std::string book_text(HWND book, ULONG msg, ULONG page)
    {
        char buf[256] = "";
        BOOKTEXT t{buf, sizeof buf};
        WinSendMsg(book, msg, MPFROMLONG(page), MPFROMP(&t));
        return buf;
    }
};

TEST_F(AboutTest, ThreePagesWithVersionCopyrightAndLicences)
{
    HWND dlg = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, about_dlg_proc, NULLHANDLE, ABOUT_DLG, nullptr);
    ASSERT_TRUE(dlg);
    EXPECT_EQ(text_of(dlg), "About Corvel...");
    HWND book = WinWindowFromID(dlg, ABOUT_NOTEBOOK);
    ASSERT_EQ(LONGFROMMR(WinSendMsg(book, BKM_QUERYPAGECOUNT, MPVOID, MPVOID)), 3);
    const char* const tabs[][2] = {{"Version", "Program Information"}, {"Copyright", "Program Copyright"},
                                   {"Licenses", "Program Licenses"}};
    HWND pages[3] = {};
    ULONG page = 0;
    for (int i = 0; i < 3; i++)
    {
        page = LONGFROMMR(WinSendMsg(book, BKM_QUERYPAGEID, MPFROMLONG(page), MPFROM2SHORT(i ? BKA_NEXT : BKA_FIRST, 0)));
        ASSERT_TRUE(page);
        EXPECT_EQ(book_text(book, BKM_QUERYTABTEXT, page), tabs[i][0]);
        EXPECT_EQ(book_text(book, BKM_QUERYSTATUSLINETEXT, page), tabs[i][1]);
        pages[i] = (HWND)LONGFROMMR(WinSendMsg(book, BKM_QUERYPAGEWINDOWHWND, MPFROMLONG(page), MPVOID));
        ASSERT_TRUE(pages[i]);
    }
    std::string version = text_of(WinWindowFromID(pages[0], 110));
    EXPECT_TRUE(std::regex_match(version, std::regex("   3\\.11\\.30\\.1767 \\(\\d{5}\\)\n   .+\n   Session Time: "
                                                     "[0-9.]+ (seconds|minutes|hours|days)")))
        << version;
    EXPECT_EQ(version, about_version_text().substr(0, version.size()));
    std::string copyright = text_of(WinWindowFromID(pages[1], 101));
    for (const char* name : {"Corvel", "Qt", "Lesser General Public License", "OpenSSL", "zlib", "Tango", "bogofilter",
                             "stunnel", "tnef", "GnuPG", "Regina"})
        EXPECT_NE(copyright.find(name), std::string::npos) << name;
    EXPECT_NE(copyright.find("\n\n"), std::string::npos) << "each notice is followed by an empty line";
    EXPECT_FALSE(text_of(WinWindowFromID(pages[1], 102)).empty());
    for (ULONG id : {102, 104, 106})
        EXPECT_FALSE(text_of(WinWindowFromID(pages[2], id)).empty()) << id;
    EXPECT_NE(text_of(WinWindowFromID(pages[2], 104)).find("https://"), std::string::npos);
    EXPECT_NE(text_of(WinWindowFromID(pages[2], 106)).find("gnu.org"), std::string::npos);

    // A page's commands stay on the page: only the notebook's OK ends the box.
    WinSendMsg(pages[0], WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
    EXPECT_TRUE(WinIsWindow(hab, dlg));
    WinDestroyWindow(dlg);
}

TEST_F(AboutTest, ProgressWindowLinesAndClose)
{
    // The class is the program's, registered at start.
    ASSERT_TRUE(WinRegisterClass(hab, "CorvelProgress", progress_class_proc, CS_SIZEREDRAW, 0));
    ProgressSetLine2("before"); // no window yet: nothing, no failure
    EXPECT_EQ(progress_frame(), 0u);
    ProgressShow(0);
    for (int i = 0; i < 2000 && !progress_frame(); i++) // a late window shows itself
        DosSleep(10);
    HWND frame = progress_frame();
    ASSERT_TRUE(frame);
    ProgressShow(0); // a second show makes no second window
    EXPECT_EQ(progress_frame(), frame);
    EXPECT_EQ(text_of(frame), "Corvel (3.11.30.1767) Progress...");
    SWP swp{};
    WinQueryWindowPos(frame, &swp);
    EXPECT_EQ(swp.cx, 500);
    EXPECT_EQ(swp.cy, 100);
    EXPECT_EQ(swp.x, 150) << "no main frame: at (150, 150)";
    EXPECT_EQ(swp.y, 150);
    ProgressSetLine1("Loading Accounts. . .");
    ProgressSetLine2(" Closing Accounts...");
    HWND client = WinWindowFromID(frame, FID_CLIENT);
    EXPECT_EQ(text_of(WinWindowFromID(client, 101)), "Loading Accounts. . .");
    EXPECT_EQ(text_of(WinWindowFromID(client, 102)), " Closing Accounts...");

    // Closed from the window list: only its thread ends.
    ASSERT_TRUE(PmInputTaskClose(frame));
    for (int i = 0; i < 2000 && (progress_frame() || WinIsWindow(hab, frame)); i++)
        DosSleep(10);
    EXPECT_EQ(progress_frame(), 0u);
    ProgressSetLine1("after"); // gone: nothing
    ProgressShow(0); // a new one
    for (int i = 0; i < 2000 && !progress_frame(); i++)
        DosSleep(10);
    HWND second = progress_frame();
    ASSERT_TRUE(second);
    ProgressClose();
    // The frame's handle goes before its thread has destroyed its windows.
    for (int i = 0; i < 2000 && (progress_frame() || WinIsWindow(hab, second)); i++)
        DosSleep(10);
    EXPECT_EQ(progress_frame(), 0u);
}

// Shown and closed while its thread cannot make the window yet (as on a loaded machine): one
// thread for both shows, and the window it makes at last goes at once instead of staying up.
TEST_F(AboutTest, ProgressClosedBeforeItsThreadRunsLeavesNoWindow)
{
    ASSERT_TRUE(WinRegisterClass(hab, "CorvelProgress", progress_class_proc, CS_SIZEREDRAW, 0));
    std::set<HWND> before;
    for (HWND h : pmtest::live_windows())
        before.insert(h);
    {
        PmStateLock held; // the window layer: the thread waits for it to make its queue
        ProgressShow(0);
        ProgressShow(0);
        EXPECT_EQ(progress_frame(), 0u);
        ProgressClose();
    }
    bool made = false, gone = false;
    for (int i = 0; i < 2000 && !gone; i++)
    {
        ASSERT_EQ(progress_frame(), 0u) << "the closed window was published";
        size_t now = 0;
        for (HWND h : pmtest::live_windows())
            now += !before.count(h);
        made = made || now > 0;
        gone = made && now == 0;
        DosSleep(10);
    }
    EXPECT_TRUE(gone) << (made ? "the window stayed" : "no window was made");
    // A show after it makes a window again.
    ProgressShow(0);
    for (int i = 0; i < 2000 && !progress_frame(); i++)
        DosSleep(10);
    EXPECT_TRUE(progress_frame());
    ProgressClose();
    for (int i = 0; i < 2000 && progress_frame(); i++)
        DosSleep(10);
}

TEST(HelpPages, EveryPanelOfTheTableHasAPage)
{
    std::filesystem::path help = std::filesystem::path(CORVEL_SOURCE_DIR) / "resources" / "help";
    std::ifstream table(help / "1000.help");
    ASSERT_TRUE(table);
    std::set<std::string> panels;
    std::string line;
    while (std::getline(table, line))
        if (line.rfind("panel ", 0) == 0)
            panels.insert(line.substr(6, line.find(' ', 6) - 6));
    EXPECT_GE(panels.size(), 40u);
    for (const std::string& p : panels)
    {
        std::ifstream page(help / "panels" / (p + ".html"));
        ASSERT_TRUE(page) << "panel " << p << " has no page";
        std::stringstream ss;
        ss << page.rdbuf();
        EXPECT_NE(ss.str().find("<p>"), std::string::npos) << p;
    }
}

} // namespace
