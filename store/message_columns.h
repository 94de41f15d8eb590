// The detail columns of a message list container.
#pragma once

#include "platform/pm/pm.h"

// pUserData of the owner-drawn column (the others carry their code).
constexpr int MESSAGE_COLUMN_OWNER = 0;

// Replaces the container's columns by those of the column codes (count of them): 1 status icon,
// 2 state icon, 3 date, 4 time, 5 subject, 6 From address, 7 From name, 8 To address, 9 To name,
// 10 size; 0 and unknown codes make no column; 11 makes the last column made before it the last
// of the left pane, with the split bar at split_pos (none without an 11). With owner_column an
// owner-drawn column comes first. Every column gets a horizontal separator, each but the last a
// vertical one too. centre_titles centres every title. Failures are logged under the caller's
// name; 1 when every step succeeded.
int MessageInsertColumns(HWND cnr, const int* codes, int count, LONG split_pos, int centre_titles, int owner_column,
                         const char* caller);
// The folder sort key of column code 1 to 10 (a title double-click sorts by it); -1 for others.
int MessageColumnSortKey(int code);
