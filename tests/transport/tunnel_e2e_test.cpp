// A secure account end to end through the stunnel the client configures and starts: Dovecot
// serves POP3 over implicit TLS and over STLS and submission over STARTTLS with a test CA;
// fetched messages are filed into the Inbox byte for byte and deleted on the server, queued
// Outbox messages reach the sink once each and end in Sent Mail. No password reaches the mail
// store, the program log or the tunnel's configuration and log.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <sstream>

#include "platform/dos/dos.h"
#include "pop3_accept_fixture.h"
#include "store/folder_ops.h"
#include "transport/acct_dispatch.h"
#include "transport/smtp.h"
#include "transport/tunconf.h"
#include "transport/tunnel.h"

namespace {

bool shell(const std::string& cmd)
{
    return std::system(("(" + cmd + ") >/dev/null 2>&1").c_str()) == 0;
}

// A test CA, a server certificate signed by it for each host ("localhost" and "other.test",
// files named after the host) and a CA nobody trusts, made in dir.
bool make_test_pki(const std::string& dir)
{
    const std::string req = "openssl req -newkey rsa:2048 -nodes -days 2 ";
    std::string cmd = "cd '" + dir + "' && " + req + "-x509 -subj /CN=CorvelE2eCA -addext basicConstraints=critical,CA:TRUE " +
                      "-addext keyUsage=critical,keyCertSign,cRLSign -keyout ca.key -out ca.pem && " + req +
                      "-x509 -subj /CN=StrangerCA -keyout stranger.key -out stranger.pem";
    for (const std::string host : {"localhost", "other.test"})
        cmd += " && " + req + "-subj /CN=" + host + " -keyout " + host + ".key -out " + host + ".csr && printf '" +
               "subjectAltName=DNS:" + host + "\\nextendedKeyUsage=serverAuth\\n' > " + host +
               ".ext && openssl x509 -req -in " + host + ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 " +
               "-extfile " + host + ".ext -out " + host + ".pem";
    return shell(cmd);
}

// Fetched message i of 10: 8-bit text with lines that begin with dots; one of them large
// enough to span many TLS records.
std::string fetched_message(int i)
{
    std::string n = std::to_string(i);
    std::string text = "From: Bob <bob@example.org>\r\nTo: alice@mail.test\r\nSubject: tunnel " + n +
                       "\r\nDate: Tue, 1 Dec 2026 10:00:00 +0000\r\nMessage-ID: <tunnel." + n +
                       "@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
                       "Content-Transfer-Encoding: 8bit\r\n\r\nGr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC\r\n.\r\n..\r\n.x\r\n";
    size_t size = i == 4 ? 400 * 1024 : 512 + (size_t)i * 300;
    while (text.size() < size)
        text += "Line " + std::to_string(text.size()) + " " + std::string(60, (char)('a' + text.size() % 26)) + "\r\n";
    return text + "End " + n + ".\r\n";
}

std::string queued_message(int i)
{
    std::string n = std::to_string(i);
    return "From: Alice <alice@mail.test>\r\nTo: Bob <bob@example.org>\r\nSubject: queued " + n +
           "\r\nDate: Tue, 1 Dec 2026 10:00:00 +0000\r\nMessage-ID: <queued." + n +
           "@mail.test>\r\n\r\nQueued body " + n + ".\r\n.\r\n.. dots\r\nEnd.\r\n";
}

size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// Dovecot's log-in lines of a service ("pop3-login", "submission-login").
std::vector<std::string> login_lines(const std::string& log, const std::string& service)
{
    std::vector<std::string> out;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line))
        if (line.find(service + ": Info: Login: user=<alice") != std::string::npos)
            out.push_back(line);
    return out;
}

constexpr const char* kPassword = "tunnel-pw-58";

} // namespace

class TunnelE2eTest : public FiledFetchTest
{
protected:
    testbed::Dovecot dovecot;
    testbed::SmtpSink sink;
    std::filesystem::path tls;
    int pop3s_port = 0;

