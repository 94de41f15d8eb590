// The server view's two worker threads: the refresh (the headers of every message on the
// server into the list) and the transfer (the marks carried out: retrieve, retrieve and delete,
// delete), each over a POP session of its own.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/cnrrec.h"
#include "core/datetime.h"
#include "core/log.h"
#include "core/oswin.h"
#include "core/progress.h"
#include "core/rbt.h"
#include "core/sem.h"
#include "core/settings.h"
#include "core/utils_str.h"
#include "core/winops.h"
#include "format/header.h"
#include "format/mime.h"
#include "platform/dos/dos.h"
#include "store/acct.h"
#include "store/acctdir.h"
#include "store/folder_reindex.h"
#include "store/message.h"
#include "transport/conn.h"
#include "transport/pop3.h"
#include "transport/svrview.h"
#include "transport/svrview_internal.h"

namespace {

const ULONG kWorkItems[] = {SV_CMD_REFRESH,     SV_CMD_TRANSFER,  SV_CMD_MARK_MOVE,
                            SV_CMD_MARK_COPY,   SV_CMD_MARK_DELETE, SV_CMD_SELECT_ALL};

// Busy: Stop on, everything else off.
void begin_work(HWND client, AcctRecord* acct)
{
    sv_set(acct, SV_W_BUSY, 1);
    sv_set(acct, SV_W_STOP, 0);
    svrview_enable(client, SV_CMD_STOP, 1);
    for (ULONG id : kWorkItems)
        svrview_enable(client, id, 0);
}

// Idle again: Stop off, Refresh and Transfer on (the mark items come back with the idle
// update once something is selected).
void end_work(HWND client, AcctRecord* acct)
{
    sv_set(acct, SV_W_STOP, 0);
    svrview_enable(client, SV_CMD_STOP, 0);
    svrview_enable(client, SV_CMD_REFRESH, 1);
    svrview_enable(client, SV_CMD_TRANSFER, 1);
    sv_set(acct, SV_W_BUSY, 0);
    SvrViewSetStatus(client, "Transfer status: Idle");
}

bool stopping(AcctRecord* acct)
{
    return sv_get(acct, SV_W_STOP) != 0;
}

// Claims a running flag: false when it was set already.
bool claim(AcctRecord* acct, int word)
{
    int idle = 0;
    return __atomic_compare_exchange_n(&acct->server_view[word], &idle, 1, false, __ATOMIC_SEQ_CST,
                                       __ATOMIC_SEQ_CST);
}

// The running worker threads of every view, with the connection each one uses: a closing view
// shuts those connections and waits until its threads are gone before its data goes.
struct Worker
{
    HWND client;
    TID tid;
    ConnectionObject* conn; // set while the thread holds a session
};

std::mutex g_workers_m;
std::vector<Worker> g_workers;
std::vector<HWND> g_ending; // views whose threads are being stopped: no new one starts

bool ending_locked(HWND client)
{
    return std::find(g_ending.begin(), g_ending.end(), client) != g_ending.end();
}

bool runs_locked(HWND client)
{
    return std::any_of(g_workers.begin(), g_workers.end(), [&](const Worker& w) { return w.client == client; });
}

// The calling thread's session, seen by a closing view (nullptr: none any more).
void set_worker_conn(ConnectionObject* conn)
{
    std::lock_guard<std::mutex> g(g_workers_m);
    TID me = PlatThreadId();
    for (Worker& w : g_workers)
        if (w.tid == me)
            w.conn = conn;
    if (conn && std::any_of(g_workers.begin(), g_workers.end(),
                            [&](const Worker& w) { return w.tid == me && ending_locked(w.client); }))
        ConnectionShutdown(conn);
}

// A session of the view's worker: its connection is shut by a closing view.
ConnectionObject* acquire(AcctRecord* acct)
{
    ConnectionObject* conn = ConnectionAcquire(acct, CONN_PROTO_POP);
    if (conn)
        set_worker_conn(conn);
    return conn;
}

// Ends a session: QUIT unless the session is given up, then disconnect and release. True when
// QUIT committed the session's deletions.
bool end_session(ConnectionObject* conn, HWND client, bool quit)
{
    bool committed = quit && PopRecvLogoff(conn, client) == 1;
    set_worker_conn(nullptr);
    ConnectionDisconnect(conn);
    ConnectionRelease(conn);
    return committed;
}

// The snapshot entries of messages whose deletion QUIT committed: gone, and the last kept
// number lowered by one for each.
void drop_snapshot_keys(AcctRecord* acct, const std::vector<std::string>& keys)
{
    bool changed = false;
    for (const std::string& key : keys)
        for (ServerSnapEntry** p = &acct->kept_list; *p; p = &(*p)->next)
            if ((*p)->id && key == (*p)->id)
            {
                ServerSnapEntry* e = *p;
                *p = e->next;
                PopSnapEntryFree(e);
                acct->kept_count--;
                changed = true;
                break;
            }
    if (changed)
        AcctSaveServerSnap(acct);
}

bool usable(const ConnectionObject* conn)
{
    return conn->state == CONN_STATE_ESTABLISHED;
}

void set_attach_state(MessageRecord* row)
{
    const char* ct = ParseGetCachedHeader(row, "CONTENT-TYPE");
    int state = 0;
    if (ct)
    {
        MIMEParams* p = ParseMIMEParamsCreate();
        if (p)
        {
            ParseMIMEParamsParse(p, ct, 1);
            const char* b = ParseMIMEParamsGet(p, "BOUNDARY");
            state = b && *b ? 1 : 0;
            ParseMIMEParamsFree(p);
        }
    }
    MessageSetAttachState(row, state);
}

void thread_body(void* arg, void (*body)(HWND))
{
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    OSWinThreadAdd(0);
    {
        // Asked to end (the program's end kills its threads), the thread's session fails at
        // once, while its sends to the view still complete: the rows it made reach the list,
        // which frees them with the view.
        PlatHoldInterrupts hold;
        body((HWND)(uintptr_t)arg);
    }
    OSWinThreadRemove(0);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    std::lock_guard<std::mutex> g(g_workers_m);
    TID me = PlatThreadId();
    g_workers.erase(std::remove_if(g_workers.begin(), g_workers.end(), [&](const Worker& w) { return w.tid == me; }),
                    g_workers.end());
}

void refresh_thread(void* arg)
{
    thread_body(arg, svrview_on_refresh);
}

void transfer_thread(void* arg)
{
    thread_body(arg, svrview_on_transfer);
}

// Finds the message of a row whose number was b at the last refresh: b first, then b - i and
// b + i for i = 1 to 14. The number found, or 0.
int find_message(ConnectionObject* conn, HWND client, AcctRecord* acct, MessageRecord* row)
{
    int b = message_server_number(row);
    if (svrview_test_id(conn, b, row) == 1)
        return b;
    bool upper_alive = true;
    int i = 1;
    for (; i < 15 && usable(conn); i++)
    {
        if (b - i < 0 && !upper_alive)
            break;
        if (stopping(acct))
            break;
        char text[80];
        if (b - i > 0)
        {
            std::snprintf(text, sizeof text, "Searching for %2d. Trying %2d", b, b - i);
            SvrViewSetStatus(client, text);
            if (svrview_test_id(conn, b - i, row) == 1)
                return b - i;
        }
        // The upper side is tested in every step; once the server had no message there, the
        // search ends as soon as the lower side is used up too.
        std::snprintf(text, sizeof text, "Searching for %2d. Trying %2d", b, b + i);
        SvrViewSetStatus(client, text);
        int t = svrview_test_id(conn, b + i, row);
        if (t == 1)
            return b + i;
        if (t == -1)
            upper_alive = false;
    }
    if (i >= 15)
        log_vwrite(3, 2,
                   "svrview_on_transfer: Message ID is out of reasonable range of +/-[%d] of the original value", 15);
    log_vwrite(3, 2, "svrview_on_transfer: Could not find message number [%d], offset [%d]", b, i);
    return 0;
}

} // namespace

