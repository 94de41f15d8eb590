// RFC 2047 encoded words: the Q and B encoders, which split a long text into complete words
// between whole characters of its charset, and the decoder of header texts.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "format/charset.h"
#include "format/encode.h"
#include "format/encode_internal.h"

namespace {

constexpr size_t kMaxWord = 75;      // RFC 2047: an encoded word holds at most 75 characters
constexpr size_t kMaxNamePart = 256; // charset and encoding texts of a word are cut there
constexpr int kMaxWords = 700;
constexpr const char* kWordSeparator = "\n "; // a folding line break between two words

constexpr unsigned char ESC = 0x1B, SO = 0x0E, SI = 0x0F;

// One character of the text, with what a word must end with and begin with when it is cut
// behind the character (the shift state of ISO-2022 texts).
struct Unit
{
    size_t length;
    std::string close;
    std::string open;
};

bool is_trail(const unsigned char* p, size_t n, size_t k)
{
    return k < n && (p[k] & 0xC0) == 0x80;
}

// Bytes of the character at p (n > 0 bytes left) in a charset without shift states.
size_t char_length(int charset_id, const unsigned char* p, size_t n)
{
    unsigned char c = p[0];
    size_t len = 1;
    if (c < 0x80)
        return 1;
    switch (charset_id)
    {
    case CHARSET_ID_UTF8: {
        size_t want = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 1;
        for (len = 1; len < want && is_trail(p, n, len); len++)
        {
        }
        if (len < want)
            len = 1; // not a whole character: cut anywhere
        break;
    }
    case CHARSET_ID_SJIS:
        len = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC) ? 2 : 1;
        break;
    case 24: // euc-jp: SS2 and a half-width kana, SS3 and a JIS X 0212 pair, or a pair
        len = c == 0x8E ? 2 : c == 0x8F ? 3 : c >= 0xA1 ? 2 : 1;
        break;
    case 21: // x-euc-tw: SS2, plane and a pair, or a pair
        len = c == 0x8E ? 4 : c >= 0xA1 ? 2 : 1;
        break;
    case 26: // gb2312
    case 27: // gbk, also the four-byte forms of its superset
        len = n >= 4 && p[1] >= 0x30 && p[1] <= 0x39 ? 4 : c >= 0x81 && c <= 0xFE ? 2 : 1;
        break;
    case CHARSET_ID_EUCKR:
    case 22: // big5
        len = c >= 0x81 && c <= 0xFE ? 2 : 1;
        break;
    default:
        return 1;
    }
    return len < n ? len : n;
}

// Length of the escape sequence at p: designations of ISO 2022 (3 or 4 bytes); 1 otherwise.
size_t escape_length(const unsigned char* p, size_t n)
{
    if (n >= 3 && (p[1] == '(' || p[1] == ')'))
        return 3;
    if (n >= 3 && p[1] == '$')
    {
        if (p[2] == '(' || p[2] == ')')
            return n >= 4 ? 4 : 1;
        return 3;
    }
    return 1;
}

// ISO-2022-JP: a word cut in a two-byte (or other non-ASCII) set ends with the return to
// ASCII, and the next one designates the set again. ISO-2022-KR: a word cut while shifted out
// ends with SI; each following word repeats the designator (and SO when shifted).
std::vector<Unit> segment_iso2022(const unsigned char* s, size_t n, bool korean)
{
    std::vector<Unit> units;
    std::string g0;          // JP: the designation in force, "" for ASCII
    bool designated = false; // KR: ESC $ ) C seen
    bool shifted = false;    // KR: after SO
    size_t i = 0;
    while (i < n)
    {
        // A unit is one escape sequence, one shift code or one character: a word may end
        // behind any of them.
        size_t start = i;
        if (s[i] == ESC)
        {
            size_t len = escape_length(s + i, n - i);
            std::string seq(reinterpret_cast<const char*>(s + i), len);
            if (!korean && len >= 3 && seq[1] == '(')
                g0 = seq[2] == 'B' ? "" : seq;
            else if (!korean && len >= 3 && seq[1] == '$' && seq[2] != ')')
                g0 = seq;
            else if (korean && seq == "\x1b$)C")
                designated = true;
            i += len;
        }
        else if (korean && (s[i] == SO || s[i] == SI))
            shifted = s[i++] == SO;
        else
        {
            bool two_byte = korean ? shifted : !g0.empty() && g0[1] == '$';
            size_t len = two_byte && s[i] > 0x20 ? 2 : 1;
            i += len < n - i ? len : n - i;
        }
        Unit u{i - start, {}, {}};
        if (korean)
        {
            if (shifted)
                u.close = "\x0f";
            if (designated)
                u.open = "\x1b$)C";
            if (shifted)
                u.open += "\x0e";
        }
        else if (!g0.empty())
        {
            u.close = "\x1b(B";
            u.open = g0;
        }
        units.push_back(std::move(u));
    }
    return units;
}

