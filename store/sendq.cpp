// The send queue and its threads, and the marks and filing of a message being sent.
#include "store/sendq.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/log.h"
#include "core/oswin.h"
#include "core/qfifo.h"
#include "core/rbt.h"
#include "core/sem.h"
#include "core/utils_str.h"
#include "core/winops.h"
#include "platform/dos/dos.h"
#include "platform/pm/pm.h"
#include "store/acct.h"
#include "store/filter.h"
#include "store/folder.h"
#include "store/message.h"
#include "store/message_list.h"
#include "store/message_move.h"

namespace {

constexpr int kMaxRunning = 15;
constexpr ULONG kFifoStack = 32 * 1024;
constexpr ULONG kSendStack = 64 * 1024;
constexpr long kClaimWaitMs = 30000;
constexpr int kCloseWaitMs = 10000;
const char* const kCleanUp = "message_send_fifo clean up";

// What the queue holds for one message: never the record itself.
struct SendEntry
{
    AcctRecord* acct;
    int folder_id;
    char* file_name;
};

SemRecord* g_message_mutex = nullptr;
std::atomic<QfifoEvs*> g_send_queue{nullptr};
std::atomic<int> g_running{0};  // places taken by send threads
std::atomic<int> g_alive{0};    // send threads not yet ended
std::atomic<int> g_feeders{0};  // threads filing messages for the queue (bounces)
std::atomic<bool> g_closing{false};
std::mutex g_place_mtx;
std::condition_variable g_place_cv;
std::atomic<int (*)(AcctRecord*, MessageRecord*)> g_transport{nullptr};
std::atomic<const MessageSenders*> g_senders{nullptr};
// One filing at a time: a move judges its index write by the folder's dirty flag, which a
// second move of the same folders in another send thread would set again meanwhile (the move
// would then be undone).
std::mutex g_file_mtx;

void free_entry(SendEntry* e)
{
    if (e)
    {
        std::free(e->file_name);
        std::free(e);
    }
}

FolderRecord* find_folder(AcctRecord* acct, int id)
{
    if (!acct)
        return nullptr;
    FolderRecord* special[] = {acct->outbox, acct->inbox, acct->sent, acct->drafts, acct->trash, acct->templates};
    for (FolderRecord* f : special)
        if (f && f->id == id)
            return f;
    return FolderFindById(acct->first_folder, id);
}

MessageRecord* find_record(FolderRecord* folder, const char* name)
{
    if (!folder || !folder->by_name || !name)
        return nullptr;
    MessageRecord key{};
    message_key_name(&key, name);
    return static_cast<MessageRecord*>(rbt_find(folder->by_name, &key));
}

// Clears the mark of msg when it is still the record of the name in folder (it may have been
// filed and freed meanwhile: then nothing is touched).
void release_if_there(FolderRecord* folder, const char* name, MessageRecord* msg)
{
    int held = FolderMtxAcquire(folder, kClaimWaitMs);
    if (find_record(folder, name) == msg)
        msg->flags &= ~MSG_F_PENDING;
    if (held)
        FolderMtxRelease(folder);
}

// Waits until a place is free; false when a stop was asked meanwhile.
bool wait_for_place(QfifoEvs* q)
{
    std::unique_lock<std::mutex> lk(g_place_mtx);
    while (g_running.load() > kMaxRunning)
    {
        if (qfifo_evs_stop_requested(q))
            return false;
        g_place_cv.wait_for(lk, std::chrono::milliseconds(20));
    }
    return true;
}

int dispatch(AcctRecord* acct, MessageRecord* msg, FolderRecord* folder, const char* name)
{
    const MessageSenders* senders = g_senders.load(std::memory_order_acquire);
    auto send = g_transport.load();
    if (acct->cust_s)
    {
        bool script = acct->rexx_cust_s && *acct->rexx_cust_s;
        if (senders)
            senders->custom(acct, msg);
        // Without a script the custom send only shows its note: the place is given back here.
        if (!script || !senders)
            MessageSendDone("Custom Send");
    }
    else if (acct->send_pop)
    {
        if (senders)
            senders->pop(acct, msg);
        MessageSendDone("POP Send");
    }
    else if (send || senders)
        (send ? send : senders->smtp)(acct, msg);
    else
        MessageSendDone("SMTP Send");
    // A message that was not filed keeps no mark.
    release_if_there(folder, name, msg);
    return 1;
}

} // namespace

