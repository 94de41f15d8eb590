// The address book store: files byte for byte, round trips, ids, backups, member file paths,
// the loader thread and index upkeep.
#include <atomic>
#include <map>
#include <thread>

#include "addr_fixture.h"
#include "address/addrbook_internal.h"
#include "core/utils_str.h"

namespace {

// S and E are separate strings joined with +, because a C++ hex escape runs on through any hex
// digits after it: "\xDEbee" in one literal would not be the field end followed by bee.
const std::string S = "\xDE"; // field end
// Stands in a line where a field holds nothing; splitting the line turns it back into "".
const std::string E = "\xE1"; // empty field

// Every mark is followed by its own field end, so the result fits straight between other fields:
// empties(2) is mark, end, mark, end. A count of 0 gives "".
std::string empties(int n)
{
    std::string s;
    for (int i = 0; i < n; i++)
        s += E + S;
    return s;
}

// Every string, the type, the pop-up flag and the used slots of an entry, for comparisons.
std::string describe(const AddrEntry* e)
{
    // None of the entry's strings may be null, because a std::string is built from each one.
    std::string s = std::to_string(e->type) + "|" + std::to_string(e->popup);
    for (auto field : addr_entry_strings)
        s += "|" + std::string(e->*field);
    s += "|ids";
    // A slot holding -1 is free and is skipped. Slot numbers are printed beside the book ids, so
    // the same books in other slots compare unequal: book 1 in slot 0 and book 2 in slot 1 give
    // "|ids:0=1:1=2|count 2".
    for (int i = 0; i < ADDR_SLOTS; i++)
        if (e->book_ids[i] != -1)
            s += ":" + std::to_string(i) + "=" + std::to_string(e->book_ids[i]);
    return s + "|count " + std::to_string(e->book_count);
}

// A map makes the comparison independent of list order, which a save and reload can change: ann,
// bob, ANN come back as ann, ANN, bob. The type is part of the key, so a group and a person with
// equal alias and email stay apart. Entries equal in all three parts would overwrite each other
// here.
std::map<std::string, std::string> store_by_alias_and_email()
{
    std::map<std::string, std::string> m;
    for (AddrEntry* e = g_addr.first; e; e = e->next)
        m[std::string(e->alias) + "/" + e->email + "/" + std::to_string(e->type)] = describe(e);
    return m;
}

// The aliases come out in the order of the book's own alias tree, so an expected vector checks
// sorting as well as membership. The list opened on the tree has to be closed again; the returned
// strings are copies and outlive the entries.
std::vector<std::string> book_members(const AddrBook* b)
{
    std::vector<std::string> out;
    RbtList* l = rbt_open_list(b->by_alias);
    while (auto* e = static_cast<AddrEntry*>(rbt_read_list(l)))
        out.push_back(e->alias);
    rbt_close_list(l);
    return out;
}

// Files a book under an id the test picks, rather than one the store hands out. The id also goes
// into the store's id set, since that set decides which ids count as free; without it a later book
// could be given the same id.
AddrBook* add_book(const char* name, int id, int order = 0, int type = 0)
{
    AddrBook* b = addr_book_alloc(name, id);
    b->sort_order = order;
    b->sort_type = type;
    addr_book_append(b);
    set_insert(g_addr.ids, id);
    return b;
}

} // namespace

class AddrBookTest : public AddrTest
{
protected:
    // Writes addr.db, group.db and books.db from the store in memory. The three saves are separate
    // calls, so a test can also run one of them alone.
    void SaveAll()
    {
        AddrSaveAddresses(nullptr);
        AddrSaveGroups(nullptr);
        AddrSaveBooks(nullptr);
    }

    // AddrClose empties the store without saving it, so whatever is found afterwards was read from
    // the files. addrbook_init loads on the calling thread, which means the store is filled when
    // this returns.
    void Reload()
    {
        AddrClose();
        addrbook_init(nullptr);
    }
};

