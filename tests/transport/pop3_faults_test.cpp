// Misbehaving POP3 servers and interrupted fetches: ids given twice, counts that cannot be read,
// replies that never end or trickle in, and what a cut or killed fetch leaves behind. Each case
// ends with nothing lost, nothing filed twice where the server took the deletions, and the
// server's fault logged.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>

#include "pop3_accept_fixture.h"
#include "pop3_mailbox.h"
#include "store/acct_dropbox.h"
#include "store/acctdir.h"
#include "store/folder_reindex.h"

// Last: it brings terminal macros that clash with the display's names.
#include <sys/mount.h>

namespace fs = std::filesystem;

namespace {

std::string message(int i)
{
    std::string n = std::to_string(i);
    return "From: s" + n + "@example.org\r\nTo: alice@mail.test\r\nSubject: fault " + n + "\r\nMessage-ID: <f" + n +
           "@example.org>\r\n\r\nBody " + n + "\r\n.\r\n..x\r\n";
}

} // namespace

class FaultFetchTest : public FiledFetchTest
{
protected:
    Pop3Mailbox box;
    std::vector<std::string> originals;

    void fill(int count, const std::vector<std::string>& uidls = {})
    {
        for (int i = 1; i <= count; i++)
        {
            originals.push_back(message(i));
            box.Add(i <= (int)uidls.size() ? uidls[(size_t)i - 1] : "uid-" + std::to_string(i), message(i));
        }
        std::sort(originals.begin(), originals.end());
    }

    void start()
    {
        ASSERT_TRUE(box.Start());
        pop_server(box.port);
        acct->leave = 0;
        acct->timeout_recv = 2;
    }

    // Nothing lost: every message is in the Inbox or still on the server.
    void expect_nothing_lost()
    {
        std::vector<std::string> filed = inbox_contents();
        auto left = box.Box();
        for (const std::string& o : originals)
        {
            bool on_server = std::any_of(left.begin(), left.end(), [&](const auto& m) { return m.text == o; });
            EXPECT_TRUE(on_server || std::binary_search(filed.begin(), filed.end(), o)) << o.substr(0, 60);
        }
    }

    size_t count(const std::string& verb) const
    {
        size_t n = 0;
        for (const std::string& c : box.Commands())
            n += c.compare(0, verb.size(), verb) == 0;
        return n;
    }
};

// A server that gives one id to several messages: nothing is deleted that was not retrieved, and
// each such message is fetched by its number; the repeat is logged.
TEST_F(FaultFetchTest, RepeatedUniqueIdsAreFetchedByNumber)
{
    fill(6, {"same", "u2", "same", "u4", "u2", "same"});
    start();
    pop_fetch(acct);
    EXPECT_EQ(inbox_contents(), originals);
    EXPECT_TRUE(box.Box().empty());
    EXPECT_EQ(count("RETR"), 6u);
    EXPECT_NE(log_text().find("The server gives the unique id [same] to 3 messages"), std::string::npos);
    EXPECT_NE(neterr_log().find("The server gives the unique id [u2] to 2 messages"), std::string::npos);
}

// A repeated id that an earlier, uncommitted session recorded stands for no message: every
// message that bears it is fetched again rather than deleted unseen.
TEST_F(FaultFetchTest, RecordedIdGivenTwiceDeletesNothingUnseen)
{
    fill(4, {"dup", "u2", "dup", "u4"});
    start();
    ServerSnapEntry* e = nullptr;
    PopSnapEntryCreate(&e);
    std::free(e->id);
    e->id = UtilsStrdup("dup");
    acct->kept_list = e;
    acct->kept_count = 1;
    pop_fetch(acct);
    EXPECT_EQ(count("RETR"), 4u);
    EXPECT_EQ(inbox_contents(), originals);
    EXPECT_TRUE(box.Box().empty());
    EXPECT_EQ(acct->kept_list, nullptr);
}

