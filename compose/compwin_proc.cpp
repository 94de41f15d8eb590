// The composition window's procedure: commands, menus and their states, the status line, the
// clipboard commands, keyboard navigation and the pop-up menus of the body and status fields.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <string>

#include "address/addrresolve.h"
#include "address/addrwin.h"
#include "address/compwin_addr.h"
#include "compose/compwin.h"
#include "compose/compwin_internal.h"
#include "compose/spell.h"
#include "compose/spell_panel.h"
#include "core/cnrrec.h"
#include "core/help.h"
#include "core/log.h"
#include "core/mainwin_hooks.h"
#include "core/settings.h"
#include "core/winops.h"
#include "format/charset.h"
#include "platform/gpi/gpi.h"
#include "platform/prf/prf.h"
#include "store/acct.h"
#include "store/folder.h"
#include "store/message.h"
#include "store/message_list.h"

namespace {

// Stays null until CompWinSetPrintFn stores a function, and until then the print commands do
// nothing. Atomic, so that storing and loading may happen on different threads.
std::atomic<CompWinPrintFn> g_print_fn{nullptr};

// The Tab order. compwin_move_focus treats it as a ring, so Tab from the attachment container
// leads back to the To box.
const ULONG kFocusTable[] = {CW_TO_COMBO, CW_CC_COMBO, CW_SUBJECT, CW_BODY, CW_ATTACH};

struct HelpText
{
    ULONG id;
    const char* text;
};
// The ids are the plain values of the CMD_ and CW_ constants, for example 4150 for CW_TO_ADD, so a
// constant that is renumbered must be changed here as well. An id without a row makes
// compwin_status_help go back to the resting text.
const HelpText kHelpTexts[] = {
    {1024, " Send the message"},
    {5014, " Save the message, close window"},
    {1084, " Print the message"},
    {5024, " Cut selected text to the clipboard"},
    {5026, " Copy selected text to the clipboard"},
    {5028, " Paste the contents of the clipboard"},
    {5042, " Attach a file to the message"},
    {5046, " Include a text file in the message body"},
    {5078, " Toggle the wrap type of this message"},
    {5084, " Toggle signature to the next sig"},
    {5100, " Toggle the priority of this message"},
    {19834, " Edit the body of this message externally"},
    {1204, " Check the spelling of this message"},
    {1202, " Open the address book manager"},
    {1244, " Open help for the message composer"},
    {4150, " Add the specified address to the To: list"},
    {4125, " Remove the selected address from the To: list"},
    {4250, " Add the specified address to the Cc:/Bcc: list"},
    {4225, " Remove the selected address from the Cc:/Bcc: list"},
    {4200, " Toggle display of Cc: and Bcc: addresses"},
};

// One slot per kind of control, shared by the composition windows and filled by
// compwin_subclass_children. This works because controls of one class start out with the same
// window procedure.
PFNWP g_subject_proc, g_mle_proc, g_static_proc, g_cnr_proc;
// Keyed by window, since compwin_group_proc serves controls of several classes and each must go
// back to its own procedure. compwin_subclass_children adds the entries and WM_DESTROY takes them
// out.
std::map<HWND, PFNWP> g_group_procs; // labels and combo boxes: the procedures they had
int g_spreading = 0;                 // a font or colour is being spread: its changes are not handled again

// The two groups have separate colours but share one heading font. An id listed here must also be
// subclassed with a procedure that calls presparam_changed, or a drop on that control goes
// unnoticed.
const ULONG kLabels[] = {CW_TO_LABEL, CW_CC_BUTTON, CW_SUBJ_LABEL};
const ULONG kValues[] = {CW_TO_COMBO, CW_CC_COMBO, CW_SUBJECT, CW_TO_LIST, CW_CC_LIST};

// Each WinSetPresParam makes the target receive WM_PRESPARAMCHANGED, which leads back into
// presparam_changed. The caller must therefore have g_spreading set.
void spread(HWND client, const ULONG* ids, size_t n, ULONG attr, SettingsRgb rgb)
{
    ULONG v = (ULONG)settings_rgb_value(rgb);
    for (size_t i = 0; i < n; i++)
        if (HWND w = WinWindowFromID(client, ids[i]))
            WinSetPresParam(w, attr, sizeof v, &v);
}

// Labels and values get the same font, because both are stored under the one HEADFONT setting.
void spread_head_font(HWND client)
{
    // A pointer to the group has lost the array's length, so the inner loop finds it again by
    // comparing addresses: 3 ids for kLabels, 5 for kValues.
    for (const ULONG* group : {kLabels, kValues})
        for (size_t i = 0; i < (group == kLabels ? std::size(kLabels) : std::size(kValues)); i++)
            if (HWND w = WinWindowFromID(client, group[i]))
                WinSetPresParam(w, PP_FONTNAMESIZE, (ULONG)std::strlen(g_global.headfont) + 1, g_global.headfont);
}

// A font or colour the user dropped on a control: written to CORVEL.INI at once and given to
// the control's group.
void presparam_changed(HWND hwnd, ULONG attr)
{
    // While a change is being spread, the controls report their new values too. Without the
    // g_spreading test each of these reports would be stored and spread again.
    if (g_spreading || (attr != PP_FOREGROUNDCOLOR && attr != PP_BACKGROUNDCOLOR && attr != PP_FONTNAMESIZE))
        return;
    // Cleared again on the last line. A return added between the two would leave the flag set, and
    // later drops in any composition window would be ignored.
    g_spreading = 1;
    HWND client = WinQueryWindow(hwnd, QW_PARENT);
    ULONG id = WinQueryWindowUShort(hwnd, QWS_ID);
    bool fore = attr == PP_FOREGROUNDCOLOR, font = attr == PP_FONTNAMESIZE;
    bool label = std::find(std::begin(kLabels), std::end(kLabels), id) != std::end(kLabels);
    bool value = std::find(std::begin(kValues), std::end(kValues), id) != std::end(kValues);
    // The font case comes before the colour cases because it is common to both groups. The two
    // branches that follow therefore only see colours.
    if ((label || value) && font)
    {
        // The font is handed on only when storing it succeeded, so the group never shows a font
        // that the settings do not hold.
        if (settings_store_pres_font(hwnd, "HEADFONT", g_global.headfont))
            spread_head_font(client);
    }
    else if (label)
    {
        SettingsRgb* rgb = fore ? &g_global.comptforergb : &g_global.comptbackrgb;
        if (settings_store_pres_colour(hwnd, attr, fore ? "COMPTFORERGB" : "COMPTBACKRGB", rgb))
        {
            spread(client, kLabels, std::size(kLabels), attr, *rgb);
            if (!fore)
                WinInvalidateRect(client, nullptr, TRUE);
        }
    }
    else if (value)
    {
        SettingsRgb* rgb = fore ? &g_global.compcforergb : &g_global.compcbackrgb;
        if (settings_store_pres_colour(hwnd, attr, fore ? "COMPCFORERGB" : "COMPCBACKRGB", rgb))
            spread(client, kValues, std::size(kValues), attr, *rgb);
    }
    else if (id == CW_BODY)
    {
        if (font)
            settings_store_pres_font(hwnd, "MLEFONT", g_global.mlefont);
        else
            settings_store_pres_colour(hwnd, attr, fore ? "MLEFORERGB" : "MLEBACKRGB",
                                       fore ? &g_global.mleforergb : &g_global.mlebackrgb);
    }
    else if (id == CW_ATTACH)
    {
        if (font)
            settings_store_pres_font(hwnd, "FILEFONT", g_global.filefont);
        else
            settings_store_pres_colour(hwnd, attr, fore ? "FILEFORERGB" : "FILEBACKRGB",
                                       fore ? &g_global.fileforergb : &g_global.filebackrgb);
    }
    g_spreading = 0;
}

MRESULT EXPENTRY compwin_group_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    // Looked up before the message is handled, because WM_DESTROY erases the entry and the old
    // procedure must still get that message. Anything that arrives after the erase goes to
    // WinDefWindowProc.
    auto it = g_group_procs.find(hwnd);
    PFNWP old = it != g_group_procs.end() ? it->second : WinDefWindowProc;
    if (msg == WM_PRESPARAMCHANGED)
        presparam_changed(hwnd, LONGFROMMP(mp1));
    else if (msg == WM_DESTROY)
        g_group_procs.erase(hwnd);
    return old(hwnd, msg, mp1, mp2);
}

