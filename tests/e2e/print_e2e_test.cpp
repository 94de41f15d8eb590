// Printing in the real client on a screen of its own (Xvfb with openbox): Ctrl+P in the read
// window opens the Print dialog, OK on the PDF queue asks for the file's name, and the PDF
// file holds the message. Skipped without Xvfb, openbox, xdotool or pdftotext.
#include <cstdio>

#include "tests/display/xvfb_server.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

using xvfb::window;
using xvfb::xdotool;

// Waits until the window titled title holds the focus; its id, "" when it never does.
std::string focused(const xvfb::Server& x, const std::string& title)
{
    std::string id;
    eventually([&] {
        id = window(x, title);
        if (id.empty())
            return false;
        xdotool(x, "windowactivate --sync " + id);
        return xdotool(x, "getactivewindow").find(id) != std::string::npos;
    }, 30);
    return id;
}

class PrintE2E : public MailStoreTest
{
};

TEST_F(PrintE2E, CtrlPInTheReadWindowPrintsTheMessageToAPdfFile)
{
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "pdftotext"})
        if (xvfb::which(tool).empty())
            GTEST_SKIP() << tool << " is not installed";
    xvfb::Server x;
    ASSERT_TRUE(x.start()) << "no Xvfb could be started";
    fs::create_directories(root / "wm");
    pid_t wm = spawn({xvfb::which("openbox")}, root,
                     {"DISPLAY=" + x.name(), "HOME=" + (root / "wm").string(), "XDG_CONFIG_HOME=" + (root / "wm").string()},
                     root / "openbox.out", root / "openbox.err");
    ASSERT_GT(wm, 0);
    make_account("acme.act", "Acme", "jane@example.org");
    fs::path msg = root / "letter.eml";
    spill(msg, "From: Ann Example <ann@example.org>\nTo: Bob <bob@example.org>\nSubject: Quarterly sales\n"
               "Date: Thu, 3 Dec 2026 14:00:00 +0000\n\nThe numbers of the quarter in words:\n"
               "sales went up by a tenth.\n");
    // No CUPS scheduler: the PDF queue is the only one.
    auto client = start_client("client", {"-msg", msg.string()},
                               {{"DISPLAY", x.name()}, {"CORVEL_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", "xcb"},
                                {"CUPS_SERVER", (root / "no-cups.sock").string()}});
    ASSERT_TRUE(client->started());
    ASSERT_TRUE(client->wait_ready()) << client->log() << client->err();
    std::string read = focused(x, "Read: Quarterly sales - From: Ann Example");
    ASSERT_FALSE(read.empty()) << client->log();

    std::string dlg;
    for (int attempt = 0; attempt < 3 && dlg.empty(); attempt++)
    {
        xdotool(x, "windowactivate --sync " + read);
        xdotool(x, "key ctrl+p");
        eventually([&] { return !(dlg = window(x, "Print")).empty(); }, 10);
    }
    ASSERT_FALSE(dlg.empty()) << client->log();
    ASSERT_FALSE(focused(x, "Print").empty());
    xdotool(x, "key Return");
    ASSERT_FALSE(focused(x, "Print To PDF File").empty()) << client->log();
    fs::path out = root / "quarter.pdf";
    xdotool(x, "key ctrl+a");
    xdotool(x, "type --delay 20 '" + out.string() + "'");
    xdotool(x, "key Return");
    ASSERT_TRUE(eventually([&] { return fs::exists(out); }, 30)) << client->log() << client->err();

    std::string text;
    FILE* p = popen(("pdftotext -layout '" + out.string() + "' - 2>&1").c_str(), "r");
    char buf[512];
    while (p && std::fgets(buf, sizeof buf, p))
        text += buf;
    if (p)
        pclose(p);
    for (const char* s : {"Quarterly sales", "Page 1", "Ann Example <ann@example.org>", "sales went up by a tenth."})
        EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;
    EXPECT_TRUE(client->logged("print_file: fname_in")) << client->log();

    EXPECT_EQ(client->close(), 0) << client->err();
    EXPECT_EQ(client->err().find("AddressSanitizer"), std::string::npos) << client->err();
    kill(wm, SIGTERM);
    reap(wm, 10);
}

} // namespace
} // namespace e2e
