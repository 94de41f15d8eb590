// Drag and drop in the main window: the folder tree as the target of dragged messages and the
// message list's answers as their source.
//
// A drag item's id is the source's own value. Here an id is only ever turned into a record
// through the records of the running drag of messages (oswin_drag_record): an item of another
// program, or an id that names no such record, is left out and never used as a pointer.
#include "ui/mainwin_dnd.h"

#include <cstdlib>
#include <vector>

#include "core/cnrrec.h"
#include "core/log.h"
#include "core/msgbox.h"
#include "core/winops.h"
#include "store/acct.h"
#include "store/folder.h"
#include "store/message.h"
#include "store/message_list.h"
#include "store/message_move.h"
#include "ui/cnrrec_drag.h"
#include "ui/mainwin_internal.h"
#include "ui/print.h"
#include "ui/readwin.h"

namespace {

constexpr const char* kAcceptedTypes = "CORVEL_MESSAGE,TARVINE_ARTICLE,Plain Text";
constexpr const char* kArticleType = "TARVINE_ARTICLE";

bool is_account(PRECORDCORE r)
{
    return r && reinterpret_cast<AcctRecord*>(r)->kind == 0;
}

// The drag comes from the message list of the client or the search window's result list.
bool from_our_lists(HWND client, PDRAGINFO pd)
{
    HWND src = pd->hwndSource;
    return src && (src == WinWindowFromID(client, MAINWIN_CNR_LIST) ||
                   (g_readwin_search_results && src == g_readwin_search_results));
}

// The source test of a drag over or onto the tree: our lists, or the news reader's articles.
bool acceptable_source(HWND client, PDRAGINFO pd)
{
    if (from_our_lists(client, pd))
        return true;
    PDRAGITEM first = DrgQueryDragitemPtr(pd, 0);
    return first && DrgVerifyType(first, kArticleType);
}

// The operation of a drop: copy, or move for move and the default; 0 for any other.
USHORT drop_operation(USHORT op)
{
    if (op == DO_COPY)
        return DO_COPY;
    return op == DO_MOVE || op == DO_DEFAULT ? DO_MOVE : 0;
}

// The dragged records of the items, in item order.
MessageList* list_of_items(PDRAGINFO pd)
{
    ULONG n = DrgQueryDragitemCount(pd);
    MessageRecord** recs = n ? static_cast<MessageRecord**>(std::calloc(n, sizeof(MessageRecord*))) : nullptr;
    if (!recs)
        return nullptr;
    int count = 0;
    for (ULONG i = 0; i < n; i++)
        if (PDRAGITEM it = DrgQueryDragitemPtr(pd, i))
            if (MessageRecord* m = oswin_drag_record(it->ulItemID))
                recs[count++] = m;
    MessageList* list = message_list_from(recs, count);
    std::free(recs);
    return list;
}

void source_emphasis_off(MessageList* list)
{
    for (MessageList* e = list; e; e = e->next)
        message_list_set_source(e->record, 0);
}

// DM_ENDCONVERSATION: a target that took an item's file away (a move into a file folder) ends
// the message.
void end_conversation(uintptr_t id, ULONG flags)
{
    MessageRecord* m = (flags & DMFL_TARGETSUCCESSFUL) ? oswin_drag_record(id) : nullptr;
    if (!m)
        return;
    int found = 0;
    char* path = MessageFilefileStat(m, nullptr, &found);
    if (path && !found)
    {
        log_vwrite(4, 1, "MessParamProc: [%s] taken by the drop target", path);
        // The delete inverts its flag while Shift is down: a file that is gone goes for good.
        int for_good = (WinGetKeyState(HWND_DESKTOP, VK_SHIFT) & 0x8000) ? 0 : 1;
        MessageDeleMessage(message_list_from(&m, 1), 1, 0, 0, for_good);
    }
    std::free(path);
}

} // namespace

MessageList* MainWinDragList(HWND list, PDRAGINFO info)
{
    (void)list;
    if (!info || !DrgAccessDraginfo(info))
        return nullptr;
    MessageList* out = list_of_items(info);
    source_emphasis_off(out);
    return out;
}

