// Version and build information of the program.
#include "core/version.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log.h"

namespace {

// The build's date and time as the compiler gives them ("Sep  3 2011", "07:19:52").
constexpr const char* kBuildDate = __DATE__;
constexpr const char* kBuildTime = __TIME__;

constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads a base-10 number at *p and moves past it.
long take_number(const char** p)
{
    // strtol skips leading white space, so the two blanks in "Sep  3 2011" need no special step.
    // Without digits it gives 0 and *p stays where it was.
    char* end = nullptr;
    long v = std::strtol(*p, &end, 10);
    *p = end;
    return v;
}

} // namespace

unsigned VersionGetMajor()
{
    return 3;
}

unsigned VersionGetMinor()
{
    return 11;
}

unsigned VersionGetRevision()
{
    return 30;
}

unsigned VersionGetPatch()
{
    return 1767;
}

int VersionGetBuildNumber()
{
    return 22956;
}

const char* VersionGetProductName()
{
    return "Corvel";
}

const char* VersionGetNameSuffix()
{
    return "";
}

int VersionGetIdPrefix()
{
    return 100;
}

const char* VersionGetString()
{
    static char text[20];
    // The text lives in one static buffer, so callers must not free it; 12 characters and the
    // terminator fit in the 20 bytes.
    std::snprintf(text, sizeof text, "%u.%02u.%02u.%04u", VersionGetMajor(), VersionGetMinor(), VersionGetRevision(),
                  VersionGetPatch());
    return text;
}

time_t version_timestamp_of(const char* date, const char* time)
{
    char text[80];
    std::snprintf(text, sizeof text, "%s %s", date ? date : "", time ? time : "");
    char word[80] = "";
    // The text holds at most 79 characters, so the month word and its terminator always fit in
    // word.
    size_t n = std::strcspn(text, " ");
    std::memcpy(word, text, n);
    word[n] = '\0';

    struct tm tm = {};
    tm.tm_mon = 12;
    for (int i = 0; i < 12; i++)
        if (strcasecmp(word, kMonths[i]) == 0)
        {
            tm.tm_mon = i;
            break;
        }
    const char* p = text + n;
    tm.tm_mday = (int)take_number(&p);
    tm.tm_year = (int)take_number(&p) - 1900;
    tm.tm_hour = (int)take_number(&p);
    // Steps over the colon after the hour, but not past the terminator when the time text is cut
    // short.
    if (*p)
        p++;
    tm.tm_min = (int)take_number(&p);
    if (*p)
        p++;
    tm.tm_sec = (int)take_number(&p);
    // Minus one lets mktime decide whether daylight saving time applies on that date.
    tm.tm_isdst = -1;
    time_t t = mktime(&tm);
    if (t == (time_t)-1)
    {
        log_vwrite(1, 'E', "VersionBuildTimestamp: Invalid timestamp [%s]", text);
        return -1;
    }
    // The UTC fields are read back as if they were local time, which shifts the result by the
    // zone's offset. Two hours east of UTC, a build at 07:19:52 gives fields of 05:19:52, and a
    // later localtime_r shows just these. Callers must therefore not compare the result with a
    // plain time() value.
    struct tm utc;
    gmtime_r(&t, &utc);
    utc.tm_isdst = -1;
    return mktime(&utc);
}

time_t VersionBuildTimestamp()
{
    return version_timestamp_of(kBuildDate, kBuildTime);
}

const char* VersionGetBuildTime()
{
    static char text[80];
    time_t t = VersionBuildTimestamp();
    struct tm tm;
    // localtime_r undoes the shift made in version_timestamp_of, so the fields printed are UTC and
    // the fixed "+0000 (GMT)" holds in every zone.
    if (t != (time_t)-1 && localtime_r(&t, &tm))
        std::strftime(text, sizeof text, "%b %d %Y %H:%M:%S +0000 (GMT)", &tm);
    else
        std::snprintf(text, sizeof text, "%s %s", kBuildDate, kBuildTime);
    return text;
}

double VersionDaysSinceBuild()
{
    time_t build = VersionBuildTimestamp();
    if (build == (time_t)-1)
        return -1.0;
    time_t now = std::time(nullptr);
    // The current time gets the same shift as the build time before the two are subtracted;
    // otherwise the zone's offset would show up as a fraction of a day.
    struct tm utc;
    gmtime_r(&now, &utc);
    utc.tm_isdst = -1;
    return std::difftime(mktime(&utc), build) / 86400.0;
}
