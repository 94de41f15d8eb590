// Connection slots and connection objects: acquiring and releasing, connecting, and the line
// primitives over a non-blocking socket whose waits end when the thread is asked to end.
#include "transport/conn.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "core/log.h"
#include "core/msgbox.h"
#include "core/oswin.h"
#include "core/sem.h"
#include "core/timer.h"
#include "core/utils_str.h"
#include "core/winops.h"
#include "platform/dos/dos_internal.h"
#include "store/acct.h"
#include "transport/neterr.h"
#include "transport/script.h"
#include "transport/tunnel.h"

namespace {

// The most one receive call takes from the socket.
constexpr int kRecvChunk = 16384;

// Indexed by protocol number, so the order has to follow the CONN_PROTO_ constants. The names end
// up in log lines, titles and the slot mutex names.
const char* const kProtoNames[CONN_PROTO_COUNT] = {"none", "SMTP", "POP", "IMAP", "NNTP"};

// One keyword a server may announce and the bit recorded for it. Two words may share a bit: AUTH
// and SASL both give CAP_AUTH, STARTTLS and STLS both give CAP_STARTTLS.
struct KeywordRow
{
    const char* word;
    uint32_t bit;
    // Stays 0 until fill_hashes has run. find_bit compares this field alone, so a lookup before
    // that would find nothing.
    uint32_t hash;
};

// The first row matches nothing.
KeywordRow g_caps[] = {
    {"", 0, 0},
    {"PIPELINING", CAP_PIPELINING, 0}, {"AUTH", CAP_AUTH, 0}, {"STARTTLS", CAP_STARTTLS, 0},
    {"DSN", CAP_DSN, 0}, {"SIZE", CAP_SIZE, 0}, {"TURN", CAP_TURN, 0}, {"ATRN", CAP_ATRN, 0},
    {"ETRN", CAP_ETRN, 0}, {"NO_SOLICITING", CAP_NO_SOLICITING, 0}, {"HELP", CAP_HELP, 0},
    {"8BITMIME", CAP_8BITMIME, 0}, {"ENHANCEDSTATUSCODES", CAP_ENHANCEDSTATUSCODES, 0},
    {"ONEX", CAP_ONEX, 0}, {"XUSR", CAP_XUSR, 0}, {"SASL", CAP_AUTH, 0}, {"STLS", CAP_STARTTLS, 0},
    {"TOP", CAP_TOP, 0}, {"LAST", CAP_LAST, 0}, {"UIDL", CAP_UIDL, 0}, {"PASS", CAP_PASS, 0},
    {"USER", CAP_USER, 0}, {"APOP", CAP_APOP, 0}, {"RESP-CODES", CAP_RESP_CODES, 0},
    {"AUTH-RESP-CODES", CAP_AUTH_RESP_CODES, 0}, {"EXPIRE", CAP_EXPIRE, 0},
    {"LOGIN-DELAY", CAP_LOGIN_DELAY, 0}, {"IMPLEMENTATION", CAP_IMPLEMENTATION, 0},
};

KeywordRow g_sasl[] = {
    {"", 0, 0},
    {"DIGEST-MD5", SASL_DIGEST_MD5, 0}, {"CRAM-MD5", SASL_CRAM_MD5, 0}, {"LOGIN", SASL_LOGIN, 0},
    {"PLAIN", SASL_PLAIN, 0}, {"GSSAPI", SASL_GSSAPI, 0}, {"MSN", SASL_MSN, 0},
    {"NTLM", SASL_NTLM, 0}, {"XOAUTH", SASL_XOAUTH, 0},
};

// Every public entry that needs the hashes goes through this flag, so the tables are written once
// and only read afterwards.
std::once_flag g_hash_once;
// Shared by all accounts and protocols. It is raised before use, so the first connection gets
// number 1.
std::atomic<int> g_seq{0};

// Guards the map only. The ConnAcct records it points to are used after the lock is dropped.
std::mutex g_acct_mtx;
// Keyed by the address of the account record. ConnectionAcct adds entries on demand and
// ConnectionFreeAcct takes them out.
std::map<AcctRecord*, ConnAcct*> g_accts;

void fill_hashes()
{
    for (auto& r : g_caps)
        r.hash = r.word[0] ? UtilsStrHash(r.word, 0, nullptr) : 0;
    for (auto& r : g_sasl)
        r.hash = r.word[0] ? UtilsStrHash(r.word, 0, nullptr) : 0;
}

// Returns the bit of the row whose hash equals that of the word, or 0 for an empty or unknown
// word, so callers can OR the result in without a check.
uint32_t find_bit(const KeywordRow* rows, size_t n, const char* word)
{
    if (!*word)
        return 0;
    uint32_t h = UtilsStrHash(word, 0, nullptr);
    // Starts at 1 to pass over the placeholder row.
    for (size_t i = 1; i < n; i++)
        if (rows[i].hash == h)
            return rows[i].bit;
    return 0;
}

// Clears the whole slot, including its mutex, statistics and connection list. A caller that wants
// to keep one of these has to save it first, as ConnectionInitAcct does with the mutex.
void slot_template(ConnectionSlot* s)
{
    std::memset(s, 0, sizeof *s);
    s->available = 8;
}

std::mutex g_slot_make_mtx;

// Creates the slot mutex when missing; logs and reports a failure once per attempt. Threads
// taking their first connection together make it once.
void slot_mutex_make(AcctRecord* acct, int protocol, ConnectionSlot* s)
{
    std::lock_guard<std::mutex> g(g_slot_make_mtx);
    // Tested under the lock: a thread that waited while another one created the mutex finds it
    // here and leaves.
    if (s->mutex)
        return;
    // With the directory "mail" and POP the name becomes "mail\POP_mtx1", so each account
    // directory and protocol has its own mutex.
    char name[300];
    std::snprintf(name, sizeof name, "%s\\%s_mtx1", acct->dir ? acct->dir : "", kProtoNames[protocol]);
    if (MutexCreate(&s->mutex, name) != SEM_RC_DONE)
    {
        log_vwrite(1, LOG_TYPE_FATAL,
                   "connection_mtx_conn_acquire [%s]: Creating mutex failed for Protocol. mutex name [%s]",
                   acct->name ? acct->name : "", name);
        UtilsErrorNoteTitle("Error", "Connection Init ",
                            "Failed to create Mutex for an account protocol. See logfile.log");
    }
}

// Looks the slot up through the account each time. It indexes with the protocol unchecked, which
// holds because ConnectionAcquire lets only known protocols into an object.
ConnectionSlot* slot_of(ConnectionObject* c)
{
    ConnAcct* a = ConnectionAcct(c->acct);
    return &a->slots[c->protocol];
}

// Wipes every pointer in the object, so it has to run before the text buffers and the account are
// attached.
void conn_template(ConnectionObject* c)
{
    std::memset(c, 0, sizeof *c);
    c->default_timeout = 120;
    c->timeout_sec = 120;
}

// The lock under which a connection's socket is set, closed, and shut by another thread: a
// shut never reaches a descriptor number that was closed and given to someone else.
std::mutex& sock_mutex()
{
    static std::mutex m;
    return m;
}

bool is_shut(const ConnectionObject* c)
{
    // Atomic because ConnectionShutdown sets the flag from another thread, while this read does
    // not take sock_mutex.
    return __atomic_load_n(&c->shut, __ATOMIC_SEQ_CST) != 0;
}

// A session ended by ConnectionShutdown fails on purpose: no network log entry for that.
void neterr(ConnectionObject* c, const char* title, const char* detail)
{
    if (is_shut(c))
        log_vwrite(4, LOG_TYPE_INFO, "%s<%d>: %s (the connection was shut down)", kProtoNames[c->protocol], c->seq,
                   title);
    else
        NetErr(c->acct, title, detail);
}

void status(StatusCallback cb, ConnectionObject* c, const char* text)
{
    if (cb)
        cb(text, c->acct);
}

// Taken from the steady clock, so a change of the system time neither shortens nor stretches a
// deadline.
int64_t now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The reply to a command (or the greeting) must be complete within twice the receive time-out,
// however slowly it trickles in.
void start_reply_deadline(ConnectionObject* c)
{
    // With a time-out of 120 seconds the deadline lies 240000 ms ahead. A time-out of 0 or less
    // falls back to default_timeout.
    c->deadline_ms = now_ms() + 2000LL * (c->timeout_sec > 0 ? c->timeout_sec : c->default_timeout);
}

// Setting the field to 0 under the same lock makes a second call harmless and shows a concurrent
// ConnectionShutdown that there is no descriptor left to shut.
void close_socket(ConnectionObject* c)
{
    std::lock_guard<std::mutex> g(sock_mutex());
    if (c->sock > 0)
        ::close(c->sock);
    c->sock = 0;
}

} // namespace

