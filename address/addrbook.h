// The address book store: every address entry and group, the books that file them, the set of
// book ids in use, their ordered indexes, and the files addr.db, group.db, books.db (tools
// directory) and the groups' member files (groups directory).
//
// Concurrency: one reader-writer lock guards the entry list, the book list, the indexes, the
// books' member trees and the id set. Every function here that changes them takes it for
// writing, every lookup and walk here for reading; both are re-entrant on one thread (a thread
// that holds it for writing may read). Code of other modules that walks the lists or trees
// directly holds AddrStoreReadLock meanwhile; a thread that holds the read lock must not call
// a function that changes the store. Entries stay owned by the store: callers never free them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/rbt.h"
#include "platform/pm/pm.h"

struct AcctRecord;
struct SemRecord;

enum
{
    ADDR_TYPE_ENTRY = 0,
    ADDR_TYPE_GROUP = 1,
    ADDR_SLOTS = 256,          // book slots of an entry
    ADDR_BOOK_ID_MAX = 256,    // highest book id
    ADDR_STRING_COUNT = 25,    // strings of an entry (alias ... member file)
    ADDR_NO_POPUP_ID = 0xFFFF, // pop-up id of an entry the composition's menu has not numbered
};

// One address entry (type 0) or group (type 1). Strings are heap copies owned by the entry and
// never NULL while it is in the store.
struct AddrEntry
{
    int32_t type;
    char* alias;     // a group's alias
    char* real_name; // a group's name
    char* email;     // "" for a group
    char* company;
    char* title;
    char* home_street;
    char* home_building;
    char* home_city;
    char* home_state;
    char* home_zip;
    char* home_country;
    char* home_phone;
    char* home_ext;
    char* home_fax;
    char* bus_street;
    char* bus_building;
    char* bus_city;
    char* bus_state;
    char* bus_zip;
    char* bus_country;
    char* bus_phone;
    char* bus_ext;
    char* bus_fax;
    char* notes;       // may hold line ends; a group's description
    char* member_file; // groups: the path of the member file as group.db stores it
    int32_t book_ids[ADDR_SLOTS]; // -1 marks a free slot; slots need not be packed
    int32_t book_count;           // used slots
    int32_t popup;                // 1: offered in the composition's address pop-up menu
    int32_t mark;                 // scratch flag of the window commands
    int32_t reserved;             // field 27 of addr.db as read
    uint16_t popup_id;            // ADDR_NO_POPUP_ID when none
    int32_t entry_id;             // unique per run
    void* window_record;          // its record in the address book window, or NULL
    AddrEntry* next;              // entry list
};

// The 25 strings of an entry in their order (alias ... notes, member file).
extern char* AddrEntry::* const addr_entry_strings[ADDR_STRING_COUNT];

// One address book.
struct AddrBook
{
    char* name;
    int32_t id;          // 0 to 256
    int32_t popup_mark;  // 1 on the book whose context menu is open
    int32_t sort_order;  // 0 ascending, 1 descending
    int32_t sort_type;   // 0 alias, 1 real name, 2 e-mail address, 3 phone
    RbtTree* by_alias;   // members in alias order, ties by entry id
    RbtTree* by_email;   // members by e-mail address (the first of an address stays)
    void* window_record; // its record in the books container, or NULL
    AddrBook* next;
};

// The set of book ids in use.
struct AddrIdSet
{
    int32_t unsorted; // 1 after an append
    int32_t count;
    int32_t capacity; // 16 at creation, doubled when an insertion finds it full
    SemRecord* mutex; // guards the set's operations
    int32_t* items;   // unused slots hold 2147483647
};

// The store's state. Indexes hold entries without owning them; keys compare without regard
// to case, a NULL key sorting after everything.
struct AddrStore
{
    AddrEntry* first; // every entry and group, in the order of loading, then of creation
    AddrEntry* last;
    int count;
    AddrBook* first_book; // books.db order, then new books
    AddrBook* last_book;
    RbtTree* by_alias;      // first entry of an alias stays
    RbtTree* by_email;      // first of an address stays (all groups share "")
    RbtTree* by_name;       // real name; first stays
    RbtTree* by_entry;      // every entry: alias, then entry id
    RbtTree* by_id;         // every entry: entry id
    RbtTree* by_popup;      // entries given a pop-up id (filled by the composition)
    RbtTree* books_by_name; // first stays
    RbtTree* books_by_id;   // first stays
    AddrIdSet* ids;
    int book_counter; // provisional ids of books read from books.db
    int loader_tid;   // the loader thread, 0 when none was started
};

extern AddrStore g_addr;

void AddrStoreReadLock();
void AddrStoreReadUnlock();
void AddrStoreWriteLock();
void AddrStoreWriteUnlock();

// ---------------------------------------------------------------------------------------------
// Start-up and shutdown

// Starts addrbook_thread (16 KB stack asked); called once at start-up.
void AddrInit();
// The loader thread: its own anchor block and queue around addrbook_init(NULL).
void addrbook_thread(void* arg);
// Creates the indexes and the id set, loads addr.db, group.db and books.db, then fills the
// books' member trees. The account is not used.
void addrbook_init(AcctRecord* acct);
// Stops a loader that still runs, then destroys the indexes and frees the books, the id set
// and the entries (member files stay on disk). The files are not written.
void AddrClose();

// ---------------------------------------------------------------------------------------------
// Entries

