// Bouncing messages (re-sending them unchanged to new recipients with Resent headers, through
// the Outbox and the send queue), the "Bounce Message" dialog, and the mailing-list commands
// that a message's List-* headers offer.
#pragma once

#include "platform/pm/pm.h"

struct MessageList;
struct MessageRecord;
struct NameAndId;

enum
{
    // Caller flags of BounceMessage.
    BOUNCE_BY_COMMAND = 0,
    BOUNCE_BY_FILTER = 1,
    BOUNCE_BY_FETCH_FILTER = 2, // a filter running inside a fetch: SAFTERF holds the message back

    // The "Bounce Message" dialog.
    BOUNCE_DLG = 18539,
    BOUNCE_DLG_PROMPT = 101,
    BOUNCE_DLG_LABEL = 102,
    BOUNCE_DLG_ENTRY = 4101,
    BOUNCE_DLG_ADD = 4150,
    BOUNCE_DLG_DEL = 4125,
    BOUNCE_DLG_LIST = 4175,
    BOUNCE_DLG_HELP = 998,
    BOUNCE_HELP_PANEL = 10750,
    BOUNCE_ENTRY_LIMIT = 256,

    // Menu kinds of MessageListMenuEnable and their first item ("List options..." in the main
    // window, a submenu); Post, Help, Subscribe, Unsubscribe and Archive follow in this order.
    LIST_MENU_MAIN = 1,
    LIST_MENU_POPUP = 2,
    LIST_MENU_READ = 3,
    LIST_MENU_MAIN_FIRST = 1121,
    LIST_MENU_POPUP_FIRST = 19060,
    LIST_MENU_READ_FIRST = 1140,
};

// Bounces one message to the typed address text (resolved through the address books) or to the
// address list; nothing without either. The new message is filed in the account's Outbox with
// status 108 and put on the send queue, or, for BOUNCE_BY_FETCH_FILTER with SAFTERF on, left
// for the send after the fetch. 1 when the message was filed, 0 otherwise.
int BounceMessage(MessageRecord* msg, const char* text, const NameAndId* list, int flags);

// The bounce command of the main window for the pop-up set (popup) or the selection, and for a
// given list (taken over; the read window). Both start message_bounce_thread.
void MessageOnBounceMessage(int popup);
void MessageBounceList(MessageList* list);
// Runs the dialog for the list (taken over) and bounces every message to the addresses given.
void message_bounce_thread(void* list);
MRESULT EXPENTRY message_bounce_dlg_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// Runs the list command code (a List header id: 46 Subscribe, 47 Unsubscribe, 48 Post, 49 Help,
// 51 Archive; others do nothing) on the first message of the list, which it frees: a mailto
// URL (or one without a known scheme) opens a composition, an http URL the web browser, any
// other scheme is refused with a note.
void MessageListPostMessage(MessageList* list, int code);
// The main window's list command on the first pop-up (popup) or selected message.
void MessageOnListCommand(int code, int popup);
// Enables each list command item of the menu by the headers the message has, and the "List
// options..." item (main window) when it has any of them. kind LIST_MENU_*.
void MessageListMenuEnable(HWND menu, MessageRecord* msg, int kind);
