// Dragging messages out of the main window's message list: one drag item per message file.
#include "ui/cnrrec_drag.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/cmdline.h"
#include "core/cnrrec.h"
#include "core/filedir.h"
#include "core/icons.h"
#include "core/log.h"
#include "core/msgbox.h"
#include "core/winops.h"
#include "store/folder.h"
#include "store/message.h"
#include "store/message_list.h"

MessageRecord** g_oswin_drag_records = nullptr;
int g_oswin_drag_count = 0;

namespace {

bool g_drag_running = false; // the kept records are held by the running drag

constexpr size_t kTargetChars = 75;
constexpr int kDragIcon = 16;

// The mail store without a final separator.
std::string mail_store()
{
    std::string store;
    if (g_dirs.mailstor && *g_dirs.mailstor)
        store = g_dirs.mailstor;
    else if (char* cwd = getcwd(nullptr, 0))
    {
        store = cwd;
        std::free(cwd);
    }
    while (store.size() > 1 && (store.back() == '\\' || store.back() == '/'))
        store.pop_back();
    return store;
}

void drag_emphasis(HWND cnr, MessageList* list, int on)
{
    for (MessageList* e = list; e; e = e->next)
        if (e->record)
        {
            if (e->record->heap_record)
                e->record->core.flRecordAttr = on ? e->record->core.flRecordAttr | CRA_SOURCE
                                                  : e->record->core.flRecordAttr & ~CRA_SOURCE;
            else
                UtilsRecordSetEmphasis(UTILS_CNR_MESSAGES, cnr, PmRecordCore(&e->record->core), CRA_SOURCE, on);
        }
}

} // namespace

MessageRecord* oswin_drag_record(uintptr_t id)
{
    if (!g_drag_running || !id)
        return nullptr;
    for (int i = 0; i < g_oswin_drag_count; i++)
        if (reinterpret_cast<uintptr_t>(g_oswin_drag_records[i]) == id)
            return message_gone(g_oswin_drag_records[i]) ? nullptr : g_oswin_drag_records[i];
    return nullptr;
}

std::string oswin_drag_target_name(const char* subject)
{
    std::string out;
    size_t chars = 0;
    for (const char* p = subject ? subject : ""; *p; p++)
    {
        unsigned char c = (unsigned char)*p;
        if ((c & 0xC0) != 0x80 && ++chars > kTargetChars)
            break;
        out += FileDirValidNameChar(c) ? (char)c : '_';
    }
    return out + ".msg";
}

int OSWinDragMessageList(HWND cnr, MessageList* list, void (*emphasis)(HWND cnr, MessageList* list, int on),
                         HWND* target)
{
    *target = 0;
    int count = list ? list->number : 0;
    PDRAGINFO pd = count > 0 ? DrgAllocDraginfo((ULONG)count) : nullptr;
    auto** records = count > 0 ? static_cast<MessageRecord**>(std::calloc((size_t)count, sizeof(MessageRecord*))) : nullptr;
    if (!pd || !records)
    {
        if (pd)
            DrgFreeDraginfo(pd);
        std::free(records);
        return 0;
    }
    int n = 0;
    for (MessageList* e = list; e && n < count; e = e->next)
        records[n++] = e->record;
    std::free(g_oswin_drag_records);
    g_oswin_drag_records = records;
    g_oswin_drag_count = n;

    std::string store = mail_store();
    int i = 0;
    for (MessageList* e = list; e; e = e->next, i++)
    {
        MessageRecord* m = e->record;
        std::string folder_dir = m->folder && m->folder->path ? m->folder->path : "";
        DRAGITEM item{};
        item.hwndItem = cnr;
        item.ulItemID = reinterpret_cast<uintptr_t>(m);
        item.hstrType = DrgAddStrHandle("CORVEL_MESSAGE,Plain Text");
        item.hstrRMF = DrgAddStrHandle("(DRM_OS2FILE,DRM_DISCARD,DRM_PRINT,DRM_CORVEL)X(DRF_TEXT)");
        item.hstrContainerName = DrgAddStrHandle((store + "\\" + folder_dir + "\\").c_str());
        item.hstrSourceName = DrgAddStrHandle(m->file_name ? m->file_name : "");
        item.hstrTargetName = DrgAddStrHandle(oswin_drag_target_name(m->subject).c_str());
        item.fsSupportedOps = DO_COPYABLE | DO_MOVEABLE;
        if (!DrgSetDragitem(pd, &item, sizeof item, (ULONG)i))
        {
            log_vwrite(1, 5, "OSWinInitMsgDrag: DrgSetDragitem() failed at count [%d]", i);
            break;
        }
    }
    emphasis(cnr, list, 1);

    DRAGIMAGE image{};
    image.cb = sizeof image;
    image.hImage = IconsGet(kDragIcon);
    image.fl = DRG_ICON | DRG_STRETCH;
    image.cxStretch = 16;
    image.cyStretch = 16;
    g_drag_running = true;
    *target = DrgDrag(cnr, pd, &image, 1, VK_BUTTON2, nullptr);
    g_drag_running = false;
    if (!*target)
        emphasis(cnr, list, 0);
    DrgDeleteDraginfoStrHandles(pd);
    DrgFreeDraginfo(pd);
    return 1;
}

void OSWinInitMsgDrag(HWND client, MessageRecord* record)
{
    log_vwrite(4, 1, "OSWinInitMsgDrag(%02d): enter", UtilsThreadId());
    if (!record)
        return;
    HWND cnr = WinWindowFromID(client, UTILS_CNR_MESSAGES);
    MessageList* list = (record->core.flRecordAttr & CRA_SELECTED)
                            ? MessageBuildList(nullptr, nullptr, MSG_LIST_SELECTION)
                            : MessageBuildList(nullptr, record, 0);
    if (!list)
    {
        log_vwrite(4, 1, "OSWinInitMsgDrag(%02d): leave", UtilsThreadId());
        return;
    }
    int count = list->number;
    HWND target = 0;
    if (!OSWinDragMessageList(cnr, list, drag_emphasis, &target))
    {
        MessageClearPopupSet();
        log_vwrite(1, 5, "OSWinInitMsgDrag: Insufficent memory to complete operation");
        UtilsInfoBox("Drag and Drop", "Insufficient memory. Try selecting fewer messages.");
        MessageFreeList(list);
        return;
    }
    if (!target)
    {
        MessageClearPopupSet();
        log_vwrite(3, 1, "OSWinInitMsgDrag: DragDrop did not complete for [%d] items", count);
    }
    else if (target == WinWindowFromID(client, UTILS_CNR_FOLDERS))
        log_vwrite(4, 1, "OSWinInitMsgDrag: Dropped on Accounts/Folder");
    MessageFreeList(list);
    log_vwrite(4, 1, "OSWinInitMsgDrag(%02d): leave", UtilsThreadId());
}
