// The minimised tray window: its text, size and place, the flashing on new mail, the drag, the
// colours and font dropped on it, and its context menu of accounts and unread messages. The menu
// remembers what its items stand for by account, folder and file name, and looks the records up
// when an item is chosen: a fetch or delete meanwhile leaves nothing dangling.
#include "ui/tray.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/cnrrec.h"
#include "core/icons.h"
#include "core/log.h"
#include "core/msgbox.h"
#include "core/settings.h"
#include "core/version.h"
#include "platform/dos/dos.h"
#include "platform/pm/pm_display.h"
#include "platform/prf/prf.h"
#include "store/acct.h"
#include "store/acct_load.h"
#include "store/folder.h"
#include "store/folder_ops.h"
#include "store/message.h"
#include "store/message_list.h"
#include "store/message_move.h"
#include "transport/acct_dispatch.h"
#include "ui/message_read_cmd.h"

HWND g_hwnd_tray = 0;

namespace {

constexpr int kInboxColumn = 24;     // items per column of the Inbox's sub-menu
constexpr int kOtherFolderItems = 16; // messages listed of any other folder

std::atomic<bool> g_flashing{false};
std::atomic<bool> g_colour_change{false}; // the flash thread is changing the colours
std::atomic<bool> g_inverted{false};
PFNWP g_static_proc = nullptr;
HWND g_menu = 0; // the context menu shown last
const TrayFlashClock* g_clock = nullptr;

// The colours as 0xRRGGBB: normal and inverted (every byte complemented).
LONG g_fore = 0, g_back = 0, g_fore_inv = 0, g_back_inv = 0;

// Dragging the tray: the pointer's offset from the window's corner while button 1 is down.
bool g_dragging = false;
POINTL g_drag_offset{};
bool g_drag_moved = false;

// What a menu item stands for.
struct TrayTarget
{
    int acct_id = 0;
    int folder_id = 0;     // a message's folder, or the folder to empty
    std::string file_name; // a message
};
std::map<ULONG, TrayTarget> g_targets; // by item id
std::map<int, int> g_acct_targets;     // account k of the menu -> account id

void sleep_ms(ULONG ms)
{
    if (g_clock && g_clock->sleep_ms)
        g_clock->sleep_ms(ms);
    else
        DosSleep(ms);
}

uint64_t now_ms()
{
    if (g_clock && g_clock->now_ms)
        return g_clock->now_ms();
    return PlatMonotonicMicros() / 1000;
}

LONG inverted(LONG rgb)
{
    return ~rgb & 0xFFFFFF;
}

void compute_inverted()
{
    g_fore_inv = inverted(g_fore);
    g_back_inv = inverted(g_back);
}

void show_colours(HWND tray, bool inv)
{
    LONG fg = inv ? g_fore_inv : g_fore, bg = inv ? g_back_inv : g_back;
    g_colour_change = true;
    WinSetPresParam(tray, PP_FOREGROUNDCOLOR, sizeof fg, &fg);
    WinSetPresParam(tray, PP_BACKGROUNDCOLOR, sizeof bg, &bg);
    g_colour_change = false;
    g_inverted = inv;
}

// The system tray's icon follows the tray window.
void show_icon(HWND tray, const std::string& text, bool alert)
{
    PmSetTrayIcon(tray, IconsGet(53), text.c_str(), alert ? TRUE : FALSE);
}

void write_profile(const char* app, const char* key, const void* data, ULONG size)
{
    if (HINI ini = PrfOpenProfile(NULLHANDLE, "CORVEL.INI"))
    {
        PrfWriteProfileData(ini, app, key, data, size);
        PrfCloseProfile(ini);
    }
}

int accounts_with_new_mail()
{
    int count = 0;
    for (AcctRecord* a = acct_list_first(); a; a = acct_list_next(a))
        count += a->unread_flag ? 1 : 0;
    return count;
}

AcctRecord* acct_by_id(int id)
{
    for (AcctRecord* a = acct_list_first(); a; a = acct_list_next(a))
        if (a->id == id)
            return a;
    return nullptr;
}

FolderRecord* folder_of(const TrayTarget& t, AcctRecord** acct)
{
    *acct = acct_by_id(t.acct_id);
    return *acct ? FolderFindById((*acct)->first_folder, t.folder_id) : nullptr;
}

bool is_unlisted(const FolderRecord* f)
{
    const AcctRecord* a = f->acct;
    return a && (f == a->outbox || f == a->sent || f == a->trash || f == a->drafts || f == a->transient);
}

// ---------------------------------------------------------------------------------------------
// The menu

HWND new_menu()
{
    HWND m = WinLoadMenu(HWND_OBJECT, 0, 4900);
    if (m)
        WinSendMsg(m, MM_DELETEITEM, MPFROM2SHORT(100, FALSE), MPVOID);
    return m;
}

// Inserts an item; its id is the running id unless one is given. false when the menu refused
// it: a message item would pass the last message id, or the menu is full.
bool add_item(HWND menu, int* running_id, USHORT style, USHORT attr, ULONG id, const char* text, HWND sub = 0)
{
    if (*running_id >= TRAY_MENU_MESSAGE_MAX)
        return false;
    ++*running_id;
    MENUITEM mi{MIT_END, style, attr, (USHORT)(id ? id : (ULONG)*running_id), sub, 0};
    SHORT pos = SHORT1FROMMR(WinSendMsg(menu, MM_INSERTITEM, MPFROMP(&mi), MPFROMP(text ? text : "")));
    return pos != MIT_ERROR && pos != MIT_MEMERROR;
}

struct Unread
{
    std::string file_name;
    std::string subject;
    time_t file_time;
    int32_t seq;
};

// Newest first: by file time, then sequence number, both descending; no file time last.
bool newer(const Unread& a, const Unread& b)
{
    if ((a.file_time == 0) != (b.file_time == 0))
        return b.file_time == 0;
    if (a.file_time != b.file_time)
        return a.file_time > b.file_time;
    return a.seq > b.seq;
}

std::vector<Unread> unread_of(FolderRecord* folder)
{
    std::vector<Unread> out;
    FolderLoadFolderMessages(folder);
    if (!FolderMtxAcquire(folder, -1))
        return out;
    for (MessageRecord* m = folder->first_msg; m && m != folder->sentinel; m = m->next)
        if ((m->flags & MSG_F_UNREAD) && m->file_name)
            out.push_back({std::string(m->file_name), m->subject_disp ? m->subject_disp : (m->subject ? m->subject : ""),
                           message_arrival_time(m), m->seq});
    FolderMtxRelease(folder);
    std::stable_sort(out.begin(), out.end(), newer);
    return out;
}

int too_many(int running_id)
{
    log_vwrite(1, 4, "tray_menu_insert_messages: There are too many unread messages to load into the menu. Last id [%d].",
               running_id);
    UtilsErrorNote("Minimized Window", "There are too many Unread messages to show in the context menu.");
    return -1;
}

// The folder's own sub-menu: its ancestors, its newest unread messages and the delete item.
int insert_folder(FolderRecord* folder, HWND menu, int* running_id)
{
    HWND sub = new_menu();
    if (!sub || !add_item(menu, running_id, MIS_TEXT | MIS_SUBMENU, 0, 0, folder->name, sub))
    {
        if (sub)
            WinDestroyWindow(sub);
        return too_many(*running_id);
    }
    std::vector<FolderRecord*> chain;
    for (FolderRecord* p = folder->parent; p; p = p->parent)
        chain.insert(chain.begin(), p);
    for (size_t level = 0; level < chain.size(); level++)
    {
        std::string text = "[-] " + std::string(2 * level, ' ') + (chain[level]->name ? chain[level]->name : "");
        if (!add_item(sub, running_id, MIS_TEXT, MIA_DISABLED, 0, text.c_str()))
            return too_many(*running_id);
    }
    if (chain.size() >= 2 && !add_item(sub, running_id, MIS_SEPARATOR, 0, 0, nullptr))
        return too_many(*running_id);

    const bool inbox = folder->acct && folder == folder->acct->inbox;
    std::vector<Unread> msgs = unread_of(folder);
    size_t shown = inbox ? msgs.size() : std::min(msgs.size(), (size_t)kOtherFolderItems);
    for (size_t i = 0; i < shown; i++)
    {
        USHORT style = MIS_TEXT | (inbox && i % kInboxColumn == 0 ? MIS_BREAKSEPARATOR : 0);
        if (!add_item(sub, running_id, style, 0, 0, msgs[i].subject.c_str()))
            return too_many(*running_id);
        g_targets[(ULONG)*running_id] = TrayTarget{folder->acct ? folder->acct->id : 0, folder->id, msgs[i].file_name};
    }
    if (!inbox && shown < msgs.size())
    {
        char text[100];
        std::snprintf(text, sizeof text, "There are %d more unread messages", (int)(msgs.size() - shown));
        if (!add_item(sub, running_id, MIS_SEPARATOR, 0, 0, nullptr) ||
            !add_item(sub, running_id, MIS_TEXT, MIA_DISABLED, TRAY_MENU_MORE, text))
            return too_many(*running_id);
    }
    if (!add_item(sub, running_id, MIS_SEPARATOR, 0, 0, nullptr))
        return too_many(*running_id);
    ULONG del_id = TRAY_MENU_DELETE_BASE + (ULONG)*running_id + 1;
    if (!add_item(sub, running_id, MIS_TEXT, 0, del_id, "Delete All New Messages"))
        return too_many(*running_id);
    g_targets[del_id] = TrayTarget{folder->acct ? folder->acct->id : 0, folder->id, std::string()};
    return 1;
}

void insert_account(AcctRecord* acct, int k, HWND menu, int* running_id, int* result)
{
    const ULONG base = TRAY_MENU_ACCT_BASE + 10 * (ULONG)k;
    static const char* const kItems[] = {"~Fetch Mail", "~Remote Control", "~New Message"};
    for (int i = 0; i < 3; i++)
        if (!add_item(menu, running_id, MIS_TEXT, 0, base + 1 + i, kItems[i]))
        {
            *result = too_many(*running_id);
            return;
        }
    g_acct_targets[k] = acct->id;
    if (!acct->unread_flag)
        return;
    if (!add_item(menu, running_id, MIS_SEPARATOR, 0, 0, nullptr))
    {
        *result = too_many(*running_id);
        return;
    }
    if (acct->pass_prot && acct->locked)
    {
        if (!add_item(menu, running_id, MIS_SEPARATOR, 0, 0, nullptr) ||
            !add_item(menu, running_id, MIS_TEXT, MIA_DISABLED, 0, "(Password protected)"))
            *result = too_many(*running_id);
        return;
    }
    *result = tray_menu_insert_messages(acct->first_folder, menu, running_id);
}

// ---------------------------------------------------------------------------------------------
// Commands

MessageRecord* reserve_message(FolderRecord* folder, const std::string& file_name)
{
    MessageRecord* found = nullptr;
    FolderLoadFolderMessages(folder);
    if (!FolderMtxAcquire(folder, -1))
        return nullptr;
    for (MessageRecord* m = folder->first_msg; m && m != folder->sentinel && !found; m = m->next)
        if (m->file_name && file_name == (const char*)m->file_name)
            found = m;
    if (found)
        message_reserve(found);
    FolderMtxRelease(folder);
    return found;
}

void open_message(const TrayTarget& t)
{
    AcctRecord* acct;
    FolderRecord* folder = folder_of(t, &acct);
    MessageRecord* msg = folder ? reserve_message(folder, t.file_name) : nullptr;
    if (!msg)
    {
        log_vwrite(1, 3, "TrayWndProc: the message [%s] is gone", t.file_name.c_str());
        return;
    }
    if (HWND tree = UtilsMainChild(UTILS_CNR_FOLDERS))
        UtilsRecordSetEmphasis(0, tree, &folder->core, CRA_SELECTED | CRA_CURSORED, 1);
    if (!message_gone(msg))
        MessageReadMessage(msg, 0);
    message_release(msg);
}

void delete_new_messages(const TrayTarget& t)
{
    AcctRecord* acct;
    FolderRecord* folder = folder_of(t, &acct);
    if (!folder)
        return;
    if (MessageList* list = FolderBuildUnreadList(folder))
        MessageDeleMessage(list, 0, 0, 0, acct->true_del);
    TrayStopFlash();
}

void tray_command(ULONG id)
{
    if (id == TRAY_MENU_CLOSE)
    {
        if (g_hwnd_main_client)
            WinSendMsg(g_hwnd_main_client, WM_CLOSE, MPVOID, MPVOID);
        return;
    }
    if (id > TRAY_MENU_ACCT_BASE && id < TRAY_MENU_MORE)
    {
        auto it = g_acct_targets.find((int)(id - TRAY_MENU_ACCT_BASE) / 10);
        AcctRecord* acct = it == g_acct_targets.end() ? nullptr : acct_by_id(it->second);
        if (!acct)
            return;
        switch ((id - TRAY_MENU_ACCT_BASE) % 10)
        {
        case 1: AcctFetchMail(acct, 0); break;
        case 2: AcctServerView(acct); break;
        case 3: AcctOpenCompWin(acct, nullptr); break;
        default: break;
        }
        return;
    }
    auto it = g_targets.find(id);
    if (it == g_targets.end())
        return;
    TrayTarget t = it->second;
    if (id >= 1 && id <= TRAY_MENU_MESSAGE_MAX)
        open_message(t);
    else if (id > TRAY_MENU_DELETE_BASE && id <= TRAY_MENU_ACCT_BASE)
        delete_new_messages(t);
}

// ---------------------------------------------------------------------------------------------
// Mouse and presentation parameters

void restore_main()
{
    TrayStopFlash();
    TrayClose();
    if (g_hwnd_main_frame)
        WinSetWindowPos(g_hwnd_main_frame, HWND_TOP, 0, 0, 0, 0, SWP_RESTORE | SWP_SHOW | SWP_ACTIVATE | SWP_ZORDER);
}

void drag_start(HWND hwnd)
{
    SWP swp{};
    POINTL ptr{};
    WinQueryWindowPos(hwnd, &swp);
    WinQueryPointerPos(HWND_DESKTOP, &ptr);
    g_drag_offset = POINTL{ptr.x - swp.x, ptr.y - swp.y};
    g_dragging = true;
    g_drag_moved = false;
    WinSetCapture(HWND_DESKTOP, hwnd);
}

void drag_move(HWND hwnd)
{
    SWP swp{};
    POINTL ptr{};
    WinQueryWindowPos(hwnd, &swp);
    WinQueryPointerPos(HWND_DESKTOP, &ptr);
    LONG cxs = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN), cys = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
    LONG x = std::clamp(ptr.x - g_drag_offset.x, 0L, std::max(0L, cxs - swp.cx));
    LONG y = std::clamp(ptr.y - g_drag_offset.y, 0L, std::max(0L, cys - swp.cy));
    if (x == swp.x && y == swp.y)
        return;
    g_drag_moved = true;
    WinSetWindowPos(hwnd, HWND_TOP, x, y, 0, 0, SWP_MOVE);
}

