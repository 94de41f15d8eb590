// Message lists: building them from record sets, dropping entries, the pop-up set, status
// changes over a list and the read command.
#include "list_fixture.h"

#include "store/folder_reindex.h"
#include "ui/message_read_cmd.h"

namespace {

// Four Inbox messages whose file names and subjects sort differently: by name a, b, c, d, by
// subject b (Alpha), d (Bravo), c (Charlie), a (Delta). A list in the wrong kind of order
// therefore cannot pass by chance.
class ListBuildTest : public ListTest
{
protected:
    FolderRecord* inbox = nullptr;
    MessageRecord *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr;

    void SetUp() override
    {
        // The base SetUp makes the account and its standard folders, so it has to run before
        // acct->inbox is used.
        ListTest::SetUp();
        inbox = acct->inbox;
        a = add(inbox, "a.msg", "Delta");
        b = add(inbox, "b.msg", "Alpha");
        c = add(inbox, "c.msg", "Charlie");
        d = add(inbox, "d.msg", "Bravo");
        ASSERT_TRUE(a && b && c && d);
    }
};

TEST_F(ListBuildTest, SetsInKeyOrderSkippingPendingRecords)
{
    d->flags |= MSG_F_PENDING;
    // Inserted in reverse, so the expected order a, b can come only from the key order of the set.
    // The pending d is left out of the list but stays in the set, which still counts 3.
    for (MessageRecord* m : {d, b, a})
        rbt_insert(inbox->selection, m);
    MessageList* l = MessageBuildList(inbox, nullptr, MSG_LIST_SELECTION);
    EXPECT_EQ(entries(l), (std::vector<MessageRecord*>{a, b}));
    // The head holds the number of entries and each later entry its position, counted from 2. Two
    // entries give 2, 2 and four give 4, 2, 3, 4.
    EXPECT_EQ(numbers(l), (std::vector<int>{2, 2}));
    MessageFreeList(l);
    EXPECT_EQ(rbt_count(inbox->selection), 3); // the selection stays

    // Pop-up set: listed, then emptied.
    rbt_insert(inbox->popup, c);
    rbt_insert(inbox->popup, a);
    l = MessageBuildList(inbox, nullptr, MSG_LIST_POPUP);
    EXPECT_EQ(entries(l), (std::vector<MessageRecord*>{a, c}));
    MessageFreeList(l);
    EXPECT_EQ(rbt_count(inbox->popup), 0);

    // The third set: listed; the pop-up set is emptied after it too.
    rbt_insert(inbox->source, b);
    rbt_insert(inbox->popup, c);
    l = MessageBuildList(inbox, nullptr, MSG_LIST_THIRD);
    EXPECT_EQ(entries(l), (std::vector<MessageRecord*>{b}));
    EXPECT_EQ(numbers(l), (std::vector<int>{1}));
    MessageFreeList(l);
    EXPECT_EQ(rbt_count(inbox->source), 1);
    EXPECT_EQ(rbt_count(inbox->popup), 0);

    // An empty set gives no list.
    EXPECT_EQ(MessageBuildList(inbox, nullptr, MSG_LIST_POPUP), nullptr);

    // One record: a list of it, whatever its bits and the option.
    l = MessageBuildList(nullptr, d, 1);
    // d still has MSG_F_PENDING from the start of the test, and option 1 is refused when no record
    // is given. Neither matters for a single record, and no folder is needed.
    EXPECT_EQ(entries(l), (std::vector<MessageRecord*>{d}));
    EXPECT_EQ(numbers(l), (std::vector<int>{1}));
    MessageFreeList(l);
}

TEST_F(ListBuildTest, AllRecordsByNameOrInDisplayOrderWhenShown)
{
    // The Inbox is not the current folder here, so the list follows the file names.
    MessageList* l = MessageBuildList(inbox, nullptr, MSG_LIST_ALL);
    EXPECT_EQ(entries(l), (std::vector<MessageRecord*>{a, b, c, d}));
    EXPECT_EQ(numbers(l), (std::vector<int>{4, 2, 3, 4}));
    MessageFreeList(l);

    // The shown folder, sorted by subject: the order of the message list.
    inbox->order[0] = 4;
    // Passing no folder means the current one, so this line supplies the folder as well as making
    // it the shown one, whose sort settings then decide the order.
    g_folder_current = inbox;
    l = MessageBuildList(nullptr, nullptr, MSG_LIST_ALL);
    EXPECT_EQ(entries(l), (std::vector<MessageRecord*>{b, d, c, a}));
    MessageFreeList(l);
    inbox->descending = 1;
    l = MessageBuildList(nullptr, nullptr, MSG_LIST_ALL);
    EXPECT_EQ(entries(l), (std::vector<MessageRecord*>{a, c, d, b}));
    MessageFreeList(l);
}

TEST_F(ListBuildTest, InvalidOptionsAndNoFolderGiveNoList)
{
    // Option 1 is accepted with a record, as the first test shows, but is invalid when a whole set
    // is asked for.
    for (int option : {0, 1, 6, -1})
        EXPECT_EQ(MessageBuildList(inbox, nullptr, option), nullptr) << option;
    g_folder_current = nullptr;
    EXPECT_EQ(MessageBuildList(nullptr, nullptr, MSG_LIST_ALL), nullptr);
    std::string log = log_text();
    EXPECT_NE(log.find("MessageBuildList: Invalid list option [1]"), std::string::npos);
    EXPECT_NE(log.find("MessageBuildList: Invalid list option [6]"), std::string::npos);
}

TEST_F(ListBuildTest, DropEntryAtHeadMiddleAndEnd)
{
    struct Case
    {
        int drop; // position of the entry dropped (0 the head), -1 an entry of another list
        std::vector<MessageRecord*> left;
        std::vector<int> numbers;
    };
    // Dropping one of four renumbers the rest: the head takes the new count 3 and the others 2 and
    // 3. An entry that is not in the list changes nothing, so the count stays 4.
    const Case cases[] = {
        {0, {b, c, d}, {3, 2, 3}},
        {2, {a, b, d}, {3, 2, 3}},
        {3, {a, b, c}, {3, 2, 3}},
        {-1, {a, b, c, d}, {4, 2, 3, 4}},
    };
    for (const Case& k : cases)
    {
        MessageList* l = MessageBuildList(inbox, nullptr, MSG_LIST_ALL);
        // This entry holds the same record as the head of l but is a different entry. The -1 case
        // thus shows that entries are matched by identity and not by their record.
        MessageList* other = MessageBuildList(nullptr, a, 0);
        MessageList* e = l;
        for (int i = 0; i < k.drop; i++)
            e = e->next;
        // The returned head must replace the old one, because dropping the first entry makes b the
        // head. The test does not use the dropped entry after this call.
        l = MessageListDropEntry(l, k.drop < 0 ? other : e);
        EXPECT_EQ(entries(l), k.left) << k.drop;
        EXPECT_EQ(numbers(l), k.numbers) << k.drop;
        MessageFreeList(l);
        MessageFreeList(other);
    }
    // The last entry: no list is left.
    MessageList* one = MessageBuildList(nullptr, a, 0);
    // Dropping the last entry returns null, so there is nothing left to free here.
    EXPECT_EQ(MessageListDropEntry(one, one), nullptr);
    EXPECT_EQ(MessageListDropEntry(nullptr, nullptr), nullptr);
}

TEST_F(ListBuildTest, ClearPopupSetTakesOffSourceEmphasis)
{
    show({a, b, c, d});
    g_folder_current = inbox;
    for (MessageRecord* m : {c, a})
    {
        // Membership in the pop-up set and the source emphasis are separate states, so both are
        // set by hand, and the clearing has to undo both.
        rbt_insert(inbox->popup, m);
        message_list_set_source(m, 1);
    }
    // Makes sure the emphasis was really set; otherwise the checks after the clearing would pass
    // without proving anything.
    ASSERT_TRUE(a->core.flRecordAttr & CRA_SOURCE);
    g_message_popup_active = 1;
    MessageClearPopupSet();
    EXPECT_FALSE(a->core.flRecordAttr & CRA_SOURCE);
    EXPECT_FALSE(c->core.flRecordAttr & CRA_SOURCE);
    EXPECT_EQ(rbt_count(inbox->popup), 0);
    EXPECT_EQ(g_message_popup_active, 0);

    // The end of the menu does the same in a thread of its own.
    rbt_insert(inbox->popup, b);
    message_list_set_source(b, 1);
    g_message_popup_active = 1;
    MessagePopupMenuEnd();
    // Waits up to about 5 seconds (500 times 10 ms) for the other thread. Messages are dispatched
    // meanwhile, because a message sent to a window of this thread is handled only when this
    // thread looks at its queue.
    for (int i = 0; i < 500 && g_message_popup_active; i++)
    {
        QMSG q;
        while (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE))
            WinDispatchMsg(hab, &q);
        DosSleep(10);
    }
    EXPECT_EQ(g_message_popup_active, 0);
    EXPECT_FALSE(b->core.flRecordAttr & CRA_SOURCE);
    EXPECT_EQ(rbt_count(inbox->popup), 0);
}

