// POP3 fetch: retrieving messages into incoming message files and finding the first message
// not yet fetched when mail is left on the server.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/datetime.h"
#include "core/filedir.h"
#include "core/log.h"
#include "core/mainwin_hooks.h"
#include "core/msgbox.h"
#include "core/oswin.h"
#include "core/sem.h"
#include "core/timer.h"
#include "core/utils_str.h"
#include "core/winops.h"
#include "format/header.h"
#include "platform/dos/dos.h"
#include "store/acct.h"
#include "store/acct_load.h"
#include "store/acctdir.h"
#include "store/filter.h"
#include "store/folder_ops.h"
#include "store/message.h"
#include "transport/acct_dispatch.h"
#include "transport/neterr.h"
#include "transport/pop3.h"
#include "transport/script.h"
#include "transport/tunnel.h"

namespace {

std::once_flag g_retr_once;
SemRecord* g_retr_mutex = nullptr;

void retr_mutex_make()
{
    int rc = MutexCreate(&g_retr_mutex, nullptr);
    if (rc != SEM_RC_DONE)
        log_vwrite(1, LOG_TYPE_FATAL, "PopRecvGetMessage: Failed to create mutex. rc [%d]", rc);
}

void free_snap_list(AcctRecord* acct)
{
    for (ServerSnapEntry* e = acct->kept_list; e;)
    {
        ServerSnapEntry* next = e->next;
        PopSnapEntryFree(e);
        e = next;
    }
    acct->kept_list = nullptr;
}

// Writes the account's snapshot (acct.snp) whole; durable: on the disk before it returns. 1
// when written.
int pop_save_snapshot(AcctRecord* acct, bool durable = true)
{
    log_vwrite(4, LOG_TYPE_INFO, "pop_save_snapshot: acct [%s] last kept [%d]", acct->name ? acct->name : "",
               acct->kept_count);
    return AcctSaveServerSnap(acct, durable);
}

// A failure of the fetch that the user is told about (the log and a box).
void pop_fetch_error(AcctRecord* acct, const char* text)
{
    log_vwrite(1, LOG_TYPE_FATAL, "pop_fetch: acct [%s] - %s", acct->name ? acct->name : "", text);
    UtilsFyiBoxAsync("Fetch Mail Error", text);
}

int snap_count(const AcctRecord* acct)
{
    int n = 0;
    for (const ServerSnapEntry* e = acct->kept_list; e; e = e->next)
        n++;
    return n;
}

// Receive processing of a complete incoming file: its result as a fetch code, the key of the
// record it made (or of the file, when no record came back) and the delete-on-server flag.
int pop_receive_file(AcctRecord* acct, const char* path, char** key, int* dele)
{
    char* file_key = key ? pop_header_key(path, nullptr) : nullptr;
    MessageRecord* rec = nullptr;
    int d = dele ? *dele : 0;
    uint32_t bits = MessageReceiveProcess(acct, path, &rec, &d);
    if (dele)
        *dele = d;
    int r = PopReceiveCode(bits);
    if (key && r != POP_GET_STOP)
    {
        if (rec && rec->msg_key && *rec->msg_key)
            *key = UtilsStrdup(rec->msg_key);
        else
        {
            *key = file_key;
            file_key = nullptr;
        }
    }
    std::free(file_key);
    return r;
}

bool same_file(const std::string& a, const std::string& b)
{
    struct stat x, y;
    return stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// The DropBox folder's directory with "/" separators (malloc).
char* dropbox_dir(AcctRecord* acct)
{
    const char* d = filedir_kind_dir(FDK_ACCT_DROPBOX, acct);
    char* p = UtilsStrdup(d && *d ? d : ".");
    FileDirConvertSlashes(p, '/', nullptr);
    return p;
}

} // namespace

ServerSnapEntry* PopSnapEntryCreate(ServerSnapEntry** place)
{
    if (!place)
        return nullptr;
    auto* e = static_cast<ServerSnapEntry*>(std::calloc(1, sizeof(ServerSnapEntry)));
    if (!e)
        return nullptr;
    e->id = UtilsStrdup("");
    e->second = UtilsStrdup("");
    *place = e;
    return e;
}

void PopSnapEntryFree(ServerSnapEntry* entry)
{
    if (!entry)
        return;
    std::free(entry->id);
    std::free(entry->second);
    std::free(entry);
}

namespace {

// 64-bit FNV-1a of an id as 16 hexadecimal digits: the tag of a message being received, so that
// an interrupted fetch can tell its files from their recorded ids.
std::string id_tag(const char* id)
{
    uint64_t h = 1469598103934665603ULL;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(id); *p; p++)
        h = (h ^ *p) * 1099511628211ULL;
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", (unsigned long long)h);
    return out;
}

bool path_exists(const std::string& path)
{
    struct stat st;
    return stat(PlatPathResolve(path.c_str()).c_str(), &st) == 0;
}

// A new receive file "<stem>.<tag>.rcv" of the DropBox folder whose message name "<stem>.msg" is
// free (malloc), or NULL.
char* new_receive_file(const char* dir, const std::string& tag)
{
    std::string ext = tag + ".rcv";
    for (int tries = 0; tries < 20; tries++)
    {
        char* f = FileDirUniqueFile(dir, ext.c_str());
        if (!f)
            return nullptr;
        FileDirConvertSlashes(f, '/', nullptr);
        if (!path_exists(pop_received_message_name(f)))
            return f;
        std::remove(PlatPathResolve(f).c_str());
        std::free(f);
    }
    return nullptr;
}

// The text after a RETR reply into f, read a block at a time: lines end at LF, carriage
// returns are dropped wherever they stand, a leading dot goes, "." alone ends the text, each
// line is written with CR LF (a line of any length, in pieces of CONN_LINE_MAX). *bytes the
// size written. 1 complete, 0 the connection failed (said), -1 a write failed.
int receive_text(ConnectionObject* conn, HWND window, FILE* f, const char* prefix, long long size, long long* bytes)
{
    constexpr size_t kWriteAt = 64 * 1024;
    std::string out;   // lines for the file
    std::string cur;   // the line being read, without its carriage returns
    bool cont = false; // cur goes on from a piece written already
    bool saw_cr = false;
    out.reserve(kWriteAt + kWriteAt / 4);
    auto flush_out = [&] {
        if (!out.empty() && std::fwrite(out.data(), 1, out.size(), f) != out.size())
            return false;
        *bytes += static_cast<long long>(out.size());
        out.clear();
        return true;
    };
    auto long_line = [&](size_t len) {
        if (len > CONN_READ_MAX)
            log_vwrite(3, LOG_TYPE_NOTICE, "ConnectionRecvLine(%02d): Line length [%4d] exceeds RFC maximum [%d]",
                       conn->thread, (int)len, CONN_READ_MAX);
    };
    // A line's text (its start with cont false) into out.
    auto put = [&](const char* text, size_t len, bool end) {
        if (!cont && len && text[0] == '.')
        {
            text++;
            len--;
        }
        out.append(text, len);
        if (end)
            out += "\r\n";
    };
    auto last = std::chrono::steady_clock::now();
    for (;;)
    {
        if (conn->read_pos >= conn->recv_len)
        {
            if (out.size() >= kWriteAt && !flush_out())
                return -1;
            auto now = std::chrono::steady_clock::now();
            if (size > 0 && now - last > std::chrono::milliseconds(500))
            {
                last = now;
                char text[300];
                std::snprintf(text, sizeof text, "%s text...%lld%%", prefix ? prefix : "",
                              (*bytes + (long long)out.size()) * 100 / size);
                pop_status(conn, window, 0, text);
            }
            if (conn->state != CONN_STATE_ESTABLISHED || ConnectionRecvBuffer(conn, 16384) < 1)
            {
                UtilsStrBufSet(conn->reply_text, cur.c_str());
                pop_recv_failed(conn, window, 0, nullptr);
                return flush_out() ? 0 : -1;
            }
        }
        const char* data = UtilsStrBufData(conn->recv_text) + conn->read_pos;
        size_t avail = static_cast<size_t>(conn->recv_len - conn->read_pos);
        const char* lf = static_cast<const char*>(std::memchr(data, '\n', avail));
        size_t take = lf ? static_cast<size_t>(lf - data) : avail;
        conn->read_pos += static_cast<int32_t>(take + (lf ? 1 : 0));
        if (take)
            saw_cr = data[take - 1] == '\r';
        size_t text = take && data[take - 1] == '\r' ? take - 1 : take;
        if (lf && cur.empty() && !std::memchr(data, '\r', text))
        {
            // A whole line in the block with at most its final CR: taken as it stands.
            if (!saw_cr)
                log_vwrite(3, LOG_TYPE_NOTICE, "ConnectionRecvLine(%02d): Improper line terminator, LF only",
                           conn->thread);
            if (!cont && text == 1 && data[0] == '.')
                return flush_out() ? 1 : -1;
            long_line(text);
            put(data, text, true);
            cont = saw_cr = false;
        }
        else
        {
            for (size_t at = 0; at < take;)
            {
                const char* cr = static_cast<const char*>(std::memchr(data + at, '\r', take - at));
                size_t end = cr ? static_cast<size_t>(cr - data) : take;
                cur.append(data + at, end - at);
                at = cr ? end + 1 : take;
            }
            // A line longer than CONN_LINE_MAX goes on in pieces of that size.
            while (cur.size() > CONN_LINE_MAX)
            {
                long_line(CONN_LINE_MAX);
                put(cur.data(), CONN_LINE_MAX, false);
                cur.erase(0, CONN_LINE_MAX);
                cont = true;
            }
            if (!lf)
                continue;
            if (!saw_cr)
                log_vwrite(3, LOG_TYPE_NOTICE, "ConnectionRecvLine(%02d): Improper line terminator, LF only",
                           conn->thread);
            if (!cont && cur == ".")
                return flush_out() ? 1 : -1;
            long_line(cur.size());
            put(cur.data(), cur.size(), true);
            cur.clear();
            cont = saw_cr = false;
        }
        if (out.size() >= kWriteAt && !flush_out())
            return -1;
    }
}

} // namespace

