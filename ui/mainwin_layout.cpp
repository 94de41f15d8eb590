// The main window's geometry: the layout of its children, its painting, the two split bars, the
// tool buttons and the preview pane's window.
#include <algorithm>
#include <cstring>

#include "core/cnrrec.h"
#include "core/mainwin_hooks.h"
#include "core/settings.h"
#include "core/winops.h"
#include "platform/gpi/gpi.h"
#include "platform/prf/prf.h"
#include "store/folder.h"
#include "store/message.h"
#include "ui/mainwin.h"
#include "ui/mainwin_internal.h"
#include "ui/mainwin_preview.h"

// Works out where the main window's children go and keeps them there while the client is resized,
// a split bar is dragged or the preview pane comes and goes. Changes meet in mainwin_on_size,
// which reads the tree's width, lets mainwin_layout compute the rectangles and places the windows
// by them. The split positions live in the shared MainWinState, the running drag in two variables
// of this file. A drag is a sequence: mainwin_split_pointer arms a bar, mainwin_split_drag starts
// it, further pointer calls move it and mainwin_split_end ends it.
const ULONG kMainWinButtonIds[MAINWIN_TOOL_BUTTONS] = {1022, 1024, 1062, 5659, 5662, 1082,
                                                       1070, 1072, 1074, 1084, 1202, 1244};
// A step of 28, the button size, sets two buttons edge to edge; a step of 33 leaves a gap of 5
// that separates groups, as between 30 and 63. The entries run parallel to the ids above and the
// labels below, so all three must change together.
const LONG kMainWinButtonX[MAINWIN_TOOL_BUTTONS] = {2, 30, 63, 96, 124, 152, 185, 213, 241, 274, 307, 340};

namespace {

// A drag of a split bar under way: 0 none, 1 the vertical bar, 2 the horizontal one.
int g_dragging = 0;
LONG g_grab = 0; // pointer offset from the bar's left edge (vertical) or top (horizontal)

// Short labels the tool buttons show while their bitmaps are missing.
const char* const kButtonLabels[MAINWIN_TOOL_BUTTONS] = {"Get", "Snd", "New", "Re", "ReA", "Fwd",
                                                         "Mov", "Cpy", "Del", "Prt", "Adr", "?"};

// Takes xRight and yTop of r as width and height, not as corners. Negative sizes, which a very
// small client produces, become 0, and a child that does not exist is skipped.
void place(HWND client, ULONG id, const RECTL& r)
{
    if (HWND h = WinWindowFromID(client, id))
        WinSetWindowPos(h, HWND_TOP, r.xLeft, r.yBottom, std::max<LONG>(r.xRight, 0), std::max<LONG>(r.yTop, 0),
                        SWP_MOVE | SWP_SIZE | SWP_SHOW | SWP_ZORDER);
}

// The tree window itself holds the split: its width plus 4 is S, the inverse of the S - 4 in
// mainwin_layout. The stored value only serves while the tree's position cannot be read.
LONG tree_split(HWND client)
{
    SWP tree{};
    MainWinState& st = mainwin_state();
    if (WinQueryWindowPos(WinWindowFromID(client, MAINWIN_CNR_TREE), &tree))
        st.split = tree.cx + 4;
    return st.split;
}

void client_size(HWND client, LONG* W, LONG* H)
{
    RECTL r{};
    WinQueryWindowRect(client, &r);
    *W = r.xRight - r.xLeft;
    *H = r.yTop - r.yBottom;
}

// Only marks the client for repainting; mainwin_paint later fills the grey and draws the frames at
// the children's new places.
void fill_pale_grey(HWND client)
{
    WinInvalidateRect(client, nullptr, FALSE);
}

} // namespace