TEST_F(AddrBookTest, AddrBookRoundTripKeepsBooksEntriesGroupsAndBytes)
{
    addrbook_init(nullptr); // no files yet: empty store, group.db and books.db created empty
    EXPECT_EQ(g_addr.count, 0);
    EXPECT_TRUE(fs::exists(tools / "group.db"));
    EXPECT_TRUE(fs::exists(tools / "books.db"));

    add_book("Work", 5, 1, 2);
    // The books are added in neither name nor id order, so the order seen in books.db has to come
    // from the save. The lower-case name must still sort between Clubs and Work.
    add_book("family", 1, 0, 1);
    add_book("Clubs", 2, 0, 0);

    // The notes hold CR LF, a lone CR and a lone LF, and also a UTF-8 dash and euro sign. Both of
    // those characters start with byte E2, which is also the byte a line feed is stored as, so
    // loading has to tell the two uses apart.
    AddrEntry* ann = make_entry("ann", "Ann Lee", "ann@x.org");
    set(ann, &AddrEntry::notes, "line 1\r\nline 2\rlone cr\nlone lf \xE2\x80\x93 dash \xE2\x82\xAC");
    set(ann, &AddrEntry::home_phone, "555-1");
    set(ann, &AddrEntry::bus_country, "Norway");
    set(ann, &AddrEntry::home_country, "Chile");
    AddrAddEntry(ann, 1, 46);
    ASSERT_EQ(AddrBookAddEntry(ann, 2, 1), 1); // shadow in Clubs, slot 1

    AddrEntry* bob = make_entry("bob", "Bob", "bob@y.org");
    bob->popup = 0;
    AddrAddEntry(bob, 5, 46);

    AddrEntry* ann2 = make_entry("ANN", "Ann Other", "ann2@x.org"); // same alias, other case
    AddrAddEntry(ann2, 5, 46);

    AddrEntry* loose = make_entry("loose", "Nobody's", "loose@z.org");
    AddrAddEntry(loose, -1, 46); // in no book: not written
    EXPECT_EQ(loose->book_count, 0);

    AddrEntry* g1 = make_group("friends", "Friends", {"ann", "bob@y.org"});
    set(g1, &AddrEntry::notes, "x"); // one-character description
    AddrAddEntry(g1, 2, 47);
    AddrEntry* g2 = make_group("team", "The Team", {"bob"});
    AddrAddEntry(g2, -1, 47); // a group is written whether or not a book holds it

    SaveAll();

    // books.db in book-name order, no empty-field marks.
    EXPECT_EQ(slurp(tools / "books.db"), "Clubs" + S + "0" + S + "0" + S + "2" + S + "\r\n" + "family" + S + "0" + S +
                                             "1" + S + "1" + S + "\r\n" + "Work" + S + "1" + S + "2" + S + "5" + S +
                                             "\r\n");
    // group.db in entry-list order.
    EXPECT_EQ(slurp(tools / "group.db"), "1" + S + "friends" + S + "Friends" + S + "x" + S + (groups / "friends.grp").string() +
                                             S + "2" + S + "\r\n" + "1" + S + "team" + S + "The Team" + S + E + S +
                                             (groups / "team.grp").string() + S + E + S + "\r\n");
    // addr.db in entry-index order (alias, then entry id), entries in no book left out.
    std::string ann_line = "ann@x.org" + S + "ann" + S + "Ann Lee" + S + "1" + S + empties(7) + "555-1" + S + empties(10) +
                           "line 1\xE3\xE2line 2\xE3lone cr\xE2lone lf \xE2\x80\x93 dash \xE2\x82\xAC" + S + "1;2" + S +
                           "Chile" + S + "Norway" + S + "0" + S + "\r\n";
    // Fields 1 to 4 are email, alias, name and pop-up flag. The 18 empties are fields 5 to 22,
    // then come notes (23), book ids (24), home country (25), business country (26) and a number
    // (27). In ann_line the same 18 are 7 empties, the home phone and 10 empties.
    std::string ann2_line = "ann2@x.org" + S + "ANN" + S + "Ann Other" + S + "1" + S + empties(18) + E + S + "5" + S +
                            empties(2) + "0" + S + "\r\n";
    std::string bob_line =
        "bob@y.org" + S + "bob" + S + "Bob" + S + "0" + S + empties(18) + E + S + "5" + S + empties(2) + "0" + S + "\r\n";
    std::string addr_db = slurp(tools / "addr.db");
    EXPECT_EQ(addr_db, ann_line + ann2_line + bob_line);
    // There was no addr.db before this save, so there was nothing to copy.
    EXPECT_FALSE(fs::exists(tools / "addr.bkp"));

    // Taken before the reload, which frees the entries. The strings in the map are copies.
    auto before = store_by_alias_and_email();
    // This entry is in the store but was not written, so it has to leave the expected set.
    before.erase("loose/loose@z.org/0");
    std::string books_db = slurp(tools / "books.db"), group_db = slurp(tools / "group.db");

    Reload();

    EXPECT_EQ(store_by_alias_and_email(), before);
    // The two ann entries, bob and the two groups.
    EXPECT_EQ(g_addr.count, 5);
    EXPECT_EQ(addr_find_alias("LOOSE"), nullptr);
    // The alias index keeps the first loaded of two equal aliases.
    AddrEntry* first_ann = addr_find_alias("Ann");
    ASSERT_NE(first_ann, nullptr);
    EXPECT_STREQ(first_ann->email, "ann@x.org");
    AddrBook* work = addr_find_book_name("WORK");
    ASSERT_NE(work, nullptr);
    EXPECT_EQ(work->id, 5);
    EXPECT_EQ(work->sort_order, 1);
    EXPECT_EQ(work->sort_type, 2);
    EXPECT_EQ(book_members(work), (std::vector<std::string>{"ANN", "bob"}));
    EXPECT_EQ(book_members(AddrFindBook(2)), (std::vector<std::string>{"ann", "friends"}));
    EXPECT_EQ(book_members(AddrFindBook(1)), (std::vector<std::string>{"ann"}));
    AddrEntry* g = addr_find_alias("friends");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->type, ADDR_TYPE_GROUP);
    EXPECT_STREQ(g->notes, "x");

    // Saving what was loaded gives the same bytes.
    SaveAll();
    // Had loading changed an escape, a slot or the order of equal aliases, the second save would
    // differ from the first.
    EXPECT_EQ(slurp(tools / "addr.db"), addr_db);
    EXPECT_EQ(slurp(tools / "books.db"), books_db);
    EXPECT_EQ(slurp(tools / "group.db"), group_db);
}

