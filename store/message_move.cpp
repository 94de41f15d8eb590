// Moving, copying and deleting messages between folders.
#include "store/message_move.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/cnrrec.h"
#include "core/filedir.h"
#include "core/log.h"
#include "core/msgbox.h"
#include "core/utils_str.h"
#include "core/version.h"
#include "core/winops.h"
#include "format/bodycopy.h"
#include "format/header.h"
#include "store/acct.h"
#include "store/archive.h"
#include "store/folder.h"
#include "store/folder_ops.h"
#include "store/message.h"
#include "store/message_list.h"


namespace {

// Moves, copies, deletes, forgets and exports the messages of a list. The operations that change
// folders reserve the records through HeldRecords, free the list early and then work on the
// records still alive. A move goes file first, then the record, then the target's index, then the
// source's; if the target's index cannot be written, the files and records are sent back. A
// deletion for good writes the index before it removes the files, and one to the trash is handed
// to MessageMoveMessage. Rows of the message view are updated only for the folder on display, and
// a record is freed only after its row is gone.
constexpr int kMoveTries = 20;

bool exists(const std::string& path)
{
    // Any failure of access() gives false, so a file in a directory that cannot be searched counts
    // as absent too.
    return access(PlatPathResolve(path.c_str()).c_str(), F_OK) == 0;
}

std::string join(const FolderRecord* f, const std::string& name)
{
    // A folder without a path yields the bare name. The result uses backslashes and goes through
    // the PlatPathResolve functions before a system call gets it.
    std::string p = f->path ? f->path : "";
    if (!p.empty())
        p += '\\';
    return p + name;
}

// Claims dir\name exclusively (an empty file); when the name is taken, a new unique name with
// the extension "msg" is claimed instead. The claimed path, "" on failure (*err set).
std::string claim_target(const FolderRecord* target, const char* name, int* err)
{
    std::string dst = join(target, name);
    // O_EXCL makes the test and the creation one step, so two threads cannot both claim the same
    // name.
    int fd = open(PlatPathResolveNew(dst.c_str()).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0)
    {
        // Only the empty file is needed; it holds the name until the caller replaces or fills it.
        close(fd);
        return dst;
    }
    // Only a name already in use leads on to a new one. Other errors, such as a directory without
    // write permission, would hit a second name just the same.
    if (errno != EEXIST)
    {
        *err = errno;
        return "";
    }
    char* unique = FileDirUniqueFile(target->path ? target->path : "", "msg");
    if (!unique)
    {
        *err = ENOMEM;
        return "";
    }
    dst = unique;
    std::free(unique);
    // A name without a file behind it holds no claim, and the caller relies on the claimed file
    // being there, so this counts as a failure.
    if (!exists(dst))
    {
        *err = EACCES;
        return "";
    }
    return dst;
}

// Moves one message file into the target folder: a rename that never replaces, or a copy that
// is complete and flushed before the source goes. 0 (*dst the new path), or an errno value
// (ENOENT when the source has gone); on failure no target file is left behind.
int move_file(const std::string& src, const FolderRecord* target, const char* name, std::string* dst)
{
    std::string want = join(target, name);
    // The name is new in the target (no scan of its folder for other spellings: a name taken
    // in another case gets the exact name beside it, as the claim below would).
    APIRET rc = PlatMoveNew(src.c_str(), want.c_str());
    // The usual case: the message keeps its name and no placeholder is created.
    if (rc == NO_ERROR)
    {
        *dst = want;
        return 0;
    }
    // Tells a vanished source from a failed rename before anything is claimed. MessageMoveMessage
    // treats ENOENT as its own case and drops the record.
    if (!exists(src))
        return ENOENT;
    // Reported as EBUSY, one of the two errors for which MessageMoveMessage tries again.
    if (rc == ERROR_SHARING_VIOLATION)
        return EBUSY;
    int err = 0;
    // The claimed name may differ from the wanted one, which is why the caller takes the file name
    // from *dst and not from the old record.
    std::string claimed = claim_target(target, name, &err);
    if (claimed.empty())
        return err;
    // Replaces only the empty file just claimed.
    if (rename(PlatPathResolve(src.c_str()).c_str(), PlatPathResolve(claimed.c_str()).c_str()) == 0)
    {
        *dst = claimed;
        return 0;
    }
    err = errno;
    // rename() cannot cross file systems; in that case the file is moved by FileDirFmove.
    if (err == EXDEV)
        err = FileDirFmove(src.c_str(), claimed.c_str());
    if (err)
    {
        // Removes the placeholder, so that repeated attempts do not pile up empty files in the
        // target.
        DosDelete(claimed.c_str());
        return err;
    }
    *dst = claimed;
    return 0;
}

// Puts a moved file back where it was (the source name is free again).
int move_back(const std::string& from, const std::string& to)
{
    // The plain move is tried first; if it fails, the result of FileDirFmove decides what is
    // returned.
    if (DosMove(from.c_str(), to.c_str()) == NO_ERROR)
        return 0;
    return FileDirFmove(from.c_str(), to.c_str());
}

void free_list(MessageList* list)
{
    MessageFreeList(list);
}

std::vector<MessageRecord*> records_of(MessageList* list)
{
    // Keeps the order of the list and leaves out entries without a record. The vector is
    // independent of the entries, so the list may be freed afterwards.
    std::vector<MessageRecord*> out;
    for (MessageList* e = list; e; e = e->next)
        if (e->record)
            out.push_back(e->record);
    return out;
}

// The records of a list, each reserved until the end of the scope (the list is freed early).
// Records freed meanwhile by another thread are left out.
struct HeldRecords
{
    // Holds every record that was reserved, including those that have gone since, so that the
    // destructor releases exactly what the constructor reserved.
    std::vector<MessageRecord*> all;
    // Must be built before the list is freed, as it reads the records from the entries.
    explicit HeldRecords(MessageList* list) : all(records_of(list))
    {
        for (MessageRecord* m : all)
            message_reserve(m);
    }
    ~HeldRecords()
    {
        for (MessageRecord* m : all)
            message_release(m);
    }
    std::vector<MessageRecord*> live() const
    {
        // A snapshot: a record may still be taken out of its folder by another thread later, so
        // the callers check the result of message_remove as well.
        std::vector<MessageRecord*> out;
        for (MessageRecord* m : all)
            if (!message_gone(m))
                out.push_back(m);
        return out;
    }
    // A copy would release the same records a second time.
    HeldRecords(const HeldRecords&) = delete;
    HeldRecords& operator=(const HeldRecords&) = delete;
};

// Writes a folder's index; true when folder.bag was written. may_defer: a receive batch of the
// thread may take the write over (it is then written at the batch's flush).
bool write_index(FolderRecord* f, bool may_defer = false)
{
    if (f->id == FOLDER_ID_DROPBOX)
        return true; // the receiving folder keeps no index
    // A write that the batch takes over counts as done, so the caller does not start its undo.
    if (may_defer && message_receive_batch_defer(f))
        return true;
    // Set before the save; the callers' log texts rely on a folder whose save failed staying
    // dirty.
    f->dirty = 1;
    // The save's own result: another thread may mark the folder dirty again at any moment.
    return folder_save_folder_messages(f) != 0;
}

void refresh_folder(FolderRecord* f)
{
    folder_update_title(f);
    FolderSetState(f, -1);
}

void set_status_by_target(MessageRecord* m, const FolderRecord* target)
{
    // Outbox, sent and drafts folders give the message the status that belongs to them; in other
    // folders it keeps its own.
    if (target->id == FOLDER_ID_OUTBOX)
        MessageSetStatus(m, MSG_STATUS_QUEUED, 0);
    else if (target->id == FOLDER_ID_SENT)
        MessageSetStatus(m, MSG_STATUS_SENT, 0);
    else if (target->id == FOLDER_ID_DRAFTS)
        MessageSetStatus(m, MSG_STATUS_DRAFT, 0);
}

// Removes the rows of records that left the folder shown, or adds those that arrived.
void update_rows(FolderRecord* f, std::vector<MessageRecord*>& recs, bool add)
{
    // Only the current folder has rows in the message container, so for others there is nothing to
    // change.
    if (f != g_folder_current || recs.empty())
        return;
    HWND cnr = UtilsMainChild(UTILS_CNR_MESSAGES);
    if (!cnr)
        return;
    std::vector<PRECORDCORE> rows;
    // Records marked heap_record are passed over, as they are not rows of the container.
    for (MessageRecord* m : recs)
        if (!m->heap_record)
            rows.push_back(PmRecordCore(&m->core));
    if (rows.empty())
        return;
    if (add)
    {
        // A failure is only logged: the records are already in their new folder, and the rows
        // merely display that.
        if (!UtilsRecordAddArrayMtx(cnr, rows.data(), (int)rows.size(), 1, UtilsMainMsgListMutex()))
            log_vwrite(1, 5, "MessageMoveMessage: Adding [%d] records failed.", (int)rows.size());
    }
    else if (!UtilsRecordRemoveArrayMtx(cnr, rows.data(), (int)rows.size(), 1, 0, UtilsMainMsgListMutex()))
        log_vwrite(1, 2, "MessageMoveMessage: Removing [%d] records failed.", (int)rows.size());
}

// Selects and cursors the record that follows the last one leaving the shown folder, else the
// one before the first (records still in the list of the folder).
MessageRecord* neighbour_of(FolderRecord* f, const std::vector<MessageRecord*>& leaving)
{
    // Works on the next and prev links, so it has to run before the records are unlinked. In A B C
    // D with B and C leaving it picks D; with C and D leaving it picks B; with all four leaving it
    // returns NULL.
    if (leaving.empty() || !f->sentinel)
        return nullptr;
    // The neighbour of a leaving record may be leaving too, so each candidate is checked against
    // the whole set.
    auto gone = [&](MessageRecord* m) {
        for (MessageRecord* l : leaving)
            if (l == m)
                return true;
        return false;
    };
    // The chain closes on the sentinel, which is no message and ends the search in either
    // direction.
    for (MessageRecord* m = leaving.back()->next; m && m != f->sentinel; m = m->next)
        if (!gone(m))
            return m;
    for (MessageRecord* m = leaving.front()->prev; m && m != f->sentinel; m = m->prev)
        if (!gone(m))
            return m;
    return nullptr;
}

void select_record(MessageRecord* m)
{
    if (!m || m->heap_record)
        return;
    UtilsRecordSetEmphasis(UTILS_CNR_MESSAGES, 0, PmRecordCore(&m->core), CRA_SELECTED | CRA_CURSORED, 1);
}

// Logs a message file that cannot be found and asks whether to go on with the others.
bool ask_missing(const char* tag, const char* caption, const char* format, const char* path, const MessageRecord* m)
{
    // Without a path the bare file name is shown, and without that an empty text.
    const char* shown = path ? path : (m->file_name ? m->file_name : "");
    log_io_error(ENOENT, tag, shown);
    char text[600];
    // The format passed in must hold exactly one %s, for the path; a longer result is cut to fit
    // the buffer.
    std::snprintf(text, sizeof text, format, shown);
    return UtilsAskYesNo(HWND_DESKTOP, caption, text, 0) == 1;
}

// What the undo needs to put one message back: both paths and the name, status and flags it had
// before the move.
struct Moved
{
    MessageRecord* m;
    std::string from;      // source path
    std::string to;        // target path
    std::string old_name;
    int32_t old_status;
    uint32_t old_flags;
};

} // namespace