// Receive files are made ahead of their messages: each message is received into a file of its
// own id's tag, also past messages deleted unseen (recorded earlier), skipped for their size
// or known only by number; nothing of the files made ahead is left.
TEST_F(FaultFetchTest, FilesMadeAheadCarryTheirOwnMessagesTags)
{
    const std::vector<std::string> uidls = {"same", "u2", "same", "u4", "u5", "u6", "u7"};
    fill(4, uidls);
    std::string big = message(5) + std::string(3000, 'x') + "\r\n";
    box.Add("u5", big);
    for (int i = 6; i <= 7; i++)
    {
        originals.push_back(message(i));
        box.Add(uidls[(size_t)i - 1], message(i));
    }
    std::sort(originals.begin(), originals.end());
    start();
    ServerSnapEntry* e = nullptr;
    PopSnapEntryCreate(&e);
    std::free(e->id);
    e->id = UtilsStrdup("u4"); // filed by a session whose deletions were not committed
    acct->kept_list = e;
    acct->kept_count = 1;
    acct->ignore = 1;
    acct->size = 2; // message 5 is above 2 KB
    std::vector<std::string> faults;
    box.quirk = [&](const std::string& line) {
        if (line.compare(0, 5, "RETR ") != 0)
            return std::string();
        // Received files (not empty) are of messages before k, files made ahead (empty) of k
        // and after; k's own is there.
        int k = std::stoi(line.substr(5));
        auto tag_of = [&](int j) {
            const std::string& id = uidls[(size_t)j - 1];
            return pop_receive_tag(id == "same" ? "" : id.c_str());
        };
        std::set<std::string> before, ahead;
        for (int j = 1; j <= (int)uidls.size(); j++)
            (j < k ? before : ahead).insert(tag_of(j));
        bool has_own = false;
        for (const std::string& name : FileDirListFiles(dropbox.c_str(), ".rcv"))
        {
            std::string tag = name.substr(name.find('.') + 1, name.rfind('.') - name.find('.') - 1);
            bool empty = fs::file_size(dropbox / name) == 0;
            has_own |= empty && tag == tag_of(k);
            if (!(empty ? ahead : before).count(tag))
                faults.push_back("RETR " + std::to_string(k) + ": " + (empty ? "an empty" : "a") +
                                 " receive file of tag " + tag);
        }
        if (!has_own)
            faults.push_back("RETR " + std::to_string(k) + ": no empty receive file of its own tag");
        return std::string();
    };
    pop_fetch(acct);
    EXPECT_EQ(faults, std::vector<std::string>{});
    std::vector<std::string> want;
    for (const std::string& o : originals)
        if (o != message(4))
            want.push_back(o);
    EXPECT_EQ(inbox_contents(), want);
    EXPECT_EQ(count("RETR"), 5u);
    ASSERT_EQ(box.Box().size(), 1u);
    EXPECT_EQ(box.Box()[0].text, big);
    std::error_code ec;
    EXPECT_EQ(std::distance(fs::directory_iterator(dropbox, ec), fs::directory_iterator()), 0);
}

// Counts after "+OK" that cannot be read are the server's error: the fetch ends, says so, and
// deletes nothing.
TEST_F(FaultFetchTest, UnreadableCountsAreServerErrors)
{
    struct Case
    {
        const char* command; // the command line whose reply is replaced
        const char* reply;
        const char* logged;  // the description in the error
    };
    const Case cases[] = {
        {"STAT", "+OK many 300\r\n", "the STAT command"},
        {"STAT", "+OK -3 300\r\n", "the STAT command"},
        {"STAT", "+OK\r\n", "the STAT command"},
        {"STAT", "+OK 3 99999999999999999999\r\n", "the STAT command"},
        {"LIST 2", "+OK 2 -100\r\n", "the LIST msgnum 1 command"},
        {"LIST 2", "+OK 2 big\r\n", "the LIST msgnum 1 command"},
        {"LIST 2", "+OK 3 100\r\n", "the LIST msgnum 1 command"},
        {"UIDL", "+OK\r\n1 u-1\r\nnonsense\r\n3 u-3\r\n.\r\n", "the UIDL command"},
        {"UIDL", "+OK\r\n-1 u-1\r\n.\r\n", "the UIDL command"},
        {"UIDL", "+OK\r\n1 u-1\r\n1 u-1b\r\n.\r\n", "the UIDL command"},
        {"UIDL", "+OK\r\n9 u-9\r\n.\r\n", "the UIDL command"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.command) + " -> " + c.reply);
        Pop3Mailbox peer;
        for (int i = 1; i <= 3; i++)
            peer.Add("u-" + std::to_string(i), message(i));
        std::string command = c.command, reply = c.reply;
        peer.quirk = [&](const std::string& line) { return line == command ? reply : std::string(); };
        ASSERT_TRUE(peer.Start());
        pop_server(peer.port);
        acct->leave = 0;
        acct->timeout_recv = 2;
        std::filesystem::remove(store / "test.act" / "acctnet.log");
        pop_fetch(acct);
        peer.Stop();
        EXPECT_EQ(peer.Box().size(), 3u) << "nothing deleted";
        std::vector<std::string> cmds = peer.Commands();
        EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "QUIT"), 0);
        EXPECT_EQ(std::string(acct->fetch_status).find("(0 new)"), std::string::npos) << acct->fetch_status;
        EXPECT_NE(neterr_log().find(std::string("The server's answer to ") + c.logged + " cannot be read"),
                  std::string::npos)
            << neterr_log();
        // What was filed before the fault is not fetched again.
        pop_server(box.port);
    }
    EXPECT_LE(inbox_contents().size(), 1u);
}

