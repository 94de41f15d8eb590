// The main menu in step with the selection (the idle work of the main window), the menu of
// manual filters, and the account side of the main window: selecting an account in the folder
// tree and its pop-up menu 20000.
#include <cstdio>
#include <cstring>

#include "core/cnrrec.h"
#include "core/log.h"
#include "core/rbt.h"
#include "core/settings.h"
#include "core/winops.h"
#include "store/acct.h"
#include "store/acct_load.h"
#include "store/filter.h"
#include "store/folder.h"
#include "store/message.h"
#include "store/message_bounce.h"
#include "store/message_list.h"
#include "transport/acct_dispatch.h"
#include "ui/mainwin.h"
#include "ui/mainwin_internal.h"
#include "ui/mainwin_preview.h"

namespace {

// Brings the main menu, the matching controls of the client window and the preview pane in line
// with the selected message, folder and account. The update compares a key kept in the shared
// window state with the present one and stops early when nothing in it changed, so it can be run
// over and over. Choosing an account makes it current first, and then rebuilds the title, the
// manual filter items and the status texts from it. The account pop-up keeps its menu and its
// account after opening, because the menu is still in use when the call returns.
int g_manual_filter_items = 0; // items the last fill of the main menu made
HWND g_acct_menu = 0;          // the last account pop-up menu

// The items of "Mark Message as..." that the selection checks.
const USHORT kMarkItems[] = {1066, 1068, 1119, 1115, 1117, 1116, 1114, 1113};

HWND main_menu()
{
    return g_hwnd_main_frame ? WinWindowFromID(g_hwnd_main_frame, FID_MENU) : 0;
}

// Enables or disables the item and the client's control of the same id, touching only what
// changes.
void enable(HWND menu, USHORT id, bool on)
{
    // The menu attribute says disabled, the reverse of the argument. MM_SETITEMATTR takes the mask
    // and then the value, so this one bit changes and a check mark on the item survives.
    USHORT want = on ? 0 : MIA_DISABLED;
    if (menu && (SHORT1FROMMR(WinSendMsg(menu, MM_QUERYITEMATTR, MPFROM2SHORT(id, TRUE), MPFROMSHORT(MIA_DISABLED))) !=
                 want))
        WinSendMsg(menu, MM_SETITEMATTR, MPFROM2SHORT(id, TRUE), MPFROM2SHORT(MIA_DISABLED, want));
    // A control is looked up even without a menu. Comparing with zero turns the window's answer
    // into a plain bool that can be matched against the wanted state.
    if (g_hwnd_main_client)
        if (HWND control = WinWindowFromID(g_hwnd_main_client, id); control && (WinIsWindowEnabled(control) != 0) != on)
            WinEnableWindow(control, on ? TRUE : FALSE);
}

void check(HWND menu, USHORT id, bool on)
{
    USHORT want = on ? MIA_CHECKED : 0;
    if (menu && SHORT1FROMMR(WinSendMsg(menu, MM_QUERYITEMATTR, MPFROM2SHORT(id, TRUE), MPFROMSHORT(MIA_CHECKED))) != want)
        WinSendMsg(menu, MM_SETITEMATTR, MPFROM2SHORT(id, TRUE), MPFROM2SHORT(MIA_CHECKED, want));
}

void set_text(HWND menu, USHORT id, const char* text)
{
    char now[128] = "";
    if (!menu)
        return;
    // The text now in the menu is read back and compared, so an unchanged item is not set again. A
    // text longer than the buffer would always look different and be set on each call.
    WinSendMsg(menu, MM_QUERYITEMTEXT, MPFROM2SHORT(id, sizeof now), MPFROMP(now));
    if (std::strcmp(now, text) != 0)
        WinSendMsg(menu, MM_SETITEMTEXT, MPFROMLONG(id), MPFROMP(text));
}

int account_count()
{
    int n = 0;
    for (AcctRecord* a = acct_list_first(); a; a = acct_list_next(a))
        n++;
    return n;
}

// The account's stored status text, or the idle text before its first transfer.
void show_acct_status(AcctRecord* acct)
{
    char fetch[ACCT_STATUS_TEXT], send[ACCT_STATUS_TEXT];
    // The texts are copied under the account's mutex and shown after its release, so no window
    // call is made while it is held. It is released only if it was really acquired.
    int locked = AcctMtxAcquire(acct);
    std::memcpy(fetch, acct->fetch_status, sizeof fetch);
    std::memcpy(send, acct->send_status, sizeof send);
    if (locked)
        AcctMtxRelease(acct);
    // The copies are raw bytes, so both are terminated here before they are used as strings.
    fetch[sizeof fetch - 1] = send[sizeof send - 1] = 0;
    if (HWND f = UtilsMainChild(MAINWIN_STATUS_FETCH))
        WinSetWindowText(f, *fetch ? fetch : " Fetch status:  Idle");
    if (HWND s = UtilsMainChild(MAINWIN_STATUS_SEND))
        WinSetWindowText(s, *send ? send : " Send status:  Idle");
}

} // namespace