namespace {

// Starts a worker of the view unless the view is ending; registered before it can end.
int start_worker(HWND client, PFNTHREAD fn)
{
    if (!client)
        return 0;
    std::lock_guard<std::mutex> g(g_workers_m);
    if (ending_locked(client))
        return 0;
    int tid = PlatBeginThread(fn, 64 * 1024, (void*)(uintptr_t)client);
    if (tid > 0)
        g_workers.push_back({client, (TID)tid, nullptr});
    return tid;
}

} // namespace

int svrview_start_refresh(HWND client)
{
    return start_worker(client, refresh_thread);
}

int svrview_start_transfer(HWND client)
{
    return start_worker(client, transfer_thread);
}

bool svrview_threads_running(HWND client)
{
    std::lock_guard<std::mutex> g(g_workers_m);
    return runs_locked(client);
}

bool svrview_end_threads(HWND client)
{
    if (!client)
        return true;
    bool first;
    {
        std::lock_guard<std::mutex> g(g_workers_m);
        first = !ending_locked(client);
        if (first)
            g_ending.push_back(client);
        if (!runs_locked(client))
            return first;
        sv_set(svrview_acct(client), SV_W_STOP, 1);
        for (Worker& w : g_workers)
            if (w.client == client && w.conn)
                ConnectionShutdown(w.conn);
    }
    log_vwrite(4, 1, "svrview_end_threads: waiting for the view's threads");
    // The threads' sends to the view are answered meanwhile; nothing posted is taken.
    HAB hab = WinQueryAnchorBlock(client);
    auto since = std::chrono::steady_clock::now();
    bool said = false;
    while (svrview_threads_running(client))
    {
        QMSG q;
        WinPeekMsg(hab, &q, client, WM_NULL, WM_NULL, PM_NOREMOVE);
        DosSleep(2);
        if (!said && std::chrono::steady_clock::now() - since > std::chrono::seconds(10))
        {
            log_vwrite(1, 4, "svrview_end_threads: a thread of the view has not ended after 10 seconds");
            said = true;
        }
    }
    log_vwrite(4, 1, "svrview_end_threads: the view's threads have ended");
    return first;
}