const char* ConnectionProtocolName(int protocol)
{
    return protocol >= 0 && protocol < CONN_PROTO_COUNT ? kProtoNames[protocol] : "none";
}

// Finds the connection record of an account, or creates it with default slots on first use. The
// pointer stays valid until ConnectionFreeAcct, so callers keep using it without the lock.
ConnAcct* ConnectionAcct(AcctRecord* acct)
{
    if (!acct)
        return nullptr;
    std::lock_guard<std::mutex> g(g_acct_mtx);
    // A reference into the map: a missing key is inserted as null and filled in below under the
    // same lock, so two threads cannot create two records for one account.
    ConnAcct*& a = g_accts[acct];
    if (!a)
    {
        a = static_cast<ConnAcct*>(std::calloc(1, sizeof(ConnAcct)));
        // Stays -1 until ConnectionLocalHostname has got a name from the system, which sets it to
        // 0.
        a->host_id = -1;
        for (auto& s : a->slots)
            slot_template(&s);
    }
    return a;
}

// Unlike ConnectionAcct this never creates a record. A null account is simply not found, since no
// null key is ever inserted.
ConnAcct* ConnectionAcctFind(const AcctRecord* acct)
{
    std::lock_guard<std::mutex> g(g_acct_mtx);
    auto it = g_accts.find(const_cast<AcctRecord*>(acct));
    return it == g_accts.end() ? nullptr : it->second;
}

// Puts every slot of the account back to its start state. The count of places in use and the
// connection list are cleared too, so it belongs before the first connection or after the last one
// is released.
void ConnectionInitAcct(AcctRecord* acct)
{
    std::call_once(g_hash_once, fill_hashes);
    if (!acct)
        return;
    ConnAcct* a = ConnectionAcct(acct);
    for (int i = 0; i < CONN_PROTO_COUNT; i++)
    {
        // A second set-up of the same account gives its slots fresh statistics.
        UtilsDataStatFree(a->slots[i].run_stat);
        UtilsDataStatFree(a->slots[i].kept_stat);
        // Carried over the reset: other threads may know this mutex, and a cleared pointer would
        // make slot_mutex_make create a second one under the same name.
        SemRecord* mutex = a->slots[i].mutex;
        slot_template(&a->slots[i]);
        a->slots[i].mutex = mutex;
        a->slots[i].run_stat = UtilsDataStatInit();
        a->slots[i].kept_stat = UtilsDataStatInit();
    }
    // SMTP alone takes its number of places from the account, with at least 1; the other slots
    // keep the 8 of the template. A setting of 0 thus still allows one sending connection.
    a->slots[CONN_PROTO_SMTP].available = acct->smtp_send_conn_max > 0 ? acct->smtp_send_conn_max : 1;
}

