// The program log: callers format and queue lines; the writer thread owns logfile.log, flushes,
// closes it when idle and rotates it.
#include "core/log.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <strings.h>
#include <vector>

#include "core/msgbox.h"
#include "core/oswin.h"
#include "core/qfifo.h"
#include "core/sem.h"
#include "core/winops.h"
#include "platform/dos/dos.h"

// Carries a log line from its caller to disk. log_vwrite formats it, log_write stamps and queues
// it under the mutex, and log_write_thread hands it to write_line, which opens the file on demand
// and rotates it once it is too large. Text that could not be written waits in g_unwritten and
// goes out ahead of newer lines. log_defaults comes first, then log_init, and log_shutdown last;
// outside that span log calls return without queueing. Trouble with the log itself goes to
// log-alt.log.
LogState g_log;

namespace {

std::atomic<bool> g_accepting{false}; // log_write queues lines
// Bytes written since the last successful flush or close; write_line flushes once they exceed
// FLUSH_EVERY.
std::atomic<uint64_t> g_unflushed{0};
// Text a full disk refused, written before the next line (bounded, so a disk that stays full
// costs no more than this).
std::mutex g_unwritten_mutex;
std::string g_unwritten;
constexpr size_t kMaxUnwritten = 64 * 1024;

// Writes what a full disk refused earlier; false when some of it is still waiting.
bool write_unwritten(HFILE file, ULONG* written)
{
    std::lock_guard<std::mutex> g(g_unwritten_mutex);
    *written = 0;
    if (g_unwritten.empty())
        return true;
    ULONG actual = 0;
    DosWrite(file, g_unwritten.data(), (ULONG)g_unwritten.size(), &actual);
    // Keeps the count within the text, as callers add it to the file size.
    if (actual > g_unwritten.size())
        actual = (ULONG)g_unwritten.size();
    // A partial write leaves the tail in place, to be continued at the next attempt.
    g_unwritten.erase(0, actual);
    *written = actual;
    return g_unwritten.empty();
}

void keep_unwritten(const char* text, size_t len)
{
    std::lock_guard<std::mutex> g(g_unwritten_mutex);
    // Text that does not fit is dropped whole: with 65,500 bytes waiting, 100 more would pass the
    // limit of 65,536.
    if (g_unwritten.size() + len <= kMaxUnwritten)
        g_unwritten.append(text, len);
}
std::atomic<int> g_restarts{0};
std::atomic<int> g_close_failures{0};
std::atomic<TID> g_writer_tid{0};

const ULONG WRITER_STACK = 64 * 1024;
const uint64_t FLUSH_EVERY = 10240;

std::string stamp(const char* fmt)
{
    char buf[32];
    // Any thread may log, so the time is broken down into a local struct instead of the shared one
    // of localtime.
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    strftime(buf, sizeof buf, fmt, &tm);
    return buf;
}

// Opens, appends and closes on each call and uses neither queue nor mutex, so the writer can
// report its own failures here.
void log_alt(const char* op, const char* message)
{
    FILE* fp = PlatFopen("log-alt.log", "a");
    if (!fp)
        return;
    std::fprintf(fp, "%s-%s: %s\n", stamp("%Y%m%d-%H:%M:%S").c_str(), op, message);
    std::fclose(fp);
}

// Accepts a number or the letter itself: 4 and 'E' both give E, and an unknown value gives U.
char type_letter(int type)
{
    switch (type)
    {
    case 1:
    case 'I':
        return 'I';
    case 2:
    case 'N':
        return 'N';
    case 3:
    case 'W':
        return 'W';
    case 4:
    case 'E':
        return 'E';
    case 5:
    case 'F':
        return 'F';
    default:
        return 'U';
    }
}

// Starts the writer and waits until it reports started.
void start_writer(LogState* state)
{
    if (PlatBeginThread(log_write_thread, WRITER_STACK, state) < 0)
        return;
    // Returns at once if started is still set from an earlier writer, so log_write clears the
    // flags before a restart.
    while (!qfifo_evs_is_started(state->queue))
        DosSleep(1);
}

void close_file(LogState* state)
{
    if (!state->file)
        return;
    ULONG earlier = 0;
    // Last chance for waiting text before the handle goes. state->written is kept after the close,
    // because the same file is reopened for appending.
    write_unwritten(state->file, &earlier);
    state->written += earlier;
    APIRET rc = DosClose(state->file);
    if (rc == NO_ERROR)
    {
        state->file_open = 0;
        __atomic_store_n(&state->file, (HFILE)0, __ATOMIC_RELEASE);
        state->reserved1 = 0;
        state->reserved2 = -1;
        g_unflushed = 0;
        return;
    }
    // The handle stays set after a failed close, so log_open goes on using it and rotate gives up.
    char text[600];
    std::snprintf(text, sizeof text, "log_close: Failed to close log file. rc [%ld] [%s]; (unflushed count [%lld])",
                  (long)rc, state->file_name ? state->file_name : "", (long long)g_unflushed.load());
    log_alt("log_close", text);
    // The first three failures show a box; later ones are just noted in log-alt.log.
    if (g_close_failures.fetch_add(1) < 3)
        UtilsFyiBoxAsync("Log File did not Close", text);
}

uint64_t file_size(const char* path)
{
    FILESTATUS3 st;
    if (!path || DosQueryPathInfo(path, FIL_STANDARD, &st, sizeof st) != NO_ERROR)
        return 0;
    return st.cbFile64;
}

// Deletes the oldest rotations so that at most max_files stay.
void prune_rotations(int max_files)
{
    std::vector<std::string> names;
    HDIR hdir = HDIR_CREATE;
    FILEFINDBUF3 fb;
    ULONG count = 1;
    APIRET rc = DosFindFirst("logfile.log-*", &hdir, FILE_NORMAL | FILE_READONLY, &fb, sizeof fb, &count, FIL_STANDARD);
    while (rc == NO_ERROR && names.size() < 26)
    {
        names.push_back(fb.achName);
        // count is both input and output, so it is set again before each call.
        count = 1;
        rc = DosFindNext(hdir, &fb, sizeof fb, &count);
    }
    if (hdir != HDIR_CREATE)
        DosFindClose(hdir);
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return log_rotated_name_compare(a.c_str(), b.c_str()) < 0; });
    size_t keep = max_files < 0 ? 0 : (size_t)max_files;
    // With 7 names and a limit of 5, the two oldest go. Testing the size first keeps the unsigned
    // subtraction from wrapping.
    for (size_t i = 0; names.size() > keep && i < names.size() - keep; i++)
        DosDelete(names[i].c_str());
}

