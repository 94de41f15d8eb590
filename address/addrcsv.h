// The address books' own comma-separated file (addr.csv): "Adr," lines of 25 fields and "Grp,"
// lines of 5, text fields in double quotes with doubled quotes inside, line ends inside notes
// as 0xE3 (CR) and 0xE2 (LF). Reading a line into the store and writing entries out.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

struct AddrEntry;

enum
{
    ADDR_CSV_LINE_MAX = 32768,
    ADDR_CSV_FIELD_MAX = 256,
    ADDR_CSV_FLAG_MAX = 10,
    ADDR_CSV_NOTES_MAX = 8192,
    ADDR_CSV_MEMBERS_MAX = 32768,
    ADDR_CSV_EXPORT_MAX = 256, // output characters of a text field, a doubled quote counting two
};

// Reads the field at *pos of line into buf (at most limit - 1 bytes) and moves *pos past the
// comma that ended it. "" followed by a comma or the end is empty; a doubled quote gives one;
// a single quote switches quoting; a comma inside quotes is kept. Past the end: empty.
void addr_csv_field(const char* line, size_t* pos, char* buf, size_t limit);
// The field as written: "\"text\"," with quotes doubled (cut at ADDR_CSV_EXPORT_MAX), "," for "".
std::string addr_csv_text(const char* text);

// Writes the line of an address entry or a group (its member file's lines as members).
void addr_csv_write(FILE* out, const AddrEntry* entry);
// Writes every entry the book (id) holds in any slot, or every entry and group for id 256.
void addr_csv_export(FILE* out, int book_id);

struct AddrCsvCounts
{
    int read = 0;
    int matched = 0;
    int updated = 0;
    int added = 0;
};

// Imports the lines of in into the book, updating entries that exist when update is set.
// Returns 0 when done; 1 stopped at a line of unknown kind (*bad its first four characters);
// 2 stopped at a group whose member file could not be appended to (*bad its path).
int addr_csv_import(FILE* in, int book_id, int update, AddrCsvCounts* counts, std::string* bad);
