// The request servers of the instance: the named pipe server (corvsend and later starts hand
// over their requests), the shared-memory server, and the handling of the requests they read.
#pragma once

#include <string>

#include "core/ipc.h"

struct AcctRecord;

// Start the shared-memory server and the pipe server (64 KB stacks); return the thread id, -1
// when none was started. The shared-memory server gets the inbox and instance blocks first and
// runs only when this process made the instance block (or holds the mail store's lock, when a
// block of a dead instance is still held open by another program).
int message_ipc_sm_start();
int message_ipc_pipe_start();

// One received request: the command character and the rest of the request (heap text).
struct MessageIpcCommand
{
    char command[2];
    char* payload;
};

// The shared-memory server thread: polls its command buffer every 500 ms.
void message_ipc_sm_server(void* arg);
// Creates the instance pipe; its handle, 0 on failure.
HPIPE message_ipc_pipe_init();
// The pipe server thread and its worker thread.
void message_ipc_pipe_server(void* arg);
void message_ipc_send_thread(void* arg);
// Where a request came from: the pipe or the shared-memory command buffer.
enum
{
    MESSAGE_IPC_FROM_PIPE = 0,
    MESSAGE_IPC_FROM_SM = 1,
};
// Handles a request: command 1 goes onto the worker queue (dropped when there is none), 2
// starts the mailto thread, anything else is reported with the source's box and dropped.
// Takes over the record.
void message_ipc_send_parse(MessageIpcCommand* cmd, int source);
// Files a handed-over message file into its account's Outbox (status 108) and queues it when
// the account sends at once. Takes over the record.
void message_ipc_send(MessageIpcCommand* cmd);
// The mailto thread: sets the mailto account and sends WM_COMMAND 32111 to the main client.
void message_ipc_mailto(void* cmd);
// The account a handed-over path names: the first path component, else the folder's parent
// directory; NULL when none (*tried: the directory name tried last, "(null)" when too few
// levels).
AcctRecord* message_ipc_find_account(const char* path, std::string* tried);
// True when path names a regular message file directly inside the Outbox folder directory of
// acct, after resolving every link ("..", symbolic links and other folders are refused).
bool message_ipc_path_allowed(AcctRecord* acct, const char* path);

// Holds (1) or releases (0) the filing of handed-over files: the start-up holds it until the
// accounts are loaded; requests answered meanwhile wait in the worker's queue.
void message_ipc_hold_filing(int hold);
// Ask the pipe server or the shared-memory server to end and wait for it. The pipe server
// first finishes the client it serves, and its worker files every queued request; a box that
// either server shows is closed unanswered.
void message_ipc_pipe_stop();
void message_ipc_sm_stop();
// The account lookup of the pipe server and the mailto thread (NULL: AcctFindAccount).
typedef AcctRecord* (*MessageIpcFindAcctFn)(const char* text);
void message_ipc_set_find_account(MessageIpcFindAcctFn fn);
// Longest time a client may take over one request (10,000 ms at the start).
void message_ipc_pipe_set_client_timeout(unsigned long ms);
