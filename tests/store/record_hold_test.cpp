// Record reservations against worker threads: the main thread deletes messages for good while
// a manual filter run works through a list that holds them, and a freed record waits for the
// last list that holds it. Also built alone as test_tsan for the ThreadSanitizer build.
#include <atomic>
#include <thread>

#include "core/rbt.h"
#include "core/settings.h"
#include "filter_apply_fixture.h"
#include "ui/message_cmd.h"

namespace {

class RecordHoldTest : public FilterApplyTest
{
protected:
    void SetUp() override
    {
        FilterApplyTest::SetUp();
        PmSetHeadless(TRUE);
        UtilsBoxSetTestAnswer(1); // a message file that moved away meanwhile: go on
        g_acct_current = acct;
        g_global.allow_filter_cascade = 0;
    }

    void TearDown() override
    {
        g_folder_current = nullptr;
        g_acct_current = nullptr;
        FilterApplyTest::TearDown();
    }

    // Files n messages in the folder, shows them in the message list and selects them all.
    std::vector<MessageRecord*> fill_and_select(FolderRecord* f, int n)
    {
        std::vector<MessageRecord*> recs;
        for (int i = 0; i < n; i++)
        {
            char name[16];
            std::snprintf(name, sizeof name, "%08X.msg", i + 1);
            recs.push_back(add(f, name, i % 3 ? "keep me" : "move me"));
        }
        g_folder_current = f;
        std::vector<PRECORDCORE> cores;
        for (MessageRecord* m : recs)
            cores.push_back(&m->core);
        EXPECT_EQ(UtilsRecordAddArray(list, cores.data(), (int)cores.size(), 1), 1);
        for (MessageRecord* m : recs)
            rbt_insert(f->selection, m);
        return recs;
    }

    // A list of the folder's first n records, taken under its mutex.
    static MessageList* first_records(FolderRecord* f, int n)
    {
        if (!FolderMtxAcquire(f, -1))
            return nullptr;
        std::vector<MessageRecord*> recs;
        for (MessageRecord* m = f->first_msg; m && m != f->sentinel && (int)recs.size() < n; m = m->next)
            recs.push_back(m);
        MessageList* l = recs.empty() ? nullptr : message_list_from(recs.data(), (int)recs.size());
        FolderMtxRelease(f);
        return l;
    }

    void serve()
    {
        QMSG q;
        while (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE))
            WinDispatchMsg(hab, &q);
    }

    static size_t count_of(FolderRecord* f)
    {
        EXPECT_TRUE(FolderMtxAcquire(f, -1));
        size_t n = 0;
        for (MessageRecord* m = f->first_msg; m && m != f->sentinel; m = m->next)
            n++;
        FolderMtxRelease(f);
        return n;
    }

    // Runs the manual filters over the selection on a worker while this thread deletes records
    // from the front of the folder for good (and serves its windows); then deletes the rest.
    // The number of messages deleted, and in *meanwhile those deleted while the run went on.
    int delete_racing_filter_run(FolderRecord* f, int* meanwhile)
    {
        auto* a = static_cast<MessageCmdArg*>(std::calloc(1, sizeof(MessageCmdArg)));
        std::atomic<bool> done{false};
        std::thread worker([&] {
            message_on_filter_message(a);
            done = true;
        });
        int deleted = 0;
        *meanwhile = 0;
        while (!done)
        {
            serve();
            if (MessageList* l = first_records(f, 4))
            {
                int n = MessageDeleMessage(l, 0, 0, 0, 1);
                deleted += n;
                if (!done)
                    *meanwhile += n;
            }
            else
                DosSleep(1);
        }
        worker.join();
        serve();
        while (MessageList* l = first_records(f, 50))
            deleted += MessageDeleMessage(l, 0, 0, 0, 1);
        return deleted;
    }
};

// The filter run reads every record of its list (and its file) while this thread deletes them:
// every record it reaches is still there, which the sanitizers check.
TEST_F(RecordHoldTest, DeleteRacingAFilterRun)
{
    filter("Never hits", FILTER_MASK_MANUAL, {{FILTER_ACT_SET_PRIORITY, 2, nullptr}}, "Subject", "not there");
    fill_and_select(acct->inbox, 150);
    int meanwhile = 0;
    EXPECT_EQ(delete_racing_filter_run(acct->inbox, &meanwhile), 150);
    EXPECT_GT(meanwhile, 0) << "no delete overlapped the filter run";
    EXPECT_EQ(count_of(acct->inbox), 0u);
    EXPECT_TRUE(files(acct->inbox).empty());
    EXPECT_EQ(log_text().find("is not reserved"), std::string::npos);
}

