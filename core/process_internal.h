// Shared by the start-up code and its texts: async-signal-safe text building.
#pragma once

#include <cstddef>

#include "platform/dos/dos.h"

// Builds a text in a fixed buffer without locale or allocation (safe in signal context).
struct SafeText
{
    char* buf;
    size_t size;
    size_t len = 0;

    SafeText(char* b, size_t s) : buf(b), size(s)
    {
        if (size)
            buf[0] = '\0';
    }
    void put(const char* s)
    {
        while (s && *s && len + 1 < size)
            buf[len++] = *s++;
        if (size)
            buf[len] = '\0';
    }
    void put_unsigned(unsigned long v, unsigned base, int width, char pad)
    {
        char tmp[32];
        int n = 0;
        do
        {
            unsigned d = (unsigned)(v % base);
            tmp[n++] = (char)(d < 10 ? '0' + d : 'a' + d - 10);
            v /= base;
        } while (v && n < 31);
        while (n < width && n < 31)
            tmp[n++] = pad;
        char out[32];
        for (int i = 0; i < n; i++)
            out[i] = tmp[n - 1 - i];
        out[n] = '\0';
        put(out);
    }
    void put_signed(long v)
    {
        if (v < 0)
        {
            put("-");
            put_unsigned(0UL - (unsigned long)v, 10, 0, ' ');
        }
        else
            put_unsigned((unsigned long)v, 10, 0, ' ');
    }
    // "%#lx": "0" for zero, else "0x" and the digits.
    void put_alt_hex(unsigned long v)
    {
        if (v)
            put("0x");
        put_unsigned(v, 16, 0, ' ');
    }
};

// "os2_signal_handler(%02d): [%s] Exception num [%08lx], fault address [%p]".
void corvel_fatal_line(const EXCEPTIONREPORTRECORD* report, const char* description, char* out, size_t size);
