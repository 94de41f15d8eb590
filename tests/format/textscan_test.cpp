// Links, addresses and subjects in text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "format/textscan.h"
#include "platform/uni/uni.h"

namespace {

using Strings = std::vector<std::string>;

// Asks for index 0, 1, 2 and so on until the getter returns null, so the length of the list is
// never needed. The texts are copied, which keeps the result valid after the next scan.
Strings found(const char* (*get)(uint32_t))
{
    Strings out;
    for (uint32_t i = 0; const char* s = get(i); i++)
        out.push_back(s);
    return out;
}

// Runs with the process code page set to UTF-8 whatever the locale says.
class TextScan : public ::testing::Test
{
protected:
    // A failed ASSERT here makes the framework skip the test body, so no case runs under a wrong
    // code page.
    void SetUp() override { ASSERT_EQ(PlatSetProcessCodePage(1208), 0); }
    void TearDown() override { PlatSetProcessCodePage(0); }

    // The stripped subject comes from malloc and belongs to the caller, so it is copied and freed
    // here. A null result is reported as a failure and then read as empty, because a std::string
    // must not be built from null.
    static std::string strip(const char* subject)
    {
        char* s = UtilsSubjectStrip(subject);
        EXPECT_NE(s, nullptr);
        std::string out = s ? s : "";
        std::free(s);
        return out;
    }
};

TEST_F(TextScan, CollectLinksOverTexts)
{
    struct Case
    {
        const char* text;
        Strings urls, addrs;
    } cases[] = {
        // URLs
        {"see www.x.org.", {"http://www.x.org"}, {}},
        {"Visit WWW.Example.COM/a_b today", {"http://WWW.Example.COM/a_b"}, {}},
        {"get it from ftp.gnu.org/pub/gnu, thanks", {"ftp://ftp.gnu.org/pub/gnu,"}, {}},
        {"<https://example.org/p?q=1&r=%20~x>", {"https://example.org/p?q=1&r=%20~x"}, {}},
        {"two http://a.example/x and HTTP://A.EXAMPLE/X and ftp://b.example", {"http://a.example/x", "ftp://b.example"}, {}},
        {"scheme glued:http://y.example", {"http://y.example"}, {}},
        {"no host: www. and www.-x and ftp.", {}, {}},
        {"myhostwww.example.com", {"http://myhostwww.example.com"}, {}},
        // Addresses: an at sign and no "://"
        {"Write to bob@example.com, or alice@test.org.", {}, {"bob@example.com", "alice@test.org"}},
        {"\"Bob\" <bob@x.org>; 'al@y.net' (carl@z.example)", {}, {"bob@x.org", "al@y.net", "carl@z.example"}},
        {"BOB@x.org bob@X.ORG", {}, {"BOB@x.org"}},
        {"mail bob@www.example.com or www.example.com", {"http://www.example.com"}, {"bob@www.example.com"}},
        {"Preis: 5 EUR @ Markt", {}, {}},
        // A text with "://" scans URL characters; words with an at sign are still addresses.
        {"See http://a.example/x or mail bob@example.com.", {"http://a.example/x"}, {"bob@example.com"}},
        // UTF-8 text around the links; an 8-bit character ends a word, never inside a character.
        {"Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln: https://example.org/path?q=1 und mehr", {"https://example.org/path?q=1"}, {}},
        {"\xE2\x80\x9Cwww.example.org\xE2\x80\x9D \xE2\x80\xA6", {"http://www.example.org"}, {}},
        {"na\xC3\xAFve www.example.com/m\xC3\xBC" "ller", {"http://www.example.com/m"}, {}},
        {"\xE6\x97\xA5\xE6\x9C\xAC bob@example.jp\xE3\x80\x82", {}, {"bob@example.jp"}},
        {"Caf\xC3\xA9 caf\xC3\xA9@example.com", {}, {}},
        {"", {}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        ReadWinFoundUrlAdd("stale"); // every call starts from empty lists
        EXPECT_EQ(UtilsCollectLinks(c.text), 0);
        EXPECT_EQ(found(ReadWinFoundUrlGet), c.urls);
        EXPECT_EQ(found(ReadWinFoundAddrGet), c.addrs);
    }
    // Null is accepted like an empty text and leaves nothing at index 0 of either list.
    UtilsCollectLinks(nullptr);
    EXPECT_EQ(ReadWinFoundUrlGet(0), nullptr);
    EXPECT_EQ(ReadWinFoundAddrGet(0), nullptr);
}

TEST_F(TextScan, CollectLinksOfLongAndManyWords)
{
    // The long link has 19 characters up to the last slash plus 100000 letters. With the 40 short
    // ones that makes 41 entries, so h39 sits at index 40.
    std::string text = "http://example.org/" + std::string(100000, 'a');
    for (int i = 0; i < 40; i++)
        text += " http://h" + std::to_string(i) + ".example/";
    UtilsCollectLinks(text.c_str());
    Strings urls = found(ReadWinFoundUrlGet);
    ASSERT_EQ(urls.size(), 41u); // the list grows past its first 8 slots
    EXPECT_EQ(urls[0].size(), 19u + 100000u);
    EXPECT_EQ(urls[40], "http://h39.example/");
}

TEST(TextScanTables, CharacterClasses)
{
    std::string url, addr, domain;
    // Characters are gathered in ascending code order, which is why the expected sets below are
    // sorted before comparing.
    for (int c = 0; c < 128; c++)
    {
        if (UtilsUrlCharClass(c) == 1)
            url += static_cast<char>(c);
        if (UtilsIsDomainChar(c))
            domain += static_cast<char>(c);
        // Tries the character as the whole local part. Code 0 is left out because it would end the
        // C string before the at sign.
        if (c && UtilsCheckAddress((std::string(1, static_cast<char>(c)) + "@a.b").c_str()) == 1)
            addr += static_cast<char>(c);
    }
    const std::string alnum = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    auto sorted = [](std::string s) {
        std::sort(s.begin(), s.end());
        return s;
    };
    EXPECT_EQ(url, sorted("!$%&'()*+,-./:;=?@_~" + alnum));
    // Unlike the URL set this one has the double quote, hash, backquote, braces and bar, but no
    // parentheses, colon or semicolon. The at sign belongs to it: "@@a.b" passes.
    EXPECT_EQ(addr, sorted("!\"#$%&'*+,-./=?@_`{|}~" + alnum));
    EXPECT_EQ(domain, sorted("-._" + alnum));
    // -61 is the byte 0xC3 held in a signed char, so callers may pass a plain char without casting
    // it first.
    for (int c : {0x80, 0xC3, 0xFF, -61})
    {
        EXPECT_EQ(UtilsUrlCharClass(c), 2) << c;
        EXPECT_EQ(UtilsIsDomainChar(c), 0) << c;
    }
}

TEST(TextScanAddress, CheckCodes)
{
    struct
    {
        const char* address;
        int code;
    } cases[] = {
        {"bob@example.com", 1},
        {"a@b.c_d", 1}, // an underscore in the last label passes
        {"first.last+tag@mail.example.org", 1},
        {"ab", 2},
        {"", 2},
        {nullptr, 2},
        {"a@b", 3},
        {"a.b@c", 3}, // the dot must follow the at sign
        {"a b@c.d", 4},
        {"a@b(x).c", 4},
        {"<a@b.c>", 4},
        {"caf\xC3\xA9@example.com", 4},
        {"a@b.c d", 5},
        {"a@b.c@d", 5},
        {"a@b.c>", 5},
        {"a@exa.mpl\xC3\xA9", 5},
    };
    for (auto c : cases)
        EXPECT_EQ(UtilsCheckAddress(c.address), c.code) << (c.address ? c.address : "(null)");
}

TEST_F(TextScan, SubjectStrip)
{
    // Prefixes and bracketed tags go, in turn, until other text is reached. A tag that is the
    // whole subject keeps its words without the brackets, and an unclosed bracket drops the rest.
    // WG is not a known prefix, so it stops the stripping after "AW: Antwort:".
    struct
    {
        const char* subject;
        const char* want;
    } cases[] = {
        {"Re: [list] Fwd: Meeting", "Meeting"},
        {"[only]", "only"},
        {"[two words]", "two words"},
        {"FOR: lunch", "FOR: lunch"},
        {"Re: FOR: lunch", "FOR: lunch"},
        {"Fwd: Re: x", "x"},
        {"RE: RE: re: Budget", "Budget"},
        {"AW: Antwort: WG: Termin", "WG: Termin"},
        {"OT: NOT: x", "NOT: x"},
        {"[PATCH] fix the [v2] thing", "fix the thing"},
        {"[a] b [c]", "b"},
        {"Hello [world", "Hello"},
        {"  Tabs\tand\r\n  runs   of   blanks  ", "Tabs and runs of blanks"},
        {"Fw:\x01\x02 ctl\x7F", "ctl"},
        {"plain subject", "plain subject"},
        {"", ""},
        {nullptr, ""},
        // Encoded words are decoded first.
        {"=?UTF-8?Q?Re:_[ml]_caf=C3=A9?=", "caf\xC3\xA9"},
        {"=?utf-8?B?UmU6IEdyw7zDn2U=?=", "Gr\xC3\xBC\xC3\x9F" "e"},
        // A prefix right behind a whole UTF-8 letter is part of a word; other characters are not.
        {"F\xC3\x9CR: Meeting", "F\xC3\x9CR: Meeting"},
        {"\xE6\x97\xA5R: x", "\xE6\x97\xA5R: x"},
        {"Plan \xE2\x80\x94Re: Budget", "Budget"},
        {"\xC2\xA0Re: x\xC2\xA0", "x\xC2\xA0"}, // no-break space is no ASCII white space
    };
    for (auto c : cases)
        EXPECT_EQ(strip(c.subject), c.want) << (c.subject ? c.subject : "(null)");
}

TEST(TextScanSingleByte, ByteBeforePrefixIsALetter)
{
    // Needs a single-byte code page, so it does not use the fixture that sets UTF-8.
    if (PlatSetProcessCodePage(850) != 0)
        GTEST_SKIP() << "no converter for code page 850";
    char* s = UtilsSubjectStrip("F\x9AR: x"); // FÜR in code page 850
    // Reset before the assertions, since a failed ASSERT_NE returns at once and would leave page
    // 850 set for later tests.
    PlatSetProcessCodePage(0);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "F\x9AR: x");
    std::free(s);
}

} // namespace
