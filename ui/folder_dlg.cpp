// Folder dialogs: Select Folder (choose or create a folder) and Folder Settings.
#include "ui/folder_dlg.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/cnrrec.h"
#include "core/help.h"
#include "core/log.h"
#include "core/msgbox.h"
#include "core/utils_str.h"
#include "core/winops.h"
#include "platform/pm/pm.h"
#include "store/acct.h"
#include "store/acct_load.h"
#include "store/archive.h"
#include "store/folder.h"
#include "store/folder_ops.h"

namespace {

// Runs two modal dialogs, one that edits a folder's settings and one that picks or creates a
// folder. Each dialog procedure gets its data pointer in mp2 of WM_INITDLG and keeps it in the
// window's QWL_USER word for later messages. Settings reach the FolderRecord only on OK, after
// which FolderOnFolderSettings reloads the messages and updates the title. A chosen folder travels
// back through a small struct on the caller's stack. List box items carry their meaning in the
// handle (a sort key, an account or a folder), while the text is for display.
enum
{
    // Folder Settings
    SET_NAME = 102,
    SET_ASCENDING = 105,
    SET_DESCENDING = 106,
    SET_UP = 107,
    SET_DOWN = 108,
    SET_ORDER = 109,
    SET_ICON_UNREAD = 111,
    SET_ICON_MAIL = 112,
    SET_PATH = 113,
    SET_EMPTY_ITEM = 114,
    SET_COMPRESS = 115,
    SET_HELP = 998,
    // Select Folder
    SEL_ACCOUNTS = 102,
    SEL_FOLDERS = 104,
    SEL_CREATE_ROOT = 105,
    SEL_CREATE_CHILD = 106,
};

// Names of the sort keys 0 to 10.
const char* const kSortKeyNames[FOLDER_SORT_KEYS] = {
    "Read Status",         "Attachments",       "Date & Time of Message", "Date & Time Received",
    "Subject",             "From E-Mail Address", "From Real Name",       "To E-Mail Address",
    "To Real Name",        "Size",              "Spam Flag"};

void show_help(ULONG panel)
{
    if (g_help_instance)
        WinSendMsg(g_help_instance, HM_DISPLAY_HELP, MPFROMLONG(panel), MPFROMSHORT(HM_RESOURCEID));
}

// The index, or a negative value when nothing is selected; list_handle turns that value into a
// null pointer, so the two calls can be nested without a test between them.
LONG list_selection(HWND dlg, ULONG id)
{
    return LONGFROMMR(WinSendDlgItemMsg(dlg, id, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), MPVOID));
}

void* list_handle(HWND dlg, ULONG id, LONG index)
{
    if (index < 0)
        return nullptr;
    return PVOIDFROMMR(WinSendDlgItemMsg(dlg, id, LM_QUERYITEMHANDLE, MPFROMLONG(index), MPVOID));
}

bool checked(HWND dlg, ULONG id)
{
    return SHORT1FROMMR(WinSendDlgItemMsg(dlg, id, BM_QUERYCHECK, MPVOID, MPVOID)) == 1;
}

void set_check(HWND dlg, ULONG id, int on)
{
    WinSendDlgItemMsg(dlg, id, BM_SETCHECK, MPFROMSHORT(on ? 1 : 0), MPVOID);
}

// ---------------------------------------------------------------------------------------------
// Folder Settings

