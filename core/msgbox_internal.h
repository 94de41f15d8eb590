// Shared by the message boxes and the Error dialogs.
#pragma once

#include "platform/pm/pm.h"

// A message queue for the calling thread while it shows a box: the thread's own when it has
// one (counted once more), else one made for the box.
struct UtilsQueueScope
{
    HAB hab;
    HMQ hmq;
    UtilsQueueScope();
    ~UtilsQueueScope();
    UtilsQueueScope(const UtilsQueueScope&) = delete;
    UtilsQueueScope& operator=(const UtilsQueueScope&) = delete;
};

// The answer of UtilsBoxSetTestAnswer (-1: none).
int utils_box_test_answer();
// Writes a box that a test answer takes to standard error and the log.
void utils_box_report(const char* kind, const char* caption, const char* text);
// utils_message_box whose log line (when nobody can answer it) is "kind [log_caption]: log_text".
ULONG utils_message_box_noted(HWND owner, const char* caption, const char* text, ULONG style, const char* kind,
                              const char* log_caption, const char* log_text);
