#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/settings.h"
#include "core/utils_str.h"
#include "platform/uni/uni.h"

namespace {

// Runs a test under a fixed process code page and restores the locale's afterwards.
class UtilsStrCodePage : public ::testing::Test
{
protected:
    void use(ULONG cp) { ASSERT_EQ(PlatSetProcessCodePage(cp), ULS_SUCCESS); }
    void TearDown() override { PlatSetProcessCodePage(0); }
};

std::string take(char* heap)
{
    std::string s = heap ? heap : "(null)";
    std::free(heap);
    return s;
}

// Number of UTF-8 characters, or -1 when the text is not valid UTF-8.
int utf8_chars(const std::string& s)
{
    int n = 0;
    for (size_t i = 0; i < s.size(); n++)
    {
        unsigned char c = s[i];
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (!len || i + len > s.size())
            return -1;
        for (size_t k = 1; k < len; k++)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return -1;
        i += len;
    }
    return n;
}

std::string repeat(const std::string& piece, int n)
{
    std::string s;
    for (int i = 0; i < n; i++)
        s += piece;
    return s;
}

// ---------------------------------------------------------------------------------------------
// Growable string

TEST(UtilsStrBuf, CapacityStartsAt64AndDoubles)
{
    UtilsStrBuf* s = UtilsStrBufCreate();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->capacity, 64u);
    EXPECT_STREQ(s->data, "");
    for (int i = 0; i < 63; i++)
        UtilsStrBufAppend(s, "x");
    EXPECT_EQ(s->capacity, 64u);
    EXPECT_EQ(UtilsStrBufLength(s), 63u);
    UtilsStrBufAppend(s, "y");
    EXPECT_EQ(s->capacity, 128u);
    EXPECT_EQ(std::string(UtilsStrBufData(s)), std::string(63, 'x') + "y");
    // A big append doubles as often as needed.
    UtilsStrBufAppend(s, std::string(500, 'z').c_str());
    EXPECT_EQ(s->capacity, 1024u);
    EXPECT_EQ(s->length, 564u);
    EXPECT_EQ(std::strlen(s->data), 564u);
    UtilsStrBufFree(s);

    for (auto [n, cap] : {std::pair<uint32_t, uint32_t>{0, 64}, {63, 64}, {64, 128}, {200, 256}})
    {
        UtilsStrBuf* t = UtilsStrBufCreateSize(n);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->capacity, cap) << n;
        EXPECT_EQ(t->length, 0u);
        EXPECT_EQ(utils_strsize(t, n), 1); // room already there
        EXPECT_EQ(t->capacity, cap) << n;
        UtilsStrBufFree(t);
    }
}

