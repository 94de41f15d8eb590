// A CUPS scheduler of a test's own on a private socket with one raw queue "testq" (the
// default) whose jobs are kept in the spool folder: nothing reaches a real printer. The text of
// a PDF file by pdftotext.
#pragma once

#include <cups/cups.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace cups_test {

namespace fs = std::filesystem;

inline std::string run(const std::string& cmd)
{
    std::string out;
    FILE* f = popen(cmd.c_str(), "r");
    if (!f)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    pclose(f);
    return out;
}

// Points this process at a CUPS socket (none: the default), dropping the calling thread's
// cached server name so the next request reads it.
inline void use_server(const char* sock)
{
    if (sock)
        setenv("CUPS_SERVER", sock, 1);
    else
        unsetenv("CUPS_SERVER");
    cupsSetServer(nullptr);
}

inline std::string pdf_text(const fs::path& pdf, int page = 0, const char* options = "-layout")
{
    std::string range = page ? " -f " + std::to_string(page) + " -l " + std::to_string(page) : "";
    return run(std::string("pdftotext ") + options + range + " '" + pdf.string() + "' - 2>&1");
}

class Server
{
  public:
    fs::path dir;

    // Starts the scheduler and adds the queue; false (with the reason in error) when it cannot.
    bool start(std::string* error)
    {
        char tmpl[] = "/tmp/corvel-cups-XXXXXX";
        if (!mkdtemp(tmpl))
            return false;
        dir = tmpl;
        chmod(tmpl, 0755);
        for (const char* d : {"spool", "cache", "state", "tmp", "log"})
            fs::create_directory(dir / d);
        std::string sock = (dir / "cups.sock").string();
        std::ofstream(dir / "cupsd.conf") << "Listen " + sock +
                                                 "\nLogLevel warn\nWebInterface No\nBrowsing No\nPreserveJobFiles Yes\n"
                                                 "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n";
        std::ofstream(dir / "cups-files.conf")
            << "ServerRoot " + dir.string() + "\nRequestRoot " + (dir / "spool").string() + "\nCacheDir " +
                   (dir / "cache").string() + "\nStateDir " + (dir / "state").string() + "\nTempDir " +
                   (dir / "tmp").string() + "\nErrorLog " + (dir / "log/error_log").string() + "\nAccessLog " +
                   (dir / "log/access_log").string() + "\nPageLog " + (dir / "log/page_log").string() +
                   "\nFileDevice Yes\nServerBin /usr/lib/cups\nDataDir /usr/share/cups\n";
        pid_ = fork();
        if (pid_ < 0)
            return false;
        if (pid_ == 0)
        {
            execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", (dir / "cupsd.conf").c_str(), "-s",
                  (dir / "cups-files.conf").c_str(), (char*)nullptr);
            _exit(127);
        }
        use_server(sock.c_str());
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fs::exists(sock) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!fs::exists(sock))
        {
            *error = run("cat " + (dir / "log/error_log").string());
            return false;
        }
        std::string add = "lpadmin -p testq -E -D 'Test Queue' -v file:///dev/null -m raw -o "
                          "media-default=iso_a4_210x297mm && lpadmin -d testq";
        if (system(add.c_str()) != 0)
        {
            *error = "lpadmin failed";
            return false;
        }
        return true;
    }

    void stop()
    {
        if (pid_ > 0)
        {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = 0;
        }
        use_server(nullptr);
        std::error_code ec;
        if (!dir.empty())
            fs::remove_all(dir, ec);
    }

    // The kept document files of the jobs that completed.
    std::vector<fs::path> job_files() const
    {
        std::vector<fs::path> all;
        for (auto& e : fs::directory_iterator(dir / "spool"))
            if (e.path().filename().string().rfind("d", 0) == 0)
                all.push_back(e.path());
        std::sort(all.begin(), all.end());
        return all;
    }

    static size_t completed_jobs()
    {
        std::string out = run("lpstat -W completed -o testq 2>/dev/null");
        return (size_t)std::count(out.begin(), out.end(), '\n');
    }

    // Waits until n jobs in all have completed.
    static bool wait_jobs(size_t n)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (completed_jobs() < n && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return completed_jobs() >= n;
    }

  private:
    pid_t pid_ = 0;
};

} // namespace cups_test
