// POP3 commands and log-on against Dovecot and against scripted peers.
#include <chrono>
#include <cstring>

#include "net_fixture.h"
#include "store/message.h"
#include "transport/pop3.h"
#include "ui/status.h"

#include <unistd.h>

using testbed::Dovecot;
using testbed::ScriptedPeer;
using Step = ScriptedPeer::Step;

namespace {

// This message has a Message-ID but no Date, and the next one has a Date but no Message-ID, so the
// two take different paths through pop_get_message_id.
const char* const kMessage1 =
    "From: Bob <bob@example.org>\r\n"
    "To: alice@mail.test\r\n"
    "Subject: first\r\n"
    "Message-ID: <first.1@example.org>\r\n"
    "\r\n"
    "Hello Alice.\r\n";
// The body lines "." and ".." both begin with a dot, so a POP3 server has to send them as ".." and
// "..." to keep them apart from the end line.
const char* const kMessage2 =
    "From: Carol <carol@example.org>\r\n"
    "To: alice@mail.test\r\n"
    "Subject: second\r\n"
    "Date: Sun, 27 Dec 2026 01:00:00 +0000\r\n"
    "\r\n"
    ".\r\n"
    "..\r\n";

} // namespace

// Gives each test a Dovecot of its own with two messages waiting. The base SetUp comes first
// because the account it prepares is what pop_server then points at the started server.
class PopDovecotTest : public NetTest
{
protected:
    Dovecot dc;

    void SetUp() override
    {
        NetTest::SetUp();
        // GTEST_SKIP leaves SetUp here, but TearDown still runs, so dc.Stop() is also called on a
        // server that was not started.
        if (!testbed::DovecotAvailable())
            GTEST_SKIP() << "dovecot is not installed";
        testbed::DovecotOptions opt;
        opt.mechanisms = "plain login apop";
        opt.submission = false;
        ASSERT_TRUE(dc.Start(opt)) << dc.Log();
        // The tests address messages by number, so the order of these two calls matters: kMessage1
        // becomes 1 and kMessage2 becomes 2.
        ASSERT_TRUE(dc.AddMessage("alice", kMessage1));
        ASSERT_TRUE(dc.AddMessage("alice", kMessage2));
        pop_server(dc.pop3_port);
    }

    void TearDown() override
    {
        dc.Stop();
        NetTest::TearDown();
    }

    ConnectionObject* connect() { return pop_connect(); }
    void done(ConnectionObject* c) { drop(c); }
};

