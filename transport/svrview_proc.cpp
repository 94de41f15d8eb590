// The server view window's procedure: layout, painting, commands, marks, the pop-up menu, the
// fly-over help, closing, and the idle update of its items.
#include "transport/svrview_proc.h"

#include <cstring>

#include "core/cnrrec.h"
#include "core/help.h"
#include "core/log.h"
#include "core/msgbox.h"
#include "core/rbt.h"
#include "core/settings.h"
#include "core/winops.h"
#include "platform/gpi/gpi.h"
#include "platform/pm/pm_ctl.h"
#include "platform/pm/pm_help.h"
#include "platform/pm/pm_menu.h"
#include "platform/prf/prf.h"
#include "store/acct.h"
#include "store/folder_reindex.h"
#include "store/message.h"
#include "transport/pop3.h"
#include "transport/svrview.h"
#include "transport/svrview_internal.h"

namespace {

// Runs the window that lists an account's messages still on the server and lets the user mark,
// transfer and refresh them. SvrViewWndProc receives the messages and hands commands, list notices
// and closing to the helpers, while the refresh and transfer themselves run on worker threads
// started from here. Window and workers meet in the account's view words: a worker sets the busy
// word, the window reads it before touching rows, and Stop is only a word that the worker polls.
// The rows belong to the tree in the client's window data. Closing must end the workers first,
// then free rows, then data, because the workers use both.
PFNWP g_frame_proc = nullptr; // the frame procedure the subclass replaced

HWND list_of(HWND client)
{
    return WinWindowFromID(client, SV_ID_LIST);
}

// Every row of the tree in list order.
template <class F>
void each_row(SvrViewData* d, F f)
{
    // A client without window data is accepted, so messages that arrive after on_destroy has
    // cleared the pointer find no rows and do nothing.
    if (!d || !d->tree)
        return;
    // The callback runs while the list is open, so it may change a row's emphasis or mark but must
    // not add or remove rows.
    RbtList* l = rbt_open_list(d->tree);
    if (!l)
        return;
    while (void* item = rbt_read_list(l))
        f(static_cast<MessageRecord*>(item));
    rbt_close_list(l);
}

// The rectangle of a child in the client's coordinates.
bool child_rect(HWND client, ULONG id, RECTL* r)
{
    // SWP holds a lower left corner and a size, while RECTL wants two corners: a child at 2,25
    // sized 396 by 241 gives 2,25,398,266.
    SWP swp{};
    HWND w = WinWindowFromID(client, id);
    if (!w || !WinQueryWindowPos(w, &swp))
        return false;
    *r = RECTL{swp.x, swp.y, swp.x + swp.cx, swp.y + swp.cy};
    return true;
}

void paint(HWND client)
{
    RECTL update{};
    HPS hps = WinBeginPaint(client, 0, &update);
    if (!hps)
        return;
    RECTL all{};
    WinQueryWindowRect(client, &all);
    WinFillRect(hps, &all, CLR_PALEGRAY);
    for (ULONG id : {(ULONG)SV_ID_LIST, (ULONG)SV_ID_FLYOVER, (ULONG)SV_ID_STATUS})
    {
        RECTL r{};
        if (child_rect(client, id, &r))
            UtilsDraw3DFrame(hps, &r, 1);
    }
    WinEndPaint(hps);
}

// The copy in g_global is updated before the profile is opened, so the running program knows the
// new position even when CORVEL.INI cannot be written.
void save_position(HWND client)
{
    HWND frame = WinQueryWindow(client, QW_PARENT);
    SWP swp{};
    if (!WinQueryWindowPos(frame, &swp))
        return;
    // Both sides are copied as raw bytes, so a change in the size of either one has to stop the
    // build.
    static_assert(sizeof swp == sizeof g_global.svrview_swp);
    std::memcpy(&g_global.svrview_swp, &swp, sizeof swp);
    HINI ini = PrfOpenProfile(NULLHANDLE, "CORVEL.INI");
    if (!ini)
    {
        log_vwrite(1, 3, "SvrViewWndProc: CORVEL.INI cannot be opened; the position is not saved");
        return;
    }
    PrfWriteProfileData(ini, "SVRVIEW", "SWP", &swp, sizeof swp);
    PrfCloseProfile(ini);
}

void help(ULONG msg, ULONG panel)
{
    if (g_help_instance)
        WinSendMsg(g_help_instance, msg, MPFROMLONG(panel), MPFROMSHORT(HM_RESOURCEID));
}

// Closing goes through only when no work is reported. While the account is busy the call just
// records the user's answer and returns, so even after OK the window stays and has to be closed
// again once the worker is done.
void on_close(HWND client)
{
    AcctRecord* acct = svrview_acct(client);
    if (sv_get(acct, SV_W_BUSY))
    {
        int ok = UtilsErrorBox("Remote Control Error",
                               "You cannot close the remote control window while a refresh or transfer is taking "
                               "place.\nOK to stop the transfer.\nCancel to continue the transfer.");
        // Cancel writes 0 and so also withdraws a stop that the worker has not noticed yet. A 1
        // left behind by a worker that finished while the box was up does no harm, since
        // begin_work clears the word.
        sv_set(acct, SV_W_STOP, ok == 1 ? 1 : 0);
        return;
    }
    // A thread may still be starting or finishing (busy is not set yet, or no more): it ends
    // before the view goes. A close asked again meanwhile leaves the closing to this one.
    if (!svrview_end_threads(client))
        return;
    // The word lives in the account, which outlasts the window, and on_destroy does not reset it.
    // Left set, it could make a later view offer a refresh for a transfer of this one.
    sv_set(acct, SV_W_CHANGED, 0);
    if (acct && acct->transient)
        FolderEmptyFolder(acct->transient, 0);
    // The frame is destroyed, not the client alone; the client goes with it as a child and cleans
    // up in on_destroy on WM_DESTROY.
    WinDestroyWindow(WinQueryWindow(client, QW_PARENT));
}

// The view's end (closed, or destroyed with the program): its rows, its data and the account's
// words go.
void on_destroy(HWND client)
{
    SvrViewData* d = svrview_data(client);
    if (!d)
        return;
    // Destroyed without a close (the program's end): no thread may use the rows or the data.
    svrview_end_threads(client);
    // The rows go while the client still leads to its data, because svrview_free_rows is given
    // nothing but the window.
    svrview_free_rows(client);
    WinSetWindowPtr(client, QWL_USER, nullptr);
    for (int w : {SV_W_FRAME, SV_W_CLIENT, SV_W_BUSY, SV_W_STOP, SV_W_FLYOVER})
        sv_set(d->acct, w, 0);
    HWND frame = WinQueryWindow(client, QW_PARENT);
    if (g_hwnd_active_frame == frame)
        g_hwnd_active_frame = 0;
    if (d->popup)
        WinDestroyWindow(d->popup);
    rbt_destroy(d->tree);
    delete d;
    // This comes last: until the handle leaves the ending list, start_worker refuses new threads
    // for it. Leaving it there would also block a later window that happened to get the same
    // handle value.
    svrview_threads_forget(client);
}

void on_list_notice(HWND client, USHORT code, MPARAM mp2)
{
    AcctRecord* acct = svrview_acct(client);
    switch (code)
    {
    case CN_ENTER:
        svrview_mark(client, SV_MARK_MOVE, SV_ICON_MOVE);
        break;
    case CN_EMPHASIS:
    {
        auto* e = static_cast<PNOTIFYRECORDEMPHASIS>(PVOIDFROMMP(mp2));
        // The mask says which emphasis changed and the record's attributes say what it is now.
        // Both are tested so that only a row becoming selected counts, not one losing its
        // selection.
        if (e && e->pRecord && (e->fEmphasisMask & CRA_SELECTED) && (e->pRecord->flRecordAttr & CRA_SELECTED) &&
            sv_get(acct, SV_W_CHANGED))
        {
            // Cleared before the question is shown, so further selection notices do not ask again,
            // and a No holds until another transfer sets the word.
            sv_set(acct, SV_W_CHANGED, 0);
            if (UtilsAskYesNo(client, "Remote Control Transfer", "Should a Refresh List be initiated?", 0) == 1)
                svrview_start_refresh(client);
        }
        break;
    }
    case CN_CONTEXTMENU:
        svrview_on_context_menu(mp2, client);
        break;
    default:
        break;
    }
}

} // namespace