// Swaps the sort list's item at index with the one at index + step and keeps it selected.
void move_sort_item(HWND dlg, int step)
{
    LONG sel = list_selection(dlg, SET_ORDER);
    LONG count = LONGFROMMR(WinSendDlgItemMsg(dlg, SET_ORDER, LM_QUERYITEMCOUNT, MPVOID, MPVOID));
    LONG other = sel + step;
    // With nothing selected sel is -1, and Down would give other = 0, which is a valid row; that
    // is why sel is tested on its own. Up on row 0 gives -1 and Down on the last row gives count,
    // and both leave the list alone.
    if (sel < 0 || other < 0 || other >= count)
        return;
    char a[64] = "", b[64] = "";
    WinSendDlgItemMsg(dlg, SET_ORDER, LM_QUERYITEMTEXT, MPFROM2SHORT(sel, sizeof a), MPFROMP(a));
    WinSendDlgItemMsg(dlg, SET_ORDER, LM_QUERYITEMTEXT, MPFROM2SHORT(other, sizeof b), MPFROMP(b));
    // The handle holds the sort key, which is what settings_apply reads, so it has to move
    // together with the text. Both rows are read before either is written, because the first write
    // would destroy the value the second one needs.
    void* ha = list_handle(dlg, SET_ORDER, sel);
    void* hb = list_handle(dlg, SET_ORDER, other);
    WinSendDlgItemMsg(dlg, SET_ORDER, LM_SETITEMTEXT, MPFROMLONG(sel), MPFROMP(b));
    WinSendDlgItemMsg(dlg, SET_ORDER, LM_SETITEMHANDLE, MPFROMLONG(sel), MPFROMP(hb));
    WinSendDlgItemMsg(dlg, SET_ORDER, LM_SETITEMTEXT, MPFROMLONG(other), MPFROMP(a));
    WinSendDlgItemMsg(dlg, SET_ORDER, LM_SETITEMHANDLE, MPFROMLONG(other), MPFROMP(ha));
    WinSendDlgItemMsg(dlg, SET_ORDER, LM_SELECTITEM, MPFROMLONG(other), MPFROMLONG(TRUE));
}

void enable_buttons(HWND dlg, int on)
{
    WinEnableControl(dlg, DID_OK, on);
    WinEnableControl(dlg, DID_CANCEL, on);
    WinEnableControl(dlg, SET_HELP, on);
}

bool is_special(const FolderRecord* f)
{
    return f->id >= FOLDER_ID_INBOX && f->id <= FOLDER_ID_TEMPLATES;
}

// OK: the dialog's values into the record. False (the dialog stays) for an empty name.
bool settings_apply(HWND dlg, FolderRecord* f)
{
    char raw[FOLDER_NAME_MAX + 1] = "";
    WinQueryDlgItemText(dlg, SET_NAME, sizeof raw, raw);
    std::string name = folder_clean_name(raw);
    if (name.empty())
    {
        UtilsInfoBox("Folder Settings", "The folder needs a name.");
        return false;
    }
    // Past this point the function returns true and the caller dismisses the dialog, so the
    // buttons are not enabled again.
    enable_buttons(dlg, 0);
    UtilsStrReplace(&f->name, name.c_str());
    int descending = checked(dlg, SET_DESCENDING) ? 1 : 0;
    int order[FOLDER_SORT_KEYS];
    LONG count = LONGFROMMR(WinSendDlgItemMsg(dlg, SET_ORDER, LM_QUERYITEMCOUNT, MPVOID, MPVOID));
    // Unless the list holds exactly one row per sort key, the order is neither read nor stored;
    // the short-circuit tests below also keep the unfilled array from being compared.
    bool order_ok = count == FOLDER_SORT_KEYS;
    for (int i = 0; order_ok && i < FOLDER_SORT_KEYS; i++)
        order[i] = (int)(intptr_t)list_handle(dlg, SET_ORDER, i);
    // Compared before the assignments below overwrite the old values. Only a different direction
    // or key order counts as a change; a new name or icon setting does not refresh the messages
    // here.
    bool changed = descending != f->descending || (order_ok && std::memcmp(order, f->order, sizeof order) != 0);
    f->descending = f->saved_descending = descending;
    if (order_ok)
    {
        std::memcpy(f->order, order, sizeof order);
        std::memcpy(f->saved_order, order, sizeof order);
    }
    f->icon_unread = checked(dlg, SET_ICON_UNREAD) ? 1 : 0;
    f->icon_mail = checked(dlg, SET_ICON_MAIL) ? 1 : 0;
    f->empty_item = checked(dlg, SET_EMPTY_ITEM) ? 1 : 0;
    if (changed && !f->temporary)
        FolderShowFolderMessages(f);
    int compress = checked(dlg, SET_COMPRESS) ? 1 : 0;
    // Repeats the condition under which WM_INITDLG disables the check box, so its state is not
    // acted on for those folders. Reducing compressed to 0 or 1 lets any nonzero value compare
    // equal to a set box.
    if (!f->temporary && !is_special(f) && compress != (f->compressed ? 1 : 0))
    {
        int ok = compress ? ArchiveCompressFolder(f, 1) : ArchiveDecompressFolder(f, 1);
        log_vwrite(4, 1, "folder_settings: %s [%s] = %d", compress ? "compress" : "expand", f->path ? f->path : "",
                   ok);
        f->compressed = compress;
    }
    return true;
}

