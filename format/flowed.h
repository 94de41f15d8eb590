// format=flowed text (RFC 3676): the flowed form of a composed text (soft breaks with the
// delsp space) and the in-place undoing of a flowed text/plain body file. Both work on a list
// of lines that records each line's quote depth and whether it is flowed.
#pragma once

#include <cstddef>

#include "core/utils_str.h"

struct AttachInfo;

// One physical line.
struct FlowLine
{
    UtilsStrBuf* text; // the line without its line feed (and, with the list's delsp set,
                       // without the trailing space of a flowed line)
    int depth;         // leading ">" characters
    int flowed;        // the line ended in a space (a soft break)
    FlowLine* next;
};

// The lines of one text.
struct FlowList
{
    int count;
    int delsp;         // the trailing space of a flowed line is an added one (removed)
    FlowLine* first;
    FlowLine* cursor;  // the next line FormatFlowedListNext hands out
    FlowLine* last;    // the tail, for appending
};

// The flowed form of text (delsp=yes) as a new string the caller frees; NULL for a NULL
// text. info is unused (NULL in every call).
UtilsStrBuf* FormatFlowedEnflow(const AttachInfo* info, const char* text);

// Rewrites the decoded body file at path in its unflowed form when info says TEXT/PLAIN and
// flowed (with the part's delsp); for any other part or a missing argument nothing happens.
// The file is replaced only by a complete result (safe rewrite); an empty file stays as it is.
void FormatFlowedDeflow(const AttachInfo* info, const char* path);
// The same with the part's delsp given directly. 1 rewritten, 0 left as it was (no lines, a
// file that cannot be read or replaced: logged).
int format_flowed_deflow_file(const char* path, int delsp);

// ---------------------------------------------------------------------------------------------
// Line lists

// A new empty list: delsp from info, 1 without one. NULL when memory is short (logged).
FlowList* FormatFlowedListCreate(const AttachInfo* info);
// A new line holding length bytes of text, a final line feed cut off; not yet classified.
// NULL when memory is short.
FlowLine* FormatFlowedLineCreate(const char* text, size_t length);
// Sets depth and flowed of the line. A line of length 0 is left alone. Flowed: its last
// character is a space and it is not the signature separator "-- "; with delsp set that space
// is removed from the text.
void FormatFlowedLineClassify(FlowLine* line, int delsp);
// Appends the line at the end of the list.
void FormatFlowedListAppend(FlowList* list, FlowLine* line);
// Walking: rewind to the first line; next hands out the line at the cursor and moves on
// (NULL at the end).
void FormatFlowedListRewind(FlowList* list);
FlowLine* FormatFlowedListNext(FlowList* list);
// Frees one line (its text too).
void FormatFlowedLineFree(FlowLine* line);
// Frees every line of the list; the list stays, empty.
void FormatFlowedListFreeLines(FlowList* list);
// Frees the lines and the list.
void FormatFlowedListFree(FlowList* list);
