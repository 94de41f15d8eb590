// Applying filters to a message: the walk over the account's filters, the evaluation of one
// filter and the actions of a matching one.
#include "store/filter.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "address/addrbook.h"
#include "address/addrresolve.h"
#include "core/cnrrec.h"
#include "core/filedir.h"
#include "core/log.h"
#include "core/mainwin_hooks.h"
#include "core/msgbox.h"
#include "core/sem.h"
#include "core/settings.h"
#include "core/sound.h"
#include "core/utils_str.h"
#include "core/winops.h"
#include "format/assoc.h"
#include "format/attindex.h"
#include "format/decode.h"
#include "format/flowed.h"
#include "format/header.h"
#include "format/mime.h"
#include "platform/dos/dos.h"
#include "platform/pm/pm.h"
#include "store/acct.h"
#include "store/acct_load.h"
#include "store/boolexpr.h"
#include "store/external.h"
#include "store/folder.h"
#include "store/message.h"
#include "store/message_bounce.h"
#include "store/message_list.h"
#include "store/message_move.h"


namespace {

// Runs an account's filters on one message and carries out what the matching ones ask for.
// FilterMessage walks the list and FilterApplyOne takes a single filter; both fill a
// FilterEvalFrame through frame_open, pass it to do_filter and release it with frame_close.
// do_filter builds the expression, evaluates it against the message's file and on a match calls
// filter_hit, which works through the action slots and returns FILTER_RES bits. Path, expression,
// context and flags travel in the frame. Once FILTER_RES_DONE is set the record may be gone, so
// the message must not be touched again.
std::atomic<FilterPrintFn> g_filter_print{nullptr};

constexpr int kOpenMessageCmd = 1278;
// Two different masks are tested against these: filter_hit tests the mask of the running pass,
// while run_user_hook and the server deletion in do_filter test the filter's own mask.
constexpr uint32_t kIncoming = FILTER_MASK_IN_POST | FILTER_MASK_IN_PRE;
constexpr uint32_t kOutgoing = FILTER_MASK_OUT_PRE | FILTER_MASK_OUT_POST;

const char* nz(const char* s)
{
    return s ? s : "";
}

const char* describe(const FilterRecord* f)
{
    return f && f->description ? f->description : "";
}

// Null when the message lies in no folder; the entry points then return 0, and move_to and copy_to
// find no target.
AcctRecord* acct_of(const MessageRecord* msg)
{
    FolderRecord* folder = message_folder(msg);
    return folder ? folder->acct : nullptr;
}

// A failed stat leaves ok false with zero size and time, so two failures compare equal, while a
// file that vanished differs from the one that was there.
struct FileStamp
{
    bool ok = false;
    off_t size = 0;
    struct timespec mtime = {};
};

FileStamp stamp_of(const char* path)
{
    FileStamp s;
    struct stat st;
    if (path && ::stat(PlatPathResolve(path).c_str(), &st) == 0)
    {
        s.ok = true;
        s.size = st.st_size;
        s.mtime = st.st_mtim;
    }
    return s;
}

bool same_stamp(const FileStamp& a, const FileStamp& b)
{
    // The nanoseconds count too, so a rewrite that keeps the size within the same second can still
    // be noticed.
    return a.ok == b.ok && a.size == b.size && a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec;
}

// Whether rec is linked in the folder's list (pointers compared only: rec may be freed).
bool folder_holds(const FolderRecord* f, const MessageRecord* rec)
{
    if (!f)
        return false;
    for (const MessageRecord* m = f->first_msg; m && m != f->sentinel; m = m->next)
        if (m == rec)
            return true;
    return false;
}

// A user hook's serialising mutex: the named mutex made by FilterInit, opened by its name.
class HookLock
{
public:
    // A mutex that cannot be opened is logged and leaves handle_ at 0; the hook still runs and the
    // destructor then has nothing to undo.
    explicit HookLock(const char* name)
    {
        char full[512];
        message_ipc_make_name(full, sizeof full, "\\sem32", name);
        if (DosOpenMutexSem(full, &handle_) != NO_ERROR)
        {
            log_vwrite(1, 3, "filter_hit: mutex [%s] not found; the hook runs unserialised", full);
            handle_ = 0;
            return;
        }
        // Filters also run on the main thread, which answers sends while it waits.
        held_ = WinRequestMutexSem(handle_, SEM_INDEFINITE_WAIT) == NO_ERROR;
    }
    ~HookLock()
    {
        // Opening and acquiring can fail separately: the handle is closed whenever it was opened,
        // but released only if the wait succeeded.
        if (handle_)
        {
            if (held_)
                DosReleaseMutexSem(handle_);
            DosCloseMutexSem(handle_);
        }
    }
    // A copy would release and close the same handle a second time.
    HookLock(const HookLock&) = delete;
    HookLock& operator=(const HookLock&) = delete;

private:
    HMTX handle_ = 0;
    bool held_ = false;
};

// Actions 8 and 9: the program with the message file as its one argument, never a shell.
void run_user_hook(FilterEvalFrame* fr, const char* program, int foreground)
{
    if (!program || !*program || !fr->path)
        return;
    // The program text is one path; a double quote could not be passed inside it.
    if (std::strchr(program, '"'))
    {
        log_vwrite(1, 4, "filter_hit: Refused a program path holding a double quote [%s]", program);
        return;
    }
    FilterRecord* f = fr->filter;
    // The locks live until this function returns, so they cover the whole launch call, including
    // the wait for a foreground program. A filter with both kinds of mask takes the incoming lock
    // first; keep that order, since two threads taking them in opposite orders could block each
    // other for good.
    std::vector<std::unique_ptr<HookLock>> locks;
    if ((f->mask & kIncoming) && g_global.rexxserializeincoming)
        locks.push_back(std::make_unique<HookLock>("rexxfiltin"));
    if ((f->mask & kOutgoing) && g_global.rexxserializeoutgoing)
        locks.push_back(std::make_unique<HookLock>("rexxfiltout"));
    std::string quoted = std::string("\"") + program + "\"";
    // The program gets the file's real path, absolute, whatever its own working directory.
    std::string file = fr->path;
    // If the absolute path cannot be worked out, the relative one is passed on as it stands.
    if (!file.empty() && file[0] != '/')
    {
        std::error_code ec;
        std::filesystem::path abs = std::filesystem::absolute(file, ec);
        if (!ec)
            file = abs.string();
    }
    // Foreground: a related session the filter waits for; background: an independent one.
    ExternalStdLaunch(quoted.c_str(), file.c_str(), ".", foreground, foreground ? 0 : 1, 0, EXTERNAL_KIND_SCRIPT);
}

AcctReplyNode* find_canned_reply(AcctRecord* acct, const char* name)
{
    // The name is compared without regard to case and the first match wins; entries without a
    // description are passed over.
    for (AcctReplyNode* n = acct ? acct->reply_first : nullptr; n; n = n->next)
        if (n->description && !strcasecmp(n->description, nz(name)))
            return n;
    return nullptr;
}

// Action 13: the result bits of a move into the folder of that id.
uint32_t move_to(FilterEvalFrame* fr, int id)
{
    MessageRecord* msg = fr->message;
    AcctRecord* acct = acct_of(msg);
    FolderRecord* target = acct ? FolderFindById(acct->first_folder, id) : nullptr;
    if (!target)
    {
        log_vwrite(2, 3, "filter_hit: [%s] no folder with id [%d]; nothing moved", describe(fr->filter), id);
        return 0;
    }
    // Read before the move, because msg may no longer be valid afterwards.
    FolderRecord* source = msg->folder;
    uint32_t bits = FILTER_RES_DONE | FILTER_RES_MOVED;
    if (target == acct->trash)
        bits |= FILTER_RES_TRASH;
    if (target == acct->is_spam)
        bits |= FILTER_RES_SPAM;
    if (target == acct->is_dubious)
        bits |= FILTER_RES_DUBIOUS;
    // A message already in the target folder counts as moved: the caller gets the same bits, and
    // so stops in the same way, without a move being made.
    if (target == source)
        return bits;
    if (!MessageMoveMessage(MessageBuildList(nullptr, msg, 0), source, target, 0))
        return 0;
    // Success of the call does not settle what became of this message, so the folder lists are
    // searched for it. Found in the target gives the full bits, found in the source gives 0, and
    // found in neither gives FILTER_RES_DONE without FILTER_RES_MOVED.
    if (folder_holds(target, msg))
        return bits;
    if (folder_holds(source, msg))
        return 0; // the move failed: the message stays and filtering goes on
    // The file had vanished and its record went with it.
    return FILTER_RES_DONE;
}

// The original stays where it is, so no result bits are given and the following actions go on with
// it. An unknown folder id is passed over without a log entry.
void copy_to(FilterEvalFrame* fr, int id)
{
    MessageRecord* msg = fr->message;
    AcctRecord* acct = acct_of(msg);
    FolderRecord* target = acct ? FolderFindById(acct->first_folder, id) : nullptr;
    if (target)
        MessageCopyMessage(MessageBuildList(nullptr, msg, 0), msg->folder, target);
}

void set_subject(MessageRecord* msg, const char* text)
{
    // The order matters: the display data is released while the old subject is still in place, and
    // set up again only after the new text is stored and the normalised subject dropped.
    message_release_display(msg);
    message_set_text(msg, &msg->subject, nz(text));
    message_forget_norm_subject(msg);
    message_set_display(msg);
    if (msg->folder)
        msg->folder->dirty = 1;
    // Only a record of the folder now current needs redrawing, and one marked heap_record is left
    // out.
    if (msg->folder && msg->folder == g_folder_current && !msg->heap_record)
        if (HWND cnr = UtilsMainChild(UTILS_CNR_MESSAGES))
        {
            PRECORDCORE rec = PmRecordCore(&msg->core);
            UtilsRecordInvalidate(cnr, &rec, 1, 1);
        }
}

// Takes over the list and frees it here, so callers pass a fresh one and must not use it
// afterwards.
void distribute(FilterEvalFrame* fr, NameAndId* list, int incoming)
{
    if (list)
        FilterDistribute(fr->message, list, incoming);
    ParseFreeNameAndIdList(&list);
}

// The directory named by an action text (relative texts lie in the mail store).
std::string target_dir(const char* text)
{
    char* p = FileDirMakePath(FDK_MAILSTORE, nullptr, nullptr, text);
    std::string dir = p ? p : "";
    std::free(p);
    return dir;
}

// Claims a new file for name inside dir: "name", else "name-N.ext"; "" when none can be made.
std::string claim_file(const std::string& dir, const char* name)
{
    std::string base = name, ext;
    size_t dot = base.find_last_of('.');
    // The number goes before the last dot: "report.pdf" becomes "report-1.pdf" and "a.tar.gz"
    // becomes "a.tar-1.gz". A leading dot starts no extension, so ".profile" becomes ".profile-1".
    if (dot != std::string::npos && dot > 0)
    {
        ext = base.substr(dot);
        base.resize(dot);
    }
    // Tries the plain name and then the suffixes -1 to -999.
    for (int n = 0; n < 1000; n++)
    {
        std::string file = n ? base + "-" + std::to_string(n) + ext : base + ext;
        std::string path = dir + "/" + file;
        // O_EXCL makes the existence check and the creation one step, so two threads saving the
        // same name cannot both get it. The empty file stays behind as the claim, and the caller
        // must fill or delete it.
        int fd = ::open(PlatPathResolveNew(path.c_str()).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
        if (fd >= 0)
        {
            ::close(fd);
            return path;
        }
        // Only a name already taken is worth another number; other errors, such as a missing
        // directory, end the search.
        if (errno != EEXIST)
        {
            log_io_error(errno, "filter_save_attachments", path.c_str());
            return "";
        }
    }
    return "";
}

} // namespace

// Until a function is set here, the print action loads a null pointer and does nothing. The atomic
// lets one thread set it while another is filtering.
void FilterSetPrintFn(FilterPrintFn fn)
{
    g_filter_print.store(fn);
}

// ---------------------------------------------------------------------------------------------
// Expressions

void filter_build_expression(const FilterRecord* filter, std::string* out, int connective)
{
    if (!out)
        return;
    out->clear();
    if (!filter)
        return;
    auto term = [](const char* area, const char* text) {
        std::string a = nz(area), t = nz(text), s;
        if (!strcasecmp(a.c_str(), "<Whole Message>"))
            s = "(message=\"" + t + "\")";
        else if (!strcasecmp(a.c_str(), "<Header>"))
            s = "(header=\"" + t + "\")";
        else if (!strcasecmp(a.c_str(), "<Body>"))
            s = "(body=\"" + t + "\")";
        else if (!strcasecmp(a.c_str(), "<Attachment Names>"))
            s = "(attachment.name=\"" + t + "\")";
        else
        {
            // One trailing colon is dropped, so "Subject:" and "Subject" name the same header.
            if (!a.empty() && a.back() == ':')
                a.pop_back();
            s = "(header." + a + "=\"" + t + "\")";
        }
        if (s.size() > 2047)
            s.resize(2047);
        return s;
    };
    switch (filter->type)
    {
    case FILTER_TYPE_COMPLEX:
        *out = nz(filter->expression);
        break;
    // A term or its own negation holds for whatever the message contains, so this type goes
    // through the same evaluation as the others.
    case FILTER_TYPE_ALWAYS:
        *out = "h.s=\"a\" | !(h.s=\"a\")";
        break;
    case FILTER_TYPE_SIMPLE:
        *out = term(filter->area[0], filter->search[0]);
        if (connective >= 1)
        {
            // 2 means or, 3 means and not; 1 and values above 3 mean and.
            const char* joiner = connective == 2 ? " | " : connective == 3 ? " & !" : " & ";
            *out += joiner;
            *out += term(filter->area[1], filter->search[1]);
        }
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// Actions

int filter_save_attachments(FilterEvalFrame* fr, const char* dir_text)
{
    if (!fr || !fr->message || !fr->path || !dir_text || !*dir_text)
        return 0;
    std::string dir = target_dir(dir_text);
    struct stat st;
    // The directory is created only when stat cannot find it; if that fails too, nothing is saved.
    if (::stat(PlatPathResolve(dir.c_str()).c_str(), &st) != 0 && UtilsMkDir(dir.c_str()) != 0)
    {
        log_io_error(errno, "filter_save_attachments", dir.c_str());
        return 0;
    }
    std::vector<AttachInfo*> parts;
    BoolEvalContext* ctx = fr->ctx;
    // When the expression matched on particular attachments, only those are saved. They are copied
    // so that the loop below can free its entries without touching the context's own list.
    if (ctx && ctx->matched)
    {
        for (BoolAttachMatch* m = ctx->matched; m; m = m->next)
            if (m->info)
                parts.push_back(AssocAttachInfoCreate(m->info));
    }
    else
    {
        // Every part but the message's main text.
        AttachInfo* body = ParseMIMEGetBodyPart(fr->message, 0);
        // One scratch record is refilled by each find call, which is why every part to be kept is
        // copied before the next search.
        AttachInfo* info = AssocAttachInfoCreate(nullptr);
        const char* cursor = nullptr;
        char* name = info ? ParseMIMEFindFirstAttachment(&cursor, info, fr->message, fr->path) : nullptr;
        while (name)
        {
            // The main text is recognised by its position in the file: both its header and its
            // body must start at the same offsets.
            bool is_body = body && body->body_start == info->body_start && body->header_start == info->header_start;
            if (!is_body)
            {
                AttachInfo* copy = AssocAttachInfoCreate(info);
                // The name the search returned stands in where the part's own record has none.
                if (copy && (!copy->file_name || !*copy->file_name))
                    assoc_info_set(&copy->file_name, name);
                parts.push_back(copy);
            }
            std::free(name);
            name = ParseMIMEFindNextAttachment(&cursor, info);
        }
        AssocAttachInfoFree(info);
        AssocAttachInfoFree(body);
    }
    int saved = 0;
    // The former setting is put back after the loop, so no path between the two calls may return
    // early.
    int was = DecodeSetInteractive(0);
    for (AttachInfo* info : parts)
    {
        if (!info)
            continue;
        // The name comes from the message itself, so it goes through MIMESafeFileName before it is
        // joined to the directory.
        const char* raw = info->file_name && *info->file_name ? info->file_name : info->display_name;
        char* safe = MIMESafeFileName(raw, "attachment");
        std::string out = safe ? claim_file(dir, safe) : std::string();
        std::free(safe);
        if (!out.empty())
        {
            int rc = DecodeFile(info, fr->path, out.c_str(), 0);
            if (rc == DECODE_DONE)
            {
                // The decoded file must be complete first, as the deflowing works on the file just
                // written.
                if (info->flowed)
                    FormatFlowedDeflow(info, out.c_str());
                saved++;
            }
            else
            {
                log_vwrite(1, 4, "filter_save_attachments: DecodeFile [%d] for [%s]", rc, out.c_str());
                // claim_file has already created the file, so a failed decode would otherwise
                // leave an empty or partial one behind.
                DosDelete(out.c_str());
            }
        }
        AssocAttachInfoFree(info);
    }
    DecodeSetInteractive(was);
    return saved;
}

// Runs the slots in ascending order and returns the union of their result bits. Actions that set
// no bits, such as a copy or a new subject, let the next slot run.
uint32_t filter_hit(FilterEvalFrame* fr)
{
    if (!fr || !fr->message || !fr->filter)
        return 0;
    FilterRecord* f = fr->filter;
    MessageRecord* msg = fr->message;
    AcctRecord* acct = acct_of(msg);
    int tid = UtilsThreadId();
    int incoming = (fr->mask & kIncoming) ? 1 : 0;
    // Set by do_filter when the file already has an X-Filtered header. Replies, forwards, bounces,
    // distribution and the removals from books and groups are then skipped, which keeps filtered
    // mail from being sent round in circles.
    int prev = fr->previously_filtered;
    if (prev)
        log_vwrite(4, 1, "filter_hit(%02d)[%s]: previously filtered [%d]", tid, describe(f), prev);
    uint32_t flags = 0;
    int processed = 0;
    for (int slot = 0; slot < FILTER_ACTIONS; slot++)
    {
        // Tested before each slot because a move or deletion may have freed msg, which most of the
        // actions below use.
        if (flags & (FILTER_RES_DONE | FILTER_RES_STOP))
            break;
        int code = f->action_code[slot];
        int number = f->action_number[slot];
        const char* text = nz(f->action_text[slot]);
        if (code <= FILTER_ACT_NONE || code >= FILTER_ACT_COUNT)
            continue;
        processed++;
        switch (code)
        {
        case FILTER_ACT_SET_STATUS:
        {
            static const int kCodes[] = {MSG_STATUS_UNREAD, MSG_STATUS_READ, MSG_STATUS_REPLIED, MSG_STATUS_SPAM,
                                          MSG_STATUS_UNCLASSIFIED, MSG_STATUS_UNDELETEABLE};
            // The range test guards the table index; number 2, for example, picks
            // MSG_STATUS_REPLIED.
            if (number >= 0 && number <= 5)
            {
                MessageSetStatList(MessageBuildList(nullptr, msg, 0), kCodes[number]);
                flags |= FILTER_RES_STATUS;
            }
            break;
        }
        case FILTER_ACT_SET_PRIORITY:
            // Both bits are cleared first, so a change from high to low cannot leave the two set
            // together. 0 means low, 2 high and any other number normal.
            msg->flags &= ~(MSG_F_LOW | MSG_F_HIGH);
            MessageSetStatus(msg, number == 0 ? MSG_STATUS_LOW : number == 2 ? MSG_STATUS_HIGH : MSG_STATUS_NORMAL, 0);
            if (msg->folder)
                msg->folder->dirty = 1;
            break;
        case FILTER_ACT_SET_SUBJECT:
            set_subject(msg, text);
            break;
        case FILTER_ACT_PLAY_SOUND:
            // The mark sits on the filter, not on the message, so a batch of matching messages
            // plays the sound once for as long as the mark stays set.
            if (!f->sound_played)
            {
                SoundPlayFile(text);
                f->sound_played = 1;
            }
            break;
        case FILTER_ACT_OPEN:
            // Sent rather than posted: the call returns only after the window has handled the
            // command, so a later slot cannot move or delete msg in the meantime.
            if (HWND client = UtilsMainClient())
                WinSendMsg(client, WM_COMMAND, MPFROMSHORT(kOpenMessageCmd), MPFROMP(msg));
            break;
        case FILTER_ACT_PRINT:
            if (FilterPrintFn print = g_filter_print.load())
                print(UtilsMainClient(), MessageBuildList(nullptr, msg, 0), 1, *text ? text : nullptr);
            break;
        case FILTER_ACT_INFORM:
            if (!f->user_informed)
            {
                std::string caption = std::string("Filter - [") + nz(acct ? acct->name : nullptr) + "]";
                std::string note = std::string("The filter [") + describe(f) + "] has matched a message.";
                UtilsFyiBoxAsync(caption.c_str(), note.c_str());
                f->user_informed = 1;
            }
            break;
        case FILTER_ACT_HOOK_FORE:
        case FILTER_ACT_HOOK_BACK:
            run_user_hook(fr, text, code == FILTER_ACT_HOOK_FORE);
            break;
        case FILTER_ACT_CANNED_REPLY:
            if (!prev)
            {
                if (AcctReplyNode* n = find_canned_reply(acct, text))
                    FilterReply(msg, n->path, incoming);
                else
                    log_vwrite(2, 3, "filter_hit(%02d)[%s]: no canned reply [%s]", tid, describe(f), text);
            }
            break;
        case FILTER_ACT_FORWARD:
            if (!prev)
                FilterForward(msg, text, incoming);
            break;
        case FILTER_ACT_BOUNCE:
            if (!prev)
                BounceMessage(msg, text, nullptr, incoming ? BOUNCE_BY_FETCH_FILTER : BOUNCE_BY_FILTER);
            break;
        case FILTER_ACT_MOVE:
            // A failed move adds 0, so the next slot still runs on the message.
            flags |= move_to(fr, number);
            break;
        case FILTER_ACT_COPY:
            copy_to(fr, number);
            break;
        case FILTER_ACT_DELETE:
            // 0 deletes the local message, 1 asks for deletion on the server and 2 does both. The
            // server request counts only in an incoming pass, so 2 in another pass deletes just
            // the local message.
            if (number == 1 || number == 2)
                if (incoming)
                    flags |= FILTER_RES_DELE_SERVER;
            if (number == 0 || number == 2)
            {
                MessageDeleMessage(MessageBuildList(nullptr, msg, 0), 0, 0, 0, acct ? acct->true_del : 0);
                flags |= FILTER_RES_DONE | FILTER_RES_DELETED;
            }
            break;
        case FILTER_ACT_STOP:
            flags |= FILTER_RES_STOP;
            break;
        case FILTER_ACT_ADD_BOOK:
            FilterAddToBook(msg, number);
            break;
        case FILTER_ACT_ADD_GROUP:
            FilterAddToGroup(msg, text);
            break;
        case FILTER_ACT_DIST_BOOK:
            if (!prev)
            {
                AddrBook* book = AddrFindBook(number);
                if (book)
                    distribute(fr, AddrResolveList(0, nullptr, book, nullptr, 1), incoming);
                else
                    log_vwrite(2, 3, "filter_hit(%02d)[%s]: no address book [%d]", tid, describe(f), number);
            }
            break;
        case FILTER_ACT_DIST_GROUP:
            if (!prev && *text)
                distribute(fr, AddrResolveList(0, text, nullptr, nullptr, 1), incoming);
            break;
        case FILTER_ACT_REMOVE_BOOK:
            if (!prev)
                FilterRemoveFromBook(msg, number);
            break;
        case FILTER_ACT_REMOVE_GROUP:
            if (!prev)
                FilterRemoveGroup(msg, text);
            break;
        case FILTER_ACT_SAVE_ATTACH:
            filter_save_attachments(fr, text);
            break;
        default:
            // Takes back the count for a code that is in range but has no case here.
            processed--;
            break;
        }
    }
    log_vwrite(4, 1, "filter_hit(%02d)[%s]: n actions processed [%d]. retval [%#x]", tid, describe(f), processed,
               flags);
    return flags;
}

// ---------------------------------------------------------------------------------------------
// Evaluation

uint32_t do_filter(int* delete_server, FilterEvalFrame* fr)
{
    if (!fr || !fr->filter || !fr->message || !fr->filter->enabled)
        return 0;
    FilterRecord* f = fr->filter;
    MessageRecord* msg = fr->message;
    AcctRecord* acct = acct_of(msg);
    AcctBusyPointer busy(acct);
    MainWinSetAcctStatusText(" Filtering in progress...", acct);

    std::string expr;
    filter_build_expression(f, &expr, f->connective);
    UtilsStrReplace(&fr->expression, expr.c_str());
    // The frame is reused for each filter, so the path is looked up anew every time; an earlier
    // filter's actions may have changed it.
    std::free(fr->path);
    fr->path = nullptr;
    // The evaluation and the actions also open the file through the system's own calls: the
    // stored path as the system names it.
    if (char* stored = MessageFilefile(msg, 1))
    {
        fr->path = UtilsStrdup(PlatPathResolve(stored).c_str());
        std::free(stored);
    }

    uint32_t result = 0;
    if (fr->path && BoolEvalMessage(fr->path, fr->expression, fr->size_value, fr->ctx, acct))
    {
        // Read only after a match, and again for each matching filter, since a hook run by an
        // earlier one may have rewritten the headers.
        std::free(fr->x_filtered);
        fr->x_filtered = ParseGetHeaderLine(fr->path, "X-Filtered");
        fr->previously_filtered = fr->x_filtered ? 1 : 0;
        FileStamp before = stamp_of(fr->path);
        uint32_t flags = filter_hit(fr);
        log_vwrite(4, 1, "do_filter: filter_hit(%s) result [%#x]", describe(f), flags);
        // Overwritten at each match, so the frame ends up with the bits of the last matching
        // filter, not the union of all.
        fr->flags = flags;
        // A message moved or deleted is gone from this frame; otherwise a rewritten file makes
        // the record's attachment index stale.
        if (!(flags & FILTER_RES_DONE) && !same_stamp(before, stamp_of(fr->path)))
            msg->index_valid = 0;
        // Only ever set to 1 here, so a request from an earlier filter stands. The caller must set
        // the variable to 0 beforehand.
        if ((flags & FILTER_RES_DELE_SERVER) && (f->mask & kIncoming) && delete_server)
            *delete_server = 1;
        result = flags & (FILTER_RES_DONE | FILTER_RES_STOP);
    }
    MainWinUpdateStatusLine(UtilsMainClient(), 0);
    return result;
}

namespace {

// Sets up a frame for the message; false when the context cannot be made.
bool frame_open(FilterEvalFrame* fr, MessageRecord* msg, uint32_t mask)
{
    // Zeroed first so that frame_close can also run on a frame whose setup failed.
    std::memset(fr, 0, sizeof *fr);
    fr->message = msg;
    fr->mask = mask;
    if (!BoolEvalCreate(&fr->ctx))
        return false;
    // The size text is read as units of 1024 bytes: "12" gives 12288, and an empty or missing text
    // gives 0.
    fr->size_value = (int32_t)(std::atoi(nz(msg->size_text)) * 1024);
    fr->ctx->message = msg;
    if (!msg->attach_index || !*msg->attach_index)
        return true;
    // The record's attachment index holds file positions: it serves only the file it was made
    // from (a classifier may have rewritten the message since).
    bool current = msg->index_valid != 0;
    // With no recorded file size there is nothing to compare, and index_valid alone decides.
    if (current && msg->file_size)
    {
        char* stored = MessageFilefile(msg, 0);
        FileStamp now = stamp_of(stored);
        std::free(stored);
        current = now.ok && (uint64_t)now.size == msg->file_size;
    }
    if (current)
        fr->ctx->index = UtilsStrdup(msg->attach_index);
    else
    {
        // The context is told that the file changed and gets no index; clearing index_valid makes
        // the next pass refuse the old index as well.
        fr->ctx->file_changed = 1;
        msg->index_valid = 0;
    }
    return true;
}

// Frees what the frame owns but not the message or the filter, which it only points to. The flags
// stay readable.
void frame_close(FilterEvalFrame* fr)
{
    fr->ctx = BoolEvalFree(fr->ctx);
    std::free(fr->path);
    std::free(fr->expression);
    std::free(fr->x_filtered);
    fr->path = fr->expression = fr->x_filtered = nullptr;
}

} // namespace

uint32_t FilterMessage(MessageRecord* msg, uint32_t mask, int* delete_server)
{
    AcctRecord* acct = acct_of(msg);
    if (!acct || !acct->filters.enabled)
        return 0;
    FilterEvalFrame fr;
    if (!frame_open(&fr, msg, mask))
    {
        frame_close(&fr);
        return 0;
    }
    int evaluated = 0;
    for (FilterRecord* f = FilterListFirst(acct); f; f = f->next)
    {
        // A filter takes part when it is enabled, has one of the low five mask bits and shares a
        // bit with this pass: a filter mask of 0x05 runs in a pass of 0x04 but not in one of 0x02.
        if (!(f->mask & 0x1F) || !f->enabled || !((uint32_t)f->mask & mask))
            continue;
        fr.filter = f;
        fr.ctx->filter = f;
        // Must end the walk at once, as the message may have been moved or deleted. The filter
        // that ends it is not counted in evaluated.
        if (do_filter(delete_server, &fr))
            break;
        evaluated++;
    }
    uint32_t flags = fr.flags;
    frame_close(&fr);
    log_vwrite(4, 1, "FilterMessage(%02d): done. [%d] filters eval'd. Mask [%#x]", UtilsThreadId(), evaluated, mask);
    return flags;
}

// Neither the filter's mask nor the account's filters.enabled is consulted here, but do_filter
// still refuses a filter that is itself disabled.
uint32_t FilterApplyOne(MessageRecord* msg, FilterRecord* filter, int* delete_server)
{
    if (!acct_of(msg) || !filter)
        return 0;
    FilterEvalFrame fr;
    if (!frame_open(&fr, msg, FILTER_MASK_MANUAL))
    {
        frame_close(&fr);
        return 0;
    }
    fr.filter = filter;
    fr.ctx->filter = filter;
    do_filter(delete_server, &fr);
    uint32_t flags = fr.flags;
    frame_close(&fr);
    return flags;
}
