// SMTP client: log-on with EHLO or HELO and SMTP authentication, MAIL FROM, RCPT TO for the
// To, Cc and Bcc addresses, DATA with dot-stuffing and without the Bcc header.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "transport/conn.h"

struct AcctRecord;
struct MessageRecord;

// The account's ESMTP options: DIGEST-MD5 allowed (SMTP_ESMTP_AUTH-DIGESTMD5, 1), CRAM-MD5
// allowed (SMTP_ESMTP_AUTH_CRAMMD5, 1), use SIZE (SMTP_ESMTP_MSG_SIZE, 0). Only the last one
// changes what the client does.
struct SmtpOptions
{
    int digest_md5;
    int cram_md5;
    int msg_size;
};
// Sets *place to NULL, allocates the record with the defaults, stores and returns it.
SmtpOptions* SmtpOptionsCreate(SmtpOptions** place);

// Class of a server reply as the client reads it.
enum SmtpReply
{
    SMTP_REPLY_FAILED = 0,    // no reply: the connection failed
    SMTP_REPLY_OK = 1,        // 2xx or 3xx
    SMTP_REPLY_TRANSIENT = 4, // 4xx
    SMTP_REPLY_PERMANENT = 5, // 5xx
};

// Outcome of sending one message file.
enum
{
    SMTP_MSG_FAILED = 0, // refused or the connection failed: the message stays queued
    SMTP_MSG_SENT = 1,   // accepted by the server
    SMTP_MSG_QUEUED = 2, // transient answer to the end of data: stays queued
    SMTP_MSG_PARTLY = 3, // accepted for some recipients, refused for now for others: counts as
                         // sent (never sent again to those who got it); the others are reported
};

// What the server answered to the RCPT TO commands of one message.
struct SmtpRecipients
{
    int accepted = 0;
    // Recipients refused with a transient reply: address and the server's reply line.
    std::vector<std::pair<std::string, std::string>> refused;
};

// Sends the command buffer (with the send flag), reads the whole reply (every line of a
// multi-line reply) and classifies its last line: 1 positive or transient, 0 permanent or
// connection failure. Rejected replies are logged and written to the network log.
int smtp_send_test_result(ConnectionObject* conn, int send, const char* desc);
// After the greeting: EHLO or HELO, then authentication when SMTPAUTH is set. 1 logged on.
int smtp_logon(ConnectionObject* conn);
// The RCPT TO commands for one header of the message file (1 To, 2 Cc, 3 Bcc): 1 when no
// address got a permanent error and the server is not closing (421); the answers are counted
// into tally when one is given.
int smtp_send_recipient_list(ConnectionObject* conn, const char* path, int kind, SmtpRecipients* tally = nullptr);
// MAIL FROM, the recipients, DATA and the text of the message file; SMTP_MSG_*.
int smtp_send_file(ConnectionObject* conn, const char* path);
// Sends the message file of a queued message over a connection of its own: connect, greeting,
// log-on, the message, QUIT. SMTP_MSG_*; SMTP_MSG_FAILED also when no connection could be
// taken.
int smtp_send_message_file(AcctRecord* acct, const char* path);

// Sends the text of a record that carries the being-sent mark (see store/sendq.h) on a
// logged-on connection and files the message: 1 when accepted, queued again after a transient
// error or handled by a filter, 2 when accepted for some recipients only (the mark is then
// gone, and the record must not be touched: it may have been moved or deleted); 0 on failure
// (the record keeps its mark). A message that did not reach every recipient is kept in Sent
// Mail whatever SAVEOUT says.
int smtp_message_text(ConnectionObject* conn, MessageRecord* msg);
// Sends one message record over its own connection: 0 when no connection could be taken, else
// 1 (the status line and logs tell the outcome). A record being sent, marked failed or open in
// a composition is passed over. Always gives the send queue's place back ("SMTP").
int SmtpSendMessage(AcctRecord* acct, MessageRecord* msg);
// SmtpSendMessage for a record its caller has marked as being sent (the send queue's send
// thread): the mark is taken over and ends here.
int smtp_send_marked(AcctRecord* acct, MessageRecord* msg);

// Sends the account's Outbox (its selection, else every message) over one connection, in up
// to four passes; does nothing while another send of the account runs.
void smtp_send_queued(AcctRecord* acct);
// Thread body of the queue send (argument: the account).
void smtp_send_thread(void* acct);
// Starts smtp_send_thread for the account (64 KB stack); its id, 0 when none started.
int SmtpSendQueuedStartThread(AcctRecord* acct);
