// The 7-bit Asian charsets: ISO-2022-JP around Shift-JIS and ISO-2022-KR around EUC-KR.
#include <cstring>
#include <string>

#include "format/charset.h"
#include "format/convert_internal.h"

namespace {

constexpr char ESC = '\x1B';
constexpr char SO = '\x0E';
constexpr char SI = '\x0F';

// The 7-bit range for both bytes of a two-byte character; control characters and the space lie
// outside it.
bool is_gl(unsigned char b)
{
    return b >= 0x21 && b <= 0x7E;
}

// The character set chosen by the last escape sequence. Both directions start in JP_ASCII.
enum JpState
{
    JP_ASCII,
    JP_KANA,
    JP_X0208, // also JIS X 0213, converted alike
    JP_X0212,
};

// Writes an escape sequence just where the character set changes. The letter "A" and two
// double-byte characters become "A", ESC $ B, four bytes and the closing ESC ( B.
void jp_from_sjis(const unsigned char* s, size_t n, std::string& res)
{
    JpState state = JP_ASCII;
    for (size_t i = 0; i < n; i++)
    {
        unsigned char b = s[i];
        if (b < 0x80)
        {
            if (state != JP_ASCII)
                res += "\x1B(B";
            state = JP_ASCII;
            res += static_cast<char>(b);
        }
        else if (b >= 0xA0 && b <= 0xDF)
        {
            if (state != JP_KANA)
                res += "\x1B(I";
            state = JP_KANA;
            res += static_cast<char>(b);
        }
        else
        {
            if (i + 1 == n)
                break; // a lead byte without its second byte
            unsigned char c1 = b, c2 = s[++i];
            convert_sjis_to_jis(&c1, &c2);
            if (state != JP_X0208)
                res += "\x1B$B";
            state = JP_X0208;
            res += static_cast<char>(c1);
            res += static_cast<char>(c2);
        }
    }
    // The text must end in ASCII, so that whatever follows it is not read as Japanese.
    if (state != JP_ASCII)
        res += "\x1B(B";
}

void jp_to_sjis(const unsigned char* s, size_t n, std::string& res)
{
    JpState state = JP_ASCII;
    for (size_t i = 0; i < n; i++)
    {
        unsigned char b = s[i];
        if (b == ESC)
        {
            // ESC and two characters, or three when the second is "(".
            size_t len = i + 2 < n && s[i + 2] == '(' ? 3 : 2;
            // i + len is the index of the last byte of the sequence. If that lies beyond the text,
            // the sequence is incomplete and the rest is dropped.
            if (i + len >= n)
                break;
            std::string seq(reinterpret_cast<const char*>(s + i + 1), len);
            // Together with the i++ of the loop this steps over the sequence. An unknown one is
            // skipped as well and leaves the state as it was.
            i += len;
            if (seq == "(B" || seq == "(J" || seq == "(H")
                state = JP_ASCII;
            else if (seq == "(I")
                state = JP_KANA;
            else if (seq == "$@" || seq == "$B" || seq == "$(O" || seq == "$(P" || seq == "$(Q")
                state = JP_X0208;
            else if (seq == "$(D")
                state = JP_X0212;
            continue;
        }
        // Both bytes must be in range. A line end or space inside double-byte text is copied
        // singly below without leaving the state.
        if ((state == JP_X0208 || state == JP_X0212) && i + 1 < n && is_gl(b) && is_gl(s[i + 1]))
        {
            unsigned char c1 = b, c2 = s[++i];
            if (state == JP_X0208)
                convert_jis_to_sjis(&c1, &c2);
            else
                convert_jis212_to_sjis(&c1, &c2);
            res += static_cast<char>(c1);
            res += static_cast<char>(c2);
            continue;
        }
        res += static_cast<char>(b);
    }
}

// Takes bytes above 160 in pairs and clears their high bits between SO and SI. B0 A1 41 becomes
// ESC $ ) C, SO, 30 21, SI, 41. Text without such a byte gets no designator.
void kr_from_euc(const unsigned char* s, size_t n, std::string& res)
{
    bool korean = false;
    // The designator once, at the start, before the first shift-out (RFC 1557).
    for (size_t i = 0; i < n; i++)
        if (s[i] > 160)
        {
            res += "\x1B$)C";
            break;
        }
    for (size_t i = 0; i < n; i++)
    {
        unsigned char b = s[i];
        if (b < 128)
        {
            // ASCII bytes, line ends among them, are written in the unshifted state, so SI comes
            // first.
            if (korean)
                res += SI;
            korean = false;
            res += static_cast<char>(b);
        }
        else if (b > 160)
        {
            if (i + 1 == n)
                break; // a lead byte without its second byte
            if (!korean)
                res += SO;
            korean = true;
            res += static_cast<char>(b - 128);
            res += static_cast<char>(s[++i] - 128);
        }
        else
            res += "\xAF\xFE";
    }
    if (korean)
        res += SI;
}

void kr_to_euc(const unsigned char* s, size_t n, std::string& res)
{
    bool korean = false;
    for (size_t i = 0; i < n; i++)
    {
        unsigned char b = s[i];
        // The designator is dropped, since the shifts alone decide how bytes are read. Of another
        // sequence just the ESC is dropped, and its other bytes are handled as text.
        if (b == ESC)
        {
            if (i + 3 < n && std::memcmp(s + i + 1, "$)C", 3) == 0)
                i += 3;
            continue;
        }
        if (b == SO || b == SI)
        {
            korean = b == SO;
            continue;
        }
        if (korean && i + 1 < n && is_gl(b) && is_gl(s[i + 1]))
        {
            // Sets the high bits again: 30 21 becomes B0 A1.
            res += static_cast<char>(b + 128);
            res += static_cast<char>(s[++i] + 128);
            continue;
        }
        res += static_cast<char>(b);
    }
}

// Answers the length of the stored text, or 0 when it could not be stored.
int finish(const std::string& res, UtilsStrBuf* out)
{
    if (!convert_strbuf_assign(out, res.data(), res.size()))
        return 0;
    return static_cast<int>(out->length);
}

} // namespace

