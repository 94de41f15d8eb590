// XTND XMIT sending (one message, the Outbox over one connection, twenty messages through the
// send queue) against scripted peers, and the message count against Dovecot and a peer.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/rbt.h"
#include "platform/dos/dos.h"
#include "pop3_accept_fixture.h"
#include "store/folder.h"
#include "store/folder_ops.h"
#include "store/sendq.h"
#include "transport/acct_dispatch.h"
#include "transport/sasl.h"

using testbed::Dovecot;
using testbed::ScriptedPeer;
using Step = ScriptedPeer::Step;

namespace {

// A message with a Bcc field and lines that need dot-stuffing or splitting.
std::string outgoing(int i, const std::string& body = "Body.\r\n")
{
    // The header has four lines, so the subject, the only part that differs by default, is at
    // index 3 of the lines the peer receives. The Bcc line is expected on the wire too.
    return "From: Alice <alice@mail.test>\r\n"
           "To: bob@example.org\r\n"
           "Bcc: dave@example.org\r\n"
           "Subject: xmit " +
           std::to_string(i) + "\r\n\r\n" + body;
}

// The text as the peer got it: the lines between XTND XMIT's reply and ".", from the n-th
// "XTND XMIT" on (0 the first).
std::vector<std::string> data_lines(const std::vector<std::string>& got, int n = 0)
{
    std::vector<std::string> out;
    auto it = got.begin();
    // Each turn finds one "XTND XMIT" and steps past it; n = 2 therefore stops at the first text
    // line of the third message. With fewer commands than asked for the result is empty.
    for (int k = 0; k <= n; k++)
    {
        it = std::find(it, got.end(), "XTND XMIT");
        if (it == got.end())
            return out;
        ++it;
    }
    // Dot-stuffing is not undone, so a line sent as ".dot" is compared as "..dot". No text line
    // can be mistaken for the end, because a lone dot arrives doubled.
    for (; it != got.end() && *it != "."; ++it)
        out.push_back(*it);
    return out;
}

// A POP3 peer with XTND XMIT for many connections at once: every log-on command is accepted,
// every text is kept.
class XmitServer
{
public:
    ~XmitServer() { Stop(); }

    bool Start()
    {
        fd_ = testbed::ListenLoopback(&port);
        if (fd_ < 0 || pipe(stop_) != 0)
            return false;
        accept_ = std::thread([this] { accept_loop(); });
        return true;
    }

