// Folder records and the folder tree of an account.
#include "store/folder.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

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
#include "core/utils_str.h"
#include "platform/dos/dos.h"
#include "store/acct.h"
#include "store/acct_load.h"
#include "store/folder_ops.h"
#include "store/message.h"

const FolderIdEntry FolderIdTable[] = {
    {1, "Inbox", "inbox", 1, 0, 1, 0},
    {2, "Outbox", "outbox", 0, 1, 1, 0},
    {3, "Sent Mail", "sent", 0, 1, 1, 1},
    {4, "Trash", "trash", 0, 1, 1, 1},
    {5, "Drafts", "drafts", 1, 1, 1, 0},
    {6, "Dropbox", "Non-standard", 1, 1, 1, 0},
    {7, "Transient", "trnsient", 0, 0, 0, 0},
    {8, "Classifier Results", "classify", 0, 1, 1, 0},
    {9, "Is Spam", "is_spam", 1, 1, 1, 0},
    {10, "Is Dubious", "dubious", 1, 1, 1, 0},
    {11, "Templates", "template", 0, 1, 1, 0},
    {0, nullptr, nullptr, 0, 0, 0, 0},
};

std::atomic<FolderRecord*> g_folder_current{nullptr};
int g_folder_next_id = 100;

namespace {

// How long freeing a folder waits for its index writers, in 10 ms steps (longer than a
// writer's wait for the folder mutex).
constexpr int kWriterWaitSteps = 4000;

// Waits for the folder's index writer threads; false (logged) when one is still under way, so
// the caller keeps what it would free. A writer gives up its wait for the folder mutex after
// 30 seconds at the latest.
bool writers_ended(FolderRecord* f, const char* tag)
{
    for (int i = 0; __atomic_load_n(&f->writers, __ATOMIC_ACQUIRE) > 0 && i < kWriterWaitSteps; i++)
        DosSleep(10);
    if (__atomic_load_n(&f->writers, __ATOMIC_ACQUIRE) == 0)
        return true;
    log_vwrite(1, 5, "%s: an index writer of [%s] did not end; the folder is kept", tag, f->path ? f->path : "");
    return false;
}

const int kDefaultOrder[FOLDER_SORT_KEYS] = {2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 10};

int cmp_name(const void* key, const void* item, void*)
{
    auto* a = static_cast<const MessageRecord*>(key);
    auto* b = static_cast<const MessageRecord*>(item);
    if (!a->file_name || !b->file_name)
        return (a->file_name ? 1 : 0) - (b->file_name ? 1 : 0);
    return strcasecmp(a->file_name, b->file_name);
}

int cmp_hash(const void* key, const void* item, void*)
{
    uint32_t a = static_cast<const MessageRecord*>(key)->key_hash;
    uint32_t b = static_cast<const MessageRecord*>(item)->key_hash;
    return a < b ? -1 : a > b ? 1 : 0;
}

int cmp_text(const void* key, const void* item, void*)
{
    return strcasecmp(static_cast<const char*>(key), static_cast<const char*>(item));
}

void free_text(char*& s)
{
    std::free(s);
    s = nullptr;
}

void set_text(char*& s, const char* v)
{
    UtilsStrReplace(&s, v ? v : "");
}

void insert_record(FolderRecord* folder, PRECORDCORE parent)
{
    if (folder->heap_record)
        return;
    HWND cnr = UtilsMainChild(UTILS_CNR_FOLDERS);
    folder->core.preccNextRecord = nullptr;
    UtilsRecordInsert(cnr, &folder->core, parent, nullptr, 1, 1, 2);
}

void invalidate_record(FolderRecord* folder)
{
    if (!folder || folder->heap_record)
        return;
    if (HWND cnr = UtilsMainChild(UTILS_CNR_FOLDERS))
    {
        PRECORDCORE rec = &folder->core;
        UtilsRecordInvalidate(cnr, &rec, 1, 1);
        if (folder->acct && !folder->acct->heap_record)
        {
            PRECORDCORE a = &folder->acct->core;
            UtilsRecordInvalidate(cnr, &a, 1, 1);
        }
    }
}

void set_title(FolderRecord* folder)
{
    FolderMtxAcquire(folder, -1);
    folder_build_title(folder, folder->title, sizeof folder->title);
    folder->core.pszIcon = folder->title;
    UtilsRecordCoreSync(&folder->core);
    FolderMtxRelease(folder);
    // The status line counts the current folder's messages: it follows the tree's title.
    if (folder == g_folder_current.load())
        MainWinUpdateStatusLine(UtilsMainClient(), 0);
}

bool exists(const std::string& path)
{
    return access(PlatPathResolve(path.c_str()).c_str(), F_OK) == 0;
}

// Sets the descendant-unread flags of a sibling list and everything below it; the number of
// those folders that hold unread mail themselves (the Trash only when its icon shows unread
// mail) or below.
int folder_count_unread_below(FolderRecord* first)
{
    int count = 0;
    for (FolderRecord* c = first; c; c = c->next)
    {
        int below = folder_count_unread_below(c->first_child) > 0;
        c->desc_unread = below;
        bool own = c->unread > 0 && (c->id != FOLDER_ID_TRASH || c->icon_unread);
        if (own || below)
            count++;
    }
    return count;
}

} // namespace

