// The queued send of an account's Outbox over one connection: Dovecot submission relaying to a
// capture sink for each log-on mechanism, and scripted peers for refusals in the middle of a
// run (a message above SIZE, 4xx to DATA, 5xx to a recipient).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "net_fixture.h"
#include "platform/dos/dos.h"
#include "store/folder.h"
#include "store/folder_ops.h"
#include "store/message.h"
#include "store/sendq.h"
#include "transport/acct_dispatch.h"
#include "transport/smtp.h"

using testbed::Dovecot;
using testbed::ScriptedPeer;
using testbed::SmtpSink;
using Step = ScriptedPeer::Step;

namespace {

// The Outbox file: To, Cc, a two-line Bcc, and body lines that need dot-stuffing.
const std::string kTop = "From: Alice <alice@mail.test>\r\n"
                         "To: Bob <bob@example.org>\r\n"
                         "Cc: carol@example.org\r\n";
// Kept apart from the other fields so that a test can build both the file (kTop + kBcc + kBottom)
// and what recipients may see (kTop + kBottom). The second line is a folded continuation, so the
// field has to be read and removed as a whole.
const std::string kBcc = "Bcc: dave@example.org,\r\n"
                         "\tErin <erin@example.org>\r\n";
// A line with a single dot would end the text early if sent as it is. On the wire it has to become
// "..", and ".. two" has to become "... two"; the receiver takes the extra dot away again.
const std::string kBottom = "Subject: queued\r\n"
                            "Date: Tue, 1 Dec 2026 10:00:00 +0000\r\n"
                            "Message-ID: <queued.1@mail.test>\r\n"
                            "\r\n"
                            "Queued body.\r\n"
                            ".\r\n"
                            ".. two\r\n"
                            "End.\r\n";

std::string simple_message(const std::string& to)
{
    return "From: Alice <alice@mail.test>\r\nTo: " + to + "\r\nSubject: simple\r\n\r\nSimple body.\r\n";
}

} // namespace

// Gives the account an Outbox, a Sent Mail and a trash folder on disk. Tests put files into the
// Outbox with queue(), run a send, and read the outcome from records() and the files left behind.
class SmtpQueuedTest : public NetTest
{
protected:
    // Every folder made by folder(), kept so that TearDown can release it.
    std::vector<FolderRecord*> folders;

    void SetUp() override
    {
        // The base fixture comes first, because folder() already needs the account and the store
        // directory.
        NetTest::SetUp();
        acct->outbox = folder("outbox.fld", FOLDER_ID_OUTBOX);
        acct->sent = folder("sent.fld", FOLDER_ID_SENT);
        acct->trash = folder("trash.fld", FOLDER_ID_TRASH);
        // Sent messages are kept in Sent Mail by default; tests that want them gone set this to 0
        // and true_del to 1.
        acct->save_out = 1;
        acct->timeout_recv = 5;
    }

    void TearDown() override
    {
        // The folders were created on the account, so they are released before the base fixture is
        // torn down.
        for (FolderRecord* f : folders)
        {
            folder_delete_folder_data(f, 0);
            folder_free_record(f);
        }
        NetTest::TearDown();
    }

    FolderRecord* folder(const char* stem, int id)
    {
        // The directory must exist before queue() writes a file into it.
        std::filesystem::create_directories(store / "test.act" / stem);
        FolderRecord* f = folder_create(acct, nullptr, "F", 0, 0);
        // The record's path uses a backslash, as in test.act\outbox.fld, while dir_of() builds the
        // real path of the same directory for the file checks.
        UtilsStrReplace(&f->path, (std::string("test.act\\") + stem).c_str());
        UtilsStrReplace(&f->dir_name, stem);
        f->id = id;
        f->temporary = 0;
        f->suppress = 0;
        f->loaded = 1;
        folders.push_back(f);
        return f;
    }

    std::filesystem::path dir_of(const FolderRecord* f) { return store / "test.act" / f->dir_name; }

