// The address book window in the real client, driven as a person would on a screen of its own
// (Xvfb, xdotool): Ctrl+A from the main window opens it, a new book and a new entry made in the
// book dialog and the address notebook are in the address files at once, and deleting the
// entry takes it out again. Skipped without Xvfb or xdotool.
#include <cstdio>

#include "tests/display/xvfb_server.h"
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

} // namespace
} // namespace e2e
