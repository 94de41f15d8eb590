// Pieces of the start-up code that other threads and tests use without the start-up itself:
// the process-wide values of the run, the exception-report loader, memory figures, exception
// descriptions and the session time.
#include "core/process.h"

#include <cstdio>
#include <atomic>
#include <cstring>
#include <mutex>

#include "core/datetime.h"
#include "core/process_internal.h"

// Holds the run's main-thread handles and start time, and turns exception records, memory figures
// and elapsed time into text. The exception formatters write through SafeText into the caller's
// buffer. The exception reporter is looked up once per process, and its entry point is shared by
// all threads through an atomic pointer, which a failed installation clears again.
HAB g_hab_main = 0;
HMQ g_hmq_main = 0;
time_t g_start_time = 0;

namespace {

typedef ULONG (*InstallExceptqFn)(EXCEPTIONREGISTRATIONRECORD*, const char*, const char*);

// Null before the lookup, after a failed lookup and after a failed installation; LoadExceptQ then
// returns 0.
std::atomic<InstallExceptqFn> g_install_exceptq{nullptr};

const char* access_kind(ULONG kind)
{
    switch (kind)
    {
    case XCPT_UNKNOWN_ACCESS:
        return "UNKNOWN";
    case XCPT_READ_ACCESS:
        return "READ";
    case XCPT_WRITE_ACCESS:
        return "WRITE";
    case XCPT_EXECUTE_ACCESS:
        return "EXECUTE";
    case XCPT_SPACE_ACCESS:
        return "SPACE";
    case XCPT_LIMIT_ACCESS:
        return "LIMIT";
    default:
        return "???";
    }
}

} // namespace

// "os2_signal_handler(%02d): [%s] Exception num [%08lx], fault address [%p]".
void corvel_fatal_line(const EXCEPTIONREPORTRECORD* report, const char* description, char* out, size_t size)
{
    SafeText t(out, size);
    t.put("os2_signal_handler(");
    // The thread id has at least two digits and the exception number eight, both padded with
    // zeros: thread 3 appears as 03.
    t.put_unsigned((unsigned long)PlatThreadId(), 10, 2, '0');
    t.put("): [");
    t.put(description);
    t.put("] Exception num [");
    t.put_unsigned(report->ExceptionNum, 16, 8, '0');
    t.put("], fault address [");
    t.put_alt_hex((unsigned long)(uintptr_t)report->ExceptionAddress);
    t.put("]");
}

void corvel_exception_text(const EXCEPTIONREPORTRECORD* report, char* out, size_t size)
{
    // The limit is 256 bytes even when the caller's buffer is larger; a smaller buffer keeps its
    // own size.
    SafeText t(out, size < 256 ? size : 256);
    switch (report->ExceptionNum)
    {
    case XCPT_ACCESS_VIOLATION:
        t.put("Access Violation. flag [");
        // For an access violation, the first information word is the kind of access and the second
        // the address. The kind is written twice, as a word here and as a number under flags.
        t.put(access_kind(report->ExceptionInfo[0]));
        t.put("], addr1 [");
        t.put_alt_hex(report->ExceptionInfo[1]);
        t.put("], flags [");
        t.put_alt_hex(report->ExceptionInfo[0]);
        t.put("]");
        break;
    case XCPT_ASYNC_PROCESS_TERMINATE:
        t.put("Async Process Term. TID [");
        t.put_signed((long)report->ExceptionInfo[0]);
        t.put("]");
        break;
    case XCPT_SIGNAL:
        t.put(report->ExceptionInfo[0] == XCPT_SIGNAL_INTR    ? "_INTR"
              : report->ExceptionInfo[0] == XCPT_SIGNAL_BREAK ? "_BREAK"
                                                              : "_other_xcpt");
        break;
    default:
        t.put("Mystery Exception [");
        t.put_signed((long)report->ExceptionNum);
        t.put("/");
        t.put_alt_hex(report->ExceptionNum);
        t.put("]");
        break;
    }
}

void corvel_memory_text(char* out, size_t size, int delta, const char* label, double value)
{
    static const char* const kUnits[] = {" B", "KB", "MB", "GB", "TB"};
    int unit = 0;
    // Scales by 1024 until the value is within 1023 either way, so negative deltas work too: 1536
    // becomes 1.5 KB and -2048 becomes -2.0 KB. The bound of 1023 turns 1023.5 into 1.0 KB. Values
    // beyond TB get the unit "?B".
    while (value > 1023.0 || value < -1023.0)
    {
        value /= 1024.0;
        unit++;
    }
    std::snprintf(out, size, "Memory%s [%10s]: [%6.1f] %s", delta ? " delta" : "", label, value,
                  unit < 5 ? kUnits[unit] : "?B");
}

namespace {

// Finds the exception reporter's module once; its entry, or nullptr.
InstallExceptqFn load_exceptq()
{
    char fail[260] = "";
    HMODULE mod = 0;
    if (DosLoadModule(fail, sizeof fail, "EXCEPTQ", &mod) != NO_ERROR)
    {
        mod = 0;
        char path[260] = "";
        if (DosQueryModuleName(0, sizeof path, path) != NO_ERROR)
            return nullptr;
        char* slash = std::strrchr(path, '/');
        // Takes whichever separator comes last, so paths with slashes, backslashes or both are cut
        // just before the file name.
        if (char* back = std::strrchr(path, '\\'); back && (!slash || back > slash))
            slash = back;
        // The sizeof includes the terminator, 12 bytes in all, so the directory with its separator
        // may take up to 248 of the 260 bytes. This check is what makes the strcpy below fit.
        if (!slash || (size_t)(slash + 1 - path) + sizeof "EXCEPTQ.DLL" > sizeof path)
            return nullptr;
        std::strcpy(slash + 1, "EXCEPTQ.DLL");
        if (DosLoadModule(fail, sizeof fail, path, &mod) != NO_ERROR)
            return nullptr;
    }
    void* entry = nullptr;
    if (DosQueryProcAddr(mod, 0, "InstallExceptq", &entry) != NO_ERROR || !entry)
    {
        // Without the entry point the module is of no use and is released. On success it stays
        // loaded, because the returned pointer leads into it.
        DosFreeModule(mod);
        return nullptr;
    }
    return (InstallExceptqFn)entry;
}

} // namespace

int LoadExceptQ(EXCEPTIONREGISTRATIONRECORD* reg, const char* options, const char* info)
{
    // Threads of several accounts start at once: the module is looked for by one of them.
    static std::once_flag once;
    // Other threads wait here until the first lookup is done. A failed lookup is not repeated,
    // since the flag is used up either way.
    std::call_once(once, [] { g_install_exceptq = load_exceptq(); });
    InstallExceptqFn install = g_install_exceptq.load();
    if (!install)
        return 0;
    if (install(reg, options, info) == 0)
        return 1;
    // A nonzero result from the installer ends its use for the whole process: later calls from any
    // thread find null and return 0.
    g_install_exceptq = nullptr;
    return 0;
}

const char* corvel_session_time()
{
    static char text[40];
    // Needs g_start_time to be set beforehand. Each call overwrites the same static text, so a
    // caller that wants to keep it must copy it.
    UtilsFormatDuration((double)g_start_time, (double)time(nullptr), text, sizeof text);
    return text;
}
