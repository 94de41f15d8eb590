// The server view of the real client on a desktop of its own (Xvfb with openbox), driven by keys,
// against the test bed's Dovecot: F4 in the main window opens the account's view, which lists
// what waits on the server; three rows marked to copy are filed in the Inbox byte for byte and
// stay on the server, marked to move they go from there; the program ends cleanly while a refresh
// waits for a slow server. Skipped without Dovecot, Xvfb, openbox or xdotool.
#include <cstdio>
#include <sstream>

#include "tests/e2e/desktop.h"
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

// How often text stands in log.
size_t times(const std::string& log, const std::string& text)
{
    size_t n = 0;
    for (size_t p = log.find(text); p != std::string::npos; p = log.find(text, p + 1))
        n++;
    return n;
}

// True when the view's refreshes that began (at least n) have all ended.
bool refreshed(const std::string& log, size_t n)
{
    size_t began = 0, ended = 0;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.find("svrview_on_refresh(") != std::string::npos)
        {
            began += line.find("): enter") != std::string::npos;
            ended += line.find("): leave") != std::string::npos;
        }
    return began >= n && ended >= began;
}

class ServerViewE2E : public MailStoreTest
{
protected:
    fs::path demo;
    testbed::Dovecot dc;
    Desktop desk;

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
    if (!testbed::DovecotAvailable())
        GTEST_SKIP() << "dovecot is not installed";
    if (std::string why = Desktop::missing(); !why.empty())
        GTEST_SKIP() << why;
    testbed::DovecotOptions dopt;
    dopt.submission = false;
    ASSERT_TRUE(dc.Start(dopt)) << dc.Log();
    for (int i = 1; i <= 20; i++)
        ASSERT_TRUE(dc.AddMessage("alice", message(i)));
    spill(root / "pass", "alicepw\n");
    RunResult r = corvsend_test::run_program(
        {DEMO_STORE_PROGRAM, "--messages", "4", "--pop3", "127.0.0.1:" + std::to_string(dc.pop3_port), "--user",
         "alice", "--password-file", (root / "pass").string(), "--server-view", demo.string()},
        root, {}, root);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    ASSERT_EQ(desk.start(root), "");
    Client c(demo, {}, root / "client.err", desk.client_env());
    ASSERT_TRUE(c.started());
    ASSERT_FALSE(desk.focused("^Corvel - ").empty()) << c.log() << c.err();
    EXPECT_FALSE(c.logged("svrview_on_refresh")) << "the view opens only when asked for";
    desk.keys("F4");
    ASSERT_TRUE(eventually([&] { return refreshed(c.log(), 1); }, 60)) << c.log();
    ASSERT_FALSE(desk.focused("^Remote Control - Home$").empty()) << c.log();
    // Tab puts the focus into the list; the cursor starts on the first row.
    desk.keys("Tab Down shift+Down shift+Down ctrl+c ctrl+t");
    ASSERT_TRUE(c.wait_log("svrview_on_transfer: leave", 60)) << c.log();
    bool same = false;
    for (int i : {2, 3, 4})
    {
        EXPECT_EQ(filed(i, &same), 1) << "message " << i;
        EXPECT_TRUE(same) << "message " << i;
    }
    EXPECT_EQ(filed(1, &same) + filed(5, &same), 0);
    EXPECT_EQ(dc.MessageCount("alice"), 20) << "copies stay on the server";

    // The mark items come back with the idle update after the transfer.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    desk.keys("ctrl+m ctrl+t");
    ASSERT_TRUE(eventually([&] { return times(c.log(), "svrview_on_transfer: leave") > 1; }, 60)) << c.log();
    EXPECT_TRUE(eventually([&] { return dc.MessageCount("alice") == 17; }, 30)) << "moved messages leave the server";
    for (int i : {2, 3, 4})
        EXPECT_EQ(filed(i, &same), 2) << "message " << i << " filed by the copy and by the move";
    // A move is followed by a refresh of the list.
    EXPECT_TRUE(eventually([&] { return refreshed(c.log(), 2); }, 60)) << c.log();
    EXPECT_EQ(c.close(), 0) << c.err();
}

