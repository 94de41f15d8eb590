// The main window's two containers: the folder tree with its single-click expansion and the
// message list with its columns, owner-drawn column, sorting by a title double-click and Select
// All; the subclasses that keep their fonts and colours.
#include <strings.h>

#include <cstddef>
#include <cstdint>

#include "core/cnrrec.h"
#include "core/icons.h"
#include "core/log.h"
#include "core/sem.h"
#include "core/settings.h"
#include "platform/gpi/gpi.h"
#include "platform/pm/pm.h"
#include "store/folder.h"
#include "store/folder_reindex.h"
#include "store/message.h"
#include "store/message_columns.h"
#include "ui/mainwin.h"
#include "ui/mainwin_dnd.h"
#include "ui/mainwin_internal.h"

namespace {

// Creates the folder tree and the message list as containers of the main window and replaces the
// window procedures of both, of the list's two title windows and of the status fields. Each
// replacement acts on a few messages and hands on what it does not answer itself. A click on a
// folder goes through a hit test to an expand or collapse, with a flag in the shared window state
// that keeps one click from toggling twice. A title double-click is mapped to a column code, which
// reorders the current folder's sort keys and re-sorts the list.
constexpr int kCodes = 14;

// The procedures that the subclasses replaced. While one is still null its subclass falls back to
// WinDefWindowProc, which also covers a message that arrives before the result of
// WinSubclassWindow is stored.
PFNWP g_tree_proc = nullptr;
PFNWP g_list_proc = nullptr;
// Index 0 is the left title window and 1 the right, the same numbers that title_proc takes as its
// first argument.
PFNWP g_title_proc[2] = {nullptr, nullptr};
PFNWP g_status_proc = nullptr;
// True while StatusParamProc copies a change to the other status fields, whose own change notices
// must then be neither stored nor copied again.
bool g_status_propagating = false;

// The casts need the record core to lie at the start of MessageRecord. The result is reduced to
// -1, 0 or 1 before it narrows to SHORT, since a plain cast of 65536 would give 0 and report two
// different messages as equal.
SHORT EXPENTRY sort_messages(PRECORDCORE a, PRECORDCORE b, PVOID)
{
    int c = folder_sort(reinterpret_cast<MessageRecord*>(a), reinterpret_cast<MessageRecord*>(b));
    return (SHORT)(c < 0 ? -1 : c > 0 ? 1 : 0);
}

// Decides by the record's own CRA_EXPANDED bit rather than a remembered state, so it stays right
// when the container expanded or collapsed the branch by itself.
void toggle_tree(HWND tree, PRECORDCORE rec)
{
    bool expanded = rec->flRecordAttr & CRA_EXPANDED;
    WinSendMsg(tree, expanded ? CM_COLLAPSETREE : CM_EXPANDTREE, MPFROMP(rec), MPVOID);
}

MRESULT EXPENTRY FoldParamProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    MainWinState& st = mainwin_state();
    switch (msg)
    {
    case WM_SINGLESELECT:
        // A nonzero mp2 leaves the message to the container, and the toggle flag stays as it was.
        if (mp2)
            break;
        // Used up once: the button-up has already expanded or collapsed the folder, and a second
        // toggle would undo it at once.
        if (st.tree_toggled)
        {
            // The click that toggled delivers this too.
            st.tree_toggled = false;
            return (MRESULT)TRUE;
        }
        [[fallthrough]];
    case WM_BUTTON1UP:
    {
        // Cleared before the hit test, so a click that misses every folder text leaves no stale
        // flag to swallow a later select message.
        st.tree_toggled = false;
        // The SHORT casts keep the sign of the coordinates: without them -1 would arrive as 65535.
        PRECORDCORE hit = MainWinTreeHitTest(hwnd, (SHORT)SHORT1FROMMP(mp1), (SHORT)SHORT2FROMMP(mp1));
        if (!hit)
            break;
        toggle_tree(hwnd, hit);
        st.tree_toggled = true;
        // This message does not reach the container's own procedure, so the pointer capture is
        // released here.
        WinSetCapture(HWND_DESKTOP, 0);
        return (MRESULT)TRUE;
    }
    case WM_PRESPARAMCHANGED:
        mainwin_store_presparam(hwnd, LONGFROMMP(mp1), "FOLD");
        break;
    default:
        break;
    }
    return g_tree_proc ? g_tree_proc(hwnd, msg, mp1, mp2) : WinDefWindowProc(hwnd, msg, mp1, mp2);
}

