// The composition window end to end in the client as a user starts it, driven by keys and the
// mouse as a person would under a virtual screen with a window manager: a new message to To, Cc
// and Bcc addresses sent to the test bed's SMTP sink, a reply, a forward, a draft saved twice, the
// backup of a composition that a killed client offers again at its next start, spell checks,
// Paste Quoted at the user's cursor, files dragged from another program, address book entries
// dragged in, and PGP with real keys.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "format/charset.h"
#include "store/ini.h"
#include "tests/display/xvfb_server.h"
#include "tests/e2e/desktop.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/transport/testbed.h"

namespace {

using namespace e2e;

// The shell's quoting of one argument.
std::string q(const std::string& s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

class ComposeE2E : public MailStoreTest
{
protected:
    std::unique_ptr<Desktop> desk = std::make_unique<Desktop>();
    pid_t client = -1, source = -1;
    fs::path demo;
    testbed::SmtpSink sink;
    std::map<std::string, std::optional<std::string>> client_env; // more for the client

    void SetUp() override
    {
        MailStoreTest::SetUp();
        if (std::string missing = Desktop::missing(); !missing.empty())
            GTEST_SKIP() << missing;
        if (xvfb::which("python3").empty())
            GTEST_SKIP() << "python3 is not installed";
        if (!sink.Start())
            GTEST_SKIP() << "SMTP sink not available";
        std::string failed = desk->start(root);
        ASSERT_EQ(failed, "");
        demo = root / "demo";
        RunResult r = corvsend_test::run_program({DEMO_STORE_PROGRAM, "--messages", "0", "--count", "Home/Inbox=40",
                                                  "--smtp", "127.0.0.1:" + std::to_string(sink.port),
                                                  demo.string()},
                                                 root, {}, root);
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        set_acct_int(demo / "Home00.act" / "acct.ini", "SENDIMM", 1);
    }

    void TearDown() override
    {
        stop_client();
        if (source > 0)
        {
            kill(source, SIGTERM);
            reap(source, 10);
        }
        desk.reset();
        MailStoreTest::TearDown();
    }

    std::vector<std::string> env(const std::map<std::string, std::optional<std::string>>& more = {})
    {
        std::map<std::string, std::optional<std::string>> e = desk->client_env();
        for (const auto& [k, v] : more)
            e[k] = v;
        return child_env(e);
    }
    std::string sh(const std::string& cmd) { return desk->sh(cmd); }

    // One acct.ini record's 4-byte value (records of 384 bytes: type, key from byte 1, value from
    // byte 128; found by their key, since the text stream may have grown a record before it).
    static void set_acct_int(const fs::path& ini, const std::string& key, uint32_t value)
    {
        std::string data = slurp(ini);
        size_t at = data.find(std::string("\x01") + key + '\0');
        if (at == std::string::npos || at + 132 > data.size())
        {
            ADD_FAILURE() << key << " not in " << ini;
            return;
        }
        data.replace(at + 128, 4, le32(value));
        spill(ini, data);
    }

    // Account settings through the store's own writer: texts (EDITOR, ARGS) and numbers.
    static void set_acct(const fs::path& ini, const std::map<std::string, std::string>& texts,
                         const std::map<std::string, uint32_t>& numbers = {})
    {
        IniFile* f = IniOpen(ini.c_str());
        ASSERT_TRUE(f && IniLoad(f));
        for (const auto& [k, v] : texts)
            EXPECT_TRUE(IniSetString(f, k.c_str(), v.c_str())) << k;
        for (const auto& [k, v] : numbers)
            EXPECT_TRUE(IniSetBinary(f, k.c_str(), 4, &v)) << k;
        EXPECT_TRUE(IniClose(f));
    }

    // The client as a user starts it.
    void start_client(const std::string& tag)
    {
        client = spawn({CORVEL_PROGRAM_PATH, "-cwd", demo.string()}, demo, env(client_env), "/dev/null",
                       root / (tag + ".err"));
        ASSERT_GT(client, 0);
    }
    void stop_client(int sig = SIGTERM)
    {
        if (client > 0)
        {
            kill(client, sig);
            reap(client, 60);
            client = -1;
        }
    }

    // The id of the visible window titled exactly title, "" when none shows within limit_s.
    std::string window(const std::string& title, int limit_s = 30) { return desk->window("^" + title + "$", limit_s); }
    bool active(const std::string& id, int limit_s = 20) { return desk->active(id, limit_s); }
    // Gives the window the focus: asked again when another window (one coming up) took it first.
    void activate(const std::string& id)
    {
        bool got = false;
        for (int attempt = 0; attempt < 3 && !got; attempt++)
        {
            sh("xdotool windowactivate --sync " + id);
            got = active(id, 10);
        }
        ASSERT_TRUE(got) << "window " << id << " never got the focus";
        usleep(300 * 1000);
    }
    void key(const std::string& k) { sh("xdotool key --delay 60 " + k); }
    // Letters outside the keyboard map are typed through a key xdotool maps for them, which the
    // client must hear of first: those go slower.
    void type(const std::string& text, int delay_ms = 15)
    {
        sh("xdotool type --delay " + std::to_string(delay_ms) + " " + q(text));
    }
    void settle() { usleep(700 * 1000); }

    // The client as a user starts it, its main window shown and focused: the window's id, "" when
    // it never came (a fully loaded machine may take two minutes to show it).
    std::string start_main(const std::string& tag)
    {
        start_client(tag);
        std::string main = window("Corvel - .*", 120);
        if (main.empty())
            ADD_FAILURE() << "no main window: " << slurp(root / (tag + ".err"));
        else
            activate(main);
        return main;
    }
    // A new composition (Ctrl+N in the main window), focused when asked: its id, "" when it did
    // not come.
    std::string new_composition(const std::string& main, bool focused = true)
    {
        activate(main);
        key("ctrl+n");
        std::string comp = window("Corvel \\[Home\\] - \\(no subject\\)");
        if (comp.empty())
            ADD_FAILURE() << "Ctrl+N opened no composition";
        else if (focused && !active(comp))
            ADD_FAILURE() << "the composition never got the focus";
        else if (focused)
            settle();
        return comp;
    }
    // Fills a focused composition from its To field: the address (none: the field is passed), the
    // keys that leave the field (Enter resolves the address, Tab Tab passes Cc), the subject and
    // the body (typed with delay_ms a letter).
    struct Letter
    {
        std::string to = "to@example.net", subject, body;
        std::string leave_to = "Return Tab Tab";
        int delay_ms = 15;
    };
    void write(const Letter& l)
    {
        if (!l.to.empty())
            type(l.to);
        key(l.leave_to);
        type(l.subject, l.delay_ms);
        key("Tab");
        type(l.body, l.delay_ms);
    }
    // Clicks a point of the window given from its top-left corner.
    void click(const std::string& id, int x_, int y_)
    {
        sh("xdotool mousemove --window " + id + " " + std::to_string(x_) + " " + std::to_string(y_) + " click 1");
    }
    int window_width(const std::string& id) { return window_size(id).first; }
    // Where a point of a window (from its top-left corner) lies on the screen.
    std::pair<int, int> screen_point(const std::string& id, int x_, int y_)
    {
        sh("xdotool mousemove --window " + id + " " + std::to_string(x_) + " " + std::to_string(y_));
        std::string g = sh("xdotool getmouselocation --shell");
        size_t x = g.find("X="), y = g.find("Y=");
        return {x == std::string::npos ? 0 : std::atoi(g.c_str() + x + 2),
                y == std::string::npos ? 0 : std::atoi(g.c_str() + y + 2)};
    }
    // A drag with button 1 from a point of one window to a point of another, in small steps.
    void drag(const std::string& from, int x0_, int y0_, const std::string& to, int x1_, int y1_)
    {
        auto [x1, y1] = screen_point(to, x1_, y1_);
        auto [x0, y0] = screen_point(from, x0_, y0_);
        auto at = [&](int x_, int y_) {
            sh("xdotool mousemove " + std::to_string(x_) + " " + std::to_string(y_));
            usleep(40 * 1000);
        };
        usleep(100 * 1000);
        sh("xdotool mousedown 1");
        for (int i = 1; i <= 12; i++)
            at(x0 + (x1 - x0) * i / 12, y0 + (y1 - y0) * i / 12);
        usleep(300 * 1000);
        at(x1 + 2, y1);
        usleep(200 * 1000);
        sh("xdotool mouseup 1");
    }
    std::pair<int, int> window_size(const std::string& id)
    {
        std::string g = sh("xdotool getwindowgeometry " + id);
        size_t at = g.find("Geometry: ");
        if (at == std::string::npos)
            return {0, 0};
        size_t x = g.find('x', at + 10);
        return {std::atoi(g.c_str() + at + 10), x == std::string::npos ? 0 : std::atoi(g.c_str() + x + 1)};
    }
    bool logged_after(size_t from, const std::string& text, int limit_s = 60)
    {
        return eventually([&] { return slurp(demo / "logfile.log").find(text, from) != std::string::npos; },
                          limit_s);
    }
    size_t log_size() { return slurp(demo / "logfile.log").size(); }
    int log_count(size_t from, const std::string& text)
    {
        std::string log = slurp(demo / "logfile.log");
        int n = 0;
        for (size_t at = log.find(text, from); at != std::string::npos; at = log.find(text, at + 1))
            n++;
        return n;
    }

    // The dictionaries built with the program, where the client's start copies them; false when
    // none were built.
    bool copy_dictionaries()
    {
        for (const char* f : {"dictot.dic", "dictot.hdr", "dipthong.dic", "dipthong.hdr"})
        {
            if (!fs::exists(fs::path(CORVEL_DICT_DIR) / f))
                return false;
            fs::copy_file(fs::path(CORVEL_DICT_DIR) / f, demo / "tools" / f, fs::copy_options::overwrite_existing);
        }
        return true;
    }

    // The spell panel of a composition: its buttons, from the window's bottom, in rows at 110, 79
    // and 48 pixels, two columns right of the suggestion list (a third of the width); the words
    // asked and the decisions taken since from.
    struct SpellPanel
    {
        std::string comp;
        int w = 0, h = 0, left = 0, right = 0;
        size_t from = 0;
        int asked = 0;
        void begin(size_t at)
        {
            from = at;
            asked = 0;
        }
    };
    SpellPanel spell_panel(const std::string& comp)
    {
        SpellPanel p;
        p.comp = comp;
        std::tie(p.w, p.h) = window_size(comp);
        p.left = p.w / 3 + 2 + (2 * p.w / 3 - 8) / 4;
        p.right = p.left + (2 * p.w / 3 - 8) / 2 + 4;
        return p;
    }
    // Presses a button of the word now asked; true once the client took the press. The display
    // may not show the panel yet when the word is asked: a press it did not take (no decision
    // reached the session) is made again. The next word can be slow to come on a loaded machine,
    // so it is no sign of a lost press.
    bool press(SpellPanel& p, int x_, int row_y)
    {
        if (!eventually([&] { return log_count(p.from, "CompWinSpellAsk") > p.asked; }, 120))
            return false;
        for (int attempt = 0; attempt < 6; attempt++)
        {
            click(p.comp, x_, p.h - row_y - 13);
            if (eventually([&] { return log_count(p.from, "SpellPostDecision") > p.asked; }, 10))
            {
                p.asked++;
                return true;
            }
        }
        return false;
    }

    // mime_check.py's verdict on a file: "" when every check holds.
    std::string mime_check(const fs::path& file, const std::vector<std::string>& checks)
    {
        std::string cmd = "python3 " + q(std::string(CORVEL_SOURCE_DIR) + "/tests/tools/mime_check.py");
        for (const std::string& c : checks)
            cmd += " " + q(c);
        return shell_output(cmd + " " + q(file.string()) + " 2>&1");
    }
    fs::path save(const testbed::SmtpSink::Message& m, const std::string& name)
    {
        fs::path p = root / name;
        spill(p, m.data);
        return p;
    }
    std::vector<std::string> msg_files(const fs::path& folder) { return message_files(folder); }
};

TEST_F(ComposeE2E, WritesSendsRepliesSavesDraftsAndOffersTheBackup)
{
    std::string main = start_main("first");
    ASSERT_FALSE(main.empty());

    // Save as Draft twice leaves one draft; the composition stays open, its backup comes 150
    // seconds after the window opened (while the messages below are written).
    std::string draft = new_composition(main);
    ASSERT_FALSE(draft.empty());
    write({.to = "later@example.net", .subject = "Kept for later", .body = "Draft text to keep.",
           .leave_to = "Tab Tab"});
    key("ctrl+s");
    fs::path drafts = demo / "Home00.act" / "drafts.fld";
    ASSERT_TRUE(eventually([&] { return msg_files(drafts).size() == 1; }, 30));
    settle();
    key("ctrl+s");
    settle();
    settle();
    EXPECT_EQ(msg_files(drafts).size(), 1u);
    EXPECT_TRUE(eventually([&] { return bag_lines(drafts / "folder.bag").size() == 1; }, 10));
    EXPECT_FALSE(window("Corvel \\[Home\\] - Kept for later", 5).empty()) << "the window closed";
    auto backup_due = std::chrono::steady_clock::now() + std::chrono::seconds(200);

    // A new message: To, a Cc, a Bcc (the second row switched with its button), a subject and a
    // body with a line that begins with "." and one of a thousand characters.
    std::string comp = new_composition(main);
    ASSERT_FALSE(comp.empty());
    type("to@example.net");
    key("Tab");
    type("cc@example.net");
    key("Return");
    // Button 4200 stands 5 pixels right of the middle, 49 pixels below the client's top; the
    // client begins below the frame's menu bar.
    int w = window_width(comp);
    ASSERT_GT(w, 100);
    click(comp, w / 2 + 25, 20 + 49 + 2);
    settle();
    type("bcc@example.net");
    key("Return");
    key("Tab");
    type("Three lists");
    key("Tab");
    std::string longline;
    while (longline.size() < 1000)
        longline += "abcdefghi ";
    longline.resize(999);
    longline += "Z";
    // Line ends are keys of their own (xdotool's type sends no Return for a line feed).
    for (const std::string& line : {std::string("First line"), std::string(".dot line"), longline})
    {
        type(line);
        key("Return");
    }
    type("Last line");
    settle();
    key("F5");
    std::vector<testbed::SmtpSink::Message> got = sink.Messages(1, 60000);
    ASSERT_EQ(got.size(), 1u) << slurp(demo / "logfile.log");
    std::set<std::string> rcpts;
    for (const std::string& r : got[0].rcpts)
        rcpts.insert(r);
    EXPECT_EQ(rcpts, (std::set<std::string>{"to@example.net", "cc@example.net", "bcc@example.net"}));
    fs::path sent1 = save(got[0], "sent1.eml");
    EXPECT_EQ(mime_check(sent1, {"--no-header", "Bcc", "--header", "Cc=cc@example.net", "--header",
                                 "Subject=Three lists", "--contains", "\\n.dot line\\n", "--contains",
                                 longline + "\\nLast line"}),
              "");
    EXPECT_TRUE(eventually([&] {
        for (const std::string& f : msg_files(demo / "Home00.act" / "sent.fld"))
            if (slurp(demo / "Home00.act" / "sent.fld" / f).find("Subject: Three lists") != std::string::npos)
                return true;
        return false;
    }, 30)) << "no copy in Sent";

    // A quoted reply to the first message of the list carries its Message-ID in In-Reply-To and
    // References.
    activate(main);
    click(main, 335, 82);
    settle();
    key("ctrl+r");
    std::string reply;
    ASSERT_TRUE(eventually([&] {
        reply = sh("xdotool search --onlyvisible --name '^Corvel \\[Home\\] - Re: '");
        return !reply.empty();
    }, 30)) << "no reply composition";
    reply = reply.substr(0, reply.find('\n'));
    ASSERT_TRUE(active(reply));
    settle();
    type("My answer.");
    key("F5");
    got = sink.Messages(2, 60000);
    ASSERT_EQ(got.size(), 2u);
    fs::path sent2 = save(got[1], "sent2.eml");
    EXPECT_EQ(mime_check(sent2, {"--header", "In-Reply-To=@", "--header", "References=@", "--contains", "\\n> "}),
              "");
    std::string data = got[1].data;
    size_t at = data.find("In-Reply-To: ");
    ASSERT_NE(at, std::string::npos);
    std::string id = data.substr(at + 13, data.find("\r\n", at) - at - 13);
    bool known = false;
    for (const std::string& f : msg_files(demo / "Home00.act" / "inbox.fld"))
        known = known || slurp(demo / "Home00.act" / "inbox.fld" / f).find(id) != std::string::npos;
    EXPECT_TRUE(known) << id << " is no Inbox message's id";

    // The draft's backup; a killed client offers it again.
    fs::path backups = demo / "Home00.act" / "backups";
    auto left = std::chrono::duration_cast<std::chrono::seconds>(backup_due - std::chrono::steady_clock::now());
    ASSERT_TRUE(eventually([&] { return !msg_files(backups).empty(); }, std::max<int>(10, (int)left.count())))
        << "no backup";
    stop_client(SIGKILL);
    size_t from = slurp(demo / "logfile.log").size();
    start_client("second");
    // The question comes while the accounts load, in a box titled with the program's name.
    ASSERT_TRUE(eventually([&] { return slurp(demo / "logfile.log").find("AcctBackupCheck: enter", from) !=
                                        std::string::npos; }, 60));
    ASSERT_TRUE(eventually([&] { return sh("xdotool getactivewindow getwindowname") == "Corvel\n"; }, 30));
    settle();
    key("Return"); // re-open them: OK
    EXPECT_FALSE(window("Corvel \\[Home\\] - Kept for later", 30).empty()) << "the backup did not open";
}

// Check Spelling (Ctrl+Q) in the client as a user starts it: the panel asks each unknown word of
// the body; Change takes the first suggestion, Ignore passes a word, Add To Dictionary files one in
// user.dic; a second check asks nothing. With SPELLALWAYS the send checks again, and a stopped check
// still sends once the user says so; the sink gets the corrected text.
TEST_F(ComposeE2E, SpellCheckReplacesIgnoresAddsAndRunsBeforeTheSend)
{
    if (!copy_dictionaries())
        GTEST_SKIP() << "no dictionaries were built (the word list is not installed)";
    set_acct_int(demo / "Home00.act" / "acct.ini", "SPELLALWAYS", 1);
    std::string main = start_main("spell");
    ASSERT_FALSE(main.empty());
    std::string comp = new_composition(main);
    ASSERT_FALSE(comp.empty());
    write({.subject = "Lunch", .body = "I recieved teh zorblax letter."});
    settle();

    SpellPanel p = spell_panel(comp);
    ASSERT_GT(p.h, 200);
    int left = p.left, right = p.right;
    p.begin(log_size());
    key("ctrl+q");
    ASSERT_TRUE(logged_after(p.from, "compwin_show_spell_panel: [1]")) << "no spell panel";
    ASSERT_TRUE(press(p, left, 79));  // Change: "recieved" becomes the first suggestion
    ASSERT_TRUE(press(p, left, 110)); // Ignore: "teh"
    ASSERT_TRUE(press(p, left, 48));  // Add To Dictionary: "zorblax"
    ASSERT_TRUE(logged_after(p.from, "compwin_show_spell_panel: [0]")) << "the panel stayed";
    // The panel goes before the check has ended; a new one starts only after that.
    ASSERT_TRUE(logged_after(p.from, "splchk_thread: leave"));
    EXPECT_EQ(p.asked, 3);
    EXPECT_EQ(slurp(demo / "tools" / "user.dic"), "zorblax\r\n"); // a text-mode line

    // Again: "teh" was ignored in that check only; Ignore All this time, then nothing is left.
    p.begin(log_size());
    key("ctrl+q");
    ASSERT_TRUE(press(p, right, 110)); // Ignore All
    ASSERT_TRUE(logged_after(p.from, "splchk_thread: leave"));
    EXPECT_EQ(log_count(p.from, "CompWinSpellAsk"), 1) << "only the ignored word is asked again";
    activate(comp);

    // The send checks once more; Stop Checking, then OK to the question sends it.
    p.begin(log_size());
    key("F5");
    ASSERT_TRUE(logged_after(p.from, "compwin_on_send: spell"));
    ASSERT_TRUE(press(p, right, 48)); // Stop Checking
    ASSERT_TRUE(eventually([&] { return sh("xdotool getactivewindow getwindowname") == "Spell Checker\n"; }, 30));
    key("Return");
    std::vector<testbed::SmtpSink::Message> got = sink.Messages(1, 60000);
    ASSERT_EQ(got.size(), 1u) << slurp(demo / "logfile.log");
    fs::path sent = save(got[0], "spelled.eml");
    EXPECT_EQ(mime_check(sent, {"--header", "Subject=Lunch", "--contains", "I received teh zorblax letter."}), "");
}

// Paste Quoted (Ctrl+O) in the client as a user starts it inserts the quoted clipboard text where
// the user's cursor is in the body, and what is typed next follows it.
TEST_F(ComposeE2E, PasteQuotedLandsAtTheUsersCursor)
{
    std::string main = start_main("paste");
    ASSERT_FALSE(main.empty());
    std::string comp = new_composition(main);
    ASSERT_FALSE(comp.empty());
    write({.subject = "Cursor", .body = "alpha omega"});
    // The line copied, then the cursor moved back into it, after "alpha".
    key("shift+Home ctrl+c End Left Left Left Left Left Left");
    settle();
    key("ctrl+o");
    settle();
    type("!");
    settle();
    key("F5");
    std::vector<testbed::SmtpSink::Message> got = sink.Messages(1, 60000);
    ASSERT_EQ(got.size(), 1u) << slurp(demo / "logfile.log");
    EXPECT_EQ(mime_check(save(got[0], "paste.eml"), {"--header", "Subject=Cursor", "--contains",
                                                     "alpha>alpha omega! omega"}),
              "");
}

// Alt+letter accelerators win over the menu bar's mnemonics in the client as a user starts it:
// Alt+F forwards the chosen message, Alt+T (no accelerator) still opens the Tools menu, and F10
// opens the menu bar, whose Exit item (x) then ends the program.
TEST_F(ComposeE2E, AltAcceleratorsBeatMenuMnemonicsAndF10OpensTheMenu)
{
    std::string main = start_main("keys");
    ASSERT_FALSE(main.empty());
    click(main, 335, 82); // the first row of the message list
    settle();
    key("alt+f");
    std::string fwd = window("Corvel \\[Home\\] - Fwd: .*");
    ASSERT_FALSE(fwd.empty()) << "Alt+F did not forward";
    ASSERT_TRUE(active(fwd));
    key("Escape");
    ASSERT_TRUE(eventually([&] { return sh("xdotool search --onlyvisible --name '^Corvel \\[Home\\]'").empty(); }, 20));
    activate(main);
    key("alt+t");
    settle();
    key("a"); // Address Book, by its mnemonic in the open menu
    EXPECT_FALSE(window("Address Book Manager", 20).empty()) << "Alt+T opened no Tools menu";
    activate(main);
    key("F10");
    settle();
    key("x");
    EXPECT_TRUE(eventually([&] {
        int status = 0;
        if (waitpid(client, &status, WNOHANG) == client)
        {
            client = -1;
            return true;
        }
        return sh("xdotool getactivewindow getwindowname") == "Corvel\n";
    }, 30)) << "F10 opened no menu";
}

// A real drag (mouse button 2, as the system drags) of an address book entry onto the composition's
// Cc box in the client as a user starts it: the entry comes in resolved and the message goes to it.
TEST_F(ComposeE2E, AddressBookEntryDraggedOntoTheCcBox)
{
    std::string main = start_main("drag");
    ASSERT_FALSE(main.empty());
    std::string comp = new_composition(main, false);
    ASSERT_FALSE(comp.empty());
    sh("xdotool windowmove --sync " + comp + " 700 300");
    activate(main);
    key("ctrl+a");
    std::string book = window("Address Book.*");
    ASSERT_FALSE(book.empty()) << "Ctrl+A opened no address book";
    sh("xdotool windowmove --sync " + book + " 0 0");
    activate(book);
    settle();
    // The first book's first entry (the demo store's "Ann Castel"), dragged by its alias.
    auto at = [&](const std::string& id, int x_, int y_) {
        sh("xdotool mousemove --window " + id + " " + std::to_string(x_) + " " + std::to_string(y_));
        usleep(150 * 1000);
    };
    at(book, 180, 102);
    sh("xdotool mousedown 3");
    for (int i = 1; i <= 4; i++)
        at(book, 180 + 40 * i, 102 + 20 * i);
    int w = window_width(comp);
    ASSERT_GT(w, 100);
    at(comp, w * 3 / 4, 100);
    at(comp, w * 3 / 4 + 2, 102);
    sh("xdotool mouseup 3");
    ASSERT_TRUE(eventually([&] { return slurp(demo / "logfile.log").find("compwin_addr_drop") != std::string::npos; },
                           20)) << "no drop on the box";
    activate(comp);
    write({.to = "", .subject = "Dragged", .body = "Hello Ann.", .leave_to = "Tab Tab Tab"}); // To, Cc, subject
    key("F5");
    std::vector<testbed::SmtpSink::Message> got = sink.Messages(1, 60000);
    ASSERT_EQ(got.size(), 1u) << slurp(demo / "logfile.log");
    EXPECT_EQ(got[0].rcpts, (std::vector<std::string>{"ann.castel@example.org"}));
    EXPECT_EQ(mime_check(save(got[0], "dragged.eml"), {"--header", "Cc=ann.castel@example.org"}), "");
}

// Files dragged from another program (the drag source tool: a file URL list, text/uri-list) in
// the client as a user starts it: dropped on the body nothing is taken; dropped on the attachment
// list the file becomes an attachment, the other program is told of a copy, and the message sent
// carries the file.
TEST_F(ComposeE2E, FileDraggedFromAnotherProgramBecomesAnAttachment)
{
    fs::path tool = fs::path(CORVEL_TEST_TOOLS_DIR) / "drag_source";
    if (!fs::exists(tool))
        GTEST_SKIP() << "no drag_source";
    fs::path file = root / "report 2026.pdf";
    std::string bytes = "%PDF-1.4\n";
    for (int i = 0; i < 3000; i++)
        bytes += (char)(i * 7 % 256);
    spill(file, bytes);
    std::string main = start_main("filedrag");
    ASSERT_FALSE(main.empty());
    std::string comp = new_composition(main, false);
    ASSERT_FALSE(comp.empty());
    sh("xdotool windowmove --sync " + comp + " 300 40");
    fs::path ended = root / "drag.txt";
    source = spawn({tool.string(), "20", "300", ended.string(), file.string()}, root, env(), "/dev/null",
                   root / "source.err");
    ASSERT_TRUE(eventually([&] { return fs::exists(ended.string() + ".ready"); }, 30)) << slurp(root / "source.err");
    std::string src = window("Drag Source");
    ASSERT_FALSE(src.empty());
    settle();
    auto [w, h] = window_size(comp);
    ASSERT_GT(h, 200);

    // The body, the lower split (57) plus 26 pixels and more above the bottom: refused.
    drag(src, 100, 100, comp, w / 2, h - 57 - 26 - 60);
    settle();
    ASSERT_TRUE(eventually([&] { return fs::exists(ended); }, 20)) << "the drag never ended";
    EXPECT_EQ(slurp(ended), "none\n") << "the body took the drop";
    EXPECT_EQ(slurp(demo / "logfile.log").find("CompWinOnDrop"), std::string::npos);
    fs::remove(ended);

    // The attachment list, from 25 pixels above the bottom to the lower split.
    size_t from = log_size();
    drag(src, 100, 100, comp, w / 2, h - 45);
    ASSERT_TRUE(logged_after(from, "CompWinOnDrop", 20)) << "no drop on the attachments";
    ASSERT_TRUE(eventually([&] { return fs::exists(ended); }, 20));
    EXPECT_EQ(slurp(ended), "copy\n");
    EXPECT_TRUE(fs::exists(file)) << "the dragged file went";

    activate(comp);
    write({.subject = "Dropped file", .body = "The report is attached."});
    key("F5");
    std::vector<testbed::SmtpSink::Message> got = sink.Messages(1, 60000);
    ASSERT_EQ(got.size(), 1u) << slurp(demo / "logfile.log");
    EXPECT_EQ(mime_check(save(got[0], "dropped.eml"), {"--header", "Subject=Dropped file", "--parts", "2",
                                                       "--attachment", "report 2026.pdf=" + file.string(),
                                                       "--contains", "The report is attached."}),
              "");
    EXPECT_EQ(got[0].data.find("file:"), std::string::npos) << "the file's URL came into the text";
}

// Outside-editor mode in the client as a user starts it: the body exists only in the editor's
// file (the editor here a script that writes a misspelt line). Check Spelling shows that text in
// a temporary body and asks its words; the word changed there is what the send takes, so the
// check that SPELLALWAYS makes at the send asks only the word left as it was.
TEST_F(ComposeE2E, OutsideEditorBodyIsSpellCheckedAndTheChangeSent)
{
    if (!copy_dictionaries())
        GTEST_SKIP() << "no dictionaries were built (the word list is not installed)";
    fs::path editor = root / "editor.sh";
    spill(editor, "#!/bin/sh\nprintf 'I recieved teh letter.\\n' > \"$1\"\n");
    fs::permissions(editor, fs::perms::owner_all);
    set_acct(demo / "Home00.act" / "acct.ini", {{"EDITOR", editor.string()}, {"ARGS", "%s"}},
             {{"USEEXT", 1}, {"EDITCOMP", 1}, {"SPELLALWAYS", 1}});
    std::string main = start_main("extspell");
    ASSERT_FALSE(main.empty());
    ASSERT_FALSE(new_composition(main).empty());
    type("to@example.net");
    key("Return Tab Tab");
    type("Lunch");
    // The title follows the subject; Enter there starts the outside editor, and the window comes
    // back when it ends.
    std::string back = window("Corvel \\[Home\\] - Lunch");
    ASSERT_FALSE(back.empty()) << "the subject was not typed";
    size_t from = log_size();
    key("Return");
    ASSERT_TRUE(logged_after(from, "CompWinExtEdit: leave")) << "the editor did not run";
    ASSERT_TRUE(active(back)) << "the window did not come back";
    settle();

    SpellPanel p = spell_panel(back);
    ASSERT_GT(p.h, 200);
    p.begin(log_size());
    key("ctrl+q");
    ASSERT_TRUE(logged_after(p.from, "compwin_show_spell_panel: [1]")) << "no spell panel";
    ASSERT_TRUE(press(p, p.left, 79));  // Change: "recieved"
    ASSERT_TRUE(press(p, p.left, 110)); // Ignore: "teh"
    ASSERT_TRUE(logged_after(p.from, "compwin_show_spell_panel: [0]")) << "the panel stayed";
    ASSERT_TRUE(logged_after(p.from, "splchk_thread: leave"));
    EXPECT_EQ(log_count(p.from, "CompWinSpellAsk"), 2);

    p.begin(log_size());
    key("F5");
    ASSERT_TRUE(logged_after(p.from, "compwin_on_send: spell"));
    ASSERT_TRUE(press(p, p.left, 110)); // Ignore: "teh" again, and only it
    std::vector<testbed::SmtpSink::Message> got = sink.Messages(1, 60000);
    ASSERT_EQ(got.size(), 1u) << slurp(demo / "logfile.log");
    EXPECT_EQ(log_count(p.from, "CompWinSpellAsk"), 1) << "the change was lost";
    EXPECT_EQ(mime_check(save(got[0], "extspell.eml"), {"--header", "Subject=Lunch", "--contains",
                                                        "I received teh letter."}),
              "");
}

// Files dragged from another program onto the main window's folder tree and the bounce dialog,
// in the client as a user starts it: the tree takes only messages of our lists and the news
// reader's articles, so a folder refuses a text file and any other; the bounce dialog's address
// list and entry field refuse files, and no file's URL comes into the field.
TEST_F(ComposeE2E, FilesFromAnotherProgramOnTheFolderTreeAndTheBounceDialog)
{
    fs::path tool = fs::path(CORVEL_TEST_TOOLS_DIR) / "drag_source";
    if (!fs::exists(tool))
        GTEST_SKIP() << "no drag_source";
    fs::path pdf = root / "report.pdf", txt = root / "notes.txt";
    spill(pdf, "%PDF-1.4\n\x01\x02\x03");
    spill(txt, "Some notes.\n");
    std::string main = start_main("filetree");
    ASSERT_FALSE(main.empty());
    key("Right Right Down Down"); // Home opened, its Inbox chosen: Drafts, Family, Inbox... show
    settle();
    fs::path ended = root / "drag.txt";
    auto source_of = [&](const fs::path& file) {
        if (source > 0)
        {
            kill(source, SIGTERM);
            reap(source, 10);
        }
        fs::remove(ended.string() + ".ready");
        fs::remove(ended);
        source = spawn({tool.string(), "750", "500", ended.string(), file.string()}, root, env(), "/dev/null",
                       root / "source.err");
        EXPECT_TRUE(eventually([&] { return fs::exists(ended.string() + ".ready"); }, 30));
        std::string id = window("Drag Source");
        settle();
        return id;
    };
    fs::path family = demo / "Home00.act" / "Family00.fld";
    size_t before = msg_files(family).size();
    std::string src;
    for (const fs::path& file : {pdf, txt})
    {
        src = source_of(file);
        ASSERT_FALSE(src.empty());
        drag(src, 100, 100, main, 70, 104); // the Family folder
        ASSERT_TRUE(eventually([&] { return fs::exists(ended); }, 20)) << "the drag never ended";
        EXPECT_EQ(slurp(ended), "none\n") << "the tree took " << file;
    }
    settle();
    EXPECT_EQ(msg_files(family).size(), before);
    EXPECT_TRUE(window("Inappropriate Drag", 3).empty()) << "a box came";

    // The bounce dialog of the chosen message (Alt+B).
    activate(main);
    click(main, 335, 82);
    settle();
    key("alt+b");
    std::string bounce = window("Bounce Message");
    ASSERT_FALSE(bounce.empty()) << "Alt+B opened no bounce dialog";
    sh("xdotool windowmove --sync " + bounce + " 300 100");
    settle();
    for (auto [x_, y_] : {std::pair<int, int>{192, 167}, std::pair<int, int>{192, 65}})
    {
        src = source_of(txt);
        drag(src, 100, 100, bounce, x_, y_);
        ASSERT_TRUE(eventually([&] { return fs::exists(ended); }, 20)) << "the drag never ended";
        EXPECT_EQ(slurp(ended), "none\n") << "the bounce dialog took a file at " << x_ << "," << y_;
    }
    EXPECT_EQ(slurp(demo / "logfile.log").find("file:"), std::string::npos);
    activate(bounce);
    key("Escape");
}

// A forward from the read window (Alt+F) in the client as a user starts it: the two attachments
// of the message come into the composition (its text body does not: three parts go out, not
// four), and the message sent carries them byte for byte.
TEST_F(ComposeE2E, ForwardFromTheReadWindowCarriesTheAttachments)
{
    auto base64 = [](const std::string& in) {
        static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        for (size_t i = 0; i < in.size(); i += 3)
        {
            uint32_t v = (uint8_t)in[i] << 16;
            if (i + 1 < in.size())
                v |= (uint8_t)in[i + 1] << 8;
            if (i + 2 < in.size())
                v |= (uint8_t)in[i + 2];
            out += k[v >> 18 & 63];
            out += k[v >> 12 & 63];
            out += i + 1 < in.size() ? k[v >> 6 & 63] : '=';
            out += i + 2 < in.size() ? k[v & 63] : '=';
            if (out.size() % 77 == 76)
                out += '\n';
        }
        return out;
    };
    std::string bytes[2];
    for (int i = 0; i < 2000; i++)
    {
        bytes[0] += (char)(i * 13 % 256);
        bytes[1] += (char)(255 - i * 7 % 256);
    }
    const char* names[] = {"data.bin", "picture.png"};
    std::string parts;
    for (int i = 0; i < 2; i++)
    {
        spill(root / names[i], bytes[i]);
        parts += std::string("--b\nContent-Type: application/octet-stream; name=\"") + names[i] +
                 "\"\nContent-Transfer-Encoding: base64\nContent-Disposition: attachment; filename=\"" + names[i] +
                 "\"\n\n" + base64(bytes[i]) + "\n";
    }
    fs::path msg = root / "with-files.eml";
    spill(msg, "From: Ann Example <ann@example.org>\nTo: Jane Doe <jane.doe@example.org>\nSubject: Files for Friday\n"
               "Date: Thu, 3 Dec 2026 14:00:00 +0000\nMessage-ID: <files.1@example.org>\nMIME-Version: 1.0\n"
               "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: text/plain\n\n"
               "Both files are attached.\n" + parts + "--b--\n");
    client = spawn({CORVEL_PROGRAM_PATH, "-cwd", demo.string(), "-msg", msg.string()}, demo, env(), "/dev/null",
                   root / "forward.err");
    ASSERT_GT(client, 0);
    std::string read = window("Read: Files for Friday - From: Ann Example");
    ASSERT_FALSE(read.empty()) << "the message did not open";
    // The main window comes too and may take the focus from the read window: the key goes once
    // both show and the read window has the focus again.
    ASSERT_FALSE(window("Corvel - .*").empty()) << "no main window";
    std::string fwd;
    for (int attempt = 0; attempt < 3 && fwd.empty(); attempt++)
    {
        activate(read);
        key("alt+f");
        fwd = window("Corvel \\[.*\\] - Fwd: Files for Friday", 20);
    }
    ASSERT_FALSE(fwd.empty()) << "Alt+F did not forward";
    ASSERT_TRUE(active(fwd));
    settle();
    type("to@example.net");
    key("Return");
    key("F5");
    std::vector<testbed::SmtpSink::Message> got = sink.Messages(1, 60000);
    ASSERT_EQ(got.size(), 1u) << slurp(demo / "logfile.log");
    EXPECT_EQ(mime_check(save(got[0], "forwarded.eml"),
                         {"--header", "Subject=Fwd: Files for Friday", "--parts", "3", "--contains",
                          "Both files are attached.", "--attachment", "data.bin=" + (root / "data.bin").string(),
                          "--attachment", "picture.png=" + (root / "picture.png").string()}),
              "");
}

// A message in ISO-8859-1 and quoted-printable (GLOBAL DEFENC 1, no wrapping) from the client as
// a user starts it, the character set chosen in the Options menu and the question about it
// answered: Python's email package reads it without a defect, and its subject and text are the
// ones typed.
TEST_F(ComposeE2E, Latin1QuotedPrintableMessageIsValidMime)
{
    HINI ini = PrfOpenProfile(NULLHANDLE, (demo / "CORVEL.INI").c_str());
    ASSERT_NE(ini, NULLHANDLE);
    std::string qp = le32(1);
    ASSERT_TRUE(PrfWriteProfileData(ini, "GLOBAL", "DEFENC", qp.data(), 4));
    PrfCloseProfile(ini);
    int row = ConvertCharsetRowOfId(CHARSET_ID_LATIN1);
    ASSERT_GE(row, 0);
    std::string main = start_main("latin1");
    ASSERT_FALSE(main.empty());
    ASSERT_FALSE(new_composition(main).empty());
    write({.subject = "Gr\xC3\xBC\xC3\x9F" "e", .body = "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln, sch\xC3\xB6ne Tage!",
           .delay_ms = 150});
    // Options, Character Set: Default first, then the rows.
    key("alt+o");
    settle();
    key("c");
    settle();
    for (int i = 0; i <= row; i++)
        key("Down");
    key("Return");
    settle();
    // A flowed text is always 8-bit: Options, Word Wrap, No Wrap.
    key("alt+o");
    settle();
    key("w");
    settle();
    key("n");
    settle();
    key("F5");
    // The question that the set differs from the default one: OK sends.
    ASSERT_TRUE(eventually([&] {
        return sh("xdotool getactivewindow getwindowname") == "Possible Character Set Conflict\n";
    }, 30));
    settle();
    key("Return");
    std::vector<testbed::SmtpSink::Message> got = sink.Messages(1, 60000);
    ASSERT_EQ(got.size(), 1u) << slurp(demo / "logfile.log");
    EXPECT_EQ(mime_check(save(got[0], "latin1.eml"),
                         {"--charset", "iso-8859-1", "--cte", "quoted-printable", "--header",
                          "Subject=Gr\xC3\xBC\xC3\x9F" "e", "--contains",
                          "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln, sch\xC3\xB6ne Tage!"}),
              "")
        << got[0].data;
}

// GnuPG with real keys in the client as a user starts it: the sender's key (with a pass phrase,
// typed into the client's pass-phrase box) and the recipient's public key in a keyring of the
// test, the recipient's own keyring apart. The Security menu signs one message and signs and
// encrypts another; the sink gets them armored, and the recipient's gpg verifies the first and
// decrypts the second, whose signature holds too.
class ComposePgpE2E : public ComposeE2E
{
protected:
    fs::path sender_home, rcpt_home;
    std::string gpg;

    void SetUp() override
    {
        ComposeE2E::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        gpg = xvfb::which("gpg");
        if (gpg.empty())
            GTEST_SKIP() << "gpg is not installed";
        // Short paths: the agent's socket lies in the home.
        for (fs::path* home : {&sender_home, &rcpt_home})
        {
            char tmpl[] = "/tmp/cvg-XXXXXX";
            ASSERT_NE(mkdtemp(tmpl), nullptr);
            *home = tmpl;
        }
        ASSERT_EQ(run(sender_home, {"--pinentry-mode", "loopback", "--passphrase", "sesame", "--quick-gen-key",
                                    "Jane Doe <jane.doe@example.org>", "default", "default", "never"}).code, 0);
        ASSERT_EQ(run(rcpt_home, {"--pinentry-mode", "loopback", "--passphrase", "", "--quick-gen-key",
                                  "To Person <to@example.net>", "default", "default", "never"}).code, 0);
        // Each side has the other's public key; the sender certifies the recipient's.
        ASSERT_TRUE(give_key(rcpt_home, "to@example.net", sender_home));
        ASSERT_TRUE(give_key(sender_home, "jane.doe@example.org", rcpt_home));
        std::string fpr = fingerprint(sender_home, "to@example.net");
        ASSERT_FALSE(fpr.empty());
        ASSERT_EQ(run(sender_home, {"--pinentry-mode", "loopback", "--passphrase", "sesame", "--quick-lsign-key", fpr})
                      .code,
                  0);
        client_env["GNUPGHOME"] = sender_home.string();
        // The pass phrase is typed when asked, not kept in the account.
        set_acct(demo / "Home00.act" / "acct.ini", {}, {{"USEPHRASE", 0}, {"GPGENABLE", 1}});
    }

    void TearDown() override
    {
        ComposeE2E::TearDown();
        for (const fs::path& home : {sender_home, rcpt_home})
            if (!home.empty())
            {
                corvsend_test::run_program({xvfb::which("gpgconf"), "--homedir", home.string(), "--kill", "gpg-agent"},
                                           root, {}, root);
                std::error_code ec;
                fs::remove_all(home, ec);
            }
    }

    RunResult run(const fs::path& home, std::vector<std::string> args)
    {
        args.insert(args.begin(), {gpg, "--homedir", home.string(), "--batch", "--no-tty"});
        return corvsend_test::run_program(args, root, {}, root);
    }
    bool give_key(const fs::path& from, const std::string& who, const fs::path& to)
    {
        RunResult key = run(from, {"--armor", "--export", who});
        fs::path file = root / (who + ".asc");
        spill(file, key.out);
        return key.code == 0 && !key.out.empty() && run(to, {"--import", file.string()}).code == 0;
    }
    std::string fingerprint(const fs::path& home, const std::string& who)
    {
        std::string out = run(home, {"--with-colons", "--list-keys", who}).out;
        size_t at = out.find("\nfpr:");
        if (at == std::string::npos)
            return "";
        size_t end = out.find('\n', at + 1);
        std::string line = out.substr(at + 1, end - at - 1);
        std::string f = line.substr(0, line.rfind(':'));
        return f.substr(f.rfind(':') + 1);
    }

    // Options, Security, then an item by its mnemonic.
    void security(const std::string& comp, const char* item)
    {
        activate(comp);
        key("alt+o");
        settle();
        key("s");
        settle();
        key(item);
        settle();
    }
    // A message to to@example.net written in a new composition with the Security items given.
    void write_secure(const std::string& main, const std::string& subject, const std::string& body,
                      std::initializer_list<const char*> items)
    {
        std::string comp = new_composition(main);
        ASSERT_FALSE(comp.empty());
        write({.subject = subject, .body = body});
        for (const char* item : items)
            security(comp, item);
        key("F5");
    }
};

TEST_F(ComposePgpE2E, SecurityMenuSignsAndEncryptsWithRealKeys)
{
    std::string main = start_main("pgp");
    ASSERT_FALSE(main.empty());

    // Signed: the pass phrase is asked for once and typed.
    write_secure(main, "Signed note", "Meet me at ten.", {"s"});
    ASSERT_FALSE(window("Corvel Security", 60).empty()) << "no pass phrase asked";
    ASSERT_TRUE(eventually([&] { return sh("xdotool getactivewindow getwindowname") == "Corvel Security\n"; }, 20));
    settle();
    type("sesame");
    key("Return");
    std::vector<testbed::SmtpSink::Message> got = sink.Messages(1, 60000);
    ASSERT_EQ(got.size(), 1u) << slurp(demo / "logfile.log");
    fs::path signed_text = root / "signed.txt";
    EXPECT_EQ(mime_check(save(got[0], "signed.eml"), {"--header", "Subject=Signed note", "--contains",
                                                      "-----BEGIN PGP SIGNED MESSAGE-----", "--text-out",
                                                      signed_text.string()}),
              "");
    RunResult v = run(rcpt_home, {"--status-fd", "1", "--verify", signed_text.string()});
    EXPECT_EQ(v.code, 0) << v.out << v.err;
    EXPECT_NE(v.out.find("[GNUPG:] GOODSIG"), std::string::npos) << v.out;
    EXPECT_NE(v.out.find("Jane Doe <jane.doe@example.org>"), std::string::npos) << v.out;

    // Signed and encrypted: the phrase is remembered; the recipient reads it, the signature holds.
    write_secure(main, "Secret plan", "The key is under the mat.", {"e", "s"});
    got = sink.Messages(2, 60000);
    ASSERT_EQ(got.size(), 2u) << slurp(demo / "logfile.log");
    EXPECT_EQ(got[1].data.find("under the mat"), std::string::npos) << "sent in the clear";
    fs::path sealed = root / "sealed.txt";
    EXPECT_EQ(mime_check(save(got[1], "sealed.eml"), {"--header", "Subject=Secret plan", "--contains",
                                                      "-----BEGIN PGP MESSAGE-----", "--text-out", sealed.string()}),
              "");
    RunResult d = run(rcpt_home, {"--status-fd", "2", "--decrypt", sealed.string()});
    EXPECT_EQ(d.code, 0) << d.err;
    EXPECT_NE(d.out.find("The key is under the mat."), std::string::npos) << d.out;
    EXPECT_NE(d.err.find("[GNUPG:] GOODSIG"), std::string::npos) << d.err;
    EXPECT_NE(d.err.find("[GNUPG:] DECRYPTION_OKAY"), std::string::npos) << d.err;
    EXPECT_EQ(slurp(demo / "logfile.log").find("sesame"), std::string::npos) << "the pass phrase was logged";
}

} // namespace
