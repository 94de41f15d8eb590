// Runs a helper program of the tools folder and collects its output and end.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

// POSIX asks programs to declare this variable themselves; it is the environment the tool
// inherits.
extern char** environ;

struct ToolRun
{
    // Stays false when a pipe or the spawn fails; after a failed spawn, err holds the error
    // number.
    bool started = false;
    bool timed_out = false;
    int status = 0; // as waitpid gives it
    std::string out, err;

    // The untouched status 0 would read as a normal exit with code 0, so started must be tested as
    // well.
    bool exited(int code) const { return started && !timed_out && WIFEXITED(status) && WEXITSTATUS(status) == code; }
    // A tool killed at the deadline also ends by SIGKILL; the timed_out test keeps that apart from
    // a SIGKILL of its own.
    bool killed_by(int sig) const { return started && !timed_out && WIFSIGNALED(status) && WTERMSIG(status) == sig; }
    std::string describe() const
    {
        std::string s = !started ? "not started" : timed_out ? "timed out"
                        : WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                        : WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                              : "status " + std::to_string(status);
        return s + "; stdout [" + out + "]; stderr [" + err + "]";
    }
};

// Runs CORVEL_TEST_TOOLS_DIR/tool with args; env entries "NAME=value" replace the caller's.
// The tool starts with an empty signal mask and is killed after timeout_s.
inline ToolRun run_tool(const std::string& tool, const std::vector<std::string>& args,
                        const std::vector<std::string>& env = {}, int timeout_s = 60)
{
    ToolRun r;
    std::string path = std::string(CORVEL_TEST_TOOLS_DIR) + "/" + tool;
    std::vector<std::string> argv_s{path};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers are taken only once argv_s is complete, because a later insertion could move
    // the strings they point into.
    for (auto& a : argv_s)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_s;
    for (char** e = environ; *e; e++)
    {
        std::string v = *e;
        bool replaced = false;
        // The comparison takes in the '=', so "PATH=/x" replaces PATH but leaves PATHEXT alone.
        for (auto& x : env)
            if (v.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0)
                replaced = true;
        if (!replaced)
            env_s.push_back(v);
    }
    env_s.insert(env_s.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& e : env_s)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int out_p[2], err_p[2];
    // The child keeps only the dup2 copies on 1 and 2, which do not carry the close-on-exec flag.
    if (pipe2(out_p, O_CLOEXEC) != 0)
        return r;
    if (pipe2(err_p, O_CLOEXEC) != 0)
    {
        close(out_p[0]), close(out_p[1]);
        return r;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out_p[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err_p[1], 2);
    posix_spawnattr_t at;
    posix_spawnattr_init(&at);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&at, &none);
    // Ignored signals stay ignored across exec, so all are put back to their default action for
    // the tool.
    posix_spawnattr_setsigdefault(&at, &all);
    posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid;
    int rc = posix_spawn(&pid, path.c_str(), &fa, &at, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&at);
    // While the parent holds a write end, read never reports the end of the output and the loop
    // would last until the deadline.
    close(out_p[1]);
    close(err_p[1]);
    if (rc != 0)
    {
        close(out_p[0]), close(err_p[0]);
        r.err = "posix_spawn failed: " + std::to_string(rc);
        return r;
    }
    r.started = true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    struct pollfd fds[2] = {{out_p[0], POLLIN, 0}, {err_p[0], POLLIN, 0}};
    int open_fds = 2;
    // Both pipes are drained together; reading one to its end first could leave the tool blocked
    // on the other when that is full.
    while (open_fds > 0)
    {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
        {
            r.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        int n = poll(fds, 2, (int)left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        for (int i = 0; i < 2; i++)
        {
            // A closed pipe has fd -1, which poll skips. A hang-up without data also sets revents,
            // and read then returns 0.
            if (fds[i].fd < 0 || !fds[i].revents)
                continue;
            char buf[4096];
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got > 0)
                (i == 0 ? r.out : r.err).append(buf, (size_t)got);
            else if (got == 0 || (got < 0 && errno != EINTR))
            {
                close(fds[i].fd);
                fds[i].fd = -1;
                open_fds--;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0)
            close(f.fd);
    // Reaps the child, also after the kill above, so no zombie is left; a signal only restarts the
    // wait.
    while (waitpid(pid, &r.status, 0) < 0 && errno == EINTR)
    {
    }
    return r;
}
