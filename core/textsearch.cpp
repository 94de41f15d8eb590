// Boyer-Moore-Horspool search for a fixed text in a buffer.
#include "core/textsearch.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "core/log.h"
#include "core/utils_str.h"
#include "platform/uni/uni.h"

namespace {

// Finds a fixed text in a buffer by Boyer-Moore-Horspool: BmSearchCreate turns the pattern into a
// record with a copy, a skip table and a mismatch shift, and BmSearchExec slides that record over
// the buffer without changing it. When case is ignored, pattern and skip table are folded once at
// creation, so the scan indexes the table with raw buffer bytes and folds only while comparing.
// The record points to a shared upper-case table that stays allocated for the run, so BmSearchFree
// releases just the pattern copy and the record.
struct UpperTable
{
    unsigned char map[256];
};

// The upper-case table of the process code page, the one every case-insensitive text helper
// uses: UtilsStrHash folds each byte through it, and the hash of a one-byte text is that
// byte's upper case. Made once per code page and kept for the run.
const unsigned char* upper_table()
{
    static std::mutex m;
    static std::map<ULONG, std::unique_ptr<UpperTable>>* tables = new std::map<ULONG, std::unique_ptr<UpperTable>>;
    ULONG cp = PlatProcessCodePage();
    std::lock_guard<std::mutex> g(m);
    std::unique_ptr<UpperTable>& t = (*tables)[cp];
    if (!t)
    {
        t = std::make_unique<UpperTable>();
        t->map[0] = 0;
        for (int b = 1; b < 256; b++)
        {
            char one[2] = {static_cast<char>(b), 0};
            t->map[b] = static_cast<unsigned char>(UtilsStrHash(one, 0, nullptr));
        }
    }
    return t->map;
}

} // namespace

BmSearch* BmSearchCreate(BmSearch** out, const char* pattern, int ignore_case)
{
    if (out)
        *out = nullptr;
    if (!pattern)
        return nullptr;
    size_t len = std::strlen(pattern);
    // The limit keeps the length within int and every real shift below BM_SEARCH_SENTINEL, which
    // equals INT_MAX.
    if (len >= (size_t)INT_MAX)
        return nullptr;
    int n = static_cast<int>(len);
    auto* s = static_cast<BmSearch*>(std::calloc(1, sizeof(BmSearch)));
    char* copy = static_cast<char*>(std::malloc(len + 1));
    if (!s || !copy)
    {
        log_alloc_error("BmSearchCreate", (unsigned)(s ? len + 1 : sizeof(BmSearch)));
        std::free(s);
        std::free(copy);
        return nullptr;
    }
    s->ignore_case = ignore_case ? 1 : 0;
    s->upper = s->ignore_case ? upper_table() : nullptr;
    auto* pat = reinterpret_cast<unsigned char*>(copy);
    for (size_t i = 0; i <= len; i++)
        pat[i] = s->upper ? s->upper[(unsigned char)pattern[i]] : (unsigned char)pattern[i];
    s->pattern = copy;
    s->length = n;

    // Shifts by the (upper-cased) byte, then spread to every byte that upper-cases to it.
    int by_byte[256];
    for (int& k : by_byte)
        k = n;
    // Later positions overwrite earlier ones, so a byte keeps its smallest shift. For "abcab" a
    // gets 1 and c gets 2, while b, the last byte, becomes the sentinel.
    for (int i = 0; i + 1 < n; i++)
        by_byte[pat[i]] = n - 1 - i;
    if (n > 0)
        by_byte[pat[n - 1]] = BM_SEARCH_SENTINEL;
    for (int b = 0; b < 256; b++)
        s->skip[b] = by_byte[s->upper ? s->upper[b] : b];

    // Distance from the last byte to its previous occurrence, or the whole length without one: 3
    // for "abcab".
    s->mismatch_shift = n;
    for (int i = n - 2; i >= 0; i--)
        if (pat[i] == pat[n - 1])
        {
            s->mismatch_shift = n - 1 - i;
            break;
        }
    if (out)
        *out = s;
    return s;
}

const char* BmSearchExec(const BmSearch* search, const char* buffer, size_t length)
{
    if (!search || !buffer)
        return nullptr;
    size_t n = static_cast<size_t>(search->length);
    // Handled apart because n - 1 below would wrap for an empty pattern.
    if (n == 0)
        return length == 0 || buffer[0] == 0 ? buffer : nullptr;
    if (length < n)
        return nullptr;
    const auto* t = reinterpret_cast<const unsigned char*>(buffer);
    const auto* pat = reinterpret_cast<const unsigned char*>(search->pattern);
    const unsigned char* upper = search->upper;
    const int* skip = search->skip;
    const size_t shift = static_cast<size_t>(search->mismatch_shift);
    size_t p = n - 1; // the byte under the pattern's last byte
    for (;;)
    {
        int k = skip[t[p]];
        if (k != BM_SEARCH_SENTINEL)
        {
            // Comparing with the bytes left avoids overflow in p + k. With length 10, p 7 and k 3
            // the next index would be 10, past the end.
            if ((size_t)k >= length - p)
                return nullptr;
            p += (size_t)k;
            continue;
        }
        const unsigned char* start = t + (p - (n - 1));
        // The sentinel already proved the last byte equal, so only the n - 1 bytes before it are
        // compared, from right to left.
        size_t j = n - 1;
        if (upper)
            while (j > 0 && upper[start[j - 1]] == pat[j - 1])
                j--;
        else
            while (j > 0 && start[j - 1] == pat[j - 1])
                j--;
        if (j == 0)
            return reinterpret_cast<const char*>(start);
        if (shift >= length - p)
            return nullptr;
        p += shift;
    }
}

char* BmSearchExec(const BmSearch* search, char* buffer, size_t length)
{
    return const_cast<char*>(BmSearchExec(search, static_cast<const char*>(buffer), length));
}

BmSearch* BmSearchFree(BmSearch* search)
{
    if (search)
    {
        std::free(search->pattern);
        std::free(search);
    }
    return nullptr;
}