std::vector<Unit> segment(const unsigned char* s, size_t n, int charset_id)
{
    if (charset_id == CHARSET_ID_ISO2022JP || charset_id == CHARSET_ID_ISO2022KR)
        return segment_iso2022(s, n, charset_id == CHARSET_ID_ISO2022KR);
    std::vector<Unit> units;
    for (size_t i = 0; i < n;)
    {
        size_t len = char_length(charset_id, s + i, n - i);
        units.push_back(Unit{len, {}, {}});
        i += len;
    }
    return units;
}

// Encoded length of the bytes of one word.
size_t encoded_cost(const std::string& bytes, char letter)
{
    if (letter == 'b')
        return b64_encoded_length(bytes.size());
    size_t cost = 0;
    for (size_t i = 0; i < bytes.size(); i++)
    {
        auto b = static_cast<unsigned char>(bytes[i]);
        bool plain = (b < 128 && !kQpMustEncode[b]) || (b == ' ' && i + 1 < bytes.size());
        cost += plain ? 1 : 3;
    }
    return cost;
}

void append_word(std::string& out, const std::string& bytes, char letter, const char* charset)
{
    if (!out.empty())
        out += kWordSeparator;
    out += "=?";
    out += charset;
    out += '?';
    out += letter;
    out += '?';
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    if (letter == 'b')
        b64_encode_append(p, bytes.size(), out);
    else
    {
        int column = 0;
        qp_encode_append(p, bytes.size(), 0, false, column, out);
    }
    out += "?=";
}

// Copies the part of a word from p up to the next "?" (at most end), cut to kMaxNamePart.
void copy_name(char* dst, const char* p, const char* end)
{
    size_t n = static_cast<size_t>(end - p);
    if (n > kMaxNamePart)
        n = kMaxNamePart;
    std::memcpy(dst, p, n);
    dst[n] = 0;
}

// White space between two words that holds a line break: a fold, which unfolding removes.
bool is_fold(const char* a, const char* b)
{
    bool line_break = false;
    for (const char* p = a; p < b; p++)
    {
        if (*p == '\r' || *p == '\n')
            line_break = true;
        else if (*p != ' ' && *p != '\t')
            return false;
    }
    return line_break;
}

} // namespace

std::string encword_encode(const unsigned char* s, size_t n, char letter, int charset_row)
{
    std::string out;
    if (n == 0)
        return out;
    const char* charset = ConvertCharsetNameOfRow(charset_row);
    int charset_id = ConvertCharsetIdOfRow(charset_row);
    size_t overhead = 7 + std::strlen(charset); // "=?" CHARSET "?" LETTER "?" ... "?="
    size_t budget = overhead < kMaxWord ? kMaxWord - overhead : 4;

    std::vector<Unit> units = segment(s, n, charset_id);
    std::string word;    // bytes of the word being filled, its opening included
    std::string close;   // what ends it after its last character
    std::string opening; // what a word begun at the current place starts with
    bool has_chars = false;
    size_t pos = 0;
    for (const Unit& u : units)
    {
        std::string piece(reinterpret_cast<const char*>(s + pos), u.length);
        pos += u.length;
        if (has_chars && encoded_cost(word + piece + u.close, letter) > budget)
        {
            append_word(out, word + close, letter, charset);
            word = opening;
        }
        word += piece;
        close = u.close;
        opening = u.open;
        has_chars = true;
    }
    if (has_chars) // the text's own end: nothing is added to it
        append_word(out, word, letter, charset);
    return out;
}

char* EncodeMIMEHeader(int kind, const char* text, int charset_row, int* out_length)
{
    if (out_length)
        *out_length = 0;
    if (!text)
        return nullptr;
    if (kind == ENCWORD_Q)
        return EncodeQPString(text, 1, charset_row, out_length);
    std::string result;
    if (kind == ENCWORD_B)
        result = encword_encode(reinterpret_cast<const unsigned char*>(text), std::strlen(text), 'b', charset_row);
    else
        result = text;
    return encode_hand_out(result, out_length, "EncodeMIMEHeader");
}