MessageList* message_list_from(MessageRecord* const* records, int count)
{
    MessageList* head = nullptr;
    MessageList* tail = nullptr;
    int n = 0;
    for (int i = 0; i < count; i++)
    {
        auto* e = static_cast<MessageList*>(std::calloc(1, sizeof(MessageList)));
        if (!e)
        {
            log_alloc_error("message_list_from", (unsigned)sizeof(MessageList));
            // All or nothing: when memory runs out the entries made so far are freed, and the
            // caller never gets a shortened list.
            MessageFreeList(head);
            return nullptr;
        }
        e->record = records[i];
        // Reserved for each entry separately, so the new list does not depend on the reservations
        // held by its maker.
        message_reserve(e->record);
        e->number = ++n;
        if (tail)
            tail->next = e;
        else
            head = e;
        tail = e;
    }
    // The head carries the count, which is known only now. Three records are first numbered 1, 2,
    // 3 and end as 3, 2, 3.
    if (head)
        head->number = n;
    return head;
}

int MessageMoveMessage(MessageList* list, FolderRecord* source, FolderRecord* target, int select_next)
{
    if (!list || !source || !target)
    {
        free_list(list);
        return 0;
    }
    // Moving to the same folder counts as success, with nothing touched.
    if (source == target)
    {
        free_list(list);
        return 1;
    }
    // The target's records have to be in memory before the first file moves, because new ones are
    // inserted among them and its index is then written.
    FolderLoadFolderMessages(target);
    if (!target->loaded)
    {
        log_vwrite(1, 5, "MessageMoveMessage: index of [%s] cannot be read; nothing moved",
                   target->path ? target->path : "");
        free_list(list);
        return 0;
    }
    // The order matters: reserve, select the live ones, then free the list. The reservations last
    // until the function returns.
    HeldRecords held(list);
    std::vector<MessageRecord*> recs = held.live();
    free_list(list);
    if (recs.empty())
        return 0;
    int tid = UtilsThreadId();
    bool to_trash = target->acct && target == target->acct->trash;
    int undeleteable = 0;
    std::vector<Moved> moved;
    std::vector<MessageRecord*> left_source; // moved, and files that disappeared
    std::vector<MessageRecord*> gone;
    // Found while all records are still linked in the source; after the loop their neighbours
    // could no longer be reached from them.
    MessageRecord* next_sel = select_next && source == g_folder_current ? neighbour_of(source, recs) : nullptr;
    for (MessageRecord* m : recs)
    {
        // The mark keeps a message only from the trash; a move to another folder goes ahead.
        if (to_trash && (m->flags & MSG_F_UNDELETEABLE))
        {
            undeleteable++;
            continue;
        }
        int found = 0;
        char* path = MessageFilefileStat(m, nullptr, &found);
        if (!path || found != 1 || !m->file_name)
        {
            // Answering no stops with this message, but the ones moved so far are still completed
            // below with index, rows and titles.
            bool go_on = ask_missing("MessageCopyMessage", "Message Move",
                                     "Move: Cannot access message file [%s]. \nContinue processing?", path, m);
            std::free(path);
            if (!go_on)
                break;
            continue;
        }
        std::string src = path;
        std::free(path);
        std::string dst;
        int rc = 0;
        // Only EACCES and EBUSY are tried again, with a pause of 100 ms after each failure: at
        // most 20 attempts, or about two seconds of waiting per message.
        for (int attempt = 0; attempt < kMoveTries; attempt++)
        {
            rc = move_file(src, target, m->file_name, &dst);
            if (rc == 0)
                break;
            log_vwrite(4, 4, "MessageMoveMessage(%02d): [%d] = FileDirFmove(%s, %s)", tid, rc, src.c_str(),
                       join(target, std::string(m->file_name)).c_str());
            if (rc != EACCES && rc != EBUSY)
                break;
            DosSleep(100);
        }
        if (rc == ENOENT)
        {
            log_vwrite(1, 3, "MessageMoveMessage(%02d): (rc = %03ld) File disappeared [%s]", tid, (long)rc, src.c_str());
            // Only the thread that takes the record out of the folder may free it. It goes into
            // both lists: left_source removes its row, gone frees it at the end.
            if (message_remove(source, m))
            {
                gone.push_back(m);
                left_source.push_back(m);
            }
            continue;
        }
        if (rc != 0)
        {
            // The size goes into the log only; -1 shows that the source was not there.
            long long size = exists(src) ? (long long)FileDirFileSize(src.c_str()) : -1;
            log_vwrite(1, 5, "MessageMoveMessage(%02d): (rc = %03ld) Failed to move file [%s] to [%s]. File size [%lld]",
                       tid, (long)rc, src.c_str(), join(target, std::string(m->file_name)).c_str(), size);
            continue;
        }
        // Taken before the name, folder and status change, as the undo restores these values.
        Moved mv{m, src, dst, std::string(m->file_name), m->status, m->flags};
        if (!message_remove(source, m))
        {
            // Another thread took the record out of the source meanwhile: a delete (the record is
            // in no folder) wins, and the file goes with it; otherwise the file goes back.
            log_vwrite(1, 3, "MessageMoveMessage(%02d): [%s] left [%s] meanwhile", tid, src.c_str(),
                       source->path ? source->path : "");
            if (!message_folder(m))
                DosDelete(dst.c_str());
            else if (int back = move_back(dst, src))
                log_io_error(back, "MessageMoveMessage (undo)", dst.c_str());
            continue;
        }
        left_source.push_back(m);
        // The move took only the plain file, so its packed twin is removed from the source here.
        if (source->compressed)
            DosDelete((src + ".gz").c_str());
        // The file may have received a new unique name in the target, and the record has to follow
        // it.
        message_set_text(m, &m->file_name, FileDirFileName(dst.c_str()));
        message_insert(target, m, nullptr);
        // The plain file goes only when packing reports 1; otherwise it stays as the message's
        // file.
        if (target->compressed && ArchiveCompressMsg(dst.c_str()) == 1)
            DosDelete(dst.c_str());
        set_status_by_target(m, target);
        moved.push_back(std::move(mv));
    }

    if (!moved.empty() && !write_index(target, source->id == FOLDER_ID_DROPBOX))
    {
        // The target's index is the commit point: every file goes back, every record returns
        // to the source with its name and status.
        log_vwrite(1, 5, "MessageMoveMessage(%02d): index of [%s] not written; [%d] messages stay in [%s]", tid,
                   target->path ? target->path : "", (int)moved.size(), source->path ? source->path : "");
        for (auto it = moved.rbegin(); it != moved.rend(); ++it)
        {
            MessageRecord* m = it->m;
            message_remove(target, m);
            if (target->compressed)
                DosDelete((it->to + ".gz").c_str());
            int rc = move_back(it->to, it->from);
            if (rc)
                log_io_error(rc, "MessageMoveMessage (undo)", it->to.c_str());
            // A file that could not go back keeps its target name, and its record is put back into
            // the target, so that record and file stay together.
            message_set_text(m, &m->file_name, rc ? FileDirFileName(it->to.c_str()) : it->old_name.c_str());
            m->flags = it->old_flags;
            m->status = it->old_status;
            message_insert(rc ? target : source, m, nullptr);
            message_set_status(m, MSG_STATUS_KEEP, 0);
            // A message that returned has not left, so its row must survive the update below.
            if (!rc)
                left_source.erase(std::find(left_source.begin(), left_source.end(), m));
        }
        // With the list empty, no arriving rows are added further down.
        moved.clear();
        next_sel = nullptr;
        // The target's records have changed again through the undo, so its index is written once
        // more.
        write_index(target);
    }
    if (!left_source.empty())
    {
        // Rows go before the next record is selected, so that the selection falls in a list
        // without the departed messages.
        update_rows(source, left_source, false);
        if (next_sel)
            select_record(next_sel);
        // Written after the target's index: an interruption between the two leaves a message
        // listed in both folders and not in neither. A failure here is not undone.
        if (!write_index(source))
            log_vwrite(1, 5, "MessageMoveMessage(%02d): index of [%s] not written; it stays dirty", tid,
                       source->path ? source->path : "");
    }
    if (!moved.empty())
    {
        std::vector<MessageRecord*> arrived;
        for (Moved& mv : moved)
            arrived.push_back(mv.m);
        update_rows(target, arrived, true);
    }
    // Last use of these records: their rows have been removed and the source's index no longer
    // needs them.
    for (MessageRecord* m : gone)
        message_free_record(m);
    refresh_folder(target);
    refresh_folder(source);
    if (undeleteable)
    {
        char text[160];
        // The second number counts all records of the request, so with two marked messages among
        // five it reads "2 of 5".
        std::snprintf(text, sizeof text, "%d of %d messages were not moved because they are marked as Undeleteable.",
                      undeleteable, (int)recs.size());
        UtilsFyiBoxAsync("Message Move", text);
    }
    // Reports that the request was carried through, also when single messages were passed over.
    return 1;
}

