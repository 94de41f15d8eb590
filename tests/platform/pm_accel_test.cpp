// Accelerator tables: the table files, matching keys, the tables of frames and queues, keys
// turned into WM_COMMAND on their way through WinGetMsg / WinPeekMsg, disabled commands and
// the system key Alt+F4.
#include "platform/pm/pm_ui_internal.h"
#include "tests/platform/pm_ui_test_util.h"

using namespace pmtest;

namespace {

using Strings = std::vector<std::string>;

// Checks accelerator tables from their text form to the commands a program receives. The fixture
// writes table 4000 and menu 4000 before each test, so loads by id and frames made with resource
// id 4000 find them. Some tests hand a built key message straight to WinTranslateAccel. Others put
// keys in the queue, pump, and compare the strings the client logged, so the log is cleared before
// the step that counts.
const char* kMainAccels = R"(# keys of the test program's main window
ACCELTABLE 4000
  F1           1244
  Alt+F2       1008
  Ctrl+PgUp    1224
  Delete       1074
  Shift+Delete 1074
  Ctrl+D       1074
  Ctrl+R       5659
  Ctrl+Alt+R   5662
  Alt+F        1082
  Ctrl+/       1086
  Space        6042
  Esc          1004
  F10          1300
  Alt+H        998 HELP
  Ctrl+F4      SC_CLOSE SYSCOMMAND
END
)";

// Items 1074 and 5659 carry the same command ids as entries in the table above. That shared id is
// what ties a disabled menu item to its key. Commands without an item here, such as 1008, are
// still translated.
const char* kMainMenu = R"(MENU 4000
  SUBMENU 1000 "~File"
    ITEM 1074 "~Delete\tDel"
    ITEM 5659 "~Reply\tCtrl+R"
  END
END
)";

class PmAccel : public PmUiFixture
{
protected:
    void SetUp() override
    {
        PmUiFixture::SetUp();
        // The file name carries the id that a load asks for. Both files must exist before the test
        // body runs, because frame() needs them when it creates its window.
        res.write("accels", "4000.accel", kMainAccels);
        res.write("menus", "4000.menu", kMainMenu);
    }
    // Builds a key message by hand, for tests that call WinTranslateAccel without going through
    // the queue. The window stays 0 unless given.
    static QMSG key(USHORT chr, USHORT vk, USHORT fs, HWND hwnd = 0)
    {
        // The flags tell which halves of mp2 are valid, so they follow from the arguments: key('
        // ', VK_SPACE, 0) gets both KC_CHAR and KC_VIRTUALKEY, while key(0, VK_F1, KC_SHIFT) gets
        // KC_VIRTUALKEY besides the shift state.
        fs |= (chr ? KC_CHAR : 0) | (vk ? KC_VIRTUALKEY : 0);
        return QMSG{hwnd, WM_CHAR, MPFROM2SHORT(fs, 1), MPFROM2SHORT(chr, vk), 0, {0, 0}, 0};
    }
    // Resource id 4000 serves both the menu and the accelerator table, and the flags decide which
    // of them the frame gets. Tests that must do without a table pass their own flags.
    HWND frame(HWND* client, ULONG fcf = FCF_TITLEBAR | FCF_SYSMENU | FCF_MENU | FCF_ACCELTABLE | FCF_SHELLPOSITION)
    {
        HWND f = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &fcf, kOwnerLogClass, "Main", 0, 0, 4000, client);
        return f;
    }
    // The commands (and plain keys) the client got.
    Strings got() { return log(); }

    ResourceDir res;
};

} // namespace

