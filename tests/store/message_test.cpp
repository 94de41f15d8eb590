// Message records: the status table, folder-bound bits, unread counts, insert and remove,
// creation from a message file.
#include "store_fixture.h"

namespace {

// Each test gets a fresh account and builds its own folders in it. Folders made through folder()
// are released in TearDown; a record that a test takes out of its folder is the test's own to
// free.
class MessageTest : public StoreTest
{
protected:
    AcctRecord* acct = nullptr;
    std::vector<FolderRecord*> folders;

    void SetUp() override
    {
        StoreTest::SetUp();
        acct = make_account("m.act");
    }
    void TearDown() override
    {
        for (FolderRecord* f : folders)
        {
            // The folder's contents are deleted through its record, so this must come before the
            // record itself is freed.
            folder_delete_folder_data(f, 0);
            folder_free_record(f);
        }
        StoreTest::TearDown();
    }
    FolderRecord* folder(const char* path, int id)
    {
        FolderRecord* f = make_folder(acct, path, id);
        // Marks the index as loaded while it is still empty, so a test starts from a folder with
        // no messages.
        f->loaded = 1;
        folders.push_back(f);
        return f;
    }
    MessageRecord* add(FolderRecord* f, const char* file, uint32_t flags)
    {
        // Passing header data and no path creates the record without a message file on disk. The
        // file name set below is only text.
        HeaderInfo info{};
        info.subject = (char*)"s";
        info.priority = 2;
        MessageRecord* m = MessageCreateMessage(f, nullptr, &info);
        message_set_text(m, &m->file_name, file);
        message_set_text(m, &m->size_text, "1.0K");
        // The flags must be in place before the insert, which reads them to count unread messages
        // and to apply the Trash rule. Set afterwards, an unread bit would be missing from the
        // folder's count.
        m->flags = flags;
        MessageInsert(f, m);
        return m;
    }
};

TEST_F(MessageTest, StatusCodesSetFlagsIconsAndStoredCode)
{
    // from holds the flags before the call and flags those after it. stored is the code kept in
    // the record, which can differ from the code passed: 102 is stored as 11, and 104 as 101. Code
    // 106 swaps 0x80 for 0x100 and leaves 0x1 alone, so 0x81 becomes 0x101. Code 2 gives icon 20,
    // or 21 when 0x8 is set. The unknown codes -1 and 7 leave the flags unchanged.
    struct Case
    {
        int code;
        uint32_t from, flags;
        int icon, stored;
    } cases[] = {
        {0, 0x0, 0x1, 16, 0},       {1, 0x1, 0x0, 17, 1},        {2, 0x1, 0x200, 20, 2},
        {10, 0x4, 0x9, 27, 10},     {11, 0x1, 0x8, 26, 11},      {100, 0x8, 0x5, 29, 100},
        {101, 0x9, 0x4, 28, 101},   {102, 0x4, 0x8, 26, 11},     {103, 0xC, 0x0, 17, 1},
        {104, 0x0, 0x4, 28, 101},   {105, 0x180, 0x0, 17, 1},    {106, 0x81, 0x101, 32, 106},
        {107, 0x100, 0x80, 31, 107}, {109, 0x0, 0x2000, 17, 1},  {110, 0x2000, 0x0, 17, 1},
        {-1, 0x1, 0x1, 16, 0},      {7, 0x1, 0x1, 16, 0},        {2, 0x8, 0x208, 21, 2},
    };
    FolderRecord* inbox = folder("m.act\\inbox.fld", FOLDER_ID_INBOX);
    for (const Case& c : cases)
    {
        MessageRecord* m = add(inbox, "0F000001.msg", c.from);
        message_set_status(m, c.code, 0);
        EXPECT_EQ(m->flags, c.flags) << c.code;
        EXPECT_EQ(m->status_icon_number, c.icon) << c.code;
        EXPECT_EQ(m->status, c.stored) << c.code;
        EXPECT_EQ(m->status_icon, IconsGet(c.icon));
        // The record must leave the folder's list before it is freed, or the folder would keep a
        // dangling pointer. It also lets the next case reuse the same file name.
        message_remove(inbox, m);
        message_free_record(m);
    }
}

TEST_F(MessageTest, FolderBoundBitsAndUnreadCount)
{
    FolderRecord* sent = folder("m.act\\sent.fld", FOLDER_ID_SENT);
    MessageRecord* m = add(sent, "0F000002.msg", MSG_F_UNREAD | MSG_F_HIGH | MSG_F_DRAFT | MSG_F_QUEUED);
    EXPECT_EQ(sent->unread, 1u);
    // Code 3 in the Sent folder clears the unread, draft and queued bits and sets the sent bit.
    // The high bit is independent of the status and survives.
    message_set_status(m, 3, 0);
    EXPECT_EQ(m->flags, MSG_F_SENT | MSG_F_HIGH);
    EXPECT_EQ(m->status_icon_number, 24);
    EXPECT_EQ(sent->unread, 0u); // the unread bit went with the code, and so does the count
    // The status change has to mark the folder dirty, since its saved index no longer matches the
    // record.
    EXPECT_EQ(sent->dirty, 1);
    // The message is already read, so marking it read again must not lower the count a second
    // time, which would take it below zero.
    message_set_status(m, 1, 0);
    EXPECT_EQ(sent->unread, 0u);

    FolderRecord* inbox = folder("m.act\\inbox.fld", FOLDER_ID_INBOX);
    MessageRecord* d = add(inbox, "0F000003.msg", 0);
    message_set_status(d, 4, 0);
    EXPECT_EQ(d->status_icon_number, 18);
    message_set_status(d, 1, 0);
    EXPECT_EQ(d->flags & MSG_F_DRAFT, 0u); // the Inbox keeps no draft bit
    message_set_status(d, 0, 0);
    // Repeating the unread code must not count the message twice: the count follows changes of the
    // bit, not calls.
    message_set_status(d, 0, 0);
    EXPECT_EQ(inbox->unread, 1u);
}

// A container's message records are mini records; one without the style gives heap records
// rather than records whose fields would lie over a full record core.
TEST_F(MessageTest, ContainerRecordsAreMiniRecords)
{
    HWND full = WinCreateWindow(client, WC_CONTAINER, "", 0, 0, 0, 100, 100, client, HWND_TOP, 4322, nullptr, nullptr);
    ASSERT_TRUE(full);
    // Window 0 stands for the main list. The last container was created with style 0, so it lacks
    // the mini record style and its case expects a heap record.
    struct Case
    {
        HWND cnr;
        int8_t heap;
    } cases[] = {{0, 0}, {list, 0}, {full, 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.cnr);
        MessageRecord* m = message_alloc_record(c.cnr);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->heap_record, c.heap);
        if (!c.heap)
        {
            // The container fills in cb when it allocates a record, so this size proves that a
            // mini record was made. Heap records are left out of the check.
            EXPECT_EQ(m->core.cb, sizeof(MINIRECORDCORE));
        }
        // The same call frees both kinds of record, and it runs while the containers still exist.
        message_free_record(m);
    }
    WinDestroyWindow(full);
}

