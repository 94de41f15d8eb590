// The global settings notebook: its pages as tables of controls bound to the global settings,
// the page hooks for lists and the actions that take effect at once, and the notebook dialog.
#include "ui/settings_notebook.h"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/cmdline.h"
#include "core/cnrrec.h"
#include "core/filedir.h"
#include "core/log.h"
#include "core/mainwin_hooks.h"
#include "core/settings.h"
#include "core/utils_str.h"
#include "core/winops.h"
#include "format/assoc.h"
#include "format/charset.h"
#include "format/csalias.h"
#include "platform/dos/dos.h"
#include "platform/pm/pm_presparam.h"
#include "platform/prf/prf.h"
#include "store/folder.h"
#include "transport/tunconf.h"
#include "transport/tunnel.h"
#include "ui/mainwin_internal.h"
#include "ui/notebook_page.h"
#include "ui/print.h"

namespace {

// The last argument, when given, is the GLOBAL key the field is written to.
#define G_CHECK(id, f, ...) {id, NB_CHECK, offsetof(GlobalSettings, f), 0, 0, __VA_ARGS__}
// When no key is passed, __VA_ARGS__ is empty and leaves a trailing comma, which a braced
// initializer allows; the members after the limits then keep their defaults.
#define G_CHECK_NOT(id, f, ...) {id, NB_CHECK_NOT, offsetof(GlobalSettings, f), 0, 0, __VA_ARGS__}
#define G_CHARS(id, f, ...) {id, NB_CHARS, offsetof(GlobalSettings, f), 0, 0, __VA_ARGS__}
#define G_SPIN(id, f, lo, hi, ...) {id, NB_SPIN, offsetof(GlobalSettings, f), lo, hi, __VA_ARGS__}
#define G_RADIO(id, f, v, ...) {id, NB_RADIO, offsetof(GlobalSettings, f), v, 0, __VA_ARGS__}
#define G_NUMBER(id, f, lo, hi, ...) {id, NB_NUMBER, offsetof(GlobalSettings, f), lo, hi, __VA_ARGS__}

// An alias, not a copy: whatever a hook writes through G changes the live settings at once.
GlobalSettings& G = g_global;
bool g_columns_changed = false; // set by the message list page's store

void fill_list(HWND page, USHORT id, const std::string& text, void* handle, SHORT where = LIT_END)
{
    // The handle goes to the index the insert returned, because with LIT_SORTASCENDING the list
    // box picks the row itself. A null handle is not set at all.
    LONG i = LONGFROMMR(WinSendDlgItemMsg(page, id, LM_INSERTITEM, MPFROMSHORT(where), MPFROMP(text.c_str())));
    if (handle)
        WinSendDlgItemMsg(page, id, LM_SETITEMHANDLE, MPFROMLONG(i), MPFROMP(handle));
}
LONG list_count(HWND page, USHORT id)
{
    return LONGFROMMR(WinSendDlgItemMsg(page, id, LM_QUERYITEMCOUNT, MPVOID, MPVOID));
}
void* list_handle(HWND page, USHORT id, LONG i)
{
    return PVOIDFROMMR(WinSendDlgItemMsg(page, id, LM_QUERYITEMHANDLE, MPFROMLONG(i), MPVOID));
}
std::string list_text(HWND page, USHORT id, LONG i)
{
    // The buffer size is passed along with the index, so a longer text comes back cut to
    // SETTINGS_TEXT_SIZE - 1 characters.
    char buf[SETTINGS_TEXT_SIZE] = "";
    WinSendDlgItemMsg(page, id, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof buf), MPFROMP(buf));
    return buf;
}
// Moves item i of list from to position `to` of list into (LIT_END: the end), handle and all.
LONG move_item(HWND page, USHORT from, LONG i, USHORT into, SHORT to)
{
    // Text and handle are read before the delete, since the row takes both with it.
    std::string text = list_text(page, from, i);
    void* handle = list_handle(page, from, i);
    WinSendDlgItemMsg(page, from, LM_DELETEITEM, MPFROMLONG(i), MPVOID);
    // The target position counts with the item already removed when both lists are the same. In A
    // B C D, moving item 1 to position 2 leaves A C D and then gives A C B D, one place down.
    LONG at = LONGFROMMR(WinSendDlgItemMsg(page, into, LM_INSERTITEM, MPFROMSHORT(to), MPFROMP(text.c_str())));
    WinSendDlgItemMsg(page, into, LM_SETITEMHANDLE, MPFROMLONG(at), MPFROMP(handle));
    return at;
}
// The selected item one place up (-1) or down (1); false at the ends or without a selection.
bool move_selected(HWND page, USHORT id, int by)
{
    // nb_selection gives a negative value when nothing is selected. With three rows and row 2
    // selected, down gives 2 + 1 >= 3 and is refused; with row 0 selected, up gives -1 and is
    // refused too.
    LONG sel = nb_selection(page, id), n = list_count(page, id);
    if (sel < 0 || sel + by < 0 || sel + by >= n)
        return false;
    nb_select(page, id, move_item(page, id, sel, id, (SHORT)(sel + by)));
    return true;
}

// ---------------------------------------------------------------------------------------------
// General

enum
{
    GEN_PANE = 101,
    GEN_PANEMARK = 102,
    GEN_PANETIME = 103,
    GEN_PANELABEL = 105,
    GEN_WEBTYPE = 120,
};

// The five radio buttons share dialogposn, each standing for one value. Ids and values do not run
// in step: 157 stands for 3 and 156 for 4.
const NbBinding kGeneral[] = {
    G_CHECK(150, showunread, "SHOWUNREAD"),         G_CHECK(152, showtotalmsg, "SHOWTOTALMSG"),
    G_CHECK(GEN_PANEMARK, panemark, "PANEMARK"),    G_SPIN(GEN_PANETIME, panetime, 1, 30, "PANETIME"),
    G_CHECK(151, readwinoffset, "READWINOFFSET"),   G_RADIO(154, dialogposn, 1, "DIALOGPOSN"),
    G_RADIO(155, dialogposn, 2, "DIALOGPOSN"),      G_RADIO(157, dialogposn, 3, "DIALOGPOSN"),
    G_RADIO(156, dialogposn, 4, "DIALOGPOSN"),      G_RADIO(158, dialogposn, 5, "DIALOGPOSN"),
    G_CHECK(104, showdrop, "SHOWDROP"),             G_CHARS(115, webprog, "WEBPROG"),
    G_CHARS(117, webargs, "WEBARGS"),
};

