// The address books' CSV file: the field reader, a book exported and imported into an empty
// store, a second import without updates, and a line of unknown kind.
#include <cstdio>

#include "addr_fixture.h"
#include "address/addrcsv.h"

namespace {

// The helpers pass CSV text through real files in the temporary store, since export and import
// work on an open FILE. The caller of those functions opens and closes it.
class AddrCsvTest : public AddrTest
{
protected:
    AddrBook* book(const char* name)
    {
        return AddrBookCreate(name, 0, 0);
    }

    // The file is closed before it is read back, because buffered output may not have reached it
    // earlier.
    std::string export_text(int book_id)
    {
        fs::path p = store / "out.csv";
        FILE* f = std::fopen(p.c_str(), "wb");
        addr_csv_export(f, book_id);
        std::fclose(f);
        return slurp(p);
    }

    // Returns the importer's own result: 0 when the whole text was read, 1 when it stopped at a
    // line it did not know. The start of that line goes into bad if one is given.
    int import_text(const std::string& text, int book_id, int update, AddrCsvCounts* counts, std::string* bad = nullptr)
    {
        fs::path p = store / "in.csv";
        write_file(p, text);
        FILE* f = std::fopen(p.c_str(), "rb");
        int r = addr_csv_import(f, book_id, update, counts, bad);
        std::fclose(f);
        return r;
    }
};

TEST_F(AddrCsvTest, FieldReader)
{
    struct Case
    {
        const char* line;
        std::vector<std::string> fields;
    } cases[] = {
        {"\"a\"\"b\",next", {"a\"b", "next"}},
        {"\"x,y\",z", {"x,y", "z"}},
        {",\"\",last", {"", "", "last"}},
        {"\"\"", {"", ""}},
        {"bare\"q\"x,1", {"bareqx", "1"}},
    };
    for (const Case& c : cases)
    {
        // The position carries over from call to call and is moved past the comma, so repeated
        // calls walk along the line. In the fourth case the line is used up after one field, and a
        // further call still gives an empty string.
        size_t pos = 0;
        for (const std::string& want : c.fields)
        {
            char buf[64];
            addr_csv_field(c.line, &pos, buf, sizeof buf);
            EXPECT_EQ(buf, want) << c.line;
        }
    }
    // A field longer than its buffer is cut; the rest reads as the next field.
    size_t pos = 0;
    char small[4];
    // Three characters and the terminator fill the buffer, and the position stays on the d. The
    // second call therefore returns def, so a cut field shifts the ones after it.
    addr_csv_field("abcdef,g", &pos, small, sizeof small);
    EXPECT_STREQ(small, "abc");
    addr_csv_field("abcdef,g", &pos, small, sizeof small);
    EXPECT_STREQ(small, "def");
}

TEST_F(AddrCsvTest, ExportedBookImportsIntoAnEmptyStoreWithEveryValue)
{
    AddrBook* b = book("Friends");
    AddrEntry* e = make_entry("ann", "Ann \"Nan\" Lee", "ann@example.org");
    // The number gives every filled field its own value, so two swapped columns would show. The
    // comma in each value makes quoting necessary.
    int i = 0;
    for (auto field : addr_entry_strings)
        if (field != &AddrEntry::alias && field != &AddrEntry::real_name && field != &AddrEntry::email &&
            field != &AddrEntry::notes && field != &AddrEntry::member_file)
            set(e, field, ("v" + std::to_string(i++) + ",x").c_str());
    set(e, &AddrEntry::notes, "line one\r\nline \"two\", end");
    // New entries start with the flag at 1, so 0 shows that it is really carried through the file.
    e->popup = 0;
    AddrAddEntry(e, b->id, 46);
    AddrEntry* g = make_group("team", "The Team", {"ann", "bob@example.org", "Friends"});
    AddrAddEntry(g, b->id, 47);

    std::string text = export_text(b->id);
    // The members form one CSV field, each in quotes and parted by semicolons.
    EXPECT_NE(text.find("Grp,\"ann\";\"bob@example.org\";\"Friends\",\"team\",\"The Team\",1,"), std::string::npos) << text;
    // The line break in the notes is stored as two bytes, which keeps the record on one line;
    // quotes inside are doubled.
    EXPECT_NE(text.find("\"line one\xE3\xE2line \"\"two\"\", end\"\n"), std::string::npos) << text;

    // A fresh store: the same values come back.
    std::vector<std::string> before;
    // Copied as strings now, because closing the store frees the entry.
    for (auto field : addr_entry_strings)
        if (field != &AddrEntry::member_file)
            before.push_back(e->*field);
    AddrClose();
    AddrBook* fresh = book("Imported");
    AddrCsvCounts counts;
    ASSERT_EQ(import_text(text, fresh->id, 1, &counts), 0);
    EXPECT_EQ(counts.read, 2);
    EXPECT_EQ(counts.added, 2);
    AddrEntry* back = addr_find_email("ann@example.org");
    ASSERT_NE(back, nullptr);
    std::vector<std::string> after;
    for (auto field : addr_entry_strings)
        if (field != &AddrEntry::member_file)
            after.push_back(back->*field);
    EXPECT_EQ(after, before);
    EXPECT_EQ(back->popup, 0);
    EXPECT_EQ(AddrEntryInBook(back, fresh->id, nullptr), 1);
    AddrEntry* team = addr_find_alias("team");
    ASSERT_NE(team, nullptr);
    EXPECT_EQ(team->type, ADDR_TYPE_GROUP);
    EXPECT_STREQ(team->real_name, "The Team");
    char path[1024];
    ASSERT_TRUE(AddrGroupFilePath(team, path, sizeof path));
    EXPECT_EQ(slurp(path), "ann\r\nbob@example.org\r\nFriends\r\n"); // member files keep CR LF lines
}

TEST_F(AddrCsvTest, SecondImportWithoutUpdatesAddsNothing)
{
    AddrBook* b = book("B");
    const std::string text = "Adr,\"a@example.org\",\"a\",\"A\",1,,,,,,,,,,,,,,,,,,,,,\n"
                             "Adr,\"b@example.org\",\"b\",\"B\",0,,,,,,,,,,,,,,,,,,,,,\"note\"\n";
    AddrCsvCounts first, second;
    ASSERT_EQ(import_text(text, b->id, 0, &first), 0);
    EXPECT_EQ(first.added, 2);
    ASSERT_EQ(import_text(text, b->id, 0, &second), 0);
    EXPECT_EQ(second.read, 2);
    // An existing entry counts as matched when updates are off, and nothing in it changes.
    EXPECT_EQ(second.matched, 2);
    EXPECT_EQ(second.added + second.updated, 0);
    EXPECT_EQ(g_addr.count, 2);
    // With updates the values are replaced in place.
    AddrCsvCounts third;
    // The address differs in case and the alias is new, so the match can come just from the email,
    // compared without case.
    ASSERT_EQ(import_text("Adr,\"B@example.org\",\"bee\",\"Bee\",1,,,,,,,,,,,,,,,,,,,,,\n", b->id, 1, &third), 0);
    EXPECT_EQ(third.updated, 1);
    EXPECT_NE(addr_find_alias("bee"), nullptr);
    // The old alias must leave the index when it is replaced, or a lookup would still lead to the
    // renamed entry.
    EXPECT_EQ(addr_find_alias("b"), nullptr);
}

TEST_F(AddrCsvTest, LineOfUnknownKindStopsTheImport)
{
    AddrBook* b = book("B");
    AddrCsvCounts counts;
    std::string bad;
    EXPECT_EQ(import_text("Adr,\"a@example.org\",\"a\",\"A\",1\nXyzzy,1\nAdr,\"c@example.org\",\"c\",\"C\",1\n", b->id, 0,
                          &counts, &bad),
              1);
    // The first four characters of the line are reported.
    EXPECT_EQ(bad, "Xyzz");
    // The import is not undone: the entry before the bad line stays, and the line after it is not
    // read.
    EXPECT_EQ(counts.added, 1);
    EXPECT_EQ(addr_find_email("c@example.org"), nullptr);
}

} // namespace