MRESULT EXPENTRY MessParamProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    // There is no return here: the setting is stored and the message still travels on, so the
    // container can apply the new font or colour.
    if (msg == WM_PRESPARAMCHANGED)
        mainwin_store_presparam(hwnd, LONGFROMMP(mp1), "MESS");
    // The drag code is asked before the double-click test and the container; when it claims a
    // message, its answer is final.
    if (MRESULT answer = nullptr; mainwin_list_drag_source(hwnd, msg, mp1, mp2, &answer))
        return answer;
    if (msg == WM_BUTTON1DBLCLK)
    {
        // A double click over a column title belongs to the title window there, also when the
        // screen gives it to the container.
        LONG x = (SHORT)SHORT1FROMMP(mp1), y = (SHORT)SHORT2FROMMP(mp1);
        for (ULONG id : {CID_LEFTCOLTITLEWND, CID_RIGHTCOLTITLEWND})
        {
            SWP t{};
            HWND title = WinWindowFromID(hwnd, id);
            // The title's position is relative to the list, so subtracting it gives the title's
            // own coordinates: x = 250 over a title at 200 is sent on as 50. The right and top
            // edges are excluded, and a title of zero width is skipped.
            if (title && WinQueryWindowPos(title, &t) && t.cx > 0 && x >= t.x && x < t.x + t.cx && y >= t.y &&
                y < t.y + t.cy)
                return WinSendMsg(title, msg, MPFROM2SHORT(x - t.x, y - t.y), mp2);
        }
    }
    return g_list_proc ? g_list_proc(hwnd, msg, mp1, mp2) : WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// The common procedure of both title windows. A double click that finds no column, or comes while
// transient sorting is switched off, goes to the original procedure of the same side.
MRESULT EXPENTRY title_proc(int right, HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_BUTTON1DBLCLK && g_global.folder_sort_transient_enable)
    {
        // The title window is a child of the list, so its parent is the container that knows the
        // columns. The x passed on is relative to the title, as mainwin_column_at expects.
        int code = mainwin_column_at(WinQueryWindow(hwnd, QW_PARENT), right, (SHORT)SHORT1FROMMP(mp1));
        if (code > 0)
        {
            mainwin_folder_sort_set(code);
            return (MRESULT)TRUE;
        }
    }
    PFNWP old = g_title_proc[right];
    return old ? old(hwnd, msg, mp1, mp2) : WinDefWindowProc(hwnd, msg, mp1, mp2);
}

MRESULT EXPENTRY LeftTitleProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    return title_proc(0, hwnd, msg, mp1, mp2);
}

MRESULT EXPENTRY RightTitleProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    return title_proc(1, hwnd, msg, mp1, mp2);
}

MRESULT EXPENTRY StatusParamProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    // The original procedure runs first, so the field already holds the new value when it is
    // queried below.
    MRESULT r = g_status_proc ? g_status_proc(hwnd, msg, mp1, mp2) : WinDefWindowProc(hwnd, msg, mp1, mp2);
    if (msg == WM_PRESPARAMCHANGED && !g_status_propagating)
    {
        ULONG attr = LONGFROMMP(mp1);
        mainwin_store_presparam(hwnd, attr, "STATUS");
        char value[SETTINGS_TEXT_SIZE];
        ULONG found = 0;
        ULONG n = WinQueryPresParam(hwnd, attr, 0, &found, sizeof value, value, 0);
        if (n)
        {
            g_status_propagating = true;
            HWND client = WinQueryWindow(hwnd, QW_PARENT);
            // Setting the value on another field sends that field the same change message. The
            // flag must be up around this loop, or the fields would go on notifying one another.
            for (ULONG id : {MAINWIN_STATUS_LINE, MAINWIN_STATUS_FETCH, MAINWIN_STATUS_SEND})
                if (HWND f = WinWindowFromID(client, id); f && f != hwnd)
                    WinSetPresParam(f, attr, n, value);
            g_status_propagating = false;
        }
    }
    return r;
}

} // namespace

