// Quoted-printable texts: the body and header forms of the encoder, the Q form of texts and
// encoded words, and Q decoding.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/log.h"
#include "format/encode.h"
#include "format/encode_internal.h"

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

constexpr int hex_value(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

constexpr std::array<bool, 128> kQpMustEncode = [] {
    std::array<bool, 128> flag{};
    for (int c = 0; c < 32; c++)
        flag[c] = true;
    flag[' '] = flag['='] = flag['?'] = flag['_'] = flag[127] = true;
    return flag;
}();

namespace {

// Per byte of one mode: the output length (1 or 3) and the character written first.
struct QpClass
{
    unsigned char length;
    char first;
    int column_mask; // 0 for a line feed in body mode: the column starts again
};

struct QpTables
{
    QpClass body[256];
    QpClass header[256];
    constexpr QpTables() : body{}, header{}
    {
        for (int b = 0; b < 256; b++)
        {
            bool plain = b < 128 && !kQpMustEncode[b];
            body[b] = header[b] = plain ? QpClass{1, static_cast<char>(b), -1} : QpClass{3, '=', -1};
        }
        body[static_cast<unsigned char>(' ')] = {1, ' ', -1};
        body[static_cast<unsigned char>('\r')] = {1, '\r', -1};
        body[static_cast<unsigned char>('\n')] = {1, '\n', 0};
        header[static_cast<unsigned char>(' ')] = {1, '_', -1};
    }
};
constexpr QpTables kQpTables;

} // namespace

namespace {

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHigh = 0x8080808080808080ULL;

constexpr uint64_t has_zero_byte(uint64_t v)
{
    return (v - kOnes) & ~v & kHigh;
}

// Marks (high bit) exactly the zero bytes of v.
constexpr uint64_t zero_bytes(uint64_t v)
{
    return ~(((v & ~kHigh) + ~kHigh) | v) & kHigh;
}

// Marks (high bit) the bytes among eight that need more than themselves: control bytes,
// 127, 8-bit bytes, "=", "?", "_", and in header mode the space. The lowest mark is exact.
uint64_t special_bytes(const unsigned char* p, bool body_mode)
{
    uint64_t w;
    std::memcpy(&w, p, 8);
    uint64_t bad = (w & kHigh) | ((w - 0x20 * kOnes) & ~w & kHigh) | has_zero_byte(w ^ (0x7F * kOnes)) |
                   has_zero_byte(w ^ ('=' * kOnes)) | has_zero_byte(w ^ ('?' * kOnes)) |
                   has_zero_byte(w ^ ('_' * kOnes));
    if (!body_mode)
        bad |= has_zero_byte(w ^ (' ' * kOnes));
    return bad;
}

// The number of bytes from p on (8 or fewer, p[8] readable) that stay as they are.
size_t plain_run(const unsigned char* p, bool body_mode)
{
    uint64_t bad = special_bytes(p, body_mode);
    size_t k = bad ? static_cast<size_t>(__builtin_ctzll(bad)) / 8 : 8;
    if (k > 0 && p[k - 1] == ' ' && p[k] == 0) // a space before a zero byte is encoded
        k--;
    return k;
}

} // namespace

size_t qp_encode_raw(const unsigned char* s, size_t n, int next, bool body_mode, int& column, char* out)
{
    // Each other byte writes three characters and keeps as many as its form has, so that the
    // mix of plain and encoded bytes costs no branches.
    const QpClass* table = body_mode ? kQpTables.body : kQpTables.header;
    char* o = out;
    int col = column;
    for (size_t i = 0; i < n; i++)
    {
        // Plain runs go up to eight bytes at a time (the copy writes eight), within the line.
        while (i + 8 < n && col < 73)
        {
            size_t k = plain_run(s + i, body_mode);
            if (k > static_cast<size_t>(73 - col))
                k = static_cast<size_t>(73 - col);
            std::memcpy(o, s + i, 8);
            o += k;
            col += static_cast<int>(k);
            i += k;
            if (k < 8)
                break;
        }
        unsigned char b = s[i];
        int nb = i + 1 < n ? s[i + 1] : next;
        col++;
        if (body_mode && col > 73)
        {
            *o++ = '=';
            *o++ = '\n';
            col = 1;
        }
        QpClass c = table[b];
        if (__builtin_expect(nb == 0, 0) && b == ' ')
            c = {3, '=', -1}; // a space that ends the text is encoded
        o[0] = c.first;
        o[1] = kHex[b >> 4];
        o[2] = kHex[b & 15];
        o += c.length;
        col = (col + c.length - 1) & c.column_mask;
    }
    column = col;
    return static_cast<size_t>(o - out);
}

void qp_encode_append(const unsigned char* s, size_t n, int next, bool body_mode, int& column, std::string& out)
{
    size_t start = out.size();
    out.resize(start + qp_max_length(n));
    out.resize(start + qp_encode_raw(s, n, next, body_mode, column, out.data() + start));
}

void encode_qp_line(const char* text, UtilsStrBuf* out, int body_mode)
{
    if (!out)
        return;
    const auto* s = reinterpret_cast<const unsigned char*>(text ? text : "");
    size_t n = std::strlen(text ? text : "");
    int column = 0;
    bool inside = out->data && text >= out->data && text < out->data + out->capacity;
    if (inside || qp_max_length(n) + 1 > UINT32_MAX / 2)
    {
        std::string result;
        qp_encode_append(s, n, 0, body_mode != 0, column, result);
        UtilsStrBufSet(out, result.c_str());
        return;
    }
    // Written straight into the out buffer.
    UtilsStrBufSet(out, "");
    if (!utils_strsize(out, static_cast<uint32_t>(qp_max_length(n))))
        return;
    size_t len = qp_encode_raw(s, n, 0, body_mode != 0, column, out->data);
    out->data[len] = 0;
    out->length = static_cast<uint32_t>(len);
}

char* EncodeQPString(const char* text, int as_word, int charset_row, int* out_length)
{
    if (out_length)
        *out_length = 0;
    if (!text)
        return nullptr;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    size_t n = std::strlen(text);
    std::string result;
    if (as_word)
        result = encword_encode(s, n, 'q', charset_row);
    else
    {
        int column = 0;
        qp_encode_append(s, n, 0, false, column, result);
    }
    return encode_hand_out(result, out_length, "EncodeQPString");
}

size_t decode_q_into(const char* text, size_t n, char* result)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    char* o = result;
    const unsigned char* end = p + n;
    for (;;)
    {
        // Eight bytes at a time up to the next "=", underscores made blanks. The output never
        // runs ahead of the input, so the eight bytes written fit.
        while (end - p >= 8)
        {
            uint64_t w;
            std::memcpy(&w, p, 8);
            uint64_t equals = zero_bytes(w ^ ('=' * kOnes));
            w ^= (zero_bytes(w ^ ('_' * kOnes)) >> 7) * ('_' ^ ' ');
            std::memcpy(o, &w, 8);
            size_t k = equals ? static_cast<size_t>(__builtin_ctzll(equals)) / 8 : 8;
            o += k;
            p += k;
            if (k < 8)
                break;
        }
        if (!*p)
            break;
        unsigned char c = *p;
        int hi;
        if (c != '=' && c != '_')
        {
            *o++ = static_cast<char>(c);
            p++;
        }
        else if (c == '_')
        {
            *o++ = ' ';
            p++;
        }
        else if ((hi = hex_value(p[1])) >= 0)
        {
            int lo = hex_value(p[2]); // p[2] may be the terminator: then no second digit
            if (lo >= 0)
            {
                *o++ = static_cast<char>(hi << 4 | lo);
                p += 3;
            }
            else
            {
                *o++ = static_cast<char>(hi);
                p += 2;
            }
        }
        else
        {
            *o++ = '=';
            p++;
        }
    }
    *o = 0;
    return static_cast<size_t>(o - result);
}

char* decode_q_string(const char* text, int* out_length)
{
    const char* p = text ? text : "";
    size_t n = std::strlen(p);
    auto* result = static_cast<char*>(std::malloc(n + 1));
    if (!result)
    {
        log_alloc_error("decode_q_string", static_cast<unsigned>(n + 1));
        if (out_length)
            *out_length = 0;
        return nullptr;
    }
    size_t made = decode_q_into(p, n, result);
    if (out_length)
        *out_length = static_cast<int>(made);
    return result;
}

char* DecodeQPString(const char* text, int kind, int* out_length)
{
    if (out_length)
        *out_length = 0;
    if (kind == 2 && text)
        return decode_q_string(text, out_length);
    return encode_hand_out(std::string(), out_length, "DecodeQPString");
}