    void Stop()
    {
        if (stop_[1] >= 0)
        {
            (void)!write(stop_[1], "x", 1);
            // The accept thread must end first, as it may still be adding to sessions_; after this
            // join the vector no longer changes. The unread byte in the pipe wakes the session
            // threads as well.
            if (accept_.joinable())
                accept_.join();
            for (std::thread& t : sessions_)
                t.join();
            sessions_.clear();
            close(stop_[0]);
            close(stop_[1]);
            stop_[0] = stop_[1] = -1;
        }
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

    std::vector<std::string> Texts() const
    {
        std::lock_guard<std::mutex> g(mtx_);
        return texts_;
    }

    int port = 0;
    std::atomic<int> connections{0};
    std::atomic<int> open{0};
    std::atomic<int> most_open{0};

private:
    void accept_loop()
    {
        for (;;)
        {
            pollfd p[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            // Thirty seconds without a new connection also end the loop, so a test that never
            // connects leaves no endless wait.
            if (poll(p, 2, 30000) <= 0 || (p[1].revents & POLLIN))
                return;
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0)
                continue;
            connections++;
            int now = ++open;
            // Raises the maximum to now if it is higher. A failed exchange loads the current value
            // into m, and the test is then made again.
            for (int m = most_open; now > m && !most_open.compare_exchange_weak(m, now);)
            {
            }
            sessions_.emplace_back([this, c] { session(c); });
        }
    }

    void session(int c)
    {
        // buf holds bytes not yet split into lines, and text the message being received. Both are
        // local, so connections do not mix.
        std::string buf, text;
        bool in_text = false;
        auto say = [c](const char* s) { (void)!send(c, s, std::strlen(s), MSG_NOSIGNAL); };
        say("+OK xmit peer ready\r\n");
        for (;;)
        {
            size_t nl = buf.find('\n');
            if (nl == std::string::npos)
            {
                pollfd p[2] = {{c, POLLIN, 0}, {stop_[0], POLLIN, 0}};
                char tmp[4096];
                // A timeout, a stop and a closed connection all come out as n <= 0 and end the
                // session; a text that has not reached its closing dot is then dropped.
                ssize_t n = poll(p, 2, 20000) > 0 && !(p[1].revents & POLLIN) ? recv(c, tmp, sizeof tmp, 0) : 0;
                if (n <= 0)
                    break;
                buf.append(tmp, (size_t)n);
                continue;
            }
            std::string line = buf.substr(0, nl + 1);
            buf.erase(0, nl + 1);
            if (in_text)
            {
                if (line == ".\r\n")
                {
                    in_text = false;
                    {
                        // Stored before the reply goes out, so a client that has read its "+OK
                        // message sent" can rely on the text being in Texts.
                        std::lock_guard<std::mutex> g(mtx_);
                        texts_.push_back(text);
                    }
                    text.clear();
                    say("+OK message sent\r\n");
                }
                else
                    text += line;
                continue;
            }
            // Only sets the mode; control goes on to the common +OK below, which is the go-ahead
            // the client waits for before it sends the text.
            if (line.rfind("XTND XMIT", 0) == 0)
                in_text = true;
            if (line.rfind("QUIT", 0) == 0)
            {
                say("+OK bye\r\n");
                break;
            }
            say("+OK\r\n");
        }
        close(c);
        --open;
    }

    int fd_ = -1;
    int stop_[2] = {-1, -1};
    std::thread accept_;
    std::vector<std::thread> sessions_;
    mutable std::mutex mtx_;
    std::vector<std::string> texts_;
};

} // namespace

// Fixture for sending by POP: tests put files in the Outbox with queue, mark a record with claimed
// when they call PopSendMessage directly, and then compare folders, status text and the peer's
// lines.
class PopSendTest : public FiledFetchTest
{
protected:
    void SetUp() override
    {
        FiledFetchTest::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so without this check
        // the lines below could use an account that was never set up.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(acct->outbox && acct->sent && acct->trash);
        acct->send_pop = 1;
        // 0 logs on with USER and PASS; the APOP test sets 1. save_out chooses where a sent
        // message goes: Sent Mail with 1, the Trash with 0.
        acct->send_auth = 0;
        acct->save_out = 1;
        acct->timeout_recv = 5;
        secrets = {"alicepw", "sendpw-31"};
    }

    void TearDown() override
    {
        log_text(); // the log on disk, for the secrets check
        FiledFetchTest::TearDown();
    }

    std::filesystem::path dir_of(const FolderRecord* f)
    {
        std::string p = f->path;
        // Folder records hold paths with backslashes, which the file system here would take as
        // part of a name; "A\B" becomes "A/B" below the store.
        std::replace(p.begin(), p.end(), '\\', '/');
        return store / p;
    }

    MessageRecord* queue(const std::string& name, const std::string& text, int status = 108)
    {
        // The file is written first, so the record never names a file that is not there. Status
        // 108 is a message ready to send; 4 is a draft, which sending passes over.
        write_file(dir_of(acct->outbox) / name, text);
        MessageRecord* m = FolderAddMessage(acct->outbox, acct->outbox->path, name.c_str(), status, 0);
        EXPECT_NE(m, nullptr) << name;
        return m;
    }

    // The record as the send queue's send thread hands it over: marked as being sent.
    MessageRecord* claimed(const std::string& name)
    {
        // PopSendMessage does not get an unmarked record in these tests. After a failed send the
        // caller has to take the mark off again with message_send_unmark.
        MessageRecord* m = message_send_claim(acct->outbox, name.c_str(), nullptr, 0, nullptr);
        EXPECT_NE(m, nullptr) << name;
        return m;
    }

    // The folder's records in file-name order.
    static std::vector<MessageRecord*> records(const FolderRecord* f)
    {
        std::vector<MessageRecord*> out;
        RbtList* walk = f->by_name ? rbt_open_list(f->by_name) : nullptr;
        if (!walk)
            return out;
        // The pointers are those held in the folder's tree, not copies, so a vector taken before a
        // message is moved should not be used after it.
        while (auto* m = static_cast<MessageRecord*>(rbt_read_list(walk)))
            out.push_back(m);
        rbt_close_list(walk);
        return out;
    }

