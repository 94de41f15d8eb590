// List boxes: insertion (positions and sorting), items, handles, selection in the three modes,
// search, clicks and keys with their notifications, and sends from another thread.
#include "tests/platform/pm_ctl_test_util.h"

using namespace pmtest;

namespace {

// Drives a list box by messages and simulated input. Notifications come back from take() as
// "CONTROL id code", where 107 is the list's id and the code is 1 for a selection, 2 and 3 for
// focus gained and lost, and 5 for enter.
class PmListBox : public CtlFixture
{
protected:
    // A list 100 x 80 (five rows).
    HWND list(ULONG style = 0)
    {
        // The height is exactly five rows; click_row and the scrolling checks count on that. The
        // take() below drops what creation recorded, so a test starts with an empty record.
        HWND l = ctl(WC_LISTBOX, style, 107, 100, 5 * PM_LIST_ITEM_CY);
        take();
        return l;
    }
    // Returns the index the item was given, or LIT_ERROR. For the sorting positions this is the
    // only way to learn where it went.
    LONG insert(HWND l, LONG pos, const char* t)
    {
        return sendl(l, LM_INSERTITEM, MPFROMSHORT(pos), MPFROMP(t));
    }
    // Reads the list back by count and index. Texts must fit 255 characters, or they would be cut.
    std::vector<std::string> items(HWND l)
    {
        std::vector<std::string> out;
        LONG n = sendl(l, LM_QUERYITEMCOUNT);
        for (LONG i = 0; i < n; i++)
        {
            char buf[256];
            sendl(l, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof buf), buf);
            out.push_back(buf);
        }
        return out;
    }
    // Each index found is the starting point for the next query, which looks after it. This ends
    // only because the query answers LIT_NONE past the last selected item, in a single selection
    // list too.
    std::vector<LONG> selection(HWND l)
    {
        std::vector<LONG> out;
        for (LONG i = sendl(l, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST)); i != LIT_NONE;
             i = sendl(l, LM_QUERYSELECTION, MPFROMSHORT(i)))
            out.push_back(i);
        return out;
    }
    // A click on row r (0 = top row shown).
    void click_row(HWND l, LONG r, ULONG fs = 0)
    {
        // y counts upwards from the bottom edge, so rows are measured down from the top. With rows
        // 16 high, row 0 is clicked at 77 and row 1 at 61; row 7 comes out at -35, outside the
        // list.
        PmInputClick(l, 10, 5 * PM_LIST_ITEM_CY - 1 - r * PM_LIST_ITEM_CY - 2, PM_BUTTON1, fs);
        pump();
    }
};

TEST_F(PmListBox, InsertPositionsAndSorting)
{
    struct Case
    {
        LONG pos;
        const char* text;
        LONG result;
    };
    // Sorting ignores case first and puts capitals ahead among equals. With alpha, Beta, mime in
    // the list, "beta" goes in at 2, after "Beta". The second "Beta" also gets 2: behind its equal
    // at 1 and before "beta".
    const Case ascending[] = {
        {LIT_SORTASCENDING, "mime", 0}, {LIT_SORTASCENDING, "Beta", 0},  {LIT_SORTASCENDING, "alpha", 0},
        {LIT_SORTASCENDING, "beta", 2}, {LIT_SORTASCENDING, "zulu", 4},  {LIT_SORTASCENDING, "Beta", 2},
    };
    HWND a = list();
    for (const Case& c : ascending)
        EXPECT_EQ(insert(a, c.pos, c.text), c.result) << c.text;
    EXPECT_EQ(items(a), V({"alpha", "Beta", "Beta", "beta", "mime", "zulu"}));

    HWND d = list();
    for (const char* t : {"b", "c", "a"})
        insert(d, LIT_SORTDESCENDING, t);
    EXPECT_EQ(items(d), V({"c", "b", "a"}));

    HWND e = list();
    EXPECT_EQ(insert(e, LIT_END, "one"), 0);
    EXPECT_EQ(insert(e, LIT_END, "three"), 1);
    EXPECT_EQ(insert(e, 1, "two"), 1);
    EXPECT_EQ(insert(e, 0, "zero"), 0);
    // Valid positions run from 0 to the item count, so 4 appends to a list of four. Past that, or
    // negative without being a LIT_ value, the insertion is refused and the list stays as it was.
    EXPECT_EQ(insert(e, 4, "four"), 4);
    EXPECT_EQ(insert(e, 9, "bad"), LIT_ERROR);
    EXPECT_EQ(insert(e, -7, "bad"), LIT_ERROR);
    EXPECT_EQ(items(e), V({"zero", "one", "two", "three", "four"}));
    EXPECT_TRUE(take().empty()); // inserting tells nothing
}

