// File and directory helpers: paths by directory kind, unique names, listings, folder
// creation and removal, disk space, mutex-guarded streams, copy, move and remove, and a
// buffered reader over the system's own file calls.
//
// Texts are NUL-terminated; heap texts returned here come from malloc and belong to the caller
// (free). Paths may use "\" or "/": the platform layer accepts both.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "platform/dos/dos.h"

struct AcctRecord;
struct SemRecord;

// ---------------------------------------------------------------------------------------------
// Directory kinds (FileDirMakePath). Kinds 1 to 9 are program-wide, set at start-up; kinds 10
// to 16 belong to an account.

typedef int FileDirKind;
enum
{
    FDK_EXE = 1,           // the program's own directory
    FDK_MAILSTORE = 2,     // the mail store (the working directory)
    FDK_TOOLS = 3,         // "tools" beside the mail store, else inside it
    FDK_GROUPS = 4,        // "groups" inside the tools directory
    FDK_SPAM = 5,          // "spam-db\genraldb" inside the mail store
    FDK_TEMP = 6,          // "temp" inside the mail store, or "crv-tmp" in PATH_TEMP_DIR
    FDK_TARVINE = 7,       // "tarvine" beside the mail store
    FDK_USER = 8,          // "user_tools" inside the mail store
    FDK_ICONS = 9,         // "crvicon" inside the mail store
    FDK_ACCT_BACKUPS = 10, // the account's backups directory
    FDK_ACCT_CREPLIES = 11,// the account's canned-replies directory (CANNED_REPLIES_PATH)
    FDK_ACCT_DROPBOX = 12, // the account's dropbox directory
    FDK_ACCT_HEADERS = 13, // the account's headers directory
    FDK_ACCT_SIGS = 14,    // the account's signatures directory (SIGNATURES_PATH)
    FDK_ACCT = 15,         // the account directory itself
    FDK_ACCT_ICON = 16,    // the account's icon path (PATH_CRVICON)
};

// Sets the directory of a program-wide kind (1 to 9); NULL or "" leaves the kind without one.
// Called by the mail-store set-up at start-up and by FileDirTempDirInit. Earlier values stay
// allocated, so a pointer from filedir_kind_dir stays valid for the whole run.
void FileDirSetKindDir(FileDirKind kind, const char* dir);

// The account module's lookup of an account kind (10 to 16): the directory text held by the
// account record, or NULL. Until one is installed, account kinds have no directory.
typedef const char* (*FileDirAcctDirFn)(const AcctRecord* acct, FileDirKind kind);
void FileDirSetAcctDirFn(FileDirAcctDirFn fn);

// ---------------------------------------------------------------------------------------------
// Paths

// The directory of a kind, or NULL (another kind, an account kind without an account, or a
// kind that has not been set).
const char* filedir_kind_dir(FileDirKind kind, const AcctRecord* acct);
// An absolute name (beginning with "\" or "/", or with a drive letter, ":" and "\" or "/") as
// a copy; otherwise kind directory + "\" (when the kind has one), subdir + "\" (when given),
// then name. NULL only when memory runs out.
char* FileDirMakePath(FileDirKind kind, const AcctRecord* acct, const char* subdir, const char* name);
// The same without subdir, cut to size - 1 characters into buf; returns buf.
char* FileDirMakePathBuf(FileDirKind kind, const AcctRecord* acct, char* buf, size_t size, const char* name);
// The part after the last "\", else after the last "/", else path itself.
const char* FileDirFileName(const char* path);
char* FileDirFileName(char* path);
// In place: slash '/' turns every "\" into "/", slash '\\' every "/" into "\"; any other
// character changes nothing. *length (when given) gets the text's length. Returns text.
char* FileDirConvertSlashes(char* text, char slash, int* length);
// 1 when the byte may stand in a file name the client makes: 0x80 to 0xFE and printable ASCII
// (space included) other than " * + , . / : ; < = > ? [ ] | ~ \ `; 0 otherwise.
int FileDirValidNameChar(int byte);

