// The local pick-up: message files dropped into the account's pick-up directory are filed into
// the Inbox through receive processing, and a file leaves the pick-up directory only once it
// is filed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/pm/pm_dlg.h"
#include "pop3_accept_fixture.h"
#include "store/acct.h"
#include "store/acct_load.h"
#include "store/filter.h"
#include "store/folder_ops.h"
#include "transport/acct_dispatch.h"
#include "transport/local_fetch.h"

namespace fs = std::filesystem;

namespace {

// Held for each access to g_boxes, because the hook can be called from a pick-up thread while the
// test's own thread reads the list.
std::mutex g_boxes_mutex;
std::vector<std::string> g_boxes; // "title|text"

// A null title or text is stored as an empty string, since a std::string must not be built from a
// null pointer. The bar between the two is what boxes() matches on.
void capture_box(const char* title, const char* text)
{
    std::lock_guard<std::mutex> lk(g_boxes_mutex);
    g_boxes.push_back(std::string(title ? title : "") + "|" + (text ? text : ""));
}

// The subject goes into the Message-ID and the body as well, so two messages with different
// subjects differ in all three places. Tests call this again with the same subject to get the
// exact bytes they expect in the Inbox.
std::string message(const std::string& subject)
{
    return "From: sender@example.org\r\nTo: alice@mail.test\r\nSubject: " + subject + "\r\nMessage-ID: <" + subject +
           "@example.org>\r\n\r\nBody of " + subject + "\r\n";
}

} // namespace

// Tests drop files with put(), run the whole pick-up with fetch() or a single file with
// local_add_message(), and then compare what was filed (inbox_contents), what stayed (left), the
// status text and the boxes shown.
class LocalFetchTest : public FiledFetchTest
{
protected:
    fs::path pickup;

    void SetUp() override
    {
        FiledFetchTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so without this
        // check the lines below would go on with an account that may not be there.
        if (HasFatalFailure())
            return;
        pickup = store / "pickup";
        fs::create_directories(pickup);
        set(&acct->smtp_path, pickup.c_str());
        // The local pick-up is the one receive method switched on here; the last test adds POP3 to
        // see how the two share fetch_count.
        acct->recv_smtp = 1;
        acct->recv_pop3 = 0;
        PmSetHeadless(TRUE);
        PmSetBoxLogHook(capture_box);
        // Emptied last, so boxes from an earlier test or from the set-up are not counted.
        std::lock_guard<std::mutex> lk(g_boxes_mutex);
        g_boxes.clear();
    }

    void TearDown() override
    {
        // The wait has to come first: a pick-up thread that is still running uses the account and
        // the store, which the lines below take apart.
        wait_idle();
        PmSetBoxLogHook(utils_box_log_hook);
        // A test that stops at a failed ASSERT can leave its prepared answer or its made-up disk
        // figure behind, so both are reset here and not just in the test.
        UtilsBoxSetTestAnswer(-1);
        PlatTestSetDiskFree(false, 0);
        if (acct && acct->filters.first)
            FilterListFree(acct);
        FiledFetchTest::TearDown();
    }

    // A file in the pick-up directory, last written age seconds ago.
    fs::path put(const std::string& name, const std::string& data, int age = 60)
    {
        // The default age of 60 seconds makes the file look finished; an age of 0 makes it look as
        // if its writer were still busy.
        fs::path p = pickup / name;
        write_file(p, data);
        // The first entry is the access time, the second the modification time. They are set after
        // the write, because writing would move the modification time back to now.
        struct timespec times[2];
        clock_gettime(CLOCK_REALTIME, &times[0]);
        times[0].tv_sec -= age;
        times[1] = times[0];
        EXPECT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
        return p;
    }

    // Lists subdirectories, links and dot names too. The set gives a fixed order, which directory
    // iteration does not.
    std::set<std::string> left() const
    {
        std::set<std::string> out;
        for (auto& e : fs::directory_iterator(pickup))
            out.insert(e.path().filename().string());
        return out;
    }

    // The pick-up as its thread runs it (the thread's start sets the count).
    void fetch()
    {
        // Runs on the test's own thread, so the results are there on return. local_fetch takes the
        // count from 1 back to 0 itself, and both counts must be 0 after failed pick-ups as well
        // as good ones.
        acct->fetch_count = 1;
        local_fetch(acct);
        EXPECT_EQ(acct->fetch_count, 0);
        EXPECT_EQ(acct->receiving_count, 0);
    }

