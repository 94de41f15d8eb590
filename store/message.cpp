// Message records: status codes and flags, icons, message file paths, insert and remove.
#include "store/message.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "core/cnrrec.h"
#include "core/filedir.h"
#include "core/icons.h"
#include "core/log.h"
#include "core/rbt.h"
#include "core/utils_str.h"
#include "format/writer.h"
#include "format/attindex.h"
#include "format/header.h"
#include "store/acct.h"
#include "store/folder.h"

namespace {

// The insert and removal counters only number the log lines; no list or count depends on them.
std::atomic<int> g_inserts{0};
// Guards the reservation counts and free requests of every record.
std::mutex g_hold_mutex;
std::atomic<int> g_removals{0};
// The rectangle of the last record asked for without a target.
RECTL g_record_rect;

// The status icon by the flag word; *code becomes the normalised code where the table says.
int status_icon_for(uint32_t f, int* code)
{
    // The order of the tests is the priority: spam, good, unread, queued, sent, replied, draft,
    // then plain read. An unread, high, sent message therefore gets icon 27, not 24. For spam,
    // good, queued, sent, replied and draft *code is left as the caller set it.
    bool unread = f & MSG_F_UNREAD, high = f & MSG_F_HIGH, low = f & MSG_F_LOW;
    if (f & MSG_F_SPAM)
        return unread ? 30 : 31;
    if (f & MSG_F_GOOD)
        return unread ? 32 : 33;
    if (unread && high)
        return *code = MSG_STATUS_HIGH_UNREAD, 27;
    if (unread && low)
        return *code = MSG_STATUS_LOW_UNREAD, 29;
    if (unread)
        return *code = MSG_STATUS_UNREAD, 16;
    if (f & MSG_F_QUEUED)
        return 19;
    if (f & MSG_F_SENT)
        return high ? 24 : low ? 25 : 23;
    if (f & MSG_F_REPLIED)
        return high ? 21 : low ? 22 : 20;
    if (f & MSG_F_DRAFT)
        return 18;
    if (high)
        return *code = MSG_STATUS_HIGH_READ, 26;
    if (low)
        return *code = MSG_STATUS_LOW_READ, 28;
    return *code = MSG_STATUS_READ, 17;
}

HeaderCache** cache_field(MessageRecord* msg)
{
    // Hands out the address of the cache pointer, making the side part if needed, so the parser
    // can store a cache there. The result is null when there is no record or no memory.
    MessageExtra* x = msg ? message_extra(msg) : nullptr;
    return x ? &x->header_cache : nullptr;
}

char* message_file(MessageRecord* msg)
{
    return MessageFilefile(msg, 1);
}

const char* get_index(MessageRecord* msg)
{
    return msg ? (const char*)msg->attach_index : nullptr;
}

int get_valid(MessageRecord* msg)
{
    return msg ? msg->index_valid : 0;
}

void set_index(MessageRecord* msg, const char* text, int valid)
{
    if (!msg)
        return;
    // A null text is stored as an empty string rather than as a null field.
    message_set_text(msg, &msg->attach_index, text ? text : "");
    msg->index_valid = valid;
    // Only a non-empty index refreshes the stored file size. A record without a folder or file
    // name yields no path and gets size 0.
    if (text && *text)
    {
        char* path = MessageFilefileStat(msg, nullptr, nullptr);
        msg->file_size = path ? FileDirFileSize(path) : 0;
        std::free(path);
    }
}

void set_folder_dirty(MessageRecord* msg)
{
    // Under the folder mutex: the index writer clears the flag under it.
    if (FolderRecord* folder = msg ? msg->folder : nullptr)
    {
        // The mutex is released only if this call acquired it.
        int locked = FolderMtxAcquire(folder, -1);
        folder->dirty = 1;
        if (locked)
            FolderMtxRelease(folder);
    }
}

void save_folder(MessageRecord* msg)
{
    if (msg && msg->folder)
        FolderSaveFolderMessages(msg->folder);
}

void free_text(const MessageRecord* msg, char*& s)
{
    // A text inside the record's shared block was not allocated on its own and must not go to
    // free(). The pointer is cleared in both cases.
    if (!message_text_in_block(msg, s))
        std::free(s);
    s = nullptr;
}

// Stands in for a missing side part, so readers see zero fields without allocating anything.
const MessageExtra g_no_extra{};

// Frees the side part (the record is being given back).
void free_extra(MessageRecord* msg)
{
    // Uses plain reads and writes, so no other thread may still be using the side part. Its
    // members go first, as the structure holds the only pointers to them; clearing msg->extra
    // makes a second call harmless.
    if (MessageExtra* x = msg->extra)
    {
        ParseHeaderCacheFree(x->header_cache);
        std::free(x->norm_subject);
        for (char* t : x->late)
            std::free(t);
        std::free(x);
        msg->extra = nullptr;
    }
}

} // namespace

