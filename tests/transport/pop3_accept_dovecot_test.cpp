// Against Dovecot: an account logging on with USER/PASS and one with APOP each fetch 200
// messages (1 KB to 5 MB, 8-bit and MIME) into their Inboxes, byte for byte as the POP3 wire
// form (CR LF line ends, dots unstuffed), each with its index entry. Left on the server, a
// second fetch takes nothing and a message arriving later is taken alone; not left, the
// server's mailbox is empty afterwards.
#include <unistd.h>

#include "pop3_accept_fixture.h"
#include "store/filter.h"

using testbed::Dovecot;

namespace {

// Base64 lines of a deterministic binary part of about size bytes.
std::string base64_part(size_t size, unsigned seed)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Room for the characters, two more per full line and a little over: 1024 characters need 1052
    // bytes with their line ends, and 1054 are reserved.
    out.reserve(size + size / 76 * 2 + 4);
    // Unsigned arithmetic wraps by definition, so the same seed gives the same text on every run
    // and platform.
    unsigned x = seed * 2654435761u + 1;
    size_t col = 0;
    for (size_t i = 0; i < size; i++)
    {
        x = x * 1103515245u + 12345u;
        // The upper bits are taken because the low bits of such a generator repeat quickly; the
        // mask keeps the index within the 64 letters.
        out += kAlphabet[(x >> 16) & 63];
        if (++col == 76)
        {
            out += "\r\n";
            col = 0;
        }
    }
    // A last line that is not full still needs its line end, or the closing boundary would not
    // start on a line of its own.
    if (col)
        out += "\r\n";
    return out;
}

// Message i of a run: most are small, a few are large; even ones are 8-bit text with lines
// that begin with dots, odd ones MIME with a base64 attachment.
std::string message(int i, const std::string& tag)
{
    // Of 200 messages, numbers 7, 97 and 187 are 5 MB and eight are 300 KB. The rest have 1 to 20
    // KB: for i = 1, 97 % 20 is 17, which gives 18 KB.
    size_t size = i % 90 == 7 ? 5 * 1024 * 1024 : i % 25 == 3 ? 300 * 1024 : 1024 + (size_t)(i * 97 % 20) * 1024;
    std::string n = std::to_string(i);
    std::string head = "From: =?UTF-8?Q?J=C3=BCrgen?= <j" + n + "@example.org>\r\nTo: alice@mail.test\r\nSubject: " + tag +
                       " message " + n + "\r\nDate: Tue, 1 Dec 2026 10:00:00 +0000\r\nMessage-ID: <" + tag + "." + n +
                       "@example.org>\r\n";
    if (i % 2 == 0)
    {
        // The literal is split before the "e" because a hex escape would take that letter in as
        // another digit. The lone bytes E9 and A4 are not UTF-8, so a fetch that converted the
        // text would show up in the comparison.
        std::string body = "Gr\xC3\xBC\xC3\x9F" "e, caf\xE9 \xA4 8-bit text.\r\n.\r\n..\r\n..x leading dots\r\n";
        // Whole lines are added until the size is reached, so the body may run over it by part of
        // a line. The current size goes into each line, which keeps the lines distinct.
        while (body.size() < size)
            body += "Line " + std::to_string(body.size()) + " \xC3\xA4\xC3\xB6\xC3\xBC \xE2\x82\xAC " +
                    std::string(40, 'a' + (char)(body.size() % 26)) + "\r\n";
        return head + "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
                      "Content-Transfer-Encoding: 8bit\r\n\r\n" + body;
    }
    return head + "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b" + n +
           "\"\r\n\r\nPreamble.\r\n--b" + n + "\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
           "Content-Transfer-Encoding: 8bit\r\n\r\nSee the attachment, na\xEFve.\r\n.hidden dot line\r\n--b" + n +
           "\r\nContent-Type: application/octet-stream; name=\"data" + n + ".bin\"\r\n"
           "Content-Disposition: attachment; filename=\"data" + n + ".bin\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" + base64_part(size, (unsigned)i) + "--b" + n + "--\r\n";
}

struct Mode
{
    int recv_auth;   // 0 USER/PASS, 1 APOP
    bool leave;
    bool quick;
};

} // namespace

class DovecotAcceptTest : public FiledFetchTest, public ::testing::WithParamInterface<Mode>
{
protected:
    Dovecot dc;

    // The base class searches the mail store for the password; this adds the server's own log,
    // which is searched before the server is stopped.
    void TearDown() override
    {
        if (!dc.dir.empty())
        {
            EXPECT_EQ(testbed::FilesContaining(dc.dir + "/log", "accept-pw-31"), std::vector<std::string>{});
        }
        dc.Stop();
        FiledFetchTest::TearDown();
    }
};