// Window coordinates start at the bottom left. With a client of 400 by 300 the text fields stand
// at y 3 to 18, the list at 25 to 266 and the buttons at 269 to 297; the fly-over field spans x 7
// to 196 and the status field 203 to 393.
void svrview_layout(HWND client)
{
    RECTL r{};
    WinQueryWindowRect(client, &r);
    LONG w = r.xRight - r.xLeft, h = r.yTop - r.yBottom;
    auto place = [&](ULONG id, LONG x, LONG y, LONG cx, LONG cy) {
        // A very small window would give negative sizes, for example 40 - 59 = -19 for the list's
        // height, so these become 0.
        if (HWND c = WinWindowFromID(client, id))
            WinSetWindowPos(c, HWND_TOP, x, y, cx > 0 ? cx : 0, cy > 0 ? cy : 0, SWP_MOVE | SWP_SIZE);
    };
    place(SV_ID_LIST, 2, 25, w - 4, h - 59);
    const ULONG buttons[] = {SV_CMD_REFRESH,     SV_CMD_TRANSFER,      SV_CMD_MARK_MOVE, SV_CMD_MARK_COPY,
                             SV_CMD_MARK_DELETE, SV_CMD_HELP_GENERAL, SV_CMD_STOP};
    // Buttons are 28 wide, so a step of 28 puts neighbours edge to edge and a step of 33 leaves a
    // gap of 5 between groups.
    const LONG xs[] = {2, 30, 63, 91, 119, 152, 185};
    for (int i = 0; i < 7; i++)
        place(buttons[i], xs[i], h - 31, 28, 28);
    place(SV_ID_FLYOVER, 7, 3, w / 2 - 11, 15);
    place(SV_ID_STATUS, w / 2 + 3, 3, w / 2 - 10, 15);
}

