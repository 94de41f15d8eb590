// Window operations that draw or measure: the sunken frame, fitting a text into a width, and
// notebook pages with their tabs measured.
#include <cstring>
#include <vector>

#include "core/winops.h"
#include "platform/gpi/gpi.h"

namespace {

// The widest notebook tab so far (pixels), shared by all notebooks of the process.
LONG g_widest_tab = 0;

LONG text_width(HPS hps, const char* text, LONG len)
{
    if (len <= 0)
        return 0;
    POINTL box[TXTBOX_COUNT] = {};
    if (!GpiQueryTextBox(hps, len, text, TXTBOX_COUNT, box))
        return 0;
    return box[TXTBOX_CONCAT].x;
}

void line(HPS hps, LONG x1, LONG y1, LONG x2, LONG y2)
{
    POINTL a = {x1, y1};
    POINTL b = {x2, y2};
    GpiMove(hps, &a);
    GpiLine(hps, &b);
}

} // namespace

void UtilsDraw3DFrame(HPS hps, const RECTL* rect, int draw)
{
    if (!draw || !rect)
        return;
    const RECTL& r = *rect;
    // Left and top: dark grey two pixels outside, black one pixel outside.
    GpiSetColor(hps, CLR_DARKGRAY);
    line(hps, r.xLeft - 2, r.yBottom - 2, r.xLeft - 2, r.yTop + 1);
    line(hps, r.xLeft - 2, r.yTop + 1, r.xRight + 1, r.yTop + 1);
    GpiSetColor(hps, CLR_BLACK);
    line(hps, r.xLeft - 1, r.yBottom - 1, r.xLeft - 1, r.yTop);
    line(hps, r.xLeft - 1, r.yTop, r.xRight, r.yTop);
    // Right and bottom: white.
    GpiSetColor(hps, CLR_WHITE);
    line(hps, r.xRight, r.yTop - 1, r.xRight, r.yBottom - 1);
    line(hps, r.xRight, r.yBottom - 1, r.xLeft, r.yBottom - 1);
    line(hps, r.xRight + 1, r.yTop, r.xRight + 1, r.yBottom - 2);
    line(hps, r.xRight + 1, r.yBottom - 2, r.xLeft - 1, r.yBottom - 2);
}

int UtilsTextFitCount(HPS hps, const char* text, LONG width)
{
    if (!text || !*text)
        return 0;
    LONG len = (LONG)strnlen(text, 512);
    // Character boundaries: a UTF-8 character is never split.
    std::vector<LONG> ends;
    for (LONG i = 1; i <= len; i++)
        if (i == len || ((unsigned char)text[i] & 0xC0) != 0x80)
            ends.push_back(i);
    if (text_width(hps, text, len) <= width)
        return (int)ends.size();
    LONG room = width - text_width(hps, "...", 3);
    // The most characters whose width leaves room for the dots.
    size_t lo = 0, hi = ends.size();
    while (lo < hi)
    {
        size_t mid = (lo + hi + 1) / 2;
        if (text_width(hps, text, ends[mid - 1]) <= room)
            lo = mid;
        else
            hi = mid - 1;
    }
    return (int)lo;
}

ULONG UtilsNotebookInsertPage(HWND notebook, ULONG dlg_id, PFNWP dlg_proc, const char* tab_text,
                              const char* status_text, void* create_params, int reset_width)
{
    bool tab = tab_text && *tab_text;
    USHORT style = BKA_AUTOPAGESIZE | BKA_STATUSTEXTON;
    if (tab)
    {
        if (reset_width)
            g_widest_tab = 0;
        LONG w = 0;
        if (HPS hps = WinGetPS(notebook))
        {
            w = text_width(hps, tab_text, (LONG)std::strlen(tab_text));
            WinReleasePS(hps);
        }
        if (w + 8 > g_widest_tab)
        {
            g_widest_tab = w + 8;
            WinSendMsg(notebook, BKM_SETDIMENSIONS, MPFROM2SHORT(g_widest_tab, 20), MPFROMSHORT(BKA_MAJORTAB));
        }
        style |= BKA_MAJOR;
    }
    WinSendMsg(notebook, BKM_SETNOTEBOOKCOLORS, MPFROMLONG(-20), MPFROMLONG(BKA_BACKGROUNDPAGECOLORINDEX));
    HWND page_win = WinLoadDlg(notebook, notebook, dlg_proc, NULLHANDLE, dlg_id, create_params);
    if (!page_win)
        return 0;
    ULONG page = LONGFROMMR(WinSendMsg(notebook, BKM_INSERTPAGE, MPVOID, MPFROM2SHORT(style, BKA_LAST)));
    if (!page)
    {
        WinDestroyWindow(page_win);
        return 0;
    }
    WinSendMsg(notebook, BKM_SETPAGEWINDOWHWND, MPFROMLONG(page), MPFROMHWND(page_win));
    if (tab)
        WinSendMsg(notebook, BKM_SETTABTEXT, MPFROMLONG(page), MPFROMP(tab_text));
    WinSendMsg(notebook, BKM_SETSTATUSLINETEXT, MPFROMLONG(page), MPFROMP(status_text ? status_text : ""));
    return page;
}