// A cleared entry: every slot -1, no books, pop-up flag 1, pop-up id 0xFFFF, the next entry id.
// Its strings are NULL. NULL when memory is short.
AddrEntry* addr_entry_alloc();
// An entry with copies of the 25 strings and the reserved number of source (type, books and
// pop-up settings at their allocation values), or with every string "" without a source.
AddrEntry* AddrEntryCreate(const AddrEntry* source);
// Frees the strings and the entry; for a group it first deletes the member file (only one
// that lies in the groups directory).
void AddrEntryFree(AddrEntry* entry);
// Files a new entry: in the book (from slot 0), on the entry list, in the alias, e-mail, name,
// entry and id indexes; with the window open (its record function set) also its record.
void AddrAddEntry(AddrEntry* entry, int book_id, int icon);
// Takes the entry off the list, its indexes and the member trees of its books, and frees it
// (AddrEntryFree). An entry of the same alias, address or name takes its place in that index.
// Returns 0.
int AddrEntryDelete(AddrEntry* entry);
// Files the entry in a book: the first free slot from slot 1 (flag set) or 0; the book's member
// trees when the book exists. 1 done; 0 for id -1 or no free slot.
int AddrBookAddEntry(AddrEntry* entry, int book_id, int from_slot1);
// Takes the entry out of a book: out of its member trees, its slot freed. 1 done, 0 when the
// entry was not in that book.
int AddrBookRemoveEntry(AddrEntry* entry, int book_id);
// 0 not in the book, 1 in slot 0, 2 in another slot; *slot (when given) the slot or -1.
int AddrEntryInBook(const AddrEntry* entry, int book_id, int* slot);
// Puts the entry into (or takes it out of) the alias, e-mail, name, entry and id indexes, for a
// change of its alias, address or name: out with the old values, then in with the new ones.
void addr_index_insert(AddrEntry* entry);
void addr_index_remove(AddrEntry* entry);

// The record function of the address book window: set while the window is open, NULL after.
// Called with a new entry (from any thread), or with NULL when entries joined or left books.
typedef void (*AddrWinRecordFn)(AddrEntry* entry, int icon);
void AddrSetWindowRecordFn(AddrWinRecordFn fn);
// Tells the window (when open) that entries joined or left books outside its own commands.
void AddrNotifyWindow();

// Index lookups of a whole text (without regard to case); NULL when absent. Call them under
// AddrStoreReadLock when the entry is used afterwards.
AddrEntry* addr_find_alias(const char* alias);
AddrEntry* addr_find_email(const char* email);
AddrEntry* addr_find_name(const char* name);

// The member file of a group as a path in the groups directory, cut to size - 1 into buf.
// 1 done; 0 (buf "", logged) when the stored path lies outside the groups directory or the
// group has none. A stored OS/2 path ("D:\...\groups\x.grp") names the same file in this
// store's groups directory; a bare name lies in it.
int AddrGroupFilePath(const AddrEntry* group, char* buf, size_t size);

// New e-mail address, alias and real name of an entry (NULL keeps one): it leaves the five
// indexes and its books' member trees under the old values and is filed again under the new.
void AddrEntrySetKeys(AddrEntry* entry, const char* email, const char* alias, const char* real_name);
// A copy of the entry as AddrEntryCreate makes it; a group's copy stays a group, with a member
// file of its own holding the same lines.
AddrEntry* AddrEntryCopy(const AddrEntry* source);
// Gives the group a new member file in the groups directory (named from the group's name, with
// ".grp") holding text, stored as "groups\<name>". 1 done, 0 (logged) when none could be made.
int AddrGroupMakeMemberFile(AddrEntry* group, const char* text);
// The lines of the group's member file (LF ended); "" when it has none or it cannot be read.
std::string AddrGroupMembers(const AddrEntry* group);

// ---------------------------------------------------------------------------------------------
// Books

// A new book with its two member trees (not yet on the list); NULL when memory is short.
AddrBook* addr_book_alloc(const char* name, int id);
// Appends the book to the book list and the book-name and book-id indexes.
void addr_book_append(AddrBook* book);
// The first book on the list with that id, or NULL.
AddrBook* AddrFindBook(int id);
// The book of that name (book-name index), or NULL.
AddrBook* addr_find_book_name(const char* name);

// A new book with the next free id (set_next_free), appended to the list and its indexes; NULL
// when no id or memory is left.
AddrBook* AddrBookCreate(const char* name, int sort_order, int sort_type);
// A book's new name, filed again in the book-name index.
void AddrBookRename(AddrBook* book, const char* name);
// Takes the book out of the list, its indexes and the id set and out of every entry that holds
// it; an entry left in no book leaves the store (its member file stays). Frees the book.
void AddrBookDelete(AddrBook* book);

// ---------------------------------------------------------------------------------------------
// Files. The account is only passed on to FileDirMakePath.

void AddrLoadAddresses(AcctRecord* acct);
void AddrLoadGroups(AcctRecord* acct);
void AddrLoadBooks(AcctRecord* acct);
// Files every entry in the member trees of the books its slots name.
void addrbook_book_address_load();
// Rewrite addr.db (entries held by a book, entry-index order; addr.bkp while it runs),
// group.db (every group, entry-list order) and books.db (book-name order).
void AddrSaveAddresses(AcctRecord* acct);
void AddrSaveGroups(AcctRecord* acct);
void AddrSaveBooks(AcctRecord* acct);

// ---------------------------------------------------------------------------------------------
// Id set

// A new empty set; NULL when memory is short.
AddrIdSet* addr_idset_create();
void addr_idset_free(AddrIdSet* set);
// Adds value unless present; returns value, -2 when the set could not grow.
int set_insert(AddrIdSet* set, int value);
// Picks and adds the lowest free id above the smallest one in use (largest + 1 without a gap,
// 1 for an empty set).
int set_next_free(AddrIdSet* set);
// Removes value (a deleted book's id); 1 done, 0 when absent.
int set_remove(AddrIdSet* set, int value);
