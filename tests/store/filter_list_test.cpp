// Filter records, the account's filter list and filters.lst in both formats.
#include <thread>

#include "core/sem.h"
#include "store/boolexpr.h"
#include "store/filter.h"
#include "store_fixture.h"

namespace {

// Gives each test an account with an empty filter list. Records go in through FilterListAppend,
// filter_save writes them to the account's directory, and FilterLoadFilters reads them back into a
// newly created list.
class FilterListTest : public StoreTest
{
protected:
    AcctRecord* acct = nullptr;

    void SetUp() override
    {
        StoreTest::SetUp();
        acct = make_account("test0001.act");
        acct->id = 1;
        FilterListCreate(acct);
    }

    void TearDown() override
    {
        FilterListFree(acct);
        StoreTest::TearDown();
    }

    // The directory carries the name of the account file passed to make_account in SetUp; the two
    // must stay the same.
    std::filesystem::path list_file() const { return store / "test0001.act" / "filters.lst"; }

    // The file as it is on disk, line ends as written by the text stream.
    std::string disk() const { return slurp(list_file()); }

    // Reads the list again from the file.
    void reload()
    {
        // The list in memory is dropped first, so whatever is found afterwards came from the file.
        FilterListFree(acct);
        FilterListCreate(acct);
        FilterLoadFilters(acct);
    }

    // The caller has to append the record: FilterListFree then releases it with the list.
    static FilterRecord* make(const char* description)
    {
        FilterRecord* f = filter_alloc_record();
        UtilsStrReplace(&f->description, description);
        return f;
    }
};

// 0xDE ends each field of a stored line, and 0xE1 stands for an empty text within it.
const std::string kSep = "\xDE";
const std::string kE1 = "\xE1";

} // namespace

TEST_F(FilterListTest, NewRecordDefaultsAndList)
{
    FilterRecord* f = filter_alloc_record();
    EXPECT_EQ(f->enabled, 1);
    EXPECT_EQ(f->type, 0);
    EXPECT_EQ(f->mask, 0);
    // A new record has no parse tree yet, and the rebuild flag marks that one still has to be made
    // from the expression.
    EXPECT_EQ(f->rebuild, 1);
    EXPECT_EQ(f->parse_tree, nullptr);
    EXPECT_EQ(FilterListFirst(acct), nullptr);
    FilterListAppend(acct, f);
    FilterRecord* g = make("second");
    FilterListAppend(acct, g);
    EXPECT_EQ(FilterListFirst(acct), f);
    EXPECT_EQ(f->next, g);
    EXPECT_EQ(acct->filters.count, 2);
    // A different mark is set on each record, so the reset has to clear both kinds and reach past
    // the first record.
    f->sound_played = g->user_informed = 1;
    FilterResetCounts(acct);
    EXPECT_EQ(f->sound_played, 0);
    EXPECT_EQ(g->user_informed, 0);
    // The table is indexed by action code, so its order must follow the codes.
    EXPECT_STREQ(FilterActionNames[FILTER_ACT_SAVE_ATTACH], "Save attachments to directory");
    // The same 190 that a saved file has as its first line.
    EXPECT_EQ(acct->filters.words[2], 190);
}

