// Q-decodes bytes, and checks the quoted-printable encoders on them: the header form decodes
// back with the Q decoder, the body form keeps its lines within 76 characters and decodes back
// by RFC 2045's rules, and encoded words stay within 75 characters.
//
// Input: byte 0 gives the decoding kind (bit 0: kind 2, else 5) and the charset row of the
// encoded words (bits 1-7, modulo the table); the rest is the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/utils_str.h"
#include "format/charset.h"
#include "format/encode.h"

namespace {

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

int hex(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// RFC 2045 reading of the body form: soft breaks join lines, escapes give bytes.
std::string body_decode(const std::string& s)
{
    std::string r;
    for (size_t i = 0; i < s.size(); i++)
    {
        if (s[i] != '=')
            r += s[i];
        else if (i + 1 < s.size() && s[i + 1] == '\n')
            i++;
        else
        {
            check(i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0);
            r += static_cast<char>(hex(s[i + 1]) << 4 | hex(s[i + 2]));
            i += 2;
        }
    }
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    std::string raw(reinterpret_cast<const char*>(data + 1), size - 1);
    const char* text = raw.c_str();
    size_t n = std::strlen(text);

    int len = -1;
    char* q = DecodeQPString(text, data[0] & 1 ? 2 : 5, &len);
    check(q && len >= 0 && static_cast<size_t>(len) <= n && q[len] == 0);
    std::free(q);

    // Header form and back.
    char* h = EncodeQPString(text, 0, 0, &len);
    check(h && static_cast<size_t>(len) == std::strlen(h));
    int back = -1;
    char* d = decode_q_string(h, &back);
    check(static_cast<size_t>(back) == n && std::memcmp(d, text, n) == 0);
    std::free(d);
    std::free(h);

    // Body form: lines of at most 76 characters that decode back.
    UtilsStrBuf out = {};
    encode_qp_line(text, &out, 1);
    std::string body(out.data ? out.data : "", out.length);
    std::free(out.data);
    size_t line = 0;
    for (char c : body)
    {
        line = c == '\n' ? 0 : line + 1;
        check(line <= 76);
    }
    check(body_decode(body) == std::string(text, n));

    // Encoded words: complete, at most 75 characters each.
    int row = (data[0] >> 1) % CHARSET_ROWS;
    char* w = EncodeQPString(text, 1, row, &len);
    std::string words(w, static_cast<size_t>(len));
    std::free(w);
    for (size_t pos = 0; pos < words.size();)
    {
        size_t sep = words.find("\n ", pos);
        size_t end = sep == std::string::npos ? words.size() : sep;
        check(end - pos <= 75 && words.compare(pos, 2, "=?") == 0 && words.compare(end - 2, 2, "?=") == 0);
        pos = sep == std::string::npos ? end : sep + 2;
    }
    return 0;
}