int MessageCopyMessage(MessageList* list, FolderRecord* source, FolderRecord* target)
{
    int tid = UtilsThreadId();
    log_vwrite(4, 1, "MessageCopyMessage(%02d): enter", tid);
    if (!list || !source || !target)
    {
        free_list(list);
        return 0;
    }
    HeldRecords held(list);
    std::vector<MessageRecord*> recs = held.live();
    free_list(list);
    FolderLoadFolderMessages(target);
    // Checked before the first copy is made, so a refusal leaves no files behind.
    if (!target->loaded)
    {
        log_vwrite(1, 5, "MessageCopyMessage: index of [%s] cannot be read; nothing copied",
                   target->path ? target->path : "");
        return 0;
    }
    // Pairs each new record with its file, so that both can be removed if the index cannot be
    // written.
    struct Copy
    {
        MessageRecord* made;
        std::string path;
    };
    std::vector<Copy> copies;
    AcctRecord* sacct = source->acct;
    AcctRecord* tacct = target->acct;
    for (MessageRecord* m : recs)
    {
        int found = 0;
        char* path = MessageFilefileStat(m, nullptr, &found);
        if (!path || found != 1 || !m->file_name)
        {
            bool go_on = ask_missing("MessageCopyMessage", "Message Copy",
                                     "Copy: Cannot access message file [%s]. \nContinue processing other messages?",
                                     path, m);
            std::free(path);
            if (!go_on)
                break;
            continue;
        }
        std::string src = path;
        std::free(path);
        int err = 0;
        // Claiming the name first keeps the copy from overwriting a message already in the target;
        // FileDirFcopy then fills the empty file.
        std::string dst = claim_target(target, m->file_name, &err);
        if (!dst.empty())
            err = FileDirFcopy(src.c_str(), dst.c_str());
        if (err)
        {
            // Removes the claimed file, whether still empty or partly filled. An empty dst means
            // that the claim itself failed.
            if (!dst.empty())
                DosDelete(dst.c_str());
            log_io_error(err, "MessageCopyMessage", src.c_str());
            char text[600];
            std::snprintf(text, sizeof text, "Failed to copy [%s] to [%s]", src.c_str(),
                          dst.empty() ? join(target, std::string(m->file_name)).c_str() : dst.c_str());
            if (!UtilsErrorBoxTitle("Message Copy Failure", text, "Continue?"))
                break;
            continue;
        }
        int status = m->status;
        // The copy is marked as sent when a draft goes from its account's drafts to the outbox,
        // and whenever the target is the account's sent folder. The original keeps its status.
        if ((status == MSG_STATUS_DRAFT && sacct && source == sacct->drafts && target == sacct->outbox) ||
            (tacct && target == tacct->sent))
            status = MSG_STATUS_SENT;
        MessageRecord* made = FolderAddMessage(target, target->path, FileDirFileName(dst.c_str()), status, 0);
        if (!made)
        {
            log_vwrite(1, 5, "MessageCopyMessage(%02d): [%s] could not be filed in [%s]", tid, dst.c_str(),
                       target->path ? target->path : "");
            // A file without a record would show up as an unknown message later, so it is removed
            // and the next message is tried.
            DosDelete(dst.c_str());
            continue;
        }
        // Takes the selection, cursor and source marks off the original's row once its copy is
        // made.
        if (!m->heap_record && source == g_folder_current)
            UtilsRecordSetEmphasis(UTILS_CNR_MESSAGES, 0, PmRecordCore(&m->core),
                                   CRA_SELECTED | CRA_CURSORED | CRA_SOURCE, 0);
        copies.push_back({made, dst});
    }
    if (!copies.empty() && !write_index(target, source->id == FOLDER_ID_DROPBOX))
    {
        // Copies that no index lists would come back as duplicates at the next re-index.
        log_vwrite(1, 5, "MessageCopyMessage(%02d): index of [%s] not written; [%d] copies removed", tid,
                   target->path ? target->path : "", (int)copies.size());
        for (Copy& c : copies)
        {
            // The record must be out of the folder before it is freed; its file goes last.
            message_remove(target, c.made);
            message_free_record(c.made);
            DosDelete(c.path.c_str());
        }
        copies.clear();
        write_index(target);
    }
    if (!copies.empty())
    {
        std::vector<MessageRecord*> made;
        for (Copy& c : copies)
            made.push_back(c.made);
        update_rows(target, made, true);
    }
    // Only the target is refreshed, as copying leaves the source's messages in place.
    refresh_folder(target);
    return (int)copies.size();
}

