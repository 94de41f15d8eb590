// The main window's message commands: the handlers behind the message menu and the message
// pop-up menu (19000), the pop-up menu itself, and the worker threads of the long commands
// (manual filters, classifier training).
//
// A handler works on the selection of the current folder (popup 0) or on the pop-up set, the
// records the context menu acts on (popup 1).
#pragma once

#include <cstdint>

#include "platform/pm/pm.h"

struct MessageList;
struct MessageRecord;

enum
{
    MSG_POPUP_MENU = 19000,

    // Items of the pop-up menu.
    MSG_POPUP_REPLY = 19001,          // submenu (conditional cascade)
    MSG_POPUP_READ = 19002,
    MSG_POPUP_REPLY_QUOTE = 19003,
    MSG_POPUP_REPLY_ALL_QUOTE = 19004,
    MSG_POPUP_REPLY_ALL = 19005,      // submenu (conditional cascade)
    MSG_POPUP_COMPOSE_TO = 19006,
    MSG_POPUP_EDIT = 19007,
    MSG_POPUP_MOVE = 19008,
    MSG_POPUP_COPY = 19009,
    MSG_POPUP_DELETE = 19010,
    MSG_POPUP_PRINT = 19011,
    MSG_POPUP_PRINT_DEFAULT = 19012,
    MSG_POPUP_REPLY_NOQUOTE = 19013,
    MSG_POPUP_REPLY_ALL_NOQUOTE = 19014,
    MSG_POPUP_SELECT_ALL = 19017,
    MSG_POPUP_ADD_SENDER = 19018,
    MSG_POPUP_FORWARD = 19019,        // submenu (conditional cascade)
    MSG_POPUP_FILTER_ALL = 19020,
    MSG_POPUP_FORWARD_INLINE = 19021,
    MSG_POPUP_FORWARD_ATTACH = 19022,
    MSG_POPUP_FILTERS = 19024,        // submenu: "All" and the account's manual filters
    MSG_POPUP_TRAIN_GOOD = 19026,
    MSG_POPUP_TRAIN_SPAM = 19027,
    MSG_POPUP_SAVE = 19032,
    MSG_POPUP_APPEND = 19033,
    MSG_POPUP_BOUNCE = 19035,
    MSG_POPUP_ADD_GROUP = 19040,
    MSG_POPUP_VIEW_EXTERNALLY = 19044,
    MSG_POPUP_MARK = 19050,           // submenu "Mark Message as..."
    MSG_POPUP_MARK_READ = 19051,
    MSG_POPUP_MARK_UNREAD = 19052,
    MSG_POPUP_MARK_HIGH = 19053,
    MSG_POPUP_MARK_NORMAL = 19054,
    MSG_POPUP_MARK_LOW = 19055,
    MSG_POPUP_MARK_GOOD = 19056,
    MSG_POPUP_MARK_SPAM = 19057,
    MSG_POPUP_MARK_UNDELETEABLE = 19058,
    MSG_POPUP_MARK_DELETEABLE = 19059,
    MSG_POPUP_LIST = 19060,           // submenu "List options..."
    MSG_POPUP_NEW_MESSAGE = 1062,

    // The "Mark Message as..." commands take the status codes MSG_STATUS_* of store/message.h
    // ("Good" is MSG_STATUS_UNCLASSIFIED: it clears both classifier marks).

    // Argument of MessageOnSpecificFilterMessage: the filter's position in the low 16 bits,
    // this bit for the pop-up set.
    MSG_FILTER_ARG_POPUP = 0x10000,
};

// Argument of the worker threads (heap, freed by the thread).
struct MessageCmdArg
{
    int32_t value;  // training: 1 spam, 0 good; 0 for filters
    int32_t popup;
    int32_t reserved[2];
};

// Edit As New on the first selected (or pop-up) message, keeping the original.
void MessageOnEditMessage(int popup);
// Sets a status code on every message of the selection (or pop-up set).
void MessageOnSetStatus(int code, int popup);
void MessageOnSetStatusPopup(int code);
// Adds the sender of the first selected (or pop-up) message to an address book.
void MessageOnAddSender(int popup);
// Adds the senders of the selection (or pop-up set) to a group the user chooses.
void MessageOnAddToGroup(int popup);
// The user chooses a group; one line "name" <address> per message is appended to its member
// file. Takes over the list. The number of lines written.
int message_add_senders_to_group(MessageList* list);

// Classifier training (kind 1 spam, 0 good) of the selection (or pop-up set), on a thread.
void MessageOnTrainMessage(int kind, int popup);
// The training thread (argument: a heap MessageCmdArg).
void message_train_message(void* arg);

// The account's manual filters over the selection (or pop-up set), on a thread.
void MessageOnFilterMessage(int popup);
void MessageOnFilterPopup();
// The manual-filter thread (argument: a heap MessageCmdArg).
void message_on_filter_message(void* arg);
// Thread: applies the n-th manual filter of the current account (n in the argument's low 16
// bits; MSG_FILTER_ARG_POPUP: to the pop-up set) to the selected messages.
void MessageOnSpecificFilterMessage(void* arg);

// The message pop-up menu at the pointer for the record under it (NULL: none).
void MessagePopupMenu(MessageRecord* record);
// The menu window the last MessagePopupMenu loaded (0 before the first).
HWND MessagePopupMenuWindow();