MRESULT EXPENTRY folder_settings_proc(HWND dlg, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg)
    {
    case WM_INITDLG:
    {
        auto* f = static_cast<FolderRecord*>(PVOIDFROMMP(mp2));
        WinSetWindowPtr(dlg, QWL_USER, f);
        UtilsPositionWindow(dlg, 9);
        if (!f)
            break;
        WinSendDlgItemMsg(dlg, SET_NAME, EM_SETTEXTLIMIT, MPFROMSHORT(FOLDER_NAME_MAX), MPVOID);
        WinSetDlgItemText(dlg, SET_NAME, f->name ? f->name : "");
        WinSetDlgItemText(dlg, SET_PATH, f->path ? f->path : "");
        set_check(dlg, f->descending == 1 ? SET_DESCENDING : SET_ASCENDING, 1);
        for (int i = 0; i < FOLDER_SORT_KEYS; i++)
        {
            int key = f->order[i];
            // A key outside 0 to FOLDER_SORT_KEYS - 1 gets a blank row instead of being dropped.
            // Its number is still kept as the handle, so the row count stays right and OK writes
            // the same value back.
            const char* text = key >= 0 && key < FOLDER_SORT_KEYS ? kSortKeyNames[key] : "";
            LONG at = LONGFROMMR(WinSendDlgItemMsg(dlg, SET_ORDER, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(text)));
            WinSendDlgItemMsg(dlg, SET_ORDER, LM_SETITEMHANDLE, MPFROMLONG(at), MPFROMLONG(key));
        }
        set_check(dlg, SET_ICON_UNREAD, f->icon_unread);
        set_check(dlg, SET_ICON_MAIL, f->icon_mail);
        set_check(dlg, SET_EMPTY_ITEM, f->empty_item);
        set_check(dlg, SET_COMPRESS, f->compressed);
        if (f->temporary || is_special(f))
            WinEnableControl(dlg, SET_COMPRESS, FALSE);
        break;
    }
    case WM_COMMAND:
    {
        auto* f = static_cast<FolderRecord*>(WinQueryWindowPtr(dlg, QWL_USER));
        switch (SHORT1FROMMP(mp1))
        {
        case SET_UP:
            move_sort_item(dlg, -1);
            return nullptr;
        case SET_DOWN:
            move_sort_item(dlg, 1);
            return nullptr;
        case DID_OK:
            // The dialog ends only when the values were accepted. Cancel is not handled here:
            // WinDefDlgProc dismisses the dialog with the button's id, and folder_settings_dialog
            // turns that into 0.
            if (f && settings_apply(dlg, f))
                WinDismissDlg(dlg, DID_OK);
            return nullptr;
        default:
            break;
        }
        break;
    }
    case WM_HELP:
        show_help(FOLDER_HELP_SETTINGS);
        return nullptr;
    default:
        break;
    }
    return WinDefDlgProc(dlg, msg, mp1, mp2);
}

// ---------------------------------------------------------------------------------------------
// Select Folder

struct SelectData
{
    FolderRecord* result;
};

