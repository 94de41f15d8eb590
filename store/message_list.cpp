// Message lists: building them from a record or a record set of a folder, the pop-up set, and
// setting a status code on every record of a list.
#include "store/message_list.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>
#include <vector>

#include "core/cnrrec.h"
#include "core/log.h"
#include "core/mainwin_hooks.h"
#include "core/msgbox.h"
#include "core/rbt.h"
#include "core/utils_str.h"
#include "platform/dos/dos.h"
#include "store/acct.h"
#include "store/folder.h"
#include "store/folder_ops.h"
#include "store/folder_reindex.h"
#include "store/message.h"
#include "store/message_move.h"

namespace {

// Maps a list option to the folder's record set. Any value without a case gives by_name, so
// MessageBuildList checks the range first. The set may be null.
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

} // namespace

// Reset to 0 at the end of MessageClearPopupSet, after the set is emptied and the source emphasis
// removed.
std::atomic<int> g_message_popup_active = 0;

// A given record makes a one-entry list and the folder and option are then ignored; otherwise the
// option picks a set of the folder, or of the current folder when none is given. Null means either
// nothing to list or a failure, and only failures and bad options are logged. The caller ends the
// list with MessageFreeList, which releases its records.
MessageList* MessageBuildList(FolderRecord* folder, MessageRecord* record, int option)
{
    bool failed = false;
    if (record)
    {
        MessageList* one = message_list_from(&record, 1);
        if (!one)
            log_vwrite(1, 5, "MessageBuildList: Out of memory");
        return one;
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
    bool shown = folder == g_folder_current;
    std::vector<MessageRecord*> records;
    int locked = FolderMtxAcquire(folder, -1);
    try
    {
        if (RbtTree* set = message_list_set(folder, option))
        {
            // Pending records are left out. A walk that cannot be opened counts as a failure only
            // when the set has entries.
            if (RbtList* walk = rbt_open_list(set))
            {
                while (auto* m = static_cast<MessageRecord*>(rbt_read_list(walk)))
                    if (!(m->flags & MSG_F_PENDING))
                        records.push_back(m);
                // Reserved while the mutex keeps them in the folder, until the list holds them.
                for (MessageRecord* m : records)
                    message_reserve(m);
                rbt_close_list(walk);
            }
            else if (rbt_count(set) > 0)
                failed = true;
        }
    }
    catch (const std::bad_alloc&)
    {
        // Reserving starts only after the last push_back, so running out of memory while
        // collecting leaves no reservation to undo.
        failed = true;
    }
    // Building from the source or pop-up set uses up the pop-up set; after a failure it stays
    // filled. The selection is not touched.
    if (!failed && (option == MSG_LIST_THIRD || option == MSG_LIST_POPUP) && folder->popup)
        rbt_clear(folder->popup);
    if (locked)
        FolderMtxRelease(folder);
    // The shown folder's records in the order of the message list.
    if (!failed && option == MSG_LIST_ALL && shown)
        std::stable_sort(records.begin(), records.end(),
                         [](const MessageRecord* a, const MessageRecord* b) { return folder_sort(a, b) < 0; });
    // The list must exist before the temporary reservations are released below, or a record could
    // go away in between.
    MessageList* list = failed ? nullptr : message_list_from(records.data(), (int)records.size());
    if (!failed)
        for (MessageRecord* m : records)
            message_release(m);
    // An empty set also gives a null list, but that is a normal result and is not logged.
    if (failed || (!list && !records.empty()))
        log_vwrite(1, 5, "MessageBuildList: Out of memory");
    return list;
}

// Releases each record and frees its entry. The result is always null, so a caller can clear its
// pointer in the same statement.
MessageList* MessageFreeList(MessageList* list)
{
    while (list)
    {
        MessageList* next = list->next;
        message_release(list->record);
        std::free(list);
        list = next;
    }
    return nullptr;
}

void MessageClearPopupSet()
{
    FolderRecord* folder = g_folder_current;
    std::vector<PRECORDCORE> rows;
    if (folder && folder->popup)
    {
        int locked = FolderMtxAcquire(folder, -1);
        try
        {
            if (RbtList* walk = rbt_open_list(folder->popup))
            {
                // Records are read only while the mutex keeps them from being deleted; a row
                // the main thread removes meanwhile is skipped by its container.
                while (auto* m = static_cast<MessageRecord*>(rbt_read_list(walk)))
                {
                    // A heap record only has its attribute bit cleared here, while the others are
                    // collected so that the container can be told later.
                    if (m->heap_record)
                        m->core.flRecordAttr &= ~CRA_SOURCE;
                    else
                        rows.push_back(PmRecordCore(&m->core));
                }
                rbt_close_list(walk);
            }
        }
        catch (const std::bad_alloc&)
        {
            log_alloc_error("MessageClearPopupSet", (unsigned)sizeof(MessageRecord*));
        }
        rbt_clear(folder->popup);
        if (locked)
            FolderMtxRelease(folder);
    }
    // The container is told outside the folder mutex: its thread may be waiting for it.
    for (PRECORDCORE rec : rows)
        UtilsRecordSetEmphasis(UTILS_CNR_MESSAGES, 0, rec, CRA_SOURCE, 0);
    g_message_popup_active = 0;
}

namespace {

// The thread sets up its own PM anchor block and message queue, since sending window messages
// needs a queue on the calling thread.
void message_clear_popup_thread(void*)
{
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    MessageClearPopupSet();
    if (hmq)
        WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}

} // namespace

// Clears the pop-up set on a separate thread, or directly on the caller's thread when none can be
// started.
void MessagePopupMenuEnd()
{
    if (PlatBeginThread(message_clear_popup_thread, 65536, nullptr) < 0)
        MessageClearPopupSet();
}

void message_list_set_source(MessageRecord* msg, int on)
{
    if (!msg)
        return;
    if (msg->heap_record)
    {
        if (on)
            msg->core.flRecordAttr |= CRA_SOURCE;
        else
            msg->core.flRecordAttr &= ~CRA_SOURCE;
        return;
    }
    UtilsRecordSetEmphasis(UTILS_CNR_MESSAGES, 0, PmRecordCore(&msg->core), CRA_SOURCE, on);
}

// Gives the first record of the pop-up set or the selection, null when there is none. With popup
// the set is used up on every path, even without a current folder. The record is not reserved for
// the caller.
MessageRecord* MessageFirstSelected(int popup)
{
    FolderRecord* folder = g_folder_current;
    if (!folder)
    {
        if (popup)
            MessageClearPopupSet();
        return nullptr;
    }
    MessageRecord* first = nullptr;
    int locked = FolderMtxAcquire(folder, -1);
    RbtTree* set = popup ? folder->popup : folder->selection;
    if (set)
        first = static_cast<MessageRecord*>(rbt_lookup(set, nullptr, RBT_LOOKUP_FIRST));
    if (locked)
        FolderMtxRelease(folder);
    // Comes after the mutex is released, because the clearing takes it itself and then calls the
    // container without it.
    if (popup)
        MessageClearPopupSet();
    return first;
}

// Takes over the list and frees it, so the result is always null. Records already gone are
// skipped. The folder to refresh and index is that of the first entry alone.
MessageList* MessageSetStatList(MessageList* list, int code)
{
    if (!list)
        return nullptr;
    FolderRecord* folder = list->record ? list->record->folder : nullptr;
    int count = 0;
    for (MessageList* e = list; e; e = e->next)
        if (e->record && !message_gone(e->record))
        {
            message_set_status(e->record, code, 0);
            count++;
        }
    if (folder && folder == g_folder_current)
    {
        MainWinMContEnableUpdate(0);
        // Sort key 0 belongs to the status icon column, so a new status can move rows and the
        // folder is shown again. With keys other than 0 and 10 the order holds and repainting the
        // changed rows is enough.
        int key = folder->order[0];
        if (key == 0 || key == 10)
            FolderShowFolderMessages(folder);
        else if (HWND cnr = UtilsMainChild(UTILS_CNR_MESSAGES))
        {
            // At least one slot is requested, because malloc(0) may return null and would look
            // like a lack of memory. With three records all gone, count is 0, one slot is
            // allocated and nothing is sent.
            auto* records = static_cast<PRECORDCORE*>(std::malloc(sizeof(PRECORDCORE) * (count ? count : 1)));
            if (!records)
            {
                log_alloc_error("MessageSetStatList", (unsigned)(sizeof(PRECORDCORE) * count));
                UtilsErrorBox("Memory Allocation", "MessageSetStatList: Out of Memeory");
            }
            else
            {
                int n = 0;
                for (MessageList* e = list; e; e = e->next)
                    if (e->record && !e->record->heap_record && !message_gone(e->record) &&
                        e->record->folder == folder)
                        records[n++] = PmRecordCore(&e->record->core);
                // Sent without the folder mutex: this may be a worker thread, and the container's
                // thread may be waiting for that mutex. The container skips records it no longer
                // holds.
                if (n)
                    UtilsRecordInvalidate(cnr, records, n, 1);
                std::free(records);
                UtilsSetMousePointer(1);
            }
        }
        FolderUpdateIndex(folder, -1);
        MainWinMContEnableUpdate(1);
    }
    else if (folder)
        FolderUpdateIndex(folder, -1);
    return MessageFreeList(list);
}

// Unlinks and frees one entry, releasing its record, and returns the head, which is null once the
// last entry is dropped. An entry that is not in the list changes nothing.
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
    // Read before the free, as the entry may be the old head.
    int count = list->number - 1;
    message_release(entry->record);
    std::free(entry);
    if (head)
    {
        // The head's number holds the length and later entries hold their position from 2.
        // Dropping the third of four turns 4, 2, 3, 4 into 3, 2, 3.
        head->number = count;
        int n = 2;
        for (MessageList* e = head->next; e; e = e->next)
            e->number = n++;
    }
    return head;
}
