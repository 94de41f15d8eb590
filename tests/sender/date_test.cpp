/*
 * Checks the mail date text that send_date_text makes of an instant in the zone TZ names. The
 * fixture notes the process's TZ before a test and puts it back afterwards, since the environment
 * outlives the test. Each row sets TZ, has the C library read it with tzset, and then compares the
 * text.
 */
#include <ctime>

#include "sender_unit.h"

using namespace corvsend_test;

namespace {

class CorvsendDate : public SenderUnit
{
protected:
    // Stays empty when TZ was not set at all, so that TearDown can tell this from a TZ set to an
    // empty string.
    std::optional<std::string> old_tz;

    void SetUp() override
    {
        SenderUnit::SetUp();
        if (const char* tz = getenv("TZ"))
            old_tz = tz;
    }
    void TearDown() override
    {
        if (old_tz)
            setenv("TZ", old_tz->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        SenderUnit::TearDown();
    }
};

// The month counts from 1: 2011 and 9 are stored as 111 and 8. timegm ignores TZ.
time_t utc(int y, int mon, int d, int h, int m, int s)
{
    struct tm tm = {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mon - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_sec = s;
    return timegm(&tm);
}

} // namespace

TEST_F(CorvsendDate, OffsetsOfEveryZone)
{
    struct Case
    {
        // POSIX signs count west as positive, so IST-5:30 expects +0530.
        const char* tz;
        time_t t;
        const char* want;
    } cases[] = {
        {"CET-1", utc(2011, 9, 5, 13, 3, 22), "Mon, 05 Sep 2011 14:03:22 +0100 (CET)"},
        {"UTC0", utc(2011, 9, 5, 13, 3, 22), "Mon, 05 Sep 2011 13:03:22 +0000 (UTC)"},
        // Half-hour zones, also when local and UTC fall on different days.
        {"IST-5:30", utc(2011, 9, 4, 20, 30, 0), "Mon, 05 Sep 2011 02:00:00 +0530 (IST)"},
        {"NST3:30", utc(2011, 9, 5, 1, 0, 0), "Sun, 04 Sep 2011 21:30:00 -0330 (NST)"},
        {"<+1245>-12:45", utc(2011, 9, 5, 20, 0, 0), "Tue, 06 Sep 2011 08:45:00 +1245 (+1245)"},
        // Beyond twelve hours east.
        {"TOT-13", utc(2011, 9, 5, 20, 0, 0), "Tue, 06 Sep 2011 09:00:00 +1300 (TOT)"},
        {"LINT-14", utc(2011, 12, 31, 23, 0, 0), "Sun, 01 Jan 2012 13:00:00 +1400 (LINT)"},
        {"HST10", utc(2011, 1, 1, 5, 0, 0), "Fri, 31 Dec 2010 19:00:00 -1000 (HST)"},
        {"SST11", utc(2011, 1, 1, 5, 0, 0), "Fri, 31 Dec 2010 18:00:00 -1100 (SST)"},
    };
    for (const auto& c : cases)
    {
        setenv("TZ", c.tz, 1);
        tzset();
        EXPECT_EQ(send_date_text(c.t), c.want) << c.tz;
    }
}