TEST_F(PmAccel, TableFilesAndTheirErrors)
{
    std::vector<ACCEL> v;
    // An empty string means success. The other tests load this same text, so an error here
    // explains failures there.
    ASSERT_EQ(pm_accel_parse(kMainAccels, 4000, &v), "");
    // Letters stand for both cases; Enter for both Enter keys.
    ASSERT_EQ(pm_accel_parse("ACCELTABLE 1\n ctrl+alt+r 5662\n Enter 7\n Shift+Tab 8\n ~ 9\nEND\n", 1, &v), "");
    // Four lines give six entries: two for the letter r, two for Enter, one each for Tab and '~'.
    // The 15 entries of the previous parse are gone, so the vector is replaced and not appended
    // to.
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v[0].fs, AF_CHAR | AF_CONTROL | AF_ALT);
    EXPECT_EQ(v[0].key, 'r');
    EXPECT_EQ(v[1].key, 'R');
    EXPECT_EQ(v[0].cmd, 5662);
    EXPECT_EQ(v[2].key, VK_NEWLINE);
    EXPECT_EQ(v[3].key, VK_ENTER);
    EXPECT_EQ(v[4].fs, AF_VIRTUALKEY | AF_SHIFT);
    EXPECT_EQ(v[4].key, VK_TAB);
    EXPECT_EQ(v[5].fs, AF_CHAR);
    EXPECT_EQ(v[5].key, '~');
    // Both lines could be misread. "End" is also the word that closes the table, and in "Ctrl++"
    // the first plus joins the modifier while the second is the key itself.
    ASSERT_EQ(pm_accel_parse("ACCELTABLE 1\nEnd 12\nCtrl++ 13\nEND\n", 1, &v), "");
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].key, VK_END); // "End" with a command is the key
    EXPECT_EQ(v[1].key, '+');

    struct Case
    {
        const char* text;
        const char* error;
    };
    // Every text is parsed as table 1, and the expected text need only occur somewhere in the
    // message. 70000 fails because a command id has 16 bits and ends at 65535.
    const Case bad[] = {
        {"", "no ACCELTABLE"},
        {"ACCELTABLE 2\nEND\n", "line 1: the file holds table 2"},
        {"ACCELTABLE 1\nF5 1\n", "END missing"},
        {"ACCELTABLE 1\nF13 1\nEND\n", "line 2: unknown key 'F13'"},
        {"ACCELTABLE 1\nCtrl+ 1\nEND\n", "line 2: unknown key"},
        {"ACCELTABLE 1\nF5 70000\nEND\n", "line 2: bad command '70000'"},
        {"ACCELTABLE 1\nF5 1 SOMETIMES\nEND\n", "line 2: unknown option 'SOMETIMES'"},
        {"ACCELTABLE 1\nF5\nEND\n", "line 2: an entry is <key> <command>"},
        {"ACCELTABLE 1\nEND\nF5 1\n", "line 3: text after the table's END"},
    };
    for (const Case& c : bad)
    {
        std::string err = pm_accel_parse(c.text, 1, &v);
        EXPECT_NE(err.find(c.error), std::string::npos) << c.text << " -> " << err;
    }
    // The loader returns 0 in both cases, so only the last error tells a file that does not parse
    // (5) from one that does not exist (6).
    res.write("accels", "5.accel", "ACCELTABLE 5\nF99 1\nEND\n");
    EXPECT_EQ(WinLoadAccelTable(hab, 0, 5), 0u);
    EXPECT_EQ(WinGetLastError(hab), PMERR_INVALID_RESOURCE);
    EXPECT_EQ(WinLoadAccelTable(hab, 0, 6), 0u);
    EXPECT_EQ(WinGetLastError(hab), PMERR_RESOURCE_NOT_FOUND);
}

