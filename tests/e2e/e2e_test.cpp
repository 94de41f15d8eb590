// The client and corvsend end to end: the real programs on a mail store made by the test, the
// client running without a display.
#include "tests/e2e/e2e_fixture.h"
#include "tests/transport/testbed.h"

namespace e2e {
namespace {

const char kBody[] = "Hello from a script.\nSecond line.\n";

size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        n++;
    return n;
}

// The one message file of folder that is not in before.
std::string new_file(const fs::path& folder, const std::vector<std::string>& before)
{
    for (const std::string& f : message_files(folder))
        if (std::find(before.begin(), before.end(), f) == before.end())
            return f;
    return "";
}

// The index entry of a message corvsend wrote from Message mode: what the client lists.
void expect_listed(const std::vector<std::string>& f, const std::string& subject, const std::string& to,
                   const std::string& from_email, const std::string& from_real, const fs::path& file)
{
    ASSERT_GE(f.size(), 16u);
    EXPECT_EQ(f[0], "108");
    EXPECT_EQ(bag_text(f[4]), subject);
    EXPECT_EQ(bag_text(f[5]), to);
    EXPECT_EQ(bag_text(f[7]), from_email);
    EXPECT_EQ(bag_text(f[8]), from_real);
    char size[32];
    std::snprintf(size, sizeof size, "%3.1fK", (double)fs::file_size(file) / 1024.0);
    EXPECT_EQ(f[9], size);
}

class EndToEnd : public MailStoreTest
{
protected:
    fs::path outbox() const { return store / "acme.act" / "outbox.fld"; }
    fs::path bag() const { return outbox() / "folder.bag"; }

    // Starts the client on the store and waits until it serves its pipe.
    std::unique_ptr<Client> running_client(const std::string& tag, std::vector<std::string> args = {})
    {
        auto c = start_client(tag, args);
        EXPECT_TRUE(c->started());
        EXPECT_TRUE(c->wait_ready()) << c->log() << c->err();
        return c;
    }

