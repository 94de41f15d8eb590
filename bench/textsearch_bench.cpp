// Fixed-text search in 1 MB of message-like text: BmSearch with and without case, against a
// plain byte scan (std::search) and the standard library's Horspool searcher. The pattern
// occurs only at the very end, so every run scans the whole text.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "core/textsearch.h"

namespace {

constexpr size_t kTextSize = 1 << 20;

const char* const kPatterns[] = {"mail", "Subject: quarterly", "the pattern that ends the whole text"};

// Words of a mail text in lines of about 70 characters, 1 MB in all. Every occurrence of the
// pattern (in any case) is broken up, and the pattern is put at the end.
const std::string& text(int which)
{
    static std::string texts[3];
    std::string& t = texts[which];
    if (!t.empty())
        return t;
    static const char* const words[] = {"the", "mail", "message", "of", "and", "Subject:", "Re:", "to",
                                        "from", "quarterly", "report", "is", "attached", "please", "see",
                                        "folder", "inbox", "sent", "server", "account", "with", "a"};
    const std::string pattern = kPatterns[which];
    std::mt19937 rng(42);
    size_t line = 0;
    while (t.size() < kTextSize)
    {
        const char* w = words[rng() % (sizeof words / sizeof words[0])];
        t += w;
        line += std::strlen(w) + 1;
        t += line > 70 ? '\n' : ' ';
        if (line > 70)
            line = 0;
    }
    t.resize(kTextSize - pattern.size());
    auto same = [](char a, char b) { return std::tolower((unsigned char)a) == std::tolower((unsigned char)b); };
    for (auto at = t.begin(); (at = std::search(at, t.end(), pattern.begin(), pattern.end(), same)) != t.end();)
        *at = '#';
    t += pattern;
    return t;
}

void BM_BmSearch(benchmark::State& state, int ignore_case)
{
    int which = static_cast<int>(state.range(0));
    const std::string& t = text(which);
    BmSearch* s = BmSearchCreate(nullptr, kPatterns[which], ignore_case);
    for (auto _ : state)
    {
        const char* hit = BmSearchExec(s, t.data(), t.size());
        benchmark::DoNotOptimize(hit);
        if (hit != t.data() + t.size() - std::strlen(kPatterns[which]))
            state.SkipWithError("wrong match");
    }
    BmSearchFree(s);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}

void BM_BmSearchCase(benchmark::State& state)
{
    BM_BmSearch(state, 0);
}

void BM_BmSearchNoCase(benchmark::State& state)
{
    BM_BmSearch(state, 1);
}

void BM_StdSearch(benchmark::State& state)
{
    int which = static_cast<int>(state.range(0));
    const std::string& t = text(which);
    std::string p = kPatterns[which];
    for (auto _ : state)
        benchmark::DoNotOptimize(std::search(t.begin(), t.end(), p.begin(), p.end()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}

void BM_StdHorspool(benchmark::State& state)
{
    int which = static_cast<int>(state.range(0));
    const std::string& t = text(which);
    std::string p = kPatterns[which];
    std::boyer_moore_horspool_searcher searcher(p.begin(), p.end());
    for (auto _ : state)
        benchmark::DoNotOptimize(std::search(t.begin(), t.end(), searcher));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}

} // namespace

// Argument: pattern of 4, 18 and 36 bytes.
BENCHMARK(BM_BmSearchCase)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BmSearchNoCase)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StdSearch)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StdHorspool)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