FolderRecord* folder_load_folder(AcctRecord* acct, FolderRecord* parent, const char* dir_name, const char* path,
                                 PRECORDCORE cnr_parent, int depth)
{
    FolderRecord* f = folder_create(acct, parent, nullptr, 1, 0);
    if (!f)
        return nullptr;
    f->temporary = 0;
    set_text(f->name, dir_name);
    set_text(f->dir_name, dir_name);
    set_text(f->path, path);
    f->core.flRecordAttr |= exists(std::string(path) + "\\folder.exp") ? CRA_EXPANDED : CRA_COLLAPSED;
    if (!FolderLoadFolderData(f))
    {
        // A lost or damaged folder.ini: a special folder's directory gives its kind back (the
        // Inbox to Drafts only at the top level), and the file is written anew.
        for (const FolderIdEntry* e = FolderIdTable; e->id; e++)
        {
            if (e->id == FOLDER_ID_DROPBOX || (e->id <= FOLDER_ID_DRAFTS && depth > 0))
                continue;
            if (strcasecmp(dir_name, (std::string(e->stem) + ".fld").c_str()) == 0)
                folder_set_kind(f, e->id);
        }
        folder_write_folder_data(f);
    }
    if (f->id == FOLDER_ID_TRANSIENT)
        f->visible = 0;
    if (!f->visible)
        f->core.flRecordAttr |= CRA_FILTERED;
    else
    {
        char line[160];
        std::snprintf(line, sizeof line, "[%-22s] - %s", acct && acct->name ? acct->name : "", f->name ? f->name : "");
        ProgressSetLine2(line);
    }
    set_title(f);
    folder_refresh_state(f, -1, 0);
    f->unread_shown = f->unread;
    insert_record(f, cnr_parent);
    return f;
}

