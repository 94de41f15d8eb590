// The tray of the real client on a desktop with a system tray (Xvfb, openbox, trayer), against
// the test bed's Dovecot: with MIN on the minimised main window leaves the tray window and an
// icon in the system tray; new mail that the account's poll fetches makes both flash; the new
// message, chosen in the tray's menu under its account and Inbox, opens in its read window, and
// the flashing has stopped with the menu. Skipped without Dovecot, Xvfb, openbox, trayer,
// xdotool, xprop, xwininfo or ImageMagick's import.
#include <cstdio>
#include <set>
#include <sstream>

#include "tests/e2e/desktop.h"
#include "tests/transport/testbed.h"

namespace e2e {
namespace {

const char kNewMail[] =
    "From: Tray Sender <tray@example.net>\r\nTo: alice@example.org\r\nSubject: Flashing news\r\n"
    "Message-ID: <tray1@example.net>\r\nDate: Mon, 01 Jan 2024 10:00:00 +0000\r\n\r\nOpened from the tray.\r\n";

struct Box
{
    int x = 0, y = 0, w = 0, h = 0;
};

class TrayE2E : public MailStoreTest
{
protected:
    testbed::Dovecot dc;
    Desktop desk;

    Box geometry(const std::string& id)
    {
        Box b;
        std::istringstream in(desk.sh("xdotool getwindowgeometry --shell " + id));
        for (std::string l; std::getline(in, l);)
        {
            size_t eq = l.find('=');
            int v = eq == std::string::npos ? 0 : std::atoi(l.c_str() + eq + 1);
            if (l.rfind("X=", 0) == 0)
                b.x = v;
            else if (l.rfind("Y=", 0) == 0)
                b.y = v;
            else if (l.rfind("WIDTH=", 0) == 0)
                b.w = v;
            else if (l.rfind("HEIGHT=", 0) == 0)
                b.h = v;
        }
        return b;
    }

    // The tray window: the client's visible window at the top-left corner that is no wider than
    // a line of text ("" when none shows within 30 s).
    std::string tray_window()
    {
        std::string found;
        eventually([&] {
            std::istringstream in(desk.sh("xdotool search --onlyvisible --class '^corvel$'"));
            for (std::string id; std::getline(in, id);)
            {
                Box b = geometry(id);
                if (b.y < 100 && b.h < 60 && b.w > 40)
                    found = id;
            }
            return !found.empty();
        }, 30);
        return found;
    }

    // The client's icon in the system tray (its screen box; empty when trayer shows none).
    Box tray_icon()
    {
        Box b;
        std::istringstream in(desk.sh("xwininfo -root -tree"));
        for (std::string l; std::getline(in, l);)
            if (l.find("(\"corvel\" \"corvel\")") != std::string::npos)
            {
                // "... 22x30+0+0  +1001+737": the size, then the place on the screen, in trayer's
                // panel at the bottom (the tray window itself stands at the top).
                std::istringstream f(l.substr(l.find(")") + 1));
                std::string size, place;
                f >> size >> place;
                int w = 0, h = 0, x = 0, y = 0;
                if (std::sscanf(size.c_str(), "%dx%d", &w, &h) == 2 && std::sscanf(place.c_str(), "+%d+%d", &x, &y) == 2 &&
                    x > 800 && y > 700)
                    b = Box{x, y, w, h};
            }
        return b;
    }

    // The colours one screen point shows over about three seconds (sampled every 200 ms).
    std::set<std::string> colours(int x, int y)
    {
        std::set<std::string> seen;
        for (int i = 0; i < 15; i++)
        {
            seen.insert(desk.pixel(x, y));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return seen;
    }
};

TEST_F(TrayE2E, NewMailFlashesTheTrayAndItsMenuOpensTheMessage)
{
    if (!testbed::DovecotAvailable())
        GTEST_SKIP() << "dovecot is not installed";
    if (std::string why = Desktop::missing(true); !why.empty())
        GTEST_SKIP() << why;
    if (xvfb::which("import").empty() || xvfb::which("xwininfo").empty())
        GTEST_SKIP() << "import (ImageMagick) or xwininfo is not installed";
    testbed::DovecotOptions dopt;
    dopt.submission = false;
    ASSERT_TRUE(dc.Start(dopt)) << dc.Log();
    fs::path demo = root / "demo";
    spill(root / "pass", "alicepw\n");
    RunResult r = corvsend_test::run_program(
        {DEMO_STORE_PROGRAM, "--messages", "0", "--pop3", "127.0.0.1:" + std::to_string(dc.pop3_port), "--user",
         "alice", "--password-file", (root / "pass").string(), "--poll", "2", "--global", "MIN=1", demo.string()},
        root, {}, root);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    ASSERT_EQ(desk.start(root, true), "");
    Client c(demo, {}, root / "client.err", desk.client_env());
    ASSERT_TRUE(c.started());
    std::string main = desk.focused("^Corvel - ");
    ASSERT_FALSE(main.empty()) << c.log() << c.err();
    desk.sh("xdotool windowminimize " + main);
    std::string tray = tray_window();
    ASSERT_FALSE(tray.empty()) << "no tray window\n" << c.log();
    Box t = geometry(tray), icon = tray_icon();
    ASSERT_GT(icon.w, 0) << "no icon in the system tray\n" << desk.sh("xwininfo -root -tree");
    // A point of the tray window's background, and the middle of the icon.
    int tx = t.x + 2, ty = t.y + 2, ix = icon.x + icon.w / 2, iy = icon.y + icon.h / 2;
    EXPECT_EQ(colours(tx, ty).size(), 1u) << "the tray flashes before any mail came";

    ASSERT_TRUE(dc.AddMessage("alice", kNewMail));
    EXPECT_TRUE(eventually([&] { return colours(tx, ty).size() == 2; }, 60)) << "the tray window does not flash\n"
                                                                              << c.log();
    EXPECT_EQ(colours(ix, iy).size(), 2u) << "the tray icon does not flash";

    // The menu: the account (Home, marked as having unread mail), its Inbox, the new message.
    desk.sh("xdotool mousemove " + std::to_string(t.x + t.w / 2) + " " + std::to_string(t.y + t.h / 2) + " click 3");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    desk.keys("Down Right Up Right Return");
    EXPECT_FALSE(desk.window("^Read: .*Flashing news", 30).empty()) << c.log();
    EXPECT_EQ(colours(tx, ty).size(), 1u) << "the tray flashes on after its menu was shown";
    EXPECT_EQ(c.close(), 0) << c.err();
}

} // namespace
} // namespace e2e
