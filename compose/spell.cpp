// The spell check session of a composition: set-up from the dictionary files, the two passes
// (subject, then body), the checker thread's scanning rules, the result queue, the presenting
// loop and the bookkeeping of the user's decisions.
#include "compose/spell.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include <sys/stat.h>

#include "compose/spell_key.h"
#include "core/filedir.h"
#include "core/log.h"
#include "core/msgbox.h"
#include "core/rbt.h"
#include "store/acct.h"

namespace {

// Runs a check as two cooperating threads over one SpellSession. The checker splits the text into
// words and queues those found in neither tree; the thread inside spell_check takes them one at a
// time, applies earlier change-all and ignore-all decisions or asks the user, and corrects later
// positions as the text grows or shrinks. Button presses arrive through SpellPostDecision, which
// finds the session by its window. The status field, the result queue, the change list and three
// event semaphores tie these together. A session may be freed only after its checker has posted
// finished_event.
const SpellCompOps* g_ops = nullptr;
// Guards both containers below. A session is used under this lock by SpellPostDecision and
// unlinked under it by spell_data_free, so a button press can't reach a session that is being
// deleted.
std::mutex g_sessions_lock;
std::map<HWND, SpellSession*> g_sessions; // running sessions by composition
std::set<HWND> g_started;                 // compositions with a spell thread

// All four must exist before a session starts, although words are loaded from dictot.dic alone.
const char* const kDictFiles[] = {"dictot.dic", "dictot.hdr", "dipthong.dic", "dipthong.hdr"};
const char kBeginForward[] = "..................Begin Forwarded Message";
const char kEndForward[] = "...................End Forwarded Message";

std::string lower_copy(const std::string& w)
{
    std::string l = w;
    for (char& c : l)
        c = spell_lower(c);
    return l;
}

// Byte-wise order of the word trees: an absent key first, an absent item last.
int splchk_word_compare(const void* key, const void* item, void*)
{
    if (key == item)
        return 0;
    if (!key)
        return -1;
    if (!item)
        return 1;
    return std::strcmp((const char*)key, (const char*)item);
}

// Used for the user's tree, whose items are strdup copies. The word tree has no such function
// because its items point into word_text.
void splchk_word_free(void* item)
{
    std::free(item);
}

// Holds a semaphore for the length of a scope. Copying is disabled because a second destructor
// would release the mutex twice.
struct MutexLock
{
    HMTX m;
    explicit MutexLock(HMTX mutex) : m(mutex) { DosRequestMutexSem(m, SEM_INDEFINITE_WAIT); }
    ~MutexLock() { DosReleaseMutexSem(m); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;
};

// Reads the post count without waiting or resetting, so the event stays posted for others.
bool posted(HEV ev)
{
    ULONG count = 0;
    return DosQueryEventSem(ev, &count) == NO_ERROR && count > 0;
}

// The user's tree grows while the checker reads it (locked); the word tree never changes.
bool in_tree(RbtTree* tree, const std::string& word, bool locked)
{
    if (!tree)
        return false;
    if (locked && tree->mutex)
        MutexAcquire(tree->mutex, -1);
    bool found = rbt_find(tree, word.c_str()) != nullptr;
    if (locked && tree->mutex)
        MutexRelease(tree->mutex);
    return found;
}

// Trailing characters that are neither letters nor digits nor 0x80 and up go; the first stays.
size_t trimmed_length(const char* w, size_t n)
{
    while (n > 1 && !spell_is_word_char(w[n - 1]))
        --n;
    return n;
}

void free_results(SpellResult* r)
{
    while (r)
    {
        SpellResult* next = r->next;
        delete r;
        r = next;
    }
}

// ---------------------------------------------------------------------------------------------
// Result queue

void splchk_queue_put(SpellSession* s, SpellResult* r, bool front)
{
    // The event is posted here and reset in splchk_queue_take under the same mutex, so it stays in
    // step with the queue: a post can't be wiped out by a reset meant for an earlier, empty state.
    MutexLock lock(s->queue_mutex);
    if (front)
    {
        r->next = s->queue_head;
        s->queue_head = r;
        // The first result put in front of an empty queue is also its last; without this the next
        // append would overwrite queue_head and lose it.
        if (!s->queue_tail)
            s->queue_tail = r;
    }
    else
    {
        r->next = nullptr;
        (s->queue_tail ? s->queue_tail->next : s->queue_head) = r;
        s->queue_tail = r;
    }
    ++s->queue_count;
    DosPostEventSem(s->results_event);
}

SpellResult* splchk_queue_take(SpellSession* s)
{
    MutexLock lock(s->queue_mutex);
    SpellResult* r = s->queue_head;
    if (r)
    {
        s->queue_head = r->next;
        if (!s->queue_head)
            s->queue_tail = nullptr;
        --s->queue_count;
        r->next = nullptr;
    }
    if (!s->queue_head)
    {
        ULONG count;
        DosResetEventSem(s->results_event, &count);
    }
    return r;
}

int queue_count(SpellSession* s)
{
    MutexLock lock(s->queue_mutex);
    return s->queue_count;
}

// Appends a decision for all further occurrences of old_word. The caller holds change_mutex. A
// null new_word means the word is to be left alone, while an empty string is a real replacement
// that deletes it.
void add_change(SpellSession* s, const std::string& old_word, const char* new_word)
{
    SpellChange* c = new SpellChange;
    c->old_word = old_word;
    c->has_new = new_word != nullptr;
    if (new_word)
        c->new_word = new_word;
    (s->change_tail ? s->change_tail->next : s->change_head) = c;
    s->change_tail = c;
}

// Called when the user keeps a replacement that was itself shown as unknown: only now does the
// length change saved by SpellNoteReplacement count for the words behind it.
void settle_recheck(SpellSession* s)
{
    if (s->recheck)
    {
        s->adjustment = s->pending_adjustment;
        s->recheck = 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Checker thread

void report_progress(SpellSession* s, int percent)
{
    if (g_ops && g_ops->progress)
        g_ops->progress(s->window, percent);
}

// The words of one line [pos, end): unknown ones go to the queue with their suggestions.
void check_line(SpellSession* s, size_t pos, size_t end, int line)
{
    const std::string& t = s->text;
    while (pos < end && s->status != SPELL_USER_STOP && s->status != SPELL_CLOSING)
    {
        // Slashes separate words as blanks do, so "and/or" is checked as "and" and "or".
        while (pos < end && (spell_is_space(t[pos]) || t[pos] == '/' || t[pos] == '\\'))
            ++pos;
        if (pos >= end)
            break;
        size_t tok_end = pos;
        while (tok_end < end && !spell_is_space(t[tok_end]))
            ++tok_end;
        // The filter sees the whole blank-delimited token first, so an exception or a digit
        // anywhere in it skips all its parts, not just the part between two slashes.
        if (splchk_word_filter(s, t.substr(pos, tok_end - pos).c_str()) == 2)
        {
            pos = tok_end;
            continue;
        }
        size_t word_end = pos;
        int dots = 0;
        // A run of three dots also ends a word: "wait...what" gives "wait..." and then "what". At
        // least one character is taken each time, since pos stands on neither a blank nor a slash,
        // so the outer loop always advances.
        while (word_end < tok_end && t[word_end] != '/' && t[word_end] != '\\')
        {
            dots = t[word_end] == '.' ? dots + 1 : 0;
            ++word_end;
            if (dots == 3)
                break;
        }
        std::string word = t.substr(pos, word_end - pos);
        size_t start = pos;
        pos = word_end;
        // A word of 1,024 bytes or more (a pasted blob) is no word of any list: not checked.
        if (word.size() >= SPELL_WORD_MAX || splchk_word_filter(s, word.c_str()) == 2)
            continue;
        // Punctuation is cut from both ends and the positions follow. For "(hello)," at offset 10
        // len becomes 6 and lead 1, so the word is "hello" with start 11 and end 16.
        size_t len = trimmed_length(word.data(), word.size());
        size_t lead = 0;
        while (lead < len && !spell_is_word_char(word[lead]))
            ++lead;
        word = word.substr(lead, len - lead);
        if (!splchk_is_unknown(s, word.c_str()))
            continue;
        SpellResult* r = new SpellResult;
        r->word = word;
        r->start = (int)(start + lead);
        r->end = (int)(start + len);
        r->line = line;
        r->in_subject = s->subject_pass;
        // The suggestions are filled in before queueing, because once it is in the queue the
        // result belongs to the presenting thread, which may delete it at once.
        splchk_suggest(s, r);
        splchk_queue_put(s, r, false);
    }
}

bool starts_with(const std::string& t, size_t pos, const char* text)
{
    return t.compare(pos, std::strlen(text), text) == 0;
}

void splchk_checker_thread(void* arg)
{
    SpellSession* s = (SpellSession*)arg;
    // Presentation Manager calls need an anchor block and a message queue of the calling thread.
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    s->status = SPELL_RUNNING;
    const AcctRecord* a = s->acct;
    std::string prefix = a && a->quote_pre ? a->quote_pre : "";
    bool skip_quote = a && a->skip_quote;
    // 4 means outside a forwarded message, 3 inside one.
    s->forwarded = 4;
    report_progress(s, 1);
    // Progress at most every quarter of a second, at line starts.
    auto next_report = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);

    const std::string& t = s->text;
    size_t pos = 0;
    // Counts down by one per line break passed. Added to a byte offset, it makes a CR LF pair
    // count as a single position.
    int line = 0;
    size_t lf = t.find('\n');
    // An opening line such as "On Monday X wrote:" introduces a quotation and is passed over. The
    // colon is looked for two bytes before the LF, which leaves room for the CR. The line still
    // lowers the line counter, or later selections would be off by one.
    if (t.compare(0, 3, "On ") == 0 && lf != std::string::npos && lf >= 2 && t[lf - 2] == ':')
    {
        pos = lf + 1;
        --line;
    }
    while (pos < t.size() && s->status != SPELL_USER_STOP && s->status != SPELL_CLOSING)
    {
        size_t end = t.find('\n', pos);
        if (end == std::string::npos)
            end = t.size();
        auto now = std::chrono::steady_clock::now();
        if (now >= next_report)
        {
            report_progress(s, (int)(100.0 * (double)pos / (double)t.size()));
            next_report = now + std::chrono::milliseconds(250);
        }
        bool skip = false;
        if (skip_quote)
        {
            // The quote prefix is tested first, so a forward marker inside a quoted line neither
            // opens nor closes a block.
            if (t.size() - pos > prefix.size() && starts_with(t, pos, prefix.c_str()))
                skip = true;
            else if (s->forwarded == 4 && starts_with(t, pos, kBeginForward))
                s->forwarded = 3;
            else if (s->forwarded == 3 && pos + 1 < t.size() && t[pos + 1] == '\n' &&
                     starts_with(t, pos + 2, kEndForward))
                s->forwarded = 4;
            skip = skip || s->forwarded == 3;
        }
        if (!skip)
            check_line(s, pos, end, line);
        pos = end + 1;
        --line;
    }
    report_progress(s, 100);
    int st = s->status;
    // Exchanged only if the status is still the one just read, so a stop or closing set by the
    // presenting thread in between is not overwritten by SPELL_FINISHED.
    if (st != SPELL_USER_STOP && st != SPELL_CLOSING)
        s->status.compare_exchange_strong(st, SPELL_FINISHED);
    // This must stay the last use of the session here: splchk_run_pass waits for this event, and
    // afterwards the session may be reused or freed.
    DosPostEventSem(s->finished_event);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}

// ---------------------------------------------------------------------------------------------
// Presenting loop

void take_result(SpellSession* s, SpellResult* r)
{
    s->sugg = r->sugg;
    s->recheck = r->recheck;
    s->current_in_subject = r->in_subject;
    s->result_start = r->start;
    s->result_end = r->end;
    s->result_line = r->line;
    // A recheck shows the replacement, but current_word keeps the word it replaced, because
    // lengths are still counted from that one until the recheck is settled.
    if (!r->recheck)
        s->current_word = r->word;
    // Turns byte offsets into selection positions. In "ab\r\ncat" the word "cat" has start 4, end
    // 7 and line -1, so with no adjustment the selection is 3 to 6.
    s->sel_start = r->line + r->start + s->adjustment;
    s->sel_end = r->line + r->end + s->adjustment;
    delete r;
}

// Presents results until the checker has finished and the queue is empty, or until the user stops
// or closes. Only this loop takes from the queue, so a count above zero stays valid until its own
// take.
void splchk_kickoff_engine(SpellSession* s)
{
    s->status = SPELL_RUNNING;
    for (;;)
    {
        bool stop_loop = false;
        for (;;)
        {
            if (s->status == SPELL_CLOSING)
            {
                stop_loop = true;
                break;
            }
            // The event is looked at before the count. The checker queues its last result before
            // posting the event, so the other order could see an empty queue, then the post, and
            // miss that result.
            if (posted(s->finished_event) && queue_count(s) == 0)
            {
                // Also when the checker ended between our looks at it.
                int st = s->status;
                if (st != SPELL_USER_STOP && st != SPELL_CLOSING)
                    s->status = SPELL_FINISHED;
                stop_loop = true;
                break;
            }
            // The wait is bounded so that status and finished_event are looked at again even when
            // no further unknown word turns up.
            APIRET rc = DosWaitEventSem(s->results_event, 133);
            if (queue_count(s) == 0 && rc != NO_ERROR)
                continue;
            break;
        }
        if (stop_loop)
            break;
        SpellResult* r = splchk_queue_take(s);
        if (!r)
        {
            log_write(1, LOG_TYPE_ERROR, "splchk_kickoff_engine: NULL spell object. Shouldn't happen.");
            break;
        }
        take_result(s, r);

        const SpellChange* found = nullptr;
        {
            MutexLock lock(s->change_mutex);
            // The oldest entry for a word wins, and the comparison is by exact case. The pointer
            // stays usable after the lock is released, since entries are only appended until
            // spell_data_free deletes the list.
            for (const SpellChange* c = s->change_head; c && !found; c = c->next)
                if (c->old_word == s->current_word)
                    found = c;
        }
        int stop = 0;
        if (found)
        {
            if (found->has_new && g_ops && g_ops->replace)
            {
                g_ops->replace(s, found->new_word.c_str(), 0);
                // Later results were measured against the original text, so the difference is
                // carried along: replacing "teh" by "there" moves everything behind it by 2.
                s->adjustment += (int)found->new_word.size() - (int)s->current_word.size();
            }
        }
        else if (g_ops && g_ops->ask)
        {
            // Clears an answer left from an earlier word, so that it can't settle this one.
            s->decision = 0;
            ULONG count;
            DosResetEventSem(s->action_event, &count);
            stop = g_ops->ask(s);
        }
        s->sugg.clear();
        if (queue_count(s) > 0)
        {
            s->status = SPELL_MORE;
            DosPostEventSem(s->results_event);
        }
        else
            s->status = posted(s->finished_event) ? SPELL_FINISHED : SPELL_RUNNING;
        if (stop)
        {
            // Any nonzero answer ends the loop; the decision tells whether the composition is
            // closing or the user merely stopped.
            s->status = s->decision == SPELL_ACT_CLOSING ? SPELL_CLOSING : SPELL_USER_STOP;
            break;
        }
    }
    // Only a subject checked to its end gets this status, which is what lets spell_check go on to
    // the body.
    if (s->subject_pass && s->status == SPELL_FINISHED)
        s->status = SPELL_SUBJECT_DONE;
}

void splchk_run_pass(SpellSession* s)
{
    ULONG count;
    // The event is still posted from the subject pass when the body pass begins; left so, the loop
    // could end before the checker had found anything.
    DosResetEventSem(s->finished_event, &count);
    s->status = SPELL_RUNNING;
    if (PlatBeginThread(splchk_checker_thread, 64 * 1024, s) < 0)
    {
        log_write(1, LOG_TYPE_ERROR, "splchk_run_pass: could not start the checker thread");
        s->status = SPELL_FINISHED;
        return;
    }
    splchk_kickoff_engine(s);
    // After a stop the checker may still be inside a word. Waiting here keeps the caller from
    // changing the text or freeing the session under it.
    DosWaitEventSem(s->finished_event, SEM_INDEFINITE_WAIT);
}

// ---------------------------------------------------------------------------------------------
// Set-up

bool load_words(RbtTree* tree, std::string* keep, FILE* in)
{
    std::string text;
    char block[65536];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, in)) > 0)
        text.append(block, n);
    if (keep)
    {
        // The tree's items point into the kept text.
        *keep = std::move(text);
        char* p = keep->data();
        char* end = p + keep->size();
        while (p < end)
        {
            char* e = (char*)std::memchr(p, '\n', (size_t)(end - p));
            if (!e)
                e = end;
            char* cut = (char*)std::memchr(p, '\r', (size_t)(e - p));
            *(cut ? cut : e) = 0; // the kept text ends in its own NUL
            rbt_insert(tree, p);
            p = e + 1;
        }
        return true;
    }
    size_t p = 0;
    while (p < text.size())
    {
        size_t e = text.find('\n', p);
        if (e == std::string::npos)
            e = text.size();
        std::string w = text.substr(p, e - p);
        w = w.substr(0, w.find('\r'));
        char* item = strdup(w.c_str());
        // If anything but the item itself comes back, the tree has not taken this copy, so it is
        // freed here.
        if (item && rbt_insert(tree, item) != item)
            std::free(item);
        p = e + 1;
    }
    return true;
}