// The menu is a child of the frame, not of the client, hence the step up to the parent.
HWND frame_menu(HWND client)
{
    return WinWindowFromID(WinQueryWindow(client, QW_PARENT), FID_MENU);
}

// The TRUE in the query makes the search go down into submenus. The result is 0 when there is no
// menu, no such item, or an item without a submenu.
HWND submenu_of(HWND menu, ULONG id)
{
    MENUITEM mi{};
    if (!menu || !WinSendMsg(menu, MM_QUERYITEM, MPFROM2SHORT(id, TRUE), MPFROMP(&mi)))
        return 0;
    return mi.hwndSubMenu;
}

// MIT_END appends, so the order of the calls is the order of the items in the menu.
void insert_item(HWND menu, ULONG id, const char* text, int checked)
{
    MENUITEM item{MIT_END, MIS_TEXT, (USHORT)(checked ? MIA_CHECKED : 0), (USHORT)id, 0, 0};
    WinSendMsg(menu, MM_INSERTITEM, MPFROMP(&item), MPFROMP(text));
}

// Values other than 1 and 3 count as normal, here and in prio_item, so the field and the menu
// check mark agree.
const char* prio_text(int p)
{
    return p == 3 ? "High" : p == 1 ? "Low" : "Normal";
}

ULONG prio_item(int p)
{
    return p == 3 ? CMD_PRIO_HIGH : p == 1 ? CMD_PRIO_LOW : CMD_PRIO_NORMAL;
}

// The inverse of the CMD_WRAP_ cases in on_command. An unknown mode is shown as no wrapping.
ULONG wrap_item(int mode)
{
    switch (mode)
    {
    case COMPWIN_WRAP_REFLOW:
        return CMD_WRAP_REFLOW;
    case COMPWIN_WRAP_WYSIWYG:
        return CMD_WRAP_WYSIWYG;
    case COMPWIN_WRAP_FLOWED:
        return CMD_WRAP_FLOWED;
    default:
        return CMD_WRAP_NONE;
    }
}

ULONG type_item(int type)
{
    return type == 2 ? CMD_TYPE_UU : type == 3 ? CMD_TYPE_BINHEX : CMD_TYPE_MIME;
}

} // namespace

// Goes round the table at most once, passing over controls that do not exist. A from that is not
// in the table counts as the first entry, the To box.
void compwin_move_focus(HWND client, ULONG from, int back)
{
    CompData* d = compwin_get_msgdata(client);
    const int n = sizeof kFocusTable / sizeof *kFocusTable;
    int at = 0;
    for (int i = 0; i < n; i++)
        if (kFocusTable[i] == from)
            at = i;
    for (int step = 0; step < n; step++)
    {
        // Going back adds n - 1 instead of subtracting 1, which keeps the index from turning
        // negative: with n = 5, back from 0 gives 4 % 5 = 4, and forward from 4 gives 5 % 5 = 0.
        at = (at + (back ? n - 1 : 1)) % n;
        // With an outside editor the body is not a Tab stop, even while compwin_make_temp_body has
        // put a temporary control there for a spell check.
        if (kFocusTable[at] == CW_BODY && d && d->external_editor)
            continue;
        if (HWND w = WinWindowFromID(client, kFocusTable[at]))
        {
            WinSetFocus(HWND_DESKTOP, w);
            return;
        }
    }
}

namespace {

// The control (a child of the client) that holds the focus, or its combo box for a combo's field.
HWND focus_control(HWND client, ULONG* id)
{
    HWND f = WinQueryFocus(HWND_DESKTOP);
    // Climbs until the parent is the client, so the entry field inside a combo box yields the
    // combo box itself. When the focus lies outside this window the climb runs out of parents, and
    // both the handle and the id come out as 0.
    while (f && WinQueryWindow(f, QW_PARENT) != client)
        f = WinQueryWindow(f, QW_PARENT);
    *id = f ? WinQueryWindowUShort(f, QWS_ID) : 0;
    return f;
}

int is_tab(MPARAM mp1, MPARAM mp2, int* back)
{
    USHORT fl = SHORT1FROMMP(mp1);
    // Key releases are refused, since press and release both send WM_CHAR and one Tab would
    // otherwise move the focus twice. On this path back is left as the caller set it.
    if (fl & KC_KEYUP || !(fl & KC_VIRTUALKEY))
        return 0;
    USHORT vk = SHORT2FROMMP(mp2);
    *back = vk == VK_BACKTAB;
    return vk == VK_TAB || vk == VK_BACKTAB;
}

// Takes Tab, Back-tab and Enter out of the subject field and passes the rest on to the entry
// field's own procedure, reached through g_subject_proc.
MRESULT EXPENTRY compwin_subject_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    HWND client = WinQueryWindow(hwnd, QW_PARENT);
    if (msg == WM_PRESPARAMCHANGED)
        presparam_changed(hwnd, LONGFROMMP(mp1));
    if (msg == WM_CHAR)
    {
        int back = 0;
        USHORT fl = SHORT1FROMMP(mp1);
        USHORT vk = SHORT2FROMMP(mp2);
        if (is_tab(mp1, mp2, &back))
        {
            compwin_move_focus(client, CW_SUBJECT, back);
            return (MRESULT)TRUE;
        }
        if (!(fl & KC_KEYUP) && (fl & KC_VIRTUALKEY) && (vk == VK_NEWLINE || vk == VK_ENTER))
        {
            CompData* d = compwin_get_msgdata(client);
            // With an outside editor there is no body to move on to, so Enter starts that editor.
            // The command is posted, which lets the key message finish first.
            if (d && d->external_editor)
                WinPostMsg(client, WM_COMMAND, MPFROMSHORT(CMD_EXT_EDIT), MPVOID);
            else
                compwin_move_focus(client, CW_SUBJECT, 0);
            return (MRESULT)TRUE;
        }
        // The entry field handles the key first, so that the title is then built from the text as
        // it stands after the key.
        MRESULT r = g_subject_proc(hwnd, msg, mp1, mp2);
        if (fl & KC_KEYUP)
            compwin_update_title(client);
        return r;
    }
    return g_subject_proc(hwnd, msg, mp1, mp2);
}

