// Changes of the address book window's commands to the store: new keys of an entry, a book's
// new name, deleting a book, copying an entry and making a group's member file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "address/addrbook.h"
#include "address/addrbook_internal.h"
#include "core/filedir.h"
#include "core/log.h"
#include "core/rbt.h"
#include "core/utils_str.h"
#include "platform/dos/dos.h"

namespace {

// Under the write lock: every book that holds the entry, in slot order.
template <typename Fn>
void for_each_book(AddrEntry* entry, Fn fn)
{
    // Slots can have gaps, so the scan counts used slots and stops after book_count of them. With
    // ids 4, -1, 7 and book_count 2 it visits 4, passes the gap and ends after 7. An id that
    // AddrFindBook does not know still counts as seen.
    for (int s = 0, seen = 0; s < ADDR_SLOTS && seen < entry->book_count; s++)
        if (entry->book_ids[s] != -1)
        {
            seen++;
            if (AddrBook* b = AddrFindBook(entry->book_ids[s]))
                fn(b);
        }
}

// A null value leaves the field as it is, so a caller of AddrEntrySetKeys can change one key and
// keep the others.
void replace(char** field, const char* value)
{
    if (value)
        UtilsStrReplace(field, value);
}

} // namespace

void AddrEntrySetKeys(AddrEntry* entry, const char* email, const char* alias, const char* real_name)
{
    if (!entry)
        return;
    AddrStoreWriteLock();
    addr_store_create_locked();
    // Checked before any change: an entry that is not in the store gets its new strings but is put
    // into no tree here.
    bool listed = rbt_find(g_addr.by_id, entry) == entry;
    if (listed)
    {
        // The trees are ordered by the strings about to change, so the entry must leave them under
        // its old keys; afterwards rbt_find would search in the wrong place and a stale node would
        // stay.
        addr_index_remove_locked(entry);
        for_each_book(entry, [entry](AddrBook* b) {
            if (rbt_find(b->by_alias, entry) == entry)
                rbt_delete(b->by_alias, entry);
            if (rbt_find(b->by_email, entry) == entry)
                rbt_delete(b->by_email, entry);
        });
    }
    replace(&entry->email, email);
    replace(&entry->alias, alias);
    replace(&entry->real_name, real_name);
    if (listed)
    {
        addr_index_insert_locked(entry);
        for_each_book(entry, [entry](AddrBook* b) {
            rbt_insert(b->by_alias, entry);
            rbt_insert(b->by_email, entry);
        });
    }
    AddrStoreWriteUnlock();
}

// Returns null when no id can be had or the book cannot be allocated. The write lock covers the
// search for an id; addr_book_append is called without it, as in AddrLoadBooks.
AddrBook* AddrBookCreate(const char* name, int sort_order, int sort_type)
{
    AddrStoreWriteLock();
    addr_store_create_locked();
    int id = g_addr.ids ? set_next_free(g_addr.ids) : -1;
    AddrStoreWriteUnlock();
    if (id < 0)
        return nullptr;
    AddrBook* book = addr_book_alloc(name ? name : "", id);
    if (!book)
        return nullptr;
    book->sort_order = sort_order;
    book->sort_type = sort_type;
    addr_book_append(book);
    return book;
}

void AddrBookRename(AddrBook* book, const char* name)
{
    if (!book || !name)
        return;
    AddrStoreWriteLock();
    // Out of the name index before the name changes, back in afterwards. A book that was not
    // listed is renamed but not added.
    bool listed = g_addr.books_by_name && rbt_find(g_addr.books_by_name, book) == book;
    if (listed)
        rbt_delete(g_addr.books_by_name, book);
    UtilsStrReplace(&book->name, name);
    if (listed)
        rbt_insert(g_addr.books_by_name, book);
    AddrStoreWriteUnlock();
}

