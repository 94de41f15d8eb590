// Message throughput of the window model: sends within one thread (a direct call), sends to a
// window of another thread (queued, answered by its loop), and post-get-dispatch rounds.
#include <benchmark/benchmark.h>

#include <future>
#include <thread>

#include "platform/pm/pm.h"

namespace {

// Times three message routes to a window whose procedure hands mp1 straight back for WM_USER, so
// little besides the delivery is measured. Each benchmark builds a Queue before its window,
// because the window belongs to the thread that creates it. Only the cross-thread case needs a
// second thread, with its own Queue and message loop.
MRESULT EXPENTRY EchoProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_USER)
        return (MRESULT)mp1;
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

struct Queue
{
    HAB hab;
    HMQ hmq;
    Queue()
    {
        hab = WinInitialize(0);
        hmq = WinCreateMsgQueue(hab, 0);
        WinRegisterClass(hab, "PmBenchEcho", EchoProc, 0, 0);
    }
    ~Queue()
    {
        // Teardown reverses the constructor: the queue goes before the anchor block it was created
        // from.
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
    }
    HWND window()
    {
        return WinCreateWindow(HWND_OBJECT, "PmBenchEcho", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr, nullptr);
    }
};

void BM_SendSameThread(benchmark::State& state)
{
    Queue q;
    HWND w = q.window();
    uintptr_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(WinSendMsg(w, WM_USER, (MPARAM)++i, nullptr));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendSameThread);

void BM_SendCrossThread(benchmark::State& state)
{
    Queue q; // the sender waits on its own queue
    std::promise<std::pair<HWND, HMQ>> made;
    std::thread receiver([&] {
        Queue rq;
        made.set_value({rq.window(), rq.hmq});
        QMSG m;
        while (WinGetMsg(rq.hab, &m, 0, 0, 0))
            WinDispatchMsg(rq.hab, &m);
    });
    // Blocks until the receiver has its queue and window, so no send can start early.
    auto [w, rhmq] = made.get_future().get();
    uintptr_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(WinSendMsg(w, WM_USER, (MPARAM)++i, nullptr));
    state.SetItemsProcessed(state.iterations());
    // WM_QUIT makes WinGetMsg return FALSE, which ends the receiver's loop; without it join would
    // wait forever.
    WinPostQueueMsg(rhmq, WM_QUIT, nullptr, nullptr);
    receiver.join();
}
BENCHMARK(BM_SendCrossThread)->UseRealTime();

void BM_PostGetDispatch(benchmark::State& state)
{
    Queue q;
    HWND w = q.window();
    QMSG m;
    for (auto _ : state)
    {
        // Posting first means WinGetMsg finds a message waiting, and each round drains what it
        // posted.
        WinPostMsg(w, WM_USER, nullptr, nullptr);
        WinGetMsg(q.hab, &m, 0, 0, 0);
        WinDispatchMsg(q.hab, &m);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PostGetDispatch);

} // namespace