void general_init(NbCtx& c)
{
    // The pane switch and the program type are missing from kGeneral because general_stored has to
    // act on them itself: a changed pane must go through the main window, not just into the field.
    nb_set_check(c.hwnd, GEN_PANE, G.pane != 0);
    nb_fill_program_types(c.hwnd, GEN_WEBTYPE, G.webtype);
}

// Keeps the folder-title switches as they were before the store.
bool general_check(NbCtx& c)
{
    c.saved = std::to_string(G.showunread) + std::to_string(G.showtotalmsg);
    return true;
}

void general_stored(NbCtx& c)
{
    G.webtype = nb_program_type(c.hwnd, GEN_WEBTYPE, G.webtype);
    nb_write_int(c.profile, "WEBTYPE", G.webtype);
    // c.saved dates from general_check, before the bound fields were stored. With both switches on
    // it is "11"; turning the first off makes it "01" and the folder titles are redrawn. Without a
    // difference that work is skipped.
    if (c.saved != std::to_string(G.showunread) + std::to_string(G.showtotalmsg))
        FolderRefreshAllTitles(nullptr);
    bool pane = nb_checked(c.hwnd, GEN_PANE);
    // The toggle flips the present state, so it may run only when the box differs from G.pane;
    // called for an unchanged box it would turn the pane the wrong way. When there is no main
    // window client to toggle, the field and its key are set directly below.
    if (pane != (G.pane != 0) && g_hwnd_main_client)
        mainwin_toggle_pane(g_hwnd_main_client); // writes PANE
    else
    {
        G.pane = pane ? 1 : 0;
        nb_write_int(c.profile, "PANE", G.pane);
    }
}

// ---------------------------------------------------------------------------------------------
// Locale 1: charsets, the charset aliases and the code page

enum
{
    LOC_CHARSET = 107,
    LOC_NO_REPFWD = 129,
    LOC_WARN_NEVER = 131,
    LOC_WARN_OPEN = 132,
    LOC_WARN_SEND = 133,
    LOC_CODEPAGE = 2610,
    LOC_CURRENT_CP = 2615,
};

const NbBinding kLocale1[] = {
    G_CHECK(111, noenc, "NOENC"),
    G_CHECK(LOC_NO_REPFWD, no_repfwd_charset, "NO_REPFWD_CHARSET"),
    G_RADIO(LOC_WARN_NEVER, pref_charset_warn, 0, "PREF_CHARSET_WARN"),
    G_RADIO(LOC_WARN_OPEN, pref_charset_warn, 1, "PREF_CHARSET_WARN"),
    G_RADIO(LOC_WARN_SEND, pref_charset_warn, 2, "PREF_CHARSET_WARN"),
};

// The aliases of the charset selected, with Add enabled once a charset is chosen and Modify and
// Remove once an alias is.
void aliases_fill(NbCtx& c)
{
    WinSendDlgItemMsg(c.hwnd, SETTINGS_ALIAS_LIST, LM_DELETEALL, MPVOID, MPVOID);
    LONG row = nb_selection(c.hwnd, SETTINGS_ALIAS_CHARSETS);
    // The row in the charset list doubles as the charset number given to ConvertAliasNodes, so
    // that list must stay in table order.
    if (row >= 0)
    {
        // The array bounds what is shown: at most 500 aliases of one charset are asked for. Each
        // row carries its alias node as handle.
        CharsetAlias* nodes[500];
        int n = ConvertAliasNodes((int)row, nodes, 500);
        for (int i = 0; i < n; i++)
            fill_list(c.hwnd, SETTINGS_ALIAS_LIST, nodes[i]->alias, nodes[i]);
    }
    nb_enable(c.hwnd, SETTINGS_ALIAS_ADD, row >= 0);
}

// Call this after every refill of the alias list too, because clearing the list drops its
// selection and the two buttons would stay enabled with nothing to act on.
void alias_buttons(NbCtx& c)
{
    bool sel = nb_selection(c.hwnd, SETTINGS_ALIAS_LIST) >= 0;
    nb_enable(c.hwnd, SETTINGS_ALIAS_MODIFY, sel);
    nb_enable(c.hwnd, SETTINGS_ALIAS_REMOVE, sel);
}

void locale1_init(NbCtx& c)
{
    // Both lists are filled in row order, unsorted, so an index in them is the charset row.
    // locale1_stored and aliases_fill rely on that.
    for (int row = 0; row < CHARSET_ROWS; row++)
    {
        fill_list(c.hwnd, LOC_CHARSET, ConvertCharsetDescOfRow(row), nullptr);
        fill_list(c.hwnd, SETTINGS_ALIAS_CHARSETS, ConvertCharsetDescOfRow(row), nullptr);
    }
    // A stored charset outside the table, for example a negative one, falls back to row 1 so that
    // something is selected.
    nb_select(c.hwnd, LOC_CHARSET, G.charset >= 0 && G.charset < CHARSET_ROWS ? G.charset : 1);
    // One code page: the program's own, UTF-8.
    fill_list(c.hwnd, LOC_CODEPAGE, "1208", nullptr);
    nb_select(c.hwnd, LOC_CODEPAGE, 0);
    WinSetDlgItemText(c.hwnd, LOC_CURRENT_CP, "Current codepage: 1208");
    aliases_fill(c);
    alias_buttons(c);
}

void locale1_changed(NbCtx& c, USHORT id, USHORT code)
{
    // The refill comes before the button update: it empties the alias list, and alias_buttons must
    // see the selection as it is afterwards.
    if (id == SETTINGS_ALIAS_CHARSETS && code == LN_SELECT)
        aliases_fill(c);
    if (id == SETTINGS_ALIAS_CHARSETS || id == SETTINGS_ALIAS_LIST)
        alias_buttons(c);
}