    static std::vector<std::string> names(const FolderRecord* f)
    {
        std::vector<std::string> out;
        for (MessageRecord* m : records(f))
            out.push_back(std::string(m->file_name));
        return out;
    }

    // Steps for the USER/PASS log-on, then each given step.
    static std::vector<Step> logged_on(std::vector<Step> rest)
    {
        // The greeting is not a step; it is given to the peer's Start on its own.
        rest.insert(rest.begin(), {Step{"+OK user\r\n"}, Step{"+OK pass\r\n"}});
        return rest;
    }
};

TEST_F(PopSendTest, OneMessageDialogueStuffsDotsSplitsLongLinesAndFilesInSentMail)
{
    // The lengths lie around the limit of 988 characters a line: 1200 must be split, 988 must not,
    // and the 1001 of dotted must be split with its extra dot counted in.
    const std::string long_a(1200, 'a');
    const std::string dotted = "." + std::string(1000, 'b');
    const std::string exact(988, 'c');
    const std::string body = ".\r\n..\r\n.x\r\n" + long_a + "\r\n" + dotted + "\r\n" + exact + "\r\nlast\r\n";
    const std::string text = outgoing(1, body);
    queue("00000001.msg", text);
    ScriptedPeer peer;
    ASSERT_TRUE(peer.Start("+OK peer ready\r\n", logged_on({Step{"+OK go ahead\r\n"}, Step{"+OK sent\r\n", false, true},
                                                          Step{"+OK bye\r\n"}})));
    pop_server(peer.port);

    EXPECT_EQ(PopSendMessage(acct, claimed("00000001.msg")), 1);
    peer.Stop();
    std::vector<std::string> got = peer.Received();
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got[0], "USER alice");
    EXPECT_EQ(got[1], "PASS alicepw");
    EXPECT_EQ(got[2], "XTND XMIT");
    EXPECT_EQ(got.back(), "QUIT");
    // The 1200 characters arrive as 988 and 212. The dotted line gives up 987 of its own, which
    // the stuffed dot brings to 988, and the remaining 14 follow as a line that needs no dot.
    std::vector<std::string> want = {"From: Alice <alice@mail.test>",
                                     "To: bob@example.org",
                                     "Bcc: dave@example.org",
                                     "Subject: xmit 1",
                                     "",
                                     "..",
                                     "...",
                                     "..x",
                                     std::string(988, 'a'),
                                     std::string(212, 'a'),
                                     "." + dotted.substr(0, 987),
                                     dotted.substr(987),
                                     exact,
                                     "last"};
    EXPECT_EQ(data_lines(got), want);

    // Filed in Sent Mail with its status unchanged.
    EXPECT_TRUE(records(acct->outbox).empty());
    ASSERT_EQ(records(acct->sent).size(), 1u);
    MessageRecord* m = records(acct->sent)[0];
    EXPECT_EQ(m->status, 3);
    EXPECT_EQ(m->flags & MSG_F_PENDING, 0u);
    // The stored file must equal the original byte for byte: stuffing and splitting apply to the
    // wire only.
    EXPECT_EQ(slurp(dir_of(acct->sent) / std::string(m->file_name)), text);
    EXPECT_STREQ(acct->send_status, " Send status: Idle");
}

TEST_F(PopSendTest, RefusedXmitOrTextKeepsTheMessageQueued)
{
    struct Case
    {
        const char* what;
        std::vector<Step> steps;
    };
    // The two places where the server can say no: before any text is sent, and after the whole
    // text has arrived.
    const Case cases[] = {
        {"XTND XMIT refused", logged_on({Step{"-ERR unknown command\r\n"}})},
        {"text refused", logged_on({Step{"+OK go ahead\r\n"}, Step{"-ERR no relay\r\n", false, true}})},
    };
    int n = 0;
    std::vector<std::string> kept;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::string name = "0000000" + std::to_string(++n) + ".msg";
        queue(name, outgoing(n));
        ScriptedPeer peer;
        ASSERT_TRUE(peer.Start("+OK peer ready\r\n", c.steps));
        pop_server(peer.port);
        MessageRecord* m = claimed(name);
        EXPECT_EQ(PopSendMessage(acct, m), 0);
        // What the send thread does after the transport: the mark goes.
        message_send_unmark(m, 0);
        peer.Stop();
        std::vector<std::string> got = peer.Received();
        // After a refusal the single-message send ends without a QUIT.
        EXPECT_EQ(std::count(got.begin(), got.end(), "QUIT"), 0);
        // The names pile up over the cases because each refused message stays in the same Outbox;
        // the second case expects both.
        kept.push_back(name);
        EXPECT_EQ(names(acct->outbox), kept);
        EXPECT_EQ(m->status, 108);
        EXPECT_EQ(m->flags & MSG_F_PENDING, 0u);
        EXPECT_TRUE(records(acct->sent).empty());
        EXPECT_STREQ(acct->send_status, " ERROR: Check error log");
    }
    EXPECT_NE(neterr_log().find("This is the error that resulted from the XTND XMIT command"), std::string::npos);
}

