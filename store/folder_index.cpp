// Folder index files: folder.bag (the message index), folder.ini (settings), folder.uct
// (counts) and folder.exp (expanded marker), in the 0xDE line format.
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cnrrec.h"
#include "core/datetime.h"
#include "core/fieldline.h"
#include "core/filedir.h"
#include "core/log.h"
#include "core/rbt.h"
#include "core/sem.h"
#include "core/utils_str.h"
#include "format/attindex.h"
#include "format/encode.h"
#include "format/header.h"
#include "platform/dos/dos.h"
#include "platform/pm/pm.h"
#include "store/acct.h"
#include "store/folder.h"
#include "store/folder_bag.h"
#include "store/message.h"

RbtTree* folder_seen_names_create();

namespace {

constexpr long kBagWaitMs = 30000;
constexpr long kIniWaitMs = 100000;

std::string folder_file(const FolderRecord* f, const char* name)
{
    std::string p = f->path ? f->path : "";
    p += '\\';
    p += name;
    return p;
}

bool is_dropbox(const FolderRecord* f)
{
    return f && (f->id == FOLDER_ID_DROPBOX || (f->acct && f->acct->dropbox == f));
}

bool is_outbox(const FolderRecord* f)
{
    return f && f->id == FOLDER_ID_OUTBOX;
}

// Reads a whole file; false when it cannot be opened (errno set).
bool read_file(const std::string& path, std::string* out)
{
    FILE* fp = PlatFopen(path.c_str(), "rb");
    if (!fp)
        return false;
    out->clear();
    if (std::fseek(fp, 0, SEEK_END) == 0)
    {
        long size = std::ftell(fp);
        if (size > 0)
            out->reserve((size_t)size);
        std::fseek(fp, 0, SEEK_SET);
    }
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0)
        out->append(buf, n);
    std::fclose(fp);
    return true;
}

