// Filters: records, the account's filter list and the filters.lst file.
#include "store/filter.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/fieldline.h"
#include "core/filedir.h"
#include "core/log.h"
#include "core/sem.h"
#include "core/utils_str.h"
#include "platform/dos/dos.h"
#include "store/acct.h"
#include "store/acct_load.h"
#include "store/boolexpr.h"

// Frees a filter's cached tree once its last user is done (store/boolexpr.cpp).
void bool_filter_drop_tree(FilterRecord* filter);

// The array's size is fixed by FILTER_ACT_COUNT: a surplus name does not compile, but a shortage
// leaves null pointers at the end, so names and count must change together. "No action" stands at
// index 0, the code that marks a free action slot in a record.
const char* const FilterActionNames[FILTER_ACT_COUNT] = {
    "No action",
    "Set status",
    "Set priority",
    "Set subject",
    "Play sound",
    "Open message",
    "Print message",
    "Inform user",
    "User hook (foreground)",
    "User hook (background)",
    "Send canned reply",
    "Forward message",
    "Bounce message",
    "Move message",
    "Copy message",
    "Delete message",
    "Stop filtering",
    "Add to address book",
    "Add to group",
    "Distribute to address book",
    "Distribute to group",
    "Remove from address book",
    "Remove from group",
    "Save attachments to directory",
};

namespace {

// These two mutexes are shared by the whole process, not kept per account. FilterInit creates them
// under fixed names and FilterClose closes them.
SemRecord* g_rexx_in = nullptr;
SemRecord* g_rexx_out = nullptr;

// A view need not end in a null byte, so it goes through a std::string before the C-string copy.
// The caller owns the copy; filter records release theirs with free.
char* dup(std::string_view v)
{
    std::string s(v);
    return UtilsStrdup(s.c_str());
}

// A text field: the single byte 0xE1 (or nothing) is empty.
char* text_field(std::string_view v)
{
    return dup(field_text(v));
}

// Reading stops at the first character that is not part of a number, and text without a leading
// number gives 0. A missing or damaged number field therefore reads as 0 instead of failing.
int32_t number_field(std::string_view v)
{
    std::string s(v);
    return (int32_t)std::strtol(s.c_str(), nullptr, 10);
}

// Null and "" are written alike, so a record whose texts were never set can still be saved.
void put_text(std::string* out, const char* text)
{
    field_put_text(out, text ? text : "");
}

// The account's filters.lst (the staging directory for an account being created).
std::string list_path(const AcctRecord* acct, const char* name)
{
    bool staging = acct->new_account && acct->id < 0;
    // The path comes back as an allocated string that is freed here. A null result becomes an
    // empty path, which then simply fails to open in the callers.
    char* p = FileDirMakePath(staging ? FDK_TEMP : FDK_ACCT, acct, nullptr, name);
    std::string out = p ? p : "";
    std::free(p);
    return out;
}

// path itself when it exists, else a file of its folder whose name matches without regard to case.
std::string find_nocase(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) == 0)
        return path;
    // Both slash styles count as separators, and a bare name is looked up in the current
    // directory.
    size_t slash = path.find_last_of("/\\");
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    DIR* d = opendir(dir.c_str());
    if (!d)
        return path;
    // The given path is the answer when nothing matches, so a save can still create the file under
    // its standard name.
    std::string found = path;
    while (dirent* e = readdir(d))
        if (!strcasecmp(e->d_name, name.c_str()))
        {
            found = dir + "/" + e->d_name;
            break;
        }
    closedir(d);
    return found;
}

// The list starts with an empty head record that holds no filter and is not counted. Thanks to it,
// appending to an empty list needs no special case; the first real filter is the head's next.
FilterRecord* head_of(AcctRecord* acct)
{
    if (!acct->filters.first)
    {
        FilterRecord* head = filter_alloc_record();
        acct->filters.first = head;
        acct->filters.last = head;
        acct->filters.count = 0;
    }
    return static_cast<FilterRecord*>(acct->filters.first);
}

