// The header summary of a message (HeaderInfo).
#include <errno.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/filedir.h"
#include "core/log.h"
#include "format/addrlist.h"
#include "format/date.h"
#include "format/encode.h"
#include "format/header.h"
#include "format/header_internal.h"
#include "platform/dos/dos.h"
#include "platform/uni/uni.h"

namespace {

// The nine texts in field order.
char** text_field(HeaderInfo* info, int i)
{
    // The order is a contract: the first seven entries line up with the defaults table in
    // parse_header_info_defaults. It yields the address of the field, so callers can replace the
    // pointer itself; i must be 0 to 8.
    char** fields[] = {&info->date,         &info->time,      &info->subject,    &info->to_address, &info->to_name,
                       &info->from_address, &info->from_name, &info->message_id, &info->uidl};
    return fields[i];
}
// Must match the number of entries in text_field, since the loops that free and clear the texts
// run up to it.
constexpr int kTexts = 9;

void set_text(char** field, const std::string& text)
{
    // The old text is released first, so the field must hold NULL or a heap text.
    std::free(*field);
    *field = UtilsStrdup(text.c_str());
}

// Cuts to at most max bytes, never inside a UTF-8 character of a UTF-8 code page.
void cut(std::string& s, size_t max)
{
    if (s.size() <= max)
        return;
    size_t n = max;
    // s[n] is the first byte to be dropped. If it is a continuation byte (10xxxxxx), the cut would
    // split a character, so n moves back to that character's lead byte. With max 255 and a
    // two-byte character at 254 and 255, n becomes 254 and the whole character goes.
    if (PlatProcessCodePage() == 1208)
        while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
            n--;
    s.resize(n);
}

// First entry of an address list into name and address; ", et al." when there are more.
void set_address(const char* text, char** name_field, char** address_field)
{
    // Without a list both fields stay as they are; in a fill that is NULL, which later becomes the
    // "(no ...)" text.
    NameAndId* list = ParseMakeNameAndIdList(text);
    if (!list)
        return;
    static const char more[] = ", et al.";
    const bool several = list->next != nullptr;
    // Room for the suffix is set aside before cutting: sizeof counts the NUL, so 9 - 1 = 8 bytes
    // go and 247 remain, and the joined text ends at 255 at most.
    const size_t room = PARSE_HEADER_INFO_TEXT - (several ? sizeof more - 1 : 0);
    std::string name = list->name ? list->name : "";
    std::string address = list->address ? list->address : "";
    cut(name, room);
    cut(address, room);
    if (several)
    {
        name += more;
        address += more;
    }
    set_text(name_field, name);
    set_text(address_field, address);
    ParseFreeNameAndIdList(&list);
}

int priority_of(const char* text)
{
    if (hdr::ascii_equal(text, "high"))
        return 3;
    if (hdr::ascii_equal(text, "normal"))
        return 2;
    if (hdr::ascii_equal(text, "low"))
        return 1;
    // Unrecognised texts count as normal, the same value a summary starts with.
    return 2;
}

} // namespace

HeaderInfo* ParseHeaderInfoReset(HeaderInfo** place)
{
    if (place && *place)
    {
        // Cleared right after the free, so *place never keeps a pointer to the released record.
        ParseHeaderInfoFree(*place);
        *place = nullptr;
    }
    // Zeroed memory makes all text pointers NULL, which the later free calls rely on.
    auto* info = static_cast<HeaderInfo*>(std::calloc(1, sizeof(HeaderInfo)));
    if (!info)
        log_alloc_error("ParseHeaderInfoReset", sizeof(HeaderInfo));
    else
        info->priority = 2;
    if (place)
        *place = info;
    return info;
}

void ParseHeaderInfoFree(HeaderInfo* info)
{
    if (!info)
        return;
    for (int i = 0; i < kTexts; i++)
        std::free(*text_field(info, i));
    std::free(info);
}

void parse_header_info_defaults(HeaderInfo* info)
{
    if (!info)
        return;
    const char* defaults[] = {"(no date)",       "(no time)",         "(no subject)",  "(no TO address)",
                              "(no TO name)",    "(no FROM address)", "(no FROM name)"};
    // Stops at seven, not kTexts: message_id and uidl have no default and may stay NULL.
    for (int i = 0; i < 7; i++)
    {
        char** f = text_field(info, i);
        // An empty text is turned into NULL here so that the next test fills it like a missing
        // one.
        if (*f && !**f)
        {
            std::free(*f);
            *f = nullptr;
        }
        if (!*f)
            *f = UtilsStrdup(defaults[i]);
    }
    if (info->priority > 3)
        info->priority = 0;
    info->reserved[0] = info->reserved[1] = info->reserved[2] = 0;
}