// Calls fn(line, length) for every line of a file (the line is writable and ends before its
// line feed); the file is read in blocks through one buffer per thread. False when the file
// cannot be opened (errno set).
template <typename Fn>
bool for_each_line(const std::string& path, Fn fn)
{
    int fd = open(PlatPathResolve(path.c_str()).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    thread_local std::vector<char> buf(1 << 20);
    size_t have = 0;
    bool eof = false;
    while (!eof || have > 0)
    {
        if (!eof && have < buf.size())
        {
            ssize_t n = read(fd, buf.data() + have, buf.size() - have);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                eof = true;
            else
                have += (size_t)n;
        }
        size_t pos = 0;
        for (;;)
        {
            auto* nl = static_cast<char*>(std::memchr(buf.data() + pos, '\n', have - pos));
            if (!nl)
                break;
            size_t len = (size_t)(nl - (buf.data() + pos));
            fn(buf.data() + pos, len);
            pos += len + 1;
        }
        if (eof && pos < have)
        {
            fn(buf.data() + pos, have - pos); // a last line without line feed
            pos = have;
        }
        if (pos == 0 && have == buf.size())
            buf.resize(buf.size() * 2); // a line longer than the buffer
        std::memmove(buf.data(), buf.data() + pos, have - pos);
        have -= pos;
    }
    close(fd);
    return true;
}

// The named mutex of the sender program around the Outbox index.
struct OutboxLock
{
    HMTX created = 0;
    HMTX hmtx = 0;
    bool held = false;

    bool take(const FolderRecord* f, long wait_ms)
    {
        std::string name = folder_outbox_mutex_name(f);
        for (int tries = 0; tries < 50; tries++)
        {
            APIRET rc = DosCreateMutexSem(name.c_str(), &created, 0, FALSE);
            if (rc != NO_ERROR && rc != ERROR_DUPLICATE_NAME)
                return false;
            if (DosOpenMutexSem(name.c_str(), &hmtx) == NO_ERROR)
                break;
            hmtx = 0;
            if (created)
                return false;
        }
        if (!hmtx)
            return false;
        APIRET rc = WinRequestMutexSem(hmtx, (LONG)wait_ms);
        held = rc == NO_ERROR || rc == ERROR_SEM_OWNER_DIED;
        return held;
    }
    ~OutboxLock()
    {
        if (held)
            DosReleaseMutexSem(hmtx);
        if (hmtx)
            DosCloseMutexSem(hmtx);
        if (created)
            DosCloseMutexSem(created);
    }
};

void seen_add(FolderRecord* f, const char* name)
{
    if (!name)
        return;
    if (!f->seen_names)
        f->seen_names = folder_seen_names_create();
    if (!f->seen_names || rbt_find(f->seen_names, name))
        return;
    char* copy = UtilsStrdup(name);
    if (copy && rbt_insert(f->seen_names, copy) != copy)
        std::free(copy);
}

// Links a record at the end of the folder's list (the caller holds the folder mutex and keeps
// the counts and the trees).
void link_record(FolderRecord* f, MessageRecord* m)
{
    MessageRecord* head = f->sentinel;
    MessageRecord* last = head->prev;
    m->prev = last;
    m->next = head;
    last->next = m;
    head->prev = m;
    if (last != head)
        last->core.preccNextRecord = &m->core;
    m->core.preccNextRecord = nullptr;
    m->folder = f;
    f->first_msg = head->next;
    f->last_msg = m;
}

void log_not_in_tree(const MessageRecord* m)
{
    log_vwrite(1, LOG_TYPE_WARNING, "FolderLoadFolderMessages: Did not insert into pmsg_tree. file [%s]",
               m->file_name ? m->file_name : "");
}

// Inserts a record into the tree by file name, and into the display tree when the folder is
// shown.
void tree_insert(FolderRecord* f, MessageRecord* m)
{
    void* stored = rbt_insert(f->by_name, m);
    if (stored && stored != m)
        log_not_in_tree(m);
    if (f == g_folder_current)
        rbt_insert(f->display, m);
}

// Appends a record at the end of the folder's list and into its trees (the caller holds the
// folder mutex and keeps the counts).
void append_record(FolderRecord* f, MessageRecord* m)
{
    link_record(f, m);
    tree_insert(f, m);
}

// Holds a tree's mutex for a scope (the tree's own calls then only nest on it).
struct TreeHold
{
    SemRecord* mutex;
    bool held;
    explicit TreeHold(RbtTree* t) : mutex(t ? t->mutex : nullptr), held(MutexAcquire(mutex, -1) == SEM_RC_DONE) {}
    ~TreeHold()
    {
        if (held)
            MutexRelease(mutex);
    }
    TreeHold(const TreeHold&) = delete;
    TreeHold& operator=(const TreeHold&) = delete;
};

// True when a sorts before b in the folder's tree by file name.
bool by_name_less(const FolderRecord* f, const MessageRecord* a, const MessageRecord* b)
{
    return f->by_name && f->by_name->compare(a, b, f->by_name->context) < 0;
}

// Puts the records just read (in file order; in_order: each sorts after the one before, so no
// name is there twice) into the folder's tree by file name, and into its display tree (the same
// order) when the folder is shown. An empty tree is built in one step: the records are sorted by
// the tree's own compare unless they are in order already (folder.bag is written in that order),
// and a later record with the name of an earlier one stays out of the tree (logged). A tree that
// holds records already, or nodes that cannot all be had, take the records one by one.
void tree_insert_loaded(FolderRecord* f, const std::vector<MessageRecord*>& loaded, bool in_order)
{
    RbtTree* t = f->by_name;
    if (!t || loaded.empty())
        return;
    auto less = [f](const MessageRecord* a, const MessageRecord* b) { return by_name_less(f, a, b); };
    std::vector<void*> sorted;
    {
        TreeHold hold(t);
        if (rbt_count(t) == 0)
        {
            std::vector<MessageRecord*> by_name = loaded;
            if (!in_order)
            {
                std::stable_sort(by_name.begin(), by_name.end(), less);
                size_t unique = 0;
                for (size_t i = 0; i < by_name.size(); i++)
                {
                    if (unique > 0 && !less(by_name[unique - 1], by_name[i]))
                        log_not_in_tree(by_name[i]);
                    else
                        by_name[unique++] = by_name[i];
                }
                by_name.resize(unique);
            }
            sorted.assign(by_name.begin(), by_name.end());
        }
        if (sorted.empty() || !rbt_fill_sorted(t, sorted.data(), sorted.size()))
            for (void* m : sorted.empty() ? std::vector<void*>(loaded.begin(), loaded.end()) : sorted)
                if (void* stored = rbt_insert(t, m); stored && stored != m)
                    log_not_in_tree(static_cast<MessageRecord*>(m));
    }
    if (f == g_folder_current && f->display)
    {
        TreeHold shown(f->display);
        if (sorted.empty() || !rbt_fill_sorted(f->display, sorted.data(), sorted.size()))
            for (MessageRecord* m : loaded)
                rbt_insert(f->display, m);
    }
}

// The text fields of a line in the order they lie in a record's block, and the "" of its keys
// behind them.
constexpr BagField kBlockFields[] = {BAG_DATE,         BAG_TIME,      BAG_SUBJECT,   BAG_TO_ADDRESS, BAG_TO_NAME,
                                     BAG_FROM_ADDRESS, BAG_FROM_NAME, BAG_SIZE_TEXT, BAG_FILE_NAME,  BAG_ATTACH_INDEX};
constexpr size_t kBlockTexts = sizeof kBlockFields / sizeof kBlockFields[0];

// Where a field's text stands in kBlockFields.
constexpr size_t block_slot(BagField field)
{
    size_t i = 0;
    while (i < kBlockTexts && kBlockFields[i] != field)
        i++;
    return i;
}

// The texts of a line's fields copied into one block carved from chunks (or into *spill when
// they are more than a chunk holds; NULL is returned then), decoded as kBagFields encodes them
// (an attachment index that begins with 0xE1 is ""); at[i] points at the text of
// kBlockFields[i], at[kBlockTexts] at "". *failed is set when memory runs out. The count
// fields of fl lie one after the other in the line, each ended by its terminator (a field's
// length is where the next one begins; a NUL byte inside a field ends its text as before).
char* block_of_fields(const char* const* fl, size_t count, char** at, MessageTextChunks* chunks, std::string* spill,
                      bool* failed)
{
    size_t len[kBlockTexts];
    size_t total = 1;
    for (size_t i = 0; i < kBlockTexts; i++)
    {
        size_t k = kBlockFields[i];
        const char* text = fl[k];
        if (k == BAG_ATTACH_INDEX && text[0] == FIELD_EMPTY)
            len[i] = 0;
        else
            len[i] = k + 1 < count ? (size_t)(fl[k + 1] - 1 - text) : std::strlen(text);
        total += len[i] + 1;
    }
    char* block = message_texts_carve(chunks, total);
    char* o = block;
    *failed = false;
    if (!block)
    {
        try
        {
            spill->resize(total);
        }
        catch (const std::bad_alloc&)
        {
            *failed = true;
            return nullptr;
        }
        o = spill->data();
    }
    for (size_t i = 0; i < kBlockTexts; i++)
    {
        const char* text = fl[kBlockFields[i]];
        at[i] = o;
        if (kBagFields[kBlockFields[i]].encoding == BAG_Q && len[i])
            o += decode_q_into(text, len[i], o) + 1;
        else
        {
            std::memcpy(o, text, len[i]);
            o[len[i]] = 0;
            o += len[i] + 1;
        }
    }
    *o = 0;
    at[kBlockTexts] = o;
    return block;
}

// A field of up to 18 plain digits into *v, without the library; false for any other field.
bool plain_number(const char* text, unsigned long long* v)
{
    unsigned long long n = 0;
    size_t i = 0;
    for (; text[i] >= '0' && text[i] <= '9' && i < 18; i++)
        n = n * 10 + (unsigned)(text[i] - '0');
    *v = n;
    return i > 0 && !text[i];
}

// A field's number as strtol reads it (base 10).
long field_number(const char* text)
{
    unsigned long long v;
    return plain_number(text, &v) ? (long)v : std::strtol(text, nullptr, 10);
}

// One folder.bag line (changed in place: each 0xDE becomes a terminator) into a new record;
// NULL for a line that is skipped. *dirty is raised for a repair the next write makes.
MessageRecord* parse_bag_line(FolderRecord* f, char* line, size_t len, int* dirty, MessageTextChunks* chunks)
{
    if (len > 0 && line[len - 1] == '\r')
        len--;
    if (len == 0)
    {
        *dirty = 1;
        return nullptr;
    }
    const char* fl[BAG_FIELDS];
    std::string_view rest;
    size_t count = field_split_in_place(line, len, fl, BAG_FIELDS, &rest);
    if (count < BAG_FIELDS)
    {
        const char* acct_name = f->acct && f->acct->name ? f->acct->name : "";
        log_vwrite(1, LOG_TYPE_FATAL, "FolderLoadFolderMessages: acct:folder [%s]:[%s]. Error reading index field [%d]",
                   acct_name, f->name ? f->name : "", (int)count);
        if (!rest.empty())
        {
            std::string whole(line, len);
            for (char& c : whole)
                if (c == 0)
                    c = FIELD_END;
            log_vwrite(1, LOG_TYPE_FATAL, "FolderLoadFolderMessages: Error reading field [%s]. line [%s]",
                       std::string(rest).c_str(), whole.c_str());
        }
        else
        {
            log_vwrite(1, LOG_TYPE_WARNING, "FolderLoadFolderMessages: Missing field");
            *dirty = 1;
        }
        if (count < BAG_FIELDS_NEEDED)
            return nullptr;
    }
    char* at[kBlockTexts + 1];
    std::string spill;
    bool failed = false;
    char* block = block_of_fields(fl, count, at, chunks, &spill, &failed);
    if (failed)
        return nullptr;
    MessageIndexTexts texts{at[block_slot(BAG_DATE)],         at[block_slot(BAG_TIME)],
                            at[block_slot(BAG_SUBJECT)],      at[block_slot(BAG_TO_ADDRESS)],
                            at[block_slot(BAG_TO_NAME)],      at[block_slot(BAG_FROM_ADDRESS)],
                            at[block_slot(BAG_FROM_NAME)],    at[kBlockTexts]};
    MessageRecord* m = message_create_indexed(f, block, texts);
    if (!m)
        return nullptr;
    if (block)
        m->size_text = at[block_slot(BAG_SIZE_TEXT)];
    else
        message_set_text(m, &m->size_text, at[block_slot(BAG_SIZE_TEXT)]);
    message_block_text(m, MSG_T_FILE_NAME, at[block_slot(BAG_FILE_NAME)]);
    message_block_text(m, MSG_T_ATTACH_INDEX, at[block_slot(BAG_ATTACH_INDEX)]);
    unsigned long long file_size;
    m->file_size = plain_number(fl[BAG_FILE_SIZE], &file_size) ? file_size
                                                               : (uint64_t)std::strtoull(fl[BAG_FILE_SIZE], nullptr, 10);
    auto number = [&](BagField i) {
        unsigned long long v;
        return count <= i ? 0ul : plain_number(fl[i], &v) ? (unsigned long)v : std::strtoul(fl[i], nullptr, 10);
    };
    uint32_t flags = (uint32_t)number(BAG_FLAGS);
    uint32_t sec = (uint32_t)number(BAG_SECURITY);
    m->index_valid = count > BAG_INDEX_VALID ? (int32_t)field_number(fl[BAG_INDEX_VALID]) : 0;
    if (m->attach_index && *m->attach_index && ParseMIMEIndexIsValid(m->attach_index) != 11)
        m->index_valid = 0;
    m->pgp = (sec & BAG_SECURITY_PGP) ? 1 : 0;
    message_set_security(m, sec & ~BAG_SECURITY_PGP);
    int s = (int)field_number(fl[BAG_STATUS]);
    int state = (int)field_number(fl[BAG_STATE]);
    if (s == MSG_STATUS_UNREAD || s == MSG_STATUS_HIGH_UNREAD || s == MSG_STATUS_LOW_UNREAD)
        flags |= MSG_F_UNREAD;
    else if (s == MSG_STATUS_READ || s < 0 || (s >= 5 && s <= 9) || (s >= 11 && s <= 99) || (s >= 101 && s <= 104))
        flags &= ~MSG_F_UNREAD;
    else if (s == MSG_STATUS_REPLIED)
        flags |= MSG_F_REPLIED;
    else if (s == MSG_STATUS_SENT)
        flags |= MSG_F_SENT;
    else if (s == MSG_STATUS_DRAFT)
        flags |= MSG_F_DRAFT;
    else if (s == 16384)
        flags &= ~MSG_F_PENDING;
    else if (s > MSG_STATUS_DELETEABLE)
        flags &= ~MSG_F_UNREAD;
    if (s == MSG_STATUS_HIGH_UNREAD || s == MSG_STATUS_HIGH_READ)
        flags |= MSG_F_HIGH;
    if (s == MSG_STATUS_LOW_UNREAD || s == MSG_STATUS_LOW_READ)
        flags |= MSG_F_LOW;
    m->flags = flags;
    m->folder = nullptr; // icons only: the folder's counts and dirty flag stay
    MessageSetAttachState(m, state);
    if (state == 1)
        m->flags |= MSG_F_ATTACH;
    else if (state == 2 || state == 3)
        m->flags |= MSG_F_PGP | MSG_F_ATTACH;
    m->status = s;
    message_set_status(m, MSG_STATUS_KEEP, 0);
    m->status = s;
    m->folder = f;
    if (m->file_size == 0)
    {
        int found = 0;
        char* path = MessageFilefileStat(m, nullptr, &found);
        if (found == 1)
        {
            uint64_t size = FileDirFileSize(path);
            char buf[32];
            UtilsFormatSizeK((long long)size, buf, sizeof buf);
            message_set_text(m, &m->size_text, buf);
            *dirty = 1;
        }
        std::free(path);
    }
    return m;
}

// Takes in the lines of the Outbox's folder.bag that the sender program appended since the
// folder was read (their files are in no record and were never seen here).
void merge_appended_lines(FolderRecord* f)
{
    std::string data;
    if (!read_file(folder_file(f, "folder.bag"), &data))
        return;
    size_t pos = 0;
    int dirty = 0;
    MessageTextChunks chunks;
    std::string_view fl[BAG_FIELDS_NEEDED];
    while (pos < data.size())
    {
        size_t nl = data.find('\n', pos);
        std::string_view line(data.data() + pos, (nl == std::string::npos ? data.size() : nl) - pos);
        pos = nl == std::string::npos ? data.size() : nl + 1;
        if (field_split(line, fl, BAG_FIELDS_NEEDED) < BAG_FIELDS_NEEDED)
            continue;
        std::string file(fl[BAG_FILE_NAME]);
        MessageRecord key{};
        message_key_name(&key, file.data());
        if ((f->seen_names && rbt_find(f->seen_names, file.c_str())) || rbt_find(f->by_name, &key))
            continue;
        std::string copy(line);
        if (MessageRecord* m = parse_bag_line(f, copy.data(), copy.size(), &dirty, &chunks))
        {
            append_record(f, m);
            f->total++;
            if (m->flags & MSG_F_UNREAD)
                f->unread++;
            log_vwrite(2, LOG_TYPE_INFO, "folder_save_folder_messages: took in [%s] appended to [%s]", file.c_str(),
                       f->path ? f->path : "");
        }
    }
}

// Replaces a small file with text unless it holds exactly that already. 1 when the file holds
// the text afterwards. cache: a file rebuilt from the others when lost (not flushed to disk).
int write_small_file(const std::string& path, const std::string& text, bool cache = false)
{
    // The text stream writes each line feed as CR LF: compare with that form.
    std::string disk_form;
    for (char c : text)
    {
        if (c == '\n')
            disk_form += '\r';
        disk_form += c;
    }
    std::string now;
    if (read_file(path, &now) && now == disk_form)
        return 1;
    FILE* fp = PlatSafeOpen(path.c_str(), "w");
    if (!fp)
        return 0;
    bool w = std::fwrite(text.data(), 1, text.size(), fp) == text.size();
    return (cache ? PlatSafeCloseCache(fp, w) : PlatSafeClose(fp, w)) == 0 && w;
}

std::string ini_safe_name(const char* name)
{
    std::string s = name ? name : "";
    for (char& c : s)
        if (c == '\r' || c == '\n' || c == FIELD_END)
            c = '_';
    return s;
}

} // namespace

