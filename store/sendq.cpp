// The send queue: start-up and shutdown of the module.
#include "store/sendq.h"

#include "core/log.h"
#include "core/sem.h"

namespace {
SemRecord* g_message_mutex = nullptr;
}

void MessageInit()
{
    log_write(4, 'I', "MessageInit.");
    if (!g_message_mutex)
        MutexCreate(&g_message_mutex, nullptr);
}

void MessageClose()
{
    g_message_mutex = MutexClose(g_message_mutex);
}