// Replaces the content of res, which must therefore not own the memory text points to. A direction
// other than CONVERT_OUTGOING counts as incoming.
void convert_iso2022jp_n(int direction, const char* text, size_t len, std::string& res)
{
    auto s = reinterpret_cast<const unsigned char*>(text);
    res.clear();
    res.reserve(len + len / 2 + 8);
    if (direction == CONVERT_OUTGOING)
        jp_from_sjis(s, len, res);
    else
        jp_to_sjis(s, len, res);
}

void convert_iso2022kr_n(int direction, const char* text, size_t len, std::string& res)
{
    auto s = reinterpret_cast<const unsigned char*>(text);
    res.clear();
    res.reserve(len + len / 2 + 8);
    if (direction == CONVERT_OUTGOING)
        kr_from_euc(s, len, res);
    else
        kr_to_euc(s, len, res);
}

int convert_iso2022jp(int direction, const char* text, UtilsStrBuf* out)
{
    // Missing or empty text answers 0 and leaves out untouched.
    if (!text || !*text || !out)
        return 0;
    std::string res;
    convert_iso2022jp_n(direction, text, std::strlen(text), res);
    return finish(res, out);
}

int convert_iso2022kr(int direction, const char* text, UtilsStrBuf* out)
{
    if (!text || !*text || !out)
        return 0;
    std::string res;
    convert_iso2022kr_n(direction, text, std::strlen(text), res);
    return finish(res, out);
}

// Converts in place. 88 9F has no adjustment: (136 - 112) * 2 = 48 and 159 - 126 = 33, giving 30
// 21. 83 41 is adjusted: (131 - 112) * 2 - 1 = 37 and 65 - 31 = 34, giving 25 22.
void convert_sjis_to_jis(unsigned char* c1, unsigned char* c2)
{
    int a = *c1, b = *c2;
    // One Shift-JIS lead byte covers two JIS rows. A second byte below 159 belongs to the first,
    // odd one.
    int adjust = b < 159;
    int row_offset = a < 160 ? 112 : 176;
    // Shift-JIS leaves out 7F as a second byte, so the offset grows by one above it.
    int cell_offset = adjust ? (b > 127 ? 32 : 31) : 126;
    *c1 = static_cast<unsigned char>(((a - row_offset) << 1) - adjust);
    *c2 = static_cast<unsigned char>(b - cell_offset);
}

// The reverse of convert_sjis_to_jis: for 25 22 the row is odd, (37 + 1) / 2 + 112 = 131 and 34 +
// 31 = 65, giving 83 41.
void convert_jis_to_sjis(unsigned char* c1, unsigned char* c2)
{
    int a = *c1, b = *c2;
    int row_offset = a < 95 ? 112 : 176;
    int cell_offset = (a & 1) ? (b > 95 ? 32 : 31) : 126;
    *c1 = static_cast<unsigned char>(((a + 1) >> 1) + row_offset);
    *c2 = static_cast<unsigned char>(b + cell_offset);
}

// JIS X 0212 has no arithmetic mapping to Shift-JIS, so the character goes through Unicode: from
// EUC-JP to UCS, then to code page 943.
int convert_jis212_to_sjis(unsigned char* c1, unsigned char* c2)
{
    UconvObject euc = nullptr, sjis = nullptr;
    int ok = 0;
    if (UniCreateUconvObject(u"IBM-954@map=data,path=no", &euc) == ULS_SUCCESS &&
        UniCreateUconvObject(u"IBM-943@map=data,path=no", &sjis) == ULS_SUCCESS)
    {
        // In EUC-JP the byte 8F introduces a JIS X 0212 character, whose two bytes have their high
        // bits set.
        char in[3] = {'\x8F', static_cast<char>(*c1 + 128), static_cast<char>(*c2 + 128)};
        UniChar ucs[4];
        void* ip = in;
        size_t il = sizeof in, subst = 0;
        UniChar* up = ucs;
        size_t ul = 4;
        if (UniUconvToUcs(euc, &ip, &il, &up, &ul, &subst) == ULS_SUCCESS)
        {
            char res[8];
            UniChar* uip = ucs;
            // The conversion has moved up behind the last character written, so the difference is
            // their number.
            size_t uil = static_cast<size_t>(up - ucs);
            void* op = res;
            size_t ol = sizeof res;
            if (UniUconvFromUcs(sjis, &uip, &uil, &op, &ol, &subst) == ULS_SUCCESS && sizeof res - ol == 2)
            {
                *c1 = static_cast<unsigned char>(res[0]);
                *c2 = static_cast<unsigned char>(res[1]);
                ok = 1;
            }
        }
    }
    if (euc)
        UniFreeUconvObject(euc);
    if (sjis)
        UniFreeUconvObject(sjis);
    // Failure still leaves a two-byte result, FC FC. jp_to_sjis relies on that, as it writes both
    // bytes without looking at the answer.
    if (!ok)
        *c1 = *c2 = 0xFC;
    return ok;
}
