// The filter dialogs: the Filters page of the account notebook, the Filter Settings dialog and
// the Filter Builder, which makes a filter from the selected messages.
#include "ui/filter_dlg.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "address/addrbook.h"
#include "core/help.h"
#include "core/log.h"
#include "core/msgbox.h"
#include "core/sem.h"
#include "core/utils_str.h"
#include "core/winops.h"
#include "platform/gpi/gpi.h"
#include "platform/pm/pm.h"
#include "store/acct.h"
#include "store/boolexpr.h"
#include "store/filter.h"
#include "store/filter_builder.h"
#include "store/folder.h"
#include "store/message.h"
#include "store/message_list.h"
#include "ui/folder_dlg.h"
#include "ui/notebook_page.h"

namespace {

enum
{
    // Filters page
    LST_LIST = 103,
    LST_ADD = 104,
    LST_MODIFY = 105,
    LST_REMOVE = 106,
    LST_ENABLE_UP = 107, // "Enable All Filters"
    LST_DOWN = 108,
    LST_UP = 1071,       // "Up" (a control id of its own beside the check box)
    // Filter Settings and Builder
    FLT_SIMPLE = 102,
    FLT_COMPLEX = 103,
    FLT_DESCRIPTION = 105,
    FLT_AREA1 = 108,
    FLT_TEXT1 = 109,
    FLT_CONNECTIVE = 110,
    FLT_AREA2 = 114,
    FLT_TEXT2 = 115,
    FLT_EXPRESSION = 116,
    FLT_ALWAYS = 150,
    FLT_ENABLED = 160,
    FLT_ACTION = 123,    // 123 to 128
    FLT_PARAM_LIST = 129, // 129 to 134
    FLT_PARAM_TEXT = 135, // 135 to 140
    BLD_AND = 106,
    BLD_OR = 107,
    BLD_TO = 108,        // 108 to 112: To, Cc, From, Subject, Reply-To
    FLT_HELP_PANEL = 11900,
    BLD_HELP_PANEL = 11850,
    FLT_EXPRESSION_MAX = 2044,
};

// The "Type" boxes and the mask bit of each.
const struct
{
    USHORT id;
    int32_t bit;
} kMaskBoxes[] = {{151, FILTER_MASK_IN_PRE},
                  {118, FILTER_MASK_IN_POST},
                  {119, FILTER_MASK_OUT_PRE},
                  {120, FILTER_MASK_OUT_POST},
                  {121, FILTER_MASK_MANUAL}};

const char* const kAreas[] = {"<Whole Message>", "<Header>", "<Body>", "<Attachment Names>", "To:",
                              "From:",           "Cc:",      "Subject:", "List-Id:"};
const char* const kConnectives[] = {"No Connective", "And", "Or", "Unless"};
const char* const kStatusNames[] = {"Unread", "Read", "Replied/Forwarded", "Spam", "Not Spam", "Undeleteable"};
const char* const kPriorities[] = {"Low", "Normal", "High"};
const char* const kDeletes[] = {"Local copy", "Remote copy (incoming only)", "Remote and local copy (incoming only)"};

// Holds the account's filter mutex for a scope.
struct FilterListLock
{
    explicit FilterListLock(AcctRecord* a) : acct(a) { MutexAcquire(acct->filters.mutex, -1); }
    ~FilterListLock() { MutexRelease(acct->filters.mutex); }
    FilterListLock(const FilterListLock&) = delete;
    FilterListLock& operator=(const FilterListLock&) = delete;
    AcctRecord* acct;
};

// The account whose filters the open dialog edits (the action rows take its folders and replies).
AcctRecord* g_dlg_acct = nullptr;

bool checked(HWND dlg, USHORT id)
{
    return SHORT1FROMMR(WinSendDlgItemMsg(dlg, id, BM_QUERYCHECK, MPVOID, MPVOID)) == 1;
}
void set_check(HWND dlg, USHORT id, bool on)
{
    WinSendDlgItemMsg(dlg, id, BM_SETCHECK, MPFROMSHORT(on ? 1 : 0), MPVOID);
}
std::string text_of(HWND dlg, USHORT id, size_t max = 256)
{
    std::string buf(max + 1, '\0');
    WinQueryDlgItemText(dlg, id, (LONG)buf.size(), buf.data());
    buf.resize(std::strlen(buf.c_str()));
    return buf;
}
LONG insert(HWND dlg, USHORT id, const char* text)
{
    return LONGFROMMR(WinSendDlgItemMsg(dlg, id, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(text)));
}
void select(HWND dlg, USHORT id, LONG index)
{
    WinSendDlgItemMsg(dlg, id, LM_SELECTITEM, MPFROMLONG(index), MPFROMLONG(TRUE));
}
LONG selection(HWND dlg, USHORT id)
{
    return LONGFROMMR(WinSendDlgItemMsg(dlg, id, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), MPVOID));
}
void* handle(HWND dlg, USHORT id, LONG index)
{
    return index < 0 ? nullptr : PVOIDFROMMR(WinSendDlgItemMsg(dlg, id, LM_QUERYITEMHANDLE, MPFROMLONG(index), MPVOID));
}
std::string item_text(HWND dlg, USHORT id, LONG index)
{
    char buf[300] = "";
    if (index >= 0)
        WinSendDlgItemMsg(dlg, id, LM_QUERYITEMTEXT, MPFROM2SHORT(index, sizeof buf), MPFROMP(buf));
    return buf;
}
void show(HWND dlg, USHORT id, bool on)
{
    WinShowWindow(WinWindowFromID(dlg, id), on ? TRUE : FALSE);
}

