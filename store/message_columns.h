// The detail columns of a message list container.
#pragma once

#include "platform/pm/pm.h"

// Replaces the container's columns by those of the column codes (up to count of them, ending at
// the first 0): 1 status icon, 2 state icon, 3 date, 4 time, 5 subject, 6 From address, 7 From
// name, 8 To address, 9 To name, 10 size; 11 makes the column before it the last of the left
// pane, with the split bar at split_pos. Every column gets a horizontal separator, one followed
// by another code a vertical one too. centre_titles centres every title. Failures are logged
// under the caller's name; 1 when every step succeeded.
int MessageInsertColumns(HWND cnr, const int* codes, int count, LONG split_pos, int centre_titles, const char* caller);
