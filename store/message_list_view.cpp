// Message views and the attachment list of a message. The read command and the "View Message
// Parts Externally" dialog are the main window's (ui/message_read_cmd.cpp).
#include "store/message_list.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <cstring>
#include <string>
#include <strings.h>

#include "core/cnrrec.h"
#include "core/icons.h"
#include "core/log.h"
#include "core/msgbox.h"
#include "core/utils_str.h"
#include "format/assoc.h"
#include "format/attindex.h"
#include "format/header.h"
#include "format/mime.h"
#include "format/mimetype.h"
#include "platform/pm/pm_pointer.h"
#include "platform/pm/pm_resource.h"
#include "store/acct.h"
#include "store/folder.h"
#include "store/message.h"

namespace {

// Creates and frees message views and builds the attachment list of the message a view shows.
// MessageFillAttachList walks the parts named in the message's attachment index, drops the main
// text parts and chains a record for each remaining part into the view, in index order. A record
// gets its label from message_attach_display_name before MessageAttachSetIcon runs, because the
// icon step also hands that label to the container. Pictures by file kind are loaded once and
// shared by all lists through a map behind a mutex. MessageViewFree leaves the attachment records
// alone.
enum
{
    kIconAttachment = 39,
    kIconMessage = 40,
    kIconPgpKey = 41,
    kIconVcard = 42,
};

// Bytes of the first n UTF-8 characters of text (all of it when shorter).
size_t utf8_prefix(const char* text, size_t n)
{
    size_t i = 0;
    // Each outer pass takes one lead byte and then its continuation bytes (10xxxxxx), so the cut
    // cannot fall inside a character: for a two-byte character and n = 1 the result is 2. The
    // closing NUL is no continuation byte and ends both loops.
    for (; text[i] && n; n--)
        for (i++; (text[i] & 0xC0) == 0x80; i++)
            ;
    return i;
}

size_t utf8_length(const char* text)
{
    size_t n = 0;
    for (; *text; text++)
        n += (*text & 0xC0) != 0x80;
    return n;
}

AcctRecord* acct_of(MessageRecord* msg)
{
    // NULL for a missing message as well as for one in no folder, so callers test the result
    // alone.
    return msg && msg->folder ? msg->folder->acct : nullptr;
}

} // namespace

std::string message_attach_display_name(const char* name)
{
    if (!name)
        return "";
    size_t chars = utf8_length(name);
    // The shortened form has 28 + 3 + 4 = 35 characters, so a name of 35 is kept whole and no
    // label gets longer than that.
    if (chars < 36)
        return name;
    size_t head = utf8_prefix(name, 28);
    // The byte offset at which the last four characters start: for 40 characters it skips 36. The
    // tail keeps a short extension such as ".pdf" readable.
    size_t tail = utf8_prefix(name, chars - 4);
    return std::string(name, head) + "..." + std::string(name + tail);
}

MessageView* MessageViewCreate(MessageRecord* record)
{
    // calloc leaves the other fields zero or NULL; only those that start with another value are
    // set below.
    MessageView* v = static_cast<MessageView*>(std::calloc(1, sizeof(MessageView)));
    if (!v)
        return nullptr;
    v->record = record;
    v->word2 = -1;
    // A heap copy and not a literal, because MessageViewFree frees this text like the other two.
    v->text = UtilsStrdup("");
    return v;
}

void MessageViewFree(MessageView* view)
{
    if (!view)
        return;
    std::free(view->text);
    std::free(view->html_text);
    std::free(view->extra_text);
    std::free(view);
}