void MainWinUpdateMenus()
{
    MainWinState& st = mainwin_state();
    HWND menu = main_menu();
    HWND list = UtilsMainChild(UTILS_CNR_MESSAGES);
    if (!menu)
        return;
    // 1. The first selected record, its folder and account, the selection's size.
    MessageRecord* rec = nullptr;
    if (list)
    {
        auto* r = (PRECORDCORE)PVOIDFROMMR(WinSendMsg(list, CM_QUERYRECORDEMPHASIS, MPFROMLONG(CMA_FIRST),
                                                      MPFROMSHORT(CRA_SELECTED)));
        // The container answers null when nothing is selected and -1 on an error; both count as no
        // selection.
        if (r && r != (PRECORDCORE)-1)
            rec = reinterpret_cast<MessageRecord*>(r);
    }
    // The folder of the selected record goes before the current folder, and that folder's account
    // before the current account.
    FolderRecord* folder = rec && rec->folder ? rec->folder : g_folder_current.load();
    AcctRecord* acct = folder && folder->acct ? folder->acct : g_acct_current.load();
    long count = rec && folder && folder->selection ? rbt_count(folder->selection) : 0;
    // A selected record counts as one even when its folder's selection tree is missing or still
    // empty.
    if (rec && count == 0)
        count = 1;

    // 2. Folder items, every run.
    for (USHORT id : {1048, 1050, 1046, 1051})
        enable(menu, id, folder != nullptr);
    enable(menu, 1044, folder && folder->deletable);
    enable(menu, 1052, folder && folder->unread > 0);
    enable(menu, 1053, folder && folder->empty_item && !folder->emptying);
    char text[80];
    // A long folder name is cut to fit 80 bytes. That is within the 128 bytes set_text reads back,
    // so the cut text still compares equal the next time.
    std::snprintf(text, sizeof text, "Empty %s", folder && folder->name ? folder->name : "Folder");
    set_text(menu, 1053, text);

    // 3. Nothing more when neither the selection nor the account and its transfers changed (the
    // transfer state and the account list belong to the key, so a fetch that starts or the first
    // account that appears is seen at once).
    int accounts = account_count();
    // Only whether a transfer runs goes into the key: going from one to two transfers leaves stop
    // at 1 and causes no update, while the end of the last one does.
    int stop = acct && (__atomic_load_n(&acct->receiving_count, __ATOMIC_RELAXED) > 0 ||
                        __atomic_load_n(&acct->sending_count, __ATOMIC_RELAXED) > 0);
    if (rec == st.menu_rec && count == st.menu_count && acct == st.menu_acct && accounts == st.menu_acct_count &&
        stop == st.menu_stop)
        return;
    // 4. Remember; Stop Message Transfer.
    st.menu_rec = rec;
    st.menu_count = count;
    st.menu_acct = acct;
    st.menu_acct_count = accounts;
    st.menu_stop = stop;
    enable(menu, ACCT_MENU_STOP_TRANSFER, stop);

    // 5. Account items.
    enable(menu, 1008, accounts > 0);
    for (USHORT id : {1022, 1024, 1600, 1032, 1028, 1137, 1550, 1030, 1280, 1042, 1062})
        enable(menu, id, acct != nullptr);

    // 6. Read or Open.
    bool drafts = acct && folder && folder == acct->drafts && count > 0;
    set_text(menu, 1064, drafts ? "Open\tEnter" : "Read\tEnter");

    // 7. Items for a selection.
    for (USHORT id : {5659, 5662, 5557, 5558, 1082, 19034, 1083, 1085, 1064, 5004, 5006, 5547, 1118, 1090, 1092, 1070,
                      1072, 1084, 1088, 1208})
        enable(menu, id, count > 0);
    enable(menu, 1109, count >= 1 && acct && acct->filters.enabled);
    enable(menu, 1111, count >= 1 && acct && acct->bogo_enable);
    enable(menu, 1112, count >= 1 && acct && acct->bogo_enable);
    enable(menu, 1086, folder && folder->total > 0);

    // 8. One message: its marks and its list headers.
    if (count == 1 && rec)
    {
        // The marks form opposing groups. An unread message of high priority that is neither spam
        // nor undeleteable gets 1068, 1115 and 1113 checked and the other five cleared.
        uint32_t fl = rec->flags;
        enable(menu, 1074, !(fl & MSG_F_UNDELETEABLE));
        check(menu, 1066, !(fl & MSG_F_UNREAD));
        check(menu, 1068, fl & MSG_F_UNREAD);
        check(menu, 1119, fl & MSG_F_UNDELETEABLE);
        check(menu, 1115, fl & MSG_F_HIGH);
        check(menu, 1117, fl & MSG_F_LOW);
        check(menu, 1116, !(fl & (MSG_F_HIGH | MSG_F_LOW)));
        check(menu, 1114, fl & MSG_F_SPAM);
        check(menu, 1113, !(fl & MSG_F_SPAM));
        MessageListMenuEnable(menu, rec, LIST_MENU_MAIN);
    }
    else
    {
        // With several messages no single set of marks applies, so all are cleared, and 1074 is
        // enabled whatever flags the messages carry.
        enable(menu, 1074, count > 0);
        for (USHORT id : kMarkItems)
            check(menu, id, false);
    }

    // 9. The preview pane follows a single selection.
    bool pane = g_hwnd_main_client && WinWindowFromID(g_hwnd_main_client, MAINWIN_PANE);
    // A message already being previewed is not started again, so its running load or mark-read
    // timer is left alone.
    if (pane && count == 1 && rec && rec != st.previewed)
    {
        st.previewed = rec;
        mainwin_preview_start(rec);
    }
    else if (st.previewed && !(pane && count == 1))
    {
        mainwin_preview_cancel();
        // Forgetting the message lets the same one start a new preview when it is selected again.
        st.previewed = nullptr;
    }
}

