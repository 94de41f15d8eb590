// Unique file names: base-36 digits of the time plus two counter digits, claimed on disk by an
// exclusive create; short unique names for account directories and group files.
#include <errno.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "core/filedir.h"
#include "core/log.h"
#include "core/sem.h"

namespace {

const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr int kNamesPerSecond = 36 * 36;

struct Generator
{
    SemRecord* mutex = nullptr;
    int create_rc = SEM_RC_DONE;
    std::mutex state_lock;
    char last[7] = "";    // stamp of the names handed out last
    int high = 0;
    int low = 0;
    int used = 0;         // names of that stamp tried so far
};

Generator& generator()
{
    static Generator* g = [] {
        auto* n = new Generator;
        n->create_rc = MutexCreate(&n->mutex, nullptr);
        if (n->create_rc != SEM_RC_DONE)
            log_vwrite(1, 5, "make_unique_file_base36: Failed to create mutex. rc [%d]", n->create_rc);
        return n;
    }();
    return *g;
}

void make_stamp(time_t t, char out[7])
{
    unsigned long long v = t > 0 ? (unsigned long long)t : 0;
    unsigned long long power = 36ULL * 36 * 36 * 36 * 36;
    for (int k = 0; k < 5; k++, power /= 36)
    {
        unsigned long long q = v / power;
        out[k] = q >= 36 ? '0' : kDigits[q];
        v %= power;
    }
    out[5] = kDigits[v];
    out[6] = 0;
}

int digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return 0;
}

// Claims path by creating it exclusively: 0 done, EEXIST taken, else the errno of the failure.
int claim(const char* path)
{
    errno = 0;
    FILE* fp = PlatFopen(path, "wbx");
    if (!fp)
        return errno ? errno : EIO;
    std::fclose(fp);
    return 0;
}

} // namespace

char* make_unique_file_base36(const char* dir, const char* ext, time_t* made)
{
    Generator& g = generator();
    bool held = false;
    if (g.create_rc == SEM_RC_DONE) // a failure to make it was logged then
    {
        int rc = MutexAcquire(g.mutex, SEM_INDEFINITE_WAIT);
        if (rc == SEM_RC_DONE)
            held = true;
        else
            log_vwrite(1, 5, "make_unique_file_base36: Failed to acquire mutex. rc [%d]", rc);
    }
    // The generator's state is also kept under a lock of its own, which holds even for a
    // caller whose mutex request failed.
    std::lock_guard<std::mutex> state_guard(g.state_lock);

    if (!dir)
        dir = "";
    if (!ext)
        ext = "";
    const char sep = std::strchr(dir, '/') ? '/' : '\\';
    const char* dot = ext[0] == '.' ? "" : ".";
    char* result = nullptr;
    for (;;)
    {
        time_t t = time(nullptr);
        char stamp[7];
        make_stamp(t, stamp);
        if (std::strcmp(stamp, g.last) != 0)
        {
            std::memcpy(g.last, stamp, sizeof stamp);
            g.high = g.low = g.used = 0;
        }
        else if (g.used >= kNamesPerSecond)
        {
            DosSleep(20); // every name of this second is taken: wait for the next one
            continue;
        }
        std::string name;
        if (*dir)
            name.append(dir).push_back(sep);
        name.append(stamp);
        name.push_back(kDigits[g.high]);
        name.push_back(kDigits[g.low]);
        name.append(dot).append(ext);
        if (++g.low >= 36)
        {
            g.low = 0;
            g.high = (g.high + 1) % 36;
        }
        g.used++;

        result = FileDirMakePath(FDK_MAILSTORE, nullptr, nullptr, name.c_str());
        if (!result)
            break;
        int err = claim(result);
        if (err == EEXIST)
        {
            std::free(result);
            result = nullptr;
            continue;
        }
        if (err)
            log_io_error(err, "make_unique_file_base36", result); // handed out unclaimed
        if (made)
            *made = t;
        break;
    }

    if (held)
        MutexRelease(g.mutex);
    return result;
}

char* FileDirUniqueFile(const char* dir, const char* ext)
{
    return make_unique_file_base36(dir, ext, nullptr);
}

char* FileDirUniqueShortName(const char* dir, const char* text, const char* ext)
{
    if (!text)
        return nullptr;
    if (!dir)
        dir = ".";
    if (!ext)
        ext = "";
    std::string prefix;
    for (size_t i = 0; i < 6 && text[i]; i++)
        prefix.push_back(std::isalnum((unsigned char)text[i]) ? text[i] : '_');
    for (int i = 0; i < 36; i++)
        for (int j = 0; j < 36; j++)
        {
            std::string name = prefix + kDigits[i] + kDigits[j] + ext;
            std::string candidate = std::string(dir) + "\\" + name;
            FILESTATUS3 st;
            APIRET rc = DosQueryPathInfo(candidate.c_str(), FIL_STANDARD, &st, sizeof st);
            if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND)
            {
                char* out = strdup(name.c_str());
                if (!out)
                    log_alloc_error("FileDirUniqueShortName", (unsigned)(name.size() + 1));
                return out;
            }
        }
    log_vwrite(1, 4, "FileDirUniqueShortName: every name [%s??%s] exists in [%s]", prefix.c_str(), ext, dir);
    return nullptr;
}

long FileDirNameBase36(const char* path)
{
    if (!path)
        return 0;
    const char* name = FileDirFileName(path);
    long v = 0;
    for (int i = 0; i < 6 && name[i]; i++)
        v = v * 36 + digit_value(name[i]);
    return v;
}