std::string pop_received_message_name(const char* receive_path)
{
    std::string p = receive_path ? receive_path : "";
    size_t slash = p.find_last_of("/\\");
    size_t dot = p.find('.', slash == std::string::npos ? 0 : slash + 1);
    return (dot == std::string::npos ? p : p.substr(0, dot)) + ".msg";
}

std::string pop_receive_tag(const char* id)
{
    return id && *id ? id_tag(id) : "x";
}

char* pop_claim_receive_file(AcctRecord* acct, const char* id)
{
    if (!acct)
        return nullptr;
    char* dir = dropbox_dir(acct);
    char* f = new_receive_file(dir, pop_receive_tag(id));
    std::free(dir);
    return f;
}

int pop_retrieve_message(ConnectionObject* conn, HWND window, int n, const char* prefix, int size_check, const char* id,
                         char** path, bool flush, char* claimed)
{
    if (path)
        *path = nullptr;
    if (!conn)
    {
        if (claimed)
            std::remove(PlatPathResolve(claimed).c_str());
        std::free(claimed);
        return POP_GET_STOP;
    }
    AcctRecord* acct = conn->acct;
    std::call_once(g_retr_once, retr_mutex_make);
    UtilsTimer* timer = UtilsTimerInit();
    // Received under a name of its own that no import takes; the message name comes when the
    // text is whole and on disk.
    char* fout = claimed ? claimed : pop_claim_receive_file(acct, id);
    int result = POP_GET_STOP;
    if (!fout)
    {
        log_vwrite(1, LOG_TYPE_FATAL, "PopRecvGetMessage<%d>: no receive file in the DropBox", conn->seq);
        UtilsTimerFree(timer);
        return result;
    }
    log_vwrite(4, LOG_TYPE_INFO, "PopRecvGetMessage<%d>: fout: [%s]", conn->seq, fout);
    // The name is claimed on disk by an empty file: it goes again when nothing is written.
    auto give_up = [&](int r) {
        std::remove(PlatPathResolve(fout).c_str());
        std::free(fout);
        UtilsTimerFree(timer);
        return r;
    };

    std::snprintf(conn->cmd_buf, 989, "LIST %d", n);
    log_vwrite(4, LOG_TYPE_INFO, "PopRecvGetMessage<%d>: %s", conn->seq, conn->cmd_buf);
    if (pop_sendrecv_test_result(window, conn, POP_SENDRECV, 0, "the LIST msgnum 1 command", 0) != 1)
    {
        return give_up(POP_GET_STOP);
    }
    long long num = 0, size = 0;
    if (!pop_parse_counts(conn->reply_line, &num, &size) || num != n)
    {
        pop_server_error(conn, window, "the LIST msgnum 1 command");
        return give_up(POP_GET_STOP);
    }
    long long kb = size / 1024 > 0 ? size / 1024 : 1;
    if (acct->ignore && size_check && acct->size < kb)
    {
        MainWinSetFetchStatus("Skipping message...", acct);
        log_vwrite(4, LOG_TYPE_INFO, "PopRecvGetMessage<%d>: skipping %d. Size (%lld) is too large.", conn->seq, n,
                   size);
        return give_up(POP_GET_SKIPPED);
    }
    if (!FileDirCheckDiskSpace(static_cast<uint64_t>(size) * 2, fout))
        return give_up(POP_GET_STOP);
    std::snprintf(conn->cmd_buf, 989, "RETR %d", n);
    log_vwrite(4, LOG_TYPE_INFO, "PopRecvGetMessage<%d>: %s", conn->seq, conn->cmd_buf);
    if (pop_sendrecv_test_result(window, conn, POP_SENDRECV, 0, "the RETR command", 0) != 1)
        return give_up(POP_GET_STOP);
    // The claimed file is new and empty: opened without truncating it, which would have the
    // file system write it out at its close.
    FILE* f = FileDirFopenMtx(g_retr_mutex, fout, "r+b");
    if (!f)
    {
        log_io_error(errno, "PopRecvGetMessage", fout);
        return give_up(POP_GET_STOP);
    }
    // The text has its own rules: lines of any length (in pieces), and a deadline that grows
    // with the announced size (at least 1 KB a second) instead of the reply's.
    long limit = 2L * (conn->timeout_sec > 0 ? conn->timeout_sec : 120) + static_cast<long>(size / 1024);
    ConnectionSetDeadline(conn, limit < 12 * 3600 ? limit : 12 * 3600);
    long long bytes = 0;
    int got = receive_text(conn, window, f, prefix, size, &bytes);
    bool complete = got == 1, write_failed = got == -1;
    ConnectionSetDeadline(conn, 0);
    int closed = FileDirFcloseMtx(g_retr_mutex, f);
    // Whole and on disk before anything may count on it (or flushed by the caller).
    if (complete && closed == 0 && flush && PlatSyncFile(fout, false) != 0)
        closed = -1;
    if (write_failed || (complete && closed != 0))
    {
        log_io_error(errno, "PopRecvGetMessage", fout);
        return give_up(POP_GET_STOP);
    }
    if (complete)
    {
        double secs = UtilsTimerElapsed(timer);
        log_vwrite(4, LOG_TYPE_INFO,
                   "PopRecvGetMessage<%d>: RETR %d complete. msg size [%7lld] (mta size [%7lld]), xfer time [%1.2f], "
                   "rate [%1.2f]",
                   conn->seq, n, bytes, size, secs, secs > 0 ? size / secs : 0.0);
        char text[300];
        std::snprintf(text, sizeof text, "%s text...100%%", prefix ? prefix : "");
        pop_status(conn, window, 0, text);
        if (path)
            *path = fout;
        else
        {
            std::remove(PlatPathResolve(fout).c_str());
            std::free(fout);
        }
        UtilsTimerFree(timer);
        return POP_GET_RECEIVED;
    }
    // The transfer broke or timed out: the rest of the message may still arrive, so nothing
    // more is said over this connection (and no deletion of this session is committed).
    std::string partial = pop_received_message_name(fout) + ".partial";
    if (std::rename(PlatPathResolve(fout).c_str(), PlatPathResolve(partial.c_str()).c_str()) != 0)
        log_io_error(errno, "PopRecvGetMessage", fout);
    char text[1400];
    std::snprintf(text, sizeof text,
                  "Error while retrieving a message. [%lld] bytes received of [%lld]. Partial message in [%s]. "
                  "Status [%s]",
                  bytes, size, partial.c_str(), ConnectionStateText(conn));
    log_vwrite(1, LOG_TYPE_ERROR, "PopRecvGetMessage: %s", text);
    UtilsErrorNoteAsync("POP Message Retrieval Error", text);
    result = conn->state == CONN_STATE_TIMEDOUT ? POP_GET_TIMEOUT : POP_GET_STOP;
    MainWinSetFetchStatus("Data retrieval failed", acct);
    std::free(fout);
    UtilsTimerFree(timer);
    return result;
}