void missing(const char* text)
{
    UtilsErrorNoteTitle("Filter", "Missing Filter Data", text);
}

// ---------------------------------------------------------------------------------------------
// Action rows

// The row's action code as the list shows it.
int row_code(HWND dlg, int row)
{
    LONG sel = selection(dlg, (USHORT)(FLT_ACTION + row));
    return sel < 0 ? 0 : (int)sel;
}

// Codes whose parameter is typed.
bool takes_text(int code)
{
    switch (code)
    {
    case FILTER_ACT_SET_SUBJECT: case FILTER_ACT_PLAY_SOUND: case FILTER_ACT_HOOK_FORE: case FILTER_ACT_HOOK_BACK:
    case FILTER_ACT_FORWARD: case FILTER_ACT_BOUNCE: case FILTER_ACT_SAVE_ATTACH:
        return true;
    default:
        return false;
    }
}

void fill_names(HWND dlg, USHORT list, const char* const* names, int count, int chosen)
{
    for (int i = 0; i < count; i++)
        insert(dlg, list, names[i]);
    select(dlg, list, chosen >= 0 && chosen < count ? chosen : 0);
}

// "(Default)" and the system's printer queues, the one named text chosen.
void fill_queues(HWND dlg, USHORT list, const char* text)
{
    insert(dlg, list, "(Default)");
    select(dlg, list, 0);
    PrintQueue queues[64];
    ULONG n = std::min<ULONG>(PrintEnumQueues(queues, 64), 64);
    bool listed = false;
    for (ULONG i = 0; i < n; i++)
    {
        LONG at = insert(dlg, list, queues[i].szName);
        if (*text && std::strcmp(queues[i].szName, text) == 0)
        {
            select(dlg, list, at);
            listed = true;
        }
    }
    if (*text && !listed) // a queue the system no longer has stays the row's choice
        select(dlg, list, insert(dlg, list, text));
}