    // Writes a message file into the Outbox and files it there as queued.
    MessageRecord* queue(const std::string& name, const std::string& text)
    {
        // The file is written before the record is added, so the record never names a file that is
        // not there. 108 is the status of a queued message, which later checks expect unchanged on
        // whatever was not sent.
        write_file(dir_of(acct->outbox) / name, text);
        MessageRecord* m = FolderAddMessage(acct->outbox, acct->outbox->path, name.c_str(), 108, 0);
        EXPECT_NE(m, nullptr) << name;
        return m;
    }

    // The list ends at a null pointer or at the folder's sentinel, which is not a message. The
    // result is a snapshot of pointers that the folder still owns, so it must be fetched anew
    // after a send.
    static std::vector<MessageRecord*> records(const FolderRecord* f)
    {
        std::vector<MessageRecord*> out;
        for (MessageRecord* m = f->first_msg; m && m != f->sentinel; m = m->next)
            out.push_back(m);
        return out;
    }
};

using SmtpQueuedDovecotTest = WithDovecotSubmission<SmtpQueuedTest>;

// Runs once for each log-on mechanism and follows one message from the send command through the
// relay to the sink, then checks what is left in the folders, on disk and in the log.
TEST_P(SmtpQueuedDovecotTest, SendCommandDeliversOnceAndFilesInSentMail)
{
    start(GetParam());
    const std::string text = kTop + kBcc + kBottom;
    queue("00000001.msg", text);

    // The account's send command starts the queue send thread.
    ASSERT_GT(AcctSendMail(acct), 0);
    // The send runs on its own thread, so the test polls. An empty Outbox alone is not enough: the
    // status text must show Idle and sending_count must be back at 0 as well. After 30 seconds it
    // gives up and the checks below fail.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((!records(acct->outbox).empty() || std::string(acct->send_status).find("Idle") == std::string::npos ||
            acct->sending_count) &&
           std::chrono::steady_clock::now() < until)
        DosSleep(10);
    EXPECT_STREQ(acct->send_status, "Send status: Idle (1 Sent)") << dc.Log();

    auto got = sink.Messages(1, 10000);
    ASSERT_EQ(got.size(), 1u) << dc.Log();
    // Leaves time for a second copy to arrive, so that a message sent twice is noticed by the next
    // count.
    usleep(300 * 1000);
    EXPECT_EQ(sink.Messages().size(), 1u);
    // The envelope names To, Cc and then both Bcc addresses, including the one on the folded line.
    std::vector<std::string> want = {"bob@example.org", "carol@example.org", "dave@example.org", "erin@example.org"};
    EXPECT_EQ(got[0].rcpts, want);
    // Identical to the Outbox file apart from the relay's trace fields on top and the Bcc field.
    const std::string sent_text = kTop + kBottom;
    // Must hold before the subtraction in the next check: a shorter text would wrap the unsigned
    // offset and make substr throw.
    ASSERT_GE(got[0].data.size(), sent_text.size());
    // Comparing the tail skips the trace fields, whose content varies, and also proves that the
    // dot lines arrived unchanged.
    EXPECT_EQ(got[0].data.substr(got[0].data.size() - sent_text.size()), sent_text);
    EXPECT_EQ(got[0].data.find("dave@"), std::string::npos);

    EXPECT_TRUE(records(acct->outbox).empty());
    ASSERT_EQ(records(acct->sent).size(), 1u);
    MessageRecord* m = records(acct->sent)[0];
    EXPECT_EQ(m->status, 3);
    EXPECT_EQ(m->flags & (MSG_F_PENDING | MSG_F_FAILED_SEND), 0u);
    // The sender's own copy still has the Bcc field; it is left out only of what goes over the
    // wire.
    EXPECT_EQ(slurp(dir_of(acct->sent) / std::string(m->file_name)), text);
    EXPECT_FALSE(std::filesystem::exists(dir_of(acct->outbox) / "00000001.msg"));
    EXPECT_EQ(log_text().find("alicepw"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Mechanisms, SmtpQueuedDovecotTest,
                         ::testing::Values("plain", "login", "cram-md5", "digest-md5"), [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so
                             // "cram-md5" becomes "crammd5".
                             std::string n = info.param;
                             n.erase(std::remove(n.begin(), n.end(), '-'), n.end());
                             return n;
                         });

// The refusal of one message must not cost the other its delivery. This test has no parameter, so
// it names the mechanism itself.
TEST_F(SmtpQueuedDovecotTest, MessageAboveSizeStaysQueuedAndTheNextIsSent)
{
    // The relay's limit is 400 bytes. The first message exceeds it with its 600 filler characters
    // alone, while the second has 85 bytes in all.
    start("plain", 400);
    acct->esmtp_msg_size = 1;
    acct->save_out = 0;
    acct->true_del = 1;
    queue("00000001.msg", kTop + kBcc + kBottom + std::string(600, 'x') + "\r\n");
    queue("00000002.msg", simple_message("bob@example.org"));
    smtp_send_queued(acct);

    auto got = sink.Messages(1, 5000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].data.find("Simple body."), std::string::npos);
    ASSERT_EQ(records(acct->outbox).size(), 1u);
    // The message that was too big keeps its queued status and gains the failed mark, with the
    // pending mark cleared.
    MessageRecord* big = records(acct->outbox)[0];
    EXPECT_STREQ(big->file_name, "00000001.msg");
    EXPECT_EQ(big->status, 108);
    EXPECT_EQ(big->flags & (MSG_F_PENDING | MSG_F_FAILED_SEND), (uint32_t)MSG_F_FAILED_SEND);
    // Without SAVEOUT and with TRUEDEL the sent one is gone for good.
    EXPECT_TRUE(records(acct->sent).empty());
    EXPECT_TRUE(records(acct->trash).empty());
    EXPECT_FALSE(std::filesystem::exists(dir_of(acct->outbox) / "00000002.msg"));
    EXPECT_STREQ(acct->send_status, "Send status: Idle [Warning: 1 msgs not sent] ");
    std::string log = log_text();
    // The size was announced with the envelope, and the reset after the refusal let the same
    // session carry the second message.
    EXPECT_NE(log.find("SIZE="), std::string::npos);
    EXPECT_NE(log.find("RSET"), std::string::npos);
}

