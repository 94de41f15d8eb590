// Stored and typed paths to Linux paths; the current disk and folder.
#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dos/dos_internal.h"

namespace {

// Turns client paths into Linux paths in two stages: PlatPathTranslate rewrites separators, store
// root and drive letter as text alone, then PlatPathResolve searches the disk for names that
// differ only in case. The roots are shared by all threads under one mutex and read at each
// translation, so setting them affects later calls only. The Dos calls present the process's
// working folder as that of disk 3.
struct Roots
{
    std::mutex m;
    std::string store;     // current mail store, Linux form, no trailing "/"
    std::string old_store; // where stored paths put it: "/" separators, no trailing "/"
    std::array<std::string, 26> drive; // "" means "/"
};

Roots& roots()
{
    static Roots* r = new Roots;
    return *r;
}

char fold(char c)
{
    // ASCII letters only, so the bytes of a UTF-8 name must match exactly and the locale has no
    // influence.
    return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
}

bool ieq(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (fold(a[i]) != fold(b[i]))
            return false;
    return true;
}

std::string slashes(const char* p)
{
    std::string s(p);
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

// Drops trailing separators, keeping a lone root.
void strip_trailing(std::string& s)
{
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
}

// When path (already with "/" separators) lies at or below root (compared without regard to case),
// stores what follows the root (beginning with "/" or empty) in rest.
bool below(const std::string& path, const std::string& root, std::string* rest)
{
    // An empty root matches nothing, so an unset old store turns the store mapping off.
    if (root.empty() || path.size() < root.size() || !ieq(path.substr(0, root.size()), root))
        return false;
    // The match must end at a component boundary: with root "/mail", "/mail/in" leaves "/in" but
    // "/mailbox" is refused.
    if (path.size() > root.size() && path[root.size()] != '/' && root != "/")
        return false;
    *rest = path.substr(root.size());
    return true;
}

bool exists(const std::string& p)
{
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return lstat(p.c_str(), &st) == 0;
}

// The name in folder dir that equals name without regard to case; the first in byte order when
// several do. "" when none.
std::string match_in(const std::string& dir, const std::string& name)
{
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d)
        return std::string();
    std::string best;
    while (struct dirent* e = readdir(d))
    {
        std::string n = e->d_name;
        // readdir has no fixed order; keeping the smallest name makes the choice repeatable,
        // "INBOX" before "Inbox".
        if (ieq(n, name) && (best.empty() || n < best))
            best = n;
    }
    closedir(d);
    return best;
}

} // namespace

void PlatPathSetStoreRoots(const char* current, const char* old)
{
    Roots& r = roots();
    std::lock_guard<std::mutex> g(r.m);
    r.store = current ? slashes(current) : std::string();
    strip_trailing(r.store);
    r.old_store = old ? slashes(old) : std::string();
    strip_trailing(r.old_store);
}

void PlatPathSetDriveRoot(char drive, const char* root)
{
    // 'C' and 'c' both give 2; anything but a letter falls outside 0 to 25 and is ignored.
    char d = (char)(fold(drive) - 'a');
    if (d < 0 || d >= 26)
        return;
    Roots& r = roots();
    std::lock_guard<std::mutex> g(r.m);
    r.drive[(size_t)d] = root ? slashes(root) : std::string();
    strip_trailing(r.drive[(size_t)d]);
}

std::string PlatPathTranslate(const char* path)
{
    if (!path)
        return std::string();
    std::string s = slashes(path);
    Roots& r = roots();
    std::lock_guard<std::mutex> g(r.m);
    std::string rest;
    // Tested before the drive letter, since the old store may begin with one: with old store
    // "C:/mail" and store "/srv/mail", "c:\MAIL\in" becomes "/srv/mail/in".
    if (!r.store.empty() && below(s, r.old_store, &rest))
        return r.store + rest;
    bool drive = s.size() >= 2 && s[1] == ':' && fold(s[0]) >= 'a' && fold(s[0]) <= 'z';
    if (drive && s.size() >= 3 && s[2] == '/')
    {
        std::string root = r.drive[(size_t)(fold(s[0]) - 'a')];
        size_t i = 2;
        while (i < s.size() && s[i] == '/')
            i++;
        std::string tail = s.substr(i);
        // Without a root for C, "C:\a\b" becomes "/a/b"; with root "/mnt/c" it becomes
        // "/mnt/c/a/b", and "C:\" alone gives "/mnt/c".
        if (root.empty() || root == "/")
            return "/" + tail;
        return tail.empty() ? root : root + "/" + tail;
    }
    if (drive)
        return s.substr(2); // "X:name": relative to the current folder
    return s;
}

