// Container throughput: inserting 100,000 records (one chain at the end, in the details view
// with text columns, and in batches under a sort callback), queries of record rectangles across
// the list, and removal with freeing. None of these may grow faster than n log n.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/pm/pm.h"

namespace {

struct BRec
{
    RECORDCORE core;
    char name[16];
    PSZ subject;
    ULONG size;
};

struct Env
{
    HAB hab;
    HMQ hmq;
    HWND cnr;
    Env(ULONG view)
    {
        hab = WinInitialize(0);
        hmq = WinCreateMsgQueue(hab, 0);
        cnr = WinCreateWindow(HWND_OBJECT, WC_CONTAINER, "", CCS_EXTENDSEL, 0, 0, 600, 400, 0, HWND_TOP, 200,
                              nullptr, nullptr);
        CNRINFO ci{};
        ci.cb = sizeof ci;
        ci.flWindowAttr = view;
        WinSendMsg(cnr, CM_SETCNRINFO, &ci, MPFROMLONG(CMA_FLWINDOWATTR));
    }
    ~Env()
    {
        WinDestroyWindow(cnr);
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
    }
    void columns()
    {
        auto* fi = (PFIELDINFO)WinSendMsg(cnr, CM_ALLOCDETAILFIELDINFO, MPFROMLONG(3), nullptr);
        PFIELDINFO f = fi;
        ULONG kinds[3] = {CFA_STRING, CFA_STRING, CFA_ULONG};
        ULONG offs[3] = {FIELDOFFSET(BRec, subject), FIELDOFFSET(BRec, subject), FIELDOFFSET(BRec, size)};
        for (int i = 0; i < 3; i++, f = f->pNextFieldInfo)
        {
            f->flData = kinds[i];
            f->offStruct = offs[i];
            f->pTitleData = (PVOID) "Title";
        }
        FIELDINFOINSERT fii{sizeof fii, (PFIELDINFO)CMA_END, TRUE, 3};
        WinSendMsg(cnr, CM_INSERTDETAILFIELDINFO, fi, &fii);
    }
    // n records (allocated in chunks, linked into one chain).
    std::vector<PRECORDCORE> alloc(ULONG n)
    {
        static char subject[] = "Re: a subject of some length for the column";
        std::vector<PRECORDCORE> v;
        v.reserve(n);
        while (v.size() < n)
        {
            ULONG c = std::min<ULONG>(n - (ULONG)v.size(), 50000);
            auto* r = (PRECORDCORE)WinSendMsg(cnr, CM_ALLOCRECORD, MPFROMLONG(sizeof(BRec) - sizeof(RECORDCORE)),
                                              MPFROMLONG(c));
            for (; r; r = r->preccNextRecord)
            {
                auto* b = reinterpret_cast<BRec*>(r);
                snprintf(b->name, sizeof b->name, "%08lu", (unsigned long)((v.size() * 2654435761u) % 100000000));
                r->pszIcon = r->pszTree = r->pszText = r->pszName = b->name;
                b->subject = subject;
                b->size = (ULONG)v.size();
                v.push_back(r);
            }
        }
        for (size_t i = 0; i + 1 < v.size(); i++)
            v[i]->preccNextRecord = v[i + 1];
        v.back()->preccNextRecord = nullptr;
        return v;
    }
    LONG insert(const std::vector<PRECORDCORE>& v, size_t from, size_t count)
    {
        if (from + count < v.size())
            v[from + count - 1]->preccNextRecord = nullptr;
        RECORDINSERT ri{sizeof ri, (PRECORDCORE)CMA_END, nullptr, FALSE, CMA_TOP, (ULONG)count};
        return LONGFROMMR(WinSendMsg(cnr, CM_INSERTRECORD, v[from], &ri));
    }
    void remove_all()
    {
        WinSendMsg(cnr, CM_REMOVERECORD, nullptr, MPFROM2SHORT(0, CMA_FREE));
    }
};

SHORT EXPENTRY by_name(PRECORDCORE a, PRECORDCORE b, PVOID)
{
    return (SHORT)strcmp(reinterpret_cast<BRec*>(a)->name, reinterpret_cast<BRec*>(b)->name);
}

constexpr ULONG kRecords = 100000;

// One chain of 100,000 records inserted at the end (the measured part), then removed and freed.
void BM_InsertChain(benchmark::State& state)
{
    Env e(state.range(0) ? CV_DETAIL : CV_ICON);
    if (state.range(0))
        e.columns();
    for (auto _ : state)
    {
        state.PauseTiming();
        auto v = e.alloc(kRecords);
        state.ResumeTiming();
        benchmark::DoNotOptimize(e.insert(v, 0, v.size()));
        if (state.range(0))
        {
            // The details view measures the texts for its automatic columns when it is next laid out.
            CNRINFO ci;
            WinSendMsg(e.cnr, CM_QUERYCNRINFO, &ci, MPFROMLONG(sizeof ci));
        }
        state.PauseTiming();
        e.remove_all();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_InsertChain)->Arg(0)->Arg(1)->ArgNames({"details"})->Unit(benchmark::kMillisecond);

// 100,000 records in batches of 100 at the end (a folder filled as mail arrives), optionally
// placed by a sort callback.
void BM_InsertBatches(benchmark::State& state)
{
    Env e(CV_DETAIL);
    if (state.range(0))
    {
        CNRINFO ci{};
        ci.cb = sizeof ci;
        ci.pSortRecord = by_name;
        WinSendMsg(e.cnr, CM_SETCNRINFO, &ci, MPFROMLONG(CMA_PSORTRECORD));
    }
    for (auto _ : state)
    {
        state.PauseTiming();
        auto v = e.alloc(kRecords);
        state.ResumeTiming();
        for (size_t i = 0; i < v.size(); i += 100)
            e.insert(v, i, 100);
        state.PauseTiming();
        e.remove_all();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_InsertBatches)->Arg(0)->Arg(1)->ArgNames({"sorted"})->Unit(benchmark::kMillisecond);

// The rectangle of every record of 100,000 (as a select-all makes the owner ask for each).
void BM_QueryRectAll(benchmark::State& state)
{
    Env e(CV_DETAIL);
    auto v = e.alloc(kRecords);
    e.insert(v, 0, v.size());
    for (auto _ : state)
        for (PRECORDCORE r : v)
        {
            RECTL rc;
            QUERYRECORDRECT q{sizeof q, r, FALSE, 0};
            benchmark::DoNotOptimize(WinSendMsg(e.cnr, CM_QUERYRECORDRECT, &rc, &q));
        }
    state.SetItemsProcessed(state.iterations() * kRecords);
    e.remove_all();
}
BENCHMARK(BM_QueryRectAll)->Unit(benchmark::kMillisecond);

// Removing 100,000 records one call at a time, every other record first.
void BM_RemoveEach(benchmark::State& state)
{
    Env e(CV_DETAIL);
    for (auto _ : state)
    {
        state.PauseTiming();
        auto v = e.alloc(kRecords);
        e.insert(v, 0, v.size());
        state.ResumeTiming();
        for (int pass = 0; pass < 2; pass++)
            for (size_t i = pass; i < v.size(); i += 2)
                WinSendMsg(e.cnr, CM_REMOVERECORD, &v[i], MPFROM2SHORT(1, CMA_FREE));
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_RemoveEach)->Unit(benchmark::kMillisecond);

// Sorting 100,000 records with a callback.
void BM_Sort(benchmark::State& state)
{
    Env e(CV_DETAIL);
    auto v = e.alloc(kRecords);
    e.insert(v, 0, v.size());
    for (auto _ : state)
        WinSendMsg(e.cnr, CM_SORTRECORD, (PVOID)by_name, nullptr);
    state.SetItemsProcessed(state.iterations() * kRecords);
    e.remove_all();
}
BENCHMARK(BM_Sort)->Unit(benchmark::kMillisecond);

} // namespace