// Replaces the real server by a peer that answers from a fixed list, so that a test decides each
// reply and can check the exact commands it got.
class SmtpQueuedPeerTest : public SmtpQueuedTest
{
protected:
    ScriptedPeer peer;

    void run(std::vector<Step> steps)
    {
        // The EHLO reply is put in front here, so the lists passed to run() begin with the reply
        // to MAIL FROM.
        steps.insert(steps.begin(), Step{"250 peer\r\n"});
        // The port is read only after the peer has started. A failed assertion here leaves just
        // run(), and the calling test goes on.
        ASSERT_TRUE(peer.Start("220 peer ready\r\n", steps));
        smtp_server(peer.port);
        smtp_send_queued(acct);
        peer.Stop();
    }

    std::vector<std::string> commands()
    {
        // Keeps the envelope and session commands and drops EHLO and the message text. MAIL and
        // RCPT match by prefix because of their addresses, the others as whole lines; a text line
        // that looked like one of them would be counted too.
        std::vector<std::string> out;
        for (const std::string& l : peer.Received())
            if (l.rfind("MAIL", 0) == 0 || l.rfind("RCPT", 0) == 0 || l == "DATA" || l == "RSET" || l == "QUIT")
                out.push_back(l);
        return out;
    }
};

TEST_F(SmtpQueuedPeerTest, TransientReplyToDataKeepsTheMessageQueued)
{
    queue("00000001.msg", simple_message("bob@example.org"));
    g_folder_current = acct->outbox; // the Outbox shown: progress on the main status line
    run({Step{"250 ok\r\n"}, Step{"250 ok\r\n"}, Step{"451 later\r\n"}, Step{"250 reset\r\n"}, Step{"221 bye\r\n"}});
    g_folder_current = nullptr;
    // The 451 takes the place of the 354 go-ahead, so RSET has to follow DATA directly, without
    // any line of the text.
    std::vector<std::string> want = {"MAIL FROM: <alice@mail.test>", "RCPT TO: <bob@example.org>", "DATA", "RSET",
                                     "QUIT"};
    EXPECT_EQ(commands(), want);
    for (const std::string& l : peer.Received())
        EXPECT_NE(l, "Simple body.");
    ASSERT_EQ(records(acct->outbox).size(), 1u);
    EXPECT_EQ(records(acct->outbox)[0]->status, 108);
    EXPECT_EQ(records(acct->outbox)[0]->flags & MSG_F_PENDING, 0u);
    EXPECT_TRUE(records(acct->sent).empty());
}

