// Re-indexing folders from their message files, for one folder or every folder of an account,
// and the emptying of a folder.
#include "store/folder_reindex.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "core/filedir.h"
#include "core/log.h"
#include "core/msgbox.h"
#include "core/rbt.h"
#include "core/sem.h"
#include "core/settings.h"
#include "core/timer.h"
#include "core/utils_str.h"
#include "core/winops.h"
#include "format/attindex.h"
#include "format/header.h"
#include "store/acct.h"
#include "store/acct_load.h"
#include "store/archive.h"
#include "store/folder.h"
#include "store/folder_ops.h"
#include "store/message.h"
#include "store/message_list.h"
#include "store/message_move.h"


namespace {

// Work order for one re-index thread. start_reindex allocates it and reindex_thread deletes it
// when the folder is done; if the thread cannot be started, start_reindex deletes it itself.
struct ReindexJob
{
    FolderRecord* folder;
    int quiet;
};

// Order of the tree of names already seen in the cross-check. Case is ignored, so "A.msg" and
// "a.msg" count as one file. Both names must be non-NULL, which is why the cross-check skips
// records without a name before it searches.
int cmp_name(const void* key, const void* item, void*)
{
    auto* a = static_cast<const MessageRecord*>(key);
    auto* b = static_cast<const MessageRecord*>(item);
    return strcasecmp(a->file_name, b->file_name);
}

// Status given to a file that has no record yet. It follows from the folder alone: a file found in
// the Outbox is taken in as queued, one in an ordinary folder as unread.
int status_for(const FolderRecord* f)
{
    switch (f->id)
    {
    case FOLDER_ID_DRAFTS: return MSG_STATUS_DRAFT;
    case FOLDER_ID_OUTBOX: return MSG_STATUS_QUEUED;
    case FOLDER_ID_SENT: return MSG_STATUS_SENT;
    default: return MSG_STATUS_UNREAD;
    }
}

bool all_mode(const AcctRecord* acct)
{
    return acct && acct->reindex[REINDEX_W_ALL];
}

// Re-reads a record's headers (REINDEX_EXTENDED_1).
void refresh_headers(MessageRecord* m, const char* path)
{
    // The cached headers go before the file is parsed again. If the parse fails, the function
    // returns with the cache gone but the header fields, display texts and size as they were.
    message_free_header_cache(m);
    if (!ParseMsgheader(m, path, 0))
        return;
    HeaderInfo* info = nullptr;
    if (!ParseHeaderInfoReset(&info))
        return;
    if (ParseFillInAllHeaderInfo(m, path, info))
    {
        // The display data is released before the header fields are replaced and set again
        // afterwards, so that it matches the new fields.
        message_release_display(m);
        message_set_header_fields(m, info);
        message_set_display(m);
    }
    ParseHeaderInfoFree(info);
    // Runs even when the header fields could not be filled in, so the size and its text still
    // follow the file on disk.
    m->file_size = FileDirFileSize(path);
    char buf[32];
    UtilsFormatSizeK((long long)m->file_size, buf, sizeof buf);
    message_set_text(m, &m->size_text, buf);
}

// The end of an all-folders run (the caller holds the account's re-index mutex).
void finish_all(AcctRecord* acct, bool declined)
{
    acct->reindex[REINDEX_W_RUNNING] = 0;
    acct->prom_reindex = acct->reindex[REINDEX_W_SAVED_PROMPT];
    acct->reindex[REINDEX_W_ALL] = 0;
    acct->reindex[REINDEX_W_IN_PROGRESS] = 0;
    AcctStartTimer(acct);
    bool other = false;
    // The CPU priority is left alone while another account still has an all-folders run in
    // progress.
    for (AcctRecord* a = acct_list_first(); a; a = acct_list_next(a))
        if (a != acct && a->reindex[REINDEX_W_IN_PROGRESS])
            other = true;
    if (!other)
        UtilsSetCPUPriority(acct->reindex[REINDEX_W_SAVED_PRIORITY]);
    if (!declined)
    {
        char text[300];
        std::snprintf(text, sizeof text, "All Folder Re-indexing Complete for Account [%s]",
                      acct->name ? acct->name : "");
        UtilsFyiBoxAsync("All Folder Re-index", text);
    }
}

// End of one folder's re-index: the account's running count and the all-folders bookkeeping.
// The run ends with the last folder once every folder has been started (in-progress word 2).
void reindex_done(AcctRecord* acct, bool declined)
{
    if (!acct)
        return;
    MutexAcquire(acct->reindex_mutex, -1);
    acct->reindex[REINDEX_W_RUNNING]--;
    // Wakes folder_reindex_all, which may be waiting for a free place below the thread limit.
    EventSemSet(acct->reindex_event);
    // While the in-progress word is still 1, a count of 0 only means that the folders started so
    // far are done. The run is then ended by a later folder or by folder_reindex_all_wrapper.
    if (acct->reindex[REINDEX_W_ALL] && acct->reindex[REINDEX_W_RUNNING] <= 0 &&
        acct->reindex[REINDEX_W_IN_PROGRESS] == 2)
        finish_all(acct, declined);
    else if (acct->reindex[REINDEX_W_RUNNING] < 0)
        acct->reindex[REINDEX_W_RUNNING] = 0;
    MutexRelease(acct->reindex_mutex);
}

void reindex_thread(void* arg)
{
    auto* job = static_cast<ReindexJob*>(arg);
    HAB hab = WinInitialize(0);
    // The re-index can show message boxes, and a PM thread needs a message queue of its own for
    // that. The queue is destroyed before the anchor block it was created with.
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    folder_reindex_quiet(job->folder, job->quiet);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    delete job;
}

// Starts the thread; the running count was raised by the caller.
int start_reindex(FolderRecord* folder, int quiet)
{
    auto* job = new ReindexJob{folder, quiet};
    // On failure no thread will ever report back, so the caller's raise is taken back here through
    // reindex_done. In an all-folders run this can also be the call that ends the run.
    if (PlatBeginThread(reindex_thread, 64 * 1024, job) < 0)
    {
        delete job;
        reindex_done(folder->acct, true);
        return 0;
    }
    return 1;
}

void raise_running(AcctRecord* acct)
{
    MutexAcquire(acct->reindex_mutex, -1);
    acct->reindex[REINDEX_W_RUNNING]++;
    MutexRelease(acct->reindex_mutex);
}

void empty_thread(void* arg)
{
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    FolderEmptyFolder(static_cast<FolderRecord*>(arg), 1);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}

} // namespace

