// Static controls: texts, resource names of icon and bitmap statics, handles, and a static
// text as a top-level window (the minimised-window tray).
#include "tests/platform/pm_ctl_test_util.h"

using namespace pmtest;

namespace {

// The tests make static controls and check them from outside, through window text and messages,
// and from inside, through the control's record. Such a look at the record takes the state lock,
// and the sends come before it or after its scope has closed.
class PmStatic : public CtlFixture
{
};

TEST_F(PmStatic, TextKindAndHandles)
{
    HWND s = ctl(WC_STATIC, SS_TEXT | DT_CENTER | DT_VCENTER, 6100, 60, 16, "From:");
    EXPECT_EQ(text(s), "From:");
    EXPECT_TRUE(WinSetWindowText(s, " Fetch status:  Idle"));
    EXPECT_EQ(text(s), " Fetch status:  Idle");
    EXPECT_EQ(sendl(s, WM_QUERYDLGCODE), DLGC_STATIC);

    HWND g = ctl(WC_STATIC, SS_GROUPBOX, 8400, 200, 100, "Find Criteria");
    // For a bitmap static the text names a resource: "#7101" is stored as the number 7101, and a
    // later text replaces it.
    HWND b = ctl(WC_STATIC, SS_BITMAP, 101, 32, 32, "#7101");
    {
        PmStateLock lk;
        EXPECT_EQ(pm_ctl_locked<PmStaticData>(s)->kind, (ULONG)SS_TEXT);
        EXPECT_EQ(pm_ctl_locked<PmStaticData>(g)->kind, (ULONG)SS_GROUPBOX);
        EXPECT_EQ(pm_ctl_locked<PmStaticData>(b)->res_id, 7101u);
    }
    EXPECT_TRUE(send(b, SM_SETHANDLE, MPFROMLONG(0x1234)));
    EXPECT_EQ(sendl(b, SM_QUERYHANDLE), 0x1234);
    WinSetWindowText(b, "#7102");
    PmStateLock lk;
    EXPECT_EQ(pm_ctl_locked<PmStaticData>(b)->res_id, 7102u);
}

TEST_F(PmStatic, TopLevelStaticPassesInputToItsSubclass)
{
    HWND tray = WinCreateWindow(HWND_DESKTOP, WC_STATIC, "Corvel Minimized", SS_TEXT | WS_VISIBLE, 10, 10, 150, 20,
                                0, HWND_TOP, 64539, nullptr, nullptr);
    ASSERT_NE(tray, 0u);
    // A lambda used as a window procedure cannot capture, so both variables are static. The
    // counter is reset because it outlives a run of the test.
    static PFNWP old;
    static int dblclicks;
    dblclicks = 0;
    old = WinSubclassWindow(tray, [](HWND h, ULONG m, MPARAM a, MPARAM b) -> MRESULT {
        if (m == WM_BUTTON1DBLCLK)
            dblclicks++;
        return old(h, m, a, b);
    });
    PmInputDoubleClick(tray, 5, 5, PM_BUTTON1, 0);
    pump();
    EXPECT_EQ(dblclicks, 1);
    EXPECT_EQ(WinWindowFromID(HWND_DESKTOP, 64539), tray);
    EXPECT_EQ(text(tray), "Corvel Minimized");
    WinDestroyWindow(tray);
}

} // namespace
