// Message records: a container record of the message list (record core first), also linked in
// its folder's list and trees; status codes, flag bits, icons, the message file's path, insert
// and remove, and creation from a message file or a header summary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "core/rbt.h"
#include "platform/pm/pm.h"
#include "platform/pm/container.h"

struct FolderRecord;
struct AcctRecord;
struct HeaderCache;
struct HeaderInfo;

// Flag word bits.
enum : uint32_t
{
    MSG_F_UNREAD = 0x0001,
    MSG_F_ATTACH = 0x0002,   // set from the state code when the index is read
    MSG_F_LOW = 0x0004,
    MSG_F_HIGH = 0x0008,
    MSG_F_PGP = 0x0010,      // set from the state code when the index is read
    MSG_F_SPAM = 0x0080,
    MSG_F_GOOD = 0x0100,
    MSG_F_REPLIED = 0x0200,
    MSG_F_SENT = 0x0400,     // kept only in Sent Mail (3)
    MSG_F_DRAFT = 0x0800,    // kept only in Drafts (5)
    MSG_F_QUEUED = 0x1000,   // kept only in the Outbox (2)
    MSG_F_UNDELETEABLE = 0x2000,
    MSG_F_PENDING = 0x4000,  // being sent; never stored in the index
    MSG_F_FAILED_SEND = 0x8000,
};

// Status codes of message_set_status (the status field of folder.bag): each sets or clears
// flag bits (message_status_flags); other numbers change no bit.
enum : int32_t
{
    MSG_STATUS_KEEP = -1, // keep the stored code, change no bit
    MSG_STATUS_UNREAD = 0,
    MSG_STATUS_READ = 1,
    MSG_STATUS_REPLIED = 2, // replied or forwarded
    MSG_STATUS_SENT = 3,
    MSG_STATUS_DRAFT = 4,
    MSG_STATUS_HIGH_UNREAD = 10,
    MSG_STATUS_HIGH_READ = 11,
    MSG_STATUS_LOW_UNREAD = 100,
    MSG_STATUS_LOW_READ = 101,
    MSG_STATUS_HIGH = 102,        // high priority, reading state kept
    MSG_STATUS_NORMAL = 103,      // normal priority
    MSG_STATUS_LOW = 104,         // low priority
    MSG_STATUS_UNCLASSIFIED = 105, // neither spam nor good
    MSG_STATUS_GOOD = 106,
    MSG_STATUS_SPAM = 107,
    MSG_STATUS_QUEUED = 108,
    MSG_STATUS_UNDELETEABLE = 109,
    MSG_STATUS_DELETEABLE = 110,
};

// The texts of a record kept as places in its block (MessageText), in this order.
enum MessageTextField : int
{
    MSG_T_DATE,
    MSG_T_TIME,
    MSG_T_SUBJECT,
    MSG_T_TO_ADDRESS,
    MSG_T_TO_NAME,
    MSG_T_FROM_ADDRESS,
    MSG_T_FROM_NAME,
    MSG_T_FILE_NAME,
    MSG_T_MSG_KEY,
    MSG_T_UIDL,
    MSG_T_ATTACH_INDEX,
    MSG_TEXTS
};

// A text field of a record: the place of its text in the record's block (texts), or a mark for
// none or for a text set after the load (kept in the side part). It reads as the text (char*,
// NULL for none) and is set through message_set_text; it cannot be copied, as it finds its
// record by its own address.
template <int F>
struct MessageText
{
    uint16_t at; // 0 none, MESSAGE_TEXT_LATE the side part's, else 1 + the text's place in the block
    MessageText() = default;
    MessageText(const MessageText&) = delete;
    MessageText& operator=(const MessageText&) = delete;
    inline operator char*() const;
};
constexpr uint16_t MESSAGE_TEXT_LATE = 0xFFFF;
// The largest place in a block a field can point at.
constexpr size_t MESSAGE_TEXT_BLOCK_MAX = MESSAGE_TEXT_LATE - 1;