void folder_reindex(FolderRecord* f)
{
    folder_reindex_quiet(f, 0);
}

// Does the whole job on the calling thread: drops stale records, files new messages, refreshes
// known ones if configured, then saves the index. A compressed folder is unpacked for the
// duration. Each return after the NULL check goes through reindex_done.
void folder_reindex_quiet(FolderRecord* f, int quiet)
{
    if (!f)
        return;
    AcctRecord* acct = f->acct;
    int tid = UtilsThreadId();
    const char* fname = f->name ? f->name : "";
    log_vwrite(4, LOG_TYPE_INFO, "folder_reindex(%02d): Folder [%s]", tid, fname);
    bool all = all_mode(acct);
    // No question in quiet mode or in an all-folders run, where FolderReindexAllFolders has
    // already asked once for all folders.
    bool prompt = acct && acct->prom_reindex && !all && !quiet;
    if (prompt &&
        !UtilsAskOkCancel(HWND_DESKTOP, "Folder Re-Index", "This may be a very time consuming process. Continue?"))
    {
        reindex_done(acct, true);
        return;
    }
    if (acct)
    {
        // Waits until the account neither fetches nor receives, so that the re-index does not
        // begin in the middle of a transfer. An interrupted sleep gives up before the folder has
        // been touched.
        while (__atomic_load_n(&acct->fetch_count, __ATOMIC_ACQUIRE) > 0 ||
               __atomic_load_n(&acct->receiving_count, __ATOMIC_ACQUIRE) > 0)
            if (DosSleep(1) == ERROR_INTERRUPT)
            {
                reindex_done(acct, true);
                return;
            }
        // In an all-folders run the timer is stopped once by the wrapper and restarted by
        // finish_all. A single folder handles its own, here and at the end.
        if (!all)
            AcctStopTimer(acct);
    }
    AcctBusyPointer busy(acct);
    FolderSetState(f, 5);
    UtilsTimer* timer = UtilsTimerInit();
    int old_priority = UtilsSetCPUPriority(1);
    std::string errors = std::string("Folder Re-Index - <") + fname + ">\n\n";

    FolderLoadFolderMessages(f);
    bool compressed = f->compressed;
    if (compressed)
    {
        UtilsTimerReset(timer);
        ArchiveDecompressFolder(f, all ? 0 : 1);
        // With the flag off, the steps below treat the folder as one of plain files, and newly
        // filed messages stay plain until the whole folder is compressed again. The local copy
        // remembers that this has to happen.
        f->compressed = 0;
        log_vwrite(2, LOG_TYPE_INFO, "folder_reindex(%02d): Decompressed the folder in [%1.2f] seconds.", tid,
                   UtilsTimerElapsed(timer));
    }

    // Cross-check: records whose file is gone and second records of one file leave the index.
    // Only records are dropped: a file is never removed or moved here.
    UtilsTimerReset(timer);
    RbtTree* seen = rbt_create(cmp_name, nullptr, nullptr);
    // Collects records with a missing file as well as second records. They are removed only after
    // the walk, because the loop still needs the next pointer of the record it stands on.
    std::vector<MessageRecord*> pruned;
    int checked = 0;
    FolderMtxAcquire(f, -1);
    for (MessageRecord* m = f->first_msg; m && m != f->sentinel; m = m->next)
    {
        if (!m->file_name)
        {
            log_vwrite(1, LOG_TYPE_NOTICE, "folder_reindex(%02d): Invalid filename [%s/NULL]", tid,
                       f->path ? f->path : "");
            continue;
        }
        checked++;
        int found = 0;
        char* path = MessageFilefileStat(m, nullptr, &found);
        std::free(path);
        // The first record of a file wins. With records A.msg, a.msg and B.msg, where B.msg is
        // gone from disk, A.msg is kept and the other two are pruned: checked is 3 and pruned
        // holds 2.
        if (!found || (seen && rbt_find(seen, m)))
        {
            log_vwrite(4, LOG_TYPE_INFO, "folder_reindex(%02d): Pruning [%s]", tid, (const char*)m->file_name);
            pruned.push_back(m);
            f->dirty = 1;
        }
        else if (seen && rbt_insert(seen, m) != m)
            log_vwrite(1, LOG_TYPE_FATAL, "folder_reindex(%02d): rbt_insert() failed", tid);
    }
    FolderMtxRelease(f);
    log_vwrite(4, LOG_TYPE_INFO, "folder_reindex(%02d)[%s]: Tree count [%d]", tid, fname, seen ? rbt_count(seen) : 0);
    log_vwrite(2, LOG_TYPE_INFO, "folder_reindex(%02d): Pruning [%d] duplicate messages", tid, (int)pruned.size());
    rbt_destroy(seen);
    for (MessageRecord* m : pruned)
    {
        // A second record of a file may share the name key of the first in the name tree:
        // take it out of the list only, then put the first back where the tree expects it.
        MessageRecord key{};
        message_key_name(&key, m->file_name);
        // The holder of the key has to be looked up before the removal, since afterwards the tree
        // may no longer have it. If it is the pruned record itself, nothing is put back.
        auto* owner = static_cast<MessageRecord*>(rbt_find(f->by_name, &key));
        message_remove(f, m);
        if (owner && owner != m && rbt_find(f->by_name, &key) != owner)
            rbt_insert(f->by_name, owner);
        message_free_record(m);
    }
    log_vwrite(2, LOG_TYPE_INFO, "folder_reindex(%02d): Crosschecked [%d] messages in [%1.2f] seconds. Removed [%d]",
               tid, checked, UtilsTimerElapsed(timer), (int)pruned.size());
    log_vwrite(2, LOG_TYPE_INFO, "folder_reindex(%02d): 1 Folder count [%d]", tid, (int)f->total);

    // Every "*.msg" file: new ones are filed, known ones refreshed when asked.
    int non_messages = 0;
    std::string dir = f->path ? f->path : "";
    FileDirFind* find = nullptr;
    if (FileDirFindFirst(&find, dir.c_str(), ".msg", FDF_FILES))
    {
        char name[CCHMAXPATH];
        UtilsStrBuf* why = UtilsStrBufCreate();
        while (FileDirFindNext(find, name, sizeof name))
        {
            size_t n = std::strlen(name);
            // At least one character must stand before the extension: "a.msg" with 5 characters
            // passes, ".msg" with 4 does not.
            if (n < 5 || strcasecmp(name + n - 4, ".msg") != 0)
                continue;
            std::string path = dir + "\\" + name;
            if (acct && acct->validate_rfc822)
            {
                UtilsStrBufSet(why, "");
                // A file that fails the test is reported and skipped but stays on disk. If it
                // already has a record, that record is kept without a refresh.
                if (!ParseIsThisAnEmail(path.c_str(), why))
                {
                    log_vwrite(1, LOG_TYPE_NOTICE, "folder_reindex(%02d): Non-message file [%s]", tid, path.c_str());
                    errors += why && why->data ? why->data : "";
                    errors += '\n';
                    non_messages++;
                    continue;
                }
            }
            MessageRecord key{};
            message_key_name(&key, name);
            FolderMtxAcquire(f, -1);
            auto* m = static_cast<MessageRecord*>(rbt_find(f->by_name, &key));
            FolderMtxRelease(f);
            if (!m)
            {
                // Re-index threads of one account file their new messages one at a time under this
                // mutex. The folder's own mutex has been released by then.
                if (acct)
                    MutexAcquire(acct->reindex_mutex, -1);
                if (FolderAddMessage(f, dir.c_str(), name, status_for(f), 0))
                    f->dirty = 1;
                if (acct)
                    MutexRelease(acct->reindex_mutex);
                continue;
            }
            // With both extended settings off, a known message is left as it is and does not make
            // the folder dirty.
            if (g_global.reindex_extended_1)
            {
                refresh_headers(m, path.c_str());
                f->dirty = 1;
            }
            if (g_global.reindex_extended_2)
            {
                m->pgp = 0;
                // Clears only the two bits of 0xC000 and keeps the rest: 0xC003 becomes 0x0003.
                message_set_security(m, message_security(m) & ~0xC000u);
                m->index_valid = 0;
                m->state = 6;
                // The index is marked invalid first and then rebuilt from the message. The
                // returned block is not needed here and is only freed.
                std::free(ParseRebuildAttachIndex(m));
                f->dirty = 1;
            }
        }
        UtilsStrBufFree(why);
        FileDirFindClose(find);
    }
    log_vwrite(2, LOG_TYPE_INFO, "folder_reindex(%02d): 2 Folder count [%d]", tid, (int)f->total);
    // Tests the local copy, because the folder's own flag was cleared for the work above.
    if (compressed)
    {
        UtilsTimerReset(timer);
        ArchiveCompressFolder(f, all ? 0 : 1);
        f->compressed = 1;
        log_vwrite(2, LOG_TYPE_INFO, "folder_reindex(%02d): Recompressed the folder in [%1.2f] seconds.", tid,
                   UtilsTimerElapsed(timer));
    }
    if (f->dirty && f->id != FOLDER_ID_DROPBOX)
        folder_save_folder_messages(f);
    folder_update_title(f);
    UtilsSetCPUPriority(old_priority);
    log_vwrite(1, LOG_TYPE_INFO, "folder_reindex(%02d): Elapsed time [%1.2f] seconds for [%s]", tid,
               UtilsTimerElapsed(timer), fname);
    UtilsTimerFree(timer);
    if (non_messages)
    {
        char tail[120];
        // One file gives "[1] non-message file was found", three give "[3] non-message files were
        // found".
        std::snprintf(tail, sizeof tail, "\n[%d] non-message file%s found with a <.msg> extension.", non_messages,
                      non_messages == 1 ? " was" : "s were");
        errors += tail;
        UtilsShowErrorList(UtilsStrdup(errors.c_str()));
    }
    if (prompt)
        UtilsFyiBoxAsync(nullptr, "Folder Re-indexing Complete");
    FolderSetState(f, 0);
    // Second chance to write the index, for a folder that is still dirty after the first save or
    // became so since.
    if (f->dirty && f->id != FOLDER_ID_DROPBOX)
        folder_save_folder_messages(f);
    if (acct && !all)
        AcctStartTimer(acct);
    // Comes last because this call may end the all-folders run and announce it as complete; the
    // folder's index should have been written by then.
    reindex_done(acct, false);
}

