// Folder dialogs: Select Folder (choose or create a folder) and Folder Settings.
#pragma once

#include "platform/pm/pm.h"

struct FolderRecord;

enum
{
    FOLDER_DLG_SETTINGS = 1055,
    FOLDER_DLG_SELECT = 1060,
    FOLDER_HELP_SETTINGS = 10500,
    FOLDER_HELP_SELECT = 10800,
};

// The Select Folder dialog: the folder chosen or created, NULL when cancelled or none selected.
FolderRecord* FolderNewFolderDialog(HWND owner);
// Inserts the visible folders of a sibling list (sorted by name, ignoring case) and their
// sub-folders into the list box, indented four blanks per depth, the record as item handle.
// The index of the current folder (with use_popup: the context-menu folder), 0 when absent.
int FolderFillListBox(FolderRecord* first, HWND listbox, int depth, int use_popup);
// Runs the Folder Settings dialog on the record; 1 when it ended with OK.
int folder_settings_dialog(HWND owner, FolderRecord* folder);
// The Folder Settings dialog on the folder (NULL: the current folder), then the folder's state,
// title and folder.ini. 1 when it ended with OK.
int FolderOnFolderSettings(FolderRecord* folder);
