// Folder operations: creating, configuring and deleting folders, filing message files into
// them, showing the current folder in the message list, the folder context menu, marking a
// folder read and the folder worker. The dialogs are in ui/folder_dlg.cpp.
#pragma once

#include <string>

#include "platform/pm/pm.h"

struct AcctRecord;
struct FolderRecord;
struct MessageList;
struct MessageRecord;

enum
{
    FOLDER_MENU_POPUP = 21001,
    FOLDER_CMD_CREATE_ROOT = 21002,
    FOLDER_CMD_CREATE_CHILD = 21003,
    FOLDER_CMD_DELETE = 21004,
    FOLDER_CMD_SETTINGS = 21005,
    FOLDER_CMD_FIND = 21006,
    FOLDER_CMD_REINDEX = 21007,
    FOLDER_CMD_MARK_READ = 21008,
    FOLDER_CMD_EMPTY = 21011,
    FOLDER_NAME_MAX = 256,
};

// The folder of the open context menu and whether that menu is up; the top-level folder above
// the folder last deselected (it decides the message list's columns).
extern FolderRecord* g_folder_popup;
extern int g_folder_popup_active;
extern FolderRecord* g_folder_last_top;

// Creates a folder at the top level of the account (parent NULL) or under the parent; with ask
// the Folder Settings dialog edits it first. A special folder's name gives its directory and id;
// other folders get a unique short directory name and the next folder id. A directory that
// exists is never taken over. The new record (in the tree), NULL when cancelled or nothing
// could be made.
FolderRecord* FolderCreateFolder(AcctRecord* acct, FolderRecord* parent, const char* name, int ask);
// A folder name as it can be stored: control bytes and the index separator 0xDE become "_",
// outer blanks go, at most 256 bytes (whole UTF-8 characters).
std::string folder_clean_name(const char* name);
// The Folder Settings dialog that FolderCreateFolder asks with (folder_settings_dialog: 1 when
// it ended with OK), installed by the window module at start (MainWinInstallHooks); until then
// a folder that asks is not made.
typedef int (*FolderSettingsDialogFn)(HWND owner, FolderRecord* folder);
void FolderSetSettingsDialogFn(FolderSettingsDialogFn fn);
// "New Folder" through the dialog (context menu commands 21002 and 21003).
FolderRecord* FolderNewFolder(AcctRecord* acct, FolderRecord* parent);
// Deletes the folder with its sub-folders, files and directories after confirmation. Refused
// for a folder that is not deletable and while the folder or one below it is in use. 1 when
// the folder was deleted.
int FolderOnFolderDelete(FolderRecord* folder);
// Why the folder or one below it cannot be deleted now (a transfer or re-index of its account,
// emptying, marking read, a message being sent or open in a window); NULL when it can.
const char* folder_busy_reason(FolderRecord* folder);

// Files an existing message file into a folder: the path is "dir\name" (name alone when dir is
// NULL). The file must exist and not be empty. The new record gets the status code, is
// inserted into the folder and the index is marked dirty; with redraw the folder's state is
// refreshed and the record shown when the folder is the current one. In a compressed folder
// the file is stored compressed. Returns the new record, NULL when nothing was added.
MessageRecord* FolderAddMessage(FolderRecord* folder, const char* dir, const char* name, int status, int redraw);

// A folder record's selection emphasis changed in the folder tree.
void FolderOnSelectionChange(FolderRecord* folder);
void folder_on_selection_changefolder(FolderRecord* folder);
// Fills the message list with the current folder's records in sort order.
void FolderShowFolderMessages(FolderRecord* folder);
// Removes every record from the message list.
void FolderClearFolderMessages(FolderRecord* folder);
// The configured message-list columns (GLOBAL COLDATA) into out[14]; with outgoing the From
// name column becomes the To name column (Outbox, Sent Mail, Drafts and folders below them).
void folder_columns_for(int outgoing, int* out);
// 1 when the folder is the Outbox, Sent Mail or Drafts or lies below one of them.
int folder_is_outgoing(const FolderRecord* folder);

// Shows the folder context menu (21001) at the pointer; the menu window, 0 when none.
HWND FolderPopupMenu(FolderRecord* folder);
void FolderPopupMenuEnd();

// Marks every unread message of the folder read on a thread of its own (64 KB); 0 when the
// thread could not be started.
int FolderMarkAllRead(FolderRecord* folder);
// The same on the calling thread; the number of messages marked.
int folder_mark_all_read(FolderRecord* folder);
// The folder's unread messages (file-name order) as a message list; NULL when none.
MessageList* FolderBuildUnreadList(FolderRecord* folder);

// Start-up and shutdown of the folder worker, which runs the selection change of every folder
// queued with FolderQueueSelectionChange (folders deleted meanwhile are skipped).
void FolderInit();
void FolderClose();
// 1 when queued.
int FolderQueueSelectionChange(FolderRecord* folder);