TEST_F(AddrBookTest, AddrBookLoadReadsFieldsAsTheTokenizerSplitsThem)
{
    write_file(tools / "addr.db",
               // ids: 0 and non-numbers fill no slot; blanks and a leading quoted stretch go
               "a@x" + S + "  \"al\"ias " + S + "A" + S + "7" + S + empties(18) + E + S + "0;3;x;4" + S + empties(2) +
                   "9" + S + "\r\n" +
                   // too few fields: what was read stays, the entry is filed
                   "b@x" + S + "bee" + S + "\r\n" +
                   // field 27 without its end mark
                   "c@x" + S + "cee" + S + "C" + S + "0" + S + empties(18) + E + S + "1" + S + empties(2) + "12\r\n");
    write_file(tools / "group.db", "0" + S + "grp" + S + "Group" + S + E + S + "g.grp" + S + "-4;0;2" + S + "\r\n" +
                                       "1" + S + "short" + S + "\r\n");
    write_file(tools / "books.db", "One" + S + "0" + S + "0" + S + "1" + S + "\n" + "no fields at all\n");
    addrbook_init(nullptr);

    AddrEntry* a = addr_find_email("a@x");
    ASSERT_NE(a, nullptr);
    // The field was stored as two blanks, "al" in quotes, ias and a blank. The quotes go but the
    // text between them stays.
    EXPECT_STREQ(a->alias, "alias");
    // The stored 7 becomes 1, so the flag is reduced to 0 or 1 on loading.
    EXPECT_EQ(a->popup, 1);
    // Of "0;3;x;4" just 3 and 4 count, and they move up into slots 0 and 1 with no gaps for the
    // skipped parts.
    EXPECT_EQ(a->book_count, 2);
    EXPECT_EQ(a->book_ids[0], 3);
    EXPECT_EQ(a->book_ids[1], 4);
    EXPECT_EQ(a->reserved, 9);
    AddrEntry* b = addr_find_email("b@x");
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b->alias, "bee");
    EXPECT_STREQ(b->real_name, "");
    AddrEntry* c = addr_find_alias("cee");
    ASSERT_NE(c, nullptr);
    // The last field is accepted without its end mark, and the CR LF behind the 12 does not spoil
    // the number.
    EXPECT_EQ(c->reserved, 12);
    EXPECT_EQ(c->popup, 0);
    AddrEntry* grp = addr_find_alias("grp");
    ASSERT_NE(grp, nullptr);
    EXPECT_EQ(grp->popup, 0);
    EXPECT_EQ(grp->book_count, 1); // negative and 0 fill no slot
    EXPECT_EQ(grp->book_ids[0], 2);
    AddrEntry* sh = addr_find_alias("short");
    ASSERT_NE(sh, nullptr);
    // The type comes from the file the line was read from, so even a group line cut short after
    // its alias is filed as a group, with an empty member file.
    EXPECT_EQ(sh->type, ADDR_TYPE_GROUP);
    EXPECT_STREQ(sh->member_file, "");
    // A book line whose fields cannot be split keeps its provisional id and gets a name.
    int books = 0;
    for (AddrBook* bk = g_addr.first_book; bk; bk = bk->next)
    {
        books++;
        EXPECT_NE(bk->name, nullptr);
    }
    EXPECT_EQ(books, 2);
    EXPECT_NE(addr_find_book_name("Book 1"), nullptr);
    std::string log = log_text();
    // The second line gave two fields, so the split for field 3 is the one reported.
    EXPECT_NE(log.find("AddrLoadAddresses: Failed to parse input. count [2], fld [3] rc [2]."), std::string::npos) << log;
    EXPECT_NE(log.find("AddrLoadBooks: Failed to parse input. fld [1] rc [2]"), std::string::npos);
    EXPECT_NE(log.find("AddrLoadAddresses: addr count [3]"), std::string::npos);
}