// Drops the window's references to a message. The pointer is only compared here, never followed.
// Clearing menu_rec matters because a new record at the same address would otherwise pass for the
// old one and leave the menu as it was.
void mainwin_preview_forget(MessageRecord* msg)
{
    MainWinState& st = mainwin_state();
    if (st.previewed == msg)
        st.previewed = nullptr;
    if (st.menu_rec == msg)
        st.menu_rec = nullptr;
    if (st.view && st.view->record == msg)
        mainwin_preview_release();
}

// Fills the filter submenu of the main menu or, with popup set, of a pop-up menu. The two use
// separate id ranges, from 60000 and from 62000. Only the main menu is emptied first; for a pop-up
// the items are simply added, so it should arrive without any.
void MainWinFillManualFilterMenu(HWND menu, int popup)
{
    const ULONG base = popup ? 62000 : 60000;
    const ULONG more_id = popup ? MAINWIN_FILTER_MORE + 2000 : MAINWIN_FILTER_MORE;
    MENUITEM mi{};
    if (!menu || !WinSendMsg(menu, MM_QUERYITEM, MPFROM2SHORT(popup ? 19024 : MAINWIN_MENU_FILTERS, TRUE), MPFROMP(&mi)) ||
        !(mi.afStyle & MIS_SUBMENU) || !mi.hwndSubMenu)
        return;
    HWND sub = mi.hwndSubMenu;
    if (!popup)
    {
        // The items of the last fill, the "More..." submenus that held the surplus included.
        for (int i = 0; i < g_manual_filter_items; i++)
            WinSendMsg(sub, MM_DELETEITEM, MPFROM2SHORT(base + i, TRUE), MPVOID);
        // The nested submenus all carry the same id, so deletion repeats until a query finds none.
        while (WinSendMsg(sub, MM_QUERYITEM, MPFROM2SHORT(more_id, TRUE), MPFROMP(&mi)))
            WinSendMsg(sub, MM_DELETEITEM, MPFROM2SHORT(more_id, TRUE), MPVOID);
        g_manual_filter_items = 0;
    }
    AcctRecord* acct = g_acct_current;
    // This test comes after the clearing, so the main menu loses its old filters even when no
    // account is current.
    if (!acct)
        return;
    LONG height = 0;
    LONG limit = UtilsScreenTextLines(sub, &height);
    HWND target = sub;
    LONG in_target = LONGFROMMR(WinSendMsg(sub, MM_QUERYITEMCOUNT, MPVOID, MPVOID));
    int n = 0;
    for (FilterRecord* f = FilterListFirst(acct); f; f = f->next)
    {
        if (!(f->mask & FILTER_MASK_MANUAL))
            continue;
        // With a limit of 40 and 2 items already there, 38 filters fit; the next one opens a
        // submenu that takes 40 more before another is nested in it. A limit of zero or less turns
        // the splitting off.
        if (limit > 0 && in_target >= limit)
        {
            HWND more = WinLoadMenu(HWND_OBJECT, 0, 4900);
            // The filters left over are not listed, but those already inserted are still counted
            // below, so the next fill can remove them.
            if (!more)
                break;
            WinSendMsg(more, MM_DELETEITEM, MPFROM2SHORT(100, FALSE), MPVOID);
            MENUITEM item{MIT_END, MIS_TEXT | MIS_SUBMENU, 0, (USHORT)more_id, more, 0};
            WinSendMsg(target, MM_INSERTITEM, MPFROMP(&item), MPFROMP("More..."));
            target = more;
            in_target = 0;
        }
        // The id is the base plus the position among the manual filters. A disabled one is greyed
        // but still takes a number, so whoever maps an id back to a filter must count it too.
        MENUITEM item{MIT_END, MIS_TEXT, (USHORT)(f->enabled ? 0 : MIA_DISABLED), (USHORT)(base + n), 0, 0};
        WinSendMsg(target, MM_INSERTITEM, MPFROMP(&item), MPFROMP(f->description ? f->description : ""));
        n++;
        in_target++;
    }
    if (!popup)
        g_manual_filter_items = n;
}

