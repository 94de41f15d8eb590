// Program start-up and shutdown of the client, the main thread's exception handler, the stack
// and memory figures of a run.
#pragma once

#include <ctime>

#include "platform/dos/dos.h"
#include "platform/pm/pm.h"

// Anchor block and message queue of the main thread.
extern HAB g_hab_main;
extern HMQ g_hmq_main;
// Start of the run (seconds since the epoch).
extern time_t g_start_time;

// The whole life of the client; returns the exit code (the result of installing the main
// thread's exception handler, 0 when the program ends before that).
int corvel_client_main(int argc, char** argv);

// Registers the exception-report library's handler for the calling thread: 1 installed, 0 not.
int LoadExceptQ(EXCEPTIONREGISTRATIONRECORD* reg, const char* options, const char* info);
// The main thread's exception handler.
ULONG os2_signal_handler(EXCEPTIONREPORTRECORD* report, EXCEPTIONREGISTRATIONRECORD* reg, void* context,
                         void* dispatcher);
// Logs the five memory figures, or their change against the start figures (delta non-zero).
void corvel_log_memory(int delta);
// The length of the run so far, in a static 40-byte buffer.
const char* corvel_session_time();

// Fills the calling thread's stack below the caller's frame with 0x7D; 1 done, 0 when the stack
// bounds cannot be had.
int UtilsStackFill();
// Bytes of the calling thread's stack ever used since UtilsStackFill (0 without bounds).
int UtilsStackUsage();

// The memory line of one figure: "Memory%s [%10s]: [%6.1f] %s" with its unit scaled by 1024.
void corvel_memory_text(char* out, size_t size, int delta, const char* label, double value);
// Description of a fatal exception (at most 255 characters).
void corvel_exception_text(const EXCEPTIONREPORTRECORD* report, char* out, size_t size);
