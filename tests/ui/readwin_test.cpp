// The read window on messages of a test folder: keys and the commands they reach, moving
// through the folder, deleting and moving on, the view modes, saving attachments with hostile
// names, the capped menu of found addresses and URLs, and messages of real-world shapes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/settings.h"
#include "format/assoc.h"
#include "format/textscan.h"
#include "platform/pm/container.h"
#include "platform/pm/pm_menu.h"
#include "platform/pm/pm_mle.h"
#include "store/message_list.h"
#include "tests/store/list_fixture.h"
#include "ui/readwin.h"
#include "ui/readwin_internal.h"

namespace {

// Kept at file scope because a window procedure is a plain function and has no access to the
// fixture object. It outlives the test, so whoever installs the recorder must empty it again.
std::vector<ULONG> g_commands; // WM_COMMAND ids the recorder saw
// The procedure that was in place before the recorder. It must be set before another message
// reaches record_commands, which passes on everything but WM_COMMAND through it.
PFNWP g_client_proc = nullptr;

// Records the commands and keeps them from the window (keys only say where they go).
MRESULT EXPENTRY record_commands(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    // Stopping the commands here keeps the window and its message unchanged from key to key. F9,
    // which really deletes in the delete test below, leaves just the number 6006 in the list.
    if (msg == WM_COMMAND)
    {
        g_commands.push_back(SHORT1FROMMP(mp1));
        return 0;
    }
    return g_client_proc(hwnd, msg, mp1, mp2);
}

class ReadWinTest : public ListTest
{
protected:
    void SetUp() override
    {
        ListTest::SetUp();
        ReadWinInit(); // the found lists, as the program's start makes them
    }

    void TearDown() override
    {
        // Teardown runs in the reverse order of SetUp: the read window part ends first, while the
        // folders and messages of the base fixture still exist.
        ReadWinClose();
        std::free(g_global.userpath); // the file dialog remembers its folder there
        // g_global outlives the test, so a pointer left here would be freed a second time by the
        // next TearDown. A test that opened no file dialog frees a null pointer, which does
        // nothing.
        g_global.userpath = nullptr;
        ListTest::TearDown();
    }

    void pump()
    {
        QMSG q;
        // PM_REMOVE takes messages off the queue until it is empty and does not wait for new ones.
        // Tests need this after PmInputChar; a command sent with WinSendMsg has been handled by
        // the time the call returns.
        while (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE))
            WinDispatchMsg(hab, &q);
    }

    static HWND client_of(HWND frame)
    {
        // ReadWinCreateWin returns the frame. The fields and the text are children of its client
        // window, while the menu hangs on the frame itself.
        return WinWindowFromID(frame, FID_CLIENT);
    }

    static std::string text_of(HWND frame, ULONG id)
    {
        // Text beyond 4095 characters is cut off, so what a test looks for must stand near the
        // start of a field.
        char buf[4096] = "";
        WinQueryWindowText(WinWindowFromID(client_of(frame), id), sizeof buf, buf);
        return buf;
    }

    static bool enabled(HWND frame, ULONG id)
    {
        HWND menu = WinWindowFromID(frame, FID_MENU);
        // The query returns the item's attributes masked to MIA_DISABLED, so a zero result means
        // enabled. TRUE beside the id makes the menu search its submenus too.
        return !(SHORT1FROMMR(WinSendMsg(menu, MM_QUERYITEMATTR, MPFROM2SHORT(id, TRUE), MPFROMSHORT(MIA_DISABLED))) &
                 MIA_DISABLED);
    }

    // Three messages in the Inbox in the folder's display order.
    std::vector<MessageRecord*> three()
    {
        // Index and subject differ by one: v[0] is n1.msg with "Note 1", v[2] is n3.msg with "Note
        // 3".
        std::vector<MessageRecord*> v;
        for (int i = 1; i <= 3; i++)
            v.push_back(add(acct->inbox, "n" + std::to_string(i) + ".msg", "Note " + std::to_string(i), 1));
        return v;
    }

