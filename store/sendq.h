// The send queue: one process-wide queue of messages to go out now, a queue thread that starts
// one send thread per message (at most 15 at once), and the marks a send puts on a message.
//
// The queue never holds a record pointer: it keeps the account, the folder id and the message
// file's name, and the send thread finds the record again under the folder mutex. While a send
// works on a record the record carries the being-sent mark (MSG_F_PENDING): message lists leave
// it out, so no move or delete of the user reaches it meanwhile.
#pragma once

#include <cstdint>

struct AcctRecord;
struct FolderRecord;
struct MessageRecord;
struct SemRecord;

// Start of the module: logs "MessageInit.", creates the module mutex and the queue
// "msg_send_evs" and starts the queue thread. MessageClose stops the thread and closes both.
void MessageInit();
void MessageClose();

// Puts a message (already in the Outbox with status 108) on the send queue.
void MessageSendMessage(MessageRecord* msg);
// A thread other than a send thread that files messages for the queue (a bounce) counts itself
// while it works on account records: MessageClose waits for it (10 s at most) before the
// accounts go. false once MessageClose has begun: the thread must then file nothing.
bool message_send_feeder_begin();
void message_send_feeder_end();
// A send gives its place back; agent names the sender for the log.
void MessageSendDone(const char* agent);
// The message module mutex (serialises REXX receive exits).
SemRecord* MessageModuleMutex();

// Body of the queue thread (argument: the queue) and of one send thread (argument: the queued
// entry, freed by the thread).
void message_send_fifo(void* queue);
void message_send_message(void* entry);
// Send threads holding a place now (0 to 15).
int message_send_running();
// Messages queued, places taken and send threads not yet ended: 0 when the queue is idle.
int message_send_busy();

// The senders of the send threads, installed by the transport module at start
// (TransportInstallHooks): the account's custom send, POP send or SMTP, each given a record that
// carries the being-sent mark; smtp must call MessageSendDone once. custom_ops installs (1) or
// takes away (0) the custom send's store operations; MessageInit and MessageClose call it.
// Until they are installed a queued message is not sent and its place is given back.
struct MessageSenders
{
    void (*custom)(AcctRecord* acct, MessageRecord* msg);
    int (*pop)(AcctRecord* acct, MessageRecord* msg);
    int (*smtp)(AcctRecord* acct, MessageRecord* msg);
    void (*custom_ops)(int on);
};
// Installs the record (it stays the caller's); NULL takes it away.
void MessageSetSenders(const MessageSenders* senders);
// The SMTP transport of the send threads: the installed smtp unless replaced (tests). It gets a
// record that carries the being-sent mark and must call MessageSendDone once. NULL restores it.
void MessageSetSendTransport(int (*send)(AcctRecord* acct, MessageRecord* msg));

// Why a record could not be claimed.
enum
{
    SEND_CLAIM_OK = 0,
    SEND_CLAIM_GONE = 1,      // no such record in the folder (deleted or moved)
    SEND_CLAIM_BUSY = 2,      // being sent already
    SEND_CLAIM_FAILED = 3,    // marked failed by a queue send (only with skip_failed)
    SEND_CLAIM_COMPOSING = 4, // a composition window is open for it
};

// Under the folder mutex: finds the record of the file name in the folder (when expect is given
// it must be that record) and sets its being-sent mark. The record, or NULL with *why (when
// given) telling the reason.
MessageRecord* message_send_claim(FolderRecord* folder, const char* file_name, MessageRecord* expect,
                                  int skip_failed, int* why);
// Clears the being-sent mark of a claimed record and sets set_flags (MSG_F_FAILED_SEND after a
// failed queue send), under the folder mutex.
void message_send_unmark(MessageRecord* msg, uint32_t set_flags);
// The account's send filters on a claimed record (mask 2 before, 4 after a send): the filter
// counters are reset and the filters run with the mark cleared, so a filter that moves the
// message leaves no mark behind. Bit 0 of the result: a filter dealt with the message, or it is
// no longer in its folder; the record is then no longer claimed and must not be touched.
// Otherwise the record is claimed again.
uint32_t message_send_filter(MessageRecord* msg, int mask);
// Files a claimed message after it was sent: to the account's Sent Mail folder with keep_copy,
// else deleted (for good with for_good, else to the Trash). The claim ends here; the record
// must not be touched afterwards. 1 when filed, 0 when it stays where it is (logged).
int message_file_sent(MessageRecord* msg, int keep_copy, int for_good);
