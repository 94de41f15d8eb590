// Server view window.
#include "transport/svrview.h"

enum
{
    SVRVIEW_ID_STATUS = 9030,
};

void SvrViewSetStatus(HWND window, const char* text)
{
    if (window)
        WinSetDlgItemText(window, SVRVIEW_ID_STATUS, text ? text : "");
}
