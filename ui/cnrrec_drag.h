// Dragging messages out of the main window's message list: one drag item per message file.
#pragma once

#include <cstdint>
#include <string>

#include "platform/pm/pm.h"

struct MessageRecord;

// The records of the last drag of messages (the main window's and the find window's drops
// read them) and their count; replaced by every drag. Main thread.
extern MessageRecord** g_oswin_drag_records;
extern int g_oswin_drag_count;
// The record a drag item id stands for: one of the records of the drag of messages that runs
// now and still filed; NULL for any other id (an id that comes from elsewhere is never used as
// a record).
MessageRecord* oswin_drag_record(uintptr_t id);
// Starts a drag of the record under the pointer (the shown folder's selection when it is
// selected) from the message list of the main client window; returns when the drag is over.
void OSWinInitMsgDrag(HWND client, MessageRecord* record);
// Drags the listed messages out of cnr, one item each (the record as item id), and makes them
// the last drag; emphasis marks the dragged rows (on) and unmarks them when nothing took the
// drop. *target: the window that took it, 0 when none. 0 when the drag could not start (memory).
struct MessageList;
int OSWinDragMessageList(HWND cnr, MessageList* list, void (*emphasis)(HWND cnr, MessageList* list, int on),
                         HWND* target);
// The name a dragged message proposes to its target: the subject cut to 75 characters, bytes
// that a file name cannot hold as "_", and ".msg".
std::string oswin_drag_target_name(const char* subject);
