// Loaded accounts: loading and lookup, the duplicate folder-id test, start-up actions, poll
// timers, the account mutex, the shutdown wait, Trash ageing, classifier maintenance and the
// release of every account.
#include "store/acct_load.h"

#include <strings.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "core/cmdline.h"
#include "core/cnrrec.h"
#include "core/filedir.h"
#include "core/icons.h"
#include "core/log.h"
#include "core/mainwin_hooks.h"
#include "core/msgbox.h"
#include "core/progress.h"
#include "core/rbt.h"
#include "core/sem.h"
#include "core/settings.h"
#include "core/timer.h"
#include "core/utils_str.h"
#include "platform/pm/pm_menu.h"
#include "store/acct.h"
#include "store/acct_dropbox.h"
#include "store/acctdir.h"
#include "store/classify.h"
#include "store/filter.h"
#include "store/folder.h"
#include "store/folder_reindex.h"
#include "store/message.h"
#include "store/message_list.h"
#include "store/message_move.h"


// Turns each account directory under the current directory into a record on a linked list and
// carries the records through start-up, polling and shutdown. AcctTestAccounts loads the list,
// looks for duplicate folder ids and starts a dropbox thread per account; AcctProcessStartup then
// works on that list to select, expand, start timers and begin transfers. AcctCloseAccounts stops
// the timers, waits for running transfers, saves the folders and hands over to
// acct_release_accounts. Transfers are reached through a hook table that may be absent, so each
// use tests it for null. The list has no lock of its own, while the counters that transfers change
// are read atomically.
AcctRecord* g_acct_default = nullptr;
AcctRecord* g_acct_cmdline = nullptr;
AcctRecord* g_acct_context = nullptr;
AcctRecord* g_acct_working = nullptr;

namespace {

void (*g_create_first)() = nullptr; // the windows' offer of a first account
AcctRecord* g_first = nullptr;
AcctRecord* g_last = nullptr;
// Holds the last id given out, not the next: acct_load_account adds one before it uses the value,
// so the first account gets 1. Emptying the list does not reset it.
int g_next_id = 0;
// Seconds still to wait after the timer piece now running, indexed by account id. -1 means no
// timer runs, 0 means the running piece is the last.
std::atomic<int> g_remaining[ACCT_TIMER_IDS];
// Above 2, a poll interval runs as one timer; at 2 or below it is cut into pieces of at most
// ACCT_TIMER_PIECE seconds.
std::atomic<int> g_sys_version{3};
SemRecord* g_shutdown_event = nullptr;
std::mutex g_mutex_create; // the account mutexes are made lazily from several threads

// Static storage starts as 0, which here would mean that a last piece is running, so each slot is
// set to -1 before any timer call can read it.
struct RemainingInit
{
    RemainingInit()
    {
        for (auto& r : g_remaining)
            r = -1;
    }
} g_remaining_init;

HWND timer_window()
{
    return UtilsMainClient();
}

// The account id serves both as index into g_remaining and as window timer id. An account whose id
// is ACCT_TIMER_IDS or more still loads, but the timer functions ignore it.
bool timer_id_ok(const AcctRecord* acct)
{
    return acct && acct->id >= 0 && acct->id < ACCT_TIMER_IDS;
}

void start_piece(const AcctRecord* acct, long seconds)
{
    if (HWND w = timer_window())
        WinStartTimer(0, w, (ULONG)acct->id, (ULONG)(seconds * 1000));
}

// "[Acct]-[Parent]-[Folder]": the account name and the names of the folder and up to 15 of its
// ancestors, from the account down.
std::string display_path(const FolderRecord* f)
{
    std::vector<const char*> names;
    // Collects from the folder upward, so the names come out deepest first and are written in
    // reverse below. The limit of 16 also ends the walk if the parent links ever form a ring.
    for (const FolderRecord* p = f; p && names.size() < 16; p = p->parent)
        names.push_back(p->name ? p->name : "");
    std::string out = "[";
    out += f->acct && f->acct->name ? f->acct->name : "";
    out += "]-";
    for (auto it = names.rbegin(); it != names.rend(); ++it)
    {
        out += '[';
        out += *it;
        out += "]-";
    }
    // Each part was written with a trailing dash; only the last one has to go, as in
    // "[Joe]-[Mail]-[Lists]".
    out.pop_back();
    return out;
}

// Orders by account id first and folder id second, so the same folder id in two accounts is no
// duplicate. A folder without an account sorts under 0, an id that acct_load_account never gives
// out.
int cmp_folder_ids(const void* key, const void* item, void*)
{
    auto* a = static_cast<const FolderRecord*>(key);
    auto* b = static_cast<const FolderRecord*>(item);
    int ia = a->acct ? a->acct->id : 0, ib = b->acct ? b->acct->id : 0;
    if (ia != ib)
        return ia < ib ? -1 : 1;
    return a->id < b->id ? -1 : a->id > b->id ? 1 : 0;
}

// The table ends at the entry whose id is 0. The comparison respects case, unlike the account
// lookups in AcctFindAccount.
bool is_standard_name(const char* name)
{
    if (!name)
        return false;
    for (const FolderIdEntry* e = FolderIdTable; e->id; e++)
        if (std::strcmp(e->name, name) == 0)
            return true;
    return false;
}

// The release store in AcctSetTransferHooks pairs with the acquire load below: a thread that sees
// the pointer also sees the table as it was filled before. Only the pointer is kept, so the table
// must outlive its use.
std::atomic<const AcctTransferHooks*> g_transfer_hooks{nullptr};

const AcctTransferHooks* transfer_hooks()
{
    return g_transfer_hooks.load(std::memory_order_acquire);
}

void log_stat(const AcctRecord* acct, const char* label, const DataStat* s)
{
    if (!s || UtilsDataStatCount(s) == 0)
        return;
    const char* name = acct->name ? acct->name : "";
    log_vwrite(2, 1, "Account [%s] %s time stats", name, label);
    log_vwrite(2, 1, "  msgs: [%6d]", (int)UtilsDataStatCount(s));
    log_vwrite(2, 1, "   min: [%6.2f] sec", UtilsDataStatMin(s));
    log_vwrite(2, 1, "   max: [%6.2f] sec", UtilsDataStatMax(s));
    log_vwrite(2, 1, "   avg: [%6.2f] sec", UtilsDataStatMean(s));
    log_vwrite(2, 1, "   dev: [%6.2f] sec", UtilsDataStatStdDev(s));
}

void log_time_stats(AcctRecord* acct)
{
    static const char* const kSlot[] = {"SMTP", "POP", "IMAP", "NNTP"};
    const AcctTransferHooks* t = transfer_hooks();
    // The position in kSlot is the slot number handed to slot_stat, so the names cannot be
    // reordered on their own. The last argument picks session (0) or cumulative (1) figures.
    for (int i = 0; i < 4; i++)
    {
        log_stat(acct, (std::string(kSlot[i]) + " - Session").c_str(), t ? t->slot_stat(acct, i, 0) : nullptr);
        log_stat(acct, (std::string(kSlot[i]) + " - Cumulative").c_str(), t ? t->slot_stat(acct, i, 1) : nullptr);
    }
    log_stat(acct, "Classifier classify - Session", acct->classify_stat[0]);
    log_stat(acct, "Classifier classify - Cumulative", acct->classify_stat[1]);
    log_stat(acct, "Classifier training - Session", acct->train_stat[0]);
    log_stat(acct, "Classifier training - Cumulative", acct->train_stat[1]);
}

// Removes every "*.hdr" and "*.msg" file of the Transient folder's directory.
void clean_transient_files(AcctRecord* acct)
{
    if (!acct->transient || !acct->transient->path)
        return;
    std::string dir = PlatPathResolve(acct->transient->path);
    FileDirEmptyDir(dir.c_str(), "*.hdr");
    FileDirEmptyDir(dir.c_str(), "*.msg");
}

// Frees a sibling list of folders with everything below them.
void free_folders(FolderRecord* f)
{
    while (f)
    {
        // The sibling link is read before the record that holds it is freed. Children go before
        // their parent, and the recursion is as deep as the folder nesting.
        FolderRecord* next = f->next;
        free_folders(f->first_child);
        folder_delete_folder_data(f, 0);
        folder_free_record(f);
        f = next;
    }
}

} // namespace