TEST_F(ListBuildTest, FirstSelectedByKeyOrder)
{
    g_folder_current = inbox;
    EXPECT_EQ(MessageFirstSelected(0), nullptr);
    // d goes in first, yet b is returned, so key order decides. Looking at the selection leaves
    // both records in it.
    rbt_insert(inbox->selection, d);
    rbt_insert(inbox->selection, b);
    EXPECT_EQ(MessageFirstSelected(0), b);
    EXPECT_EQ(rbt_count(inbox->selection), 2);
    rbt_insert(inbox->popup, c);
    rbt_insert(inbox->popup, d);
    g_message_popup_active = 1;
    // With 1 the pop-up set is asked instead. Unlike the selection it is used up by the call: d
    // goes along with c, and the active flag is cleared.
    EXPECT_EQ(MessageFirstSelected(1), c);
    EXPECT_EQ(rbt_count(inbox->popup), 0);
    EXPECT_EQ(g_message_popup_active, 0);
}

// ---------------------------------------------------------------------------------------------
// Status over a list

class ListStatusTest : public ListTest
{
protected:
    FolderRecord* inbox = nullptr;
    std::vector<MessageRecord*> msgs;

    void SetUp() override
    {
        ListTest::SetUp();
        inbox = acct->inbox;
        // Status 0 makes a message unread, so the folder starts with three unread ones.
        for (const char* n : {"x1.msg", "x2.msg", "x3.msg"})
            msgs.push_back(add(inbox, n, n, 0));
        // Gives the index on disk the same three unread records, so a later lower count there must
        // come from the status change.
        save(inbox);
        ASSERT_EQ(inbox->unread, 3u);
    }