namespace {

void folder_bind_special(AcctRecord* acct, FolderRecord* f, const char* dir_name, int depth)
{
    struct Bind
    {
        int id;
        FolderRecord* AcctRecord::*ref;
        const char* dir;
    };
    static const Bind kTop[] = {{1, &AcctRecord::inbox, "inbox.fld"},
                                {2, &AcctRecord::outbox, "outbox.fld"},
                                {3, &AcctRecord::sent, "sent.fld"},
                                {4, &AcctRecord::trash, "trash.fld"},
                                {5, &AcctRecord::drafts, "drafts.fld"}};
    for (const Bind& b : kTop)
        if (f->id == b.id)
        {
            // Only a top-level folder of the right directory is the account's Inbox, Outbox,
            // Sent Mail, Trash or Drafts: a sub-folder of the same name never takes its place.
            if (depth == 0 && !(acct->*b.ref) && strcasecmp(dir_name, b.dir) == 0)
            {
                acct->*b.ref = f;
                if (b.id == FOLDER_ID_OUTBOX)
                {
                    f->icon_mail = 1;
                    f->icon_unread = 0;
                }
            }
            return;
        }
    switch (f->id)
    {
    case FOLDER_ID_TRANSIENT: acct->transient = f; f->visible = 0; break;
    case FOLDER_ID_CLASSIFY: acct->classify = f; break;
    case FOLDER_ID_SPAM: acct->is_spam = f; break;
    case FOLDER_ID_DUBIOUS: acct->is_dubious = f; break;
    case FOLDER_ID_TEMPLATES: acct->templates = f; break;
    default: break;
    }
}

FolderRecord* folder_scan_dir(AcctRecord* acct, FolderRecord* parent, const char* dir, PRECORDCORE cnr_parent,
                              int depth, FolderRecord** first_out)
{
    FolderRecord* last = nullptr;
    if (first_out)
        *first_out = nullptr;
    if (depth > 50)
        return nullptr;
    FileDirFind* find = nullptr;
    if (!FileDirFindFirst(&find, dir, ".fld", FDF_DIRS))
        return nullptr;
    char name[CCHMAXPATH];
    while (FileDirFindNext(find, name, sizeof name))
    {
        size_t n = std::strlen(name);
        if (n < 5 || strcasecmp(name + n - 4, ".fld") != 0)
            continue;
        std::string path = std::string(dir) + "\\" + name;
        std::string real = PlatPathResolve(path.c_str());
        FILESTATUS3 st{};
        if (DosQueryPathInfo(real.c_str(), FIL_STANDARD, &st, sizeof st) != NO_ERROR || !(st.attrFile & FILE_DIRECTORY))
            continue;
        FolderRecord* f = folder_load_folder(acct, parent, name, path.c_str(), cnr_parent, depth);
        if (!f)
            continue;
        if (last)
        {
            last->next = f;
            last->core.preccNextRecord = &f->core;
        }
        else if (first_out)
            *first_out = f;
        last = f;
        FolderRecord* first_child = nullptr;
        f->last_child = folder_scan_dir(acct, f, path.c_str(), &f->core, depth + 1, &first_child);
        f->first_child = first_child;
        folder_bind_special(acct, f, name, depth);
    }
    FileDirFindClose(find);
    return last;
}

void folder_enable_updates(FolderRecord* f)
{
    for (; f; f = f->next)
    {
        folder_enable_updates(f->first_child);
        f->suppress = 0;
    }
}

void folder_refresh_icons(FolderRecord* f, bool* recount)
{
    for (; f; f = f->next)
    {
        int keep = f->suppress;
        f->suppress = *recount ? 0 : 1;
        folder_refresh_state(f, *recount ? -1 : 4, 1);
        if (*recount)
            f->suppress = 1; // the recount is done; the rest only take their icons
        *recount = false;
        f->suppress = keep;
        folder_refresh_icons(f->first_child, recount);
    }
}

// Makes whichever of Inbox, Outbox, Sent Mail, Drafts and Trash (top level) and Transient
// (under Trash) the account lacks.
void create_standard_folders(AcctRecord* acct)
{
    struct Std
    {
        FolderRecord* AcctRecord::*ref;
        const char* name;
    };
    static const Std kStd[] = {{&AcctRecord::inbox, "Inbox"},   {&AcctRecord::outbox, "Outbox"},
                               {&AcctRecord::sent, "Sent Mail"}, {&AcctRecord::drafts, "Drafts"},
                               {&AcctRecord::trash, "Trash"}};
    for (const Std& d : kStd)
        if (!(acct->*d.ref))
            acct->*d.ref = FolderCreateFolder(acct, nullptr, d.name, 0);
    if (!acct->transient && acct->trash)
        acct->transient = FolderCreateFolder(acct, acct->trash, "Transient", 0);
}

} // namespace

