// The main window's Move, Copy, Delete, Save and Append commands on the selected messages.
#pragma once

// Command handlers of the main window on the current folder's selection (popup 0) or pop-up set
// (popup 1); nothing without a current folder. Move and Copy ask for the target in the Select
// Folder dialog. The number of messages moved, copied or deleted (Save and Append: 1 when a
// list was handed on).
int MessageOnMoveToFolder(int popup);
int MessageOnMessageCopy(int popup);
int MessageOnMessageDelete(int popup);
int MessageOnSave(int popup);
int MessageOnAppend(int popup);