    void SetUp() override
    {
        FiledFetchTest::SetUp();
        if (HasFatalFailure())
            return;
        if (!testbed::DovecotAvailable() || !std::filesystem::exists("/usr/bin/stunnel4") ||
            !std::filesystem::exists("/usr/bin/openssl"))
            GTEST_SKIP() << "dovecot, stunnel4 or openssl missing";
        tls = store / "tls files"; // a blank in every path the tunnel is given
        std::filesystem::create_directory(tls);
        ASSERT_TRUE(make_test_pki(tls.string()));
        std::filesystem::create_symlink("/usr/bin/stunnel4", tls / "stunnel");
        std::snprintf(g_global.secureexepath, sizeof g_global.secureexepath, "%s", (tls / "stunnel").c_str());
        g_global.secure_debug = 7; // the tunnel logs all it would ever log
        security_channel_clear();
        // The client starts with the tunnel off; the settings turn it on later.
        g_global.secureenabled = 0;
        ASSERT_EQ(SecurityInit(), 1);
        secrets.push_back(kPassword);
        // The log-on as AUTH PLAIN and AUTH LOGIN would carry it.
        secrets.push_back(to_b64(std::string("alice") + '\0' + "alice" + '\0' + kPassword));
        secrets.push_back(to_b64(std::string(1, '\0') + "alice" + '\0' + kPassword));
        secrets.push_back(to_b64(kPassword));
        dovecot.AddUser("alice", kPassword);
        acct->timeout_recv = 30;
    }

    void TearDown() override
    {
        // Stopped first, so that its log is complete for the password check.
        SecurityClose();
        security_channel_clear();
        if (!dovecot.dir.empty())
        {
            EXPECT_EQ(testbed::FilesContaining(dovecot.dir + "/log", kPassword), std::vector<std::string>{});
        }
        dovecot.Stop();
        sink.Stop();
        FiledFetchTest::TearDown();
    }

    void start_dovecot(bool submission, const std::string& cert_host = "localhost")
    {
        testbed::DovecotOptions opt;
        opt.submission = submission;
        if (submission)
        {
            ASSERT_TRUE(sink.Start());
            opt.relay_port = sink.port;
        }
        opt.tls_cert = (tls / cert_host).string();
        ASSERT_TRUE(dovecot.Start(opt)) << dovecot.Log();
        pop3s_port = dovecot.pop3s_port;
    }

    // A channel to the server on "localhost" (the name its certificate carries); its local port.
    int add_channel(const char* name, int server_port, int protocol, int negotiate, const char* ca = "ca.pem")
    {
        SecurityChannel* ch = security_channel_new();
        ch->name = strdup(name);
        ch->server_host = strdup("localhost");
        ch->server_port = (int32_t)server_port;
        ch->local_port = (int32_t)testbed::FreePort();
        ch->protocol = protocol;
        ch->negotiate = negotiate;
        ch->ca_file = strdup((tls / ca).c_str());
        security_channel_append(ch);
        return ch->local_port;
    }

    // The tunnel turned on as the settings notebook does it: stop, save, restart.
    void enable_tunnel()
    {
        g_global.secureenabled = 1;
        security_stunnel_stop();
        security_stunnel_cnf_save();
        ASSERT_EQ(SecurityStunnelRestart(), 1);
        wait_ports();
    }

    // The client ends and starts again: the tunnel comes up from the saved stunnel.conf.
    void restart_client()
    {
        SecurityClose();
        ASSERT_FALSE(SecurityTunnelRunning());
        security_channel_clear();
        ASSERT_EQ(SecurityInit(), 1);
        ASSERT_GT(security_stunnel_pid(), 0) << tunnel_log();
        wait_ports();
    }

