// The server view window ("Remote Control"): opening it, its list and columns, its status
// field, the rows and their order.
#include "transport/svrview.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <utility>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/cnrrec.h"
#include "core/icons.h"
#include "core/log.h"
#include "core/rbt.h"
#include "core/sem.h"
#include "core/settings.h"
#include "core/winops.h"
#include "platform/pm/pm_ctl.h"
#include "platform/pm/pm_presparam.h"
#include "store/acct.h"
#include "store/acct_load.h"
#include "store/folder.h"
#include "store/folder_reindex.h"
#include "store/message.h"
#include "store/message_columns.h"
#include "transport/svrview_internal.h"
#include "transport/svrview_proc.h"

namespace {

// Stays null until svrview_sort_mutex_make has run, which SvrView does for each window it builds.
SemRecord* g_sort_mutex = nullptr;
int g_sort_column = 0; // the comparator's settings (under the sort mutex)
int g_sort_order = 0;

// The tool buttons in their order, with their x positions.
const struct
{
    ULONG id;
    // Left edge of the button. create_controls makes each one 28 wide, so 2 and 30 touch, while 30
    // and 63 leave a gap of 5 that sets off a group.
    LONG x;
} kButtons[] = {{SV_CMD_REFRESH, 2},       {SV_CMD_TRANSFER, 30},   {SV_CMD_MARK_MOVE, 63}, {SV_CMD_MARK_COPY, 91},
                {SV_CMD_MARK_DELETE, 119}, {SV_CMD_HELP_GENERAL, 152}, {SV_CMD_STOP, 185}};

void set_colours(HWND hwnd, SettingsRgb fore, SettingsRgb back, const char* font)
{
    long f = settings_rgb_value(fore), b = settings_rgb_value(back);
    WinSetPresParam(hwnd, PP_FOREGROUNDCOLOR, sizeof f, &f);
    WinSetPresParam(hwnd, PP_BACKGROUNDCOLOR, sizeof b, &b);
    // A null or empty font leaves the control's inherited font alone. The length passed includes
    // the terminating zero.
    if (font && *font)
        WinSetPresParam(hwnd, PP_FONTNAMESIZE, (ULONG)std::strlen(font) + 1, (PVOID)font);
}

// The list with its columns; the icon columns take icons 16 and 34 as their titles.
HWND create_container(HWND client)
{
    HWND cnr = WinCreateWindow(client, WC_CONTAINER, "Messages",
                               WS_VISIBLE | CCS_EXTENDSEL | CCS_READONLY | CCS_MINIICONS | CCS_MINIRECORDCORE, 0, 0, 0,
                               0, client, HWND_TOP, SV_ID_LIST, nullptr, nullptr);
    if (!cnr)
        return 0;
    set_colours(cnr, g_global.messforergb, g_global.messbackrgb, g_global.messfont);
    CNRINFO info{};
    info.cb = sizeof info;
    info.flWindowAttr = CV_DETAIL | CV_MINI | CA_DETAILSVIEWTITLES;
    WinSendMsg(cnr, CM_SETCNRINFO, MPFROMP(&info), MPFROMLONG(CMA_FLWINDOWATTR));
    // Text titles keep the main list's alignment: a centred title of a column wider than its pane
    // would stand out of sight.
    MessageInsertColumns(cnr, g_global.coldata, SETTINGS_COLDATA, g_global.splitpos, 0, 0, "svrview_create_container");
    for (PFIELDINFO fi = (PFIELDINFO)PVOIDFROMMR(WinSendMsg(cnr, CM_QUERYDETAILFIELDINFO, MPVOID, MPFROMSHORT(CMA_FIRST)));
         fi && fi != (PFIELDINFO)-1;
         fi = (PFIELDINFO)PVOIDFROMMR(WinSendMsg(cnr, CM_QUERYDETAILFIELDINFO, MPFROMP(fi), MPFROMSHORT(CMA_NEXT))))
    {
        // The column's code travels in pUserData. Codes 1 and 2 are the icon columns; the others
        // keep their text titles.
        intptr_t code = (intptr_t)fi->pUserData;
        if (code == 1 || code == 2)
        {
            // Without this flag the container would read pTitleData as a string pointer instead of
            // an icon handle.
            fi->flTitle |= CFA_BITMAPORICON;
            fi->pTitleData = (PVOID)(uintptr_t)IconsGet(code == 1 ? 16 : 34);
        }
    }
    // The FIELDINFO structures were changed in place, and the container takes up such changes only
    // when told to.
    WinSendMsg(cnr, CM_INVALIDATEDETAILFIELDINFO, MPVOID, MPVOID);
    return cnr;
}

void create_controls(HWND client)
{
    create_container(client);
    for (const auto& b : kButtons)
        WinCreateWindow(client, WC_BUTTON, "", WS_VISIBLE | BS_USERBUTTON | BS_NOPOINTERFOCUS, b.x, 0, 28, 28, client,
                        HWND_TOP, b.id, nullptr, nullptr);
    // Both fields are made with zero size; SvrView calls svrview_layout after the frame has been
    // sized and shown.
    const struct
    {
        ULONG id;
        const char* text;
    } fields[] = {{SV_ID_FLYOVER, " Your account is now under remote control"}, {SV_ID_STATUS, " Transfer status: Idle"}};
    for (const auto& f : fields)
    {
        HWND s = WinCreateWindow(client, WC_STATIC, f.text, WS_VISIBLE | SS_TEXT | DT_LEFT | DT_VCENTER, 0, 0, 0, 0,
                                 client, HWND_TOP, f.id, nullptr, nullptr);
        set_colours(s, g_global.statusforergb, g_global.statusbackrgb, g_global.statusfont);
    }
}

} // namespace

