// Window, dialog and thread operations.
#include "core/winops.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/mainwin_hooks.h"
#include "core/settings.h"
#include "core/utils_str.h"
#include "platform/dos/dos.h"
#include "platform/prf/prf.h"

namespace {
// The class last set with success through UtilsSetCPUPriority, by whichever thread; a refused
// request leaves it alone.
std::atomic<int> g_priority_class{2};
}

// ---------------------------------------------------------------------------------------------
// Placement

POINTL utils_position_for(int mode, LONG x, LONG y, LONG width, LONG height, LONG w, LONG h, const RECTL& work)
{
    POINTL p;
    switch (mode)
    {
    case 2:
        p = {x - 70, y + height - h + 40};
        break;
    case 3:
        p = {x + width - w + 70, y + height - h + 40};
        break;
    case 4:
        p = {x - 70, y - 40};
        break;
    case 5:
        p = {x + width - w + 70, y - 40};
        break;
    case 7:
        p = {x - 70, y + (height - h) / 2};
        break;
    case 8:
        p = {x + width + 70, y + (height - h) / 2};
        break;
    default:
        p = {x + (width - w) / 2, y + (height - h) / 2};
        break;
    }
    // Keeps the window inside the work area. The order of min and max matters when the window is
    // larger than that area: the left edge and the top edge then stay inside, and the right and
    // bottom run over.
    p.x = std::max(work.xLeft, std::min(p.x, work.xRight - w));
    p.y = std::min(work.yTop - h, std::max(p.y, work.yBottom));
    return p;
}

void UtilsPositionWindow(HWND hwnd, int mode)
{
    if (mode == 9)
        mode = g_global.dialogposn;
    HWND owner = WinQueryWindow(hwnd, QW_OWNER);
    if (owner == HWND_DESKTOP || owner == WinQueryDesktopWindow(0, 0))
        owner = 0; // owned by the desktop: no owner
    // A visible owner is the reference. The main frame stands in only when there is no owner at
    // all; with a hidden owner the window is centred on the desktop.
    HWND ref = HWND_DESKTOP;
    if (owner && WinIsWindow(0, owner) && WinIsWindowVisible(owner))
        ref = owner;
    else if (!owner && g_hwnd_main_frame && WinIsWindow(0, g_hwnd_main_frame))
        ref = g_hwnd_main_frame;

    RECTL work;
    PmQueryWorkArea(&work);
    SWP win = {};
    WinQueryWindowPos(hwnd, &win);
    LONG rx = work.xLeft, ry = work.yBottom, rcx = work.xRight - work.xLeft, rcy = work.yTop - work.yBottom;
    if (ref != HWND_DESKTOP)
    {
        SWP r = {};
        WinQueryWindowPos(ref, &r);
        // The reference's corner in the coordinates of the window's parent.
        POINTL corner = {r.x, r.y};
        HWND ref_parent = WinQueryWindow(ref, QW_PARENT);
        HWND win_parent = WinQueryWindow(hwnd, QW_PARENT);
        // WinQueryWindowPos reports positions relative to the parent, so corners under different
        // parents can't be compared until they are mapped.
        if (ref_parent && win_parent && ref_parent != win_parent)
            WinMapWindowPoints(ref_parent, win_parent, &corner, 1);
        rx = corner.x;
        ry = corner.y;
        rcx = r.cx;
        rcy = r.cy;
    }
    // The modes place a window beside another one; beside the whole desktop they would push it
    // against an edge: there it is centred.
    if (ref == HWND_DESKTOP)
        mode = 1;
    POINTL p = utils_position_for(mode, rx, ry, rcx, rcy, win.cx, win.cy, work);
    // The zero sizes are ignored because SWP_SIZE is not given; the window moves and comes to the
    // top.
    WinSetWindowPos(hwnd, HWND_TOP, p.x, p.y, 0, 0, SWP_MOVE | SWP_ZORDER);
}

