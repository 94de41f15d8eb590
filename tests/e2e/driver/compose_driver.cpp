// The client as corvel runs it, with the main window's composition keys standing in until the
// main window has its own: Ctrl+N opens a new message for the first account, Ctrl+R a quoted
// reply to the first message of its Inbox, Ctrl+F a forward (inline) of the first Inbox message
// that has attachments. The keys go to the main window's client, as they will when its
// accelerators exist.
#include <cctype>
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
    if (msg == WM_CHAR)
    {
        USHORT fl = SHORT1FROMMP(mp1);
        int ch = std::tolower(CHAR1FROMMP(mp2));
        if (!(fl & KC_KEYUP) && (fl & KC_CTRL) && !(fl & KC_ALT))
        {
            if (ch == 'n' || ch == 0x0E)
            {
                CompRequest req;
                MessageInitCompRequest(&req, nullptr);
                if (!message_open_composition(acct_list_first(), &req))
                    MessageFreeCompRequest(&req);
                return (MRESULT)TRUE;
            }
            if (ch == 'r' || ch == 0x12)
            {
                if (MessageRecord* m = inbox_message(false))
                    MessageDoReplyMessage(m, 0, 1, 0, 0);
                return (MRESULT)TRUE;
            }
            if (ch == 'f' || ch == 0x06)
            {
                if (MessageRecord* m = inbox_message(true))
                    message_forward_as_inline(m);
                return (MRESULT)TRUE;
            }
        }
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
