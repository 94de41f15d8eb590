// The send queue: at most fifteen send threads at once, every message sent once and filed by
// SAVEOUT and TRUEDEL, records deleted while queued, SENDIMM off, the XTND XMIT and custom send
// routes, and the queue's close.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "move_fixture.h"
#include "platform/dos/dos.h"
#include "store/sendq.h"
#include "transport/conn.h"

namespace {

// The stand-in SMTP transport: records every call, waits a random time or at a gate, then
// marks the message sent and files it through the store's real operations.
struct StandIn
{
    std::mutex mtx;
    std::condition_variable cv;
    std::map<std::string, int> calls;
    int running = 0;
    int peak = 0;
    bool gated = false;  // wait at the gate instead of a random time
    int gate_open = 0;   // sends the gate lets through
    std::mt19937 rng{12345};
};
StandIn* g_si = nullptr;

int stand_in_send(AcctRecord* acct, MessageRecord* msg)
{
    StandIn& s = *g_si;
    int delay;
    {
        std::unique_lock<std::mutex> lk(s.mtx);
        s.calls[std::string(msg->file_name)]++;
        s.peak = std::max(s.peak, ++s.running);
        s.cv.notify_all();
        delay = std::uniform_int_distribution<int>(1, 25)(s.rng);
        if (s.gated)
        {
            s.cv.wait(lk, [&] { return s.gate_open > 0; });
            s.gate_open--;
        }
    }
    if (!s.gated)
        DosSleep(delay);
    EXPECT_TRUE(msg->flags & MSG_F_PENDING);
    MessageSetStatus(msg, 3, 0);
    message_file_sent(msg, acct->save_out, acct->true_del);
    {
        std::lock_guard<std::mutex> g(s.mtx);
        s.running--;
    }
    MessageSendDone("SMTP");
    return 1;
}

class SendQueueTest : public MoveTest
{
protected:
    AcctRecord* acct = nullptr;
    StandIn si;

    void SetUp() override
    {
        MoveTest::SetUp();
        acct = make_account("s.act", "Send");
        standard(acct);
        acct->send_imm = 1;
        UtilsBoxSetTestAnswer(1);
        g_si = &si;
        MessageSetSendTransport(stand_in_send);
        MessageInit();
    }

    void TearDown() override
    {
        open_gate(1000);
        MessageClose();
        MessageSetSendTransport(nullptr);
        g_si = nullptr;
        ConnectionFreeAcct(acct); // the connection slots a real transport made
        MoveTest::TearDown();
    }

    // Pumps this thread's queue (the containers live here) until pred holds or ms pass.
    template <class Pred>
    bool settle(Pred pred, int ms = 60000)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        QMSG q;
        while (!pred())
        {
            if (std::chrono::steady_clock::now() > until)
                return false;
            while (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE))
                WinDispatchMsg(hab, &q);
            DosSleep(2);
        }
        return true;
    }

    std::vector<MessageRecord*> queue_messages(int n)
    {
        std::vector<MessageRecord*> out;
        for (int i = 0; i < n; i++)
        {
            char name[32];
            std::snprintf(name, sizeof name, "%08d.msg", i + 1);
            out.push_back(add(acct->outbox, name, name, 108));
        }
        save(acct->outbox);
        return out;
    }

    int running_in_transport()
    {
        std::lock_guard<std::mutex> g(si.mtx);
        return si.running;
    }

    int calls_total()
    {
        std::lock_guard<std::mutex> g(si.mtx);
        int n = 0;
        for (auto& [name, c] : si.calls)
            n += c;
        return n;
    }

    void open_gate(int n)
    {
        std::lock_guard<std::mutex> g(si.mtx);
        si.gate_open += n;
        si.cv.notify_all();
    }

    // The log's failure lines (level 1), for a failing check.
    std::string failure_lines()
    {
        std::string log = log_text(), out;
        size_t at = 0;
        while (at < log.size())
        {
            size_t nl = log.find('\n', at);
            std::string line = log.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
            if (line.find("-E-") != std::string::npos || line.find("-F-") != std::string::npos ||
                line.find("-W-") != std::string::npos)
                out += line + "\n";
            at = nl == std::string::npos ? log.size() : nl + 1;
        }
        return out;
    }

    static bool idle()
    {
        return message_send_busy() == 0;
    }

    // The number of times the log holds text (stops the log).
    int log_count(const std::string& text)
    {
        std::string log = log_text();
        int n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            n++;
        return n;
    }
};

