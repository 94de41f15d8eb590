// Exceptions: per-thread handler chains over POSIX signals.
//
// Process signals (SIGINT, SIGTERM, SIGQUIT) are blocked in every thread from static
// initialisation on (threads started later inherit the mask) and taken synchronously by a
// signal thread of the layer with sigwaitinfo. It calls thread 1's chain in normal thread
// context, so handlers may use the layer's calls, but they run on the signal thread, not on
// thread 1. A signal no handler takes (XCPT_CONTINUE_SEARCH all the way, or no chain) ends
// the process as the signal would. A signal that was taken is not delivered again until
// DosAcknowledgeSignalException: one more of that kind arriving meanwhile is held (several
// count as one) and delivered at the acknowledgement. Signals the process ignored when it
// started stay ignored.
//
// Access violations (SIGSEGV, SIGBUS) call the faulting thread's chain inside the signal
// handler, on an alternate stack that every thread registering a handler gets (so a stack
// overflow is reported too). Handlers then run in signal context and must keep to
// async-signal-safe work. Whatever they return, the signal's previous disposition is put back
// afterwards and the fault happens again under it: the process ends as the signal ends it (or
// the crash reporter that was installed before, such as AddressSanitizer's, takes over).
//
// Programs started from a process of the layer must be given an empty signal mask
// (posix_spawnattr_setsigmask), or they inherit the blocked process signals.
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/dos/dos.h"

namespace {

struct Chain
{
    std::atomic<EXCEPTIONREGISTRATIONRECORD*> head{nullptr};
    // The fields below are guarded by the registry's mutex.
    TID tid = 0;          // the owner's id at its latest registration
    uint64_t stamp = 0;   // when that was (latest registration wins among thread 1 chains)
    int dispatching = 0;  // deliveries of process signals running on this chain
    std::condition_variable idle;
    void* altstack = nullptr; // our mapping (guard page included), nullptr when none
    size_t altstack_len = 0;
};

// The process signals and their kinds, in one order.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGQUIT};
constexpr ULONG kKinds[] = {XCPT_SIGNAL_INTR, XCPT_SIGNAL_KILLPROC, XCPT_SIGNAL_BREAK};
constexpr int kNumSignals = 3;

struct Registry
{
    std::mutex m;
    std::vector<std::shared_ptr<Chain>> chains;
    uint64_t stamp = 0;
    sigset_t taken;                     // the process signals the signal thread takes
    bool delivered[kNumSignals] = {};   // taken and not acknowledged yet
    bool held[kNumSignals] = {};        // arrived while delivered
};

Registry& registry()
{
    static Registry* r = new Registry; // lives to the very end of the process
    return *r;
}

// The calling thread's chain, read by the crash handler (so a plain pointer in static TLS).
__attribute__((tls_model("initial-exec"))) thread_local Chain* tl_chain = nullptr;

// Ends the calling thread's registration when it exits.
struct ChainOwner
{
    std::shared_ptr<Chain> c;
    ~ChainOwner();
};
thread_local ChainOwner tl_owner;

ChainOwner::~ChainOwner()
{
    if (!c)
        return;
    Registry& r = registry();
    {
        std::unique_lock<std::mutex> lk(r.m);
        c->idle.wait(lk, [&] { return c->dispatching == 0; });
        tl_chain = nullptr;
        auto it = std::find(r.chains.begin(), r.chains.end(), c);
        if (it != r.chains.end())
            r.chains.erase(it);
    }
    if (c->altstack)
    {
        stack_t ss{};
        ss.ss_flags = SS_DISABLE;
        sigaltstack(&ss, nullptr);
        munmap(c->altstack, c->altstack_len);
        c->altstack = nullptr;
    }
}

constexpr size_t kAltStackSize = 256 * 1024; // mapped lazily; room for instrumented handlers

// Gives the calling thread an alternate signal stack unless it has a big enough one already.
void setup_altstack(Chain& c)
{
    stack_t cur{};
    if (sigaltstack(nullptr, &cur) == 0 && !(cur.ss_flags & SS_DISABLE) && cur.ss_size >= 64 * 1024)
        return;
    size_t page = (size_t)sysconf(_SC_PAGESIZE);
    size_t len = kAltStackSize + page;
    void* p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK,
                   -1, 0);
    if (p == MAP_FAILED)
        return;
    mprotect(p, page, PROT_NONE); // guard below the stack
    stack_t ss{};
    ss.ss_sp = static_cast<char*>(p) + page;
    ss.ss_size = kAltStackSize;
    if (sigaltstack(&ss, nullptr) != 0)
    {
        munmap(p, len);
        return;
    }
    c.altstack = p;
    c.altstack_len = len;
}

