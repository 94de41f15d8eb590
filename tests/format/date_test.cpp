// Message dates, their zones and their conversion to local time under a fixed TZ.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "../core/logged_store.h"
#include "format/date.h"

namespace {

// Sets TZ for the test and reads it as the client does at start-up; puts the old TZ back.
class ParseDateTest : public ::testing::Test
{
protected:
    // Left empty when TZ was not set, so that the tear-down can tell an unset variable from one
    // set to empty text and remove it again.
    std::optional<std::string> saved_tz;
    // Copied when the fixture is constructed, before a test can change the global state through
    // use_tz.
    ParseTzState saved_state = g_parse_tz;

    void SetUp() override
    {
        if (const char* tz = getenv("TZ"))
            saved_tz = tz;
    }
    // The environment is put back before tzset, which reads it; the saved zone state follows by
    // plain assignment, without another reading of TZ.
    void TearDown() override
    {
        if (saved_tz)
            setenv("TZ", saved_tz->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        g_parse_tz = saved_state;
    }
    // A null argument removes TZ and so selects the C library's default zone. The order matters:
    // the variable is set, tzset makes the library take it up, and only then does parse_env_tz
    // fill g_parse_tz, which for some forms comes from the library.
    static void use_tz(const char* tz)
    {
        if (tz)
            setenv("TZ", tz, 1);
        else
            unsetenv("TZ");
        tzset();
        parse_env_tz();
    }
};

struct Texts
{
    std::string date, time;
};

// What the header summary shows for a Date value: its texts, moved from its zone to local time.
Texts local_texts(const char* value, long arrival = 0)
{
    std::vector<char> date(PARSE_DATE_TEXT_SIZE), time(PARSE_DATE_TEXT_SIZE);
    ParseHeaderDate(value, date.data(), time.data());
    int zone = parse_extract_time_zone(value);
    // Without a zone the value's own texts stand. Otherwise the same buffers serve as input and
    // output, so parse_adjust_tz has to read both texts before it writes either. With TZ at UTC0,
    // "10:00:00 +0545" first yields 10:00:00, then zone 575 moves it to 04:15:00.
    if (zone != PARSE_TZ_NONE)
        parse_adjust_tz(time.data(), time.data(), date.data(), date.data(), zone, arrival);
    return {date.data(), time.data()};
}

// Takes the full year and a month from 1 to 12, and converts with timegm, so the result does not
// depend on the TZ a test has set.
time_t utc(int y, int mo, int d, int h, int mi, int s)
{
    struct tm tm = {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return timegm(&tm);
}

// Formats a moment through the zone in force, in the same fixed widths of 10 and 8 characters that
// the parser writes.
Texts now_texts(time_t t)
{
    struct tm tm;
    localtime_r(&t, &tm);
    char d[16], h[16];
    strftime(d, sizeof d, "%Y-%m-%d", &tm);
    strftime(h, sizeof h, "%H:%M:%S", &tm);
    return {d, h};
}

// ---------------------------------------------------------------------------------------------
// Reading Date values

TEST_F(ParseDateTest, DateFormsConvertToLocalTime)
{
    // Each row is converted under its own TZ. In the second, 11:05:30 at +0000 less five hours is
    // 06:05:30; in the IST row, 20:00 plus 5:30 passes midnight into 2 March. Two-digit years turn
    // at 80: 79 is 2079 and 80 is 1980, while 104 counts from 1900 and gives 2004. Days beyond the
    // month run on, so 31 February 2003 becomes 3 March.
    const struct
    {
        const char* tz;
        const char* value;
        const char* date;
        const char* time;
    } cases[] = {
        // Numeric zones: the local one keeps its time, others move.
        {"EST5", "Tue, 01 Jul 2003 11:05:30 -0500", "2003-07-01", "11:05:30"},
        {"EST5", "Tue, 01 Jul 2003 11:05:30 +0000", "2003-07-01", "06:05:30"},
        {"UTC0", "Fri, 21 Nov 1997 09:55:06 -0600", "1997-11-21", "15:55:06"},
        {"UTC0", "Tue, 1 Jul 2003 10:00:00 +0545", "2003-07-01", "04:15:00"},
        {"UTC0", "Tue, 1 Jul 2003 10:00:00 -0000", "2003-07-01", "10:00:00"},
        {"UTC0", "Tue, 1 Jul 2003 10:00:00 +01:00", "2003-07-01", "09:00:00"},
        {"UTC0", "Tue, 1 Jul 2003 10:00:00+0200", "2003-07-01", "08:00:00"},
        // Without weekday and seconds, month in lower case, two-digit year.
        {"CET-1", "1 jul 08 10:00 GMT", "2008-07-01", "11:00:00"},
        {"CET-1", "1 JUL 2008 10:00:07 gmt", "2008-07-01", "11:00:07"},
        // A comment after the zone, and RFC 2822's folded example with its comment.
        {"CET-1", "Tue, 1 Jul 2003 10:00:00 +0530 (IST)", "2003-07-01", "05:30:00"},
        {"UTC0", "Thu,\r\n 13\r\n Feb\r\n 1969\r\n 23:32\r\n -0330 (Newfoundland Time)", "1969-02-14", "03:02:00"},
        {"UTC0", "Mon, 1 Jul 2003 10:00:00 +0000 (UTC) (via relay (x))", "2003-07-01", "10:00:00"},
        // Obsolete zone names.
        {"UTC0", "21 Nov 97 09:55:06 GMT", "1997-11-21", "09:55:06"},
        {"UTC0", "Fri, 21 Nov 1997 09:55:06 PST", "1997-11-21", "17:55:06"},
        {"UTC0", "Fri, 21 Nov 1997 09:55:06 EDT", "1997-11-21", "13:55:06"},
        {"UTC0", "Fri, 21 Nov 1997 09:55:06 NST", "1997-11-21", "13:25:06"},
        {"UTC0", "Fri, 21 Nov 1997 09:55:06 GMT+0100", "1997-11-21", "08:55:06"},
        // Crossing midnight and the year.
        {"EST5", "Mon, 31 Dec 2007 23:30 -0800", "2008-01-01", "02:30:00"},
        {"IST-5:30", "1 Mar 2004 20:00:00 +0000", "2004-03-02", "01:30:00"},
        // Without a zone, or with one not known (UT, military, a look-alike): the value's own time.
        {"CET-1", "1 Jul 2003 10:00:00", "2003-07-01", "10:00:00"},
        {"CET-1", "1 Jul 75 10:52:37 UT", "2075-07-01", "10:52:37"},
        {"CET-1", "1 Jul 2003 10:00:00 Z", "2003-07-01", "10:00:00"},
        {"CET-1", "1 Jul 2003 10:00:00 ESTX", "2003-07-01", "10:00:00"},
        // Two- and three-digit years, and a date mktime moves on.
        {"UTC0", "1 Jan 99 00:00:00 +0000", "1999-01-01", "00:00:00"},
        {"UTC0", "1 Jan 79 00:00:00 +0000", "2079-01-01", "00:00:00"},
        {"UTC0", "1 Jan 80 00:00:00 +0000", "1980-01-01", "00:00:00"},
        {"UTC0", "1 Jan 104 00:00:00 +0000", "2004-01-01", "00:00:00"},
        {"UTC0", "31 Feb 2003 12:00:00 +0000", "2003-03-03", "12:00:00"},
        {"UTC0", "30 Jun 2012 23:59:60 +0000", "2012-07-01", "00:00:00"},
        {"UTC0", "1 Jan 2040 00:00:00 +0100", "2039-12-31", "23:00:00"},
    };
    for (const auto& c : cases)
    {
        use_tz(c.tz);
        Texts t = local_texts(c.value);
        EXPECT_EQ(t.date, c.date) << c.tz << " " << c.value;
        EXPECT_EQ(t.time, c.time) << c.tz << " " << c.value;
    }
}

TEST_F(ParseDateTest, ReturnsTheMomentTheValueStandsFor)
{
    // The local zone is an hour east of Greenwich and the values carry other zones, so mixing up
    // the two would change the seconds.
    use_tz("CET-1");
    char date[PARSE_DATE_TEXT_SIZE], time[PARSE_DATE_TEXT_SIZE];
    // The texts are the value's own; the seconds are the moment in its zone.
    EXPECT_EQ(ParseHeaderDate("Fri, 21 Nov 1997 09:55:06 -0600", date, time), 880127706);
    // 09:55:06 at -0600 is 15:55:06 UTC, which is what the returned seconds stand for, yet the
    // texts keep the sender's clock. Moving them to local time is left to parse_adjust_tz.
    EXPECT_STREQ(date, "1997-11-21");
    EXPECT_STREQ(time, "09:55:06");
    // A moment before 1970 is a negative number and still a valid result, so callers cannot take a
    // negative value for failure.
    EXPECT_EQ(ParseHeaderDate("13 Feb 1969 23:32 -0330", date, time), utc(1969, 2, 14, 3, 2, 0));
    // Without a zone, the value is local time.
    EXPECT_EQ(ParseHeaderDate("21 Nov 1997 09:55:06", date, time), utc(1997, 11, 21, 8, 55, 6));
    // Both text buffers may be null when only the seconds are wanted. The local 09:55:06 is
    // 08:55:06 UTC.
    EXPECT_EQ(ParseHeaderDate("21 Nov 1997 09:55:06", nullptr, nullptr), utc(1997, 11, 21, 8, 55, 6));
}

TEST_F(ParseDateTest, MissingOrUnreadableValuesGiveTheCurrentLocalTime)
{
    use_tz("EST5");
    const char* values[] = {
        nullptr,
        "",
        "garbage",
        "   ",
        "1 Jul 2003",                    // no time
        "1 July 2003 10:00:00",          // month not of three letters
        "1 Jux 2003 10:00:00 +0000",     // no such month
        ", 1 Jul 2003 10:00:00",         // empty weekday
        "Tue 1 Jul 2003 10 00 00",       // no colons
        "Tue Jul  1 10:00:00 2003",      // ctime order
        "1 Jul -5 10:00:00 +0000",       // negative year
        "1 Jul 10000 10:00:00 +0000",    // five-digit year
        "1 Jul 969 10:00:00 +0000",      // three digits that stay
        "1 Jul 2003 9999999999:00:00",   // a number too long to read
        "1 Jul 2003 999999999:00:00",    // normalises beyond the years
    };
    for (const char* v : values)
    {
        char date[PARSE_DATE_TEXT_SIZE], time[PARSE_DATE_TEXT_SIZE];
        // The clock is read on both sides of the call, because the fallback may fall on either
        // side of a change of second.
        time_t before = ::time(nullptr);
        time_t t = ParseHeaderDate(v, date, time);
        time_t after = ::time(nullptr);
        EXPECT_GE(t, before) << (v ? v : "(null)");
        EXPECT_LE(t, after) << (v ? v : "(null)");
        // The expected texts come from the returned moment rather than a new clock reading, so
        // text and seconds must agree even when the second changes in between.
        Texts now = now_texts(t);
        EXPECT_EQ(date, now.date) << (v ? v : "(null)");
        EXPECT_EQ(time, now.time) << (v ? v : "(null)");
    }
}

TEST_F(ParseDateTest, LongAndMalformedValuesStayInTheirBuffers)
{
    // This zone has summer time, so the adjustment further down also goes through the choice
    // between two offsets.
    use_tz("CET-1CEST,3,-1,0,7200,10,-1,0,10800,3600");
    std::vector<std::string> values = {
        std::string(5000, 'x') + ", 1 Jul 2003 10:00:00 +0000",
        std::string(100000, '9'),
        std::string(100000, ',') + "1 Jul 2003 10:00:00 +0000",
        "1 Jul 2003 10:00:00 " + std::string(50000, '('),
        "1 Jul 2003 10:00:00 " + std::string(50000, ')'),
        "1 Jul 2003 10:00:00 +0000" + std::string(20000, ' ') + "(x)",
        "1 Jul 2003 " + std::string(30000, ':') + " GMT",
        "1 Jul 2003 10:00:00 " + std::string(3000, 'A'),
        "99999999 Jul 2003 10:00:00 +0000",
        "-99999999 Jul 2003 -99999999:-99999999:-99999999 -2359",
    };
    for (const auto& v : values)
    {
        // New buffers of exactly the agreed size for each value: a write past the end leaves its
        // heap block, where a memory checker can report it.
        std::vector<char> date(PARSE_DATE_TEXT_SIZE), time(PARSE_DATE_TEXT_SIZE);
        ParseHeaderDate(v.c_str(), date.data(), time.data());
        // Whether the value was read or the current time took its place, the date has 10
        // characters and the time 8.
        EXPECT_EQ(std::strlen(date.data()), 10u) << v.substr(0, 40);
        EXPECT_EQ(std::strlen(time.data()), 8u) << v.substr(0, 40);
        int zone = parse_extract_time_zone(v.c_str());
        // Zones are in hundredths of an hour, so an accepted one stays below 24 hours either way.
        EXPECT_TRUE(zone == PARSE_TZ_NONE || std::abs(zone) < 2400) << v.substr(0, 40);
        // Runs on whatever texts the parser left, in place, and must keep their fixed lengths.
        parse_adjust_tz(time.data(), time.data(), date.data(), date.data(), 0, 0);
        EXPECT_EQ(std::strlen(date.data()), 10u);
        EXPECT_EQ(std::strlen(time.data()), 8u);
    }
    // The 5,000-character weekday part does not hide the date after it.
    Texts t = local_texts(values[0].c_str(), static_cast<long>(utc(2003, 7, 1, 0, 0, 0)));
    // The arrival in July selects summer time, two hours east, so 10:00 at +0000 becomes 12:00.
    EXPECT_EQ(t.date, "2003-07-01");
    EXPECT_EQ(t.time, "12:00:00");
}

// ---------------------------------------------------------------------------------------------
// Zones

TEST_F(ParseDateTest, ZoneOfAValue)
{
    // The result is in hundredths of an hour and not in the header's hours and minutes: +0545 is
    // 5.75 hours, hence 575, and -0330 is -350. Names are compared without regard to case, and a
    // final full stop or surrounding quotes are dropped. GMT and UTC may carry a full offset of
    // their own, while EST+0100 is refused. PARSE_TZ_NONE has to stay distinct from 0, which is a
    // real zone.
    const struct
    {
        const char* value;
        int zone;
    } cases[] = {
        {"Tue, 1 Jul 2003 10:00:00 +0530 (IST)", 550},
        {"Tue, 1 Jul 2003 10:00:00 -0330", -350},
        {"Tue, 1 Jul 2003 10:00:00 +0545", 575},
        {"Tue, 1 Jul 2003 10:00:00 -0500 (EST) (two comments)", -500},
        {"Tue, 1 Jul 2003 10:00:00 -05:00", -500},
        {"Tue, 1 Jul 2003 10:00 +1400", 1400},
        {"Tue, 1 Jul 2003 10:00:00 -0000", 0},
        {"Tue, 1 Jul 2003 10:00:00 GMT", 0},
        {"Tue, 1 Jul 2003 10:00:00 est", -500},
        {"Tue, 1 Jul 2003 10:00:00 EST.", -500},
        {"Tue, 1 Jul 2003 10:00:00 \"CEST\"", 200},
        {"Tue, 1 Jul 2003 10:00:00 hat", -250},
        {"Tue, 1 Jul 2003 10:00:00 VST", -450},
        {"Tue, 1 Jul 2003 10:00:00 GMT+0100", 100},
        {"Tue, 1 Jul 2003 10:00:00 UTC-05:00", -500},
        {"Tue, 1 Jul 2003 10:00:00+0000", 0},
        // Names are matched whole.
        {"Tue, 1 Jul 2003 10:00:00 KRAT", 700},
        {"Tue, 1 Jul 2003 10:00:00 KRAST", 800},
        {"Tue, 1 Jul 2003 10:00:00 CES", PARSE_TZ_NONE},
        {"Tue, 1 Jul 2003 10:00:00 ESTX", PARSE_TZ_NONE},
        {"Tue, 1 Jul 2003 10:00:00 ES", PARSE_TZ_NONE},
        {"Tue, 1 Jul 2003 10:00:00 EST5EDT", PARSE_TZ_NONE},
        {"Tue, 1 Jul 2003 10:00:00 GMT+1", PARSE_TZ_NONE},
        {"Tue, 1 Jul 2003 10:00:00 EST+0100", PARSE_TZ_NONE},
        {"Tue, 1 Jul 2003 10:00:00 UT", PARSE_TZ_NONE},
        {"Tue, 1 Jul 2003 10:00:00 Z", PARSE_TZ_NONE},
        // Numbers that are no zone.
        {"Tue Jul 1 10:00:00 2003", PARSE_TZ_NONE},
        {"Tue, 1 Jul 2003 10:00:00 +2400", PARSE_TZ_NONE},
        {"Tue, 1 Jul 2003 10:00:00 +0160", PARSE_TZ_NONE},
        {"Tue, 1 Jul 2003 10:00:00 +05300", PARSE_TZ_NONE},
        {"Tue, 1 Jul 2003 10:00:00 +530", PARSE_TZ_NONE},
        // No time, no token, no digit.
        {"Tue, 1 Jul 2003 10:00:00", PARSE_TZ_NONE},
        {"Tue, 1 Jul 2003 10:00:00 (+0100)", PARSE_TZ_NONE},
        {"Tue, 1 Jul 2003 +0100", PARSE_TZ_NONE},
        {"garbage", PARSE_TZ_NONE},
        {"", PARSE_TZ_NONE},
        {nullptr, PARSE_TZ_NONE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_extract_time_zone(c.value), c.zone) << (c.value ? c.value : "(null)");
}

TEST_F(ParseDateTest, EveryTableZoneGivesItsOwnOffset)
{
    // The table must ascend strictly by name, which also rules out a name entered twice. A new
    // zone has to go in at its sorted place.
    for (int i = 1; i < PARSE_TIME_ZONES; i++)
        EXPECT_LT(std::strcmp(TimeZoneTable[i - 1].name, TimeZoneTable[i].name), 0) << TimeZoneTable[i].name;
    for (const auto& z : TimeZoneTable)
    {
        std::string upper;
        // The shift to capitals is plain arithmetic and works for the letters a to z alone, so a
        // table name with a digit or sign would come out wrong here.
        for (const char* p = z.name; *p; p++)
            upper += static_cast<char>(*p - 'a' + 'A');
        // The table holds hours with a fraction; rounding keeps a product that falls just short of
        // a whole number from losing one, as truncation would.
        int want = static_cast<int>(std::lround(z.hours * 100));
        EXPECT_EQ(parse_extract_time_zone(("1 Jul 2003 10:00:00 " + upper).c_str()), want) << z.name;
        // The lower-case name is tried with a time lacking seconds and a comment behind it, so the
        // zone must be found by its place after the time and not at the end of the value.
        EXPECT_EQ(parse_extract_time_zone((std::string("1 Jul 2003 10:00 ") + z.name + " (x)").c_str()), want)
            << z.name;
    }
}

// ---------------------------------------------------------------------------------------------
// The local zone

TEST_F(ParseDateTest, LocalZoneFromTz)
{
    const struct
    {
        const char* tz;
        // 0 when the text itself was read as an OS/2 setting, 1 when the C library supplied the
        // zone.
        int from_runtime;
        // Three units meet here. The offsets are hundredths of an hour, positive to the east; west
        // is in minutes, positive to the west; shift is in seconds. IST-5:30 therefore gives 550
        // and -330. Without summer time the shift is 0 and dst_offset repeats std_offset.
        int std_offset, dst_offset, west, shift;
        // Names are stored in capitals and cut to 15 characters, as the row with the whole
        // alphabet shows.
        const char* std_name;
        const char* dst_name;
    } cases[] = {
        {"EST5", 0, -500, -500, 300, 0, "EST", ""},
        {"est5", 0, -500, -500, 300, 0, "EST", ""},
        {"IST-5:30", 0, 550, 550, -330, 0, "IST", ""},
        {"NPT-5:45", 0, 575, 575, -345, 0, "NPT", ""},
        {"NST3:30", 0, -350, -350, 210, 0, "NST", ""},
        {"UTC0", 0, 0, 0, 0, 0, "UTC", ""},
        {"CET-1CEST,3,-1,0,7200,10,-1,0,10800,3600", 0, 100, 200, -60, 3600, "CET", "CEST"},
        {"NZST-12NZDT,9,-1,0,7200,4,1,0,10800,3600", 0, 1200, 1300, -720, 3600, "NZST", "NZDT"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ-2", 0, 200, 200, -120, 0, "ABCDEFGHIJKLMNO", ""},
        // The C library's forms.
        {"Europe/Berlin", 1, 100, 200, -60, 3600, "CET", "CEST"},
        {"EST5EDT", 1, -500, -400, 300, 3600, "EST", "EDT"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1, 100, 200, -60, 3600, "CET", "CEST"},
        {"Asia/Kathmandu", 1, 575, 575, -345, 0, "+0545", ""},
    };
    for (const auto& c : cases)
    {
        use_tz(c.tz);
        const ParseTzState& st = g_parse_tz;
        SCOPED_TRACE(c.tz);
        EXPECT_EQ(st.present, 1);
        EXPECT_EQ(st.from_runtime, c.from_runtime);
        EXPECT_EQ(st.std_offset, c.std_offset);
        EXPECT_EQ(st.dst_offset, c.dst_offset);
        EXPECT_EQ(st.west, c.west);
        EXPECT_EQ(st.shift, c.shift);
        EXPECT_STREQ(st.std_name, c.std_name);
        EXPECT_STREQ(st.dst_name, c.dst_name);
        // The values in force now follow the summer time of the current year.
        EXPECT_EQ(st.offset, st.isdst ? st.dst_offset : st.std_offset);
        EXPECT_STREQ(st.name, st.isdst ? st.dst_name : st.std_name);
        // Whether summer time is in force depends on the day the test runs, so the expected offset
        // is worked out from the state instead of being fixed in the table. For CET that is 60
        // minutes east, or 60 + 3600 / 60 = 120 in summer.
        int east = -st.west + (st.isdst ? st.shift / 60 : 0);
        // Hours and minutes are split from the absolute value and the sign is put back afterwards.
        // NST3:30 has east at -210, which gives 3 * 100 + 30 and so -330, where std_offset holds
        // -350.
        EXPECT_EQ(st.offset_hhmm, (east < 0 ? -1 : 1) * (std::abs(east) / 60 * 100 + std::abs(east) % 60));
    }

    // The rule points of this year: the last Sundays of March (02:00) and October (03:00).
    use_tz("CET-1CEST,3,-1,0,7200,10,-1,0,10800,3600");
    // The four numbers after the zone names are month, week, weekday and seconds after midnight;
    // -1 as the week means the last one.
    EXPECT_EQ(g_parse_tz.start.month, 3);
    EXPECT_EQ(g_parse_tz.start.week, -1);
    EXPECT_EQ(g_parse_tz.end.time, 10800);
    struct tm s, e;
    // The OS/2 rule points are kept as local times, so they are read back with localtime_r to find
    // the hours written in the rule.
    ASSERT_TRUE(localtime_r(&g_parse_tz.dst_start, &s));
    ASSERT_TRUE(localtime_r(&g_parse_tz.dst_end, &e));
    // struct tm counts months from 0, so 2 is March and 9 is October.
    EXPECT_EQ(s.tm_mon, 2);
    EXPECT_EQ(s.tm_wday, 0);
    // In a month of 31 days the last Sunday cannot fall before the 25th, which holds for whatever
    // year the test runs in.
    EXPECT_GE(s.tm_mday, 25);
    EXPECT_EQ(s.tm_hour, 2);
    EXPECT_EQ(e.tm_mon, 9);
    EXPECT_EQ(e.tm_wday, 0);
    EXPECT_GE(e.tm_mday, 25);
    EXPECT_EQ(e.tm_hour, 3);

    // The C library's transitions, to the second.
    use_tz("Europe/Berlin");
    // Here the stored values are true moments and are read as UTC. Both changes come at 01:00 UTC:
    // 02:00 at one hour east in March, and 03:00 at two hours east in October.
    ASSERT_TRUE(gmtime_r(&g_parse_tz.dst_start, &s));
    ASSERT_TRUE(gmtime_r(&g_parse_tz.dst_end, &e));
    EXPECT_EQ(s.tm_mon, 2);
    EXPECT_EQ(s.tm_wday, 0);
    EXPECT_EQ(s.tm_hour, 1);
    EXPECT_EQ(s.tm_min, 0);
    EXPECT_EQ(s.tm_sec, 0);
    EXPECT_EQ(e.tm_mon, 9);
    EXPECT_EQ(e.tm_hour, 1);

    // Without TZ the C library's zone is known too.
    use_tz(nullptr);
    EXPECT_EQ(g_parse_tz.present, 1);
    EXPECT_EQ(g_parse_tz.from_runtime, 1);
}

TEST_F(ParseDateTest, TzTextsNotOfTheOs2Form)
{
    ParseTzState st = {};
    // A marker that no real zone would give: if it survives the call, the refused text was not
    // partly stored.
    st.std_offset = 12345;
    // The reader wants the whole text to fit. A summer rule has exactly nine numbers, so four, ten
    // or empty fields are refused, and so are 99 hours, 75 minutes and a shift of 999999 seconds.
    // Place names and the M3.2.0 style are refused as well, which leaves them to the C library.
    for (const char* tz : {"", "EST", "-5", ":Europe/Berlin", "Europe/Berlin", "EST5EDT", "EST5EDT,M3.2.0,M11.1.0",
                           "CET-1CEST,3,-1,0,7200", "CET-1CEST,3,-1,0,7200,10,-1,0,10800,3600,5", "CET-1CEST,,,",
                           "EST99", "EST5:75", "EST5:", "CET-1CEST,3,-1,0,7200,10,-1,0,10800,999999"})
    {
        EXPECT_EQ(parse_tz_read(tz, &st), 0) << tz;
        EXPECT_EQ(st.std_offset, 12345) << tz; // untouched
    }
    EXPECT_EQ(parse_tz_read(nullptr, &st), 0);
}

TEST_F(ParseDateTest, ConversionUsesTheOffsetAtArrival)
{
    const long july = static_cast<long>(utc(2003, 7, 15, 12, 0, 0));
    const long january = static_cast<long>(utc(2003, 1, 15, 12, 0, 0));
    // The two March moments lie half an hour before and after the change at 01:00 UTC.
    const long march_before = static_cast<long>(utc(2003, 3, 30, 0, 30, 0)); // 01:30 local
    const long march_after = static_cast<long>(utc(2003, 3, 30, 1, 30, 0));  // 03:30 summer time
    for (const char* tz : {"CET-1CEST,3,-1,0,7200,10,-1,0,10800,3600", "Europe/Berlin"})
    {
        SCOPED_TRACE(tz);
        use_tz(tz);
        const char* v = "Tue, 15 Jul 2003 10:00:00 +0000";
        // The value is the same July date throughout and just the arrival varies. A January
        // arrival gives 11:00, so the offset belongs to the moment of arrival and not to the date
        // being converted.
        EXPECT_EQ(local_texts(v, july).time, "12:00:00");
        EXPECT_EQ(local_texts(v, january).time, "11:00:00");
        // An arrival of 0 means not known and takes the offset in force now, so the expected hour
        // depends on the day the test runs.
        EXPECT_EQ(local_texts(v, 0).time, g_parse_tz.isdst ? "12:00:00" : "11:00:00");
        EXPECT_EQ(local_texts(v, march_after).time, "12:00:00");
        if (!g_parse_tz.from_runtime)
            continue; // the OS/2 rule points are local times, which the C library cannot read here
        EXPECT_EQ(local_texts(v, march_before).time, "11:00:00");
    }

    // A value whose own time is one the local zone skips.
    use_tz("Europe/Berlin");
    // Clocks in Berlin went from 02:00 to 03:00 that day, so 02:30 does not exist locally. Taken
    // as the UTC time it is, with two hours added, it must give 04:30; reading it as local time on
    // the way would shift it.
    EXPECT_EQ(local_texts("Sun, 30 Mar 2003 02:30:00 +0000", march_after).time, "04:30:00");

    // The texts are copied for no zone or no difference.
    use_tz("EST5");
    char time[PARSE_DATE_TEXT_SIZE], date[PARSE_DATE_TEXT_SIZE];
    parse_adjust_tz("10:00:00", time, "2003-07-01", date, PARSE_TZ_NONE, 0);
    EXPECT_STREQ(time, "10:00:00");
    EXPECT_STREQ(date, "2003-07-01");
    // The zone equals the local one, so nothing is converted and even the loose forms come back as
    // they were, without padding.
    parse_adjust_tz("1:2:3", time, "2003-7-1", date, -500, july);
    EXPECT_STREQ(time, "1:2:3");
    EXPECT_STREQ(date, "2003-7-1");
    // Texts that do not read back are copied, within the buffer.
    std::string longer(1000, 'x');
    parse_adjust_tz(longer.c_str(), time, "2003-07-01", date, 0, 0);
    // One place in the buffer is kept for the terminating null, so an over-long text is cut to the
    // size less one.
    EXPECT_EQ(std::string(time), std::string(PARSE_DATE_TEXT_SIZE - 1, 'x'));
    EXPECT_STREQ(date, "2003-07-01");
    // Read back in their loose forms, written in the fixed ones.
    parse_adjust_tz("1:2:3", time, "2003-7-1", date, 0, 0);
    // 01:02:03 less five hours falls on the previous day, and the date crosses back from 1 July to
    // 30 June.
    EXPECT_STREQ(time, "20:02:03");
    EXPECT_STREQ(date, "2003-06-30");
    // Calendar arithmetic, even where the local zone would skip an hour.
    use_tz("CET-1CEST,M3.5.0,M10.5.0/3");
    parse_adjust_tz("01:30:00", time, "2003-03-30", date, 0, march_before);
    // One hour is added to 01:30 and the result stands, although local clocks skip 02:30 that day.
    // A detour through local time would have produced a different hour.
    EXPECT_STREQ(time, "02:30:00");
}

TEST_F(ParseDateTest, RulePoints)
{
    // With local time equal to UTC, the points can be read back with gmtime_r and compared with
    // plain texts.
    use_tz("UTC0");
    const struct
    {
        // The meaning of day depends on week. With week 0 it is a day of the month; otherwise it
        // is a weekday with Sunday as 0, and week counts from the start of the month, or from its
        // end when negative. Excess values wrap round: week 6 acts as 1, and weekday -5 as 2, so
        // the second Tuesday of March 2007 is the 13th.
        int year, month, week, day, seconds;
        const char* when; // UTC, "" for none
    } cases[] = {
        {2003, 3, -1, 0, 7200, "2003-03-30 02:00:00"},  // last Sunday
        {2003, 10, -1, 0, 10800, "2003-10-26 03:00:00"},
        {2003, 10, -2, 0, 10800, "2003-10-19 03:00:00"},
        {2007, 3, 2, 0, 7200, "2007-03-11 02:00:00"},   // second Sunday
        {2007, 11, 1, 0, 7200, "2007-11-04 02:00:00"},  // first Sunday
        {2007, 11, 4, 0, 0, "2007-11-25 00:00:00"},
        {2024, 2, -1, 4, 0, "2024-02-29 00:00:00"},     // last Thursday of a leap February
        {2024, 2, 1, 4, 0, "2024-02-01 00:00:00"},
        {2003, 4, 0, 15, 3661, "2003-04-15 01:01:01"},  // a day of the month
        {2003, 4, 0, 40, 0, "2003-04-01 00:00:00"},     // outside 1 to 31: the 1st
        {2003, -3, -1, 0, 7200, "2003-03-30 02:00:00"}, // a negative month counts as positive
        {2007, 11, 6, 0, 7200, "2007-11-04 02:00:00"},  // weeks modulo 5
        {2003, 3, -6, 0, 7200, "2003-03-30 02:00:00"},
        {2007, 3, 2, 7, 7200, "2007-03-11 02:00:00"},   // weekdays modulo 7
        {2007, 3, 2, -5, 7200, "2007-03-13 02:00:00"},
        {0, 3, -1, 0, 7200, ""},
        {10000, 3, -1, 0, 7200, ""},
    };
    for (const auto& c : cases)
    {
        struct tm tm;
        time_t t = parse_make_time(&tm, c.year, c.month, c.week, c.day, c.seconds);
        // An empty text marks a year outside the accepted range, for which the function returns -1
        // and there is no date to compare.
        if (!*c.when)
        {
            EXPECT_EQ(t, -1) << c.year;
            continue;
        }
        struct tm g;
        ASSERT_TRUE(gmtime_r(&t, &g));
        char buf[32];
        strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &g);
        EXPECT_STREQ(buf, c.when) << c.year << " " << c.month << " " << c.week << " " << c.day;
        // The caller's tm is filled with the resolved day as well, not just the returned seconds.
        EXPECT_EQ(tm.tm_mday, g.tm_mday);
    }
    // The tm argument is optional.
    EXPECT_NE(parse_make_time(nullptr, 2003, 3, -1, 0, 7200), -1);
}

// ---------------------------------------------------------------------------------------------
// Log lines

class ParseDateLogTest : public LoggedStoreTest
{
protected:
    std::optional<std::string> saved_tz;
    // This fixture derives from the logging one and not from ParseDateTest, so it has to save and
    // restore the zone itself.
    ParseTzState saved_state = g_parse_tz;
    void SetUp() override
    {
        LoggedStoreTest::SetUp();
        if (const char* tz = getenv("TZ"))
            saved_tz = tz;
    }
    // Undoes the set-up in reverse: the zone first, the base fixture last.
    void TearDown() override
    {
        if (saved_tz)
            setenv("TZ", saved_tz->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        g_parse_tz = saved_state;
        LoggedStoreTest::TearDown();
    }
};

TEST_F(ParseDateLogTest, FailuresAndTheZoneAreLogged)
{
    // TZ is set here, after the base set-up, so that the lines parse_env_tz writes reach the log
    // examined below.
    setenv("TZ", "CET-1", 1);
    tzset();
    parse_env_tz();
    // The log numbers these failures, so the order of the three calls fixes which entry carries 1,
    // 2 and 3. They fail for different reasons: no digit at all, nothing after the time, and a
    // name that is not in the table.
    EXPECT_EQ(parse_extract_time_zone("no digits"), PARSE_TZ_NONE);
    EXPECT_EQ(parse_extract_time_zone("1 Jul 2003 10:00:00"), PARSE_TZ_NONE);
    EXPECT_EQ(parse_extract_time_zone("1 Jul 2003 10:00:00 XYZ"), PARSE_TZ_NONE);
    EXPECT_EQ(parse_make_time(nullptr, 0, 3, -1, 0, 0), -1);
    // Taken after the last call that should leave a line.
    std::string log = log_text();
    // CET-1 names no summer time, yet the line still shows rule numbers; the shift of 0 is what
    // tells that they have no effect.
    EXPECT_NE(log.find("-I-parse_env_tz: tz [CET -1:00  3 2 0 3600 11 1 0 7200]. dst shift [0]."), std::string::npos)
        << log;
    EXPECT_NE(log.find("-I-parse_env_tz: TZ offset [1], TZ str [CET]."), std::string::npos) << log;
    EXPECT_NE(log.find("-I-parse_env_tz: isdst [0]. sdst ["), std::string::npos) << log;
    EXPECT_NE(log.find("): 1 Bogus Date entry [no digits]"), std::string::npos) << log;
    EXPECT_NE(log.find("): 2 Bogus Date entry [1 Jul 2003 10:00:00]"), std::string::npos) << log;
    // The text between the opening parenthesis and the entry number is not compared, so the line
    // is checked in two pieces.
    EXPECT_NE(log.find("-N-parse_extract_time_zone("), std::string::npos) << log;
    EXPECT_NE(log.find("): 3 Bogus Date entry [1 Jul 2003 10:00:00 XYZ]"), std::string::npos) << log;
    EXPECT_NE(log.find("-F-parse_make_time: mktime() failed"), std::string::npos) << log;
}

} // namespace