int MessageDeleMessage(MessageList* list, int ask, int select_next, int progress, int for_good)
{
    (void)progress;
    // The reservations last through the call of MessageMoveMessage as well, which takes its own on
    // top.
    HeldRecords held(list);
    std::vector<MessageRecord*> recs = held.live();
    if (ask)
    {
        std::vector<MessageRecord*> kept;
        for (MessageRecord* m : recs)
        {
            // Only with ask are open windows dealt with. A no leaves this message out of the
            // deletion and its composition window open.
            if (message_comp_win(m))
            {
                char text[600];
                std::snprintf(text, sizeof text,
                              "A Composition window is open for message [%s].\nDeleting the message also deletes the "
                              "Composition.\nReally delete the message?",
                              m->subject_disp ? m->subject_disp : (m->subject ? m->subject : ""));
                if (UtilsAskYesNo(HWND_DESKTOP, "Delete the Reply Message?", text, 0) != 1)
                    continue;
                // Posted and not sent, so this thread goes on without waiting for the window to
                // close.
                WinPostMsg(message_comp_win(m), WM_CLOSE, MPVOID, MPVOID);
            }
            if (message_read_win(m))
                WinPostMsg(message_read_win(m), WM_CLOSE, MPVOID, MPVOID);
            kept.push_back(m);
        }
        recs.swap(kept);
    }
    if (recs.empty())
    {
        free_list(list);
        return 0;
    }
    // The folder of the first record is taken as the source for the whole list.
    FolderRecord* source = recs.front()->folder;
    if (!source)
    {
        free_list(list);
        return 0;
    }
    // The high bit means that the key is down. Shift turns the choice round: a delete to the trash
    // becomes final, and a final one goes to the trash.
    if (WinGetKeyState(HWND_DESKTOP, VK_SHIFT) & 0x8000)
        for_good = !for_good;
    AcctRecord* acct = source->acct;
    FolderRecord* trash = acct ? acct->trash : nullptr;
    // Messages already in the trash are deleted for good whatever for_good says.
    if (source != trash && !for_good)
    {
        if (!trash)
        {
            log_vwrite(1, 5, "MessageDeleMessage: no Trash folder for [%s]; nothing deleted",
                       acct && acct->name ? acct->name : "");
            free_list(list);
            return 0;
        }
        free_list(list);
        // A new list is needed because the questions above may have taken records out.
        // MessageMoveMessage frees it.
        MessageList* rest = message_list_from(recs.data(), (int)recs.size());
        if (!rest)
        {
            log_vwrite(1, 4, "MessageDeleMessage: Memory Allocation failed");
            UtilsErrorNote("MessageDeleMessage", "Memory Allocation: malloc() failed");
            return 0;
        }
        return MessageMoveMessage(rest, source, trash, select_next) ? (int)recs.size() : 0;
    }
    free_list(list);

    // For good: the index without the records is written first, then the files go.
    std::vector<MessageRecord*> deleted;
    std::vector<FolderRecord*> held_in; // the folder each file was found in
    std::vector<std::string> paths;
    MessageRecord* next_sel = nullptr;
    for (MessageRecord* m : recs)
    {
        // Marked messages are passed over without a question and are not in the returned count.
        if (m->flags & MSG_F_UNDELETEABLE)
            continue;
        if (!m->file_name)
        {
            log_vwrite(1, 3, "MessageDeleMessage: Already deleted?");
            continue;
        }
        // Remembered per message, so that the removal below succeeds only if the record is still
        // in the folder where its file was found.
        FolderRecord* at = message_folder(m);
        int found = 0;
        // A file that is gone already (taken by a drop target) leaves its record to go too.
        char* path = MessageFilefileStat(m, nullptr, &found);
        if (!path)
        {
            bool go_on = ask_missing("MessageDeleMessage", "Message Delete",
                                     "Delete: Cannot access message file [%s].\nContinue processing other messages?",
                                     path, m);
            std::free(path);
            if (!go_on)
                break;
            continue;
        }
        paths.emplace_back(path);
        std::free(path);
        deleted.push_back(m);
        held_in.push_back(at ? at : source);
    }
    // Found before the records are unlinked, as neighbour_of follows their links.
    if (select_next && source == g_folder_current)
        next_sel = neighbour_of(source, deleted);
    // A record another thread moved or took out meanwhile is that thread's, with its file.
    for (size_t i = deleted.size(); i-- > 0;)
        if (!message_remove(held_in[i], deleted[i]))
        {
            // The walk runs backwards, so erasing here shifts only entries already dealt with.
            // held_in can stay as it is, because its lower positions still match.
            deleted.erase(deleted.begin() + (long)i);
            paths.erase(paths.begin() + (long)i);
        }
    if (!deleted.empty() && !write_index(source))
        log_vwrite(1, 5, "MessageDeleMessage: index of [%s] not written; it stays dirty",
                   source->path ? source->path : "");
    for (const std::string& p : paths)
    {
        // In a compressed folder the message may lie packed under the same name, so that file goes
        // too.
        if (source->compressed)
            DosDelete((p + ".gz").c_str());
        APIRET rc = DosDelete(p.c_str());
        // A file that was already gone is no error; only one that still exists after the attempt
        // is logged.
        if (rc != NO_ERROR && rc != ERROR_FILE_NOT_FOUND && exists(p))
            log_io_error(EIO, "MessageDeleMessage (remove)", p.c_str());
    }
    // The rows refer to the records, so they must be out of the container before
    // message_free_record runs.
    update_rows(source, deleted, false);
    if (next_sel)
        select_record(next_sel);
    for (MessageRecord* m : deleted)
        message_free_record(m);
    refresh_folder(source);
    return (int)deleted.size();
}