    bool wait_idle()
    {
        // Polls for at most 3000 x 10 ms = 30 seconds. The load is atomic because the pick-up
        // thread changes the count.
        for (int i = 0; i < 3000 && __atomic_load_n(&acct->fetch_count, __ATOMIC_SEQ_CST) > 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // A count of 0 is not enough, as the thread may still be finishing; the second wait covers
        // the thread itself.
        return acct->fetch_count == 0 && acct_fetch_threads_wait(acct, 30000);
    }

    std::string status() const { return acct->fetch_status; }

    std::vector<std::string> boxes(const std::string& title)
    {
        std::lock_guard<std::mutex> lk(g_boxes_mutex);
        std::vector<std::string> out;
        // The bar is part of the comparison, so the title must match in full: "Fetch Mail" does
        // not find "Fetch Mail Error|...".
        for (const std::string& b : g_boxes)
            if (b.compare(0, title.size() + 1, title + "|") == 0)
                out.push_back(b.substr(title.size() + 1));
        return out;
    }

    void filter(int code, int number, const char* subject)
    {
        // The list is created and enabled by the first call; later calls append, so filters stand
        // in the order the test adds them.
        if (!acct->filters.first)
        {
            FilterListCreate(acct);
            acct->filters.enabled = 1;
        }
        FilterRecord* f = filter_alloc_record();
        UtilsStrReplace(&f->description, "test filter");
        f->mask = FILTER_MASK_IN_PRE;
        f->type = FILTER_TYPE_SIMPLE;
        UtilsStrReplace(&f->area[0], "Subject");
        UtilsStrReplace(&f->search[0], subject);
        // One action per filter, in slot 0. The number is the action's argument, such as the
        // folder id for a move or the status to set.
        f->action_code[0] = code;
        f->action_number[0] = number;
        UtilsStrReplace(&f->action_text[0], "");
        FilterListAppend(acct, f);
    }
};

TEST_F(LocalFetchTest, FilesArePickedUpIntoTheInboxWithIndexEntries)
{
    put("one", message("one"));
    put("two.eml", message("two"));
    put("three.msg", message("three"));
    // Neither a directory nor a name that starts with a dot is picked up; both must still be there
    // afterwards.
    fs::create_directory(pickup / "subdir");
    put(".partial", message("hidden"));

    fetch();
    // The expected order is alphabetical, not the order in which the files were dropped.
    EXPECT_EQ(inbox_contents(), (std::vector<std::string>{message("one"), message("three"), message("two")}));
    EXPECT_EQ(left(), (std::set<std::string>{".partial", "subdir"}));
    EXPECT_TRUE(messages_in(dropbox).empty());
    // rfind with position 0 can match at the start only, so this tests that the text begins with
    // the words.
    EXPECT_EQ(status().rfind(" Last fetch: ", 0), 0u) << status();
    EXPECT_NE(status().find(" (3 new)"), std::string::npos) << status();

    // An empty pick-up: the last-fetch text without a count.
    fs::remove(pickup / ".partial");
    fetch();
    EXPECT_EQ(status().find("new"), std::string::npos) << status();
    EXPECT_EQ(inbox_records(), 3);
}

TEST_F(LocalFetchTest, NonMessagesArePassedOverOnlyWhenValidating)
{
    put("a", message("a"));
    put("b", message("b"));
    // Has no header lines, so it fails the validity test while a and b pass it.
    put("junk", "just some text\r\nwithout headers\r\n");
    acct->validate_rfc822 = 1;
    fetch();
    EXPECT_EQ(inbox_contents(), (std::vector<std::string>{message("a"), message("b")}));
    EXPECT_EQ(left(), (std::set<std::string>{"junk"}));
    EXPECT_NE(status().find(" (2 new)"), std::string::npos) << status();
    auto shown = boxes("Email Validity Test");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("junk"), std::string::npos) << shown[0];

    // The rejected file stays in place, so the next run meets it again and shows a second box.
    fetch(); // tested again, and again passed over
    EXPECT_EQ(boxes("Email Validity Test").size(), 2u);
    EXPECT_EQ(left(), (std::set<std::string>{"junk"}));

    acct->validate_rfc822 = 0; // taken as it is
    fetch();
    EXPECT_TRUE(left().empty());
    // The two valid messages plus the junk, which is filed like any other file once validation is
    // off.
    EXPECT_EQ(inbox_records(), 3);
}

