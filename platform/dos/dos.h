// Control-program services on POSIX: threads, semaphores, pipes, shared memory, queues,
// program starts, modules, exceptions, system information and files.
//
// Every blocking call (semaphore and queue waits, sleeps, pipe reads and connects, program
// waits) returns ERROR_INTERRUPT as soon as its thread has been asked to end with
// DosKillThread; the thread then unwinds normally.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "platform/plat_types.h"

// ---------------------------------------------------------------------------------------------
// Threads (thread.cpp)

typedef void (*PFNTHREAD)(void* arg);

// Smallest stack a thread gets, whatever it asks for.
#define PLAT_MIN_STACK (1024UL * 1024UL)

// Starts fn(arg) on a new thread with at least the given stack size. Returns the new thread's
// id (2 and up; an id is given again only after the others up to 65535), or -1 when it
// could not be started.
int PlatBeginThread(PFNTHREAD fn, ULONG stack_size, void* arg);

// Like PlatBeginThread, but the new thread becomes thread 1 (the client's main thread); the
// calling thread takes a fresh id. Used when the display keeps the process's real main thread.
int PlatBeginMainThread(PFNTHREAD fn, ULONG stack_size, void* arg);

// Id of the calling thread. A thread not started through the layer gets an id on first use;
// the process's first thread is 1.
TID PlatThreadId();

// Asks a thread to end: its blocking calls return ERROR_INTERRUPT from now on.
// ERROR_INVALID_THREADID when no such thread runs.
APIRET DosKillThread(TID tid);

// True once the calling thread has been asked to end.
bool PlatThreadEndRequested();

// While one lives on a thread, that thread's waits do not end because it was asked to end: for
// a short critical section (a queue's own lock) that must not be skipped half-way.
class PlatHoldInterrupts
{
public:
    PlatHoldInterrupts();
    ~PlatHoldInterrupts();
    PlatHoldInterrupts(const PlatHoldInterrupts&) = delete;
    PlatHoldInterrupts& operator=(const PlatHoldInterrupts&) = delete;
};
// True when the calling thread was asked to end and holds no PlatHoldInterrupts.
bool PlatThreadInterrupted();

#define DCWW_WAIT 0UL
#define DCWW_NOWAIT 1UL
// Waits for a thread started through the layer to end (*tid 0: any). ERROR_CHILD_NOT_COMPLETE
// with DCWW_NOWAIT while it runs; ERROR_INVALID_THREADID for an unknown id, which a thread
// becomes as soon as it has ended.
APIRET DosWaitThread(TID* tid, ULONG option);

#define PRTYS_PROCESS 0UL
#define PRTYS_PROCESSTREE 1UL
#define PRTYS_THREAD 2UL
#define PRTYC_NOCHANGE 0UL
#define PRTYC_IDLETIME 1UL
#define PRTYC_REGULAR 2UL
#define PRTYC_TIMECRITICAL 3UL
#define PRTYC_FOREGROUNDSERVER 4UL
// Best effort on Linux (nice values of the thread); always checks its arguments.
APIRET DosSetPriority(ULONG scope, ULONG pclass, LONG delta, ULONG id);

// Sleeps; ERROR_INTERRUPT when the thread is asked to end meanwhile.
APIRET DosSleep(ULONG ms);

// Lowest and highest address of the calling thread's stack.
void PlatThreadStackBounds(void** low, void** high);

// ---------------------------------------------------------------------------------------------
// Semaphores (sem.cpp). Names begin with "\SEM32\" (either case, either slash); named
// semaphores are process-wide and a named mutex also excludes other processes of the same
// user (through a lock file in the runtime folder). Anonymous ones are local to the process.

#define DC_SEM_SHARED 0x01UL

APIRET DosCreateMutexSem(PCSZ name, HMTX* hmtx, ULONG attr, BOOL owned);
APIRET DosOpenMutexSem(PCSZ name, HMTX* hmtx);
// ERROR_TIMEOUT, ERROR_INTERRUPT, ERROR_SEM_OWNER_DIED (the caller then owns it),
// ERROR_INVALID_HANDLE. Recursive for its owner.
APIRET DosRequestMutexSem(HMTX hmtx, LONG timeout_ms);
// ERROR_NOT_OWNER when the caller does not own it.
APIRET DosReleaseMutexSem(HMTX hmtx);
// ERROR_SEM_BUSY while owned by another thread.
APIRET DosCloseMutexSem(HMTX hmtx);
APIRET DosQueryMutexSem(HMTX hmtx, PID* pid, TID* tid, ULONG* count);

