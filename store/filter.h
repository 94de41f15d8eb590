// Filters: the filter record, the account's filter list with its lock, and the account file
// filters.lst (current format 190, and the older format converted once).
#pragma once

#include <cstdint>
#include <string>

#include "platform/pm/pm.h"

struct AcctRecord;
struct BoolNode;
struct MessageList;
struct MessageRecord;

enum
{
    FILTER_FORMAT_VERSION = 190,
    FILTER_ACTIONS = 6,
    FILTER_EXPR_MAX = 2048, // bytes of the expression that are stored
};

// Moments a filter applies at (filter mask bits).
enum : int32_t
{
    FILTER_MASK_IN_POST = 0x1,   // "Incoming (post-MC)"
    FILTER_MASK_OUT_PRE = 0x2,   // "Outgoing (pre-send)"
    FILTER_MASK_OUT_POST = 0x4,  // "Outgoing (post-send)"
    FILTER_MASK_MANUAL = 0x8,    // "Manual"
    FILTER_MASK_IN_PRE = 0x10,   // "Incoming (pre-MC)"
};

// Filter types.
enum
{
    FILTER_TYPE_SIMPLE = 0,
    FILTER_TYPE_COMPLEX = 1,
    FILTER_TYPE_ALWAYS = 2,
};

// Action codes (the list position in the filter dialogs).
enum FilterAction
{
    FILTER_ACT_NONE = 0,
    FILTER_ACT_SET_STATUS = 1,
    FILTER_ACT_SET_PRIORITY = 2,
    FILTER_ACT_SET_SUBJECT = 3,
    FILTER_ACT_PLAY_SOUND = 4,
    FILTER_ACT_OPEN = 5,
    FILTER_ACT_PRINT = 6,
    FILTER_ACT_INFORM = 7,
    FILTER_ACT_HOOK_FORE = 8,
    FILTER_ACT_HOOK_BACK = 9,
    FILTER_ACT_CANNED_REPLY = 10,
    FILTER_ACT_FORWARD = 11,
    FILTER_ACT_BOUNCE = 12,
    FILTER_ACT_MOVE = 13,
    FILTER_ACT_COPY = 14,
    FILTER_ACT_DELETE = 15,
    FILTER_ACT_STOP = 16,
    FILTER_ACT_ADD_BOOK = 17,
    FILTER_ACT_ADD_GROUP = 18,
    FILTER_ACT_DIST_BOOK = 19,
    FILTER_ACT_DIST_GROUP = 20,
    FILTER_ACT_REMOVE_BOOK = 21,
    FILTER_ACT_REMOVE_GROUP = 22,
    FILTER_ACT_SAVE_ATTACH = 23,
    FILTER_ACT_COUNT = 24,
};

// The names of the action codes, in code order.
extern const char* const FilterActionNames[FILTER_ACT_COUNT];

struct FilterRecord
{
    char* description;           // "New Filter" for a new filter (set by the dialog)
    int32_t enabled;
    int32_t type;                // FILTER_TYPE_*
    int32_t complex_flag;        // not stored
    char* area[2];               // search areas 1 and 2
    char* search[2];             // search texts 1 and 2
    int32_t connective;          // 0 none, 1 "And", 2 "Or", 3 "Unless"
    char* expression;            // may hold line ends
    int32_t mask;                // FILTER_MASK_* bits
    int32_t action_code[FILTER_ACTIONS];
    int32_t action_number[FILTER_ACTIONS];
    char* action_text[FILTER_ACTIONS];
    int32_t sound_played;
    int32_t user_informed;
    BoolNode* parse_tree;        // cached parse of the expression; swapped under the tree lock
    int32_t rebuild;             // 1: parse the expression again before the next evaluation
    FilterRecord* next;
};

// A new record with its defaults (enabled, simple, nothing set, rebuild 1); NULL when memory
// runs out. filter_free_record frees its texts, its tree and the record.
FilterRecord* filter_alloc_record();
void filter_free_record(FilterRecord* filter);
// Marks the cached parse tree for rebuilding (after an edit); the tree is freed by its last user.
void FilterMarkRebuild(FilterRecord* filter);

// The filter list of an account: mutex, head record, counts and flags.
void FilterListCreate(AcctRecord* acct);
FilterRecord* FilterListFirst(AcctRecord* acct);
// Appends a record under the filter mutex.
void FilterListAppend(AcctRecord* acct, FilterRecord* filter);
void FilterListFree(AcctRecord* acct);
// Clears the sound-played and user-informed flags under the account mutex.
void FilterResetCounts(AcctRecord* acct);

// Reads filters.lst of the account directory; 0 when it cannot be opened (the list stays empty).
int FilterLoadFilters(AcctRecord* acct);
// Writes filters.lst (safe rewrite under the filter mutex). 1 written, 0 not (logged; the old
// file stays).
int filter_save(AcctRecord* acct);
// Writes filters.lst on a thread of its own.
void FilterSaveFilters(AcctRecord* acct);
void filter_save_thread(void* acct);
// Converts an old-format filters.lst (copy kept as FILTERS.15X) into records and starts the
// writing of the current format. The number of filters read.
int filter_convert_old(AcctRecord* acct, const char* path);