    static std::string attachment(const std::string& name, const std::string& body)
    {
        // Builds one body part that opens with the delimiter "--B". The caller's header must
        // therefore declare the boundary B, and the caller adds the closing "--B--" after the last
        // part. The name goes in twice and unescaped, so dots, slashes and backslashes reach the
        // parser as written.
        return "--B\nContent-Type: application/octet-stream; name=\"" + name +
               "\"\nContent-Disposition: attachment; filename=\"" + name + "\"\n\n" + body + "\n";
    }
};

TEST_F(ReadWinTest, WindowShowsTheMessage)
{
    MessageRecord* m =
        add_text(acct->inbox, "w.msg",
                 "From: Ann Example <ann@example.org>\nTo: Bob <bob@example.org>, carol@example.org\nCc: Dave "
                 "<dave@example.org>\nSubject: A rather long subject line for the title bar\nDate: Tue, 1 Dec 2026 "
                 "10:00:00 +0000\n\nHello Bob.\n");
    HWND frame = ReadWinCreateWin(m, 0);
    ASSERT_TRUE(frame);
    EXPECT_EQ(message_read_win(m), frame);
    EXPECT_EQ(ReadWinCreateWin(m, 0), frame) << "a second request activates the open window";
    EXPECT_EQ(ReadWinOpenCount(), 1);
    char title[256];
    WinQueryWindowText(frame, sizeof title, title);
    // The title keeps the first 27 characters of the subject, the blank after "line" included, and
    // adds three dots, 30 in all. The sender appears by name without the address. The subject
    // field further down still holds the whole text.
    EXPECT_STREQ(title, "Read: A rather long subject line ... - From: Ann Example");
    EXPECT_EQ(text_of(frame, RW_FROM), "Ann Example <ann@example.org>");
    EXPECT_EQ(text_of(frame, RW_DATE), "Tue, 1 Dec 2026 10:00:00 +0000");
    EXPECT_EQ(text_of(frame, RW_SUBJECT), "A rather long subject line for the title bar");
    EXPECT_EQ(text_of(frame, RW_STATUS), " Welcome to the message read window. ");
    HWND to = WinWindowFromID(client_of(frame), RW_TO);
    // The To header is split at its comma into two list entries, Bob and carol. Dave from the Cc
    // header is not counted here.
    EXPECT_EQ(LONGFROMMR(WinSendMsg(to, LM_QUERYITEMCOUNT, MPVOID, MPVOID)), 2);
    EXPECT_NE(text_of(frame, RW_TEXT).find("Hello Bob."), std::string::npos);

    // View Message Raw: the file as it is, header and body items disabled until it is off again.
    WinSendMsg(client_of(frame), WM_COMMAND, MPFROMSHORT(RWC_VIEW_RAW), MPVOID);
    // rfind with position 0 can match only at the very start, so this checks that the raw view
    // begins with the header's first line.
    EXPECT_EQ(text_of(frame, RW_TEXT).rfind("From: Ann Example", 0), 0u);
    EXPECT_FALSE(enabled(frame, RWC_VIEW_HEADER));
    EXPECT_FALSE(enabled(frame, RWC_VIEW_BODY));
    // The same command switches the raw view off again. The header lines then vanish from the text
    // and the disabled items come back.
    WinSendMsg(client_of(frame), WM_COMMAND, MPFROMSHORT(RWC_VIEW_RAW), MPVOID);
    EXPECT_TRUE(enabled(frame, RWC_VIEW_HEADER));
    EXPECT_EQ(text_of(frame, RW_TEXT).find("From: Ann"), std::string::npos);

    WinSendMsg(client_of(frame), WM_COMMAND, MPFROMSHORT(RWC_CLOSE), MPVOID);
    EXPECT_EQ(ReadWinOpenCount(), 0);
    // The record must forget its window on closing. Otherwise the next request for this message
    // would try to activate a window that is gone.
    EXPECT_EQ(message_read_win(m), 0u);
}

