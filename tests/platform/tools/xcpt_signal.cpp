// Process signals through the exception handler chains. Usage: xcpt_signal MODE SIGNAL
//   continue  thread 1's handler takes the signal (XCPT_CONTINUE_EXECUTION); prints
//             "TAKEN <kind>" and exits 0
//   search    two handlers on thread 1 answer XCPT_CONTINUE_SEARCH; prints "NEW <kind>" and
//             "OLD <kind>", then the signal ends the process
//   none      only a worker thread has a handler; the signal ends the process
//   hold      a second signal before the acknowledgement is held and comes after it; prints
//             "HELD" and "AFTER ACK" and exits 0
// A handler on a worker thread prints "WRONG" if it is ever called. Exit 2: bad usage,
// 3: something did not come as it should.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/dos/dos.h"

namespace {

std::atomic<int> g_count{0};
std::atomic<ULONG> g_kind{0};
std::atomic<bool> g_worker_ready{false};
std::atomic<bool> g_worker_stop{false};

void say(const std::string& s)
{
    std::string line = s + "\n";
    ssize_t n = write(1, line.data(), line.size());
    (void)n;
}

ULONG taking(EXCEPTIONREPORTRECORD* rep, EXCEPTIONREGISTRATIONRECORD*, void*, void*)
{
    if (rep->ExceptionNum != XCPT_SIGNAL || rep->cParameters != 1)
        say("BAD RECORD");
    g_kind = rep->ExceptionInfo[0];
    g_count++;
    return XCPT_CONTINUE_EXECUTION;
}

ULONG search_new(EXCEPTIONREPORTRECORD* rep, EXCEPTIONREGISTRATIONRECORD*, void*, void*)
{
    say("NEW " + std::to_string(rep->ExceptionInfo[0]));
    return XCPT_CONTINUE_SEARCH;
}

ULONG search_old(EXCEPTIONREPORTRECORD* rep, EXCEPTIONREGISTRATIONRECORD*, void*, void*)
{
    say("OLD " + std::to_string(rep->ExceptionInfo[0]));
    return XCPT_CONTINUE_SEARCH;
}

ULONG wrong(EXCEPTIONREPORTRECORD*, EXCEPTIONREGISTRATIONRECORD*, void*, void*)
{
    say("WRONG");
    return XCPT_CONTINUE_EXECUTION;
}

void worker(void*)
{
    EXCEPTIONREGISTRATIONRECORD reg{nullptr, wrong};
    DosSetExceptionHandler(&reg);
    g_worker_ready = true;
    while (!g_worker_stop)
        DosSleep(10);
    DosUnsetExceptionHandler(&reg);
}

bool wait_count(int n)
{
    for (int i = 0; i < 3000 && g_count < n; i++)
        DosSleep(10);
    return g_count >= n;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    std::string mode = argv[1];
    int sig = std::strcmp(argv[2], "TERM") == 0 ? SIGTERM
              : std::strcmp(argv[2], "INT") == 0 ? SIGINT
              : std::strcmp(argv[2], "QUIT") == 0 ? SIGQUIT
                                                  : 0;
    if (!sig)
        return 2;
    // SIGQUIT ends with a core dump: none wanted.
    struct rlimit rl{0, 0};
    setrlimit(RLIMIT_CORE, &rl);
    prctl(PR_SET_DUMPABLE, 0);
    PlatThreadId(); // the main thread is 1
    int tid = PlatBeginThread(worker, 0, nullptr);
    if (tid < 0)
        return 3;
    while (!g_worker_ready)
        DosSleep(1);

    EXCEPTIONREGISTRATIONRECORD older{nullptr, nullptr}, newer{nullptr, nullptr};
    if (mode == "continue" || mode == "hold")
    {
        older.ExceptionHandler = wrong; // a handler behind the one that takes it is not asked
        newer.ExceptionHandler = taking;
    }
    else if (mode == "search")
    {
        older.ExceptionHandler = search_old;
        newer.ExceptionHandler = search_new;
    }
    else if (mode != "none")
        return 2;
    if (mode != "none" && (DosSetExceptionHandler(&older) != NO_ERROR || DosSetExceptionHandler(&newer) != NO_ERROR))
        return 3;

    kill(getpid(), sig);
    if (mode == "none" || mode == "search")
    {
        DosSleep(30000); // the signal ends the process meanwhile
        say("STILL RUNNING");
        return 3;
    }
    if (!wait_count(1))
        return 3;
    ULONG kind = g_kind;
    if (mode == "hold")
    {
        // Not acknowledged: the next one waits.
        kill(getpid(), sig);
        DosSleep(300);
        if (g_count != 1)
            return 3;
        say("HELD");
        if (DosAcknowledgeSignalException(kind) != NO_ERROR)
            return 3;
        if (!wait_count(2))
            return 3;
        say("AFTER ACK");
        // Acknowledged at once, the next one comes straight through.
        DosAcknowledgeSignalException(kind);
        kill(getpid(), sig);
        if (!wait_count(3))
            return 3;
    }
    say("TAKEN " + std::to_string(kind));
    DosUnsetExceptionHandler(&newer);
    DosUnsetExceptionHandler(&older);
    g_worker_stop = true;
    TID t = (TID)tid;
    DosWaitThread(&t, DCWW_WAIT);
    return 0;
}
