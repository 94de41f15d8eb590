// Instance shared memory.
#include "core/ipc.h"
#include "platform/dos/dos.h"

void* g_ipc_instance_block = nullptr;

void message_ipc_sm_free()
{
    if (!g_ipc_instance_block)
        return;
    DosFreeMem(g_ipc_instance_block);
    g_ipc_instance_block = nullptr;
}
