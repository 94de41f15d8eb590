// The global settings notebook in the real client on a screen of its own (Xvfb with openbox),
// reached through the program menu and filled in with the keyboard: a dialog position and a
// charset alias set there hold after a restart, and a message in the aliased charset then shows
// its subject through the alias. Skipped without Xvfb, openbox or xdotool.
#include "tests/e2e/desktop_fixture.h"

namespace e2e {
namespace {

class SettingsE2E : public DesktopTest
{
protected:
    // Program menu (its text is the program's name), Settings...: the notebook's position.
    std::string open_settings(const std::string& main)
    {
        xdo("xdotool windowactivate --sync " + main);
        xdo("xdotool mousemove --window " + main + " 25 10 click 1");
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        keys("s");
        std::string book = wait_active("Corvel Settings\\.\\.\\.");
        std::string geo = xdo("xdotool getwindowgeometry " + book);
        return geo.substr(0, geo.find("(screen"));
    }
    std::unique_ptr<Client> start(const std::string& tag, const fs::path& msg)
    {
        return start_on_screen(tag, {"-msg", msg.string()});
    }
};

TEST_F(SettingsE2E, DialogPositionAndCharsetAliasHoldAfterARestart)
{
    make_account("acme.act", "Acme", "jane@example.org");
    fs::path msg = root / "west.eml";
    spill(msg, "From: Ann Example <ann@example.org>\nTo: Jane <jane@example.org>\n"
               "Subject: =?x-corvel-west?Q?Caf=E9_au_lait?=\nDate: Thu, 3 Dec 2026 14:00:00 +0000\n"
               "MIME-Version: 1.0\nContent-Type: text/plain; charset=x-corvel-west\n\nCaf\xe9.\n");
    const std::string shown = "Read: Café au lait - From: Ann Example";

    auto client = start("first", msg);
    ASSERT_TRUE(client->started());
    ASSERT_TRUE(client->wait_ready()) << client->log() << client->err();
    ASSERT_TRUE(eventually([&] { return !window("Read: .*").empty(); }, 60)) << client->log();
    EXPECT_TRUE(window(shown).empty()) << "the charset is unknown before the alias";
    std::string main;
    ASSERT_TRUE(eventually([&] { return !(main = window("Corvel - .*")).empty(); }, 60)) << client->log() << client->err();
    std::string centred = open_settings(main);
    // General: the "Upper left" dialog position (the radio group after six fields).
    keys("Tab Tab Tab Tab Tab Tab Right space");
    // Locale: the charset list, iso-8859-1, Add; the alias typed, OK.
    keys("alt+Next");
    keys("Tab Tab Tab Tab Down Down alt+a");
    ASSERT_FALSE(wait_active("Character Set Alias").empty()) << client->log();
    type("x-corvel-west");
    keys("Return");
    ASSERT_FALSE(wait_active("Corvel Settings\\.\\.\\.").empty());
    keys("alt+o");
    ASSERT_TRUE(eventually([&] { return window("Corvel Settings\\.\\.\\.").empty(); }, 30)) << client->log();
    EXPECT_EQ(client->close(), 0) << client->err();
    fs::path tools = fs::exists(store / "tools") ? store / "tools" : store.parent_path() / "tools";
    std::string aliases = slurp(tools / "csetalii.db");
    size_t section = aliases.find("[iso-8859-1]");
    EXPECT_NE(section, std::string::npos) << aliases;
    EXPECT_NE(aliases.find("  x-corvel-west", section), std::string::npos) << aliases;

    // A new start: the message shows through the alias, and dialogs open in the upper left.
    auto again = start("second", msg);
    ASSERT_TRUE(again->started());
    ASSERT_TRUE(eventually([&] { return !window(shown).empty(); }, 60))
        << xdo("xdotool search --onlyvisible --name 'Read: '") << again->log() << again->err();
    ASSERT_TRUE(eventually([&] { return !(main = window("Corvel - .*")).empty(); }, 60)) << again->log();
    std::string upper_left = open_settings(main);
    EXPECT_NE(upper_left, centred);
    keys("alt+c");
    EXPECT_EQ(again->close(), 0) << again->err();
}

} // namespace
} // namespace e2e
