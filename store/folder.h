// Folder records and the folder tree of an account; the folder index files (folder.bag,
// folder.ini, folder.uct, folder.exp) in the 0xDE line format; folder locks.
//
// Every rewrite of an index file is a safe rewrite (a new file beside the old, flushed and
// renamed over it): a failed write keeps the old file, keeps the folder dirty and is reported.
// The Outbox's folder.bag is rewritten under the named mutex the sender program takes to append
// to it, and lines appended by the sender since the folder was loaded are taken in first.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/pm/pm.h"
#include "platform/pm/container.h"

struct AcctRecord;
struct MessageRecord;
struct SemRecord;
struct RbtTree;

enum
{
    FOLDER_ID_INBOX = 1,
    FOLDER_ID_OUTBOX = 2,
    FOLDER_ID_SENT = 3,
    FOLDER_ID_TRASH = 4,
    FOLDER_ID_DRAFTS = 5,
    FOLDER_ID_DROPBOX = 6,
    FOLDER_ID_TRANSIENT = 7,
    FOLDER_ID_CLASSIFY = 8,
    FOLDER_ID_SPAM = 9,
    FOLDER_ID_DUBIOUS = 10,
    FOLDER_ID_TEMPLATES = 11,
    FOLDER_ID_USER = 100,
    FOLDER_SORT_KEYS = 11,
    FOLDER_TITLE_MAX = 80,
    FOLDER_UNREAD_REBUILD = 10000000,
};

struct FolderIdEntry
{
    int id;
    const char* name;
    const char* stem;
    int icon_unread;
    int icon_mail;
    int visible;
    int empty_item;
};
// The special folders; ends with id 0.
extern const FolderIdEntry FolderIdTable[];

struct FolderRecord
{
    RECORDCORE core;
    int32_t kind;                    // 1 for a folder
    char* name;
    char* dir_name;                  // "<stem>.fld"
    char* path;                      // relative to the mail store, joined with "\"
    int32_t id;
    SemRecord* mutex;
    int32_t order[FOLDER_SORT_KEYS];
    int32_t saved_order[FOLDER_SORT_KEYS];
    int32_t descending;
    int32_t saved_descending;
    int32_t icon_unread;
    int32_t icon_mail;
    int32_t empty_item;
    int32_t emptying;
    int32_t loaded;
    int32_t deletable;
    int32_t suppress;
    int32_t temporary;
    int32_t visible;
    int32_t compressed;
    int32_t drawn;
    int32_t state;
    int32_t desc_unread;
    int32_t icon_number;
    uint32_t unread;
    uint32_t total;
    uint32_t unread_shown;
    int32_t dirty;
    int32_t writers;                 // index writer threads under way (the record outlives them)
    AcctRecord* acct;
    FolderRecord* parent;
    FolderRecord* next;
    FolderRecord* first_child;
    FolderRecord* last_child;
    MessageRecord* first_msg;
    MessageRecord* last_msg;
    MessageRecord* sentinel;
    MessageRecord* cursored;
    RbtTree* by_name;
    RbtTree* by_hash;
    RbtTree* display;
    RbtTree* selection;
    RbtTree* source;
    RbtTree* popup;
    RbtTree* seen_names;             // Outbox: file names read from or written to folder.bag
    int32_t heap_record;
    char title[FOLDER_TITLE_MAX + 1];
};

// The folder shown in the main window's message list (NULL when none).
extern std::atomic<FolderRecord*> g_folder_current;
// Process-wide next folder id (100 at start).
extern int g_folder_next_id;

// ---------------------------------------------------------------------------------------------
// Records and the tree

FolderRecord* folder_create(AcctRecord* acct, FolderRecord* parent, const char* name, int in_container, int inherit);
void folder_init(AcctRecord* acct, FolderRecord* parent, FolderRecord* folder);
void folder_set_kind(FolderRecord* folder, int kind);
void FolderLoadAccountFolders(AcctRecord* acct);
FolderRecord* FolderCreateSpecialFolders(AcctRecord* acct);
void FolderCreateAccountFolders(AcctRecord* acct);
FolderRecord* FolderFindById(FolderRecord* first, int id);
void FolderFreeTree(FolderRecord* first);
void folder_delete_folder_data(FolderRecord* folder, int log_it);
// Gives the record back (container or free()) after folder_delete_folder_data.
void folder_free_record(FolderRecord* folder);
int FolderSetState(FolderRecord* folder, int state);
void folder_refresh_state(FolderRecord* folder, int previous, int ancestor);
void FolderUpdateIndex(FolderRecord* folder, int state);
void folder_update_title(FolderRecord* folder);
void FolderRefreshAllTitles(FolderRecord* folder);
// The title of a folder from its counts and the GLOBAL SHOWUNREAD / SHOWTOTALMSG settings.
void folder_build_title(const FolderRecord* folder, char* out, size_t size);

// Loads the folder directory dir_name (path relative to the mail store) as a new record of the
// folder tree container under cnr_parent (depth 0: a top-level folder). The caller links it
// into the sibling list. (FolderCreateFolder is in store/folder_ops.h.)
FolderRecord* folder_load_folder(AcctRecord* acct, FolderRecord* parent, const char* dir_name, const char* path,
                                 PRECORDCORE cnr_parent, int depth);

// ---------------------------------------------------------------------------------------------
// Locks (anonymous folder mutex, made on first use)

int FolderMtxAcquire(FolderRecord* folder, long timeout_ms);
int FolderMtxRelease(FolderRecord* folder);

// ---------------------------------------------------------------------------------------------
// Index files

void FolderLoadFolderMessages(FolderRecord* folder);
// Rewrites folder.bag, then folder.uct. The result of the folder.uct write; 0 when folder.bag
// was not written (the folder stays dirty).
int folder_save_folder_messages(FolderRecord* folder);
void FolderSaveFolderMessages(FolderRecord* folder);
int FolderLoadFolderData(FolderRecord* folder);
void FolderSaveFolderData(FolderRecord* folder);
// Writes folder.ini (under the mutex, 100 s) and folder.uct; 1 when both were written.
int folder_write_folder_data(FolderRecord* folder);
// Writes folder.uct; 1 when written, 0 otherwise.
int folder_write_counts(FolderRecord* folder);
// Returns the number of folders that could not be written.
int FolderSaveChangedFolders(FolderRecord* first);

// The 0xDE line format: Q encoding of text fields.
char* folder_q_encode(const char* text, size_t max_bytes);
// Appends the line of a record as written into folder.bag.
void folder_bag_line(MessageRecord* msg, std::string* out);
// Name of the named mutex the sender program takes around the Outbox's folder.bag.
std::string folder_outbox_mutex_name(const FolderRecord* folder);
