// The charset table, its lookups and the conversion of texts and files.
#include <gtest/gtest.h>
#include <iconv.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/filedir.h"
#include "core/settings.h"
#include "core/utils_str.h"
#include "format/charset.h"
#include "format/csalias.h"
#include "platform/uni/uni.h"

namespace {

namespace fs = std::filesystem;

// What glibc's iconv makes of s; nullopt when it refuses.
std::optional<std::string> iconv_conv(const char* from, const char* to, const std::string& s)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == iconv_t(-1))
        return std::nullopt;
    std::string out(s.size() * 4 + 16, '\0');
    char* ip = const_cast<char*>(s.data());
    size_t il = s.size();
    char* op = out.data();
    size_t ol = out.size();
    bool ok = iconv(cd, &ip, &il, &op, &ol) != size_t(-1) && iconv(cd, nullptr, nullptr, &op, &ol) != size_t(-1);
    iconv_close(cd);
    if (!ok)
        return std::nullopt;
    out.resize(out.size() - ol);
    return out;
}

struct Buf
{
    UtilsStrBuf b = {};
    ~Buf() { std::free(b.data); }
    std::string str() const { return b.data ? std::string(b.data, b.length) : std::string(); }
};

// Converts and returns {result, out}.
std::pair<int, std::string> conv(int id, int dir, const std::string& text)
{
    Buf out;
    int r = ConvertString(id, dir, text.data(), static_cast<int>(text.size()), &out.b);
    return {r, out.str()};
}

std::string hex(const std::string& s)
{
    std::string r;
    char b[4];
    for (unsigned char c : s)
    {
        std::snprintf(b, sizeof b, "%02X ", c);
        r += b;
    }
    return r;
}

// Settings and the process code page as a fresh client has them (UTF-8 user code page).
class ConvertTest : public ::testing::Test
{
protected:
    const int saved_charset = g_global.charset, saved_noenc = g_global.noenc;
    void SetUp() override
    {
        g_global.charset = 1;
        g_global.noenc = 0;
        ASSERT_EQ(PlatSetProcessCodePage(1208), ULS_SUCCESS);
    }
    void TearDown() override
    {
        g_global.charset = saved_charset;
        g_global.noenc = saved_noenc;
        PlatSetProcessCodePage(0);
    }
    static void user_cp(ULONG cp) { ASSERT_EQ(PlatSetProcessCodePage(cp), ULS_SUCCESS); }
};

// ---------------------------------------------------------------------------------------------
// Lookups

TEST_F(ConvertTest, LookupTableHas33RowsAndAClosingRow)
{
    EXPECT_EQ(CharsetTable[CHARSET_ROWS].id, -1);
    EXPECT_STREQ(CharsetTable[CHARSET_ROWS].mime_name, "");
    EXPECT_EQ(CharsetTable[CHARSET_ROWS].charset_class, 0);
    for (int r = 0; r < CHARSET_ROWS; r++)
    {
        int id = CharsetTable[r].id;
        EXPECT_EQ(ConvertCharsetRowOfId(id), r) << r; // ids are unique
        EXPECT_EQ(ConvertCharsetIdOfRow(r), id);
        EXPECT_STREQ(ConvertCharsetNameOfId(id), CharsetTable[r].mime_name);
        EXPECT_STREQ(ConvertCharsetNameOfRow(r), CharsetTable[r].mime_name);
    }
    EXPECT_STREQ(ConvertCharsetDescOfRow(2), "ISO-8859-1  (ISO Latin-1)");
    EXPECT_STREQ(ConvertCharsetDescOfRow(10), "ISO-8859-9  (ISO Latin-5)");
    EXPECT_STREQ(ConvertCharsetDescOfRow(11), "ISO-8859-10 (ISO Latin-6)");
    EXPECT_EQ(ConvertCharsetClassOfRow(26), CHARSET_CLASS_7BIT);  // iso-2022-kr
    EXPECT_EQ(ConvertCharsetClassOfRow(28), CHARSET_CLASS_8BIT);  // shift-jis
}

TEST_F(ConvertTest, LookupByName)
{
    const struct
    {
        const char* name;
        int id, row;
    } cases[] = {
        {"ISO-8859-1", 1, 2}, {"iso-8859-1", 1, 2},   {"iso-8859", 1, 2},  // a prefix matches
        {"iso-8859-15", 15, 14},                                           // row 2's name is shorter
        {"utf", 100, 1},      {"UTF-8", 100, 1},      {"iso-2022", 91, 26}, {"iso-2022-JP", 90, 27},
        {"Shift-JIS", 25, 28}, {"win", 50, 15},       {"koi8-r", 49, 23},  {"GBK", 27, 32},
        {"gb", 100, 1},                                                    // 2 characters: default
        {"nonsense", 100, 1}, {"shift_jis", 100, 1}, {"iso-8859-1x", 100, 1}, {"", 100, 1},
    };
    for (const auto& c : cases)
    {
        int row = -7;
        EXPECT_EQ(ConvertCharsetFromName(c.name, &row), c.id) << c.name;
        EXPECT_EQ(row, c.row) << c.name;
        EXPECT_EQ(ConvertCharsetFromName(c.name, nullptr), c.id) << c.name;
    }
    int row = -7;
    EXPECT_EQ(ConvertCharsetFromName(nullptr, &row), 100);
    EXPECT_EQ(row, -7); // untouched
}

