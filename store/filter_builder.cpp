// The Filter Builder's expression from the selected messages' headers.
#include "store/filter_builder.h"

#include <cstdlib>

#include "format/addrlist.h"
#include "format/header.h"
#include "store/message.h"
#include "store/message_list.h"

// Turns header values of chosen messages into a filter expression. filter_build_expression walks
// the list, has message_value read the field from each message's file, and joins the terms that
// filter_build_term quotes. The field number selects the header name here, and a null name stops
// the build before any file is read.
const char* filter_build_field_name(int field)
{
    static const char* const kNames[] = {"To", "Cc", "From", "Subject", "Reply-To"};
    return field >= 0 && field < 5 ? kNames[field] : nullptr;
}

std::string filter_build_term(const char* field, const char* value)
{
    std::string v;
    for (const char* p = value ? value : ""; *p; p++)
    {
        if (*p == '\r' || *p == '\n')
            continue;
        if (*p == '"')
            v += '\\';
        v += *p;
    }
    while (!v.empty() && v.back() == '\\')
        v.pop_back();
    return std::string("h.") + (field ? field : "") + "=\"" + v + "\"";
}

namespace {

// The value a message gives for the field: the whole Subject, else the first address.
bool message_value(MessageRecord* msg, int field, std::string* out)
{
    char* path = MessageFilefile(msg, 1);
    if (!path)
        return false;
    const char* name = filter_build_field_name(field);
    char* value = ParseGetHeaderLine(path, name);
    std::free(path);
    if (!value)
        return false;
    bool ok = true;
    if (field == FILTER_BUILD_SUBJECT)
        *out = value;
    else
    {
        NameAndId* list = ParseMakeNameAndIdList(value);
        ok = list && list->address && *list->address;
        // Copied before the list that owns the address is freed.
        if (ok)
            *out = list->address;
        ParseFreeNameAndIdList(&list);
    }
    std::free(value);
    return ok;
}

} // namespace

bool filter_build_expression(MessageList* list, int field, int connective, std::string* out, std::string* missing)
{
    const char* name = filter_build_field_name(field);
    if (!name || !out)
        return false;
    out->clear();
    for (MessageList* e = list; e; e = e->next)
    {
        // Entries without a record are skipped, so an empty list succeeds with an empty
        // expression.
        if (!e->record)
            continue;
        std::string value;
        if (!message_value(e->record, field, &value))
        {
            if (missing)
                *missing = e->record->subject ? e->record->subject : "";
            // Terms already built stay in *out, so callers must go by the result.
            return false;
        }
        if (!out->empty())
            *out += connective == 2 ? " |\r\n" : " &\r\n";
        *out += filter_build_term(name, value.c_str());
    }
    return true;
}