// Makes the side part on first use without a lock. Callers must handle null, which means memory
// ran out; a part once made stays until the record's texts are freed.
MessageExtra* message_extra(MessageRecord* msg)
{
    MessageExtra* x = __atomic_load_n(&msg->extra, __ATOMIC_ACQUIRE);
    if (x)
        return x;
    // Zeroed memory matches g_no_extra, so creating the part does not change what readers see.
    auto* made = static_cast<MessageExtra*>(std::calloc(1, sizeof(MessageExtra)));
    if (!made)
        return nullptr;
    // Another thread may make it at the same time: the first one stays.
    if (__atomic_compare_exchange_n(&msg->extra, &x, made, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        return made;
    // The failed exchange has loaded the winner's pointer into x, so the spare part is freed and
    // the installed one returned.
    std::free(made);
    return x;
}

const MessageExtra& message_extra_of(const MessageRecord* msg)
{
    // The acquire load makes the zeroed contents visible along with the pointer. The returned
    // reference is valid only until the record's texts are freed.
    const MessageExtra* x = msg ? __atomic_load_n(&msg->extra, __ATOMIC_ACQUIRE) : nullptr;
    return x ? *x : g_no_extra;
}

namespace {

// Sets a field of the side part; a zero value makes no side part where there is none.
template <typename T> void set_extra(MessageRecord* msg, T MessageExtra::*field, T value)
{
    // Storing server number 0 in a record without a side part does nothing, since readers already
    // get 0 from g_no_extra. If the part cannot be allocated, the value is dropped without a
    // report.
    if (MessageExtra* x = value || __atomic_load_n(&msg->extra, __ATOMIC_ACQUIRE) ? message_extra(msg) : nullptr)
        x->*field = value;
}

} // namespace

void message_set_comp_win(MessageRecord* msg, HWND frame)
{
    set_extra(msg, &MessageExtra::comp_win, frame);
}

void message_set_read_win(MessageRecord* msg, HWND frame)
{
    set_extra(msg, &MessageExtra::read_win, frame);
}

void message_set_sent_time(MessageRecord* msg, time_t when)
{
    set_extra(msg, &MessageExtra::sent_time, when);
}

void message_set_security(MessageRecord* msg, uint32_t security)
{
    set_extra(msg, &MessageExtra::security, security);
}

void message_set_server_number(MessageRecord* msg, int number)
{
    set_extra(msg, &MessageExtra::server_number, number);
}

void message_free_header_cache(MessageRecord* msg)
{
    // Looks at the pointer directly instead of calling message_extra, which would allocate a side
    // part just to find no cache in it.
    if (MessageExtra* x = msg ? __atomic_load_n(&msg->extra, __ATOMIC_ACQUIRE) : nullptr)
    {
        ParseHeaderCacheFree(x->header_cache);
        x->header_cache = nullptr;
    }
}

void message_forget_norm_subject(MessageRecord* msg)
{
    if (MessageExtra* x = msg ? __atomic_load_n(&msg->extra, __ATOMIC_ACQUIRE) : nullptr)
    {
        std::free(x->norm_subject);
        // Cleared so that free_extra does not free the same text again.
        x->norm_subject = nullptr;
    }
}

namespace {

// A chunk of texts fills at most one aligned window of this size, its head at the start: the
// window of any text in it finds the head.
constexpr size_t kChunkWindow = 65536;

struct ChunkHead
{
    // Counts one reference for the MessageTextChunks that is carving and one for each block handed
    // out.
    std::atomic<uint32_t> refs;
};

ChunkHead* chunk_of(const char* text)
{
    // Clears the low 16 bits: 0x12345678 gives 0x12340000. This relies on chunks being aligned to
    // kChunkWindow and never larger than it.
    return reinterpret_cast<ChunkHead*>((uintptr_t)text & ~(uintptr_t)(kChunkWindow - 1));
}

void chunk_release(ChunkHead* head)
{
    // fetch_sub returns the old count, so 1 marks the last holder. The acquire-release order makes
    // the other holders' writes finish before the memory is freed.
    if (head->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
    {
        // The head was built with placement new in posix_memalign memory, so it is destroyed by
        // hand and then freed, not deleted.
        head->~ChunkHead();
        std::free(head);
    }
}

} // namespace

MessageTextChunks::~MessageTextChunks()
{
    // Gives up only the carver's own reference; the chunk lives on while any record still holds a
    // block in it.
    if (chunk)
        chunk_release(reinterpret_cast<ChunkHead*>(chunk));
}

// Hands out n bytes from the current chunk, starting a new one when the rest is too small. Each
// block carries its own reference, to be given back through message_texts_release. One
// MessageTextChunks must not be used by two threads at once, as its fields are plain.
char* message_texts_carve(MessageTextChunks* c, size_t n)
{
    constexpr size_t head = sizeof(ChunkHead);
    // A block and the head must fit in one window, or chunk_of could not find the head from the
    // block's later bytes. Larger requests get null.
    if (n > kChunkWindow - head)
        return nullptr;
    if (!c->chunk || c->size - c->used < n)
    {
        // Sized for the text still expected, but at least for this block and at most one window.
        // With a 4-byte head, n = 100 and expect = 1000 give 1004 bytes; expect = 200000 gives
        // 65536.
        size_t size = std::min(kChunkWindow, std::max(head + n, head + c->expect));
        void* mem = nullptr;
        if (posix_memalign(&mem, kChunkWindow, size) != 0)
            return nullptr;
        // The old chunk is given up only after the new one exists, so a failed allocation leaves
        // the carver as it was. Its unused tail is abandoned.
        if (c->chunk)
            chunk_release(reinterpret_cast<ChunkHead*>(c->chunk));
        new (mem) ChunkHead{{1}};
        c->chunk = static_cast<char*>(mem);
        c->used = head;
        c->size = size;
    }
    // Relaxed order is enough, because the carver's own reference already keeps the count above
    // zero.
    reinterpret_cast<ChunkHead*>(c->chunk)->refs.fetch_add(1, std::memory_order_relaxed);
    char* at = c->chunk + c->used;
    c->used += n;
    // Taking off no more than is left stops the unsigned estimate from wrapping to a huge value
    // when texts exceed it.
    c->expect -= std::min(c->expect, n);
    return at;
}

void message_texts_release(char* texts)
{
    if (texts)
        chunk_release(chunk_of(texts));
}

bool message_text_in_block(const MessageRecord* msg, const char* text)
{
    // A chunk fills its window alone: a text in the window is in the chunk.
    return text && msg->texts && chunk_of(text) == chunk_of(msg->texts);
}

char* message_late_text(const MessageRecord* msg, int f)
{
    // Without a side part this reads the shared zero record and returns null.
    return message_extra_of(msg).late[f];
}

void message_key_name(MessageRecord* key, const char* name)
{
    // Makes a search key that borrows name instead of copying it. Offsets are stored plus one, so
    // 1 means the start of texts and 0 means no text. Such a key must not reach
    // message_free_texts, which would take the borrowed name for a carved block.
    key->texts = const_cast<char*>(name);
    key->file_name.at = name ? 1 : 0;
}

void message_block_text(MessageRecord* msg, int f, const char* text)
{
    // The unsigned difference also rejects a text lying before the block, as it wraps to a huge
    // number. A text 10 bytes into the block is stored as 11; one too far away is copied to the
    // heap, and a null text clears the field.
    size_t place = text && msg->texts ? (size_t)((uintptr_t)text - (uintptr_t)msg->texts) : SIZE_MAX;
    if (place < MESSAGE_TEXT_BLOCK_MAX)
        *message_text_slot(msg, f) = (uint16_t)(place + 1);
    else
        message_set_text_at(msg, f, text);
}

char* message_set_text_at(MessageRecord* msg, int f, const char* text)
{
    // Copy first: the new text may be a piece of the old one.
    char* copy = text ? UtilsStrdup(text) : nullptr;
    // Ownership of the copy passes to message_take_text_at.
    message_take_text_at(msg, f, copy);
    return copy;
}

void message_take_text_at(MessageRecord* msg, int f, char* heap)
{
    uint16_t* slot = message_text_slot(msg, f);
    // The block's text stays (another thread may read it); a late text before it is freed.
    MessageExtra* x = heap || *slot == MESSAGE_TEXT_LATE ? message_extra(msg) : nullptr;
    // Without a side part there is nowhere to keep the text, so it is freed and the field ends up
    // empty instead of leaking it.
    if (heap && !x)
    {
        std::free(heap);
        heap = nullptr;
    }
    if (x)
    {
        // The previous late text belongs to the record and is freed before its place is reused; a
        // null heap just clears it.
        std::free(x->late[f]);
        x->late[f] = heap;
    }
    *slot = heap ? MESSAGE_TEXT_LATE : 0;
}

char* message_set_text(MessageRecord* msg, char** field, const char* text)
{
    // Copy first: the new text may be a piece of the old one.
    char* copy = text ? UtilsStrdup(text) : nullptr;
    message_take_text(msg, field, copy);
    return copy;
}

void message_take_text(MessageRecord* msg, char** field, char* heap)
{
    // The caller has already handed over heap, so it is freed even when there is no field to put
    // it in.
    if (!field)
    {
        std::free(heap);
        return;
    }
    // With no record the old text cannot be in a block and is treated as heap memory.
    if (!msg || !message_text_in_block(msg, *field))
        std::free(*field);
    *field = heap;
}

void message_release_display(MessageRecord* msg)
{
    // A display text that is not cut is the field itself.
    struct Pair
    {
        char** display;
        char* source;
    } pairs[] = {{&msg->subject_disp, msg->subject},       {&msg->to_name_disp, msg->to_name},
                 {&msg->to_addr_disp, msg->to_address},    {&msg->from_name_disp, msg->from_name},
                 {&msg->from_addr_disp, msg->from_address}};
    for (Pair& p : pairs)
    {
        // Only a separately allocated display text is freed. One that is the source itself, or
        // lies in the shared block, belongs to someone else, and freeing it here would free it
        // twice or corrupt the heap.
        if (*p.display && *p.display != p.source && !message_text_in_block(msg, *p.display))
            std::free(*p.display);
        *p.display = nullptr;
    }
}

void message_free_texts(MessageRecord* msg)
{
    // Comes first because it compares display texts with their source fields, which the loop below
    // empties.
    message_release_display(msg);
    free_text(msg, msg->size_text);
    // Only forgets the places: texts in the block go with the block, and late ones are freed by
    // free_extra.
    for (int f = 0; f < MSG_TEXTS; f++)
        *message_text_slot(msg, f) = 0;
    free_extra(msg);
    // The block goes last, since the checks above use msg->texts to tell block texts from heap
    // texts.
    message_texts_release(msg->texts);
    msg->texts = nullptr;
}

void MessageInstallHooks()
{
    // The outgoing writer finds a folder's directory through its path in the mail store.
    MsgBuildSetFolderDirFn([](FolderRecord* folder) { return folder && folder->path ? strdup(folder->path) : nullptr; });
    ParseSetMessageFns(cache_field, message_file);
    // Static, so the table handed over by address outlives this call.
    static const ParseIndexFns fns = {get_index, get_valid, set_index, set_folder_dirty, save_folder,
                                      MessageSetAttachState};
    ParseSetIndexFns(&fns);
}

uint32_t message_status_flags(uint32_t f, int code)
{
    // Computes the new flag word without touching any record, which lets message_set_status
    // compare before and after. High and low exclude each other, as do good and spam, and sent,
    // draft and queued; setting one clears its rivals. MSG_STATUS_HIGH_UNREAD on a low, read
    // message thus gives unread and high, with low gone.
    switch (code)
    {
    case MSG_STATUS_UNREAD: return f | MSG_F_UNREAD;
    case MSG_STATUS_READ: return f & ~MSG_F_UNREAD;
    case MSG_STATUS_REPLIED: return (f & ~MSG_F_UNREAD) | MSG_F_REPLIED;
    case MSG_STATUS_SENT: return (f & ~(MSG_F_UNREAD | MSG_F_DRAFT | MSG_F_QUEUED)) | MSG_F_SENT;
    case MSG_STATUS_DRAFT: return (f & ~(MSG_F_UNREAD | MSG_F_SENT | MSG_F_QUEUED)) | MSG_F_DRAFT;
    case MSG_STATUS_HIGH_UNREAD: return (f & ~MSG_F_LOW) | MSG_F_UNREAD | MSG_F_HIGH;
    case MSG_STATUS_HIGH_READ: return (f & ~(MSG_F_UNREAD | MSG_F_LOW)) | MSG_F_HIGH;
    case MSG_STATUS_LOW_UNREAD: return (f & ~MSG_F_HIGH) | MSG_F_UNREAD | MSG_F_LOW;
    case MSG_STATUS_LOW_READ: return (f & ~(MSG_F_UNREAD | MSG_F_HIGH)) | MSG_F_LOW;
    case MSG_STATUS_HIGH: return (f & ~MSG_F_LOW) | MSG_F_HIGH;
    case MSG_STATUS_NORMAL: return f & ~(MSG_F_LOW | MSG_F_HIGH);
    case MSG_STATUS_LOW: return (f & ~MSG_F_HIGH) | MSG_F_LOW;
    case MSG_STATUS_UNCLASSIFIED: return f & ~(MSG_F_SPAM | MSG_F_GOOD);
    case MSG_STATUS_GOOD: return (f & ~MSG_F_SPAM) | MSG_F_GOOD;
    case MSG_STATUS_SPAM: return (f & ~MSG_F_GOOD) | MSG_F_SPAM;
    case MSG_STATUS_QUEUED: return (f & ~(MSG_F_UNREAD | MSG_F_SENT | MSG_F_DRAFT)) | MSG_F_QUEUED;
    case MSG_STATUS_UNDELETEABLE: return f | MSG_F_UNDELETEABLE;
    case MSG_STATUS_DELETEABLE: return f & ~MSG_F_UNDELETEABLE;
    // Codes without a case leave the flags as they are.
    default: return f;
    }
}

HPOINTER message_set_status(MessageRecord* msg, int code, int update_folder_state)
{
    if (!msg)
        return 0;
    FolderRecord* folder = msg->folder;
    // The count, the status and the flags change together under the folder mutex: worker
    // threads (mark all read, filters, the send threads) set statuses while other threads
    // insert records and the index writer reads them.
    int locked = folder ? FolderMtxAcquire(folder, -1) : 0;
    // Provisional: the icon lookup below may replace this code with one that fits the resulting
    // flags.
    if (code != MSG_STATUS_KEEP)
        msg->status = code;
    if (folder)
    {
        bool unread = msg->flags & MSG_F_UNREAD;
        // Every code that turns the unread bit on or off keeps the folder's count with it.
        uint32_t after = message_status_flags(msg->flags, code);
        bool unread_after = after & MSG_F_UNREAD;
        // Only a real change of the unread bit moves the count, so marking a message read twice
        // subtracts once. The test against zero keeps a count that is already off from going
        // negative.
        if (!unread && unread_after)
            folder->unread++;
        else if (unread && !unread_after && folder->unread > 0)
            folder->unread--;
        // Draft, queued and sent marks survive only in their own folders. They are stripped before
        // the code is applied, so a code that sets one of them still takes effect.
        if (folder->id != FOLDER_ID_DRAFTS)
            msg->flags &= ~MSG_F_DRAFT;
        if (folder->id != FOLDER_ID_OUTBOX)
            msg->flags &= ~MSG_F_QUEUED;
        if (folder->id != FOLDER_ID_SENT)
            msg->flags &= ~MSG_F_SENT;
        folder->dirty = 1;
    }
    msg->flags = message_status_flags(msg->flags, code);
    // Starts from the stored code and keeps it unless the lookup normalises it. MSG_STATUS_HIGH on
    // an unread message, for example, sets the high bit and is then stored as
    // MSG_STATUS_HIGH_UNREAD with icon 27.
    int stored = msg->status;
    int icon = status_icon_for(msg->flags, &stored);
    msg->status = stored;
    msg->status_icon_number = icon;
    msg->status_icon = IconsGet(icon);
    // The container draws the icon from the record core, so the core must follow the status icon.
    msg->core.hptrIcon = msg->status_icon;
    HPOINTER result = msg->status_icon;
    if (locked)
        FolderMtxRelease(folder);
    // Runs after the mutex is released, so the folder's state is not worked out while this call
    // holds the lock.
    if (folder && update_folder_state)
        FolderSetState(folder, -1);
    return result;
}

HPOINTER MessageSetStatus(MessageRecord* msg, int code, int update_folder_state)
{
    HPOINTER icon = message_set_status(msg, code, update_folder_state);
    // Repaints only when the record's folder is the one on display. A heap record was never
    // allocated by a container, so there is nothing to invalidate.
    if (msg && msg->folder && msg->folder == g_folder_current && !msg->heap_record)
    {
        if (HWND cnr = UtilsMainChild(UTILS_CNR_MESSAGES))
        {
            PRECORDCORE rec = PmRecordCore(&msg->core);
            UtilsRecordInvalidate(cnr, &rec, 1, 1);
        }
    }
    return icon;
}

void MessageSetAttachState(MessageRecord* msg, int state)
{
    if (!msg)
        return;
    // State 6 asks for the state to be worked out from the attachment index and security word; 0
    // to 5 are stored as given.
    if (state == 6)
    {
        // Attachment count from the index; the PGP scan belongs to the transport's programs.
        int count = 0;
        bool first_plain = false, first_html = false, second_html = false;
        const char* index = msg->attach_index;
        for (int n = 0; index && *index; n++)
        {
            // Entries are separated by semicolons and recognised by their prefix. A trailing
            // semicolon leaves an empty rest, which ends the loop without being counted.
            const char* end = std::strchr(index, ';');
            std::string entry(index, end ? (size_t)(end - index) : std::strlen(index));
            bool plain = entry.compare(0, 11, "text+plain*") == 0;
            bool html = entry.compare(0, 10, "text+html*") == 0;
            if (n == 0)
                first_plain = plain, first_html = html;
            if (n == 1)
                second_html = html;
            count++;
            index = end ? end + 1 : nullptr;
        }
        // A leading text part is the message body, not an attachment: an index with a plain text
        // part and one file counts 2, drops to 1 and gives state 1 when bit 0x8000 is clear.
        if (first_plain || first_html)
            count--;
        bool show_html = msg->folder && msg->folder->acct ? msg->folder->acct->show_msg_as_html : 1;
        if (first_plain && second_html && !show_html)
            count--;
        int8_t html = first_html || second_html ? 1 : 0;
        // As in set_extra, a zero is written only where a side part already exists.
        if (MessageExtra* x = html || __atomic_load_n(&msg->extra, __ATOMIC_ACQUIRE) ? message_extra(msg) : nullptr)
            x->html_part = html;
        uint32_t security = message_security(msg);
        // With bit 0x8000 set, bit 0x4 gives state 4 whatever the count; otherwise attachments
        // make the difference between 3 and 2. Without that bit the state is just 1 or 0.
        if (security & 0x8000)
            state = (security & 0x4) ? 4 : count > 0 ? 3 : 2;
        else
            state = count > 0 ? 1 : 0;
    }
    if (state < 0 || state > 5)
        state = 0;
    msg->state = state;
    // States 1 to 5 map to icons 34 to 38, so state 3 gets icon 36. State 0 has no icon.
    msg->state_icon_number = state >= 1 ? 34 + state - 1 : 0;
    msg->state_icon = msg->state_icon_number ? IconsGet(msg->state_icon_number) : 0;
}

// Builds the path of the record's file, or of name when given, in its folder. The result is a heap
// string for the caller to free, or null without a folder or a file name. The disk is looked at
// only when found is passed.
char* MessageFilefileStat(MessageRecord* msg, const char* name, int* found)
{
    if (found)
        *found = 0;
    // message_folder accepts a null record, so msg is known to be valid once a folder has come
    // back.
    FolderRecord* folder = message_folder(msg);
    if (!folder)
        return nullptr;
    const char* file = name ? name : msg->file_name;
    if (!file)
        return nullptr;
    std::string path = folder->path ? folder->path : "";
    if (!path.empty())
        path += '\\';
    path += file;
    char* out = UtilsStrdup(path.c_str());
    if (found && out)
    {
        // Only the existence test uses the resolved path; the caller gets the unresolved one. The
        // plain file takes precedence, and 2 means that only the .gz form is there.
        std::string real = PlatPathResolve(out);
        if (access(real.c_str(), F_OK) == 0)
            *found = 1;
        else if (access(PlatPathResolve((path + ".gz").c_str()).c_str(), F_OK) == 0)
            *found = 2;
    }
    return out;
}

char* MessageFilefile(MessageRecord* msg, int for_use)
{
    (void)for_use;
    int found = 0;
    char* path = MessageFilefileStat(msg, nullptr, &found);
    // The path passes to the caller, who must free it. A file found only in compressed form counts
    // as unavailable here.
    if (found == 1)
        return path;
    std::free(path);
    // A compressed message file is expanded by the archiving module, which is not part of the
    // store; until it is there such a file cannot be read.
    log_vwrite(1, 5, "MessageFilefile: Message file does not exist [%s]",
               msg && msg->file_name ? msg->file_name : "");
    return nullptr;
}

int MessageQueryRecordRect(MessageRecord* msg, RECTL* target)
{
    HWND cnr = UtilsMainChild(UTILS_CNR_MESSAGES);
    if (!msg || !cnr || msg->heap_record)
        return 0;
    QUERYRECORDRECT q{};
    q.cb = sizeof q;
    q.pRecord = PmRecordCore(&msg->core);
    q.fRightSplitWindow = FALSE;
    q.fsExtent = CMA_ICON | CMA_TEXT;
    // Without a target the result goes to one shared rectangle, which the next such call
    // overwrites.
    return WinSendMsg(cnr, CM_QUERYRECORDRECT, MPFROMP(target ? target : &g_record_rect), MPFROMP(&q)) ? 1 : 0;
}

void MessageDeleteFreeMem(MessageRecord* msg)
{
    if (!msg)
        return;
    {
        std::lock_guard<std::mutex> g(g_hold_mutex);
        // While someone holds the record its texts must stay. The request is noted for the last
        // message_release; taking the maximum keeps an earlier request to free the whole record
        // (2) from being weakened to 1.
        if (msg->holds > 0)
        {
            msg->doomed = std::max<int8_t>(msg->doomed, 1);
            return;
        }
    }
    // The missing file name is the sign that the texts are gone, because message_free_texts clears
    // it. A repeated call therefore stops here.
    if (!msg->file_name)
    {
        log_vwrite(4, 2, "MessageDeleteFreeMem: already deleted?");
        return;
    }
    // Frees the texts only; the record's own memory stays with its container or the heap until
    // message_free_record.
    message_free_texts(msg);
    msg->core.pszIcon = nullptr;
}

namespace {

// Records of one container made ahead on this thread, handed out one by one (see
// message_reserve_records).
struct Reserve
{
    HWND owner = 0;
    bool main = false; // owner is the main message list, asked for as container 0
    ULONG batch = 0;
    std::vector<MessageRecord*> records;
};
// One reserve per thread, so it needs no lock; it must be released on the thread that made it.
thread_local Reserve t_reserve;

// count records of container cnr chained through preccNextRecord, or nullptr. The container
// must have the CCS_MINIRECORDCORE style: records with a full record core are given back.
MessageRecord* alloc_in(HWND cnr, ULONG count)
{
    // The message asks for the number of bytes beyond the mini record core, not for the whole
    // record size.
    auto* first = (MessageRecord*)PVOIDFROMMR(WinSendMsg(
        cnr, CM_ALLOCRECORD, MPFROMLONG(sizeof(MessageRecord) - sizeof(MINIRECORDCORE)), MPFROMLONG(count)));
    if (first && first->core.cb != sizeof(MINIRECORDCORE))
    {
        std::vector<PRECORDCORE> all;
        for (auto* m = first; m; m = (MessageRecord*)m->core.preccNextRecord)
            all.push_back(PmRecordCore(&m->core));
        WinSendMsg(cnr, CM_FREERECORD, MPFROMP(all.data()), MPFROMLONG(all.size()));
        return nullptr;
    }
    return first;
}

MessageRecord* take_reserved(HWND owner)
{
    Reserve& r = t_reserve;
    // A reserve serves only the container it was made for. A request for container 0 matches only
    // a reserve also made with 0, even if the other one names the same window.
    if (!r.owner || !r.batch || (owner ? owner != r.owner : !r.main))
        return nullptr;
    // The batch is allocated on the first request and again whenever it runs out, so reserving
    // alone allocates no records.
    if (r.records.empty())
    {
        MessageRecord* first = alloc_in(r.owner, r.batch);
        for (auto* m = first; m; m = (MessageRecord*)m->core.preccNextRecord)
            r.records.push_back(m);
        // Records are taken from the back, so reversing hands them out in the order of the chain.
        std::reverse(r.records.begin(), r.records.end());
    }
    if (r.records.empty())
        return nullptr;
    MessageRecord* msg = r.records.back();
    r.records.pop_back();
    // Cut loose from the batch; otherwise inserting this record into the container could carry its
    // unused neighbours along.
    msg->core.preccNextRecord = nullptr;
    if (owner)
        if (MessageExtra* x = message_extra(msg))
            x->owner_cnr = owner;
    return msg;
}

} // namespace

void message_reserve_records(HWND owner, int batch)
{
    // Gives back what an earlier reserve of this thread still holds before its details are
    // overwritten.
    message_release_reserve();
    t_reserve.main = !owner;
    t_reserve.owner = owner ? owner : UtilsMainChild(UTILS_CNR_MESSAGES);
    // A batch of 0 or 1 turns the reserve off, as take_reserved refuses a zero batch; larger ones
    // are capped at 65535.
    t_reserve.batch = batch > 1 ? (ULONG)std::min(batch, 0xFFFF) : 0;
}

void message_release_reserve()
{
    Reserve& r = t_reserve;
    // Only records not handed out are still in the vector, so those in use are not touched.
    if (!r.records.empty())
        WinSendMsg(r.owner, CM_FREERECORD, MPFROMP(r.records.data()), MPFROMLONG((ULONG)r.records.size()));
    r = Reserve{};
}

MessageRecord* message_alloc_record(HWND owner)
{
    // Tries the thread's reserve, then a single record from the container, then plain heap memory.
    // The result is null only when all three fail.
    MessageRecord* msg = take_reserved(owner);
    if (msg)
        return msg;
    if (HWND cnr = owner ? owner : UtilsMainChild(UTILS_CNR_MESSAGES))
        msg = alloc_in(cnr, 1);
    if (msg && owner)
        if (MessageExtra* x = message_extra(msg))
            x->owner_cnr = owner;
    if (!msg)
    {
        msg = (MessageRecord*)std::calloc(1, sizeof(MessageRecord));
        // Marks memory that no container knows, so that it is later freed with free() and left out
        // of container messages.
        if (msg)
            msg->heap_record = 1;
    }
    return msg;
}

void message_free_record(MessageRecord* msg)
{
    if (!msg)
        return;
    // The folder's trees hold their links in the record: a record still in them leaves its folder
    // now, reserved or not.
    if (rbt_linked(&msg->name_link) || rbt_linked(&msg->display_link))
    {
        FolderRecord* folder = message_folder(msg);
        log_vwrite(1, 4, "message_free_record: [%p] is still in [%s]", (void*)msg,
                   folder && folder->name ? folder->name : "");
        message_remove(folder, msg);
    }
    bool defer = false;
    {
        // The lock ends with this block, because MessageDeleteFreeMem below takes the same mutex,
        // which is not recursive.
        std::lock_guard<std::mutex> g(g_hold_mutex);
        if (msg->holds > 0)
        {
            // 2 asks the last message_release to run this function again and free the whole
            // record.
            msg->doomed = 2;
            defer = true;
        }
    }
    if (defer)
    {
        // Off the list now; the container keeps the memory until the last release.
        HWND owner = message_owner_cnr(msg);
        HWND cnr = msg->heap_record ? NULLHANDLE : owner ? owner : UtilsMainChild(UTILS_CNR_MESSAGES);
        PRECORDCORE rec = PmRecordCore(&msg->core);
        if (cnr)
            WinSendMsg(cnr, CM_REMOVERECORD, MPFROMP(&rec), MPFROM2SHORT(1, CMA_INVALIDATE));
        return;
    }
    // Read before the texts are freed, since the owner is kept in the side part that goes with
    // them.
    HWND owner = message_owner_cnr(msg);
    // MessageDeleteFreeMem returns early for a record without a file name, so the other texts and
    // the side part of such a record are freed directly.
    if (msg->file_name)
        MessageDeleteFreeMem(msg);
    else
        message_free_texts(msg);
    if (msg->heap_record)
    {
        std::free(msg);
        return;
    }
    HWND cnr = owner ? owner : UtilsMainChild(UTILS_CNR_MESSAGES);
    PRECORDCORE rec = PmRecordCore(&msg->core);
    // Removing with CMA_FREE also frees the record. It returns -1 on failure, as for a record
    // never inserted in the container, and the memory is then given back separately.
    if (cnr && LONGFROMMR(WinSendMsg(cnr, CM_REMOVERECORD, MPFROMP(&rec), MPFROM2SHORT(1, CMA_FREE))) == -1)
        WinSendMsg(cnr, CM_FREERECORD, MPFROMP(&rec), MPFROMLONG(1));
}

void message_reserve(MessageRecord* msg)
{
    if (!msg)
        return;
    std::lock_guard<std::mutex> g(g_hold_mutex);
    // Each reservation needs its own message_release; until the last one, both the texts and the
    // record stay in memory.
    msg->holds++;
}

void message_release(MessageRecord* msg)
{
    if (!msg)
        return;
    int doomed = 0;
    {
        std::lock_guard<std::mutex> g(g_hold_mutex);
        // An unmatched release is logged and ignored, so the count cannot go negative and hide a
        // later reservation.
        if (msg->holds <= 0)
        {
            log_vwrite(1, 4, "message_release: [%p] is not reserved", (void*)msg);
            return;
        }
        if (--msg->holds > 0)
            return;
        // The request is taken over under the lock but carried out after it, because both
        // functions called below lock the same mutex and would deadlock.
        doomed = msg->doomed;
        msg->doomed = 0;
    }
    if (doomed == 2)
        message_free_record(msg);
    else if (doomed == 1)
        MessageDeleteFreeMem(msg);
}

FolderRecord* message_folder(const MessageRecord* msg)
{
    // Pairs with the release stores in message_insert and message_remove, so the folder can be
    // read without its mutex. The answer may be out of date at once; message_remove therefore
    // checks it again under the lock.
    return msg ? __atomic_load_n(&msg->folder, __ATOMIC_ACQUIRE) : nullptr;
}

bool message_gone(const MessageRecord* msg)
{
    if (!msg)
        return true;
    std::lock_guard<std::mutex> g(g_hold_mutex);
    // True while a deletion waits for the last reservation to end. This can only be asked of a
    // record whose memory still exists, so the caller should hold a reservation.
    return msg->doomed != 0;
}

int message_insert(FolderRecord* folder, MessageRecord* msg, MessageRecord* predecessor)
{
    if (!folder || !msg || !folder->sentinel)
        return 0;
    // A record waiting to be freed must not enter a folder, or the last release would pull it out
    // from under the list.
    if (message_gone(msg))
    {
        log_vwrite(1, 4, "message_insert: [%p] was deleted; not inserted into [%s]", (void*)msg,
                   folder->name ? folder->name : "");
        return 0;
    }
    FolderMtxAcquire(folder, -1);
    int n = ++g_inserts;
    MessageRecord* head = folder->sentinel;
    // The list is a ring through the sentinel, so head->prev is the last message, or the sentinel
    // itself when the list is empty. That makes appending and inserting into an empty folder the
    // same four assignments. A given predecessor must already be in this folder.
    MessageRecord* after = predecessor ? predecessor : head->prev;
    msg->prev = after;
    msg->next = after->next;
    after->next->prev = msg;
    after->next = msg;
    // The container's chain mirrors the list but leaves out the sentinel, which is not a message
    // and must not be shown.
    if (after != head)
        after->core.preccNextRecord = &msg->core;
    msg->core.preccNextRecord = msg->next != head ? &msg->next->core : nullptr;
    __atomic_store_n(&msg->folder, folder, __ATOMIC_RELEASE);
    folder->first_msg = head->next != head ? head->next : nullptr;
    folder->last_msg = head->prev != head ? head->prev : nullptr;
    void* stored = rbt_insert(folder->by_name, msg);
    // The tree already has an equal key. The record stays in the list and is counted, but lookups
    // by name find the other one; this is only logged.
    if (stored && stored != msg)
    {
        auto* other = static_cast<MessageRecord*>(stored);
        log_vwrite(1, 5,
                   "message_insert<%3di>: Did not insert into msg_tree [%s]. pnew/pmsg [%p / %p], count [%d], file new, "
                   "file msg [%s] / [%s]",
                   n, msg->file_name ? msg->file_name : "", (void*)msg, (void*)other, rbt_count(folder->by_name),
                   msg->file_name ? msg->file_name : "", other->file_name ? other->file_name : "");
    }
    // The display tree is kept up only for the folder on screen.
    if (folder == g_folder_current)
        rbt_insert(folder->display, msg);
    // Selection and cursor marks belong to the place the record came from, so they are cleared
    // here. Only container records need the window told as well.
    ULONG emph = CRA_SELECTED | CRA_CURSORED | CRA_SOURCE;
    if (msg->core.flRecordAttr & emph)
    {
        msg->core.flRecordAttr &= ~emph;
        if (!msg->heap_record)
            UtilsRecordSetEmphasis(UTILS_CNR_MESSAGES, 0, PmRecordCore(&msg->core), emph, 0);
    }
    folder->total++;
    if (msg->flags & MSG_F_UNREAD)
        folder->unread++;
    FolderMtxRelease(folder);
    AcctRecord* acct = folder->acct;
    // Done after the release, through the normal status path, which takes the mutex itself and
    // lowers the unread count just raised.
    if (acct && acct->mark_trash_read && folder == acct->trash && (msg->flags & MSG_F_UNREAD))
        MessageSetStatus(msg, MSG_STATUS_READ, 0);
    return 1;
}

int MessageInsert(FolderRecord* folder, MessageRecord* msg)
{
    return message_insert(folder, msg, nullptr);
}

int message_remove(FolderRecord* folder, MessageRecord* msg)
{
    // A provisional number for the early log lines; the counter moves only once a removal really
    // happens.
    int n = g_removals + 1;
    if (!folder || !msg)
    {
        log_vwrite(1, 4, "message_remove<%3dr>: NULL input. num [%3d], msg/folder [%p/%p]", n, 0, (void*)msg,
                   (void*)folder);
        return 0;
    }
    MessageRecord* head = folder->sentinel;
    // A sentinel that points to itself is an empty list.
    if (!head || head->next == head)
    {
        log_vwrite(1, 4, "message_remove<%3dr>: NULL list. num [%3d], folder [%s - msg/head/tail %p/%p/%p]", n, 0,
                   folder->name ? folder->name : "", (void*)msg, (void*)folder->first_msg, (void*)folder->last_msg);
        return 0;
    }
    FolderMtxAcquire(folder, -1);
    // Checked under the mutex, so when two threads remove the same record only one changes the
    // links and counts.
    if (message_folder(msg) != folder)
    {
        // Taken out already (or moved on) by another thread: the counts stay.
        FolderMtxRelease(folder);
        log_vwrite(1, 4, "message_remove<%3dr>: [%p] is not in [%s]", n, (void*)msg, folder->name ? folder->name : "");
        return 0;
    }
    n = ++g_removals;
    if (msg->prev && msg->next)
    {
        msg->prev->next = msg->next;
        msg->next->prev = msg->prev;
        // Closes the gap in the container's chain too, again leaving out the sentinel.
        if (msg->prev != head)
            msg->prev->core.preccNextRecord = msg->next != head ? &msg->next->core : nullptr;
    }
    folder->first_msg = head->next != head ? head->next : nullptr;
    folder->last_msg = head->prev != head ? head->prev : nullptr;
    if (rbt_remove(folder->by_name, msg) != msg)
        log_vwrite(1, 2, "message_remove<%3dr>: Did not delete from tree. count [%d] [%p]->[%s]", n,
                   rbt_count(folder->by_name), (void*)msg, msg->file_name ? msg->file_name : "");
    // The record leaves every set of the folder, so none keeps a pointer to it once it is freed.
    RbtTree* sets[] = {folder->display, folder->selection, folder->source, folder->popup};
    for (RbtTree* t : sets)
        rbt_remove(t, msg);
    msg->core.flRecordAttr &= ~(CRA_SELECTED | CRA_CURSORED | CRA_SOURCE);
    // While messages remain, the counts go down by one but not below zero. When the last one
    // leaves, both are set to 0, which also clears any error that had built up.
    if (folder->first_msg)
    {
        if (folder->total > 0)
            folder->total--;
        if ((msg->flags & MSG_F_UNREAD) && folder->unread > 0)
            folder->unread--;
    }
    else
        folder->total = folder->unread = 0;
    if (folder->cursored == msg)
        folder->cursored = nullptr;
    msg->prev = msg->next = nullptr;
    msg->core.preccNextRecord = nullptr;
    // Published last, after the links are cleared, so a thread that reads a null folder also sees
    // the record fully detached.
    __atomic_store_n(&msg->folder, (FolderRecord*)nullptr, __ATOMIC_RELEASE);
    FolderMtxRelease(folder);
    return 1;
}
