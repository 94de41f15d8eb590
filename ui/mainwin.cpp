// The main window: its creation, start and end, title, frame subclass, the message list's update
// hold, the saved position and the fonts and colours kept in CORVEL.INI.
#include "ui/mainwin.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "compose/compwin.h"
#include "core/cnrrec.h"
#include "core/cmdline.h"
#include "core/log.h"
#include "core/msgbox.h"
#include "core/oswin.h"
#include "core/sem.h"
#include "core/settings.h"
#include "core/version.h"
#include "platform/dos/dos.h"
#include "platform/prf/prf.h"
#include "store/acct.h"
#include "store/filter.h"
#include "store/folder_ops.h"
#include "store/message_list.h"
#include "ui/folder_dlg.h"
#include "ui/mainwin_internal.h"
#include "ui/mainwin_preview.h"
#include "ui/pgppass.h"
#include "ui/print.h"
#include "ui/status.h"
#include "ui/tray.h"

namespace {

// Creates, places, shows and ends the program's main window and keeps its layout, fonts and
// colours in a profile. MainWinInit comes first, then MainWinCreateWin, MainWinPlaceAtStart and
// MainWinShowAtStart; MainWinOnClose and MainWinClose end it. The steps share one MainWinState:
// the saved rectangle read at creation is used for placing, for showing and by the frame
// procedure, which puts it back for a short while after the start. User changes go the other way,
// from the windows into g_global and the state, and from there into the profile.
constexpr const char* kProfile = "CORVEL.INI";

SemRecord* g_mutex = nullptr;          // the main window's own mutex
SemRecord* g_msg_list_mutex = nullptr; // held while records go into the message list

std::mutex g_update_lock;              // guards g_update_holds
int g_update_holds = 0;                // nested holds of the message list's updates

PFNWP g_frame_proc = nullptr;          // the frame's procedure before MainWinFrameProc

MRESULT EXPENTRY MainWinFrameProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg)
    {
    case WM_FOCUSCHANGE:
        // The low word of mp2 is nonzero when the frame gains the focus. On a loss the global is
        // cleared only if it still names this frame, so that a window which has already registered
        // itself is not wiped out.
        if (SHORT1FROMMP(mp2))
            g_hwnd_active_frame = hwnd;
        else if (g_hwnd_active_frame == hwnd)
            g_hwnd_active_frame = 0;
        break;
    case WM_QUIT:
        log_vwrite(4, 1, "MainWinFrameProc: WM_QUIT. mp1 [%#lx]. mp2 [%#lx]", (unsigned long)LONGFROMMP(mp1),
                   (unsigned long)LONGFROMMP(mp2));
        break;
    case WM_SIZE:
    {
        // The screen's window manager tells the widths of its frame only once the window shows;
        // the frame then keeps its inside and changes its own rectangle. Shortly after the start
        // the saved rectangle is put back, so that a saved position stays where it was.
        MainWinState& st = mainwin_state();
        if (st.reapply_until && PlatMonotonicMicros() < st.reapply_until && st.reapplied < 3)
        {
            // Counted before the move, because WinSetWindowPos below can bring another WM_SIZE
            // back into this case; with the limit of 3 that cannot go on without end.
            st.reapplied++;
            // The original procedure runs first so that the rectangle read next is the one it
            // leaves behind. Its result is returned directly, since falling through would process
            // the message a second time.
            MRESULT r = g_frame_proc ? g_frame_proc(hwnd, msg, mp1, mp2) : WinDefFrameProc(hwnd, msg, mp1, mp2);
            SWP now{};
            WinQueryWindowPos(hwnd, &now);
            log_vwrite(4, 1, "MainWinFrameProc: frame (%ld, %ld, %ld, %ld), saved (%ld, %ld, %ld, %ld)", (long)now.x,
                       (long)now.y, (long)now.cx, (long)now.cy, (long)st.swp.x, (long)st.swp.y, (long)st.swp.cx,
                       (long)st.swp.cy);
            if (now.x != st.swp.x || now.y != st.swp.y || now.cx != st.swp.cx || now.cy != st.swp.cy)
                WinSetWindowPos(hwnd, 0, st.swp.x, st.swp.y, st.swp.cx, st.swp.cy, SWP_MOVE | SWP_SIZE);
            return r;
        }
        break;
    }
    default:
        break;
    }
    return g_frame_proc ? g_frame_proc(hwnd, msg, mp1, mp2) : WinDefFrameProc(hwnd, msg, mp1, mp2);
}

