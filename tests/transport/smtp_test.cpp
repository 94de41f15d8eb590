// SMTP client against Dovecot submission relaying to a capture sink, and against scripted
// peers for the replies no real server gives on demand.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "format/encode.h"
#include "net_fixture.h"
#include "store/message.h"
#include "transport/sasl.h"
#include "transport/smtp.h"
#include "ui/status.h"

using testbed::Dovecot;
using testbed::ScriptedPeer;
using testbed::SmtpSink;
using Step = ScriptedPeer::Step;

namespace {

// 1200 letters without a line break, more than the 998 characters SMTP allows in a line, so the
// client has to split it. The running alphabet makes a slip at the cut visible: 985 % 26 is 23, so
// the first piece ends in 'W' and the second starts with 'X'.
std::string long_line()
{
    std::string s;
    for (int i = 0; i < 1200; i++)
        s += static_cast<char>('A' + i % 26);
    return s;
}

// The header is kept in separate pieces so that expected_text() can leave out kBcc and otherwise
// use the very same bytes.
const char* const kHead = "From: Alice <alice@mail.test>\r\n"
                         "To: Bob <bob@example.org>\r\n"
                         "Cc: carol@example.org\r\n";
// The field is folded on purpose: the continuation line has to disappear from the sent text along
// with the first one, yet the addresses of both lines must become recipients.
const char* const kBcc = "Bcc: dave@example.org,\r\n"
                        "  Erin <erin@example.org>\r\n";
// Three body lines start with a dot. SMTP ends the data at a line holding a single dot, so each of
// them needs an extra dot on the wire, which the receiver takes off again.
const char* const kRest = "Subject: test bed\r\n"
                         "Message-ID: <tb.1@mail.test>\r\n"
                         "\r\n"
                         "First line.\r\n"
                         ".\r\n"
                         "..\r\n"
                         ".leading dot\r\n";

// The message as stored (CR LF lines), with a two-line Bcc field.
std::string message_text()
{
    return std::string(kHead) + kBcc + kRest + long_line() + "\r\nLast line.\r\n";
}

// What the receiver must get: no Bcc field, the long line in pieces of 985.
std::string expected_text()
{
    std::string l = long_line();
    // The pieces are 985 and 215 characters, joined by a CR LF that the stored message does not
    // have.
    return std::string(kHead) + kRest + l.substr(0, 985) + "\r\n" + l.substr(985) + "\r\nLast line.\r\n";
}

// The data without the trace fields a relay puts on top.
std::string without_trace(const std::string& data)
{
    size_t pos = 0;
    for (;;)
    {
        // pos never passes the end of data, as it is at most nl + 1, so compare() and substr()
        // cannot throw. With nothing left, both comparisons fail and the result is an empty
        // string.
        bool trace = data.compare(pos, 9, "Received:") == 0 || data.compare(pos, 12, "Return-Path:") == 0;
        if (!trace)
            return data.substr(pos);
        // Skips one whole field: its first line in any case, then the folded lines that begin with
        // a space or tab. For "Received: a\n\tb\nFrom: c" the loop runs twice and leaves pos at
        // "From:".
        do
        {
            size_t nl = data.find('\n', pos);
            // A trace field without a line end has no message after it; the empty result then
            // fails the caller's comparison.
            if (nl == std::string::npos)
                return "";
            pos = nl + 1;
        } while (pos < data.size() && (data[pos] == ' ' || data[pos] == '\t'));
    }
}


} // namespace

class SmtpTest : public NetTest
{
protected:
    std::string msg_path;

    void SetUp() override
    {
        NetTest::SetUp();
        msg_path = (store / "test.act" / "outgoing.msg").string();
        write_file(msg_path, message_text());
    }
};

using SmtpDovecotTest = WithDovecotSubmission<SmtpTest>;

