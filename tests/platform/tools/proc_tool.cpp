// A program the program-start tests run. Modes:
//   exit N              exits with N
//   sleep MS [N]        sleeps MS milliseconds, then exits with N (0)
//   argv FILE ARGS...   writes every ARG followed by a NUL byte to FILE
//   env FILE NAME       writes the value of environment variable NAME (or "unset") to FILE
//   echo TEXT           writes TEXT to standard output
//   copy FILE           copies standard input to FILE
//   stdin FILE          writes what descriptor 0 is (the link of /proc/self/fd/0) to FILE
//   fds FILE            writes the open descriptors, one a line, to FILE
//   tree MS             starts "sleep MS" as a child of its own, then sleeps MS
#include <dirent.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

extern char** environ;

namespace {

bool write_file(const char* path, const std::string& text)
{
    FILE* f = fopen(path, "wb");
    if (!f)
        return false;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    return fclose(f) == 0 && ok;
}

void sleep_ms(long ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 100;
    std::string mode = argv[1];
    if (mode == "exit" && argc == 3)
        return atoi(argv[2]);
    if (mode == "sleep" && argc >= 3)
    {
        sleep_ms(atol(argv[2]));
        return argc >= 4 ? atoi(argv[3]) : 0;
    }
    if (mode == "argv" && argc >= 3)
    {
        std::string out;
        for (int i = 3; i < argc; i++)
            out.append(argv[i]).push_back('\0');
        return write_file(argv[2], out) ? 0 : 101;
    }
    if (mode == "env" && argc == 4)
    {
        const char* v = getenv(argv[3]);
        return write_file(argv[2], v ? v : "unset") ? 0 : 101;
    }
    if (mode == "echo" && argc == 3)
        return fputs(argv[2], stdout) >= 0 ? 0 : 101;
    if (mode == "copy" && argc == 3)
    {
        std::string text;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, stdin)) > 0)
            text.append(buf, n);
        return write_file(argv[2], text) ? 0 : 101;
    }
    if (mode == "stdin" && argc == 3)
    {
        char buf[4096];
        ssize_t n = readlink("/proc/self/fd/0", buf, sizeof buf - 1);
        return write_file(argv[2], n > 0 ? std::string(buf, (size_t)n) : std::string("none")) ? 0 : 101;
    }
    if (mode == "fds" && argc == 3)
    {
        DIR* d = opendir("/proc/self/fd");
        if (!d)
            return 101;
        std::string out;
        while (struct dirent* e = readdir(d))
            if (e->d_name[0] != '.' && atoi(e->d_name) != dirfd(d))
                out.append(e->d_name).push_back('\n');
        closedir(d);
        return write_file(argv[2], out) ? 0 : 101;
    }
    if (mode == "tree" && argc == 3)
    {
        char self[4096];
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0)
            return 101;
        self[n] = '\0';
        char* child_argv[] = {self, const_cast<char*>("sleep"), argv[2], nullptr};
        pid_t pid;
        if (posix_spawn(&pid, self, nullptr, nullptr, child_argv, environ) != 0)
            return 101;
        sleep_ms(atol(argv[2]));
        waitpid(pid, nullptr, 0);
        return 0;
    }
    return 100;
}