// Takes the first slot whose code is 0, so the order of calls becomes the order of the actions in
// the record. Returns 0 and stores nothing when every slot is taken.
int add_action(FilterRecord* f, int code, int number, const char* text)
{
    for (int i = 0; i < FILTER_ACTIONS; i++)
        if (!f->action_code[i])
        {
            f->action_code[i] = code;
            f->action_number[i] = number;
            UtilsStrReplace(&f->action_text[i], text ? text : "");
            return 1;
        }
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Records

FilterRecord* filter_alloc_record()
{
    // Zeroed memory matters here: null texts can be freed at once, code 0 marks each action slot
    // as free, and the next pointer ends the list.
    auto* f = static_cast<FilterRecord*>(std::calloc(1, sizeof(FilterRecord)));
    if (!f)
        return nullptr;
    f->enabled = 1;
    f->rebuild = 1;
    return f;
}

// Frees the record and its texts but does not unlink it, so the caller must already have taken it
// out of the list or be discarding the whole list.
void filter_free_record(FilterRecord* f)
{
    if (!f)
        return;
    // The tree goes first, while the record it is looked up through is still whole.
    bool_filter_drop_tree(f);
    std::free(f->description);
    for (int i = 0; i < 2; i++)
    {
        std::free(f->area[i]);
        std::free(f->search[i]);
    }
    std::free(f->expression);
    for (char* t : f->action_text)
        std::free(t);
    std::free(f);
}

void FilterMarkRebuild(FilterRecord* filter)
{
    bool_filter_drop_tree(filter);
}

// ---------------------------------------------------------------------------------------------
// The list

void FilterListCreate(AcctRecord* acct)
{
    // Calling this again for the same account is harmless to the list: an existing mutex and head
    // are kept, and only the settings below are set again. It must run before the first append or
    // save, which both lock this mutex.
    if (!acct)
        return;
    if (!acct->filters.mutex)
        MutexCreate(&acct->filters.mutex, nullptr);
    head_of(acct);
    acct->filters.enabled = 1;
    acct->filters.words[0] = 1;
    acct->filters.words[1] = 1;
    acct->filters.words[2] = FILTER_FORMAT_VERSION;
}

// Skips the head record. No lock is taken, so a caller that walks the list must hold one if other
// threads may change it.
FilterRecord* FilterListFirst(AcctRecord* acct)
{
    if (!acct || !acct->filters.first)
        return nullptr;
    return static_cast<FilterRecord*>(acct->filters.first)->next;
}

// The list takes ownership of the filter, which FilterListFree later releases. Filters keep the
// order in which they were appended, and that is also the order in which they are saved.
void FilterListAppend(AcctRecord* acct, FilterRecord* filter)
{
    if (!acct || !filter)
        return;
    MutexAcquire(acct->filters.mutex, -1);
    FilterRecord* head = head_of(acct);
    auto* last = static_cast<FilterRecord*>(acct->filters.last ? acct->filters.last : head);
    filter->next = nullptr;
    last->next = filter;
    acct->filters.last = filter;
    acct->filters.count++;
    MutexRelease(acct->filters.mutex);
}

void FilterListFree(AcctRecord* acct)
{
    if (!acct)
        return;
    // The walk begins at the head record itself, not at FilterListFirst, so that the head is freed
    // too.
    auto* f = static_cast<FilterRecord*>(acct->filters.first);
    while (f)
    {
        // The link is read before the record that holds it is freed.
        FilterRecord* next = f->next;
        filter_free_record(f);
        f = next;
    }
    acct->filters.first = acct->filters.last = nullptr;
    acct->filters.count = 0;
    // The mutex goes with the list, so no other thread may still be using the list, and
    // FilterListCreate has to run before the account's filters are used again.
    acct->filters.mutex = MutexClose(acct->filters.mutex);
}

void FilterResetCounts(AcctRecord* acct)
{
    if (!acct)
        return;
    // The account's own mutex guards these counters, not the filter list's. The result tells
    // whether it was obtained, so that the release below is made only to match a successful
    // acquire.
    int held = AcctMtxAcquire(acct);
    for (FilterRecord* f = FilterListFirst(acct); f; f = f->next)
        f->sound_played = f->user_informed = 0;
    if (held)
        AcctMtxRelease(acct);
}

// ---------------------------------------------------------------------------------------------
// Line format

std::string filter_escape_line_ends(const char* text, size_t max_bytes)
{
    std::string out;
    if (!text)
        return out;
    size_t n = std::strlen(text);
    if (n > max_bytes)
    {
        // Never cut a UTF-8 character in two.
        n = max_bytes;
        // If the first byte left out is a continuation byte, the cut lies inside a character and
        // moves back to that character's start. With a limit of 4, "abcé" (5 bytes) has its second
        // é byte at index 4, so n drops to 3 and "abc" remains.
        while (n > 0 && ((unsigned char)text[n] & 0xC0) == 0x80)
            n--;
    }
    // The limit was applied to the raw text, so the encoded result may differ from it in length.
    field_encode_line_ends(std::string_view(text, n), &out);
    return out;
}

std::string filter_unescape_line_ends(const char* text, size_t length)
{
    return field_decode_line_ends(std::string_view(text, length));
}

// Writes ten fields and then one per action slot, unused slots included. filter_parse_line reads
// them by position, so any change of order or number must be made in both and needs a new format
// version.
void filter_line(const FilterRecord* f, std::string* out)
{
    char num[64];
    field_put(out, f->description ? f->description : "");
    for (int32_t v : {f->enabled, f->type, f->connective, f->mask})
        field_put_number(out, (int)v);
    put_text(out, f->area[0]);
    put_text(out, f->search[0]);
    put_text(out, f->area[1]);
    put_text(out, f->search[1]);
    // The loader takes one line per filter, so a line end left in the expression would split the
    // record in two.
    std::string expr = filter_escape_line_ends(f->expression, FILTER_EXPR_MAX);
    put_text(out, expr.c_str());
    for (int i = 0; i < FILTER_ACTIONS; i++)
    {
        // Code, number and text share one field, parted by semicolons; the text written next
        // completes it. The number goes out unsigned, so -1 is stored as 4294967295 and the
        // parser's cast turns it back into -1.
        std::snprintf(num, sizeof num, "%d;%lu;", (int)f->action_code[i], (unsigned long)(uint32_t)f->action_number[i]);
        *out += num;
        put_text(out, f->action_text[i]);
    }
    *out += '\n';
}

// The result is not yet in a list and belongs to the caller. Its texts are set even where the line
// has none, as empty strings.
FilterRecord* filter_parse_line(const char* line, size_t length)
{
    FilterRecord* f = filter_alloc_record();
    if (!f)
        return nullptr;
    // The views point into the caller's line, which must stay unchanged until every field has been
    // copied.
    std::string_view fl[10 + FILTER_ACTIONS];
    field_split(std::string_view(line, length), fl, std::size(fl));
    auto field = [&](size_t i) { return fl[i]; };
    f->description = dup(field(0));
    f->enabled = number_field(field(1));
    f->type = number_field(field(2));
    f->connective = number_field(field(3));
    f->mask = number_field(field(4));
    f->area[0] = text_field(field(5));
    f->search[0] = text_field(field(6));
    f->area[1] = text_field(field(7));
    f->search[1] = text_field(field(8));
    std::string_view ex = field(9);
    if (field_is_empty(ex))
        f->expression = dup("");
    else
    {
        std::string e = filter_unescape_line_ends(ex.data(), ex.size());
        f->expression = dup(e);
    }
    for (int i = 0; i < FILTER_ACTIONS; i++)
    {
        std::string_view a = field(10 + (size_t)i);
        // Only the first two semicolons divide the field, so the text may hold more of them:
        // "5;12;a;b" gives code 5, number 12 and text "a;b". With no semicolon at all, the whole
        // field is read as the code, the number is 0 and the text is empty.
        size_t s1 = a.find(';');
        size_t s2 = s1 == std::string_view::npos ? s1 : a.find(';', s1 + 1);
        f->action_code[i] = number_field(a.substr(0, s1));
        f->action_number[i] = s1 == std::string_view::npos ? 0
                                                            : (int32_t)std::strtoul(std::string(a.substr(s1 + 1, s2 - s1 - 1)).c_str(),
                                                                                    nullptr, 10);
        f->action_text[i] = text_field(s2 == std::string_view::npos ? std::string_view() : a.substr(s2 + 1));
    }
    return f;
}

// ---------------------------------------------------------------------------------------------
// filters.lst

int FilterLoadFilters(AcctRecord* acct)
{
    // Returns 0 when the file cannot be opened or no line buffer can be had, else 1, even for a
    // file without filters. Filters are added to whatever the list already holds; it is not
    // emptied first.
    if (!acct)
        return 0;
    std::string path = find_nocase(list_path(acct, "filters.lst"));
    FILE* in = PlatFopen(path.c_str(), "r");
    if (!in)
        return 0;
    UtilsStrBuf* buf = UtilsStrBufCreate();
    if (!buf)
    {
        std::fclose(in);
        return 0;
    }
    int n = UtilsStrBufReadLine(buf, in);
    std::string first = n > 0 ? UtilsStrBufData(buf) : "";
    while (!first.empty() && (first.back() == '\n' || first.back() == '\r'))
        first.pop_back();
    // The first line of the current format holds just the version number. Any other value,
    // including text that reads as 0, sends the file to the conversion.
    if (n <= 0 || std::strtol(first.c_str(), nullptr, 10) != FILTER_FORMAT_VERSION)
    {
        UtilsStrBufFree(buf);
        // Closed before the conversion, which reopens the same path and then replaces it.
        std::fclose(in);
        if (n <= 0)
            return 1; // an empty file: no filters
        filter_convert_old(acct, path.c_str());
        return 1;
    }
    while ((n = UtilsStrBufReadLine(buf, in)) > 0)
    {
        std::string line(UtilsStrBufData(buf), UtilsStrBufLength(buf));
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        if (line.empty())
            continue;
        FilterRecord* f = filter_parse_line(line.data(), line.size());
        if (!f)
        {
            // Filters read up to this point stay in the list, and the load still counts as done.
            log_alloc_error("FilterLoadFilters", (unsigned)sizeof(FilterRecord));
            break;
        }
        FilterListAppend(acct, f);
    }
    UtilsStrBufFree(buf);
    std::fclose(in);
    return 1;
}

int filter_convert_old(AcctRecord* acct, const char* path)
{
    if (!acct || !path)
        return 0;
    std::string backup = path;
    size_t slash = backup.find_last_of("/\\");
    // The copy lands in the same folder as the original: "/mail/filters.lst" gives
    // "/mail/FILTERS.15X".
    backup = (slash == std::string::npos ? std::string() : backup.substr(0, slash + 1)) + "FILTERS.15X";
    if (!FileDirFcopy(path, backup.c_str()))
        log_vwrite(1, 4, "filter_convert_old: Failed to copy [%s] to [%s]", path, backup.c_str());
    FILE* in = PlatFopen(path, "r");
    if (!in)
    {
        log_io_error(errno, "filter_convert_old", path);
        return 0;
    }
    UtilsStrBuf* buf = UtilsStrBufCreate();
    int count = 0;
    while (buf && UtilsStrBufReadLine(buf, in) > 0)
    {
        std::string line(UtilsStrBufData(buf), UtilsStrBufLength(buf));
        if (line.size() > 8191)
            line.resize(8191);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        std::string_view fl[15];
        if (field_split(line, fl, std::size(fl)) < std::size(fl))
            continue; // the first line of such a file, or a damaged one
        FilterRecord* f = filter_alloc_record();
        if (!f)
            break;
        std::string hook(fl[12]);
        f->description = dup(fl[0]);
        f->area[0] = text_field(fl[8]);
        f->search[0] = text_field(fl[9]);
        f->area[1] = dup("");
        f->search[1] = dup("");
        f->expression = dup("");
        // Field 1 chooses the direction: nonzero makes an outgoing filter, zero an incoming one.
        f->mask = number_field(fl[1]) ? FILTER_MASK_OUT_POST : FILTER_MASK_IN_POST;
        f->enabled = 1;
        f->type = FILTER_TYPE_SIMPLE;
        f->connective = 0;
        if (number_field(fl[6]))
        {
            // A leading "*" asks for a foreground hook and is not part of the command: "*run.cmd"
            // becomes a foreground hook with the text "run.cmd", while "run.cmd" becomes a
            // background one.
            if (!hook.empty() && hook[0] == '*')
                add_action(f, FILTER_ACT_HOOK_FORE, 0, hook.c_str() + 1);
            else
                add_action(f, FILTER_ACT_HOOK_BACK, 0, hook.c_str());
        }
        if (number_field(fl[5]))
            add_action(f, FILTER_ACT_CANNED_REPLY, 0, std::string(fl[11]).c_str());
        if (number_field(fl[4]))
            add_action(f, FILTER_ACT_FORWARD, 0, std::string(fl[10]).c_str());
        if (number_field(fl[14]))
            add_action(f, FILTER_ACT_BOUNCE, 0, std::string(fl[13]).c_str());
        int folder = number_field(fl[7]);
        // Fields 2 and 3 act as copy and delete flags. Both set make a move, 2 alone a copy, 3
        // alone a delete. The folder number is used just for move and copy.
        if (number_field(fl[2]))
            add_action(f, number_field(fl[3]) ? FILTER_ACT_MOVE : FILTER_ACT_COPY, folder, "");
        else if (number_field(fl[3]))
            add_action(f, FILTER_ACT_DELETE, 0, "");
        // add_action fills the text of the slots it uses; the others get an empty string here, as
        // in a record made by filter_parse_line.
        for (char*& t : f->action_text)
            if (!t)
                t = dup("");
        FilterListAppend(acct, f);
        count++;
    }
    UtilsStrBufFree(buf);
    std::fclose(in);
    // The current format replaces the old file at once (safe rewrite); the copy stays.
    filter_save(acct);
    return count;
}

int filter_save(AcctRecord* acct)
{
    if (!acct)
        return 0;
    // Held until the file is closed, so two saves cannot overlap and no filter is appended while
    // the text is being built. The mutex is also taken by FilterListAppend.
    MutexAcquire(acct->filters.mutex, -1);
    // An existing file in another letter case, such as FILTERS.LST, is rewritten under its own
    // name instead of gaining a second file beside it.
    std::string path = find_nocase(list_path(acct, "filters.lst"));
    std::string text;
    char num[32];
    std::snprintf(num, sizeof num, "%d\n", FILTER_FORMAT_VERSION);
    text += num;
    for (FilterRecord* f = FilterListFirst(acct); f; f = f->next)
    {
        if (f->expression && std::strlen(f->expression) > FILTER_EXPR_MAX)
            log_vwrite(1, 3, "filter_save: The expression of filter [%s] is longer than %d bytes and was cut",
                       f->description ? f->description : "", FILTER_EXPR_MAX);
        filter_line(f, &text);
    }
    int ok = 0;
    FILE* out = PlatSafeOpen(path.c_str(), "w");
    if (!out)
        log_io_error(errno, "filter_save", path.c_str());
    else
    {
        bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
        // The close is told whether all the bytes were written. The save counts as done only when
        // both the write and the close succeed.
        int rc = PlatSafeClose(out, written);
        ok = written && rc == 0;
        if (!ok)
            log_io_error(rc ? rc : EIO, "filter_save", path.c_str());
    }
    MutexRelease(acct->filters.mutex);
    return ok;
}

// The thread sets up its own Presentation Manager environment and message queue around the save
// and takes them down in reverse order.
void filter_save_thread(void* arg)
{
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    filter_save(static_cast<AcctRecord*>(arg));
    if (hmq)
        WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}

// Returns without waiting for the save, so the account must stay alive until the thread has
// finished. If no thread can be started, the save runs on the calling thread. The caller gets no
// result either way; failures appear in the log.
void FilterSaveFilters(AcctRecord* acct)
{
    if (!acct)
        return;
    if (PlatBeginThread(filter_save_thread, 65536, acct) < 0)
        filter_save(acct);
}

// ---------------------------------------------------------------------------------------------
// Start-up and shutdown

void FilterInit()
{
    log_write(4, 'I', "FilterInit");
    MutexCreate(&g_rexx_in, "rexxfiltin");
    MutexCreate(&g_rexx_out, "rexxfiltout");
}

void FilterClose()
{
    log_write(4, 'I', "FilterClose");
    // Storing the result of MutexClose keeps the global from holding on to the closed mutex's old
    // value.
    g_rexx_in = MutexClose(g_rexx_in);
    g_rexx_out = MutexClose(g_rexx_out);
}
