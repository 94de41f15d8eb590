// Named character references, and characters written into the process code page.
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "core/utils_str.h"
#include "format/html_internal.h"

// Turns reference names into codes, and codes into bytes of the process code page.
// html_entity_code hashes a name and finds its row through a map that init_table builds once,
// together with the hash column here; afterwards both are only read, so lookups need no lock.
// HtmlCharWriter::append takes a code, replaces Windows-1252 codes by their Unicode characters,
// and writes UTF-8 itself or uses a conversion object made on first need, remembering each result.
// html_utf8_len and html_cut measure and shorten text without splitting a valid character.
HTMLEntity HTMLEntityTable[HTML_ENTITY_ROWS] = {
    {"", 0, 0},
    {"quot", 34, 0}, {"amp", 38, 0}, {"lt", 60, 0}, {"gt", 62, 0},
    {"nbsp", 32, 0}, // a plain space
    {"rsquo", 146, 0}, {"lsquo", 145, 0}, {"ndash", 150, 0}, {"mdash", 151, 0},
    {"iexcl", 161, 0}, {"cent", 162, 0}, {"pound", 163, 0}, {"curren", 164, 0},
    {"yen", 165, 0}, {"brvbar", 166, 0}, {"sect", 167, 0}, {"uml", 168, 0},
    {"copy", 169, 0}, {"ordf", 170, 0}, {"laquo", 171, 0}, {"not", 172, 0},
    {"shy", 173, 0}, {"reg", 174, 0}, {"macr", 175, 0}, {"deg", 176, 0},
    {"plusmn", 177, 0}, {"sup2", 178, 0}, {"sup3", 179, 0}, {"acute", 180, 0},
    {"micro", 181, 0}, {"para", 182, 0}, {"middot", 183, 0}, {"cedil", 184, 0},
    {"sup1", 185, 0}, {"ordm", 186, 0}, {"raquo", 187, 0}, {"frac14", 188, 0},
    {"frac12", 189, 0}, {"frac34", 190, 0}, {"iquest", 191, 0}, {"Agrave", 192, 0},
    {"Aacute", 193, 0}, {"Acirc", 194, 0}, {"Atilde", 195, 0}, {"Auml", 196, 0},
    {"Aring", 197, 0}, {"AElig", 198, 0}, {"Ccedil", 199, 0}, {"Egrave", 200, 0},
    {"Eacute", 201, 0}, {"Ecirc", 202, 0}, {"Euml", 203, 0}, {"Igrave", 204, 0},
    {"Iacute", 205, 0}, {"Icirc", 206, 0}, {"Iuml", 207, 0}, {"ETH", 208, 0},
    {"Ntilde", 209, 0}, {"Ograve", 210, 0}, {"Oacute", 211, 0}, {"Ocirc", 212, 0},
    {"Otilde", 213, 0}, {"Ouml", 214, 0}, {"times", 215, 0}, {"Oslash", 216, 0},
    {"Ugrave", 217, 0}, {"Uacute", 218, 0}, {"Ucirc", 219, 0}, {"Uuml", 220, 0},
    {"Yacute", 221, 0}, {"THORN", 222, 0}, {"szlig", 223, 0}, {"agrave", 224, 0},
    {"aacute", 225, 0}, {"acirc", 226, 0}, {"atilde", 227, 0}, {"auml", 228, 0},
    {"aring", 229, 0}, {"aelig", 230, 0}, {"ccedil", 231, 0}, {"egrave", 232, 0},
    {"eacute", 233, 0}, {"ecirc", 234, 0}, {"euml", 235, 0}, {"igrave", 236, 0},
    {"iacute", 237, 0}, {"icirc", 238, 0}, {"iuml", 239, 0}, {"eth", 240, 0},
    {"ntilde", 241, 0}, {"ograve", 242, 0}, {"oacute", 243, 0}, {"ocirc", 244, 0},
    {"otilde", 245, 0}, {"ouml", 246, 0}, {"divide", 247, 0}, {"oslash", 248, 0},
    {"ugrave", 249, 0}, {"uacute", 250, 0}, {"ucirc", 251, 0}, {"uuml", 252, 0},
    {"yacute", 253, 0}, {"thorn", 254, 0}, {"yuml", 255, 0},
};

