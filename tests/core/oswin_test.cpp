/*
 * Drives the operating-system helpers against the live machine: real threads, the real process
 * list, a real zlib and the current memory figures. Many results are judged twice, by return value
 * and by the text log_text() yields, which is read after the calls it judges. Registry tests work
 * between OSWinThreadInit and OSWinThreadClose. The two kill tests start threads on worker(),
 * share a Worker record of flags with each, wait until all have registered, ask them to end, and
 * join them before the records go out of scope.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "core/filedir.h"
#include "core/oswin.h"
#include "core/rbt.h"
#include "logged_store.h"
#include "platform/dos/dos.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using OSWinTest = LoggedStoreTest;

// Builds an expected log line from a format with one int conversion. The result is cut at 199
// characters, so a longer expectation would be compared shortened.
std::string line_for(const char* format, int a)
{
    char buf[200];
    std::snprintf(buf, sizeof buf, format, a);
    return buf;
}

// ---------------------------------------------------------------------------------------------
// Thread registry

TEST_F(OSWinTest, RegistryAddAndRemove)
{
    EXPECT_EQ(OSWinThreadAdd(7), nullptr); // no registry yet
    OSWinThreadRemove(7);
    OSWinThreadInit();
    EXPECT_EQ(OSWinThreadAdd(1), nullptr);
    // Id 0 stands for the calling thread, so this asks for thread 1 again and gets the same
    // refusal.
    EXPECT_EQ(OSWinThreadAdd(0), nullptr) << "the test's first thread is thread 1";
    OSWinThreadEntry* e = OSWinThreadAdd(7);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->tid, 7);
    EXPECT_EQ(OSWinThreadAdd(7), e) << "one entry per id";
    OSWinThreadRemove(7);
    // Only this repeat may leave a not-found line. The removal before OSWinThreadInit, the first
    // removal of 7 and the removal of thread 1 stay silent, and the log searches below depend on
    // that.
    OSWinThreadRemove(7);
    OSWinThreadRemove(1);
    OSWinThreadClose();
    EXPECT_EQ(OSWinThreadAdd(7), nullptr);
    std::string log = log_text();
    std::string not_found = "OSWinThreadRemove(01): tid [7] not found to remove";
    size_t at = log.find(not_found);
    EXPECT_NE(at, std::string::npos);
    // Starting at at + 1 skips the hit just found. With no first hit, npos + 1 wraps to 0 and the
    // search merely repeats from the start.
    EXPECT_EQ(log.find(not_found, at + 1), std::string::npos) << "only the second removal misses";
    EXPECT_EQ(log.find("tid [1] not found"), std::string::npos);
}

TEST_F(OSWinTest, CompareIds)
{
    OSWinThreadEntry a{3}, b{9};
    EXPECT_EQ(oswin_compare_id(&a, &a, nullptr), 0);
    EXPECT_EQ(oswin_compare_id(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(oswin_compare_id(nullptr, &a, nullptr), -1);
    EXPECT_EQ(oswin_compare_id(&a, nullptr, nullptr), 1);
    // The result is the difference of the ids, 3 - 9 = -6, not just a sign; a null entry sorts
    // before a real one.
    EXPECT_EQ(oswin_compare_id(&a, &b, nullptr), -6);
    EXPECT_EQ(oswin_compare_id(&b, &a, nullptr), 6);
}

TEST_F(OSWinTest, ThreadsAddAndRemoveThemselvesConcurrently)
{
    OSWinThreadInit();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
        threads.emplace_back([] {
            // Eight threads make 4000 add and remove pairs in all. Each thread handles only its
            // own id, so a miss in the log would mean that one thread's change disturbed another's
            // entry.
            for (int i = 0; i < 500; i++)
            {
                OSWinThreadEntry* e = OSWinThreadAdd(0);
                EXPECT_NE(e, nullptr);
                // EXPECT_NE does not stop the loop, so a null entry is turned into 0 here instead
                // of being dereferenced.
                EXPECT_EQ(e ? e->tid : 0, (int)PlatThreadId());
                OSWinThreadRemove(0);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(oswin_thread_kill_all(0), 0) << "nothing is left registered";
    OSWinThreadClose();
    EXPECT_EQ(log_text().find("not found to remove"), std::string::npos);
}

struct Worker
{
    // A plain bool is enough because the test sets it before the thread starts; the flags that
    // change while both sides run are atomic.
    bool stubborn = false;         // ignores the request to end until released
    std::atomic<bool> registered{false};
    std::atomic<bool> release{false};
    std::atomic<bool> done{false};
};

// Registers under its own id, then idles. A cooperative worker sits in 60-second DosSleep calls,
// where the request to end arrives as ERROR_INTERRUPT; a stubborn one polls release between
// ordinary C++ sleeps, which that request does not interrupt.
void worker(void* arg)
{
    auto* w = static_cast<Worker*>(arg);
    OSWinThreadAdd(0);
    w->registered = true;
    if (w->stubborn)
        while (!w->release)
            std::this_thread::sleep_for(std::chrono::milliseconds(2)); // no call of the layer
    else
        while (DosSleep(60000) != ERROR_INTERRUPT)
        {
        }
    // The entry goes before done is raised, so a true done also means that the worker has left the
    // registry.
    OSWinThreadRemove(0);
    w->done = true;
}

// Waits for the threads to end (an id already gone has ended).
void join(const std::vector<int>& tids)
{
    for (int tid : tids)
    {
        // DosWaitThread takes the id by pointer, so it gets a copy and the caller's list stays
        // unchanged.
        TID t = (TID)tid;
        APIRET rc = DosWaitThread(&t, DCWW_WAIT);
        EXPECT_TRUE(rc == NO_ERROR || rc == ERROR_INVALID_THREADID) << rc;
    }
}

// A kill request sent earlier could miss a thread that has started but not yet entered the
// registry.
void wait_registered(std::vector<Worker>& ws)
{
    for (auto& w : ws)
        while (!w.registered)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST_F(OSWinTest, KillAllEndsCooperativeThreads)
{
    OSWinThreadInit();
    // Created at full size: the atomics rule out copying or moving a Worker, and the threads keep
    // pointers to the elements.
    std::vector<Worker> ws(3);
    std::vector<int> tids;
    for (auto& w : ws)
        tids.push_back(PlatBeginThread(worker, 65536, &w));
    wait_registered(ws);
    OSWinThreadAdd(60000); // an id of no running thread: its kill fails, nothing waits for it
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(OSWinThreadKillAll(), 0);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // Two seconds is far below the workers' 60-second sleeps, so passing shows that the sleeps
    // were broken off and did not run out.
    EXPECT_LT(ms, 2000);
    for (auto& w : ws)
        EXPECT_TRUE(w.done);
    join(tids);
    // No thread runs under this id to take its entry out, so the test does it.
    OSWinThreadRemove(60000);
    OSWinThreadClose();
    std::string log = log_text();
    for (int tid : tids)
        EXPECT_NE(log.find(line_for("OSWinThreadKillAll: suggested to thread [%02d] that it should terminate", tid)),
                  std::string::npos);
    EXPECT_NE(log.find("OSWinThreadKillAll: kill [60000] failed [309]"), std::string::npos);
}

TEST_F(OSWinTest, KillAllWaitsOnlyAsLongAsItSays)
{
    OSWinThreadInit();
    std::vector<Worker> ws(2);
    ws[1].stubborn = true;
    std::vector<int> tids;
    for (auto& w : ws)
        tids.push_back(PlatBeginThread(worker, 65536, &w));
    wait_registered(ws);
    auto start = std::chrono::steady_clock::now();
    // The result counts the threads still registered when the 300 ms are over: the stubborn one.
    EXPECT_EQ(oswin_thread_kill_all(300), 1);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // The lower bound proves that the call really waited for the stubborn thread; the upper one
    // that it gave up on it.
    EXPECT_GE(ms, 250);
    EXPECT_LT(ms, 5000);
    EXPECT_TRUE(ws[0].done);
    EXPECT_FALSE(ws[1].done);
    // Must come before join, which waits without a limit and would otherwise never return.
    ws[1].release = true;
    join(tids);
    EXPECT_EQ(oswin_thread_kill_all(0), 0);
    OSWinThreadClose();
    EXPECT_NE(log_text().find(line_for("OSWinThreadKillAll: thread [%02d] has not ended within 300 ms", tids[1])),
              std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Processes

TEST_F(OSWinTest, ProcessCompare)
{
    char a[] = "/usr/bin/Alpha", b[] = "/usr/bin/alpha", c[] = "/usr/bin/beta";
    OSWinProcess p1{10, 1, 0, a}, p2{5, 1, 0, b}, p3{1, 1, 0, c}, none{2, 1, 0, nullptr};
    EXPECT_EQ(oswin_process_compare(&p1, &p1, nullptr), 0);
    EXPECT_LT(oswin_process_compare(nullptr, &p1, nullptr), 0);
    EXPECT_GT(oswin_process_compare(&p1, nullptr, nullptr), 0);
    // A process without a module name sorts first. The ids, 2 against 1, would give the opposite
    // order, so the name decides before the id.
    EXPECT_LT(oswin_process_compare(&none, &p3, nullptr), 0);
    // The names differ only in case. Compared with case, "Alpha" would come before "alpha"; the
    // result is positive because they count as equal and 10 is greater than 5.
    EXPECT_GT(oswin_process_compare(&p1, &p2, nullptr), 0) << "equal names: by process id";
    EXPECT_LT(oswin_process_compare(&p1, &p3, nullptr), 0);
}

TEST_F(OSWinTest, ProcessListAndFind)
{
    RbtTree* list = oswin_process_list();
    ASSERT_NE(list, nullptr);
    bool self_found = false;
    std::vector<void*> items;
    RbtList* l = rbt_open_list(list);
    void* prev = nullptr;
    while (void* item = rbt_read_list(l))
    {
        auto* p = static_cast<OSWinProcess*>(item);
        if (p->pid == (int)getpid())
        {
            self_found = true;
            EXPECT_NE(std::string(p->module).find("test_core"), std::string::npos) << p->module;
            EXPECT_EQ(p->ppid, (int)getppid());
        }
        if (prev)
        {
            // Strictly less, so the list is in order and holds no two entries that compare equal.
            EXPECT_LT(oswin_process_compare(prev, item, nullptr), 0);
        }
        prev = item;
        items.push_back(item);
    }
    rbt_close_list(l);
    rbt_destroy(list);
    // Destroying the tree does not free its items, so their addresses were collected during the
    // walk and are released here.
    for (void* item : items)
        oswin_process_free(item);
    EXPECT_TRUE(self_found);

    // A child with a name of its own is found, without regard to case; this process never is.
    std::string tool = std::string(CORVEL_TEST_TOOLS_DIR) + "/oswin_proc_sleeper";
    int in[2];
    // Both ends close on exec, but the copy that adddup2 places on descriptor 0 stays open. The
    // child thus holds only the read end, and closing in[1] later gives it end of file; an
    // inherited write end would prevent that.
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    char* argv[] = {tool.data(), nullptr};
    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, tool.c_str(), &fa, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    int found = 0;
    // At most 200 tries with pauses of 10 ms, about two seconds, before the check below fails.
    for (int i = 0; i < 200 && found != child; i++) // until the child has exec'd
    {
        found = OSWinFindProcess("OSWIN_PROC_sleeper");
        if (found != child)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(found, child);
    close(in[1]);
    int status;
    // Collects the child so that no zombie is left; the call counts on the child ending once its
    // input is closed.
    waitpid(child, &status, 0);

    // Compared with this pid and not with 0, so the check also holds while another process of the
    // same name runs.
    EXPECT_NE(OSWinFindProcess("test_core"), (int)getpid());
    EXPECT_EQ(OSWinFindProcess("no-such-program-anywhere"), 0);
    EXPECT_EQ(OSWinFindProcess(""), 0);
    EXPECT_EQ(OSWinFindProcess(nullptr), 0);
    EXPECT_NE(log_text().find("oswin_process_list: Found ["), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Outside libraries

std::string libz_path()
{
    void* h = dlopen("libz.so.1", RTLD_NOW);
    if (!h)
        return "";
    struct link_map* lm = nullptr;
    std::string p;
    // The link map belongs to the loader, so the path is copied into p before dlclose. If any step
    // fails the result is empty, which the caller asserts against.
    if (dlinfo(h, RTLD_DI_LINKMAP, &lm) == 0 && lm)
        p = lm->l_name;
    dlclose(h);
    return p;
}

TEST_F(OSWinTest, LibrariesLoadByNameAndFromTheProgramDirectory)
{
    HMODULE h = 0;
    ASSERT_EQ(OSLibLoad("zlib.dll", &h), 1);
    void* fn = nullptr;
    // zlib exports zlibVersion without an underscore, so the lookup has to cope with the leading
    // one. The plain spelling is tried further down.
    ASSERT_EQ(OSLibProcAddr(h, "_zlibVersion", &fn), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char* (*)()>(fn)()).substr(0, 2), "1.");
    EXPECT_EQ(OSLibProcAddr(h, "no_such_entry", &fn), 0);
    // A failed lookup also clears the pointer, which held the address of the previous function.
    EXPECT_EQ(fn, nullptr);
    EXPECT_EQ(OSLibProcAddr(0, "_zlibVersion", &fn), 0);
    EXPECT_EQ(OSLibFree(h), 1);
    EXPECT_EQ(OSLibFree(h), 0);

    // Not on the library path, but in the program directory: the second try finds it.
    std::string libz = libz_path();
    ASSERT_FALSE(libz.empty());
    // The relative "bin" and store / "bin" are the same directory only while the store is the
    // working directory.
    fs::create_directory("bin");
    fs::copy_file(libz, "bin/crvtestz.dll");
    FileDirSetKindDir(FDK_EXE, (store / "bin").c_str());
    ASSERT_EQ(OSLibLoad("crvtestz.dll", &h), 1);
    EXPECT_EQ(OSLibProcAddr(h, "zlibVersion", &fn), 1);
    OSLibFree(h);

    EXPECT_EQ(OSLibLoad((store / "nothing" / "x.dll").c_str(), &h), 0);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(OSLibLoad("C:\\nothing\\y.dll", &h), 0);
    EXPECT_EQ(OSLibLoad("missing.dll", &h), 0);
    std::string log = log_text();
    EXPECT_NE(log.find("OSLibLoad: load result 1 [126/0x7e] for [" + (store / "nothing" / "x.dll").string() + "]"),
              std::string::npos);
    EXPECT_NE(log.find("OSLibLoad: load result 1 [126/0x7e] for [C:\\nothing\\y.dll]"), std::string::npos);
    EXPECT_EQ(log.find("load result 2 [126/0x7e] for [C:"), std::string::npos) << "an absolute name is tried once";
    // A bare name gets its second try in the program directory, and the log shows the two joined
    // by a backslash.
    EXPECT_NE(log.find("OSLibLoad: load result 2 [126/0x7e] for [" + (store / "bin").string() + "\\missing.dll]"),
              std::string::npos);
    EXPECT_NE(log.find("no_such_entry"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Other helpers

TEST_F(OSWinTest, ErrorStrings)
{
    char buf[300];
    UtilsOSErrorString(ERROR_FILE_NOT_FOUND, buf, sizeof buf);
    EXPECT_GT(std::strlen(buf), 3u);
    // Rejects line ends and other control characters in the text. The cast matters because isprint
    // is undefined for negative char values.
    for (char* p = buf; *p; p++)
        EXPECT_TRUE(std::isprint((unsigned char)*p)) << (int)*p;
    char small[5];
    // Five bytes leave room for four characters and the terminator, so the text is cut and still
    // terminated.
    EXPECT_EQ(std::strlen(UtilsOSErrorString(ERROR_FILE_NOT_FOUND, small, sizeof small)), 4u);
    EXPECT_STREQ(UtilsOSErrorString(99999, buf, sizeof buf), "");
    EXPECT_NE(log_text().find("UtilsOSErrorString: rc [99999]. No system error string for code [99999]"),
              std::string::npos);
}

TEST_F(OSWinTest, MemoryAndProcessors)
{
    unsigned long total = UtilsMemory(UTILS_MEM_TOTAL, 0);
    EXPECT_GT(total, 1UL << 20);
    EXPECT_LE(UtilsMemory(UTILS_MEM_AVAILABLE, 0), total);
    EXPECT_GT(UtilsMemory(UTILS_MEM_RESIDENT, 1), 0UL);
    EXPECT_EQ(UtilsMemory(5, 1), 0UL);
    EXPECT_EQ(UtilsMemory(-1, 1), 0UL);
    // Asking for all figures names no single one, so the result is 0, as for the unknown kinds 5
    // and -1.
    EXPECT_EQ(UtilsMemory(UTILS_MEM_ALL, 1), 0UL);
    int n = UtilsProcessorCount();
    EXPECT_GE(n, 1);
    EXPECT_LE(n, 64);
    // The count is capped: on a machine with 96 hardware threads both sides are 64.
    EXPECT_EQ(n, std::min(64, (int)std::thread::hardware_concurrency()));
    std::string log = log_text();
    EXPECT_NE(log.find("Memory Resident: ["), std::string::npos);
    EXPECT_NE(log.find("Memory(01): Total ["), std::string::npos);
    EXPECT_NE(log.find("]. Shared ["), std::string::npos);
}

TEST_F(OSWinTest, SizedStrings)
{
    UtilsSizedStr s{nullptr, 0};
    EXPECT_EQ(UtilsSizedStrSet(&s, "abc"), 0);
    EXPECT_STREQ(s.text, "abc");
    // The size includes the terminator: 4 for "abc" and 1 for the empty text.
    EXPECT_EQ(s.size, 4);
    UtilsSizedStrSet(&s, "");
    EXPECT_STREQ(s.text, "");
    EXPECT_EQ(s.size, 1);
    // A null text is stored as an empty string, so text stays usable; a null structure, two lines
    // on, is tolerated.
    UtilsSizedStrSet(&s, nullptr);
    EXPECT_STREQ(s.text, "");
    UtilsSizedStrSet(nullptr, "x");
    // The structure has no cleanup of its own here: the text is a malloc block and the caller
    // frees it.
    std::free(s.text);
}

} // namespace