// Lighter than a re-index: it only adds files the index does not know, and neither prunes nor
// refreshes records. Returns the number taken in, 0 for the folder kinds it leaves out or when the
// index could not be loaded.
int folder_adopt_strays(FolderRecord* f)
{
    if (!f || !f->path || f->compressed || f->id == FOLDER_ID_DROPBOX || f->id == FOLDER_ID_TRANSIENT ||
        f->id == FOLDER_ID_OUTBOX)
        return 0;
    std::string dir = f->path;
    std::vector<std::string> names;
    for (const std::string& name : FileDirListFiles(dir.c_str(), ".msg"))
        if (name.size() >= 5 && strcasecmp(name.c_str() + name.size() - 4, ".msg") == 0)
            names.push_back(name);
    // No more files than the index counts: nothing to look for (the index is not read).
    if (names.size() <= f->total && !f->loaded)
        return 0;
    FolderLoadFolderMessages(f);
    if (!f->loaded)
        return 0;
    int taken = 0;
    for (const std::string& name : names)
    {
        MessageRecord key{};
        message_key_name(&key, name.c_str());
        FolderMtxAcquire(f, -1);
        // Only the answer is kept, so the folder's mutex is not held while the message is filed.
        bool listed = rbt_find(f->by_name, &key) != nullptr;
        FolderMtxRelease(f);
        if (listed)
            continue;
        if (FolderAddMessage(f, dir.c_str(), name.c_str(), status_for(f), 0))
        {
            taken++;
            log_vwrite(2, LOG_TYPE_NOTICE, "folder_adopt_strays: [%s\\%s] was not in the index; taken in", dir.c_str(),
                       name.c_str());
        }
    }
    // The index is written once for all the files taken in, not once per file.
    if (taken && !folder_save_folder_messages(f))
        log_vwrite(1, LOG_TYPE_FATAL, "folder_adopt_strays: index of [%s] not written; it stays dirty", dir.c_str());
    return taken;
}