    void wait_ports()
    {
        SecurityChannelIter* it = SecurityChannelIterNew();
        ASSERT_NE(it, nullptr);
        while (SecurityChannel* ch = SecurityChannelIterNext(it))
            EXPECT_TRUE(testbed::WaitPort(ch->local_port, 20000)) << ch->name << "\n" << tunnel_log();
        SecurityChannelIterFree(it);
        ASSERT_TRUE(SecurityTunnelRunning());
    }

    std::string tunnel_log() { return slurp(security_log_path()); }

    std::filesystem::path dir_of(const FolderRecord* f)
    {
        std::string p = f->path;
        std::replace(p.begin(), p.end(), '\\', '/');
        return store / p;
    }

    static std::vector<MessageRecord*> records(const FolderRecord* f)
    {
        std::vector<MessageRecord*> out;
        for (MessageRecord* m = f->first_msg; m && m != f->sentinel; m = m->next)
            out.push_back(m);
        return out;
    }

    // Outbox messages 1 to n as queued; their texts.
    std::vector<std::string> queue_outbox(int n)
    {
        std::vector<std::string> texts;
        for (int i = 1; i <= n; i++)
        {
            char name[16];
            std::snprintf(name, sizeof name, "%08d.msg", i);
            texts.push_back(queued_message(i));
            write_file(dir_of(acct->outbox) / name, texts.back());
            EXPECT_NE(FolderAddMessage(acct->outbox, acct->outbox->path, name, 108, 0), nullptr) << name;
        }
        return texts;
    }

    void secure_pop(int local)
    {
        pop_server(local, "alice", kPassword);
        set(&acct->pop_recv_serv, "localhost");
        ASSERT_NE(SecurityChannelFind(acct->pop_recv_serv, acct->pop_recv_port), nullptr);
        acct->pop_use_secure = 1;
        acct->leave = 0;
    }

    void secure_smtp(int local)
    {
        smtp_server(local, "alice", kPassword);
        set(&acct->smtp_send_serv, "localhost");
        ASSERT_NE(SecurityChannelFind(acct->smtp_send_serv, acct->smtp_send_port), nullptr);
        acct->smtp_use_secure = 1;
        acct->smtp_auth = 1;
        acct->send_auth_insecure = 1;
        acct->save_out = 1;
    }

    // Every log-in of the service went over TLS, and there was one at least.
    void expect_tls_logins(const std::string& service)
    {
        std::string log = dovecot.Log();
        std::vector<std::string> lines = login_lines(log, service);
        EXPECT_FALSE(lines.empty()) << log;
        for (const std::string& l : lines)
            EXPECT_NE(l.find(", TLS"), std::string::npos) << l;
    }
};

class TunnelE2eFetchTest : public TunnelE2eTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(TunnelE2eFetchTest, TenMessagesFiledAndDeletedOnTheServer)
{
    const bool stls = GetParam();
    ASSERT_NO_FATAL_FAILURE(start_dovecot(false));
    int local = stls ? add_channel("pop-stls", dovecot.pop3_port, 2, 1) : add_channel("pop-tls", pop3s_port, 2, 0);
    ASSERT_NO_FATAL_FAILURE(enable_tunnel());
    ASSERT_NO_FATAL_FAILURE(restart_client());
    ASSERT_EQ(security_channel_count(), 1);
    std::string conf = slurp(security_conf_path());
    EXPECT_EQ(conf.find(";#  protocol = pop3") != std::string::npos, !stls) << conf;

    std::vector<std::string> originals;
    for (int i = 1; i <= 10; i++)
    {
        originals.push_back(fetched_message(i));
        ASSERT_TRUE(dovecot.AddMessage("alice", originals.back()));
    }
    std::sort(originals.begin(), originals.end());

    // The account names the real server and the tunnel's local port, as its settings allow.
    ASSERT_NO_FATAL_FAILURE(secure_pop(local));
    pop_fetch(acct);

