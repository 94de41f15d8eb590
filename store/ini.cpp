// Keyed-record file store.
#include "store/ini.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "core/log.h"
#include "platform/dos/dos.h"

namespace
{

// Closes that write a file, one at a time in the process (the account's save on the main thread
// and a one-key change on a transfer thread may meet on one file).
std::mutex g_ini_write_mutex;

inline unsigned char fold(char c)
{
    unsigned char u = (unsigned char)c;
    return (u >= 'A' && u <= 'Z') ? (unsigned char)(u + ('a' - 'A')) : u;
}

int ini_tree_compare(const void* key, const void* item, void*)
{
    return ini_compare_keys(static_cast<const IniRecord*>(key), static_cast<const IniRecord*>(item));
}

// Every record of a tree in ascending order; false when memory ran out before all were listed.
bool ini_list(RbtTree* tree, std::vector<IniRecord*>* out)
{
    out->clear();
    if (!tree)
        return true;
    out->reserve((size_t)rbt_count(tree));
    if (RbtList* list = rbt_open_list(tree))
    {
        while (void* item = rbt_read_list(list))
            out->push_back(static_cast<IniRecord*>(item));
        rbt_close_list(list);
    }
    return out->size() == (size_t)rbt_count(tree);
}

std::vector<IniRecord*> ini_records(RbtTree* tree)
{
    std::vector<IniRecord*> out;
    ini_list(tree, &out);
    return out;
}

void ini_free_tree(RbtTree* tree)
{
    for (IniRecord* r : ini_records(tree))
        delete r;
    rbt_destroy(tree);
}

// A search record for key (at most 127 characters).
void ini_search_record(IniRecord* r, const char* key)
{
    std::memset(r, 0, sizeof *r);
    // A key may fill the whole field without a terminator, as the records on disk do.
    std::memcpy(r->key, key, strnlen(key, sizeof r->key));
}

IniRecord* ini_find(IniFile* ini, const char* key)
{
    IniRecord search;
    ini_search_record(&search, key);
    return static_cast<IniRecord*>(rbt_find(ini->records, &search));
}

enum ReadResult
{
    READ_DONE,
    READ_NO_FILE, // could not be opened; errno tells why
    READ_FAILED,  // opened, but a read failed; errno tells why
};

// A keyed-record file of this user that others may read or write becomes private (it holds
// stored passwords).
void ini_tighten(const char* path, const char* tag)
{
    std::string real = PlatPathResolve(path);
    struct stat st;
    if (stat(real.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) &&
        chmod(real.c_str(), 0600) == 0)
        log_vwrite(1, 3, "%s: INI file [%s] was open to others; now 0600", tag, path);
}

// Reads the records of path into tree. The first record of a key wins; later ones are logged
// under tag and dropped.
ReadResult ini_read_file(const char* path, RbtTree* tree, const char* tag)
{
    FILE* fp = PlatFopen(path, "r");
    if (!fp)
        return READ_NO_FILE;
    ini_tighten(path, tag);
    unsigned char buf[INI_RECORD_SIZE];
    ReadResult result = READ_DONE;
    errno = 0;
    while (std::fread(buf, 1, sizeof buf, fp) == sizeof buf)
    {
        IniRecord* r = new (std::nothrow) IniRecord;
        if (!r)
        {
            log_alloc_error(tag, (unsigned)sizeof(IniRecord));
            errno = ENOMEM;
            result = READ_FAILED;
            break;
        }
        r->type = buf[0];
        std::memcpy(r->key, buf + 1, sizeof r->key);
        std::memcpy(r->value, buf + 1 + sizeof r->key, sizeof r->value);
        r->set = 0;
        void* stored = rbt_insert(tree, r);
        if (stored != r)
        {
            if (stored)
                log_vwrite(1, 3, "%s: Failed to insert key [%.127s]", tag, r->key);
            else
                log_alloc_error(tag, (unsigned)sizeof(RbtNode));
            delete r;
        }
    }
    if (result == READ_DONE && std::ferror(fp))
    {
        if (!errno)
            errno = EIO;
        result = READ_FAILED;
    }
    int err = errno;
    std::fclose(fp);
    errno = err;
    return result;
}

// The record for key in ini, made with type when missing; NULL (logged) when a new key is too
// long or memory runs out.
IniRecord* ini_record_for_set(IniFile* ini, const char* key, int type, const char* tag)
{
    if (IniRecord* r = ini_find(ini, key))
        return r;
    size_t len = std::strlen(key);
    if (len > INI_KEY_MAX)
    {
        log_vwrite(1, 3, "%s: Key longer than %d characters [%.127s]", tag, (int)INI_KEY_MAX, key);
        return nullptr;
    }
    IniRecord* r = new (std::nothrow) IniRecord;
    if (!r)
    {
        log_alloc_error(tag, (unsigned)sizeof(IniRecord));
        return nullptr;
    }
    std::memset(r, 0, sizeof *r);
    r->type = type;
    std::memcpy(r->key, key, len);
    if (rbt_insert(ini->records, r) != r)
    {
        log_alloc_error(tag, (unsigned)sizeof(RbtNode));
        delete r;
        return nullptr;
    }
    return r;
}

// The file image of records, in the order given.
std::string ini_image(const std::vector<IniRecord*>& records)
{
    std::string out;
    out.reserve(records.size() * INI_RECORD_SIZE);
    for (const IniRecord* r : records)
    {
        out += (char)(unsigned char)(r->type & 0xFF);
        out.append(r->key, sizeof r->key);
        out.append(r->value, sizeof r->value);
    }
    return out;
}

// Writes the records through a safe rewrite; 0 or an errno value (the old file then stays).
int ini_write_file(const char* path, const std::vector<IniRecord*>& records)
{
    std::string image = ini_image(records);
    // A keyed-record file holds stored passwords: it is private whatever the old file's mode
    // or the creation mask (the new file takes the old one's mode).
    std::string real = PlatPathResolve(path);
    (void)chmod(real.c_str(), 0600);
    FILE* fp = PlatSafeOpen(path, "w");
    if (!fp)
        return errno ? errno : EIO;
    errno = 0;
    bool ok = image.empty() || std::fwrite(image.data(), 1, image.size(), fp) == image.size();
    int err = ok ? 0 : (errno ? errno : EIO);
    int rc = PlatSafeClose(fp, ok);
    if (!err && !rc)
        (void)chmod(PlatPathResolve(path).c_str(), 0600);
    return err ? err : rc;
}

// The records a loaded store writes: the file as it is now (another store may have rewritten it
// since the load), with this store's changed records over it; when the file is gone, everything
// the store holds. The file's records are left in *current (owned by the caller). 0 or an errno
// value.
int ini_merge(IniFile* ini, RbtTree** current, std::vector<IniRecord*>* out)
{
    RbtTree* merged = rbt_create(ini_tree_compare, nullptr, nullptr);
    *current = rbt_create(ini_tree_compare, nullptr, nullptr);
    if (!merged || !*current)
    {
        rbt_destroy(merged);
        return ENOMEM;
    }
    int err = 0;
    std::vector<IniRecord*> mine;
    if (!ini_list(ini->records, &mine))
        err = ENOMEM;
    for (IniRecord* r : mine)
        if (r->set && !rbt_insert(merged, r))
            err = ENOMEM;
    ReadResult rr = ini_read_file(ini->path, *current, "IniClose");
    int read_err = errno;
    if (rr == READ_NO_FILE && read_err == ENOENT)
    {
        for (IniRecord* r : mine)
            if (!r->set && !rbt_insert(merged, r))
                err = ENOMEM;
    }
    else if (rr != READ_DONE)
        err = read_err ? read_err : EIO;
    else
    {
        std::vector<IniRecord*> theirs;
        if (!ini_list(*current, &theirs))
            err = ENOMEM;
        for (IniRecord* r : theirs)
            if (!rbt_insert(merged, r)) // an equal key already there is this store's change
                err = ENOMEM;
    }
    if (!err && !ini_list(merged, out))
        err = ENOMEM;
    rbt_destroy(merged); // the items belong to the store or to *current
    return err;
}

} // namespace

