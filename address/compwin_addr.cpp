// Address fields of the composition window and of the dialogs that share their controls: adding
// typed text to an address list box.
#include "address/compwin_addr.h"

#include <string>

#include "address/addrresolve.h"
#include "platform/pm/pm_ctl.h"

namespace {

constexpr ULONG kToListId = 4175;
constexpr ULONG kCcListId = 4275;

void add_to_list(HWND combo, const char* text, ULONG list_id)
{
    if (!combo || !text || !*text)
        return;
    std::string typed(text);
    HWND box = WinWindowFromID(WinQueryWindow(combo, QW_PARENT), list_id);
    WinSetWindowText(combo, "");
    if (box)
        AddrResolveList(box, typed.c_str(), nullptr, nullptr, 1);
    WinSendMsg(combo, CBM_SHOWLIST, MPFROMSHORT(FALSE), nullptr);
    WinSendMsg(combo, LM_DELETEALL, nullptr, nullptr);
}

} // namespace

void CompWinAddTo(HWND combo, const char* text)
{
    add_to_list(combo, text, kToListId);
}

void CompWinAddCc(HWND combo, const char* text)
{
    add_to_list(combo, text, kCcListId);
}
