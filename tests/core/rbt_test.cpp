/*
 * Checks the red-black tree in its two forms: plain trees with nodes of their own, and linked
 * trees that run through an RbtLink inside the item. Most cases run on both through the parameter
 * of Rbt. Checker walks the actual structure after changes, while results are compared with
 * std::map, sorted key lists or tables of expected keys. Items belong to the tests and have to
 * outlive their stay in a tree, which keeps only their addresses. count_free merely counts, and
 * tests that read g_free_calls reset it first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "core/log.h"
#include "core/rbt.h"
#include "core_fixture.h"
#include "platform/dos/dos.h"

namespace {

struct Item
{
    int key;
    // Calls of count_free for this item: 1 after a delete or remove, still 0 after a clear or
    // destroy.
    int frees = 0;
    RbtLink link{}; // used by linked trees
    RbtLink other{}; // a second link: an item in two linked trees at once
};

// The searched key comes first and the stored item second; both are Items here, so a probe with
// just a key set will do. Comparing instead of subtracting avoids overflow.
int compare_items(const void* key, const void* item, void*)
{
    int a = static_cast<const Item*>(key)->key, b = static_cast<const Item*>(item)->key;
    return a < b ? -1 : a > b ? 1 : 0;
}

int compare_reversed(const void* key, const void* item, void* context)
{
    return -compare_items(key, item, context);
}

std::atomic<int> g_free_calls{0};

// Releases nothing, since the items live in the tests' own containers and frees is read after the
// tree has let go of them.
void count_free(void* item)
{
    static_cast<Item*>(item)->frees++;
    g_free_calls++;
}

// Checks every red-black and search-tree property; returns the black height. Fails the test
// (and stops counting) on the first fault.
struct Checker
{
    const RbtTree* t;
    int nodes = 0;
    // Nodes on the longest path from the root down to the sentinel.
    int height = 0;
    bool ok = true;

    // lo and hi are the nearest ancestors that bound this subtree, null where it is open; the
    // comparisons are strict, so equal keys fail too. The result is the black height, with the
    // sentinel as 1 and red nodes adding nothing, or 0 after a failure. A black root with two red
    // leaves gives 1 for each side and 2 for itself.
    int walk(const RbtLink* n, const RbtLink* parent, const Item* lo, const Item* hi, int depth)
    {
        // One sentinel per tree stands for each absent child and for the root's parent, so the end
        // of a path is recognised by address, not by null.
        const RbtLink* nil = &t->sentinel;
        if (n == nil)
        {
            height = std::max(height, depth);
            return 1;
        }
        nodes++;
        const Item* it = static_cast<const Item*>(rbt_link_item(t, n));
        bool red = rbt_link_colour(n) == RBT_RED;
        // Besides the parent link and the key order, a linked tree's node must be the very link
        // inside its item, either link or other. A red node may not have a red child.
        if (rbt_link_parent(n) != parent || (lo && lo->key >= it->key) || (hi && it->key >= hi->key) ||
            (t->link_offset >= 0 && n != &it->link && n != &it->other) ||
            (red && (rbt_link_colour(n->left) != RBT_BLACK || rbt_link_colour(n->right) != RBT_BLACK)))
        {
            ok = false;
            return 0;
        }
        int l = walk(n->left, n, lo, it, depth + 1);
        int r = walk(n->right, n, it, hi, depth + 1);
        // Both sides need the same number of black nodes on the way down. A failure further below
        // also ends here, so the 0 is passed up to the root.
        if (!ok || l != r)
        {
            ok = false;
            return 0;
        }
        return l + (red ? 0 : 1);
    }

    // Returns void because the ASSERT macros leave the function with a plain return.
    void check()
    {
        // All ends of the tree share the sentinel, so an operation that left it red or pointing
        // into the tree would mislead later ones. It has to be black and linked to itself after
        // each change.
        const RbtLink* nil = &t->sentinel;
        ASSERT_EQ(rbt_link_colour(nil), RBT_BLACK);
        ASSERT_EQ(rbt_link_parent(nil), nil);
        ASSERT_EQ(nil->left, nil);
        ASSERT_EQ(nil->right, nil);
        ASSERT_EQ(rbt_link_colour(t->root), RBT_BLACK);
        // Passing the sentinel as parent also checks that the root's parent link leads to it.
        walk(t->root, nil, nullptr, nullptr, 0);
        ASSERT_TRUE(ok) << "red-black or order property broken";
        ASSERT_EQ(nodes, t->count);
        if (nodes)
        {
            // The height limit that the colour rules guarantee: for 1000 nodes 2 * log2(1001) is
            // about 19.9, so at most 19 levels.
            ASSERT_LE(height, 2 * std::log2(nodes + 1.0));
        }
    }
};

// A failed ASSERT ends only this check and not the calling test. A caller that must stop at once
// wraps the call in ASSERT_NO_FATAL_FAILURE, as the random test does.
void check_tree(const RbtTree* t)
{
    Checker c{t};
    c.check();
}

// Reads the tree through the list interface, so the keys come in the order of the tree's current
// compare function.
std::vector<int> list_keys(RbtTree* t)
{
    std::vector<int> keys;
    RbtList* l = rbt_open_list(t);
    EXPECT_NE(l, nullptr);
    while (void* it = rbt_read_list(l))
        keys.push_back(static_cast<Item*>(it)->key);
    EXPECT_EQ(rbt_read_list(l), nullptr); // stays at the end
    EXPECT_EQ(rbt_close_list(l), 0);
    return keys;
}

// Turns null into -1 so that results fit into a table of ints; stored keys must therefore not be
// -1.
int key_of(void* item)
{
    return item ? static_cast<Item*>(item)->key : -1;
}

// Every case runs on a plain tree (nodes of its own) and on a linked one (links in the items).
class Rbt : public ::testing::TestWithParam<bool>
{
protected:
    // The linked form is told where the link sits by its offset in Item; the plain form leaves
    // both links of the item alone. Without free_item nothing is called when an item is deleted.
    RbtTree* make(RbtCompare compare, RbtFreeItem free_item = nullptr)
    {
        return GetParam() ? rbt_create_linked(compare, free_item, nullptr, offsetof(Item, link))
                          : rbt_create(compare, free_item, nullptr);
    }
    // Items a linked tree let go of are unlinked.
    static void expect_unlinked(const Item& it)
    {
        // For a plain tree this holds trivially, as its items' links are never used.
        EXPECT_FALSE(rbt_linked(&it.link)) << it.key;
    }
};

INSTANTIATE_TEST_SUITE_P(Forms, Rbt, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Linked" : "Plain"; });

// ---------------------------------------------------------------------------------------------

TEST_P(Rbt, RandomSequencesAgreeWithStdMap)
{
    // Fixed seeds make a failure repeatable; the seed and step in the message lead straight to it.
    for (unsigned seed : {1u, 2u, 3u})
    {
        std::mt19937 rng(seed);
        std::deque<Item> items; // stable addresses
        std::map<int, Item*> model;
        std::vector<Item*> removed;
        g_free_calls = 0;
        RbtTree* t = make(compare_items, count_free);
        ASSERT_NE(t, nullptr);
        const int range = seed == 3 ? 40 : 600; // a small range: a dense tree, many duplicates
        for (int step = 0; step < 12000; step++)
        {
            int key = static_cast<int>(rng() % range);
            Item probe{key};
            // Half of the steps insert, a quarter delete and a quarter look up, so the tree grows
            // until most keys in the range are taken.
            switch (rng() % 4)
            {
            case 0:
            case 1:
            {
                // A new item for each insert, even for a key in use: no item is stored twice, so
                // frees can never rightly pass 1, and refused duplicates remain in items for the
                // link check at the end.
                items.push_back(Item{key});
                Item* fresh = &items.back();
                void* got = rbt_insert(t, fresh);
                // emplace leaves an existing entry as it is, so it->second is the item stored
                // first in either case, which is what rbt_insert has to return: the new item, or
                // the one already there.
                auto [it, inserted] = model.emplace(key, fresh);
                ASSERT_EQ(got, it->second) << "insert " << key;
                (void)inserted;
                break;
            }
            case 2:
            {
                // By key, or (rbt_remove) the stored item itself; a probe is never stored.
                auto it = model.find(key);
                bool exact = rng() % 2;
                void* got = !exact ? rbt_delete(t, &probe)
                                   : rbt_remove(t, it == model.end() ? &probe : it->second);
                if (it == model.end())
                {
                    ASSERT_EQ(got, nullptr) << "delete absent " << key;
                }
                else
                {
                    ASSERT_EQ(got, it->second) << "delete " << key;
                    ASSERT_EQ(it->second->frees, 1); // passed to free_item once, before the return
                    removed.push_back(it->second);
                    model.erase(it);
                }
                break;
            }
            default:
            {
                auto it = model.find(key);
                ASSERT_EQ(rbt_find(t, &probe), it == model.end() ? nullptr : it->second);
                // lower_bound gives the first key not below the probe and upper_bound the first
                // one above it; one step back from each gives the last key below and the last not
                // above. With 10, 20, 30 and probe 20 these are 20, 30, 10 and 20; with probe 15
                // they are 20, 20, 10 and 10.
                auto ge = model.lower_bound(key);
                auto gt = model.upper_bound(key);
                Item* ge_item = ge == model.end() ? nullptr : ge->second;
                Item* gt_item = gt == model.end() ? nullptr : gt->second;
                // Stepping back from begin() is undefined, so that case is null: no key lies below
                // the probe.
                Item* lt_item = ge == model.begin() ? nullptr : std::prev(ge)->second;
                Item* le_item = gt == model.begin() ? nullptr : std::prev(gt)->second;
                bool present = it != model.end();
                ASSERT_EQ(rbt_lookup(t, &probe, RBT_LOOKUP_EXACT), present ? it->second : nullptr);
                ASSERT_EQ(rbt_lookup(t, &probe, RBT_LOOKUP_EQ_NEXT), ge_item);
                ASSERT_EQ(rbt_lookup(t, &probe, RBT_LOOKUP_EQ_PREV), le_item);
                ASSERT_EQ(rbt_lookup(t, &probe, RBT_LOOKUP_LESS), lt_item);
                ASSERT_EQ(rbt_lookup(t, &probe, RBT_LOOKUP_GREATER), gt_item);
                // NEXT and PREV need the key itself to be stored and give null otherwise, unlike
                // GREATER and LESS, which also work from an absent key.
                ASSERT_EQ(rbt_lookup(t, &probe, RBT_LOOKUP_NEXT), present ? gt_item : nullptr);
                ASSERT_EQ(rbt_lookup(t, &probe, RBT_LOOKUP_PREV), present ? lt_item : nullptr);
                ASSERT_EQ(rbt_lookup(t, nullptr, RBT_LOOKUP_FIRST),
                          model.empty() ? nullptr : model.begin()->second);
                ASSERT_EQ(rbt_lookup(t, nullptr, RBT_LOOKUP_LAST),
                          model.empty() ? nullptr : model.rbegin()->second);
                break;
            }
            }
            ASSERT_EQ(rbt_count(t), static_cast<int>(model.size()));
            ASSERT_NO_FATAL_FAILURE(check_tree(t)) << "seed " << seed << " step " << step;
        }
        std::vector<int> want;
        for (auto& [k, v] : model)
            want.push_back(k);
        EXPECT_EQ(list_keys(t), want);
        // One call for each successful delete; refused duplicates and failed deletes add none.
        EXPECT_EQ(g_free_calls.load(), static_cast<int>(removed.size()));
        // Destroying the tree frees no item.
        rbt_destroy(t);
        EXPECT_EQ(g_free_calls.load(), static_cast<int>(removed.size()));
        for (auto& [k, v] : model)
            EXPECT_EQ(v->frees, 0);
        // Goes over the deleted, the refused and the still stored items alike, since after the
        // destroy none may be marked as linked.
        for (const Item& it : items)
            expect_unlinked(it);
    }
}

TEST_P(Rbt, AscendingInsertsStayBalancedAndDuplicatesAreRefused)
{
    std::vector<Item> items(1000);
    RbtTree* t = make(compare_items);
    for (int i = 0; i < 1000; i++)
    {
        // Rising keys would turn an unbalanced tree into a chain 1000 deep, so the height limit in
        // check_tree fails unless the inserts rebalance.
        items[i].key = i;
        ASSERT_EQ(rbt_insert(t, &items[i]), &items[i]);
    }
    check_tree(t);
    std::vector<int> want(1000);
    for (int i = 0; i < 1000; i++)
        want[i] = i;
    EXPECT_EQ(list_keys(t), want);

    Item dup{500};
    // A refused duplicate returns the stored item and not the new one, so a caller tells the two
    // cases apart by comparing addresses.
    EXPECT_EQ(rbt_insert(t, &dup), &items[500]);
    EXPECT_EQ(rbt_count(t), 1000);
    EXPECT_EQ(rbt_find(t, &dup), &items[500]);

    // Clearing frees no item and leaves a tree ready for reuse.
    rbt_clear(t);
    for (const Item& it : items)
        expect_unlinked(it);
    EXPECT_EQ(rbt_count(t), 0);
    EXPECT_EQ(rbt_find(t, &dup), nullptr);
    // The same item that was refused before is now accepted, because the clear has removed the key
    // it clashed with.
    EXPECT_EQ(rbt_insert(t, &dup), &dup);
    check_tree(t);
    rbt_destroy(t);
}

// A tree filled from sorted items is a valid red-black tree at every size (full levels and
// partial ones), takes inserts and deletes as usual, and an occupied tree refuses a fill.
TEST_P(Rbt, FillFromSortedItemsMakesAValidTree)
{
    std::vector<Item> items(1100);
    // Even keys only, which leaves 3 free for the insert into the filled tree.
    for (int i = 0; i < (int)items.size(); i++)
        items[i].key = 2 * i;
    // Sizes such as 7, 15 and 1023 fill their last level exactly, while 8, 16 and 1024 put a
    // single item on a new one. Those are the edges where the colours of a bulk fill have to
    // change.
    for (size_t n : {0u, 1u, 2u, 3u, 6u, 7u, 8u, 15u, 16u, 31u, 100u, 1023u, 1024u, 1100u})
    {
        RbtTree* t = make(compare_items);
        std::vector<void*> sorted;
        for (size_t i = 0; i < n; i++)
            sorted.push_back(&items[i]);
        ASSERT_TRUE(rbt_fill_sorted(t, sorted.data(), n)) << n;
        check_tree(t);
        EXPECT_EQ(rbt_count(t), (int)n);
        EXPECT_EQ(list_keys(t).size(), n);
        Item odd{3}; // outlives the tree
        if (n > 1)
        {
            EXPECT_EQ(rbt_insert(t, &odd), &odd);
            // One insert and one delete bring the count back to n: with n = 8 it goes to 9, then
            // key 8 leaves and 8 items remain. The refused fill must not change that.
            EXPECT_EQ(rbt_delete(t, &items[n / 2]), &items[n / 2]);
            check_tree(t);
            EXPECT_FALSE(rbt_fill_sorted(t, sorted.data(), n)) << n;
            EXPECT_EQ(rbt_count(t), (int)n);
        }
        rbt_destroy(t);
    }
}

TEST_P(Rbt, DeleteOfANodeWithTwoChildren)
{
    std::vector<Item> items(7);
    g_free_calls = 0;
    RbtTree* t = make(compare_items, count_free);
    for (int i = 0; i < 7; i++)
    {
        items[i].key = (i + 1) * 10;
        rbt_insert(t, &items[i]);
    }
    // The victim is taken from the structure itself, because which key ends up at the root depends
    // on the rebalancing. The two checks make sure that it has two children.
    RbtLink* root = t->root;
    ASSERT_NE(root->left, &t->sentinel);
    ASSERT_NE(root->right, &t->sentinel);
    Item* victim = static_cast<Item*>(rbt_link_item(t, root));
    Item probe{victim->key};
    EXPECT_EQ(rbt_delete(t, &probe), victim);
    // With two children, another node has to take the victim's place. The item passed to free_item
    // must still be the victim and not that neighbour.
    EXPECT_EQ(victim->frees, 1);
    EXPECT_EQ(g_free_calls.load(), 1);
    EXPECT_EQ(rbt_count(t), 6);
    check_tree(t);
    for (Item& it : items)
        if (&it != victim)
        {
            // Compares addresses, so it also notices if filling the gap had moved one item into
            // another's place.
            EXPECT_EQ(rbt_find(t, &it), &it) << it.key;
        }
    EXPECT_EQ(rbt_find(t, &probe), nullptr);
    EXPECT_EQ(rbt_delete(t, &probe), nullptr); // gone: no second free
    EXPECT_EQ(g_free_calls.load(), 1);
    rbt_destroy(t);
}

TEST_P(Rbt, EmptyAndNullTrees)
{
    Item k{1};
    RbtTree* t = make(compare_items, count_free);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(t->mutex, nullptr);
    EXPECT_EQ(rbt_delete(t, &k), nullptr);
    EXPECT_EQ(rbt_find(t, &k), nullptr);
    for (int mode = 0; mode <= 8; mode++)
        EXPECT_EQ(rbt_lookup(t, &k, mode), nullptr) << mode;
    // The callback reports a failure if it is called at all, so an empty tree must give null
    // without a visit.
    EXPECT_EQ(rbt_walk(t, [](void*, int, int, void*) -> void* { ADD_FAILURE(); return nullptr; }, nullptr),
              nullptr);
    EXPECT_EQ(list_keys(t), std::vector<int>{});
    EXPECT_EQ(rbt_insert(t, nullptr), nullptr);
    EXPECT_EQ(rbt_count(t), 0);
    rbt_destroy(t);

    // From here on the tree itself is null: each call has to return its empty result, and destroy
    // and clear have to return without effect.
    EXPECT_EQ(rbt_count(nullptr), 0);
    EXPECT_EQ(rbt_insert(nullptr, &k), nullptr);
    EXPECT_EQ(rbt_find(nullptr, &k), nullptr);
    EXPECT_EQ(rbt_lookup(nullptr, &k, 0), nullptr);
    EXPECT_EQ(rbt_delete(nullptr, &k), nullptr);
    EXPECT_EQ(rbt_walk(nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(rbt_open_list(nullptr), nullptr);
    EXPECT_EQ(rbt_read_list(nullptr), nullptr);
    EXPECT_EQ(rbt_close_list(nullptr), 0);
    EXPECT_EQ(rbt_set_compare(nullptr, compare_items), nullptr);
    rbt_destroy(nullptr);
    rbt_clear(nullptr);
}

TEST_P(Rbt, LookupModesAroundStoredAndAbsentKeys)
{
    Item items[] = {{10}, {20}, {30}};
    RbtTree* t = make(compare_items);
    for (Item& it : items)
        rbt_insert(t, &it);
    // Expected keys per mode 0..8 (-1: NULL).
    struct Row
    {
        int key; // -2: NULL key
        // Indexed by the lookup mode, 0 to 8.
        int want[9];
    };
    // By the values the columns are: exact, equal or next, equal or previous, less, greater, next,
    // previous, first, last. Key 15 lies between 10 and 20, so exact, next and previous give
    // nothing while the nearest-key modes do. A null key works for first and last only.
    const Row rows[] = {
        {20, {20, 20, 20, 10, 30, 30, 10, 10, 30}},
        {15, {-1, 20, 10, 10, 20, -1, -1, 10, 30}},
        {5, {-1, 10, -1, -1, 10, -1, -1, 10, 30}},
        {35, {-1, -1, 30, 30, -1, -1, -1, 10, 30}},
        {10, {10, 10, 10, -1, 20, 20, -1, 10, 30}},
        {30, {30, 30, 30, 20, -1, -1, 20, 10, 30}},
        {-2, {-1, -1, -1, -1, -1, -1, -1, 10, 30}},
    };
    for (const Row& r : rows)
    {
        Item probe{r.key};
        const void* key = r.key == -2 ? nullptr : &probe;
        for (int mode = 0; mode <= 8; mode++)
            EXPECT_EQ(key_of(rbt_lookup(t, key, mode)), r.want[mode]) << "key " << r.key << " mode " << mode;
    }
    rbt_destroy(t);
}

TEST_P(Rbt, SetCompareReturnsTheOldOne)
{
    std::vector<Item> items(5);
    RbtTree* t = make(compare_items);
    for (int i = 0; i < 5; i++)
        items[i].key = i;
    // Swapped while the tree is still empty, so the inserts that follow use the reversed order
    // from the start.
    EXPECT_EQ(rbt_set_compare(t, compare_reversed), &compare_items);
    for (Item& it : items)
        rbt_insert(t, &it);
    EXPECT_EQ(list_keys(t), (std::vector<int>{4, 3, 2, 1, 0}));
    // The stored items now stand in the wrong order for the compare function, so the tree is only
    // destroyed after this.
    EXPECT_EQ(rbt_set_compare(t, compare_items), &compare_reversed);
    rbt_destroy(t);
}

struct Visit
{
    int key, order, depth;
    bool operator==(const Visit& o) const { return key == o.key && order == o.order && depth == o.depth; }
};

// Records the visit and returns key * 10 + order, so the value that rbt_walk hands back tells
// which visit it came from. The values are not null, yet the walk goes on.
void* record_visit(void* item, int order, int depth, void* user)
{
    static_cast<std::vector<Visit>*>(user)->push_back({static_cast<Item*>(item)->key, order, depth});
    return reinterpret_cast<void*>(static_cast<intptr_t>(static_cast<Item*>(item)->key * 10 + order));
}

TEST_P(Rbt, WalkOrdersAndDepths)
{
    Item items[] = {{2}, {1}, {3}};
    RbtTree* t = make(compare_items);
    std::vector<Visit> v;
    rbt_insert(t, &items[0]);
    // A lone root is a leaf: one visit with order 3 at depth 0, and 2 * 10 + 3 = 23.
    EXPECT_EQ(rbt_walk(t, record_visit, &v), reinterpret_cast<void*>(23));
    EXPECT_EQ(v, (std::vector<Visit>{{2, 3, 0}}));

    rbt_insert(t, &items[1]);
    rbt_insert(t, &items[2]);
    v.clear();
    EXPECT_EQ(rbt_walk(t, record_visit, &v), reinterpret_cast<void*>(22)); // the root's order 2
    // A node with children is met three times: order 0 before its left side, 1 between the sides
    // and 2 after the right one. A leaf is met once with order 3. The last visit supplies the
    // walk's result, here 22.
    EXPECT_EQ(v, (std::vector<Visit>{{2, 0, 0}, {1, 3, 1}, {2, 1, 0}, {3, 3, 1}, {2, 2, 0}}));
    rbt_destroy(t);

    // Orders 0 and 3 together meet every item exactly once.
    std::vector<Item> many(200);
    t = make(compare_items);
    for (int i = 0; i < 200; i++)
    {
        // 7919 shares no factor with 200, so the keys 0, 119, 38 and so on run through 0 to 199
        // without repeats.
        many[i].key = (i * 7919) % 200;
        rbt_insert(t, &many[i]);
    }
    v.clear();
    rbt_walk(t, record_visit, &v);
    std::vector<int> once;
    for (const Visit& x : v)
        if (x.order == 0 || x.order == 3)
            once.push_back(x.key);
    std::sort(once.begin(), once.end());
    std::vector<int> want(200);
    for (int i = 0; i < 200; i++)
        want[i] = i;
    EXPECT_EQ(once, want);
    rbt_destroy(t);
}

// Removing the very item: never an equal item in its place, never one of another tree.
TEST_P(Rbt, RemoveTakesOnlyTheGivenItem)
{
    g_free_calls = 0;
    std::vector<Item> items(50);
    RbtTree* a = make(compare_items, count_free);
    RbtTree* b = make(compare_items, count_free);
    for (int i = 0; i < 50; i++)
    {
        items[i].key = i;
        // Odd keys go to b and even ones to a, 25 each.
        ASSERT_EQ(rbt_insert(i % 2 ? b : a, &items[i]), &items[i]);
    }
    Item twin{10}, lone{7};
    EXPECT_EQ(rbt_remove(a, &twin), nullptr);     // equal to a stored item, not stored itself
    EXPECT_EQ(rbt_remove(a, &lone), nullptr);     // in no tree
    EXPECT_EQ(rbt_remove(a, &items[7]), nullptr); // in the other tree
    EXPECT_EQ(g_free_calls.load(), 0);
    // The refused removals must leave the equal item that is really stored where it was.
    EXPECT_EQ(rbt_find(a, &twin), &items[10]);
    EXPECT_EQ(rbt_find(b, &items[7]), &items[7]);
    // Includes the smallest and the largest key of this tree, 0 and 48, besides two from the
    // inside.
    for (int i : {10, 0, 48, 24})
    {
        EXPECT_EQ(rbt_remove(a, &items[i]), &items[i]) << i;
        expect_unlinked(items[i]);
        EXPECT_EQ(rbt_find(a, &items[i]), nullptr);
        check_tree(a);
    }
    EXPECT_EQ(rbt_remove(a, &items[10]), nullptr); // once only
    EXPECT_EQ(g_free_calls.load(), 4);
    // 25 less the four removed; b keeps its 25, because the attempt to remove its item through a
    // did nothing.
    EXPECT_EQ(rbt_count(a), 21);
    EXPECT_EQ(rbt_count(b), 25);
    check_tree(b);
    // Taken out of one tree, an item goes into another (a record moving between folders).
    EXPECT_EQ(rbt_insert(b, &items[10]), &items[10]);
    EXPECT_EQ(rbt_count(b), 26);
    check_tree(b);
    rbt_destroy(a);
    rbt_destroy(b);
}

// A linked tree refuses an item whose link is in use elsewhere, and leaves both trees as they
// were; a second link of the item is a tree of its own.
TEST(RbtLinked, ItemLinkedElsewhereIsRefused)
{
    std::vector<Item> items(20);
    for (int i = 0; i < 20; i++)
        items[i].key = i;
    RbtTree* a = rbt_create_linked(compare_items, nullptr, nullptr, offsetof(Item, link));
    RbtTree* b = rbt_create_linked(compare_items, nullptr, nullptr, offsetof(Item, link));
    // Uses the other link, so the same items can be here while link ties them to a or b.
    RbtTree* c = rbt_create_linked(compare_items, nullptr, nullptr, offsetof(Item, other));
    for (int i = 0; i < 10; i++)
        ASSERT_EQ(rbt_insert(a, &items[i]), &items[i]);
    for (int i = 10; i < 20; i++)
        ASSERT_EQ(rbt_insert(b, &items[i]), &items[i]);
    // Null and not a stored item: b holds no equal key, the refusal comes from the link being in
    // use in a.
    EXPECT_EQ(rbt_insert(b, &items[3]), nullptr);
    EXPECT_EQ(rbt_insert(a, &items[15]), nullptr);
    EXPECT_EQ(rbt_insert(a, &items[3]), &items[3]); // stored here already
    EXPECT_EQ(rbt_delete(b, &items[3]), nullptr);
    EXPECT_EQ(rbt_count(a), 10);
    EXPECT_EQ(rbt_count(b), 10);
    check_tree(a);
    check_tree(b);
    EXPECT_EQ(rbt_find(a, &items[3]), &items[3]);
    for (Item& it : items)
        ASSERT_EQ(rbt_insert(c, &it), &it);
    check_tree(c);

    // A fill refuses linked items and an item given twice, and marks none of the others.
    RbtTree* d = rbt_create_linked(compare_items, nullptr, nullptr, offsetof(Item, link));
    Item free_items[3] = {{30}, {31}, {32}};
    // The linked item comes third, after two free ones, so a fill that marked items as it went
    // would leave those two marked when it gives up.
    std::vector<void*> with_linked = {&free_items[0], &free_items[1], &items[19], &free_items[2]};
    std::vector<void*> twice = {&free_items[0], &free_items[1], &free_items[1]};
    for (const std::vector<void*>& fill : {with_linked, twice})
    {
        EXPECT_FALSE(rbt_fill_sorted(d, fill.data(), fill.size()));
        EXPECT_EQ(rbt_count(d), 0);
        for (const Item& it : free_items)
            EXPECT_FALSE(rbt_linked(&it.link)) << it.key;
    }
    // The refused fill included items[19], which is stored here, so the tree is checked again for
    // damage.
    EXPECT_EQ(rbt_count(b), 10);
    check_tree(b);
    std::vector<void*> good = {&free_items[0], &free_items[1], &free_items[2]};
    EXPECT_TRUE(rbt_fill_sorted(d, good.data(), good.size()));
    check_tree(d);

    // Cleared or destroyed, a tree lets its items go.
    rbt_clear(a);
    // Refused above; possible now that clearing a has released the link.
    EXPECT_EQ(rbt_insert(b, &items[3]), &items[3]);
    rbt_destroy(b);
    for (const Item& it : items)
        EXPECT_FALSE(rbt_linked(&it.link)) << it.key;
    // The trees on link are cleared or gone, yet c still holds all 20 items, as its links are
    // separate.
    EXPECT_EQ(rbt_count(c), 20);
    check_tree(c);
    for (RbtTree* t : {a, c, d})
        rbt_destroy(t);
}

// Four threads insert the same keys into one tree at once: each key is stored once, and every
// insert of it returns the one item stored.
struct RaceArgs
{
    RbtTree* tree;
    std::vector<Item>* items;
    // Each thread writes to a vector of its own, so the results need no lock.
    std::vector<void*>* results;
    std::atomic<int>* ready;
    std::atomic<int>* done;
};

void race_thread(void* arg)
{
    auto* a = static_cast<RaceArgs*>(arg);
    // A starting gate: each thread lowers the count and spins until it reaches 0, so that the
    // inserts overlap and do not run one thread after another.
    a->ready->fetch_sub(1);
    while (a->ready->load() > 0)
    {
    }
    for (size_t i = 0; i < a->items->size(); i++)
        (*a->results)[i] = rbt_insert(a->tree, &(*a->items)[i]);
    // Reading a list while the others insert takes the mutex step by step.
    RbtList* l = rbt_open_list(a->tree);
    int last = -1;
    while (void* it = rbt_read_list(l))
    {
        int k = static_cast<Item*>(it)->key;
        // The others may add keys between two reads, but what is read must still rise strictly; -1
        // lies below all keys used.
        if (k <= last)
            ADD_FAILURE() << "list out of order";
        last = k;
    }
    rbt_close_list(l);
    // The last use of the arguments: the test goes on to check and destroy the tree once all
    // threads have counted themselves here.
    a->done->fetch_add(1);
}

TEST_P(Rbt, ConcurrentInsertsOfEqualKeysStoreOneItem)
{
    constexpr int kThreads = 4, kKeys = 3000;
    RbtTree* t = make(compare_items);
    std::vector<std::vector<Item>> items(kThreads, std::vector<Item>(kKeys));
    std::vector<std::vector<void*>> results(kThreads, std::vector<void*>(kKeys));
    std::vector<RaceArgs> args(kThreads);
    std::atomic<int> ready{kThreads}, done{0};
    for (int n = 0; n < kThreads; n++)
    {
        for (int i = 0; i < kKeys; i++)
            items[n][i].key = (i * 7919 + n * 13) % kKeys; // a permutation per thread
        args[n] = {t, &items[n], &results[n], &ready, &done};
        ASSERT_GT(PlatBeginThread(race_thread, 256 * 1024, &args[n]), 0);
    }
    while (done.load() < kThreads)
        DosSleep(1);
    // 12000 inserts ran, but just one item per key may have been kept.
    EXPECT_EQ(rbt_count(t), kKeys);
    check_tree(t);
    for (int n = 0; n < kThreads; n++)
        for (int i = 0; i < kKeys; i++)
        {
            ASSERT_NE(results[n][i], nullptr);
            // Any thread may have stored the item for a key, so the winner is looked up and not
            // predicted. All four threads must have been given that same address.
            ASSERT_EQ(results[n][i], rbt_find(t, &items[n][i])) << "key " << items[n][i].key;
        }
    rbt_destroy(t);
}

// The log lines of a bad lookup mode.
class RbtLogTest : public MailStoreTest
{
};

TEST_F(RbtLogTest, BadLookupModeIsLogged)
{
    log_defaults(&g_log);
    log_init(&g_log, 4);
    Item items[] = {{1}, {2}};
    RbtTree* t = rbt_create(compare_items, nullptr, nullptr);
    for (Item& it : items)
        rbt_insert(t, &it);
    // One stored and one absent key, so that the log's found field shows both 1 and 0. The modes 9
    // and -1 lie just outside the valid 0 to 8.
    Item present{2}, absent{5};
    EXPECT_EQ(rbt_lookup(t, &present, 9), nullptr);
    EXPECT_EQ(rbt_lookup(t, &absent, -1), nullptr);
    rbt_destroy(t);
    // The log is shut down before its file is read back.
    log_shutdown(&g_log);
    std::string log = slurp(store / "logfile.log");
    EXPECT_NE(log.find("-E-rbt__lookup: Lookup reached a place it should not have. found [1]; mode [9]"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("-E-rbt__lookup: Lookup reached a place it should not have. found [0]; mode [-1]"),
              std::string::npos)
        << log;
}

} // namespace
