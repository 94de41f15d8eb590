#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "core/textsearch.h"
#include "platform/uni/uni.h"

namespace {

class BmSearchTest : public ::testing::Test
{
protected:
    void use(ULONG cp) { ASSERT_EQ(PlatSetProcessCodePage(cp), ULS_SUCCESS); }
    void TearDown() override { PlatSetProcessCodePage(0); }

    // Offset of the match in an exactly sized heap copy of text (so ASan sees any read past
    // its end), -1 for none.
    static long find(const std::string& pattern, const std::string& text, int ignore_case, size_t length)
    {
        BmSearch* out = reinterpret_cast<BmSearch*>(1);
        BmSearch* s = BmSearchCreate(&out, pattern.c_str(), ignore_case);
        EXPECT_NE(s, nullptr);
        EXPECT_EQ(out, s);
        std::unique_ptr<char[]> buf(new char[text.size() ? text.size() : 1]);
        std::memcpy(buf.get(), text.data(), text.size());
        const char* hit = BmSearchExec(s, static_cast<const char*>(buf.get()), length);
        BmSearchFree(s);
        return hit ? hit - buf.get() : -1;
    }
    static long find(const std::string& pattern, const std::string& text, int ignore_case)
    {
        return find(pattern, text, ignore_case, text.size());
    }
};

struct Case
{
    const char* pattern;
    std::string text;
    int ignore_case;
    long expected;
};

TEST_F(BmSearchTest, FindsTheFirstOccurrence)
{
    using namespace std::string_literals;
    const Case cases[] = {
        {"abc", "xxABCxx", 1, 2},
        {"abc", "xxABCxx", 0, -1},
        {"ABC", "xxabcxx", 1, 2},
        {"aab", "aaab", 0, 1},
        {"abcd", "abc", 0, -1},       // buffer shorter than the pattern
        {"abc", "abc", 0, 0},         // the whole buffer
        {"xyz", "aaaaxyz", 0, 4},     // at the very end
        {"z", "abz", 0, 2},
        {"Z", "abz", 1, 2},
        {"abab", "abaabab", 0, 3},    // the last byte recurs in the pattern
        {"aba", "abbaba", 0, 3},      // mismatch shift after a sentinel hit
        {"needle", "a needle and another needle", 0, 2},
        {"b", "a\0b"s, 0, 2},         // the buffer is bytes, not a C text
        {"a\xff", "\xff\xff" "a\xff", 0, 2},
        {"", "\0x"s, 0, 0},           // the empty pattern: only in an empty text
        {"", "x", 0, -1},
        {"", "", 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(find(c.pattern, c.text, c.ignore_case), c.expected)
            << "pattern [" << c.pattern << "] ignore_case " << c.ignore_case;
}

TEST_F(BmSearchTest, LooksOnlyInsideTheGivenLength)
{
    EXPECT_EQ(find("abc", "xxabc", 0, 4), -1);
    EXPECT_EQ(find("abc", "xxabc", 0, 5), 2);
    EXPECT_EQ(find("abc", "abcabc", 0, 2), -1);
}

TEST_F(BmSearchTest, NullArgumentsAndThePreparedRecord)
{
    BmSearch* out = reinterpret_cast<BmSearch*>(1);
    EXPECT_EQ(BmSearchCreate(&out, nullptr, 0), nullptr);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(BmSearchExec(nullptr, "abc", 3), nullptr);
    EXPECT_EQ(BmSearchFree(nullptr), nullptr);

    BmSearch* s = BmSearchCreate(nullptr, "aXbX", 1);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->pattern, "AXBX") << "kept upper-cased";
    EXPECT_EQ(s->length, 4);
    EXPECT_EQ(s->skip[(unsigned char)'X'], BM_SEARCH_SENTINEL);
    EXPECT_EQ(s->skip[(unsigned char)'x'], BM_SEARCH_SENTINEL);
    EXPECT_EQ(s->skip[(unsigned char)'b'], 1);
    EXPECT_EQ(s->skip[(unsigned char)'A'], 3);
    EXPECT_EQ(s->skip[(unsigned char)'q'], 4);
    EXPECT_EQ(s->mismatch_shift, 2);
    EXPECT_EQ(BmSearchExec(s, static_cast<const char*>(nullptr), 10), nullptr);
    EXPECT_EQ(BmSearchFree(s), nullptr);
}

TEST_F(BmSearchTest, Utf8TextFoldsAsciiLettersOnly)
{
    use(1208);
    const std::string text = "Die STRAßE, die Straße, \xc3\x89t\xc3\xa9 \xc3\xa9t\xc3\xa9";
    EXPECT_EQ(find("straße", text, 1), 4);
    EXPECT_EQ(find("straße", text, 0), -1);
    EXPECT_EQ(find("Straße", text, 0), (long)text.find("Straße"));
    // É (C3 89) and é (C3 A9) are different characters to a byte search; neither byte folds.
    EXPECT_EQ(find("\xc3\xa9t\xc3\xa9", text, 1), (long)text.find("\xc3\xa9t\xc3\xa9"));
    EXPECT_EQ(find("\xc3\x89T\xc3\x89", text, 1), -1);
    EXPECT_EQ(find("\xc3\x89T\xc3\xa9", text, 1), (long)text.find("\xc3\x89t\xc3\xa9"));
}

TEST_F(BmSearchTest, SingleBytePageFoldsItsOwnLetters)
{
    use(819); // ISO-8859-1
    EXPECT_EQ(find("caf\xe9", "CAF\xc9 au lait", 1), 0);
    EXPECT_EQ(find("\xe9t\xe9", "x \xc9T\xc9", 1), 2);
    EXPECT_EQ(find("caf\xe9", "CAF\xc9", 0), -1);
    BmSearch* s = BmSearchCreate(nullptr, "\xe9", 1);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->pattern, "\xc9");
    BmSearchFree(s);
}

// Against a plain search over random texts of a small alphabet, where skips, sentinel hits
// and partial matches all happen often.
TEST_F(BmSearchTest, AgreesWithAPlainSearch)
{
    use(1208);
    std::mt19937 rng(1234);
    const char alphabet[] = "abAB\xc3\xa9";
    auto fold = [](unsigned char c) { return (char)std::toupper(c); };
    for (int round = 0; round < 20000; round++)
    {
        int ignore = round & 1;
        std::string pattern(1 + rng() % 5, 'a'), text(rng() % 24, 'a');
        for (char& c : pattern)
            c = alphabet[rng() % 6];
        for (char& c : text)
            c = alphabet[rng() % 6];
        long expected = -1;
        for (size_t i = 0; i + pattern.size() <= text.size() && expected < 0; i++)
        {
            size_t j = 0;
            while (j < pattern.size() && (ignore ? fold(text[i + j]) == fold(pattern[j]) : text[i + j] == pattern[j]))
                j++;
            if (j == pattern.size())
                expected = (long)i;
        }
        ASSERT_EQ(find(pattern, text, ignore), expected) << "[" << pattern << "] in [" << text << "] ignore " << ignore;
    }
}

} // namespace