std::string folder_outbox_mutex_name(const FolderRecord* f)
{
    std::string rel = f && f->path ? f->path : "";
    std::string p = PlatPathResolve(rel.c_str());
    if (p.empty() || p[0] != '/')
    {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd))
        {
            std::string base = cwd;
            if (base != "/")
                base += '/';
            p = base + p;
        }
    }
    size_t i = 0;
    while (i < p.size() && p[i] == '/')
        i++;
    std::string folder = p.substr(i);
    for (char& c : folder)
        if (c == '/')
            c = '\\';
    ULONG disk = 3, logical = 0;
    DosQueryCurrentDisk(&disk, &logical);
    std::string name = "\\SEM32\\" + std::to_string(disk) + "\\" + folder;
    if (name.size() > 1023)
        name.resize(1023);
    return name;
}

namespace {

// Appends the Q encoding of a text (cut to at most max_bytes, 0: whole, at a UTF-8 character
// boundary).
void q_append(std::string* out, const char* text, size_t max_bytes)
{
    static const char kHex[] = "0123456789ABCDEF";
    const char* in = text ? text : "";
    size_t n = std::strlen(in);
    if (max_bytes && n > max_bytes)
    {
        size_t cut = max_bytes;
        while (cut > 0 && ((unsigned char)in[cut] & 0xC0) == 0x80)
            cut--;
        n = cut;
    }
    size_t at = out->size();
    out->resize(at + n * 3);
    char* o = out->data() + at;
    for (size_t i = 0; i < n; i++)
    {
        unsigned char c = (unsigned char)in[i];
        if (c == ' ' && i + 1 < n)
            *o++ = '_';
        else if (c <= 0x20 || c == 0x7F || c >= 0x80 || c == '=' || c == '?' || c == '_')
        {
            *o++ = '=';
            *o++ = kHex[c >> 4];
            *o++ = kHex[c & 15];
        }
        else
            *o++ = (char)c;
    }
    out->resize((size_t)(o - out->data()));
}

// The number a number field of a record holds.
inline long long bag_number(const MessageRecord* m, BagField field)
{
    switch (field)
    {
    case BAG_STATUS: return (unsigned)m->status;
    case BAG_STATE: return (unsigned)m->state;
    case BAG_FILE_SIZE: return (long long)m->file_size;
    case BAG_FLAGS: return (unsigned)(m->flags & ~MSG_F_PENDING);
    case BAG_SECURITY: return (unsigned)(message_security(m) | (m->pgp ? BAG_SECURITY_PGP : 0));
    case BAG_INDEX_VALID: return (unsigned)m->index_valid;
    default: return 0;
    }
}

// The text a text field of a record holds.
inline const char* bag_text(const MessageRecord* m, BagField field)
{
    switch (field)
    {
    case BAG_DATE: return m->date_text;
    case BAG_TIME: return m->time_text;
    case BAG_SUBJECT: return m->subject;
    case BAG_TO_ADDRESS: return m->to_address;
    case BAG_TO_NAME: return m->to_name;
    case BAG_FROM_ADDRESS: return m->from_address;
    case BAG_FROM_NAME: return m->from_name;
    case BAG_SIZE_TEXT: return m->size_text;
    case BAG_FILE_NAME: return m->file_name;
    case BAG_ATTACH_INDEX: return m->attach_index;
    default: return nullptr;
    }
}

// Appends field I of a record's line, as the table says it is written (unrolled at compile
// time: the index writer runs over every record of a folder).
template <size_t I>
void put_bag_field(const MessageRecord* m, bool no_index, std::string* out)
{
    constexpr BagFieldDef d = kBagFields[I];
    if (d.field == BAG_ATTACH_INDEX && no_index)
        field_put_text(out, "");
    else if constexpr (d.encoding == BAG_NUMBER)
        field_put_number(out, bag_number(m, d.field));
    else if constexpr (d.encoding == BAG_Q)
    {
        q_append(out, bag_text(m, d.field), d.max_bytes);
        out->push_back(FIELD_END);
    }
    else
    {
        const char* t = bag_text(m, d.field);
        field_put(out, t ? t : "");
    }
}

template <size_t... I>
void put_bag_fields(const MessageRecord* m, bool no_index, std::string* out, std::index_sequence<I...>)
{
    (put_bag_field<I>(m, no_index, out), ...);
}

} // namespace

