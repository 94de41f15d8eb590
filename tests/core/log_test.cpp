/*
 * Runs the program log against a real file in the fixture's mail store. A test starts the log at a
 * verbosity, hands it lines with log_vwrite, calls log_shutdown and only then reads the store.
 * That order is needed because a separate writer empties the queue, so the file is complete only
 * after the shutdown. All tests share the one global g_log, and size or file limits are set after
 * the start, which puts the defaults back.
 */
#include <sys/stat.h>

#include <algorithm>
#include <regex>
#include <set>
#include <vector>

#include "core/log.h"
#include "core_fixture.h"
#include "platform/dos/dos.h"

namespace {

class LogTest : public MailStoreTest
{
protected:
    // Defaults come first so that limits from an earlier test or start do not carry over. A test
    // that wants its own max_size must therefore set it after each call.
    void start(int verbosity)
    {
        log_defaults(&g_log);
        log_init(&g_log, verbosity);
    }
    // Splits at LF only and keeps a CR, which the dot in the callers' patterns does not match, so
    // CR LF line ends would fail there. A final LF adds no empty entry.
    std::vector<std::string> lines(const std::string& text)
    {
        std::vector<std::string> out;
        std::stringstream ss(text);
        std::string l;
        while (std::getline(ss, l))
            out.push_back(l);
        return out;
    }
    // The dash in the prefix keeps the current logfile.log out. Directory order is unspecified, so
    // a caller that needs age order must sort.
    std::vector<std::string> rotations()
    {
        std::vector<std::string> r;
        for (auto& e : std::filesystem::directory_iterator(store))
            if (e.path().filename().string().rfind("logfile.log-", 0) == 0)
                r.push_back(e.path().filename().string());
        return r;
    }
};

TEST_F(LogTest, LineFormatLevelsAndTypes)
{
    start(3);
    EXPECT_EQ(log_vwrite(1, 'I', "first %d", 1), 0);
    // Level 4 is above verbosity 3: the line is dropped and the call returns 1 instead of 0.
    EXPECT_EQ(log_vwrite(4, 1, "too detailed"), 1);
    log_vwrite(3, 2, "notice");
    log_vwrite(2, 3, "warning");
    log_vwrite(2, 'E', "error");
    log_vwrite(1, 5, "fatal");
    log_vwrite(1, 0, "zero");
    log_vwrite(1, 6, "six");
    log_shutdown(&g_log);
    EXPECT_EQ(log_vwrite(1, 1, "after shutdown"), 1);

    auto got = lines(slurp(store / "logfile.log"));
    // Types 1 to 5 become I, N, W, E and F, letters pass through, and 0 and 6 become U. Seven
    // entries also prove that the level 4 line and the one after shutdown left nothing.
    std::vector<std::string> want = {"I-first 1", "N-notice", "W-warning", "E-error", "F-fatal", "U-zero", "U-six"};
    ASSERT_EQ(got.size(), want.size());
    std::regex stamp("^[0-9]{8}-[0-9]{2}:[0-9]{2}:[0-9]{2}-(.*)$"); // written raw: LF only
    for (size_t i = 0; i < got.size(); i++)
    {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(got[i], m, stamp)) << got[i];
        EXPECT_EQ(m[1].str(), want[i]);
    }
    struct stat st;
    ASSERT_EQ(stat((store / "logfile.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A line that a full disk refused is written once there is room again, before the lines after it.
TEST_F(LogTest, LineRefusedByAFullDiskIsWrittenLater)
{
    start(4);
    log_vwrite(1, 1, "before");
    // Gives the writer time to put the first line out while there is still room; the second wait
    // lets it meet the full disk.
    DosSleep(300);
    PlatTestSetDiskFull(true, 0);
    log_vwrite(1, 1, "while full");
    DosSleep(300);
    // Room must be back before the shutdown, which writes what is still held.
    PlatTestSetDiskFull(false, 0);
    log_vwrite(1, 1, "after");
    log_shutdown(&g_log);
    std::string text = slurp(store / "logfile.log");
    size_t a = text.find("I-before"), b = text.find("I-while full"), c = text.find("I-after");
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos) << text;
    ASSERT_NE(c, std::string::npos);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
}

TEST_F(LogTest, VerbosityZeroWritesNothing)
{
    start(0);
    // Even level 1 is refused, and the file is not created at all.
    EXPECT_EQ(log_vwrite(1, 1, "never"), 1);
    log_shutdown(&g_log);
    EXPECT_FALSE(std::filesystem::exists(store / "logfile.log"));
}

TEST_F(LogTest, RotatesAndKeepsAtMostMaxFiles)
{
    start(4);
    // A line here is 20 + 3 + 60 + 1 = 84 bytes, so two make 168 and a third passes 200. Forty
    // lines thus need far more files than the three allowed, and pruning must happen.
    g_log.max_size = 200;
    g_log.max_files = 3;
    std::string text(60, 'x');
    for (int i = 0; i < 40; i++)
        log_vwrite(1, 1, "%02d %s", i, text.c_str());
    log_shutdown(&g_log);
    auto rot = rotations();
    // max_files counts the rotated files; the current logfile.log comes on top.
    EXPECT_EQ(rot.size(), 3u) << ::testing::PrintToString(rot);
    std::regex name("^logfile\\.log-[0-9]{8}-[0-9]{6}-[0-9]{2}$");
    for (auto& r : rot)
    {
        EXPECT_TRUE(std::regex_match(r, name)) << r;
        struct stat st;
        ASSERT_EQ(stat((store / r).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // The newest lines survive, without a gap: rotations made in the same second must still sort
    // oldest first, or the pruning deletes a newer one.
    std::sort(rot.begin(), rot.end());
    // Oldest to newest: the sorted rotations, then the current file. Numbers that rise by one up
    // to 39 show that no file in the middle was pruned.
    std::string all;
    for (auto& r : rot)
        all += slurp(store / r);
    all += slurp(store / "logfile.log");
    std::vector<int> numbers;
    std::regex line_re("-I-([0-9]{2}) x+\n");
    for (std::sregex_iterator it(all.begin(), all.end(), line_re), end; it != end; ++it)
        numbers.push_back(std::stoi((*it)[1]));
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(numbers.back(), 39);
    for (size_t i = 1; i < numbers.size(); i++)
        EXPECT_EQ(numbers[i], numbers[i - 1] + 1) << ::testing::PrintToString(numbers);
}

// Lines queued right before the shutdown are all written: the writer may be between emptying
// the queue and seeing the stop request when the last ones arrive.
TEST_F(LogTest, EveryLineQueuedBeforeShutdownIsWritten)
{
    for (int round = 0; round < 300; round++)
    {
        std::filesystem::remove(store / "logfile.log");
        start(4);
        for (int i = 0; i < 20; i++)
            log_vwrite(1, 1, "round %d line %d", round, i);
        log_shutdown(&g_log);
        std::string text = slurp(store / "logfile.log");
        for (int i = 0; i < 20; i++)
            ASSERT_NE(text.find("round " + std::to_string(round) + " line " + std::to_string(i) + "\n"),
                      std::string::npos)
                << "round " << round << " line " << i;
    }
}

TEST_F(LogTest, ExactlyMaxSizeDoesNotRotate)
{
    start(4);
    // "YYYYmmdd-HH:MM:SS-I-" is 20 bytes, then the text and LF.
    g_log.max_size = 20 + 10 + 1;
    log_vwrite(1, 1, "%s", "0123456789");
    DosSleep(50);
    log_shutdown(&g_log);
    EXPECT_TRUE(rotations().empty());
    // The 31 bytes of the first run are still in the file, so one more line passes the limit and
    // rotates once.
    start(4);
    g_log.max_size = 20 + 10 + 1;
    log_vwrite(1, 1, "%s", "0123456789");
    log_shutdown(&g_log);
    EXPECT_EQ(rotations().size(), 1u);
}

// Shared with a running thread, so it must live until done is set.
struct Writer
{
    int id;
    std::atomic<bool> done{false};
};

void write_lines(void* p)
{
    Writer* w = static_cast<Writer*>(p);
    for (int i = 0; i < 400; i++)
        log_vwrite(1, 1, "thread %d line %03d %s", w->id, i, "payload-payload-payload-payload");
    // Set after the last line is queued; the test shuts the log down only when all eight flags are
    // up, since later lines would be refused.
    w->done = true;
}

TEST_F(LogTest, EightThreadsAllLinesArriveWhole)
{
    start(4);
    // A limit of 1 GiB keeps all 3200 lines in one file.
    g_log.max_size = 1ull << 30;
    Writer ws[8];
    for (int i = 0; i < 8; i++)
    {
        ws[i].id = i;
        ASSERT_GT(PlatBeginThread(write_lines, 65536, &ws[i]), 0);
    }
    for (auto& w : ws)
        while (!w.done)
            DosSleep(1);
    log_shutdown(&g_log);
    auto got = lines(slurp(store / "logfile.log"));
    ASSERT_EQ(got.size(), 8u * 400);
    std::regex line("^[0-9]{8}-[0-9:]{8}-I-thread ([0-7]) line ([0-9]{3}) payload-payload-payload-payload$");
    std::set<std::string> seen;
    int last[8];
    std::fill(std::begin(last), std::end(last), -1);
    for (auto& l : got)
    {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, line)) << l;
        int t = std::stoi(m[1]), n = std::stoi(m[2]);
        EXPECT_EQ(n, last[t] + 1);
        last[t] = n;
    }
}

TEST_F(LogTest, FailureGoesToLogAlt)
{
    // A directory of that name makes every open fail, so the retries up to 20 are noted in
    // log-alt.log.
    std::filesystem::create_directory(store / "logfile.log"); // cannot be opened as a file
    start(4);
    log_vwrite(1, 1, "lost line");
    log_shutdown(&g_log);
    std::string alt = slurp(store / "log-alt.log");
    EXPECT_NE(alt.find("-log_open: Failed to open log file, retry [ 1]. rc ["), std::string::npos);
    EXPECT_NE(alt.find("retry [20]"), std::string::npos);
}

} // namespace
