// Help for the program's windows.
#pragma once

#include "platform/pm/pm.h"

// The main thread's help instance; 0 when there is none.
extern HWND g_help_instance;

// Creates the help instance of the main thread with the help table 1000; without it the program
// runs without help (logged).
void utils_help_init();