char* folder_q_encode(const char* text, size_t max_bytes)
{
    std::string out;
    q_append(&out, text, max_bytes);
    return UtilsStrdup(out.c_str());
}

void folder_bag_line(MessageRecord* m, std::string* out)
{
    if (!m->subject || !*m->subject)
    {
        message_release_display(m);
        message_set_text(m, &m->subject, "(no subject)");
        message_set_display(m);
    }
    // An attachment index that is not valid is stored as the empty mark, and the file size as 0
    // so that the next reader measures the file again.
    bool no_index = !m->index_valid || !m->attach_index || !*m->attach_index;
    if (no_index)
        m->file_size = 0;
    put_bag_fields(m, no_index, out, std::make_index_sequence<BAG_FIELDS>());
    out->push_back('\n');
}

void FolderLoadFolderMessages(FolderRecord* f)
{
    if (!f || f->loaded)
        return;
    std::string path = folder_file(f, "folder.bag");
    int old_pointer = UtilsSetMousePointer(UTILS_POINTER_WAIT);
    FolderMtxAcquire(f, -1);
    if (f->loaded)
    {
        FolderMtxRelease(f);
        UtilsSetMousePointer(old_pointer);
        return;
    }
    uint32_t old_total = f->total, old_unread = f->unread;
    f->total = f->unread = 0;
    int dirty = 0;
    std::vector<MessageRecord*> loaded;
    bool in_order = true;
    MessageTextChunks chunks;
    chunks.expect = (size_t)FileDirFileSize(path.c_str());
    // The records come from the message list in batches (as many as the file holds lines of
    // about 160 bytes, at most 256); those left over go back at the end.
    message_reserve_records(0, (int)std::clamp<size_t>(chunks.expect / 160 + 1, 2, 256));
    bool read = for_each_line(path, [&](char* line, size_t len) {
        MessageRecord* m = parse_bag_line(f, line, len, &dirty, &chunks);
        if (!m)
            return;
        f->total++;
        if (m->flags & MSG_F_UNREAD)
            f->unread++;
        link_record(f, m);
        // The order is checked while the names are fresh in the cache.
        if (in_order && !loaded.empty())
            in_order = by_name_less(f, loaded.back(), m);
        loaded.push_back(m);
        if (is_outbox(f))
            seen_add(f, m->file_name);
    });
    message_release_reserve();
    tree_insert_loaded(f, loaded, in_order);
    if (!read)
    {
        // No index yet: the folder is empty (a later write starts the file). An index that is
        // there but cannot be read leaves the folder unloaded.
        if (errno == ENOENT)
            f->loaded = 1;
        f->total = old_total;
        f->unread = old_unread;
        FolderMtxRelease(f);
        UtilsSetMousePointer(old_pointer);
        return;
    }
    if (dirty)
        f->dirty = 1;
    MessageRecord* head = f->sentinel;
    f->first_msg = head->next != head ? head->next : nullptr;
    f->last_msg = head->prev != head ? head->prev : nullptr;
    f->loaded = 1;
    FolderMtxRelease(f);
    UtilsSetMousePointer(old_pointer);
    FolderSetState(f, -1);
}

