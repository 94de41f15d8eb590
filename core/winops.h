// Window, dialog and thread operations.
#pragma once

// Sets the calling thread's priority class (1 idle, 2 regular, 3 time-critical,
// 4 foreground server); returns the class remembered before the call.
int UtilsSetCPUPriority(int pclass);
int UtilsProcessId();
// The calling thread's id, as log lines print it with "(%02d)".
int UtilsThreadId();