TEST_F(PopSendTest, SendCommandSendsTheOutboxOverOneConnectionAndGoesOnAfterARefusal)
{
    queue("00000001.msg", outgoing(1));
    queue("00000002.msg", outgoing(2));
    queue("00000003.msg", outgoing(3, ".dot\r\n"));
    queue("00000004.msg", outgoing(4), 4); // a draft
    acct->save_out = 0;                    // sent messages go to the Trash
    ScriptedPeer peer;
    // One log-on, then a pair of replies for each of the three queued messages, with the second
    // text refused, and a single QUIT. The draft has no steps, so an attempt to send it would
    // upset the script.
    ASSERT_TRUE(peer.Start("+OK peer ready\r\n",
                           logged_on({Step{"+OK go\r\n"}, Step{"+OK sent\r\n", false, true}, Step{"+OK go\r\n"},
                                      Step{"-ERR too big\r\n", false, true}, Step{"+OK go\r\n"},
                                      Step{"+OK sent\r\n", false, true}, Step{"+OK bye\r\n"}})));
    pop_server(peer.port);

    // The account's send command passes its checks and starts the send thread.
    TID tid = (TID)AcctSendMail(acct);
    ASSERT_GT(tid, 0u);
    // The command returns a thread id while sending goes on, so the folders and the peer's lines
    // may be looked at only after this wait.
    DosWaitThread(&tid, DCWW_WAIT);
    peer.Stop();

    std::vector<std::string> got = peer.Received();
    EXPECT_EQ(std::count(got.begin(), got.end(), "XTND XMIT"), 3);
    EXPECT_EQ(std::count(got.begin(), got.end(), "USER alice"), 1);
    EXPECT_EQ(got.back(), "QUIT");
    // Texts are numbered by command, so the refused second message still counts and the third is
    // at 2.
    EXPECT_EQ(data_lines(got, 0)[3], "Subject: xmit 1");
    EXPECT_EQ(data_lines(got, 2)[3], "Subject: xmit 3");
    EXPECT_EQ(data_lines(got, 2).back(), "..dot");
    // The refused message and the draft are what stays, both without the pending mark.
    EXPECT_EQ(names(acct->outbox), (std::vector<std::string>{"00000002.msg", "00000004.msg"}));
    for (MessageRecord* m : records(acct->outbox))
        EXPECT_EQ(m->flags & MSG_F_PENDING, 0u);
    EXPECT_TRUE(records(acct->sent).empty());
    ASSERT_EQ(records(acct->trash).size(), 2u);
    EXPECT_EQ(records(acct->trash)[0]->status, 3); // sent, then to the Trash without SAVEOUT
    // The error text outlasts the success of the third message. It has two spaces after the colon
    // where the single-message send has one, and the comparison is exact.
    EXPECT_STREQ(acct->send_status, " ERROR:  Check error log");
}

TEST_F(PopSendTest, OutboxOfDraftsOnlyMakesNoConnection)
{
    queue("00000001.msg", outgoing(1), 4);
    ScriptedPeer peer;
    ASSERT_TRUE(peer.Start("+OK peer ready\r\n", logged_on({})));
    pop_server(peer.port);
    PopSendQueued(acct);
    peer.Stop();
    // A last_seq still at 0 shows that no connection was taken from the slot, which an empty list
    // of received lines alone would not prove.
    EXPECT_EQ(ConnectionAcct(acct)->slots[CONN_PROTO_POP].last_seq, 0);
    EXPECT_TRUE(peer.Received().empty());
    EXPECT_EQ(names(acct->outbox), std::vector<std::string>{"00000001.msg"});
}

