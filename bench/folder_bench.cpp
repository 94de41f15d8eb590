// Loading a folder.bag of 100,000 lines into message records, against the floor: reading the
// same file and splitting it into lines and fields with no parsing.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"
#include "core/utils_str.h"
#include "store/folder.h"
#include "store/message.h"

namespace {

constexpr int kLines = 100000;

struct Store
{
    std::filesystem::path dir;
    Store()
    {
        char tmpl[] = "/tmp/corvel-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        std::filesystem::create_directories(dir / "rt");
        setenv("CORVEL_RUNTIME_DIR", (dir / "rt").c_str(), 1);
        std::filesystem::current_path(dir);
        std::filesystem::create_directories("b.act/inbox.fld");
        const std::string sep = "\xDE";
        std::string bag;
        bag.reserve((size_t)kLines * 200);
        const char* subjects[] = {"Re:_Meeting_on_Monday", "Gr=C3=BC=C3=9Fe_aus_K=C3=B6ln",
                                  "=E5=B1=B1=E7=94=B0_=E5=A4=AA=E9=83=8E=E3=81=95=E3=82=93",
                                  "caf=E9_au_lait_=3D_5=80", "[list]_weekly_digest,_issue_42"};
        for (int i = 0; i < kLines; i++)
        {
            char file[32], size[16], date[16];
            std::snprintf(file, sizeof file, "%06X%02d.msg", 0x100000 + i, i % 100);
            std::snprintf(size, sizeof size, "%.1fK", (i % 500) / 10.0);
            std::snprintf(date, sizeof date, "20%02d-%02d-%02d", 10 + i % 14, 1 + i % 12, 1 + i % 28);
            bag += std::to_string(i % 3) + sep + std::to_string(i % 2) + sep + date + sep + "12:34:56" + sep +
                   subjects[i % 5] + sep + "someone@example.org" + sep + "Some_One" + sep + "sender" +
                   std::to_string(i % 97) + "@example.com" + sep + "Sender_Name_" + std::to_string(i % 97) + sep +
                   size + sep + file + sep +
                   (i % 2 ? std::string("text+plain*body=3D7bit,100:0:2000:1:0:0:0;") : std::string("\xE1")) + sep +
                   "2100" + sep + "1" + sep + "0" + sep + (i % 2 ? "1" : "0") + sep + "\r\n";
        }
        std::ofstream("b.act/inbox.fld/folder.bag", std::ios::binary) << bag;
    }
    ~Store()
    {
        std::error_code ec;
        std::filesystem::current_path("/");
        std::filesystem::remove_all(dir, ec);
    }
};

Store& store()
{
    static Store s;
    return s;
}

void BM_ReadAndSplitFloor(benchmark::State& state)
{
    store();
    for (auto _ : state)
    {
        std::string data;
        FILE* fp = std::fopen("b.act/inbox.fld/folder.bag", "rb");
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0)
            data.append(buf, n);
        std::fclose(fp);
        size_t fields = 0, pos = 0;
        std::vector<std::string_view> parts;
        while (pos < data.size())
        {
            size_t nl = data.find('\n', pos);
            std::string_view line(data.data() + pos, (nl == std::string::npos ? data.size() : nl) - pos);
            pos = nl == std::string::npos ? data.size() : nl + 1;
            parts.clear();
            size_t start = 0, at;
            while ((at = line.find('\xDE', start)) != std::string_view::npos)
            {
                parts.push_back(line.substr(start, at - start));
                start = at + 1;
            }
            fields += parts.size();
        }
        benchmark::DoNotOptimize(fields);
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_ReadAndSplitFloor)->Unit(benchmark::kMillisecond);

void BM_LoadFolderMessages(benchmark::State& state)
{
    store();
    for (auto _ : state)
    {
        FolderRecord* f = folder_create(nullptr, nullptr, "Inbox", 0, 0);
        UtilsStrReplace(&f->path, "b.act\\inbox.fld");
        f->id = FOLDER_ID_INBOX;
        f->temporary = 0;
        FolderLoadFolderMessages(f);
        if (f->total != (uint32_t)kLines)
            state.SkipWithError("not every line loaded");
        state.PauseTiming();
        folder_delete_folder_data(f, 0);
        folder_free_record(f);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_LoadFolderMessages)->Unit(benchmark::kMillisecond);

} // namespace