    EXPECT_NE(std::string(acct->fetch_status).find("(10 new)"), std::string::npos)
        << acct->fetch_status << "\n" << tunnel_log() << neterr_log();
    std::vector<std::string> filed = inbox_contents();
    ASSERT_EQ(filed.size(), originals.size());
    for (size_t i = 0; i < filed.size(); i++)
        EXPECT_TRUE(filed[i] == originals[i]) << "message " << i << " differs (size " << filed[i].size() << " vs "
                                             << originals[i].size() << ")";
    EXPECT_TRUE(messages_in(dropbox).empty());
    for (int i = 0; i < 100 && dovecot.MessageCount("alice") != 0; i++)
        usleep(50 * 1000);
    EXPECT_EQ(dovecot.MessageCount("alice"), 0);
    EXPECT_FALSE(std::filesystem::exists(store / "test.act" / "acctnet.log")) << neterr_log();

    expect_tls_logins("pop3-login");
    std::string tlog = tunnel_log();
    EXPECT_NE(tlog.find(stls ? "Service [pop-stls] accepted connection" : "Service [pop-tls] accepted connection"),
              std::string::npos)
        << tlog;
    log_text();
}

INSTANTIATE_TEST_SUITE_P(Pop3, TunnelE2eFetchTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Stls" : "ImplicitTls");
                         });

TEST_F(TunnelE2eTest, ThreeQueuedMessagesSentOverStartTlsEndInSentMail)
{
    if (!testbed::SinkAvailable())
        GTEST_SKIP() << "python3-aiosmtpd is not installed";
    ASSERT_NO_FATAL_FAILURE(start_dovecot(true));
    // The tunnel already runs for a POP3 channel when the settings add the submission one:
    // the old tunnel ends and the new one serves both ports.
    add_channel("pop-tls", pop3s_port, 2, 0);
    ASSERT_NO_FATAL_FAILURE(enable_tunnel());
    int old_pid = security_stunnel_pid();
    int local = add_channel("smtp-starttls", dovecot.submission_port, 1, 1);
    ASSERT_NO_FATAL_FAILURE(enable_tunnel());
    EXPECT_NE(security_stunnel_pid(), old_pid);
    EXPECT_NE(kill(old_pid, 0), 0);
    EXPECT_EQ(security_channel_count(), 2);
    ASSERT_NO_FATAL_FAILURE(secure_smtp(local));
    std::vector<std::string> texts = queue_outbox(3);

    ASSERT_GT(AcctSendMail(acct), 0);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((!records(acct->outbox).empty() || std::string(acct->send_status).find("Idle") == std::string::npos ||
            acct->sending_count) &&
           std::chrono::steady_clock::now() < until)
        DosSleep(10);
    EXPECT_STREQ(acct->send_status, "Send status: Idle (3 Sent)") << tunnel_log() << neterr_log();

    auto got = sink.Messages(3, 10000);
    usleep(300 * 1000);
    got = sink.Messages();
    ASSERT_EQ(got.size(), 3u) << dovecot.Log();
    std::string all;
    for (const auto& m : got)
    {
        all += m.data;
        EXPECT_EQ(m.rcpts, std::vector<std::string>{"bob@example.org"});
    }
    for (const std::string& t : texts)
    {
        // Each arrives once, as queued apart from the relay's trace fields on top.
        EXPECT_EQ(count_of(all, t), 1u) << t;
    }

    EXPECT_TRUE(records(acct->outbox).empty());
    std::vector<MessageRecord*> sent = records(acct->sent);
    ASSERT_EQ(sent.size(), 3u);
    std::vector<std::string> filed;
    for (MessageRecord* m : sent)
    {
        EXPECT_EQ(m->status, 3) << m->file_name;
        EXPECT_EQ(m->flags & (MSG_F_PENDING | MSG_F_FAILED_SEND), 0u) << m->file_name;
        filed.push_back(slurp(dir_of(acct->sent) / std::string(m->file_name)));
    }
    std::sort(filed.begin(), filed.end());
    EXPECT_EQ(filed, texts);
    EXPECT_TRUE(messages_in(dir_of(acct->outbox)).empty());
    EXPECT_FALSE(std::filesystem::exists(store / "test.act" / "acctnet.log")) << neterr_log();

    expect_tls_logins("submission-login");
    EXPECT_NE(tunnel_log().find("Service [smtp-starttls] accepted connection"), std::string::npos) << tunnel_log();
    log_text();
}