APIRET DosCreateEventSem(PCSZ name, HEV* hev, ULONG attr, BOOL posted);
APIRET DosOpenEventSem(PCSZ name, HEV* hev);
APIRET DosCloseEventSem(HEV hev);
// ERROR_ALREADY_POSTED when posted already (the count still grows).
APIRET DosPostEventSem(HEV hev);
// Stores the post count and resets; ERROR_ALREADY_RESET when it was reset.
APIRET DosResetEventSem(HEV hev, ULONG* count);
APIRET DosWaitEventSem(HEV hev, LONG timeout_ms);
APIRET DosQueryEventSem(HEV hev, ULONG* count);

typedef struct
{
    ULONG hsem; // HEV or HMTX
    ULONG user;
} SEMRECORD;
#define DCMW_WAIT_ANY 0x02UL
#define DCMW_WAIT_ALL 0x04UL
APIRET DosCreateMuxWaitSem(PCSZ name, HMUX* hmux, ULONG count, const SEMRECORD* recs, ULONG attr);
APIRET DosWaitMuxWaitSem(HMUX hmux, LONG timeout_ms, ULONG* user);
APIRET DosCloseMuxWaitSem(HMUX hmux);

// ---------------------------------------------------------------------------------------------
// Named pipes (pipe.cpp): Unix domain sockets in the runtime folder. Names begin with
// "\PIPE\". The server accepts only peers of its own user.

#define NP_ACCESS_DUPLEX 0x0002UL
#define NP_NOINHERIT 0x0080UL
#define NP_WAIT 0x0000UL
#define NP_NOWAIT 0x8000UL
#define NP_TYPE_BYTE 0x0000UL
#define NP_READMODE_BYTE 0x0000UL
#define NP_UNLIMITED_INSTANCES 0x00FFUL

// Creates the server end (ERROR_PIPE_BUSY when a live server has the name; the socket of
// a dead server is reclaimed).
APIRET DosCreateNPipe(PCSZ name, HPIPE* hpipe, ULONG open_mode, ULONG pipe_mode, ULONG out_size,
                      ULONG in_size, ULONG timeout_ms);
// Waits for a client; ERROR_INTERRUPT when asked to end.
APIRET DosConnectNPipe(HPIPE hpipe);
APIRET DosDisConnectNPipe(HPIPE hpipe);
#define NP_DEFAULT_WAIT 0UL             // DosWaitNPipe: the time-out given at DosCreateNPipe
#define NP_INDEFINITE_WAIT 0xFFFFFFFFUL // DosWaitNPipe: no limit (so is any larger value)
// Waits until the pipe's server can take a client (ERROR_TIMEOUT, ERROR_FILE_NOT_FOUND,
// ERROR_INTERRUPT).
APIRET DosWaitNPipe(PCSZ name, ULONG timeout_ms);
// The client end is opened with DosOpen on the pipe's name: ERROR_PIPE_BUSY while the server
// serves another client, ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND when no server runs.
// DosRead, DosWrite and DosClose work on both ends.

// ---------------------------------------------------------------------------------------------
// Shared memory (shmem.cpp): files in the runtime folder mapped shared. Names begin with
// "\SHAREMEM\".

#define PAG_READ 0x0001UL
#define PAG_WRITE 0x0002UL
#define PAG_COMMIT 0x0010UL
#define OBJ_GETTABLE 0x0100UL
#define OBJ_GIVEABLE 0x0200UL

// ERROR_ALREADY_EXISTS when a live process holds a block of that name; a block left by a
// dead process is reclaimed (and zeroed).
APIRET DosAllocSharedMem(void** base, PCSZ name, ULONG size, ULONG flags);
// ERROR_FILE_NOT_FOUND when no live block has that name.
APIRET DosGetNamedSharedMem(void** base, PCSZ name, ULONG flags);
APIRET DosFreeMem(void* base);

