// Retrieving messages into incoming files and finding the first new message, against Dovecot
// and against peers that cut or stall in the middle of a message.
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include "pop3_accept_fixture.h"
#include "store/acct.h"
#include "transport/pop3.h"
#include "platform/dos/dos.h"
#include "ui/status.h"

using testbed::Dovecot;
using testbed::ScriptedPeer;
using Step = ScriptedPeer::Step;
namespace fs = std::filesystem;

namespace {

std::string message(int i)
{
    return "From: sender" + std::to_string(i) + "@example.org\r\nTo: alice@mail.test\r\nSubject: message " +
           std::to_string(i) + "\r\nMessage-ID: <m" + std::to_string(i) + "@example.org>\r\n\r\nBody " +
           std::to_string(i) + "\r\n.\r\n..\r\n..x\r\n";
}

std::vector<fs::path> files(const fs::path& dir, const std::string& ext)
{
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().string().size() >= ext.size() &&
            e.path().string().compare(e.path().string().size() - ext.size(), ext.size(), ext) == 0)
            out.push_back(e.path());
    return out;
}

} // namespace

// Retrieved messages are filed through receive processing into the Inbox; partial files stay
// in the receiving folder's directory.
class FetchTest : public FiledFetchTest
{
protected:
    void SetUp() override
    {
        FiledFetchTest::SetUp();
        secrets.push_back("alicepw");
    }


    // Puts keys of messages first..last at the head of the snapshot list.
    void snapshot(int first, int last, int kept)
    {
        for (int i = first; i <= last; i++)
        {
            ServerSnapEntry* e = nullptr;
            PopSnapEntryCreate(&e);
            std::free(e->id);
            e->id = UtilsStrdup(("<M" + std::to_string(i) + "@EXAMPLE.ORG>").c_str()); // any case
            e->next = acct->kept_list;
            acct->kept_list = e;
        }
        acct->kept_count = kept;
    }
};

class FetchDovecotTest : public FetchTest
{
protected:
    Dovecot dc;
    ConnectionObject* c = nullptr;

    void start(int count)
    {
        if (!testbed::DovecotAvailable())
            GTEST_SKIP() << "dovecot is not installed";
        testbed::DovecotOptions opt;
        opt.submission = false;
        ASSERT_TRUE(dc.Start(opt)) << dc.Log();
        for (int i = 1; i <= count; i++)
        {
            ASSERT_TRUE(dc.AddMessage("alice", message(i)));
            usleep(2000); // keeps the maildir order
        }
        pop_server(dc.pop3_port);
        c = pop_connect();
        ASSERT_EQ(pop_capabilities(c, 0), 1);
        ASSERT_EQ(PopRecvGetNumMess(c, 0), count);
    }

    void TearDown() override
    {
        if (c)
        {
            PopRecvLogoff(c, 0);
            drop(c);
        }
        dc.Stop();
        FetchTest::TearDown();
    }
};

TEST_F(FetchDovecotTest, RetrieveWritesTheMessageAsSent)
{
    start(3);
    char* key = nullptr;
    int dele = -1;
    EXPECT_EQ(PopRecvGetMessage(c, 0, 2, " Fetching message 2 of 3", 1, &key, &dele), POP_GET_RECEIVED);
    EXPECT_STREQ(key, "<m2@example.org>");
    EXPECT_EQ(dele, 0);
    std::free(key);
    EXPECT_TRUE(files(dropbox, ".msg").empty());
    auto got = files(inbox, ".msg");
    ASSERT_EQ(got.size(), 1u);
    // Byte for byte, the lines ".", ".." and "..x" included (the server stuffs them).
    EXPECT_EQ(slurp(got[0]), message(2));
    EXPECT_STREQ(acct->fetch_status, " Fetching message 2 of 3 text...100%");

    acct->ignore = 1;
    acct->size = 0; // every message is above 0 KB
    EXPECT_EQ(PopRecvGetMessage(c, 0, 1, "x", 1, nullptr, nullptr), POP_GET_SKIPPED);
    EXPECT_EQ(PopRecvGetMessage(c, 0, 1, "x", 0, nullptr, nullptr), POP_GET_RECEIVED);
    EXPECT_EQ(PopRecvGetMessage(c, 0, 9, "x", 0, nullptr, nullptr), POP_GET_STOP);
    EXPECT_EQ(files(inbox, ".msg").size(), 2u);
}