int pop_file_received(AcctRecord* acct, const char* receive_path, char** key, int* dele)
{
    if (key)
        *key = nullptr;
    if (!acct || !receive_path)
        return POP_GET_STOP;
    // The message name is a second link to the received text: until the receive file goes, an
    // interrupted fetch can tell where its message got to.
    std::string msg = pop_received_message_name(receive_path);
    // The message name is new (the claim of the receive file found it free): as written.
    std::string from = PlatPathResolve(receive_path), to = PlatPathResolveNew(msg.c_str());
    if (link(from.c_str(), to.c_str()) != 0 && !(errno == EEXIST && same_file(from, to)))
    {
        log_io_error(errno, "PopRecvGetMessage", msg.c_str());
        return POP_GET_STOP;
    }
    // Flushed by the retrieval; a link changes no byte of it.
    MessageReceiveBatchSynced(msg.c_str());
    int r = pop_receive_file(acct, msg.c_str(), key, dele);
    // Filed, or left in the DropBox for the import when receive processing failed.
    if (std::remove(from.c_str()) != 0)
        log_io_error(errno, "PopRecvGetMessage", receive_path);
    return r;
}

int PopReceiveCode(uint32_t flags)
{
    if (flags & (RECV_FAILED | RECV_EXIT_FAILED))
        return POP_GET_STOP;
    if (flags & (RECV_DELETED | RECV_TRASH))
        return POP_GET_DELETED;
    if (flags & (RECV_UNSURE | RECV_MOVED_SPAM))
        return POP_GET_UNSURE;
    if (flags & (RECV_SPAM | RECV_MOVED_DUBIOUS))
        return POP_GET_SPAM;
    if (flags & RECV_LEFT)
        return POP_GET_FILTERED;
    if (flags & RECV_STATUS)
        return POP_GET_STATUS;
    return POP_GET_RECEIVED;
}

namespace {

// A message without Message-ID and Date is known by the server's unique id, as the seen test
// knows it: its key, made from the file's name, changes with every retrieval.
void key_by_uidl(ConnectionObject* conn, HWND window, int n, const char* receive_path, char** key)
{
    if (!*key || !**key || !(conn->capabilities & CAP_UIDL) ||
        std::strcmp(*key, FileDirFileName(pop_received_message_name(receive_path).c_str())) != 0)
        return;
    char* uidl = pop_get_uidl(conn, window, n, 1);
    if (uidl && *uidl)
        std::swap(*key, uidl);
    std::free(uidl);
}

} // namespace

int PopRecvGetMessage(ConnectionObject* conn, HWND window, int n, const char* prefix, int size_check, char** key,
                      int* dele)
{
    if (key)
        *key = nullptr;
    char* path = nullptr;
    int r = pop_retrieve_message(conn, window, n, prefix, size_check, nullptr, &path);
    if (r != POP_GET_RECEIVED)
        return r;
    UtilsTimer* timer = UtilsTimerInit();
    r = pop_file_received(conn->acct, path, key, dele);
    if (key && r != POP_GET_STOP)
        key_by_uidl(conn, window, n, path, key);
    log_vwrite(4, LOG_TYPE_INFO, "PopRecvGetMessage<%d>: process time [%1.2f]", conn->seq, UtilsTimerElapsed(timer));
    UtilsTimerFree(timer);
    std::free(path);
    return r;
}

