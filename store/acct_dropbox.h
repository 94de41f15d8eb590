// Dropbox import: message files that other programs put into an account's dropbox directory
// are taken in at start-up as if they had been fetched; files that are no messages are moved
// aside into the account's "rejected" directory, never deleted.
#pragma once

#include <cstdint>
#include <string>

struct AcctRecord;
struct MessageRecord;

// Thread body (argument: the account record), started once per account after the accounts are
// loaded. Asks before it touches anything; returns nothing and leaves no state behind.
void acct_check_dropbox_thread(void* acct);

// The directory that takes the account's dropbox files that are not messages: the mail store,
// the account directory and "rejected", joined with backslashes. Nothing empties it at start-up
// or shutdown.
std::string acct_dropbox_reject_dir(const AcctRecord* acct);

// Moves path into the account's reject directory under its own name, or, when that name is
// taken, under "<stem>-N<extension>" (N from 1): an existing file is never replaced. 0 and the
// target path in *target, else an errno value (*target then holds the name tried).
int acct_dropbox_move_aside(const AcctRecord* acct, const char* path, std::string* target);

// The receive step the import hands each message to (MessageReceiveProcess unless replaced);
// NULL restores it. For tests.
typedef uint32_t (*AcctDropboxReceiveFn)(AcctRecord* acct, const char* path, MessageRecord** out, int* delete_server);
void AcctDropboxSetReceiveFn(AcctDropboxReceiveFn fn);
