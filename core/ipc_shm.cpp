// Instance shared memory.
#include "core/ipc.h"
#include "core/sem.h"
#include "platform/dos/dos.h"

void* g_ipc_instance_block = nullptr;

void message_ipc_sm_free()
{
    if (!g_ipc_instance_block)
        return;
    DosFreeMem(g_ipc_instance_block);
    g_ipc_instance_block = nullptr;
}

int message_ipc_sm_start()
{
    // The server thread and its command buffer come with the shared-memory server; the
    // instance block is made here so that the main queue can publish the main frame in it.
    if (g_ipc_instance_block)
        return 0;
    char name[300];
    message_ipc_make_name(name, sizeof name, "\\sharemem\\crvrunning", "");
    void* base = nullptr;
    if (DosAllocSharedMem(&base, name, 4096, PAG_READ | PAG_WRITE | PAG_COMMIT) == NO_ERROR)
        g_ipc_instance_block = base;
    return 0;
}
