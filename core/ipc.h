// Instance IPC: the lock file that marks a mail store as taken, the instance shared memory, the
// termination queue and the server threads. The request servers themselves are the program's
// (app/ipc_pipe.h).
#pragma once

#include <atomic>
#include <mutex>

#include "platform/plat_types.h"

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


// Gets the named block: 2 opened, 0 allocated (4,096 bytes), 1 failed (reported).
int message_ipc_sm_get(void** address, const char* name);
// Gets the inbox flag block and the instance block; the result of the instance block.
int message_ipc_sm_init();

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