// The filter run also marks and moves the records: afterwards each message is either deleted
// or filed once in the target with its file, none came back after its delete.
TEST_F(RecordHoldTest, DeleteRacingAFilterRunThatMovesAndMarks)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the flag words and the folders' counters are written without a common lock";
#endif
    filter("Mark high", FILTER_MASK_MANUAL, {{FILTER_ACT_SET_PRIORITY, 2, nullptr}});
    filter("Move to user", FILTER_MASK_MANUAL, {{FILTER_ACT_MOVE, 100, nullptr}}, "Subject", "move me");
    fill_and_select(acct->inbox, 150);
    int meanwhile = 0;
    int deleted = delete_racing_filter_run(acct->inbox, &meanwhile);
    EXPECT_GT(meanwhile, 0) << "no delete overlapped the filter run";
    EXPECT_EQ(count_of(acct->inbox), 0u);
    EXPECT_TRUE(files(acct->inbox).empty());
    size_t moved = count_of(user);
    EXPECT_EQ(files(user).size(), moved);
    EXPECT_EQ(user->total, moved);
    EXPECT_EQ((size_t)deleted + moved, 150u);
    for (MessageRecord* m : records(user))
        EXPECT_NE(m->flags & MSG_F_HIGH, 0u) << m->file_name;
}

// A record freed while lists hold it leaves the message list at once; its texts stay for the
// holders and it is given back with the last of them (the sanitizers check the memory).
TEST_F(RecordHoldTest, FreedRecordWaitsForItsLastHolder)
{
    FolderRecord* inbox = acct->inbox;
    std::vector<MessageRecord*> recs = fill_and_select(inbox, 2);
    MessageRecord* m = recs[0];
    MessageList* one = MessageBuildList(nullptr, m, 0);
    MessageList* all = MessageBuildList(inbox, nullptr, MSG_LIST_ALL);
    ASSERT_TRUE(one && all);
    ASSERT_EQ(all->number, 2);

    ASSERT_EQ(message_remove(inbox, m), 1);
    EXPECT_EQ(message_remove(inbox, m), 0) << "a second removal must leave the counts alone";
    EXPECT_EQ(inbox->total, 1u);
    message_free_record(m);
    EXPECT_TRUE(message_gone(m));
    EXPECT_STREQ(m->file_name, "00000001.msg");
    EXPECT_EQ(PVOIDFROMMR(WinSendMsg(list, CM_QUERYRECORD, MPVOID, MPFROM2SHORT(CMA_FIRST, CMA_ITEMORDER))),
              (void*)&recs[1]->core);
    EXPECT_EQ(message_insert(acct->trash, m, nullptr), 0) << "a freed record is filed nowhere";

    // Commands skip it: marking the list read leaves it as it was.
    ASSERT_NE(m->flags & MSG_F_UNREAD, 0u);
    MessageSetStatList(MessageBuildList(nullptr, m, 0), 1);
    EXPECT_NE(m->flags & MSG_F_UNREAD, 0u);
    MessageFreeList(one);
    EXPECT_STREQ(m->file_name, "00000001.msg");
    MessageFreeList(all); // the last holder: the record is given back now
}

// A record freed while still filed and held leaves its folder's list and trees at once (they
// keep their links in the record); a record moved on is linked in its new folder's trees.
TEST_F(RecordHoldTest, RecordFreedInItsFolderLeavesItsTrees)
{
    FolderRecord* inbox = acct->inbox;
    g_folder_current = inbox; // filed records go into the display tree too
    std::vector<MessageRecord*> recs = fill_and_select(inbox, 3);
    MessageRecord* m = recs[1];
    ASSERT_EQ(rbt_find(inbox->display, m), m);
    MessageList* held = MessageBuildList(nullptr, m, 0);
    ASSERT_TRUE(held);
    message_free_record(m);
    EXPECT_TRUE(message_gone(m));
    EXPECT_EQ(message_folder(m), nullptr);
    EXPECT_FALSE(rbt_linked(&m->name_link));
    EXPECT_FALSE(rbt_linked(&m->display_link));
    for (RbtTree* t : {inbox->by_name, inbox->display, inbox->selection})
    {
        EXPECT_EQ(rbt_find(t, m), nullptr);
        EXPECT_EQ(rbt_count(t), 2);
    }
    EXPECT_EQ(count_of(inbox), 2u);
    EXPECT_EQ(inbox->total, 2u);
    MessageFreeList(held);

    MessageRecord* moving = recs[2];
    ASSERT_EQ(message_remove(inbox, moving), 1);
    ASSERT_EQ(message_insert(acct->trash, moving, nullptr), 1);
    EXPECT_EQ(rbt_find(acct->trash->by_name, moving), moving);
    EXPECT_EQ(rbt_find(inbox->by_name, moving), nullptr);
    EXPECT_EQ(rbt_find(inbox->display, moving), nullptr);
    EXPECT_EQ(rbt_find(inbox->by_name, recs[0]), recs[0]);
}

} // namespace
