// The Date parser, the zone reader and the conversion to local time, over any value; and the
// OS/2-form TZ reader.
//
// Input: the Date value up to the first zero byte; after it, when present, a TZ text for
// parse_tz_read. The buffers are exactly PARSE_DATE_TEXT_SIZE bytes, so an overrun shows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "format/date.h"

namespace {

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

bool all_digits(const char* s, size_t from, size_t to)
{
    for (size_t i = from; i < to; i++)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

// "YYYY-MM-DD" and "HH:MM:SS".
void check_texts(const char* date, const char* time)
{
    check(std::strlen(date) == 10 && date[4] == '-' && date[7] == '-' && all_digits(date, 0, 4) &&
          all_digits(date, 5, 7) && all_digits(date, 8, 10));
    check(std::strlen(time) == 8 && time[2] == ':' && time[5] == ':' && all_digits(time, 0, 2) &&
          all_digits(time, 3, 5) && all_digits(time, 6, 8));
}

bool init()
{
    setenv("TZ", "CET-1CEST,3,-1,0,7200,10,-1,0,10800,3600", 1);
    tzset();
    parse_env_tz();
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = init();
    (void)ready;
    if (size > 65536)
        return 0;
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t nul = input.find('\0');
    std::string value = input.substr(0, nul);

    std::vector<char> date(PARSE_DATE_TEXT_SIZE), time(PARSE_DATE_TEXT_SIZE);
    ParseHeaderDate(value.c_str(), date.data(), time.data());
    check_texts(date.data(), time.data());

    int zone = parse_extract_time_zone(value.c_str());
    check(zone == PARSE_TZ_NONE || (zone > -2400 && zone < 2400));

    // As the header summary does it, at arrival times before, in and after summer time.
    uint32_t h = 2166136261u;
    for (unsigned char c : value)
        h = (h ^ c) * 16777619u;
    const long arrivals[] = {0, 1057000000L + static_cast<long>(h % 31536000u), 2145000000L};
    for (long arrival : arrivals)
    {
        std::vector<char> d2(date), t2(time);
        parse_adjust_tz(t2.data(), t2.data(), d2.data(), d2.data(), zone, arrival);
        check_texts(d2.data(), t2.data());
    }

    // Whatever the texts, the outputs stay within their buffers.
    std::vector<char> d3(PARSE_DATE_TEXT_SIZE), t3(PARSE_DATE_TEXT_SIZE);
    parse_adjust_tz(value.c_str(), t3.data(), value.c_str(), d3.data(), static_cast<int>(h % 4000) - 2000,
                    static_cast<long>(h));
    check(std::strlen(t3.data()) < PARSE_DATE_TEXT_SIZE && std::strlen(d3.data()) < PARSE_DATE_TEXT_SIZE);

    if (nul != std::string::npos)
    {
        std::string tz = input.substr(nul + 1);
        tz = tz.substr(0, tz.find('\0'));
        ParseTzState st = {};
        if (parse_tz_read(tz.c_str(), &st))
        {
            check(st.present == 1 && st.from_runtime == 0);
            check(std::strlen(st.name) < PARSE_TZ_NAME_SIZE && std::strlen(st.std_name) < PARSE_TZ_NAME_SIZE &&
                  std::strlen(st.dst_name) < PARSE_TZ_NAME_SIZE);
            check(st.std_offset > -2500 && st.std_offset < 2500);
        }
    }
    return 0;
}
