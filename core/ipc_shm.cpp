// Instance shared memory: the instance block (main frame handle) and the inbox flag block. The
// server of the 4 KB command buffer is the program's (app/ipc_shm_server.cpp).
//
// The blocks live in the user's private runtime folder, so only the same user reaches them; a
// block left by a crashed instance is reclaimed by the platform, and one that another program
// still holds open is taken over while this process holds the mail store's lock.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/ipc.h"
#include "core/log.h"
#include "core/msgbox.h"
#include "core/sem.h"
#include "core/utils_str.h"
#include "core/version.h"
#include "core/winops.h"
#include "platform/dos/dos.h"
#include "platform/pm/pm.h"

void* g_ipc_instance_block = nullptr;
void* g_ipc_inbox_block = nullptr;

namespace {

constexpr ULONG kBlockSize = 4096;
const char kInboxName[] = "\\sharemem\\inbox.mem";

void sm_report(const char* title, const char* format, const char* name, APIRET rc)
{
    char text[600];
    std::snprintf(text, sizeof text, format, VersionGetProductName(), name, (unsigned long)rc);
    log_vwrite(1, 4, "message_ipc_sm_init(%02d): %s", UtilsThreadId(), text);
    UtilsErrorBoxTitle(title, text, nullptr);
}

} // namespace

void message_ipc_sm_free()
{
    if (!g_ipc_instance_block)
        return;
    DosFreeMem(g_ipc_instance_block);
    g_ipc_instance_block = nullptr;
}

int message_ipc_sm_get(void** address, const char* name)
{
    *address = nullptr;
    APIRET rc = DosGetNamedSharedMem(address, name, PAG_READ | PAG_WRITE);
    if (rc == NO_ERROR)
        return 2;
    if (rc != ERROR_FILE_NOT_FOUND)
    {
        sm_report("Shared Memory Error", "%s could not gain access to shared memory %s;  rc [%lu]", name, rc);
        return 1;
    }
    rc = DosAllocSharedMem(address, name, kBlockSize, PAG_READ | PAG_WRITE | PAG_COMMIT);
    if (rc == NO_ERROR)
        return 0;
    *address = nullptr;
    sm_report("Shared Memory Allocation Error", "%s could not allocate shared memory %s;  rc [%lu]", name, rc);
    return 1;
}

int message_ipc_sm_init()
{
    void* inbox = nullptr;
    int rc = message_ipc_sm_get(&inbox, kInboxName);
    if (rc != 1)
    {
        g_ipc_inbox_block = inbox;
        log_vwrite(3, 1, "message_ipc_sm_init(%02d): Shared Memory [%s] accessed successfully", UtilsThreadId(),
                   kInboxName);
    }
    char name[300];
    message_ipc_make_name(name, sizeof name, "\\sharemem\\crvrunning", "");
    void* block = nullptr;
    rc = message_ipc_sm_get(&block, name);
    if (rc != 1)
        g_ipc_instance_block = block;
    if (rc == 0)
        log_vwrite(3, 1, "message_ipc_sm_init(%02d): Shared Memory [%s] created successfully", UtilsThreadId(), name);
    return rc;
}