int ini_compare_keys(const IniRecord* a, const IniRecord* b)
{
    if (a == b)
        return 0;
    if (!a)
        return -1;
    if (!b)
        return 1;
    for (size_t i = 0; i < sizeof a->key; i++)
    {
        unsigned char ca = fold(a->key[i]);
        unsigned char cb = fold(b->key[i]);
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (!ca)
            return 0;
    }
    return 0;
}

IniFile* IniOpen(const char* path)
{
    if (!path)
        return nullptr;
    IniFile* ini = new (std::nothrow) IniFile{};
    if (!ini)
    {
        log_alloc_error("IniOpen", (unsigned)sizeof(IniFile));
        return nullptr;
    }
    ini->path = strdup(path);
    ini->records = rbt_create(ini_tree_compare, nullptr, nullptr);
    if (!ini->path || !ini->records)
    {
        log_alloc_error("IniOpen", (unsigned)std::strlen(path) + 1);
        std::free(ini->path);
        rbt_destroy(ini->records);
        delete ini;
        return nullptr;
    }
    FILESTATUS3 info;
    if (DosQueryPathInfo(path, FIL_STANDARD, &info, sizeof info) != NO_ERROR)
        log_vwrite(1, 3, "IniOpen: INI file does not exist [%s]", path);
    return ini;
}