// Reads four counters one after another without a lock, so the answer is a snapshot that can
// change at once. fetch_threads is not among them; acct_fetch_threads_wait looks after that one.
bool acct_busy(const AcctRecord* acct)
{
    return __atomic_load_n(&acct->receiving_count, __ATOMIC_ACQUIRE) > 0 || __atomic_load_n(&acct->fetch_count, __ATOMIC_ACQUIRE) > 0 ||
           __atomic_load_n(&acct->sending_count, __ATOMIC_ACQUIRE) > 0 || __atomic_load_n(&acct->reindex[0], __ATOMIC_ACQUIRE) > 0;
}

// ---------------------------------------------------------------------------------------------
// The account list

AcctRecord* acct_list_first()
{
    return g_first;
}

AcctRecord* acct_list_next(AcctRecord* acct)
{
    return acct ? acct->next : nullptr;
}

// Appending keeps the load order, which is also the order of the start-up actions. The record must
// not be on the list already, because clearing its next link would cut off those behind it.
void acct_list_append(AcctRecord* acct)
{
    if (!acct)
        return;
    acct->next = nullptr;
    if (g_last)
        g_last->next = acct;
    else
        g_first = acct;
    g_last = acct;
}

// Only unlinks; the record stays allocated and belongs to the caller. Removing the sole account
// leaves both g_first and g_last null, and a record that is not on the list changes nothing.
void acct_list_remove(AcctRecord* acct)
{
    AcctRecord* prev = nullptr;
    for (AcctRecord* a = g_first; a; prev = a, a = a->next)
        if (a == acct)
        {
            (prev ? prev->next : g_first) = a->next;
            if (g_last == a)
                g_last = prev;
            a->next = nullptr;
            return;
        }
}

int acct_last_id()
{
    return g_next_id;
}

// Matches the display name or the directory name without regard to case, and the first hit in list
// order wins. Empty text is refused up front, so it cannot match an account whose name is empty.
AcctRecord* AcctFindAccount(const char* text)
{
    if (!text || !*text)
        return nullptr;
    for (AcctRecord* a = acct_list_first(); a; a = acct_list_next(a))
        if ((a->name && strcasecmp(a->name, text) == 0) || (a->dir && strcasecmp(a->dir, text) == 0))
            return a;
    return nullptr;
}

