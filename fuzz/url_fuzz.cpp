// URL parsing: any text parses, and the result agrees with a plain reading of the query rules.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/url.h"

namespace {

// Checks UrlParse against a second, simpler parser: the entry point splits the query itself,
// decodes each name and value with decode and hex, and compares the pairs in order with what
// UrlParse returned. Any mismatch aborts the process.
int hex(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    // Setting bit 0x20 folds upper case onto lower: 'F' (0x46) becomes 'f' (0x66) and yields 15.
    c = (char)(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

std::string decode(std::string s)
{
    // The cut at '>' comes before decoding, so an escaped %3E stays in the result.
    s = s.substr(0, s.find('>'));
    std::string out;
    for (size_t i = 0; i < s.size(); i++)
    {
        if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0)
        {
            out += (char)(hex(s[i + 1]) * 16 + hex(s[i + 2]));
            i += 2;
        }
        else
            out += s[i];
    }
    // A decoded %00 ends the text as it would a C string: "a%41%00b>c" gives "aA".
    return out.substr(0, out.find('\0'));
}

void check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    std::string text(bytes, size ? strnlen(bytes, size) : 0);
    UrlParsed* url = UrlParse(text.c_str());
    check(url != nullptr);
    check(url->scheme == UrlSchemeType(text.c_str()));
    check(url->rest == UrlSkipScheme(text.c_str()));
    // rest points into text's own buffer, so text must outlive the checks on it.
    check(url->rest >= text.c_str() && url->rest <= text.c_str() + text.size());

    std::string rest = url->rest;
    size_t q = rest.find('?');
    check(url->copy != nullptr && rest.substr(0, q) == url->copy);
    std::vector<std::pair<std::string, std::string>> expected;
    if (q != std::string::npos)
    {
        std::string query = rest.substr(q + 1);
        size_t start = 0;
        // Empty pieces count too: "a=1&&b" gives (a,1), two empty strings, then b with an empty
        // value; a bare '?' gives one empty pair.
        for (;;)
        {
            size_t amp = query.find('&', start);
            std::string piece = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
            size_t eq = piece.find('=');
            expected.emplace_back(decode(piece.substr(0, eq)),
                                  eq == std::string::npos ? std::string() : decode(piece.substr(eq + 1)));
            if (amp == std::string::npos)
                break;
            start = amp + 1;
        }
    }
    check(url->count == (int)expected.size());
    check(url->count == 0 || url->params != nullptr);
    for (int i = 0; i < url->count; i++)
    {
        const StrPair& p = url->params[i];
        check(p.left && p.right);
        check(expected[i].first == p.left && expected[i].second == p.right);
        check(p.left_len == (int)std::strlen(p.left) && p.right_len == (int)std::strlen(p.right));
    }
    UrlFree(url);
    // UrlFree releases the contents and clears the fields but leaves the struct itself, which is
    // freed separately.
    check(url->copy == nullptr && url->params == nullptr && url->count == 0);
    std::free(url);
    return 0;
}