// Works as a toggle for each selected row on its own. With Move chosen, selected rows marked Move,
// none and Delete end as none, Move and Move.
void svrview_mark(HWND client, int action, int icon)
{
    (void)icon;
    // The threads change the rows while busy.
    if (sv_get(svrview_acct(client), SV_W_BUSY))
        return;
    SvrViewData* d = svrview_data(client);
    each_row(d, [&](MessageRecord* row) {
        if (row->core.flRecordAttr & CRA_SELECTED)
            svrview_set_mark(row, row->status == action ? SV_MARK_NONE : action);
    });
    UtilsRecordInvalidate(list_of(client), nullptr, 0, 1);
}

void svrview_select_all(HWND client)
{
    HWND cnr = list_of(client);
    // The list is hidden during the loop so that it does not redraw for every row whose emphasis
    // changes.
    WinShowWindow(cnr, FALSE);
    each_row(svrview_data(client), [&](MessageRecord* row) {
        WinSendMsg(cnr, CM_SETRECORDEMPHASIS, MPFROMP(&row->core), MPFROM2SHORT(TRUE, CRA_SELECTED));
    });
    WinShowWindow(cnr, TRUE);
}

// Nothing is interrupted here. The workers look at the word between headers or messages, and
// begin_work resets it, so a stop asked while idle does not affect the next run.
void svrview_on_stop(HWND client)
{
    sv_set(svrview_acct(client), SV_W_STOP, 1);
}

void svrview_on_count(HWND client)
{
    PopShowCountStartThread(client, svrview_acct(client), svrview_count_status_cb);
}

void svrview_on_fly_over(HWND client, ULONG id)
{
    AcctRecord* acct = svrview_acct(client);
    // Pointer messages keep coming while the mouse moves over one control; the remembered id keeps
    // the text from being set again each time.
    if ((ULONG)sv_get(acct, SV_W_FLYOVER) == id)
        return;
    sv_set(acct, SV_W_FLYOVER, (int)id);
    const char* text = " The account is now under remote control";
    switch (id)
    {
    case SV_CMD_REFRESH: text = " Connect to the server and refresh the header list"; break;
    case SV_CMD_TRANSFER: text = " Start the selected operations"; break;
    case SV_CMD_MARK_MOVE: text = " Mark to retrieve the selected message(s)"; break;
    case SV_CMD_MARK_COPY: text = " Mark to copy the selected message(s)"; break;
    case SV_CMD_MARK_DELETE: text = " Mark to delete the selected message(s)"; break;
    case SV_CMD_HELP_GENERAL: text = " Open help for the remote control window"; break;
    case SV_CMD_STOP: text = " Stop current Transfer"; break;
    default: break;
    }
    WinSetDlgItemText(client, SV_ID_FLYOVER, text);
}