// Renames the closed file and leaves creating the next one to log_open. If no rename works,
// written stays over the limit and the next line tries again.
void rotate(LogState* state)
{
    close_file(state);
    if (state->file)
        return; // the close failed
    std::string when = stamp("%Y%m%d-%H%M%S");
    // A rotation made in the same second as earlier ones takes a number above all of theirs, so
    // the names keep sorting oldest first also after the pruning freed lower numbers.
    auto name_of = [&](int n, char* name, size_t size) {
        std::snprintf(name, size, "logfile.log-%s-%02d", when.c_str(), n);
        return name;
    };
    int first = state->rotation;
    // Searches downwards for the highest number in use: if 02 is left after 00 and 01 were pruned,
    // the new file becomes 03.
    for (int n = 99; n >= state->rotation; n--)
    {
        char name[64];
        FILESTATUS3 st;
        if (DosQueryPathInfo(name_of(n, name, sizeof name), FIL_STANDARD, &st, sizeof st) == NO_ERROR)
        {
            first = n + 1;
            break;
        }
    }
    APIRET rc = ERROR_ACCESS_DENIED;
    for (int n = first; n < 100 && rc != NO_ERROR; n++)
    {
        char name[64];
        name_of(n, name, sizeof name);
        FILESTATUS3 st;
        if (DosQueryPathInfo(name, FIL_STANDARD, &st, sizeof st) == NO_ERROR)
            continue;
        rc = DosMove(state->file_name, name);
        // A refused or taken name moves on to the next number; another error would recur, so it
        // ends the attempts.
        if (rc != NO_ERROR && rc != ERROR_ACCESS_DENIED && rc != ERROR_FILE_EXISTS)
            break;
    }
    if (rc != NO_ERROR)
        return;
    state->written = 0;
    prune_rotations(state->max_files);
}

