// Modules: the client's DLL names mapped to shared libraries, loaded with dlopen.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/dos_internal.h"
#include "platform/handle_table.h"

namespace {

// A module of the platform's own that stands for a DLL: whether it works here, and its entries.
struct BuiltinModule
{
    bool (*available)();
    void* (*entry)(const char* name);
};

const BuiltinModule kWavePlayer = {plat_wave_player_available, plat_wave_player_entry};

// A DLL name of the client and what stands for it here. lib == nullptr and no builtin: nothing.
struct ModuleMapEntry
{
    const char* name;
    const char* lib;
    const char* what; // for the "not available" line; nullptr: the caller reports it
    const BuiltinModule* builtin = nullptr;
};

bool is_builtin(const void* dl)
{
    return dl == &kWavePlayer;
}

const ModuleMapEntry kModuleMap[] = {
    {"zlib.dll", "libz.so.1", nullptr},
    {"zlib", "libz.so.1", nullptr},
    {"mciapi.dll", nullptr, "wave file player", &kWavePlayer},
    {"mciapi", nullptr, "wave file player", &kWavePlayer},
    // The client logs its absence at every start.
    {"exceptq.dll", nullptr, nullptr},
    {"exceptq", nullptr, nullptr},
};

bool iequals(const std::string& a, const char* b)
{
    size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; i++)
        if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i]))
            return false;
    return true;
}

bool iends_with(const std::string& s, const char* suffix)
{
    size_t n = std::strlen(suffix);
    return s.size() >= n && iequals(s.substr(s.size() - n), suffix);
}

std::string lower(std::string s)
{
    for (char& c : s)
        c = (char)std::tolower((unsigned char)c);
    return s;
}

const ModuleMapEntry* map_lookup(const std::string& name)
{
    for (const auto& e : kModuleMap)
        if (iequals(name, e.name))
            return &e;
    return nullptr;
}

bool is_path(const std::string& name)
{
    return name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
           (name.size() >= 2 && std::isalpha((unsigned char)name[0]) && name[1] == ':');
}

// "C:\dir\x.dll" -> "/dir/x.dll"; "dir\x.dll" -> "dir/x.dll".
std::string translate_path(std::string p)
{
    if (p.size() >= 2 && std::isalpha((unsigned char)p[0]) && p[1] == ':')
        p.erase(0, 2);
    for (char& c : p)
        if (c == '\\')
            c = '/';
    return p;
}

// Says once per module that it does not exist on this system.
void report_unavailable(const ModuleMapEntry& e)
{
    if (!e.what)
        return;
    static std::mutex m;
    static std::set<std::string>* told = new std::set<std::string>;
    std::string key = lower(e.name);
    if (iends_with(key, ".dll"))
        key.resize(key.size() - 4);
    {
        std::lock_guard<std::mutex> g(m);
        if (!told->insert(key).second)
            return;
    }
    std::string line = std::string(program_invocation_short_name) + ": module " + key + " (" + e.what + ") is not available on this system\n";
    ssize_t n = write(STDERR_FILENO, line.data(), line.size());
    (void)n;
}

struct ModTable
{
    std::mutex m;
    PlatHandleTable<void*> dls{PLAT_HANDLE_MODULE}; // the dlopen handles
};

ModTable& mod_table()
{
    static ModTable* t = new ModTable;
    return *t;
}

HMODULE mod_add(void* dl)
{
    ModTable& t = mod_table();
    std::lock_guard<std::mutex> g(t.m);
    return t.dls.add(dl);
}

// The dlopen handle of a module handle, nullptr when it is not a live one.
void* mod_get(HMODULE h)
{
    ModTable& t = mod_table();
    std::lock_guard<std::mutex> g(t.m);
    void** dl = t.dls.get(h);
    return dl ? *dl : nullptr;
}

void set_failname(char* failname, ULONG len, const std::string& name)
{
    if (!failname || len == 0)
        return;
    size_t n = name.size() < len - 1 ? name.size() : len - 1;
    std::memcpy(failname, name.data(), n);
    failname[n] = '\0';
}

void* try_open(const std::string& lib)
{
    return dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
}

// The library names to try for a DLL name outside the map: "foo.dll" or "foo" ->
// "libfoo.so", "foo.so" (as written, then in lower case).
std::vector<std::string> candidates(const std::string& name)
{
    std::vector<std::string> out;
    if (iends_with(name, ".so") || name.find(".so.") != std::string::npos)
    {
        out.push_back(name);
        return out;
    }
    std::string base = iends_with(name, ".dll") ? name.substr(0, name.size() - 4) : name;
    for (const std::string& b : {base, lower(base)})
        for (const std::string& c : {"lib" + b + ".so", b + ".so"})
            if (std::find(out.begin(), out.end(), c) == out.end())
                out.push_back(c);
    return out;
}

