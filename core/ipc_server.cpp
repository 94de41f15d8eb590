// Instance IPC: starting and stopping the server threads.
#include "core/ipc.h"
#include "platform/dos/dos.h"

namespace {

void server_run(void* arg)
{
    auto* s = static_cast<MessageIpcServerThread*>(arg);
    s->body(nullptr);
    std::lock_guard<std::mutex> g(s->m);
    s->tid = 0;
    s->stopping = false;
}

} // namespace

int message_ipc_thread_start(MessageIpcServerThread* s)
{
    std::lock_guard<std::mutex> g(s->m);
    if (s->tid)
        return s->tid;
    int tid = PlatBeginThread(server_run, s->stack, s);
    s->tid = tid > 0 ? tid : 0;
    return tid;
}

void message_ipc_thread_stop(MessageIpcServerThread* s)
{
    int tid;
    {
        std::lock_guard<std::mutex> g(s->m);
        tid = s->tid;
        if (tid)
            s->stopping = true;
    }
    if (tid <= 0)
        return;
    DosKillThread((TID)tid);
    TID t = (TID)tid;
    DosWaitThread(&t, DCWW_WAIT);
}

bool message_ipc_thread_stopping(MessageIpcServerThread* s)
{
    std::lock_guard<std::mutex> g(s->m);
    return s->stopping;
}

void message_ipc_thread_join(MessageIpcServerThread* s)
{
    int tid;
    {
        std::lock_guard<std::mutex> g(s->m);
        tid = s->tid;
    }
    if (tid <= 0)
        return;
    TID t = (TID)tid;
    DosWaitThread(&t, DCWW_WAIT);
}
