// Sending through the POP3 server's XTND XMIT command: one message over its own connection
// (the send queue's send thread) or the whole Outbox over one connection (the send command).
#include "transport/pop3.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/cnrrec.h"
#include "core/log.h"
#include "core/mainwin_hooks.h"
#include "core/oswin.h"
#include "core/utils_str.h"
#include "platform/dos/dos.h"
#include "platform/pm/pm.h"
#include "store/acct.h"
#include "store/filter.h"
#include "store/folder.h"
#include "store/message.h"
#include "store/message_list.h"
#include "store/sendq.h"
#include "transport/tunnel.h"

namespace {

constexpr size_t kPieceMax = 988; // characters of one text line sent at a time
constexpr int kDraft = 4;

const char* acct_name(const AcctRecord* acct)
{
    return acct && acct->name ? acct->name : "";
}

void status(ConnectionObject* conn, const char* text)
{
    MainWinSetSendStatus(text, conn->acct);
}

// Sends one piece of a text line (at most kPieceMax characters with its stuffing dot).
bool send_piece(ConnectionObject* conn, const char* piece, size_t len)
{
    size_t k = 0;
    if (len && piece[0] == '.')
        conn->cmd_buf[k++] = '.';
    std::memcpy(conn->cmd_buf + k, piece, len);
    conn->cmd_buf[k + len] = 0;
    return pop_sendrecv_test_result(0, conn, POP_SEND, 0, "", 1) == 1;
}

// Sends one line of the file (its line end removed). A longer line goes out as several lines;
// a bare CR ends a line as well, so no text after it is lost.
bool send_text_line(ConnectionObject* conn, const std::string& text)
{
    size_t start = 0;
    for (;;)
    {
        size_t cr = text.find('\r', start);
        size_t end = cr == std::string::npos ? text.size() : cr;
        size_t pos = start;
        do
        {
            size_t room = text[pos] == '.' ? kPieceMax - 1 : kPieceMax;
            size_t len = end - pos < room ? end - pos : room;
            if (!send_piece(conn, text.data() + pos, len))
                return false;
            pos += len;
        } while (pos < end);
        if (cr == std::string::npos)
            return true;
        start = cr + 1;
    }
}

// The message file's lines, then ".": 1 when the server accepted the text.
int send_file(ConnectionObject* conn, const char* path)
{
    FILE* f = std::fopen(path, "rb");
    if (!f)
    {
        log_io_error(errno, "pop_send_message_text", path);
        log_vwrite(1, 4, "pop_send_message_text<%d>: Failed to open file [%s]", conn->seq, path);
        status(conn, " File not found. See logile.log");
        return 0;
    }
    struct stat st;
    unsigned long long fsize = fstat(fileno(f), &st) == 0 ? (unsigned long long)st.st_size : 0;
    log_vwrite(4, 1, "pop_send_message_text<%d>: text ([%llu] bytes)", conn->seq, fsize);
    UtilsStrBuf* line = UtilsStrBufCreate();
    unsigned long long done = 0;
    bool ok = line != nullptr;
    auto last = std::chrono::steady_clock::now();
    int n;
    while (ok && (n = UtilsStrBufReadLine(line, f)) > 0)
    {
        done += (unsigned long long)n;
        std::string text(UtilsStrBufData(line), UtilsStrBufLength(line));
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        ok = send_text_line(conn, text);
        auto now = std::chrono::steady_clock::now();
        if (ok && now - last > std::chrono::milliseconds(500))
        {
            last = now;
            char progress[64];
            std::snprintf(progress, sizeof progress, "Sending text...%llu%%", fsize ? done * 100 / fsize : 100);
            status(conn, progress);
        }
    }
    UtilsStrBufFree(line);
    if (ok && std::ferror(f))
    {
        log_io_error(errno, "pop_send_message_text", path);
        ok = false;
    }
    std::fclose(f);
    if (!ok)
    {
        // A text that cannot be sent whole must not be ended with ".": the server would take
        // the part as the message.
        log_vwrite(1, 4, "pop_send_message_text<%d>: text send error [%s]", conn->seq, ConnectionStateText(conn));
        status(conn, " ERROR: Check error log");
        return 0;
    }
    log_vwrite(4, 1, "pop_send_message_text<%d>: end of text, [%llu] bytes", conn->seq, done);
    status(conn, " Waiting for server acceptance...");
    ConnectionFormatCommand(conn, ".");
    return pop_sendrecv_test_result(0, conn, POP_SENDRECV, 0, "the XTND XMIT command", 1) == 1;
}

// Has the main window's message list redraw its records when it shows the Outbox or Sent Mail.
void redraw_list(AcctRecord* acct)
{
    FolderRecord* shown = g_folder_current;
    if (!shown || (shown != acct->outbox && shown != acct->sent))
        return;
    if (HWND cnr = UtilsMainChild(UTILS_CNR_MESSAGES))
        UtilsRecordInvalidate(cnr, nullptr, 0, 0);
}

// Connect (the send status as callback) and the greeting: 1 or 0.
int connect_greeting(ConnectionObject* conn)
{
    // A secure account whose tunnel is gone would send its log-on to the server in the clear.
    if (!SecuritySessionCheck(conn->acct->pop_use_secure))
    {
        status(conn, " No secure transfer available");
        return 0;
    }
    if (!ConnectionConnect(conn, MainWinSetSendStatus))
        return 0;
    return pop_sendrecv_test_result(0, conn, POP_RECV, 0, "the connection attempt", 1) == 1;
}

// QUIT with the send flag: 1 on a positive answer.
int send_quit(ConnectionObject* conn)
{
    log_vwrite(4, 1, "PopSendLogoff<%d>: QUIT [%s]", conn->seq, acct_name(conn->acct));
    ConnectionFormatCommand(conn, "QUIT");
    return pop_sendrecv_test_result(0, conn, POP_SENDRECV, 0, "the QUIT command", 1) == 1;
}

} // namespace