TEST_F(ReadWinTest, KeysReachTheirCommands)
{
    MessageRecord* m = add(acct->inbox, "k.msg", "Keys", 1);
    HWND frame = ReadWinCreateWin(m, 0);
    ASSERT_TRUE(frame);
    // The original procedure is saved from the return value and put back at the end of the test.
    // With the recorder still in place, later commands would be swallowed.
    g_client_proc = WinSubclassWindow(client_of(frame), record_commands);
    struct Key
    {
        ULONG chr, vkey, kc, command;
    };
    // The modifiers take part in the choice: "s" gives 5004 with Ctrl, 6040 with Alt and 6051 with
    // both. Function keys carry no character, just a virtual key, while the space bar carries
    // both.
    static const Key kKeys[] = {
        {'r', 0, KC_CTRL, 5659},        {'R', 0, KC_CTRL | KC_ALT, 5662}, {'f', 0, KC_ALT, 1082},
        {'b', 0, KC_ALT, 19034},        {'c', 0, KC_ALT, 1083},           {0, VK_F7, 0, 6004},
        {0, VK_F8, 0, 6002},            {0, VK_F9, 0, 6006},              {'m', 0, KC_CTRL, 6010},
        {0, VK_F11, 0, 6014},           {0, VK_F12, 0, 6016},             {' ', VK_SPACE, 0, 6042},
        {'s', 0, KC_CTRL, 5004},        {'a', 0, KC_ALT, 5006},           {'x', 0, KC_ALT, 19834},
        {'p', 0, KC_CTRL, 1084},        {0, VK_INSERT, KC_CTRL, 5026},    {'/', 0, KC_CTRL, 5032},
        {'f', 0, KC_CTRL, 6018},        {'s', 0, KC_CTRL | KC_ALT, 6051}, {'o', 0, KC_CTRL, 6052},
        {'s', 0, KC_ALT, 6040},         {'g', 0, KC_ALT, 1092},           {'A', 0, KC_CTRL, 1202},
        {'v', 0, KC_CTRL, 6020},        {'v', 0, KC_ALT, 6022},           {0, VK_F1, 0, 1244},
        {0, VK_ESC, 0, 1004},
    };
    std::vector<ULONG> expected;
    for (const Key& k : kKeys)
    {
        // The key goes to the text control and not to the client, so the test also shows that the
        // edit field does not keep the key for itself.
        PmInputChar(WinWindowFromID(client_of(frame), RW_TEXT), k.chr, k.vkey, k.kc);
        expected.push_back(k.command);
        pump();
    }
    // Comparing the whole list in order also catches a key that sends two commands or none, not
    // just a wrong number.
    EXPECT_EQ(g_commands, expected);
    WinSubclassWindow(client_of(frame), g_client_proc);
    g_commands.clear();
}

TEST_F(ReadWinTest, UpAndDownWalkTheFolderAndCloseAtItsEnd)
{
    std::vector<MessageRecord*> m = three();
    show(m);
    // The folder is put on display as the current one, so the walk has a message list to carry
    // along. The delete test below steps through the folder without one.
    g_folder_current = acct->inbox;
    HWND frame = ReadWinCreateWin(m[0], 0);
    ASSERT_TRUE(frame);
    HWND client = client_of(frame);
    WinSendMsg(client, WM_COMMAND, MPFROMSHORT(RWC_DOWN), MPVOID);
    EXPECT_EQ(text_of(frame, RW_SUBJECT), "Note 2");
    // Moving reuses the frame: the link to the window passes from the first record to the second,
    // and the first one's is cleared.
    EXPECT_EQ(message_read_win(m[1]), frame);
    EXPECT_EQ(message_read_win(m[0]), 0u);
    EXPECT_TRUE(m[1]->core.flRecordAttr & CRA_SELECTED) << "the message list follows";
    WinSendMsg(client, WM_COMMAND, MPFROMSHORT(RWC_UP), MPVOID);
    EXPECT_EQ(text_of(frame, RW_SUBJECT), "Note 1");
    WinSendMsg(client, WM_COMMAND, MPFROMSHORT(RWC_UP), MPVOID); // nothing above: the window closes
    pump();
    EXPECT_EQ(ReadWinOpenCount(), 0);

    // Down onto a message that has its own window: this one closes, that one stays.
    HWND second = ReadWinCreateWin(m[1], 0);
    // The second message already has a window when this one opens on the first. Stepping down must
    // not show the same message in two windows.
    frame = ReadWinCreateWin(m[0], 0);
    WinSendMsg(client_of(frame), WM_COMMAND, MPFROMSHORT(RWC_DOWN), MPVOID);
    EXPECT_EQ(ReadWinOpenCount(), 1);
    EXPECT_EQ(ReadWinOpenFrame(0), second);
}

