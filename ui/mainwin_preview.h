// The main window's preview pane as the rest of the main window reaches it.
#pragma once

#include <cstdint>

#include "platform/pm/pm.h"

struct MessageRecord;

// Installs the pane's subclass on the new pane (4600).
void mainwin_preview_subclass(HWND pane);
// A new preview of msg: the mark-read timer stops and a loader thread starts, which after the
// preview delay hands the message's text to the pane unless a newer request came meanwhile. 1
// when the loader runs.
int mainwin_preview_start(MessageRecord* msg);
// Loads under way are dropped and the mark-read timer stops; the pane keeps its text.
void mainwin_preview_cancel();
// The message the pane shows (the reply commands' message), NULL when none or deleted.
MessageRecord* mainwin_preview_shown();
// Timer 64000: the shown message becomes read if it is still unread; the timer stops.
void mainwin_preview_mark_read();
// Loads dropped and the shown message let go (pane off, window closing).
void mainwin_preview_release();
// The same, and the loaders still running are ended and waited for (the window closes).
void mainwin_preview_end();
// The generation of the newest request (for tests).
uint64_t mainwin_preview_generation();
