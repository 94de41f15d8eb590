// The cost of handles: calls that do little more than look a handle up (a window word, an event
// semaphore's count), and making and freeing windows and semaphores.
#include <benchmark/benchmark.h>

#include "platform/dos/dos.h"
#include "platform/pm/pm.h"

namespace {

struct Pm
{
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    Pm() { WinRegisterClass(hab, "HandleBench", WinDefWindowProc, 0, 0); }
    ~Pm()
    {
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
    }
    HWND window() { return WinCreateWindow(HWND_OBJECT, "HandleBench", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr, nullptr); }
};

void BM_WindowWord(benchmark::State& state)
{
    Pm pm;
    HWND w = pm.window();
    for (auto _ : state)
        benchmark::DoNotOptimize(WinQueryWindowULong(w, QWL_STYLE));
}
BENCHMARK(BM_WindowWord);

void BM_WindowCreateDestroy(benchmark::State& state)
{
    Pm pm;
    for (auto _ : state)
        WinDestroyWindow(pm.window());
}
BENCHMARK(BM_WindowCreateDestroy);

void BM_EventSemQuery(benchmark::State& state)
{
    HEV h = 0;
    DosCreateEventSem(nullptr, &h, 0, FALSE);
    ULONG n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(DosQueryEventSem(h, &n));
    DosCloseEventSem(h);
}
BENCHMARK(BM_EventSemQuery);

void BM_EventSemCreateClose(benchmark::State& state)
{
    for (auto _ : state)
    {
        HEV h = 0;
        DosCreateEventSem(nullptr, &h, 0, FALSE);
        DosCloseEventSem(h);
    }
}
BENCHMARK(BM_EventSemCreateClose);

} // namespace