void MessageInit()
{
    log_write(4, 1, "MessageInit.");
    // The account and message records serve the file, sound and header-parser lookups.
    AcctInstallHooks();
    MessageInstallHooks();
    if (const MessageSenders* senders = g_senders.load(std::memory_order_acquire))
        senders->custom_ops(1);
    if (!g_message_mutex)
        MutexCreate(&g_message_mutex, nullptr);
    g_closing = false;
    if (g_send_queue)
        return;
    g_running = 0;
    QfifoEvs* made = nullptr;
    if (qfifo_evs_create(&made, "msg_send_evs") != 0 || !made)
    {
        log_write(1, 5, "MessageInit: send FIFO not created");
        return;
    }
    g_send_queue = made;
    int tid = PlatBeginThread(message_send_fifo, kFifoStack, g_send_queue.load());
    if (tid <= 0)
    {
        // No consumer: the queue goes again, so MessageSendMessage refuses and close has no wait.
        log_vwrite(1, 5, "MessageInit: send FIFO thread not started [%d]", tid);
        QfifoEvs* q = g_send_queue.exchange(nullptr);
        q->event = EventsemClose(q->event);
        qfifo_destroy(&q->fifo);
        std::free(q);
        return;
    }
    log_vwrite(4, 1, "MessageInit: send FIFO thread ID [%d]", tid);
}

void MessageClose()
{
    // A thread that comes later files nothing; one under way finds the queue gone and ends.
    g_closing = true;
    if (QfifoEvs* q = g_send_queue.exchange(nullptr))
    {
        q = qfifo_evs_destroy(q);
        if (q)
            log_write(1, 5, "MessageClose: send FIFO not destroyed");
    }
    // Send and bounce threads still running work on account records that the shutdown frees
    // later. Their sends to this thread's windows (the message list) are answered meanwhile.
    SemRecord* pause = nullptr;
    EventsemCreate(&pause, nullptr);
    for (int waited = 0; g_alive.load() + g_feeders.load() > 0 && waited < kCloseWaitMs; waited += 10)
        if (!pause || WinWaitEventSem(pause->handle, 10) == ERROR_INTERRUPT)
            DosSleep(10);
    pause = EventsemClose(pause);
    if (int left = g_alive.load())
        log_vwrite(1, 5, "MessageClose: [%d] send threads still running", left);
    if (int left = g_feeders.load())
        log_vwrite(1, 5, "MessageClose: [%d] bounce threads still running", left);
    if (const MessageSenders* senders = g_senders.load(std::memory_order_acquire))
        senders->custom_ops(0);
    g_message_mutex = MutexClose(g_message_mutex);
}

bool message_send_feeder_begin()
{
    ++g_feeders;
    if (!g_closing.load())
        return true;
    --g_feeders;
    return false;
}

void message_send_feeder_end()
{
    --g_feeders;
}

void MessageSendMessage(MessageRecord* msg)
{
    if (!msg)
    {
        log_write(1, 4, "MessageSendMessage: NULL msg");
        return;
    }
    QfifoEvs* q = g_send_queue;
    auto* e = static_cast<SendEntry*>(std::calloc(1, sizeof(SendEntry)));
    if (e)
    {
        e->acct = msg->folder ? msg->folder->acct : nullptr;
        e->folder_id = msg->folder ? msg->folder->id : 0;
        e->file_name = UtilsStrdup(msg->file_name ? msg->file_name : "");
    }
    if (!q || !e || !e->file_name || qfifo_evs_push(q, e) != 0)
    {
        // The message stays in the Outbox with status 108 for the account's next send.
        free_entry(e);
        log_write(1, 5, "MessageSendMessage: msg not queued");
        return;
    }
    log_vwrite(4, 1, "MessageSendMessage: msg queue count [%d]", qfifo_used(q->fifo));
}

void MessageSendDone(const char* agent)
{
    int now = g_running.load();
    while (now > 0 && !g_running.compare_exchange_weak(now, now - 1))
    {
    }
    now = now > 0 ? now - 1 : 0;
    {
        std::lock_guard<std::mutex> g(g_place_mtx);
    }
    g_place_cv.notify_all();
    log_vwrite(4, 1, "MessageSendDone(%02d): Messages queued [%d], agent [%s]", UtilsThreadId(), now,
               agent ? agent : "");
}

