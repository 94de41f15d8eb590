// The attachment index string: writer, reader, validity test, body part choice and rebuild.
#include "format/attindex.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "core/log.h"
#include "core/utils_str.h"
#include "core/winops.h"
#include "format/assoc.h"
#include "format/encode.h"
#include "format/header.h"
#include "format/mime.h"
#include "format/mime_internal.h"
#include "format/mimetype.h"

namespace {

// Guards g_fns. fns() hands out a copy, so the callbacks run without the lock held and one of them
// may call ParseSetIndexFns without blocking itself.
std::mutex g_fns_lock;
ParseIndexFns g_fns{};
// Rebuilds in progress on this thread (at most two follow one call).
thread_local int t_retry_depth = 0;
// The index of a message without a store record, for the cursor to point into.
thread_local std::string t_index;

ParseIndexFns fns()
{
    std::lock_guard<std::mutex> hold(g_fns_lock);
    return g_fns;
}

// The ten separators of one entry in the order write_entry puts them, giving eleven fields: type,
// subtype, name, encoding, body start, header start, body end, charset, flowed, delsp,
// disposition. Writer, reader and validity test must change together.
const char* kSeparators = "+*=,::::::";

// Heap result of the escape function turned into a string; a NULL input or a failed escape gives
// "".
std::string escaped(const char* s)
{
    char* e = parsemime_escape_filename(s ? s : "");
    std::string r = e ? e : "";
    std::free(e);
    return r;
}

// Cuts to at most n bytes without splitting a UTF-8 character. If a three-byte character starts at
// byte 259 and n is 260, byte 260 is a continuation byte, so the cut moves back to 259.
std::string cut(const char* s, size_t n)
{
    std::string r = s ? s : "";
    if (r.size() > n)
    {
        while (n > 0 && (static_cast<unsigned char>(r[n]) & 0xC0) == 0x80)
            n--;
        r.resize(n);
    }
    return r;
}

// Appends one entry, such as "text+plain*Notes|notes.txt=0,500:300:900:0:0:0:2;". The body start
// comes before the header start. The part before "|" is the description, or the content type's
// name, and is left out when both are empty.
void write_entry(const MIMESection* s, int* name_counter, int* html_counter, std::string* out)
{
    std::string type = s->pseudo_kind >= MIME_PSEUDO_PGPKEY ? "application" : (s->type ? s->type : "");
    *out += escaped(type.c_str());
    *out += '+';
    *out += escaped(s->subtype);
    *out += '*';
    const char* desc = s->description && *s->description ? s->description : s->ct_name;
    if (desc && *desc)
    {
        *out += cut(desc, 260);
        *out += '|';
    }
    char* name = parsemime_section_name(s, name_counter, html_counter);
    *out += cut(name, 260);
    std::free(name);
    // Five ints of up to 11 characters, three 64-bit numbers of up to 20 and nine separators make
    // 124 at most, so 160 is enough.
    char nums[160];
    std::snprintf(nums, sizeof nums, "=%d,%lld:%lld:%lld:%d:%d:%d:%d;", s->transfer_encoding,
                  static_cast<long long>(s->body_start), static_cast<long long>(s->header_start),
                  static_cast<long long>(s->body_end), s->charset_id, s->flowed, s->delsp, s->disposition);
    *out += nums;
}

// A decimal number read as a signed 32-bit value; out-of-range values saturate.
long long read_number(const std::string& text)
{
    // Empty or non-numeric text gives 0, digits before other text count ("12x" is 12), and
    // 3000000000 becomes 2147483647.
    long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return v;
}

std::string lower(const std::string& s)
{
    return mime::lower(s);
}

// Writes the index from the message's MIME tree, stores it through the callbacks that are set and
// returns it as a heap string for the caller to free. NULL when there is no tree or no memory, and
// then nothing is stored.
char* build_index(MessageRecord* message)
{
    MIMESection* root = ParseGetMIMETree(message);
    if (!root)
        return nullptr;
    char* text = parsemime_index_of_tree(root);
    if (!text)
        return nullptr;
    ParseIndexFns f = fns();
    if (f.set_index)
        f.set_index(message, text, 1);
    if (f.set_folder_dirty)
        f.set_folder_dirty(message);
    log_vwrite(4, 1, "ParseMIMEMessageIndexCreate(%02d): leave. cachestring [%s]", UtilsThreadId(), text);
    return text;
}

// The message's index made valid (rebuilt when not): the text the cursor may point into.
const char* valid_index(MessageRecord* message)
{
    ParseIndexFns f = fns();
    // Without all three callbacks no stored index can be relied on, so the index is built afresh
    // on each call and kept in t_index.
    const bool stored = f.get_index && f.set_index && f.get_valid;
    if (stored && f.get_valid(message))
        return f.get_index(message);
    // Drops the tree so that the new index is not made from an earlier parse.
    ParseFreeMIMETree(message);
    char* text = build_index(message);
    if (stored)
    {
        if (!text)
            f.set_index(message, nullptr, 1);
        if (f.save_folder)
            f.save_folder(message);
        if (f.set_attach_state)
            f.set_attach_state(message, 6);
        std::free(text);
        // The local text is freed by now, so the result is the store's own string and a cursor
        // into it lasts only as long as the store keeps it.
        return f.get_index(message);
    }
    if (f.set_attach_state)
        f.set_attach_state(message, 6);
    // Holds until the next such call on the same thread, which overwrites it; walking two messages
    // without store records in turn on one thread would mix up their cursors.
    t_index = text ? text : "";
    bool had = text != nullptr;
    std::free(text);
    return had ? t_index.c_str() : nullptr;
}

} // namespace

