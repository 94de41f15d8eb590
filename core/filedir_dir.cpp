// Directory listings, level-by-level creation, emptying and removal, the temporary directory.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/filedir.h"
#include "core/log.h"
#include "core/msgbox.h"
#include "core/settings.h"

namespace {

// Walks, builds and clears directories through the Dos find, query and delete calls. A listing
// handle reads one entry ahead: opening it fetches the first acceptable entry, and each later call
// hands out the stored name and fetches another. Emptying touches the files of one directory,
// while removal goes down the tree, with FileDirRemoveDir and filedir_remove_subdirs calling each
// other. filedir_empty_dir and FileDirRemoveDir refuse a root directory. The temporary directory
// is chosen and checked before it is registered, because it is emptied straight afterwards.
bool is_dot_entry(const char* name)
{
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// A read-only plain file is listed only when asked for.
bool wanted(const FileDirFind* f)
{
    // Directories pass even when read-only; the read-only test matters for plain files alone.
    ULONG a = f->buffer.attrFile;
    return (a & FILE_DIRECTORY) || !(a & FILE_READONLY) || (f->flags & FDF_READONLY);
}

// Moves on until the buffered entry is acceptable or rc reports an error or the end. It works on
// the entry already in the buffer, so it must run after every find call and before the name is
// used.
void skip_unwanted(FileDirFind* f)
{
    while (f->rc == NO_ERROR && !wanted(f))
    {
        ULONG count = 1;
        f->rc = DosFindNext(f->handle, &f->buffer, sizeof f->buffer, &count);
    }
}

// True when dir names a root ("\", "/", "C:\", "C:/"), or nothing at all.
bool is_root(const char* dir)
{
    size_t len = std::strlen(dir);
    if ((len == 1 || len == 3) && (dir[len - 1] == '\\' || dir[len - 1] == '/'))
        return true;
    // Catches spellings the length test misses: a path whose translated form is empty or consists
    // of slashes alone also counts as a root.
    std::string t = PlatPathTranslate(dir);
    return t.find_first_not_of('/') == std::string::npos;
}

// A symbolic link: removed as an entry, never followed.
bool is_link(const std::string& path)
{
    struct stat st;
    // lstat looks at the link itself, where stat would describe its target. A path that cannot be
    // examined counts as not being a link.
    return lstat(PlatPathResolve(path.c_str()).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool is_dir(const char* path)
{
    FILESTATUS3 st;
    return DosQueryPathInfo(path, FIL_STANDARD, &st, sizeof st) == NO_ERROR && (st.attrFile & FILE_DIRECTORY);
}

// Calls fn(name, attributes) for every entry of "dir\pattern" that attr lets through.
template <class Fn>
APIRET for_each_entry(const char* dir, const char* pattern, ULONG attr, Fn fn)
{
    std::string pattern_path = std::string(dir) + "\\" + pattern;
    HDIR h = HDIR_CREATE;
    FILEFINDBUF3 buf;
    ULONG count = 1;
    APIRET rc = DosFindFirst(pattern_path.c_str(), &h, attr, &buf, sizeof buf, &count, FIL_STANDARD);
    if (rc != NO_ERROR)
        return rc;
    while (rc == NO_ERROR)
    {
        fn(buf.achName, buf.attrFile);
        // The count is both input and output of the find calls, so it is set back to one before
        // each of them.
        count = 1;
        rc = DosFindNext(h, &buf, sizeof buf, &count);
    }
    DosFindClose(h);
    // Running out of entries is the normal end of the loop and becomes NO_ERROR. An error from the
    // first search was already returned unchanged, with no handle to close.
    return rc == ERROR_NO_MORE_FILES ? NO_ERROR : rc;
}

// Normalised for comparison: one separator kind, no trailing separators, lower case.
std::string path_key(const char* p)
{
    // Null becomes an empty key. As an example, "C:\Temp\" and "c:/temp" both give "c:/temp".
    std::string s = p ? p : "";
    for (char& c : s)
        c = c == '\\' ? '/' : (char)std::tolower((unsigned char)c);
    // The size test keeps a lone "/" from shrinking to an empty string.
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Listings

FileDirFind* FileDirFindFirst(FileDirFind** out, const char* dir, const char* suffix, int flags)
{
    // Cleared first, so that the caller's pointer is null on every failure path below.
    if (out)
        *out = nullptr;
    if (!dir)
        return nullptr;
    if (flags == 0)
        flags = FDF_FILES;
    // Zeroed memory matters here: FileDirFindClose may run on a half-built record and then frees
    // null strings harmlessly.
    auto* f = static_cast<FileDirFind*>(std::calloc(1, sizeof(FileDirFind)));
    if (!f)
    {
        log_alloc_error("FileDirFindFirst", (unsigned)sizeof(FileDirFind));
        return nullptr;
    }
    f->handle = HDIR_CREATE;
    f->flags = flags;
    f->dir = strdup(dir);
    f->suffix = strdup(suffix ? suffix : "*");
    if (!f->dir || !f->suffix)
    {
        log_alloc_error("FileDirFindFirst", (unsigned)std::strlen(dir) + 1);
        FileDirFindClose(f);
        return nullptr;
    }
    f->attr = FILE_NORMAL | ((flags & FDF_DIRS) ? FILE_DIRECTORY : 0) | ((flags & FDF_READONLY) ? FILE_READONLY : 0);
    // The star comes before the suffix, so ".txt" searches for "dir\*.txt".
    std::string pattern_path = std::string(dir) + "\\*" + f->suffix;
    ULONG count = 1;
    f->rc = DosFindFirst(pattern_path.c_str(), &f->handle, f->attr, &f->buffer, sizeof f->buffer, &count, FIL_STANDARD);
    if (f->rc != NO_ERROR)
        f->handle = HDIR_CREATE; // nothing open
    skip_unwanted(f);
    // Reached when the search failed, and also when entries existed but none was wanted. A
    // non-null result therefore guarantees at least one name for FileDirFindNext.
    if (f->rc != NO_ERROR)
    {
        FileDirFindClose(f);
        return nullptr;
    }
    if (out)
        *out = f;
    return f;
}

// Copies the name fetched earlier and then looks ahead. Reaching the end during that look-ahead
// does not spoil the current result; the stored rc makes the next call return null.
char* FileDirFindNext(FileDirFind* find, char* buf, size_t size)
{
    if (!find || find->rc != NO_ERROR || !buf || size == 0)
        return nullptr;
    size_t n = std::strlen(find->buffer.achName);
    // A long name is cut to fit: with size 13, a name of 20 characters yields its first 12 and the
    // terminator.
    if (n > size - 1)
        n = size - 1;
    std::memcpy(buf, find->buffer.achName, n);
    buf[n] = 0;
    ULONG count = 1;
    find->rc = DosFindNext(find->handle, &find->buffer, sizeof find->buffer, &count);
    skip_unwanted(find);
    return buf;
}

void FileDirFindClose(FileDirFind* find)
{
    if (!find)
        return;
    // HDIR_CREATE marks a record without an open search, so a failed first find is not closed.
    if (find->handle != HDIR_CREATE)
        DosFindClose(find->handle);
    std::free(find->dir);
    std::free(find->suffix);
    std::free(find);
}

// An empty vector stands for a failed search as well as for no match. Read-only files are left
// out, because FDF_READONLY is not passed.
std::vector<std::string> FileDirListFiles(const char* dir, const char* suffix)
{
    std::vector<std::string> names;
    FileDirFind* find = nullptr;
    if (!FileDirFindFirst(&find, dir, suffix, FDF_FILES))
        return names;
    char buf[CCHMAXPATH];
    while (FileDirFindNext(find, buf, sizeof buf))
        names.emplace_back(buf);
    FileDirFindClose(find);
    return names;
}

// ---------------------------------------------------------------------------------------------
// Creation

int UtilsMkDir(const char* path)
{
    if (!path || !*path)
        return ENOENT;
    std::string p = path;
    for (char& c : p)
        if (c == '\\')
            c = '/';
    // "C:/" keeps its separator, since "C:" alone would mean the current directory of that drive.
    while (p.size() > 1 && p.back() == '/' && !(p.size() == 3 && p[1] == ':'))
        p.pop_back();
    // The search for separators starts behind the root, so that the root itself is not taken for a
    // level to create.
    size_t start = 0;
    if (p.size() >= 3 && std::isalpha((unsigned char)p[0]) && p[1] == ':' && p[2] == '/')
        start = 3;
    else if (p[0] == '/')
        start = 1;
    for (size_t i = p.find('/', start); i != std::string::npos; i = p.find('/', i + 1))
    {
        // Here i is at least 1: a leading slash moved start to 1, and otherwise the first
        // character is no slash.
        if (p[i - 1] == '/')
            continue; // a doubled separator
        std::string prefix = p.substr(0, i);
        int e = PlatMkdir(prefix.c_str(), false);
        // Existing parent levels are expected, so EEXIST is passed over here. For the final level
        // below it is returned to the caller.
        if (e && e != EEXIST)
        {
            log_vwrite(1, 5, "UtilsMkDir: Failed to create [%s] of [%s]", prefix.c_str(), p.c_str());
            return e;
        }
    }
    return PlatMkdir(p.c_str(), false);
}

// Returns 1 when the directory exists or was created, and 0 for an empty path, a refusal or a
// failed creation.
int FileDirAskCreateDir(const char* path)
{
    if (!path || !*path)
        return 0;
    if (is_dir(path))
        return 1;
    char text[600];
    std::snprintf(text, sizeof text, "The directory path [%s] does not exist.\nShould it be created?", path);
    if (!UtilsAskOkCancel(0, "Directory Test", text))
        return 0;
    return UtilsMkDir(path) == 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Emptying and removal

int filedir_empty_dir(const char* dir, const char* pattern)
{
    if (!dir)
        return 0;
    if (is_root(dir))
    {
        log_vwrite(1, 4, "filedir_empty_dir: dir [%s] appears to be a root directory. Erasing it could be bad.", dir);
        return 0;
    }
    int removed = 0;
    for_each_entry(dir, pattern ? pattern : "*.*", FILE_NORMAL, [&](const char* name, ULONG attr) {
        // Tested per entry, so protected files and subdirectories stay whatever the search
        // delivers.
        if (attr & (FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY))
            return;
        std::string path = std::string(dir) + "\\" + name;
        if (DosDelete(path.c_str()) == NO_ERROR)
            removed++;
    });
    return removed;
}

int FileDirEmptyDir(const char* dir, const char* pattern)
{
    return filedir_empty_dir(dir, pattern);
}

int FileDirEmptyDirAll(const char* dir)
{
    return filedir_empty_dir(dir, "*.*");
}

// The pattern selects subdirectories at this level only; whatever lies below a selected one goes
// entirely, through FileDirRemoveDir.
void filedir_remove_subdirs(const char* dir, const char* pattern)
{
    if (!dir)
        return;
    for_each_entry(dir, pattern ? pattern : "*.*", FILE_DIRECTORY | FILE_HIDDEN | FILE_SYSTEM, [&](const char* name, ULONG attr) {
        // Following "." would recurse into the same directory without end, and ".." would climb
        // into the parent.
        if (!(attr & FILE_DIRECTORY) || is_dot_entry(name))
            return;
        std::string path = std::string(dir) + "\\" + name;
        if (is_link(path))
            DosDelete(path.c_str());
        else
            FileDirRemoveDir(path.c_str());
    });
}

// Failures on single entries are not reported one by one. They show in the result of the final
// DosDeleteDir, which cannot remove a directory that still has contents.
APIRET FileDirRemoveDir(const char* dir)
{
    if (!dir || !*dir)
        return ERROR_INVALID_PARAMETER;
    if (is_root(dir))
    {
        log_vwrite(1, 4, "FileDirRemoveDir: dir [%s] appears to be a root directory. Erasing it could be bad.", dir);
        return ERROR_ACCESS_DENIED;
    }
    std::string self = dir;
    // Must come before the listing, which would otherwise run through the link and delete the
    // target's files.
    if (is_link(self))
        return DosDelete(dir);
    // Every file goes, hidden and read-only ones too, so that the directory itself can go.
    for_each_entry(dir, "*.*", FILE_HIDDEN | FILE_SYSTEM | FILE_READONLY, [&](const char* name, ULONG attr) {
        if (attr & FILE_DIRECTORY)
            return;
        DosDelete((self + "\\" + name).c_str());
    });
    filedir_remove_subdirs(dir);
    return DosDeleteDir(dir);
}

// ---------------------------------------------------------------------------------------------
// Temporary directory

namespace {

// True when path does not exist, or is a folder (not a link) owned by this user.
bool private_dir_or_missing(const std::string& path)
{
    struct stat st;
    // Only a path known to be absent passes as missing. Any other error, such as a denied lookup,
    // makes the folder unacceptable.
    if (lstat(PlatPathResolve(path.c_str()).c_str(), &st) != 0)
        return errno == ENOENT;
    return S_ISDIR(st.st_mode) && st.st_uid == getuid();
}

} // namespace

// Returns 1 when the temporary directory is in place. The mail store's directory should be set
// beforehand, as without it the fallback is "temp" relative to the current directory.
int FileDirTempDirInit()
{
    const char* store = filedir_kind_dir(FDK_MAILSTORE, nullptr);
    std::string fallback = store && *store ? std::string(store) + "\\temp" : std::string("temp");
    std::string temp = fallback;
    const char* configured = g_global.path_temp_dir;
    // A configured folder gets a subfolder of its own, so the emptying below leaves the other
    // files in it alone. The fallback itself is used directly, even if configured with different
    // case or a trailing separator.
    if (configured[0] && path_key(configured) != path_key(fallback.c_str()))
        temp = std::string(configured) + "\\crv-tmp";
    // The folder is emptied at once: it must be a real folder of this user (never a link
    // planted in its place), and it is kept private.
    if (!private_dir_or_missing(temp))
    {
        log_vwrite(1, 4, "FileDirTempDirInit: [%s] is not a private folder of this user. Using [%s]", temp.c_str(),
                   fallback.c_str());
        temp = fallback;
        // With neither candidate acceptable, FDK_TEMP is not changed and nothing is emptied.
        if (!private_dir_or_missing(temp))
            return 0;
    }
    FileDirSetKindDir(FDK_TEMP, temp.c_str());
    FileDirEmptyDirAll(temp.c_str());
    // The result is not needed: EEXIST is usual here, and the closing is_dir test decides.
    UtilsMkDir(temp.c_str());
    chmod(PlatPathResolve(temp.c_str()).c_str(), 0700);
    return is_dir(temp.c_str()) ? 1 : 0;
}
