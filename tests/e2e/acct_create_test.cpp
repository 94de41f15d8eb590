// A person's first start on a mail store without accounts: the real client on a screen of its
// own (Xvfb with openbox), answered and filled in with the keyboard through xdotool, makes an
// account in the settings notebook that fetches from Dovecot at once and sends through the SMTP
// sink. Skipped without Xvfb, openbox, xdotool or Dovecot.
#include "tests/e2e/desktop_fixture.h"
#include "tests/transport/testbed.h"

namespace e2e {
namespace {

class AcctCreate : public DesktopTest
{
protected:
    testbed::Dovecot dc;
    testbed::SmtpSink sink;

    void SetUp() override
    {
        DesktopTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!testbed::DovecotAvailable())
            GTEST_SKIP() << "dovecot is not installed";
        testbed::DovecotOptions opt;
        opt.submission = false;
        ASSERT_TRUE(dc.Start(opt)) << dc.Log();
        ASSERT_TRUE(sink.Start());
    }

    void TearDown() override
    {
        sink.Stop();
        dc.Stop();
        DesktopTest::TearDown();
    }
};

// The first-run question, Create New Account, the server, port, user and password typed, OK,
// then F2 in the main window: the test bed's messages arrive in the new account's Inbox; a message
// from corvsend through the account reaches the SMTP sink. acct.ini reads back with what was
// typed, and the password is in the clear nowhere in the store.
TEST_F(AcctCreate, FirstStartMakesAnAccountThatFetchesAndSends)
{
    const std::string mail1 = "From: a@example.net\r\nTo: alice@example.org\r\nSubject: first\r\n\r\nOne.\r\n";
    const std::string mail2 = "From: b@example.net\r\nTo: alice@example.org\r\nSubject: second\r\n\r\nTwo.\r\n";
    ASSERT_TRUE(dc.AddMessage("alice", mail1));
    ASSERT_TRUE(dc.AddMessage("alice", mail2));

    auto client = start_on_screen("client");
    ASSERT_TRUE(client->started());
    ASSERT_FALSE(wait_active("Corvel  - New Account.").empty()) << client->log() << client->err();
    keys("Return");
    ASSERT_FALSE(wait_active("\"New Account\" Settings").empty()) << client->log() << client->err();
    // General: description, From address and real name (Reply-To takes them).
    type("Alice at the test bed");
    keys("Tab");
    type("alice@example.org");
    keys("Tab");
    type("Alice Example");
    // Receive: POP on, server, port, user, password.
    keys("alt+Next space Tab Tab");
    type("127.0.0.1");
    keys("Tab ctrl+a");
    type(std::to_string(dc.pop3_port));
    keys("Tab");
    type("alice");
    keys("Tab");
    type("alicepw");
    // Send (past the receive statistics): the SMTP server and port.
    keys("alt+Next alt+Next Tab");
    type("127.0.0.1");
    keys("Tab ctrl+a");
    type(std::to_string(sink.port));
    keys("alt+o");

    fs::path act;
    ASSERT_TRUE(eventually([&] {
        for (const auto& e : fs::directory_iterator(store))
            if (e.is_directory() && e.path().extension() == ".act")
                act = e.path();
        return !act.empty() && fs::exists(act / "acct.ini");
    }, 60)) << client->log() << client->err();
    EXPECT_EQ(fs::status(act).permissions() & fs::perms::all, fs::perms::owner_all);
    // The new account is the selected one of the main window: F2 fetches it.
    ASSERT_FALSE(wait_active("Corvel.*Alice at the test bed.*").empty()) << client->log() << client->err();
    keys("F2");
    ASSERT_TRUE(eventually([&] { return bag_lines(act / "inbox.fld" / "folder.bag").size() == 2; }, 90))
        << client->log() << client->err();

    // Sent at once through the running client.
    RunResult r = corvsend_message(act.filename().string(), "bob@example.net", "From the new account", "Hello.\n");
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    std::vector<testbed::SmtpSink::Message> got = sink.Messages(1, 60000);
    ASSERT_EQ(got.size(), 1u) << client->log();
    EXPECT_NE(got[0].from.find("alice@example.org"), std::string::npos) << got[0].from;
    EXPECT_EQ(client->close(), 0) << client->err();

    // acct.ini read by a reader of its own: 384-byte records (type, key, value) through CR LF.
    const char* reader = R"(
import sys
d = open(sys.argv[1], 'rb').read().replace(b'\r\n', b'\n')
for i in range(0, len(d) - 383, 384):
    r = d[i:i + 384]
    k = r[1:128].split(b'\0')[0].decode()
    v = r[128:].split(b'\0')[0].decode('latin-1') if r[0] == 2 else str(int.from_bytes(r[128:132], 'little'))
    print(k + '=' + v)
)";
    spill(root / "reader.py", reader);
    std::string ini = shell_output("python3 " + (root / "reader.py").string() + " " + (act / "acct.ini").string());
    for (const std::string& want : std::vector<std::string>{"ACCTNAME=Alice at the test bed", "FROMEMAIL=alice@example.org", "FROMREAL=Alice Example",
          "REPLYEMAIL=alice@example.org", "REPLYREAL=Alice Example", "RECVPOP3=1", "POPRECVSERV=127.0.0.1",
          "POPRECVPORT=" + std::to_string(dc.pop3_port), "POPRECVID=alice", "SMTPSENDSERV=127.0.0.1",
          "SMTPSENDPORT=" + std::to_string(sink.port)})
        EXPECT_NE(ini.find(want + "\n"), std::string::npos) << want << "\n" << ini;
    EXPECT_EQ(ini.find("POPRECVPASS=alicepw"), std::string::npos);
    for (const auto& e : fs::recursive_directory_iterator(root))
    {
        if (e.is_regular_file() && e.path().filename() != "reader.py")
        {
            EXPECT_EQ(slurp(e.path()).find("alicepw"), std::string::npos) << e.path();
        }
    }
}

} // namespace
} // namespace e2e