TEST_F(PmListBox, ItemsTextsAndHandles)
{
    HWND l = list();
    for (const char* t : {"\"Ann\" <ann@x>", "bob@y", "carol@z"})
        insert(l, LIT_END, t);
    // Five characters for the quoted name, one space and seven for the address; the terminator is
    // not counted.
    EXPECT_EQ(sendl(l, LM_QUERYITEMTEXTLENGTH, MPFROMSHORT(0)), 13);
    EXPECT_EQ(sendl(l, LM_QUERYITEMTEXTLENGTH, MPFROMSHORT(3)), LIT_ERROR);
    char small[6];
    // A buffer of six takes five characters and the terminator. The text is cut to fit, and the
    // reply is the number copied.
    EXPECT_EQ(sendl(l, LM_QUERYITEMTEXT, MPFROM2SHORT(0, sizeof small), small), 5);
    EXPECT_STREQ(small, "\"Ann\"");

    EXPECT_TRUE(send(l, LM_SETITEMHANDLE, MPFROMSHORT(1), MPFROMLONG(0xC0FFEE)));
    EXPECT_EQ(LONGFROMMR(send(l, LM_QUERYITEMHANDLE, MPFROMSHORT(1))), 0xC0FFEE);
    EXPECT_EQ(LONGFROMMR(send(l, LM_QUERYITEMHANDLE, MPFROMSHORT(7))), 0);
    EXPECT_TRUE(send(l, LM_SETITEMTEXT, MPFROMSHORT(1), MPFROMP("* bob@y")));
    EXPECT_FALSE(send(l, LM_SETITEMTEXT, MPFROMSHORT(5), MPFROMP("x")));

    // Handles and selection move with their items.
    send(l, LM_SELECTITEM, MPFROMSHORT(2), (MPARAM)TRUE);
    // Inserting at the front moves bob from 1 to 2 with his handle, and the selected carol from 2
    // to 3.
    insert(l, 0, "first");
    EXPECT_EQ(LONGFROMMR(send(l, LM_QUERYITEMHANDLE, MPFROMSHORT(2))), 0xC0FFEE);
    EXPECT_EQ(selection(l), std::vector<LONG>({3}));
    // The reply is the number of items left, not the index deleted.
    EXPECT_EQ(sendl(l, LM_DELETEITEM, MPFROMSHORT(0)), 3);
    EXPECT_EQ(items(l), V({"\"Ann\" <ann@x>", "* bob@y", "carol@z"}));
    EXPECT_EQ(selection(l), std::vector<LONG>({2}));
    // Deleting the selected item leaves nothing selected; the selection does not pass to a
    // neighbour.
    EXPECT_EQ(sendl(l, LM_DELETEITEM, MPFROMSHORT(2)), 2);
    EXPECT_TRUE(selection(l).empty());
    EXPECT_TRUE(send(l, LM_DELETEALL));
    EXPECT_EQ(sendl(l, LM_QUERYITEMCOUNT), 0);
}

TEST_F(PmListBox, SingleSelection)
{
    HWND l = list();
    for (const char* t : {"a", "b", "c"})
        insert(l, LIT_END, t);
    EXPECT_EQ(sendl(l, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST)), LIT_NONE);
    EXPECT_TRUE(send(l, LM_SELECTITEM, MPFROMSHORT(1), (MPARAM)TRUE));
    EXPECT_TRUE(send(l, LM_SELECTITEM, MPFROMSHORT(2), (MPARAM)TRUE));
    EXPECT_EQ(selection(l), std::vector<LONG>({2}));
    // Selecting item 2 also deselects item 1, yet each call sends just one notification.
    EXPECT_EQ(take(), V({"CONTROL 107 1", "CONTROL 107 1"}));
    // Three items end at index 2, so 3 is refused and the selection stays.
    EXPECT_FALSE(send(l, LM_SELECTITEM, MPFROMSHORT(3), (MPARAM)TRUE));
    // LIT_NONE clears the selection, which counts as a change and is notified once.
    EXPECT_TRUE(send(l, LM_SELECTITEM, MPFROMSHORT(LIT_NONE), (MPARAM)FALSE));
    EXPECT_TRUE(selection(l).empty());
    EXPECT_EQ(take(), V({"CONTROL 107 1"}));
    send(l, LM_SELECTITEM, MPFROMSHORT(LIT_NONE), (MPARAM)FALSE); // nothing to clear
    EXPECT_TRUE(take().empty());
    // In the unsigned low half of the reply LIT_NONE reads as 0xFFFF, which is what a caller using
    // SHORT1FROMMR has to compare with.
    EXPECT_EQ(SHORT1FROMMR(send(l, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST))), 0xFFFF);
}

