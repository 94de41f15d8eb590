// The address book files (addr.db, group.db, books.db), the loader thread and shutdown.
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "address/addrbook.h"
#include "address/addrbook_internal.h"
#include "address/addrresolve.h"
#include "core/filedir.h"
#include "core/log.h"
#include "core/utils_str.h"
#include "core/winops.h"
#include "format/template.h"
#include "platform/dos/dos.h"
#include "platform/pm/pm.h"

namespace {

constexpr char kSep = '\xDE';       // ends every field
constexpr char kEmpty = '\xE1';     // an empty field
constexpr int kLineSize = 8192;     // addr.db and group.db lines
constexpr int kBookLineSize = 2048; // books.db lines
// ChunkWriter collects this much text before it writes to the stream.
constexpr size_t kWriteChunk = 65536;

constexpr size_t kFileBatch = 256; // entries filed per hold of the store's write lock

// AddrClose sets it to end a running load early; the loaders test it before each line, and
// AddrInit clears it before the thread starts.
std::atomic<bool> g_loader_stop{false};

// Files loaded entries in batches, so that readers get in between.
struct EntryBatch
{
    // Held here and not yet visible to readers; flush passes them to the store.
    std::vector<AddrEntry*> entries;

    void add(AddrEntry* e)
    {
        entries.push_back(e);
        if (entries.size() >= kFileBatch)
            flush();
    }
    void flush()
    {
        // An empty batch does not take the lock. With 600 entries, add flushes at 256 and at 512,
        // and the last 88 wait for the loader's closing flush or the destructor.
        if (entries.empty())
            return;
        AddrStoreWriteLock();
        addr_store_create_locked();
        for (AddrEntry* e : entries)
            addr_entry_append_locked(e);
        AddrStoreWriteUnlock();
        entries.clear();
    }
    ~EntryBatch() { flush(); }
};

// Owns the path that FileDirMakePath allocates and frees it at the end of the scope. It must not
// be copied, since both copies would free the same pointer. A null path reads as "", so callers
// can pass c_str() on untested.
struct PathText
{
    char* p;
    explicit PathText(const char* name, const AcctRecord* acct) : p(FileDirMakePath(FDK_TOOLS, acct, nullptr, name)) {}
    ~PathText() { std::free(p); }
    const char* c_str() const { return p ? p : ""; }
};

bool is_white(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// One part as the tokenizer extracts it without keep flags: leading blanks go, a double-quoted
// stretch that opens the part loses its quotes and keeps what it holds, the part ends at sep (0:
// none), a line feed or the end, trailing blanks outside the quoted stretch go; a quoted stretch
// that never closes gives "".
void extract_part(const char* p, char sep, std::string* out)
{
    out->clear();
    while (*p && is_white(*p))
        p++;
    // Number of bytes at the start of out that the trimming below may not touch. For a part
    // holding "Al " in quotes and then two blanks, protect is 3: the blank inside the quotes stays
    // and the two outside go.
    size_t protect = 0;
    if (*p == '"')
    {
        const char* q = p + 1;
        // A quote after a backslash does not close the stretch; the backslash itself stays in the
        // result.
        while (*q && !(*q == '"' && q[-1] != '\\'))
            q++;
        if (!*q)
            return;
        out->assign(p + 1, size_t(q - p) - 1);
        protect = out->size();
        p = q + 1;
    }
    const char* e = p;
    while (*e && *e != '\n' && (sep == '\0' || *e != sep))
        e++;
    out->append(p, size_t(e - p));
    size_t end = out->size();
    while (end > protect && is_white((*out)[end - 1]))
        end--;
    out->resize(end);
}

// Cuts one line into fields the way the string-pair tokenizer (no keep flags) does: each split
// takes the left part as the field and goes on with the right part. The right part is kept in
// place (buf from pos), so a line costs time in its length, not in its length times its fields.
struct FieldReader
{
    // The text still to be split is buf from pos to its end, which rest() returns. Each successful
    // split either moves pos forward or replaces buf, so a pointer from rest() does not outlive
    // the next call.
    std::string buf;
    size_t pos = 0;
    bool clean = false; // no line feed left in buf (known only when it was looked for)
    int rc = 0;
    std::string left;

    explicit FieldReader(const char* line) : buf(line) {}

    const char* rest() const { return buf.c_str() + pos; }

    // The next field; false (rc set) when it cannot be split.
    bool next(std::string* field)
    {
        const char* text = rest();
        // Without a separator neither buf nor pos changes, so last() can still take the remaining
        // text and the loaders can log it.
        const char* sep = std::strchr(text, kSep);
        if (!sep)
        {
            rc = 2;
            return false;
        }
        rc = 0;
        extract_part(text, kSep, &left);
        *field = value(left);
        // The right part is prepared now and not at the next call. With | for kSep, "x| y|" and a
        // line feed give the field x; the blank is skipped, the line feed is cut off and pos
        // stands on y. The next call gives y and leaves "".
        size_t start = size_t(sep - buf.c_str()) + 1;
        size_t p = start;
        while (p < buf.size() && is_white(buf[p]))
            p++;
        if (p < buf.size() && buf[p] == '"')
        {
            // A right part that opens with a quote loses its quotes here, before it is split
            // further, so it cannot stay in place. It needs a string of its own because
            // extract_part clears its output while still reading from buf. If the quote never
            // closes, the right part is "" and the next call fails with rc 2.
            std::string right;
            extract_part(buf.c_str() + start, '\0', &right);
            buf.swap(right);
            pos = 0;
            clean = buf.find('\n') == std::string::npos; // a quoted stretch keeps its line feeds
            return true;
        }
        size_t e = buf.size();
        if (!clean)
        {
            // One search is enough: the cut below removes the line feed and all after it, and
            // later calls skip the search because clean is set.
            size_t lf = buf.find('\n', p);
            if (lf != std::string::npos)
                e = lf;
            clean = true;
        }
        while (e > p && is_white(buf[e - 1]))
            e--;
        buf.resize(e);
        pos = p;
        return true;
    }

    // The last field: split when it can be, else what is left.
    std::string last()
    {
        // Lets a line end with or without a closing kSep: "7" and "7" followed by kSep both give
        // 7.
        std::string f;
        if (next(&f))
            return f;
        return value(rest());
    }

    // Undoes the mark that put_field writes for an empty text. The mark counts only when it is the
    // whole field; within longer text it is an ordinary byte.
    static std::string value(const std::string& s)
    {
        if (s.size() == 1 && s[0] == kEmpty)
            return std::string();
        return s;
    }
};

// Duplicates first and frees afterwards, so when memory is short the slot keeps its old string and
// the failure is logged.
void set_string(char** slot, const std::string& value)
{
    if (char* copy = strdup(value.c_str()))
    {
        std::free(*slot);
        *slot = copy;
    }
    else
        log_alloc_error("AddrLoad", static_cast<unsigned>(value.size() + 1));
}

// The strings of an entry that no field gave become "". False when memory is short.
bool fill_unset_strings(AddrEntry* e)
{
    // Covers lines that broke off early. A string left null would be written by AddrSaveAddresses
    // as "(BOGUS)".
    for (auto field : addr_entry_strings)
        if (!(e->*field) && !(e->*field = strdup("")))
        {
            log_alloc_error("AddrLoad", 1);
            return false;
        }
    return true;
}

// Book ids: decimal numbers separated by single characters, into slots 0, 1, 2 ...; 0 (or no
// number) fills no slot, nor does -1 (the free mark) or, with positive_only, any negative.
void read_book_ids(AddrEntry* e, const std::string& text, bool positive_only)
{
    // Free slots must hold -1, and book_count must equal the number of the others, because loops
    // over the slots stop by that count. For "3;0;7" the slots become 3 and 7 and book_count 2.
    // Ids beyond ADDR_SLOTS are dropped.
    std::fill(e->book_ids, e->book_ids + ADDR_SLOTS, -1);
    int used = 0;
    const char* p = text.c_str();
    while (*p && used < ADDR_SLOTS)
    {
        char* end = nullptr;
        long n = std::strtol(p, &end, 10);
        if (end == p)
            end = const_cast<char*>(p) + 1;
        else if (n != 0 && n != -1 && !(positive_only && n < 0) && n >= INT_MIN && n <= INT_MAX)
            e->book_ids[used++] = static_cast<int32_t>(n);
        // Tested before stepping over the separator; otherwise p would pass the end of the string
        // after the last number.
        if (!*end)
            break;
        p = end + 1;
    }
    e->book_count = used;
}

// Gaps are closed on the way out: slots 3, -1, 7 give "3;7", which read_book_ids puts back into
// slots 0 and 1. An entry in no book gives "", which put_field turns into kEmpty.
std::string book_ids_text(const AddrEntry* e)
{
    std::string s;
    for (int i = 0; i < ADDR_SLOTS; i++)
        if (e->book_ids[i] != -1)
        {
            if (!s.empty())
                s += ';';
            s += std::to_string(e->book_ids[i]);
        }
    return s;
}

// Each field is closed by kSep, the last one too, so that FieldReader::next can split all of them.
void put_field(std::string& line, const std::string& text)
{
    if (text.empty())
        line += kEmpty;
    else
        line += text;
    line += kSep;
}

// Buffered writer over a stream of the safe rewrite.
struct ChunkWriter
{
    // Set by the save functions from PlatSafeOpen; commit closes it, so the writer must not be
    // used after that.
    FILE* fp;
    std::string buf;
    bool failed = false;
    int error = 0;

    void add(const std::string& s)
    {
        buf += s;
        if (buf.size() >= kWriteChunk)
            flush();
    }
    void flush()
    {
        // After the first failed write nothing more goes to the stream, but buf is still emptied
        // so that it does not grow for the rest of the save. EIO stands in when errno is 0, which
        // keeps error nonzero for commit.
        if (!failed && !buf.empty() && std::fwrite(buf.data(), 1, buf.size(), fp) != buf.size())
        {
            failed = true;
            error = errno ? errno : EIO;
        }
        buf.clear();
    }
};

// Commits a safe rewrite; false (logged under tag) when it failed.
bool commit(ChunkWriter& w, const char* tag, const char* path)
{
    // Writes what is left below kWriteChunk; for a small file this is the one write. It has to
    // come before PlatSafeClose, whose second argument tells whether all writes worked.
    w.flush();
    int rc = PlatSafeClose(w.fp, !w.failed);
    // A close that reports success must not hide an earlier write error.
    if (w.failed && rc == 0)
        rc = w.error;
    if (rc != 0)
    {
        log_io_error(rc, tag, path);
        return false;
    }
    return true;
}

// A query that fails for whatever reason counts as no file.
bool file_exists(const char* path)
{
    FILESTATUS3 st;
    return DosQueryPathInfo(path, FIL_STANDARD, &st, sizeof st) == NO_ERROR;
}

} // namespace

// Cuts at the first kSep and leaves later ones in right: with | for kSep, "a|b|c" gives "a" and
// "b|c". Returns 2 without touching the outputs when there is none. Unlike FieldReader it does not
// turn kEmpty into "". Neither output may be the string passed as text, because it is cleared
// while text is still being read.
int addr_field_split(const std::string& text, std::string* left, std::string* right)
{
    size_t sep = text.find(kSep);
    if (sep == std::string::npos)
        return 2;
    extract_part(text.c_str(), kSep, left);
    extract_part(text.c_str() + sep + 1, '\0', right);
    return 0;
}

// Returns the number of fields split off; the text left over follows them as one more element.
// With | for kSep and count 2, "a|b|c|" returns 2 with a, b and "c|". With count 3, "a|b" returns
// 1 with a and b. The leftover is raw, so a kEmpty in it stays.
int addr_split_fields(const char* line, int count, std::vector<std::string>* fields)
{
    fields->clear();
    FieldReader r(line);
    std::string f;
    for (int i = 0; i < count; i++)
    {
        if (!r.next(&f))
        {
            fields->push_back(r.rest());
            return i;
        }
        fields->push_back(f);
    }
    fields->push_back(r.rest());
    return count;
}

// ---------------------------------------------------------------------------------------------
// Loading

void AddrLoadAddresses(AcctRecord* acct)
{
    PathText bkp("addr.bkp", acct);
    PathText db("addr.db", acct);
    // The backup is reported but not read; loading goes on from addr.db.
    if (file_exists(bkp.c_str()))
        log_vwrite(1, 2, "AddrLoadAddresses: An address backup exists [%s]", bkp.c_str());
    FileDirOSFile* file = FileDirFopenOS(db.c_str(), "r");
    if (!file)
    {
        log_io_error(ENOENT, "AddrLoadAddresses", db.c_str());
        return;
    }
    std::unique_ptr<char, decltype(&std::free)> buf(static_cast<char*>(std::malloc(kLineSize)), &std::free);
    if (!buf)
    {
        log_vwrite(1, 5, "AddrLoadAddresses: Insufficient memory for [%d] bytes", kLineSize);
        FileDirFcloseOS(file);
        return;
    }
    int count = 0;
    EntryBatch batch;
    while (!g_loader_stop.load(std::memory_order_relaxed) && FileDirFreadOS(buf.get(), kLineSize, file) > 0)
    {
        // Counts lines, empty ones included, so that the number in a parse message leads to the
        // line in the file.
        count++;
        if (buf.get()[0] == '\n')
            continue; // an empty line holds no entry
        AddrEntry* e = addr_entry_alloc();
        if (!e)
            break;
        FieldReader r(buf.get());
        std::string f;
        // The numbers follow the order in which AddrSaveAddresses writes the fields; a change here
        // needs the same change there. A line that ends early still gives an entry, with the
        // fields read so far.
        for (int fld = 1; fld <= 27; fld++)
        {
            if (fld == 27)
                f = r.last();
            else if (!r.next(&f))
            {
                log_vwrite(1, 2, "AddrLoadAddresses: Failed to parse input. count [%d], fld [%d] rc [%d]. [%s]", count,
                           fld, r.rc, r.rest());
                break;
            }
            switch (fld)
            {
            case 1: set_string(&e->email, f); break;
            case 2: set_string(&e->alias, f); break;
            case 3: set_string(&e->real_name, f); break;
            case 4: e->popup = std::atoi(f.c_str()) != 0 ? 1 : 0; break;
            case 5: set_string(&e->company, f); break;
            case 6: set_string(&e->title, f); break;
            case 7: set_string(&e->home_street, f); break;
            case 8: set_string(&e->home_building, f); break;
            case 9: set_string(&e->home_city, f); break;
            case 10: set_string(&e->home_state, f); break;
            case 11: set_string(&e->home_zip, f); break;
            case 12: set_string(&e->home_phone, f); break;
            case 13: set_string(&e->home_ext, f); break;
            case 14: set_string(&e->home_fax, f); break;
            case 15: set_string(&e->bus_street, f); break;
            case 16: set_string(&e->bus_building, f); break;
            case 17: set_string(&e->bus_city, f); break;
            case 18: set_string(&e->bus_state, f); break;
            case 19: set_string(&e->bus_zip, f); break;
            case 20: set_string(&e->bus_phone, f); break;
            case 21: set_string(&e->bus_ext, f); break;
            // Line ends inside notes are stored as other bytes, since a real line feed would end
            // the record.
            case 22: set_string(&e->bus_fax, f); break;
            // Negative ids other than -1 are accepted here, while AddrLoadGroups refuses them.
            case 23: set_string(&e->notes, addr_notes_decode(f)); break;
            case 24: read_book_ids(e, f, false); break;
            case 25: set_string(&e->home_country, f); break;
            case 26: set_string(&e->bus_country, f); break;
            case 27: e->reserved = std::atoi(f.c_str()); break;
            }
        }
        // An entry without all its strings is not filed. Loading stops there, but the flush below
        // still files the entries read before it.
        if (!fill_unset_strings(e))
        {
            addr_entry_release(e);
            break;
        }
        batch.add(e);
    }
    batch.flush();
    FileDirFcloseOS(file);
    log_vwrite(1, 1, "AddrLoadAddresses: addr count [%d]", count);
}

void AddrLoadGroups(AcctRecord* acct)
{
    PathText db("group.db", acct);
    FILE* fp = FileDirFopenNotEmpty(db.c_str(), "r", "AddrLoadGroups");
    if (!fp)
        return;
    std::unique_ptr<char, decltype(&std::free)> buf(static_cast<char*>(std::malloc(kLineSize)), &std::free);
    EntryBatch batch;
    // A failed allocation of buf ends the loop before it starts, so the file is closed and no
    // group is loaded.
    while (buf && !g_loader_stop.load(std::memory_order_relaxed) && std::fgets(buf.get(), kLineSize, fp))
    {
        if (buf.get()[0] == '\n' || buf.get()[0] == '\0')
            continue;
        AddrEntry* e = AddrEntryCreate(nullptr);
        if (!e)
            break;
        // The type decides where an entry is saved: AddrSaveGroups takes groups and
        // AddrSaveAddresses skips them.
        e->type = ADDR_TYPE_GROUP;
        FieldReader r(buf.get());
        std::string f;
        for (int fld = 1; fld <= 6; fld++)
        {
            if (fld == 6)
                f = r.last();
            else if (!r.next(&f))
                break; // the fields not read stay empty
            switch (fld)
            {
            // Kept as the number it is, where AddrLoadAddresses reduces it to 0 or 1;
            // AddrSaveGroups writes the number back.
            case 1: e->popup = std::atoi(f.c_str()); break;
            case 2: set_string(&e->alias, f); break;
            case 3: set_string(&e->real_name, f); break;
            case 4: set_string(&e->notes, f); break;
            case 5: set_string(&e->member_file, f); break;
            case 6: read_book_ids(e, f, true); break;
            }
        }
        batch.add(e);
    }
    batch.flush();
    std::fclose(fp);
}

void AddrLoadBooks(AcctRecord* acct)
{
    log_write(1, 1, "AddrLoadBooks: enter");
    PathText db("books.db", acct);
    FILE* fp = FileDirFopenNotEmpty(db.c_str(), "r", "AddrLoadBooks");
    if (!fp)
        return;
    AddrStoreWriteLock();
    addr_store_create_locked();
    // The set of used ids is built anew from the file: each book adds its own id below.
    addr_idset_clear(g_addr.ids);
    AddrStoreWriteUnlock();
    char buf[kBookLineSize];
    while (!g_loader_stop.load(std::memory_order_relaxed) && std::fgets(buf, sizeof buf, fp))
    {
        if (buf[0] == '\n' || buf[0] == '\0')
            continue;
        // A provisional id from the counter, which stays when the line breaks off before field 4.
        AddrBook* book = addr_book_alloc(nullptr, g_addr.book_counter++);
        if (!book)
            break;
        FieldReader r(buf);
        std::string f;
        for (int fld = 1; fld <= 4; fld++)
        {
            if (!r.next(&f))
            {
                log_vwrite(1, 2, "AddrLoadBooks: Failed to parse input. fld [%d] rc [%d]", fld, r.rc);
                log_vwrite(1, 2, "AddrLoadBooks: - 2 buffer [%s]", buf);
                log_vwrite(1, 2, "AddrLoadBooks: - 3 substr [%s]", r.rest());
                break;
            }
            switch (fld)
            {
            case 1: book->name = strdup(f.c_str()); break;
            case 2: book->sort_order = std::atoi(f.c_str()); break;
            case 3: book->sort_type = std::atoi(f.c_str()); break;
            case 4:
                book->id = std::atoi(f.c_str());
                // The unsigned cast catches negative ids with the same test: -1 becomes the
                // largest unsigned value and is out of range too.
                if (static_cast<unsigned>(book->id) > ADDR_BOOK_ID_MAX)
                {
                    log_vwrite(1, 2, "AddrLoadBooks: Book ID [%d] out of range [0..%d]", book->id, ADDR_BOOK_ID_MAX);
                    book->id = set_next_free(g_addr.ids);
                }
                break;
            }
        }
        // Reached when the line had no first field or its copy failed. An empty name in the file
        // is "" and not null, so it is kept.
        if (!book->name)
        {
            // Every book needs a name (the window, books.db and the book-name index use it).
            std::string name = "Book " + std::to_string(book->id);
            book->name = strdup(name.c_str());
        }
        set_insert(g_addr.ids, book->id);
        addr_book_append(book);
    }
    std::fclose(fp);
    log_write(1, 1, "AddrLoadBooks: leave");
}

// Puts each entry into the by_alias and by_email trees of its books. The loaders store ids alone,
// so this has to run after both the entries and the books are in the store.
void addrbook_book_address_load()
{
    AddrStoreWriteLock();
    int books = 0;
    for (AddrBook* b = g_addr.first_book; b; b = b->next)
        books++;
    log_vwrite(1, 1, "addrbook_book_address_load: count [%d]", books);
    RbtList* list = rbt_open_list(g_addr.by_entry);
    while (auto* e = static_cast<AddrEntry*>(rbt_read_list(list)))
    {
        for (int s = 0, seen = 0; s < ADDR_SLOTS && seen < e->book_count; s++)
        {
            if (e->book_ids[s] == -1)
                continue;
            seen++;
            // A search key with nothing but the id set, which is what books_by_id is searched by.
            // An id with no book behind it is passed over but stays in the entry, so it is saved
            // again.
            AddrBook key{};
            key.id = e->book_ids[s];
            if (auto* book = static_cast<AddrBook*>(rbt_find(g_addr.books_by_id, &key)))
            {
                rbt_insert(book->by_alias, e);
                rbt_insert(book->by_email, e);
            }
        }
    }
    rbt_close_list(list);
    AddrStoreWriteUnlock();
}

// ---------------------------------------------------------------------------------------------
// Saving

void AddrSaveAddresses(AcctRecord* acct)
{
    PathText bkp("addr.bkp", acct);
    PathText db("addr.db", acct);
    bool made_backup = false;
    // An existing backup is not overwritten, since it may come from a save that failed.
    // made_backup records that the copy is from this call; without that, the end of the function
    // could delete an older one.
    if (!file_exists(bkp.c_str()) && file_exists(db.c_str()))
        made_backup = FileDirFcopy(db.c_str(), bkp.c_str()) == 0;
    FILE* fp = PlatSafeOpen(db.c_str(), "w");
    if (!fp)
    {
        log_io_error(errno ? errno : EIO, "AddrSaveAddresses", db.c_str());
        return;
    }
    ChunkWriter w{fp, {}};
    // Readers can go on during the save, while changes wait until the lines are built. The lock is
    // released before commit, so closing the file does not hold them up.
    AddrStoreReadLock();
    RbtList* list = rbt_open_list(g_addr.by_entry);
    std::string line;
    while (auto* e = static_cast<AddrEntry*>(rbt_read_list(list)))
    {
        // An entry in no book is left out of the file, so it will be gone after the next load.
        if (e->type == ADDR_TYPE_GROUP || e->book_count == 0)
            continue;
        line.clear();
        // idx is the field number used in AddrLoadAddresses. A null string is logged and replaced
        // by a visible text, which keeps the later fields in their places.
        auto text = [&](const char* s, int idx) -> std::string {
            if (s)
                return s;
            log_vwrite(1, 4, "AddrSaveAddresses(%02d): NULL field entry for Alias [%s]. idx [%d]", UtilsThreadId(),
                       e->alias ? e->alias : "", idx);
            return "(BOGUS)";
        };
        put_field(line, text(e->email, 1));
        put_field(line, text(e->alias, 2));
        put_field(line, text(e->real_name, 3));
        put_field(line, e->popup ? "1" : "0");
        put_field(line, text(e->company, 5));
        put_field(line, text(e->title, 6));
        put_field(line, text(e->home_street, 7));
        put_field(line, text(e->home_building, 8));
        put_field(line, text(e->home_city, 9));
        put_field(line, text(e->home_state, 10));
        put_field(line, text(e->home_zip, 11));
        put_field(line, text(e->home_phone, 12));
        put_field(line, text(e->home_ext, 13));
        put_field(line, text(e->home_fax, 14));
        put_field(line, text(e->bus_street, 15));
        put_field(line, text(e->bus_building, 16));
        put_field(line, text(e->bus_city, 17));
        put_field(line, text(e->bus_state, 18));
        put_field(line, text(e->bus_zip, 19));
        put_field(line, text(e->bus_phone, 20));
        put_field(line, text(e->bus_ext, 21));
        put_field(line, text(e->bus_fax, 22));
        put_field(line, e->notes ? addr_notes_encode(e->notes) : text(nullptr, 23));
        put_field(line, book_ids_text(e));
        put_field(line, text(e->home_country, 25));
        put_field(line, text(e->bus_country, 26));
        // Field 27 is written as 0 whatever e->reserved holds; it keeps the number of fields at
        // 27.
        put_field(line, "0");
        line += '\n';
        w.add(line);
    }
    rbt_close_list(list);
    AddrStoreReadUnlock();
    // A failed rewrite keeps the old addr.db, and the backup made for it stays too.
    if (commit(w, "AddrSaveAddresses", db.c_str()) && made_backup)
        DosDelete(bkp.c_str());
}

void AddrSaveGroups(AcctRecord* acct)
{
    PathText db("group.db", acct);
    FILE* fp = PlatSafeOpen(db.c_str(), "w");
    if (!fp)
    {
        log_io_error(errno ? errno : EIO, "AddrLoadGroups", db.c_str());
        return;
    }
    ChunkWriter w{fp, {}};
    std::string line;
    AddrStoreReadLock();
    // Walks the store's list and not a tree, so groups keep their list order in the file. Groups
    // in no book are saved too, unlike addresses.
    for (AddrEntry* e = g_addr.first; e; e = e->next)
    {
        if (e->type != ADDR_TYPE_GROUP)
            continue;
        line.clear();
        put_field(line, std::to_string(e->popup));
        put_field(line, e->alias ? e->alias : "");
        put_field(line, e->real_name ? e->real_name : "");
        put_field(line, e->notes ? e->notes : "");
        put_field(line, e->member_file ? e->member_file : "");
        put_field(line, book_ids_text(e));
        line += '\n';
        w.add(line);
    }
    AddrStoreReadUnlock();
    commit(w, "AddrLoadGroups", db.c_str());
}

void AddrSaveBooks(AcctRecord* acct)
{
    PathText db("books.db", acct);
    FILE* fp = PlatSafeOpen(db.c_str(), "w");
    if (!fp)
    {
        log_io_error(errno ? errno : EIO, "AddrSaveBooks", db.c_str());
        return;
    }
    ChunkWriter w{fp, {}};
    char line[kBookLineSize + 64];
    AddrStoreReadLock();
    RbtList* list = rbt_open_list(g_addr.books_by_name);
    while (auto* b = static_cast<AddrBook*>(rbt_read_list(list)))
    {
        // The closing kSep after the id is required, because AddrLoadBooks reads all four fields
        // with next() and not the last one with last(). With | for kSep, a line reads
        // "Work|0|1|3|".
        std::snprintf(line, sizeof line, "%s%c%d%c%d%c%d%c\n", b->name ? b->name : "", kSep, b->sort_order, kSep,
                      b->sort_type, kSep, b->id, kSep);
        w.add(line);
    }
    rbt_close_list(list);
    AddrStoreReadUnlock();
    commit(w, "AddrSaveBooks", db.c_str());
}

// ---------------------------------------------------------------------------------------------
// Start-up and shutdown

void addrbook_init(AcctRecord* acct)
{
    (void)acct;
    log_vwrite(1, 1, "addrbook_init(%02d): enter", UtilsThreadId());
    AddrStoreWriteLock();
    // Created up front because a loader returns early when its file cannot be opened, while the
    // linking step needs the trees in any case.
    addr_store_create_locked();
    AddrStoreWriteUnlock();
    log_write(1, 1, "addrbook_init: loading");
    AddrLoadAddresses(nullptr);
    AddrLoadGroups(nullptr);
    AddrLoadBooks(nullptr);
    // After a stop the lists may be incomplete and AddrClose is waiting, so the linking is
    // skipped.
    if (!g_loader_stop.load())
        addrbook_book_address_load();
    log_write(1, 1, "addrbook_init: end");
}

void addrbook_thread(void*)
{
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    addrbook_init(nullptr);
    if (hmq)
        WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}

void AddrInit()
{
    g_loader_stop = false;
    // Templates and filter terms test senders against the books and groups.
    TemplateSetLookupFn(AddressLookup);
    // The loader gets a 16 KB stack. AddrLoadBooks keeps its 2048-byte line on it, while the two
    // other loaders take their 8192-byte lines from malloc; larger locals in the load path count
    // against this size.
    int tid = PlatBeginThread(addrbook_thread, 16 * 1024, nullptr);
    if (tid < 0)
        log_write(1, 5, "AddrInit: The address book loader could not be started");
    else
        g_addr.loader_tid = tid;
}

// Frees the whole store and writes nothing, so changes to be kept must be saved before the call.
void AddrClose()
{
    log_write(1, 1, "Closing Address Books...");
    if (g_addr.loader_tid > 0)
    {
        // The wait must come before the write lock is taken: the loader needs that lock to file
        // its batches, and waiting for it with the lock held would never end.
        g_loader_stop = true;
        TID tid = static_cast<TID>(g_addr.loader_tid);
        DosWaitThread(&tid, DCWW_WAIT);
        g_addr.loader_tid = 0;
    }
    AddrStoreWriteLock();
    // The trees go first, while the entries and books they point to still exist.
    RbtTree** trees[] = {&g_addr.by_alias, &g_addr.by_email,      &g_addr.by_name,      &g_addr.by_entry,
                         &g_addr.by_id,    &g_addr.by_popup,      &g_addr.books_by_name, &g_addr.books_by_id};
    for (RbtTree** t : trees)
    {
        rbt_destroy(*t);
        *t = nullptr;
    }
    for (AddrBook* b = g_addr.first_book; b;)
    {
        AddrBook* next = b->next;
        addr_book_release(b);
        b = next;
    }
    addr_idset_free(g_addr.ids);
    for (AddrEntry* e = g_addr.first; e;)
    {
        AddrEntry* next = e->next;
        addr_entry_release(e);
        e = next;
    }
    // Back to the starting state, with no pointers to freed memory, so that AddrInit can build a
    // new store.
    g_addr = AddrStore{};
    AddrStoreWriteUnlock();
    g_loader_stop = false;
}

// ---------------------------------------------------------------------------------------------
// Line ends inside notes

static bool continuation(char c)
{
    // UTF-8 continuation bytes have 10 as their top two bits, so 0x82 is one and 0xE2 is not.
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// True when the byte at i begins a three-byte UTF-8 character.
static bool utf8_continues(const std::string& s, size_t i)
{
    return i + 2 < s.size() && continuation(s[i + 1]) && continuation(s[i + 2]);
}

// 0xE3 and 0xE2 back to CR and LF where they do not begin a UTF-8 character.
std::string addr_notes_decode(const std::string& s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); i++)
    {
        char c = s[i];
        // The bytes E3 E2 followed by "a" become CR LF and "a", as neither is followed by two
        // continuation bytes. E2 82 AC is the euro sign and passes unchanged.
        if ((c == '\xE3' || c == '\xE2') && !utf8_continues(s, i))
            out += c == '\xE3' ? '\r' : '\n';
        else
            out += c;
    }
    return out;
}

// Swaps CR and LF for 0xE3 and 0xE2 and leaves other bytes alone, so the length stays the same. In
// valid UTF-8 no continuation byte follows a line end, which is how addr_notes_decode can tell the
// marks from characters. s must not be null; AddrSaveAddresses tests the notes first.
std::string addr_notes_encode(const char* s)
{
    std::string out;
    for (; *s; s++)
        out += *s == '\r' ? '\xE3' : (*s == '\n' ? '\xE2' : *s);
    return out;
}
