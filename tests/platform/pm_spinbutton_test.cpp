// Spin buttons: limits and values, the query of a typed value in each mode, spinning by
// message, key and pointer (wrapping round), text arrays, and numeric-only and read-only fields.
#include "tests/platform/pm_ctl_test_util.h"

using namespace pmtest;

namespace {

class PmSpinButton : public CtlFixture
{
protected:
    HWND spin(ULONG style = SPBS_MASTER | SPBS_NUMERICONLY, LONG lower = 1, LONG upper = 30)
    {
        HWND s = ctl(WC_SPINBUTTON, style, 103, 80, 20);
        send(s, SPBM_SETLIMITS, MPFROMLONG(upper), MPFROMLONG(lower));
        take();
        return s;
    }
    LONG value(HWND s, USHORT mode = SPBQ_DONOTUPDATE, BOOL* ok = nullptr)
    {
        LONG v = -999;
        BOOL r = (BOOL)(uintptr_t)send(s, SPBM_QUERYVALUE, &v, MPFROM2SHORT(0, mode));
        if (ok)
            *ok = r;
        return v;
    }
    // The value in force, whatever the field shows.
    LONG current(HWND s)
    {
        PmStateLock lk;
        PmSpinData* d = pm_ctl_locked<PmSpinData>(s);
        return d ? d->value : -999;
    }
};

TEST_F(PmSpinButton, LimitsAndValue)
{
    HWND s = spin();
    EXPECT_EQ(text(s), "1"); // the value came inside the new limits
    EXPECT_TRUE(send(s, SPBM_SETCURRENTVALUE, MPFROMLONG(5)));
    EXPECT_EQ(text(s), "5");
    EXPECT_EQ(value(s), 5);
    EXPECT_EQ(take(), V({"CONTROL 103 525"})); // SPBN_CHANGE
    send(s, SPBM_SETCURRENTVALUE, MPFROMLONG(5));
    EXPECT_TRUE(take().empty());
    send(s, SPBM_SETCURRENTVALUE, MPFROMLONG(99));
    EXPECT_EQ(value(s), 30);
    send(s, SPBM_SETCURRENTVALUE, MPFROMLONG(-4));
    EXPECT_EQ(value(s), 1);
    LONG up = 0, lo = 0;
    EXPECT_TRUE(send(s, SPBM_QUERYLIMITS, &up, &lo));
    EXPECT_EQ(up, 30);
    EXPECT_EQ(lo, 1);

    // Negative ranges; lowering the limits brings the value along.
    HWND tz = spin(SPBS_MASTER, -12, 13);
    send(tz, SPBM_SETCURRENTVALUE, MPFROMLONG(-5));
    EXPECT_EQ(text(tz), "-5");
    send(tz, SPBM_SETLIMITS, MPFROMLONG(-8), MPFROMLONG(-10));
    EXPECT_EQ(value(tz), -8);
}

TEST_F(PmSpinButton, QueryValueOfTypedText)
{
    struct Case
    {
        const char* typed;
        USHORT mode;
        BOOL ok;
        LONG stored;
        LONG value_after;
        const char* text_after;
    };
    const Case cases[] = {
        {"17", SPBQ_UPDATEIFVALID, TRUE, 17, 17, "17"},
        {" 17 ", SPBQ_UPDATEIFVALID, TRUE, 17, 17, "17"},
        {"17", SPBQ_DONOTUPDATE, TRUE, 17, 5, "17"},
        {"31", SPBQ_UPDATEIFVALID, FALSE, 5, 5, "31"}, // beyond the limit
        {"31", SPBQ_ALWAYSUPDATE, FALSE, 5, 5, "5"},
        {"", SPBQ_ALWAYSUPDATE, FALSE, 5, 5, "5"},
        {"1x", SPBQ_UPDATEIFVALID, FALSE, 5, 5, "1x"},
    };
    HWND s = spin(SPBS_MASTER); // any characters may be typed
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.typed);
        send(s, SPBM_SETCURRENTVALUE, MPFROMLONG(5));
        WinSetWindowText(s, c.typed);
        BOOL ok;
        EXPECT_EQ(value(s, c.mode, &ok), c.stored);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(current(s), c.value_after);
        EXPECT_EQ(text(s), c.text_after);
    }
}