void mainwin_subclass_status(HWND field)
{
    PFNWP old = WinSubclassWindow(field, StatusParamProc);
    // Only the first field's procedure is kept, for all of them, so the fields passed in must
    // share one original procedure. Saving it again for a field already subclassed would make
    // StatusParamProc call itself.
    if (!g_status_proc)
        g_status_proc = old;
}

// Orders the folder tree by text without regard to case. A missing record or text counts as empty
// and sorts first; names that differ only in case compare as equal.
SHORT EXPENTRY MainWinTreeSortCompare(PRECORDCORE r1, PRECORDCORE r2, PVOID)
{
    const char* a = r1 && r1->pszTree ? r1->pszTree : "";
    const char* b = r2 && r2->pszTree ? r2->pszTree : "";
    int c = strcasecmp(a, b);
    return (SHORT)(c < 0 ? -1 : c > 0 ? 1 : 0);
}

// The tree's size follows the splitter: with st.split at 200 and a client 459 high, it is 196 wide
// and 400 high, and the list starts at x = 205. The list is created with no size, so it has to be
// sized later.
void MainWinCreateContainers(HWND client)
{
    MainWinState& st = mainwin_state();
    RECTL rc{};
    WinQueryWindowRect(client, &rc);
    HWND tree = WinCreateWindow(client, WC_CONTAINER, "Accounts",
                                WS_VISIBLE | CCS_READONLY | CCS_MINIICONS | CCS_VERIFYPOINTERS, 2, 27, st.split - 4,
                                std::max<LONG>(rc.yTop - 59, 0), client, HWND_TOP, MAINWIN_CNR_TREE, nullptr, nullptr);
    if (tree)
    {
        CNRINFO info{};
        info.cb = sizeof info;
        info.flWindowAttr = CV_TREE | CA_TREELINE | CV_MINI;
        info.pSortRecord = MainWinTreeSortCompare;
        info.hptrExpanded = IconsGet(15);
        info.hptrCollapsed = IconsGet(14);
        WinSendMsg(tree, CM_SETCNRINFO, MPFROMP(&info), MPFROMLONG(CMA_FLWINDOWATTR | CMA_PSORTRECORD | CMA_TREEICON));
        // Fonts and colours are applied before the subclass is installed, so change messages from
        // this step do not reach FoldParamProc and are not stored again as new settings. The list
        // below keeps the same order.
        mainwin_apply_presparams(tree, g_global.foldfont, &g_global.foldforergb, &g_global.foldbackrgb);
        g_tree_proc = WinSubclassWindow(tree, FoldParamProc);
    }
    HWND list = WinCreateWindow(client, WC_CONTAINER, "Messages",
                                WS_VISIBLE | CCS_READONLY | CCS_MINIICONS | CCS_EXTENDSEL | CCS_MINIRECORDCORE,
                                st.split + 5, 27, 0, 0, client, HWND_TOP, MAINWIN_CNR_LIST, nullptr, nullptr);
    if (!list)
        return;
    MainWinInitMCont(g_global.coldata);
    mainwin_apply_presparams(list, g_global.messfont, &g_global.messforergb, &g_global.messbackrgb);
    g_list_proc = WinSubclassWindow(list, MessParamProc);
    const ULONG ids[2] = {CID_LEFTCOLTITLEWND, CID_RIGHTCOLTITLEWND};
    const PFNWP procs[2] = {LeftTitleProc, RightTitleProc};
    for (int i = 0; i < 2; i++)
    {
        HWND t = WinWindowFromID(list, ids[i]);
        if (!t)
        {
            log_vwrite(1, 5, "MainWinCreateContainers : %s not found",
                       i ? "CID_RIGHTCOLTITLEWND" : "CID_LEFTCOLTITLEWND");
            // A missing title window costs only the sorting by double click on its side; the other
            // one is still subclassed.
            continue;
        }
        g_title_proc[i] = WinSubclassWindow(t, procs[i]);
    }
}