char* pop_message_key(ConnectionObject* conn, HWND window, int n)
{
    char* uidl = nullptr;
    char* path = pop_get_header_file(conn, n, window, nullptr, 0, &uidl);
    if (!path)
    {
        std::free(uidl);
        return UtilsStrdup("");
    }
    char* key = pop_header_key(path, uidl);
    std::remove(path);
    std::free(path);
    std::free(uidl);
    return key;
}

bool pop_snap_has(AcctRecord* acct, const char* key)
{
    if (!acct || !key || !*key)
        return false;
    for (ServerSnapEntry* e = acct->kept_list; e; e = e->next)
        if (e->id && strcasecmp(e->id, key) == 0)
            return true;
    return false;
}

int pop_compute_first(ConnectionObject* conn, HWND window, int count)
{
    if (!conn)
        return -1;
    AcctRecord* acct = conn->acct;
    log_vwrite(4, LOG_TYPE_INFO, "pop_compute_first<%d>: n_msgs [%d]", conn->seq, count);
    int last = acct->kept_count;
    bool shrank = false;
    if (count < last)
    {
        acct->kept_count = last = count;
        shrank = true;
    }
    if (last == 0)
    {
        free_snap_list(acct);
        acct->kept_count = 0;
        return 1;
    }
    auto seen = [&](int k, bool* ok) {
        char* key = pop_message_key(conn, window, k);
        *ok = key != nullptr;
        bool s = key && pop_snap_has(acct, key);
        std::free(key);
        return s;
    };
    bool ok = true;
    int result = 0;
    bool seen_last = seen(last, &ok);
    if (!ok)
    {
        free_snap_list(acct);
        pop_save_snapshot(acct);
        return -1;
    }
    if (seen_last && !shrank)
        return last + 1;
    if (seen_last)
        result = ++acct->kept_count;
    bool seen_stored = acct->kept_count == last ? seen_last : seen(acct->kept_count, &ok);
    if (!ok)
    {
        free_snap_list(acct);
        pop_save_snapshot(acct);
        return -1;
    }
    if (seen_stored && !result)
    {
        free_snap_list(acct);
        acct->kept_count = 0;
        pop_save_snapshot(acct);
        return 1;
    }
    if (!result)
    {
        int low = 1, high = count;
        while (high - low > 1)
        {
            int mid = low + (high - low) / 2 + ((high - low) % 2 ? 1 : 0);
            if (seen(mid, &ok))
                low = mid;
            else
                high = mid;
        }
        result = seen(high, &ok) ? high + 1 : high;
    }
    free_snap_list(acct);
    acct->kept_count = 0;
    if (result > 0)
    {
        acct->kept_count = result - 1;
        for (int i = 1; i < result; i++)
        {
            char text[64];
            std::snprintf(text, sizeof text, " Checking message %d ID...", i);
            MainWinSetFetchStatus(text, acct);
            ServerSnapEntry* e = nullptr;
            if (!PopSnapEntryCreate(&e))
                break;
            std::free(e->id);
            e->id = pop_message_key(conn, window, i);
            e->next = acct->kept_list;
            acct->kept_list = e;
        }
    }
    return result;
}

namespace {

// The ids of the snapshot list, for exact look-ups during one fetch (the list only grows at its
// head meanwhile, through snap_push).
struct SnapIds
{
    std::unordered_set<std::string> ids;
    int listed = 0; // entries of the list
    SnapIds() = default;
    explicit SnapIds(const AcctRecord* acct)
    {
        for (const ServerSnapEntry* e = acct->kept_list; e; e = e->next, listed++)
            if (e->id)
                ids.insert(e->id);
    }
};

// True when the snapshot list holds the server's unique id exactly (ids of messages filed in a
// session whose deletions were not committed).
bool snap_has_exact(const SnapIds& snap, const char* uidl)
{
    return uidl && *uidl && snap.ids.count(uidl) != 0;
}

// Takes an id out of the snapshot list (its first entry).
void snap_drop(AcctRecord* acct, SnapIds& snap, const std::string& id)
{
    for (ServerSnapEntry** at = &acct->kept_list; *at; at = &(*at)->next)
        if ((*at)->id && id == (*at)->id)
        {
            ServerSnapEntry* e = *at;
            *at = e->next;
            PopSnapEntryFree(e);
            snap.listed--;
            break;
        }
    snap.ids.erase(id);
}

// Puts an id at the head of the snapshot list; false when no entry could be had.
bool snap_push(AcctRecord* acct, SnapIds& snap, const char* id)
{
    ServerSnapEntry* e = nullptr;
    if (!id || !PopSnapEntryCreate(&e))
        return false;
    std::free(e->id);
    e->id = UtilsStrdup(id);
    e->next = acct->kept_list;
    acct->kept_list = e;
    snap.ids.insert(id);
    snap.listed++;
    return true;
}

// The server's unique ids of the mailbox: ids[k] of message k ("" when not given), and how often
// each id was given.
struct UidlList
{
    std::vector<std::string> ids;
    std::unordered_map<std::string, int> count;
};

// "UIDL" for the whole mailbox of n messages. 1 read, -1 refused (no ids), -2 a line that cannot
// be read (the server's error, reported), 0 connection failure. An id given to more than one
// message is logged and reported once.
int pop_get_uidl_list(ConnectionObject* conn, HWND window, int n, UidlList* out)
{
    out->ids.assign((size_t)n + 1, std::string());
    out->count.clear();
    ConnectionFormatCommand(conn, "UIDL");
    int r = pop_sendrecv_test_result(window, conn, POP_SENDRECV, 0, "", 0);
    if (r != 1)
    {
        if (r == -1)
            log_vwrite(2, LOG_TYPE_NOTICE,
                       "pop_get_uidl_list<%d>: UIDL refused [%s]; messages are taken by number only", conn->seq,
                       conn->reply_line);
        return r;
    }
    // A long listing may take its time, but not for ever.
    ConnectionSetDeadline(conn, 2L * (conn->timeout_sec > 0 ? conn->timeout_sec : 120) + n / 100);
    bool bad = false;
    std::string bad_line;
    for (;;)
    {
        if (pop_sendrecv_test_result(window, conn, POP_RECV, 1, "", 0) != 1)
            return 0;
        const char* line = UtilsStrBufData(conn->reply_text);
        if (std::strcmp(line, ".") == 0)
            break;
        // "n id": n one of the mailbox's numbers, given once; id 1 to 70 printable characters.
        char* end = nullptr;
        long k = std::strtol(line, &end, 10);
        const char* id = end + std::strspn(end, " ");
        size_t len = std::strcspn(id, " ");
        bool ok = line[0] >= '0' && line[0] <= '9' && end != line && *end == ' ' && k >= 1 && k <= n &&
                  out->ids[(size_t)k].empty() && len >= 1 && len <= 70 && id[len + std::strspn(id + len, " ")] == 0;
        for (size_t i = 0; ok && i < len; i++)
            ok = (unsigned char)id[i] > 0x20 && (unsigned char)id[i] < 0x7F;
        if (!ok)
        {
            if (!bad)
                bad_line = line;
            bad = true;
            continue;
        }
        out->ids[(size_t)k].assign(id, len);
        out->count[out->ids[(size_t)k]]++;
    }
    if (bad)
    {
        std::snprintf(conn->reply_line, sizeof conn->reply_line, "%s", bad_line.c_str());
        pop_server_error(conn, window, "the UIDL command");
        return -2;
    }
    for (const auto& [id, times] : out->count)
        if (times > 1)
        {
            char text[200];
            std::snprintf(text, sizeof text, "The server gives the unique id [%.80s] to %d messages", id.c_str(),
                          times);
            log_vwrite(1, LOG_TYPE_ERROR, "pop_get_uidl_list<%d>: %s; they are fetched by number", conn->seq, text);
            NetErr(conn->acct, "UIDL", text);
        }
    return 1;
}

} // namespace