SemRecord* MessageModuleMutex()
{
    return g_message_mutex;
}

int message_send_running()
{
    return g_running.load();
}

int message_send_busy()
{
    QfifoEvs* q = g_send_queue;
    return (q ? qfifo_used(q->fifo) : 0) + g_running.load() + g_alive.load();
}

void MessageSetSenders(const MessageSenders* senders)
{
    g_senders.store(senders, std::memory_order_release);
}

void MessageSetSendTransport(int (*send)(AcctRecord* acct, MessageRecord* msg))
{
    g_transport = send;
}

void message_send_fifo(void* arg)
{
    auto* q = static_cast<QfifoEvs*>(arg);
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    qfifo_evs_set_started(q, 1);
    for (;;)
    {
        if (qfifo_used(q->fifo) == 0 && !qfifo_evs_stop_requested(q) && qfifo_evs_wait(q) != SEM_RC_DONE)
            break;
        if (qfifo_evs_stop_requested(q))
            break;
        while (qfifo_used(q->fifo) > 0 && !qfifo_evs_stop_requested(q))
        {
            // The place is taken before the wait: 15 send threads at most, the sixteenth message
            // waits for one of them to give its place back.
            int n = ++g_running;
            if (!wait_for_place(q))
            {
                MessageSendDone(kCleanUp);
                break;
            }
            log_vwrite(4, 1, "message_send_fifo: Message threads queued [%ld]", (long)n);
            auto* e = static_cast<SendEntry*>(qfifo_pop(q->fifo));
            if (!e)
            {
                log_vwrite(1, 4, "message_send_fifo: NULL msg. queue count / size [%d / %u]", qfifo_used(q->fifo),
                           qfifo_capacity(q->fifo));
                while (qfifo_used(q->fifo) > 0)
                    free_entry(static_cast<SendEntry*>(qfifo_pop(q->fifo)));
                MessageSendDone(kCleanUp);
                break;
            }
            ++g_alive;
            int tid = PlatBeginThread(message_send_message, kSendStack, e);
            if (tid <= 0)
            {
                --g_alive;
                log_vwrite(1, 5, "message_send_fifo: thread creation failed [%d]", tid);
                free_entry(e);
                MessageSendDone(kCleanUp);
            }
        }
        qfifo_evs_reset(q);
    }
    // Messages still queued stay in the Outbox for the account's next send.
    int left = 0;
    while (qfifo_used(q->fifo) > 0)
    {
        free_entry(static_cast<SendEntry*>(qfifo_pop(q->fifo)));
        left++;
    }
    if (left)
        log_vwrite(2, 1, "message_send_fifo: [%d] messages left queued in the Outbox", left);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    qfifo_evs_set_stopped(q, 1);
}

void message_send_message(void* arg)
{
    auto* e = static_cast<SendEntry*>(arg);
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    OSWinThreadAdd(0);
    AcctRecord* acct = e ? e->acct : nullptr;
    if (!e)
    {
        log_write(1, 4, "message_send_message: mesg NULL");
        MessageSendDone(kCleanUp);
    }
    else if (!acct)
    {
        log_write(1, 4, "message_send_message: acct NULL");
        MessageSendDone(kCleanUp);
    }
    else if (!acct->send_imm)
        MessageSendDone("Queued in Outbox");
    else
    {
        FolderRecord* folder = find_folder(acct, e->folder_id);
        int why = SEND_CLAIM_GONE;
        MessageRecord* msg = message_send_claim(folder, e->file_name, nullptr, 0, &why);
        if (!msg)
        {
            // Deleted, moved, being sent or edited since it was queued: nothing to send here.
            if (why == SEND_CLAIM_GONE)
                log_write(1, 4, "message_send_message: mesg NULL");
            else
                log_vwrite(2, 1, "message_send_message: [%s] skipped (%s)", e->file_name,
                           why == SEND_CLAIM_BUSY ? "being sent" : "composition open");
            MessageSendDone(kCleanUp);
        }
        else
            dispatch(acct, msg, folder, e->file_name);
    }
    free_entry(e);
    OSWinThreadRemove(0);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    --g_alive;
}