void AcctSetCreateFirstFn(void (*fn)())
{
    g_create_first = fn;
}

void AcctSetTransferHooks(const AcctTransferHooks* hooks)
{
    g_transfer_hooks.store(hooks, std::memory_order_release);
}

// ---------------------------------------------------------------------------------------------
// Loading

AcctRecord* acct_load_account(const char* dir)
{
    if (!dir || !*dir)
        return nullptr;
    AcctRecord* acct = acct_alloc_record();
    if (!acct)
        return nullptr;
    UtilsRecordCoreInit(&acct->core);
    // The defaults go in before AcctLoadAcctData, so that what is read from the account's data
    // lands on top of them and not the other way round.
    AcctSetDefaults(acct);
    acct->new_account = 0;
    acct->id = ++g_next_id;
    char cwd[CCHMAXPATH] = "";
    // When the current directory cannot be read or does not fit the buffer, the mail store becomes
    // an empty string rather than undefined text.
    if (!getcwd(cwd, sizeof cwd))
        cwd[0] = 0;
    UtilsStrReplace(&acct->mail_store, cwd);
    std::string name(dir, strnlen(dir, 259));
    UtilsStrReplace(&acct->dir, name.c_str());

    struct Sub
    {
        char* AcctRecord::*field;
        const char* name;
    };
    static const Sub kSubs[] = {{&AcctRecord::backups_dir, "backups"},
                                {&AcctRecord::dropbox_dir, "dropbox"},
                                {&AcctRecord::headers_dir, "headers"}};
    for (const Sub& s : kSubs)
    {
        // For the directory "joe.act" the first round gives "joe.act\backups". The path is stored
        // in the record and the directory made before any account data is read.
        std::string path = name + "\\" + s.name;
        UtilsStrReplace(&(acct->*s.field), path.c_str());
        UtilsMkDir(PlatPathResolveNew(path.c_str()).c_str());
    }
    AcctLoadAcctData(acct);
    AcctLoadServerSnap(acct);

    // Signature and canned-reply directories: a bare name lies in the account directory.
    char* AcctRecord::*paths[] = {&AcctRecord::sigs_path, &AcctRecord::creplies_path};
    for (char* AcctRecord::*p : paths)
    {
        const char* v = acct->*p;
        // With "sigs" in account "joe.act" the path becomes "joe.act\sigs". A value holding either
        // kind of slash is taken as a path and kept, and an empty one gets no directory.
        if (v && *v && !std::strchr(v, '\\') && !std::strchr(v, '/'))
        {
            std::string full = name + "\\" + v;
            UtilsStrReplace(&(acct->*p), full.c_str());
        }
        if (acct->*p && *(acct->*p))
            UtilsMkDir(PlatPathResolveNew(acct->*p).c_str());
    }

    acct_load_signatures(acct);
    acct_load_canned_replies(acct);
    const AcctTransferHooks* transfers = transfer_hooks();
    if (transfers)
        transfers->init(acct);
    // The mutex doubles as the sign that the filter list has been set up, which has to happen
    // before FilterLoadFilters fills it.
    if (!acct->filters.mutex)
        FilterListCreate(acct);
    FilterLoadFilters(acct);
    if (transfers)
        transfers->load_stats(acct);

    const char* wanted = g_cmdline.request_acct;
    // The requested account may be given by display name or by directory name. If several accounts
    // match, the one loaded last stays in g_acct_cmdline.
    if (wanted && *wanted && ((acct->name && strcasecmp(acct->name, wanted) == 0) || strcasecmp(acct->dir, wanted) == 0))
        g_acct_cmdline = acct;

    acct_set_title(acct);
    // An account marked heap_record is kept out of the folder container, and the start-up code
    // sends no expand or emphasis messages for such a record either.
    if (!acct->heap_record)
        if (HWND cnr = UtilsMainChild(UTILS_CNR_FOLDERS))
            UtilsRecordInsert(cnr, &acct->core, nullptr, nullptr, 1, 1, 1);
    FolderLoadAccountFolders(acct);
    FolderCreateSpecialFolders(acct);
    if (acct->unread_flag)
        acct->core.hptrIcon = IconsGet(2);
    UtilsRecordCoreSync(&acct->core);
    return acct;
}

