// Connections to mail servers: per-account, per-protocol connection slots, the connection
// object with its line-oriented send and receive primitives, the capability and SASL keyword
// tables with the parser of EHLO and CAPA reply lines, and the local host name for EHLO.
#pragma once

#include <cstdint>

struct AcctRecord;
struct SemRecord;
struct DataStat;
struct UtilsStrBuf;

// Protocol ids: the index of the account's slot; the names go into log texts and slot mutexes.
enum
{
    CONN_PROTO_NONE = 0,
    CONN_PROTO_SMTP = 1,
    CONN_PROTO_POP = 2,
    CONN_PROTO_IMAP = 3,
    CONN_PROTO_NNTP = 4,
    CONN_PROTO_COUNT = 5,
};
const char* ConnectionProtocolName(int protocol);

// Connection states.
enum
{
    CONN_STATE_FAILURE = -1,
    CONN_STATE_NEW = 0,
    CONN_STATE_CLOSED = 1,
    CONN_STATE_CONNECTING = 2,
    CONN_STATE_ESTABLISHED = 3,
    CONN_STATE_TIMEDOUT = 4,
    CONN_STATE_BROKEN = 5,
    CONN_STATE_SOCKET_ERROR = 6,
    CONN_STATE_OTHER_ERROR = 7,
};

// Capability bits (several keywords share one).
enum : uint32_t
{
    CAP_AUTH = 0x1,       // AUTH, SASL
    CAP_STARTTLS = 0x2,   // STARTTLS, STLS
    CAP_PIPELINING = 0x4,
    CAP_DSN = 0x8,
    CAP_SIZE = 0x10,
    CAP_TURN = 0x20,
    CAP_ATRN = 0x40,
    CAP_ETRN = 0x80,
    CAP_NO_SOLICITING = 0x100,
    CAP_HELP = 0x200,
    CAP_8BITMIME = 0x400,
    CAP_ENHANCEDSTATUSCODES = 0x800,
    CAP_ONEX = 0x1000,
    CAP_XUSR = 0x2000,
    CAP_TOP = 0x4000,
    CAP_LAST = 0x8000,
    CAP_UIDL = 0x10000,
    CAP_PASS = 0x20000,
    CAP_USER = 0x40000,
    CAP_APOP = 0x80000,
    CAP_RESP_CODES = 0x100000,
    CAP_AUTH_RESP_CODES = 0x200000,
    CAP_EXPIRE = 0x400000,
    CAP_LOGIN_DELAY = 0x800000,
    CAP_IMPLEMENTATION = 0x1000000,
};

// SASL mechanism bits.
enum : uint32_t
{
    SASL_DIGEST_MD5 = 0x1,
    SASL_CRAM_MD5 = 0x2,
    SASL_LOGIN = 0x4,
    SASL_PLAIN = 0x8,
    SASL_GSSAPI = 0x10,
    SASL_MSN = 0x20,
    SASL_NTLM = 0x40,
    SASL_XOAUTH = 0x80,
};

struct ConnectionObject;

// One slot per account and protocol: numbers the connections and limits how many are open.
struct ConnectionSlot
{
    int32_t last_seq;    // sequence number of the newest connection taken from this slot
    int32_t available;   // connections allowed at once (8; SMTP: SMTPSENDCONNMAX)
    int32_t used;        // connections now open
    SemRecord* mutex;    // "%s\%s_mtx1" (account directory, protocol name), made on first use
    DataStat* run_stat;  // statistics of this program run
    DataStat* kept_stat; // statistics kept across runs (xferstat.dat)
    ConnectionObject* connections; // open connections in order of acquisition
};

// Status texts of a transfer go through one of these (text, account).
typedef int (*StatusCallback)(const char* text, AcctRecord* acct);

enum
{
    CONN_BUF_SIZE = 991,
    CONN_READ_MAX = 512,
    CONN_CMD_MAX = 988,
    // The longest reply line taken; a longer one gives the connection up. Message text read in
    // pieces (line_split) comes in pieces of this size.
    CONN_LINE_MAX = 1024 * 1024,
    // Queued lines are written once they reach this many bytes.
    CONN_SEND_CHUNK = 64 * 1024,
};

