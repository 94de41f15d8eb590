// The tunnel's channels and configuration file, its files and control, and real connections
// through stunnel to a Dovecot that speaks POP3 over implicit TLS and STLS.
#include <signal.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "net_fixture.h"
#include "platform/dos/dos.h"
#include "transport/pop3.h"
#include "transport/smtp.h"
#include "transport/tunconf.h"
#include "transport/tunnel.h"

namespace {

// Passed where a connect call wants a status callback; it drops the text and returns 1.
int quiet_status(const char*, AcctRecord*)
{
    return 1;
}

// Builds a channel with its own heap copies of the strings, so it can outlive the arguments. In
// these tests protocol 1 is SMTP, 2 POP3 and 3 IMAP; negotiate 1 means the tunnel upgrades a plain
// connection, 0 that TLS starts at once. Without ca the channel names no CA file of its own.
SecurityChannel* make_channel(const char* name, const char* host, int server_port, int local_port, int protocol,
                              int negotiate, const char* ca = nullptr)
{
    SecurityChannel* c = security_channel_new();
    c->name = strdup(name);
    c->server_host = strdup(host);
    c->server_port = (int32_t)server_port;
    c->local_port = (int32_t)local_port;
    c->protocol = protocol;
    c->negotiate = negotiate;
    c->ca_file = ca ? strdup(ca) : nullptr;
    return c;
}

bool run(const std::string& cmd)
{
    // The parentheses make the redirection cover a whole chain of commands joined by &&, not just
    // the last one.
    return std::system(("(" + cmd + ") >/dev/null 2>&1").c_str()) == 0;
}

} // namespace

// Points the client at a program path in the tls folder, where nothing exists yet. A test that
// needs a program puts a link or a script there, and the configuration and log are then found
// beside it.
class TunnelTest : public NetTest
{
protected:
    std::filesystem::path tls;

    void SetUp() override
    {
        NetTest::SetUp();
        FileDirSetKindDir(FDK_MAILSTORE, store.c_str());
        tls = store / "tls";
        std::filesystem::create_directory(tls);
        std::snprintf(g_global.secureexepath, sizeof g_global.secureexepath, "%s", (tls / "stunnel").c_str());
        // The channel list is global, so entries left by an earlier test would end up in this
        // test's configuration.
        security_channel_clear();
    }

    void TearDown() override
    {
        // Also reached when a test stops at a failed ASSERT, so a tunnel it started is told to end
        // before the base fixture is torn down.
        security_stunnel_stop();
        security_channel_clear();
        NetTest::TearDown();
    }

    std::string conf()
    {
        return slurp(tls / "stunnel.conf");
    }
};

TEST_F(TunnelTest, FilesBesideTheProgram)
{
    // Planted before the first call, because the old log has to go even when no program is found.
    write_file(tls / "stunnel.log", "old");
    EXPECT_EQ(security_stunnel_test(), 0); // no program there
    EXPECT_EQ(std::string(security_conf_path()), (tls / "stunnel.conf").string());
    EXPECT_EQ(std::string(security_log_path()), (tls / "stunnel.log").string());
    EXPECT_FALSE(std::filesystem::exists(tls / "stunnel.log")); // the old log is deleted
    // A link to /bin/true is enough to count as the program; the return value and secure_found
    // both turn to 1.
    std::filesystem::create_symlink("/bin/true", tls / "stunnel");
    EXPECT_EQ(security_stunnel_test(), 1);
    EXPECT_EQ(g_global.secure_found, 1);

    // Without the setting: the program on PATH, its files in the mail store.
    g_global.secureexepath[0] = 0;
    // The result is not checked, since it depends on what the machine has installed. The
    // configuration path moves to the mail store either way.
    security_stunnel_test();
    EXPECT_EQ(std::string(security_conf_path()), store.string() + "/stunnel.conf");
    if (std::filesystem::exists("/usr/bin/stunnel"))
    {
        EXPECT_STREQ(g_global.secureexepath, "/usr/bin/stunnel");
    }
}