TEST_F(ConvertTest, LookupFallsBackToTheDefaultRow)
{
    g_global.charset = 2; // iso-8859-1
    int row = -1;
    EXPECT_EQ(ConvertCharsetFromName("nonsense", &row), 1);
    EXPECT_EQ(row, 2);
    EXPECT_EQ(ConvertCharsetFromName(nullptr, nullptr), 1);
    EXPECT_EQ(ConvertCharsetRowOfId(12345), 2);
    EXPECT_STREQ(ConvertCharsetNameOfId(-2), "iso-8859-1");
    for (int bad : {33, 40, -1, -100})
    {
        EXPECT_EQ(ConvertCharsetIdOfRow(bad), 1) << bad;
        EXPECT_STREQ(ConvertCharsetNameOfRow(bad), "iso-8859-1") << bad;
        EXPECT_STREQ(ConvertCharsetDescOfRow(bad), "ISO-8859-1  (ISO Latin-1)") << bad;
        EXPECT_EQ(ConvertCharsetClassOfRow(bad), 0) << bad;
    }
    // A CHARSET value that is no row stands for its default, utf-8.
    g_global.charset = 77;
    EXPECT_EQ(ConvertDefaultRow(), 1);
    EXPECT_STREQ(ConvertCharsetDescOfRow(40), "UTF-8 (8-bit Unicode Transformation Format)");
}

TEST_F(ConvertTest, CodepageOfCharset)
{
    const struct
    {
        int id, dir, subst_in;
        ULONG cp;
        int subst_out;
    } cases[] = {
        {1, CONVERT_OUTGOING, 1, 819, 1},   {1, CONVERT_INCOMING, 0, 1004, 0}, {2, CONVERT_OUTGOING, 1, 912, 0},
        {3, CONVERT_OUTGOING, 1, 913, 1},   {10, CONVERT_OUTGOING, 1, 0, 0},   {0, CONVERT_OUTGOING, 1, 437, 0},
        {100, CONVERT_OUTGOING, 1, 1208, 0}, {90, CONVERT_OUTGOING, 1, 943, 0}, {91, CONVERT_INCOMING, 0, 970, 0},
        {57, CONVERT_OUTGOING, 1, 1257, 1}, {11, CONVERT_OUTGOING, 1, 874, 1}, {-2, CONVERT_OUTGOING, 1, 1252, 0},
        {999, CONVERT_INCOMING, 1, 1252, 0},
    };
    for (const auto& c : cases)
    {
        int subst = c.subst_in;
        EXPECT_EQ(convert_codepage_of_charset(c.id, c.dir, &subst), c.cp) << c.id;
        EXPECT_EQ(subst, c.subst_out) << c.id;
    }
}

// ---------------------------------------------------------------------------------------------
// Conversion objects

TEST_F(ConvertTest, ContextObjectNames)
{
    auto names = [](ConvertContext* ctx) {
        std::string s, m;
        for (const UniChar* p = ctx->system_name; *p; p++)
            s += static_cast<char>(*p);
        for (const UniChar* p = ctx->message_name; *p; p++)
            m += static_cast<char>(*p);
        return std::make_pair(s, m);
    };
    ConvertContext* ctx = convert_uconv_init(1, 1208, CONVERT_OUTGOING);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(names(ctx), std::make_pair(std::string("IBM-1208@map=data,path=no,subchar=\\x3F"),
                                         std::string("IBM-819@map=data,path=no,subchar=\\x3F")));
    convert_uconv_free(ctx);
    ctx = convert_uconv_init(1, 1208, CONVERT_INCOMING);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(names(ctx),
              std::make_pair(std::string("IBM-1208@map=data,path=no"), std::string("IBM-1004@map=data,path=no")));
    convert_uconv_free(ctx);
    // Incoming into a PC code page: characters it lacks become its substitution byte 127.
    ctx = convert_uconv_init(100, 850, CONVERT_INCOMING);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(names(ctx), std::make_pair(std::string("IBM-850@map=data,path=no,subchar=\\x7F"),
                                         std::string("IBM-1208@map=data,path=no")));
    convert_uconv_free(ctx);
    EXPECT_EQ(convert_uconv_init(10, 1208, CONVERT_INCOMING), nullptr); // iso-8859-10: no code page
    EXPECT_EQ(convert_uconv_init(1, 12345, CONVERT_INCOMING), nullptr); // no such user code page
    convert_uconv_free(nullptr);
}

