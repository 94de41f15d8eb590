// The text area's pop-up menu of found addresses and URLs and its commands, and the subclasses
// of the read window's children: colour and font choices kept in the settings and spread over
// the header windows, and the focus ring of Tab and Back Tab.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/log.h"
#include "core/mletext.h"
#include "core/settings.h"
#include "core/url.h"
#include "core/utils_str.h"
#include "core/winops.h"
#include "format/addrlist.h"
#include "format/textscan.h"
#include "platform/pm/pm_menu.h"
#include "platform/pm/pm_mle.h"
#include "platform/pm/pm_presparam.h"
#include "platform/prf/prf.h"
#include "store/external.h"
#include "store/message_list.h"
#include "store/message_reply.h"
#include "ui/addrdlg.h"
#include "ui/readwin.h"
#include "ui/readwin_internal.h"

namespace {

AcctRecord* g_menu_acct = nullptr; // the account of the message the text menu was opened on
int g_spreading = 0;               // a colour or font is being spread: its changes are not handled again

// Item ids come in blocks: a submenu's own entry ends in 999, its separator in 998, and its
// contents start at the next round thousand. kMailAll and kAddAll take the first id of their
// blocks, so the addresses start one above them, while the URLs start at kUrlFirst itself.
// readwin_text_command turns an id back into a list index by these offsets, so the builder and the
// command code must change together.
enum : ULONG
{
    kMailTo = 999,
    kMailToSep = 998,
    kMailAll = 1000,
    kAdd = 1999,
    kAddSep = 1998,
    kAddAll = 2000,
    kUrls = 2999,
    kUrlsSep = 2998,
    kUrlFirst = 3000,
    kCopy = 5000,
};

// The two arrays list their windows in different orders, so an index into one does not give the
// partner in the other. The code here walks them whole.
const ULONG kValues[5] = {RW_FROM, RW_DATE, RW_SUBJECT, RW_TO, RW_CC};
const ULONG kLabels[5] = {RW_FROM_LABEL, RW_DATE_LABEL, RW_TO_LABEL, RW_CC_LABEL, RW_SUBJECT_LABEL};

// One previous procedure is kept for a group of windows, not one for a window, so the windows of a
// group must have shared the same procedure before they were subclassed.
PFNWP g_old_label = nullptr, g_old_value = nullptr, g_old_list = nullptr, g_old_mle = nullptr, g_old_attach = nullptr;

// A new menu starts from the resource template with its item 100 deleted, leaving room for items
// added at run time. The result is 0 when the template can't be loaded.
HWND empty_menu()
{
    HWND menu = WinLoadMenu(HWND_OBJECT, NULLHANDLE, RW_TEXT_MENU);
    if (menu)
        WinSendMsg(menu, MM_DELETEITEM, MPFROM2SHORT(100, FALSE), MPVOID);
    return menu;
}

// Appends at the end, so the order of the calls is the order on screen. With a submenu handle the
// item opens that menu instead of standing for a plain command. The id is cut to 16 bits.
void add_item(HWND menu, ULONG id, const char* text, HWND sub = 0)
{
    MENUITEM mi{MIT_END, (USHORT)(sub ? MIS_TEXT | MIS_SUBMENU : MIS_TEXT), 0, (USHORT)id, sub, 0};
    WinSendMsg(menu, MM_INSERTITEM, MPFROMP(&mi), MPFROMP(text));
}

void add_separator(HWND menu, ULONG id)
{
    MENUITEM mi{MIT_END, MIS_SEPARATOR, 0, (USHORT)id, 0, 0};
    WinSendMsg(menu, MM_INSERTITEM, MPFROMP(&mi), MPVOID);
}

// Counts by asking for index 0, 1, 2 and so on until the getter returns null, so the list behind
// it must have no gaps.
uint32_t count_of(const char* (*get)(uint32_t))
{
    uint32_t n = 0;
    while (get(n))
        n++;
    return n;
}

// Moves the focus along the ring from the window with the id.
void focus_ring(HWND window, bool back)
{
    HWND client = WinQueryWindow(window, QW_PARENT);
    ULONG id = WinQueryWindowUShort(window, QWS_ID);
    // A window whose id is not in the ring counts as position 0, so forward goes to position 1 and
    // back to position 4.
    int at = 0;
    for (int i = 0; i < 5; i++)
        if (kReadWinFocusRing[i] == id)
            at = i;
    // Adding 4 modulo 5 is one step back without a negative remainder: from 0 it gives 4, and from
    // 3 it gives 2. Forward from 4 wraps to 0.
    at = back ? (at + 4) % 5 : (at + 1) % 5;
    WinSetFocus(HWND_DESKTOP, WinWindowFromID(client, kReadWinFocusRing[at]));
}

// A Tab or Back Tab key going down: 1 tab, 2 back tab, 0 another key.
int tab_key(MPARAM mp1, MPARAM mp2, bool with_ctrl)
{
    USHORT fs = CHARMSG_FS(mp1);
    // Key releases are dropped so that one press moves the focus once, and the virtual key in mp2
    // means something only when KC_VIRTUALKEY is set.
    if ((fs & KC_KEYUP) || !(fs & KC_VIRTUALKEY))
        return 0;
    USHORT vk = CHARMSG_VKEY(mp2);
    if (vk == VK_BACKTAB)
        return 2;
    // With with_ctrl set, a plain Tab returns 0 and so stays with the control as typed input;
    // Ctrl+Tab is then the forward key. Back Tab needs no Ctrl either way.
    if (vk == VK_TAB && (!with_ctrl || (fs & KC_CTRL)))
        return 1;
    return 0;
}

void write_rgb(const char* key, SettingsRgb* out, HWND window, ULONG attr)
{
    settings_store_pres_colour(window, attr, key, out);
}

void write_font(const char* key, char* out, HWND window)
{
    settings_store_pres_font(window, key, out);
}

// The font of the window becomes HEADFONT on the client and the ten header windows.
void readwin_head_font(HWND window)
{
    // The setting is written first because the calls below hand out the text from
    // g_global.headfont. The length includes the closing zero. Callers set g_spreading beforehand,
    // since setting a presentation parameter sends WM_PRESPARAMCHANGED to the window that gets it.
    write_font("HEADFONT", g_global.headfont, window);
    HWND client = WinQueryWindow(window, QW_PARENT);
    ULONG len = (ULONG)std::strlen(g_global.headfont) + 1;
    WinSetPresParam(client, PP_FONTNAMESIZE, len, g_global.headfont);
    for (const ULONG* ids : {kLabels, kValues})
        for (int i = 0; i < 5; i++)
            WinSetPresParam(WinWindowFromID(client, ids[i]), PP_FONTNAMESIZE, len, g_global.headfont);
}

// Gives one colour to the five windows in ids, the one the change came from included. It must run
// with g_spreading set, or the resulting change messages would start the spreading again from each
// window.
void spread(HWND window, const ULONG* ids, ULONG attr, SettingsRgb rgb)
{
    HWND client = WinQueryWindow(window, QW_PARENT);
    LONG v = (LONG)settings_rgb_value(rgb);
    for (int i = 0; i < 5; i++)
        WinSetPresParam(WinWindowFromID(client, ids[i]), attr, sizeof v, &v);
}

// Shared by the entry fields and the To and Cc lists, so a colour dropped on one of them reaches
// all five value windows. A font goes further, to the labels and the client too. The flag makes
// the nested change messages return at once.
void value_presparam(HWND hwnd, ULONG attr)
{
    if (g_spreading)
        return;
    g_spreading = 1;
    if (attr == PP_FOREGROUNDCOLOR)
    {
        write_rgb("READCFORERGB", &g_global.readcforergb, hwnd, attr);
        spread(hwnd, kValues, attr, g_global.readcforergb);
    }
    else if (attr == PP_BACKGROUNDCOLOR)
    {
        write_rgb("READCBACKRGB", &g_global.readcbackrgb, hwnd, attr);
        spread(hwnd, kValues, attr, g_global.readcbackrgb);
    }
    else if (attr == PP_FONTNAMESIZE)
        readwin_head_font(hwnd);
    g_spreading = 0;
}

// Parameter changes still go on to the previous procedure so that the control can repaint itself.
// A Tab key that moved the focus stops here, so the field does not act on it as well.
MRESULT EXPENTRY readwin_value_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_PRESPARAMCHANGED)
        value_presparam(hwnd, LONGFROMMP(mp1));
    else if (msg == WM_CHAR)
        if (int t = tab_key(mp1, mp2, false))
        {
            focus_ring(hwnd, t == 2);
            return MRFROMLONG(TRUE);
        }
    return g_old_value(hwnd, msg, mp1, mp2);
}