// Needs an array of at least kCodes column codes. Between switching updates off and on again there
// is no early return, and one added there would leave the list frozen.
void mainwin_init_mcont(const int* codes)
{
    HWND cnr = UtilsMainChild(UTILS_CNR_MESSAGES);
    if (!cnr || !codes)
        return;
    MainWinMContEnableUpdate(0);
    CNRINFO info{};
    info.cb = sizeof info;
    info.flWindowAttr = CV_DETAIL | CV_MINI | CA_DETAILSVIEWTITLES;
    WinSendMsg(cnr, CM_SETCNRINFO, MPFROMP(&info), MPFROMLONG(CMA_FLWINDOWATTR));
    SemRecord* mutex = UtilsMainMsgListMutex();
    // The message list's mutex covers just the column change, and a null one is tolerated on both
    // sides of it.
    if (mutex)
        MutexAcquire(mutex, -1);
    MessageInsertColumns(cnr, codes, kCodes, g_global.splitpos, 0, 1, "MainWinInitMCont");
    if (mutex)
        MutexRelease(mutex);
    MainWinMContEnableUpdate(1);
}

// ---------------------------------------------------------------------------------------------
// Sorting by a column title

int mainwin_column_at(HWND list, int right, LONG x)
{
    CNRINFO info{};
    if (!list || !WinSendMsg(list, CM_QUERYCNRINFO, MPFROMP(&info), MPFROMLONG(sizeof info)))
        return -1;
    RECTL view{};
    WinSendMsg(list, CM_QUERYVIEWPORTRECT, MPFROMP(&view), MPFROM2SHORT(CMA_WORKSPACE, right && info.pFieldInfoLast));
    LONG avg = OSWinAverageCharWidth(list);
    // A list scrolled to the right starts its first column left of the visible edge, hence the
    // negative start.
    LONG edge = -view.xLeft;
    bool first = true;
    int pane = 0;
    for (auto* fi = (PFIELDINFO)PVOIDFROMMR(WinSendMsg(list, CM_QUERYDETAILFIELDINFO, MPVOID, MPFROMSHORT(CMA_FIRST)));
         fi && fi != (PFIELDINFO)-1;
         fi = (PFIELDINFO)PVOIDFROMMR(WinSendMsg(list, CM_QUERYDETAILFIELDINFO, MPFROMP(fi), MPFROMSHORT(CMA_NEXT))))
    {
        LONG w = 0;
        if (!(fi->flData & CFA_INVISIBLE))
        {
            // Padding is part of a column's width. With an average character of 8 and two columns
            // of 40, the first ends at 40 + 20 = 60 and the second at 60 + 64 = 124, so x = 70
            // hits the second. Invisible columns add nothing and do not use up the first column's
            // smaller padding.
            w = (LONG)fi->cxWidth + (first ? (5 * avg) / 2 : 3 * avg);
            first = false;
        }
        if (pane == (right ? 1 : 0))
        {
            edge += w;
            if (x < edge)
                return (int)(intptr_t)fi->pUserData;
        }
        // pFieldInfoLast is the last column left of the split bar, so the columns after it belong
        // to the right pane. Without a split the pane stays 0 and a query for the right side ends
        // in -1.
        if (fi == info.pFieldInfoLast)
            pane = 1;
    }
    return -1;
}

void mainwin_folder_sort_set(int code)
{
    int key = MessageColumnSortKey(code);
    if (!g_global.folder_sort_transient_enable || key < 0)
        return;
    FolderRecord* f = g_folder_current;
    if (!f)
        return;
    log_vwrite(4, 1, "mainwin_folder_sort_set: col idx [%2d]", code);
    // Choosing the leading key again reverses the direction; bringing another key to the front
    // leaves the direction as it is.
    if (f->order[0] == key)
        f->descending = !f->descending;
    else
    {
        // A key not found in the order takes the last place, so the shift below drops the last
        // key.
        int at = FOLDER_SORT_KEYS - 1;
        for (int i = 0; i < FOLDER_SORT_KEYS; i++)
            if (f->order[i] == key)
            {
                at = i;
                break;
            }
        // Runs from the back so that no key is overwritten before it is copied. Key 2 in an order
        // starting 3, 1, 2 gives 2, 3, 1: the earlier choices stay as tie-breakers.
        for (int i = at; i > 0; i--)
            f->order[i] = f->order[i - 1];
        f->order[0] = key;
    }
    if (HWND list = UtilsMainChild(UTILS_CNR_MESSAGES))
        WinSendMsg(list, CM_SORTRECORD, MPFROMP(sort_messages), MPVOID);
}

// ---------------------------------------------------------------------------------------------
// The folder tree's single click