void mainwin_layout(LONG W, LONG H, LONG S, bool pane_on, LONG* P, LONG U, bool* clamped, MainWinRects* out)
{
    *out = MainWinRects{};
    out->tree = RECTL{2, 25, S - 4, H - 59};
    if (pane_on)
    {
        // The greatest list height that still leaves the pane 4 high, since the pane gets H - P -
        // 62.
        LONG A = H - 66;
        if (*clamped)
        {
            *P = H - 66;
            // While clamped, the list follows the window's height until U fits again. With U =
            // 180, H = 200 clamps P to 134; growing to H = 300 allows 234, so P returns to 180 and
            // the clamp ends.
            if (*P > U)
            {
                *P = U;
                *clamped = false;
            }
        }
        else if (A < *P)
        {
            *P = A;
            *clamped = true;
        }
        // List and tree both end at H - 34. With H = 400 and P = 180 the list starts at 186 and
        // the pane ends at 181, leaving the strip of 5 where the horizontal bar is grabbed.
        out->list = RECTL{S + 5, H - *P - 34, W - S - 7, *P};
        out->pane = RECTL{S + 3, 23, W - S - 3, H - *P - 62};
    }
    else
        out->list = RECTL{S + 5, 25, W - S - 7, H - 59};
    out->status[0] = RECTL{7, 3, W / 3 - 10, 18};
    out->status[1] = RECTL{W / 3, 3, W / 3 - 3, 18};
    out->status[2] = RECTL{2 * (W / 3), 3, W / 3 - 7, 18};
    out->button_y = H - 30;
}

void mainwin_on_size(HWND client)
{
    MainWinState& st = mainwin_state();
    if (!client)
        return;
    LONG W, H;
    client_size(client, &W, &H);
    LONG S = tree_split(client);
    HWND pane = WinWindowFromID(client, MAINWIN_PANE);
    MainWinRects r;
    // The pane counts as on when its window exists, whatever the setting says. P and the clamp
    // flag are updated in place and carry over to the next resize.
    mainwin_layout(W, H, S, pane != 0, &st.pane_h, st.user_h, &st.clamped, &r);
    place(client, MAINWIN_CNR_TREE, r.tree);
    place(client, MAINWIN_CNR_LIST, r.list);
    if (pane)
        place(client, MAINWIN_PANE, r.pane);
    for (int i = 0; i < MAINWIN_TOOL_BUTTONS; i++)
        place(client, kMainWinButtonIds[i], RECTL{kMainWinButtonX[i], r.button_y, MAINWIN_BUTTON_SIZE, MAINWIN_BUTTON_SIZE});
    const ULONG status[3] = {MAINWIN_STATUS_LINE, MAINWIN_STATUS_FETCH, MAINWIN_STATUS_SEND};
    for (int i = 0; i < 3; i++)
        place(client, status[i], r.status[i]);
}

void mainwin_paint(HWND client)
{
    RECTL update{};
    HPS hps = WinBeginPaint(client, 0, &update);
    if (!hps)
        return;
    WinFillRect(hps, &update, CLR_PALEGRAY);
    for (ULONG id : {MAINWIN_CNR_TREE, MAINWIN_CNR_LIST, MAINWIN_STATUS_LINE, MAINWIN_STATUS_FETCH, MAINWIN_STATUS_SEND})
    {
        SWP swp{};
        HWND h = WinWindowFromID(client, id);
        if (!h || !WinQueryWindowPos(h, &swp) || !WinIsWindowVisible(h))
            continue;
        // Here the rectangle holds real corners, unlike those of MainWinRects.
        RECTL r{swp.x, swp.y, swp.x + swp.cx, swp.y + swp.cy};
        UtilsDraw3DFrame(hps, &r, 1);
    }
    WinEndPaint(hps);
}

// ---------------------------------------------------------------------------------------------
// Split bars