// info must come from ParseHeaderInfoReset or an earlier fill, because its old texts are freed.
// The early returns leave it untouched.
int ParseFillInAllHeaderInfo(MessageRecord* message, const char* path, HeaderInfo* info)
{
    if (!info || (!message && !path))
        return 0;
    FILE* fp = nullptr;
    // With a message given, the file is not opened; path then only serves to find the arrival time
    // in the DATE case.
    if (!message)
    {
        fp = PlatFopen(path, "r");
        if (!fp)
        {
            log_io_error(errno, "ParseFillInAllHeaderInfo", path);
            return 0;
        }
    }
    // Texts of an earlier fill must go, or a header missing from this message would show the old
    // value and the date test after the loop would fail.
    for (int i = 0; i < kTexts; i++)
    {
        char** f = text_field(info, i);
        std::free(*f);
        *f = nullptr;
    }
    info->priority = 2;
    info->reserved[0] = info->reserved[1] = info->reserved[2] = 0;

    enum
    {
        SUBJECT,
        FROM,
        TO,
        DATE,
        PRIORITY,
        MESSAGE_ID,
        X_UIDL,
    };
    // Same order as the enum above, whose values index this table and select the case below.
    const char* names[] = {"subject", "from", "to", "date", "priority", "message-id", "x-uidl"};
    for (int h = SUBJECT; h <= X_UIDL; h++)
    {
        char* raw;
        if (message)
        {
            const char* v = ParseGetCachedHeader(message, names[h]);
            // Copied because the value belongs to the cache, while raw is freed below in either
            // branch.
            raw = v ? UtilsStrdup(v) : nullptr;
        }
        else
        {
            // The search runs forward and leaves the stream behind the header it found. Going back
            // to the start of the block each time lets the names be found in any order.
            long pos = std::ftell(fp);
            raw = ParseGetHeaderFromOpenFile(fp, names[h], 1);
            if (pos >= 0)
                std::fseek(fp, pos, SEEK_SET);
        }
        if (!raw || !*raw)
        {
            std::free(raw);
            continue;
        }
        char* decoded = DecodeMIMEHeader(raw);
        if (!decoded)
        {
            std::free(raw);
            continue;
        }
        std::string text = decoded;
        // A changed first byte is taken as the sign that the value opened with an encoded word.
        // "=?UTF-8?Q?_Hi_?=" decoded to " Hi " is trimmed to "Hi"; a text whose first byte is
        // unchanged keeps its blanks.
        if (decoded[0] != raw[0])
        {
            size_t e = text.size();
            while (e && (text[e - 1] == '\t' || text[e - 1] == ' ' || text[e - 1] == '\r' || text[e - 1] == '\n'))
                e--;
            size_t b = 0;
            while (b < e && hdr::is_space(text[b]))
                b++;
            text = text.substr(b, e - b);
        }
        std::free(decoded);
        std::free(raw);

        switch (h)
        {
        case SUBJECT:
            set_text(&info->subject, text);
            break;
        case FROM:
            set_address(text.c_str(), &info->from_name, &info->from_address);
            break;
        case TO:
            set_address(text.c_str(), &info->to_name, &info->to_address);
            break;
        case DATE:
        {
            char date[PARSE_DATE_TEXT_SIZE] = "";
            char time[PARSE_DATE_TEXT_SIZE] = "";
            ParseHeaderDate(text.c_str(), date, time);
            int zone = parse_extract_time_zone(text.c_str());
            // Without a zone in the header the date and time are kept as written.
            if (zone != PARSE_TZ_NONE)
            {
                char* own = path ? nullptr : parse_message_file(message);
                // file may point into own, so own is freed only after the arrival time has been
                // taken from the name; without a path arrival is 0.
                const char* file = path ? path : own;
                long arrival = file ? FileDirNameBase36(file) : 0;
                std::free(own);
                // The same buffers are input and output, so the adjusted values replace the parsed
                // ones.
                parse_adjust_tz(time, time, date, date, zone, arrival);
            }
            set_text(&info->date, date);
            set_text(&info->time, time);
            break;
        }
        case PRIORITY:
            info->priority = priority_of(text.c_str());
            break;
        case MESSAGE_ID:
            set_text(&info->message_id, text);
            break;
        case X_UIDL:
            set_text(&info->uidl, text);
            break;
        }
    }
    if (fp)
        std::fclose(fp);

    // Still NULL when the Date header was missing, empty or not decodable, as the DATE case sets
    // both texts together.
    if (!info->date)
    {
        char date[PARSE_DATE_TEXT_SIZE] = "";
        char time[PARSE_DATE_TEXT_SIZE] = "";
        ParseHeaderDate(nullptr, date, time);
        set_text(&info->date, date);
        set_text(&info->time, time);
    }
    // Has to come last: run earlier, it would put "(no date)" in place and the test above would
    // never see NULL.
    parse_header_info_defaults(info);
    return 1;
}
