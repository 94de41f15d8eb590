// Instance IPC: the lock file that marks a mail store as taken, and the instance shared memory.
#pragma once

#include <atomic>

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

// Creates the termination queue; returns the system code.
APIRET message_ipc_termq_create();
// Purges and closes the termination queue.
void message_ipc_termq_close();
// Start the shared-memory server and the pipe server; return the thread id (0: none started).
int message_ipc_sm_start();
int message_ipc_pipe_start();
