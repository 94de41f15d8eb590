// Folder operations: creating and deleting folders, filing message files, showing the current
// folder, the context menu, marking read and the folder worker.
#include "store/folder_ops.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/cnrrec.h"
#include "core/filedir.h"
#include "core/log.h"
#include "core/mainwin_hooks.h"
#include "core/msgbox.h"
#include "core/oswin.h"
#include "core/qfifo.h"
#include "core/rbt.h"
#include "core/sem.h"
#include "core/settings.h"
#include "core/utils_str.h"
#include "core/winops.h"
#include "platform/dos/dos.h"
#include "platform/pm/pm.h"
#include "store/acct.h"
#include "store/acct_load.h"
#include "store/archive.h"
#include "store/folder.h"
#include "store/folder_reindex.h"
#include "store/message.h"
#include "store/message_list.h"
#include "store/message_move.h"

// Set when the context menu opens and kept after it closes; only g_folder_popup_active tells
// whether the menu is up. forget_subtree nulls it when the folder or one of its ancestors is
// deleted.
FolderRecord* g_folder_popup = nullptr;
int g_folder_popup_active = 0;
// Top-level ancestor of the folder last taken off the message list. The next selection compares
// its direction, outgoing or not, with the new folder's to decide whether the columns must change.
// Null counts as not outgoing.
FolderRecord* g_folder_last_top = nullptr;

namespace {

std::atomic<FolderSettingsDialogFn> g_settings_dialog{nullptr};
// Held by the worker for each selection change and by FolderOnFolderDelete while it frees records.
// It is null until FolderInit has created it, and the users here then go on without it.
SemRecord* g_folder_list_mutex = nullptr;
QfifoEvs* g_folder_queue = nullptr;

// Folders a worker thread of this module is working on (marking read).
std::mutex g_busy_lock;
// A multiset because one folder can be entered twice at a time: once by FolderMarkAllRead as a
// reservation and once by the BusyScope inside folder_mark_all_read. In a plain set the first
// removal would make the folder look idle too early.
std::multiset<const FolderRecord*> g_busy;

// Keeps one entry for the folder in g_busy for as long as the object lives, on early returns too.
// Copying is off because a copy's destructor would take out an entry it had not added.
struct BusyScope
{
    const FolderRecord* f;
    explicit BusyScope(const FolderRecord* folder) : f(folder)
    {
        std::lock_guard<std::mutex> g(g_busy_lock);
        g_busy.insert(f);
    }
    ~BusyScope()
    {
        std::lock_guard<std::mutex> g(g_busy_lock);
        // Erasing through the iterator removes a single entry. Erasing by value would also drop
        // the entries of other holders of the same folder.
        auto it = g_busy.find(f);
        if (it != g_busy.end())
            g_busy.erase(it);
    }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;
};

bool is_busy(const FolderRecord* f)
{
    std::lock_guard<std::mutex> g(g_busy_lock);
    return g_busy.count(f) > 0;
}

// Takes the folder-list mutex, answering messages sent to this thread's windows meanwhile (the
// worker holding it may be waiting on them).
void list_mutex_acquire()
{
    if (!g_folder_list_mutex)
        return;
    while (MutexAcquire(g_folder_list_mutex, 20) == SEM_RC_TIMEOUT)
    {
        QMSG q;
        // PM delivers pending sent messages during the peek, while PM_NOREMOVE leaves posted ones
        // in the queue for the thread's normal message loop.
        WinPeekMsg(0, &q, 0, 0, 0, PM_NOREMOVE);
    }
}

void list_mutex_release()
{
    if (g_folder_list_mutex)
        MutexRelease(g_folder_list_mutex);
}

bool path_exists(const std::string& path)
{
    return access(PlatPathResolve(path.c_str()).c_str(), F_OK) == 0;
}

void discard(FolderRecord* f)
{
    // The data is reached through the record, so it has to go before the record itself.
    folder_delete_folder_data(f, 0);
    folder_free_record(f);
}

// A top-level folder has depth 0 and its child 1. Null gives 0 as well, so a caller working out a
// child's depth must add 1 only when there is a parent.
int depth_of(const FolderRecord* f)
{
    int d = 0;
    for (const FolderRecord* p = f ? f->parent : nullptr; p; p = p->parent)
        d++;
    return d;
}

FolderRecord* top_of(FolderRecord* f)
{
    while (f && f->parent)
        f = f->parent;
    return f;
}

// A folder counts as part of its own subtree, and a null f is in none, so callers can pass
// references that may be unset. The walk uses the parent links, which must still be intact.
bool in_subtree(const FolderRecord* f, const FolderRecord* root)
{
    for (; f; f = f->parent)
        if (f == root)
            return true;
    return false;
}

// Compares addresses only and does not read through f. That lets folder_is_live be asked about a
// pointer whose record may already have been freed.
bool folder_in_tree(const FolderRecord* first, const FolderRecord* f)
{
    for (const FolderRecord* c = first; c; c = c->next)
        if (c == f || folder_in_tree(c->first_child, f))
            return true;
    return false;
}

// 1 while the folder is still part of a loaded account's tree.
bool folder_is_live(const FolderRecord* f)
{
    for (AcctRecord* a = acct_list_first(); a; a = acct_list_next(a))
        if (folder_in_tree(a->first_folder, f))
            return true;
    return false;
}

// Visits the folder before its sub-folders and reads c->next after the call for c has returned, so
// fn must neither free nor unlink the folders it is given. There is no early stop; fn has to skip
// by itself.
template <typename Fn>
void for_subtree(FolderRecord* f, Fn fn)
{
    fn(f);
    for (FolderRecord* c = f->first_child; c; c = c->next)
        for_subtree(c, fn);
}

void refresh_title(FolderRecord* f)
{
    f->unread_shown = FOLDER_UNREAD_REBUILD;
    folder_update_title(f);
}

// The records of one of a folder's sets, in file-name order.
std::vector<MessageRecord*> records_of_set(RbtTree* set)
{
    std::vector<MessageRecord*> out;
    if (!set)
        return out;
    // One walk in order under the tree's mutex, taken once.
    bool held = set->mutex && MutexAcquire(set->mutex, -1) == SEM_RC_DONE;
    out.reserve((size_t)rbt_count(set));
    rbt_walk(
        set,
        [](void* item, int order, int, void* user) -> void* {
            // The walk can call more than once for the same node. Taking only orders 1 and 3 puts
            // each record out once, at its place in the sorted sequence.
            if (order == 1 || order == 3)
                static_cast<std::vector<MessageRecord*>*>(user)->push_back(static_cast<MessageRecord*>(item));
            return nullptr;
        },
        &out);
    if (held)
        MutexRelease(set->mutex);
    // The result is a snapshot of pointers, not of records. The tree's mutex is already released
    // here, so a caller that needs the records to stay as they are must hold the folder mutex or
    // keep the folder busy.
    return out;
}

std::vector<MessageRecord*> records_by_name(FolderRecord* f)
{
    return records_of_set(f->by_name);
}

} // namespace

