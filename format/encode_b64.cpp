// Base64 of byte strings: the authentication methods of the transport, the B encoding of
// encoded words and the base64 file encoder use it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/log.h"
#include "core/winops.h"
#include "format/encode.h"
#include "format/encode_internal.h"

namespace {

// A character's position here is its six-bit value, and both lookup tables are built from this
// order.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Any value above 63 would do for the slow path, but b64_decode_groups also needs a bit above the
// low six set, so that one OR of four lookups reveals it.
constexpr unsigned char kInvalid = 0xFF;

// Built at compile time and constant afterwards, so threads can read it without a lock.
struct Tables
{
    unsigned char value[256];  // character to its six bits, kInvalid outside the alphabet
    // The two characters have no zero behind them; copy exactly two bytes.
    char pair[4096][2];        // twelve bits to their two characters
    constexpr Tables() : value{}, pair{}
    {
        for (auto& v : value)
            v = kInvalid;
        for (int i = 0; i < 64; i++)
            value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
        for (int i = 0; i < 4096; i++)
        {
            // The high six bits come first: 0x4D6 (1238) gives 19 and 22, the pair "TW".
            pair[i][0] = kAlphabet[i >> 6];
            pair[i][1] = kAlphabet[i & 63];
        }
    }
};
constexpr Tables kTables;

// Restores the thread's priority class when it goes.
struct IdlePriority
{
    // Taken on construction and given back by the destructor, so each return path of the two
    // public functions restores it.
    int before = UtilsSetCPUPriority(1);
    ~IdlePriority() { UtilsSetCPUPriority(before); }
};

void log_bad_input(unsigned char c)
{
    if (c >= 0x20 && c < 0x7F)
        log_vwrite(1, LOG_TYPE_ERROR, "from64totext: bad input [%c]", c);
    else if (c == 0)
        log_vwrite(1, LOG_TYPE_ERROR, "from64totext: bad input []");
    else // a control or 8-bit byte would break the log line
        log_vwrite(1, LOG_TYPE_ERROR, "from64totext: bad input [\\x%02X]", c);
}

// Room for the decoding of n characters.
size_t b64_decoded_room(size_t n)
{
    return n / 4 * 3 + 3;
}

// Decodes p[0..n) by the rules of Base64Decode into out (b64_decoded_room(n) bytes); returns
// the number of bytes.
size_t b64_decode_raw(const unsigned char* p, size_t n, unsigned char* out)
{
    unsigned char* o = out;
    const unsigned char* v = kTables.value;
    size_t i = 0;
    // Reads past the end give 0, which is outside the alphabet, so a group cut short fails as bad
    // input instead of reading beyond n.
    auto at = [&](size_t k) -> unsigned char { return k < n ? p[k] : 0; };
    for (;;)
    {
        size_t used = 0;
        // Runs of plain groups are decoded here; the code below then handles the single group that
        // stopped them.
        o += b64_decode_groups(p + i, n - i, o, &used);
        if (used)
        {
            i += used;
            // Tested only after progress: an empty text goes on to the group check and is logged
            // with empty brackets.
            if (i >= n || p[i] == 0 || p[i] == '\r')
                break;
        }
        // A group with padding, a bad character or the end of the text in it.
        unsigned char ch[4] = {at(i), at(i + 1), at(i + 2), at(i + 3)};
        unsigned val[4] = {};
        bool bad = false;
        for (int k = 0; k < 4 && !bad; k++)
        {
            val[k] = v[ch[k]];
            if (val[k] == kInvalid)
            {
                // Padding counts as zero bits, which keeps the shifts below valid; in the first
                // two places "=" is bad input.
                if (k >= 2 && ch[k] == '=')
                    val[k] = 0;
                else
                {
                    log_bad_input(ch[k]);
                    bad = true;
                }
            }
        }
        // Nothing of the broken group is written, but the bytes of earlier groups stay in the
        // result.
        if (bad)
            break;
        // "TQ==" has the values 19, 16, 0, 0, so w is 0x4D0000 and only the byte "M" is written.
        uint32_t w = val[0] << 18 | val[1] << 12 | val[2] << 6 | val[3];
        *o++ = static_cast<unsigned char>(w >> 16);
        if (ch[2] != '=')
            *o++ = static_cast<unsigned char>(w >> 8);
        if (ch[3] != '=')
            *o++ = static_cast<unsigned char>(w);
        i += 4;
        // Text behind the padding is ignored: "TQ==TWFu" gives just "M".
        if (ch[3] == '=' || i >= n || p[i] == 0 || p[i] == '\r')
            break;
    }
    return static_cast<size_t>(o - out);
}

} // namespace