TEST_F(PopSendTest, ApopSendingUsesTheSendIdentity)
{
    acct->send_auth = 1;
    set(&acct->pop_send_id, "sender");
    set(&acct->pop_send_pass, "sendpw-31");
    queue("00000001.msg", outgoing(1));
    ScriptedPeer peer;
    // The greeting carries the timestamp that APOP needs, and the log-on takes one step here in
    // place of the two for USER and PASS.
    ASSERT_TRUE(peer.Start("+OK ready <1896.697170952@peer.test>\r\n",
                           {Step{"+OK apop\r\n"}, Step{"+OK go\r\n"}, Step{"+OK sent\r\n", false, true},
                            Step{"+OK bye\r\n"}}));
    pop_server(peer.port);
    EXPECT_EQ(PopSendMessage(acct, claimed("00000001.msg")), 1);
    peer.Stop();
    // The digest is the MD5 of the timestamp, angle brackets included, directly followed by the
    // password. As hex it takes 32 characters and a closing null, hence the 33.
    const std::string in = "<1896.697170952@peer.test>sendpw-31";
    char digest[33];
    sasl_md5_hex(in.data(), in.size(), digest);
    std::vector<std::string> got = peer.Received();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], std::string("APOP sender ") + digest);
    EXPECT_EQ(names(acct->sent).size(), 1u);
    // The digest is derived from the password, so it must stay out of the log as well.
    EXPECT_EQ(log_text().find(digest), std::string::npos);
}

TEST_F(PopSendTest, TwentyMessagesThroughTheSendQueueEachGiveTheirPlaceBackOnce)
{
    XmitServer server;
    ASSERT_TRUE(server.Start());
    pop_server(server.port);
    acct->send_imm = 1;
    acct->timeout_recv = 20;
    MessageInit();
    std::vector<MessageRecord*> queued;
    for (int i = 1; i <= 20; i++)
    {
        char name[32];
        std::snprintf(name, sizeof name, "%08d.msg", i);
        queued.push_back(queue(name, outgoing(i)));
    }
    for (MessageRecord* m : queued)
        MessageSendMessage(m);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waits for both conditions, an idle queue and 20 filed messages. The limit of 60 seconds
    // turns a lost message into a failed check and not an endless loop.
    while ((message_send_busy() || records(acct->sent).size() < 20) && std::chrono::steady_clock::now() < until)
        DosSleep(10);
    EXPECT_EQ(message_send_busy(), 0);
    EXPECT_EQ(message_send_running(), 0);
    MessageClose();
    server.Stop();

    // Each message has a connection of its own here, unlike the Outbox command, which sends them
    // all over one.
    EXPECT_EQ(server.connections.load(), 20);
    EXPECT_LE(server.most_open.load(), 8); // the POP slot's places
    std::vector<std::string> texts = server.Texts();
    ASSERT_EQ(texts.size(), 20u);
    // std::unique finds only neighbours that are equal, so the texts are sorted first. Every
    // subject has its own number, so a duplicate would mean that a message was sent twice.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(std::unique(texts.begin(), texts.end()), texts.end());
    EXPECT_TRUE(records(acct->outbox).empty());
    EXPECT_EQ(records(acct->sent).size(), 20u);
    std::string log = log_text();
    size_t done = 0, pop_done = 0;
    for (size_t p = 0; (p = log.find("MessageSendDone(", p)) != std::string::npos; p++)
        done++;
    for (size_t p = 0; (p = log.find("agent [POP Send]", p)) != std::string::npos; p++)
        pop_done++;
    // The two totals together say that there were 20 completions and that all came from the POP
    // sender; a message completed twice would push them above 20.
    EXPECT_EQ(pop_done, 20u);
    EXPECT_EQ(done, 20u);
    if (HasFailure())
        std::fprintf(stderr, "%s\n", log.c_str());
}

// ---------------------------------------------------------------------------------------------
// Message count