TEST_P(SmtpDovecotTest, MechanismDeliversOnceWithEveryRecipient)
{
    start(GetParam());
    ASSERT_EQ(smtp_send_message_file(acct, msg_path.c_str()), SMTP_MSG_SENT) << acct->send_status << dc.Log();
    EXPECT_STREQ(acct->send_status, " Send status: Idle");
    auto got = sink.Messages(1, 10000);
    ASSERT_EQ(got.size(), 1u) << dc.Log();
    // A duplicate could arrive after the first copy, so the sink gets a little more time before
    // the messages are counted again.
    usleep(300 * 1000);
    EXPECT_EQ(sink.Messages().size(), 1u);
    EXPECT_EQ(got[0].from, "alice@mail.test");
    // The comparison includes the order: To, Cc, then the two Bcc addresses as they stand in the
    // file.
    std::vector<std::string> want = {"bob@example.org", "carol@example.org", "dave@example.org", "erin@example.org"};
    EXPECT_EQ(got[0].rcpts, want);
    EXPECT_EQ(without_trace(got[0].data), expected_text());
    // These two searches cover the data with its trace fields, which without_trace() cuts off
    // above, so a blind recipient named there fails the test as well.
    EXPECT_EQ(got[0].data.find("Bcc"), std::string::npos);
    EXPECT_EQ(got[0].data.find("dave@"), std::string::npos);

    std::string log = log_text();
    EXPECT_EQ(log.find("alicepw"), std::string::npos);
    EXPECT_TRUE(testbed::FilesContaining(store.string(), "alicepw").empty());
    // The PLAIN response holds two NUL bytes, so the length is given explicitly: 1 + 5 + 1 + 7 =
    // 14. Without it the string would end before its first character.
    EXPECT_TRUE(testbed::FilesContaining(store.string(), to_b64(std::string("\0alice\0alicepw", 14))).empty());
    // LOGIN sends the password by itself in base64, which gives other text than the combined PLAIN
    // form.
    EXPECT_TRUE(testbed::FilesContaining(store.string(), to_b64("alicepw")).empty());
}

INSTANTIATE_TEST_SUITE_P(Mechanisms, SmtpDovecotTest, ::testing::Values("plain", "login", "cram-md5", "digest-md5"),
                         [](const auto& info) {
                             // Google Test allows no hyphen in a parameter name, so "cram-md5"
                             // becomes "crammd5".
                             std::string n = info.param;
                             n.erase(std::remove(n.begin(), n.end(), '-'), n.end());
                             return n;
                         });

TEST_F(SmtpDovecotTest, MessageAboveSizeIsRefusedBeforeData)
{
    // The long line alone has 1200 characters, well over the limit of 200.
    start("plain", 200);
    // Makes the client declare the size in MAIL FROM, which lets the server refuse there, before
    // any text is sent.
    acct->esmtp_msg_size = 1;
    EXPECT_EQ(smtp_send_message_file(acct, msg_path.c_str()), SMTP_MSG_FAILED);
    EXPECT_TRUE(sink.Messages(1, 1000).empty());
    std::string log = log_text();
    EXPECT_NE(log.find("MAIL FROM: <alice@mail.test> SIZE="), std::string::npos);
    EXPECT_EQ(log.find("DATA ("), std::string::npos);
    EXPECT_NE(neterr_log().find("resulted from MAIL FROM command"), std::string::npos);
}

TEST_F(SmtpDovecotTest, WrongPasswordIsRefused)
{
    start("plain");
    set(&acct->pop_send_pass, "not-the-password-93");
    EXPECT_EQ(smtp_send_message_file(acct, msg_path.c_str()), SMTP_MSG_FAILED);
    EXPECT_STREQ(acct->send_status, "Logon failed");
    EXPECT_TRUE(sink.Messages(1, 500).empty());
    log_text();
    EXPECT_TRUE(testbed::FilesContaining(store.string(), "not-the-password-93").empty());
}

// Runs the client against a fixed script in which each step answers one client command, or the
// whole text after a 354. The replies must therefore match the client's commands in number and
// order; run() puts the EHLO answer in front, and then_delivered() adds a successful rest.
class SmtpPeerTest : public SmtpTest
{
protected:
    ScriptedPeer peer;

    // Greeting and EHLO with the given extension lines.
    int run(const std::string& ehlo, std::vector<Step> rest, bool auth = false)
    {
        std::vector<Step> steps = {Step{ehlo}};
        steps.insert(steps.end(), rest.begin(), rest.end());
        // The greeting has two lines in each run. A client that stopped at "220-" would take the
        // second line as the answer to EHLO.
        EXPECT_TRUE(peer.Start("220-first line\r\n220 peer ready\r\n", steps));
        smtp_server(peer.port);
        acct->smtp_auth = auth;
        acct->timeout_recv = 5;
        int r = smtp_send_message_file(acct, msg_path.c_str());
        peer.Stop();
        return r;
    }

    // The lines the peer got after DATA.
    std::vector<std::string> data_lines()
    {
        auto got = peer.Received();
        auto it = std::find(got.begin(), got.end(), "DATA");
        // The range runs to the end of the session, so it can include QUIT; a list that isn't
        // empty does not prove that text was sent.
        return it == got.end() ? std::vector<std::string>() : std::vector<std::string>(it + 1, got.end());
    }