void folder_build_title(const FolderRecord* f, char* out, size_t size)
{
    const char* name = f->name ? f->name : "";
    unsigned long u = f->unread, t = f->total;
    char buf[512];
    if (u > 0 && g_global.showunread)
    {
        if (g_global.showtotalmsg)
            std::snprintf(buf, sizeof buf, "%s (%lu of %lu) ", name, u, t);
        else
            std::snprintf(buf, sizeof buf, "%s (%lu) ", name, u);
    }
    else if (t >= 1 && g_global.showtotalmsg)
        std::snprintf(buf, sizeof buf, "%s (%lu) ", name, t);
    else
        std::snprintf(buf, sizeof buf, "%s ", name);
    std::string title = buf;
    if (f->compressed)
        title += " [Z]";
    if (title.size() > FOLDER_TITLE_MAX)
    {
        size_t cut = FOLDER_TITLE_MAX;
        while (cut > 0 && ((unsigned char)title[cut] & 0xC0) == 0x80)
            cut--;
        title.resize(cut);
    }
    std::snprintf(out, size, "%s", title.c_str());
}

void folder_init(AcctRecord* acct, FolderRecord* parent, FolderRecord* f)
{
    f->kind = 1;
    f->id = FOLDER_ID_USER;
    f->descending = f->saved_descending = 0;
    std::memcpy(f->order, kDefaultOrder, sizeof f->order);
    std::memcpy(f->saved_order, kDefaultOrder, sizeof f->saved_order);
    f->suppress = 1;
    f->temporary = 0;
    f->visible = 1;
    f->compressed = 0;
    f->deletable = 1;
    f->icon_unread = 1;
    f->icon_mail = 0;
    f->empty_item = 0;
    f->emptying = f->loaded = f->drawn = f->state = f->desc_unread = f->icon_number = 0;
    f->unread = f->total = f->unread_shown = 0;
    f->dirty = 0;
    set_text(f->name, "");
    set_text(f->dir_name, "");
    set_text(f->path, "");
    f->acct = acct;
    f->parent = parent;
    f->next = f->first_child = f->last_child = nullptr;
    f->first_msg = f->last_msg = f->cursored = nullptr;
    f->mutex = nullptr;
    if (!f->sentinel)
        f->sentinel = (MessageRecord*)std::calloc(1, sizeof(MessageRecord));
    if (f->sentinel)
        f->sentinel->prev = f->sentinel->next = f->sentinel;
    // The trees of every record keep their links in the records.
    if (!f->by_name)
        f->by_name = rbt_create_linked(cmp_name, nullptr, nullptr, offsetof(MessageRecord, name_link));
    if (!f->display)
        f->display = rbt_create_linked(cmp_name, nullptr, nullptr, offsetof(MessageRecord, display_link));
    RbtTree** sets[] = {&f->selection, &f->source, &f->popup};
    for (RbtTree** t : sets)
        if (!*t)
            *t = rbt_create(cmp_name, nullptr, nullptr);
    if (!f->by_hash)
        f->by_hash = rbt_create(cmp_hash, nullptr, nullptr);
}

FolderRecord* folder_create(AcctRecord* acct, FolderRecord* parent, const char* name, int in_container, int inherit)
{
    FolderRecord* f = nullptr;
    HWND cnr = in_container ? UtilsMainChild(UTILS_CNR_FOLDERS) : 0;
    if (cnr)
        f = (FolderRecord*)PVOIDFROMMR(WinSendMsg(cnr, CM_ALLOCRECORD,
                                                  MPFROMLONG(sizeof(FolderRecord) - sizeof(RECORDCORE)), MPFROMLONG(1)));
    if (!f)
    {
        f = (FolderRecord*)std::calloc(1, sizeof(FolderRecord));
        if (f)
            f->heap_record = 1;
    }
    if (!f)
    {
        log_vwrite(1, 5, "folder_create: Unable to allocate memory to create a new folder");
        UtilsErrorNote("Folder Create", "Unable to allocate memory for a new folder. Folder was not created.");
        return nullptr;
    }
    UtilsRecordCoreInit(&f->core);
    folder_init(acct, parent, f);
    f->temporary = 1;
    set_text(f->name, name ? name : "New Folder");
    if (inherit)
    {
        const FolderRecord* from = parent ? parent : acct ? acct->inbox : nullptr;
        if (from)
        {
            f->descending = from->descending;
            f->saved_descending = from->saved_descending;
            std::memcpy(f->order, from->order, sizeof f->order);
            std::memcpy(f->saved_order, from->order, sizeof f->saved_order);
            f->icon_unread = from->icon_unread;
            f->icon_mail = from->icon_mail;
            f->empty_item = from->empty_item;
        }
        int kind = 0;
        for (const FolderIdEntry* e = FolderIdTable; e->id; e++)
            if (std::strcmp(e->name, f->name) == 0)
                kind = e->id;
        folder_set_kind(f, kind);
    }
    return f;
}

