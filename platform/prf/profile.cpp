// Binary profile files: the format, the shared in-memory profiles and the Prf calls.
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "platform/dos/dos.h"
#include "platform/handle_table.h"
#include "platform/prf/prf_internal.h"

namespace {

// Layout (little-endian, offsets from the start of the file).
constexpr uint32_t kSignature = 0xFFFFFFFFu;
// The three sizes are the fixed parts of the layout. PlatProfileParse and PlatProfileImage address
// the fields by literal offsets within them, so a change here has to be carried into both.
constexpr size_t kHeaderSize = 20; // signature, first application, file size, 0, 0
constexpr size_t kAppSize = 20;    // next, first key, 0, name length x2, name offset
constexpr size_t kKeySize = 24;    // next, 0, name length x2, name offset, value length x2, value offset
// The stored length of a name counts its NUL, so a name has at most 65534 characters, while a
// value may use all 65535 bytes.
constexpr size_t kMaxLen = 0xFFFF;

// Built byte by byte, so the result depends neither on the machine's byte order nor on p being
// aligned; offsets in a profile may be odd.
uint32_t rd32(const uint8_t* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
uint16_t rd16(const uint8_t* p)
{
    return (uint16_t)(p[0] | p[1] << 8);
}
// Overwrites bytes that must already exist: the string is not grown. A v of 70 is stored as 46 00
// 00 00 in hex.
void wr32(std::string& s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        s[at + i] = (char)(v >> (8 * i));
}
void wr16(std::string& s, size_t at, uint16_t v)
{
    s[at] = (char)v;
    s[at + 1] = (char)(v >> 8);
}

// One per thread, so a failure in another thread cannot replace the reason between a call and its
// PrfLastError.
thread_local ULONG t_last_error = PRF_NO_ERROR;

// The constant result lets a BOOL call record its reason and return FALSE in one statement; ok()
// is the counterpart for success.
bool fail(ULONG err)
{
    t_last_error = err;
    return false;
}
bool ok()
{
    t_last_error = PRF_NO_ERROR;
    return true;
}

// What tells one version of a file from the next (every rewrite renames a new inode in).
struct FileId
{
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime = {};
    bool operator==(const FileId& o) const
    {
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec;
    }
};
FileId file_id(const struct stat& st)
{
    return FileId{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

bool valid_name(PCSZ name)
{
    return name && *name;
}

} // namespace

// m guards apps, on_disk and id; path is set before the profile is shared and then stays fixed, so
// PrfCloseProfile may read it under g_reg alone. Where both locks are held, g_reg is taken first,
// so code that holds m must not lock g_reg.
struct PrfProfile
{
    std::mutex m;
    std::string path; // canonical
    std::vector<PRFAPP> apps;
    bool on_disk = false; // apps are what the file identified by id holds
    FileId id;
};

// ---------------------------------------------------------------------------------------------
// Format

ULONG PlatProfileParse(const void* data, size_t size, std::vector<PRFAPP>* apps)
{
    // The result is cleared at once and filled only after the whole image has passed, so a caller
    // sees either every application kept or none.
    apps->clear();
    if (size == 0)
        return PRF_NO_ERROR;
    const uint8_t* b = static_cast<const uint8_t*>(data);
    if (size < kHeaderSize || rd32(b) != kSignature)
        return PRF_ERROR_BROKEN;
    // The size the header gives; bytes beyond it are not looked at, a file shorter is truncated.
    const uint64_t limit = rd32(b + 8);
    if (limit < kHeaderSize || limit > size)
        return PRF_ERROR_BROKEN;

    // Records, names and values never share bytes in a sound file, so together they fit in the
    // file; this bounds every walk and the memory taken. A record reached twice (a cycle, or two
    // chains joining) is refused as well.
    uint64_t budget = limit - kHeaderSize;
    // Application and key records share this one set, so an offset that serves as both is refused
    // too.
    std::unordered_set<uint32_t> seen;
    auto take = [&](uint64_t n) {
        if (n > budget)
            return false;
        budget -= n;
        return true;
    };
    // The sum is made in 64 bits: a 32-bit offset near the top plus a length would otherwise wrap
    // round and appear to lie inside.
    auto inside = [&](uint64_t off, uint64_t len) { return off >= kHeaderSize && off + len <= limit; };
    // A name as a view into the image, or nullopt when it does not fit.
    auto name_at = [&](const uint8_t* lens, uint32_t off) -> std::optional<std::string_view> {
        uint16_t len = rd16(lens);
        // The shortest name is one character and its NUL, hence 2. The range is checked before the
        // bytes are touched below.
        if (len != rd16(lens + 2) || len < 2 || !inside(off, len) || !take(len))
            return std::nullopt;
        const char* p = reinterpret_cast<const char*>(b) + off;
        if (p[len - 1] != 0 || std::memchr(p, 0, len - 1u) != nullptr)
            return std::nullopt;
        return std::string_view(p, len - 1u);
    };

    std::vector<PRFAPP> out;
    std::unordered_set<std::string_view> app_names;
    // Offset 0 ends a chain. It cannot be mistaken for a record, since inside() refuses everything
    // within the header.
    for (uint32_t a = rd32(b + 4); a != 0;)
    {
        // The order matters: the record must be known to lie in the file before any of its fields
        // is read.
        if (!inside(a, kAppSize) || !take(kAppSize) || !seen.insert(a).second)
            return PRF_ERROR_BROKEN;
        const uint8_t* ar = b + a;
        std::optional<std::string_view> app_name = name_at(ar + 12, rd32(ar + 16));
        if (!app_name)
            return PRF_ERROR_BROKEN;
        PRFAPP app;
        app.name = *app_name;
        // These views, like those in app_names, point into the caller's image, not into the
        // strings being built, so moving app into out does not disturb them.
        std::unordered_set<std::string_view> key_names;
        for (uint32_t k = rd32(ar + 4); k != 0;)
        {
            if (!inside(k, kKeySize) || !take(kKeySize) || !seen.insert(k).second)
                return PRF_ERROR_BROKEN;
            const uint8_t* kr = b + k;
            std::optional<std::string_view> key_name = name_at(kr + 8, rd32(kr + 12));
            if (!key_name)
                return PRF_ERROR_BROKEN;
            uint16_t vlen = rd16(kr + 16);
            uint32_t voff = rd32(kr + 20);
            // The offset of an empty value is not checked, because nothing is read through it; the
            // line that forms the value pointer uses 0 in its place.
            if (vlen != rd16(kr + 18) || (vlen > 0 && !inside(voff, vlen)) || !take(vlen))
                return PRF_ERROR_BROKEN;
            // A later key of the same name is one that a lookup never reaches.
            if (key_names.insert(*key_name).second)
            {
                const char* value = reinterpret_cast<const char*>(b) + (vlen ? voff : 0);
                app.keys.push_back(PRFKEY{std::string(*key_name), std::string(value, vlen)});
            }
            k = rd32(kr);
        }
        a = rd32(ar);
        // The name is entered only when the application has keys. A keyless "A" followed by an "A"
        // with keys therefore keeps the second one.
        if (!app.keys.empty() && app_names.insert(*app_name).second)
            out.push_back(std::move(app));
    }
    *apps = std::move(out);
    return PRF_NO_ERROR;
}

// Works in two passes: the first checks every name and length and adds up the size, the second
// fills a buffer of exactly that size without further checks. Both must skip the same applications
// and count the same bytes, or the second would write past the end. *out is left alone on failure.
ULONG PlatProfileImage(const std::vector<PRFAPP>& apps, std::string* out)
{
    // A NUL inside a name would be refused by PlatProfileParse, so such an image must not be made.
    auto bad_name = [](const std::string& n) { return n.empty() || n.find('\0') != std::string::npos; };
    uint64_t total = kHeaderSize;
    for (const PRFAPP& a : apps)
    {
        if (a.keys.empty())
            continue;
        if (bad_name(a.name))
            return PRF_ERROR_INVALID_PARAMETER;
        if (a.name.size() + 1 > kMaxLen)
            return PRF_ERROR_TOO_LONG;
        total += kAppSize + a.name.size() + 1;
        for (const PRFKEY& k : a.keys)
        {
            if (bad_name(k.name))
                return PRF_ERROR_INVALID_PARAMETER;
            if (k.name.size() + 1 > kMaxLen || k.value.size() > kMaxLen)
                return PRF_ERROR_TOO_LONG;
            total += kKeySize + k.name.size() + 1 + k.value.size();
        }
    }
    // Checked before the second pass, whose casts to 32 bits rely on it.
    if (total > UINT32_MAX)
        return PRF_ERROR_TOO_LONG;

    // The zero fill does real work: it supplies the NUL after each name, the reserved fields and
    // the 0 that ends each chain, none of which is written below.
    std::string s(total, '\0');
    wr32(s, 0, kSignature);
    wr32(s, 8, (uint32_t)total);
    // With application "A", key "K" and value "xy", the application record is at 20, its name at
    // 40, the key record at 42, its name at 66, the value at 68, and at ends on the total, 70.
    size_t at = kHeaderSize;
    // Starts at the header's first-application field. After each application it becomes that
    // record's own offset, whose first field is the next offset.
    size_t prev_app_link = 4; // where the offset of the next application goes
    for (const PRFAPP& a : apps)
    {
        if (a.keys.empty())
            continue;
        wr32(s, prev_app_link, (uint32_t)at);
        size_t rec = at;
        uint16_t nlen = (uint16_t)(a.name.size() + 1);
        wr16(s, rec + 12, nlen);
        wr16(s, rec + 14, nlen);
        wr32(s, rec + 16, (uint32_t)(rec + kAppSize));
        std::memcpy(&s[rec + kAppSize], a.name.data(), a.name.size());
        at = rec + kAppSize + nlen;
        // The first key is linked from the application record's second field, later ones from the
        // start of the key record before them.
        size_t prev_key_link = rec + 4;
        for (const PRFKEY& k : a.keys)
        {
            wr32(s, prev_key_link, (uint32_t)at);
            size_t kr = at;
            uint16_t klen = (uint16_t)(k.name.size() + 1);
            uint16_t vlen = (uint16_t)k.value.size();
            wr16(s, kr + 8, klen);
            wr16(s, kr + 10, klen);
            wr32(s, kr + 12, (uint32_t)(kr + kKeySize));
            std::memcpy(&s[kr + kKeySize], k.name.data(), k.name.size());
            size_t voff = kr + kKeySize + klen;
            wr16(s, kr + 16, vlen);
            wr16(s, kr + 18, vlen);
            wr32(s, kr + 20, (uint32_t)voff);
            if (vlen)
                std::memcpy(&s[voff], k.value.data(), vlen);
            at = voff + vlen;
            prev_key_link = kr;
        }
        prev_app_link = rec;
    }
    *out = std::move(s);
    return PRF_NO_ERROR;
}

// ---------------------------------------------------------------------------------------------
// Files

namespace {

// Lies outside the PRF_ERROR values so that refresh can tell a missing file from a failure;
// refresh turns it into success and it goes no further.
constexpr ULONG kMissing = 0xFFFFu; // read_file: there is no file

// The absolute path that names the file, with symbolic links and "." / ".." resolved, so that
// every spelling of one file finds the same profile. The file may be missing, its folder not.
bool canonical_path(PCSZ path, std::string* out)
{
    std::string s = PlatPathResolve(path);
    if (s.empty())
        return false;
    if (s[0] != '/')
    {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd))
            return false;
        s = std::string(cwd) + "/" + s;
    }
    char rp[PATH_MAX];
    // realpath succeeds only for a file that exists. ENOENT leads on to resolving the folder
    // alone; other errors mean the path cannot be used.
    if (realpath(s.c_str(), rp))
    {
        *out = rp;
        return true;
    }
    if (errno != ENOENT)
        return false;
    size_t slash = s.find_last_of('/');
    std::string base = s.substr(slash + 1);
    // For "/new.ini" the slash is at 0 and the part before it is empty, so the root has to be
    // named outright.
    std::string dir = slash == 0 ? "/" : s.substr(0, slash);
    if (base.empty() || base == "." || base == ".." || !realpath(dir.c_str(), rp))
        return false;
    // A root folder is turned into an empty string here, which gives "/new.ini" and not
    // "//new.ini". The second spelling would become a separate key in g_by_path.
    std::string d = rp;
    *out = (d == "/" ? "" : d) + "/" + base;
    return true;
}

ULONG read_file(const std::string& path, std::string* data, FileId* id)
{
    FILE* f = PlatFopen(path.c_str(), "rb");
    if (!f)
        return errno == ENOENT ? kMissing : PRF_ERROR_OPEN;
    // Taken from the open file and before the reading: the identity then belongs to the file
    // actually read, and a later change in place shows as a difference at the next refresh. A
    // stream without a descriptor falls back to the path.
    struct stat st;
    int fd = fileno(f);
    if ((fd >= 0 ? fstat(fd, &st) : stat(path.c_str(), &st)) != 0 || !S_ISREG(st.st_mode))
    {
        std::fclose(f);
        return PRF_ERROR_OPEN;
    }
    std::string s;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
    {
        s.append(buf, n);
        // Stops once the offsets of the format can no longer reach the end, so a huge file is not
        // read into memory whole.
        if (s.size() > UINT32_MAX)
            break;
    }
    bool err = std::ferror(f);
    std::fclose(f);
    if (err)
        return PRF_ERROR_OPEN;
    if (s.size() > UINT32_MAX)
        return PRF_ERROR_BROKEN;
    *data = std::move(s);
    *id = file_id(st);
    return PRF_NO_ERROR;
}

// Reads the file into p unless p already holds what it holds now. A file that disappeared
// leaves p as it is (the next write brings it back); a file that became unreadable or broken
// leaves p as it is and is reported.
ULONG refresh(PrfProfile& p)
{
    struct stat st;
    if (p.on_disk && stat(p.path.c_str(), &st) == 0 && file_id(st) == p.id)
        return PRF_NO_ERROR;
    std::string data;
    FileId id;
    ULONG rc = read_file(p.path, &data, &id);
    if (rc == kMissing)
    {
        // Besides forcing a read next time, this tells prf_update to write the remembered values
        // back even when the edit itself changes nothing.
        p.on_disk = false;
        return PRF_NO_ERROR;
    }
    if (rc != PRF_NO_ERROR)
        return rc;
    std::vector<PRFAPP> apps;
    if ((rc = PlatProfileParse(data.data(), data.size(), &apps)) != PRF_NO_ERROR)
        return rc;
    // Reached only after a complete parse, so the old applications survive every failure above.
    p.apps = std::move(apps);
    p.id = id;
    p.on_disk = true;
    return PRF_NO_ERROR;
}

bool write_file(const std::string& path, const std::string& image)
{
    FILE* f = PlatSafeOpen(path.c_str(), "wb");
    if (!f)
        return false;
    bool good = std::fwrite(image.data(), 1, image.size(), f) == image.size() && std::fflush(f) == 0;
    // Called after a failed write as well, and told of it through good. Its own result counts too:
    // the write has succeeded only when both are fine.
    int rc = PlatSafeClose(f, good);
    return good && rc == 0;
}

// Guards g_handles and g_by_path. The map holds weak references, so the handles and running calls
// alone keep a profile alive.
std::mutex g_reg;
PlatHandleTable<std::shared_ptr<PrfProfile>> g_handles{PLAT_HANDLE_PROFILE};
std::map<std::string, std::weak_ptr<PrfProfile>> g_by_path;

bool is_system_handle(HINI h)
{
    return h == HINI_PROFILE || h == HINI_USERPROFILE || h == HINI_SYSTEMPROFILE;
}

std::shared_ptr<PrfProfile> lookup(HINI h)
{
    // Handled before g_reg is locked, because opening a profile through prf_open_shared locks it
    // and std::mutex cannot be locked twice by one thread.
    if (is_system_handle(h))
    {
        ULONG err = PRF_NO_ERROR;
        std::shared_ptr<PrfProfile> p = prf_system_profile(&err);
        if (!p)
            fail(err);
        return p;
    }
    std::lock_guard<std::mutex> g(g_reg);
    std::shared_ptr<PrfProfile>* p = g_handles.get(h);
    if (!p)
    {
        fail(PRF_ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // A copy of the reference is returned, so the profile outlives a PrfCloseProfile in another
    // thread until the caller has finished. On failure the reason is already set.
    return *p;
}

// The pointer is good only until the vector is changed, since adding or erasing can move its
// elements.
PRFAPP* find_app(std::vector<PRFAPP>& apps, std::string_view name)
{
    for (PRFAPP& a : apps)
        if (a.name == name)
            return &a;
    return nullptr;
}
PRFKEY* find_key(PRFAPP& app, std::string_view name)
{
    for (PRFKEY& k : app.keys)
        if (k.name == name)
            return &k;
    return nullptr;
}

// The value or list that a query names: app NULL lists applications, key NULL lists the keys of
// app (built in list). nullptr (with the reason set) when it is not there.
const std::string* query(PrfProfile& p, PCSZ app, PCSZ key, std::string* list)
{
    if (!app)
    {
        // Applications "A" and "BC" give "A", NUL, "BC", NUL, NUL: 6 bytes.
        for (const PRFAPP& a : p.apps)
            list->append(a.name).push_back('\0');
        list->push_back('\0');
        return list;
    }
    PRFAPP* a = find_app(p.apps, app);
    if (!a)
    {
        fail(PRF_ERROR_NOT_FOUND);
        return nullptr;
    }
    if (!key)
    {
        for (const PRFKEY& k : a->keys)
            list->append(k.name).push_back('\0');
        list->push_back('\0');
        return list;
    }
    PRFKEY* k = find_key(*a, key);
    if (!k)
        fail(PRF_ERROR_NOT_FOUND);
    return k ? &k->value : nullptr;
}

// Copies the whole names of a list that fit, and its closing NUL; returns the bytes copied.
size_t copy_list(const std::string& list, char* buf, size_t max)
{
    if (max == 0)
        return 0;
    size_t used = 0;
    // Stops before the closing NUL. The subtraction needs a list of at least one byte, which query
    // provides even when there are no names.
    while (used < list.size() - 1)
    {
        size_t len = std::strlen(list.data() + used) + 1;
        // The extra 1 reserves room for the closing NUL. With the 6-byte list of "A" and "BC" and
        // a max of 5, "A" fits (0 + 2 + 1), "BC" does not (2 + 3 + 1), and 3 bytes are returned;
        // callers see the cut by comparing with the list's size.
        if (used + len + 1 > max)
            break;
        std::memcpy(buf + used, list.data() + used, len);
        used += len;
    }
    buf[used++] = '\0';
    return used;
}

} // namespace

std::shared_ptr<PrfProfile> prf_open_shared(PCSZ path, ULONG* err)
{
    std::string canon;
    if (!path || !*path)
    {
        *err = PRF_ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    if (!canonical_path(path, &canon))
    {
        *err = PRF_ERROR_OPEN;
        return nullptr;
    }
    // Held through the lookup, the reading and the registration, so two threads opening one path
    // at once cannot end up with two profiles for it.
    std::lock_guard<std::mutex> g(g_reg);
    // The subscript adds an empty entry for a new path, and an entry whose profile is gone gives
    // null here as well; both cases make a new profile.
    std::shared_ptr<PrfProfile> p = g_by_path[canon].lock();
    if (!p)
    {
        p = std::make_shared<PrfProfile>();
        p->path = canon;
    }
    std::lock_guard<std::mutex> pg(p->m);
    if ((*err = refresh(*p)) != PRF_NO_ERROR)
    {
        // Expired means that the profile was made just now and is not registered, so the entry
        // added by the subscript goes. A profile that others have open keeps its entry and its
        // values.
        if (g_by_path[canon].expired())
            g_by_path.erase(canon);
        return nullptr;
    }
    g_by_path[canon] = p;
    return p;
}

ULONG prf_update(PrfProfile& p, const std::function<bool(std::vector<PRFAPP>&)>& edit)
{
    // Held from the refresh to the end, so writers in this process cannot overwrite each other's
    // changes. edit runs under it and must not make a Prf call on the same profile, which would
    // lock m again.
    std::lock_guard<std::mutex> g(p.m);
    ULONG rc = refresh(p);
    if (rc != PRF_NO_ERROR)
        return rc;
    // edit works on a copy, so a failure to build or write the image leaves p.apps matching the
    // old file.
    std::vector<PRFAPP> next = p.apps;
    // Nothing to write, unless the file has gone and the profile holds something to bring back.
    if (!edit(next) && (p.on_disk || next.empty()))
        return PRF_NO_ERROR;
    std::string image;
    if ((rc = PlatProfileImage(next, &image)) != PRF_NO_ERROR)
        return rc;
    if (!write_file(p.path, image))
        return PRF_ERROR_WRITE;
    p.apps = std::move(next);
    struct stat st;
    // Takes the identity of the file just written, so the next refresh does not read it back.
    // Should stat fail, the next refresh reads the file again.
    p.on_disk = stat(p.path.c_str(), &st) == 0;
    if (p.on_disk)
        p.id = file_id(st);
    return PRF_NO_ERROR;
}

// ---------------------------------------------------------------------------------------------
// Calls

ULONG PrfLastError()
{
    return t_last_error;
}

HINI PrfOpenProfile(HAB hab, PCSZ path)
{
    (void)hab;
    ULONG err = PRF_NO_ERROR;
    std::shared_ptr<PrfProfile> p = prf_open_shared(path, &err);
    if (!p)
    {
        fail(err);
        return NULLHANDLE;
    }
    // g_reg was released when prf_open_shared returned; p keeps the profile alive in between. Each
    // open gets its own handle, even on a profile already open.
    std::lock_guard<std::mutex> g(g_reg);
    HINI h = g_handles.add(std::move(p));
    if (!h)
    {
        fail(PRF_ERROR_OPEN); // every handle is taken
        return NULLHANDLE;
    }
    ok();
    return h;
}

BOOL PrfCloseProfile(HINI hini)
{
    // Declared outside the block so that a last reference is dropped, and the profile destroyed,
    // after g_reg has been released.
    std::shared_ptr<PrfProfile> p;
    {
        std::lock_guard<std::mutex> g(g_reg);
        if (!g_handles.remove(hini, &p))
            return fail(PRF_ERROR_INVALID_HANDLE);
        // Only the reference just taken out is left. If a call in another thread still holds one,
        // the entry stays and later expires, which prf_open_shared copes with.
        if (p.use_count() == 1)
            g_by_path.erase(p->path);
    }
    return ok();
}

ULONG PrfQueryProfileString(HINI hini, PCSZ app, PCSZ key, PCSZ def, PVOID buf, ULONG buf_max)
{
    if (!buf && buf_max > 0)
    {
        fail(PRF_ERROR_INVALID_PARAMETER);
        return 0;
    }
    char* out = static_cast<char*>(buf);
    auto copy_text = [&](std::string_view text) -> ULONG {
        if (buf_max == 0)
            return 0;
        // Without a NUL, find gives npos and substr keeps the whole text.
        text = text.substr(0, text.find('\0'));
        // buf_max is at least 1 here, so the subtraction cannot wrap. "hello" with a buf_max of 4
        // gives "hel" and a NUL, and the result 4.
        size_t n = std::min<size_t>(text.size(), buf_max - 1);
        std::memcpy(out, text.data(), n);
        out[n] = '\0';
        return (ULONG)(n + 1);
    };
    if (std::shared_ptr<PrfProfile> p = lookup(hini))
    {
        // Kept until the copy is done, because v may point into the profile, where a write could
        // replace it.
        std::lock_guard<std::mutex> g(p->m);
        std::string list;
        if (const std::string* v = query(*p, app, key, &list))
        {
            if (app && key)
            {
                ok();
                return copy_text(*v);
            }
            size_t n = copy_list(*v, out, buf_max);
            if (n < v->size())
                fail(PRF_ERROR_BUFFER_TOO_SMALL);
            else
                ok();
            return (ULONG)n;
        }
    }
    // Missing, or the profile could not be had: the default (the reason stays set).
    if (def)
        return copy_text(def);
    if (buf_max > 0)
        out[0] = '\0';
    return 0;
}

BOOL PrfQueryProfileData(HINI hini, PCSZ app, PCSZ key, PVOID buf, ULONG* len)
{
    // A null buf is accepted with *len 0; a value or list that is not empty then fails as too
    // small.
    if (!len || (!buf && *len > 0))
        return fail(PRF_ERROR_INVALID_PARAMETER);
    std::shared_ptr<PrfProfile> p = lookup(hini);
    if (!p)
    {
        *len = 0;
        return FALSE;
    }
    std::lock_guard<std::mutex> g(p->m);
    std::string list;
    const std::string* v = query(*p, app, key, &list);
    if (!v)
    {
        *len = 0;
        return FALSE;
    }
    size_t n;
    // Lists are cut between names and values at any byte, so the two need different copies. Either
    // way, fewer bytes than the source has means that it was cut.
    if (!app || !key)
        n = copy_list(*v, static_cast<char*>(buf), *len);
    else
    {
        n = std::min<size_t>(v->size(), *len);
        if (n)
            std::memcpy(buf, v->data(), n);
    }
    *len = (ULONG)n;
    return n == v->size() ? ok() : fail(PRF_ERROR_BUFFER_TOO_SMALL);
}

LONG PrfQueryProfileInt(HINI hini, PCSZ app, PCSZ key, LONG def)
{
    if (!app || !key)
    {
        fail(PRF_ERROR_INVALID_PARAMETER);
        return def;
    }
    std::shared_ptr<PrfProfile> p = lookup(hini);
    if (!p)
        return def;
    std::string text;
    {
        std::lock_guard<std::mutex> g(p->m);
        // No list is needed, since app and key were both checked above. The text is copied out so
        // that the lock is not held while it is parsed.
        const std::string* v = query(*p, app, key, nullptr);
        if (!v)
            return def;
        text = v->substr(0, v->find('\0'));
    }
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        i++;
    bool neg = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        i++;
    if (i >= text.size() || text[i] < '0' || text[i] > '9')
    {
        // Text that does not begin with a number is reported with the same reason as a missing
        // key.
        fail(PRF_ERROR_NOT_FOUND);
        return def;
    }
    // Accumulated negatively so that LONG_MIN fits; saturates at the limits.
    LONG v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++)
    {
        int d = text[i] - '0';
        // "12" goes from 0 to -1 to -12, and the sign is turned at the end unless the text had a
        // minus. The limit is tested before multiplying, since signed overflow is undefined.
        v = v < (LONG_MIN + d) / 10 ? LONG_MIN : v * 10 - d;
    }
    ok();
    if (neg)
        return v;
    return v == LONG_MIN ? LONG_MAX : -v;
}

BOOL PrfQueryProfileSize(HINI hini, PCSZ app, PCSZ key, ULONG* size)
{
    if (!size)
        return fail(PRF_ERROR_INVALID_PARAMETER);
    std::shared_ptr<PrfProfile> p = lookup(hini);
    if (!p)
        return FALSE;
    std::lock_guard<std::mutex> g(p->m);
    std::string list;
    const std::string* v = query(*p, app, key, &list);
    if (!v)
        return FALSE;
    *size = (ULONG)v->size();
    return ok();
}

BOOL PrfWriteProfileData(HINI hini, PCSZ app, PCSZ key, PCVOID data, ULONG len)
{
    // A null key is let through as the request to delete the application, whereas an empty one is
    // refused.
    if (!valid_name(app) || (key && !*key))
        return fail(PRF_ERROR_INVALID_PARAMETER);
    if (std::strlen(app) + 1 > kMaxLen || (key && std::strlen(key) + 1 > kMaxLen) || (data && len > kMaxLen))
        return fail(PRF_ERROR_TOO_LONG);
    std::shared_ptr<PrfProfile> p = lookup(hini);
    if (!p)
        return FALSE;
    // The lambda returns true only when it changed apps, which decides whether prf_update rewrites
    // the file. The strings it uses belong to the caller and are read before this call returns.
    ULONG rc = prf_update(*p, [&](std::vector<PRFAPP>& apps) {
        PRFAPP* a = find_app(apps, app);
        if (!key || !data)
        {
            if (!a)
                return false;
            if (key)
            {
                PRFKEY* k = find_key(*a, key);
                if (!k)
                    return false;
                // The pointer is turned into an index for erase. a itself stays valid, because
                // only its key list changes, so the test for an empty list below may use it.
                a->keys.erase(a->keys.begin() + (k - a->keys.data()));
            }
            if (!key || a->keys.empty())
                apps.erase(apps.begin() + (a - apps.data()));
            return true;
        }
        std::string value(static_cast<const char*>(data), len);
        if (!a)
        {
            apps.push_back(PRFAPP{app, {}});
            // Fetched after push_back, which may have moved every application.
            a = &apps.back();
        }
        if (PRFKEY* k = find_key(*a, key))
        {
            // Storing the same bytes again counts as no change and so causes no rewrite while the
            // file is there.
            if (k->value == value)
                return false;
            k->value = std::move(value);
        }
        else
            a->keys.push_back(PRFKEY{key, std::move(value)});
        return true;
    });
    return rc == PRF_NO_ERROR ? ok() : fail(rc);
}

BOOL PrfWriteProfileString(HINI hini, PCSZ app, PCSZ key, PCSZ value)
{
    if (value && std::strlen(value) + 1 > kMaxLen)
        return fail(PRF_ERROR_TOO_LONG);
    // The length includes the NUL, so an empty text is stored as one byte, unlike the empty value
    // that PrfWriteProfileData stores for len 0.
    return PrfWriteProfileData(hini, app, key, value, value ? (ULONG)std::strlen(value) + 1 : 0);
}