namespace {

// folder.bag as it goes to disk, with its counts.
struct BagImage
{
    std::string text;
    uint32_t lines = 0;
    uint32_t unread = 0;
};

// rbt_walk visit: appends the line of each record in order, every line feed as CR LF.
void* bag_image_visit(void* item, int order, int, void* user)
{
    if (order != 1 && order != 3)
        return nullptr;
    auto* m = static_cast<MessageRecord*>(item);
    auto* image = static_cast<BagImage*>(user);
    image->lines++;
    if (m->flags & MSG_F_UNREAD)
        image->unread++;
    std::string& text = image->text;
    size_t at = text.size();
    folder_bag_line(m, &text);
    while (const void* lf = std::memchr(text.data() + at, '\n', text.size() - at))
    {
        size_t pos = (size_t)(static_cast<const char*>(lf) - text.data());
        text.insert(pos, 1, '\r');
        at = pos + 2;
    }
    return nullptr;
}

} // namespace

int folder_save_folder_messages(FolderRecord* f)
{
    if (!f || is_dropbox(f))
        return 0;
    // Never write an index from records that were not read: the lines on disk would be lost.
    if (!f->loaded)
        FolderLoadFolderMessages(f);
    if (!f->loaded)
    {
        log_vwrite(1, LOG_TYPE_FATAL, "folder_save_folder_messages: index not read, not written [%s]",
                   f->path ? f->path : "");
        return 0;
    }
    OutboxLock outbox;
    if (is_outbox(f) && !outbox.take(f, kBagWaitMs))
    {
        log_vwrite(1, LOG_TYPE_FATAL, "folder_save_folder_messages: outbox mutex not had [%s]", f->path ? f->path : "");
        return 0;
    }
    if (!FolderMtxAcquire(f, kBagWaitMs))
    {
        log_vwrite(1, LOG_TYPE_FATAL, "folder_save_folder_messages: folder mutex not had [%s]", f->path ? f->path : "");
        return 0;
    }
    if (is_outbox(f))
        merge_appended_lines(f);
    // The lines in the tree's order, each in its disk form (CR LF, as a text stream writes it),
    // made under one hold of the tree's mutex.
    BagImage image;
    image.text.reserve((size_t)rbt_count(f->by_name) * 192 + 64);
    {
        TreeHold hold(f->by_name);
        rbt_walk(f->by_name, bag_image_visit, &image);
    }
    uint32_t lines = image.lines, unread = image.unread;
    std::string path = folder_file(f, "folder.bag");
    FILE* fp = PlatSafeOpen(path.c_str(), "wb");
    int err = 0;
    if (!fp)
        err = errno ? errno : EIO;
    else
    {
        errno = 0;
        bool ok = image.text.empty() || std::fwrite(image.text.data(), 1, image.text.size(), fp) == image.text.size();
        if (!ok)
            err = errno ? errno : EIO;
        int rc = PlatSafeClose(fp, ok);
        if (!err)
            err = rc;
    }
    if (err)
    {
        // The old index stays as it was and the folder stays dirty: the next trigger writes it.
        log_io_error(err, "folder_save_folder_messages", path.c_str());
        FolderMtxRelease(f);
        return 0;
    }
    f->dirty = 0;
    if (lines != f->total)
        log_vwrite(1, LOG_TYPE_NOTICE,
                   "folder_save_folder_messages: Did not finish walking the list. [%d] of [%d]. Name [%s]", (int)lines,
                   (int)f->total, f->name ? f->name : "");
    f->total = lines;
    f->unread = unread;
    if (is_outbox(f))
        if (RbtList* list = rbt_open_list(f->by_name))
        {
            std::vector<const char*> names;
            while (auto* m = static_cast<MessageRecord*>(rbt_read_list(list)))
                names.push_back(m->file_name);
            rbt_close_list(list);
            for (const char* n : names)
                seen_add(f, n);
        }
    int result = folder_write_counts(f);
    FolderMtxRelease(f);
    return result;
}

