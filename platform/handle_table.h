// The handle table that every kind of object of the platform layer uses: windows, message
// queues, pointers, accelerator tables, string handles, presentation spaces, bitmaps, files and
// pipes, semaphores, queues, modules, searches, profiles and conversion objects.
//
// A handle is (kind << 28) | (generation << 16) | slot, a 32-bit number:
// - slot 0 is never used, and generations run from 1 to 0xFFF (a wrapped one skips 0), so no
//   handle is 0 and none is below 0x10000, where the pseudo-handles live (HWND_DESKTOP ...);
// - the kind is fixed per table, so a handle of another kind never names an object here;
// - a freed slot gets the next generation and waits in a FIFO; it is used again only once
//   reuse_after slots are free (or every slot is taken), so a freed handle's number comes
//   back only after about reuse_after x 0xFFF allocations of its kind.
// Window handles are kind 0: (generation << 16) | slot.
//
// The table does no locking of its own: each owner keeps it under the lock that guards the
// objects (pm_mutex() for the window layer's tables).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "platform/plat_types.h"

enum PlatHandleKind : uint32_t
{
    PLAT_HANDLE_WINDOW = 0,
    PLAT_HANDLE_FILE,     // files and pipes
    PLAT_HANDLE_SEM,      // event, mutex and muxwait semaphores
    PLAT_HANDLE_QUEUE,    // control-program queues
    PLAT_HANDLE_MODULE,
    PLAT_HANDLE_PS,       // presentation spaces
    PLAT_HANDLE_BITMAP,
    PLAT_HANDLE_FIND,     // directory searches
    PLAT_HANDLE_MSGQUEUE, // message queues
    PLAT_HANDLE_POINTER,  // pointers and icons
    PLAT_HANDLE_ACCEL,    // accelerator tables
    PLAT_HANDLE_STRING,   // drag string handles
    PLAT_HANDLE_PROFILE,
    PLAT_HANDLE_UCONV,    // conversion objects
    PLAT_HANDLE_DC,       // printer device contexts
    // Kind 15 is never given: the layer's fixed handles (0xFFFFFFxx) lie there.
};

// A freed slot waits until this many are free.
constexpr size_t PLAT_HANDLE_REUSE_AFTER = 4096;

template <class T>
class PlatHandleTable
{
public:
    static constexpr uint32_t kSlotMask = 0xFFFF;
    static constexpr uint32_t kMaxGen = 0xFFF;
    static constexpr uint32_t kKindShift = 28;

    explicit PlatHandleTable(PlatHandleKind kind, size_t reuse_after = PLAT_HANDLE_REUSE_AFTER)
        : kind_(kind), reuse_after_(reuse_after ? reuse_after : 1), slots_(1)
    {
        slots_[0].handle = 1; // matches no handle (those of slot 0 end in 0x0000)
    }

    // Takes the object in; its new handle, or 0 when every slot is taken.
    uint32_t add(T obj)
    {
        uint32_t slot;
        if (!free_.empty() && (free_.size() >= reuse_after_ || slots_.size() > kSlotMask))
        {
            slot = free_.front();
            free_.pop_front();
        }
        else if (slots_.size() <= kSlotMask)
        {
            slot = (uint32_t)slots_.size();
            slots_.emplace_back();
        }
        else
            return 0;
        Slot& s = slots_[slot];
        s.handle = (kind_ << kKindShift) | ((uint32_t)s.gen << 16) | slot;
        s.obj = std::move(obj);
        return s.handle;
    }

    // The object of a live handle; nullptr for 0, a stale handle or one of another kind. A
    // free slot holds handle 0, which no value that names it can equal.
    T* get(ULONG h)
    {
        size_t slot = h & kSlotMask;
        if (slot >= slots_.size() || slots_[slot].handle != h)
            return nullptr;
        return &slots_[slot].obj;
    }
    const T* get(ULONG h) const { return const_cast<PlatHandleTable*>(this)->get(h); }

    // Frees a live handle, moving its object to *out (or dropping it); false when h is none.
    bool remove(ULONG h, T* out = nullptr)
    {
        T* obj = get(h);
        if (!obj)
            return false;
        Slot& s = slots_[h & kSlotMask];
        if (out)
            *out = std::move(*obj);
        s.obj = T{};
        s.handle = 0;
        s.gen = s.gen == kMaxGen ? 1 : (uint16_t)(s.gen + 1);
        free_.push_back((uint32_t)(h & kSlotMask));
        return true;
    }

    // Calls fn(handle, object) for every live handle, in slot order.
    template <class Fn>
    void for_each(Fn&& fn)
    {
        for (size_t i = 1; i < slots_.size(); i++)
            if (slots_[i].handle)
                fn(slots_[i].handle, slots_[i].obj);
    }

private:
    struct Slot
    {
        uint32_t handle = 0; // the live handle, 0 while free
        uint16_t gen = 1;    // the generation of the slot's next handle
        T obj{};
    };

    uint32_t kind_;
    size_t reuse_after_;
    std::vector<Slot> slots_;
    std::deque<uint32_t> free_;
};