int pop_recover_received(AcctRecord* acct)
{
    if (!acct)
        return 0;
    char* dir = dropbox_dir(acct);
    std::vector<std::string> names = FileDirListFiles(dir, ".rcv");
    std::unordered_set<std::string> tags;
    if (!names.empty())
        for (const ServerSnapEntry* e = acct->kept_list; e; e = e->next)
            if (e->id && *e->id)
                tags.insert(id_tag(e->id));
    int filed = 0;
    for (const std::string& name : names)
    {
        std::string path = std::string(dir) + "/" + name;
        size_t d1 = name.find('.'), d2 = name.rfind('.');
        std::string tag = d1 < d2 ? name.substr(d1 + 1, d2 - d1 - 1) : "";
        std::string msg = pop_received_message_name(path.c_str());
        std::string rp = PlatPathResolve(path.c_str()), rm = PlatPathResolve(msg.c_str());
        bool linked = same_file(rp, rm);
        struct stat st {};
        if (stat(rp.c_str(), &st) != 0)
            continue;
        if (!tags.count(tag))
        {
            // Never recorded as fetched: the server still has it, and it comes again.
            if (linked)
                std::remove(rm.c_str());
            std::remove(rp.c_str());
            log_vwrite(2, LOG_TYPE_NOTICE,
                       "pop_recover_received: [%s] of an interrupted fetch removed; it is fetched again", path.c_str());
            continue;
        }
        if (!linked && st.st_nlink > 1)
        {
            // Receive processing took it already (its folder's index takes it in as a stray).
            std::remove(rp.c_str());
            log_vwrite(2, LOG_TYPE_NOTICE, "pop_recover_received: [%s] was filed before the fetch ended", path.c_str());
            continue;
        }
        int r = pop_file_received(acct, path.c_str(), nullptr, nullptr);
        log_vwrite(2, LOG_TYPE_NOTICE, "pop_recover_received: [%s] of an interrupted fetch filed. result [%d]",
                   path.c_str(), r);
        if (r != POP_GET_STOP)
            filed++;
    }
    std::free(dir);
    return filed;
}

// Without LEAVE a message is deleted on the server only when QUIT commits the session. Until
// then the unique ids of the messages filed in the session stay in the snapshot list, written
// to acct.snp (its count the number of ids) as each message is received and before it is
// filed: the next fetch, also after a crash, deletes those messages without filing them again,
// and a committed QUIT drops the ids of what it deleted. A message is deleted only when this
// session filed it, or when its id, given by the server to it alone, is so recorded.
namespace {

// The flushes of received files run on threads of their own while the next messages arrive:
// a message is filed once this many more have been retrieved after it (and its flush is done).
constexpr int kFlushThreads = 32;
constexpr size_t kFlushesAhead = 64;
constexpr size_t kClaimsAhead = 4;

// A message retrieved (or skipped) whose receive file may still be being flushed: it is
// recorded and filed once its flush is done, in server order.
struct Retrieved
{
    int k;
    int r;                // POP_GET_RECEIVED or POP_GET_SKIPPED
    char* path = nullptr; // the receive file (malloc)
    std::string record;   // the unique id recorded for it before it is filed ("" none)
    long ticket = -1;     // its flush on the session's pool; -1 flushed already
    std::chrono::steady_clock::time_point start;
};

// Receive files claimed a few messages ahead on a thread of their own: creating a file can
// wait on the file system (its search for a free inode), and that wait then overlaps the
// transfers of the messages before. Claims are made and taken in message order.
class ClaimAhead
{
public:
    explicit ClaimAhead(AcctRecord* acct) : dir_(dropbox_dir(acct)), worker_([this] { run(); }) {}
    ~ClaimAhead()
    {
        {
            std::unique_lock<std::mutex> lock(m_);
            stop_ = true;
            cv_.notify_all();
            cv_.wait(lock, [&] { return !busy_; });
            for (Claim& c : claims_)
                drop(c.path);
        }
        worker_.join();
        std::free(dir_);
    }
    ClaimAhead(const ClaimAhead&) = delete;
    ClaimAhead& operator=(const ClaimAhead&) = delete;

    // The messages claimed for and not yet taken.
    size_t pending()
    {
        std::lock_guard<std::mutex> lock(m_);
        return claims_.size();
    }
    // The last message claimed for (0 none).
    int last()
    {
        std::lock_guard<std::mutex> lock(m_);
        return claims_.empty() ? last_ : claims_.back().k;
    }
    // Starts claiming a file for message k, of that id ("" none), after those asked before.
    void ask(int k, const std::string& id)
    {
        std::lock_guard<std::mutex> lock(m_);
        claims_.push_back(Claim{k, pop_receive_tag(id.c_str())});
        last_ = k;
        cv_.notify_all();
    }
    // The file claimed for message k, of that id (malloc), once made; NULL when none was asked
    // for, it failed, or its tag is another. The claims of messages before k go.
    char* take(int k, const std::string& id)
    {
        std::unique_lock<std::mutex> lock(m_);
        while (!claims_.empty() && claims_.front().k <= k)
        {
            cv_.wait(lock, [&] { return claims_.front().done; });
            Claim c = claims_.front();
            claims_.pop_front();
            if (c.k == k && c.tag == pop_receive_tag(id.c_str()))
                return c.path;
            drop(c.path);
        }
        return nullptr;
    }

private:
    struct Claim
    {
        int k;
        std::string tag;
        char* path = nullptr;
        bool done = false;
    };
    char* dir_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Claim> claims_;
    int last_ = 0;
    bool stop_ = false, busy_ = false;
    std::thread worker_;

