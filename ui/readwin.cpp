// Read windows: the window procedure of CorvelReadWin and its idle work.
#include "ui/readwin.h"

MRESULT EXPENTRY ReadWinWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

void ReadWinUpdateMenus(HWND frame)
{
    (void)frame;
}