Chain& own_chain()
{
    if (!tl_owner.c)
    {
        auto c = std::make_shared<Chain>();
        setup_altstack(*c);
        Registry& r = registry();
        std::lock_guard<std::mutex> g(r.m);
        r.chains.push_back(c);
        tl_owner.c = c;
        tl_chain = c.get();
    }
    return *tl_owner.c;
}

// --- Access violations ------------------------------------------------------------------------

struct sigaction g_prev_segv, g_prev_bus; // dispositions before ours

ULONG access_kind(int sig, const siginfo_t* si, const void* uc)
{
    (void)sig;
    if (si->si_code <= 0) // sent, not a fault
        return XCPT_UNKNOWN_ACCESS;
#if defined(__x86_64__)
    const ucontext_t* u = static_cast<const ucontext_t*>(uc);
    if (u->uc_mcontext.gregs[REG_TRAPNO] == 14) // page fault: the error code tells the access
    {
        greg_t err = u->uc_mcontext.gregs[REG_ERR];
        if (err & 0x10)
            return XCPT_EXECUTE_ACCESS;
        return (err & 0x2) ? XCPT_WRITE_ACCESS : XCPT_READ_ACCESS;
    }
#else
    (void)uc;
#endif
    return XCPT_UNKNOWN_ACCESS;
}

void* fault_pc(const void* uc)
{
    const ucontext_t* u = static_cast<const ucontext_t*>(uc);
#if defined(__x86_64__)
    return (void*)u->uc_mcontext.gregs[REG_RIP];
#elif defined(__aarch64__)
    return (void*)u->uc_mcontext.pc;
#else
    (void)u;
    return nullptr;
#endif
}

// Runs in signal context: only async-signal-safe work.
void crash_handler(int sig, siginfo_t* si, void* uc)
{
    int saved_errno = errno;
    Chain* c = tl_chain;
    EXCEPTIONREGISTRATIONRECORD* r = c ? c->head.load() : nullptr;
    if (r)
    {
        EXCEPTIONREPORTRECORD rep{};
        rep.ExceptionNum = XCPT_ACCESS_VIOLATION;
        rep.fHandlerFlags = EH_NONCONTINUABLE;
        rep.ExceptionAddress = fault_pc(uc);
        rep.cParameters = 2;
        rep.ExceptionInfo[0] = access_kind(sig, si, uc);
        rep.ExceptionInfo[1] = si->si_code > 0 ? (ULONG)(uintptr_t)si->si_addr : 0;
        // A handler that answers XCPT_CONTINUE_EXECUTION ends the search, not the crash.
        for (int n = 0; r && n < 4096; r = r->prev_structure, n++)
            if (r->ExceptionHandler && r->ExceptionHandler(&rep, r, uc, nullptr) == XCPT_CONTINUE_EXECUTION)
                break;
    }
    sigaction(sig, sig == SIGBUS ? &g_prev_bus : &g_prev_segv, nullptr);
    if (si->si_code <= 0)
        raise(sig); // a sent signal does not come again by itself; delivered on return
    errno = saved_errno;
    // Returning repeats the faulting access under the previous disposition.
}

void install_crash_handlers()
{
    struct sigaction sa{};
    sa.sa_sigaction = crash_handler;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, &g_prev_segv);
    sigaction(SIGBUS, &sa, &g_prev_bus);
}

// --- Process signals ---------------------------------------------------------------------------

int signal_index(int sig)
{
    for (int i = 0; i < kNumSignals; i++)
        if (kSignals[i] == sig)
            return i;
    return -1;
}

// Ends the process as sig does by default. Runs on the signal thread.
[[noreturn]] void default_action(int sig)
{
    struct sigaction sa{};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
    raise(sig); // pending on this thread until unblocked
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    _exit(128 + sig); // not reached
}

// The chain that thread 1 registered most recently; r.m held.
std::shared_ptr<Chain> thread1_chain(Registry& r)
{
    std::shared_ptr<Chain> best;
    for (auto& c : r.chains)
        if (c->tid == 1 && c->head.load() && (!best || c->stamp > best->stamp))
            best = c;
    return best;
}

