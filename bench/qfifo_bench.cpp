// Queue push and pop within one thread and from producer threads to a consumer thread.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "core/qfifo.h"
#include "platform/dos/dos.h"

namespace {

// Times a bare queue on one thread, then an event queue that four producer threads fill and one
// consumer thread drains. Both benchmarks first point CORVEL_RUNTIME_DIR at a new private
// directory, which is done once per process. The consumer reports that it has started, then waits,
// drains and resets until a stop is requested. The benchmark thread starts the producers after it
// sees that report, and destroys the queue after the shared atomic count shows that every item was
// taken.
void private_runtime_dir()
{
    static bool done = false;
    if (done)
        return;
    char tmpl[] = "/tmp/corvel-bench-XXXXXX";
    if (mkdtemp(tmpl))
        setenv("CORVEL_RUNTIME_DIR", tmpl, 1);
    done = true;
}

void BM_QfifoPushPop(benchmark::State& state)
{
    private_runtime_dir();
    Qfifo* f = nullptr;
    qfifo_create(&f);
    for (auto _ : state)
    {
        // The queue's own address serves as the item: it is a handy non-null pointer, and this
        // code never reads through it.
        qfifo_push(f, f);
        benchmark::DoNotOptimize(qfifo_pop(f));
    }
    state.SetItemsProcessed(state.iterations());
    qfifo_destroy(&f);
}
BENCHMARK(BM_QfifoPushPop);

struct Shared
{
    QfifoEvs* q;
    std::atomic<long> taken{0};
};

void consumer(void* p)
{
    Shared* s = static_cast<Shared*>(p);
    qfifo_evs_set_started(s->q, 1);
    for (;;)
    {
        qfifo_evs_wait(s->q);
        // The stop is tested before the draining, so items still queued at that moment would stay
        // there. The benchmark therefore asks for the end after the count is complete.
        if (qfifo_evs_stop_requested(s->q))
            break;
        while (qfifo_used(s->q->fifo) > 0)
            if (qfifo_pop(s->q->fifo))
                s->taken++;
        qfifo_evs_reset(s->q);
    }
    qfifo_evs_set_stopped(s->q, 1);
}

struct ProducerArgs
{
    Shared* s;
    long count;
    std::atomic<bool> done{false};
};

void producer(void* p)
{
    ProducerArgs* a = static_cast<ProducerArgs*>(p);
    for (long i = 0; i < a->count; i++)
        qfifo_evs_push(a->s->q, a);
    a->done = true;
}

// Items per second from 4 producer threads through one event queue to its consumer thread.
void BM_QfifoEvsAcrossThreads(benchmark::State& state)
{
    private_runtime_dir();
    const long per = 20000;
    for (auto _ : state)
    {
        Shared s;
        qfifo_evs_create(&s.q, nullptr);
        PlatBeginThread(consumer, 65536, &s);
        while (!qfifo_evs_is_started(s.q))
            DosSleep(1);
        ProducerArgs args[4];
        for (auto& a : args)
        {
            a.s = &s;
            a.count = per;
            PlatBeginThread(producer, 65536, &a);
        }
        // Waits for 4 x 20,000 = 80,000 items. The sleep between two looks makes the measured time
        // coarse by about a millisecond.
        while (s.taken < 4 * per)
            DosSleep(1);
        qfifo_evs_destroy(s.q);
    }
    state.SetItemsProcessed(state.iterations() * 4 * per);
}
// Wall time is used because the work is done on other threads while this one mostly sleeps.
BENCHMARK(BM_QfifoEvsAcrossThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
