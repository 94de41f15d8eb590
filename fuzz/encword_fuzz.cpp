// Decodes bytes as a header text with encoded words, steps through its words one by one, and
// checks that valid UTF-8 texts come back from their B and Q encoded words.
//
// Input: byte 0 picks the charset row of the encoding checks (modulo the table); the rest is
// the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "format/charset.h"
#include "format/encode.h"
#include "platform/uni/uni.h"

namespace {

// Traps instead of using assert, so the checks still stop the run in a build with NDEBUG.
void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

bool valid_utf8(const std::string& s)
{
    for (size_t i = 0; i < s.size();)
    {
        auto c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length: C3 starts two bytes, E2 three. Stray continuation bytes,
        // C0, C1 and anything above F4 give 0 and are refused.
        size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (n == 0 || i + n > s.size())
            return false;
        for (size_t k = 1; k < n; k++)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        unsigned cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
        for (size_t k = 1; k < n; k++)
            cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        // Refuses overlong forms and surrogates: E0 80 80 yields 0, below 0x800, and ED A0 80
        // yields 0xD800. Two-byte forms need no test, since C2 already starts at 0x80.
        if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n;
    }
    return true;
}

// Splits the encoder's result at each line feed plus blank and requires every piece to be a whole
// encoded word of at most 75 characters, delimiters included. An empty result passes.
void check_words(const std::string& words)
{
    for (size_t pos = 0; pos < words.size();)
    {
        size_t sep = words.find("\n ", pos);
        size_t end = sep == std::string::npos ? words.size() : sep;
        check(end - pos <= 75 && words.compare(pos, 2, "=?") == 0 && words.compare(end - 2, 2, "?=") == 0);
        pos = sep == std::string::npos ? end : sep + 2;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = (PlatSetProcessCodePage(1208), true);
    (void)ready;
    if (size == 0)
        return 0;
    std::string raw(reinterpret_cast<const char*>(data + 1), size - 1);
    // Ends at the first zero byte of the input and points into raw, which must outlive it.
    const char* text = raw.c_str();

    char* decoded = DecodeMIMEHeader(text);
    check(decoded != nullptr);
    std::free(decoded);

    DecodeMIMEHeaderState state;
    DecodeMIMEHeaderStateInit(&state);
    const char* pos = text;
    for (int words = 0; pos && *pos && words < 1000; words++)
    {
        const char* start = nullptr;
        const char* next = DecodeMIMEHeaderGUTS(pos, &start, &state);
        // A step that does not advance ends the walk; otherwise it would repeat at the same place.
        if (!next || next == pos)
            break;
        check(start >= pos && next > start && next <= text + std::strlen(text));
        check(state.length >= 0 && (state.text || state.length == 0));
        pos = next;
    }
    DecodeMIMEHeaderStateFree(&state);

    int row = data[0] % CHARSET_ROWS;
    for (int kind : {ENCWORD_B, ENCWORD_Q})
    {
        // Preset to -1, which as size_t matches no string length, so an encoder that leaves it
        // unset fails the check.
        int len = -1;
        char* w = EncodeMIMEHeader(kind, text, row, &len);
        check(w && static_cast<size_t>(len) == std::strlen(w));
        check_words(w);
        std::free(w);
    }
    // UTF-8 texts come back whole from utf-8 words.
    std::string t = text;
    // Malformed bytes are left out because the comparison below is byte for byte.
    if (valid_utf8(t))
        for (int kind : {ENCWORD_B, ENCWORD_Q})
        {
            char* w = EncodeMIMEHeader(kind, text, 1, nullptr);
            char* back = DecodeMIMEHeader(w);
            check(t == back);
            std::free(back);
            std::free(w);
        }
    return 0;
}