void AddrBookDelete(AddrBook* book)
{
    if (!book)
        return;
    // One hold of the write lock covers all the unlinking. The book itself is freed last, because
    // the sweep over the entries still needs its id.
    AddrStoreWriteLock();
    if (g_addr.books_by_name && rbt_find(g_addr.books_by_name, book) == book)
        rbt_delete(g_addr.books_by_name, book);
    if (g_addr.books_by_id && rbt_find(g_addr.books_by_id, book) == book)
        rbt_delete(g_addr.books_by_id, book);
    AddrBook* prev = nullptr;
    for (AddrBook* b = g_addr.first_book; b; prev = b, b = b->next)
        if (b == book)
        {
            if (prev)
                prev->next = b->next;
            else
                g_addr.first_book = b->next;
            if (g_addr.last_book == b)
                g_addr.last_book = prev;
            break;
        }
    // From here the id can be given to a new book, so the entries must lose it under the same
    // lock.
    if (g_addr.ids)
        set_remove(g_addr.ids, book->id);
    // Entries lose the book's slot; one left in no book leaves the store (its member file stays).
    AddrEntry* prev_e = nullptr;
    for (AddrEntry* e = g_addr.first; e;)
    {
        AddrEntry* next = e->next;
        int slot = -1;
        if (AddrEntryInBook(e, book->id, &slot))
        {
            e->book_ids[slot] = -1;
            e->book_count--;
        }
        // The slot test spares entries that were in no book to begin with. An entry in books 2 and
        // 5 survives the deletion of 5 with book_count 1; deleting 2 as well brings it to 0 and
        // frees it.
        if (slot >= 0 && e->book_count <= 0)
        {
            addr_index_remove_locked(e);
            if (prev_e)
                prev_e->next = next;
            else
                g_addr.first = next;
            if (g_addr.last == e)
                g_addr.last = prev_e;
            g_addr.count--;
            addr_entry_release(e);
        }
        else
            prev_e = e;
        e = next;
    }
    AddrStoreWriteUnlock();
    addr_book_release(book);
}

// Returns 1 with member_file naming the new file, or 0 with member_file unchanged. A null text
// makes an empty file.
int AddrGroupMakeMemberFile(AddrEntry* group, const char* text)
{
    if (!group)
        return 0;
    const char* dir = filedir_kind_dir(FDK_GROUPS, nullptr);
    char* name = dir ? FileDirUniqueShortName(dir, group->real_name ? group->real_name : "", ".grp") : nullptr;
    if (!name)
    {
        log_vwrite(1, 3, "AddrGroupMakeMemberFile: No member file name for group [%s]",
                   group->real_name ? group->real_name : "");
        return 0;
    }
    std::string path = std::string(dir) + "/" + name;
    // The stored form names the file below the tools directory.
    std::string stored = std::string("groups\\") + name;
    std::free(name);
    // A text stream, as every writer of member files uses: lines end with CR LF on disk.
    FILE* f = PlatFopen(path.c_str(), "w+");
    if (!f)
    {
        log_io_error(errno, "AddrGroupMakeMemberFile", path.c_str());
        return 0;
    }
    // The text stream puts a CR before each LF itself, so a CR passed through would be doubled on
    // disk.
    for (const char* p = text ? text : ""; *p; p++)
        if (*p != '\r')
            std::fputc(*p, f);
    std::fclose(f);
    UtilsStrReplace(&group->member_file, stored.c_str());
    return 1;
}

AddrEntry* AddrEntryCopy(const AddrEntry* source)
{
    AddrEntry* copy = AddrEntryCreate(source);
    if (!copy || !source || source->type != ADDR_TYPE_GROUP)
        return copy;
    // A copied group keeps being a group, with a member file of its own.
    copy->type = ADDR_TYPE_GROUP;
    copy->popup = source->popup;
    // Emptied first, so that a copy whose member file cannot be made does not share the source's
    // file.
    UtilsStrReplace(&copy->member_file, "");
    AddrGroupMakeMemberFile(copy, AddrGroupMembers(source).c_str());
    return copy;
}

// Gives "" when the group has no usable path, the file cannot be opened or it is empty; the caller
// cannot tell these apart.
std::string AddrGroupMembers(const AddrEntry* group)
{
    std::string text;
    char path[1024];
    if (!AddrGroupFilePath(group, path, sizeof path))
        return text;
    if (FILE* in = PlatFopen(path, "r"))
    {
        char block[8192];
        size_t n;
        while ((n = std::fread(block, 1, sizeof block, in)) > 0)
            text.append(block, n);
        std::fclose(in);
    }
    return text;
}