bool locale1_command(NbCtx& c, USHORT id)
{
    // The return value tells whether the id belongs to this page; an unknown id gives false and
    // touches nothing.
    switch (id)
    {
    case SETTINGS_ALIAS_ADD: ConvertAliasPageAdd(c.hwnd); break;
    case SETTINGS_ALIAS_MODIFY: ConvertAliasPageEdit(c.hwnd); break;
    case SETTINGS_ALIAS_REMOVE: ConvertAliasPageDelete(c.hwnd); break;
    default: return false;
    }
    // The dialogs above work on the page's own list and may change its selection, so the buttons
    // are set again whichever one ran.
    alias_buttons(c);
    return true;
}

void locale1_stored(NbCtx& c)
{
    LONG row = nb_selection(c.hwnd, LOC_CHARSET);
    // Without a selection the charset in force is kept, and the key is written from it all the
    // same.
    if (row >= 0)
        G.charset = (int)row;
    nb_write_int(c.profile, "CODE_PAGE", 1208);
    nb_write_int(c.profile, "CHARSET", G.charset);
    nb_write_int(c.profile, "DEFENC", G.defenc);
    // The aliases are saved with each store of this page, whether or not one was changed.
    ConvertAliasSave();
}

// Locale 2: the transfer encoding and the offset from UTC (fixed by TZ when that is set).
enum
{
    LOC2_QP = 109,
    LOC2_8BIT = 110,
    LOC2_OFFSET = 103,
};

bool tz_from_environment()
{
    const char* tz = std::getenv("TZ");
    // A TZ that is set but empty counts as not set, so the offset field stays usable.
    return tz && *tz;
}

void locale2_init(NbCtx& c)
{
    nb_set_check(c.hwnd, G.defenc == 1 ? LOC2_QP : LOC2_8BIT, true);
    if (tz_from_environment())
    {
        // The field is left without limits or a value here. locale2_stored makes the same test and
        // does not read it, so the two must stay in agreement.
        nb_enable(c.hwnd, LOC2_OFFSET, false);
        return;
    }
    // SPBM_SETLIMITS takes the upper limit first, then the lower. The same range is used again
    // when the text is stored.
    WinSendDlgItemMsg(c.hwnd, LOC2_OFFSET, SPBM_SETLIMITS, MPFROMLONG(13), MPFROMLONG(-12));
    WinSendDlgItemMsg(c.hwnd, LOC2_OFFSET, SPBM_SETCURRENTVALUE, MPFROMLONG(G.tzoffset), MPVOID);
}

void locale2_stored(NbCtx& c)
{
    // 0 shows as 8-bit and stays 0 while 8-bit is kept.
    if (nb_checked(c.hwnd, LOC2_QP))
        G.defenc = 1;
    else if (G.defenc != 0)
        G.defenc = 2;
    // This write doubles as the check that the profile accepts writes: a 0 result is reported, but
    // only if there is a profile at all, since without one nothing could be written.
    if (nb_write_int(c.profile, "DEFENC", G.defenc) == 0 && c.profile)
        mainwin_profile_failure();
    if (!tz_from_environment())
    {
        // The typed text is held to -12..13, with the present offset passed as the value to fall
        // back on.
        G.tzoffset = (int)nb_clamp(nb_item_text(c.hwnd, LOC2_OFFSET).c_str(), -12, 13, G.tzoffset);
        // The second field must follow the first at each change: an offset of -5 is kept there as
        // -500.
        G.tzoffset_x100 = G.tzoffset * 100;
        nb_write_int(c.profile, "TZOFFSET", G.tzoffset);
    }
    nb_write_int(c.profile, "NOENC", G.noenc);
}

// ---------------------------------------------------------------------------------------------
// Message list: the columns shown and their order, display widths and the server view's sort

enum
{
    COL_NOT_SHOWN = 106,
    COL_SHOWN = 107,
    COL_SHOW = 104,
    COL_HIDE = 105,
    COL_UP = 108,
    COL_DOWN = 109,
};

// The index is the column code kept in coldata. Entry 0 is only a placeholder, because a 0 in
// coldata ends the list; the usable codes are 1 to 11, and columns_init relies on both bounds.
const char* const kColumnNames[] = {"",
                                    "Read Status",
                                    "Attachment Indicator",
                                    "Date",
                                    "Time",
                                    "Subject",
                                    "\"From\" E-Mail Address",
                                    "\"From\" Real Name",
                                    "\"To\" E-Mail Address",
                                    "\"To\" Real Name",
                                    "Size",
                                    "Split Bar"};

const NbBinding kMessageList[] = {
    G_NUMBER(123, fieldwsubj, 0, INT_MAX, "FIELDWSUBJ"),   G_NUMBER(124, fieldwfrom, 0, INT_MAX, "FIELDWFROM"),
    G_NUMBER(125, fieldwto, 0, INT_MAX, "FIELDWTO"),       G_CHECK(126, fieldwfromaddr, "FIELDWFROMADDR"),
    G_CHECK(127, fieldwtoaddr, "FIELDWTOADDR"),            G_RADIO(131, svrsort, 0, "SVRSORT"),
    G_RADIO(132, svrsort, 1, "SVRSORT"),                   G_RADIO(133, svrsort, 2, "SVRSORT"),
    G_RADIO(135, svrsortorder, 0, "SVRSORTORDER"),         G_RADIO(136, svrsortorder, 1, "SVRSORTORDER"),
};

void column_add(HWND page, USHORT list, int code)
{
    // The code itself is kept as the item handle, so move_item carries it from list to list and
    // columns_stored can read the order back without looking at the texts. Codes start at 1, so
    // the handle is never taken for a missing one.
    fill_list(page, list, kColumnNames[code], reinterpret_cast<void*>((intptr_t)code));
}

void columns_init(NbCtx& c)
{
    // Marks the codes already placed, so that each column lands in exactly one of the two lists. A
    // coldata of 3, 5, 3, 0 shows Date and Subject once each and puts the other nine under the
    // columns not shown. Codes outside 1 to 11 are passed over.
    bool shown[12] = {};
    for (int i = 0; i < SETTINGS_COLDATA && G.coldata[i]; i++)
        if (G.coldata[i] > 0 && G.coldata[i] <= 11 && !shown[G.coldata[i]])
        {
            shown[G.coldata[i]] = true;
            column_add(c.hwnd, COL_SHOWN, G.coldata[i]);
        }
    for (int code = 1; code <= 11; code++)
        if (!shown[code])
            column_add(c.hwnd, COL_NOT_SHOWN, code);
}