MRESULT MainWinDragOverFolder(HWND client, PCNRDRAGINFO info)
{
    if (!info || !info->pRecord || is_account(info->pRecord))
        return MRFROM2SHORT(DOR_NODROP, 0);
    PDRAGINFO pd = info->pDragInfo;
    if (!pd || !DrgAccessDraginfo(pd) || !acceptable_source(client, pd))
        return MRFROM2SHORT(DOR_NODROP, 0);
    USHORT op = drop_operation(pd->usOperation);
    if (!op)
        return MRFROM2SHORT(DOR_NODROP, 0);
    for (ULONG i = 0, n = DrgQueryDragitemCount(pd); i < n; i++)
    {
        PDRAGITEM it = DrgQueryDragitemPtr(pd, i);
        if (!it || !DrgVerifyType(it, kAcceptedTypes))
            return MRFROM2SHORT(DOR_NEVERDROP, 0);
    }
    return MRFROM2SHORT(DOR_DROP, op);
}

void MainWinDropMsgDrag(HWND client, PCNRDRAGINFO info)
{
    int tid = UtilsThreadId();
    log_vwrite(4, 1, "MainWinDropMsgDrag(%02d): enter", tid);
    PDRAGINFO pd = info ? info->pDragInfo : nullptr;
    auto* target = info && !is_account(info->pRecord) ? reinterpret_cast<FolderRecord*>(info->pRecord) : nullptr;
    if (!pd || !DrgAccessDraginfo(pd))
    {
        log_vwrite(4, 1, "MainWinDropMsgDrag(%02d): leave", tid);
        return;
    }
    // Only messages of our own lists are moved: an article of the news reader names no record
    // of ours.
    if (target && !from_our_lists(client, pd))
        UtilsInfoBox("Inappropriate Drag", "Messages cannot be dragged between programs");
    else if (MessageList* list = target ? MainWinDragList(WinWindowFromID(client, MAINWIN_CNR_LIST), pd) : nullptr)
    {
        FolderRecord* source = message_folder(list->record);
        USHORT op = drop_operation(pd->usOperation);
        if (source == target && op)
        {
            UtilsErrorNoteTitle("Message Move/Copy", "Message cannot be moved or copied into the same folder.",
                                nullptr);
            MessageFreeList(list);
        }
        else if (op == DO_COPY)
            MessageCopyMessage(list, source, target);
        else if (op == DO_MOVE)
            MessageMoveMessage(list, source, target, 1);
        else
            MessageFreeList(list);
    }
    DrgFreeDraginfo(pd);
    log_vwrite(4, 1, "MainWinDropMsgDrag(%02d): leave", tid);
}

bool mainwin_list_drag_source(HWND list, ULONG msg, MPARAM mp1, MPARAM mp2, MRESULT* result)
{
    switch (msg)
    {
    case DM_DISCARDOBJECT:
    {
        // The shredder: the messages are deleted here, the shredder does nothing itself.
        auto pd = static_cast<PDRAGINFO>(PVOIDFROMMP(mp1));
        if (MessageList* dropped = MainWinDragList(list, pd))
        {
            FolderRecord* f = message_folder(dropped->record);
            int for_good = f && f->acct ? f->acct->true_del : 0;
            MessageDeleMessage(dropped, 1, 0, 0, for_good);
        }
        *result = MRFROMLONG(DRR_ABORT);
        return true;
    }
    case DM_PRINTOBJECT:
    {
        // A printer object: the print dialog with its queue chosen; the object prints nothing.
        auto* dest = static_cast<PPRINTDEST>(PVOIDFROMMP(mp2));
        std::vector<MessageRecord*> recs;
        for (int i = 0; i < g_oswin_drag_count; i++)
            if (MessageRecord* m = oswin_drag_record(reinterpret_cast<uintptr_t>(g_oswin_drag_records[i])))
                recs.push_back(m);
        if (MessageList* dropped = message_list_from(recs.data(), (int)recs.size()))
        {
            source_emphasis_off(dropped);
            PrintMsg(UtilsMainFrame(), dropped, 0, dest && dest->pszPrinter ? dest->pszPrinter : nullptr);
        }
        *result = MRFROMLONG(DRR_ABORT);
        return true;
    }
    case DM_ENDCONVERSATION:
        end_conversation(reinterpret_cast<uintptr_t>(PVOIDFROMMP(mp1)), LONGFROMMP(mp2));
        return false;
    default:
        return false;
    }
}