// " Line %ld - Char %ld" of the body's cursor in the status line.
void show_cursor_position(HWND client, HWND body)
{
    // For both line queries -1 stands for the cursor's own line, so the cursor's offset need not
    // be known yet.
    LONG line = LONGFROMMR(WinSendMsg(body, MLM_LINEFROMCHAR, MPFROMLONG(-1), MPVOID));
    LONG start = LONGFROMMR(WinSendMsg(body, MLM_CHARFROMLINE, MPFROMLONG(-1), MPVOID));
    LONG cur = LONGFROMMR(WinSendMsg(body, MLM_QUERYSEL, MPFROMLONG(MLFQS_CURSORSEL), MPVOID));
    char text[64];
    std::snprintf(text, sizeof text, " Line %ld - Char %ld", (long)line + 1, (long)(cur - start) + 1);
    WinSetWindowText(WinWindowFromID(client, CW_STATUS), text);
}

// Builds the body's pop-up afresh each time: the account's canned replies, a separator if there
// were any, then the clipboard commands.
void body_popup(HWND body)
{
    HWND client = WinQueryWindow(body, QW_PARENT);
    CompData* d = compwin_get_msgdata(client);
    if (!d)
        return;
    HWND menu = WinLoadMenu(HWND_OBJECT, 0, 4900);
    if (!menu)
        return;
    WinSendMsg(menu, MM_DELETEITEM, MPFROM2SHORT(100, FALSE), MPVOID);
    int n = 0;
    // The nth reply of the list gets item CMD_CANNED_FIRST + n, and CompWinMLEProc subtracts that
    // base again to get the index. A reply without a description still gets its item, so the
    // numbering does not shift.
    for (AcctReplyNode* r = d->req.account ? d->req.account->reply_first : nullptr; r; r = r->next, n++)
        insert_item(menu, CMD_CANNED_FIRST + n, r->description ? r->description : "", 0);
    if (n)
    {
        MENUITEM sep{MIT_END, MIS_SEPARATOR, 0, 0, 0, 0};
        WinSendMsg(menu, MM_INSERTITEM, MPFROMP(&sep), MPVOID);
    }
    insert_item(menu, CMD_POPUP_CUT, "Cut", 0);
    insert_item(menu, CMD_POPUP_COPY, "Copy", 0);
    insert_item(menu, CMD_POPUP_PASTE, "Paste", 0);
    // The first canned reply is the default item, or Copy when the account has none.
    ULONG def = n ? CMD_CANNED_FIRST : CMD_POPUP_COPY;
    WinSendMsg(menu, MM_SETDEFAULTITEMID, MPFROMSHORT(def), MPVOID);
    POINTL p{};
    WinQueryPointerPos(HWND_DESKTOP, &p);
    // The pointer position is in desktop coordinates, while WinPopupMenu takes them relative to
    // the window it is given.
    WinMapWindowPoints(HWND_DESKTOP, body, &p, 1);
    // The body is the menu's owner, so the choice arrives as WM_COMMAND in CompWinMLEProc. It must
    // not go to the client: the fifth canned reply has id 1004, which is CMD_CLOSE there.
    WinPopupMenu(body, body, menu, p.x, p.y, def,
                 PU_HCONSTRAIN | PU_VCONSTRAIN | PU_MOUSEBUTTON1 | PU_MOUSEBUTTON2 | PU_KEYBOARD);
}

// The body's procedure: it moves the focus on Ctrl+Tab and Back-tab, keeps the cursor position in
// the status line, and shows and carries out the body's own pop-up menu.
MRESULT EXPENTRY CompWinMLEProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    HWND client = WinQueryWindow(hwnd, QW_PARENT);
    if (msg == WM_PRESPARAMCHANGED)
        presparam_changed(hwnd, LONGFROMMP(mp1));
    switch (msg)
    {
    case WM_CHAR:
    {
        USHORT fl = SHORT1FROMMP(mp1);
        USHORT vk = SHORT2FROMMP(mp2);
        // A plain Tab is not caught, since it belongs to the text. Only Ctrl+Tab (forward) and
        // Back-tab (back) leave the body.
        if (!(fl & KC_KEYUP) && (fl & KC_VIRTUALKEY) &&
            (vk == VK_BACKTAB || (vk == VK_TAB && (fl & KC_CTRL))))
        {
            compwin_move_focus(client, CW_BODY, vk == VK_BACKTAB);
            return (MRESULT)TRUE;
        }
        // The edit control must handle the key first, otherwise the status line would show the
        // position before the key.
        MRESULT r = g_mle_proc(hwnd, msg, mp1, mp2);
        if (!(fl & KC_KEYUP))
            show_cursor_position(client, hwnd);
        return r;
    }
    case WM_CONTEXTMENU:
        body_popup(hwnd);
        return (MRESULT)TRUE;
    case WM_COMMAND:
    {
        ULONG id = SHORT1FROMMP(mp1);
        if (id == CMD_POPUP_CUT)
            WinSendMsg(hwnd, MLM_CUT, MPVOID, MPVOID);
        else if (id == CMD_POPUP_COPY)
            WinSendMsg(hwnd, MLM_COPY, MPVOID, MPVOID);
        else if (id == CMD_POPUP_PASTE)
            WinSendMsg(hwnd, MLM_PASTE, MPVOID, MPVOID);
        else if (id >= CMD_CANNED_FIRST && id < CMD_CANNED_FIRST + 1000)
        {
            // The index is the item's distance from CMD_CANNED_FIRST, so item 1002 inserts the
            // third reply of the account's list.
            if (CompData* d = compwin_get_msgdata(client))
                compwin_insert_canned(client, d, (int)(id - CMD_CANNED_FIRST));
        }
        return 0;
    }
    case 5928:
        return (MRESULT)42;
    default:
        break;
    }
    return g_mle_proc(hwnd, msg, mp1, mp2);
}

