// The body text of a message for display, printing, replies and forwards: the body part
// chosen from the attachment index, decoded to a temporary file, PGP actions applied,
// format=flowed undone, converted to the display code page, HTML turned into text or its cid:
// references rewritten, and long previews cut with a notice.
#pragma once

#include <cstdint>

struct MessageRecord;

// What the body copy needs of other modules, installed at start-up. Any function may be
// missing: its step is then skipped (no size check, no PGP action, no loose files).
struct ParseBodyCopyFns
{
    // The size recorded for the message's file.
    uint64_t (*recorded_size)(MessageRecord* message);
    // The file's size changed: renew the record's size and size text ("%3.1fK") and mark its
    // attachment index invalid.
    void (*size_changed)(MessageRecord* message, uint64_t size, const char* size_text);
    // The attachment index is valid.
    int (*index_valid)(MessageRecord* message);
    // PgpDoAction: the PGP command bits applied to the decoded body file.
    int (*pgp_action)(MessageRecord* message, const char* body_path);
    // The heap path of the directory of the folder that the window data names, or NULL.
    char* (*folder_dir)(void* window_data);
    // FolderAddMessage of a file in that folder: the new record, or NULL.
    MessageRecord* (*add_message)(void* window_data, const char* path);
    // MessageDeleMessage of the record as a one-message list.
    void (*delete_message)(MessageRecord* message);
};
void ParseSetBodyCopyFns(const ParseBodyCopyFns* fns);

enum
{
    PARSE_BODY_PLAIN = 0,        // prefer the plain text part
    PARSE_BODY_PLAIN_HTMLIZE = 1, // the same, and an HTML body is turned into text
    PARSE_BODY_HTML = 2,         // prefer the HTML part; its cid: references are rewritten
    PARSE_BODY_HTML_ALT = 3,
};

// The path of a new temporary file holding the message's body text (the caller removes it and
// frees the path); NULL when the message has no text body or decoding fails. preview_kb 0: no
// limit; otherwise a longer body is cut to that many kilobytes (never inside a UTF-8
// character or an HTML tag) and the truncation notice follows. keep_charset 0 converts the
// body to the display code page. charset_row_out (optional) receives the CharsetTable row of
// the body's charset unless GLOBAL NO_REPFWD_CHARSET is set.
char* ParseMIMECopyBody(MessageRecord* message, int preference, int preview_kb, int keep_charset,
                        int* charset_row_out);
// The same for a message file that is in no folder: copied into the folder of the window data
// as a new unique "eml" file, added as a message, copied, and deleted again. NULL when the
// message cannot be added.
char* ParseMIMECopyFile(void* window_data, const char* path, int preference, int preview_kb, int keep_charset,
                        int* charset_row_out);

// The notice that follows a cut preview (322 bytes with line feeds).
extern const char* const PARSE_PREVIEW_NOTICE;
// Cuts the text file at path to at most limit bytes of text, moved back so that neither a
// UTF-8 character (with a UTF-8 process code page) nor, with html set, a tag is split, and
// appends the notice; through the safe rewrite. 1 cut, 0 the file was within limit or could
// not be rewritten (logged; it stays as it was).
int parse_body_truncate(const char* path, uint64_t limit, int html);
// HTML to formatted text in place: the file's text inside "<html>" lines through HTMLize, the
// result written as "<html>\n", the text and "</html>\n". 1 done, 0 failed (file unchanged).
int parse_body_htmlize(const char* path, int charset_id);
