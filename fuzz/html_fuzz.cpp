// HTML to display text over any input, and the documents it makes: the text stays within its
// buffer and no longer than the input (UTF-8 process code page), valid UTF-8 stays valid, the
// run list is well linked with positions inside the text, a second search for links finds
// nothing new, and both free modes leave nothing behind.
//
// Input: byte 0 holds flags (bit 0: no links, bit 1: parse off, bit 2: wrapped in "<html>"
// lines as the body copier does); the rest is the HTML.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "format/html.h"
#include "platform/uni/uni.h"

namespace {

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

bool valid_utf8(const unsigned char* p, size_t n)
{
    size_t i = 0;
    while (i < n)
    {
        unsigned char c = p[i];
        size_t len;
        uint32_t min;
        if (c < 0x80)
        {
            i++;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF)
            len = 2, min = 0x80;
        else if (c >= 0xE0 && c <= 0xEF)
            len = 3, min = 0x800;
        else if (c >= 0xF0 && c <= 0xF4)
            len = 4, min = 0x10000;
        else
            return false;
        if (n - i < len)
            return false;
        uint32_t v = c & (0x7F >> len);
        for (size_t k = 1; k < len; k++)
        {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            v = v << 6 | (p[i + k] & 0x3F);
        }
        if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

int count_runs(const HTMLFile* doc)
{
    int n = 0;
    const HTMLRun* prev = nullptr;
    for (const HTMLRun* r = doc->first; r; r = r->next)
    {
        check(r->prev == prev);
        check(r->tag && r->tag[0] == '<'); // a NUL byte of the input may end the copy early
        check(r->start >= 0 && r->start <= doc->length);
        check(r->end == -1 || (r->end >= r->start && r->end <= doc->length));
        int code = r->kind % 100;
        check(r->kind < 200 && code >= 1 && code <= 22);
        for (const HTMLRunAttribute* a = r->attributes; a; a = a->next)
        {
            check(a->text && a->value);
            check(std::strlen(a->text) <= 4 * HTML_ATTR_MAX && std::strlen(a->value) <= 4 * HTML_ATTR_MAX);
        }
        prev = r;
        n++;
    }
    check(doc->last == prev);
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = [] {
        PlatSetProcessCodePage(1208);
        HTMLInit();
        return true;
    }();
    (void)ready;
    if (size == 0)
        return 0;
    int flags = data[0];
    std::string html(reinterpret_cast<const char*>(data + 1), size - 1);
    if (flags & 4)
        html = "<html>\n" + html + "</html>\n";
    int no_links = flags & 1;
    int parse = !(flags & 2);

    HTMLFile* doc = HTMLize("fuzz", html.data(), static_cast<int>(html.size()), parse, no_links, 1);
    check(doc != nullptr);
    check(doc->length >= 0 && static_cast<size_t>(doc->length) <= html.size());
    check(doc->capacity > doc->length && doc->text[doc->length] == 0);
    if (!parse)
        check(std::memcmp(doc->text, html.data(), html.size()) == 0);
    const auto* in = reinterpret_cast<const unsigned char*>(html.data());
    if (valid_utf8(in, html.size()))
        check(valid_utf8(reinterpret_cast<const unsigned char*>(doc->text), static_cast<size_t>(doc->length)));

    count_runs(doc);
    html_find_links(doc, nullptr);
    int runs = count_runs(doc);
    html_find_links(doc, nullptr);
    check(count_runs(doc) == runs);

    check(HTMLFileFree(doc, 2) == 2);
    check(doc->text == nullptr && doc->name == nullptr);
    for (const HTMLRun* r = doc->first; r; r = r->next)
        check(r->kind == HTML_TAG_ANCHOR || r->kind == HTML_TAG_ANCHOR + HTML_CLOSE);
    check(HTMLFileFree(doc, 1) == 1);
    return 0;
}
