// vCards: an entry written and read back (by a plain line reader of the test and by the
// client's own reader), the NAME value from the real name, the properties of received cards,
// the file name made of a received real name, and a card's key handed to the keyring.
#include <cstdio>
#include <map>

#include "addr_fixture.h"
#include "address/vcard.h"

namespace {

// Gives the card tests a temporary folder of their own under the store and a way to read a card
// from plain text. Cards are written by VCardExport and read by VCardReadFile.
class VCardTest : public AddrTest
{
protected:
    fs::path temp;
    void SetUp() override
    {
        AddrTest::SetUp();
        temp = store / "temp";
        fs::create_directories(temp);
        // VCardExport writes its files to this folder, as does the reader when it hands over a
        // key, so the tests can check where they end up.
        FileDirSetKindDir(FDK_TEMP, temp.c_str());
    }
    void TearDown() override
    {
        // The key functions and the folder setting outlast the test object, so both are put back
        // before the next test runs.
        VCardSetKeyFns(nullptr, nullptr);
        FileDirSetKindDir(FDK_TEMP, nullptr);
        AddrTest::TearDown();
    }

    // Writes the text to a file and reads it through the client's reader. The entry belongs to the
    // caller, who checks it for null and frees it.
    AddrEntry* read_card(const std::string& text)
    {
        fs::path p = store / "in.vcf";
        write_file(p, text);
        int opened = 0;
        AddrEntry* e = VCardReadFile(p.c_str(), &opened);
        EXPECT_EQ(opened, 1);
        return e;
    }
};

// The card's lines (CR LF ended) as property name with parameters -> value.
std::multimap<std::string, std::string> plain_lines(const std::string& text, bool* crlf)
{
    std::multimap<std::string, std::string> out;
    *crlf = true;
    size_t start = 0, at;
    // Only lines that end in LF are taken; text after the last LF is left out.
    while ((at = text.find('\n', start)) != std::string::npos)
    {
        if (at == 0 || text[at - 1] != '\r')
            *crlf = false;
        std::string line = text.substr(start, at - start - 1);
        size_t colon = line.find(':');
        // A line without a colon, such as the continuation of a folded one, becomes a key with an
        // empty value, because substr up to npos takes the whole line.
        out.emplace(line.substr(0, colon), colon == std::string::npos ? "" : line.substr(colon + 1));
        start = at + 1;
    }
    return out;
}

TEST_F(VCardTest, ExportedCardReadsBackToTheSameEntry)
{
    // Four words in the name, so first, middle and last name and the suffix all get a value in
    // NAME.
    AddrEntry* e = make_entry("ann", "Ann B Cole Jr", "ann@example.org");
    set(e, &AddrEntry::home_city, "Oslo");
    set(e, &AddrEntry::bus_street, "1 Main St");
    set(e, &AddrEntry::bus_building, "Suite 5");
    set(e, &AddrEntry::home_phone, "111");
    set(e, &AddrEntry::bus_phone, "222");
    set(e, &AddrEntry::home_fax, "333");
    set(e, &AddrEntry::bus_fax, "444");
    set(e, &AddrEntry::title, "Chief");
    set(e, &AddrEntry::company, "Acme");
    char path[VCARD_PATH_MAX] = "";
    VCardExport(e, path);
    ASSERT_EQ(fs::path(path), temp / "Ann B Cole Jr.vcf");
    bool crlf = false;
    auto lines = plain_lines(slurp(path), &crlf);
    EXPECT_TRUE(crlf);
    EXPECT_EQ(lines.find("BEGIN")->second, "VCARD");
    EXPECT_EQ(lines.find("FN")->second, "Ann B Cole Jr");
    EXPECT_EQ(lines.find("NAME")->second, "Cole;Ann;B;;Jr");
    EXPECT_EQ(lines.find("ADR;HOME")->second, ";;;Oslo;;;");
    // The building goes in the first part of ADR and the street in the third; the city is the
    // fourth, as the home line shows.
    EXPECT_EQ(lines.find("ADR;WORK")->second, "Suite 5;;1 Main St;;;;");
    EXPECT_EQ(lines.count("LABEL;HOME;ENCODING=QUOTED-PRINTABLE;CHARSET=utf-8"), 1u);
    EXPECT_EQ(lines.find("TEL;WORK;FAX")->second, "444");
    EXPECT_EQ(lines.find("EMAIL;INTERNET")->second, "ann@example.org");
    EXPECT_EQ(lines.find("ORG")->second, "Acme");
    EXPECT_EQ(lines.find("END")->second, "VCARD");
    EXPECT_EQ(lines.count("KEY;ENCODING=QUOTED-PRINTABLE"), 0u); // no key program

    AddrEntry* back = VCardReadFile(path, nullptr);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back->real_name, "Ann B Cole Jr");
    // The entry had the alias "ann", but the card brings back "Ann": the reader takes the alias
    // from the first name in NAME.
    EXPECT_STREQ(back->alias, "Ann");
    EXPECT_STREQ(back->email, "ann@example.org");
    EXPECT_STREQ(back->home_city, "Oslo");
    EXPECT_STREQ(back->bus_street, "1 Main St");
    EXPECT_STREQ(back->bus_building, "Suite 5");
    EXPECT_STREQ(back->home_phone, "111");
    EXPECT_STREQ(back->bus_phone, "222");
    EXPECT_STREQ(back->home_fax, "333");
    EXPECT_STREQ(back->bus_fax, "444");
    EXPECT_STREQ(back->title, "Chief");
    EXPECT_STREQ(back->company, "Acme");
    // The delivery label has no field of its own in the entry, so it comes back as part of the
    // notes.
    EXPECT_NE(std::string(back->notes).find("Work Delivery Label:\r\nSuite 5\r\n1 Main St"), std::string::npos)
        << back->notes;
    AddrEntryFree(back);
    AddrEntryFree(e);
}