// The address books (the book id as item handle, the one of id number chosen) or the groups
// (by alias, else real name; the one named text chosen).
void fill_address_lists(HWND dlg, USHORT list, bool groups, int number, const char* text)
{
    AddrStoreReadLock();
    if (!groups)
        for (AddrBook* b = g_addr.first_book; b; b = b->next)
        {
            LONG at = insert(dlg, list, b->name ? b->name : "");
            WinSendDlgItemMsg(dlg, list, LM_SETITEMHANDLE, MPFROMLONG(at), MPFROMLONG(b->id));
            if (b->id == number)
                select(dlg, list, at);
        }
    else
        for (AddrEntry* e = g_addr.first; e; e = e->next)
            if (e->type == ADDR_TYPE_GROUP)
            {
                const char* name = e->alias && *e->alias ? e->alias : e->real_name ? e->real_name : "";
                LONG at = insert(dlg, list, name);
                if (*text && strcasecmp(name, text) == 0)
                    select(dlg, list, at);
            }
    AddrStoreReadUnlock();
    if (selection(dlg, list) < 0 && LONGFROMMR(WinSendDlgItemMsg(dlg, list, LM_QUERYITEMCOUNT, MPVOID, MPVOID)) > 0)
        select(dlg, list, 0);
}

} // namespace

void filter_dlg_action_changed(HWND dlg, ULONG action_id)
{
    int row = (int)action_id - FLT_ACTION;
    if (row < 0 || row >= FILTER_ACTIONS)
        return;
    auto* f = static_cast<FilterRecord*>(WinQueryWindowPtr(dlg, QWL_USER));
    USHORT list = (USHORT)(FLT_PARAM_LIST + row), entry = (USHORT)(FLT_PARAM_TEXT + row);
    show(dlg, list, false);
    show(dlg, entry, false);
    WinSendDlgItemMsg(dlg, list, LM_DELETEALL, MPVOID, MPVOID);
    WinSetDlgItemText(dlg, entry, "");
    int code = row_code(dlg, row);
    bool same = f && f->action_code[row] == code;
    int number = same ? f->action_number[row] : -1;
    const char* text = same && f->action_text[row] ? f->action_text[row] : "";
    if (takes_text(code))
    {
        WinSendDlgItemMsg(dlg, entry, EM_SETTEXTLIMIT, MPFROMSHORT(256), MPVOID);
        WinSetDlgItemText(dlg, entry, text);
        show(dlg, entry, true);
        return;
    }
    switch (code)
    {
    case FILTER_ACT_SET_STATUS:
        fill_names(dlg, list, kStatusNames, 6, number);
        break;
    case FILTER_ACT_SET_PRIORITY:
        fill_names(dlg, list, kPriorities, 3, same ? number : 1);
        break;
    case FILTER_ACT_DELETE:
        fill_names(dlg, list, kDeletes, 3, number);
        break;
    case FILTER_ACT_PRINT:
        fill_queues(dlg, list, text);
        break;
    case FILTER_ACT_ADD_BOOK: case FILTER_ACT_DIST_BOOK: case FILTER_ACT_REMOVE_BOOK:
        fill_address_lists(dlg, list, false, number, text);
        break;
    case FILTER_ACT_ADD_GROUP: case FILTER_ACT_DIST_GROUP: case FILTER_ACT_REMOVE_GROUP:
        fill_address_lists(dlg, list, true, number, text);
        break;
    case FILTER_ACT_CANNED_REPLY:
        for (AcctReplyNode* n = g_dlg_acct ? g_dlg_acct->reply_first : nullptr; n; n = n->next)
        {
            LONG i = insert(dlg, list, n->description ? n->description : "");
            if (i == 0 || (n->description && std::strcmp(n->description, text) == 0))
                select(dlg, list, i);
        }
        break;
    case FILTER_ACT_MOVE:
    case FILTER_ACT_COPY:
    {
        if (!g_dlg_acct)
            break;
        FolderFillListBox(g_dlg_acct->first_folder, WinWindowFromID(dlg, list), 0, 0);
        LONG n = LONGFROMMR(WinSendDlgItemMsg(dlg, list, LM_QUERYITEMCOUNT, MPVOID, MPVOID));
        for (LONG i = 0; i < n; i++)
            if (auto* folder = static_cast<FolderRecord*>(handle(dlg, list, i)); folder && folder->id == number)
                select(dlg, list, i);
        if (selection(dlg, list) < 0 && n > 0)
            select(dlg, list, 0);
        break;
    }
    default:
        return; // no parameter
    }
    show(dlg, list, true);
}

