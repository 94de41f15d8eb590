// The program log: one call for every module, a writer thread that owns logfile.log.
#pragma once

#include <cstdint>

#include "platform/plat_types.h"

struct SemRecord;
struct QfifoEvs;

// Log types, by number or by letter alike: 1 or 'I' information, 2 or 'N' notice,
// 3 or 'W' warning, 4 or 'E' error, 5 or 'F' fatal.
enum
{
    LOG_TYPE_INFO = 1,
    LOG_TYPE_NOTICE = 2,
    LOG_TYPE_WARNING = 3,
    LOG_TYPE_ERROR = 4,
    LOG_TYPE_FATAL = 5,
};

struct LogState
{
    ULONG reserved1;
    HFILE file;
    char* file_name;   // mail store + "\logfile.log"; NULL before log_init and after log_shutdown
    char* viewer;      // GLOBAL LOG_VIEWER
    int rotation;
    LONG reserved2;
    int verbosity;     // highest level written; -1 until set
    int keep_open;
    int file_open;
    int max_files;     // GLOBAL LOG_MAXFILE
    uint64_t max_size; // GLOBAL LOG_MAXSIZE
    uint64_t written;
    SemRecord* mutex;  // "logging.mtx"
    QfifoEvs* queue;   // "logging.evs", heap texts of complete lines
};

// The process's logger state.
extern LogState g_log;

void log_defaults(LogState* state);
void log_init(LogState* state, int verbosity);
int log_vwrite(int level, int type, const char* format, ...) __attribute__((format(printf, 3, 4)));
int log_write(int level, int type, const char* text);
void log_flush(LogState* state);
int log_shutdown(LogState* state);
void log_io_error(int err, const char* tag, const char* path);
void log_alloc_error(const char* tag, unsigned size);

// Writer thread only: opens logfile.log; 1 when open.
int log_open(LogState* state);
// The writer thread's procedure (argument: the state).
void log_write_thread(void* state);
// Compares two rotated file names without regard to case.
int log_rotated_name_compare(const char* a, const char* b);
// True on the log writer thread (boxes shown there must not log again).
bool log_is_writer_thread();