namespace {

// The file icons of attachment lists: bitmaps drawn from the icon theme at build time.
enum FileIcon : ULONG
{
    FILE_TEXT = 9400,
    FILE_HTML = 9402,
    FILE_IMAGE = 9404,
    FILE_SOUND = 9406,
    FILE_VIDEO = 9408,
    FILE_DOCUMENT = 9410,
    FILE_SHEET = 9412,
    FILE_SLIDES = 9414,
    FILE_ARCHIVE = 9416,
    FILE_PROGRAM = 9418,
    FILE_CALENDAR = 9420,
    FILE_PDF = 9422,
    FILE_OTHER = 9424,
};

// One row of the lookup table. Subtypes and extensions share the key column, so kind_of serves
// both lookups.
struct FileKind
{
    const char* key; // a subtype or a file name extension
    FileIcon icon;
};

// Keys are compared whole and without regard to case. A key with a dot, such as "vnd.ms-excel",
// can match only as a subtype, since an extension is what follows the last dot.
const FileKind kFileKinds[] = {
    {"pdf", FILE_PDF},         {"html", FILE_HTML},        {"htm", FILE_HTML},        {"txt", FILE_TEXT},
    {"log", FILE_TEXT},        {"csv", FILE_SHEET},        {"doc", FILE_DOCUMENT},    {"docx", FILE_DOCUMENT},
    {"odt", FILE_DOCUMENT},    {"rtf", FILE_DOCUMENT},     {"msword", FILE_DOCUMENT}, {"xls", FILE_SHEET},
    {"xlsx", FILE_SHEET},      {"ods", FILE_SHEET},        {"vnd.ms-excel", FILE_SHEET},
    {"ppt", FILE_SLIDES},      {"pptx", FILE_SLIDES},      {"odp", FILE_SLIDES},
    {"vnd.ms-powerpoint", FILE_SLIDES},                    {"zip", FILE_ARCHIVE},     {"gz", FILE_ARCHIVE},
    {"gzip", FILE_ARCHIVE},    {"x-gzip", FILE_ARCHIVE},   {"tgz", FILE_ARCHIVE},     {"tar", FILE_ARCHIVE},
    {"x-tar", FILE_ARCHIVE},   {"bz2", FILE_ARCHIVE},      {"xz", FILE_ARCHIVE},      {"7z", FILE_ARCHIVE},
    {"rar", FILE_ARCHIVE},     {"x-zip-compressed", FILE_ARCHIVE},                    {"exe", FILE_PROGRAM},
    {"com", FILE_PROGRAM},     {"bat", FILE_PROGRAM},      {"cmd", FILE_PROGRAM},     {"sh", FILE_PROGRAM},
    {"x-msdownload", FILE_PROGRAM},                        {"x-executable", FILE_PROGRAM},
    {"ics", FILE_CALENDAR},    {"vcs", FILE_CALENDAR},     {"calendar", FILE_CALENDAR},
    {"jpg", FILE_IMAGE},       {"jpeg", FILE_IMAGE},       {"png", FILE_IMAGE},       {"gif", FILE_IMAGE},
    {"bmp", FILE_IMAGE},       {"tif", FILE_IMAGE},        {"tiff", FILE_IMAGE},      {"svg", FILE_IMAGE},
    {"webp", FILE_IMAGE},      {"mp3", FILE_SOUND},        {"wav", FILE_SOUND},       {"ogg", FILE_SOUND},
    {"flac", FILE_SOUND},      {"m4a", FILE_SOUND},        {"mp4", FILE_VIDEO},       {"avi", FILE_VIDEO},
    {"mov", FILE_VIDEO},       {"mkv", FILE_VIDEO},        {"webm", FILE_VIDEO},      {"mpg", FILE_VIDEO},
    {"mpeg", FILE_VIDEO},
};

int kind_of(const char* key)
{
    // 0 stands for "no match" and cannot be mistaken for an icon, as the FileIcon values start at
    // 9400.
    if (!key || !*key)
        return 0;
    for (const FileKind& k : kFileKinds)
        if (strcasecmp(k.key, key) == 0)
            return k.icon;
    return 0;
}

} // namespace