// ---------------------------------------------------------------------------------------------
// Queues (queue.cpp): within the process. Names begin with "\QUEUES\".

#define QUE_FIFO 0UL
#define QUE_LIFO 1UL
#define QUE_PRIORITY 2UL
#define QUE_NOCONVERT_ADDRESS 0UL
#define QUE_CONVERT_ADDRESS 4UL
#define DCWW_WAIT_Q 0UL

typedef struct
{
    PID pid;     // writer
    ULONG data;  // the writer's request word
} REQUESTDATA;

APIRET DosCreateQueue(HQUEUE* hq, ULONG priority, PCSZ name);
APIRET DosOpenQueue(PID* owner, HQUEUE* hq, PCSZ name);
APIRET DosWriteQueue(HQUEUE hq, ULONG request, ULONG length, const void* data, ULONG priority);
// element 0: the first one; wait DCWW_WAIT blocks (interruptible), DCWW_NOWAIT gives
// ERROR_QUE_EMPTY. The data pointer is the writer's; *element gets the element's code, which
// a later read of that element can name.
APIRET DosReadQueue(HQUEUE hq, REQUESTDATA* req, ULONG* length, void** data, ULONG element,
                    ULONG wait, BYTE* priority, HEV hev);
APIRET DosPeekQueue(HQUEUE hq, REQUESTDATA* req, ULONG* length, void** data, ULONG* element,
                    ULONG wait, BYTE* priority, HEV hev);
APIRET DosQueryQueue(HQUEUE hq, ULONG* count);
APIRET DosPurgeQueue(HQUEUE hq);
APIRET DosCloseQueue(HQUEUE hq);

// ---------------------------------------------------------------------------------------------
// Program starts (process.cpp). Programs start from an argument vector through posix_spawn,
// never through a shell. A program file that ends in ".cmd" and begins with a comment runs
// under the installed REXX interpreter. Names ending in ".exe" are looked for without it.

// Splits a command text into arguments: blanks separate, double quotes group and are removed,
// nothing else is special.
std::vector<std::string> PlatSplitArgs(const char* text);

#define SSF_RELATED_INDEPENDENT 0
#define SSF_RELATED_CHILD 1
#define SSF_FGBG_FORE 0
#define SSF_FGBG_BACK 1
#define SSF_TYPE_DEFAULT 0
#define SSF_TYPE_FULLSCREEN 1
#define SSF_TYPE_WINDOWABLEVIO 2
#define SSF_TYPE_PM 3
#define SSF_TYPE_WINDOWEDVDM 7
#define SSF_CONTROL_VISIBLE 0
#define SSF_CONTROL_INVISIBLE 1
#define SSF_CONTROL_MINIMIZE 4

typedef struct
{
    USHORT Related;         // SSF_RELATED_*
    USHORT FgBg;            // SSF_FGBG_*
    PCSZ PgmTitle;
    PCSZ PgmName;           // program path or name (found on PATH)
    PCSZ PgmInputs;         // argument text, split by PlatSplitArgs, when argv is NULL
    const char* const* argv;// arguments after the program name, NULL-terminated; wins over PgmInputs
    PCSZ TermQ;             // termination queue name for a related session, or NULL
    const char* const* env; // NULL-terminated "NAME=value" list, or NULL for the caller's
    PCSZ cwd;               // working folder, or NULL
    USHORT SessionType;     // SSF_TYPE_*
    USHORT PgmControl;      // SSF_CONTROL_*
    int stdin_fd;           // -1: inherit (background sessions get /dev/null)
    int stdout_fd;
    int stderr_fd;
} STARTDATA;

// Starts a session. When it is related and names a termination queue, its end is written into
// that queue: request word 0, data an element of 4 bytes (16-bit session id, 16-bit result code,
// the exit code or 128 + signal number), which the reader frees with free().
APIRET DosStartSession(const STARTDATA* sd, ULONG* session_id, PID* pid);