// The right-click menus of the five status fields. Other messages go straight to the static
// control's own procedure.
MRESULT EXPENTRY compwin_status_field_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg != WM_CONTEXTMENU)
        return g_static_proc(hwnd, msg, mp1, mp2);
    HWND client = WinQueryWindow(hwnd, QW_PARENT);
    CompData* d = compwin_get_msgdata(client);
    ULONG id = WinQueryWindowUShort(hwnd, QWS_ID);
    // The menu resources carry the ids of the fields, so a field's window id also selects its
    // menu.
    HWND menu = d ? WinLoadMenu(HWND_OBJECT, 0, id) : 0;
    if (!menu)
        return (MRESULT)TRUE;
    // Stays 0 for the signature and character set fields, whose items are inserted with their
    // check mark already set.
    ULONG checked = 0;
    switch (id)
    {
    case CW_WRAP_FIELD:
        checked = wrap_item(d->wrap_mode);
        break;
    case CW_TYPE_FIELD:
        checked = type_item(d->attach_type);
        break;
    case CW_PRIO_FIELD:
        checked = prio_item(d->priority);
        break;
    case CW_SIG_FIELD:
    {
        int n = 0;
        // Items are numbered by list position, as in compwin_init_menu, because on_command hands
        // the id on to compwin_choose_signature. With sig_index -1 no item is checked.
        for (AcctSigNode* s = d->req.account->sig_first; s; s = s->next, n++)
            insert_item(menu, CMD_SIG_FIRST + n, s->description ? s->description : "", n == d->sig_index);
        break;
    }
    case CW_CHARSET_FIELD:
        for (int row = 0; row < CHARSET_ROWS; row++)
            insert_item(menu, CMD_CHARSET_FIRST + row, ConvertCharsetDescOfRow(row), row == d->charset);
        break;
    default:
        break;
    }
    if (checked)
        WinSendMsg(menu, MM_SETITEMATTR, MPFROM2SHORT(checked, TRUE), MPFROM2SHORT(MIA_CHECKED, MIA_CHECKED));
    SWP s{};
    WinQueryWindowPos(hwnd, &s);
    // The client is the owner, so the choice is handled by on_command just like one from the menu
    // bar. Window coordinates start at the bottom, so s.y + s.cy is the field's upper edge: a
    // field at y 2 with height 20 has its menu open upwards from 22.
    WinPopupMenu(client, client, menu, s.x - 2, s.y + s.cy, 0,
                 PU_HCONSTRAIN | PU_VCONSTRAIN | PU_MOUSEBUTTON1 | PU_MOUSEBUTTON2 | PU_KEYBOARD);
    return (MRESULT)TRUE;
}

// Catches Tab and Back-tab before the container sees them. The container is the last stop of the
// ring, so Tab leads to the To box and Back-tab to the body.
MRESULT EXPENTRY compwin_attach_cnr_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    int back = 0;
    if (msg == WM_PRESPARAMCHANGED)
        presparam_changed(hwnd, LONGFROMMP(mp1));
    if (msg == WM_CHAR && is_tab(mp1, mp2, &back))
    {
        compwin_move_focus(WinQueryWindow(hwnd, QW_PARENT), CW_ATTACH, back);
        return (MRESULT)TRUE;
    }
    return g_cnr_proc(hwnd, msg, mp1, mp2);
}

// Asks only whether the format is present, which does not need the clipboard to be opened.
int clipboard_has_text()
{
    ULONG info = 0;
    return WinQueryClipbrdFmtInfo(0, CF_TEXT, &info) ? 1 : 0;
}

void save_window_position(HWND client, CompData* d)
{
    SWP s{};
    WinQueryWindowPos(d->frame, &s);
    SettingsSwp& g = g_global.compwin_swp;
    // The initialiser is positional and follows SettingsSwp's member order: flags, height, width,
    // y, x. The structure goes into the profile as raw bytes, so a change to its layout changes
    // the stored format.
    g = SettingsSwp{s.fl, s.cy, s.cx, s.y, s.x, 0, 0, 0, 0};
    // The settings in memory are updated before the profile is opened, so they hold the new
    // position even if writing the file fails.
    g_global.compwin_splitpos = d->lower_split;
    g_global.compwin_vertsplitpos = d->upper_split;
    HINI ini = PrfOpenProfile(0, "CORVEL.INI");
    if (!ini)
    {
        log_write(1, 5, "CompWinWndProc: CORVEL.INI could not be opened to save the window position");
        return;
    }
    // Copied into fixed 32-bit values, so the stored size does not depend on the width of LONG.
    int32_t lower = d->lower_split, upper = d->upper_split;
    PrfWriteProfileData(ini, "COMPWIN", "SWP", &g, sizeof g);
    PrfWriteProfileData(ini, "COMPWIN", "SPLITPOS", &lower, sizeof lower);
    PrfWriteProfileData(ini, "COMPWIN", "VERTSPLITPOS", &upper, sizeof upper);
    PrfCloseProfile(ini);
    (void)client;
}

// Does nothing when no help instance exists. The panel number is sent as a resource id.
void help(ULONG msg, ULONG panel)
{
    if (g_help_instance)
        WinSendMsg(g_help_instance, msg, MPFROMLONG(panel), MPFROMSHORT(HM_RESOURCEID));
}

// One editing command for whichever control has the focus. The caller passes the same operation
// twice, as an entry field message and as a body message, and the focused control's id decides
// which one is sent.
void compwin_cutcopypaste(HWND client, ULONG ef_msg, ULONG mle_msg)
{
    ULONG id = 0;
    HWND f = focus_control(client, &id);
    if (!f)
        return;
    MRESULT ok = 0;
    if (id == CW_TO_COMBO || id == CW_CC_COMBO || id == CW_SUBJECT)
    {
        // Select all needs a range, unlike the other operations. The end 0x7FFF is the largest
        // positive SHORT and so lies beyond the text of these fields.
        if (ef_msg == EM_SETSEL)
            ok = WinSendMsg(f, EM_SETSEL, MPFROM2SHORT(0, 0x7FFF), MPVOID);
        else
            ok = WinSendMsg(f, ef_msg, MPVOID, MPVOID);
    }
    else if (id == CW_BODY)
    {
        // Anchor 0 and cursor -1 select from the start to the end of the text, whatever its
        // length.
        if (mle_msg == MLM_SETSEL)
            ok = WinSendMsg(f, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(-1));
        else
            ok = WinSendMsg(f, mle_msg, MPVOID, MPVOID);
    }
    else
        return;
    // The log names the operation by its body message, also when an entry field had the focus.
    if (!ok)
        log_vwrite(4, 5, "compwin_cutcopypaste: msgid [%#x], last error [%#x]", (unsigned)mle_msg,
                   (unsigned)WinGetLastError(0));
}

