// The tray window: its text, its place inside the desktop, the context menu of an account's
// unread messages, items chosen after their message went, the double click and the flashing.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/settings.h"
#include "core/version.h"
#include "platform/dos/dos.h"
#include "platform/pm/pm_menu.h"
#include "store/acct_load.h"
#include "tests/store/list_fixture.h"
#include "ui/readwin.h"
#include "ui/tray.h"

namespace {

// Drives the tray window by window messages and reads back what it shows: text, position, menus
// and colours. The fixture links two folders into one account and puts it on the account list
// before a test creates the tray. The menu tests fill folders with unread messages, open the menu
// and copy it into plain items, whose ids can then be sent back as commands. The flash test
// replaces the clock, so a minute of flashing passes without real waiting.
struct Item
{
    ULONG id;
    USHORT style, attr;
    HWND sub;
    std::string text;
};

// Walks the menu by position, but fetches each item and its text by id, so the copy is right only
// while ids are unique within this menu. Submenus are not entered; a caller passes the item's sub
// to a second call.
std::vector<Item> items_of(HWND menu)
{
    std::vector<Item> out;
    LONG n = LONGFROMMR(WinSendMsg(menu, MM_QUERYITEMCOUNT, MPVOID, MPVOID));
    for (LONG i = 0; i < n; i++)
    {
        ULONG id = SHORT1FROMMR(WinSendMsg(menu, MM_ITEMIDFROMPOSITION, MPFROMSHORT(i), MPVOID));
        MENUITEM mi{};
        WinSendMsg(menu, MM_QUERYITEM, MPFROM2SHORT(id, FALSE), MPFROMP(&mi));
        // Starts empty, so an item without text, such as a separator, is copied as "".
        char text[256] = "";
        WinSendMsg(menu, MM_QUERYITEMTEXT, MPFROM2SHORT(id, sizeof text), MPFROMP(text));
        out.push_back({id, mi.afStyle, mi.afAttribute, mi.hwndSubMenu, text});
    }
    return out;
}

// The match is exact, including any tilde. The result points into the caller's vector and must not
// outlive it.
const Item* find(const std::vector<Item>& items, const std::string& text)
{
    for (const Item& i : items)
        if (i.text == text)
            return &i;
    return nullptr;
}

class TrayTest : public ListTest
{
protected:
    // Copied while the fixture is constructed, before a test can change the setting; TearDown puts
    // it back.
    SettingsSwp saved_swp = g_global.traywin_swp;

    void SetUp() override
    {
        ListTest::SetUp();
        acct->id = 1;
        acct->first_folder = acct->inbox;
        acct->inbox->next = acct->trash;
        UtilsStrReplace(&acct->inbox->name, "Inbox");
        UtilsStrReplace(&acct->trash->name, "Trash");
        // Appended last, when its folders are already linked and named.
        acct_list_append(acct);
    }
    void TearDown() override
    {
        // The tray goes first, while the account and folders it may show are still whole.
        TrayClose();
        g_global.traywin_swp = saved_swp;
        // The folders are the fixture's own, freed by it: the account lets go of them.
        for (FolderRecord* f : folders)
            f->next = f->parent = f->first_child = nullptr;
        acct->first_folder = nullptr;
        acct_list_remove(acct);
        ListTest::TearDown();
    }

    // Unread messages with file times one second apart (n1 oldest).
    void unread(FolderRecord* f, const std::string& stem, int count)
    {
        // With a count of 60 the times run from 1001 to 1060, so the message numbered 60 is the
        // newest.
        for (int i = 1; i <= count; i++)
        {
            MessageRecord* m = add_text(f, stem + std::to_string(i) + ".msg", "Subject: " + stem + " " + std::to_string(i) + "\n\nx\n", 1);
            // A failed assertion leaves only this helper; the calling test goes on.
            ASSERT_TRUE(m);
            message_set_arrival_time(m, 1000 + i);
            m->flags |= MSG_F_UNREAD;
        }
        // Sets the count instead of adding to it, so a second call for the same folder would lose
        // the first one's number.
        f->unread = (uint32_t)count;
    }
};

TEST_F(TrayTest, TextSizeAndPlace)
{
    EXPECT_EQ(tray_text_for(0), "No new mail");
    EXPECT_EQ(tray_text_for(1), std::string(VersionGetProductName()) + " - 1 account has unread mail");
    EXPECT_EQ(tray_text_for(2), std::string(VersionGetProductName()) + " - 2 accounts have unread mail");

    const LONG cxs = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN), cys = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
    struct Case
    {
        // A negative coordinate is expected to become 50 and one beyond the screen to be pulled
        // back until the window fits. In the first case x = -5 gives 50 and y = 5000 gives the
        // screen height less the window's; the second case stays at 200, 100.
        int32_t x, y;
        bool right, top; // pulled back to the right or top edge
    } cases[] = {{-5, 5000, false, true}, {200, 100, false, false}, {5000, -1, true, false}};
    for (const Case& c : cases)
    {
        // Each round needs a new window, since the place is taken from the settings changed just
        // below.
        TrayClose();
        g_global.traywin_swp.x = c.x;
        g_global.traywin_swp.y = c.y;
        TrayInit(nullptr);
        ASSERT_TRUE(g_hwnd_tray);
        SWP swp{};
        WinQueryWindowPos(g_hwnd_tray, &swp);
        EXPECT_GE(swp.cx, 100);
        EXPECT_GE(swp.cy, 20);
        EXPECT_EQ(swp.x, c.right ? cxs - swp.cx : c.x < 0 ? 50 : c.x) << c.x;
        EXPECT_EQ(swp.y, c.top ? cys - swp.cy : c.y < 0 ? 50 : c.y) << c.y;
    }
    acct->unread_flag = 1;
    TrayUpdateText();
    char text[256];
    WinQueryWindowText(g_hwnd_tray, sizeof text, text);
    EXPECT_EQ(std::string(text), tray_text_for(1));
}

