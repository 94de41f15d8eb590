// The spell checker: a session checks the subject and the body of a composition word by word.
// A checker thread finds the unknown words and their suggestions (spell_suggest.cpp, with the
// phonetic lookups of spell_look.cpp) while the calling thread presents them one at a time
// through the composition's spell panel (SpellCompOps) and carries out the user's decisions.
//
// Files: dictot.dic, dictot.hdr, dipthong.dic, dipthong.hdr and user.dic in the tools folder;
// the account's xfile.spl (exception texts) in its directory.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "platform/pm/pm.h"

struct AcctRecord;
struct RbtTree;

enum
{
    SPELL_SLOTS = 20,    // suggestion slots of a result
    SPELL_SUGGEST_MAX = 15,
    SPELL_WORD_MAX = 1024, // longer words are not checked
};

// Final and running states of a session.
enum SpellStatus
{
    SPELL_RUNNING = 0,
    SPELL_SUBJECT_DONE = 1, // also: nothing to check
    SPELL_FINISHED = 2,
    SPELL_USER_STOP = 3,
    SPELL_CLOSING = 4,
    SPELL_MORE = 5,
    SPELL_NOT_STARTED = 6,
};

// The decisions; the composition's buttons stand for them.
enum SpellAction
{
    SPELL_ACT_NONE = 0,
    SPELL_ACT_IGNORE = 1,     // 4913
    SPELL_ACT_IGNORE_ALL = 2, // 4914
    SPELL_ACT_CHANGE = 3,     // 4911
    SPELL_ACT_CHANGE_ALL = 4, // 4912
    SPELL_ACT_ADD = 5,        // 4915
    SPELL_ACT_CLOSING = 6,    // 4918
    SPELL_ACT_STOP = 7,       // 4916
};

// One unknown word and its suggestions (the word itself first).
struct SpellResult
{
    std::string word;  // as it stands in the text, punctuation at its ends removed
    int start = 0;     // offset in the pass text
    int end = 0;       // just behind the word
    int line = 0;      // minus the line feeds before the word's line
    std::vector<std::string> sugg;
    int recheck = 0;   // 1: a replacement typed by the user, checked again
    int in_subject = 0;
    SpellResult* next = nullptr;
};

// A decision reused for later occurrences; new_word empty with has_new 0 for Ignore All and Add.
struct SpellChange
{
    std::string old_word;
    std::string new_word;
    int has_new = 0;
    SpellChange* next = nullptr;
};

struct SpellSession
{
    HWND window = 0;                  // the composition's client window
    std::atomic<int> decision{0};     // pressed button id, then its SpellAction
    AcctRecord* acct = nullptr;
    HMTX queue_mutex = 0;             // "spellq"
    HMTX change_mutex = 0;            // "changeq"
    HEV action_event = 0;
    HEV results_event = 0;            // set while the queue holds results
    HEV finished_event = 0;           // the checker thread has ended
    std::string text;                 // the current pass's text (subject or body)
    std::string subject;              // empty: the subject is not checked
    int subject_pass = 0;
    int current_in_subject = 0;
    int adjustment = 0;               // growth of the window's text before the position
    std::string current_word;
    int sel_start = 0;
    int sel_end = 0;
    std::string saved_body;
    int saved_adjustment = 0;
    int result_start = 0;
    int result_end = 0;
    int result_line = 0;
    int pending_adjustment = 0;
    int recheck = 0;
    std::vector<std::string> sugg;    // of the presented result
    std::atomic<int> status{SPELL_RUNNING};
    int forwarded = 4;                // 4 outside a forwarded block, 3 inside
    RbtTree* words = nullptr;         // dictot.dic
    RbtTree* user_words = nullptr;    // user.dic and words added now
    std::string word_text;            // dictot.dic's text: the word tree's items point into it
    SpellChange* change_head = nullptr;
    SpellChange* change_tail = nullptr;
    SpellResult* queue_head = nullptr;
    SpellResult* queue_tail = nullptr;
    int queue_count = 0;
    std::vector<std::string> exceptions; // xfile.spl, its last line first
    int from_command = 0;             // started by Check Spelling (SpellCheckStart), not by a send
};

// The composition's side of a session.
struct SpellCompOps
{
    // Fills text (the body, or its selection with adjustment at the selection's start) and
    // subject (empty when it is not to be checked).
    void (*get_texts)(SpellSession* s);
    // Shows current_word at sel_start..sel_end (in the subject when current_in_subject) with
    // the suggestions, then returns SpellWaitDecision(s).
    int (*ask)(SpellSession* s);
    // Replaces the word at the selection by text; NULL: by the replacement field's text, and
    // then calls SpellNoteReplacement with it and all.
    void (*replace)(SpellSession* s, const char* text, int all);
    void (*progress)(HWND window, int percent); // 100 ends the display
    void (*done)(HWND window);                  // the session ends
};
// Installs the composition's side (the composition window does at its start-up); NULL: none,
// a check then cannot start.
void SpellSetCompOps(const SpellCompOps* ops);

// Checks the composition's subject and body: the final status (1 or 2 done, 3 stopped by the
// user, 4 the window closes, 6 could not start).
int SpellCheckMessage(HWND client, AcctRecord* acct);
// Runs SpellCheckMessage in a thread of its own; 0 when a check runs for the window already
// or the thread cannot start.
int SpellCheckStart(HWND client, AcctRecord* acct);
// The running session of a composition (until its composition's done step has run), or NULL.
SpellSession* SpellSessionFor(HWND client);
// A spell button of the composition (4911 to 4916, 4918 when the window closes): stores it as
// the decision and wakes the presenting thread. 0 when no session runs for the window.
int SpellPostDecision(HWND client, int button);
// Waits for the user's decision and carries it out; 1 when the check stops (6, 7).
int SpellWaitDecision(SpellSession* s);

void SpellNoteReplacement(SpellSession* s, const char* text, int all);
void SpellIgnoreAll(SpellSession* s);
void splchk_add_to_user_dictionary(SpellSession* s);

// Known-word tests: 1 when a token of the text (split at white space, trailing punctuation
// removed) is in neither word tree; 0 for an empty text.
int splchk_is_unknown(SpellSession* s, const char* text);
// 2 when the token is not checked (exception text, no letter, capitals, digits), else 1.
int splchk_word_filter(SpellSession* s, const char* token);
// Lower-cases a copy and looks it up in the word tree of dictot.dic only.
bool splchk_known(SpellSession* s, const std::string& word);

// Suggestions (spell_suggest.cpp): fills the result's list; returns 1.
int splchk_suggest(SpellSession* s, SpellResult* r);
// Adds text when the list holds at most 15 candidates; false when it was full.
bool splchk_add_candidate(SpellResult* r, const std::string& text);

// Phonetic lookups (spell_look.cpp) in the tools folder's files: words whose key agrees with
// the padded key on n symbols (3 to 5), or whose key equals a one- or two-symbol key.
void MetLook(const char* key, const char* word, int n, SpellResult* r);
void MetLookSmall(const char* key, const char* word, SpellResult* r);

// The path of a file in the tools folder.
std::string spell_tool_path(const char* name);

// Sets up and ends a session without a composition (for the checker's own tests): loads the
// files as a check does; 1 done, 6 when it could not start.
int spell_data_init(SpellSession** out, HWND client, AcctRecord* acct);
void spell_data_free(SpellSession* s);