#define EXEC_SYNC 0UL
#define EXEC_ASYNC 1UL
#define EXEC_ASYNCRESULT 2UL
#define EXEC_BACKGROUND 4UL
#define TC_EXIT 0UL
#define TC_HARDERROR 1UL
#define TC_TRAP 2UL
#define TC_KILLPROCESS 3UL
typedef struct
{
    ULONG codeTerminate; // TC_*
    ULONG codeResult;    // exit code
} RESULTCODES;

// Starts a program with an argument vector (argv[0] is the program). EXEC_SYNC waits for it
// (interruptible: ERROR_INTERRUPT leaves it running); the others return at once with the pid in
// res->codeTerminate.
APIRET DosExecPgm(char* failname, LONG failname_len, ULONG flags, const char* const* argv,
                  const char* const* env, RESULTCODES* res, PCSZ cwd);

#define DCWA_PROCESS 0UL
#define DCWA_PROCESSTREE 1UL
// Waits for a child started by DosExecPgm or DosStartSession (pid 0: any);
// ERROR_CHILD_NOT_COMPLETE with DCWW_NOWAIT while it runs.
APIRET DosWaitChild(ULONG action, ULONG option, RESULTCODES* res, PID* pid_out, PID pid);

#define DKP_PROCESSTREE 0UL
#define DKP_PROCESS 1UL
// Sends the kill signal (SIGTERM) to a process; ERROR_INVALID_PROCID when it does not exist.
APIRET DosKillProcess(ULONG action, PID pid);

// Runs a program with its standard input or output connected to the returned stream
// ("r": read its output, "w": write its input). PlatPclose waits and returns the exit code,
// -1 when it could not be had.
FILE* PlatPopen(const char* const* argv, const char* mode, PID* pid);
int PlatPclose(FILE* fp);

typedef struct
{
    PID pid;
    PID ppid;
    ULONG type;
    std::string module; // full path of the executable, "--" when it cannot be named
} PLATPROCESS;
// Every process of the system that can be read from /proc.
APIRET PlatProcessList(std::vector<PLATPROCESS>* out);
PID PlatProcessId();

// ---------------------------------------------------------------------------------------------
// Modules (module.cpp). Names of the client's DLLs map to shared libraries
// ("zlib.dll" -> "libz.so.1"); an entry "_name" is also looked for as "name". "mciapi.dll" is
// the platform's wave player (its entry mciPlayFile plays a file with aplay, $CORVEL_APLAY
// else on PATH); it loads only where the player runs and the default sound device opens.
// Modules with nothing here ("EXCEPTQ", "mciapi.dll" without a player or a device) fail with
// ERROR_MOD_NOT_FOUND and are named once on stderr. Another "x.dll" is looked for as "libx.so", then "x.so"; a path is tried as given.

// failname gets the module the failure is blamed on.
APIRET DosLoadModule(char* failname, ULONG failname_len, PCSZ name, HMODULE* hmod);
APIRET DosFreeModule(HMODULE hmod);
// ordinal is ignored when name is given. ERROR_PROC_NOT_FOUND when the entry is missing.
APIRET DosQueryProcAddr(HMODULE hmod, ULONG ordinal, PCSZ name, void** pfn);
// hmod 0: the running program. ERROR_BUFFER_OVERFLOW when the path does not fit.
APIRET DosQueryModuleName(HMODULE hmod, ULONG len, char* buf);

// ---------------------------------------------------------------------------------------------
// Exceptions (exception.cpp): per-thread handler chains over signals.

#define XCPT_CONTINUE_SEARCH 0x00000000UL
#define XCPT_CONTINUE_EXECUTION 0xFFFFFFFFUL
#define XCPT_SIGNAL 0xC0010003UL
#define XCPT_ACCESS_VIOLATION 0xC0000005UL
#define XCPT_PROCESS_TERMINATE 0xC0010001UL
#define XCPT_ASYNC_PROCESS_TERMINATE 0xC0010002UL
#define XCPT_UNWIND 0xC0000026UL
#define XCPT_SIGNAL_INTR 1UL
#define XCPT_SIGNAL_KILLPROC 3UL
#define XCPT_SIGNAL_BREAK 4UL
#define XCPT_READ_ACCESS 0x00000001UL
#define XCPT_WRITE_ACCESS 0x00000002UL
#define XCPT_EXECUTE_ACCESS 0x00000004UL
#define XCPT_SPACE_ACCESS 0x00000008UL
#define XCPT_LIMIT_ACCESS 0x00000010UL
#define XCPT_UNKNOWN_ACCESS 0x00000000UL
#define EH_NONCONTINUABLE 0x01UL
#define EH_UNWINDING 0x02UL

