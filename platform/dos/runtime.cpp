// The per-user runtime folder that holds sockets, shared-memory files and lock files.
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>

#include "platform/dos/dos_internal.h"

namespace {

// The folder exists, is a real folder of ours and no one else may enter it.
bool usable_dir(const std::string& dir)
{
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
        return false;
    if ((st.st_mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0)
        return false;
    return true;
}

std::string find_runtime_dir()
{
    // CORVEL_RUNTIME_DIR names the folder itself (tests keep their objects apart with it).
    if (const char* own = getenv("CORVEL_RUNTIME_DIR"); own && *own)
        return usable_dir(own) ? std::string(own) : std::string();
    if (const char* xdg = getenv("XDG_RUNTIME_DIR"); xdg && *xdg)
    {
        struct stat st;
        if (stat(xdg, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid())
        {
            std::string dir = std::string(xdg) + "/corvel";
            if (usable_dir(dir))
                return dir;
        }
    }
    std::string dir = "/tmp/corvel-" + std::to_string(getuid());
    return usable_dir(dir) ? dir : std::string();
}

} // namespace

std::string PlatRuntimeDir()
{
    static std::mutex m;
    static std::string cached;
    static std::string cached_for;
    std::lock_guard<std::mutex> g(m);
    const char* own = getenv("CORVEL_RUNTIME_DIR");
    std::string key = own ? own : "";
    if (cached.empty() || key != cached_for)
    {
        cached = find_runtime_dir();
        cached_for = key;
    }
    return cached;
}

std::string PlatRuntimePath(const char* kind, const char* name)
{
    std::string dir = PlatRuntimeDir();
    if (dir.empty())
        return std::string();
    // FNV-1a over the name without regard to case or kind of slash.
    uint64_t h = 1469598103934665603ULL;
    for (const char* p = name ? name : ""; *p; p++)
    {
        unsigned char c = (unsigned char)*p;
        if (c == '/')
            c = '\\';
        c = (unsigned char)std::tolower(c);
        h ^= c;
        h *= 1099511628211ULL;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%016llx", (unsigned long long)h);
    return dir + "/" + (kind ? kind : "obj") + "-" + buf;
}
