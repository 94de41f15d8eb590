// Rewriting of cid: references of an HTML body to the decoded parts of its message.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "core/filedir.h"
#include "core/log.h"
#include "core/textsearch.h"
#include "core/url.h"
#include "core/utils_str.h"
#include "format/assoc.h"
#include "format/attindex.h"
#include "format/cid.h"
#include "format/decode.h"
#include "format/header.h"
#include "format/mime.h"
#include "platform/dos/dos.h"

namespace {

// Makes the inline parts of a message reachable from its HTML body by turning cid: references into
// file URLs. A scan records one entry for each reference in text order, extraction decodes the
// parts whose Content-ID matches and stores their paths in the entries, and a second pass over the
// same HTML puts the URLs in. The steps must run in that order on an unchanged file, because the
// last one pairs references with entries by position. An empty path marks an entry that has no
// part yet, and such a reference is left as written.
constexpr int kFirstCapacity = 16;

// Covers the ends of quoted and unquoted attribute values and of a CSS url(), so the identifier
// stops before the delimiter and the delimiter stays in the text.
bool is_end_char(unsigned char c)
{
    return c == '"' || c == '\'' || c == ')' || c == '<' || c == '>' || c == ' ' || c == '\t' || c == '\r' ||
           c == '\n' || c == '\f';
}

// Accepts the forms src="cid:x", src=cid:x and url(cid:x) by the single character before "cid:".
bool opens_value(unsigned char c)
{
    return c == '"' || c == '\'' || c == '=' || c == '(';
}

std::string percent_decode(const std::string& s)
{
    char* d = UrlPercentDecode(s.data(), s.size());
    // When decoding gives nothing, the text is used as written, so the reference still gets an
    // entry.
    std::string out = d ? d : s;
    std::free(d);
    return out;
}

// A Content-ID value without white space around it and without its angle brackets.
std::string bare_id(const char* value)
{
    std::string s = value ? value : "";
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return "";
    // At least one character is not white space at this point, so the second search cannot fail. "
    // <a@b> " becomes "<a@b>" here and "a@b" after the brackets go; a value without brackets
    // passes through unchanged.
    s = s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
    if (!s.empty() && s.front() == '<')
        s.erase(0, 1);
    if (!s.empty() && s.back() == '>')
        s.pop_back();
    return s;
}

bool equal_nocase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Reads the whole file into out. An empty file counts as a failure, and a read error may leave
// part of the text in out, so callers must test the result before using it.
bool read_file(const char* path, std::string& out, const char* stat_tag, const char* open_tag)
{
    struct stat st;
    if (!path || stat(PlatPathResolve(path).c_str(), &st) != 0 || st.st_size == 0)
    {
        log_io_error(path ? (errno ? errno : ENODATA) : EINVAL, stat_tag, path ? path : "");
        return false;
    }
    FILE* f = PlatFopen(path, "r");
    if (!f)
    {
        log_io_error(errno, open_tag, path);
        return false;
    }
    out.clear();
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    if (!ok)
        log_io_error(EIO, open_tag, path);
    return ok;
}

bool list_append(HtmlCidList* list, HtmlCidEntry* entry)
{
    if (list->count == list->capacity)
    {
        int cap = list->capacity ? list->capacity * 2 : kFirstCapacity;
        // The result goes to a separate pointer because a failed realloc leaves the old array
        // valid and still owned by the list. Capacity runs 16, 32, 64. When false is returned, the
        // entry still belongs to the caller.
        auto* grown = static_cast<HtmlCidEntry**>(std::realloc(list->entries, sizeof(HtmlCidEntry*) * cap));
        if (!grown)
        {
            log_alloc_error("htmlcid_list_resize", static_cast<unsigned>(sizeof(HtmlCidEntry*) * cap));
            return false;
        }
        list->entries = grown;
        list->capacity = cap;
    }
    list->entries[list->count++] = entry;
    return true;
}

void entry_free(HtmlCidEntry* e)
{
    if (!e)
        return;
    // Entries come from calloc, so one that was only partly filled has NULL here and can be freed
    // the same way.
    std::free(e->text);
    std::free(e->path);
    std::free(e);
}

// The private folder of the list's decoded parts, made on first use inside the temporary
// directory (mode 0700, a name no one else can have).
const char* list_dir(HtmlCidList* list)
{
    if (list->dir)
        return list->dir;
    const char* temp = filedir_kind_dir(FDK_TEMP, nullptr);
    std::string base = PlatPathResolve(temp && *temp ? temp : ".");
    std::string tmpl = base + "/cid-XXXXXX";
    // mkdtemp writes the final name over the X characters in tmpl, so tmpl must be a writable
    // string and is the name to keep afterwards.
    if (!mkdtemp(tmpl.data()))
    {
        log_io_error(errno, "htmlcid_list_extract (dir)", tmpl.c_str());
        return nullptr;
    }
    list->dir = UtilsStrdup(tmpl.c_str());
    return list->dir;
}

// A name inside the list's folder that no earlier part took.
std::string unique_name(const std::string& dir, const char* file_name, std::set<std::string>& used)
{
    char* safe = MIMESafeFileName(file_name, "part");
    std::string name = safe ? safe : "part";
    std::free(safe);
    std::string stem = name, ext;
    size_t dot = name.rfind('.');
    // A leading dot does not start an extension: ".png" keeps its whole name as the stem and would
    // become ".png-1".
    if (dot != std::string::npos && dot > 0)
    {
        stem = name.substr(0, dot);
        ext = name.substr(dot);
    }
    // If "logo.png" is taken, "logo-1.png" and then "logo-2.png" are tried. The set also holds
    // names whose decoding failed and whose file was removed, so a name is not given out twice in
    // one extraction.
    std::string candidate = name;
    for (int i = 1; used.count(candidate) || access((dir + "/" + candidate).c_str(), F_OK) == 0; i++)
        candidate = stem + "-" + std::to_string(i) + ext;
    used.insert(candidate);
    return candidate;
}

} // namespace

