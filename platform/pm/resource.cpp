// The resource folder and the lookup of resource files.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/pm/pm_internal.h"
#include "platform/pm/pm_resource.h"

namespace fs = std::filesystem;

namespace {

// Returns an empty string if the link cannot be read. readlink writes no terminator, so one byte
// is kept free for it.
std::string exe_dir()
{
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return "";
    buf[n] = 0;
    return fs::path(buf).parent_path().string();
}

} // namespace

// Folders in order of search; the first that has the file wins. A set CORVEL_RESOURCE_DIR replaces
// all others. For a program in /opt/app/bin the list is /opt/app/bin/resources,
// /opt/app/share/corvel/resources, /opt/app/resources, /opt/resources, /resources.
std::vector<std::string> pm_resource_dirs()
{
    const char* env = getenv("CORVEL_RESOURCE_DIR");
    if (env && *env)
        return {env};
    std::vector<std::string> out;
    std::string exe = exe_dir();
    if (exe.empty())
        return out;
    fs::path d(exe);
    out.push_back((d / "resources").string());
    out.push_back((d.parent_path() / "share" / "corvel" / "resources").string());
    for (fs::path p = d.parent_path(); !p.empty(); p = p.parent_path())
    {
        out.push_back((p / "resources").string());
        // The parent of the root is the root itself, so the loop would not end without this.
        if (p == p.root_path())
            break;
    }
#if defined(CORVEL_BUILD_DIR) && defined(CORVEL_SOURCE_RESOURCES)
    // A build tree outside the source tree: its programs use the tree they were built from.
    std::string build = CORVEL_BUILD_DIR;
    // The next character must be a slash, so /b/build does not match /b/build2.
    if (exe.compare(0, build.size(), build) == 0 && (exe.size() == build.size() || exe[build.size()] == '/'))
        out.push_back(CORVEL_SOURCE_RESOURCES);
#endif
    return out;
}

std::string pm_resource_path(const char* kind, ULONG id, const char* ext)
{
    if (!kind || !*kind)
        return "";
    std::string name = std::to_string(id) + (ext ? ext : "");
    for (const std::string& dir : pm_resource_dirs())
    {
        std::error_code ec;
        fs::path p = fs::path(dir) / kind / name;
        // With ec an unreadable folder counts as not found and does not throw.
        if (fs::is_regular_file(p, ec))
            return p.string();
    }
    return "";
}

bool pm_resource_read(const char* kind, ULONG id, const char* ext, std::string* text, std::string* path)
{
    std::string p = pm_resource_path(kind, id, ext);
    // Set on failure too, and empty when no file was found; text is written only on success.
    if (path)
        *path = p;
    if (p.empty())
    {
        pm_set_error(PMERR_RESOURCE_NOT_FOUND);
        return false;
    }
    std::ifstream in(p, std::ios::binary);
    if (!in.is_open())
    {
        pm_set_error(PMERR_RESOURCE_NOT_FOUND);
        return false;
    }
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
    {
        pm_set_error(PMERR_RESOURCE_NOT_FOUND);
        return false;
    }
    if (text)
        *text = std::move(s);
    return true;
}
