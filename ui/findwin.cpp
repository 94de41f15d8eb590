// The find window: its controls and layout, the owner procedure's calls, Find and Stop, the
// keys of its text fields, the saved position and closing.
#include "ui/findwin.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "core/mainwin_hooks.h"
#include "core/settings.h"
#include "core/winops.h"
#include "platform/gpi/gpi.h"
#include "platform/prf/prf.h"

namespace {

// Builds and runs a modeless search window whose searching is left to an owner procedure.
// FindWinCreateWin makes the frame, the criteria controls and the results container, hangs a
// FindWin record on the client window and hooks the controls' keys. From then on FindWinWndProc
// handles painting, layout and closing itself and passes Find, Stop, Help and selected control
// notifications to the owner. FindWinEnableFind switches between idle and searching, and the
// enabled state of the Stop button is the flag the window procedure reads back. Position and split
// bar persist through CORVEL.INI and g_global.
constexpr ULONG kEsc = 1004;

// Per-window state, allocated in FindWinCreateWin, reached through the client's QWL_USER pointer
// and freed on WM_CLOSE. The pointer is null before the first and after the last of these, so
// handlers must test it.
struct FindWin
{
    int mode;
    PFNWP owner;
    bool check;
};

FindWin* data_of(HWND client)
{
    return static_cast<FindWin*>(WinQueryWindowPtr(client, QWL_USER));
}

HWND make(HWND client, PCSZ cls, const char* text, ULONG style, ULONG id)
{
    return WinCreateWindow(client, cls, text, WS_VISIBLE | style, 0, 0, 0, 0, client, HWND_TOP, id, nullptr, nullptr);
}

// A negative width or height becomes 0, which happens when the user shrinks the frame below what
// the fixed margins need.
void place(HWND client, ULONG id, LONG x, LONG y, LONG w, LONG h)
{
    WinSetWindowPos(WinWindowFromID(client, id), 0, x, y, w > 0 ? w : 0, h > 0 ? h : 0, SWP_MOVE | SWP_SIZE);
}

// Positions are recomputed from the client size alone, with y growing upwards as Presentation
// Manager counts it, so rows go down by subtracting from row. The right 175 pixels are kept for
// the buttons and the group box ends at gr. Its height gh is 7 * 16 + 84 = 196, and the results
// container gets what remains below.
void layout(HWND client)
{
    FindWin* fw = data_of(client);
    RECTL r;
    WinQueryWindowRect(client, &r);
    LONG W = r.xRight, H = r.yTop, h = 16;
    LONG gr = W - 175;
    // The group box's title stands inside its top: the rows start below it.
    LONG top = H - 3, gh = 7 * h + 84;
    place(client, FINDWIN_ID, 10, top - gh, gr - 10, gh);
    LONG label = 60, x = 20 + label + 6, fw_right = gr - 10;
    LONG row = top - 46;
    // The message mode's Simple / Complex buttons lead the top row.
    LONG scope_x = 20;
    if (fw && fw->mode == FINDWIN_MODE_MESSAGES)
    {
        place(client, FINDWIN_SIMPLE, 20, row, 70, 20);
        place(client, FINDWIN_COMPLEX, 94, row, 84, 20);
        scope_x = 184;
    }
    place(client, FINDWIN_SCOPE_LABEL, scope_x, row, label, 20);
    LONG scope_right = fw && fw->check ? fw_right - 110 : fw_right;
    LONG sx = scope_x + label + 6;
    // A combination box's rectangle includes its drop-down list. With the origin 100 below the row
    // and a height of 120, the closed field occupies the top 20 pixels and lines up with the label
    // beside it.
    place(client, FINDWIN_SCOPE, sx, row - 100, scope_right - sx, 120);
    if (fw && fw->check)
        place(client, FINDWIN_CHECK, scope_right + 6, row, 104, 20);
    const ULONG rows[2][4] = {{8430, FINDWIN_AREA1, 8431, FINDWIN_TEXT1}, {8432, FINDWIN_AREA2, 8433, FINDWIN_TEXT2}};
    row -= 28;
    LONG rows_top = row + 20;
    for (int i = 0; i < 2; i++)
    {
        place(client, rows[i][0], 20, row, label, 20);
        place(client, rows[i][1], x, row - 100, fw_right - x, 120);
        row -= 26;
        place(client, rows[i][2], 20, row, label, 20);
        place(client, rows[i][3], x + 2, row + 1, fw_right - x - 4, 18);
        row -= 28;
        if (i == 0)
        {
            // The connective takes a row of its own between the two search pairs, hence the extra
            // step down after the first pair.
            place(client, FINDWIN_CONNECTIVE, x, row - 100, 150, 120);
            row -= 28;
        }
    }
    // The expression takes the rows' place.
    LONG eh = 5 * (h + 10) - 3;
    place(client, FINDWIN_EXPRESSION, 20, rows_top - eh, fw_right - 20, eh);
    LONG bx = gr + 10;
    place(client, FINDWIN_FIND, bx, top - 34, 60, 26);
    place(client, FINDWIN_STOP, bx, top - 64, 60, 26);
    place(client, FINDWIN_HELP, bx, top - 94, 60, 26);
    place(client, FINDWIN_SAVEPOS, bx, top - 124, W - bx - 4, 20);
    place(client, FINDWIN_RESULTS, 2, 2, W - 4, top - gh - 8);
}

// The simple rows, or the expression field in their place.
void show_mode(HWND client, bool complex)
{
    // The scope row is left alone because it serves both forms. The repaint clears what the hidden
    // controls leave behind.
    for (ULONG id : {8430u, 8431u, 8432u, 8433u, 8420u, 8421u, 8422u, 8423u, 8424u})
        WinShowWindow(WinWindowFromID(client, id), complex ? FALSE : TRUE);
    WinShowWindow(WinWindowFromID(client, FINDWIN_EXPRESSION), complex ? TRUE : FALSE);
    WinInvalidateRect(client, nullptr, TRUE);
}

// The split bar position comes from the live container, so this must run before the window is
// destroyed. The copies in g_global let a later find window in the same session use the values
// without reading the profile again. If the profile cannot be opened, neither copy changes.
void save_position(HWND client)
{
    HINI hini = PrfOpenProfile(NULLHANDLE, "CORVEL.INI");
    if (hini == NULLHANDLE)
        return;
    UtilsSaveWindowPos(hini, "FINDWIN", WinQueryWindow(client, QW_PARENT), &g_global.findwin_swp);
    CNRINFO ci{};
    ci.cb = sizeof ci;
    WinSendDlgItemMsg(client, FINDWIN_RESULTS, CM_QUERYCNRINFO, MPFROMP(&ci), MPFROMSHORT(sizeof ci));
    int32_t split = (int32_t)ci.xVertSplitbar;
    g_global.findwin_splitpos = split;
    PrfWriteProfileData(hini, "FINDWIN", "SPLITPOS", &split, sizeof split);
    PrfCloseProfile(hini);
}

// The tab order of the controls (those not shown are skipped).
const ULONG kTabOrder[] = {FINDWIN_SIMPLE, FINDWIN_COMPLEX, FINDWIN_SCOPE, FINDWIN_EXPRESSION, FINDWIN_AREA1, FINDWIN_TEXT1, FINDWIN_CONNECTIVE, FINDWIN_AREA2,
                           FINDWIN_TEXT2, FINDWIN_FIND, FINDWIN_STOP, FINDWIN_SAVEPOS, FINDWIN_HELP, FINDWIN_RESULTS};

std::map<HWND, PFNWP> g_key_procs; // subclassed controls of the open find windows (main thread)

// Tab and Backtab move along the tab order (in the expression field Ctrl+Tab and Backtab: a
// plain Tab is text there); Enter in the lists and text fields starts a search.
MRESULT EXPENTRY key_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    auto it = g_key_procs.find(hwnd);
    // The original procedure is copied out before WM_DESTROY erases the map entry, so the message
    // can still be forwarded at the end.
    PFNWP own = it != g_key_procs.end() ? it->second : WinDefWindowProc;
    if (msg == WM_DESTROY)
        g_key_procs.erase(hwnd);
    else if (msg == WM_CHAR && !(CHARMSG_FS(mp1) & KC_KEYUP) && (CHARMSG_FS(mp1) & KC_VIRTUALKEY))
    {
        USHORT vk = SHORT2FROMMP(mp2);
        // The client, and the control: the window itself or the combination box of an entry field.
        HWND control = hwnd;
        HWND client = WinQueryWindow(hwnd, QW_PARENT);
        // The results container is a direct child of the client, so a parent that has one is the
        // client. Otherwise hwnd is the entry field inside a combination box and the client is one
        // level further up.
        if (!WinWindowFromID(client, FINDWIN_RESULTS))
        {
            control = client;
            client = WinQueryWindow(client, QW_PARENT);
        }
        ULONG id = WinQueryWindowUShort(control, QWS_ID);
        bool field = id == FINDWIN_SCOPE || id == FINDWIN_AREA1 || id == FINDWIN_AREA2 || id == FINDWIN_TEXT1 ||
                     id == FINDWIN_TEXT2 || id == FINDWIN_CONNECTIVE;
        if ((vk == VK_NEWLINE || vk == VK_ENTER) && field)
        {
            // Enter takes the same path as the Find button, through the window procedure to the
            // owner. In the results container Enter is not intercepted, so the container can
            // report it as CN_ENTER.
            WinSendMsg(client, WM_COMMAND, MPFROMSHORT(FINDWIN_FIND), MPFROMLONG(1));
            return (MRESULT)TRUE;
        }
        bool ctrl = (CHARMSG_FS(mp1) & KC_CTRL) != 0;
        if (id == FINDWIN_EXPRESSION && vk == VK_TAB && !ctrl)
            return own(hwnd, msg, mp1, mp2);
        if (vk == VK_TAB || vk == VK_BACKTAB)
        {
            const int n = (int)(sizeof kTabOrder / sizeof kTabOrder[0]);
            int at = 0;
            while (at < n && kTabOrder[at] != id)
                at++;
            for (int step = 1; step < n; step++)
            {
                // The double modulo keeps the index in range when moving backwards. With 14
                // entries, Backtab from index 0 gives (-1 % 14 + 14) % 14 = 13, the results
                // container. Entries that this mode did not create, or that are hidden or
                // disabled, are passed over, and if none qualifies the focus stays where it is.
                int next = ((vk == VK_TAB ? at + step : at - step) % n + n) % n;
                HWND w = WinWindowFromID(client, kTabOrder[next]);
                if (w && WinIsWindowVisible(w) && WinIsWindowEnabled(w))
                {
                    WinSetFocus(HWND_DESKTOP, w);
                    break;
                }
            }
            return (MRESULT)TRUE;
        }
    }
    return own(hwnd, msg, mp1, mp2);
}