TEST_F(PmAccel, KeysMatchTheirEntries)
{
    HACCEL h = WinLoadAccelTable(hab, 0, 4000);
    ASSERT_TRUE(h);
    HWND f = make_owner();
    struct Case
    {
        QMSG qmsg;
        ULONG msg;   // what it becomes (WM_CHAR: not translated)
        USHORT cmd;
    };
    // Ctrl and Alt must match exactly for characters too: 'd' with Ctrl+Alt finds nothing, and 'R'
    // with Ctrl+Alt gives 5662 rather than the 5659 of plain Ctrl+R. Unlike virtual keys,
    // characters do not have Shift compared.
    const Case cases[] = {
        {key(0, VK_F1, 0), WM_COMMAND, 1244},
        {key(0, VK_F1, KC_SHIFT), WM_CHAR, 0},           // virtual keys: exactly the shift state written
        {key(0, VK_F2, KC_ALT), WM_COMMAND, 1008},
        {key(0, VK_F2, 0), WM_CHAR, 0},
        {key(0, VK_PAGEUP, KC_CTRL), WM_COMMAND, 1224},
        {key(0, VK_DELETE, 0), WM_COMMAND, 1074},
        {key(0, VK_DELETE, KC_SHIFT), WM_COMMAND, 1074},
        {key(0, VK_DELETE, KC_CTRL), WM_CHAR, 0},
        {key('d', 0, KC_CTRL), WM_COMMAND, 1074},
        {key('D', 0, KC_CTRL | KC_SHIFT), WM_COMMAND, 1074}, // Shift makes the character
        {key(0x04, 0, KC_CTRL), WM_COMMAND, 1074},          // the control code of Ctrl+D
        {key('d', 0, 0), WM_CHAR, 0},
        {key('d', 0, KC_CTRL | KC_ALT), WM_CHAR, 0},
        {key('r', 0, KC_CTRL), WM_COMMAND, 5659},
        {key('R', 0, KC_CTRL | KC_ALT), WM_COMMAND, 5662},
        {key('f', 0, KC_ALT), WM_COMMAND, 1082},
        {key('/', 0, KC_CTRL), WM_COMMAND, 1086},
        {key(' ', VK_SPACE, 0), WM_COMMAND, 6042},
        {key(0x1B, VK_ESC, 0), WM_COMMAND, 1004},
        {key('h', 0, KC_ALT), WM_HELP, 998},
        {key(0, VK_F4, KC_CTRL), WM_SYSCOMMAND, SC_CLOSE},
    };
    for (const Case& c : cases)
    {
        // A successful translation rewrites the message in place, so it works on a copy and the
        // original stays available for the failure text.
        QMSG q = c.qmsg;
        BOOL t = WinTranslateAccel(hab, f, h, &q);
        EXPECT_EQ(t, c.msg != WM_CHAR) << CHARMSG_CHR(c.qmsg.mp2) << "/" << CHARMSG_VKEY(c.qmsg.mp2);
        EXPECT_EQ(q.msg, c.msg);
        if (t)
        {
            // The key was built with window 0, so finding f here shows that the translation filled
            // in the target.
            EXPECT_EQ(q.hwnd, f);
            EXPECT_EQ(SHORT1FROMMP(q.mp1), c.cmd);
            EXPECT_EQ(SHORT1FROMMP(q.mp2), CMDSRC_ACCELERATOR);
            EXPECT_EQ(SHORT2FROMMP(q.mp2), FALSE);
        }
    }
    // A key going up, and other messages, are never translated.
    QMSG up = key(0, VK_F1, KC_KEYUP);
    EXPECT_FALSE(WinTranslateAccel(hab, f, h, &up));
    QMSG cmd = {f, WM_COMMAND, 0, 0, 0, {0, 0}, 0};
    EXPECT_FALSE(WinTranslateAccel(hab, f, h, &cmd));

    // Handles: copying, destroying; a stale handle fails.
    ULONG need = WinCopyAccelTable(h, nullptr, 0);
    ASSERT_GT(need, sizeof(ACCELTABLE));
    std::vector<unsigned char> buf(need);
    auto* t = reinterpret_cast<PACCELTABLE>(buf.data());
    EXPECT_EQ(WinCopyAccelTable(h, t, need), need);
    EXPECT_EQ(t->aaccel[0].key, VK_F1);
    // The new table is independent of h: destroying it makes its own handle stale, yet h can still
    // be destroyed afterwards.
    HACCEL copy = WinCreateAccelTable(hab, t);
    ASSERT_TRUE(copy);
    QMSG q = key(0, VK_F2, KC_ALT);
    EXPECT_TRUE(WinTranslateAccel(hab, f, copy, &q));
    EXPECT_TRUE(WinDestroyAccelTable(copy));
    EXPECT_FALSE(WinDestroyAccelTable(copy));
    q = key(0, VK_F2, KC_ALT);
    EXPECT_FALSE(WinTranslateAccel(hab, f, copy, &q));
    EXPECT_EQ(WinGetLastError(hab), PMERR_INVALID_HACCEL);
    EXPECT_FALSE(WinSetAccelTable(hab, copy, f));
    EXPECT_TRUE(WinDestroyAccelTable(h));
    WinDestroyWindow(f);
}

