// Dropbox import at start-up: the question, Cancel, files that are not messages moved aside
// (never lost, never overwriting), messages handed to receive processing.
#include "bounce_fixture.h"
#include "store/acct_dropbox.h"

namespace {

struct Received
{
    AcctRecord* acct;
    std::string path;
    bool out_given, flag_given;
};
std::vector<Received> g_received;

uint32_t record_receive(AcctRecord* acct, const char* path, MessageRecord** out, int* delete_server)
{
    g_received.push_back({acct, path ? path : "", out != nullptr, delete_server != nullptr});
    return 0;
}

class DropboxTest : public BoxCaptureTest
{
protected:
    AcctRecord* acct = nullptr;

    void SetUp() override
    {
        BoxCaptureTest::SetUp();
        g_received.clear();
        acct = make_account("a.act", "Home");
        UtilsStrReplace(&acct->mail_store, store.c_str());
        UtilsStrReplace(&acct->dropbox_dir, "a.act\\dropbox");
        std::filesystem::create_directories(dropbox());
        AcctDropboxSetReceiveFn(record_receive);
    }
    void TearDown() override
    {
        AcctDropboxSetReceiveFn(nullptr);
        BoxCaptureTest::TearDown();
    }

    std::filesystem::path dropbox() { return store / "a.act" / "dropbox"; }
    std::filesystem::path rejected() { return store / "a.act" / "rejected"; }

    // Runs the import on a thread of its own, as the account loader starts it.
    void run() { run_thread(acct_check_dropbox_thread, acct); }
};

TEST_F(DropboxTest, NoMessageFileMeansNoQuestion)
{
    write_file(dropbox() / "notes.txt", "From: a@b.c\n\nnot a .msg\n");
    run(); // an empty reject directory is not made either
    EXPECT_TRUE(boxes("Unprocessed Messages").empty());
    EXPECT_TRUE(std::filesystem::exists(dropbox() / "notes.txt"));
    EXPECT_FALSE(std::filesystem::exists(rejected()));

    // A missing dropbox directory ends as quietly.
    std::filesystem::remove_all(dropbox());
    run();
    EXPECT_TRUE(boxes("Unprocessed Messages").empty());
}

TEST_F(DropboxTest, CancelLeavesEveryFileInPlace)
{
    write_file(dropbox() / "good.msg", message_text("g"));
    write_file(dropbox() / "bad.msg", "no headers here\n");
    PmTestAnswerBox("Unprocessed Messages", MBID_CANCEL);
    run();
    auto asked = boxes("Unprocessed Messages");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, "Messages are found in the Dropbox for Account [Home]. Process them now?");
    EXPECT_TRUE(g_received.empty());
    EXPECT_TRUE(std::filesystem::exists(dropbox() / "good.msg"));
    EXPECT_TRUE(std::filesystem::exists(dropbox() / "bad.msg"));
    EXPECT_TRUE(boxes("Invalid Message in Dropbox").empty());
    // The next start asks again.
    PmTestAnswerBox("Unprocessed Messages", MBID_CANCEL);
    run();
    EXPECT_EQ(boxes("Unprocessed Messages").size(), 2u);

    // A stop (shutdown) asked for while the question is open leaves them as well.
    acct->recv_stop = 1;
    run();
    EXPECT_EQ(boxes("Unprocessed Messages").size(), 3u);
    EXPECT_TRUE(g_received.empty());
    EXPECT_TRUE(std::filesystem::exists(dropbox() / "bad.msg"));
    EXPECT_EQ(acct->receiving_count, 0);
}