TEST_F(PmSpinButton, SpinningWrapsRound)
{
    HWND s = spin(SPBS_MASTER | SPBS_NUMERICONLY, 0, 3);
    send(s, SPBM_SPINUP, MPFROMLONG(2));
    EXPECT_EQ(value(s), 2);
    send(s, SPBM_SPINUP, MPFROMLONG(2));
    EXPECT_EQ(value(s), 0);
    send(s, SPBM_SPINDOWN, MPFROMLONG(1));
    EXPECT_EQ(value(s), 3);
    take();

    // Keys: the arrow's notification, the change, the end of spinning on release.
    key(s, VK_UP);
    EXPECT_EQ(value(s), 0);
    EXPECT_EQ(take(), V({"CONTROL 103 522", "CONTROL 103 525", "CONTROL 103 524"}));
    key(s, VK_DOWN);
    EXPECT_EQ(value(s), 3);

    // The pointer on the arrows: upper half up, lower half down.
    LONG ax = 80 - WinQuerySysValue(HWND_DESKTOP, SV_CXVSCROLL) + 1;
    PmInputClick(s, ax, 15, PM_BUTTON1, 0);
    pump();
    EXPECT_EQ(value(s), 0);
    PmInputClick(s, ax, 3, PM_BUTTON1, 0);
    pump();
    EXPECT_EQ(value(s), 3);
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), s);
    PmInputClick(s, 5, 5, PM_BUTTON1, 0); // in the field: no spin
    pump();
    EXPECT_EQ(value(s), 3);

    // A typed value is where spinning starts.
    WinSetWindowText(s, "1");
    send(s, SPBM_SPINUP, MPFROMLONG(1));
    EXPECT_EQ(text(s), "2");
}

TEST_F(PmSpinButton, TextArray)
{
    HWND s = ctl(WC_SPINBUTTON, SPBS_MASTER | SPBS_READONLY, 120);
    const char* days[] = {"Mon", "Tue", "Wed"};
    EXPECT_TRUE(send(s, SPBM_SETARRAY, (MPARAM)days, MPFROMLONG(3)));
    EXPECT_EQ(text(s), "Mon");
    send(s, SPBM_SPINDOWN, MPFROMLONG(1));
    EXPECT_EQ(text(s), "Wed");
    char buf[8];
    EXPECT_TRUE(send(s, SPBM_QUERYVALUE, buf, MPFROM2SHORT(sizeof buf, SPBQ_DONOTUPDATE)));
    EXPECT_STREQ(buf, "Wed");
    LONG index = -1;
    EXPECT_TRUE(send(s, SPBM_QUERYVALUE, &index, MPFROM2SHORT(0, SPBQ_DONOTUPDATE)));
    EXPECT_EQ(index, 2);
    send(s, SPBM_SETCURRENTVALUE, MPFROMLONG(1));
    EXPECT_EQ(text(s), "Tue");
    type(s, "x"); // read-only
    EXPECT_EQ(text(s), "Tue");
}

TEST_F(PmSpinButton, TypingAndFocus)
{
    HWND s = spin(SPBS_MASTER | SPBS_NUMERICONLY, 10, 1024);
    WinSetFocus(HWND_DESKTOP, s);
    EXPECT_EQ(take(), V({"CONTROL 103 526"})); // SPBN_SETFOCUS
    key(s, VK_END);
    type(s, "2a4");
    EXPECT_EQ(text(s), "1024"); // the letter was refused
    EXPECT_EQ(take(), V({"CONTROL 103 525", "CONTROL 103 525"}));
    EXPECT_EQ(value(s, SPBQ_UPDATEIFVALID), 1024);
    EXPECT_TRUE(PmInputText(s, "512"));
    pump();
    EXPECT_EQ(value(s, SPBQ_UPDATEIFVALID), 512);
    PmInputText(s, "5x");
    pump();
    EXPECT_EQ(text(s), "512");
    WinSetFocus(HWND_DESKTOP, 0);
    take();
    EXPECT_FALSE(WinQueryFocus(HWND_DESKTOP));
}

} // namespace
