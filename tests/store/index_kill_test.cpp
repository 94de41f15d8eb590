// Killing the process while it rewrites a folder index never loses a message: the helper
// tool forks a writer that rewrites folder.bag in a loop, kills it (SIGKILL) at random moments,
// 200 times, and loads the index after each kill.
#include <stdio.h>

#include "store_fixture.h"

namespace {

const std::string kSep = "\xDE";

class IndexKillTest : public AcctIniTest
{
};

TEST_F(IndexKillTest, IndexSurvivesKillsDuringRewrites)
{
    const int kMessages = 200;
    std::filesystem::create_directories(store / "k.act/outbox.fld");
    std::string bag;
    for (int i = 0; i < kMessages; i++)
    {
        char file[32];
        std::snprintf(file, sizeof file, "0G%06d.msg", i);
        bag += "108" + kSep + "0" + kSep + "2024-01-01" + kSep + "00:00:00" + kSep + "subject_" + std::to_string(i) +
               kSep + "to@x" + kSep + "To" + kSep + "from@y" + kSep + "From" + kSep + "1.0K" + kSep + file + kSep +
               "\xE1" + kSep + "1024" + kSep + "4096" + kSep + "0" + kSep + "0" + kSep + "\n";
    }
    spill(store / "k.act/outbox.fld/folder.bag", bag);
    // The Outbox (id 2): each rewrite also takes the sender's named mutex, which a killed
    // holder leaves free.
    std::string cmd = std::string(CORVEL_TEST_TOOLS_DIR) + "/bag_rewriter k.act/outbox.fld 2 200 " +
                      std::to_string(kMessages) + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    char buf[512];
    std::string out;
    while (fgets(buf, sizeof buf, p))
        out += buf;
    int rc = pclose(p);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(out, "ok 200\n");
}

} // namespace