void drag_end(HWND hwnd)
{
    g_dragging = false;
    WinSetCapture(HWND_DESKTOP, 0);
    if (!g_drag_moved)
        return;
    SWP swp{};
    WinQueryWindowPos(hwnd, &swp);
    g_global.traywin_swp.x = swp.x;
    g_global.traywin_swp.y = swp.y;
    TraySetSize();
    WinInvalidateRect(hwnd, nullptr, FALSE);
    write_profile("TRAYWIN", "SWP", &g_global.traywin_swp, sizeof g_global.traywin_swp);
}

void presparam_changed(HWND hwnd, ULONG attr)
{
    if (g_colour_change)
        return;
    if (attr == PP_FOREGROUNDCOLOR || attr == PP_BACKGROUNDCOLOR)
    {
        LONG rgb = 0;
        if (!WinQueryPresParam(hwnd, attr, 0, nullptr, sizeof rgb, &rgb, QPF_NOINHERIT))
            return;
        SettingsRgb value{(uint8_t)(rgb >> 16), (uint8_t)(rgb >> 8), (uint8_t)rgb};
        bool fore = attr == PP_FOREGROUNDCOLOR;
        (fore ? g_fore : g_back) = rgb & 0xFFFFFF;
        (fore ? g_global.trayforergb : g_global.traybackrgb) = value;
        compute_inverted();
        write_profile("GLOBAL", fore ? "TRAYFORERGB" : "TRAYBACKRGB", &value, sizeof value);
    }
    else if (attr == PP_FONTNAMESIZE)
    {
        char font[SETTINGS_TEXT_SIZE] = "";
        if (!WinQueryPresParam(hwnd, PP_FONTNAMESIZE, 0, nullptr, sizeof font - 1, font, QPF_NOINHERIT))
            return;
        std::snprintf(g_global.trayfont, sizeof g_global.trayfont, "%s", font);
        write_profile("GLOBAL", "TRAYFONT", g_global.trayfont, (ULONG)std::strlen(g_global.trayfont) + 1);
    }
}

} // namespace

