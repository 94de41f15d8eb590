// The address search: the connectives with empty texts, the two fields of an attribute, the
// book's members in any slot, groups, and the refused attribute.
#include "addr_fixture.h"
#include "address/addrsearch.h"

namespace {

// Runs addr_search over two books with two people and a group. Ann is in book one, the group is in
// book two, and Bob was added to two and then to one as well. Results are compared as aliases, in
// the order the search returns them.
class AddrSearchTest : public AddrTest
{
protected:
    AddrBook *one = nullptr, *two = nullptr;
    AddrEntry *ann = nullptr, *bob = nullptr, *team = nullptr;

    void SetUp() override
    {
        AddrTest::SetUp();
        one = AddrBookCreate("one", 0, 0);
        two = AddrBookCreate("two", 0, 0);
        ann = make_entry("ann", "Ann Lee", "ann@example.org");
        set(ann, &AddrEntry::home_phone, "111");
        set(ann, &AddrEntry::bus_phone, "555-0100");
        set(ann, &AddrEntry::bus_city, "Oslo");
        AddrAddEntry(ann, one->id, 46);
        bob = make_entry("bob", "Bob Lee", "bob@example.net");
        AddrAddEntry(bob, two->id, 46);
        // Bob's second membership, so a search limited to book one must find him although he was
        // first added to two.
        AddrBookAddEntry(bob, one->id, 1);
        team = make_group("team", "Lee Family", {"ann"});
        AddrAddEntry(team, two->id, 47);
    }

    // Runs a search that must be accepted (result 1) and returns the aliases of the hits. A
    // refused search is tested without this helper.
    std::vector<std::string> found(AddrSearchCriteria c)
    {
        std::vector<AddrEntry*> out;
        EXPECT_EQ(addr_search(c, nullptr, &out), 1);
        std::vector<std::string> aliases;
        for (AddrEntry* e : out)
            aliases.push_back(e->alias);
        return aliases;
    }
};

TEST_F(AddrSearchTest, CriteriaAndConnectives)
{
    using V = std::vector<std::string>;
    // The defaults leave the second text empty and search all books with book id -1, so each line
    // below spells out only what it tests.
    auto c = [](int a1, const char* t1, int conn = 0, int a2 = ADDR_SEARCH_NAME, const char* t2 = "", int book = -1) {
        AddrSearchCriteria k;
        k.attr1 = a1;
        k.text1 = t1;
        k.connective = conn;
        k.attr2 = a2;
        k.text2 = t2;
        k.book_id = book;
        return k;
    };
    EXPECT_EQ(found(c(ADDR_SEARCH_NAME, "lee")), (V{"ann", "bob", "team"}));
    // An empty first text matches nothing, not everything.
    EXPECT_EQ(found(c(ADDR_SEARCH_NAME, "")), V{});
    EXPECT_EQ(found(c(ADDR_SEARCH_NAME, "lee", 1)), V{}) << "And with an empty second text";
    // Connectives 2 and 3 with an empty second text leave the first result as it is, while
    // connective 1 above empties it.
    EXPECT_EQ(found(c(ADDR_SEARCH_NAME, "lee", 2)), (V{"ann", "bob", "team"}));
    EXPECT_EQ(found(c(ADDR_SEARCH_NAME, "lee", 3)), (V{"ann", "bob", "team"}));
    // The text may be anywhere in the field and in any case: ".ORG" fits Ann's address, and Bob's
    // ends in .net.
    EXPECT_EQ(found(c(ADDR_SEARCH_NAME, "lee", 1, ADDR_SEARCH_EMAIL, ".ORG")), V{"ann"});
    EXPECT_EQ(found(c(ADDR_SEARCH_NAME, "ann", 2, ADDR_SEARCH_ALIAS, "bob")), (V{"ann", "bob"}));
    // Connective 3 takes the second set out of the first: three Lees without Bob leave Ann and the
    // team.
    EXPECT_EQ(found(c(ADDR_SEARCH_NAME, "lee", 3, ADDR_SEARCH_ALIAS, "bob")), (V{"ann", "team"}));
    EXPECT_EQ(found(c(ADDR_SEARCH_PHONE, "555")), V{"ann"}) << "the business phone";
    EXPECT_EQ(found(c(ADDR_SEARCH_CITY, "osl")), V{"ann"});
    EXPECT_EQ(found(c(ADDR_SEARCH_EMAIL, "e")), (V{"ann", "bob"})) << "groups have no address";
    EXPECT_EQ(found(c(ADDR_SEARCH_NAME, "lee", 0, 0, "", one->id)), (V{"ann", "bob"})) << "a shadow counts";
}

TEST_F(AddrSearchTest, OrganizationalUnitIsRefusedInEitherList)
{
    std::vector<AddrEntry*> out;
    AddrSearchCriteria c;
    c.text1 = "lee";
    // The refused attribute stands only in the second place here. The whole search still returns 0
    // and finds nothing.
    c.attr2 = ADDR_SEARCH_UNIT;
    EXPECT_EQ(addr_search(c, nullptr, &out), 0);
    EXPECT_TRUE(out.empty());
}

} // namespace
