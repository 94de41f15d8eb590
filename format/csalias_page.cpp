// Editing the charset aliases: the "Character Set Alias" dialog and the Add, Modify and Remove
// buttons of the locale settings page. Modify and Remove act on the alias selected, which the
// list box carries as its item handle.
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/utils_str.h"
#include "core/winops.h"
#include "format/charset.h"
#include "format/csalias.h"

namespace {

// Shows one dialog for adding, modifying and removing a charset alias and carries the result into
// the alias nodes and list box 124. The three page functions find the selected row or node and
// call run_dialog. It hands ConvertAliasDlgProc a temporary CharsetAlias, so a cancelled dialog
// changes nothing that is stored. Only after OK do they change the real node and the list item
// that points to it. Item handle and node must therefore change together.
enum
{
    DLG_ALIAS = 2613,
    FLD_CHARSET = 102,
    FLD_ALIAS = 104,
    TXT_CONFIRM = 105,
    LST_CHARSETS = 122,
    LST_ALIASES = 124,
    kFieldMax = 256,
};

LONG selection(HWND page, USHORT id)
{
    return LONGFROMMR(WinSendDlgItemMsg(page, id, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), MPVOID));
}

// The alias selected in list 124 and its index, NULL without a selection.
CharsetAlias* selected_alias(HWND page, LONG* index)
{
    *index = selection(page, LST_ALIASES);
    if (*index < 0)
        return nullptr;
    return static_cast<CharsetAlias*>(
        PVOIDFROMMR(WinSendDlgItemMsg(page, LST_ALIASES, LM_QUERYITEMHANDLE, MPFROMLONG(*index), MPVOID)));
}

// Runs the dialog on a working copy {row, text, delete_confirm}; true on OK with the text
// typed (blanks around it dropped) in *text.
bool run_dialog(HWND page, int row, const char* alias, int confirm, std::string* text)
{
    // The dialog procedure replaces work.alias with UtilsStrReplace, so the text must be a heap
    // copy of its own; a pointer to the node's text would let the dialog change the stored alias.
    CharsetAlias work{row, UtilsStrdup(alias ? alias : ""), confirm, nullptr, nullptr};
    bool ok = WinDlgBox(HWND_DESKTOP, page, ConvertAliasDlgProc, NULLHANDLE, DLG_ALIAS, &work) == DID_OK;
    std::string t = work.alias ? work.alias : "";
    std::free(work.alias);
    // For a text of blanks only, a is npos and the result is empty, which Add and Modify treat as
    // nothing entered.
    size_t a = t.find_first_not_of(" \t"), b = t.find_last_not_of(" \t");
    *text = a == std::string::npos ? std::string() : t.substr(a, b - a + 1);
    return ok;
}

void notify_selection(HWND page)
{
    // Sends the page the same WM_CONTROL a list box sends on a selection, so its handler runs at
    // once for a change made by code.
    WinSendMsg(page, WM_CONTROL, MPFROM2SHORT(LST_ALIASES, LN_SELECT), MPFROMHWND(WinWindowFromID(page, LST_ALIASES)));
}

} // namespace

int ConvertAliasPageAdd(HWND page)
{
    LONG row = selection(page, LST_CHARSETS);
    std::string text;
    if (row < 0 || !run_dialog(page, (int)row, "", 0, &text) || text.empty())
        return 0;
    CharsetAlias* node = convert_alias_append((int)row, text.c_str());
    if (!node)
        return 0;
    // The item goes in at index 0, so the handle is set on index 0 too; without it Modify and
    // Remove could not find the node.
    WinSendDlgItemMsg(page, LST_ALIASES, LM_INSERTITEM, MPFROMSHORT(0), MPFROMP(node->alias));
    WinSendDlgItemMsg(page, LST_ALIASES, LM_SETITEMHANDLE, MPFROMLONG(0), MPFROMP(node));
    return 1;
}

int ConvertAliasPageEdit(HWND page)
{
    LONG index;
    CharsetAlias* node = selected_alias(page, &index);
    std::string text;
    if (!node || !run_dialog(page, node->row, node->alias, 0, &text) || text.empty())
        return -1;
    ConvertAliasSetText(node, text.c_str());
    WinSendDlgItemMsg(page, LST_ALIASES, LM_SETITEMTEXT, MPFROMLONG(index), MPFROMP(node->alias));
    notify_selection(page);
    return (int)index;
}

int ConvertAliasPageDelete(HWND page)
{
    LONG index;
    CharsetAlias* node = selected_alias(page, &index);
    std::string text;
    if (!node)
        return -1;
    if (!run_dialog(page, node->row, node->alias, 1, &text))
        return 0;
    // The item goes before its node, so the list never holds a handle to a removed alias.
    WinSendDlgItemMsg(page, LST_ALIASES, LM_DELETEITEM, MPFROMLONG(index), MPVOID);
    ConvertAliasRemove(node);
    notify_selection(page);
    return 1;
}

MRESULT EXPENTRY ConvertAliasDlgProc(HWND dlg, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    auto* node = static_cast<CharsetAlias*>(WinQueryWindowPtr(dlg, QWL_USER));
    switch (msg)
    {
    case WM_INITDLG:
        node = static_cast<CharsetAlias*>(PVOIDFROMMP(mp2));
        // WinDlgBox passes the working copy only with WM_INITDLG; the window word keeps it for the
        // later WM_COMMAND.
        WinSetWindowPtr(dlg, QWL_USER, node);
        for (USHORT id : {FLD_CHARSET, FLD_ALIAS})
            WinSendDlgItemMsg(dlg, id, EM_SETTEXTLIMIT, MPFROMSHORT(kFieldMax), MPVOID);
        WinSetDlgItemText(dlg, FLD_CHARSET, node ? ConvertCharsetNameOfRow(node->row) : "");
        WinSetDlgItemText(dlg, FLD_ALIAS, node && node->alias ? node->alias : "");
        if (node && node->delete_confirm)
        {
            WinShowWindow(WinWindowFromID(dlg, TXT_CONFIRM), TRUE);
            WinSendDlgItemMsg(dlg, FLD_ALIAS, EM_SETREADONLY, MPFROMSHORT(TRUE), MPVOID);
        }
        UtilsPositionWindow(dlg, 9);
        break;
    case WM_COMMAND:
        // Other commands, Cancel among them, fall through to WinDefDlgProc and leave the working
        // copy as it was.
        if (SHORT1FROMMP(mp1) == DID_OK && node)
        {
            char text[kFieldMax] = "";
            WinQueryDlgItemText(dlg, FLD_ALIAS, sizeof text, text);
            UtilsStrReplace(&node->alias, text);
            WinDismissDlg(dlg, DID_OK);
            return MRFROMLONG(0);
        }
        break;
    default:
        break;
    }
    return WinDefDlgProc(dlg, msg, mp1, mp2);
}