TEST_F(DropboxTest, MessagesGoToReceiveProcessingOthersAreMovedAside)
{
    write_file(dropbox() / "m1.msg", message_text("one"));
    write_file(dropbox() / "m2.MSG", "Reply-To: r@example.org\nSubject: x\n\nbody\n");
    std::string bad = "Subject: no sender\n\ntext\n";
    write_file(dropbox() / "bad.msg", bad);
    write_file(dropbox() / "keep.txt", "left alone");
    // A name the folder index could not hold is not filed as a message.
    write_file(dropbox() / "line\nbreak.msg", message_text("nl"));
    run();

    ASSERT_EQ(boxes("Unprocessed Messages").size(), 1u);
    std::set<std::string> paths;
    for (const Received& r : g_received)
    {
        EXPECT_EQ(r.acct, acct);
        EXPECT_FALSE(r.out_given);
        EXPECT_FALSE(r.flag_given);
        paths.insert(r.path);
    }
    std::string base = store.string() + "\\a.act\\dropbox\\";
    EXPECT_EQ(paths, (std::set<std::string>{base + "m1.msg", base + "m2.MSG"}));

    // Moved into the account's reject directory, whole, and named in the FYI box.
    EXPECT_FALSE(std::filesystem::exists(dropbox() / "bad.msg"));
    EXPECT_EQ(slurp(rejected() / "bad.msg"), bad);
    EXPECT_TRUE(std::filesystem::exists(rejected() / "line\nbreak.msg"));
    EXPECT_TRUE(std::filesystem::exists(dropbox() / "keep.txt"));
    auto fyi = boxes("Invalid Message in Dropbox");
    ASSERT_EQ(fyi.size(), 2u);
    std::string shown = "Invalid Message file (size: " + std::to_string(bad.size()) + " bytes) moved to [" +
                        store.string() + "\\a.act\\rejected\\bad.msg]";
    EXPECT_TRUE(fyi[0].text == shown || fyi[1].text == shown) << fyi[0].text << "\n" << fyi[1].text;
}

TEST_F(DropboxTest, ReceiveProcessingFilesTheMessagesInTheInbox)
{
    AcctDropboxSetReceiveFn(nullptr);
    FolderLoadAccountFolders(acct);
    FolderCreateSpecialFolders(acct);
    ASSERT_TRUE(acct->inbox && acct->dropbox);
    write_file(dropbox() / "one.msg", lines_crlf(message_text("one")));
    write_file(dropbox() / "two.msg", lines_crlf(message_text("two")));
    run();
    EXPECT_FALSE(std::filesystem::exists(dropbox() / "one.msg"));
    EXPECT_FALSE(std::filesystem::exists(dropbox() / "two.msg"));
    EXPECT_EQ(files(acct->inbox), (std::set<std::string>{"one.msg", "two.msg"}));
    EXPECT_EQ(index_names(acct->inbox), (std::multiset<std::string>{"one.msg", "two.msg"}));
    EXPECT_EQ(acct->receiving_count, 0);
}

TEST_F(DropboxTest, RejectsWithTheSameNameAreAllKept)
{
    std::filesystem::create_directories(rejected());
    write_file(rejected() / "bad.msg", "first\n");
    write_file(rejected() / "bad-1.msg", "second\n");
    write_file(dropbox() / "bad.msg", "third\n");
    run();
    EXPECT_EQ(slurp(rejected() / "bad.msg"), "first\n");
    EXPECT_EQ(slurp(rejected() / "bad-1.msg"), "second\n");
    EXPECT_EQ(slurp(rejected() / "bad-2.msg"), "third\n");
    EXPECT_FALSE(std::filesystem::exists(dropbox() / "bad.msg"));
    auto fyi = boxes("Invalid Message in Dropbox");
    ASSERT_EQ(fyi.size(), 1u);
    EXPECT_NE(fyi[0].text.find("(size: 6 bytes) moved to [" + store.string() + "\\a.act\\rejected\\bad-2.msg]"),
              std::string::npos);

    // Names without an extension and with a leading dot are numbered at the end.
    std::string target;
    write_file(store / "x", "x");
    write_file(rejected() / "x", "old");
    ASSERT_EQ(acct_dropbox_move_aside(acct, (store / "x").c_str(), &target), 0);
    EXPECT_EQ(slurp(rejected() / "x-1"), "x");
    EXPECT_EQ(slurp(rejected() / "x"), "old");
}

TEST_F(DropboxTest, AFailedMoveLeavesTheFileAndSaysSo)
{
    write_file(dropbox() / "bad.msg", "junk\n");
    // The reject directory cannot be made: a plain file stands in its place.
    write_file(rejected(), "in the way");
    run();
    EXPECT_EQ(slurp(dropbox() / "bad.msg"), "junk\n");
    auto fyi = boxes("Invalid Message in Dropbox");
    ASSERT_EQ(fyi.size(), 1u);
    EXPECT_EQ(fyi[0].text.rfind("Failed to move [" + store.string() + "\\a.act\\dropbox\\bad.msg] to [", 0), 0u)
        << fyi[0].text;
}

} // namespace