TEST_F(FilterListTest, RoundTripKeepsLineEndsAndEmptyFields)
{
    FilterRecord* f = make("Reports");
    f->type = FILTER_TYPE_COMPLEX;
    f->mask = FILTER_MASK_IN_PRE | FILTER_MASK_MANUAL;
    f->connective = 2;
    // Two lines, CR LF, and UTF-8 text whose lead bytes are 0xE2 and 0xE3.
    UtilsStrReplace(&f->expression, "H.SUBJECT=\"\xE2\x80\x9Creport\xE2\x80\x9D\"\n| B=\"\xE3\x81\x82\"\r\n& M.SIZE>1");
    f->action_code[0] = FILTER_ACT_MOVE;
    f->action_number[0] = 105;
    f->action_code[1] = FILTER_ACT_SET_SUBJECT;
    UtilsStrReplace(&f->action_text[1], "Weekly \xE2\x80\x93 report");
    FilterListAppend(acct, f);
    FilterRecord* e = make(""); // every text empty
    FilterListAppend(acct, e);
    ASSERT_EQ(filter_save(acct), 1);

    std::string d = disk();
    // On disk a line feed becomes a single 0xE2 and a carriage return a single 0xE3, which keeps a
    // filter on one line. The quotation marks and the Japanese letter begin with the same bytes
    // but stay as they are, because continuation bytes follow.
    std::string expr_on_disk = "H.SUBJECT=\"\xE2\x80\x9Creport\xE2\x80\x9D\"\xE2| B=\"\xE3\x81\x82\"\xE3\xE2& M.SIZE>1";
    // The order is description, enabled, type, connective, mask, four area and search texts, the
    // expression, then six actions as code;number;text. The mask is written in decimal: 24 is the
    // 0x18 checked after loading.
    std::string line1 = "Reports" + kSep + "1" + kSep + "1" + kSep + "2" + kSep + "24" + kSep + kE1 + kSep + kE1 +
                        kSep + kE1 + kSep + kE1 + kSep + expr_on_disk + kSep + "13;105;" + kE1 + kSep + "3;0;Weekly " +
                        "\xE2\x80\x93 report" + kSep;
    for (int i = 2; i < 6; i++)
        line1 += "0;0;" + kE1 + kSep;
    // An empty description is written as nothing at all, not as 0xE1 like the other empty texts,
    // so the line begins with the separator.
    std::string line2 = kSep + "1" + kSep + "0" + kSep + "0" + kSep + "0" + kSep;
    for (int i = 0; i < 5; i++)
        line2 += kE1 + kSep;
    for (int i = 0; i < 6; i++)
        line2 += "0;0;" + kE1 + kSep;
    EXPECT_EQ(d, "190\r\n" + line1 + "\r\n" + line2 + "\r\n");

    // A second account on the same directory loads the file into its own list, so the loaded
    // records can be compared with f, which is still in memory.
    AcctRecord* other = make_account("test0001.act", "Again");
    other->id = 1;
    FilterListCreate(other);
    ASSERT_EQ(FilterLoadFilters(other), 1);
    FilterRecord* r = FilterListFirst(other);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->description, "Reports");
    EXPECT_EQ(r->type, 1);
    EXPECT_EQ(r->mask, 0x18);
    EXPECT_EQ(r->connective, 2);
    EXPECT_STREQ(r->expression, f->expression);
    EXPECT_EQ(r->action_code[0], 13);
    EXPECT_EQ(r->action_number[0], 105);
    EXPECT_STREQ(r->action_text[0], "");
    EXPECT_STREQ(r->action_text[1], f->action_text[1]);
    ASSERT_NE(r->next, nullptr);
    EXPECT_STREQ(r->next->description, "");
    EXPECT_STREQ(r->next->area[0], "");
    EXPECT_EQ(other->filters.count, 2);
    // TearDown frees the list of acct alone, so this one has to be freed here.
    FilterListFree(other);
}

TEST_F(FilterListTest, LongExpressionIsCutToLimit)
{
    FilterRecord* f = make("long");
    std::string expr(3000, 'x');
    UtilsStrReplace(&f->expression, expr.c_str());
    FilterListAppend(acct, f);
    ASSERT_EQ(filter_save(acct), 1);
    reload();
    ASSERT_NE(FilterListFirst(acct), nullptr);
    // 3000 characters go in and 2048 come back. The text is ASCII, so the byte limit falls exactly
    // between two characters.
    EXPECT_EQ(std::strlen(FilterListFirst(acct)->expression), 2048u);
}

TEST_F(FilterListTest, ShortLinesAndMissingFile)
{
    // Without a file the load returns 0 and leaves a list that can still be used.
    EXPECT_EQ(FilterLoadFilters(acct), 0);
    // The line ends after two fields. The fields it lacks get the defaults of a new record, and
    // texts are empty strings rather than null, down to the last action slot.
    spill(list_file(), "190\nOnly a name" + kSep + "1" + kSep + "\n");
    EXPECT_EQ(FilterLoadFilters(acct), 1);
    FilterRecord* f = FilterListFirst(acct);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->description, "Only a name");
    EXPECT_EQ(f->enabled, 1);
    EXPECT_EQ(f->mask, 0);
    EXPECT_STREQ(f->expression, "");
    EXPECT_STREQ(f->action_text[5], "");
}