    // The steps, then the envelope and a delivered message.
    static std::vector<Step> then_delivered(std::vector<Step> steps)
    {
        auto env = envelope();
        steps.insert(steps.end(), env.begin(), env.end());
        steps.push_back(Step{"354 go\r\n"});
        steps.push_back(Step{"250 ok\r\n", false, true});
        steps.push_back(Step{"221 bye\r\n"});
        return steps;
    }

    // Five replies for the stored message: MAIL FROM, then RCPT TO for To, Cc and the two Bcc
    // addresses. Another recipient in message_text() needs another step here.
    static std::vector<Step> envelope()
    {
        return {Step{"250-sender\r\n250 ok\r\n"}, Step{"250 ok\r\n"}, Step{"250 ok\r\n"}, Step{"250 ok\r\n"},
                Step{"250 ok\r\n"}};
    }
};

TEST_F(SmtpPeerTest, MultiLineRepliesStayInStep)
{
    // If only "250-sender" were read as the reply to MAIL FROM, each later reply would be one
    // behind, and DATA would get the last recipient's "250 ok" instead of the 354.
    auto steps = envelope();
    steps.push_back(Step{"354 go\r\n"});
    steps.push_back(Step{"250-queued\r\n250 as 123\r\n", false, true});
    steps.push_back(Step{"221-bye\r\n221 bye\r\n"});
    EXPECT_EQ(run("250-peer\r\n250-SIZE 100000\r\n250 HELP\r\n", steps), SMTP_MSG_SENT);
    auto got = peer.Received();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[1], "MAIL FROM: <alice@mail.test>"); // SIZE only with the option
    EXPECT_EQ(got.back(), "QUIT");
    auto data = data_lines();
    ASSERT_FALSE(data.empty());
    // Just one, because the stored ".." goes out as "...".
    EXPECT_EQ(std::count(data.begin(), data.end(), ".."), 1); // "." stuffed
    EXPECT_NE(std::find(data.begin(), data.end(), "..."), data.end());
    EXPECT_NE(std::find(data.begin(), data.end(), "..leading dot"), data.end());
    EXPECT_EQ(std::find_if(data.begin(), data.end(), [](const std::string& l) { return l.rfind("Bcc", 0) == 0; }),
              data.end());
}

TEST_F(SmtpPeerTest, TransientReplyToDataSendsNoText)
{
    auto steps = envelope();
    steps.push_back(Step{"451 try again later\r\n"});
    EXPECT_EQ(run("250 peer\r\n", steps), SMTP_MSG_FAILED);
    // A QUIT may follow the refused DATA, so the list need not be empty; it just must not start
    // with the message.
    EXPECT_TRUE(data_lines().empty() || data_lines().front() != "From: Alice <alice@mail.test>");
    for (const auto& l : peer.Received())
        EXPECT_NE(l.rfind("Subject:", 0), 0u) << l;
    EXPECT_STREQ(acct->send_status, "Sending failed");
}

TEST_F(SmtpPeerTest, RefusedRecipientIsReported)
{
    // MAIL, To accepted, Cc refused permanently with a multi-line reply.
    EXPECT_EQ(run("250 peer\r\n", {Step{"250 ok\r\n"}, Step{"250 ok\r\n"}, Step{"550-no such user\r\n550 carol\r\n"}}),
              SMTP_MSG_FAILED);
    std::string net = neterr_log();
    // Of the two reply lines the last one is reported.
    EXPECT_NE(net.find("550 carol:  This is an error that resulted from RCPT TO command"), std::string::npos) << net;
    EXPECT_TRUE(data_lines().empty());
}

TEST_F(SmtpPeerTest, TransientRecipientIsReportedAndTheOthersGetIt)
{
    // In order: MAIL FROM accepted, the To address put off with 451, the other three accepted,
    // then DATA, the text and QUIT. Unlike the 550 in the test above, a 451 for one recipient does
    // not end the send.
    std::vector<Step> steps = {Step{"250 ok\r\n"}, Step{"451 mailbox busy\r\n"}, Step{"250 ok\r\n"}, Step{"250 ok\r\n"},
                               Step{"250 ok\r\n"}, Step{"354 go\r\n"}, Step{"250 ok\r\n", false, true},
                               Step{"221 bye\r\n"}};
    EXPECT_EQ(run("250 peer\r\n", steps), SMTP_MSG_PARTLY);
    EXPECT_NE(neterr_log().find("Not delivered to <bob@example.org>: 451 mailbox busy"), std::string::npos);
    EXPECT_STREQ(acct->send_status, " Send status: Idle [Warning: not sent to every recipient] ");
    EXPECT_NE(log_text().find("transient error [451 mailbox busy]. Last command [RCPT TO: <bob@example.org>]"),
              std::string::npos);
}

