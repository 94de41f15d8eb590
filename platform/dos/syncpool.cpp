// Flushes of files to the disk on a few worker threads: a caller that writes one file after
// another hands each file's flush over and reads its result later, so the disk's waits overlap
// (and are committed together) while the caller goes on.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/dos/dos.h"

namespace {

// When set, it replaces PlatSyncFile in every pool; workers load it anew for each flush.
int (*g_flush_fn)(const char* path) = nullptr;

} // namespace

// A ticket moves from queue to results to read, and mtx guards each of those moves.
struct PlatSyncPool
{
    std::mutex mtx;
    std::condition_variable work, done;
    std::deque<std::pair<long, std::string>> queue;
    std::unordered_map<long, int> results;
    std::unordered_set<long> read;
    long next = 0;
    bool closing = false;
    std::vector<std::thread> workers;

    void run()
    {
        std::unique_lock<std::mutex> lock(mtx);
        for (;;)
        {
            work.wait(lock, [&] { return closing || !queue.empty(); });
            // An empty queue here means closing is set, so flushes already queued still run before
            // the worker ends.
            if (queue.empty())
                return;
            auto [ticket, path] = std::move(queue.front());
            queue.pop_front();
            // The flush runs unlocked so that other workers and callers can go on; until it ends,
            // the ticket is in neither queue nor results.
            lock.unlock();
            int (*fn)(const char*) = __atomic_load_n(&g_flush_fn, __ATOMIC_ACQUIRE);
            int rc = fn ? fn(path.c_str()) : PlatSyncFile(path.c_str(), false);
            lock.lock();
            results[ticket] = rc;
            // Waiters share this condition but want different tickets, so waking just one could
            // wake the wrong one.
            done.notify_all();
        }
    }
};

PlatSyncPool* PlatSyncPoolOpen(int workers)
{
    auto* pool = new PlatSyncPool;
    try
    {
        for (int i = 0; i < (workers > 0 ? workers : 1); i++)
            pool->workers.emplace_back([pool] { pool->run(); });
    }
    catch (const std::system_error&)
    {
        // With some threads started the pool works with those; with none, nothing would ever empty
        // the queue, so the open fails.
        if (pool->workers.empty())
        {
            delete pool;
            return nullptr;
        }
    }
    return pool;
}

long PlatSyncPoolAdd(PlatSyncPool* pool, const char* path)
{
    if (!pool || !path)
        return -1;
    std::lock_guard<std::mutex> lock(pool->mtx);
    long ticket = pool->next++;
    pool->queue.emplace_back(ticket, path);
    pool->work.notify_one();
    return ticket;
}

// Hands out a result once: -2 means a ticket never issued or already read, -1 one still unfinished
// when wait is false.
int PlatSyncPoolResult(PlatSyncPool* pool, long ticket, bool wait)
{
    if (!pool || ticket < 0)
        return -2;
    std::unique_lock<std::mutex> lock(pool->mtx);
    if (ticket >= pool->next || pool->read.count(ticket))
        return -2;
    auto it = pool->results.find(ticket);
    if (it == pool->results.end() && wait)
        pool->done.wait(lock, [&] { return (it = pool->results.find(ticket)) != pool->results.end(); });
    if (it == pool->results.end())
        return -1;
    int rc = it->second;
    pool->results.erase(it);
    pool->read.insert(ticket);
    return rc;
}

void PlatSyncPoolClose(PlatSyncPool* pool)
{
    if (!pool)
        return;
    {
        // Setting closing under the lock keeps a worker from missing it between its test and its
        // sleep.
        std::lock_guard<std::mutex> lock(pool->mtx);
        pool->closing = true;
    }
    pool->work.notify_all();
    for (std::thread& t : pool->workers)
        t.join();
    // Workers use the pool until they end, so it is freed only after the joins.
    delete pool;
}

void PlatSyncPoolSetFlushFn(int (*fn)(const char* path))
{
    __atomic_store_n(&g_flush_fn, fn, __ATOMIC_RELEASE);
}
