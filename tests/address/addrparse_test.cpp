// The address list parser that the address book and the recently used list read with.
#include "addr_fixture.h"

// Checks how ParseMakeNameAndIdList turns typed text into a linked list of names and addresses,
// what it logs for bad input, and how the list is linked and freed. Most tests compare the result
// as pairs through take. The last one works on the nodes themselves, because it looks at their
// links, the in_use mark and the clearing of the caller's pointer.
class AddrParseTest : public AddrTest
{
};

TEST_F(AddrParseTest, AddrParseAddressTexts)
{
    // A text with no separate name gives the address as the name too, as in "plain". A comma
    // splits only when an at sign came before it in the same part, so "a@x,,b@y" leaves the second
    // comma at the front of ",b@y".
    struct Case
    {
        const char* text;
        NameAddrs expect;
    } cases[] = {
        {"a@x, b@y", {{"a@x", "a@x"}, {"b@y", "b@y"}}},
        {"\"Doe, John\" <j@x>", {{"Doe, John", "j@x"}}},
        {"Doe, John <j@x>", {{"Doe, John", "j@x"}}}, // no at sign before the comma: no split
        {"j@x (John)", {{"John", "j@x"}}},
        {"(John) j@x", {{"John", "j@x"}}},
        {"John <j@x> (work)", {{"John  (work)", "j@x"}}},
        {"mailto:j@x", {{"j@x", "j@x"}}},
        {"<mailto:j@x>", {{"j@x", "j@x"}}},
        {"=?iso-8859-1?Q?J=F6rg?= <j@x>", {{"J\xC3\xB6rg", "j@x"}}},
        {"\"Ann \\\"A\\\" Lee\" <a@x>", {{"Ann \"A\" Lee", "a@x"}}},
        {"\"x, <y>\" <z@q>, w@q", {{"x, <y>", "z@q"}, {"w@q", "w@q"}}},
        {"  plain  ", {{"plain", "plain"}}},
        {"Only Name <>", {{"Only Name", "Only Name"}}},
        {"a@x,,b@y", {{"a@x", "a@x"}, {",b@y", ",b@y"}}}, // no at sign before the second comma
        {"trailing\\", {{"trailing", "trailing"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(take(ParseMakeNameAndIdList(c.text)), c.expect) << c.text;
    // Empty, null and blank texts give a null list, not a node with empty strings.
    EXPECT_EQ(ParseMakeNameAndIdList(""), nullptr);
    EXPECT_EQ(ParseMakeNameAndIdList(nullptr), nullptr);
    EXPECT_EQ(ParseMakeNameAndIdList(" \t "), nullptr);
}

TEST_F(AddrParseTest, AddrParseLogsUnbalancedAndLongParts)
{
    // A missing closing paren still gives the name John. A missing opening one leaves the whole
    // text as both name and address.
    EXPECT_EQ(take(ParseMakeNameAndIdList("j@x (John")), (NameAddrs{{"John", "j@x"}}));
    EXPECT_EQ(take(ParseMakeNameAndIdList("John) j@x")), (NameAddrs{{"John) j@x", "John) j@x"}}));
    std::string longname(300, 'n');
    NameAddrs got = take(ParseMakeNameAndIdList((longname + " <l@x>").c_str()));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first.size(), 255u);
    // A cut never splits a UTF-8 character.
    std::string wide;
    // 200 characters of two bytes make 400 bytes. A cut at 255 would fall inside a character, so
    // the name ends at 254 bytes, which is 127 whole characters.
    for (int i = 0; i < 200; i++)
        wide += "\xC3\xA9";
    got = take(ParseMakeNameAndIdList((wide + " <w@x>").c_str()));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first.size(), 254u);
    std::string log = log_text();
    EXPECT_NE(log.find("ParseMakeNameAndIdList: Unbalanced parens [1], missing closing paren. input [j@x (John]"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("missing opening paren"), std::string::npos);
    EXPECT_NE(log.find("ParseMakeNameAndIdList: Malformed address ["), std::string::npos);
}

TEST_F(AddrParseTest, AddrParseListLinksAndFree)
{
    NameAndId* list = ParseMakeNameAndIdList("a@x, b@x, c@x");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->in_use, 1);
    EXPECT_GT(list->stamp, 0);
    EXPECT_STREQ(list->prev->address, "c@x"); // the head points back at the last node
    EXPECT_EQ(list->next->prev, list);
    // Freeing returns the number of nodes and sets the caller's pointer to null, so a second call
    // is harmless and returns 0.
    EXPECT_EQ(ParseFreeNameAndIdList(&list), 3);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(ParseFreeNameAndIdList(&list), 0);

    NameAndId* node = nullptr;
    ASSERT_NE(ParseNameAndIdCreate(&node), nullptr);
    EXPECT_EQ(node->name, nullptr);
    node->in_use = 0; // not in use: left alone
    EXPECT_EQ(ParseFreeNameAndIdList(&node), 0);
    EXPECT_NE(node, nullptr);
    // The list call refused this node and left the pointer alone, so the test still owns it.
    free(node);
}