    // A first run of the client makes the account's folders; it then closes.
    void settle_store()
    {
        auto c = running_client("settle");
        ASSERT_EQ(c->close(), 0) << c->err();
        ASSERT_TRUE(fs::is_directory(outbox()));
    }
};

// With the client running, corvsend hands its file over the pipe and the client files it in the
// Outbox with status 108; a request written straight to the pipe is answered and filed the same
// way, one naming a file outside the Outbox only answered; a fatal error of corvsend reaches the
// client as the "0" notice. The entries stay after the client's close.
TEST_F(EndToEnd, RunningClientFilesHandedOverMessagesInOutbox)
{
    make_account("acme.act", "Acme", "jane@example.org");
    auto client = running_client("client");
    ASSERT_TRUE(fs::is_directory(outbox()));

    std::vector<std::string> before = message_files(outbox());
    RunResult r = corvsend_message("acme.act", "Ann Lee <ann@example.com>", "Status report", kBody);
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    for (const char* text : {"Corvsend started successfully in Message mode...",
                             "Corvel is running....Communication in progress...", "    ...Sent - Return Code:  1"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    EXPECT_EQ(r.out.find("Pipe in use"), std::string::npos);
    std::string sent = new_file(outbox(), before);
    ASSERT_FALSE(sent.empty());
    ASSERT_TRUE(eventually([&] { return !bag_entry(bag(), sent).empty(); })) << client->log();
    expect_listed(bag_entry(bag(), sent), "Status report", "ann@example.com", "jane@example.org", "Acme Sender",
                  outbox() / sent);

    // The request of the pipe protocol itself: "1" and the path of a file in the Outbox.
    std::string own = "E2E0PIPE.MSG";
    spill(outbox() / own, "From: jane@example.org\nTo: bob@example.net\nSubject: Written by hand\n"
                          "Date: Sat, 26 Dec 2026 10:00:00 +0000\n\nBody.\n");
    EXPECT_EQ(pipe_request("1" + (outbox() / own).string()), "Message received.");
    ASSERT_TRUE(eventually([&] { return !bag_entry(bag(), own).empty(); })) << client->log();
    std::vector<std::string> f = bag_entry(bag(), own);
    EXPECT_EQ(f[0], "108");
    EXPECT_EQ(bag_text(f[4]), "Written by hand");

    // Only files of the Outbox are taken: one in another folder of the account is answered,
    // not filed.
    fs::path stray = store / "acme.act" / "inbox.fld" / "stray.msg";
    ASSERT_TRUE(fs::is_directory(stray.parent_path()));
    spill(stray, "Subject: not mine\n\nx\n");
    EXPECT_EQ(pipe_request("1" + stray.string()), "Message received.");
    ASSERT_TRUE(client->wait_log("Refused [" + stray.string() + "]")) << client->log();

    // A fatal error of corvsend after it reached the client: the client gets the "0" notice,
    // corvsend writes CORVSEND.ERR in the mail store and ends with the error's number.
    make_account("noreply.act", "NoReply", "joe@example.com", {ini_text("REPLYEMAIL", "")});
    r = corvsend_message("noreply.act", "bob@example.net", "Never sent", kBody);
    EXPECT_EQ(r.code, 14) << r.out << r.err;
    EXPECT_NE(slurp(store / "CORVSEND.ERR").find("ERROR: 14\tCannot get data from ACCT.INI"), std::string::npos);
    EXPECT_NE(slurp(store / "CORVSEND.ERR").find("REPLYEMAIL is missing or empty"), std::string::npos);
    EXPECT_TRUE(client->wait_log("message_ipc_send_parse: Bad command [0]")) << client->log();
    EXPECT_NE(r.err.find("REPLYEMAIL is missing or empty"), std::string::npos) << r.err;

    EXPECT_EQ(client->close(), 0) << client->err();
    EXPECT_EQ(bag_entry(bag(), sent).at(0), "108");
    EXPECT_EQ(bag_entry(bag(), own).at(0), "108");
    EXPECT_EQ(bag_entry(bag(), "stray.msg").size(), 0u);
    EXPECT_EQ(bag_lines(bag()).size(), 2u);
}

// Linux starts programs without TMP and TEMP (and often without TMPDIR): corvsend still prints
// its usage and hands its message to the running client.
TEST_F(EndToEnd, CorvsendWithoutTemporaryFolderVariables)
{
    make_account("acme.act", "Acme", "jane@example.org");
    auto client = running_client("client");
    auto env = corvsend_env();
    env["TMP"] = env["TEMP"] = env["TMPDIR"] = std::nullopt;

    RunResult usage = corvsend({"-h"}, env);
    EXPECT_EQ(usage.code, 0) << usage.out << usage.err;
    EXPECT_NE(usage.out.find("USAGE: Corvsend <OPTION> <File To Send>"), std::string::npos) << usage.out;

    std::vector<std::string> before = message_files(outbox());
    spill(root / "plain.txt", kBody);
    RunResult r = corvsend({"-t", "ann@example.com", "-s", "No TMP", "-a", (store / "acme.act").string(), "-m",
                            (root / "plain.txt").string()},
                           env);
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    std::string sent = new_file(outbox(), before);
    ASSERT_FALSE(sent.empty());
    ASSERT_TRUE(eventually([&] { return !bag_entry(bag(), sent).empty(); })) << client->log();
    EXPECT_EQ(bag_entry(bag(), sent).at(0), "108");
    EXPECT_EQ(client->close(), 0) << client->err();
}

// With no client, corvsend queues the message into the Outbox index itself (exit 3); the next
// client start loads it with its subject, sender and size, and keeps it when it rewrites the
// index.
TEST_F(EndToEnd, MessageQueuedWithoutClientIsListedByNextStart)
{
    make_account("acme.act", "Acme", "jane@example.org");
    settle_store();

    std::vector<std::string> before = message_files(outbox());
    RunResult r = corvsend_message("acme.act", "bob@example.net", "Queued while away", kBody);
    EXPECT_EQ(r.code, 3) << r.out << r.err;
    EXPECT_NE(r.out.find("Corvel is NOT running....Queuing message..."), std::string::npos) << r.out;
    std::string queued = new_file(outbox(), before);
    ASSERT_FALSE(queued.empty());
    ASSERT_EQ(bag_lines(bag()).size(), 1u);

    auto client = running_client("client");
    // A hand-over makes the client load the Outbox and write its index anew.
    std::string own = "E2E0NEXT.MSG";
    spill(outbox() / own, "From: jane@example.org\nTo: carol@example.net\nSubject: Second\n\nBody.\n");
    EXPECT_EQ(pipe_request("1" + (outbox() / own).string()), "Message received.");
    ASSERT_TRUE(eventually([&] { return !bag_entry(bag(), own).empty(); })) << client->log();
    expect_listed(bag_entry(bag(), queued), "Queued while away", "bob@example.net", "jane@example.org",
                  "Acme Sender", outbox() / queued);

    EXPECT_EQ(client->close(), 0) << client->err();
    expect_listed(bag_entry(bag(), queued), "Queued while away", "bob@example.net", "jane@example.org",
                  "Acme Sender", outbox() / queued);
    EXPECT_EQ(bag_lines(bag()).size(), 2u);
}

// A message corvsend queued while no client ran goes out when the next client sends at start
// (the account's "send on start"); with the client running and the account sending at once, a
// handed-over message goes out right away. Both land at a local SMTP sink and leave the Outbox
// for Sent Mail.
TEST_F(EndToEnd, QueuedMessagesAreSentToTheServer)
{
    testbed::SmtpSink sink;
    if (!sink.Start())
        GTEST_SKIP() << "SMTP sink not available";
    make_account("acme.act", "Acme", "jane@example.org",
                 {ini_text("SMTPSENDSERV", "127.0.0.1"), ini_int("SMTPSENDPORT", (uint32_t)sink.port),
                  ini_int("STARTSEND", 1), ini_int("SENDIMM", 1)});
    settle_store();
    ASSERT_TRUE(sink.Messages().empty());

    RunResult r = corvsend_message("acme.act", "bob@example.net", "Queued while away", kBody);
    ASSERT_EQ(r.code, 3) << r.out << r.err;

    auto client = running_client("client");
    std::vector<testbed::SmtpSink::Message> got = sink.Messages(1, 60000);
    ASSERT_EQ(got.size(), 1u) << client->log();
    EXPECT_NE(got[0].data.find("Subject: Queued while away\r\n"), std::string::npos) << got[0].data;
    EXPECT_NE(got[0].data.find("Hello from a script.\r\nSecond line.\r\n"), std::string::npos) << got[0].data;
    EXPECT_NE(got[0].from.find("jane@example.org"), std::string::npos) << got[0].from;
    ASSERT_EQ(got[0].rcpts.size(), 1u);
    EXPECT_NE(got[0].rcpts[0].find("bob@example.net"), std::string::npos);
    ASSERT_TRUE(eventually([&] { return bag_lines(bag()).empty(); })) << client->log();

    r = corvsend_message("acme.act", "carol@example.net", "Sent at once", kBody);
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    got = sink.Messages(2, 60000);
    ASSERT_EQ(got.size(), 2u) << client->log();
    EXPECT_NE(got[1].data.find("Subject: Sent at once\r\n"), std::string::npos) << got[1].data;

    EXPECT_EQ(client->close(), 0) << client->err();
    EXPECT_TRUE(bag_lines(bag()).empty());
    std::vector<std::string> subjects;
    for (const std::string& l : bag_lines(store / "acme.act" / "sent.fld" / "folder.bag"))
    {
        std::vector<std::string> f = bag_fields(l);
        ASSERT_GE(f.size(), 16u);
        EXPECT_EQ(f[0], "3");
        subjects.push_back(bag_text(f[4]));
    }
    std::sort(subjects.begin(), subjects.end());
    EXPECT_EQ(subjects, (std::vector<std::string>{"Queued while away", "Sent at once"}));
}

// A recipient the server refuses for now does not get the message and is named, with the
// server's reply, in the account's network error log; the other recipient gets it once, and it
// is kept in Sent Mail (SAVEOUT off) so that no later send repeats it.
TEST_F(EndToEnd, RecipientRefusedForNowIsReportedAndTheOtherGetsItOnce)
{
    testbed::SmtpSink sink;
    if (!sink.Start("busy@example.net"))
        GTEST_SKIP() << "SMTP sink not available";
    make_account("acme.act", "Acme", "jane@example.org",
                 {ini_text("SMTPSENDSERV", "127.0.0.1"), ini_int("SMTPSENDPORT", (uint32_t)sink.port),
                  ini_int("STARTSEND", 1), ini_int("SAVEOUT", 0)});
    settle_store();
    fs::path body = root / "body.txt";
    spill(body, kBody);
    RunResult r = corvsend({"-t", "bob@example.net", "-c", "Busy <busy@example.net>", "-s", "Partly delivered", "-a",
                            (store / "acme.act").string(), "-m", body.string()});
    ASSERT_EQ(r.code, 3) << r.out << r.err;

    auto client = running_client("client");
    std::vector<testbed::SmtpSink::Message> got = sink.Messages(1, 60000);
    ASSERT_EQ(got.size(), 1u) << client->log();
    ASSERT_EQ(got[0].rcpts.size(), 1u);
    EXPECT_NE(got[0].rcpts[0].find("bob@example.net"), std::string::npos);
    const fs::path net = store / "acme.act" / "acctnet.log";
    EXPECT_TRUE(eventually([&] {
        return slurp(net).find("Not delivered to <busy@example.net>: 450 4.2.1 Mailbox busy") != std::string::npos;
    })) << slurp(net);
    ASSERT_TRUE(eventually([&] { return bag_lines(bag()).empty(); })) << client->log();
    EXPECT_EQ(client->close(), 0) << client->err();
    std::vector<std::string> sent = bag_lines(store / "acme.act" / "sent.fld" / "folder.bag");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(bag_text(bag_fields(sent[0])[4]), "Partly delivered");

    // The next start sends nothing again.
    auto again = running_client("again");
    EXPECT_EQ(again->close(), 0) << again->err();
    EXPECT_EQ(sink.Messages(2, 2000).size(), 1u);
}

// With the client's pipe held busy, corvsend retries as long as it should, queues the message
// itself (exit 2), and the running client keeps that line when it next rewrites the index.
TEST_F(EndToEnd, BusyPipeQueuesAndRunningClientKeepsTheLine)
{
    make_account("acme.act", "Acme", "jane@example.org");
    auto client = running_client("client");
    ASSERT_TRUE(fs::is_directory(outbox()));

    std::vector<std::string> before = message_files(outbox());
    std::string queued;
    {
        PipeHolder holder(pipe_name());
        ASSERT_TRUE(holder.hold());
        // The server drops a client that stays silent for 10 s and the holder reconnects at
        // once; starting corvsend 2 s later puts that moment between two of its tries
        // (5.1 s and 10.2 s after its first).
        std::this_thread::sleep_for(std::chrono::seconds(2));
        RunResult r = corvsend_message("acme.act", "Dan <dan@example.net>", "Sent while busy", kBody);
        EXPECT_EQ(r.code, 2) << r.out << r.err;
        EXPECT_EQ(count_of(r.out, "Pipe in use, retrying........\n"), 10u) << r.out;
        EXPECT_NE(r.out.find("?Waited [20460] millisecs for pipe availability."), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Corvel is NOT running....Queuing message..."), std::string::npos);
        queued = new_file(outbox(), before);
        ASSERT_FALSE(queued.empty());
        ASSERT_EQ(bag_entry(bag(), queued).size(), 16u);
    }

    // The next hand-over makes the client rewrite the Outbox index.
    before = message_files(outbox());
    RunResult r = corvsend_message("acme.act", "erin@example.net", "After the wait", kBody);
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    std::string sent = new_file(outbox(), before);
    ASSERT_FALSE(sent.empty());
    ASSERT_TRUE(eventually([&] { return !bag_entry(bag(), sent).empty(); })) << client->log();
    expect_listed(bag_entry(bag(), queued), "Sent while busy", "dan@example.net", "jane@example.org", "Acme Sender",
                  outbox() / queued);
    EXPECT_TRUE(client->logged("took in [" + queued + "]")) << client->log();

    EXPECT_EQ(client->close(), 0) << client->err();
    expect_listed(bag_entry(bag(), queued), "Sent while busy", "dan@example.net", "jane@example.org", "Acme Sender",
                  outbox() / queued);
    EXPECT_EQ(bag_lines(bag()).size(), 2u);
}

// A hand-over that the client answers while it shuts down is still filed: every request that
// got "Message received." has its Outbox entry after the client ended.
TEST_F(EndToEnd, HandOverAnsweredDuringShutdownIsFiled)
{
    make_account("acme.act", "Acme", "jane@example.org");
    auto client = running_client("client");
    ASSERT_TRUE(fs::is_directory(outbox()));
    std::vector<std::string> files;
    for (int i = 0; i < 200; i++)
    {
        char name[16];
        std::snprintf(name, sizeof name, "E2ES%04d.MSG", i);
        files.push_back(name);
        spill(outbox() / name, "From: jane@example.org\nTo: bob@example.net\nSubject: Late " + std::to_string(i) +
                                   "\n\nBody.\n");
    }

    client->request_close();
    std::vector<std::string> accepted;
    int refused = 0;
    for (const std::string& f : files)
    {
        if (pipe_request("1" + (outbox() / f).string()) == "Message received.")
            accepted.push_back(f);
        else if (++refused >= 3)
            break; // the pipe is gone
    }
    EXPECT_EQ(client->wait(), 0) << client->err();
    for (const std::string& f : accepted)
        EXPECT_EQ(bag_entry(bag(), f).size(), 16u) << f << " was answered but not filed\n" << client->log();
}

// A hand-over that arrives while the client is still starting (its pipe is up before the
// accounts are loaded) is filed once the accounts are there.
TEST_F(EndToEnd, HandOverDuringStartIsFiled)
{
    make_account("acme.act", "Acme", "jane@example.org");
    settle_store();
    std::string own = "E2E0EARL.MSG";
    spill(outbox() / own, "From: jane@example.org\nTo: bob@example.net\nSubject: Early\n\nBody.\n");

    auto client = start_client("client");
    ASSERT_TRUE(client->started());
    ASSERT_TRUE(eventually([&] { return pipe_request("1" + (outbox() / own).string()) == "Message received."; }, 90));
    ASSERT_TRUE(client->wait_ready()) << client->log();
    ASSERT_TRUE(eventually([&] { return !bag_entry(bag(), own).empty(); }, 30)) << client->log();
    EXPECT_EQ(bag_entry(bag(), own).at(0), "108");
    EXPECT_EQ(client->close(), 0) << client->err();
}

// Two accounts with empty dropboxes both load; a second start on the same store with a mailto
// request hands it to the first instance ("2" and the account) and ends.
TEST_F(EndToEnd, TwoAccountsLoadAndSecondStartHandsOverItsMailto)
{
    make_account("acme.act", "Acme", "jane@example.org");
    make_account("beta.act", "Beta", "joe@example.com");
    fs::create_directories(store / "acme.act" / "dropbox");
    fs::create_directories(store / "beta.act" / "dropbox");
    auto client = running_client("client");
    for (const char* text : {"AcctLoadAccounts: [Acme] load time", "AcctLoadAccounts: [Beta] load time",
                             "AcctLoadAccounts: [2] Accounts loaded."})
        EXPECT_TRUE(client->logged(text)) << text << "\n" << client->log();
    EXPECT_FALSE(client->logged("Messages found in Account"));

    {
        auto second = start_client("second", {"-a", "beta", "mailto:kim@example.org"});
        ASSERT_TRUE(second->started());
        EXPECT_EQ(second->wait(), 0) << second->err();
    }
    EXPECT_TRUE(client->wait_log("message_ipc_mailto: acct [Beta]")) << client->log();
    std::string trace = slurp(store / "crv-mutex-open.txt");
    EXPECT_NE(trace.find("target acct name [beta]"), std::string::npos) << trace;
    EXPECT_NE(trace.find("doswrite rc [0]"), std::string::npos) << trace;
    EXPECT_EQ(count_of(client->log(), "): started."), 1u); // the second start wrote nothing here

    EXPECT_EQ(client->close(), 0) << client->err();
    EXPECT_TRUE(client->logged("): ended."));
}

} // namespace
} // namespace e2e