void ParseSetIndexFns(const ParseIndexFns* f)
{
    std::lock_guard<std::mutex> hold(g_fns_lock);
    g_fns = f ? *f : ParseIndexFns{};
}

// Writes the leaves of the tree in order. The counters run through the whole recursion, so names
// made up for unnamed parts are numbered across the message and not per branch.
void parsemime_index_write(const MIMESection* s, int* name_counter, int* html_counter, std::string* out)
{
    if (!s)
        return;
    // True for a section with no children or with pseudo children only. It gets its own entry,
    // followed by one for each pseudo child; a real container gets none and only its children are
    // visited.
    if (s->child_count == s->pseudo_children)
    {
        if (!s->type || !*s->type)
            return;
        write_entry(s, name_counter, html_counter, out);
        for (int i = 0; i < s->child_count; i++)
            if (s->children[i])
                write_entry(s->children[i], name_counter, html_counter, out);
        return;
    }
    for (int i = 0; i < s->child_count; i++)
        parsemime_index_write(s->children[i], name_counter, html_counter, out);
}

char* parsemime_index_of_tree(const MIMESection* root)
{
    std::string out;
    int names = 0, html = 0;
    parsemime_index_write(root, &names, &html, &out);
    return UtilsStrdup(out.c_str());
}

// Gives the number of the first separator that cannot be found in order, or 11 when all ten are
// there: "text+plain" has "+" but no "*", so the result is 2.
int ParseMIMEIndexIsValid(const char* entry)
{
    const char* p = entry ? entry : "";
    for (int i = 0; kSeparators[i]; i++)
    {
        const char* found = std::strchr(p, kSeparators[i]);
        if (!found)
            return i + 1;
        p = found + 1;
    }
    return 11;
}

