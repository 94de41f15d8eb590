// Buttons: clicks by pointer, key and BM_CLICK, what each kind tells its owner, check states,
// radio groups, user-drawn buttons and their paint requests.
#include "tests/platform/pm_ctl_test_util.h"

using namespace pmtest;

namespace {

// Drives button controls by pointer, keyboard and messages, and compares what their owner is told
// with expected strings. A test creates a control with ctl(), acts on it, and reads the owner's
// notes with take(), which also empties them, so earlier notes must be taken before the step that
// counts. Check and highlight state are read back from the button itself, while paint requests for
// user buttons collect in painted.
class PmButton : public CtlFixture
{
};

// What one click does to each kind of button.
TEST_F(PmButton, ClickByKind)
{
    struct Case
    {
        ULONG style;
        USHORT check_after;
        std::vector<std::string> notes;
    };
    // The strings hold the message, the button's id and a code; COMMAND adds whether the pointer
    // was used, which is 0 for BM_CLICK. Plain and automatic kinds send the same note, and only
    // the automatic ones change their own check state.
    const Case cases[] = {
        {BS_PUSHBUTTON, 0, {"COMMAND 10 1 0"}},
        {BS_PUSHBUTTON | BS_DEFAULT, 0, {"COMMAND 10 1 0"}},
        {BS_USERBUTTON, 0, {"COMMAND 10 1 0"}},
        {BS_PUSHBUTTON | BS_HELP, 0, {"HELP 10 1"}},
        {BS_PUSHBUTTON | BS_SYSCOMMAND, 0, {"SYSCOMMAND 10 1"}},
        {BS_CHECKBOX, 0, {"CONTROL 10 1"}},
        {BS_AUTOCHECKBOX, 1, {"CONTROL 10 1"}},
        {BS_RADIOBUTTON, 0, {"CONTROL 10 1"}},
        {BS_AUTORADIOBUTTON, 1, {"CONTROL 10 1"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.style);
        HWND b = ctl(WC_BUTTON, c.style, 10, 60, 20, "~OK");
        // Drops notes left by creating this button or destroying the previous one.
        take();
        EXPECT_TRUE(send(b, BM_CLICK));
        EXPECT_EQ(take(), c.notes);
        EXPECT_EQ(sendl(b, BM_QUERYCHECK), c.check_after);
        WinDestroyWindow(b);
    }
}

TEST_F(PmButton, PointerClickInsideOnlyAndNotWhenDisabled)
{
    HWND b = ctl(WC_BUTTON, BS_PUSHBUTTON, 1, 60, 20, "OK");
    PmInputClick(b, 5, 5, PM_BUTTON1, 0);
    EXPECT_EQ(take(), V({"COMMAND 1 1 1"})); // CMDSRC_PUSHBUTTON, by the pointer
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), b);

    // Pressed inside, released outside: no click, and the highlight goes.
    PmInputMouse(b, WM_BUTTON1DOWN, 5, 5, 0);
    pump();
    EXPECT_TRUE(send(b, BM_QUERYHILITE));
    EXPECT_EQ(WinQueryCapture(HWND_DESKTOP), b);
    // x = 80 lies beyond the button's width of 60. The button still sees this move because it
    // captured the pointer on the press.
    PmInputMouse(b, WM_MOUSEMOVE, 80, 5, 0);
    pump();
    EXPECT_FALSE(send(b, BM_QUERYHILITE));
    PmInputMouse(b, WM_BUTTON1UP, 80, 5, 0);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(WinQueryCapture(HWND_DESKTOP), 0u);

    // Of the three inputs that follow, only the key leaves a note: a disabled button ignores the
    // pointer and BM_CLICK alike.
    WinEnableWindow(b, FALSE);
    PmInputClick(b, 5, 5, PM_BUTTON1, 0);
    send(b, BM_CLICK);
    PmInputKey(b, ' ', VK_SPACE, 0);
    EXPECT_EQ(take(), V({code("CHAR", ' ', VK_SPACE)})); // not taken: on to the parent
}

TEST_F(PmButton, SpaceBarClicksOnRelease)
{
    HWND c = ctl(WC_BUTTON, BS_AUTOCHECKBOX, 7, 60, 20, "Check");
    // Only the press is sent here. It highlights the button but tells the owner nothing until the
    // release below.
    PmInputChar(c, ' ', VK_SPACE, 0);
    pump();
    EXPECT_TRUE(send(c, BM_QUERYHILITE));
    EXPECT_TRUE(take().empty());
    PmInputChar(c, ' ', VK_SPACE, KC_KEYUP | KC_PREVDOWN);
    EXPECT_EQ(take(), V({"CONTROL 7 1"}));
    EXPECT_EQ(sendl(c, BM_QUERYCHECK), 1);
    EXPECT_FALSE(send(c, BM_QUERYHILITE));

    // Other keys go on to the parent.
    PmInputKey(c, 0, VK_TAB, 0);
    EXPECT_EQ(take(), V({code("CHAR", 0, VK_TAB)}));
}