// Source emphasis shows what the menu was opened on. Leftovers are removed first; then a click on
// a selected row emphasises the whole selection, a click on an unselected row only that row, and a
// click on empty space (null record) none.
void svrview_on_context_menu(MPARAM mp2, HWND client)
{
    HWND cnr = list_of(client);
    auto* under = static_cast<MessageRecord*>(PVOIDFROMMP(mp2));
    SvrViewData* d = svrview_data(client);
    each_row(d, [&](MessageRecord* row) {
        if (row->core.flRecordAttr & CRA_SOURCE)
            WinSendMsg(cnr, CM_SETRECORDEMPHASIS, MPFROMP(&row->core), MPFROM2SHORT(FALSE, CRA_SOURCE));
    });
    if (under && (under->core.flRecordAttr & CRA_SELECTED))
        each_row(d, [&](MessageRecord* row) {
            if (row->core.flRecordAttr & CRA_SELECTED)
                WinSendMsg(cnr, CM_SETRECORDEMPHASIS, MPFROMP(&row->core), MPFROM2SHORT(TRUE, CRA_SOURCE));
        });
    else if (under)
        WinSendMsg(cnr, CM_SETRECORDEMPHASIS, MPFROMP(&under->core), MPFROM2SHORT(TRUE, CRA_SOURCE));
    // Loaded once and kept in the window data, which is why the item states below are set anew at
    // each opening; on_destroy destroys the menu.
    if (d && !d->popup)
        d->popup = WinLoadMenu(client, NULLHANDLE, SV_ID_POPUP);
    HWND menu = d ? d->popup : 0;
    if (!menu)
        return;
    for (ULONG id : {SV_POP_MARK_MOVE, SV_POP_MARK_COPY, SV_POP_MARK_DELETE})
        WinSendMsg(menu, MM_SETITEMATTR, MPFROM2SHORT(id, TRUE), MPFROM2SHORT(MIA_DISABLED, under ? 0 : MIA_DISABLED));
    POINTL p{};
    // The position is in desktop coordinates, matching the desktop as the menu's parent, while the
    // client is its owner and so gets the commands and WM_MENUEND.
    WinQueryPointerPos(HWND_DESKTOP, &p);
    WinPopupMenu(HWND_DESKTOP, client, menu, p.x, p.y, under ? SV_POP_MARK_MOVE : SV_CMD_REFRESH,
                 PU_HCONSTRAIN | PU_VCONSTRAIN | PU_MOUSEBUTTON1 | PU_MOUSEBUTTON2 | PU_KEYBOARD | PU_SELECTITEM);
}

// Completes end_work, which turns only Refresh and Transfer back on: the mark and select items
// return here once the account is idle and a row is selected.
void SvrViewUpdateMenu(HWND frame)
{
    if (!frame)
        return;
    HWND client = WinWindowFromID(frame, FID_CLIENT);
    AcctRecord* acct = svrview_acct(client);
    if (!acct)
        return;
    PRECORDCORE sel = (PRECORDCORE)PVOIDFROMMR(
        WinSendMsg(list_of(client), CM_QUERYRECORDEMPHASIS, MPFROMP(CMA_FIRST), MPFROMSHORT(CRA_SELECTED)));
    // The query answers null when no row is selected and -1 on an error; both leave the items off.
    int on = !sv_get(acct, SV_W_BUSY) && sel && sel != (PRECORDCORE)-1;
    for (ULONG id : {SV_CMD_MARK_MOVE, SV_CMD_MARK_COPY, SV_CMD_MARK_DELETE, SV_CMD_SELECT_ALL})
        UtilsEnableMenuItem(frame, id, on);
}

MRESULT EXPENTRY SvrViewFrameProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_FOCUSCHANGE)
    {
        if (SHORT1FROMMP(mp2))
            g_hwnd_active_frame = hwnd;
        else if (g_hwnd_active_frame == hwnd)
            g_hwnd_active_frame = 0;
    }
    return g_frame_proc ? g_frame_proc(hwnd, msg, mp1, mp2) : WinDefFrameProc(hwnd, msg, mp1, mp2);
}

void svrview_frame_subclass(HWND frame)
{
    PFNWP old = WinSubclassWindow(frame, SvrViewFrameProc);
    // One saved procedure serves all the view frames. Subclassing a frame a second time returns
    // SvrViewFrameProc itself, and saving that would make it call itself without end.
    if (old && old != SvrViewFrameProc)
        g_frame_proc = old;
}