TEST_F(ReadWinTest, DeleteAndDownMovesToTheTrashAndShowsTheNext)
{
    std::vector<MessageRecord*> m = three();
    HWND frame = ReadWinCreateWin(m[0], 0);
    ASSERT_TRUE(frame);
    // F9 takes the full path here, from the key through the command to the handler, as no recorder
    // is installed in this test.
    PmInputChar(WinWindowFromID(client_of(frame), RW_TEXT), 0, VK_F9, 0);
    pump();
    EXPECT_EQ(text_of(frame, RW_SUBJECT), "Note 2");
    EXPECT_EQ(acct->trash->total, 1u);
    // The trash count alone could be right while the file stayed behind, so the inbox folder on
    // disk is checked too.
    EXPECT_FALSE(std::filesystem::exists(dir_of(acct->inbox) / "n1.msg"));

    PmTestClearAnswers();
}

TEST_F(ReadWinTest, AttachmentNamesNeverLeaveTheChosenFolder)
{
    std::string text = "From: a@x.org\nTo: b@x.org\nSubject: Files\nMIME-Version: 1.0\nContent-Type: multipart/mixed; "
                       "boundary=\"B\"\n\n--B\nContent-Type: text/plain\n\nSee the files.\n";
    // Each name keeps its last path part, with both slash and backslash as separators:
    // "../../x.txt" becomes x.txt, "/etc/cron.d/y" becomes y and "a\..\b.txt" becomes b.txt. Of
    // ".." nothing usable is left, so that file is called "attachment".
    const char* names[] = {"../../x.txt", "/etc/cron.d/y", "a\\..\\b.txt", "..", "ok.txt"};
    for (const char* n : names)
        text += attachment(n, std::string("content of ") + n);
    text += "--B--\n";
    MessageRecord* m = add_text(acct->inbox, "att.msg", text);
    HWND frame = ReadWinCreateWin(m, 0);
    ASSERT_TRUE(frame);
    MessageView* view = readwin_view(client_of(frame));
    ASSERT_TRUE(view && view->attach_first);
    int listed = 0;
    for (AttachmentRecord* r = view->attach_first; r; r = r->next, listed++)
        r->core.flRecordAttr |= CRA_SELECTED;
    EXPECT_EQ(listed, 5);

    // The target lies two levels below the store, so "../../x.txt" taken literally would land at
    // x.txt in the store itself, which is checked further down.
    std::filesystem::path out = store / "saved" / "inner";
    std::filesystem::create_directories(out);
    ReadWinSaveAttachments(client_of(frame), out.c_str(), view);
    std::vector<std::string> written;
    // The walk starts one level above the target, so a file that climbed out of "inner" would show
    // up with "../" in its relative path.
    for (const auto& e : std::filesystem::recursive_directory_iterator(store / "saved"))
        if (e.is_regular_file())
            written.push_back(std::filesystem::relative(e.path(), out).string());
    // Directory iteration has no fixed order, so the names are sorted before the comparison.
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"attachment", "b.txt", "ok.txt", "x.txt", "y"}));
    EXPECT_FALSE(std::filesystem::exists(store / "x.txt"));
    std::ifstream in(out / "x.txt");
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "content of ../../x.txt");
    // Without a name, the number supplies one, padded to four digits: 7 gives attach0007.
    EXPECT_EQ(readwin_attach_file_name(nullptr, 7), "attach0007");
}