TEST_F(SmtpQueuedPeerTest, RefusedRecipientResetsAndTheRunGoesOn)
{
    // The first message's Cc is refused for good; the second goes out in the next pass.
    queue("00000001.msg", kTop + kBottom);
    // A message of its own, so that its delivery shows that the refusal of the first did not end
    // the run.
    queue("00000002.msg", simple_message("frank@example.org"));
    // Three replies answer the first envelope, with the 550 spread over two lines, and one answers
    // the reset. The rest serve the second message on the same connection. The last field of the
    // "250 queued" step makes it the reply to the whole text, not to a single line.
    run({Step{"250 ok\r\n"}, Step{"250 ok\r\n"}, Step{"550-no such user\r\n550 carol\r\n"}, Step{"250 reset\r\n"},
         Step{"250 ok\r\n"}, Step{"250 ok\r\n"}, Step{"354 go\r\n"}, Step{"250 queued\r\n", false, true},
         Step{"221 bye\r\n"}});
    std::vector<std::string> want = {"MAIL FROM: <alice@mail.test>", "RCPT TO: <bob@example.org>",
                                     "RCPT TO: <carol@example.org>", "RSET", "MAIL FROM: <alice@mail.test>",
                                     "RCPT TO: <frank@example.org>", "DATA", "QUIT"};
    EXPECT_EQ(commands(), want);
    ASSERT_EQ(records(acct->outbox).size(), 1u);
    EXPECT_EQ(records(acct->outbox)[0]->flags & MSG_F_FAILED_SEND, (uint32_t)MSG_F_FAILED_SEND);
    ASSERT_EQ(records(acct->sent).size(), 1u);
    EXPECT_EQ(records(acct->sent)[0]->status, 3);
    EXPECT_STREQ(acct->send_status, "Send status: Idle [Warning: 1 msgs not sent] ");
    // For a reply of several lines the error log quotes the last one.
    EXPECT_NE(neterr_log().find("550 carol:  This is an error that resulted from RCPT TO command"), std::string::npos);

    // The failed mark keeps a single send away until the next queue send clears it.
    ASSERT_EQ(SmtpSendMessage(acct, records(acct->outbox)[0]), 1);
    // The 1 returned above does not mean that the message went out: it is still in the Outbox.
    EXPECT_EQ(records(acct->outbox).size(), 1u);
}

TEST_F(SmtpQueuedPeerTest, SecondQueueSendWhileOneRunsDoesNothing)
{
    queue("00000001.msg", simple_message("bob@example.org"));
    // Pretends that a run is in progress. No peer is started, since the call must return without
    // connecting.
    acct->sending_count = 1;
    smtp_send_queued(acct);
    acct->sending_count = 0;
    EXPECT_EQ(records(acct->outbox).size(), 1u);
    // The sequence number is still 0, so no connection was opened.
    EXPECT_EQ(ConnectionAcct(acct)->slots[CONN_PROTO_SMTP].last_seq, 0);
    EXPECT_NE(log_text().find("done. Phase (0)."), std::string::npos);
}