size_t b64_decode_groups(const unsigned char* p, size_t n, unsigned char* out, size_t* used)
{
    const unsigned char* v = kTables.value;
    unsigned char* o = out;
    size_t i = 0;
    for (; i + 4 <= n; i += 4, o += 3)
    {
        const unsigned a = v[p[i]], b = v[p[i + 1]], c = v[p[i + 2]], d = v[p[i + 3]];
        // Alphabet values use only the low six bits, so their OR stays below 64; a single kInvalid
        // lifts it above. The group is left unread for the caller, with i still at its start.
        if ((a | b | c | d) >= 64)
            break;
        const uint32_t w = a << 18 | b << 12 | c << 6 | d;
        o[0] = static_cast<unsigned char>(w >> 16);
        o[1] = static_cast<unsigned char>(w >> 8);
        o[2] = static_cast<unsigned char>(w);
    }
    *used = i;
    return static_cast<size_t>(o - out);
}

// Writes no terminating zero, and nothing at all for n = 0; callers size the buffer with
// b64_encoded_length and add the zero themselves.
void b64_encode_raw(const unsigned char* s, size_t n, char* o)
{
    const auto& pair = kTables.pair;
    size_t i = 0;
    for (; i + 3 <= n; i += 3, o += 4)
    {
        uint32_t w = static_cast<uint32_t>(s[i]) << 16 | static_cast<uint32_t>(s[i + 1]) << 8 | s[i + 2];
        // Twelve bits per lookup: "Man" is 0x4D616E, whose halves 0x4D6 and 0x16E give "TW" and
        // "Fu".
        std::memcpy(o, pair[w >> 12], 2);
        std::memcpy(o + 2, pair[w & 0xFFF], 2);
    }
    // One byte left fills two characters, the second padded with zero bits: "M" becomes "TQ==".
    if (n - i == 1)
    {
        uint32_t w = static_cast<uint32_t>(s[i]) << 16;
        o[0] = kAlphabet[w >> 18];
        o[1] = kAlphabet[(w >> 12) & 63];
        o[2] = '=';
        o[3] = '=';
    }
    else if (n - i == 2)
    {
        // Two bytes left fill three characters: "Ma" becomes "TWE=".
        uint32_t w = static_cast<uint32_t>(s[i]) << 16 | static_cast<uint32_t>(s[i + 1]) << 8;
        o[0] = kAlphabet[w >> 18];
        o[1] = kAlphabet[(w >> 12) & 63];
        o[2] = kAlphabet[(w >> 6) & 63];
        o[3] = '=';
    }
}

void b64_encode_append(const unsigned char* s, size_t n, std::string& out)
{
    size_t start = out.size();
    // Growing the string may move its buffer, so s must not point into out, and the write address
    // is taken only afterwards.
    out.resize(start + b64_encoded_length(n));
    b64_encode_raw(s, n, out.data() + start);
}

char* encode_heap_copy(const char* s, size_t n, const char* tag)
{
    auto* p = static_cast<char*>(std::malloc(n + 1));
    if (!p)
    {
        log_alloc_error(tag, static_cast<unsigned>(n + 1));
        return nullptr;
    }
    // With n = 0 the source is not touched, and the result is an empty text rather than NULL.
    if (n)
        std::memcpy(p, s, n);
    p[n] = 0;
    return p;
}

char* encode_hand_out(const std::string& s, int* out_length, const char* tag)
{
    char* p = encode_heap_copy(s.data(), s.size(), tag);
    // The length comes from the string, so zero bytes inside it are counted.
    if (out_length)
        *out_length = p ? static_cast<int>(s.size()) : 0;
    return p;
}