// ---------------------------------------------------------------------------------------------

int htmlcid_find_reference(const char* text, size_t length, size_t from, size_t* id_start, size_t* id_end)
{
    if (!text)
        return 0;
    // The search object is made once, on the first call, and shared by later calls.
    static BmSearch* const search = BmSearchCreate(nullptr, "cid:", 1);
    for (size_t pos = from; pos + 4 <= length;)
    {
        // The search covers only the rest of the text, but the hit is turned back into an offset
        // from the start of text, so the returned positions do not depend on from. In src="cid:a1"
        // the hit is at 5, id_start is 9 and id_end is 11, the closing quote.
        const char* hit = BmSearchExec(search, text + pos, length - pos);
        if (!hit)
            return 0;
        size_t at = static_cast<size_t>(hit - text);
        pos = at + 4;
        if (at == 0 || !opens_value(static_cast<unsigned char>(text[at - 1])))
            continue; // text that merely holds "cid:" ("acid: 3")
        size_t e = pos;
        while (e < length && !is_end_char(static_cast<unsigned char>(text[e])))
            e++;
        // Success therefore means that id_end is a real character of the text, and callers may
        // continue at id_end + 1 without passing the end.
        if (e == length)
            return 0; // the text ends inside the reference
        if (e == pos)
            continue; // "cid:" with no identifier
        *id_start = pos;
        *id_end = e;
        return 1;
    }
    return 0;
}

char* htmlcid_file_url(const char* path)
{
    if (!path)
        return nullptr;
    std::string abs = PlatPathResolve(path);
    // A file URL needs an absolute path, so a relative one is put behind the current directory; if
    // that cannot be read, the path stays relative.
    if (abs.empty() || abs[0] != '/')
    {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd))
            abs = std::string(cwd) + "/" + abs;
    }
    static const char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : abs)
    {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                     c == '-' || c == '.' || c == '_' || c == '~';
        if (plain)
            url += static_cast<char>(c);
        else
        {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    }
    return UtilsStrdup(url.c_str());
}

HtmlCidList* htmlcid_list_create(MessageRecord* message, const char* html_path)
{
    auto* list = static_cast<HtmlCidList*>(std::calloc(1, sizeof(HtmlCidList)));
    if (!list)
    {
        log_alloc_error("htmlcid_list_create", sizeof(HtmlCidList));
        return nullptr;
    }
    list->message = message;
    // The result is not tested: an unreadable body or one without references still gives a valid
    // list with count 0, which the caller frees with htmlcid_list_free.
    htmlcid_list_cid_scan(list, message, html_path);
    return list;
}

