// The ISO-2022-JP and ISO-2022-KR converters in both directions, directly and through
// ConvertString. A Shift-JIS or EUC-KR text made only of ASCII (no ESC, SO, SI) and valid
// two-byte characters must come back unchanged from the 7-bit form.
//
// Input: byte 0 picks the work (bit 0 outgoing, bit 1 Korean, bit 2 through ConvertString);
// the rest, up to its first zero, is the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/utils_str.h"
#include "format/charset.h"

namespace {

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

bool sjis_lead(unsigned char b)
{
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEF);
}

bool sjis_trail(unsigned char b)
{
    return b >= 0x40 && b <= 0xFC && b != 0x7F;
}

// Plain Shift-JIS that the 7-bit form carries whole.
bool plain_sjis(const std::string& s)
{
    for (size_t i = 0; i < s.size(); i++)
    {
        auto b = static_cast<unsigned char>(s[i]);
        if (b == 0x1B)
            return false;
        if (b < 0x80 || (b >= 0xA1 && b <= 0xDF))
            continue;
        if (!sjis_lead(b) || i + 1 == s.size() || !sjis_trail(static_cast<unsigned char>(s[i + 1])))
            return false;
        i++;
    }
    return true;
}

bool plain_euckr(const std::string& s)
{
    for (size_t i = 0; i < s.size(); i++)
    {
        auto b = static_cast<unsigned char>(s[i]);
        if (b == 0x1B || b == 0x0E || b == 0x0F)
            return false;
        if (b < 0x80)
            continue;
        if (b < 0xA1 || b > 0xFE || i + 1 == s.size())
            return false;
        auto c = static_cast<unsigned char>(s[++i]);
        if (c < 0xA1 || c > 0xFE)
            return false;
    }
    return true;
}

std::string run(bool korean, int dir, const std::string& text)
{
    UtilsStrBuf out = {};
    int r = korean ? convert_iso2022kr(dir, text.c_str(), &out) : convert_iso2022jp(dir, text.c_str(), &out);
    check(r >= 0 && (text.empty() ? r == 0 && !out.data : static_cast<uint32_t>(r) == out.length));
    std::string s = out.data ? std::string(out.data, out.length) : std::string();
    std::free(out.data);
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 2048)
        return 0;
    const int mode = data[0];
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    text = text.substr(0, text.find('\0'));
    const bool korean = mode & 2;
    const int dir = mode & 1 ? CONVERT_OUTGOING : CONVERT_INCOMING;

    if (mode & 4)
    {
        UtilsStrBuf out = {};
        int r = ConvertString(korean ? CHARSET_ID_ISO2022KR : CHARSET_ID_ISO2022JP, dir, text.data(),
                              static_cast<int>(text.size()), &out);
        check(r >= 0 && (r == 0 || static_cast<uint32_t>(r) <= out.length));
        std::free(out.data);
        return 0;
    }

    std::string res = run(korean, dir, text);
    if (dir == CONVERT_OUTGOING && (korean ? plain_euckr(text) : plain_sjis(text)))
    {
        if (korean)
            for (unsigned char c : res)
                check(c < 0x80); // 7-bit
        check(run(korean, CONVERT_INCOMING, res) == text);
    }
    return 0;
}