void write_line(LogState* state, const char* line)
{
    if (!log_open(state))
    {
        keep_unwritten(line, std::strlen(line));
        return;
    }
    ULONG len = (ULONG)std::strlen(line), actual = 0, earlier = 0;
    // The new line is written only when nothing older waits; otherwise actual stays 0 and the
    // whole line queues up behind, which keeps the order.
    if (write_unwritten(state->file, &earlier))
        DosWrite(state->file, line, len, &actual);
    // If 60 of 100 bytes were written, the other 40 are kept.
    if (actual < len)
        keep_unwritten(line + actual, len - actual);
    actual += earlier;
    state->written += actual;
    g_unflushed += actual;
    if (g_unflushed > FLUSH_EVERY)
        log_flush(state);
    // Checked after writing, so a line is not split between two files and the log may pass
    // max_size by its last line.
    if (state->written > state->max_size)
        rotate(state);
}

} // namespace

void log_defaults(LogState* state)
{
    if (!state)
        return;
    std::free(state->viewer);
    // Also clears the file name, mutex and queue without releasing them, so this must not run
    // after log_init.
    std::memset(state, 0, sizeof *state);
    state->reserved2 = -1;
    // Refuses messages of level 0 and above until log_init sets the real value.
    state->verbosity = -1;
    state->max_files = 5;
    state->max_size = 102400;
    state->viewer = strdup("epm.exe");
}

void log_init(LogState* state, int verbosity)
{
    if (!state)
        return;
    state->verbosity = verbosity;
    char dir[4096] = "";
    ULONG len = sizeof dir;
    DosQueryCurrentDir(0, dir, &len);
    // Fixing the full path here lets log_open find the same file after a change of the current
    // directory.
    std::string name = std::string("/") + dir + "\\logfile.log";
    std::free(state->file_name);
    state->file_name = strdup(name.c_str());
    int mrc = MutexCreate(&state->mutex, "logging.mtx");
    qfifo_evs_create(&state->queue, "logging.evs");
    // Set once the mutex and queue have been created, because log_write uses both as soon as it
    // sees this.
    g_accepting = true;
    start_writer(state);
    if (mrc != SEM_RC_DONE && mrc != SEM_RC_DUPLICATE)
    {
        char text[64];
        std::snprintf(text, sizeof text, "Failed to create logging mutex: [%d]", mrc);
        if (FILE* fp = PlatFopen("logfail.log", "w"))
        {
            std::fputs(text, fp);
            std::fclose(fp);
        }
        UtilsInfoBox("Log Init", text);
    }
}

// Returns 0 when memory runs out or formatting fails, 1 when the level is filtered or the text is
// empty, else the result of log_write. Text beyond 8,191 characters is cut off.
int log_vwrite(int level, int type, const char* format, ...)
{
    if (level > g_log.verbosity || !g_accepting)
        return 1;
    char* buf = static_cast<char*>(std::malloc(8192));
    if (!buf)
        return 0;
    va_list ap;
    va_start(ap, format);
    // Lets the test below tell an error of vsnprintf from an older one. Callers that still need
    // errno must save it before logging.
    errno = 0;
    int n = std::vsnprintf(buf, 8192, format, ap);
    va_end(ap);
    int result;
    if (n > 0 && buf[0])
        result = log_write(level, type, buf);
    else
    {
        result = 1;
        if (n < 0 && errno > 0)
        {
            char text[256];
            std::snprintf(text, sizeof text, "(%02d): [%d]-[%s]. vsnprintf() failed.", UtilsThreadId(), errno,
                          std::strerror(errno));
            log_alt("log_vwrite", text);
            result = 0;
        }
    }
    std::free(buf);
    return result;
}