// These commands only rearrange the two list boxes; G.coldata stays as it is until columns_stored
// reads them.
bool columns_command(NbCtx& c, USHORT id)
{
    HWND p = c.hwnd;
    LONG sel;
    switch (id)
    {
    case COL_SHOW:
        // The column just shown is selected in its new list, so Up and Down can act on it straight
        // away.
        if ((sel = nb_selection(p, COL_NOT_SHOWN)) >= 0)
            nb_select(p, COL_SHOWN, move_item(p, COL_NOT_SHOWN, sel, COL_SHOWN, LIT_END));
        return true;
    case COL_HIDE:
        if ((sel = nb_selection(p, COL_SHOWN)) >= 0)
            move_item(p, COL_SHOWN, sel, COL_NOT_SHOWN, LIT_END);
        return true;
    case COL_UP: move_selected(p, COL_SHOWN, -1); return true;
    case COL_DOWN: move_selected(p, COL_SHOWN, 1); return true;
    default: return false;
    }
}

void columns_stored(NbCtx& c)
{
    // Slots beyond the shown columns stay 0, which is what ends the list when it is read again.
    int codes[SETTINGS_COLDATA] = {};
    LONG n = std::min<LONG>(list_count(c.hwnd, COL_SHOWN), SETTINGS_COLDATA);
    for (LONG i = 0; i < n; i++)
        codes[i] = (int)(intptr_t)list_handle(c.hwnd, COL_SHOWN, i);
    // The whole array is compared, so an unchanged order writes no keys and does not cause the
    // message list to be rebuilt.
    if (std::memcmp(codes, G.coldata, sizeof codes) == 0)
        return;
    std::memcpy(G.coldata, codes, sizeof codes);
    // All slots are written, the zeros included. If only the used ones were, going from six
    // columns to four would leave the old fifth and sixth in the profile.
    for (int i = 0; i < SETTINGS_COLDATA; i++)
    {
        char key[16];
        std::snprintf(key, sizeof key, "COLDATA[%d]", i);
        nb_write_int(c.profile, key, G.coldata[i]);
    }
    g_columns_changed = true;
}

// ---------------------------------------------------------------------------------------------
// MIME associations

enum
{
    MIME_LIST = 107,
    MIME_ADD = 104,
    MIME_REMOVE = 105,
    MIME_MODIFY = 106,
    MIME_UP = 108,
    MIME_DOWN = 109,
    MIME_SORT = 110,
    MIME_TYPE = 111,
    MIME_EXTENSIONS = 112,
    MIME_PROGRAM = 113,
};

const NbBinding kMime[] = {G_CHECK(MIME_SORT, mimelistsort, "MIMELISTSORT"), G_CHECK(114, mimerfc2045, "MIMERFC2045")};

void mime_show_selected(NbCtx& c)
{
    LONG sel = nb_selection(c.hwnd, MIME_LIST);
    // The row's handle is the association record itself. No selection gives a null record and
    // empties the three fields, as a null member does for its own field.
    auto* r = sel >= 0 ? static_cast<AssocRecord*>(list_handle(c.hwnd, MIME_LIST, sel)) : nullptr;
    WinSetDlgItemText(c.hwnd, MIME_TYPE, r && r->mime_type ? r->mime_type : "");
    WinSetDlgItemText(c.hwnd, MIME_EXTENSIONS, r && r->extensions ? r->extensions : "");
    WinSetDlgItemText(c.hwnd, MIME_PROGRAM, r && r->executable ? r->executable : "");
}

void mime_fill(NbCtx& c)
{
    WinSendDlgItemMsg(c.hwnd, MIME_LIST, LM_DELETEALL, MPVOID, MPVOID);
    bool sorted = nb_checked(c.hwnd, MIME_SORT);
    // A disabled association is marked by " - x" after its description. The mark is in the row's
    // text only; the record is untouched.
    for (AssocRecord* r = AssocListHead(); r; r = r->next)
        fill_list(c.hwnd, MIME_LIST, std::string(r->description ? r->description : "") + (r->enabled ? "" : " - x"), r,
                  sorted ? LIT_SORTASCENDING : LIT_END);
    // Up and Down make sense only while the box shows the association list's own order; in a
    // sorted box the next refill would undo a move.
    nb_enable(c.hwnd, MIME_UP, !sorted);
    nb_enable(c.hwnd, MIME_DOWN, !sorted);
    // The refill has dropped the selection, so the detail fields must be brought up to date or
    // they would still show the former record.
    mime_show_selected(c);
}

// The association list takes the order of the list box.
void mime_relink(NbCtx& c)
{
    // Works from the last row to the first, putting each record at the front. For rows A B C it
    // pushes C, then B, then A, which leaves the list as A B C. Walking downwards would reverse
    // it.
    for (LONG i = list_count(c.hwnd, MIME_LIST) - 1; i >= 0; i--)
    {
        auto* r = static_cast<AssocRecord*>(list_handle(c.hwnd, MIME_LIST, i));
        // Only a record that could be unlinked is put back, so a row whose record is not in the
        // list adds nothing.
        if (r && AssocListUnlink(r))
            AssocListPushFront(r);
    }
}

void mime_init(NbCtx& c)
{
    AssocWaitInit();
    mime_fill(c);
}

bool mime_command(NbCtx& c, USHORT id)
{
    switch (id)
    {
    case MIME_ADD: AssocPageAdd(c.hwnd); break;
    case MIME_MODIFY: AssocPageEdit(c.hwnd); break;
    case MIME_REMOVE: AssocPageDelete(c.hwnd); break;
    case MIME_UP:
    case MIME_DOWN:
        // The association list follows each move at once, not on OK. A later mime_fill reads from
        // that list and would otherwise bring back the old order.
        if (move_selected(c.hwnd, MIME_LIST, id == MIME_UP ? -1 : 1))
            mime_relink(c);
        // Returns before the refill below, which would lose the selection move_selected has just
        // set and so stop the user from moving the same row again.
        return true;
    default: return false;
    }
    mime_fill(c);
    return true;
}