// The parts of a record that few records use, made on first use (message_extra) and freed with
// the record.
struct MessageExtra
{
    HeaderCache* header_cache;   // made on first use
    char* norm_subject;          // made on first use: read it through message_norm_subject
    HWND comp_win;
    HWND read_win;
    HWND owner_cnr;              // the container that made it, when not the main message list
    time_t sent_time;
    time_t index_time;           // when own_index_time: not the time of list_date and list_time
    time_t arrival_time;         // when own_arrival_time: not the time of the file name
    uint32_t security;           // PGP scan result
    int32_t server_number;       // a server view row: the message's number at the last refresh
    int8_t html_part;
    int8_t own_index_time;
    int8_t own_arrival_time;
    char* late[MSG_TEXTS];       // texts set after the load, by field (heap texts)
};

struct MessageRecord
{
    MINIRECORDCORE core;
    HPOINTER status_icon;
    HPOINTER state_icon;
    char* subject_disp;
    char* to_name_disp;
    char* to_addr_disp;
    char* from_name_disp;
    char* from_addr_disp;
    char* size_text;             // "%3.1fK"
    char* texts;                 // its texts in a shared chunk, when loaded (message_text_in_block)
    MessageExtra* extra;         // message_extra
    FolderRecord* folder;
    MessageRecord* prev;
    MessageRecord* next;
    uint64_t file_size;
    CDATE list_date;
    CTIME list_time;
    int32_t status;              // last code given to message_set_status, normalised
    uint32_t flags;              // MSG_F_ bits
    int32_t index_valid;
    int32_t seq;                 // creation counter
    uint32_t key_hash;
    uint32_t uidl_hash;
    int32_t holds;               // reservations (message_reserve), under the store's hold lock
    MessageText<MSG_T_DATE> date_text;           // "%4d-%02d-%02d"
    MessageText<MSG_T_TIME> time_text;           // "%02d:%02d:%02d"
    MessageText<MSG_T_SUBJECT> subject;
    MessageText<MSG_T_TO_ADDRESS> to_address;
    MessageText<MSG_T_TO_NAME> to_name;
    MessageText<MSG_T_FROM_ADDRESS> from_address;
    MessageText<MSG_T_FROM_NAME> from_name;
    MessageText<MSG_T_FILE_NAME> file_name;      // NULL marks a record whose strings were freed
    MessageText<MSG_T_MSG_KEY> msg_key;          // Message-Id, else the Date header, else the file name
    MessageText<MSG_T_UIDL> uidl;
    MessageText<MSG_T_ATTACH_INDEX> attach_index; // the attachment index string; "" for a single plain part
    uint8_t status_icon_number;  // 16-33
    uint8_t state_icon_number;   // 0 or 34-38
    int8_t state;                // 0 none, 1 attachments, 2-5 PGP states
    int8_t pgp;                  // bit 15 of security
    int8_t heap_record;          // made outside a container (freed with free())
    int8_t doomed;               // what the last release frees: 1 the texts, 2 the record
    RbtLink name_link;           // in its folder's by_name tree
    RbtLink display_link;        // in its folder's display tree
};

static_assert(offsetof(MessageRecord, attach_index) ==
              offsetof(MessageRecord, date_text) + MSG_T_ATTACH_INDEX * sizeof(MessageText<0>));

// The slot of text field f of a record.
inline uint16_t* message_text_slot(MessageRecord* msg, int f)
{
    return reinterpret_cast<uint16_t*>(reinterpret_cast<char*>(msg) + offsetof(MessageRecord, date_text) +
                                       (size_t)f * sizeof(MessageText<0>));
}
// A text set after the load (the side part's).
char* message_late_text(const MessageRecord* msg, int f);
// The text of field f whose slot holds at.
inline char* message_text_at(const MessageRecord* msg, int f, uint16_t at)
{
    if (at == 0)
        return nullptr;
    return at != MESSAGE_TEXT_LATE ? msg->texts + (at - 1) : message_late_text(msg, f);
}
template <int F>
inline MessageText<F>::operator char*() const
{
    auto* msg = reinterpret_cast<const MessageRecord*>(reinterpret_cast<const char*>(this) -
                                                       offsetof(MessageRecord, date_text) - F * sizeof(MessageText<0>));
    return message_text_at(msg, F, at);
}
// Makes a record on the stack a key of the trees by file name (name stays the caller's).
void message_key_name(MessageRecord* key, const char* name);