typedef struct
{
    ULONG ExceptionNum;
    ULONG fHandlerFlags;
    void* ExceptionAddress;
    ULONG cParameters;
    ULONG ExceptionInfo[4]; // XCPT_SIGNAL: [0] the signal kind; access violation: [0] kind, [1] address
} EXCEPTIONREPORTRECORD;

struct EXCEPTIONREGISTRATIONRECORD;
typedef ULONG (*ERR)(EXCEPTIONREPORTRECORD* report, EXCEPTIONREGISTRATIONRECORD* reg, void* context,
                     void* dispatcher);
struct EXCEPTIONREGISTRATIONRECORD
{
    EXCEPTIONREGISTRATIONRECORD* prev_structure;
    ERR ExceptionHandler;
};

// Handlers run newest first. A process signal (SIGTERM as XCPT_SIGNAL_KILLPROC, SIGINT as
// XCPT_SIGNAL_INTR, SIGQUIT as XCPT_SIGNAL_BREAK) goes to thread 1's chain, called on the
// layer's signal thread; an access violation (SIGSEGV, SIGBUS) to the faulting thread's chain,
// after which the process ends as the signal would end it.
// A process signal that no handler answers with XCPT_CONTINUE_EXECUTION (or that finds no
// chain) ends the process. Access-violation handlers run in signal context, on an alternate
// stack (stack overflows reach them too): async-signal-safe calls only. The first handler
// that answers XCPT_CONTINUE_EXECUTION ends the search. ERROR_INVALID_PARAMETER for a record
// that is in the chain already (set) or not in the calling thread's chain (unset).
APIRET DosSetExceptionHandler(EXCEPTIONREGISTRATIONRECORD* reg);
APIRET DosUnsetExceptionHandler(EXCEPTIONREGISTRATIONRECORD* reg);
// Re-arms delivery of the given signal kind (XCPT_SIGNAL_*): after a taken signal, another of
// that kind is held (several as one) until then. ERROR_INVALID_PARAMETER for another kind.
APIRET DosAcknowledgeSignalException(ULONG signal_kind);

// ---------------------------------------------------------------------------------------------
// System information (sysinfo.cpp)

#define QSV_MAX_PATH_LENGTH 1
#define QSV_MS_COUNT 14
#define QSV_VERSION_MAJOR 11
#define QSV_VERSION_MINOR 12
#define QSV_VERSION_REVISION 13
#define QSV_TIME_LOW 15
#define QSV_TIME_HIGH 16
#define QSV_TOTPHYSMEM 17
#define QSV_TOTRESMEM 18
#define QSV_TOTAVAILMEM 19
#define QSV_MAXPRMEM 20
#define QSV_MAXSHMEM 21
#define QSV_NUMPROCESSORS 26
#define QSV_MAX 26
// Fills ULONGs for the indices start..last (buf_len in bytes). Version: 20.45.0.
APIRET DosQuerySysInfo(ULONG start, ULONG last, void* buf, ULONG buf_len);

#define PROC_OFFLINE 0UL
#define PROC_ONLINE 1UL
// ERROR_INVALID_PARAMETER for a processor number beyond the machine's.
APIRET DosGetProcessorStatus(ULONG proc, ULONG* status);

// Text of a return code ("" when there is none). Line ends are kept.
std::string PlatErrorText(APIRET code);
// The message-file form: copies the text of msgno into buf; ERROR_FILE_NOT_FOUND when none.
APIRET DosGetMessage(char** ivtable, ULONG ivcount, char* buf, ULONG buf_len, ULONG msgno, PCSZ file,
                     ULONG* msg_len);

