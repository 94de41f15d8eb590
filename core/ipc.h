// Instance IPC: the lock file that marks a mail store as taken, the instance shared memory,
// the named pipe server and the termination queue.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "platform/plat_types.h"

struct AcctRecord;

// The instance block "\sharemem\crvrunning" + instance part (its first word holds the main
// frame window handle), or NULL when the process has none.
extern void* g_ipc_instance_block;

// The single-instance lock: takes mua.mtx in the current directory, held open without sharing
// (an exclusive lock that other processes' deny-all opens are refused). The holder writes its
// process id into the file. 0 when this process now holds it; 2 when another opener holds it
// (another client runs on this mail store); 1 for any other failure. Never removes a file that
// another process holds.
int message_ipc_mutex_file_open();
// Releases the lock file and removes it; does nothing unless this process holds it.
void message_ipc_mutex_file_close();
// The process id that the holder of mua.mtx in the current directory wrote into it; 0 when no
// process holds the file or it names no process yet.
int message_ipc_mutex_file_owner();

// Frees the instance block and forgets its address.
void message_ipc_sm_free();

// The running flag of the instance servers: 1 from the start; the end of the start-up code
// clears it.
extern std::atomic<int> g_message_ipc_running;
// The termination queue of started sessions ("\queues\corvel" + instance part + "\termq"); 0
// while closed.
extern ULONG g_message_ipc_termq;
// The inbox flag block "\sharemem\inbox.mem" (its first word: 1 new mail, 0 a read window
// opened), or NULL.
extern void* g_ipc_inbox_block;

// Creates the termination queue; returns the system code.
APIRET message_ipc_termq_create();
// Purges and closes the termination queue.
void message_ipc_termq_close();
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

// Gets the named block: 2 opened, 0 allocated (4,096 bytes), 1 failed (reported).
int message_ipc_sm_get(void** address, const char* name);
// Gets the inbox flag block and the instance block; the result of the instance block.
int message_ipc_sm_init();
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

// A server thread: started once, asked to end (its blocking calls are interrupted, a box it
// shows ends) and waited for.
struct MessageIpcServerThread
{
    void (*body)(void* arg);
    unsigned long stack;
    std::mutex m;
    int tid = 0;           // 0 when it does not run
    bool stopping = false; // a stop was asked: the interrupted call that follows is no fault
    HEV ended = 0;         // posted when its body has returned
};
// The thread id (running already: its id), -1 when it could not be started.
int message_ipc_thread_start(MessageIpcServerThread* server);
// Asks the thread to end and waits for it; the waiting thread answers the messages sent to its
// windows meanwhile.
void message_ipc_thread_stop(MessageIpcServerThread* server);
bool message_ipc_thread_stopping(MessageIpcServerThread* server);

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