namespace {

// A writer thread with its own anchor block and message queue. The folder's writer count was
// raised by its starter; freeing the folder waits for it to drop.
template <int (*Write)(FolderRecord*)>
void writer_thread(void* arg)
{
    auto* f = static_cast<FolderRecord*>(arg);
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    Write(f);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    __atomic_sub_fetch(&f->writers, 1, __ATOMIC_RELEASE);
}

// Runs Write on a thread of its own (in this thread when none can be had).
template <int (*Write)(FolderRecord*)>
void start_writer(FolderRecord* f)
{
    __atomic_add_fetch(&f->writers, 1, __ATOMIC_ACQ_REL);
    if (PlatBeginThread(writer_thread<Write>, 65536, f) < 0)
    {
        __atomic_sub_fetch(&f->writers, 1, __ATOMIC_RELEASE);
        Write(f);
    }
}

} // namespace

void FolderSaveFolderMessages(FolderRecord* f)
{
    if (!f || is_dropbox(f) || !f->dirty)
        return;
    start_writer<folder_save_folder_messages>(f);
}

int folder_write_counts(FolderRecord* f)
{
    if (!f || is_dropbox(f))
        return 0;
    // A receive batch writes the counts with the index it holds back.
    if (message_receive_batch_holds(f))
        return 1;
    std::string path = folder_file(f, "folder.uct");
    char buf[64];
    std::snprintf(buf, sizeof buf, "%lu\n%lu\n", (unsigned long)f->unread, (unsigned long)f->total);
    FolderMtxAcquire(f, kIniWaitMs);
    // The counts are a cache of folder.bag's (its load counts again): replaced whole, but not
    // flushed; folder.bag's own write is the one that must reach the disk.
    int ok = write_small_file(path, buf, true);
    if (!ok)
        log_io_error(errno ? errno : EIO, "folder_save_folder_data (write)", path.c_str());
    FolderMtxRelease(f);
    return ok;
}

