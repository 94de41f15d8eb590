// Folder listings with OS/2 wildcards and attribute masks.
//
// Wildcards: "*" matches any run of characters (dots too), "?" exactly one, letters match
// without regard to case (ASCII). A pattern that ends in ".*" also matches the names its stem
// matches ("*.*" matches every name, "readme.*" matches "readme"); a pattern that ends in a
// single "." matches the names without a dot that its stem matches ("*." lists the names
// without an extension). "." and ".." are listed (as directories) when directories are asked for.
//
// Attributes: FILE_HIDDEN, FILE_SYSTEM and FILE_DIRECTORY in the mask let such entries be listed
// (an entry having one that the mask lacks is left out); read-only and archived never leave an
// entry out. The MUST_HAVE_* bits name attributes an entry must have.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dos/dos_internal.h"
#include "platform/handle_table.h"

namespace {

char fold(char c)
{
    return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
}

bool glob(const char* p, const char* n)
{
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*n)
    {
        if (*p == '*')
        {
            star = p++;
            resume = n;
        }
        else if (*p == '?' || (*p && fold(*p) == fold(*n)))
        {
            p++;
            n++;
        }
        else if (star)
        {
            p = star + 1;
            n = ++resume;
        }
        else
            return false;
    }
    while (*p == '*')
        p++;
    return *p == 0;
}

struct Entry
{
    std::string name;
    ULONG attr;
    uint64_t size;
    uint64_t alloc;
    time_t mtime;
    time_t atime;
};

struct Search
{
    std::vector<Entry> entries;
    size_t next = 0;
};

struct Searches
{
    std::mutex m;
    PlatHandleTable<Search> open{PLAT_HANDLE_FIND};
    Search system; // the search of HDIR_SYSTEM
    bool system_open = false;
};

Searches& searches()
{
    static auto* s = new Searches;
    return *s;
}

void fill(const Entry& e, FILEFINDBUF3* b)
{
    std::memset(b, 0, sizeof *b);
    plat_time_to_fdate(e.mtime, &b->fdateCreation, &b->ftimeCreation);
    plat_time_to_fdate(e.atime, &b->fdateLastAccess, &b->ftimeLastAccess);
    plat_time_to_fdate(e.mtime, &b->fdateLastWrite, &b->ftimeLastWrite);
    b->cbFile = e.size > 0xFFFFFFFFULL ? 0xFFFFFFFFUL : (ULONG)e.size;
    b->cbFileAlloc = e.alloc > 0xFFFFFFFFULL ? 0xFFFFFFFFUL : (ULONG)e.alloc;
    b->attrFile = e.attr;
    b->cbFile64 = e.size;
    b->mtime = e.mtime;
    size_t n = std::min(e.name.size(), sizeof b->achName - 1);
    std::memcpy(b->achName, e.name.data(), n);
    b->achName[n] = 0;
    b->cchName = (UCHAR)n;
}

// The open search of a handle, or nullptr. all.m held.
Search* search_locked(Searches& all, HDIR h)
{
    if (h == HDIR_SYSTEM)
        return all.system_open ? &all.system : nullptr;
    return all.open.get(h);
}

// Hands out as many entries as the caller asked for and the buffer holds.
APIRET deliver(Search& s, FILEFINDBUF3* buf, ULONG buf_len, ULONG* count)
{
    ULONG want = std::min<ULONG>(*count, buf_len / sizeof(FILEFINDBUF3));
    ULONG got = 0;
    while (got < want && s.next < s.entries.size())
    {
        if (got > 0)
            buf[got - 1].oNextEntryOffset = sizeof(FILEFINDBUF3);
        fill(s.entries[s.next++], &buf[got++]);
    }
    *count = got;
    return got ? NO_ERROR : ERROR_NO_MORE_FILES;
}

