// The server view against Dovecot and against peers that break off: the list of the server's
// messages and its order, the marks, the transfer of marked rows, and the session given up
// after a transfer that timed out.
#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "pop3_accept_fixture.h"
#include "platform/pm/container.h"
#include "transport/acct_dispatch.h"
#include "transport/svrview.h"
#include "transport/svrview_internal.h"
#include "transport/svrview_proc.h"

using testbed::Dovecot;
using testbed::ScriptedPeer;
using Step = ScriptedPeer::Step;

namespace {

std::string message(int i)
{
    return "From: Sender " + std::to_string(i) + " <s" + std::to_string(i) + "@example.org>\r\nTo: alice@mail.test\r\n" +
           "Subject: message " + std::to_string(i) + "\r\nMessage-ID: <m" + std::to_string(i) +
           "@example.org>\r\nDate: Sun, 27 Dec 2026 10:" + (i < 10 ? "0" : "") + std::to_string(i) +
           ":00 +0000\r\n\r\nBody " + std::to_string(i) + "\r\n..dot\r\n";
}

} // namespace

class SvrViewTest : public FiledFetchTest
{
protected:
    HAB hab = 0;
    HMQ hmq = 0;
    Dovecot dc;

    void SetUp() override
    {
        FiledFetchTest::SetUp();
        if (HasFatalFailure())
            return;
        secrets.push_back("alicepw");
        hab = WinInitialize(0);
        hmq = WinCreateMsgQueue(hab, 0);
        WinRegisterClass(hab, "CorvelServerViewWin", SvrViewWndProc, CS_SIZEREDRAW | CS_CLIPCHILDREN, 0);
        acct->recv_pop3 = 1;
        acct->use_serv_view = 1;
    }

    void TearDown() override
    {
        if (HWND client = svrview_client_of(acct))
        {
            pump_until([&] { return !sv_get(acct, SV_W_BUSY); });
            WinSendMsg(client, WM_CLOSE, MPVOID, MPVOID);
        }
        dc.Stop();
        if (hmq)
            WinDestroyMsgQueue(hmq);
        if (hab)
            WinTerminate(hab);
        FiledFetchTest::TearDown();
    }

    void start_dovecot(int count)
    {
        if (!testbed::DovecotAvailable())
            GTEST_SKIP() << "dovecot is not installed";
        testbed::DovecotOptions opt;
        opt.submission = false;
        ASSERT_TRUE(dc.Start(opt)) << dc.Log();
        for (int i = 1; i <= count; i++)
            ASSERT_TRUE(dc.AddMessage("alice", message(i)));
        pop_server(dc.pop3_port);
    }

    // Dispatches the test thread's messages (the threads' sends to the view) until cond holds.
    bool pump_until(const std::function<bool()>& cond, int seconds = 60)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        QMSG q;
        while (std::chrono::steady_clock::now() < until)
        {
            while (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE))
                WinDispatchMsg(hab, &q);
            if (cond())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    HWND client() { return svrview_client_of(acct); }
    HWND list() { return WinWindowFromID(client(), SV_ID_LIST); }

    std::vector<MessageRecord*> rows()
    {
        std::vector<MessageRecord*> out;
        for (auto r = (PRECORDCORE)PVOIDFROMMR(WinSendMsg(list(), CM_QUERYRECORD, MPVOID, MPFROM2SHORT(CMA_FIRST, CMA_ITEMORDER)));
             r && r != (PRECORDCORE)-1;
             r = (PRECORDCORE)PVOIDFROMMR(WinSendMsg(list(), CM_QUERYRECORD, MPFROMP(r), MPFROM2SHORT(CMA_NEXT, CMA_ITEMORDER))))
            out.push_back(reinterpret_cast<MessageRecord*>(r));
        return out;
    }

    std::vector<int> numbers()
    {
        std::vector<int> out;
        for (MessageRecord* r : rows())
            out.push_back(message_server_number(r));
        return out;
    }