typedef struct
{
    UCHAR hours, minutes, seconds, hundredths;
    UCHAR day, month;
    USHORT year;
    SHORT timezone; // minutes west of UTC
    UCHAR weekday;
} DATETIME;
APIRET DosGetDateTime(DATETIME* dt);
// Microseconds of the monotonic clock.
uint64_t PlatMonotonicMicros();
APIRET DosBeep(ULONG frequency, ULONG duration_ms);

// ---------------------------------------------------------------------------------------------
// Paths (path.cpp). Stored paths may use "\" and a drive letter; they are translated into
// Linux paths: separators become "/", a path below the old mail store is re-rooted under the
// current one, another drive path "X:\rest" becomes "/rest" (or the drive's configured root).

// The current disk is always 3 (C:).
APIRET DosQueryCurrentDisk(ULONG* disk, ULONG* logical);
// The current folder without the leading "/" ("" at the root).
APIRET DosQueryCurrentDir(ULONG disk, char* buf, ULONG* len);
APIRET DosSetCurrentDir(PCSZ dir);

// The mail store now (a Linux path) and where it was when stored paths were written
// ("D:\MAIL"); old may be NULL.
void PlatPathSetStoreRoots(const char* current, const char* old);
// Maps drive letter 'A'..'Z' to a Linux folder (NULL: "/").
void PlatPathSetDriveRoot(char drive, const char* root);
// The Linux form of a path as stored or typed.
std::string PlatPathTranslate(const char* path);
// PlatPathTranslate, then a case-insensitive match of every component that does not exist as
// written. For a path to be created, the last component may be missing (its folder is matched).
std::string PlatPathResolve(const char* path);
// For a file that must be new (an exclusive create): its folders are matched as by
// PlatPathResolve, its name stays as written (no scan of the folder).
std::string PlatPathResolveNew(const char* path);

// ---------------------------------------------------------------------------------------------
// Files (file.cpp, find.cpp, stream.cpp). Files are created 0666 and folders 0777 (the
// process's creation mask 077 makes them private); every path goes through PlatPathResolve.

#define FILE_NORMAL 0x0000UL
#define FILE_READONLY 0x0001UL
#define FILE_HIDDEN 0x0002UL
#define FILE_SYSTEM 0x0004UL
#define FILE_DIRECTORY 0x0010UL
#define FILE_ARCHIVED 0x0020UL
#define MUST_HAVE_READONLY 0x0100UL
#define MUST_HAVE_HIDDEN 0x0200UL
#define MUST_HAVE_SYSTEM 0x0400UL
#define MUST_HAVE_DIRECTORY 0x1000UL
#define MUST_HAVE_ARCHIVED 0x2000UL

#define OPEN_ACTION_FAIL_IF_NEW 0x0000UL
#define OPEN_ACTION_OPEN_IF_EXISTS 0x0001UL
#define OPEN_ACTION_REPLACE_IF_EXISTS 0x0002UL
#define OPEN_ACTION_FAIL_IF_EXISTS 0x0000UL
#define OPEN_ACTION_CREATE_IF_NEW 0x0010UL

#define OPEN_ACCESS_READONLY 0x0000UL
#define OPEN_ACCESS_WRITEONLY 0x0001UL
#define OPEN_ACCESS_READWRITE 0x0002UL
#define OPEN_SHARE_DENYREADWRITE 0x0010UL
#define OPEN_SHARE_DENYWRITE 0x0020UL
#define OPEN_SHARE_DENYREAD 0x0030UL
#define OPEN_SHARE_DENYNONE 0x0040UL
#define OPEN_FLAGS_NOINHERIT 0x0080UL
#define OPEN_FLAGS_WRITE_THROUGH 0x4000UL

#define FILE_EXISTED 1UL
#define FILE_CREATED 2UL
#define FILE_TRUNCATED 3UL

// Share modes other than deny-none take a lock that other openers (in this process or another)
// see: a second deny-all open, and DosDelete of the file, fail with ERROR_SHARING_VIOLATION.
// A name beginning with "\PIPE\" opens the client end of a named pipe.
APIRET DosOpen(PCSZ name, HFILE* hf, ULONG* action, ULONG initial_size, ULONG attr, ULONG open_flags,
               ULONG open_mode, void* reserved);
