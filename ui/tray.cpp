// The minimised tray window.
#include "ui/tray.h"

#include <cstdio>

#include "core/version.h"
#include "store/acct.h"
#include "store/acct_load.h"

HWND g_hwnd_tray = 0;

std::string tray_update_text()
{
    int count = 0;
    for (AcctRecord* a = acct_list_first(); a; a = acct_list_next(a))
        count += a->unread_flag ? 1 : 0;
    std::string text = "No new mail";
    if (count > 0)
    {
        char buf[300];
        std::snprintf(buf, sizeof buf, "%s - %d account%s unread mail", VersionGetProductName(), count,
                      count == 1 ? "" : "s");
        text = buf;
    }
    if (g_hwnd_tray)
        WinSetWindowText(g_hwnd_tray, text.c_str());
    return text;
}

void tray_flash_thread(void*)
{
}
