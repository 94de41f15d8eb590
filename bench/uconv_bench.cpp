// Conversion of a 64 KB code page 850 text to UCS-2 and on to UTF-8, as the client converts
// a message body; and the cost of making the two objects, which the client does per call.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/uni/uni.h"

namespace {

// 64 KB of mail-like text in code page 850: words, accented letters, line ends.
std::string text_850()
{
    const std::string line = "Gr\x81\xE1" "e aus K\x94ln, Stra\xE1" "e 12 - na\x8Bve fa\x87" "ade, \x91" "ble, "
                             "\x82t\x82 \x85 Z\x81rich; 100 \x9C, \xA8Qu\x82? \xAD" "Ol\xA0!\r\n";
    std::string t;
    while (t.size() < 64 * 1024)
        t += line;
    t.resize(64 * 1024);
    return t;
}

void BM_Uconv850ToUtf8_64K(benchmark::State& state)
{
    const std::string text = text_850();
    UconvObject cp850 = nullptr, utf8 = nullptr;
    if (UniCreateUconvObject(u"IBM-850@map=data,path=no", &cp850) != ULS_SUCCESS ||
        UniCreateUconvObject(u"IBM-1208@map=data,path=no", &utf8) != ULS_SUCCESS)
    {
        state.SkipWithError("cannot make the conversion objects");
        return;
    }
    std::vector<UniChar> ucs(text.size());
    std::string out(text.size() * 3, '\0');
    for (auto _ : state)
    {
        void* ip = const_cast<char*>(text.data());
        size_t il = text.size();
        UniChar* up = ucs.data();
        size_t ul = ucs.size();
        size_t subst;
        int rc = UniUconvToUcs(cp850, &ip, &il, &up, &ul, &subst);
        UniChar* uip = ucs.data();
        size_t uil = ucs.size() - ul;
        void* op = out.data();
        size_t ol = out.size();
        rc |= UniUconvFromUcs(utf8, &uip, &uil, &op, &ol, &subst);
        if (rc != ULS_SUCCESS)
        {
            state.SkipWithError("conversion failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    UniFreeUconvObject(cp850);
    UniFreeUconvObject(utf8);
}
BENCHMARK(BM_Uconv850ToUtf8_64K);

void BM_UconvCreateFreePair(benchmark::State& state)
{
    for (auto _ : state)
    {
        UconvObject a = nullptr, b = nullptr;
        UniCreateUconvObject(u"IBM-850@map=data,path=no", &a);
        UniCreateUconvObject(u"IBM-1252@map=data,path=no,subchar=\\x3F", &b);
        UniFreeUconvObject(a);
        UniFreeUconvObject(b);
    }
}
BENCHMARK(BM_UconvCreateFreePair);

} // namespace
