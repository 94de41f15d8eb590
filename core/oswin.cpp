// Thread registry and system helpers.
#include "core/oswin.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/filedir.h"
#include "core/log.h"
#include "core/rbt.h"
#include "core/utils_str.h"
#include "core/winops.h"
#include "platform/dos/dos.h"

namespace {

// Keeps a mutex-guarded tree of worker thread ids and wraps system calls for processes, libraries,
// error texts, memory and processors. OSWinThreadInit must run before threads can register; a
// worker then adds its id and removes it when it leaves. The kill routine copies the ids, asks
// those threads to end and polls the same tree until they have removed themselves or the time is
// up. The process search builds a temporary tree of its own, scans it and frees both tree and
// records.
constexpr long kKillWaitMs = 5000;
constexpr ULONG kKillPollMs = 20;

// The registry pointer is guarded here, so that a close never meets a running add or remove.
std::mutex g_registry_mutex;
// Null means that there is no registry: adding returns null, removing does nothing and a kill
// returns 0.
RbtTree* g_registry = nullptr;

void free_entry(void* item)
{
    std::free(item);
}

int own_tid(int tid)
{
    // An id of 0 or less stands for the caller, so own_tid(0) on thread 7 gives 7, while
    // own_tid(12) stays 12.
    return tid <= 0 ? (int)PlatThreadId() : tid;
}

bool registered(int tid)
{
    // Takes the registry mutex itself, and std::mutex is not recursive, so a caller must not
    // already hold it.
    std::lock_guard<std::mutex> g(g_registry_mutex);
    OSWinThreadEntry key{tid};
    return g_registry && rbt_find(g_registry, &key);
}

// Every item of a tree in order.
std::vector<void*> items_of(RbtTree* tree)
{
    // Copies only the item pointers; the records stay where they are, so freeing one through the
    // tree leaves its pointer here dangling.
    std::vector<void*> out;
    if (RbtList* list = rbt_open_list(tree))
    {
        while (void* item = rbt_read_list(list))
            out.push_back(item);
        rbt_close_list(list);
    }
    return out;
}

bool owned_by_us(int pid)
{
    struct stat st;
    std::string proc = "/proc/" + std::to_string(pid);
    // The owner of the process's /proc directory is compared with our effective user id. A process
    // that has ended in the meantime fails the stat and counts as not ours.
    return stat(proc.c_str(), &st) == 0 && st.st_uid == geteuid();
}

bool contains_nocase(const char* text, const char* part)
{
    size_t n = std::strlen(part);
    // Tries a match at each position of text. An empty text never matches, not even an empty part,
    // because the loop body does not run.
    for (const char* p = text; *p; p++)
        if (strncasecmp(p, part, n) == 0)
            return true;
    return false;
}

bool is_absolute_module(const char* name)
{
    // Accepts a leading slash or backslash, or a colon as second character, as in "C:\x.dll".
    // Testing name[0] first keeps name[1] from being read past the end of an empty name.
    return name[0] == '\\' || name[0] == '/' || (name[0] && name[1] == ':');
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Thread registry

int oswin_compare_id(const void* a, const void* b, void* context)
{
    (void)context;
    if (a == b)
        return 0;
    if (!a)
        return -1;
    if (!b)
        return 1;
    // Thread ids are small positive numbers, so the difference gives the order: 3 against 7 yields
    // -4, which sorts 3 first.
    return static_cast<const OSWinThreadEntry*>(a)->tid - static_cast<const OSWinThreadEntry*>(b)->tid;
}

void OSWinThreadInit()
{
    std::lock_guard<std::mutex> g(g_registry_mutex);
    if (!g_registry)
        g_registry = rbt_create(oswin_compare_id, free_entry, nullptr);
    if (!g_registry)
        log_vwrite(1, 5, "OSWinThreadInit: Failed to create the thread registry");
}

void OSWinThreadClose()
{
    std::lock_guard<std::mutex> g(g_registry_mutex);
    // The lock is held until the pointer is null again, so no other thread can reach the tree
    // while it is being destroyed.
    rbt_destroy(g_registry);
    g_registry = nullptr;
}

OSWinThreadEntry* OSWinThreadAdd(int tid)
{
    // Resolve the id before testing for thread 1; otherwise a call with 0 from thread 1 would get
    // past the test.
    tid = own_tid(tid);
    if (tid == 1)
        return nullptr;
    std::lock_guard<std::mutex> g(g_registry_mutex);
    if (!g_registry)
        return nullptr;
    auto* entry = static_cast<OSWinThreadEntry*>(std::malloc(sizeof(OSWinThreadEntry)));
    if (!entry)
    {
        log_alloc_error("OSWinThreadAdd", (unsigned)sizeof(OSWinThreadEntry));
        return nullptr;
    }
    entry->tid = tid;
    auto* stored = static_cast<OSWinThreadEntry*>(rbt_insert(g_registry, entry));
    // A different pointer means that the tree did not take the new record, as with an id
    // registered before, so the record is still ours to free.
    if (stored != entry)
        std::free(entry);
    return stored;
}

void OSWinThreadRemove(int tid)
{
    tid = own_tid(tid);
    if (tid == 1)
        return;
    std::lock_guard<std::mutex> g(g_registry_mutex);
    if (!g_registry)
        return;
    // Only the id matters for the lookup, so a key on the stack is enough.
    OSWinThreadEntry key{tid};
    if (!rbt_delete(g_registry, &key)) // the free callback has freed the entry
        log_vwrite(4, 2, "OSWinThreadRemove(%02d): tid [%d] not found to remove", UtilsThreadId(), tid);
}

int oswin_thread_kill_all(long wait_ms)
{
    std::vector<int> tids;
    {
        // The lock covers only the copying of the ids. Holding it during the wait would block
        // OSWinThreadRemove, and no thread could ever leave the registry.
        std::lock_guard<std::mutex> g(g_registry_mutex);
        if (!g_registry)
            return 0;
        for (void* item : items_of(g_registry))
            tids.push_back(static_cast<OSWinThreadEntry*>(item)->tid);
    }
    const int self = (int)PlatThreadId();
    std::vector<int> asked;
    for (int tid : tids)
    {
        APIRET rc = DosKillThread((TID)tid);
        if (rc == NO_ERROR)
        {
            log_vwrite(4, 1, "OSWinThreadKillAll: suggested to thread [%02d] that it should terminate", tid);
            // The calling thread may be registered and is asked too, but it is not waited for: it
            // cannot remove itself while it sits in this loop.
            if (tid != self)
                asked.push_back(tid);
        }
        else
            log_vwrite(2, 2, "OSWinThreadKillAll: kill [%02d] failed [%ld]", tid, (long)rc);
    }

    // The kill is cooperative: give the threads a bounded time to unwind and leave.
    const uint64_t deadline = PlatMonotonicMicros() + (uint64_t)(wait_ms > 0 ? wait_ms : 0) * 1000;
    std::vector<int> left = asked;
    for (;;)
    {
        // Each round keeps only the threads that are still registered. The check comes before the
        // deadline test, so even a wait of 0 gets one look; with 5000 ms and a 20 ms sleep there
        // are at most about 250 rounds.
        std::vector<int> still;
        for (int tid : left)
            if (registered(tid))
                still.push_back(tid);
        left.swap(still);
        if (left.empty() || PlatMonotonicMicros() >= deadline)
            break;
        if (DosSleep(kKillPollMs) == ERROR_INTERRUPT)
            break; // this thread is ending too
    }
    for (int tid : left)
        log_vwrite(2, 3, "OSWinThreadKillAll: thread [%02d] has not ended within %ld ms", tid, wait_ms);
    return (int)left.size();
}

int OSWinThreadKillAll()
{
    return oswin_thread_kill_all(kKillWaitMs);
}

// ---------------------------------------------------------------------------------------------
// Processes

int oswin_process_compare(const void* a, const void* b, void* context)
{
    (void)context;
    if (a == b)
        return 0;
    if (!a)
        return -1;
    if (!b)
        return 1;
    auto* x = static_cast<const OSWinProcess*>(a);
    auto* y = static_cast<const OSWinProcess*>(b);
    // The two negations differ only when exactly one record has a name; the nameless one sorts
    // first, and strcasecmp below never sees a null pointer.
    if (!x->module != !y->module)
        return x->module ? 1 : -1;
    if (x->module)
        if (int c = strcasecmp(x->module, y->module))
            return c;
    // Gives -1, 0 or 1 without subtracting: pids 5 and 9 yield 0 - 1 = -1. Two instances of one
    // program thus remain separate entries.
    return (x->pid > y->pid) - (x->pid < y->pid);
}

void oswin_process_free(void* item)
{
    if (!item)
        return;
    std::free(static_cast<OSWinProcess*>(item)->module);
    std::free(item);
}

RbtTree* oswin_process_list()
{
    std::vector<PLATPROCESS> all;
    if (APIRET rc = PlatProcessList(&all); rc != NO_ERROR)
    {
        log_vwrite(1, 4, "oswin_process_list: process query failed rc [%ld]", (long)rc);
        return nullptr;
    }
    RbtTree* tree = rbt_create(oswin_process_compare, oswin_process_free, nullptr);
    if (!tree)
        return nullptr;
    for (const PLATPROCESS& p : all)
    {
        auto* rec = static_cast<OSWinProcess*>(std::calloc(1, sizeof(OSWinProcess)));
        if (!rec)
            continue;
        rec->pid = (int)p.pid;
        rec->ppid = (int)p.ppid;
        rec->type = (int)p.type;
        rec->module = strdup(p.module.empty() ? "--" : p.module.c_str());
        // A record that the tree did not take has no other owner, so it is freed here together
        // with its name.
        if (rbt_insert(tree, rec) != rec)
            oswin_process_free(rec);
    }
    log_vwrite(4, 1, "oswin_process_list: Found [%u] processes", (unsigned)rbt_count(tree));
    return tree;
}

int OSWinFindProcess(const char* text)
{
    if (!text || !*text)
        return 0;
    RbtTree* tree = oswin_process_list();
    if (!tree)
        return 0;
    const int self = (int)PlatProcessId();
    int found = 0;
    // Destroying the tree does not free its records, so their pointers are collected first and
    // freed after it is gone.
    std::vector<void*> items = items_of(tree);
    for (void* item : items)
    {
        auto* p = static_cast<OSWinProcess*>(item);
        // The cheap name test runs before the ownership test, which needs a file system call. The
        // loop does not stop at a match, so a later one replaces an earlier one.
        if (p->pid != self && p->module && contains_nocase(p->module, text) && owned_by_us(p->pid))
            found = p->pid;
    }
    rbt_destroy(tree);
    for (void* item : items)
        oswin_process_free(item);
    return found;
}

// ---------------------------------------------------------------------------------------------
// Outside libraries

int OSLibLoad(const char* name, HMODULE* handle)
{
    if (!name || !*name || !handle)
        return 0;
    *handle = 0;
    char blamed[260] = "";
    APIRET rc = DosLoadModule(blamed, sizeof blamed, name, handle);
    if (rc == NO_ERROR)
        return 1;
    // An absolute name has no second place to look, so its failure is logged at once. For other
    // names the first failure stays unlogged, because the program directory is still to be tried.
    if (is_absolute_module(name))
    {
        log_vwrite(1, 4, "OSLibLoad: load result 1 [%d/%#x] for [%s] caused by [%s]", (int)rc, (unsigned)rc, name,
                   blamed[0] ? blamed : "<No reported Error>");
        return 0;
    }
    char* path = FileDirMakePath(FDK_EXE, nullptr, nullptr, name);
    if (!path)
        return 0;
    // Clear the name left by the first attempt, so that the second log line cannot blame the wrong
    // module.
    blamed[0] = 0;
    rc = DosLoadModule(blamed, sizeof blamed, path, handle);
    if (rc != NO_ERROR)
        log_vwrite(1, 4, "OSLibLoad: load result 2 [%d/%#x] for [%s] caused by [%s]", (int)rc, (unsigned)rc, path,
                   blamed[0] ? blamed : "<No reported Error>");
    std::free(path);
    return rc == NO_ERROR ? 1 : 0;
}

int OSLibFree(HMODULE handle)
{
    return DosFreeModule(handle) == NO_ERROR ? 1 : 0;
}

int OSLibProcAddr(HMODULE handle, const char* name, void** address)
{
    // Cleared before the handle is checked, so a caller that ignores the result finds null and not
    // an old pointer.
    if (address)
        *address = nullptr;
    if (!handle || !address)
        return 0;
    APIRET rc = DosQueryProcAddr(handle, 0, name, address);
    if (rc != NO_ERROR)
    {
        log_vwrite(1, 5, "OSLibProcAddr: rc [%ld] looking up entry point [%s]", (long)rc, name ? name : "");
        *address = nullptr;
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Other helpers

char* UtilsOSErrorString(long code, char* buf, size_t size)
{
    if (!buf || size == 0)
        return buf;
    buf[0] = 0;
    char text[257];
    ULONG len = 0;
    // One byte less than the array is offered, which leaves room for the terminator set below.
    if (DosGetMessage(nullptr, 0, text, sizeof text - 1, (ULONG)code, "oso001.msg", &len) != NO_ERROR || len == 0)
    {
        log_vwrite(4, 2, "UtilsOSErrorString: rc [%ld]. No system error string for code [%ld]", code, code);
        return buf;
    }
    text[len < sizeof text ? len : sizeof text - 1] = 0;
    size_t i = 0;
    // Copies at most size - 1 characters, so a buffer of 8 gets 7 and the terminator. Unprintable
    // characters become spaces one for one: a closing CR LF leaves two spaces.
    for (; text[i] && i < size - 1; i++)
        buf[i] = std::isprint((unsigned char)text[i]) ? text[i] : ' ';
    buf[i] = 0;
    return buf;
}

unsigned long UtilsMemory(int index, int log)
{
    static const char* const kLabels[5] = {"Total", "Resident", "Available", "Private", "Shared"};
    // Index 5 lies between the single figures and UTILS_MEM_ALL (6) and is refused like other
    // unknown values.
    if ((index < 0 || index > 4) && index != UTILS_MEM_ALL)
        return 0;
    ULONG v[5] = {};
    // One query fills all five values in the order of the system's indexes, which kLabels and the
    // UTILS_MEM_ constants must follow.
    if (APIRET rc = DosQuerySysInfo(QSV_TOTPHYSMEM, QSV_MAXSHMEM, v, sizeof v); rc != NO_ERROR)
    {
        log_vwrite(1, 4, "UtilsMemory: DosQuerySysInfo() failed [%ld]", (long)rc);
        return 0;
    }
    if (index == UTILS_MEM_ALL)
    {
        if (log)
            log_vwrite(1, 1, "Memory(%02d): %s [%lu]. %s [%lu]. %s [%lu]. %s [%lu]. %s [%lu]. ", UtilsThreadId(),
                       kLabels[0], v[0], kLabels[1], v[1], kLabels[2], v[2], kLabels[3], v[3], kLabels[4], v[4]);
        return 0;
    }
    if (log)
        log_vwrite(1, 1, "Memory %s: [%lu]", kLabels[index], v[index]);
    return v[index];
}

int UtilsProcessorCount()
{
    int count = 0;
    // Processors are numbered from 1 and the first failing query ends the count: if 1 to 4 answer
    // and 5 fails, the result is 4. If none answers, 1 is returned.
    for (ULONG proc = 1; proc <= 64; proc++)
    {
        ULONG status = 0;
        if (DosGetProcessorStatus(proc, &status) != NO_ERROR)
            break;
        count = (int)proc;
    }
    return count > 0 ? count : 1;
}

void UtilsSleep(unsigned long ms)
{
    DosSleep(ms);
}

int UtilsSizedStrSet(UtilsSizedStr* record, const char* text)
{
    if (!record || !text)
        return 0;
    UtilsStrReplace(&record->text, text);
    // The size counts the terminator, so "abc" gives 4; it is 0 when the record holds no text
    // after the replacement.
    record->size = record->text ? (int)std::strlen(record->text) + 1 : 0;
    return 0;
}
