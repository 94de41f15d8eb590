// Outside programs with redirected standard files, started through the platform layer.
#include "store/pgp_run.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Read only when a run brings its own entries; the merged list then holds these strings by
// pointer, not by copy.
extern char** environ;

#include "platform/dos/dos.h"

namespace {

// Closes its descriptor at scope end, so each early return in PgpRunProgram releases what was
// opened so far. It must not be copied: both copies would close the same number.
struct Fd
{
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            close(fd);
    }
};

int open_out(const char* path)
{
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, so a link's
    // target is not truncated.
    return open(PlatPathResolveNew(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
}

} // namespace

// Opens all three standard files before starting the child, then blocks until it ends. On a 0
// return, status stays -1 and signalled 0.
int PgpRunProgram(const PgpRunSpec& run, int* status, int* signalled)
{
    if (status)
        *status = -1;
    if (signalled)
        *signalled = 0;
    if (run.argv.empty() || run.argv[0].empty())
        return 0;
    Fd in, out, err;
    if (run.input)
    {
        // The text fits the pipe's buffer (pass phrases), so it is written before the start.
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0)
            return 0;
        in.fd = p[0];
        size_t done = 0;
        while (done < run.input_len)
        {
            ssize_t n = write(p[1], run.input + done, run.input_len - done);
            if (n <= 0)
                break;
            done += (size_t)n;
        }
        // The child sees end of input only once no write end is left open; O_CLOEXEC keeps it from
        // inheriting one.
        close(p[1]);
        if (done < run.input_len)
            return 0;
    }
    else
        in.fd = open(run.in_path ? PlatPathResolve(run.in_path).c_str() : "/dev/null", O_RDONLY | O_CLOEXEC);
    out.fd = open(run.out_path ? PlatPathResolveNew(run.out_path).c_str() : "/dev/null",
                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (run.out_path ? O_NOFOLLOW : 0), 0666);
    if (run.err_path)
        err.fd = open_out(run.err_path);
    else
        err.fd = dup(out.fd);
    if (in.fd < 0 || out.fd < 0 || err.fd < 0)
        return 0;
    std::vector<const char*> args;
    for (size_t i = 1; i < run.argv.size(); i++)
        args.push_back(run.argv[i].c_str());
    args.push_back(nullptr);
    // The client's environment with the run's own entries in front (they win).
    std::vector<const char*> envp;
    if (!run.env.empty())
    {
        for (const std::string& e : run.env)
            envp.push_back(e.c_str());
        for (char** e = environ; e && *e; e++)
        {
            const char* eq = std::strchr(*e, '=');
            bool replaced = false;
            // The comparison includes the equals sign: for PATH=/bin it covers 5 characters, so an
            // own entry PATHX=1 does not replace it.
            for (const std::string& mine : run.env)
                if (eq && mine.compare(0, (size_t)(eq - *e) + 1, *e, (size_t)(eq - *e) + 1) == 0)
                    replaced = true;
            if (!replaced)
                envp.push_back(*e);
        }
        envp.push_back(nullptr);
    }
    STARTDATA sd{};
    sd.env = run.env.empty() ? nullptr : envp.data();
    sd.Related = SSF_RELATED_CHILD;
    sd.FgBg = SSF_FGBG_FORE;
    sd.PgmName = run.argv[0].c_str();
    sd.argv = args.data();
    sd.stdin_fd = in.fd;
    sd.stdout_fd = out.fd;
    sd.stderr_fd = err.fd;
    ULONG session = 0;
    PID pid = 0;
    if (DosStartSession(&sd, &session, &pid) != NO_ERROR)
        return 0;
    RESULTCODES res{};
    PID ended = 0;
    if (DosWaitChild(DCWA_PROCESS, DCWW_WAIT, &res, &ended, pid) != NO_ERROR)
        return 0;
    if (status)
        *status = (int)res.codeResult;
    if (signalled)
        *signalled = res.codeTerminate != TC_EXIT;
    return 1;
}

std::string PgpFindProgram(const char* name, const char* dir)
{
    if (!name || !*name)
        return "";
    auto usable = [](const std::string& p) {
        // Directories can pass the X_OK test too, hence the regular file check.
        struct stat st{};
        return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0;
    };
    std::string n = name;
    // gpg.exe becomes gpg, while a bare .exe is kept because nothing would remain.
    if (n.size() > 4 && strcasecmp(n.c_str() + n.size() - 4, ".exe") == 0)
        n.resize(n.size() - 4);
    if (n.find('/') != std::string::npos || n.find('\\') != std::string::npos)
    {
        // A name with a separator is final: neither dir nor PATH is tried after a miss.
        std::string p = PlatPathResolve(n.c_str());
        return usable(p) ? p : "";
    }
    if (dir && *dir)
    {
        std::string p = PlatPathResolve((std::string(dir) + "/" + n).c_str());
        if (usable(p))
            return p;
    }
    const char* path = std::getenv("PATH");
    std::string all = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // With /usr/bin:/bin (size 13) start goes 0, 9, 14 and the loop ends; empty elements are
    // skipped, not read as the current directory.
    while (start <= all.size())
    {
        size_t end = all.find(':', start);
        if (end == std::string::npos)
            end = all.size();
        std::string d = all.substr(start, end - start);
        if (!d.empty() && usable(d + "/" + n))
            return d + "/" + n;
        start = end + 1;
    }
    return "";
}