void folder_set_kind(FolderRecord* f, int kind)
{
    if (!f || kind <= 0 || kind >= FOLDER_ID_USER)
        return;
    if (kind == FOLDER_ID_DROPBOX || kind > FOLDER_ID_TEMPLATES)
    {
        set_text(f->name, "Non-standard");
        return;
    }
    const FolderIdEntry& e = FolderIdTable[kind - 1];
    f->id = kind;
    set_text(f->name, e.name);
    f->icon_unread = e.icon_unread;
    f->icon_mail = e.icon_mail;
    f->visible = e.visible;
    f->empty_item = e.empty_item;
    f->deletable = 0;
    f->descending = f->saved_descending = 1;
    if (kind == FOLDER_ID_CLASSIFY)
    {
        static const int order[FOLDER_SORT_KEYS] = {10, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1};
        std::memcpy(f->order, order, sizeof f->order);
    }
}

void FolderLoadAccountFolders(AcctRecord* acct)
{
    if (!acct)
        return;
    acct->next_folder_id = 100;
    FolderRecord* first = nullptr;
    acct->last_folder = folder_scan_dir(acct, nullptr, acct->dir ? acct->dir : "", acct->heap_record ? nullptr : &acct->core,
                                        0, &first);
    acct->first_folder = first;
    for (FolderRecord* f = first; f; f = f->next)
        f->parent = nullptr;
    FolderRecord* drop = folder_create(acct, nullptr, "DropBox", 0, 0);
    if (drop)
    {
        drop->id = FOLDER_ID_DROPBOX;
        drop->deletable = 0;
        drop->icon_unread = 0;
        drop->suppress = 0;
        drop->visible = 0;
        drop->empty_item = 0;
        drop->temporary = 0;
        std::string p = std::string(acct->dir ? acct->dir : "") + "\\dropbox";
        set_text(drop->path, p.c_str());
        set_text(drop->dir_name, "dropbox");
        acct->dropbox = drop;
    }
    for (FolderRecord* f = first; f; f = f->next)
    {
        folder_enable_updates(f->first_child);
        f->suppress = 0;
    }
    FolderSetState(acct->inbox, -1);
    // Every folder's icon from the descendant-unread flags now known (no index writes).
    bool recount = true;
    folder_refresh_icons(first, &recount);
}

FolderRecord* FolderCreateSpecialFolders(AcctRecord* acct)
{
    if (!acct)
        return nullptr;
    create_standard_folders(acct);
    FolderRecord* classify = FolderFindById(acct->first_folder, FOLDER_ID_CLASSIFY);
    if (!classify && acct->bogo_enable && acct->bogo_use_folders && acct->inbox)
    {
        classify = FolderCreateFolder(acct, acct->inbox, "Classifier Results", 0);
        acct->classify = classify;
        if (classify)
        {
            acct->is_spam = FolderCreateFolder(acct, classify, "Is Spam", 0);
            acct->is_dubious = FolderCreateFolder(acct, classify, "Is Dubious", 0);
        }
    }
    return classify;
}