// Carries out a command from the menu bar, a pop-up, a button or one the window posted to itself.
// The switch takes the single ids; character sets, security options and signatures are ranges and
// are tested after it.
void on_command(HWND client, CompData* d, ULONG id)
{
    HWND frame = d->frame;
    switch (id)
    {
    case CMD_SEND:
    case CMD_SAVE_DRAFT:
    case CMD_SAVE_CLOSE:
        compwin_start_send(client, id);
        return;
    case CMD_PRINT:
    case CMD_PRINT_DEFAULT:
        // Loaded once into a local, so the pointer that is tested is also the one that is called.
        if (CompWinPrintFn print = g_print_fn.load())
            print(frame, id == CMD_PRINT_DEFAULT);
        return;
    case CMD_CLOSE:
        // Posted and not sent: closing frees the record that d points to, so it must not happen
        // inside this call.
        WinPostMsg(client, WM_CLOSE, MPVOID, MPVOID);
        return;
    case CMD_UNDO:
        // Undo goes to the body wherever the focus is, unlike the clipboard commands that follow.
        WinSendMsg(WinWindowFromID(client, CW_BODY), MLM_UNDO, MPVOID, MPVOID);
        return;
    case CMD_CUT:
        compwin_cutcopypaste(client, EM_CUT, MLM_CUT);
        return;
    case CMD_COPY:
        compwin_cutcopypaste(client, EM_COPY, MLM_COPY);
        return;
    case CMD_PASTE:
        compwin_cutcopypaste(client, EM_PASTE, MLM_PASTE);
        return;
    case CMD_DELETE:
        compwin_cutcopypaste(client, EM_CLEAR, MLM_CLEAR);
        return;
    case CMD_SELECT_ALL:
        compwin_cutcopypaste(client, EM_SETSEL, MLM_SETSEL);
        return;
    case CMD_PASTE_QUOTED:
        compwin_on_text_paste_quoted(client);
        return;
    case CMD_EXT_EDIT:
        compwin_start_ext_edit(client);
        return;
    case CMD_TYPE_MIME:
    case CMD_TYPE_UU:
    case CMD_TYPE_BINHEX:
        compwin_set_attach_type(client, d, id == CMD_TYPE_UU ? 2 : id == CMD_TYPE_BINHEX ? 3 : 1);
        return;
    case CMD_ATTACH:
        compwin_on_attach_file(client, nullptr);
        return;
    case CMD_INCLUDE:
        CompWinOnIncludeFile(client, nullptr);
        return;
    case CMD_REMOVE_ATTACH:
        compwin_remove_attachment(client);
        return;
    case CMD_PRIO_HIGH:
        compwin_set_priority(client, d, 3);
        return;
    case CMD_PRIO_NORMAL:
        compwin_set_priority(client, d, 2);
        return;
    case CMD_PRIO_LOW:
        compwin_set_priority(client, d, 1);
        return;
    case CMD_PRIO_NEXT:
        // Steps through low, normal, high and back to low: 1, 2, 3, 1.
        compwin_set_priority(client, d, d->priority == 1 ? 2 : d->priority == 2 ? 3 : 1);
        return;
    case CMD_WRAP_NONE:
        compwin_set_wrap(client, d, COMPWIN_WRAP_NONE, "No Wrap");
        return;
    case CMD_WRAP_REFLOW:
        compwin_set_wrap(client, d, COMPWIN_WRAP_REFLOW, "Reflow");
        return;
    case CMD_WRAP_WYSIWYG:
        compwin_set_wrap(client, d, COMPWIN_WRAP_WYSIWYG, "WYSIWYG");
        return;
    case CMD_WRAP_FLOWED:
        compwin_set_wrap(client, d, COMPWIN_WRAP_FLOWED, "Flowed");
        return;
    case CMD_WRAP_NEXT:
    {
        // Goes through on_command again, so the case for the new mode sets the field text and
        // check marks. From mode 0 the next is 2, which becomes CMD_WRAP_WYSIWYG. Flowed has no
        // successor and stays as it is.
        int next = compwin_next_wrap(d->wrap_mode);
        if (next != d->wrap_mode)
            on_command(client, d, wrap_item(next));
        return;
    }
    case CMD_RECEIPT:
        d->receipt = !d->receipt;
        compwin_check_item(frame, CMD_RECEIPT, d->receipt);
        return;
    case CMD_SIG_NEW:
        compwin_new_signature(client, d);
        return;
    case CMD_SIG_NEXT:
        compwin_next_signature(client, d);
        return;
    case CMD_ADDRBOOK:
        AddrWinCreateWin();
        return;
    case CMD_SPELL:
        // One spell session per window: the command is ignored while one exists.
        if (!SpellSessionFor(client))
            SpellCheckStart(client, d->req.account);
        return;
    case CMD_SAVE_POS:
        save_window_position(client, d);
        return;
    case CMD_HELP_INDEX:
        help(HM_HELP_INDEX, 0);
        return;
    case CMD_HELP_CONTENTS:
        help(HM_HELP_CONTENTS, 0);
        return;
    case CMD_HELP_GENERAL:
        help(HM_DISPLAY_HELP, 3000);
        return;
    case CMD_HELP_USING:
        help(HM_DISPLAY_HELP, 0);
        return;
    case CMD_HELP_KEYS:
        help(HM_DISPLAY_HELP, 20000);
        return;
    case CW_TO_ADD:
    case CW_CC_ADD:
    {
        HWND combo = WinWindowFromID(client, id == CW_TO_ADD ? CW_TO_COMBO : CW_CC_COMBO);
        // Holds COMPWIN_TEXT_MAX characters and the terminating zero; a longer entry is cut off at
        // 256.
        char text[COMPWIN_TEXT_MAX + 1] = "";
        WinQueryWindowText(combo, sizeof text, text);
        if (id == CW_TO_ADD)
            CompWinAddTo(combo, text);
        else
            CompWinAddCc(combo, text);
        return;
    }
    case CW_TO_REMOVE:
        compwin_remove_address(client, CW_TO_LIST);
        return;
    case CW_CC_REMOVE:
        compwin_remove_address(client, CW_CC_LIST);
        return;
    case CW_CC_BUTTON:
        compwin_toggle_ccbcc(client);
        return;
    case CW_SPELL_CLOSING:
    case CW_SPELL_CHANGE:
    case CW_SPELL_CHANGE_ALL:
    case CW_SPELL_IGNORE:
    case CW_SPELL_IGNORE_ALL:
    case CW_SPELL_ADD:
    case CW_SPELL_STOP:
        // Spell commands count only while the panel is up.
        if (d->spell_mode)
            SpellPostDecision(client, id);
        return;
    case CMD_DESTROY_BODY:
        compwin_drop_temp_body(client, d);
        return;
    default:
        break;
    }
    if (id == CMD_CHARSET_DEFAULT || (id >= CMD_CHARSET_FIRST && id < (ULONG)CMD_CHARSET_FIRST + (ULONG)CHARSET_ROWS))
    {
        HWND menu = frame_menu(client);
        // The character set items act as radio buttons, so the marks from the default item (5299)
        // to the last row are cleared before the chosen one is set.
        for (ULONG i = CMD_CHARSET_DEFAULT; i < (ULONG)CMD_CHARSET_FIRST + (ULONG)CHARSET_ROWS; i++)
            WinSendMsg(menu, MM_SETITEMATTR, MPFROM2SHORT(i, TRUE), MPFROM2SHORT(MIA_CHECKED, 0));
        compwin_check_item(frame, id, 1);
        // The default item takes the row from the global settings; the others give it by their
        // distance from CMD_CHARSET_FIRST, so 5303 is row 3.
        d->charset = id == CMD_CHARSET_DEFAULT ? g_global.charset : (int)(id - CMD_CHARSET_FIRST);
        compwin_set_field(client, CW_CHARSET_FIELD, compwin_charset_text(client, d->charset));
    }
    else if (id >= CMD_SECURITY_FIRST && id <= CMD_SECURITY_LAST)
    {
        // Each item toggles its own bit: 778 is bit value 1, 779 is 2, 780 is 4 and 781 is 8. The
        // options can be combined.
        int bit = 1 << (id - CMD_SECURITY_FIRST);
        d->security ^= bit;
        compwin_check_item(frame, id, d->security & bit);
    }
    else if (id >= CMD_SIG_FIRST && id < (ULONG)d->next_sig_item)
        compwin_choose_signature(client, d, id);
}