std::string tray_text_for(int accounts)
{
    if (accounts <= 0)
        return "No new mail";
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s - %d account%s unread mail", VersionGetProductName(), accounts,
                  accounts == 1 ? " has" : "s have");
    return buf;
}

std::string tray_update_text()
{
    std::string text = tray_text_for(accounts_with_new_mail());
    if (g_hwnd_tray)
    {
        WinSetWindowText(g_hwnd_tray, text.c_str());
        show_icon(g_hwnd_tray, text, g_inverted);
    }
    return text;
}

void TrayInit(SWP* position)
{
    (void)position;
    if (g_hwnd_tray)
        return;
    HWND tray = WinCreateWindow(HWND_DESKTOP, WC_STATIC, "Corvel Minimized", SS_TEXT | DT_CENTER | DT_VCENTER, 0,
                                0, 0, 0, HWND_DESKTOP, HWND_TOP, TRAY_WINDOW_ID, nullptr, nullptr);
    if (!tray)
    {
        log_write(1, 4, "TrayInit: failed to create Tray window");
        return;
    }
    g_hwnd_tray = tray;
    g_fore = settings_rgb_value(g_global.trayforergb);
    g_back = settings_rgb_value(g_global.traybackrgb);
    show_colours(tray, false);
    if (g_global.trayfont[0])
        WinSetPresParam(tray, PP_FONTNAMESIZE, (ULONG)std::strlen(g_global.trayfont) + 1, g_global.trayfont);
    TraySetSize();
    compute_inverted();
    g_static_proc = WinSubclassWindow(tray, TrayWndProc);
    WinShowWindow(tray, TRUE);
    TrayUpdateText();
}