TEST_F(FetchDovecotTest, FirstNewMessageWithTheLastKeptNumberKnown)
{
    start(10);
    snapshot(1, 7, 7);
    EXPECT_EQ(pop_compute_first(c, 0, 10), 8);
}

TEST_F(FetchDovecotTest, SnapshotIsRebuiltWhenTheServerHoldsFewer)
{
    start(5);
    snapshot(1, 12, 12);
    EXPECT_EQ(pop_compute_first(c, 0, 5), 6);
    EXPECT_EQ(acct->kept_count, 5);
    int n = 0;
    for (ServerSnapEntry* e = acct->kept_list; e; e = e->next)
        n++;
    EXPECT_EQ(n, 5);
    EXPECT_STREQ(acct->kept_list->id, "<m5@example.org>");
}

TEST_F(FetchDovecotTest, BinarySearchFindsTheFirstUnknown)
{
    start(9);
    // Kept number 8 is not known (its message went away and others came): messages 2 to 5
    // are known, message 1 is taken as known by the search.
    snapshot(2, 5, 8);
    EXPECT_EQ(pop_compute_first(c, 0, 9), 6);
    EXPECT_EQ(acct->kept_count, 5);
    EXPECT_TRUE(pop_snap_has(acct, "<m1@example.org>"));
    EXPECT_FALSE(pop_snap_has(acct, "<m6@example.org>"));

    acct->kept_count = 0;
    EXPECT_EQ(pop_compute_first(c, 0, 9), 1);
    EXPECT_EQ(acct->kept_list, nullptr);
}

TEST_F(FetchDovecotTest, KeyFallsBackToTheUniqueId)
{
    if (!testbed::DovecotAvailable())
        GTEST_SKIP() << "dovecot is not installed";
    testbed::DovecotOptions opt;
    opt.submission = false;
    ASSERT_TRUE(dc.Start(opt));
    ASSERT_TRUE(dc.AddMessage("alice", "From: x@example.org\r\nSubject: no id\r\n\r\nbody\r\n"));
    pop_server(dc.pop3_port);
    c = pop_connect();
    ASSERT_EQ(pop_capabilities(c, 0), 1);
    char* k1 = pop_message_key(c, 0, 1);
    char* k2 = pop_message_key(c, 0, 1);
    char* u = pop_get_uidl(c, 0, 1, 0);
    EXPECT_STREQ(k1, u);
    EXPECT_STREQ(k1, k2);
    std::free(k1);
    std::free(k2);
    std::free(u);
}

class FetchPeerTest : public FetchTest
{
protected:
    ScriptedPeer peer;
};

TEST_F(FetchPeerTest, StallInTheMiddleAbandonsTheConnection)
{
    acct->timeout_recv = 1;
    ASSERT_TRUE(peer.Start("+OK hi\r\n", {Step{"+OK 1 500\r\n"}, Step{"+OK\r\nSubject: x\r\n\r\nfirst part\r\n", true, false},
                                          Step{"rest of it\r\n.\r\n", false, false, 2500}}));
    pop_server(peer.port);
    ConnectionObject* c = pop_connect();
    EXPECT_EQ(PopRecvGetMessage(c, 0, 1, "x", 1, nullptr, nullptr), POP_GET_TIMEOUT);
    EXPECT_EQ(c->state, CONN_STATE_TIMEDOUT);
    auto partial = files(dropbox, ".msg.partial");
    ASSERT_EQ(partial.size(), 1u);
    EXPECT_EQ(slurp(partial[0]), "Subject: x\r\n\r\nfirst part\r\n");
    EXPECT_TRUE(files(dropbox, ".msg").empty());
    EXPECT_STREQ(acct->fetch_status, "Data retrieval failed");
    // Nothing more goes over the out-of-step connection.
    EXPECT_EQ(PopRecvDeleMessage(c, 0, 1), 0);
    EXPECT_EQ(PopRecvLogoff(c, 0), 0);
    drop(c);
    peer.Stop();
    auto got = peer.Received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], "RETR 1");
}