// Appends to what the list already holds and returns the total count, not the number added. An
// identifier used twice gets two entries, since replacement works through the references one by
// one.
int htmlcid_list_cid_scan(HtmlCidList* list, MessageRecord* message, const char* html_path)
{
    if (!list)
        return 0;
    std::string text;
    if (!read_file(html_path, text, "htmlcid_list_cid_scan (stat)", "htmlcid_list_cid_scan (open)"))
        return 0;
    list->message = message;
    size_t from = 0, s, e;
    while (htmlcid_find_reference(text.data(), text.size(), from, &s, &e))
    {
        // Replacement steps on in the same way, which makes both passes find the same references.
        from = e + 1;
        auto* entry = static_cast<HtmlCidEntry*>(std::calloc(1, sizeof(HtmlCidEntry)));
        std::string ref = "<" + percent_decode(text.substr(s, e - s)) + ">";
        if (entry)
        {
            entry->text = UtilsStrdup(ref.c_str());
            // An empty string rather than NULL, because extraction reads the first character of
            // the path without testing the pointer.
            entry->path = UtilsStrdup("");
        }
        if (!entry || !entry->text || !entry->path)
        {
            log_alloc_error("htmlcid_list_cid_scan", static_cast<unsigned>(sizeof(HtmlCidEntry) + ref.size()));
            entry_free(entry);
            continue;
        }
        // The hash covers the decoded identifier with its angle brackets. Extraction builds the
        // same form with the same seed; changing only one side would stop parts from matching.
        entry->hash = UtilsStrHash(entry->text, 0, nullptr);
        if (!list_append(list, entry))
            entry_free(entry);
    }
    return list->count;
}

// Walks the attachments of the message once and fills in the paths of matching entries. The result
// 1 means that the walk took place, not that a part was found; 0 means that the message could not
// be opened or the attachment record could not be made.
int htmlcid_list_extract(HtmlCidList* list)
{
    if (!list)
        return 0;
    char* msg_path = parse_message_file(list->message);
    FILE* in = msg_path ? PlatFopen(msg_path, "r") : nullptr;
    if (!in)
    {
        log_io_error(msg_path ? errno : ENOENT, "htmlcid_list_extract (r)", msg_path ? msg_path : "");
        std::free(msg_path);
        return 0;
    }
    AttachInfo* info = AssocAttachInfoCreate(nullptr);
    if (!info)
    {
        std::fclose(in);
        std::free(msg_path);
        return 0;
    }
    // Decoding runs non-interactively during the walk. The former setting is put back after the
    // loop, so a new early return inside it would have to restore it as well.
    int interactive = DecodeSetInteractive(0);
    std::set<std::string> used;
    const char* cursor = nullptr;
    for (char* name = ParseMIMEFindFirstAttachment(&cursor, info, list->message, msg_path); name;
         name = ParseMIMEFindNextAttachment(&cursor, info))
    {
        // The name only shows that another attachment was found; the loop works from the fields
        // that the search filled in info.
        std::free(name);
        if (std::fseek(in, static_cast<long>(info->header_start), SEEK_SET) != 0)
            continue;
        char* value = ParseGetHeaderFromOpenFile(in, "Content-Id", 0);
        std::string id = bare_id(value);
        std::free(value);
        if (id.empty())
            continue;
        // Only a part that a reference still waits for is decoded.
        uint32_t hash = UtilsStrHash(("<" + id + ">").c_str(), 0, nullptr);
        bool wanted = false;
        for (int i = 0; i < list->count && !wanted; i++)
        {
            HtmlCidEntry* e = list->entries[i];
            // The hash is the quick test and the text comparison decides, so two identifiers with
            // equal hashes are not confused. Because the path must still be empty, the first part
            // that decodes wins when several carry the same Content-ID.
            wanted = !e->path[0] && e->hash == hash && equal_nocase(bare_id(e->text), id);
        }
        // The folder is asked for only when a part is wanted, so a message without matching parts
        // leaves no empty folder behind.
        const char* dir = wanted ? list_dir(list) : nullptr;
        if (!dir)
            continue;
        std::string out = std::string(dir) + "/" + unique_name(dir, info->file_name, used);
        if (DecodeFile(info, msg_path, out.c_str(), 0) != DECODE_DONE)
        {
            // Removes partial output. The entries keep their empty path, so a later part with the
            // same Content-ID can still serve them.
            std::remove(out.c_str());
            continue;
        }
        // One decoded file serves all entries with this identifier: an image used three times is
        // decoded once and its path is stored three times.
        for (int i = 0; i < list->count; i++)
        {
            HtmlCidEntry* e = list->entries[i];
            if (!e->path[0] && e->hash == hash && equal_nocase(bare_id(e->text), id))
                UtilsStrReplace(&e->path, out.c_str());
        }
    }
    DecodeSetInteractive(interactive);
    AssocAttachInfoFree(info);
    std::fclose(in);
    std::free(msg_path);
    return 1;
}

