// Message lists: short singly linked lists of message records built from one record or from a
// record set of a folder; the message view kept by the windows that show a message; the
// attachment list of a message.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/pm/pm.h"

struct FolderRecord;
struct MessageRecord;
struct AttachInfo;
struct AttachmentRecord;

// One entry: the first entry's number is the count of the list, every other entry's number
// its position (2, 3, ...). The records are not owned by the list.
struct MessageList
{
    int32_t number;
    MessageRecord* record;
    MessageList* next;
};

enum
{
    MSG_LIST_SELECTION = 2,
    MSG_LIST_THIRD = 3,
    MSG_LIST_POPUP = 4,
    MSG_LIST_ALL = 5,
};

// With a record: a one-entry list of it. Otherwise the folder (NULL: the current folder) and the
// option MSG_LIST_*: its records in that set in order, skipping records being sent. NULL for an
// invalid option (logged), an empty set or when memory runs out.
MessageList* MessageBuildList(FolderRecord* folder, MessageRecord* record, int option);
// Frees the entries (not the records); returns NULL.
MessageList* MessageFreeList(MessageList* list);

// 1 while a pop-up set (the records a context menu acts on) is active; cleared also by the
// thread that ends the menu.
extern std::atomic<int> g_message_popup_active;
// Takes the source emphasis off every record of the current folder's pop-up set, empties the
// set and clears g_message_popup_active.
void MessageClearPopupSet();
// The end of the pop-up menu: MessageClearPopupSet in a thread of its own.
void MessagePopupMenuEnd();
// Sets (on) or clears the source emphasis of a record in the message list.
void message_list_set_source(MessageRecord* msg, int on);
// The first record (in file-name order) of the current folder's selection set, or with popup
// of its pop-up set, which is then cleared as by MessageClearPopupSet. NULL when there is none.
MessageRecord* MessageFirstSelected(int popup);

// Sets a status code on every record of the list, refreshes the view and writes the folder
// index; frees the list and returns NULL.
MessageList* MessageSetStatList(MessageList* list, int code);
// Unlinks one entry and frees it (not its record); returns the possibly new head.
MessageList* MessageListDropEntry(MessageList* list, MessageList* entry);

// What a window keeps of the message it shows.
struct MessageView
{
    MessageRecord* record;
    int32_t word1;          // 0
    int32_t word2;          // -1
    int32_t word3;          // 0
    int32_t window_flag;
    char* text;             // "" at start
    char* html_text;        // NULL at start
    char* extra_text;       // NULL at start
    AttachmentRecord* attach_first;
    AttachmentRecord* attach_last;
};

// A new view of the record, NULL when memory runs out.
MessageView* MessageViewCreate(MessageRecord* record);
// Frees the view's three texts and the view (not the attachment list).
void MessageViewFree(MessageView* view);
// Builds the attachment list of the view's message from its attachment index (main text parts
// skipped) and, with a container, shows it there. The first record, NULL when there is none.
AttachmentRecord* MessageFillAttachList(HWND container, MessageView* view);
// Sets the icon of an attachment record by its subtype; files other than messages, keys and
// cards get the picture of their kind.
void MessageAttachSetIcon(AttachmentRecord* record);
// The bitmap id of the picture of a file's kind (text, image, PDF, archive ...): from its
// subtype, else its name's extension, else its type.
ULONG message_attach_file_icon(const AttachInfo* info);
// The name an attachment is listed under: a name of 36 or more characters as its first 28,
// "..." and its last 4.
std::string message_attach_display_name(const char* name);
