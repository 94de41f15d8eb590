// Filters: start-up and shutdown of the module.
#include "store/filter.h"

#include "core/log.h"
#include "core/sem.h"

namespace {
SemRecord* g_rexx_in = nullptr;
SemRecord* g_rexx_out = nullptr;
} // namespace

void FilterInit()
{
    log_write(4, 'I', "FilterInit");
    MutexCreate(&g_rexx_in, "rexxfiltin");
    MutexCreate(&g_rexx_out, "rexxfiltout");
}

void FilterClose()
{
    log_write(4, 'I', "FilterClose");
    g_rexx_in = MutexClose(g_rexx_in);
    g_rexx_out = MutexClose(g_rexx_out);
}
