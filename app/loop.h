// The main queue: window classes, main window, accounts, start-up requests and actions, the
// message loop of the main thread with its idle work, and the batch-run monitor.
#pragma once

#include "platform/pm/pm.h"

// The start-up option min (always set in batch runs), read by the main queue.
extern int g_start_minimized;

// Runs from the end of the start-up until the message loop has ended.
void corvel_main_queue();
// Registers the six window classes with the main thread's anchor block.
void corvel_register_classes();
// AcctSendMail for every account whose STARTSEND is on, in list order.
void corvel_send_startsend_accounts();
// Starts the batch-run monitor (64 KB stack).
void corvel_start_shutdown_monitor();
// The batch-run monitor: closes the main window once no account holds a connection.
void corvel_shutdown_monitor_thread(void* arg);

// The message loop and its idle work on the calling thread; main_frame is the frame whose
// WM_QUIT (or one without a window) ends it. Returns when it has ended.
void corvel_message_loop(HAB hab, HWND main_frame);
// Asks the main window to close (synchronous WM_CLOSE to its client); before the main window
// exists the request is kept and the main queue closes it as soon as it is made.
void corvel_request_close();
// Milliseconds of the monitor's pauses: the poll (2000) and the last one before the close
// (100). For tests.
void corvel_monitor_set_pauses(unsigned long poll_ms, unsigned long last_ms);
// The highest number of lines the logger's queue ever held.
int corvel_log_fifo_high_water();
