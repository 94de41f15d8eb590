// Program start-up and shutdown of the client, the main thread's exception handler, the stack
// and memory figures of a run.
#pragma once

#include "platform/dos/dos.h"

// The whole life of the client; returns the exit code (the result of installing the main
// thread's exception handler, 0 when the program ends before that).
int corvel_client_main(int argc, char** argv);

// The main thread's exception handler.
ULONG os2_signal_handler(EXCEPTIONREPORTRECORD* report, EXCEPTIONREGISTRATIONRECORD* reg, void* context,
                         void* dispatcher);
// Logs the five memory figures, or their change against the start figures (delta non-zero).
void corvel_log_memory(int delta);

// Fills the calling thread's stack below the caller's frame with 0x7D; 1 done, 0 when the stack
// bounds cannot be had.
int UtilsStackFill();
// Bytes of the calling thread's stack ever used since UtilsStackFill (0 without bounds).
int UtilsStackUsage();
