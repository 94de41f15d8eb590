// Charset aliases: other names of the charset table's rows, declared by the user in
// csetalii.db (tools directory) and consulted by ConvertCharsetFromName after the table.
//
// The list is loaded at start-up and lives for the run; a lock guards it, so lookups on any
// thread may meet changes made on the main thread.
#pragma once

#include <cstddef>

#include "platform/pm/pm.h"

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

// The nodes of a row in list order, at most max; their number. A node stays valid until it is
// removed or the list loaded again (main thread).
int ConvertAliasNodes(int row, CharsetAlias** out, int max);
// Appends a copy of alias for row; the new node, NULL for a row outside 0 to 33 or no text.
CharsetAlias* convert_alias_append(int row, const char* alias);
// Gives a node of the list a copy of alias as its text.
void ConvertAliasSetText(CharsetAlias* node, const char* alias);
// Unlinks and frees a node of the list.
void ConvertAliasRemove(CharsetAlias* node);

// The Add, Modify and Remove buttons of the locale settings page (its list box 122 the charset
// rows, 124 the aliases of the row selected, each carrying its node as the item handle). Add
// runs the "Character Set Alias" dialog for a new alias of the selected row: 1 when one was
// added (at the top of 124), 0 otherwise. Modify runs it on the selected alias: its index, -1
// without a selection or on Cancel. Remove asks in the dialog: 1 when the selected alias was
// removed, 0 on Cancel, -1 without a selection.
int ConvertAliasPageAdd(HWND page);
int ConvertAliasPageEdit(HWND page);
int ConvertAliasPageDelete(HWND page);
// Dialog 2613 "Character Set Alias"; the creation parameter is the CharsetAlias shown (its
// text is replaced on OK; with delete_confirm set it asks whether to delete).
MRESULT EXPENTRY ConvertAliasDlgProc(HWND dlg, ULONG msg, MPARAM mp1, MPARAM mp2);
