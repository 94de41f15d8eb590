// Connection slots, the line primitives over loopback peers, and the capability parser.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "net_fixture.h"
#include "platform/dos/dos.h"
#include "ui/status.h"

using testbed::ScriptedPeer;

namespace {

using Step = ScriptedPeer::Step;

// Stands in for the window's status display: it drops the text and the account and returns 1, so
// these tests need no user interface to connect.
int quiet_status(const char*, AcctRecord*)
{
    return 1;
}

} // namespace

class ConnTest : public NetTest
{
};

TEST_F(ConnTest, CapabilityLines)
{
    // The SMTP object is here just to hold the parsed fields; it is never connected.
    ConnectionObject* c = ConnectionAcquire(acct, CONN_PROTO_SMTP);
    ASSERT_NE(c, nullptr);
    struct Case
    {
        const char* line;
        uint32_t caps;
        uint32_t sasl;
        // Expected max_size. The number may be written in hex: "SIZE 0x10" gives 16, and a bare
        // "SIZE" sets the capability bit but leaves 0.
        int size;
    } cases[] = {
        {"AUTH LOGIN PLAIN CRAM-MD5", CAP_AUTH, SASL_LOGIN | SASL_PLAIN | SASL_CRAM_MD5, 0},
        {"auth login plain cram-md5", CAP_AUTH, SASL_LOGIN | SASL_PLAIN | SASL_CRAM_MD5, 0},
        {"SASL DIGEST-MD5 GSSAPI UNKNOWN", CAP_AUTH, SASL_DIGEST_MD5 | SASL_GSSAPI, 0},
        {"SIZE 10240000", CAP_SIZE, 0, 10240000},
        {"SIZE", CAP_SIZE, 0, 0},
        {"SIZE 0x10", CAP_SIZE, 0, 16},
        {"STLS", CAP_STARTTLS, 0, 0},
        {"TOP", CAP_TOP, 0, 0},
        {"XFOOBAR 12", 0, 0, 0},
        {"", 0, 0, 0},
    };
    for (const Case& k : cases)
    {
        // Clears what the row before left behind, so each row is judged on its own line alone; the
        // unknown keyword and the empty line must leave these zeros untouched.
        c->capabilities = c->sasl = 0;
        c->max_size = 0;
        ConnectionParseCapability(c, k.line);
        EXPECT_EQ(c->capabilities, k.caps) << k.line;
        EXPECT_EQ(c->sasl, k.sasl) << k.line;
        EXPECT_EQ(c->max_size, k.size) << k.line;
    }
    ConnectionRelease(c);
}

TEST_F(ConnTest, AcquireByProtocolAndStateTexts)
{
    // A protocol without a slot, a number out of range and a missing account each yield null
    // rather than an object.
    EXPECT_EQ(ConnectionAcquire(acct, CONN_PROTO_IMAP), nullptr);
    EXPECT_EQ(ConnectionAcquire(acct, 9), nullptr);
    EXPECT_EQ(ConnectionAcquire(nullptr, CONN_PROTO_POP), nullptr);
    EXPECT_STREQ(ConnectionStateText(nullptr), "No connection created");
    ConnectionObject* c = ConnectionAcquire(acct, CONN_PROTO_NNTP);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(ConnectionStateText(c), "Default: No status available");
    EXPECT_EQ(ConnectionConnect(c, quiet_status), 0); // NNTP has no server setting
    // The failed connect leaves nothing to talk to, so sending reports 0 and receiving reports 1
    // at once, instead of waiting for a time-out.
    EXPECT_EQ(ConnectionSendLine(c), 0);
    EXPECT_EQ(ConnectionRecvLine(c), 1);
    ConnectionRelease(c);
    // Releasing null is allowed; take_thread and first_take_thread below count on that when their
    // acquire fails.
    ConnectionRelease(nullptr);
}

