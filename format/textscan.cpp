// Links, addresses and subjects in text.
#include "format/textscan.h"

#include <locale.h>
#include <wctype.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/utils_str.h"
#include "format/encode.h"
#include "platform/uni/uni.h"

namespace {

constexpr ULONG kCpUtf8 = 1208;

using CharTable = std::array<bool, 128>;

constexpr bool ascii_alpha(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

constexpr bool ascii_alnum(unsigned char c)
{
    return ascii_alpha(c) || (c >= '0' && c <= '9');
}

constexpr bool ascii_space(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

constexpr bool ascii_control(unsigned char c)
{
    return c < 0x20 || c == 0x7F;
}

constexpr char ascii_upper(unsigned char c)
{
    return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
}

// Letters, digits and the given punctuation.
constexpr CharTable make_table(std::string_view punctuation)
{
    CharTable t{};
    for (int c = 0; c < 128; c++)
        t[c] = ascii_alnum(static_cast<unsigned char>(c));
    for (char c : punctuation)
        t[static_cast<unsigned char>(c)] = true;
    return t;
}

constexpr CharTable kUrlChars = make_table("!$%&'()*+,-./:;=?@_~");
constexpr CharTable kAddrChars = make_table("!\"#$%&'*+,-./=?@_`{|}~");
constexpr CharTable kDomainChars = make_table("-._");

bool in_table(const CharTable& t, char c)
{
    auto u = static_cast<unsigned char>(c);
    return u < 128 && t[u];
}

// Reply and forward prefixes, in the order they are cut.
constexpr std::string_view kPrefixes[] = {"RE:", "FWD:", "FW:", "OT:", "FYI:", "AW:", "ANTWORT:", "R:", "RI:", "RIF:"};

// ---------------------------------------------------------------------------------------------
// Collecting links

// First place where pattern (ASCII, upper case) occurs without regard to case and is followed
// by a letter or digit; npos when none.
size_t find_host_prefix(const std::string& word, std::string_view pattern)
{
    for (size_t i = 0; i + pattern.size() < word.size(); i++)
    {
        size_t k = 0;
        while (k < pattern.size() && ascii_upper(static_cast<unsigned char>(word[i + k])) == pattern[k])
            k++;
        if (k == pattern.size() && ascii_alnum(static_cast<unsigned char>(word[i + k])))
            return i;
    }
    return std::string::npos;
}

// Start of the letters that directly precede pos.
size_t letters_before(const std::string& word, size_t pos)
{
    while (pos > 0 && ascii_alpha(static_cast<unsigned char>(word[pos - 1])))
        pos--;
    return pos;
}

void classify_word(const std::string& word)
{
    if (word.empty())
        return;
    size_t pos = word.find("://");
    if (pos != std::string::npos)
    {
        ReadWinFoundUrlAdd(word.substr(letters_before(word, pos)).c_str());
        return;
    }
    // A host prefix behind an at sign is the domain of an address (bob@www.example.com).
    size_t at = word.find('@');
    if ((pos = find_host_prefix(word, "WWW.")) < at)
    {
        ReadWinFoundUrlAdd(("http://" + word.substr(letters_before(word, pos))).c_str());
        return;
    }
    if ((pos = find_host_prefix(word, "FTP.")) < at)
    {
        ReadWinFoundUrlAdd(("ftp://" + word.substr(letters_before(word, pos))).c_str());
        return;
    }
    if (at != std::string::npos)
        ReadWinFoundAddrAdd(word.c_str());
}

// ---------------------------------------------------------------------------------------------
// Subjects

// Whether the character that ends just before pos is a letter or digit. Outside ASCII: in a
// UTF-8 text the whole character is judged (Unicode letters and digits); a byte of a
// single-byte page, or one that ends no valid UTF-8 character, counts as a letter.
bool letter_before(const std::string& s, size_t pos)
{
    if (pos == 0)
        return false;
    auto last = static_cast<unsigned char>(s[pos - 1]);
    if (last < 0x80)
        return ascii_alnum(last);
    if (PlatProcessCodePage() != kCpUtf8)
        return true;
    size_t lead = pos - 1;
    while (lead > 0 && pos - lead < 4 && (static_cast<unsigned char>(s[lead]) & 0xC0) == 0x80)
        lead--;
    auto c = static_cast<unsigned char>(s[lead]);
    size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
    if (n == 0 || c > 0xF4 || lead + n != pos)
        return true;
    char32_t cp = c & (0x7F >> n);
    for (size_t i = lead + 1; i < pos; i++)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    if (!utf8)
        return true;
    return iswalnum_l(static_cast<wint_t>(cp), utf8) != 0;
}

// Last place where prefix occurs without regard to case and not as the end of a word; npos
// when none.
size_t find_last_prefix(const std::string& s, std::string_view prefix)
{
    for (size_t i = s.size() >= prefix.size() ? s.size() - prefix.size() + 1 : 0; i-- > 0;)
    {
        size_t k = 0;
        while (k < prefix.size() && ascii_upper(static_cast<unsigned char>(s[i + k])) == prefix[k])
            k++;
        if (k == prefix.size() && !letter_before(s, i))
            return i;
    }
    return std::string::npos;
}

// Every run of white space becomes one blank.
std::string collapse_space(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
    {
        if (ascii_space(static_cast<unsigned char>(c)))
        {
            if (out.empty() || out.back() != ' ')
                out += ' ';
        }
        else
            out += c;
    }
    return out;
}

} // namespace

int UtilsUrlCharClass(int c)
{
    auto u = static_cast<unsigned char>(c);
    if (u >= 128)
        return 2;
    return kUrlChars[u] ? 1 : 0;
}

int UtilsIsDomainChar(int c)
{
    auto u = static_cast<unsigned char>(c);
    return u < 128 && kDomainChars[u] ? 1 : 0;
}

int UtilsCollectLinks(const char* text)
{
    ReadWinFoundUrlReset();
    ReadWinFoundAddrReset();
    if (!text)
        return 0;
    bool address_mode = std::strchr(text, '@') && !std::strstr(text, "://");
    const CharTable& word_chars = address_mode ? kAddrChars : kUrlChars;
    const CharTable& trim_chars = address_mode ? kDomainChars : kUrlChars;

    for (const char* p = text; *p;)
    {
        if (!ascii_alnum(static_cast<unsigned char>(*p)))
        {
            p++;
            continue;
        }
        const char* start = p;
        while (*p && !ascii_space(static_cast<unsigned char>(*p)) && in_table(word_chars, *p))
            p++;
        std::string word(start, p);
        while (!word.empty() && !in_table(trim_chars, word.back()))
            word.pop_back();
        if (!word.empty() && word.back() == '.')
            word.pop_back();
        classify_word(word);
    }
    return 0;
}

int UtilsCheckAddress(const char* address)
{
    if (!address)
        return 2;
    const char* at = std::strchr(address, '@');
    if (!at)
        return 2;
    const char* dot = std::strchr(at, '.');
    if (!dot)
        return 3;
    for (const char* p = address; p < dot; p++)
        if (!in_table(kAddrChars, *p))
            return 4;
    for (const char* p = dot + 1; *p; p++)
        if (!in_table(kDomainChars, *p))
            return 5;
    return 1;
}

char* UtilsSubjectStrip(const char* subject)
{
    char* decoded = DecodeMIMEHeader(subject);
    if (!decoded)
        return nullptr;
    std::string s = collapse_space(decoded);
    std::free(decoded);

    // A subject that is one bracketed text keeps its words.
    if (s.size() >= 2 && s.front() == '[' && s.find(']') == s.size() - 1)
        s.front() = s.back() = ' ';

    // Bracketed tags go; an unclosed bracket ends the text.
    std::string cut;
    cut.reserve(s.size());
    for (size_t i = 0; i < s.size();)
    {
        if (s[i] != '[')
        {
            cut += s[i++];
            continue;
        }
        size_t close = s.find(']', i + 1);
        if (close == std::string::npos)
            break;
        i = close + 1;
    }

    // Each prefix in turn cuts the text after its last occurrence that does not end a word.
    for (std::string_view prefix : kPrefixes)
    {
        size_t pos = find_last_prefix(cut, prefix);
        if (pos != std::string::npos)
            cut.erase(0, pos + prefix.size());
    }

    // Control characters go; the blanks left at either end (at most one after collapsing) too.
    std::string clean;
    for (char c : cut)
        if (!ascii_control(static_cast<unsigned char>(c)))
            clean += c;
    clean = collapse_space(clean);
    if (!clean.empty() && clean.front() == ' ')
        clean.erase(0, 1);
    if (!clean.empty() && clean.back() == ' ')
        clean.pop_back();
    return UtilsStrdup(clean.c_str());
}