// Makes a text field tall enough for its wrapped text by growing the dialog. If the text needs 52
// and the field has 20, grow is 32: controls above the field move up by 32, the field grows
// upwards from its fixed bottom edge, and a dialog at y 300 of height 200 becomes y 268 of height
// 232, so its top edge stays at 500.
void utils_dlg_fit_text(HWND dlg, ULONG id)
{
    HWND field = WinWindowFromID(dlg, id);
    SWP f = {}, d = {};
    if (!field || !WinQueryWindowPos(field, &f) || !WinQueryWindowPos(dlg, &d))
        return;
    LONG len = WinQueryWindowTextLength(field);
    // One extra byte takes the terminator that WinQueryWindowText writes; the resize then cuts the
    // string to the characters really copied.
    std::string text((size_t)len + 1, '\0');
    text.resize((size_t)WinQueryWindowText(field, len + 1, text.data()));
    LONG cx = 0, cy = 0;
    RECTL work;
    if (!PmQueryTextExtent(field, text.c_str(), f.cx, &cx, &cy) || !PmQueryWorkArea(&work))
        return;
    // The growth is limited so that the dialog becomes no taller than the work area; text beyond
    // that limit stays cut off. Zero or less means that the field already fits or no room is left.
    LONG grow = std::min(cy - f.cy, (work.yTop - work.yBottom) - d.cy);
    if (grow <= 0)
        return;
    std::vector<HWND> above;
    for (HWND c = WinQueryWindow(dlg, QW_TOP); c; c = WinQueryWindow(c, QW_NEXT))
    {
        SWP s = {};
        if (WinQueryWindowPos(c, &s) && s.y >= f.y + f.cy && WinQueryWindowUShort(c, QWS_ID) < FID_CLIENT)
            above.push_back(c);
    }
    for (HWND c : above)
    {
        SWP s = {};
        WinQueryWindowPos(c, &s);
        WinSetWindowPos(c, 0, s.x, s.y + grow, 0, 0, SWP_MOVE);
    }
    WinSetWindowPos(field, 0, 0, 0, f.cx, f.cy + grow, SWP_SIZE);
    WinSetWindowPos(dlg, 0, d.x, d.y - grow, d.cx, d.cy + grow, SWP_MOVE | SWP_SIZE);
}

// ---------------------------------------------------------------------------------------------
// The file-open dialog

namespace {

char* file_dialog(HWND owner, const char* title, const char* file_name, ULONG kind)
{
    FILEDLG fd;
    std::memset(&fd, 0, sizeof fd);
    fd.cbSize = sizeof fd;
    fd.fl = kind | FDS_CENTER;
    fd.pszTitle = const_cast<PSZ>(title);
    // A name with a separator is taken as a path of its own; a bare name, or none, starts in the
    // directory remembered from the last accepted dialog.
    std::string start;
    if (file_name && (std::strchr(file_name, '/') || std::strchr(file_name, '\\')))
        start = file_name;
    else
    {
        if (g_global.userpath)
            start = g_global.userpath;
        if (file_name)
            start += file_name;
    }
    std::snprintf(fd.szFullFile, sizeof fd.szFullFile, "%s", start.c_str());
    if (!WinFileDlg(HWND_DESKTOP, owner ? owner : HWND_DESKTOP, &fd) || fd.lReturn != DID_OK)
        return nullptr;
    // The remembered directory keeps its trailing separator, because a bare name is appended to it
    // directly next time: "/a/b/x.txt" leaves "/a/b/", and "y.txt" then starts as "/a/b/y.txt". A
    // cancelled dialog returns earlier and leaves it unchanged. The returned copy belongs to the
    // caller, who releases it with free.
    std::string chosen = fd.szFullFile;
    size_t sep = chosen.find_last_of("/\\");
    if (sep != std::string::npos)
        UtilsStrReplace(&g_global.userpath, chosen.substr(0, sep + 1).c_str());
    return strdup(chosen.c_str());
}

} // namespace

char* UtilsFileOpenDialog(HWND owner, const char* title, const char* file_name)
{
    return file_dialog(owner, title, file_name, FDS_OPEN_DIALOG);
}

char* UtilsFileSaveDialog(HWND owner, const char* title, const char* file_name)
{
    return file_dialog(owner, title, file_name, FDS_SAVEAS_DIALOG);
}

void UtilsSaveWindowPos(HINI hini, const char* app, HWND frame, SettingsSwp* kept)
{
    SWP swp{};
    WinQueryWindowPos(frame, &swp);
    SettingsSwp s{};
    s.fl = swp.fl;
    s.cy = swp.cy;
    s.cx = swp.cx;
    s.y = swp.y;
    s.x = swp.x;
    if (kept)
        *kept = s;
    // The stored record is 36 bytes: nine 32-bit words, low byte first whatever the machine's own
    // order, with the last four zero. A cx of 640 (0x280) becomes the bytes 80 02 00 00 at offset
    // 8. The word order is part of the stored format, so it must not change.
    const uint32_t words[9] = {s.fl, (uint32_t)s.cy, (uint32_t)s.cx, (uint32_t)s.y, (uint32_t)s.x, 0, 0, 0, 0};
    uint8_t b[sizeof words];
    for (size_t i = 0; i < sizeof b; i++)
        b[i] = (uint8_t)(words[i / 4] >> (8 * (i % 4)));
    PrfWriteProfileData(hini, app, "SWP", b, sizeof b);
}