char* b64_hand_out(const std::string& result, char* out, unsigned int* size)
{
    if (!out)
    {
        char* p = encode_heap_copy(result.data(), result.size(), "b64_hand_out");
        if (size)
            *size = p ? static_cast<unsigned int>(result.size()) : 0;
        return p;
    }
    size_t n = result.size();
    // *size is read as the capacity before it is overwritten with the count: 8 result bytes and a
    // *size of 5 leave 5 bytes, the zero at out[5] and *size 5.
    if (size && *size < n)
        n = *size;
    if (n)
        std::memcpy(out, result.data(), n);
    out[n] = 0;
    if (size)
        *size = static_cast<unsigned int>(n);
    return out;
}

char* Base64Encode(const void* data, int length, char* out, unsigned int* size)
{
    IdlePriority idle;
    const auto* s = static_cast<const unsigned char*>(data);
    // NULL data and a zero or negative length encode as an empty text.
    size_t n = data && length > 0 ? static_cast<size_t>(length) : 0;
    size_t len = b64_encoded_length(n);
    if (out && (!size || *size >= len)) // all of it fits: straight into the caller's buffer
    {
        b64_encode_raw(s, n, out);
        out[len] = 0;
        if (size)
            *size = static_cast<unsigned int>(len);
        return out;
    }
    if (out)
    {
        // The caller's buffer is too small, so the whole form is made aside and b64_hand_out cuts
        // it, possibly inside a group of four.
        std::string result(len, '\0');
        b64_encode_raw(s, n, result.data());
        return b64_hand_out(result, out, size);
    }
    auto* p = static_cast<char*>(std::malloc(len + 1));
    if (!p)
        log_alloc_error("Base64Encode", static_cast<unsigned>(len + 1));
    else
    {
        b64_encode_raw(s, n, p);
        p[len] = 0;
    }
    if (size)
        *size = p ? static_cast<unsigned int>(len) : 0;
    return p;
}

char* Base64Decode(const char* text, int length, char* out, unsigned int* size)
{
    IdlePriority idle;
    size_t n = 0;
    // With a length given, the text needs no terminating zero, as strnlen stops at the limit.
    if (text)
        n = length < 0 ? std::strlen(text) : strnlen(text, static_cast<size_t>(length));
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    if (n >= 2 && p[0] == '+' && p[1] == ' ')
    {
        p += 2;
        n -= 2;
    }
    // Tested behind the skipped "+ ", so "+ " followed by a carriage return has no result either.
    // For a NULL text n is 0 and p is not read.
    if (!text || (n > 0 && p[0] == '\r'))
    {
        if (size)
            *size = 0;
        if (!out)
            return nullptr;
        out[0] = 0;
        return out;
    }
    // The decoded length is not known yet, so the test uses the upper bound: "TWFu" needs a *size
    // of 6 here, although it gives 3 bytes. Smaller buffers take the detour through a string
    // below.
    if (out && (!size || *size >= b64_decoded_room(n)))
    {
        size_t len = b64_decode_raw(p, n, reinterpret_cast<unsigned char*>(out));
        out[len] = 0;
        if (size)
            *size = static_cast<unsigned int>(len);
        return out;
    }
    if (out)
    {
        std::string result(b64_decoded_room(n), '\0');
        // Shrunk to the bytes really decoded before the cut to *size, so the spare room is never
        // handed out.
        result.resize(b64_decode_raw(p, n, reinterpret_cast<unsigned char*>(result.data())));
        return b64_hand_out(result, out, size);
    }
    // One byte beyond the decoding room is for the terminating zero.
    auto* r = static_cast<char*>(std::malloc(b64_decoded_room(n) + 1));
    if (!r)
    {
        log_alloc_error("Base64Decode", static_cast<unsigned>(b64_decoded_room(n) + 1));
        if (size)
            *size = 0;
        return nullptr;
    }
    size_t len = b64_decode_raw(p, n, reinterpret_cast<unsigned char*>(r));
    r[len] = 0;
    if (size)
        *size = static_cast<unsigned int>(len);
    return r;
}