TEST_F(LocalFetchTest, FileStillBeingWrittenOrALinkIsNotTaken)
{
    // Age 0: the modification time is now, which is too recent for the pick-up.
    put("fresh", message("fresh"), 0);
    fs::path outside = store / "private.txt";
    write_file(outside, message("private"));
    // The link's target is a complete message, so the file is refused for being a link and not for
    // its contents.
    fs::create_symlink(outside, pickup / "link");

    fetch();
    EXPECT_EQ(inbox_records(), 0);
    EXPECT_EQ(left(), (std::set<std::string>{"fresh", "link"}));
    EXPECT_EQ(status().find("new"), std::string::npos) << status();
    // The direct call refuses the link too, so the check does not depend on the directory walk in
    // local_fetch.
    EXPECT_EQ(local_add_message(acct, pickup.c_str(), "link"), LOCAL_ADD_NOT_TAKEN);
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(messages_in(dropbox).empty()) << "no claimed name is left behind";

    // Same name and same bytes, but dated 60 seconds back; the age alone makes the difference.
    put("fresh", message("fresh")); // the writer is done
    fetch();
    EXPECT_EQ(inbox_contents(), std::vector<std::string>{message("fresh")});
    EXPECT_EQ(left(), (std::set<std::string>{"link"}));
    EXPECT_EQ(slurp(outside), message("private"));
}

TEST_F(LocalFetchTest, FailuresKeepTheFileWhereItWas)
{
    fs::path p = put("mail", message("kept"));
    // Receive processing fails: the receive exit cannot start.
    acct->recv_exit = 1;
    set(&acct->rexx_recv, (store / "no such exit.cmd").c_str());
    // After a failed receive the file is back under its own name with its bytes unchanged, and no
    // working copy stays in the drop directory.
    EXPECT_EQ(local_add_message(acct, pickup.c_str(), "mail"), LOCAL_ADD_FAILED);
    EXPECT_EQ(slurp(p), message("kept"));
    EXPECT_TRUE(messages_in(dropbox).empty());
    fetch();
    EXPECT_EQ(left(), (std::set<std::string>{"mail"}));
    EXPECT_EQ(inbox_records(), 0);
    EXPECT_EQ(status().find("new"), std::string::npos) << "a failure is not new mail: " << status();
    acct->recv_exit = 0;

    // The user stops at the disk-space question.
    g_global.volume_min_space = 10;
    // 1 << 20 reports 1048576 bytes free, too little for the minimum set above, which brings up
    // the question; the prepared answer 1 then stops the pick-up.
    PlatTestSetDiskFree(true, 1ULL << 20);
    UtilsBoxSetTestAnswer(1);
    EXPECT_EQ(local_add_message(acct, pickup.c_str(), "mail"), LOCAL_ADD_NOT_TAKEN);
    EXPECT_EQ(slurp(p), message("kept"));
    EXPECT_TRUE(messages_in(dropbox).empty());
    PlatTestSetDiskFree(false, 0);

    // A file that does not exist is merely not taken, while an empty name or a null account counts
    // as a failure.
    EXPECT_EQ(local_add_message(acct, pickup.c_str(), "gone"), LOCAL_ADD_NOT_TAKEN);
    EXPECT_EQ(local_add_message(acct, pickup.c_str(), ""), LOCAL_ADD_FAILED);
    EXPECT_EQ(local_add_message(nullptr, pickup.c_str(), "mail"), LOCAL_ADD_FAILED);
    // With the obstacles gone the same file is filed at last, which shows that none of the
    // attempts above damaged it.
    EXPECT_EQ(local_add_message(acct, pickup.c_str(), "mail"), LOCAL_ADD_RECEIVED);
    EXPECT_EQ(inbox_contents(), std::vector<std::string>{message("kept")});
    EXPECT_TRUE(left().empty());
}

// The Inbox index is written once for the whole pick-up, and a pick-up file goes only after
// the write that lists its message: when the index cannot be written every file stays, the
// messages are known in the Inbox, and the user is told.
TEST_F(LocalFetchTest, FilesStayWhenTheInboxIndexCannotBeWritten)
{
    // The Inbox is in memory beforehand, so the new messages can be listed there even though the
    // index on disk cannot be written.
    FolderLoadFolderMessages(acct->inbox);
    ASSERT_TRUE(acct->inbox->loaded);
    put("one", message("one"));
    put("two", message("two"));
    // folder.bag cannot be replaced: a directory that is not empty stands in its place.
    fs::remove(inbox / "folder.bag");
    // The inner directory matters: a rename can replace an empty directory in some cases, but not
    // one with an entry in it.
    fs::create_directories(inbox / "folder.bag" / "x");
    fetch();
    EXPECT_EQ(left(), (std::set<std::string>{"one", "two"}));
    EXPECT_EQ(inbox_records(), 2);
    // One box for two files, because the failing index write is shared by the whole pick-up.
    EXPECT_EQ(boxes("Fetch Mail Error").size(), 1u);
    EXPECT_NE(log_text().find("[2] picked-up files stay in"), std::string::npos) << log_text();

    fs::remove_all(inbox / "folder.bag");
}