void create_status_field(HWND client, ULONG id, const char* text, ULONG visible)
{
    HWND h = WinCreateWindow(client, WC_STATIC, text, visible | SS_TEXT | DT_LEFT | DT_VCENTER, 0, 0, 0, 0, client,
                             HWND_TOP, id, nullptr, nullptr);
    mainwin_apply_presparams(h, g_global.statusfont, &g_global.statusforergb, &g_global.statusbackrgb);
    mainwin_subclass_status(h);
}

} // namespace

MainWinState& mainwin_state()
{
    static MainWinState s;
    return s;
}

// Has to run before MainWinCreateWin, which passes the message list mutex on to the container
// helpers.
void MainWinInit()
{
    MutexCreate(&g_mutex, nullptr);
    MutexCreate(&g_msg_list_mutex, nullptr);
    MainWinInstallHooks();
    PgpPassPhraseInstall();
}

void MainWinInstallHooks()
{
    // Filled by position, so the order must match the members of MainWinHooks; the compiler would
    // not notice two functions of the same signature being swapped. Static storage keeps the
    // pointer valid after this function returns.
    static const MainWinHooks hooks = {mainwin_set_fetch_status,
                                       mainwin_set_send_status,
                                       mainwin_set_status_text,
                                       mainwin_set_acct_status_text,
                                       mainwin_update_status_line,
                                       mainwin_mcont_enable_update,
                                       mainwin_init_mcont,
                                       tray_update_text,
                                       tray_flash_thread};
    MainWinSetHooks(&hooks);
    FolderSetSettingsDialogFn(folder_settings_dialog);
    FilterSetPrintFn(PrintMsg);
    CompWinSetPrintFn([](HWND frame, int no_dialog) { return PrintMsg(frame, PRINT_COMPOSITION, no_dialog, nullptr); });
}

void MainWinClose()
{
    g_mutex = MutexClose(g_mutex);
    // The helpers' reference is dropped before the mutex is closed, and only if it is still this
    // one, so a different registration survives.
    if (UtilsMainMsgListMutex() == g_msg_list_mutex)
        UtilsSetMainWindow(0, 0, nullptr);
    g_msg_list_mutex = MutexClose(g_msg_list_mutex);
}

void MainWinCreateWin()
{
    log_write(4, 1, "MainWinCreateWin");
    MainWinState& st = mainwin_state();
    st = MainWinState{};
    st.view = MessageViewCreate(nullptr);
    st.split = MAINWIN_SPLIT_DEFAULT;
    st.pane_h = g_global.panesize;

    if (HINI ini = PrfOpenProfile(NULLHANDLE, kProfile))
    {
        ULONG len = sizeof st.swp;
        SWP swp{};
        // Read into a local first, so data of another size leaves the state untouched. A zero
        // width or height there means that no position was saved.
        if (PrfQueryProfileData(ini, "MAINWIN", "SWP", &swp, &len) && len == sizeof swp)
            st.swp = swp;
        int32_t split = 0;
        // Reset because the previous query overwrote it with the size it found. The stored value
        // is the tree's width plus 4, so only values above 4 describe a tree with any width;
        // otherwise the default split stays.
        len = sizeof split;
        if (PrfQueryProfileData(ini, "MAINWIN", "SPLITPOS", &split, &len) && len == sizeof split && split > 4)
            st.split = split;
        PrfCloseProfile(ini);
    }

    ULONG flags = FCF_TITLEBAR | FCF_SYSMENU | FCF_MENU | FCF_SIZEBORDER | FCF_MINMAX | FCF_TASKLIST |
                  FCF_SHELLPOSITION | FCF_ICON | FCF_ACCELTABLE | FCF_NOBYTEALIGN;
    HWND client = 0;
    HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "CorvelMainWin", "", 0, NULLHANDLE, 1, &client);
    if (!frame)
    {
        log_vwrite(1, 'E', "MainWinCreateWin: Could not create the main window [%#lx]",
                   (unsigned long)WinGetLastError(0));
        return;
    }
    // The handles are published before the children are created and before MainWinSetTitle, which
    // does nothing while the frame handle is 0.
    g_hwnd_main_frame = frame;
    g_hwnd_main_client = client;
    // The container helpers find the message list and its mutex through these.
    UtilsSetMainWindow(frame, client, g_msg_list_mutex);
    MainWinSetTitle();
    g_frame_proc = WinSubclassWindow(frame, MainWinFrameProc);

    if (HWND menu = WinWindowFromID(frame, FID_MENU))
    {
        for (ULONG id : {5557u, 5558u, 1082u})
            UtilsMenuConditionalCascade(menu, id, 0);
        if (g_global.allow_filter_cascade)
            UtilsMenuConditionalCascade(menu, MAINWIN_MENU_FILTERS, 5542);
        WinSendMsg(menu, MM_SETITEMTEXT, MPFROMLONG(MAINWIN_MENU_PROGRAM), MPFROMP(VersionGetProductName()));
    }
    MainWinCreateButtons(client);
    MainWinCreateContainers(client);
    if (HWND menu = WinWindowFromID(frame, FID_MENU))
        WinSendMsg(menu, MM_SETITEMATTR, MPFROM2SHORT(MAINWIN_MENU_PREVIEW, TRUE),
                   MPFROM2SHORT(MIA_CHECKED, g_global.pane ? MIA_CHECKED : 0));
    if (g_global.pane)
        mainwin_pane_create(client);

    char welcome[100];
    // Minor and revision are padded to two digits and the patch to four: 3, 1, 2 and 45 show as
    // 3.01.02.0045.
    std::snprintf(welcome, sizeof welcome, " Welcome to %s %u.%02u.%02u.%04u", VersionGetProductName(),
                  VersionGetMajor(), VersionGetMinor(), VersionGetRevision(), VersionGetPatch());
    create_status_field(client, MAINWIN_STATUS_LINE, welcome, WS_VISIBLE);
    create_status_field(client, MAINWIN_STATUS_FETCH, " Fetch status:  Idle", 0);
    create_status_field(client, MAINWIN_STATUS_SEND, " Send status:  Idle", 0);

    st.user_h = st.pane_h;
    mainwin_on_size(client);
    WinSetFocus(HWND_DESKTOP, WinWindowFromID(client, MAINWIN_CNR_TREE));
}

