// Error dialog and message boxes.
#pragma once

// Modal Error dialog with a description and a detail text; 1 when OK was pressed.
int UtilsErrorBox(const char* description, const char* detail);
// Information box with OK; 1 when OK was chosen.
int UtilsInfoBox(const char* caption, const char* text);
// Information box in a thread of its own; returns at once.
void UtilsFyiBoxAsync(const char* caption, const char* text);
// OK/Cancel question (owner: a window handle, 0 for the desktop); 1 when OK was chosen.
int UtilsAskOkCancel(unsigned long owner, const char* caption, const char* text);
// Error dialog with a title (OK and Cancel); 1 when OK was pressed.
int UtilsErrorBoxTitle(const char* title, const char* description, const char* detail);
// Error note with a title (one Acknowledge button); returns when dismissed.
void UtilsErrorNoteTitle(const char* title, const char* description, const char* detail);
// Error note in a thread of its own; returns at once.
void UtilsErrorNoteAsync(const char* description, const char* detail);

// For tests: every box answers answer from now on (1 OK, 0 Cancel); -1 (the start) gives the
// default button's answer.
void UtilsBoxSetTestAnswer(int answer);
