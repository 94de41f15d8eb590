// Suggestions for unknown words on the fixture's dictionary.
#include <gtest/gtest.h>

#include <algorithm>

#include "spell_fixture.h"

namespace {

// A new SpellResult for each call keeps the suggestions of one word out of the next, and the list
// is returned by value, so it outlives the result it was filled in.
std::vector<std::string> suggest(SpellSession* s, const char* word)
{
    SpellResult r;
    r.word = word;
    splchk_suggest(s, &r);
    return r.sugg;
}

bool has(const std::vector<std::string>& v, const char* w)
{
    return std::find(v.begin(), v.end(), w) != v.end();
}

} // namespace

TEST_F(SpellTest, SuggestionsOfWords)
{
    SpellSession* s = session();
    ASSERT_NE(s, nullptr);

    auto teh = suggest(s, "teh");
    ASSERT_FALSE(teh.empty());
    EXPECT_EQ(teh[0], "teh") << "the word itself first";
    EXPECT_TRUE(has(teh, "the")) << "neighbours exchanged";

    // The typed word keeps its place and its capital, and the suggestions take the capital over,
    // so the lower-case form must not turn up beside The.
    auto cap = suggest(s, "Teh");
    EXPECT_EQ(cap[0], "Teh");
    EXPECT_TRUE(has(cap, "The")) << "capitalised like the word";
    EXPECT_FALSE(has(cap, "the"));

    EXPECT_TRUE(has(suggest(s, "hllo"), "hello")) << "a vowel inserted";
    EXPECT_TRUE(has(suggest(s, "thecat"), "the cat")) << "split in two known words";
    EXPECT_TRUE(has(suggest(s, "nite"), "nit")) << "short-key lookup";
    EXPECT_TRUE(has(suggest(s, "nyght"), "night")) << "same key";

    // Joined tokens: the re-spaced token is the first suggestion.
    auto comma = suggest(s, "cat,dog");
    ASSERT_GE(comma.size(), 2u);
    EXPECT_EQ(comma[1], "cat, dog");
    auto dot = suggest(s, "cat.dog");
    ASSERT_GE(dot.size(), 2u);
    EXPECT_EQ(dot[1], "cat.  Dog") << "a single dot: two blanks, the next word capitalised";
    auto typo = suggest(s, "cat,dgo");
    // At least three entries: the typed token, its re-spaced form, and one with dgo replaced by a
    // suggestion for it.
    ASSERT_GE(typo.size(), 3u);
    EXPECT_EQ(typo[1], "cat, dgo");
    EXPECT_TRUE(has(typo, "cat, dog")) << "the unknown part's suggestions substituted";
    auto ellipsis = suggest(s, "a...b");
    // Entry 0 is the typed token, which holds dots itself, so the search starts one entry later.
    EXPECT_TRUE(std::none_of(ellipsis.begin() + 1, ellipsis.end(),
                             [](const std::string& w) { return w.find('.') != std::string::npos; }))
        << "an ellipsis is no separator";

    // Sixteen is entry 0 plus the cap of 15, so the exact size shows that this word fills the
    // list.
    auto many = suggest(s, "baat");
    EXPECT_EQ(many.size(), 16u) << "the word and 15 suggestions at most";
    EXPECT_EQ(many[0], "baat");
    EXPECT_TRUE(has(many, "bat"));
    EXPECT_TRUE(suggest(s, "1234").empty()) << "no letter: no list";
    spell_data_free(s);
}
