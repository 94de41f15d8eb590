// The shared progress window with two lines of text. Its setters do nothing while no progress
// window runs.
#pragma once

#include "platform/pm/pm.h"

// Shows the progress window, waiting for it at most wait_ms (200 ms for 0 or less).
void ProgressShow(int wait_ms);
// Closes the progress window; nothing when none runs.
void ProgressClose();
// Shows text on the first or second line of the progress window.
void ProgressSetLine1(const char* text);
void ProgressSetLine2(const char* text);
// Window procedure of CorvelProgress.
MRESULT EXPENTRY progress_class_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
