// Address lists.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "format/addrlist.h"
#include "mime_fixture.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>; // (name, address)

// Follows next from the head until null, so a null list gives empty Pairs. A null name or address
// becomes "<null>", because building a std::string from a null pointer is undefined. The nodes
// stay with the caller.
Pairs pairs_of(NameAndId* list)
{
    Pairs p;
    for (NameAndId* n = list; n; n = n->next)
        p.emplace_back(n->name ? n->name : "<null>", n->address ? n->address : "<null>");
    return p;
}

class AddrListTest : public MimeTest
{
};

TEST_F(AddrListTest, EntriesNamesAndAddresses)
{
    const struct
    {
        const char* text;
        Pairs expect;
    } cases[] = {
        {"a@x, b@y", {{"a@x", "a@x"}, {"b@y", "b@y"}}},
        {"\"Roe, Jane\" <jane@x.org>, bob@y.org (Bob)", {{"Roe, Jane", "jane@x.org"}, {"Bob", "bob@y.org"}}},
        {"Roe, Jane <jane@x.org>", {{"Roe, Jane", "jane@x.org"}}},
        {"<a@x> (note)", {{"(note)", "a@x"}}},
        {"mailto:joe@x", {{"joe@x", "joe@x"}}},
        {"a@x (Unclosed", {{"Unclosed", "a@x"}}},
        {"=?iso-8859-1?Q?J=F6rg?= <j@x>", {{"Jörg", "j@x"}}},
        {"\\\"quoted\\\" <q@x>", {{"\"quoted\"", "q@x"}}},
        {"Only A Name", {{"Only A Name", "Only A Name"}}},
        {"   ", {}},
        {"x@y,", {{"x@y", "x@y"}}},
        {"A <a@x>, B <b@x>, C <c@x>", {{"A", "a@x"}, {"B", "b@x"}, {"C", "c@x"}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        NameAndId* list = ParseMakeNameAndIdList(c.text);
        EXPECT_EQ(pairs_of(list), c.expect);
        // The case of blanks yields a null list, which has no head to look at.
        if (list)
        {
            NameAndId* last = list;
            while (last->next)
                last = last->next;
            // The list is circular backwards but not forwards: the head's prev is the last node,
            // while the last node's next is null. A walk along prev therefore can't wait for null.
            EXPECT_EQ(list->prev, last);
            EXPECT_EQ(list->in_use, 1);
        }
        ParseFreeNameAndIdList(&list);
    }
    // A long encoded display name is decoded before it is kept to 255 bytes.
    const std::string long_word = "=?utf-8?B?YWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWE=?=";
    // In base64, 200 bytes take 268 characters, so cutting the raw text to 255 would lose the end
    // of the word and its closing mark.
    NameAndId* list = ParseMakeNameAndIdList((long_word + " <l@x>").c_str());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(std::string(list->name), std::string(200, 'a'));
    ParseFreeNameAndIdList(&list);
    list = ParseMakeNameAndIdList((std::string(300, 'n') + " <l@x>").c_str());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(std::strlen(list->name), 255u);
    ParseFreeNameAndIdList(&list);

    EXPECT_EQ(ParseMakeNameAndIdList(""), nullptr);
    EXPECT_EQ(ParseMakeNameAndIdList(nullptr), nullptr);
    // Left in the log by the "a@x (Unclosed" case of the table above, whose name is still taken.
    EXPECT_NE(log_text().find("Unbalanced parens [1], missing closing paren"), std::string::npos);
}

TEST_F(AddrListTest, HeaderOfAMessageOrFileAndFreeing)
{
    // The To header is folded: the line starting with a blank continues it, so B belongs to the
    // same list. Cc is there but empty and Bcc is absent; both must give null.
    const std::string text = "From: x@y\nTo: A <a@x>,\n B <b@x>, c@x\nCc:\n\nbody\n";
    MessageRecord* m = message(text);
    NameAndId* list = ParseMakeNameAndIdList(nullptr, "To", m);
    EXPECT_EQ(pairs_of(list), (Pairs{{"A", "a@x"}, {"B", "b@x"}, {"c@x", "c@x"}}));
    // Returns the number of nodes freed and sets the caller's pointer to null.
    EXPECT_EQ(ParseFreeNameAndIdList(&list), 3);
    EXPECT_EQ(list, nullptr);
    // Without a record the header is read from the file at the given path. The lower-case "to"
    // must still find "To:".
    list = ParseMakeNameAndIdList(nullptr, "to", nullptr, stubs.back()->path.c_str());
    EXPECT_EQ(pairs_of(list).size(), 3u);
    ParseFreeNameAndIdList(&list);
    EXPECT_EQ(ParseMakeNameAndIdList(nullptr, "Cc", m), nullptr);
    EXPECT_EQ(ParseMakeNameAndIdList(nullptr, "Bcc", m), nullptr);
    EXPECT_EQ(ParseMakeNameAndIdList(nullptr, "To", nullptr, nullptr), nullptr);

    NameAndId* node = nullptr;
    // The macro takes node by reference, so the comparison sees the pointer that the call has just
    // stored in it.
    ASSERT_EQ(ParseNameAndIdCreate(&node), node);
    EXPECT_EQ(node->name, nullptr);
    node->in_use = 0;
    EXPECT_EQ(ParseFreeNameAndIdList(&node), 0); // not in use: left alone
    // The refused call left both the node and the pointer as they were; in_use must be set again
    // or the node would leak.
    node->in_use = 1;
    EXPECT_EQ(ParseFreeNameAndIdList(&node), 1);
}

} // namespace