TEST_F(PmButton, DoubleClickOnCheckBoxTogglesOnce)
{
    HWND c = ctl(WC_BUTTON, BS_AUTOCHECKBOX, 7, 60, 20, "Check");
    PmInputDoubleClick(c, 5, 5, PM_BUTTON1, 0);
    // Code 1 is the click and 2 the double click. Had both toggled the box, the check would be
    // back at 0.
    EXPECT_EQ(take(), V({"CONTROL 7 1", "CONTROL 7 2"}));
    EXPECT_EQ(sendl(c, BM_QUERYCHECK), 1);

    // A push button counts a double click as two clicks.
    HWND p = ctl(WC_BUTTON, BS_PUSHBUTTON, 8, 60, 20, "Push");
    PmInputDoubleClick(p, 5, 5, PM_BUTTON1, 0);
    EXPECT_EQ(take(), V({"COMMAND 8 1 1", "COMMAND 8 1 1"}));
}

TEST_F(PmButton, SetCheckChangesOnlyThisButton)
{
    HWND a = ctl(WC_BUTTON, BS_AUTORADIOBUTTON | WS_GROUP, 104);
    // Without WS_GROUP this button belongs to the group of 104, yet setting its check by message
    // leaves 104 checked. Only a click clears the others.
    HWND b = ctl(WC_BUTTON, BS_AUTORADIOBUTTON, 105);
    // BM_SETCHECK returns the state before the change, hence 0 for the first two calls and 1 when
    // the check is taken away.
    EXPECT_EQ(sendl(a, BM_SETCHECK, MPFROMSHORT(1)), 0);
    EXPECT_EQ(sendl(b, BM_SETCHECK, MPFROMSHORT(1)), 0);
    EXPECT_EQ(sendl(a, BM_QUERYCHECK), 1);
    EXPECT_EQ(sendl(a, BM_SETCHECK, MPFROMSHORT(0)), 1);
    EXPECT_TRUE(take().empty()); // no notification for the program's own change
    // A push button has no check state.
    HWND p = ctl(WC_BUTTON, BS_PUSHBUTTON, 1);
    EXPECT_EQ(sendl(p, BM_SETCHECK, MPFROMSHORT(1)), 0);
    EXPECT_EQ(sendl(p, BM_QUERYCHECK), 0);
}

TEST_F(PmButton, AutoRadioGroupAndCheckIndex)
{
    // Two groups: 104-106 (with a static inside) and 110-111.
    HWND r104 = ctl(WC_BUTTON, BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 104);
    ctl(WC_STATIC, SS_TEXT, 99, 50, 10, "label");
    HWND r105 = ctl(WC_BUTTON, BS_AUTORADIOBUTTON, 105);
    HWND r106 = ctl(WC_BUTTON, BS_AUTORADIOBUTTON, 106);
    HWND r110 = ctl(WC_BUTTON, BS_AUTORADIOBUTTON | WS_GROUP, 110);
    HWND r111 = ctl(WC_BUTTON, BS_AUTORADIOBUTTON, 111);
    send(r104, BM_SETCHECK, MPFROMSHORT(1));
    send(r111, BM_SETCHECK, MPFROMSHORT(1));
    EXPECT_EQ(sendl(r104, BM_QUERYCHECKINDEX), 0);
    EXPECT_EQ(sendl(r110, BM_QUERYCHECKINDEX), 1);

    PmInputClick(r106, 2, 2, PM_BUTTON1, 0);
    EXPECT_EQ(take(), V({"CONTROL 106 1"}));
    EXPECT_EQ(sendl(r104, BM_QUERYCHECK), 0);
    EXPECT_EQ(sendl(r105, BM_QUERYCHECK), 0);
    EXPECT_EQ(sendl(r106, BM_QUERYCHECK), 1);
    // Any member can be asked. The static is not counted: 104 is 0, 105 is 1 and 106 is 2.
    for (HWND h : {r104, r105, r106})
        EXPECT_EQ(sendl(h, BM_QUERYCHECKINDEX), 2);
    EXPECT_EQ(sendl(r111, BM_QUERYCHECK), 1); // the other group keeps its choice

    send(r106, BM_SETCHECK, MPFROMSHORT(0));
    EXPECT_EQ(sendl(r104, BM_QUERYCHECKINDEX), -1);
    // The "none checked" answer of -1 reads as 0xFFFF when a caller takes the low 16 bits as
    // unsigned.
    EXPECT_EQ(SHORT1FROMMR(send(r104, BM_QUERYCHECKINDEX)), 0xFFFF);

    // A plain radio button leaves the checking to its owner.
    HWND m = ctl(WC_BUTTON, BS_RADIOBUTTON | WS_GROUP, 120);
    send(m, BM_CLICK);
    EXPECT_EQ(sendl(m, BM_QUERYCHECK), 0);
}