SemRecord* MainWinMsgListMutex()
{
    return g_msg_list_mutex;
}

void MainWinSetTitle()
{
    if (!g_hwnd_main_frame)
        return;
    char title[256];
    AcctRecord* acct = g_acct_current;
    std::snprintf(title, sizeof title, "%s - %s", VersionGetProductName(),
                  acct ? (acct->name && *acct->name ? acct->name : "(An Account with No Name)")
                       : "No Account Selected");
    WinSetWindowText(g_hwnd_main_frame, title);
}

void MainWinPlaceAtStart(int minimized)
{
    MainWinState& st = mainwin_state();
    if (!g_hwnd_main_frame)
        return;
    ULONG fl = minimized ? SWP_ZORDER | SWP_MINIMIZE | SWP_DEACTIVATE : SWP_ZORDER | SWP_ACTIVATE;
    HWND behind = minimized ? HWND_BOTTOM : HWND_TOP;
    st.place_flags = fl;
    // 15,000,000 microseconds, so for 15 seconds MainWinFrameProc may put the saved rectangle
    // back. Set before WinSetWindowPos, so that a WM_SIZE it causes is already covered. A
    // minimized start gets no such period.
    if (st.swp.cx && st.swp.cy && !minimized)
        st.reapply_until = PlatMonotonicMicros() + 15000000;
    // Without SWP_MOVE and SWP_SIZE the zeros in the other branch are ignored, and the window
    // keeps the place the system chose.
    if (st.swp.cx && st.swp.cy)
        WinSetWindowPos(g_hwnd_main_frame, behind, st.swp.x, st.swp.y, st.swp.cx, st.swp.cy,
                        fl | SWP_MOVE | SWP_SIZE);
    else
        WinSetWindowPos(g_hwnd_main_frame, behind, 0, 0, 0, 0, fl);
}

void MainWinShowAtStart()
{
    MainWinState& st = mainwin_state();
    if (!g_hwnd_main_frame)
        return;
    WinShowWindow(g_hwnd_main_frame, TRUE);
    // Repeats the placing with the flags that MainWinPlaceAtStart stored, so that function has to
    // run first.
    if (st.swp.cx && st.swp.cy)
        WinSetWindowPos(g_hwnd_main_frame, st.place_flags & SWP_MINIMIZE ? HWND_BOTTOM : HWND_TOP, st.swp.x, st.swp.y,
                        st.swp.cx, st.swp.cy, st.place_flags | SWP_MOVE | SWP_SIZE | SWP_SHOW);
    if (!(st.place_flags & SWP_MINIMIZE))
    {
        WinSetActiveWindow(HWND_DESKTOP, g_hwnd_main_frame);
        WinSetFocus(HWND_DESKTOP, WinWindowFromID(g_hwnd_main_client, MAINWIN_CNR_TREE));
    }

}

