// The account directory's side files: acct.snp, the signature and canned-reply lists and
// their edit dialog, and the start-up check of composition backups.
#include "store/acctdir.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "core/cnrrec.h"
#include "core/fieldline.h"
#include "core/filedir.h"
#include "core/help.h"
#include "core/log.h"
#include "core/mletext_file.h"
#include "core/msgbox.h"
#include "core/settings.h"
#include "core/utils_str.h"
#include "core/winops.h"
#include "format/header.h"
#include "platform/dos/dos.h"
#include "platform/pm/pm_mle.h"
#include "platform/pm/pm_presparam.h"
#include "store/acct.h"
#include "store/message.h"
#include "store/acct_load.h"
#include "store/folder.h"
#include "store/folder_ops.h"
#include "store/message_reply.h"

namespace {


// acct.snp is written by the fetch and server-view threads and the settings notebook.
std::mutex g_snap_mutex;

// A file of the account directory; "" for a record without a directory.
std::string acct_file(const AcctRecord* acct, const char* name)
{
    // The empty result is passed on as a path that cannot be opened, so the callers report it like
    // any other file error.
    if (!acct || !acct->dir || !*acct->dir)
        return "";
    return std::string(acct->dir) + "\\" + name;
}

// True for folders as well as files; the edit dialog uses it for both.
bool file_exists(const std::string& path)
{
    FILESTATUS3 info;
    return DosQueryPathInfo(path.c_str(), FIL_STANDARD, &info, sizeof info) == NO_ERROR;
}

// Calls fn with every line of the text file (line end removed). False when it cannot be opened.
template <typename Fn>
bool read_lines(const char* path, Fn fn)
{
    // A null path counts as a file that cannot be opened, which lets load_list pass on the null of
    // an account without a list file.
    FILE* in = path ? PlatFopen(path, "r") : nullptr;
    if (!in)
        return false;
    UtilsStrBuf* line = UtilsStrBufCreate();
    while (line && UtilsStrBufReadLine(line, in) > 0)
    {
        UtilsStrCutEol(line->data);
        // fn returns false to stop early. That still counts as a successful read, because the
        // result tells about the opening alone.
        if (!fn(line->data))
            break;
    }
    UtilsStrBufFree(line);
    std::fclose(in);
    return true;
}

// Writes text as the whole new file at path through the safe rewrite; 1 when committed. With
// durable the new file and its folder entry are on the disk before it returns; else the file
// is whole for every reader at once, and reaches the disk with the system's own write-back.
int rewrite(const char* path, const std::string& text, const char* tag, bool durable = true)
{
    if (!path)
        return 0;
    FILE* out = PlatSafeOpen(path, "w");
    if (!out)
    {
        log_io_error(errno, tag, path);
        return 0;
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    // The close runs after a short write too and is told of it through ok. Success needs both the
    // full write and a zero result from the close.
    int rc = durable ? PlatSafeClose(out, ok) : PlatSafeCloseCache(out, ok);
    if (!ok || rc != 0)
    {
        log_io_error(rc ? rc : EIO, tag, path);
        return 0;
    }
    return 1;
}

// Splits a list line into up to three fields at 0xDE with the string-pair tokenizer (no quotes,
// blanks or trailing blanks kept); a line without a separator is all description.
void split_entry(const char* line, std::string* desc, std::string* path, std::string* flag)
{
    // load_list reuses the same three strings for every line, so leftovers of the previous line
    // must go first.
    desc->clear();
    path->clear();
    flag->clear();
    FieldTokens tokens(line);
    if (!tokens.next(desc))
    {
        *desc = line;
        return;
    }
    // With two separators the remainder is the flag; with one, the second next fails and the
    // remainder is the path, leaving the flag empty.
    if (tokens.next(path))
        *flag = tokens.rest();
    else
        *path = tokens.rest();
}

// The entry's file with "\" separators, as the lists store it.
std::string stored_path(std::string p)
{
    for (char& c : p)
        if (c == '/')
            c = '\\';
    return p;
}

// The path is heap text that the caller frees. NULL means the account or its list file name is
// absent.
char* list_file(const AcctRecord* acct, FileDirKind kind, const char* name)
{
    if (!acct || !name || !*name)
        return nullptr;
    return FileDirMakePath(kind, acct, nullptr, name);
}

bool is_template(const AcctRecord* acct)
{
    return acct->new_account != 0;
}

// The base directory of new entry files: the temporary directory for a new-account template,
// else the account directory.
std::string entry_base(const AcctRecord* acct)
{
    if (is_template(acct))
    {
        const char* t = filedir_kind_dir(FDK_TEMP, nullptr);
        return t ? t : ".";
    }
    return acct->dir ? acct->dir : ".";
}

// What the edit dialog edits: the node's description and file path.
struct EditTarget
{
    // This points at the node's own pointer, so OK can replace the text inside the node. path is
    // borrowed from the node, which therefore has to outlive the dialog.
    char** description;
    const char* path;
    const char* title;
};

// Works on an EditTarget and knows no node type. edit_node_proc wraps it, builds the target when
// the dialog opens and deletes it when the window is destroyed.
MRESULT edit_dlg_proc(HWND dlg, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg)
    {
    case WM_INITDLG:
    {
        auto* t = static_cast<EditTarget*>(PVOIDFROMMP(mp2));
        WinSetWindowPtr(dlg, QWL_USER, t);
        WinSetWindowText(dlg, t->title);
        // The limit matches the buffer read on OK, which has one more byte for the terminator, so
        // a description is not cut there.
        WinSendDlgItemMsg(dlg, ACCT_EDIT_DESCRIPTION, EM_SETTEXTLIMIT, MPFROMLONG(ACCT_DESCRIPTION_MAX), nullptr);
        WinSetDlgItemText(dlg, ACCT_EDIT_DESCRIPTION, *t->description ? *t->description : "");
        HWND mle = WinWindowFromID(dlg, ACCT_EDIT_MLE);
        // The length includes the terminating zero, as the font parameter is a zero-terminated
        // string.
        if (g_global.mlefont[0])
            WinSetPresParam(mle, PP_FONTNAMESIZE, (ULONG)std::strlen(g_global.mlefont) + 1, g_global.mlefont);
        long fore = settings_rgb_value(g_global.mleforergb), back = settings_rgb_value(g_global.mlebackrgb);
        WinSetPresParam(mle, PP_FOREGROUNDCOLOR, sizeof fore, &fore);
        WinSetPresParam(mle, PP_BACKGROUNDCOLOR, sizeof back, &back);
        // A new entry has no file yet: the text starts empty and OK creates the file.
        if (t->path && file_exists(t->path))
            ImportTextFromFile(mle, t->path, 1);
        UtilsPositionWindow(dlg, 9);
        // FALSE tells Presentation Manager that the focus was not set here, so the dialog gets its
        // default one.
        return MRFROMLONG(FALSE);
    }
    case WM_COMMAND:
        if (SHORT1FROMMP(mp1) == DID_OK)
        {
            auto* t = static_cast<EditTarget*>(WinQueryWindowPtr(dlg, QWL_USER));
            char text[ACCT_DESCRIPTION_MAX + 1] = "";
            WinQueryDlgItemText(dlg, ACCT_EDIT_DESCRIPTION, sizeof text, text);
            // The entry's folder may not exist yet (a new account's staging folder).
            std::string dir = t->path ? t->path : "";
            // Either separator is accepted. A separator at position 0 is the root, which needs no
            // creating.
            size_t cut = dir.find_last_of("\\/");
            if (cut != std::string::npos && cut > 0 && !file_exists(dir.substr(0, cut)))
                PlatMkdir(dir.substr(0, cut).c_str(), true);
            if (!t->path || !SaveTextToFile(WinWindowFromID(dlg, ACCT_EDIT_MLE), t->path))
                return nullptr; // the dialog stays open: nothing is lost
            // The description changes after the text was saved, so a failed save leaves the node
            // as it was.
            UtilsStrReplace(t->description, text);
            WinDismissDlg(dlg, DID_OK);
            return nullptr;
        }
        // Other commands, Cancel among them, go to the default procedure, which closes the dialog
        // with their own id; run_edit then reports false.
        break;
    case WM_HELP:
        if (g_help_instance)
            WinSendMsg(g_help_instance, HM_DISPLAY_HELP, MPFROMLONG(ACCT_EDIT_HELP_PANEL), MPFROMSHORT(HM_RESOURCEID));
        return nullptr;
    }
    return WinDefDlgProc(dlg, msg, mp1, mp2);
}

// node travels as the dialog's creation data and arrives as mp2 of WM_INITDLG. proc must belong to
// the same node type, because the type is lost on the way.
bool run_edit(HWND owner, PFNWP proc, void* node)
{
    return WinDlgBox(HWND_DESKTOP, owner ? owner : HWND_DESKTOP, proc, NULLHANDLE, ACCT_DLG_EDIT_ENTRY, node) ==
           DID_OK;
}

// Also takes a half-built node: make_node allocates it zeroed, and free accepts the null pointers.
template <class Node>
void free_node(Node* n)
{
    if (!n)
        return;
    std::free(n->description);
    std::free(n->path);
    std::free(n);
}

// n->next must be null already, as make_node leaves it; it is not reset here.
template <class Node>
void append_node(Node*& first, Node*& last, Node* n)
{
    if (last)
        last->next = n;
    else
        first = n;
    last = n;
}

// A new node with copies of the texts; NULL when memory is short.
template <class Node>
Node* make_node(const char* description, const char* path)
{
    auto* n = static_cast<Node*>(std::calloc(1, sizeof(Node)));
    // The allocations run in order and stop at the first failure; the fields not reached are still
    // null, so free_node can release what exists.
    if (!n || !(n->description = UtilsStrdup(description)) || !(n->path = UtilsStrdup(path)))
    {
        free_node(n);
        log_alloc_error("acct_load_list", (unsigned)sizeof(Node));
        return nullptr;
    }
    return n;
}

// Appends a node for every line of the list file; on_node gets it with the line's flag field.
template <class Node, typename Fn>
void load_list(char* path, Node*& first, Node*& last, Fn on_node)
{
    // The function takes over path and frees it at the end, null included. Nodes are added behind
    // those already in the list, so loading twice without emptying it would double the entries.
    std::string desc, file, flag;
    read_lines(path, [&](char* line) {
        split_entry(line, &desc, &file, &flag);
        Node* n = make_node<Node>(desc.c_str(), stored_path(file).c_str());
        // Running out of memory ends the loading; the nodes read so far stay in the list.
        if (!n)
            return false;
        append_node(first, last, n);
        on_node(n, flag);
        return true;
    });
    std::free(path);
}

// A new entry: its file is the first free prefixNN.txt of dir; the edit dialog runs on it and
// on OK the node is appended.
template <class Node>
Node* new_entry(HWND owner, const std::string& dir, const char* prefix, const char* description, PFNWP proc,
                Node*& first, Node*& last)
{
    // This picks a name without creating the file. The file appears when the dialog saves on OK,
    // so a cancelled entry leaves none behind from here.
    char* path = acct_new_entry_file(dir.c_str(), prefix);
    Node* n = path ? make_node<Node>(description, path) : nullptr;
    // make_node has copied the path, so the original can go whether or not the node was made.
    std::free(path);
    if (!n)
        return nullptr;
    // The node is kept out of the list while the dialog runs, so a cancel just frees it.
    if (!run_edit(owner, proc, n))
    {
        free_node(n);
        return nullptr;
    }
    append_node(first, last, n);
    return n;
}

// The dialog procedure of dialog 2400 for a node type.
template <class Node>
MRESULT edit_node_proc(HWND dlg, ULONG msg, MPARAM mp1, MPARAM mp2, const char* title)
{
    if (msg == WM_INITDLG)
    {
        auto* n = static_cast<Node*>(PVOIDFROMMP(mp2));
        // The target lives on the heap because it is needed by later messages, long after this
        // call has returned. It replaces the node as the mp2 that edit_dlg_proc sees.
        auto* t = new EditTarget{&n->description, n->path, title};
        return edit_dlg_proc(dlg, msg, mp1, t);
    }
    // Deleting a null pointer does nothing, so a window destroyed before WM_INITDLG stored a
    // target is no problem.
    if (msg == WM_DESTROY)
        delete static_cast<EditTarget*>(WinQueryWindowPtr(dlg, QWL_USER));
    return edit_dlg_proc(dlg, msg, mp1, mp2);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// acct.snp

void AcctFreeServerSnap(AcctRecord* acct)
{
    // Takes no lock itself: AcctLoadServerSnap calls it while holding g_snap_mutex, and a
    // std::mutex locked twice by one thread would deadlock.
    if (!acct)
        return;
    for (ServerSnapEntry* e = acct->kept_list; e;)
    {
        // The successor is read before the entry that holds it is freed.
        ServerSnapEntry* next = e->next;
        std::free(e->id);
        std::free(e->second);
        std::free(e);
        e = next;
    }
    acct->kept_list = nullptr;
    acct->kept_count = 0;
}

void AcctLoadServerSnap(AcctRecord* acct)
{
    if (!acct)
        return;
    // Held from the emptying of the list to the last line read, so no save or append can change
    // the file halfway through.
    std::lock_guard<std::mutex> g(g_snap_mutex);
    AcctFreeServerSnap(acct);
    std::string path = acct_file(acct, "acct.snp");
    ServerSnapEntry* last = nullptr;
    bool first = true;
    bool opened = read_lines(path.c_str(), [&](char* line) {
        // The first line is the count. A blank or zero count stops the reading with an empty list;
        // otherwise each following non-blank line is one id.
        if (first)
        {
            first = false;
            // kept_count is the number as written in the file; the ids read below are not counted
            // against it.
            if (*line)
                acct->kept_count = (int32_t)std::strtoul(line, nullptr, 10);
            return acct->kept_count > 0;
        }
        if (!*line)
            return true;
        auto* e = static_cast<ServerSnapEntry*>(std::calloc(1, sizeof(ServerSnapEntry)));
        // second is an empty string and not null. It is the last allocation, so on failure just
        // the id and the entry can need freeing.
        if (!e || !(e->id = UtilsStrdup(line)) || !(e->second = UtilsStrdup("")))
        {
            if (e)
                std::free(e->id);
            std::free(e);
            log_alloc_error("AcctLoadServerSnap", (unsigned)sizeof(ServerSnapEntry));
            return false;
        }
        // The tail pointer keeps the entries in file order without walking the list each time.
        if (last)
            last->next = e;
        else
            acct->kept_list = e;
        last = e;
        return true;
    });
    if (!opened)
        log_io_error(errno, "AcctLoadServerSnap", path.c_str());
}

int AcctSaveServerSnap(AcctRecord* acct, bool durable)
{
    if (!acct)
        return 0;
    // The lock covers building the text as well as writing it, so an append cannot fall in between
    // and be overwritten unseen.
    std::lock_guard<std::mutex> g(g_snap_mutex);
    char count[16];
    std::snprintf(count, sizeof count, "%u\n", (unsigned)acct->kept_count);
    std::string text = count;
    for (ServerSnapEntry* e = acct->kept_list; e; e = e->next)
        text.append(e->id ? e->id : "").append("\n");
    std::string path = acct_file(acct, "acct.snp");
    return rewrite(path.c_str(), text, "AcctSaveServerSnap", durable);
}

int AcctAppendServerSnap(AcctRecord* acct, const char* id)
{
    if (!acct || !id)
        return 0;
    // Adds one line to the file and leaves the list and kept_count in memory alone, as well as the
    // count in the first line.
    std::lock_guard<std::mutex> g(g_snap_mutex);
    std::string path = acct_file(acct, "acct.snp");
    FILE* out = path.empty() ? nullptr : PlatFopen(path.c_str(), "a");
    if (!out)
    {
        log_io_error(errno, "AcctAppendServerSnap", path.c_str());
        return 0;
    }
    std::string line = std::string(id) + "\n";
    bool ok = std::fwrite(line.data(), 1, line.size(), out) == line.size();
    // fclose stands first so that the file is closed even after a failed write. Its result counts
    // because buffered text may reach the file at that moment.
    ok = std::fclose(out) == 0 && ok;
    if (!ok)
        log_io_error(errno ? errno : EIO, "AcctAppendServerSnap", path.c_str());
    return ok ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Signatures and canned replies

char* acct_signatures_file(const AcctRecord* acct)
{
    // The account is tested here as well because the argument is evaluated before list_file can
    // check it.
    return list_file(acct, FDK_ACCT_SIGS, acct ? acct->sigs_file : nullptr);
}

char* acct_canned_replies_file(const AcctRecord* acct)
{
    return list_file(acct, FDK_ACCT_CREPLIES, acct ? acct->creplies_file : nullptr);
}

void acct_load_signatures(AcctRecord* acct)
{
    if (!acct)
        return;
    load_list(acct_signatures_file(acct), acct->sig_first, acct->sig_last, [&](AcctSigNode* n, const std::string& flag) {
        // An empty flag reads as 0. When several lines are flagged, sig_default ends at the last
        // of them; when none is, it keeps its former value.
        n->is_default = (int32_t)std::strtol(flag.c_str(), nullptr, 10);
        if (n->is_default)
            acct->sig_default = n;
    });
}

void acct_load_canned_replies(AcctRecord* acct)
{
    if (!acct)
        return;
    // Canned replies have no default, so a flag field in the line is ignored.
    load_list(acct_canned_replies_file(acct), acct->reply_first, acct->reply_last,
              [](AcctReplyNode*, const std::string&) {});
}

int acct_save_signatures(AcctRecord* acct)
{
    // A template reports success without writing, so its entries exist in memory and in their own
    // text files alone.
    if (!acct || is_template(acct))
        return 1;
    std::string text;
    for (AcctSigNode* n = acct->sig_first; n; n = n->next)
    {
        // The fields go out in the order split_entry reads them: description, path, default flag.
        field_put(&text, n->description ? n->description : "");
        field_put(&text, n->path ? n->path : "");
        field_put_number(&text, n->is_default);
        text += '\n';
    }
    char* path = acct_signatures_file(acct);
    // Without a list file name path is null; rewrite then returns 0, and free accepts the null.
    int rc = rewrite(path, text, "acct_save_signatures");
    std::free(path);
    return rc;
}

int acct_save_canned_replies(AcctRecord* acct)
{
    if (!acct || is_template(acct))
        return 1;
    std::string text;
    // The lines have no flag field, so they carry one field less than those of the signatures.
    for (AcctReplyNode* n = acct->reply_first; n; n = n->next)
    {
        field_put(&text, n->description ? n->description : "");
        field_put(&text, n->path ? n->path : "");
        text += '\n';
    }
    char* path = acct_canned_replies_file(acct);
    int rc = rewrite(path, text, "acct_save_canned_replies");
    std::free(path);
    return rc;
}

char* acct_new_entry_file(const char* dir, const char* prefix)
{
    char name[64];
    // Gaps are filled first: with sig01.txt and sig03.txt present the result is sig02.txt. %02d is
    // a minimum width, so sig99.txt is followed by sig100.txt. After 9999 names the result is
    // NULL.
    for (int n = 1; n < 10000; n++)
    {
        std::snprintf(name, sizeof name, "%s%02d.txt", prefix, n);
        std::string p = std::string(dir ? dir : ".") + "\\" + name;
        if (!file_exists(p))
            return UtilsStrdup(p.c_str());
    }
    return nullptr;
}

MRESULT EXPENTRY acct_edit_signature_dlg_proc(HWND dlg, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    return edit_node_proc<AcctSigNode>(dlg, msg, mp1, mp2, "Edit Signature");
}

MRESULT EXPENTRY acct_edit_canned_reply_dlg_proc(HWND dlg, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    return edit_node_proc<AcctReplyNode>(dlg, msg, mp1, mp2, "Edit Canned Reply");
}

AcctSigNode* AcctNewSignature(AcctRecord* acct, HWND owner)
{
    if (!acct)
        return nullptr;
    // The list owns the returned node, so the caller must not free it. NULL means the dialog was
    // cancelled or no node could be made.
    AcctSigNode* n = new_entry(owner, entry_base(acct) + "\\sigs", "sig", "New Signature",
                               acct_edit_signature_dlg_proc, acct->sig_first, acct->sig_last);
    // The whole list file is rewritten after each addition; for a template this call writes
    // nothing.
    if (n)
        acct_save_signatures(acct);
    return n;
}

AcctReplyNode* AcctNewCannedReply(AcctRecord* acct, HWND owner)
{
    if (!acct)
        return nullptr;
    // A template's canned replies lie in the temporary directory itself.
    std::string dir = is_template(acct) ? entry_base(acct) : entry_base(acct) + "\\creplies";
    AcctReplyNode* n = new_entry(owner, dir, "crp", "New Canned Reply", acct_edit_canned_reply_dlg_proc,
                                 acct->reply_first, acct->reply_last);
    if (n)
        acct_save_canned_replies(acct);
    return n;
}

// ---------------------------------------------------------------------------------------------
// Composition backups

void AcctBackupCheck()
{
    // Backups are found through the accounts, so without one there is nothing to look for.
    if (!acct_list_first())
        return;
    log_vwrite(4, 1, "AcctBackupCheck: enter");
    const char* program = g_product_title ? g_product_title : "Corvel";
    char question[512];
    std::snprintf(question, sizeof question,
                  "%s may have been shut down with messages being composed. Would you like to re-open them?", program);
    for (AcctRecord* acct = acct_list_first(); acct; acct = acct_list_next(acct))
    {
        const char* backups = filedir_kind_dir(FDK_ACCT_BACKUPS, acct);
        if (!backups || !*backups)
            continue;
        // Set anew for each account: one OK covers all backups of this account, and the next
        // account with backups asks again.
        bool asked = false;
        FileDirFind* find = nullptr;
        char name[CCHMAXPATH];
        if (!FileDirFindFirst(&find, backups, "*.msg", FDF_FILES))
            continue;
        while (FileDirFindNext(find, name, sizeof name))
        {
            std::string path = std::string(backups) + "\\" + name;
            UtilsStrBuf* why = UtilsStrBufCreate();
            int is_msg = ParseIsThisAnEmail(path.c_str(), why);
            UtilsStrBufFree(why);
            // A file that does not parse as a message is deleted before any question, so a folder
            // holding nothing else does not bother the user.
            if (!is_msg)
            {
                FileDirFremoveRetry(path.c_str());
                continue;
            }
            if (!asked)
            {
                // Cancel ends the check for the remaining accounts too. The messages not yet
                // handled stay in their folders and are found again at the next check.
                if (!UtilsAskOkCancel(UtilsMainFrame(), program, question))
                {
                    FileDirFindClose(find);
                    return;
                }
                asked = true;
            }
            // rec stays null when the account has no transient folder, when the move fails or when
            // the folder does not take the message; all three end in the message box below.
            MessageRecord* rec = nullptr;
            FolderRecord* transient = acct->transient;
            if (transient && transient->path)
            {
                std::string target = std::string(transient->path) + "\\" + name;
                // The backup is moved and not copied, so it is gone from the backup folder and is
                // not offered a second time. The record is added after the file is in place.
                if (FileDirFmove(path.c_str(), target.c_str()) == 0)
                    rec = FolderAddMessage(transient, transient->path, name, MSG_STATUS_REPLIED, 1);
            }
            if (rec)
                MessageEditMessage(rec, 0);
            else
                UtilsInfoBox("Account Backup Check", "Failed to create message for editing");
        }
        FileDirFindClose(find);
    }
}
