// The body text of a message for display: choose, decode, PGP, deflow, convert, HTML, cut.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "core/datetime.h"
#include "core/filedir.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/winops.h"
#include "format/assoc.h"
#include "format/attindex.h"
#include "format/bodycopy.h"
#include "format/charset.h"
#include "format/cid.h"
#include "format/decode.h"
#include "format/flowed.h"
#include "format/header.h"
#include "format/html.h"
#include "format/mimetype.h"
#include "platform/dos/dos.h"
#include "platform/uni/uni.h"

// Makes the displayable body of a message as a temporary file. ParseMIMECopyBody picks a body part
// from the attachment index, decodes it into that file and then rewrites the file in place, each
// step reading what the previous one left. ParseMIMECopyFile does the same for a loose message
// file by adding it to a folder for the length of the call. Both reach the message store only
// through the function table set by ParseSetBodyCopyFns, and hooks missing from it are skipped or
// end the call.
const char* const PARSE_PREVIEW_NOTICE =
    "\n\n============================================================\n"
    "           --- MESSAGE PREVIEW TRUNCATED ---\n"
    "============================================================\n\n"
    "Due to its length this message preview has been truncated.\n"
    "To view this message in its entirety double-click the message to open it in the Read window.\n";

namespace {

constexpr ULONG kCpUtf8 = 1208;
constexpr size_t kReadBlock = 65536;

std::mutex g_fns_lock;
ParseBodyCopyFns g_fns = {};

// Hands out a copy, so a caller works with one consistent table and runs the hooks with the lock
// released.
ParseBodyCopyFns fns()
{
    std::lock_guard<std::mutex> g(g_fns_lock);
    return g_fns;
}

bool read_text(const char* path, std::string& out)
{
    FILE* f = PlatFopen(path, "r");
    if (!f)
        return false;
    out.clear();
    std::string block(kReadBlock, '\0');
    size_t n;
    while ((n = std::fread(block.data(), 1, block.size(), f)) > 0)
        out.append(block.data(), n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// A short write whose close reports no error is logged as EIO, since there is then no code of its
// own to show.
bool write_text(const char* path, const std::string& text, const char* tag)
{
    FILE* f = PlatSafeOpen(path, "w");
    if (!f)
    {
        log_io_error(errno, tag, path);
        return false;
    }
    // Only temporary copies of a body are rewritten here: nothing to flush to the disk.
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    int rc = PlatSafeCloseCache(f, ok);
    if (!ok || rc != 0)
    {
        log_io_error(rc ? rc : EIO, tag, path);
        return false;
    }
    return true;
}

// Accepts NULL, so failure paths can call it before knowing whether a name was made.
void remove_file(const char* path)
{
    if (path)
        std::remove(PlatPathResolve(path).c_str());
}

} // namespace

void ParseSetBodyCopyFns(const ParseBodyCopyFns* f)
{
    std::lock_guard<std::mutex> g(g_fns_lock);
    g_fns = f ? *f : ParseBodyCopyFns{};
}

// Appends the notice even when the text is within the limit, so the caller compares sizes first.
// The limit covers the text alone; the finished file is longer by the notice.
int parse_body_truncate(const char* path, uint64_t limit, int html)
{
    std::string text;
    if (!path || !read_text(path, text))
    {
        log_io_error(errno ? errno : EINVAL, "ParseMIMECopyBody (prv)", path ? path : "");
        return 0;
    }
    size_t cut = limit < text.size() ? static_cast<size_t>(limit) : text.size();
    if (cut < text.size())
    {
        // Never inside a character: back to the start of the one the limit falls in.
        if (PlatProcessCodePage() == kCpUtf8)
            while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
                cut--;
        // Never inside a tag: a "<" without its ">" before the cut moves the cut before it
        // (a "<" farther back than any tag can reach is text).
        if (html)
        {
            size_t lt = text.rfind('<', cut ? cut - 1 : 0);
            // A ">" exactly at the cut is already lost, hence ">=", which also holds for npos when
            // the tag is never closed. For a cut at 10240, a "<" at 10200 and its ">" at 10260,
            // the cut becomes 10200, provided 40 is below HTML_TAG_MAX.
            if (lt != std::string::npos && cut - lt < HTML_TAG_MAX && text.find('>', lt) >= cut)
                cut = lt;
        }
    }
    std::string out = text.substr(0, cut) + PARSE_PREVIEW_NOTICE;
    return write_text(path, out, "ParseMIMECopyBody (prv)") ? 1 : 0;
}

// The file is replaced only after HTMLize has returned a document; if it returns none, the body
// stays as it was.
int parse_body_htmlize(const char* path, int charset_id)
{
    std::string text;
    if (!path || !read_text(path, text))
    {
        log_io_error(errno ? errno : EINVAL, "ParseMIMECopyBody (html)", path ? path : "");
        return 0;
    }
    std::string wrapped = "<html>\n" + text + "</html>\n";
    HTMLFile* doc = HTMLize(path, wrapped.c_str(), static_cast<int>(wrapped.size()), 1, 1, charset_id);
    if (!doc)
        return 0;
    std::string out = "<html>\n";
    if (doc->text)
        out.append(doc->text, static_cast<size_t>(doc->length));
    out += "</html>\n";
    // Freed only now because out had to copy the document's text first.
    HTMLFileFree(doc, 1);
    return write_text(path, out, "ParseMIMECopyBody (html)") ? 1 : 0;
}

// Returns the heap name of a temporary file that the caller removes and frees, or NULL when there
// is no message file, no usable part or the decoding fails. Failures in the steps after decoding
// don't change the result.
char* ParseMIMECopyBody(MessageRecord* message, int preference, int preview_kb, int keep_charset,
                        int* charset_row_out)
{
    log_vwrite(4, 1, "ParseMIMECopyBody(%02d): enter. body alt [%d]", UtilsThreadId(), preference);
    char* msg_path = parse_message_file(message);
    if (!msg_path)
        return nullptr;
    ParseBodyCopyFns f = fns();

    struct stat st;
    if (stat(PlatPathResolve(msg_path).c_str(), &st) != 0)
        log_io_error(errno, "ParseMIMECopyBody (stat)", msg_path);
    else if (f.recorded_size && f.size_changed && f.recorded_size(message) != static_cast<uint64_t>(st.st_size))
    {
        char size_text[32];
        UtilsFormatSizeK(static_cast<long long>(st.st_size), size_text, sizeof size_text);
        f.size_changed(message, static_cast<uint64_t>(st.st_size), size_text);
    }

    AttachInfo* info = ParseMIMEGetBodyPart(message, preference);
    bool invalid = f.index_valid && !f.index_valid(message);
    // An entry with both offsets zero locates nothing in the file, so it counts as missing. The
    // rebuild happens once; its returned text is freed because the part is read again through the
    // message.
    if (!info || (info->header_start == 0 && info->body_start == 0) || invalid)
    {
        AssocAttachInfoFree(info);
        std::free(ParseRebuildAttachIndex(message));
        info = ParseMIMEGetBodyPart(message, preference);
    }
    if (!info || (info->type_code != MIME_TYPE_TEXT && info->subtype_code != MIME_SUBTYPE_MAC_BINHEX40))
    {
        AssocAttachInfoFree(info);
        std::free(msg_path);
        return nullptr;
    }

    char* body = FileDirUniqueFile(filedir_kind_dir(FDK_TEMP, nullptr), "bo1");
    if (!body || DecodeFile(info, msg_path, body, 1) != DECODE_DONE)
    {
        remove_file(body);
        std::free(body);
        AssocAttachInfoFree(info);
        std::free(msg_path);
        return nullptr;
    }
    std::free(msg_path);

    // A preview shows only the start of a long plain body: what lies past four times the limit
    // never reaches the cut text (no conversion grows a text that much), so it goes before the
    // conversions run over it; a body with PGP armour in that start stays whole for its check.
    bool html = info->subtype_code == MIME_SUBTYPE_HTML;
    // For a 10 KB preview this is 40960 bytes, while the final cut below is made at 10240.
    const uint64_t keep = static_cast<uint64_t>(preview_kb) * 1024 * 4;
    if (preview_kb > 0 && !html && FileDirFileSize(body) > keep)
    {
        std::string head;
        if (FILE* in = PlatFopen(body, "rb"))
        {
            head.resize(keep);
            head.resize(std::fread(head.data(), 1, head.size(), in));
            std::fclose(in);
        }
        // A short read leaves head smaller than keep, and the body then stays whole rather than
        // being cut unchecked.
        if (head.size() == keep && head.find("-----BEGIN PGP") == std::string::npos &&
            truncate(PlatPathResolve(body).c_str(), static_cast<off_t>(keep)) != 0)
            log_io_error(errno, "ParseMIMECopyBody (cut)", body);
    }

    // Runs before deflowing and charset conversion, so the hook gets the text as decoded, with its
    // line breaks and bytes unchanged.
    if (f.pgp_action)
        f.pgp_action(message, body);
    FormatFlowedDeflow(info, body);
    // Reported even when keep_charset leaves the text unconverted. The early returns and the
    // no_repfwd_charset setting leave the caller's variable untouched, so it needs an initial
    // value.
    if (charset_row_out && !g_global.no_repfwd_charset)
        *charset_row_out = ConvertCharsetRowOfId(info->charset_id);
    if (!keep_charset && info->charset_id > 0)
        ConvertFile(body, nullptr, CONVERT_INCOMING, info->charset_id);

    if (html && preference == PARSE_BODY_PLAIN_HTMLIZE)
        parse_body_htmlize(body, info->charset_id);
    else if (html && (preference == PARSE_BODY_HTML || preference == PARSE_BODY_HTML_ALT))
        HtmlCIDRewriteHTML(message, body);
    AssocAttachInfoFree(info);

    // Measured again because the conversions above may have changed the size.
    if (preview_kb > 0 && FileDirFileSize(body) > static_cast<uint64_t>(preview_kb) * 1024)
        parse_body_truncate(body, static_cast<uint64_t>(preview_kb) * 1024, html);

    log_vwrite(4, 1, "ParseMIMECopyBody(%02d): leave", UtilsThreadId());
    return body;
}

char* ParseMIMECopyFile(void* window_data, const char* path, int preference, int preview_kb, int keep_charset,
                        int* charset_row_out)
{
    log_vwrite(4, 1, "ParseMIMECopyFile: fname_in [%s]", path ? path : "");
    ParseBodyCopyFns f = fns();
    // These two hooks are indispensable here, whereas delete_message may be absent.
    if (!path || !f.folder_dir || !f.add_message)
        return nullptr;
    char* dir = f.folder_dir(window_data);
    if (!dir)
        return nullptr;
    char* eml = FileDirUniqueFile(dir, "eml");
    std::free(dir);
    if (!eml)
        return nullptr;
    if (FileDirFcopy(path, eml) != 0)
    {
        remove_file(eml);
        std::free(eml);
        return nullptr;
    }
    MessageRecord* message = f.add_message(window_data, eml);
    if (!message)
    {
        remove_file(eml);
        std::free(eml);
        return nullptr;
    }
    char* body = ParseMIMECopyBody(message, preference, preview_kb, keep_charset, charset_row_out);
    // The body is a separate temporary file, so it outlives the message. The copied file is
    // removed directly only when there is no delete hook.
    if (f.delete_message)
        f.delete_message(message);
    else
        remove_file(eml);
    std::free(eml);
    return body;
}
