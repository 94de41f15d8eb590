// Custom send and fetch scripts and the dial programs of an account, all started through the
// outside-program runner (kind 7).
#pragma once

struct AcctRecord;
struct MessageRecord;

// Store and window operations the custom send uses. The message module installs them; a
// missing one skips its step (without file_sent the message stays in the Outbox).
struct CustomSendOps
{
    int (*send_status)(const char* text, AcctRecord* acct); // the account's send status
    void (*filter_reset)(AcctRecord* acct);                 // the filters' counters
    int (*filter)(MessageRecord* msg, int mask);            // bit 0 of the result: dealt with
    // Moves the sent message to Sent Mail (keep_copy) or deletes it (for good with for_good);
    // 1 when done.
    int (*file_sent)(MessageRecord* msg, int keep_copy, int for_good);
    void (*send_done)(const char* agent);                   // the send queue's end of a send
};
void CustomSendSetOps(const CustomSendOps* ops);

// Sends one Outbox message through the account's custom send script (REXXCUSTS) with the
// message file's full path as its one argument. The message counts as sent only when the
// script ends with exit code 0; otherwise it stays queued in the Outbox.
void CustomSendMessage(AcctRecord* acct, MessageRecord* msg);
// Thread body: sends every Outbox message that is not a draft through CustomSendMessage.
void custom_send_thread(void* acct);
// Starts custom_send_thread for the account (64 KB stack); its id, 0 when none started.
int CustomSendStartThread(AcctRecord* acct);
// Runs the account's custom fetch script (CUSTF, REXXCUSTF) and waits for it.
void CustomFetch(AcctRecord* acct);
// Runs the account's before-connect program and waits DIALPAUSE seconds.
void custom_dial_begin(AcctRecord* acct);
// Starts the account's after-disconnect program.
void custom_dial_end(AcctRecord* acct);
