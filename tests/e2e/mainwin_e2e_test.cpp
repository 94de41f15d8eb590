// The main window of the real client under a virtual screen (Xvfb with openbox), driven with
// keys and the mouse through xdotool as a person would: F2 fetches from the test bed's Dovecot
// and the new messages show in the list while the fetch status field changes; the account's poll
// timer fetches by itself; a column title's double click sorts; Save Window Position and five
// restarts keep the window's place and the tree's split; a message deleted from a folder read
// from its folder.bag goes to the Trash with its texts as they were. What the screen shows is read back
// with ImageMagick's import. Skipped without Xvfb, openbox, xdotool, import or dovecot.
#include "format/header.h"
#include "store/boolexpr.h"
#include "tests/display/xvfb_server.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/transport/testbed.h"

namespace e2e {
namespace {

struct Geometry
{
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Geometry&) const = default;
};

class MainWinScreen : public MailStoreTest
{
protected:
    xvfb::Server xserver;
    int display = -1;
    pid_t wm = -1;
    fs::path demo;

    void SetUp() override
    {
        MailStoreTest::SetUp();
        for (const char* tool : {"Xvfb", "openbox", "xdotool", "import", "xprop"})
            if (xvfb::which(tool).empty())
                GTEST_SKIP() << tool << " is not installed";
        ASSERT_TRUE(xserver.start());
        display = xserver.display();
        fs::create_directories(root / "home");
        std::vector<std::string> env = child_env({{"DISPLAY", ":" + std::to_string(display)},
                                                  {"HOME", (root / "home").string()},
                                                  {"XDG_CONFIG_HOME", (root / "home").string()}});
        wm = spawn({xvfb::which("openbox")}, root, env, root / "openbox.out", root / "openbox.err");
        ASSERT_TRUE(eventually([&] { return x11("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos; }, 10));
        demo = root / "demo";
    }

    void TearDown() override
    {
        if (wm > 0)
        {
            kill(wm, SIGTERM);
            reap(wm, 10);
        }
        MailStoreTest::TearDown();
    }

    std::string x11(const std::string& cmd)
    {
        return shell_output("env DISPLAY=:" + std::to_string(display) + " " + cmd + " 2>/dev/null");
    }

    std::unique_ptr<Client> start(const std::string& tag)
    {
        return std::make_unique<Client>(demo, std::vector<std::string>{}, root / (tag + ".err"),
                                        std::map<std::string, std::optional<std::string>>{
                                            {"DISPLAY", ":" + std::to_string(display)},
                                            {"CORVEL_DISPLAY", std::nullopt},
                                            {"QT_QPA_PLATFORM", "xcb"}});
    }

    // The main window once it shows and has the focus.
    std::string wait_main()
    {
        std::string id;
        eventually([&] {
            id = x11("xdotool search --onlyvisible --name '^Corvel - '");
            id = id.substr(0, id.find('\n'));
            return !id.empty() && x11("xdotool getactivewindow") == id + "\n";
        }, 120); // a start under a fully loaded machine (the whole suite at once) may take a minute
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return id;
    }

    Geometry geometry(const std::string& id)
    {
        Geometry g;
        std::istringstream in(x11("xdotool getwindowgeometry --shell " + id));
        for (std::string l; std::getline(in, l);)
        {
            auto eq = l.find('=');
            if (eq == std::string::npos)
                continue;
            std::string k = l.substr(0, eq);
            int v = std::atoi(l.c_str() + eq + 1);
            if (k == "X")
                g.x = v;
            else if (k == "Y")
                g.y = v;
            else if (k == "WIDTH")
                g.w = v;
            else if (k == "HEIGHT")
                g.h = v;
        }
        return g;
    }

    void keys(const std::string& k) { x11("xdotool key --delay 120 " + k); }

    // The pixels of a screen rectangle as ImageMagick's text form (one line per pixel).
    std::string pixels(int x, int y, int w, int h)
    {
        return x11("import -window root -crop " + std::to_string(w) + "x" + std::to_string(h) + "+" +
                   std::to_string(x) + "+" + std::to_string(y) + " txt:-");
    }

    // Rows the message list shows: its rows' separator lines (the details view draws one in the
    // button colour under every row) in the owner-drawn column at the list's left edge.
    int list_rows(const Geometry& g, int split) { return (int)separators(g, split).size(); }
    // The screen y of each row's separator line, top first.
    std::vector<int> separators(const Geometry& g, int split)
    {
        int top = g.y + 40;
        std::istringstream in(pixels(g.x + split + 11, top, 1, g.h - 80));
        std::vector<int> ys;
        for (std::string l; std::getline(in, l);)
            if (l.find("#D8D8D8") != std::string::npos)
                ys.push_back(top + std::atoi(l.c_str() + l.find(',') + 1));
        return ys;
    }

    // The demo store, its first account fetching from 127.0.0.1:port as alice.
    bool make_store(int port, int poll)
    {
        spill(root / "pass", "alicepw\n");
        std::vector<std::string> argv{DEMO_STORE_PROGRAM, "--messages", "4", "--pop3", "127.0.0.1:" + std::to_string(port),
                                      "--user", "alice", "--password-file", (root / "pass").string()};
        if (poll > 0)
            argv.insert(argv.end(), {"--poll", std::to_string(poll)});
        argv.push_back(demo.string());
        RunResult r = corvsend_test::run_program(argv, root, {}, root);
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        return r.code == 0;
    }

    // Places the window, opens the account Home in the tree (it has the focus, with Home
    // selected), goes to its Inbox (Drafts, Family, Inbox) and turns the preview pane off, all
    // with keys; the window's geometry.
    Geometry show_inbox(const std::string& win)
    {
        x11("xdotool windowmove " + win + " 10 10 windowsize " + win + " 900 650");
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        keys("Right Right Down Down ctrl+Prior");
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        return geometry(win);
    }

    // A picture of the screen in the build folder (tests/e2e-artefacts/NAME.png), for a look.
    void snap(const std::string& name)
    {
        fs::path dir = fs::path(CORVEL_TEST_TOOLS_DIR).parent_path() / "e2e-artefacts";
        fs::create_directories(dir);
        x11("import -window root " + (dir / (name + ".png")).string());
    }

    // The band at the window's bottom where the fetch status field lies (below the list's rows).
    std::string fetch_status(const Geometry& g) { return pixels(g.x + g.w / 3 + 8, g.y + g.h - 70, g.w / 3 - 20, 70); }
    std::string list_pixels(const Geometry& g) { return pixels(g.x + 190, g.y + 90, g.w - 200, 160); }
    // The first status field (the current folder's counts) inside its frame, read from the
    // window itself (where the window manager put it does not count).
    std::string status_line(const std::string& win, const Geometry& g)
    {
        return x11("import -window " + win + " -crop " + std::to_string(g.w / 3 - 20) + "x14+10+" + std::to_string(g.h - 19) +
                   " txt:-");
    }

    // A rectangle of the window itself as 0xRRGGBB pixels, rows top first.
    struct Picture
    {
        int w = 0, h = 0;
        std::vector<uint32_t> px;
        uint32_t at(int x, int y) const { return px[(size_t)y * w + x]; }
    };
    Picture window_picture(const std::string& win, int x, int y, int w, int h)
    {
        Picture p;
        p.w = w;
        p.h = h;
        p.px.assign((size_t)w * h, 0);
        std::istringstream in(x11("import -window " + win + " -depth 8 -crop " + std::to_string(w) + "x" + std::to_string(h) +
                                  "+" + std::to_string(x) + "+" + std::to_string(y) + " txt:-"));
        for (std::string l; std::getline(in, l);)
        {
            int px = 0, py = 0;
            size_t hash = l.find('#');
            if (l[0] == '#' || hash == std::string::npos || std::sscanf(l.c_str(), "%d,%d:", &px, &py) != 2 || px >= w ||
                py >= h)
                continue;
            p.px[(size_t)py * w + px] = (uint32_t)std::strtoul(l.substr(hash + 1, 6).c_str(), nullptr, 16);
        }
        return p;
    }

    // The status line a fresh start shows for the Inbox: the counts read from the store.
    std::string fresh_status_line(const std::string& tag)
    {
        auto c = start(tag);
        std::string win = wait_main();
        EXPECT_FALSE(win.empty()) << c->err();
        Geometry g = show_inbox(win);
        std::string shown = status_line(win, g);
        EXPECT_EQ(c->close(), 0) << c->err();
        return shown;
    }

    int32_t profile_int(const char* app, const char* key)
    {
        int32_t v = -1;
        ULONG len = sizeof v;
        if (HINI ini = PrfOpenProfile(NULLHANDLE, (demo / "CORVEL.INI").c_str()))
        {
            PrfQueryProfileData(ini, app, key, &v, &len);
            PrfCloseProfile(ini);
        }
        return v;
    }
};

static std::string server_message(int i)
{
    return "From: Bob <bob" + std::to_string(i) + "@example.net>\r\nTo: alice@example.org\r\nSubject: Server " +
           std::to_string(i) + "\r\nDate: Mon, 01 Jan 2024 10:0" + std::to_string(i) + ":00 +0000\r\n\r\nHello.\r\n";
}

// F2 fetches into the list on screen while the fetch status field changes; a column title's
// double click sorts, a second one the other way round.
TEST_F(MainWinScreen, F2FetchesIntoTheListAndATitleDoubleClickSorts)
{
    if (!testbed::DovecotAvailable())
        GTEST_SKIP() << "dovecot is not installed";
    testbed::Dovecot dc;
    testbed::DovecotOptions dopt;
    dopt.submission = false;
    ASSERT_TRUE(dc.Start(dopt)) << dc.Log();
    for (int i = 1; i <= 3; i++)
        ASSERT_TRUE(dc.AddMessage("alice", server_message(i)));
    ASSERT_TRUE(make_store(dc.pop3_port, 0));
    fs::path bag = demo / "Home00.act" / "inbox.fld" / "folder.bag";

    auto c = start("fetch");
    std::string win = wait_main();
    ASSERT_FALSE(win.empty()) << c->log() << c->err();
    ASSERT_TRUE(c->wait_ready()) << c->log();
    Geometry g = show_inbox(win);
    EXPECT_EQ(list_rows(g, 180), 4) << c->log();
    std::string status_before = fetch_status(g), line_before = status_line(win, g);

    keys("F2");
    ASSERT_TRUE(eventually([&] { return bag_lines(bag).size() >= 7; }, 90)) << c->log();
    EXPECT_TRUE(eventually([&] { return list_rows(g, 180) == 7; }, 30)) << list_rows(g, 180);
    EXPECT_TRUE(eventually([&] { return fetch_status(g) != status_before; }, 30))
        << "the fetch status field did not change";
    EXPECT_TRUE(eventually([&] { return status_line(win, g) != line_before; }, 10)) << "the status line kept its counts";
    snap("mainwin-fetched");

    // The column titles lie just above the first row; Size is the right pane's last column.
    std::vector<int> rows = separators(g, 180);
    ASSERT_FALSE(rows.empty());
    int tx = g.x + g.w - 150, ty = rows[0] - 28;
    for (int i = 0; i < 2; i++)
    {
        std::string shown = list_pixels(g);
        x11("xdotool mousemove " + std::to_string(tx) + " " + std::to_string(ty) + " click --repeat 2 --delay 60 1");
        EXPECT_TRUE(eventually([&] { return list_pixels(g) != shown; }, 10)) << "double click " << i << " did not sort";
    }
    snap("mainwin-sorted");
    EXPECT_TRUE(c->wait_log("mainwin_folder_sort_set: col idx [10]", 10)) << c->log();
    std::string line_fetched = status_line(win, g);
    EXPECT_EQ(c->close(), 0) << c->err();
    // The counts the status line showed after the fetch are those of the store.
    EXPECT_EQ(fresh_status_line("fetch-again"), line_fetched);
}

// An account polling every 3 seconds fetches what arrives on the server by itself, into the list
// on screen.
TEST_F(MainWinScreen, PollTimerFetchesByItself)
{
    if (!testbed::DovecotAvailable())
        GTEST_SKIP() << "dovecot is not installed";
    testbed::Dovecot dc;
    testbed::DovecotOptions dopt;
    dopt.submission = false;
    ASSERT_TRUE(dc.Start(dopt)) << dc.Log();
    ASSERT_TRUE(make_store(dc.pop3_port, 3));
    fs::path bag = demo / "Home00.act" / "inbox.fld" / "folder.bag";
    auto c = start("poll");
    std::string win = wait_main();
    ASSERT_FALSE(win.empty()) << c->log() << c->err();
    Geometry g = show_inbox(win);
    EXPECT_EQ(list_rows(g, 180), 4);
    ASSERT_TRUE(dc.AddMessage("alice", server_message(1)));
    ASSERT_TRUE(dc.AddMessage("alice", server_message(2)));
    EXPECT_TRUE(eventually([&] { return bag_lines(bag).size() >= 6; }, 60)) << c->log();
    EXPECT_TRUE(eventually([&] { return list_rows(g, 180) == 6; }, 30)) << list_rows(g, 180);
    EXPECT_EQ(c->close(), 0) << c->err();
}

// Save Window Position, then five restarts, each saving again: the frame comes back where it
// was, the tree's split neither drifts nor moves.
TEST_F(MainWinScreen, SavedPositionAndSplitSurviveFiveRestarts)
{
    RunResult r = corvsend_test::run_program({DEMO_STORE_PROGRAM, "--messages", "2", demo.string()}, root, {}, root);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    auto c = start("first");
    std::string win = wait_main();
    ASSERT_FALSE(win.empty()) << c->log() << c->err() << x11("xwininfo -root -tree") << c->stacks();
    x11("xdotool windowmove " + win + " 60 40 windowsize " + win + " 820 600");
    // The window manager has placed it and the client has laid it out for the size.
    Geometry want;
    ASSERT_TRUE(eventually([&] {
        Geometry g = geometry(win);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        want = geometry(win);
        return want == g && want.w == 820 && want.h == 600;
    }, 30)) << want.x << "," << want.y << " " << want.w << "x" << want.h;
    // Drag the tree's split bar 60 pixels to the right.
    int bar_x = want.x + 181, bar_y = want.y + want.h / 2;
    x11("xdotool mousemove " + std::to_string(bar_x) + " " + std::to_string(bar_y) + " sleep 0.3 mousedown 1 sleep 0.2 mousemove " +
        std::to_string(bar_x + 30) + " " + std::to_string(bar_y) + " sleep 0.2 mousemove " + std::to_string(bar_x + 60) + " " +
        std::to_string(bar_y) + " sleep 0.2 mouseup 1");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    keys("alt+t w"); // Tools, Save Window Position
    ASSERT_TRUE(eventually([&] { return profile_int("MAINWIN", "SPLITPOS") > 0; }, 10));
    int split = profile_int("MAINWIN", "SPLITPOS");
    EXPECT_EQ(split, 240);
    // A line of the window across the tree's edge, the split bar and the list's edge, as drawn.
    auto across_split = [&] {
        return x11("import -window " + win + " -depth 8 -crop 200x1+150+" + std::to_string(want.h / 2) + " txt:-");
    };
    std::string edge = across_split();
    ASSERT_NE(edge.find("199,0:"), std::string::npos) << edge;
    EXPECT_EQ(c->close(), 0) << c->err();

    for (int i = 0; i < 5; i++)
    {
        auto again = start("again" + std::to_string(i));
        win = wait_main();
        ASSERT_FALSE(win.empty()) << again->log() << again->err() << x11("xwininfo -root -tree") << again->stacks();
        // The window manager may take a moment to place and frame a new window on a loaded
        // machine: the geometry must settle exactly where it was.
        EXPECT_TRUE(eventually([&] { return geometry(win) == want; }, 15)) << "restart " << i;
        EXPECT_EQ(geometry(win), want) << "restart " << i << "\n" << again->log();
        // Drawn once the window is in place.
        EXPECT_TRUE(eventually([&] { return across_split() == edge; }, 15))
            << "restart " << i << ": the split moved on screen\n" << across_split();
        keys("alt+t w");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(again->close(), 0) << again->err();
        EXPECT_EQ(profile_int("MAINWIN", "SPLITPOS"), split) << "restart " << i;
    }
}

// The Delete key on the first row of an Inbox read from its folder.bag moves that message to the
// Trash: its index line goes with its texts unchanged, and after a restart the list shows the
// rows that are left.
TEST_F(MainWinScreen, DeleteKeyMovesALoadedMessageToTheTrash)
{
    RunResult r = corvsend_test::run_program({DEMO_STORE_PROGRAM, "--messages", "4", demo.string()}, root, {}, root);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    fs::path acct = demo / "Home00.act";
    fs::path inbox = acct / "inbox.fld" / "folder.bag";
    std::map<fs::path, std::vector<std::string>> before;
    for (const auto& e : fs::directory_iterator(acct))
        if (fs::exists(e.path() / "folder.bag"))
            before[e.path() / "folder.bag"] = bag_lines(e.path() / "folder.bag");
    std::vector<std::string> lines = bag_lines(inbox);
    ASSERT_EQ(lines.size(), 4u);

    auto c = start("delete");
    std::string win = wait_main();
    ASSERT_FALSE(win.empty()) << c->log() << c->err();
    Geometry g = show_inbox(win);
    std::vector<int> rows = separators(g, 180);
    ASSERT_EQ(rows.size(), 4u) << c->log();
    // A click selects the first row (it turns the selection colour).
    int row_x = g.x + g.w / 2, row_y = rows[0] - 8;
    std::string plain = pixels(row_x, row_y, 60, 1);
    for (int i = 0; i < 5 && pixels(row_x, row_y, 60, 1) == plain; i++)
    {
        x11("xdotool mousemove " + std::to_string(row_x) + " " + std::to_string(row_y) + " click 1");
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }
    ASSERT_NE(pixels(row_x, row_y, 60, 1), plain) << "the first row was not selected";
    int shown = list_rows(g, 180); // a selected row hides its separator line
    std::string line_before = status_line(win, g);
    keys("Delete");
    // The account may ask first.
    if (eventually([&] { return !x11("xdotool search --onlyvisible --name 'Delete Message Verification'").empty(); }, 3))
        keys("Return");
    ASSERT_TRUE(eventually([&] { return bag_lines(inbox).size() == 3; }, 30)) << c->log();
    EXPECT_TRUE(eventually([&] { return list_rows(g, 180) == shown - 1; }, 10)) << list_rows(g, 180);
    // The status line counts the message gone at once, as the tree's title does.
    EXPECT_TRUE(eventually([&] { return status_line(win, g) != line_before; }, 10)) << "the status line kept its counts";
    std::this_thread::sleep_for(std::chrono::seconds(3));
    std::string line_deleted = status_line(win, g);
    snap("mainwin-deleted");
    EXPECT_EQ(c->close(), 0) << c->err();

    // The line that left the Inbox is the one in the Trash, every text field as it was.
    std::vector<std::string> left = bag_lines(inbox);
    std::vector<std::string> gone;
    for (const std::string& l : lines)
        if (std::find(left.begin(), left.end(), l) == left.end())
            gone = bag_fields(l);
    ASSERT_EQ(gone.size(), 16u);
    std::vector<std::string> moved;
    for (const auto& [bag, had] : before)
        if (bag != inbox)
            for (const std::string& l : bag_lines(bag))
                if (std::find(had.begin(), had.end(), l) == had.end())
                    moved = bag_fields(l);
    ASSERT_EQ(moved.size(), 16u) << "no folder.bag gained the line";
    for (int i = 2; i <= 11; i++)
    {
        if (i == 10)
            continue; // the file name is the Trash's own
        EXPECT_EQ(moved[i], gone[i]) << "field " << i;
    }

    auto again = start("delete-again");
    win = wait_main();
    ASSERT_FALSE(win.empty()) << again->err();
    g = show_inbox(win);
    EXPECT_EQ(list_rows(g, 180), 3) << again->log();
    EXPECT_EQ(status_line(win, g), line_deleted) << "the status line after the delete is not the store's count";
    EXPECT_EQ(again->close(), 0) << again->err();
}

// An Inbox of 3,000 messages read from its folder.bag: End goes to the last row, Shift+Up selects
// the five last ones and Delete moves them to the Trash (their index lines go, nothing else
// changes); after a restart the list of 2,995 shows a full page again.
TEST_F(MainWinScreen, LastRowsOfALargeFolderSelectedWithKeysGoToTheTrash)
{
    RunResult r = corvsend_test::run_program(
        {DEMO_STORE_PROGRAM, "--messages", "4", "--count", "Home/Inbox=3000", demo.string()}, root, {}, root);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    fs::path acct = demo / "Home00.act";
    fs::path inbox = acct / "inbox.fld" / "folder.bag";
    fs::path trash = acct / "trash.fld" / "folder.bag";
    std::vector<std::string> lines = bag_lines(inbox), trash_before = bag_lines(trash);
    ASSERT_EQ(lines.size(), 3000u);

    auto c = start("large");
    std::string win = wait_main();
    ASSERT_FALSE(win.empty()) << c->log() << c->err();
    Geometry g = show_inbox(win);
    ASSERT_TRUE(eventually([&] { return list_rows(g, 180) > 10; }, 30)) << c->log();
    int page = list_rows(g, 180);
    // A click on the first row gives the list the focus; then the keys alone.
    std::vector<int> rows = separators(g, 180);
    x11("xdotool mousemove " + std::to_string(g.x + g.w / 2) + " " + std::to_string(rows[0] - 8) + " click 1");
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    keys("End shift+Up shift+Up shift+Up shift+Up");
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    snap("mainwin-large-selected");
    keys("Delete");
    if (eventually([&] { return !x11("xdotool search --onlyvisible --name 'Delete Message Verification'").empty(); }, 3))
        keys("Return");
    ASSERT_TRUE(eventually([&] { return bag_lines(inbox).size() == 2995; }, 60)) << c->log();
    EXPECT_TRUE(eventually([&] { return bag_lines(trash).size() == trash_before.size() + 5; }, 30));
    EXPECT_EQ(c->close(), 0) << c->err();
    EXPECT_EQ(c->err().find("AddressSanitizer"), std::string::npos) << c->err();

    // The lines that left the Inbox are five of its lines; every other one is there as it was.
    std::vector<std::string> left = bag_lines(inbox);
    size_t kept = 0;
    for (const std::string& l : left)
        kept += std::find(lines.begin(), lines.end(), l) != lines.end();
    EXPECT_EQ(kept, 2995u);

    auto again = start("large-again");
    win = wait_main();
    ASSERT_FALSE(win.empty()) << again->err();
    g = show_inbox(win);
    // The pane's state was kept at the close: the toggle of show_inbox turned it on again.
    if (!eventually([&] { return list_rows(g, 180) == page; }, 5))
        keys("ctrl+Prior");
    EXPECT_TRUE(eventually([&] { return list_rows(g, 180) == page; }, 30)) << list_rows(g, 180) << " of " << page;
    EXPECT_EQ(again->close(), 0) << again->err();
}

// An Inbox of 1200 messages: its title is wider than the folder tree. The tree shows a horizontal
// scroll bar; clicks on its right arrow move every row left as a whole, until the title's end
// (its selection highlight) shows inside the tree.
TEST_F(MainWinScreen, LongFolderTitleScrollsIntoTheTree)
{
    RunResult r = corvsend_test::run_program({DEMO_STORE_PROGRAM, "--messages", "4", "--count", "Home/Inbox=1200", demo.string()},
                                             root, {}, root);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    auto c = start("long");
    std::string win = wait_main();
    if (win.empty())
        snap("tree-no-window");
    ASSERT_FALSE(win.empty()) << c->log() << c->err() << x11("xdotool search --onlyvisible --name .") << "active "
                              << x11("xdotool getactivewindow") << x11("xdotool search --onlyvisible --name . getwindowname %@");
    Geometry g = show_inbox(win);
    // The tree's records (window coordinates): right of its left edge, left of its vertical bar,
    // from below the tool bar to above the horizontal bar's strip over the status fields.
    const int left = 4, right = 2 + 178 - 16, top = 70, bottom = g.h - 27 - 16;
    auto tree = [&] { return window_picture(win, left, top, right - left, bottom - top); };
    // The highlighted row (the Inbox: a run of 20 pixels of one blue, not an icon) and where its
    // highlight ends.
    auto highlight_end = [](const Picture& p, int* row) {
        for (int y = 0; y < p.h; y++)
            for (int x = p.w - 1, run = 0; x >= 0; x--)
            {
                uint32_t c = p.at(x, y);
                bool blue = (int)(c & 0xFF) > (int)(c >> 16) + 60;
                run = blue && x + 1 < p.w && p.at(x + 1, y) == c ? run + 1 : blue ? 1 : 0;
                if (run >= 20)
                {
                    *row = y;
                    return x + 19;
                }
            }
        return -1;
    };
    Picture before = tree();
    snap("tree-clipped");
    int row = -1;
    // (The cursor's dotted frame takes the highlight's last pixels.)
    ASSERT_GE(highlight_end(before, &row), before.w - 4) << "the Inbox title is not clipped at the tree's edge";
    // The bar's strip holds more than the tree's background.
    Picture strip = window_picture(win, left, bottom + 2, right - left, 12);
    EXPECT_NE(std::count(strip.px.begin(), strip.px.end(), before.at(2, before.h - 1)), (long)strip.px.size())
        << "no scroll bar under the tree";

    x11("xdotool mousemove --window " + win + " " + std::to_string(right - 8) + " " + std::to_string(bottom + 8) +
        " click --repeat 25 --delay 80 1");
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    Picture after = tree();
    snap("tree-scrolled");
    int shift = 0;
    for (int d = 1; d < before.w / 2 && !shift; d++)
    {
        bool same = true;
        for (int y = 0; y < before.h && same; y++)
            for (int x = 0; x + d < before.w - 8 && same; x++) // not where the edge clipped the cursor frame
                same = after.at(x, y) == before.at(x + d, y);
        if (same)
            shift = d;
    }
    EXPECT_GT(shift, 0) << "the rows did not move left as a whole";
    int end_row = -1;
    int end = highlight_end(after, &end_row);
    EXPECT_EQ(end_row, row);
    EXPECT_GT(end, 0);
    EXPECT_LT(end, after.w - 6) << "the end of the Inbox title does not show";
    EXPECT_EQ(c->close(), 0) << c->err();
}

// corvel -send-queued typed in a terminal of the desktop: the account with STARTSEND on sends
// its Outbox of three messages to the sink and the run ends by itself.
TEST_F(MainWinScreen, SendQueuedOnTheDesktopSendsTheOutboxAndEnds)
{
    testbed::SmtpSink sink;
    if (!sink.Start())
        GTEST_SKIP() << "SMTP sink not available";
    RunResult r = corvsend_test::run_program({DEMO_STORE_PROGRAM, "--messages", "2", "--count", "Home/Outbox=3", "--smtp",
                                              "127.0.0.1:" + std::to_string(sink.port), "--start-send", demo.string()},
                                             root, {}, root);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    fs::path outbox = demo / "Home00.act" / "outbox.fld" / "folder.bag";
    ASSERT_EQ(bag_lines(outbox).size(), 3u);
    Client c(demo, {"-send-queued"}, root / "queued.err",
             {{"DISPLAY", ":" + std::to_string(display)}, {"CORVEL_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", "xcb"}});
    ASSERT_TRUE(c.started());
    EXPECT_EQ(c.wait(120), 0) << "the batch run did not end\n" << c.log() << c.err();
    EXPECT_EQ(sink.Messages(3, 10000).size(), 3u) << c.log();
    EXPECT_TRUE(bag_lines(outbox).empty()) << c.log();
}

// A message selected with the cursor keys shows in the preview pane after the delay and becomes
// read after PANETIME; Enter opens it in a read window.
TEST_F(MainWinScreen, PreviewShowsTheSelectionMarksItReadAndEnterOpensIt)
{
    RunResult r = corvsend_test::run_program(
        {DEMO_STORE_PROGRAM, "--messages", "4", "--global", "PANETIME=1", "--global", "PANE=1", demo.string()}, root, {},
        root);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    auto c = start("preview");
    std::string win = wait_main();
    ASSERT_FALSE(win.empty()) << c->err();
    x11("xdotool windowmove " + win + " 10 10 windowsize " + win + " 900 650");
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    keys("Right Right Down Down");
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    // Fast moves load only where the cursor rests; one of the four messages is unread, so a
    // walk that rests on each for longer than PANETIME marks it read.
    keys("Tab Down Down Up");
    ASSERT_TRUE(c->wait_log("mainwin_preview: shown [", 30)) << c->log();
    for (const char* k : {"Home", "Down", "Down", "Down"})
    {
        keys(k);
        std::this_thread::sleep_for(std::chrono::milliseconds(1800));
    }
    EXPECT_TRUE(c->wait_log("mainwin_preview: marked read [", 10)) << c->log();
    snap("preview_pane");

    keys("Return");
    std::string read;
    EXPECT_TRUE(eventually([&] {
        read = x11("xdotool search --onlyvisible --name '^Read: '");
        return !read.empty();
    }, 30)) << c->log();
    EXPECT_TRUE(c->logged("MessageReadMessage"));
}

// Ctrl+F opens the message search on the current account; "Look In" set to the Inbox and a
// subject word typed into "For:", Enter searches: the results are the Inbox messages whose
// subject holds the word. Enter on a result opens it in a read window, whose F12 and F11 walk
// the results.
TEST_F(MainWinScreen, CtrlFSearchesAFolderAndTheReadWindowWalksTheResults)
{
    RunResult r = corvsend_test::run_program({DEMO_STORE_PROGRAM, "--messages", "60", demo.string()}, root, {}, root);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    // The Inbox messages whose subject (unfolded) holds the word, in any case.
    int want = 0;
    for (const std::string& f : message_files(demo / "Home00.act" / "inbox.fld"))
    {
        std::istringstream in(slurp(demo / "Home00.act" / "inbox.fld" / f));
        std::string subject;
        bool in_subject = false;
        for (std::string l; std::getline(in, l) && l != "\r" && !l.empty();)
        {
            for (char& ch : l)
                ch = (char)std::tolower((unsigned char)ch);
            if (l[0] == ' ' || l[0] == '\t')
            {
                if (in_subject)
                    subject += l;
                continue;
            }
            in_subject = l.rfind("subject:", 0) == 0;
            if (in_subject)
                subject = l;
        }
        if (subject.find("holiday") != std::string::npos)
            want++;
    }
    ASSERT_GE(want, 2) << "the demo store has too few subjects to walk";

    auto c = start("search");
    std::string win = wait_main();
    ASSERT_FALSE(win.empty()) << c->err();
    ASSERT_TRUE(c->wait_ready()) << c->log();
    show_inbox(win);
    keys("ctrl+f");
    std::string find;
    ASSERT_TRUE(eventually([&] {
        find = x11("xdotool search --onlyvisible --name '^Search Messages$'");
        find = find.substr(0, find.find('\n'));
        return !find.empty() && x11("xdotool getactivewindow") == find + "\n";
    }, 30)) << c->log();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // For: has the focus. Back to Look In (the account Home), down to its Inbox (after Drafts
    // and Family); Subject: is the eighth area.
    keys("shift+Tab shift+Tab Down Down Down Tab Down Down Down Down Down Down Down Tab");
    x11("xdotool type --delay 60 Holiday");
    keys("Return");
    ASSERT_TRUE(c->wait_log("search_thread: [", 60)) << c->log();
    ASSERT_TRUE(c->wait_log("] matches", 60)) << c->log();
    snap("search-results");
    std::string log = c->log();
    EXPECT_NE(log.find("search_thread: [(header.Subject=\"Holiday\")]"), std::string::npos) << log;
    EXPECT_NE(log.find("search_thread: [" + std::to_string(want) + "] matches"), std::string::npos) << log;

    // To the results (the last of the tab order), the first row, Enter: a read window.
    keys("shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab Home Return");
    std::string read;
    auto read_title = [&] {
        std::string id = x11("xdotool search --onlyvisible --name '^Read: '");
        read = id.substr(0, id.find('\n'));
        return read.empty() ? std::string() : x11("xdotool getwindowname " + read);
    };
    std::string first;
    ASSERT_TRUE(eventually([&] { return !(first = read_title()).empty(); }, 30)) << c->log();
    snap("search-read");
    EXPECT_NE(first.find("Holiday"), std::string::npos) << first;
    x11("xdotool windowactivate --sync " + read);
    keys("F12");
    std::string second;
    EXPECT_TRUE(eventually([&] { return (second = read_title()) != first && !second.empty(); }, 20)) << c->log();
    EXPECT_NE(second.find("Holiday"), std::string::npos) << second;
    keys("F11");
    EXPECT_TRUE(eventually([&] { return read_title() == first; }, 20)) << read_title();
    EXPECT_EQ(c->close(), 0) << c->err();
    EXPECT_EQ(c->err().find("AddressSanitizer"), std::string::npos) << c->err();
}

// The whole account Home with two folders of 10,000 messages: the search finds what the filter
// code's own evaluation of the expression says of every message file.
TEST_F(MainWinScreen, SearchOfAnAccountMatchesTheFilterCode)
{
    RunResult r = corvsend_test::run_program({DEMO_STORE_PROGRAM, "--messages", "20", "--count", "Home/Inbox=10000",
                                              "--count", "Home/Sent Mail=10000", "--global", "LOG_MAXSIZE=100000000", demo.string()},
                                             root, {}, root);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const char* expr = "(header.Subject=\"Holiday\")";
    ParseInit();
    int want = 0, want_inbox = 0, files = 0;
    BoolEvalContext* ctx = nullptr;
    ASSERT_TRUE(BoolEvalCreate(&ctx));
    for (const auto& e : fs::recursive_directory_iterator(demo / "Home00.act"))
        if (e.path().extension() == ".msg")
        {
            files++;
            int hit = BoolEvalMessage(e.path().c_str(), expr, 1, ctx, nullptr);
            want += hit;
            if (e.path().parent_path().filename() == "inbox.fld")
                want_inbox += hit;
            BoolEvalClear(ctx);
        }
    BoolEvalFree(ctx);
    ASSERT_GT(files, 20000);
    ASSERT_GT(want, 100);

    auto c = start("account");
    std::string win = wait_main();
    ASSERT_FALSE(win.empty()) << c->err();
    ASSERT_TRUE(c->wait_ready()) << c->log();
    keys("ctrl+f");
    std::string find;
    ASSERT_TRUE(eventually([&] {
        find = x11("xdotool search --onlyvisible --name '^Search Messages$'");
        find = find.substr(0, find.find('\n'));
        return !find.empty() && x11("xdotool getactivewindow") == find + "\n";
    }, 30)) << c->log();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Look In is the current account, Home; Subject: is the eighth area.
    keys("shift+Tab Down Down Down Down Down Down Down Tab");
    x11("xdotool type --delay 60 Holiday");
    keys("Return");
    ASSERT_TRUE(c->wait_log("] matches", 180)) << c->log();
    EXPECT_TRUE(c->logged("search_thread: [" + std::to_string(want) + "] matches")) << want;

    snap("search-account");

    // Find again, and Esc while the Inbox is searched; then once more with Alt+S (Stop). Nothing
    // is clicked: the progress window shows without taking the keys, which stay with the search
    // window, and the main thread takes them at once, so each search ends within the Inbox with
    // fewer results than its messages hold.
    auto count = [&](const std::string& text) {
        std::string log = c->log();
        int n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            n++;
        return n;
    };
    auto progress_shown = [&] { return !x11("xdotool search --onlyvisible --name 'Progress\\.\\.\\.$'").empty(); };
    int searches = 1;
    for (const char* stop : {"Escape", "alt+s"})
    {
        keys("alt+f");
        searches++;
        ASSERT_TRUE(eventually([&] { return count("search_thread: [(header") == searches && progress_shown(); }, 30))
            << stop << "\n" << c->log();
        EXPECT_EQ(x11("xdotool getactivewindow"), find + "\n") << stop;
        keys(stop);
        ASSERT_TRUE(eventually([&] { return count("] matches") == searches; }, 180)) << stop << "\n" << c->log();
        std::string log = c->log();
        EXPECT_EQ(count("search_owner_proc: Stop"), searches - 1) << stop << "\n" << log;
        size_t last = log.rfind("search_thread: [");
        std::string line = log.substr(last, log.find('\n', last) - last);
        EXPECT_NE(line.find("(stopped)"), std::string::npos) << stop << ": " << line;
        int stopped = std::atoi(line.c_str() + std::strlen("search_thread: ["));
        EXPECT_LT(stopped, want_inbox) << stop << ": " << line;
        // Find comes back as the thread ends, just after its last line.
        ASSERT_TRUE(eventually([&] { return !progress_shown(); }, 30)) << stop;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_EQ(c->close(), 0) << c->err();
    EXPECT_EQ(c->err().find("AddressSanitizer"), std::string::npos) << c->err();
}

} // namespace
} // namespace e2e
