// Date, time, duration and size texts.
#pragma once

#include <cstddef>

// Four-digit year of a year as a message may write it: 80 to 499 gain 1900, below 80 gain
// 2000, 500 and above stay.
int UtilsFullYear(int year);

// Bytes a buffer of UtilsFormatDate and UtilsFormatTime must hold: those texts are cut to
// this size less one (room for any national separators and texts of the settings).
enum
{
    UTILS_DATETIME_TEXT_SIZE = 80,
};

// The date in the national order of the system settings (iDate 0 month-day-year, 1
// day-month-year, 3 year-day-month, others year-month-day), separated by sDate, day and month
// with two digits when iLzero asks for leading zeros, the year with at least four. Returns
// buffer.
char* UtilsFormatDate(char* buffer, int year, int month, int day);
// The time as hours, minutes and seconds separated by sTime, the hour with two digits when
// iLzero asks for leading zeros, then a blank and: "" in the 24-hour format (iTime 1), else
// s2359 for hours 12 to 23 (the hour above 12 reduced by 12) and s1159 otherwise. Returns
// buffer.
char* UtilsFormatTime(char* buffer, int hour, int minute, int second);
// The current local date and time in those two formats (buffers of UTILS_DATETIME_TEXT_SIZE).
void UtilsFormatNow(char* date, char* time);
// The absolute difference d of two times in seconds: below a minute "%0.1f seconds", below an
// hour "%0.2f minutes", below a day "%0.2f hours", else "%0.2f days"; at most size - 1
// characters. Returns buffer (untouched for size 0).
char* UtilsFormatDuration(double start, double end, char* buffer, size_t size);
// "%3.1fK" of bytes / 1024, at most size - 1 characters. Returns buffer (untouched for size 0).
char* UtilsFormatSizeK(long long bytes, char* buffer, size_t size);
