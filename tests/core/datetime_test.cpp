// Date, time, duration and size texts under different national settings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/datetime.h"
#include "core/settings.h"

namespace {

struct National
{
    int date_order, time_format, leading_zero;
    const char *date_sep, *time_sep, *s1159, *s2359;
};

class DateTimeText : public ::testing::Test
{
protected:
    // A full copy of the global settings. Tests may overwrite the national fields freely, since
    // TearDown puts the whole structure back.
    GlobalSettings* saved = nullptr;

    void SetUp() override { saved = new GlobalSettings(g_global); }
    void TearDown() override
    {
        g_global = *saved;
        delete saved;
    }

    // Fills in a complete national setting, so nothing carries over from the case before. Texts
    // longer than their field are cut by snprintf, and the pointers must not be null.
    static void set(const National& n)
    {
        g_global.nat_date_order = n.date_order;
        g_global.nat_time_format = n.time_format;
        g_global.nat_leading_zero = n.leading_zero;
        std::snprintf(g_global.nat_date_sep, sizeof g_global.nat_date_sep, "%s", n.date_sep);
        std::snprintf(g_global.nat_time_sep, sizeof g_global.nat_time_sep, "%s", n.time_sep);
        std::snprintf(g_global.nat_s1159, sizeof g_global.nat_s1159, "%s", n.s1159);
        std::snprintf(g_global.nat_s2359, sizeof g_global.nat_s2359, "%s", n.s2359);
    }
};

// Order 0 puts the month first, 1 the day, 2 gives year, month, day and 3 gives year, day, month.
// The unlisted value 7 comes out like 2. The leading zero setting affects day and month.
TEST_F(DateTimeText, DateFollowsTheNationalOrder)
{
    struct Case
    {
        National n;
        int y, m, d;
        const char* want;
    } cases[] = {
        {{1, 1, 1, ".", ":", "", ""}, 2011, 9, 3, "03.09.2011"},
        {{0, 0, 1, "-", ":", "AM", "PM"}, 2011, 9, 3, "09-03-2011"},
        {{0, 0, 0, "-", ":", "AM", "PM"}, 2011, 9, 3, "9-3-2011"},
        {{1, 1, 0, "/", ":", "", ""}, 2011, 12, 25, "25/12/2011"},
        {{2, 1, 1, "-", ":", "", ""}, 2011, 9, 3, "2011-09-03"},
        {{2, 1, 0, "-", ":", "", ""}, 2011, 9, 3, "2011-9-3"},
        {{3, 1, 1, ".", ":", "", ""}, 2011, 9, 3, "2011.03.09"},
        {{7, 1, 1, "", ":", "", ""}, 2011, 9, 3, "20110903"},
        {{1, 1, 1, "\xE2\x80\x93", ":", "", ""}, 2011, 9, 3, "03\xE2\x80\x93" "09\xE2\x80\x93" "2011"}, // UTF-8 dash
        {{0, 0, 1, "-", ":", "AM", "PM"}, 99, 1, 2, "01-02-  99"}, // the year is padded, not completed
    };
    for (const Case& c : cases)
    {
        set(c.n);
        char buf[UTILS_DATETIME_TEXT_SIZE];
        EXPECT_STREQ(UtilsFormatDate(buf, c.y, c.m, c.d), c.want) << c.n.date_order << " " << c.n.leading_zero;
        EXPECT_EQ(UtilsFormatDate(buf, c.y, c.m, c.d), buf);
    }
}

TEST_F(DateTimeText, TimeIn12And24Hours)
{
    const National h12{0, 0, 0, "-", ":", "AM", "PM"};
    // The leading zero changes the hour alone; minutes and seconds have two digits in both
    // settings. Hour 14 becomes 02 with the afternoon text.
    const National h12lz{0, 0, 1, "-", ".", "vorm.", "nachm."};
    // The morning and afternoon texts are set here too, to show that the 24-hour form ignores
    // them.
    const National h24{1, 1, 1, ".", ":", "AM", "PM"};
    const National h24nolz{1, 1, 0, ".", ":", "AM", "PM"};
    struct Case
    {
        const National* n;
        int h, m, s;
        const char* want;
    } cases[] = {
        {&h12, 0, 5, 0, "0:05:00 AM"}, // midnight keeps hour 0
        {&h12, 11, 59, 59, "11:59:59 AM"},
        {&h12, 12, 0, 0, "12:00:00 PM"},
        {&h12, 13, 0, 0, "1:00:00 PM"},
        {&h12, 23, 7, 9, "11:07:09 PM"},
        {&h12lz, 0, 5, 0, "00.05.00 vorm."},
        {&h12lz, 14, 30, 0, "02.30.00 nachm."},
        {&h24, 0, 5, 0, "00:05:00 "}, // the 24-hour text ends with a blank
        {&h24, 23, 59, 1, "23:59:01 "},
        {&h24nolz, 7, 3, 2, "7:03:02 "},
    };
    // In the 12-hour form the afternoon text starts at hour 12, but 12 is subtracted only from 13
    // on: 12 stays 12 and 13 becomes 1.
    for (const Case& c : cases)
    {
        set(*c.n);
        char buf[UTILS_DATETIME_TEXT_SIZE];
        EXPECT_STREQ(UtilsFormatTime(buf, c.h, c.m, c.s), c.want);
    }
}

TEST_F(DateTimeText, LongestNationalTextsFitTheBuffer)
{
    set({1, 0, 1, "0123456789abcde", "0123456789abcde", "0123456789abcde", "0123456789ABCDE"});
    // The eight bytes past the official size are filled with 'x', so a write beyond the end would
    // show.
    char buf[UTILS_DATETIME_TEXT_SIZE + 8];
    std::memset(buf, 'x', sizeof buf);
    // The smallest int has the longest text, 11 characters. It is written as a subtraction because
    // 2147483648 does not fit an int.
    std::string t = UtilsFormatTime(buf, -2147483647 - 1, -2147483647 - 1, -2147483647 - 1);
    // Three numbers of 11, two separators of 15, a blank and a day-half text of 15 make 79
    // characters, so the buffer needs at least 80 bytes with the terminating zero.
    EXPECT_EQ(t.size(), std::string("-2147483648").size() * 3 + 15 * 2 + 1 + 15);
    EXPECT_LT(t.size(), size_t(UTILS_DATETIME_TEXT_SIZE));
    EXPECT_EQ(buf[UTILS_DATETIME_TEXT_SIZE], 'x');
    std::string d = UtilsFormatDate(buf, -2147483647 - 1, -2147483647 - 1, -2147483647 - 1);
    EXPECT_EQ(d.size(), 11u * 3 + 30);
}

TEST(DateTimeFullYear, TwoAndThreeDigitYears)
{
    struct
    {
        // The cases sit on the borders: up to 79 gets 2000 added, 80 to 499 gets 1900, and from
        // 500 on the year is taken as it is.
        int in, out;
    } cases[] = {{99, 1999}, {11, 2011}, {2011, 2011}, {0, 2000}, {79, 2079}, {80, 1980}, {499, 2399}, {500, 500}};
    for (auto c : cases)
        EXPECT_EQ(UtilsFullYear(c.in), c.out) << c.in;
}

TEST(DateTimeDuration, UnitsAndRounding)
{
    struct
    {
        double start, end;
        const char* want;
    } cases[] = {
        {0, 0, "0.0 seconds"},
        {100, 159.94, "59.9 seconds"},
        {100, 10, "1.50 minutes"}, // 90 s, start after end
        {0, 59.99, "60.0 seconds"}, // still below a minute, rounded by the format
        {0, 60, "1.00 minutes"},
        {0, 3599, "59.98 minutes"},
        {0, 3600, "1.00 hours"},
        {0, 86399, "24.00 hours"},
        {0, 86400, "1.00 days"},
        {1.3e9, 1.3e9 + 10 * 86400 + 43200, "10.50 days"},
    };
    // The unit is chosen from the unrounded difference, then the number is rounded. So 86399
    // seconds are still hours, 23.9997, and print as 24.00. Seconds have one decimal, the larger
    // units two.
    for (auto c : cases)
    {
        char buf[40];
        EXPECT_STREQ(UtilsFormatDuration(c.start, c.end, buf, sizeof buf), c.want);
    }
    // Six bytes hold five characters and the terminating zero, so "1.50 minutes" is cut after the
    // blank.
    char small[6] = "zzzzz";
    EXPECT_STREQ(UtilsFormatDuration(0, 90, small, sizeof small), "1.50 ");
    char untouched[2] = "q";
    // With size 0 not even a terminating zero is written.
    EXPECT_STREQ(UtilsFormatDuration(0, 90, untouched, 0), "q");
}

TEST(DateTimeSizeK, KilobyteTexts)
{
    struct
    {
        long long bytes;
        const char* want;
    } cases[] = {{0, "0.0K"}, {1536, "1.5K"}, {1023, "1.0K"}, {51, "0.0K"}, {52, "0.1K"}, {10485760, "10240.0K"}};
    // Bytes are divided by 1024 and rounded to one decimal: 51 gives 0.0498 and prints 0.0, 52
    // gives 0.0508 and prints 0.1. Large values stay in K.
    for (auto c : cases)
    {
        char buf[32];
        EXPECT_STREQ(UtilsFormatSizeK(c.bytes, buf, sizeof buf), c.want) << c.bytes;
    }
    char small[4];
    // The full text is "1500.0K". Cut to three characters it still looks like a valid number, so
    // callers must give enough room.
    EXPECT_STREQ(UtilsFormatSizeK(1536000, small, sizeof small), "150");
}

} // namespace