TEST_F(LocalFetchTest, ResultCodesFollowTheReceiveBits)
{
    // The cases fix an order of precedence. Either of the top two bits gives 0 whatever else is
    // set. Next, bit 0x1 gives 4 together with 0x80 or 0x20 (0x61 = 0x40 + 0x20 + 0x1), and
    // otherwise 2. Without 0x1, bit 0x8 gives 3. What remains gives 1, no bits at all included.
    struct Case
    {
        uint32_t bits;
        int code;
    } cases[] = {
        {0x80000000u, 0}, {0x40000000u, 0}, {0x80000081u, 0}, {0x81u, 4},    {0xA1u, 4},    {0x61u, 4},
        {0x41u, 2},       {0x1u, 2},        {0x1201u, 2},     {0x9u, 2},     {0x8u, 3},     {0x808u, 3},
        {0x800u, 1},      {0x1000u, 1},     {0x10u, 1},       {0x2u, 1},     {0x0u, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LocalReceiveCode(c.bits), c.code) << std::hex << c.bits;
}

TEST_F(LocalFetchTest, FilteredAndDeletedMessagesAreCountedApart)
{
    FolderRecord* work = FolderCreateFolder(acct, nullptr, "Work", 0);
    ASSERT_NE(work, nullptr);
    filter(FILTER_ACT_DELETE, 0, "unwanted");
    filter(FILTER_ACT_MOVE, work->id, "work");
    filter(FILTER_ACT_SET_STATUS, 3, "flagged");
    acct->true_del = 1;
    put("m1", message("unwanted"));
    put("m2", message("work"));
    put("m3", message("flagged"));
    put("m4", message("plain"));
    // The same code as for a file left alone, yet this file is gone: the filter deleted the
    // message. The code therefore does not tell whether the file still exists.
    EXPECT_EQ(local_add_message(acct, pickup.c_str(), "m1"), LOCAL_ADD_NOT_TAKEN);
    EXPECT_EQ(local_add_message(acct, pickup.c_str(), "m2"), LOCAL_ADD_FILTERED);
    EXPECT_EQ(local_add_message(acct, pickup.c_str(), "m3"), LOCAL_ADD_STATUS);
    EXPECT_EQ(local_add_message(acct, pickup.c_str(), "m4"), LOCAL_ADD_RECEIVED);
    EXPECT_TRUE(left().empty()) << "filed or deleted by a filter: gone from the pick-up directory";
    EXPECT_EQ(inbox_contents(), (std::vector<std::string>{message("flagged"), message("plain")}));
    // An empty folder's first_msg is its sentinel, which carries no message, so the subject is
    // read only when the two differ.
    EXPECT_EQ(work->first_msg != work->sentinel ? std::string(work->first_msg->subject) : "", "work");

    // Three files of which one a filter deletes: 2 new.
    put("n1", message("unwanted"));
    put("n2", message("second"));
    put("n3", message("third"));
    fetch();
    EXPECT_NE(status().find(" (2 new)"), std::string::npos) << status();
    EXPECT_TRUE(left().empty());
}

TEST_F(LocalFetchTest, SecondStartWhileOneRunsIsRefused)
{
    put("x", message("x"));
    // Stands in for a running fetch. No thread will lower it, so the test sets it back to 0
    // itself.
    acct->fetch_count = 1; // a fetch of either kind runs
    EXPECT_EQ(LocalFetchStartThread(acct), 0);
    EXPECT_EQ(AcctFetchMail(acct, 1), 0);
    // A refused start must leave the count alone; a raised count would never come down and would
    // block later fetches.
    EXPECT_EQ(acct->fetch_count, 1);
    EXPECT_EQ(left(), (std::set<std::string>{"x"}));

    acct->fetch_count = 0;
    acct->recv_pop3 = 1; // shares the count: the POP3 fetch is not started beside it
    // Both methods are on, but one start goes ahead, and the file below shows that it is the local
    // one.
    int tid = AcctFetchMail(acct, 1);
    EXPECT_GT(tid, 0);
    ASSERT_TRUE(wait_idle());
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the thread leaves the registry
    EXPECT_EQ(inbox_contents(), std::vector<std::string>{message("x")});
    EXPECT_TRUE(left().empty());
    EXPECT_EQ(LocalFetchStartThread(nullptr), 0);
}