struct Refusal
{
    const char* name;
    const char* cert_host; // the host the server's certificate names
    const char* ca;        // the CA file the channels trust
    const char* tunnel_says;
};

void PrintTo(const Refusal& r, std::ostream* os)
{
    *os << r.name;
}

class TunnelE2eRefusedTest : public TunnelE2eTest, public ::testing::WithParamInterface<Refusal>
{
};

TEST_P(TunnelE2eRefusedTest, FetchAndSendStopAndTheErrorLogNamesTheTunnelLog)
{
    const Refusal& r = GetParam();
    if (!testbed::SinkAvailable())
        GTEST_SKIP() << "python3-aiosmtpd is not installed";
    ASSERT_NO_FATAL_FAILURE(start_dovecot(true, r.cert_host));
    int pop = add_channel("pop-tls", pop3s_port, 2, 0, r.ca);
    int smtp = add_channel("smtp-starttls", dovecot.submission_port, 1, 1, r.ca);
    ASSERT_NO_FATAL_FAILURE(enable_tunnel());
    ASSERT_NO_FATAL_FAILURE(secure_pop(pop));
    ASSERT_NO_FATAL_FAILURE(secure_smtp(smtp));
    ASSERT_TRUE(dovecot.AddMessage("alice", fetched_message(1)));
    ASSERT_TRUE(dovecot.AddMessage("alice", fetched_message(2)));
    queue_outbox(2);

    pop_fetch(acct);
    smtp_send_queued(acct);

    EXPECT_TRUE(inbox_contents().empty());
    EXPECT_EQ(dovecot.MessageCount("alice"), 2);
    EXPECT_EQ(records(acct->outbox).size(), 2u);
    EXPECT_TRUE(records(acct->sent).empty());
    EXPECT_TRUE(sink.Messages().empty());
    EXPECT_TRUE(login_lines(dovecot.Log(), "pop3-login").empty());
    EXPECT_TRUE(login_lines(dovecot.Log(), "submission-login").empty());
    // One line for the fetch and one for the send, each naming the tunnel's log.
    std::string net = neterr_log();
    EXPECT_EQ(count_of(net, std::string("[secure channel: see ") + security_log_path() + "]"), 2u) << net;
    std::string tlog = tunnel_log();
    EXPECT_NE(tlog.find(r.tunnel_says), std::string::npos) << tlog;
    log_text();
}

INSTANTIATE_TEST_SUITE_P(Peers, TunnelE2eRefusedTest,
                         ::testing::Values(Refusal{"UnknownCa", "localhost", "stranger.pem", "certificate verify failed"},
                                           Refusal{"OtherHost", "other.test", "ca.pem", "certificate verify failed"}),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST_F(TunnelE2eTest, StopRightAfterARestartEndsTheTunnel)
{
    // No server needed: the tunnel only listens until a client comes.
    add_channel("pop-tls", testbed::FreePort(), 2, 0);
    g_global.secureenabled = 1;
    security_stunnel_cnf_save();
    for (int round = 0; round < 5; round++)
    {
        // The result is the supervisor's: the process id is there when the restart returns.
        ASSERT_EQ(SecurityStunnelRestart(), 1) << "round " << round;
        int pid = security_stunnel_pid();
        ASSERT_GT(pid, 0);
        EXPECT_EQ(security_stunnel_stop(), 1);
        EXPECT_EQ(security_stunnel_pid(), -1);
        EXPECT_FALSE(SecurityTunnelRunning());
        EXPECT_NE(kill(pid, 0), 0) << "round " << round << ": the tunnel outlived its stop";
    }
}