int log_write(int level, int type, const char* text)
{
    LogState* state = &g_log;
    if (level > state->verbosity || !g_accepting)
        return 1;
    MutexAcquire(state->mutex, -1);
    // Tested again because log_shutdown may have stopped logging while this call waited for the
    // mutex.
    if (!g_accepting || !state->queue)
    {
        MutexRelease(state->mutex);
        return 1;
    }
    char prefix[80];
    // Stamped while the mutex is held, so lines enter the queue in the order of their stamps.
    std::snprintf(prefix, sizeof prefix, "%s-%c-", stamp("%Y%m%d-%H:%M:%S").c_str(), type_letter(type));
    std::string line = std::string(prefix) + (text ? text : "") + "\n";
    if (qfifo_evs_is_stopped(state->queue))
    {
        g_restarts++;
        // A stop flag left set would end the new writer after its first round, and an old started
        // flag would keep start_writer from waiting.
        qfifo_evs_set_stop(state->queue, 0);
        qfifo_evs_set_stopped(state->queue, 0);
        qfifo_evs_set_started(state->queue, 0);
        start_writer(state);
    }
    char* item = strdup(line.c_str());
    int rc = item ? qfifo_evs_push(state->queue, item) : 1;
    // Results 0 and 1 leave the line with the queue, and the writer frees it after writing.
    if (rc != 0 && rc != 1)
        std::free(item); // not queued
    MutexRelease(state->mutex);
    return rc;
}

void log_flush(LogState* state)
{
    if (!state || !__atomic_load_n(&state->file, __ATOMIC_ACQUIRE))
        return;
    MutexAcquire(state->mutex, -1);
    int before = UtilsSetCPUPriority(4);
    // Read again, since the writer may have closed the file while this call waited for the mutex.
    HFILE file = __atomic_load_n(&state->file, __ATOMIC_ACQUIRE);
    // A failed flush leaves the counter high, so the next line written tries again.
    if (file && DosResetBuffer(file) == NO_ERROR)
        g_unflushed = 0;
    UtilsSetCPUPriority(before);
    MutexRelease(state->mutex);
}

int log_shutdown(LogState* state)
{
    if (!state)
        return 0;
    log_flush(state);
    MutexAcquire(state->mutex, -1);
    // Set under the mutex, so a log_write that passed its second test has queued its line before
    // the queue is destroyed.
    g_accepting = false; // from now on every log call does nothing
    QfifoEvs* q = state->queue;
    // Must be released before the destroy, because a writer still emptying the queue takes this
    // mutex in log_flush.
    MutexRelease(state->mutex);
    // The writer writes every queued line before it stops.
    q = qfifo_evs_destroy(q);
    state->queue = q;
    state->mutex = MutexClose(state->mutex);
    // Freed after the queue is gone, as the writer needs the name to reopen the file.
    std::free(state->file_name);
    state->file_name = nullptr;
    return 0;
}

void log_io_error(int err, const char* tag, const char* path)
{
    char text[256];
    std::snprintf(text, sizeof text, "%s(%02d): [%d]-[%s]. i/o operation failed. <%s>", tag ? tag : "", UtilsThreadId(),
                  err, std::strerror(err), path ? path : "");
    log_write(1, 'F', text);
}

void log_alloc_error(const char* tag, unsigned size)
{
    log_vwrite(1, 'F', "%s(%02d): Memory allocation failed for [%u] bytes", tag ? tag : "", UtilsThreadId(), size);
}

