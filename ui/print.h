// Printing of messages and address books.
#pragma once

#include "platform/pm/pm.h"

struct MessageList;

void PrintInitialize();
// Prints the listed messages (a list the call takes over) on the named printer queue (NULL: the
// default queue) in a print thread of its own; no_dialog skips the print dialog. 1 when the
// print thread was started, else 0.
int PrintMsg(HWND owner, MessageList* list, int no_dialog, const char* queue);