TEST_F(ReadWinTest, FoundListMenuIsCappedAndOutOfRangeIdsDoNothing)
{
    // Both counts exceed the ids their submenus have room for, so the caps must take effect.
    for (int i = 0; i < 1200; i++)
        ReadWinFoundAddrAdd(("u" + std::to_string(i) + "@x.org").c_str());
    for (int i = 0; i < 2100; i++)
        ReadWinFoundUrlAdd(("http://x.org/" + std::to_string(i)).c_str());
    HWND menu = WinLoadMenu(HWND_OBJECT, NULLHANDLE, RW_TEXT_MENU);
    ASSERT_TRUE(menu);
    WinSendMsg(menu, MM_DELETEITEM, MPFROM2SHORT(100, FALSE), MPVOID);
    readwin_build_text_menu(menu);
    auto sub_count = [&](ULONG id) {
        MENUITEM mi{};
        // The item's MENUITEM record supplies the handle of its submenu, whose entries are then
        // counted.
        WinSendMsg(menu, MM_QUERYITEM, MPFROM2SHORT(id, FALSE), MPFROMP(&mi));
        return LONGFROMMR(WinSendMsg(mi.hwndSubMenu, MM_QUERYITEMCOUNT, MPVOID, MPVOID));
    };
    // The limit comes from the numbering: 1999 is the id of the next submenu, so one more address
    // would collide with it. In the same way the second address menu has to end before 2999, the
    // URL submenu.
    EXPECT_EQ(sub_count(999), 999);  // Mail to All and 998 addresses: 1000 to 1998
    EXPECT_EQ(sub_count(1999), 999); // 2000 to 2998
    LONG urls = sub_count(2999); // from 3000 on, never past 4998 (the menu itself holds at most 1000)
    EXPECT_GE(urls, 1000);
    EXPECT_LE(urls, 1999);
    MENUITEM copy{};
    EXPECT_TRUE(WinSendMsg(menu, MM_QUERYITEM, MPFROM2SHORT(5000, FALSE), MPFROMP(&copy)));
    // Ids past the caps are no address or URL command.
    EXPECT_EQ(readwin_text_command(0, 1999), 0);
    // Here 4999 is the first id after the last possible URL, 4998, just as 1999 above follows the
    // last address entry.
    EXPECT_EQ(readwin_text_command(0, 4999), 0);
    WinDestroyWindow(menu);

    // The 1200 addresses from above are still in the list and would otherwise all appear in the
    // text.
    ReadWinFoundAddrReset();
    ReadWinFoundAddrAdd("a@x");
    ReadWinFoundAddrAdd("b@y");
    char* all = ReadWinMailToAllText();
    // An address found in a text has no name, so it serves as its own quoted name. A comma follows
    // the last entry too. The caller owns the string and frees it.
    EXPECT_STREQ(all, "\"a@x\" <a@x>,\"b@y\" <b@y>,");
    std::free(all);
}

TEST_F(ReadWinTest, MessagesOfRealWorldShapesOpenAndShowTheirText)
{
    namespace fs = std::filesystem;
    int n = 0;
    for (const auto& e : fs::directory_iterator(CORVEL_SOURCE_DIR "/tests/ui/corpus"))
    {
        // Binary mode hands the bytes over as they are in the file, line ends included.
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string name = "c" + std::to_string(++n) + ".msg";
        MessageRecord* m = add_text(acct->inbox, name, ss.str());
        ASSERT_TRUE(m) << e.path();
        HWND frame = ReadWinCreateWin(m, 0);
        ASSERT_TRUE(frame) << e.path();
        std::string text = text_of(frame, RW_TEXT);
        // A corpus file must carry the word MARKER in its readable text. The check after it makes
        // sure that HTML paragraphs are not shown as bare tags.
        EXPECT_NE(text.find("MARKER"), std::string::npos) << e.path() << ":\n" << text;
        EXPECT_EQ(text.find("<p>"), std::string::npos) << e.path();
        WinSendMsg(client_of(frame), WM_CLOSE, MPVOID, MPVOID);
    }
    // Without a minimum count, an empty folder would pass with nothing tested.
    EXPECT_GE(n, 7);
}