void subclass_keys(HWND w)
{
    if (w)
        g_key_procs[w] = WinSubclassWindow(w, key_proc);
}

} // namespace

// Returns the frame, or 0 if it could not be created. The frame starts hidden and is shown once
// its controls exist. Messages sent during WinCreateStdWindow arrive before the FindWin record is
// attached and therefore do not reach the owner.
HWND FindWinCreateWin(int mode, const char* title, const char* scope_label, const char* check_label, PFNWP owner)
{
    HAB hab = WinQueryAnchorBlock(HWND_DESKTOP);
    WinRegisterClass(hab, "CorvelFindWin", FindWinWndProc, CS_SIZEREDRAW, 0);
    ULONG flags = FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MINMAX | FCF_TASKLIST | FCF_SHELLPOSITION |
                  FCF_ACCELTABLE | FCF_NOBYTEALIGN;
    HWND client = 0;
    HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "CorvelFindWin", title ? title : "", 0, NULLHANDLE,
                                    FINDWIN_ID, &client);
    if (!frame)
        return 0;
    auto* fw = new FindWin{mode, owner, check_label != nullptr};
    WinSetWindowPtr(client, QWL_USER, fw);
    make(client, WC_STATIC, "Find Criteria", SS_GROUPBOX, FINDWIN_ID);
    if (mode == FINDWIN_MODE_MESSAGES)
    {
        make(client, WC_BUTTON, "Simple", BS_AUTORADIOBUTTON | WS_TABSTOP | WS_GROUP, FINDWIN_SIMPLE);
        make(client, WC_BUTTON, "Complex", BS_AUTORADIOBUTTON | WS_TABSTOP, FINDWIN_COMPLEX);
        WinSendDlgItemMsg(client, FINDWIN_SIMPLE, BM_SETCHECK, MPFROMSHORT(1), MPVOID);
        HWND expr = make(client, WC_MLE, "", MLS_BORDER | MLS_WORDWRAP | MLS_VSCROLL | WS_TABSTOP, FINDWIN_EXPRESSION);
        WinSendMsg(expr, MLM_SETTEXTLIMIT, MPFROMLONG(2047), MPVOID);
    }
    make(client, WC_STATIC, scope_label ? scope_label : "", SS_TEXT | DT_LEFT | DT_VCENTER, FINDWIN_SCOPE_LABEL);
    make(client, WC_COMBOBOX, "", CBS_DROPDOWNLIST | WS_TABSTOP, FINDWIN_SCOPE);
    if (check_label)
        make(client, WC_BUTTON, check_label, BS_AUTOCHECKBOX | WS_TABSTOP, FINDWIN_CHECK);
    // In address mode the search area accepts typed text, while the other modes allow a choice
    // from the list. That is also why the focus starts there in address mode.
    const ULONG area_style = mode == FINDWIN_MODE_ADDRESSES ? CBS_DROPDOWN : CBS_DROPDOWNLIST;
    for (ULONG id : {8430u, 8432u})
        make(client, WC_STATIC, "Search:", SS_TEXT | DT_RIGHT | DT_VCENTER, id);
    for (ULONG id : {8431u, 8433u})
        make(client, WC_STATIC, "For:", SS_TEXT | DT_RIGHT | DT_VCENTER, id);
    make(client, WC_COMBOBOX, "", area_style | WS_TABSTOP, FINDWIN_AREA1);
    HWND t1 = make(client, WC_ENTRYFIELD, "", ES_MARGIN | ES_AUTOSCROLL | WS_TABSTOP, FINDWIN_TEXT1);
    HWND conn = make(client, WC_COMBOBOX, "", CBS_DROPDOWNLIST | WS_TABSTOP, FINDWIN_CONNECTIVE);
    make(client, WC_COMBOBOX, "", area_style | WS_TABSTOP, FINDWIN_AREA2);
    HWND t2 = make(client, WC_ENTRYFIELD, "", ES_MARGIN | ES_AUTOSCROLL | WS_TABSTOP, FINDWIN_TEXT2);
    for (const char* c : {"No Connective", "And", "Or", "Unless"})
        WinSendMsg(conn, LM_INSERTITEM, MPFROMLONG(LIT_END), MPFROMP(c));
    WinSendMsg(conn, LM_SELECTITEM, MPFROMLONG(0), MPFROMLONG(TRUE));
    make(client, WC_BUTTON, "~Find", BS_PUSHBUTTON | BS_DEFAULT | WS_TABSTOP, FINDWIN_FIND);
    make(client, WC_BUTTON, "~Stop", BS_PUSHBUTTON | WS_TABSTOP, FINDWIN_STOP);
    make(client, WC_BUTTON, "~Help", BS_PUSHBUTTON | WS_TABSTOP, FINDWIN_HELP);
    make(client, WC_BUTTON, "Save Window Position", BS_AUTOCHECKBOX | WS_TABSTOP, FINDWIN_SAVEPOS);
    HWND results = make(client, WC_CONTAINER, "", CCS_EXTENDSEL | CCS_MINIICONS | CCS_READONLY, FINDWIN_RESULTS);
    // The presentation parameter's length must count the terminating zero.
    if (g_global.messfont[0])
        WinSetPresParam(results, PP_FONTNAMESIZE, (ULONG)std::strlen(g_global.messfont) + 1, g_global.messfont);
    LONG fore = settings_rgb_value(g_global.messforergb), back = settings_rgb_value(g_global.messbackrgb);
    WinSetPresParam(results, PP_FOREGROUNDCOLOR, sizeof fore, &fore);
    WinSetPresParam(results, PP_BACKGROUNDCOLOR, sizeof back, &back);
    // The tab table also decides which controls key_proc is hooked into.
    for (ULONG id : kTabOrder)
        if (HWND w = WinWindowFromID(client, id))
        {
            // Keys typed into a combination box reach its entry field.
            HWND edit = WinWindowFromID(w, CBID_EDIT);
            subclass_keys(edit ? edit : w);
        }
    (void)t1;
    (void)t2;

    const SettingsSwp& s = g_global.findwin_swp;
    SWP main{};
    // A saved position counts if x is nonzero and both sizes are positive; otherwise the window is
    // placed relative to the main frame.
    if (s.x != 0 && s.cx > 0 && s.cy > 0)
        WinSetWindowPos(frame, HWND_TOP, s.x, s.y, s.cx, s.cy, SWP_MOVE | SWP_SIZE | SWP_SHOW | SWP_ACTIVATE | SWP_ZORDER);
    else if (g_hwnd_main_frame && WinQueryWindowPos(g_hwnd_main_frame, &main) && main.cx > 0)
    {
        // Never smaller than its controls need.
        LONG cx = std::max<LONG>(main.cx * 3 / 4, 640), cy = std::max<LONG>(main.cy * 3 / 4, 460);
        WinSetWindowPos(frame, HWND_TOP, main.x + main.cx / 8, std::max<LONG>(main.y + main.cy / 8, 0), cx, cy,
                        SWP_MOVE | SWP_SIZE | SWP_SHOW | SWP_ACTIVATE | SWP_ZORDER);
    }
    else
        WinSetWindowPos(frame, HWND_TOP, 0, 0, 0, 0, SWP_SHOW | SWP_ACTIVATE | SWP_ZORDER);
    // Needed even though WM_SIZE also lays out, because the branch just above may show the frame
    // without changing its size.
    layout(client);
    show_mode(client, false);
    FindWinEnableFind(client, 1);
    WinSetFocus(HWND_DESKTOP, WinWindowFromID(client, mode == FINDWIN_MODE_ADDRESSES ? FINDWIN_AREA1 : FINDWIN_TEXT1));
    return frame;
}