// Takes the record out of the map and frees it with its statistics and mutexes. Connection objects
// in the slots are not freed here, so they have to be released first; ConnectionRelease would
// otherwise look up a fresh, empty record.
void ConnectionFreeAcct(AcctRecord* acct)
{
    ConnAcct* a = nullptr;
    {
        std::lock_guard<std::mutex> g(g_acct_mtx);
        auto it = g_accts.find(acct);
        if (it == g_accts.end())
            return;
        a = it->second;
        // Removed while the lock is held, so no later lookup can return the record that is freed
        // below.
        g_accts.erase(it);
    }
    for (int i = 0; i < CONN_PROTO_COUNT; i++)
    {
        ConnectionSlot& s = a->slots[i];
        UtilsDataStatFree(s.run_stat);
        UtilsDataStatFree(s.kept_stat);
        // Slot 0 stands for no protocol and never gets a mutex, as ConnectionAcquire refuses that
        // number.
        if (i >= 1 && s.mutex)
            MutexClose(s.mutex);
    }
    std::free(a->transient_dir);
    std::free(a);
}

// Gives out a place in the slot, waiting while all are taken. The mutex is the gate: it is
// released again while places remain, but the taker of the last place keeps it, and the next
// caller blocks on it until ConnectionRelease. The result is a fresh, unconnected object, or null
// for a bad argument, an interrupted wait or short memory.
ConnectionObject* ConnectionAcquire(AcctRecord* acct, int protocol)
{
    if (!acct || (protocol != CONN_PROTO_SMTP && protocol != CONN_PROTO_POP && protocol != CONN_PROTO_NNTP))
        return nullptr;
    std::call_once(g_hash_once, fill_hashes);
    ConnectionSlot* s = &ConnectionAcct(acct)->slots[protocol];
    slot_mutex_make(acct, protocol, s);
    if (s->mutex && MutexAcquire(s->mutex, -1) != SEM_RC_DONE)
        return nullptr; // interrupted: the thread is ending
    auto* c = static_cast<ConnectionObject*>(std::calloc(1, sizeof(ConnectionObject)));
    UtilsStrBuf* rt = c ? UtilsStrBufCreate() : nullptr;
    UtilsStrBuf* rp = c ? UtilsStrBufCreate() : nullptr;
    if (!c || !rt || !rp)
    {
        log_write(1, LOG_TYPE_FATAL, "ConnectionAcquire: No memory available to create connection object");
        UtilsStrBufFree(rt);
        UtilsStrBufFree(rp);
        std::free(c);
        // No place has been counted yet, so giving the mutex back is enough. Keeping it would
        // block later callers for this slot.
        MutexRelease(s->mutex);
        return nullptr;
    }
    conn_template(c);
    c->seq = ++g_seq;
    s->last_seq = c->seq;
    // Count and list change only after the acquire above, so two takers cannot get the same place.
    s->used++;
    c->recv_text = rt;
    c->reply_text = rp;
    c->acct = acct;
    c->protocol = protocol;
    c->cmd = c->cmd_buf;
    c->thread = UtilsThreadId();
    // Walks the link fields rather than the objects, so an empty list needs no case of its own:
    // the new object is stored in whichever link is null.
    ConnectionObject** tail = &s->connections;
    while (*tail)
        tail = &(*tail)->next;
    *tail = c;
    log_vwrite(4, LOG_TYPE_INFO, "ConnectionAcquire(%02d)<%d>: %s used/avail [%ld/%ld]", c->thread, c->seq,
               kProtoNames[protocol], (long)s->used, (long)s->available);
    // With 8 places, takers 1 to 7 release the mutex here and the 8th keeps it. With an SMTP limit
    // of 1 the first taker already keeps it, so that account's sends run one after another.
    if (s->used < s->available)
        MutexRelease(s->mutex);
    return c;
}

// Gives the place back, closes the socket and frees the object, which must not be touched
// afterwards. Queued commands are wiped, not sent, and the dial end is not signalled;
// ConnectionDisconnect does both and comes first.
void ConnectionRelease(ConnectionObject* conn)
{
    if (!conn)
        return;
    ConnectionSlot* s = slot_of(conn);
    slot_mutex_make(conn->acct, conn->protocol, s);
    // For the thread that took the last place this is a second, nested hold, which is why two
    // releases follow at the end.
    bool owned = s->mutex && MutexAcquire(s->mutex, -1) == SEM_RC_DONE;
    s->used--;
    for (ConnectionObject** p = &s->connections; *p; p = &(*p)->next)
        if (*p == conn)
        {
            *p = conn->next;
            break;
        }
    close_socket(conn);
    UtilsStrBufFree(conn->recv_text);
    UtilsStrBufFree(conn->reply_text);
    // Queued lines can carry a password. explicit_bzero is used because a plain memset just before
    // free may be optimised away.
    if (conn->out_buf)
        explicit_bzero(conn->out_buf, static_cast<size_t>(conn->out_len));
    std::free(conn->out_buf);
    // The command buffer and the last reply piece lie inside the object and are wiped with it.
    explicit_bzero(conn, sizeof *conn);
    std::free(conn);
    if (owned)
        MutexRelease(s->mutex);
    // The hold of the taker of the last place; a thread that is not the owner is ignored.
    MutexRelease(s->mutex);
}