// Keys are not looked at here: a Tab in the To or Cc list goes to the list's previous procedure.
MRESULT EXPENTRY readwin_list_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_PRESPARAMCHANGED)
        value_presparam(hwnd, LONGFROMMP(mp1));
    return g_old_list(hwnd, msg, mp1, mp2);
}

MRESULT EXPENTRY readwin_label_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_PRESPARAMCHANGED && !g_spreading)
    {
        ULONG attr = LONGFROMMP(mp1);
        g_spreading = 1;
        if (attr == PP_FOREGROUNDCOLOR)
        {
            write_rgb("READTFORERGB", &g_global.readtforergb, hwnd, attr);
            spread(hwnd, kLabels, attr, g_global.readtforergb);
        }
        else if (attr == PP_BACKGROUNDCOLOR)
        {
            write_rgb("READTBACKRGB", &g_global.readtbackrgb, hwnd, attr);
            spread(hwnd, kLabels, attr, g_global.readtbackrgb);
            // The client is invalidated as well as the labels, so the area around them is painted
            // again after the change of background.
            WinInvalidateRect(WinQueryWindow(hwnd, QW_PARENT), nullptr, FALSE);
        }
        else if (attr == PP_FONTNAMESIZE)
            readwin_head_font(hwnd);
        g_spreading = 0;
    }
    return g_old_label(hwnd, msg, mp1, mp2);
}

