// The display under a real X server (Xvfb, started here on a free display number), for some
// tests with a real window manager (openbox): the probe program builds windows through the
// window model and checks the screen (see tests/display/tools/display_probe.cpp). Screenshots
// stay in the build folder (tests/display-artefacts). Skipped when Xvfb (or openbox, where it is
// needed) is not installed.
#include <gtest/gtest.h>

#include <QImage>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/display/xvfb_server.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using xvfb::which;

// Starts a program with these variables (NAME=value) added to its environment (by env(1), which
// runs it in its own process), its output discarded; -1 when it cannot start.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& vars)
{
    std::vector<std::string> all{"/usr/bin/env"};
    all.insert(all.end(), vars.begin(), vars.end());
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // Not the signal mask the platform layer gives this test program: it is ended by SIGTERM.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid;
    int rc = posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

// Ends a program this test started (SIGTERM, then SIGKILL after a while).
void end(pid_t* pid)
{
    if (*pid <= 0)
        return;
    kill(*pid, SIGTERM);
    for (int i = 0; i < 100 && waitpid(*pid, nullptr, WNOHANG) == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (waitpid(*pid, nullptr, WNOHANG) == 0)
    {
        kill(*pid, SIGKILL);
        waitpid(*pid, nullptr, 0);
    }
    *pid = -1;
}

// What a shell command prints.
std::string output(const std::string& cmd)
{
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r"))
    {
        std::array<char, 512> buf;
        while (fgets(buf.data(), buf.size(), p))
            out += buf.data();
        pclose(p);
    }
    return out;
}

// Waits until pred holds; false after limit_ms.
bool wait_until(const std::function<bool()>& pred, int limit_ms)
{
    for (int waited = 0; waited < limit_ms; waited += 100)
    {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return pred();
}

class Screen : public ::testing::Test
{
protected:
    xvfb::Server xserver;
    pid_t wm = -1;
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
        end(&wm);
        std::error_code ec;
        if (!dir.empty())
            fs::remove_all(dir, ec);
    }

    // Starts openbox on the display and waits until it manages the screen; false when it cannot.
    bool start_wm()
    {
        std::string ob = which("openbox");
        if (ob.empty())
            return false;
        wm = spawn({ob}, {"DISPLAY=:" + std::to_string(display), "HOME=" + dir.string(),
                          "XDG_CONFIG_HOME=" + (dir / "cfg").string()});
        std::string check =
            "xprop -display :" + std::to_string(display) + " -root _NET_SUPPORTING_WM_CHECK 2>/dev/null";
        return wm > 0 && wait_until([&] { return output(check).find("window id") != std::string::npos; }, 5000);
    }

    // An X tool run on the test's display.
    std::string x11(const std::string& cmd)
    {
        return output("env DISPLAY=:" + std::to_string(display) + " " + cmd + " 2>/dev/null");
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
        fs::create_directories(dir / "res" / "dialogs");
        std::ofstream(dir / "res" / "dialogs" / "4720.dlg")
            << "dialog 4720 \"Probe dialog\"\n"
               "    size 300 120\n"
               "    control WC_ENTRYFIELD 101 \"first\" at 10 80 size 200 22 style ES_MARGIN WS_TABSTOP\n"
               "    control WC_BUTTON DID_OK \"~OK\" at 10 8 size 80 26\n"
               "        style BS_PUSHBUTTON BS_DEFAULT WS_TABSTOP WS_GROUP\n"
               "    control WC_BUTTON DID_CANCEL \"~Cancel\" at 100 8 size 80 26 style BS_PUSHBUTTON WS_TABSTOP\n"
               "end\n";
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

    // The environment of the programs the tests run on the display.
    std::vector<std::string> display_env(const fs::path& resources)
    {
        return {"DISPLAY=:" + std::to_string(display),
                "QT_QPA_PLATFORM=xcb",
                "CORVEL_RESOURCE_DIR=" + resources.string(),
                "CORVEL_RUNTIME_DIR=" + (dir / "rt").string(),
                "CORVEL_CONFIG_HOME=" + (dir / "cfg").string(),
                "CORVEL_MAILSTORE=",
                "XDG_RUNTIME_DIR=" + (dir / "rt").string()};
    }

    // Runs the probe; its output goes to the test's log.
    int probe(const std::string& scenario, std::string* out)
    {
        std::string cmd = "env";
        for (const std::string& v : display_env(dir / "res"))
            cmd += " " + v;
        cmd += " " + std::string(CORVEL_TEST_TOOLS_DIR) + "/display_probe " + scenario + " " + artefacts.string() +
               " 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        if (!p)
            return -1;
        std::array<char, 512> buf;
        while (fgets(buf.data(), buf.size(), p))
            *out += buf.data();
        int st = pclose(p);
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

    void run(const std::string& scenario, bool needs_xdotool = false, bool needs_wm = false)
    {
        if (needs_xdotool && which("xdotool").empty())
            GTEST_SKIP() << "xdotool is not installed";
        if (needs_wm && which("openbox").empty())
            GTEST_SKIP() << "openbox is not installed";
        if (needs_wm)
        {
            ASSERT_TRUE(start_wm()) << "openbox did not start";
        }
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

// Drop-down combination boxes show their arrow button, and a click on it drops the list
// (combo.png).
TEST_F(Screen, DropDownBoxesShowTheirArrowAndDropTheListOnAClick)
{
    run("combo", true);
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

// Under a window manager: a message box and a dialog answer Enter and Esc from the moment they
// show, with the focus on the default button or the first control, shown, and take the
// activation back when their owner is given it; the box holds its whole text, has no minimise or
// maximise button and sits on its owner (dialog-box.png, dialog-template.png).
TEST_F(Screen, BoxesAnswerEnterAndEscUnderAWindowManager)
{
    run("dialog", true, true);
}

// Under a window manager: maximised and restored by it or by the program, a frame has the work
// area and then its rectangle again; ten moves by the window manager leave it exactly where they
// took it, in the model too (wm.png).
TEST_F(Screen, WindowManagerMaximisesRestoresAndMovesExactly)
{
    run("wm", true, true);
}

// The program itself on a fresh mail store under a window manager: its first question ("Program
// Initialization", first-run.png) takes Enter as OK (the store is made, the main window shows) and
// Esc as Cancel (the program ends, the folder stays empty), as soon as it shows.
TEST_F(Screen, FirstRunQuestionOfTheProgramTakesEnterAndEsc)
{
    if (which("xdotool").empty() || which("openbox").empty())
        GTEST_SKIP() << "xdotool or openbox is not installed";
    ASSERT_TRUE(start_wm()) << "openbox did not start";
    struct Case
    {
        const char* key;
        bool made;
    };
    for (Case c : {Case{"Return", true}, Case{"Escape", false}})
    {
        fs::path store = dir / (std::string("store-") + c.key);
        fs::create_directories(store);
        std::vector<std::string> env = display_env(fs::path(CORVEL_SOURCE_DIR) / "resources");
        pid_t client = spawn({CORVEL_PROGRAM, "-cwd", store.string()}, env);
        ASSERT_GT(client, 0);
        bool asked = wait_until(
            [&] { return x11("xdotool getactivewindow getwindowname") == "Program Initialization\n"; }, 30000);
        EXPECT_TRUE(asked) << "the question never came up active";
        if (asked && c.made)
        {
            std::string out;
            probe("grab", &out);
            std::error_code ec;
            fs::rename(artefacts / "grab.png", artefacts / "first-run.png", ec);
        }
        x11(std::string("xdotool key ") + c.key);
        int status = -1;
        if (c.made)
        {
            // The new store has no account: the offer of one comes first; Esc declines it.
            bool offered = wait_until(
                [&] { return x11("xdotool getactivewindow getwindowname") == "Corvel  - New Account.\n"; }, 30000);
            EXPECT_TRUE(offered) << "no offer of a first account";
            x11("xdotool key Escape");
            auto shown = [&] { return !x11("xdotool search --onlyvisible --name '^Corvel - No Account Selected$'").empty(); };
            bool main = wait_until(shown, 30000);
            EXPECT_TRUE(main) << "no main window after Enter";
            EXPECT_TRUE(fs::exists(store / "corvel.ini"));
            pid_t stop = spawn({CORVEL_PROGRAM, "-cwd", store.string(), "-send-shutdown"}, env);
            EXPECT_GT(stop, 0);
            if (stop > 0)
                waitpid(stop, nullptr, 0);
        }
        bool ended = wait_until([&] { return waitpid(client, &status, WNOHANG) == client; }, 30000);
        EXPECT_TRUE(ended) << c.key << ": the program did not end";
        if (ended)
        {
            EXPECT_TRUE(WIFEXITED(status)) << c.key;
        }
        else
            end(&client);
        if (!c.made)
        {
            EXPECT_FALSE(fs::exists(store / "corvel.ini")) << "Esc made the store";
        }
    }
}

} // namespace