void filter_dlg_fill_actions(HWND dlg, FilterRecord* filter)
{
    for (int row = 0; row < FILTER_ACTIONS; row++)
    {
        USHORT id = (USHORT)(FLT_ACTION + row);
        for (int c = 0; c < FILTER_ACT_COUNT; c++)
            insert(dlg, id, FilterActionNames[c]);
        int code = filter ? filter->action_code[row] : 0;
        select(dlg, id, code >= 0 && code < FILTER_ACT_COUNT ? code : 0);
        filter_dlg_action_changed(dlg, id);
    }
}

void filter_dlg_read_action(HWND dlg, FilterRecord* filter, int row, int code)
{
    if (!filter || row < 0 || row >= FILTER_ACTIONS)
        return;
    USHORT list = (USHORT)(FLT_PARAM_LIST + row), entry = (USHORT)(FLT_PARAM_TEXT + row);
    bool same = filter->action_code[row] == code;
    filter->action_code[row] = code;
    LONG sel = selection(dlg, list);
    switch (code)
    {
    case FILTER_ACT_SET_STATUS: case FILTER_ACT_SET_PRIORITY: case FILTER_ACT_DELETE:
        filter->action_number[row] = sel < 0 ? 0 : sel;
        break;
    case FILTER_ACT_PRINT:
        UtilsStrReplace(&filter->action_text[row], sel <= 0 ? "" : item_text(dlg, list, sel).c_str());
        break;
    case FILTER_ACT_CANNED_REPLY:
        UtilsStrReplace(&filter->action_text[row], item_text(dlg, list, sel).c_str());
        break;
    case FILTER_ACT_MOVE: case FILTER_ACT_COPY:
        if (auto* folder = static_cast<FolderRecord*>(handle(dlg, list, sel)))
            filter->action_number[row] = folder->id;
        break;
    case FILTER_ACT_ADD_BOOK: case FILTER_ACT_DIST_BOOK: case FILTER_ACT_REMOVE_BOOK:
        if (sel >= 0)
            filter->action_number[row] = (int)LONGFROMMR(WinSendDlgItemMsg(dlg, list, LM_QUERYITEMHANDLE, MPFROMLONG(sel), MPVOID));
        else if (!same)
            filter->action_number[row] = 0;
        break;
    case FILTER_ACT_ADD_GROUP: case FILTER_ACT_DIST_GROUP: case FILTER_ACT_REMOVE_GROUP:
        if (sel >= 0)
            UtilsStrReplace(&filter->action_text[row], item_text(dlg, list, sel).c_str());
        else if (!same)
            UtilsStrReplace(&filter->action_text[row], "");
        break;
    default:
        if (takes_text(code))
            UtilsStrReplace(&filter->action_text[row], text_of(dlg, entry).c_str());
        break;
    }
}

