// Mutex and event semaphore wrappers and the instance naming rule of named system objects.
#include "core/sem.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "core/log.h"
#include "platform/dos/dos.h"
#include "platform/pm/pm.h"

// Wraps the system's mutex and event semaphores in heap records that pair a handle with its full
// name, and folds system return codes into the small result codes. A create call builds the name,
// allocates the record and only then makes the semaphore, so a failure at any step leaves the
// caller's pointer null. The other calls borrow the record, and a close call frees it once the
// system has closed the handle. Names mix in the current disk and folder, so processes running in
// different folders get different objects. Acquire and release failures add a line to a diagnostic
// file.
void utils_diag_append(const char* file, const char* text)
{
    char stamp[32];
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    strftime(stamp, sizeof stamp, "%Y%m%d-%H:%M:%S", &tm);
    // The file is opened and closed for each line, so no handle is kept between calls.
    FILE* fp = PlatFopen(file, "a");
    if (!fp)
        return;
    std::fprintf(fp, "%s-%s\n", stamp, text);
    std::fclose(fp);
}

// Example: disk 3, current folder CORVEL, base "\sem32" and name "LOG" give "\sem32\3\CORVEL\LOG".
char* message_ipc_make_name(char* out, size_t size, const char* base, const char* name)
{
    if (!out || size == 0)
        return out;
    ULONG disk = 0, logical = 0;
    DosQueryCurrentDisk(&disk, &logical);
    char dir[4096] = ""; // the instance part is cut to 255 characters below
    ULONG len = sizeof dir;
    // When the folder cannot be read, the instance part is the disk number alone.
    if (DosQueryCurrentDir(0, dir, &len) != NO_ERROR)
        dir[0] = 0;
    for (char* p = dir; *p; p++)
        if (*p == '/')
            *p = '\\';
    std::string instance = std::to_string(disk);
    if (dir[0])
        instance += std::string("\\") + dir;
    // Folders whose paths agree up to this cut share one instance part.
    if (instance.size() > 255)
        instance.resize(255);
    if (!base)
        base = "";
    if (!name)
        name = "";
    // A separator is added only where it is missing, and an empty name adds none. snprintf cuts
    // the result to size and terminates it.
    std::snprintf(out, size, "%s%s\\%s%s%s", base[0] == '\\' ? "" : "\\", base, instance.c_str(),
                  (name[0] == 0 || name[0] == '\\') ? "" : "\\", name);
    return out;
}

namespace {

// calloc leaves the handle 0 until the create call stores one; the close calls treat 0 as nothing
// to close.
SemRecord* new_record(const char* full)
{
    SemRecord* r = static_cast<SemRecord*>(std::calloc(1, sizeof(SemRecord)));
    if (!r)
        return nullptr;
    // An anonymous semaphore gets an allocated empty string, so free_record can free the name in
    // either case.
    r->name = strdup(full ? full : "");
    if (!r->name)
    {
        std::free(r);
        return nullptr;
    }
    return r;
}

void free_record(SemRecord* r)
{
    if (r)
    {
        std::free(r->name);
        std::free(r);
    }
}

// Keeps a null pointer from reaching the %s of the messages.
const char* rec_name(const SemRecord* r)
{
    return r && r->name ? r->name : "";
}

} // namespace

int MutexCreate(SemRecord** out, const char* name)
{
    if (!out)
        return SEM_RC_NULL;
    *out = nullptr;
    char full[256] = "";
    if (name)
        message_ipc_make_name(full, sizeof full, "\\sem32", name);
    SemRecord* r = new_record(full);
    if (!r)
    {
        log_vwrite(1, 5, "MutexCreate: Failed to allocate memory");
        return SEM_RC_NO_MEMORY;
    }
    HMTX h = 0;
    // An anonymous mutex has no name to be found by, so it is made shareable by flag instead.
    // FALSE creates it unowned: the creator must still acquire it.
    APIRET rc = DosCreateMutexSem(name ? full : nullptr, &h, name ? 0 : DC_SEM_SHARED, FALSE);
    if (rc == NO_ERROR)
    {
        r->handle = h;
        *out = r;
        return SEM_RC_DONE;
    }
    // A name already in use gets its own code, so a caller can tell an existing object from a real
    // failure.
    int s_rc = rc == ERROR_TIMEOUT ? SEM_RC_TIMEOUT
             : rc == ERROR_DUPLICATE_NAME ? SEM_RC_DUPLICATE
             : rc == ERROR_SEM_OWNER_DIED ? SEM_RC_OWNER_DIED
             : SEM_RC_OTHER;
    log_vwrite(1, 5, "MutexCreate: Failed to create mutex. s_rc/rc [%d/%ld] - [%s]", s_rc, (long)rc, full);
    free_record(r);
    return s_rc;
}