// On a pipe: blocks until data or the peer's end (*actual 0); ERROR_INTERRUPT when asked to end.
APIRET DosRead(HFILE hf, void* buf, ULONG len, ULONG* actual);
APIRET DosWrite(HFILE hf, const void* buf, ULONG len, ULONG* actual);
#define FILE_BEGIN 0UL
#define FILE_CURRENT 1UL
#define FILE_END 2UL
APIRET DosSetFilePtr(HFILE hf, LONG distance, ULONG method, ULONG* new_pos);
APIRET DosResetBuffer(HFILE hf);
APIRET DosClose(HFILE hf);
// The Linux descriptor behind a handle, -1 for none.
int PlatFileDescriptor(HFILE hf);

// ERROR_SHARING_VIOLATION while another opener holds the file deny-all or deny-write.
APIRET DosDelete(PCSZ name);
// Never replaces an existing target (ERROR_ACCESS_DENIED then).
APIRET DosMove(PCSZ from, PCSZ to);
// DosMove to a name that must be new: its folders are matched as by PlatPathResolve, its name
// stays as written (no scan of the target folder); never replaces. ERROR_ACCESS_DENIED when
// the name exists.
APIRET PlatMoveNew(PCSZ from, PCSZ to);
// Flushes a file's data to the disk, with with_dir its folder's entries too (dir_only: only
// those, for a file already flushed since it last changed). 0 or errno.
int PlatSyncFile(const char* path, bool with_dir, bool dir_only = false);
// A pool of worker threads that flush files as PlatSyncFile(path, false) does, started in the
// order given, several at once. Open: NULL when no thread could be started. Add: the flush's
// ticket (-1 without a pool). Result: the flush's result (0 or errno) once it is done (with
// wait, after waiting for it); -1 while it runs; -2 for a ticket never given or read before.
// Close waits for every flush queued.
struct PlatSyncPool;
PlatSyncPool* PlatSyncPoolOpen(int workers);
long PlatSyncPoolAdd(PlatSyncPool* pool, const char* path);
int PlatSyncPoolResult(PlatSyncPool* pool, long ticket, bool wait);
void PlatSyncPoolClose(PlatSyncPool* pool);
// Tests: the flush the workers run instead (NULL: PlatSyncFile).
void PlatSyncPoolSetFlushFn(int (*fn)(const char* path));
// Copies a file (DCPY_EXISTING: replace the target); the copy keeps the source's times.
#define DCPY_EXISTING 0x0001UL
APIRET DosCopy(PCSZ from, PCSZ to, ULONG option);
APIRET DosCreateDir(PCSZ name, void* reserved);
APIRET DosDeleteDir(PCSZ name);

typedef struct
{
    USHORT day : 5, month : 4, year : 7; // year since 1980
} FDATE;
typedef struct
{
    USHORT twosecs : 5, minutes : 6, hours : 5;
} FTIME;

typedef struct
{
    ULONG oNextEntryOffset;
    FDATE fdateCreation;
    FTIME ftimeCreation;
    FDATE fdateLastAccess;
    FTIME ftimeLastAccess;
    FDATE fdateLastWrite;
    FTIME ftimeLastWrite;
    ULONG cbFile;        // size (cut to 32 bits; cbFile64 has it whole)
    ULONG cbFileAlloc;
    ULONG attrFile;
    uint64_t cbFile64;
    time_t mtime;
    UCHAR cchName;
    char achName[256];
} FILEFINDBUF3;

typedef ULONG HDIR;
#define HDIR_CREATE ((HDIR)0xFFFFFFFFUL)
#define HDIR_SYSTEM ((HDIR)1UL)
#define FIL_STANDARD 1UL
// OS/2 wildcards: "*" and "?" match without regard to case, "*.*" matches every name.
// Hidden names are those that begin with "."; "." and ".." come as directories.
// ERROR_NO_MORE_FILES when nothing (more) matches.
APIRET DosFindFirst(PCSZ filespec, HDIR* hdir, ULONG attr, FILEFINDBUF3* buf, ULONG buf_len, ULONG* count,
                    ULONG level);