int IniLoad(IniFile* ini)
{
    if (!ini)
        return 0;
    ini->loaded = 1;
    ReadResult r = ini_read_file(ini->path, ini->records, "IniLoad");
    if (r != READ_DONE)
    {
        log_io_error(errno, "IniLoad", ini->path);
        return 0;
    }
    return 1;
}

int IniGetString(IniFile* ini, const char* key, int len, char* out, const char* def)
{
    if (!out)
        return 0;
    if (len > INI_VALUE_SIZE)
        len = INI_VALUE_SIZE;
    if (len <= 0)
        return 1;
    const IniRecord* r = ini && key ? ini_find(ini, key) : nullptr;
    const char* src = r ? r->value : (def ? def : "");
    size_t n = strnlen(src, (size_t)len - 1);
    std::memmove(out, src, n);
    out[n] = '\0';
    return 1;
}

int IniGetBinary(IniFile* ini, const char* key, int len, void* out)
{
    if (!ini || !key || !out || len < 0)
        return 0;
    const IniRecord* r = ini_find(ini, key);
    if (!r)
        return 0;
    std::memcpy(out, r->value, (size_t)(len > INI_VALUE_SIZE ? INI_VALUE_SIZE : len));
    return 1;
}

int IniSetBinary(IniFile* ini, const char* key, int len, const void* value)
{
    if (!ini || !key || !value || len < 0)
        return 0;
    IniRecord* r = ini_record_for_set(ini, key, INI_TYPE_BINARY, "IniSetBinary");
    if (!r)
        return 0;
    std::memset(r->value, 0, sizeof r->value);
    std::memcpy(r->value, value, (size_t)(len > INI_VALUE_SIZE ? INI_VALUE_SIZE : len));
    r->set = 1;
    ini->changed = 1;
    return 1;
}

int IniSetString(IniFile* ini, const char* key, const char* text)
{
    if (!ini || !key || !text)
        return 0;
    IniRecord* r = ini_record_for_set(ini, key, INI_TYPE_STRING, "IniSetString");
    if (!r)
        return 0;
    size_t n = strnlen(text, sizeof r->value);
    if (n == sizeof r->value)
    {
        log_vwrite(2, 3, "IniSetString: Value of key [%.127s] cut to %d bytes", r->key, INI_VALUE_SIZE - 1);
        n--;
    }
    std::memset(r->value, 0, sizeof r->value);
    std::memcpy(r->value, text, n);
    r->set = 1;
    ini->changed = 1;
    return 1;
}

int IniClose(IniFile* ini)
{
    if (!ini)
        return 0;
    if (ini->changed)
    {
        std::lock_guard<std::mutex> guard(g_ini_write_mutex);
        RbtTree* current = nullptr; // the file as it is now, for a loaded store
        std::vector<IniRecord*> out;
        int err = ini->loaded ? ini_merge(ini, &current, &out) : 0;
        if (!ini->loaded && !ini_list(ini->records, &out))
            err = ENOMEM;
        if (!err)
            err = ini_write_file(ini->path, out);
        ini_free_tree(current);
        if (err)
        {
            log_io_error(err, "IniClose", ini->path);
            return 0;
        }
    }
    ini_free_tree(ini->records);
    std::free(ini->path);
    delete ini;
    return 1;
}
