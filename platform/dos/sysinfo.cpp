// System information: version, memory and processor figures, clocks, error texts, the beep.
#include <fcntl.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/dos/dos.h"

namespace {

// Reports version 4.5 in the numbering the client understands (minor 45).
constexpr ULONG kVersionMajor = 20;
constexpr ULONG kVersionMinor = 45;
constexpr ULONG kVersionRevision = 0;

// All figures are in bytes. They start at 0, which is also what DosQuerySysInfo holds when no
// memory value was asked for.
struct MemFigures
{
    uint64_t total = 0, in_use = 0, avail = 0, private_max = 0, shared_max = 0;
};

// Fields of /proc/meminfo in bytes; 0 when missing.
uint64_t meminfo_field(const std::string& text, const char* key)
{
    std::string k = std::string("\n") + key + ":";
    // The newline put before both key and text makes a key match only at the start of a line, and
    // lets the first line match too.
    std::string t = "\n" + text;
    size_t p = t.find(k);
    if (p == std::string::npos)
        return 0;
    std::istringstream in(t.substr(p + k.size()));
    uint64_t kb = 0;
    in >> kb;
    // The number is in units of 1024 bytes: "MemTotal:  2048 kB" is read as 2048, the extraction
    // stopping at the blank, and gives 2097152.
    return kb * 1024;
}

// Takes rough figures from sysinfo() first, then replaces them with those of /proc/meminfo where
// it has them, so either source alone is enough. The limits are applied last, because they cap
// whatever the sources gave.
MemFigures memory_figures()
{
    MemFigures f;
    struct sysinfo si{};
    uint64_t swap_free = 0;
    if (sysinfo(&si) == 0)
    {
        // The counts are in units of mem_unit bytes; widening before the multiplication keeps the
        // product from overflowing where unsigned long has 32 bits.
        f.total = (uint64_t)si.totalram * si.mem_unit;
        f.avail = ((uint64_t)si.freeram + si.bufferram) * si.mem_unit;
        swap_free = (uint64_t)si.freeswap * si.mem_unit;
    }
    std::ifstream in("/proc/meminfo");
    if (in)
    {
        std::stringstream ss;
        ss << in.rdbuf();
        std::string text = ss.str();
        if (uint64_t v = meminfo_field(text, "MemTotal"))
            f.total = v;
        // MemAvailable also counts cache the kernel can reclaim, which free plus buffer memory
        // leaves out, so it is preferred when present.
        if (uint64_t v = meminfo_field(text, "MemAvailable"))
            f.avail = v;
        // Zero is a proper value here, as on a machine without swap, so the key's presence is
        // tested instead of the value. The two fields above treat 0 as missing and keep the
        // sysinfo() figure.
        if (text.find("SwapFree:") != std::string::npos)
            swap_free = meminfo_field(text, "SwapFree");
    }
    // The figures are unsigned and may come from different sources, so the test keeps the
    // difference from wrapping when avail exceeds total.
    f.in_use = f.total > f.avail ? f.total - f.avail : 0;
    // The most a private allocation could get: what memory and swap offer, within the
    // process's address-space and data limits.
    f.private_max = f.avail + swap_free;
    // Each limit can only lower the figure: with 4 GB available, 1 GB of free swap and an
    // address-space limit of 2 GB, 5 GB becomes 2 GB. The limit is taken whole, without
    // subtracting what the process already uses.
    for (int res : {RLIMIT_AS, RLIMIT_DATA})
    {
        struct rlimit rl{};
        if (getrlimit(res, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < f.private_max)
            f.private_max = rl.rlim_cur;
    }
    // Shared blocks live in /dev/shm.
    struct statvfs vs{};
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize. If the file
    // system can't be queried, available memory stands in for it.
    if (statvfs("/dev/shm", &vs) == 0)
        f.shared_max = (uint64_t)vs.f_bavail * vs.f_frsize;
    else
        f.shared_max = f.avail;
    // A shared block must also be mapped into the process, so it gets no more than a private one;
    // this has to follow the limit loop.
    if (f.shared_max > f.private_max)
        f.shared_max = f.private_max;
    return f;
}

ULONG online_processors()
{
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 on failure; the result is at least 1, so processor 1 is accepted by
    // DosGetProcessorStatus in any case.
    return n > 0 ? (ULONG)n : 1;
}

// Serves as the common clock for QSV_MS_COUNT and PlatMonotonicMicros. Setting the wall clock does
// not move it, so it suits intervals, not dates. 2 s and 5000000 ns give 2005000000, which is 2005
// ms.
uint64_t monotonic_ns()
{
    struct timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000ULL + (uint64_t)ts.tv_nsec;
}

struct ErrorText
{
    APIRET code;
    const char* text;
};

// PlatErrorText searches this from the top, so the order is free but a repeated code would show
// only its first text. No text may be empty, since DosGetMessage takes an empty one as an unknown
// code. The closing "\r\n" counts towards the message length.
const ErrorText kErrorTexts[] = {
    {NO_ERROR, "The operation completed successfully.\r\n"},
    {ERROR_INVALID_FUNCTION, "The function is not valid for this object.\r\n"},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\r\n"},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified.\r\n"},
    {ERROR_TOO_MANY_OPEN_FILES, "The process has too many files open.\r\n"},
    {ERROR_ACCESS_DENIED, "Access is denied.\r\n"},
    {ERROR_INVALID_HANDLE, "The handle is not valid.\r\n"},
    {ERROR_NOT_ENOUGH_MEMORY, "There is not enough memory to complete the operation.\r\n"},
    {ERROR_INVALID_DRIVE, "The system cannot find the drive specified.\r\n"},
    {ERROR_NO_MORE_FILES, "There are no more files.\r\n"},
    {ERROR_WRITE_FAULT, "The system cannot write to the device.\r\n"},
    {ERROR_READ_FAULT, "The system cannot read from the device.\r\n"},
    {ERROR_SHARING_VIOLATION, "The file is in use by another process.\r\n"},
    {ERROR_LOCK_VIOLATION, "A part of the file is locked by another process.\r\n"},
    {ERROR_HANDLE_EOF, "The end of the file has been reached.\r\n"},
    {ERROR_NOT_SUPPORTED, "The request is not supported.\r\n"},
    {ERROR_FILE_EXISTS, "The file exists already.\r\n"},
    {ERROR_INVALID_PARAMETER, "A parameter is not valid.\r\n"},
    {ERROR_INTERRUPT, "The operation was interrupted.\r\n"},
    {ERROR_SEM_OWNER_DIED, "The owner of the semaphore ended without releasing it.\r\n"},
    {ERROR_BROKEN_PIPE, "The pipe has been ended.\r\n"},
    {ERROR_OPEN_FAILED, "The system cannot open the file or device specified.\r\n"},
    {ERROR_BUFFER_OVERFLOW, "The buffer is too small for the data.\r\n"},
    {ERROR_DISK_FULL, "There is not enough space on the disk.\r\n"},
    {ERROR_INVALID_NAME, "The file name, folder name or volume label is not valid.\r\n"},
    {ERROR_MOD_NOT_FOUND, "The module specified cannot be found.\r\n"},
    {ERROR_PROC_NOT_FOUND, "The entry point specified cannot be found in the module.\r\n"},
    {ERROR_WAIT_NO_CHILDREN, "There are no child processes to wait for.\r\n"},
    {ERROR_CHILD_NOT_COMPLETE, "The child process has not ended yet.\r\n"},
    {ERROR_DIR_NOT_EMPTY, "The folder is not empty.\r\n"},
    {ERROR_FILENAME_EXCED_RANGE, "The file name is too long.\r\n"},
    {ERROR_BAD_PIPE, "The pipe state is not valid.\r\n"},
    {ERROR_PIPE_BUSY, "All instances of the pipe are busy.\r\n"},
    {ERROR_NO_DATA, "The pipe is being closed.\r\n"},
    {ERROR_PIPE_NOT_CONNECTED, "There is no process on the other end of the pipe.\r\n"},
    {ERROR_MORE_DATA, "More data is available.\r\n"},
    {ERROR_DUPLICATE_NAME, "The name exists already.\r\n"},
    {ERROR_TOO_MANY_HANDLES, "There are too many handles open.\r\n"},
    {ERROR_NOT_OWNER, "The caller does not own the semaphore.\r\n"},
    {ERROR_TOO_MANY_SEMAPHORES, "The system cannot create another semaphore.\r\n"},
    {ERROR_ALREADY_POSTED, "The event semaphore was posted already.\r\n"},
    {ERROR_ALREADY_RESET, "The event semaphore was reset already.\r\n"},
    {ERROR_SEM_BUSY, "The semaphore is busy.\r\n"},
    {ERROR_INVALID_PROCID, "The process id is not valid.\r\n"},
    {ERROR_INVALID_PDELTA, "The priority change is not valid.\r\n"},
    {ERROR_INVALID_PCLASS, "The priority class is not valid.\r\n"},
    {ERROR_INVALID_SCOPE, "The priority scope is not valid.\r\n"},
    {ERROR_INVALID_THREADID, "The thread id is not valid.\r\n"},
    {ERROR_QUE_NO_MEMORY, "There is not enough memory for the queue.\r\n"},
    {ERROR_QUE_EMPTY, "The queue is empty.\r\n"},
    {ERROR_QUE_ELEMENT_NOT_EXIST, "The queue element does not exist.\r\n"},
    {ERROR_QUE_NAME_NOT_EXIST, "The queue name does not exist.\r\n"},
    {ERROR_QUE_DUPLICATE, "A queue of that name exists already.\r\n"},
    {ERROR_SMG_NO_SESSION, "The session does not exist.\r\n"},
    {ERROR_SMG_INVALID_PROGRAM_TYPE, "The program type is not valid.\r\n"},
    {ERROR_SEM_NOT_FOUND, "The semaphore does not exist.\r\n"},
    {ERROR_ALREADY_EXISTS, "The object exists already.\r\n"},
    {ERROR_TIMEOUT, "The time-out has passed.\r\n"},
};

// "%1".."%9" become the texts of ivtable; others stay as they are.
std::string substitute(const std::string& text, char** ivtable, ULONG ivcount)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++)
    {
        char c = text[i];
        if (c == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9')
        {
            // "%1" is entry 0 of ivtable. A number past ivcount or a null entry falls through, and
            // the percent sign is copied as an ordinary character.
            ULONG n = (ULONG)(text[i + 1] - '1');
            if (ivtable && n < ivcount && ivtable[n])
            {
                out += ivtable[n];
                // Skips the digit, the loop itself having the percent sign. The inserted text goes
                // straight to out and is not scanned, so a "%2" inside it stays as it is.
                i++;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// Compares only the part after the last slash, backslash or colon, in any letter case, so
// "C:\OS2\OSO001.MSG" matches. The file is never opened; a null name or one ending in a separator
// does not match.
bool is_system_message_file(PCSZ file)
{
    if (!file)
        return false;
    const char* base = file;
    for (const char* p = file; *p; p++)
        if (*p == '/' || *p == '\\' || *p == ':')
            base = p + 1;
    return strcasecmp(base, "oso001.msg") == 0;
}

} // namespace

// Fills buf with one ULONG for each index from start to last, both included. Both checks come
// before any write, so a refused call leaves buf untouched.
APIRET DosQuerySysInfo(ULONG start, ULONG last, void* buf, ULONG buf_len)
{
    if (start < 1 || last < start || last > QSV_MAX || !buf)
        return ERROR_INVALID_PARAMETER;
    // Indexes 5 to 10 need room for six values. The product is formed in 64 bits so that it can't
    // wrap and let a small buffer through.
    if ((uint64_t)buf_len < (uint64_t)(last - start + 1) * sizeof(ULONG))
        return ERROR_BUFFER_OVERFLOW;
    // Tests whether the asked range overlaps the memory indexes, so that other queries don't read
    // /proc. A new memory index outside these two bounds would need the test widened, or it would
    // report 0.
    bool need_mem = start <= QSV_MAXSHMEM && last >= QSV_TOTPHYSMEM;
    MemFigures mem = need_mem ? memory_figures() : MemFigures{};
    // Read once before the loop, so that the low and high halves come from the same moment.
    time_t now = time(nullptr);
    ULONG* out = static_cast<ULONG*>(buf);
    for (ULONG i = start; i <= last; i++)
    {
        ULONG v = 0;
        switch (i)
        {
        case QSV_MAX_PATH_LENGTH:
            v = 260;
            break;
        case 5: // boot drive: C:
            // Drives count from A: as 1, so C: is 3.
            v = 3;
            break;
        case 10: // page size
            v = (ULONG)sysconf(_SC_PAGESIZE);
            break;
        case QSV_VERSION_MAJOR:
            v = kVersionMajor;
            break;
        case QSV_VERSION_MINOR:
            v = kVersionMinor;
            break;
        case QSV_VERSION_REVISION:
            v = kVersionRevision;
            break;
        case QSV_MS_COUNT:
            v = (ULONG)(monotonic_ns() / 1000000ULL);
            break;
        case QSV_TIME_LOW:
            v = (ULONG)((uint64_t)now & 0xFFFFFFFFULL);
            break;
        case QSV_TIME_HIGH:
            v = (ULONG)((uint64_t)now >> 32);
            break;
        case QSV_TOTPHYSMEM:
            v = (ULONG)mem.total;
            break;
        case QSV_TOTRESMEM:
            v = (ULONG)mem.in_use;
            break;
        case QSV_TOTAVAILMEM:
            v = (ULONG)mem.avail;
            break;
        case QSV_MAXPRMEM:
            v = (ULONG)mem.private_max;
            break;
        case QSV_MAXSHMEM:
            v = (ULONG)mem.shared_max;
            break;
        case 23: // longest file name component
            v = 255;
            break;
        case QSV_NUMPROCESSORS:
            v = online_processors();
            break;
        default:
            // An index within range but without a case yields 0 and doesn't fail the call, so a
            // query over the whole range succeeds.
            v = 0;
        }
        // The value for start goes into element 0, whatever its index.
        out[i - start] = v;
    }
    return NO_ERROR;
}

APIRET DosGetProcessorStatus(ULONG proc, ULONG* status)
{
    // Processors are numbered from 1 up to the online count, so 0 is refused.
    if (!status || proc < 1 || proc > online_processors())
        return ERROR_INVALID_PARAMETER;
    *status = PROC_ONLINE;
    return NO_ERROR;
}

// An unknown code gives an empty string, by which DosGetMessage tells that there is no such
// message.
std::string PlatErrorText(APIRET code)
{
    for (const auto& e : kErrorTexts)
        if (e.code == code)
            return e.text;
    return "";
}

// Looks the text up in the built-in table, puts in the caller's strings and copies what fits. An
// unknown message number and an unknown file both give ERROR_FILE_NOT_FOUND.
APIRET DosGetMessage(char** ivtable, ULONG ivcount, char* buf, ULONG buf_len, ULONG msgno, PCSZ file,
                     ULONG* msg_len)
{
    // Cleared before the other checks, so that a failing call reports length 0 and not a stale
    // one.
    if (msg_len)
        *msg_len = 0;
    if (!buf || buf_len == 0 || !msg_len)
        return ERROR_INVALID_PARAMETER;
    if (!is_system_message_file(file))
        return ERROR_FILE_NOT_FOUND;
    std::string text = PlatErrorText(msgno);
    if (text.empty())
        return ERROR_FILE_NOT_FOUND;
    text = substitute(text, ivtable, ivcount);
    // Like the message files, the text is counted, not terminated; a terminator follows when
    // there is room for it.
    size_t n = text.size() < buf_len ? text.size() : buf_len;
    // "Access is denied.\r\n" has 19 characters. A buffer of 10 gets the first 10 and
    // ERROR_BUFFER_OVERFLOW, one of 19 gets them all without a terminator, and one of 20 gets the
    // terminator too. Callers must therefore go by msg_len.
    std::memcpy(buf, text.data(), n);
    if (n < buf_len)
        buf[n] = '\0';
    *msg_len = (ULONG)n;
    return n < text.size() ? ERROR_BUFFER_OVERFLOW : NO_ERROR;
}

APIRET DosGetDateTime(DATETIME* dt)
{
    if (!dt)
        return ERROR_INVALID_PARAMETER;
    struct timespec ts{};
    // Seconds and fraction come from one reading, so the hundredths belong to the second they are
    // stored with.
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm{};
    time_t t = ts.tv_sec;
    if (!localtime_r(&t, &tm))
        return ERROR_INVALID_FUNCTION;
    dt->hours = (UCHAR)tm.tm_hour;
    dt->minutes = (UCHAR)tm.tm_min;
    // tm_sec can be 60 in a leap second; it is held at 59 to stay an ordinary clock value.
    dt->seconds = (UCHAR)(tm.tm_sec > 59 ? 59 : tm.tm_sec);
    // A hundredth is 10000000 ns, so 987654321 ns gives 98; the division cuts off, keeping the
    // result within 0 to 99.
    dt->hundredths = (UCHAR)(ts.tv_nsec / 10000000L);
    dt->day = (UCHAR)tm.tm_mday;
    // tm_mon counts from 0 and tm_year from 1900, so both are shifted to calendar values.
    dt->month = (UCHAR)(tm.tm_mon + 1);
    dt->year = (USHORT)(tm.tm_year + 1900);
    // tm_gmtoff is seconds east of UTC, while this field is minutes west: 3600 becomes -60, and
    // -18000 becomes 300.
    dt->timezone = (SHORT)(-tm.tm_gmtoff / 60);
    dt->weekday = (UCHAR)tm.tm_wday;
    return NO_ERROR;
}

uint64_t PlatMonotonicMicros()
{
    return monotonic_ns() / 1000ULL;
}

APIRET DosBeep(ULONG frequency, ULONG duration_ms)
{
    // The terminal bell is all there is; its pitch cannot be chosen. Frequency 0 is a rest.
    if (frequency != 0)
    {
        // O_NOCTTY keeps the open from giving the process a controlling terminal, and O_NONBLOCK
        // keeps a stopped terminal from holding up the caller. Without a terminal the open fails
        // and the beep is silent.
        int fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0)
        {
            ssize_t n = write(fd, "\a", 1);
            (void)n;
            close(fd);
        }
    }
    // The wait happens whether or not the bell rang, so a run of tones and rests keeps its timing.
    // A duration of 0 returns at once.
    return duration_ms ? DosSleep(duration_ms) : NO_ERROR;
}