void AcctLoadAccounts()
{
    // Without a frame and a client window nothing is loaded, and the existing list is left as it
    // was.
    if (!UtilsMainFrame() && !UtilsMainClient())
        return;
    // Starts a new list without freeing records of an earlier one, so those have to be released
    // before a reload.
    g_first = g_last = nullptr;
    FileDirFind* find = nullptr;
    if (!FileDirFindFirst(&find, ".", ".act", FDF_DIRS))
    {
        log_vwrite(4, 1, "AcctLoadAccounts: [%d] Accounts loaded. Next acct ID [%d]", 0, g_next_id);
        return;
    }
    UtilsTimer* timer = UtilsTimerInit();
    int count = 0;
    char name[CCHMAXPATH];
    while (FileDirFindNext(find, name, sizeof name))
    {
        size_t n = std::strlen(name);
        // Five characters are the least that leave a name before the suffix: "a.act" passes and
        // ".act" alone does not. The suffix must stand at the end, in any case, so "joe.act.bak"
        // is passed over.
        if (n < 5 || strcasecmp(name + n - 4, ".act") != 0)
            continue;
        FILESTATUS3 st{};
        // A plain file can carry the suffix too; only a directory is an account.
        if (DosQueryPathInfo(name, FIL_STANDARD, &st, sizeof st) != NO_ERROR || !(st.attrFile & FILE_DIRECTORY))
            continue;
        UtilsTimerReset(timer);
        AcctRecord* acct = acct_load_account(name);
        // One account that cannot be created is logged and skipped, and the others still load.
        if (!acct)
        {
            log_vwrite(1, 5, "AcctLoadAccounts: Failed to create [%s]", name);
            continue;
        }
        acct_list_append(acct);
        count++;
        if (acct->bogo_enable)
        {
            ClassifyMailInit(acct, 0);
            log_vwrite(4, 1, "AcctLoadAccounts: Classifier is enabled");
        }
        log_vwrite(2, 1, "AcctLoadAccounts: [%s] load time [%1.2f]", acct->name ? acct->name : "",
                   UtilsTimerElapsed(timer));
    }
    FileDirFindClose(find);
    log_vwrite(4, 1, "AcctLoadAccounts: [%d] Accounts loaded. Next acct ID [%d]", count, g_next_id);
    UtilsTimerFree(timer);
}

RbtTree* acct_folder_id_tree_create()
{
    return rbt_create(cmp_folder_ids, nullptr, nullptr);
}

// Goes depth first, testing a folder's children before the folder itself, so the folder already in
// the tree is the one met earlier in that order. The caller passes the same tree and counters for
// each account.
void acct_folder_id_test(AcctRecord* acct, FolderRecord* first, RbtTree* tree, int* duplicates, int* conflicts)
{
    for (FolderRecord* f = first; f; f = f->next)
    {
        acct_folder_id_test(acct, f->first_child, tree, duplicates, conflicts);
        void* stored = rbt_insert(tree, f);
        // Null or the folder itself means that the id was free. Anything else is the earlier
        // folder of this account with the same id.
        if (!stored || stored == f)
            continue;
        auto* s = static_cast<FolderRecord*>(stored);
        (*duplicates)++;
        std::string path_s = display_path(s), path_f = display_path(f);
        log_vwrite(1, 2, "acct_folder_id_test: Duplicate folder ID [%5d] found in %s and %s", f->id, path_s.c_str(),
                   path_f.c_str());
        bool named = false;
        // Each filter action that targets the id counts as a conflict of its own and shows its own
        // message, so a filter with two such actions gives two.
        for (FilterRecord* r = FilterListFirst(acct); r; r = r->next)
            for (int i = 0; i < FILTER_ACTIONS; i++)
                if (r->action_code[i] != 0 && r->action_number[i] == f->id)
                {
                    named = true;
                    (*conflicts)++;
                    const char* desc = r->description ? r->description : "";
                    log_vwrite(1, 3, "acct_folder_id_test: Folder ID conflict in filter [%s]", desc);
                    char text[512];
                    std::snprintf(text, sizeof text,
                                  "A duplicate folder ID has been found in folders [%s] and [%s]. That same folder ID "
                                  "is the target of filter [%s].\nThe program cannot determine which is correct.",
                                  path_s.c_str(), path_f.c_str(), desc);
                    UtilsFyiBoxAsync("Ambiguous Duplicate Folder ID", text);
                }
        // Once a filter names the id, neither folder is renumbered: the filter could mean either
        // of them, and a new id would silently settle which one it files into.
        if (named)
            continue;
        FolderRecord* renumber = f;
        // Normally the folder met later gets the new id. If that one has both a standard name and
        // an id in the standard range, it must keep the id, and the earlier folder is renumbered
        // instead.
        if (f->id <= FOLDER_ID_TEMPLATES && is_standard_name(f->name))
            renumber = s;
        int old_id = renumber->id;
        // The swap has to come before the id changes: the id is part of the tree's sort key, and
        // altering it on a record still in the tree would break the order.
        if (renumber == s)
        {
            // The folder met first leaves the tree; the standard folder takes its place.
            rbt_delete(tree, s);
            rbt_insert(tree, f);
        }
        // With g_folder_next_id at 40, the folder gets 40 and the counter moves to 41. The change
        // is written to disk at once, and the folder goes back into the tree so that later folders
        // are tested against its new id too.
        renumber->id = g_folder_next_id++;
        renumber->dirty = 1;
        folder_write_folder_data(renumber);
        rbt_insert(tree, renumber);
        log_vwrite(1, 2, "Changed folder ID [%d] to [%d] in folder [%s]", old_id, renumber->id,
                   display_path(renumber).c_str());
    }
}

namespace {

void adopt_strays(FolderRecord* first)
{
    for (FolderRecord* f = first; f; f = f->next)
    {
        folder_adopt_strays(f);
        adopt_strays(f->first_child);
    }
}

} // namespace