// Nonzero means idle: Find and Close are available and Stop is not. Zero means a search is running
// and reverses all three, so the system menu cannot close the window under the search. The TRUE in
// the menu message makes it look in submenus, where the Close item sits.
void FindWinEnableFind(HWND client, int enable)
{
    WinEnableWindow(WinWindowFromID(client, FINDWIN_FIND), enable ? TRUE : FALSE);
    WinEnableWindow(WinWindowFromID(client, FINDWIN_STOP), enable ? FALSE : TRUE);
    HWND sys = WinWindowFromID(WinQueryWindow(client, QW_PARENT), FID_SYSMENU);
    if (sys)
        WinSendMsg(sys, MM_SETITEMATTR, MPFROM2SHORT(SC_CLOSE, TRUE),
                   MPFROM2SHORT(MIA_DISABLED, enable ? 0 : MIA_DISABLED));
}

MRESULT EXPENTRY FindWinWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    FindWin* fw = data_of(hwnd);
    // Yields 0 when there is no record or no owner, so callers need no test of their own.
    auto to_owner = [&](ULONG m, MPARAM a, MPARAM b) { return fw && fw->owner ? fw->owner(hwnd, m, a, b) : (MRESULT)0; };
    switch (msg)
    {
    case WM_SIZE:
        if (fw)
            layout(hwnd);
        break;
    case WM_PAINT:
    {
        RECTL r;
        HPS hps = WinBeginPaint(hwnd, 0, &r);
        // The update rectangle is replaced by the whole client area; the presentation space still
        // clips drawing to the part that needs it.
        WinQueryWindowRect(hwnd, &r);
        WinFillRect(hps, &r, SYSCLR_DIALOGBACKGROUND);
        SWP swp{};
        if (WinQueryWindowPos(WinWindowFromID(hwnd, FINDWIN_RESULTS), &swp))
        {
            RECTL c{swp.x, swp.y, swp.x + swp.cx, swp.y + swp.cy};
            UtilsDraw3DFrame(hps, &c, 1);
        }
        WinEndPaint(hps);
        return 0;
    }
    case WM_COMMAND:
        switch (SHORT1FROMMP(mp1))
        {
        case FINDWIN_FIND:
            return to_owner(msg, mp1, mp2);
        case FINDWIN_STOP:
            if (WinIsWindowEnabled(WinWindowFromID(hwnd, FINDWIN_STOP)))
                return to_owner(msg, mp1, mp2);
            return 0;
        case FINDWIN_HELP:
            return to_owner(WM_HELP, MPVOID, MPVOID);
        case FINDWIN_SAVEPOS:
            // The checkbox is read at closing; this command saves at once, and just when it comes
            // from an accelerator key.
            if (SHORT1FROMMP(mp2) == CMDSRC_ACCELERATOR)
                save_position(hwnd);
            return 0;
        case kEsc:
            // During a search this command is turned into Stop. Otherwise the close is posted, not
            // sent, so this handler returns before the window is destroyed.
            if (WinIsWindowEnabled(WinWindowFromID(hwnd, FINDWIN_STOP)))
                return to_owner(msg, MPFROMSHORT(FINDWIN_STOP), mp2);
            WinPostMsg(hwnd, WM_CLOSE, MPVOID, MPVOID);
            return 0;
        default:
            return 0;
        }
    case WM_CONTROL:
    {
        USHORT id = SHORT1FROMMP(mp1), code = SHORT2FROMMP(mp1);
        if ((id == FINDWIN_SIMPLE || id == FINDWIN_COMPLEX) && code == BN_CLICKED)
            show_mode(hwnd, id == FINDWIN_COMPLEX);
        // Codes 1 and 4 are matched without looking at the control, so a click that has just
        // switched the form can go on to the owner as well. Other notifications end here.
        if ((id == FINDWIN_RESULTS && (code == CN_ENTER || code == CN_INITDRAG)) || code == 1 || code == 4)
            return to_owner(msg, mp1, mp2);
        return 0;
    }
    case WM_CLOSE:
    {
        // The order matters: the checkbox and container are read while they exist, then the owner
        // is told while its window is still whole. Its answer is ignored, so it cannot refuse the
        // close.
        if (SHORT1FROMMR(WinSendDlgItemMsg(hwnd, FINDWIN_SAVEPOS, BM_QUERYCHECK, MPVOID, MPVOID)))
            save_position(hwnd);
        to_owner(msg, mp1, mp2);
        // Cleared before the delete because destroying the frame sends further messages to this
        // procedure, which must then find no record.
        WinSetWindowPtr(hwnd, QWL_USER, nullptr);
        delete fw;
        WinDestroyWindow(WinQueryWindow(hwnd, QW_PARENT));
        return 0;
    }
    default:
        break;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}