TEST_F(FetchPeerTest, CutInTheMiddleStops)
{
    ASSERT_TRUE(peer.Start("+OK hi\r\n", {Step{"+OK 1 500\r\n"}, Step{"+OK\r\nSubject: x\r\n\r\npart", true, false, 0, true}}));
    pop_server(peer.port);
    ConnectionObject* c = pop_connect();
    EXPECT_EQ(PopRecvGetMessage(c, 0, 1, "x", 1, nullptr, nullptr), POP_GET_STOP);
    EXPECT_EQ(c->state, CONN_STATE_BROKEN);
    ASSERT_EQ(files(dropbox, ".msg.partial").size(), 1u);
    drop(c);
    peer.Stop();
    EXPECT_NE(log_text().find("Error while retrieving a message. [14] bytes received of [500]"), std::string::npos);
}

TEST_F(FetchDovecotTest, WholeFetchDeletesOrKeeps)
{
    if (!testbed::DovecotAvailable())
        GTEST_SKIP() << "dovecot is not installed";
    testbed::DovecotOptions opt;
    opt.submission = false;
    ASSERT_TRUE(dc.Start(opt));
    for (int i = 1; i <= 3; i++)
        ASSERT_TRUE(dc.AddMessage("alice", message(i)));
    pop_server(dc.pop3_port);

    // Left on the server: the second fetch finds nothing new.
    acct->leave = acct->quick = 1;
    pop_fetch(acct);
    EXPECT_EQ(files(inbox, ".msg").size(), 3u);
    EXPECT_EQ(acct->kept_count, 3);
    EXPECT_NE(std::string(acct->fetch_status).find("(3 new)"), std::string::npos) << acct->fetch_status;
    pop_fetch(acct);
    EXPECT_EQ(files(inbox, ".msg").size(), 3u);
    EXPECT_NE(std::string(acct->fetch_status).find("(0 new)"), std::string::npos) << acct->fetch_status;
    ASSERT_TRUE(dc.AddMessage("alice", message(4)));
    pop_fetch(acct);
    EXPECT_EQ(files(inbox, ".msg").size(), 4u);
    EXPECT_EQ(dc.MessageCount("alice"), 4);

    // Not left: every message is deleted at QUIT.
    acct->leave = 0;
    pop_fetch(acct);
    EXPECT_EQ(files(inbox, ".msg").size(), 8u);
    for (int i = 0; i < 50 && dc.MessageCount("alice") != 0; i++)
        usleep(50 * 1000);
    EXPECT_EQ(dc.MessageCount("alice"), 0);
    EXPECT_EQ(acct->fetch_count, 0);
}