// Loads a module name that is not a path. ERROR_MOD_NOT_FOUND when nothing stands for it.
APIRET load_by_name(const std::string& name, void** dl)
{
    if (const ModuleMapEntry* e = map_lookup(name))
    {
        if (e->builtin && e->builtin->available())
        {
            *dl = const_cast<BuiltinModule*>(e->builtin);
            return NO_ERROR;
        }
        if (!e->lib)
        {
            report_unavailable(*e);
            return ERROR_MOD_NOT_FOUND;
        }
        *dl = try_open(e->lib);
        return *dl ? NO_ERROR : ERROR_MOD_NOT_FOUND;
    }
    for (const std::string& c : candidates(name))
        if ((*dl = try_open(c)) != nullptr)
            return NO_ERROR;
    return ERROR_MOD_NOT_FOUND;
}

bool copy_out(const std::string& s, ULONG len, char* buf)
{
    if (s.size() + 1 > len)
        return false;
    std::memcpy(buf, s.c_str(), s.size() + 1);
    return true;
}

} // namespace

APIRET DosLoadModule(char* failname, ULONG failname_len, PCSZ name, HMODULE* hmod)
{
    if (failname && failname_len)
        failname[0] = '\0';
    if (!name || !*name || !hmod)
        return ERROR_INVALID_PARAMETER;
    *hmod = 0;
    std::string n = name;
    void* dl = nullptr;
    APIRET rc;
    if (is_path(n))
    {
        std::string p = translate_path(n);
        dl = try_open(p);
        rc = dl ? NO_ERROR : ERROR_MOD_NOT_FOUND;
        // A DLL of the client looked for beside the program: what stands for it, if anything.
        if (!dl)
        {
            std::string base = p.substr(p.rfind('/') + 1);
            if (map_lookup(base))
                rc = load_by_name(base, &dl);
        }
    }
    else
        rc = load_by_name(n, &dl);
    if (rc != NO_ERROR)
    {
        set_failname(failname, failname_len, n);
        return rc;
    }
    HMODULE h = mod_add(dl);
    if (!h)
    {
        if (!is_builtin(dl))
            dlclose(dl);
        set_failname(failname, failname_len, n);
        return ERROR_TOO_MANY_HANDLES;
    }
    *hmod = h;
    return NO_ERROR;
}

APIRET DosFreeModule(HMODULE hmod)
{
    void* dl = nullptr;
    {
        ModTable& t = mod_table();
        std::lock_guard<std::mutex> g(t.m);
        if (!t.dls.remove(hmod, &dl))
            return ERROR_INVALID_HANDLE;
    }
    if (!is_builtin(dl))
        dlclose(dl);
    return NO_ERROR;
}

APIRET DosQueryProcAddr(HMODULE hmod, ULONG ordinal, PCSZ name, void** pfn)
{
    (void)ordinal; // Linux libraries have no entry ordinals
    if (!pfn)
        return ERROR_INVALID_PARAMETER;
    *pfn = nullptr;
    void* dl = mod_get(hmod);
    if (!dl)
        return ERROR_INVALID_HANDLE;
    if (!name || !*name)
        return ERROR_PROC_NOT_FOUND;
    if (is_builtin(dl))
    {
        void* e = static_cast<const BuiltinModule*>(dl)->entry(name);
        if (!e)
            return ERROR_PROC_NOT_FOUND;
        *pfn = e;
        return NO_ERROR;
    }
    dlerror();
    void* p = dlsym(dl, name);
    if (!p && name[0] == '_' && name[1])
        p = dlsym(dl, name + 1);
    if (!p)
        return ERROR_PROC_NOT_FOUND;
    *pfn = p;
    return NO_ERROR;
}

APIRET DosQueryModuleName(HMODULE hmod, ULONG len, char* buf)
{
    if (!buf || len == 0)
        return ERROR_INVALID_PARAMETER;
    std::string path;
    if (hmod == 0)
    {
        std::vector<char> b(4096);
        ssize_t n = readlink("/proc/self/exe", b.data(), b.size());
        if (n <= 0 || (size_t)n >= b.size())
            return ERROR_INVALID_FUNCTION;
        path.assign(b.data(), (size_t)n);
    }
    else
    {
        ModTable& t = mod_table();
        std::lock_guard<std::mutex> g(t.m);
        void** dl = t.dls.get(hmod);
        if (!dl)
            return ERROR_INVALID_HANDLE;
        if (is_builtin(*dl))
            return ERROR_INVALID_HANDLE; // no file stands for it
        struct link_map* lm = nullptr;
        if (dlinfo(*dl, RTLD_DI_LINKMAP, &lm) != 0 || !lm || !lm->l_name)
            return ERROR_INVALID_HANDLE;
        path = lm->l_name;
    }
    return copy_out(path, len, buf) ? NO_ERROR : ERROR_BUFFER_OVERFLOW;
}