int FolderReindexFolder(FolderRecord* folder, int quiet, int second)
{
    (void)second;
    if (!folder)
        return 0;
    if (folder->acct)
        raise_running(folder->acct);
    return start_reindex(folder, quiet);
}

// Starts one thread per folder, going through a folder's sub-folders before its next sibling, and
// returns how many threads started. It does not wait for them to finish. A folder without an
// account is passed over together with its sub-folders.
int folder_reindex_all(FolderRecord* first)
{
    int started = 0;
    for (FolderRecord* f = first; f; f = f->next)
    {
        AcctRecord* acct = f->acct;
        if (!acct)
            continue;
        // The next start waits while 29 re-indexes run.
        MutexAcquire(acct->reindex_mutex, -1);
        if (acct->reindex[REINDEX_W_RUNNING] >= FOLDER_REINDEX_MAX_THREADS)
            log_vwrite(4, LOG_TYPE_INFO, "folder_reindex_all: Max'd out [%d]", acct->reindex[REINDEX_W_RUNNING] + 1);
        while (acct->reindex[REINDEX_W_RUNNING] >= FOLDER_REINDEX_MAX_THREADS)
        {
            // Cleared while the mutex is held. reindex_done sets the event under the same mutex,
            // so a folder that finishes after the release still ends the wait. The count is tested
            // again after each wait, also after a timeout.
            EventSemClear(acct->reindex_event);
            MutexRelease(acct->reindex_mutex);
            EventSemWait(acct->reindex_event, 1000);
            MutexAcquire(acct->reindex_mutex, -1);
        }
        // Raised under the same lock as the test above, so the place found free is still free when
        // it is taken.
        acct->reindex[REINDEX_W_RUNNING]++;
        MutexRelease(acct->reindex_mutex);
        started += start_reindex(f, 0);
        started += folder_reindex_all(f->first_child);
    }
    return started;
}

