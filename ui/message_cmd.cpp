// The main window's message commands: status changes, address-book and group additions, manual
// filter runs and classifier training over the selection or the pop-up set.
#include "ui/message_cmd.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_set>
#include <vector>

#include "address/addrbook.h"
#include "ui/addrdlg.h"
#include "core/cnrrec.h"
#include "core/log.h"
#include "core/msgbox.h"
#include "core/settings.h"
#include "platform/dos/dos.h"
#include "store/acct.h"
#include "store/classify.h"
#include "store/filter.h"
#include "store/folder.h"
#include "store/message.h"
#include "store/message_list.h"
#include "store/message_move.h"
#include "store/message_reply.h"
#include "ui/mainwin.h"
#include "ui/status.h"


namespace {

// Result flags of a filter run after which the record is no longer where it was (and may be
// freed).
constexpr uint32_t kRecordGone =
    FILTER_RES_DONE | FILTER_RES_TRASH | FILTER_RES_MOVED | FILTER_RES_DELETED | FILTER_RES_SPAM | FILTER_RES_DUBIOUS;

// The list a command acts on: the current folder's selection, or its pop-up set, whose source
// emphasis ends with the command.
MessageList* command_list(int popup)
{
    MessageList* list = MessageBuildList(nullptr, nullptr, popup ? MSG_LIST_POPUP : MSG_LIST_SELECTION);
    if (popup)
    {
        for (MessageList* e = list; e; e = e->next)
            message_list_set_source(e->record, 0);
        g_message_popup_active = 0;
    }
    return list;
}

// Redraws the rows of records still shown in the message list. The records were taken before
// the work began and the main thread may have deleted some meanwhile, so only those still
// linked in the shown folder (found by address under its mutex) are touched; the container is
// told after the mutex is released, as its thread may be waiting for it.
void redraw_rows(const std::vector<MessageRecord*>& records)
{
    HWND cnr = UtilsMainChild(UTILS_CNR_MESSAGES);
    FolderRecord* folder = g_folder_current;
    if (!cnr || !folder || records.empty() || !FolderMtxAcquire(folder, -1))
        return;
    std::unordered_set<const MessageRecord*> wanted(records.begin(), records.end());
    std::vector<PRECORDCORE> cores;
    if (folder->sentinel)
        for (MessageRecord* m = folder->sentinel->next; m && m != folder->sentinel; m = m->next)
            if (!m->heap_record && wanted.count(m))
                cores.push_back(PmRecordCore(&m->core));
    FolderMtxRelease(folder);
    if (!cores.empty())
        UtilsRecordInvalidate(cnr, cores.data(), (int)cores.size(), 1);
}

void set_acct_status(const char* text, AcctRecord* acct)
{
    MainWinSetAcctStatusText(text, acct);
}

void refresh_status_line()
{
    MainWinUpdateStatusLine(UtilsMainClient(), 0);
}

// A worker thread's own anchor block and message queue.
struct ThreadQueue
{
    HAB hab;
    HMQ hmq;
    ThreadQueue() : hab(WinInitialize(0)), hmq(WinCreateMsgQueue(hab, 0)) {}
    ~ThreadQueue()
    {
        if (hmq)
            WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
    }
    ThreadQueue(const ThreadQueue&) = delete;
    ThreadQueue& operator=(const ThreadQueue&) = delete;
};

// Takes over a thread argument.
MessageCmdArg take_arg(void* p)
{
    MessageCmdArg arg{};
    if (p)
    {
        arg = *static_cast<MessageCmdArg*>(p);
        std::free(p);
    }
    return arg;
}

// Starts fn on a 64 KB thread with a new argument; 1 when it runs.
int start_worker(PFNTHREAD fn, const char* tag, int value, int popup)
{
    auto* arg = static_cast<MessageCmdArg*>(std::calloc(1, sizeof(MessageCmdArg)));
    if (!arg)
    {
        log_alloc_error(tag, (unsigned)sizeof(MessageCmdArg));
        return 0;
    }
    arg->value = value;
    arg->popup = popup;
    if (PlatBeginThread(fn, 65536, arg) < 0)
    {
        log_vwrite(1, 5, "%s: Could not start the thread", tag);
        std::free(arg);
        if (popup)
            MessageClearPopupSet();
        return 0;
    }
    return 1;
}

// One record's list, for a move.
void move_one(MessageRecord* msg, FolderRecord* target)
{
    FolderRecord* source = message_folder(msg);
    if (MessageList* one = MessageBuildList(nullptr, msg, 0))
        MessageMoveMessage(one, source, target, 1);
}

// What training does with a message afterwards (BOGOACTIONTRAINSPAM / BOGOACTIONTRAINGOOD).
void train_follow_up(AcctRecord* acct, MessageRecord* msg, int as_spam)
{
    int action = as_spam ? acct->bogo_action_train_spam : acct->bogo_action_train_good;
    if (action == 2)
    {
        int id = as_spam ? acct->bogo_folder_train_spam : acct->bogo_folder_train_good;
        FolderRecord* target = FolderFindById(acct->first_folder, id);
        if (!target)
        {
            log_vwrite(1, 2, "message_train_message: %s -  No folder found with ID [%d]",
                       as_spam ? "SPAM_MOVETO" : "HAM_MOVETO", id);
            return;
        }
        move_one(msg, target);
        target->dirty = 1;
    }
    else if (as_spam && action == 5)
        message_process_classify(acct, message_folder(msg), msg, CLASSIFY_SPAM);
    else if (!as_spam && action == 4)
    {
        uint32_t mask = (acct->filters.words[0] ? (uint32_t)FILTER_MASK_IN_PRE : 0u) |
                        (acct->filters.words[1] ? (uint32_t)FILTER_MASK_IN_POST : 0u);
        uint32_t result = 0;
        int delete_server = 0;
        if (mask)
            result = FilterMessage(msg, mask, &delete_server);
        if (!(result & kRecordGone) && acct->inbox && message_folder(msg) != acct->inbox)
            move_one(msg, acct->inbox);
    }
}

// The n-th manual filter of the account (disabled ones count, as in the menu), or NULL.
FilterRecord* manual_filter(AcctRecord* acct, int n)
{
    for (FilterRecord* f = FilterListFirst(acct); f; f = f->next)
        if ((f->mask & FILTER_MASK_MANUAL) && n-- == 0)
            return f;
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Commands on the main thread

void MessageOnEditMessage(int popup)
{
    if (MessageRecord* msg = MessageFirstSelected(popup))
        MessageEditMessage(msg, 1);
}

void MessageOnSetStatus(int code, int popup)
{
    MessageSetStatList(command_list(popup), code);
}

void MessageOnSetStatusPopup(int code)
{
    MessageOnSetStatus(code, 1);
}

void MessageOnAddSender(int popup)
{
    if (MessageRecord* msg = MessageFirstSelected(popup))
        AddrAddUser(UtilsMainFrame(), msg, nullptr);
}

void MessageOnAddToGroup(int popup)
{
    MessageList* list = command_list(popup);
    if (list)
        message_add_senders_to_group(list);
}

namespace {

// A From name or address as one member line may hold it: no control characters, no quotes,
// no angle brackets in the address.
std::string member_text(const char* text, bool address)
{
    std::string out;
    for (const char* p = text ? text : ""; *p; p++)
    {
        unsigned char c = (unsigned char)*p;
        if (c < 0x20 || c == 0x7F || c == '"' || (address && (c == '<' || c == '>')))
            continue;
        out += (char)c;
    }
    return out;
}

} // namespace

int message_add_senders_to_group(MessageList* list)
{
    if (!list)
        return 0;
    char* file = AddrChooseGroup(UtilsMainFrame());
    if (!file)
    {
        MessageFreeList(list);
        return 0;
    }
    // A last line without its line end gets one before the new lines.
    bool needs_lf = false;
    if (FILE* in = PlatFopen(file, "r"))
    {
        int last = EOF, c;
        while ((c = std::fgetc(in)) != EOF)
            last = c;
        needs_lf = last != EOF && last != '\n';
        std::fclose(in);
    }
    int written = 0;
    FILE* out = PlatFopen(file, "a");
    if (!out)
        log_io_error(errno, "message_add_senders_to_group", file);
    else
    {
        if (needs_lf)
            std::fputc('\n', out);
        for (MessageList* e = list; e; e = e->next)
        {
            if (!e->record)
                continue;
            std::string address = member_text(e->record->from_address, true);
            if (address.empty())
                continue;
            std::fprintf(out, "\"%s\" <%s>\n", member_text(e->record->from_name, false).c_str(), address.c_str());
            written++;
        }
        if (std::fclose(out) != 0)
        {
            log_io_error(errno, "message_add_senders_to_group", file);
            written = 0;
        }
    }
    std::free(file);
    MessageFreeList(list);
    return written;
}

void MessageOnTrainMessage(int kind, int popup)
{
    start_worker(message_train_message, "MessageOnTrainMessage", kind ? 1 : 0, popup);
}

void MessageOnFilterMessage(int popup)
{
    start_worker(message_on_filter_message, "MessageOnFilterMessage", 0, popup);
}

void MessageOnFilterPopup()
{
    MessageOnFilterMessage(1);
}

// ---------------------------------------------------------------------------------------------
// Worker threads

void message_on_filter_message(void* p)
{
    MessageCmdArg arg = take_arg(p);
    ThreadQueue queue;
    log_vwrite(4, 1, "message_on_filter_message: is_popup [%d]", arg.popup);
    FolderRecord* folder = g_folder_current;
    if (!folder)
    {
        if (arg.popup)
            MessageClearPopupSet();
        return;
    }
    MessageList* list = command_list(arg.popup);
    if (!list || !list->record)
    {
        MessageFreeList(list);
        return;
    }
    FolderRecord* first_folder = message_folder(list->record);
    AcctRecord* acct = first_folder ? first_folder->acct : nullptr;
    FilterResetCounts(acct);
    std::vector<MessageRecord*> kept;
    for (MessageList* e = list; e; e = e->next)
    {
        MessageRecord* msg = e->record;
        if (!msg || message_gone(msg) || (!arg.popup && message_folder(msg) != folder))
            continue;
        int delete_server = 0;
        if (!(FilterMessage(msg, FILTER_MASK_MANUAL, &delete_server) & kRecordGone))
            kept.push_back(msg);
    }
    MessageFreeList(list);
    redraw_rows(kept);
    if (acct && acct->prom_filt_done)
        UtilsInfoBox(g_product_title ? g_product_title : "", "Filtering Complete");
}

void MessageOnSpecificFilterMessage(void* p)
{
    uintptr_t value = (uintptr_t)p;
    int n = (int)(value & 0xFFFF);
    int popup = value >= MSG_FILTER_ARG_POPUP ? 1 : 0;
    ThreadQueue queue;
    AcctRecord* acct = g_acct_current;
    FolderRecord* folder = g_folder_current;
    FilterRecord* filter = acct && folder ? manual_filter(acct, n) : nullptr;
    if (!filter)
    {
        if (acct && folder)
            log_vwrite(1, 5, "MessageOnSpecificFilterMessage: No Manual filter");
        if (popup)
            MessageClearPopupSet();
        return;
    }
    const char* description = filter->description ? filter->description : "";
    MessageList* list = command_list(popup);
    if (!list)
    {
        log_vwrite(4, 2, "MessageOnSpecificFilterMessage: No message(s) selected. is popup [%d]. Filter [%s]", popup,
                   description);
        return;
    }
    log_vwrite(4, 1, "MessageOnSpecificFilterMessage: Filter [%s]", description);
    FilterResetCounts(folder->acct);
    std::vector<MessageRecord*> kept;
    for (MessageList* e = list; e; e = e->next)
    {
        int delete_server = 0;
        if (e->record && !message_gone(e->record) &&
            !(FilterApplyOne(e->record, filter, &delete_server) & kRecordGone))
            kept.push_back(e->record);
    }
    MessageFreeList(list);
    redraw_rows(kept);
}

void message_train_message(void* p)
{
    MessageCmdArg arg = take_arg(p);
    ThreadQueue queue;
    FolderRecord* folder = g_folder_current;
    if (!folder)
    {
        log_vwrite(1, 4, "message_train_message: No folder selected (SelFold is NULL)");
        if (arg.popup)
            MessageClearPopupSet();
        return;
    }
    int as_spam = arg.value ? 1 : 0;
    MainWinMContEnableUpdate(0);
    AcctRecord* acct = folder->acct;
    MessageList* list = command_list(arg.popup);
    if (!list)
        log_vwrite(2, 1, "message_train_message: No messages selected for training. is popup [%d]", arg.popup);
    else
    {
        int count = list->number, n = 0;
        for (MessageList* e = list; e; e = e->next)
        {
            MessageRecord* msg = e->record;
            n++;
            FolderRecord* in = message_folder(msg);
            if (!msg || message_gone(msg) || !in || !in->acct)
                continue;
            acct = in->acct;
            char text[128];
            std::snprintf(text, sizeof text, " Training message %d of %d as %s...", n, count,
                          as_spam ? "spam" : "good");
            set_acct_status(text, acct);
            ClassifyTrainMessage(msg, as_spam);
            redraw_rows({msg});
            train_follow_up(acct, msg, as_spam);
        }
        FolderSaveFolderMessages(folder);
        MessageFreeList(list);
    }
    MainWinMContEnableUpdate(1);
    set_acct_status("", acct);
    refresh_status_line();
}
