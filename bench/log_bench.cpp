// Log lines per second as callers see them (format and queue), with the writer thread running.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "core/log.h"
#include "platform/dos/dos.h"

namespace {

// Measures the caller's side of logging through the global g_log. Each call of the benchmark
// builds a Store, which moves the process into a temporary directory before starting the log, and
// on exit shuts the log down before restoring the old directory and deleting the temporary one.
struct Store
{
    std::filesystem::path dir;
    std::filesystem::path old;
    Store()
    {
        char tmpl[] = "/tmp/corvel-logbench-XXXXXX";
        dir = mkdtemp(tmpl);
        setenv("CORVEL_RUNTIME_DIR", dir.c_str(), 1);
        old = std::filesystem::current_path();
        std::filesystem::current_path(dir);
        log_defaults(&g_log);
        log_init(&g_log, 4);
        g_log.max_size = 1ull << 40;
    }
    ~Store()
    {
        log_shutdown(&g_log);
        std::filesystem::current_path(old);
        std::filesystem::remove_all(dir);
    }
};

void BM_LogLines(benchmark::State& state)
{
    Store store;
    long n = 0;
    for (auto _ : state)
        log_vwrite(1, 1, "BM_LogLines(%02d): line [%ld] of the benchmark with a little text", 1, n++);
    state.SetItemsProcessed(state.iterations());
}
// Wall time sets the rate, so time the caller spends blocked counts too.
BENCHMARK(BM_LogLines)->UseRealTime();

} // namespace
