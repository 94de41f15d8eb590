// Moving, copying and deleting messages between folders of two accounts: every message stays
// in exactly one folder and index, the Trash rules, and a full disk.
#include "move_fixture.h"

namespace {

class MessageMoveTest : public MoveTest
{
protected:
    AcctRecord* a = nullptr;
    AcctRecord* b = nullptr;

    void SetUp() override
    {
        MoveTest::SetUp();
        a = make_account("a.act", "A");
        b = make_account("b.act", "B");
        standard(a);
        standard(b);
        UtilsBoxSetTestAnswer(1);
    }

    // Every message name appears exactly once over all folders' files, and each folder's index
    // lists exactly its files.
    void expect_consistent(const std::vector<std::string>& names)
    {
        std::multiset<std::string> everywhere;
        for (FolderRecord* f : folders)
        {
            std::set<std::string> on_disk = files(f);
            std::multiset<std::string> listed = index_names(f);
            EXPECT_EQ(std::multiset<std::string>(on_disk.begin(), on_disk.end()), listed) << f->path;
            everywhere.insert(on_disk.begin(), on_disk.end());
            EXPECT_EQ(f->total, (uint32_t)records(f).size()) << f->path;
        }
        std::multiset<std::string> subjects;
        for (FolderRecord* f : folders)
            for (MessageRecord* m : records(f))
                subjects.insert(std::string(m->subject));
        EXPECT_EQ(subjects, std::multiset<std::string>(names.begin(), names.end()));
    }
};

TEST_F(MessageMoveTest, MoveBetweenAccountsKeepsEveryMessageOnce)
{
    add(a->inbox, "00000001.msg");
    MessageRecord* m2 = add(a->inbox, "00000002.msg");
    MessageRecord* m3 = add(a->inbox, "00000003.msg");
    save(a->inbox);
    // A file of the same name in the target gets the moved message a new unique name.
    add(b->inbox, "00000003.msg", "other");
    save(b->inbox);

    EXPECT_EQ(MessageMoveMessage(list_of({m2, m3}), a->inbox, b->inbox, 0), 1);
    EXPECT_EQ(files(a->inbox), (std::set<std::string>{"00000001.msg"}));
    EXPECT_EQ(files(b->inbox).size(), 3u);
    EXPECT_NE(std::string(m3->file_name), "00000003.msg");
    EXPECT_EQ(slurp(dir_of(b->inbox) / "00000003.msg"), message_text("other"));
    EXPECT_EQ(slurp(dir_of(b->inbox) / std::string(m3->file_name)), message_text("00000003.msg"));
    EXPECT_EQ(m3->folder, b->inbox);
    expect_consistent({"00000001.msg", "00000002.msg", "00000003.msg", "other"});

    // Source and target the same: nothing moves.
    EXPECT_EQ(MessageMoveMessage(list_of({m2}), b->inbox, b->inbox, 0), 1);
    EXPECT_EQ(m2->folder, b->inbox);
    EXPECT_EQ(MessageMoveMessage(nullptr, a->inbox, b->inbox, 0), 0);
}

TEST_F(MessageMoveTest, StatusByTargetFolder)
{
    struct Case
    {
        FolderRecord* AcctRecord::*target;
        int status;
    } cases[] = {{&AcctRecord::outbox, 108}, {&AcctRecord::drafts, 4}, {&AcctRecord::sent, 3}, {&AcctRecord::inbox, 0}};
    int n = 0;
    for (const Case& c : cases)
    {
        MessageRecord* m = add(b->inbox, "0000001" + std::to_string(n++) + ".msg");
        FolderRecord* target = c.target == &AcctRecord::inbox ? a->inbox : b->*c.target;
        ASSERT_EQ(MessageMoveMessage(list_of({m}), b->inbox, target, 0), 1);
        EXPECT_EQ(m->folder, target);
        EXPECT_EQ(m->status, c.status) << target->path;
    }
}

TEST_F(MessageMoveTest, CopyKeepsTheSourceAndFilesTheCopy)
{
    MessageRecord* d = add(a->drafts, "00000020.msg", "draft", 4);
    MessageRecord* m = add(a->inbox, "00000021.msg", "mail");
    save(a->drafts);
    save(a->inbox);
    EXPECT_EQ(MessageCopyMessage(list_of({d}), a->drafts, a->outbox), 1);
    EXPECT_EQ(MessageCopyMessage(list_of({m}), a->inbox, b->sent), 1);
    EXPECT_EQ(MessageCopyMessage(list_of({m}), a->inbox, a->inbox), 1); // a second copy beside it
    ASSERT_EQ(records(a->outbox).size(), 1u);
    EXPECT_EQ(records(a->outbox)[0]->status, 3);
    ASSERT_EQ(records(b->sent).size(), 1u);
    EXPECT_EQ(records(b->sent)[0]->status, 3);
    EXPECT_EQ(files(a->inbox).size(), 2u);
    expect_consistent({"draft", "draft", "mail", "mail", "mail"});
}

TEST_F(MessageMoveTest, DeleteGoesToTheTrashAndForGoodFromIt)
{
    MessageRecord* m1 = add(a->inbox, "00000031.msg");
    MessageRecord* m2 = add(a->inbox, "00000032.msg");
    MessageRecord* m3 = add(a->inbox, "00000033.msg");
    MessageRecord* keep = add(a->inbox, "00000034.msg");
    message_set_status(keep, 109, 0); // undeleteable
    save(a->inbox);

    // Three to the Trash, one of them undeleteable: two move.
    EXPECT_EQ(MessageDeleMessage(list_of({m1, m2, keep}), 0, 0, 0, 0), 3);
    EXPECT_EQ(m1->folder, a->trash);
    EXPECT_EQ(m2->folder, a->trash);
    EXPECT_EQ(keep->folder, a->inbox);
    expect_consistent({"00000031.msg", "00000032.msg", "00000033.msg", "00000034.msg"});

    // Inside the Trash a delete is for good.
    EXPECT_EQ(MessageDeleMessage(list_of({m1}), 0, 0, 0, 0), 1);
    EXPECT_EQ(files(a->trash), (std::set<std::string>{"00000032.msg"}));
    // The for-good flag (TRUEDEL) deletes outside the Trash too; undeleteable ones stay.
    EXPECT_EQ(MessageDeleMessage(list_of({m3, keep}), 0, 0, 0, 1), 1);
    EXPECT_EQ(files(a->inbox), (std::set<std::string>{"00000034.msg"}));
    expect_consistent({"00000032.msg", "00000034.msg"});
}

TEST_F(MessageMoveTest, DisappearedFileLeavesTheSource)
{
    MessageRecord* m = add(a->inbox, "00000041.msg");
    add(a->inbox, "00000042.msg");
    save(a->inbox);
    std::filesystem::remove(dir_of(a->inbox) / "00000041.msg");
    UtilsBoxSetTestAnswer(1);
    // The missing file is asked about (Yes goes on); the record stays until a re-index.
    EXPECT_EQ(MessageMoveMessage(list_of({m}), a->inbox, b->inbox, 0), 1);
    EXPECT_EQ(records(b->inbox).size(), 0u);
}

TEST_F(MessageMoveTest, FullDiskMoveAndCopyLeaveTheMessageWhereItWas)
{
    MessageRecord* m = add(a->inbox, "00000051.msg", "stays");
    save(a->inbox);
    save(b->inbox);
    std::string before_src = slurp(dir_of(a->inbox) / "folder.bag");
    std::string before_dst = slurp(dir_of(b->inbox) / "folder.bag");
    PlatTestSetDiskFull(true, 0);
    UtilsBoxSetTestAnswer(0);

    EXPECT_EQ(MessageMoveMessage(list_of({m}), a->inbox, b->inbox, 0), 1);
    EXPECT_EQ(m->folder, a->inbox);
    EXPECT_EQ(std::string(m->file_name), "00000051.msg");
    EXPECT_EQ(MessageCopyMessage(list_of({m}), a->inbox, b->inbox), 0);
    EXPECT_EQ(MessageDeleMessage(list_of({m}), 0, 0, 0, 0), 1); // to the Trash: refused the same way
    EXPECT_EQ(m->folder, a->inbox);
    PlatTestSetDiskFull(false, 0);

    EXPECT_EQ(slurp(dir_of(a->inbox) / "00000051.msg"), message_text("stays"));
    EXPECT_EQ(slurp(dir_of(a->inbox) / "folder.bag"), before_src);
    EXPECT_EQ(slurp(dir_of(b->inbox) / "folder.bag"), before_dst);
    EXPECT_TRUE(files(b->inbox).empty());
    EXPECT_TRUE(files(a->trash).empty());
    EXPECT_EQ(records(a->inbox).size(), 1u);
    expect_consistent({"stays"});
}

} // namespace

