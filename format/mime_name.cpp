// Names of sections: escaping for the attachment index, generated names, and file names from
// messages made safe to create inside a target folder.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/utils_str.h"
#include "format/mime.h"
#include "format/mime_internal.h"

namespace {

// Builds the file name under which a message section is listed or saved. parsemime_section_name
// takes the first non-empty name the section carries, or composes one from type, subtype and
// counters, and passes either through MIMESafeFileName. There clean_name drops folders and
// forbidden characters, with a second name and then a fixed word to fall back on when nothing is
// left. The char* results are heap strings that the caller releases with std::free.
struct ExtRow
{
    const char* subtype;
    const char* ext;
};

const ExtRow kExtensions[] = {
    {"delivery-status", "txt"}, {"jpg", "jpg"},     {"jpeg", "jpg"},          {"gif", "gif"},
    {"htm", "html"},            {"html", "html"},   {"mpeg", "mp3"},          {"pdf", "pdf"},
    {"pgp-encrypted", "sec"},   {"pgp-signature", "sig"}, {"plain", "txt"},   {"png", "png"},
    {"postscript", "ps"},       {"rtf", "rtf"},     {"signed", "sig"},        {"tiff", "tif"},
    {"wave", "wav"},
};

bool is_device_name(const std::string& name)
{
    // Only the part before the first dot counts, without trailing blanks, so "con.txt" and "CON
    // .txt" both give "con".
    std::string base = mime::lower(name.substr(0, name.find('.')));
    while (!base.empty() && (base.back() == ' '))
        base.pop_back();
    static const char* const kDevices[] = {"con", "prn", "aux", "nul", "clock$", "kbd$", "screen$"};
    for (const char* d : kDevices)
        if (base == d)
            return true;
    if (base.size() == 4 && (base.compare(0, 3, "com") == 0 || base.compare(0, 3, "lpt") == 0) && base[3] >= '1' &&
        base[3] <= '9')
        return true;
    return false;
}

std::string clean_name(const char* name)
{
    if (!name)
        return "";
    // base moves past each slash or backslash: "a\b/c.txt" leaves "c.txt", and a name that ends in
    // a separator leaves nothing.
    const char* base = name;
    for (const char* p = name; *p; p++)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    std::string s;
    for (const char* p = base; *p; p++)
    {
        unsigned char c = static_cast<unsigned char>(*p);
        // c cannot be zero here, which matters because strchr would find the terminator too.
        if (c < 0x20 || c == 0x7f || std::strchr("\"*:<>?|", c))
            continue;
        s += static_cast<char>(c);
    }
    size_t b = 0;
    while (b < s.size() && (s[b] == '.' || s[b] == ' '))
        b++;
    s.erase(0, b);
    while (!s.empty() && (s.back() == '.' || s.back() == ' '))
        s.pop_back();
    if (s.size() > 200)
    {
        // s[n] is the first byte to drop. While it is a UTF-8 continuation byte the cut moves
        // back, so a two-byte character that starts at index 199 goes whole and 199 bytes stay.
        size_t n = 200;
        while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
            n--;
        s.resize(n);
    }
    // Tested after the trimming, because ".con" turns into a device name only once its dot is
    // gone.
    if (!s.empty() && is_device_name(s))
        s = std::string("_") + s;
    return s;
}

} // namespace

char* MIMESafeFileName(const char* name, const char* fallback)
{
    std::string s = clean_name(name);
    if (s.empty())
        s = clean_name(fallback);
    if (s.empty())
        s = "attachment";
    return UtilsStrdup(s.c_str());
}

char* parsemime_escape_filename(const char* text)
{
    std::string r;
    for (const char* p = text ? text : ""; *p; p++)
    {
        char c = *p;
        if (std::strchr("*/=?\\;,|", c))
        {
            // A percent sign, two hex digits and the terminator fill the four bytes: a semicolon
            // becomes "%3b".
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02x", static_cast<unsigned char>(c));
            r += hex;
        }
        else if (c == '+' || c == ':')
            r += '-';
        else
            r += c;
    }
    return UtilsStrdup(r.c_str());
}

const char* parsemime_subtype_extension(const char* subtype)
{
    if (subtype)
        for (const ExtRow& row : kExtensions)
            if (mime::ascii_ieq(row.subtype, subtype))
                return row.ext;
    return "att";
}

char* parsemime_section_name(const MIMESection* s, int* name_counter, int* html_counter)
{
    const char* candidates[] = {s->cd_filename, s->ct_name, s->ct_filename, s->description};
    for (const char* c : candidates)
        if (c && *c)
        {
            std::string n(c, std::min<size_t>(std::strlen(c), 260));
            return MIMESafeFileName(n.c_str(), "attachment");
        }
    char buf[400];
    const char* type = s->type ? s->type : "";
    const char* subtype = s->subtype ? s->subtype : "";
    // Only the first unnamed HTML section gets "Msg-as-Html-00.html". Both counters then go up by
    // one, so with name_counter at 0 before it, a second such section becomes "text-html-01.html".
    if (*html_counter == 0 && mime::ascii_ieq(type, "text") && mime::ascii_ieq(subtype, "html"))
    {
        std::snprintf(buf, sizeof buf, "Msg-as-Html-%02d.html", *html_counter);
        (*html_counter)++;
    }
    else
    {
        // Type and subtype come from the message: only their safe characters make the name.
        char* t = parsemime_escape_filename(type);
        char* st = parsemime_escape_filename(subtype);
        std::snprintf(buf, sizeof buf, "%.60s-%.60s-%02d.%s", t ? t : "", st ? st : "", *name_counter,
                      parsemime_subtype_extension(subtype));
        std::free(t);
        std::free(st);
    }
    (*name_counter)++;
    char* safe = MIMESafeFileName(buf, "attachment");
    return safe;
}
