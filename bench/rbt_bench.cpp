// Red-black tree against std::map: insert and lookup of 1,000,000 keys in random order; the
// tree's benchmarks run on a plain tree (argument 0) and on a linked one (1).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <numeric>
#include <random>
#include <vector>

#include "core/rbt.h"

namespace {

// Compares the tree with std::map on the same million keys, visited in the same orders. Data is
// built once, on the first call of data(), and every benchmark fetches it before its timed loop.
// The tree's benchmarks go through empty_tree, item_at and filled_tree, which choose the plain or
// the linked form from the benchmark's argument, so one body serves both. Building and freeing
// trees is kept out of the timing except where insertion itself is measured.
constexpr size_t kKeys = 1000000;

struct Item
{
    uint64_t key;
    uint64_t payload;
};

// An item of the linked tree: the same key and payload, and its link.
struct LinkedItem
{
    // Must stay the first member: on insertion compare_linked receives this struct as its key
    // argument and reads it as an Item.
    uint64_t key;
    uint64_t payload;
    RbtLink link;
};

// Compares instead of subtracting, because the difference of two 64-bit unsigned keys does not fit
// an int result.
int compare_items(const void* key, const void* item, void*)
{
    uint64_t a = static_cast<const Item*>(key)->key, b = static_cast<const Item*>(item)->key;
    return a < b ? -1 : a > b ? 1 : 0;
}

// Keys are probes (Item) or, on insertion, the linked item itself: both begin with the key.
int compare_linked(const void* key, const void* item, void*)
{
    uint64_t a = static_cast<const Item*>(key)->key, b = static_cast<const LinkedItem*>(item)->key;
    return a < b ? -1 : a > b ? 1 : 0;
}

// The same keys for every benchmark: distinct 64-bit values, items in one block, inserted and
// looked up in two different random orders.
struct Data
{
    std::vector<Item> items;
    std::vector<LinkedItem> linked; // the same keys, for the linked tree
    std::vector<uint32_t> insert_order;
    std::vector<uint32_t> lookup_order;