TEST_F(PmButton, UserButtonAsksOwnerToPaint)
{
    HWND t = ctl(WC_BUTTON, BS_USERBUTTON | BS_NOPOINTERFOCUS, 1022, 28, 28);
    HWND e = ctl(WC_ENTRYFIELD, 0, 50);
    // The focus is parked on another control so that a click that took it would show up below.
    WinSetFocus(HWND_DESKTOP, e);
    pump();
    ASSERT_FALSE(painted.empty()); // the first paint
    EXPECT_EQ(painted.back().hwnd, t);
    EXPECT_EQ(painted.back().fsState, 0u);
    // The number of first paints is not checked, so the list is emptied to let the later counts
    // start from 1.
    painted.clear();
    take();

    PmInputMouse(t, WM_BUTTON1DOWN, 3, 3, 0);
    pump();
    // One state change makes one request, carrying both the old and the new state.
    ASSERT_EQ(painted.size(), 1u);
    EXPECT_EQ(painted[0].fsState, (ULONG)BDS_HILITED);
    EXPECT_EQ(painted[0].fsStateOld, 0u);
    PmInputMouse(t, WM_BUTTON1UP, 3, 3, 0);
    pump();
    ASSERT_EQ(painted.size(), 2u);
    EXPECT_EQ(painted[1].fsState, 0u);
    EXPECT_EQ(painted[1].fsStateOld, (ULONG)BDS_HILITED);
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), e); // no focus on click
    // Code 3 is the paint request. The command reaches the owner after the highlight is painted
    // but before the request to paint it away.
    EXPECT_EQ(take(), V({"CONTROL 1022 3", "COMMAND 1022 1 1", "CONTROL 1022 3"}));

    WinEnableWindow(t, FALSE);
    pump();
    ASSERT_EQ(painted.size(), 3u);
    EXPECT_EQ(painted[2].fsState, (ULONG)BDS_DISABLED);
}

TEST_F(PmButton, DefaultStyleAndDialogCodes)
{
    HWND p = ctl(WC_BUTTON, BS_PUSHBUTTON, 1);
    EXPECT_EQ(sendl(p, WM_QUERYDLGCODE), DLGC_BUTTON | DLGC_PUSHBUTTON);
    // The message sets the style bit, and the dialog code follows it: DLGC_DEFAULT comes and goes
    // with BS_DEFAULT.
    EXPECT_TRUE(send(p, BM_SETDEFAULT, (MPARAM)TRUE));
    EXPECT_TRUE(WinQueryWindowULong(p, QWL_STYLE) & BS_DEFAULT);
    EXPECT_EQ(sendl(p, WM_QUERYDLGCODE), DLGC_BUTTON | DLGC_PUSHBUTTON | DLGC_DEFAULT);
    send(p, BM_SETDEFAULT, (MPARAM)FALSE);
    EXPECT_FALSE(WinQueryWindowULong(p, QWL_STYLE) & BS_DEFAULT);
    EXPECT_EQ(sendl(ctl(WC_BUTTON, BS_AUTOCHECKBOX, 2), WM_QUERYDLGCODE), DLGC_BUTTON | DLGC_CHECKBOX);
    EXPECT_EQ(sendl(ctl(WC_BUTTON, BS_RADIOBUTTON, 3), WM_QUERYDLGCODE), DLGC_BUTTON | DLGC_RADIOBUTTON);
}

TEST_F(PmButton, TextAndClicksFromAnotherThread)
{
    HWND b = ctl(WC_BUTTON, BS_AUTOCHECKBOX, 5, 60, 20, "~Subfolders");
    EXPECT_EQ(text(b), "~Subfolders");
    std::thread th([&] {
        WinSetWindowText(b, "Save Window Position");
        WinSendMsg(b, BM_CLICK, nullptr, nullptr);
    });
    // The other thread's WinSendMsg waits until this thread handles the message, so pumping must
    // come before join(); the other way round, both would wait forever.
    ASSERT_TRUE(pump_until([&] { return sendl(b, BM_QUERYCHECK) == 1; }));
    th.join();
    EXPECT_EQ(text(b), "Save Window Position");
    EXPECT_EQ(take(), V({"CONTROL 5 1"}));
}

} // namespace
