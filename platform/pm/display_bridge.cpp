// The bridge to the screen: paint hooks and whole-text input.
#include <atomic>

#include "platform/pm/pm_display.h"
#include "platform/pm/pm_internal.h"

namespace {

std::atomic<const PmPaintHooks*> g_hooks{nullptr};

} // namespace

void PmSetPaintHooks(const PmPaintHooks* hooks)
{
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

BOOL PmInputWindowText(HWND hwnd, PCSZ pszText)
{
    std::string text = pszText ? pszText : "";
    PmStateLock lk;
    PmWin* w = pm_win_locked(hwnd);
    if (!w || !w->q)
    {
        pm_set_error(PMERR_INVALID_HWND);
        return FALSE;
    }
    HWND h = w->hwnd;
    return pm_post_locked(w->q.get(), h, WM_NULL, nullptr, nullptr,
                          [h, text]() { WinSetWindowText(h, text.c_str()); })
               ? TRUE
               : FALSE;
}
