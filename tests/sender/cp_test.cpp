#include <regex>

#include "sender_unit.h"

using namespace corvsend_test;

namespace {

using CorvsendCp = SenderUnit;

std::string convert(int charset, int direction, const std::string& in)
{
    std::string out(in.size() + 1, '\0');
    SendCpConvert(charset, direction, in.c_str(), out.data());
    return out.c_str();
}

} // namespace

TEST_F(CorvsendCp, TellingConversionsOfTheTables)
{
    struct Case
    {
        ULONG cp;
        int charset;
        int direction;
        std::string in, out;
    } cases[] = {
        {850, 1, 1, "\x84", "\xE4"},   // a-umlaut
        {850, 1, 1, "\x9B", "\xF8"},   // o with stroke
        {850, 0, 1, "\x9B", " "},      // which code page 437 lacks
        {866, 11, 1, "\x80", "\xE1"},  // Cyrillic capital A into KOI8-R
        {852, 2, 1, "\xA5", "\xB1"},   // a with ogonek
        {437, 1, 1, "\xF9", "\xB7"},   // bullet operator and middle dot are one
        {850, 1, 1, "\xB0", " "},      // light shade
        {850, 1, 1, "plain", "plain"},
        {850, 1, 0, "\xE4\xDF", "\x84\xE1"}, // charset to code page
        {1252, 1, 1, "\x84\xE4", "\x84\xE4"}, // no table: unchanged
        {850, 12, 1, "abc", ""},              // no such charset: nothing
    };
    for (const auto& c : cases)
    {
        PlatSetProcessCodePage(c.cp);
        EXPECT_EQ(convert(c.charset, c.direction, c.in), c.out) << c.cp << "/" << c.charset;
    }
    PlatSetProcessCodePage(850);
    char same[] = "Gr\x81\xE1"
                  "e";
    SendCpConvert(1, 1, same, same); // in place
    EXPECT_STREQ(same, "Gr\xFC\xDF"
                       "e");
    for (int cs = 0; cs < 12; cs++)
        EXPECT_NE(send_charset_table(cs), nullptr);
    EXPECT_EQ(send_cp_table(1208), nullptr);
}

// CHARSET is a row of the client's charset table: every row names the same charset to both
// programs (the table is read from the client's source).
TEST_F(CorvsendCp, CharsetRowsAreTheClientsRows)
{
    std::string source = slurp(fs::path(CORVEL_SOURCE_DIR) / "format" / "charset.cpp");
    std::regex row(R"re(\{\s*(-?\d+),\s*"([^"]*)")re");
    std::vector<std::string> names;
    for (auto it = std::sregex_iterator(source.begin(), source.end(), row); it != std::sregex_iterator(); ++it)
        if ((*it)[1] != "-1")
            names.push_back((*it)[2]);
    ASSERT_EQ(names.size(), 33u);
    for (int r = 0; r < 33; r++)
    {
        g_send.charset = r;
        std::string want = names[(size_t)r];
        if (want == "iso-2022-kr" || want == "iso-2022-jp")
            want = "utf-8"; // the sender has no stateful 7-bit encoder
        EXPECT_EQ(SendMailCharsetName(), want) << "row " << r;
    }
    EXPECT_EQ(SendCharsetTableIndex(0), 0);
    EXPECT_EQ(SendCharsetTableIndex(2), 1);
    EXPECT_EQ(SendCharsetTableIndex(11), 10);
    EXPECT_EQ(SendCharsetTableIndex(23), 11);
    EXPECT_EQ(SendCharsetTableIndex(1), -1);
    for (int bad : {-1, 33, 1000})
    {
        g_send.charset = bad;
        EXPECT_STREQ(SendMailCharsetName(), "utf-8") << bad; // as the client's default row
    }
    g_send.charset = 2;
    g_send.noenc = 1;
    EXPECT_STREQ(SendMailCharsetName(), "us-ascii");
}

TEST_F(CorvsendCp, TextsOfAnyCodePageReachTheMailCharset)
{
    struct Case
    {
        ULONG cp;
        int row;
        std::string in, out;
    } cases[] = {
        {1208, 2, "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC!", "Gr\xFC\xDF" "e  !"}, // the euro sign is not Latin-1
        {1208, 1, "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC"},
        {1208, 14, "\xE2\x82\xAC", "\xA4"}, // iso-8859-15
        {1208, 23, "\xD0\x9F\xD1\x80\xD0\xB8", "\xF0\xD2\xC9"}, // KOI8-R
        {866, 23, "\x8F\xE0\xA8", "\xF0\xD2\xC9"},              // the same through the tables
        {850, 1, "Gr\x81\xE1" "e", "Gr\xC3\xBC\xC3\x9F" "e"},   // code page 850 into utf-8
        {1208, 2, "bad \xFF byte", "bad   byte"},                  // invalid input: a blank
        {1208, 0, "a\xC3\xA4", "a\x84"},                           // us-ascii is code page 437's row
        {850, 2, std::string("nul\0\x84", 5), std::string("nul\0\xE4", 5)},
    };
    for (const auto& c : cases)
    {
        PlatSetProcessCodePage(c.cp);
        g_send.charset = c.row;
        EXPECT_EQ(send_convert_text(c.in), c.out) << c.cp << " -> row " << c.row;
    }
    PlatSetProcessCodePage(850);
    g_send.charset = 2;
    g_send.noenc = 1;
    EXPECT_EQ(send_convert_text("\x84"), "\x84");
}