void mime_changed(NbCtx& c, USHORT id, USHORT code)
{
    if (id == MIME_LIST && code == LN_SELECT)
        mime_show_selected(c);
    // Enter or a double click on a row does the same as the Modify button.
    if (id == MIME_LIST && code == LN_ENTER)
        mime_command(c, MIME_MODIFY);
    // The refill reads the new state of the box. Switching sorting off brings back the order of
    // the association list, which the sorted display has not altered so far.
    if (id == MIME_SORT && code == BN_CLICKED)
        mime_fill(c);
}

void mime_stored(NbCtx& c)
{
    // The list takes the box's order before it is saved. With sorting on, that is the alphabetical
    // order, so storing the page makes it the lasting order of the associations.
    mime_relink(c);
    AssocSaveAssoc();
}

// ---------------------------------------------------------------------------------------------
// REXX

const NbBinding kRexx[] = {
    G_CHECK(113, rexxserializeincoming, "REXXSERIALIZEINCOMING"),
    G_CHECK(114, rexxserializeoutgoing, "REXXSERIALIZEOUTGOING"),
    G_CHECK(105, oexit, "OEXIT"),
    G_CHARS(108, oexitfile, "OEXITFILE"),
    G_CHECK_NOT(110, obg, "OBG"),
    G_CHECK(103, cexit, "CEXIT"),
    G_CHARS(109, cexitfile, "CEXITFILE"),
    G_CHECK_NOT(111, cbg, "CBG"),
};

// ---------------------------------------------------------------------------------------------
// Secure transfer: the tunnel, its options and its channels

enum
{
    SEC_RUNNING = 108,
    SEC_CHANNELS = SECURITY_CHANNEL_LIST,
    SEC_ADD = 104,
    SEC_MODIFY = 105,
    SEC_REMOVE = 106,
};

// The last four entries name no GLOBAL key. Their fields are still part of tunnel_options, so
// changing one makes the tunnel start again.
const NbBinding kSecure[] = {
    G_CHECK(119, secureenabled, "SECUREENABLED"), G_CHARS(118, secureexepath, "SECUREEXEPATH"),
    G_SPIN(112, secure_verify, 0, 3),             G_SPIN(114, secure_debug, 0, 7),
    G_CHARS(116, secure_cert),                    G_CHARS(122, secure_cafile),
};

void channels_fill(NbCtx& c)
{
    WinSendDlgItemMsg(c.hwnd, SEC_CHANNELS, LM_DELETEALL, MPVOID, MPVOID);
    SecurityChannelIter* it = SecurityChannelIterNew();
    // The channel is the row's handle, and one that is not valid shows "* " before its name. The
    // iterator is owned here and must be freed after the loop.
    while (SecurityChannel* ch = SecurityChannelIterNext(it))
        fill_list(c.hwnd, SEC_CHANNELS, std::string(ch->valid ? "" : "* ") + (ch->name ? ch->name : ""), ch,
                  LIT_SORTASCENDING);
    SecurityChannelIterFree(it);
}

// What the tunnel is started with, to see on OK whether it must start again.
std::string tunnel_options()
{
    // The separators keep neighbouring values apart: enabled 1, verify 3 and debug 7 begin the
    // text as "1|3|7|". An option the tunnel depends on must be added here, or changing it will
    // not restart the tunnel.
    return std::to_string(G.secureenabled) + "|" + std::to_string(G.secure_verify) + "|" +
           std::to_string(G.secure_debug) + "|" + G.secureexepath + "|" + G.secure_cert + "|" + G.secure_cafile;
}

void secure_init(NbCtx& c)
{
    WinSetDlgItemText(c.hwnd, SEC_RUNNING, G.secure_running ? "Yes" : "No");
    channels_fill(c);
    // Taken when the page opens and not just before the store, because secure_command marks
    // channel changes in the same string while the page is in use.
    c.saved = tunnel_options();
}

bool secure_command(NbCtx& c, USHORT id)
{
    int r;
    switch (id)
    {
    case SEC_ADD: r = SecurityChannelAdd(c.hwnd); break;
    // Edit reports differently from the other two: 0 already counts as a change here, while Add
    // and Delete need a result above 0.
    case SEC_MODIFY: r = SecurityChannelEdit(c.hwnd) >= 0; break;
    case SEC_REMOVE: r = SecurityChannelDelete(c.hwnd); break;
    default: return false;
    }
    if (r > 0)
    {
        c.saved += "+"; // a channel changed: the tunnel starts again on OK
        LONG sel = nb_selection(c.hwnd, SEC_CHANNELS);
        channels_fill(c);
        // The refill cleared the selection, so the same row number is selected again after an
        // edit. After adding or removing, nothing is selected.
        if (id == SEC_MODIFY && sel >= 0)
            nb_select(c.hwnd, SEC_CHANNELS, sel);
    }
    return true;
}

void secure_changed(NbCtx& c, USHORT id, USHORT code)
{
    if (id == SEC_CHANNELS && code == LN_ENTER)
        secure_command(c, SEC_MODIFY);
}

void secure_stored(NbCtx& c)
{
    // By now the bound fields hold the new values, so this compares the options at opening with
    // those just stored. Equal texts leave a running tunnel undisturbed.
    if (c.saved == tunnel_options())
        return;
    // The order matters: the old tunnel is stopped, the configuration is written, and only then is
    // the tunnel started, so that it comes up with the new settings.
    security_stunnel_stop();
    security_stunnel_cnf_save();
    SecurityStunnelRestart();
}

// ---------------------------------------------------------------------------------------------
// Advanced 1 to 3

enum
{
    ADV_MIN = 101,
    ADV_FLASH = 131,
    ADV_FLASH_LABEL = 132,
    // Ids are unique only within a page: 101 is ADV_MIN on the first Advanced page and this box on
    // the third. Always use them with the window of their own page.
    ADV_SORT_ENABLE = 101,
    ADV_SORT_VIEW = 102,
    ADV_SORT_RUN = 103,
    ADV_LOG_SIZE = 121,
    ADV_LOG_VERBOSITY = 127,
    ADV_LOG_VIEWER = 182,
    ADV_DIR_ACCOUNTS = 162,
    ADV_DIR_CLASSIFIER = 164,
    ADV_DIR_TOOLS = 166,
    ADV_TEMP = 168,
};