// With SVRSORTORDER 1 the list shows the server's messages last first: the same keys that mark
// messages 2 to 4 in server order mark 19 to 17.
TEST_F(ServerViewE2E, ReversedOrderMarksFromTheLastMessage)
{
    if (!testbed::DovecotAvailable())
        GTEST_SKIP() << "dovecot is not installed";
    if (std::string why = Desktop::missing(); !why.empty())
        GTEST_SKIP() << why;
    testbed::DovecotOptions dopt;
    dopt.submission = false;
    ASSERT_TRUE(dc.Start(dopt)) << dc.Log();
    for (int i = 1; i <= 20; i++)
        ASSERT_TRUE(dc.AddMessage("alice", message(i)));
    spill(root / "pass", "alicepw\n");
    RunResult r = corvsend_test::run_program(
        {DEMO_STORE_PROGRAM, "--messages", "4", "--pop3", "127.0.0.1:" + std::to_string(dc.pop3_port), "--user",
         "alice", "--password-file", (root / "pass").string(), "--server-view", "--global", "SVRSORTORDER=1",
         demo.string()},
        root, {}, root);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    ASSERT_EQ(desk.start(root), "");
    Client c(demo, {}, root / "client.err", desk.client_env());
    ASSERT_TRUE(c.started());
    ASSERT_FALSE(desk.focused("^Corvel - ").empty()) << c.log() << c.err();
    desk.keys("F4");
    ASSERT_TRUE(eventually([&] { return refreshed(c.log(), 1); }, 60)) << c.log();
    ASSERT_FALSE(desk.focused("^Remote Control - Home$").empty()) << c.log();
    desk.keys("Tab Down shift+Down shift+Down ctrl+c ctrl+t");
    ASSERT_TRUE(c.wait_log("svrview_on_transfer: leave", 60)) << c.log();
    bool same = false;
    for (int i : {19, 18, 17})
    {
        EXPECT_EQ(filed(i, &same), 1) << "message " << i;
        EXPECT_TRUE(same) << "message " << i;
    }
    EXPECT_EQ(filed(20, &same) + filed(16, &same) + filed(2, &same), 0);
    EXPECT_EQ(c.close(), 0) << c.err();
}

// The program is closed while the view's refresh of 200 headers waits in the middle of header
// 40 for a server that has fallen silent, by F3 in the main window (the view's end stops the
// thread and shuts its session) and by SIGTERM (which asks every thread to end): either way it
// ends at once with exit code 0, the sanitizers of the test build finding no leak and nothing
// used after it was freed, without waiting for the server.
TEST_F(ServerViewE2E, ProgramEndsWhileARefreshWaitsForASlowServer)
{
    if (std::string why = Desktop::missing(); !why.empty())
        GTEST_SKIP() << why;
    using Step = testbed::ScriptedPeer::Step;
    std::vector<Step> steps = {Step{"+OK\r\nUIDL\r\n.\r\n"}, Step{"+OK\r\n"}, Step{"+OK\r\n"},
                               Step{"+OK 200 20000\r\n"}};
    for (int k = 1; k <= 200; k++)
    {
        std::string n = std::to_string(k);
        steps.push_back(Step{"+OK " + n + " 100\r\n", true, false, 5});
        steps.push_back(Step{"+OK\r\nSubject: slow " + n + "\r\n" + (k == 40 ? "" : "\r\n.\r\n")});
        if (k == 40)
            steps.push_back(Step{"\r\n.\r\n", false, false, 300000});
        steps.push_back(Step{"+OK " + n + " u" + n + "\r\n"});
    }
    ASSERT_EQ(desk.start(root), "");
    spill(root / "pass", "alicepw\n");
    for (bool by_key : {true, false})
    {
        SCOPED_TRACE(by_key ? "F3" : "SIGTERM");
        fs::path store_dir = root / (by_key ? "demo-key" : "demo-term");
        testbed::ScriptedPeer slow;
        ASSERT_TRUE(slow.Start("+OK slow server\r\n", steps));
        RunResult r = corvsend_test::run_program(
            {DEMO_STORE_PROGRAM, "--messages", "4", "--pop3", "127.0.0.1:" + std::to_string(slow.port), "--user",
             "alice", "--password-file", (root / "pass").string(), "--server-view", store_dir.string()},
            root, {}, root);
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        Client c(store_dir, {}, root / "client.err", desk.client_env());
        ASSERT_TRUE(c.started());
        ASSERT_FALSE(desk.focused("^Corvel - ").empty()) << c.log() << c.err();
        desk.keys("F4");
        ASSERT_TRUE(eventually([&] { return slow.Received().size() >= 4 + 3 * 39 + 2; }, 60)) << c.log();
        ASSERT_FALSE(desk.focused("^Remote Control - Home$").empty()) << c.log();
        auto t0 = std::chrono::steady_clock::now();
        int rc = -1;
        if (by_key)
        {
            ASSERT_FALSE(desk.focused("^Corvel - ").empty()) << c.log();
            desk.keys("F3");
            rc = c.wait(60);
        }
        else
            rc = c.close(60);
        EXPECT_EQ(rc, 0) << c.err();
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
        EXPECT_EQ(c.err().find("Sanitizer"), std::string::npos) << c.err();
        std::string log = c.log();
        EXPECT_TRUE(refreshed(log, 1)) << log;
        if (by_key)
        {
            EXPECT_NE(log.find("svrview_end_threads: the view's threads have ended"), std::string::npos) << log;
        }
        slow.Stop();
    }
}

} // namespace
} // namespace e2e
