// Window, dialog and thread operations.
#include "core/winops.h"

#include <atomic>

#include "core/log.h"
#include "core/settings.h"
#include "platform/dos/dos.h"

namespace {
std::atomic<int> g_priority_class{2};
}

int UtilsSetCPUPriority(int pclass)
{
    int before = g_priority_class.load();
    if (pclass == 1 && !g_global.allow_cpu_idletime)
        pclass = 0;
    if (pclass < 1 || pclass > 4)
        return before;
    APIRET rc = DosSetPriority(PRTYS_THREAD, (ULONG)pclass, 0, 0);
    if (rc == NO_ERROR)
        g_priority_class.store(pclass);
    else
        log_vwrite(1, 'E', "UtilsSetCPUPriority: DosSetPriority error : rc = [%lu]\n", (unsigned long)rc);
    return before;
}

int UtilsProcessId()
{
    return (int)PlatProcessId();
}

int UtilsThreadId()
{
    return (int)PlatThreadId();
}
