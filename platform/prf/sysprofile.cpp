// The per-user system profile (os2.ini): where it lives and the values it starts with.
#include <errno.h>
#include <langinfo.h>
#include <locale.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <mutex>

#include "platform/prf/prf_internal.h"

namespace {

// Face of the system fonts; DejaVu Sans is on every Debian desktop and close in width to the
// face the client's layouts were made for.
constexpr const char* kSystemFont = "9.DejaVu Sans";

// Creates the folder and any missing parents with mode 0700.
bool make_dirs(const std::string& dir)
{
    for (size_t i = 1; i <= dir.size(); i++)
    {
        if (i < dir.size() && dir[i] != '/')
            continue;
        std::string part = dir.substr(0, i);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st;
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string home_dir()
{
    if (const char* h = getenv("HOME"); h && *h)
        return h;
    struct passwd pw, *res = nullptr;
    char buf[4096];
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir)
        return res->pw_dir;
    return std::string();
}

// The mail store that the set-up makes: $CORVEL_MAILSTORE when it is set (none when it is not
// an absolute path), else corvel/mail in the XDG data folder; "" when there is none.
std::string default_mail_store()
{
    if (const char* own = getenv("CORVEL_MAILSTORE"))
        return own[0] == '/' ? own : "";
    if (const char* xdg = getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/')
        return std::string(xdg) + "/corvel/mail";
    std::string home = home_dir();
    return home.empty() ? std::string() : home + "/.local/share/corvel/mail";
}

std::string config_dir()
{
    if (const char* own = getenv("CORVEL_CONFIG_HOME"); own && *own)
        return own;
    if (const char* xdg = getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        return std::string(xdg) + "/corvel";
    std::string home = home_dir();
    return home.empty() ? std::string() : home + "/.config/corvel";
}

std::string program_dir()
{
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return std::string();
    std::string exe(buf, (size_t)n);
    size_t slash = exe.find_last_of('/');
    return slash == 0 ? "/" : exe.substr(0, slash);
}

// Replaces the composite conversions of a strftime format by their parts.
std::string expand_format(const char* fmt, const char* t_fmt_ampm)
{
    std::string out;
    for (const char* p = fmt ? fmt : ""; *p; p++)
    {
        if (p[0] != '%' || !p[1])
        {
            out += *p;
            continue;
        }
        switch (p[1])
        {
        case 'D': out += "%m/%d/%y"; break;
        case 'F': out += "%Y-%m-%d"; break;
        case 'T': out += "%H:%M:%S"; break;
        case 'R': out += "%H:%M"; break;
        case 'r': out += t_fmt_ampm && *t_fmt_ampm ? t_fmt_ampm : "%I:%M:%S %p"; break;
        default: out.append(p, 2); break;
        }
        p++;
    }
    return out;
}

struct Field
{
    char conv;    // the conversion letter
    bool nopad;   // written without leading zero (%e, %-d, %_d)
    size_t begin; // where the conversion starts in the format
    size_t end;   // just past it
};

// The conversions of a format in order, with their flags, width and E/O modifiers read.
std::vector<Field> fields_of(const std::string& f)
{
    std::vector<Field> out;
    for (size_t i = 0; i < f.size(); i++)
    {
        if (f[i] != '%')
            continue;
        size_t j = i + 1;
        bool nopad = false;
        for (; j < f.size() && std::strchr("-_0^#", f[j]); j++)
            nopad |= f[j] == '-' || f[j] == '_';
        while (j < f.size() && std::isdigit((unsigned char)f[j]))
            j++;
        while (j < f.size() && (f[j] == 'E' || f[j] == 'O'))
            j++;
        if (j >= f.size())
            break;
        if (f[j] != '%')
            out.push_back(Field{f[j], nopad || f[j] == 'e' || f[j] == 'k' || f[j] == 'l', i, j + 1});
        i = j;
    }
    return out;
}

// The text between the first two conversions, when it is one ASCII mark (blanks around it
// dropped); fallback otherwise.
std::string separator(const std::string& f, const std::vector<Field>& fl, const char* fallback)
{
    if (fl.size() < 2)
        return fallback;
    std::string s = f.substr(fl[0].end, fl[1].begin - fl[0].end);
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    while (!s.empty() && s.front() == ' ')
        s.erase(0, 1);
    if (s.size() == 1 && std::ispunct((unsigned char)s[0]))
        return s;
    return fallback;
}

// A marker text as OS/2 keeps it: at most 15 bytes, never cutting a UTF-8 character.
std::string marker(const char* s, const char* fallback)
{
    std::string t = s && *s ? s : fallback;
    if (t.size() > 15)
    {
        size_t n = 15;
        while (n > 0 && ((unsigned char)t[n] & 0xC0) == 0x80)
            n--;
        t.resize(n);
    }
    return t;
}

struct SysValue
{
    const char* app;
    const char* key;
    std::string text;
};

std::vector<SysValue> defaults()
{
    const char* d_fmt = "%m/%d/%y";
    const char* t_fmt = "%H:%M:%S";
    const char* t_fmt_ampm = "%I:%M:%S %p";
    const char* am = "AM";
    const char* pm = "PM";
    locale_t loc = newlocale(LC_TIME_MASK, "", (locale_t)0);
    if (loc)
    {
        d_fmt = nl_langinfo_l(D_FMT, loc);
        t_fmt = nl_langinfo_l(T_FMT, loc);
        t_fmt_ampm = nl_langinfo_l(T_FMT_AMPM, loc);
        am = nl_langinfo_l(AM_STR, loc);
        pm = nl_langinfo_l(PM_STR, loc);
    }
    PrfNational n = prf_national_from_formats(d_fmt, t_fmt, t_fmt_ampm, am, pm);
    if (loc)
        freelocale(loc);
    return {
        {"PM_National", "iDate", n.iDate},
        {"PM_National", "iTime", n.iTime},
        {"PM_National", "iLzero", n.iLzero},
        {"PM_National", "s1159", n.s1159},
        {"PM_National", "s2359", n.s2359},
        {"PM_National", "sDate", n.sDate},
        {"PM_National", "sTime", n.sTime},
        {"PM_SystemFonts", "WindowText", kSystemFont},
        {"PM_SystemFonts", "DefaultFont", kSystemFont},
        {"Corvel3", "InstallRoot", program_dir()},
        {"Corvel3", "InstallMailstore", default_mail_store()},
    };
}

// Adds every application of the defaults that the profile lacks (an application that is there
// is left as it is, even when keys of it are missing).
ULONG fill(PrfProfile& p)
{
    std::vector<SysValue> vals = defaults();
    bool install_written = false;
    ULONG rc = prf_update(p, [&](std::vector<PRFAPP>& apps) {
        std::vector<std::string> present;
        for (const PRFAPP& a : apps)
            present.push_back(a.name);
        bool changed = false;
        for (const SysValue& v : vals)
        {
            bool had = false;
            for (const std::string& n : present)
                had |= n == v.app;
            if (had)
                continue;
            if (apps.empty() || apps.back().name != v.app)
                apps.push_back(PRFAPP{v.app, {}});
            apps.back().keys.push_back(PRFKEY{v.key, v.text + '\0'});
            changed = true;
            install_written |= std::strcmp(v.key, "InstallMailstore") == 0;
        }
        return changed;
    });
    // The set-up of a new user: the recorded mail store exists, so that a start from the
    // desktop (in the home folder) opens it.
    if (install_written)
        for (const SysValue& v : vals)
            if (std::strcmp(v.key, "InstallMailstore") == 0 && !v.text.empty())
                make_dirs(v.text);
    return rc;
}

} // namespace

PrfNational prf_national_from_formats(const char* d_fmt, const char* t_fmt, const char* t_fmt_ampm,
                                      const char* am, const char* pm)
{
    PrfNational n;
    std::string df = expand_format(d_fmt, t_fmt_ampm);
    std::vector<Field> dfl = fields_of(df);
    size_t day = SIZE_MAX, month = SIZE_MAX, year = SIZE_MAX;
    bool nopad = false;
    for (size_t i = 0; i < dfl.size(); i++)
    {
        char c = dfl[i].conv;
        if ((c == 'd' || c == 'e') && day == SIZE_MAX)
        {
            day = i;
            nopad |= dfl[i].nopad;
        }
        else if ((c == 'm' || c == 'b' || c == 'B' || c == 'h') && month == SIZE_MAX)
        {
            month = i;
            nopad |= c == 'm' && dfl[i].nopad;
        }
        else if ((c == 'y' || c == 'Y') && year == SIZE_MAX)
            year = i;
    }
    if (year != SIZE_MAX && year < day && year < month)
        n.iDate = "2";
    else if (day < month)
        n.iDate = "1";
    else
        n.iDate = "0";
    n.iLzero = nopad ? "0" : "1";
    n.sDate = separator(df, dfl, "-");

    std::string tf = expand_format(t_fmt, t_fmt_ampm);
    std::vector<Field> tfl = fields_of(tf);
    bool twelve = false;
    for (const Field& f : tfl)
        twelve |= f.conv == 'I' || f.conv == 'l' || f.conv == 'p' || f.conv == 'P';
    n.iTime = twelve ? "0" : "1";
    n.sTime = separator(tf, tfl, ":");
    n.s1159 = marker(am, "AM");
    n.s2359 = marker(pm, "PM");
    return n;
}

std::string PlatSystemProfilePath()
{
    std::string dir = config_dir();
    return dir.empty() ? std::string() : dir + "/os2.ini";
}

std::shared_ptr<PrfProfile> prf_system_profile(ULONG* err)
{
    static std::mutex m;
    static std::string cur_path;
    static std::shared_ptr<PrfProfile> cur;
    std::lock_guard<std::mutex> g(m);
    std::string path = PlatSystemProfilePath();
    if (cur && path == cur_path)
        return cur;
    if (path.empty() || !make_dirs(path.substr(0, path.find_last_of('/'))))
    {
        *err = PRF_ERROR_OPEN;
        return nullptr;
    }
    std::shared_ptr<PrfProfile> p = prf_open_shared(path.c_str(), err);
    if (!p)
        return nullptr;
    // When the defaults cannot be written the profile is used as it is; the next process tries
    // again.
    fill(*p);
    cur = p;
    cur_path = path;
    return cur;
}