// A reserve of the main list (container 0) hands out records made a batch ahead, records of the
// main list with nothing recorded about their owner; its leftovers go back on release.
TEST_F(MessageTest, MainListReserveHandsOutBatchedRecords)
{
    // Three records are reserved but only two are taken before the release, so one is left over to
    // be given back.
    message_reserve_records(0, 3);
    MessageRecord* first = message_alloc_record();
    ASSERT_TRUE(first);
    // Made after the batch: a record taken from the reserve later lies before it.
    auto* between = (PRECORDCORE)WinSendMsg(
        list, CM_ALLOCRECORD, MPFROMLONG(sizeof(MessageRecord) - sizeof(MINIRECORDCORE)), MPFROMLONG(1));
    ASSERT_TRUE(between);
    MessageRecord* second = message_alloc_record();
    ASSERT_TRUE(second);
    // This relies on later allocations lying at higher addresses. Had the second record been
    // allocated on request, it would come after the one made in between.
    EXPECT_LT((void*)second, (void*)between);
    for (MessageRecord* m : {first, second})
    {
        EXPECT_EQ(m->heap_record, 0);
        EXPECT_EQ(m->core.cb, sizeof(MINIRECORDCORE));
        // A container links the records of a batch through this field. A record handed out must be
        // cut from that chain, or inserting it could drag its neighbours along.
        EXPECT_EQ(m->core.preccNextRecord, nullptr);
        EXPECT_EQ(m->extra, nullptr);
    }
    message_release_reserve();
    MessageRecord* after = message_alloc_record();
    ASSERT_TRUE(after);
    // With the reserve gone, allocation still works and gives a container record, not one from the
    // heap.
    EXPECT_EQ(after->heap_record, 0);
    for (MessageRecord* m : {first, second, after})
        message_free_record(m);
    // This record came straight from the container, so it goes back by message. CM_FREERECORD
    // expects an array of record pointers, hence the address of the pointer and a count of 1.
    EXPECT_TRUE(WinSendMsg(list, CM_FREERECORD, MPFROMP(&between), MPFROMLONG(1)));
}

