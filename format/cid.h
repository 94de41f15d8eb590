// Rewriting of cid: references (RFC 2392) in an HTML file taken from a message: the parts the
// references name are decoded into a private folder of their own, and each reference becomes
// a file:// address of its decoded part.
//
// A reference is a "cid:" that begins an attribute value or a CSS url(): right behind a double
// quote, a single quote, "=" or "(". Its identifier runs to the next quote, ")", "<", ">",
// white space or the end of the text; a reference that reaches the end is not one. The
// identifier is %-decoded and matched against the parts' Content-IDs without regard to case.
#pragma once

#include <cstddef>
#include <cstdint>

struct MessageRecord;

// One reference, in file order.
struct HtmlCidEntry
{
    uint32_t hash; // UtilsStrHash of text, ignoring case
    char* text;    // "<" + the decoded identifier + ">"
    char* path;    // the decoded part ("" until found)
};

// The references of one HTML file (lives for one call).
struct HtmlCidList
{
    MessageRecord* message;
    int count;
    int capacity;           // 16 at first, doubled when full
    HtmlCidEntry** entries;
    char* dir;              // the private folder of the decoded parts; NULL until made
};

// Rewrites the HTML file in place (it is replaced only by a complete new file). References
// whose part is not found stay as they are written.
void HtmlCIDRewriteHTML(MessageRecord* message, const char* html_path);

// A new list filled by htmlcid_list_cid_scan; NULL when memory is short (logged).
HtmlCidList* htmlcid_list_create(MessageRecord* message, const char* html_path);
// Lists the references of the file; their count (0 on failure: missing or empty file, logged).
int htmlcid_list_cid_scan(HtmlCidList* list, MessageRecord* message, const char* html_path);
// Decodes each part whose Content-ID a reference names (once per part) into the list's private
// folder, under a unique cleaned name, and gives the matching entries its path. 1 after
// walking the message, 0 when its file cannot be opened (logged).
int htmlcid_list_extract(HtmlCidList* list);
// Writes the rewritten HTML to a new unique "htm" file of the temporary directory; its path
// (heap, the caller's) or NULL (logged).
char* htmlcid_list_replace_html(HtmlCidList* list, const char* html_path);
void htmlcid_list_free(HtmlCidList* list);

// The next reference in text[0..length) at or after from: 1 with the identifier's bounds
// [*id_start, *id_end) (the text behind "cid:" up to its end character), 0 when none follows.
int htmlcid_find_reference(const char* text, size_t length, size_t from, size_t* id_start, size_t* id_end);
// "file://" and the absolute form of path with every byte but letters, digits, "/", "-", ".",
// "_" and "~" %-encoded (heap); NULL for NULL.
char* htmlcid_file_url(const char* path);