void svrview_threads_forget(HWND client)
{
    std::lock_guard<std::mutex> g(g_workers_m);
    g_ending.erase(std::remove(g_ending.begin(), g_ending.end(), client), g_ending.end());
}

void svrview_on_refresh(HWND client)
{
    AcctRecord* acct = svrview_acct(client);
    SvrViewData* data = svrview_data(client);
    int tid = UtilsThreadId();
    if (!acct || !data || !claim(acct, SV_W_REFRESHING))
    {
        log_vwrite(4, 1, "svrview_on_refresh(%02d): leave", tid);
        return;
    }
    log_vwrite(4, 1, "svrview_on_refresh(%02d): enter", tid);
    begin_work(client, acct);
    sv_set(acct, SV_W_CHANGED, 0);
    if (acct->transient)
        FolderEmptyFolder(acct->transient, 0);
    // One message to the view rather than one for each row it walks.
    WinSendMsg(client, SV_WM_FREE_ROWS, MPVOID, MPVOID);
    sv_set(acct, SV_W_SORT, g_global.svrsort);
    sv_set(acct, SV_W_ORDER, g_global.svrsortorder);

    ConnectionObject* conn = acquire(acct);
    if (!conn)
        log_vwrite(1, 5, "svrview_on_refresh: acct [%s] - Unable to acquire a connection.", acct->name ? acct->name : "");
    else
    {
        int n = 0;
        if (PopRecvConnect(conn, client, svrview_status_cb) && pop_capabilities(conn, client))
            n = PopRecvGetNumMess(conn, client);
        if (n > 0)
        {
            std::vector<MessageRecord*> rows;
            rows.reserve((size_t)n);
            SemRecord* sort = svrview_sort_mutex();
            MutexAcquire(sort, -1);
            svrview_set_sort(sv_get(acct, SV_W_SORT), sv_get(acct, SV_W_ORDER));
            bool progress = false;
            // With PIPELINING the commands of the next message go out before the replies of
            // this one are read: the server works while this side writes the header file.
            bool ahead = pop_queue_header_commands(conn, 1) == 1;
            // The rows come from the list in batches: one message to the view per batch.
            HWND cnr = WinWindowFromID(client, SV_ID_LIST);
            message_reserve_records(cnr, std::min(n, 256));
            for (int k = 1; k <= n && !stopping(acct); k++)
            {
                char text[300];
                svrview_show_header(client, k, n);
                if (ahead && k < n)
                    pop_queue_header_commands(conn, k + 1);
                long size = 0;
                MessageRecord* r = PopRecvGetHeader(conn, k, client, &size, 1);
                if (!r)
                    break;
                rows.push_back(r);
                message_set_server_number(r, k);
                char size_text[32];
                UtilsFormatSizeK(size, size_text, sizeof size_text);
                message_set_text(r, &r->size_text, size_text);
                set_attach_state(r);
                svrview_set_mark(r, SV_MARK_NONE);
                if (rbt_insert(data->tree, r) != r)
                    log_vwrite(4, 5, "svrview_on_refresh: Tree insert failed");
                if (g_global.show_progress_at_startstop)
                {
                    if (!progress && k < n - 4)
                    {
                        ProgressShow(0);
                        ProgressSetLine1("Retrieving Message Headers");
                        progress = true;
                    }
                    else if (progress)
                    {
                        std::snprintf(text, sizeof text, "Msg %3d of %d: %.200s", k, n, r->subject ? r->subject : "");
                        ProgressSetLine2(text);
                    }
                }
            }
            svrview_show_header(client, 0, n);
            message_release_reserve();
            if (!rows.empty())
            {
                std::sort(rows.begin(), rows.end(),
                          [](MessageRecord* a, MessageRecord* b) { return svrview_compare(&a, &b) < 0; });
                UtilsRecordAddArray(cnr, reinterpret_cast<PRECORDCORE*>(rows.data()), (int)rows.size(), 0);
                WinSendMsg(cnr, CM_SETRECORDEMPHASIS, MPFROMP(&rows[0]->core),
                           MPFROM2SHORT(FALSE, CRA_SELECTED | CRA_CURSORED | CRA_SOURCE));
                UtilsRecordInvalidate(cnr, nullptr, 0, 0);
            }
            MutexRelease(sort);
            if (progress)
                ProgressClose();
            // A stop or a failed header leaves the replies of the next message to be read.
            if (usable(conn))
                pop_drop_header_replies(conn, client);
        }
        end_session(conn, client, usable(conn));
    }
    end_work(client, acct);
    sv_set(acct, SV_W_REFRESHING, 0);
    log_vwrite(4, 1, "svrview_on_refresh(%02d): leave", tid);
}

