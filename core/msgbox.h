// Error dialog and message boxes.
#pragma once

// Modal Error dialog with a description and a detail text; 1 when OK was pressed.
int UtilsErrorBox(const char* description, const char* detail);
// Information box with OK; 1 when OK was chosen.
int UtilsInfoBox(const char* caption, const char* text);
// Information box in a thread of its own; returns at once.
void UtilsFyiBoxAsync(const char* caption, const char* text);
