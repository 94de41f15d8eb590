// Message templates: the string form (TemplateFillInString).
#include "format/template.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "core/utils_str.h"
#include "format/addrlist.h"
#include "format/date.h"
#include "format/header.h"
#include "store/acct.h"

namespace {

TemplateLookupFn g_lookup = nullptr;

std::string trim(const std::string& s)
{
    size_t a = 0, b = s.size();
    while (a < b && std::isspace((unsigned char)s[a]))
        a++;
    while (b > a && std::isspace((unsigned char)s[b - 1]))
        b--;
    return s.substr(a, b - a);
}

bool same(const std::string& a, const char* b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

// Names or addresses of the addresses of a header, joined with ", " (first only: only the first).
std::string address_part(const char* header, const char* path, bool names, bool first_only)
{
    std::string out;
    NameAndId* list = ParseMakeNameAndIdList(nullptr, header, nullptr, path);
    for (NameAndId* n = list; n; n = n->next)
    {
        const char* t = names ? n->name : n->address;
        if (!t || !*t)
            t = names ? (n->address ? n->address : "") : "";
        if (!out.empty())
            out += ", ";
        out += t;
        if (first_only)
            break;
    }
    ParseFreeNameAndIdList(&list);
    return out;
}

std::string header_value(const std::string& field, const char* path)
{
    if (!path || !*path)
        return "";
    if (same(field, "FROMNAME") || same(field, "FROMID"))
        return address_part("From", path, same(field, "FROMNAME"), true);
    if (same(field, "TONAME") || same(field, "TOID"))
        return address_part("To", path, same(field, "TONAME"), false);
    if (same(field, "DATEDATE") || same(field, "DATETIME"))
    {
        char* date = ParseGetHeaderLine(path, "Date");
        char d[PARSE_DATE_TEXT_SIZE] = "", t[PARSE_DATE_TEXT_SIZE] = "";
        ParseHeaderDate(date, d, t);
        std::free(date);
        return same(field, "DATEDATE") ? d : t;
    }
    if (field.empty())
        return "";
    char* v = ParseGetHeaderLine(path, field.c_str());
    std::string out = v ? v : "";
    std::free(v);
    return out;
}

std::string current_value(const std::string& field, AcctRecord* acct)
{
    if (same(field, "ACCTNAME"))
        return acct && acct->from_real ? acct->from_real : "";
    if (same(field, "ACCTID"))
        return acct && acct->from_email ? acct->from_email : "";
    if (same(field, "DATE") || same(field, "TIME"))
    {
        time_t now = time(nullptr);
        struct tm tm;
        localtime_r(&now, &tm);
        char buf[32];
        if (same(field, "DATE"))
            std::snprintf(buf, sizeof buf, "%4d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
        else
            std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
        return buf;
    }
    return "";
}

std::string address_test(bool group, const std::string& name, const char* address)
{
    if (!address)
        return group ? "$ag$" : "$ab$";
    int kind = group ? (name.empty() ? 2 : 4) : (name.empty() ? 1 : 3);
    if (g_lookup && g_lookup(address, name.empty() ? nullptr : name.c_str(), kind))
        return address;
    return TEMPLATE_NO_MATCH;
}

std::string evaluate(const std::string& variable, AcctRecord* acct, const char* address, const char* path)
{
    size_t dot = variable.find('.');
    std::string tag = trim(dot == std::string::npos ? variable : variable.substr(0, dot));
    std::string field = dot == std::string::npos ? "" : trim(variable.substr(dot + 1));
    if (tag.size() > 29)
        return "";
    if (same(tag, "H") || same(tag, "HEADER"))
        return header_value(field, path);
    if (same(tag, "C") || same(tag, "CURRENT"))
        return current_value(field, acct);
    if (same(tag, "AB") || same(tag, "ADDRESSBOOK"))
        return address_test(false, field, address);
    if (same(tag, "AG") || same(tag, "ADDRESSGROUP"))
        return address_test(true, field, address);
    return "";
}

} // namespace

void TemplateSetLookupFn(TemplateLookupFn fn)
{
    g_lookup = fn;
}

char* TemplateFillInString(AcctRecord* acct, const char* text, const char* address, const char* msg_path,
                           int keep_empty)
{
    if (!text)
        return nullptr;
    if (!std::strchr(text, '$'))
        return UtilsStrdup(text);
    std::string in = text, out;
    size_t i = 0;
    while (i < in.size())
    {
        size_t d = in.find('$', i);
        if (d == std::string::npos)
        {
            out.append(in, i, std::string::npos);
            break;
        }
        out.append(in, i, d - i);
        if (d + 1 < in.size() && in[d + 1] == '$')
        {
            out += '$';
            i = d + 2;
            continue;
        }
        size_t close = in.find('$', d + 1);
        if (close == std::string::npos || close - d - 1 > 199)
        {
            i = d + 1; // the lone "$" is dropped
            continue;
        }
        std::string variable = in.substr(d + 1, close - d - 1);
        std::string value = evaluate(variable, acct, address, msg_path);
        if (!value.empty())
            out += value;
        else if (keep_empty)
            out += "$" + variable + "$";
        i = close + 1;
    }
    return UtilsStrdup(out.c_str());
}
