// POP3 commands and log-on.
#include "transport/pop3.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <sys/socket.h>
#include <strings.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/log.h"
#include "core/mainwin_hooks.h"
#include "core/utils_str.h"
#include "format/header.h"
#include "store/acct.h"
#include "platform/dos/dos.h"
#include "store/folder.h"
#include "store/message.h"
#include "transport/neterr.h"
#include "transport/rpa.h"
#include "transport/sasl.h"
#include "transport/svrview.h"

namespace {

// Numbers the header files of all connections; atomic, so two threads fetching at once do not get
// the same file name.
std::atomic<int> g_header_counter{0};

// The character after the word is checked too: "-ERR" and "-ERR no such message" are negative,
// "-ERROR" is not.
bool is_negative(const char* line)
{
    return std::strncmp(line, "-ERR", 4) == 0 && (line[4] == ' ' || line[4] == 0);
}


const char* acct_name(ConnectionObject* conn)
{
    return conn->acct && conn->acct->name ? conn->acct->name : "";
}

// A count of a reply: decimal digits only, not above the limit; the text after it in *end.
bool read_count(const char* p, long long limit, long long* value, const char** end)
{
    // Refuses an empty text, a sign and a leading blank; value and end stay untouched on failure.
    if (*p < '0' || *p > '9')
        return false;
    long long v = 0;
    for (; *p >= '0' && *p <= '9'; p++)
    {
        v = v * 10 + (*p - '0');
        // Checked after each digit, so v cannot overflow: the larger limit in use is below 2 to
        // the 47th, and ten times that still fits. With the limit 2147483647, the text
        // "2147483648" fails at its last digit.
        if (v > limit)
            return false;
    }
    *value = v;
    *end = p;
    return true;
}

} // namespace

// Reads the two numbers that replies to STAT and LIST share: "+OK 3 1200 octets" gives 3 and 1200,
// while "+OK 3" and "+OK 3 12x" fail. first may already be set when the second number fails, so
// use the values only after true.
bool pop_parse_counts(const char* line, long long* first, long long* second)
{
    if (!line || std::strncmp(line, "+OK ", 4) != 0)
        return false;
    const char* p = line + 4;
    p += std::strspn(p, " ");
    const char* end = nullptr;
    // This limit lets PopRecvGetNumMess cast the count to int without loss.
    if (!read_count(p, 0x7FFFFFFF, first, &end) || *end != ' ')
        return false;
    p = end + std::strspn(end, " ");
    if (!read_count(p, 0x7FFFFFFFFFFFLL, second, &end))
        return false;
    return *end == 0 || *end == ' ';
}

// For a reply that arrived and was not negative but cannot be parsed; pop_sendrecv_test_result
// reports lost connections and negative replies itself.
void pop_server_error(ConnectionObject* conn, HWND window, const char* desc)
{
    if (!conn)
        return;
    char sentence[300];
    std::snprintf(sentence, sizeof sentence, "The server's answer to %s cannot be read", desc ? desc : "a command");
    log_vwrite(1, LOG_TYPE_ERROR, "pop_server_error(%02d): [%s] - [%s]", conn->thread, conn->reply_line, sentence);
    pop_status(conn, window, 0, " ERROR: Check error log");
    NetErr(conn->acct, conn->reply_line, sentence);
}

// The send flag wins over the window: a window is used only for fetching, and without one the text
// goes to the main window's fetch status.
void pop_status(ConnectionObject* conn, HWND window, int send, const char* text)
{
    if (!conn)
        return;
    if (send)
        MainWinSetSendStatus(text, conn->acct);
    else if (window)
        SvrViewSetStatus(window, text);
    else
        MainWinSetFetchStatus(text, conn->acct);
}

namespace {

// The command as logs show it (the argument of PASS never); made only for a log line.
std::string shown_of(const char* cmd)
{
    return strncasecmp(cmd, "PASS ", 5) == 0 ? std::string("PASS") : std::string(cmd);
}

} // namespace

// A caller that has sent the command passes the text it kept, because the send clears the one in
// conn. With null, the command text is taken from conn.
void pop_recv_failed(ConnectionObject* conn, HWND window, int send, const char* shown)
{
    if (!conn)
        return;
    std::string cmd = shown ? shown : shown_of(ConnectionCommandShown(conn));
    log_vwrite(1, LOG_TYPE_ERROR, "pop_sendrecv_test_result(%02d): Recv connection error. Cmd [%s], stri [%s], stro [%s]",
               conn->thread, cmd.c_str(), UtilsStrBufData(conn->recv_text), UtilsStrBufData(conn->reply_text));
    pop_status(conn, window, send, " ERROR: Check error log");
}

