// System colours, and the RGB values of colour indices.
#include "platform/pm/pm_ui_internal.h"

namespace {

// 0xRRGGBB by index, SYSCLR_FIRST (-7) first; -1 marks unused indices.
LONG colors[SYSCLR_FIRST - SYSCLR_LAST + 1] = {
    0x408080, // -7 BACKGROUND (the desktop)
    0x808080, // -8 WINDOWFRAME
    0xE0E0E0, // -9 MENU
    0x000000, // -10 MENUTEXT
    0xFFFFFF, // -11 MENUHILITE
    0x3060A0, // -12 MENUHILITEBGND
    0x808080, // -13 MENUDISABLEDTEXT
    0xFFFFFF, // -14 TITLETEXT
    0x3060A0, // -15 ACTIVETITLE
    0xC0C0C0, // -16 INACTIVETITLE
    0x000000, // -17 WINDOWTEXT
    0xFFFFFF, // -18 ACTIVETITLETEXT
    0x404040, // -19 INACTIVETITLETEXT
    0xFFFFFF, // -20 WINDOW
    0xC0C0C0, // -21 ACTIVEBORDER
    0xC0C0C0, // -22 INACTIVEBORDER
    0x3060A0, // -23 HILITEBACKGROUND
    0xFFFFFF, // -24 HILITEFOREGROUND
    0x000000, // -25 WINDOWSTATICTEXT
    0x000000, // -26 OUTPUTTEXT
    0xE0E0E0, // -27 SCROLLBAR
    0xFFFFFF, // -28 BUTTONLIGHT
    0xD8D8D8, // -29 BUTTONMIDDLE
    0x808080, // -30 BUTTONDARK
    0x000000, // -31 BUTTONDEFAULT
    0x808080, // -32 SHADOW
    0xFFFFFF, // -33 FIELDBACKGROUND
    0xD8D8D8, // -34 DIALOGBACKGROUND
    0xFFFFFF, // -35 PAGEBACKGROUND
    0xFFFFFF, // -36 ICONTEXT
    0xE0E0E0, // -37 APPWORKSPACE
    0xFFFFFF, // -38 HELPBACKGROUND
    0x000000, // -39 HELPTEXT
    0x000080, // -40 HELPHILITE
    -1,       // -41
    -1,       // -42
    -1,       // -43
    -1,       // -44
    -1,       // -45
    -1,       // -46
    0xFFFFFF, // -47 ENTRYFIELD
};

LONG* slot(LONG clr)
{
    if (clr > SYSCLR_FIRST || clr < SYSCLR_LAST)
        return nullptr;
    LONG* p = &colors[SYSCLR_FIRST - clr];
    return *p < 0 ? nullptr : p;
}

// GPI's standard colour indices -2 (white) to 15 (pale grey); 0 is the window background.
const ULONG kIndexColors[] = {
    0xFFFFFF, 0x000000, 0xFFFFFF, 0x0000FF, 0xFF0000, 0xFF00FF, 0x00FF00, 0x00FFFF, 0xFFFF00,
    0x000000, 0x808080, 0x000080, 0x800000, 0x800080, 0x008000, 0x008080, 0x808000, 0xCCCCCC,
};

} // namespace

LONG pm_syscolor_locked(LONG clr)
{
    LONG* p = slot(clr);
    return p ? *p : 0;
}

bool pm_color_index_rgb_locked(LONG index, ULONG* rgb)
{
    if (LONG* p = slot(index))
    {
        *rgb = (ULONG)*p;
        return true;
    }
    if (index == 0)
    {
        *rgb = (ULONG)pm_syscolor_locked(SYSCLR_WINDOW);
        return true;
    }
    if (index >= -2 && index <= 15)
    {
        *rgb = kIndexColors[index + 2];
        return true;
    }
    return false;
}

LONG WinQuerySysColor(HWND hwndDesktop, LONG clr, LONG lReserved)
{
    (void)hwndDesktop;
    (void)lReserved;
    PmStateLock lk;
    LONG* p = slot(clr);
    if (!p)
    {
        pm_set_error(PMERR_INVALID_PARAMETER);
        return 0;
    }
    return *p;
}

BOOL WinSetSysColors(HWND hwndDesktop, ULONG flOptions, ULONG flFormat, LONG clrFirst, ULONG cclr, const LONG* pclr)
{
    (void)hwndDesktop;
    (void)flOptions;
    (void)flFormat;
    {
        PmStateLock lk;
        if (!pclr || cclr == 0)
        {
            pm_set_error(PMERR_INVALID_PARAMETER);
            return FALSE;
        }
        for (ULONG i = 0; i < cclr; ++i)
            if (!slot(clrFirst - (LONG)i) || pclr[i] < 0 || pclr[i] > 0xFFFFFF)
            {
                pm_set_error(PMERR_INVALID_PARAMETER);
                return FALSE;
            }
        for (ULONG i = 0; i < cclr; ++i)
            *slot(clrFirst - (LONG)i) = pclr[i];
        pm_touch_locked(pm_win_locked(HWND_DESKTOP));
    }
    WinBroadcastMsg(HWND_DESKTOP, WM_SYSCOLORCHANGE, nullptr, nullptr, BMSG_POST);
    return TRUE;
}