// ---------------------------------------------------------------------------------------------
// Unique names

// A new heap path "dir\SSSSSShl.ext": six base-36 digits of the time and two counter digits
// (slash as separator when dir holds one; a relative dir lies inside the mail store). The file
// is created, empty and exclusively, before the path is returned: the name is claimed on disk,
// so no other thread, process or earlier file can have it. Write it with "w" (or PlatSafeOpen);
// a rename onto it must replace it. Names already on disk are skipped; when all 1,296 names of
// a second are taken, the call waits for the next second. When the file cannot be created for
// another reason (missing folder, no access) the failure is logged and the path is returned
// unclaimed. NULL only when memory runs out. *made (when given) gets the time of the stamp.
char* make_unique_file_base36(const char* dir, const char* ext, time_t* made);
char* FileDirUniqueFile(const char* dir, const char* ext);
// A file name (no directory, heap) prefix + two base-36 digits + ext that does not exist in
// dir (NULL: "."); the prefix is the first six characters of text, others than letters and
// digits as "_". NULL when text is NULL or all 1,296 names exist.
char* FileDirUniqueShortName(const char* dir, const char* text, const char* ext);
// The number the first six characters of path's file name give in base 36 (digits 0-9, letters
// of either case 10-35, anything else 0); for a FileDirUniqueFile name, the time it was made.
long FileDirNameBase36(const char* path);

// ---------------------------------------------------------------------------------------------
// Directory listings

enum
{
    FDF_FILES = 1,    // plain files
    FDF_DIRS = 2,     // directories too ("." and ".." included)
    FDF_READONLY = 4, // read-only files too
};

struct FileDirFind
{
    HDIR handle;
    FILEFINDBUF3 buffer; // the current entry
    APIRET rc;           // last result of the system's find call
    char* dir;
    char* suffix;        // "*" when none was given
    ULONG attr;          // attribute mask passed to the system
    int flags;
};

// Lists "dir\*suffix" (suffix NULL: "*"); flags FDF_* (0 counts as FDF_FILES). Returns the
// listing (also stored in *out) on its first entry; NULL (and *out NULL) when dir is NULL,
// memory runs out or nothing matches.
FileDirFind* FileDirFindFirst(FileDirFind** out, const char* dir, const char* suffix, int flags);
// Copies the current entry's name into buf (cut to size - 1), moves on and returns buf; NULL
// when the listing has ended or find is NULL.
char* FileDirFindNext(FileDirFind* find, char* buf, size_t size);
void FileDirFindClose(FileDirFind* find);
// The names of the plain files "dir\*suffix" (suffix NULL: all), read in one go before anything
// in the folder changes; none when dir is NULL or nothing matches.
std::vector<std::string> FileDirListFiles(const char* dir, const char* suffix);

// ---------------------------------------------------------------------------------------------
// Directories

// Creates every missing level of path (at most 50 levels, then the whole path). 0 on success,
// else an errno value; an existing path counts as a failure of the last step.
int UtilsMkDir(const char* path);
// 1 when the directory exists; else asks in the "Directory Test" box and creates it on OK
// (1 when that worked), 0 otherwise.
int FileDirAskCreateDir(const char* path);
// Deletes the plain files of dir that match pattern (not read-only, hidden, system or
// directories); a root directory is refused and logged. Returns the number deleted.
int filedir_empty_dir(const char* dir, const char* pattern);
int FileDirEmptyDir(const char* dir, const char* pattern);
int FileDirEmptyDirAll(const char* dir);
// Deletes a whole directory tree; links are removed, never followed. 0 when the directory is
// gone, else the system code of the last failure.
APIRET FileDirRemoveDir(const char* dir);
// Removes the sub-directories of dir whose names match pattern (links are removed, never followed).
void filedir_remove_subdirs(const char* dir, const char* pattern = "*.*");
// Settles the temporary directory (kind 6) from GLOBAL PATH_TEMP_DIR, deletes its plain files
// and creates it. 1 when it exists afterwards.
int FileDirTempDirInit();