// Resolves the account's server, opens the socket and waits for the connection, reporting each
// step through cb. It returns 1 with the state established and the greeting's deadline running,
// otherwise 0. Only SMTP and POP have server settings here; other protocols get 0.
int ConnectionConnect(ConnectionObject* conn, StatusCallback cb)
{
    if (!conn || !cb)
        return 0;
    // The counterpart, custom_dial_end, is called in ConnectionDisconnect; the failure returns
    // below do not call it.
    custom_dial_begin(conn->acct);
    AcctRecord* a = conn->acct;
    const char* host;
    int port;
    int secure;
    if (conn->protocol == CONN_PROTO_SMTP)
    {
        host = a->smtp_send_serv;
        port = a->smtp_send_port;
        secure = a->smtp_use_secure;
    }
    else if (conn->protocol == CONN_PROTO_POP)
    {
        host = a->pop_recv_serv;
        port = a->pop_recv_port;
        secure = a->pop_use_secure;
    }
    else
        return 0;
    if (!host)
        host = "";
    // With the tunnel running, the connection goes to this machine instead of the server, on the
    // port set in the account.
    if (secure && SecurityTunnelRunning())
        host = "localhost";
    // Keeps the low 16 bits, so that the log and htons show the same number: 65646 becomes 110.
    port &= 0xFFFF;
    const char* pname = kProtoNames[conn->protocol];
    const char* aname = conn->acct->name ? conn->acct->name : "";
    log_vwrite(4, LOG_TYPE_INFO, "Connect%s(%02d): [%s] connecting to server [%s:%d]", pname, conn->thread, aname, host,
               port);
    status(cb, conn, " Resolving hostname...");
    // Forgets unread bytes of an earlier session; equal positions make the next ConnectionRecvLine
    // read from the socket.
    conn->read_pos = 0;
    conn->recv_len = 0;

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // A dotted IPv4 address is used as it stands; only other text goes to the resolver.
    if (inet_pton(AF_INET, host, &addr.sin_addr) != 1)
    {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        // An empty host counts as unresolvable without asking the resolver.
        if (!*host || getaddrinfo(host, nullptr, &hints, &res) != 0 || !res)
        {
            log_vwrite(4, LOG_TYPE_NOTICE, "Connect%s(%02d): Could not resolve hostname [%s]", pname, conn->thread,
                       host);
            status(cb, conn, " Could not resolve hostname...");
            return 0;
        }
        // Only the first address of the answer is tried.
        addr.sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
        freeaddrinfo(res);
        char num[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &addr.sin_addr, num, sizeof num);
        log_vwrite(4, LOG_TYPE_INFO, "Connect%s(%02d): hostname [%s] -> [%s]", pname, conn->thread, host, num);
    }
    status(cb, conn, " Connecting to server...");
    conn->state = CONN_STATE_CONNECTING;
    // Non-blocking, so that all waiting happens in plat_poll, which can end early. Close-on-exec
    // keeps the descriptor out of programs started meanwhile.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
    {
        // Saved at once, since the status callback and the logging may change errno.
        int e = errno;
        status(cb, conn, " ERROR: Check error log");
        log_vwrite(1, LOG_TYPE_ERROR, "Connect%s(%02d): socket() error[%d]: [%s]", pname, conn->thread, e,
                   std::strerror(e));
        char title[29];
        std::snprintf(title, sizeof title, "%s Socket Error", pname);
        neterr(conn, title, "Could not open socket");
        return 0;
    }
    if (fd == 0)
    {
        // 0 means "no socket" in the record: keep the descriptor above it.
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
        ::close(fd);
        fd = moved;
    }
    {
        // From here on ConnectionShutdown can reach the socket. A shut that came earlier left only
        // its flag, which is checked after the wait.
        std::lock_guard<std::mutex> g(sock_mutex());
        conn->sock = fd;
    }
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // An account value of 0 means the default of 120 seconds.
    conn->timeout_sec = a->timeout_recv ? a->timeout_recv : 120;
    conn->timeout_usec = 0;

    int err = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    {
        err = errno;
        // The normal answer of a non-blocking connect: the attempt goes on and its outcome has to
        // be waited for.
        if (err == EINPROGRESS)
        {
            // The kernel's own connect limit applies; the wait ends early when the thread ends.
            pollfd p{fd, POLLOUT, 0};
            if (plat_poll(&p, 1, -1) < 0)
                err = errno;
            else
            {
                // A socket also turns writable when the attempt failed, so the poll alone proves
                // nothing. SO_ERROR holds the real outcome, 0 for connected.
                socklen_t len = sizeof err;
                if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                    err = errno;
            }
        }
    }
    // Shut while it connected (before the socket could take the shut): no session.
    if (is_shut(conn))
    {
        log_vwrite(4, LOG_TYPE_INFO, "Connect%s(%02d): the connection was shut down", pname, conn->thread);
        conn->state = CONN_STATE_CLOSED;
        close_socket(conn);
        return 0;
    }
    if (err == 0)
    {
        conn->state = CONN_STATE_ESTABLISHED;
        // The server speaks first, so the time for its greeting runs from here.
        start_reply_deadline(conn);
        log_vwrite(4, LOG_TYPE_INFO, "Connect%s(%02d): Connected", pname, conn->thread);
        return 1;
    }
    char text[256];
    std::snprintf(text, sizeof text, " Couldn't connect (err:%d - %s)", err, std::strerror(err));
    status(cb, conn, text);
    char num[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &addr.sin_addr, num, sizeof num);
    log_vwrite(1, LOG_TYPE_ERROR, "Connect%s(%02d): connect(%s:%d) error[%d]: [%s]", pname, conn->thread, num, port,
               err, std::strerror(err));
    neterr(conn, "Connection Failure", text);
    conn->state = CONN_STATE_OTHER_ERROR;
    close_socket(conn);
    return 0;
}

// Ends a session from another thread. It only shuts the socket, which wakes the owner's wait;
// closing and freeing stay with the owner. The caller has to make sure that the object is not
// released meanwhile.
int ConnectionShutdown(ConnectionObject* conn)
{
    if (!conn)
        return 0;
    std::lock_guard<std::mutex> g(sock_mutex());
    // Set before the socket is shut, so the woken thread already finds the flag and neterr stays
    // out of the network error log.
    __atomic_store_n(&conn->shut, 1, __ATOMIC_SEQ_CST);
    if (conn->sock > 0)
        ::shutdown(conn->sock, SHUT_RDWR);
    return 1;
}

// Ends the session but keeps the object and its place in the slot until ConnectionRelease.
int ConnectionDisconnect(ConnectionObject* conn)
{
    if (!conn)
        return 0;
    log_vwrite(4, LOG_TYPE_INFO, "ConnectionDisconnect%s(%02d)<%d>: click", kProtoNames[conn->protocol], conn->thread,
               conn->seq);
    // Comes before the shutdown so that a last queued command still goes out. When the session is
    // no longer established this only wipes the queue.
    ConnectionFlush(conn);
    if (conn->state == CONN_STATE_ESTABLISHED && conn->sock > 0)
        ::shutdown(conn->sock, SHUT_RDWR);
    close_socket(conn);
    conn->state = CONN_STATE_CLOSED;
    custom_dial_end(conn->acct);
    return 1;
}

