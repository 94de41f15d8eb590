// Profiles: opening and reading every key of a profile of a few hundred keys, and writing one
// key (a whole safe rewrite of the file).
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/prf/prf.h"

namespace {

// Times the profile calls on a private file in a fresh temporary directory, which BenchProfile
// fills before the timed loop starts and removes when the benchmark ends. The reading benchmark
// opens and closes its own handle in every iteration, so the cost of both is part of its figure.
// The writing benchmark keeps one handle open throughout and times the writes alone.
constexpr int kKeys = 300;

struct BenchProfile
{
    std::string dir;
    std::string path;
    BenchProfile()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "prfbench-XXXXXX").string();
        dir = mkdtemp(tmpl.data());
        path = dir + "/corvel.ini";
        std::vector<PRFAPP> apps(1);
        apps[0].name = "GLOBAL";
        // Value lengths cycle from 4 to 43 characters: key 0 has 4, key 39 has 43 and key 40 has 4
        // again. All of them fit the 64-byte buffer of the reading loop.
        for (int i = 0; i < kKeys; i++)
            apps[0].keys.push_back(PRFKEY{"KEY_" + std::to_string(i), std::string(4 + i % 40, 'v')});
        std::string image;
        PlatProfileImage(apps, &image);
        FILE* f = fopen(path.c_str(), "wb");
        fwrite(image.data(), 1, image.size(), f);
        fclose(f);
    }
    ~BenchProfile() { std::filesystem::remove_all(dir); }
};

void BM_ProfileOpenAndReadAll(benchmark::State& state)
{
    BenchProfile p;
    char buf[64];
    for (auto _ : state)
    {
        HINI h = PrfOpenProfile(0, p.path.c_str());
        for (int i = 0; i < kKeys; i++)
        {
            std::string key = "KEY_" + std::to_string(i);
            // The length goes in by address, so it is set back to the full buffer size before
            // every query.
            ULONG len = sizeof buf;
            PrfQueryProfileData(h, "GLOBAL", key.c_str(), buf, &len);
        }
        PrfCloseProfile(h);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_ProfileOpenAndReadAll);

void BM_ProfileWriteOneKey(benchmark::State& state)
{
    BenchProfile p;
    HINI h = PrfOpenProfile(0, p.path.c_str());
    int n = 0;
    for (auto _ : state)
    {
        // The counter gives every write a value different from the one before it.
        int v = n++;
        PrfWriteProfileData(h, "GLOBAL", "CLASSIFIER_UPDATE_COUNT", &v, sizeof v);
    }
    PrfCloseProfile(h);
}
BENCHMARK(BM_ProfileWriteOneKey);

} // namespace