// A list box's LN_KILLFOCUS has the number of a user button's BN_PAINT.
bool is_button(HWND w)
{
    char cls[16] = "";
    WinQueryClassName(w, sizeof cls, cls);
    return !std::strcmp(cls, WC_BUTTON);
}

} // namespace

// ---------------------------------------------------------------------------------------------

void CompWinSetPrintFn(CompWinPrintFn fn)
{
    g_print_fn.store(fn);
}

const char* compwin_help_text(ULONG id)
{
    for (const HelpText& h : kHelpTexts)
        if (h.id == id)
            return h.text;
    return nullptr;
}

void compwin_status_help(HWND client, ULONG id)
{
    CompData* d = compwin_get_msgdata(client);
    // Pointer messages come in a steady stream; the comparison keeps the status line from being
    // rewritten while the pointer stays on the same control.
    if (!d || id == d->help_id)
        return;
    const char* text = compwin_help_text(id);
    if (text)
    {
        d->help_id = id;
        WinSetWindowText(WinWindowFromID(client, CW_STATUS), text);
    }
    else if (!d->spell_mode)
    {
        d->help_id = id;
        WinSetWindowText(WinWindowFromID(client, CW_STATUS), d->status_text.c_str());
        // On a mouse move compwin_split_hover runs right after this, so a bar under the pointer
        // can be armed anew.
        d->split_armed = 0;
    }
}

void compwin_check_item(HWND frame, ULONG id, int checked)
{
    HWND menu = WinWindowFromID(frame, FID_MENU);
    // The first MIA_CHECKED is the mask, so the item's other attributes stay untouched. TRUE makes
    // the id count in submenus too.
    WinSendMsg(menu, MM_SETITEMATTR, MPFROM2SHORT(id, TRUE), MPFROM2SHORT(MIA_CHECKED, checked ? MIA_CHECKED : 0));
}

const char* compwin_charset_text(HWND client, int row)
{
    // The display name, or the shorter MIME name when the field cannot show it whole.
    const char* desc = ConvertCharsetDescOfRow(row);
    LONG cx = 0, cy = 0;
    HWND f = WinWindowFromID(client, CW_CHARSET_FIELD);
    // The limit is in pixels: a name 86 wide is still shown whole, one of 87 is replaced. Without
    // a field or a measurement the display name is kept.
    if (f && PmQueryTextExtent(f, desc, 0, &cx, &cy) && cx > 86)
        return ConvertCharsetNameOfRow(row);
    return desc;
}

void compwin_set_field(HWND client, ULONG id, const char* text)
{
    WinSetWindowText(WinWindowFromID(client, id), text);
    // The fields fit their texts: the status line takes what they leave.
    SWP s{};
    // The status line is left out because it takes the space the fields leave, so its own text
    // moves nothing. A client without width has not been laid out yet.
    if (id != CW_STATUS && WinQueryWindowPos(client, &s) && s.cx > 0)
    {
        compwin_place_status(client, s.cx);
        // Coordinates start at the bottom, so this is the lowest 24 pixels of the client, where
        // the status line and fields lie.
        RECTL strip{0, 0, s.cx, 24};
        WinInvalidateRect(client, &strip, FALSE);
    }
}

// The cycle is none, WYSIWYG, reflow, none. Flowed and unknown modes return themselves, which
// on_command takes as nothing to do.
int compwin_next_wrap(int mode)
{
    switch (mode)
    {
    case COMPWIN_WRAP_NONE:
        return COMPWIN_WRAP_WYSIWYG;
    case COMPWIN_WRAP_WYSIWYG:
        return COMPWIN_WRAP_REFLOW;
    case COMPWIN_WRAP_REFLOW:
        return COMPWIN_WRAP_NONE;
    default:
        return mode;
    }
}

// The field shows the caller's text as given, so mode and text must match. The four menu items act
// as radio buttons: each is set or cleared on every call.
void compwin_set_wrap(HWND client, CompData* d, int mode, const char* text)
{
    d->wrap_mode = mode;
    for (ULONG id : {CMD_WRAP_NONE, CMD_WRAP_REFLOW, CMD_WRAP_WYSIWYG, CMD_WRAP_FLOWED})
        compwin_check_item(d->frame, id, id == wrap_item(mode));
    compwin_set_field(client, CW_WRAP_FIELD, text);
}

// Keeps the record, the three menu items and the status field in step; a change made to
// d->priority directly would leave the menu and the field behind.
void compwin_set_priority(HWND client, CompData* d, int priority)
{
    d->priority = priority;
    for (ULONG id : {CMD_PRIO_HIGH, CMD_PRIO_NORMAL, CMD_PRIO_LOW})
        compwin_check_item(d->frame, id, id == prio_item(priority));
    compwin_set_field(client, CW_PRIO_FIELD, prio_text(priority));
}