TEST_F(MessageTest, InsertIntoTrashMarksReadAndRemovingTheLastClearsCounts)
{
    // The setting is read when a message is inserted, so it has to be on before the two unread
    // messages are added.
    acct->mark_trash_read = 1;
    FolderRecord* trash = folder("m.act\\trash.fld", FOLDER_ID_TRASH);
    acct->trash = trash;
    MessageRecord* a = add(trash, "0F000004.msg", MSG_F_UNREAD);
    MessageRecord* b = add(trash, "0F000005.msg", MSG_F_UNREAD);
    EXPECT_EQ(a->flags & MSG_F_UNREAD, 0u);
    EXPECT_EQ(trash->unread, 0u);
    EXPECT_EQ(trash->total, 2u);
    EXPECT_EQ(trash->first_msg, a);
    EXPECT_EQ(trash->last_msg, b);
    // Insertion appends, and the folder's order is linked through the record core itself.
    EXPECT_EQ(a->core.preccNextRecord, &b->core);
    EXPECT_EQ(message_remove(trash, a), 1);
    EXPECT_EQ(trash->total, 1u);
    EXPECT_EQ(message_remove(trash, b), 1);
    EXPECT_EQ(trash->total, 0u);
    EXPECT_EQ(trash->first_msg, nullptr);
    // The record is no longer in the folder, so a second removal returns 0 and changes nothing.
    // Removing does not free a record, which is why b can still be passed here and is freed below.
    EXPECT_EQ(message_remove(trash, b), 0);
    EXPECT_EQ(message_remove(nullptr, b), 0);
    message_free_record(a);
    message_free_record(b);
    // Clears the account's reference before TearDown frees the folder it points to.
    acct->trash = nullptr;
}

TEST_F(MessageTest, CreatedFromAFile)
{
    FolderRecord* f = folder("m.act\\inbox.fld", FOLDER_ID_INBOX);
    spill(store / "m.act/inbox.fld/0F000006.msg",
          "From: Ann <ann@example.org>\nTo: Bob <bob@example.org>\nSubject: =?utf-8?q?Gr=C3=BC=C3=9Fe?=\n"
          "Date: Tue, 05 Mar 2024 10:11:12 +0000\nMessage-ID: <id1@x>\nPriority: urgent\n\nBody\n");
    // With no header data passed, every field is taken from the headers of the file.
    MessageRecord* m = MessageCreateMessage(f, "m.act/inbox.fld/0F000006.msg", nullptr);
    ASSERT_TRUE(m);
    // The literal is split because a hex escape takes in all hex digits that follow it; joined,
    // the final e would become part of \x9f.
    EXPECT_STREQ(m->subject, "Gr\xc3\xbc\xc3\x9f" "e");
    EXPECT_STREQ(m->from_address, "ann@example.org");
    EXPECT_STREQ(m->from_name, "Ann");
    EXPECT_STREQ(m->file_name, "0F000006.msg");
    EXPECT_STREQ(m->msg_key, "<id1@x>");
    // Midnight UTC of that day is 1709596800, and 10:11:12 adds 36672 seconds.
    EXPECT_EQ(message_sent_time(m), 1709633472);
    EXPECT_EQ(m->index_valid, 1);
    EXPECT_EQ(m->flags & MSG_F_UNREAD, MSG_F_UNREAD);
    MessageInsert(f, m);
    // The returned path is allocated for the caller, who releases it with std::free.
    char* path = MessageFilefile(m, 1);
    ASSERT_TRUE(path);
    std::free(path);
    EXPECT_EQ(MessageCreateMessage(f, "m.act/inbox.fld/missing.msg", nullptr), nullptr);
    spill(store / "m.act/inbox.fld/empty.msg", "");
    // An empty file is refused just like a missing one, so callers must check for null before they
    // insert the result.
    EXPECT_EQ(MessageCreateMessage(f, "m.act/inbox.fld/empty.msg", nullptr), nullptr);
}

} // namespace
