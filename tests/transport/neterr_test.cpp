// The network error log (acctnet.log and its dialog) and the transfer statistics file.
#include <cstring>

#include "core/timer.h"
#include "net_fixture.h"
#include "platform/pm/pm.h"
#include "platform/pm/pm_dlg.h"
#include "transport/neterr.h"
#include "transport/xferstat.h"

// Adds the message queue that the error log dialog needs. The plain log tests use the same
// fixture.
class NetErrTest : public NetTest
{
protected:
    HAB hab = 0;
    HMQ hmq = 0;

    void SetUp() override
    {
        NetTest::SetUp();
        // Set before a dialog is opened, so that its resources are read from the source tree.
        setenv("CORVEL_RESOURCE_DIR", CORVEL_SOURCE_DIR "/resources", 1);
        hab = WinInitialize(0);
        hmq = WinCreateMsgQueue(hab, 0);
    }

    void TearDown() override
    {
        // Taken down in reverse order: the queue belongs to the anchor block that WinTerminate
        // ends.
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
        unsetenv("CORVEL_RESOURCE_DIR");
        NetTest::TearDown();
    }

    std::string mle_text(HWND dlg)
    {
        char buf[8192] = "";
        // 105 is the dialog's text field. Up to 8191 characters are returned, so a test's log has
        // to stay below that for its checks to see everything.
        WinQueryDlgItemText(dlg, 105, sizeof buf, buf);
        return buf;
    }
};

TEST_F(NetErrTest, EntriesNewestFirstWithFirstLineOfDetail)
{
    EXPECT_EQ(neterr_log_line("T", "POP3 Socket Error", "Could not open socket"),
              "T ==> POP3 Socket Error: Could not open socket");
    // The detail ends at the first line break, and the carriage return before it is dropped too,
    // so an entry always takes one line.
    EXPECT_EQ(neterr_log_line("T", "x", "first\r\nsecond\nthird"), "T ==> x: first");
    // Of 300 characters 256 are kept; the limit applies to the detail and not to the whole line.
    EXPECT_EQ(neterr_log_line("T", "x", std::string(300, 'd').c_str()), "T ==> x: " + std::string(256, 'd'));
    // Null texts count as empty, while the separators stay in place.
    EXPECT_EQ(neterr_log_line("T", nullptr, nullptr), "T ==> : ");

    NetErr(acct, "Connection Failure", " Couldn't connect (err:111 - Connection refused)");
    std::string raw = slurp(store / "test.act" / "acctnet.log");
    // Read raw here, because neterr_log() takes the carriage returns out.
    EXPECT_EQ(raw.substr(raw.size() - 2), "\r\n"); // the store's text form
    NetErr(acct, "Error", "Server broke connection\nmore");
    std::string log = neterr_log();
    size_t nl = log.find('\n');
    ASSERT_NE(nl, std::string::npos);
    // The entry written last is expected on the first line, so new entries go in front of the old
    // ones.
    std::string first = log.substr(0, nl), second = log.substr(nl + 1);
    EXPECT_NE(first.find(" ==> Error: Server broke connection"), std::string::npos) << log;
    EXPECT_EQ(first.find("more"), std::string::npos);
    EXPECT_NE(second.find(" ==> Connection Failure:  Couldn't connect"), std::string::npos) << log;
    // Two entries and two line ends: the second line of the detail, "more", did not add one.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
    // "%a, %d %b %Y %X": day name, comma, day, month, year.
    char day[4];
    int d, y;
    char mon[4];
    // %3s needs four bytes for its three letters and the terminator. The result 4 means that day
    // name, day, month and year were all read and the comma stood in its place.
    EXPECT_EQ(std::sscanf(first.c_str(), "%3s, %d %3s %d", day, &d, mon, &y), 4) << first;
    // No temporary file may be left beside the log once an entry is written.
    EXPECT_FALSE(std::filesystem::exists(store / "test.act" / "acctnet.tmp"));

    NetErr(nullptr, "x", "y"); // no account: nothing
}

TEST_F(NetErrTest, DialogShowsEmptiesAndFollowsTheLog)
{
    EXPECT_EQ(NetErrShowLog(nullptr), 0u);
    NetErr(acct, "Error", "one");
    HWND dlg = NetErrShowLog(acct);
    ASSERT_NE(dlg, 0u);
    EXPECT_EQ(neterr_dialog_of(acct), dlg);
    char title[300] = "";
    WinQueryWindowText(dlg, sizeof title, title);
    EXPECT_STREQ(title, "Network Error Log - Test Account");
    EXPECT_NE(mle_text(dlg).find("==> Error: one"), std::string::npos);

    // WinSendMsg returns after the dialog has handled the command, so the checks below need no
    // wait.
    WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(106), 0); // ~Empty Log
    EXPECT_EQ(mle_text(dlg), "");
    EXPECT_FALSE(std::filesystem::exists(store / "test.act" / "acctnet.log"));
    EXPECT_EQ(neterr_dialog_of(acct), dlg); // still open

    NetErr(acct, "Error", "two");
    // The open dialog takes up the new entry by itself; the test neither reopens nor refreshes it.
    std::string shown = mle_text(dlg);
    EXPECT_NE(shown.find("==> Error: two"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("one"), std::string::npos);

    WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), 0);
    // OK already ends the link between account and dialog, before the window is destroyed below.
    EXPECT_EQ(neterr_dialog_of(acct), 0u);
    WinDestroyWindow(dlg);
}

