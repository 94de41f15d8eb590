// Receive processing with the account's incoming filters: a REXX receive exit, then filters
// that copy and move the message (matching on what the exit wrote), a filter that deletes it,
// one that asks for the server copy to go, and "Stop filtering".
#include "receive_fixture.h"
#include "store/filter.h"

// Each test builds a filter list on the account, drops a fetched file and runs
// MessageReceiveProcess, then compares the result bits, the record handed back, the server
// deletion flag and the folders. Filters are appended, so the order of the filter() calls is the
// order in the list. The IN_PRE mask puts a filter in the pass before the classifier, IN_POST in
// the one after it. The list is created once the base fixture has made the account and freed
// before that fixture is torn down.
class ReceiveFilterTest : public ReceiveTest
{
protected:
    void SetUp() override
    {
        ReceiveTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function. Without this check
        // the list would be created on an account that may be null.
        if (HasFatalFailure())
            return;
        FilterListCreate(acct);
        acct->filters.enabled = 1;
    }

    void TearDown() override
    {
        FilterListFree(acct);
        ReceiveTest::TearDown();
    }

    // A filter at the end of the list with one action: always matching, or a Subject term.
    FilterRecord* filter(int mask, int code, int number, const char* subject = nullptr)
    {
        FilterRecord* f = filter_alloc_record();
        UtilsStrReplace(&f->description, "test filter");
        f->mask = mask;
        f->type = subject ? FILTER_TYPE_SIMPLE : FILTER_TYPE_ALWAYS;
        if (subject)
        {
            UtilsStrReplace(&f->area[0], "Subject");
            UtilsStrReplace(&f->search[0], subject);
        }
        // What the number means depends on the code: a folder id for copy and move, while for
        // delete 1 limits it to the server copy.
        f->action_code[0] = code;
        f->action_number[0] = number;
        UtilsStrReplace(&f->action_text[0], "");
        FilterListAppend(acct, f);
        return f;
    }

    fs::path dir_of(const FolderRecord* f)
    {
        std::string p = f->path;
        std::replace(p.begin(), p.end(), '\\', '/');
        return store / p;
    }
};

TEST_F(ReceiveFilterTest, ExitThenCopyAndMoveFileTheMessageAsSpecified)
{
    // The exit closes the file after reading so that it can reopen it with replace, and closes it
    // again so that the new text is written out before processing goes on. It puts its own header
    // line ahead of the From line.
    rexx_exit("text = charin(file, 1, chars(file))\n"
              "call stream file, 'c', 'close'\n"
              "text = changestr('Subject: before', text, 'Subject: after the exit')\n"
              "call stream file, 'c', 'open write replace'\n"
              "call charout file, 'X-Exit: done' || '0d0a'x || text\n"
              "call stream file, 'c', 'close'");
    FolderRecord* archive = FolderCreateFolder(acct, nullptr, "Archive", 0);
    FolderRecord* work = FolderCreateFolder(acct, nullptr, "Work", 0);
    ASSERT_TRUE(archive && work);
    // Both match only what the exit made of the subject.
    filter(FILTER_MASK_IN_PRE, FILTER_ACT_COPY, archive->id, "after the exit");
    // The copy stands before the move, so the archive gets its message while the original is still
    // in the receiving folder.
    filter(FILTER_MASK_IN_PRE, FILTER_ACT_MOVE, work->id, "after the exit");
    filter(FILTER_MASK_IN_POST, FILTER_ACT_MOVE, acct->trash->id); // never reached

    std::string path = drop(incoming("before"));
    MessageRecord* rec = nullptr;
    int dele = 0;
    uint32_t r = MessageReceiveProcess(acct, path.c_str(), &rec, &dele);
    // Both 0x40 and 0x01 must be set; other bits are left open, apart from the top two checked
    // next.
    EXPECT_EQ(r & 0x41u, 0x41u) << std::hex << r;
    EXPECT_EQ(r & 0xC0000000u, 0u);
    EXPECT_EQ(PopReceiveCode(r), POP_GET_FILTERED);
    // Filing the message locally must not ask for the server copy to be deleted.
    EXPECT_EQ(dele, 0);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->folder, work);
    EXPECT_STREQ(rec->subject, "after the exit");

    auto work_files = msg_files(dir_of(work));
    auto archive_files = msg_files(dir_of(archive));
    ASSERT_EQ(work_files.size(), 1u);
    ASSERT_EQ(archive_files.size(), 1u);
    // Comparing names in both directions catches a file without an index line as well as an index
    // line without a file.
    EXPECT_EQ(index_names(dir_of(work)), work_files);
    EXPECT_EQ(index_names(dir_of(archive)), archive_files);
    for (const fs::path& p : {dir_of(work) / *work_files.begin(), dir_of(archive) / *archive_files.begin()})
    {
        std::string text = slurp(p);
        // rfind with position 0 can match only at the start, so this is a prefix test. A second
        // run of the exit would put two X-Exit lines there and fail it.
        EXPECT_EQ(text.rfind("X-Exit: done\r\nFrom: Ann", 0), 0u) << p;
        EXPECT_NE(text.find("Subject: after the exit\r\n"), std::string::npos) << p;
    }
    EXPECT_TRUE(msg_files(inbox).empty());
    EXPECT_TRUE(msg_files(dropbox).empty());
    EXPECT_TRUE(msg_files(store / "r.act" / "trash.fld").empty());
    EXPECT_EQ(count(acct->dropbox), 0);
    EXPECT_EQ(count(work), 1);
    EXPECT_EQ(count(archive), 1);
}