struct Filing
{
    int save_out;
    int true_del;
};

class SendQueueFilingTest : public SendQueueTest, public ::testing::WithParamInterface<Filing>
{
};

TEST_P(SendQueueFilingTest, HundredMessagesAreSentOnceAndFiled)
{
    acct->save_out = GetParam().save_out;
    acct->true_del = GetParam().true_del;
    std::vector<MessageRecord*> msgs = queue_messages(100);
    for (MessageRecord* m : msgs)
        MessageSendMessage(m);
    ASSERT_TRUE(settle([&] { return calls_total() == 100 && idle() && running_in_transport() == 0; }))
        << calls_total() << " sends, " << message_send_running() << " running";
    EXPECT_LE(si.peak, 15);
    EXPECT_GE(si.peak, 2);
    EXPECT_EQ(si.calls.size(), 100u);
    for (auto& [name, c] : si.calls)
        EXPECT_EQ(c, 1) << name;

    EXPECT_TRUE(records(acct->outbox).empty()) << failure_lines();
    EXPECT_TRUE(files(acct->outbox).empty());
    EXPECT_TRUE(index_names(acct->outbox).empty());
    FolderRecord* kept = acct->save_out ? acct->sent : acct->true_del ? nullptr : acct->trash;
    for (FolderRecord* f : {acct->sent, acct->trash})
    {
        size_t want = f == kept ? 100 : 0;
        EXPECT_EQ(records(f).size(), want) << f->path;
        EXPECT_EQ(files(f).size(), want) << f->path;
        EXPECT_EQ(index_names(f).size(), want) << f->path;
        for (MessageRecord* m : records(f))
        {
            EXPECT_EQ(m->status, 3) << m->file_name;
            EXPECT_EQ(m->flags & MSG_F_PENDING, 0u) << m->file_name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(SaveoutTruedel, SendQueueFilingTest,
                         ::testing::Values(Filing{1, 0}, Filing{0, 0}, Filing{0, 1}),
                         [](const auto& info) {
                             return info.param.save_out ? std::string("SentMail")
                                                        : info.param.true_del ? "DeletedForGood" : "Trash";
                         });

// A sent message that cannot be filed (the account has no Sent Mail folder) stays in the Outbox
// marked sent in its index too, so that the next start does not queue it again.
TEST_F(SendQueueTest, SentMessageThatCannotBeFiledKeepsItsSentStatusInTheIndex)
{
    acct->save_out = 1;
    acct->sent = nullptr;
    std::vector<MessageRecord*> msgs = queue_messages(3);
    for (MessageRecord* m : msgs)
        MessageSendMessage(m);
    ASSERT_TRUE(settle([&] { return calls_total() == 3 && idle() && running_in_transport() == 0; }));
    ASSERT_EQ(records(acct->outbox).size(), 3u);
    std::ifstream in(dir_of(acct->outbox) / "folder.bag", std::ios::binary);
    std::string line;
    int lines = 0;
    while (std::getline(in, line))
    {
        lines++;
        EXPECT_EQ(line.substr(0, 2), "3\xDE") << line;
    }
    EXPECT_EQ(lines, 3);
    for (MessageRecord* m : records(acct->outbox))
        EXPECT_EQ(m->status, 3) << m->file_name;
}

TEST_F(SendQueueTest, SixteenthWaitsForAPlaceAndADeletedRecordIsSkipped)
{
    si.gated = true;
    acct->save_out = 1;
    std::vector<MessageRecord*> msgs = queue_messages(17);
    for (MessageRecord* m : msgs)
        MessageSendMessage(m);
    ASSERT_TRUE(settle([&] { return running_in_transport() == 15; }));
    // The sixteenth and seventeenth stay queued while fifteen run.
    DosSleep(200);
    EXPECT_EQ(running_in_transport(), 15);
    EXPECT_EQ(calls_total(), 15);
    EXPECT_EQ(message_send_running(), 16);

    // The last one is deleted for good while it waits in the queue: its record is freed.
    MessageRecord* last = msgs.back();
    std::string last_name = std::string(last->file_name);
    ASSERT_EQ(MessageDeleMessage(list_of({last}), 0, 0, 0, 1), 1);

    open_gate(1);
    ASSERT_TRUE(settle([&] { return calls_total() == 16; }));
    open_gate(100);
    ASSERT_TRUE(settle([&] { return idle() && running_in_transport() == 0; }));
    EXPECT_EQ(calls_total(), 16);
    EXPECT_EQ(si.calls.count(last_name), 0u);
    EXPECT_EQ(records(acct->sent).size(), 16u);
    EXPECT_TRUE(records(acct->outbox).empty());
    EXPECT_NE(log_text().find("message_send_message: mesg NULL"), std::string::npos);
}

TEST_F(SendQueueTest, SendImmediatelyOffLeavesTheMessageQueued)
{
    acct->send_imm = 0;
    std::vector<MessageRecord*> msgs = queue_messages(3);
    for (MessageRecord* m : msgs)
        MessageSendMessage(m);
    ASSERT_TRUE(settle(idle));
    EXPECT_EQ(log_count("agent [Queued in Outbox]"), 3);
    EXPECT_EQ(calls_total(), 0);
    ASSERT_EQ(records(acct->outbox).size(), 3u);
    for (MessageRecord* m : records(acct->outbox))
    {
        EXPECT_EQ(m->status, 108);
        EXPECT_EQ(m->flags & MSG_F_PENDING, 0u);
    }
}

TEST_F(SendQueueTest, XtndXmitAndEmptyCustomSendGiveThePlaceBackOnce)
{
    // Twenty through XTND XMIT to a server that is not there: they stay queued, unmarked.
    acct->send_pop = 1;
    UtilsStrReplace(&acct->pop_recv_serv, "127.0.0.1");
    acct->pop_recv_port = 1;
    std::vector<MessageRecord*> msgs = queue_messages(20);
    for (MessageRecord* m : msgs)
        MessageSendMessage(m);
    ASSERT_TRUE(settle(idle));
    EXPECT_EQ(calls_total(), 0);
    MessageList* all = MessageBuildList(acct->outbox, nullptr, MSG_LIST_ALL);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all->number, 20); // no record kept a being-sent mark
    MessageFreeList(all);

    // A custom send without a script shows its note and gives the place back.
    acct->send_pop = 0;
    acct->cust_s = 1;
    UtilsBoxSetTestAnswer(1);
    MessageSendMessage(msgs[0]);
    ASSERT_TRUE(settle(idle));
    EXPECT_EQ(msgs[0]->flags & MSG_F_PENDING, 0u);
    EXPECT_EQ(records(acct->outbox).size(), 20u);
    EXPECT_EQ(log_count("agent [POP Send]"), 20);
    EXPECT_EQ(log_count("agent [Custom Send]"), 1);
}

TEST_F(SendQueueTest, CloseWhileTheQueueWaitsReturnsAndLaterMessagesAreRefused)
{
    std::vector<MessageRecord*> msgs = queue_messages(1);
    DosSleep(50);
    auto t0 = std::chrono::steady_clock::now();
    MessageClose();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    MessageSendMessage(msgs[0]);
    MessageSendMessage(nullptr);
    std::string log = log_text();
    EXPECT_NE(log.find("MessageSendMessage: msg not queued"), std::string::npos);
    EXPECT_NE(log.find("MessageSendMessage: NULL msg"), std::string::npos);
    EXPECT_EQ(calls_total(), 0);
    EXPECT_EQ(records(acct->outbox).size(), 1u);
}

} // namespace