TEST_F(PopDovecotTest, UserPassLogonStatHeadersDeleteQuit)
{
    acct->recv_auth = 0;
    ConnectionObject* c = connect();
    // One call both asks for CAPA and logs on with the method in recv_auth, so the commands below
    // need no separate log-on step.
    ASSERT_EQ(pop_capabilities(c, 0), 1);
    uint32_t want = CAP_TOP | CAP_UIDL | CAP_USER | CAP_RESP_CODES | CAP_PIPELINING | CAP_AUTH;
    // Masking with want lets the server announce further capabilities without failing the test.
    EXPECT_EQ(c->capabilities & want, want);
    EXPECT_NE(c->sasl & SASL_PLAIN, 0u);
    EXPECT_EQ(PopRecvGetNumMess(c, 0), 2);

    long size = 0;
    char* uidl = nullptr;
    char* path = pop_get_header_file(c, 1, 0, &size, 0, &uidl);
    ASSERT_NE(path, nullptr);
    std::string hdr = slurp(path);
    // The header file has LF line ends where the server sends CR LF, keeps the empty line that
    // closes the header, and holds nothing of the body.
    EXPECT_EQ(hdr,
              "From: Bob <bob@example.org>\nTo: alice@mail.test\nSubject: first\n"
              "Message-ID: <first.1@example.org>\n\n");
    // The size is that of the whole message on the server, not of the file just written: 117 bytes
    // with body and CR LF, against 98 in the header file.
    EXPECT_EQ(size, (long)std::strlen(kMessage1));
    char* u1 = pop_get_uidl(c, 0, 1, 0);
    // The unique id delivered along with the header must equal the one a separate request gives.
    // Both strings belong to the caller and are freed here.
    EXPECT_STREQ(uidl, u1);
    EXPECT_EQ(std::strlen(u1), 16u);
    std::free(u1);
    std::free(uidl);
    std::free(path);

    char* id1 = pop_get_message_id(c, 0, 1, 0);
    EXPECT_STREQ(id1, "<first.1@example.org>");
    std::free(id1);
    char* id2 = pop_get_message_id(c, 0, 2, 0);
    // Message 2 has no Message-ID, so its Date value stands in as the identifier.
    EXPECT_STREQ(id2, "Sun, 27 Dec 2026 01:00:00 +0000");
    std::free(id2);
    // POP3 numbers messages from 1. Number 0 gives null from both header functions, and the null
    // size and uidl pointers are accepted.
    EXPECT_EQ(pop_get_header_file(c, 0, 0, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(PopRecvGetHeader(c, 0, 0, nullptr, 0), nullptr);

    MessageRecord* rec = PopRecvGetHeader(c, 1, 0, &size, 0);
    ASSERT_NE(rec, nullptr);
    EXPECT_STREQ(rec->msg_key, "<first.1@example.org>");
    EXPECT_STREQ(rec->subject, "first");
    char* u = pop_get_uidl(c, 0, 1, 0);
    EXPECT_STREQ(rec->uidl, u);
    // The record carries a hash next to the uidl itself, and it has to match UtilsStrHash of the
    // same text or lookups by hash would miss the message.
    EXPECT_EQ(rec->uidl_hash, UtilsStrHash(u, 0, nullptr));
    std::free(u);
    message_free_record(rec);

    // DELE only marks the message. The server removes it when the session ends with QUIT, so the
    // log-off must come before the mailbox is counted.
    EXPECT_EQ(PopRecvDeleMessage(c, 0, 1), 1);
    EXPECT_EQ(PopRecvLogoff(c, 0), 1);
    done(c);
    // The server may finish its clean-up after QUIT was answered, so the count is polled for up to
    // 50 times 50 ms, which is 2.5 seconds.
    for (int i = 0; i < 50 && dc.MessageCount("alice") != 1; i++)
        usleep(50 * 1000);
    EXPECT_EQ(dc.MessageCount("alice"), 1);
}

TEST_F(PopDovecotTest, ApopLogon)
{
    acct->recv_auth = 1;
    ConnectionObject* c = connect();
    // APOP computes its digest over the time stamp in angle brackets from the greeting, and right
    // after connecting reply_text still holds that greeting.
    EXPECT_NE(std::strchr(UtilsStrBufData(c->reply_text), '<'), nullptr);
    EXPECT_EQ(pop_capabilities(c, 0), 1);
    EXPECT_EQ(PopRecvGetNumMess(c, 0), 2);
    EXPECT_EQ(PopRecvLogoff(c, 0), 1);
    done(c);
    std::string log = log_text();
    EXPECT_EQ(log.find("alicepw"), std::string::npos);
    // The log shows the command with a placeholder where the digest went, so neither the password
    // nor anything derived from it is written.
    EXPECT_NE(log.find("APOP alice <digest>"), std::string::npos);
}

TEST_F(PopDovecotTest, WrongPasswordFailsOnceAndStaysSecret)
{
    // Method 0 sends USER and PASS, method 1 sends APOP. Each gets a fresh connection, and both
    // leave their entries in the same error log, which is examined after the loop.
    for (int method : {0, 1})
    {
        acct->recv_auth = method;
        set(&acct->pop_recv_pass, "wrong-secret-77");
        ConnectionObject* c = connect();
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(pop_capabilities(c, 0), 0);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 10.0);
        EXPECT_STREQ(acct->fetch_status, " ERROR: Check error log");
        // A refused log-on leaves the connection open, which is why the log-off after it can still
        // be sent.
        EXPECT_EQ(c->state, CONN_STATE_ESTABLISHED);
        PopRecvLogoff(c, 0);
        done(c);
    }
    std::string net = neterr_log();
    EXPECT_NE(net.find("This is the error that resulted from the PASS command"), std::string::npos) << net;
    EXPECT_NE(net.find("This is the error that resulted from the APOP command"), std::string::npos) << net;
    // One refused log-on per attempt: no retries.
    size_t n = 0;
    for (size_t p = net.find(" ==> -ERR"); p != std::string::npos; p = net.find(" ==> -ERR", p + 1))
        n++;
    EXPECT_EQ(n, 2u) << net;
    log_text();
    // The whole store directory is searched, for the wrong password used here as well as for the
    // right one.
    EXPECT_TRUE(testbed::FilesContaining(store.string(), "wrong-secret-77").empty());
    EXPECT_TRUE(testbed::FilesContaining(store.string(), "alicepw").empty());
}

class PopPeerTest : public NetTest
{
protected:
    ScriptedPeer peer;

    // Each step answers one command, in order. The peer has to be started before pop_server
    // because its port is known only then. EXPECT is used since ASSERT cannot stand in a function
    // that returns a value.
    ConnectionObject* connect(const std::string& greeting, const std::vector<Step>& steps)
    {
        EXPECT_TRUE(peer.Start(greeting, steps));
        pop_server(peer.port);
        return pop_connect();
    }

    void done(ConnectionObject* c)
    {
        drop(c);
        peer.Stop();
    }
};

// A reply counts as refused only when "-ERR" is followed by a space or the line end. "-ERRATIC"
// and even "garbage" are taken as success.
TEST_F(PopPeerTest, ReplyJudgement)
{
    struct Case
    {
        const char* reply;
        int result;
    } cases[] = {
        {"-ERR\r\n", -1}, {"-ERR no such message\r\n", -1}, {"-ERRATIC\r\n", 1}, {"+OK 1 2\r\n", 1}, {"garbage\r\n", 1},
    };
    std::vector<Step> steps;
    for (const Case& k : cases)
        steps.push_back(Step{k.reply});
    ConnectionObject* c = connect("+OK ready\r\n", steps);
    for (const Case& k : cases)
    {
        // The command goes out from cmd_buf, so it is written afresh before each call.
        std::snprintf(c->cmd_buf, 989, "NOOP");
        EXPECT_EQ(pop_sendrecv_test_result(0, c, POP_SENDRECV, 0, "the NOOP command", 0), k.result) << k.reply;
    }
    done(c);
    std::string net = neterr_log();
    EXPECT_NE(net.find("-ERR no such message: This is the error that resulted from the NOOP command"),
              std::string::npos);
}

TEST_F(PopPeerTest, StatWithZeroSizeAndQuietUidl)
{
    ConnectionObject* c = connect("+OK ready\r\n", {Step{"+OK 3 0\r\n"}, Step{"-ERR no uidl\r\n"}});
    // Three messages with a total size of 0 are reported as no messages at all.
    EXPECT_EQ(PopRecvGetNumMess(c, 0), 0);
    // The last argument 1 asks for silence: a refused UIDL then yields an empty string that is
    // still to be freed, and the error log stays empty.
    char* u = pop_get_uidl(c, 0, 1, 1);
    EXPECT_STREQ(u, "");
    std::free(u);
    done(c);
    EXPECT_EQ(neterr_log(), "");
}

TEST_F(PopPeerTest, ApopWithoutTimeStampSendsNothing)
{
    acct->recv_auth = 1;
    // The greeting has no time stamp in angle brackets, so there is nothing to compute a digest
    // from. The log-on stops after CAPA instead of falling back to sending the password.
    ConnectionObject* c = connect("+OK POP3 ready\r\n", {Step{"+OK\r\nUSER\r\n.\r\n"}});
    EXPECT_EQ(pop_capabilities(c, 0), 0);
    done(c);
    auto got = peer.Received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "CAPA");
    EXPECT_NE(neterr_log().find("APOP log-on refused"), std::string::npos);
}