namespace {

// Guards g_statuses, which is shared by the callback and the tests and outlives each of them, so
// the fixture's SetUp empties it.
std::mutex g_status_mtx;
std::vector<std::string> g_statuses;

int record_status(const char* text, AcctRecord* acct)
{
    {
        std::lock_guard<std::mutex> g(g_status_mtx);
        // A null text is kept as an empty string, as a std::string must not be built from null.
        // The lock ends with this block, before the text is passed on to the real status function.
        g_statuses.push_back(text ? text : "");
    }
    return MainWinSetFetchStatus(text, acct);
}

// True when want appears in got in this order (other texts may lie between).
bool in_order(const std::vector<std::string>& got, const std::vector<std::string>& want)
{
    auto it = got.begin();
    for (const std::string& w : want)
    {
        // The search goes on behind the last match, so a text wanted twice must also appear twice.
        it = std::find(it, got.end(), w);
        if (it == got.end())
            return false;
        ++it;
    }
    return true;
}

std::string numbered(int i)
{
    // The Message-ID follows from the number, which lets a test build the matching snapshot entry
    // as "<n" + number + "@example.org>".
    return "From: bob@example.org\r\nTo: alice@mail.test\r\nSubject: n" + std::to_string(i) +
           "\r\nMessage-ID: <n" + std::to_string(i) + "@example.org>\r\n\r\nText.\r\n";
}

} // namespace

TEST(PopCountText, IsAndAreNewAndCurrent)
{
    // The name fields are plain char pointers, hence the casts; they point at literals, which must
    // be neither written to nor freed.
    AcctRecord a{};
    a.name = const_cast<char*>("Home");
    a.pop_recv_serv = const_cast<char*>("pop.example.org");
    struct Case
    {
        int leave, count, first;
        const char* want;
    };
    // With leave set, first is the number of the first new message and the new ones are count -
    // first + 1: 12 and 9 give 4, 12 and 12 give 1, 5 and 6 give 0. With leave at 0 first plays no
    // part and all are counted.
    const Case cases[] = {
        {0, 0, 0, "There are currently 0 messages on [Home]:[pop.example.org]"},
        {0, 1, 0, "There is currently 1 message on [Home]:[pop.example.org]"},
        {0, 7, 0, "There are currently 7 messages on [Home]:[pop.example.org]"},
        {1, 12, 9, "There are 4 new messages of 12 on [Home]:[pop.example.org]"},
        {1, 12, 12, "There is 1 new message of 12 on [Home]:[pop.example.org]"},
        {1, 5, 6, "There are 0 new messages of 5 on [Home]:[pop.example.org]"},
        {1, 0, 1, "There are 0 new messages of 0 on [Home]:[pop.example.org]"},
    };
    for (const Case& c : cases)
    {
        char buf[100];
        pop_count_text(buf, sizeof buf, &a, c.leave, c.count, c.first);
        EXPECT_STREQ(buf, c.want);
    }
    a.name = const_cast<char*>("An account whose name is long enough to pass the limit of the text");
    char buf[200];
    pop_count_text(buf, sizeof buf, &a, 0, 3, 0);
    // The text stops at 79 characters although the buffer has room for 199, so the limit is the
    // function's own.
    EXPECT_EQ(std::strlen(buf), 79u);
}

class PopCountDovecotTest : public PopSendTest
{
protected:
    Dovecot dc;

    void SetUp() override
    {
        PopSendTest::SetUp();
        if (HasFatalFailure())
            return;
        if (!testbed::DovecotAvailable())
            GTEST_SKIP() << "dovecot is not installed";
        testbed::DovecotOptions opt;
        opt.submission = false;
        ASSERT_TRUE(dc.Start(opt)) << dc.Log();
        pop_server(dc.pop3_port);
        std::lock_guard<std::mutex> g(g_status_mtx);
        g_statuses.clear();
    }

    void TearDown() override
    {
        // TearDown runs after a skipped SetUp too, so this may meet a Dovecot that was never
        // started. The server goes before the base fixture is taken down.
        dc.Stop();
        PopSendTest::TearDown();
    }

    void add(int n)
    {
        for (int i = 1; i <= n; i++)
            ASSERT_TRUE(dc.AddMessage("alice", numbered(i)));
    }

    std::vector<std::string> statuses()
    {
        std::lock_guard<std::mutex> g(g_status_mtx);
        return g_statuses;
    }
};

