// The platform's handle table: the delayed reuse of freed slots, generations that skip 0, and
// stale, foreign and malformed values refused.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "platform/handle_table.h"

namespace {

uint32_t slot_of(uint32_t h)
{
    return h & 0xFFFF;
}

uint32_t gen_of(uint32_t h)
{
    return (h >> 16) & 0xFFF;
}

TEST(HandleTable, FreedSlotsComeBackOldestFirstOnlyOnceEnoughAreFree)
{
    PlatHandleTable<int> t(PLAT_HANDLE_SEM, 3);
    std::vector<uint32_t> h;
    for (int i = 0; i < 4; i++)
        h.push_back(t.add(i));
    EXPECT_EQ(slot_of(h[0]), 1u); // slot 0 is never given
    EXPECT_EQ(h[0] >> 28, (uint32_t)PLAT_HANDLE_SEM);
    EXPECT_EQ(gen_of(h[0]), 1u);

    ASSERT_TRUE(t.remove(h[1]));
    ASSERT_TRUE(t.remove(h[0]));
    EXPECT_EQ(slot_of(t.add(10)), 5u); // two free: a new slot
    ASSERT_TRUE(t.remove(h[3]));
    uint32_t again = t.add(11);        // three free: the first freed comes back
    EXPECT_EQ(slot_of(again), slot_of(h[1]));
    EXPECT_EQ(gen_of(again), 2u);
    EXPECT_EQ(*t.get(again), 11);
    EXPECT_EQ(t.get(h[1]), nullptr);

    std::set<int> live;
    t.for_each([&](uint32_t handle, int& v) {
        EXPECT_EQ(t.get(handle), &v);
        live.insert(v);
    });
    EXPECT_EQ(live, (std::set<int>{2, 10, 11}));
}

TEST(HandleTable, GenerationWrapsPastZeroAndEveryOldValueFails)
{
    PlatHandleTable<int> t(PLAT_HANDLE_FILE, 1); // a freed slot is used again at once
    uint32_t first = t.add(0);
    uint32_t h = first;
    std::set<uint32_t> seen{h};
    for (uint32_t i = 1; i < PlatHandleTable<int>::kMaxGen; i++)
    {
        ASSERT_TRUE(t.remove(h));
        ASSERT_FALSE(t.remove(h));
        h = t.add((int)i);
        ASSERT_EQ(slot_of(h), slot_of(first));
        ASSERT_NE(gen_of(h), 0u);
        ASSERT_TRUE(seen.insert(h).second) << "handle " << std::hex << h << " given twice";
        ASSERT_EQ(t.get(first), nullptr);
    }
    // After every generation of the slot the first one comes round again.
    EXPECT_EQ(gen_of(h), PlatHandleTable<int>::kMaxGen);
    ASSERT_TRUE(t.remove(h));
    EXPECT_EQ(t.add(1), first);
}

TEST(HandleTable, ForeignAndMalformedValuesAreRefused)
{
    PlatHandleTable<int> files(PLAT_HANDLE_FILE), sems(PLAT_HANDLE_SEM);
    uint32_t f = files.add(1);
    uint32_t s = sems.add(2);
    ASSERT_EQ(f & 0x0FFFFFFF, s & 0x0FFFFFFF); // the same slot and generation
    EXPECT_EQ(files.get(s), nullptr);
    EXPECT_EQ(sems.get(f), nullptr);
    EXPECT_FALSE(files.remove(s));
    for (ULONG bad : {0UL, (ULONG)(f & 0xFFFF0000), (ULONG)f | (1UL << 32), (ULONG)f + 1, 0xFFFFFFFFUL})
        EXPECT_EQ(files.get(bad), nullptr) << std::hex << bad;
    EXPECT_EQ(*files.get(f), 1);
}

TEST(HandleTable, AFullTableReusesAFreedSlotAtOnce)
{
    PlatHandleTable<char> t(PLAT_HANDLE_STRING);
    std::vector<uint32_t> h;
    for (uint32_t i = 1; i <= 0xFFFF; i++)
        h.push_back(t.add('x'));
    EXPECT_EQ(slot_of(h.back()), 0xFFFFu);
    EXPECT_EQ(t.add('y'), 0u);
    ASSERT_TRUE(t.remove(h[100]));
    uint32_t again = t.add('z');
    EXPECT_EQ(slot_of(again), slot_of(h[100]));
    EXPECT_NE(again, h[100]);
}

} // namespace