// Loads the account's own skip patterns for splchk_word_filter. The file is optional, so a missing
// one is not logged.
void read_exceptions(SpellSession* s)
{
    if (!s->acct || !s->acct->dir)
        return;
    char* path = FileDirMakePath(FDK_MAILSTORE, nullptr, s->acct->dir, "xfile.spl");
    if (!path)
        return;
    FILE* in = PlatFopen(path, "rb");
    if (!in)
    {
        if (errno != ENOENT)
            log_io_error(errno, "SpellLoadExceptionList (r)", path);
        std::free(path);
        return;
    }
    std::free(path);
    char line[1024];
    while (std::fgets(line, sizeof line, in))
    {
        line[std::strcspn(line, "\r\n")] = 0;
        s->exceptions.insert(s->exceptions.begin(), line);
    }
    std::fclose(in);
}

} // namespace

std::string spell_tool_path(const char* name)
{
    char* p = FileDirMakePath(FDK_TOOLS, nullptr, nullptr, name);
    std::string path = p ? p : name;
    std::free(p);
    return path;
}

void SpellSetCompOps(const SpellCompOps* ops)
{
    g_ops = ops;
}

int spell_data_init(SpellSession** out, HWND client, AcctRecord* acct)
{
    *out = nullptr;
    const char* tools = filedir_kind_dir(FDK_TOOLS, nullptr);
    for (const char* name : kDictFiles)
    {
        struct stat st;
        if (stat(PlatPathResolve(spell_tool_path(name).c_str()).c_str(), &st) != 0)
        {
            char text[256];
            std::snprintf(text, sizeof text, "The dictionary file [%s] for the spell checker was not found in [%s].",
                          name, tools ? tools : "");
            UtilsErrorNoteAsync("Spell Check", text);
            return SPELL_NOT_STARTED;
        }
    }
    SpellSession* s = new SpellSession;
    // The header is only opened and closed again, as a test that it is readable. Both opens come
    // before anything else is allocated for the session, so a plain delete is enough on failure.
    for (const char* name : {"dictot.hdr", "dictot.dic"})
    {
        std::string path = spell_tool_path(name);
        FILE* in = PlatFopen(path.c_str(), "rb");
        if (!in)
        {
            log_io_error(errno, "spell_data_init", path.c_str());
            UtilsErrorNoteAsync("Could Not Find File", path.c_str());
            delete s;
            return SPELL_NOT_STARTED;
        }
        if (std::strcmp(name, "dictot.dic") == 0)
        {
            s->words = rbt_create(splchk_word_compare, nullptr, nullptr);
            // Filled here and never changed afterwards: no lock needed for its 100,000 inserts.
            if (s->words)
                s->words->mutex = MutexClose(s->words->mutex);
            load_words(s->words, &s->word_text, in);
        }
        std::fclose(in);
    }
    s->user_words = rbt_create(splchk_word_compare, splchk_word_free, nullptr);
    if (FILE* in = PlatFopen(spell_tool_path("user.dic").c_str(), "rb"))
    {
        load_words(s->user_words, nullptr, in);
        std::fclose(in);
    }
    if (DosCreateMutexSem(nullptr, &s->queue_mutex, 0, FALSE) != NO_ERROR)
    {
        UtilsErrorNoteAsync("Semaphore Error", "Could not create mutex (spellq).");
        // Zeroed so that spell_data_free does not try to close a semaphore that was never created.
        s->queue_mutex = 0;
        spell_data_free(s);
        return SPELL_NOT_STARTED;
    }
    if (DosCreateMutexSem(nullptr, &s->change_mutex, 0, FALSE) != NO_ERROR)
    {
        UtilsErrorNoteAsync("Semaphore Error", "Could not create mutex (changeq).");
        s->change_mutex = 0;
        spell_data_free(s);
        return SPELL_NOT_STARTED;
    }
    DosCreateEventSem(nullptr, &s->action_event, 0, FALSE);
    DosCreateEventSem(nullptr, &s->results_event, 0, FALSE);
    DosCreateEventSem(nullptr, &s->finished_event, 0, FALSE);
    s->window = client;
    s->acct = acct;
    read_exceptions(s);
    if (g_ops && g_ops->get_texts)
        g_ops->get_texts(s);
    // The subject pass borrows text and adjustment, so the body's values are kept here for
    // spell_check to put back.
    s->saved_body = s->text;
    s->saved_adjustment = s->adjustment;
    {
        // Registered last, so a decision can reach only a session that is completely set up.
        std::lock_guard<std::mutex> lock(g_sessions_lock);
        g_sessions[client] = s;
    }
    *out = s;
    return 1;
}