void mainwin_split_pointer(HWND client, LONG x, LONG y)
{
    MainWinState& st = mainwin_state();
    LONG W, H;
    client_size(client, &W, &H);
    if (g_dragging)
    {
        if (g_dragging == 1)
        {
            // The inner max keeps the upper bound from falling below 4 in a narrow client, as
            // std::clamp needs ordered bounds.
            LONG left = std::clamp<LONG>(x - g_grab, 4, std::max<LONG>(W - 2 - 3, 4));
            if (left != tree_split(client))
            {
                fill_pale_grey(client);
                st.split = left;
                // The tree must be resized before mainwin_on_size, which reads S back from its
                // width and would otherwise restore the old split.
                if (HWND tree = WinWindowFromID(client, MAINWIN_CNR_TREE))
                    WinSetWindowPos(tree, 0, 2, 25, left - 4, H - 59, SWP_MOVE | SWP_SIZE);
                mainwin_on_size(client);
            }
        }
        else
        {
            // The bounds keep the list height between 58 and H - 66, the same limit as in
            // mainwin_layout, so a dragged height is not clamped at once. With H = 400, top runs
            // from 30 to 306 and p from 334 to 58.
            LONG top = std::clamp<LONG>(y + g_grab, 30, std::max<LONG>(H - 94, 30));
            LONG p = H - top - 36;
            if (p != st.pane_h)
            {
                fill_pale_grey(client);
                // A drag is the user's own choice, so it also replaces the height that a clamped
                // list grows back to.
                st.pane_h = st.user_h = p;
                st.clamped = false;
                mainwin_on_size(client);
            }
        }
        return;
    }
    LONG S = tree_split(client), P = st.pane_h;
    bool pane = WinWindowFromID(client, MAINWIN_PANE) != 0;
    st.vbar = S <= x && x <= S + 3 && 30 <= y && y <= H - 38;
    st.hbar = !st.vbar && pane && S + 4 <= x && x <= W && H - P - 39 <= y && y <= H - P - 33;
    LONG ptr = st.vbar ? SPTR_SIZEWE : st.hbar ? SPTR_SIZENS : SPTR_ARROW;
    WinSetPointer(HWND_DESKTOP, WinQuerySysPointer(HWND_DESKTOP, ptr, FALSE));
}

// Relies on the bar armed by the last mouse move and gives false when there is none, so the click
// can be handled otherwise.
bool mainwin_split_drag(HWND client)
{
    MainWinState& st = mainwin_state();
    if (!st.vbar && !st.hbar)
        return false;
    POINTL p{};
    WinQueryPointerPos(HWND_DESKTOP, &p);
    WinMapWindowPoints(HWND_DESKTOP, client, &p, 1);
    LONG W, H;
    client_size(client, &W, &H);
    LONG S = tree_split(client);
    g_dragging = st.vbar ? 1 : 2;
    // The offsets have opposite signs, matching x - g_grab and y + g_grab during the drag. With H
    // = 400 and P = 180 the bar is at 184; grabbed at 186 the offset is -2, and moving to 150
    // gives top 148 and p 216.
    g_grab = st.vbar ? p.x - S : (H - st.pane_h - 36) - p.y;
    // With the capture, mouse messages keep coming to the client when the pointer leaves it.
    WinSetCapture(HWND_DESKTOP, client);
    return true;
}

