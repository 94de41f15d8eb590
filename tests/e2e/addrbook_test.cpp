// The address book window in the real client, driven as a person would on a screen of its own
// (Xvfb, xdotool): Ctrl+A from the main window opens it, a new book and a new entry made in the
// book dialog and the address notebook are in the address files at once, and deleting the
// entry takes it out again. On the demo store with openbox: the notebook's tabs turn its pages,
// a new entry completes in a composition at once and no longer once deleted, an entry dragged
// onto a composition's To box or the bounce dialog's list is filed for sending to, and Print prints every
// book without a selection and the selected entries with one. Skipped without Xvfb or xdotool
// (and openbox, xprop, pdftotext for the demo store's tests).
#include <cstdio>
#include <regex>

#include "tests/display/xvfb_server.h"
#include "tests/e2e/desktop_fixture.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

class AddressBook : public MailStoreTest
{
protected:
    xvfb::Server x;

    // Runs xdotool on the test's screen; its output.
    std::string xdo(const std::string& args)
    {
        std::string cmd = "env DISPLAY=" + x.name() + " xdotool " + args + " 2>/dev/null";
        std::string out;
        if (FILE* p = popen(cmd.c_str(), "r"))
        {
            char line[256];
            while (std::fgets(line, sizeof line, p))
                out += line;
            pclose(p);
        }
        return out;
    }

    // The id of a visible window titled exactly title other than not, "" when none shows within
    // 30 s.
    std::string window(const std::string& title, const std::string& not_this = "")
    {
        std::string found;
        eventually([&] {
            std::string ids = xdo("search --onlyvisible --name '^" + title + "$'");
            for (size_t at = 0, end; (end = ids.find('\n', at)) != std::string::npos; at = end + 1)
                if (std::string id = ids.substr(at, end - at); id != not_this)
                    found = id;
            return !found.empty();
        }, 30);
        return found;
    }

    std::string focused; // the window given the keyboard last

    // Gives the window the keyboard (when it has not got it already: that would move the focus
    // inside it back to its first control) and types the keys (xdotool key words).
    void focus(const std::string& win)
    {
        if (win != focused)
            xdo("windowfocus --sync " + win);
        focused = win;
    }
    void keys(const std::string& win, const std::string& words)
    {
        focus(win);
        xdo("key --delay 50 " + words);
    }
    void type(const std::string& win, const std::string& text)
    {
        focus(win);
        xdo("type --delay 30 '" + text + "'");
    }

    std::string tools_file(const char* name) { return slurp(store / "tools" / name); }
};

TEST_F(AddressBook, BookAndEntryMadeInTheWindowAreFiledAtOnce)
{
    if (xvfb::which("Xvfb").empty() || xvfb::which("xdotool").empty())
        GTEST_SKIP() << "Xvfb or xdotool is not installed";
    ASSERT_TRUE(x.start()) << "no Xvfb could be started";
    make_account("acme.act", "Acme", "jane@example.org");
    auto client = start_client("client", {},
                               {{"DISPLAY", x.name()}, {"CORVEL_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", "xcb"}});
    ASSERT_TRUE(client->started());
    ASSERT_TRUE(client->wait_ready()) << client->log() << client->err();
    std::string main = window("Corvel - .*");
    ASSERT_FALSE(main.empty()) << client->err();

    keys(main, "ctrl+a");
    std::string book_win = window("Address Book Manager");
    ASSERT_FALSE(book_win.empty()) << client->log();

    keys(book_win, "ctrl+alt+n");
    std::string settings = window("Address Book Settings");
    ASSERT_FALSE(settings.empty());
    type(settings, "Clubs");
    keys(settings, "Return");
    ASSERT_TRUE(eventually([&] { return tools_file("books.db").find("Clubs") != std::string::npos; }, 30))
        << client->log();

    keys(book_win, "ctrl+n");
    std::string notebook = window("New Address");
    ASSERT_FALSE(notebook.empty());
    type(notebook, "zoe@example.org");
    keys(notebook, "Tab");
    type(notebook, "zoe");
    keys(notebook, "Tab");
    type(notebook, "Zoe Quinn");
    keys(notebook, "Return");
    ASSERT_TRUE(eventually([&] { return tools_file("addr.db").find("zoe@example.org") != std::string::npos; }, 30))
        << client->log();

    // The new entry has the selection: Ctrl+D asks, Enter answers Yes.
    keys(book_win, "ctrl+d");
    std::string question = window("Address Book Manager", book_win);
    ASSERT_FALSE(question.empty());
    keys(question, "Return");
    EXPECT_TRUE(eventually([&] { return tools_file("addr.db").find("zoe@example.org") == std::string::npos; }, 30))
        << client->log();

    EXPECT_EQ(client->close(), 0) << client->err();
    std::string log = client->log();
    EXPECT_NE(log.find("AddrWinCreateWin: enter"), std::string::npos) << log;
}