// ---------------------------------------------------------------------------------------------
// Accounts in the folder tree

void acct_update_menu(AcctRecord* acct)
{
    HWND menu = main_menu();
    if (menu && acct)
    {
        ULONG reply = acct->no_quote ? 5555 : 1078, reply_all = acct->no_quote ? 5556 : 1080;
        ULONG forward = acct->pref_forward == 1 ? 1079 : 1089;
        UtilsMenuConditionalCascade(menu, 5557, reply);
        UtilsMenuConditionalCascade(menu, 5558, reply_all);
        UtilsMenuConditionalCascade(menu, 1082, forward);
        check(menu, reply == 1078 ? 5555 : 1078, false);
        check(menu, reply_all == 1080 ? 5556 : 1080, false);
        check(menu, forward == 1079 ? 1089 : 1079, false);
    }
    // Reads the current account, not the argument, so g_acct_current must be set before this is
    // called.
    MainWinFillManualFilterMenu(menu, 0);
    if (acct)
        show_acct_status(acct);
    check(menu, MAINWIN_MENU_DEFAULT_ACCT, acct && acct == g_acct_default);
}

void AcctOnSelect(AcctRecord* acct, int selected)
{
    if (!acct)
        return;
    if (!selected)
    {
        // An account that is not being selected is only remembered for the pop-up menu; the
        // current account stays.
        mainwin_state().acct_popup = acct;
        return;
    }
    g_acct_current = acct;
    MainWinSetTitle();
    acct_update_menu(acct);
}