namespace {

void read_actions(HWND dlg, FilterRecord* f)
{
    for (int row = 0; row < FILTER_ACTIONS; row++)
        filter_dlg_read_action(dlg, f, row, row_code(dlg, row));
}

void fill_mask(HWND dlg, const FilterRecord* f)
{
    for (const auto& b : kMaskBoxes)
        set_check(dlg, b.id, (f->mask & b.bit) != 0);
}

int32_t read_mask(HWND dlg)
{
    int32_t mask = 0;
    for (const auto& b : kMaskBoxes)
        if (checked(dlg, b.id))
            mask |= b.bit;
    return mask;
}

// ---------------------------------------------------------------------------------------------
// Filter Settings

void edit_show_type(HWND dlg, int type)
{
    for (USHORT id = 106; id <= 115; id++)
        show(dlg, id, type == FILTER_TYPE_SIMPLE);
    show(dlg, FLT_EXPRESSION, type == FILTER_TYPE_COMPLEX);
}

void edit_init(HWND dlg, FilterRecord* f)
{
    WinSetWindowPtr(dlg, QWL_USER, f);
    WinSetWindowText(dlg, "Edit Filter");
    for (USHORT id : {FLT_DESCRIPTION, FLT_AREA1, FLT_TEXT1, FLT_AREA2, FLT_TEXT2})
        WinSendDlgItemMsg(dlg, id, EM_SETTEXTLIMIT, MPFROMSHORT(256), MPVOID);
    WinSendDlgItemMsg(dlg, FLT_EXPRESSION, MLM_SETTEXTLIMIT, MPFROMLONG(FLT_EXPRESSION_MAX), MPVOID);
    WinSetDlgItemText(dlg, FLT_DESCRIPTION, f->description ? f->description : "");
    set_check(dlg, FLT_ENABLED, f->enabled != 0);
    set_check(dlg, f->type == FILTER_TYPE_COMPLEX ? FLT_COMPLEX : f->type == FILTER_TYPE_ALWAYS ? FLT_ALWAYS : FLT_SIMPLE,
              true);
    edit_show_type(dlg, f->type);
    fill_names(dlg, FLT_CONNECTIVE, kConnectives, 4, f->connective);
    for (USHORT id : {FLT_AREA1, FLT_AREA2})
        for (const char* a : kAreas)
            insert(dlg, id, a);
    WinSetDlgItemText(dlg, FLT_AREA1, f->area[0] ? f->area[0] : "");
    WinSetDlgItemText(dlg, FLT_TEXT1, f->search[0] ? f->search[0] : "");
    WinSetDlgItemText(dlg, FLT_AREA2, f->area[1] ? f->area[1] : "");
    WinSetDlgItemText(dlg, FLT_TEXT2, f->search[1] ? f->search[1] : "");
    WinSetDlgItemText(dlg, FLT_EXPRESSION, f->expression ? f->expression : "");
    fill_mask(dlg, f);
    filter_dlg_fill_actions(dlg, f);
    UtilsPositionWindow(dlg, 9);
}

// OK: false (the dialog stays) for missing data or an expression that does not parse.
bool edit_store(HWND dlg, FilterRecord* f)
{
    std::string description = text_of(dlg, FLT_DESCRIPTION);
    if (description.empty())
    {
        missing("You must fill in the Description field.");
        return false;
    }
    int type = checked(dlg, FLT_COMPLEX) ? FILTER_TYPE_COMPLEX : checked(dlg, FLT_ALWAYS) ? FILTER_TYPE_ALWAYS
                                                                                          : FILTER_TYPE_SIMPLE;
    LONG connective = selection(dlg, FLT_CONNECTIVE);
    if (connective < 0)
        connective = 0;
    std::string areas[2] = {text_of(dlg, FLT_AREA1), text_of(dlg, FLT_AREA2)};
    std::string texts[2] = {text_of(dlg, FLT_TEXT1), text_of(dlg, FLT_TEXT2)};
    for (int t = 0; t < 2 && type == FILTER_TYPE_SIMPLE; t++)
    {
        if (t == 1 && connective == 0)
            break;
        if (areas[t].empty())
        {
            missing("You must fill in the Search area field.");
            return false;
        }
        if (texts[t].empty())
        {
            missing("You must fill in the Search text field.");
            return false;
        }
    }
    std::string expression = text_of(dlg, FLT_EXPRESSION, FLT_EXPRESSION_MAX);
    if (type == FILTER_TYPE_COMPLEX)
    {
        if (expression.empty())
        {
            missing("You must fill in the Complex Expression field.");
            return false;
        }
        if (BoolCheckSyntax(expression.c_str()) != 0)
            return false;
    }
    UtilsStrReplace(&f->description, description.c_str());
    f->enabled = checked(dlg, FLT_ENABLED) ? 1 : 0;
    f->connective = (int32_t)connective;
    f->type = type;
    f->complex_flag = type == FILTER_TYPE_COMPLEX;
    for (int t = 0; t < 2; t++)
    {
        UtilsStrReplace(&f->area[t], areas[t].c_str());
        UtilsStrReplace(&f->search[t], texts[t].c_str());
    }
    UtilsStrReplace(&f->expression, expression.c_str());
    FilterMarkRebuild(f);
    f->mask = read_mask(dlg);
    read_actions(dlg, f);
    return true;
}

void help(ULONG panel)
{
    if (g_help_instance)
        WinSendMsg(g_help_instance, HM_DISPLAY_HELP, MPFROMLONG(panel), MPFROMSHORT(HM_RESOURCEID));
}

// ---------------------------------------------------------------------------------------------
// Filters page

AcctRecord* page_acct(HWND page)
{
    return static_cast<AcctRecord*>(WinQueryWindowPtr(page, QWL_USER));
}

std::string list_text(const FilterRecord* f)
{
    return std::string(f->enabled ? "" : "*") + (f->description ? f->description : "");
}

void page_fill(HWND page, AcctRecord* acct, const FilterRecord* chosen)
{
    WinSendDlgItemMsg(page, LST_LIST, LM_DELETEALL, MPVOID, MPVOID);
    for (FilterRecord* f = FilterListFirst(acct); f; f = f->next)
    {
        LONG i = insert(page, LST_LIST, list_text(f).c_str());
        WinSendDlgItemMsg(page, LST_LIST, LM_SETITEMHANDLE, MPFROMLONG(i), MPFROMP(f));
        if (f == chosen)
            select(page, LST_LIST, i);
    }
}

// Unlinks the filter from the account's list (the caller holds the filter mutex).
void unlink_locked(AcctRecord* acct, FilterRecord* f)
{
    FilterRecord* prev = nullptr;
    for (auto* n = static_cast<FilterRecord*>(acct->filters.first); n; prev = n, n = n->next)
        if (n == f)
        {
            (prev ? prev->next : reinterpret_cast<FilterRecord*&>(acct->filters.first)) = n->next;
            if (acct->filters.last == n)
                acct->filters.last = prev;
            acct->filters.count--;
            n->next = nullptr;
            return;
        }
}

// The filter changes places with its neighbour before (step -1) or after (+1).
void page_move(AcctRecord* acct, FilterRecord* f, int step)
{
    FilterListLock lock(acct);
    FilterRecord* prev = nullptr;
    FilterRecord* before_prev = nullptr;
    for (auto* n = static_cast<FilterRecord*>(acct->filters.first); n && n != f; n = n->next)
    {
        before_prev = prev;
        prev = n;
    }
    FilterRecord* a = step < 0 ? prev : f;             // the first of the pair
    FilterRecord* b = step < 0 ? f : f->next;          // the second
    FilterRecord* link = step < 0 ? before_prev : prev; // the record before the pair
    if (!a || !b)
        return;
    a->next = b->next;
    b->next = a;
    (link ? link->next : reinterpret_cast<FilterRecord*&>(acct->filters.first)) = b;
    if (acct->filters.last == b)
        acct->filters.last = a;
}

void page_command(HWND page, USHORT id)
{
    AcctRecord* acct = page_acct(page);
    if (!acct)
        return;
    LONG sel = selection(page, LST_LIST);
    auto* f = static_cast<FilterRecord*>(handle(page, LST_LIST, sel));
    switch (id)
    {
    case LST_ADD:
        if (!(f = FilterNewFilter(acct, page)))
            return;
        FilterListAppend(acct, f);
        break;
    case LST_MODIFY:
        if (!f || WinDlgBox(HWND_DESKTOP, page, FilterEditDlgProc, NULLHANDLE, FILTER_DLG_EDIT, f) != DID_OK)
            return;
        break;
    case LST_REMOVE:
        if (!f || !UtilsAskOkCancel(page, "Verification", "Are you sure you want to delete the currently selected filter?"))
            return;
        {
            FilterListLock lock(acct);
            unlink_locked(acct, f);
        }
        // Another thread may still evaluate it: the record stays allocated.
        f = nullptr;
        break;
    case LST_UP:
    case LST_DOWN:
        if (!f)
            return;
        page_move(acct, f, id == LST_DOWN ? 1 : -1);
        break;
    default:
        return;
    }
    page_fill(page, acct, f);
    FilterSaveFilters(acct);
}

} // namespace

