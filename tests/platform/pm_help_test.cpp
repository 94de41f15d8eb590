// The help manager: creating an instance from a help table (and refusing broken ones), frames
// associated with it, the HM_ requests shown through the hook or logged, WM_HELP's default, and
// the client's own table in resources/help.
#include <mutex>

#include "tests/platform/pm_ui_test_util.h"

using namespace pmtest;

namespace {

using Strings = std::vector<std::string>;

// Both hooks and shown() touch v, so it is read and written only with m held.
struct Shown
{
    std::mutex m;
    std::vector<std::string> v;
};
Shown g_shown;

// Turns a request into one line of kind, panel id and title, with " page" added when the page is
// not empty. The spaces are written even when the title is empty, so panel 400 gives "1 400 " with
// a trailing space.
void help_hook(void*, const PMHELPREQUEST* r)
{
    std::lock_guard<std::mutex> g(g_shown.m);
    g_shown.v.push_back(std::to_string(r->ulKind) + " " + std::to_string(r->idPanel) + " " + r->pszTitle +
                        (*r->pszPage ? " page" : ""));
}

// Shares the list with help_hook; the "log " prefix tells which of the two ways a request took.
void box_log(const char* title, const char* text)
{
    std::lock_guard<std::mutex> g(g_shown.m);
    g_shown.v.push_back(std::string("log ") + title + ": " + text);
}

// Empties the record as it reads it, so each call returns just what came since the call before.
// The tests rely on this to check one step at a time.
std::vector<std::string> shown()
{
    std::lock_guard<std::mutex> g(g_shown.m);
    std::vector<std::string> out;
    out.swap(g_shown.v);
    return out;
}

// The table behind "50.help". Panel 400 has no title, to check how a bare number is shown. A
// "window" line gives a window id its panel, and the "item" line gives item 1244 of window 7 a
// panel of its own.
const char* kTable = "# test table\n"
                     "index 100\n"
                     "keys 300\n"
                     "panel 100 Main Help\n"
                     "panel 200 Dialog Help\n"
                     "panel 300 Keys\n"
                     "panel 400\n"
                     "window 7 100\n"
                     "window 25 200\n"
                     "item 7 1244 400\n";

class PmHelp : public PmFixture
{
protected:
    // The base comes first. Panel 200 is the one panel that gets a page file. The last call drops
    // lines left by an earlier test, as g_shown is global.
    void SetUp() override
    {
        PmFixture::SetUp();
        res.write("help", "50.help", kTable);
        res.write("help/panels", "200.html", "<p>dialog</p>");
        PmSetBoxLogHook(box_log);
        shown();
    }
    // The hooks go before the base is torn down, so that they do not outlast the test that set
    // them.
    void TearDown() override
    {
        PmSetHelpHook(nullptr, nullptr);
        PmSetBoxLogHook(nullptr);
        PmFixture::TearDown();
    }
    // Creates an instance from table resource number `table`, which travels in the pointer field:
    // 50 stands for "50.help". Returns 0 when the table is refused; rc, if given, then holds the
    // reason.
    HWND instance(ULONG table = 50, ULONG* rc = nullptr)
    {
        HELPINIT hi{};
        hi.cb = sizeof hi;
        hi.phtHelpTable = PMHELPTABLE(table);
        char title[] = "Test Help";
        hi.pszHelpWindowTitle = title;
        HWND h = WinCreateHelpInstance(hab, &hi);
        if (rc)
            *rc = hi.ulReturnCode;
        return h;
    }
    ResourceDir res;
};

TEST_F(PmHelp, RequestsAreLoggedWithoutADisplay)
{
    HWND h = instance();
    ASSERT_NE(h, 0u);
    // No help hook is set here, so the three requests end in the box log. A reply of 0 means
    // success.
    EXPECT_EQ(LONGFROMMR(WinSendMsg(h, HM_DISPLAY_HELP, MPFROMSHORT(200), MPFROMLONG(HM_RESOURCEID))), 0);
    EXPECT_EQ(LONGFROMMR(WinSendMsg(h, HM_DISPLAY_HELP, MPFROMSHORT(0), nullptr)), 0);
    EXPECT_EQ(LONGFROMMR(WinSendMsg(h, HM_HELP_INDEX, nullptr, nullptr)), 0);
    auto v = shown();
    ASSERT_EQ(v.size(), 3u);
    // Only the first 33 characters are compared, up to the space after the title. The page's path
    // follows, and just its relative part is known here.
    EXPECT_EQ(v[0].substr(0, 33), "log Help: panel 200: Dialog Help ");
    EXPECT_NE(v[0].find("help/panels/200.html"), std::string::npos);
    EXPECT_EQ(v[1], "log Help: using help 0");
    EXPECT_EQ(v[2], "log Help: index 100: Main Help");
    // A panel the table lacks: an error, told to the active window.
    HWND active = make();
    WinSendMsg(h, HM_SET_ACTIVE_WINDOW, MPFROMHWND(active), MPFROMHWND(active));
    // Drops what the window recorded while it was made and set active, so the count below belongs
    // to the failed request alone.
    rec().clear();
    EXPECT_EQ(LONGFROMMR(WinSendMsg(h, HM_DISPLAY_HELP, MPFROMSHORT(999), nullptr)), (LONG)HMERR_PANEL_NOT_FOUND);
    EXPECT_EQ(rec().count(active, HM_ERROR), 1u);
    // A missing panel is reported by the reply and HM_ERROR, not by a log line.
    EXPECT_TRUE(shown().empty());
    EXPECT_TRUE(WinDestroyHelpInstance(h));
    // The handle is no longer an instance after the first call, so a second one reports failure.
    EXPECT_FALSE(WinDestroyHelpInstance(h));
}

TEST_F(PmHelp, TheDisplaysHook)
{
    HWND h = instance();
    PmSetHelpHook(help_hook, nullptr);
    WinSendMsg(h, HM_DISPLAY_HELP, MPFROMSHORT(200), nullptr);
    WinSendMsg(h, HM_DISPLAY_HELP, MPFROMSHORT(400), nullptr);
    WinSendMsg(h, HM_HELP_CONTENTS, nullptr, nullptr);
    WinSendMsg(h, HM_DISMISS_WINDOW, nullptr, nullptr);
    // The first number is the request's kind: 1 for a panel, 3 for contents, 5 for dismissing. The
    // last two name no panel, hence id 0 and an empty title. No "log " line appears, as the hook
    // takes the place of the log.
    EXPECT_EQ(shown(), Strings({"1 200 Dialog Help page", "1 400 ", "3 0 ", "5 0 "}));
    WinDestroyHelpInstance(h);
}

TEST_F(PmHelp, FramesAndWmHelp)
{
    HWND h = instance();
    // A main frame (id 7) with a client, and a dialog (id 25) it owns.
    WinRegisterClass(hab, kRecClass, RecProc, 0, 16);
    ULONG fcf = FCF_TITLEBAR;
    HWND client = 0;
    HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, kRecClass, "Main", 0, 0, 7, &client);
    // The dialog's parent is the desktop and the frame is only its owner, so a search through
    // parents alone would not reach the frame's instance.
    HWND dlg = WinCreateWindow(HWND_DESKTOP, WC_FRAME, "Dialog", 0, 0, 0, 100, 100, frame, HWND_TOP, 25, nullptr,
                               nullptr);
    ASSERT_TRUE(frame && client && dlg);
    EXPECT_EQ(WinQueryHelpInstance(frame), 0u);
    EXPECT_TRUE(WinAssociateHelpInstance(h, frame));
    EXPECT_EQ(WinQueryHelpInstance(client), h);
    EXPECT_EQ(WinQueryHelpInstance(dlg), h); // through its owner
    // The menu's help item, then a key (F1) with no item: the window's panel; the dialog's own.
    WinSendMsg(frame, WM_HELP, MPFROMSHORT(1244), MPFROM2SHORT(CMDSRC_MENU, FALSE));
    // The item is looked up first, then the window. Item 1244 of window 7 has its own line and
    // gives 400; item 0 has none, so "window 7 100" decides; item 998 is unknown in window 25,
    // which gives 200.
    WinSendMsg(frame, WM_HELP, MPFROMSHORT(0), MPFROM2SHORT(CMDSRC_ACCELERATOR, FALSE));
    WinSendMsg(dlg, WM_HELP, MPFROMSHORT(998), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
    auto v = shown();
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0], "log Help: panel 400");
    EXPECT_EQ(v[1], "log Help: panel 100: Main Help");
    EXPECT_EQ(v[2].substr(0, 32), "log Help: panel 200: Dialog Help");
    // Keys help: the active window names its panel, else the table's.
    WinSendMsg(h, HM_SET_ACTIVE_WINDOW, MPFROMHWND(client), nullptr);
    // The client names no panel of its own in reply, so the table's "keys 300" is used.
    WinSendMsg(h, HM_KEYS_HELP, nullptr, nullptr);
    EXPECT_EQ(shown(), Strings({"log Help: panel 300: Keys"}));
    WinSendMsg(h, HM_EXT_HELP, nullptr, nullptr);
    EXPECT_EQ(shown(), Strings({"log Help: panel 100: Main Help"}));
    // Ended association; a destroyed instance is forgotten.
    EXPECT_TRUE(WinAssociateHelpInstance(0, frame));
    EXPECT_EQ(WinQueryHelpInstance(client), 0u);
    WinAssociateHelpInstance(h, frame);
    // The instance is a window too, and destroying it as one must also clear the frame's
    // association, or the frame would keep a dead handle.
    WinDestroyWindow(h);
    EXPECT_EQ(WinQueryHelpInstance(client), 0u);
    // With no instance to be found, WM_HELP shows nothing, though the table had a line for this
    // item.
    WinSendMsg(frame, WM_HELP, MPFROMSHORT(1244), nullptr);
    EXPECT_TRUE(shown().empty());
}