// The demo store (three books, the first with a group and a shadow); what is sent stays in the
// Outbox (the accounts do not send at once).
class AddressBookDesktop : public DesktopTest
{
protected:
    std::unique_ptr<Client> client;
    std::string main, book;

    void SetUp() override
    {
        DesktopTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (xvfb::which("pdftotext").empty())
            GTEST_SKIP() << "pdftotext is not installed";
        store = root / "demo";
        RunResult r = corvsend_test::run_program(
            {DEMO_STORE_PROGRAM, "--messages", "0", "--count", "Home/Inbox=20", store.string()}, root, {}, root);
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        // No CUPS scheduler: the PDF queue is the only printer.
        client = start_client("client", {},
                              {{"DISPLAY", x.name()}, {"CORVEL_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", "xcb"},
                               {"CUPS_SERVER", (root / "no-cups.sock").string()}});
        ASSERT_TRUE(client->started());
        ASSERT_TRUE(client->wait_ready()) << client->log() << client->err();
        main = wait_active("Corvel - .*");
        ASSERT_FALSE(main.empty()) << client->err();
        keys("ctrl+a");
        book = wait_active("Address Book Manager");
        ASSERT_FALSE(book.empty()) << client->log();
        xdo("xdotool windowmove --sync " + book + " 0 0");
    }
    void TearDown() override
    {
        if (client)
        {
            EXPECT_EQ(client->close(), 0) << client->err();
            EXPECT_EQ(client->err().find("AddressSanitizer"), std::string::npos) << client->err();
        }
        DesktopTest::TearDown();
    }

