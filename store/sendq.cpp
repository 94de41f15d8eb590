// The send queue: start-up and shutdown of the module.
#include "store/sendq.h"

#include "core/log.h"
#include "core/sem.h"
#include "store/acct.h"
#include "store/message.h"

namespace {
SemRecord* g_message_mutex = nullptr;
}

void MessageInit()
{
    log_write(4, 'I', "MessageInit.");
    // The account and message records serve the file, sound and header-parser lookups.
    AcctInstallHooks();
    MessageInstallHooks();
    if (!g_message_mutex)
        MutexCreate(&g_message_mutex, nullptr);
}

void MessageSendMessage(MessageRecord*)
{
    log_write(1, 'E', "MessageSendMessage: msg not queued");
}

void MessageSendDone(const char*)
{
}

SemRecord* MessageModuleMutex()
{
    return g_message_mutex;
}

void MessageClose()
{
    g_message_mutex = MutexClose(g_message_mutex);
}
