// Date, time, duration and size texts.
#include "core/datetime.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "core/settings.h"

// Turns date parts, clock times, durations and byte counts into short texts, and widens short
// years. The date and time formatters read the order, separators and leading-zero choice from
// g_global on each call, so a changed setting shows in the next text. UtilsFormatNow takes the
// clock and feeds both; the duration and size texts use no settings.
int UtilsFullYear(int year)
{
    if (year >= 500)
        return year;
    return year >= 80 ? year + 1900 : year + 2000;
}

char* UtilsFormatDate(char* buffer, int year, int month, int day)
{
    if (!buffer)
        return buffer;
    const char* sep = g_global.nat_date_sep;
    bool lz = g_global.nat_leading_zero != 0;
    // The year is padded with blanks, not zeros. With order 0, leading zeros and "/" as separator,
    // 5 March 2024 becomes "03/05/2024"; without leading zeros it is "3/5/2024".
    const char* year_last = lz ? "%02d%s%02d%s%4d" : "%d%s%d%s%4d";
    const char* year_first = lz ? "%4d%s%02d%s%02d" : "%4d%s%d%s%d";
    switch (g_global.nat_date_order)
    {
    case 0:
        std::snprintf(buffer, UTILS_DATETIME_TEXT_SIZE, year_last, month, sep, day, sep, year);
        break;
    case 1:
        std::snprintf(buffer, UTILS_DATETIME_TEXT_SIZE, year_last, day, sep, month, sep, year);
        break;
    case 3:
        std::snprintf(buffer, UTILS_DATETIME_TEXT_SIZE, year_first, year, sep, day, sep, month);
        break;
    default:
        std::snprintf(buffer, UTILS_DATETIME_TEXT_SIZE, year_first, year, sep, month, sep, day);
        break;
    }
    return buffer;
}

char* UtilsFormatTime(char* buffer, int hour, int minute, int second)
{
    if (!buffer)
        return buffer;
    const char* ampm = "";
    // Hours 0 and 12 keep their number: 0 stays 0 with s1159, 12 stays 12 with s2359, and 13
    // becomes 1 with s2359. The text must be picked before the hour is reduced.
    if (g_global.nat_time_format != 1)
    {
        ampm = hour >= 12 && hour <= 23 ? g_global.nat_s2359 : g_global.nat_s1159;
        if (hour > 12)
            hour -= 12;
    }
    const char* format = g_global.nat_leading_zero ? "%02d%s%02d%s%02d %s" : "%d%s%02d%s%02d %s";
    const char* sep = g_global.nat_time_sep;
    std::snprintf(buffer, UTILS_DATETIME_TEXT_SIZE, format, hour, sep, minute, sep, second, ampm);
    return buffer;
}

void UtilsFormatNow(char* date, char* time_text)
{
    // One clock reading serves both texts, so they cannot fall on different sides of midnight.
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    UtilsFormatDate(date, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    UtilsFormatTime(time_text, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

char* UtilsFormatDuration(double start, double end, char* buffer, size_t size)
{
    if (!buffer || size == 0)
        return buffer;
    // The unit is chosen before rounding: 90 gives "1.50 minutes", while 59.96 still prints as
    // "60.0 seconds".
    double d = std::fabs(end - start);
    if (d < 60)
        std::snprintf(buffer, size, "%0.1f seconds", d);
    else if (d < 3600)
        std::snprintf(buffer, size, "%0.2f minutes", d / 60);
    else if (d < 86400)
        std::snprintf(buffer, size, "%0.2f hours", d / 3600);
    else
        std::snprintf(buffer, size, "%0.2f days", d / 86400);
    return buffer;
}

char* UtilsFormatSizeK(long long bytes, char* buffer, size_t size)
{
    if (!buffer || size == 0)
        return buffer;
    std::snprintf(buffer, size, "%3.1fK", static_cast<double>(bytes) / 1024);
    return buffer;
}