TEST_F(SmtpQueuedPeerTest, SendQueueSendsOneMessageOverItsOwnConnection)
{
    MessageRecord* m = queue("00000001.msg", simple_message("bob@example.org"));
    acct->send_imm = 1;
    ASSERT_TRUE(peer.Start("220 peer ready\r\n", {Step{"250 peer\r\n"}, Step{"250 ok\r\n"}, Step{"250 ok\r\n"},
                                                   Step{"354 go\r\n"}, Step{"250 queued\r\n", false, true},
                                                   Step{"221 bye\r\n"}}));
    smtp_server(peer.port);
    // MessageInit has to come before the message is handed over, and MessageClose after the wait
    // has ended.
    MessageInit();
    MessageSendMessage(m);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The send happens in the background, so the test waits until the sender is no longer busy and
    // the record has reached Sent Mail, for 20 seconds at most.
    while ((message_send_busy() || records(acct->sent).empty()) && std::chrono::steady_clock::now() < until)
        DosSleep(10);
    MessageClose();
    peer.Stop();
    EXPECT_TRUE(records(acct->outbox).empty());
    ASSERT_EQ(records(acct->sent).size(), 1u);
    EXPECT_EQ(records(acct->sent)[0]->status, 3);
    EXPECT_EQ(records(acct->sent)[0]->flags & MSG_F_PENDING, 0u);
    EXPECT_STREQ(acct->send_status, " Send status: Idle");
    // The single send ends its own session properly instead of leaving the connection open.
    EXPECT_EQ(peer.Received().back(), "QUIT");
    EXPECT_NE(log_text().find("agent [SMTP]"), std::string::npos);
}

// Server replies that must not lose or duplicate mail, each as one single send of a queued
// message (SAVEOUT off, TRUEDEL on: a message the server took for every recipient is gone, one
// it took for some recipients only is kept in Sent Mail, one it did not take stays queued),
// then a queue send against a server that takes everything: it delivers what stayed queued
// exactly once and never connects for a message already taken.
class SmtpReplyTableTest : public SmtpQueuedPeerTest
{
protected:
    enum Place
    {
        QUEUED,  // still in the Outbox, unmarked
        SENT,    // taken for every recipient: gone
        PARTLY,  // taken for some recipients: in Sent Mail, status sent
    };
    // One row of a reply table: the script for the first send and what must be true after it. Rows
    // that leave out the last field expect DATA to have been sent.
    struct Case
    {
        const char* what;
        std::vector<Step> steps; // after the greeting, from the EHLO reply on
        Place place;
        const char* logged;      // in the network error log; "" for a clean send
        bool data = true;        // the server was sent DATA
    };
    // Saved because the queue send that follows in check() uses the same status field.
    std::string first_status; // after the single send

    // EHLO, MAIL FROM and one positive reply per recipient.
    static std::vector<Step> envelope(int rcpts)
    {
        // For two recipients this gives four steps: EHLO, MAIL FROM and two RCPT TO.
        std::vector<Step> s = {Step{"250 peer\r\n"}, Step{"250 ok\r\n"}};
        for (int i = 0; i < rcpts; i++)
            s.push_back(Step{"250 ok\r\n"});
        return s;
    }
    // The envelope, DATA and the given reply to the end of the text, then QUIT.
    static std::vector<Step> with_end(int rcpts, const std::string& reply)
    {
        // For one recipient this gives six steps, with the reply to the text second from last.
        std::vector<Step> s = envelope(rcpts);
        s.push_back(Step{"354 go\r\n"});
        s.push_back(Step{reply, false, true});
        s.push_back(Step{"221 bye\r\n"});
        return s;
    }