APIRET DosFindNext(HDIR hdir, FILEFINDBUF3* buf, ULONG buf_len, ULONG* count);
APIRET DosFindClose(HDIR hdir);
// True when name matches an OS/2 wildcard pattern.
bool PlatWildcardMatch(const char* pattern, const char* name);

typedef struct
{
    FDATE fdateCreation;
    FTIME ftimeCreation;
    FDATE fdateLastAccess;
    FTIME ftimeLastAccess;
    FDATE fdateLastWrite;
    FTIME ftimeLastWrite;
    ULONG cbFile;
    ULONG cbFileAlloc;
    ULONG attrFile;
    uint64_t cbFile64;
} FILESTATUS3;
APIRET DosQueryPathInfo(PCSZ name, ULONG level, FILESTATUS3* info, ULONG len);
APIRET DosQueryFileInfo(HFILE hf, ULONG level, FILESTATUS3* info, ULONG len);
// Sets times and the read-only attribute from info.
APIRET DosSetPathInfo(PCSZ name, ULONG level, const FILESTATUS3* info, ULONG len, ULONG options);

typedef struct
{
    ULONG idFileSystem;
    ULONG cSectorUnit;
    ULONG cUnit;
    ULONG cUnitAvail;
    USHORT cbSector;
} FSALLOCATE;
#define FSIL_ALLOC 1UL
// Disk 0 and 3 are the current folder's file system.
APIRET DosQueryFSInfo(ULONG disk, ULONG level, void* buf, ULONG len);
// Free and total bytes of the file system that holds path.
APIRET PlatDiskSpace(const char* path, uint64_t* free_bytes, uint64_t* total_bytes);

// Streams. Mode as fopen's, plus "x" (create exclusively); without "b" the stream is in text
// mode: a line feed is written as CR LF, CR LF reads as a line feed (a bare line feed too), and
// positions (ftell, fseek, fgetpos) are raw byte offsets in the file. NULL with errno set.
// st, when given, gets the status of the file opened (its device and inode tell it apart).
FILE* PlatFopen(const char* path, const char* mode, struct stat* st = nullptr);

// Safe rewrite: a new file beside path, flushed and renamed over it at PlatSafeClose(fp, true);
// on a failed write or PlatSafeClose(fp, false) the old file stays. Mode "w" or "wb".
FILE* PlatSafeOpen(const char* path, const char* mode);
// 0 when committed (or discarded as asked), else an errno value; the old file is then intact.
int PlatSafeClose(FILE* fp, bool commit);
// PlatSafeClose for a file that is rebuilt from others when lost or stale: the new file still
// replaces the old one whole (by rename), but neither is flushed to the disk first.
int PlatSafeCloseCache(FILE* fp, bool commit);

// Creates a folder (and its parents with parents true), mode 0777 before the mask. 0 or errno.
int PlatMkdir(const char* path, bool parents);

// For tests: makes every file write through the layer fail with ERROR_DISK_FULL (ENOSPC), and
// reports free_bytes as the free space of every file system; full false ends it.
void PlatTestSetDiskFull(bool full, uint64_t free_bytes);
bool PlatTestDiskFull();
// For tests: reports free_bytes as the free space of every file system while writes still
// succeed; on false ends it.
void PlatTestSetDiskFree(bool on, uint64_t free_bytes);

// ---------------------------------------------------------------------------------------------
// The environment (environ.cpp). OS/2 always set TMP and TEMP; Linux sets neither. Called first
// by each program: gives the unset ones the value of TMPDIR, else "/tmp", so that the code and
// the programs it starts find a temporary folder as they did there.
void PlatEnvironmentInit();

// ---------------------------------------------------------------------------------------------
// Runtime folder of inter-process objects (runtime.cpp): $XDG_RUNTIME_DIR/corvel, else
// /tmp/corvel-UID, mode 0700, checked to belong to the user.

// The folder, created when missing; "" when it cannot be had safely.
std::string PlatRuntimeDir();
// Path in the runtime folder for an object name (case-insensitive, either slash): a kind
// prefix and a hash of the name ("pipe-3f2a...").
std::string PlatRuntimePath(const char* kind, const char* name);