TEST_F(FilterListTest, OldFormatIsConvertedOnce)
{
    // Fields: description, in/out, move-or-copy, delete, forward, reply, hook, folder, area, text,
    // forward address, reply name, hook, bounce address, bounce flag. Empty fields included.
    std::string old = "140\n";
    // Ends every field with the separator, the last one included, and adds the line to the old
    // file's text.
    auto line = [&](std::initializer_list<std::string> fields) {
        for (const std::string& f : fields)
            old += f + kSep;
        old += "\n";
    };
    // The folder flag together with the delete flag means a move, so this line gives one action,
    // FILTER_ACT_MOVE to 105, and no separate delete.
    line({"Move reports", "0", "1", "1", "0", "0", "0", "105", "Subject:", "report", "", "", "", "", "0"});
    // With the folder flag but no delete flag the folder action becomes code 14, not a move.
    line({"Everything", "1", "1", "0", "1", "1", "1", "7", "From:", "boss", "me@x.org", "Thanks", "*hook.cmd",
          "b@y.org", "1"});
    line({"Delete", "0", "0", "1", "0", "0", "1", "0", "To:", "x", "", "", "bg.cmd", "", "0"});
    // Written here in capitals, while list_file() uses small letters; the loader has to find the
    // file under either spelling.
    spill(store / "test0001.act" / "FILTERS.LST", old);
    ASSERT_EQ(FilterLoadFilters(acct), 1);
    FilterRecord* f = FilterListFirst(acct);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->description, "Move reports");
    EXPECT_EQ(f->enabled, 1);
    EXPECT_EQ(f->type, 0);
    // The old in/out field becomes a mask: 0 gives 1, and 1 gives 4 in the next filter.
    EXPECT_EQ(f->mask, 1);
    EXPECT_STREQ(f->area[0], "Subject:");
    EXPECT_STREQ(f->search[0], "report");
    EXPECT_EQ(f->action_code[0], FILTER_ACT_MOVE);
    EXPECT_EQ(f->action_number[0], 105);
    EXPECT_EQ(f->action_code[1], 0);
    FilterRecord* g = f->next;
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->mask, 4);
    // The converted actions have a fixed order: hook, reply, forward, bounce, and the folder
    // action last. The unused slot stays 0.
    int codes[] = {8, 10, 11, 12, 14, 0};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(g->action_code[i], codes[i]) << i;
    // The leading "*" of the old hook text is removed and selects code 8; a hook without it, such
    // as bg.cmd below, gets code 9.
    EXPECT_STREQ(g->action_text[0], "hook.cmd");
    EXPECT_STREQ(g->action_text[1], "Thanks");
    EXPECT_STREQ(g->action_text[2], "me@x.org");
    EXPECT_STREQ(g->action_text[3], "b@y.org");
    EXPECT_EQ(g->action_number[4], 7);
    FilterRecord* h = g->next;
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->action_code[0], 9);
    EXPECT_STREQ(h->action_text[0], "bg.cmd");
    EXPECT_EQ(h->action_code[1], 15);
    EXPECT_EQ(h->action_number[1], 0);
    // The copy holds the old file; the list file now has the current format.
    EXPECT_EQ(slurp(store / "test0001.act" / "FILTERS.15X"), old);
    std::string now = slurp(store / "test0001.act" / "FILTERS.LST");
    // A search backwards from position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(now.rfind("190\r\n", 0), 0u) << now;
    // Reading the converted file again must give the same three filters, neither lost nor doubled.
    reload();
    EXPECT_EQ(acct->filters.count, 3);
}

TEST_F(FilterListTest, FailedWriteKeepsOldFile)
{
    FilterListAppend(acct, make("kept"));
    ASSERT_EQ(filter_save(acct), 1);
    std::string before = disk();
    FilterListAppend(acct, make("lost"));
    // From here on writes fail as on a full disk. The save must report 0 and leave the previous
    // file complete, though the list in memory already holds both filters.
    PlatTestSetDiskFull(true, 0);
    EXPECT_EQ(filter_save(acct), 0);
    // Switched off before the remaining checks, since the setting is not tied to this account and
    // would affect later writes.
    PlatTestSetDiskFull(false, 0);
    EXPECT_EQ(disk(), before);
    EXPECT_NE(log_text().find("filter_save"), std::string::npos);
}

TEST_F(FilterListTest, SaveThreadWrites)
{
    FilterListAppend(acct, make("threaded"));
    FilterSaveFilters(acct);
    // The save runs on another thread, so the file is polled for at most 500 * 10 ms, about 5
    // seconds. If the text never appears, the last check fails instead of the test hanging.
    for (int i = 0; i < 500 && disk().find("threaded") == std::string::npos; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The writer takes the filter mutex: once it can be taken, the file is complete.
    MutexAcquire(acct->filters.mutex, -1);
    MutexRelease(acct->filters.mutex);
    EXPECT_NE(disk().find("threaded"), std::string::npos);
}

TEST_F(FilterListTest, LineEndEscapes)
{
    // The stored literals are split before "b" because a hex escape takes in all hex digits that
    // follow it, and b is one.
    struct Case
    {
        std::string text, stored;
    } cases[] = {
        {"a\nb", "a\xE2" "b"},
        {"a\r\nb", "a\xE3\xE2" "b"},
        {"\xE2\x80\x99", "\xE2\x80\x99"},       // ’ stays
        {"\xE2\x82\xAC\n", "\xE2\x82\xAC\xE2"}, // € then a line feed
        {"\xE3\x81\x82", "\xE3\x81\x82"},       // あ stays
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(filter_escape_line_ends(c.text.c_str(), 2048), c.stored);
        // The way back looks at the next byte: in a, E3, E2, b neither marker is followed by a
        // continuation byte, so they become CR and LF. A marker at the very end, as after the euro
        // sign, is a line end too.
        EXPECT_EQ(filter_unescape_line_ends(c.stored.data(), c.stored.size()), c.text);
    }
    // A cut never splits a UTF-8 character.
    EXPECT_EQ(filter_escape_line_ends("ab\xE2\x82\xAC", 4), "ab");
}