void MainWinOnClose()
{
    MainWinState& st = mainwin_state();
    st.closed = true;
    log_write(4, 1, "MainWinOnClose");
    mainwin_preview_end();
    if (st.view)
        MessageViewFree(st.view);
    st.view = nullptr;
    if (g_hwnd_main_frame)
        WinShowWindow(g_hwnd_main_frame, FALSE);
}

void mainwin_mcont_enable_update(int enable)
{
    HWND cnr = UtilsMainChild(UTILS_CNR_MESSAGES);
    int show = -1; // 0 hide, 1 show; the container is told outside the lock
    {
        std::lock_guard<std::mutex> lock(g_update_lock);
        // With the setting off no holds are taken. Holds left from before it was switched off are
        // released in one step, since their own releases are no longer counted and the list would
        // stay hidden.
        if (!g_global.disable_window_update)
        {
            if (g_update_holds > 0)
            {
                g_update_holds = 0;
                show = 1;
            }
        }
        else if (!enable)
        {
            // The outermost hold hides the list and its release shows it: hold, hold, release,
            // release counts 1, 2, 1, 0, with the container told at the first and the last step.
            if (g_update_holds++ == 0)
                show = 0;
        }
        else if (--g_update_holds <= 0)
        {
            // A release without a hold takes the count to -1; setting it to 0 keeps the next hold
            // from being missed.
            g_update_holds = 0;
            show = 1;
        }
    }
    if (cnr && show >= 0)
        UtilsShowWindow(cnr, show);
}

// ---------------------------------------------------------------------------------------------
// The saved position, fonts and colours

void mainwin_profile_failure()
{
    char detail[260];
    struct stat sb;
    // Tells three cases apart: the file cannot be examined, nobody has write permission (mode
    // 0444, for example), or some write bit is set (0644), where the cause is unknown and no
    // reason is given.
    const char* why = stat(kProfile, &sb) != 0                       ? " Possibly it is write-protected."
                      : (sb.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) ? ""
                                                                      : " It is write-protected.";
    std::snprintf(detail, sizeof detail, "The profile <%s> could not be changed.%s", kProfile, why);
    UtilsErrorNoteTitle("Profile Update Failure", "Could not update the main profile", detail);
}

void mainwin_save_position()
{
    MainWinState& st = mainwin_state();
    if (!g_hwnd_main_frame)
        return;
    WinQueryWindowPos(g_hwnd_main_frame, &st.swp);
    SWP tree{};
    // The counterpart of the check on loading: a tree 200 wide is stored as 204.
    if (WinQueryWindowPos(WinWindowFromID(g_hwnd_main_client, MAINWIN_CNR_TREE), &tree))
        st.split = tree.cx + 4;
    CNRINFO info{};
    // pFieldInfoLast is null while no column is set as the last one left of the split bar; the old
    // split position is then kept.
    if (HWND list = WinWindowFromID(g_hwnd_main_client, MAINWIN_CNR_LIST))
        if (WinSendMsg(list, CM_QUERYCNRINFO, MPFROMP(&info), MPFROMLONG(sizeof info)) && info.pFieldInfoLast)
            g_global.splitpos = info.xVertSplitbar;
    g_global.panesize = st.user_h;
    HINI ini = PrfOpenProfile(NULLHANDLE, kProfile);
    if (!ini)
    {
        mainwin_profile_failure();
        return;
    }
    // Copied into 32-bit values because MainWinCreateWin accepts its SPLITPOS only at exactly that
    // size. The two SPLITPOS keys differ by section: MAINWIN holds the tree's split, GLOBAL the
    // message list's.
    int32_t split = st.split, gsplit = g_global.splitpos, pane = g_global.panesize;
    BOOL ok = PrfWriteProfileData(ini, "MAINWIN", "SWP", &st.swp, sizeof st.swp);
    PrfWriteProfileData(ini, "MAINWIN", "SPLITPOS", &split, sizeof split);
    PrfWriteProfileData(ini, "GLOBAL", "SPLITPOS", &gsplit, sizeof gsplit);
    PrfWriteProfileData(ini, "GLOBAL", "PANESIZE", &pane, sizeof pane);
    PrfCloseProfile(ini);
    if (!ok)
        mainwin_profile_failure();
}

