// A mail store with a screen of its own for the real client: Xvfb with openbox, driven by keys
// and the mouse through xdotool as a person would. Skipped without Xvfb, openbox, xdotool or
// xprop.
#pragma once

#include <cstdio>

#include "tests/display/xvfb_server.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {

class DesktopTest : public MailStoreTest
{
protected:
    xvfb::Server x;
    pid_t wm = -1;

    void SetUp() override
    {
        MailStoreTest::SetUp();
        for (const char* prog : {"Xvfb", "openbox", "xdotool", "xprop"})
            if (xvfb::which(prog).empty())
                GTEST_SKIP() << prog << " is not installed";
        ASSERT_TRUE(x.start()) << "no Xvfb could be started";
        fs::create_directories(root / "wm");
        wm = spawn({xvfb::which("openbox")}, root,
                   child_env({{"DISPLAY", x.name()}, {"HOME", (root / "wm").string()},
                              {"XDG_CONFIG_HOME", (root / "wm").string()}}),
                   "/dev/null", root / "wm.err");
        ASSERT_TRUE(eventually(
            [&] { return xdo("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos; }, 10));
    }

    void TearDown() override
    {
        if (wm > 0)
        {
            kill(wm, SIGTERM);
            waitpid(wm, nullptr, 0);
        }
        MailStoreTest::TearDown();
    }

    std::string xdo(const std::string& cmd)
    {
        return shell_output("env DISPLAY=" + x.name() + " " + cmd + " 2>/dev/null");
    }
    // The first visible window whose title matches the pattern whole, "" when none.
    std::string window(const std::string& title)
    {
        std::string out = xdo("xdotool search --onlyvisible --name '^" + title + "$'");
        return out.substr(0, out.find('\n'));
    }
    // Waits until such a window shows and has the focus: its id, "" when it did not.
    std::string wait_active(const std::string& title)
    {
        std::string id;
        bool ok = eventually([&] {
            id = window(title);
            std::string active = xdo("xdotool getactivewindow");
            return !id.empty() && active.find(id) != std::string::npos;
        }, 60);
        return ok ? id : std::string();
    }
    // Keys and texts at a person's pace: the focus a key moves has settled before the next one.
    void keys(const std::string& k)
    {
        xdo("xdotool key --delay 250 " + k);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    void type(const std::string& t)
    {
        xdo("xdotool type --delay 40 '" + t + "'");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // The client on this screen.
    std::unique_ptr<Client> start_on_screen(const std::string& tag, std::vector<std::string> args = {})
    {
        return start_client(tag, std::move(args),
                            {{"DISPLAY", x.name()}, {"CORVEL_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", "xcb"}});
    }
};

} // namespace e2e