char* htmlcid_list_replace_html(HtmlCidList* list, const char* html_path)
{
    if (!list)
        return nullptr;
    std::string text;
    if (!read_file(html_path, text, "htmlcid_list_cid_scan (stat)", "htmlcid_list_replace_html (r)"))
        return nullptr;
    char* out_path = FileDirUniqueFile(filedir_kind_dir(FDK_TEMP, nullptr), "htm");
    FILE* out = out_path ? PlatFopen(out_path, "w") : nullptr;
    if (!out)
    {
        log_io_error(errno, "htmlcid_list_replace_html (w)", out_path ? out_path : "");
        std::free(out_path);
        return nullptr;
    }
    std::string result;
    result.reserve(text.size() + 64 * static_cast<size_t>(list->count));
    size_t from = 0, written = 0, s, e;
    // Reference number i belongs to entry number i, which holds only while the file is the one
    // that was scanned.
    for (int i = 0; i < list->count && htmlcid_find_reference(text.data(), text.size(), from, &s, &e); i++)
    {
        from = e + 1;
        HtmlCidEntry* entry = list->entries[i];
        // Since written does not move, the skipped reference is copied with the next piece of
        // unchanged text or with the tail.
        if (!entry->path || !entry->path[0])
            continue; // no part: the reference stays as written
        char* url = htmlcid_file_url(entry->path);
        if (!url)
            continue;
        // s points behind "cid:", so s - 4 is where the replaced text begins. With s 9 and e 11 in
        // src="cid:a1", bytes 0 to 4 are copied, the URL follows, and copying resumes at the
        // closing quote.
        result.append(text, written, s - 4 - written);
        result += url;
        std::free(url);
        written = e; // the character that ended the identifier stays
    }
    result.append(text, written, std::string::npos);
    bool ok = std::fwrite(result.data(), 1, result.size(), out) == result.size();
    // fclose comes first in the expression so that the file is closed even after a failed write.
    // It also reports errors from data still in the buffer, so success is known only here.
    ok = std::fclose(out) == 0 && ok;
    if (!ok)
    {
        log_io_error(EIO, "htmlcid_list_replace_html", "fwrite");
        std::remove(PlatPathResolve(out_path).c_str());
        std::free(out_path);
        return nullptr;
    }
    // The caller owns both the new file and the path string.
    return out_path;
}

// Releases memory only. The folder and the decoded parts stay on disk, because the rewritten HTML
// refers to them after the list is gone.
void htmlcid_list_free(HtmlCidList* list)
{
    if (!list)
        return;
    for (int i = 0; i < list->count; i++)
        entry_free(list->entries[i]);
    std::free(list->entries);
    std::free(list->dir);
    std::free(list);
}

void HtmlCIDRewriteHTML(MessageRecord* message, const char* html_path)
{
    HtmlCidList* list = htmlcid_list_create(message, html_path);
    if (!list)
        return;
    // Without references, neither the message is opened nor a temporary copy written.
    if (list->count > 0)
    {
        log_vwrite(4, 1, "HtmlCIDRewriteHTML: list count [%d]", list->count);
        // The result is not needed: if extraction fails, the paths stay empty and the copy made
        // next has the same text as the original.
        htmlcid_list_extract(list);
        if (char* rewritten = htmlcid_list_replace_html(list, html_path))
        {
            // The copy replaces the file only once it is complete.
            FileDirFmove(rewritten, html_path);
            std::free(rewritten);
        }
    }
    htmlcid_list_free(list);
}