    static void drop(char* path)
    {
        if (path)
            std::remove(PlatPathResolve(path).c_str());
        std::free(path);
    }
    void run()
    {
        std::unique_lock<std::mutex> lock(m_);
        for (;;)
        {
            auto open = [&] {
                for (Claim& c : claims_)
                    if (!c.done)
                        return &c;
                return static_cast<Claim*>(nullptr);
            };
            cv_.wait(lock, [&] { return stop_ || open(); });
            if (stop_)
                return;
            Claim* c = open();
            std::string tag = c->tag;
            busy_ = true;
            lock.unlock();
            char* p = new_receive_file(dir_, tag);
            lock.lock();
            busy_ = false;
            // Only the taker removes claims, and it waits for this one: c still stands.
            c->path = p;
            c->done = true;
            cv_.notify_all();
        }
    }
};

// The state of one fetch session, shared by its steps.
struct FetchSession
{
    AcctRecord* acct;
    ConnectionObject* conn = nullptr;
    UtilsTimer* all_timer = UtilsTimerInit();
    int stage = 0; // 1 connected, 2 counted among the account's receiving sessions
    int n = -1;    // messages on the server; -1 not known
    int first = 1; // the first message to fetch; -1 none can be
    bool quit = false; // the session may still end with QUIT, which commits its deletions
    bool by_uidl = false;
    UidlList uidls;
    SnapIds snap;
    std::vector<bool> deleted; // the messages deleted in this session, by number
    int processed = 0, received = 0, unsure = 0, spam = 0, ignored = 0;
    bool had_status = false;
    bool result_status = false; // the last-fetch status line is shown
    bool held_updates = false, snap_changed = false, batch = false, flush_failed = false;
    bool snap_unsynced = false, snap_whole = false;
    bool in_step = true; // the connection takes further commands
    PlatSyncPool* flusher = nullptr;
    std::unique_ptr<ClaimAhead> claims;
    std::deque<Retrieved> retrieved; // in server order, not yet filed