void TrayClose()
{
    HWND tray = g_hwnd_tray;
    if (!tray)
        return;
    g_hwnd_tray = 0;
    PmSetTrayIcon(0, 0, nullptr, FALSE);
    WinDestroyWindow(tray);
}

void TraySetSize()
{
    HWND tray = g_hwnd_tray;
    if (!tray)
        return;
    char text[99];
    std::snprintf(text, sizeof text, "%s - MMM accounts have unread mail", VersionGetProductName());
    LONG cx = 0, cy = 0;
    if (!PmQueryTextExtent(tray, text, 0, &cx, &cy) || cx <= 0 || cy <= 0)
    {
        log_vwrite(1, 2, "TraySetSize: Getting dimensions failed for string [%s]", text);
        cx = 12 * (LONG)std::strlen(text);
        cy = 40;
    }
    cx = std::max(cx, 100L);
    cy = std::max(cy, 20L);
    log_vwrite(4, 1, "TraySetSize: slen, cx [%d / %d]; ht [%d]", (int)std::strlen(text), (int)cx, (int)cy);
    LONG x = g_global.traywin_swp.x < 0 ? 50 : g_global.traywin_swp.x;
    LONG y = g_global.traywin_swp.y < 0 ? 50 : g_global.traywin_swp.y;
    LONG cxs = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN), cys = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
    if (x + cx > cxs)
        x = cxs - cx;
    if (y + cy > cys)
        y = cys - cy;
    WinSetWindowPos(tray, HWND_TOP, x, y, cx, cy, SWP_MOVE | SWP_SIZE | SWP_ZORDER);
    log_write(4, 1, "TraySetSize: end");
}

