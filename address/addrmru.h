// The recently used addresses: at most 25, newest first, loaded from addr.mru (tools
// directory) on a thread at start-up and written back at shutdown. Every operation takes the
// list's own lock, so the composition, completion threads and the main thread may use it at
// once.
#pragma once

#include <cstdint>

#include "format/addrlist.h"

enum
{
    ADDR_MRU_CAPACITY = 25,
    ADDR_MRU_TEXT_MAX = 255, // longest text of an entry
};

// The entries form a ring of NameAndId nodes: next runs from newer to older and from the oldest
// back to the newest; the newest node's prev is the oldest.
struct AddrMRUList
{
    int32_t ready;      // 0 until the load has finished; while 0, adding and lookups do nothing
    uint32_t count;
    uint32_t capacity;  // 25; set again by every load
    NameAndId* newest;  // NULL when empty
};

extern AddrMRUList g_addr_mru;

// Starts addrmru_init on a thread (128 KB stack asked).
void AddrMRUInit();
// The loader thread: its own anchor block and queue around addr_mru_load.
void addrmru_init(void* arg);
// Empties the list and loads addr.mru (a missing file gives an empty list); sets ready.
void addr_mru_load();
// Writes the entries with an address to addr.mru, newest first, one text per line.
void addr_mru_save();
// At shutdown: waits for a loader that still runs, saves the list (when it was loaded), logs
// "AddrMRUClose: MRU saved" and frees the entries.
void AddrMRUClose();

// Adds the addresses of list (or, without one, of the parsed text) in list order: an entry
// whose address or display name equals the address (without regard to case) goes, the oldest
// goes when the list is full, and the new entry becomes the newest. The caller's list stays
// the caller's.
void AddrMRUAdd(const char* text, const NameAndId* list);
int AddrMRUCount();
// The n-th entry (0 = newest) as addr.mru holds it: "<address>" when the display name is empty
// or equals the address, else the display name in double quotes (a backslash before each
// double quote inside), a blank and "<address>"; at most 255 bytes, in a buffer of the calling
// thread that the next call overwrites. NULL past the end.
const char* AddrMRUGetText(int n);
// Copies of every entry whose address or display name begins with text (prefix non-zero) or
// equals it (prefix 0), without regard to case, newest first; NULL when none. Free the list
// with ParseFreeNameAndIdList.
NameAndId* AddrMRUFindPrefix(const char* text, int prefix);