const NbBinding kAdvanced1[] = {
    G_CHECK(ADV_MIN, min, "MIN"),
    G_SPIN(ADV_FLASH, tray_flash_time, 0, 14400, "TRAY_FLASH_TIME"),
    G_CHECK(171, show_progress_at_startstop, "SHOW_PROGRESS_AT_STARTSTOP"),
    G_CHECK(173, show_fetchall_progress, "SHOW_FETCHALL_PROGRESS"),
    G_CHECK(174, suppress_popups, "SUPPRESS_POPUPS"),
    G_CHECK(172, allow_filter_cascade, "ALLOW_FILTER_CASCADE"),
    G_CHECK(111, allow_cpu_idletime, "ALLOW_CPU_IDLETIME"),
    G_CHECK(112, disable_window_update, "DISABLE_WINDOW_UPDATE"),
    G_SPIN(129, classifier_update_frequency, 0, 10, "CLASSIFIER_UPDATE_FREQUENCY"),
    G_CHECK(133, reindex_extended_1, "REINDEX_EXTENDED_1"),
    G_CHECK(138, reindex_extended_2, "REINDEX_EXTENDED_2"),
    G_SPIN(134, preview_delay, 0, 500, "PREVIEW_DELAY"),
    G_SPIN(136, volume_min_space, 1, 10000, "VOLUME_MIN_SPACE"),
    G_CHECK(139, uuecoding_scan, "UUECODING_SCAN"),
};

bool advanced1_check(NbCtx& c)
{
    // Runs before the bound fields are stored, so that advanced1_stored can tell whether either of
    // these two settings changed.
    c.saved = std::to_string(G.allow_filter_cascade) + std::to_string(G.classifier_update_frequency);
    return true;
}

void advanced1_stored(NbCtx& c)
{
    if (c.saved == std::to_string(G.allow_filter_cascade) + std::to_string(G.classifier_update_frequency))
        return;
    // The count starts over from the new frequency. This also happens when only the cascade
    // setting changed.
    G.classifier_update_count = G.classifier_update_frequency;
    // The Apply Manual Filters sub-menu becomes or stops being a conditional cascade at once.
    HWND menu = g_hwnd_main_frame ? WinWindowFromID(g_hwnd_main_frame, FID_MENU) : NULLHANDLE;
    MENUITEM item{};
    // Without a main window menu, or without that item in it, there is nothing to alter; the
    // setting itself is already stored. The query also fills in the sub-menu handle used below.
    if (!menu || !WinSendMsg(menu, MM_QUERYITEM, MPFROM2SHORT(MAINWIN_MENU_FILTERS, TRUE), MPFROMP(&item)))
        return;
    // Switching off clears just the MS_CONDITIONALCASCADE bit, since the mask names only that bit
    // and the new value is 0; the sub-menu's other style bits stay.
    if (G.allow_filter_cascade)
        UtilsMenuConditionalCascade(menu, MAINWIN_MENU_FILTERS, 5542);
    else if (item.hwndSubMenu)
        WinSetWindowBits(item.hwndSubMenu, QWL_STYLE, 0, MS_CONDITIONALCASCADE);
}

const NbBinding kAdvanced2[] = {G_SPIN(124, log_maxfile, 1, 24, "LOG_MAXFILE")};

// The index is the verbosity level, 0 to 4, and the selected row is stored as that level. A new
// entry has to be matched by the clamp in advanced2_init.
const char* const kVerbosities[] = {"Logging Disabled", "Minimum (error and warnings only)", "Slightly verbose",
                                    "More verbose", "Extremely verbose"};

void advanced2_init(NbCtx& c)
{
    WinSendDlgItemMsg(c.hwnd, ADV_LOG_SIZE, SPBM_SETLIMITS, MPFROMLONG(1024), MPFROMLONG(10));
    // The size is held in bytes but shown in KB: 1048576 appears as 1024.
    WinSendDlgItemMsg(c.hwnd, ADV_LOG_SIZE, SPBM_SETCURRENTVALUE, MPFROMLONG((LONG)(G.log_maxsize / 1024)), MPVOID);
    for (const char* v : kVerbosities)
        fill_list(c.hwnd, ADV_LOG_VERBOSITY, v, nullptr);
    // A level outside the table is shown as the nearest valid one, so that a row is always
    // selected.
    nb_select(c.hwnd, ADV_LOG_VERBOSITY, std::clamp(G.log_verbosity, 0, 4));
    for (USHORT id : {ADV_LOG_VIEWER, ADV_TEMP})
        WinSendDlgItemMsg(c.hwnd, id, EM_SETTEXTLIMIT, MPFROMSHORT(id == ADV_TEMP ? 260 : 256), MPVOID);
    WinSetDlgItemText(c.hwnd, ADV_LOG_VIEWER, g_log.viewer ? g_log.viewer : "");
    // These three directories are only shown; advanced2_stored does not read the fields back.
    const struct
    {
        USHORT id;
        const char* dir;
    } dirs[] = {{ADV_DIR_ACCOUNTS, g_dirs.mailstor}, {ADV_DIR_CLASSIFIER, g_dirs.spam_dir}, {ADV_DIR_TOOLS, g_dirs.tool_dir}};
    for (const auto& d : dirs)
        WinSetDlgItemText(c.hwnd, d.id, d.dir ? d.dir : "");
    WinSetDlgItemText(c.hwnd, ADV_TEMP, G.path_temp_dir);
}