    // Opens the view (a refresh runs at the opening) and waits until it lists count rows.
    void open(size_t count)
    {
        acct->server_view[SV_W_REFRESH_OPEN] = 1;
        ASSERT_EQ(AcctFetchMail(acct, 0), 1) << "a fetch of a USESERVVIEW account opens the view";
        ASSERT_TRUE(pump_until([&] { return !sv_get(acct, SV_W_BUSY) && !sv_get(acct, SV_W_REFRESHING) &&
                                            rows().size() == count; }))
            << rows().size() << " rows";
    }

    // Selects exactly the rows of these server numbers and gives the command.
    void command_on(std::initializer_list<int> which, ULONG cmd)
    {
        for (MessageRecord* r : rows())
        {
            bool want = std::find(which.begin(), which.end(), message_server_number(r)) != which.end();
            WinSendMsg(list(), CM_SETRECORDEMPHASIS, MPFROMP(&r->core), MPFROM2SHORT(want, CRA_SELECTED));
        }
        WinSendMsg(client(), WM_COMMAND, MPFROM2SHORT(cmd, 0), MPFROM2SHORT(CMDSRC_ACCELERATOR, FALSE));
    }

    // Transfer Mail, then waits until the thread is done and has done what was wanted.
    void transfer(const std::function<bool()>& done)
    {
        WinSendMsg(client(), WM_COMMAND, MPFROM2SHORT(SV_CMD_TRANSFER, 0), MPFROM2SHORT(CMDSRC_MENU, FALSE));
        ASSERT_TRUE(pump_until([&] { return done() && !sv_get(acct, SV_W_TRANSFERRING) && !sv_get(acct, SV_W_BUSY); }));
    }

    int mark_of(int number)
    {
        for (MessageRecord* r : rows())
            if (message_server_number(r) == number)
                return r->status;
        return -1;
    }
};