TEST_F(ReceiveFilterTest, DeletedByAFilterIsNotHandedBack)
{
    filter(FILTER_MASK_IN_PRE, FILTER_ACT_DELETE, 0);
    acct->true_del = 1;
    std::string path = drop(incoming("unwanted"));
    // The bogus non-null value shows that the call itself stores null when no message is left; it
    // is never dereferenced.
    MessageRecord* rec = reinterpret_cast<MessageRecord*>(1);
    uint32_t r = MessageReceiveProcess(acct, path.c_str(), &rec, nullptr);
    EXPECT_EQ(r & 0x81u, 0x81u) << std::hex << r;
    EXPECT_EQ(PopReceiveCode(r), POP_GET_DELETED);
    EXPECT_EQ(rec, nullptr);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(msg_files(inbox).empty());
    EXPECT_EQ(count(acct->dropbox), 0);
    EXPECT_EQ(count(acct->inbox), 0);
}

TEST_F(ReceiveFilterTest, ServerCopyDeletionIsRaisedNeverLowered)
{
    filter(FILTER_MASK_IN_POST, FILTER_ACT_DELETE, 1); // the server copy only
    std::string path = drop(incoming("drop it on the server"));
    MessageRecord* rec = nullptr;
    int dele = 0;
    uint32_t r = MessageReceiveProcess(acct, path.c_str(), &rec, &dele);
    // The flag went in as 0 and comes back as 1, yet the message is still received into the Inbox.
    EXPECT_EQ(dele, 1);
    EXPECT_EQ(PopReceiveCode(r), POP_GET_RECEIVED);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->folder, acct->inbox);

    // The old filter would set the flag by itself, so the second half needs an empty list.
    FilterListFree(acct);
    FilterListCreate(acct);
    acct->filters.enabled = 1;
    // The caller already wants the deletion. With no filter asking for it, code that assigned the
    // flag instead of raising it would return 0 here.
    dele = 1;
    path = drop(incoming("kept on the server"));
    MessageReceiveProcess(acct, path.c_str(), &rec, &dele);
    EXPECT_EQ(dele, 1);
}

TEST_F(ReceiveFilterTest, StopFilteringSkipsTheClassifierAndTheSecondPass)
{
    // Exit code 0 is the spam verdict, so a classifier run would show in the result bits and in
    // the marker file.
    classifier(0);
    filter(FILTER_MASK_IN_PRE, FILTER_ACT_STOP, 0);
    filter(FILTER_MASK_IN_POST, FILTER_ACT_MOVE, acct->trash->id);
    std::string path = drop(incoming("stop here"));
    MessageRecord* rec = nullptr;
    uint32_t r = MessageReceiveProcess(acct, path.c_str(), &rec, nullptr);
    EXPECT_EQ(r & 0x1000u, 0u);
    EXPECT_EQ(PopReceiveCode(r), POP_GET_RECEIVED);
    ASSERT_NE(rec, nullptr);
    // The Inbox rather than the trash shows that the second filter did not run.
    EXPECT_EQ(rec->folder, acct->inbox);
    EXPECT_FALSE(fs::exists(marker));
}