// Thread body of an all-folders run. It saves the prompt setting and the priority, starts every
// folder and then marks the starting phase as over. The restoring is left to finish_all, which may
// run here or on the last folder's thread.
void folder_reindex_all_wrapper(void* arg)
{
    auto* first = static_cast<FolderRecord*>(arg);
    AcctRecord* acct = first ? first->acct : nullptr;
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    if (acct)
    {
        AcctStopTimer(acct);
        acct->reindex[REINDEX_W_SAVED_PRIORITY] = UtilsSetCPUPriority(1);
        acct->reindex[REINDEX_W_SAVED_PROMPT] = acct->prom_reindex;
        acct->prom_reindex = 0;
        acct->reindex[REINDEX_W_IN_PROGRESS] = 1;
        int started = folder_reindex_all(first);
        log_vwrite(4, LOG_TYPE_INFO, "folder_reindex_all_wrapper: n started [%d], ", started);
        MutexAcquire(acct->reindex_mutex, -1);
        acct->reindex[REINDEX_W_IN_PROGRESS] = 2;
        // If all folders finished while the in-progress word was still 1, none of them ended the
        // run, so it is ended here. If one still runs, its reindex_done sees the 2 and does it.
        // The mutex lets only one of the two happen.
        if (acct->reindex[REINDEX_W_RUNNING] <= 0)
            finish_all(acct, false);
        MutexRelease(acct->reindex_mutex);
    }
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}

