// The composition window.
#include "compose/compwin.h"

#include "core/sem.h"

namespace {
SemRecord* g_compwin_mutex = nullptr;
}

void CompWinInit()
{
    if (!g_compwin_mutex)
        MutexCreate(&g_compwin_mutex, nullptr);
}

void CompWinClose()
{
}

MRESULT EXPENTRY CompWinWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

void CompWinUpdateMenus(HWND frame)
{
    (void)frame;
}