bool mainwin_split_end(HWND client)
{
    if (!g_dragging)
        return false;
    int was = g_dragging;
    g_dragging = 0;
    WinSetCapture(HWND_DESKTOP, 0);
    mainwin_on_size(client);
    if (was == 2)
        if (FolderRecord* f = g_folder_current)
            if (MessageRecord* last = f->cursored)
                MessageQueryRecordRect(last, nullptr);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Tool buttons

void MainWinCreateButtons(HWND client)
{
    RECTL r{};
    WinQueryWindowRect(client, &r);
    for (int i = 0; i < MAINWIN_TOOL_BUTTONS; i++)
        WinCreateWindow(client, WC_BUTTON, "", WS_VISIBLE | BS_USERBUTTON | BS_NOPOINTERFOCUS, kMainWinButtonX[i],
                        r.yTop - 30, MAINWIN_BUTTON_SIZE, MAINWIN_BUTTON_SIZE, client, HWND_TOP, kMainWinButtonIds[i],
                        nullptr, nullptr);
}

void mainwin_paint_button(const USERBUTTON* ub)
{
    if (!ub || !ub->hwnd)
        return;
    ULONG id = WinQueryWindowUShort(ub->hwnd, QWS_ID);
    if (UtilsDrawBitmapButton(id, ub, MAINWIN_BUTTON_SIZE) || !ub->hps)
        return;
    // No bitmap: a raised (pressed: sunken) face with a short label.
    int i = 0;
    // An id outside the table leaves i at MAINWIN_TOOL_BUTTONS, and the button gets a face without
    // a label.
    while (i < MAINWIN_TOOL_BUTTONS && kMainWinButtonIds[i] != id)
        i++;
    RECTL r{0, 0, MAINWIN_BUTTON_SIZE, MAINWIN_BUTTON_SIZE};
    bool down = ub->fsState & BDS_HILITED;
    WinDrawBorder(ub->hps, &r, 1, 1, 0, 0, down ? DB_DEPRESSED : DB_RAISED);
    if (i < MAINWIN_TOOL_BUTTONS)
    {
        RECTL t = r;
        // Moves the label one pixel right and down with the pressed face; down is minus because
        // the origin is at the bottom.
        if (down)
            t.xLeft += 1, t.yBottom -= 1, t.yTop -= 1, t.xRight += 1;
        WinDrawText(ub->hps, -1, kButtonLabels[i], &t, (ub->fsState & BDS_DISABLED) ? CLR_DARKGRAY : CLR_BLACK,
                    0, DT_CENTER | DT_VCENTER);
    }
}

// ---------------------------------------------------------------------------------------------
// The preview pane's window

void mainwin_pane_create(HWND client)
{
    if (WinWindowFromID(client, MAINWIN_PANE))
        return;
    // Created with no size; the caller has to run mainwin_on_size afterwards, as
    // mainwin_toggle_pane does.
    HWND pane = WinCreateWindow(client, WC_MLE, "", WS_VISIBLE | MLS_BORDER | MLS_WORDWRAP | MLS_VSCROLL | MLS_READONLY,
                                0, 0, 0, 0, client, HWND_TOP, MAINWIN_PANE, nullptr, nullptr);
    mainwin_apply_presparams(pane, g_global.mlefont, &g_global.mleforergb, &g_global.mlebackrgb);
    mainwin_preview_subclass(pane);
    // The next idle update of the menus hands the selection to the new pane.
    mainwin_state().menu_rec = nullptr;
    mainwin_state().menu_count = -1;
}

void mainwin_pane_destroy(HWND client)
{
    if (HWND pane = WinWindowFromID(client, MAINWIN_PANE))
        WinDestroyWindow(pane);
    mainwin_preview_release();
    mainwin_state().previewed = nullptr;
}

// The new state takes effect even when saving it fails; the failure is only reported. The pane
// window is created or destroyed before mainwin_on_size, which looks for that window to choose the
// layout. P is left alone while the pane is off, so the list gets its former height back if it
// still fits.
void mainwin_toggle_pane(HWND client)
{
    g_global.pane = !g_global.pane;
    if (HWND menu = WinWindowFromID(WinQueryWindow(client, QW_PARENT), FID_MENU))
        WinSendMsg(menu, MM_SETITEMATTR, MPFROM2SHORT(MAINWIN_MENU_PREVIEW, TRUE),
                   MPFROM2SHORT(MIA_CHECKED, g_global.pane ? MIA_CHECKED : 0));
    HINI ini = PrfOpenProfile(NULLHANDLE, "CORVEL.INI");
    int32_t v = g_global.pane;
    BOOL ok = ini && PrfWriteProfileData(ini, "GLOBAL", "PANE", &v, sizeof v);
    if (ini)
        PrfCloseProfile(ini);
    if (!ok)
        mainwin_profile_failure();
    if (g_global.pane)
        mainwin_pane_create(client);
    else
        mainwin_pane_destroy(client);
    fill_pale_grey(client);
    mainwin_on_size(client);
}
