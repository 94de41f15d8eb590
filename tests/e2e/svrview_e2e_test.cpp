// The server view of the real client on a screen of its own (Xvfb), driven by keys, against the
// test bed's Dovecot: the account fetches through its view at the start; three rows marked to
// copy are filed in the Inbox byte for byte and stay on the server, marked to move they go from
// there. Skipped without Dovecot, Xvfb or xdotool.
#include <cstdio>

#include "tests/display/xvfb_server.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/transport/testbed.h"

namespace e2e {
namespace {

std::string message(int i)
{
    std::string n = std::to_string(i);
    return "From: Sender " + n + " <s" + n + "@example.net>\r\nTo: alice@example.org\r\nSubject: waiting " + n +
           "\r\nMessage-ID: <sv" + n + "@example.net>\r\nDate: Mon, 01 Jan 2024 10:" + (i < 10 ? "0" : "") + n +
           ":00 +0000\r\n\r\nText " + n + "\r\n..two dots\r\n";
}

// Runs a shell command line on the test's screen; its exit code.
int on_screen(const xvfb::Server& x, const std::string& cmd)
{
    return std::system(("env DISPLAY=" + x.name() + " " + cmd + " > /dev/null 2>&1").c_str());
}

class ServerViewE2E : public MailStoreTest
{
protected:
    fs::path demo;
    testbed::Dovecot dc;
    xvfb::Server x;

    void SetUp() override
    {
        MailStoreTest::SetUp();
        demo = root / "demo";
    }

    // The Inbox files holding message i, each compared with it byte for byte.
    int filed(int i, bool* same)
    {
        *same = true;
        auto files = testbed::FilesContaining((demo / "Home00.act" / "inbox.fld").string(),
                                              "Message-ID: <sv" + std::to_string(i) + "@example.net>");
        for (const std::string& f : files)
            *same = *same && slurp(f) == message(i);
        return (int)files.size();
    }
};

TEST_F(ServerViewE2E, KeysMarkThreeRowsToCopyThenToMove)
{
    if (!testbed::DovecotAvailable() || xvfb::which("Xvfb").empty() || xvfb::which("xdotool").empty())
        GTEST_SKIP() << "dovecot, Xvfb or xdotool is not installed";
    testbed::DovecotOptions dopt;
    dopt.submission = false;
    ASSERT_TRUE(dc.Start(dopt)) << dc.Log();
    for (int i = 1; i <= 20; i++)
        ASSERT_TRUE(dc.AddMessage("alice", message(i)));
    spill(root / "pass", "alicepw\n");
    RunResult r = corvsend_test::run_program(
        {DEMO_STORE_PROGRAM, "--messages", "4", "--pop3", "127.0.0.1:" + std::to_string(dc.pop3_port), "--user",
         "alice", "--password-file", (root / "pass").string(), "--start-fetch", "--server-view", demo.string()},
        root, {}, root);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    ASSERT_TRUE(x.start()) << "no Xvfb could be started";
    Client c(demo, {}, root / "client.err",
             {{"DISPLAY", x.name()}, {"CORVEL_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", "xcb"}});
    ASSERT_TRUE(c.started());
    ASSERT_TRUE(c.wait_log("svrview_on_refresh", 60)) << c.log();
    ASSERT_TRUE(c.wait_log("): leave", 60)) << c.log();
    ASSERT_EQ(on_screen(x, "xdotool search --sync --onlyvisible --name '^Remote Control - Home$' windowfocus --sync"), 0);
    // Tab puts the focus into the list; the cursor starts on the first row.
    ASSERT_EQ(on_screen(x, "xdotool key --delay 200 Tab Down shift+Down shift+Down ctrl+c ctrl+t"), 0);
    ASSERT_TRUE(c.wait_log("svrview_on_transfer: leave", 60)) << c.log();
    bool same = false;
    for (int i : {2, 3, 4})
    {
        EXPECT_EQ(filed(i, &same), 1) << "message " << i;
        EXPECT_TRUE(same) << "message " << i;
    }
    EXPECT_EQ(filed(1, &same) + filed(5, &same), 0);
    EXPECT_EQ(dc.MessageCount("alice"), 20) << "copies stay on the server";

    size_t transfers = 1;
    // The mark items come back with the idle update after the transfer.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_EQ(on_screen(x, "xdotool key --delay 200 ctrl+m ctrl+t"), 0);
    ASSERT_TRUE(eventually([&] {
        std::string log = c.log();
        size_t n = 0;
        for (size_t p = log.find("svrview_on_transfer: leave"); p != std::string::npos;
             p = log.find("svrview_on_transfer: leave", p + 1))
            n++;
        return n > transfers;
    }, 60)) << c.log();
    EXPECT_TRUE(eventually([&] { return dc.MessageCount("alice") == 17; }, 30)) << "moved messages leave the server";
    for (int i : {2, 3, 4})
        EXPECT_EQ(filed(i, &same), 2) << "message " << i << " filed by the copy and by the move";
    EXPECT_EQ(c.close(), 0) << c.err();
}

} // namespace
} // namespace e2e
