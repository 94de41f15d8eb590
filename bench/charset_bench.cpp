// ConvertString of a 64 KB iso-8859-1 text to the UTF-8 user code page (objects made per call,
// as the client does), and the same text through the built-in tables under code page 850.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "core/utils_str.h"
#include "format/charset.h"
#include "platform/uni/uni.h"

namespace {

// 64 KB of mail-like Latin-1 text: words, accented letters, line ends.
std::string text_latin1()
{
    const std::string line = "Gr\xFC\xDF" "e aus K\xF6ln, Stra\xDF" "e 12 - na\xEFve fa\xE7" "ade, \xE6" "ble, "
                             "\xE9t\xE9 \xE0 Z\xFCrich; 100 \xA3, \xBFQu\xE9? \xA1Ol\xE1!\r\n";
    std::string t;
    while (t.size() < 64 * 1024)
        t += line;
    t.resize(64 * 1024);
    return t;
}

void run(benchmark::State& state, ULONG user_cp)
{
    const std::string text = text_latin1();
    if (PlatSetProcessCodePage(user_cp) != ULS_SUCCESS)
    {
        state.SkipWithError("cannot set the user code page");
        return;
    }
    UtilsStrBuf out = {};
    for (auto _ : state)
    {
        int r = ConvertString(CHARSET_ID_LATIN1, CONVERT_INCOMING, text.data(), static_cast<int>(text.size()), &out);
        if (r <= 0)
        {
            state.SkipWithError("conversion failed");
            break;
        }
        benchmark::DoNotOptimize(out.data);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    std::free(out.data);
    PlatSetProcessCodePage(0);
}

void BM_ConvertStringLatin1ToUtf8_64K(benchmark::State& state)
{
    run(state, 1208);
}
BENCHMARK(BM_ConvertStringLatin1ToUtf8_64K);

// iso-8859-10 has no code page: the built-in tables do the work.
void BM_ConvertStringLegacyLatin6To850_64K(benchmark::State& state)
{
    const std::string text = text_latin1();
    PlatSetProcessCodePage(850);
    UtilsStrBuf out = {};
    for (auto _ : state)
    {
        int r = ConvertString(CHARSET_ID_LATIN6, CONVERT_INCOMING, text.data(), static_cast<int>(text.size()), &out);
        if (r != 2)
        {
            state.SkipWithError("conversion failed");
            break;
        }
        benchmark::DoNotOptimize(out.data);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    std::free(out.data);
    PlatSetProcessCodePage(0);
}
BENCHMARK(BM_ConvertStringLegacyLatin6To850_64K);

} // namespace