struct ConnectionObject
{
    ConnectionObject* next;
    AcctRecord* acct;
    int32_t protocol;
    int32_t seq;          // process-wide connection number from 1, "<%d>" in log texts
    int32_t thread;       // id of the thread that took the connection, "(%02d)"
    uint32_t capabilities;
    uint32_t sasl;
    int32_t max_size;     // announced with SIZE
    int32_t state;
    int32_t sock;         // 0 when none
    int32_t read_pos;     // next unread character of the receive text
    int32_t recv_len;     // length of the receive text
    int32_t default_timeout;   // 120 seconds
    int32_t timeout_sec;       // receive time-out
    int32_t timeout_usec;
    int32_t reply_piece_len;   // characters in reply_line after the last receive
    int32_t cmd_len;           // command length including CR LF
    char* cmd;                 // points to cmd_buf
    char recv_area[CONN_BUF_SIZE];
    char reply_line[CONN_BUF_SIZE]; // last reply line, at most its last 512 characters
    char cmd_buf[CONN_BUF_SIZE];    // the next command, without line end
    UtilsStrBuf* recv_text;    // read from the socket and not yet consumed
    UtilsStrBuf* reply_text;   // the whole last reply line
    // The command as it may be logged: set with the command when its argument is secret, so
    // that no log line or network log entry shows the argument. Cleared after each send.
    char cmd_shown[96];
    // Steady-clock milliseconds by which the reply now awaited must be complete (0: none). Set
    // by each send and by the connect to twice the receive time-out; ConnectionSetDeadline sets
    // another for a long reply.
    int64_t deadline_ms;
    int32_t line_split;  // 1: a line longer than CONN_LINE_MAX is read in pieces
    int32_t line_more;   // set by ConnectionRecvLine when its piece is not the end of the line
    // Lines queued by ConnectionQueueLine and not yet written (made on first use).
    char* out_buf;
    int32_t out_len;
    // Set by ConnectionShutdown (from any thread): the session's waits end and it fails quietly.
    int32_t shut;
    // Messages whose header commands went ahead of their fetch (pop_queue_header_commands):
    // ahead_count of them from ahead_first on.
    int32_t ahead_first;
    int32_t ahead_count;
};

// Run-time state of an account that the transport keeps: its connection slots and the cached
// local host name. The account record is to carry these fields; until it does, each account
// gets one block on first use.
struct ConnAcct
{
    ConnectionSlot slots[CONN_PROTO_COUNT];
    char host_name[256];    // cached local host name ("" until found)
    long host_id;           // -1 until found
    char* transient_dir;    // directory of the Transient folder (header files)
};

// The transport block of an account (made on first use; NULL for NULL).
ConnAcct* ConnectionAcct(AcctRecord* acct);
// The transport block of an account when it has one (none is made); else NULL.
ConnAcct* ConnectionAcctFind(const AcctRecord* acct);

// Fills the keyword hashes on the first call; with an account sets its five slots to the
// template (available 8, SMTP SMTPSENDCONNMAX) with fresh statistics.
void ConnectionInitAcct(AcctRecord* acct);
// Frees the statistics of all five slots, the mutexes of slots 1 to 4 and the account's
// transport block. Called when the account record is released.
void ConnectionFreeAcct(AcctRecord* acct);

// A new connection of the account's slot for the protocol (SMTP, POP, NNTP), or NULL. Waits
// while the slot's limit is reached.
ConnectionObject* ConnectionAcquire(AcctRecord* acct, int protocol);
// Unlinks and frees a connection and gives its place back; NULL is ignored.
void ConnectionRelease(ConnectionObject* conn);

// 1 connected, 0 not.
int ConnectionConnect(ConnectionObject* conn, StatusCallback status);
// Shuts the connection down and closes its socket; 1 (0 for NULL).
int ConnectionDisconnect(ConnectionObject* conn);
// From another thread, while the owner still holds the connection: shuts its socket so that a
// blocked read, write or connect returns at once, and a later connect fails; the failures that
// follow make no network log entries. 1 (0 for NULL).
int ConnectionShutdown(ConnectionObject* conn);

// Sends the command buffer with CR LF, after any lines still queued: 2 all written, -1 socket
// error, -2 time-out, 0 not established.
int ConnectionSendLine(ConnectionObject* conn);
// Queues the command buffer with CR LF for a later write, and writes the queue once it holds
// CONN_SEND_CHUNK bytes: message text goes out in large writes. The next send, receive or
// disconnect writes the rest first. Results as ConnectionSendLine's.
int ConnectionQueueLine(ConnectionObject* conn);
// Writes the queued lines: results as ConnectionSendLine's (2 also when none were queued).
int ConnectionFlush(ConnectionObject* conn);
// Formats a command into the buffer, cut to CONN_CMD_MAX characters.
void ConnectionFormatCommand(ConnectionObject* conn, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Marks the command now in the buffer as secret: logs and network log entries show shown
// instead of it, until the next send.
void ConnectionMaskCommand(ConnectionObject* conn, const char* shown);
// The command as logs may show it.
const char* ConnectionCommandShown(const ConnectionObject* conn);

// Reads one reply line into reply_line and reply_text: 2 a line end was read, 1 otherwise
// (not established, the read failed, or the line grew past CONN_LINE_MAX: the connection is
// then given up), 0 for NULL. With line_split a longer line comes in pieces: 2 with line_more
// set for each piece but its last.
int ConnectionRecvLine(ConnectionObject* conn);
// The reply now awaited must be complete within seconds from now (0 or less: no deadline).
void ConnectionSetDeadline(ConnectionObject* conn, long seconds);
// One wait and read of at most max bytes into the receive text: its length (> 0), 0 socket
// error, -2 time-out (also when the deadline has passed), -4 closed by the server, -5
// exception condition.
int ConnectionRecvBuffer(ConnectionObject* conn, int max);

// The local host name into buf (size bytes); buf, or NULL for a missing connection or buffer.
char* ConnectionLocalHostname(ConnectionObject* conn, char* buf, int size);
// ORs what one EHLO or CAPA reply line announces into the connection.
void ConnectionParseCapability(ConnectionObject* conn, const char* line);
const char* ConnectionStateText(const ConnectionObject* conn);

