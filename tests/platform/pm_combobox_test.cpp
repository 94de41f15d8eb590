// Combination boxes: their entry field and list, texts, selection into the field, the drop-down
// list, keys, subclassing the entry field, and a completion thread filling the list.
#include <atomic>

#include "tests/platform/pm_ctl_test_util.h"

using namespace pmtest;

namespace {

class PmComboBox : public CtlFixture
{
protected:
    HWND combo(ULONG style, ULONG id = 4101)
    {
        HWND c = ctl(WC_COMBOBOX, style, id, 150, 100);
        take();
        return c;
    }
    HWND entry(HWND c) { return WinWindowFromID(c, CBID_EDIT); }
    HWND list(HWND c) { return WinWindowFromID(c, CBID_LIST); }
    void fill(HWND c, std::initializer_list<const char*> items)
    {
        for (const char* t : items)
            send(c, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(t));
    }
    bool showing(HWND c) { return send(c, CBM_ISLISTSHOWING) != nullptr; }
};

TEST_F(PmComboBox, PartsAndLayout)
{
    HWND dd = combo(CBS_DROPDOWN);
    HWND e = entry(dd), l = list(dd);
    ASSERT_NE(e, 0u);
    ASSERT_NE(l, 0u);
    char cls[16];
    WinQueryClassName(e, sizeof cls, cls);
    EXPECT_STREQ(cls, "#6"); // the client tells entry fields by class name
    EXPECT_EQ(WinQueryWindow(e, QW_OWNER), dd);
    SWP swp;
    WinQueryWindowPos(e, &swp);
    EXPECT_EQ(swp.y, 100 - PM_COMBO_ENTRY_CY);
    EXPECT_EQ(swp.cx, 150 - WinQuerySysValue(HWND_DESKTOP, SV_CXVSCROLL));
    WinQueryWindowPos(l, &swp);
    EXPECT_EQ(swp.cy, 100 - PM_COMBO_ENTRY_CY);
    EXPECT_FALSE(WinIsWindowVisible(l));
    EXPECT_FALSE(send(e, EM_QUERYREADONLY));

    HWND dl = combo(CBS_DROPDOWNLIST, 8501);
    EXPECT_TRUE(send(entry(dl), EM_QUERYREADONLY));
    HWND simple = combo(CBS_SIMPLE, 126);
    EXPECT_TRUE(WinIsWindowVisible(list(simple)));
    EXPECT_TRUE(showing(simple));

    WinSetWindowPos(dd, 0, 0, 0, 200, 60, SWP_SIZE);
    WinQueryWindowPos(l, &swp);
    EXPECT_EQ(swp.cx, 200);
    EXPECT_EQ(swp.cy, 60 - PM_COMBO_ENTRY_CY);
}

TEST_F(PmComboBox, TextIsTheEntryFieldsText)
{
    HWND c = combo(CBS_DROPDOWN);
    EXPECT_TRUE(send(c, EM_SETTEXTLIMIT, MPFROMSHORT(256)));
    std::string addr(100, 'a');
    EXPECT_TRUE(WinSetWindowText(c, addr.c_str()));
    EXPECT_EQ(text(c), addr);
    EXPECT_EQ(text(entry(c)), addr);
    EXPECT_EQ(take(), V({"CONTROL 4101 1"})); // CBN_EFCHANGE

    // Typing into the entry field.
    WinSetWindowText(c, "");
    take();
    type(entry(c), "ann");
    EXPECT_EQ(text(c), "ann");
    EXPECT_EQ(WinQueryWindowTextLength(c), 3);
    EXPECT_EQ(take(), V({"CONTROL 4101 1", "CONTROL 4101 1", "CONTROL 4101 1"}));
    // Entry field messages sent to the combination box reach the field.
    send(c, EM_SETSEL, MPFROM2SHORT(0, 3));
    EXPECT_TRUE(send(c, EM_CUT));
    EXPECT_EQ(text(c), "");
    EXPECT_TRUE(PmInputText(c, "bob"));
    pump();
    EXPECT_EQ(text(c), "bob");
}

TEST_F(PmComboBox, SelectingAnItemFillsTheField)
{
    HWND c = combo(CBS_DROPDOWNLIST, 8422);
    fill(c, {"No Connective", "And", "Or", "Unless"});
    EXPECT_EQ(sendl(c, LM_QUERYITEMCOUNT), 4);
    EXPECT_TRUE(send(c, LM_SELECTITEM, MPFROMSHORT(0), (MPARAM)TRUE));
    EXPECT_EQ(text(c), "No Connective");
    EXPECT_EQ(take(), V({"CONTROL 8422 1", "CONTROL 8422 4"})); // CBN_EFCHANGE, CBN_LBSELECT
    EXPECT_EQ(sendl(c, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST)), 0);

    // The list drops down, the user picks an item with the pointer, the list closes.
    EXPECT_TRUE(send(c, CBM_SHOWLIST, (MPARAM)TRUE));
    EXPECT_TRUE(showing(c));
    EXPECT_TRUE(WinIsWindowVisible(list(c)));
    EXPECT_EQ(take(), V({"CONTROL 8422 6"})); // CBN_SHOWLIST
    PmInputClick(list(c), 5, (100 - PM_COMBO_ENTRY_CY) - 1 - 2 * PM_LIST_ITEM_CY - 3, PM_BUTTON1, 0);
    EXPECT_EQ(take(), V({"CONTROL 8422 1", "CONTROL 8422 4"}));
    EXPECT_EQ(text(c), "Or");
    EXPECT_FALSE(showing(c));