TEST_F(ConnTest, LongLineWithBareLineFeed)
{
    ScriptedPeer peer;
    std::string line(700, 'x');
    // The running alphabet gives each position a predictable letter, so a piece that is lost,
    // repeated or shifted shows up in the comparison; 700 equal letters would hide it.
    for (int i = 0; i < 700; i++)
        line[i] = static_cast<char>('a' + i % 26);
    ASSERT_TRUE(peer.Start(line + "\n+OK next\r\n", {}));
    pop_server(peer.port);
    ConnectionObject* c = ConnectionAcquire(acct, CONN_PROTO_POP);
    ASSERT_EQ(ConnectionConnect(c, quiet_status), 1);
    EXPECT_STREQ(ConnectionStateText(c), "Connection established");
    // 2 means a line was delivered. The whole line gathers in reply_text, while reply_line keeps
    // just the last piece of at most 512 characters: 700 - 512 = 188.
    EXPECT_EQ(ConnectionRecvLine(c), 2);
    EXPECT_EQ(std::string(UtilsStrBufData(c->reply_text)), line);
    EXPECT_EQ(std::string(c->reply_line), line.substr(512));
    EXPECT_EQ(c->reply_piece_len, 188);
    EXPECT_EQ(ConnectionRecvLine(c), 2);
    EXPECT_STREQ(c->reply_line, "+OK next");
    ConnectionDisconnect(c);
    EXPECT_EQ(c->state, CONN_STATE_CLOSED);
    ConnectionRelease(c);
    peer.Stop();
    std::string log = log_text();
    // Exactly one warning is expected: the first line ends in a bare line feed, the second in a
    // proper CR LF.
    size_t first = log.find("Improper line terminator, LF only");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(log.find("Improper line terminator, LF only", first + 1), std::string::npos);
    EXPECT_NE(log.find("Line length [ 700] exceeds RFC maximum [512]"), std::string::npos);
}

// Line ends, carriage returns and NUL bytes that arrive in separate receives (a receive of NUL
// bytes alone too); piece bounds.
TEST_F(ConnTest, LinesSplitAcrossReceives)
{
    ScriptedPeer peer;
    // Piece bounds: 512 fills one piece exactly and must not leave an empty one after it, while
    // 1025 = 512 + 512 + 1 leaves a last piece of one character.
    std::string exact(512, 'e'), longer(1025, 'l');
    // The explicit length keeps the embedded NUL. The text has 10 characters, so 11 takes in the
    // literal's closing NUL too, which then arrives just ahead of the 512 e's and has to be
    // dropped as well.
    std::string nul("with\0nul\r\n", 11);
    ASSERT_TRUE(peer.Start("+OK a\r", {Step{"\nsecond ", false, false, 50}, Step{std::string(2, '\0'), false, false, 50},
                                        Step{"half\r", false, false, 50},
                                        Step{"\n" + nul + exact + "\r\n" + longer + "\r\nin\rner\r\n", false, false, 50}}));
    pop_server(peer.port);
    ConnectionObject* c = ConnectionAcquire(acct, CONN_PROTO_POP);
    ASSERT_EQ(ConnectionConnect(c, quiet_status), 1);
    struct Want
    {
        std::string text;
        int piece;
    };
    for (const Want& w : {Want{"+OK a", 5}, Want{"second half", 11}, Want{"withnul", 7}, Want{exact, 512},
                          Want{longer, 1}, Want{"inner", 5}})
    {
        EXPECT_EQ(ConnectionRecvLine(c), 2);
        EXPECT_EQ(std::string(UtilsStrBufData(c->reply_text)), w.text);
        EXPECT_EQ(c->reply_piece_len, w.piece);
        // reply_line must equal the tail of the full text: for the 1025 l's that is the single
        // last "l", for the shorter lines the whole text.
        EXPECT_EQ(std::string(c->reply_line), w.text.substr(w.text.size() - (size_t)w.piece));
    }
    ConnectionDisconnect(c);
    ConnectionRelease(c);
    peer.Stop();
    // A carriage return at the end of one receive and the line feed at the start of the next still
    // count as one proper line end.
    EXPECT_EQ(log_text().find("Improper line terminator"), std::string::npos);
}