// The record's side part, made on first use (any thread may make it); NULL only when memory runs
// out.
MessageExtra* message_extra(MessageRecord* msg);
// The side part to read: an empty one when the record has none.
const MessageExtra& message_extra_of(const MessageRecord* msg);
// Fields of the side part; a setter given 0 makes no side part.
inline HWND message_comp_win(const MessageRecord* msg) { return message_extra_of(msg).comp_win; }
inline HWND message_read_win(const MessageRecord* msg) { return message_extra_of(msg).read_win; }
inline HWND message_owner_cnr(const MessageRecord* msg) { return message_extra_of(msg).owner_cnr; }
inline time_t message_sent_time(const MessageRecord* msg) { return message_extra_of(msg).sent_time; }
inline uint32_t message_security(const MessageRecord* msg) { return message_extra_of(msg).security; }
inline int message_server_number(const MessageRecord* msg) { return message_extra_of(msg).server_number; }
inline HeaderCache* message_header_cache(const MessageRecord* msg) { return message_extra_of(msg).header_cache; }
void message_set_comp_win(MessageRecord* msg, HWND frame);
void message_set_read_win(MessageRecord* msg, HWND frame);
void message_set_sent_time(MessageRecord* msg, time_t when);
void message_set_security(MessageRecord* msg, uint32_t security);
void message_set_server_number(MessageRecord* msg, int number);
// The record's time: the local time of list_date and list_time (0 without a year) unless a
// time of its own was set.
time_t message_index_time(const MessageRecord* msg);
void message_set_index_time(MessageRecord* msg, time_t when);
// When the message came: the time its file name gives unless a time of its own was set.
time_t message_arrival_time(const MessageRecord* msg);
void message_set_arrival_time(MessageRecord* msg, time_t when);
// Frees the header cache (made again on first use).
void message_free_header_cache(MessageRecord* msg);
// Forgets the normalised subject (after the subject changed).
void message_forget_norm_subject(MessageRecord* msg);

// Record texts: the fields are read directly; they are set only through these, as the texts a
// record was loaded with share one block of the record's, while every other text is a heap text
// of its own.
// Replaces a text field (field points into msg) with a copy of text (NULL: none); the old text is
// freed unless it lies in the block. Returns the new text (NULL for NULL or when memory runs out).
char* message_set_text(MessageRecord* msg, char** field, const char* text);
// The same, taking over a heap text (malloc) instead of copying one.
void message_take_text(MessageRecord* msg, char** field, char* heap);
// The same for text field f; a text set so is kept in the side part, while the block's stays.
void message_take_text_at(MessageRecord* msg, int f, char* heap);
char* message_set_text_at(MessageRecord* msg, int f, const char* text);
// Points text field f at text, which lies in the record's block (a text too far into the block
// is copied into the side part).
void message_block_text(MessageRecord* msg, int f, const char* text);
template <int F>
char* message_set_text(MessageRecord* msg, MessageText<F>* field, const char* text)
{
    (void)field;
    return message_set_text_at(msg, F, text);
}
template <int F>
void message_take_text(MessageRecord* msg, MessageText<F>* field, char* heap)
{
    (void)field;
    message_take_text_at(msg, F, heap);
}
// True when text lies in the record's block (it is freed with the block, not on its own).
bool message_text_in_block(const MessageRecord* msg, const char* text);

// Applies a status code (see the store's status table); returns the new status icon, 0 for a
// NULL record.
HPOINTER message_set_status(MessageRecord* msg, int code, int update_folder_state);
// message_set_status, then redraws the record when its folder is the one shown.
HPOINTER MessageSetStatus(MessageRecord* msg, int code, int update_folder_state);
// The flag-word change of a code alone.
uint32_t message_status_flags(uint32_t flags, int code);
// Sets the state code (6: worked out from the message) and the state icon.
void MessageSetAttachState(MessageRecord* msg, int state);
// Full path of a message file (name NULL: the record's). *found: 1 exists, 2 only name.gz, 0
// none. NULL without record or folder. Heap text.
char* MessageFilefileStat(MessageRecord* msg, const char* name, int* found);
// Path ready for reading (a compressed file is expanded), or NULL (logged). Heap text.
char* MessageFilefile(MessageRecord* msg, int for_use);
// Asks the message container for the record's rectangle (whole record, left pane) into target,
// or into the last record rectangle kept when target is NULL. 1 when the container gave one.
int MessageQueryRecordRect(MessageRecord* msg, RECTL* target);
// Frees the strings and the header cache of a record; of a reserved record, at its last release.
void MessageDeleteFreeMem(MessageRecord* msg);
// Frees the strings and gives the record back (container, or free()). A reserved record only
// leaves the message list now; the rest is done at its last release.
void message_free_record(MessageRecord* msg);