void advanced2_stored(NbCtx& c)
{
    // Converts the field from KB to the bytes that are kept: 64 becomes 65536. The size in force
    // is passed as the fallback.
    long kb = nb_clamp(nb_item_text(c.hwnd, ADV_LOG_SIZE).c_str(), 10, 1024, (long)(G.log_maxsize / 1024));
    G.log_maxsize = (uint64_t)kb * 1024;
    g_log.max_size = G.log_maxsize;
    // The log keeps its own copies of the limits, so they must be set along with G. The file count
    // comes from the kAdvanced2 binding, whose field has to be stored before this hook runs.
    g_log.max_files = G.log_maxfile;
    // The size goes out as eight bytes, lowest first, independent of the processor's byte order.
    // 65536 is written as 0, 0, 1 and five more zeros.
    uint8_t b[8];
    for (int i = 0; i < 8; i++)
        b[i] = (uint8_t)(G.log_maxsize >> (8 * i));
    if (c.profile)
        PrfWriteProfileData(c.profile, "GLOBAL", "LOG_MAXSIZE", b, sizeof b);
    LONG v = nb_selection(c.hwnd, ADV_LOG_VERBOSITY);
    if (v >= 0)
        G.log_verbosity = g_log.verbosity = (int)v;
    nb_write_int(c.profile, "LOG_VERBOSITY", G.log_verbosity);
    std::string viewer = nb_item_text(c.hwnd, ADV_LOG_VIEWER);
    // An emptied viewer field brings back "e.exe", so the key written next is never empty.
    UtilsStrReplace(&g_log.viewer, viewer.empty() ? "e.exe" : viewer.c_str());
    nb_write_text(c.profile, "LOG_VIEWER", g_log.viewer);
    // The temporary directory has no binding because changing it means asking, emptying and
    // setting up directories, which the function below does in the right order.
    settings_apply_temp_dir(c.profile, nb_item_text(c.hwnd, ADV_TEMP).c_str());
}

const NbBinding kAdvanced3[] = {
    G_CHECK(ADV_SORT_ENABLE, folder_sort_transient_enable, "FOLDER_SORT_TRANSIENT_ENABLE"),
    G_RADIO(ADV_SORT_VIEW, folder_sort_transient, 1, "FOLDER_SORT_TRANSIENT"),
    G_RADIO(ADV_SORT_RUN, folder_sort_transient, 2, "FOLDER_SORT_TRANSIENT"),
};

// The fonts are for display only: this page has no store hook, so nothing in these fields is
// written back.
void advanced3_init(NbCtx& c)
{
    // Each font field shows its font's name drawn in that font.
    const struct
    {
        USHORT id;
        const char* font;
    } fonts[] = {{162, G.foldfont}, {164, G.messfont}, {166, G.statusfont},
                 {168, G.headfont}, {170, G.mlefont},  {172, G.trayfont}};
    for (const auto& f : fonts)
    {
        WinSetDlgItemText(c.hwnd, f.id, f.font);
        // An unset font is skipped and its field keeps the dialog's own font. The length passed
        // must include the terminating zero.
        if (*f.font)
            WinSetPresParam(WinWindowFromID(c.hwnd, f.id), PP_FONTNAMESIZE, (ULONG)std::strlen(f.font) + 1,
                            (PVOID)f.font);
    }
    // The default handed over is empty, so a missing entry can be told from a real one and
    // replaced by a text of our own.
    char font[SETTINGS_TEXT_SIZE] = "";
    PrfQueryProfileString(HINI_USERPROFILE, "PM_SystemFonts", "DefaultFont", "", font, sizeof font);
    WinSetDlgItemText(c.hwnd, 174, *font ? font : G.system_font);
    PrfQueryProfileString(HINI_USERPROFILE, "PM_SystemFonts", "WindowText", "", font, sizeof font);
    WinSetDlgItemText(c.hwnd, 176, *font ? font : "<undefined>");
}

// ---------------------------------------------------------------------------------------------
// The notebook

const NbFollow kGeneralFollows[] = {{GEN_PANE, false, {GEN_PANEMARK, GEN_PANETIME, GEN_PANELABEL}}};
const NbFollow kLocale1Follows[] = {{LOC_NO_REPFWD, true, {LOC_WARN_NEVER, LOC_WARN_OPEN, LOC_WARN_SEND}}};
const NbFollow kAdvanced1Follows[] = {{ADV_MIN, false, {ADV_FLASH, ADV_FLASH_LABEL}}};
const NbFollow kAdvanced3Follows[] = {{ADV_SORT_ENABLE, false, {ADV_SORT_VIEW, ADV_SORT_RUN}}};

enum
{
    PAGE_PRINT_SETUP = 16100,
    HELP_PRINT_SETUP = 10006,
};

// A row without a tab text continues the tab before it, as with page 2 of Locale. A row without a
// status text gets the general title made in book_init. For the print page only the dialog id and
// the help id are used, since PrintSetupInsertPage makes the page itself.
const NbPage kPages[] = {
    {2600, "General", nullptr, 10001, NB_TABLE(kGeneral), general_init, general_check, general_stored, nullptr, nullptr,
     NB_TABLE(kGeneralFollows)},
    {SETTINGS_PAGE_LOCALE, "Locale", "Locale Settings 1 of 2", 10005, NB_TABLE(kLocale1), locale1_init, nullptr,
     locale1_stored, locale1_command, locale1_changed, NB_TABLE(kLocale1Follows)},
    {2614, nullptr, "Locale Settings 2 of 2", 10005, nullptr, 0, locale2_init, nullptr, locale2_stored, nullptr,
     nullptr},
    {PAGE_PRINT_SETUP, "Print Setup", "Printout Customization", HELP_PRINT_SETUP, nullptr, 0, nullptr, nullptr,
     nullptr, nullptr, nullptr},
    {2602, "Message List", "Message List Settings", 10002, NB_TABLE(kMessageList), columns_init, nullptr,
     columns_stored, columns_command, nullptr},
    {2603, "MIME Associations", "MIME Association Settings", 10003, NB_TABLE(kMime), mime_init, nullptr, mime_stored,
     mime_command, mime_changed},
    {2604, "REXX", "Global REXX Settings", 10004, NB_TABLE(kRexx), nullptr, nullptr, nullptr, nullptr, nullptr},
    {2611, "Secure Transfer", "Settings for Secure Communication", 10008, NB_TABLE(kSecure), secure_init, nullptr,
     secure_stored, secure_command, secure_changed},
    {2606, "Advanced", "Special Settings 1 of 3", 10007, NB_TABLE(kAdvanced1), nullptr, advanced1_check,
     advanced1_stored, nullptr, nullptr, NB_TABLE(kAdvanced1Follows)},
    {SETTINGS_PAGE_ADVANCED2, nullptr, "Special Settings 2 of 3", 10007, NB_TABLE(kAdvanced2), advanced2_init, nullptr,
     advanced2_stored, nullptr, nullptr},
    {2610, nullptr, "Special Settings 3 of 3", 10000, NB_TABLE(kAdvanced3), advanced3_init, nullptr, nullptr, nullptr,
     nullptr, NB_TABLE(kAdvanced3Follows)},
};