// Atomic read of one word of the account's view state; the words hold window handles as well as
// flags. A null account reads as 0, the same as "no window" or "not set".
int sv_get(AcctRecord* acct, int word)
{
    return acct ? __atomic_load_n(&acct->server_view[word], __ATOMIC_SEQ_CST) : 0;
}

void sv_set(AcctRecord* acct, int word, int value)
{
    if (acct)
        __atomic_store_n(&acct->server_view[word], value, __ATOMIC_SEQ_CST);
}

SvrViewData* svrview_data(HWND client)
{
    return client ? static_cast<SvrViewData*>(WinQueryWindowPtr(client, QWL_USER)) : nullptr;
}

// The account hangs on the frame's user word and SvrViewData on the client's, so this goes through
// the parent. Passing the frame itself would look in the wrong window.
AcctRecord* svrview_acct(HWND client)
{
    HWND frame = client ? WinQueryWindow(client, QW_PARENT) : 0;
    return frame ? static_cast<AcctRecord*>(WinQueryWindowPtr(frame, QWL_USER)) : nullptr;
}

HWND svrview_client_of(AcctRecord* acct)
{
    return (HWND)(ULONG)sv_get(acct, SV_W_CLIENT);
}

// The menu belongs to the frame, hence the step from the client to its parent.
void svrview_enable(HWND client, ULONG id, int enable)
{
    if (client)
        UtilsEnableMenuItem(WinQueryWindow(client, QW_PARENT), id, enable);
}

SemRecord* svrview_sort_mutex()
{
    return g_sort_mutex;
}

void svrview_sort_mutex_make()
{
    static std::once_flag once;
    std::call_once(once, [] { MutexCreate(&g_sort_mutex, nullptr); });
}

// Call with the sort mutex held: svrview_compare reads both values on every comparison, and a
// change in the middle of a sort would mix two orders. A tree filled under the old settings is not
// reordered by this.
void svrview_set_sort(int column, int order)
{
    g_sort_column = column;
    g_sort_order = order;
}