TEST_F(SmtpPeerTest, TransientReplyToEndOfDataKeepsItQueued)
{
    auto steps = envelope();
    steps.push_back(Step{"354 go\r\n"});
    // The same class of reply gives SMTP_MSG_FAILED when it answers DATA itself; here it comes
    // after the text and leaves the message queued.
    steps.push_back(Step{"452 out of space\r\n", false, true});
    steps.push_back(Step{"221 bye\r\n"});
    EXPECT_EQ(run("250 peer\r\n", steps), SMTP_MSG_QUEUED);
    EXPECT_STREQ(acct->send_status, " Transient SMTP error. Message queued. See logile.log");
}

TEST_F(SmtpPeerTest, EhloRefusedFallsBackToHeloWithoutAuth)
{
    // Authentication is switched on, yet MAIL FROM follows HELO directly: a HELO reply lists no
    // extensions and so no mechanisms.
    EXPECT_EQ(run("502 no EHLO here\r\n", then_delivered({Step{"250 hello\r\n"}}), true), SMTP_MSG_SENT);
    auto got = peer.Received();
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[0].rfind("EHLO ", 0), 0u);
    EXPECT_EQ(got[1].rfind("HELO ", 0), 0u);
    EXPECT_EQ(got[2], "MAIL FROM: <alice@mail.test>");
}

TEST_F(SmtpPeerTest, NoMechanismOfferedGoesOnWithHelo)
{
    acct->smtp_auth = 1;
    ASSERT_TRUE(peer.Start("220 ready\r\n", {Step{"250-peer\r\n250 AUTH GSSAPI\r\n"}, Step{"250 hello\r\n"}}));
    smtp_server(peer.port);
    ConnectionObject* c = ConnectionAcquire(acct, CONN_PROTO_SMTP);
    ASSERT_EQ(ConnectionConnect(c, MainWinSetSendStatus), 1);
    // Reads the greeting without sending a command. It has to come before smtp_logon(), which
    // would otherwise take the greeting as the reply to EHLO.
    ASSERT_EQ(smtp_send_test_result(c, 0, "Connecting"), 1);
    EXPECT_EQ(smtp_logon(c), 1);
    ConnectionDisconnect(c);
    ConnectionRelease(c);
    peer.Stop();
    auto got = peer.Received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].rfind("HELO ", 0), 0u);
}

TEST_F(SmtpPeerTest, PlainOnlyAsksFirstAndARefusalSendsNothing)
{
    UtilsBoxSetTestAnswer(0);
    EXPECT_EQ(run("250-peer\r\n250 AUTH PLAIN\r\n", {}, true), SMTP_MSG_FAILED);
    // The one line is EHLO, so neither AUTH nor any credentials went out.
    EXPECT_EQ(peer.Received().size(), 1u);
    EXPECT_STREQ(acct->send_status, "Logon failed");
}