int MutexAcquire(SemRecord* mutex, long timeout_ms)
{
    if (!mutex)
        return SEM_RC_NULL;
    // A free mutex is taken at once; otherwise a thread with a message queue answers what is sent
    // to its windows while it waits, so the holder may send to them.
    APIRET rc = DosRequestMutexSem(mutex->handle, 0);
    // With timeout_ms 0 the second request is skipped, so the call is a pure try that reports
    // SEM_RC_TIMEOUT at once for a held mutex.
    if (rc == ERROR_TIMEOUT && timeout_ms != 0)
        rc = WinRequestMutexSem(mutex->handle, timeout_ms);
    if (rc == NO_ERROR)
        return SEM_RC_DONE;
    if (rc == ERROR_TIMEOUT)
        return SEM_RC_TIMEOUT;
    if (rc == ERROR_INVALID_NAME)
        return SEM_RC_INVALID_NAME;
    if (rc == ERROR_SEM_OWNER_DIED)
    {
        // The request was granted with the dead owner's report: it counts as failed, so the
        // caller must not be left holding the mutex it believes it did not get.
        DosReleaseMutexSem(mutex->handle);
    }
    char text[512];
    std::snprintf(text, sizeof text, "MutexAcquire: Failed to acquire mutex. os-rc [%#lx/%ld] - [%s]", (unsigned long)rc,
                  (long)rc, rec_name(mutex));
    utils_diag_append("./crv-sem.log", text);
    return SEM_RC_OTHER;
}

int MutexRelease(SemRecord* mutex)
{
    if (!mutex)
        return SEM_RC_NULL;
    APIRET rc = DosReleaseMutexSem(mutex->handle);
    // Releasing a mutex this thread does not own counts as done, so an unmatched release raises no
    // error.
    if (rc == NO_ERROR || rc == ERROR_NOT_OWNER)
        return SEM_RC_DONE;
    char text[512];
    std::snprintf(text, sizeof text, "MutexRelease: Failed to release mutex. os-rc [%#lx/%ld] - [%s]", (unsigned long)rc,
                  (long)rc, rec_name(mutex));
    utils_diag_append("./crv-sem.log", text);
    log_vwrite(1, 5, "%s", text);
    return SEM_RC_OTHER;
}

// Returns null once the record is freed, or the same record when the system refuses to close it.
// Storing the result back over the pointer therefore keeps it valid in both cases.
SemRecord* MutexClose(SemRecord* mutex)
{
    if (!mutex || !mutex->handle)
        return nullptr;
    APIRET rc = DosCloseMutexSem(mutex->handle);
    if (rc != NO_ERROR)
    {
        log_vwrite(1, 5, "MutexClose: Failed to free mutex. rc [%#lx/%ld] - [%s]", (unsigned long)rc, (long)rc,
                   rec_name(mutex));
        return mutex;
    }
    free_record(mutex);
    return nullptr;
}