void FolderSetSettingsDialogFn(FolderSettingsDialogFn fn)
{
    // Until a function is set, FolderCreateFolder with ask nonzero creates nothing, since a
    // missing dialog is treated like a cancelled one.
    g_settings_dialog.store(fn);
}

// ---------------------------------------------------------------------------------------------
// Creating folders

// A folder name as it can be stored: control bytes and the field separator 0xDE (with the
// continuation byte of its UTF-8 character) become "_", outer blanks go, at most 256 bytes.
std::string folder_clean_name(const char* name)
{
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(name ? name : "");
    for (; *p; p++)
    {
        if (*p == 0xDE)
        {
            // The bytes DE 80 between "A" and "B" give "A_B", one underscore for the pair. At the
            // end of the string p[1] is the terminating zero, which is no continuation byte, so
            // the loop does not step past it.
            if ((p[1] & 0xC0) == 0x80)
                p++;
            out += '_';
        }
        else if (*p < 0x20 || *p == 0x7F)
            out += '_';
        else
            out += (char)*p;
    }
    // Only spaces are trimmed; a tab has already become "_" by now. A name of nothing but spaces
    // ends up empty, and FolderCreateFolder then falls back to "New Folder".
    size_t b = out.find_first_not_of(' ');
    size_t e = out.find_last_not_of(' ');
    out = b == std::string::npos ? std::string() : out.substr(b, e - b + 1);
    if (out.size() > FOLDER_NAME_MAX)
    {
        // Moves the cut back to the start of a UTF-8 character so that none is split. With a
        // three-byte character at offsets 255 to 257, cut goes from 256 to 255 and the whole
        // character is dropped, leaving 255 bytes.
        size_t cut = FOLDER_NAME_MAX;
        while (cut > 0 && ((unsigned char)out[cut] & 0xC0) == 0x80)
            cut--;
        out.resize(cut);
    }
    return out;
}