void FolderCreateAccountFolders(AcctRecord* acct)
{
    if (!acct)
        return;
    acct->inbox = acct->outbox = acct->sent = acct->drafts = acct->trash = acct->transient = nullptr;
    create_standard_folders(acct);
    FolderRecord* made[] = {acct->inbox, acct->outbox, acct->sent, acct->drafts, acct->trash, acct->transient};
    for (FolderRecord* f : made)
        if (f)
            f->mutex = MutexClose(f->mutex);
}

FolderRecord* FolderFindById(FolderRecord* first, int id)
{
    for (FolderRecord* f = first; f; f = f->next)
    {
        if (f->id == id)
            return f;
        if (FolderRecord* c = FolderFindById(f->first_child, id))
            return c;
    }
    return nullptr;
}

void folder_delete_folder_data(FolderRecord* f, int log_it)
{
    if (!f)
        return;
    if (!writers_ended(f, "folder_delete_folder_data"))
        return;
    if (log_it)
        log_vwrite(3, 1, "folder_delete_folder_data: Freeing [%s]", f->name ? f->name : "");
    FolderMtxAcquire(f, -1);
    if (f->sentinel)
    {
        for (MessageRecord* m = f->sentinel->next; m && m != f->sentinel; m = m->next)
            MessageDeleteFreeMem(m);
    }
    FolderMtxRelease(f);
    RbtTree** trees[] = {&f->by_name, &f->by_hash, &f->display, &f->selection, &f->source, &f->popup};
    for (RbtTree** t : trees)
    {
        rbt_destroy(*t);
        *t = nullptr;
    }
    if (f->seen_names)
    {
        while (char* s = static_cast<char*>(rbt_lookup(f->seen_names, nullptr, RBT_LOOKUP_FIRST)))
        {
            rbt_delete(f->seen_names, s);
            std::free(s);
        }
        rbt_destroy(f->seen_names);
        f->seen_names = nullptr;
    }
    free_text(f->name);
    free_text(f->dir_name);
    free_text(f->path);
    f->mutex = MutexClose(f->mutex);
    f->core.pszIcon = f->core.pszText = f->core.pszName = f->core.pszTree = nullptr;
}

void folder_free_record(FolderRecord* f)
{
    if (!f)
        return;
    if (!writers_ended(f, "folder_free_record"))
        return;
    if (f->sentinel)
    {
        for (MessageRecord* m = f->sentinel->next; m && m != f->sentinel;)
        {
            MessageRecord* n = m->next;
            message_free_record(m);
            m = n;
        }
        std::free(f->sentinel);
        f->sentinel = nullptr;
    }
    if (g_folder_current == f)
        g_folder_current = nullptr;
    if (f->heap_record)
    {
        std::free(f);
        return;
    }
    HWND cnr = UtilsMainChild(UTILS_CNR_FOLDERS);
    PRECORDCORE rec = &f->core;
    if (cnr && LONGFROMMR(WinSendMsg(cnr, CM_REMOVERECORD, MPFROMP(&rec), MPFROM2SHORT(1, CMA_FREE))) == -1)
        WinSendMsg(cnr, CM_FREERECORD, MPFROMP(&rec), MPFROMLONG(1));
}

void FolderFreeTree(FolderRecord* first)
{
    for (FolderRecord* f = first; f; f = f->next)
    {
        FolderFreeTree(f->first_child);
        folder_delete_folder_data(f, 1);
    }
}

int FolderSetState(FolderRecord* f, int state)
{
    if (!f)
        return -1;
    int previous = f->state;
    if (state == previous)
        return previous;
    if (state >= 0 && state != 4)
        f->state = state;
    folder_refresh_state(f, previous, state == 4);
    if (!f->temporary)
        invalidate_record(f);
    return previous;
}