MRESULT EXPENTRY FilterEditDlgProc(HWND dlg, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg)
    {
    case WM_INITDLG:
        edit_init(dlg, static_cast<FilterRecord*>(PVOIDFROMMP(mp2)));
        return MRFROMLONG(FALSE);
    case WM_CONTROL:
    {
        USHORT id = SHORT1FROMMP(mp1), code = SHORT2FROMMP(mp1);
        if ((id == FLT_SIMPLE || id == FLT_COMPLEX || id == FLT_ALWAYS) && code == BN_CLICKED)
            edit_show_type(dlg, id == FLT_COMPLEX ? FILTER_TYPE_COMPLEX : id == FLT_ALWAYS ? FILTER_TYPE_ALWAYS
                                                                                           : FILTER_TYPE_SIMPLE);
        if (id >= FLT_ACTION && id < (int)FLT_ACTION + (int)FILTER_ACTIONS && code == CBN_LBSELECT)
            filter_dlg_action_changed(dlg, id);
        return MRFROMLONG(0);
    }
    case WM_HELP:
        help(FLT_HELP_PANEL);
        return MRFROMLONG(0);
    case WM_COMMAND:
        if (SHORT1FROMMP(mp1) == DID_OK)
        {
            auto* f = static_cast<FilterRecord*>(WinQueryWindowPtr(dlg, QWL_USER));
            if (f && edit_store(dlg, f))
                WinDismissDlg(dlg, DID_OK);
            return MRFROMLONG(0);
        }
        break;
    default:
        break;
    }
    return WinDefDlgProc(dlg, msg, mp1, mp2);
}

