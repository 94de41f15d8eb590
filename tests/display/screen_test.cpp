// The display under a real X server (Xvfb, started here on a free display number): the probe
// program builds windows through the window model and checks the screen (see
// tests/display/tools/display_probe.cpp). Screenshots stay in the build folder
// (tests/display-artefacts). Skipped when Xvfb is not installed.
#include <gtest/gtest.h>

#include <QImage>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/display/xvfb_server.h"

namespace fs = std::filesystem;

namespace {

using xvfb::which;

class Screen : public ::testing::Test
{
protected:
    xvfb::Server xserver;
    int display = -1;
    fs::path dir;
    fs::path artefacts;

    void SetUp() override
    {
        if (which("Xvfb").empty())
            GTEST_SKIP() << "Xvfb is not installed";
        char tmpl[] = "/tmp/corvel-screen-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        artefacts = fs::path(CORVEL_TEST_TOOLS_DIR).parent_path() / "display-artefacts";
        fs::create_directories(artefacts);
        write_resources();
        if (xserver.start())
            display = xserver.display();
        ASSERT_GE(display, 0) << "no Xvfb could be started";
    }

    void TearDown() override
    {
        std::error_code ec;
        if (!dir.empty())
            fs::remove_all(dir, ec);
    }

    void write_resources()
    {
        fs::create_directories(dir / "res" / "menus");
        fs::create_directories(dir / "res" / "bitmaps");
        fs::create_directories(dir / "res" / "help" / "panels");
        std::ofstream(dir / "res" / "help" / "1000.help") << "panel 12200 Password Verification\n"
                                                              "panel 12300 Accounts\n"
                                                              "window 4709 12200\n";
        std::ofstream(dir / "res" / "help" / "panels" / "12200.html")
            << "<html><body><h1>Passwords</h1><p>Type the password twice.</p></body></html>\n";
        fs::create_directories(dir / "rt");
        fs::permissions(dir / "rt", fs::perms::owner_all);
        fs::create_directories(dir / "cfg");
        std::ofstream(dir / "res" / "menus" / "4700.menu") << "MENU 4700\n"
                                                              "  SUBMENU 10 \"~File\"\n"
                                                              "    ITEM 11 \"~Open\"\n"
                                                              "  END\n"
                                                              "  SUBMENU 20 \"~Help\"\n"
                                                              "    ITEM 21 \"~About\"\n"
                                                              "  END\n"
                                                              "END\n";
        std::ofstream(dir / "res" / "menus" / "4705.menu") << "MENU 4705\n"
                                                              "  ITEM 51 \"~Reply\"\n"
                                                              "  ITEM 52 \"~Forward\"\n"
                                                              "END\n";
        // The user button's bitmap: plain red, 28 by 28.
        QImage img(28, 28, QImage::Format_RGB32);
        img.fill(QColor(255, 0, 0));
        ASSERT_TRUE(img.save(QString::fromStdString((dir / "res" / "bitmaps" / "900.png").string())));
    }

    // Runs the probe; its output goes to the test's log.
    int probe(const std::string& scenario, std::string* out)
    {
        std::string tool = std::string(CORVEL_TEST_TOOLS_DIR) + "/display_probe";
        std::string cmd = "env DISPLAY=:" + std::to_string(display) + " QT_QPA_PLATFORM=xcb" +
                          " CORVEL_RESOURCE_DIR=" + (dir / "res").string() + " CORVEL_RUNTIME_DIR=" +
                          (dir / "rt").string() + " CORVEL_CONFIG_HOME=" + (dir / "cfg").string() + " CORVEL_MAILSTORE=" +
                          " XDG_RUNTIME_DIR=" + (dir / "rt").string() + " " + tool + " " + scenario + " " +
                          artefacts.string() + " 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        if (!p)
            return -1;
        std::array<char, 512> buf;
        while (fgets(buf.data(), buf.size(), p))
            *out += buf.data();
        int st = pclose(p);
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

    void run(const std::string& scenario, bool needs_xdotool = false)
    {
        if (needs_xdotool && which("xdotool").empty())
            GTEST_SKIP() << "xdotool is not installed";
        std::string out;
        int rc = probe(scenario, &out);
        if (rc == 77)
            GTEST_SKIP() << out;
        EXPECT_EQ(rc, 0) << out;
        EXPECT_NE(out.find("DONE 0 failures"), std::string::npos) << out;
    }
};

// A frame with a menu, a tree beside a details view, an entry field, a multi-line edit, a list box
// and a notebook page: at the model's positions, with their texts (layout.png).
TEST_F(Screen, ShowsTheControlsAtTheModelsPositions)
{
    run("layout");
    EXPECT_TRUE(fs::exists(artefacts / "layout.png"));
}

// A click on a push button arrives as WM_COMMAND on the owner thread; typing changes the entry
// field's text and notifies its owner.
TEST_F(Screen, InputReachesTheOwnerThread)
{
    run("click", true);
}

// While the owner of one window is blocked for two seconds, the display answers and shows it, and
// a progress window of a second thread keeps changing.
TEST_F(Screen, BusyOwnerNeverFreezesTheScreen)
{
    run("busy");
}

// A user button painted by its owner shows its bitmap; disabled, dithered.
TEST_F(Screen, UserButtonShowsItsBitmapAndDithersWhenDisabled)
{
    run("userbutton");
}

// A menu item chosen with the pointer reaches the owner; clipboard texts go both ways.
TEST_F(Screen, MenusAndTheClipboardWorkWithTheDesktop)
{
    run("menu", true);
}

// Notebook tabs, pop-up menus and the file dialog answer the user.
TEST_F(Screen, NotebookTabsPopupMenusAndTheFileDialog)
{
    run("more", true);
}

// Items dragged with button 2 from one window drop on another.
TEST_F(Screen, DragAndDropBetweenWindows)
{
    run("drag", true);
}

// Files dropped from another program reach the window procedure as DM_DRAGOVER and DM_DROP with
// their folders and names; an owner-drawn container cell shows what its owner drew; a drag of
// ours offers the files it names (dnd-owner-cell.png).
TEST_F(Screen, FilesFromOtherProgramsAndOwnerDrawnCells)
{
    run("dnd");
}

// Help panels show in a help window with their pages and go when dismissed.
TEST_F(Screen, HelpPanelsShowInAHelpWindow)
{
    run("help");
}

} // namespace