constexpr LONG kBookWidth = 740; // the notebook control: the widest page with its margins

struct BookState : NbBook
{
    // The pages receive pointers to these elements, so the vector must neither grow past its
    // reserved size nor go away while the notebook is open.
    std::vector<NbParams> params;
};

void book_init(HWND dlg, NbBook* state)
{
    auto* s = static_cast<BookState*>(state);
    std::string title = std::string(g_product_title ? g_product_title : "Corvel") + " Settings...";
    WinSetWindowText(dlg, title.c_str());
    HWND book = WinWindowFromID(dlg, SETTINGS_NOTEBOOK);
    // The shared template is as wide as the account notebook's tabs need; these pages and
    // their eight tabs take less.
    SWP at{}, bk{};
    WinQueryWindowPos(dlg, &at);
    WinQueryWindowPos(book, &bk);
    // A notebook 900 wide is 160 too wide: dialog and notebook both lose 160, and the dialog moves
    // 80 to the right so that its centre stays put. At 740 or less nothing changes.
    const LONG narrower = std::max<LONG>(0, bk.cx - kBookWidth);
    WinSetWindowPos(dlg, HWND_TOP, at.x + narrower / 2, at.y, at.cx - narrower, at.cy, SWP_MOVE | SWP_SIZE);
    WinSetWindowPos(book, HWND_TOP, bk.x, bk.y, bk.cx - narrower, bk.cy, SWP_SIZE);
    std::string general = "General " + std::string(g_product_title ? g_product_title : "Corvel") + " Settings";
    // Room for all pages is made beforehand. A later reallocation would move the elements and
    // leave the pages inserted so far with dangling pointers.
    s->params.reserve(sizeof kPages / sizeof kPages[0]);
    bool first = true;
    for (const NbPage& p : kPages)
    {
        ULONG id = 0;
        if (p.dlg == PAGE_PRINT_SETUP)
            id = PrintSetupInsertPage(book);
        else
        {
            s->params.push_back(NbParams{&g_global, nullptr, &p});
            id = UtilsNotebookInsertPage(book, p.dlg, nb_page_proc, p.tab, p.status ? p.status : general.c_str(),
                                         &s->params.back(), first);
            // A page that cannot be made is logged and left out; the loop goes on, so the others
            // remain usable.
            if (!id)
                log_vwrite(1, 5, "MainWinSettingsNotebook: page [%lu] could not be made", (unsigned long)p.dlg);
        }
        // Help is looked up by the id the notebook gave the page, not by the dialog id, and a page
        // that failed gets no entry.
        if (id)
            s->page_help.emplace_back(id, p.help);
        if (id && first)
            nb_focus_page(book, id, PAGE_PRINT_SETUP, 0);
        // Stays true until one page has been inserted, so if General fails, the next page that
        // works is opened first and takes the focus.
        first = first && !id;
    }
    UtilsPositionWindow(dlg, 9);
}

// OK: every page stores and writes its keys; the message list's columns are made anew when
// they changed.
bool book_ok(HWND dlg, NbBook*)
{
    // Cleared before the pages are saved, so a change from an earlier OK cannot cause the columns
    // to be rebuilt again.
    g_columns_changed = false;
    HINI ini = PrfOpenProfile(NULLHANDLE, "CORVEL.INI");
    // The failure is reported, but the pages are still saved with a null profile so that the
    // settings hold for this session. Store hooks must therefore allow for a null handle, as
    // advanced2_stored does before its direct write.
    if (!ini)
        mainwin_profile_failure();
    if (!UtilsNotebookSavePages(WinWindowFromID(dlg, SETTINGS_NOTEBOOK), ini))
        return false;
    if (ini)
        PrfCloseProfile(ini);
    // Done once after all pages are saved, when G.coldata holds the final order.
    if (g_columns_changed)
        MainWinInitMCont(g_global.coldata);
    return true;
}

} // namespace

// Returns 1 when the directory was changed and 0 when it is the same or its creation was declined.
// In the second case neither the setting nor the files are touched.
int settings_apply_temp_dir(HINI profile, const char* typed)
{
    std::string path = typed ? typed : "";
    if (path == G.path_temp_dir)
        return 0;
    // An empty path asks for no directory and is accepted as it is.
    if (!path.empty() && !FileDirAskCreateDir(path.c_str()))
        return 0; // declined: the old directory stays
    // The old directory must be looked up and emptied while the old path is still in force; once
    // the path is replaced, its files would be left behind.
    if (const char* old = filedir_kind_dir(FDK_TEMP, nullptr))
        FileDirEmptyDirAll(old);
    std::snprintf(G.path_temp_dir, sizeof G.path_temp_dir, "%s", path.c_str());
    // With a null profile the change applies to the running program only and no failure is
    // reported.
    if (profile && !nb_write_text(profile, "PATH_TEMP_DIR", G.path_temp_dir))
        mainwin_profile_failure();
    // Comes after the new path is in place, as the directory is set up from it; the log line below
    // then shows the result.
    FileDirTempDirInit();
    log_vwrite(2, 'I', "MainWinSettingsNotebook: temporary directory [%s]",
               filedir_kind_dir(FDK_TEMP, nullptr) ? filedir_kind_dir(FDK_TEMP, nullptr) : "");
    return 1;
}

void MainWinSettingsNotebook(HWND owner)
{
    // The state can live on the stack because WinDlgBox returns only when the dialog is dismissed,
    // so the pages' parameters outlast the pages.
    BookState state{};
    state.notebook = SETTINGS_NOTEBOOK;
    // The print page is not run by nb_page_proc and has no NbParams, so the notebook code is told
    // its dialog id.
    state.foreign_dlg = PAGE_PRINT_SETUP;
    state.help = 10001;
    state.unlisted_help = 10000;
    state.init = book_init;
    state.ok = book_ok;
    // The state travels as an untyped pointer, so it is first turned into the NbBook pointer that
    // the dialog code expects; book_init casts it back to BookState. A null owner means the main
    // window.
    WinDlgBox(HWND_DESKTOP, owner ? owner : g_hwnd_main_frame, nb_book_proc, NULLHANDLE, SETTINGS_DLG,
              static_cast<NbBook*>(&state));
}
