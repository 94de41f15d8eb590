// Loaded accounts: loading and lookup, duplicate folder ids, poll timers, the shutdown wait,
// Trash ageing and classifier maintenance.
#include <atomic>
#include <chrono>
#include <thread>

#include "core/rbt.h"
#include "core/timer.h"
#include "move_fixture.h"
#include "store/acct_load.h"
#include "store/filter.h"
#include "transport/acct_dispatch.h"
#include "transport/conn.h"

namespace {
// These tests run account loading, folder id renumbering, poll timers, closing and Trash ageing on
// directories made in the fixture's store. The real fetch is replaced by a stub that only adds to
// this counter, so a timer test reads how many polls were started without needing a connection.
// Accounts made through loaded() join the module's own list, which is how the window procedure and
// AcctCloseAccounts reach them. The order in TearDown matters: accounts are closed first, then the
// stub and the system version are put back, then the base fixture is taken down.
std::atomic<int> g_fetches{0};
}

// The fetch thread's starter, standing in for the transport's.
int stand_in_fetch_start(AcctRecord* acct)
{
    (void)acct;
    g_fetches++;
    return 1;
}

namespace {

// Maps a timer message back to its account. The timer's id arrives in the low 16 bits of mp1 and
// is compared with each listed account's id, so a timer whose account has left the list does
// nothing.
MRESULT EXPENTRY timer_client_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_TIMER)
    {
        for (AcctRecord* a = acct_list_first(); a; a = acct_list_next(a))
            if ((ULONG)a->id == SHORT1FROMMP(mp1))
                AcctOnTimer(a);
        return 0;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

class AcctLoadTest : public MoveTest
{
protected:
    void SetUp() override
    {
        MoveTest::SetUp();
        g_fetches = 0;
        UtilsBoxSetTestAnswer(1);
        AcctSetPopFetchStarter(stand_in_fetch_start);
    }
    void TearDown() override
    {
        AcctCloseAccounts();
        AcctSetPopFetchStarter(nullptr);
        // The version is shared by the whole process, so a test that set 2 must not leave it for
        // the next one.
        acct_timer_set_system_version(3);
        MoveTest::TearDown();
    }
    // An account loaded from its directory into the module's list.
    AcctRecord* loaded(const char* dir)
    {
        std::filesystem::create_directories(store / dir);
        AcctRecord* a = acct_load_account(dir);
        EXPECT_NE(a, nullptr);
        // Only a listed account is closed by TearDown; without this step the record would outlive
        // the test.
        acct_list_append(a);
        return a;
    }
};

// Of the four entries only one.act and Two.act qualify: three.dir has the wrong extension and
// file.act is not a directory.
TEST_F(AcctLoadTest, LoadsEveryAccountDirectoryAndFindsThemWithoutCase)
{
    std::filesystem::create_directories(store / "one.act");
    std::filesystem::create_directories(store / "Two.act");
    std::filesystem::create_directories(store / "three.dir");
    write_file(store / "file.act", "not a directory");
    // Ids continue from the last one given out, and earlier tests in the same process may have
    // used some, so the expected ids are relative to this value.
    int before = acct_last_id();
    AcctTestAccounts();
    std::vector<AcctRecord*> got;
    for (AcctRecord* a = acct_list_first(); a; a = acct_list_next(a))
        got.push_back(a);
    // This stops the test on a wrong count, because the next lines index both elements.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]->id, before + 1);
    EXPECT_EQ(got[1]->id, before + 2);
    AcctRecord* one = AcctFindAccount("ONE.ACT");
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(std::string(one->dir), "one.act");
    // The name now differs from the directory, so the following lookup can succeed only through
    // the name.
    UtilsStrReplace(&one->name, "Home Mail");
    EXPECT_EQ(AcctFindAccount("home MAIL"), one);
    EXPECT_EQ(AcctFindAccount("two.act"), AcctFindAccount("TWO.act"));
    EXPECT_EQ(AcctFindAccount(""), nullptr);
    EXPECT_EQ(AcctFindAccount(nullptr), nullptr);
    EXPECT_EQ(AcctFindAccount("none"), nullptr);
    // Each got its side directories and standard folders.
    EXPECT_TRUE(std::filesystem::is_directory(store / "one.act" / "headers"));
    EXPECT_NE(one->inbox, nullptr);
    EXPECT_NE(one->trash, nullptr);
    // The close releases the records, so one must not be used after this line.
    AcctCloseAccounts();
    EXPECT_EQ(acct_list_first(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(store / "one.act" / "headers"));
}

TEST_F(AcctLoadTest, DuplicateFolderIdsAreRenumberedUnlessAFilterNamesThem)
{
    AcctRecord* acct = make_account("d.act", "D");
    // Builds two folders with the same id, linked in the order given, and makes them the account's
    // whole folder list. It overwrites first_folder, so the previous pair has to be freed before
    // the next call that follows it.
    auto two = [&](const char* n1, const char* n2, int id) {
        FolderRecord* f1 = make_folder(acct, std::string("d.act\\") + n1 + ".fld", id);
        FolderRecord* f2 = make_folder(acct, std::string("d.act\\") + n2 + ".fld", id);
        UtilsStrReplace(&f1->name, n1);
        UtilsStrReplace(&f2->name, n2);
        f1->next = f2;
        acct->first_folder = f1;
        return std::make_pair(f1, f2);
    };
    auto run = [&](int* dup, int* conflicts) {
        // Each run starts with an empty tree; ids remembered from an earlier run would otherwise
        // count as duplicates.
        RbtTree* tree = acct_folder_id_tree_create();
        *dup = *conflicts = 0;
        acct_folder_id_test(acct, acct->first_folder, tree, dup, conflicts);
        rbt_destroy(tree);
    };
    int dup = 0, conflicts = 0;

    // The folder met later is renumbered and its folder.ini written.
    auto [w, p] = two("Work", "Play", 120);
    // Fixing the counter makes the new ids predictable: Play takes 150 and the counter moves to
    // 151, which is the id Old receives in the next case.
    g_folder_next_id = 150;
    run(&dup, &conflicts);
    EXPECT_EQ(dup, 1);
    EXPECT_EQ(conflicts, 0);
    EXPECT_EQ(w->id, 120);
    EXPECT_EQ(p->id, 150);
    EXPECT_EQ(g_folder_next_id, 151);
    EXPECT_TRUE(std::filesystem::exists(store / "d.act" / "Play.fld" / "folder.ini"));
    acct_free_folders(acct);

    // A standard folder's name keeps its id: the folder met first is renumbered.
    auto [old, trash] = two("Old", "Trash", FOLDER_ID_TRASH);
    run(&dup, &conflicts);
    EXPECT_EQ(trash->id, FOLDER_ID_TRASH);
    EXPECT_EQ(old->id, 151);
    acct_free_folders(acct);

    // A filter whose action names the id: only the conflict is counted.
    FilterListCreate(acct);
    FilterRecord* r = filter_alloc_record();
    UtilsStrReplace(&r->description, "To work");
    r->action_code[2] = 13;
    // The id sits in slot 2, not the first one, so the check has to look through the later action
    // slots too.
    r->action_number[2] = 120;
    FilterListAppend(acct, r);
    // The duplicate is still counted, but both folders keep 120, since renumbering one could leave
    // the filter pointing at the wrong folder.
    auto [w2, p2] = two("Work", "Play", 120);
    run(&dup, &conflicts);
    EXPECT_EQ(dup, 1);
    EXPECT_EQ(conflicts, 1);
    EXPECT_EQ(w2->id, 120);
    EXPECT_EQ(p2->id, 120);
    FilterListFree(acct);
}

// acct_timer_remaining gives the part of the interval not yet handed to the running timer: 0 means
// the next tick fetches, and -1 means no timer is running.
TEST_F(AcctLoadTest, TimerPiecesOnOldSystemsAndWholeIntervalOnNewOnes)
{
    AcctRecord* a = loaded("t.act");
    a->poll = 1;
    a->recv_pop3 = 1;
    a->recv_smtp = 0;
    acct_timer_set_system_version(2);
    a->interval = 200;
    AcctStartTimer(a);
    // On version 2 a timer covers at most 65, so 200 leaves 135 at the start, then 70, then 5. The
    // third tick arms the last 5 and leaves 0, and only the fourth tick fetches.
    std::vector<int> left{acct_timer_remaining(a->id)};
    for (int i = 0; i < 3; i++)
    {
        AcctOnTimer(a);
        left.push_back(acct_timer_remaining(a->id));
    }
    EXPECT_EQ(left, (std::vector<int>{135, 70, 5, 0}));
    EXPECT_EQ(g_fetches, 0);
    AcctOnTimer(a);
    EXPECT_EQ(g_fetches, 1);
    AcctStopTimer(a);
    EXPECT_EQ(acct_timer_remaining(a->id), -1);

    // An interval of 60 fits into one piece, so nothing remains after the start and the first tick
    // fetches.
    a->interval = 60;
    AcctStartTimer(a);
    EXPECT_EQ(acct_timer_remaining(a->id), 0);
    AcctStartTimer(a); // already running: unchanged
    AcctOnTimer(a);
    EXPECT_EQ(g_fetches, 2);
    AcctStopTimer(a);

    // On version 3 the whole 200 goes into one timer. Both ticks fetch without a restart between
    // them, taking the count from 2 to 4.
    acct_timer_set_system_version(3);
    a->interval = 200;
    AcctStartTimer(a);
    EXPECT_EQ(acct_timer_remaining(a->id), 0);
    AcctOnTimer(a);
    AcctOnTimer(a);
    EXPECT_EQ(g_fetches, 4);
    AcctStopTimer(a);

    // No poll, or a locked protected account: no timer.
    a->poll = 0;
    AcctStartTimer(a);
    EXPECT_EQ(acct_timer_remaining(a->id), -1);
    a->poll = 1;
    a->pass_prot = a->locked = 1;
    AcctStartTimer(a);
    EXPECT_EQ(acct_timer_remaining(a->id), -1);
    a->pass_prot = a->locked = 0;
}

TEST_F(AcctLoadTest, PollTimerStartsTheFetchOnTheMainWindow)
{
    WinRegisterClass(hab, "AcctTimerClient", timer_client_proc, 0, 0);
    HWND main = WinCreateWindow(HWND_DESKTOP, "AcctTimerClient", "", 0, 0, 0, 10, 10, 0, HWND_TOP, 2, nullptr, nullptr);
    ASSERT_TRUE(main);
    // The poll timer posts to the main window, so the test's own window takes that role until the
    // client window is put back below.
    UtilsSetMainWindow(0, main, nullptr);
    AcctRecord* a = loaded("p.act");
    a->poll = 1;
    a->interval = 1;
    a->recv_pop3 = 1;
    a->recv_smtp = 0;
    AcctStartTimer(a);
    // The deadline turns a timer that never fires into a failed check instead of a hang.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    QMSG qmsg;
    while (g_fetches < 2 && std::chrono::steady_clock::now() < until)
    {
        // WinPeekMsg returns at once when the queue is empty, which lets the loop look at the
        // deadline again; a blocking read would not.
        while (WinPeekMsg(hab, &qmsg, 0, 0, 0, PM_REMOVE))
            WinDispatchMsg(hab, &qmsg);
        DosSleep(10);
    }
    EXPECT_GE(g_fetches, 2);
    AcctStopTimer(a);
    UtilsSetMainWindow(0, client, nullptr);
    WinDestroyWindow(main);
}

// The thread plays a fetch in progress: it waits for the stop flag, works on for 150 ms, then
// drops the count. Clearing the count is its last touch of the record, because the close may
// release the account once it sees 0.
TEST_F(AcctLoadTest, ClosingWaitsForAReceivingAccount)
{
    AcctRecord* a = loaded("w.act");
    a->receiving_count = 1;
    std::thread receiver([a] {
        while (!__atomic_load_n(&a->recv_stop, __ATOMIC_ACQUIRE))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        __atomic_store_n(&a->receiving_count, 0, __ATOMIC_RELEASE);
    });
    auto start = std::chrono::steady_clock::now();
    AcctCloseAccounts();
    auto took = std::chrono::steady_clock::now() - start;
    receiver.join();
    // The lower bound shows that the close waited for the count to fall, the upper one that it did
    // not simply run out its time limit.
    EXPECT_GE(took, std::chrono::milliseconds(150));
    EXPECT_LT(took, std::chrono::milliseconds(ACCT_SHUTDOWN_WAIT_MS));
    EXPECT_EQ(acct_list_first(), nullptr);
}

TEST_F(AcctLoadTest, AccountBusyAtReleaseIsNotFreed)
{
    AcctRecord* a = loaded("busy.act");
    a->fetch_count = 1;
    AcctCloseAccounts();
    EXPECT_EQ(acct_list_first(), nullptr);
    EXPECT_EQ(std::string(a->dir), "busy.act"); // still a live record
    // The close took the record off the list without freeing it, so TearDown can no longer reach
    // it. The test releases its connection data and filters first, then the record itself.
    a->fetch_count = 0;
    ConnectionFreeAcct(a);
    FilterListFree(a);
    StoreTest::free_account(a);
}

TEST_F(AcctLoadTest, TrashAgeing)
{
    AcctRecord* a = loaded("g.act");
    ASSERT_NE(a->trash, nullptr);
    time_t now = std::time(nullptr);
    struct Case
    {
        const char* name;
        time_t sent;
        int year;
        // With a limit of 3 days, the message sent 4 days ago goes and the one from yesterday
        // stays. A date 3 days ahead goes as well, and so does the year 1899 although its sent
        // time is only a day old.
        bool erased;
    } cases[] = {{"00000001.msg", now - 4 * 86400, 2026, true},
                 {"00000002.msg", now - 86400, 2026, false},
                 {"00000003.msg", now + 3 * 86400, 2026, true},
                 {"00000004.msg", now - 86400, 1899, true}};
    for (const Case& c : cases)
    {
        MessageRecord* m = add(a->trash, c.name);
        message_set_sent_time(m, c.sent);
        // The year is set apart from the sent time so that the fourth case can make the two
        // disagree.
        m->list_date.year = (USHORT)c.year;
    }
    a->empty_trash = 1;
    a->days = 3;
    AcctDeleTrash(a);
    std::set<std::string> left;
    for (const Case& c : cases)
        if (!c.erased)
            left.insert(c.name);
    EXPECT_EQ(files(a->trash), left);
    // The index must lose the same messages as the directory; a multiset also shows an entry
    // listed twice.
    EXPECT_EQ(index_names(a->trash), std::multiset<std::string>(left.begin(), left.end()));
    // With 0 days even yesterday's message, the one survivor, is erased.
    a->days = 0;
    AcctDeleTrash(a);
    EXPECT_TRUE(files(a->trash).empty());
}

TEST_F(AcctLoadTest, ClassifierMaintenanceCounter)
{
    AcctRecord* a = loaded("c.act");
    g_global.classifier_update_frequency = 0;
    g_global.classifier_update_count = 1;
    // With frequency 0 the counter runs from 1 to 0 and then to -1, where it stays however often
    // the call is repeated.
    for (int expected : {0, -1, -1})
    {
        AcctBogoDbMaintenance();
        EXPECT_EQ(g_global.classifier_update_count, expected);
    }
    g_global.classifier_update_frequency = 3;
    // One call is enough here: the counter of 1 runs out, the account's maintenance is done, and
    // the counter is loaded again with the frequency, 3.
    g_global.classifier_update_count = 1;
    a->bogo_enable = 1;
    UtilsStrReplace(&a->bogo_db, "spam-db");
    if (!a->train_stat[0])
        a->train_stat[0] = UtilsDataStatInit();
    UtilsDataStatAddSample(a->train_stat[0], 1.0);
    AcctBogoDbMaintenance();
    EXPECT_EQ(a->classify_maint_done, 1);
    EXPECT_EQ(g_global.classifier_update_count, 3);
}

} // namespace