namespace {

TEST_F(MessageMoveTest, ExportSkipsMissingFilesAndAppends)
{
    MessageRecord* m1 = add(a->inbox, "00000061.msg", "first");
    MessageRecord* m2 = add(a->inbox, "00000062.msg", "second");
    MessageRecord* m3 = add(a->inbox, "00000063.msg", "third");
    std::filesystem::remove(dir_of(a->inbox) / "00000062.msg");
    std::string out = (store / "out.txt").string();
    a->view_full = 0;
    MessageList* all = list_of({m1, m2, m3});
    MessageList* one = list_of({m1});
    int written = message_export(all, out.c_str(), 0);
    all = MessageFreeList(all);
    ASSERT_EQ(written, 1);
    std::string text = slurp(out);
    EXPECT_NE(text.find("Body of first"), std::string::npos);
    EXPECT_EQ(text.find("Body of second"), std::string::npos);
    EXPECT_NE(text.find("Body of third"), std::string::npos);
    EXPECT_EQ(text.find("Subject:"), std::string::npos);
    a->view_full = 1;
    ASSERT_EQ(message_export(one, out.c_str(), 1), 1);
    std::string more = slurp(out);
    EXPECT_EQ(more.compare(0, text.size(), text), 0);
    EXPECT_NE(more.find("Subject: first", text.size()), std::string::npos);
    EXPECT_EQ(message_export(one, (store / "no" / "dir.txt").c_str(), 0), 0);
    MessageFreeList(one);

    // A text part has no final line end of its own (the one before the boundary is the
    // boundary's); the next message still starts on a line of its own.
    write_file(dir_of(a->inbox) / "00000064.msg",
               "From: a@x\nSubject: multi\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n"
               "--b\nContent-Type: text/plain\n\nBody of multi\n--b--\n");
    MessageRecord* m4 = FolderAddMessage(a->inbox, a->inbox->path, "00000064.msg", 0, 0);
    ASSERT_NE(m4, nullptr);
    a->view_full = 0;
    MessageList* two = list_of({m4, m1});
    ASSERT_EQ(message_export(two, out.c_str(), 0), 1);
    MessageFreeList(two);
    text = slurp(out);
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    EXPECT_EQ(text, "Body of multi\nBody of first\n");
}

} // namespace
