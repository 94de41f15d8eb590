// Growable strings, the string-pair tokenizer, the dynamic array and small text helpers.
// Plain data without locks: a container belongs to one thread at a time. Every heap text
// handed out here comes from malloc and is released with free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// ---------------------------------------------------------------------------------------------
// Growable string. Every function accepts a null record and then does nothing.

struct UtilsStrBuf
{
    char* data;        // NUL-terminated once allocated; owned until UtilsStrBufDetach
    uint32_t length;   // characters before the terminator
    uint32_t capacity; // bytes allocated for data
};

// New empty string with capacity 64; null when memory is short.
UtilsStrBuf* UtilsStrBufCreate();
// New empty string with room for n characters; null when memory is short.
UtilsStrBuf* UtilsStrBufCreateSize(uint32_t n);
// New string holding a copy of text (null: empty); null when memory is short.
UtilsStrBuf* UtilsStrBufFromText(const char* text);
// Replaces the contents with text (null: ""); returns the data.
char* UtilsStrBufSet(UtilsStrBuf* s, const char* text);
// Appends text (nothing for null or ""); returns the data. The text may lie inside s.
char* UtilsStrBufAppend(UtilsStrBuf* s, const char* text);
char* UtilsStrBufData(const UtilsStrBuf* s);
uint32_t UtilsStrBufLength(const UtilsStrBuf* s);
// Frees the data and the record.
void UtilsStrBufFree(UtilsStrBuf* s);
// Frees the record only and returns the data, which the caller then owns (free).
char* UtilsStrBufDetach(UtilsStrBuf* s);
// Copies the line of text that starts at *pos (its newline included) into s and moves *pos
// past it. Returns the line's length, 0 when *pos is at the end of the text, -1 for a null
// text, string or position (or when memory is short; *pos then stays).
int UtilsStrBufNextLine(UtilsStrBuf* s, const char* text, size_t* pos);
// Reads one whole line of any length from the stream into s. Returns its length including the
// newline, the length of a last line without newline, 0 at end of file, -1 for a null stream
// or string. A read error ends the line like end of file.
int UtilsStrBufReadLine(UtilsStrBuf* s, FILE* stream);
// Makes room for n more characters: without data the capacity starts at 64 and doubles until
// it holds n + 1 (the text becomes ""); with data it doubles until it holds length + n + 1.
// 1 done, 0 when memory is short (logged; the string stays as it was) or for a null record.
int utils_strsize(UtilsStrBuf* s, uint32_t n);

// ---------------------------------------------------------------------------------------------
// String pair: splits a text at a separator into a left and a right part.

struct StrPair
{
    char* left;  // heap text, at least 16 bytes allocated
    int left_len;
    char* right; // heap text, at least 16 bytes allocated
    int right_len;
    int keep_quotes;
    int keep_leading;
    int keep_trailing;
};

// New pair with both parts "" (flags: any non-zero value means 1); null when memory is short.
StrPair* StrPairCreate(int keep_quotes, int keep_leading, int keep_trailing);
void StrPairFree(StrPair* pair);
// Splits text at the first separator (a plain scan: quotes do not hide it). The left part runs
// to that separator, the right part from after it to a line feed or the end; each part drops
// leading and trailing white space and a pair of double quotes that opens it, as the pair's
// flags say (a quoted stretch keeps separators, line feeds and white space).
// 0 done; 1 pair or text null (or memory short); 2 the separator does not occur (the pair
// is unchanged).
int StrPairSplit(StrPair* pair, const char* text, char separator);
// Both parts become "" (the stored lengths stay).
void StrPairReset(StrPair* pair);
const char* StrPairLeft(const StrPair* pair);
const char* StrPairRight(const StrPair* pair);
int StrPairLeftLen(const StrPair* pair);
// One part of a split: from source up to separator, a line feed or the end (separator 0: a line
// feed or the end), with the quote and blank rules above. A quoted stretch that never closes
// gives "". Returns a heap text of at least 16 bytes and stores its length; null when memory
// is short.
char* strpair_extract(const char* source, char separator, int keep_quotes, int keep_leading,
                      int keep_trailing, int* out_len);
// The same part into *part; false (part "") for a quoted stretch that never closes.
bool strpair_extract_part(const char* source, char separator, int keep_quotes, int keep_leading, int keep_trailing,
                          std::string* part);

// ---------------------------------------------------------------------------------------------
// Dynamic array of fixed-size elements indexed from 0; the capacity doubles from 16. Slots
// never set read as zero.

struct UtilsArray
{
    uint32_t element_size; // never 0
    uint32_t capacity;     // elements allocated
    uint32_t count;        // highest index ever set plus one
    void* data;
};

// New empty array (no data yet); null for size 0 or when memory is short.
UtilsArray* UtilsArrayCreate(uint32_t element_size);
// Frees the data and the array; returns null.
UtilsArray* UtilsArrayFree(UtilsArray* a);
// Copies element_size bytes from element into slot index, growing as needed. Returns element,
// or null for a null array, a negative index or when memory is short (logged; array unchanged).
const void* UtilsArraySet(UtilsArray* a, long index, const void* element);
// Pointer to slot index, also copied to out when given; null for a null array, a negative index
// or an index not below the capacity.
void* UtilsArrayGet(const UtilsArray* a, long index, void* out);
uint32_t UtilsArrayCount(const UtilsArray* a);
uint32_t UtilsArrayElementSize(const UtilsArray* a);
void* UtilsArrayData(const UtilsArray* a);

// ---------------------------------------------------------------------------------------------
// Text helpers. Case-insensitive operations use the upper-case table of the process code page:
// ASCII letters for UTF-8, the page's own letters for a single-byte page.

// Heap copy of at least 16 bytes; null for null (or when memory is short, logged).
char* UtilsStrdup(const char* text);
// Frees *owned and stores a copy of text there (null stays null); returns the copy. When
// memory is short it logs and *owned becomes null.
char* UtilsStrReplace(char** owned, const char* text);
// Ends text at its first carriage return or line feed; returns the resulting length (0 for null).
size_t UtilsStrCutEol(char* text);
// RS hash (63689, 378551, modulo 2^32); exact 0 folds case first. Null or "" hash to 0. The
// text's length goes to *length when asked.
uint32_t UtilsStrHash(const char* text, int exact, size_t* length);
// First place in text where the first n characters of pattern (all of a shorter pattern) occur,
// ignoring case; null when absent, for a null argument, an empty pattern or n 0.
const char* UtilsStrFindNoCase(const char* text, const char* pattern, size_t n);
// 1 when the line holds nothing before its newline or end; unless GLOBAL MIMERFC2045 is on, a
// line of white space only is blank too. 0 otherwise (also for null).
int UtilsIsBlankLine(const char* line);
// Number of bytes of text with the high bit set; with stop_at_first non-zero 0 or 1.
int UtilsCount8Bit(const char* text, int stop_at_first);
// Heap copy of text shortened for display to about width characters (whole characters of the
// process code page; a UTF-8 character is never split). The kept length m is width - 3,
// clamped to 10..80; mode 1 "..." + the last m characters, mode 2 the first m/2, "..." and the
// last m - m/2, mode 3 the first m and "...". Width 0 or a text within width or within m: a
// copy. Null text: "". Other modes: "". Null when memory is short.
char* UtilsStrAbbreviate(const char* text, size_t width, int mode);
// True when UtilsStrAbbreviate(text, width, mode) cuts text (else it returns a copy).
bool UtilsStrAbbreviateCuts(const char* text, size_t width);
