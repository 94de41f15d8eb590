// Internals shared by profile.cpp and sysprofile.cpp.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/prf/prf.h"

// One open profile file, shared by every handle on it.
struct PrfProfile;

// Opens (or finds already open) the profile at path. nullptr with *err set on failure.
std::shared_ptr<PrfProfile> prf_open_shared(PCSZ path, ULONG* err);

// Changes a profile as one write: edit gets a copy of the applications and returns whether it
// changed anything; the file is rewritten once and the copy taken over only when that worked.
ULONG prf_update(PrfProfile& p, const std::function<bool(std::vector<PRFAPP>&)>& edit);

// The system profile, opened and filled in on first use (sysprofile.cpp); nullptr with *err.
std::shared_ptr<PrfProfile> prf_system_profile(ULONG* err);

// National values derived from the locale's formats (nl_langinfo D_FMT, T_FMT, T_FMT_AMPM,
// AM_STR, PM_STR); each a text as stored under PM_National.
struct PrfNational
{
    std::string iDate;  // "0" month-day-year, "1" day-month-year, "2" year-month-day
    std::string iTime;  // "0" 12-hour, "1" 24-hour
    std::string iLzero; // "1" when days and months are written with leading zeros
    std::string s1159;
    std::string s2359;
    std::string sDate;
    std::string sTime;
};
PrfNational prf_national_from_formats(const char* d_fmt, const char* t_fmt, const char* t_fmt_ampm,
                                      const char* am, const char* pm);
