// Files through handles (DosOpen and friends), share modes, deleting, moving, copying, folders,
// path information, disk space and the injected disk-full fault.
//
// Share modes are advisory flock() locks, which belong to the open file description, so they
// also exclude a second open in the same process:
//   deny-none                        no lock
//   deny-write, read-only access     LOCK_SH (two such readers may share the file)
//   deny-write with write access,
//   deny-read, deny-read-write       LOCK_EX
// A conflicting lock gives ERROR_SHARING_VIOLATION. Deny-none openers are never refused.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/dos_internal.h"

namespace {

// Maps handle-based and path-based file calls onto POSIX descriptors and turns errno failures into
// return codes. DosOpen translates its flags into open() attempts, takes the share lock and puts a
// FileHandle into the handle table; the later calls look the handle up and work through the
// PlatHandle interface, so pipes take the same route. Calls on names resolve the path first, and
// many report failures through path_rc, which tells a missing folder from a missing file. The
// three atomics hold the injected disk state: writes and copies check the fault flag, and the
// space queries use the free-byte override.
std::atomic<bool> g_disk_full{false};
std::atomic<bool> g_free_override{false};
std::atomic<uint64_t> g_free_bytes{0};

// An open file. Reads and writes use the descriptor's own offset.
struct FileHandle : PlatHandle
{
    // Atomic so that close() can swap in -1 and hand the descriptor to exactly one caller. The
    // destructor closes whatever is still there, for instance when DosOpen gets no table slot.
    std::atomic<int> fd_{-1};
    bool readable_, writable_;
    FileHandle(int fd, bool readable, bool writable) : fd_(fd), readable_(readable), writable_(writable) {}
    ~FileHandle() override
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    APIRET read(void* buf, ULONG len, ULONG* actual) override
    {
        *actual = 0;
        if (!readable_)
            return ERROR_ACCESS_DENIED;
        size_t done = 0;
        while (done < len)
        {
            ssize_t n = ::read(fd_, (char*)buf + done, len - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
            {
                *actual = (ULONG)done;
                // An error after some bytes is reported as success with a short count: if 60 of
                // 100 bytes arrive and the next read fails, the caller gets NO_ERROR and *actual =
                // 60. Only a failure on the first read returns the error code.
                return done ? NO_ERROR : plat_errno_to_rc(errno);
            }
            // End of file is no error: the caller recognises it by *actual being less than len, or
            // 0 when already at the end.
            if (n == 0)
                break;
            done += (size_t)n;
        }
        *actual = (ULONG)done;
        return NO_ERROR;
    }
    APIRET write(const void* buf, ULONG len, ULONG* actual) override
    {
        *actual = 0;
        if (!writable_)
            return ERROR_ACCESS_DENIED;
        // Checked before the first byte goes out, so an injected failure leaves the file unchanged
        // and *actual at 0.
        if (plat_write_fault())
            return ERROR_DISK_FULL;
        size_t done = 0;
        while (done < len)
        {
            ssize_t n = ::write(fd_, (const char*)buf + done, len - done);
            if (n < 0 && errno == EINTR)
                continue;
            // Unlike read(), a failure here is returned even after a partial write, with *actual
            // telling how much was written. A result of 0 must also leave the loop, which would
            // otherwise repeat without progress.
            if (n <= 0)
            {
                *actual = (ULONG)done;
                return n < 0 ? plat_errno_to_rc(errno) : ERROR_WRITE_FAULT;
            }
            done += (size_t)n;
        }
        *actual = (ULONG)done;
        return NO_ERROR;
    }
    APIRET seek(LONG distance, ULONG method, ULONG* new_pos) override
    {
        int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR
                   : method == FILE_END   ? SEEK_END
                                          : -1;
        if (whence < 0)
            return ERROR_INVALID_FUNCTION;
        off_t r = lseek(fd_, (off_t)distance, whence);
        if (r < 0)
            return plat_errno_to_rc(errno);
        if (new_pos)
            *new_pos = (ULONG)r;
        return NO_ERROR;
    }
    APIRET flush() override
    {
        // EINVAL and EROFS mean that the descriptor does not support syncing, as with some special
        // files, so they count as success.
        return fsync(fd_) == 0 || errno == EINVAL || errno == EROFS ? NO_ERROR : plat_errno_to_rc(errno);
    }
    APIRET close() override
    {
        // Taking the descriptor out first makes a second close() fail with ERROR_INVALID_HANDLE
        // and keeps the destructor from closing a number that the system may have given to another
        // file by then.
        int fd = fd_.exchange(-1);
        if (fd < 0)
            return ERROR_INVALID_HANDLE;
        // Linux has already released the descriptor when close() reports EINTR, so the call is not
        // repeated.
        return ::close(fd) == 0 || errno == EINTR ? NO_ERROR : plat_errno_to_rc(errno);
    }
    int fd() const override { return fd_; }
};

// Works on the text alone: "a/b" gives "a", "/x" gives "/" and "x" gives ".". Both "/" and "."
// come back unchanged, which statvfs_near relies on to stop climbing.
std::string parent_of(const std::string& p)
{
    size_t s = p.find_last_of('/');
    if (s == std::string::npos)
        return ".";
    if (s == 0)
        return "/";
    return p.substr(0, s);
}

// Trailing slashes are skipped: in "/a/b//" end moves back to 4, the slash before it is at 2, and
// the result is "b". The root and an empty string both give an empty name.
std::string last_of(const std::string& p)
{
    size_t end = p.size();
    while (end > 1 && p[end - 1] == '/')
        end--;
    size_t s = p.find_last_of('/', end - 1);
    return s == std::string::npos ? p.substr(0, end) : p.substr(s + 1, end - s - 1);
}

bool is_dir(const std::string& p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Return code for a failed call on path: a missing file inside a missing folder is
// ERROR_PATH_NOT_FOUND.
APIRET path_rc(int err, const std::string& p)
{
    // The error comes in as a value because the stat() inside is_dir may overwrite errno.
    if (err == ENOENT && !is_dir(parent_of(p)))
        return ERROR_PATH_NOT_FOUND;
    return plat_errno_to_rc(err);
}

// The lock a share mode takes (0: none), -1 for an invalid share mode.
int share_lock(ULONG open_mode)
{
    ULONG access = open_mode & 0x7;
    switch (open_mode & 0x70)
    {
    case OPEN_SHARE_DENYNONE:
        return 0;
    case OPEN_SHARE_DENYWRITE:
        // Two read-only openers can hold LOCK_SH together, while an opener that writes asks for
        // LOCK_EX, which conflicts with both kinds of lock.
        return access == OPEN_ACCESS_READONLY ? LOCK_SH : LOCK_EX;
    case OPEN_SHARE_DENYREAD:
    case OPEN_SHARE_DENYREADWRITE:
        return LOCK_EX;
    default:
        return -1;
    }
}

// LOCK_NB makes a conflict fail at once with EWOULDBLOCK instead of waiting for the other opener
// to close.
int flock_nb(int fd, int op)
{
    int r;
    do
        r = flock(fd, op | LOCK_NB);
    while (r != 0 && errno == EINTR);
    return r;
}

// FDATE counts years from 1980 and struct tm from 1900, hence the 80: year 45 becomes 125, which
// is 2025. A zero month or day is taken as 1, and tm_isdst = -1 lets mktime work out daylight
// saving time. tv_nsec stays 0, so DosSetPathInfo can tell the result from UTIME_OMIT.
struct timespec fdate_to_timespec(FDATE d, FTIME t)
{
    struct tm tm{};
    tm.tm_year = d.year + 80;
    tm.tm_mon = d.month ? d.month - 1 : 0;
    tm.tm_mday = d.day ? d.day : 1;
    tm.tm_hour = t.hours;
    tm.tm_min = t.minutes;
    tm.tm_sec = t.twosecs * 2;
    tm.tm_isdst = -1;
    struct timespec ts{};
    ts.tv_sec = mktime(&tm);
    return ts;
}

bool fdate_zero(FDATE d, FTIME t)
{
    return d.day == 0 && d.month == 0 && d.year == 0 && t.twosecs == 0 && t.minutes == 0 && t.hours == 0;
}

void fill_status(const struct stat& st, const std::string& p, FILESTATUS3* info)
{
    std::memset(info, 0, sizeof *info);
    // struct stat carries no creation time, so the last write time stands in for it.
    plat_time_to_fdate(st.st_mtime, &info->fdateCreation, &info->ftimeCreation);
    plat_time_to_fdate(st.st_atime, &info->fdateLastAccess, &info->ftimeLastAccess);
    plat_time_to_fdate(st.st_mtime, &info->fdateLastWrite, &info->ftimeLastWrite);
    uint64_t size = S_ISDIR(st.st_mode) ? 0 : (uint64_t)st.st_size;
    // st_blocks counts units of 512 bytes whatever the file system's block size: a one-byte file
    // in a 4096-byte block has 8 of them, giving 4096. The two 32-bit sizes stop at 0xFFFFFFFF, so
    // a 5 GiB file shows its true size in cbFile64 only.
    uint64_t alloc = (uint64_t)st.st_blocks * 512;
    info->cbFile = size > 0xFFFFFFFFULL ? 0xFFFFFFFFUL : (ULONG)size;
    info->cbFileAlloc = alloc > 0xFFFFFFFFULL ? 0xFFFFFFFFUL : (ULONG)alloc;
    info->cbFile64 = size;
    info->attrFile = plat_file_attr(st, last_of(p).c_str());
}

// Copies the bytes of one descriptor into another.
int copy_fd(int in, int out)
{
    std::vector<char> buf(65536);
    for (;;)
    {
        ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;
        // Asked for each chunk, so a fault switched on during a long copy still stops it. An empty
        // source returns before this check. Failures come back as errno values, not return codes.
        if (plat_write_fault())
            return ENOSPC;
        for (ssize_t done = 0; done < n;)
        {
            ssize_t w = ::write(out, buf.data() + done, (size_t)(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                return errno;
            done += w;
        }
    }
}

// Builds a hidden name in the target's own folder, so that the final rename stays within one file
// system. The process id and a counter keep parallel copies apart: "/d/a.txt" in process 12 first
// gives "/d/.a.txt.cp12-0". Cutting the base to 200 bytes keeps the whole name under the usual
// limit of 255.
std::string temp_beside(const std::string& target)
{
    static std::atomic<unsigned> seq{0};
    std::string base = last_of(target);
    if (base.size() > 200)
        base.resize(200);
    char tail[48];
    std::snprintf(tail, sizeof tail, ".cp%d-%u", (int)getpid(), seq++);
    std::string dir = parent_of(target);
    return (dir == "/" ? "/" : dir + "/") + "." + base + tail;
}

APIRET copy_file(const std::string& from, const std::string& to, bool replace)
{
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (in < 0)
        return path_rc(errno, from);
    struct stat st;
    if (fstat(in, &st) != 0 || S_ISDIR(st.st_mode))
    {
        ::close(in);
        return ERROR_ACCESS_DENIED;
    }
    struct stat tst;
    if (stat(to.c_str(), &tst) == 0)
    {
        // An existing target is refused before any data is copied unless replace is set. A folder,
        // or the source itself, is refused even then; comparing device and inode also recognises
        // the source through a hard link or symbolic link.
        if (!replace || S_ISDIR(tst.st_mode) || (tst.st_dev == st.st_dev && tst.st_ino == st.st_ino))
        {
            ::close(in);
            return ERROR_ACCESS_DENIED;
        }
    }
    // Into a new file beside the target, renamed over it when complete.
    std::string tmp = temp_beside(to);
    int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (out < 0)
    {
        // The error is looked up before close() can change errno, and against the target, so a
        // missing target folder gives ERROR_PATH_NOT_FOUND.
        APIRET rc = path_rc(errno, to);
        ::close(in);
        return rc;
    }
    int err = copy_fd(in, out);
    ::close(in);
    // A source that its owner may not write gives a read-only copy: mode 0555 becomes 0444. The
    // open descriptor stays usable after the change.
    if (!err && (st.st_mode & S_IWUSR) == 0)
        (void)fchmod(out, 0444 & st.st_mode);
    if (!err)
    {
        // Set after the last write, since writing would move the modification time again.
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (futimens(out, times) != 0)
            err = errno;
    }
    // close() can be the first call to report a delayed write error, so it is checked before the
    // copy gets its final name.
    if (::close(out) != 0 && !err)
        err = errno;
    if (!err)
    {
        if (replace)
        {
            if (rename(tmp.c_str(), to.c_str()) != 0)
                err = errno;
        }
        else if (renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
        {
            err = errno;
            // The kernel or file system lacks RENAME_NOREPLACE. link() also refuses an existing
            // name, so it is tried next; where hard links are not supported either, an existence
            // check followed by a plain rename is used.
            if (err == EINVAL || err == ENOSYS)
            {
                err = link(tmp.c_str(), to.c_str()) == 0 ? 0 : errno;
                if (err == EPERM || err == ENOTSUP)
                    err = access(to.c_str(), F_OK) == 0 ? EEXIST
                          : rename(tmp.c_str(), to.c_str()) == 0 ? 0
                                                                : errno;
            }
        }
    }
    // Needed after link(), which leaves the file with two names, and after a failure, which leaves
    // a partial copy. After a successful rename the name is already gone and the failed unlink
    // does no harm, as err is kept separately.
    unlink(tmp.c_str());
    if (err == EEXIST)
        return ERROR_ACCESS_DENIED;
    return plat_errno_to_rc(err);
}

} // namespace

bool plat_write_fault()
{
    if (!g_disk_full.load(std::memory_order_relaxed))
        return false;
    // Set for callers that report through errno.
    errno = ENOSPC;
    return true;
}

void PlatTestSetDiskFull(bool full, uint64_t free_bytes)
{
    // The byte count is stored before the override flag, so a reader that sees the flag on also
    // sees this count. Switching the fault off also ends an override made with
    // PlatTestSetDiskFree.
    g_free_bytes = free_bytes;
    g_disk_full = full;
    g_free_override = full;
}

void PlatTestSetDiskFree(bool on, uint64_t free_bytes)
{
    g_free_bytes = free_bytes;
    g_free_override = on;
}

bool PlatTestDiskFull()
{
    return g_disk_full;
}


void plat_time_to_fdate(time_t t, FDATE* date, FTIME* time)
{
    struct tm tm{};
    localtime_r(&t, &tm);
    // Both limits come from the year field, which counts 0 to 127 from 1980. A time in 1970 gives
    // -10 and becomes 1 January 1980, 00:00:00; anything after 2107 becomes 31 December 2107,
    // 23:59:58. Seconds are stored in pairs, so 59 is kept as 29 and reads back as 58.
    int year = tm.tm_year - 80;
    if (year < 0)
    {
        *date = FDATE{1, 1, 0};
        *time = FTIME{0, 0, 0};
        return;
    }
    if (year > 127)
    {
        *date = FDATE{31, 12, 127};
        *time = FTIME{29, 59, 23};
        return;
    }
    date->year = (USHORT)year;
    date->month = (USHORT)(tm.tm_mon + 1);
    date->day = (USHORT)tm.tm_mday;
    time->hours = (USHORT)tm.tm_hour;
    time->minutes = (USHORT)tm.tm_min;
    time->twosecs = (USHORT)(tm.tm_sec / 2);
}

ULONG plat_file_attr(const struct stat& st, const char* name)
{
    ULONG a = FILE_NORMAL;
    if (S_ISDIR(st.st_mode))
        a |= FILE_DIRECTORY;
    else if (!S_ISREG(st.st_mode))
        a |= FILE_SYSTEM; // devices, sockets, pipes
    // Only the owner's write bit counts, not whether this process may write. DosSetPathInfo
    // changes the attribute by the same bit.
    if ((st.st_mode & S_IWUSR) == 0)
        a |= FILE_READONLY;
    if (name && name[0] == '.' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
        a |= FILE_HIDDEN;
    return a;
}

// ---------------------------------------------------------------------------------------------
// Handles

APIRET DosOpen(PCSZ name, HFILE* hf, ULONG* action, ULONG initial_size, ULONG attr, ULONG open_flags,
               ULONG open_mode, void* reserved)
{
    (void)reserved;
    if (!name || !hf)
        return ERROR_INVALID_PARAMETER;
    if (!*name)
        return ERROR_INVALID_NAME;
    // Pipe names leave here before the open flags and mode are examined, so those arguments have
    // no effect on them.
    if (plat_is_pipe_name(name))
    {
        APIRET rc = plat_pipe_open_client(name, hf);
        if (rc == NO_ERROR && action)
            *action = FILE_EXISTED;
        return rc;
    }
    ULONG access = open_mode & 0x7;
    int lock = share_lock(open_mode);
    ULONG if_exists = open_flags & 0x0F;
    ULONG if_new = open_flags & 0xF0;
    // The low four bits say what to do with an existing file and the next four what to do with a
    // missing one. Failing in both cases is refused because such a call could never open anything.
    if (access > OPEN_ACCESS_READWRITE || lock < 0 || if_exists > OPEN_ACTION_REPLACE_IF_EXISTS ||
        (if_new != OPEN_ACTION_FAIL_IF_NEW && if_new != OPEN_ACTION_CREATE_IF_NEW) ||
        (if_exists == OPEN_ACTION_FAIL_IF_EXISTS && if_new == OPEN_ACTION_FAIL_IF_NEW))
        return ERROR_INVALID_PARAMETER;

    std::string path = if_exists == OPEN_ACTION_FAIL_IF_EXISTS ? PlatPathResolveNew(name) : PlatPathResolve(name);
    bool readable = access != OPEN_ACCESS_WRITEONLY;
    bool writable = access != OPEN_ACCESS_READONLY;
    // Truncating and sizing need a writable descriptor even when the caller only reads.
    bool sizes = if_exists == OPEN_ACTION_REPLACE_IF_EXISTS || initial_size > 0;
    // With read-only access and replace-if-exists the descriptor is O_RDWR, yet the FileHandle is
    // created with writable false, so DosWrite still answers ERROR_ACCESS_DENIED.
    int oflags = !readable ? O_WRONLY : (writable || sizes) ? O_RDWR : O_RDONLY;
    oflags |= O_CLOEXEC | O_NOCTTY;
    if (open_mode & OPEN_FLAGS_WRITE_THROUGH)
        oflags |= O_DSYNC;
    mode_t mode = (attr & FILE_READONLY) ? 0444 : 0666;

    int fd = -1;
    bool created = false;
    // Opening and creating are separate steps because O_EXCL is what proves that this call made
    // the file, which decides the action code and the cleanup. If the file appears between the two
    // steps, the loop starts again. The limit also ends the case of a dangling symbolic link,
    // where the open reports ENOENT and the create reports EEXIST each time.
    for (int attempt = 0; fd < 0; attempt++)
    {
        if (if_exists != OPEN_ACTION_FAIL_IF_EXISTS)
        {
            fd = open(path.c_str(), oflags);
            if (fd >= 0)
                break;
            if (errno != ENOENT || if_new == OPEN_ACTION_FAIL_IF_NEW)
                return path_rc(errno, path);
        }
        fd = open(path.c_str(), oflags | O_CREAT | O_EXCL, mode);
        if (fd >= 0)
        {
            created = true;
            break;
        }
        if (errno != EEXIST)
            return path_rc(errno, path);
        if (if_exists == OPEN_ACTION_FAIL_IF_EXISTS || attempt >= 10)
            return ERROR_OPEN_FAILED;
        // Created by someone else meanwhile: open it as existing.
    }
    // The return code is worked out as the argument, before close() can change errno.
    auto fail = [&](APIRET rc) {
        ::close(fd);
        return rc;
    };
    struct stat st;
    if (fstat(fd, &st) != 0)
        return fail(plat_errno_to_rc(errno));
    // open() accepts a folder for reading, so it has to be turned away here.
    if (S_ISDIR(st.st_mode))
        return fail(ERROR_ACCESS_DENIED);
    // The lock comes before any truncation, which is why O_TRUNC is not among the open flags: a
    // sharing violation must leave the other opener's data intact.
    if (lock && flock_nb(fd, lock) != 0)
        return fail(errno == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : plat_errno_to_rc(errno));
    bool truncated = false;
    if (!created && if_exists == OPEN_ACTION_REPLACE_IF_EXISTS && S_ISREG(st.st_mode))
    {
        if (ftruncate(fd, 0) != 0)
            return fail(plat_errno_to_rc(errno));
        truncated = true;
    }
    // initial_size applies only to a new or emptied file; an existing one that is merely opened
    // keeps its length. On failure the name is removed only if this call created it.
    if ((created || truncated) && initial_size > 0 && ftruncate(fd, (off_t)initial_size) != 0)
    {
        APIRET rc = plat_errno_to_rc(errno);
        if (created)
            unlink(path.c_str());
        return fail(rc);
    }
    // From here on the FileHandle owns the descriptor, so fail() must not be used any more or it
    // would be closed twice.
    auto h = std::make_shared<FileHandle>(fd, readable, writable);
    ULONG id = plat_handle_add(h);
    if (id == 0)
        return ERROR_TOO_MANY_OPEN_FILES; // h closes the descriptor
    *hf = id;
    if (action)
        *action = created ? FILE_CREATED : truncated ? FILE_TRUNCATED : FILE_EXISTED;
    return NO_ERROR;
}

APIRET DosRead(HFILE hf, void* buf, ULONG len, ULONG* actual)
{
    // The shared pointer keeps the object alive for the whole call, even if another thread takes
    // the handle out of the table meanwhile.
    auto h = plat_handle_get(hf);
    if (!h)
        return ERROR_INVALID_HANDLE;
    if (!actual || (!buf && len))
        return ERROR_INVALID_PARAMETER;
    return h->read(buf, len, actual);
}

APIRET DosWrite(HFILE hf, const void* buf, ULONG len, ULONG* actual)
{
    auto h = plat_handle_get(hf);
    if (!h)
        return ERROR_INVALID_HANDLE;
    if (!actual || (!buf && len))
        return ERROR_INVALID_PARAMETER;
    return h->write(buf, len, actual);
}

APIRET DosSetFilePtr(HFILE hf, LONG distance, ULONG method, ULONG* new_pos)
{
    auto h = plat_handle_get(hf);
    if (!h)
        return ERROR_INVALID_HANDLE;
    // Handle kinds without a seek of their own answer ERROR_INVALID_FUNCTION from the base class.
    return h->seek(distance, method, new_pos);
}

APIRET DosResetBuffer(HFILE hf)
{
    auto h = plat_handle_get(hf);
    if (!h)
        return ERROR_INVALID_HANDLE;
    return h->flush();
}

APIRET DosClose(HFILE hf)
{
    auto h = plat_handle_get(hf);
    if (!h)
        return ERROR_INVALID_HANDLE;
    // The handle leaves the table even when close() reports an error, so the caller cannot try
    // again with it.
    APIRET rc = h->close();
    plat_handle_remove(hf);
    return rc;
}

int PlatFileDescriptor(HFILE hf)
{
    auto h = plat_handle_get(hf);
    // The descriptor still belongs to the handle and must not be closed by the caller. The result
    // is -1 for an unknown handle and for kinds that have no descriptor.
    return h ? h->fd() : -1;
}

// ---------------------------------------------------------------------------------------------
// Names

APIRET DosDelete(PCSZ name)
{
    if (!name || !*name)
        return ERROR_INVALID_PARAMETER;
    std::string path = PlatPathResolve(name);
    struct stat st;
    // lstat makes a symbolic link count as itself: the link is deleted, not its target, and no
    // lock is probed for it.
    if (lstat(path.c_str(), &st) != 0)
        return path_rc(errno, path);
    if (S_ISDIR(st.st_mode))
        return ERROR_ACCESS_DENIED;
    int probe = -1;
    if (S_ISREG(st.st_mode))
    {
        // Held deny-all or deny-write by another opener? Keep the probe's lock while unlinking.
        probe = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
        // LOCK_EX meets both shared and exclusive locks, so an opener with any deny mode blocks
        // the delete, while deny-none openers do not. Other lock errors are ignored.
        if (probe >= 0 && flock_nb(probe, LOCK_EX) != 0 && errno == EWOULDBLOCK)
        {
            ::close(probe);
            return ERROR_SHARING_VIOLATION;
        }
    }
    int r = unlink(path.c_str());
    int e = errno;
    if (probe >= 0)
        ::close(probe);
    return r == 0 ? NO_ERROR : path_rc(e, path);
}

namespace {

// Renames a file or folder, never replacing what is there. as_new: the target's name must be
// new and stays as written (its folders are matched, the folder itself is not scanned); else
// the target is matched like any path, and only a change of case of the same name may meet it.
APIRET move_path(PCSZ from, PCSZ to, bool as_new)
{
    if (!from || !to || !*from || !*to)
        return ERROR_INVALID_PARAMETER;
    std::string src = PlatPathResolve(from);
    struct stat sst;
    if (lstat(src.c_str(), &sst) != 0)
        return path_rc(errno, src);
    std::string dst = as_new ? PlatPathResolveNew(to) : PlatPathResolve(to);
    struct stat dst_st;
    if (!as_new && lstat(dst.c_str(), &dst_st) == 0)
    {
        // A different file under the target name is never replaced. The same device and inode mean
        // that the lookup led back to the source, as when only the case changes.
        if (dst_st.st_dev != sst.st_dev || dst_st.st_ino != sst.st_ino)
            return ERROR_ACCESS_DENIED;
        std::string written = PlatPathTranslate(to);
        std::string dir = parent_of(written);
        // Rebuilds the target with its last part as the caller spelled it. Moving "/d/Readme" to
        // "/d/README" may resolve to "/d/Readme"; this gives "/d/README", which becomes the real
        // target unless it equals the source or already exists.
        std::string as_written = PlatPathResolve(dir.c_str()) + (dir == "/" ? "" : "/") + last_of(written);
        if (as_written == src)
            return NO_ERROR;
        if (lstat(as_written.c_str(), &dst_st) == 0)
            return ERROR_ACCESS_DENIED;
        dst = as_written;
    }
    if (renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0)
        return NO_ERROR;
    int e = errno;
    if (e == EINVAL || e == ENOSYS || e == ENOTSUP)
    {
        // The file system cannot rename without replacing.
        if (S_ISDIR(sst.st_mode))
        {
            // Folders cannot be hard-linked, so the target is looked up first and then renamed
            // plainly. Files use link(), which refuses an existing name by itself.
            if (lstat(dst.c_str(), &dst_st) == 0)
                return ERROR_ACCESS_DENIED;
            e = rename(src.c_str(), dst.c_str()) == 0 ? 0 : errno;
        }
        else if (link(src.c_str(), dst.c_str()) == 0)
        {
            // If the old name cannot be removed, the new one is taken back, so a failed move
            // leaves the file where it was.
            e = unlink(src.c_str()) == 0 ? 0 : errno;
            if (e)
                unlink(dst.c_str());
        }
        else
            e = errno;
        if (!e)
            return NO_ERROR;
    }
    // EXDEV means that the target is on another file system; such a move is refused, not turned
    // into a copy.
    if (e == EEXIST || e == ENOTEMPTY || e == EXDEV)
        return ERROR_ACCESS_DENIED;
    // The source was found earlier, so ENOENT is put down to the target's folder.
    return path_rc(e, e == ENOENT ? dst : src);
}

} // namespace

APIRET DosMove(PCSZ from, PCSZ to)
{
    return move_path(from, to, false);
}

APIRET PlatMoveNew(PCSZ from, PCSZ to)
{
    return move_path(from, to, true);
}

// Returns an errno value, not an APIRET, and leaves the same value in errno. with_dir also syncs
// the parent folder, which makes a new or renamed entry durable; failures there are ignored.
// dir_only skips the file's own sync but does not switch on the folder's, so it is meant to go
// with with_dir.
int PlatSyncFile(const char* path, bool with_dir, bool dir_only)
{
    if (!path || !*path)
        return ENOENT;
    std::string real = PlatPathResolve(path);
    int fd = open(real.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int err = dir_only || fsync(fd) == 0 || errno == EINVAL || errno == EROFS ? 0 : errno;
    ::close(fd);
    if (with_dir)
    {
        int dfd = open(parent_of(real).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0)
        {
            (void)fsync(dfd);
            ::close(dfd);
        }
    }
    errno = err;
    return err;
}

APIRET DosCopy(PCSZ from, PCSZ to, ULONG option)
{
    if (!from || !to || !*from || !*to)
        return ERROR_INVALID_PARAMETER;
    return copy_file(PlatPathResolve(from), PlatPathResolve(to), (option & DCPY_EXISTING) != 0);
}

APIRET DosCreateDir(PCSZ name, void* reserved)
{
    (void)reserved;
    if (!name || !*name)
        return ERROR_INVALID_PARAMETER;
    std::string path = PlatPathResolve(name);
    if (mkdir(path.c_str(), 0777) == 0)
        return NO_ERROR;
    int e = errno;
    if (e == EEXIST)
        return ERROR_ACCESS_DENIED;
    // mkdir creates the last component only, so ENOENT means that a folder above it is missing.
    return e == ENOENT ? ERROR_PATH_NOT_FOUND : plat_errno_to_rc(e);
}

APIRET DosDeleteDir(PCSZ name)
{
    if (!name || !*name)
        return ERROR_INVALID_PARAMETER;
    std::string path = PlatPathResolve(name);
    if (rmdir(path.c_str()) == 0)
        return NO_ERROR;
    int e = errno;
    if (e == ENOENT || e == ENOTDIR)
        return ERROR_PATH_NOT_FOUND;
    // POSIX allows either code for a folder that is not empty; both are folded into one.
    if (e == EEXIST)
        e = ENOTEMPTY;
    return plat_errno_to_rc(e);
}

// ---------------------------------------------------------------------------------------------
// Information

APIRET DosQueryPathInfo(PCSZ name, ULONG level, FILESTATUS3* info, ULONG len)
{
    if (!name || !*name || !info || level != FIL_STANDARD)
        return ERROR_INVALID_PARAMETER;
    if (len < sizeof(FILESTATUS3))
        return ERROR_BUFFER_OVERFLOW;
    std::string path = PlatPathResolve(name);
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return path_rc(errno, path);
    fill_status(st, path, info);
    return NO_ERROR;
}

APIRET DosQueryFileInfo(HFILE hf, ULONG level, FILESTATUS3* info, ULONG len)
{
    if (!info || level != FIL_STANDARD)
        return ERROR_INVALID_PARAMETER;
    if (len < sizeof(FILESTATUS3))
        return ERROR_BUFFER_OVERFLOW;
    int fd = PlatFileDescriptor(hf);
    if (fd < 0)
        return ERROR_INVALID_HANDLE;
    struct stat st;
    if (fstat(fd, &st) != 0)
        return plat_errno_to_rc(errno);
    // A handle keeps no name, so an empty one is passed and FILE_HIDDEN is never set here, unlike
    // in DosQueryPathInfo.
    fill_status(st, std::string(), info);
    return NO_ERROR;
}

APIRET DosSetPathInfo(PCSZ name, ULONG level, const FILESTATUS3* info, ULONG len, ULONG options)
{
    (void)options;
    if (!name || !*name || !info || level != FIL_STANDARD)
        return ERROR_INVALID_PARAMETER;
    if (len < sizeof(FILESTATUS3))
        return ERROR_BUFFER_OVERFLOW;
    std::string path = PlatPathResolve(name);
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return path_rc(errno, path);
    // A date and time of all zeros leaves that time as it is.
    struct timespec times[2];
    // UTIME_OMIT tells utimensat to leave that time alone. A converted date has tv_nsec 0, so the
    // test further down can see whether there is anything to set. The creation date is not used.
    times[0].tv_nsec = times[1].tv_nsec = UTIME_OMIT;
    times[0].tv_sec = times[1].tv_sec = 0;
    if (!fdate_zero(info->fdateLastAccess, info->ftimeLastAccess))
        times[0] = fdate_to_timespec(info->fdateLastAccess, info->ftimeLastAccess);
    if (!fdate_zero(info->fdateLastWrite, info->ftimeLastWrite))
        times[1] = fdate_to_timespec(info->fdateLastWrite, info->ftimeLastWrite);
    if ((times[0].tv_nsec != UTIME_OMIT || times[1].tv_nsec != UTIME_OMIT) &&
        utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        return plat_errno_to_rc(errno);
    mode_t mode = st.st_mode & 07777;
    // Setting read-only removes all three write bits, while clearing it gives back only the
    // owner's: 0664 becomes 0444 and then 0644. This runs even when both dates are zero, so a
    // caller changing only dates must pass the current attributes, or a read-only file becomes
    // writable.
    mode_t want = (info->attrFile & FILE_READONLY) ? (mode & ~(mode_t)0222) : (mode | S_IWUSR);
    if (want != mode && chmod(path.c_str(), want) != 0)
        return plat_errno_to_rc(errno);
    return NO_ERROR;
}

// ---------------------------------------------------------------------------------------------
// Disk space

namespace {

// statvfs of the nearest existing folder of path.
int statvfs_near(std::string p, struct statvfs* vfs)
{
    // Climbs one folder at a time: for "/a/b/c" with only "/a" present it tries all three and
    // answers for "/a". This lets callers ask about a path that is yet to be created.
    for (;;)
    {
        if (statvfs(p.c_str(), vfs) == 0)
            return 0;
        if (errno != ENOENT && errno != ENOTDIR)
            return errno;
        std::string up = parent_of(p);
        if (up == p)
            return ENOENT;
        p = up;
    }
}

} // namespace

APIRET DosQueryFSInfo(ULONG disk, ULONG level, void* buf, ULONG len)
{
    if (!buf || level != FSIL_ALLOC)
        return ERROR_INVALID_PARAMETER;
    if (len < sizeof(FSALLOCATE))
        return ERROR_BUFFER_OVERFLOW;
    if (disk > 26)
        return ERROR_INVALID_DRIVE;
    std::string where = ".";
    // Disks 0 and 3 are answered from the current folder; other numbers become a drive root, so 4
    // is looked up as "D:\".
    if (disk != 0 && disk != 3)
        where = PlatPathTranslate((std::string(1, (char)('A' + disk - 1)) + ":\\").c_str());
    struct statvfs vfs;
    if (int e = statvfs_near(where, &vfs))
        return plat_errno_to_rc(e);
    uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    FSALLOCATE* fs = (FSALLOCATE*)buf;
    std::memset(fs, 0, sizeof *fs);
    fs->idFileSystem = (ULONG)(vfs.f_fsid & 0xFFFFFFFFUL);
    fs->cbSector = 512;
    // Sizes are expressed in 512-byte sectors: a 4096-byte unit gives 8. A unit below 512 is
    // raised to one sector and the counts are converted through bytes, so 1000 blocks of 256 bytes
    // become 500 units.
    fs->cSectorUnit = unit >= 512 ? (ULONG)(unit / 512) : 1;
    unit = (uint64_t)fs->cSectorUnit * 512;
    fs->cUnit = (ULONG)((uint64_t)vfs.f_blocks * (vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize) / unit);
    fs->cUnitAvail = (ULONG)((uint64_t)vfs.f_bavail * (vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize) / unit);
    // Only the free count is replaced; the total stays real. The division rounds down: 100000
    // bytes in 4096-byte units gives 24.
    if (g_free_override)
        fs->cUnitAvail = (ULONG)(g_free_bytes / unit);
    return NO_ERROR;
}

APIRET PlatDiskSpace(const char* path, uint64_t* free_bytes, uint64_t* total_bytes)
{
    std::string p = path && *path ? PlatPathResolve(path) : std::string(".");
    struct statvfs vfs;
    if (int e = statvfs_near(p, &vfs))
        return plat_errno_to_rc(e);
    uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    // f_bavail leaves out blocks reserved for privileged users, so this is what an ordinary
    // process can still fill. Either output pointer may be null.
    if (free_bytes)
        *free_bytes = g_free_override ? g_free_bytes.load() : (uint64_t)vfs.f_bavail * unit;
    if (total_bytes)
        *total_bytes = (uint64_t)vfs.f_blocks * unit;
    return NO_ERROR;
}