// Fills the parts of the menu that depend on the account and the request, and sets the first check
// marks and field texts from the record. It appends items, so a second call on the same menu would
// list the signatures and character sets twice.
void compwin_init_menu(HWND client, CompData* d)
{
    log_vwrite(4, 1, "compwin_init_menu(%02d): enter", UtilsThreadId());
    HWND menu = frame_menu(client);
    AcctRecord* acct = d->req.account;
    // Signatures: the account's default is chosen, unless the message lies in the Outbox (it
    // carries its signature already).
    d->sig_index = -1;
    HWND sigs = submenu_of(menu, CMD_SIG_MENU);
    MessageRecord* first = d->req.source_list ? d->req.source_list->record : nullptr;
    // True when the first source message lies in this account's Outbox. Any null along the way
    // makes it false, so a new message gets the default signature.
    bool in_outbox = first && acct && first->folder && first->folder == acct->outbox;
    int n = 0;
    for (AcctSigNode* s = acct ? acct->sig_first : nullptr; s; s = s->next, n++)
    {
        bool chosen = s->is_default && !in_outbox;
        if (sigs)
            insert_item(sigs, CMD_SIG_FIRST + n, s->description ? s->description : "", 0);
        if (chosen)
        {
            // If several signatures are marked as default, the last one wins and the earlier one
            // loses its check mark.
            if (d->sig_index >= 0)
                compwin_check_item(d->frame, CMD_SIG_FIRST + d->sig_index, 0);
            d->sig_index = n;
            d->default_sig = 1;
            compwin_check_item(d->frame, CMD_SIG_FIRST + n, 1);
            compwin_set_field(client, CW_SIG_FIELD, s->description ? s->description : "");
        }
    }
    // The first id after the signatures: three of them use 25600 to 25602 and this becomes 25603.
    // on_command uses it as the upper bound.
    d->next_sig_item = CMD_SIG_FIRST + n;
    compwin_check_item(d->frame, CMD_PRIO_NORMAL, 1);
    compwin_check_item(d->frame, type_item(d->attach_type), 1);
    compwin_set_field(client, CW_TYPE_FIELD, d->attach_type == 2 ? "UU" : d->attach_type == 3 ? "BinHex" : "MIME");
    compwin_check_item(d->frame, wrap_item(d->wrap_mode), 1);
    const char* wraps[] = {"None", "Reflow", "WYSIWYG", "Flowed"};
    // Indexed by the wrap mode, so the array must keep the order of the COMPWIN_WRAP_ values 0 to
    // 3.
    compwin_set_field(client, CW_WRAP_FIELD, wraps[d->wrap_mode]);
    if (HWND cs = submenu_of(menu, CMD_CHARSET_MENU))
        for (int row = 0; row < CHARSET_ROWS; row++)
            insert_item(cs, CMD_CHARSET_FIRST + row, ConvertCharsetDescOfRow(row), row == d->charset);
    // Without a PGP program the Security menu goes; the security operations are the PGP module's.
    if (!CompWinSecurity())
        WinSendMsg(menu, MM_DELETEITEM, MPFROM2SHORT(CMD_SECURITY_MENU, TRUE), MPVOID);
    d->security = 0;
    d->security_status = 0;
}

// Enables or greys the menu items by the present state: addresses, focus, selection, clipboard and
// attachments. Nothing is remembered, so it has to run again whenever the items must be current.
void CompWinUpdateMenus(HWND frame)
{
    HWND client = WinWindowFromID(frame, FID_CLIENT);
    CompData* d = client ? compwin_get_msgdata(client) : nullptr;
    if (!d)
        return;
    UtilsEnableMenuItem(frame, CMD_SEND, compwin_address_count(client, d) > 0);
    char cls[16] = "";
    HWND focus = WinQueryFocus(HWND_DESKTOP);
    WinQueryClassName(focus, sizeof cls, cls);
    // Public window classes report their names as numbers: "#6" is the entry field and "#10" the
    // multi-line edit control.
    bool entry = !std::strcmp(cls, "#6"), mle = !std::strcmp(cls, "#10");
    bool sel = false, text = false;
    if (entry)
    {
        // The reply packs the start and end of the selection into two 16-bit halves; equal halves
        // mean that nothing is selected.
        ULONG s = LONGFROMMR(WinSendMsg(focus, EM_QUERYSEL, MPVOID, MPVOID));
        sel = LOUSHORT(s) != HIUSHORT(s);
        text = WinQueryWindowTextLength(focus) > 0;
    }
    else if (mle)
    {
        // Offsets in the body can exceed 16 bits, so the anchor and the cursor are asked for
        // separately.
        LONG a = LONGFROMMR(WinSendMsg(focus, MLM_QUERYSEL, MPFROMLONG(MLFQS_ANCHORSEL), MPVOID));
        LONG c = LONGFROMMR(WinSendMsg(focus, MLM_QUERYSEL, MPFROMLONG(MLFQS_CURSORSEL), MPVOID));
        sel = a != c;
        text = LONGFROMMR(WinSendMsg(focus, MLM_QUERYTEXTLENGTH, MPVOID, MPVOID)) > 0;
    }
    bool any = entry || mle;
    // The clipboard is asked only when an edit control has the focus, since pasting is disabled
    // otherwise.
    bool clip = any && clipboard_has_text();
    for (ULONG id : {CMD_CUT, CMD_COPY, CMD_DELETE})
        UtilsEnableMenuItem(frame, id, any && sel);
    UtilsEnableMenuItem(frame, CMD_SELECT_ALL, any && text);
    UtilsEnableMenuItem(frame, CMD_PASTE, clip);
    UtilsEnableMenuItem(frame, CMD_PASTE_QUOTED, clip && mle);
    UtilsEnableMenuItem(frame, CMD_UNDO, any);
    HWND cnr = WinWindowFromID(client, CW_ATTACH);
    auto* r = (PRECORDCORE)WinSendMsg(cnr, CM_QUERYRECORDEMPHASIS, MPFROMP(CMA_FIRST), MPFROMSHORT(CRA_SELECTED));
    // The query gives null when nothing is selected and -1 on an error; both disable the item.
    UtilsEnableMenuItem(frame, CMD_REMOVE_ATTACH, r && r != (PRECORDCORE)-1);
    HWND body = WinWindowFromID(client, CW_BODY);
    // The body control can be missing when an outside editor is in use, so it is tested before it
    // is asked for its length; the subject alone is enough to enable the spell check.
    bool has = WinQueryWindowTextLength(WinWindowFromID(client, CW_SUBJECT)) > 0 ||
               (body && LONGFROMMR(WinSendMsg(body, MLM_QUERYTEXTLENGTH, MPVOID, MPVOID)) > 0);
    UtilsEnableMenuItem(frame, CMD_SPELL, has);
}

// Must run once per window, after the children exist. A second run would store our own procedures
// as the old ones, and they would then call themselves without end.
void compwin_subclass_children(HWND client)
{
    if (HWND s = WinWindowFromID(client, CW_SUBJECT))
        g_subject_proc = WinSubclassWindow(s, compwin_subject_proc);
    if (HWND b = WinWindowFromID(client, CW_BODY))
        g_mle_proc = WinSubclassWindow(b, CompWinMLEProc);
    for (ULONG id : {CW_SIG_FIELD, CW_WRAP_FIELD, CW_TYPE_FIELD, CW_PRIO_FIELD, CW_CHARSET_FIELD})
        g_static_proc = WinSubclassWindow(WinWindowFromID(client, id), compwin_status_field_proc);
    if (HWND c = WinWindowFromID(client, CW_ATTACH))
        g_cnr_proc = WinSubclassWindow(c, compwin_attach_cnr_proc);
    compwin_subclass_addresses(client);
    // Comes last, so the procedure recorded for a window is the one it has after the steps before.
    // The subject is not in this list, because compwin_subject_proc reports its font and colour
    // changes itself.
    for (ULONG id : {CW_TO_LABEL, CW_CC_BUTTON, CW_SUBJ_LABEL, CW_TO_COMBO, CW_CC_COMBO, CW_TO_LIST, CW_CC_LIST})
        if (HWND w = WinWindowFromID(client, id))
            g_group_procs[w] = WinSubclassWindow(w, compwin_group_proc);
}

