// An X server of a test's own: Xvfb on a free display number, ended with the object; and the
// lookup of a program on PATH, for the tests that skip without Xvfb or xdotool.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

extern char** environ;

namespace xvfb {

// The path of prog on PATH, "" when it is not there.
inline std::string which(const char* prog)
{
    const char* path = getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= p.size())
    {
        size_t end = p.find(':', start);
        std::string dir = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::filesystem::path f = std::filesystem::path(dir.empty() ? "." : dir) / prog;
        if (access(f.c_str(), X_OK) == 0)
            return f.string();
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return "";
}

class Server
{
public:
    Server() = default;
    ~Server()
    {
        if (pid_ > 0)
        {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Starts a 1024x768 screen of 24 bits; false when Xvfb is missing or no number was free.
    bool start()
    {
        std::string x = which("Xvfb");
        if (x.empty())
            return false;
        // A free display number: no lock file and no socket.
        for (int n = 100 + getpid() % 400; n < 1000 && display_ < 0; n++)
        {
            if (std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock") ||
                std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)))
                continue;
            std::string dpy = ":" + std::to_string(n);
            const char* args[] = {x.c_str(), dpy.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                                  "-noreset", nullptr};
            posix_spawn_file_actions_t fa;
            posix_spawn_file_actions_init(&fa);
            posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
            // The server must not inherit the signals a test program's platform layer blocks:
            // it is ended with SIGTERM.
            posix_spawnattr_t attr;
            posix_spawnattr_init(&attr);
            sigset_t none, deflt;
            sigemptyset(&none);
            sigemptyset(&deflt);
            for (int sig : {SIGTERM, SIGINT, SIGHUP})
                sigaddset(&deflt, sig);
            posix_spawnattr_setsigmask(&attr, &none);
            posix_spawnattr_setsigdefault(&attr, &deflt);
            posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
            pid_t pid;
            int rc = posix_spawn(&pid, x.c_str(), &fa, &attr, (char**)args, environ);
            posix_spawnattr_destroy(&attr);
            posix_spawn_file_actions_destroy(&fa);
            if (rc != 0)
                return false;
            std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
            bool up = false;
            for (int i = 0; i < 100 && !up; i++)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                int st;
                if (waitpid(pid, &st, WNOHANG) == pid)
                    break; // lost the race for this number
                up = std::filesystem::exists(sock) && lock_pid(n) == pid;
            }
            if (up)
            {
                pid_ = pid;
                display_ = n;
            }
            else
            {
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
            }
        }
        return display_ >= 0;
    }

    int display() const { return display_; }
    // The DISPLAY value: ":n".
    std::string name() const { return ":" + std::to_string(display_); }

private:
    // The server that holds display n, from its lock file: another test's server may hold the
    // number this one tried, and its socket is there before ours gives up.
    static pid_t lock_pid(int n)
    {
        std::ifstream f("/tmp/.X" + std::to_string(n) + "-lock");
        long v = -1;
        return f >> v ? (pid_t)v : -1;
    }

    pid_t pid_ = -1;
    int display_ = -1;
};

// The output of xdotool with args on the server's display ("" when it cannot run).
inline std::string xdotool(const Server& x, const std::string& args)
{
    std::string cmd = "env DISPLAY=" + x.name() + " xdotool " + args + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return "";
    std::string out;
    char line[256];
    while (std::fgets(line, sizeof line, p))
        out += line;
    pclose(p);
    return out;
}

// The first visible window titled exactly title, "" when none.
inline std::string window(const Server& x, const std::string& title)
{
    std::string out = xdotool(x, "search --onlyvisible --name '^" + title + "$'");
    return out.substr(0, out.find('\n'));
}

} // namespace xvfb
