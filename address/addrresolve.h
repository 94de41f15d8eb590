// Address resolution and completion: typed texts, entries, groups and books become lists of
// addresses; the address fields get their completion lists; the receive processing and the
// templates ask whether an address is known.
//
// Resolutions run on any thread (the main thread, composition, filter and receiving threads):
// each holds the address book store's read lock while it runs, and its expansion guards (the
// groups and books being expanded, which stop a group that names itself) belong to the call.
#pragma once

#include <string>
#include <vector>

#include "format/addrlist.h"
#include "platform/pm/pm.h"
#include "platform/pm/pm_ctl.h"

struct AddrEntry;
struct AddrBook;

enum
{
    ADDR_KNOWN_ALIAS = 1,
    ADDR_KNOWN_EMAIL = 2,
    ADDR_KNOWN_NAME = 3,
    ADDR_LOOKUP_ANY_BOOK = 1,
    ADDR_LOOKUP_ANY_GROUP = 2,
    ADDR_LOOKUP_BOOK = 3,
    ADDR_LOOKUP_GROUP = 4,
    ADDR_TEXT_MAX = 255,
};

// Resolves the text, then the entry, then the book into one list of NameAndId nodes (free it
// with ParseFreeNameAndIdList). With a list box the lines "\"name\" <address>" are inserted
// into it sorted ascending and NULL is returned. The reset flag empties the expansion guards
// (a call that is not nested in another resolution starts with empty guards anyway).
NameAndId* AddrResolveList(HWND listbox, const char* text, AddrBook* book, AddrEntry* entry, int reset);
// The three resolvers append behind tail and return the last node appended (tail when none).
// An entry gives its real name and address; a group the resolution of each line of its member
// file, unless the group is being expanded already.
NameAndId* AddrResolve(AddrEntry* entry, NameAndId* tail);
// A text holding "undisclosed recipients" (any case) becomes "\"undisclosed recipients:;\"
// <From address of the current account>"; a text with an at sign gives its parsed addresses;
// any other text is looked up whole as an alias, an address, then a real name.
NameAndId* addr_resolve_text(const char* text, NameAndId* tail);
// The From address of the current account, which "undisclosed recipients" resolves with. The
// account module installs it (AcctInstallHooks); until then the address is empty.
typedef const char* (*AddrCurrentFromFn)();
void AddrSetCurrentFromFn(AddrCurrentFromFn fn);
// The book's members in alias order (groups expanded), unless the book is being expanded.
NameAndId* addr_resolve_book(AddrBook* book, NameAndId* tail);

// 1 when text is an alias (kind 1), an address (2) or a real name (3) of the address books.
int AddrIsKnown(const char* text, int kind);
// 1 when the first address of text is in any book (kind 1: by address, or its display name as a
// real name or alias), in any group's member file (2), in the book named name (3: by address,
// or a member's alias equal to the display name) or in the first group whose name or alias is
// name (4).
int AddressLookup(const char* text, const char* name, int kind);

// Starts addr_complete_thread for the combination box (8 KB stack asked).
void AddrCompleteStart(HWND combo);
// One completion at a time (the completion mutex): hides and empties the box's list and, for a
// text of more than one character, fills it (AddrCompletePrefix).
void addr_complete_thread(void* arg);
// Fills the box's list with the completions of its text and shows it when there are any.
void AddrCompletePrefix(HWND combo);
// The completions of text in list order: the matching recently used addresses as "name
// <address>", newest first, then the aliases that begin with text in alias order. Returns the
// number of lines.
int addr_complete_lines(const char* text, std::vector<std::string>* out);