MessageRecord* message_send_claim(FolderRecord* folder, const char* file_name, MessageRecord* expect,
                                  int skip_failed, int* why)
{
    int reason = SEND_CLAIM_GONE;
    MessageRecord* got = nullptr;
    if (folder && file_name)
    {
        int held = FolderMtxAcquire(folder, kClaimWaitMs);
        MessageRecord* m = find_record(folder, file_name);
        if (!m || (expect && m != expect))
            reason = SEND_CLAIM_GONE;
        else if (m->flags & MSG_F_PENDING)
            reason = SEND_CLAIM_BUSY;
        else if (skip_failed && (m->flags & MSG_F_FAILED_SEND))
            reason = SEND_CLAIM_FAILED;
        else if (message_comp_win(m))
            reason = SEND_CLAIM_COMPOSING;
        else
        {
            m->flags |= MSG_F_PENDING;
            reason = SEND_CLAIM_OK;
            got = m;
        }
        if (held)
            FolderMtxRelease(folder);
    }
    if (why)
        *why = reason;
    return got;
}

void message_send_unmark(MessageRecord* msg, uint32_t set_flags)
{
    if (!msg)
        return;
    FolderRecord* folder = msg->folder;
    int held = folder ? FolderMtxAcquire(folder, kClaimWaitMs) : 0;
    msg->flags = (msg->flags & ~MSG_F_PENDING) | set_flags;
    if (held)
        FolderMtxRelease(folder);
}

uint32_t message_send_filter(MessageRecord* msg, int mask)
{
    if (!msg)
        return 1;
    FolderRecord* folder = msg->folder;
    AcctRecord* acct = folder ? folder->acct : nullptr;
    if (!folder || !acct || !msg->file_name)
        return 0; // a record outside any folder: no filters, it stays claimed
    char* name = UtilsStrdup(msg->file_name);
    if (!name)
        return 0;
    FilterResetCounts(acct);
    message_send_unmark(msg, 0);
    int dummy = 0;
    uint32_t r = FilterMessage(msg, (uint32_t)mask, &dummy);
    if (!(r & 1) && !message_send_claim(folder, name, msg, 0, nullptr))
    {
        log_vwrite(2, 1, "message_send_filter: [%s] left the folder during the filters", name);
        r |= 1;
    }
    std::free(name);
    return r;
}

namespace {

// A sent message that could not be filed stays where it is with its sent status written to the
// index, so that no later send (of this run or the next) delivers it again.
void keep_sent_status(FolderRecord* folder)
{
    if (!folder)
        return;
    folder->dirty = 1;
    folder_save_folder_messages(folder); // here and now: the send is reported done after this
}

} // namespace

int message_file_sent(MessageRecord* msg, int keep_copy, int for_good)
{
    if (!msg)
        return 0;
    FolderRecord* source = msg->folder;
    AcctRecord* acct = source ? source->acct : nullptr;
    FolderRecord* target = nullptr;
    if (acct)
        target = keep_copy ? acct->sent : for_good ? nullptr : acct->trash;
    bool to_folder = keep_copy || !for_good;
    if (!acct || (to_folder && !target))
    {
        log_vwrite(1, 5, "message_file_sent: no %s folder for [%s]; the message stays", keep_copy ? "Sent Mail" : "Trash",
                   msg->file_name ? msg->file_name : "");
        message_send_unmark(msg, 0);
        keep_sent_status(source);
        return 0;
    }
    std::lock_guard<std::mutex> filing(g_file_mtx);
    MessageList* list = MessageBuildList(source, msg, 0);
    if (!list)
    {
        message_send_unmark(msg, 0);
        return 0;
    }
    if (target)
    {
        // The mark stays through the move, so nothing else takes the record meanwhile; it is
        // cleared wherever the record ends up.
        int done = MessageMoveMessage(list, source, target, 0) && msg->folder == target;
        message_send_unmark(msg, 0);
        if (!done && msg->folder == source)
            keep_sent_status(source);
        return done;
    }
    message_send_unmark(msg, 0);
    return MessageDeleMessage(list, 0, 0, 0, 1) > 0;
}