// Keys and the context menu are settled here. Other messages are offered to readwin_text_message
// first, and reach the previous procedure only when it returns 0.
MRESULT EXPENTRY readwin_mle_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg)
    {
    case WM_CHAR:
        if (int t = tab_key(mp1, mp2, true))
        {
            focus_ring(hwnd, t == 2);
            return MRFROMLONG(TRUE);
        }
        break;
    case WM_CONTEXTMENU:
        // Without a view there is no account to remember, so no menu opens, yet the message still
        // counts as handled.
        if (MessageView* view = readwin_view(hwnd))
            readwin_text_menu_at_pointer(hwnd, readwin_acct(view));
        return 0;
    default: {
        MRESULT r = 0;
        if (readwin_text_message(hwnd, msg, mp1, mp2, &r))
            return r;
        break;
    }
    }
    return g_old_mle(hwnd, msg, mp1, mp2);
}

// The attachment list has colours and a font of its own that are stored but not spread, so
// g_spreading plays no part here.
MRESULT EXPENTRY readwin_attach_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_PRESPARAMCHANGED)
    {
        ULONG attr = LONGFROMMP(mp1);
        if (attr == PP_FOREGROUNDCOLOR)
            write_rgb("FILEFORERGB", &g_global.fileforergb, hwnd, attr);
        else if (attr == PP_BACKGROUNDCOLOR)
            write_rgb("FILEBACKRGB", &g_global.filebackrgb, hwnd, attr);
        else if (attr == PP_FONTNAMESIZE)
            write_font("FILEFONT", g_global.filefont, hwnd);
    }
    else if (msg == WM_CHAR)
        if (int t = tab_key(mp1, mp2, false))
        {
            focus_ring(hwnd, t == 2);
            return MRFROMLONG(TRUE);
        }
    return g_old_attach(hwnd, msg, mp1, mp2);
}

} // namespace

