// Keyed-record file store (acct.ini): a file of 384-byte records (type, key, value), read whole
// into a tree keyed without regard to case, changed in memory and written back whole, sorted by
// key, when it is closed after a change.
//
// On disk, with no header or trailer, each record is
//   offset 0    1 byte     type: 1 binary value, 2 string value (other values are kept as read)
//   offset 1    127 bytes  key, NUL-terminated when shorter, NUL-filled by this store
//   offset 128  256 bytes  value: a NUL-terminated text (byte 255 NUL) or the bytes set, zero-filled
// A short tail of fewer than 384 bytes is ignored. The file is read and written through the
// platform's text streams ("r" and "w" without "b"): a 0x0A byte inside a record is CR LF on
// disk, as the files made on OS/2 have it and as the sender program reads them.
//
// A rewrite goes to a new file beside the old one that is renamed over it, so a failed write
// keeps the old file. Closes that write are serialised within the process, and a store that was
// loaded writes its own changes over the file as it is at the close (re-read then), so that two
// writers of one file (a whole-account save and a one-key change on another thread) do not lose
// each other's updates. A store that was not loaded rebuilds the file from its records alone.
#pragma once

#include "core/rbt.h"

enum
{
    INI_TYPE_BINARY = 1,
    INI_TYPE_STRING = 2,
};

enum
{
    INI_RECORD_SIZE = 384,
    INI_KEY_SIZE = 127,
    INI_VALUE_SIZE = 256,
    INI_KEY_MAX = 125, // longest key a new record takes
};

// One record in memory.
struct IniRecord
{
    int type;                   // INI_TYPE_..., or the byte read from the file
    char key[INI_KEY_SIZE];     // as on disk (not always NUL-terminated in a foreign file)
    char value[INI_VALUE_SIZE]; // as on disk
    int set;                    // changed by a set operation of this store
};

// An open store.
struct IniFile
{
    char* path;         // heap copy
    int changed;        // set by every successful set operation
    RbtTree* records;   // IniRecord items, ordered by ini_compare_keys, no free callback
    int loaded;         // IniLoad was called: IniClose merges the changes over the file
};

// Order of two records: keys compared without regard to case (ASCII letters fold to lower
// case), at most 127 bytes; a NULL record sorts first, a NULL second record last.
int ini_compare_keys(const IniRecord* a, const IniRecord* b);

// A new, empty store for path (logged when the file does not exist); NULL for a NULL path or
// when memory runs out.
IniFile* IniOpen(const char* path);
// Reads every record of the file; the first record of a key wins (a later one is logged and
// dropped). 1 when the file was read, 0 for a NULL store or when it cannot be opened or read.
int IniLoad(IniFile* ini);
// Copies the value of key (at most len bytes, len capped at 256, terminated within them) into
// out; a missing key, or a NULL store or key, gives def (NULL: an empty text). 0 when out is
// NULL, else 1. The record's type is not looked at.
int IniGetString(IniFile* ini, const char* key, int len, char* out, const char* def);
// Copies the first len bytes (at most 256) of the value of key into out; 1 when found, 0 when
// not found or an argument is NULL (out unchanged).
int IniGetBinary(IniFile* ini, const char* key, int len, void* out);
// Stores len bytes (at most 256) of value under key, the rest of the value field zero; a new
// record gets type 1, an existing one keeps its type. 0 when an argument is NULL, a new key is
// longer than 125 characters or memory runs out.
int IniSetBinary(IniFile* ini, const char* key, int len, const void* value);
// Stores text (cut to 255 bytes, which is logged) under key; a new record gets type 2. Results
// as IniSetBinary.
int IniSetString(IniFile* ini, const char* key, const char* text);
// Writes the file when a set succeeded, then frees the store. 1 when done; 0 for a NULL store
// or when the file could not be written (logged; the old file stays as it was and the store
// stays allocated, so that the close can be tried again).
int IniClose(IniFile* ini);
