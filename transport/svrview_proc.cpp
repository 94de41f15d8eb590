// The server view window's procedure and idle work.
#include "transport/svrview_proc.h"

MRESULT EXPENTRY SvrViewWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

void SvrViewUpdateMenu(HWND frame)
{
    (void)frame;
}