int folder_write_folder_data(FolderRecord* f)
{
    if (!f || is_dropbox(f))
        return 0;
    // A receive batch writes the settings with the index it holds back.
    if (message_receive_batch_defer_data(f))
        return 1;
    std::string path = folder_file(f, "folder.ini");
    std::string line;
    field_put(&line, ini_safe_name(f->name));
    field_put_number(&line, f->id);
    field_put_number(&line, f->deletable);
    for (int i = 0; i < FOLDER_SORT_KEYS; i++)
    {
        if (i)
            line += ';';
        line += std::to_string(f->saved_order[i]);
    }
    line += FIELD_END;
    int state = f->state >= 0 && f->state <= 5 ? f->state : 0;
    for (int v :
         {f->saved_descending, f->icon_unread, f->icon_mail, state, f->desc_unread, f->empty_item, f->compressed})
        field_put_number(&line, v);
    line += '\n';
    int ok = 0;
    if (!FolderMtxAcquire(f, kIniWaitMs))
        log_vwrite(1, LOG_TYPE_FATAL, "folder_save_folder_data: folder mutex not had [%s]", f->path ? f->path : "");
    else
    {
        ok = write_small_file(path, line);
        if (!ok)
            log_io_error(errno ? errno : EIO, "folder_save_folder_data (write)", path.c_str());
        FolderMtxRelease(f);
    }
    int counts = folder_write_counts(f);
    return ok && counts;
}

void FolderSaveFolderData(FolderRecord* f)
{
    if (!f)
        return;
    log_vwrite(4, LOG_TYPE_INFO, "FolderSaveFolderData: [%s]-[%s]", f->acct && f->acct->name ? f->acct->name : "",
               f->name ? f->name : "");
    if (is_dropbox(f))
        return;
    start_writer<folder_write_folder_data>(f);
}

int FolderSaveChangedFolders(FolderRecord* first)
{
    int failed = 0;
    for (FolderRecord* f = first; f; f = f->next)
    {
        if (f->dirty && !folder_save_folder_messages(f))
            failed++;
        if (!is_dropbox(f) && !folder_write_folder_data(f))
            failed++;
        failed += FolderSaveChangedFolders(f->first_child);
    }
    return failed;
}