// A stop whose tunnel takes longer to end than the stop waits, then a start: the first
// tunnel's end must not be taken for the second's, which runs on and is the one a stop ends.
TEST_F(TunnelTest, SlowEndOfAStoppedTunnelLeavesTheNewOneRecorded)
{
    // On TERM the script lingers 1.5 s before it exits. The loop sleeps in short steps because a
    // shell runs a trap only after its current foreground command has ended.
    write_file(tls / "stunnel", "#!/bin/sh\ntrap 'sleep 1.5; exit 0' TERM\nwhile :; do sleep 0.05; done\n");
    // The file is written as plain text and needs the execute bit before it can be started.
    std::filesystem::permissions(tls / "stunnel", std::filesystem::perms::owner_all);
    g_global.secureenabled = 1;
    ASSERT_EQ(SecurityStunnelRestart(), 1);
    int first = security_stunnel_pid();
    EXPECT_EQ(security_stunnel_stop(), 1); // waits 1 s; the first ends 1.5 s after the signal
    // Started while the first script is still in its trap, so for about half a second both
    // processes exist.
    ASSERT_EQ(SecurityStunnelRestart(), 1);
    int second = security_stunnel_pid();
    EXPECT_NE(second, first);
    // Signal 0 sends nothing and only asks whether the process id exists. An ended child keeps its
    // id until its parent has collected it, so the loop, limited to about 3 s, also waits for
    // that.
    for (int i = 0; i < 300 && kill(first, 0) == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the first supervisor's turn
    // By now the first tunnel's end has been handled; the record must still name the second.
    EXPECT_TRUE(SecurityTunnelRunning());
    EXPECT_EQ(security_stunnel_pid(), second);
    EXPECT_EQ(security_stunnel_stop(), 1);
    bool gone = false;
    // The stop gives up waiting before this script's 1.5 s are over, so the test polls for the
    // real end itself, for about 5 s at most.
    for (int i = 0; i < 500 && !gone; i++)
    {
        gone = kill(second, 0) != 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << "the second tunnel was left running";
    // After a failure the script would loop on without end, so it is killed here.
    if (!gone)
        kill(second, SIGKILL);
    g_global.secureenabled = 0;
}

TEST_F(TunnelTest, WriteAndReadTheConfiguration)
{
    security_stunnel_test();
    security_stunnel_cnf_save();
    EXPECT_FALSE(std::filesystem::exists(tls / "stunnel.conf")); // nothing to write
    // Saving an empty list leaves an existing file untouched instead of emptying it.
    write_file(tls / "stunnel.conf", "kept");
    security_stunnel_cnf_save();
    EXPECT_EQ(conf(), "kept");

    g_global.secure_verify = 0;
    g_global.secure_debug = 4;
    // The two channels take opposite branches: host name against numeric address, TLS at once
    // against negotiated, no CA file against one with backslashes.
    security_channel_append(make_channel("pop", "pop.example.org", 995, 1110, 2, 0));
    security_channel_append(make_channel("smtp", "10.0.0.5", 587, 1587, 1, 1, "C:\\certs\\my ca.pem"));
    security_stunnel_cnf_save();
    std::string log = (tls / "stunnel.log").string();
    // The whole text is compared, so order and spacing count. A host name gives checkHost and an
    // address checkIP. For "pop", negotiate 0 puts the protocol line behind ";#": stunnel skips it
    // as a comment, while the client's reader still learns the protocol from it. Chain checking
    // stays on per channel although the global verify is 0.
    EXPECT_EQ(conf(), "socket = l:TCP_NODELAY=0\n"
                      "socket = r:TCP_NODELAY=0\n"
                      "client = yes\n"
                      "foreground = quiet\n"
                      "pid =\n"
                      "output = " + log + "\n"
                      "verify = 0\n"
                      "debug  = 4\n"
                      "\n"
                      "[pop]\n"
                      "  accept  = localhost:1110\n"
                      "  connect = pop.example.org:995\n"
                      "  delay   = yes\n"
                      "  verifyChain = yes\n"
                      "  CApath = /etc/ssl/certs\n"
                      "  checkHost = pop.example.org\n"
                      ";#  protocol = pop3\n"
                      "\n"
                      "[smtp]\n"
                      "  accept  = localhost:1587\n"
                      "  connect = 10.0.0.5:587\n"
                      "  delay   = yes\n"
                      "  verifyChain = yes\n"
                      "  CApath = /etc/ssl/certs\n"
                      "  checkIP = 10.0.0.5\n"
                      "  CAfile = C:/certs/my ca.pem\n"
                      "  protocol = smtp\n"
                      "\n");

    // A value that differs from the saved one, so that 0 afterwards can only have come from the
    // file.
    g_global.secure_verify = 7;
    ASSERT_EQ(security_stunnel_cnf_load(), 1);
    EXPECT_EQ(g_global.secure_verify, 0);
    // The two appended channels were still in the list; a count of 2 and not 4 shows that loading
    // replaces it.
    ASSERT_EQ(security_channel_count(), 2);
    // A channel is found by server host, ignoring case, together with the exact local port.
    SecurityChannel* pop = SecurityChannelFind("POP.example.org", 1110);
    ASSERT_NE(pop, nullptr);
    EXPECT_EQ(pop->valid, 1);
    EXPECT_EQ(pop->protocol, 2);
    EXPECT_EQ(pop->negotiate, 0);
    EXPECT_EQ(pop->server_port, 995);
    EXPECT_STREQ(pop->name, "pop");
    EXPECT_EQ(SecurityChannelFind("pop.example.org", 1111), nullptr);
    SecurityChannel* smtp = SecurityChannelFind("10.0.0.5", 1587);
    ASSERT_NE(smtp, nullptr);
    EXPECT_EQ(smtp->negotiate, 1);
    EXPECT_STREQ(smtp->ca_file, "C:/certs/my ca.pem");

    // The iterator yields the channels in file order and then null. Its free function returns
    // null, and a null iterator simply yields nothing.
    SecurityChannelIter* it = SecurityChannelIterNew();
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(SecurityChannelIterNext(it), pop);
    EXPECT_EQ(SecurityChannelIterNext(it), smtp);
    EXPECT_EQ(SecurityChannelIterNext(it), nullptr);
    EXPECT_EQ(SecurityChannelIterFree(it), nullptr);
    EXPECT_EQ(SecurityChannelIterNext(nullptr), nullptr);

    // Removal matches on host and local port, so a zeroed record with these two fields is enough.
    // The host points at a literal, which must be neither changed nor freed.
    SecurityChannel probe = {};
    probe.local_port = 1110;
    probe.server_host = const_cast<char*>("other.example.org");
    EXPECT_EQ(security_channel_remove(&probe), 0);
    probe.server_host = const_cast<char*>("pop.EXAMPLE.org");
    EXPECT_EQ(security_channel_remove(&probe), 1);
    EXPECT_EQ(security_channel_count(), 1);
    security_channel_clear();
    // An empty list gives a null iterator, so a caller has to be ready for null here.
    EXPECT_EQ(SecurityChannelIterNew(), nullptr);
    EXPECT_EQ(security_channel_remove(&probe), 1); // empty list
}

TEST_F(TunnelTest, ReaderRules)
{
    security_stunnel_test();
    EXPECT_EQ(security_stunnel_cnf_load(), 0); // no file: empty list, no message
    // Lines before the first section set global values. "[broken" lacks its bracket and opens no
    // channel, and "[noconnect]" is dropped for want of a server, which leaves sub, ssl, imap and
    // pop.
    write_file(tls / "stunnel.conf",
               "   ;x = 1\n"
               "vERIFY = 3\n"
               "Debug = 9\n"
               "cafile = /ignored\n"
               "CAfile = /etc/ca.pem\n"
               "cert = /etc/me.pem\n"
               "[broken\n"
               "[sub]\n"
               "  accept = 127.0.0.1:2587\n"
               "  connect = mail.example.org:587\n"
               "[ssl]\n"
               "  accept = :2465\n"
               "  connect = mail.example.org:465\n"
               "; comment\n"
               "[noconnect]\n"
               "  accept = localhost:2000\n"
               "[imap]\n"
               "  accept = localhost:2143\n"
               "  connect = imap.example.org:143\n"
               "  Protocol = pop3\n"
               "[pop]\n"
               "  accept = localhost:2995\n"
               "  connect = pop.example.org:995\n"
               ";#  protocol = POP3\n"
               "  CAfile = /etc/pop-ca.pem\n");
    ASSERT_EQ(security_stunnel_cnf_load(), 1);
    EXPECT_EQ(g_global.secure_verify, 3);
    EXPECT_EQ(g_global.secure_debug, 4); // "Debug" does not match
    EXPECT_STREQ(g_global.secure_cafile, "/etc/ca.pem");
    EXPECT_STREQ(g_global.secure_cert, "/etc/me.pem");
    ASSERT_EQ(security_channel_count(), 4);
    // No protocol line here, so the server port decides: 587 gives SMTP with negotiation, 465 SMTP
    // with TLS at once. Both channels share a host and are told apart by local port; the address
    // before the port in accept does not matter.
    SecurityChannel* sub = SecurityChannelFind("mail.example.org", 2587);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->protocol, 1);
    EXPECT_EQ(sub->negotiate, 1);
    SecurityChannel* ssl = SecurityChannelFind("mail.example.org", 2465);
    ASSERT_NE(ssl, nullptr);
    EXPECT_EQ(ssl->protocol, 1);
    EXPECT_EQ(ssl->negotiate, 0);
    SecurityChannel* imap = SecurityChannelFind("imap.example.org", 2143);
    ASSERT_NE(imap, nullptr); // "Protocol" is no key: the port decides
    EXPECT_EQ(imap->protocol, 3);
    EXPECT_EQ(imap->negotiate, 1);
    SecurityChannel* pop = SecurityChannelFind("pop.example.org", 2995);
    ASSERT_NE(pop, nullptr);
    // Taken from the ";#" line, whose value is read without regard to case; being commented out,
    // it means no negotiation.
    EXPECT_EQ(pop->protocol, 2);
    EXPECT_EQ(pop->negotiate, 0);
    EXPECT_STREQ(pop->ca_file, "/etc/pop-ca.pem");
}

TEST_F(TunnelTest, SessionCheckAndRandomHex)
{
    g_global.secureenabled = 0;
    EXPECT_EQ(SecuritySessionCheck(0), 1);
    // A secure account never goes out in the clear: without a running tunnel the session stops.
    EXPECT_EQ(SecuritySessionCheck(1), 0);
    // Turning the setting on is not enough: no process runs, so the secure session is still
    // refused.
    g_global.secureenabled = 1;
    EXPECT_EQ(SecuritySessionCheck(1), 0);
    EXPECT_NE(log_text().find("Secure Channel is Missing"), std::string::npos);

    // The size includes the terminator: 17 bytes hold 16 hex digits and a NUL.
    char a[17], b[17];
    SecurityRandomHex(a, sizeof a);
    SecurityRandomHex(b, sizeof b);
    EXPECT_EQ(std::strlen(a), 16u);
    EXPECT_EQ(std::strspn(a, "0123456789abcdef"), 16u);
    EXPECT_STRNE(a, b);
    // With room for the terminator alone, the 'x' must become 0 and nothing may be written past
    // it.
    char one[1] = {'x'};
    SecurityRandomHex(one, 1);
    EXPECT_EQ(one[0], 0);
}

TEST_F(TunnelTest, ChannelDialogChecksItsFields)
{
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    setenv("CORVEL_RESOURCE_DIR", CORVEL_SOURCE_DIR "/resources", 1);
    UtilsBoxSetTestAnswer(1);
    // Occupies local port 1110 for the cases below: "dup" names another host on that port and is
    // refused, while "same" names this host in other case and may share it.
    security_channel_append(make_channel("pop", "pop.example.org", 995, 1110, 2, 0));
    struct Case
    {
        const char *name, *host, *sport, *lport;
        // Position in the protocol list, counted from 0; the channel's protocol counts from 1, so
        // index 1 gives protocol 2.
        int proto_index; // -1 none
        bool check;
        bool accepted;
        // Expected result for an accepted case. With the box checked, ports 995 and 465 give 0 and
        // port 110 gives 1; unchecked, port 587 gives 1.
        int negotiate;
    } cases[] = {
        {"", "h", "25", "1025", 0, false, false, 0},
        {"n", "h", "0", "1025", 0, false, false, 0},
        {"n", "h", "25", "1025", -1, false, false, 0},
        {"dup", "other.example.org", "995", "1110", 1, false, false, 0},
        {"same", "POP.example.org", "995", "1110", 1, true, true, 0},
        {"sub", "mail.example.org", "587", "1587", 0, false, true, 1},
        {"ssl", "mail.example.org", "465", "1465", 0, true, true, 0},
        {"opt", "mail.example.org", "110", "1111", 1, true, true, 1},
    };
    for (const Case& k : cases)
    {
        // The dialog gets the address of this pointer and sets it only when the fields are
        // accepted, so null afterwards means refused.
        SecurityChannel* ch = nullptr;
        HWND dlg = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, security_channel_dlg_proc, 0, SECURITY_CHANNEL_DLG, &ch);
        ASSERT_NE(dlg, 0u);
        WinSetDlgItemText(dlg, 102, k.name);
        WinSetDlgItemText(dlg, 104, k.host);
        WinSetDlgItemText(dlg, 106, k.sport);
        WinSetDlgItemText(dlg, 108, k.lport);
        if (k.proto_index >= 0)
            WinSendDlgItemMsg(dlg, 110, LM_SELECTITEM, MPFROMSHORT(k.proto_index), MPFROMSHORT(TRUE));
        WinSendDlgItemMsg(dlg, 112, BM_SETCHECK, MPFROMSHORT(k.check ? 1 : 0), 0);
        // WinSendMsg returns after the dialog procedure has handled OK, so ch can be checked at
        // once.
        WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), 0);
        EXPECT_EQ(ch != nullptr, k.accepted) << k.name;
        if (ch)
        {
            EXPECT_STREQ(ch->name, k.name);
            EXPECT_EQ(ch->protocol, k.proto_index + 1);
            EXPECT_EQ(ch->negotiate, k.negotiate) << k.name;
            // An accepted channel belongs to the caller; it is freed here and not appended, so the
            // next cases still meet only "pop".
            security_channel_free(ch);
        }
        WinDestroyWindow(dlg);
    }
    std::string log = log_text();
    EXPECT_NE(log.find("All entry fields are required."), std::string::npos);
    EXPECT_NE(log.find("Channel [pop] is already using local port [1110]."), std::string::npos);
    unsetenv("CORVEL_RESOURCE_DIR");
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}

