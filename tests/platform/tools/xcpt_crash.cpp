// Access violations through the exception handler chains. Usage: xcpt_crash MODE
//   worker-write  a worker thread writes to an inaccessible page
//   main-read     the main thread reads from an inaccessible page
//   overflow      a worker thread overflows its stack
// The faulting thread's newest handler prints "NEW <kind> <address-matches>" and searches on;
// the older one prints "OLD" and asks to continue, which a crash cannot. A handler of another
// thread prints "WRONG". The process then ends by the signal; "CONTINUED" means it did not.
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include "platform/dos/dos.h"

namespace {

char* g_page = nullptr;
volatile int g_sink = 0;
volatile int g_limit = 1 << 30;

// Signal context: write() and hand-made numbers only.
void say(const char* s)
{
    ssize_t n = write(1, s, std::strlen(s));
    (void)n;
}

void say_num(ULONG v)
{
    char buf[24];
    int i = sizeof buf;
    buf[--i] = '\0';
    do
    {
        buf[--i] = (char)('0' + v % 10);
        v /= 10;
    } while (v && i > 0);
    say(buf + i);
}

ULONG newer(EXCEPTIONREPORTRECORD* rep, EXCEPTIONREGISTRATIONRECORD*, void*, void*)
{
    if (rep->ExceptionNum != XCPT_ACCESS_VIOLATION || !(rep->fHandlerFlags & EH_NONCONTINUABLE))
        say("BAD RECORD\n");
    ULONG addr = rep->ExceptionInfo[1];
    bool in_page = addr >= (ULONG)(uintptr_t)g_page && addr < (ULONG)(uintptr_t)g_page + 4096;
    say("NEW ");
    say_num(rep->ExceptionInfo[0]);
    say(in_page ? " 1\n" : " 0\n");
    return XCPT_CONTINUE_SEARCH;
}

ULONG older(EXCEPTIONREPORTRECORD*, EXCEPTIONREGISTRATIONRECORD*, void*, void*)
{
    say("OLD\n");
    return XCPT_CONTINUE_EXECUTION;
}

ULONG overflow_seen(EXCEPTIONREPORTRECORD* rep, EXCEPTIONREGISTRATIONRECORD*, void*, void*)
{
    say(rep->ExceptionNum == XCPT_ACCESS_VIOLATION ? "OVERFLOW\n" : "BAD RECORD\n");
    return XCPT_CONTINUE_SEARCH;
}

ULONG wrong(EXCEPTIONREPORTRECORD*, EXCEPTIONREGISTRATIONRECORD*, void*, void*)
{
    say("WRONG\n");
    return XCPT_CONTINUE_SEARCH;
}

int recurse(int depth)
{
    volatile char frame[512];
    frame[0] = (char)depth;
    if (depth >= g_limit)
        return frame[0];
    return recurse(depth + 1) + frame[0];
}

void fault(bool write_access)
{
    EXCEPTIONREGISTRATIONRECORD o{nullptr, older}, n{nullptr, newer};
    DosSetExceptionHandler(&o);
    DosSetExceptionHandler(&n);
    if (write_access)
        *(volatile char*)(g_page + 16) = 1;
    else
        g_sink = *(volatile char*)(g_page + 16);
    say("CONTINUED\n");
    DosUnsetExceptionHandler(&n);
    DosUnsetExceptionHandler(&o);
}

void worker_write(void*)
{
    fault(true);
}

void worker_overflow(void*)
{
    EXCEPTIONREGISTRATIONRECORD r{nullptr, overflow_seen};
    DosSetExceptionHandler(&r);
    g_sink = recurse(0);
    say("CONTINUED\n");
    DosUnsetExceptionHandler(&r);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    // No core files from the expected crashes.
    struct rlimit rl{0, 0};
    setrlimit(RLIMIT_CORE, &rl);
    prctl(PR_SET_DUMPABLE, 0);
    g_page = (char*)mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (g_page == MAP_FAILED)
        return 3;
    std::string mode = argv[1];
    PlatThreadId();
    if (mode == "main-read")
    {
        fault(false);
        return 0;
    }
    PFNTHREAD fn = mode == "worker-write" ? worker_write : mode == "overflow" ? worker_overflow : nullptr;
    if (!fn)
        return 2;
    EXCEPTIONREGISTRATIONRECORD m{nullptr, wrong};
    DosSetExceptionHandler(&m);
    int tid = PlatBeginThread(fn, 0, nullptr);
    if (tid < 0)
        return 3;
    TID t = (TID)tid;
    DosWaitThread(&t, DCWW_WAIT);
    say("CONTINUED\n");
    DosUnsetExceptionHandler(&m);
    return 0;
}