TEST(AddrBookSplit, AddrBookSplitsFieldsAsTheStringPairTokenizer)
{
    // The loader's own splitter against the tokenizer, over random lines of the bytes that matter.
    const char alphabet[] = {'a', 'b', ' ', '\t', '"', '\\', '\xDE', '\xE1', '\n', 'z'};
    StrPair* pair = StrPairCreate(0, 0, 0);
    ASSERT_NE(pair, nullptr);
    // A fixed seed gives the same lines on each run, so a failure can be repeated. The unsigned
    // arithmetic wraps by definition, and the shift by 16 drops the low bits, which repeat after
    // short periods in this kind of generator.
    unsigned seed = 12345;
    for (int round = 0; round < 20000; round++)
    {
        std::string text;
        int len = static_cast<int>((seed = seed * 1103515245 + 12345) >> 16) % 24;
        for (int i = 0; i < len; i++)
            text += alphabet[((seed = seed * 1103515245 + 12345) >> 16) % sizeof alphabet];
        // The preset values show whether a failed split leaves its output untouched, which the
        // last assertion in the loop relies on for the left part.
        std::string left = "old", right = "old";
        int rc = addr_field_split(text, &left, &right);
        StrPairReset(pair);
        int expect = StrPairSplit(pair, text.c_str(), '\xDE');
        ASSERT_EQ(rc, expect) << text;
        if (rc == 0)
        {
            ASSERT_EQ(left, StrPairLeft(pair)) << text;
            ASSERT_EQ(right, StrPairRight(pair)) << text;
        }
        else
            ASSERT_EQ(left, "old");
    }
    StrPairFree(pair);
}

TEST(AddrBookSplit, AddrBookSplitsWholeLinesAsRepeatedTokenizerSplits)
{
    // The field end is listed twice, giving it 2 chances in 9 per byte, so that more lines reach
    // several fields and some run past the limit of 6.
    const char alphabet[] = {'a', ' ', '"', '\\', '\xDE', '\xDE', '\xE1', '\n', '\t'};
    StrPair* pair = StrPairCreate(0, 0, 0);
    unsigned seed = 777;
    for (int round = 0; round < 20000; round++)
    {
        std::string line;
        int len = static_cast<int>((seed = seed * 1103515245 + 12345) >> 16) % 40;
        for (int i = 0; i < len; i++)
            line += alphabet[((seed = seed * 1103515245 + 12345) >> 16) % sizeof alphabet];
        std::vector<std::string> got;
        // The vector gets one element more than the returned count: the fields, then the unsplit
        // rest of the line. A line that fails at once gives 0 and a single element.
        int n = addr_split_fields(line.c_str(), 6, &got);
        std::vector<std::string> expect;
        std::string rest = line;
        int m = 0;
        for (; m < 6; m++)
        {
            if (StrPairSplit(pair, rest.c_str(), '\xDE') != 0)
                break;
            std::string left = StrPairLeft(pair);
            // Just a field made up of the lone mark becomes empty; a mark among other bytes stays
            // as it is, and so does one in the rest.
            expect.push_back(left == "\xE1" ? "" : left);
            rest = StrPairRight(pair);
        }
        expect.push_back(rest);
        ASSERT_EQ(n, m) << line;
        ASSERT_EQ(got, expect) << line;
    }
    StrPairFree(pair);
}