    // Sends the message twice against two peers: first alone with the case's replies, then by a
    // queue send to a peer that accepts everything. rcpts must equal the number of recipients in
    // text, because the second script holds one RCPT reply for each.
    void check(const Case& c, const std::string& text, int rcpts)
    {
        SCOPED_TRACE(c.what);
        // The cases of a table share one account, so the error log is removed to keep the lines of
        // earlier cases out of this one.
        std::filesystem::remove(store / "test.act" / "acctnet.log");
        acct->save_out = 0;
        acct->true_del = 1;
        // Partly delivered messages from earlier cases stay in Sent Mail, so only the growth of
        // the folder can be checked.
        size_t sent_before = records(acct->sent).size();
        MessageRecord* m = queue("00000001.msg", text);
        ScriptedPeer first;
        ASSERT_TRUE(first.Start("220 peer ready\r\n", c.steps));
        smtp_server(first.port);
        // The return value is 1 for every case, whether or not the message was delivered; the
        // folders and the log tell the outcome.
        ASSERT_EQ(SmtpSendMessage(acct, m), 1);
        first.Stop();
        first_status = acct->send_status;
        auto got = first.Received();
        EXPECT_EQ(std::count(got.begin(), got.end(), "DATA"), c.data ? 1 : 0);
        std::string net = neterr_log();
        if (*c.logged)
        {
            EXPECT_NE(net.find(c.logged), std::string::npos) << net;
        }
        else
        {
            EXPECT_EQ(net, "");
        }
        auto queued = records(acct->outbox);
        EXPECT_EQ(queued.size(), c.place == QUEUED ? 1u : 0u);
        if (!queued.empty())
        {
            // Even a permanent refusal leaves no failed mark after a single send, so the queue
            // send below can take the message at once. In a queue send the same kind of refusal
            // does set the mark.
            EXPECT_EQ(queued[0]->flags & (MSG_F_PENDING | MSG_F_FAILED_SEND), 0u);
        }
        EXPECT_EQ(records(acct->sent).size(), sent_before + (c.place == PARTLY ? 1 : 0));
        if (c.place == PARTLY && !records(acct->sent).empty())
        {
            EXPECT_EQ(records(acct->sent).back()->status, 3);
        }

        // The next send: once more what the server did not take, nothing of what it took.
        const int seq = ConnectionAcct(acct)->slots[CONN_PROTO_SMTP].last_seq;
        // Started even when nothing should be sent, so that an unwanted connection would succeed
        // and show up as a changed sequence number.
        ScriptedPeer second;
        ASSERT_TRUE(second.Start("220 peer ready\r\n", with_end(rcpts, "250 queued\r\n")));
        smtp_server(second.port);
        smtp_send_queued(acct);
        second.Stop();
        got = second.Received();
        if (c.place == QUEUED)
        {
            EXPECT_EQ(std::count(got.begin(), got.end(), "DATA"), 1);
        }
        else
        {
            EXPECT_EQ(ConnectionAcct(acct)->slots[CONN_PROTO_SMTP].last_seq, seq) << "no connection for it";
        }
        // Holds for every case after the second send, and frees the file name 00000001.msg for the
        // next one.
        EXPECT_TRUE(records(acct->outbox).empty());
        EXPECT_FALSE(std::filesystem::exists(dir_of(acct->outbox) / "00000001.msg"));
    }
};

TEST_F(SmtpReplyTableTest, OnlyA2xxReplyToTheEndOfDataIsDelivery)
{
    const std::string text = simple_message("bob@example.org");
    const Case cases[] = {
        {"250", with_end(1, "250 queued as 1\r\n"), SENT, ""},
        {"multi-line 250", with_end(1, "250-queued\r\n250 as 2\r\n"), SENT, ""},
        {"354 again", with_end(1, "354 go on\r\n"), QUEUED, "354 go on:  This is an error that resulted from msg termination"},
        {"text without a code", with_end(1, "hello there\r\n"), QUEUED, "hello there:  This is an error that resulted"},
        {"empty line", with_end(1, "\r\n"), QUEUED, "Empty reply:  This is an error that resulted from msg termination"},
        {"transient", with_end(1, "452 out of space\r\n"), QUEUED, "452 out of space"},
        {"permanent", with_end(1, "554 refused\r\n"), QUEUED, "554 refused"},
        {"closed without a reply", with_end(1, ""), QUEUED, "Server broke connection"},
    };
    // Each case is copied because the table is const and one row still has to be changed.
    for (Case c : cases)
    {
        // Sets the close flag on the reply to the text, step 4 of 0 to 5, so the connection ends
        // after the whole message was sent but before any answer. Without an answer the message
        // must count as not delivered.
        if (std::string(c.what) == "closed without a reply")
            c.steps[c.steps.size() - 2].close = true;
        check(c, text, 1);
    }
}

