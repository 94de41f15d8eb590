// Notebooks: inserting pages as the settings notebooks do (major tabs, continuation pages,
// status lines, page windows), walking the pages, turning pages (by message, by the user,
// refused by the owner), deleting pages, dimensions and colours, and the page area.
#include "platform/pm/pm_ui_internal.h"
#include "tests/platform/pm_ui_test_util.h"

using namespace pmtest;

namespace {

using Strings = std::vector<std::string>;

class PmNotebook : public PmUiFixture
{
protected:
    void SetUp() override
    {
        PmUiFixture::SetUp();
        owner = make_owner(HWND_DESKTOP, WS_VISIBLE);
        book = WinCreateWindow(owner, WC_NOTEBOOK, "", WS_VISIBLE | BKS_TABBEDDIALOG, 0, 0, 400, 300, owner,
                               HWND_TOP, 101, nullptr, nullptr);
        ASSERT_TRUE(book);
    }
    void TearDown() override
    {
        WinDestroyWindow(owner);
        PmUiFixture::TearDown();
    }
    // One page as the client's insertion routine makes it: major tab (when it has a tab text),
    // automatic size, status line, a page window, the texts. Returns the page id.
    ULONG add(PCSZ tab, PCSZ status, HWND* page_out = nullptr, USHORT order = BKA_LAST, ULONG ref = 0)
    {
        USHORT style = BKA_AUTOPAGESIZE | BKA_STATUSTEXTON | (tab ? BKA_MAJOR : 0);
        ULONG id = LONGFROMMR(WinSendMsg(book, BKM_INSERTPAGE, MPFROMLONG(ref), MPFROM2SHORT(style, order)));
        if (!id)
            return 0;
        HWND page = make_owner(book);
        WinSendMsg(book, BKM_SETPAGEWINDOWHWND, MPFROMLONG(id), MPFROMHWND(page));
        if (tab)
            WinSendMsg(book, BKM_SETTABTEXT, MPFROMLONG(id), MPFROMP(tab));
        WinSendMsg(book, BKM_SETSTATUSLINETEXT, MPFROMLONG(id), MPFROMP(status));
        if (page_out)
            *page_out = page;
        return id;
    }
    ULONG query(ULONG ref, USHORT order, USHORT kind = 0)
    {
        return LONGFROMMR(WinSendMsg(book, BKM_QUERYPAGEID, MPFROMLONG(ref), MPFROM2SHORT(order, kind)));
    }
    HWND window_of(ULONG id) { return HWNDFROMMP(WinSendMsg(book, BKM_QUERYPAGEWINDOWHWND, MPFROMLONG(id), nullptr)); }
    std::string status_of(ULONG id)
    {
        char buf[64];
        BOOKTEXT bt = {buf, sizeof buf};
        WinSendMsg(book, BKM_QUERYSTATUSLINETEXT, MPFROMLONG(id), MPFROMP(&bt));
        return buf;
    }
    // Page windows in order, walking first / next as the saving routine does.
    std::vector<HWND> walk()
    {
        std::vector<HWND> out;
        for (ULONG id = query(0, BKA_FIRST, BKA_MAJOR); id && id != BOOKERR_INVALID_PARAMETERS;
             id = query(id, BKA_NEXT))
            out.push_back(window_of(id));
        return out;
    }
    RECTL page_rect()
    {
        PmStateLock lk;
        auto* b = dynamic_cast<PmBookData*>(pm_win_locked(book)->ctl.get());
        return b->page_rect;
    }

    HWND owner = 0, book = 0;
};

} // namespace

