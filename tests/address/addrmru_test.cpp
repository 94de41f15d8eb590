// The recently used address list and addr.mru.
#include <algorithm>
#include <atomic>
#include <thread>

#include "addr_fixture.h"

// Exercises the list of recently used addresses and its addr.mru file. A test loads with
// addr_mru_load, adds entries with AddrMRUAdd, and looks at them through texts(), AddrMRUCount and
// AddrMRUFindPrefix. AddrMRUClose writes the list out, so a test of the file must close before it
// reads the file or loads again. Adds made before a load are ignored, which is why the tests load
// first unless that very state is the subject.
class AddrMRUTest : public AddrTest
{
protected:
    // Walks the indexes from 0, the newest entry, until AddrMRUGetText gives null past the end.
    // Each text is copied into a string before the next call is made.
    std::vector<std::string> texts()
    {
        std::vector<std::string> out;
        for (int i = 0; const char* t = AddrMRUGetText(i); i++)
            out.push_back(t);
        return out;
    }
};

TEST_F(AddrMRUTest, AddrMRUKeepsTwentyFiveNewestFirst)
{
    addr_mru_load();
    // One add more than the list holds, so only User 1 is pushed out. The names go in without
    // quotes and come back with them.
    for (int i = 1; i <= 26; i++)
        AddrMRUAdd(("User " + std::to_string(i) + " <u" + std::to_string(i) + "@x.org>").c_str(), nullptr);
    EXPECT_EQ(AddrMRUCount(), 25);
    std::vector<std::string> t = texts();
    ASSERT_EQ(t.size(), 25u);
    EXPECT_EQ(t.front(), "\"User 26\" <u26@x.org>");
    EXPECT_EQ(t.back(), "\"User 2\" <u2@x.org>"); // the first one dropped off
    EXPECT_EQ(AddrMRUGetText(25), nullptr);
    EXPECT_EQ(AddrMRUGetText(-1), nullptr);

    AddrMRUClose();
    // The file can be compared only after the close, which does the saving. It holds the newest
    // entry first, in the same text form as AddrMRUGetText, with CR LF after each.
    std::string file = slurp(tools / "addr.mru");
    std::string expect;
    for (int i = 26; i >= 2; i--)
        expect += "\"User " + std::to_string(i) + "\" <u" + std::to_string(i) + "@x.org>\r\n";
    EXPECT_EQ(file, expect);
    std::string log = log_text();
    EXPECT_NE(log.find("addr_mru_save: saved [25] of count [25]"), std::string::npos);
    EXPECT_NE(log.find("AddrMRUClose: MRU saved"), std::string::npos);
}

TEST_F(AddrMRUTest, AddrMRURepeatedAddressMovesToTheFrontWithTheNewName)
{
    addr_mru_load();
    AddrMRUAdd("Bob <B@x>", nullptr);
    AddrMRUAdd("Carol <c@x>", nullptr);
    // Addresses compare without case, so b@X replaces B@x instead of adding a third entry. The new
    // spelling of both the name and the address is kept.
    AddrMRUAdd("Robert <b@X>", nullptr);
    EXPECT_EQ(texts(), (std::vector<std::string>{"\"Robert\" <b@X>", "\"Carol\" <c@x>"}));

    // A caller's list: every node in list order, the list stays the caller's.
    NameAndId* list = ParseMakeNameAndIdList("d@x, Eve <e@x>, c@X");
    // With a list given, the text is not used. Each node goes to the front in turn, so the last
    // one, c@X, ends up first. It also replaces Carol's c@x: two old entries and three nodes leave
    // four.
    AddrMRUAdd("ignored@x", list);
    EXPECT_EQ(texts(), (std::vector<std::string>{"<c@X>", "\"Eve\" <e@x>", "<d@x>", "\"Robert\" <b@X>"}));
    // Three nodes freed shows that the add took none of them out of the caller's list.
    EXPECT_EQ(ParseFreeNameAndIdList(&list), 3);

    AddrMRUAdd(nullptr, nullptr);
    AddrMRUAdd("no address here", nullptr); // parses as an address without at sign
    // Four entries were there before. The null text adds nothing and the text without an at sign
    // adds one.
    EXPECT_EQ(AddrMRUCount(), 5);
}

TEST_F(AddrMRUTest, AddrMRUTextForms)
{
    addr_mru_load();
    // The parser takes the backslashes off the inner quotes, and the text form puts them back.
    // Without that, the saved line could not be parsed to the same name.
    AddrMRUAdd("Ann \\\"A\\\" Lee <a@x>", nullptr);
    EXPECT_STREQ(AddrMRUGetText(0), "\"Ann \\\"A\\\" Lee\" <a@x>");
    AddrMRUAdd("B@X <b@x>", nullptr); // name equal to the address: address only
    EXPECT_STREQ(AddrMRUGetText(0), "<b@x>");
    AddrMRUAdd("c@x", nullptr); // no name (the parser gives the address)
    EXPECT_STREQ(AddrMRUGetText(0), "<c@x>");
    std::string longname(300, 'n');
    AddrMRUAdd((longname + " <l@x>").c_str(), nullptr);
    // The limit holds for the whole text form, not just for the name of 300 characters.
    EXPECT_EQ(std::strlen(AddrMRUGetText(0)), 255u);

    // What is saved reads back the same.
    AddrMRUClose();
    addr_mru_load();
    EXPECT_EQ(AddrMRUCount(), 4);
    EXPECT_STREQ(AddrMRUGetText(3), "\"Ann \\\"A\\\" Lee\" <a@x>");
    EXPECT_STREQ(AddrMRUGetText(1), "<c@x>");
    // The lookup gives the plain name, without the backslashes of the text form, in a list that
    // the caller frees.
    NameAndId* found = AddrMRUFindPrefix("a@x", 0);
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->name, "Ann \"A\" Lee");
    ParseFreeNameAndIdList(&found);
}

