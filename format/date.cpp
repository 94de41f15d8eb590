// Message dates and time zones.
#include "format/date.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/datetime.h"
#include "core/log.h"
#include "core/winops.h"

// Turns Date values into a moment and texts, finds their zone, and shifts texts from that zone to
// local time. parse_env_tz fills g_parse_tz, either through parse_tz_read and its summer-time rule
// or from the C library. local_offset_at reads that state for parse_adjust_tz, so parse_env_tz has
// to run first; until then the local offset is 0. ParseHeaderDate does not use the state: it takes
// the zone from zone_of and leaves values without one to mktime. Calendar arithmetic on a value's
// own fields goes through timegm, which knows no summer time.
ParseTzState g_parse_tz;

// find_zone_name does a binary search with strcmp, so a new row must go in its sorted place, in
// lower case and with at most five letters. PARSE_TIME_ZONES must grow with it. Hours count east
// of UTC, so "est" is -5.
const ParseTimeZone TimeZoneTable[PARSE_TIME_ZONES] = {
    {"acdt", 10.5}, {"acst", 9.5},  {"adt", -3},    {"aedt", 11},   {"aest", 10},   {"ahst", -10},
    {"akdt", -8},   {"akst", -9},   {"ast", -4},    {"awdt", 9},    {"awst", 8},    {"bst", 1},
    {"bt", 3},      {"cdt", -5},    {"cedt", 2},    {"cest", 2},    {"cet", 1},     {"cit", 8},
    {"cst", -6},    {"cxt", 7},     {"edt", -4},    {"eedt", 3},    {"eest", 3},    {"eet", 2},
    {"eit", 9},     {"est", -5},    {"gmt", 0},     {"haa", -3},    {"hac", -5},    {"hadt", -9},
    {"hae", -4},    {"hap", -7},    {"har", -6},    {"hast", -10},  {"hat", -2.5},  {"hay", -8},
    {"hdt", -9},    {"hna", -4},    {"hnc", -6},    {"hne", -5},    {"hnp", -8},    {"hnr", -7},
    {"hnt", -3.5},  {"hny", -9},    {"ist", 5.5},   {"jst", 9},     {"krast", 8},   {"krat", 7},
    {"mdt", -6},    {"mesz", 2},    {"mez", 1},     {"msd", 4},     {"msk", 3},     {"mst", -7},
    {"myt", 8},     {"ndt", -2.5},  {"nft", 11.5},  {"nst", -3.5},  {"pdt", -7},    {"pht", 8},
    {"pst", -8},    {"utc", 0},     {"vst", -4.5},  {"wdt", 9},     {"wedt", 1},    {"west", 1},
    {"wet", 0},     {"wit", 7},     {"wst", 8},     {"ydt", -8},    {"yst", -9},
};

namespace {

// The index is the month as struct tm counts it, January being 0.
const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The second Sunday of March at 01:00 and the first Sunday of November at 02:00. They fill the
// rule of a TZ without a summer-time part; dst_name is empty then, so they never switch summer
// time on.
const ParseTzRule kDefaultStart = {3, 2, 0, 3600};
const ParseTzRule kDefaultEnd = {11, 1, 0, 7200};

// Numbers are read with at most this many digits; more make the field unreadable.
const int kMaxDigits = 9;

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_alpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// White space as the C locale has it (sscanf's %d skips it).
bool is_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Changes ASCII letters only, whatever the locale, so table lookups and month names do not depend
// on it.
char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

char upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equal_nocase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

// Copies at most PARSE_TZ_NAME_SIZE - 1 characters of name, upper-cased.
void set_name(char (&dst)[PARSE_TZ_NAME_SIZE], std::string_view name)
{
    size_t n = std::min(name.size(), sizeof dst - 1);
    for (size_t i = 0; i < n; i++)
        dst[i] = upper(name[i]);
    dst[n] = '\0';
}

// Copies text into a PARSE_DATE_TEXT_SIZE buffer (the two may be the same).
void copy_text(char* out, const char* text)
{
    if (!out || out == text)
        return;
    if (!text)
    {
        out[0] = '\0';
        return;
    }
    // The length is bounded before the copy, so a longer text is cut to 255 characters; memmove
    // allows the two buffers to overlap.
    size_t n = strnlen(text, PARSE_DATE_TEXT_SIZE - 1);
    std::memmove(out, text, n);
    out[n] = '\0';
}

// Minutes east of UTC as hours times 100.
int units_of_minutes(long minutes)
{
    // Works on the absolute value so that both signs round alike: -210 gives 300 + 30 * 100 / 60 =
    // 350, hence -350.
    long a = minutes < 0 ? -minutes : minutes;
    long u = a / 60 * 100 + a % 60 * 100 / 60;
    return static_cast<int>(minutes < 0 ? -u : u);
}

// Minutes east of UTC as signed hours and minutes (-330 for 3 h 30 min west).
int hhmm_of_minutes(long minutes)
{
    long a = minutes < 0 ? -minutes : minutes;
    long v = a / 60 * 100 + a % 60;
    return static_cast<int>(minutes < 0 ? -v : v);
}

// A sscanf-like reader over a NUL-terminated text.
struct Scanner
{
    const char* p;

