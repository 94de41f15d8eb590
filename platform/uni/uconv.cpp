// Conversion objects between code pages and UCS-2 (UTF-16, host order) on iconv, and the
// process code page.
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/handle_table.h"
#include "platform/uni/uni.h"

namespace {

// Converts text between code pages and UCS-2 with a pair of iconv descriptors per object, and
// keeps the process code page, taken from an override or else from the locale environment.
// Creating an object resolves the name before "@", applies the modifiers after it, opens both
// directions and enters the finished object in a handle table. A conversion looks the handle up,
// locks that object and runs a loop that settles by itself the input iconv rejects. The caller's
// pointers and counts then move by what was done, even when the loop stops early with an error.
constexpr const char* kUcsName = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

enum : unsigned
{
    // Bytes 0x80-0x9F that the character set leaves undefined stand for the C1 controls
    // U+0080-U+009F, so every byte converts and comes back.
    CP_C1 = 1,
    // Not the code page of its character set for locale look-ups (another entry is).
    CP_NOREV = 2,
};

// Several numbers can share one iconv name, as 932 and 943 share CP932. A search by number tells
// them apart, while a search by name relies on CP_NOREV to leave one of them.
struct CodePage
{
    ULONG cp;
    const char* iconv; // null: UCS-2 itself
    unsigned flags;
};

// The code pages with a converter, by number.
const CodePage kCodePages[] = {
    {367, "ANSI_X3.4-1968", CP_NOREV},
    {437, "CP437", 0},
    {737, "CP737", 0},
    {775, "CP775", 0},
    {813, "ISO-8859-7", 0},
    {819, "ISO-8859-1", 0},
    {850, "CP850", 0},
    {852, "CP852", 0},
    {855, "CP855", 0},
    {857, "CP857", 0},
    {858, "CP858", 0},
    {860, "CP860", 0},
    {861, "CP861", 0},
    {862, "CP862", 0},
    {863, "CP863", 0},
    {864, "CP864", 0},
    {865, "CP865", 0},
    {866, "CP866", 0},
    {869, "CP869", 0},
    {874, "CP874", CP_C1},       // Thai: TIS-620 and ISO-8859-11 plus the Windows additions
    {878, "KOI8-R", 0},
    {912, "ISO-8859-2", 0},
    {913, "ISO-8859-3", 0},
    {914, "ISO-8859-4", 0},
    {915, "ISO-8859-5", 0},
    {916, "ISO-8859-8", 0},
    {919, "ISO-8859-10", 0},
    {920, "ISO-8859-9", 0},
    {921, "ISO-8859-13", 0},
    {923, "ISO-8859-15", 0},
    {932, "CP932", CP_NOREV},
    {943, "CP932", 0},           // Shift-JIS with the NEC and IBM rows; 0x5C and 0x7E are ASCII
    {949, "CP949", 0},
    {950, "CP950", 0},
    {954, "EUC-JP", 0},
    {964, "EUC-TW", 0},
    {970, "EUC-KR", 0},
    {1004, "CP1252", CP_C1 | CP_NOREV}, // Latin-1 with the Windows characters in 0x80-0x9F
    {1089, "ISO-8859-6", 0},
    {1125, "CP1125", 0},
    {1168, "KOI8-U", 0},
    {1200, nullptr, 0},
    {1208, "UTF-8", 0},
    {1250, "CP1250", CP_C1},
    {1251, "CP1251", CP_C1},
    {1252, "CP1252", CP_C1},
    {1253, "CP1253", CP_C1},
    {1254, "CP1254", CP_C1},
    {1255, "CP1255", CP_C1},
    {1256, "CP1256", CP_C1},
    {1257, "CP1257", CP_C1},
    {1258, "CP1258", CP_C1},
    {1275, "MACINTOSH", 0},
    {1363, "CP949", CP_NOREV},
    {1381, "GB2312", CP_NOREV},
    {1383, "GB2312", 0},
    {1386, "GBK", 0},
    {1392, "GB18030", 0},
    {5488, "GB18030", CP_NOREV},
};

// Null means the number is not listed. Entry 1200 is found but has a null iconv name, so callers
// test the entry and the name separately.
const CodePage* find_code_page(ULONG cp)
{
    for (const CodePage& e : kCodePages)
        if (e.cp == cp)
            return &e;
    return nullptr;
}

// Changes ASCII letters only and, unlike toupper, does not depend on the locale, so names compare
// alike under every language setting.
char ascii_upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equal_nocase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (ascii_upper(a[i]) != ascii_upper(b[i]))
            return false;
    return true;
}