ULONG message_attach_file_icon(const AttachInfo* info)
{
    if (!info)
        return FILE_OTHER;
    // The subtype when it says what the data is, else the name's extension, else the type.
    if (int k = kind_of(info->subtype))
        return (ULONG)k;
    // The display name stands in when the part has no file name or an empty one.
    const char* name = info->file_name && *info->file_name ? info->file_name : info->display_name;
    // The last dot counts: "a.tar.gz" is looked up as "gz". A name ending in a dot yields an empty
    // key, which kind_of answers with 0.
    const char* dot = name ? std::strrchr(name, '.') : nullptr;
    if (int k = dot ? kind_of(dot + 1) : 0)
        return (ULONG)k;
    // Reached when neither key is in the table: a text part with subtype "plain" and the name
    // "notes" ends here as FILE_TEXT, while "data.csv" was already settled as a sheet above.
    switch (info->type_code)
    {
    case MIME_TYPE_TEXT: return FILE_TEXT;
    case MIME_TYPE_IMAGE: return FILE_IMAGE;
    case MIME_TYPE_AUDIO: return FILE_SOUND;
    case MIME_TYPE_VIDEO: return FILE_VIDEO;
    default: return FILE_OTHER;
    }
}

void MessageAttachSetIcon(AttachmentRecord* record)
{
    if (!record)
        return;
    const AttachInfo& info = record->info;
    int icon = kIconAttachment;
    switch (info.subtype_code)
    {
    case MIME_SUBTYPE_PGPKEY:
        icon = kIconPgpKey;
        break;
    case MIME_SUBTYPE_RFC822:
        icon = kIconMessage;
        break;
    case MIME_SUBTYPE_X_VCARD:
        icon = kIconVcard;
        break;
    // A part of this subtype gets the message icon only if its name contains WINMAIL.DAT in any
    // case; otherwise it gets the general attachment icon.
    case MIME_SUBTYPE_MS_TNEF: {
        const char* name = info.file_name && *info.file_name ? info.file_name : info.display_name;
        icon = name && strcasestr(name, "WINMAIL.DAT") ? kIconMessage : kIconAttachment;
        break;
    }
    default:
        // 0 means that no fixed icon applies and the picture is chosen by file kind below.
        icon = 0;
        break;
    }
    // Other files show the icon theme's picture of their kind (loaded once each); without the
    // theme's bitmaps, the attachment icon.
    HPOINTER ptr = icon ? IconsGet(icon) : 0;
    if (!icon)
    {
        static std::mutex m;
        static std::map<ULONG, HPOINTER> loaded;
        ULONG id = message_attach_file_icon(&info);
        // Held across the lookup and the load, so two threads filling lists at once cannot load
        // the same picture twice or change the map together.
        std::lock_guard<std::mutex> g(m);
        auto it = loaded.find(id);
        // A missing bitmap is stored as 0 too, so its path is not looked up again for the next
        // attachment of that kind.
        if (it == loaded.end())
            it = loaded.emplace(id, pm_resource_path("bitmaps", id, ".png").empty()
                                        ? 0
                                        : WinLoadPointer(HWND_DESKTOP, NULLHANDLE, id)).first;
        ptr = it->second ? it->second : IconsGet(kIconAttachment);
    }
    record->core.hptrIcon = ptr;
    // The container's label is display_text itself and not a copy, so that text has to be set
    // before this call.
    record->core.pszIcon = record->display_text;
    UtilsRecordCoreSync(&record->core);
}

namespace {

// Empties an attachment list container: the texts of its records, then the records.
void attach_clear_container(HWND container)
{
    auto* r = (PRECORDCORE)WinSendMsg(container, CM_QUERYRECORD, nullptr, MPFROM2SHORT(CMA_FIRST, CMA_ITEMORDER));
    // The container answers -1 on an error and NULL after the last record; both end the walk.
    while (r && r != (PRECORDCORE)-1)
    {
        // The next record is fetched before the texts of this one are released.
        auto* next = (PRECORDCORE)WinSendMsg(container, CM_QUERYRECORD, MPFROMP(r), MPFROM2SHORT(CMA_NEXT, CMA_ITEMORDER));
        auto* a = reinterpret_cast<AttachmentRecord*>(r);
        if (!a->from_heap)
            AssocAttachmentFree(a);
        r = next;
    }
    // A count of 0 removes all records, and CMA_FREE gives back their memory. Their texts must be
    // gone by then, as the pointers to them vanish with the records.
    WinSendMsg(container, CM_REMOVERECORD, nullptr, MPFROM2SHORT(0, CMA_FREE | CMA_INVALIDATE));
}

} // namespace