// The client's procedure: it hands sizes, timers, control notifications, mouse moves and commands
// to the functions responsible. Cases that return have dealt with the message; those that break
// let WinDefWindowProc have it as well.
MRESULT EXPENTRY CompWinWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg)
    {
    case WM_SIZE:
        // The previous height is in the upper half of mp1; the new width and height are the two
        // halves of mp2.
        compwin_layout(hwnd, SHORT2FROMMP(mp1), SHORT1FROMMP(mp2), SHORT2FROMMP(mp2));
        return 0;
    case WM_PAINT:
        compwin_paint(hwnd);
        return 0;
    case WM_TIMER:
        if (LONGFROMMP(mp1) == COMPWIN_TIMER)
        {
            compwin_backup_timer_step(hwnd);
            return 0;
        }
        break;
    case WM_CLOSE:
    case WM_QUIT:
        // The default procedure is kept away from these messages, because CompWinOnClose may
        // decide that the window stays open.
        CompWinOnClose(hwnd);
        return 0;
    case WM_CONTROL:
    {
        USHORT id = SHORT1FROMMP(mp1), code = SHORT2FROMMP(mp1);
        CompData* d = compwin_get_msgdata(hwnd);
        if (!d)
            return 0;
        // The class test is needed because mp2 is read as a USERBUTTON below, which a list box
        // notification with the same number does not supply.
        if (code == BN_PAINT && id != CW_CC_BUTTON && is_button(WinWindowFromID(hwnd, id)))
        {
            bool addr = id == CW_TO_ADD || id == CW_TO_REMOVE || id == CW_CC_ADD || id == CW_CC_REMOVE;
            auto* ub = static_cast<const USERBUTTON*>(PVOIDFROMMP(mp2));
            if (!UtilsDrawBitmapButton(id, ub, addr ? 20 : 28) && addr && ub && ub->hps)
            {
                // Without its bitmap an address button shows what it does.
                RECTL r{};
                WinQueryWindowRect(ub->hwnd, &r);
                const char* glyph = id == CW_TO_ADD || id == CW_CC_ADD ? "+" : "-";
                WinDrawText(ub->hps, -1, glyph, &r, CLR_BLACK, CLR_BACKGROUND, DT_CENTER | DT_VCENTER);
            }
            return (MRESULT)TRUE;
        }
        if ((id == CW_BODY && code == MLN_CHANGE) || (id == CW_SUBJECT && code == EN_CHANGE))
            d->modified = 1;
        if (id == CW_BODY && code == MLN_CHANGE)
            show_cursor_position(hwnd, WinWindowFromID(hwnd, CW_BODY)); // typing the display hands over
        if (id == CW_SUBJECT && code == EN_CHANGE)
            compwin_update_title(hwnd);
        else if ((id == CW_TO_COMBO || id == CW_CC_COMBO) && code == CBN_EFCHANGE)
            AddrCompleteStart(WinWindowFromID(hwnd, id));
        else if (id == CW_SPELL_LIST && code == LN_SELECT)
        {
            HWND list = WinWindowFromID(hwnd, CW_SPELL_LIST);
            LONG sel = LONGFROMMR(WinSendMsg(list, LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), MPVOID));
            // A negative index means that no line is selected, and the field then keeps its text.
            if (sel >= 0)
                compwin_set_field(hwnd, CW_SPELL_FIELD, compwin_box_text(list, sel).c_str());
        }
        else if (id == CW_SPELL_LIST && code == LN_ENTER)
            WinPostMsg(hwnd, WM_COMMAND, MPFROMSHORT(CW_SPELL_CHANGE), MPVOID);
        else if (id == CW_ATTACH && code == CN_DRAGOVER)
            return compwin_attach_drag_over(hwnd, static_cast<PCNRDRAGINFO>(PVOIDFROMMP(mp2))->pDragInfo);
        else if (id == CW_ATTACH && code == CN_DROP)
            CompWinOnDrop(hwnd, static_cast<PCNRDRAGINFO>(PVOIDFROMMP(mp2))->pDragInfo);
        else if (id == CW_ATTACH && code == CN_CONTEXTMENU)
            compwin_attach_menu(hwnd);
        return 0;
    }
    case WM_CONTROLPOINTER:
        // Breaks instead of returning, so that the default procedure still sets the pointer shape.
        compwin_status_help(hwnd, SHORT1FROMMP(mp1));
        break;
    case WM_MOUSEMOVE:
    {
        // The halves are unsigned and coordinates can be negative once the pointer is left of or
        // below the window, so the cast restores the sign: 0xFFFB becomes -5.
        LONG x = (SHORT)SHORT1FROMMP(mp1), y = (SHORT)SHORT2FROMMP(mp1);
        // During a drag the move belongs to the bar, so help and hover are skipped. Otherwise id
        // 0, which has no help text, brings the resting text back.
        if (!compwin_split_move(hwnd, y, 0))
        {
            compwin_status_help(hwnd, 0);
            compwin_split_hover(hwnd, x, y);
        }
        return (MRESULT)TRUE;
    }
    case WM_BUTTON1DOWN:
        if (compwin_split_track(hwnd, (SHORT)SHORT2FROMMP(mp1)))
            return (MRESULT)TRUE;
        break;
    case WM_BUTTON1UP:
        // The 1 ends the drag. With no bar being dragged the result is 0 and the click goes to the
        // default procedure.
        if (compwin_split_move(hwnd, (SHORT)SHORT2FROMMP(mp1), 1))
            return (MRESULT)TRUE;
        break;
    case WM_COMMAND:
        if (CompData* d = compwin_get_msgdata(hwnd))
            on_command(hwnd, d, SHORT1FROMMP(mp1));
        return 0;
    case CWM_SPELL_PANEL:
        // Values other than SPELL_PANEL_BODY are passed on as the show flag. The body step instead
        // creates the temporary control that a spell check needs in outside-editor mode.
        if (LONGFROMMP(mp1) != SPELL_PANEL_BODY)
            compwin_show_spell_panel(hwnd, LONGFROMMP(mp1));
        else if (CompData* d = compwin_get_msgdata(hwnd))
            compwin_make_temp_body(hwnd, d);
        return 0;
    default:
        break;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}