TEST_F(AddrBookTest, AddrBookOutOfRangeIdsGetTheLowestFreeId)
{
    struct Case
    {
        std::vector<int> used;
        int bad;
        int expect;
    } cases[] = {
        {{1, 2, 3}, 300, 4}, {{2, 3}, 300, 4}, {{}, 300, 1}, {{1, 2, 5}, -4, 3}, {{0}, 257, 1},
    };
    // The search starts at the smallest id in use, not at 1: after 2 and 3 the answer is 4
    // although 1 is free. After 1, 2, 5 it is the gap at 3, and an empty set gives 1. Both ends of
    // 0..256 are valid, so 257 is the first id too high.
    for (const Case& c : cases)
    {
        std::string db;
        for (int id : c.used)
            db += "b" + std::to_string(id) + S + "0" + S + "0" + S + std::to_string(id) + S + "\n";
        db += "bad" + S + "0" + S + "0" + S + std::to_string(c.bad) + S + "\n";
        write_file(tools / "books.db", db);
        addrbook_init(nullptr);
        AddrBook* bad = addr_find_book_name("bad");
        ASSERT_NE(bad, nullptr);
        EXPECT_EQ(bad->id, c.expect) << "bad id " << c.bad << " after " << c.used.size() << " ids";
        // Without this the ids of one case would still be taken in the next.
        AddrClose();
    }
    std::string log = log_text();
    EXPECT_NE(log.find("AddrLoadBooks: Book ID [300] out of range [0..256]"), std::string::npos);
    EXPECT_NE(log.find("AddrLoadBooks: Book ID [-4] out of range [0..256]"), std::string::npos);
}

TEST_F(AddrBookTest, AddrBookIdSetGrowsSortsAndRemoves)
{
    AddrIdSet* set = addr_idset_create();
    ASSERT_NE(set, nullptr);
    // Asking for a free id also takes it. The 1 is now in the set, which is why the 38 inserts
    // below (40 down to 3) bring the count to 39.
    EXPECT_EQ(set_next_free(set), 1);
    // The values arrive in falling order, so the set has to sort them itself and grow on the way.
    for (int v = 40; v > 2; v--)
        EXPECT_EQ(set_insert(set, v), v);
    EXPECT_EQ(set_insert(set, 7), 7); // present: no second copy
    EXPECT_EQ(set->count, 39);
    EXPECT_GE(set->capacity, 39);
    EXPECT_EQ(set_next_free(set), 2); // first gap above the smallest id: 1 .. 3
    EXPECT_EQ(set_next_free(set), 41);
    EXPECT_EQ(set_remove(set, 10), 1);
    EXPECT_EQ(set_remove(set, 10), 0);
    EXPECT_EQ(set_next_free(set), 10);
    addr_idset_free(set);
}

