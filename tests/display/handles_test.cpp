// Every kind of handle of the platform layer: a freed handle stays refused while many more of
// its kind come and go, and a live handle is refused by every other kind.
#include <gtest/gtest.h>

#include <QImage>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/gpi/gpi.h"
#include "platform/pm/pm.h"
#include "platform/pm/pm_drag.h"
#include "platform/pm/pm_menu.h"
#include "platform/pm/pm_pointer.h"
#include "platform/prf/prf.h"
#include "platform/uni/uni.h"

namespace {

namespace fs = std::filesystem;

std::string g_dir; // a folder with one file, "a.png" (also opened as a file and a profile)

std::string in_dir(const char* name)
{
    return g_dir + "/" + name;
}

constexpr char kClass[] = "HandlesTestWindow";

// The rows are lambdas without captures, so they convert to these plain function pointers and hold
// no state; those that need a file find it through g_dir. Handles of all kinds travel as ULONG,
// which lets the second test pass one kind's value to another kind's live().
struct Kind
{
    const char* name;
    ULONG (*make)();         // a new live handle, 0 on failure
    bool (*destroy)(ULONG);  // frees a live handle; false when it is none
    bool (*live)(ULONG);     // whether the handle is accepted as a live one
    bool makes_queue;        // the row is the message queue's: its thread has none beforehand
};

const Kind kKinds[] = {
    // First: the end of a queue looks through every window slot, fewer before the windows' run.
    {"message queue", [] { return (ULONG)WinCreateMsgQueue(0, 0); },
     [](ULONG h) { return WinDestroyMsgQueue(h) != FALSE; }, [](ULONG h) { return WinQueryCp(h) != 0; }, true},
    {"window",
     [] { return (ULONG)WinCreateWindow(HWND_OBJECT, kClass, "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr, nullptr); },
     [](ULONG h) { return WinDestroyWindow((HWND)h) != FALSE; },
     [](ULONG h) { return WinIsWindow(0, (HWND)h) != FALSE; }, false},
    {"pointer",
     [] {
         const uint32_t px = 0xFF000000;
         return (ULONG)PmCreatePointer(1, 1, 0, 0, &px, TRUE);
     },
     [](ULONG h) { return WinDestroyPointer(h) != FALSE; },
     [](ULONG h) {
         PMPOINTERINFO info;
         return PmQueryPointerInfo(h, &info) != FALSE;
     },
     false},
    {"accelerator table",
     [] {
         // A table with one entry: the virtual key F5 gives command 100.
         ACCELTABLE t{1, 0, {{AF_VIRTUALKEY, VK_F5, 100}}};
         return (ULONG)WinCreateAccelTable(0, &t);
     },
     [](ULONG h) { return WinDestroyAccelTable(h) != FALSE; },
     [](ULONG h) { return WinCopyAccelTable(h, nullptr, 0) != 0; }, false},
    {"string", [] { return (ULONG)DrgAddStrHandle("handles"); },
     [](ULONG h) { return DrgDeleteStrHandle(h) != FALSE; }, [](ULONG h) { return DrgQueryStrNameLen(h) != 0; },
     false},
    {"presentation space",
     [] {
         SIZEL sz{1, 1};
         return (ULONG)GpiCreatePS(0, 0, &sz, PU_PELS);
     },
     [](ULONG h) { return GpiDestroyPS(h) != FALSE; },
     [](ULONG h) {
         SIZEL sz;
         return GpiQueryPS(h, &sz) != FALSE;
     },
     false},
    {"bitmap", [] { return (ULONG)PmGpiLoadBitmapFile(in_dir("a.png").c_str()); },
     [](ULONG h) { return GpiDeleteBitmap(h) != FALSE; },
     [](ULONG h) {
         BITMAPINFOHEADER bh{};
         // The caller states the header's size in cbFix before the query, which uses it to know
         // how much it may fill in.
         bh.cbFix = sizeof bh;
         return GpiQueryBitmapParameters(h, &bh) != FALSE;
     },
     false},
    {"file",
     [] {
         HFILE hf = 0;
         ULONG action = 0;
         // Opens only a file that is already there, so SetUp must have written a.png. Read-only
         // access that denies nothing to others lets this handle stay open beside the other rows'
         // use of the folder.
         APIRET rc = DosOpen(in_dir("a.png").c_str(), &hf, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS,
                             OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, nullptr);
         return rc == NO_ERROR ? hf : 0UL;
     },
     [](ULONG h) { return DosClose(h) == NO_ERROR; },
     [](ULONG h) {
         FILESTATUS3 st;
         return DosQueryFileInfo(h, FIL_STANDARD, &st, sizeof st) == NO_ERROR;
     },
     false},
    {"semaphore",
     [] {
         HEV h = 0;
         return DosCreateEventSem(nullptr, &h, 0, FALSE) == NO_ERROR ? h : 0UL;
     },
     [](ULONG h) { return DosCloseEventSem(h) == NO_ERROR; },
     [](ULONG h) {
         ULONG n;
         return DosQueryEventSem(h, &n) == NO_ERROR;
     },
     false},
    {"queue",
     [] {
         HQUEUE h = 0;
         // The name is fixed, which works because the tests never hold two queues of this row at
         // once: each round closes its queue before the next is created.
         return DosCreateQueue(&h, QUE_FIFO, "\\QUEUES\\HandlesTest") == NO_ERROR ? h : 0UL;
     },
     [](ULONG h) { return DosCloseQueue(h) == NO_ERROR; },
     [](ULONG h) {
         ULONG n;
         return DosQueryQueue(h, &n) == NO_ERROR;
     },
     false},
    {"module",
     [] {
         HMODULE h = 0;
         return DosLoadModule(nullptr, 0, "zlib.dll", &h) == NO_ERROR ? h : 0UL;
     },
     [](ULONG h) { return h != 0 && DosFreeModule(h) == NO_ERROR; },
     [](ULONG h) {
         char buf[512];
         return h != 0 && DosQueryModuleName(h, sizeof buf, buf) == NO_ERROR;
     },
     false},
    {"search",
     [] {
         // HDIR_CREATE asks for a new search handle instead of the shared system one, so each call
         // has its own handle to free.
         HDIR h = HDIR_CREATE;
         FILEFINDBUF3 buf;
         ULONG n = 1;
         return DosFindFirst(in_dir("*").c_str(), &h, FILE_NORMAL, &buf, sizeof buf, &n, FIL_STANDARD) == NO_ERROR
                    ? h
                    : 0UL;
     },
     [](ULONG h) { return DosFindClose(h) == NO_ERROR; },
     [](ULONG h) {
         FILEFINDBUF3 buf;
         ULONG n = 1;
         // Only the invalid-handle error means refused. A search that has run out of entries also
         // fails, with a different code, yet its handle is still live.
         return DosFindNext(h, &buf, sizeof buf, &n) != ERROR_INVALID_HANDLE;
     },
     false},
    {"profile", [] { return (ULONG)PrfOpenProfile(0, in_dir("a.ini").c_str()); },
     [](ULONG h) { return PrfCloseProfile(h) != FALSE; },
     [](ULONG h) {
         PrfQueryProfileInt(h, "app", "key", 0);
         // The profile is empty, so the query above gives its default of 0 and the number says
         // nothing about the handle. The error it leaves behind does, so this must be read
         // straight after it.
         return PrfLastError() != PRF_ERROR_INVALID_HANDLE;
     },
     false},
    {"conversion object",
     [] {
         UconvObject o = nullptr;
         // The object is a pointer type, so it passes through uintptr_t to become a ULONG, and the
         // two functions below turn it back the same way.
         return UniCreateUconvObject(u"IBM-850", &o) == ULS_SUCCESS ? (ULONG)(uintptr_t)o : 0UL;
     },
     [](ULONG h) { return UniFreeUconvObject((UconvObject)(uintptr_t)h) == ULS_SUCCESS; },
     [](ULONG h) {
         // The null arguments make this a pure handle check: any answer but ULS_BADOBJECT counts
         // as live, including a complaint about the arguments.
         return UniUconvToUcs((UconvObject)(uintptr_t)h, nullptr, nullptr, nullptr, nullptr, nullptr) !=
                ULS_BADOBJECT;
     },
     false},
};

// Runs fn on a thread of its own with an anchor block and (unless the row makes it) a queue.
template <class Fn>
void on_pm_thread(bool makes_queue, Fn fn)
{
    // Capturing by reference is sound because the join below keeps this frame alive until the
    // thread ends. A failed ASSERT inside fn returns from fn alone, so the queue and the anchor
    // block are still released.
    std::thread t([&] {
        HAB hab = WinInitialize(0);
        WinRegisterClass(hab, kClass, WinDefWindowProc, 0, 0);
        HMQ hmq = makes_queue ? 0 : WinCreateMsgQueue(hab, 0);
        fn();
        if (hmq)
            WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
    });
    t.join();
}

class Handles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X characters in place, so the template has to be a writable
        // string; g_dir takes the finished name.
        std::string tmpl = (fs::temp_directory_path() / "handles_test.XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        g_dir = tmpl;
        QImage img(1, 1, QImage::Format_ARGB32);
        img.fill(Qt::red);
        ASSERT_TRUE(img.save(QString::fromStdString(in_dir("a.png")), "PNG"));
        std::ofstream(in_dir("a.ini"), std::ios::binary).flush(); // an empty profile
    }
    void TearDown() override
    {
        // With an error code, remove_all reports a failure there instead of throwing out of the
        // teardown.
        std::error_code ec;
        fs::remove_all(g_dir, ec);
    }
};

TEST_F(Handles, AFreedHandleStaysRefusedWhileSeventyThousandMoreComeAndGo)
{
    for (const Kind& k : kKinds)
    {
        SCOPED_TRACE(k.name);
        on_pm_thread(k.makes_queue, [&] {
            ULONG freed = k.make();
            ASSERT_NE(freed, 0u);
            ASSERT_TRUE(k.live(freed));
            ASSERT_TRUE(k.destroy(freed));
            // 70000 rounds are more than the 65536 values of a 16-bit counter, so a reuse count of
            // that width would wrap within the loop and show up as a repeated handle.
            for (int i = 0; i < 70000; i++)
            {
                ULONG h = k.make();
                ASSERT_NE(h, 0u) << i;
                ASSERT_NE(h, freed) << "given again after " << i;
                // Asked while h is live, so if h took over the freed handle's slot, the old value
                // must be refused although the slot is in use again.
                ASSERT_FALSE(k.live(freed)) << i;
                ASSERT_TRUE(k.destroy(h)) << i;
            }
            // A second destroy of the same handle must report failure, even after all the rounds.
            EXPECT_FALSE(k.destroy(freed));
        });
    }
}

TEST_F(Handles, ALiveHandleIsRefusedByEveryOtherKind)
{
    on_pm_thread(false, [&] {
        std::vector<ULONG> live;
        for (const Kind& k : kKinds)
        {
            live.push_back(k.make()); // the queue's row gives the thread's queue
            // Stopping at the first failure keeps live[i] paired with kKinds[i], which the loops
            // below rely on.
            ASSERT_NE(live.back(), 0u) << k.name;
        }
        // Each handle is tried on each row, its own included. With 14 rows that makes 196 checks:
        // 14 on the diagonal must accept, the other 182 must refuse.
        for (size_t i = 0; i < std::size(kKinds); i++)
            for (size_t j = 0; j < std::size(kKinds); j++)
                EXPECT_EQ(kKinds[j].live(live[i]), i == j) << kKinds[i].name << " handle given as " << kKinds[j].name;
        // Backwards, so that the message queue of row 0 goes last, after the window and the other
        // handles made while it existed. The unsigned index is tested before it is decremented, so
        // the loop ends after row 0.
        for (size_t i = std::size(kKinds); i-- > 0;)
            EXPECT_TRUE(kKinds[i].destroy(live[i])) << kKinds[i].name;
    });
}

} // namespace