// A line of exactly the cap is a line; message text longer than that comes in pieces of the cap
// (carriage returns still dropped); a reply longer than the cap gives the connection up.
TEST_F(ConnTest, LinesPastTheCapComeInPiecesOrGiveTheConnectionUp)
{
    ScriptedPeer peer;
    std::string cap(CONN_LINE_MAX, 'c');
    // The first carriage return is the byte that would fill the piece and the second is the one
    // after it, so dropping them is tested right at the cut.
    std::string over = std::string(CONN_LINE_MAX - 1, 'o') + "\r\r" + "tail";
    ASSERT_TRUE(peer.Start("+OK\r\n", {Step{cap + "\r\n" + over + "\r\n" + cap + "x\r\nnever read\r\n", false}}));
    pop_server(peer.port);
    ConnectionObject* c = ConnectionAcquire(acct, CONN_PROTO_POP);
    ASSERT_EQ(ConnectionConnect(c, quiet_status), 1);
    // The first receive takes the greeting, the second the line of exactly the cap.
    EXPECT_EQ(ConnectionRecvLine(c), 2);
    EXPECT_EQ(ConnectionRecvLine(c), 2);
    // Compared inside EXPECT_TRUE so that a failure does not print two strings of the cap's
    // length.
    EXPECT_TRUE(std::string(UtilsStrBufData(c->reply_text)) == cap);
    EXPECT_EQ(c->line_more, 0);
    // Switches on delivery in pieces, as for message text; line_more then tells whether the same
    // line goes on in the next receive.
    c->line_split = 1;
    std::string whole;
    int pieces = 0;
    // The bound of 5 ends the loop even if line_more stays set; two pieces are expected.
    do
    {
        EXPECT_EQ(ConnectionRecvLine(c), 2);
        EXPECT_LE(UtilsStrBufLength(c->reply_text), (size_t)CONN_LINE_MAX);
        whole += UtilsStrBufData(c->reply_text);
        pieces++;
    } while (c->line_more && pieces < 5);
    EXPECT_EQ(pieces, 2);
    EXPECT_TRUE(whole == std::string(CONN_LINE_MAX - 1, 'o') + "tail") << whole.size();
    // Back to reply mode, where the next line, one character over the cap, is an error instead of
    // a split.
    c->line_split = 0;
    EXPECT_EQ(ConnectionRecvLine(c), 1);
    EXPECT_EQ(c->state, CONN_STATE_OTHER_ERROR);
    // The connection stays given up: the line that follows is not handed out even though the peer
    // sent it.
    EXPECT_EQ(ConnectionRecvLine(c), 1);
    ConnectionDisconnect(c);
    ConnectionRelease(c);
    peer.Stop();
    EXPECT_NE(neterr_log().find("Protocol error: reply line too long"), std::string::npos);
}

// Each reply has a deadline from its command: a server that sends a byte now and then, never
// long enough apart for the receive time-out, is given up at the deadline.
TEST_F(ConnTest, TricklingReplyEndsAtItsDeadline)
{
    ScriptedPeer peer;
    // The first step waits for the NOOP, then 40 single bytes follow 200 ms apart: about 8 seconds
    // without a line end.
    std::vector<Step> steps = {Step{"+", true}};
    for (int i = 0; i < 40; i++)
        steps.push_back(Step{"x", false, false, 200});
    ASSERT_TRUE(peer.Start("+OK\r\n", steps));
    pop_server(peer.port);
    // One second is five times the gap between bytes, so the plain receive time-out cannot fire
    // while the bytes keep coming.
    acct->timeout_recv = 1;
    ConnectionObject* c = ConnectionAcquire(acct, CONN_PROTO_POP);
    ASSERT_EQ(ConnectionConnect(c, quiet_status), 1);
    EXPECT_EQ(ConnectionRecvLine(c), 2);
    ConnectionFormatCommand(c, "NOOP");
    ASSERT_EQ(ConnectionSendLine(c), 2);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ConnectionRecvLine(c), 1);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // More than the 1 second receive time-out shows that the trickle kept the reply alive for a
    // while; less than 4 seconds shows that the wait ended well before the 8 seconds of bytes ran
    // out.
    EXPECT_GE(secs, 1.8);
    EXPECT_LT(secs, 4.0);
    EXPECT_EQ(c->state, CONN_STATE_TIMEDOUT);
    ConnectionDisconnect(c);
    ConnectionRelease(c);
    peer.Stop();
    EXPECT_NE(neterr_log().find("the reply did not arrive in time"), std::string::npos);
}

TEST_F(ConnTest, SilentServerTimesOut)
{
    ScriptedPeer peer;
    // The peer accepts but sends no greeting, so the first receive has nothing to read.
    ASSERT_TRUE(peer.Start("", {}));
    pop_server(peer.port);
    acct->timeout_recv = 1;
    ConnectionObject* c = ConnectionAcquire(acct, CONN_PROTO_POP);
    ASSERT_EQ(ConnectionConnect(c, quiet_status), 1);
    auto t0 = std::chrono::steady_clock::now();
    // At this lower level a time-out is reported as -2; ConnectionRecvLine reports its failures as
    // 1.
    EXPECT_EQ(ConnectionRecvBuffer(c, 512), -2);
    auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(secs, 0.9);
    EXPECT_EQ(c->state, CONN_STATE_TIMEDOUT);
    EXPECT_EQ(ConnectionRecvLine(c), 1); // no longer established
    ConnectionDisconnect(c);
    ConnectionRelease(c);
    peer.Stop();
    std::string net = neterr_log();
    EXPECT_NE(net.find(" ==> Error: Connection timed out\n"), std::string::npos) << net;
}