TEST_F(PmNotebook, PagesInsertedLikeTheSettingsNotebooks)
{
    // The settings notebook's set-up: tab dimensions and the page colour first.
    ASSERT_TRUE(WinSendMsg(book, BKM_SETDIMENSIONS, MPFROM2SHORT(90, 20), MPFROMSHORT(BKA_MAJORTAB)));
    ASSERT_TRUE(WinSendMsg(book, BKM_SETNOTEBOOKCOLORS, MPFROMLONG(SYSCLR_WINDOW),
                           MPFROMLONG(BKA_BACKGROUNDPAGECOLORINDEX)));
    log().clear();
    HWND general, locale1, locale2, advanced;
    ULONG p1 = add("General", "General Settings", &general);
    ULONG p2 = add("Locale", "Locale Settings 1 of 2", &locale1);
    ULONG p3 = add(nullptr, "Locale Settings 2 of 2", &locale2);
    ULONG p4 = add("Advanced", "Special Settings 1 of 1", &advanced);
    ASSERT_TRUE(p1 && p2 && p3 && p4);
    EXPECT_EQ(LONGFROMMR(WinSendMsg(book, BKM_QUERYPAGECOUNT, nullptr, nullptr)), 4);
    // The first page became the top page, told to the owner.
    EXPECT_EQ(log(), (Strings{"PENDING 0 " + std::to_string(p1), "SELECTED 0 " + std::to_string(p1)}));
    EXPECT_EQ(query(0, BKA_TOP), p1);

    // The walk the saving routine does visits every page in order, continuation pages too.
    EXPECT_EQ(walk(), (std::vector<HWND>{general, locale1, locale2, advanced}));
    EXPECT_EQ(query(0, BKA_LAST), p4);
    EXPECT_EQ(query(p2, BKA_NEXT, BKA_MAJOR), p4); // past the page without a tab
    EXPECT_EQ(query(p4, BKA_PREV), p3);
    EXPECT_EQ(query(p1, BKA_PREV), 0u);
    EXPECT_EQ(query(4242, BKA_NEXT), BOOKERR_INVALID_PARAMETERS);
    EXPECT_EQ(SHORT1FROMMR(WinSendMsg(book, BKM_QUERYPAGESTYLE, MPFROMLONG(p3), nullptr)),
              BKA_AUTOPAGESIZE | BKA_STATUSTEXTON);

    // Texts.
    EXPECT_EQ(status_of(p3), "Locale Settings 2 of 2");
    char small[6];
    BOOKTEXT bt = {small, sizeof small};
    EXPECT_EQ(LONGFROMMR(WinSendMsg(book, BKM_QUERYTABTEXT, MPFROMLONG(p4), MPFROMP(&bt))), 5);
    EXPECT_STREQ(small, "Advan");
    BOOKTEXT none = {nullptr, 0};
    EXPECT_EQ(LONGFROMMR(WinSendMsg(book, BKM_QUERYTABTEXT, MPFROMLONG(p3), MPFROMP(&none))), 0);

    // Only the top page shows, filling the page area (beside the tabs on top, above the status line).
    EXPECT_TRUE(WinIsWindowVisible(general));
    EXPECT_FALSE(WinIsWindowVisible(locale1));
    EXPECT_FALSE(WinIsWindowVisible(advanced));
    RECTL r = page_rect();
    SWP s;
    WinQueryWindowPos(general, &s);
    EXPECT_EQ(s.x, r.xLeft);
    EXPECT_EQ(s.y, r.yBottom);
    EXPECT_EQ(s.cx, r.xRight - r.xLeft);
    EXPECT_EQ(s.cy, r.yTop - r.yBottom);
    EXPECT_LT(r.yTop, 300 - 20 + 1);
    EXPECT_GT(r.yBottom, 0);
    // Resizing the notebook resizes the shown page.
    WinSetWindowPos(book, 0, 0, 0, 500, 350, SWP_SIZE);
    WinQueryWindowPos(general, &s);
    EXPECT_EQ(s.cx, page_rect().xRight - page_rect().xLeft);
    EXPECT_GT(s.cx, r.xRight - r.xLeft);
    // The colour the page was given.
    {
        PmStateLock lk;
        auto* b = dynamic_cast<PmBookData*>(pm_win_locked(book)->ctl.get());
        EXPECT_TRUE(b->page_bg.set && b->page_bg.index);
        EXPECT_EQ(b->page_bg.value, SYSCLR_WINDOW);
        EXPECT_EQ(b->major_cx, 90);
    }
    // Page windows are the notebook's children.
    EXPECT_EQ(WinQueryWindow(general, QW_PARENT), book);
}