// A reply line without end is given up at the cap, and a server that trickles its reply one
// byte at a time is given up at the reply's deadline; both are logged.
TEST_F(FaultFetchTest, EndlessAndTricklingRepliesAreGivenUp)
{
    struct Case
    {
        std::string reply;
        int drip_ms;
        const char* logged;
    };
    const Case cases[] = {
        {"+OK " + std::string(3 * 1024 * 1024, 'x'), 0, "Protocol error: reply line too long"},
        {"+OK 3 300 and a great deal more text than anyone needs\r\n", 300, "the reply did not arrive in time"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.logged);
        Pop3Mailbox peer;
        peer.Add("u-1", message(1));
        std::string reply = c.reply;
        peer.quirk = [&](const std::string& line) { return line == "STAT" ? reply : std::string(); };
        peer.drip_ms = c.drip_ms;
        ASSERT_TRUE(peer.Start());
        pop_server(peer.port);
        acct->leave = 0;
        acct->timeout_recv = 1;
        std::filesystem::remove(store / "test.act" / "acctnet.log");
        auto t0 = std::chrono::steady_clock::now();
        pop_fetch(acct);
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        peer.Stop();
        EXPECT_LT(secs, 10.0);
        EXPECT_EQ(peer.Box().size(), 1u);
        EXPECT_NE(neterr_log().find(c.logged), std::string::npos) << neterr_log();
    }
    std::string log = log_text();
    EXPECT_NE(log.find("reply line longer than [1048576] characters; connection given up"), std::string::npos);
    EXPECT_NE(log.find("reply not complete in time"), std::string::npos);
}

// Message text keeps its own rules: a line of 3 MB arrives whole, byte for byte.
TEST_F(FaultFetchTest, LongMessageLineIsFiledWhole)
{
    std::string text = "Subject: long\r\nMessage-ID: <long@x>\r\n\r\n." + std::string(3 * 1024 * 1024 + 17, 'y') +
                       "\r\nend\r\n";
    box.Add("u-long", text);
    start();
    acct->timeout_recv = 30;
    pop_fetch(acct);
    std::vector<std::string> filed = inbox_contents();
    ASSERT_EQ(filed.size(), 1u);
    EXPECT_TRUE(filed[0] == text) << filed[0].size() << " vs " << text.size();
    EXPECT_TRUE(box.Box().empty());
}

// The ids of a session that ended before QUIT are on disk in acct.snp's own form (the count of
// the ids first) as each message is filed, are read back at the next start whatever LEAVE says,
// and the next fetch deletes those messages without filing them again.
TEST_F(FaultFetchTest, UncommittedIdsAreOnDiskAndReadBack)
{
    fill(5);
    start();
    box.CutNext({"RETR", 4, CUT_BEFORE});
    pop_fetch(acct);
    ASSERT_TRUE(box.CutDone());
    EXPECT_EQ(slurp(store / "test.act" / "acct.snp"), "3\r\nuid-3\r\nuid-2\r\nuid-1\r\n");
    EXPECT_EQ(inbox_contents().size(), 3u);
    // A new start: the list comes from the file.
    AcctLoadServerSnap(acct);
    EXPECT_EQ(acct->kept_count, 3);
    EXPECT_TRUE(pop_snap_has(acct, "uid-1") && pop_snap_has(acct, "uid-3"));
    acct->leave = 1;
    AcctLoadServerSnap(acct);
    EXPECT_TRUE(pop_snap_has(acct, "uid-2"));
    acct->leave = 0;
    pop_fetch(acct);
    EXPECT_EQ(inbox_contents(), originals);
    EXPECT_EQ(count("RETR"), 6u) << "messages 1 to 3 are not fetched again (RETR 4 was cut)";
    EXPECT_TRUE(box.Box().empty());
    EXPECT_EQ(slurp(store / "test.act" / "acct.snp"), "0\r\n");
}