MRESULT EXPENTRY SvrViewWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg)
    {
    case WM_SIZE:
        svrview_layout(hwnd);
        return 0;
    case WM_PAINT:
        paint(hwnd);
        return 0;
    case WM_CLOSE:
        on_close(hwnd);
        return 0;
    case SV_WM_HEADER_STATUS:
        svrview_on_header_status(hwnd);
        return 0;
    // The refresh thread sends this and waits, so the old rows are gone before it builds new ones.
    case SV_WM_FREE_ROWS:
        svrview_free_rows(hwnd);
        return 0;
    case WM_DESTROY:
        on_destroy(hwnd);
        break;
    case WM_COMMAND:
        switch (SHORT1FROMMP(mp1))
        {
        // Posted rather than called, so the command finishes first and the exit takes the same
        // path as closing the window.
        case SV_CMD_EXIT: WinPostMsg(hwnd, WM_CLOSE, MPVOID, MPVOID); break;
        case SV_CMD_SAVE_POS: save_position(hwnd); break;
        case SV_CMD_HELP_INDEX: help(HM_HELP_INDEX, 0); break;
        case SV_CMD_HELP_CONTENTS: help(HM_HELP_CONTENTS, 0); break;
        case SV_CMD_HELP_GENERAL: help(HM_DISPLAY_HELP, 4000); break;
        case SV_CMD_HELP_USING: help(HM_DISPLAY_HELP, 0); break;
        case SV_CMD_HELP_KEYS: help(HM_DISPLAY_HELP, 20000); break;
        case SV_CMD_COUNT: svrview_on_count(hwnd); break;
        case SV_CMD_REFRESH: svrview_start_refresh(hwnd); break;
        case SV_CMD_TRANSFER: svrview_start_transfer(hwnd); break;
        case SV_CMD_MARK_MOVE:
        case SV_POP_MARK_MOVE: svrview_mark(hwnd, SV_MARK_MOVE, SV_ICON_MOVE); break;
        case SV_CMD_MARK_COPY:
        case SV_POP_MARK_COPY: svrview_mark(hwnd, SV_MARK_COPY, SV_ICON_COPY); break;
        case SV_CMD_MARK_DELETE:
        case SV_POP_MARK_DELETE: svrview_mark(hwnd, SV_MARK_DELETE, SV_ICON_DELETE); break;
        case SV_CMD_SELECT_ALL:
        case SV_POP_SELECT_ALL: svrview_select_all(hwnd); break;
        case SV_CMD_STOP:
        case SV_POP_STOP: svrview_on_stop(hwnd); break;
        default: break;
        }
        return 0;
    case WM_CONTROL:
        if (SHORT1FROMMP(mp1) == SV_ID_LIST)
            on_list_notice(hwnd, SHORT2FROMMP(mp1), mp2);
        else if (SHORT2FROMMP(mp1) == BN_PAINT)
        {
            UtilsDrawBitmapButton(SHORT1FROMMP(mp1), static_cast<const USERBUTTON*>(PVOIDFROMMP(mp2)), 28);
            return MRFROMLONG(TRUE);
        }
        return 0;
    // Takes back the source emphasis given by svrview_on_context_menu. Menus that set none pass
    // through here without effect.
    case WM_MENUEND:
    {
        HWND cnr = list_of(hwnd);
        each_row(svrview_data(hwnd), [&](MessageRecord* row) {
            if (row->core.flRecordAttr & CRA_SOURCE)
                WinSendMsg(cnr, CM_SETRECORDEMPHASIS, MPFROMP(&row->core), MPFROM2SHORT(FALSE, CRA_SOURCE));
        });
        break;
    }
    case WM_CONTROLPOINTER:
        svrview_on_fly_over(hwnd, SHORT1FROMMP(mp1));
        break;
    case WM_CHAR:
        // Only the key press counts, since the release arrives as a WM_CHAR too. Tab in either
        // direction leads to the list.
        if (!(SHORT1FROMMP(mp1) & KC_KEYUP) && (SHORT2FROMMP(mp2) == VK_TAB || SHORT2FROMMP(mp2) == VK_BACKTAB))
            WinSetFocus(HWND_DESKTOP, list_of(hwnd));
        break;
    default:
        break;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}