void mainwin_apply_presparams(HWND hwnd, const char* font, const void* fore_rgb, const void* back_rgb)
{
    if (!hwnd)
        return;
    if (font && *font)
        WinSetPresParam(hwnd, PP_FONTNAMESIZE, (ULONG)std::strlen(font) + 1, (PVOID)font);
    // Both colour pointers are read without a test and must point to a SettingsRgb, whereas the
    // font may be null or empty and is then left alone.
    long fore = settings_rgb_value(*static_cast<const SettingsRgb*>(fore_rgb));
    long back = settings_rgb_value(*static_cast<const SettingsRgb*>(back_rgb));
    WinSetPresParam(hwnd, PP_FOREGROUNDCOLOR, sizeof fore, &fore);
    WinSetPresParam(hwnd, PP_BACKGROUNDCOLOR, sizeof back, &back);
}

int mainwin_store_presparam(HWND hwnd, ULONG attr, const char* prefix)
{
    struct Keys
    {
        const char* prefix;
        char* font;
        SettingsRgb* fore;
        SettingsRgb* back;
    };
    GlobalSettings& G = g_global;
    const Keys keys[] = {{"FOLD", G.foldfont, &G.foldforergb, &G.foldbackrgb},
                         {"MESS", G.messfont, &G.messforergb, &G.messbackrgb},
                         {"STATUS", G.statusfont, &G.statusforergb, &G.statusbackrgb},
                         {"MLE", G.mlefont, &G.mleforergb, &G.mlebackrgb}};
    const Keys* k = nullptr;
    for (const Keys& c : keys)
        if (std::strcmp(c.prefix, prefix) == 0)
            k = &c;
    // 0 stands for an unknown prefix, a missing window or a failed write. An attribute that is
    // neither the font nor one of the two colours, or one that cannot be read from the window,
    // returns 1 without storing anything.
    if (!k || !hwnd)
        return 0;
    char key[32];
    ULONG found = 0;
    if (attr == PP_FONTNAMESIZE)
    {
        char font[SETTINGS_TEXT_SIZE] = "";
        if (!WinQueryPresParam(hwnd, PP_FONTNAMESIZE, 0, &found, sizeof font, font, 0))
            return 1;
        font[sizeof font - 1] = 0;
        std::memcpy(k->font, font, sizeof font);
        std::snprintf(key, sizeof key, "%sFONT", prefix);
    }
    else if (attr == PP_FOREGROUNDCOLOR || attr == PP_BACKGROUNDCOLOR)
    {
        uint32_t rgb = 0;
        if (!WinQueryPresParam(hwnd, attr, 0, &found, sizeof rgb, &rgb, 0))
            return 1;
        // The value is packed as 0x00RRGGBB: 0xFF8000 becomes red 255, green 128, blue 0.
        SettingsRgb* c = attr == PP_FOREGROUNDCOLOR ? k->fore : k->back;
        *c = SettingsRgb{(uint8_t)(rgb >> 16), (uint8_t)(rgb >> 8), (uint8_t)rgb};
        std::snprintf(key, sizeof key, "%s%sRGB", prefix, attr == PP_FOREGROUNDCOLOR ? "FORE" : "BACK");
    }
    else
        return 1;
    // g_global already holds the new value here, so it stays in use for this run even when the
    // profile cannot be written.
    HINI ini = PrfOpenProfile(NULLHANDLE, kProfile);
    BOOL ok = FALSE;
    if (ini)
    {
        if (attr == PP_FONTNAMESIZE)
            ok = PrfWriteProfileString(ini, "GLOBAL", key, k->font);
        else
        {
            const SettingsRgb* c = attr == PP_FOREGROUNDCOLOR ? k->fore : k->back;
            // Stored as the settings reader reads it: red, green, blue.
            uint8_t bytes[3] = {c->red, c->green, c->blue};
            ok = PrfWriteProfileData(ini, "GLOBAL", key, bytes, sizeof bytes);
        }
        PrfCloseProfile(ini);
    }
    if (!ok)
        mainwin_profile_failure();
    return ok ? 1 : 0;
}
