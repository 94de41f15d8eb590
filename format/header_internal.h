// Helpers shared by the header readers (header.cpp, hdrcache.cpp, hdrinfo.cpp).
#pragma once

#include <cstddef>
#include <cstdio>

#include "core/utils_str.h"

struct HeaderCache;

namespace hdr {

// The runtime's space test of the C locale, for bytes of any value.
inline bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline char ascii_upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Compares the first n bytes of a and b without regard to ASCII case (stops at a zero byte).
inline bool ascii_prefix_equal(const char* a, const char* b, size_t n)
{
    for (size_t i = 0; i < n; i++)
    {
        if (ascii_upper(a[i]) != ascii_upper(b[i]))
            return false;
        if (!a[i])
            return true;
    }
    return true;
}

inline bool ascii_equal(const char* a, const char* b)
{
    for (;; a++, b++)
    {
        if (ascii_upper(*a) != ascii_upper(*b))
            return false;
        if (!*a)
            return true;
    }
}

// Reads one whole line (any length) into line and drops its zero bytes, so that neither a name
// nor a value is cut short by one. Returns the raw byte count (0 at the end of the file).
int read_line(FILE* stream, UtilsStrBuf* line);

// Length of the line's text without its line feed and the carriage returns before it.
size_t text_length(const UtilsStrBuf* line);

// Stores one header line in the cache (parse_header_cache_entry) and logs an unlisted name
// that does not begin with "X-" as a mystery entry.
void store_entry(HeaderCache* cache, const char* name, const char* value);

} // namespace hdr
