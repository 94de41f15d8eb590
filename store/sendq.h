// The send queue.
#pragma once

// Start of the module: logs "MessageInit.", creates the module mutex. MessageClose closes it.
void MessageInit();
void MessageClose();

struct MessageRecord;
struct SemRecord;

// Puts a message (already in the Outbox with status 108) on the send queue.
void MessageSendMessage(MessageRecord* msg);
// A send gives its place back; agent names the sender for the log.
void MessageSendDone(const char* agent);
// The message module mutex (serialises REXX receive exits).
SemRecord* MessageModuleMutex();