    void activate(const std::string& id)
    {
        xdo("xdotool windowactivate --sync " + id);
        eventually([&] { return xdo("xdotool getactivewindow").find(id) != std::string::npos; }, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // A click at a point of the window given from its top-left corner (the frame's menu bar
    // included).
    void click(const std::string& id, int x_, int y_, const std::string& with = "")
    {
        if (!with.empty())
            xdo("xdotool keydown " + with);
        xdo("xdotool mousemove --window " + id + " " + std::to_string(x_) + " " + std::to_string(y_) + " click 1");
        if (!with.empty())
            xdo("xdotool keyup " + with);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    // A drag with mouse button 2 of the system (xdotool's button 3) from a point of one window to
    // a point of another, at a person's pace.
    void drag(const std::string& from, int fx, int fy, const std::string& to, int tx, int ty)
    {
        auto at = [&](const std::string& id, int x_, int y_) {
            xdo("xdotool mousemove --window " + id + " " + std::to_string(x_) + " " + std::to_string(y_));
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        };
        at(from, fx, fy);
        xdo("xdotool mousedown 3");
        for (int i = 1; i <= 4; i++)
            at(from, fx + 40 * i, fy + 20 * i);
        at(to, tx, ty);
        at(to, tx + 2, ty + 2);
        xdo("xdotool mouseup 3");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    int width_of(const std::string& id)
    {
        std::string g = xdo("xdotool getwindowgeometry " + id);
        size_t at = g.find("Geometry: ");
        return at == std::string::npos ? 0 : std::atoi(g.c_str() + at + 10);
    }

    // The rows of the addresses container, from its top: 20 pixels each.
    static int row_y(int row) { return 102 + 20 * row; }

    // The Print button of the tool bar, the Print dialog's OK on the PDF queue, the file's name;
    // the PDF file's text.
    std::string print_to(const std::string& name)
    {
        activate(book);
        click(book, 287, 36);
        std::string dlg = wait_active("Print");
        if (dlg.empty())
            return "(no Print dialog)";
        // On a loaded machine the dialog may take the key before its OK button can: once more
        // while it stays.
        std::string file_dlg;
        for (int attempt = 0; attempt < 3 && file_dlg.empty(); attempt++)
        {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            if (!window("Print").empty())
            {
                activate(window("Print"));
                keys("Return");
            }
            eventually([&] { return !(file_dlg = window("Print To PDF File")).empty(); }, 20);
        }
        if (file_dlg.empty())
            return "(no file dialog)";
        activate(file_dlg);
        fs::path out = root / name;
        keys("ctrl+a");
        type(out.string());
        keys("Return");
        if (!eventually([&] { return fs::exists(out) && fs::file_size(out) > 0; }, 30))
            return "(no PDF file)";
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return shell_output("pdftotext -layout '" + out.string() + "' - 2>&1");
    }

    // The text of the Home account's message filed for sending (or sent) that holds what, "" when
    // there is none.
    std::string outgoing(const std::string& what)
    {
        for (const char* folder : {"outbox.fld", "sent.fld"})
        {
            fs::path dir = store / "Home00.act" / folder;
            if (fs::exists(dir))
                for (const std::string& m : message_files(dir))
                    if (std::string text = slurp(dir / m); text.find(what) != std::string::npos)
                        return text;
        }
        return "";
    }

    // A new composition (Ctrl+N in the main window) with the focus in its To field.
    std::string compose()
    {
        activate(main);
        keys("ctrl+n");
        return wait_active("Corvel \\[Home\\] - \\(no subject\\)");
    }
    // Files the composition for sending (subject, F5).
    void send(const std::string& subject)
    {
        keys("Tab Tab Tab"); // To, Cc, subject
        type(subject);
        keys("F5");
    }
};

// The address notebook's tabs turn its pages; the entry made there completes in a composition at
// once, an entry dragged onto the To box is added, and a deleted entry no longer completes.
TEST_F(AddressBookDesktop, NotebookTabsCompletionDragOntoToAndDelete)
{
    keys("ctrl+alt+n");
    ASSERT_FALSE(wait_active("Address Book Settings").empty());
    type("Clubs");
    keys("Return");
    ASSERT_TRUE(eventually([&] { return slurp(store / "tools" / "books.db").find("Clubs") != std::string::npos; }, 30));

    activate(book);
    keys("ctrl+n");
    std::string nb = wait_active("New Address");
    ASSERT_FALSE(nb.empty());
    // The tabs stand below the title: Address (the company field is on that page only), then
    // General again.
    click(nb, 113, 18);
    click(nb, 265, 49);
    type("Chess Club");
    click(nb, 42, 18);
    click(nb, 280, 55);
    type("zoe@example.org");
    keys("Tab");
    type("qz"); // an alias that neither the name nor the address begins with
    keys("Tab");
    type("Zoe Quinn");
    keys("Return");
    ASSERT_TRUE(eventually([&] {
        std::string db = slurp(store / "tools" / "addr.db");
        return db.find("zoe@example.org") != std::string::npos && db.find("Chess Club") != std::string::npos;
    }, 30)) << slurp(store / "tools" / "addr.db");

    // Completion: the alias typed shows the list; Down takes its first line.
    ASSERT_FALSE(compose().empty());
    type("qz");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    keys("Down Return");
    send("Completed");
    ASSERT_TRUE(eventually([&] { return !outgoing("zoe@example.org").empty(); }, 60)) << client->log();

    // The new entry has the selection: Ctrl+D asks, Enter answers Yes.
    activate(book);
    keys("ctrl+d");
    ASSERT_TRUE(eventually([&] { return !window("Address Book Manager").empty() &&
                                        xdo("xdotool getactivewindow").find(book) == std::string::npos; }, 30));
    keys("Return");
    ASSERT_TRUE(eventually([&] { return slurp(store / "tools" / "addr.db").find("zoe@example.org") == std::string::npos; },
                           30));

    // The alias completes nothing now (the recently used list completes the name and the address
    // only); the first book's first entry dragged onto the To box is added.
    std::string comp = compose();
    ASSERT_FALSE(comp.empty());
    type("qz");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    keys("Down Return");
    xdo("xdotool windowmove --sync " + comp + " 640 300"); // its To box beside the book window
    activate(book);
    click(book, 60, 102); // Friends, the second book by name after Clubs
    int w = width_of(comp);
    ASSERT_GT(w, 100);
    drag(book, 180, row_y(0), comp, w / 4, 100);
    ASSERT_TRUE(client->wait_log("compwin_addr_drop", 20)) << "no drop on the box";
    activate(comp);
    send("Dragged");
    ASSERT_TRUE(eventually([&] { return !outgoing("ann.castel@example.org").empty(); }, 60)) << client->log();
    std::string out = outgoing("ann.castel@example.org");
    EXPECT_EQ(out.find("zoe@example.org"), std::string::npos) << "the deleted entry completed:\n" << out;
}

// Print without a selection: every entry and group of all three books in one table; with two
// entries selected, those two alone.
TEST_F(AddressBookDesktop, PrintTakesEveryBookWithoutASelection)
{
    std::string all = print_to("all.pdf");
    // Ann (Friends), Ben (Work), Cara (Sports), the group of Friends; 24 entries and the group.
    for (const char* alias : {"Ann ", "Ben ", "Cara ", "Eli ", "Fay ", "Tia ", "team "})
        EXPECT_TRUE(std::regex_search(all, std::regex(std::string("(^|\n)") + alias))) << alias << "\n" << all;
    EXPECT_EQ(std::count(all.begin(), all.end(), '@'), 24) << all;

    activate(book);
    click(book, 300, row_y(0));
    click(book, 300, row_y(3), "ctrl");
    std::string some = print_to("some.pdf");
    EXPECT_NE(some.find("ann.castel@example.org"), std::string::npos) << some;
    EXPECT_NE(some.find("dov.moreau@example.org"), std::string::npos) << some;
    EXPECT_EQ(std::count(some.begin(), some.end(), '@'), 2) << some;
}

// An entry dragged from the address book onto the bounce dialog's list: the message is bounced to
// its address.
TEST_F(AddressBookDesktop, EntryDraggedOntoTheBounceListIsBouncedTo)
{
    activate(main);
    click(main, 400, 100); // the first message of the Inbox
    keys("alt+b");
    std::string bounce = wait_active("Bounce Message");
    ASSERT_FALSE(bounce.empty()) << client->log();
    xdo("xdotool windowmove --sync " + bounce + " 450 300");
    activate(book);
    // Jo, the sixth entry of Friends; the list stands in the dialog's lower part.
    drag(book, 180, row_y(5), bounce, width_of(bounce) / 2, 180);
    activate(bounce);
    keys("alt+o");
    ASSERT_TRUE(eventually([&] { return !outgoing("Resent-From:").empty(); }, 60)) << client->log();
    // The bounce's thread has handed the message to the send queue before the client ends.
    EXPECT_TRUE(client->wait_log("MessageSendDone", 60)) << client->log();
    std::string out = outgoing("Resent-From:");
    EXPECT_NE(out.find("jo.castel@example.org"), std::string::npos) << out;
}

} // namespace
} // namespace e2e
