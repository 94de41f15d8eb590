// Boolean filter and search expressions: the syntax check, the normaliser, the parse tree and
// its evaluation against one message file.
//
// Terms TAG[.FIELD[.FLAGS]] compared with "=", "<" or ">" to a value, joined with "&" and "|"
// (no precedence, grouping from the right), negated with "!", grouped with parentheses.
//
// Threads: a parse tree is complete (every term split and prepared) before it is handed out and
// is never written afterwards, so any number of threads may evaluate it at once; a filter's
// cached tree is swapped under a lock and freed by its last user. Everything that belongs to one
// run (caches of the message, matched attachments, values expanded from templates) lives in the
// caller's BoolEvalContext.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct AcctRecord;
struct AttachInfo;
struct BmSearch;
struct BoolMessageText;
struct FilterRecord;
struct MessageRecord;

enum
{
    BOOL_TEXT_MAX = 2048,  // characters of an expression that are read
    BOOL_TAG_MAX = 20,
    BOOL_FIELD_MAX = 50,
    BOOL_FLAGS_MAX = 10,
    BOOL_VALUE_MAX = 100,
    BOOL_TERM_MAX = 255,   // working copy of one term
};

// One node of a parse tree.
struct BoolNode
{
    char* text;                        // "&", "|", "C", "!", "Z" or a term (may begin with "!")
    int parsed;                        // the term has been split
    char tag[BOOL_TAG_MAX + 2];        // upper case; keeps a leading "!"
    char field[BOOL_FIELD_MAX + 1];    // upper case
    char flags[BOOL_FLAGS_MAX + 1];    // upper case
    char value[BOOL_VALUE_MAX + 1];    // as written
    char letter;                       // tag letter after "!", upper case; 0 for a malformed term
    char op;                           // '=', '<' or '>'
    int prepared;                      // expanded value and search ready (or templated set)
    char* expanded;                    // value after template expansion
    int expanded_len;
    BmSearch* search;
    int is_ab, is_ag;                  // the expansion was "$ab$" / "$ag$"
    int templated;                     // the value names template variables: expanded per message
    int f_s, f_b, f_z, f_e;            // flags S, B, Z, E
    BoolNode* left;
    BoolNode* right;
    std::atomic<int> refs;             // root only: users of the tree
};

// A matched attachment (copy).
struct BoolAttachMatch
{
    AttachInfo* info;
    BoolAttachMatch* next;
};

struct BoolEvalContext
{
    MessageRecord* message;     // set by the caller (may be NULL)
    char* index;                // attachment index string; built on demand when empty
    BoolAttachMatch* matched;
    int match_count;            // -1 after clearing
    char* body_type;
    char* body_subtype;
    char* body_encoding;
    char* body_charset;
    int body_info;
    char* to;
    char* from;
    char date_text[16];
    char time_text[16];
    char* reply_to;
    char* subject;
    int have_to, have_from, have_date, have_reply_to, have_subject;
    int32_t value;              // caller value (message size for filters, 0 for the search)
    FilterRecord* filter;       // survives clearing
    // The message file the caches were filled from (path, size and change time): a file that
    // changed since (the classifier rewrote it) drops every cache before the next term.
    char* cached_path;
    int64_t cached_size;
    int64_t cached_mtime_ns;
    int file_changed;           // the caches were dropped for a rewritten file
    // The message file's bytes (read at most once while the file is unchanged), its decoded
    // text parts and the streams over them; the buffers are kept from message to message.
    BoolMessageText* text;
};

// Outside-program start used by program terms (the runner's external_std_launch_rc). Until one
// is installed the runner linked into the program is used; without one program terms are false.
typedef int (*BoolLaunchFn)(const char* program, const char* document, const char* workdir, int is_fore,
                            int is_indy, int is_thread, int kind, int* exit_code);
void BoolSetLaunchFn(BoolLaunchFn fn);

// ---------------------------------------------------------------------------------------------
// Syntax check

// 0 acceptable; -11 missing or empty text ("(34) ERROR - No filter specified!"); 1 any other
// error (logged and shown).
int BoolCheckSyntax(const char* text);
// White-space-free text term by term: 0 all terms pass, else -2, -3, -5, -6, -7, -15 or -16.
int test_token_syntax_error(const char* text);

// ---------------------------------------------------------------------------------------------
// Contexts

BoolEvalContext* BoolEvalCreate(BoolEvalContext** out);
void BoolEvalClear(BoolEvalContext* ctx);
BoolEvalContext* BoolEvalFree(BoolEvalContext* ctx);

// ---------------------------------------------------------------------------------------------
// Evaluation (results: 1 matches, 0 not)

int BoolEvalMessage(const char* file, const char* text, int32_t value, BoolEvalContext* ctx, AcctRecord* acct);
// Reads the message file into the context for the evaluations that follow (no read when the
// context holds it unchanged; the next evaluation of that file asks the file system nothing
// more): 1 done, 0 when it cannot be opened or read.
int BoolEvalLoad(const char* file, BoolEvalContext* ctx);
int EvaluateBooleanFilter(const char* file, const char* text, int32_t value, BoolEvalContext* ctx,
                          AcctRecord* acct);

// The fully parenthesised form of text; 0 (logged as the normaliser logs) when its parentheses
// do not balance. description names the filter in log lines (NULL: "Unnamed").
int bool_normalise(const char* text, const char* description, char** out);
// A complete tree of a normalised text (every term split and prepared); NULL when it cannot be
// parsed. bool_release_tree drops one user and frees the tree with the last.
BoolNode* bool_build_tree(const char* normalised);
void bool_release_tree(BoolNode* root);

int bool_eval_tree(const char* file, const BoolNode* node, BoolEvalContext* ctx, AcctRecord* acct);
BoolNode* bool_parse_tree(const char** cursor);
void bool_free_tree(BoolNode* node);
int evaluate_expression(const char* file, const BoolNode* node, BoolEvalContext* ctx, AcctRecord* acct);

int bool_eval_attachment(const char* file, const BoolNode* node, BoolEvalContext* ctx, AcctRecord* acct);
int evaluate_body(const char* file, const BoolNode* node, BoolEvalContext* ctx, AcctRecord* acct);
int bool_eval_header(const char* file, const BoolNode* node, BoolEvalContext* ctx, AcctRecord* acct);
int bool_eval_whole_message(const char* file, const BoolNode* node, BoolEvalContext* ctx, AcctRecord* acct);
int bool_eval_os(const char* file, const BoolNode* node, BoolEvalContext* ctx, AcctRecord* acct);
int bool_eval_program(const char* file, const BoolNode* node, BoolEvalContext* ctx, AcctRecord* acct);

// Splits the node's term and prepares its value (template expansion without a message, search
// object). Operator character, 0 for a malformed term.
int bool_term_prepare(BoolNode* node);
// Number of dots 0-3, or base plus an error offset (0 empty tag or value, 1 empty tag or field,
// 2 empty field or flags, 4 too many dots).
int bool_term_split(const char* term, int op, int base, char* tag, char* field, char* flags, char* value);
int boolfilt_do_compare(const BoolNode* node, const char* text, AcctRecord* acct);
int bool_search_file(const char* path, FILE* stream, const BoolNode* node, int stop, int64_t start, int64_t end);
// The same over the bytes of a file held in memory (name for the log): the lines that begin
// from start through the line that holds end are searched one by one (each without its line
// end); stop >= 0 ends the search at a line that begins with that byte ('\n': an empty line).
int bool_search_text(const char* text, size_t length, const char* name, const BoolNode* node, int stop,
                     int64_t start, int64_t end);
