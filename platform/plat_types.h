// Basic types and return codes shared by every family of the platform layer.
#pragma once

#include <cstddef>
#include <cstdint>

typedef unsigned long ULONG;
typedef long LONG;
typedef unsigned short USHORT;
typedef short SHORT;
typedef unsigned char UCHAR;
typedef unsigned char BYTE;
typedef int BOOL;
typedef char* PSZ;
typedef const char* PCSZ;
typedef void* PVOID;
typedef ULONG APIRET;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

typedef ULONG TID;    // thread id: 1 is the client's main thread
typedef ULONG PID;    // process id
typedef ULONG HMTX;   // mutex semaphore
typedef ULONG HEV;    // event semaphore
typedef ULONG HMUX;   // muxwait semaphore
typedef ULONG HFILE;  // file or pipe handle
typedef ULONG HPIPE;  // named pipe (server side)
typedef ULONG HQUEUE; // queue
typedef ULONG HMODULE;
typedef ULONG HAB;    // anchor block
typedef ULONG HINI;   // profile

#define NULLHANDLE 0UL

// Return codes of the control-program services. The numbers the client's code compares
// with (5, 32, 123, 288, 299, 300, 640 ...) are these.
enum : APIRET
{
    NO_ERROR = 0,
    ERROR_INVALID_FUNCTION = 1,
    ERROR_FILE_NOT_FOUND = 2,
    ERROR_PATH_NOT_FOUND = 3,
    ERROR_TOO_MANY_OPEN_FILES = 4,
    ERROR_ACCESS_DENIED = 5,
    ERROR_INVALID_HANDLE = 6,
    ERROR_NOT_ENOUGH_MEMORY = 8,
    ERROR_INVALID_DRIVE = 15,
    ERROR_NO_MORE_FILES = 18,
    ERROR_WRITE_FAULT = 29,
    ERROR_READ_FAULT = 30,
    ERROR_SHARING_VIOLATION = 32,
    ERROR_LOCK_VIOLATION = 33,
    ERROR_HANDLE_EOF = 38,
    ERROR_NOT_SUPPORTED = 50,
    ERROR_FILE_EXISTS = 80,
    ERROR_INVALID_PARAMETER = 87,
    ERROR_INTERRUPT = 95,
    ERROR_SEM_OWNER_DIED = 105,
    ERROR_BROKEN_PIPE = 109,
    ERROR_OPEN_FAILED = 110,
    ERROR_BUFFER_OVERFLOW = 111,
    ERROR_DISK_FULL = 112,
    ERROR_INVALID_NAME = 123,
    ERROR_MOD_NOT_FOUND = 126,
    ERROR_PROC_NOT_FOUND = 127,
    ERROR_WAIT_NO_CHILDREN = 128,
    ERROR_CHILD_NOT_COMPLETE = 129,
    ERROR_DIR_NOT_EMPTY = 145,
    ERROR_FILENAME_EXCED_RANGE = 206,
    ERROR_BAD_PIPE = 230,
    ERROR_PIPE_BUSY = 231,
    ERROR_NO_DATA = 232,
    ERROR_PIPE_NOT_CONNECTED = 233,
    ERROR_MORE_DATA = 234,
    ERROR_DUPLICATE_NAME = 285,
    ERROR_TOO_MANY_HANDLES = 290,
    ERROR_NOT_OWNER = 288,
    ERROR_TOO_MANY_SEMAPHORES = 291,
    ERROR_ALREADY_POSTED = 299,
    ERROR_ALREADY_RESET = 300,
    ERROR_SEM_BUSY = 301,
    ERROR_INVALID_PROCID = 303,
    ERROR_INVALID_PDELTA = 304,
    ERROR_INVALID_PCLASS = 306,
    ERROR_INVALID_SCOPE = 307,
    ERROR_INVALID_THREADID = 309,
    ERROR_QUE_NO_MEMORY = 341,
    ERROR_QUE_EMPTY = 342,
    ERROR_QUE_ELEMENT_NOT_EXIST = 343,
    ERROR_QUE_NAME_NOT_EXIST = 344,
    ERROR_QUE_DUPLICATE = 332,
    ERROR_SMG_NO_SESSION = 369,
    ERROR_SMG_INVALID_PROGRAM_TYPE = 375,
    ERROR_SEM_NOT_FOUND = 187,
    ERROR_ALREADY_EXISTS = 183,
    ERROR_TIMEOUT = 640,
};

#define SEM_INDEFINITE_WAIT (-1L)
#define SEM_IMMEDIATE_RETURN 0L