TEST(UtilsStrBuf, SetAppendAndOwnContents)
{
    UtilsStrBuf* s = UtilsStrBufFromText("hello");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(UtilsStrBufAppend(s, nullptr), "hello");
    EXPECT_STREQ(UtilsStrBufAppend(s, ""), "hello");
    EXPECT_STREQ(UtilsStrBufAppend(s, " world"), "hello world");
    EXPECT_STREQ(UtilsStrBufSet(s, nullptr), "");
    EXPECT_EQ(UtilsStrBufLength(s), 0u);
    EXPECT_STREQ(UtilsStrBufSet(s, "abc"), "abc");

    // Appending its own data across a reallocation, and setting a piece of it.
    UtilsStrBufSet(s, std::string(40, 'q').c_str());
    UtilsStrBufAppend(s, s->data);
    EXPECT_EQ(std::string(s->data), std::string(80, 'q'));
    EXPECT_EQ(s->length, 80u);
    UtilsStrBufSet(s, "0123456789");
    UtilsStrBufSet(s, s->data + 4);
    EXPECT_STREQ(s->data, "456789");
    EXPECT_EQ(s->length, 6u);

    char* owned = UtilsStrBufDetach(s);
    EXPECT_STREQ(owned, "456789");
    std::free(owned);

    UtilsStrBuf* e = UtilsStrBufFromText(nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(UtilsStrBufData(e), "");
    UtilsStrBufFree(e);
}

TEST(UtilsStrBuf, NullRecordDoesNothing)
{
    size_t pos = 0;
    EXPECT_EQ(UtilsStrBufSet(nullptr, "a"), nullptr);
    EXPECT_EQ(UtilsStrBufAppend(nullptr, "a"), nullptr);
    EXPECT_EQ(UtilsStrBufData(nullptr), nullptr);
    EXPECT_EQ(UtilsStrBufLength(nullptr), 0u);
    EXPECT_EQ(UtilsStrBufDetach(nullptr), nullptr);
    EXPECT_EQ(UtilsStrBufNextLine(nullptr, "a", &pos), -1);
    EXPECT_EQ(UtilsStrBufReadLine(nullptr, stdin), -1);
    EXPECT_EQ(utils_strsize(nullptr, 1), 0);
    UtilsStrBufFree(nullptr);

    UtilsStrBuf* s = UtilsStrBufCreate();
    EXPECT_EQ(UtilsStrBufNextLine(s, nullptr, &pos), -1);
    EXPECT_EQ(UtilsStrBufReadLine(s, nullptr), -1);
    UtilsStrBufFree(s);
}

TEST(UtilsStrBuf, NextLineWalksATextWithNewlines)
{
    const char* text = "a\nbb\n\nccc";
    UtilsStrBuf* s = UtilsStrBufFromText("old contents");
    size_t pos = 0;
    const std::pair<int, const char*> want[] = {{2, "a\n"}, {3, "bb\n"}, {1, "\n"}, {3, "ccc"}};
    for (auto [len, line] : want)
    {
        EXPECT_EQ(UtilsStrBufNextLine(s, text, &pos), len);
        EXPECT_STREQ(s->data, line);
        EXPECT_EQ(s->length, static_cast<uint32_t>(len));
    }
    EXPECT_EQ(pos, std::strlen(text));
    EXPECT_EQ(UtilsStrBufNextLine(s, text, &pos), 0);
    EXPECT_EQ(pos, std::strlen(text));
    UtilsStrBufFree(s);
}

TEST(UtilsStrBuf, ReadLineTakesWholeLinesOfAnyLength)
{
    std::string longline(1000, 'L');
    std::string content = longline + "\n" + std::string("n\0l\n", 4) + "\n" + "last";
    FILE* fp = fmemopen(content.data(), content.size(), "r");
    ASSERT_NE(fp, nullptr);
    UtilsStrBuf* s = UtilsStrBufCreate();
    EXPECT_EQ(UtilsStrBufReadLine(s, fp), 1001);
    EXPECT_EQ(std::string(s->data), longline + "\n");
    EXPECT_EQ(UtilsStrBufReadLine(s, fp), 4); // a NUL byte inside the line still counts
    EXPECT_EQ(std::string(s->data, s->length), std::string("n\0l\n", 4));
    EXPECT_EQ(UtilsStrBufReadLine(s, fp), 1);
    EXPECT_STREQ(s->data, "\n");
    EXPECT_EQ(UtilsStrBufReadLine(s, fp), 4);
    EXPECT_STREQ(s->data, "last");
    EXPECT_EQ(UtilsStrBufReadLine(s, fp), 0);
    EXPECT_STREQ(s->data, "");
    std::fclose(fp);
    UtilsStrBufFree(s);
}

// ---------------------------------------------------------------------------------------------
// String pair

struct SplitCase
{
    const char* text;
    char sep;
    int quotes, leading, trailing;
    const char* left;
    const char* right;
};

TEST(StrPair, SplitTable)
{
    const SplitCase cases[] = {
        {"name = \"a=b\"", '=', 0, 0, 0, "name", "a=b"},
        {"name = \"a=b\"", '=', 1, 0, 0, "name", "\"a=b\""},
        {"  key  =  value  ", '=', 0, 1, 0, "  key", "  value"},
        {"  key  =  value  ", '=', 0, 0, 1, "key  ", "value  "},
        {"key=value\nnext=line", '=', 0, 0, 0, "key", "value"},
        {"key=\"two\nlines\" tail\nrest", '=', 0, 0, 0, "key", "two\nlines tail"},
        {"k=\"a\\\"b\" x", '=', 0, 0, 0, "k", "a\\\"b x"},
        {"k=\"unclosed", '=', 0, 0, 0, "k", ""},
        {"k=\"  padded  \"  ", '=', 0, 0, 0, "k", "  padded  "},
        {"\"my key\" : v", ':', 0, 0, 0, "my key", "v"},
        {"k=", '=', 0, 0, 0, "k", ""},
        {"=v", '=', 0, 0, 0, "", "v"},
        {"a=b=c", '=', 0, 0, 0, "a", "b=c"},
        {"x\"y\"=1", '=', 0, 0, 0, "x\"y\"", "1"},
        {"Subject: hi\r\n", ':', 0, 0, 0, "Subject", "hi"},
    };
    for (const SplitCase& c : cases)
    {
        StrPair* p = StrPairCreate(c.quotes, c.leading, c.trailing);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(StrPairSplit(p, c.text, c.sep), 0) << c.text;
        EXPECT_STREQ(StrPairLeft(p), c.left) << c.text;
        EXPECT_STREQ(StrPairRight(p), c.right) << c.text;
        EXPECT_EQ(StrPairLeftLen(p), static_cast<int>(std::strlen(c.left))) << c.text;
        EXPECT_EQ(p->right_len, static_cast<int>(std::strlen(c.right))) << c.text;
        StrPairFree(p);
    }
}

TEST(StrPair, MissingSeparatorNullAndReset)
{
    StrPair* p = StrPairCreate(7, 0, -1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->keep_quotes, 1);
    EXPECT_EQ(p->keep_leading, 0);
    EXPECT_EQ(p->keep_trailing, 1);
    EXPECT_STREQ(StrPairLeft(p), "");
    EXPECT_STREQ(StrPairRight(p), "");

    ASSERT_EQ(StrPairSplit(p, "a:b", ':'), 0);
    EXPECT_EQ(StrPairSplit(p, "no separator here", '='), 2);
    EXPECT_STREQ(StrPairLeft(p), "a");
    EXPECT_STREQ(StrPairRight(p), "b");
    EXPECT_EQ(StrPairSplit(p, nullptr, ':'), 1);
    EXPECT_EQ(StrPairSplit(nullptr, "a:b", ':'), 1);

    StrPairReset(p);
    EXPECT_STREQ(StrPairLeft(p), "");
    EXPECT_STREQ(StrPairRight(p), "");
    EXPECT_EQ(StrPairLeftLen(p), 1); // lengths stay
    StrPairFree(p);
    StrPairFree(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Dynamic array

TEST(UtilsArray, GrowsByDoublingWithZeroSlots)
{
    EXPECT_EQ(UtilsArrayCreate(0), nullptr);
    UtilsArray* a = UtilsArrayCreate(sizeof(long));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->capacity, 0u);
    EXPECT_EQ(UtilsArrayData(a), nullptr);
    EXPECT_EQ(UtilsArrayGet(a, 0, nullptr), nullptr);

    long v = 42;
    EXPECT_EQ(UtilsArraySet(a, 20, &v), &v);
    EXPECT_EQ(a->capacity, 32u);
    EXPECT_EQ(UtilsArrayCount(a), 21u);
    EXPECT_EQ(UtilsArrayElementSize(a), sizeof(long));
    long out = -1;
    long* p = static_cast<long*>(UtilsArrayGet(a, 25, &out));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p, 0);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(UtilsArrayGet(a, 32, nullptr), nullptr);
    EXPECT_EQ(UtilsArrayGet(a, -1, nullptr), nullptr);
    EXPECT_EQ(UtilsArraySet(a, -1, &v), nullptr);
    EXPECT_EQ(*static_cast<long*>(UtilsArrayGet(a, 20, &out)), 42);
    EXPECT_EQ(out, 42);

    // A lower index leaves the count; a later growth also reads as zero; an element of the
    // array itself can be stored across a growth.
    v = 7;
    UtilsArraySet(a, 3, &v);
    EXPECT_EQ(UtilsArrayCount(a), 21u);
    UtilsArraySet(a, 100, UtilsArrayGet(a, 20, nullptr));
    EXPECT_EQ(a->capacity, 128u);
    EXPECT_EQ(UtilsArrayCount(a), 101u);
    long* data = static_cast<long*>(UtilsArrayData(a));
    EXPECT_EQ(data[100], 42);
    EXPECT_EQ(data[3], 7);
    for (int i = 32; i < 128; i++)
        if (i != 100)
        {
            ASSERT_EQ(data[i], 0) << i;
        }
    EXPECT_EQ(UtilsArrayFree(a), nullptr);

    EXPECT_EQ(UtilsArraySet(nullptr, 0, &v), nullptr);
    EXPECT_EQ(UtilsArrayGet(nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(UtilsArrayCount(nullptr), 0u);
    EXPECT_EQ(UtilsArrayFree(nullptr), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Text helpers

TEST(UtilsStrText, StrdupAndReplace)
{
    EXPECT_EQ(UtilsStrdup(nullptr), nullptr);
    EXPECT_EQ(take(UtilsStrdup("")), "");
    EXPECT_EQ(take(UtilsStrdup("text")), "text");

    char* owned = UtilsStrdup("0123456789");
    EXPECT_STREQ(UtilsStrReplace(&owned, owned + 5), "56789"); // a piece of the old text
    EXPECT_STREQ(owned, "56789");
    EXPECT_EQ(UtilsStrReplace(&owned, nullptr), nullptr);
    EXPECT_EQ(owned, nullptr);
    EXPECT_STREQ(UtilsStrReplace(&owned, "new"), "new");
    std::free(owned);
    EXPECT_EQ(UtilsStrReplace(nullptr, "x"), nullptr);
}

TEST(UtilsStrText, CutEol)
{
    const std::pair<const char*, const char*> cases[] = {
        {"abc\r\ndef", "abc"}, {"abc\ndef", "abc"}, {"ab\rc", "ab"}, {"abc", "abc"}, {"\n", ""}, {"", ""}};
    for (auto [in, want] : cases)
    {
        std::string buf = in;
        EXPECT_EQ(UtilsStrCutEol(buf.data()), std::strlen(want)) << in;
        EXPECT_STREQ(buf.c_str(), want) << in;
    }
    EXPECT_EQ(UtilsStrCutEol(nullptr), 0u);
}

TEST_F(UtilsStrCodePage, HashIsRsHashFoldingCaseOnRequest)
{
    use(1208);
    size_t len = 99;
    EXPECT_EQ(UtilsStrHash("abc", 1, &len), 2969643692u);
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(UtilsStrHash("a", 1, nullptr), 97u);
    EXPECT_NE(UtilsStrHash("abc", 1, nullptr), UtilsStrHash("ABC", 1, nullptr));
    EXPECT_EQ(UtilsStrHash("abc", 0, nullptr), UtilsStrHash("ABC", 0, nullptr));
    EXPECT_EQ(UtilsStrHash("Content-Type", 0, nullptr), UtilsStrHash("CONTENT-TYPE", 1, nullptr));
    EXPECT_EQ(UtilsStrHash("", 0, &len), 0u);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(UtilsStrHash(nullptr, 1, nullptr), 0u);
    // UTF-8 bytes are parts of characters: never folded.
    EXPECT_NE(UtilsStrHash("\xc3\xa9", 0, nullptr), UtilsStrHash("\xc3\x89", 0, nullptr));
}

TEST_F(UtilsStrCodePage, FindNoCase)
{
    use(1208);
    const char* text = "aab";
    EXPECT_EQ(UtilsStrFindNoCase(text, "ab", 2), text + 1);
    const char* hdr = "X-Mailer: CORVEL/2";
    EXPECT_EQ(UtilsStrFindNoCase(hdr, "corvel", 6), hdr + 10);
    EXPECT_EQ(UtilsStrFindNoCase(hdr, "mailbox", 4), hdr + 2);    // only the first n characters
    EXPECT_EQ(UtilsStrFindNoCase(hdr, "/2", 10), hdr + 16);       // a shorter pattern: all of it
    EXPECT_EQ(UtilsStrFindNoCase(hdr, "corvel/23", 9), nullptr);  // runs past the end
    EXPECT_EQ(UtilsStrFindNoCase(hdr, "zz", 2), nullptr);
    EXPECT_EQ(UtilsStrFindNoCase(hdr, "x", 0), nullptr);
    EXPECT_EQ(UtilsStrFindNoCase(hdr, "", 3), nullptr);
    EXPECT_EQ(UtilsStrFindNoCase(nullptr, "x", 1), nullptr);
    EXPECT_EQ(UtilsStrFindNoCase(hdr, nullptr, 1), nullptr);
    EXPECT_EQ(UtilsStrFindNoCase("caf\xc3\xa9", "\xc3\x89", 2), nullptr);
}

TEST_F(UtilsStrCodePage, SingleByteCodePageFoldsItsLetters)
{
    use(819); // ISO-8859-1
    EXPECT_EQ(UtilsStrHash("caf\xe9", 0, nullptr), UtilsStrHash("CAF\xc9", 0, nullptr));
    EXPECT_NE(UtilsStrHash("caf\xe9", 1, nullptr), UtilsStrHash("CAF\xc9", 1, nullptr));
    const char* text = "Gr\xfc\xdf" "e \xe0 vous";
    EXPECT_EQ(UtilsStrFindNoCase(text, "\xc0 VOUS", 6), text + 6);
    EXPECT_EQ(UtilsStrFindNoCase(text, "GR\xdc", 3), text);
    EXPECT_EQ(UtilsStrHash("\xe9", 0, nullptr), UtilsStrHash("\xc9", 1, nullptr));
    // Sharp s and y with diaeresis have no upper case in the page: they stay.
    EXPECT_EQ(UtilsStrHash("\xdf\xff", 0, nullptr), UtilsStrHash("\xdf\xff", 1, nullptr));
}

TEST(UtilsStrText, IsBlankLineFollowsMimeRfc2045)
{
    struct Case
    {
        const char* line;
        int loose, strict;
    };
    const Case cases[] = {
        {"", 1, 1},          {"\n", 1, 1},    {"\r\n", 1, 1},    {" \t \n", 1, 0},
        {"  ", 1, 0},        {"\t\r\n", 1, 0}, {"a\n", 0, 0},    {" a", 0, 0},
        {"\nnext line", 1, 1}, {" \nx", 1, 0},
    };
    int saved = g_global.mimerfc2045;
    for (const Case& c : cases)
    {
        g_global.mimerfc2045 = 0;
        EXPECT_EQ(UtilsIsBlankLine(c.line), c.loose) << "[" << c.line << "]";
        g_global.mimerfc2045 = 1;
        EXPECT_EQ(UtilsIsBlankLine(c.line), c.strict) << "[" << c.line << "]";
    }
    g_global.mimerfc2045 = saved;
    EXPECT_EQ(UtilsIsBlankLine(nullptr), 0);
}

TEST(UtilsStrText, Count8BitCountsHighBitBytes)
{
    EXPECT_EQ(UtilsCount8Bit("plain ascii", 0), 0);
    EXPECT_EQ(UtilsCount8Bit("a\xc3\xa9\xe2\x82\xac", 0), 5); // e-acute and the euro sign
    EXPECT_EQ(UtilsCount8Bit("a\xc3\xa9\xe2\x82\xac", 1), 1);
    EXPECT_EQ(UtilsCount8Bit("plain", 1), 0);
    EXPECT_EQ(UtilsCount8Bit(nullptr, 0), 0);
}

TEST_F(UtilsStrCodePage, AbbreviateAsciiTable)
{
    use(1208);
    std::string hundred;
    for (int i = 0; i < 100; i++)
        hundred += static_cast<char>('a' + i % 26);
    struct Case
    {
        std::string text;
        size_t width;
        int mode;
        std::string want;
    };
    const Case cases[] = {
        {hundred, 20, 3, hundred.substr(0, 17) + "..."},
        {hundred, 20, 1, "..." + hundred.substr(100 - 17)},
        {hundred, 20, 2, hundred.substr(0, 8) + "..." + hundred.substr(100 - 9)},
        {hundred, 21, 2, hundred.substr(0, 9) + "..." + hundred.substr(100 - 9)},
        {hundred, 0, 3, hundred},
        {hundred, 100, 1, hundred},
        {hundred, 99, 3, hundred.substr(0, 80) + "..."},   // kept length at most 80
        {hundred, 5, 3, hundred.substr(0, 10) + "..."},    // and at least 10
        {"twelve chars", 5, 3, "twelve cha..."},
        {"eight ch", 5, 3, "eight ch"},                     // within the kept length
        {hundred, 20, 0, ""},
        {hundred, 20, 4, ""},
    };
    for (const Case& c : cases)
    {
        std::string got = take(UtilsStrAbbreviate(c.text.c_str(), c.width, c.mode));
        EXPECT_EQ(got, c.want) << c.width << "/" << c.mode;
        if (c.width >= 13 && !c.want.empty())
        {
            EXPECT_LE(got.size(), c.width) << c.width << "/" << c.mode;
        }
    }
    EXPECT_EQ(take(UtilsStrAbbreviate(nullptr, 20, 3)), "");
}

TEST_F(UtilsStrCodePage, AbbreviateCountsWholeUtf8Characters)
{
    use(1208);
    const std::string e = "\xc3\xa9", euro = "\xe2\x82\xac", clef = "\xf0\x9d\x84\x9e";
    std::string mixed = repeat(e + euro + clef + "a", 10); // 40 characters, 100 bytes
    for (int mode = 1; mode <= 3; mode++)
    {
        std::string got = take(UtilsStrAbbreviate(mixed.c_str(), 20, mode));
        EXPECT_EQ(utf8_chars(got), 20) << mode;
        EXPECT_NE(got.find("..."), std::string::npos);
    }
    EXPECT_EQ(take(UtilsStrAbbreviate(mixed.c_str(), 20, 3)),
              repeat(e + euro + clef + "a", 4) + e + "...");
    EXPECT_EQ(take(UtilsStrAbbreviate(mixed.c_str(), 20, 1)), "...a" + repeat(e + euro + clef + "a", 4));
    // 15 characters in 30 bytes fit a width of 20.
    std::string fifteen = repeat(e, 15);
    EXPECT_EQ(take(UtilsStrAbbreviate(fifteen.c_str(), 20, 3)), fifteen);
    // A stray byte counts as one character of its own.
    std::string stray = "\xff" + repeat("b", 29);
    EXPECT_EQ(take(UtilsStrAbbreviate(stray.c_str(), 20, 3)), "\xff" + repeat("b", 16) + "...");
}

TEST_F(UtilsStrCodePage, AbbreviateCountsBytesInASingleByteCodePage)
{
    use(819);
    std::string text = repeat("\xe9", 30);
    EXPECT_EQ(take(UtilsStrAbbreviate(text.c_str(), 20, 3)), repeat("\xe9", 17) + "...");
}

} // namespace
