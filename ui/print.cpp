// Printing of messages and address books. The system has no printer queues here: nothing is
// printed and the user is told so.
#include "ui/print.h"

#include "core/log.h"
#include "core/msgbox.h"
#include "store/message_list.h"

void PrintInitialize()
{
    log_write(4, 'I', "PrintInitialize");
}

int PrintMsg(HWND, MessageList* list, int, const char* queue)
{
    MessageFreeList(list);
    log_vwrite(2, 'W', "PrintMsg: no printer queue [%s]", queue ? queue : "default");
    UtilsFyiBoxAsync("Print", "You have not created any OS/2 printers.  You must do so before printing.");
    return 0;
}
