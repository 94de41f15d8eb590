// Re-indexing folders from their message files, the order of a folder's messages, and the
// emptying of a folder. (The folder mutex itself is FolderMtxAcquire / FolderMtxRelease.)
#pragma once

#include <vector>

struct FolderRecord;
struct MessageRecord;

enum
{
    FOLDER_REINDEX_MAX_THREADS = 29, // re-index threads of one account at once
    // Fields of the account's re-index block.
    REINDEX_W_RUNNING = 0,
    REINDEX_W_ALL = 1,
    REINDEX_W_IN_PROGRESS = 2,
    REINDEX_W_SAVED_PROMPT = 3,
    REINDEX_W_SAVED_PRIORITY = 4,
};

// Re-indexes the folder on a thread of its own (64 KB); quiet: no question, no completion box.
// The second flag has no effect. 0 when the thread could not be started.
int FolderReindexFolder(FolderRecord* folder, int quiet, int second);
// Asks, then re-indexes every folder of the account of the first top-level folder, at most 29
// threads at once. 0 when declined.
int FolderReindexAllFolders(FolderRecord* first);
void folder_reindex_all_wrapper(void* first);
// Starts the re-index threads of a sibling list and its sub-folders; the number started.
int folder_reindex_all(FolderRecord* first);
// The re-index itself, on the calling thread.
void folder_reindex(FolderRecord* folder);
void folder_reindex_quiet(FolderRecord* folder, int quiet);

// Takes into the folder's index, once, every complete message file ("*.msg") of its directory
// that the index does not list: what an interrupted receive or move left. Files are never
// removed. The index is read only when the directory holds more message files than it counts.
// Not for the DropBox, Transient, Outbox or compressed folders. The number taken in.
int folder_adopt_strays(FolderRecord* folder);

// Order of two records by the folder's column order and direction (<0, 0, >0); NULL sorts
// first, a record equals itself; all keys equal: the sequence numbers.
int folder_sort(const MessageRecord* a, const MessageRecord* b);
// Sorts records of one folder as folder_sort orders them (the first key read once per record).
void folder_sort_records(std::vector<MessageRecord*>& records);
// folder_sort for arrays of record pointers (qsort).
int folder_sort_qsort(const void* a, const void* b);
// Rank of a status code in the Read Status order.
int folder_status_rank(int status);

// Empties the folder: asking first on a thread of its own, or on the calling thread (ask: ask
// when PROMDELMES is set). For good in the Trash, the Transient folder or with TRUEDEL.
void FolderOnEmptyFolder(FolderRecord* folder);
void FolderEmptyFolder(FolderRecord* folder, int ask);