void fill_folders(HWND dlg)
{
    HWND list = WinWindowFromID(dlg, SEL_FOLDERS);
    WinSendMsg(list, LM_DELETEALL, MPVOID, MPVOID);
    auto* acct = static_cast<AcctRecord*>(list_handle(dlg, SEL_ACCOUNTS, list_selection(dlg, SEL_ACCOUNTS)));
    if (!acct)
        return;
    int at = FolderFillListBox(acct->first_folder, list, 0, 0);
    // FolderFillListBox also returns 0 when the current folder is absent, so the index is used
    // only if that folder belongs to the account shown.
    if (FolderRecord* cur = g_folder_current; cur && cur->acct == acct)
        WinSendMsg(list, LM_SELECTITEM, MPFROMLONG(at), MPFROMLONG(TRUE));
}

// Common end of OK and both create commands. The result has to be stored before the dialog is
// dismissed, since FolderNewFolderDialog reads it as soon as WinDlgBox returns.
void select_done(HWND dlg, FolderRecord* made)
{
    auto* d = static_cast<SelectData*>(WinQueryWindowPtr(dlg, QWL_USER));
    if (d)
        d->result = made;
    WinDismissDlg(dlg, DID_OK);
}

MRESULT EXPENTRY folder_select_proc(HWND dlg, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg)
    {
    case WM_INITDLG:
    {
        WinSetWindowPtr(dlg, QWL_USER, PVOIDFROMMP(mp2));
        std::vector<AcctRecord*> accounts;
        for (AcctRecord* a = acct_list_first(); a; a = acct_list_next(a))
            accounts.push_back(a);
        // Sorts a copy of the pointers, so the account list keeps its own order. Accounts without
        // a name compare as empty text and come first; equal names keep their list order.
        std::stable_sort(accounts.begin(), accounts.end(), [](const AcctRecord* a, const AcctRecord* b) {
            return strcasecmp(a->name ? a->name : "", b->name ? b->name : "") < 0;
        });
        LONG current = 0;
        for (AcctRecord* a : accounts)
        {
            LONG at = LONGFROMMR(
                WinSendDlgItemMsg(dlg, SEL_ACCOUNTS, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(a->name ? a->name : "")));
            WinSendDlgItemMsg(dlg, SEL_ACCOUNTS, LM_SETITEMHANDLE, MPFROMLONG(at), MPFROMP(a));
            if (a == g_acct_current.load())
                current = at;
        }
        if (!accounts.empty())
            WinSendDlgItemMsg(dlg, SEL_ACCOUNTS, LM_SELECTITEM, MPFROMLONG(current), MPFROMLONG(TRUE));
        fill_folders(dlg);
        UtilsPositionWindow(dlg, 9);
        break;
    }
    case WM_CONTROL:
        // A double click or Enter on a folder is posted as a DID_OK command, so it ends the dialog
        // along the same path as the button, after the list box has finished its notification.
        if (SHORT1FROMMP(mp1) == SEL_ACCOUNTS && SHORT2FROMMP(mp1) == LN_SELECT)
            fill_folders(dlg);
        else if (SHORT1FROMMP(mp1) == SEL_FOLDERS && SHORT2FROMMP(mp1) == LN_ENTER)
            WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
        return nullptr;
    case WM_COMMAND:
        switch (SHORT1FROMMP(mp1))
        {
        case SEL_CREATE_ROOT:
            // A root folder is created with an account and no parent, a child below with a parent
            // and no account. When the creation returns null the dialog stays open.
            if (auto* acct = static_cast<AcctRecord*>(list_handle(dlg, SEL_ACCOUNTS, list_selection(dlg, SEL_ACCOUNTS))))
                if (FolderRecord* made = FolderCreateFolder(acct, nullptr, "New Folder", 1))
                    select_done(dlg, made);
            return nullptr;
        case SEL_CREATE_CHILD:
        {
            auto* parent = static_cast<FolderRecord*>(list_handle(dlg, SEL_FOLDERS, list_selection(dlg, SEL_FOLDERS)));
            if (!parent)
            {
                UtilsInfoBox("Create Folder", "You must select a parent to create a child folder.");
                return nullptr;
            }
            if (FolderRecord* made = FolderCreateFolder(nullptr, parent, "New Folder", 1))
                select_done(dlg, made);
            return nullptr;
        }
        case DID_OK:
            select_done(dlg, static_cast<FolderRecord*>(list_handle(dlg, SEL_FOLDERS, list_selection(dlg, SEL_FOLDERS))));
            return nullptr;
        default:
            break;
        }
        break;
    case WM_HELP:
        show_help(FOLDER_HELP_SELECT);
        return nullptr;
    default:
        break;
    }
    return WinDefDlgProc(dlg, msg, mp1, mp2);
}

} // namespace