// Upper case without "-", "_", "." and blanks: "iso-8859-1" and "ISO8859_1" are one name.
std::string squeeze(std::string_view s)
{
    std::string r;
    for (char c : s)
        if (c != '-' && c != '_' && c != '.' && c != ' ')
            r += ascii_upper(c);
    return r;
}

// Code page of a locale's character set; 1208 for ASCII, UTF-8 and the unknown ones.
ULONG code_page_of_codeset(std::string_view codeset)
{
    // These names are compared with squeezed text, so a new one must be in upper case without "-",
    // "_", "." or blanks, or it can never match.
    static const struct
    {
        const char* name;
        ULONG cp;
    } aliases[] = {
        {"SJIS", 943},     {"SHIFTJIS", 943}, {"BIG5", 950},  {"TIS620", 874},
        {"ISO885911", 874}, {"UHC", 949},      {"EUCCN", 1383},
    };
    std::string s = squeeze(codeset);
    for (const auto& a : aliases)
        if (s == a.name)
            return a.cp;
    // Skipping CP_NOREV entries makes the answer independent of table order: "CP1252" gives 1252
    // although 1004 stands earlier with the same name, and "GB2312" gives 1383, not 1381.
    // "ANSI_X3.4-1968" matches only the skipped 367 and so ends at 1208.
    for (const CodePage& e : kCodePages)
        if (e.iconv && !(e.flags & CP_NOREV) && s == squeeze(e.iconv))
            return e.cp;
    return 1208;
}

// Asks a temporary locale object built from the environment, which leaves the program's own locale
// as it is. The name passed in matters only when that locale cannot be created.
ULONG locale_code_page_uncached(const std::string& locale_name)
{
    std::string codeset;
    if (locale_t loc = newlocale(LC_CTYPE_MASK, "", locale_t(0)))
    {
        // The text belongs to the locale object, so it is copied before freelocale.
        codeset = nl_langinfo_l(CODESET, loc);
        freelocale(loc);
    }
    else
    {
        // Not installed: take the character set from the name (language_TERRITORY.SET@mod).
        size_t dot = locale_name.find('.');
        // For "de_DE.ISO-8859-1@euro" the dot is at 5 and the "@" at 16, so 10 characters are
        // taken: "ISO-8859-1". Without "@" the count becomes huge and substr stops at the end of
        // the name.
        if (dot != std::string::npos)
            codeset = locale_name.substr(dot + 1, locale_name.find('@', dot) - dot - 1);
    }
    return code_page_of_codeset(codeset);
}

// Looks at the environment on every call, so a changed variable is noticed, but does the costly
// look-up only for a new name. A thread's own last answer needs no lock; behind it stands one
// answer shared by all threads under a mutex.
ULONG locale_code_page()
{
    const char* found = "";
    // The order is the one POSIX gives for the character type category: LC_ALL overrides LC_CTYPE,
    // which overrides LANG. An empty variable counts as unset.
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"})
    {
        const char* v = std::getenv(var);
        if (v && *v)
        {
            found = v;
            break;
        }
    }
    // Each thread remembers its last answer: the same name gives the same code page.
    thread_local std::string t_name;
    // Zero means no answer yet. The test is needed because t_name starts empty and would otherwise
    // match the empty name used when no variable is set. A real answer is never zero, since
    // unknown character sets give 1208.
    thread_local ULONG t_cp = 0;
    if (t_cp && t_name == found)
        return t_cp;
    std::string name = found;
    static std::mutex m;
    // Does for the shared answer what a zero t_cp does for the thread's: an empty cached_name
    // alone could also be a real, remembered name.
    static bool valid = false;
    static std::string cached_name;
    static ULONG cached_cp = 0;
    std::lock_guard<std::mutex> g(m);
    if (!valid || name != cached_name)
    {
        cached_cp = locale_code_page_uncached(name);
        cached_name = name;
        valid = true;
    }
    t_name = name;
    t_cp = cached_cp;
    return cached_cp;
}