// Fills the command buffer without sending. Text beyond CONN_CMD_MAX characters is cut off.
void ConnectionFormatCommand(ConnectionObject* conn, const char* fmt, ...)
{
    if (!conn)
        return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(conn->cmd_buf, CONN_CMD_MAX + 1, fmt, ap);
    va_end(ap);
}

// Sets the text that logs show in place of the command, for lines that carry a password. It holds
// for one command, since send_command clears it, so it is set anew before each such send. Null or
// "" shows the command itself.
void ConnectionMaskCommand(ConnectionObject* conn, const char* shown)
{
    if (!conn)
        return;
    std::snprintf(conn->cmd_shown, sizeof conn->cmd_shown, "%s", shown ? shown : "");
}

// The pointer leads into the object and its text changes with the next format or mask.
const char* ConnectionCommandShown(const ConnectionObject* conn)
{
    if (!conn)
        return "";
    return conn->cmd_shown[0] ? conn->cmd_shown : conn->cmd_buf;
}

namespace {

// Writes n bytes to the socket: 2 all written, -1 socket error, -2 time-out (state, log line
// and network log entry set for both).
int write_all(ConnectionObject* conn, const char* data, size_t n)
{
    const char* pname = kProtoNames[conn->protocol];
    size_t done = 0;
    while (done < n)
    {
        // Each wait has its own 120 seconds, independent of the account's receive time-out, so a
        // long text may take longer in all as long as the peer keeps taking bytes.
        pollfd p{conn->sock, POLLOUT, 0};
        int r = plat_poll(&p, 1, 120 * 1000);
        if (r == 0)
        {
            conn->state = CONN_STATE_TIMEDOUT;
            log_vwrite(1, LOG_TYPE_ERROR, "%sSendLine<%d>: connection timed out. Cmd [%s]", pname, conn->seq,
                       ConnectionCommandShown(conn));
            neterr(conn, "Error Sending Text To Server", ConnectionCommandShown(conn));
            return -2;
        }
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE could end the whole process.
        ssize_t w = r < 0 ? -1 : ::send(conn->sock, data + done, n - done, MSG_NOSIGNAL);
        // Only an interrupted or refused send is retried. An interrupted poll (r below 0) is not,
        // so a thread asked to end leaves the loop.
        if (w < 0 && r > 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (w < 0)
        {
            int e = errno;
            conn->state = CONN_STATE_BROKEN;
            log_vwrite(1, LOG_TYPE_ERROR, "%sSendLine<%d>: error[%d]: [%s]", pname, conn->seq, e, std::strerror(e));
            neterr(conn, "Error Sending Text To Server", ConnectionCommandShown(conn));
            return -1;
        }
        // A send may take only part: if 2000 of 5000 bytes went out, the next round goes on at
        // offset 2000.
        done += static_cast<size_t>(w);
    }
    return 2;
}

// The command buffer with CR LF into dst (CONN_BUF_SIZE bytes): its length, also in cmd_len.
size_t line_of(ConnectionObject* conn, char* dst)
{
    // The command's own line end is cut first, so that CR LF does not stand there twice.
    UtilsStrCutEol(conn->cmd_buf);
    // Leaves room for CR LF within CONN_BUF_SIZE. No terminating NUL is written; the returned
    // length is what counts.
    const size_t n = std::min(std::strlen(conn->cmd_buf), static_cast<size_t>(CONN_BUF_SIZE - 3));
    std::memcpy(dst, conn->cmd_buf, n);
    dst[n] = '\r';
    dst[n + 1] = '\n';
    conn->cmd_len = static_cast<int32_t>(n + 2);
    return n + 2;
}

// Appends the command buffer with CR LF to the queue: false when memory is short.
bool queue_command(ConnectionObject* conn)
{
    if (!conn->out_buf)
    {
        // One full line of room beyond CONN_SEND_CHUNK: send_command empties the queue once it
        // reaches that size, so before each append it is shorter and the next line fits without a
        // check. The buffer is kept until ConnectionRelease.
        conn->out_buf = static_cast<char*>(std::malloc(CONN_SEND_CHUNK + CONN_BUF_SIZE));
        if (!conn->out_buf)
        {
            log_alloc_error("ConnectionQueueLine", CONN_SEND_CHUNK + CONN_BUF_SIZE);
            return false;
        }
        conn->out_len = 0;
    }
    conn->out_len += static_cast<int32_t>(line_of(conn, conn->out_buf + conn->out_len));
    return true;
}

// Writes the queue and empties it; a command's secret does not stay in memory.
int write_queue(ConnectionObject* conn)
{
    if (!conn->out_buf || conn->out_len == 0)
        return 2;
    int r = write_all(conn, conn->out_buf, static_cast<size_t>(conn->out_len));
    // Emptied after a failure too, so a half-sent queue is never sent again.
    explicit_bzero(conn->out_buf, static_cast<size_t>(conn->out_len));
    conn->out_len = 0;
    // The time for the reply starts when the last queued byte has gone out, not when the command
    // was queued.
    if (r == 2)
        start_reply_deadline(conn);
    return r;
}

// Queues the command and writes the queue when full (or always with now set).
int send_command(ConnectionObject* conn, bool now)
{
    if (!conn || conn->state != CONN_STATE_ESTABLISHED)
    {
        // The mask goes even when nothing is sent; otherwise it would stand in the log for the
        // next command.
        if (conn)
            conn->cmd_shown[0] = 0;
        return 0;
    }
    int result = -1;
    if (queue_command(conn))
        result = now || conn->out_len >= CONN_SEND_CHUNK ? write_queue(conn) : 2;
    else
    {
        // No room for a queue: what is queued goes first, then the line by itself.
        result = write_queue(conn);
        // Only after the queue went out whole, so the commands reach the server in the order they
        // were given.
        if (result == 2)
        {
            char out[CONN_BUF_SIZE];
            result = write_all(conn, out, line_of(conn, out));
            explicit_bzero(out, sizeof out);
            if (result == 2)
                start_reply_deadline(conn);
        }
    }
    // Cleared last, because the failure paths of write_all still need the masked text.
    conn->cmd_shown[0] = 0;
    return result;
}

} // namespace

// Sends the command together with everything queued before it: 2 when all was written, 0 when not
// connected, -1 on a socket error or short memory, -2 on a time-out.
int ConnectionSendLine(ConnectionObject* conn)
{
    return send_command(conn, true);
}

// For commands sent in a row without waiting for each reply. Here 2 may mean merely queued, so a
// write failure can turn up only at a later send, flush or receive.
int ConnectionQueueLine(ConnectionObject* conn)
{
    return send_command(conn, false);
}

// An empty queue counts as success, even on a closed connection.
int ConnectionFlush(ConnectionObject* conn)
{
    if (!conn || !conn->out_buf || conn->out_len == 0)
        return 2;
    if (conn->state != CONN_STATE_ESTABLISHED)
    {
        // The session is gone: the queue is dropped so that its commands cannot slip into a later
        // one.
        explicit_bzero(conn->out_buf, static_cast<size_t>(conn->out_len));
        conn->out_len = 0;
        return 0;
    }
    return write_queue(conn);
}

// Replaces the running deadline; 0 or less removes it, which leaves only the time-out of each
// single wait. The next successful write of commands sets a new one.
void ConnectionSetDeadline(ConnectionObject* conn, long seconds)
{
    if (conn)
        conn->deadline_ms = seconds > 0 ? now_ms() + 1000LL * seconds : 0;
}

// One wait and read; *only_nul is set when what came was NUL bytes alone (all dropped).
static int recv_buffer_once(ConnectionObject* conn, int max, bool* only_nul)
{
    if (!conn)
        return 0;
    // A reply answers what was sent: the queue goes out before the wait.
    if (conn->out_len > 0)
    {
        // A time-out is passed on as -2, any other send failure becomes 0.
        int w = ConnectionFlush(conn);
        if (w != 2)
            return w == -2 ? -2 : 0;
    }
    const char* pname = kProtoNames[conn->protocol];
    // What was left of the previous receive is lost from here on, so a reader has to use it up
    // first, as ConnectionRecvLine does.
    conn->read_pos = 0;
    conn->reply_piece_len = 0;
    conn->recv_area[0] = 0;
    UtilsStrBufSet(conn->recv_text, "");
    // Reads go through a larger area of the thread's own, so a long reply takes few calls.
    static thread_local char area[kRecvChunk + 1];
    // The area has one byte more than this limit, for the terminating NUL.
    if (max > kRecvChunk)
        max = kRecvChunk;
    if (max < 1)
        max = 1;
    // A failed receive: the state, a log line and the network log entry.
    auto fail = [&](int state, int result, const char* what, const char* detail) {
        conn->state = state;
        log_vwrite(1, LOG_TYPE_ERROR, "%sRecvBuffer<%d>: %s", pname, conn->seq, what);
        neterr(conn, "Error", detail);
        return result;
    };
    // Reads errno before anything else, as formatting and logging may change it.
    auto fail_errno = [&](const char* call) {
        int e = errno;
        char what[200];
        std::snprintf(what, sizeof what, "%s error[%d]: [%s]", call, e, std::strerror(e));
        return fail(CONN_STATE_SOCKET_ERROR, 0, what, std::strerror(e));
    };
    int result;
    // Urgent data is watched for as well: when it comes without normal data, the receive fails
    // with -5 instead of waiting on.
    pollfd p{conn->sock, POLLIN | POLLPRI, 0};
    // 120 seconds and 500000 microseconds make 120500 ms.
    long ms = conn->timeout_sec * 1000L + conn->timeout_usec / 1000;
    // The wait also ends at the reply's deadline: a server that sends a byte now and then
    // cannot hold the connection past it.
    bool by_deadline = false;
    // The shorter of time-out and remaining time wins: with a time-out of 120 seconds and a
    // deadline 30 seconds away the wait is 30000 ms.
    int64_t left = conn->deadline_ms > 0 ? conn->deadline_ms - now_ms() : ms;
    if (left < ms)
    {
        ms = static_cast<long>(left);
        by_deadline = true;
    }
    // A deadline already passed is treated as a time-out without polling, even if data is waiting.
    int r = left > 0 ? plat_poll(&p, 1, ms) : 0;
    if (r < 0)
        result = fail_errno("select()");
    else if (r == 0 && by_deadline)
        result = fail(CONN_STATE_TIMEDOUT, -2, "select() - reply not complete in time. connection timed out.",
                      "Connection timed out: the reply did not arrive in time");
    else if (r == 0)
        result = fail(CONN_STATE_TIMEDOUT, -2, "select() - connection timed out.", "Connection timed out");
    else if ((p.revents & POLLPRI) && !(p.revents & POLLIN))
        result = fail(CONN_STATE_SOCKET_ERROR, -5, "select() - selected wrong socket", "Protocol error");
    else
    {
        // An interrupted read is repeated unless the thread has been asked to end.
        ssize_t got;
        do
            got = ::recv(conn->sock, area, static_cast<size_t>(max), 0);
        while (got < 0 && errno == EINTR && !PlatThreadEndRequested());
        if (got < 0)
            result = fail_errno("read()");
        else if (got == 0)
            result = fail(CONN_STATE_BROKEN, -4, "read() - server broke connection", "Server broke connection");
        else
        {
            area[got] = 0;
            // The receive text is a C string: a NUL byte from the peer would end it early, so
            // such bytes are dropped here.
            if (std::memchr(area, 0, static_cast<size_t>(got)))
            {
                // Closes the gaps in place: the bytes a, NUL, b become "ab".
                char* w = area;
                for (ssize_t i = 0; i < got; i++)
                    if (area[i])
                        *w++ = area[i];
                *w = 0;
                *only_nul = w == area;
            }
            UtilsStrBufAppend(conn->recv_text, area);
            // Becomes 0 when only NUL bytes came; the caller tells that from a failure by
            // *only_nul.
            result = static_cast<int>(UtilsStrBufLength(conn->recv_text));
        }
    }
    // After a failed wait or read this is 0, since the text was emptied above, so no old bytes are
    // taken for new ones.
    conn->recv_len = static_cast<int32_t>(UtilsStrBufLength(conn->recv_text));
    if (result <= 0)
        log_vwrite(4, LOG_TYPE_INFO, "%sRecvBuffer<%d>: more data. front [%d], back [%d]", pname, conn->seq,
                   conn->read_pos, conn->recv_len);
    return result;
}

// Returns the number of characters now in recv_text, or 0 or less on failure: -2 time-out, -4
// closed by the server, -5 urgent data alone, 0 for the rest.
int ConnectionRecvBuffer(ConnectionObject* conn, int max)
{
    // A receive of nothing but NUL bytes is no failure: what the reader waits for is to come.
    int r;
    bool only_nul;
    // A deadline set on the connection still counts down over the rounds, so a stream of NUL bytes
    // cannot keep the loop going past it.
    do
    {
        only_nul = false;
        r = recv_buffer_once(conn, max, &only_nul);
    } while (r == 0 && only_nul);
    return r;
}

// Collects one line over as many receives as it takes and drops its line end. It returns 2 for a
// line, or for a piece when line_more is set, and 1 when the connection failed; reply_text may
// then hold the part that came. Bytes after the line feed stay in recv_text for the next call.
int ConnectionRecvLine(ConnectionObject* conn)
{
    if (!conn)
        return 0;
    UtilsStrBufSet(conn->reply_text, "");
    conn->reply_line[0] = 0;
    conn->reply_piece_len = 0;
    conn->line_more = 0;
    if (conn->state != CONN_STATE_ESTABLISHED)
        return 1;
    std::string line;
    // Kept across receives, because CR and LF may arrive apart: after "OK\r" a following "\n" adds
    // no text, and the flag still says that a CR came before it.
    bool saw_cr = false;
    int result = 1;
    for (;;)
    {
        if (conn->read_pos >= conn->recv_len)
        {
            if (ConnectionRecvBuffer(conn, kRecvChunk) < 1)
                break;
        }
        const char* data = UtilsStrBufData(conn->recv_text) + conn->read_pos;
        size_t avail = static_cast<size_t>(conn->recv_len - conn->read_pos);
        const char* lf = static_cast<const char*>(std::memchr(data, '\n', avail));
        size_t take = lf ? static_cast<size_t>(lf - data) : avail;
        // A line never grows past the cap: message text goes on in the next piece, a reply
        // that long is no reply.
        bool full = false;
        // A CR right before the line feed is not counted, so a line of exactly CONN_LINE_MAX
        // characters with CR LF still fits.
        size_t cr_end = lf && take && data[take - 1] == '\r' ? 1 : 0;
        if (line.size() + take - cr_end > CONN_LINE_MAX)
        {
            // Takes just what fills the line up to the cap. The rest, with its line feed, stays
            // unread for the next call.
            take = CONN_LINE_MAX - line.size();
            lf = nullptr;
            full = true;
        }
        // Carriage returns are dropped wherever they stand.
        for (size_t at = 0; at < take;)
        {
            // Copies the stretches between the CRs: "a\rb\r" adds "ab".
            const char* cr = static_cast<const char*>(std::memchr(data + at, '\r', take - at));
            size_t end = cr ? static_cast<size_t>(cr - data) : take;
            line.append(data + at, end - at);
            at = cr ? end + 1 : take;
        }
        if (take)
            saw_cr = data[take - 1] == '\r';
        conn->read_pos += static_cast<int32_t>(take);
        if (lf)
        {
            // Steps over the line feed, which take does not include.
            conn->read_pos++;
            if (!saw_cr)
                log_vwrite(3, LOG_TYPE_NOTICE, "ConnectionRecvLine(%02d): Improper line terminator, LF only",
                           conn->thread);
            result = 2;
            break;
        }
        if (full)
        {
            // With line_split set the reader accepts long lines in pieces, and line_more tells it
            // that the same line goes on. Without it the connection is put in an error state,
            // which makes later sends and line reads refuse.
            if (conn->line_split)
            {
                conn->line_more = 1;
                result = 2;
                break;
            }
            conn->state = CONN_STATE_OTHER_ERROR;
            log_vwrite(1, LOG_TYPE_ERROR, "%sRecvLine<%d>: reply line longer than [%d] characters; connection given up",
                       kProtoNames[conn->protocol], conn->seq, (int)CONN_LINE_MAX);
            neterr(conn, "Error", "Protocol error: reply line too long");
            // Emptied so that the start of an overlong line is not taken for a reply.
            line.clear();
            break;
        }
    }
    // reply_text holds the whole line; reply_line its last piece of at most CONN_READ_MAX.
    UtilsStrBufSet(conn->reply_text, line.c_str());
    // Start of the last piece. With N for CONN_READ_MAX, a line of 2N + 10 characters gives offset
    // 2N and a piece of 10. The - 1 makes a line of exactly 2N give a full last piece from N
    // rather than an empty one.
    size_t from = line.empty() ? 0 : (line.size() - 1) / CONN_READ_MAX * CONN_READ_MAX;
    int piece = static_cast<int>(line.size() - from);
    std::memcpy(conn->reply_line, line.data() + from, static_cast<size_t>(piece));
    conn->reply_line[piece] = 0;
    conn->reply_piece_len = piece;
    if (UtilsStrBufLength(conn->reply_text) > CONN_READ_MAX)
        log_vwrite(3, LOG_TYPE_NOTICE, "ConnectionRecvLine(%02d): Line length [%4d] exceeds RFC maximum [%d]",
                   conn->thread, (int)UtilsStrBufLength(conn->reply_text), CONN_READ_MAX);
    return result;
}

// Fills buf with this machine's name, cut to size, and returns buf, or null for bad arguments. The
// name is looked up once per account and then comes from the cache; the first call can take a
// while, as it may sleep and ask the resolver.
char* ConnectionLocalHostname(ConnectionObject* conn, char* buf, int size)
{
    if (!conn || !buf || size < 1)
        return nullptr;
    ConnAcct* a = ConnectionAcct(conn->acct);
    if (a->host_name[0])
    {
        std::snprintf(buf, static_cast<size_t>(size), "%s", a->host_name);
        log_vwrite(4, LOG_TYPE_INFO, "ConnectionLocalHostname(%02d)<%d>: hostname cached [%s]", conn->thread, conn->seq,
                   buf);
        return buf;
    }
    char name[257] = "";
    bool have = false;
    // Up to five tries with 200 ms after each failure, so about one second before "localhost" is
    // used.
    for (int i = 0; i < 5 && !have; i++)
    {
        // The last byte is left out and stays 0, since gethostname need not terminate a name that
        // it cuts.
        have = gethostname(name, sizeof name - 1) == 0 && name[0];
        if (!have)
            UtilsSleep(200);
    }
    if (!have)
    {
        log_vwrite(2, LOG_TYPE_NOTICE, "ConnectionLocalHostname<%d>: gethostid() failed. No primary network interface.",
                   conn->seq);
        std::snprintf(name, sizeof name, "localhost");
    }
    else
    {
        a->host_id = 0;
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_flags = AI_CANONNAME;
        addrinfo* res = nullptr;
        // Asks for the full canonical name. When that fails, the plain name from gethostname is
        // kept.
        int rc = getaddrinfo(name, nullptr, &hints, &res);
        if (rc == 0 && res)
        {
            // Copied before freeaddrinfo, because the canonical name belongs to the result list.
            if (res->ai_canonname && res->ai_canonname[0])
                std::snprintf(name, sizeof name, "%s", res->ai_canonname);
            freeaddrinfo(res);
        }
        else
        {
            const char* text = rc == EAI_NONAME ? "The host cannot be found"
                             : rc == EAI_AGAIN ? "Server failure"
                             : rc == EAI_FAIL ? "Non-recoverable error"
                             : rc == EAI_NODATA ? "Valid name; no data record of requested type"
                                                : "The unknown network error";
            log_vwrite(2, LOG_TYPE_NOTICE, "ConnectionLocalHostname<%d>: gethostbyaddr(%s) (DNS) failed: [%d - %s]",
                       conn->seq, name, rc, text);
        }
    }
    if (!name[0])
        std::snprintf(name, sizeof name, "localhost");
    // Limits the name to 255 characters, so the copy into the cache takes at most 256 bytes with
    // its NUL.
    name[255] = 0;
    // Whatever was found is cached, "localhost" too, so a failed lookup is not repeated for this
    // account.
    std::memcpy(a->host_name, name, std::strlen(name) + 1);
    std::snprintf(buf, static_cast<size_t>(size), "%s", name);
    log_vwrite(4, LOG_TYPE_INFO, "ConnectionLocalHostname(%02d)<%d>: hostname search [%s]", conn->thread, conn->seq,
               buf);
    return buf;
}

// Takes one announced line with its reply code already removed, as the keyword has to stand first.
// Bits add up over calls and are not cleared here. "AUTH LOGIN PLAIN" sets CAP_AUTH in
// capabilities, and SASL_LOGIN and SASL_PLAIN in sasl; an unknown keyword changes nothing.
void ConnectionParseCapability(ConnectionObject* conn, const char* line)
{
    if (!conn || !line)
        return;
    std::call_once(g_hash_once, fill_hashes);
    char word[128];
    const char* p = line;
    size_t n = std::strcspn(p, " ");
    std::snprintf(word, sizeof word, "%.*s", (int)(n < sizeof word ? n : sizeof word - 1), p);
    uint32_t bit = find_bit(g_caps, sizeof g_caps / sizeof g_caps[0], word);
    conn->capabilities |= bit;
    // Moves by the full length of the word, even if the copy was cut to fit the buffer.
    p += n;
    // Only two keywords have their arguments read: the mechanism list here, and the number after
    // SIZE below, where "SIZE 10240000" gives a max_size of 10240000 and a missing number gives 0.
    if (bit == CAP_AUTH)
    {
        while (*p)
        {
            p += std::strspn(p, " ");
            size_t m = std::strcspn(p, " ");
            // Nothing but spaces was left, so the list ends.
            if (!m)
                break;
            std::snprintf(word, sizeof word, "%.*s", (int)(m < sizeof word ? m : sizeof word - 1), p);
            conn->sasl |= find_bit(g_sasl, sizeof g_sasl / sizeof g_sasl[0], word);
            p += m;
        }
    }
    else if (bit == CAP_SIZE)
        conn->max_size = static_cast<int32_t>(std::strtol(p, nullptr, 0));
}

// Returns constant texts, which the caller must not free; a null connection has a text of its own.
const char* ConnectionStateText(const ConnectionObject* conn)
{
    if (!conn)
        return "No connection created";
    switch (conn->state)
    {
    case CONN_STATE_CLOSED: return "Connection has been closed";
    case CONN_STATE_CONNECTING: return "Connection is connecting";
    case CONN_STATE_ESTABLISHED: return "Connection established";
    case CONN_STATE_TIMEDOUT: return "Connection timed out";
    case CONN_STATE_BROKEN: return "Connection was broken";
    case CONN_STATE_SOCKET_ERROR: return "Connection socket error";
    case CONN_STATE_OTHER_ERROR: return "Some other connection error";
    case CONN_STATE_FAILURE: return "General connection failure";
    default: return "Default: No status available";
    }
}