void AcctTestAccounts()
{
    if (!g_shutdown_event)
        EventsemCreate(&g_shutdown_event, nullptr);
    for (auto& r : g_remaining)
        r = -1;
    AcctLoadAccounts();
    // An empty list after loading means there is no usable account, so the windows get the chance
    // to offer a first one before the tests below run.
    if (!g_first && g_create_first)
        g_create_first();
    log_vwrite(3, 1, "AcctTestAccounts: Next folder ID [%d]", g_folder_next_id);
    int duplicates = 0, conflicts = 0;
    // One tree serves all accounts because its order includes the account id. If it cannot be
    // made, only the duplicate test is left out; the other steps still run.
    RbtTree* tree = acct_folder_id_tree_create();
    for (AcctRecord* a = g_first; a; a = a->next)
    {
        if (tree)
            acct_folder_id_test(a, a->first_folder, tree, &duplicates, &conflicts);
        // Messages an interrupted receive left unlisted are listed before anything files more.
        adopt_strays(a->first_folder);
        // Started after this account's id test and stray adoption, so the thread does not file
        // into folders whose ids are still being changed. It runs alongside the rest of this loop.
        PlatBeginThread(acct_check_dropbox_thread, 64 * 1024, a);
        clean_transient_files(a);
        if (a->transient)
            FolderEmptyFolder(a->transient, 0);
    }
    rbt_destroy(tree);
    log_vwrite(1, duplicates ? 2 : 1, "AcctTestAccounts: end. Duplicate IDs [%d], Filter conflicts [%d]", duplicates,
               conflicts);
    AcctBackupCheck();
}

// ---------------------------------------------------------------------------------------------
// Start-up actions

void AcctProcessStartup()
{
    log_vwrite(4, 1, "AcctProcessStartup: enter");
    HWND cnr = UtilsMainChild(UTILS_CNR_FOLDERS);
    bool expanded = false;
    for (AcctRecord* a = g_first; a; a = a->next)
    {
        // The last account marked as default wins. This comes before the lock test, so a locked
        // account can still be the default.
        if (a->def_acct)
        {
            g_acct_default = a;
            if (cnr && !a->heap_record)
                WinSendMsg(cnr, CM_SETRECORDEMPHASIS, MPFROMP(&a->core), MPFROM2SHORT(TRUE, CRA_SELECTED));
        }
        // A locked account gets no poll timer, no expansion and no start-up transfer.
        if (a->pass_prot && a->locked)
            continue;
        AcctStartTimer(a);
        if (a->start_open || a == g_acct_cmdline)
        {
            expanded = true;
            if (cnr && !a->heap_record)
            {
                WinSendMsg(cnr, CM_EXPANDTREE, MPFROMP(&a->core), MPVOID);
                if (a->inbox && !a->inbox->heap_record)
                    WinSendMsg(cnr, CM_SETRECORDEMPHASIS, MPFROMP(&a->inbox->core), MPFROM2SHORT(TRUE, CRA_SELECTED));
            }
        }
        const AcctTransferHooks* t = transfer_hooks();
        // The switch holds back sending as well as fetching at start-up; the poll timer started
        // above is not affected.
        if (!g_cmdline.disable_fetch && t)
        {
            if (a->start_fetch)
                t->fetch(a, 0);
            if (a->start_send)
                t->send(a);
        }
    }
    // Nothing was expanded, so the container is hidden and shown again to make it draw afresh.
    if (!expanded && g_first && cnr)
    {
        WinShowWindow(cnr, FALSE);
        WinShowWindow(cnr, TRUE);
    }
    // An account asked for on the command line goes before the default one. Its Inbox is selected
    // last, after the selections made in the loop.
    AcctRecord* start = g_acct_cmdline ? g_acct_cmdline : g_acct_default;
    if (start)
    {
        if (cnr && start->inbox && !start->inbox->heap_record)
            WinSendMsg(cnr, CM_SETRECORDEMPHASIS, MPFROMP(&start->inbox->core), MPFROM2SHORT(TRUE, CRA_SELECTED));
        // The item is checked only when the start account is the default account; a different
        // command-line account clears the mark.
        if (HWND frame = UtilsMainFrame())
            WinSendMsg(WinWindowFromID(frame, FID_MENU), MM_SETITEMATTR, MPFROM2SHORT(1137, TRUE),
                       MPFROM2SHORT(MIA_CHECKED, start == g_acct_default ? MIA_CHECKED : 0));
    }
    log_vwrite(4, 1, "AcctProcessStartup: leave");
}

// ---------------------------------------------------------------------------------------------
// Poll timers

void acct_timer_set_system_version(int version)
{
    g_sys_version = version;
}

// An id outside the range reads as -1, the same answer as for a stopped timer.
int acct_timer_remaining(int id)
{
    return id >= 0 && id < ACCT_TIMER_IDS ? g_remaining[id].load() : -1;
}

void AcctStartTimer(AcctRecord* acct)
{
    if (!timer_id_ok(acct))
        return;
    // Calling this with polling switched off stops a timer that still runs, so it can simply be
    // called again after the setting changes.
    if (!acct->poll)
    {
        AcctStopTimer(acct);
        return;
    }
    // A timer already under way is left alone, so repeated calls do not push the next poll back. A
    // new interval takes effect only after AcctStopTimer has set the count to -1.
    if ((acct->pass_prot && acct->locked) || g_remaining[acct->id] != -1)
        return;
    // An interval of zero or less becomes one second, so the timer never gets a zero or negative
    // time.
    int interval = acct->interval > 0 ? acct->interval : 1;
    if (g_sys_version > 2)
    {
        g_remaining[acct->id] = 0;
        start_piece(acct, interval);
        return;
    }
    // If the piece were 60 and the interval 150, the count becomes 90 and 60 seconds start.
    // AcctOnTimer then runs another 60 with 30 left, then 30 with 0 left, and fetches at the next
    // tick: 150 seconds in all.
    if (interval > ACCT_TIMER_PIECE)
    {
        g_remaining[acct->id] = interval - ACCT_TIMER_PIECE;
        start_piece(acct, ACCT_TIMER_PIECE);
    }
    else
    {
        g_remaining[acct->id] = 0;
        start_piece(acct, interval);
    }
}

