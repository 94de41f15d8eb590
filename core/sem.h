// Mutex and event semaphore wrappers with small result codes, and instance object names.
#pragma once

#include <cstddef>

#include "platform/plat_types.h"

// Result codes of the wrappers.
enum
{
    SEM_RC_DONE = 0,
    SEM_RC_NO_MEMORY = 1,
    SEM_RC_CREATE_FAILED = 2,
    SEM_RC_TIMEOUT = 3,
    SEM_RC_DUPLICATE = 4,
    SEM_RC_OWNER_DIED = 5,
    SEM_RC_INVALID_NAME = 6,
    SEM_RC_NULL = 7,
    SEM_RC_OTHER = 9,
};

struct SemRecord
{
    char* name;    // full system name; "" for an anonymous semaphore
    ULONG handle;  // HMTX or HEV
};

int MutexCreate(SemRecord** out, const char* name);
// The wait answers messages sent to the calling thread's windows meanwhile (WinRequestMutexSem).
int MutexAcquire(SemRecord* mutex, long timeout_ms);
int MutexRelease(SemRecord* mutex);
SemRecord* MutexClose(SemRecord* mutex);

int EventsemCreate(SemRecord** out, const char* name);
SemRecord* EventsemClose(SemRecord* event);
int EventSemWait(SemRecord* event, long timeout_ms);
int EventSemCount(SemRecord* event, ULONG* count);
int EventSemSet(SemRecord* event);
int EventSemClear(SemRecord* event);

// base + "\" + disk number [+ "\" + current folder] [+ "\" + name]; returns out.
char* message_ipc_make_name(char* out, size_t size, const char* base, const char* name);

// Appends "%Y%m%d-%H:%M:%S-text\n" to a diagnostic file (crv-sem.log, crv-que.log); a file that
// cannot be opened drops the line.
void utils_diag_append(const char* file, const char* text);