// Also cleans up after a set-up that failed halfway: null trees and zero handles are passed over,
// and done is called only if the action event exists. Results left in the queue by a stop are
// freed here too.
void spell_data_free(SpellSession* s)
{
    if (!s)
        return;
    if (s->action_event && g_ops && g_ops->done)
        g_ops->done(s->window);
    {
        std::lock_guard<std::mutex> lock(g_sessions_lock);
        auto it = g_sessions.find(s->window);
        // The entry is removed only if it is this session's own, so one that failed before being
        // registered can't unlink another.
        if (it != g_sessions.end() && it->second == s)
            g_sessions.erase(it);
    }
    for (RbtTree* tree : {s->words, s->user_words})
    {
        if (!tree)
            continue;
        // The user's tree is emptied item by item; the word tree's items lie in word_text and go
        // with the session.
        if (tree->free_item)
            while (void* item = rbt_lookup(tree, nullptr, RBT_LOOKUP_FIRST))
                rbt_delete(tree, item);
        rbt_destroy(tree);
    }
    free_results(s->queue_head);
    for (SpellChange* c = s->change_head; c;)
    {
        SpellChange* next = c->next;
        delete c;
        c = next;
    }
    for (HEV ev : {s->action_event, s->results_event, s->finished_event})
        if (ev)
            DosCloseEventSem(ev);
    for (HMTX m : {s->queue_mutex, s->change_mutex})
        if (m)
            DosCloseMutexSem(m);
    delete s;
}

