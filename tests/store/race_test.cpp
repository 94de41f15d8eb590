// Worker threads of the store against the main thread: the mark-read worker of the shown folder
// while the main thread takes the folder mutex without answering sent messages, and while
// mail is filed into the folder; a worker that sends to the main window while it holds a
// folder or account mutex the main thread waits for.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "core/sem.h"
#include "move_fixture.h"
#include "store/folder_ops.h"
#include "ui/mainwin.h"

namespace {

class RaceTest : public MoveTest
{
protected:
    void SetUp() override
    {
        MoveTest::SetUp();
        MutexCreate(&list_mutex, nullptr);
        UtilsSetMainWindow(0, client, list_mutex);
        // An account with its standard folders.
        a = make_account("a.act", "Alpha");
        FolderLoadAccountFolders(a);
        FolderCreateSpecialFolders(a);
    }

    void TearDown() override
    {
        g_folder_current = nullptr;
        g_folder_last_top = nullptr;
        g_acct_current = nullptr;
        UtilsSetMainWindow(0, client, nullptr);
        list_mutex = MutexClose(list_mutex);
        MoveTest::TearDown(); // frees the account with its folders
    }

    // Selects the folder in the tree: it becomes the folder the message list shows.
    void show(FolderRecord* f)
    {
        WinSendMsg(tree, CM_SETRECORDEMPHASIS, MPFROMP(&f->core), MPFROM2SHORT(TRUE, CRA_SELECTED));
        f->core.flRecordAttr |= CRA_SELECTED;
        FolderOnSelectionChange(f);
    }

    // Serves this thread's windows until done() holds or 5 s have passed.
    bool serve_until(const std::function<bool()>& done)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        QMSG q;
        while (!done() && std::chrono::steady_clock::now() < deadline)
        {
            if (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE))
                WinDispatchMsg(hab, &q);
            else
                DosSleep(1);
        }
        return done();
    }

    static std::string name_of(int n)
    {
        char name[16];
        std::snprintf(name, sizeof name, "%08X.msg", n);
        return name;
    }

    // The unread count of the folder and the number of its unread records, under its mutex.
    static std::pair<uint32_t, uint32_t> unread_counts(FolderRecord* f)
    {
        uint32_t records = 0;
        EXPECT_TRUE(FolderMtxAcquire(f, -1));
        for (MessageRecord* m = f->sentinel->next; m && m != f->sentinel; m = m->next)
            if (m->flags & MSG_F_UNREAD)
                records++;
        uint32_t count = f->unread;
        FolderMtxRelease(f);
        return {count, records};
    }

    static bool idle(FolderRecord* f)
    {
        // folder_busy_reason reads the worker's reservation under its own lock.
        return folder_busy_reason(f) == nullptr;
    }

    SemRecord* list_mutex = nullptr;
    AcctRecord* a = nullptr;
};

// The worker redraws the shown folder's rows through the main thread; it must not hold the
// folder mutex while it waits for that, or a main thread waiting for the mutex never answers.
TEST_F(RaceTest, MarkReadWorkerNeverWaitsOnTheListWhileHoldingTheFolder)
{
    FolderRecord* f = a->inbox;
    for (int i = 1; i <= 20; i++)
        add(f, name_of(i), "", 0);
    show(f);
    ASSERT_EQ(g_folder_current, f);
    ASSERT_EQ(unread_counts(f).first, 20u);

    ASSERT_EQ(FolderMarkAllRead(f), 1);
    // Sent messages stay unanswered here for a while: every take of the mutex must still succeed.
    int failed = 0;
    for (int i = 0; i < 150 && !failed; i++)
    {
        DosSleep(5);
        if (!FolderMtxAcquire(f, 3000))
            failed = i + 1;
        else
            FolderMtxRelease(f);
    }
    EXPECT_EQ(failed, 0) << "the folder mutex was held while the worker waited for this thread";
    EXPECT_TRUE(serve_until([&] { return idle(f); }));
    EXPECT_EQ(unread_counts(f), std::make_pair(0u, 0u));
}

// Mail filed into a folder while its messages are marked read: the count follows the records.
TEST_F(RaceTest, MarkReadWorkerAndArrivingMailKeepTheUnreadCount)
{
    FolderRecord* f = FolderCreateFolder(a, nullptr, "Busy", 0);
    ASSERT_NE(f, nullptr);
    for (int i = 1; i <= 200; i++)
        add(f, name_of(i), "", 0);
    ASSERT_EQ(unread_counts(f).first, 200u);

    ASSERT_EQ(FolderMarkAllRead(f), 1);
    for (int i = 201; i <= 260; i++)
        add(f, name_of(i), "", 0);
    ASSERT_TRUE(serve_until([&] { return idle(f); }));
    std::pair<uint32_t, uint32_t> counts = unread_counts(f);
    EXPECT_EQ(counts.first, counts.second);
    EXPECT_LE(counts.second, 60u);
}

// The main thread's wait for a folder or account mutex answers what a worker holding it sends
// to the main window; the worker's send would otherwise time out.
TEST_F(RaceTest, MainThreadWaitingForAMutexAnswersTheHoldersSend)
{
    struct Lock
    {
        const char* name;
        std::function<bool()> take;
        std::function<void()> give;
    };
    FolderRecord* f = a->inbox;
    const Lock locks[] = {
        {"folder", [&] { return FolderMtxAcquire(f, -1) == 1; }, [&] { FolderMtxRelease(f); }},
        {"account", [&] { return AcctMtxAcquire(a) == 1; }, [&] { AcctMtxRelease(a); }},
    };
    for (const Lock& l : locks)
    {
        std::atomic<bool> held{false};
        std::atomic<ERRORID> sent{~0u};
        std::thread worker([&] {
            HAB h = WinInitialize(0);
            HMQ q = WinCreateMsgQueue(h, 0);
            EXPECT_TRUE(l.take());
            held = true;
            MRESULT r = 0;
            sent = PmSendMsgTimeout(client, WM_USER + 7, MPVOID, MPVOID, 3000, &r);
            l.give();
            WinDestroyMsgQueue(q);
            WinTerminate(h);
        });
        while (!held)
            DosSleep(1);
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_TRUE(l.take()) << l.name;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2500)) << l.name;
        l.give();
        worker.join();
        EXPECT_EQ(sent.load(), (ERRORID)PMERR_OK) << l.name;
    }
}

} // namespace
