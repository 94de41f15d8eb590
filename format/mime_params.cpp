// Header values with parameters ("type/subtype; name=value; ...").
#include <new>
#include <string>
#include <vector>

#include "format/mime.h"
#include "format/mime_internal.h"

// Takes a header value apart into a main value and a list of name and value pairs, kept in one
// object. ParseMIMEParamsParse cuts the text at semicolons and fills the object; the getters only
// read it, by index or by name without regard to ASCII case. The strings they return belong to the
// object, so another parse or ParseMIMEParamsFree ends their use.
struct MIMEParams
{
    int valid = 0;
    std::string type = "text";
    std::string subtype = "plain";
    std::string value;
    std::vector<std::pair<std::string, std::string>> params; // only grows
};

namespace {

// Double quotes go wherever they stand, and the trim comes after them, so blanks just inside the
// quotes are lost too.
std::string unquote_trim(const std::string& s)
{
    std::string r;
    r.reserve(s.size());
    for (char c : s)
        if (c != '"')
            r += c;
    return mime::trim(r);
}

// Splits at ";" outside double quotes, so a quoted name may hold a semicolon.
std::vector<std::string> split_semicolons(const std::string& text)
{
    std::vector<std::string> parts;
    std::string cur;
    bool quoted = false;
    for (char c : text)
    {
        if (c == '"')
            quoted = !quoted;
        if (c == ';' && !quoted)
        {
            parts.push_back(cur);
            cur.clear();
        }
        else
            cur += c;
    }
    // The last part is pushed even when it is empty, so there is at least one element and parts[0]
    // can be read for an empty text.
    parts.push_back(cur);
    return parts;
}

} // namespace

MIMEParams* ParseMIMEParamsCreate()
{
    return new (std::nothrow) MIMEParams;
}

void ParseMIMEParamsFree(MIMEParams* params)
{
    delete params;
}

int ParseMIMEParamsParse(MIMEParams* params, const char* text, int upper)
{
    if (!params)
        return 0;
    std::string t = text ? text : "";
    // This covers the whole text, parameter values included.
    if (upper)
        for (char& c : t)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
    std::vector<std::string> parts = split_semicolons(t);
    params->value = parts[0];
    size_t slash = parts[0].find('/');
    // Without a slash, type and subtype keep what they held ("text" and "plain" in a new object),
    // while value still gets the first part with its quotes and blanks.
    params->valid = slash != std::string::npos;
    if (params->valid)
    {
        params->type = unquote_trim(parts[0].substr(0, slash));
        params->subtype = unquote_trim(parts[0].substr(slash + 1));
    }
    for (size_t i = 1; i < parts.size(); i++)
    {
        const std::string& p = parts[i];
        // Only the first equals sign splits: "a=b=c" gives the name "a" and the value "b=c". A
        // part without one gets an empty value, not a null one.
        size_t eq = p.find('=');
        std::pair<std::string, std::string> kv;
        if (eq == std::string::npos)
            kv.first = unquote_trim(p);
        else
        {
            kv.first = unquote_trim(p.substr(0, eq));
            kv.second = unquote_trim(p.substr(eq + 1));
        }
        // Part i goes to index i - 1, as part 0 is the main value. An entry left there by an
        // earlier parse is overwritten.
        if (i - 1 < params->params.size())
            params->params[i - 1] = std::move(kv);
        else
            params->params.push_back(std::move(kv));
    }
    return params->valid;
}

int ParseMIMEParamsFind(const MIMEParams* params, const char* name)
{
    if (!params || !name)
        return -1;
    // Of several parameters with the same name, the first wins.
    for (size_t i = 0; i < params->params.size(); i++)
        if (mime::ascii_ieq(params->params[i].first.c_str(), name))
            return static_cast<int>(i);
    return -1;
}

const char* ParseMIMEParamsType(const MIMEParams* params)
{
    return params ? params->type.c_str() : nullptr;
}

const char* ParseMIMEParamsSubtype(const MIMEParams* params)
{
    return params ? params->subtype.c_str() : nullptr;
}

const char* ParseMIMEParamsValue(const MIMEParams* params)
{
    return params ? params->value.c_str() : nullptr;
}

const char* ParseMIMEParamsName(const MIMEParams* params, int i)
{
    if (!params || i < 0 || static_cast<size_t>(i) >= params->params.size())
        return nullptr;
    return params->params[static_cast<size_t>(i)].first.c_str();
}

const char* ParseMIMEParamsParamValue(const MIMEParams* params, int i)
{
    if (!params || i < 0 || static_cast<size_t>(i) >= params->params.size())
        return nullptr;
    return params->params[static_cast<size_t>(i)].second.c_str();
}

int ParseMIMEParamsCount(const MIMEParams* params)
{
    return params ? static_cast<int>(params->params.size()) : 0;
}

const char* ParseMIMEParamsGet(const MIMEParams* params, const char* name)
{
    // A name that is not found gives -1, which ParseMIMEParamsParamValue answers with null.
    return ParseMIMEParamsParamValue(params, ParseMIMEParamsFind(params, name));
}

int ParseMIMEParamsValid(const MIMEParams* params)
{
    return params ? params->valid : 0;
}
