// A desktop for end-to-end tests of the real client: a virtual screen (Xvfb) with openbox as its
// window manager and, when asked, trayer as its system tray; xdotool and xprop drive and read it
// as a person's keys and mouse would.
#pragma once

#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "tests/display/xvfb_server.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {

class Desktop
{
public:
    ~Desktop()
    {
        for (pid_t* p : {&tray_, &wm_})
            if (*p > 0)
            {
                kill(*p, SIGTERM);
                reap(*p, 10);
                *p = -1;
            }
    }

    // What is missing for a desktop ("" when every program is there); with_tray: trayer too.
    static std::string missing(bool with_tray = false)
    {
        for (const char* prog : {"Xvfb", "openbox", "xdotool", "xprop"})
            if (xvfb::which(prog).empty())
                return std::string(prog) + " is not installed";
        return with_tray && xvfb::which("trayer").empty() ? "trayer is not installed" : "";
    }

    // Starts the screen and openbox (files below root), with_tray trayer at the bottom right.
    // "" when up, else what failed.
    std::string start(const fs::path& root, bool with_tray = false)
    {
        if (!x_.start())
            return "no Xvfb could be started";
        fs::create_directories(root / "home");
        std::vector<std::string> env = child_env({{"DISPLAY", x_.name()},
                                                  {"HOME", (root / "home").string()},
                                                  {"XDG_CONFIG_HOME", (root / "home").string()}});
        wm_ = spawn({xvfb::which("openbox")}, root, env, root / "openbox.out", root / "openbox.err");
        if (!eventually([&] { return sh("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos; },
                        10))
            return "openbox did not start";
        if (with_tray)
        {
            // Started on a window manager that has settled, trayer maps its panel.
            std::this_thread::sleep_for(std::chrono::seconds(1));
            tray_ = spawn({xvfb::which("trayer"), "--edge", "bottom", "--align", "right", "--widthtype", "pixel",
                           "--width", "120", "--height", "32"},
                          root, env, root / "trayer.out", root / "trayer.err");
            if (!eventually([&] { return !sh("xdotool search --onlyvisible --classname '^panel$'").empty(); }, 20))
                return "trayer did not start: " + slurp(root / "trayer.err");
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        return "";
    }

    // The environment of a client on this screen.
    std::map<std::string, std::optional<std::string>> client_env() const
    {
        return {{"DISPLAY", x_.name()}, {"CORVEL_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", "xcb"}};
    }

    // A command line run on the screen: its standard output.
    std::string sh(const std::string& cmd) const
    {
        return shell_output("env DISPLAY=" + x_.name() + " " + cmd + " 2>/dev/null");
    }

    // The first visible window whose title matches the pattern, "" when none shows in limit_s.
    std::string window(const std::string& pattern, int limit_s = 30) const
    {
        std::string id;
        eventually([&] {
            id = sh("xdotool search --onlyvisible --name '" + pattern + "'");
            return !id.empty();
        }, limit_s);
        return id.substr(0, id.find('\n'));
    }

    // True once the window has the focus (within limit_s).
    bool active(const std::string& id, int limit_s = 20) const
    {
        return eventually([&] { return sh("xdotool getactivewindow") == id + "\n"; }, limit_s);
    }

    // The window, focused and settled, "" when it never shows or never gets the focus.
    std::string focused(const std::string& pattern, int limit_s = 60) const
    {
        std::string id = window(pattern, limit_s);
        if (id.empty())
            return id;
        if (!active(id, 3))
            sh("xdotool windowactivate --sync " + id);
        if (!active(id))
            return "";
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        return id;
    }

    void keys(const std::string& k) const { sh("xdotool key --delay 150 " + k); }

    // The colour ("#RRGGBB") of one screen pixel.
    std::string pixel(int x, int y) const
    {
        std::string t = sh("import -window root -crop 1x1+" + std::to_string(x) + "+" + std::to_string(y) + " txt:-");
        size_t at = t.find('#', t.find('\n'));
        return at == std::string::npos ? "" : t.substr(at, 7);
    }

private:
    xvfb::Server x_;
    pid_t wm_ = -1, tray_ = -1;
};

} // namespace e2e