TEST_F(PmNotebook, InsertingAtEitherEndAndBesideAPage)
{
    ULONG a = add("A", "a");
    ULONG c = add("C", "c");
    ULONG b = add("B", "b", nullptr, BKA_NEXT, a);
    ULONG first = add("0", "0", nullptr, BKA_FIRST);
    ULONG before_c = add(nullptr, "c-", nullptr, BKA_PREV, c);
    ASSERT_TRUE(a && b && c && first && before_c);
    std::vector<std::string> order;
    for (ULONG id = query(0, BKA_FIRST); id; id = query(id, BKA_NEXT))
        order.push_back(status_of(id));
    EXPECT_EQ(order, (Strings{"0", "a", "b", "c-", "c"}));
    // Page ids are unique; bad references and orders insert nothing.
    EXPECT_EQ(add("X", "x", nullptr, BKA_NEXT, 4242), 0u);
    EXPECT_EQ(add("X", "x", nullptr, BKA_TOP), 0u);
    EXPECT_EQ(LONGFROMMR(WinSendMsg(book, BKM_QUERYPAGECOUNT, nullptr, nullptr)), 5);
    EXPECT_FALSE(WinSendMsg(book, BKM_SETTABTEXT, MPFROMLONG(4242), MPFROMP("x")));
    EXPECT_EQ(window_of(4242), 0u);
}

TEST_F(PmNotebook, TurningPages)
{
    HWND w1, w2, w3;
    ULONG p1 = add("One", "1", &w1), p2 = add("Two", "2", &w2), p3 = add(nullptr, "3", &w3);
    log().clear();
    ASSERT_TRUE(WinSendMsg(book, BKM_TURNTOPAGE, MPFROMLONG(p2), nullptr));
    EXPECT_EQ(log(), (Strings{"PENDING " + std::to_string(p1) + " " + std::to_string(p2),
                              "SELECTED " + std::to_string(p1) + " " + std::to_string(p2)}));
    EXPECT_EQ(query(0, BKA_TOP), p2);
    EXPECT_FALSE(WinIsWindowVisible(w1));
    EXPECT_TRUE(WinIsWindowVisible(w2));
    // Turning to the top page again tells nothing; a bad id fails.
    log().clear();
    EXPECT_TRUE(WinSendMsg(book, BKM_TURNTOPAGE, MPFROMLONG(p2), nullptr));
    EXPECT_FALSE(WinSendMsg(book, BKM_TURNTOPAGE, MPFROMLONG(4242), nullptr));
    EXPECT_TRUE(log().empty());

    // The user turns a page (tab click): posted to the notebook's thread, told the same way.
    ASSERT_TRUE(PmInputTurnPage(book, p3));
    pump();
    EXPECT_EQ(query(0, BKA_TOP), p3);
    EXPECT_TRUE(WinIsWindowVisible(w3));
    EXPECT_EQ(log().back(), "SELECTED " + std::to_string(p2) + " " + std::to_string(p3));
    // Alt+PgUp on the notebook goes back a page.
    ASSERT_TRUE(PmInputKey(book, 0, VK_PAGEUP, KC_ALT));
    pump();
    EXPECT_EQ(query(0, BKA_TOP), p2);

    // The owner may refuse the turn while it is pending, or send it elsewhere.
    owner_log().pending_redirect = 0;
    log().clear();
    EXPECT_FALSE(WinSendMsg(book, BKM_TURNTOPAGE, MPFROMLONG(p1), nullptr));
    EXPECT_EQ(log(), (Strings{"PENDING " + std::to_string(p2) + " " + std::to_string(p1)}));
    EXPECT_EQ(query(0, BKA_TOP), p2);
    EXPECT_TRUE(WinIsWindowVisible(w2));
    owner_log().pending_redirect = p3;
    EXPECT_TRUE(WinSendMsg(book, BKM_TURNTOPAGE, MPFROMLONG(p1), nullptr));
    EXPECT_EQ(query(0, BKA_TOP), p3);
    EXPECT_EQ(log().back(), "SELECTED " + std::to_string(p2) + " " + std::to_string(p3));
}