namespace {

// Checks subject and body in one session and returns the final status. The change list is not
// cleared between the passes, so an ignore-all or change-all given in the subject also holds for
// the body.
int spell_check(HWND client, AcctRecord* acct, int from_command)
{
    SpellSession* s = nullptr;
    int rc = spell_data_init(&s, client, acct);
    if (rc != 1)
        return rc;
    s->from_command = from_command;
    if (!s->subject.empty())
    {
        s->text = s->subject;
        s->adjustment = 0;
        s->subject_pass = 1;
        splchk_run_pass(s);
        s->text = s->saved_body;
        s->adjustment = s->saved_adjustment;
        s->current_word.clear();
        s->sel_start = s->sel_end = 0;
        s->result_start = s->result_end = s->result_line = 0;
        s->sugg.clear();
        s->subject_pass = 0;
    }
    else
        s->status = SPELL_SUBJECT_DONE;
    if (s->status == SPELL_SUBJECT_DONE && !s->text.empty())
        splchk_run_pass(s);
    int status = s->status;
    spell_data_free(s);
    return status;
}

struct StartArgs
{
    HWND client;
    AcctRecord* acct;
};

void splchk_thread(void* arg)
{
    StartArgs* a = (StartArgs*)arg;
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    spell_check(a->client, a->acct, 1);
    {
        std::lock_guard<std::mutex> lock(g_sessions_lock);
        // Done only after spell_check has freed its session, so a new thread for the same window
        // can't overlap with the old one.
        g_started.erase(a->client);
    }
    log_write(4, 1, "splchk_thread: leave"); // a new check of the window can start
    delete a;
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}

} // namespace