// Reservations: while a thread holds one, the record's memory and texts stay (message lists
// hold one per entry). A record must be reachable when it is reserved: linked in its folder
// (under the folder mutex) or reserved already.
void message_reserve(MessageRecord* msg);
// Gives a reservation back; the last one does a free asked for meanwhile.
void message_release(MessageRecord* msg);
// The folder the record is filed in (NULL when taken out), read as its insert and remove write
// it: for a thread that holds the record while another may file or delete it.
FolderRecord* message_folder(const MessageRecord* msg);
// True when the record was freed (or its folder's data deleted) while reserved: a thread that
// holds it leaves it alone.
bool message_gone(const MessageRecord* msg);
// Puts a record into a folder (predecessor NULL: at the end). 1 done, 0 on bad input or a
// record freed while reserved.
int message_insert(FolderRecord* folder, MessageRecord* msg, MessageRecord* predecessor);
int MessageInsert(FolderRecord* folder, MessageRecord* msg);
// Takes a record out of its folder. 1 done, 0 on bad input or a record not in that folder.
int message_remove(FolderRecord* folder, MessageRecord* msg);

// A new record, from a message file (parsed) or from a header summary (the caller fills the
// file name, size text and attachment index). NULL for a missing or empty file, no path and no
// summary, or when memory runs out. Not inserted into a folder. With cnr the record is that
// container's (message_alloc_record).
MessageRecord* MessageCreateMessage(FolderRecord* folder, const char* path, HeaderInfo* info, HWND cnr = 0);
// The same for the message file at path that was just written from text (size bytes): its
// header lines and size are taken from text rather than read back.
MessageRecord* MessageCreateFromText(FolderRecord* folder, const char* path, const char* text, size_t size,
                                     HWND cnr = 0);
// Result bits of MessageReceiveProcess; the low ones are those of the filters (FILTER_RES_*).
enum : uint32_t
{
    RECV_LEFT = 0x1,            // the message left the receiving folder (no move to the Inbox)
    RECV_STOP_FILTERING = 0x2,  // "Stop filtering"
    RECV_STATUS = 0x8,          // a filter set a status
    RECV_DELE_SERVER = 0x10,    // a filter asked to delete the server copy
    RECV_TRASH = 0x20,          // went to the Trash
    RECV_MOVED = 0x40,
    RECV_DELETED = 0x80,        // deleted (no record handed back)
    RECV_MOVED_SPAM = 0x200,    // moved into Is Spam
    RECV_MOVED_DUBIOUS = 0x400, // moved into Is Dubious
    RECV_UNSURE = 0x800,        // classified as unsure
    RECV_SPAM = 0x1000,         // classified as spam
    RECV_CLASSIFIED = RECV_MOVED_SPAM | RECV_MOVED_DUBIOUS | RECV_UNSURE | RECV_SPAM,
    RECV_EXIT_FAILED = 0x40000000, // the REXX receive exit did not start; nothing else was done
    RECV_FAILED = 0x80000000,   // bad arguments, empty or missing file, no record, the move failed
};
// Receive processing of one fetched message file of the account (RECV_* bits). *out gets the
// record when one was made and not deleted;
// *delete_server is raised (never lowered) when a filter asked to delete the server copy.
uint32_t MessageReceiveProcess(AcctRecord* acct, const char* path, MessageRecord** out, int* delete_server);
// Hands a message whose Subject holds "EMAIL FAX" (any case) to the fax receiver; 1 when
// handed over, else 0 (problems are logged).
int MessageReceiveAsFAX(MessageRecord* msg, const char* path);
// The classifier's verdict (1 spam, 3 unsure) applied to a received record: status, subject
// mark and the configured action; result bits.
uint32_t message_process_classify(AcctRecord* acct, FolderRecord* folder, MessageRecord* msg, int result);
// Classifier action 2 (move to target) or 3 (delete); result bits, 0 when nothing was done.
uint32_t message_classify_action(AcctRecord* acct, FolderRecord* source, FolderRecord* target, MessageRecord* msg,
                                 int action);