// Works in two stages: a temporary record carries the name through the dialog and writes the
// directory and empty index files, then it is thrown away and the real record is loaded from disk.
// The new folder goes last among its siblings. Failure or a cancelled dialog gives null, with no
// record left in the tree.
FolderRecord* FolderCreateFolder(AcctRecord* acct, FolderRecord* parent, const char* name, int ask)
{
    if (!acct && !parent)
        return nullptr;
    if (!acct)
        acct = parent->acct;
    if (!acct)
        return nullptr;
    std::string wanted = folder_clean_name(name ? name : "New Folder");
    if (wanted.empty())
        wanted = "New Folder";
    FolderRecord* tmp = folder_create(acct, parent, wanted.c_str(), 0, 1);
    if (!tmp)
        return nullptr;
    tmp->temporary = 1;
    std::string parent_dir = parent ? (parent->path ? parent->path : "") : (acct->dir ? acct->dir : "");
    // For now the path is the parent's directory; the folder's own path replaces it once its
    // directory has been made.
    UtilsStrReplace(&tmp->path, parent_dir.c_str());
    FolderSettingsDialogFn dialog = g_settings_dialog.load();
    // Name and id are read from tmp only after this point, so whatever the dialog stores there
    // decides the directory and the final id.
    if (ask && !(dialog && dialog(UtilsMainClient(), tmp)))
    {
        discard(tmp);
        return nullptr;
    }

    // Directory: a special kind's stem, else a unique short name made from the folder name.
    int kind = tmp->id;
    std::string stem;
    // The table is indexed with the id minus one, so its rows must stand in id order starting from
    // 1. The DropBox is left out and gets a generated directory name like an ordinary folder.
    if (kind >= FOLDER_ID_INBOX && kind <= FOLDER_ID_TEMPLATES && kind != FOLDER_ID_DROPBOX)
        stem = FolderIdTable[kind - 1].stem + std::string(".fld");
    else
    {
        // The returned string is freed here once copied. Null becomes an empty stem, which the
        // test below treats as a failure.
        char* s = FileDirUniqueShortName(PlatPathResolve(parent_dir.c_str()).c_str(), tmp->name, ".fld");
        stem = s ? s : "";
        std::free(s);
    }
    std::string path = parent_dir.empty() ? stem : parent_dir + "\\" + stem;
    // A directory that exists belongs to another folder: a second record on it would rewrite
    // that folder's index.
    if (stem.empty() || path_exists(path) || UtilsMkDir(PlatPathResolveNew(path.c_str()).c_str()) != 0)
    {
        log_vwrite(1, 5, "FolderCreateFolder: could not create folder directory [%s]", path.c_str());
        discard(tmp);
        return nullptr;
    }
    // Id: a special folder's by its exact name (never the DropBox's), else the next one.
    int id = 0;
    // The entry with id 0 ends the table. The comparison is exact, so a name that differs only in
    // case gets an ordinary id from the counter.
    for (const FolderIdEntry* e = FolderIdTable; e->id; e++)
        if (e->id != FOLDER_ID_DROPBOX && tmp->name && std::strcmp(e->name, tmp->name) == 0)
            id = e->id;
    if (!id)
        id = g_folder_next_id++;
    tmp->id = id;
    UtilsStrReplace(&tmp->dir_name, stem.c_str());
    UtilsStrReplace(&tmp->path, path.c_str());

    // Empty index files; the folder only exists once they are written.
    tmp->loaded = 1;
    // Marks the index as needing to be written. The save is taken to have worked when the flag is
    // back at 0, and only then is the folder data written too.
    tmp->dirty = 1;
    folder_save_folder_messages(tmp);
    bool written = tmp->dirty == 0 && folder_write_folder_data(tmp);
    // Gone before the load below, so that two records never stand for the same directory. The
    // outcome has been kept in "written", and stem and path are separate copies.
    discard(tmp);
    if (!written)
    {
        log_vwrite(1, 5, "FolderCreateFolder: index files of [%s] not written; folder not created", path.c_str());
        FileDirRemoveDir(PlatPathResolve(path.c_str()).c_str());
        return nullptr;
    }

    // The container parent is the parent folder's record, or the account's for a top-level folder.
    // It is null when that parent is a heap record.
    PRECORDCORE cnr_parent = parent ? (parent->heap_record ? nullptr : &parent->core)
                                    : (acct->heap_record ? nullptr : &acct->core);
    // A folder under a parent of depth 1 gets 1 + 1 = 2; one directly under the account gets 0 + 0
    // = 0.
    FolderRecord* f = folder_load_folder(acct, parent, stem.c_str(), path.c_str(), cnr_parent, depth_of(parent) +
                                                                                             (parent ? 1 : 0));
    if (!f)
    {
        log_vwrite(1, 5, "FolderCreateFolder: folder [%s] could not be loaded", path.c_str());
        FileDirRemoveDir(PlatPathResolve(path.c_str()).c_str());
        return nullptr;
    }
    f->parent = parent;
    // References to the ends of the right sibling list, so the linking below serves sub-folders
    // and top-level folders alike and writes straight into the parent or the account.
    FolderRecord*& first = parent ? parent->first_child : acct->first_folder;
    FolderRecord*& last = parent ? parent->last_child : acct->last_folder;
    if (last)
    {
        // Sibling order is held twice, in next for this program and in preccNextRecord for the
        // container. Both have to be changed together or the tree shown would differ from the one
        // walked here.
        last->next = f;
        last->core.preccNextRecord = &f->core;
    }
    else
        first = f;
    last = f;
    f->loaded = 1;
    f->suppress = 0;
    f->temporary = 0;
    if (ask)
        if (HWND cnr = UtilsMainChild(UTILS_CNR_FOLDERS))
            UtilsRecordInvalidate(cnr, nullptr, 0, 0);
    return f;
}

FolderRecord* FolderNewFolder(AcctRecord* acct, FolderRecord* parent)
{
    return FolderCreateFolder(acct, parent, "New Folder", 1);
}

// ---------------------------------------------------------------------------------------------
// Deleting folders

const char* folder_busy_reason(FolderRecord* folder)
{
    // Returns null when nothing stands in the way, else a fixed text that stays valid after locks
    // are released and the folder is gone. A transfer or re-index anywhere in the account blocks
    // all its folders, not just this one.
    if (!folder)
        return nullptr;
    AcctRecord* acct = folder->acct;
    if (acct && (__atomic_load_n(&acct->fetch_count, __ATOMIC_RELAXED) > 0 ||
                 __atomic_load_n(&acct->receiving_count, __ATOMIC_RELAXED) > 0 ||
                 __atomic_load_n(&acct->sending_count, __ATOMIC_RELAXED) > 0))
        return "The account is transferring mail.";
    if (acct && acct->reindex[REINDEX_W_RUNNING] > 0)
        return "The account's folders are being re-indexed.";
    const char* reason = nullptr;
    for_subtree(folder, [&](FolderRecord* f) {
        // for_subtree cannot be stopped, so once a reason is found the remaining folders are
        // passed over and the first reason is the one reported.
        if (reason)
            return;
        if (f->emptying)
            reason = "A folder is being emptied.";
        else if (is_busy(f))
            reason = "A folder's messages are being marked read.";
        else if (f->sentinel)
        {
            // The messages form a ring through the sentinel, so coming back to it ends the walk;
            // in an empty folder that happens at once.
            for (MessageRecord* m = f->sentinel->next; m && m != f->sentinel && !reason; m = m->next)
            {
                if (m->flags & MSG_F_PENDING)
                    reason = "A message of the folder is being sent.";
                else if (message_comp_win(m) || message_read_win(m))
                    reason = "A message of the folder is open in a window.";
            }
        }
    });
    return reason;
}

