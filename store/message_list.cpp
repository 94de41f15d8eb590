// Message lists, message views and the attachment list of a message.
#include "store/message_list.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "core/cnrrec.h"
#include "core/log.h"
#include "core/msgbox.h"
#include "core/rbt.h"
#include "core/utils_str.h"
#include "format/assoc.h"
#include "format/attindex.h"
#include "store/acct.h"
#include "store/folder.h"
#include "store/message.h"

namespace {

RbtTree* message_list_set(FolderRecord* folder, int option)
{
    switch (option)
    {
    case MSG_LIST_SELECTION:
        return folder->selection;
    case MSG_LIST_THIRD:
        return folder->source;
    case MSG_LIST_POPUP:
        return folder->popup;
    default:
        return folder->by_name;
    }
}

// Appends a record; false when memory runs out.
bool message_list_append(MessageList** head, MessageList** tail, MessageRecord* record)
{
    MessageList* e = static_cast<MessageList*>(std::calloc(1, sizeof(MessageList)));
    if (!e)
        return false;
    e->record = record;
    if (*tail)
    {
        e->number = (*tail == *head ? 1 : (*tail)->number) + 1;
        (*tail)->next = e;
    }
    else
        *head = e;
    *tail = e;
    return true;
}

} // namespace

MessageList* MessageBuildList(FolderRecord* folder, MessageRecord* record, int option)
{
    MessageList* head = nullptr;
    MessageList* tail = nullptr;
    if (record)
    {
        if (!message_list_append(&head, &tail, record))
        {
            log_vwrite(1, 5, "MessageBuildList: Out of memory");
            return nullptr;
        }
        head->number = 1;
        return head;
    }
    if (option < MSG_LIST_SELECTION || option > MSG_LIST_ALL)
    {
        log_vwrite(1, 4, "MessageBuildList: Invalid list option [%d]", option);
        return nullptr;
    }
    if (!folder)
        folder = g_folder_current;
    if (!folder)
        return nullptr;
    FolderMtxAcquire(folder, -1);
    int count = 0;
    bool failed = false;
    if (option == MSG_LIST_ALL && folder != g_folder_current && !folder->by_name)
    {
        for (MessageRecord* m = folder->first_msg; m && !failed; m = m->next)
            if (!(m->flags & MSG_F_PENDING))
                failed = !message_list_append(&head, &tail, m), count += !failed;
    }
    else
    {
        RbtTree* set = option == MSG_LIST_ALL && folder == g_folder_current && folder->display
                           ? folder->display
                           : message_list_set(folder, option);
        RbtList* walk = set ? rbt_open_list(set) : nullptr;
        while (walk && !failed)
        {
            MessageRecord* m = static_cast<MessageRecord*>(rbt_read_list(walk));
            if (!m)
                break;
            if (!(m->flags & MSG_F_PENDING))
                failed = !message_list_append(&head, &tail, m), count += !failed;
        }
        if (walk)
            rbt_close_list(walk);
        if (set && (option == MSG_LIST_THIRD || option == MSG_LIST_POPUP))
            rbt_clear(set);
    }
    FolderMtxRelease(folder);
    if (failed)
    {
        MessageFreeList(head);
        log_vwrite(1, 5, "MessageBuildList: Out of memory");
        return nullptr;
    }
    if (head)
        head->number = count;
    return head;
}

MessageList* MessageFreeList(MessageList* list)
{
    while (list)
    {
        MessageList* next = list->next;
        std::free(list);
        list = next;
    }
    return nullptr;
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

AttachmentRecord* MessageFillAttachList(HWND container, MessageView* view)
{
    if (container)
        WinSendMsg(container, CM_REMOVERECORD, nullptr, MPFROM2SHORT(0, CMA_FREE | CMA_INVALIDATE));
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
    AcctRecord* acct = msg->folder ? msg->folder->acct : nullptr;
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
            size_t len = std::strlen(name);
            if (len >= 36)
            {
                std::string shown = std::string(name, 28) + "..." + std::string(name + len - 4);
                UtilsStrReplace(&r->display_text, shown.c_str());
            }
            else
                UtilsStrReplace(&r->display_text, name);
            r->core.pszIcon = r->display_text;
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

// Least form: codes are set and the index written; the view is not refreshed yet.
MessageList* MessageSetStatList(MessageList* list, int code)
{
    FolderRecord* folder = list && list->record ? list->record->folder : nullptr;
    for (MessageList* e = list; e; e = e->next)
        if (e->record)
            message_set_status(e->record, code, 0);
    if (folder)
        FolderUpdateIndex(folder, 0);
    return MessageFreeList(list);
}

MessageList* MessageListDropEntry(MessageList* list, MessageList* entry)
{
    if (!list || !entry)
        return list;
    MessageList* head = list;
    if (entry == list)
        head = list->next;
    else
    {
        MessageList* p = list;
        while (p->next && p->next != entry)
            p = p->next;
        if (!p->next)
            return list;
        p->next = entry->next;
    }
    int count = list->number - 1;
    std::free(entry);
    if (head)
    {
        head->number = count;
        int n = 2;
        for (MessageList* e = head->next; e; e = e->next)
            e->number = n++;
    }
    return head;
}
