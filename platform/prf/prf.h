// Profiles: the binary profile files of the client (CORVEL.INI) and the per-user system profile.
//
// A profile holds applications, each holding keys with a value of 0 to 65535 bytes. Names are
// compared case-sensitively. Applications and keys keep the order they were added in; a value
// that is written again keeps its place. An application exists only while it has keys.
//
// Every write rewrites the whole file at once through a safe rewrite (new file, flush, rename),
// so the file is valid at every moment; a write that fails keeps the old file and the old
// values and returns FALSE. Handles on the same file in one process share one profile and see
// each other's writes. A change made to the file by another process is picked up at the next
// open and before the next write. All calls are thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/plat_types.h"

typedef const void* PCVOID;

// The system profile (sysprofile.cpp): the per-user file os2.ini in $CORVEL_CONFIG_HOME, else
// $XDG_CONFIG_HOME/corvel, else ~/.config/corvel. Both names, and HINI_PROFILE (which asks both),
// are the same file. It is created, and every application of its defaults that it lacks is
// filled in, on first use. These handles cannot be closed. A system profile file that does not
// fit the format is never rewritten: calls on it fail with PRF_ERROR_BROKEN (queries give their
// defaults).
#define HINI_PROFILE ((HINI)0xFFFFFF01UL)
#define HINI_USERPROFILE ((HINI)0xFFFFFF02UL)
#define HINI_SYSTEMPROFILE ((HINI)0xFFFFFF03UL)

// Reasons of the last failure of a call on the calling thread (PrfLastError).
enum : ULONG
{
    PRF_NO_ERROR = 0,
    PRF_ERROR_INVALID_HANDLE = 1,    // not an open profile (NULLHANDLE, closed)
    PRF_ERROR_INVALID_PARAMETER = 2, // NULL path or buffer, empty name, app NULL on a write
    PRF_ERROR_OPEN = 3,              // the file or its folder cannot be read
    PRF_ERROR_BROKEN = 4,            // the file does not fit the profile format; it is left alone
    PRF_ERROR_NOT_FOUND = 5,         // no such application or key
    PRF_ERROR_BUFFER_TOO_SMALL = 6,  // the value was cut to the buffer
    PRF_ERROR_TOO_LONG = 7,          // a name or value beyond 65535 bytes, a file beyond 4 GB
    PRF_ERROR_WRITE = 8,             // the file could not be rewritten; the old one stays
};

// The reason of the last call of the calling thread that failed; PRF_NO_ERROR after a call
// that succeeded.
ULONG PrfLastError();

// Opens the profile file at path (stored forms with "\" and a drive letter are translated; the
// anchor block is not used). A missing file opens as an empty profile and is created by the
// first write; a 0-byte file opens empty. NULLHANDLE with PRF_ERROR_OPEN when the file cannot
// be read or its folder does not exist, PRF_ERROR_BROKEN when it does not fit the format.
HINI PrfOpenProfile(HAB hab, PCSZ path);
BOOL PrfCloseProfile(HINI hini);

// Copies a text value into buf: the value up to its first NUL (a value stored without one is
// taken whole), cut to buf_max - 1 bytes and always terminated when buf_max > 0. A missing key,
// or a handle that is not an open profile, gives def (NULL: "" and the result 0); PrfLastError
// tells which. Returns the bytes copied including the terminator.
// With app or key NULL, copies the list of names as PrfQueryProfileSize describes it (only
// whole names; the list always ends with its extra NUL) and returns its length.
ULONG PrfQueryProfileString(HINI hini, PCSZ app, PCSZ key, PCSZ def, PVOID buf, ULONG buf_max);

// Copies a value: *len is the buffer's size on input and the bytes copied on output. Only those
// bytes of buf are written, so a shorter value leaves the rest of the buffer as it was. A value
// longer than the buffer fills it and the result is FALSE (PRF_ERROR_BUFFER_TOO_SMALL). A
// missing key gives FALSE with *len 0. With app or key NULL, copies the list of names
// (whole names only).
BOOL PrfQueryProfileData(HINI hini, PCSZ app, PCSZ key, PVOID buf, ULONG* len);

// A text value read as a decimal number (leading blanks and a sign allowed); def when the key
// is missing or its value does not begin with a number.
LONG PrfQueryProfileInt(HINI hini, PCSZ app, PCSZ key, LONG def);

// The length of a value. With app NULL, the size of the list of application names; with key
// NULL, of the list of the application's key names. A list is every name with its terminating
// NUL, in order, followed by one more NUL (an empty list is one NUL). FALSE when the application
// or key is missing.
BOOL PrfQueryProfileSize(HINI hini, PCSZ app, PCSZ key, ULONG* size);

// Writes a value (len bytes of data; 0 stores an empty value). data NULL deletes the key, key
// NULL deletes the whole application; deleting what is not there succeeds without a rewrite.
// Deleting the last key of an application deletes the application.
BOOL PrfWriteProfileData(HINI hini, PCSZ app, PCSZ key, PCVOID data, ULONG len);
// Writes a text value with its terminating NUL; value NULL deletes the key (key NULL: the
// application).
BOOL PrfWriteProfileString(HINI hini, PCSZ app, PCSZ key, PCSZ value);

// ---------------------------------------------------------------------------------------------
// The file format, for tools, tests and the fuzz target.

struct PRFKEY
{
    std::string name;
    std::string value; // raw bytes
};
struct PRFAPP
{
    std::string name;
    std::vector<PRFKEY> keys;
};

// Reads a profile image. PRF_NO_ERROR (0 bytes: no applications) or PRF_ERROR_BROKEN when any
// offset or length leaves the file, a 16-bit length and its copy differ, a name is empty or
// lacks its single terminating NUL, or the records, names and values together need more bytes
// than the file holds (which is how a cycle in the next-offset chains shows). An application
// without keys is dropped; of two applications, or two keys of one application, with the same
// name the first is kept (the later one could never be read).
ULONG PlatProfileParse(const void* data, size_t size, std::vector<PRFAPP>* apps);

// The image of a profile: the header, then for each application its record and name followed
// by, for each key, the key's record, name and value. PRF_ERROR_TOO_LONG when a name or value
// does not fit its 16-bit length or the image its 32-bit offsets.
ULONG PlatProfileImage(const std::vector<PRFAPP>& apps, std::string* out);

// Path of the system profile file (see HINI_USERPROFILE); "" when no folder can be named.
std::string PlatSystemProfilePath();
