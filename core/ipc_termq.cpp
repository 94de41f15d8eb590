// Instance IPC: the termination queue of started sessions.
#include "core/ipc.h"
#include "core/sem.h"
#include "platform/dos/dos.h"

// Opens and closes the termination queue. A nonzero g_message_ipc_termq means open, so a repeated
// create succeeds without a second queue and a repeated close does nothing.
std::atomic<int> g_message_ipc_running{1};
ULONG g_message_ipc_termq = 0;

APIRET message_ipc_termq_create()
{
    if (g_message_ipc_termq)
        return NO_ERROR;
    char name[300];
    message_ipc_make_name(name, sizeof name, "\\queues\\corvel", "termq");
    HQUEUE hq = 0;
    APIRET rc = DosCreateQueue(&hq, QUE_FIFO | QUE_CONVERT_ADDRESS, name);
    if (rc == NO_ERROR)
        g_message_ipc_termq = hq;
    // After a failure the handle stays 0 and a later call tries again.
    return rc;
}

void message_ipc_termq_close()
{
    if (!g_message_ipc_termq)
        return;
    DosPurgeQueue(g_message_ipc_termq);
    DosCloseQueue(g_message_ipc_termq);
    g_message_ipc_termq = 0;
}