// One step of the dialogue: sends the prepared command, reads one reply line, or both, as mode
// says. Gives 1 when it went well, 0 when the connection failed and -1 when the server refused.
// Callers must keep 0 and -1 apart wherever more replies are due, since after -1 the connection
// can still be read.
int pop_sendrecv_test_result(HWND window, ConnectionObject* conn, int mode, int cont, const char* desc, int send)
{
    if (!conn)
        return 0;
    // The command as logs show it, taken before the send, which clears it.
    bool sends = mode == POP_SENDRECV || mode == POP_SEND;
    std::string shown = sends ? shown_of(ConnectionCommandShown(conn)) : std::string();
    if (sends)
    {
        if (ConnectionSendLine(conn) != 2)
        {
            log_vwrite(1, LOG_TYPE_ERROR, "pop_sendrecv_test_result(%02d): Send connection error. Cmd [%s], stri [%s]",
                       conn->thread, shown.c_str(), UtilsStrBufData(conn->recv_text));
            pop_status(conn, window, send, " ERROR: Check error log");
            return 0;
        }
    }
    if (mode == POP_SENDRECV || mode == POP_RECV)
    {
        if (ConnectionRecvLine(conn) != 2)
        {
            pop_recv_failed(conn, window, send, sends ? shown.c_str() : nullptr);
            return 0;
        }
        // cont marks a further line of a multi-line reply. Such a line is content, so one that
        // happens to begin with -ERR must not count as a refusal.
        if (!cont && is_negative(conn->reply_line))
        {
            // An empty desc makes a refusal silent: the caller still gets -1, but nothing is
            // logged or shown.
            if (desc && *desc)
            {
                char sentence[300];
                std::snprintf(sentence, sizeof sentence, "This is the error that resulted from %s", desc);
                log_vwrite(1, LOG_TYPE_ERROR, "pop_sendrecv_test_result(%02d): Error from server - [%s] - [%s]",
                           conn->thread, UtilsStrBufData(conn->reply_text), sentence);
                pop_status(conn, window, send, " ERROR: Check error log");
                NetErr(conn->acct, conn->reply_line, sentence);
            }
            return -1;
        }
    }
    return 1;
}