int FolderReindexAllFolders(FolderRecord* first)
{
    if (!first || !first->acct)
        return 0;
    if (!UtilsAskOkCancel(HWND_DESKTOP, "All Folder Re-Index", "This may be a very time consuming process. Continue?"))
        return 0;
    AcctRecord* acct = first->acct;
    acct->reindex[REINDEX_W_RUNNING] = 0;
    // Set before the thread starts, so that the folder threads find the all-folders mode on from
    // the beginning. If the wrapper cannot be started, both words are cleared again.
    acct->reindex[REINDEX_W_ALL] = 1;
    acct->reindex[REINDEX_W_IN_PROGRESS] = 1;
    int tid = PlatBeginThread(folder_reindex_all_wrapper, 32 * 1024, first);
    log_vwrite(4, LOG_TYPE_INFO, "FolderReindexAllFolders(%02d)", tid);
    if (tid < 0)
    {
        acct->reindex[REINDEX_W_ALL] = 0;
        acct->reindex[REINDEX_W_IN_PROGRESS] = 0;
        return 0;
    }
    return 1;
}

void FolderOnEmptyFolder(FolderRecord* folder)
{
    // Without a thread the folder is emptied on the calling thread instead, with the same question
    // first.
    if (folder && PlatBeginThread(empty_thread, 32 * 1024, folder) < 0)
        FolderEmptyFolder(folder, 1);
}

void FolderEmptyFolder(FolderRecord* f, int ask)
{
    if (!f)
        return;
    AcctRecord* acct = f->acct;
    if (ask && acct && acct->prom_del_mes &&
        !UtilsAskOkCancel(HWND_DESKTOP, "Delete Messages Verification",
                          "Are you sure you want to delete all of the messages in the folder?"))
        return;
    FolderLoadFolderMessages(f);
    // Raised for the whole deletion; folder_busy_reason refuses to let a folder be deleted while
    // it is being emptied.
    f->emptying = 1;
    // Messages in the Trash and in the transient folder are deleted for good even when the
    // account's setting is off; elsewhere the setting decides.
    bool for_good = (acct && acct->true_del) || f->id == FOLDER_ID_TRASH || f->id == FOLDER_ID_TRANSIENT;
    if (MessageList* list = MessageBuildList(f, nullptr, MSG_LIST_ALL))
        MessageDeleMessage(list, 0, 0, 0, for_good ? 1 : 0);
    // The transient folder's directory is also cleared by file pattern, which reaches files that
    // have no record in the index.
    if (f->id == FOLDER_ID_TRANSIENT && f->path)
    {
        std::string dir = PlatPathResolve(f->path);
        FileDirEmptyDir(dir.c_str(), "*.hdr");
        FileDirEmptyDir(dir.c_str(), "*.eml");
        FileDirEmptyDir(dir.c_str(), "*.msg");
    }
    f->emptying = 0;
}
