// The single-instance lock file mua.mtx of a mail store.
//
// The lock is the file held open deny-all: the platform makes that an exclusive lock which
// every other deny-all open is refused (ERROR_SHARING_VIOLATION) while the holder lives, and
// which the system drops when the holder ends, so a crashed instance leaves no lock behind. A
// second start only opens the file; it never deletes it. The holder writes its process id into
// the file, so that a second start of the same mail store finds the running instance.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "core/ipc.h"
#include "platform/dos/dos.h"

namespace {

std::mutex g_lock_mutex;
HFILE g_lock_file = 0;   // held by this process; 0 when not
std::string g_lock_path; // where it was taken

std::string lock_path()
{
    std::vector<char> dir(4096);
    ULONG len = (ULONG)dir.size();
    APIRET rc = DosQueryCurrentDir(0, dir.data(), &len);
    if (rc == ERROR_BUFFER_OVERFLOW)
    {
        dir.resize(len);
        rc = DosQueryCurrentDir(0, dir.data(), &len);
    }
    std::string path = "/";
    if (rc == NO_ERROR && dir[0])
        path.append(dir.data()).append("/");
    return path + "mua.mtx";
}

// True when the open handle is the file that path names now: a holder that ended may have
// removed the file between our open and our lock.
bool is_current(HFILE hf, const std::string& path)
{
    int fd = PlatFileDescriptor(hf);
    struct stat held, named;
    std::string real = PlatPathResolve(path.c_str());
    return fd >= 0 && fstat(fd, &held) == 0 && stat(real.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

} // namespace

int message_ipc_mutex_file_open()
{
    std::lock_guard<std::mutex> g(g_lock_mutex);
    std::string path = lock_path();
    for (int attempt = 0; attempt < 10; attempt++)
    {
        HFILE hf = 0;
        ULONG action = 0;
        APIRET rc = DosOpen(path.c_str(), &hf, &action, 128, FILE_NORMAL,
                            OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS,
                            OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYREADWRITE | OPEN_FLAGS_NOINHERIT, nullptr);
        if (rc == ERROR_SHARING_VIOLATION)
            return 2;
        if (rc != NO_ERROR)
            return 1;
        if (!is_current(hf, path))
        {
            DosClose(hf);
            continue;
        }
        char pid[32];
        int n = std::snprintf(pid, sizeof pid, "%lu\n", (unsigned long)PlatProcessId());
        ULONG done = 0;
        DosSetFilePtr(hf, 0, FILE_BEGIN, nullptr);
        DosWrite(hf, pid, (ULONG)n, &done);
        g_lock_file = hf;
        g_lock_path = path;
        return 0;
    }
    return 1;
}

void message_ipc_mutex_file_close()
{
    std::lock_guard<std::mutex> g(g_lock_mutex);
    if (!g_lock_file)
        return;
    DosClose(g_lock_file);
    g_lock_file = 0;
    // Refused (and rightly so) when another start has taken the file in the meantime.
    DosDelete(g_lock_path.c_str());
}

int message_ipc_mutex_file_owner()
{
    std::string path = lock_path();
    HFILE hf = 0;
    ULONG action = 0;
    // A deny-all open of the file succeeds only while nobody holds it.
    APIRET rc = DosOpen(path.c_str(), &hf, &action, 0, FILE_NORMAL,
                        OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
                        OPEN_ACCESS_READONLY | OPEN_SHARE_DENYREADWRITE | OPEN_FLAGS_NOINHERIT, nullptr);
    if (rc == NO_ERROR)
        DosClose(hf);
    if (rc != ERROR_SHARING_VIOLATION)
        return 0;
    rc = DosOpen(path.c_str(), &hf, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
                 OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE | OPEN_FLAGS_NOINHERIT, nullptr);
    if (rc != NO_ERROR)
        return 0;
    char buf[128] = "";
    ULONG got = 0;
    DosRead(hf, buf, sizeof buf - 1, &got);
    DosClose(hf);
    buf[got] = 0;
    long pid = 0;
    for (const char* p = buf; *p >= '0' && *p <= '9' && pid < 0x7FFFFFFF / 10; p++)
        pid = pid * 10 + (*p - '0');
    return (int)pid;
}