TEST_F(PmHelp, BrokenTablesAreRefused)
{
    // A broken table and a part of the message its refusal must log.
    struct Case
    {
        const char* text;
        const char* reason;
    };
    // In turn: a panel id that is no number, a window naming a panel the table does not define, an
    // item line with two numbers instead of three, and an unknown keyword. The second shows that
    // references between lines are checked as well as each line's form.
    for (const Case& c : {Case{"panel x Title\n", "line 1: not understood"},
                          Case{"window 5 77\n", "window 5 names panel 77"},
                          Case{"panel 1 A\nitem 5 6\n", "line 2: not understood"},
                          Case{"frobnicate 1\n", "line 1: not understood"}})
    {
        // The same file is overwritten each round, so every creation has to read it afresh.
        res.write("help", "60.help", c.text);
        ULONG rc = 0;
        EXPECT_EQ(instance(60, &rc), 0u) << c.text;
        EXPECT_EQ(rc, HMERR_LOAD_HELP_TABLE);
        auto v = shown();
        // Each refusal logs exactly one line, and shown() has removed it before the next round.
        ASSERT_EQ(v.size(), 1u);
        EXPECT_NE(v[0].find(c.reason), std::string::npos) << v[0];
    }
    ULONG rc = 0;
    EXPECT_EQ(instance(61, &rc), 0u); // missing
    EXPECT_EQ(rc, HMERR_LOAD_HELP_TABLE);
    // Drops whatever the missing table logged.
    shown();
    HELPINIT hi{};
    hi.cb = sizeof hi; // no table: an instance without panels
    HWND h = WinCreateHelpInstance(hab, &hi);
    EXPECT_NE(h, 0u);
    EXPECT_EQ(LONGFROMMR(WinSendMsg(h, HM_DISPLAY_HELP, MPFROMSHORT(1), nullptr)), (LONG)HMERR_PANEL_NOT_FOUND);
    // A table loaded later replaces it.
    EXPECT_EQ(LONGFROMMR(WinSendMsg(h, HM_LOAD_HELP_TABLE, MPFROMSHORT(50), nullptr)), 0);
    // The instance had no panels before, so panel 100 can only come from table 50.
    EXPECT_EQ(LONGFROMMR(WinSendMsg(h, HM_DISPLAY_HELP, MPFROMSHORT(100), nullptr)), 0);
    WinDestroyHelpInstance(h);
}

