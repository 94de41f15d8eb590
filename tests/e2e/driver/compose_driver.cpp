// The client as corvel runs it, with a stand-in for choosing a message in the main window's list:
// its Reply command (Ctrl+R) answers the first message of the first account's Inbox with quoting,
// its Forward commands forward (inline) the first Inbox message that has attachments.
// Every other key and command is the main window's own.
#include <thread>

#include "app/main.h"
#include "core/mainwin_hooks.h"
#include "platform/display/display.h"
#include "platform/pm/pm.h"
#include "store/acct.h"
#include "store/acct_load.h"
#include "store/folder.h"
#include "store/message.h"
#include "store/message_reply.h"

namespace {

PFNWP g_main_proc = nullptr;

MessageRecord* inbox_message(bool with_attachments)
{
    AcctRecord* acct = acct_list_first();
    FolderRecord* inbox = acct ? acct->inbox : nullptr;
    if (inbox && !inbox->loaded)
        FolderLoadFolderMessages(inbox); // as showing the folder would
    for (MessageRecord* m = inbox ? inbox->first_msg : nullptr; m && m != inbox->sentinel; m = m->next)
        if (!with_attachments || m->state == 1)
            return m;
    return nullptr;
}

MRESULT EXPENTRY driver_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_COMMAND && SHORT1FROMMP(mp1) == 5659)
    {
        if (MessageRecord* m = inbox_message(false))
            MessageDoReplyMessage(m, 0, 1, 0, 0);
        return 0;
    }
    USHORT id = msg == WM_COMMAND ? SHORT1FROMMP(mp1) : 0;
    if (id == 1082 || id == 1079)
    {
        if (MessageRecord* m = inbox_message(true))
            message_forward_as_inline(m);
        return 0;
    }
    return g_main_proc(hwnd, msg, mp1, mp2);
}

int driver_main(int argc, char** argv)
{
    std::thread([] {
        while (!g_hwnd_main_client)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        g_main_proc = WinSubclassWindow(g_hwnd_main_client, driver_proc);
    }).detach();
    return corvel_client_main(argc, argv);
}

} // namespace

int main(int argc, char** argv)
{
    return DisplayRun(argc, argv, driver_main);
}