int svrview_test_id(ConnectionObject* conn, int number, MessageRecord* row)
{
    if (!conn || !row || number < 1)
        return -1;
    bool by_uidl = (conn->capabilities & CAP_UIDL) != 0;
    char* remote = by_uidl ? pop_get_uidl(conn, 0, number, 1) : pop_get_message_id(conn, 0, number, 1);
    const char* local = by_uidl ? row->uidl : row->msg_key;
    int r = !remote || !*remote ? -1 : std::strcmp(remote, local ? local : "") == 0 ? 1 : 0;
    log_vwrite(4, 1, "svrview_test_id: num [%4d], found [%2d], remote id [%s], local id [%s]", number, r,
               remote ? remote : "", local ? local : "");
    std::free(remote);
    return r;
}

int svrview_delete_message(HWND client, AcctRecord* acct, MessageRecord* row, ConnectionObject* conn, int number,
                           std::vector<std::string>* keys)
{
    if (!acct || !row)
        return 0;
    SemRecord* sort = svrview_sort_mutex();
    MutexAcquire(sort, -1);
    svrview_set_sort(sv_get(acct, SV_W_SORT), sv_get(acct, SV_W_ORDER));
    // A refused deletion keeps the row: the message is still on the server.
    int deleted = PopRecvDeleMessage(conn, client, number);
    if (deleted)
    {
        if (SvrViewData* d = svrview_data(client))
            rbt_delete(d->tree, row);
        PRECORDCORE rec = PmRecordCore(&row->core);
        HWND cnr = WinWindowFromID(client, SV_ID_LIST);
        std::string key = row->msg_key ? row->msg_key : "";
        MessageDeleteFreeMem(row);
        if (!cnr || LONGFROMMR(WinSendMsg(cnr, CM_REMOVERECORD, MPFROMP(&rec), MPFROM2SHORT(1, CMA_FREE | CMA_INVALIDATE))) == -1)
            message_free_record(row);
        MutexRelease(sort);
        if (keys && !key.empty())
            keys->push_back(key);
        return 1;
    }
    MutexRelease(sort);
    return 0;
}