// Runs on the caller's thread and returns only when the check has ended, with its last status.
int SpellCheckMessage(HWND client, AcctRecord* acct)
{
    return spell_check(client, acct, 0);
}

// Returns 1 if a thread was started, 0 if one already runs for this window or none could be
// started. On success the new thread owns the arguments; acct is passed on as a pointer and must
// outlive the check.
int SpellCheckStart(HWND client, AcctRecord* acct)
{
    {
        std::lock_guard<std::mutex> lock(g_sessions_lock);
        if (!g_started.insert(client).second)
            return 0;
    }
    StartArgs* a = new StartArgs{client, acct};
    if (PlatBeginThread(splchk_thread, 64 * 1024, a) < 0)
    {
        std::lock_guard<std::mutex> lock(g_sessions_lock);
        g_started.erase(client);
        delete a;
        return 0;
    }
    return 1;
}

// The lock covers the look-up alone; the returned pointer is good only until the checking thread
// frees the session.
SpellSession* SpellSessionFor(HWND client)
{
    std::lock_guard<std::mutex> lock(g_sessions_lock);
    auto it = g_sessions.find(client);
    return it == g_sessions.end() ? nullptr : it->second;
}

int SpellPostDecision(HWND client, int button)
{
    log_vwrite(4, 1, "SpellPostDecision: [%d]", button);
    std::lock_guard<std::mutex> lock(g_sessions_lock);
    auto it = g_sessions.find(client);
    if (it == g_sessions.end())
        return 0;
    // The decision is stored before the event is posted, so the woken waiter finds it.
    it->second->decision = button;
    DosPostEventSem(it->second->action_event);
    return 1;
}