TEST_P(DovecotAcceptTest, TwoHundredMessagesFiledByteForByte)
{
    if (!testbed::DovecotAvailable())
        GTEST_SKIP() << "dovecot is not installed";
    const Mode mode = GetParam();
    secrets.push_back("accept-pw-31");
    dc.AddUser("carol", "accept-pw-31");
    testbed::DovecotOptions opt;
    opt.submission = false;
    ASSERT_TRUE(dc.Start(opt)) << dc.Log();
    const std::string tag = mode.recv_auth ? "apop" : "user";
    std::vector<std::string> originals;
    for (int i = 1; i <= 200; i++)
    {
        originals.push_back(message(i, tag));
        ASSERT_TRUE(dc.AddMessage("carol", originals.back()));
    }
    // inbox_contents returns the texts sorted, so the originals are sorted too and the file names
    // and arrival order play no part.
    std::sort(originals.begin(), originals.end());
    pop_server(dc.pop3_port, "carol", "accept-pw-31");
    acct->recv_auth = mode.recv_auth;
    acct->leave = mode.leave;
    acct->quick = mode.quick;
    acct->timeout_recv = 60;

    pop_fetch(acct);
    EXPECT_NE(std::string(acct->fetch_status).find("(200 new)"), std::string::npos) << acct->fetch_status;
    std::vector<std::string> filed = inbox_contents();
    // The loop below indexes both lists by the same number, so a wrong count has to end the test
    // first.
    ASSERT_EQ(filed.size(), 200u);
    // The texts are compared inside ASSERT_TRUE so that a difference does not print megabytes. The
    // number reported is the place in sorted order, not the message's own number.
    for (size_t i = 0; i < filed.size(); i++)
        ASSERT_TRUE(filed[i] == originals[i]) << "message " << i << " differs (size " << filed[i].size() << " vs "
                                             << originals[i].size() << ")";
    EXPECT_TRUE(messages_in(dropbox).empty());

    if (!mode.leave)
    {
        // The server may still be applying the deletions when the fetch returns, so the count is
        // polled for up to 100 times 50 ms, or 5 seconds.
        for (int i = 0; i < 100 && dc.MessageCount("carol") != 0; i++)
            usleep(50 * 1000);
        EXPECT_EQ(dc.MessageCount("carol"), 0);
        EXPECT_EQ(acct->kept_list, nullptr);
        return;
    }
    EXPECT_EQ(dc.MessageCount("carol"), 200);
    EXPECT_EQ(acct->kept_count, 200);
    pop_fetch(acct);
    EXPECT_NE(std::string(acct->fetch_status).find("(0 new)"), std::string::npos) << acct->fetch_status;
    EXPECT_EQ(inbox_contents().size(), 200u);

    // Number 201 lies outside the first run, so its Message-ID and subject are new to both the
    // server and the account.
    std::string later = message(201, tag);
    ASSERT_TRUE(dc.AddMessage("carol", later));
    pop_fetch(acct);
    EXPECT_NE(std::string(acct->fetch_status).find("(1 new)"), std::string::npos) << acct->fetch_status;
    originals.push_back(later);
    std::sort(originals.begin(), originals.end());
    EXPECT_TRUE(inbox_contents() == originals);
    EXPECT_EQ(dc.MessageCount("carol"), 201);
    // The kept ids are on disk for the next start.
    std::string snp = slurp(store / "test.act" / "acct.snp");
    // The first line of the file is the number of ids, here the 200 kept earlier and the late one.
    EXPECT_EQ(snp.substr(0, snp.find_first_of("\r\n")), "201");
}

INSTANTIATE_TEST_SUITE_P(Accounts, DovecotAcceptTest,
                         ::testing::Values(Mode{0, false, false}, Mode{1, false, false}, Mode{0, true, true},
                                           Mode{1, true, false}),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                             // Test names must be unique and made of letters and digits: Mode{0,
                             // true, true} becomes UserPassLeaveQuick and Mode{1, true, false}
                             // becomes ApopLeave.
                             return std::string(info.param.recv_auth ? "Apop" : "UserPass") +
                                    (info.param.leave ? (info.param.quick ? "LeaveQuick" : "Leave") : "Delete");
                         });

class DovecotFilterTest : public FiledFetchTest
{
protected:
    Dovecot dc;

    void TearDown() override
    {
        // The filters hang on the account, so they go before the base class takes the account
        // down.
        FilterListFree(acct);
        dc.Stop();
        FiledFetchTest::TearDown();
    }
};

TEST_F(DovecotFilterTest, FilterAskingForServerDeletionDeletesEvenWhenLeft)
{
    if (!testbed::DovecotAvailable())
        GTEST_SKIP() << "dovecot is not installed";
    secrets.push_back("alicepw");
    testbed::DovecotOptions opt;
    opt.submission = false;
    ASSERT_TRUE(dc.Start(opt)) << dc.Log();
    for (int i = 1; i <= 3; i++)
        ASSERT_TRUE(dc.AddMessage("alice", message(i * 2, "filter")));
    pop_server(dc.pop3_port);
    // With messages left on the server, a deletion there can come from the filter alone.
    acct->leave = acct->quick = 1;
    FilterListCreate(acct);
    acct->filters.enabled = 1;
    FilterRecord* f = filter_alloc_record();
    UtilsStrReplace(&f->description, "off the server");
    f->mask = FILTER_MASK_IN_PRE;
    f->type = FILTER_TYPE_SIMPLE;
    UtilsStrReplace(&f->area[0], "Subject");
    // The messages are numbered 2, 4 and 6, so this text matches the subject of the middle one.
    UtilsStrReplace(&f->search[0], "filter message 4");
    f->action_code[0] = FILTER_ACT_DELETE;
    f->action_number[0] = 1; // the server copy only
    UtilsStrReplace(&f->action_text[0], "");
    FilterListAppend(acct, f);

    pop_fetch(acct);
    // The filter removes the server's copy, so all three messages are still filed in the Inbox.
    EXPECT_EQ(inbox_contents().size(), 3u);
    for (int i = 0; i < 100 && dc.MessageCount("alice") != 2; i++)
        usleep(50 * 1000);
    EXPECT_EQ(dc.MessageCount("alice"), 2);
    // The kept list has to match the server: the deleted message's id is gone, while the other two
    // stay so that the next fetch passes them over.
    EXPECT_TRUE(pop_snap_has(acct, "<filter.2@example.org>"));
    EXPECT_FALSE(pop_snap_has(acct, "<filter.4@example.org>"));
    EXPECT_TRUE(pop_snap_has(acct, "<filter.6@example.org>"));
    pop_fetch(acct);
    EXPECT_EQ(inbox_contents().size(), 3u);
}