// A component without a match stays as written, so the result may name something that does not
// exist and the caller must still handle that.
std::string PlatPathResolve(const char* path)
{
    std::string p = PlatPathTranslate(path);
    if (p.empty() || exists(p))
        return p;
    // Walk the components, matching each missing one in its folder.
    std::string out;
    size_t i = 0;
    while (i < p.size() && p[i] == '/')
        out += p[i++];
    bool matching = true;
    while (i < p.size())
    {
        size_t j = p.find('/', i);
        if (j == std::string::npos)
            j = p.size();
        std::string comp = p.substr(i, j - i);
        std::string cand = out + comp;
        if (matching && !comp.empty() && comp != "." && comp != ".." && !exists(cand))
        {
            // Here out is empty, meaning the current folder, or ends with its separator, so the
            // matched name can be appended directly.
            std::string m = match_in(out, comp);
            if (!m.empty())
                cand = out + m;
            else
                matching = false; // nothing below a missing folder can match
        }
        out = cand;
        // Keep the separators as written (a trailing "/" too).
        while (j < p.size() && p[j] == '/')
            out += p[j++];
        i = j;
    }
    return out;
}

// For a name about to be created: only the folder is matched on disk, and the last component keeps
// its case. With "/mail" on disk, "/MAIL/New.txt" gives "/mail/New.txt".
std::string PlatPathResolveNew(const char* path)
{
    std::string p = PlatPathTranslate(path);
    size_t slash = p.find_last_of('/');
    if (slash == std::string::npos)
        return p;
    if (slash == 0)
        return p;
    return PlatPathResolve(p.substr(0, slash).c_str()) + p.substr(slash);
}

APIRET DosQueryCurrentDisk(ULONG* disk, ULONG* logical)
{
    if (!disk)
        return ERROR_INVALID_PARAMETER;
    *disk = 3;
    if (logical)
    {
        // Bit 0 is drive A, so C is bit 2 and is reported even without a root; a root for D adds
        // bit 3, giving 0xC.
        ULONG map = 1UL << 2;
        Roots& r = roots();
        std::lock_guard<std::mutex> g(r.m);
        for (size_t d = 0; d < 26; d++)
            if (!r.drive[d].empty())
                map |= 1UL << d;
        *logical = map;
    }
    return NO_ERROR;
}

APIRET DosQueryCurrentDir(ULONG disk, char* buf, ULONG* len)
{
    if (!len)
        return ERROR_INVALID_PARAMETER;
    // Disk 0 means the current one, which is the same as 3 here.
    if (disk != 0 && disk != 3)
        return ERROR_INVALID_DRIVE;
    std::vector<char> cwd(4096);
    while (!getcwd(cwd.data(), cwd.size()))
    {
        if (errno != ERANGE)
            return plat_errno_to_rc(errno);
        cwd.resize(cwd.size() * 2);
    }
    const char* rel = cwd.data();
    while (*rel == '/')
        rel++;
    // The leading "/" is left out and the final NUL counted: "/home/u" gives "home/u" and 7, the
    // root gives "" and 1.
    ULONG need = (ULONG)std::strlen(rel) + 1;
    // A null buffer or a short one still gets the needed size in len, so the caller can retry with
    // enough room.
    if (!buf || *len < need)
    {
        *len = need;
        return ERROR_BUFFER_OVERFLOW;
    }
    std::memcpy(buf, rel, need);
    *len = need;
    return NO_ERROR;
}

APIRET DosSetCurrentDir(PCSZ dir)
{
    if (!dir || !*dir)
        return ERROR_INVALID_PARAMETER;
    std::string p = PlatPathResolve(dir);
    // The working folder belongs to the process, so this changes what relative paths mean in every
    // thread.
    if (chdir(p.c_str()) == 0)
        return NO_ERROR;
    int e = errno;
    return e == ENOENT ? ERROR_PATH_NOT_FOUND : plat_errno_to_rc(e);
}
