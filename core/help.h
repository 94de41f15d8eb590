// Help for the program's windows.
#pragma once

#include "platform/pm/pm.h"

// The main thread's help instance; 0 when there is none.
extern HWND g_help_instance;

// Creates the help instance of the main thread with the help table 1000; without it the program
// runs without help (logged).
void utils_help_init();

// Opens the URL in the web browser of the settings (WEBPROG with the argument template WEBARGS,
// association kind WEBTYPE) on a thread of its own; with a WEBTYPE other than 0 an http URL is
// handed over without its "http://". The URL is one argument of the program, never a command
// text. 0 when nothing could be started, else the id of the launch thread.
int UtilsOpenUrl(const char* url);