// Opens the pop-up at the pointer, for an account or, with null, for the empty area. The menu
// returned stays in g_acct_menu and is destroyed by the next call, so the caller must not destroy
// it.
HWND AcctPopupMenu(AcctRecord* acct)
{
    MainWinState& st = mainwin_state();
    HWND owner = g_hwnd_main_client ? g_hwnd_main_client : HWND_DESKTOP;
    if (g_acct_menu)
        WinDestroyWindow(g_acct_menu);
    g_acct_menu = WinLoadMenu(HWND_OBJECT, NULLHANDLE, MAINWIN_ACCT_POPUP);
    if (!g_acct_menu)
    {
        log_vwrite(1, 5, "AcctPopupMenu: menu [%d] not loaded", MAINWIN_ACCT_POPUP);
        return 0;
    }
    st.acct_popup_active = true;
    st.acct_popup = acct;
    if (acct)
    {
        if (!acct->heap_record)
            UtilsRecordSetEmphasis(UTILS_CNR_FOLDERS, 0, &acct->core, CRA_SOURCE, 1);
        check(g_acct_menu, 20009, acct == g_acct_default);
        // The menu is freshly loaded, so the transfer item needs setting only when it has to be
        // disabled.
        bool busy = __atomic_load_n(&acct->receiving_count, __ATOMIC_RELAXED) > 0 ||
                    __atomic_load_n(&acct->sending_count, __ATOMIC_RELAXED) > 0;
        if (!busy)
            WinSendMsg(g_acct_menu, MM_SETITEMATTR, MPFROM2SHORT(20012, TRUE), MPFROM2SHORT(MIA_DISABLED, MIA_DISABLED));
    }
    else
    {
        // Without an account every item with an id is disabled except 1026, which is also the item
        // preselected below.
        LONG n = LONGFROMMR(WinSendMsg(g_acct_menu, MM_QUERYITEMCOUNT, MPVOID, MPVOID));
        for (LONG i = 0; i < n; i++)
        {
            USHORT id = SHORT1FROMMR(WinSendMsg(g_acct_menu, MM_ITEMIDFROMPOSITION, MPFROMLONG(i), MPVOID));
            if (id && id != 1026)
                WinSendMsg(g_acct_menu, MM_SETITEMATTR, MPFROM2SHORT(id, TRUE), MPFROM2SHORT(MIA_DISABLED, MIA_DISABLED));
        }
    }
    POINTL pt{};
    WinQueryPointerPos(HWND_DESKTOP, &pt);
    WinPopupMenu(HWND_DESKTOP, owner, g_acct_menu, pt.x, pt.y, acct ? 20005 : 1026,
                 PU_HCONSTRAIN | PU_VCONSTRAIN | PU_MOUSEBUTTON1 | PU_MOUSEBUTTON2 | PU_KEYBOARD | PU_SELECTITEM);
    return g_acct_menu;
}

// Takes back the source emphasis set at opening, under the same heap_record condition. The account
// itself stays in acct_popup and can still be read after the menu has closed.
void AcctPopupMenuEnd()
{
    MainWinState& st = mainwin_state();
    if (st.acct_popup && !st.acct_popup->heap_record)
        UtilsRecordSetEmphasis(UTILS_CNR_FOLDERS, 0, &st.acct_popup->core, CRA_SOURCE, 0);
    st.acct_popup_active = false;
}