int pop_send_message_text(ConnectionObject* conn, MessageRecord* msg)
{
    if (!conn || !msg)
        return 0;
    AcctRecord* acct = conn->acct;
    log_vwrite(4, 1, "pop_send_message_text<%d>: enter [%s]", conn->seq, msg->file_name ? msg->file_name : "");
    if (message_send_filter(msg, FILTER_MASK_OUT_PRE) & 1)
    {
        status(conn, " Message sent successfully");
        return 1;
    }
    ConnectionFormatCommand(conn, "XTND XMIT");
    if (pop_sendrecv_test_result(0, conn, POP_SENDRECV, 0, "the XTND XMIT command", 1) != 1)
        return 0;
    char* path = MessageFilefile(msg, 1);
    if (!path)
    {
        log_vwrite(1, 4, "pop_send_message_text<%d>: Message file missing [%s]", conn->seq,
                   msg->file_name ? msg->file_name : "");
        status(conn, " File not found. See logile.log");
        return 0;
    }
    int ok = send_file(conn, PlatPathResolve(path).c_str());
    std::free(path);
    if (!ok)
        return 0;
    MessageSetStatus(msg, 3, 0); // sent, wherever it is filed
    if (!(message_send_filter(msg, FILTER_MASK_OUT_POST) & 1))
        message_file_sent(msg, acct->save_out, acct->true_del);
    status(conn, " Message sent successfully");
    log_vwrite(4, 1, "pop_send_message_text<%d>: done", conn->seq);
    return 1;
}

int PopSendMessage(AcctRecord* acct, MessageRecord* msg)
{
    if (!acct || !msg)
        return 0;
    ConnectionObject* conn = ConnectionAcquire(acct, CONN_PROTO_POP);
    if (!conn)
    {
        log_vwrite(1, 5, "PopSendMessage: acct [%s] - Unable to acquire a connection.", acct_name(acct));
        return 0;
    }
    log_vwrite(4, 1, "PopSendMessage<%d>: acct [%s]", conn->seq, acct_name(acct));
    int sent = 0;
    if (connect_greeting(conn) && pop_send_logon(conn) && pop_send_message_text(conn, msg))
    {
        sent = 1;
        redraw_list(acct);
        if (send_quit(conn))
            status(conn, " Send status: Idle");
    }
    ConnectionDisconnect(conn);
    ConnectionRelease(conn);
    return sent;
}

void PopSendQueued(AcctRecord* acct)
{
    if (!acct || !acct->outbox)
        return;
    FolderRecord* outbox = acct->outbox;
    FolderLoadFolderMessages(outbox);
    // What is to go, in the order of the message list: the file name finds each record again.
    std::vector<std::pair<MessageRecord*, std::string>> items;
    int held = FolderMtxAcquire(outbox, -1);
    MessageList* list = MessageBuildList(outbox, nullptr, MSG_LIST_ALL);
    for (MessageList* e = list; e; e = e->next)
        if (e->record && e->record->file_name && e->record->status != kDraft)
            items.emplace_back(e->record, e->record->file_name);
    if (held)
        FolderMtxRelease(outbox);
    MessageFreeList(list);
    if (items.empty())
        return;
    ConnectionObject* conn = ConnectionAcquire(acct, CONN_PROTO_POP);
    if (!conn)
    {
        log_vwrite(1, 5, "PopSendQueued: acct [%s] - Unable to acquire a connection.", acct_name(acct));
        return;
    }
    log_vwrite(4, 1, "PopSendQueued<%d>: acct [%s], n to send [%d]", conn->seq, acct_name(acct), (int)items.size());
    bool failed = false, quit = false;
    if (connect_greeting(conn) && pop_send_logon(conn))
    {
        for (auto& [record, name] : items)
        {
            // Records that were moved, deleted, are being sent or are open in a composition
            // since the list was made are passed over.
            MessageRecord* m = message_send_claim(outbox, name.c_str(), record, 0, nullptr);
            if (!m)
                continue;
            if (m->status == kDraft)
            {
                message_send_unmark(m, 0);
                continue;
            }
            if (!pop_send_message_text(conn, m))
            {
                message_send_unmark(m, 0);
                failed = true;
                continue;
            }
            redraw_list(acct);
        }
        send_quit(conn);
        quit = true;
    }
    ConnectionDisconnect(conn);
    ConnectionRelease(conn);
    if (failed)
        MainWinSetSendStatus(" ERROR:  Check error log", acct);
    else if (quit)
        MainWinSetSendStatus(" Send status: Idle", acct);
}

void pop_send_thread(void* arg)
{
    auto* acct = static_cast<AcctRecord*>(arg);
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    // Registered like the other transfer threads, so closing the main window ends it.
    OSWinThreadAdd(0);
    PopSendQueued(acct);
    OSWinThreadRemove(0);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}

int PopSendQueuedStartThread(AcctRecord* acct)
{
    if (!acct)
        return 0;
    int tid = PlatBeginThread(pop_send_thread, 64 * 1024, acct);
    if (tid <= 0)
    {
        log_vwrite(1, 5, "PopSendQueuedStartThread: acct [%s] - thread not started [%d]", acct_name(acct), tid);
        return 0;
    }
    return tid;
}