// The new-mail notice after a fetch that brought mail.
void MessageNewMailNotify(AcctRecord* acct);
// Receive batches. While the calling thread has one open, the index writes of the moves and
// copies it files into folders are held back, and the folder entries of the message files it
// files are not flushed one by one: MessageReceiveBatchFlush writes the index of every folder
// filed into since the last flush and flushes their directories. A fetch that commits the
// server's deletions (POP3 QUIT) flushes first and commits only when the flush succeeded.
// Begin opens a batch for the folders of an account (the fetch keeps them from being deleted
// meanwhile; none when the thread has a batch already: 0); End flushes and closes it.
// Flush and End return 1 when everything held back is on disk (also when nothing was), else 0
// (the folders stay dirty, and every later write of them takes the records in).
int MessageReceiveBatchBegin(AcctRecord* acct);
// How long a receiving loop lets its batch hold writes back before it flushes.
constexpr double RECEIVE_BATCH_SECONDS = 2.0;
int MessageReceiveBatchFlush(void);
int MessageReceiveBatchEnd(void);
// Seconds since the open batch's last flush (0 without a batch or with nothing held back).
double MessageReceiveBatchAge(void);
// Tells the open batch that the text of the file at path is on disk already (its fetcher
// flushed it and has not changed it since): the next receive processing of that path does
// not flush it again. Nothing without a batch.
void MessageReceiveBatchSynced(const char* path);
// For the movers: true when the calling thread's batch takes over the index write of f, a
// folder of the batch's account (f is marked dirty and remembered); false when the caller must
// write it now.
bool message_receive_batch_defer(FolderRecord* f);
// True when the calling thread's batch holds back the index write of f (its counts file is
// written with the index then).
bool message_receive_batch_holds(const FolderRecord* f);
// For the writer of a folder's settings (folder.ini): true when the calling thread's batch
// holds back the index write of f and takes the settings' write over too (done at its flush).
bool message_receive_batch_defer_data(FolderRecord* f);
// Copies a header summary into a record.
void message_set_header_fields(MessageRecord* msg, const HeaderInfo* info);
// Frees the display texts (those not cut are the fields themselves); then every text and the side
// part.
void message_release_display(MessageRecord* msg);
void message_free_texts(MessageRecord* msg);
// The subject without reply and forward prefixes, tags and extra blanks (the subject sort
// key), made on first use.
const char* message_norm_subject(MessageRecord* msg);
// Makes the display texts from the fields (after a field was replaced: release them first).
void message_set_display(MessageRecord* msg);
// The header texts of an index line, each in the block given to message_create_indexed.
struct MessageIndexTexts
{
    char* date;
    char* time;
    char* subject;
    char* to_address;
    char* to_name;
    char* from_address;
    char* from_name;
    char* empty; // "" (the keys of an indexed record)
};
// A record from an index line whose texts lie in block (message_texts_carve), whose reference
// the record takes over; with block NULL the texts are copied. The caller fills the file name,
// size text and attachment index. NULL when memory runs out (the reference is given back).
MessageRecord* message_create_indexed(FolderRecord* folder, char* block, const MessageIndexTexts& texts);
// The texts of loaded records are carved out of shared chunks, with no allocation a record; a
// chunk goes with the last record whose texts it holds.
struct MessageTextChunks
{
    char* chunk = nullptr; // the one carved from now (holding a reference of its own)
    size_t used = 0;
    size_t size = 0;
    size_t expect = 0;     // about the bytes still to come (the size of the next chunk)
    MessageTextChunks() = default;
    MessageTextChunks(const MessageTextChunks&) = delete;
    MessageTextChunks& operator=(const MessageTextChunks&) = delete;
    ~MessageTextChunks();
};
// Room for n bytes of one record's texts, with a reference of their chunk for the record; NULL
// when n is more than a chunk holds or memory runs out.
char* message_texts_carve(MessageTextChunks* chunks, size_t n);
// Gives back the reference of the chunk that holds texts.
void message_texts_release(char* texts);
// Record allocation: from container cnr when given (a list of its own), else from the message
// container when the main window has one, else from the heap.
MessageRecord* message_alloc_record(HWND cnr = 0);
// While a reserve is set on a thread, that thread's records of container owner (0: the main
// message list, looked up once) come from requests of batch records each (one message to the
// container for a batch, not one a record); message_release_reserve frees those not taken and
// ends it.
void message_reserve_records(HWND owner, int batch);
void message_release_reserve();

// Installs the header parser's hooks (header cache field, message file path).
void MessageInstallHooks();
