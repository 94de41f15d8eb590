// Scroll bars: range and position, thumb size, the commands the owner receives for arrows,
// shaft and slider (pointer, keys and the display's input), and a frame's scroll bars.
#include "tests/platform/pm_ctl_test_util.h"

using namespace pmtest;

namespace {

// The tests create scroll bars of known size, drive them by message, injected pointer event, key
// and display input, and compare the log of what the owner received. vbar returns a bar at
// position 0 with an empty log, and take() both returns and empties that log, so an expected list
// covers just the steps since the last take(). A log entry such as "VSCROLL 77 50 7" gives
// message, bar id, position and command. The pointer helpers turn a distance from the top into
// bottom-up window coordinates.
class PmScrollBar : public CtlFixture
{
protected:
    // A vertical bar 20 x 200: arrows of 20 at both ends, range 0..100.
    HWND vbar(ULONG style = SBS_VERT)
    {
        HWND s = ctl(WC_SCROLLBAR, style, 77, 20, 200);
        send(s, SBM_SETSCROLLBAR, MPFROMSHORT(0), MPFROM2SHORT(0, 100));
        take();
        return s;
    }
    // Button 1 at a distance from the top of the bar.
    void press(HWND s, LONG from_top) { PmInputMouse(s, WM_BUTTON1DOWN, 10, 199 - from_top, 0); }
    // In a bar 200 high, 170 from the top becomes y = 29. Neither press nor move pumps, so a test
    // that looks at the log before the release has to pump itself.
    void move(HWND s, LONG from_top) { PmInputMouse(s, WM_MOUSEMOVE, 10, 199 - from_top, 0); }
    void release(HWND s, LONG from_top)
    {
        PmInputMouse(s, WM_BUTTON1UP, 10, 199 - from_top, 0);
        pump();
    }
};

TEST_F(PmScrollBar, RangeAndPosition)
{
    struct Case
    {
        SHORT pos, first, last;
        SHORT pos_after, first_after, last_after;
    };
    // The limits are put in order first, then the position is brought inside them: limits 10 and 1
    // become 1..10 and keep position 5, while 150 in 0..100 becomes 100.
    const Case cases[] = {
        {50, 0, 100, 50, 0, 100},
        {150, 0, 100, 100, 0, 100},
        {-5, 0, 100, 0, 0, 100},
        {5, 10, 1, 5, 1, 10},
        {-3, -10, -1, -3, -10, -1},
    };
    HWND s = vbar();
    for (const Case& c : cases)
    {
        EXPECT_TRUE(send(s, SBM_SETSCROLLBAR, MPFROMSHORT(c.pos), MPFROM2SHORT(c.first, c.last)));
        EXPECT_EQ(sendl(s, SBM_QUERYPOS), c.pos_after);
        MRESULT r = send(s, SBM_QUERYRANGE);
        // The cast restores the sign: without it a lower limit of -10 would come back as 65526.
        EXPECT_EQ((SHORT)SHORT1FROMMR(r), c.first_after);
        EXPECT_EQ((SHORT)SHORT2FROMMR(r), c.last_after);
    }
    send(s, SBM_SETSCROLLBAR, MPFROMSHORT(0), MPFROM2SHORT(0, 100));
    EXPECT_TRUE(send(s, SBM_SETPOS, MPFROMSHORT(40)));
    EXPECT_EQ(sendl(s, SBM_QUERYPOS), 40);
    send(s, SBM_SETPOS, MPFROMSHORT(400));
    EXPECT_EQ(sendl(s, SBM_QUERYPOS), 100);
    EXPECT_TRUE(take().empty()); // the program's changes tell nothing

    // 40 of 160 units are visible and the shaft is 200 - 2 * 20 = 160 long, so the thumb is 160 *
    // 40 / 160 = 40 long.
    EXPECT_TRUE(send(s, SBM_SETTHUMBSIZE, MPFROM2SHORT(40, 160)));
    // d and w point into the layer's own records, so the lock is held from here to the end of the
    // test, after the last send.
    PmStateLock lk;
    PmWin* w;
    PmScrollData* d = pm_ctl_locked<PmScrollData>(s, &w);
    ASSERT_NE(d, nullptr);
    PmScrollGeom g = pm_scroll_geom_locked(*d, w->cx, w->cy, 0);
    EXPECT_EQ(g.arrow, 20);
    EXPECT_EQ(g.thumb_len, 40);
    EXPECT_EQ(g.thumb, 20);
    EXPECT_EQ(pm_scroll_geom_locked(*d, w->cx, w->cy, 100).thumb, 200 - 20 - 40);
}

TEST_F(PmScrollBar, ArrowsAndShaft)
{
    HWND s = vbar();
    struct Case
    {
        LONG from_top;
        USHORT cmd;
    };
    // The 20-long thumb can travel 200 - 40 - 20 = 140; half of that is 70, and the upper arrow
    // adds 20, which gives 90.
    send(s, SBM_SETPOS, MPFROMSHORT(50)); // the thumb (20 long) at 90..110 from the top
    const Case cases[] = {
        {4, SB_LINEUP}, {195, SB_LINEDOWN}, {50, SB_PAGEUP}, {150, SB_PAGEDOWN},
    };
    for (const Case& c : cases)
    {
        press(s, c.from_top);
        release(s, c.from_top);
        // The press yields the command and the release yields 7, the end of scrolling; both carry
        // the unchanged position 50.
        EXPECT_EQ(take(), V({"VSCROLL 77 50 " + std::to_string(c.cmd), "VSCROLL 77 50 7"})) << c.from_top;
    }
    EXPECT_EQ(sendl(s, SBM_QUERYPOS), 50); // the owner moves it, not the bar
    EXPECT_NE(WinQueryFocus(HWND_DESKTOP), s); // no focus without WS_TABSTOP
}

TEST_F(PmScrollBar, DraggingTheSlider)
{
    HWND s = vbar();
    send(s, SBM_SETPOS, MPFROMSHORT(50));
    press(s, 100); // 10 into the thumb
    pump();
    EXPECT_TRUE(take().empty());
    // The grab point stays 10 into the thumb, so its top goes to 160, the end of its travel, and
    // the position is 100. At 30 the top is at 20, right under the arrow, and the position is 0.
    move(s, 170);
    move(s, 170); // no move, nothing new
    move(s, 30);
    release(s, 30);
    EXPECT_EQ(take(), V({"VSCROLL 77 100 5", "VSCROLL 77 0 5", "VSCROLL 77 0 6", "VSCROLL 77 0 7"}));
    // The drag reports positions to the owner without storing them; the owner never sent
    // SBM_SETPOS, so 50 remains.
    EXPECT_EQ(sendl(s, SBM_QUERYPOS), 50);
    EXPECT_EQ(WinQueryCapture(HWND_DESKTOP), 0u);
}

TEST_F(PmScrollBar, HorizontalKeysAndDisplayInput)
{
    HWND h = ctl(WC_SCROLLBAR, SBS_HORZ | WS_TABSTOP, 78, 200, 20);
    send(h, SBM_SETSCROLLBAR, MPFROMSHORT(3), MPFROM2SHORT(0, 10));
    PmInputClick(h, 5, 10, PM_BUTTON1, 0);
    pump();
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), h);
    EXPECT_EQ(take(), V({"HSCROLL 78 3 1", "HSCROLL 78 3 7"}));
    key(h, VK_RIGHT);
    key(h, VK_PAGEUP);
    key(h, VK_UP); // not this bar's key
    EXPECT_EQ(take(), V({"HSCROLL 78 3 2", "HSCROLL 78 3 7", "HSCROLL 78 3 3", "HSCROLL 78 3 7",
                         code("CHAR", 0, VK_UP)}));

    // The position is limited to the bar's range before it is reported: 300 arrives as 10.
    EXPECT_TRUE(PmInputScroll(h, SB_SLIDERTRACK, 300));
    EXPECT_TRUE(PmInputScroll(h, SB_SLIDERPOSITION, 8));
    EXPECT_TRUE(PmInputScroll(h, SB_ENDSCROLL, 0));
    EXPECT_FALSE(PmInputScroll(h, 9, 0));
    // The end of scrolling carries 3, the bar's own position, because the owner did not act on the
    // 10 or the 8. The refused command 9 leaves no entry.
    EXPECT_EQ(take(), V({"HSCROLL 78 10 5", "HSCROLL 78 8 6", "HSCROLL 78 3 7"}));

    WinEnableWindow(h, FALSE);
    PmInputScroll(h, SB_LINEDOWN, 0);
    PmInputClick(h, 5, 10, PM_BUTTON1, 0);
    EXPECT_TRUE(take().empty());
}

TEST_F(PmScrollBar, FrameScrollBarIsVertical)
{
    ULONG fcf = FCF_TITLEBAR | FCF_VERTSCROLL | FCF_HORZSCROLL;
    HWND client = 0;
    HWND f = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, nullptr, "t", 0, 0, 1, &client);
    ASSERT_NE(f, 0u);
    HWND v = WinWindowFromID(f, FID_VERTSCROLL), hz = WinWindowFromID(f, FID_HORZSCROLL);
    ASSERT_NE(v, 0u);
    PmStateLock lk;
    ASSERT_NE(pm_ctl_locked<PmScrollData>(v), nullptr);
    EXPECT_TRUE(pm_ctl_locked<PmScrollData>(v)->vertical);
    EXPECT_FALSE(pm_ctl_locked<PmScrollData>(hz)->vertical);
}

} // namespace