AttachmentRecord* MessageFillAttachList(HWND container, MessageView* view)
{
    // Done before the view is tested, so a call with a NULL view just empties the container.
    if (container)
        attach_clear_container(container);
    if (!view)
        return nullptr;
    // The old chain is dropped first: its records may have been freed with the container's
    // contents.
    view->attach_first = view->attach_last = nullptr;
    MessageRecord* msg = view->record;
    char* path = msg ? MessageFilefile(msg, 1) : nullptr;
    if (!path)
        return nullptr;

    AttachInfo* ip = AssocAttachInfoCreate(nullptr);
    if (!ip)
    {
        std::free(path);
        return nullptr;
    }
    AttachInfo& info = *ip;
    const char* cursor = nullptr;
    char* name = ParseMIMEFindFirstAttachment(&cursor, &info, msg, path);
    const char* index = msg->attach_index ? msg->attach_index : "";
    // True for a message whose index lists an HTML text but no plain one; that HTML part is then
    // the message's main text.
    bool html_only = !strcasestr(index, "text+plain") && strcasestr(index, "text+html");
    AcctRecord* acct = acct_of(msg);
    bool show_html = acct && acct->show_msg_as_html;
    bool binhex_seen = false, first_plain_done = false;
    while (name)
    {
        // Left out are BinHex parts, the first text/plain part if no BinHex part came before it,
        // and the part named msg-as-html when it is the only text or the account does not show
        // HTML. A second text/plain part is listed as an attachment.
        bool skip = false;
        bool binhex = !strcasecmp(info.type, "application") && !strcasecmp(info.subtype, "mac-binhex40");
        if (binhex)
        {
            binhex_seen = true;
            skip = true;
        }
        else if (!first_plain_done && !binhex_seen && !strcasecmp(info.type, "text") &&
                 !strcasecmp(info.subtype, "plain"))
        {
            first_plain_done = true;
            skip = true;
        }
        else if (!strcasecmp(info.type, "text") && strcasestr(name, "msg-as-html") && (html_only || !show_html))
            skip = true;
        if (!skip)
        {
            AttachmentRecord* r = AssocAttachmentCreate(container);
            if (!r)
            {
                UtilsErrorNoteTitle("Attachment Window", "Out of memory", nullptr);
                std::free(name);
                // Ends the walk but keeps the records chained so far; they are still shown and
                // returned.
                break;
            }
            AssocAttachInfoCopy(&r->info, &info);
            UtilsStrReplace(&r->file_path, path);
            UtilsStrReplace(&r->display_text, message_attach_display_name(name).c_str());
            MessageAttachSetIcon(r);
            // Appending at the tail keeps the order of the attachment index.
            if (view->attach_last)
                view->attach_last->next = r;
            else
                view->attach_first = r;
            view->attach_last = r;
        }
        std::free(name);
        name = ParseMIMEFindNextAttachment(&cursor, &info);
    }
    AssocAttachInfoFree(ip);
    std::free(path);
    if (container && view->attach_first)
    {
        // Records are inserted only once the chain is complete, and the container is arranged a
        // single time after the last one.
        for (AttachmentRecord* r = view->attach_first; r; r = r->next)
            UtilsRecordInsert(container, &r->core, nullptr, nullptr, 1, 0, 2);
        WinSendMsg(container, CM_ARRANGE, nullptr, nullptr);
    }
    return view->attach_first;
}