// Works on a sorted copy of one sibling list and calls itself for a folder's children right after
// inserting the folder, so that appending at the end yields tree order: a folder, everything below
// it, then the next sibling.
int FolderFillListBox(FolderRecord* first, HWND listbox, int depth, int use_popup)
{
    std::vector<FolderRecord*> folders;
    for (FolderRecord* f = first; f; f = f->next)
        folders.push_back(f);
    std::stable_sort(folders.begin(), folders.end(), [](const FolderRecord* a, const FolderRecord* b) {
        return strcasecmp(a->name ? a->name : "", b->name ? b->name : "") < 0;
    });
    const FolderRecord* wanted = use_popup ? g_folder_popup : g_folder_current.load();
    // Four blanks per level, held at 80: depth 2 gives 8 blanks, and from depth 20 on the indent
    // no longer grows.
    std::string indent(std::min(depth * 4, 80), ' ');
    int found = 0;
    for (FolderRecord* f : folders)
    {
        // Skipping a hidden folder also skips everything below it, visible or not.
        if (!f->visible)
            continue;
        std::string text = indent + (f->name ? f->name : "");
        LONG at = LONGFROMMR(WinSendMsg(listbox, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(text.c_str())));
        if (at < 0)
            continue;
        WinSendMsg(listbox, LM_SETITEMHANDLE, MPFROMLONG(at), MPFROMP(f));
        if (f == wanted)
            found = (int)at;
        // Zero can stand for not found here: the parent was inserted first, so a child's row is at
        // least 1.
        if (int below = FolderFillListBox(f->first_child, listbox, depth + 1, use_popup))
            found = below;
    }
    return found;
}

int folder_settings_dialog(HWND owner, FolderRecord* folder)
{
    if (!folder)
        return 0;
    return WinDlgBox(HWND_DESKTOP, owner ? owner : HWND_DESKTOP, folder_settings_proc, NULLHANDLE, FOLDER_DLG_SETTINGS,
                     folder) == DID_OK;
}

FolderRecord* FolderNewFolderDialog(HWND owner)
{
    SelectData data{nullptr};
    ULONG r = WinDlgBox(HWND_DESKTOP, owner ? owner : HWND_DESKTOP, folder_select_proc, NULLHANDLE, FOLDER_DLG_SELECT,
                        &data);
    return r == DID_OK ? data.result : nullptr;
}

int FolderOnFolderSettings(FolderRecord* folder)
{
    FolderRecord* f = folder ? folder : g_folder_current.load();
    g_folder_popup = nullptr;
    int ok = 0;
    if (f && folder_settings_dialog(UtilsMainClient(), f))
    {
        ok = 1;
        FolderLoadFolderMessages(f);
        if (!f->temporary)
            FolderSetState(f, -1);
        f->unread_shown = FOLDER_UNREAD_REBUILD;
        folder_update_title(f);
    }
    // Placed outside the OK branch, so the source emphasis is dealt with after Cancel too. It
    // applies only to a folder passed in, not to the fallback, and not to records marked
    // heap_record.
    if (folder && !folder->heap_record)
        UtilsRecordSetEmphasis(UTILS_CNR_FOLDERS, 0, &folder->core, CRA_SOURCE, 0);
    return ok;
}