TEST_F(FetchPeerTest, FetchEndsWithoutQuitAfterATimeOut)
{
    acct->timeout_recv = 1;
    acct->leave = 0;
    std::vector<Step> steps = {
        Step{"-ERR no CAPA\r\n"},   Step{"+OK\r\n"},           Step{"+OK\r\n"},
        Step{"+OK 3 300\r\n"},      Step{"+OK 1 100\r\n"},     Step{"+OK\r\nSubject: one\r\n\r\nbody\r\n.\r\n"},
        Step{"+OK 2 100\r\n"},     Step{"+OK\r\nSubject: two\r\n"},
        Step{"\r\nrest\r\n.\r\n", false, false, 2500},
    };
    ASSERT_TRUE(peer.Start("+OK hi\r\n", steps));
    pop_server(peer.port);
    pop_fetch(acct);
    peer.Stop();
    auto got = peer.Received();
    // Message 1 is filed but not deleted: nothing more is said on a connection out of step.
    std::vector<std::string> want = {"CAPA", "USER alice", "PASS alicepw", "STAT", "LIST 1", "RETR 1",
                                     "LIST 2", "RETR 2"};
    EXPECT_EQ(got, want);
    EXPECT_EQ(files(inbox, ".msg").size(), 1u);
    EXPECT_EQ(files(dropbox, ".msg.partial").size(), 1u);
}

TEST_F(FetchPeerTest, OneFetchThreadPerAccount)
{
    ASSERT_TRUE(peer.Start("+OK hi\r\n", {Step{"+OK\r\n.\r\n", true, false, 500}}));
    pop_server(peer.port);
    acct->recv_auth = 3; // never logs on
    int tid = PopFetchStartThread(acct);
    ASSERT_GT(tid, 0);
    EXPECT_EQ(PopFetchStartThread(acct), 0);
    TID t = static_cast<TID>(tid);
    DosWaitThread(&t, DCWW_WAIT);
    EXPECT_EQ(acct->fetch_count, 0);
    peer.Stop();
}

// The index writes of a fetch are done before QUIT: when the Inbox index cannot be written,
// nothing of the session is committed. The messages are on disk and their ids stay recorded,
// so the next fetch takes them for filed.
TEST_F(FetchPeerTest, NothingIsCommittedWhenTheInboxIndexCannotBeWritten)
{
    acct->leave = 0;
    FolderLoadFolderMessages(acct->inbox);
    ASSERT_TRUE(acct->inbox->loaded);
    // folder.bag cannot be replaced: a directory that is not empty stands in its place.
    fs::remove(inbox / "folder.bag");
    fs::create_directories(inbox / "folder.bag" / "x");
    std::vector<Step> steps = {
        Step{"+OK\r\nUIDL\r\n.\r\n"}, Step{"+OK\r\n"}, Step{"+OK\r\n"},
        Step{"+OK 2 200\r\n"},        Step{"+OK\r\n1 u-one\r\n2 u-two\r\n.\r\n"}, Step{"+OK 1 100\r\n"},
        Step{"+OK\r\nSubject: one\r\nMessage-ID: <one@x>\r\n\r\nbody\r\n.\r\n"}, Step{"+OK 2 100\r\n"},
        Step{"+OK\r\nSubject: two\r\nMessage-ID: <two@x>\r\n\r\nbody\r\n.\r\n"}, Step{"+OK\r\n"},
        Step{"+OK\r\n"},
        Step{"+OK bye\r\n", true, false, 0, true},
    };
    ASSERT_TRUE(peer.Start("+OK hi\r\n", steps));
    pop_server(peer.port);
    pop_fetch(acct);
    peer.Stop();
    // Each DELE follows its message's filing, which waits for its flush while the next messages
    // arrive.
    std::vector<std::string> want = {"CAPA",   "USER alice", "PASS alicepw", "STAT",   "UIDL", "LIST 1",
                                     "RETR 1", "LIST 2",     "RETR 2",       "DELE 1", "DELE 2"};
    EXPECT_EQ(peer.Received(), want);
    EXPECT_TRUE(pop_snap_has(acct, "u-one"));
    EXPECT_TRUE(pop_snap_has(acct, "u-two"));
    EXPECT_EQ(slurp(store / "test.act" / "acct.snp"), "2\r\nu-two\r\nu-one\r\n");
    std::string log = log_text();
    EXPECT_NE(log.find("MessageReceiveBatchFlush: index of ["), std::string::npos) << log;
    fs::remove_all(inbox / "folder.bag");
}
