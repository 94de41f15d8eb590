// The address book store: entries, books, indexes, the id set and the store's lock.
#include "address/addrbook.h"

#include <algorithm>
#include <cctype>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <condition_variable>
#include <mutex>
#include <string>

#include "address/addrbook_internal.h"
#include "core/filedir.h"
#include "core/log.h"
#include "core/msgbox.h"
#include "core/sem.h"
#include "platform/dos/dos.h"

// Keeps entries and books on singly linked lists in insertion order, with trees beside them that
// point at the same objects for lookup by key. The lists tell which objects exist, while several
// trees hold just one object per key, so taking that holder out means searching for another with
// the same key to put in its place. Tree comparisons read the strings of the entries themselves,
// so an entry must leave its trees before those strings change or are freed. Changes run under the
// write lock, and the _locked functions expect the caller to hold it already. Book membership is
// recorded twice, in the entry's slots and in the book's own two trees, and both are changed
// together.
AddrStore g_addr{};

// Creating and releasing an entry loop over this table, so a string field left out of it would be
// neither copied nor freed. A table shorter than ADDR_STRING_COUNT would end in null member
// pointers, which those loops would then follow.
char* AddrEntry::* const addr_entry_strings[ADDR_STRING_COUNT] = {
    &AddrEntry::alias,        &AddrEntry::real_name,   &AddrEntry::email,        &AddrEntry::company,
    &AddrEntry::title,        &AddrEntry::home_street, &AddrEntry::home_building, &AddrEntry::home_city,
    &AddrEntry::home_state,   &AddrEntry::home_zip,    &AddrEntry::home_country, &AddrEntry::home_phone,
    &AddrEntry::home_ext,     &AddrEntry::home_fax,    &AddrEntry::bus_street,   &AddrEntry::bus_building,
    &AddrEntry::bus_city,     &AddrEntry::bus_state,   &AddrEntry::bus_zip,      &AddrEntry::bus_country,
    &AddrEntry::bus_phone,    &AddrEntry::bus_ext,     &AddrEntry::bus_fax,      &AddrEntry::notes,
    &AddrEntry::member_file,
};