// Reads the entry up to the first ";" and returns its field count, 0 for an empty one. Shortened
// entries are accepted, with missing numbers left at their defaults. send_method is not touched,
// so callers set it.
int parsemime_attachment_index_parse(const char* text, AttachInfo* info, char* display, size_t size)
{
    if (!text || !*text)
        return 0;
    const char* semi = std::strchr(text, ';');
    std::string entry = semi ? std::string(text, static_cast<size_t>(semi - text)) : std::string(text);
    if (entry.empty())
        return 0;
    std::string fields[11];
    int count = 0;
    size_t pos = 0;
    for (int i = 0; kSeparators[i]; i++)
    {
        size_t found = entry.find(kSeparators[i], pos);
        if (found == std::string::npos)
            break;
        fields[count++] = entry.substr(pos, found - pos);
        pos = found + 1;
    }
    std::string rest = entry.substr(pos);
    // Fields that ended at a separator are read by the "complete" tests; the last one, which has
    // no separator after it, is handled by the switch.
    const int complete = count; // fields ended by a separator
    fields[count++] = rest;
    int encoding = ENC_COPY;
    long long body_start = 0, header_start = 0, body_end = 0;
    int charset = 0, flowed = 0, delsp = 0, disposition = 0;
    if (complete >= 4)
        encoding = static_cast<int>(read_number(fields[3]));
    // Each offset also stands in for those after it until they are read. With 500 and 300
    // complete, the body starts at 500 while header start and body end are 300, and a seventh
    // field then sets the real body end.
    if (complete >= 5)
        body_start = header_start = body_end = read_number(fields[4]);
    if (complete >= 6)
        header_start = body_end = read_number(fields[5]);
    if (complete >= 7)
        body_end = read_number(fields[6]);
    if (complete >= 8)
        charset = static_cast<int>(read_number(fields[7]));
    if (complete >= 9)
        flowed = static_cast<int>(read_number(fields[8]));
    if (complete >= 10)
        delsp = static_cast<int>(read_number(fields[9]));
    switch (count)
    {
    case 1:
    case 2:
    case 3: break;
    case 4: encoding = static_cast<int>(read_number(rest)); break;
    case 5: body_start = read_number(rest); break;
    case 7: body_end = read_number(rest); break;
    case 8: charset = static_cast<int>(read_number(rest)); break;
    case 11: disposition = static_cast<int>(read_number(rest)); break;
    // With 6, 9 or 10 fields the last one is logged and not used; the values from the completed
    // fields stay.
    default:
        log_vwrite(1, 4, "parsemime_attachment_index_parse: field count error [%d] - [%s]", count, rest.c_str());
        break;
    }
    std::string name_part = count >= 3 ? fields[2] : "";
    if (count == 3)
        name_part = rest;
    // "Notes|notes.txt" shows "Notes" and names the file "notes.txt"; without a bar the same text
    // serves as both.
    size_t bar = name_part.find('|');
    std::string shown = bar == std::string::npos ? name_part : name_part.substr(0, bar);
    std::string file = bar == std::string::npos ? name_part : name_part.substr(bar + 1);
    if (display && size > 0)
    {
        std::strncpy(display, shown.c_str(), size - 1);
        display[size - 1] = '\0';
    }
    if (info)
    {
        std::string type = count >= 2 ? cut(fields[0].c_str(), 255) : cut(rest.c_str(), 255);
        std::string subtype = count >= 3 ? cut(fields[1].c_str(), 255) : (count == 2 ? cut(rest.c_str(), 255) : "");
        assoc_info_set(&info->display_name, shown.c_str());
        assoc_info_set(&info->file_name, file.c_str());
        // Lower case first, since the type codes are looked up from the stored texts.
        assoc_info_set(&info->type, lower(type).c_str());
        assoc_info_set(&info->subtype, lower(subtype).c_str());
        info->type_code = ParseGetTypeCode(info->type);
        info->subtype_code = ParseGetSubtypeCode(info->subtype);
        info->transfer_encoding = encoding;
        info->charset_id = charset;
        info->header_start = header_start;
        info->body_start = body_start;
        info->body_end = body_end;
        info->flowed = flowed;
        info->delsp = delsp;
        info->disposition = disposition;
    }
    return count;
}

char* ParseMIMEFindNextAttachment(const char** cursor, AttachInfo* info)
{
    if (!cursor || !*cursor)
        return nullptr;
    const char* at = *cursor;
    // Set before parsing so that an entry that cannot be read still leaves defined values;
    // clearing alone would give send method 4.
    if (info)
    {
        AssocAttachInfoClear(info);
        info->send_method = 1;
        info->transfer_encoding = ENC_COPY;
    }
    char display[300] = "";
    if (parsemime_attachment_index_parse(at, info, display, sizeof display) == 0)
        log_vwrite(1, 4, "ParseMIMEFindNextAttachment(%02d): Invalid attachment index [%s]", UtilsThreadId(), at);
    // Steps past the ";" or, when nothing follows it, sets the cursor to NULL, which ends the walk
    // at the next call. The returned display text is the caller's to free.
    const char* semi = std::strchr(at, ';');
    *cursor = semi && semi[1] ? semi + 1 : nullptr;
    return UtilsStrdup(display);
}