namespace {

// Frees a folder's sub-folders (their data and records), children first.
void free_children(FolderRecord* f)
{
    FolderRecord* c = f->first_child;
    // The links are cleared before anything is freed, so f does not point at records that are
    // going away.
    f->first_child = f->last_child = nullptr;
    while (c)
    {
        // Read before c is freed, since the link lives in the record itself.
        FolderRecord* next = c->next;
        free_children(c);
        folder_delete_folder_data(c, 1);
        folder_free_record(c);
        c = next;
    }
}

// Clears every account and module reference to a folder of the subtree.
void forget_subtree(AcctRecord* acct, FolderRecord* root)
{
    if (acct)
    {
        // The account's shortcuts to its special folders. One that points at a sub-folder of root
        // is cleared too, which is why this must run before the subtree is unlinked and freed.
        FolderRecord* AcctRecord::*refs[] = {&AcctRecord::inbox,     &AcctRecord::outbox,   &AcctRecord::sent,
                                             &AcctRecord::trash,     &AcctRecord::drafts,   &AcctRecord::transient,
                                             &AcctRecord::classify,  &AcctRecord::is_spam,  &AcctRecord::is_dubious,
                                             &AcctRecord::templates};
        for (auto ref : refs)
            if (in_subtree(acct->*ref, root))
                acct->*ref = nullptr;
    }
    if (in_subtree(g_folder_popup, root))
    {
        g_folder_popup = nullptr;
        g_folder_popup_active = 0;
    }
    if (in_subtree(g_folder_last_top, root))
        g_folder_last_top = nullptr;
    if (in_subtree(g_folder_current, root))
    {
        // The list is emptied while the folder still exists, because the container holds records
        // that are part of its messages and these are freed with it.
        FolderClearFolderMessages(g_folder_current);
        g_folder_current = nullptr;
    }
}

} // namespace

