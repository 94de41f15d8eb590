// The read window in the real client on a screen of its own (Xvfb): a message file of the
// command line opens in a read window, its attached message opens in a window of its own by a
// double click, Esc closes that one and F9 deletes the shown message. Skipped without Xvfb or
// xdotool.
#include <cstdio>

#include "tests/display/xvfb_server.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

using xvfb::window;
using xvfb::xdotool;

class ReadWinE2E : public MailStoreTest
{
};

TEST_F(ReadWinE2E, CommandLineMessageOpensAndItsAttachedMessageOpensInItsOwnWindow)
{
    if (xvfb::which("Xvfb").empty() || xvfb::which("xdotool").empty())
        GTEST_SKIP() << "Xvfb or xdotool is not installed";
    xvfb::Server x;
    ASSERT_TRUE(x.start()) << "no Xvfb could be started";
    make_account("acme.act", "Acme", "jane@example.org", {ini_int("PROMDELMES", 0)});
    fs::path msg = root / "forwarded.eml";
    spill(msg, "From: Ann Example <ann@example.org>\nTo: Bob <bob@example.org>\nSubject: Forwarded\n"
               "Date: Thu, 3 Dec 2026 14:00:00 +0000\nMIME-Version: 1.0\n"
               "Content-Type: multipart/mixed; boundary=\"m\"\n\n--m\nContent-Type: text/plain\n\n"
               "See the forwarded message.\n--m\nContent-Type: message/rfc822\n\n"
               "From: Carol <carol@example.org>\nTo: Ann <ann@example.org>\nSubject: The original\n\n"
               "Inner body.\n--m--\n");
    auto client = start_client("client", {"-msg", msg.string()},
                               {{"DISPLAY", x.name()}, {"CORVEL_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", "xcb"}});
    ASSERT_TRUE(client->started());
    ASSERT_TRUE(client->wait_ready()) << client->log() << client->err();
    std::string outer;
    ASSERT_TRUE(eventually([&] { return !(outer = window(x, "Read: Forwarded - From: Ann Example")).empty(); }, 30))
        << client->log();

    // The attachment list's first icon lies 23 pixels right of the window's left edge and 77
    // above its bottom.
    xdotool(x, "windowactivate --sync " + outer);
    std::string geo = xdotool(x, "getwindowgeometry --shell " + outer);
    int wx = 0, wy = 0, ww = 0, wh = 0;
    for (const char* key : {"X=", "Y=", "WIDTH=", "HEIGHT="})
    {
        size_t at = geo.find(std::string("\n") + key);
        at = at == std::string::npos ? geo.find(key) : at + 1;
        ASSERT_NE(at, std::string::npos) << geo;
        int v = std::atoi(geo.c_str() + at + std::strlen(key));
        (key[0] == 'X' ? wx : key[0] == 'Y' ? wy : key[0] == 'W' ? ww : wh) = v;
    }
    ASSERT_GT(ww, 0) << geo;
    std::string inner;
    for (int attempt = 0; attempt < 10 && inner.empty(); attempt++)
    {
        xdotool(x, "mousemove " + std::to_string(wx + 23) + " " + std::to_string(wy + wh - 77) +
                       " click --repeat 2 --delay 80 1");
        eventually([&] { return !(inner = window(x, "Read: The original - From: Carol")).empty(); }, 2);
    }
    ASSERT_FALSE(inner.empty()) << geo << client->log();

    // Esc closes the inner window; F9 deletes the outer message and the window goes with it. Each
    // key goes once its window holds the focus (a loaded machine may take a while).
    bool closed = false;
    for (int attempt = 0; attempt < 3 && !closed; attempt++)
    {
        xdotool(x, "windowactivate --sync " + inner);
        eventually([&] { return xdotool(x, "getactivewindow").find(inner) != std::string::npos; }, 10);
        xdotool(x, "key Escape");
        closed = eventually([&] { return window(x, "Read: The original - From: Carol").empty(); }, 15);
    }
    EXPECT_TRUE(closed) << client->log();
    bool gone = false;
    for (int attempt = 0; attempt < 3 && !gone; attempt++)
    {
        xdotool(x, "windowactivate --sync " + outer);
        eventually([&] { return xdotool(x, "getactivewindow").find(outer) != std::string::npos; }, 10);
        xdotool(x, "key F9");
        gone = eventually([&] { return window(x, "Read: Forwarded - From: Ann Example").empty(); }, 15);
    }
    EXPECT_TRUE(gone) << client->log();
    EXPECT_TRUE(client->logged("ReadWinWndProc: WM_CLOSE"));
    EXPECT_EQ(client->close(), 0) << client->err();
    EXPECT_EQ(client->err().find("AddressSanitizer"), std::string::npos) << client->err();
}

} // namespace
} // namespace e2e
