// Fast search for a fixed text in a buffer (Boyer-Moore-Horspool), with or without regard to
// case. A prepared pattern is read-only after BmSearchCreate and may be shared by threads.
#pragma once

#include <cstddef>

// A prepared search pattern.
struct BmSearch
{
    char* pattern;      // heap copy; upper-cased when the search ignores case
    int length;
    int ignore_case;
    int skip[256];      // by byte value; BM_SEARCH_SENTINEL for the bytes equal to the last one
    int mismatch_shift; // move after a candidate that failed
    const unsigned char* upper; // ignore_case: the process code page's upper-case table
};

// Skip-table entry of the pattern's last byte.
#define BM_SEARCH_SENTINEL 0x7FFFFFFF

// Prepares pattern (NUL-terminated). Case is ignored as UtilsStrFindNoCase ignores it: ASCII
// letters for UTF-8, the letters of a single-byte process code page. Returns the record, also
// stored in *out (when out is given); NULL (and *out NULL) for a NULL pattern or when memory
// runs out.
BmSearch* BmSearchCreate(BmSearch** out, const char* pattern, int ignore_case);
// The first occurrence of the pattern within the first length bytes of buffer, or NULL; NULL
// also for a NULL search or buffer and when length is below the pattern's length. The empty
// pattern is found only in an empty text: at the start of a buffer of length 0 or whose first
// byte is NUL.
const char* BmSearchExec(const BmSearch* search, const char* buffer, size_t length);
char* BmSearchExec(const BmSearch* search, char* buffer, size_t length);
// Frees the pattern copy and the record (NULL: nothing); returns NULL.
BmSearch* BmSearchFree(BmSearch* search);