// Tries 20 times with 250 ms between, so a locked file holds up the writer for about 5 seconds
// before the box appears and 0 is returned.
int log_open(LogState* state)
{
    if (state->file)
        return 1;
    if (!state->file_name)
    {
        state->file = 0;
        state->file_open = 0;
        log_alt("log_open", "No log filename");
        return 0;
    }
    // The log is private to its user.
    chmod(PlatPathResolve(state->file_name).c_str(), 0600);
    char text[512] = "";
    for (int attempt = 1; attempt <= 20; attempt++)
    {
        HFILE h = 0;
        ULONG action = 0;
        APIRET rc = DosOpen(state->file_name, &h, &action, 0, FILE_NORMAL,
                            OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS,
                            OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYWRITE | OPEN_FLAGS_NOINHERIT, nullptr);
        if (rc == NO_ERROR)
        {
            if (action == FILE_EXISTED)
            {
                ULONG pos;
                // A fresh handle starts at offset 0 and would overwrite the existing log.
                DosSetFilePtr(h, 0, FILE_END, &pos);
            }
            else
                chmod(PlatPathResolve(state->file_name).c_str(), 0600);
            __atomic_store_n(&state->file, h, __ATOMIC_RELEASE);
            state->file_open = 1;
            return 1;
        }
        char err[256];
        UtilsOSErrorString((long)rc, err, sizeof err);
        std::snprintf(text, sizeof text, "Failed to open log file, retry [%2d]. rc [%ld - %s]", attempt, (long)rc, err);
        log_alt("log_open", text);
        DosSleep(250);
    }
    state->file = 0;
    UtilsErrorBox("Log Open Failure", text);
    state->file_open = 0;
    return 0;
}

void log_write_thread(void* arg)
{
    LogState* state = static_cast<LogState*>(arg);
    QfifoEvs* q = state->queue;
    g_writer_tid = PlatThreadId();
    qfifo_evs_reset(q);
    state->written = file_size(state->file_name);
    // Reported before anything here takes the log mutex: log_write holds it while start_writer
    // waits for this flag.
    qfifo_evs_set_started(q, 1);
    for (;;)
    {
        // Wait up to 500 ms for work; when idle, close (or flush) the file and block.
        APIRET rc = DosWaitEventSem(q->event->handle, 500);
        if (rc == ERROR_TIMEOUT)
        {
            if (state->keep_open)
                log_flush(state);
            else if (state->file)
                close_file(state);
            if (qfifo_used(q->fifo) == 0 && qfifo_evs_wait(q) != SEM_RC_DONE)
                break;
        }
        else if (rc != NO_ERROR)
            break;
        while (qfifo_used(q->fifo) > 0)
        {
            char* line = static_cast<char*>(qfifo_pop(q->fifo));
            if (!line)
            {
                // A null item closes the file. Lines behind it stay queued and are picked up in a
                // later round.
                close_file(state);
                break;
            }
            write_line(state, line);
            std::free(line);
        }
        // This may wipe out the signal of a line queued just now. The wait above then times out
        // after 500 ms, finds the queue not empty and skips the blocking wait.
        qfifo_evs_reset(q);
        // Lines queued between the last pop and the stop request are written before it ends.
        if (qfifo_evs_stop_requested(q) && qfifo_used(q->fifo) == 0)
            break;
    }
    close_file(state);
    // Lines are left over when a failed wait ended the loop; they are counted in log-alt.log and
    // freed unwritten.
    if (int left = qfifo_used(q->fifo); left > 0)
    {
        char text[64];
        std::snprintf(text, sizeof text, "logger closed with q count [%d]", left);
        log_alt("log_write_thread", text);
        while (qfifo_used(q->fifo) > 0)
            std::free(qfifo_pop(q->fifo));
    }
    g_writer_tid = 0;
    // Comes last because log_write may start a new writer once it sees this. Clearing g_writer_tid
    // afterwards could wipe out the new writer's id.
    qfifo_evs_set_stopped(q, 1);
}

int log_rotated_name_compare(const char* a, const char* b)
{
    // Text order is age order because rotate pads the parts of the name: 02 sorts before 10. Null
    // counts as empty.
    return strcasecmp(a ? a : "", b ? b : "");
}

// False on every thread while no writer runs, as the id is then 0.
bool log_is_writer_thread()
{
    return g_writer_tid.load() != 0 && g_writer_tid.load() == PlatThreadId();
}