int MessageForgetMessages(MessageList* list)
{
    HeldRecords held(list);
    std::vector<MessageRecord*> recs = held.live();
    free_list(list);
    FolderRecord* source = nullptr;
    std::vector<MessageRecord*> gone;
    for (MessageRecord* m : recs)
    {
        int found = 0;
        // Only found is of interest here, so the returned path is freed at once.
        std::free(MessageFilefileStat(m, nullptr, &found));
        FolderRecord* at = message_folder(m);
        // Left alone are messages whose file is there, records in no folder and records of another
        // folder than the first one accepted, since a single index is written at the end.
        if (found || !at || (source && at != source))
            continue;
        source = at;
        if (message_read_win(m))
            WinPostMsg(message_read_win(m), WM_CLOSE, MPVOID, MPVOID);
        // A record that another thread took out first is not freed here.
        if (message_remove(at, m))
            gone.push_back(m);
    }
    // Nothing was removed, so the index and the display stay as they are.
    if (gone.empty())
        return 0;
    if (!write_index(source))
        log_vwrite(1, 5, "MessageForgetMessages: index of [%s] not written; it stays dirty",
                   source->path ? source->path : "");
    update_rows(source, gone, false);
    for (MessageRecord* m : gone)
        message_free_record(m);
    refresh_folder(source);
    return (int)gone.size();
}