char* ParseMIMEFindFirstAttachment(const char** cursor, AttachInfo* info, MessageRecord* message, const char* path)
{
    (void)path;
    if (!cursor)
        return nullptr;
    *cursor = nullptr;
    if (!message)
        return nullptr;
    const char* index = valid_index(message);
    *cursor = index && *index ? index : nullptr;
    // The body end decides below whether to rebuild, so a caller that passes no info gets a local
    // one, whose texts are freed at the end.
    AttachInfo local{};
    AttachInfo* into = info;
    if (!into)
    {
        AssocAttachInfoClear(&local);
        into = &local;
    }
    char* name = ParseMIMEFindNextAttachment(cursor, into);
    // A body end of 0 means the entry lacks its offsets. The depth test allows two nested
    // rebuilds, so a message that keeps giving 0 ends the recursion and its name is returned as it
    // is.
    if (name && into->body_end == 0 && t_retry_depth <= 1)
    {
        // A damaged or stale index: build it again and read afresh.
        t_retry_depth++;
        ParseIndexFns f = fns();
        if (f.set_index && f.get_index)
        {
            const char* old = f.get_index(message);
            // Copied first, so that set_index is not given a pointer to the very text it replaces.
            // Flag 0 stores the same text as not valid, which makes valid_index build it again.
            std::string keep = old ? old : "";
            f.set_index(message, keep.c_str(), 0);
        }
        std::free(name);
        name = ParseMIMEFindFirstAttachment(cursor, info, message, path);
        t_retry_depth--;
    }
    if (into == &local)
    {
        std::free(local.display_name);
        std::free(local.file_name);
        std::free(local.type);
        std::free(local.subtype);
    }
    return name;
}

// Unlike ParseRebuildAttachIndex, this works from whatever tree ParseGetMIMETree gives and leaves
// it in place, and it does not touch the attachment state.
char* ParseMIMEMessageIndexCreate(MessageRecord* message)
{
    if (!message)
        return nullptr;
    return build_index(message);
}

char* ParseRebuildAttachIndex(MessageRecord* message)
{
    if (!message)
        return nullptr;
    // Freed before, so that the message is parsed anew, and again at the end, so that the tree
    // does not stay in memory once the text exists.
    ParseFreeMIMETree(message);
    char* text = build_index(message);
    ParseIndexFns f = fns();
    if (f.set_attach_state)
        f.set_attach_state(message, 6);
    ParseFreeMIMETree(message);
    return text;
}

// Picks the body in three steps: the wanted text kind unless marked as an attachment, then the
// other kind even if it is one, then the first entry of whatever type. The caller frees the result
// with AssocAttachInfoFree.
AttachInfo* parsemime_body_part_of_index(const char* index, int preference)
{
    if (!index || !*index)
        return nullptr;
    const bool html = preference == 2 || preference == 3;
    const char* wanted = html ? "text+html" : "text+plain";
    const char* other = html ? "text+plain" : "text+html";
    AttachInfo* info = AssocAttachInfoCreate(nullptr);
    if (!info)
        return nullptr;
    // Only the start of an entry counts: the string start or the place after a ";".
    auto entry_at = [&](const char* kind, bool skip_attachments) -> bool {
        const size_t n = std::strlen(kind);
        for (const char* p = index; p && *p;)
        {
            // Compares without regard to case at the start of an entry, so "text+html" inside a
            // file name does not match.
            if (mime::ascii_ieq_prefix(p, kind) && std::strlen(p) >= n)
            {
                // Clearing resets the send method to 4 and the parser leaves it alone, so 1 has to
                // be set after each clear.
                AssocAttachInfoClear(info);
                info->send_method = 1;
                parsemime_attachment_index_parse(p, info, nullptr, 0);
                if (!skip_attachments || info->disposition != MIME_DISP_ATTACHMENT)
                    return true;
            }
            const char* semi = std::strchr(p, ';');
            p = semi ? semi + 1 : nullptr;
        }
        return false;
    };
    // Preference 1 with a plain part of disposition 2 followed by an HTML part: the first search
    // skips the plain part and the second returns the HTML one.
    if (entry_at(wanted, true) || entry_at(other, false))
        return info;
    AssocAttachInfoClear(info);
    info->send_method = 1;
    parsemime_attachment_index_parse(index, info, nullptr, 0);
    return info;
}

AttachInfo* ParseMIMEGetBodyPart(MessageRecord* message, int preference)
{
    if (!message)
        return nullptr;
    const char* index = valid_index(message);
    return parsemime_body_part_of_index(index, preference);
}
