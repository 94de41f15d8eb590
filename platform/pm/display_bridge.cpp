// The bridge to the screen: paint hooks, the tray icon and the metrics of texts.
#include <algorithm>
#include <atomic>
#include <string>

#include "platform/pm/pm_display.h"
#include "platform/pm/pm_internal.h"
#include "platform/pm/pm_ui_internal.h"

namespace {

// Connects the layer to whatever screen code is installed, through callbacks for painting, the
// tray icon and text measuring. Each hook sits in its own atomic pointer, and null means no
// screen: no presentation space, FALSE for the tray, an estimated size for text. Every use loads
// the pointer once and then tests and calls that copy, so a hook cleared in between cannot turn
// into a null call.
std::atomic<const PmPaintHooks*> g_hooks{nullptr};
std::atomic<PmTextMeasureFn> g_measure{nullptr};
std::atomic<PmTrayIconFn> g_tray{nullptr};

// Without a screen: an average character of 7 x 16 pixels, lines broken at whole characters.
constexpr LONG kCharW = 7, kLineH = 16;

// Wrapping divides the character count by what fits, rounding up. Ten letters with wrap 35 give 5
// per line, so 2 lines and 35 x 32 pixels. Empty text still counts as one line: 0 x 16.
void estimate(const std::string& text, LONG wrap, LONG* cx, LONG* cy)
{
    LONG per_line = wrap > 0 ? std::max(1L, wrap / kCharW) : 0;
    LONG lines = 0, widest = 0;
    size_t start = 0;
    for (;;)
    {
        size_t nl = text.find('\n', start);
        LONG n = 0; // characters, not bytes
        for (size_t i = start; i < (nl == std::string::npos ? text.size() : nl); i++)
            n += ((unsigned char)text[i] & 0xC0) != 0x80;
        lines += per_line ? std::max(1L, (n + per_line - 1) / per_line) : 1;
        widest = std::max(widest, per_line ? std::min(n, per_line) : n);
        if (nl == std::string::npos)
            break;
        start = nl + 1;
    }
    *cx = widest * kCharW;
    *cy = lines * kLineH;
}

} // namespace

void PmSetPaintHooks(const PmPaintHooks* hooks)
{
    // Only the pointer is stored, so the hook table must stay alive while it is installed.
    g_hooks.store(hooks);
}

HPS pm_paint_get_ps(HWND hwnd)
{
    const PmPaintHooks* h = g_hooks.load();
    return h && h->get_ps ? h->get_ps(hwnd) : 0;
}

void pm_paint_release_ps(HPS hps)
{
    const PmPaintHooks* h = g_hooks.load();
    if (hps && h && h->release_ps)
        h->release_ps(hps);
}

void PmSetTrayIconFn(PmTrayIconFn fn)
{
    g_tray.store(fn);
}

BOOL PmSetTrayIcon(HWND hwnd, HPOINTER hptrIcon, PCSZ pszTip, BOOL fAlert)
{
    PmTrayIconFn fn = g_tray.load();
    if (!fn)
        return FALSE;
    fn(hwnd, hptrIcon, pszTip ? pszTip : "", fAlert);
    return TRUE;
}

void PmSetTextMeasure(PmTextMeasureFn fn)
{
    g_measure.store(fn);
}

BOOL PmQueryTextExtent(HWND hwnd, PCSZ pszText, LONG cxWrap, LONG* pcx, LONG* pcy)
{
    if (!pcx || !pcy || cxWrap < 0)
    {
        pm_set_error(PMERR_INVALID_PARAMETER);
        return FALSE;
    }
    // The font is copied out under the lock, so the measuring callback runs without it.
    std::string font;
    {
        PmStateLock lk;
        PmWin* w = pm_win_locked(hwnd);
        if (!w)
        {
            pm_set_error(PMERR_INVALID_HWND);
            return FALSE;
        }
        font = pm_presparam_font_locked(w->hwnd);
    }
    std::string text = pszText ? pszText : "";
    if (PmTextMeasureFn fn = g_measure.load())
        fn(font.c_str(), text.c_str(), cxWrap, pcx, pcy);
    else
        estimate(text, cxWrap, pcx, pcy);
    return TRUE;
}
