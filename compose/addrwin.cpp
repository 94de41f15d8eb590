// The address book window.
#include "compose/addrwin.h"

// Holds the window's frame handle and passes its messages to the default procedure.
HWND g_hwnd_addr_frame = 0;

MRESULT EXPENTRY AddrWinWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

void AddrWinUpdateMenus()
{
    if (!g_hwnd_addr_frame)
        return;
}