void AcctStopTimer(AcctRecord* acct)
{
    if (!timer_id_ok(acct))
        return;
    // The count goes to -1 before the timer is stopped, so a timer message already waiting in the
    // queue is ignored by AcctOnTimer.
    g_remaining[acct->id] = -1;
    if (HWND w = timer_window())
        WinStopTimer(0, w, (ULONG)acct->id);
}

void AcctOnTimer(AcctRecord* acct)
{
    if (!timer_id_ok(acct))
        return;
    int left = g_remaining[acct->id];
    if (left < 0)
        return;
    // The last piece has run out and the poll is due. The count stays 0 here, so a full new
    // interval needs AcctStopTimer first and then AcctStartTimer.
    if (left == 0)
    {
        if (const AcctTransferHooks* t = transfer_hooks())
            t->fetch(acct, 1);
        return;
    }
    int piece;
    // The version is looked at again on each tick: if it has risen above 2 meanwhile, all the
    // remaining time runs as one piece.
    if (g_sys_version > 2 || left <= ACCT_TIMER_PIECE)
    {
        piece = left;
        g_remaining[acct->id] = 0;
    }
    else
    {
        piece = ACCT_TIMER_PIECE;
        g_remaining[acct->id] = left - ACCT_TIMER_PIECE;
    }
    // Stops the window timer directly, because AcctStopTimer would also set the count to -1 and
    // lose the time still to wait.
    if (HWND w = timer_window())
        WinStopTimer(0, w, (ULONG)acct->id);
    start_piece(acct, piece);
}

// ---------------------------------------------------------------------------------------------
// The account mutex

AcctBusyPointer::AcctBusyPointer(AcctRecord* acct)
    : acct_(acct), saved_(0), flag_(g_main_win_pointer_update.exchange(0))
{
    // Saves the old pointer and sets the wait pointer in one atomic step. Objects for one account
    // can nest: the inner one saves and restores the wait pointer, and the outer one brings back
    // the original, provided they end in reverse order.
    if (acct_)
        saved_ = __atomic_exchange_n(&acct_->pointer_number, UTILS_POINTER_WAIT, __ATOMIC_RELAXED);
}

AcctBusyPointer::~AcctBusyPointer()
{
    if (acct_)
        __atomic_store_n(&acct_->pointer_number, saved_, __ATOMIC_RELAXED);
    g_main_win_pointer_update = flag_;
}

int AcctMtxAcquire(AcctRecord* acct)
{
    if (!acct)
        return 0;
    SemRecord* m = nullptr;
    {
        // The global guard covers only the making of the mutex and ends with this block. Holding
        // it during the wait below would let one busy account block threads that want another.
        std::lock_guard<std::mutex> lk(g_mutex_create);
        if (!acct->mutex)
        {
            int rc = MutexCreate(&acct->mutex, nullptr);
            if (rc != SEM_RC_DONE)
            {
                log_vwrite(1, 5, "AcctMtxAcquire: sem rc [%d] - Could not create mutex for [%s]", rc,
                           acct->dir ? acct->dir : "");
                acct->mutex = nullptr;
                return 0;
            }
        }
        m = acct->mutex;
    }
    int rc = MutexAcquire(m, -1);
    // A mutex whose owner ended while holding it counts as acquired, so the caller goes on and
    // must release it as usual. A result of 0 means the mutex is not held and must not be
    // released.
    return rc == SEM_RC_DONE || rc == SEM_RC_OWNER_DIED ? 1 : 0;
}

void AcctMtxRelease(AcctRecord* acct)
{
    if (acct && acct->mutex)
        MutexRelease(acct->mutex);
}

// ---------------------------------------------------------------------------------------------
// Shutdown

void acct_fetch_thread_enter(AcctRecord* acct)
{
    // Each enter needs its leave on every way out of the thread; a missing one makes the shutdown
    // wait for this account run to its limit.
    __atomic_add_fetch(&acct->fetch_threads, 1, __ATOMIC_SEQ_CST);
}

void acct_fetch_thread_leave(AcctRecord* acct)
{
    __atomic_sub_fetch(&acct->fetch_threads, 1, __ATOMIC_SEQ_CST);
}

bool acct_fetch_threads_wait(AcctRecord* acct, long ms)
{
    // The count is tested before the time, so with no thread running the result is true even for a
    // limit of 0. The time is the sum of the 5 ms sleeps, so the real wait can be somewhat longer.
    for (long waited = 0; __atomic_load_n(&acct->fetch_threads, __ATOMIC_SEQ_CST) > 0; waited += 5)
    {
        if (waited >= ms)
            return false;
        // A thread asked to end (the shutdown's waiter) still waits out the others' last steps.
        PlatHoldInterrupts hold;
        DosSleep(5);
    }
    return true;
}

