// The table of file and pipe handles, with a generation in each handle.
#include <vector>

#include "platform/dos/dos_internal.h"

namespace {

// A handle is (generation << 16) | slot; slot 0 is never used, so no handle is 0.
struct Slot
{
    std::shared_ptr<PlatHandle> h;
    ULONG gen = 1;
};

struct Table
{
    std::mutex m;
    std::vector<Slot> slots = std::vector<Slot>(1);
    std::vector<ULONG> free_slots;
};

Table& table()
{
    static Table* t = new Table;
    return *t;
}

} // namespace

ULONG plat_handle_add(std::shared_ptr<PlatHandle> h)
{
    Table& t = table();
    std::lock_guard<std::mutex> g(t.m);
    ULONG slot;
    if (!t.free_slots.empty())
    {
        slot = t.free_slots.back();
        t.free_slots.pop_back();
    }
    else
    {
        if (t.slots.size() >= 0xFFFF)
            return 0;
        slot = (ULONG)t.slots.size();
        t.slots.emplace_back();
    }
    t.slots[slot].h = std::move(h);
    return ((t.slots[slot].gen & 0x7FFF) << 16) | slot;
}

std::shared_ptr<PlatHandle> plat_handle_get(ULONG handle)
{
    Table& t = table();
    ULONG slot = handle & 0xFFFF;
    std::lock_guard<std::mutex> g(t.m);
    if (slot == 0 || slot >= t.slots.size() || (t.slots[slot].gen & 0x7FFF) != ((handle >> 16) & 0x7FFF))
        return nullptr;
    return t.slots[slot].h;
}

void plat_handle_remove(ULONG handle)
{
    Table& t = table();
    ULONG slot = handle & 0xFFFF;
    std::lock_guard<std::mutex> g(t.m);
    if (slot == 0 || slot >= t.slots.size() || !t.slots[slot].h ||
        (t.slots[slot].gen & 0x7FFF) != ((handle >> 16) & 0x7FFF))
        return;
    t.slots[slot].h.reset();
    t.slots[slot].gen++;
    if ((t.slots[slot].gen & 0x7FFF) == 0)
        t.slots[slot].gen++;
    t.free_slots.push_back(slot);
}
