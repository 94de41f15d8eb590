// The message search window: the find window in its message mode, the criteria it reads, the
// search thread over folders and accounts, and its results (opened in a read window that walks
// them, dragged out as message files, printed by a drop on a printer).
#pragma once

#include <string>

#include "platform/pm/pm.h"

struct FolderRecord;
struct MessageRecord;

enum
{
    SEARCH_TEXT_MAX = 256,
    SEARCH_EXPRESSION_MAX = 2047,
    SEARCH_HELP = 11000,
};

// Installs the read window's walk through the results (at the program's start).
void MessageSearchInit();
// Raises the search window, or opens it with folder (NULL: the current account) chosen.
void MessageSearchOpen(FolderRecord* folder);
// Ends a running search and closes the search window (at the program's end, before the
// accounts go).
void MessageSearchClose();
// The open search window's client, 0 while none is open.
HWND MessageSearchClient();
// True while a search thread runs.
bool MessageSearchRunning();

// The expression of the simple criteria: each row "(field=\"text\")", the second one joined by
// connective 1 " & ", 2 " | " or 3 " & !". A '"' in a text is escaped. "" for an unknown area.
std::string search_build_expression(const char* area1, const char* text1, const char* area2, const char* text2,
                                    int connective);
// The expression field of an area text ("<Body>" body, "Subject:" header.Subject ...), NULL
// when unknown.
const char* search_area_field(const char* area);
// The message of a result record; NULL for another record or a message deleted meanwhile.
MessageRecord* search_hit_message(PRECORDCORE record);