// Takes pointers to record pointers, as qsort passes them. Column 2 compares subject, index time,
// arrival time and server number in turn; column 1 starts at index time; any other column uses the
// server number alone.
int svrview_compare(const void* pa, const void* pb)
{
    const MessageRecord* a = pa ? *static_cast<MessageRecord* const*>(pa) : nullptr;
    const MessageRecord* b = pb ? *static_cast<MessageRecord* const*>(pb) : nullptr;
    // Null records are settled before the swap below, so they come first in both directions.
    if (!a)
        return b ? -1 : 0;
    if (!b)
        return 1;
    if (a == b)
        return 0;
    // Swapping the operands reverses the tie-breaks too. With column 0 and server numbers 3 and 7
    // the result is 3 - 7 = -4; with order 1 it becomes 7 - 3 = 4.
    if (g_sort_order == 1)
        std::swap(a, b);
    int c = 0;
    if (g_sort_column == 2)
        c = strcasecmp(message_norm_subject(const_cast<MessageRecord*>(a)),
                       message_norm_subject(const_cast<MessageRecord*>(b)));
    if (c == 0 && (g_sort_column == 1 || g_sort_column == 2))
    {
        c = (int)std::difftime(message_index_time(a), message_index_time(b));
        if (c == 0)
            c = (int)std::difftime(message_arrival_time(a), message_arrival_time(b));
    }
    if (c == 0)
        c = message_server_number(a) - message_server_number(b);
    return c;
}

int svrview_tree_compare(const void* key, const void* item, void* context)
{
    (void)context;
    // The tree hands over the records themselves, so their addresses are taken to give
    // svrview_compare the extra level of pointer it expects.
    return svrview_compare(&key, &item);
}

// Marks 1, 2 and 3 stand for move, copy and delete. Any other value is still stored as the status
// but clears the icon. Only the record changes; nothing is sent to the list here.
void svrview_set_mark(MessageRecord* row, int mark)
{
    if (!row)
        return;
    row->status = mark;
    static const int kIcons[] = {0, SV_ICON_MOVE, SV_ICON_COPY, SV_ICON_DELETE};
    row->status_icon = mark >= 1 && mark <= 3 ? IconsGet(kIcons[mark]) : 0;
    row->status_icon_number = mark >= 1 && mark <= 3 ? kIcons[mark] : 0;
}

void svrview_free_rows(HWND client)
{
    SvrViewData* d = svrview_data(client);
    HWND cnr = WinWindowFromID(client, SV_ID_LIST);
    // The tree is emptied before the rows are freed, so that it keeps no pointers to dead records,
    // and this happens even when the list window is missing.
    if (d && d->tree)
        rbt_clear(d->tree);
    if (!cnr)
        return;
    // Each row is still the anchor for the CMA_NEXT query after MessageDeleteFreeMem, so that call
    // must leave the record itself in place. A result of -1 is the container's error value and
    // ends the walk.
    for (PRECORDCORE r = (PRECORDCORE)PVOIDFROMMR(WinSendMsg(cnr, CM_QUERYRECORD, MPVOID, MPFROM2SHORT(CMA_FIRST, CMA_ITEMORDER)));
         r && r != (PRECORDCORE)-1;
         r = (PRECORDCORE)PVOIDFROMMR(WinSendMsg(cnr, CM_QUERYRECORD, MPFROMP(r), MPFROM2SHORT(CMA_NEXT, CMA_ITEMORDER))))
        MessageDeleteFreeMem(reinterpret_cast<MessageRecord*>(r));
    // A count of 0 means all records; CMA_FREE releases the record memory that the loop left
    // standing.
    WinSendMsg(cnr, CM_REMOVERECORD, MPVOID, MPFROM2SHORT(0, CMA_FREE | CMA_INVALIDATE));
}

int svrview_status_cb(const char* text, AcctRecord* acct)
{
    SvrViewSetStatus(svrview_client_of(acct), text);
    return 1;
}

int svrview_count_status_cb(const char* text, AcctRecord* acct)
{
    return svrview_status_cb(text, acct);
}

// Stores the progress and posts at most one message until the window has handled it. If headers 5,
// 6 and 7 arrive before then, one message is queued and the status shows 7. A k of 0 or less is
// stored without posting.
void svrview_show_header(HWND client, int k, int n)
{
    SvrViewData* d = svrview_data(client);
    if (!d)
        return;
    d->header_n = n;
    d->header_k = k;
    if (k > 0 && !d->header_posted.exchange(true))
        WinPostMsg(client, SV_WM_HEADER_STATUS, MPVOID, MPVOID);
}

void svrview_on_header_status(HWND client)
{
    SvrViewData* d = svrview_data(client);
    if (!d)
        return;
    // Cleared before the numbers are read: an update arriving after this point posts a new
    // message, so the last count is not lost.
    d->header_posted = false;
    int k = d->header_k, n = d->header_n;
    if (k <= 0)
        return;
    char text[64];
    std::snprintf(text, sizeof text, "Getting Header %d of %d", k, n);
    SvrViewSetStatus(client, text);
}