TEST_F(ConnTest, ClosedByServerAndRefusedConnect)
{
    ScriptedPeer peer;
    // The one step sends nothing and closes, so the greeting can still be read and the next
    // receive meets the closed connection.
    ASSERT_TRUE(peer.Start("+OK hi\r\n", {Step{"", false, false, 0, true}}));
    pop_server(peer.port);
    ConnectionObject* c = ConnectionAcquire(acct, CONN_PROTO_POP);
    ASSERT_EQ(ConnectionConnect(c, quiet_status), 1);
    EXPECT_EQ(ConnectionRecvLine(c), 2);
    EXPECT_EQ(ConnectionRecvLine(c), 1);
    EXPECT_EQ(c->state, CONN_STATE_BROKEN);
    ConnectionDisconnect(c);
    peer.Stop();

    // Nobody listens on the port any more.
    EXPECT_EQ(ConnectionConnect(c, quiet_status), 0);
    // The same object is used for the second attempt: its state must change from broken to the new
    // error, and no socket may be left in it.
    EXPECT_EQ(c->state, CONN_STATE_OTHER_ERROR);
    EXPECT_EQ(c->sock, 0);
    ConnectionRelease(c);
    std::string net = neterr_log();
    // 111 is ECONNREFUSED on Linux.
    EXPECT_NE(net.find("Connection Failure:  Couldn't connect (err:111"), std::string::npos) << net;
    EXPECT_NE(net.find("Error: Server broke connection"), std::string::npos) << net;
}

TEST_F(ConnTest, UnresolvableHostWritesNoNetworkLogEntry)
{
    set(&acct->pop_recv_serv, "no-such-host.invalid");
    // The .invalid top-level domain is reserved and has no hosts, so the lookup fails whatever
    // network the test runs on.
    ConnectionObject* c = ConnectionAcquire(acct, CONN_PROTO_POP);
    // The real status function is passed here instead of quiet_status, because the text it leaves
    // in the account is checked below.
    EXPECT_EQ(ConnectionConnect(c, MainWinSetFetchStatus), 0);
    ConnectionRelease(c);
    EXPECT_STREQ(acct->fetch_status, " Could not resolve hostname...");
    EXPECT_EQ(neterr_log(), "");
}

namespace {

// Shared between the test and recv_thread. A result still at -1 means the connect failed and no
// line was awaited.
struct Blocked
{
    AcctRecord* acct;
    int result = -1;
    double secs = 0;
};

// Connects, waits for a line that the silent peer does not send, and records how the wait ended
// and how long it took. The object is released on both paths.
void recv_thread(void* arg)
{
    auto* b = static_cast<Blocked*>(arg);
    ConnectionObject* c = ConnectionAcquire(b->acct, CONN_PROTO_POP);
    if (!ConnectionConnect(c, quiet_status))
    {
        ConnectionRelease(c);
        return;
    }
    auto t0 = std::chrono::steady_clock::now();
    b->result = ConnectionRecvLine(c);
    b->secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ConnectionDisconnect(c);
    ConnectionRelease(c);
}

} // namespace

TEST_F(ConnTest, ThreadAskedToEndLeavesBlockingRead)
{
    ScriptedPeer peer;
    ASSERT_TRUE(peer.Start("", {}));
    pop_server(peer.port);
    // Far above the 10 seconds allowed below, so a quick return can only come from the request to
    // end, not from the time-out.
    acct->timeout_recv = 60;
    Blocked b{acct};
    int tid = PlatBeginThread(recv_thread, 0, &b);
    ASSERT_GT(tid, 0);
    // Gives the thread time to connect and enter the blocking read; asked earlier, it might not be
    // in the read yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(DosKillThread(tid), 0u);
    TID t = static_cast<TID>(tid);
    // The thread writes into b, which lives on this stack, so its end must be awaited before b is
    // read or goes out of scope.
    DosWaitThread(&t, DCWW_WAIT);
    // The read returned with an error and the thread went on to store it: it was asked to leave,
    // not cut off in the middle.
    EXPECT_EQ(b.result, 1);
    EXPECT_LT(b.secs, 10.0);
    peer.Stop();
}