// The mechanisms are tried in their order; a refusal passes on to the next one, and a user
// name refused under LOGIN still lets PLAIN try after an earlier mechanism failed.
TEST_F(SmtpPeerTest, RefusedMechanismsFallThroughInOrder)
{
    struct Case
    {
        const char* name;
        std::vector<Step> auth;
        std::vector<std::string> commands; // after EHLO, up to MAIL FROM
    };
    // In the second case the server answers AUTH CRAM-MD5 with 235 but never sent a challenge.
    // That must not count as a logon, so the client goes on to LOGIN.
    const Case cases[] = {
        {"cram refused, login",
         {Step{"504 not now\r\n"}, Step{"334 VXNlcm5hbWU6\r\n"}, Step{"334 UGFzc3dvcmQ6\r\n"}, Step{"235 ok\r\n"}},
         {"AUTH CRAM-MD5", "AUTH LOGIN", "*", "*", "MAIL FROM: <alice@mail.test>"}},
        {"cram broken, login user refused, plain",
         {Step{"235 no challenge\r\n"}, Step{"334 VXNlcm5hbWU6\r\n"}, Step{"535 no such user\r\n"}, Step{"235 ok\r\n"}},
         {"AUTH CRAM-MD5", "AUTH LOGIN", "*", "AUTH PLAIN *", "MAIL FROM: <alice@mail.test>"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        acct->send_auth_insecure = 1;
        EXPECT_EQ(run("250-peer\r\n250 AUTH CRAM-MD5 LOGIN PLAIN\r\n", then_delivered(c.auth), true), SMTP_MSG_SENT);
        auto got = peer.Received();
        // got[0] is EHLO, so command i is found at got[i + 1]; this check keeps the index in
        // range.
        ASSERT_GT(got.size(), c.commands.size());
        for (size_t i = 0; i < c.commands.size(); i++)
        {
            const std::string& want = c.commands[i];
            // A final '*' stands for any rest: "*" alone accepts every line, while "AUTH PLAIN *"
            // wants the response on the same line as the command.
            if (want.back() == '*')
                EXPECT_EQ(got[i + 1].rfind(want.substr(0, want.size() - 1), 0), 0u) << got[i + 1];
            else
                EXPECT_EQ(got[i + 1], want);
        }
    }
}

TEST_F(SmtpPeerTest, DigestMd5WithAWrongServerResponseFails)
{
    std::string chal = to_b64("realm=\"mail.test\",nonce=\"OA6MG9tEQGm2hh\",qop=\"auth,auth-int\",charset=utf-8,"
                           "algorithm=md5-sess");
    // A made-up value that does not match what the client computes. The client has to cancel with
    // "*" although the server accepted its response, since the server has not shown that it knows
    // the password.
    std::string rsp = to_b64("rspauth=0123456789abcdef0123456789abcdef");
    EXPECT_EQ(run("250-peer\r\n250 AUTH DIGEST-MD5\r\n",
                  {Step{"334 " + chal + "\r\n"}, Step{"334 " + rsp + "\r\n"}, Step{"501 cancelled\r\n"}}, true),
              SMTP_MSG_FAILED);
    auto got = peer.Received();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[1], "AUTH DIGEST-MD5");
    unsigned int n = 0;
    // The decoded buffer belongs to the caller, and its length comes back in n.
    char* resp = Base64Decode(got[2].c_str(), -1, nullptr, &n);
    ASSERT_NE(resp, nullptr);
    std::string r(resp, n);
    std::free(resp);
    EXPECT_EQ(r.rfind("charset=utf-8,username=\"alice\",realm=\"mail.test\",nonce=\"OA6MG9tEQGm2hh\",nc=00000001,", 0),
              0u)
        << r;
    EXPECT_NE(r.find("qop=\"auth\",response="), std::string::npos) << r;
    EXPECT_EQ(got[3], "*");
    EXPECT_NE(neterr_log().find("DIGEST-MD5 server authentication failed"), std::string::npos);
    std::string log = log_text();
    EXPECT_EQ(log.find(got[2]), std::string::npos);
}

TEST_F(SmtpPeerTest, SendMessageRecordWithoutFileSendsNothing)
{
    MessageRecord* m = message_alloc_record();
    ASSERT_NE(m, nullptr);
    message_set_text(m, &m->file_name, "gone.msg");

    // A stop request or a message already being sent ends the send before any connection.
    acct->send_stop = 1;
    // The result is 1 here and in the failing send below, so the test goes by the side effects.
    // The stop request is used up by the call, as send_stop is 0 afterwards.
    EXPECT_EQ(SmtpSendMessage(acct, m), 1);
    EXPECT_EQ(acct->send_stop, 0);
    m->flags |= MSG_F_PENDING;
    EXPECT_EQ(SmtpSendMessage(acct, m), 1);
    // Left set, the flag would end the next send early too, and the missing file would not be
    // reached.
    m->flags &= ~MSG_F_PENDING;
    EXPECT_EQ(ConnectionAcct(acct)->slots[CONN_PROTO_SMTP].last_seq, 0);

    ASSERT_TRUE(peer.Start("220 ready\r\n", {Step{"250 peer\r\n"}}));
    smtp_server(peer.port);
    EXPECT_EQ(SmtpSendMessage(acct, m), 1);
    peer.Stop();
    // Only EHLO arrived: the missing file is noticed after the logon and before MAIL FROM.
    EXPECT_EQ(peer.Received().size(), 1u);
    EXPECT_STREQ(acct->send_status, "Sending failed");
    // The failed send must also undo its bookkeeping; a pending flag left behind would block each
    // later attempt for this record.
    EXPECT_EQ(acct->sending_count, 0);
    EXPECT_EQ(m->flags & MSG_F_PENDING, 0u);
    EXPECT_NE(log_text().find("DATA - Message file missing [gone.msg]"), std::string::npos);
    message_free_record(m);
}