TEST_F(AddrMRUTest, AddrMRUFindPrefixAndExact)
{
    addr_mru_load();
    AddrMRUAdd("Anna <zz@x>", nullptr);
    AddrMRUAdd("Bob <ANdrew@x>", nullptr);
    AddrMRUAdd("Carl <c@x>", nullptr);
    // With 1 as the second argument a prefix of the name or of the address is enough: Anna matches
    // by name, Bob by ANdrew@x. The newer entry comes first.
    EXPECT_EQ(take(AddrMRUFindPrefix("an", 1)), (NameAddrs{{"Bob", "ANdrew@x"}, {"Anna", "zz@x"}}));
    // With 0 the whole name or address has to match, still without case. "an" equals neither,
    // while "CARL" equals a name.
    EXPECT_EQ(take(AddrMRUFindPrefix("an", 0)), NameAddrs{});
    EXPECT_EQ(take(AddrMRUFindPrefix("CARL", 0)), (NameAddrs{{"Carl", "c@x"}}));
    // An empty prefix finds nothing, although every entry could be said to start with it.
    EXPECT_EQ(take(AddrMRUFindPrefix("", 1)), NameAddrs{});
    EXPECT_EQ(AddrMRUFindPrefix(nullptr, 1), nullptr);
}

TEST_F(AddrMRUTest, AddrMRULoadReadsTheFile)
{
    // The quoted comma must not split the first entry, and the blank line must not give one. File
    // order is list order, so the first line becomes index 0.
    write_file(tools / "addr.mru", "\"Doe, J\" <j@x>\r\n\r\n<k@x>\r\n\"Two\" <t@x>, three@x\r\n");
    addr_mru_load();
    EXPECT_EQ(texts(), (std::vector<std::string>{"\"Doe, J\" <j@x>", "<k@x>", "\"Two\" <t@x>", "<three@x>"}));
    EXPECT_EQ(AddrMRUCount(), 4); // a line of two addresses gives two entries

    std::string many;
    // Thirty lines with a bare LF, five more than fit. The load keeps m0 to m24, the newest end,
    // and replaces the four entries loaded before.
    for (int i = 0; i < 30; i++)
        many += "<m" + std::to_string(i) + "@x>\n";
    write_file(tools / "addr.mru", many);
    addr_mru_load();
    EXPECT_EQ(AddrMRUCount(), 25);
    EXPECT_STREQ(AddrMRUGetText(0), "<m0@x>");
    EXPECT_STREQ(AddrMRUGetText(24), "<m24@x>");
}

TEST_F(AddrMRUTest, AddrMRUMissingFileAndAddsBeforeTheLoad)
{
    AddrMRUAdd("early@x", nullptr); // not ready: ignored
    EXPECT_EQ(AddrMRUCount(), 0);
    EXPECT_EQ(AddrMRUFindPrefix("early", 1), nullptr);

    AddrMRUInit(); // no file: an empty, ready list
    AddrMRUClose(); // waits for the loader, then creates the file
    EXPECT_TRUE(fs::exists(tools / "addr.mru"));
    EXPECT_EQ(slurp(tools / "addr.mru"), "");

    // A list that never finished loading does not overwrite the file.
    write_file(tools / "addr.mru", "<keep@x>\n");
    // A second close with no load in between, so the file written by the test has to stay as it
    // is.
    AddrMRUClose();
    EXPECT_EQ(slurp(tools / "addr.mru"), "<keep@x>\n");
    std::string log = log_text();
    EXPECT_NE(log.find("addr_mru_load: n entries [0]"), std::string::npos);
    EXPECT_NE(log.find("addrmru_init("), std::string::npos);
}

TEST_F(AddrMRUTest, AddrMRUIsSafeOnManyThreads)
{
    addr_mru_load();
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; t++)
        readers.emplace_back([&] {
            // The readers run until the last writer has finished, so reads overlap the adds all
            // the way. Their results are dropped; only the calls matter.
            while (!stop)
            {
                take(AddrMRUFindPrefix("u", 1));
                AddrMRUGetText(3);
                AddrMRUCount();
            }
        });
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; t++)
        writers.emplace_back([t] {
            // Each writer cycles through 40 addresses of its own, 120 in all. That is far above
            // 25, so entries are dropped while repeated ones move to the front.
            for (int i = 0; i < 300; i++)
                AddrMRUAdd(("u" + std::to_string(t) + "-" + std::to_string(i % 40) + "@x").c_str(), nullptr);
        });
    for (auto& w : writers)
        w.join();
    stop = true;
    for (auto& r : readers)
        r.join();
    EXPECT_EQ(AddrMRUCount(), 25);
    std::vector<std::string> t = texts();
    // std::unique only compares neighbours, so equal texts must first be sorted together. It
    // returns the end when it removed nothing.
    std::sort(t.begin(), t.end());
    EXPECT_EQ(std::unique(t.begin(), t.end()), t.end()); // no address twice
}
