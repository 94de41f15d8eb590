// Message views and the attachment list of a message. The read command and the "View Message
// Parts Externally" dialog are the main window's (ui/message_read_cmd.cpp).
#include "store/message_list.h"

#include <cstdlib>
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
#include "store/acct.h"
#include "store/folder.h"
#include "store/message.h"

namespace {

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
    return msg && msg->folder ? msg->folder->acct : nullptr;
}

} // namespace

std::string message_attach_display_name(const char* name)
{
    if (!name)
        return "";
    size_t chars = utf8_length(name);
    if (chars < 36)
        return name;
    size_t head = utf8_prefix(name, 28);
    size_t tail = utf8_prefix(name, chars - 4);
    return std::string(name, head) + "..." + std::string(name + tail);
}

MessageView* MessageViewCreate(MessageRecord* record)
{
    MessageView* v = static_cast<MessageView*>(std::calloc(1, sizeof(MessageView)));
    if (!v)
        return nullptr;
    v->record = record;
    v->word2 = -1;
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
    case MIME_SUBTYPE_MS_TNEF: {
        const char* name = info.file_name && *info.file_name ? info.file_name : info.display_name;
        icon = name && strcasestr(name, "WINMAIL.DAT") ? kIconMessage : kIconAttachment;
        break;
    }
    default:
        // Programs have no file icons of their own here: an associated type keeps the
        // attachment icon as well.
        break;
    }
    record->core.hptrIcon = IconsGet(icon);
    record->core.pszIcon = record->display_text;
    UtilsRecordCoreSync(&record->core);
}

namespace {

// Empties an attachment list container: the texts of its records, then the records.
void attach_clear_container(HWND container)
{
    auto* r = (PRECORDCORE)WinSendMsg(container, CM_QUERYRECORD, nullptr, MPFROM2SHORT(CMA_FIRST, CMA_ITEMORDER));
    while (r && r != (PRECORDCORE)-1)
    {
        auto* next = (PRECORDCORE)WinSendMsg(container, CM_QUERYRECORD, MPFROMP(r), MPFROM2SHORT(CMA_NEXT, CMA_ITEMORDER));
        auto* a = reinterpret_cast<AttachmentRecord*>(r);
        if (!a->from_heap)
            AssocAttachmentFree(a);
        r = next;
    }
    WinSendMsg(container, CM_REMOVERECORD, nullptr, MPFROM2SHORT(0, CMA_FREE | CMA_INVALIDATE));
}

} // namespace

AttachmentRecord* MessageFillAttachList(HWND container, MessageView* view)
{
    if (container)
        attach_clear_container(container);
    if (!view)
        return nullptr;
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
    bool html_only = !strcasestr(index, "text+plain") && strcasestr(index, "text+html");
    AcctRecord* acct = acct_of(msg);
    bool show_html = acct && acct->show_msg_as_html;
    bool binhex_seen = false, first_plain_done = false;
    while (name)
    {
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
                break;
            }
            AssocAttachInfoCopy(&r->info, &info);
            UtilsStrReplace(&r->file_path, path);
            UtilsStrReplace(&r->display_text, message_attach_display_name(name).c_str());
            MessageAttachSetIcon(r);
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
        for (AttachmentRecord* r = view->attach_first; r; r = r->next)
            UtilsRecordInsert(container, &r->core, nullptr, nullptr, 1, 0, 2);
        WinSendMsg(container, CM_ARRANGE, nullptr, nullptr);
    }
    return view->attach_first;
}