namespace {

// got is atomic because the test reads it while the thread may still be running.
struct Taker
{
    AcctRecord* acct;
    std::atomic<bool> got{false};
};

// Blocks in the acquire while the slot is full, notes whether it got an object and gives it back
// at once, so the slot is empty again when the thread ends.
void take_thread(void* arg)
{
    auto* t = static_cast<Taker*>(arg);
    ConnectionObject* c = ConnectionAcquire(t->acct, CONN_PROTO_SMTP);
    t->got = c != nullptr;
    ConnectionRelease(c);
}

} // namespace

TEST_F(ConnTest, SecondTakerWaitsForTheLastPlace)
{
    // The limit has to be set before ConnectionInitAcct, which takes it over as the slot's number
    // of places.
    acct->smtp_send_conn_max = 1;
    ConnectionInitAcct(acct);
    ConnAcct* a = ConnectionAcct(acct);
    EXPECT_EQ(a->slots[CONN_PROTO_SMTP].available, 1);
    ConnectionObject* first = ConnectionAcquire(acct, CONN_PROTO_SMTP);
    ASSERT_NE(first, nullptr);
    Taker t{acct};
    int tid = PlatBeginThread(take_thread, 0, &t);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // After 300 ms the taker is still waiting, and a waiting taker is not counted in used.
    EXPECT_FALSE(t.got.load());
    EXPECT_EQ(a->slots[CONN_PROTO_SMTP].used, 1);
    // Frees the only place, which lets the waiting thread through.
    ConnectionRelease(first);
    TID w = static_cast<TID>(tid);
    DosWaitThread(&w, DCWW_WAIT);
    EXPECT_TRUE(t.got.load());
    EXPECT_EQ(a->slots[CONN_PROTO_SMTP].used, 0);
    EXPECT_EQ(a->slots[CONN_PROTO_SMTP].connections, nullptr);
    // Both acquires drew a sequence number, and releasing a connection does not take its number
    // back.
    EXPECT_GE(a->slots[CONN_PROTO_SMTP].last_seq, 2);
}

namespace {

// Holds pointers because the counters and flags are shared by all takers of a round, and because
// atomics cannot be copied while the vector is filled with copies of one FirstTaker.
struct FirstTaker
{
    AcctRecord* acct;
    std::atomic<int>* ready;
    std::atomic<bool>* go;
    std::atomic<bool>* done;
    std::atomic<int>* got;
};

// Reports ready, waits for the common start, takes a connection and keeps it until done, so that
// the test can look at the slot while all places are in use.
void first_take_thread(void* arg)
{
    auto* t = static_cast<FirstTaker*>(arg);
    (*t->ready)++;
    // Yields instead of sleeping so that the threads leave the gate as close together as possible.
    while (!t->go->load())
        std::this_thread::yield();
    ConnectionObject* c = ConnectionAcquire(t->acct, CONN_PROTO_POP);
    if (c)
        (*t->got)++;
    while (!t->done->load())
        DosSleep(1);
    ConnectionRelease(c);
}

} // namespace

TEST_F(ConnTest, FirstTakersTogetherShareOneSlotMutex)
{
    constexpr int kThreads = 8; // the POP slot's places: nobody waits
    // The outcome depends on timing, so the race is run again and again.
    for (int round = 0; round < 25; round++)
    {
        // Freeing and setting up the account again puts the slot back to its state before first
        // use, so each round has a true first acquire.
        ConnectionFreeAcct(acct);
        ConnectionInitAcct(acct);
        std::atomic<int> ready{0}, got{0};
        std::atomic<bool> go{false}, done{false};
        // Built at full size and not grown afterwards, since each thread keeps a pointer to its
        // element.
        std::vector<FirstTaker> takers(kThreads, FirstTaker{acct, &ready, &go, &done, &got});
        std::vector<TID> tids;
        for (FirstTaker& t : takers)
            tids.push_back(static_cast<TID>(PlatBeginThread(first_take_thread, 0, &t)));
        while (ready.load() < kThreads)
            std::this_thread::yield();
        go = true;
        // A taker that gets stuck turns into a failed count after 20 seconds instead of a test
        // that hangs.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (got.load() < kThreads && std::chrono::steady_clock::now() < until)
            DosSleep(1);
        ConnectionSlot& s = ConnectionAcct(acct)->slots[CONN_PROTO_POP];
        EXPECT_EQ(got.load(), kThreads) << "round " << round;
        EXPECT_NE(s.mutex, nullptr) << "round " << round;
        // Eight takers guarded by one mutex must add up to 8; with separate mutexes updates of the
        // count could be lost.
        EXPECT_EQ(s.used, kThreads) << "round " << round;
        // Set after the checks, because the takers release their connections as soon as they see
        // it.
        done = true;
        // The threads use this round's local atomics, so each must have ended before the round
        // does.
        for (TID& tid : tids)
            DosWaitThread(&tid, DCWW_WAIT);
        if (HasFailure())
            break;
    }
    EXPECT_EQ(log_text().find("Creating mutex failed"), std::string::npos);
}