TEST_F(SmtpReplyTableTest, RecipientTheServerDidNotTakeIsReported)
{
    // To Bob, Cc Carol.
    const std::string text = "From: Alice <alice@mail.test>\r\nTo: bob@example.org\r\nCc: carol@example.org\r\n"
                             "Subject: two\r\n\r\nFor both.\r\n";
    // Without more the script stops after Carol's reply, for the cases in which DATA must not be
    // sent.
    auto rcpt = [](const char* bob, const char* carol, bool more) {
        std::vector<Step> s = {Step{"250 peer\r\n"}, Step{"250 ok\r\n"}, Step{bob}, Step{carol}};
        if (more)
        {
            s.push_back(Step{"354 go\r\n"});
            s.push_back(Step{"250 queued\r\n", false, true});
            s.push_back(Step{"221 bye\r\n"});
        }
        return s;
    };
    // A transient refusal of one recipient does not stop the delivery to the other. If all refuse,
    // or one reply is a 550 or a 421, the message is not sent to anyone, so a later send cannot
    // give Bob a second copy.
    const Case cases[] = {
        {"one transient refusal", rcpt("250 ok\r\n", "451 mailbox busy\r\n", true), PARTLY,
         "Not delivered to <carol@example.org>: 451 mailbox busy: The server took the message for the other recipients"},
        {"every recipient refused for now", rcpt("451 busy\r\n", "452 full\r\n", false), QUEUED,
         "No recipient accepted the message: The message stays queued for all of them", false},
        {"one permanent refusal", rcpt("250 ok\r\n", "550 no such user\r\n", false), QUEUED,
         "550 no such user:  This is an error that resulted from RCPT TO command", false},
        {"server closing", rcpt("250 ok\r\n", "421 closing\r\n", false), QUEUED,
         "421 closing:  This is an error that resulted from RCPT TO command", false},
    };
    for (const Case& c : cases)
        check(c, text, 2);
}

TEST_F(SmtpReplyTableTest, ServerClosingAtHeloEndsTheSession)
{
    const std::string text = simple_message("bob@example.org");
    auto logon = [](const char* ehlo, const char* helo, bool more) {
        std::vector<Step> s = {Step{ehlo}, Step{helo}};
        if (more)
        {
            std::vector<Step> rest = with_end(1, "250 queued\r\n");
            // The first step of with_end answers EHLO, which this script has already dealt with
            // through its own two replies.
            s.insert(s.end(), rest.begin() + 1, rest.end()); // without its EHLO reply
        }
        return s;
    };
    // Only a 421 to HELO ends the session. A 421 to EHLO still leads to a try with HELO, and a 451
    // to HELO does not prevent the delivery; both are logged all the same, so the two SENT rows
    // expect an error text too.
    const Case cases[] = {
        {"421 to EHLO and HELO", logon("421 closing\r\n", "421 closing now\r\n", false), QUEUED,
         "421 closing now:  This is an error that resulted from HELO command", false},
        {"502 to EHLO, 421 to HELO", logon("502 no\r\n", "421 closing\r\n", false), QUEUED,
         "421 closing:  This is an error that resulted from HELO command", false},
        {"421 to EHLO, 250 to HELO", logon("421 closing\r\n", "250 hello\r\n", true), SENT,
         "421 closing:  This is an error that resulted from EHLO command"},
        {"502 to EHLO, 451 to HELO", logon("502 no\r\n", "451 later\r\n", true), SENT,
         "451 later:  This is an error that resulted from HELO command"},
    };
    for (const Case& c : cases)
    {
        check(c, text, 1);
        if (!c.data)
        {
            // Checks the status saved after the first send, as the second one has since logged on
            // and delivered.
            EXPECT_EQ(first_status, "Logon failed");
        }
    }
}
