// UCS-2 string functions.
#include "platform/uni/uni.h"

namespace {

// Copies src (of either 16-bit character type) with its terminating zero to dst.
template <class C>
UniChar* copy_to(UniChar* dst, const C* src)
{
    UniChar* d = dst;
    while ((*d++ = static_cast<UniChar>(*src++)) != 0)
    {
    }
    return dst;
}

// Both units are widened to unsigned before comparing, so order goes by 16-bit value and not by
// character: U+10000, stored as D800 DC00, sorts before U+E000.
template <class C>
int compare(const UniChar* a, const C* b)
{
    for (;; a++, b++)
    {
        unsigned ca = *a, cb = static_cast<UniChar>(*b);
        if (ca != cb)
            return ca < cb ? -1 : 1;
        // The units are equal here, so one zero test ends both strings; for "ab" and "abc" the
        // zero meets 'c' first and gives -1.
        if (ca == 0)
            return 0;
    }
}

} // namespace

size_t UniStrlen(const UniChar* s)
{
    const UniChar* p = s;
    while (*p)
        p++;
    return static_cast<size_t>(p - s);
}

UniChar* UniStrchr(const UniChar* s, UniChar c)
{
    for (;; s++)
    {
        // Tested before the terminator, so that searching for 0 finds it.
        if (*s == c)
            return const_cast<UniChar*>(s);
        if (*s == 0)
            return nullptr;
    }
}

UniChar* UniStrcat(UniChar* dst, const UniChar* src)
{
    // Copying starts on the old terminator of dst, which needs room for both strings and one zero.
    copy_to(dst + UniStrlen(dst), src);
    return dst;
}

UniChar* UniStrcat(UniChar* dst, const char16_t* src)
{
    copy_to(dst + UniStrlen(dst), src);
    return dst;
}

UniChar* UniStrcpy(UniChar* dst, const UniChar* src)
{
    return copy_to(dst, src);
}

UniChar* UniStrcpy(UniChar* dst, const char16_t* src)
{
    return copy_to(dst, src);
}

int UniStrcmp(const UniChar* a, const UniChar* b)
{
    return compare(a, b);
}

int UniStrcmp(const UniChar* a, const char16_t* b)
{
    return compare(a, b);
}
