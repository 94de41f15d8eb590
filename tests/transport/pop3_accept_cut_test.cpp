// A fetch of 50 messages cut at 20 points of the session, then a normal fetch: every message
// ends up exactly once in the Inbox, and no message is deleted on the server before it is filed.
// The peer is a small POP3 mailbox of its own whose deletions take effect only at QUIT.
#include "pop3_accept_fixture.h"
#include "pop3_mailbox.h"

namespace {

std::string message(int i)
{
    std::string n = std::to_string(i);
    return "From: Sender " + n + " <s" + n + "@example.org>\r\nTo: alice@mail.test\r\nSubject: cut test " + n +
           "\r\nMessage-ID: <cut" + n + "@example.org>\r\n\r\nLine one of " + n + "\r\n.\r\n..dots\r\n" +
           std::string((size_t)(i * 37 % 900), 'x') + "\r\n";
}

const CutPoint kCuts[] = {
    {"CAPA", 1, CUT_BEFORE}, {"PASS", 1, CUT_BEFORE}, {"STAT", 1, CUT_BEFORE},  {"UIDL", 1, CUT_BEFORE},
    {"LIST", 1, CUT_BEFORE}, {"RETR", 1, CUT_HALF},   {"DELE", 1, CUT_AFTER},   {"DELE", 1, CUT_BEFORE},
    {"RETR", 10, CUT_HALF},  {"DELE", 10, CUT_AFTER}, {"LIST", 17, CUT_BEFORE}, {"RETR", 25, CUT_BEFORE},
    {"DELE", 25, CUT_BEFORE}, {"LIST", 33, CUT_BEFORE}, {"RETR", 40, CUT_HALF}, {"DELE", 49, CUT_AFTER},
    {"RETR", 50, CUT_HALF},  {"DELE", 50, CUT_AFTER}, {"QUIT", 1, CUT_BEFORE},  {"QUIT", 1, CUT_AFTER},
};

} // namespace

class CutFetchTest : public FiledFetchTest, public ::testing::WithParamInterface<int>
{
protected:
    Pop3Mailbox box;
};

TEST_P(CutFetchTest, EveryMessageExactlyOnce)
{
    const CutPoint& cut = kCuts[GetParam()];
    secrets.push_back("cut-secret-pw");
    ASSERT_TRUE(box.Start());
    std::vector<std::string> originals;
    for (int i = 1; i <= 50; i++)
    {
        box.Add("uid" + std::to_string(i * 7919), message(i));
        originals.push_back(message(i));
    }
    std::sort(originals.begin(), originals.end());
    pop_server(box.port, "alice", "cut-secret-pw");
    acct->timeout_recv = 5;
    acct->leave = 0;

    box.CutNext(cut);
    pop_fetch(acct);
    ASSERT_TRUE(box.CutDone()) << cut.verb << " " << cut.occurrence;
    // Whatever the server no longer holds is in the Inbox.
    std::vector<std::string> filed = inbox_contents();
    for (const std::string& o : originals)
    {
        bool on_server = false;
        for (const auto& m : box.Box())
            on_server |= m.text == o;
        if (!on_server)
        {
            EXPECT_TRUE(std::binary_search(filed.begin(), filed.end(), o)) << o.substr(0, 80);
        }
    }

    pop_fetch(acct);
    EXPECT_EQ(inbox_contents(), originals) << cut.verb << " " << cut.occurrence << " mode " << cut.mode;
    EXPECT_TRUE(box.Box().empty());
    EXPECT_EQ(acct->kept_list, nullptr);
    EXPECT_EQ(acct->fetch_count, 0);
}

INSTANTIATE_TEST_SUITE_P(TwentyPoints, CutFetchTest, ::testing::Range(0, (int)(sizeof kCuts / sizeof kCuts[0])));
