/*
 * Checks how exceptions and host signals reach DOS-style handler chains. The first tests register
 * and unregister records inside the test process and check the links and return codes directly.
 * The others start a helper program through run_tool, because they need signals or crashes that
 * may end the process, and then judge its exit status and the exact text its handlers printed. In
 * that text NEW stands for the handler registered last and OLD for the one before it, so the order
 * of the lines shows the order of the calls.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <string>

#include "platform/dos/dos.h"
#include "tests/platform/xcpt_tool_run.h"

namespace {

// Fills the handler slot of records that are only linked and unlinked. Were it called, it would
// decline and pass the exception on.
ULONG never(EXCEPTIONREPORTRECORD*, EXCEPTIONREGISTRATIONRECORD*, void*, void*)
{
    return XCPT_CONTINUE_SEARCH;
}

// The crash tool must die by the signal itself, not through AddressSanitizer's report.
std::vector<std::string> crash_env()
{
    const char* old = getenv("ASAN_OPTIONS");
    // The two settings go last because AddressSanitizer lets a later option override an earlier
    // one. With "detect_leaks=0" already set, the result is
    // "detect_leaks=0:handle_segv=0:handle_sigbus=0". A variable that is set but empty counts as
    // unset, which avoids a leading colon.
    std::string v = old && *old ? std::string(old) + ":handle_segv=0:handle_sigbus=0" : "handle_segv=0:handle_sigbus=0";
    return {"ASAN_OPTIONS=" + v};
}

bool has_line(const std::string& out, const std::string& line)
{
    // The added newline lets the first line match like the others. Matching whole lines keeps
    // "TAKEN 1" from being found in "TAKEN 10"; a last line without its newline is not found.
    return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
}

} // namespace

TEST(Exception, RegistrationChainIsPerThreadAndUnlinksAnywhere)
{
    // The records live on this stack frame and are linked by address, so all three must be out of
    // the chain before the test returns.
    EXCEPTIONREGISTRATIONRECORD a{nullptr, never}, b{nullptr, never}, c{nullptr, never};
    ASSERT_EQ(DosSetExceptionHandler(&a), NO_ERROR);
    ASSERT_EQ(DosSetExceptionHandler(&b), NO_ERROR);
    ASSERT_EQ(DosSetExceptionHandler(&c), NO_ERROR);
    EXPECT_EQ(c.prev_structure, &b); // newest first
    EXPECT_EQ(b.prev_structure, &a);
    EXPECT_EQ(DosSetExceptionHandler(&b), ERROR_INVALID_PARAMETER); // already in the chain

    // Another thread's chain does not hold these records.
    struct Probe
    {
        EXCEPTIONREGISTRATIONRECORD* rec;
        std::atomic<APIRET> rc{0};
        std::atomic<bool> done{false};
    } probe{&a};
    int tid = PlatBeginThread([](void* p) {
        auto* pr = static_cast<Probe*>(p);
        pr->rc = DosUnsetExceptionHandler(pr->rec);
        // Set after rc, so a main thread that sees done also sees the final rc.
        pr->done = true;
    }, 0, &probe);
    ASSERT_GT(tid, 0);
    // Gives up after 10000 sleeps of 1 ms instead of hanging if the thread never finishes.
    for (int i = 0; i < 10000 && !probe.done; i++)
        DosSleep(1);
    ASSERT_TRUE(probe.done);
    EXPECT_EQ(probe.rc.load(), ERROR_INVALID_PARAMETER);

    EXPECT_EQ(DosUnsetExceptionHandler(&b), NO_ERROR); // from the middle
    // Removing b must repair the link of the newer record: c pointed to b and now points to a.
    EXPECT_EQ(c.prev_structure, &a);
    EXPECT_EQ(DosUnsetExceptionHandler(&b), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosUnsetExceptionHandler(&c), NO_ERROR);
    EXPECT_EQ(DosUnsetExceptionHandler(&a), NO_ERROR);
    EXPECT_EQ(DosUnsetExceptionHandler(&a), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosSetExceptionHandler(nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosUnsetExceptionHandler(nullptr), ERROR_INVALID_PARAMETER);
}

TEST(Exception, AcknowledgeChecksTheKind)
{
    EXPECT_EQ(DosAcknowledgeSignalException(XCPT_SIGNAL_KILLPROC), NO_ERROR); // nothing outstanding
    // The kind is checked even when no signal is waiting for an acknowledgement.
    EXPECT_EQ(DosAcknowledgeSignalException(0), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosAcknowledgeSignalException(2), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosAcknowledgeSignalException(99), ERROR_INVALID_PARAMETER);
}

// One host signal and the exception it must become. sig goes to the tool and also forms the test
// name, signo is what the process must die from, and kind is the number the handlers print.
struct SignalCase
{
    const char* sig;
    int signo;
    ULONG kind;
};

// GoogleTest finds this by argument type, so it has to stay in the namespace of SignalCase.
void PrintTo(const SignalCase& c, std::ostream* os)
{
    *os << "SIG" << c.sig;
}

class Signal : public ::testing::TestWithParam<SignalCase>
{
};

TEST_P(Signal, ReachesThread1HandlerWhichTakesIt)
{
    const SignalCase& c = GetParam();
    ToolRun r = run_tool("xcpt_signal", {"continue", c.sig});
    ASSERT_TRUE(r.exited(0)) << r.describe();
    EXPECT_TRUE(has_line(r.out, "TAKEN " + std::to_string(c.kind))) << r.out;
    EXPECT_EQ(r.out.find("WRONG"), std::string::npos) << r.out;
}

TEST_P(Signal, SearchedOnEndsTheProcessAfterEveryHandlerNewestFirst)
{
    const SignalCase& c = GetParam();
    ToolRun r = run_tool("xcpt_signal", {"search", c.sig});
    ASSERT_TRUE(r.killed_by(c.signo)) << r.describe();
    std::string k = std::to_string(c.kind);
    // Comparing the whole output proves that each handler ran once, newest first, and that nothing
    // else was printed.
    EXPECT_EQ(r.out, "NEW " + k + "\nOLD " + k + "\n");
}

INSTANTIATE_TEST_SUITE_P(Exception, Signal,
                         ::testing::Values(SignalCase{"TERM", SIGTERM, XCPT_SIGNAL_KILLPROC},
                                           SignalCase{"INT", SIGINT, XCPT_SIGNAL_INTR},
                                           SignalCase{"QUIT", SIGQUIT, XCPT_SIGNAL_BREAK}),
                         [](const auto& info) { return std::string(info.param.sig); });

TEST(Exception, SignalWithoutThread1HandlerEndsTheProcess)
{
    for (auto [name, signo] : {std::pair{"TERM", SIGTERM}, std::pair{"INT", SIGINT}})
    {
        SCOPED_TRACE(name);
        ToolRun r = run_tool("xcpt_signal", {"none", name});
        EXPECT_TRUE(r.killed_by(signo)) << r.describe();
        EXPECT_EQ(r.out, ""); // the worker's handler is not asked
    }
}

TEST(Exception, SignalIsHeldUntilAcknowledged)
{
    ToolRun r = run_tool("xcpt_signal", {"hold", "TERM"});
    ASSERT_TRUE(r.exited(0)) << r.describe();
    // The order is the point: TAKEN comes only after the acknowledgement. The 3 is
    // XCPT_SIGNAL_KILLPROC, the kind that TERM maps to.
    EXPECT_EQ(r.out, "HELD\nAFTER ACK\nTAKEN 3\n");
}

TEST(Exception, AccessViolationReachesTheFaultingWorkersChain)
{
    ToolRun r = run_tool("xcpt_crash", {"worker-write"}, crash_env());
    ASSERT_TRUE(r.killed_by(SIGSEGV)) << r.describe();
#if defined(__x86_64__)
    EXPECT_EQ(r.out, "NEW 2 1\nOLD\n"); // write access, at the page's address
#else
    // Elsewhere the first number is left open; rfind at position 0 merely tests that the text
    // starts with "NEW ".
    EXPECT_TRUE(r.out.rfind("NEW ", 0) == 0 && r.out.find(" 1\nOLD\n") != std::string::npos) << r.out;
#endif
}

TEST(Exception, AccessViolationOnMainThreadIsReportedAsRead)
{
    ToolRun r = run_tool("xcpt_crash", {"main-read"}, crash_env());
    ASSERT_TRUE(r.killed_by(SIGSEGV)) << r.describe();
#if defined(__x86_64__)
    // The first number is 1 for this read, against 2 for the worker's write.
    EXPECT_EQ(r.out, "NEW 1 1\nOLD\n");
#else
    EXPECT_NE(r.out.find(" 1\nOLD\n"), std::string::npos) << r.out;
#endif
}

TEST(Exception, StackOverflowIsCaughtOnTheAlternateStack)
{
    ToolRun r = run_tool("xcpt_crash", {"overflow"}, crash_env());
    ASSERT_TRUE(r.killed_by(SIGSEGV)) << r.describe();
    // The handler's line must get out although the thread has no normal stack left, and the
    // process must still die by SIGSEGV.
    EXPECT_EQ(r.out, "OVERFLOW\n");
}
