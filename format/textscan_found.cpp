// The found lists of the read window and the preview: addresses and URLs of the shown text.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/utils_str.h"
#include "format/textscan.h"

namespace {

// Keeps both found lists behind file-wide pointers and serves them through one set of helpers, so
// the public functions merely choose the list. ReadWinInit or a reset must run first: while a list
// is missing, adding does nothing and reading gives null. Strings enter as copies through
// found_add and are handed out as pointers into the list, which the next reset or ReadWinClose
// frees.
ReadWinFoundList* g_found_url = nullptr;
ReadWinFoundList* g_found_addr = nullptr;

constexpr uint32_t kInitialSlots = 8;

void found_free(ReadWinFoundList* list)
{
    if (!list)
        return;
    // Runs to capacity, not count, because unused slots own a heap string too.
    for (uint32_t i = 0; i < list->capacity; i++)
        std::free(list->items[i]);
    std::free(list->items);
    std::free(list);
}

// A list of 8 slots, each "" (null when memory is short).
ReadWinFoundList* found_create()
{
    auto* list = static_cast<ReadWinFoundList*>(std::calloc(1, sizeof(ReadWinFoundList)));
    if (!list)
        return nullptr;
    list->items = static_cast<char**>(std::calloc(kInitialSlots, sizeof(char*)));
    if (!list->items)
    {
        std::free(list);
        return nullptr;
    }
    list->capacity = kInitialSlots;
    for (uint32_t i = 0; i < kInitialSlots; i++)
        if (!(list->items[i] = UtilsStrdup("")))
        {
            found_free(list);
            return nullptr;
        }
    return list;
}

// The old strings go first, so pointers fetched earlier die here. If memory is short the list
// becomes null and later adds are ignored.
void found_reset(ReadWinFoundList*& list)
{
    found_free(list);
    list = found_create();
}

void found_add(ReadWinFoundList* list, const char* text)
{
    if (!list || !text)
        return;
    for (uint32_t i = 0; i < list->count; i++)
        if (strcasecmp(list->items[i], text) == 0)
            return;
    if (list->count == list->capacity)
    {
        uint32_t grown = list->capacity * 2;
        auto* items = static_cast<char**>(std::realloc(list->items, grown * sizeof(char*)));
        if (!items)
            return;
        list->items = items;
        // realloc leaves new slots uninitialised, so capacity may cover only filled ones. Growing
        // from 8 to 16 and failing at slot 11 sets it to 11, and found_free stays clear of the
        // rest.
        uint32_t filled = list->capacity;
        for (; filled < grown; filled++)
            if (!(items[filled] = UtilsStrdup("")))
                break;
        list->capacity = filled; // slots that got their "" (all of them unless memory ran out)
        if (list->count == list->capacity)
            return;
    }
    if (UtilsStrReplace(&list->items[list->count], text))
        list->count++;
    else
        list->items[list->count] = UtilsStrdup(""); // keep a string in every slot
}

const char* found_get(const ReadWinFoundList* list, uint32_t index)
{
    if (!list || index >= list->count)
        return nullptr;
    return list->items[index];
}

} // namespace

void ReadWinFoundUrlAdd(const char* text)
{
    found_add(g_found_url, text);
}

void ReadWinFoundAddrAdd(const char* text)
{
    found_add(g_found_addr, text);
}

void ReadWinFoundUrlReset()
{
    found_reset(g_found_url);
}

void ReadWinFoundAddrReset()
{
    found_reset(g_found_addr);
}

const char* ReadWinFoundUrlGet(uint32_t index)
{
    return found_get(g_found_url, index);
}

const char* ReadWinFoundAddrGet(uint32_t index)
{
    return found_get(g_found_addr, index);
}

void ReadWinInit()
{
    found_reset(g_found_url);
    found_reset(g_found_addr);
}

void ReadWinClose()
{
    found_free(g_found_url);
    found_free(g_found_addr);
    // With null pointers, later adds do nothing and a second close frees nothing.
    g_found_url = g_found_addr = nullptr;
}