TEST_F(ReadWinTest, LayoutFollowsTheHeightAndSplitBarsStayInBounds)
{
    MessageRecord* m = add(acct->inbox, "l.msg", "Layout", 1);
    HWND frame = ReadWinCreateWin(m, 0);
    ASSERT_TRUE(frame);
    HWND client = client_of(frame);
    MessageView* view = readwin_view(client);
    view->word2 = -1; // as created: the saved split (250) is taken
    view->word3 = 4;  // no attachments
    WinSetWindowPos(client, 0, 0, 0, 600, 400, SWP_SIZE);
    auto rect = [&](ULONG id) {
        SWP swp{};
        WinQueryWindowPos(WinWindowFromID(client, id), &swp);
        return std::vector<LONG>{swp.x, swp.y, swp.cx, swp.cy};
    };
    struct Row
    {
        ULONG id;
        std::vector<LONG> at;
    };
    // Rows hold x, y, width and height, with y counted from the bottom as in Presentation Manager.
    // With the split at 250 the text starts at 30 and is 219 high, so it ends at 249, just under
    // the bar.
    const Row kAt400[] = {{RW_TEXT, {0, 30, 600, 219}},   {RW_TO, {47, 280, 250, 56}},  {RW_SUBJECT, {72, 255, 521, 20}},
                          {RW_ATTACH, {2, 25, 596, 0}},  {RW_FROM, {50, 341, 244, 20}}, {RW_STATUS, {7, 3, 586, 18}},
                          {6016, {424, 369, 28, 28}}};
    for (const Row& r : kAt400)
        EXPECT_EQ(rect(r.id), r.at) << r.id;
    WinSetWindowPos(client, 0, 0, 0, 600, 500, SWP_SIZE);
    // The split is measured from the bottom, so it moves up with the height: 400 - 250 and 500 -
    // 350 both leave 150 for the header area. The To list moves from 280 to 380 for the same
    // reason.
    EXPECT_EQ(view->word2, 350) << "the header area keeps its height";
    EXPECT_EQ(rect(RW_TEXT), (std::vector<LONG>{0, 30, 600, 319}));
    EXPECT_EQ(rect(RW_TO), (std::vector<LONG>{47, 380, 250, 56}));

    // The header bar dragged towards the top stops 120 pixels below it; the attachment bar
    // stops above y 27.
    readwin_split_pointer(client, 350);
    // The order matters: the pointer call finds the bar under the mouse, the drag call takes hold
    // of it, and the end call sets the new place within its limits. The drop at 400 is held to
    // 380.
    ASSERT_TRUE(readwin_split_drag(client, 350));
    readwin_split_end(client, 500 - 100);
    EXPECT_EQ(view->word2, 500 - 120);
    readwin_split_pointer(client, view->word3 + 23);
    ASSERT_TRUE(readwin_split_drag(client, view->word3 + 23));
    readwin_split_end(client, 0);
    // This bar is grabbed 23 above word3. A drop at 0 is raised to 27, which gives word3 = 4.
    EXPECT_EQ(view->word3, 27 - 23);
    readwin_split_pointer(client, 200); // over neither bar
    EXPECT_FALSE(readwin_split_drag(client, 200));
}

