// Address fields of the composition window and of the dialogs that share their controls: adding
// typed text to an address list box.
#include "address/compwin_addr.h"

#include <string>

#include "address/addrresolve.h"
#include "platform/pm/pm_ctl.h"

namespace {
constexpr ULONG kToListId = 4175;
}

void CompWinAddTo(HWND combo, const char* text)
{
    if (!combo || !text || !*text)
        return;
    std::string typed(text);
    HWND box = WinWindowFromID(WinQueryWindow(combo, QW_PARENT), kToListId);
    WinSetWindowText(combo, "");
    if (box)
        AddrResolveList(box, typed.c_str(), nullptr, nullptr, 1);
    WinSendMsg(combo, CBM_SHOWLIST, MPFROMSHORT(FALSE), nullptr);
    WinSendMsg(combo, LM_DELETEALL, nullptr, nullptr);
}