// A stop before the end: QUIT commits what this session deleted; the recorded ids of messages it
// did not reach stay, so they are not fetched again either.
TEST_F(FaultFetchTest, CommittedQuitKeepsTheIdsOfMessagesNotReached)
{
    fill(4);
    start();
    box.CutNext({"RETR", 3, CUT_BEFORE});
    pop_fetch(acct); // files 1 and 2, records their ids, no QUIT
    ASSERT_TRUE(box.CutDone());
    // The next session is stopped after its first message: it deletes 1 and 2, QUIT commits.
    box.quirk = [&](const std::string& line) {
        if (line == "DELE 2")
            __atomic_store_n(&acct->recv_stop, 1, __ATOMIC_RELEASE);
        return std::string();
    };
    pop_fetch(acct);
    EXPECT_EQ(box.Box().size(), 2u);
    EXPECT_EQ(acct->kept_list, nullptr);
    box.quirk = nullptr;
    pop_fetch(acct);
    EXPECT_EQ(inbox_contents(), originals);
    EXPECT_TRUE(box.Box().empty());
}

// What a killed fetch leaves in the DropBox, settled by the next fetch before it talks to the
// server: a receive file whose id was recorded is filed once (also when its message name was
// already linked), one that already reached a folder only goes, an unrecorded one goes with
// its message name. The import at start-up leaves messages with a receive file beside them.
TEST_F(FaultFetchTest, InterruptedReceiveFilesAreSettled)
{
    struct Case
    {
        const char* what;
        bool recorded;
        bool linked;    // "<stem>.msg" is a link of the receive file
        bool filed;     // a folder holds the message already (a second link elsewhere)
        int inbox_after;
        bool msg_after; // the message name is left in the DropBox
    };
    const Case cases[] = {
        {"recorded, not linked", true, false, false, 1, false},
        {"recorded and linked", true, true, false, 1, false},
        {"recorded and already filed", true, false, true, 0, false},
        {"not recorded", false, false, false, 0, false},
        {"not recorded, linked", false, true, false, 0, false},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        n++;
        AcctFreeServerSnapList();
        acct->kept_count = 0;
        std::string id = "rec-" + std::to_string(n);
        if (c.recorded)
        {
            ServerSnapEntry* e = nullptr;
            PopSnapEntryCreate(&e);
            std::free(e->id);
            e->id = UtilsStrdup(id.c_str());
            acct->kept_list = e;
            acct->kept_count = 1;
        }
        // The receive file as the fetch names it: its tag is the hash of the id.
        char* tmp = nullptr;
        {
            Pop3Mailbox peer;
            peer.Add(id, message(n));
            ASSERT_TRUE(peer.Start());
            pop_server(peer.port);
            ConnectionObject* conn = pop_connect();
            ASSERT_EQ(pop_retrieve_message(conn, 0, 1, "x", 0, id.c_str(), &tmp), POP_GET_RECEIVED);
            drop(conn);
        }
        std::string msg = pop_received_message_name(tmp);
        if (c.linked)
        {
            ASSERT_EQ(link(tmp, msg.c_str()), 0);
        }
        fs::path elsewhere = store / ("elsewhere" + std::to_string(n) + ".msg");
        if (c.filed)
        {
            ASSERT_EQ(link(tmp, elsewhere.c_str()), 0);
        }
        size_t before = inbox_contents().size();
        if (c.linked)
        {
            // The start-up import does not take it.
            AcctDropboxSetReceiveFn([](AcctRecord*, const char*, MessageRecord**, int*) -> uint32_t {
                ADD_FAILURE() << "imported";
                return 0;
            });
            UtilsBoxSetTestAnswer(1);
            acct_check_dropbox_thread(acct);
            AcctDropboxSetReceiveFn(nullptr);
        }
        pop_recover_received(acct);
        EXPECT_EQ(inbox_contents().size() - before, (size_t)c.inbox_after);
        EXPECT_FALSE(fs::exists(tmp));
        EXPECT_EQ(fs::exists(msg), c.msg_after);
        if (c.filed)
        {
            EXPECT_TRUE(fs::exists(elsewhere));
        }
        std::free(tmp);
    }
}

