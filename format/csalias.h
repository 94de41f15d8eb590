// Charset aliases: other names of the charset table's rows, declared by the user in
// csetalii.db (tools directory) and consulted by ConvertCharsetFromName after the table.
//
// The list is loaded at start-up and lives for the run; a lock guards it, so lookups on any
// thread may meet changes made on the main thread.
#pragma once

#include <cstddef>

// One alias, in a doubly linked circular list with a sentinel; new ones go to the end.
struct CharsetAlias
{
    int row;            // CharsetTable row, 0 to 33 (above 32: the default row)
    char* alias;        // owned (malloc)
    int delete_confirm; // set only while a deletion is being confirmed
    CharsetAlias* next;
    CharsetAlias* previous;
};

// Start-up: loads the aliases (ConvertAliasLoad). ConvertTerm does nothing.
void ConvertInit();
void ConvertTerm();

// Replaces the list by the aliases of csetalii.db. Returns their number, -1 when the file
// cannot be opened (a missing file is created empty and gives 0). File format: lines read in
// pieces of at most 255 bytes; leading white space skipped; empty lines and lines beginning
// with ";" are comments; "[name]" starts a section whose name is resolved with
// ConvertCharsetFromName (so an unknown name means the default row); every other line inside a
// section declares its first word (up to white space, ";" or the end) an alias of that row.
int ConvertAliasLoad();
// Writes the list to csetalii.db (replaced whole): a header of comment lines, then each alias
// under a section line of its own. 0 when written, -1 when not (logged; the list is unchanged).
int ConvertAliasSave();
// Appends a copy of alias for row. The new count; -1 for a row outside 0 to 33 or no text.
int ConvertAliasAdd(int row, const char* alias);
// The row of the first alias equal to name (ignoring case); -1 when none.
int ConvertAliasFind(const char* name);
// Hands out the aliases of a row one per call: 1 with the next one copied into buf (cut to
// size - 1 and terminated), 0 when the row has no further alias (the next call starts again
// from the first), -1 for a row outside 0 to 33. buf is emptied first. With reset set and a
// cursor existing for the row, the cursor starts again and 0 is returned without copying.
int ConvertAliasNext(int row, char* buf, size_t size, int reset);