// Returns 1 when the message is finished, with the answer in *result, and 0 when the caller should
// pass it on. Parameter changes and scrolling return 0 even after work was done, because the
// control must still see them.
int readwin_text_message(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, MRESULT* result)
{
    switch (msg)
    {
    case WM_PRESPARAMCHANGED: {
        ULONG attr = LONGFROMMP(mp1);
        if (attr == PP_FOREGROUNDCOLOR)
            write_rgb("MLEFORERGB", &g_global.mleforergb, hwnd, attr);
        else if (attr == PP_BACKGROUNDCOLOR)
            write_rgb("MLEBACKRGB", &g_global.mlebackrgb, hwnd, attr);
        else if (attr == PP_FONTNAMESIZE)
            write_font("MLEFONT", g_global.mlefont, hwnd);
        return 0;
    }
    case WM_VSCROLL:
        // The slider's track goes on as its position, so that the text follows the drag.
        if (SHORT2FROMMP(mp2) == SB_SLIDERTRACK)
        {
            // The message sent here comes back through this function, but with SB_SLIDERPOSITION
            // as its code, so the nesting ends after one level.
            WinSendMsg(hwnd, WM_VSCROLL, mp1, MPFROM2SHORT(SHORT1FROMMP(mp2), SB_SLIDERPOSITION));
            WinInvalidateRect(WinWindowFromID(hwnd, SHORT1FROMMP(mp1)), nullptr, FALSE);
        }
        return 0;
    case WM_COMMAND:
        *result = 0;
        return readwin_text_command(hwnd, SHORT1FROMMP(mp1));
    case 5928:
        *result = MRFROMLONG(42);
        return 1;
    default:
        return 0;
    }
}

void readwin_text_menu_at_pointer(HWND text, AcctRecord* acct)
{
    // Kept because the command arrives later as a WM_COMMAND that carries no account;
    // readwin_mail_to reads it then.
    g_menu_acct = acct;
    POINTL pt{};
    WinQueryPointerPos(HWND_DESKTOP, &pt);
    readwin_text_popup(text, pt.x, pt.y);
}

// Run this once for a client's children. A second run would save the procedures of this file as
// the previous ones, and they would then call themselves without end.
void readwin_subclass_children(HWND client)
{
    for (ULONG id : kLabels)
        g_old_label = WinSubclassWindow(WinWindowFromID(client, id), readwin_label_proc);
    for (ULONG id : {RW_FROM, RW_DATE, RW_SUBJECT})
        g_old_value = WinSubclassWindow(WinWindowFromID(client, id), readwin_value_proc);
    for (ULONG id : {RW_TO, RW_CC})
        g_old_list = WinSubclassWindow(WinWindowFromID(client, id), readwin_list_proc);
    g_old_mle = WinSubclassWindow(WinWindowFromID(client, RW_TEXT), readwin_mle_proc);
    g_old_attach = WinSubclassWindow(WinWindowFromID(client, RW_ATTACH), readwin_attach_proc);
}

// Two found addresses a@x and b@y give "a@x" <a@x>,"b@y" <b@y>, with the last comma left in place.
// The walk is not held to the menu's limit, and an empty list gives an empty string. The caller
// frees the result.
char* ReadWinMailToAllText()
{
    std::string out;
    for (uint32_t i = 0; const char* a = ReadWinFoundAddrGet(i); i++)
    {
        char piece[256];
        std::snprintf(piece, sizeof piece, "\"%s\" <%s>,", a, a);
        out += piece;
    }
    return UtilsStrdup(out.c_str());
}

void readwin_build_text_menu(HWND menu)
{
    uint32_t addrs = count_of(ReadWinFoundAddrGet), urls = count_of(ReadWinFoundUrlGet);
    // The menu lists at most 998 addresses and 1,999 URLs, so that no id reaches another range.
    if (addrs > RW_MENU_MAX_ADDRS)
        addrs = RW_MENU_MAX_ADDRS;
    if (urls > RW_MENU_MAX_URLS)
        urls = RW_MENU_MAX_URLS;
    if (addrs)
    {
        HWND mail = empty_menu(), add = empty_menu();
        add_item(mail, kMailAll, "Mail to All addresses");
        add_item(add, kAddAll, "Add All addresses");
        for (uint32_t i = 0; i < addrs; i++)
        {
            // An address has the same index in both submenus: the third one, with i = 2, gets 1003
            // for mailing and 2003 for adding. The matching "All" entries hold 1000 and 2000.
            add_item(mail, kMailAll + 1 + i, ReadWinFoundAddrGet(i));
            add_item(add, kAddAll + 1 + i, ReadWinFoundAddrGet(i));
        }
        add_item(menu, kMailTo, "Mail To Address", mail);
        add_separator(menu, kMailToSep);
        add_item(menu, kAdd, "Add Address To Address Book", add);
        add_separator(menu, kAddSep);
    }
    if (urls)
    {
        HWND sub = empty_menu();
        for (uint32_t i = 0; i < urls; i++)
            add_item(sub, kUrlFirst + i, ReadWinFoundUrlGet(i));
        add_item(menu, kUrls, "Explore URL", sub);
        add_separator(menu, kUrlsSep);
    }
    // Copy stands last and does not depend on what was found, so a text without links still gets a
    // menu.
    add_item(menu, kCopy, "Copy");
}