TEST_F(ConnTest, LocalHostNameIsCached)
{
    ConnectionObject* c = ConnectionAcquire(acct, CONN_PROTO_SMTP);
    char buf[256];
    ASSERT_NE(ConnectionLocalHostname(c, buf, sizeof buf), nullptr);
    EXPECT_GT(std::strlen(buf), 0u);
    char again[256];
    ConnectionLocalHostname(c, again, sizeof again);
    EXPECT_STREQ(buf, again);
    // Without a buffer the call returns null, whatever size is given.
    EXPECT_EQ(ConnectionLocalHostname(c, nullptr, 10), nullptr);
    ConnectionRelease(c);
    EXPECT_NE(log_text().find("hostname cached"), std::string::npos);
}

// Queued lines leave before any reply is awaited, in the order queued, whole across the large
// writes; a disconnect writes what is still queued.
TEST_F(ConnTest, QueuedLinesGoOutBeforeEachReadAndAtDisconnect)
{
    ScriptedPeer peer;
    std::vector<Step> steps;
    steps.push_back(Step{"+OK one\r\n"});                     // after one queued line
    steps.push_back(Step{"+OK data\r\n", false, true});       // after the lines up to "."
    steps.push_back(Step{"", true, false, 0, true});          // the last queued line, then close
    ASSERT_TRUE(peer.Start("+OK\r\n", steps));
    pop_server(peer.port);
    ConnectionObject* c = ConnectionAcquire(acct, CONN_PROTO_POP);
    ASSERT_EQ(ConnectionConnect(c, quiet_status), 1);
    EXPECT_EQ(ConnectionRecvLine(c), 2);

    ConnectionFormatCommand(c, "NOOP");
    // The command is just queued. The peer answers after it has received a line, so the next
    // receive succeeds only if it first writes out the queue.
    ASSERT_EQ(ConnectionQueueLine(c), 2);
    EXPECT_EQ(ConnectionRecvLine(c), 2);
    EXPECT_STREQ(c->reply_line, "+OK one");

    std::vector<std::string> sent;
    for (int i = 0; i < 3000; i++)
    {
        std::string line = "line " + std::to_string(i) + std::string(static_cast<size_t>(i % 97), 'x');
        ConnectionFormatCommand(c, "%s", line.c_str());
        ASSERT_EQ(ConnectionQueueLine(c), 2);
        sent.push_back(line);
    }
    ConnectionFormatCommand(c, ".");
    // A direct send must go out behind the 3000 queued lines, not overtake them.
    ASSERT_EQ(ConnectionSendLine(c), 2);
    EXPECT_EQ(ConnectionRecvLine(c), 2);
    EXPECT_STREQ(c->reply_line, "+OK data");

    ConnectionFormatCommand(c, "QUIT");
    // No receive follows, so the disconnect alone has to get this line out.
    ASSERT_EQ(ConnectionQueueLine(c), 2);
    ConnectionDisconnect(c);
    ConnectionRelease(c);
    // Gives the peer up to 2 seconds (200 times 10 ms) to take in QUIT and finish its steps;
    // stopping it earlier could lose the last line.
    for (int i = 0; i < 200 && !peer.Done(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    peer.Stop();
    std::vector<std::string> want = {"NOOP"};
    want.insert(want.end(), sent.begin(), sent.end());
    want.push_back(".");
    want.push_back("QUIT");
    // One comparison of 3003 lines covers loss, order and lines cut or joined at a write boundary.
    EXPECT_EQ(peer.Received(), want);
}