// Returns 1 when the folder is gone and 0 when the deletion was refused or declined. References
// are cleared first, then the folder leaves its sibling list, then sub-folders, directory and the
// record itself go. Changing that order would leave pointers to freed records within reach.
int FolderOnFolderDelete(FolderRecord* f)
{
    if (!f)
        return 0;
    const char* name = f->name ? f->name : "";
    if (!f->deletable)
    {
        log_vwrite(1, 4, "FolderOnFolderDelete: Folder [%s] is marked as non-deletable", name);
        UtilsErrorNote("Cannot Delete Folder", "Folder is not deletable.");
        return 0;
    }
    AcctRecord* acct = f->acct;
    if (!acct)
        return 0;
    // Asked before the list mutex is taken, so the worker is not held up while the question is
    // open. No question is put while the main window is closing.
    if (acct->prom_del_fold && !g_main_win_closing)
    {
        char text[600];
        std::snprintf(text, sizeof text,
                      "Are you sure you want to delete the folder named \"%s\"?  This operation cannot be undone!", name);
        if (UtilsAskYesNo(HWND_DESKTOP, "Folder Delete Verification", text, 0) != 1)
            return 0;
    }
    // The folder list mutex keeps the worker from using the records while they go.
    list_mutex_acquire();
    if (const char* why = folder_busy_reason(f))
    {
        // Released before the message box appears, so that the worker can go on while the user
        // reads it.
        list_mutex_release();
        log_vwrite(1, 3, "FolderOnFolderDelete: Folder [%s] is in use: %s", name, why);
        UtilsErrorNoteTitle("Cannot Delete Folder", "The folder is in use and was not deleted.", why);
        return 0;
    }
    log_vwrite(4, 1, "FolderOnFolderDelete: Deleting [%s]", name);
    forget_subtree(acct, f);
    f->unread = f->total = 0;
    f->suppress = 1;
    FolderSetState(f, 0);

    FolderRecord* parent = f->parent;
    FolderRecord*& first = parent ? parent->first_child : acct->first_folder;
    FolderRecord*& last = parent ? parent->last_child : acct->last_folder;
    FolderRecord* prev = nullptr;
    // The list is singly linked, so the predecessor has to be searched for. With A, B, C, deleting
    // B links A to C; deleting C makes B the last with a null next; deleting the only folder
    // leaves both first and last null.
    for (FolderRecord* c = first; c && c != f; c = c->next)
        prev = c;
    if (prev)
    {
        prev->next = f->next;
        prev->core.preccNextRecord = f->next ? &f->next->core : nullptr;
    }
    else if (first == f)
        first = f->next;
    if (last == f)
        last = prev;
    f->next = nullptr;

    // Every message record and its strings go with their folders; then the directory tree.
    std::string path = f->path ? f->path : "";
    free_children(f);
    if (!path.empty())
    {
        // A directory that cannot be removed completely is only logged; the records in memory are
        // freed all the same.
        APIRET rc = FileDirRemoveDir(PlatPathResolve(path.c_str()).c_str());
        if (rc != NO_ERROR)
            log_vwrite(1, 5, "FolderOnFolderDelete: [%lu] could not remove [%s] completely", (unsigned long)rc,
                       path.c_str());
    }
    folder_delete_folder_data(f, 1);
    folder_free_record(f);
    list_mutex_release();
    // f no longer exists here, so this relies on the parent and account read earlier. For a
    // top-level folder the account's inbox is updated instead.
    FolderSetState(parent ? parent : acct->inbox, -1);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Filing message files

MessageRecord* FolderAddMessage(FolderRecord* folder, const char* dir, const char* name, int status, int redraw)
{
    if (!folder || !name)
        return nullptr;
    FolderLoadFolderMessages(folder);
    // Without a directory, name is taken as the whole path. With "MAIL" and "a.msg" the path is
    // "MAIL\a.msg".
    std::string path = dir && *dir ? std::string(dir) + "\\" + name : std::string(name);
    if (path.size() > 260)
        path.resize(260);
    log_vwrite(4, 1, "FolderAddMessage(%02d): file [%s]", UtilsThreadId(), path.c_str());
    // A file of size 0 makes no message, and the folder is not marked dirty.
    if (FileDirFileSize(path.c_str()) == 0)
        return nullptr;
    MessageRecord* msg = MessageCreateMessage(folder, path.c_str(), nullptr);
    if (!msg)
        return nullptr;
    MessageSetStatus(msg, status, 0);
    MessageInsert(folder, msg);
    if (redraw)
    {
        FolderSetState(folder, -1);
        // A row is added only if this folder is the one shown and the message is not a heap
        // record; otherwise the message is just filed.
        HWND cnr = folder == g_folder_current && !msg->heap_record ? UtilsMainChild(UTILS_CNR_MESSAGES) : 0;
        if (cnr && FolderMtxAcquire(folder, -1))
        {
            PRECORDCORE rec = PmRecordCore(&msg->core);
            UtilsRecordAddArrayMtx(cnr, &rec, 1, 1, UtilsMainMsgListMutex());
            FolderMtxRelease(folder);
        }
    }
    // The plain file is deleted only after the archive reports 1. On another result it stays as
    // the message's copy on disk.
    if (folder->compressed && ArchiveCompressMsg(path.c_str()) == 1)
        DosDelete(path.c_str());
    // Under the folder mutex: the index writer clears the flag under it.
    int locked = FolderMtxAcquire(folder, -1);
    folder->dirty = 1;
    if (locked)
        FolderMtxRelease(folder);
    return msg;
}

// ---------------------------------------------------------------------------------------------
// The current folder and the message list

int folder_is_outgoing(const FolderRecord* f)
{
    // The ancestors count as well, so a folder below Sent is outgoing. Null gives 0.
    for (; f; f = f->parent)
        if (f->id == FOLDER_ID_OUTBOX || f->id == FOLDER_ID_SENT || f->id == FOLDER_ID_DRAFTS)
            return 1;
    return 0;
}

// Turns the configured columns into a list that the rest of out, 14 entries long, pads with zeros.
// For an outgoing folder 9 takes the place of 7 and appears once: 3, 7, 9, 5 becomes 3, 9, 5, and
// 3, 5 becomes 3, 5, 9. Otherwise the columns are copied as configured.
void folder_columns_for(int outgoing, int* out)
{
    int n = 0;
    bool had_from = false;
    for (int i = 0; i < SETTINGS_COLDATA; i++)
        had_from = had_from || g_global.coldata[i] == 7;
    bool had_to = false;
    for (int i = 0; i < SETTINGS_COLDATA && g_global.coldata[i]; i++)
    {
        int c = g_global.coldata[i];
        if (outgoing && c == 7)
            c = 9;
        else if (outgoing && c == 9 && had_from)
            continue; // the From name column takes its place
        had_to = had_to || c == 9;
        out[n++] = c;
    }
    if (outgoing && !had_to && n < 12)
        out[n++] = 9;
    while (n < 14)
        out[n++] = 0;
}

// Acts on two facts: whether the folder is selected in the container and whether it is the one
// shown. Selecting a new folder shows it, deselecting the shown one takes it down, and selecting
// the shown one again drops its message selection. Moving from A to B thus takes one call for
// each.
void folder_on_selection_changefolder(FolderRecord* folder)
{
    if (!folder)
    {
        log_vwrite(2, 2, "folder_on_selection_changefolder: Received a NULL folder");
        return;
    }
    bool selected = (folder->core.flRecordAttr & CRA_SELECTED) != 0;
    // When sorting is transient, the order used during the last visit is dropped and the saved one
    // comes back. This has to happen before the list is filled and sorted.
    if (selected && folder != g_folder_current && g_global.folder_sort_transient == 1)
    {
        std::memcpy(folder->order, folder->saved_order, sizeof folder->order);
        folder->descending = folder->saved_descending;
    }
    if (selected && folder == g_folder_current)
    {
        HWND cnr = UtilsMainChild(UTILS_CNR_MESSAGES);
        std::vector<MessageRecord*> sel;
        if (FolderMtxAcquire(folder, -1))
        {
            // Copied and cleared under the folder mutex; the emphasis is then removed from the
            // copy after the mutex is released, so the container calls are not made while holding
            // it.
            sel = records_of_set(folder->selection);
            if (folder->selection)
                rbt_clear(folder->selection);
            FolderMtxRelease(folder);
        }
        for (MessageRecord* m : sel)
        {
            m->core.flRecordAttr &= ~(CRA_SELECTED | CRA_CURSORED | CRA_SOURCE);
            if (cnr && !m->heap_record)
            {
                UtilsRecordSetEmphasis(0, cnr, PmRecordCore(&m->core), CRA_SELECTED | CRA_CURSORED | CRA_SOURCE, 0);
                PRECORDCORE rec = PmRecordCore(&m->core);
                UtilsRecordInvalidate(cnr, &rec, 1, 1);
            }
        }
    }
    else if (!selected && folder != g_folder_current)
        ; // a folder that was not shown: nothing to take down
    else if (!selected)
    {
        // Worked out before g_folder_current is cleared, since afterwards the folder being left is
        // no longer known.
        g_folder_last_top = top_of(g_folder_current);
        FolderClearFolderMessages(g_folder_current);
        g_folder_current = nullptr;
    }
    else
    {
        int now = folder_is_outgoing(folder);
        int before = folder_is_outgoing(g_folder_last_top);
        // Columns are rebuilt only when the direction changes: going from the inbox to Sent
        // compares 1 with 0 and rebuilds them, while Sent to Drafts leaves them alone.
        if (now != before)
        {
            int cols[14];
            folder_columns_for(now, cols);
            MainWinInitMCont(cols);
        }
        // Must come before the call below, because FolderShowFolderMessages returns at once for a
        // folder that is not the current one.
        g_folder_current = folder;
        FolderShowFolderMessages(folder);
        // The folder's account becomes the current account (the bookkeeping of the account
        // selection proper belongs to the account commands).
        if (folder->acct)
            g_acct_current = folder->acct;
    }
    FolderSetState(folder, -1);
}

void FolderOnSelectionChange(FolderRecord* folder)
{
    folder_on_selection_changefolder(folder);
}

// With a null folder the list is emptied without a folder mutex. If a folder is given and its
// mutex cannot be had, the list stays as it is.
void FolderClearFolderMessages(FolderRecord* folder)
{
    HWND cnr = UtilsMainChild(UTILS_CNR_MESSAGES);
    if (!cnr)
        return;
    if (folder && !FolderMtxAcquire(folder, -1))
    {
        log_vwrite(1, 2, "FolderClearFolderMessages: Mutex not created. folder [%s - %s]",
                   folder->acct && folder->acct->name ? folder->acct->name : "", folder->name ? folder->name : "");
        return;
    }
    // A count of 0 removes every record from the container. CMA_FREE is not given, so the records
    // themselves stay with the folder.
    WinSendMsg(cnr, CM_REMOVERECORD, MPVOID, MPFROM2SHORT(0, CMA_INVALIDATE));
    if (folder)
        FolderMtxRelease(folder);
}

// Loads the folder, brings its display tree and selection up to date, then fills the container in
// sorted order and scrolls to the cursored message. A folder without messages just empties the
// list.
void FolderShowFolderMessages(FolderRecord* f)
{
    if (!f || f != g_folder_current)
        return;
    // With window updates disabled, the list is left alone while the account is fetching.
    if (g_global.disable_window_update && f->acct && __atomic_load_n(&f->acct->fetch_count, __ATOMIC_RELAXED) > 0)
        return;
    FolderLoadFolderMessages(f);
    int tid = UtilsThreadId();
    log_vwrite(4, 1, "FolderShowFolderMessages(%02d): in [%s]", tid, f->name ? f->name : "");
    HWND cnr = UtilsMainChild(UTILS_CNR_MESSAGES);
    if (f->first_msg && cnr)
    {
        f->drawn = 0;
        // The wait has a limit here, unlike elsewhere; when it runs out the list keeps its present
        // contents.
        if (!FolderMtxAcquire(f, 200000))
        {
            log_vwrite(1, 5, "FolderShowFolderMessages(%02d): folder mutex not had [%s]", tid, f->name ? f->name : "");
            return;
        }
        int pointer = UtilsSetMousePointer(UTILS_POINTER_WAIT);
        // Nothing may return between this and the matching call with 1 further down, or the list
        // would stay frozen and the wait pointer would remain.
        MainWinMContEnableUpdate(0);
        // The display tree holds the records of the tree by name: it is built again in one step
        // unless it holds them already (the load fills it for the folder shown). A record's
        // display link serves its own folder's tree alone.
        std::vector<MessageRecord*> by_name = records_by_name(f);
        // Equal counts alone do not prove equal contents, so each record's link is tested too.
        // With 40 records on both sides and one of them unlinked, the tree is rebuilt.
        bool displayed = f->display && (size_t)rbt_count(f->display) == by_name.size() &&
                         std::all_of(by_name.begin(), by_name.end(),
                                     [](const MessageRecord* m) { return rbt_linked(&m->display_link); });
        if (f->display && !displayed)
        {
            rbt_clear(f->display);
            std::vector<void*> items(by_name.begin(), by_name.end());
            // The records come sorted by name, so the tree can be filled in one go; if that is
            // refused they are inserted singly.
            if (!rbt_fill_sorted(f->display, items.data(), items.size()))
                for (void* m : items)
                    rbt_insert(f->display, m);
        }
        std::vector<MessageRecord*> shown;
        MessageRecord* cursored = nullptr;
        const ULONG emph = CRA_SELECTED | CRA_CURSORED | CRA_SOURCE;
        for (MessageRecord* m : by_name)
        {
            // A selection can be recorded in the attribute or in the selection tree; either one
            // counts, and both are then set. The last selected record in name order becomes the
            // cursored one, so with a and c selected it is c.
            if ((m->core.flRecordAttr & CRA_SELECTED) || (f->selection && rbt_find(f->selection, m) == m))
            {
                cursored = m;
                m->core.flRecordAttr |= CRA_SELECTED;
                if (f->selection)
                    rbt_insert(f->selection, m);
            }
            m->core.flRecordAttr &= ~CRA_CURSORED;
            // In a folder without unsaved changes these messages lose their emphasis and leave the
            // selection and source sets. If one was the cursored record, no earlier selected
            // record takes over from it.
            if (!f->dirty && (m->flags & MSG_F_PGP))
            {
                m->core.flRecordAttr &= ~emph;
                if (f->selection && rbt_find(f->selection, m) == m)
                    rbt_delete(f->selection, m);
                if (f->source && rbt_find(f->source, m) == m)
                    rbt_delete(f->source, m);
                if (cursored == m)
                    cursored = nullptr;
            }
            else
                MessageSetAttachState(m, m->state);
            if (!m->heap_record)
                shown.push_back(m);
        }
        f->cursored = cursored;
        // No CMA_INVALIDATE, as drawing is switched off at this point and the list is drawn when
        // it is switched on again.
        WinSendMsg(cnr, CM_REMOVERECORD, MPVOID, MPFROM2SHORT(0, 0));
        folder_sort_records(shown);
        std::vector<PRECORDCORE> rows;
        rows.reserve(shown.size());
        for (MessageRecord* m : shown)
            rows.push_back(PmRecordCore(&m->core));
        // The records go in with their texts and emphasis as they are: the container reads them
        // as they are inserted and draws the list once, when updating is enabled again.
        if (!rows.empty())
            UtilsRecordAddArrayMtx(cnr, rows.data(), (int)rows.size(), 1, UtilsMainMsgListMutex());
        if (!shown.empty() && (!cursored || shown.front() != cursored))
            UtilsRecordSetEmphasis(0, cnr, PmRecordCore(&shown.front()->core), emph, 0);
        if (cursored && !cursored->heap_record)
            UtilsRecordSetEmphasis(0, cnr, PmRecordCore(&cursored->core), CRA_SELECTED | CRA_CURSORED, 1);
        MainWinMContEnableUpdate(1);
        // Gives the list a chance to draw before the scroll position is asked for. At most ten
        // sleeps are made, so the wait ends even if f->drawn does not change.
        if (shown.size() > 5)
            for (int i = 0; i < 10 && f->drawn <= 4; i++)
                DosSleep(1);
        if (cursored && !cursored->heap_record)
        {
            RECTL rect{};
            QUERYRECORDRECT q{};
            q.cb = sizeof q;
            q.pRecord = PmRecordCore(&cursored->core);
            q.fRightSplitWindow = FALSE;
            q.fsExtent = CMA_TEXT;
            // PM measures y upwards from the bottom, so this brings the top of the row to 70. A
            // row with yTop at -130, below the visible part, scrolls by 200; one at 20 scrolls by
            // 50.
            if (WinSendMsg(cnr, CM_QUERYRECORDRECT, MPFROMP(&rect), MPFROMP(&q)))
                WinSendMsg(cnr, CM_SCROLLWINDOW, MPFROMSHORT(CMA_VERTICAL), MPFROMLONG(70 - rect.yTop));
        }
        FolderMtxRelease(f);
        UtilsSetMousePointer(pointer);
    }
    else if (cnr)
        FolderClearFolderMessages(f);
    log_vwrite(4, 1, "FolderShowFolderMessages(%02d): out", tid);
}

// ---------------------------------------------------------------------------------------------
// The context menu

HWND FolderPopupMenu(FolderRecord* f)
{
    // Returns the menu's handle while the menu may still be open. FolderPopupMenuEnd has to be
    // called when it closes, to take the source emphasis off the folder again.
    if (!f)
        return 0;
    g_folder_popup = f;
    g_folder_popup_active = 1;
    if (!f->heap_record)
        UtilsRecordSetEmphasis(UTILS_CNR_FOLDERS, 0, &f->core, CRA_SOURCE, 1);
    HWND owner = UtilsMainClient() ? UtilsMainClient() : HWND_DESKTOP;
    HWND menu = WinLoadMenu(HWND_OBJECT, NULLHANDLE, FOLDER_MENU_POPUP);
    if (!menu)
    {
        log_vwrite(1, 5, "FolderPopupMenu: menu [%d] not loaded", FOLDER_MENU_POPUP);
        // Undoes the emphasis and the active flag set above, since no menu will appear whose
        // closing could do it.
        FolderPopupMenuEnd();
        return 0;
    }
    MENUITEM item{};
    item.iPosition = MIT_END;
    item.afStyle = MIS_SEPARATOR;
    WinSendMsg(menu, MM_INSERTITEM, MPFROMP(&item), MPVOID);
    item = MENUITEM{};
    item.iPosition = MIT_END;
    item.afStyle = MIS_TEXT;
    item.id = FOLDER_CMD_MARK_READ;
    // The count is compared as a signed number, so 0xFFFFFFFF is read as -1 and disables the item
    // just as 0 does.
    item.afAttribute = (int32_t)f->unread <= 0 ? MIA_DISABLED : 0;
    WinSendMsg(menu, MM_INSERTITEM, MPFROMP(&item), MPFROMP("~Mark All Unread As Read"));
    if (!f->deletable)
        WinSendMsg(menu, MM_SETITEMATTR, MPFROM2SHORT(FOLDER_CMD_DELETE, TRUE), MPFROM2SHORT(MIA_DISABLED, MIA_DISABLED));
    // The fixed part of the text with its terminating zero needs 8 bytes, so a name of full
    // permitted length fits with 8 to spare; snprintf cuts anything longer.
    char text[FOLDER_NAME_MAX + 16];
    std::snprintf(text, sizeof text, "~Empty %s", f->name ? f->name : "");
    // Position and text style are still those of the item before; only the id and the attribute
    // change.
    item.id = FOLDER_CMD_EMPTY;
    item.afAttribute = !f->empty_item || f->emptying ? MIA_DISABLED : 0;
    WinSendMsg(menu, MM_INSERTITEM, MPFROMP(&item), MPFROMP(text));
    POINTL pt{};
    WinQueryPointerPos(HWND_DESKTOP, &pt);
    WinPopupMenu(HWND_DESKTOP, owner, menu, pt.x, pt.y, 0,
                 PU_HCONSTRAIN | PU_VCONSTRAIN | PU_MOUSEBUTTON1 | PU_MOUSEBUTTON2 | PU_KEYBOARD);
    return menu;
}

void FolderPopupMenuEnd()
{
    if (g_folder_popup && !g_folder_popup->heap_record)
        UtilsRecordSetEmphasis(UTILS_CNR_FOLDERS, 0, &g_folder_popup->core, CRA_SOURCE, 0);
    g_folder_popup_active = 0;
}

// ---------------------------------------------------------------------------------------------
// Marking read and the unread list

int folder_mark_all_read(FolderRecord* f)
{
    // Returns how many unread messages were handed over for marking, or 0 when there were none or
    // a step failed. It runs in the calling thread; FolderMarkAllRead is the form that starts a
    // thread.
    if (!f)
        return 0;
    // The folder mutex is released before the statuses change, so this entry is what makes
    // folder_busy_reason refuse a deletion in between.
    BusyScope busy(f);
    FolderLoadFolderMessages(f);
    std::vector<MessageRecord*> unread;
    if (!FolderMtxAcquire(f, -1))
        return 0;
    for (MessageRecord* m : records_by_name(f))
        if (m->flags & MSG_F_UNREAD)
            unread.push_back(m);
    FolderMtxRelease(f);
    if (unread.empty())
        return 0;
    MessageList* list = message_list_from(unread.data(), (int)unread.size());
    if (!list)
    {
        log_alloc_error("FolderMarkAllRead", (unsigned)(unread.size() * sizeof(MessageList)));
        return 0;
    }
    MessageSetStatList(list, MSG_STATUS_READ);
    folder_refresh_state(f, 0, 0);
    refresh_title(f);
    return (int)unread.size();
}

namespace {

// The thread has a PM queue of its own because the calls below can send messages to windows. The
// folder's entries in g_busy go from 1 at the start to 2 during the marking, back to 1 and then to
// 0. Once the last is gone, f must not be touched.
void mark_all_read_thread(void* arg)
{
    auto* f = static_cast<FolderRecord*>(arg);
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    folder_mark_all_read(f);
    {
        std::lock_guard<std::mutex> g(g_busy_lock);
        auto it = g_busy.find(f);
        if (it != g_busy.end())
            g_busy.erase(it); // the reservation FolderMarkAllRead made
    }
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}

} // namespace

int FolderMarkAllRead(FolderRecord* f)
{
    if (!f)
        return 0;
    {
        // Reserved until the thread ends, so that the folder is not deleted before it starts.
        std::lock_guard<std::mutex> g(g_busy_lock);
        g_busy.insert(f);
    }
    // Without a thread nobody would take the reservation back, and the folder could not be deleted
    // any more, so it is removed here. A return of 1 means that the work was started, not that it
    // is done.
    if (PlatBeginThread(mark_all_read_thread, 64 * 1024, f) < 0)
    {
        std::lock_guard<std::mutex> g(g_busy_lock);
        g_busy.erase(g_busy.find(f));
        log_write(1, 4, "FolderMarkAllRead: the thread could not be started");
        return 0;
    }
    return 1;
}

// Leaves out messages that are being sent, which folder_mark_all_read does not. It does not load
// the folder and sees only records already in the set by name. Null means no folder, no mutex, no
// matching message or no list.
MessageList* FolderBuildUnreadList(FolderRecord* f)
{
    if (!f || !FolderMtxAcquire(f, -1))
        return nullptr;
    std::vector<MessageRecord*> unread;
    for (MessageRecord* m : records_by_name(f))
        if ((m->flags & MSG_F_UNREAD) && !(m->flags & MSG_F_PENDING))
            unread.push_back(m);
    FolderMtxRelease(f);
    return unread.empty() ? nullptr : message_list_from(unread.data(), (int)unread.size());
}

// ---------------------------------------------------------------------------------------------
// The folder worker: runs the selection change of folders queued on "folder1.evs".

namespace {

void folder_worker_thread(void* arg)
{
    auto* q = static_cast<QfifoEvs*>(arg);
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    // Releases FolderInit, which waits for this flag before it makes the queue available.
    qfifo_evs_set_started(q, 1);
    for (;;)
    {
        // Reset before draining: a folder queued meanwhile posts the event again.
        qfifo_evs_reset(q);
        while (qfifo_used(q->fifo) > 0)
        {
            auto* folder = static_cast<FolderRecord*>(qfifo_pop(q->fifo));
            // Held across both the test and the selection change. If it were released in between,
            // FolderOnFolderDelete could free the folder after it had been found alive.
            if (g_folder_list_mutex)
                MutexAcquire(g_folder_list_mutex, -1);
            if (folder && folder_is_live(folder))
                folder_on_selection_changefolder(folder);
            else
                log_vwrite(3, 2, "folder_worker_thread: folder [%p] is gone", static_cast<void*>(folder));
            if (g_folder_list_mutex)
                MutexRelease(g_folder_list_mutex);
        }
        // Tested only after the queue has been drained, so folders queued before the stop request
        // are still handled.
        if (qfifo_evs_stop_requested(q))
            break;
        if (qfifo_used(q->fifo) == 0 && qfifo_evs_wait(q) != SEM_RC_DONE)
            break;
    }
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    // Has to be the last use of q: FolderClose frees the queue as soon as it sees this flag.
    qfifo_evs_set_stopped(q, 1);
}

} // namespace

// Returns 1 once the folder is queued, not when its selection change has run. Only the pointer is
// queued; the folder may be deleted before its turn, and the worker then skips it.
int FolderQueueSelectionChange(FolderRecord* folder)
{
    if (!folder || !g_folder_queue)
        return 0;
    return qfifo_evs_push(g_folder_queue, folder) == 0 ? 1 : 0;
}

// A further call changes nothing once the mutex and the queue exist. After a failure
// g_folder_queue stays null, so FolderQueueSelectionChange returns 0 and a later call can try
// again.
void FolderInit()
{
    if (!g_folder_list_mutex)
        MutexCreate(&g_folder_list_mutex, nullptr);
    if (g_folder_queue)
        return;
    QfifoEvs* q = nullptr;
    if (qfifo_evs_create(&q, "folder1.evs") != 0 || !q)
    {
        log_write(1, 4, "FolderInit: the folder queue could not be created");
        return;
    }
    if (PlatBeginThread(folder_worker_thread, 64 * 1024, q) < 0)
    {
        log_write(1, 4, "FolderInit: the folder worker could not be started");
        q->event = EventsemClose(q->event);
        qfifo_destroy(&q->fifo);
        std::free(q);
        return;
    }
    while (!qfifo_evs_is_started(q))
        DosSleep(1);
    // Published last, so that no folder can be queued before the worker is running.
    g_folder_queue = q;
}

void FolderClose()
{
    if (QfifoEvs* q = g_folder_queue)
    {
        // The worker may be sending to this thread's windows: answer them until it has ended.
        qfifo_evs_set_stopped(q, 0);
        // Set before the event is posted, so that the worker finds the request when it wakes up.
        qfifo_evs_set_stop(q, 1);
        // The queue is freed only if the worker could be woken and has ended. If the event cannot
        // be posted the memory is left alone, because the thread may still be using it.
        if (EventSemSet(q->event) == SEM_RC_DONE)
        {
            QMSG m;
            while (!qfifo_evs_is_stopped(q))
                if (!WinPeekMsg(0, &m, 0, 0, 0, PM_NOREMOVE))
                    DosSleep(1);
            q->event = EventsemClose(q->event);
            qfifo_destroy(&q->fifo);
            std::free(q);
        }
        g_folder_queue = nullptr;
    }
    if (g_folder_list_mutex)
    {
        MutexRelease(g_folder_list_mutex);
        g_folder_list_mutex = MutexClose(g_folder_list_mutex);
    }
}
