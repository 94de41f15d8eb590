// Streams of the runtime library: guarded opens and closes, copy, move and remove.
#include <errno.h>

#include <filesystem>
#include <string>

#include "core/filedir.h"
#include "core/log.h"
#include "core/sem.h"
#include "core/winops.h"

namespace {

// Opens, closes, copies and moves files so that failures come back as errno values or are logged.
// The mutex variants hold the lock just for the open or the close itself, not while the stream is
// in use. A move is a copy followed by a delete, and the copy's result decides whether the source
// may go.
constexpr long kFolderMutexWait = 50000;
constexpr size_t kCopyBlock = 8192;

// Callers set errno to zero before the call they check, so that no stale value is reported. EIO
// keeps a failure from looking like success when errno was not set.
int last_errno()
{
    return errno ? errno : EIO;
}

// errno value for a system code of the file calls.
int rc_errno(APIRET rc)
{
    switch (rc)
    {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
        return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EBUSY;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
        return EINVAL;
    default:
        return EIO;
    }
}

// True when both names lead to one file.
bool same_file(const char* a, const char* b)
{
    std::string ra = PlatPathResolve(a), rb = PlatPathResolve(b);
    // Equal text settles it even for files that do not exist. The comparison below also catches
    // different names of one file, and an error there counts as different.
    if (ra == rb)
        return true;
    std::error_code ec;
    return std::filesystem::equivalent(ra, rb, ec);
}

} // namespace

// An existing empty file gives null without a log entry, whatever the mode. A missing file goes on
// to the open.
FILE* FileDirFopenNotEmpty(const char* path, const char* mode, const char* tag)
{
    if (!path || !mode)
        return nullptr;
    FILESTATUS3 st;
    if (DosQueryPathInfo(path, FIL_STANDARD, &st, sizeof st) == NO_ERROR && !(st.attrFile & FILE_DIRECTORY) &&
        st.cbFile64 == 0)
        return nullptr;
    errno = 0;
    FILE* fp = PlatFopen(path, mode);
    if (fp)
        return fp;
    log_io_error(last_errno(), tag, path);
    // After a failed read of a missing file an empty one is left behind, so the next call ends
    // quietly at the size test above.
    if (mode[0] == 'r')
    {
        // Created only where nothing is: an existing file that could not be read is kept.
        if (FILE* created = PlatFopen(path, "wx"))
            std::fclose(created);
    }
    return nullptr;
}

FILE* FileDirFopenMtx(SemRecord* mutex, const char* path, const char* mode)
{
    if (!mutex || !path || !mode)
        return nullptr;
    int rc = MutexAcquire(mutex, kFolderMutexWait);
    if (rc != SEM_RC_DONE)
    {
        log_vwrite(2, 5, "FileDirFopenMtx(%02d): mutex rc [%ld]", UtilsThreadId(), (long)rc);
        return nullptr;
    }
    errno = 0;
    FILE* fp = PlatFopen(path, mode);
    // Saved before the release, which could change errno.
    int err = last_errno();
    MutexRelease(mutex);
    if (!fp)
        log_io_error(err, "FileDirFopenMtx", path);
    return fp;
}

int FileDirFcloseMtx(SemRecord* mutex, FILE* stream)
{
    if (!stream)
        return 0;
    // The stream is closed even if the mutex could not be had, since it would leak otherwise; only
    // an acquired mutex is released.
    int rc = MutexAcquire(mutex, kFolderMutexWait);
    int result = std::fclose(stream);
    if (rc == SEM_RC_DONE)
        MutexRelease(mutex);
    return result;
}

// Returns 0 or an error number. Copying a file onto itself counts as done.
int FileDirFcopy(const char* src, const char* dst)
{
    if (!src || !dst)
        return 2;
    if (same_file(src, dst))
        return 0;
    errno = 0;
    FILE* in = PlatFopen(src, "rb");
    if (!in)
        return last_errno();
    errno = 0;
    FILE* out = PlatSafeOpen(dst, "wb");
    if (!out)
    {
        int err = last_errno();
        std::fclose(in);
        return err;
    }
    char buf[kCopyBlock];
    int err = 0;
    for (;;)
    {
        errno = 0;
        size_t n = std::fread(buf, 1, sizeof buf, in);
        if (n == 0)
        {
            // A count of zero means either the end or a read error, and only ferror tells them
            // apart.
            if (std::ferror(in))
                err = last_errno();
            break;
        }
        errno = 0;
        if (std::fwrite(buf, 1, n, out) != n)
        {
            err = last_errno();
            break;
        }
    }
    std::fclose(in);
    // Any earlier read or write error passes false here, and that first error takes precedence
    // over the result of the close.
    int closed = PlatSafeClose(out, err == 0); // flush, close and rename, each checked
    return err ? err : closed;
}

int FileDirFmove(const char* src, const char* dst)
{
    // Essential before the delete below: with two names for one file, removing the source could
    // remove the only copy.
    if (src && dst && same_file(src, dst))
        return 0;
    int err = FileDirFcopy(src, dst);
    if (err)
    {
        log_io_error(err, "FileDirFmove (copy)", src ? src : "");
        return err;
    }
    // The copy is complete and in place: only now may the source go.
    APIRET rc = DosDelete(src);
    if (rc != NO_ERROR)
    {
        // At this point both files exist, and the caller still gets an error.
        err = rc_errno(rc);
        log_io_error(err, "FileDirFmove (remove)", src);
        return err;
    }
    return 0;
}

// Tries up to three times, sleeping 100 ms after each failure. A missing file ends the loop at
// once, but its not-found code is returned rather than NO_ERROR.
APIRET FileDirFremoveRetry(const char* path)
{
    if (!path)
        return NO_ERROR;
    APIRET rc = NO_ERROR;
    for (int attempt = 0; attempt < 3; attempt++)
    {
        rc = DosDelete(path);
        if (rc == NO_ERROR || rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND)
            return rc;
        DosSleep(100);
    }
    return rc;
}
