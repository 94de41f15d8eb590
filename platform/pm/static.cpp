// Static controls (WC_STATIC): texts, group boxes, icons, bitmaps, rectangles and frames. They
// take no input of their own; what a subclass does not take goes to the default procedure.
#include <cstdlib>

#include "platform/pm/pm_ctl_internal.h"

namespace {

// The resource id of a "#n" text, else 0.
ULONG res_id_of(const std::string& text)
{
    // "#12" gives 12; "#", "#12a" and "#70000" all give 0, as a number must follow, fill the rest
    // and fit 16 bits.
    if (text.size() < 2 || text[0] != '#')
        return 0;
    char* end = nullptr;
    unsigned long v = strtoul(text.c_str() + 1, &end, 10);
    return end && *end == 0 && v <= 0xFFFF ? (ULONG)v : 0;
}

// The kinds whose window text names a resource; for others a "#5" stays plain text.
bool has_resource(ULONG kind)
{
    return kind == SS_ICON || kind == SS_BITMAP || kind == SS_SYSICON;
}

} // namespace

MRESULT EXPENTRY pm_static_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg)
    {
    case WM_CREATE: {
        PmStateLock lk;
        PmWin* w = pm_win_locked(hwnd);
        // A nonzero reply to WM_CREATE makes WinCreateWindow destroy the window and fail.
        if (!w)
            return (MRESULT)TRUE;
        auto d = std::make_unique<PmStaticData>();
        // The kind is fixed here; later style changes do not reach it.
        d->kind = w->style & SS_KINDMASK;
        if (has_resource(d->kind))
            d->res_id = res_id_of(w->text);
        w->ctl = std::move(d);
        pm_touch_locked(w);
        return nullptr;
    }
    case WM_SETWINDOWPARAMS: {
        // The default procedure stores the new text and takes the lock itself, so it runs first
        // and unlocked; the resource id is then read from the stored text.
        MRESULT r = WinDefWindowProc(hwnd, msg, mp1, mp2);
        PmStateLock lk;
        PmWin* w;
        if (PmStaticData* d = pm_ctl_locked<PmStaticData>(hwnd, &w))
        {
            if (has_resource(d->kind))
                d->res_id = res_id_of(w->text);
            pm_invalidate_locked(w, nullptr, false);
        }
        return r;
    }
    case SM_SETHANDLE: {
        PmStateLock lk;
        PmWin* w;
        PmStaticData* d = pm_ctl_locked<PmStaticData>(hwnd, &w);
        if (!d)
            return (MRESULT)FALSE;
        d->handle = LONGFROMMP(mp1);
        pm_touch_locked(w);
        // The window is marked for painting as well, since the new handle changes what it shows.
        pm_invalidate_locked(w, nullptr, false);
        return (MRESULT)TRUE;
    }
    case SM_QUERYHANDLE: {
        PmStateLock lk;
        PmStaticData* d = pm_ctl_locked<PmStaticData>(hwnd);
        return (MRESULT)(uintptr_t)(d ? d->handle : 0);
    }
    case WM_QUERYDLGCODE:
        return (MRESULT)DLGC_STATIC;
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}
