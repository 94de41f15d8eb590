// The 0xDE line codec: splitting, writing, the empty mark and the 0xE2/0xE3 line ends.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/fieldline.h"

namespace {

TEST(FieldLine, SplitTakesTheFieldsBeforeEachTerminator)
{
    struct Case
    {
        std::string line;
        size_t max;
        size_t count;
        std::string first, last, rest;
    };
    const Case cases[] = {
        {"a\xDE" "b\xDE" "c\xDE", 8, 3, "a", "c", ""},
        {"a\xDE" "b\xDE" "c\xDE\r", 8, 3, "a", "c", "\r"},  // a carriage return after the last field
        {"a\xDE" "b\xDE" "tail", 8, 2, "a", "b", "tail"},  // no terminator after the last text
        {"a\xDE" "b\xDE" "c\xDE", 2, 2, "a", "b", "c\xDE"}, // at most max fields
        {"\xDE\xDE", 8, 2, "", "", ""},                    // empty fields
        {"no terminator", 8, 0, "", "", "no terminator"},
        {"", 8, 0, "", "", ""},
    };
    for (const Case& c : cases)
    {
        std::string_view fields[8], rest;
        size_t n = field_split(c.line, fields, c.max, &rest);
        ASSERT_EQ(n, c.count) << c.line;
        if (n)
        {
            EXPECT_EQ(fields[0], c.first) << c.line;
            EXPECT_EQ(fields[n - 1], c.last) << c.line;
        }
        EXPECT_EQ(rest, c.rest) << c.line;

        // Cut in place: the same fields, each ended by a NUL where its 0xDE was.
        std::string copy = c.line;
        const char* cut[8];
        std::string_view cut_rest;
        ASSERT_EQ(field_split_in_place(copy.data(), copy.size(), cut, c.max, &cut_rest), n) << c.line;
        for (size_t i = 0; i < n; i++)
            EXPECT_EQ(std::string_view(cut[i]), fields[i]) << c.line;
        EXPECT_EQ(cut_rest, c.rest) << c.line;
    }
}

TEST(FieldLine, WritingEndsEveryFieldAndMarksEmptyTexts)
{
    std::string line;
    field_put(&line, "");
    field_put_text(&line, "");
    field_put_text(&line, "x");
    field_put_number(&line, -12);
    field_put_number(&line, 4294967295u);
    field_put_number(&line, 1234567890123LL);
    EXPECT_EQ(line, "\xDE\xE1\xDE" "x\xDE" "-12\xDE" "4294967295\xDE" "1234567890123\xDE");

    // Read back: the empty mark is an empty text, a longer field that begins with 0xE1 is text.
    std::string_view f[6];
    ASSERT_EQ(field_split(line, f, 6), 6u);
    EXPECT_TRUE(field_is_empty(f[0]));
    EXPECT_TRUE(field_is_empty(f[1]));
    EXPECT_EQ(field_text(f[1]), "");
    EXPECT_FALSE(field_is_empty("\xE1\x80\x80"));
    EXPECT_EQ(field_text("\xE1\x80\x80"), "\xE1\x80\x80");
}

// 0xE2 and 0xE3 stand for line feed and carriage return except where they begin a UTF-8
// character; text with such characters and line ends goes there and back unchanged.
TEST(FieldLine, LineEndsRoundTripBesideUtf8Characters)
{
    struct Case
    {
        std::string text, stored;
    };
    const Case cases[] = {
        {"one\r\ntwo\n", "one\xE3\xE2two\xE2"},
        {"\xE2\x80\x94 dash, \xE2\x82\xAC euro, \xE3\x81\x82 kana", "\xE2\x80\x94 dash, \xE2\x82\xAC euro, \xE3\x81\x82 kana"},
        {"\xE2\x82\xAC\r\n\xE3\x81\x82\n", "\xE2\x82\xAC\xE3\xE2\xE3\x81\x82\xE2"},
        {"", ""},
    };
    for (const Case& c : cases)
    {
        std::string stored;
        field_encode_line_ends(c.text, &stored);
        EXPECT_EQ(stored, c.stored);
        EXPECT_EQ(field_decode_line_ends(stored), c.text);
    }
    // A 0xE2 or 0xE3 without two continuation bytes after it is a line end.
    EXPECT_EQ(field_decode_line_ends("a\xE2\x80"), "a\n\x80");
    EXPECT_EQ(field_decode_line_ends("\xE3" "b\x80\x80"), "\rb\x80\x80");
    EXPECT_EQ(field_decode_line_ends("\xE2\xE2\x80\x80"), "\n\xE2\x80\x80");
}

TEST(FieldLine, TokensTrimBlanksAndEndAtTheLineFeed)
{
    FieldTokens t(" a \xDE\xE1\xDE last \n more", true);
    std::string f;
    ASSERT_TRUE(t.next(&f));
    EXPECT_EQ(f, "a");
    ASSERT_TRUE(t.next(&f));
    EXPECT_EQ(f, ""); // the empty mark
    EXPECT_EQ(t.last(), "last");
    EXPECT_FALSE(t.next(&f));
    EXPECT_EQ(t.rc(), 2);

    FieldTokens raw("\xE1\xDE", false);
    ASSERT_TRUE(raw.next(&f));
    EXPECT_EQ(f, "\xE1"); // without empty marks the byte is text
}

} // namespace