TEST_F(NetErrTest, NoPasswordReachesTheLogs)
{
    // The connection layer hands the masked command text to the network log.
    ConnectionObject* c = ConnectionAcquire(acct, CONN_PROTO_POP);
    ASSERT_NE(c, nullptr);
    // The buffer holds the real command, as it would when sent. The mask is set after it and is
    // what ConnectionCommandShown returns, so the log gets the stars.
    std::snprintf(c->cmd_buf, sizeof c->cmd_buf, "PASS %s\r\n", "s3cret-pw");
    ConnectionMaskCommand(c, "PASS ********");
    NetErr(acct, "Error Sending Text To Server", ConnectionCommandShown(c));
    ConnectionRelease(c);
    EXPECT_EQ(neterr_log().find("s3cret-pw"), std::string::npos);
    // Checked as well, since a log without any entry would also pass the line above.
    EXPECT_NE(neterr_log().find("PASS ********"), std::string::npos);
}

class XferStatTest : public NetTest
{
};

TEST_F(XferStatTest, SaveWritesCountedRecordsInOrder)
{
    ConnAcct* ca = ConnectionAcct(acct);
    UtilsDataStatSave(acct);
    EXPECT_EQ(slurp(store / "test.act" / "xferstat.dat"), ""); // every count 0
    // These add up to 0.25 + 1.5 + 1.0 = 2.75, and their squares to 0.0625 + 2.25 + 1.0 = 3.3125.
    for (double v : {0.25, 1.5, 1.0})
        UtilsDataStatAddSample(ca->slots[CONN_PROTO_POP].kept_stat, v);
    UtilsDataStatAddSample(ca->slots[CONN_PROTO_SMTP].kept_stat, 2.0);
    UtilsDataStatAddSample(acct->train_stat[1], 0.5);
    UtilsDataStatSave(acct);
    std::string s = slurp(store / "test.act" / "xferstat.dat");
    s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
    // The sections come in the file's own order, smtp before pop, although pop was sampled first.
    // Those with a count of 0 are left out.
    EXPECT_EQ(s, "[smtp]\n population = 1\n min = 2.000000\n max = 2.000000\n sum = 2.000000\n sumsq = 4.000000\n\n"
                 "[pop]\n population = 3\n min = 0.250000\n max = 1.500000\n sum = 2.750000\n sumsq = 3.312500\n\n"
                 "[classifier - train]\n population = 1\n min = 0.500000\n max = 0.500000\n sum = 0.500000\n"
                 " sumsq = 0.250000\n\n");
    UtilsDataStatSave(nullptr);
}

TEST_F(XferStatTest, LoadReadsEverySectionAndIgnoresTheRest)
{
    // Section names and keys match in any letter case, and spaces around the equals sign are
    // optional. The unknown section must not spill its 99 into [POP] before it, and a new section
    // may start without a blank line, as [nntp] does.
    write_file(store / "test.act" / "xferstat.dat",
               "# comment\r\n"
               "[POP]\r\n population = 3\r\nMIN=0.25\r\n max = 1.5\r\n sum = 2.75\r\n sumsq = 3.3125\r\nbogus\r\n\r\n"
               "[other]\r\n population = 99\r\n min = 9\r\n\r\n"
               "[smtp]\r\n population = 2\r\n\r\n[imap]\r\n population = 4\r\n[nntp]\r\n population = 5\r\n"
               "[classifier - classify]\r\n population = 6\r\n sum = x\r\n"
               "[Classifier - Train]\r\n population = 7\r\n");
    UtilsDataStatLoad(acct);
    ConnAcct* ca = ConnectionAcct(acct);
    // Kept through the later reset and loads, so these must change the record in place and not
    // replace it.
    const DataStat* pop = ca->slots[CONN_PROTO_POP].kept_stat;
    EXPECT_EQ(pop->count, 3u);
    EXPECT_DOUBLE_EQ(pop->min, 0.25);
    EXPECT_DOUBLE_EQ(pop->max, 1.5);
    EXPECT_DOUBLE_EQ(pop->sum, 2.75);
    EXPECT_DOUBLE_EQ(pop->sumsq, 3.3125);
    EXPECT_EQ(ca->slots[CONN_PROTO_SMTP].kept_stat->count, 2u);
    EXPECT_EQ(ca->slots[CONN_PROTO_IMAP].kept_stat->count, 4u);
    EXPECT_EQ(ca->slots[CONN_PROTO_NNTP].kept_stat->count, 5u);
    EXPECT_EQ(acct->classify_stat[1]->count, 6u);
    // The value x is not a number and leaves the sum at 0, while the count in the same section is
    // still read.
    EXPECT_DOUBLE_EQ(acct->classify_stat[1]->sum, 0.0);
    EXPECT_EQ(acct->train_stat[1]->count, 7u);

    // Round trip.
    UtilsDataStatSave(acct);
    // Cleared first, so the values checked next can only come from the saved file.
    UtilsDataStatReset(ca->slots[CONN_PROTO_POP].kept_stat);
    UtilsDataStatLoad(acct);
    EXPECT_EQ(pop->count, 3u);
    EXPECT_DOUBLE_EQ(pop->sumsq, 3.3125);

    std::filesystem::remove(store / "test.act" / "xferstat.dat");
    UtilsDataStatLoad(acct); // missing file: nothing changes
    EXPECT_EQ(pop->count, 3u);
}
