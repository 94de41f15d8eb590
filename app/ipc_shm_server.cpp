// The shared-memory server: polls the instance's 4 KB command buffer and hands each request to
// the request handler of the pipe server.
//
// The buffer lives in the user's private runtime folder, so only the same user reaches it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/ipc_pipe.h"
#include "core/log.h"
#include "core/msgbox.h"
#include "core/sem.h"
#include "core/utils_str.h"
#include "core/version.h"
#include "core/winops.h"
#include "platform/dos/dos.h"
#include "platform/pm/pm.h"

namespace {

constexpr ULONG kBlockSize = 4096;
constexpr ULONG kPollMs = 500;
constexpr ULONG kStack = 65536;

MessageIpcServerThread g_sm_thread{message_ipc_sm_server, kStack, {}, 0, false, 0};

bool holds_store_lock()
{
    return message_ipc_mutex_file_owner() == (int)PlatProcessId();
}

} // namespace

void message_ipc_sm_server(void* arg)
{
    (void)arg;
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    char name[300];
    message_ipc_make_name(name, sizeof name, "\\sharemem\\crvrunning", "buffer");
    void* base = nullptr;
    APIRET rc = DosAllocSharedMem(&base, name, kBlockSize, PAG_READ | PAG_WRITE | PAG_COMMIT);
    if (rc == ERROR_ALREADY_EXISTS)
        rc = DosGetNamedSharedMem(&base, name, PAG_READ | PAG_WRITE);
    if (rc != NO_ERROR)
    {
        char text[600];
        std::snprintf(text, sizeof text, "%s could not allocate shared message buffer [%s];  rc = %lu",
                      VersionGetProductName(), name, (unsigned long)rc);
        log_vwrite(1, 4, "message_ipc_sm_server [%s]", text);
        UtilsErrorBoxTitle("Shared Memory Allocation Error", text, nullptr);
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
        return;
    }
    log_vwrite(3, 1, "message_ipc_sm_server(%02d): Shared Memory [%s] is open", UtilsThreadId(), name);
    // The first byte is the command and the writer's "ready" flag: it is stored last by the
    // writer and cleared last here, so both sides read and write it atomically. It is not
    // cleared at the start: a writer that found the buffer the moment it was made has already
    // put a whole command there.
    char* buf = static_cast<char*>(base);
    while (g_message_ipc_running)
    {
        char command = __atomic_load_n(&buf[0], __ATOMIC_ACQUIRE);
        if (command == 0)
        {
            if (DosSleep(kPollMs) == ERROR_INTERRUPT)
                break;
            continue;
        }
        // Another process writes the buffer: copy it out once, bounded by its size.
        char copy[kBlockSize];
        copy[0] = command;
        std::memcpy(copy + 1, buf + 1, kBlockSize - 1);
        copy[kBlockSize - 1] = 0;
        auto* cmd = static_cast<MessageIpcCommand*>(std::calloc(1, sizeof(MessageIpcCommand)));
        if (cmd)
        {
            cmd->command[0] = copy[0];
            cmd->payload = UtilsStrdup(copy + 1);
            message_ipc_send_parse(cmd, MESSAGE_IPC_FROM_SM);
        }
        std::memset(buf + 1, 0, kBlockSize - 1);
        __atomic_store_n(&buf[0], 0, __ATOMIC_RELEASE);
    }
    DosFreeMem(base);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}

int message_ipc_sm_start()
{
    // The blocks are had here, before the main window publishes its handle in the instance
    // block; the server thread then runs only for the instance that made the block.
    {
        std::lock_guard<std::mutex> g(g_sm_thread.m);
        if (g_sm_thread.tid)
            return g_sm_thread.tid;
    }
    int rc = message_ipc_sm_init();
    if (rc == 1 || (rc == 2 && !holds_store_lock()))
        return -1;
    return message_ipc_thread_start(&g_sm_thread);
}

void message_ipc_sm_stop()
{
    message_ipc_thread_stop(&g_sm_thread);
}