namespace {

// Reader-writer lock that lets a waiting writer in before new readers (so a stream of lookups
// never starves the loader or a change).
class StoreLock
{
public:
    void lock_shared()
    {
        std::unique_lock<std::mutex> l(m_);
        // A new reader also waits for writers that are merely queued. A thread that already reads
        // would therefore block for good if it came here again while a writer waits for it, which
        // is why the per-thread counters below keep nested holds away from this class.
        cv_.wait(l, [this] { return !writer_ && waiting_writers_ == 0; });
        readers_++;
    }
    void unlock_shared()
    {
        std::lock_guard<std::mutex> l(m_);
        // Only a writer can be waiting for the readers to drain, so nothing is woken until the
        // last one leaves.
        if (--readers_ == 0)
            cv_.notify_all();
    }
    void lock()
    {
        std::unique_lock<std::mutex> l(m_);
        // Counted before the wait, so readers arriving from now on hold back while the present
        // ones finish.
        waiting_writers_++;
        cv_.wait(l, [this] { return !writer_ && readers_ == 0; });
        waiting_writers_--;
        writer_ = true;
    }
    void unlock()
    {
        std::lock_guard<std::mutex> l(m_);
        writer_ = false;
        // Readers and writers sleep on the same condition variable, so all are woken and each
        // tests its own condition again.
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int readers_ = 0;
    int waiting_writers_ = 0;
    bool writer_ = false;
};

StoreLock g_lock;
// However deep the nesting, a thread has at most one real hold on g_lock. These two counters
// decide when it is taken and given back.
thread_local int t_read = 0;  // read holds of this thread (nested ones included)
thread_local int t_write = 0; // write holds of this thread
std::atomic<int> g_next_entry_id{0};
// Atomic because it is set and called without the store's lock.
std::atomic<AddrWinRecordFn> g_window_record_fn{nullptr};

const AddrEntry* E(const void* p)
{
    return static_cast<const AddrEntry*>(p);
}

const AddrBook* B(const void* p)
{
    return static_cast<const AddrBook*>(p);
}

// Two NULLs are equal and a NULL sorts after any text, so the order stays total even for search
// keys with unset strings.
int compare_nullable(const char* a, const char* b)
{
    if (!a || !b)
        return a == b ? 0 : (a ? -1 : 1);
    return addr_stricmp(a, b);
}

int compare_alias(const void* key, const void* item, void*)
{
    return compare_nullable(E(key)->alias, E(item)->alias);
}

int compare_email(const void* key, const void* item, void*)
{
    return compare_nullable(E(key)->email, E(item)->email);
}

int compare_name(const void* key, const void* item, void*)
{
    return compare_nullable(E(key)->real_name, E(item)->real_name);
}

// Compares instead of subtracting: the INT32_MIN used as a search id further down would overflow
// in a - b.
int compare_id_values(int a, int b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Alias, then entry id: every entry is held.
int compare_entry(const void* key, const void* item, void*)
{
    // The same object is equal to itself without reading its strings. Otherwise the entry id
    // breaks ties, so two entries with the alias "bob" are both held, where compare_alias would
    // call them equal.
    if (key == item)
        return 0;
    int r = compare_nullable(E(key)->alias, E(item)->alias);
    return r ? r : compare_id_values(E(key)->entry_id, E(item)->entry_id);
}

int compare_entry_id(const void* key, const void* item, void*)
{
    return compare_id_values(E(key)->entry_id, E(item)->entry_id);
}

int compare_popup_id(const void* key, const void* item, void*)
{
    return compare_id_values(E(key)->popup_id, E(item)->popup_id);
}

int compare_book_name(const void* key, const void* item, void*)
{
    return compare_nullable(B(key)->name, B(item)->name);
}

int compare_book_id(const void* key, const void* item, void*)
{
    return compare_id_values(B(key)->id, B(item)->id);
}

// Removes entry from a "first stays" tree when it is the one held there, and puts the first
// other candidate with an equal key in its place.
template <typename NextFn>
void remove_first_stays(RbtTree* tree, AddrEntry* entry, NextFn next_candidate)
{
    // Finding another entry under this key means the given one was never the holder, and the tree
    // stays as it is.
    if (!tree || rbt_find(tree, entry) != entry)
        return;
    rbt_delete(tree, entry);
    // Candidates come in the caller's order: list order for the store's indexes, alias order for a
    // book. The entry may still be among them, so it is skipped by address. Without this search,
    // other entries with the same key would no longer be found through the tree.
    for (AddrEntry* c = next_candidate(nullptr); c; c = next_candidate(c))
        if (c != entry && tree->compare(entry, c, tree->context) == 0)
        {
            rbt_insert(tree, c);
            break;
        }
}

// Walks the entry list (promotion candidates of the e-mail and name indexes).
AddrEntry* list_next(AddrEntry* e)
{
    return e ? e->next : g_addr.first;
}

// Must run while the entry still has the alias and e-mail address it was filed under, since both
// searches compare by them. An entry missing from a tree is left alone there, and an id without a
// book arrives as NULL and does nothing.
void book_trees_remove(AddrBook* book, AddrEntry* entry)
{
    if (!book)
        return;
    if (rbt_find(book->by_alias, entry) == entry)
        rbt_delete(book->by_alias, entry);
    // The book's alias tree holds each member, so it serves as the list of candidates to take over
    // the e-mail key.
    RbtTree* members = book->by_alias;
    remove_first_stays(book->by_email, entry, [members](AddrEntry* e) {
        return static_cast<AddrEntry*>(e ? rbt_lookup(members, e, RBT_LOOKUP_NEXT)
                                         : rbt_lookup(members, nullptr, RBT_LOOKUP_FIRST));
    });
}

void idset_sort(AddrIdSet* set)
{
    if (set->unsorted)
    {
        std::sort(set->items, set->items + set->count);
        set->unsorted = 0;
    }
}

// The caller holds the set's mutex. Room is made before the search for a duplicate, so a full set
// may grow even when the value is already in it.
int idset_insert(AddrIdSet* set, int value)
{
    if (set->count >= set->capacity)
    {
        int32_t capacity = set->capacity * 2;
        auto* items = static_cast<int32_t*>(std::realloc(set->items, sizeof(int32_t) * size_t(capacity)));
        if (!items)
        {
            UtilsErrorNoteAsync("Memory allocation failure", "set_insert");
            return -2;
        }
        // Fills just the new half: growing from 16 to 32 sets items 16 to 31, keeping the rule
        // that unused slots hold INT32_MAX.
        std::fill(items + set->capacity, items + capacity, INT32_MAX);
        set->items = items;
        set->capacity = capacity;
    }
    // The binary search needs sorted items, while the append below only marks the set unsorted.
    // Sorting is thus put off until the next operation that depends on the order.
    idset_sort(set);
    if (!std::binary_search(set->items, set->items + set->count, value))
    {
        set->items[set->count++] = value;
        set->unsorted = 1;
    }
    return value;
}

// Holds the set's own mutex for a scope, so early returns release it too. This mutex is separate
// from the store's lock, and a set without one is used unguarded.
struct SetLock
{
    SemRecord* mutex;
    explicit SetLock(AddrIdSet* set) : mutex(set->mutex)
    {
        if (mutex)
            MutexAcquire(mutex, SEM_INDEFINITE_WAIT);
    }
    ~SetLock()
    {
        if (mutex)
            MutexRelease(mutex);
    }
};

// Gives directories one spelling for comparison: "/a/b/../c/" becomes "/a/c/" and then "/a/c". The
// length test keeps the root "/" from becoming empty.
std::string dir_text(std::filesystem::path p)
{
    std::string s = p.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

bool same_dir(const std::string& a, const std::string& b)
{
    if (a == b)
        return true;
    std::error_code ec;
    // Catches two spellings of one directory, such as a symbolic link. With the error code
    // argument a missing directory yields false instead of an exception.
    return std::filesystem::equivalent(a, b, ec);
}

bool ci_equal(const std::string& a, const char* b)
{
    return addr_stricmp(a.c_str(), b) == 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Lock

void AddrStoreReadLock()
{
    // A thread that holds the lock in either form only counts up. Reading inside a write hold
    // takes no shared hold, as waiting for its own writer would never end.
    if (t_read == 0 && t_write == 0)
        g_lock.lock_shared();
    t_read++;
}

void AddrStoreReadUnlock()
{
    if (t_read <= 0)
        return;
    // While the thread is writing there is no shared hold to return, so only the count drops.
    if (--t_read == 0 && t_write == 0)
        g_lock.unlock_shared();
}

void AddrStoreWriteLock()
{
    if (t_write == 0)
    {
        // One release is enough for any number of nested reads. Other writers may run before this
        // thread gets sole access, so pointers and results obtained under the earlier read hold
        // must be looked up again.
        if (t_read > 0)
            g_lock.unlock_shared(); // no upgrade in place: let go, then wait for sole access
        g_lock.lock();
    }
    t_write++;
}

void AddrStoreWriteUnlock()
{
    if (t_write <= 0)
        return;
    if (--t_write == 0)
    {
        g_lock.unlock();
        // Read holds that are still open get their shared hold back. Another writer can come in
        // between the two calls, so the store may differ from what this thread just wrote.
        if (t_read > 0)
            g_lock.lock_shared();
    }
}

// Orders by folded bytes and returns their difference, so only the sign and zero have meaning.
// Neither pointer may be NULL; compare_nullable filters that out for the indexes. Bytes are read
// unsigned so that those above 127 are not folded as negative numbers.
int addr_stricmp(const char* a, const char* b)
{
    const auto* p = reinterpret_cast<const unsigned char*>(a);
    const auto* q = reinterpret_cast<const unsigned char*>(b);
    for (;; p++, q++)
    {
        if (*p == *q)
        {
            if (!*p)
                return 0;
            continue;
        }
        int x = addr_fold(*p), y = addr_fold(*q);
        if (x != y)
            return x - y;
    }
}

// An empty prefix matches any text. A text that ends before the prefix does not match, and a NULL
// on either side gives 0.
int addr_begins_with(const char* text, const char* prefix)
{
    if (!text || !prefix)
        return 0;
    for (; *prefix; text++, prefix++)
        if (!*text || addr_fold(static_cast<unsigned char>(*text)) != addr_fold(static_cast<unsigned char>(*prefix)))
            return 0;
    return 1;
}

// Creates only what is still missing, so each function that adds to the store can call it first,
// whether or not loading has run. The caller holds the write lock.
void addr_store_create_locked()
{
    if (!g_addr.by_alias)
        g_addr.by_alias = rbt_create(compare_alias, nullptr, nullptr);
    if (!g_addr.by_email)
        g_addr.by_email = rbt_create(compare_email, nullptr, nullptr);
    if (!g_addr.by_name)
        g_addr.by_name = rbt_create(compare_name, nullptr, nullptr);
    if (!g_addr.by_entry)
        g_addr.by_entry = rbt_create(compare_entry, nullptr, nullptr);
    if (!g_addr.by_id)
        g_addr.by_id = rbt_create(compare_entry_id, nullptr, nullptr);
    if (!g_addr.by_popup)
        g_addr.by_popup = rbt_create(compare_popup_id, nullptr, nullptr);
    if (!g_addr.books_by_name)
        g_addr.books_by_name = rbt_create(compare_book_name, nullptr, nullptr);
    if (!g_addr.books_by_id)
        g_addr.books_by_id = rbt_create(compare_book_id, nullptr, nullptr);
    if (!g_addr.ids)
        g_addr.ids = addr_idset_create();
}

// ---------------------------------------------------------------------------------------------
// Entries

AddrEntry* addr_entry_alloc()
{
    auto* e = static_cast<AddrEntry*>(std::calloc(1, sizeof(AddrEntry)));
    if (!e)
    {
        log_alloc_error("addr_entry_alloc", sizeof(AddrEntry));
        return nullptr;
    }
    // The cleared memory would read as book id 0, which is a valid book, so each slot is set to
    // the free mark.
    std::fill(e->book_ids, e->book_ids + ADDR_SLOTS, -1);
    e->popup = 1;
    e->popup_id = ADDR_NO_POPUP_ID;
    // The atomic counter keeps ids distinct even when threads create entries at once without the
    // store's lock. The id breaks ties between equal aliases, so it must not change while the
    // entry is filed.
    e->entry_id = g_next_entry_id.fetch_add(1);
    return e;
}

AddrEntry* AddrEntryCreate(const AddrEntry* source)
{
    AddrEntry* e = addr_entry_alloc();
    if (!e)
        return nullptr;
    for (auto field : addr_entry_strings)
    {
        // A NULL string in the source becomes "", so the new entry has no NULL string.
        const char* s = source && (source->*field) ? (source->*field) : "";
        e->*field = strdup(s);
        if (!(e->*field))
        {
            log_alloc_error("AddrEntryCreate", static_cast<unsigned>(std::strlen(s) + 1));
            // Works on a half-filled entry: strings not reached yet are still NULL from the
            // allocation, and free ignores those.
            addr_entry_release(e);
            return nullptr;
        }
    }
    e->reserved = source ? source->reserved : 0;
    return e;
}

// Frees memory only and touches neither file nor index. The entry must be out of the store's lists
// and trees by now.
void addr_entry_release(AddrEntry* entry)
{
    if (!entry)
        return;
    for (auto field : addr_entry_strings)
        std::free(entry->*field);
    std::free(entry);
}

void AddrEntryFree(AddrEntry* entry)
{
    if (!entry)
        return;
    // The path is worked out from member_file, so the file has to go before the strings are freed.
    // A file that is already gone counts as success, other errors are logged, and the entry is
    // freed in each case.
    if (entry->type == ADDR_TYPE_GROUP && entry->member_file && *entry->member_file)
    {
        char path[4096];
        if (AddrGroupFilePath(entry, path, sizeof path))
        {
            APIRET rc = DosDelete(path);
            if (rc != NO_ERROR && rc != ERROR_FILE_NOT_FOUND && rc != ERROR_PATH_NOT_FOUND)
                log_vwrite(2, 3, "AddrEntryFree: Could not delete the member file [%s] rc [%lu]", path,
                           (unsigned long)rc);
        }
    }
    addr_entry_release(entry);
}

// Trees that allow one holder per key keep the earlier entry, while by_entry and by_id take this
// one as well. The pop-up index is left out because it is filled elsewhere.
void addr_index_insert_locked(AddrEntry* entry)
{
    rbt_insert(g_addr.by_alias, entry);
    rbt_insert(g_addr.by_email, entry);
    rbt_insert(g_addr.by_name, entry);
    rbt_insert(g_addr.by_entry, entry);
    rbt_insert(g_addr.by_id, entry);
}

void addr_index_remove_locked(AddrEntry* entry)
{
    // The alias index's next holder is the first other entry of that alias in entry order.
    RbtTree* by_entry = g_addr.by_entry;
    if (g_addr.by_alias && rbt_find(g_addr.by_alias, entry) == entry)
    {
        rbt_delete(g_addr.by_alias, entry);
        // A search key with the lowest possible id lands on the first entry of this alias. With
        // "bob" held by ids 4 and 9, removing 4 finds 4 first, skips it, and puts 9 into the alias
        // index. The entry must still be in by_entry or the list only as a candidate to skip, and
        // the walk stops at the first other alias.
        AddrEntry key{};
        key.alias = entry->alias;
        key.entry_id = INT32_MIN;
        for (auto* c = static_cast<AddrEntry*>(rbt_lookup(by_entry, &key, RBT_LOOKUP_EQ_NEXT));
             c && compare_nullable(c->alias, entry->alias) == 0;
             c = static_cast<AddrEntry*>(rbt_lookup(by_entry, c, RBT_LOOKUP_NEXT)))
            if (c != entry)
            {
                rbt_insert(g_addr.by_alias, c);
                break;
            }
    }
    // These searches walk the whole entry list when no other entry shares the key, so the cost
    // grows with the store.
    remove_first_stays(g_addr.by_email, entry, list_next);
    remove_first_stays(g_addr.by_name, entry, list_next);
    if (rbt_find(g_addr.by_entry, entry) == entry)
        rbt_delete(g_addr.by_entry, entry);
    if (rbt_find(g_addr.by_id, entry) == entry)
        rbt_delete(g_addr.by_id, entry);
    if (entry->popup_id != ADDR_NO_POPUP_ID && rbt_find(g_addr.by_popup, entry) == entry)
        rbt_delete(g_addr.by_popup, entry);
}

void addr_index_insert(AddrEntry* entry)
{
    if (!entry)
        return;
    AddrStoreWriteLock();
    addr_store_create_locked();
    addr_index_insert_locked(entry);
    AddrStoreWriteUnlock();
}

void addr_index_remove(AddrEntry* entry)
{
    if (!entry)
        return;
    AddrStoreWriteLock();
    addr_index_remove_locked(entry);
    AddrStoreWriteUnlock();
}

// The entry must not be on the list yet, as its next pointer is overwritten. The caller holds the
// write lock and has created the indexes.
void addr_entry_append_locked(AddrEntry* entry)
{
    entry->next = nullptr;
    if (g_addr.last)
        g_addr.last->next = entry;
    else
        g_addr.first = entry;
    g_addr.last = entry;
    g_addr.count++;
    addr_index_insert_locked(entry);
}

void AddrSetWindowRecordFn(AddrWinRecordFn fn)
{
    g_window_record_fn.store(fn);
}

void AddrNotifyWindow()
{
    // Loaded once into a local, so the pointer tested is the one called even if another thread
    // clears it in between.
    if (AddrWinRecordFn fn = g_window_record_fn.load())
        fn(nullptr, 0);
}

void AddrAddEntry(AddrEntry* entry, int book_id, int icon)
{
    if (!entry)
        return;
    AddrStoreWriteLock();
    addr_store_create_locked();
    // Filing in the book and joining the list share one write hold, so no reader sees the entry
    // half filed.
    AddrBookAddEntry(entry, book_id, 0);
    addr_entry_append_locked(entry);
    AddrStoreWriteUnlock();
    // Called after this function's own hold is released, so the window's work does not keep other
    // threads out of the store.
    if (AddrWinRecordFn fn = g_window_record_fn.load())
        fn(entry, icon);
}

int AddrEntryDelete(AddrEntry* entry)
{
    if (!entry)
        return 0;
    AddrStoreWriteLock();
    AddrEntry* prev = nullptr;
    AddrEntry* e = g_addr.first;
    // The list has no back links, so the predecessor is found by walking from the start. Nothing
    // is unlinked if the entry is not there.
    while (e && e != entry)
    {
        prev = e;
        e = e->next;
    }
    if (e)
    {
        addr_index_remove_locked(entry);
        // Slots may have gaps, so the loop counts used ones and stops once book_count of them have
        // been seen.
        for (int s = 0, seen = 0; s < ADDR_SLOTS && seen < entry->book_count; s++)
            if (entry->book_ids[s] != -1)
            {
                seen++;
                book_trees_remove(AddrFindBook(entry->book_ids[s]), entry);
            }
        if (prev)
            prev->next = entry->next;
        else
            g_addr.first = entry->next;
        // For the only entry prev is NULL, which leaves both ends of the list empty.
        if (g_addr.last == entry)
            g_addr.last = prev;
        g_addr.count--;
    }
    AddrStoreWriteUnlock();
    // Runs after the lock is released, so deleting a group's member file does not hold up readers.
    // By then no index or list points at the entry.
    AddrEntryFree(entry);
    return 0;
}

int AddrBookAddEntry(AddrEntry* entry, int book_id, int from_slot1)
{
    if (!entry || book_id == -1)
        return 0;
    AddrStoreWriteLock();
    int slot = from_slot1 ? 1 : 0;
    // Takes the first gap: with ids 3, -1, 7 the new book goes into slot 1. If every slot from the
    // starting one is used, nothing changes and the result is 0.
    while (slot < ADDR_SLOTS && entry->book_ids[slot] != -1)
        slot++;
    int done = 0;
    if (slot < ADDR_SLOTS)
    {
        // A book that does not exist yet is no error: the slot still records its id, and the
        // member trees can be filled later from the slots. AddrFindBook takes the read lock, which
        // merely nests inside this write hold.
        if (AddrBook* book = AddrFindBook(book_id))
        {
            rbt_insert(book->by_alias, entry);
            rbt_insert(book->by_email, entry);
        }
        entry->book_ids[slot] = book_id;
        entry->book_count++;
        done = 1;
    }
    AddrStoreWriteUnlock();
    return done;
}

int AddrBookRemoveEntry(AddrEntry* entry, int book_id)
{
    if (!entry || book_id == -1)
        return 0;
    AddrStoreWriteLock();
    int slot = -1;
    int done = 0;
    if (AddrEntryInBook(entry, book_id, &slot))
    {
        book_trees_remove(AddrFindBook(book_id), entry);
        // The slot becomes a gap and later ones do not move, so an entry in slot 0 keeps that
        // position when other books are removed.
        entry->book_ids[slot] = -1;
        entry->book_count--;
        done = 1;
    }
    AddrStoreWriteUnlock();
    return done;
}

int AddrEntryInBook(const AddrEntry* entry, int book_id, int* slot)
{
    if (slot)
        *slot = -1;
    if (!entry || book_id == -1)
        return 0;
    // Relies on book_count matching the used slots. For ids 5, -1, 9 with a count of 2, a search
    // for 9 passes the gap, finds slot 2 and returns 2; a search for 8 ends after slot 2 without
    // reading the rest.
    for (int s = 0, seen = 0; s < ADDR_SLOTS && seen < entry->book_count; s++)
    {
        if (entry->book_ids[s] == -1)
            continue;
        seen++;
        if (entry->book_ids[s] == book_id)
        {
            if (slot)
                *slot = s;
            return s == 0 ? 1 : 2;
        }
    }
    return 0;
}

AddrEntry* addr_find_alias(const char* alias)
{
    if (!alias)
        return nullptr;
    // A blank entry on the stack serves as the search key. The comparison reads only the alias, so
    // the borrowed text is neither changed nor freed.
    AddrEntry key{};
    key.alias = const_cast<char*>(alias);
    AddrStoreReadLock();
    auto* e = static_cast<AddrEntry*>(rbt_find(g_addr.by_alias, &key));
    AddrStoreReadUnlock();
    return e;
}

AddrEntry* addr_find_email(const char* email)
{
    if (!email)
        return nullptr;
    AddrEntry key{};
    key.email = const_cast<char*>(email);
    AddrStoreReadLock();
    auto* e = static_cast<AddrEntry*>(rbt_find(g_addr.by_email, &key));
    AddrStoreReadUnlock();
    return e;
}

AddrEntry* addr_find_name(const char* name)
{
    if (!name)
        return nullptr;
    AddrEntry key{};
    key.real_name = const_cast<char*>(name);
    AddrStoreReadLock();
    auto* e = static_cast<AddrEntry*>(rbt_find(g_addr.by_name, &key));
    AddrStoreReadUnlock();
    return e;
}

int AddrGroupFilePath(const AddrEntry* group, char* buf, size_t size)
{
    if (!buf || size == 0)
        return 0;
    // Set before the checks, so each later failure leaves an empty string in the buffer.
    buf[0] = '\0';
    if (!group || !group->member_file || !*group->member_file)
        return 0;
    const char* groups = filedir_kind_dir(FDK_GROUPS, nullptr);
    const char* tools = filedir_kind_dir(FDK_TOOLS, nullptr);
    const std::string stored = group->member_file;
    if (!groups)
    {
        log_vwrite(1, 3, "AddrGroupFilePath: No groups directory for [%s]", stored.c_str());
        return 0;
    }
    const std::string gdir = dir_text(PlatPathTranslate(groups));
    size_t cut = stored.find_last_of("\\/");
    const std::string name = cut == std::string::npos ? stored : stored.substr(cut + 1);
    std::string path;
    // Refuses a stored path that ends in a separator or names a directory itself.
    if (!name.empty() && name != "." && name != "..")
    {
        if (cut == std::string::npos)
            path = gdir + "/" + name;
        else
        {
            // Relative paths lie below the tools directory ("groups\x.grp").
            std::filesystem::path p = PlatPathTranslate(stored.c_str());
            if (p.is_relative() && tools)
                p = std::filesystem::path(PlatPathTranslate(tools)) / p;
            // Resolves "." and ".." before the parent is compared, so a path that starts in the
            // groups directory and climbs out is judged by where it ends.
            p = p.lexically_normal();
            if (same_dir(dir_text(p.parent_path()), gdir))
                path = p.string();
            else
            {
                // A path stored by the OS/2 program: "X:\...\groups\name" names our groups folder.
                bool os2 = stored.find('\\') != std::string::npos ||
                           (stored.size() > 2 && stored[1] == ':' && std::isalpha((unsigned char)stored[0]));
                std::string dir = stored.substr(0, cut);
                size_t dcut = dir.find_last_of("\\/:");
                std::string parent = dcut == std::string::npos ? dir : dir.substr(dcut + 1);
                if (os2 && ci_equal(parent, "groups"))
                    path = gdir + "/" + name;
            }
        }
    }
    // The terminator needs a byte too: a path of 10 characters requires a size of 11. A longer one
    // is refused, not shortened, since a cut path would name another file.
    if (path.empty() || path.size() >= size)
    {
        log_vwrite(1, 3, "AddrGroupFilePath: Member file [%s] of group [%s] is not in the groups directory [%s]",
                   stored.c_str(), group->alias ? group->alias : "", gdir.c_str());
        return 0;
    }
    std::memcpy(buf, path.c_str(), path.size() + 1);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Books

AddrBook* addr_book_alloc(const char* name, int id)
{
    auto* b = static_cast<AddrBook*>(std::calloc(1, sizeof(AddrBook)));
    if (!b)
    {
        log_alloc_error("addr_book_alloc", sizeof(AddrBook));
        return nullptr;
    }
    b->name = name ? strdup(name) : nullptr;
    b->id = id;
    // Uses the comparison with the id as tie-breaker, so members sharing an alias are all held.
    // The e-mail tree keeps one member per address.
    b->by_alias = rbt_create(compare_entry, nullptr, nullptr);
    b->by_email = rbt_create(compare_email, nullptr, nullptr);
    if ((name && !b->name) || !b->by_alias || !b->by_email)
    {
        log_alloc_error("addr_book_alloc", sizeof(AddrBook));
        addr_book_release(b);
        return nullptr;
    }
    return b;
}

// Frees the book's trees and name but not its members, which belong to the store. The book must
// already be off the list and out of the book indexes.
void addr_book_release(AddrBook* book)
{
    if (!book)
        return;
    rbt_destroy(book->by_alias);
    rbt_destroy(book->by_email);
    std::free(book->name);
    std::free(book);
}

void addr_book_append(AddrBook* book)
{
    if (!book)
        return;
    AddrStoreWriteLock();
    addr_store_create_locked();
    book->next = nullptr;
    if (g_addr.last_book)
        g_addr.last_book->next = book;
    else
        g_addr.first_book = book;
    g_addr.last_book = book;
    rbt_insert(g_addr.books_by_name, book);
    rbt_insert(g_addr.books_by_id, book);
    AddrStoreWriteUnlock();
}

// Walks the list instead of using books_by_id, so of two books with the same id the earlier one is
// returned. The read hold ends before the return, so a caller that goes on using the book needs
// its own hold.
AddrBook* AddrFindBook(int id)
{
    AddrStoreReadLock();
    AddrBook* b = g_addr.first_book;
    while (b && b->id != id)
        b = b->next;
    AddrStoreReadUnlock();
    return b;
}

AddrBook* addr_find_book_name(const char* name)
{
    if (!name)
        return nullptr;
    AddrBook key{};
    // Only the name is compared, so a blank book with a borrowed name is enough as the key.
    key.name = const_cast<char*>(name);
    AddrStoreReadLock();
    auto* b = static_cast<AddrBook*>(rbt_find(g_addr.books_by_name, &key));
    AddrStoreReadUnlock();
    return b;
}

// ---------------------------------------------------------------------------------------------
// Id set

AddrIdSet* addr_idset_create()
{
    auto* set = static_cast<AddrIdSet*>(std::calloc(1, sizeof(AddrIdSet)));
    auto* items = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * 16));
    if (!set || !items)
    {
        log_alloc_error("addr_idset_create", sizeof(AddrIdSet));
        // Either allocation may have failed, and free accepts the NULL one.
        std::free(set);
        std::free(items);
        return nullptr;
    }
    std::fill(items, items + 16, INT32_MAX);
    set->capacity = 16;
    set->items = items;
    MutexCreate(&set->mutex, nullptr);
    return set;
}

// Closes the mutex without taking it, so no other thread may still be using the set.
void addr_idset_free(AddrIdSet* set)
{
    if (!set)
        return;
    MutexClose(set->mutex);
    std::free(set->items);
    std::free(set);
}

void addr_idset_clear(AddrIdSet* set)
{
    if (!set)
        return;
    SetLock lock(set);
    // Keeps the grown capacity and only resets the contents.
    std::fill(set->items, set->items + set->capacity, INT32_MAX);
    set->count = 0;
    set->unsorted = 0;
}

int set_insert(AddrIdSet* set, int value)
{
    if (!set)
        return -2;
    SetLock lock(set);
    return idset_insert(set, value);
}

int set_next_free(AddrIdSet* set)
{
    if (!set)
        return -2;
    SetLock lock(set);
    idset_sort(set);
    // Ids start at 1 in an empty set. Otherwise the result is one above the largest unless a gap
    // comes first: 1, 2, 4 gives 3, while 3, 4 gives 5 because the space below the smallest is not
    // considered.
    int id = 1;
    if (set->count > 0)
    {
        id = set->items[set->count - 1] + 1;
        for (int i = 1; i < set->count; i++)
            if (set->items[i] > set->items[i - 1] + 1)
            {
                id = set->items[i - 1] + 1;
                break;
            }
    }
    // Added under the same mutex hold as the search, so two threads cannot be given the same id.
    // The result is -2 if the set cannot grow.
    return idset_insert(set, id);
}

int set_remove(AddrIdSet* set, int value)
{
    if (!set)
        return 0;
    SetLock lock(set);
    int32_t* end = set->items + set->count;
    // A linear search, so it works whether or not the items are sorted.
    int32_t* it = std::find(set->items, end, value);
    if (it == end)
        return 0;
    *it = INT32_MAX;
    // The removed item now holds INT32_MAX and sorts to the end, where lowering the count drops
    // it. From 1, 2, 4, removing 2 leaves 1, 4 followed by an unused slot.
    std::sort(set->items, end);
    set->unsorted = 0;
    set->count--;
    return 1;
}