// Zero means that the locale decides. Being atomic, it can be read for each conversion object
// created without taking a lock.
std::atomic<ULONG> g_cp_override{0};

// ---------------------------------------------------------------------------------------------
// Handles: an object is named by its number in the handle table, not its address, so a freed
// handle is never taken for a live object.

struct HandleTable
{
    std::mutex m;
    PlatHandleTable<std::shared_ptr<UconvObjectRec>> objs{PLAT_HANDLE_UCONV};
};

// The table is allocated once and not deleted, so it still exists for calls made from static
// destructors while the process ends.
HandleTable& handles()
{
    static HandleTable* t = new HandleTable;
    return *t;
}

} // namespace

// State behind one handle. The flags and substitutes are filled in before the handle is given out
// and do not change afterwards; the descriptors carry conversion state that changes with use.
struct UconvObjectRec
{
    // Held for a whole conversion, because an iconv descriptor keeps its shift state between calls
    // and two threads must not use it at once.
    std::mutex m;
    // The value -1 is what iconv_open returns on failure, so here it means not open. The
    // destructor relies on it to close just the directions that were opened, also after a creation
    // that failed halfway.
    iconv_t to_ucs = iconv_t(-1);
    iconv_t from_ucs = iconv_t(-1);
    unsigned flags = 0;
    bool sub_to_ucs = false;
    bool sub_from_ucs = false;
    // This value and subchar are used only when substitution is on for their direction; having a
    // default does not turn it on.
    UniChar subuni = 0xFFFD;
    std::string subchar = "?";

    ~UconvObjectRec()
    {
        if (to_ucs != iconv_t(-1))
            iconv_close(to_ucs);
        if (from_ucs != iconv_t(-1))
            iconv_close(from_ucs);
    }
};