// Blocks until a known button arrives and carries out its action. Unknown numbers leave the action
// at NONE and the wait goes on. Returns nonzero when the check is to end.
int SpellWaitDecision(SpellSession* s)
{
    int action = SPELL_ACT_NONE;
    while (action == SPELL_ACT_NONE)
    {
        if (DosWaitEventSem(s->action_event, SEM_INDEFINITE_WAIT) != NO_ERROR)
        {
            action = SPELL_ACT_CLOSING; // the thread is asked to end
            break;
        }
        ULONG count;
        DosResetEventSem(s->action_event, &count);
        switch (s->decision.load())
        {
        case 4913: action = SPELL_ACT_IGNORE; break;
        case 4914: action = SPELL_ACT_IGNORE_ALL; break;
        case 4911: action = SPELL_ACT_CHANGE; break;
        case 4912: action = SPELL_ACT_CHANGE_ALL; break;
        case 4915: action = SPELL_ACT_ADD; break;
        case 4918: action = SPELL_ACT_CLOSING; break;
        case 4916: action = SPELL_ACT_STOP; break;
        default: break;
        }
    }
    // Replaces the button number by the action, which splchk_kickoff_engine compares with
    // SPELL_ACT_CLOSING.
    s->decision = action;
    switch (action)
    {
    case SPELL_ACT_CHANGE:
    case SPELL_ACT_CHANGE_ALL:
        if (g_ops && g_ops->replace)
            g_ops->replace(s, nullptr, action == SPELL_ACT_CHANGE_ALL);
        break;
    case SPELL_ACT_IGNORE_ALL: SpellIgnoreAll(s); break;
    case SPELL_ACT_ADD: splchk_add_to_user_dictionary(s); break;
    case SPELL_ACT_IGNORE: settle_recheck(s); break;
    default: break;
    }
    return action == SPELL_ACT_CLOSING || action == SPELL_ACT_STOP;
}

