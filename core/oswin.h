// Thread registry and system helpers: worker threads that the main window ends when it closes,
// the process list, outside libraries, system error texts, memory and processor figures.
#pragma once

#include <cstddef>

#include "platform/plat_types.h"

struct RbtTree;

// ---------------------------------------------------------------------------------------------
// Thread registry: one process-wide tree of the ids of running worker threads.

struct OSWinThreadEntry
{
    int tid;
};

// Tree order of entries: the same record or two NULLs 0, a NULL first -1, a NULL second 1,
// else the difference of the ids.
int oswin_compare_id(const void* a, const void* b, void* context);

// Creates the registry (nothing when it exists).
void OSWinThreadInit();
// Destroys the registry tree; entries still registered are not freed.
void OSWinThreadClose();
// Registers a thread (0: the calling thread). Thread 1 is never registered (0 then); 0 without
// a registry; else the entry stored under that id (an earlier one when registered already).
OSWinThreadEntry* OSWinThreadAdd(int tid);
// Removes and frees a thread's entry (0 or less: the calling thread); thread 1 and a missing
// registry are ignored; an unknown id is logged.
void OSWinThreadRemove(int tid);
// Asks every registered thread, in ascending id order, to end (the platform's cooperative
// kill), then waits up to 5 s for them to leave the registry and logs those that did not.
// Entries stay registered. Returns the number of threads asked that are still registered.
int OSWinThreadKillAll();
// The same with the wait given in milliseconds (0: no wait).
int oswin_thread_kill_all(long wait_ms);

// ---------------------------------------------------------------------------------------------
// Processes

struct OSWinProcess
{
    int pid;
    int ppid;
    int type;     // as the system reports it
    char* module; // full path of the executable (heap), "--" when the system cannot name it
};

// Module names without regard to case, ties by process id; NULL records and records without a
// name first.
int oswin_process_compare(const void* a, const void* b, void* context);
// Frees the name and the record.
void oswin_process_free(void* item);
// A new tree of every process (ordered by oswin_process_compare, oswin_process_free as its
// free callback), or NULL. The caller destroys it and frees its items.
RbtTree* oswin_process_list();
// The id of another process of this user whose module name contains text (without regard to
// case); the last in list order when several match; 0 when none.
int OSWinFindProcess(const char* text);

// ---------------------------------------------------------------------------------------------
// Outside libraries

// Loads a library by name, then (for a name that is not absolute) from the program directory.
// 1 on success.
int OSLibLoad(const char* name, HMODULE* handle);
// 1 on success.
int OSLibFree(HMODULE handle);
// 1 when the entry point was found (stored in *address); 0 for handle 0 or when missing.
int OSLibProcAddr(HMODULE handle, const char* name, void** address);

// ---------------------------------------------------------------------------------------------
// Other helpers

// The system's text for an error code, without line ends; "" when there is none. Returns buf.
char* UtilsOSErrorString(long code, char* buf, size_t size);

enum
{
    UTILS_MEM_TOTAL = 0,
    UTILS_MEM_RESIDENT = 1,
    UTILS_MEM_AVAILABLE = 2,
    UTILS_MEM_PRIVATE = 3,
    UTILS_MEM_SHARED = 4,
    UTILS_MEM_ALL = 6, // logs all five, returns 0
};
// A memory figure in bytes (index UTILS_MEM_*); with log set it is also logged. 0 for another
// index or when the system query fails.
unsigned long UtilsMemory(int index, int log);
// Processors that answer a status query, 1 to 64.
int UtilsProcessorCount();
void UtilsSleep(unsigned long ms);

struct UtilsSizedStr
{
    char* text; // heap
    int size;   // length + 1
};
// Replaces the record's text by a copy of text; nothing for NULL arguments. Returns 0.
int UtilsSizedStrSet(UtilsSizedStr* record, const char* text);