TEST_F(ReadWinTest, FlyOverTextsFollowTheUnreadSetting)
{
    MessageRecord* m = add(acct->inbox, "fo.msg", "Fly", 1);
    HWND frame = ReadWinCreateWin(m, 0);
    ASSERT_TRUE(frame);
    HWND client = client_of(frame);
    struct Row
    {
        int unread;
        ULONG id;
        const char* text;
    };
    static const Row kRows[] = {
        {1, 6002, " Delete this message and view the next Unread message above it"},
        {0, 6002, " Delete this message and view the message above it"},
        {1, 6004, " Delete this message and close the window"},
        {1, 6016, " View the next Unread message below the current message"},
        {0, 4401, " Welcome to the message read window. "},
    };
    for (const Row& r : kRows)
    {
        // The setting changes while the window is open, so the text must be chosen when the
        // pointer arrives. Id 6002 shows both wordings; 4401 brings back the welcome text.
        acct->unread_skip = r.unread;
        WinSendMsg(client, WM_CONTROLPOINTER, MPFROMSHORT(0), MPVOID); // leave the last control
        WinSendMsg(client, WM_CONTROLPOINTER, MPFROMSHORT(r.id), MPVOID);
        EXPECT_EQ(text_of(frame, RW_STATUS), r.text) << r.id << " unread " << r.unread;
    }
    acct->unread_skip = 0;
}

TEST_F(ReadWinTest, SavedTextHasLineFeedsOnlyAndFindSelectsTheMatch)
{
    MessageRecord* m = add_text(acct->inbox, "s.msg", "From: a@x.org\nSubject: Save\n\nfirst line\nxfooy\n");
    HWND frame = ReadWinCreateWin(m, 0);
    ASSERT_TRUE(frame);
    HWND client = client_of(frame);
    std::string out = (store / "saved.txt").string();
    // The answer has to be prepared first, because the command runs the file dialog and returns
    // after it has closed.
    PmTestAnswerFileDlg("Choose File to Save To", out.c_str());
    WinSendMsg(client, WM_COMMAND, MPFROMSHORT(RWC_SAVE), MPVOID);
    PmTestAnswerFileDlg("Choose File to Append To", out.c_str());
    WinSendMsg(client, WM_COMMAND, MPFROMSHORT(RWC_APPEND), MPVOID); // appending never asks
    std::ifstream in(out, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    // Saving writes the body without its header, and appending adds a second copy. The file was
    // read in binary mode, so a carriage return would make the comparison fail.
    EXPECT_EQ(ss.str(), "first line\nxfooy\nfirst line\nxfooy\n");

    PmTestAnswerDlgFn(
        RW_FIND_DIALOG,
        [](HWND dlg, void*) {
            // Upper-case "FOO" must find the "foo" inside "xfooy", so neither case nor word limits
            // count in this search.
            WinSetDlgItemText(dlg, 102, "FOO");
            WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), MPFROM2SHORT(CMDSRC_PUSHBUTTON, TRUE));
        },
        nullptr);
    WinSendMsg(client, WM_COMMAND, MPFROMSHORT(RWC_FIND), MPVOID);
    HWND mle = WinWindowFromID(client, RW_TEXT);
    LONG lo = LONGFROMMR(WinSendMsg(mle, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MINSEL), MPVOID));
    LONG hi = LONGFROMMR(WinSendMsg(mle, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MAXSEL), MPVOID));
    // "first line" and its line end take offsets 0 to 10 and the "x" is 11, so "foo" runs from 12
    // up to, but not including, 15.
    EXPECT_EQ(lo, 12);
    EXPECT_EQ(hi, 15);
    ReadWinUpdateMenus(frame);
    EXPECT_TRUE(enabled(frame, RWC_FIND_NEXT));
}