// Records that current_word was replaced by text. An unknown replacement is queued as a recheck,
// and its growth waits in pending_adjustment. If "teh" becomes "thhe", 1 is pending; if that then
// becomes "these", the growth is again counted from "teh" and 2 is added, not 1 plus 1.
void SpellNoteReplacement(SpellSession* s, const char* text, int all)
{
    std::string repl = text ? text : "";
    // Held while splchk_queue_put takes queue_mutex. Code that needs both must keep this order, or
    // two threads could block each other.
    MutexLock changes(s->change_mutex);
    if (all)
        add_change(s, s->current_word, repl.c_str());
    int growth = (int)repl.size() - (int)s->current_word.size();
    if (splchk_is_unknown(s, repl.c_str()) && splchk_word_filter(s, repl.c_str()) != 2)
    {
        SpellResult* r = new SpellResult;
        r->word = repl;
        r->start = s->result_start;
        r->end = s->result_start + (int)repl.size();
        r->line = s->result_line;
        r->in_subject = s->subject_pass;
        r->recheck = 1;
        splchk_suggest(s, r);
        // Put in front, because the words behind it can't be placed until this replacement is
        // settled.
        splchk_queue_put(s, r, true);
        s->pending_adjustment = s->adjustment + growth;
    }
    else
        s->adjustment += growth;
    if (queue_count(s) > 0)
        DosPostEventSem(s->results_event);
}