TEST_F(PmListBox, MultipleAndExtendedSelectionByPointer)
{
    HWND m = list(LS_MULTIPLESEL);
    for (const char* t : {"a", "b", "c", "d"})
        insert(m, LIT_END, t);
    click_row(m, 1);
    click_row(m, 3);
    EXPECT_EQ(selection(m), std::vector<LONG>({1, 3}));
    click_row(m, 1); // toggles
    EXPECT_EQ(selection(m), std::vector<LONG>({3}));
    // The first click also brings the focus, which is told before the selection. Then there is one
    // notification for each click, the one that deselects included.
    EXPECT_EQ(take(), V({"CONTROL 107 2", "CONTROL 107 1", "CONTROL 107 1", "CONTROL 107 1"}));
    send(m, LM_SELECTITEM, MPFROMSHORT(0), (MPARAM)TRUE); // adds
    EXPECT_EQ(selection(m), std::vector<LONG>({0, 3}));

    HWND x = list(LS_EXTENDEDSEL);
    for (const char* t : {"a", "b", "c", "d", "e"})
        insert(x, LIT_END, t);
    click_row(x, 1);
    // Shift selects the range from the row last clicked, 1 to 3. Ctrl then toggles row 2 alone,
    // and a plain click drops everything but its own row.
    click_row(x, 3, KC_SHIFT);
    EXPECT_EQ(selection(x), std::vector<LONG>({1, 2, 3}));
    click_row(x, 2, KC_CTRL);
    EXPECT_EQ(selection(x), std::vector<LONG>({1, 3}));
    click_row(x, 4);
    EXPECT_EQ(selection(x), std::vector<LONG>({4}));
}

TEST_F(PmListBox, ClicksKeysAndFocus)
{
    HWND l = list();
    // Eight items in five rows, so the list has to scroll to show them all.
    for (int i = 0; i < 8; i++)
        insert(l, LIT_END, ("item" + std::to_string(i)).c_str());
    EXPECT_TRUE(send(l, LM_SETTOPINDEX, MPFROMSHORT(2)));
    EXPECT_EQ(sendl(l, LM_QUERYTOPINDEX), 2);
    // With item 2 on top, row 1 is item 3.
    click_row(l, 1);
    EXPECT_EQ(selection(l), std::vector<LONG>({3}));
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), l);
    EXPECT_EQ(take(), V({"CONTROL 107 2", "CONTROL 107 1"})); // LN_SETFOCUS, LN_SELECT
    click_row(l, 7); // below the last row shown: nothing
    EXPECT_EQ(selection(l), std::vector<LONG>({3}));

    // Hits the top row, which is item 2. The selection is told before the enter, so the owner
    // finds the right item selected when it acts on it.
    PmInputDoubleClick(l, 10, 5 * PM_LIST_ITEM_CY - 2, PM_BUTTON1, 0);
    pump();
    EXPECT_EQ(selection(l), std::vector<LONG>({2}));
    EXPECT_EQ(take(), V({"CONTROL 107 1", "CONTROL 107 5"})); // LN_SELECT, LN_ENTER

    key(l, VK_DOWN);
    EXPECT_EQ(selection(l), std::vector<LONG>({3}));
    // Item 7 becomes the bottom row of five, which puts item 3 on top.
    key(l, VK_END);
    EXPECT_EQ(selection(l), std::vector<LONG>({7}));
    EXPECT_EQ(sendl(l, LM_QUERYTOPINDEX), 3); // scrolled to show it
    // At the last item the key has no effect; it does not wrap to the first.
    key(l, VK_DOWN);
    EXPECT_EQ(selection(l), std::vector<LONG>({7}));
    key(l, VK_HOME);
    EXPECT_EQ(selection(l), std::vector<LONG>({0}));
    EXPECT_EQ(sendl(l, LM_QUERYTOPINDEX), 0);
    // Clears the notifications of the cursor keys, so that the next check sees Enter and Tab
    // alone.
    take();
    key(l, VK_ENTER);
    key(l, VK_TAB);
    // The list turns Enter into a notification but does not use Tab, which is passed on as a
    // character message.
    EXPECT_EQ(take(), V({"CONTROL 107 5", code("CHAR", 0, VK_TAB)}));

    HWND other = ctl(WC_ENTRYFIELD, 0, 9);
    WinSetFocus(HWND_DESKTOP, other);
    // The list reports losing the focus before the entry field, id 9, reports gaining it.
    EXPECT_EQ(take(), V({"CONTROL 107 3", "CONTROL 9 1"})); // LN_KILLFOCUS
}

