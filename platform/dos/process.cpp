// Program starts: argument vectors through posix_spawn (never a shell), sessions that report
// their end into a termination queue, waits for children, signals and the process list.
//
// Every child started here gets a monitor thread that reaps it with waitpid(pid) (never
// waitpid(-1), so children started elsewhere are left alone) and publishes the result under
// one lock; waiters block interruptibly on that lock's condition variable.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/dos_internal.h"
#include "platform/dos/queue_internal.h"

extern char** environ;

namespace {

// Finished children whose result no one has collected yet; beyond this the oldest are dropped.
constexpr size_t kMaxUncollected = 64;

constexpr USHORT kResultUnknown = 0xFFFF;

struct Child
{
    pid_t pid = 0;
    bool visible = false; // DosWaitChild may collect it
    bool keep = false;    // the result stays after the end until collected
    ULONG session = 0;    // session id, 0 for none
    std::string termq;    // where the end is reported, "" for nowhere

    // Guarded by the registry's lock.
    bool done = false;
    bool collected = false;
    bool status_known = false;
    int status = 0;
    uint64_t end_seq = 0;
};

struct Registry
{
    std::mutex m;
    std::condition_variable cv; // notified whenever a child ends or is collected
    std::map<pid_t, std::shared_ptr<Child>> children;
    std::set<ULONG> sessions; // ids of sessions whose end has not been reported
    ULONG next_session = 1;
    uint64_t end_seq = 0;
    std::map<FILE*, std::shared_ptr<Child>> streams; // PlatPopen's
};

Registry& registry()
{
    static Registry* r = new Registry; // lives to the very end of the process
    return *r;
}

bool ends_with_ci(const std::string& s, const char* suffix)
{
    size_t n = strlen(suffix);
    if (s.size() < n)
        return false;
    for (size_t i = 0; i < n; i++)
        if (std::tolower((unsigned char)s[s.size() - n + i]) != std::tolower((unsigned char)suffix[i]))
            return false;
    return true;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string absolute(const std::string& p)
{
    if (!p.empty() && p[0] == '/')
        return p;
    char buf[PATH_MAX];
    if (!getcwd(buf, sizeof buf))
        return p;
    return std::string(buf) + "/" + p;
}

// 0 when p is a file that can be started (a REXX file needs no execute bit), else a return code.
APIRET check_file(const std::string& p)
{
    struct stat st;
    if (stat(p.c_str(), &st) != 0)
        return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
    if (!S_ISREG(st.st_mode))
        return ERROR_ACCESS_DENIED;
    if (ends_with_ci(p, ".cmd") || access(p.c_str(), X_OK) == 0)
        return NO_ERROR;
    return ERROR_ACCESS_DENIED;
}

std::vector<std::string> path_dirs()
{
    const char* path = getenv("PATH");
    std::string text = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::vector<std::string> dirs;
    std::stringstream ss(text);
    std::string d;
    while (std::getline(ss, d, ':'))
        if (!d.empty()) // an empty entry would mean the current folder: not searched
            dirs.push_back(d);
    return dirs;
}

// Absolute path of an executable named without a folder, "" when PATH has none.
std::string search_path(const std::string& name)
{
    for (const std::string& d : path_dirs())
    {
        std::string p = d + "/" + name;
        if (check_file(p) == NO_ERROR)
            return absolute(p);
    }
    return {};
}

bool is_path_form(const std::string& name)
{
    return name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
           (name.size() >= 2 && name[1] == ':' && std::isalpha((unsigned char)name[0]));
}

// Finds the program file: a path is translated and used as is, a bare name is searched on PATH;
// a name ending in ".exe" is also tried without it.
APIRET find_program(const std::string& name, std::string* out)
{
    if (name.empty())
        return ERROR_FILE_NOT_FOUND;
    std::vector<std::string> names{name};
    if (ends_with_ci(name, ".exe") && name.size() > 4)
        names.push_back(name.substr(0, name.size() - 4));
    if (is_path_form(name))
    {
        APIRET first = NO_ERROR;
        for (const std::string& n : names)
        {
            std::string p = PlatPathTranslate(n.c_str());
            APIRET rc = check_file(p);
            if (rc == NO_ERROR)
            {
                *out = absolute(p);
                return NO_ERROR;
            }
            if (first == NO_ERROR)
                first = rc;
        }
        return first;
    }
    for (const std::string& n : names)
    {
        std::string p = search_path(n);
        if (!p.empty())
        {
            *out = p;
            return NO_ERROR;
        }
    }
    return ERROR_FILE_NOT_FOUND;
}

// A ".cmd" file whose first non-blank bytes open a comment is a REXX program.
bool is_rexx_file(const std::string& path)
{
    if (!ends_with_ci(path, ".cmd"))
        return false;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[512];
    ssize_t n = read(fd, buf, sizeof buf);
    close(fd);
    ssize_t i = 0;
    if (n >= 3 && memcmp(buf, "\xEF\xBB\xBF", 3) == 0)
        i = 3;
    while (i < n && (is_blank(buf[i]) || buf[i] == '\f' || buf[i] == '\v'))
        i++;
    return i + 1 < n && buf[i] == '/' && buf[i + 1] == '*';
}

// What is run: the executable file and its whole argument vector.
struct Command
{
    std::string file;
    std::vector<std::string> argv;
};

// Builds the command for program name with the arguments that follow it. On failure failname
// gets the name the failure is blamed on.
APIRET make_command(const std::string& name, const std::vector<std::string>& args, Command* cmd,
                    std::string* failname)
{
    std::string file;
    APIRET rc = find_program(name, &file);
    if (rc != NO_ERROR)
    {
        *failname = name;
        return rc;
    }
    cmd->argv.clear();
    if (is_rexx_file(file))
    {
        for (const char* interp : {"rexx", "regina"})
        {
            cmd->file = search_path(interp);
            if (!cmd->file.empty())
            {
                cmd->argv = {interp, file};
                break;
            }
        }
        if (cmd->file.empty())
        {
            *failname = "rexx";
            return ERROR_FILE_NOT_FOUND;
        }
    }
    else
    {
        cmd->file = file;
        cmd->argv.push_back(name);
    }
    cmd->argv.insert(cmd->argv.end(), args.begin(), args.end());
    return NO_ERROR;
}

APIRET check_cwd(PCSZ cwd, std::string* out)
{
    out->clear();
    if (!cwd || !*cwd)
        return NO_ERROR;
    std::string d = PlatPathTranslate(cwd);
    struct stat st;
    if (stat(d.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return ERROR_PATH_NOT_FOUND;
    *out = absolute(d);
    return NO_ERROR;
}

struct SpawnOptions
{
    const char* const* env = nullptr;
    std::string cwd;
    int fds[3] = {-1, -1, -1}; // descriptors for the child's 0, 1 and 2; -1 inherits
    bool null_stdin = false;
    bool new_session = false;
};

APIRET spawn_rc(int err)
{
    switch (err)
    {
    case ENOEXEC:
        return ERROR_ACCESS_DENIED;
    case E2BIG:
        return ERROR_INVALID_PARAMETER;
    case EAGAIN:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return plat_errno_to_rc(err);
    }
}

APIRET spawn(const Command& cmd, const SpawnOptions& o, pid_t* pid)
{
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t at;
    if (posix_spawn_file_actions_init(&fa) != 0)
        return ERROR_NOT_ENOUGH_MEMORY;
    if (posix_spawnattr_init(&at) != 0)
    {
        posix_spawn_file_actions_destroy(&fa);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    std::vector<int> copies;
    int err = 0;
    // Copies above 2 first, so that no dup2 onto 0..2 can overwrite a descriptor still needed.
    for (int i = 0; i < 3 && !err; i++)
    {
        if (o.fds[i] >= 0)
        {
            int c = fcntl(o.fds[i], F_DUPFD_CLOEXEC, 3);
            if (c < 0)
                err = errno;
            else
            {
                copies.push_back(c);
                err = posix_spawn_file_actions_adddup2(&fa, c, i);
            }
        }
        else if (i == 0 && o.null_stdin)
            err = posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    }
    if (!err && !o.cwd.empty())
        err = posix_spawn_file_actions_addchdir_np(&fa, o.cwd.c_str());
    // The child gets its standard descriptors only, never the client's files, sockets or locks.
    if (!err)
        err = posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    if (!err)
    {
        // Signal mask and handlers of the client's threads are not the child's business.
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        for (int s = 1; s < NSIG; s++)
            if (s != SIGKILL && s != SIGSTOP)
                sigaddset(&defaults, s);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (o.new_session)
            flags |= POSIX_SPAWN_SETSID;
        posix_spawnattr_setsigmask(&at, &none);
        posix_spawnattr_setsigdefault(&at, &defaults);
        posix_spawnattr_setflags(&at, flags);
        std::vector<char*> argv;
        for (const std::string& a : cmd.argv)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        char* const* envp = o.env ? const_cast<char* const*>(o.env) : environ;
        err = posix_spawn(pid, cmd.file.c_str(), &fa, &at, argv.data(), envp);
    }
    for (int c : copies)
        close(c);
    posix_spawnattr_destroy(&at);
    posix_spawn_file_actions_destroy(&fa);
    return err ? spawn_rc(err) : NO_ERROR;
}

bool is_trap(int sig)
{
    return sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE || sig == SIGABRT;
}

// The result word of a termination-queue element and of PlatPclose: exit code or 128 + signal.
USHORT result_word(const Child& c)
{
    if (!c.status_known)
        return kResultUnknown;
    if (WIFEXITED(c.status))
        return (USHORT)WEXITSTATUS(c.status);
    if (WIFSIGNALED(c.status))
        return (USHORT)(128 + WTERMSIG(c.status));
    return kResultUnknown;
}

void fill_result(const Child& c, RESULTCODES* res)
{
    if (!c.status_known)
    {
        res->codeTerminate = TC_HARDERROR;
        res->codeResult = 0;
    }
    else if (WIFEXITED(c.status))
    {
        res->codeTerminate = TC_EXIT;
        res->codeResult = (ULONG)WEXITSTATUS(c.status);
    }
    else
    {
        int sig = WTERMSIG(c.status);
        res->codeTerminate = is_trap(sig) ? TC_TRAP : TC_KILLPROCESS;
        res->codeResult = (ULONG)(128 + sig);
    }
}

// r.m held: drops the oldest uncollected results beyond the limit.
void trim_uncollected(Registry& r)
{
    for (;;)
    {
        size_t n = 0;
        std::shared_ptr<Child> oldest;
        for (auto& [pid, c] : r.children)
            if (c->done && c->visible)
            {
                n++;
                if (!oldest || c->end_seq < oldest->end_seq)
                    oldest = c;
            }
        if (n <= kMaxUncollected)
            return;
        r.children.erase(oldest->pid);
    }
}

void monitor(std::shared_ptr<Child> c)
{
    int status = 0;
    pid_t got;
    do
        got = waitpid(c->pid, &status, 0);
    while (got < 0 && errno == EINTR);
    // ECHILD: someone else reaped it (a SIGCHLD set to be ignored); the result is lost.
    bool known = got == c->pid;
    if (!c->termq.empty())
    {
        Child tmp;
        tmp.status_known = known;
        tmp.status = status;
        auto* element = static_cast<USHORT*>(malloc(2 * sizeof(USHORT)));
        if (element)
        {
            element[0] = (USHORT)c->session;
            element[1] = result_word(tmp);
            plat_queue_write_owned(c->termq.c_str(), 0, 2 * sizeof(USHORT), element, 0);
        }
    }
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.m);
    c->done = true;
    c->status_known = known;
    c->status = status;
    c->end_seq = ++r.end_seq;
    if (c->session)
        r.sessions.erase(c->session);
    auto it = r.children.find(c->pid);
    if (it != r.children.end() && it->second == c && !c->keep)
        r.children.erase(it);
    trim_uncollected(r);
    r.cv.notify_all();
}

// r.m held. A free session id, 0 when every one is taken.
ULONG new_session_id(Registry& r)
{
    for (ULONG tries = 0; tries < 0xFFFF; tries++)
    {
        ULONG id = r.next_session++;
        if (r.next_session > 0xFFFF)
            r.next_session = 1;
        if (!r.sessions.count(id))
            return id;
    }
    return 0;
}

// Spawns the command and hands the child to a monitor thread.
APIRET start_child(const Command& cmd, const SpawnOptions& o, std::shared_ptr<Child> c, bool session)
{
    pid_t pid = 0;
    APIRET rc = spawn(cmd, o, &pid);
    if (rc != NO_ERROR)
        return rc;
    c->pid = pid;
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> g(r.m);
        if (session)
        {
            c->session = new_session_id(r);
            if (c->session)
                r.sessions.insert(c->session);
        }
        // A pid seen before belongs to a child that has ended; its result is stale now.
        r.children[pid] = c;
    }
    bool ok = !session || c->session != 0;
    if (ok)
    {
        try
        {
            std::thread(monitor, c).detach();
        }
        catch (const std::exception&)
        {
            ok = false;
        }
    }
    if (!ok)
    {
        kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR)
        {
        }
        std::lock_guard<std::mutex> g(r.m);
        r.children.erase(pid);
        if (c->session)
            r.sessions.erase(c->session);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    return NO_ERROR;
}

// r.m locked in lk: waits until c has ended, then collects its result.
APIRET collect(std::unique_lock<std::mutex>& lk, const std::shared_ptr<Child>& c, ULONG option,
               RESULTCODES* res)
{
    Registry& r = registry();
    if (!c->done && option == DCWW_NOWAIT)
        return ERROR_CHILD_NOT_COMPLETE;
    PlatWaitResult w = plat_cv_wait(lk, r.cv, nullptr, -1, [&] { return c->done || c->collected; });
    if (w == PLAT_WAIT_INTERRUPTED)
        return ERROR_INTERRUPT;
    if (c->collected)
        return ERROR_INVALID_PROCID; // another waiter took it
    c->collected = true;
    auto it = r.children.find(c->pid);
    if (it != r.children.end() && it->second == c)
        r.children.erase(it);
    if (res)
        fill_result(*c, res);
    r.cv.notify_all();
    return NO_ERROR;
}

void set_failname(char* buf, LONG len, const std::string& name)
{
    if (!buf || len <= 0)
        return;
    size_t n = std::min(name.size(), (size_t)len - 1);
    memcpy(buf, name.data(), n);
    buf[n] = '\0';
}

std::vector<std::string> to_strings(const char* const* v)
{
    std::vector<std::string> out;
    for (; v && *v; v++)
        out.push_back(*v);
    return out;
}

// ppid of every process that /proc shows.
std::map<PID, PID> parent_map()
{
    std::map<PID, PID> out;
    std::vector<PLATPROCESS> all;
    if (PlatProcessList(&all) == NO_ERROR)
        for (const PLATPROCESS& p : all)
            out[p.pid] = p.ppid;
    return out;
}

bool read_ppid(PID pid, PID* ppid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return false;
    // "pid (name) state ppid ...": the name may hold blanks and parentheses.
    size_t close = line.rfind(')');
    if (close == std::string::npos)
        return false;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    long long pp = -1;
    if (!(rest >> state >> pp) || pp < 0)
        return false;
    *ppid = (PID)pp;
    return true;
}

} // namespace

std::vector<std::string> PlatSplitArgs(const char* text)
{
    std::vector<std::string> out;
    if (!text)
        return out;
    const char* p = text;
    for (;;)
    {
        while (*p && is_blank(*p))
            p++;
        if (!*p)
            break;
        std::string arg;
        while (*p && !is_blank(*p))
        {
            if (*p == '"')
            {
                for (p++; *p && *p != '"'; p++)
                    arg += *p;
                if (*p)
                    p++;
            }
            else
                arg += *p++;
        }
        out.push_back(std::move(arg));
    }
    return out;
}

// Related sessions are children: DosWaitChild sees them and, with a termination queue, their end
// is reported there. Independent sessions start in a session of their own and are not reported.
// A descriptor of 0 in stdin_fd, stdout_fd or stderr_fd counts as not given (as -1), so a
// zero-filled record inherits; a background session's input is then /dev/null.
APIRET DosStartSession(const STARTDATA* sd, ULONG* session_id, PID* pid)
{
    if (!sd || !sd->PgmName || !*sd->PgmName || sd->Related > SSF_RELATED_CHILD || sd->FgBg > SSF_FGBG_BACK)
        return ERROR_INVALID_PARAMETER;
    if (sd->SessionType > SSF_TYPE_WINDOWEDVDM)
        return ERROR_SMG_INVALID_PROGRAM_TYPE;
    bool related = sd->Related == SSF_RELATED_CHILD;
    std::string termq;
    if (related && sd->TermQ && *sd->TermQ)
    {
        if (!plat_queue_name_valid(sd->TermQ))
            return ERROR_INVALID_NAME;
        HQUEUE hq;
        PID owner;
        APIRET rc = DosOpenQueue(&owner, &hq, sd->TermQ);
        if (rc != NO_ERROR)
            return rc;
        DosCloseQueue(hq);
        termq = sd->TermQ;
    }
    std::vector<std::string> args = sd->argv ? to_strings(sd->argv) : PlatSplitArgs(sd->PgmInputs);
    Command cmd;
    std::string failname;
    APIRET rc = make_command(sd->PgmName, args, &cmd, &failname);
    if (rc != NO_ERROR)
        return rc;
    SpawnOptions o;
    o.env = sd->env;
    rc = check_cwd(sd->cwd, &o.cwd);
    if (rc != NO_ERROR)
        return rc;
    int given[3] = {sd->stdin_fd, sd->stdout_fd, sd->stderr_fd};
    for (int i = 0; i < 3; i++)
        o.fds[i] = given[i] > 0 ? given[i] : -1;
    o.null_stdin = sd->FgBg == SSF_FGBG_BACK && o.fds[0] < 0;
    o.new_session = !related;
    auto c = std::make_shared<Child>();
    c->visible = related;
    c->keep = related;
    c->termq = termq;
    rc = start_child(cmd, o, c, true);
    if (rc != NO_ERROR)
        return rc;
    if (session_id)
        *session_id = c->session;
    if (pid)
        *pid = (PID)c->pid;
    return NO_ERROR;
}

// EXEC_BACKGROUND starts a detached program: input from /dev/null, a session of its own, and no
// result for DosWaitChild.
APIRET DosExecPgm(char* failname, LONG failname_len, ULONG flags, const char* const* argv,
                  const char* const* env, RESULTCODES* res, PCSZ cwd)
{
    set_failname(failname, failname_len, "");
    if (!argv || !argv[0] || !res ||
        (flags != EXEC_SYNC && flags != EXEC_ASYNC && flags != EXEC_ASYNCRESULT && flags != EXEC_BACKGROUND))
        return ERROR_INVALID_PARAMETER;
    Command cmd;
    std::string blame;
    APIRET rc = make_command(argv[0], to_strings(argv + 1), &cmd, &blame);
    if (rc != NO_ERROR)
    {
        set_failname(failname, failname_len, blame);
        return rc;
    }
    SpawnOptions o;
    o.env = env;
    rc = check_cwd(cwd, &o.cwd);
    if (rc != NO_ERROR)
        return rc;
    bool detached = flags == EXEC_BACKGROUND;
    o.null_stdin = detached;
    o.new_session = detached;
    auto c = std::make_shared<Child>();
    c->visible = !detached;
    c->keep = !detached;
    rc = start_child(cmd, o, c, false);
    if (rc != NO_ERROR)
    {
        set_failname(failname, failname_len, cmd.argv[0]);
        return rc;
    }
    if (flags != EXEC_SYNC)
    {
        res->codeTerminate = (ULONG)c->pid;
        res->codeResult = 0;
        return NO_ERROR;
    }
    std::unique_lock<std::mutex> lk(registry().m);
    return collect(lk, c, DCWW_WAIT, res);
}

// DCWA_PROCESSTREE waits like DCWA_PROCESS: for the child itself.
APIRET DosWaitChild(ULONG action, ULONG option, RESULTCODES* res, PID* pid_out, PID pid)
{
    if (action > DCWA_PROCESSTREE || (option != DCWW_WAIT && option != DCWW_NOWAIT))
        return ERROR_INVALID_PARAMETER;
    Registry& r = registry();
    std::unique_lock<std::mutex> lk(r.m);
    std::shared_ptr<Child> c;
    if (pid != 0)
    {
        if (pid > INT_MAX)
            return ERROR_INVALID_PROCID;
        auto it = r.children.find((pid_t)pid);
        if (it == r.children.end() || !it->second->visible)
            return ERROR_INVALID_PROCID;
        c = it->second;
    }
    else
    {
        // Any child: the one that ended first, else wait for the next to end.
        bool none = false;
        auto pick = [&] {
            c.reset();
            none = true;
            for (auto& [p, ch] : r.children)
            {
                if (!ch->visible || ch->collected)
                    continue;
                none = false;
                if (ch->done && (!c || ch->end_seq < c->end_seq))
                    c = ch;
            }
            return c != nullptr || none;
        };
        pick();
        if (none)
            return ERROR_WAIT_NO_CHILDREN;
        if (!c && option == DCWW_NOWAIT)
            return ERROR_CHILD_NOT_COMPLETE;
        PlatWaitResult w = plat_cv_wait(lk, r.cv, nullptr, -1, pick);
        if (w == PLAT_WAIT_INTERRUPTED)
            return ERROR_INTERRUPT;
        if (none)
            return ERROR_WAIT_NO_CHILDREN;
    }
    PID got = (PID)c->pid;
    APIRET rc = collect(lk, c, option, res);
    if (rc == NO_ERROR && pid_out)
        *pid_out = got;
    return rc;
}

// DKP_PROCESSTREE also signals every descendant that /proc shows.
APIRET DosKillProcess(ULONG action, PID pid)
{
    if (action > DKP_PROCESS)
        return ERROR_INVALID_PARAMETER;
    if (pid == 0 || pid > INT_MAX) // never a process group or "every process"
        return ERROR_INVALID_PROCID;
    std::vector<PID> tree;
    if (action == DKP_PROCESSTREE)
    {
        std::map<PID, PID> parents = parent_map();
        std::vector<PID> todo{pid};
        std::set<PID> seen{pid};
        while (!todo.empty())
        {
            PID p = todo.back();
            todo.pop_back();
            for (auto& [child, parent] : parents)
                if (parent == p && seen.insert(child).second)
                {
                    tree.push_back(child);
                    todo.push_back(child);
                }
        }
    }
    if (kill((pid_t)pid, SIGTERM) != 0)
        return errno == ESRCH ? ERROR_INVALID_PROCID : ERROR_ACCESS_DENIED;
    for (PID p : tree)
        kill((pid_t)p, SIGTERM);
    return NO_ERROR;
}

FILE* PlatPopen(const char* const* argv, const char* mode, PID* pid)
{
    bool valid_mode = mode && (mode[0] == 'r' || mode[0] == 'w') && strspn(mode + 1, "eb") == strlen(mode + 1);
    if (!argv || !argv[0] || !valid_mode)
    {
        errno = EINVAL;
        return nullptr;
    }
    bool reading = mode[0] == 'r';
    Command cmd;
    std::string blame;
    APIRET rc = make_command(argv[0], to_strings(argv + 1), &cmd, &blame);
    if (rc != NO_ERROR)
    {
        errno = rc == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
        return nullptr;
    }
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
        return nullptr;
    int mine = reading ? p[0] : p[1];
    int theirs = reading ? p[1] : p[0];
    SpawnOptions o;
    o.fds[reading ? 1 : 0] = theirs;
    auto c = std::make_shared<Child>();
    c->keep = true;
    rc = start_child(cmd, o, c, false);
    close(theirs);
    FILE* fp = rc == NO_ERROR ? fdopen(mine, reading ? "r" : "w") : nullptr;
    if (!fp)
    {
        int err = rc == ERROR_FILE_NOT_FOUND ? ENOENT : rc == ERROR_ACCESS_DENIED ? EACCES : errno ? errno : ENOMEM;
        close(mine);
        if (rc == NO_ERROR)
        {
            // The child is running: let the monitor reap it and forget the result.
            Registry& r = registry();
            std::lock_guard<std::mutex> g(r.m);
            c->keep = false;
            if (c->done)
                r.children.erase(c->pid);
        }
        errno = err;
        return nullptr;
    }
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> g(r.m);
        r.streams[fp] = c;
    }
    if (pid)
        *pid = (PID)c->pid;
    return fp;
}

// Closes the stream and waits (interruptibly) for the program; its exit code, 128 + signal when
// a signal ended it, -1 when the wait was interrupted or the stream is not PlatPopen's.
int PlatPclose(FILE* fp)
{
    Registry& r = registry();
    std::shared_ptr<Child> c;
    {
        std::lock_guard<std::mutex> g(r.m);
        auto it = r.streams.find(fp);
        if (it == r.streams.end())
        {
            errno = ECHILD;
            return -1;
        }
        c = it->second;
        r.streams.erase(it);
    }
    fclose(fp);
    std::unique_lock<std::mutex> lk(r.m);
    PlatWaitResult w = plat_cv_wait(lk, r.cv, nullptr, -1, [&] { return c->done; });
    auto it = r.children.find(c->pid);
    bool mine = it != r.children.end() && it->second == c;
    if (w != PLAT_WAIT_OK)
    {
        c->keep = false; // the monitor drops it when it ends
        errno = EINTR;
        return -1;
    }
    if (mine)
        r.children.erase(it);
    USHORT word = result_word(*c);
    return word == kResultUnknown ? -1 : (int)word;
}

APIRET PlatProcessList(std::vector<PLATPROCESS>* out)
{
    if (!out)
        return ERROR_INVALID_PARAMETER;
    out->clear();
    DIR* d = opendir("/proc");
    if (!d)
        return plat_errno_to_rc(errno);
    while (struct dirent* e = readdir(d))
    {
        char* end = nullptr;
        unsigned long n = strtoul(e->d_name, &end, 10);
        if (!std::isdigit((unsigned char)e->d_name[0]) || *end || n == 0 || n > INT_MAX)
            continue;
        PLATPROCESS p;
        p.pid = (PID)n;
        p.type = 0;
        if (!read_ppid(p.pid, &p.ppid))
            continue; // gone meanwhile
        char buf[PATH_MAX];
        ssize_t len = readlink(("/proc/" + std::to_string(n) + "/exe").c_str(), buf, sizeof buf - 1);
        p.module = len > 0 ? std::string(buf, (size_t)len) : std::string("--");
        out->push_back(std::move(p));
    }
    closedir(d);
    return NO_ERROR;
}

PID PlatProcessId()
{
    return (PID)getpid();
}
