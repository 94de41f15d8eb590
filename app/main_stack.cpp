// Stack painting and the stack high-water mark of a thread.
#include <cstdint>
#include <cstring>

#include "app/main.h"

namespace {

constexpr unsigned char kPaint = 0x7D;
// At most this much of the stack is painted: the main thread's stack is mapped as it grows,
// and painting all of its limit would make it resident.
constexpr size_t kPaintMax = 1024 * 1024;
// Room left below the painter's own frame for the calls it makes.
constexpr size_t kFrameRoom = 4096;

thread_local unsigned char* t_paint_low = nullptr;

bool stack_bounds(unsigned char** low, unsigned char** high)
{
    void* l = nullptr;
    void* h = nullptr;
    PlatThreadStackBounds(&l, &h);
    *low = static_cast<unsigned char*>(l);
    *high = static_cast<unsigned char*>(h);
    return l && h;
}

} // namespace

__attribute__((noinline, no_sanitize("address"))) int UtilsStackFill()
{
    unsigned char* bottom = nullptr;
    unsigned char* high = nullptr;
    if (!stack_bounds(&bottom, &high))
        return 0;
    unsigned char marker = 0;
    // Below this frame by address arithmetic: the marker's own object has no room below it.
    unsigned char* top = reinterpret_cast<unsigned char*>(reinterpret_cast<uintptr_t>(&marker) - kFrameRoom);
    if (top <= bottom || top >= high)
        return 0; // not on this stack (a sanitizer's fake frame)
    if ((size_t)(top - bottom) > kPaintMax)
        bottom = top - kPaintMax;
    for (volatile unsigned char* p = bottom; p < top; p++)
        *p = kPaint;
    t_paint_low = bottom;
    return 1;
}

__attribute__((noinline, no_sanitize("address"))) int UtilsStackUsage()
{
    unsigned char* low = nullptr;
    unsigned char* top = nullptr;
    if (!stack_bounds(&low, &top))
        return 0;
    unsigned char* base = t_paint_low ? t_paint_low : low;
    unsigned char marker = 0;
    unsigned char* here = &marker;
    if (here <= base || here >= top)
        here = top;
    volatile unsigned char* p = base;
    while (p < here && *p == kPaint)
        p++;
    return (int)(top - (unsigned char*)p);
}
