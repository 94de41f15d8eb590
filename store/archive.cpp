// Gzip archiving: the zlib binding, file copies in both directions, folders and messages.
#include "store/archive.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/filedir.h"
#include "core/log.h"
#include "core/msgbox.h"
#include "core/oswin.h"
#include "core/progress.h"
#include "core/utils_str.h"
#include "platform/dos/dos.h"
#include "store/folder.h"
#include "store/message.h"

const char* const ArchiveExt = ".gz";

namespace {

// Signatures of the bound zlib entries. The gzFile handle travels as an untyped pointer, since
// zlib's header is not included here.
typedef const char* (*ZlibVersionFn)();
typedef void* (*GzOpenFn)(const char*, const char*);
typedef int (*GzCloseFn)(void*);
typedef int (*GzReadFn)(void*, void*, unsigned);
typedef int (*GzWriteFn)(void*, const void*, unsigned);

struct ZlibEntries
{
    ZlibVersionFn version;
    GzOpenFn open;
    GzCloseFn close;
    GzReadFn read;
    GzWriteFn write;
};

// Set from a successful load until ArchiveDtor, even when an entry could not be bound. It
// therefore guards against a second load, while g_available tells whether archiving works.
HMODULE g_zlib = 0;
ZlibEntries g_z{};
// Becomes 1 only after all five entries are in g_z. The copy functions test it before they call
// through the table, whose pointers are null until then.
int g_available = 0;

constexpr size_t kMaxBlock = 262144;
constexpr size_t kMinBlock = 16;
constexpr size_t kPathMax = 260;

// Clamps the copy buffer to 16..262144 bytes: a 100000-byte file gets a 100000-byte buffer, a
// 1000000-byte file 262144. The lower bound matters for an empty file, because a zero-length
// buffer would make every read return 0. The upper bound also keeps a block's length within the
// int that zlib returns.
size_t block_size(uint64_t file_size)
{
    size_t n = file_size > kMaxBlock ? kMaxBlock : (size_t)file_size;
    return n < kMinBlock ? kMinBlock : n;
}

struct FileTimes
{
    struct timespec atime;
    struct timespec mtime;
};

// Answers 0 or an errno value. On failure neither output is changed; size may be null when only
// the times are wanted.
int get_times(const char* path, FileTimes* t, uint64_t* size)
{
    struct stat st{};
    if (stat(PlatPathResolve(path).c_str(), &st) != 0)
        return errno;
    t->atime = st.st_atim;
    t->mtime = st.st_mtim;
    if (size)
        *size = (uint64_t)st.st_size;
    return 0;
}

// A failure here is logged and nothing more: the copy is already complete, so its callers still
// report success.
void set_times(const char* path, const FileTimes& t)
{
    struct timespec ts[2] = {t.atime, t.mtime};
    if (utimensat(AT_FDCWD, PlatPathResolve(path).c_str(), ts, 0) != 0)
        log_io_error(errno, "archive (times)", path);
}

// The name a copy is written under before it is renamed over target.
std::string part_name(const std::string& target)
{
    return target + ".part";
}

// Flushes a finished file to the disk; 0 or errno.
int sync_file(const std::string& real)
{
    // The zlib handle is closed by now, so a new descriptor is opened for the flush. Read access
    // is enough, as fsync works on the file and not on what this descriptor wrote.
    int fd = open(real.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    // The error is taken before close, which could overwrite errno.
    int rc = fsync(fd) == 0 ? 0 : errno;
    close(fd);
    return rc;
}

// An empty result stands for a null folder or path; the folder loops then use the bare file names.
std::string folder_dir(const FolderRecord* folder)
{
    return folder && folder->path ? folder->path : "";
}

// The plain names of a listing, read before anything in the folder changes.
std::vector<std::string> list_files(const std::string& dir, const char* suffix)
{
    return FileDirListFiles(dir.c_str(), suffix);
}

// The comparison is case-sensitive: "x.msg.gz" ends with ".gz", "x.msg.GZ" does not.
bool ends_with(const std::string& s, const char* tail)
{
    size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

} // namespace

// Loads the library once and looks up all five entries in a local array first. g_z and g_available
// are set only when the whole set was found, so no half-filled table is ever used.
void ArchiveCtor()
{
    if (g_zlib)
        return;
    char* path = FileDirMakePath(FDK_EXE, nullptr, nullptr, "zlib.dll");
    // Without a path beside the program, the bare name is left to the system's own library search.
    std::string dll = path ? path : "zlib.dll";
    std::free(path);
    if (!OSLibLoad(dll.c_str(), &g_zlib))
    {
        g_zlib = 0;
        log_vwrite(1, 5, "ArchiveCtor: Could not load the archive DLL [%s]", dll.c_str());
        return;
    }
    void* e[5] = {};
    const char* names[5] = {"_zlibVersion", "_gzopen", "_gzclose", "_gzread", "_gzwrite"};
    for (int i = 0; i < 5; i++)
        if (!OSLibProcAddr(g_zlib, names[i], &e[i]) || !e[i])
            return;
    g_z.version = (ZlibVersionFn)e[0];
    g_z.open = (GzOpenFn)e[1];
    g_z.close = (GzCloseFn)e[2];
    g_z.read = (GzReadFn)e[3];
    g_z.write = (GzWriteFn)e[4];
    g_available = 1;
    log_vwrite(2, 1, "ArchiveCtor: zlib version [%s]", g_z.version());
}

void ArchiveDtor()
{
    // Archiving is switched off and the pointers cleared before the library goes, since they would
    // point into unloaded code. A later ArchiveCtor can load it again.
    g_available = 0;
    g_z = ZlibEntries{};
    if (g_zlib)
        OSLibFree(g_zlib);
    g_zlib = 0;
}

int ArchiveIsAvailable()
{
    return g_available;
}

int archive_gzip_file(const char* source, const char* target)
{
    if (!g_available || !source || !target)
        return 0;
    FileTimes t{};
    uint64_t size = 0;
    if (int err = get_times(source, &t, &size))
    {
        log_io_error(err, "archive_gzip_file (stat)", source);
        return 0;
    }
    // Room for the copy first: a compressed message is never much larger than the plain one.
    uint64_t free_bytes = FileDirDiskSpace(FDS_FREE, target);
    // The 1024 extra bytes leave room for the gzip framing: a 10000-byte source needs at least
    // 11024 free bytes, even if its copy turns out far smaller.
    if (free_bytes < size + 1024)
    {
        log_io_error(ENOSPC, "archive_gzip_file (wb)", target);
        return 0;
    }
    FILE* in = PlatFopen(source, "rb");
    if (!in)
    {
        log_io_error(errno, "archive_gzip_file (rb)", source);
        return 0;
    }
    std::string real = PlatPathResolveNew(target);
    std::string part = part_name(real);
    // A part file left by an interrupted run must go first, because the "x" in the open mode
    // refuses a file that already exists.
    unlink(part.c_str());
    void* gz = g_z.open(part.c_str(), "wbx");
    if (!gz)
    {
        log_io_error(errno ? errno : EIO, "archive_gzip_file (wb)", target);
        std::fclose(in);
        return 0;
    }
    std::vector<char> buf(block_size(size));
    int err = 0;
    for (;;)
    {
        size_t n = std::fread(buf.data(), 1, buf.size(), in);
        // A count of 0 means either end of file or a read error, and only ferror tells them apart.
        if (n == 0)
        {
            if (std::ferror(in))
                err = errno ? errno : EIO;
            break;
        }
        // gzwrite answers the number of plain bytes it took, so anything other than n is a
        // failure.
        if (g_z.write(gz, buf.data(), (unsigned)n) != (int)n)
        {
            err = errno ? errno : EIO;
            break;
        }
    }
    // Closing writes out the remaining compressed data and the gzip trailer, so its result counts
    // as much as a write's. An earlier error is kept as the one to report.
    if (g_z.close(gz) != 0 && !err)
        err = errno ? errno : EIO;
    std::fclose(in);
    // The data is flushed before the rename, so that the target's name does not come to stand for
    // a file whose contents never reached the disk.
    if (!err)
        err = sync_file(part);
    if (!err && rename(part.c_str(), real.c_str()) != 0)
        err = errno;
    if (err)
    {
        // The target has not been touched at this point; only the unfinished part file is removed.
        unlink(part.c_str());
        log_io_error(err, "archive_gzip_file (wb)", target);
        return 0;
    }
    return 1;
}

int archive_gunzip_file(const char* source, const char* target)
{
    if (!g_available || !source || !target)
        return 0;
    FileTimes t{};
    uint64_t size = 0;
    if (int err = get_times(source, &t, &size))
    {
        log_io_error(err, "archive_gunzip_file (stat)", source);
        return 0;
    }
    void* gz = g_z.open(PlatPathResolve(source).c_str(), "rb");
    if (!gz)
    {
        log_io_error(errno ? errno : EIO, "archive_gunzip_file (rb)", source);
        return 0;
    }
    // Written beside the target and renamed over it only when complete.
    FILE* out = PlatSafeOpen(target, "wb");
    if (!out)
    {
        log_io_error(errno, "archive_gunzip_file (wb)", target);
        g_z.close(gz);
        return 0;
    }
    std::vector<char> buf(block_size(size));
    bool ok = true;
    for (;;)
    {
        // The answer is the number of expanded bytes, 0 at the end of the stream and negative on
        // an error. The buffer is sized from the compressed file, so a message usually takes
        // several rounds.
        int n = g_z.read(gz, buf.data(), (unsigned)buf.size());
        if (n < 0)
            ok = false; // damaged stream
        if (n < 1)
            break;
        if (std::fwrite(buf.data(), 1, (size_t)n, out) != (size_t)n)
        {
            ok = false;
            break;
        }
    }
    // gzclose reports a stream that ended early (truncated file).
    if (g_z.close(gz) != 0)
        ok = false;
    // ok carries the outcome of the whole loop and of gzclose into the safe close, which must not
    // put an incomplete file in the target's place.
    int err = PlatSafeClose(out, ok);
    if (!ok || err)
    {
        log_io_error(err ? err : EIO, !ok ? "archive_gunzip_file (rb)" : "archive_gunzip_file (wb)",
                     !ok ? source : target);
        return 0;
    }
    return 1;
}

int ArchiveDecompressFile(const char* source, const char* target)
{
    if (!source)
        return 0;
    // Declared outside the block because target may point into its text until the function ends.
    std::string to;
    if (!target)
    {
        std::string copy(source, strnlen(source, kPathMax - 1));
        if (!ends_with(copy, ArchiveExt))
        {
            char text[kPathMax + 64];
            std::snprintf(text, sizeof text, "Incorrect extension [%s]. Expecting [%s]", copy.c_str(), ArchiveExt);
            log_vwrite(2, 1, "ArchiveDecompressFile: %s", text);
            UtilsInfoBox("Archive - File Expansion", text);
            return 0;
        }
        // Drops the three characters of the extension: "x.msg.gz" becomes "x.msg".
        to = copy.substr(0, copy.size() - std::strlen(ArchiveExt));
        target = to.c_str();
    }
    FileTimes t{};
    // Times that cannot be read do not stop the expansion; the new file then simply keeps its own.
    bool have_times = get_times(source, &t, nullptr) == 0;
    if (!archive_gunzip_file(source, target))
        return 0;
    if (have_times)
        set_times(target, t);
    return 1;
}

int ArchiveCompressMsg(const char* path)
{
    if (!path)
        return 0;
    FileTimes t{};
    bool have_times = get_times(path, &t, nullptr) == 0;
    std::string target = std::string(path) + ArchiveExt;
    if (!archive_gzip_file(path, target.c_str()))
        return 0;
    if (have_times)
        set_times(target.c_str(), t);
    return 1;
}

// Lists the names first, then compresses and deletes one message at a time. A message that fails
// keeps its plain file and the loop goes on, so 1 means that messages were found and tried, not
// that each one was compressed.
int ArchiveCompressFolder(FolderRecord* folder, int show_progress)
{
    if (!folder)
        return 0;
    std::string dir = folder_dir(folder);
    std::vector<std::string> names = list_files(dir, ".msg");
    if (names.empty())
        return 0;
    if (show_progress)
    {
        ProgressShow(0);
        ProgressSetLine1("Archiving...");
    }
    char line[kPathMax + 32];
    for (const std::string& name : names)
    {
        if (show_progress)
        {
            std::snprintf(line, sizeof line, "Compressing [%s]...", name.c_str());
            ProgressSetLine2(line);
        }
        std::string path = dir.empty() ? name : dir + "\\" + name;
        // The plain file goes only once its compressed copy is complete and in place.
        if (ArchiveCompressMsg(path.c_str()) && FileDirFremoveRetry(path.c_str()) != NO_ERROR)
            log_io_error(errno, "ArchiveCompressFolder", path.c_str());
    }
    ProgressClose();
    return 1;
}

int ArchiveDecompressFolder(FolderRecord* folder, int show_progress)
{
    if (!folder)
        return 0;
    std::string dir = folder_dir(folder);
    std::vector<std::string> names = list_files(dir, ArchiveExt);
    if (names.empty())
        return 0;
    if (show_progress)
    {
        ProgressShow(0);
        ProgressSetLine1("Un-Archiving...");
    }
    char line[kPathMax + 32];
    for (const std::string& name : names)
    {
        std::snprintf(line, sizeof line, "Decompressing [%s]...", name.c_str());
        ProgressSetLine2(line);
        std::string path = dir.empty() ? name : dir + "\\" + name;
        // The order of the two tests matters: the compressed file is deleted only after its
        // expansion answered 1.
        if (ArchiveDecompressFile(path.c_str(), nullptr) && FileDirFremoveRetry(path.c_str()) != NO_ERROR)
            log_io_error(errno, "ArchiveDecompressFolder", path.c_str());
    }
    ProgressClose();
    return 1;
}

// Works out where the plain file belongs, answers that path if a file is already there, and
// otherwise expands the stored ".gz" to it.
char* ArchiveDecompressMsg(MessageRecord* message, int to_temp)
{
    log_write(4, 1, "ArchiveDecompressMsg");
    if (!message || !message->folder || !message->file_name)
        return nullptr;
    char* plain = to_temp ? FileDirMakePath(FDK_TEMP, nullptr, nullptr, message->file_name)
                          : MessageFilefileStat(message, nullptr, nullptr);
    if (!plain)
        return nullptr;
    // An existing file is handed out as it is, without being expanded again.
    if (access(PlatPathResolve(plain).c_str(), F_OK) == 0)
        return plain;
    // Asked for separately, because with to_temp the plain path lies in the temporary directory
    // while the compressed file stays in the folder.
    char* stored = MessageFilefileStat(message, nullptr, nullptr);
    if (!stored)
    {
        std::free(plain);
        return nullptr;
    }
    std::string compressed = std::string(stored) + ArchiveExt;
    std::free(stored);
    if (!ArchiveDecompressFile(compressed.c_str(), plain))
    {
        std::free(plain);
        return nullptr;
    }
    return plain;
}