// ---------------------------------------------------------------------------------------------
// Disk space and sizes

enum
{
    FDS_FREE = 1,
    FDS_USED = 2,
    FDS_TOTAL = 3,
    FDS_UNIT = 4, // bytes per allocation unit
};

// A figure of the file system that holds path (NULL: the current directory's); 0 for another
// what or when it cannot be had.
uint64_t FileDirDiskSpace(int what, const char* path);
// 1 when the drive of path has room for size bytes; otherwise asks in the "Insufficient Volume
// Space" box: 0 when OK (stop), 1 when Cancel (go on anyway).
int FileDirCheckDiskSpace(uint64_t size, const char* path);
// Size of a file; 0 for NULL or when it cannot be examined.
uint64_t FileDirFileSize(const char* path);

// ---------------------------------------------------------------------------------------------
// Streams (text mode without "b": CR LF on disk)

// Opens path with mode unless it exists and is empty (then NULL, nothing opened). A failed open
// is logged under tag; for a mode "r..." the file is then created empty. NULL then.
FILE* FileDirFopenNotEmpty(const char* path, const char* mode, const char* tag);
// Opens the file while holding mutex (at most 50 s). NULL for NULL arguments, when the mutex
// was not had in time (the file is not opened) or when the open failed (both logged).
FILE* FileDirFopenMtx(SemRecord* mutex, const char* path, const char* mode);
// Closes the stream while holding mutex (closed whatever the wait gives); the close's result.
// NULL stream: 0, nothing done.
int FileDirFcloseMtx(SemRecord* mutex, FILE* stream);
// Copies src to dst in 8,192-byte blocks. dst is replaced only by a complete copy: it is
// written beside dst and renamed over it after every read, write, flush and the close
// succeeded; on a failure the old dst stays. 0, 2 for a NULL argument, else an errno value.
int FileDirFcopy(const char* src, const char* dst);
// Copies as FileDirFcopy and removes src only after the copy succeeded; never renames. 0 or an
// errno value (a failed copy logged "FileDirFmove (copy)", a failed removal "FileDirFmove
// (remove)"). A move of a file onto itself does nothing and gives 0.
int FileDirFmove(const char* src, const char* dst);
// Removes the file, up to 3 tries 100 ms apart. 0 when removed (or path NULL), else the last
// system code (a missing file is not tried again).
APIRET FileDirFremoveRetry(const char* path);

// ---------------------------------------------------------------------------------------------
// Files read through the system's own calls, with a 4,096-byte buffer.

struct FileDirOSFile
{
    HFILE handle;      // 0 once closed
    char* name;
    char* buffer;
    ULONG buffer_size;
    ULONG left;        // bytes not yet handed out
    ULONG pos;         // read position in buffer
    ULONG reads;       // system reads
    uint64_t total;    // bytes read
    int binary;
    int eof;           // a read returned less than the buffer size
    int pending_cr;    // text mode: the last line ended in CR (a following LF is skipped)
};

// mode "r" (either case), "rb" for binary. Opens an existing file for reading, shared with
// readers and writers, not inherited. NULL for NULL arguments or a failed open (logged).
FileDirOSFile* FileDirFopenOS(const char* path, const char* mode);
// Text mode: one line (CR LF, LF or CR each end one, stored as "\n"), NUL-terminated. Binary:
// bytes, not terminated. At most size - 1 bytes; returns the count (0 at the end).
int FileDirFreadOS(char* buf, int size, FileDirOSFile* file);
// Closes and frees the file; returns NULL.
FileDirOSFile* FileDirFcloseOS(FileDirOSFile* file);
