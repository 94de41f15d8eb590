// Helpers of the pipe and shared-memory tests: a private runtime folder and tool processes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

// A fresh runtime folder for the test's inter-process objects.
class IpcRuntimeDir
{
public:
    IpcRuntimeDir()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "corvel-ipc-XXXXXX").string();
        if (mkdtemp(tmpl.data()))
            dir_ = tmpl;
        setenv("CORVEL_RUNTIME_DIR", dir_.c_str(), 1);
    }
    ~IpcRuntimeDir()
    {
        unsetenv("CORVEL_RUNTIME_DIR");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    IpcRuntimeDir(const IpcRuntimeDir&) = delete;
    IpcRuntimeDir& operator=(const IpcRuntimeDir&) = delete;
    const std::string& path() const { return dir_; }

private:
    std::string dir_;
};

// A tool started from the tools folder with its standard output (and, when asked, its input)
// on pipes. The destructor kills a tool still running.
class IpcTool
{
public:
    IpcTool(const std::string& tool, const std::vector<std::string>& args, bool with_input = false)
    {
        std::string path = std::string(CORVEL_TEST_TOOLS_DIR) + "/" + tool;
        int out[2], in[2] = {-1, -1};
        if (pipe2(out, O_CLOEXEC) != 0 || (with_input && pipe2(in, O_CLOEXEC) != 0))
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        if (with_input)
            posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        std::vector<char*> argv{path.data()};
        std::vector<std::string> copy = args;
        for (auto& a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // The layer blocks the termination signals in its threads; the tool starts with none blocked.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
        if (posix_spawn(&pid_, path.c_str(), &fa, &attr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        out_ = out[0];
        if (with_input)
        {
            close(in[0]);
            in_ = in[1];
        }
    }
    ~IpcTool()
    {
        if (pid_ > 0)
        {
            kill(pid_, SIGKILL);
            wait();
        }
        if (out_ >= 0)
            close(out_);
        close_input();
    }
    IpcTool(const IpcTool&) = delete;
    IpcTool& operator=(const IpcTool&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // The next line of its output without the line end ("" at the end).
    std::string line()
    {
        std::string s;
        char c;
        while (read(out_, &c, 1) == 1 && c != '\n')
            s += c;
        return s;
    }
    // The rest of its output.
    std::string rest()
    {
        std::string s;
        char buf[256];
        ssize_t n;
        while ((n = read(out_, buf, sizeof buf)) > 0)
            s.append(buf, (size_t)n);
        return s;
    }
    void close_input()
    {
        if (in_ >= 0)
            close(in_);
        in_ = -1;
    }
    // Its exit code, 128 + signal when killed, -1 when it could not be had.
    int wait()
    {
        if (pid_ <= 0)
            return -1;
        int st;
        pid_t p = waitpid(pid_, &st, 0);
        pid_ = -1;
        if (p <= 0)
            return -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    int kill_and_wait()
    {
        if (pid_ > 0)
            kill(pid_, SIGKILL);
        return wait();
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int in_ = -1;
};