void tray_flash_thread(void*)
{
    bool expected = false;
    if (!g_hwnd_tray || !g_flashing.compare_exchange_strong(expected, true))
        return;
    HAB hab = WinInitialize(0);
    HMQ hmq = hab ? WinCreateMsgQueue(hab, 0) : 0;
    TrayUpdateText();
    const uint64_t start = now_ms();
    while (g_flashing)
    {
        HWND tray = g_hwnd_tray;
        if (!tray)
            break;
        show_colours(tray, true);
        show_icon(tray, tray_text_for(accounts_with_new_mail()), true);
        sleep_ms(1000);
        if (!(tray = g_hwnd_tray) || !g_flashing)
            break;
        show_colours(tray, false);
        show_icon(tray, tray_text_for(accounts_with_new_mail()), false);
        if (g_global.tray_flash_time > 0 && now_ms() - start > (uint64_t)g_global.tray_flash_time * 60000)
            break;
        sleep_ms(633);
        if (!g_hwnd_tray)
            break;
    }
    g_flashing = false;
    g_colour_change = false;
    if (hmq)
        WinDestroyMsgQueue(hmq);
    if (hab)
        WinTerminate(hab);
}

void TrayStopFlash()
{
    if (!g_hwnd_tray)
        return;
    g_flashing = false;
    sleep_ms(133);
    if (HWND tray = g_hwnd_tray)
        show_colours(tray, false);
    TrayUpdateText();
}