void acct_shutdown_wait_thread(void* arg)
{
    (void)arg;
    // A thread needs an anchor block and a message queue of its own before it can send window
    // messages; both are given back at the end.
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    for (AcctRecord* a = g_first; a; a = a->next)
    {
        if (__atomic_load_n(&a->receiving_count, __ATOMIC_ACQUIRE) > 0)
        {
            char line[300];
            std::snprintf(line, sizeof line, " Account [%s] is receiving a message...", a->name ? a->name : "");
            ProgressSetLine2(line);
            // Asks the receive to stop, then polls until its count is back to 0. This loop has no
            // time limit of its own, only an interrupted sleep breaks it; the limit is in
            // AcctCloseAccounts, which waits for the event.
            __atomic_store_n(&a->recv_stop, 1, __ATOMIC_RELEASE);
            while (__atomic_load_n(&a->receiving_count, __ATOMIC_ACQUIRE) > 0)
                if (DosSleep(1) == ERROR_INTERRUPT)
                    break;
        }
        AcctStopTimer(a);
    }
    // A fetch's last steps (the Inbox redraw, the poll timer) come after its counts are back
    // to 0: the accounts are freed only once those threads have ended.
    for (AcctRecord* a = g_first; a; a = a->next)
        if (!acct_fetch_threads_wait(a, ACCT_SHUTDOWN_WAIT_MS))
            log_vwrite(1, 5, "acct_shutdown_wait_thread: a fetch thread of [%s] did not end", a->name ? a->name : "");
        else
            AcctStopTimer(a); // one its last step started again
    // Set even when a fetch thread did not end in time, so the closing thread is not kept waiting
    // for its full limit.
    EventSemSet(g_shutdown_event);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}

void AcctCloseAccounts()
{
    // The release at the end empties the list, so a second call returns here.
    if (!g_first)
        return;
    g_acct_current = nullptr;
    g_acct_context = g_acct_default = g_acct_working = g_acct_cmdline = nullptr;
    ProgressSetLine2(" Saving account data...");
    // Timers stop before the wait begins, so that no new poll starts a fetch while the running
    // ones are being waited for.
    for (AcctRecord* a = g_first; a; a = a->next)
        AcctStopTimer(a);
    if (!g_shutdown_event)
        EventsemCreate(&g_shutdown_event, nullptr);
    // Cleared before the thread starts; an event still set from earlier would end the wait at
    // once.
    EventSemClear(g_shutdown_event);
    // The fetch threads' last steps may send to the windows of this thread: answered meanwhile.
    if (PlatBeginThread(acct_shutdown_wait_thread, 8 * 1024, nullptr) >= 0 &&
        WinWaitEventSem(g_shutdown_event->handle, 2 * ACCT_SHUTDOWN_WAIT_MS) == NO_ERROR)
    {
        ULONG posts;
        DosResetEventSem(g_shutdown_event->handle, &posts);
    }
    // Also reached when the thread could not be started or the wait ran out. acct_release_accounts
    // therefore tests each account again before it frees anything.
    for (AcctRecord* a = g_first; a; a = a->next)
    {
        if (a->reindex_mutex)
        {
            MutexRelease(a->reindex_mutex);
            a->reindex_mutex = MutexClose(a->reindex_mutex);
        }
        a->reindex_event = EventsemClose(a->reindex_event);
        log_time_stats(a);
        if (const AcctTransferHooks* t = transfer_hooks())
            t->save_stats(a);
        // Changed folders are written while their records still exist; a failure is logged with
        // the number of files and does not hold up the shutdown.
        int failed = FolderSaveChangedFolders(a->first_folder);
        if (failed)
            log_vwrite(1, 5, "AcctCloseAccounts: [%d] folder files of [%s] could not be written", failed,
                       a->name ? a->name : "");
        if (a->transient)
            FolderEmptyFolder(a->transient, 0);
        // The headers directory lasts only for the session: acct_load_account makes it again at
        // the next load.
        if (a->headers_dir)
            FileDirRemoveDir(PlatPathResolve(a->headers_dir).c_str());
    }
    acct_release_accounts();
}

void acct_release_accounts()
{
    ProgressSetLine2(" Releasing Account resources...");
    AcctRecord* a = g_first;
    // The list is emptied before the first record is freed, so a later walk from g_first finds
    // nothing instead of freed records.
    g_first = g_last = nullptr;
    while (a)
    {
        AcctRecord* next = a->next;
        // Trash is aged before the busy test, so this also happens for accounts whose records are
        // then kept.
        AcctDeleTrash(a);
        if (acct_busy(a))
        {
            // A transfer that did not stop in time still uses the record and its folders.
            log_vwrite(1, 3, "acct_release_accounts: [%s] still busy, its records are kept", a->name ? a->name : "");
            a = next;
            continue;
        }
        if (const AcctTransferHooks* t = transfer_hooks())
            t->release(a);
        FilterListFree(a);
        acct_free_folders(a);
        acct_free_record(a);
        a = next;
    }
}