// ---------------------------------------------------------------------------------------------
// Notebooks and menus

int UtilsNotebookSavePages(HWND notebook, HINI profile)
{
    ULONG page = LONGFROMMR(WinSendMsg(notebook, BKM_QUERYPAGEID, MPVOID, MPFROM2SHORT(BKA_FIRST, BKA_MAJOR)));
    while (page && page != BOOKERR_INVALID_PARAMETERS)
    {
        HWND win = (HWND)LONGFROMMR(WinSendMsg(notebook, BKM_QUERYPAGEWINDOWHWND, MPFROMLONG(page), MPVOID));
        if (win && LONGFROMMR(WinSendMsg(win, WM_USER, MPFROMLONG(profile), MPVOID)) == -1)
        {
            PrfCloseProfile(profile);
            return 0;
        }
        page = LONGFROMMR(WinSendMsg(notebook, BKM_QUERYPAGEID, MPFROMLONG(page), MPFROM2SHORT(BKA_NEXT, 0)));
    }
    return 1;
}

// The menu item and a control with the same id in the client window are switched together, so the
// two can't disagree; either may be absent.
void UtilsEnableMenuItem(HWND frame, ULONG id, int enable)
{
    if (HWND menu = WinWindowFromID(frame, FID_MENU))
        WinSendMsg(menu, MM_SETITEMATTR, MPFROM2SHORT(id, TRUE), MPFROM2SHORT(MIA_DISABLED, enable ? 0 : MIA_DISABLED));
    if (HWND client = WinWindowFromID(frame, FID_CLIENT))
        if (HWND control = WinWindowFromID(client, id))
            WinEnableWindow(control, enable ? TRUE : FALSE);
}

// ---------------------------------------------------------------------------------------------
// Threads

int UtilsSetCPUPriority(int pclass)
{
    int before = g_priority_class.load();
    // Where idle time is not allowed, class 1 is turned into 0, which the range test below
    // rejects, so the request is ignored without an error.
    if (pclass == 1 && !g_global.allow_cpu_idletime)
        pclass = 0;
    if (pclass < 1 || pclass > 4)
        return before;
    APIRET rc = DosSetPriority(PRTYS_THREAD, (ULONG)pclass, 0, 0);
    if (rc == NO_ERROR)
        g_priority_class.store(pclass);
    else
        log_vwrite(1, 'E', "UtilsSetCPUPriority: DosSetPriority error : rc = [%lu]\n", (unsigned long)rc);
    return before;
}

int UtilsProcessId()
{
    return (int)PlatProcessId();
}

int UtilsThreadId()
{
    return (int)PlatThreadId();
}

// Takes the colour set on the window itself, not an inherited one, and splits it into bytes:
// 0x00FF8000 gives 255, 128, 0. Returns 0 with *out untouched when there is none. A result of 1
// says that *out is filled, even if the profile could not be opened.
int settings_store_pres_colour(HWND window, ULONG attr, const char* key, SettingsRgb* out)
{
    LONG rgb = 0;
    if (!WinQueryPresParam(window, attr, 0, nullptr, sizeof rgb, &rgb, QPF_NOINHERIT))
        return 0;
    *out = SettingsRgb{(uint8_t)(rgb >> 16), (uint8_t)(rgb >> 8), (uint8_t)rgb};
    if (HINI ini = PrfOpenProfile(NULLHANDLE, "CORVEL.INI"))
    {
        PrfWriteProfileData(ini, "GLOBAL", key, out, sizeof *out);
        PrfCloseProfile(ini);
    }
    return 1;
}

int settings_store_pres_font(HWND window, const char* key, char* out)
{
    char font[SETTINGS_TEXT_SIZE] = "";
    // The last byte of the zeroed buffer is held back from the query, so the font text is
    // terminated whatever its length. The caller's out must have room for SETTINGS_TEXT_SIZE
    // bytes.
    if (!WinQueryPresParam(window, PP_FONTNAMESIZE, 0, nullptr, sizeof font - 1, font, QPF_NOINHERIT))
        return 0;
    std::snprintf(out, SETTINGS_TEXT_SIZE, "%s", font);
    if (HINI ini = PrfOpenProfile(NULLHANDLE, "CORVEL.INI"))
    {
        PrfWriteProfileString(ini, "GLOBAL", key, out);
        PrfCloseProfile(ini);
    }
    return 1;
}