// Works without the fixture, so it makes and ends its own queue and uses the real resource
// directory instead of a temporary one.
TEST(PmHelpTable, TheClientsTableLoads)
{
    // Must be set before the instance is created, since that is when the table is loaded.
    setenv("CORVEL_RESOURCE_DIR", CORVEL_SOURCE_DIR "/resources", 1);
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    HELPINIT hi{};
    hi.cb = sizeof hi;
    hi.phtHelpTable = PMHELPTABLE(1000);
    HWND h = WinCreateHelpInstance(hab, &hi);
    EXPECT_NE(h, 0u);
    EXPECT_EQ(hi.ulReturnCode, 0u);
    // The panels the client's windows ask for.
    for (USHORT p : {1000, 2000, 3000, 4000, 5000, 5020, 10400, 10500, 10700, 10750, 10800, 10900, 11000, 11200,
                     11400, 11500, 11550, 11600, 11700, 11800, 11850, 11900, 12100, 12200, 12201, 12300, 20000,
                     10000, 10008, 10201, 10307, 11300})
        EXPECT_EQ(LONGFROMMR(WinSendMsg(h, HM_DISPLAY_HELP, MPFROMSHORT(p), nullptr)), 0) << p;
    WinDestroyHelpInstance(h);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    // Later tests in the same process must not find the client's resources through this variable.
    unsetenv("CORVEL_RESOURCE_DIR");
}

} // namespace
