// The progress window: two lines of text that tell what the client is doing at start-up and
// shutdown, in a window of a thread of its own. Its setters do nothing while no progress window
// exists.
#pragma once

#include "platform/pm/pm.h"

enum
{
    PROGRESS_WINDOW_ID = 7142,
};

// Starts the progress window's thread (unless one is starting; a window that exists is shown)
// and waits for its window in steps of 10 ms, at most 20 steps and at most wait_ms (200 ms for 0
// or less), then shows it; a window that comes later shows itself. With wait_ms non-zero the
// window is made at a raised priority.
void ProgressShow(int wait_ms);
// Closes the progress window (its thread ends); one still starting goes as soon as it is made;
// nothing when none exists.
void ProgressClose();
// Shows text on the first or second line of the progress window.
void ProgressSetLine1(const char* text);
void ProgressSetLine2(const char* text);
// The progress window's frame; 0 while there is none.
HWND progress_frame();

// The thread and the window procedures (CorvelProgress, its frame and its two lines).
void progress_thread(void* arg);
MRESULT EXPENTRY progress_class_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT EXPENTRY progress_frame_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT EXPENTRY progress_line1_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT EXPENTRY progress_line2_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
