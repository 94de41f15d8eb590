// Folder operations: filing message files into folders.
#pragma once

struct FolderRecord;
struct MessageRecord;

// Files an existing message file into a folder: the path is "dir\name" (name alone when dir is
// NULL). The file must exist and not be empty. The new record gets the status code, is
// inserted into the folder and the index is marked dirty; with redraw the folder's state is
// refreshed. Returns the new record, NULL when nothing was added.
MessageRecord* FolderAddMessage(FolderRecord* folder, const char* dir, const char* name, int status, int redraw);

// Start-up and shutdown of the folder worker.
void FolderInit();
void FolderClose();