TEST_F(SvrViewTest, ListsTheServerInItsOrderAndReversed)
{
    start_dovecot(10);
    acct->use_serv_view = 1;
    open(10);
    EXPECT_EQ(numbers(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    MessageRecord* first = rows()[0];
    EXPECT_STREQ(first->subject, "message 1");
    EXPECT_STRNE(first->uidl, "") << "the row knows the server's unique id";
    HWND frame = WinQueryWindow(client(), QW_PARENT);
    char title[64];
    WinQueryWindowText(frame, sizeof title, title);
    EXPECT_STREQ(title, "Remote Control - Test Account");
    EXPECT_EQ(AcctServerView(acct), 1);
    EXPECT_EQ(WinQueryWindow(client(), QW_PARENT), frame) << "a second opening raises the same window";
    EXPECT_EQ(rows().size(), 10u);
    WinSendMsg(client(), WM_CLOSE, MPVOID, MPVOID);
    EXPECT_EQ(client(), 0u);

    g_global.svrsortorder = 1;
    open(10);
    EXPECT_EQ(numbers(), (std::vector<int>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
    g_global.svrsortorder = 0;
}

TEST_F(SvrViewTest, MarksToggleAndTheTransferCarriesThemOut)
{
    start_dovecot(10);
    open(10);
    command_on({5}, SV_CMD_MARK_COPY);
    EXPECT_EQ(mark_of(5), SV_MARK_COPY);
    command_on({5, 6}, SV_CMD_MARK_COPY); // the same mark again clears it; others take it
    EXPECT_EQ(mark_of(5), SV_MARK_NONE);
    EXPECT_EQ(mark_of(6), SV_MARK_COPY);
    command_on({6}, SV_CMD_MARK_COPY);
    EXPECT_EQ(mark_of(6), SV_MARK_NONE);

    command_on({2, 4}, SV_CMD_MARK_MOVE);
    command_on({7}, SV_CMD_MARK_COPY);
    command_on({9}, SV_CMD_MARK_DELETE);
    EXPECT_NE(rows()[1]->status_icon_number, 0);
    transfer([&] { return rows().size() == 7; });
    EXPECT_EQ(dc.MessageCount("alice"), 7) << "moved and deleted messages are gone from the server";
    EXPECT_EQ(numbers(), (std::vector<int>{1, 3, 5, 6, 7, 8, 10}));
    EXPECT_EQ(mark_of(7), SV_MARK_NONE) << "a copy loses its mark and stays";
    std::vector<std::string> want = {message(2), message(4), message(7)};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(inbox_contents(), want) << "filed byte for byte";
    EXPECT_EQ(sv_get(acct, SV_W_CHANGED), 1) << "the view asks for a refresh at the next selection";
}

// The server stalls in the middle of the text of a message to move: the session is given up
// without another command, so neither that message nor an earlier deletion is lost.
TEST_F(SvrViewTest, TimedOutMoveGivesTheSessionUp)
{
    acct->timeout_recv = 1;
    acct->recv_auth = 0;
    std::string head1 = "From: a@example.org\r\nSubject: one\r\nMessage-ID: <one@x>\r\n\r\n.\r\n";
    std::string head2 = "From: b@example.org\r\nSubject: two\r\nMessage-ID: <two@x>\r\n\r\n.\r\n";
    ScriptedPeer lister;
    ASSERT_TRUE(lister.Start("+OK hi\r\n", {Step{"+OK\r\nUIDL\r\n.\r\n"}, Step{"+OK\r\n"}, Step{"+OK\r\n"},
                                            Step{"+OK 2 200\r\n"},
                                            Step{"+OK 1 100\r\n"}, Step{"+OK\r\n" + head1}, Step{"+OK 1 u1\r\n"},
                                            Step{"+OK 2 100\r\n"}, Step{"+OK\r\n" + head2}, Step{"+OK 2 u2\r\n"},
                                            Step{"+OK bye\r\n"}}));
    pop_server(lister.port);
    open(2);
    lister.Stop();

    ScriptedPeer stalling;
    ASSERT_TRUE(stalling.Start("+OK hi\r\n", {Step{"+OK\r\nUIDL\r\n.\r\n"}, Step{"+OK\r\n"}, Step{"+OK\r\n"},
                                              Step{"+OK 2 200\r\n"},
                                              Step{"+OK 1 u1\r\n"}, Step{"+OK\r\n"},              // UIDL 1, DELE 1
                                              Step{"+OK 2 u2\r\n"}, Step{"+OK 2 100\r\n"},       // UIDL 2, LIST 2
                                              Step{"+OK\r\nFrom: b@example.org\r\n"},           // RETR 2, then silence
                                              Step{"Subject: two\r\n\r\nlate\r\n.\r\n", false, false, 3000}}));
    pop_server(stalling.port);
    command_on({1}, SV_CMD_MARK_DELETE);
    command_on({2}, SV_CMD_MARK_MOVE);
    transfer([&] { return stalling.Done(); });
    stalling.Stop();
    auto got = stalling.Received();
    ASSERT_GE(got.size(), 9u);
    EXPECT_EQ(got[4], "UIDL 1");
    EXPECT_EQ(got[5], "DELE 1");
    EXPECT_EQ(got[8], "RETR 2");
    EXPECT_EQ(got.size(), 9u) << "nothing is said after the time-out, QUIT neither: " << got.back();
    EXPECT_EQ(mark_of(2), SV_MARK_MOVE) << "the move keeps its mark";
    EXPECT_EQ(sv_get(acct, SV_W_CHANGED), 1) << "the server keeps the deletion that was not committed";
    EXPECT_TRUE(inbox_contents().empty());
}

// Without a server: the pop-up menu over empty space and over a row, the fly-over texts, and a
// close asked while busy, which becomes a stop request (OK) and leaves the window open.
TEST_F(SvrViewTest, PopUpFlyOverAndCloseWhileBusy)
{
    ASSERT_EQ(AcctServerView(acct), 1);
    HWND c = client();
    ASSERT_NE(c, 0u);
    auto attr = [&](ULONG id) {
        SvrViewData* d = svrview_data(c);
        return d && d->popup ? SHORT1FROMMR(WinSendMsg(d->popup, MM_QUERYITEMATTR, MPFROM2SHORT(id, TRUE),
                                                        MPFROMSHORT(MIA_DISABLED)))
                             : -1;
    };
    WinSendMsg(c, WM_CONTROL, MPFROM2SHORT(SV_ID_LIST, CN_CONTEXTMENU), MPVOID);
    for (ULONG id : {SV_POP_MARK_MOVE, SV_POP_MARK_COPY, SV_POP_MARK_DELETE})
        EXPECT_EQ(attr(id), MIA_DISABLED) << id;
    EXPECT_EQ(attr(SV_CMD_REFRESH), 0);

    WinSendMsg(c, WM_CONTROLPOINTER, MPFROMSHORT(SV_CMD_REFRESH), MPVOID);
    char text[128];
    WinQueryDlgItemText(c, SV_ID_FLYOVER, sizeof text, text);
    EXPECT_STREQ(text, " Connect to the server and refresh the header list");
    WinSendMsg(c, WM_CONTROLPOINTER, MPFROMSHORT(SV_ID_LIST), MPVOID);
    WinQueryDlgItemText(c, SV_ID_FLYOVER, sizeof text, text);
    EXPECT_STREQ(text, " The account is now under remote control");

    sv_set(acct, SV_W_BUSY, 1);
    UtilsBoxSetTestAnswer(1);
    WinSendMsg(c, WM_CLOSE, MPVOID, MPVOID);
    EXPECT_EQ(client(), c) << "the window stays while busy";
    EXPECT_EQ(sv_get(acct, SV_W_STOP), 1) << "OK asks the work to stop";
    UtilsBoxSetTestAnswer(-1);
    sv_set(acct, SV_W_BUSY, 0);
}

// Messages 1 and 2 went elsewhere between the refresh and the transfer: the row shown as 7 is
// found by its unique id at 5 (7 and 6 are gone, 8 does not exist) and deleted there.
TEST_F(SvrViewTest, TransferFindsARenumberedMessage)
{
    std::vector<Step> listing = {Step{"+OK\r\nUIDL\r\n.\r\n"}, Step{"+OK\r\n"}, Step{"+OK\r\n"}, Step{"+OK 7 700\r\n"}};
    for (int k = 1; k <= 7; k++)
    {
        std::string n = std::to_string(k);
        listing.push_back(Step{"+OK " + n + " 100\r\n"});
        listing.push_back(Step{"+OK\r\nSubject: s" + n + "\r\nMessage-ID: <" + n + "@x>\r\n\r\n.\r\n"});
        listing.push_back(Step{"+OK " + n + " u" + n + "\r\n"});
    }
    listing.push_back(Step{"+OK bye\r\n"});
    ScriptedPeer lister;
    ASSERT_TRUE(lister.Start("+OK hi\r\n", listing));
    pop_server(lister.port);
    open(7);
    lister.Stop();

    ScriptedPeer later;
    ASSERT_TRUE(later.Start("+OK hi\r\n", {Step{"+OK\r\nUIDL\r\n.\r\n"}, Step{"+OK\r\n"}, Step{"+OK\r\n"},
                                           Step{"+OK 5 500\r\n"}, Step{"-ERR no such message\r\n"},
                                           Step{"-ERR no such message\r\n"}, Step{"-ERR no such message\r\n"},
                                           Step{"+OK 5 u7\r\n"}, Step{"+OK deleted\r\n"}, Step{"+OK bye\r\n"}}));
    pop_server(later.port);
    command_on({7}, SV_CMD_MARK_DELETE);
    transfer([&] { return later.Done(); });
    later.Stop();
    std::vector<std::string> got = later.Received();
    std::vector<std::string> want = {"CAPA", "USER alice", "PASS alicepw", "STAT", "UIDL 7", "UIDL 6",
                                     "UIDL 8", "UIDL 5", "DELE 5",      "QUIT"};
    EXPECT_EQ(got, want);
    EXPECT_EQ(numbers(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_NE(log_text().find("svrview_test_id: num [   5], found [ 1], remote id [u7], local id [u7]"),
              std::string::npos);
}

// The program ends while a refresh of many messages runs against a slow server that then stops
// answering in the middle of a header: the view's destruction stops the thread and waits for it,
// its blocked read returning at once, and the rows it made go with the view (no leak, nothing
// used after it was freed). The cut session makes no network log entry.
TEST_F(SvrViewTest, DestroyedWhileARefreshWaitsForTheServer)
{
    acct->timeout_recv = 60;
    const int n = 200;
    std::vector<Step> listing = {Step{"+OK\r\nUIDL\r\n.\r\n"}, Step{"+OK\r\n"}, Step{"+OK\r\n"},
                                 Step{"+OK " + std::to_string(n) + " 20000\r\n"}};
    for (int k = 1; k <= n; k++)
    {
        std::string s = std::to_string(k);
        listing.push_back(Step{"+OK " + s + " 100\r\n", true, false, 2});
        // Header 40 starts, then the server falls silent for longer than the test may take.
        listing.push_back(Step{k == 40 ? "+OK\r\nSubject: s40\r\n" : "+OK\r\nSubject: s" + s + "\r\n\r\n.\r\n"});
        if (k == 40)
            listing.push_back(Step{"Message-ID: <40@x>\r\n\r\n.\r\n", false, false, 120000});
        listing.push_back(Step{"+OK " + s + " u" + s + "\r\n"});
    }
    ScriptedPeer slow;
    ASSERT_TRUE(slow.Start("+OK hi\r\n", listing));
    pop_server(slow.port);
    acct->server_view[SV_W_REFRESH_OPEN] = 1;
    ASSERT_EQ(AcctServerView(acct), 1);
    HWND c = client();
    char text[64] = "";
    ASSERT_TRUE(pump_until([&] {
        WinQueryDlgItemText(c, SV_ID_STATUS, sizeof text, text);
        return std::string(text) == "Getting Header 40 of 200";
    })) << text;
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the thread waits in its read

    auto t0 = std::chrono::steady_clock::now();
    WinDestroyWindow(WinQueryWindow(c, QW_PARENT));
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(took, std::chrono::seconds(10)) << "the blocked read returned when its socket was shut";
    EXPECT_FALSE(svrview_threads_running(c));
    EXPECT_EQ(client(), 0u);
    EXPECT_EQ(sv_get(acct, SV_W_REFRESHING), 0);
    EXPECT_EQ(neterr_log(), "");
    slow.Stop();
}

// A server that announces PIPELINING gets the commands of the next message before the replies
// of this one are read. When a header cannot be had the list ends there, and the replies
// already asked for are read before QUIT (which would otherwise take a "-ERR" of them as its
// own answer and log a failed log-off).
TEST_F(SvrViewTest, PipelinedListEndsAtAMissingHeaderAndReadsWhatWasAskedFor)
{
    std::vector<Step> steps = {Step{"+OK\r\nUIDL\r\nPIPELINING\r\n.\r\n"},
                               Step{"+OK\r\n"},
                               Step{"+OK\r\n"},
                               Step{"+OK 3 300\r\n"},
                               Step{"+OK 1 100\r\n"},
                               Step{"+OK\r\nSubject: s1\r\nMessage-ID: <1@x>\r\n\r\n.\r\n"},
                               Step{"+OK 1 u1\r\n"}};
    for (int k = 2; k <= 3; k++)
        for (int c = 0; c < 3; c++)
            steps.push_back(Step{"-ERR no such message\r\n"});
    steps.push_back(Step{"+OK bye\r\n"});
    ScriptedPeer peer;
    ASSERT_TRUE(peer.Start("+OK hi\r\n", steps));
    pop_server(peer.port);
    open(1);
    peer.Stop();
    std::vector<std::string> want = {"CAPA",     "USER alice", "PASS alicepw", "STAT",     "LIST 1",
                                     "TOP 1 0",  "UIDL 1",     "LIST 2",       "TOP 2 0",  "UIDL 2",
                                     "LIST 3",   "TOP 3 0",    "UIDL 3",       "QUIT"};
    EXPECT_EQ(peer.Received(), want);
    EXPECT_EQ(message_server_number(rows()[0]), 1);
    EXPECT_EQ(log_text().find("the QUIT command"), std::string::npos) << log_text();
    EXPECT_EQ(neterr_log(), "");
}