// Every charset with a code page: a sample text goes to the charset and back as iconv takes it.
TEST_F(ConvertTest, StringEveryCharsetMatchesIconv)
{
    const struct
    {
        int id;
        const char* iconv_name;
        const char* sample;
    } cases[] = {
        {0, "ASCII", "Plain text, 100% ASCII!"},
        {100, "UTF-8", "Gr\u00FC\u00DFe, \u6F22\u5B57 \U0001F600"},
        {1, "ISO-8859-1", "Gr\u00FC\u00DFe aus K\u00F6ln, fa\u00E7ade \u00BD"},
        {2, "ISO-8859-2", "Za\u017C\u00F3\u0142\u0107 g\u0119\u015Bl\u0105 ja\u017A\u0144"},
        {3, "ISO-8859-3", "\u0126al G\u0127arg\u0127ur, \u010B\u0121\u017C"},
        {4, "ISO-8859-4", "\u0136\u0113ni\u0146\u0161, \u013Coti"},
        {5, "ISO-8859-5", "\u041F\u0440\u0438\u0432\u0435\u0442, \u043C\u0438\u0440"},
        {6, "ISO-8859-6", "\u0645\u0631\u062D\u0628\u0627 \u060C"},
        {7, "ISO-8859-7", "\u039A\u03B1\u03BB\u03B7\u03BC\u03AD\u03C1\u03B1"},
        {8, "ISO-8859-8", "\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD"},
        {9, "ISO-8859-9", "G\u00FCnayd\u0131n \u0130stanbul \u015F\u011F"},
        {11, "ISO-8859-11", "\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35"},
        {13, "ISO-8859-13", "\u0104\u017Euolas, \u0117riukas \u201Ex\u201D"},
        {15, "ISO-8859-15", "\u20ACuro, \u0153uvre, \u0160\u00E1rka"},
        {50, "WINDOWS-1250", "P\u0159\u00EDli\u0161 \u017Elu\u0165ou\u010Dk\u00FD k\u016F\u0148 \u2013 \u201Ex\u201C"},
        {51, "WINDOWS-1251", "\u041F\u0440\u0438\u0432\u0435\u0442 \u2014 \u00AB\u043C\u0438\u0440\u00BB"},
        {52, "WINDOWS-1252", "\u201CQuotes\u201D \u2013 \u20AC5 caf\u00E9"},
        {53, "WINDOWS-1253", "\u0393\u03B5\u03B9\u03AC \u03C3\u03BF\u03C5 \u2013 \u20AC"},
        {54, "WINDOWS-1254", "G\u00FCnayd\u0131n \u2018\u0130\u2019 \u015F"},
        {55, "WINDOWS-1255", "\u05E9\u05DC\u05D5\u05DD \u20AA"},
        {56, "WINDOWS-1256", "\u0645\u0631\u062D\u0628\u0627 \u2014 \u20AC"},
        {57, "WINDOWS-1257", "\u0104\u017Euolas \u2013 \u201Ex\u201C"},
        {49, "KOI8-R", "\u041F\u0440\u0438\u0432\u0435\u0442, \u043C\u0438\u0440"},
        {24, "EUC-JP", "\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8"},
        {23, "EUC-KR", "\uD55C\uAD6D\uC5B4 \uD14D\uC2A4\uD2B8"},
        {91, "ISO-2022-KR", "\uD55C\uAD6D\uC5B4 ABC"},
        {90, "ISO-2022-JP", "\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8 abc"},
        {25, "SHIFT_JIS", "\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8"},
        {21, "EUC-TW", "\u4E2D\u6587\u7E41\u9AD4"},
        {22, "BIG5", "\u4E2D\u6587\u7E41\u9AD4\u5B57"},
        {26, "GB2312", "\u7B80\u4F53\u4E2D\u6587"},
        {27, "GBK", "\u7B80\u4F53\u4E2D\u6587\uFF0C\u7E41\u9AD4"},
    };
    int tested = 0;
    for (const auto& c : cases)
    {
        const std::string sample = std::string(c.sample) + "\r\n";
        std::optional<std::string> bytes = iconv_conv("UTF-8", c.iconv_name, sample);
        ASSERT_TRUE(bytes) << c.iconv_name;
        auto [r_out, out] = conv(c.id, CONVERT_OUTGOING, sample);
        EXPECT_EQ(hex(out), hex(*bytes)) << c.iconv_name;
        EXPECT_EQ(r_out, static_cast<int>(bytes->size())) << c.iconv_name;
        auto [r_in, in] = conv(c.id, CONVERT_INCOMING, *bytes);
        EXPECT_EQ(in, sample) << c.iconv_name;
        EXPECT_EQ(r_in, static_cast<int>(sample.size())) << c.iconv_name;
        tested++;
    }
    // Every row but iso-8859-10, which has no code page.
    EXPECT_EQ(tested, CHARSET_ROWS - 1);
}