    // The unread records of the folder's index on disk.
    int unread_on_disk()
    {
        // Loads the index into a second folder record with the same path, so the count comes from
        // the disk and not from the records the test has changed in memory.
        FolderRecord* again = make_folder(acct, inbox->path, FOLDER_ID_INBOX);
        folders.push_back(again);
        FolderLoadFolderMessages(again);
        int n = 0;
        for (MessageRecord* m : records(again))
            n += (m->flags & MSG_F_UNREAD) ? 1 : 0;
        // An index that loaded empty would also count no unread messages, so the number of records
        // is checked too.
        EXPECT_EQ(records(again).size(), 3u);
        return n;
    }
};

TEST_F(ListStatusTest, FolderNotShownGetsItsIndexWritten)
{
    record_container();
    EXPECT_EQ(MessageSetStatList(list_of(msgs), 1), nullptr);
    for (MessageRecord* m : msgs)
        EXPECT_FALSE(m->flags & MSG_F_UNREAD);
    EXPECT_EQ(inbox->unread, 0u);
    // The folder is not dirty and the index already has the new status when the call returns, so
    // no later save is needed. No redraw is seen because the folder is not the current one.
    EXPECT_EQ(inbox->dirty, 0);
    EXPECT_EQ(unread_on_disk(), 0);
    EXPECT_EQ(seen_count(CM_INVALIDATERECORD), 0);
    EXPECT_EQ(MessageSetStatList(nullptr, 1), nullptr);
}

TEST_F(ListStatusTest, ShownFolderRedrawsTheRecordsInOneCall)
{
    show(msgs);
    g_folder_current = inbox;
    inbox->order[0] = 2; // by date
    // Recording starts after show, so the rows it inserted are not counted.
    record_container();
    MessageSetStatList(list_of({msgs[0], msgs[2]}), 1);
    // Two changed messages must give one redraw with a record count of 2, not two redraws of one
    // record each. No row is removed, since a sort by date does not depend on the status.
    EXPECT_EQ(seen_count(CM_INVALIDATERECORD, 2), 1);
    EXPECT_EQ(seen_count(CM_REMOVERECORD), 0);
    EXPECT_EQ(inbox->unread, 1u);
    EXPECT_EQ(unread_on_disk(), 1);
    EXPECT_EQ(shown(), msgs);
}