namespace {

// Appends a temporary text file to out in lines of up to 1,024 bytes and removes it; a text
// without a final line end (a part's last line) still ends its line, so the next one starts
// on a line of its own.
bool copy_text_file(char* tmp, FILE* out)
{
    // No text to add counts as success, so a message without this part does not fail the export.
    if (!tmp)
        return true;
    bool ok = true;
    if (FILE* in = PlatFopen(tmp, "r"))
    {
        char line[1025];
        // True at the start, so an empty file adds no line end.
        bool ended = true;
        while (std::fgets(line, sizeof line, in))
        {
            if (std::fputs(line, out) < 0)
                ok = false;
            // A line over 1,024 bytes arrives in several pieces; what counts is how the last piece
            // read ends.
            size_t n = std::strlen(line);
            ended = n && line[n - 1] == '\n';
        }
        if (!ended && std::fputs("\n", out) < 0)
            ok = false;
        std::fclose(in);
    }
    // The temporary file and its name belong to this function and go even when writing failed.
    DosDelete(tmp);
    std::free(tmp);
    return ok;
}

void export_ask(MessageList* list, const char* title, bool append)
{
    const char* tag = append ? "MessageAppend" : "MessageSave";
    log_vwrite(4, 1, "%s: enter", tag);
    char* path = UtilsFileOpenDialog(UtilsMainFrame(), title, "");
    if (!path)
    {
        free_list(list);
        return;
    }
    // Saving asks before it replaces a file, appending asks before it creates one. A refusal frees
    // the path and sets it to NULL, so the clean-up at the end serves both outcomes.
    bool there = exists(path);
    if (!append && there && !UtilsAskOkCancel(HWND_DESKTOP, path, "File aready exists. Overwrite?"))
        path = (std::free(path), nullptr);
    else if (append && !there && !UtilsAskOkCancel(HWND_DESKTOP, path, "File does not exist. Create?"))
        path = (std::free(path), nullptr);
    if (path && !message_export(list, path, append))
    {
        // Some failures leave errno at 0; EIO is then logged in its place.
        log_io_error(errno ? errno : EIO, tag, path);
        UtilsInfoBox(VersionGetProductName(),
                     append ? "File could not be opened for text output.  It is possible that you are trying to "
                              "write a long filename to a FAT drive, or the disk or file is write protected."
                            : "File could not be opened for text output.  It is possible that you are trying to "
                              "write a long filename to a FAT drive, or the disk is write protected.");
    }
    std::free(path);
    // message_export only reads the list, so it is freed here on the normal way out too.
    free_list(list);
}

} // namespace