TEST_F(AddrBookTest, AddrBookSlotsAndMembership)
{
    addrbook_init(nullptr);
    add_book("A", 1);
    add_book("B", 2);
    AddrEntry* e = make_entry("e", "E", "e@x");
    // Book -1 means no book: no slot is used and the result is 0.
    EXPECT_EQ(AddrBookAddEntry(e, -1, 0), 0);
    AddrAddEntry(e, 2, 46);
    EXPECT_EQ(AddrBookAddEntry(e, 1, 1), 1);
    EXPECT_EQ(AddrBookAddEntry(e, 77, 1), 1); // no such book: the id is kept all the same
    int slot = 9;
    EXPECT_EQ(AddrEntryInBook(e, 2, &slot), 1);
    EXPECT_EQ(slot, 0);
    // The result is the position among the used slots, counted from 1, and the slot index comes
    // back through the pointer. They differ by one here because there is no free slot in front.
    EXPECT_EQ(AddrEntryInBook(e, 1, &slot), 2);
    EXPECT_EQ(slot, 1);
    EXPECT_EQ(AddrEntryInBook(e, 3, &slot), 0);
    EXPECT_EQ(slot, -1);
    EXPECT_EQ(book_members(AddrFindBook(1)), std::vector<std::string>{"e"});

    EXPECT_EQ(AddrBookRemoveEntry(e, 1), 1);
    EXPECT_EQ(AddrBookRemoveEntry(e, 1), 0);
    EXPECT_TRUE(book_members(AddrFindBook(1)).empty());
    EXPECT_EQ(e->book_count, 2);
    // Slot 1 is free now, so slot 2 is the second used one: the result stays 2 while the index is
    // 2. Code that needs the index must take it from the pointer, not work it out from the result.
    EXPECT_EQ(AddrEntryInBook(e, 77, &slot), 2); // found past the freed slot 1
    EXPECT_EQ(slot, 2);

    // Ids 100 and up belong to no book, but they use up slots like real ones, so the next add
    // finds none free.
    for (int i = 0; i < ADDR_SLOTS; i++)
        if (e->book_ids[i] == -1)
            AddrBookAddEntry(e, 100 + i, 0);
    EXPECT_EQ(e->book_count, ADDR_SLOTS);
    EXPECT_EQ(AddrBookAddEntry(e, 1, 0), 0); // no free slot
}

TEST_F(AddrBookTest, AddrBookBackupIsMadeKeptAndRemovedAsTheSaveSays)
{
    addrbook_init(nullptr);
    add_book("A", 1);
    AddrAddEntry(make_entry("e", "E", "e@x"), 1, 46);

    // No addr.db yet: nothing to back up.
    AddrSaveAddresses(nullptr);
    EXPECT_FALSE(fs::exists(tools / "addr.bkp"));
    std::string saved = slurp(tools / "addr.db");

    // A backup that exists stays as it is.
    write_file(tools / "addr.bkp", "old backup");
    AddrAddEntry(make_entry("f", "F", "f@x"), 1, 46);
    AddrSaveAddresses(nullptr);
    // A backup already there may hold older data worth keeping, so a save neither overwrites it
    // nor deletes it afterwards.
    EXPECT_EQ(slurp(tools / "addr.bkp"), "old backup");
    EXPECT_NE(slurp(tools / "addr.db"), saved);
    fs::remove(tools / "addr.bkp");

    // A save made its own backup: gone after success.
    AddrSaveAddresses(nullptr);
    EXPECT_FALSE(fs::exists(tools / "addr.bkp"));

    // A rewrite that fails keeps the old file.
    saved = slurp(tools / "addr.db");
    AddrAddEntry(make_entry("g", "G", "g@x"), 1, 46);
    // The switch is put back right after the save, so the later file writes in this test work
    // again.
    PlatTestSetDiskFull(true, 0);
    AddrSaveAddresses(nullptr);
    PlatTestSetDiskFull(false, 0);
    EXPECT_EQ(slurp(tools / "addr.db"), saved);

    // At load a backup is only noted.
    write_file(tools / "addr.bkp", "left over");
    AddrClose();
    addrbook_init(nullptr);
    // The entries e and f; g was added before the failed save and was in memory alone, so closing
    // the store lost it.
    EXPECT_EQ(g_addr.count, 2);
    std::string log = log_text();
    char* bkp = FileDirMakePath(FDK_TOOLS, nullptr, nullptr, "addr.bkp");
    EXPECT_NE(log.find("AddrLoadAddresses: An address backup exists [" + std::string(bkp) + "]"),
              std::string::npos)
        << log;
    free(bkp);
}