void SpellIgnoreAll(SpellSession* s)
{
    {
        MutexLock lock(s->change_mutex);
        add_change(s, s->current_word, nullptr);
    }
    settle_recheck(s);
}

void splchk_add_to_user_dictionary(SpellSession* s)
{
    settle_recheck(s);
    std::string word = lower_copy(s->current_word);
    std::string path = spell_tool_path("user.dic");
    if (FILE* out = PlatFopen(path.c_str(), "a+"))
    {
        std::fprintf(out, "%s\n", word.c_str());
        std::fclose(out);
    }
    else
    {
        log_io_error(errno, "splchk_add_to_user_dictionary", path.c_str());
        UtilsErrorNoteAsync("Could Open File", path.c_str());
    }
    char* item = strdup(word.c_str());
    if (item && rbt_insert(s->user_words, item) != item)
        std::free(item);
    // The checker may already have queued further occurrences before the tree knew the word; this
    // entry lets the presenting loop pass over them without asking.
    MutexLock lock(s->change_mutex);
    add_change(s, s->current_word, nullptr);
}

bool splchk_known(SpellSession* s, const std::string& word)
{
    return s->words && rbt_find(s->words, lower_copy(word).c_str()) != nullptr;
}

// Returns 1 if any blank-separated word of text is in neither tree, so a replacement such as "a
// lot" is judged word by word. Words are looked up in lower case without trailing punctuation.
// Empty text counts as known.
int splchk_is_unknown(SpellSession* s, const char* text)
{
    const char* p = text;
    while (*p)
    {
        while (*p && spell_is_space(*p))
            ++p;
        if (!*p)
            break;
        const char* b = p;
        while (*p && !spell_is_space(*p))
            ++p;
        std::string w = lower_copy(std::string(b, trimmed_length(b, (size_t)(p - b))));
        if (!in_tree(s->words, w, false) && !in_tree(s->user_words, w, true))
            return 1;
    }
    return 0;
}

// Returns 2 for a token that is not to be checked and 1 for one that is. Exceptions match anywhere
// in the token and by exact case.
int splchk_word_filter(SpellSession* s, const char* token)
{
    for (const std::string& e : s->exceptions)
        if (std::strstr(token, e.c_str()))
            return 2;
    const char* end = token + std::strlen(token);
    if (std::none_of(token, end, spell_is_letter))
        return 2;
    const AcctRecord* a = s->acct;
    // With skip_caps a token without any a to z is passed over: "NATO" is skipped, "Nato" is
    // checked.
    if (a && a->skip_caps && std::none_of(token, end, [](char c) { return c >= 'a' && c <= 'z'; }))
        return 2;
    if (a && a->skip_num > 0 && std::any_of(token, end, [](char c) { return c >= '0' && c <= '9'; }))
        return 2;
    return 1;
}