FilterRecord* FilterNewFilter(AcctRecord* acct, HWND owner)
{
    FilterRecord* f = filter_alloc_record();
    if (!f)
        return nullptr;
    UtilsStrReplace(&f->description, "New Filter");
    AcctRecord* before = g_dlg_acct;
    g_dlg_acct = acct;
    ULONG r = WinDlgBox(HWND_DESKTOP, owner, FilterEditDlgProc, NULLHANDLE, FILTER_DLG_EDIT, f);
    g_dlg_acct = before;
    if (r != DID_OK)
    {
        filter_free_record(f);
        return nullptr;
    }
    return f;
}

MRESULT EXPENTRY FilterListDlgProc(HWND page, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg)
    {
    case WM_INITDLG:
    {
        auto* acct = static_cast<AcctRecord*>(PVOIDFROMMP(mp2));
        WinSetWindowPtr(page, QWL_USER, acct);
        g_dlg_acct = acct;
        set_check(page, LST_ENABLE_UP, acct && acct->filters.enabled);
        if (acct)
            page_fill(page, acct, nullptr);
        return MRFROMLONG(FALSE);
    }
    case WM_USER:
        if (AcctRecord* acct = page_acct(page))
            acct->filters.enabled = checked(page, LST_ENABLE_UP) ? 1 : 0;
        return MRFROMLONG(0);
    case WM_CONTROL:
        if (SHORT1FROMMP(mp1) == LST_LIST && SHORT2FROMMP(mp1) == LN_ENTER)
            page_command(page, LST_MODIFY);
        return MRFROMLONG(0);
    case WM_COMMAND:
        page_command(page, SHORT1FROMMP(mp1));
        return MRFROMLONG(0);
    case WM_CHAR:
        if (nb_page_key(page, mp1, mp2))
            return MRFROMLONG(TRUE);
        break;
    case WM_DESTROY:
        g_dlg_acct = nullptr;
        break;
    default:
        break;
    }
    return WinDefDlgProc(page, msg, mp1, mp2);
}

namespace {

// The Builder's choices; one Builder is open at a time (it is modal).
struct BuilderData
{
    FilterRecord* filter;
    int connective; // 1 And, 2 Or
    int field;      // FILTER_BUILD_*
};
BuilderData* g_builder = nullptr;

} // namespace