    Data()
    {
        // The fixed seed gives the same two orders in every run, so figures from different runs
        // can be compared.
        std::mt19937_64 rng(20240601);
        items.resize(kKeys);
        for (size_t i = 0; i < kKeys; i++)
            items[i] = {i * 0x9E3779B97F4A7C15ull, i};
        linked.resize(kKeys);
        // Item i has the same key in both vectors, so one index from either order names the same
        // key in both forms of the tree.
        for (size_t i = 0; i < kKeys; i++)
            linked[i] = {items[i].key, i, RbtLink{}};
        insert_order.resize(kKeys);
        std::iota(insert_order.begin(), insert_order.end(), 0u);
        std::shuffle(insert_order.begin(), insert_order.end(), rng);
        // The second order is a further shuffle of the first, so it too holds every index exactly
        // once. Deletion relies on this to remove each key once.
        lookup_order = insert_order;
        std::shuffle(lookup_order.begin(), lookup_order.end(), rng);
    }
};

const Data& data()
{
    static Data d;
    return d;
}

// Reads the benchmark's first argument, so it may be called just from benchmarks registered with
// Arg.
bool linked_form(const benchmark::State& state)
{
    return state.range(0) != 0;
}

// The linked form is told by offsetof where the link sits inside an item; the plain form gets no
// such offset. The comparator has to match the item type that item_at returns for the same flag.
RbtTree* empty_tree(bool linked)
{
    return linked ? rbt_create_linked(compare_linked, nullptr, nullptr, offsetof(LinkedItem, link))
                  : rbt_create(compare_items, nullptr, nullptr);
}

void* item_at(bool linked, uint32_t i)
{
    // The tree takes items as plain void pointers, so the const of data() has to be cast away.
    // That is well defined because the static object behind it is not itself const.
    Data& d = const_cast<Data&>(data());
    return linked ? static_cast<void*>(&d.linked[i]) : static_cast<void*>(&d.items[i]);
}

// Inserts in the same order as BM_RbtInsert. Callers run it before the timed loop or while timing
// is paused, and must destroy the result.
RbtTree* filled_tree(bool linked)
{
    const Data& d = data();
    RbtTree* t = empty_tree(linked);
    for (uint32_t i : d.insert_order)
        rbt_insert(t, item_at(linked, i));
    return t;
}

void BM_RbtInsert(benchmark::State& state)
{
    const Data& d = data();
    bool linked = linked_form(state);
    for (auto _ : state)
    {
        RbtTree* t = empty_tree(linked);
        for (uint32_t i : d.insert_order)
            benchmark::DoNotOptimize(rbt_insert(t, item_at(linked, i)));
        // Freeing a million entries would otherwise be counted as insertion time.
        state.PauseTiming();
        rbt_destroy(t);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kKeys);
}

void BM_MapInsert(benchmark::State& state)
{
    const Data& d = data();
    for (auto _ : state)
    {
        // Held by pointer so that it can be deleted while timing is paused. A local map would be
        // destroyed at the end of the loop body, after timing has resumed.
        auto* m = new std::map<uint64_t, const Item*>;
        for (uint32_t i : d.insert_order)
            benchmark::DoNotOptimize(m->emplace(d.items[i].key, &d.items[i]));
        state.PauseTiming();
        delete m;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kKeys);
}

void BM_RbtFind(benchmark::State& state)
{
    const Data& d = data();
    RbtTree* t = filled_tree(linked_form(state));
    for (auto _ : state)
        for (uint32_t i : d.lookup_order)
        {
            // The comparators look at the key alone, so the payload of the probe may be 0. An Item
            // also serves to search the linked tree, since compare_linked reads its first argument
            // as one.
            Item key{d.items[i].key, 0};
            benchmark::DoNotOptimize(rbt_find(t, &key));
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * kKeys);
    rbt_destroy(t);
}

void BM_MapFind(benchmark::State& state)
{
    const Data& d = data();
    std::map<uint64_t, const Item*> m;
    for (uint32_t i : d.insert_order)
        m.emplace(d.items[i].key, &d.items[i]);
    for (auto _ : state)
        for (uint32_t i : d.lookup_order)
            benchmark::DoNotOptimize(m.find(d.items[i].key));
    state.SetItemsProcessed(int64_t(state.iterations()) * kKeys);
}

// Lookup with a mode (next greater) and deletion of every key, for completeness.
void BM_RbtLookupNext(benchmark::State& state)
{
    const Data& d = data();
    RbtTree* t = filled_tree(linked_form(state));
    for (auto _ : state)
        for (uint32_t i : d.lookup_order)
        {
            // Asking for key + 1 or the next one finds the smallest key above the given one. The
            // probe made from key 0 is 1, for example, and the search has to go on to the
            // successor. For the greatest key there is none.
            Item key{d.items[i].key + 1, 0};
            benchmark::DoNotOptimize(rbt_lookup(t, &key, RBT_LOOKUP_EQ_NEXT));
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * kKeys);
    rbt_destroy(t);
}

void BM_MapLowerBound(benchmark::State& state)
{
    const Data& d = data();
    std::map<uint64_t, const Item*> m;
    for (uint32_t i : d.insert_order)
        m.emplace(d.items[i].key, &d.items[i]);
    // lower_bound(key + 1) gives the first entry not below key + 1, the same question that
    // BM_RbtLookupNext puts to the tree.
    for (auto _ : state)
        for (uint32_t i : d.lookup_order)
            benchmark::DoNotOptimize(m.lower_bound(d.items[i].key + 1));
    state.SetItemsProcessed(int64_t(state.iterations()) * kKeys);
}

void BM_RbtDelete(benchmark::State& state)
{
    const Data& d = data();
    for (auto _ : state)
    {
        // Every iteration empties the tree, so a full one is built for the next with the clock
        // stopped.
        state.PauseTiming();
        RbtTree* t = filled_tree(linked_form(state));
        state.ResumeTiming();
        // Keys go in the lookup order, not in the order of insertion, and the tree is empty after
        // the last one.
        for (uint32_t i : d.lookup_order)
        {
            Item key{d.items[i].key, 0};
            benchmark::DoNotOptimize(rbt_delete(t, &key));
        }
        state.PauseTiming();
        rbt_destroy(t);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kKeys);
}

void BM_MapErase(benchmark::State& state)
{
    const Data& d = data();
    for (auto _ : state)
    {
        state.PauseTiming();
        auto* m = new std::map<uint64_t, const Item*>;
        for (uint32_t i : d.insert_order)
            m->emplace(d.items[i].key, &d.items[i]);
        state.ResumeTiming();
        // Erases by key, not by iterator, so the search for the entry is timed as it is for the
        // tree.
        for (uint32_t i : d.lookup_order)
            benchmark::DoNotOptimize(m->erase(d.items[i].key));
        state.PauseTiming();
        delete m;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kKeys);
}

} // namespace

// Arg(0) and Arg(1) register two runs of the same function; the map has one form and takes no
// argument.
BENCHMARK(BM_RbtInsert)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RbtFind)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapFind)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RbtLookupNext)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapLowerBound)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RbtDelete)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapErase)->Unit(benchmark::kMillisecond);