    void skip_space()
    {
        while (is_space(*p))
            p++;
    }

    // %d: white space, an optional sign and digits (at most kMaxDigits of them).
    bool number(int& out)
    {
        skip_space();
        const char* q = p;
        bool neg = false;
        if (*q == '+' || *q == '-')
            neg = *q++ == '-';
        if (!is_digit(*q))
            return false;
        long v = 0;
        int digits = 0;
        for (; is_digit(*q); q++)
        {
            // Nine digits at most keep the value below 1000000000, which fits an int, so the sum
            // cannot overflow.
            if (++digits > kMaxDigits)
                return false;
            v = v * 10 + (*q - '0');
        }
        out = static_cast<int>(neg ? -v : v);
        p = q;
        return true;
    }

    // %3s: white space, then one to three characters other than white space.
    bool word3(char (&out)[4])
    {
        skip_space();
        size_t n = 0;
        // Stops after three characters even inside a word: "September" leaves "tember" behind, and
        // the year that scan_form reads next then fails.
        while (n < 3 && *p && !is_space(*p))
            out[n++] = *p++;
        out[n] = '\0';
        return n > 0;
    }

    bool literal(char c)
    {
        if (*p != c)
            return false;
        p++;
        return true;
    }

    // %*[^,],: at least one character other than a comma, then the comma.
    bool weekday()
    {
        // Accepts any text before the first comma. A comma further on in a value without a weekday
        // makes this form fail at the day number, and the forms without a weekday get their turn.
        const char* q = p;
        while (*q && *q != ',')
            q++;
        if (q == p || *q != ',')
            return false;
        p = q + 1;
        return true;
    }
};

struct DateFields
{
    int day, year, hour, minute, second;
    char month[4];
};

// One of the four forms: with or without the weekday, with or without the seconds.
bool scan_form(const char* value, bool weekday, bool seconds, DateFields& f)
{
    Scanner s{value};
    if (weekday && !s.weekday())
        return false;
    if (!s.number(f.day) || !s.word3(f.month) || !s.number(f.year) || !s.number(f.hour) || !s.literal(':') ||
        !s.number(f.minute))
        return false;
    f.second = 0;
    // Without seconds whatever follows the minutes is ignored, so this form also accepts
    // "10:20:30" and drops the 30.
    return !seconds || (s.literal(':') && s.number(f.second));
}

int month_of(const char* name)
{
    for (int m = 0; m < 12; m++)
        if (equal_nocase(name, kMonths[m]))
            return m;
    return -1;
}

// mktime that tells failure from the moment one second before 1970.
bool make_local(struct tm* tm, time_t* out)
{
    // mktime sets tm_wday to 0 to 6 on success, so a -1 still there marks a failure, while a
    // result of -1 with a real weekday is a valid moment. On success tm also comes back with its
    // fields normalised.
    tm->tm_wday = -1;
    time_t t = mktime(tm);
    if (t == static_cast<time_t>(-1) && tm->tm_wday == -1)
        return false;
    *out = t;
    return true;
}

// timegm that tells failure from the moment one second before 1970.
bool make_utc(struct tm* tm, time_t* out)
{
    tm->tm_wday = -1;
    time_t t = timegm(tm);
    if (t == static_cast<time_t>(-1) && tm->tm_wday == -1)
        return false;
    *out = t;
    return true;
}

// Years of four digits, so that every date text has the same shape.
bool year_in_range(const struct tm& tm)
{
    return tm.tm_year >= 1000 - 1900 && tm.tm_year <= 9999 - 1900;
}

void write_texts(const struct tm& tm, char* date_buf, char* time_buf)
{
    if (date_buf)
        std::snprintf(date_buf, PARSE_DATE_TEXT_SIZE, "%4d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday);
    if (time_buf)
        std::snprintf(time_buf, PARSE_DATE_TEXT_SIZE, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// ---------------------------------------------------------------------------------------------
// Zone of a Date value

const ParseTimeZone* find_zone_name(std::string_view name)
{
    // The limit protects key, which holds five characters and the NUL; no name in the table is
    // longer.
    if (name.empty() || name.size() > 5)
        return nullptr;
    char key[6];
    for (size_t i = 0; i < name.size(); i++)
        key[i] = lower(name[i]);
    key[name.size()] = '\0';
    const ParseTimeZone* end = TimeZoneTable + PARSE_TIME_ZONES;
    const ParseTimeZone* z = std::lower_bound(
        TimeZoneTable, end, key, [](const ParseTimeZone& row, const char* k) { return std::strcmp(row.name, k) < 0; });
    // lower_bound gives the first row not below the key, which may be another name or the end of
    // the table, so equality has to be checked.
    return z != end && std::strcmp(z->name, key) == 0 ? z : nullptr;
}

// A numeric zone at p: a sign, then four digits or two, ":" and two; hours below 24, minutes
// below 60; no digit may follow. PARSE_TZ_NONE otherwise.
int numeric_zone(const char* p)
{
    if (*p != '+' && *p != '-')
        return PARSE_TZ_NONE;
    const bool neg = *p++ == '-';
    int hh, mm;
    // The tests run left to right and stop at the first character that is no digit, so the NUL of
    // a short text ends them before anything beyond it is read.
    if (is_digit(p[0]) && is_digit(p[1]) && is_digit(p[2]) && is_digit(p[3]))
    {
        hh = (p[0] - '0') * 10 + (p[1] - '0');
        mm = (p[2] - '0') * 10 + (p[3] - '0');
        p += 4;
    }
    else if (is_digit(p[0]) && is_digit(p[1]) && p[2] == ':' && is_digit(p[3]) && is_digit(p[4]))
    {
        hh = (p[0] - '0') * 10 + (p[1] - '0');
        mm = (p[3] - '0') * 10 + (p[4] - '0');
        p += 5;
    }
    else
        return PARSE_TZ_NONE;
    if (is_digit(*p) || hh > 23 || mm > 59)
        return PARSE_TZ_NONE;
    // "+0545" gives 500 + 45 * 100 / 60 = 575. The largest amount, for 23:59, is 2398, so no zone
    // can be mistaken for PARSE_TZ_NONE; "-0000" gives 0, which is UTC.
    int v = hh * 100 + mm * 100 / 60;
    return neg ? -v : v;
}

// The zone of value, or PARSE_TZ_NONE with the number of the reason in *why.
int zone_of(const char* value, int* why)
{
    *why = 1;
    // Reason 1 stands for a null value or one without a digit outside trailing comments, 2 for no
    // time of day or nothing usable after it, 3 for a zone text that cannot be read.
    if (!value)
        return PARSE_TZ_NONE;
    std::string s(value);

    // Trailing comments, each with its nested ones.
    for (;;)
    {
        while (!s.empty() && is_space(s.back()))
            s.pop_back();
        if (s.empty() || s.back() != ')')
            break;
        // Walks back from the last ")" to the "(" that brings the depth to 0, so "+0100 (CET
        // (Berlin))" is cut to "+0100 ". The outer loop then drops the blank and looks for another
        // comment.
        int depth = 0;
        size_t i = s.size();
        while (i > 0)
        {
            char c = s[--i];
            if (c == ')')
                depth++;
            else if (c == '(' && --depth == 0)
                break;
        }
        if (depth != 0)
            break; // unbalanced: leave it
        s.resize(i);
    }

    if (s.find_first_of("0123456789") == std::string::npos)
        return PARSE_TZ_NONE;

    // The time of day: the last word that begins with a digit and holds a colon.
    *why = 2;
    size_t colon = std::string::npos;
    for (size_t i = 0; i < s.size();)
    {
        while (i < s.size() && is_space(s[i]))
            i++;
        size_t start = i;
        while (i < s.size() && !is_space(s[i]))
            i++;
        // A zone such as "-05:00" also holds a colon but begins with a sign, so it does not
        // replace the time found before it.
        if (start < i && is_digit(s[start]))
        {
            auto c = std::find(s.begin() + static_cast<long>(start), s.begin() + static_cast<long>(i), ':');
            if (c != s.begin() + static_cast<long>(i))
                colon = static_cast<size_t>(c - s.begin());
        }
    }
    if (colon == std::string::npos)
        return PARSE_TZ_NONE;
    size_t i = colon;
    // From the first colon on, this passes the rest of the time, a fraction such as "30.5"
    // included. It stops at a sign, so a zone written directly behind the time, as in
    // "10:20:30+0100", is found too.
    while (i < s.size() && (is_digit(s[i]) || s[i] == ':' || s[i] == '.'))
        i++;
    // A digit stops the search as well, and numeric_zone then refuses it for want of a sign:
    // "10:20:30 0100" has no zone.
    while (i < s.size() && !is_alpha(s[i]) && !is_digit(s[i]) && s[i] != '-' && s[i] != '+')
        i++;
    if (i == s.size())
        return PARSE_TZ_NONE;

    *why = 3;
    const char* tok = s.c_str() + i;
    if (!is_alpha(*tok))
        return numeric_zone(tok);
    size_t n = 0;
    while (is_alpha(tok[n]))
        n++;
    const ParseTimeZone* z = find_zone_name(std::string_view(tok, n));
    if (!z)
        return PARSE_TZ_NONE;
    const char* rest = tok + n;
    if (is_digit(*rest) || *rest == ':')
        return PARSE_TZ_NONE; // "EST5EDT" and the like
    // An offset is accepted only after the two names that stand for zero; "EST+0100" gives no
    // zone.
    if (*rest == '+' || *rest == '-') // "GMT+0100"
        return equal_nocase(z->name, "gmt") || equal_nocase(z->name, "utc") ? numeric_zone(rest) : PARSE_TZ_NONE;
    return static_cast<int>(std::lround(z->hours * 100));
}

// ---------------------------------------------------------------------------------------------
// Local zone

bool in_summer(time_t t, time_t start, time_t end)
{
    // A start or end of -1 is a point that parse_make_time could not make; such a year has no
    // summer time.
    if (start == -1 || end == -1 || start == end)
        return false;
    if (start < end)
        return t >= start && t < end;
    // With the start later in the year than the end, as in the southern hemisphere, summer time
    // covers both ends of the year, and only the span from end up to start is standard time.
    return !(t >= end && t < start);
}

int local_year(time_t t)
{
    struct tm tm;
    if (!localtime_r(&t, &tm))
        return 1970;
    return tm.tm_year + 1900;
}

// Reads optional white space and a signed number of at most kMaxDigits digits.
bool read_number(std::string_view s, size_t& i, long& out)
{
    while (i < s.size() && is_space(s[i]))
        i++;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        neg = s[i++] == '-';
    size_t start = i;
    long v = 0;
    while (i < s.size() && is_digit(s[i]))
    {
        // Refuses a tenth digit, so the values also fit an int when parse_tz_read converts them.
        if (i - start >= kMaxDigits)
            return false;
        v = v * 10 + (s[i++] - '0');
    }
    if (i == start)
        return false;
    out = neg ? -v : v;
    return true;
}

// Summer time of the current year and the values in force now, from the rule.
void tz_apply_rule(ParseTzState* st)
{
    // The clock is read once, so the year of the rule points and the moment compared with them
    // belong together.
    time_t now = time(nullptr);
    int year = local_year(now);
    struct tm tm;
    st->dst_start = parse_make_time(&tm, year, st->start.month, st->start.week, st->start.day, st->start.time);
    st->dst_end = parse_make_time(&tm, year, st->end.month, st->end.week, st->end.day, st->end.time);
    // An empty dst_name means the zone has no summer time, whatever the rule points say.
    st->isdst = st->dst_name[0] && in_summer(now, st->dst_start, st->dst_end);
    const char* name = st->isdst ? st->dst_name : st->std_name;
    std::memmove(st->name, name, PARSE_TZ_NAME_SIZE);
    st->offset = st->isdst ? st->dst_offset : st->std_offset;
    // west counts the other way, hence the sign. For west -60 and a shift of 3600 in summer, 60 +
    // 60 = 120 minutes gives 200.
    st->offset_hhmm = hhmm_of_minutes(-st->west + (st->isdst ? st->shift / 60 : 0));
}

bool summer_at(time_t t)
{
    struct tm tm;
    return localtime_r(&t, &tm) && tm.tm_isdst > 0;
}

// The first second of (lo, hi] whose summer-time state is not that of lo.
time_t find_change(time_t lo, time_t hi)
{
    const bool at_lo = summer_at(lo);
    // lo keeps the state it began with and hi the other one, so the caller must pass a span whose
    // ends differ. Each step halves the span, and a day of 86400 seconds takes at most 17 of them.
    while (hi - lo > 1)
    {
        time_t mid = lo + (hi - lo) / 2;
        if (summer_at(mid) == at_lo)
            lo = mid;
        else
            hi = mid;
    }
    return hi;
}

// The local zone as the C library has it (TZ in its own forms, or /etc/localtime).
void tz_from_runtime(ParseTzState* st)
{
    // localtime_r need not read TZ itself, so tzset has to come first.
    tzset();
    *st = ParseTzState{};
    st->present = 1;
    st->from_runtime = 1;

    time_t now = time(nullptr);
    struct tm tn;
    if (!localtime_r(&now, &tn))
        return;
    // The scan runs from local midnight on 1 January to the same moment a year later. A tm_isdst
    // of -1 lets mktime find out whether summer time holds there, as it does in January in the
    // south.
    struct tm jan = {};
    jan.tm_year = tn.tm_year;
    jan.tm_mday = 1;
    jan.tm_isdst = -1;
    struct tm next = jan;
    next.tm_year++;
    time_t t0, t1;
    // Without both ends the span becomes empty, the loop below does not run, and only the values
    // of the present moment are used.
    if (!make_local(&jan, &t0) || !make_local(&next, &t1))
        t0 = t1 = now;

    // Standard and summer-time offsets and names from moments of each kind this year.
    long std_off = tn.tm_gmtoff, dst_off = tn.tm_gmtoff;
    // The present moment supplies one kind, and the scan looks for the other. If it finds no
    // standard time, the standard offset stays equal to the present one and the shift is 0.
    std::string std_name = tn.tm_zone ? tn.tm_zone : "", dst_name;
    bool have_std = tn.tm_isdst <= 0, have_dst = tn.tm_isdst > 0;
    if (have_dst)
        dst_name = std_name;
    bool prev = summer_at(t0);
    // Samples one moment a day and compares it with the one before; two changes within the same
    // day would cancel out and go unseen.
    for (time_t t = t0; t < t1; t += 86400)
    {
        time_t u = std::min<time_t>(t + 86400, t1);
        struct tm tu;
        const bool known = localtime_r(&u, &tu) != nullptr;
        const bool cur = known && tu.tm_isdst > 0;
        if (known)
        {
            if (!cur && !have_std)
            {
                std_off = tu.tm_gmtoff;
                std_name = tu.tm_zone ? tu.tm_zone : "";
                have_std = true;
            }
            if (cur && !have_dst)
            {
                dst_off = tu.tm_gmtoff;
                dst_name = tu.tm_zone ? tu.tm_zone : "";
                have_dst = true;
            }
        }
        // The change lies between the two samples, which is what find_change needs. If the year
        // has several changes of one kind, the last one stays.
        if (cur != prev)
        {
            time_t at = find_change(t, u);
            if (cur)
                st->dst_start = at;
            else
                st->dst_end = at;
        }
        prev = cur;
    }
    if (!have_dst)
        dst_off = std_off;

    // For a zone one hour east with summer time, std_off 3600 and dst_off 7200 give west -60,
    // offsets 100 and 200, and shift 3600.
    st->west = static_cast<int>(-std_off / 60);
    st->std_offset = units_of_minutes(std_off / 60);
    st->dst_offset = units_of_minutes(dst_off / 60);
    st->shift = static_cast<int>(dst_off - std_off);
    set_name(st->std_name, std_name);
    set_name(st->dst_name, dst_name);
    st->isdst = tn.tm_isdst > 0;
    set_name(st->name, tn.tm_zone ? tn.tm_zone : "");
    st->offset = units_of_minutes(tn.tm_gmtoff / 60);
    st->offset_hhmm = hhmm_of_minutes(tn.tm_gmtoff / 60);
}

// The local offset for the moment a message arrived (0: now).
int local_offset_at(long arrival)
{
    const ParseTzState& st = g_parse_tz;
    if (arrival == 0 || !st.present)
        return st.offset;
    time_t t = static_cast<time_t>(arrival);
    if (st.from_runtime)
    {
        // The C library knows the offset of that very moment, so its answer is preferred to the
        // stored standard and summer offsets.
        struct tm tm;
        return localtime_r(&t, &tm) ? units_of_minutes(tm.tm_gmtoff / 60) : st.offset;
    }
    if (!st.dst_name[0])
        return st.std_offset;
    // dst_start and dst_end cover the year in which the state was read, so the rule is worked out
    // again for the year of arrival. If a point cannot be made, in_summer says no and standard
    // time applies.
    int year = local_year(t);
    struct tm tm;
    time_t start = parse_make_time(&tm, year, st.start.month, st.start.week, st.start.day, st.start.time);
    time_t end = parse_make_time(&tm, year, st.end.month, st.end.week, st.end.day, st.end.time);
    return in_summer(t, start, end) ? st.dst_offset : st.std_offset;
}

std::string format_moment(time_t t)
{
    struct tm tm;
    char buf[64];
    if (!localtime_r(&t, &tm) || !strftime(buf, sizeof buf, "%a, %b %d %Y %T (%Z)", &tm))
        return "?";
    return buf;
}

} // namespace

// ---------------------------------------------------------------------------------------------

int parse_tz_read(const char* text, ParseTzState* state)
{
    if (!text || !state)
        return 0;
    std::string_view s(text);
    size_t i = 0;
    // The name is all that precedes the first digit or sign. A text with neither, such as
    // "Europe/Berlin", is taken whole and then fails for want of hours.
    while (i < s.size() && !is_digit(s[i]) && s[i] != '-' && s[i] != '+')
        i++;
    if (i == 0)
        return 0;
    std::string_view std_name = s.substr(0, i);

    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        neg = s[i++] == '-';
    long hours = 0, minutes = 0;
    size_t start = i;
    while (i < s.size() && is_digit(s[i]) && i - start < 3)
        hours = hours * 10 + (s[i++] - '0');
    // Up to three digits are read and a fourth fails, so "005" is allowed but the value may not
    // exceed 24.
    if (i == start || (i < s.size() && is_digit(s[i])) || hours > 24)
        return 0;
    if (i < s.size() && s[i] == ':')
    {
        start = ++i;
        while (i < s.size() && is_digit(s[i]) && i - start < 2)
            minutes = minutes * 10 + (s[i++] - '0');
        if (i == start || (i < s.size() && is_digit(s[i])) || minutes > 59)
            return 0;
    }

    ParseTzState st = {};
    st.start = kDefaultStart;
    st.end = kDefaultEnd;
    std::string_view dst_name;
    if (i < s.size())
    {
        size_t comma = s.find(',', i);
        // A summer-time name must be there and be followed by a comma: "EST5EDT" has no comma and
        // returns 0, which sends parse_env_tz to the C library.
        if (comma == i || comma == std::string_view::npos)
            return 0;
        dst_name = s.substr(i, comma - i);
        i = comma;
        long v[9];
        // Each number needs its own comma in front. A POSIX rule such as
        // "CET-1CEST,M3.5.0,M10.5.0" fails here, as "M" is no number.
        for (long& x : v)
        {
            if (i >= s.size() || s[i] != ',')
                return 0;
            i++;
            if (!read_number(s, i, x))
                return 0;
        }
        while (i < s.size() && is_space(s[i]))
            i++;
        if (i != s.size() || v[8] < -86400 || v[8] > 86400)
            return 0;
        for (long x : v)
            if (x < -100000000 || x > 100000000)
                return 0;
        st.start = {static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3])};
        st.end = {static_cast<int>(v[4]), static_cast<int>(v[5]), static_cast<int>(v[6]), static_cast<int>(v[7])};
        st.shift = static_cast<int>(v[8]);
    }

    st.present = 1;
    // TZ counts west as positive: "IST-5:30" gives west -330 and a std_offset of 550, "EST5" gives
    // 300 and -500.
    st.west = static_cast<int>((neg ? -1 : 1) * (hours * 60 + minutes));
    st.std_offset = units_of_minutes(-st.west);
    // 36 seconds are a hundredth of an hour, so a shift of 3600 adds 100.
    st.dst_offset = st.std_offset + st.shift / 36;
    set_name(st.std_name, std_name);
    set_name(st.dst_name, dst_name);
    // Needs the names, rule, west, shift and both offsets, so it comes last; *state is written
    // only after it, which leaves it untouched on every failure above.
    tz_apply_rule(&st);
    *state = st;
    return 1;
}

void parse_env_tz()
{
    const char* tz = std::getenv("TZ");
    ParseTzState st = {};
    if (!tz || !parse_tz_read(tz, &st))
        tz_from_runtime(&st);
    g_parse_tz = st;

    // The minutes are taken from the absolute value, so west -330 is logged as -5:30 and not with
    // a second minus sign.
    int west = st.west < 0 ? -st.west : st.west;
    log_vwrite(4, 1, "parse_env_tz: tz [%s %d:%02d %s %d %d %d %d %d %d %d %d]. dst shift [%d].", st.std_name,
               st.west / 60, west % 60, st.dst_name, st.start.month, st.start.week, st.start.day, st.start.time,
               st.end.month, st.end.week, st.end.day, st.end.time, st.shift);
    log_vwrite(4, 1, "parse_env_tz: isdst [%d]. sdst [%s]. tm_dst_end [%s].", st.isdst,
               format_moment(st.dst_start).c_str(), format_moment(st.dst_end).c_str());
    log_vwrite(4, 1, "parse_env_tz: TZ offset [%d], TZ str [%s].", st.offset / 100, st.name);
}

time_t ParseHeaderDate(const char* value, char* date_buf, char* time_buf)
{
    DateFields f = {};
    bool found = false;
    if (value && *value)
    {
        // The fuller forms come first, because a form without seconds would also match a value
        // that has them and lose them.
        const bool forms[4][2] = {{true, true}, {true, false}, {false, true}, {false, false}};
        for (const auto& form : forms)
            if (scan_form(value, form[0], form[1], f))
            {
                found = true;
                break;
            }
    }
    int month = found ? month_of(f.month) : -1;
    if (month >= 0 && f.year >= 0)
    {
        struct tm tm = {};
        tm.tm_year = UtilsFullYear(f.year) - 1900;
        tm.tm_mon = month;
        tm.tm_mday = f.day;
        tm.tm_hour = f.hour;
        tm.tm_min = f.minute;
        tm.tm_sec = f.second;

        // Fields out of range carry over on the calendar alone: the value's own time may lie
        // in an hour that the local zone skips.
        time_t wall, t;
        // timegm normalises tm in place, so 30 Feb 2023 becomes 2 March; the year is checked
        // afterwards because such a carry can change it.
        if (make_utc(&tm, &wall) && year_in_range(tm))
        {
            int why;
            int zone = zone_of(value, &why);
            bool ok = true;
            if (zone != PARSE_TZ_NONE)
                t = wall - static_cast<time_t>(zone) * 36;
            else
            {
                // mktime may move a time that falls in a local gap, so it works on a copy and the
                // texts keep the value's own time.
                struct tm local = tm;
                local.tm_isdst = -1;
                ok = make_local(&local, &t);
            }
            if (ok)
            {
                write_texts(tm, date_buf, time_buf);
                return t;
            }
        }
    }
    // Reached when the form, month, year or conversion fails; nothing has been written to the
    // buffers by then.
    time_t now = time(nullptr);
    struct tm tm;
    if (localtime_r(&now, &tm))
        write_texts(tm, date_buf, time_buf);
    return now;
}

int parse_extract_time_zone(const char* value)
{
    int why;
    int zone = zone_of(value, &why);
    // why tells which step of zone_of gave up. A null value is logged as an empty text, since %s
    // needs a string.
    if (zone == PARSE_TZ_NONE)
        log_vwrite(1, 2, "parse_extract_time_zone(%02d): %d Bogus Date entry [%s]", UtilsThreadId(), why,
                   value ? value : "");
    return zone;
}

void parse_adjust_tz(const char* time_text, char* time_out, const char* date_text, char* date_out, int zone,
                     long arrival)
{
    // From zone -500 to a local offset of 100 the shift is 600 * 36 = 21600 seconds, so 20:00
    // becomes 02:00 on the next day. An unknown zone gives 0, which leads to the plain copy.
    const long shift = zone == PARSE_TZ_NONE ? 0 : (static_cast<long>(local_offset_at(arrival)) - zone) * 36;
    int y, mo, d, h, mi, se;
    Scanner ds{date_text ? date_text : ""};
    Scanner ts{time_text ? time_text : ""};
    if (shift != 0 && ds.number(y) && ds.literal('-') && ds.number(mo) && ds.literal('-') && ds.number(d) &&
        ts.number(h) && ts.literal(':') && ts.number(mi) && ts.literal(':') && ts.number(se))
    {
        struct tm tm = {};
        tm.tm_year = y - 1900;
        tm.tm_mon = mo - 1;
        tm.tm_mday = d;
        tm.tm_hour = h;
        tm.tm_min = mi;
        tm.tm_sec = se;
        // Calendar arithmetic on the texts: the local zone's own gaps play no part.
        time_t t;
        struct tm out;
        // The year is checked twice because the shift can carry a date near New Year out of the
        // range. The sum is formed inside the condition, after make_utc has set t.
        if (year_in_range(tm) && make_utc(&tm, &t) && (t += shift, gmtime_r(&t, &out)) && year_in_range(out))
        {
            // All numbers have been read from the texts by now, so the outputs may overwrite the
            // inputs.
            write_texts(out, date_out, time_out);
            return;
        }
        log_vwrite(1, 4, "parse_adjust_tz: localtime() could not convert the time");
    }
    copy_text(time_out, time_text);
    copy_text(date_out, date_text);
}

time_t parse_make_time(struct tm* tm, int year, int month, int week, int day, int seconds)
{
    struct tm local;
    if (!tm)
        tm = &local;
    *tm = {};
    if (month < 0)
        month = -month;
    // Brings a week outside -4 to 4 back into that range: 7 becomes 2, -6 becomes -1, and 5
    // becomes 0, which makes day a day of the month.
    if (week < -4 || week > 4)
        week %= 5;
    if (week == 0)
    {
        if (day < 1 || day > 31)
            day = 1;
    }
    else
    {
        // Wraps the weekday into 0 to 6, so 7 is Sunday and -1 is Saturday; the remainder of a
        // negative number is negative in C++, hence the added 7.
        day %= 7;
        if (day < 0)
            day += 7;
    }
    time_t t = -1;
    bool ok = false;
    if (year >= 1 && year <= 9999 && month <= 100000)
    {
        tm->tm_year = year - 1900;
        tm->tm_mon = week < 0 ? month : month - 1; // a negative week counts back from the next month
        // Starts on the last day the wanted week can have: day 14 for week 2, and day 0 of the
        // next month, which mktime turns into the last day of this one, for week -1.
        tm->tm_mday = week > 0 ? week * 7 : week < 0 ? (week + 1) * 7 : day;
        tm->tm_hour = seconds / 3600;
        tm->tm_min = seconds / 60 % 60;
        tm->tm_sec = seconds % 60;
        tm->tm_isdst = -1;
        ok = make_local(tm, &t);
        if (ok && week != 0)
        {
            // Back to the wanted weekday within the week that ends here.
            tm->tm_mday -= (tm->tm_wday - day + 7) % 7;
            // The first mktime has set the flag for the starting day; the day now wanted may lie
            // on the other side of a change, so it has to be worked out again.
            tm->tm_isdst = -1;
            ok = make_local(tm, &t);
        }
    }
    if (!ok)
    {
        t = -1;
        log_vwrite(1, 5, "parse_make_time: mktime() failed");
    }
    return t;
}