void DecodeMIMEHeaderStateInit(DecodeMIMEHeaderState* state)
{
    if (!state)
        return;
    state->charset[0] = 0;
    state->encoding[0] = 0;
    state->text = nullptr;
    state->length = 0;
}

void DecodeMIMEHeaderStateFree(DecodeMIMEHeaderState* state)
{
    if (!state)
        return;
    std::free(state->text);
    DecodeMIMEHeaderStateInit(state);
}

const char* DecodeMIMEHeaderGUTS(const char* position, const char** word_start, DecodeMIMEHeaderState* state)
{
    if (!position || !*position)
        return nullptr;
    const char* start = std::strstr(position, "=?");
    if (!start)
        return position;
    const char* charset = start + 2;
    const char* q1 = std::strchr(charset, '?');
    if (!q1)
        return position;
    const char* q2 = std::strchr(q1 + 1, '?');
    if (!q2)
        return position;
    const char* close = std::strstr(q2 + 1, "?=");
    if (!close)
        return position;
    const char* text = q2 + 1;
    const char* text_end = std::strchr(text, '?'); // never behind close
    if (q1 == charset || q2 == q1 + 1 || text_end == text)
        return position;

    char charset_name[kMaxNamePart + 1];
    char encoding[kMaxNamePart + 1];
    copy_name(charset_name, charset, q1);
    copy_name(encoding, q1 + 1, q2);
    // The encoded text is taken whole: words of other mailers may exceed the RFC's length.
    std::string encoded(text, static_cast<size_t>(text_end - text));

    if (word_start)
        *word_start = start;
    if (!state)
        return close + 2;
    std::free(state->text);
    state->text = nullptr;
    state->length = 0;
    char letter = encoding[0];
    if (letter == 'B' || letter == 'b')
    {
        unsigned int size = 0;
        state->text = Base64Decode(encoded.c_str(), static_cast<int>(encoded.size()), nullptr, &size);
        state->length = state->text ? static_cast<int>(size) : 0;
    }
    else if (letter == 'Q' || letter == 'q')
        state->text = decode_q_string(encoded.c_str(), &state->length);

    if (state->text)
    {
        if (!state->charset[0])
            std::strcpy(state->charset, charset_name);
        if (!state->encoding[0])
            std::strcpy(state->encoding, encoding);
    }
    else
        log_vwrite(1, LOG_TYPE_NOTICE, "DecodeMIMEHeaderGUTS: decode_[%c]_string() returned NULL for [%s]", letter,
                   encoded.c_str());
    return close + 2;
}

char* DecodeMIMEHeader(const char* text)
{
    std::string copy = text ? text : "";
    if (copy.empty())
        return encode_hand_out(copy, nullptr, "DecodeMIMEHeader");

    DecodeMIMEHeaderState state;
    DecodeMIMEHeaderStateInit(&state);
    std::string result;
    const char* pos = copy.c_str();
    int words = 0;
    for (;;)
    {
        const char* start = nullptr;
        const char* next = DecodeMIMEHeaderGUTS(pos, &start, &state);
        if (!next || next == pos)
        {
            if (words)
                result += pos; // the rest behind the last word
            break;
        }
        if (!(words && is_fold(pos, start)))
            result.append(pos, static_cast<size_t>(start - pos));
        if (state.text)
            result.append(state.text, static_cast<size_t>(state.length));
        pos = next;
        if (++words == kMaxWords)
        {
            if (*pos)
                log_vwrite(1, LOG_TYPE_WARNING, "DecodeMIMEHeader: Exceeded max encodings [%d] for [%s]", kMaxWords,
                           copy.c_str());
            break;
        }
    }
    if (!words)
    {
        DecodeMIMEHeaderStateFree(&state);
        return encode_hand_out(copy, nullptr, "DecodeMIMEHeader");
    }

    if (state.charset[0])
    {
        // A language given after "*" (RFC 2231) is no part of the charset's name.
        std::string name = state.charset;
        name = name.substr(0, name.find('*'));
        int id = ConvertCharsetFromName(name.c_str(), nullptr);
        UtilsStrBuf converted = {};
        int n = ConvertString(id, CONVERT_INCOMING, result.data(), static_cast<int>(result.size()), &converted);
        if (n > 0 && converted.data)
            result.assign(converted.data, converted.length);
        std::free(converted.data);
    }
    DecodeMIMEHeaderStateFree(&state);
    return encode_hand_out(result, nullptr, "DecodeMIMEHeader");
}