TEST_F(VCardTest, NameValueFromTheRealNameWords)
{
    // The words are taken by position. With three words the last becomes the surname and the
    // middle one is dropped; with four the second is the middle name and the fourth the suffix. A
    // fifth word is left out.
    struct Case
    {
        const char* name;
        const char* value;
    } cases[] = {
        {"Ann", ";Ann;;;"},
        {"Ann Cole", "Cole;Ann;;;"},
        {"Ann B Cole", "Cole;Ann;;;"},
        {"Ann B Cole Jr", "Cole;Ann;B;;Jr"},
        {"Ann B Cole Jr Extra", "Cole;Ann;B;;Jr"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vcard_name_value(c.name), c.value) << c.name;
}

TEST_F(VCardTest, PropertiesOfAReceivedCard)
{
    // Lines before BEGIN and after END do not count, and BEGIN matches in any case. The first NAME
    // comes before FN and is ignored; the one after it replaces the real name from FN, built as
    // prefix, first, middle, last, suffix. The EMAIL line is folded and has to be joined again.
    AddrEntry* e = read_card("junk\r\nbegin:vCard\r\nNAME:Early;Ignored\r\nFN:Eve Park\r\n"
                             "NAME:Park;Eve;Q;Dr;PhD\r\nTEL;WORK:1\r\nTEL;HOME:2\r\nTEL;HOME;FAX:3\r\n"
                             "TEL;WORK;FAX:4\r\nTEL:5\r\nNOTE;ENCODING=QUOTED-PRINTABLE:a_b=3Dc\r\n"
                             "ADR;HOME:Box 1;Flat 2;Elm St;Town;ST;999;Land\r\nBDAY:19700102\r\n"
                             "EMAIL;INTERNET:eve@\r\n example.org\r\nEND:VCARD\r\nFN:After\r\n");
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->real_name, "Dr Eve Q Park PhD");
    EXPECT_STREQ(e->alias, "Eve");
    EXPECT_STREQ(e->bus_phone, "5"); // the last TEL without parameters
    EXPECT_STREQ(e->home_phone, "2");
    EXPECT_STREQ(e->home_fax, "3");
    EXPECT_STREQ(e->bus_fax, "4");
    // The first two parts of ADR share the building field, joined by a comma and a space.
    EXPECT_STREQ(e->home_building, "Box 1, Flat 2");
    EXPECT_STREQ(e->home_street, "Elm St");
    EXPECT_STREQ(e->home_country, "Land");
    EXPECT_STREQ(e->email, "eve@example.org");
    // In the encoded note the underscore becomes a space and =3D an equals sign. The birthday is
    // added after a blank line, with dashes put between its parts.
    EXPECT_STREQ(e->notes, "Comments:\na b=c\r\n\r\nBirthday: 1970-01-02");
    AddrEntryFree(e);

    // NAME before FN takes nothing; a long NOTE is cut to 126 characters with its sentence.
    e = read_card("BEGIN:VCARD\r\nNAME:Park;Eve\r\nFN:Eve Park\r\nNOTE:" + std::string(130, 'n') + "\r\nEND:VCARD\r\n");
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->real_name, "Eve Park");
    EXPECT_STREQ(e->alias, "");
    // "Comments:" and its line feed take 10 characters, so 116 of the 130 remain within the 126.
    EXPECT_EQ(std::string(e->notes), "Comments:\n" + std::string(116, 'n'));
    AddrEntryFree(e);
}