int tray_menu_insert_messages(FolderRecord* folder, HWND menu, int* running_id)
{
    for (FolderRecord* f = folder; f; f = f->next)
    {
        if (!is_unlisted(f) && f->unread > 0 && insert_folder(f, menu, running_id) < 0)
            return -1;
        if (f->desc_unread && f->first_child && tray_menu_insert_messages(f->first_child, menu, running_id) < 0)
            return -1;
    }
    return 1;
}

void TrayShowMenu()
{
    if (!g_hwnd_tray)
        return;
    if (g_menu)
        WinDestroyWindow(g_menu);
    g_targets.clear();
    g_acct_targets.clear();
    HWND menu = g_menu = new_menu();
    if (!menu)
        return;
    int running_id = 0, result = 1, k = 0, count = 0;
    for (AcctRecord* a = acct_list_first(); a; a = acct_list_next(a))
        count++;
    for (AcctRecord* a = acct_list_first(); a && result > 0; a = acct_list_next(a), k++)
    {
        HWND target = menu;
        if (count > 1)
        {
            target = new_menu();
            if (!target ||
                !add_item(menu, &running_id, MIS_TEXT | MIS_SUBMENU, a->unread_flag ? MIA_CHECKED : 0, 0,
                          a->name ? a->name : "", target))
            {
                if (target)
                    WinDestroyWindow(target);
                result = too_many(running_id);
                break;
            }
        }
        insert_account(a, k, target, &running_id, &result);
    }
    if (result > 0)
    {
        char text[79];
        std::snprintf(text, sizeof text, "~Close %s", VersionGetProductName());
        MENUITEM sep{MIT_END, MIS_SEPARATOR, 0, 0, 0, 0};
        MENUITEM close{MIT_END, MIS_TEXT, 0, TRAY_MENU_CLOSE, 0, 0};
        WinSendMsg(menu, MM_INSERTITEM, MPFROMP(&sep), MPFROMP(""));
        WinSendMsg(menu, MM_INSERTITEM, MPFROMP(&close), MPFROMP(text));
    }
    POINTL ptr{};
    WinQueryPointerPos(HWND_DESKTOP, &ptr);
    WinPopupMenu(HWND_DESKTOP, g_hwnd_tray, menu, ptr.x, ptr.y, 0,
                 PU_HCONSTRAIN | PU_VCONSTRAIN | PU_KEYBOARD | PU_MOUSEBUTTON1 | PU_MOUSEBUTTON2);
}

MRESULT EXPENTRY TrayWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg)
    {
    case WM_BUTTON1DBLCLK:
        // The tray goes with it: nothing is passed on to a window that no longer exists.
        restore_main();
        return MRFROMLONG(TRUE);
    case WM_CONTEXTMENU:
        TrayStopFlash();
        TrayShowMenu();
        break;
    case WM_BUTTON1DOWN:
        drag_start(hwnd);
        break;
    case WM_MOUSEMOVE:
        if (g_dragging)
            drag_move(hwnd);
        break;
    case WM_BUTTON1UP:
        if (g_dragging)
            drag_end(hwnd);
        break;
    case WM_PRESPARAMCHANGED:
        presparam_changed(hwnd, LONGFROMMP(mp1));
        if (LONGFROMMP(mp1) == PP_FONTNAMESIZE && !g_colour_change)
        {
            MRESULT r = g_static_proc ? g_static_proc(hwnd, msg, mp1, mp2) : 0;
            TraySetSize();
            return r;
        }
        break;
    case WM_COMMAND:
        tray_command(SHORT1FROMMP(mp1));
        break;
    case WM_DESTROY:
        if (hwnd == g_hwnd_tray)
            g_hwnd_tray = 0;
        break;
    default:
        break;
    }
    return g_static_proc ? g_static_proc(hwnd, msg, mp1, mp2) : WinDefWindowProc(hwnd, msg, mp1, mp2);
}

void tray_set_flash_clock(const TrayFlashClock* clock)
{
    g_clock = clock;
}

int tray_colours_inverted()
{
    return g_inverted ? 1 : 0;
}

HWND tray_last_menu()
{
    return g_menu;
}