TEST_F(AddrBookTest, AddrBookMemberFilePathsStayInTheGroupsDirectory)
{
    addrbook_init(nullptr);
    write_file(store / "outside.grp", "secret@x\n");
    const std::string gdir = groups.string();
    struct Case
    {
        std::string stored;
        std::string expect; // "" refused
    } cases[] = {
        {gdir + "/a.grp", gdir + "/a.grp"},
        {"b.grp", gdir + "/b.grp"},
        {"groups\\c.grp", gdir + "/c.grp"},            // relative to the tools directory
        {"D:\\MAIL\\TOOLS\\GROUPS\\d.grp", gdir + "/d.grp"}, // stored by the OS/2 program
        {(store / "outside.grp").string(), ""},
        {gdir + "/../../outside.grp", ""},
        {"..\\outside.grp", ""},
        {"/etc/passwd", ""},
        {gdir + "/..", ""},
        {"", ""},
    };
    for (const Case& c : cases)
    {
        AddrEntry* g = make_entry("g", "G", "");
        g->type = ADDR_TYPE_GROUP;
        set(g, &AddrEntry::member_file, c.stored.c_str());
        char buf[1024];
        EXPECT_EQ(AddrGroupFilePath(g, buf, sizeof buf), c.expect.empty() ? 0 : 1) << c.stored;
        // The buffer starts uninitialised, so this also checks that a refused path leaves an empty
        // string in it and not just a 0 result.
        EXPECT_EQ(std::string(buf), c.expect) << c.stored;
        g->type = ADDR_TYPE_ENTRY;
        AddrEntryFree(g);
    }

    // A group whose path lies outside: never read, never deleted, written back unchanged.
    AddrEntry* g = make_group("bad", "Bad", {});
    set(g, &AddrEntry::member_file, (store / "outside.grp").c_str());
    add_book("A", 1);
    AddrAddEntry(g, 1, 47);
    EXPECT_TRUE(take(AddrResolveList(0, "bad", nullptr, nullptr, 1)).empty());
    // The outside file does contain this address, so a result other than 0 would mean that it had
    // been opened.
    EXPECT_EQ(AddressLookup("secret@x", nullptr, ADDR_LOOKUP_ANY_GROUP), 0);
    AddrSaveGroups(nullptr);
    EXPECT_NE(slurp(tools / "group.db").find((store / "outside.grp").string() + S), std::string::npos);
    AddrEntryDelete(g);
    EXPECT_TRUE(fs::exists(store / "outside.grp"));

    // One inside is deleted with its group.
    AddrEntry* ok = make_group("ok", "OK", {"a@x"});
    AddrAddEntry(ok, 1, 47);
    ASSERT_TRUE(fs::exists(groups / "ok.grp"));
    AddrEntryDelete(ok);
    EXPECT_FALSE(fs::exists(groups / "ok.grp"));
}

TEST_F(AddrBookTest, AddrBookDeleteKeepsIndexesWhole)
{
    addrbook_init(nullptr);
    add_book("A", 1);
    // The first two entries differ just in letter case, so they share one key in the alias, email
    // and name indexes, and the earlier one holds it.
    AddrEntry* first = make_entry("dup", "Same Name", "same@x");
    AddrEntry* second = make_entry("DUP", "same name", "SAME@x");
    AddrEntry* third = make_entry("other", "Other", "other@x");
    AddrAddEntry(first, 1, 46);
    AddrAddEntry(second, 1, 46);
    AddrAddEntry(third, 1, 46);
    EXPECT_EQ(addr_find_alias("dup"), first);
    EXPECT_EQ(addr_find_email("same@X"), first);
    EXPECT_EQ(addr_find_name("SAME NAME"), first);

    EXPECT_EQ(AddrEntryDelete(first), 0);
    EXPECT_EQ(g_addr.count, 2);
    // Deleting the holder of a shared key has to hand the key to the remaining entry. If the key
    // were simply dropped, second would still be in the list but no lookup would find it.
    EXPECT_EQ(addr_find_alias("dup"), second);
    EXPECT_EQ(addr_find_email("same@x"), second);
    EXPECT_EQ(addr_find_name("same name"), second);
    EXPECT_EQ(book_members(AddrFindBook(1)), (std::vector<std::string>{"DUP", "other"}));

    EXPECT_EQ(AddrEntryDelete(third), 0); // the tail
    // The tail pointer must step back to the entry before. The add that follows links through it,
    // and a stale pointer would write into the deleted entry.
    EXPECT_EQ(g_addr.last, second);
    AddrAddEntry(make_entry("new", "New", "new@x"), 1, 46);
    EXPECT_EQ(g_addr.last->next, nullptr);
    // Three entries less two, plus the new one: the trees must agree with the list.
    EXPECT_EQ(rbt_count(g_addr.by_entry), 2);
    EXPECT_EQ(rbt_count(g_addr.by_id), 2);
}