TEST_F(VCardTest, FileNameFromAReceivedNameStaysInTheTemporaryFolder)
{
    // Slashes, backslashes, colons, control characters and leading dots are dropped, so no path is
    // left in the name. A name of dots alone becomes empty.
    EXPECT_EQ(vcard_file_name("../../etc/passwd"), "etcpasswd");
    EXPECT_EQ(vcard_file_name("..\\x:y\x01z"), "xyz");
    EXPECT_EQ(vcard_file_name("..."), "");

    AddrEntry* e = make_entry("m", "../../escape", "m@example.org");
    char path[VCARD_PATH_MAX] = "";
    VCardExport(e, path);
    EXPECT_EQ(fs::path(path).parent_path(), temp);
    EXPECT_FALSE(fs::exists(store / "escape.vcf"));
    // A second card of the same name never overwrites the first.
    write_file(temp / "vcard.vcf", "keep");
    char again[VCARD_PATH_MAX] = "";
    // The first export already used the name made from this entry, so the second has to choose
    // another, still in the same folder.
    VCardExport(e, again);
    EXPECT_NE(std::string(again), std::string(path));
    EXPECT_EQ(fs::path(again).parent_path(), temp);
    EXPECT_EQ(slurp(temp / "vcard.vcf"), "keep");
    AddrEntryFree(e);
}

// Kept outside the test because the key function is a lambda without captures, which can reach
// only variables of static storage.
std::string g_key_path, g_key_text;

TEST_F(VCardTest, KeyOfACardGoesToTheKeyringThroughAFileOfItsOwn)
{
    g_key_path.clear();
    VCardSetKeyFns(
        [](const char* file) {
            g_key_path = file;
            // The text has to be read inside the callback, since the file is removed once the card
            // has been read.
            g_key_text = AddrTest::slurp(file);
            return 1;
        },
        nullptr);
    // The key spans two lines; the tab marks the second as a continuation and is not part of the
    // value. Each =0D=0A becomes a real CR LF.
    AddrEntry* e = read_card("BEGIN:VCARD\r\nFN:K\r\nKEY;ENCODING=QUOTED-PRINTABLE:-----BEGIN=0D=0A\r\n"
                             "\tline=0D=0A\r\nEND:VCARD\r\n");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(fs::path(g_key_path).parent_path(), temp);
    EXPECT_EQ(g_key_text, "-----BEGIN\r\nline\r\n");
    EXPECT_FALSE(fs::exists(g_key_path));
    AddrEntryFree(e);
}

} // namespace
