// The shared progress window. No progress window is made yet, so its setters have nothing to
// change.
#include "core/progress.h"

void ProgressShow(int wait_ms)
{
    (void)wait_ms;
}

void ProgressClose()
{
}

void ProgressSetLine1(const char* text)
{
    (void)text;
}

void ProgressSetLine2(const char* text)
{
    (void)text;
}

MRESULT EXPENTRY progress_class_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}
