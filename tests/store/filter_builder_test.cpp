// The Filter Builder's expression: terms from the selected messages' headers, joined as chosen,
// with header values that cannot break out of their term.
#include "filter_apply_fixture.h"
#include <functional>

#include "store/boolexpr.h"
#include "store/filter_builder.h"
#include "store/message_list.h"

namespace {

class FilterBuilderTest : public FilterApplyTest
{
protected:
    // A list of the records, as MessageBuildList makes it.
    static MessageList* list_of(const std::vector<MessageRecord*>& records)
    {
        MessageList* head = nullptr;
        MessageList** tail = &head;
        int n = 1;
        for (MessageRecord* r : records)
        {
            *tail = new MessageList{n++, r, nullptr};
            tail = &(*tail)->next;
        }
        if (head)
            head->number = (int32_t)records.size();
        return head;
    }
    static void free_list(MessageList* l)
    {
        while (l)
        {
            MessageList* next = l->next;
            delete l;
            l = next;
        }
    }
};

// Values that hold quotes, backslashes or line ends stay one literal value.
TEST(FilterBuildTerm, ValuesStayInsideTheirTerm)
{
    const struct
    {
        const char* value;
        const char* term;
    } cases[] = {
        {"plain", R"(h.Subject="plain")"},
        {R"(say "hi")", R"(h.Subject="say \"hi\"")"},
        {"ends in a backslash\\", R"(h.Subject="ends in a backslash")"},
        {"two\r\nlines", R"(h.Subject="twolines")"},
        {R"(x" | P.evil="1)", R"(h.Subject="x\" | P.evil=\"1")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(filter_build_term("Subject", c.value), c.term) << c.value;
}

// A crafted Subject parses to one header term whose value is the literal text: no program term.
TEST(FilterBuildTerm, CraftedSubjectParsesToOneHeaderTerm)
{
    for (const char* subject : {R"(x" | P.</bin/touch>="1)", "x\\\" | P.evil=\"1\\", "a\"\r\n| PROGRAM.x=\"1"})
    {
        SCOPED_TRACE(subject);
        std::string term = filter_build_term("Subject", subject);
        ASSERT_EQ(BoolCheckSyntax(term.c_str()), 0) << term;
        char* norm = nullptr;
        ASSERT_TRUE(bool_normalise(term.c_str(), "test", &norm));
        BoolNode* root = bool_build_tree(norm);
        std::free(norm);
        ASSERT_NE(root, nullptr);
        // The terms of the tree: every node that is no operator, group or end mark.
        std::vector<BoolNode*> terms;
        std::function<void(BoolNode*)> walk = [&](BoolNode* n) {
            if (!n)
                return;
            std::string t = n->text ? n->text : "";
            if (t != "&" && t != "|" && t != "C" && t != "!" && t != "Z")
                terms.push_back(n);
            walk(n->left);
            walk(n->right);
        };
        walk(root);
        ASSERT_EQ(terms.size(), 1u);
        EXPECT_NE(bool_term_prepare(terms[0]), 0);
        EXPECT_EQ(terms[0]->letter, 'H') << terms[0]->text;
        bool_release_tree(root);
    }
}

// Three messages, field From, "Or": three address terms joined by " |\r\n"; a message without
// the field names itself and gives no expression.
TEST_F(FilterBuilderTest, ExpressionJoinsOneTermPerMessage)
{
    std::vector<MessageRecord*> msgs;
    for (int i = 1; i <= 3; i++)
        msgs.push_back(add_text(user, "m" + std::to_string(i) + ".msg",
                                "From: Sender " + std::to_string(i) + " <a" + std::to_string(i) +
                                    "@example.net>\nSubject: s" + std::to_string(i) + "\n\nBody\n"));
    MessageList* list = list_of(msgs);
    std::string expr, missing;
    ASSERT_TRUE(filter_build_expression(list, FILTER_BUILD_FROM, 2, &expr, &missing));
    EXPECT_EQ(expr, "h.From=\"a1@example.net\" |\r\nh.From=\"a2@example.net\" |\r\nh.From=\"a3@example.net\"");
    ASSERT_TRUE(filter_build_expression(list, FILTER_BUILD_SUBJECT, 1, &expr, &missing));
    EXPECT_EQ(expr, "h.Subject=\"s1\" &\r\nh.Subject=\"s2\" &\r\nh.Subject=\"s3\"");
    EXPECT_FALSE(filter_build_expression(list, FILTER_BUILD_CC, 2, &expr, &missing));
    EXPECT_EQ(missing, msgs[0]->subject ? msgs[0]->subject : "");
    free_list(list);
}

} // namespace
