// Server view window.
#include "transport/svrview.h"

#include <cstdio>

#include "core/log.h"
#include "core/msgbox.h"
#include "store/acct.h"

enum
{
    SVRVIEW_ID_STATUS = 9030,
};

void SvrViewSetStatus(HWND window, const char* text)
{
    if (window)
        WinSetDlgItemText(window, SVRVIEW_ID_STATUS, text ? text : "");
}

int SvrView(AcctRecord* acct, int automatic)
{
    if (!acct || automatic)
        return automatic;
    log_vwrite(1, 3, "SvrView: acct [%s] - the server view window is not available", acct->name ? acct->name : "");
    char text[300];
    std::snprintf(text, sizeof text,
                  "The Remote Control window is not available in this version. Account [%s] is set to fetch through "
                  "it: clear that setting to fetch its mail directly.",
                  acct->name ? acct->name : "");
    UtilsFyiBoxAsync("Remote Control", text);
    return 0;
}