void deliver(int sig)
{
    int i = signal_index(sig);
    if (i < 0)
        return;
    Registry& r = registry();
    std::shared_ptr<Chain> c;
    std::vector<EXCEPTIONREGISTRATIONRECORD*> recs;
    {
        std::lock_guard<std::mutex> g(r.m);
        if (r.delivered[i])
        {
            r.held[i] = true;
            return;
        }
        c = thread1_chain(r);
        if (c)
        {
            for (auto* p = c->head.load(); p && recs.size() < 4096; p = p->prev_structure)
                recs.push_back(p);
            c->dispatching++;
        }
        r.delivered[i] = true; // before the handlers, which may acknowledge at once
    }
    EXCEPTIONREPORTRECORD rep{};
    rep.ExceptionNum = XCPT_SIGNAL;
    rep.cParameters = 1;
    rep.ExceptionInfo[0] = kKinds[i];
    bool taken = false;
    for (auto* p : recs)
        if (p->ExceptionHandler && p->ExceptionHandler(&rep, p, nullptr, nullptr) == XCPT_CONTINUE_EXECUTION)
        {
            taken = true;
            break;
        }
    {
        std::lock_guard<std::mutex> g(r.m);
        if (c && --c->dispatching == 0)
            c->idle.notify_all();
        if (!taken)
            r.delivered[i] = false;
    }
    if (!taken)
        default_action(sig);
}

void* signal_thread(void*)
{
    Registry& r = registry();
    for (;;)
    {
        siginfo_t si;
        int sig = sigwaitinfo(&r.taken, &si);
        if (sig < 0)
        {
            if (errno == EINTR)
                continue;
            return nullptr;
        }
        deliver(sig);
    }
}

// A forked copy has no signal thread: it gets the signals back as they were.
void unblock_in_child()
{
    pthread_sigmask(SIG_UNBLOCK, &registry().taken, nullptr);
}

void init_process_signals()
{
    Registry& r = registry();
    sigemptyset(&r.taken);
    for (int sig : kSignals)
    {
        struct sigaction old{};
        if (sigaction(sig, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN)
            continue;
        sigaddset(&r.taken, sig);
    }
    // Taken by the signal thread and nowhere else; threads started later inherit the mask.
    pthread_sigmask(SIG_BLOCK, &r.taken, nullptr);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, PLAT_MIN_STACK);
    pthread_t th;
    if (pthread_create(&th, &attr, signal_thread, nullptr) != 0)
        pthread_sigmask(SIG_UNBLOCK, &r.taken, nullptr); // no taker: leave the signals as they were
    else
        pthread_atfork(nullptr, nullptr, unblock_in_child);
    pthread_attr_destroy(&attr);
}

void ensure_init()
{
    static std::once_flag once;
    std::call_once(once, init_process_signals);
}

// The mask goes on before main, so that every thread of the program has it.
struct EarlyInit
{
    EarlyInit() { ensure_init(); }
} early_init;

} // namespace

APIRET DosSetExceptionHandler(EXCEPTIONREGISTRATIONRECORD* reg)
{
    if (!reg)
        return ERROR_INVALID_PARAMETER;
    ensure_init();
    static std::once_flag crash_once;
    std::call_once(crash_once, install_crash_handlers);
    TID tid = PlatThreadId();
    Chain& c = own_chain();
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.m);
    for (auto* p = c.head.load(); p; p = p->prev_structure)
        if (p == reg)
            return ERROR_INVALID_PARAMETER; // registered already
    reg->prev_structure = c.head.load();
    c.head.store(reg);
    c.tid = tid;
    c.stamp = ++r.stamp;
    return NO_ERROR;
}

APIRET DosUnsetExceptionHandler(EXCEPTIONREGISTRATIONRECORD* reg)
{
    Chain* c = tl_chain;
    if (!reg || !c)
        return ERROR_INVALID_PARAMETER;
    Registry& r = registry();
    std::unique_lock<std::mutex> lk(r.m);
    // A delivery on the signal thread may be calling into a record of this chain.
    c->idle.wait(lk, [&] { return c->dispatching == 0; });
    EXCEPTIONREGISTRATIONRECORD* head = c->head.load();
    if (head == reg)
    {
        c->head.store(reg->prev_structure);
        return NO_ERROR;
    }
    for (auto* p = head; p; p = p->prev_structure)
        if (p->prev_structure == reg)
        {
            p->prev_structure = reg->prev_structure;
            return NO_ERROR;
        }
    return ERROR_INVALID_PARAMETER;
}

APIRET DosAcknowledgeSignalException(ULONG signal_kind)
{
    int i = -1;
    for (int k = 0; k < kNumSignals; k++)
        if (kKinds[k] == signal_kind)
            i = k;
    if (i < 0)
        return ERROR_INVALID_PARAMETER;
    Registry& r = registry();
    bool resend = false;
    {
        std::lock_guard<std::mutex> g(r.m);
        r.delivered[i] = false;
        if (r.held[i])
        {
            r.held[i] = false;
            resend = true;
        }
    }
    if (resend)
        kill(getpid(), kSignals[i]); // the signal thread takes it again
    return NO_ERROR;
}