    explicit FetchSession(AcctRecord* a) : acct(a) {}
    ~FetchSession()
    {
        UtilsTimerFree(all_timer);
    }
    FetchSession(const FetchSession&) = delete;
    FetchSession& operator=(const FetchSession&) = delete;
};

// Connect and log on, then count the messages (STAT).
bool fetch_logon_and_count(FetchSession& s)
{
    AcctRecord* acct = s.acct;
    if (!SecuritySessionCheck(acct->pop_use_secure) || !PopRecvConnect(s.conn, 0, MainWinSetFetchStatus))
        return false;
    s.stage = 1;
    MainWinSetFetchStatus(" Logging on...", acct);
    if (pop_capabilities(s.conn, 0))
    {
        MainWinSetFetchStatus(" Getting number of messages...", acct);
        s.n = PopRecvGetNumMess(s.conn, 0);
    }
    if (s.n > 0)
    {
        MainWinMContEnableUpdate(0);
        s.held_updates = true;
    }
    return true;
}

// The first message not fetched before (quick mode of LEAVE: the snapshot list is compared from
// the top), and the unique ids of the whole mailbox, read before anything is fetched: an id the
// server gives twice is known before any message is taken for one filed earlier.
void fetch_find_first_unseen(FetchSession& s)
{
    AcctRecord* acct = s.acct;
    if (s.n >= 0)
    {
        s.stage = 2;
        __atomic_add_fetch(&acct->receiving_count, 1, __ATOMIC_RELAXED);
        AcctEnableStopTransfer(acct);
        if (s.n > 0 && acct->leave && acct->quick)
            s.first = pop_compute_first(s.conn, 0, s.n);
    }
    FilterResetCounts(acct);
    s.quit = s.n >= 0 && s.first >= 0;
    s.by_uidl = !acct->leave && (s.conn->capabilities & CAP_UIDL);
    if (s.quit && s.by_uidl && s.n > 0)
    {
        int u = pop_get_uidl_list(s.conn, 0, s.n, &s.uidls);
        if (u == 0 || u == -2)
            s.quit = false;
        s.by_uidl = u == 1;
    }
    s.snap = SnapIds(acct);
    s.deleted.assign((size_t)(s.n > 0 ? s.n : 0) + 1, false);
}

// acct.snp takes each id as it is recorded: the session's first one rewrites the file (its
// count the real number of ids), each further one is appended, and with the folder indexes the
// whole file is written again and flushed to the disk. A crash of the program loses no id (the
// reader takes every line after a count above 0); a crash of the system at worst the newest
// ones (those messages come again).
bool fetch_record_id(FetchSession& s, const char* id)
{
    s.snap_unsynced = true;
    if (s.snap_whole && AcctAppendServerSnap(s.acct, id))
        return true;
    s.snap_whole = pop_save_snapshot(s.acct, false) && s.acct->kept_count > 0;
    return s.snap_whole;
}

// The index writes of what is filed are held back and done together (at least every few
// seconds, and always before QUIT commits the deletions). When a flush fails nothing is
// committed; the messages are on disk, and their ids stay recorded.
bool fetch_flush_batch(FetchSession& s, bool end)
{
    if (s.snap_unsynced && pop_save_snapshot(s.acct))
        s.snap_unsynced = false;
    s.snap_whole = s.snap_whole && !s.snap_unsynced;
    if (!s.batch || (end ? MessageReceiveBatchEnd() : MessageReceiveBatchFlush()))
        return true;
    s.flush_failed = true;
    return false;
}

bool fetch_delete(FetchSession& s, int k)
{
    char text[64];
    std::snprintf(text, sizeof text, " Deleting message %d of %d", k, s.n);
    MainWinSetFetchStatus(text, s.acct);
    if (!PopRecvDeleMessage(s.conn, 0, k))
        return false;
    s.deleted[(size_t)k] = true;
    return true;
}

// Files a retrieved message once its flush gave rc, as the session's next in server order:
// its id recorded, receive processing, then deleted on the server or kept. False when the
// session must stop. Without the connection in step nothing more is sent (and nothing
// committed).
bool fetch_file_retrieved(FetchSession& s, Retrieved& m, int rc)
{
    AcctRecord* acct = s.acct;
    int r = m.r;
    if (r == POP_GET_RECEIVED && rc != 0)
    {
        log_io_error(rc, "PopRecvGetMessage", m.path);
        std::remove(PlatPathResolve(m.path).c_str());
        r = POP_GET_STOP;
    }
    if (r == POP_GET_RECEIVED && !m.record.empty())
    {
        // The id is on disk before the message can be found anywhere: whatever happens from
        // here on, the message is filed once and never fetched again.
        const char* record = m.record.c_str();
        snap_push(acct, s.snap, record);
        acct->kept_count = s.snap.listed;
        if (!fetch_record_id(s, record))
        {
            std::remove(PlatPathResolve(m.path).c_str());
            snap_drop(acct, s.snap, record);
            acct->kept_count = s.snap.listed;
            pop_fetch_error(acct, "The list of messages fetched but not yet deleted on the server could "
                                  "not be written. See the Log file for more information.\nThe message "
                                  "stays on the server.");
            r = POP_GET_STOP;
        }
    }
    char* key = nullptr;
    int dele_flag = 0;
    if (r == POP_GET_RECEIVED)
    {
        r = pop_file_received(acct, m.path, &key, &dele_flag);
        if (r != POP_GET_STOP && s.in_step)
            key_by_uidl(s.conn, 0, m.k, m.path, &key);
    }
    std::unique_ptr<char, decltype(&std::free)> key_hold(key, &std::free);
    if (r == POP_GET_STOP)
    {
        s.quit = false;
        return false;
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - m.start).count();
    ConnectionSlot& slot = ConnectionAcct(acct)->slots[CONN_PROTO_POP];
    if (slot.run_stat)
        UtilsDataStatAddSample(slot.run_stat, secs);
    if (slot.kept_stat)
        UtilsDataStatAddSample(slot.kept_stat, secs);
    log_vwrite(2, LOG_TYPE_INFO, "pop_fetch(%02d): fetch time [%1.2f] sec. retval [%#x]", UtilsThreadId(), secs, r);
    s.processed++;
    if (r == POP_GET_RECEIVED || r == POP_GET_FILTERED || r == POP_GET_UNSURE || r == POP_GET_SPAM)
        s.received++;
    s.unsure += r == POP_GET_UNSURE;
    s.spam += r == POP_GET_SPAM;
    s.ignored += r == POP_GET_SKIPPED;
    s.had_status |= r == POP_GET_STATUS;
    if (acct->leave && !dele_flag)
    {
        // Known as fetched from now on, also after a crash.
        if (key && snap_push(acct, s.snap, key))
        {
            acct->kept_count = m.k;
            s.snap_changed = !fetch_record_id(s, key);
        }
    }
    else if (r == POP_GET_SKIPPED)
    {
        char text[64];
        std::snprintf(text, sizeof text, " Ignoring message %d of %d", m.k, s.n);
        MainWinSetFetchStatus(text, acct);
    }
    else if (s.in_step && !fetch_delete(s, m.k))
    {
        s.quit = false;
        s.result_status = true;
        return false;
    }
    return true;
}

// Drops what was retrieved and not filed: it stays on the server, unrecorded, and comes again.
void fetch_drop_retrieved(FetchSession& s)
{
    for (Retrieved& m : s.retrieved)
    {
        if (m.ticket >= 0)
            PlatSyncPoolResult(s.flusher, m.ticket, true);
        if (m.path)
            std::remove(PlatPathResolve(m.path).c_str());
        std::free(m.path);
    }
    s.retrieved.clear();
}

// Files the oldest retrieved messages, in server order, each once its flush is done, until
// ahead are left (a fixed window, so the order of commands does not hang on the disk's pace);
// then the batch's flush when it is due. False when the session must stop (what was not filed
// is dropped).
bool fetch_settle(FetchSession& s, size_t ahead)
{
    while (s.retrieved.size() > ahead)
    {
        Retrieved& m = s.retrieved.front();
        int rc = m.ticket < 0 ? 0 : PlatSyncPoolResult(s.flusher, m.ticket, true);
        Retrieved next = std::move(m);
        s.retrieved.pop_front();
        bool ok = fetch_file_retrieved(s, next, rc);
        std::free(next.path);
        if (!ok)
        {
            fetch_drop_retrieved(s);
            return false;
        }
    }
    if (MessageReceiveBatchAge() >= RECEIVE_BATCH_SECONDS && !fetch_flush_batch(s, false))
    {
        s.quit = false;
        fetch_drop_retrieved(s);
        return false;
    }
    return true;
}

// The unique id that stands for message k ("" none): one the server gives this one message.
std::string record_id(FetchSession& s, int k)
{
    if (!s.by_uidl || k < 1 || (size_t)k >= s.uidls.ids.size())
        return std::string();
    const std::string& uidl = s.uidls.ids[(size_t)k];
    auto it = uidl.empty() ? s.uidls.count.end() : s.uidls.count.find(uidl);
    return it != s.uidls.count.end() && it->second == 1 ? uidl : std::string();
}

// Fetches message k: retrieved, its flush started, and filed with those before it whose
// flushes are done. False when the session must stop (s.quit says whether it may still end
// with QUIT).
bool fetch_one(FetchSession& s, int k)
{
    AcctRecord* acct = s.acct;
    if (acct->leave && !acct->quick)
    {
        // The seen test asks the list that filing grows.
        if (!fetch_settle(s, 0))
            return false;
        char* key = pop_message_key(s.conn, 0, k);
        bool seen = pop_snap_has(acct, key);
        std::free(key);
        if (seen)
            return true;
    }
    // Only an id the server gives this one message stands for it: a message is taken for one
    // filed earlier by its id, and its id recorded, only then.
    std::string uidl = record_id(s, k);
    bool unique = !uidl.empty();
    if (unique && snap_has_exact(s.snap, uidl.c_str()))
    {
        // Filed in a session whose deletions were not committed.
        if (fetch_delete(s, k))
            return true;
        s.quit = false;
        s.result_status = true;
        return false;
    }
    Retrieved m;
    m.k = k;
    m.start = std::chrono::steady_clock::now();
    if (unique)
        m.record = uidl;
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, " Fetching message %d of %d", k, s.n);
    MainWinSetFetchStatus(prefix, acct);
    // The next messages' files are made while this one arrives (not for one to delete only).
    // Names are made in message order, so this one's is asked for first when it was not yet:
    // made here beside the thread, the next one's name could sort before it in the index.
    bool ahead = s.claims && !(acct->leave && !acct->quick);
    if (ahead && s.claims->last() < k)
        s.claims->ask(k, uidl);
    char* claimed = s.claims ? s.claims->take(k, uidl) : nullptr;
    if (ahead)
        for (int j = std::max(s.claims->last(), k) + 1; j <= s.n && s.claims->pending() < kClaimsAhead; j++)
        {
            std::string id = record_id(s, j);
            if (!snap_has_exact(s.snap, id.c_str()))
                s.claims->ask(j, id);
        }
    m.r = pop_retrieve_message(s.conn, 0, k, prefix, 1, unique ? uidl.c_str() : nullptr, &m.path, !s.flusher,
                               claimed);
    // A failed or timed-out transfer leaves the connection out of step: the fetch ends without
    // QUIT, so the server keeps every message of this session.
    if (m.r != POP_GET_RECEIVED && m.r != POP_GET_SKIPPED)
    {
        s.quit = false;
        return false;
    }
    if (m.path && s.flusher)
        m.ticket = PlatSyncPoolAdd(s.flusher, m.path);
    s.retrieved.push_back(std::move(m));
    return fetch_settle(s, kFlushesAhead);
}