// ---------------------------------------------------------------------------------------------
// Through a real tunnel.

class TlsTunnelTest : public TunnelTest
{
protected:
    testbed::Dovecot dovecot;
    int pop3s_port = 0;

    // Sets up two CAs: ca.pem signs a server certificate for each of two host names, while
    // other-ca.pem signs none of them and serves as a trust file that must lead to refusal.
    void SetUp() override
    {
        TunnelTest::SetUp();
        // The skip returns from SetUp at this point, so no certificates are made when a program is
        // missing.
        if (!testbed::DovecotAvailable() || !std::filesystem::exists("/usr/bin/stunnel4") ||
            !std::filesystem::exists("/usr/bin/openssl"))
            GTEST_SKIP() << "dovecot, stunnel4 or openssl missing";
        // The link has the name the base fixture put in secureexepath, so the real stunnel gets
        // its configuration and log in the tls folder.
        std::filesystem::create_symlink("/usr/bin/stunnel4", tls / "stunnel");
        std::string d = tls.string();
        ASSERT_TRUE(run("cd " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=CorvelTestCA "
                        "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign "
                        "-keyout ca.key -out ca.pem"));
        ASSERT_TRUE(run("cd " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=StrangerCA "
                        "-keyout other-ca.key -out other-ca.pem"));
        for (const char* host : {"localhost", "other.test"})
        {
            std::string h = host;
            // The alternative name is what the tunnel's checkHost line is compared with.
            write_file(tls / (h + ".ext"), "subjectAltName=DNS:" + h +
                                               "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
            // First a key and a request, then the CA's signature over it. The files are named
            // after the host, so a test picks a certificate by host name.
            ASSERT_TRUE(run("cd " + d + " && openssl req -newkey rsa:2048 -nodes -subj /CN=" + h + " -keyout " + h +
                            ".key -out " + h + ".csr && openssl x509 -req -in " + h +
                            ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile " + h + ".ext -out " + h +
                            ".pem"));
        }
    }

    // Has to run before a channel is made, because the channel needs the port known after the
    // start. Returns false instead of asserting, so that the caller can print the server's log.
    bool start_dovecot(const char* cert_host, bool submission = false)
    {
        testbed::DovecotOptions opt;
        opt.submission = submission;
        // Nothing listens on this port; the submission test quits before it hands over a message
        // to relay.
        opt.relay_port = testbed::FreePort();
        opt.tls_cert = (tls / cert_host).string();
        if (!dovecot.Start(opt))
            return false;
        pop3s_port = dovecot.pop3s_port;
        return true;
    }

    // Greeting and log-on through the local port of a channel: 1 logged on, 0 the greeting
    // failed, -1 the log-on failed.
    int logon_through(int local_port)
    {
        acct->pop_use_secure = 1;
        pop_server(local_port);
        ConnectionObject* c = ConnectionAcquire(acct, CONN_PROTO_POP);
        if (!c)
            return 0;
        // Stays 0 until a greeting has come through. A tunnel that refuses its peer still accepts
        // the local connection but passes no greeting on, so a refusal gives 0 and not -1.
        int r = 0;
        if (PopRecvConnect(c, 0, quiet_status) == 1)
        {
            r = pop_user_pass_logon(c, 0, 0) == 1 ? 1 : -1;
            if (r == 1)
                PopRecvLogoff(c, 0);
        }
        // Done whatever the outcome, so that the next call can acquire a connection for another
        // channel's port.
        ConnectionDisconnect(c);
        ConnectionRelease(c);
        return r;
    }

    // The order matters: the configuration is saved before the restart, because the new process
    // reads it as it starts.
    void start_tunnel()
    {
        g_global.secureenabled = 1;
        security_stunnel_test();
        security_stunnel_cnf_save();
        ASSERT_EQ(SecurityStunnelRestart(), 1);
        // The ports are copied and the iterator freed before the waiting begins, since a failed
        // ASSERT returns at once and would leave the iterator behind.
        std::vector<int> ports;
        SecurityChannelIter* it = SecurityChannelIterNew();
        while (SecurityChannel* ch = SecurityChannelIterNext(it))
            ports.push_back(ch->local_port);
        SecurityChannelIterFree(it);
        // A successful restart means the process exists, not that it listens yet, so each local
        // port is awaited.
        for (int port : ports)
            ASSERT_TRUE(testbed::WaitPort(port, 20000)) << port << "\n" << slurp(tls / "stunnel.log");
        ASSERT_TRUE(SecurityTunnelRunning());
    }
};

TEST_F(TlsTunnelTest, LogOnThroughTheTunnelAndRefusedPeers)
{
    ASSERT_TRUE(start_dovecot("localhost")) << dovecot.Log();
    std::string ca = (tls / "ca.pem").string();
    int implicit = testbed::FreePort(), stls = testbed::FreePort(), unknown = testbed::FreePort(),
        stranger = testbed::FreePort();
    // Four channels share one tunnel process. The implicit one goes to the TLS port; the STLS one
    // goes to the plain POP3 port, where the tunnel does the upgrade. The last two reach the same
    // TLS port but trust only the system's CAs or the stranger.
    security_channel_append(make_channel("pop-implicit", "localhost", pop3s_port, implicit, 2, 0, ca.c_str()));
    security_channel_append(make_channel("pop-stls", "localhost", dovecot.pop3_port, stls, 2, 1, ca.c_str()));
    security_channel_append(make_channel("pop-system-ca", "localhost", pop3s_port, unknown, 2, 0));
    std::string other_ca = (tls / "other-ca.pem").string();
    security_channel_append(make_channel("pop-other-ca", "localhost", pop3s_port, stranger, 2, 0, other_ca.c_str()));
    start_tunnel();

    // The tunnel is the process the client started, with its configuration as one argument.
    int pid = security_stunnel_pid();
    ASSERT_GT(pid, 0);
    // Linux ends each argument in this file with a NUL, so an exact match also proves that there
    // is no third argument.
    std::string cmdline = slurp("/proc/" + std::to_string(pid) + "/cmdline");
    EXPECT_EQ(cmdline, (tls / "stunnel").string() + '\0' + (tls / "stunnel.conf").string() + '\0');

    EXPECT_EQ(logon_through(implicit), 1) << slurp(tls / "stunnel.log");
    EXPECT_EQ(logon_through(stls), 1) << slurp(tls / "stunnel.log");
    EXPECT_FALSE(std::filesystem::exists(store / "test.act" / "acctnet.log")) << neterr_log();

    // A certificate from a CA that neither the system nor the channel trusts.
    EXPECT_EQ(logon_through(unknown), 0);
    EXPECT_EQ(logon_through(stranger), 0);
    std::string net = neterr_log();
    EXPECT_NE(net.find("[secure channel: see " + (tls / "stunnel.log").string() + "]"), std::string::npos) << net;
    // One line for each of the two refused peers; the two successful log-ons before them added
    // none.
    EXPECT_EQ(std::count(net.begin(), net.end(), '\n'), 2) << net;
    std::string tlog = slurp(tls / "stunnel.log");
    EXPECT_NE(tlog.find("certificate verify failed"), std::string::npos) << tlog;

    // The server's certificate names another host.
    dovecot.Stop();
    // This certificate is signed by the CA the channel trusts, so the chain is accepted and only
    // the host check can refuse it. The tunnel keeps running with its old configuration.
    ASSERT_TRUE(start_dovecot("other.test")) << dovecot.Log();
    // Removed so that the entry found next must come from the following attempt.
    std::filesystem::remove(store / "test.act" / "acctnet.log");
    EXPECT_EQ(logon_through(implicit), 0);
    net = neterr_log();
    EXPECT_NE(net.find("stunnel.log]"), std::string::npos) << net;
    EXPECT_EQ(log_text().find("alicepw"), std::string::npos);
}

TEST_F(TlsTunnelTest, StopAndAnEndOfItsOwn)
{
    ASSERT_TRUE(start_dovecot("localhost")) << dovecot.Log();
    int port = testbed::FreePort();
    std::string ca = (tls / "ca.pem").string();
    security_channel_append(make_channel("pop", "localhost", pop3s_port, port, 2, 0, ca.c_str()));
    start_tunnel();
    EXPECT_EQ(security_stunnel_stop(), 1);
    EXPECT_FALSE(SecurityTunnelRunning());
    EXPECT_EQ(security_stunnel_pid(), -1);
    EXPECT_EQ(security_stunnel_stop(), 1); // nothing recorded

    // Starts again with the same channel, which also needs the local port to be free after the
    // stop.
    start_tunnel();
    int pid = security_stunnel_pid();
    // SIGKILL cannot be caught, so the tunnel ends without the client having asked for it; the
    // loop then gives the client about 5 s to notice.
    kill(pid, SIGKILL);
    for (int i = 0; i < 500 && SecurityTunnelRunning(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(SecurityTunnelRunning());
    // A recorded process id is therefore no proof of a live tunnel; SecurityTunnelRunning is the
    // call that tells.
    EXPECT_EQ(security_stunnel_pid(), pid); // kept until a stop
    // The secure session stops before anything is sent.
    EXPECT_EQ(SecuritySessionCheck(1), 0);
    // 0 is for a recorded tunnel that had already ended; ending a live one or having none recorded
    // gives 1. The record is cleared here too.
    EXPECT_EQ(security_stunnel_stop(), 0); // already gone
    EXPECT_EQ(security_stunnel_pid(), -1);
}

TEST_F(TlsTunnelTest, SubmissionThroughStartTls)
{
    ASSERT_TRUE(start_dovecot("localhost", true)) << dovecot.Log();
    int local = testbed::FreePort();
    std::string ca = (tls / "ca.pem").string();
    // With protocol 1 and negotiate 1 the tunnel itself performs STARTTLS, so the test below talks
    // plain SMTP to the local port.
    security_channel_append(
        make_channel("smtp-starttls", "localhost", dovecot.submission_port, local, 1, 1, ca.c_str()));
    start_tunnel();
    acct->smtp_use_secure = 1;
    smtp_server(local);
    ConnectionObject* c = ConnectionAcquire(acct, CONN_PROTO_SMTP);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(ConnectionConnect(c, quiet_status), 1);
    // The greeting comes unasked, so 0 is passed; for EHLO and QUIT a command is formatted first
    // and 1 is passed.
    EXPECT_EQ(smtp_send_test_result(c, 0, "greeting"), 1) << c->reply_line;
    EXPECT_EQ(std::string(c->reply_line).substr(0, 3), "220") << c->reply_line;
    ConnectionFormatCommand(c, "EHLO client.test");
    EXPECT_EQ(smtp_send_test_result(c, 1, "EHLO"), 1) << c->reply_line;
    ConnectionFormatCommand(c, "QUIT");
    // The result is ignored: the greeting and EHLO have already shown that the channel works in
    // both directions.
    smtp_send_test_result(c, 1, "QUIT");
    ConnectionDisconnect(c);
    ConnectionRelease(c);
    // Only the tunnel listens on the local port; it spoke STARTTLS to the server for it.
}