TEST_F(PmListBox, SearchString)
{
    HWND l = list();
    for (const char* t : {"Inbox", "Sent Mail", "inbox/old", "Trash", "sent"})
        insert(l, LIT_END, t);
    struct Case
    {
        USHORT flags;
        LONG start;
        const char* text;
        LONG found;
    };
    // The search begins after the start index and wraps: "sent" as a prefix gives 4 from 1, and 1
    // from 4. With no flag the whole text must match apart from case, so "Sent" passes over "Sent
    // Mail" and finds 4. A start beyond the five items is an error, not a failed search.
    const Case cases[] = {
        {0, LIT_FIRST, "inbox", 0},
        {LSS_CASESENSITIVE, LIT_FIRST, "inbox", LIT_NONE},
        {LSS_PREFIX, LIT_FIRST, "sent", 1},
        {LSS_PREFIX, 1, "sent", 4},
        {LSS_PREFIX | LSS_CASESENSITIVE, LIT_FIRST, "sent", 4},
        {LSS_PREFIX, 4, "sent", 1}, // wraps round
        {LSS_SUBSTRING, LIT_FIRST, "MAIL", 1},
        {LSS_SUBSTRING, 0, "box", 2},
        {0, LIT_FIRST, "Sent", 4},
        {0, LIT_FIRST, "nothing", LIT_NONE},
        {0, 9, "Inbox", LIT_ERROR},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sendl(l, LM_SEARCHSTRING, MPFROM2SHORT(c.flags, c.start), MPFROMP(c.text)), c.found)
            << c.text << " flags " << c.flags << " from " << c.start;
}

TEST_F(PmListBox, DisplaySelectAndSendsFromAnotherThread)
{
    HWND l = list();
    // The list belongs to the test's thread, so these sends need that thread to handle messages
    // while they wait.
    std::thread th([&] {
        for (const char* t : {"b@x", "a@x", "c@x"})
            WinSendMsg(l, LM_INSERTITEM, MPFROMSHORT(LIT_SORTASCENDING), MPFROMP(t));
        WinSendMsg(l, LM_SETITEMHANDLE, MPFROMSHORT(0), MPFROMLONG(42));
    });
    // Setting the handle is the thread's last send, so seeing 42 on item 0 means the three
    // insertions are done. Joining before this pumping could leave both threads waiting for each
    // other.
    ASSERT_TRUE(pump_until([&] { return sendl(l, LM_QUERYITEMHANDLE, MPFROMSHORT(0)) == 42; }));
    th.join();
    EXPECT_EQ(items(l), V({"a@x", "b@x", "c@x"}));

    // Selects by index, as a display with a list of its own would, and notifies just as a click
    // does.
    EXPECT_TRUE(PmInputSelect(l, 2, TRUE));
    EXPECT_EQ(take(), V({"CONTROL 107 1"}));
    EXPECT_EQ(selection(l), std::vector<LONG>({2}));
    PmInputSelect(l, 9, TRUE); // no such item
    EXPECT_TRUE(take().empty());
    // The list's data is read directly from here on, which needs the lock held; it stays held to
    // the end of the test, so no message is sent after it.
    PmStateLock lk;
    PmListData* d = pm_ctl_locked<PmListData>(l);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->items[2].selected);
    // The cursor has moved along with the selection, and the refused index 9 has not disturbed it.
    EXPECT_EQ(d->cursor, 2);
}

} // namespace