TEST_F(AddrBookTest, AddrBookWindowRecordFunctionSeesNewEntries)
{
    addrbook_init(nullptr);
    // Static, because a lambda passed as a plain function pointer cannot capture a local. It is
    // cleared since it would keep its contents if the test ran twice in one process.
    static std::vector<std::pair<std::string, int>> seen;
    seen.clear();
    AddrSetWindowRecordFn([](AddrEntry* e, int icon) { seen.emplace_back(e->alias, icon); });
    AddrAddEntry(make_entry("w", "W", "w@x"), -1, 46);
    // The function is global to the store, so it is removed before the second add, which must go
    // unseen.
    AddrSetWindowRecordFn(nullptr);
    AddrAddEntry(make_entry("v", "V", "v@x"), -1, 46);
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, int>>{{"w", 46}}));
}

TEST_F(AddrBookTest, AddrBookLoaderThreadFillsTheStoreWhileOthersRead)
{
    std::string db;
    for (int i = 0; i < 3000; i++)
        db += "u" + std::to_string(i) + "@x" + S + "alias" + std::to_string(i) + S + "User " + std::to_string(i) + S +
              "1" + S + empties(18) + E + S + "1" + S + empties(2) + "0" + S + "\n";
    write_file(tools / "addr.db", db);
    write_file(tools / "books.db", "All" + S + "0" + S + "0" + S + "1" + S + "\n");

    std::atomic<bool> stop{false};
    std::atomic<int> lookups{0};
    std::vector<std::thread> readers;
    // The readers start before the loader, so their lookups can meet an empty, a half-filled and a
    // full store. The thread number is captured by value because the loop changes t; the rest is
    // shared by reference.
    for (int t = 0; t < 3; t++)
        readers.emplace_back([&, t] {
            while (!stop)
            {
                AddrIsKnown("u1@x", ADDR_KNOWN_EMAIL);
                take(AddrResolveList(0, t == 0 ? "alias2" : "User 7", nullptr, nullptr, 1));
                std::vector<std::string> lines;
                addr_complete_lines("alias1", &lines);
                lookups++;
            }
        });
    AddrInit();
    // DosWaitThread takes the address of a TID, so the loader's id is copied into a local. The
    // wait ends when the thread does, and the counts below are final from then on.
    TID tid = static_cast<TID>(g_addr.loader_tid);
    ASSERT_GT(tid, 0u);
    DosWaitThread(&tid, DCWW_WAIT);
    // Holds the test until the readers have done ten rounds between them, so that it cannot pass
    // without their having run.
    while (lookups < 10)
        std::this_thread::yield();
    stop = true;
    // The threads use locals of this test by reference, so they must end before it returns.
    for (auto& r : readers)
        r.join();
    EXPECT_EQ(g_addr.count, 3000);
    EXPECT_EQ(AddrIsKnown("u2999@x", ADDR_KNOWN_EMAIL), 1);
    EXPECT_EQ(rbt_count(AddrFindBook(1)->by_alias), 3000);
    std::string log = log_text();
    EXPECT_NE(log.find("addrbook_init: end"), std::string::npos);
    EXPECT_NE(log.find("addrbook_book_address_load: count [1]"), std::string::npos);
}

TEST_F(AddrBookTest, AddrBookCloseStopsARunningLoader)
{
    std::string db;
    // A large file makes it likely that the loader is still at work when the store is closed.
    for (int i = 0; i < 20000; i++)
        db += "u" + std::to_string(i) + "@x" + S + "a" + std::to_string(i) + S + "U" + S + "1" + S + empties(18) + E + S +
              "1" + S + empties(2) + "0" + S + "\n";
    write_file(tools / "addr.db", db);
    AddrInit();
    AddrClose(); // waits for the loader, which stops early
    EXPECT_EQ(g_addr.count, 0);
    EXPECT_EQ(g_addr.first, nullptr);
    // Loads on this thread instead of a new one. Reaching the full 20000 shows that the earlier
    // request to stop does not carry over into the next load.
    addrbook_init(nullptr); // the store can be loaded again
    EXPECT_EQ(g_addr.count, 20000);
}