// Where the conversion takes its own pages or converters rather than the charset's own.
TEST_F(ConvertTest, StringOwnPagesOfTheTable)
{
    // Incoming iso-8859-1 is read as code page 1004: 0x80-0x9F are the Windows characters.
    EXPECT_EQ(conv(1, CONVERT_INCOMING, "\x93x\x94 \x80").second, "\u201Cx\u201D \u20AC");
    // Outgoing it is code page 819 with "?" for the rest.
    EXPECT_EQ(conv(1, CONVERT_OUTGOING, "\u201Cx\u201D \u00E9").second, "?x? \xE9");
    // us-ascii is code page 437.
    EXPECT_EQ(conv(0, CONVERT_INCOMING, "caf\x82").second, "caf\u00E9");
    EXPECT_EQ(conv(0, CONVERT_OUTGOING, "caf\u00E9").second, "caf\x82");
    // ISO-2022-JP writes half-width katakana as 8-bit bytes after ESC "(I", and reads them back.
    std::string kana = "\uFF71\uFF72\u6F22";
    EXPECT_EQ(conv(90, CONVERT_OUTGOING, kana).second, "\x1B(I\xB1\xB2\x1B$B4A\x1B(B");
    EXPECT_EQ(conv(90, CONVERT_INCOMING, "\x1B(I\xB1\xB2\x1B$B4A\x1B(B").second, kana);
    // iso-8859-10 has only the built-in tables, which hold no UTF-8: unchanged, reported as 0.
    auto [r, out] = conv(10, CONVERT_INCOMING, "caf\xE9");
    EXPECT_EQ(r, 0);
    EXPECT_EQ(out, "caf\xE9");
}

TEST_F(ConvertTest, StringSubstitution)
{
    // Outgoing "?" for the charsets marked so; none into utf-8.
    EXPECT_EQ(conv(1, CONVERT_OUTGOING, "x\u20ACy"), std::make_pair(3, std::string("x?y")));
    EXPECT_EQ(conv(1, CONVERT_OUTGOING, "a\U0001F600\u00E9"), std::make_pair(3, std::string("a?\xE9")));
    EXPECT_EQ(conv(57, CONVERT_OUTGOING, "\u6F22!").second, "?!");
    EXPECT_EQ(conv(100, CONVERT_OUTGOING, "x\u20ACy").second, "x\u20ACy");
    // iso-8859-2 takes no substitution: the conversion fails and says so.
    auto [r, out] = conv(2, CONVERT_OUTGOING, "x\u20ACy");
    EXPECT_EQ(r, 0);
    EXPECT_EQ(out, "x\u20ACy"); // unchanged, nothing lost
}

TEST_F(ConvertTest, StringUnchangedWithoutCharsetOrWithNoenc)
{
    const std::string raw("caf\xE9\xFF\0z", 7);
    EXPECT_EQ(conv(CHARSET_ID_NONE, CONVERT_INCOMING, raw), std::make_pair(7, raw));
    EXPECT_EQ(conv(CHARSET_ID_NONE, CONVERT_OUTGOING, raw), std::make_pair(7, raw));
    g_global.noenc = 1;
    for (int id : {1, 10, 90, 100})
    {
        EXPECT_EQ(conv(id, CONVERT_INCOMING, raw), std::make_pair(7, raw)) << id;
        EXPECT_EQ(conv(id, CONVERT_OUTGOING, raw), std::make_pair(7, raw)) << id;
    }
    Buf out;
    EXPECT_EQ(ConvertString(1, CONVERT_INCOMING, nullptr, 3, &out.b), 0);
    EXPECT_EQ(ConvertString(1, CONVERT_INCOMING, "abc", 3, nullptr), 0);
    EXPECT_EQ(ConvertString(1, CONVERT_INCOMING, "abc", -1, &out.b), 0);
}

TEST_F(ConvertTest, StringFailureIsReported)
{
    // Bytes that are no text in the charset, incoming and outgoing.
    for (const char* bad : {"ok \xFF\xFE", "\xC3"})
    {
        auto [r, out] = conv(100, CONVERT_INCOMING, bad);
        EXPECT_EQ(r, 0) << bad;
        EXPECT_EQ(out, bad);
        EXPECT_EQ(conv(1, CONVERT_OUTGOING, bad).first, 0) << bad;
    }
    // NUL bytes and controls are data.
    EXPECT_EQ(conv(1, CONVERT_INCOMING, std::string("a\0\xE9\x01", 4)), std::make_pair(5, std::string("a\0\xC3\xA9\x01", 5)));
    // An empty text converts to an empty one.
    EXPECT_EQ(conv(1, CONVERT_INCOMING, ""), std::make_pair(0, std::string()));
}