namespace {

// Depth-first search of one level of the tree; a null parent stands for the top level. Collapsed
// branches are skipped, as their children are not on the screen.
PRECORDCORE hit_in(HWND tree, PRECORDCORE parent, const POINTL& p)
{
    PRECORDCORE r = (PRECORDCORE)PVOIDFROMMR(
        WinSendMsg(tree, CM_QUERYRECORD, MPFROMP(parent), MPFROM2SHORT(parent ? CMA_FIRSTCHILD : CMA_FIRST, CMA_ITEMORDER)));
    for (; r && r != (PRECORDCORE)-1;
         r = (PRECORDCORE)PVOIDFROMMR(WinSendMsg(tree, CM_QUERYRECORD, MPFROMP(r), MPFROM2SHORT(CMA_NEXT, CMA_ITEMORDER))))
    {
        // CMA_TEXT limits the hit to the folder's text, so a click on the icon is no hit and stays
        // with the container.
        QUERYRECORDRECT q{sizeof q, r, FALSE, CMA_TEXT};
        RECTL rc{};
        if (WinSendMsg(tree, CM_QUERYRECORDRECT, MPFROMP(&rc), MPFROMP(&q)) && p.x >= rc.xLeft && p.x < rc.xRight &&
            p.y >= rc.yBottom && p.y < rc.yTop)
            return r;
        if (r->flRecordAttr & CRA_EXPANDED)
            if (PRECORDCORE hit = hit_in(tree, r, p))
                return hit;
    }
    return nullptr;
}

} // namespace

PRECORDCORE MainWinTreeHitTest(HWND tree, LONG x, LONG y)
{
    return tree ? hit_in(tree, nullptr, POINTL{x, y}) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// The owner-drawn column and Select All

BOOL MainWinDrawItem(HWND, POWNERITEM item)
{
    // FALSE leaves the drawing to the container, here and for columns without CFA_OWNER.
    if (!item || !item->hItem || !item->hps)
        return FALSE;
    auto* info = reinterpret_cast<PCNRDRAWITEMINFO>(item->hItem);
    if (!info->pRecord || !info->pFieldInfo || !(info->pFieldInfo->flData & CFA_OWNER))
        return FALSE;
    auto* msg = reinterpret_cast<MessageRecord*>(info->pRecord);
    bool selected = item->fsState & CRA_SELECTED;
    HPS hps = item->hps;
    // The colours below are RGB values, not colour indexes, so the presentation space is switched
    // to RGB first and back to the default table before returning.
    GpiCreateLogColorTable(hps, 0, LCOLF_RGB, 0, 0, nullptr);
    LONG fore = selected ? WinQuerySysColor(HWND_DESKTOP, SYSCLR_HILITEFOREGROUND, 0)
                         : settings_rgb_value(g_global.messforergb);
    LONG back = selected ? WinQuerySysColor(HWND_DESKTOP, SYSCLR_HILITEBACKGROUND, 0)
                         : settings_rgb_value(g_global.messbackrgb);
    RECTL r = item->rclItem;
    WinFillRect(hps, &r, back);
    if (msg->flags & MSG_F_UNDELETEABLE)
        WinDrawText(hps, -1, "U", &r, fore, back, DT_CENTER | DT_VCENTER);
    GpiCreateLogColorTable(hps, 0, LCOLF_DEFAULT, 0, 0, nullptr);
    return TRUE;
}

void MainWinSelectAll()
{
    FolderRecord* f = g_folder_current;
    HWND list = UtilsMainChild(UTILS_CNR_MESSAGES);
    if (!f || !list)
        return;
    // Repainting is held back while the records are marked one by one.
    WinEnableWindowUpdate(list, FALSE);
    for (auto* r = (PRECORDCORE)PVOIDFROMMR(WinSendMsg(list, CM_QUERYRECORD, MPVOID, MPFROM2SHORT(CMA_FIRST, CMA_ITEMORDER)));
         r && r != (PRECORDCORE)-1;
         r = (PRECORDCORE)PVOIDFROMMR(WinSendMsg(list, CM_QUERYRECORD, MPFROMP(r), MPFROM2SHORT(CMA_NEXT, CMA_ITEMORDER))))
        if (!(r->flRecordAttr & CRA_SELECTED))
            WinSendMsg(list, CM_SETRECORDEMPHASIS, MPFROMP(r), MPFROM2SHORT(TRUE, CRA_SELECTED));
    WinEnableWindowUpdate(list, TRUE);
}