TEST_F(PmAccel, KeysBecomeCommandsOnTheirWayThroughTheQueue)
{
    HWND client;
    HWND f = frame(&client);
    ASSERT_TRUE(f);
    EXPECT_TRUE(WinQueryAccelTable(hab, f));
    log().clear();
    ASSERT_TRUE(PmInputKey(client, 'r', 0, KC_CTRL));
    ASSERT_TRUE(PmInputKey(client, 0, VK_F2, KC_ALT));
    ASSERT_TRUE(PmInputKey(client, 'x', 0, 0)); // no entry: an ordinary key
    pump();
    // The command is addressed to the frame, as the WinPeekMsg check below shows, but it is the
    // client that logs it. 120 is the code of 'x'.
    EXPECT_EQ(got(), (Strings{"COMMAND 5659 src 3 ptr 0", "COMMAND 1008 src 3 ptr 0", "CHAR 120 vk 0"}));

    // A disabled menu item holds its command back: the key goes on as a key.
    HWND bar = WinWindowFromID(f, FID_MENU);
    // The TRUE beside the id makes the search go into submenus, which is needed because 1074 sits
    // inside submenu 1000. The second pair is a mask and the new value, so the later call with 0
    // clears only MIA_DISABLED.
    WinSendMsg(bar, MM_SETITEMATTR, MPFROM2SHORT(1074, TRUE), MPFROM2SHORT(MIA_DISABLED, MIA_DISABLED));
    log().clear();
    ASSERT_TRUE(PmInputKey(client, 0, VK_DELETE, 0));
    ASSERT_TRUE(PmInputKey(client, 'r', 0, KC_CTRL));
    pump();
    EXPECT_EQ(got(), (Strings{"CHAR 0 vk " + std::to_string(VK_DELETE), "COMMAND 5659 src 3 ptr 0"}));
    WinSendMsg(bar, MM_SETITEMATTR, MPFROM2SHORT(1074, TRUE), MPFROM2SHORT(MIA_DISABLED, 0));
    log().clear();
    ASSERT_TRUE(PmInputKey(client, 0, VK_DELETE, 0));
    pump();
    EXPECT_EQ(got(), (Strings{"COMMAND 1074 src 3 ptr 0"}));

    // The frame's table comes before the menu keys: F10 is a command here.
    log().clear();
    ASSERT_TRUE(PmInputKey(client, 0, VK_F10, 0));
    pump();
    EXPECT_EQ(got(), (Strings{"COMMAND 1300 src 3 ptr 0"}));

    // Without the table the keys arrive as they are; WinPeekMsg translates as WinGetMsg does.
    ASSERT_TRUE(WinSetAccelTable(hab, 0, f));
    EXPECT_EQ(WinQueryAccelTable(hab, f), 0u);
    log().clear();
    ASSERT_TRUE(PmInputChar(client, 'r', 0, KC_CTRL));
    QMSG q;
    // The message is fetched by hand instead of pumped, so its type and window can be checked
    // before dispatch.
    ASSERT_TRUE(WinGetMsg(hab, &q, 0, 0, 0));
    EXPECT_EQ(q.msg, (ULONG)WM_CHAR);
    EXPECT_EQ(q.hwnd, client);
    ASSERT_TRUE(WinSetAccelTable(hab, WinLoadAccelTable(hab, 0, 4000), f));
    ASSERT_TRUE(PmInputChar(client, 'r', 0, KC_CTRL));
    ASSERT_TRUE(WinPeekMsg(hab, &q, 0, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(q.msg, (ULONG)WM_CHAR); // looking does not translate
    // This takes the same key that the look above left in the queue. Now it is translated, and its
    // window changes from the client to the frame.
    ASSERT_TRUE(WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(q.msg, (ULONG)WM_COMMAND);
    EXPECT_EQ(q.hwnd, f);
    WinDestroyWindow(f);
}

TEST_F(PmAccel, FramesShareTheirResourceTable)
{
    HWND c1, c2;
    HWND f1 = frame(&c1), f2 = frame(&c2);
    ASSERT_TRUE(f1 && f2);
    // Equal handles mean neither frame has a table to itself.
    EXPECT_EQ(WinQueryAccelTable(hab, f1), WinQueryAccelTable(hab, f2));
    // A frame made without FCF_ACCELTABLE has none.
    HWND c3;
    // Resource 4000 exists for this frame as well, so the missing flag alone accounts for the
    // missing table.
    HWND f3 = frame(&c3, FCF_TITLEBAR | FCF_SHELLPOSITION);
    EXPECT_EQ(WinQueryAccelTable(hab, f3), 0u);
    WinDestroyWindow(f1);
    WinDestroyWindow(f2);
    WinDestroyWindow(f3);
}

TEST_F(PmAccel, QueueTableInnerTablesAndAltF4)
{
    // An inner window with a table of its own is asked first; the queue's table last.
    HWND outer = make_owner(HWND_DESKTOP, WS_VISIBLE);
    HWND inner = make_owner(outer, WS_VISIBLE);
    // F5 stands in both window tables with different commands and F6 only in the queue's, so the
    // command number tells which table answered.
    ACCELTABLE one = {1, 0, {{AF_VIRTUALKEY, VK_F5, 501}}};
    ACCELTABLE two = {1, 0, {{AF_VIRTUALKEY, VK_F5, 502}}};
    ACCELTABLE three = {1, 0, {{AF_VIRTUALKEY, VK_F6, 603}}};
    HACCEL h1 = WinCreateAccelTable(hab, &one), h2 = WinCreateAccelTable(hab, &two);
    HACCEL h3 = WinCreateAccelTable(hab, &three);
    ASSERT_TRUE(WinSetAccelTable(hab, h1, outer));
    ASSERT_TRUE(WinSetAccelTable(hab, h2, inner));
    // Window 0 stands for the queue's own table.
    ASSERT_TRUE(WinSetAccelTable(hab, h3, 0));
    EXPECT_EQ(WinQueryAccelTable(hab, 0), h3);
    log().clear();
    // F5 gives 502 and not the outer 501. F6 is in neither window's table and falls through to the
    // queue's 603.
    ASSERT_TRUE(PmInputKey(inner, 0, VK_F5, 0));
    ASSERT_TRUE(PmInputKey(inner, 0, VK_F6, 0));
    pump();
    EXPECT_EQ(got(), (Strings{"COMMAND 502 src 3 ptr 0", "COMMAND 603 src 3 ptr 0"}));
    ASSERT_TRUE(WinSetAccelTable(hab, 0, 0));
    EXPECT_EQ(WinQueryAccelTable(hab, 0), 0u);
    WinDestroyWindow(outer);

    // Alt+F4 closes the top-level frame of the window that has the key.
    HWND client;
    // This frame has no table and the queue's was removed above, so no accelerator entry can be
    // behind the result.
    HWND f = frame(&client, FCF_TITLEBAR | FCF_SYSMENU | FCF_SHELLPOSITION);
    log().clear();
    ASSERT_TRUE(PmInputKey(client, 0, VK_F4, KC_ALT));
    pump();
    EXPECT_EQ(got(), (Strings{"CLOSE"}));
    WinDestroyWindow(f);
}
