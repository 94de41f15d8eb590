// Message templates: variables written between dollar signs ("$TAG.FIELD$") filled in from a
// message, the account and the moment.
//
// The text between the dollar signs is split at its first "." (blanks around both parts
// trimmed); tags and fields are compared without regard to case; "$$" stands for one "$".
#pragma once

#include <cstdio>

struct AcctRecord;
struct UtilsStrBuf;

// The answer of an address-book or address-group test that found nothing.
#define TEMPLATE_NO_MATCH "~~~NO MATCH~~~"

enum
{
    TEMPLATE_MAX_ATTACH = 16,   // ATTACH variables recorded; further ones are ignored
    TEMPLATE_TAG_SIZE = 30,     // a tag of up to 29 characters; longer tags are unknown
    TEMPLATE_FIELD_SIZE = 260,  // a field of up to 259 characters
    TEMPLATE_VAR_FILE_MAX = 198, // characters between the dollar signs in a template file
    TEMPLATE_VAR_STRING_MAX = 199, // ... in a short text
};

// Tag codes.
enum
{
    TEMPLATE_TAG_NONE = 0,   // empty, "PAGENUM" or unknown
    TEMPLATE_TAG_HEADER = 1, // "H", "HEADER"
    TEMPLATE_TAG_BODY = 2,   // "B", "BODY"
    TEMPLATE_TAG_MESSAGE = 3, // "M", "MESSAGE"
    TEMPLATE_TAG_ATTACH = 4, // "A", "ATTACH"
    TEMPLATE_TAG_CURRENT = 5, // "C", "CURRENT"
    TEMPLATE_TAG_CURSOR = 6, // "CURSOR"
    TEMPLATE_TAG_SIGNATURE = 7, // "S", "SIGNATURE"
    TEMPLATE_TAG_ADDRBOOK = 8, // "AB", "ADDRESSBOOK"
    TEMPLATE_TAG_ADDRGROUP = 9, // "AG", "ADDRESSGROUP"
};

// Field codes (set only when the tag code is not 0).
enum
{
    TEMPLATE_FIELD_EMPTY = 0,
    TEMPLATE_FIELD_QUOTE = 1,
    TEMPLATE_FIELD_ACCTNAME = 2,
    TEMPLATE_FIELD_ACCTID = 3,
    TEMPLATE_FIELD_FROMNAME = 4,
    TEMPLATE_FIELD_FROMID = 5,
    TEMPLATE_FIELD_TONAME = 6,
    TEMPLATE_FIELD_TOID = 7,
    TEMPLATE_FIELD_DATEDATE = 8,
    TEMPLATE_FIELD_DATETIME = 9,
    TEMPLATE_FIELD_DATE = 10,
    TEMPLATE_FIELD_TIME = 11,
    TEMPLATE_FIELD_VERSION = 12,
    TEMPLATE_FIELD_FILENAME = 13,
    TEMPLATE_FIELD_OTHER = 14,
};

// Actions of template_evaluate_variable_file.
enum
{
    TEMPLATE_ACT_NOTHING = 0,   // nothing to write
    TEMPLATE_ACT_WRITE_BACK = 1, // write the variable back as "$%s$"
    TEMPLATE_ACT_VALUE = 2,     // write the value buffer
    TEMPLATE_ACT_WRITTEN = 3,   // already written to the output
    TEMPLATE_ACT_REOPEN = 4,    // the output was closed for the cursor: reopen it for appending
    TEMPLATE_ACT_ATTACH = 5,    // attachment recorded
    TEMPLATE_ACT_SIGNATURE = 6, // signature recorded
};

// One parsed variable.
struct TemplateVariable
{
    char text[TEMPLATE_VAR_STRING_MAX + 1]; // the text between the dollar signs
    char tag[TEMPLATE_TAG_SIZE];
    char field[TEMPLATE_FIELD_SIZE];
    int tag_code;
    int field_code;
};

// The outcome of TemplateFillInTemplateFile, owned by the caller (TemplateResultFree).
//
// The attachments are local files that the template asks to attach. A template can come from
// received mail (a message kept in the Templates folder), so the caller must put them into the
// composition's attachment list, where the user sees them, before anything is sent: they are
// never to be attached out of sight.
struct TemplateResult
{
    int cursor;        // cursor position (characters, a line end counting one), -1 for none
    char* file;        // the expanded text: a "tl8" file of the temporary directory
    char* signature;   // the name set by a SIGNATURE variable (the last one wins), or NULL
    char* attachments[TEMPLATE_MAX_ATTACH]; // the files of ATTACH variables, in order
    int count;         // attachments recorded
};

// Expands the template file into a new "tl8" file of the temporary directory. HEADER, BODY and
// MESSAGE come from the message file at msg_path (without one they stay as written), CURRENT
// from the account and the clock; CURSOR, SIGNATURE and ATTACH are recorded in the result.
// With current_only only CURRENT variables are filled in and every other one is removed.
// NULL when the template is missing, empty or unreadable, or the output cannot be created.
TemplateResult* TemplateFillInTemplateFile(AcctRecord* acct, const char* template_path, const char* msg_path,
                                           int current_only);
// Frees the result and its texts (the expanded file stays); NULL does nothing.
void TemplateResultFree(TemplateResult* result);

// Expands the variables of text: HEADER.FROMNAME, FROMID, TONAME, TOID, DATEDATE, DATETIME,
// DATE and other header names come from the message file at msg_path; CURRENT ACCTNAME,
// ACCTID, DATE, TIME and VERSION from the account and the clock; ADDRESSBOOK and ADDRESSGROUP
// give "$ab$" / "$ag$" without an address text, else the address text when the address books
// know it and TEMPLATE_NO_MATCH when not. A variable without a value is removed, unless
// keep_empty is set (then it stays as written). New text (free), NULL for a NULL text.
char* TemplateFillInString(AcctRecord* acct, const char* text, const char* address, const char* msg_path,
                           int keep_empty);

// The address-book look-up of ADDRESSBOOK / ADDRESSGROUP variables (the address module's
// AddressLookup: text, book or group name, kind 1-4), installed by the address module. Without
// one every look-up misses.
typedef int (*TemplateLookupFn)(const char* text, const char* name, int kind);
void TemplateSetLookupFn(TemplateLookupFn fn);

// Splits var->text into tag and field and sets both codes; an unknown tag other than
// "PAGENUM" is logged.
void template_parse_variable(TemplateVariable* var);
// Evaluates a parsed variable of a template file: writes file values (header, body, message)
// straight to out, fills value for text values, records attachments, signature and cursor in
// result (the cursor closes out: the caller reopens result->file for appending). Returns a
// TEMPLATE_ACT_ code.
int template_evaluate_variable_file(TemplateVariable* var, FILE* out, const char* msg_path, AcctRecord* acct,
                                    UtilsStrBuf* value, TemplateResult* result, int current_only);
// The value of a parsed variable of a short text (value's data; "" when it gives nothing).
const char* template_evaluate_variable_string(TemplateVariable* var, const char* address, const char* msg_path,
                                              AcctRecord* acct, UtilsStrBuf* value);