    // The display's selection closes it as well.
    send(c, CBM_SHOWLIST, (MPARAM)TRUE);
    take();
    EXPECT_TRUE(PmInputSelect(c, 3, TRUE));
    pump();
    EXPECT_EQ(text(c), "Unless");
    EXPECT_FALSE(showing(c));
    EXPECT_EQ(take(), V({"CONTROL 8422 1", "CONTROL 8422 4"}));

    // A click on the read-only field opens and closes the list.
    PmInputClick(entry(c), 5, 5, PM_BUTTON1, 0);
    pump();
    EXPECT_TRUE(showing(c));
    PmInputClick(entry(c), 5, 5, PM_BUTTON1, 0);
    pump();
    EXPECT_FALSE(showing(c));
}

TEST_F(PmComboBox, Keys)
{
    HWND c = combo(CBS_DROPDOWN);
    fill(c, {"a@x", "b@x", "c@x"});
    HWND e = entry(c);
    WinSetFocus(HWND_DESKTOP, c); // the focus goes on to the entry field
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), e);
    take();
    key(e, VK_DOWN, KC_ALT);
    EXPECT_TRUE(showing(c));
    key(e, VK_DOWN);
    EXPECT_EQ(text(c), "a@x");
    key(e, VK_DOWN);
    EXPECT_EQ(text(c), "b@x");
    key(e, VK_UP);
    EXPECT_EQ(text(c), "a@x");
    key(e, VK_ESC);
    EXPECT_FALSE(showing(c));
    take();
    key(e, VK_F4);
    key(e, VK_NEWLINE);
    EXPECT_FALSE(showing(c));
    EXPECT_EQ(take(), V({"CONTROL 4101 6", "CONTROL 4101 7"})); // CBN_SHOWLIST, CBN_ENTER
    // Enter with the list closed goes on to the parent.
    key(e, VK_NEWLINE);
    EXPECT_EQ(take(), V({code("CHAR", 0, VK_NEWLINE)}));

    // The list closes when the focus leaves the combination box.
    send(c, CBM_SHOWLIST, (MPARAM)TRUE);
    WinSetFocus(HWND_DESKTOP, ctl(WC_ENTRYFIELD, 0, 4401));
    EXPECT_FALSE(showing(c));
}

// A dropped list is drawn over the controls below the box: the box is the top sibling while the
// list shows and goes back to its place after.
TEST_F(PmComboBox, DroppedBoxIsAboveItsSiblings)
{
    HWND over = ctl(WC_LISTBOX, 0, 4175, 150, 60); // made first: above the box made next
    HWND c = combo(CBS_DROPDOWN);
    ASSERT_EQ(WinQueryWindow(c, QW_PREV), over);
    send(c, CBM_SHOWLIST, (MPARAM)TRUE);
    EXPECT_EQ(WinQueryWindow(owner, QW_TOP), c);
    send(c, CBM_SHOWLIST, (MPARAM)FALSE);
    EXPECT_EQ(WinQueryWindow(c, QW_PREV), over);
    EXPECT_EQ(WinQueryWindow(owner, QW_TOP), over);
}

// The client subclasses the combination box's entry field: Enter adds the typed address
// (the key is consumed), other keys go on to the field.
TEST_F(PmComboBox, SubclassedEntryField)
{
    HWND c = combo(CBS_DROPDOWN);
    HWND e = entry(c);
    static PFNWP old;
    static std::vector<std::string> added;
    added.clear();
    old = WinSubclassWindow(e, [](HWND h, ULONG m, MPARAM a, MPARAM b) -> MRESULT {
        if (m == WM_CHAR && !(CHARMSG_FS(a) & KC_KEYUP) && (CHARMSG_FS(a) & KC_VIRTUALKEY) &&
            CHARMSG_VKEY(b) == VK_NEWLINE)
        {
            char buf[257];
            WinQueryWindowText(h, sizeof buf, buf);
            if (*buf)
            {
                added.push_back(buf);
                WinSetWindowText(h, "");
                return (MRESULT)TRUE;
            }
        }
        return old(h, m, a, b);
    });
    type(e, "ann@x");
    key(e, VK_NEWLINE);
    EXPECT_EQ(added, V({"ann@x"}));
    EXPECT_EQ(text(c), "");
}

// The completion thread closes and empties the list, fills it and shows it again while the
// user goes on typing on the window's thread.
TEST_F(PmComboBox, CompletionFromAnotherThread)
{
    HWND c = combo(CBS_DROPDOWN);
    send(c, EM_SETTEXTLIMIT, MPFROMSHORT(256));
    std::atomic<bool> done{false};
    std::thread th([&] {
        HAB hab2 = WinInitialize(0);
        HMQ q2 = WinCreateMsgQueue(hab2, 0);
        char buf[256];
        WinQueryWindowText(c, sizeof buf, buf);
        WinSendMsg(c, CBM_SHOWLIST, (MPARAM)FALSE, nullptr);
        WinSendMsg(c, LM_DELETEALL, nullptr, nullptr);
        for (const char* t : {"Ann <ann@x>", "anna"})
            WinSendMsg(c, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(t));
        WinSendMsg(c, CBM_SHOWLIST, (MPARAM)TRUE, nullptr);
        WinDestroyMsgQueue(q2);
        WinTerminate(hab2);
        done = true;
    });
    type(entry(c), "an");
    ASSERT_TRUE(pump_until([&] { return done.load(); }));
    th.join();
    EXPECT_TRUE(showing(c));
    EXPECT_EQ(sendl(c, LM_QUERYITEMCOUNT), 2);
    EXPECT_EQ(text(c), "an");
}

} // namespace
