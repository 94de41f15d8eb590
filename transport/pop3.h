// POP3 command layer: the exchange routine, greeting, CAPA, the log-on methods (USER/PASS,
// APOP, RPA), STAT, header fetch (LIST, TOP, UIDL), unique ids, DELE and QUIT.
//
// Status texts go, with the send flag, to the account's send status; else with a window to
// that server view's status field; else to the account's fetch status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/pm/pm.h"
#include "transport/conn.h"

// Exchange modes.
enum
{
    POP_RECV = 0,     // read one line
    POP_SENDRECV = 1, // send the command, then read one line
    POP_SEND = 2,     // send only
};

// 1 positive, -1 negative ("-ERR" alone or followed by a blank; not with the continuation
// flag), 0 connection failure. A negative reply with a description is logged, shown and
// written to the network log.
int pop_sendrecv_test_result(HWND window, ConnectionObject* conn, int mode, int cont, const char* desc, int send);
// Connects and reads the greeting: 1 or 0.
int PopRecvConnect(ConnectionObject* conn, HWND window, StatusCallback status);
// CAPA, then the log-on by RECVAUTH: 1 logged on, 0 not.
int pop_capabilities(ConnectionObject* conn, HWND window);
// APOP with the time stamp of the greeting (NULL: the last reply text); the exchange result.
// A greeting without a time stamp gives -1 without sending anything.
int PopRecvAPOPLogon(ConnectionObject* conn, const char* greeting, int send, HWND window);
// USER and PASS (POPRECVID, POPRECVPASS): 1 or 0.
int pop_user_pass_logon(ConnectionObject* conn, int send, HWND window);
// RPA log-on: its result.
int pop_rpa_logon(ConnectionObject* conn, int send, HWND window);
// The log-on of XTND XMIT sending by SENDAUTH: 1 or 0.
int pop_send_logon(ConnectionObject* conn);
// The two counts of "+OK n m" (STAT, LIST n): decimal, not negative, nothing but blanks or
// further text after a blank behind them. False for anything else.
bool pop_parse_counts(const char* line, long long* first, long long* second);
// A positive reply that cannot be read: logged, shown and written to the network log as the
// server's error with the description of the command.
void pop_server_error(ConnectionObject* conn, HWND window, const char* desc);
// STAT: the number of messages, or -1 (also when the reply's counts cannot be read).
int PopRecvGetNumMess(ConnectionObject* conn, HWND window);
// LIST, TOP n 0 and UIDL of message n (sent at once to a server that announces PIPELINING):
// the header lines go into a new header file
// "head%04d.hdr" of the account's Transient folder. Returns the file's path (malloc), or NULL;
// *size gets the message size and *uidl (when given) the unique id (malloc, "" without one).
char* pop_get_header_file(ConnectionObject* conn, int n, HWND window, long* size, int quiet, char** uidl);
// For a server that announces PIPELINING: queues LIST, TOP n 0 and UIDL of message n ahead of
// its header fetch, after those of the messages queued before it (n must follow the last one),
// so the server works on n while the fetch before it writes its file. 1 queued, 0 not.
int pop_queue_header_commands(ConnectionObject* conn, int n);
// Reads and drops the replies of every message queued ahead whose header was not fetched (before
// QUIT): 1 done, 0 the connection failed.
int pop_drop_header_replies(ConnectionObject* conn, HWND window);
struct MessageRecord;
// The header fetch as a message record of the account's Transient folder (with a server view
// window, a row of its list), with the unique id
// as its X-UIDL string; NULL when the headers cannot be had.
MessageRecord* PopRecvGetHeader(ConnectionObject* conn, int n, HWND window, long* size, int quiet);
// The identifying key of the message whose header lines are in the file at path: its
// Message-ID, else its Date, else uidl (when not empty), else the file's name (malloc).
char* pop_header_key(const char* path, const char* uidl);
// The identifying key of message n (Message-ID, else Date, else the header file's name) as a
// new string; "" when the headers cannot be had. The header file is removed.
char* pop_get_message_id(ConnectionObject* conn, HWND window, int n, int quiet);
// The server's unique id of message n (new string, "" when none).
char* pop_get_uidl(ConnectionObject* conn, HWND window, int n, int quiet);
// DELE n: 1 or 0.
int PopRecvDeleMessage(ConnectionObject* conn, HWND window, int n);
// QUIT: 1 or 0.
int PopRecvLogoff(ConnectionObject* conn, HWND window);

// Status text routing of the POP3 routines.
void pop_status(ConnectionObject* conn, HWND window, int send, const char* text);
// The log line and status of a failed receive on conn; shown: the command as logs show it
// (NULL: the last one sent, a password masked).
void pop_recv_failed(ConnectionObject* conn, HWND window, int send, const char* shown);

// ---------------------------------------------------------------------------------------------
// XTND XMIT sending (pop3_send.cpp)

// The XTND XMIT exchange for one message on a logged-on connection, and its filing: the send
// filters, "XTND XMIT", the text (dot-stuffed, the header unchanged), ".", the after-send
// filters, then Sent Mail (SAVEOUT) or deleted (TRUEDEL for good, else to the Trash); the
// status code stays. msg carries the being-sent mark (store/sendq.h). 1 when the server
// accepted it or a filter dealt with it (the mark is gone then and the record must not be
// touched); 0 otherwise (the record keeps its mark).
int pop_send_message_text(ConnectionObject* conn, MessageRecord* msg);
// Sends one message that carries the being-sent mark through XTND XMIT over its own
// connection: 1 when it was sent (or a filter dealt with it), else 0 and the message stays
// queued. It does not give the send queue's place back: the send thread does.
int PopSendMessage(AcctRecord* acct, MessageRecord* msg);
// Sends every message of the account's Outbox that is not a draft over one connection.
void PopSendQueued(AcctRecord* acct);
// Thread body of the queue send (argument: the account).
void pop_send_thread(void* acct);
// Starts pop_send_thread for the account (64 KB stack): its id, 0 when none started.
int PopSendQueuedStartThread(AcctRecord* acct);

