/*
 * Checks the sender's address helpers by direct calls. The helper parse copies the linked list of
 * SendParseAddrList into pairs that can be compared and frees the list, while stripped and trimmed
 * run the in-place string helpers on a copy. The first test feeds whole address lists through
 * parse; the second covers quotes, blanks and the two address checks, of which send_recipient_ok
 * also refuses the empty address that send_address_ok accepts.
 */
#include <utility>

#include "sender_unit.h"

using namespace corvsend_test;

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>; // display name, address

Entries parse(const std::string& text)
{
    Entries out;
    SendAddr* list = SendParseAddrList(text.c_str());
    for (SendAddr* a = list; a; a = a->next)
        out.emplace_back(a->name, a->address);
    SendFreeAddrList(list);
    return out;
}

std::string stripped(std::string s)
{
    send_strip_quotes(s.data());
    // The helper shortens the text inside the buffer but cannot change the size of s; going
    // through c_str ends the result at the new terminator.
    return s.c_str();
}

std::string trimmed(std::string s)
{
    send_trim_blanks(s.data());
    return s.c_str();
}

} // namespace

TEST(CorvsendAddr, ListsOfBothForms)
{
    // Of the 260 characters, 251 make the first entry, one is lost and the remaining 8 make the
    // second.
    const std::string long_entry(260, 'a');
    struct Case
    {
        std::string text;
        Entries want;
    } cases[] = {
        {"Ann Lee <ann@x>, bob@y (Bob B)", {{"Ann Lee", "ann@x"}, {"Bob B", "bob@y"}}},
        {"\"Lee, Ann\" <ann@x>", {{"Lee, Ann", "ann@x"}}},
        {"x <a@b", {{"x", "a@b"}}},
        {"plain@x", {{"", "plain@x"}}},
        {"\"quoted@x\"", {{"", "quoted@x"}}},
        {"<a@b> Trailer", {{"Trailer", "a@b"}}},
        {"'Single' <s@x>", {{"Single", "s@x"}}},
        {"a@x (Outer (inner) name)", {{"Outer (inner) name", "a@x"}}},
        {"a@x (c) dropped", {{"c", "a@x"}}},
        {"Smith, John <j@x>", {{"", "Smith"}, {"John", "j@x"}}}, // an unquoted comma ends an entry
        {"<a@x>,<b@y>", {{"", "a@x"}, {"", "b@y"}}},
        {"\"Ann (x\" <a@x>, b@y", {{"Ann (x", "a@x"}, {"", "b@y"}}}, // a bracket inside quotes
        {"a@x,", {{"", "a@x"}}},
        {"Bob <>", {{"Bob", ""}}},
        {long_entry, {{"", std::string(251, 'a')}, {"", std::string(8, 'a')}}}, // the 252nd is dropped
        {"", {}},
        {" , ", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse(c.text), c.want) << c.text;
}

TEST(CorvsendAddr, QuotesBlanksAndUsableAddresses)
{
    EXPECT_EQ(stripped("\"'x'\""), "x");
    EXPECT_EQ(stripped("\""), "");
    EXPECT_EQ(stripped("'a\""), "'a\"");
    EXPECT_EQ(stripped("\"\""), "");
    EXPECT_EQ(trimmed(" \tx y\t "), "x y");
    EXPECT_EQ(trimmed("   "), "");
    std::string s = "  ab ";
    // The result is the length left: 2 for "ab".
    EXPECT_EQ(send_trim_blanks(s.data()), 2);

    EXPECT_TRUE(send_address_ok("a@b"));
    EXPECT_TRUE(send_address_ok(""));
    EXPECT_TRUE(send_address_ok("\"john doe\"@x"));
    for (const char* bad : {"a\r\nBcc: e@x", "a\nb", "a<b", "a>b", "a\x7F"})
        EXPECT_FALSE(send_address_ok(bad)) << bad;

    for (const char* good : {"a@b", "\"john doe\"@x", "\"a@b\"@c", "x.y+z@[192.0.2.1]"})
        EXPECT_TRUE(send_recipient_ok(good)) << good;
    for (const char* bad : {"", "@", "a@", "@b", "not an address", "a b@c", "a@b c", "\"open@x", "a@\"b\"", "a\nb@c"})
        EXPECT_FALSE(send_recipient_ok(bad)) << bad;
}