// The line of one filter as written into filters.lst (line feed included).
void filter_line(const FilterRecord* filter, std::string* out);
// One filters.lst line (line end removed) into a new record; NULL when memory runs out.
FilterRecord* filter_parse_line(const char* line, size_t length);
// The expression field: line feed and carriage return as 0xE2 and 0xE3, and back. A 0xE2 or 0xE3
// that begins a valid UTF-8 sequence stays as it is in both directions.
std::string filter_escape_line_ends(const char* text, size_t max_bytes);
std::string filter_unescape_line_ends(const char* text, size_t length);

// Start-up and shutdown: the named mutexes "rexxfiltin" and "rexxfiltout" of the user hooks.
void FilterInit();
// The printing of the print action (PrintMsg: owner, a list it takes over, no_dialog, queue),
// installed by the window module at start (MainWinInstallHooks); until then the action prints
// nothing.
typedef int (*FilterPrintFn)(HWND owner, MessageList* list, int no_dialog, const char* queue);
void FilterSetPrintFn(FilterPrintFn fn);
void FilterClose();

// ---------------------------------------------------------------------------------------------
// Applying filters

// Result flags of a filter's actions (OR-ed over the actions run).
enum : uint32_t
{
    FILTER_RES_DONE = 0x1,        // moved or deleted: no further action, no further filter
    FILTER_RES_STOP = 0x2,        // "Stop filtering"
    FILTER_RES_STATUS = 0x8,      // a status was set
    FILTER_RES_DELE_SERVER = 0x10, // the server copy is to be deleted (incoming only)
    FILTER_RES_TRASH = 0x20,      // moved into the Trash
    FILTER_RES_MOVED = 0x40,
    FILTER_RES_DELETED = 0x80,    // deleted locally
    FILTER_RES_SPAM = 0x200,      // moved into the account's Is Spam folder
    FILTER_RES_DUBIOUS = 0x400,   // moved into the account's Is Dubious folder
};

struct BoolEvalContext;

// The state of one filter run over one message (one per call of FilterMessage or
// FilterApplyOne, so every thread has its own).
struct FilterEvalFrame
{
    char* path;             // the message file (heap)
    char* expression;       // expression of the current filter (heap)
    char* x_filtered;       // the message's X-Filtered line (heap), or NULL
    MessageRecord* message;
    BoolEvalContext* ctx;
    FilterRecord* filter;   // the current filter
    int32_t size_value;     // the record's size text as a number, times 1,024
    int32_t previously_filtered; // the message carries X-Filtered (a filter built it)
    uint32_t flags;         // result flags of the last matching filter
    uint32_t mask;          // the caller's mask
};

// Evaluates the frame's filter and runs its actions on a match; the stop bits (flags & 0x3),
// 0 for a disabled or not matching filter.
uint32_t do_filter(int* delete_server, FilterEvalFrame* frame);
// The expression text of a filter by its type; connective joins the two simple terms.
void filter_build_expression(const FilterRecord* filter, std::string* out, int connective);
// Runs the actions of the frame's filter; the result flags.
uint32_t filter_hit(FilterEvalFrame* frame);
// Saves every attachment of the message (not its main text) into dir; a name from the
// message never leaves dir and never replaces a file. The number of files written.
int filter_save_attachments(FilterEvalFrame* frame, const char* dir);

// Messages the actions build, filed in the Outbox with status 108 and sent at once unless the
// run is on incoming mail and the account sends after fetching. 1 when a message was queued.
int FilterReply(MessageRecord* msg, const char* reply_file, int incoming);
int FilterForward(MessageRecord* msg, const char* address_text, int incoming);
struct NameAndId;
int FilterDistribute(MessageRecord* msg, const NameAndId* list, int incoming);
struct TemplateResult;
// Writes the body of a reply (reply_template given) or a forward (NULL) into body_file; 1 when
// a written line holds a byte of 128 or more, else 0 (also when the file cannot be opened).
// The reply template's result goes to *result (the caller frees it) or is freed.
int FilterBuildBody(MessageRecord* msg, const char* body_file, const char* reply_template, TemplateResult** result);

// The sender (first From address) into or out of an address book or a group. 1 when
// something changed.
int FilterAddToBook(MessageRecord* msg, int book_id);
int FilterRemoveFromBook(MessageRecord* msg, int book_id);
int FilterAddToGroup(MessageRecord* msg, const char* group);
int FilterRemoveGroup(MessageRecord* msg, const char* group);
// The member file of a group named by alias or name (a group entry), else the name as a file
// of the groups directory; "" when none can be made.
std::string filter_group_file(const char* group);

// Runs the account's filters whose mask matches on a message; the result flags of the last
// filter that matched (0: none, or filters off). *delete_server becomes 1 when a matching
// incoming filter asked to delete the server copy.
uint32_t FilterMessage(MessageRecord* msg, uint32_t mask, int* delete_server);
// The same for one filter, without the mask test.
uint32_t FilterApplyOne(MessageRecord* msg, FilterRecord* filter, int* delete_server);
