// Filters over a folder: 20 filters (header and body terms) evaluated against 10,000 messages,
// one context per message as the filter engine uses it. Reported as messages per second.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/filedir.h"
#include "core/msgbox.h"
#include "format/header.h"
#include "platform/dos/dos.h"
#include "store/boolexpr.h"
#include "store/filter.h"

namespace {

// Times a fixed set of boolean filter expressions against a folder of generated message files. A
// static Fixture writes the files and allocates the filter records on first use, before the timed
// loop starts, and gives both up at normal program exit. The loop takes the files one at a time,
// clears the single evaluation context, then hands it to each expression in turn, so whatever it
// holds about a message can serve all of that message's filters. The results are summed into one
// total that keeps the calls observable.
constexpr int kMessages = 10000;

struct Fixture
{
    std::string dir;
    std::vector<std::string> files;
    std::vector<FilterRecord*> filters;

    Fixture()
    {
        // mkdtemp writes the generated name over the X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/corvel-filter-bench-XXXXXX";
        if (!mkdtemp(tmpl))
            std::abort();
        dir = tmpl;
        std::string temp = dir + "/temp";
        PlatMkdir(temp.c_str(), false);
        FileDirSetKindDir(FDK_TEMP, temp.c_str());
        ParseInit();
        UtilsBoxSetTestAnswer(0);
        const char* words[] = {"invoice", "meeting", "report", "holiday", "budget", "release", "party", "notes"};
        for (int i = 0; i < kMessages; i++)
        {
            std::string path = dir + "/m" + std::to_string(i) + ".msg";
            FILE* fp = std::fopen(path.c_str(), "wb");
            if (!fp)
                std::abort();
            const char* w = words[i % 8];
            // Each field varies with its own period so that the filters select different subsets:
            // message 65 gets subject "meeting 65" (65 % 8 = 1), domain example15.com and minute
            // 05.
            std::fprintf(fp,
                         "From: Sender %d <sender%d@example%d.com>\nTo: team@example.org\nSubject: %s %d\n"
                         "Date: Tue, 14 Jun 2011 10:%02d:30 +0000\nX-Mailer: bench\n\n",
                         i, i, i % 50, w, i, i % 60);
            for (int l = 0; l < 30; l++)
                std::fprintf(fp, "Line %d of the %s message body, with some ordinary words in it.\n", l, w);
            if (i % 3 == 0)
                std::fprintf(fp, "Please find the quarterly figures attached.\n");
            std::fclose(fp);
            files.push_back(path);
        }
        const char* exprs[] = {
            "H.SUBJECT=\"invoice\"",
            "H.FROM=\"example7.com\"",
            "H.SUBJECT.-B=\"report\" & H.TO=\"team\"",
            "!H.X-MAILER=\"bench\"",
            "B=\"quarterly figures\"",
            "H.FROMID.-E=\"sender42@example42.com\"",
            "H.SUBJECT=\"holiday\" | H.SUBJECT=\"party\"",
            "B.-S=\"Unlikely Text\"",
            "H.DATE<\"2011-01-01\"",
            "H.TIME>\"10:59:00\"",
            "(H.SUBJECT=\"budget\" | H.SUBJECT=\"release\") & B=\"ordinary\"",
            "H.X-SPAM-FLAG=\"YES\"",
            "H.FROMNAME=\"Sender 9999\"",
            "B=\"line 29 of the notes\"",
            "H=\"X-Mailer: bench\" & !B=\"zzz\"",
            "H.SUBJECT.-Z=\"999\"",
            "M.SIZE>100000",
            "H.TO.-S=\"TEAM\"",
            "B.TYPE=\"text\" & H.SUBJECT=\"meeting\"",
            "H.REPLY-TO=\"\"",
        };
        for (const char* e : exprs)
        {
            FilterRecord* f = filter_alloc_record();
            f->type = FILTER_TYPE_COMPLEX;
            f->expression = strdup(e);
            filters.push_back(f);
        }
    }

    ~Fixture()
    {
        for (FilterRecord* f : filters)
            filter_free_record(f);
        // The error_code overload reports failure without throwing; an exception leaving a
        // destructor would end the program.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

void BM_FilterMessages(benchmark::State& state)
{
    static Fixture fx;
    BoolEvalContext* ctx = nullptr;
    BoolEvalCreate(&ctx);
    int64_t hits = 0;
    for (auto _ : state)
    {
        for (const std::string& file : fx.files)
        {
            // Cleared once per file and not per filter: results kept from the previous message
            // must not answer for this one.
            BoolEvalClear(ctx);
            for (FilterRecord* f : fx.filters)
            {
                ctx->filter = f;
                hits += BoolEvalMessage(file.c_str(), f->expression, 4096, ctx, nullptr);
            }
        }
    }
    benchmark::DoNotOptimize(hits);
    BoolEvalFree(ctx);
    // An item is one message put through all the filters, so two iterations count 20,000 items,
    // not 400,000.
    state.SetItemsProcessed(state.iterations() * kMessages);
    state.counters["filters"] = (double)fx.filters.size();
}

} // namespace

BENCHMARK(BM_FilterMessages)->Unit(benchmark::kMillisecond)->Iterations(2);