TEST_F(TrayTest, MenuListsUnreadMessagesNewestFirst)
{
    FolderRecord* sub = folder(acct, "proj.fld", 150);
    UtilsStrReplace(&sub->name, "Projects");
    // The subfolder is linked both ways, down from the Inbox and up to it; the parent is what the
    // menu names as "[-] Inbox".
    sub->parent = acct->inbox;
    acct->inbox->first_child = sub;
    acct->inbox->desc_unread = 1;
    unread(acct->inbox, "in", 60);
    unread(acct->trash, "tr", 3);
    unread(sub, "pr", 20);
    acct->unread_flag = 1;
    TrayInit(nullptr);
    TrayShowMenu();
    std::vector<Item> top = items_of(tray_last_menu());

    ASSERT_GE(top.size(), 7u);
    EXPECT_EQ(top[0].text, "~Fetch Mail");
    EXPECT_EQ(top[0].id, 40001u);
    EXPECT_EQ(top[2].id, 40003u);
    EXPECT_TRUE(top[3].style & MIS_SEPARATOR);
    EXPECT_EQ(find(top, "Trash"), nullptr) << "the Trash is never listed";
    EXPECT_EQ(top.back().text, "~Close " + std::string(VersionGetProductName()));
    EXPECT_EQ(top.back().id, 65535u);

    const Item* inbox = find(top, "Inbox");
    ASSERT_TRUE(inbox && inbox->sub);
    std::vector<Item> in = items_of(inbox->sub);
    ASSERT_EQ(in.size(), 62u); // 60 messages, a separator and the delete item
    EXPECT_EQ(in[0].text, "in 60") << "newest first";
    EXPECT_EQ(in[59].text, "in 1");
    // A new column starts every 24 messages, so 60 messages make columns of 24, 24 and 12.
    for (int i = 0; i < 60; i++)
        EXPECT_EQ((in[i].style & MIS_BREAKSEPARATOR) != 0, i == 0 || i == 24 || i == 48) << i;
    EXPECT_EQ(in.back().text, "Delete All New Messages");
    // Message items and delete items have separate id ranges: up to 20000 for messages, 20001 to
    // 40000 for deleting.
    EXPECT_GT(in.back().id, 20000u);
    EXPECT_LE(in.back().id, 40000u);
    for (int i = 0; i < 60; i++)
        EXPECT_LE(in[i].id, 20000u);

    const Item* proj = find(top, "Projects");
    ASSERT_TRUE(proj && proj->sub);
    std::vector<Item> pr = items_of(proj->sub);
    // Of the 20 unread messages the newest 16 are listed, "pr 20" at index 1 down to "pr 5" at
    // index 16; the other 4 appear only as a number in the item at index 18.
    ASSERT_EQ(pr.size(), 1 + 16 + 2 + 2u); // ancestor, 16 messages, more, delete
    EXPECT_EQ(pr[0].text, "[-] Inbox");
    EXPECT_TRUE(pr[0].attr & MIA_DISABLED);
    EXPECT_EQ(pr[1].text, "pr 20");
    EXPECT_EQ(pr[16].text, "pr 5");
    EXPECT_EQ(pr[18].text, "There are 4 more unread messages");
    EXPECT_EQ(pr[18].id, 65534u);
    EXPECT_EQ(pr.back().text, "Delete All New Messages");
}

