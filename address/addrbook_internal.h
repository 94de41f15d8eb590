// Helpers shared by the address book sources (store, files, resolution, completion).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct AddrEntry;
struct AddrBook;
struct AddrIdSet;

// Case folding of the address indexes: ASCII letters to lower case.
inline int addr_fold(int c)
{
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}
// Compare without regard to case (the order of every index).
int addr_stricmp(const char* a, const char* b);
// 1 when text begins with prefix, without regard to case.
int addr_begins_with(const char* text, const char* prefix);

// Under the write lock: creates the indexes and the id set that are missing.
void addr_store_create_locked();
// Under the write lock: appends to the entry list and files in the five indexes.
void addr_entry_append_locked(AddrEntry* entry);
void addr_index_insert_locked(AddrEntry* entry);
void addr_index_remove_locked(AddrEntry* entry);
// Frees an entry's strings and the entry (no member file is touched).
void addr_entry_release(AddrEntry* entry);
// Destroys a book's trees and frees it.
void addr_book_release(AddrBook* book);
// Empties the set.
void addr_idset_clear(AddrIdSet* set);

// One split of a 0xDE line as StrPairSplit(StrPairCreate(0, 0, 0), text, 0xDE) makes it: 0 with
// both parts, 2 when text holds no 0xDE (the parts are then unchanged).
int addr_field_split(const std::string& text, std::string* left, std::string* right);

// Splits up to count fields off a line as the loaders do (0xE1 fields read as ""); the text left
// over goes last. Returns the number of fields split.
int addr_split_fields(const char* line, int count, std::vector<std::string>* fields);

// Line ends inside notes as the files store them: CR as 0xE3, LF as 0xE2; decoding leaves a
// 0xE2 or 0xE3 that begins a UTF-8 character alone.
std::string addr_notes_encode(const char* s);
std::string addr_notes_decode(const std::string& s);

// Cuts s to at most max bytes without splitting a UTF-8 character.
inline void addr_cut_utf8(std::string& s, size_t max)
{
    if (s.size() <= max)
        return;
    size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        n--;
    s.resize(n);
}
