// URL schemes and query splitting.
#include "core/url.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/log.h"

namespace {

// Recognises the scheme prefix of a URL and splits its query into decoded name and value pairs.
// The scheme functions share one lookup in a prefix table. UrlParse uses them to find the rest of
// the text, copies that up to the first question mark, counts the query's pieces to size the pair
// array, then fills it through UrlPercentDecode. The record's rest points into the caller's text,
// which must therefore live as long as rest is used; the copy and the pair texts belong to the
// record until UrlFree.
struct UrlScheme
{
    int type;
    const char* prefix;
    size_t length;
};

// Each length must equal that of its prefix, as it is both the number of bytes compared and the
// number skipped. No prefix begins another, so at most one entry matches.
const UrlScheme kSchemes[] = {
    {URL_HTTP, "http://", 7},    {URL_HTTPS, "https://", 8}, {URL_MAILTO, "mailto:", 7},
    {URL_FTP, "ftp://", 6},      {URL_FILE, "file://", 7},   {URL_CORVEL, "corvel://", 9},
};

const UrlScheme* find_scheme(const char* text)
{
    if (!text || !*text)
        return nullptr;
    for (const UrlScheme& s : kSchemes)
        if (std::strncmp(text, s.prefix, s.length) == 0)
            return &s;
    return nullptr;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A heap text (at least 16 bytes, as a StrPair part) of the n bytes at from, cut at the first
// ">" and %-decoded; its length goes to *out_len. NULL when memory runs out.
char* decode_part(const char* from, size_t n, int* out_len)
{
    // The search is bounded by n because a part ends at "=" or "&" rather than at a NUL.
    if (const void* gt = std::memchr(from, '>', n))
        n = static_cast<size_t>(static_cast<const char*>(gt) - from);
    char* out = UrlPercentDecode(from, n);
    if (!out)
        return nullptr;
    *out_len = static_cast<int>(std::strlen(out));
    return out;
}

} // namespace

char* UrlPercentDecode(const char* text, size_t n)
{
    if (!text)
        return nullptr;
    // Decoding never lengthens the text, so n + 1 bytes are enough.
    char* out = static_cast<char*>(std::malloc(n + 1 < 16 ? 16 : n + 1));
    if (!out)
    {
        log_alloc_error("UrlPercentDecode", (unsigned)(n + 1));
        return nullptr;
    }
    size_t o = 0;
    for (size_t i = 0; i < n; i++)
    {
        int hi, lo;
        // Both digits must lie within the n bytes: "%41" gives 4 * 16 + 1 = 65, an "A", while a
        // final "%4" is copied as it stands.
        if (text[i] == '%' && i + 2 < n && (hi = hex_value(text[i + 1])) >= 0 && (lo = hex_value(text[i + 2])) >= 0)
        {
            out[o++] = static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        else
            out[o++] = text[i];
    }
    out[o] = 0;
    return out;
}

int UrlSchemeType(const char* text)
{
    const UrlScheme* s = find_scheme(text);
    return s ? s->type : URL_NONE;
}

const char* UrlSkipScheme(const char* text)
{
    const UrlScheme* s = find_scheme(text);
    return s ? text + s->length : text;
}

char* UrlSkipScheme(char* text)
{
    return const_cast<char*>(UrlSkipScheme(static_cast<const char*>(text)));
}

UrlParsed* UrlParse(const char* text)
{
    if (!text)
        return nullptr;
    auto* url = static_cast<UrlParsed*>(std::calloc(1, sizeof(UrlParsed)));
    if (!url)
    {
        log_alloc_error("UrlParse", (unsigned)sizeof(UrlParsed));
        return nullptr;
    }
    url->scheme = UrlSchemeType(text);
    url->rest = UrlSkipScheme(text);
    const char* query = std::strchr(url->rest, '?');
    size_t head = query ? static_cast<size_t>(query - url->rest) : std::strlen(url->rest);
    url->copy = static_cast<char*>(std::malloc(head + 1 < 16 ? 16 : head + 1));
    if (!url->copy)
    {
        log_alloc_error("UrlParse", (unsigned)(head + 1));
        std::free(url);
        return nullptr;
    }
    std::memcpy(url->copy, url->rest, head);
    url->copy[head] = 0;
    if (!query)
        return url;

    query++;
    // Counting starts at one, so "a=1&b=2" gives two pieces and an empty query gives one pair of
    // empty texts.
    size_t pieces = 1;
    for (const char* p = query; *p; p++)
        pieces += *p == '&';
    if (pieces > (size_t)INT_MAX / sizeof(StrPair) ||
        !(url->params = static_cast<StrPair*>(std::calloc(pieces, sizeof(StrPair)))))
    {
        log_alloc_error("UrlParse", (unsigned)(pieces * sizeof(StrPair)));
        UrlFree(url);
        std::free(url);
        return nullptr;
    }
    const char* piece = query;
    for (size_t i = 0; i < pieces; i++)
    {
        size_t len = std::strcspn(piece, "&");
        const void* eq = std::memchr(piece, '=', len);
        size_t name_len = eq ? static_cast<size_t>(static_cast<const char*>(eq) - piece) : len;
        // Without "=" the value starts at the end of the piece and has length 0.
        const char* value = eq ? static_cast<const char*>(eq) + 1 : piece + len;
        StrPair& pair = url->params[i];
        // Counted before decoding, so that UrlFree also releases a pair of which only one half was
        // made; the other half is still null from calloc.
        url->count = static_cast<int>(i + 1);
        pair.left = decode_part(piece, name_len, &pair.left_len);
        // Decoding follows the split, so "%26" and "%3D" yield "&" and "=" inside a text without
        // dividing it.
        pair.right = decode_part(value, static_cast<size_t>(piece + len - value), &pair.right_len);
        if (!pair.left || !pair.right)
        {
            UrlFree(url);
            std::free(url);
            return nullptr;
        }
        // Steps over the "&" but stays on the terminating NUL after the last piece.
        piece += len + (piece[len] ? 1 : 0);
    }
    return url;
}

void UrlFree(UrlParsed* url)
{
    if (!url)
        return;
    std::free(url->copy);
    url->copy = nullptr;
    for (int i = 0; i < url->count; i++)
    {
        std::free(url->params[i].left);
        std::free(url->params[i].right);
    }
    std::free(url->params);
    url->params = nullptr;
    // With the pointers null and the count 0, another call on the same record finds nothing to
    // free.
    url->count = 0;
}