// The flushes of received files as a test runs them: message hold's flush waits until the
// flush of message hold + 2 has begun (or 10 s went by); message fail's flush fails. Each flush
// also notes what was filed and recorded at its start.
namespace flush_probe {
std::mutex mtx;
std::condition_variable cv;
int hold = 0, fail = 0;
bool holding = false;
std::set<int> begun;
std::vector<std::string> faults;
fs::path inbox, snp;

std::string read(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int number(const char* path)
{
    std::string text = read(path);
    size_t at = text.find("Subject: fault ");
    return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + 15);
}

int flush(const char* path)
{
    int k = number(path);
    std::unique_lock<std::mutex> lock(mtx);
    size_t filed = 0;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(inbox, ec))
        filed += e.path().extension() == ".msg";
    std::string ids = read(snp);
    if (ids.find("uid-" + std::to_string(k) + "\r") != std::string::npos ||
        ids.find("uid-" + std::to_string(k) + "\n") != std::string::npos)
        faults.push_back("message " + std::to_string(k) + " recorded before its flush");
    if (holding && filed > 0)
        faults.push_back("message " + std::to_string(k) + "'s flush began with a message filed before message " +
                         std::to_string(hold) + "'s flush ended");
    begun.insert(k);
    cv.notify_all();
    if (k == hold)
    {
        holding = true;
        if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return begun.count(hold + 2) > 0; }))
            faults.push_back("no later flush began while message " + std::to_string(hold) + "'s ran");
        holding = false;
    }
    lock.unlock();
    return k == fail ? EIO : PlatSyncFile(path, false);
}
} // namespace flush_probe

class FlushOrderTest : public FaultFetchTest
{
protected:
    void arm(int hold, int fail)
    {
        flush_probe::hold = hold;
        flush_probe::fail = fail;
        flush_probe::begun.clear();
        flush_probe::faults.clear();
        flush_probe::inbox = inbox;
        flush_probe::snp = store / "test.act" / "acct.snp";
        PlatSyncPoolSetFlushFn(flush_probe::flush);
    }
    void TearDown() override
    {
        PlatSyncPoolSetFlushFn(nullptr);
        FaultFetchTest::TearDown();
    }
    // The subjects' numbers in the Inbox index's order.
    std::vector<int> inbox_order()
    {
        std::vector<int> out;
        for (const std::string& name : receive_index_names(acct, "test.act\\inbox.fld"))
            out.push_back(flush_probe::number((inbox / name).c_str()));
        return out;
    }
};