namespace {

constexpr ULONG kCpUtf8 = 1208;

std::once_flag g_init;
// Hash to the first row that has it.
std::unordered_map<uint32_t, int>* g_rows = nullptr;

void init_table()
{
    auto* rows = new std::unordered_map<uint32_t, int>;
    for (int i = 0; i < HTML_ENTITY_ROWS; i++)
    {
        // Lookups must hash with the same arguments as here, or no name would be found. Case has
        // to count, since "Agrave" is 192 and "agrave" 224.
        HTMLEntityTable[i].hash = UtilsStrHash(HTMLEntityTable[i].name, 1, nullptr);
        rows->emplace(HTMLEntityTable[i].hash, i);
    }
    // Set only when the map is complete; the map then lives as long as the process.
    g_rows = rows;
}

// Unicode characters of the Windows-1252 bytes 0x80 to 0x9F; 0 where the page has none.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Expects a code that append has already checked for range and surrogates. Example: 0xE9 gives
// 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
void put_utf8(HtmlOut& out, uint32_t c)
{
    if (c < 0x80)
        out += static_cast<char>(c);
    else if (c < 0x800)
    {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    else if (c < 0x10000)
    {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    else
    {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

void HTMLInit()
{
    std::call_once(g_init, init_table);
}

int html_entity_code(const char* name, size_t len)
{
    HTMLInit();
    char buf[32];
    // Leaves a byte for the terminating zero; a name of 32 or more bytes counts as unknown.
    if (len >= sizeof buf)
        return -1;
    std::memcpy(buf, name, len);
    buf[len] = 0;
    auto it = g_rows->find(UtilsStrHash(buf, 1, nullptr));
    // The hash finds the row; the name must match too, so a colliding name is not taken.
    if (it == g_rows->end() || std::strcmp(HTMLEntityTable[it->second].name, buf) != 0)
        return -1;
    return HTMLEntityTable[it->second].value;
}

bool html_utf8()
{
    return PlatProcessCodePage() == kCpUtf8;
}

// Needs at least one byte at p. Anything malformed or cut short counts as one byte, so a caller
// stepping by the result always advances and never passes the end.
size_t html_utf8_len(const unsigned char* p, size_t left)
{
    unsigned char c = p[0];
    size_t n;
    uint32_t min;
    if (c < 0x80)
        return 1;
    if (c >= 0xC2 && c <= 0xDF)
        n = 2, min = 0x80;
    else if (c >= 0xE0 && c <= 0xEF)
        n = 3, min = 0x800;
    else if (c >= 0xF0 && c <= 0xF4)
        n = 4, min = 0x10000;
    else
        return 1;
    if (left < n)
        return 1;
    // The mask keeps the lead byte's payload: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    uint32_t v = c & (0x7F >> n);
    for (size_t i = 1; i < n; i++)
    {
        if ((p[i] & 0xC0) != 0x80)
            return 1;
        v = v << 6 | (p[i] & 0x3F);
    }
    // The minimum rejects overlong forms: E0 80 80 decodes to 0, below 0x800, so its lead byte
    // stands alone.
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
        return 1;
    return n;
}

// The limit counts characters, the result bytes: three two-byte characters cut to two give 4 in
// UTF-8. In other code pages each byte counts as one character.
size_t html_cut(const char* text, size_t len, size_t max_chars, bool utf8)
{
    if (!utf8)
        return len < max_chars ? len : max_chars;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    for (size_t chars = 0; i < len && chars < max_chars; chars++)
        i += html_utf8_len(p + i, len - i);
    return i;
}

// The code page is asked once, so a writer keeps its choice of output for its whole life.
HtmlCharWriter::HtmlCharWriter() : utf8_(html_utf8())
{
}

HtmlCharWriter::~HtmlCharWriter()
{
    if (obj_)
        UniFreeUconvObject(obj_);
}

bool HtmlCharWriter::append(HtmlOut& out, uint32_t code)
{
    // Example: rsquo has 146 (0x92), entry 18 of the table, which is 0x2019. Codes without an
    // entry stay as they are.
    if (code >= 0x80 && code <= 0x9F && kCp1252High[code - 0x80])
        code = kCp1252High[code - 0x80];
    // False means nothing was written, which lets the caller put the reference back.
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return false;
    if (code < 0x80 || utf8_)
    {
        put_utf8(out, code);
        return true;
    }
    auto it = cache_.find(code);
    if (it != cache_.end())
    {
        out += it->second;
        return true;
    }
    // The "?" stays if there is no converter or the conversion fails, and it is cached like any
    // other result.
    std::string made = "?";
    // A failed creation is remembered, so it is not tried again for every character.
    if (!obj_ && !obj_failed_)
        obj_failed_ = UniCreateUconvObject(u"", &obj_) != ULS_SUCCESS;
    if (obj_)
    {
        UniChar ucs[2];
        size_t n = 1;
        if (code >= 0x10000)
        {
            // Characters beyond 0xFFFF need a surrogate pair: 0x1F600 less 0x10000 is 0xF600,
            // which gives 0xD83D and 0xDE00.
            ucs[0] = static_cast<UniChar>(0xD800 + ((code - 0x10000) >> 10));
            ucs[1] = static_cast<UniChar>(0xDC00 + ((code - 0x10000) & 0x3FF));
            n = 2;
        }
        else
            ucs[0] = static_cast<UniChar>(code);
        char buf[16];
        UniChar* in = ucs;
        void* o = buf;
        size_t left = sizeof buf;
        size_t subst = 0;
        // The call lowers n and left as it goes, so success also requires that all input was used
        // and something was written. The bytes made are the buffer size less left.
        if (UniUconvFromUcs(obj_, &in, &n, &o, &left, &subst) == ULS_SUCCESS && n == 0 && left < sizeof buf)
            made.assign(buf, sizeof buf - left);
    }
    cache_.emplace(code, made);
    out += made;
    return true;
}
