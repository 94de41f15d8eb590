// Message dates and time zones: Date values read into local date and time texts, the zone of a
// Date value, conversion of a date and time from a zone to local time, and the local zone that
// parse_env_tz learns once at start-up.
//
// Offsets are signed amounts east of UTC in hours times 100, the minutes as hundredths of an
// hour (+0530 is 550, -0330 is -350, +0545 is 575). PARSE_TZ_NONE stands for "no zone".
#pragma once

#include <ctime>

enum
{
    PARSE_TZ_NONE = -9999,
    PARSE_TZ_NAME_SIZE = 16,     // zone names: at most 15 characters
    PARSE_DATE_TEXT_SIZE = 256,  // every date or time buffer holds this many bytes
    PARSE_TIME_ZONES = 71,       // rows of TimeZoneTable
};

// One point of the summer-time rule: month 1 to 12, week (1 to 4 the n-th, -1 the last, 0:
// day is a day of the month), day (a weekday 0 Sunday to 6, or the day of the month), time of
// day in seconds.
struct ParseTzRule
{
    int month;
    int week;
    int day;
    int time;
};

// The local zone. Set by parse_env_tz at start-up, read-only afterwards.
struct ParseTzState
{
    int present;      // 1 when the local zone is known
    int from_runtime; // 1: taken from the C library (TZ unset or not in the OS/2 form)
    int west;         // standard time in minutes west of UTC, as TZ writes it
    int std_offset;   // hours times 100 east of UTC
    int dst_offset;   // std_offset plus the summer-time shift
    int offset;       // the one in force now
    int offset_hhmm;  // the offset in force now as signed hours and minutes (-500, 530, 545)
    int isdst;        // summer time in force now
    char name[PARSE_TZ_NAME_SIZE];     // name in force now, upper case
    char std_name[PARSE_TZ_NAME_SIZE]; // standard-time name, upper case
    char dst_name[PARSE_TZ_NAME_SIZE]; // summer-time name, upper case; "" for none
    ParseTzRule start;
    ParseTzRule end;
    int shift;        // summer-time shift in seconds
    time_t dst_start; // start and end of summer time in the current year (0: none)
    time_t dst_end;
};

extern ParseTzState g_parse_tz;

// A row of the zone abbreviation table: lower-case name and offset in hours.
struct ParseTimeZone
{
    const char* name;
    double hours;
};

// The known zone abbreviations, sorted by name.
extern const ParseTimeZone TimeZoneTable[PARSE_TIME_ZONES];

// Reads TZ into g_parse_tz and logs what it found. A TZ in the OS/2 form ("EST5",
// "IST-5:30", "CET-1CEST,3,-1,0,7200,10,-1,0,10800,3600") is read as such; otherwise (TZ unset,
// a zone name such as "Europe/Berlin", a POSIX rule) the zone comes from the C library.
void parse_env_tz();

// Reads an OS/2-form TZ text into *state (offsets, names, rule and this year's summer time;
// nothing is logged). 1 when text is of that form, else 0 with *state unchanged. The form is a
// standard name, hours west with optional ":" and minutes, and optionally a summer-time name
// followed by nine comma-separated numbers (start month, week, day, time, end month, week, day,
// time, shift); a summer-time name without the numbers is the POSIX form and gives 0.
int parse_tz_read(const char* text, ParseTzState* state);

// Parses a Date value ("[weekday,] day month year hh:mm[:ss] ...", month names in any case, a
// short year made four-digit, fields out of range carried over as mktime does; the year must
// come out between 1000 and 9999). Writes "%4d-%02d-%02d" and "%02d:%02d:%02d" of the value's own
// date and time into the buffers (each PARSE_DATE_TEXT_SIZE bytes; either may be null) and
// returns the moment it stands for: read in the value's zone when it has one, else as local
// time. A null, empty or unreadable value gives the current local date, time and moment.
time_t ParseHeaderDate(const char* value, char* date_buf, char* time_buf);

// The zone of a Date value, numeric ("+0530", "-05:00") or a name of TimeZoneTable ("CEST",
// "GMT+0100"), ignoring trailing comments; PARSE_TZ_NONE (logged) when there is none.
int parse_extract_time_zone(const char* value);

// Writes date_text and time_text ("%d-%d-%d", "%d:%d:%d"), taken to be in the given zone, as
// local date and time texts. The local offset is the one in force when the message arrived
// (arrival: the time of its file name, FileDirNameBase36), or the one in force now for arrival
// 0. Zone PARSE_TZ_NONE, no difference of offsets, unreadable texts or a result outside the
// years 1000 to 9999: the texts are copied (at most PARSE_DATE_TEXT_SIZE - 1 characters).
// The outputs (PARSE_DATE_TEXT_SIZE bytes) may be the inputs.
void parse_adjust_tz(const char* time_text, char* time_out, const char* date_text, char* date_out, int zone,
                     long arrival);

// The local time of a summer-time rule point in a year (see ParseTzRule); the broken-down time
// goes to *tm (when given). -1 (logged) when it cannot be made.
time_t parse_make_time(struct tm* tm, int year, int month, int week, int day, int seconds);
