// Instance IPC: the pipe server.
#include "core/ipc.h"

int message_ipc_pipe_start()
{
    // The pipe server comes with the instance IPC; until then a second start and the sender
    // program find no pipe and take their own way (the sender files into the outbox).
    return 0;
}