// Neither unlinks the account nor tests whether it is busy: the caller must have taken it off the
// list with acct_list_remove and made sure that no transfer still uses it.
void acct_release_account(AcctRecord* a)
{
    if (const AcctTransferHooks* t = transfer_hooks())
        t->release(a);
    FilterListFree(a);
    acct_free_folders(a);
    acct_free_record(a);
}

void acct_free_folders(AcctRecord* a)
{
    if (!a)
        return;
    free_folders(a->first_folder);
    a->first_folder = a->last_folder = nullptr;
    // The dropbox folder hangs on its own pointer and not on the folder list, so free_folders does
    // not reach it.
    if (a->dropbox)
    {
        folder_delete_folder_data(a->dropbox, 0);
        folder_free_record(a->dropbox);
        a->dropbox = nullptr;
    }
}

void AcctDeleTrash(AcctRecord* acct)
{
    if (!acct || !acct->empty_trash || !acct->trash)
        return;
    FolderRecord* trash = acct->trash;
    log_vwrite(4, 1, "AcctDeleTrash: enter. [%s]", acct->name ? acct->name : "");
    FolderLoadFolderMessages(trash);
    // Loading comes first because only then does an empty message list mean that there is nothing
    // to delete.
    if (!trash->first_msg)
        return;
    if (acct->days == 0)
    {
        // Every message goes; the index files are made anew by the delete.
        MessageDeleMessage(MessageBuildList(trash, nullptr, MSG_LIST_ALL), 0, 0, 0, 1);
        trash->state = 0;
        folder_write_folder_data(trash);
        return;
    }
    time_t now = std::time(nullptr);
    std::vector<MessageRecord*> old;
    // The walk only collects under the folder mutex; deleting starts after the release, since
    // removing messages here would break the links being followed.
    FolderMtxAcquire(trash, -1);
    for (MessageRecord* m = trash->first_msg; m && m != trash->sentinel; m = m->next)
    {
        time_t base = message_sent_time(m);
        // Without a sent time the age comes from the listed date. mktime counts years from 1900
        // and months from 0, so 15 March 2004 is passed as 104, 2 and 15; -1 lets it work out
        // daylight saving itself.
        if (base == 0)
        {
            struct tm tm{};
            tm.tm_year = m->list_date.year - 1900;
            tm.tm_mon = m->list_date.month - 1;
            tm.tm_mday = m->list_date.day;
            tm.tm_hour = m->list_time.hours;
            tm.tm_min = m->list_time.minutes;
            tm.tm_sec = m->list_time.seconds;
            tm.tm_isdst = -1;
            base = std::mktime(&tm);
        }
        // A listed year before 1900 counts as no date, and the message is made one day older than
        // the limit: with 30 days it comes out as 31 and is erased.
        if (m->list_date.year <= 1899)
            base = now - (time_t)acct->days * 86400 - 86400;
        double age = std::difftime(now, base) / 86400.0;
        // With a limit of 7 days, 7.0 is erased and 6.9 kept. A message dated up to a day in the
        // future stays, which allows for clock and time zone differences; one dated further ahead
        // is erased.
        if (age >= acct->days || age < -1)
        {
            log_vwrite(4, 1, "AcctDeleTrash: acct_days [%d]. [%s] is [%3.1f] days old, erased.", acct->days,
                       m->file_name ? m->file_name : "", age);
            old.push_back(m);
        }
    }
    FolderMtxRelease(trash);
    if (MessageList* list = message_list_from(old.data(), (int)old.size()))
        MessageDeleMessage(list, 0, 0, 0, 1);
}

// ---------------------------------------------------------------------------------------------
// Classifier maintenance

void AcctBogoDbMaintenance()
{
    acct_bogo_db_maintenance();
}

void acct_bogo_db_maintenance()
{
    if (!g_first)
        return;
    // Counts calls down and stops at -1. With a frequency of 10 and a count of 10, nine calls
    // leave 1 and the tenth reaches 0 and goes on. A frequency of 0 turns the maintenance off,
    // though the count still falls.
    if (g_global.classifier_update_count > -1)
        g_global.classifier_update_count--;
    if (g_global.classifier_update_frequency == 0 || g_global.classifier_update_count > 0)
        return;
    // The empty string is in the list from the start, so accounts without a database name are
    // passed over. Accounts that share a database, compared without regard to case, have it
    // cleaned once per call.
    std::vector<std::string> done{""};
    bool ran = false;
    for (AcctRecord* a = g_first; a; a = a->next)
    {
        // Only an account that trained its classifier in this session needs the work, and the flag
        // keeps it from being done twice for the same account.
        if (!a->bogo_enable || a->classify_maint_done || UtilsDataStatCount(a->train_stat[0]) == 0)
            continue;
        const char* db = a->bogo_db ? a->bogo_db : "";
        bool seen = false;
        for (const std::string& d : done)
            if (strcasecmp(d.c_str(), db) == 0)
                seen = true;
        if (seen)
            continue;
        done.push_back(db);
        log_vwrite(4, 1, "acct_bogo_db_maintenance: Spam Filter maintenance for [%s]", a->name ? a->name : "");
        ClassifyCleanDB(a);
        a->classify_maint_done = 1;
        ran = true;
    }
    // The countdown starts again only if a database was cleaned. Otherwise the count stays at 0 or
    // below, and each later call tries again until some account qualifies.
    if (ran)
        g_global.classifier_update_count = g_global.classifier_update_frequency;
}