TEST_F(ConvertTest, StringManyThreadsAtOnce)
{
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; t++)
        threads.emplace_back([&, t] {
            const int id = t % 2 ? 1 : 90;
            const std::string text = t % 2 ? "caf\u00E9 \u00BD" : "\u6F22\u5B57 abc";
            for (int i = 0; i < 60; i++)
            {
                auto [r, out] = conv(id, CONVERT_OUTGOING, text);
                if (r <= 0 || conv(id, CONVERT_INCOMING, out).second != text)
                    wrong++;
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
}

// ---------------------------------------------------------------------------------------------
// PC user code pages: UCS substitutions and the built-in tables

TEST_F(ConvertTest, SubstitutionsForPcCodePages)
{
    user_cp(850);
    // Dashes, quotation marks and the double vertical line become their plain forms.
    EXPECT_EQ(conv(100, CONVERT_INCOMING, "\u201Cx\u201D \u2013 \u2018y\u2019 \u2016 \u2010\u2012\u2014").second,
              "\"x\" - 'y' \xBA ---");
    // The dotless i becomes the replacement character, which code page 850 writes as byte 127.
    EXPECT_EQ(conv(100, CONVERT_INCOMING, "\u0131 \u00E9").second, "\x7F \x82");
    EXPECT_EQ(conv(9, CONVERT_INCOMING, "\xFD").second, "\x7F");
    // A character the page lacks becomes byte 127 alone; the rest of the text converts.
    EXPECT_EQ(conv(100, CONVERT_INCOMING, "a\U0001F600\u00E9").second, "a\x7F\x82");
    // Outgoing texts are not substituted.
    EXPECT_EQ(conv(100, CONVERT_OUTGOING, "\x82").second, "\u00E9");
    // Code page 857 (Turkish) keeps its dotless i.
    user_cp(857);
    EXPECT_EQ(conv(100, CONVERT_INCOMING, "\u0131\u201C").second, "\x8D\"");
    // Code page 437 is no substitution page: a curly quote it lacks sends the text to the
    // built-in tables, whose utf-8 table holds nothing (byte 127 for each byte).
    user_cp(437);
    EXPECT_EQ(conv(100, CONVERT_INCOMING, "\u201Cx"), std::make_pair(4, std::string("\x7F\x7F\x7Fx")));
}

TEST_F(ConvertTest, LegacyTables)
{
    user_cp(850);
    Buf out;
    EXPECT_EQ(convert_legacy(1, CONVERT_INCOMING, "caf\xE9", &out.b), 2);
    EXPECT_EQ(out.str(), "caf\x82");
    EXPECT_EQ(convert_legacy(1, CONVERT_OUTGOING, "caf\x82 \xB0", &out.b), 2); // 0xB0 is a shade block
    EXPECT_EQ(out.str(), "caf\xE9 ?");
    EXPECT_EQ(convert_legacy(2, CONVERT_INCOMING, "\xB1\xE9", &out.b), 2); // no a-ogonek in 850
    EXPECT_EQ(out.str(), "\x7F\x82");
    EXPECT_EQ(convert_legacy(100, CONVERT_INCOMING, "\xC3\xA9!", &out.b), 2); // utf-8: an empty table
    EXPECT_EQ(out.str(), "\x7F\x7F!");
    EXPECT_EQ(convert_legacy(100, CONVERT_OUTGOING, "\x82", &out.b), 2);
    EXPECT_EQ(out.str(), "?");
    // iso-8859-10 in ConvertString: the tables are all there is.
    auto [r, s] = conv(10, CONVERT_INCOMING, "caf\xE9 \xA1");
    EXPECT_EQ(r, 2);
    EXPECT_EQ(s, "caf\x82 \x7F");
    // Charset ids without a table leave out as it was.
    UtilsStrBufSet(&out.b, "keep");
    EXPECT_EQ(convert_legacy(11, CONVERT_INCOMING, "\xE9", &out.b), 0);
    EXPECT_EQ(out.str(), "keep");
    EXPECT_EQ(convert_legacy(1, CONVERT_INCOMING, nullptr, &out.b), 0);
    // Koi8-r under code page 866.
    user_cp(866);
    EXPECT_EQ(convert_legacy(49, CONVERT_INCOMING, "\xF0\xD2", &out.b), 2);
    EXPECT_EQ(out.str(), "\x8F\xE0");
    // A user code page without a table: the text unchanged, result 0.
    user_cp(1208);
    EXPECT_EQ(convert_legacy(1, CONVERT_INCOMING, "caf\xE9", &out.b), 0);
    EXPECT_EQ(out.str(), "caf\xE9");
}

// Every table pair agrees with iconv: incoming byte b becomes the user page's byte for the same
// character, or 127 when the user page lacks it.
TEST_F(ConvertTest, LegacyTablesAgreeWithIconv)
{
    const struct
    {
        int id;
        const char* name;
    } charsets[] = {{1, "WINDOWS-1252"}, {2, "ISO-8859-2"}, {3, "ISO-8859-3"},  {4, "ISO-8859-4"},
                    {5, "ISO-8859-5"},   {6, "ISO-8859-6"}, {7, "ISO-8859-7"},  {8, "ISO-8859-8"},
                    {9, "ISO-8859-9"},   {10, "ISO-8859-10"}, {49, "KOI8-R"}};
    const ULONG pages[] = {437, 850, 852, 857, 860, 861, 863, 865, 866};
    for (ULONG cp : pages)
    {
        user_cp(cp);
        std::string page = "CP" + std::to_string(cp);
        for (const auto& c : charsets)
            for (int b = 128; b < 256; b++)
            {
                std::string byte(1, static_cast<char>(b));
                std::optional<std::string> u = iconv_conv(c.name, "UTF-8", byte);
                std::optional<std::string> mine = u ? iconv_conv("UTF-8", page.c_str(), *u) : std::nullopt;
                // C1 controls are no characters of the tables.
                bool c1 = u && u->size() == 2 && static_cast<unsigned char>((*u)[0]) == 0xC2 &&
                          static_cast<unsigned char>((*u)[1]) < 0xA0;
                std::string want = mine && !c1 && mine->size() == 1 ? *mine : "\x7F";
                Buf out;
                ASSERT_EQ(convert_legacy(c.id, CONVERT_INCOMING, byte.c_str(), &out.b), 2);
                EXPECT_EQ(hex(out.str()), hex(want)) << page << " " << c.name << " byte " << b;
            }
    }
}

// ---------------------------------------------------------------------------------------------
// ISO-2022

std::string iso_jp(int dir, const std::string& s)
{
    Buf out;
    int r = convert_iso2022jp(dir, s.c_str(), &out.b);
    EXPECT_EQ(r, static_cast<int>(out.b.length));
    return out.str();
}

std::string iso_kr(int dir, const std::string& s)
{
    Buf out;
    int r = convert_iso2022kr(dir, s.c_str(), &out.b);
    EXPECT_EQ(r, static_cast<int>(out.b.length));
    return out.str();
}

TEST_F(ConvertTest, Iso2022JpConverters)
{
    const struct
    {
        std::string sjis, jis;
    } both[] = {
        {"\x8A\xBF", "\x1B$B4A\x1B(B"},              // a text that ends in a kanji ends in ASCII
        {"a\x8A\xBF\x8E\x9A" "b", "a\x1B$B4A;z\x1B(Bb"}, // 漢字
        {"\x82\xA0\x81\x40", "\x1B$B$\"!!\x1B(B"},    // hiragana a, ideographic space
        {"\xEA\xA4", "\x1B$Bt&\x1B(B"},              // the last JIS X 0208 row
        {"\xB1" "a\xDF", "\x1B(I\xB1\x1B(Ba\x1B(I\xDF\x1B(B"},
        {"plain", "plain"},
    };
    for (const auto& c : both)
    {
        EXPECT_EQ(hex(iso_jp(CONVERT_OUTGOING, c.sjis)), hex(c.jis));
        EXPECT_EQ(hex(iso_jp(CONVERT_INCOMING, c.jis)), hex(c.sjis));
    }
    // Incoming: every designation of the Part, the other ones dropped with the state kept.
    EXPECT_EQ(hex(iso_jp(CONVERT_INCOMING, "\x1B$@4A\x1B(Jx\x1B(Hy\x1B$(Q4A\x1B$(O4A\x1B$(P4A\x1B(B")),
              hex("\x8A\xBFxy\x8A\xBF\x8A\xBF\x8A\xBF"));
    EXPECT_EQ(iso_jp(CONVERT_INCOMING, "a\x1B(Zb\x1B$Zc"), "abc");
    // JIS X 0212 through the conversion objects: a character Shift-JIS has, and one it lacks.
    EXPECT_EQ(hex(iso_jp(CONVERT_INCOMING, "\x1B$(D\"7\x1B(B")), hex("\x81\x60"));
    EXPECT_EQ(hex(iso_jp(CONVERT_INCOMING, "\x1B$(D0!\x1B(B")), hex("\xFC\xFC"));
    unsigned char c1 = 0x22, c2 = 0x37;
    EXPECT_EQ(convert_jis212_to_sjis(&c1, &c2), 1);
    EXPECT_EQ(c1, 0x81);
    EXPECT_EQ(c2, 0x60);
    // Cut-off input: an escape or a lead byte at the end is dropped; a line end in a two-byte
    // state stays a line end.
    EXPECT_EQ(iso_jp(CONVERT_INCOMING, "ab\x1B$"), "ab");
    EXPECT_EQ(iso_jp(CONVERT_INCOMING, "\x1B"), "");
    EXPECT_EQ(hex(iso_jp(CONVERT_INCOMING, "\x1B$B4A\n")), hex("\x8A\xBF\n"));
    EXPECT_EQ(hex(iso_jp(CONVERT_OUTGOING, "a\x8A")), hex("a"));
    // An empty text leaves out untouched.
    Buf out;
    UtilsStrBufSet(&out.b, "keep");
    EXPECT_EQ(convert_iso2022jp(CONVERT_INCOMING, "", &out.b), 0);
    EXPECT_EQ(convert_iso2022kr(CONVERT_OUTGOING, "", &out.b), 0);
    EXPECT_EQ(out.str(), "keep");
}

TEST_F(ConvertTest, Iso2022JpMatchesIconvOverAllJisX0208)
{
    // Every JIS X 0208 pair that iconv maps: the arithmetic agrees with iconv both ways.
    int checked = 0;
    for (int a = 0x21; a <= 0x74; a++)
        for (int b = 0x21; b <= 0x7E; b++)
        {
            std::string jis = std::string("\x1B$B") + char(a) + char(b) + "\x1B(B";
            std::optional<std::string> u = iconv_conv("ISO-2022-JP", "UTF-8", jis);
            if (!u)
                continue;
            std::optional<std::string> sjis = iconv_conv("UTF-8", "CP932", *u);
            if (!sjis || sjis->size() != 2)
                continue;
            unsigned char s1 = (*sjis)[0], s2 = (*sjis)[1];
            convert_sjis_to_jis(&s1, &s2);
            ASSERT_EQ(s1, a) << a << "," << b;
            ASSERT_EQ(s2, b) << a << "," << b;
            convert_jis_to_sjis(&s1, &s2);
            ASSERT_EQ(std::string() + char(s1) + char(s2), *sjis) << a << "," << b;
            checked++;
        }
    EXPECT_GT(checked, 6000);
}

TEST_F(ConvertTest, Iso2022KrConverters)
{
    // Outgoing: the designator first, then shift-out, the pair minus 128, shift-in.
    const std::string kr = "\x1B$)C" "A\x0E" "0!\x0F" "B";
    EXPECT_EQ(hex(iso_kr(CONVERT_OUTGOING, "A\xB0\xA1" "B")), hex(kr));
    EXPECT_EQ(hex(iso_kr(CONVERT_OUTGOING, "\xB0\xA1")), hex("\x1B$)C\x0E" "0!\x0F"));
    EXPECT_EQ(iso_kr(CONVERT_OUTGOING, "plain"), "plain"); // no Korean, no designator
    // Other readers decode it.
    EXPECT_EQ(iconv_conv("ISO-2022-KR", "UTF-8", kr), std::optional<std::string>("A\uAC00B"));
    EXPECT_EQ(hex(iso_kr(CONVERT_INCOMING, kr)), hex("A\xB0\xA1" "B"));
    // Without the designator, and with other escapes (dropped alone).
    EXPECT_EQ(hex(iso_kr(CONVERT_INCOMING, "A\x0E" "0!\x0F\x1B" "xB")), hex("A\xB0\xA1xB"));
    EXPECT_EQ(iso_kr(CONVERT_INCOMING, "a\x1B$)"), "a$)");
    // Cut-off input.
    EXPECT_EQ(hex(iso_kr(CONVERT_INCOMING, "\x0E" "0!0")), hex("\xB0\xA1" "0"));
    EXPECT_EQ(hex(iso_kr(CONVERT_OUTGOING, "a\xB0")), hex("\x1B$)Ca"));
    // Through ConvertString: iconv's own output reads back, and ours decodes in iconv.
    std::optional<std::string> theirs = iconv_conv("UTF-8", "ISO-2022-KR", "\uD55C\uAE00 text\n");
    ASSERT_TRUE(theirs);
    EXPECT_EQ(conv(91, CONVERT_INCOMING, *theirs).second, "\uD55C\uAE00 text\n");
    std::string ours = conv(91, CONVERT_OUTGOING, "\uD55C\uAE00 text\n").second;
    EXPECT_EQ(iconv_conv("ISO-2022-KR", "UTF-8", ours), std::optional<std::string>("\uD55C\uAE00 text\n"));
}

// ---------------------------------------------------------------------------------------------
// Files

class ConvertFileTest : public ConvertTest
{
protected:
    fs::path dir, temp;
    void SetUp() override
    {
        ConvertTest::SetUp();
        char tmpl[] = "/tmp/corvel-cset-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        temp = dir / "temp";
        fs::create_directory(temp);
        FileDirSetKindDir(FDK_TEMP, temp.c_str());
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
        ConvertTest::TearDown();
    }
    static std::string slurp(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static void spit(const fs::path& p, const std::string& s)
    {
        std::ofstream(p, std::ios::binary) << s;
    }
    bool temp_empty() const { return fs::is_empty(temp); }
};

TEST_F(ConvertFileTest, ConvertsInPlaceAndToAnOutput)
{
    fs::path in = dir / "body.bo1", out = dir / "body.txt";
    const std::string latin = "caf\xE9\r\nna\xEFve\nlast \x80";
    spit(in, latin);
    EXPECT_EQ(ConvertFile(in.c_str(), out.c_str(), CONVERT_INCOMING, 1), 1);
    EXPECT_EQ(slurp(out), "caf\u00E9\r\nna\u00EFve\nlast \u20AC"); // line ends kept as they were
    EXPECT_EQ(slurp(in), latin);
    // In place, named as a stored path with backslashes.
    const std::string stored = dir.string() + "\\body.bo1";
    EXPECT_EQ(ConvertFile(stored.c_str(), nullptr, CONVERT_INCOMING, 1), 1);
    EXPECT_EQ(slurp(in), slurp(out));
    EXPECT_TRUE(temp_empty());
    // Line by line through ISO-2022-JP, whose state starts anew on each line.
    spit(in, "\x1B$B4A\x1B(B\r\nx\x1B$B;z\x1B(B\r\n");
    EXPECT_EQ(ConvertFile(in.c_str(), nullptr, CONVERT_INCOMING, 90), 1);
    EXPECT_EQ(slurp(in), "\u6F22\r\nx\u5B57\r\n");
    EXPECT_EQ(ConvertFile(in.c_str(), nullptr, CONVERT_OUTGOING, 90), 1);
    EXPECT_EQ(slurp(in), "\x1B$B4A\x1B(B\r\nx\x1B$B;z\x1B(B\r\n");
}

TEST_F(ConvertFileTest, CopiesWhatItDoesNotConvert)
{
    fs::path in = dir / "in", out = dir / "out";
    const std::string raw = "caf\xE9\n\xFF\n";
    spit(in, raw);
    // us-ascii: copied to the output, nothing to do in place.
    EXPECT_EQ(ConvertFile(in.c_str(), out.c_str(), CONVERT_INCOMING, 0), 1);
    EXPECT_EQ(slurp(out), raw);
    EXPECT_EQ(ConvertFile(in.c_str(), nullptr, CONVERT_INCOMING, 0), 1);
    EXPECT_EQ(slurp(in), raw);
    // No charset, or NOENC: every line unchanged.
    fs::remove(out);
    EXPECT_EQ(ConvertFile(in.c_str(), out.c_str(), CONVERT_INCOMING, CHARSET_ID_NONE), 1);
    EXPECT_EQ(slurp(out), raw);
    g_global.noenc = 1;
    EXPECT_EQ(ConvertFile(in.c_str(), nullptr, CONVERT_OUTGOING, 1), 1);
    EXPECT_EQ(slurp(in), raw);
    // An empty input gives an empty output.
    spit(in, "");
    fs::remove(out);
    g_global.noenc = 0;
    EXPECT_EQ(ConvertFile(in.c_str(), out.c_str(), CONVERT_INCOMING, 1), 1);
    ASSERT_TRUE(fs::exists(out));
    EXPECT_EQ(fs::file_size(out), 0u);
    EXPECT_TRUE(temp_empty());
}

TEST_F(ConvertFileTest, FailuresLeaveTheInputAndReportZero)
{
    fs::path in = dir / "in", out = dir / "out";
    // iso-8859-10 has no conversion objects: the file stays unconverted.
    spit(in, "caf\xE9\n");
    EXPECT_EQ(ConvertFile(in.c_str(), out.c_str(), CONVERT_INCOMING, 10), 0);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(ConvertFile(in.c_str(), nullptr, CONVERT_INCOMING, 10), 0);
    EXPECT_EQ(slurp(in), "caf\xE9\n");
    // A line that does not convert ends the conversion; what was written is dropped.
    const std::string bad = "good \xC3\xA9\nbad \xFF\nmore\n";
    spit(in, bad);
    EXPECT_EQ(ConvertFile(in.c_str(), out.c_str(), CONVERT_INCOMING, 100), 0);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(ConvertFile(in.c_str(), nullptr, CONVERT_INCOMING, 100), 0);
    EXPECT_EQ(slurp(in), bad);
    EXPECT_TRUE(temp_empty());
    // A missing input, or an output that cannot be made.
    EXPECT_EQ(ConvertFile((dir / "missing").c_str(), out.c_str(), CONVERT_INCOMING, 1), 0);
    EXPECT_EQ(ConvertFile(in.c_str(), (dir / "no" / "such" / "out").c_str(), CONVERT_INCOMING, 1), 0);
    EXPECT_EQ(ConvertFile(nullptr, out.c_str(), CONVERT_INCOMING, 1), 0);
    EXPECT_EQ(slurp(in), bad);
}

TEST_F(ConvertFileTest, FhandleReturnsTheLastLineLength)
{
    fs::path in = dir / "in", out = dir / "out";
    spit(in, "caf\xE9\nab\n");
    FILE* fi = std::fopen(in.c_str(), "rb");
    FILE* fo = std::fopen(out.c_str(), "wb");
    ASSERT_TRUE(fi && fo);
    EXPECT_EQ(convert_fhandle(fi, fo, CONVERT_INCOMING, 1), 3);
    std::fclose(fi);
    std::fclose(fo);
    EXPECT_EQ(slurp(out), "caf\u00E9\nab\n");
    spit(in, "");
    fi = std::fopen(in.c_str(), "rb");
    fo = std::fopen(out.c_str(), "wb");
    EXPECT_EQ(convert_fhandle(fi, fo, CONVERT_INCOMING, 1), 0);
    std::fclose(fi);
    std::fclose(fo);
}

} // namespace