int FolderLoadFolderData(FolderRecord* f)
{
    if (!f)
        return 0;
    std::string path = folder_file(f, "folder.ini");
    std::string data;
    if (!read_file(path, &data))
    {
        log_io_error(errno, "FolderLoadFolderData", path.c_str());
        return 0;
    }
    size_t nl = data.find('\n');
    std::string line = data.substr(0, nl == std::string::npos ? data.size() : nl);
    if (line.size() > 511)
        line.resize(511);
    while (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.empty())
    {
        log_vwrite(1, LOG_TYPE_FATAL, "FolderLoadFolderData: INI file is empty [%s]", path.c_str());
        return 0;
    }
    f->desc_unread = -1;
    f->empty_item = -1;
    f->compressed = 0;
    f->state = 0;
    std::string name = "<Bogus Folder Name>";
    constexpr size_t kIniFields = 11;
    std::string_view fl[kIniFields], rest;
    size_t count = field_split(line, fl, kIniFields, &rest);
    std::string order_text;
    for (int i = 0; i < (int)kIniFields; i++)
    {
        std::string v;
        if ((size_t)i < count)
            v = std::string(fl[i]);
        else
        {
            log_vwrite(1, LOG_TYPE_NOTICE,
                       "FolderLoadFolderData: Failed to parse input. Probably a missing field. idx [%2d] rc [%d]. str "
                       "[%s]. INI file [%s]",
                       i, 2, std::string(rest).c_str(), path.c_str());
            f->dirty = 1;
            if (i < 4)
                break;
            v = "-1";
        }
        bool empty = v.empty() || v[0] == FIELD_EMPTY;
        int n = empty ? 0 : (int)std::strtol(v.c_str(), nullptr, 10);
        switch (i)
        {
        case 0:
            if (!empty)
                name = v.substr(0, 256);
            break;
        case 1: f->id = empty ? f->id : n; break;
        case 2: f->deletable = empty ? f->deletable : n; break;
        case 3: order_text = empty ? "" : v; break;
        case 4:
            if (!empty)
                f->descending = f->saved_descending = n;
            break;
        case 5:
            if (!empty)
                f->icon_unread = n;
            break;
        case 6:
            if (!empty)
                f->icon_mail = n;
            break;
        case 7: f->state = empty ? 0 : n; break;
        case 8: f->desc_unread = empty ? -1 : n; break;
        case 9: f->empty_item = empty ? -1 : n; break;
        case 10: f->compressed = empty || n < 0 ? 0 : n; break;
        default:
            log_vwrite(1, LOG_TYPE_ERROR, "FolderLoadFolderData: Invalid field ID. idx [%d], INI file [%s]", i,
                       path.c_str());
        }
    }
    UtilsStrReplace(&f->name, name.c_str());
    if (f->state < 0 || f->state > 5)
        f->state = 0;
    if (f->id == 32700 && strcasecmp(f->name, "Drafts") == 0)
    {
        f->id = FOLDER_ID_DRAFTS;
        f->dirty = 1;
    }
    if (f->id >= g_folder_next_id && f->id <= 31999)
        g_folder_next_id = f->id + 1;
    if (f->desc_unread == -1 || f->state > 1)
    {
        int s = f->state;
        f->desc_unread = s / 3;
        f->state = s % 3;
    }
    if (f->empty_item == -1)
        f->empty_item = f->id == FOLDER_ID_TRASH ? 1 : 0;
    if (!order_text.empty() && order_text.find(';') != std::string::npos)
    {
        bool used[FOLDER_SORT_KEYS] = {};
        int stored = 0;
        const char* p = order_text.c_str();
        while (*p && stored < FOLDER_SORT_KEYS)
        {
            char* end = nullptr;
            long v = std::strtol(p, &end, 10);
            if (end == p)
                break;
            if (v < 0 || v >= FOLDER_SORT_KEYS || used[v])
            {
                f->dirty = 1;
                log_vwrite(2, LOG_TYPE_NOTICE,
                           "FolderLoadFolderData: skipped idx/val [%d/%d], sortstr [%s], fold-ini [%s]", stored, (int)v,
                           order_text.c_str(), path.c_str());
            }
            else
            {
                used[v] = true;
                f->order[stored] = f->saved_order[stored] = (int)v;
                stored++;
            }
            p = end;
            while (*p == ';')
                p++;
        }
        for (; stored < FOLDER_SORT_KEYS; stored++)
        {
            int k = 0;
            while (used[k])
                k++;
            used[k] = true;
            f->order[stored] = f->saved_order[stored] = k;
        }
    }
    std::string uct_path = folder_file(f, "folder.uct");
    std::string uct;
    if (read_file(uct_path, &uct))
    {
        size_t a = uct.find('\n');
        f->unread = (uint32_t)std::strtoul(uct.c_str(), nullptr, 10);
        f->total = a == std::string::npos ? 0 : (uint32_t)std::strtoul(uct.c_str() + a + 1, nullptr, 10);
    }
    else
        log_io_error(errno, "FolderLoadFolderData", uct_path.c_str());
    if (f->unread == 0 && f->state == 2)
    {
        FolderLoadFolderMessages(f);
        if (f->unread == 0)
            f->state = 0;
        // Written here rather than by a writer thread: the record may be freed while such a
        // thread still runs during start-up.
        folder_write_folder_data(f);
    }
    if (f->dirty)
        FolderLoadFolderMessages(f);
    return 1;
}
