// Drag and drop in the main window: the folder tree takes messages dragged from the message
// list (or the search window's result list) and moves or copies them; the message list answers
// as the source of a drag that ends on the shredder, a printer or a file folder.
#pragma once

#include "platform/pm/pm.h"

struct MessageList;

// The folder tree's answer to a drag over it (CN_DRAGOVER): MRFROM2SHORT(DOR_*, DO_*).
MRESULT MainWinDragOverFolder(HWND client, PCNRDRAGINFO info);
// A drop on the folder tree (CN_DROP): moves or copies the dragged messages into the folder.
void MainWinDropMsgDrag(HWND client, PCNRDRAGINFO info);
// The dragged messages as a message list in item order (items that are no message of the
// running drag are left out), their source emphasis taken off; NULL when none is left.
MessageList* MainWinDragList(HWND list, PDRAGINFO info);
// The message list's part as a drag source (DM_DISCARDOBJECT, DM_PRINTOBJECT,
// DM_ENDCONVERSATION): true when msg was answered here with *result; a message that goes on to
// the list's own procedure afterwards gives false.
bool mainwin_list_drag_source(HWND list, ULONG msg, MPARAM mp1, MPARAM mp2, MRESULT* result);
