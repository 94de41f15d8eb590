// HTML to display text: tags dropped, line-structure tags made line breaks, white space
// collapsed and character references decoded inside the <HTML> element (outside it text and
// tags pass unchanged). Formatting tags are recorded as runs with their output positions, and
// bare web and mail addresses of the result as anchor runs.
//
// Decoded characters are written in the process code page (UTF-8 by default). The text of
// STYLE, SCRIPT and TITLE elements is not shown. A conversion takes time proportional to its
// input.
//
// Records and texts come from malloc and are freed with HTMLFileFree or HTMLFileDelete. A
// document belongs to one thread at a time; separate documents may be made in parallel.
#pragma once

#include <cstdint>

// Codes of recognised tags; a closing tag has the code plus HTML_CLOSE.
enum
{
    HTML_TAG_NONE = 0,       // HTML, any tag at depth 0, every other name
    HTML_TAG_BOLD = 1,       // B, BOLD, STRONG
    HTML_TAG_ITALIC = 2,     // I, ITALIC, EM
    HTML_TAG_UNDERLINE = 3,  // U, UNDERLINE
    HTML_TAG_FONT = 4,
    HTML_TAG_CENTER = 5,
    HTML_TAG_RIGHT = 6,
    HTML_TAG_LEFT = 7,
    HTML_TAG_ANCHOR = 9,     // A
    HTML_TAG_BODY = 10,
    HTML_TAG_UL = 11,
    HTML_TAG_OL = 12,
    HTML_TAG_P = 14,
    HTML_TAG_PRE = 16,
    HTML_TAG_H1 = 17,        // H1 to H6: 17 to 22
    HTML_TAG_H6 = 22,
    HTML_CLOSE = 100,
    HTML_TAG_DECL = 115,     // a name beginning with "!" (comments, declarations)
    HTML_TAG_NO_TEXT = 200,  // no tag text
    HTML_TAG_EMPTY_CLOSE = 201, // "</" with nothing after it
    HTML_TAG_NO_MEMORY = 202,   // the run could not be allocated
    HTML_TAG_BREAK = 300,    // BR, closing BLOCKQUOTE, closing DIV
    HTML_TAG_ITEM = 310,     // LI, opening or closing
};

// Attribute kinds.
enum
{
    HTML_ATTR_OTHER = 0,
    HTML_ATTR_SIZE = 1,      // FONT SIZE
    HTML_ATTR_COLOR = 2,     // FONT COLOR, value "%d;%d;%d" (red, green, blue)
    HTML_ATTR_FACE = 3,      // FONT FACE, value cut to 20 characters
    HTML_ATTR_POINTSIZE = 4, // FONT POINTSIZE
    HTML_ATTR_MAILTO = 5,    // A HREF "mailto:...", value the address
    HTML_ATTR_HREF = 6,      // any other A HREF
    HTML_ATTR_BGCOLOR = 7,   // BODY BGCOLOR not beginning with "3d", value as COLOR
    HTML_ATTR_ALIGN = 8,     // P ALIGN
    HTML_ATTR_DEFAULT = 9,   // FONT DEFAULT
};

enum
{
    HTML_ATTR_MAX = 1024,    // characters of an attribute text and of a value
    HTML_TAG_MAX = 2048,     // a longer "<...>" is not a tag
    HTML_ENTITY_ROWS = 105,
};

// One name=value of a run's tag.
struct HTMLRunAttribute
{
    char* text;  // the attribute as written, without blanks outside quotes
    char* value; // quotes and a leading "#" removed
    int kind;    // HTML_ATTR_*
    HTMLRunAttribute* next;
};

// One recognised tag, opening or closing.
struct HTMLRun
{
    int kind;    // the tag's code (closing: code + 100)
    char* tag;   // copy of the whole tag, "<" to ">"
    int start;   // output position at which the tag stood
    int end;     // opening runs: output position of the closing tag; -1 while open
    HTMLRunAttribute* attributes;
    HTMLRun* next;
    HTMLRun* prev;
};

struct HTMLRunIndex; // lookup aids of a document's run list (html_tag.cpp)

// A converted document.
struct HTMLFile
{
    char* name;       // the path given to HTMLize
    char* text;       // the display text, NUL-terminated (NULL in an empty document)
    int length;       // characters of text
    int depth;        // <HTML> elements open at the current point (0 outside)
    int preformatted; // inside <PRE>
    HTMLRun* first;   // runs in position order
    HTMLRun* last;
    int capacity;     // bytes allocated for text
    HTMLRunIndex* index;
};

// Named character references: name, ISO 8859-1 code (lsquo, rsquo, ndash, mdash: their
// Windows-1252 codes; nbsp 32) and the exact-case UtilsStrHash of the name. Row 0 is empty.
struct HTMLEntity
{
    const char* name;
    int value;
    uint32_t hash;
};
extern HTMLEntity HTMLEntityTable[HTML_ENTITY_ROWS];

// Fills the hash column of the entity table. Called once at start-up; later calls (and the
// conversions, which make sure of it) do nothing more.
void HTMLInit();

// Converts an HTML text (length bytes; a negative length: up to its NUL) or, without a text,
// the file at path (read in text mode). With parse 0, or an input without "<", the text is the
// input unchanged (links are then found when parse is set); otherwise the walk above runs and,
// unless no_links is set, html_find_links on the result. charset_id (the HTML part's MIME
// charset) is accepted for the callers: decoded characters are always written in the process
// code page, where the part's text has been converted to. NULL for a NULL path, a file that
// cannot be opened (logged, and shown in "HTMLize - File Open Failure") or when memory is
// short (logged).
HTMLFile* HTMLize(const char* path, const char* text, int length, int parse, int no_links, int charset_id);

// A new empty document (name "", no text, no runs); NULL when memory is short (logged with the
// tag "HTMLFileCreate").
HTMLFile* HTMLFileCreate();

// NULL gives 0. Mode 1 frees the whole document and returns 1. Any other mode frees the text
// and the name (both become NULL, length 0) and every run except anchor runs (9 and 109),
// keeps the document and returns 2.
int HTMLFileFree(HTMLFile* doc, int mode);

// Frees the document with its name, text and runs; 0.
int HTMLFileDelete(HTMLFile* doc);

// Classifies one tag ("<" to ">"), keeps the depth and the preformatted flag, and records the
// run of a code of the table with its attributes: insert mode 0 appends it, 1 inserts it after
// the runs that start at or before position. A closing tag sets the end of the nearest open
// run of its kind before it. Returns the tag's code (HTML_TAG_*, closing ones plus 100).
int html_process_tag(HTMLFile* doc, int position, const char* tag, int insert_mode);

// Records anchor runs for the web and mail addresses that text (NULL: the document's text)
// holds as bare words; positions leave out carriage returns. 0.
int html_find_links(HTMLFile* doc, const char* text);