TEST_F(TrayTest, ChosenMessageIsLookedUpWhenChosen)
{
    unread(acct->inbox, "in", 2);
    acct->unread_flag = 1;
    TrayInit(nullptr);
    TrayShowMenu();
    // The temporary vector lives until the end of this statement, long enough to read sub through
    // the pointer into it.
    std::vector<Item> in = items_of(find(items_of(tray_last_menu()), "Inbox")->sub);
    ASSERT_EQ(in[0].text, "in 2");
    ASSERT_EQ(in[1].text, "in 1");

    // The newest message goes before its item is chosen: the choice does nothing.
    MessageRecord* gone = acct->inbox->last_msg;
    ASSERT_STREQ(gone->file_name, "in2.msg");
    MessageDeleMessage(MessageBuildList(acct->inbox, gone, 0), 0, 0, 0, 1);
    // The id comes from the menu built before the deletion. The command is sent, not posted, so it
    // has been handled when the count is checked.
    WinSendMsg(g_hwnd_tray, WM_COMMAND, MPFROMSHORT(in[0].id), MPFROM2SHORT(CMDSRC_MENU, TRUE));
    EXPECT_EQ(ReadWinOpenCount(), 0);

    // The other one opens in a read window.
    WinSendMsg(g_hwnd_tray, WM_COMMAND, MPFROMSHORT(in[1].id), MPFROM2SHORT(CMDSRC_MENU, TRUE));
    EXPECT_EQ(ReadWinOpenCount(), 1);
}

TEST_F(TrayTest, DoubleClickTakesTheTrayAway)
{
    TrayInit(nullptr);
    // Kept apart because the double click clears g_hwnd_tray, and the old handle is still needed
    // below.
    HWND tray = g_hwnd_tray;
    ASSERT_TRUE(tray);
    WinSendMsg(tray, WM_BUTTON1DBLCLK, MPVOID, MPVOID);
    EXPECT_EQ(g_hwnd_tray, 0u);
    EXPECT_FALSE(WinIsWindow(hab, tray));
    // Late messages to the old handle fail harmlessly.
    EXPECT_EQ(LONGFROMMR(WinSendMsg(tray, WM_BUTTON1DBLCLK, MPVOID, MPVOID)), 0);
}

// The flash thread's clock: each wait moves it on and notes the colours shown while waiting.
std::atomic<uint64_t> g_now{0};
std::vector<std::pair<ULONG, int>>* g_waits = new std::vector<std::pair<ULONG, int>>;
// Runs on the flash thread and returns at once. The list has no lock: the test reads it only after
// the thread has set done.
void fake_sleep(ULONG ms)
{
    g_waits->push_back({ms, tray_colours_inverted()});
    g_now += ms;
}
uint64_t fake_now()
{
    return g_now;
}

TEST_F(TrayTest, FlashAlternatesAndStopsAfterTheFlashTime)
{
    int saved_time = g_global.tray_flash_time;
    SettingsRgb saved_back = g_global.traybackrgb;
    g_global.tray_flash_time = 1;
    g_global.traybackrgb = SettingsRgb{0x10, 0x20, 0x30};
    TrayInit(nullptr);
    static const TrayFlashClock clock{fake_sleep, fake_now};
    tray_set_flash_clock(&clock);
    std::atomic<bool> done{false};
    auto run = [](void* d) {
        tray_flash_thread(nullptr);
        static_cast<std::atomic<bool>*>(d)->store(true);
    };
    ASSERT_NE(PlatBeginThread(run, 64 * 1024, &done), -1);
    QMSG q;
    // The flash thread's sent messages wait for this thread to process them, so blocking here
    // without peeking would hang both.
    while (!done) // the colours are set by messages sent to this thread
        if (!WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE))
            DosSleep(1);
        else
            WinDispatchMsg(hab, &q);
    // Only after the thread has ended, since it runs on this clock.
    tray_set_flash_clock(nullptr);

    ASSERT_GE(g_waits->size(), 2u);
    for (size_t i = 0; i < g_waits->size(); i++)
        EXPECT_EQ((*g_waits)[i], (i % 2 == 0 ? std::pair<ULONG, int>{1000, 1} : std::pair<ULONG, int>{633, 0})) << i;
    // A round takes 1000 + 633 = 1633 ms: 36 rounds reach 58788 and the 37th 60421, past the
    // minute by less than one round.
    EXPECT_GT(g_now.load(), 60000u);
    EXPECT_LT(g_now.load(), 60000u + 1633u);
    EXPECT_EQ(tray_colours_inverted(), 0) << "normal colours at the end";
    EXPECT_EQ(g_global.traybackrgb.blue, 0x30) << "the flashing is not stored as a setting";
    g_global.tray_flash_time = saved_time;
    g_global.traybackrgb = saved_back;
}

} // namespace