TEST_F(ReadWinTest, DragCarriesOnlyTheAttachmentsThatDecoded)
{
    std::string text = "From: a@x.org\nTo: b@x.org\nSubject: Drag\nMIME-Version: 1.0\nContent-Type: multipart/mixed; "
                       "boundary=\"B\"\n\n--B\nContent-Type: text/plain\n\nSee.\n";
    for (const char* n : {"a.bin", "b.bin", "c.bin"})
        text += attachment(n, n);
    text += "--B--\n";
    MessageRecord* m = add_text(acct->inbox, "drag.msg", text);
    HWND frame = ReadWinCreateWin(m, 0);
    ASSERT_TRUE(frame);
    MessageView* view = readwin_view(client_of(frame));
    for (AttachmentRecord* r = view->attach_first; r; r = r->next)
        r->core.flRecordAttr |= CRA_SELECTED;
    // b.bin cannot be written: a folder of that name stands in its way.
    std::filesystem::create_directories(store / "temp" / "b.bin");
    // One attachment that fails to decode must not stop the others: of three selected, two are
    // carried. A folder with the file's name makes opening it for writing fail.
    EXPECT_EQ(readwin_on_drag(client_of(frame), view->attach_first), 2);
    EXPECT_EQ(text_of(frame, RW_STATUS), " File Dropped on an Invalid Target...") << "nobody dropped them";
    EXPECT_TRUE(std::filesystem::exists(store / "temp" / "a.bin"));
    EXPECT_TRUE(std::filesystem::exists(store / "temp" / "c.bin"));
}

TEST_F(ReadWinTest, TwoHundredWindowsOpenAndCloseInTurn)
{
    MessageRecord* m = add_text(acct->inbox, "many.msg",
                                "From: a@x.org\nTo: b@x.org\nSubject: Many\nMIME-Version: 1.0\nContent-Type: "
                                "multipart/mixed; boundary=\"B\"\n\n--B\nContent-Type: text/plain\n\nText.\n" +
                                    attachment("x.bin", "x") + "--B--\n");
    for (int i = 0; i < 200; i++)
    {
        HWND frame = ReadWinCreateWin(m, 0);
        ASSERT_TRUE(frame) << i;
        // The close is sent and not posted, so the window is gone before the next turn. Otherwise
        // the next request would just return the window that is still open. The attachment makes
        // each turn build and release that part too.
        WinSendMsg(client_of(frame), WM_CLOSE, MPVOID, MPVOID);
    }
    EXPECT_EQ(ReadWinOpenCount(), 0);
    EXPECT_EQ(message_read_win(m), 0u);
}

TEST_F(ReadWinTest, SpacePagesThroughTheTextThenShowsTheNextMessage)
{
    std::string body;
    for (int i = 0; i < 200; i++)
        body += "line " + std::to_string(i) + "\n";
    MessageRecord* first = add_text(acct->inbox, "p1.msg", "From: a@x.org\nSubject: Long\n\n" + body);
    add_text(acct->inbox, "p2.msg", "From: a@x.org\nSubject: Next\n\nshort\n");
    HWND frame = ReadWinCreateWin(first, 0);
    ASSERT_TRUE(frame);
    // A fixed, small size makes sure that the 200 lines do not fit and the first press has
    // something to scroll.
    WinSetWindowPos(frame, HWND_TOP, 0, 0, 550, 430, SWP_SIZE);
    HWND mle = WinWindowFromID(client_of(frame), RW_TEXT);
    LONG before = LONGFROMMR(WinSendMsg(mle, MLM_QUERYFIRSTCHAR, MPVOID, MPVOID));
    PmInputChar(mle, ' ', VK_SPACE, 0);
    pump();
    LONG after = LONGFROMMR(WinSendMsg(mle, MLM_QUERYFIRSTCHAR, MPVOID, MPVOID));
    EXPECT_GT(after, before);
    EXPECT_EQ(text_of(frame, RW_SUBJECT), "Long");
    // The limit ends the loop if the next message never appears. Even at one line a press, 400
    // presses are twice what the 200 lines need.
    for (int i = 0; i < 400 && text_of(frame, RW_SUBJECT) == "Long"; i++)
    {
        PmInputChar(mle, ' ', VK_SPACE, 0);
        pump();
    }
    EXPECT_EQ(text_of(frame, RW_SUBJECT), "Next");
}
} // namespace
