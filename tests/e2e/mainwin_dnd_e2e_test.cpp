// Drag and drop and the mailto request in the real client under a virtual screen (Xvfb with
// openbox), driven with the mouse and keys through xdotool as a person would: a message dragged
// from the list onto another folder moves (files and both folder.bag indexes agree); dragged out
// onto another program it arrives there as the file URL of its message file; a second start with
// a mailto URL opens the composition with To, Subject and Cc. Skipped without Xvfb, openbox or
// xdotool.
#include <set>

#include "tests/display/xvfb_server.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

std::set<std::string> names(const fs::path& folder)
{
    std::vector<std::string> v = message_files(folder);
    return {v.begin(), v.end()};
}

std::set<std::string> bag_names(const fs::path& folder)
{
    std::set<std::string> out;
    for (const std::string& l : bag_lines(folder / "folder.bag"))
    {
        std::vector<std::string> f = bag_fields(l);
        if (f.size() > 10)
            out.insert(f[10]);
    }
    return out;
}

class MainWinDndScreen : public MailStoreTest
{
protected:
    xvfb::Server x;
    pid_t wm = -1, sink = -1;
    fs::path demo, inbox, family;
    int wx = 0, wy = 0; // the main window's client area on the screen

    void SetUp() override
    {
        MailStoreTest::SetUp();
        for (const char* tool : {"Xvfb", "openbox", "xdotool", "xprop"})
            if (xvfb::which(tool).empty())
                GTEST_SKIP() << tool << " is not installed";
        ASSERT_TRUE(x.start());
        fs::create_directories(root / "home");
        wm = spawn({xvfb::which("openbox")}, root,
                   child_env({{"DISPLAY", x.name()}, {"HOME", (root / "home").string()},
                              {"XDG_CONFIG_HOME", (root / "home").string()}}),
                   root / "openbox.out", root / "openbox.err");
        ASSERT_TRUE(eventually([&] { return sh("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos; }, 10));
        demo = root / "demo";
        RunResult r = corvsend_test::run_program({DEMO_STORE_PROGRAM, "--messages", "4", demo.string()}, root, {}, root);
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        inbox = demo / "Home00.act" / "inbox.fld";
        family = demo / "Home00.act" / "Family00.fld";
    }

    void TearDown() override
    {
        for (pid_t* p : {&sink, &wm})
            if (*p > 0)
            {
                kill(*p, SIGTERM);
                reap(*p, 10);
            }
        MailStoreTest::TearDown();
    }

    std::map<std::string, std::optional<std::string>> screen_env()
    {
        return {{"DISPLAY", x.name()}, {"CORVEL_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", "xcb"}};
    }
    std::string sh(const std::string& cmd) { return shell_output("env DISPLAY=" + x.name() + " " + cmd + " 2>/dev/null"); }
    static std::string xy(int x, int y) { return std::to_string(x) + " " + std::to_string(y); }

    // Starts the client, places its window and opens the first account's Inbox with keys; the
    // tree then shows Home, Drafts, Family, Inbox ... and the list the Inbox's four messages.
    std::unique_ptr<Client> start_main()
    {
        auto c = std::make_unique<Client>(demo, std::vector<std::string>{}, root / "client.err", screen_env());
        std::string id;
        eventually([&] {
            id = sh("xdotool search --onlyvisible --name '^Corvel - '");
            id = id.substr(0, id.find('\n'));
            return !id.empty() && sh("xdotool getactivewindow") == id + "\n";
        }, 60);
        EXPECT_FALSE(id.empty()) << c->log() << c->err();
        EXPECT_TRUE(c->wait_ready()) << c->log();
        sh("xdotool windowmove " + id + " 10 30 windowsize " + id + " 600 500");
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        std::string geo = sh("xdotool getwindowgeometry --shell " + id);
        for (const char* key : {"X=", "Y="})
        {
            size_t at = geo.find(key);
            (key[0] == 'X' ? wx : wy) = at == std::string::npos ? 0 : std::atoi(geo.c_str() + at + 2);
        }
        sh("xdotool key --delay 200 Right Right Down Down");
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return c;
    }

    // A drag with button 2 (the right button) from (x0, y0) to (x1, y1) in small steps.
    void drag(int x0, int y0, int x1, int y1)
    {
        sh("xdotool mousemove " + xy(x0, y0) + " mousedown 3");
        for (int i = 1; i <= 12; i++)
        {
            sh("xdotool mousemove " + xy(x0 + (x1 - x0) * i / 12, y0 + (y1 - y0) * i / 12));
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sh("xdotool mousemove " + xy(x1 + 2, y1));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        sh("xdotool mouseup 3");
    }

    // The list's second row and the tree's Family folder (rows of 20 pixels below the titles).
    int row_x() const { return wx + 320; }
    int row_y() const { return wy + 81; }
};

TEST_F(MainWinDndScreen, MessageDraggedOntoAFolderMoves)
{
    auto c = start_main();
    std::set<std::string> in_before = names(inbox), fam_before = names(family);
    ASSERT_EQ(in_before.size(), 4u);
    ASSERT_EQ(bag_names(inbox), in_before);
    drag(row_x(), row_y(), wx + 80, wy + 83);
    ASSERT_TRUE(eventually([&] { return names(family).size() == fam_before.size() + 1; }, 20)) << c->log();
    std::set<std::string> in_after = names(inbox), fam_after = names(family);
    EXPECT_EQ(in_after.size(), 3u);
    EXPECT_TRUE(eventually([&] { return bag_names(inbox) == in_after && bag_names(family) == fam_after; }, 20))
        << "the indexes do not list the files";
    std::vector<std::string> moved;
    std::set_difference(in_before.begin(), in_before.end(), in_after.begin(), in_after.end(), std::back_inserter(moved));
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_TRUE(fam_after.count(moved[0])) << moved[0];
    EXPECT_TRUE(c->wait_log("MainWinDropMsgDrag(01): leave", 20));
    EXPECT_EQ(c->close(), 0) << c->err();
}

TEST_F(MainWinDndScreen, MessageDraggedOutArrivesAsTheFileUrlOfItsFile)
{
    fs::path sink_tool = fs::path(CORVEL_TEST_TOOLS_DIR) / "drop_sink";
    if (!fs::exists(sink_tool))
        GTEST_SKIP() << "no drop_sink";
    auto c = start_main();
    fs::path got = root / "sink.txt";
    sink = spawn({sink_tool.string(), "700", "100", got.string()}, root, child_env(screen_env()), root / "sink.out",
                 root / "sink.err");
    ASSERT_TRUE(eventually([&] { return fs::exists(got.string() + ".ready"); }, 30));
    std::set<std::string> before = names(inbox);
    drag(row_x(), row_y(), 850, 250);
    ASSERT_TRUE(eventually([&] { return fs::exists(got.string() + ".uri"); }, 20)) << c->log();
    std::string uri = slurp(got.string() + ".uri");
    ASSERT_EQ(uri.rfind("file://" + inbox.string() + "/", 0), 0u) << uri;
    std::string name = uri.substr(uri.rfind('/') + 1);
    name = name.substr(0, name.find_first_of("\r\n"));
    EXPECT_TRUE(before.count(name)) << name;
    // The other program took a copy: the message stays.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(names(inbox), before);
    EXPECT_EQ(bag_names(inbox), before);
    EXPECT_EQ(c->close(), 0) << c->err();
}

TEST_F(MainWinDndScreen, MailtoOfASecondStartOpensTheComposition)
{
    auto c = start_main();
    RunResult second = corvsend_test::run_program(
        {CORVEL_PROGRAM_PATH, "-cwd", demo.string(), "mailto:a@x?subject=Hi%20there&cc=b@y"}, demo, screen_env(), root);
    EXPECT_EQ(second.code, 0) << second.err;
    EXPECT_TRUE(c->wait_log("MainWinExternalMsgOpen: acct [Home] to [a@x] cc [b@y] subject [Hi there]", 30))
        << c->log();
    EXPECT_TRUE(eventually([&] { return !sh("xdotool search --onlyvisible --name '^Corvel \\[Home\\] - Hi there$'").empty(); },
                           30));
    EXPECT_FALSE(fs::exists(demo / "mailto.ext"));
    // The open composition would ask before the client ends: the fixture ends it.
}

} // namespace
} // namespace e2e
