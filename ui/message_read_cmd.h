// The main window's Read command and the "View Message Parts Externally" dialog.
#pragma once

#include "platform/pm/pm.h"

struct MessageRecord;

// The read command: marks an unread message read; a draft or a message of the Outbox opens as
// a composition, else the body goes to the outside viewer (EDITREAD and USEEXT) or the message
// opens in a read window with window_flag.
void MessageReadMessage(MessageRecord* msg, int window_flag);
// The Read command on the first selected (popup: the first pop-up) message.
void MessageOnReadMessage(int popup);

// "View Message Parts Externally" (dialog 2700, modeless on the desktop) for the message: its
// list shows "Header" and the message's sections; the dialog, 0 when it could not be made.
HWND message_view_parts_dialog(MessageRecord* msg);
MRESULT EXPENTRY message_view_parts_dlg_proc(HWND dlg, ULONG msg, MPARAM mp1, MPARAM mp2);
// The message of an open dialog 2700.
MessageRecord* message_view_parts_message(HWND dlg);
// The dialog for the first selected (or pop-up) message; its header block or body with the
// outside viewer at once.
void MessageOnViewExternally(int popup);
void MessageOnViewHeaderExternally(int popup);
void MessageOnViewBodyExternally(int popup);