TEST_F(ListStatusTest, ShownFolderSortedByStatusIsRefilled)
{
    SemRecord* rows_mutex = nullptr;
    ASSERT_EQ(MutexCreate(&rows_mutex, nullptr), SEM_RC_DONE);
    // Gives the refill a mutex for the rows. It is taken away again before it is closed at the end
    // of the test, so that no closed mutex stays registered.
    UtilsSetMainWindow(0, client, rows_mutex);
    show(msgs);
    g_folder_current = inbox;
    inbox->order[0] = 0; // by status: read before unread
    record_container();
    MessageSetStatList(list_of({msgs[2]}), 1);
    // A changed status can move the row when the list is sorted by it, and redrawing the record in
    // place would leave it where it was.
    EXPECT_EQ(seen_count(CM_INVALIDATERECORD, 1), 0);
    // Refilled: the rows were taken out and put back.
    EXPECT_GE(seen_count(CM_REMOVERECORD), 1);
    // Both lists are sorted by address, so the check is that no message was lost or doubled in the
    // refill, whatever order the rows now have.
    std::vector<MessageRecord*> now = shown();
    std::sort(now.begin(), now.end());
    std::vector<MessageRecord*> all = msgs;
    std::sort(all.begin(), all.end());
    EXPECT_EQ(now, all);
    EXPECT_EQ(unread_on_disk(), 2);
    UtilsSetMainWindow(0, client, nullptr);
    MutexClose(rows_mutex);
}

// ---------------------------------------------------------------------------------------------
// The read command

TEST_F(ListTest, ReadOpensByFolderAndMarksRead)
{
    MessageRecord* in = add(acct->inbox, "r1.msg", "In", 0);
    MessageRecord* out = add(acct->outbox, "r2.msg", "Out", 0);
    MessageRecord* draft = add(acct->drafts, "r3.msg", "Draft", 4);
    ASSERT_TRUE(in && out && draft);
    ASSERT_TRUE(out->flags & MSG_F_UNREAD);

    // An unread Outbox message: read, then opened as a composition.
    MessageReadMessage(out, 0);
    EXPECT_FALSE(out->flags & MSG_F_UNREAD);
    EXPECT_EQ(acct->outbox->unread, 0u);
    ASSERT_EQ(CompWinOpenCount(), 1);
    // The open composition is the one tied to this message record, not just any window.
    EXPECT_EQ(CompWinOpenHandle(0), message_comp_win(out));
    EXPECT_EQ(ReadWinOpenCount(), 0);

    // A draft: a composition too.
    MessageReadMessage(draft, 0);
    EXPECT_EQ(CompWinOpenCount(), 2);
    EXPECT_EQ(ReadWinOpenCount(), 0);

    // Any other message: a read window with the flag, activated when read again.
    MessageReadMessage(in, 7);
    EXPECT_FALSE(in->flags & MSG_F_UNREAD);
    ASSERT_EQ(ReadWinOpenCount(), 1);
    int flag = 0;
    EXPECT_EQ(ReadWinOpenMessage(0, &flag), in);
    EXPECT_EQ(flag, 7);
    EXPECT_NE(message_read_win(in), 0u);
    // The message already has a read window, so the count stays at 1.
    MessageReadMessage(in, 7);
    EXPECT_EQ(ReadWinOpenCount(), 1);
    EXPECT_EQ(CompWinOpenCount(), 2);
}

TEST_F(ListTest, ReadWithoutFileOpensNothing)
{
    MessageRecord* m = add(acct->inbox, "gone.msg", "Gone", 0);
    ASSERT_TRUE(m);
    // The record stays in the folder while its file is gone, so the read has to fail when it comes
    // to the file.
    std::filesystem::remove(dir_of(acct->inbox) / "gone.msg");
    MessageReadMessage(m, 0);
    MessageReadMessage(nullptr, 0);
    EXPECT_EQ(ReadWinOpenCount(), 0);
    EXPECT_EQ(CompWinOpenCount(), 0);
    // A message that could not be opened must not count as read.
    EXPECT_TRUE(m->flags & MSG_F_UNREAD);
    EXPECT_NE(log_text().find("MessageReadMessage"), std::string::npos);
}

TEST_F(ListTest, OnReadActsOnTheFirstPopupRecord)
{
    MessageRecord* m1 = add(acct->inbox, "p1.msg", "One", 1);
    MessageRecord* m2 = add(acct->inbox, "p2.msg", "Two", 1);
    g_folder_current = acct->inbox;
    // p2.msg goes in first, but p1.msg has the lower key and is the one opened. The set is empty
    // afterwards, so m2 is not opened by a later read.
    rbt_insert(acct->inbox->popup, m2);
    rbt_insert(acct->inbox->popup, m1);
    MessageOnReadMessage(1);
    ASSERT_EQ(ReadWinOpenCount(), 1);
    EXPECT_EQ(ReadWinOpenMessage(0, nullptr), m1);
    EXPECT_EQ(rbt_count(acct->inbox->popup), 0);
}

} // namespace