void folder_refresh_state(FolderRecord* f, int previous, int ancestor)
{
    if (!f)
        return;
    AcctRecord* acct = f->acct;
    FolderMtxAcquire(f, -1);
    if (f->state < -1 || f->state > 5)
        f->state = 0;
    if (previous != 4 && !f->suppress && acct)
    {
        int count = folder_count_unread_below(acct->first_folder);
        acct->unread_flag = count > 0;
        acct->icon_number = count > 0 ? 2 : 1;
        acct->core.hptrIcon = IconsGet(acct->icon_number);
        UtilsRecordCoreSync(&acct->core);
    }
    FolderMtxRelease(f);
    int shown = f->state;
    if (shown >= -1 && shown <= 3)
        shown = f->unread > 0 && f->icon_unread ? 2 : f->total > 0 && f->icon_mail ? 1 : 0;
    if (shown == 4)
        return;
    bool current = f == g_folder_current;
    int icon = 0;
    switch (shown)
    {
    case 0: icon = f->desc_unread ? 11 : current ? 7 : 3; break;
    case 1: icon = f->desc_unread ? 13 : current ? 8 : 4; break;
    case 2: icon = f->desc_unread ? 12 : current ? 9 : 5; break;
    default: icon = f->desc_unread ? 6 : current ? 10 : 6; break;
    }
    FolderMtxAcquire(f, -1);
    f->icon_number = icon;
    f->core.hptrIcon = IconsGet(icon);
    FolderMtxRelease(f);
    if (shown <= 2)
    {
        if (!ancestor && !f->suppress)
            for (FolderRecord* a = f->parent; a; a = a->parent)
                FolderSetState(a, 4);
        set_title(f);
    }
    else
        UtilsRecordCoreSync(&f->core);
    if (!f->suppress && f->id != FOLDER_ID_DROPBOX)
        folder_write_folder_data(f);
}

void folder_update_title(FolderRecord* f)
{
    if (!f || f->id == FOLDER_ID_DROPBOX || f->unread == f->unread_shown)
        return;
    if (f->unread > 9999999)
        f->unread = 0;
    set_title(f);
    f->unread_shown = f->unread;
    invalidate_record(f);
}

void FolderUpdateIndex(FolderRecord* f, int state)
{
    if (!f)
        return;
    folder_save_folder_messages(f);
    folder_update_title(f);
    FolderSetState(f, state);
}

void FolderRefreshAllTitles(FolderRecord* f)
{
    if (!f)
    {
        for (AcctRecord* a = acct_list_first(); a; a = acct_list_next(a))
            FolderRefreshAllTitles(a->first_folder);
        return;
    }
    for (; f; f = f->next)
    {
        f->unread_shown = FOLDER_UNREAD_REBUILD;
        folder_update_title(f);
        FolderRefreshAllTitles(f->first_child);
    }
}

int FolderMtxAcquire(FolderRecord* f, long timeout_ms)
{
    if (!f)
        return 0;
    SemRecord* mutex = __atomic_load_n(&f->mutex, __ATOMIC_ACQUIRE);
    if (!mutex)
    {
        // Made on first use; two threads asking at once must get the same mutex.
        static std::mutex create_mtx;
        std::lock_guard<std::mutex> g(create_mtx);
        mutex = f->mutex;
        if (!mutex)
        {
            int rc = MutexCreate(&mutex, nullptr);
            if (rc != SEM_RC_DONE)
            {
                log_vwrite(1, 5, "folder_mutex_create: src [%d] - Could not create mutex for [%s]", rc,
                           f->dir_name ? f->dir_name : "");
                return 0;
            }
            __atomic_store_n(&f->mutex, mutex, __ATOMIC_RELEASE);
        }
    }
    return MutexAcquire(mutex, timeout_ms) == SEM_RC_DONE ? 1 : 0;
}

int FolderMtxRelease(FolderRecord* f)
{
    if (!f || !f->mutex)
        return 0;
    return MutexRelease(f->mutex) == SEM_RC_DONE ? 1 : 0;
}

// Kept here for the text tree of seen names (Outbox merging, folder_index.cpp).
RbtTree* folder_seen_names_create()
{
    return rbt_create(cmp_text, nullptr, nullptr);
}