namespace {

UconvObject handle_add(std::shared_ptr<UconvObjectRec> obj)
{
    HandleTable& t = handles();
    std::lock_guard<std::mutex> g(t.m);
    uintptr_t h = t.objs.add(std::move(obj));
    return reinterpret_cast<UconvObject>(h);
}

// Returns a shared reference copied under the table lock. The caller can then convert without
// holding that lock, and the object stays alive even if another thread frees the handle meanwhile.
std::shared_ptr<UconvObjectRec> handle_get(UconvObject h)
{
    uintptr_t v = reinterpret_cast<uintptr_t>(h);
    HandleTable& t = handles();
    std::lock_guard<std::mutex> g(t.m);
    std::shared_ptr<UconvObjectRec>* o = t.objs.get(v);
    return o ? *o : nullptr;
}

// Hands the table's reference to the caller, so the object is destroyed outside the table lock,
// and not before a conversion still running on it has dropped its own reference. Null means the
// handle was not in the table.
std::shared_ptr<UconvObjectRec> handle_remove(UconvObject h)
{
    uintptr_t v = reinterpret_cast<uintptr_t>(h);
    HandleTable& t = handles();
    std::lock_guard<std::mutex> g(t.m);
    std::shared_ptr<UconvObjectRec> o;
    t.objs.remove(v, &o);
    return o;
}

// ---------------------------------------------------------------------------------------------
// Names and modifiers

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = ascii_upper(c);
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads up to max_digits hex digits at s[pos]; false when there is none.
bool read_hex(std::string_view s, size_t& pos, size_t max_digits, unsigned& value)
{
    // On success pos is just past the digits read; when there are none it stays where it was.
    // Callers pass a limit of 2 or 4 digits, so value cannot overflow.
    size_t start = pos;
    value = 0;
    while (pos < s.size() && pos - start < max_digits && hex_value(s[pos]) >= 0)
        value = value * 16 + static_cast<unsigned>(hex_value(s[pos++]));
    return pos > start;
}

// Needs at least one character after the prefix, so a bare "0x" is refused here.
bool has_hex_prefix(std::string_view v)
{
    return v.size() > 2 && (v[0] == '\\' || v[0] == '0') && (v[1] == 'x' || v[1] == 'X');
}

// "\xNN[\xNN...]" (at most four bytes), "0xNN" or one literal character.
bool parse_subchar(std::string_view v, std::string& out)
{
    out.clear();
    // A single character is taken literally before any prefix is looked for, so "0" means the
    // digit character, byte 0x30, and not the value zero.
    if (v.size() == 1)
    {
        out = v;
        return true;
    }
    size_t pos = 0;
    while (pos < v.size())
    {
        // Every byte needs its own prefix: "\x81\x40" gives the two bytes 81 40, while "\x814"
        // stops at the "4" and is refused. Text left after four bytes is refused too.
        if (!has_hex_prefix(v.substr(pos)) || out.size() == 4)
            return false;
        pos += 2;
        unsigned b;
        if (!read_hex(v, pos, 2, b))
            return false;
        out += static_cast<char>(b);
    }
    return !out.empty();
}

// "\xNNNN", "0xNNNN" or one literal character.
bool parse_subuni(std::string_view v, UniChar& out)
{
    if (v.size() == 1)
    {
        out = static_cast<UniChar>(static_cast<unsigned char>(v[0]));
        return true;
    }
    if (!has_hex_prefix(v))
        return false;
    size_t pos = 2;
    unsigned u;
    // At most four digits fit a UniChar. With a fifth one pos stops short of the end and the value
    // is refused instead of being cut.
    if (!read_hex(v, pos, 4, u) || pos != v.size())
        return false;
    out = static_cast<UniChar>(u);
    return true;
}

// Reads the comma-separated key=value items from left to right, so a repeated key takes its last
// value. A bad value for a known key ends with ULS_BADATTR; an item without "=" is skipped. As
// commas separate items, a comma as the substitute has to be written "\x2C".
int apply_modifiers(std::string_view mods, UconvObjectRec& o)
{
    bool have_subchar = false, have_subuni = false, have_sub = false;
    bool sub_to = false, sub_from = false;
    while (!mods.empty())
    {
        size_t comma = mods.find(',');
        std::string_view item = mods.substr(0, comma);
        mods = comma == std::string_view::npos ? std::string_view() : mods.substr(comma + 1);
        size_t eq = item.find('=');
        if (eq == std::string_view::npos)
            continue;
        std::string_view key = item.substr(0, eq), value = item.substr(eq + 1);
        if (equal_nocase(key, "subchar"))
        {
            if (!parse_subchar(value, o.subchar))
                return ULS_BADATTR;
            have_subchar = true;
        }
        else if (equal_nocase(key, "subuni"))
        {
            if (!parse_subuni(value, o.subuni))
                return ULS_BADATTR;
            have_subuni = true;
        }
        else if (equal_nocase(key, "sub"))
        {
            have_sub = true;
            if (equal_nocase(value, "yes"))
                sub_to = sub_from = true;
            else if (equal_nocase(value, "no"))
                sub_to = sub_from = false;
            else if (equal_nocase(value, "to_ucs"))
                sub_to = true, sub_from = false;
            else if (equal_nocase(value, "from_ucs"))
                sub_to = false, sub_from = true;
            else
                return ULS_BADATTR;
        }
        // map=, path= and anything else: accepted, no effect.
    }
    // Giving a substitute turns on its own direction unless sub= is present, which then decides
    // both wherever it stands. So "subchar=?" substitutes only from UCS, while "subchar=?,sub=no"
    // substitutes in neither direction.
    o.sub_to_ucs = have_sub ? sub_to : have_subuni;
    o.sub_from_ucs = have_sub ? sub_from : have_subchar;
    return ULS_SUCCESS;
}

// Limits what reaches iconv_open as a free name. Leaving out "/" keeps away suffixes such as
// "//TRANSLIT", with which iconv would replace characters by its own rules and bypass the
// substitution settings.
bool is_charset_name(std::string_view s)
{
    if (s.empty() || s.size() > 64)
        return false;
    for (char c : s)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_' || c == '.' || c == ':'))
            return false;
    return true;
}

// Opens both directions or reports why not. The flag known tells whether the name came from the
// table: when iconv lacks the conversion, a listed code page is unsupported, but a name typed by
// the caller is invalid.
int open_pair(UconvObjectRec& o, const char* name, bool known)
{
    o.to_ucs = iconv_open(kUcsName, name);
    if (o.to_ucs != iconv_t(-1))
        o.from_ucs = iconv_open(name, kUcsName);
    // The second descriptor is tried only after the first one opened, so this single test covers
    // both, and errno below belongs to the call that failed.
    if (o.from_ucs != iconv_t(-1))
        return ULS_SUCCESS;
    if (errno == EINVAL)
        return known ? ULS_UNSUPPORTED : ULS_INVALID;
    return errno == ENOMEM ? ULS_NOMEMORY : ULS_OTHER;
}

int create(std::string_view name, UconvObject* obj)
{
    size_t at = name.find('@');
    std::string_view cpname = name.substr(0, at);
    std::string_view mods = at == std::string_view::npos ? std::string_view() : name.substr(at + 1);

    auto o = std::make_shared<UconvObjectRec>();
    int rc = apply_modifiers(mods, *o);
    if (rc != ULS_SUCCESS)
        return rc;

    const CodePage* cp = nullptr;
    // An empty name, also one with modifiers alone such as "@sub=yes", means the process code page
    // at this moment. Later changes of it do not affect the object.
    if (cpname.empty())
        cp = find_code_page(PlatProcessCodePage());
    else if (cpname.size() > 4 && equal_nocase(cpname.substr(0, 4), "IBM-"))
    {
        size_t pos = 4;
        ULONG n = 0;
        // Stopping at position 13 allows nine digits, so n is at most 999999999 and fits 32 bits.
        // A longer number or a stray character leaves pos before the end and is refused below.
        while (pos < cpname.size() && pos < 13 && cpname[pos] >= '0' && cpname[pos] <= '9')
            n = n * 10 + static_cast<ULONG>(cpname[pos++] - '0');
        if (pos != cpname.size())
            return ULS_INVALID;
        cp = find_code_page(n);
    }
    // An "IBM-" name with an unlisted number has no entry and is not offered to iconv either; it
    // ends as ULS_INVALID.
    if (cp)
    {
        o->flags = cp->flags;
        rc = open_pair(*o, cp->iconv ? cp->iconv : kUcsName, true);
    }
    else if (!cpname.empty() && !equal_nocase(cpname.substr(0, 4), "IBM-") && is_charset_name(cpname))
        rc = open_pair(*o, std::string(cpname).c_str(), false);
    else
        rc = ULS_INVALID;
    if (rc != ULS_SUCCESS)
        return rc;
    UconvObject h = handle_add(std::move(o));
    if (!h)
        return ULS_NOMEMORY;
    *obj = h;
    return ULS_SUCCESS;
}

// Serves both character types of the public calls. The handle is cleared first, so it is null
// after any later failure.
template <class C>
int create_from(const C* name, UconvObject* obj)
{
    if (!name || !obj)
        return ULS_INVALID;
    *obj = nullptr;
    std::string s;
    for (; *name; name++)
    {
        // Only printable ASCII goes on, which makes the narrowing to char lossless. The length
        // limit also ends the reading of a name that has no terminator within 257 characters.
        unsigned c = static_cast<UniChar>(*name);
        if (c < 0x20 || c > 0x7E || s.size() >= 256)
            return ULS_INVALID;
        s += static_cast<char>(c);
    }
    return create(s, obj);
}

// Returns the state of cd to its initial one, writing what that takes.
int flush(iconv_t cd, char*& op, size_t& ol)
{
    if (iconv(cd, nullptr, nullptr, &op, &ol) != size_t(-1))
        return ULS_SUCCESS;
    return errno == E2BIG ? ULS_BUFFERFULL : ULS_OTHER;
}

// Each round lets iconv go as far as it can, then deals with the one spot where it stopped and
// starts again. It ends when the input is used up, the output is full or a spot may not be
// replaced.
int to_ucs(UconvObjectRec& o, char*& ip, size_t& il, char*& op, size_t& ol, size_t& subst)
{
    for (;;)
    {
        // With no input left iconv is skipped and only the flush remains, which also covers a call
        // with empty input.
        size_t r = il ? iconv(o.to_ucs, &ip, &il, &op, &ol) : 0;
        if (r != size_t(-1))
        {
            subst += r;
            return flush(o.to_ucs, op, ol);
        }
        if (errno == E2BIG)
            return ULS_BUFFERFULL;
        // EILSEQ is a wrong sequence and EINVAL one cut off by the end of the input. Both are
        // treated alike, so a character split between two calls is not held back for the next one.
        if (errno != EILSEQ && errno != EINVAL)
            return ULS_OTHER;
        unsigned char b = static_cast<unsigned char>(*ip);
        UniChar rep;
        bool counted = false;
        // A rejected byte 0x81 in code page 1252 becomes U+0081. This comes before substitution
        // and is not counted, as nothing is lost.
        if ((o.flags & CP_C1) && b >= 0x80 && b <= 0x9F)
            rep = b;
        else if (o.sub_to_ucs)
            rep = o.subuni, counted = true;
        else
            return ULS_ILLEGALSEQUENCE;
        // Checked before the input moves: the rejected byte stays unread, and a further call with
        // more room meets it again.
        if (ol < sizeof(UniChar))
            return ULS_BUFFERFULL;
        std::memcpy(op, &rep, sizeof rep);
        op += sizeof rep, ol -= sizeof rep;
        // One byte is skipped, not a whole sequence. With substitution on, the cut-off UTF-8 bytes
        // E2 82 therefore give two substitutes and add 2 to the count.
        ip++, il--;
        subst += counted;
    }
}

// The counterpart of to_ucs, with the same rounds and endings. It also gets the start of the
// buffer, to read the rejected character as whole units.
int from_ucs(UconvObjectRec& o, const UniChar* ucs, char*& ip, size_t& il, char*& op, size_t& ol,
             size_t& subst)
{
    for (;;)
    {
        size_t r = il ? iconv(o.from_ucs, &ip, &il, &op, &ol) : 0;
        if (r != size_t(-1))
        {
            subst += r;
            return flush(o.from_ucs, op, ol);
        }
        if (errno == E2BIG)
            return ULS_BUFFERFULL;
        if (errno != EILSEQ && errno != EINVAL)
            return ULS_OTHER;
        size_t at = static_cast<size_t>(ip - reinterpret_cast<const char*>(ucs)) / sizeof(UniChar);
        UniChar c = ucs[at];
        size_t units = 1;
        // A surrogate pair is one character: D83D DE00 is replaced once, moves the input by four
        // bytes and counts 1. The test on il keeps the look at the next unit inside the input. A
        // lone surrogate is handled as one unit.
        if (c >= 0xD800 && c <= 0xDBFF && il >= 2 * sizeof(UniChar) && ucs[at + 1] >= 0xDC00 &&
            ucs[at + 1] <= 0xDFFF)
            units = 2;
        std::string_view rep;
        // Declared outside the branch because rep may point to it until the copy below.
        char c1;
        bool counted = false;
        if ((o.flags & CP_C1) && c >= 0x80 && c <= 0x9F)
        {
            c1 = static_cast<char>(c);
            rep = std::string_view(&c1, 1);
        }
        else if (o.sub_from_ucs)
            rep = o.subchar, counted = true;
        else
            return ULS_ILLEGALSEQUENCE;
        // The substitute is written in the target's initial shift state.
        if (int rc = flush(o.from_ucs, op, ol); rc != ULS_SUCCESS)
            return rc;
        if (ol < rep.size())
            return ULS_BUFFERFULL;
        std::memcpy(op, rep.data(), rep.size());
        op += rep.size(), ol -= rep.size();
        ip += units * sizeof(UniChar), il -= units * sizeof(UniChar);
        subst += counted;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------

int UniMapCpToUcsCp(ULONG codepage, UniChar* ucsname, size_t n)
{
    // Here n counts UniChars, not bytes, and includes the terminating zero: "IBM-850" needs 8.
    if (!ucsname || n == 0)
        return ULS_INVALID;
    if (codepage == 0)
        codepage = PlatProcessCodePage();
    if (!find_code_page(codepage))
        return ULS_INVALID;
    std::string name = "IBM-" + std::to_string(codepage);
    if (name.size() + 1 > n)
        return ULS_BUFFERFULL;
    for (size_t i = 0; i <= name.size(); i++)
        ucsname[i] = static_cast<unsigned char>(name.c_str()[i]);
    return ULS_SUCCESS;
}

ULONG PlatProcessCodePage()
{
    ULONG cp = g_cp_override.load();
    return cp ? cp : locale_code_page();
}

// Zero removes the override and returns to the locale. Other numbers must be in the table, so that
// an empty converter name can always be resolved to an entry.
int PlatSetProcessCodePage(ULONG codepage)
{
    if (codepage && !find_code_page(codepage))
        return ULS_INVALID;
    g_cp_override = codepage;
    return ULS_SUCCESS;
}

int UniCreateUconvObject(const UniChar* name, UconvObject* obj)
{
    return create_from(name, obj);
}

int UniCreateUconvObject(const char16_t* name, UconvObject* obj)
{
    return create_from(name, obj);
}

int UniFreeUconvObject(UconvObject obj)
{
    return handle_remove(obj) ? ULS_SUCCESS : ULS_BADOBJECT;
}

int UniUconvToUcs(UconvObject obj, void** inbuf, size_t* inbytes, UniChar** ucsbuf, size_t* ucschars,
                  size_t* subst)
{
    std::shared_ptr<UconvObjectRec> o = handle_get(obj);
    if (!o)
        return ULS_BADOBJECT;
    if (subst)
        *subst = 0;
    // A null buffer is accepted when its length is zero. The last test keeps the byte count
    // computed below from overflowing.
    if (!inbuf || !inbytes || !ucsbuf || !ucschars || (*inbytes && !*inbuf) || (*ucschars && !*ucsbuf) ||
        *ucschars > SIZE_MAX / sizeof(UniChar))
        return ULS_INVALID;
    // The loop works on local copies, which are written back whatever it returns. After
    // ULS_BUFFERFULL the caller can thus go on with the same input pointer and a new output
    // buffer.
    char* ip = static_cast<char*>(*inbuf);
    size_t il = *inbytes;
    char* op = reinterpret_cast<char*>(*ucsbuf);
    size_t ol = *ucschars * sizeof(UniChar);
    size_t count = 0;
    int rc;
    {
        std::lock_guard<std::mutex> g(o->m);
        rc = to_ucs(*o, ip, il, op, ol, count);
    }
    *inbuf = ip;
    *inbytes = il;
    *ucsbuf += (*ucschars * sizeof(UniChar) - ol) / sizeof(UniChar);
    *ucschars = ol / sizeof(UniChar);
    if (subst)
        *subst = count;
    return rc;
}

int UniUconvFromUcs(UconvObject obj, UniChar** ucsbuf, size_t* ucschars, void** outbuf, size_t* outbytes,
                    size_t* subst)
{
    std::shared_ptr<UconvObjectRec> o = handle_get(obj);
    if (!o)
        return ULS_BADOBJECT;
    // Cleared before the arguments are checked, so it is also zero after ULS_INVALID; with a bad
    // handle it is left untouched.
    if (subst)
        *subst = 0;
    if (!ucsbuf || !ucschars || !outbuf || !outbytes || (*ucschars && !*ucsbuf) || (*outbytes && !*outbuf) ||
        *ucschars > SIZE_MAX / sizeof(UniChar))
        return ULS_INVALID;
    const UniChar* ucs = *ucsbuf;
    char* ip = reinterpret_cast<char*>(*ucsbuf);
    // The input is counted in bytes for iconv and turned back into UniChars afterwards, while the
    // output of this direction stays in bytes throughout.
    size_t il = *ucschars * sizeof(UniChar);
    char* op = static_cast<char*>(*outbuf);
    size_t ol = *outbytes;
    size_t count = 0;
    int rc;
    {
        std::lock_guard<std::mutex> g(o->m);
        rc = from_ucs(*o, ucs, ip, il, op, ol, count);
    }
    *ucsbuf += (*ucschars * sizeof(UniChar) - il) / sizeof(UniChar);
    *ucschars = il / sizeof(UniChar);
    *outbuf = op;
    *outbytes = ol;
    if (subst)
        *subst = count;
    return rc;
}
