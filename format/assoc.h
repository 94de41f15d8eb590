// File-type associations (assoc.db, assocmap.txt) and the records that describe one attachment:
// AttachInfo (where it lies in its message and how it is encoded) and AttachmentRecord (one
// entry of an attachment list container).
//
// The association list and the maps are guarded by one lock: they are filled by the AssocInit
// thread, read by the outgoing writer's hand-off threads and edited by the settings page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pm/pm.h"

// One association; a singly linked list in assoc.db order.
struct AssocRecord
{
    int enabled;            // 1 or 0; disabled records are skipped by every look-up
    int program_type;       // -1 not chosen, 0 to 6 (ASSOC_PROG_*)
    char* description;
    char* extensions;       // without dots, separated by white space
    char* executable;       // "" the desktop's own opener, "null_handler" ask the user
    char* arguments;        // "%s" stands for the file's path
    char* working_dir;
    char* mime_type;        // "type/subtype"
    AssocRecord* next;
};

enum
{
    ASSOC_PROG_NONE = -1,
    ASSOC_PROG_PM = 0,
    ASSOC_PROG_WINDOW = 1,
    ASSOC_PROG_FULLSCREEN = 2,
    ASSOC_PROG_DOS_WINDOW = 3,
    ASSOC_PROG_DOS_FULLSCREEN = 4,
    ASSOC_PROG_WIN_SEAMLESS = 5,
    ASSOC_PROG_WIN_FULLSCREEN = 6,
};

// The executable text that makes opening ask with the options dialog.
#define ASSOC_NULL_HANDLER "null_handler"

// One attachment of a message. Texts are heap strings (never NULL after create or clear: "").
struct AttachInfo
{
    char* display_name;
    char* file_name;
    int send_method;        // attach-method codes: 1 MIME, 2 uuencode, 3 BinHex, 4 default
    int transfer_encoding;  // TransferEncoding code
    int charset_id;
    int64_t header_start;
    int64_t body_start;
    int64_t body_end;
    char* type;             // lower case
    char* subtype;          // lower case
    int type_code;
    int subtype_code;
    int flowed;
    int delsp;
    int disposition;        // 0 none, 1 inline, 2 attachment
};

// One entry of an attachment list: a container record followed by its fields.
struct AttachmentRecord
{
    RECORDCORE core;        // icon 39; the owner sets the icon text to the display text
    char* file_path;
    char* display_text;
    AttachInfo info;
    AttachmentRecord* next;
    int from_heap;          // 1 when made without a container
};

// ---------------------------------------------------------------------------------------------
// Start-up and shutdown

// Starts the AssocInit thread (16 KB stack).
void AssocStartInit();
// Thread body: creates the map trees, reads assocmap.txt and assoc.db of the tools directory.
void AssocInit(void* arg);
// Waits until a started AssocInit thread has finished (for callers that need the list now).
void AssocWaitInit();
// Reads an assocmap.txt; nothing when the file does not exist.
void assoc_load_map(const char* path);
// Map entry order: keys without regard to case; a NULL record sorts first.
int assoc_map_compare(const void* key, const void* item, void* context);
// Reads assoc.db once (nothing when the list exists already or the file cannot be opened).
void AssocLoadAssoc();
// Writes assoc.db from the list (safe rewrite); 1 written, 0 failed (logged and shown).
int AssocSaveAssoc();
// Frees the maps; with free_list the association list as well (tests, shutdown).
void AssocClose();
void assoc_free_list();

// The head of the association list (under the lock's discipline: main thread or tests).
AssocRecord* AssocListHead();
// Puts a record at the front of the list.
void AssocListPushFront(AssocRecord* record);
// Unlinks a record from the list (not freed); 1 when it was there.
int AssocListUnlink(AssocRecord* record);

// ---------------------------------------------------------------------------------------------
// Look-ups

// The association for a file: a list record (owned by the list), a new temporary record made
// from assocmap.txt (*temporary set to 1: the caller frees it with AssocFreeAssoc), or NULL.
AssocRecord* AssocQueryAssoc(const char* file_name, const char* type, const char* subtype,
                             int* temporary = nullptr);
AssocRecord* AssocQueryAssocByCode(const char* file_name, int type_code, int subtype_code,
                                   int* temporary = nullptr);
// The "type/subtype" of the association found for a file by codes, "" when none.
std::string assoc_mime_type_by_code(const char* file_name, int type_code, int subtype_code);

// ---------------------------------------------------------------------------------------------
// Records

AssocRecord* AssocCreateAssoc(AssocRecord** out);
AssocRecord* AssocFreeAssoc(AssocRecord* record);

AttachInfo* AssocAttachInfoCreate(const AttachInfo* source);
void AssocAttachInfoClear(AttachInfo* info);
AttachInfo* AssocAttachInfoCopy(AttachInfo* target, const AttachInfo* source);
void AssocAttachInfoFree(AttachInfo* info);
// Sets a text field of an info to a copy of text (NULL: "").
void assoc_info_set(char** field, const char* text);

AttachmentRecord* AssocAttachmentCreate(HWND container);
void AssocAttachmentFree(AttachmentRecord* record);
void AssocAttachmentFreeAll(AttachmentRecord* first, HWND container);

// ---------------------------------------------------------------------------------------------
// Dialogs and the associations page of the settings notebook (its list box 107 shows the
// descriptions and carries the records as item handles)

// "MIME Association" (2605); creation parameter: an AssocRecord** (NULL record: a new one is made
// on OK).
MRESULT EXPENTRY AssocEditDlgProc(HWND dlg, ULONG msg, MPARAM mp1, MPARAM mp2);
// "MIME Association Options" (2607); creation parameter: the AssocRecord*.
MRESULT EXPENTRY AssocOptionsDlgProc(HWND dlg, ULONG msg, MPARAM mp1, MPARAM mp2);
// 1 use the desktop's opener this time, 2 now and in the future (executable cleared, assoc.db
// saved), 3 the association was edited and saved; 0 cancelled.
int AssocAskOptions(AssocRecord* record);
// Add (a new record at the front of the list and the top of the list box; an empty executable
// becomes "null_handler"), edit and delete the selected one. 1 when something changed.
int AssocPageAdd(HWND page);
int AssocPageEdit(HWND page);
int AssocPageDelete(HWND page);

// ---------------------------------------------------------------------------------------------
// Opening a file with its association

// The argument vector that starts the record's executable on path: the executable, then the
// arguments split at white space with every "%s" replaced by path (a path given as its own
// argument, never through a shell); "%s" alone when the record has no arguments.
// Empty when the record has no executable.
std::vector<std::string> AssocBuildArgv(const AssocRecord* record, const char* path);