// The text is scanned anew each time the menu opens. The order matters: UtilsCollectLinks fills
// the found lists that the menu builder reads. An empty text gets no menu at all, not even Copy,
// and the result is 0.
HWND readwin_text_popup(HWND text, LONG x, LONG y)
{
    UtilsMleExport req{};
    req.control = text;
    char* body = UtilsMleExportText(&req);
    if (!body || !*body)
    {
        std::free(body);
        return 0;
    }
    UtilsCollectLinks(body);
    // The found lists are read after this, both now and when a command arrives, so they must not
    // point into body.
    std::free(body);
    HWND menu = empty_menu();
    if (!menu)
        return 0;
    readwin_build_text_menu(menu);
    WinPopupMenu(HWND_DESKTOP, text, menu, x, y, 0,
                 PU_HCONSTRAIN | PU_VCONSTRAIN | PU_KEYBOARD | PU_MOUSEBUTTON1 | PU_MOUSEBUTTON2);
    return menu;
}

// Looks the entry up by index in the found lists and not in the menu, so the lists must still be
// those the menu was built from. An id in range whose entry is gone does nothing but still returns
// 1; an unknown id returns 0 and goes on to the control.
int readwin_text_command(HWND text, ULONG id)
{
    if (id == kCopy)
        WinSendMsg(text, MLM_COPY, MPVOID, MPVOID);
    else if (id == kMailAll || id == kAddAll)
    {
        // One text serves both commands and is freed right after, so neither callee may keep the
        // pointer.
        char* all = ReadWinMailToAllText();
        if (id == kMailAll)
            readwin_mail_to(all);
        else
            readwin_add_address(text, all);
        std::free(all);
    }
    else if (id > kMailAll && id <= kMailAll + RW_MENU_MAX_ADDRS)
    {
        if (const char* a = ReadWinFoundAddrGet(id - kMailAll - 1))
            readwin_mail_to(a);
    }
    else if (id > kAddAll && id <= kAddAll + RW_MENU_MAX_ADDRS)
    {
        if (const char* a = ReadWinFoundAddrGet(id - kAddAll - 1))
            readwin_add_address(text, a);
    }
    else if (id >= kUrlFirst && id < kUrlFirst + RW_MENU_MAX_URLS)
    {
        // A found URL goes to the browser as one argument, and only with a known scheme.
        const char* url = ReadWinFoundUrlGet(id - kUrlFirst);
        int kind = url ? UrlSchemeType(url) : 0;
        if (kind >= 1 && kind <= 4)
            UtilsOpenUrl(url);
    }
    else
        return 0;
    return 1;
}

void readwin_mail_to(const char* text)
{
    CompRequest req{};
    MessageInitCompRequest(&req, nullptr);
    UtilsStrReplace(&req.subject, "");
    // ParseMakeNameAndIdList gets an empty string for a null text, so the composition can open
    // without a recipient.
    req.to = ParseMakeNameAndIdList(text ? text : "");
    // The request is freed here only when no composition opened; after a success it must not be
    // touched.
    if (!message_open_composition(g_menu_acct, &req))
        MessageFreeCompRequest(&req);
}

void readwin_add_address(HWND owner, const char* text)
{
    AddrAddUser(owner, nullptr, text);
}