// Unlike MutexCreate, every system failure becomes SEM_RC_CREATE_FAILED; a duplicate name can be
// told apart only in the log line.
int EventsemCreate(SemRecord** out, const char* name)
{
    if (!out)
        return SEM_RC_NULL;
    *out = nullptr;
    char full[256] = "";
    if (name)
        message_ipc_make_name(full, sizeof full, "\\sem32", name);
    SemRecord* r = new_record(full);
    if (!r)
    {
        log_vwrite(1, 5, "EventsemCreate: Failed to allocate memory");
        return SEM_RC_NO_MEMORY;
    }
    HEV h = 0;
    // FALSE creates the event reset, so a first wait blocks until someone posts.
    APIRET rc = DosCreateEventSem(name ? full : nullptr, &h, name ? 0 : DC_SEM_SHARED, FALSE);
    if (rc != NO_ERROR)
    {
        log_vwrite(1, 5, "EventsemCreate: Failed to create eventsem. rc [%#lx/%ld] - [%s]", (unsigned long)rc,
                   (long)rc, full);
        free_record(r);
        return SEM_RC_CREATE_FAILED;
    }
    r->handle = h;
    *out = r;
    return SEM_RC_DONE;
}

// Same contract as MutexClose: a non-null result is still a live record that the caller owns.
SemRecord* EventsemClose(SemRecord* event)
{
    if (!event || !event->handle)
        return nullptr;
    APIRET rc = DosCloseEventSem(event->handle);
    if (rc != NO_ERROR)
    {
        log_vwrite(1, 5, "EventsemClose: Failed to free eventsem. rc [%#lx/%ld] - [%s]", (unsigned long)rc,
                   (long)rc, rec_name(event));
        return event;
    }
    free_record(event);
    return nullptr;
}

int EventSemWait(SemRecord* event, long timeout_ms)
{
    if (!event)
        return SEM_RC_NULL;
    APIRET rc = DosWaitEventSem(event->handle, timeout_ms);
    if (rc == NO_ERROR)
    {
        ULONG count;
        // A successful wait consumes the event. The count is dropped, so three posts made before
        // the wait satisfy one wait, not three.
        DosResetEventSem(event->handle, &count);
        return SEM_RC_DONE;
    }
    if (rc == ERROR_TIMEOUT)
        return SEM_RC_TIMEOUT;
    log_vwrite(1, 5, "EventSemWait: Failed to post eventsem. rc [%#lx/%ld] - [%s]", (unsigned long)rc, (long)rc,
               rec_name(event));
    return SEM_RC_OTHER;
}

// Reads the posts since the last reset without resetting. On failure *count is untouched, and a
// null count merely checks the handle.
int EventSemCount(SemRecord* event, ULONG* count)
{
    if (!event)
        return SEM_RC_NULL;
    ULONG n = 0;
    APIRET rc = DosQueryEventSem(event->handle, &n);
    if (rc != NO_ERROR)
    {
        log_vwrite(1, 5, "EventSemCount: Failed to get the count. rc [%#lx/%ld] - [%s]", (unsigned long)rc, (long)rc,
                   rec_name(event));
        return SEM_RC_OTHER;
    }
    if (count)
        *count = n;
    return SEM_RC_DONE;
}

int EventSemSet(SemRecord* event)
{
    if (!event)
        return SEM_RC_NULL;
    APIRET rc = DosPostEventSem(event->handle);
    // Posting an already posted event is success, so posters need not know whether the waiter has
    // caught up.
    if (rc == NO_ERROR || rc == ERROR_ALREADY_POSTED)
        return SEM_RC_DONE;
    log_vwrite(1, 5, "EventSemSet: Failed to set/post eventsem. rc [%#lx/%ld] - [%s]", (unsigned long)rc, (long)rc,
               rec_name(event));
    return SEM_RC_OTHER;
}

int EventSemClear(SemRecord* event)
{
    if (!event)
        return SEM_RC_NULL;
    ULONG count;
    APIRET rc = DosResetEventSem(event->handle, &count);
    // Clearing an event that is already reset is success too.
    if (rc == NO_ERROR || rc == ERROR_ALREADY_RESET)
        return SEM_RC_DONE;
    log_vwrite(1, 5, "EventSemClear: Failed to clear eventsem. rc [%#lx/%ld] - [%s]", (unsigned long)rc, (long)rc,
               rec_name(event));
    return SEM_RC_OTHER;
}