void svrview_on_transfer(HWND client)
{
    AcctRecord* acct = svrview_acct(client);
    SvrViewData* data = svrview_data(client);
    if (!acct || !data || !claim(acct, SV_W_TRANSFERRING))
    {
        log_vwrite(4, 1, "svrview_on_transfer: leave");
        return;
    }
    log_vwrite(4, 1, "svrview_on_transfer: enter");
    if (rbt_count(data->tree) > 0)
    {
        begin_work(client, acct);
        ConnectionObject* conn = acquire(acct);
        if (!conn)
            log_vwrite(1, 5, "svrview_on_transfer: acct [%s] - Unable to acquire a connection.",
                       acct->name ? acct->name : "");
        else
        {
            bool go = PopRecvConnect(conn, client, svrview_status_cb) && pop_capabilities(conn, client) &&
                      PopRecvGetNumMess(conn, client) != 0;
            // Given up after a broken or timed-out transfer: what may still arrive of the message
            // would answer the next commands, so nothing more is said on this session and its
            // deletions are not committed (the server keeps those messages).
            bool abandoned = false;
            std::vector<std::string> deleted_keys;
            if (go)
            {
                SvrViewSetStatus(client, "Searching for messages...");
                std::vector<MessageRecord*> marked;
                {
                    SemRecord* sort = svrview_sort_mutex();
                    MutexAcquire(sort, -1);
                    svrview_set_sort(sv_get(acct, SV_W_SORT), sv_get(acct, SV_W_ORDER));
                    RbtList* l = rbt_open_list(data->tree);
                    while (void* item = l ? rbt_read_list(l) : nullptr)
                        if (static_cast<MessageRecord*>(item)->status != SV_MARK_NONE)
                            marked.push_back(static_cast<MessageRecord*>(item));
                    rbt_close_list(l);
                    MutexRelease(sort);
                }
                HWND cnr = WinWindowFromID(client, SV_ID_LIST);
                for (MessageRecord* row : marked)
                {
                    if (stopping(acct))
                        break;
                    char text[300];
                    std::snprintf(text, sizeof text, "Searching for %2d...", message_server_number(row));
                    SvrViewSetStatus(client, text);
                    int m = find_message(conn, client, acct, row);
                    if (!usable(conn))
                    {
                        abandoned = true;
                        break;
                    }
                    if (!m)
                        continue;
                    if (stopping(acct))
                        break;
                    int mark = row->status;
                    if (mark == SV_MARK_MOVE || mark == SV_MARK_COPY)
                    {
                        std::snprintf(text, sizeof text, "%sing Message %d...", mark == SV_MARK_MOVE ? "Mov" : "Copy",
                                      m);
                        SvrViewSetStatus(client, text);
                        int r = PopRecvGetMessage(conn, client, m, text, 0, nullptr, nullptr);
                        if (!usable(conn))
                        {
                            // A copy that arrived whole before the session broke is kept as done.
                            if (r != POP_GET_STOP && r != POP_GET_TIMEOUT)
                                svrview_set_mark(row, mark == SV_MARK_MOVE ? SV_MARK_DELETE : SV_MARK_NONE);
                            UtilsRecordInvalidate(cnr, reinterpret_cast<PRECORDCORE*>(&row), 1, 1);
                            abandoned = true;
                            break;
                        }
                        if (r == POP_GET_STOP)
                            continue;
                        if (mark == SV_MARK_COPY)
                        {
                            svrview_set_mark(row, SV_MARK_NONE);
                            UtilsRecordInvalidate(cnr, reinterpret_cast<PRECORDCORE*>(&row), 1, 1);
                            continue;
                        }
                    }
                    else if (mark != SV_MARK_DELETE)
                        continue;
                    std::snprintf(text, sizeof text, "Deleting Message %d...", m);
                    SvrViewSetStatus(client, text);
                    if (svrview_delete_message(client, acct, row, conn, m, &deleted_keys))
                        sv_set(acct, SV_W_CHANGED, 1);
                    else
                    {
                        // Retrieved already: what is left to do is the deletion.
                        svrview_set_mark(row, SV_MARK_DELETE);
                        UtilsRecordInvalidate(cnr, reinterpret_cast<PRECORDCORE*>(&row), 1, 1);
                        if (!usable(conn))
                        {
                            abandoned = true;
                            break;
                        }
                    }
                }
            }
            if (abandoned)
            {
                log_vwrite(1, 4, "svrview_on_transfer: acct [%s] - the session is given up after a failed transfer",
                           acct->name ? acct->name : "");
                // The server keeps what this session deleted: the list no longer shows it.
                sv_set(acct, SV_W_CHANGED, 1);
            }
            if (end_session(conn, client, !abandoned && usable(conn)) && acct->leave)
                drop_snapshot_keys(acct, deleted_keys);
        }
    }
    end_work(client, acct);
    sv_set(acct, SV_W_TRANSFERRING, 0);
    if (sv_get(acct, SV_W_CHANGED) && sv_get(acct, SV_W_REFRESH_XFER))
    {
        sv_set(acct, SV_W_CHANGED, 0);
        svrview_start_refresh(client);
    }
    log_vwrite(4, 1, "svrview_on_transfer: leave");
}
