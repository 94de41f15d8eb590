// Moving, copying and deleting messages between folders, and the missing-file note.
//
// A move renames the message file where source and target share a file system; otherwise the
// copy is complete and flushed before the source goes. The target's index is the move's commit
// point: when it cannot be written, the files go back and the records stay in the source with
// their entries. Every function takes over the list and frees it.
#pragma once

struct FolderRecord;
struct MessageList;
struct MessageRecord;

// 1 when the move ran (also for source equal to target, which moves nothing); 0 for bad
// arguments, an empty list or a target whose index cannot be read.
int MessageMoveMessage(MessageList* list, FolderRecord* source, FolderRecord* target, int select_next);
// Copies the message files into the target and files them there. The number of copies kept.
int MessageCopyMessage(MessageList* list, FolderRecord* source, FolderRecord* target);
// Deletes the messages for good (inside the Trash, or with for_good; Shift held inverts the
// flag) or moves them to the account's Trash. The number of messages deleted or moved.
int MessageDeleMessage(MessageList* list, int ask, int select_next, int progress, int for_good);
// Takes the messages whose files are gone (moved away by a drop target) out of their folder
// (the first one's; records of other folders and with a file are left): index written, rows
// removed, read windows closed, records freed. The number taken out.
int MessageForgetMessages(MessageList* list);
// Write the messages into one text file chosen by the user: Save replaces the file (asking
// first when it exists), Append adds to it (asking first when it is missing).
void MessageSave(MessageList* list);
void MessageAppend(MessageList* list);
// The text of the messages (header blocks with VIEWFULL, then the body as the reader shows
// it) written to path, replacing it or appended. 0 when the file could not be opened.
int message_export(MessageList* list, const char* path, int append);
// The note shown when a message's file cannot be found.
void MessageMissingFileNote(const char* caption, const char* path);

// A message list of the records (entries are the caller's to free with MessageFreeList); NULL
// for none or when memory runs out.
MessageList* message_list_from(MessageRecord* const* records, int count);