// Flushes that end out of order: the next messages are retrieved and flushed while the first
// one's flush runs, yet each id is recorded and each message filed and deleted in server order,
// only after its own flush.
TEST_F(FlushOrderTest, FlushesEndingOutOfOrderFileInServerOrder)
{
    fill(6);
    start();
    arm(1, 0);
    std::vector<size_t> filed_at_dele;
    box.quirk = [&](const std::string& line) {
        if (line.compare(0, 5, "DELE ") == 0)
            filed_at_dele.push_back(messages_in(inbox).size());
        return std::string();
    };
    pop_fetch(acct);
    EXPECT_EQ(flush_probe::faults, std::vector<std::string>{});
    EXPECT_EQ(inbox_contents(), originals);
    EXPECT_EQ(inbox_order(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(filed_at_dele, (std::vector<size_t>{1, 2, 3, 4, 5, 6}));
    std::vector<std::string> deles;
    for (const std::string& c : box.Commands())
        if (c.compare(0, 5, "DELE ") == 0)
            deles.push_back(c);
    EXPECT_EQ(deles, (std::vector<std::string>{"DELE 1", "DELE 2", "DELE 3", "DELE 4", "DELE 5", "DELE 6"}));
    EXPECT_TRUE(box.Box().empty());
}

// A flush that fails stops the fetch as a failed write does: what came before it is filed and
// recorded, nothing is committed, nothing after it is recorded or left behind; the next fetch
// takes only the rest.
TEST_F(FlushOrderTest, FailedFlushStopsNothingDeletedUnflushed)
{
    fill(6);
    start();
    arm(0, 3);
    pop_fetch(acct);
    EXPECT_EQ(flush_probe::faults, std::vector<std::string>{});
    EXPECT_EQ(count("QUIT"), 0u);
    EXPECT_EQ(box.Box().size(), 6u);
    EXPECT_EQ(inbox_order(), (std::vector<int>{1, 2}));
    EXPECT_EQ(slurp(store / "test.act" / "acct.snp"), "2\r\nuid-2\r\nuid-1\r\n");
    EXPECT_EQ(FileDirListFiles(dropbox.c_str(), ".rcv"), std::vector<std::string>{});
    EXPECT_EQ(messages_in(dropbox).size(), 0u);
    size_t first = count("RETR");
    PlatSyncPoolSetFlushFn(nullptr);
    pop_fetch(acct);
    EXPECT_EQ(inbox_contents(), originals);
    EXPECT_EQ(count("RETR") - first, 4u);
    EXPECT_TRUE(box.Box().empty());
    EXPECT_NE(log_text().find("[5]-[Input/output error]"), std::string::npos);
}

// Message files that an interrupted receive left out of a folder's index are listed once at
// start-up; nothing is removed, and a second pass finds nothing.
TEST_F(FaultFetchTest, StraysAreListedOnce)
{
    fill(2);
    start();
    pop_fetch(acct);
    ASSERT_EQ(inbox_contents().size(), 2u);
    // A message moved into the Inbox whose index line never got written.
    {
        std::ofstream out(inbox / "zzzzzz00.msg", std::ios::binary);
        out << message(9);
    }
    EXPECT_EQ(folder_adopt_strays(acct->inbox), 1);
    EXPECT_EQ(folder_adopt_strays(acct->inbox), 0);
    EXPECT_EQ(inbox_contents().size(), 3u);
    EXPECT_EQ(receive_index_names(acct, "test.act\\inbox.fld").size(), 3u);
    EXPECT_NE(log_text().find("zzzzzz00.msg] was not in the index; taken in"), std::string::npos);
}

// The account's directory on a small tmpfs that fills during the fetch: nothing is deleted on
// the server that is not stored, and once there is room again nothing stored is fetched again.
class FullDiskFetchTest : public FaultFetchTest
{
protected:
    bool mounted = false;

    void PrepareStore() override
    {
        if (geteuid() != 0)
            return;
        std::filesystem::create_directory(store / "test.act");
        mounted = mount("tmpfs", (store / "test.act").c_str(), "tmpfs", 0, "size=1m,mode=0700") == 0;
    }

    void TearDown() override
    {
        FaultFetchTest::TearDown();
        if (mounted)
        {
            umount2((store / "test.act").c_str(), MNT_DETACH);
            std::error_code ec;
            std::filesystem::remove_all(store, ec);
        }
    }

    // answer: 1 the space check before a message stops the fetch; 0 it goes on and a write fails.
    void run(int answer, const char* logged)
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "mounting a tmpfs needs root";
        if (!mounted)
            GTEST_SKIP() << "no tmpfs could be mounted here";
        for (int i = 1; i <= 30; i++)
        {
            std::string text = message(i) + std::string(60000, (char)('a' + i % 26)) + "\r\n";
            originals.push_back(text);
            box.Add("uid-" + std::to_string(i), text);
        }
        std::sort(originals.begin(), originals.end());
        start();
        UtilsBoxSetTestAnswer(answer);
        pop_fetch(acct);
        // The disk filled up: the session ends without committing anything.
        std::vector<std::string> cmds = box.Commands();
        EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "QUIT"), 0);
        EXPECT_EQ(box.Box().size(), 30u);
        size_t first_retr = count("RETR");
        size_t kept = 0;
        for (ServerSnapEntry* e = acct->kept_list; e; e = e->next)
            kept++;
        ASSERT_LT(kept, 30u);
        std::cout << "disk full after " << kept << " of 30 messages recorded, " << first_retr << " retrieved"
                  << std::endl;

        ASSERT_EQ(mount("tmpfs", (store / "test.act").c_str(), "tmpfs", MS_REMOUNT, "size=16m,mode=0700"), 0);
        pop_fetch(acct);
        EXPECT_EQ(inbox_contents(), originals);
        EXPECT_TRUE(box.Box().empty());
        // Only what was not recorded came again.
        EXPECT_EQ(count("RETR") - first_retr, 30u - kept);
        EXPECT_EQ(acct->kept_list, nullptr);
        std::string log = log_text();
        EXPECT_NE(log.find(logged), std::string::npos);
    }
};

TEST_F(FullDiskFetchTest, SpaceCheckStopsNothingDeletedUnstoredNothingFetchedTwice)
{
    run(1, "The minimum disk space");
}

TEST_F(FullDiskFetchTest, FailedWriteStopsNothingDeletedUnstoredNothingFetchedTwice)
{
    run(0, "No space left on device");
}