// The server speaks first in POP3, so the greeting is read without sending a command. It stays in
// reply_text, where the APOP log-on finds its time stamp; no other reply may be read before it is
// used or copied.
int PopRecvConnect(ConnectionObject* conn, HWND window, StatusCallback status)
{
    if (!conn || !ConnectionConnect(conn, status))
        return 0;
    // Each command goes out at once, not held back for the acknowledgement of the last one.
    int on = 1;
    setsockopt(conn->sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (pop_sendrecv_test_result(window, conn, POP_RECV, 0, "the connection attempt", 0) != 1)
    {
        log_vwrite(1, LOG_TYPE_ERROR, "PopRecvConnect<%d>: Connection completion failed", conn->seq);
        return 0;
    }
    return 1;
}

namespace {

// PASS goes out only after USER was accepted. Both a refusal and a lost connection come back as 0.
int user_pass(ConnectionObject* conn, int send, HWND window)
{
    AcctRecord* a = conn->acct;
    pop_status(conn, window, send, "Sending USER command...");
    ConnectionFormatCommand(conn, "USER %s", a->pop_recv_id ? a->pop_recv_id : "");
    if (pop_sendrecv_test_result(window, conn, POP_SENDRECV, 0, "the USER command", send) != 1)
        return 0;
    pop_status(conn, window, send, "Sending PASS command...");
    ConnectionFormatCommand(conn, "PASS %s", a->pop_recv_pass ? a->pop_recv_pass : "");
    // Must come before the send, whose log text is taken from the masked form.
    ConnectionMaskCommand(conn, "PASS");
    int r = pop_sendrecv_test_result(window, conn, POP_SENDRECV, 0, "the PASS command", send);
    // The buffer still holds the password, so it is wiped whatever the result was.
    OPENSSL_cleanse(conn->cmd_buf, sizeof conn->cmd_buf);
    return r == 1;
}

} // namespace

// Call right after PopRecvConnect, while the greeting is still the last reply. Stores what the
// server announces, then logs on with the method set for receiving; the result is 1 only when that
// log-on succeeded.
int pop_capabilities(ConnectionObject* conn, HWND window)
{
    if (!conn)
        return 0;
    // The CAPA replies overwrite reply_text, so the greeting is copied first for APOP.
    std::string greeting = UtilsStrBufData(conn->reply_text);
    pop_status(conn, window, 0, " Getting server options...");
    ConnectionFormatCommand(conn, "CAPA");
    int r = pop_sendrecv_test_result(window, conn, POP_SENDRECV, 0, "the CAPA command", 0);
    if (r == 1)
    {
        for (;;)
        {
            const char* line = UtilsStrBufData(conn->reply_text);
            // Ends the list. The first line seen here is the +OK line itself, which goes through
            // the parser like the others.
            if (line[0] == '.')
                break;
            ConnectionParseCapability(conn, line);
            if (pop_sendrecv_test_result(window, conn, POP_RECV, 1, "", 0) != 1)
                break;
        }
    }
    log_vwrite(4, LOG_TYPE_INFO, "pop_capabilities<%d>: capa [0x%08x]", conn->seq, conn->capabilities);
    // A server that does not know CAPA answers with an error and the log-on goes ahead without
    // capabilities; only a lost connection ends it here.
    if (conn->state != CONN_STATE_ESTABLISHED)
        return 0;
    switch (conn->acct->recv_auth)
    {
    case 0:
        return user_pass(conn, 0, window);
    case 1:
        return PopRecvAPOPLogon(conn, greeting.c_str(), 0, window) > 0;
    case 2:
        pop_status(conn, window, 0, "Performing RPA logon...");
        if (RPALogon(conn, 0) > 0)
            return 1;
        log_vwrite(4, LOG_TYPE_INFO, "%s", conn->reply_line);
        pop_status(conn, window, 0, " ERROR:  Check error log");
        return 0;
    default:
        return 0;
    }
}

// Gives 1 when logged on, 0 when the connection failed, and -1 when the server refused or sent no
// time stamp, so callers must test for a value above 0. A null greeting means that the last reply
// is still the greeting.
int PopRecvAPOPLogon(ConnectionObject* conn, const char* greeting, int send, HWND window)
{
    if (!conn)
        return 0;
    pop_status(conn, window, send, "Sending APOP command...");
    std::string g = greeting ? greeting : UtilsStrBufData(conn->reply_text);
    size_t lt = g.find('<');
    // Searched from behind the opening bracket, so a stray '>' earlier in the greeting does no
    // harm. "+OK ready <12.34>" gives the stamp "12.34"; the brackets are put back below because
    // the digest covers them, followed by the password.
    size_t gt = lt == std::string::npos ? std::string::npos : g.find('>', lt + 1);
    if (lt == std::string::npos || gt == std::string::npos)
    {
        // Without the server's time stamp the digest would be the same at every log-on, so it
        // could be replayed: APOP is not used.
        log_vwrite(1, LOG_TYPE_ERROR, "PopRecvAPOPLogon<%d>: greeting of [%s] carries no time stamp; APOP refused",
                   conn->seq, acct_name(conn));
        pop_status(conn, window, send, " ERROR: Check error log");
        NetErr(conn->acct, "APOP log-on refused",
               "The server's greeting carries no time stamp, so APOP cannot be used");
        return -1;
    }
    std::string stamp = g.substr(lt + 1, gt - lt - 1);
    if (stamp.size() > 511)
        stamp.resize(511);
    AcctRecord* a = conn->acct;
    const char* id = send ? a->pop_send_id : a->pop_recv_id;
    const char* pass = send ? a->pop_send_pass : a->pop_recv_pass;
    std::string in = "<" + stamp + ">" + (pass ? pass : "");
    if (in.size() > 511)
        in.resize(511);
    log_vwrite(4, LOG_TYPE_INFO, "PopRecvAPOPLogon<%d>: challenge: [%s] ", conn->seq, stamp.c_str());
    char digest[33];
    sasl_md5_hex(in.data(), in.size(), digest);
    // The text contains the password and is wiped as soon as the digest is made. It has at least
    // the two brackets, so its first character exists.
    OPENSSL_cleanse(&in[0], in.size());
    std::snprintf(conn->cmd_buf, 990, "APOP %s %s", id ? id : "", digest);
    char shown[96];
    // The digest stays out of the logs. Cutting the id at 60 keeps the text whole: 5 + 60 + 9
    // characters fit in 96.
    std::snprintf(shown, sizeof shown, "APOP %.60s <digest>", id ? id : "");
    ConnectionMaskCommand(conn, shown);
    log_vwrite(4, LOG_TYPE_INFO, "PopRecvAPOPLogon<%d>: id, hash: [%s] ", conn->seq, shown);
    OPENSSL_cleanse(digest, sizeof digest);
    int r = pop_sendrecv_test_result(window, conn, POP_SENDRECV, 0, "the APOP command", send);
    OPENSSL_cleanse(conn->cmd_buf, sizeof conn->cmd_buf);
    return r;
}

int pop_user_pass_logon(ConnectionObject* conn, int send, HWND window)
{
    return conn ? user_pass(conn, send, window) : 0;
}

// Passes the result of RPALogon on unchanged. Only 0 puts an error in the status line here; a
// negative value is left to the caller, which should test for a value above 0.
int pop_rpa_logon(ConnectionObject* conn, int send, HWND window)
{
    if (!conn)
        return 0;
    pop_status(conn, window, send, "Performing RPA logon...");
    int r = RPALogon(conn, send);
    if (r == 0)
    {
        log_vwrite(4, LOG_TYPE_INFO, "%s", conn->reply_line);
        pop_status(conn, window, send, " ERROR:  Check error log");
    }
    return r;
}

// The sending counterpart of the log-on in pop_capabilities, without asking for capabilities. APOP
// reads its stamp from reply_text, so the greeting must still be the last reply. An unknown method
// gives 0.
int pop_send_logon(ConnectionObject* conn)
{
    if (!conn)
        return 0;
    switch (conn->acct->send_auth)
    {
    case 0: return pop_user_pass_logon(conn, 1, 0);
    case 1: return PopRecvAPOPLogon(conn, UtilsStrBufData(conn->reply_text), 1, 0) > 0;
    case 2: return pop_rpa_logon(conn, 1, 0) > 0;
    default: return 0;
    }
}

// Gives -1 for a refusal, a lost connection or an unreadable reply, so that 0 can be relied on to
// mean an empty mailbox.
int PopRecvGetNumMess(ConnectionObject* conn, HWND window)
{
    if (!conn)
        return -1;
    pop_status(conn, window, 0, " Getting number of messages...");
    ConnectionFormatCommand(conn, "STAT");
    if (pop_sendrecv_test_result(window, conn, POP_SENDRECV, 0, "the STAT command", 0) != 1)
        return -1;
    // A count that cannot be read is the server's error, never "no mail".
    long long count = 0, size = 0;
    if (!pop_parse_counts(conn->reply_line, &count, &size))
    {
        pop_server_error(conn, window, "the STAT command");
        return -1;
    }
    // A mailbox of no bytes is taken as empty whatever the count says: "+OK 2 0" gives 0.
    if (size == 0)
        count = 0;
    log_vwrite(4, LOG_TYPE_INFO, "PopRecvGetNumMess<%d>: N mgs [%d], size [%lld]", conn->seq, (int)count, size);
    return (int)count;
}

namespace {

// The order LIST, TOP, UIDL is the order in which header_file and drop_header_replies read the
// answers; change all three together.
void queue_header_commands(ConnectionObject* conn, int n)
{
    ConnectionFormatCommand(conn, "LIST %d", n);
    ConnectionQueueLine(conn);
    ConnectionFormatCommand(conn, "TOP %d 0", n);
    ConnectionQueueLine(conn);
    ConnectionFormatCommand(conn, "UIDL %d", n);
    ConnectionQueueLine(conn);
}

// Reads and drops the three replies of one message whose commands went ahead: false when the
// connection failed.
bool drop_header_replies(ConnectionObject* conn, HWND window)
{
    // Only a failed connection stops here. A refused LIST is one complete reply, and those to TOP
    // and UIDL still follow.
    if (pop_sendrecv_test_result(window, conn, POP_RECV, 0, "", 0) == 0)
        return false;
    int topped = pop_sendrecv_test_result(window, conn, POP_RECV, 0, "", 0);
    if (topped == 0)
        return false;
    // Header lines follow only an accepted TOP. After a refusal the next line is already the reply
    // to UIDL and must not be taken as a header.
    while (topped == 1)
    {
        if (pop_sendrecv_test_result(window, conn, POP_RECV, 1, "", 0) != 1)
            return false;
        if (std::strcmp(UtilsStrBufData(conn->reply_text), ".") == 0)
            break;
    }
    return pop_sendrecv_test_result(window, conn, POP_RECV, 0, "", 0) != 0;
}

// The directory of the account's header files, resolved once for the same folder path.
std::string header_dir(ConnectionObject* conn)
{
    ConnAcct* a = ConnectionAcct(conn->acct);
    // The account's Transient folder, unless a directory of its own is set for it.
    FolderRecord* transient = conn->acct->transient;
    // A directory set for the account wins over the Transient folder's path; with neither, the
    // current directory is used.
    if (a->transient_dir)
        return a->transient_dir;
    if (!transient || !transient->path)
        return ".";
    // Each thread keeps its own pair, so no lock is needed. Only the last path is remembered, and
    // another account's path makes it resolve again.
    thread_local std::string given, resolved;
    if (given != transient->path)
    {
        resolved = PlatPathResolve(transient->path);
        given = transient->path;
    }
    return resolved;
}

} // namespace

// Sends the commands for message n ahead of need. ahead_first and ahead_count describe one
// unbroken run of messages whose replies are outstanding. A result of 0 means that nothing was
// queued, and header_file then issues the commands itself.
int pop_queue_header_commands(ConnectionObject* conn, int n)
{
    if (!conn || n < 1 || !(conn->capabilities & CAP_PIPELINING))
        return 0;
    if (conn->ahead_count == 0)
        conn->ahead_first = n;
    else if (n != conn->ahead_first + conn->ahead_count)
        return 0;
    queue_header_commands(conn, n);
    conn->ahead_count++;
    return 1;
}

// Clears the outstanding replies. Needed before another command when some are left, because that
// command would otherwise read a reply meant for an earlier one.
int pop_drop_header_replies(ConnectionObject* conn, HWND window)
{
    if (!conn)
        return 0;
    bool ok = true;
    // The count reaches 0 even after a failure; ok then stops further reads, and no stale run
    // remains in conn.
    for (; conn->ahead_count > 0; conn->ahead_count--)
        ok = ok && conn->state == CONN_STATE_ESTABLISHED && drop_header_replies(conn, window);
    return ok ? 1 : 0;
}

namespace {

// pop_get_header_file; kept, when given, gets what the file holds.
char* header_file(ConnectionObject* conn, int n, HWND window, long* size, int quiet, char** uidl, std::string* kept)
{
    // Set before the first return, so that a caller can free it after any failure.
    if (uidl)
        *uidl = nullptr;
    if (!conn || n < 1)
        return nullptr;
    // The commands of n went ahead (the replies of messages before it are all read): they are
    // not sent again. Other commands sent ahead are answered before this message's.
    bool sent = conn->ahead_count > 0 && conn->ahead_first == n;
    if (sent)
    {
        // Takes n off the front of the run: first 5 with count 3 becomes first 6 with count 2.
        conn->ahead_first++;
        conn->ahead_count--;
    }
    else if (conn->ahead_count > 0)
        pop_drop_header_replies(conn, window);
    char path[1024];
    std::snprintf(path, sizeof path, "%s/head%04d.hdr", header_dir(conn).c_str(), g_header_counter++);
    // Opened before new commands are queued, so a failure here leaves no replies behind except
    // those of commands sent earlier. The counter starts again with each run of the program, hence
    // the truncation of an older file of the same name.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
    {
        log_io_error(errno, "PopRecvGetHeader", path);
        // The replies for n are still on their way and would otherwise be read as those of the
        // next message.
        if (sent)
            drop_header_replies(conn, window);
        return nullptr;
    }
    const char* list_desc = quiet ? "" : "the LIST command";
    // A server that announces PIPELINING gets the three commands at once; their replies are read
    // in order (each one also when an earlier one was negative).
    const bool pipelined = sent || (conn->capabilities & CAP_PIPELINING) != 0;
    if (pipelined && !sent)
        queue_header_commands(conn, n);
    // With the commands already sent, the steps below merely read; otherwise each step sends its
    // own command first.
    const int mode = pipelined ? POP_RECV : POP_SENDRECV;
    // For a lost connection, or for a refusal when no further replies are due. A refusal with
    // replies outstanding must not leave this way.
    auto fail = [&] {
        ::close(fd);
        unlink(path);
        return nullptr;
    };
    if (!pipelined)
        ConnectionFormatCommand(conn, "LIST %d", n);
    int listed = pop_sendrecv_test_result(window, conn, mode, 0, list_desc, 0);
    // When pipelined, a refused LIST does not end the work, because the replies to TOP and UIDL
    // still have to be read.
    if (listed == 0 || (listed != 1 && !pipelined))
        return fail();
    // The size as the counts of the reply give it; 0 when they cannot be read (never negative).
    long long num = 0, sz = 0;
    if (listed != 1 || !pop_parse_counts(conn->reply_line, &num, &sz))
        sz = 0;
    if (size)
        *size = (long)sz;
    log_vwrite(4, LOG_TYPE_INFO, "PopRecvGetHeader<%d>: id [%d], size [%lld]", conn->seq, n, sz);
    if (!pipelined)
        ConnectionFormatCommand(conn, "TOP %d 0", n);
    int topped = pop_sendrecv_test_result(window, conn, mode, 0, list_desc, 0);
    if (topped == 0)
        return fail();
    bool ok = listed == 1 && topped == 1;
    // The header lines are written at once when the reply is complete.
    std::string text;
    // Runs even when LIST was refused and ok is false: the lines are then read and dropped to keep
    // the connection in step.
    while (topped == 1)
    {
        if (pop_sendrecv_test_result(window, conn, POP_RECV, 1, "the . (end-of-data) test", 0) != 1)
            return fail();
        const char* line = UtilsStrBufData(conn->reply_text);
        if (std::strcmp(line, ".") == 0)
            break;
        if (ok)
        {
            text += line;
            text += '\n';
        }
    }
    if (ok)
        for (size_t done = 0; done < text.size();)
        {
            // A write may take only part of the text, so the loop goes on from done; an
            // interrupted one is simply repeated.
            ssize_t w = ::write(fd, text.data() + done, text.size() - done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
            {
                log_io_error(errno, "PopRecvGetHeader", path);
                ok = false;
                break;
            }
            done += (size_t)w;
        }
    if (::close(fd) != 0)
        ok = false;
    // Without pipelining, UIDL has not been sent yet and nothing is outstanding, so the failure
    // can return now. Otherwise its reply is read first and the file removed after that.
    if (!ok && !pipelined)
    {
        unlink(path);
        return nullptr;
    }
    if (!pipelined)
        ConnectionFormatCommand(conn, "UIDL %d", n);
    // The result does not decide success: the header is complete by now, and a missing unique id
    // just leaves an empty string in uidl.
    int id_reply = pop_sendrecv_test_result(window, conn, mode, 0, quiet ? "" : "the UIDL command", 0);
    if (!ok)
    {
        unlink(path);
        return nullptr;
    }
    if (id_reply == 1 && uidl)
    {
        // Room for the 271 characters that the format allows and the terminator. "+OK 4 abc" gives
        // "abc"; a reply without an id leaves the text empty.
        char id[272] = "";
        int number = 0;
        std::sscanf(conn->reply_line, "+OK %d %271s", &number, id);
        *uidl = UtilsStrdup(id);
    }
    if (uidl && !*uidl)
        *uidl = UtilsStrdup("");
    // Hands the text over without copying it; text is not used afterwards.
    if (kept)
        kept->swap(text);
    return UtilsStrdup(path);
}

} // namespace

// On success the caller frees both the returned path and the unique id, and the file stays on disk
// until the caller removes it. Null means failure, with no file left.
char* pop_get_header_file(ConnectionObject* conn, int n, HWND window, long* size, int quiet, char** uidl)
{
    return header_file(conn, n, window, size, quiet, uidl, nullptr);
}

namespace {

// The record of a header file in the Transient folder, made from the file and not inserted;
// with a server view window the record is its list's (a row of it).
MessageRecord* pop_header_record(AcctRecord* acct, const char* path, const std::string& text, HWND window)
{
    HWND list = window ? WinWindowFromID(window, 9010) : 0;
    return MessageCreateFromText(acct->transient, path, text.data(), text.size(), list);
}

} // namespace

// Fetches the header of message n and makes a record from it that is not yet in a folder. Null
// means that the fetch or the making of the record failed.
MessageRecord* PopRecvGetHeader(ConnectionObject* conn, int n, HWND window, long* size, int quiet)
{
    char* uidl = nullptr;
    std::string text;
    char* path = header_file(conn, n, window, size, quiet, &uidl, &text);
    MessageRecord* msg = path ? pop_header_record(conn->acct, path, text, window) : nullptr;
    // The id and its hash are set together so that they agree; an empty id leaves both as they
    // were.
    if (msg && uidl && *uidl)
    {
        message_set_text(msg, &msg->uidl, uidl);
        msg->uidl_hash = UtilsStrHash(uidl, 0, nullptr);
    }
    std::free(uidl);
    std::free(path);
    return msg;
}

// Picks a text by which a message is known again, trying Message-ID, Date, the server's unique id
// and at last the file name. The caller frees the result.
char* pop_header_key(const char* path, const char* uidl)
{
    char* key = ParseGetHeaderLine(path, "Message-ID");
    if (!key || !*key)
    {
        // An empty header value may still be an allocated string, so it is freed before the next
        // source replaces it.
        std::free(key);
        key = ParseGetHeaderLine(path, "Date");
    }
    // Without Message-ID and Date the server's unique id keeps the key the same from one
    // fetch to the next (a file's name changes every time).
    if ((!key || !*key) && uidl && *uidl)
    {
        std::free(key);
        key = UtilsStrdup(uidl);
    }
    if (!key || !*key)
    {
        std::free(key);
        const char* slash = std::strrchr(path, '/');
        key = UtilsStrdup(slash ? slash + 1 : path);
    }
    return key;
}

// The header file serves only to find the key and is removed again. A failed fetch gives an empty
// string; the caller frees the result in either case.
char* pop_get_message_id(ConnectionObject* conn, HWND window, int n, int quiet)
{
    char* path = pop_get_header_file(conn, n, window, nullptr, quiet, nullptr);
    if (!path)
        return UtilsStrdup("");
    char* key = pop_header_key(path, nullptr);
    unlink(path);
    std::free(path);
    return key;
}

// Refusal, lost connection and an answer for another message all give an empty string, which the
// caller frees.
char* pop_get_uidl(ConnectionObject* conn, HWND window, int n, int quiet)
{
    if (!conn)
        return UtilsStrdup("");
    ConnectionFormatCommand(conn, "UIDL %d", n);
    if (pop_sendrecv_test_result(window, conn, POP_SENDRECV, 0, quiet ? "" : "the UIDL command", 0) != 1)
        return UtilsStrdup("");
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "+OK %d ", n);
    const char* line = conn->reply_line;
    // The number must match as well: for n 7, "+OK 7 abc" gives "abc" and "+OK 8 abc" gives
    // nothing. The copy below stops at the next blank.
    const char* p = std::strncmp(line, prefix, std::strlen(prefix)) == 0 ? line + std::strlen(prefix) : "";
    return UtilsStrdup(std::string(p, std::strcspn(p, " ")).c_str());
}

// The server merely marks the message and removes it when the session ends with QUIT, so the other
// message numbers stay valid until then.
int PopRecvDeleMessage(ConnectionObject* conn, HWND window, int n)
{
    if (!conn)
        return 0;
    log_vwrite(4, LOG_TYPE_INFO, "PopRecvDeleMessage<%d>: DELE %d", conn->seq, n);
    ConnectionFormatCommand(conn, "DELE %d", n);
    return pop_sendrecv_test_result(window, conn, POP_SENDRECV, 0, "the DELE command", 0) == 1;
}

// Needed for deletions to take effect: a POP3 server keeps the marked messages when the connection
// drops without QUIT.
int PopRecvLogoff(ConnectionObject* conn, HWND window)
{
    if (!conn)
        return 0;
    log_vwrite(4, LOG_TYPE_INFO, "PopRecvLogoff<%d>: QUIT [%s]", conn->seq, acct_name(conn));
    ConnectionFormatCommand(conn, "QUIT");
    return pop_sendrecv_test_result(window, conn, POP_SENDRECV, 0, "the QUIT command", 0) == 1;
}
