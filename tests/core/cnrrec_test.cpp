// Container-record helpers: insertion modes, removal with count checks and with free and
// redraw together, the mutex variants' bounded waits, emphasis, the pointer table, colours.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/cnrrec.h"
#include "core/sem.h"
#include "core/settings.h"
#include "platform/pm/pm.h"
#include "tests/platform/pm_tree_check.h"

namespace {

MRESULT EXPENTRY client_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

class CnrRecTest : public ::testing::Test
{
protected:
    HAB hab = 0;
    HMQ hmq = 0;
    HWND client = 0, cnr = 0;
    pmtest::WindowTreeGuard window_tree;

    void SetUp() override
    {
        window_tree.start();
        hab = WinInitialize(0);
        hmq = WinCreateMsgQueue(hab, 0);
        WinRegisterClass(hab, "CnrRecClient", client_proc, 0, 0);
        client = WinCreateWindow(HWND_DESKTOP, "CnrRecClient", "", 0, 0, 0, 400, 300, 0, HWND_TOP, 1, nullptr, nullptr);
        // A child of the client under the id UTILS_CNR_MESSAGES, because the emphasis test names
        // the container by that id and not by its handle.
        cnr = WinCreateWindow(client, WC_CONTAINER, "", 0, 0, 0, 400, 300, client, HWND_TOP, UTILS_CNR_MESSAGES,
                              nullptr, nullptr);
        ASSERT_TRUE(client && cnr);
        // Registers the client as the main window, through which UtilsRecordSetEmphasis finds the
        // container.
        UtilsSetMainWindow(0, client, nullptr);
    }
    void TearDown() override
    {
        window_tree.expect_consistent("the end of the test");
        // Withdrawn before the client is destroyed, so the helpers do not keep the handle of a
        // dead window.
        UtilsSetMainWindow(0, 0, nullptr);
        WinDestroyWindow(client);
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
        window_tree.expect_no_leaks();
    }
    // Allocates n records with 16 extra bytes each and lists them in chain order. They stay linked
    // through preccNextRecord and are not in the container until inserted.
    std::vector<PRECORDCORE> alloc(int n)
    {
        std::vector<PRECORDCORE> v;
        auto* r = (PRECORDCORE)WinSendMsg(cnr, CM_ALLOCRECORD, MPFROMLONG(16), MPFROMLONG(n));
        for (; r; r = r->preccNextRecord)
            v.push_back(r);
        return v;
    }
    // Reads the records back in item order. The query gives null after the last record and -1 on
    // an error, and both end the loop.
    std::vector<PRECORDCORE> order()
    {
        std::vector<PRECORDCORE> v;
        auto* r = (PRECORDCORE)WinSendMsg(cnr, CM_QUERYRECORD, nullptr, MPFROM2SHORT(CMA_FIRST, CMA_ITEMORDER));
        while (r && r != (PRECORDCORE)-1)
        {
            v.push_back(r);
            r = (PRECORDCORE)WinSendMsg(cnr, CM_QUERYRECORD, MPFROMP(r), MPFROM2SHORT(CMA_NEXT, CMA_ITEMORDER));
        }
        return v;
    }
};

TEST_F(CnrRecTest, CoreInitAndSync)
{
    RECORDCORE r{};
    r.ptlIcon.x = 5;
    r.flRecordAttr = CRA_SELECTED;
    r.pszText = (PSZ) "x";
    UtilsRecordCoreInit(&r);
    EXPECT_EQ(r.cb, sizeof(RECORDCORE));
    EXPECT_EQ(r.flRecordAttr, 0u);
    EXPECT_EQ(r.pszText, nullptr);
    // The initialisation clears attributes and texts but leaves the icon position alone.
    EXPECT_EQ(r.ptlIcon.x, 5);
    char text[] = "Inbox";
    r.pszIcon = text;
    r.hptrIcon = 77;
    UtilsRecordCoreSync(&r);
    // Compares pointers, not characters: the tree and name views share the icon text, so that text
    // must live as long as the record uses it.
    EXPECT_EQ(r.pszTree, text);
    EXPECT_EQ(r.pszName, text);
    EXPECT_EQ(r.hptrMiniIcon, 77u);
}

TEST_F(CnrRecTest, InsertModesAndAddArray)
{
    auto v = alloc(4);
    // alloc returns the records chained together. Cutting the link makes each insert below take a
    // single record.
    v[0]->preccNextRecord = nullptr;
    ASSERT_EQ(UtilsRecordInsert(cnr, v[0], nullptr, nullptr, 1, 1, 2), 1);
    v[1]->preccNextRecord = nullptr;
    ASSERT_EQ(UtilsRecordInsert(cnr, v[1], nullptr, nullptr, 1, 1, 3), 1); // mode 3 without after: front
    v[2]->preccNextRecord = nullptr;
    // With v[1] given as the record to follow, mode 3 inserts behind it. The order grows from v0
    // to v1, v0 and then to v1, v2, v0.
    ASSERT_EQ(UtilsRecordInsert(cnr, v[2], nullptr, v[1], 1, 1, 3), 1);
    EXPECT_EQ(order(), (std::vector<PRECORDCORE>{v[1], v[2], v[0]}));
    PRECORDCORE one[] = {v[3]};
    EXPECT_EQ(UtilsRecordAddArray(cnr, one, 1, 1), 1);
    // The array goes in front of the records already there.
    EXPECT_EQ(order().front(), v[3]);
    EXPECT_EQ(UtilsRecordAddArray(0, one, 1, 1), 0);
    EXPECT_EQ(UtilsRecordAddArray(cnr, one, 0, 1), 0);
    EXPECT_EQ(UtilsRecordInsert(cnr, nullptr, nullptr, nullptr, 1, 1, 2), 0);
}

TEST_F(CnrRecTest, AddArrayKeepsTheArrayOrderInBothInsertModes)
{
    // The flag switches between two ways of inserting, and both must give the same order. It is a
    // global setting, so it is restored at the end.
    int saved = g_global.os_warp3;
    for (int warp3 : {0, 1})
    {
        g_global.os_warp3 = warp3;
        // A count of 0 with CMA_FREE removes and frees the container's whole contents, so the
        // second round starts empty.
        WinSendMsg(cnr, CM_REMOVERECORD, MPVOID, MPFROM2SHORT(0, CMA_FREE));
        auto v = alloc(2);
        ASSERT_EQ(UtilsRecordInsert(cnr, v[0], nullptr, nullptr, 2, 1, 2), 1);
        auto sorted = alloc(3);
        ASSERT_EQ(UtilsRecordAddArray(cnr, sorted.data(), 3, 1), 1);
        // Putting the array in front one record after the other from its start would give
        // sorted[2], sorted[1], sorted[0]. The expected order rules that out.
        EXPECT_EQ(order(), (std::vector<PRECORDCORE>{sorted[0], sorted[1], sorted[2], v[0], v[1]})) << warp3;
    }
    g_global.os_warp3 = saved;
}

TEST_F(CnrRecTest, RemoveChecksCountAndNeverRedrawsFreedRecords)
{
    auto v = alloc(3);
    ASSERT_EQ(UtilsRecordInsert(cnr, v[0], nullptr, nullptr, 3, 1, 2), 1);
    // Repeats two records to reach a count of 5 while the container holds 3. The call is refused
    // as a whole, and the three records stay.
    std::vector<PRECORDCORE> five = {v[0], v[1], v[2], v[0], v[1]};
    EXPECT_EQ(UtilsRecordRemove(cnr, five.data(), 5, 1, 1), 0);
    EXPECT_EQ(order().size(), 3u);
    // Free and redraw together: the records are gone and nothing reads them afterwards (the
    // sanitizer would see it).
    PRECORDCORE two[] = {v[0], v[1]};
    EXPECT_EQ(UtilsRecordRemove(cnr, two, 2, 1, 1), 1);
    EXPECT_EQ(order(), (std::vector<PRECORDCORE>{v[2]}));
    PRECORDCORE last[] = {v[2]};
    // With 0 as the last argument the record leaves the container but is not freed. It then
    // belongs to the caller, who releases it with CM_FREERECORD below.
    EXPECT_EQ(UtilsRecordRemove(cnr, last, 1, 1, 0), 1);
    EXPECT_TRUE(order().empty());
    EXPECT_TRUE(WinSendMsg(cnr, CM_FREERECORD, MPFROMP(last), MPFROMLONG(1)));
}

TEST_F(CnrRecTest, MutexVariantsGiveUpAfterTheirWait)
{
    SemRecord* m = nullptr;
    ASSERT_EQ(MutexCreate(&m, nullptr), SEM_RC_DONE);
    std::atomic<bool> held{false}, done{false};
    // A second thread owns the mutex, so the call on the test's own thread has to wait for it.
    std::thread holder([&] {
        MutexAcquire(m, -1);
        held = true;
        while (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        MutexRelease(m);
    });
    // Goes on only once the holder really has the mutex. Otherwise the tested call could get it
    // first and succeed.
    while (!held)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto v = alloc(1);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(UtilsRecordAddArrayMtx(cnr, v.data(), 1, 1, m), 0);
    auto waited = std::chrono::steady_clock::now() - t0;
    // Checks just a lower bound, with some slack, so a busy machine that waits longer does not
    // fail the test.
    EXPECT_GE(waited, std::chrono::milliseconds(1900));
    EXPECT_TRUE(order().empty());
    done = true;
    // After the join the mutex is certainly free, so the calls below can succeed.
    holder.join();
    // The same record can be added now because the call that timed out left it outside the
    // container.
    EXPECT_EQ(UtilsRecordAddArrayMtx(cnr, v.data(), 1, 1, m), 1);
    EXPECT_EQ(UtilsRecordUpdateArrayMtx(cnr, v.data(), 1, 1, m), 1);
    EXPECT_EQ(UtilsRecordRemoveArrayMtx(cnr, v.data(), 1, 1, 1, m), 1);
    MutexClose(m);
}

TEST_F(CnrRecTest, EmphasisThroughTheMainClientsChild)
{
    auto v = alloc(1);
    ASSERT_EQ(UtilsRecordInsert(cnr, v[0], nullptr, nullptr, 1, 1, 2), 1);
    EXPECT_EQ(UtilsRecordSetEmphasis(UTILS_CNR_MESSAGES, 0, v[0], CRA_SOURCE, 1), 1);
    EXPECT_TRUE(v[0]->flRecordAttr & CRA_SOURCE);
    EXPECT_EQ(UtilsRecordSetEmphasis(UTILS_CNR_MESSAGES, 0, v[0], CRA_SOURCE, 0), 1);
    EXPECT_FALSE(v[0]->flRecordAttr & CRA_SOURCE);
    // A null record is accepted and also reports 1.
    EXPECT_EQ(UtilsRecordSetEmphasis(UTILS_CNR_MESSAGES, 0, nullptr, CRA_SOURCE, 1), 1);
}

TEST(CnrRecPlain, PointerSlotsAndColours)
{
    // The slot in use at the start depends on what ran before, so its value is not checked.
    // Setting slot 1 gives the following calls a known predecessor.
    int before = UtilsSetMousePointer(1);
    int was = UtilsSetMousePointer(UTILS_POINTER_WAIT);
    EXPECT_EQ(was, 1);
    EXPECT_EQ(WinQueryPointer(HWND_DESKTOP), OSWinPointerTable[UTILS_POINTER_WAIT].pointer);
    EXPECT_EQ(OSWinPointerTable[UTILS_POINTER_WAIT].system_id, 3);
    // The slot number is not the system pointer's id: slot 10 holds id 18.
    EXPECT_EQ(OSWinPointerTable[10].system_id, 18);
    // Each call returns the slot it replaces, so a caller can show the wait pointer and afterwards
    // pass the old slot back.
    EXPECT_EQ(UtilsSetMousePointer(was), UTILS_POINTER_WAIT);
    EXPECT_EQ(WinQueryPointer(HWND_DESKTOP), OSWinPointerTable[1].pointer);
    (void)before;
    UtilsRgb rgb{};
    // Red is the high byte and blue the low one: 0x123456 splits into 0x12, 0x34 and 0x56. The way
    // back to the same number also covers green.
    UtilsLongToRgb(&rgb, 0x123456);
    EXPECT_EQ(rgb.blue, 0x56);
    EXPECT_EQ(rgb.red, 0x12);
    EXPECT_EQ(UtilsRgbToLong(&rgb), 0x123456u);
    UtilsPresParams p{};
    EXPECT_EQ(UtilsPresParamsReset(&p), &p);
    EXPECT_STREQ(p.font, "");
    // The reset stores an empty string on the heap, and whoever holds the structure has to free
    // it.
    std::free(p.font);
    EXPECT_EQ(UtilsPresParamsReset(nullptr), nullptr);
}

} // namespace
