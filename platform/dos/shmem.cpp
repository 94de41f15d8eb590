// Named shared memory: files in the runtime folder, mapped shared.
//
// Every holder keeps a read lock on byte 0 of the block's file (an open-file-description lock,
// which ends with the holder's process), so a file without one belongs to no live process.
// Creating, opening and freeing take a write lock on byte 1 for the moment of the change,
// which keeps the "is anyone holding it" tests of two processes from crossing.
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <map>

#include "platform/dos/dos_internal.h"

namespace {

constexpr off_t kHolderByte = 0;
constexpr off_t kGateByte = 1;

struct Block
{
    int fd = -1; // -1 for an unnamed block
    size_t size = 0;
    int prot = 0;
    std::string path;
    int refs = 1;
};

struct Registry
{
    std::mutex m;
    std::map<void*, Block> by_base;
    std::map<std::string, void*> by_path;
};

Registry& registry()
{
    static Registry* r = new Registry;
    return *r;
}

bool valid_shmem_name(PCSZ name)
{
    static const char prefix[] = "\\SHAREMEM\\";
    for (size_t i = 0; prefix[i]; i++)
    {
        char c = name[i];
        if (c == '/')
            c = '\\';
        if (c >= 'a' && c <= 'z')
            c = (char)(c - 'a' + 'A');
        if (c != prefix[i])
            return false;
    }
    return name[sizeof prefix - 1] != '\0';
}

// Sets (type F_RDLCK / F_WRLCK / F_UNLCK) the lock on one byte; waits only when asked to.
bool lock_byte(int fd, short type, off_t at, bool wait)
{
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    for (;;)
    {
        if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

bool same_file(int fd, const std::string& path)
{
    struct stat a, b;
    return fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens the block's file and takes its gate. A file removed by its last holder meanwhile is
// left for the one now at the path.
APIRET open_gated(const std::string& path, bool create, int* fd_out)
{
    for (int tries = 0; tries < 8; tries++)
    {
        int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
        if (fd < 0)
            return errno == ENOENT ? ERROR_FILE_NOT_FOUND : errno == ELOOP ? ERROR_ACCESS_DENIED : plat_errno_to_rc(errno);
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
        {
            ::close(fd);
            return ERROR_ACCESS_DENIED;
        }
        if (!lock_byte(fd, F_WRLCK, kGateByte, true))
        {
            int err = errno;
            ::close(fd);
            return plat_errno_to_rc(err);
        }
        if (same_file(fd, path))
        {
            *fd_out = fd;
            return NO_ERROR;
        }
        ::close(fd); // drops the gate with the description
    }
    return ERROR_SHARING_VIOLATION;
}

int prot_of(ULONG flags)
{
    return (flags & PAG_WRITE) ? PROT_READ | PROT_WRITE : PROT_READ;
}

void* remember(Registry& r, void* base, Block b)
{
    if (!b.path.empty())
        r.by_path[b.path] = base;
    r.by_base.emplace(base, std::move(b));
    return base;
}

} // namespace

APIRET DosAllocSharedMem(void** base, PCSZ name, ULONG size, ULONG flags)
{
    if (!base)
        return ERROR_INVALID_PARAMETER;
    *base = nullptr;
    if (size == 0 || !(flags & (PAG_READ | PAG_WRITE)))
        return ERROR_INVALID_PARAMETER;
    size_t page = (size_t)sysconf(_SC_PAGESIZE);
    if (size > (ULONG)SIZE_MAX - page || size > (ULONG)std::numeric_limits<off_t>::max() - page)
        return ERROR_NOT_ENOUGH_MEMORY;
    size_t len = (size + page - 1) / page * page;
    int prot = prot_of(flags);
    Registry& r = registry();

    if (!name)
    {
        // Unnamed: shared with nothing outside this process, but freed the same way.
        void* p = mmap(nullptr, len, prot, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return ERROR_NOT_ENOUGH_MEMORY;
        std::lock_guard<std::mutex> g(r.m);
        *base = remember(r, p, Block{-1, len, prot, {}, 1});
        return NO_ERROR;
    }
    if (!valid_shmem_name(name))
        return ERROR_INVALID_NAME;
    std::string path = PlatRuntimePath("shm", name);
    if (path.empty())
        return ERROR_PATH_NOT_FOUND;

    std::lock_guard<std::mutex> g(r.m);
    if (r.by_path.count(path))
        return ERROR_ALREADY_EXISTS;
    int fd;
    if (APIRET rc = open_gated(path, true, &fd); rc != NO_ERROR)
        return rc;
    // Someone holding it means a live block; otherwise it is new or a dead process's.
    if (!lock_byte(fd, F_WRLCK, kHolderByte, false))
    {
        int err = errno;
        ::close(fd);
        return err == EAGAIN || err == EACCES ? ERROR_ALREADY_EXISTS : plat_errno_to_rc(err);
    }
    if (fchmod(fd, 0600) != 0 || ftruncate(fd, 0) != 0 || ftruncate(fd, (off_t)len) != 0)
    {
        int err = errno;
        unlink(path.c_str());
        ::close(fd);
        return plat_errno_to_rc(err);
    }
    lock_byte(fd, F_RDLCK, kHolderByte, false); // turning our own write lock into a read lock cannot fail
    lock_byte(fd, F_UNLCK, kGateByte, false);
    void* p = mmap(nullptr, len, prot, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED)
    {
        ::close(fd); // no holder is left: the file is stale and the next creator reclaims it
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    *base = remember(r, p, Block{fd, len, prot, path, 1});
    return NO_ERROR;
}

APIRET DosGetNamedSharedMem(void** base, PCSZ name, ULONG flags)
{
    if (!base)
        return ERROR_INVALID_PARAMETER;
    *base = nullptr;
    if (!name || !valid_shmem_name(name))
        return ERROR_INVALID_NAME;
    if (!(flags & (PAG_READ | PAG_WRITE)))
        return ERROR_INVALID_PARAMETER;
    std::string path = PlatRuntimePath("shm", name);
    if (path.empty())
        return ERROR_FILE_NOT_FOUND;
    int prot = prot_of(flags);
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.m);

    // A block this process holds already keeps its address.
    if (auto it = r.by_path.find(path); it != r.by_path.end())
    {
        Block& b = r.by_base.at(it->second);
        if ((prot & ~b.prot) != 0)
        {
            if (mprotect(it->second, b.size, b.prot | prot) != 0)
                return plat_errno_to_rc(errno);
            b.prot |= prot;
        }
        b.refs++;
        *base = it->second;
        return NO_ERROR;
    }

    int fd;
    if (APIRET rc = open_gated(path, false, &fd); rc != NO_ERROR)
        return rc;
    if (lock_byte(fd, F_WRLCK, kHolderByte, false))
    {
        // No live holder: the block of a dead process. It goes now.
        unlink(path.c_str());
        ::close(fd);
        return ERROR_FILE_NOT_FOUND;
    }
    struct stat st;
    if (!lock_byte(fd, F_RDLCK, kHolderByte, false) || fstat(fd, &st) != 0)
    {
        int err = errno;
        ::close(fd);
        return plat_errno_to_rc(err);
    }
    if (st.st_size <= 0)
    {
        ::close(fd);
        return ERROR_FILE_NOT_FOUND;
    }
    lock_byte(fd, F_UNLCK, kGateByte, false);
    size_t len = (size_t)st.st_size;
    void* p = mmap(nullptr, len, prot, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED)
    {
        int err = errno;
        ::close(fd);
        return plat_errno_to_rc(err);
    }
    *base = remember(r, p, Block{fd, len, prot, path, 1});
    return NO_ERROR;
}

APIRET DosFreeMem(void* base)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.m);
    auto it = r.by_base.find(base);
    if (it == r.by_base.end())
        return ERROR_INVALID_PARAMETER;
    Block& b = it->second;
    if (--b.refs > 0)
        return NO_ERROR;
    munmap(base, b.size);
    if (b.fd >= 0)
    {
        // The last holder anywhere removes the file.
        if (lock_byte(b.fd, F_WRLCK, kGateByte, true) && lock_byte(b.fd, F_WRLCK, kHolderByte, false) &&
            same_file(b.fd, b.path))
            unlink(b.path.c_str());
        ::close(b.fd);
        r.by_path.erase(b.path);
    }
    r.by_base.erase(it);
    return NO_ERROR;
}