TEST_F(PopCountDovecotTest, CountIsReportedThroughTheCallbackAndTheBox)
{
    add(3);
    acct->leave = 0;
    set(&acct->name, "Home");
    // Sets a text that the count overwrites while it runs and has to put back at the end; it is
    // therefore also the last one looked for below.
    MainWinSetFetchStatus(" Last fetch: 27 Dec at 05:00 (0 new)", acct);
    pop_show_count(new PopCountRequest{0, acct, record_status});
    EXPECT_TRUE(in_order(statuses(), {" Logging on...", " Getting number of messages...", " Message count received",
                                      " Last fetch: 27 Dec at 05:00 (0 new)"}));
    EXPECT_STREQ(acct->fetch_status, " Last fetch: 27 Dec at 05:00 (0 new)");
    // The count must give its place in the POP slot back, and it must leave the three messages on
    // the server.
    EXPECT_EQ(ConnectionAcct(acct)->slots[CONN_PROTO_POP].used, 0);
    EXPECT_EQ(dc.MessageCount("alice"), 3);
    std::string log = log_text();
    EXPECT_NE(log.find("[Message Count]: There are currently 3 messages on [Home]:[127.0.0.1]"), std::string::npos)
        << log;
}

TEST_F(PopCountDovecotTest, LeftOnServerCountsTheNewOnesThroughTheAccountCommand)
{
    add(12);
    acct->leave = 1;
    acct->kept_count = 8;
    // Entries are put in front of the list, so counting down from 8 leaves them in the order n1 to
    // n8. Messages 9 to 12 are then unknown, which makes 12 - 9 + 1 = 4 new ones.
    for (int i = 8; i >= 1; i--)
    {
        ServerSnapEntry* e = nullptr;
        ASSERT_TRUE(PopSnapEntryCreate(&e));
        // The new entry already owns an id, which is freed before a copy of the wanted one takes
        // its place.
        std::free(e->id);
        e->id = UtilsStrdup(("<n" + std::to_string(i) + "@example.org>").c_str());
        e->next = acct->kept_list;
        acct->kept_list = e;
    }
    TID tid = (TID)AcctShowServerCount(acct, 0);
    ASSERT_GT(tid, 0u);
    DosWaitThread(&tid, DCWW_WAIT);
    EXPECT_STREQ(acct->fetch_status, " Fetch status: Idle");
    // Counting is not fetching: the four new messages are not added to the snapshot.
    EXPECT_EQ(acct->kept_count, 8);
    std::string log = log_text();
    EXPECT_NE(log.find("[Message Count]: There are 4 new messages of 12 on [Test Account]:[127.0.0.1]"),
              std::string::npos)
        << log;
}

TEST_F(PopSendTest, CountWhoseStatFailsKeepsTheSnapshotAndSaysTheConnectionFailed)
{
    acct->leave = 1;
    // The count says 2 while the list holds one entry, so a count rebuilt from the list would show
    // up as 1.
    acct->kept_count = 2;
    ServerSnapEntry* e = nullptr;
    ASSERT_TRUE(PopSnapEntryCreate(&e));
    std::free(e->id);
    e->id = UtilsStrdup("<kept@example.org>");
    acct->kept_list = e;
    ScriptedPeer peer;
    // The steps answer the capability query, USER, PASS, the failing STAT and QUIT in turn; a
    // refused capability query does not stop the log-on.
    ASSERT_TRUE(peer.Start("+OK ready\r\n", {Step{"-ERR no capa\r\n"}, Step{"+OK user\r\n"}, Step{"+OK pass\r\n"},
                                              Step{"-ERR mailbox locked\r\n"}, Step{"+OK bye\r\n"}}));
    pop_server(peer.port);
    pop_show_count(new PopCountRequest{0, acct, MainWinSetFetchStatus});
    peer.Stop();
    EXPECT_EQ(peer.Received().back(), "QUIT");
    EXPECT_EQ(acct->kept_count, 2);
    // Compares the pointer itself: the same entry must still head the list, not a rebuilt copy of
    // it.
    ASSERT_EQ(acct->kept_list, e);
    EXPECT_STREQ(e->id, "<kept@example.org>");
    EXPECT_EQ(e->next, nullptr);
    // The status line goes back to idle even after the failure, so the log is where the failure is
    // checked.
    EXPECT_STREQ(acct->fetch_status, " Fetch status: Idle");
    std::string log = log_text();
    EXPECT_NE(log.find("[Message Count]: Connection failure. See the Account Error Log for details."),
              std::string::npos)
        << log;
}