// QUIT, which commits the deletions; then the snapshot list loses what is gone from the server.
void fetch_log_off(FetchSession& s)
{
    AcctRecord* acct = s.acct;
    bool committed = PopRecvLogoff(s.conn, 0) == 1;
    s.stage = 3;
    if (committed && !acct->leave && acct->kept_list)
    {
        // Gone from the server now: ids whose every message this session deleted, and ids the
        // server no longer lists. Ids of messages not reached stay.
        if (!s.by_uidl)
            free_snap_list(acct);
        else
        {
            std::unordered_map<std::string, int> left;
            for (int k = 1; k <= s.n; k++)
                if (!s.deleted[(size_t)k] && !s.uidls.ids[(size_t)k].empty())
                    left[s.uidls.ids[(size_t)k]]++;
            std::vector<std::string> gone;
            for (ServerSnapEntry* e = acct->kept_list; e; e = e->next)
                if (e->id && !left.count(e->id))
                    gone.emplace_back(e->id);
            for (const std::string& id : gone)
                snap_drop(acct, s.snap, id);
        }
        acct->kept_count = snap_count(acct);
        s.snap_changed = true;
    }
    if (acct->leave || s.had_status || s.snap_changed)
    {
        pop_save_snapshot(acct);
        s.snap_changed = false;
    }
    if (acct->send_after_fetch)
        AcctSendMail(acct);
    s.result_status = true;
}

// The session on a logged-on connection: find the first unseen message, retrieve and file each,
// flush the batch, log off.
void fetch_messages(FetchSession& s)
{
    fetch_find_first_unseen(s);
    s.batch = MessageReceiveBatchBegin(s.acct) == 1;
    if (s.quit && s.n >= s.first)
    {
        s.flusher = PlatSyncPoolOpen(kFlushThreads);
        try
        {
            s.claims = std::make_unique<ClaimAhead>(s.acct);
        }
        catch (const std::system_error&)
        {
            // Without its thread each receive file is claimed in turn.
        }
    }
    for (int k = s.first; s.quit && k <= s.n; k++)
    {
        if (__atomic_load_n(&s.acct->recv_stop, __ATOMIC_ACQUIRE))
            break;
        if (!fetch_one(s, k))
        {
            s.in_step = false;
            break;
        }
    }
    // What was retrieved is filed in order before anything is committed (after a stop without
    // a further command).
    if (!fetch_settle(s, 0))
        s.quit = false;
    PlatSyncPoolClose(s.flusher);
    s.flusher = nullptr;
    s.claims.reset();
    // Nothing is committed on the server before everything filed is on disk.
    if (s.quit && !fetch_flush_batch(s, false))
        s.quit = false;
    if (s.quit)
        fetch_log_off(s);
    // What the session filed after its last flush (it ended early) goes to disk now.
    if (s.batch)
        fetch_flush_batch(s, true);
    if (s.flush_failed)
        UtilsFyiBoxAsync("Fetch Mail Error",
                         "The index of a folder that received mail could not be written. See the Log file "
                         "for more information.\nThe messages it was to list stay on the server.");
}

// The status line, the new-mail notice and the release of the connection and the account.
void fetch_finish(FetchSession& s)
{
    AcctRecord* acct = s.acct;
    // A session that ended early keeps what it filed known, so nothing is filed twice.
    if (s.snap_changed)
        pop_save_snapshot(acct);
    if (s.result_status)
    {
        char date[UTILS_DATETIME_TEXT_SIZE], tim[UTILS_DATETIME_TEXT_SIZE];
        UtilsFormatNow(date, tim);
        char extra[40] = "";
        if (acct->ignore)
            std::snprintf(extra, sizeof extra, " rcvd, %d ignored", s.ignored);
        char text[300];
        std::snprintf(text, sizeof text, " Last fetch: %s at %s (%d new%s)", date, tim, s.processed, extra);
        MainWinSetFetchStatus(text, acct);
    }
    double total = UtilsTimerElapsed(s.all_timer);
    if (s.processed > 0 && total > 2)
        log_vwrite(2, LOG_TYPE_INFO, "pop_fetch(%02d): Performance - msgs/sec [%1.2f]. msgs [%d], time [%1.1f]",
                   UtilsThreadId(), s.processed / total, s.processed, total);
    int fresh = s.received - (acct->announce_unsure ? 0 : s.unsure) - (acct->announce_spam ? 0 : s.spam);
    if (fresh > 0)
        MessageNewMailNotify(acct);
    if (s.stage >= 2)
        __atomic_sub_fetch(&acct->receiving_count, 1, __ATOMIC_RELAXED);
    if (s.stage >= 1)
        ConnectionDisconnect(s.conn);
    ConnectionRelease(s.conn);
    acct_fetch_release(acct);
    __atomic_store_n(&acct->recv_stop, 0, __ATOMIC_RELEASE);
    AcctEnableStopTransfer(acct);
    if (s.processed > 0)
        FolderShowFolderMessages(acct->inbox);
    if (s.held_updates)
        MainWinMContEnableUpdate(1);
}

} // namespace

void pop_fetch(AcctRecord* acct)
{
    if (!acct)
        return;
    if (AcctMtxAcquire(acct))
    {
        AcctStopTimer(acct);
        AcctMtxRelease(acct);
    }
    FetchSession s(acct);
    const char* aname = acct->name ? acct->name : "";
    log_vwrite(3, LOG_TYPE_INFO, "pop_fetch(%02d): acct [%s]", UtilsThreadId(), aname);
    // What an interrupted fetch left is settled before the server is asked again.
    int recovered = pop_recover_received(acct);
    s.processed += recovered;
    s.received += recovered;
    s.conn = ConnectionAcquire(acct, CONN_PROTO_POP);
    if (!s.conn)
        log_vwrite(1, LOG_TYPE_FATAL, "pop_fetch: acct [%s] - Unable to acquire a connection.", aname);
    else
    {
        CustomFetch(acct);
        if (fetch_logon_and_count(s))
            fetch_messages(s);
    }
    fetch_finish(s);
    log_vwrite(3, LOG_TYPE_INFO, "pop_fetch(%02d): acct [%s] exit", UtilsThreadId(), aname);
    AcctStartTimer(acct);
}

void pop_fetch_thread(void* arg)
{
    auto* acct = static_cast<AcctRecord*>(arg);
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    OSWinThreadAdd(0);
    pop_fetch(acct);
    OSWinThreadRemove(0);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    acct_fetch_thread_leave(acct);
}

int PopFetchStartThread(AcctRecord* acct)
{
    if (!acct)
        return 0;
    // One fetch per account, also against a local pick-up starting at the same moment.
    if (!acct_fetch_claim(acct))
        return 0;
    acct_fetch_thread_enter(acct);
    int tid = PlatBeginThread(pop_fetch_thread, 128 * 1024, acct);
    if (tid <= 0)
    {
        acct_fetch_thread_leave(acct);
        acct_fetch_release(acct);
        return 0;
    }
    return tid;
}