void SvrViewSetStatus(HWND window, const char* text)
{
    if (window)
        WinSetDlgItemText(window, SV_ID_STATUS, text ? text : "");
}

// Returns a nonzero automatic unchanged without opening anything, and 0 for a null account or a
// failed window; otherwise 1, also when an existing view is just brought to the front.
int SvrView(AcctRecord* acct, int automatic)
{
    if (!acct || automatic)
        return automatic;
    log_vwrite(4, 1, "SvrView: enter");
    if (HWND frame = (HWND)(ULONG)sv_get(acct, SV_W_FRAME))
    {
        WinSetWindowPos(frame, HWND_TOP, 0, 0, 0, 0, SWP_RESTORE | SWP_SHOW | SWP_ACTIVATE | SWP_ZORDER);
        return 1;
    }
    ULONG flags = FCF_TITLEBAR | FCF_SYSMENU | FCF_MENU | FCF_SIZEBORDER | FCF_MINMAX | FCF_SHELLPOSITION |
                  FCF_TASKLIST | FCF_ICON | FCF_ACCELTABLE;
    char title[300];
    // The prefix is 17 characters, so with 255 of the name and the terminator at most 273 bytes
    // are used.
    std::snprintf(title, sizeof title, "Remote Control - %.255s", acct->name ? acct->name : "");
    HWND client = 0;
    // The client finds its account from its first message on: the frame's word is set at once.
    HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "CorvelServerViewWin", title, 0, NULLHANDLE, SV_ID_FRAME,
                                    &client);
    if (!frame || !client)
    {
        // Logged before the frame is destroyed, since that call could replace the last error.
        log_vwrite(1, 5, "SvrView: acct [%s] - the window could not be made [%#lx]", acct->name ? acct->name : "",
                   (unsigned long)WinGetLastError(0));
        if (frame)
            WinDestroyWindow(frame);
        return 0;
    }
    WinSetWindowPtr(frame, QWL_USER, acct);
    auto* data = new SvrViewData{acct, rbt_create(svrview_tree_compare, nullptr, nullptr), 0};
    WinSetWindowPtr(client, QWL_USER, data);
    // From here on another SvrView call for this account finds the window instead of making a
    // second one, and status texts reach the client.
    sv_set(acct, SV_W_FRAME, (int)frame);
    sv_set(acct, SV_W_CLIENT, (int)client);
    svrview_frame_subclass(frame);
    svrview_sort_mutex_make();
    create_controls(client);
    sv_set(acct, SV_W_BUSY, 0);
    sv_set(acct, SV_W_STOP, 0);
    sv_set(acct, SV_W_FLYOVER, 0);
    const SettingsSwp& swp = g_global.svrview_swp;
    // Without a saved size the frame keeps the position the shell gave it through
    // FCF_SHELLPOSITION.
    if (swp.cx > 0 && swp.cy > 0)
        WinSetWindowPos(frame, HWND_TOP, swp.x, swp.y, swp.cx, swp.cy, SWP_MOVE | SWP_SIZE);
    WinSetWindowPos(frame, HWND_TOP, 0, 0, 0, 0, SWP_SHOW | SWP_ACTIVATE | SWP_ZORDER);
    svrview_layout(client);
    svrview_enable(client, SV_CMD_STOP, 0);
    for (ULONG id : {SV_CMD_MARK_MOVE, SV_CMD_MARK_COPY, SV_CMD_MARK_DELETE, SV_CMD_SELECT_ALL})
        svrview_enable(client, id, 0);
    // Started last, when the list, the sort mutex and the cleared busy and stop words are all in
    // place.
    if (sv_get(acct, SV_W_REFRESH_OPEN))
        svrview_start_refresh(client);
    return 1;
}

void SvrViewCloseAll()
{
    for (AcctRecord* a = acct_list_first(); a; a = acct_list_next(a))
        if (HWND frame = (HWND)(ULONG)sv_get(a, SV_W_FRAME))
        {
            // Running threads end first (their sessions cut short); then the view goes.
            if (svrview_end_threads(svrview_client_of(a)))
                WinDestroyWindow(frame);
        }
}