TEST_F(PopPeerTest, CapaNegativeStillLogsOnAndUnknownMethodsDoNot)
{
    acct->recv_auth = 0;
    // A server that does not know CAPA can still be logged on to, so the refusal of the first
    // command must not end the attempt.
    ConnectionObject* c = connect("+OK hi\r\n", {Step{"-ERR unknown command\r\n"}, Step{"+OK\r\n"}, Step{"+OK\r\n"}});
    EXPECT_EQ(pop_capabilities(c, 0), 1);
    done(c);
    auto got = peer.Received();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1], "USER alice");
    EXPECT_EQ(got[2], "PASS alicepw");

    // The first peer has used up its script, so the unknown method 3 gets a peer of its own. It
    // too sends CAPA and nothing after it.
    ScriptedPeer p2;
    {
        acct->recv_auth = 3;
        ASSERT_TRUE(p2.Start("+OK hi\r\n", {Step{"+OK\r\n.\r\n"}}));
        pop_server(p2.port);
        ConnectionObject* c2 = pop_connect();
        EXPECT_EQ(pop_capabilities(c2, 0), 0);
        drop(c2);
        p2.Stop();
        EXPECT_EQ(p2.Received().size(), 1u);
    }
    log_text();
    EXPECT_TRUE(testbed::FilesContaining(store.string(), "alicepw").empty());
}

TEST_F(PopPeerTest, StalledServerIsGivenUpAfterTheTimeOut)
{
    acct->timeout_recv = 1;
    // The step holds its answer back for 5000 ms, while the account's receive time-out is one
    // second.
    ConnectionObject* c = connect("+OK hi\r\n", {Step{"", true, false, 5000}});
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(PopRecvGetNumMess(c, 0), -1);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(secs, 0.9);
    // The upper limit lies below the 5 second stall, so passing shows that the client gave up by
    // itself and was not released by the peer. The result -1 tells this from an empty mailbox,
    // which gives 0.
    EXPECT_LT(secs, 4.0);
    EXPECT_EQ(c->state, CONN_STATE_TIMEDOUT);
    EXPECT_STREQ(acct->fetch_status, " ERROR: Check error log");
    done(c);
}
