// The process-wide values of the run and the pieces of the start-up code that other threads and
// tests use without the start-up itself: the exception-report loader, the memory and exception
// texts and the session time.
#pragma once

#include <cstddef>
#include <ctime>

#include "platform/dos/dos.h"
#include "platform/pm/pm.h"

// Anchor block and message queue of the main thread.
extern HAB g_hab_main;
extern HMQ g_hmq_main;
// Start of the run (seconds since the epoch).
extern time_t g_start_time;

// Registers the exception-report library's handler for the calling thread: 1 installed, 0 not.
int LoadExceptQ(EXCEPTIONREGISTRATIONRECORD* reg, const char* options, const char* info);
// The length of the run so far, in a static 40-byte buffer.
const char* corvel_session_time();

// The memory line of one figure: "Memory%s [%10s]: [%6.1f] %s" with its unit scaled by 1024.
void corvel_memory_text(char* out, size_t size, int delta, const char* label, double value);
// Description of a fatal exception (at most 255 characters).
void corvel_exception_text(const EXCEPTIONREPORTRECORD* report, char* out, size_t size);