int message_export(MessageList* list, const char* path, int append)
{
    if (!path)
        return 0;
    // Each way of opening has its own close at the end: fclose for appending, PlatSafeClose for a
    // new file.
    FILE* out = append ? PlatFopen(path, "a") : PlatSafeOpen(path, "w");
    if (!out)
        return 0;
    bool ok = true;
    for (MessageRecord* m : records_of(list))
    {
        int found = 0;
        char* file = MessageFilefileStat(m, nullptr, &found);
        // Only found matters, as the parser functions below take the record itself.
        std::free(file);
        if (found != 1)
            continue;
        AcctRecord* acct = m->folder ? m->folder->acct : nullptr;
        // With view_full the header comes first, followed by an empty line, then the body.
        if (acct && acct->view_full)
        {
            // The copy stands before "&& ok" so that it runs even after an earlier failure; its
            // temporary file would otherwise be left behind.
            ok = copy_text_file(ParseCopyHeaderToFile(m, nullptr), out) && ok;
            ok = std::fputs("\n", out) >= 0 && ok;
        }
        ok = copy_text_file(ParseMIMECopyBody(m, PARSE_BODY_PLAIN_HTMLIZE, 0, 0, nullptr), out) && ok;
    }
    // Buffered text may fail to reach the disk only at the close, so its result counts along with
    // that of the writes.
    if (append)
        return std::fclose(out) == 0 && ok ? 1 : 0;
    // PlatSafeClose is told whether all writes succeeded, and its own result decides the return
    // value together with ok.
    return PlatSafeClose(out, ok) == 0 && ok ? 1 : 0;
}

void MessageSave(MessageList* list)
{
    export_ask(list, "Choose File To Save To", false);
}

void MessageAppend(MessageList* list)
{
    export_ask(list, "Choose File to Append", true);
}

void MessageMissingFileNote(const char* caption, const char* path)
{
    char text[1024];
    // A NULL path is shown as empty brackets, and a text too long for the buffer is cut.
    std::snprintf(text, sizeof text,
                  "%s could not open the file [%s]. It is possible that the file exists and %s has just lost track of "
                  "it. If you wish, Re-Index the folder and then view the message again.",
                  VersionGetProductName(), path ? path : "", VersionGetProductName());
    UtilsErrorNoteTitle("Missing Message File", caption, text);
}