MRESULT EXPENTRY FilterBuilderDlgProc(HWND dlg, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    auto* f = static_cast<FilterRecord*>(WinQueryWindowPtr(dlg, QWL_USER));
    switch (msg)
    {
    case WM_INITDLG:
        f = static_cast<FilterRecord*>(PVOIDFROMMP(mp2));
        WinSetWindowPtr(dlg, QWL_USER, f);
        WinSendDlgItemMsg(dlg, FLT_DESCRIPTION, EM_SETTEXTLIMIT, MPFROMSHORT(256), MPVOID);
        WinSetDlgItemText(dlg, FLT_DESCRIPTION, f->description ? f->description : "");
        set_check(dlg, FLT_ENABLED, f->enabled != 0);
        set_check(dlg, BLD_OR, true);
        set_check(dlg, (USHORT)((int)BLD_TO + (int)FILTER_BUILD_FROM), true);
        fill_mask(dlg, f);
        filter_dlg_fill_actions(dlg, f);
        UtilsPositionWindow(dlg, 9);
        return MRFROMLONG(FALSE);
    case WM_CONTROL:
    {
        USHORT id = SHORT1FROMMP(mp1);
        if (id >= FLT_ACTION && id < (int)FLT_ACTION + (int)FILTER_ACTIONS && SHORT2FROMMP(mp1) == CBN_LBSELECT)
            filter_dlg_action_changed(dlg, id);
        return MRFROMLONG(0);
    }
    case WM_HELP:
        help(BLD_HELP_PANEL);
        return MRFROMLONG(0);
    case WM_COMMAND:
        if (f && SHORT1FROMMP(mp1) == DID_OK)
        {
            std::string description = text_of(dlg, FLT_DESCRIPTION);
            if (description.empty())
            {
                UtilsErrorBoxTitle("Filter", "You must fill in the description field.", "");
                return MRFROMLONG(0);
            }
            UtilsStrReplace(&f->description, description.c_str());
            f->enabled = checked(dlg, FLT_ENABLED) ? 1 : 0;
            if (g_builder)
            {
                g_builder->connective = checked(dlg, BLD_AND) ? 1 : 2;
                for (int i = 0; i < 5; i++)
                    if (checked(dlg, (USHORT)(BLD_TO + i)))
                        g_builder->field = i;
            }
            f->mask = read_mask(dlg);
            read_actions(dlg, f);
            WinDismissDlg(dlg, DID_OK);
            return MRFROMLONG(0);
        }
        break;
    default:
        break;
    }
    return WinDefDlgProc(dlg, msg, mp1, mp2);
}

void* FilterOnFilterBuilder(MessageList* list, HWND owner)
{
    FilterRecord* result = nullptr;
    AcctRecord* acct = list && list->record && list->record->folder ? list->record->folder->acct : nullptr;
    if (acct)
    {
        BuilderData d{filter_alloc_record(), 2, FILTER_BUILD_FROM};
        if (d.filter)
        {
            UtilsStrReplace(&d.filter->description, "New Filter");
            AcctRecord* before = g_dlg_acct;
            g_dlg_acct = acct;
            g_builder = &d;
            ULONG r = WinDlgBox(HWND_DESKTOP, owner, FilterBuilderDlgProc, NULLHANDLE, FILTER_DLG_BUILDER, d.filter);
            g_builder = nullptr;
            g_dlg_acct = before;
            std::string expression, subject;
            if (r == DID_OK && !filter_build_expression(list, d.field, d.connective, &expression, &subject))
            {
                std::string text = "The message \"" + subject + "\" has no \"" + filter_build_field_name(d.field) +
                                   "\" field.";
                UtilsErrorBoxTitle("Filter Builder", text.c_str(), "");
                r = DID_CANCEL;
            }
            if (r == DID_OK)
            {
                UtilsStrReplace(&d.filter->expression, expression.c_str());
                d.filter->type = FILTER_TYPE_COMPLEX;
                d.filter->complex_flag = 1;
                FilterMarkRebuild(d.filter);
                FilterListAppend(acct, d.filter);
                FilterSaveFilters(acct);
                result = d.filter;
            }
            else
                filter_free_record(d.filter);
        }
    }
    MessageFreeList(list);
    return result;
}