APIRET list(const std::string& folder, const std::string& pattern, ULONG attr, std::vector<Entry>* out)
{
    DIR* d = opendir(folder.empty() ? "." : folder.c_str());
    if (!d)
        return errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : plat_errno_to_rc(errno);
    const ULONG may = attr & (FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY);
    const ULONG must = (attr >> 8) & (FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY | FILE_ARCHIVED);
    int dfd = dirfd(d);
    while (struct dirent* de = readdir(d))
    {
        const char* name = de->d_name;
        if (!PlatWildcardMatch(pattern.c_str(), name))
            continue;
        struct stat st;
        if (fstatat(dfd, name, &st, 0) != 0 && fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // gone meanwhile
        ULONG a = plat_file_attr(st, name);
        if ((a & (FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY)) & ~may)
            continue;
        if ((a & must) != must)
            continue;
        uint64_t size = S_ISDIR(st.st_mode) ? 0 : (uint64_t)st.st_size;
        out->push_back(Entry{name, a, size, (uint64_t)st.st_blocks * 512, st.st_mtime, st.st_atime});
    }
    closedir(d);
    std::sort(out->begin(), out->end(), [](const Entry& x, const Entry& y) { return x.name < y.name; });
    return NO_ERROR;
}

} // namespace

bool PlatWildcardMatch(const char* pattern, const char* name)
{
    if (!pattern || !name)
        return false;
    if (glob(pattern, name))
        return true;
    size_t len = std::strlen(pattern);
    if (len >= 2 && pattern[len - 2] == '.' && pattern[len - 1] == '*')
        return glob(std::string(pattern, len - 2).c_str(), name);
    if (len >= 1 && pattern[len - 1] == '.' && !std::strchr(name, '.'))
        return glob(std::string(pattern, len - 1).c_str(), name);
    return false;
}

APIRET DosFindFirst(PCSZ filespec, HDIR* hdir, ULONG attr, FILEFINDBUF3* buf, ULONG buf_len, ULONG* count,
                    ULONG level)
{
    if (!filespec || !hdir || !buf || !count || *count == 0 || level != FIL_STANDARD)
        return ERROR_INVALID_PARAMETER;
    if (buf_len < sizeof(FILEFINDBUF3))
        return ERROR_BUFFER_OVERFLOW;
    std::string t = PlatPathTranslate(filespec);
    size_t slash = t.find_last_of('/');
    std::string folder, pattern;
    if (slash == std::string::npos)
        pattern = t;
    else
    {
        folder = slash == 0 ? std::string("/") : t.substr(0, slash);
        pattern = t.substr(slash + 1);
        folder = PlatPathResolve(folder.c_str());
    }
    Search s;
    if (APIRET rc = list(folder, pattern, attr, &s.entries))
        return rc;

    Searches& all = searches();
    std::lock_guard<std::mutex> g(all.m);
    HDIR h = *hdir;
    if (h != HDIR_CREATE && h != HDIR_SYSTEM && !all.open.get(h))
        return ERROR_INVALID_HANDLE;
    if (s.entries.empty())
    {
        *count = 0;
        return ERROR_NO_MORE_FILES;
    }
    if (h == HDIR_CREATE)
    {
        h = all.open.add(Search{});
        if (!h)
            return ERROR_TOO_MANY_HANDLES;
    }
    else if (h == HDIR_SYSTEM)
        all.system_open = true;
    Search& slot = *search_locked(all, h) = std::move(s);
    *hdir = h;
    return deliver(slot, buf, buf_len, count);
}

APIRET DosFindNext(HDIR hdir, FILEFINDBUF3* buf, ULONG buf_len, ULONG* count)
{
    if (!buf || !count || *count == 0)
        return ERROR_INVALID_PARAMETER;
    if (buf_len < sizeof(FILEFINDBUF3))
        return ERROR_BUFFER_OVERFLOW;
    Searches& all = searches();
    std::lock_guard<std::mutex> g(all.m);
    Search* s = search_locked(all, hdir);
    if (!s)
        return ERROR_INVALID_HANDLE;
    return deliver(*s, buf, buf_len, count);
}

APIRET DosFindClose(HDIR hdir)
{
    Searches& all = searches();
    std::lock_guard<std::mutex> g(all.m);
    if (hdir != HDIR_SYSTEM)
        return all.open.remove(hdir) ? NO_ERROR : ERROR_INVALID_HANDLE;
    if (!all.system_open)
        return ERROR_INVALID_HANDLE;
    all.system = Search{};
    all.system_open = false;
    return NO_ERROR;
}
