// Paths by directory kind and small path-text helpers.
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/filedir.h"
#include "core/log.h"

namespace {

// Program-wide kinds 1 to 9. Replaced values are kept (in g_kind_texts): readers may still
// hold the old pointer.
std::atomic<const char*> g_kind_dirs[10];
// Serialises the writers in FileDirSetKindDir; readers load the atomic pointers without it.
std::mutex g_kind_mutex;
// Allocated with new and not deleted, so the texts outlive static destruction at program exit.
std::vector<std::unique_ptr<char[]>>* g_kind_texts = new std::vector<std::unique_ptr<char[]>>;
std::atomic<FileDirAcctDirFn> g_acct_dir_fn{nullptr};

bool is_absolute(const char* name)
{
    if (name[0] == '\\' || name[0] == '/')
        return true;
    // A drive letter without a separator, as in "C:name", is treated as relative. The tests stop
    // at the first mismatch and so do not read past the terminator.
    return std::isalpha((unsigned char)name[0]) && name[1] == ':' && (name[2] == '\\' || name[2] == '/');
}

// An absolute name wins over kind and subdir. With "C:\Mail" as the directory, "in" and "a.txt"
// give "C:\Mail\in\a.txt"; a missing directory is simply left out.
std::string make_path(FileDirKind kind, const AcctRecord* acct, const char* subdir, const char* name)
{
    if (!name)
        name = "";
    if (is_absolute(name))
        return name;
    std::string out;
    if (const char* dir = filedir_kind_dir(kind, acct); dir && *dir)
        out.append(dir).append("\\");
    if (subdir && *subdir)
        out.append(subdir).append("\\");
    return out.append(name);
}

// The copy comes from malloc, so the caller of FileDirMakePath releases it with free.
char* heap_copy(const std::string& s, const char* tag)
{
    char* p = static_cast<char*>(std::malloc(s.size() + 1));
    if (!p)
    {
        log_alloc_error(tag, (unsigned)(s.size() + 1));
        return nullptr;
    }
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

} // namespace

void FileDirSetKindDir(FileDirKind kind, const char* dir)
{
    // Also keeps the kind within the bounds of g_kind_dirs.
    if (kind < FDK_EXE || kind > FDK_ICONS)
        return;
    std::lock_guard<std::mutex> g(g_kind_mutex);
    const char* now = g_kind_dirs[kind].load();
    if (!dir || !*dir)
    {
        g_kind_dirs[kind].store(nullptr);
        return;
    }
    // Setting the same text again keeps the current pointer and adds nothing to the kept list.
    if (now && std::strcmp(now, dir) == 0)
        return;
    size_t n = std::strlen(dir) + 1;
    auto copy = std::make_unique<char[]>(n);
    std::memcpy(copy.get(), dir, n);
    g_kind_dirs[kind].store(copy.get());
    g_kind_texts->push_back(std::move(copy));
}

void FileDirSetAcctDirFn(FileDirAcctDirFn fn)
{
    g_acct_dir_fn.store(fn);
}

// Account kinds need both an account and a registered callback; otherwise the result is null,
// which make_path treats as no directory.
const char* filedir_kind_dir(FileDirKind kind, const AcctRecord* acct)
{
    if (kind >= FDK_EXE && kind <= FDK_ICONS)
        return g_kind_dirs[kind].load();
    if (kind >= FDK_ACCT_BACKUPS && kind <= FDK_ACCT_ICON && acct)
    {
        FileDirAcctDirFn fn = g_acct_dir_fn.load();
        return fn ? fn(acct, kind) : nullptr;
    }
    return nullptr;
}

char* FileDirMakePath(FileDirKind kind, const AcctRecord* acct, const char* subdir, const char* name)
{
    return heap_copy(make_path(kind, acct, subdir, name), "FileDirMakePath");
}

char* FileDirMakePathBuf(FileDirKind kind, const AcctRecord* acct, char* buf, size_t size, const char* name)
{
    if (!buf || size == 0)
        return buf;
    std::string p = make_path(kind, acct, nullptr, name);
    // A path that does not fit is cut without notice, leaving room for the terminator.
    size_t n = p.size() < size - 1 ? p.size() : size - 1;
    std::memcpy(buf, p.data(), n);
    buf[n] = 0;
    return buf;
}

// The last backslash decides if there is one; slashes are searched only without it. A trailing
// separator gives an empty name.
const char* FileDirFileName(const char* path)
{
    if (!path)
        return path;
    if (const char* b = std::strrchr(path, '\\'))
        return b + 1;
    if (const char* s = std::strrchr(path, '/'))
        return s + 1;
    return path;
}

char* FileDirFileName(char* path)
{
    return const_cast<char*>(FileDirFileName(static_cast<const char*>(path)));
}

// Works in place. The length is written only when a conversion ran, so a null text or another
// slash character leaves it untouched.
char* FileDirConvertSlashes(char* text, char slash, int* length)
{
    if (!text || (slash != '/' && slash != '\\'))
        return text;
    char from = slash == '/' ? '\\' : '/';
    int n = 0;
    for (char* p = text; *p; p++, n++)
        if (*p == from)
            *p = slash;
    if (length)
        *length = n;
    return text;
}

int FileDirValidNameChar(int byte)
{
    // A negative char value maps to its byte, for example -28 to 0xE4.
    unsigned char c = (unsigned char)byte;
    if (c >= 0x80)
        return c != 0xFF;
    // Zero must be turned away here, because strchr would find it as the terminator of the list
    // below.
    if (c < 0x20 || c == 0x7F)
        return 0;
    return std::strchr("\"*+,./:;<=>?[]|~\\`", c) == nullptr;
}