// ---------------------------------------------------------------------------------------------
// Message count on the server (pop3_count.cpp)

// One count query: made by PopShowCountStartThread (new), deleted by the count thread.
struct PopCountRequest
{
    HWND window;           // the server view to report to, or 0
    AcctRecord* acct;
    StatusCallback status; // every status text of the query
};

// Starts pop_show_count for the account (32 KB stack): its id, 0 without an account or when
// no thread started.
int PopShowCountStartThread(HWND window, AcctRecord* acct, StatusCallback status);
// Thread body of the count (argument: the request, deleted here): log-on, STAT, with LEAVE the
// first new message, QUIT, then the "Message Count" information box.
void pop_show_count(void* request);
// The result text of a count into buf: with leave the new messages (count - first + 1) of
// count, else the count; the account name and its POP server. Cut to 79 characters.
void pop_count_text(char* buf, size_t size, const AcctRecord* acct, int leave, int count, int first);

// ---------------------------------------------------------------------------------------------
// Fetching (pop3_fetch.cpp)

struct ServerSnapEntry;

// Results of PopRecvGetMessage.
enum
{
    POP_GET_STOP = 0,       // the message cannot be had, or receive processing failed
    POP_GET_TIMEOUT = 1,    // the transfer timed out (the connection is not used again)
    POP_GET_RECEIVED = 2,
    POP_GET_FILTERED = 3,   // a filter handled it
    POP_GET_STATUS = 4,     // a filter set its status
    POP_GET_DELETED = 5,    // a filter deleted it
    POP_GET_SKIPPED = 6,    // too large
    POP_GET_UNSURE = 7,
    POP_GET_SPAM = 8,
};

// LIST and RETR of message n into a new receive file "<stem>.<tag>.rcv" of the account's
// DropBox folder (CR LF lines, leading dots removed, without the final "."), where tag is the
// 16 hexadecimal digits of the hash of id (the id this fetch records for it), or "x" without
// one. POP_GET_RECEIVED with *path (malloc) set to the complete file, flushed to disk;
// POP_GET_SKIPPED; POP_GET_STOP, or POP_GET_TIMEOUT after a time-out, when the transfer failed:
// the partial file is then renamed "<stem>.msg.partial" and the connection must not be used
// again. A LIST reply whose counts cannot be read is the server's error (POP_GET_STOP).
// Without flush the complete file is closed but not flushed: the caller flushes it before
// anything may count on it. claimed: a receive file that pop_claim_receive_file made for this
// message's id, taken over (removed when nothing is received into it); NULL claims one here.
int pop_retrieve_message(ConnectionObject* conn, HWND window, int n, const char* prefix, int size_check, const char* id,
                         char** path, bool flush = true, char* claimed = nullptr);
// A new, empty receive file of the account's DropBox for a message of that id (NULL or "": the
// tag "x"), as pop_retrieve_message names it (malloc), or NULL.
char* pop_claim_receive_file(AcctRecord* acct, const char* id);
// The tag of a receive file's name for a message of that id.
std::string pop_receive_tag(const char* id);
// The message name of a receive file: "<stem>.msg" beside it.
std::string pop_received_message_name(const char* receive_path);
// Files a complete receive file: its message name is linked to it, receive processing takes
// the message, then the receive file goes. The result of PopRecvGetMessage; *key and *dele
// as there. When receive processing fails the message stays in the DropBox under its message
// name (the import offers it at the next start).
int pop_file_received(AcctRecord* acct, const char* receive_path, char** key, int* dele);
// What an interrupted fetch left in the DropBox, set right before the next one talks to the
// server: a receive file whose id the snapshot list records is filed (once: a message it
// already reached stays where it is); any other receive file goes, with its message name.
// The number of messages filed.
int pop_recover_received(AcctRecord* acct);
// The fetch code of a receive-processing result (RECV_* bits), tested in this order: failed
// or exit failed stop, deleted or trash deleted, unsure or moved into Is Spam unsure, spam or
// moved into Is Dubious spam, left filtered, status set, else received.
int PopReceiveCode(uint32_t flags);
// One message: retrieval and receive processing; a result above. *key (when given) gets the
// message's identifying key (malloc), *dele (when given) whether it is to be deleted on the
// server although it is left there.
int PopRecvGetMessage(ConnectionObject* conn, HWND window, int n, const char* prefix, int size_check, char** key,
                      int* dele);
// The identifying key of message n for the seen test: Message-ID, else Date, else the
// server's unique id, else the header file's name (malloc; "" when the headers cannot be had).
char* pop_message_key(ConnectionObject* conn, HWND window, int n);
// True when the account's snapshot list holds key (compared without regard to case).
bool pop_snap_has(AcctRecord* acct, const char* key);
// The number of the first message to fetch when messages are left on the server (count + 1
// when there is none), or -1.
int pop_compute_first(ConnectionObject* conn, HWND window, int count);

ServerSnapEntry* PopSnapEntryCreate(ServerSnapEntry** place);
void PopSnapEntryFree(ServerSnapEntry* entry);

// Starts the fetch thread of the account unless one runs (the fetch count above 0): its id,
// else 0.
int PopFetchStartThread(AcctRecord* acct);
// Body of the fetch thread (argument: the account).
void pop_fetch_thread(void* acct);
// The whole fetch of the account: log-on, the first new message, each message retrieved and
// deleted on the server or kept, log-off.
void pop_fetch(AcctRecord* acct);
