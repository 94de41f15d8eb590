// Instance IPC: starting and stopping the server threads.
#include "core/ipc.h"
#include "platform/dos/dos.h"
#include "platform/pm/pm.h"

namespace {

void server_run(void* arg)
{
    auto* s = static_cast<MessageIpcServerThread*>(arg);
    s->body(nullptr);
    std::lock_guard<std::mutex> g(s->m);
    s->tid = 0;
    s->stopping = false;
    DosPostEventSem(s->ended);
}

} // namespace

int message_ipc_thread_start(MessageIpcServerThread* s)
{
    std::lock_guard<std::mutex> g(s->m);
    if (s->tid)
        return s->tid;
    ULONG posts = 0;
    if (!s->ended && DosCreateEventSem(nullptr, &s->ended, 0, FALSE) != NO_ERROR)
        s->ended = 0;
    else if (s->ended)
        DosResetEventSem(s->ended, &posts);
    int tid = PlatBeginThread(server_run, s->stack, s);
    s->tid = tid > 0 ? tid : 0;
    return tid;
}

void message_ipc_thread_stop(MessageIpcServerThread* s)
{
    int tid;
    HEV ended;
    {
        std::lock_guard<std::mutex> g(s->m);
        tid = s->tid;
        ended = s->ended;
        if (tid)
            s->stopping = true;
    }
    if (tid <= 0)
        return;
    DosKillThread((TID)tid);
    // Messages sent to this thread's windows are answered meanwhile: the server may wait on one
    // of them (a box it shows disables its owner, its worker adds what it files to a window's
    // list) while this thread waits for the server.
    if (ended)
        WinWaitEventSem(ended, SEM_INDEFINITE_WAIT);
    TID t = (TID)tid;
    DosWaitThread(&t, DCWW_WAIT); // past its body: it ends without waiting on anything
}

bool message_ipc_thread_stopping(MessageIpcServerThread* s)
{
    std::lock_guard<std::mutex> g(s->m);
    return s->stopping;
}