TEST_F(PmNotebook, DeletingPages)
{
    HWND w1, w2, w3, w4;
    ULONG p1 = add("One", "1", &w1), p2 = add("Two", "2", &w2), p3 = add(nullptr, "2b", &w3),
          p4 = add("Four", "4", &w4);
    ASSERT_TRUE(WinSendMsg(book, BKM_TURNTOPAGE, MPFROMLONG(p2), nullptr));
    // Deleting the top page with its tab's continuation page: the next page comes to the top.
    log().clear();
    ASSERT_TRUE(WinSendMsg(book, BKM_DELETEPAGE, MPFROMLONG(p2), MPFROMSHORT(BKA_TAB)));
    EXPECT_EQ(log(), (Strings{"DELETED window", "DELETED window", "PENDING 0 " + std::to_string(p4),
                              "SELECTED 0 " + std::to_string(p4)}));
    EXPECT_EQ(LONGFROMMR(WinSendMsg(book, BKM_QUERYPAGECOUNT, nullptr, nullptr)), 2);
    EXPECT_TRUE(WinIsWindowVisible(w4));
    // The notebook leaves the page windows to their owner: hidden, not destroyed.
    EXPECT_TRUE(WinIsWindow(hab, w2));
    EXPECT_FALSE(WinIsWindowVisible(w2));
    // The last page deleted: the one before comes to the top.
    ASSERT_TRUE(WinSendMsg(book, BKM_DELETEPAGE, MPFROMLONG(p4), MPFROMSHORT(BKA_SINGLE)));
    EXPECT_EQ(query(0, BKA_TOP), p1);
    EXPECT_TRUE(WinIsWindowVisible(w1));
    EXPECT_FALSE(WinSendMsg(book, BKM_DELETEPAGE, MPFROMLONG(p3), MPFROMSHORT(BKA_SINGLE)));
    // Everything.
    add("Five", "5");
    log().clear();
    ASSERT_TRUE(WinSendMsg(book, BKM_DELETEPAGE, nullptr, MPFROMSHORT(BKA_ALL)));
    EXPECT_EQ(log(), (Strings{"DELETED window", "DELETED window"}));
    EXPECT_EQ(query(0, BKA_TOP), 0u);
    EXPECT_EQ(query(0, BKA_FIRST), 0u);
    // A new first page is the top page again.
    ULONG p6 = add("Six", "6");
    EXPECT_EQ(query(0, BKA_TOP), p6);
}

TEST_F(PmNotebook, PageWindowsCanBeReplaced)
{
    HWND w1;
    ULONG p1 = add("One", "1", &w1);
    HWND other = make_owner(owner); // not yet the notebook's child
    ASSERT_TRUE(WinSendMsg(book, BKM_SETPAGEWINDOWHWND, MPFROMLONG(p1), MPFROMHWND(other)));
    EXPECT_EQ(window_of(p1), other);
    EXPECT_EQ(WinQueryWindow(other, QW_PARENT), book);
    EXPECT_TRUE(WinIsWindowVisible(other));
    EXPECT_FALSE(WinIsWindowVisible(w1));
    EXPECT_FALSE(WinSendMsg(book, BKM_SETPAGEWINDOWHWND, MPFROMLONG(p1), MPFROMHWND(0x7FFF1234)));
    // A page window that goes away is no longer reported.
    WinDestroyWindow(other);
    EXPECT_EQ(window_of(p1), 0u);
    // A page without BKA_AUTOPAGESIZE keeps the size its window has.
    ULONG p2 = LONGFROMMR(WinSendMsg(book, BKM_INSERTPAGE, nullptr, MPFROM2SHORT(BKA_MAJOR, BKA_LAST)));
    HWND fixed = WinCreateWindow(book, kOwnerLogClass, "", 0, 5, 5, 50, 40, 0, HWND_TOP, 0, nullptr, nullptr);
    ASSERT_TRUE(WinSendMsg(book, BKM_SETPAGEWINDOWHWND, MPFROMLONG(p2), MPFROMHWND(fixed)));
    ASSERT_TRUE(WinSendMsg(book, BKM_TURNTOPAGE, MPFROMLONG(p2), nullptr));
    SWP s;
    WinQueryWindowPos(fixed, &s);
    EXPECT_EQ(s.cx, 50);
    EXPECT_EQ(s.cy, 40);
    EXPECT_TRUE(WinIsWindowVisible(fixed));
}
