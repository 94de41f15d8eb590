// Test bed servers: Dovecot, the capture sink and the scripted peer.
#include "testbed.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace fs = std::filesystem;

namespace testbed {

namespace {

std::string make_temp_dir(const char* tag)
{
    std::string t = std::string("/tmp/corvel-") + tag + "-XXXXXX";
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data()))
        return "";
    return buf.data();
}

// Starts a server program; it is ended with the test process (SIGTERM when its parent ends),
// so a test that dies leaves no server behind.
pid_t spawn(const std::vector<std::string>& args, int stdin_fd = -1, const std::string& out_file = "")
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        _exit(127);
    int in = stdin_fd >= 0 ? stdin_fd : open("/dev/null", O_RDONLY);
    dup2(in, 0);
    if (!out_file.empty())
    {
        int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(out, 1);
        dup2(out, 2);
    }
    execv(argv[0], argv.data());
    _exit(127);
}

void stop_pid(pid_t& pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; i++)
    {
        int st;
        if (waitpid(pid, &st, WNOHANG) == pid)
        {
            pid = -1;
            return;
        }
        usleep(50 * 1000);
    }
    kill(pid, SIGKILL);
    int st;
    waitpid(pid, &st, 0);
    pid = -1;
}

void write_text(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

const uid_t kMailUid = 65534;

bool is_root()
{
    return geteuid() == 0;
}

std::string user_name()
{
    struct passwd* pw = getpwuid(geteuid());
    return pw ? pw->pw_name : "nobody";
}

bool send_all(int fd, const std::string& s)
{
    size_t done = 0;
    while (done < s.size())
    {
        ssize_t w = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

// 127.0.0.1:port.
sockaddr_in loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

} // namespace

int FreePort()
{
    // Below the kernel's ephemeral range (32768 and up here), so no connection or bind(0) of
    // another test takes the port between this check and its use; each process starts at its
    // own place and never hands out a port twice.
    constexpr int kFirst = 20000, kCount = 12768;
    static std::mutex m;
    static int next = -1;
    std::lock_guard<std::mutex> g(m);
    if (next < 0)
        next = (int)(((unsigned)getpid() * 2654435761u ^ (unsigned)time(nullptr)) % kCount);
    for (int tries = 0; tries < kCount; tries++)
    {
        int port = kFirst + next;
        next = (next + 1) % kCount;
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopback(port);
        bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        if (free)
            return port;
    }
    return 0;
}

bool WaitPort(int port, int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopback(port);
        bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        if (ok)
            return true;
        usleep(50 * 1000);
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

// True when the port answers while the server runs; false as soon as the server has ended
// (pid is then -1).
bool port_up(pid_t& pid, int port, int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do
    {
        int st;
        if (waitpid(pid, &st, WNOHANG) == pid)
        {
            pid = -1;
            return false;
        }
        if (WaitPort(port, 0)) // one try; it waits 50 ms when the port does not answer
            return true;
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

bool DovecotAvailable()
{
    return access("/usr/sbin/dovecot", X_OK) == 0;
}

bool SinkAvailable()
{
    return access("/usr/bin/python3", X_OK) == 0 &&
           system("/usr/bin/python3 -c 'import aiosmtpd' >/dev/null 2>&1") == 0;
}

// ---------------------------------------------------------------------------------------------
// Dovecot

void Dovecot::AddUser(const std::string& name, const std::string& password)
{
    users_.emplace_back(name, password);
}

std::string Dovecot::home(const std::string& user) const
{
    return dir + "/home/" + user;
}

bool Dovecot::Start(const DovecotOptions& opt)
{
    if (!DovecotAvailable())
        return false;
    if (users_.empty())
        AddUser("alice", "alicepw");
    dir = make_temp_dir("dovecot");
    if (dir.empty())
        return false;
    bool root = is_root();
    // Dovecot's own processes run as another user when started by root: the folders must be
    // reachable for it.
    chmod(dir.c_str(), 0755);
    for (const char* sub : {"run", "state", "log", "home"})
        fs::create_directories(dir + "/" + sub);
    chmod((dir + "/home").c_str(), 0755);
    std::string users;
    for (const auto& [name, pass] : users_)
    {
        fs::create_directories(home(name) + "/Maildir/new");
        fs::create_directories(home(name) + "/Maildir/cur");
        fs::create_directories(home(name) + "/Maildir/tmp");
        if (root)
        {
            users += name + ":{PLAIN}" + pass + ":65534:65534::" + home(name) + "::\n";
            for (const auto& p : {home(name), home(name) + "/Maildir", home(name) + "/Maildir/new",
                                  home(name) + "/Maildir/cur", home(name) + "/Maildir/tmp"})
                if (chown(p.c_str(), kMailUid, kMailUid) != 0)
                    return false;
        }
        else
            users += name + ":{PLAIN}" + pass + "::::" + home(name) + "::\n";
    }
    write_text(dir + "/users", users);
    chmod((dir + "/users").c_str(), 0644);

    // A port picked free can be taken by another test before Dovecot binds it: then the
    // server ends at once and the start is tried again on new ports.
    const bool tls = !opt.tls_cert.empty();
    for (int attempt = 0; attempt < 3; attempt++)
    {
        pop3_port = FreePort();
        do
            submission_port = opt.submission ? FreePort() : 0;
        while (opt.submission && submission_port == pop3_port);
        do
            pop3s_port = tls ? FreePort() : 0;
        while (tls && (pop3s_port == pop3_port || pop3s_port == submission_port));
        write_text(dir + "/dovecot.conf", config(opt, root));
        chmod((dir + "/dovecot.conf").c_str(), 0644);
        fs::remove(dir + "/log/dovecot.log");
        fs::remove(dir + "/log/master.out");
        pid_ = spawn({"/usr/sbin/dovecot", "-F", "-c", dir + "/dovecot.conf"}, -1, dir + "/log/master.out");
        if (pid_ <= 0)
            return false;
        if (port_up(pid_, pop3_port, 20000) && (!opt.submission || port_up(pid_, submission_port, 20000)) &&
            (!tls || port_up(pid_, pop3s_port, 20000)))
            return true;
        start_log_ = Log();
        stop_pid(pid_);
        if (start_log_.find("in use") == std::string::npos)
            break;
    }
    Stop();
    return false;
}

std::string Dovecot::config(const DovecotOptions& opt, bool root) const
{
    std::string internal_user = root ? "nobody" : user_name();
    std::ostringstream c;
    c << "protocols = pop3" << (opt.submission ? " submission" : "") << "\n"
      << "listen = 127.0.0.1\n"
      << "base_dir = " << dir << "/run\n"
      << "state_dir = " << dir << "/state\n"
      << "instance_name = corvtest-" << pop3_port << "\n"
      << "log_path = " << dir << "/log/dovecot.log\n"
      << "auth_verbose = yes\n"
      << (opt.tls_cert.empty() ? "ssl = no\n"
                               : "ssl = yes\nssl_cert = <" + opt.tls_cert + ".pem\nssl_key = <" + opt.tls_cert +
                                     ".key\nssl_min_protocol = TLSv1.2\n")
      << "disable_plaintext_auth = no\n"
      << "auth_mechanisms = " << opt.mechanisms << "\n"
      << "auth_realms = mail.test\n"
      << "auth_default_realm = mail.test\n"
      << "default_internal_user = " << internal_user << "\n"
      << "default_internal_group = " << (root ? "nogroup" : "") << "\n"
      << "default_login_user = " << internal_user << "\n"
      << "first_valid_uid = 1\n"
      << "mail_location = maildir:~/Maildir\n"
      << "pop3_uidl_format = %08Xu%08Xv\n"
      << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%n " << dir << "/users\n}\n"
      << "userdb {\n  driver = passwd-file\n  args = username_format=%n " << dir << "/users\n}\n";
    if (!root)
        c << "service anvil {\n  chroot =\n}\n"
          << "service pop3-login {\n  chroot =\n}\n"
          << "service submission-login {\n  chroot =\n}\n";
    c << "service pop3-login {\n  inet_listener pop3 {\n    port = " << pop3_port
      << "\n  }\n  inet_listener pop3s {\n    port = " << pop3s_port << (opt.tls_cert.empty() ? "" : "\n    ssl = yes")
      << "\n  }\n}\n";
    if (opt.submission)
    {
        c << "service submission-login {\n  inet_listener submission {\n    port = " << submission_port
          << "\n  }\n}\n"
          << "hostname = mail.test\n"
          << "submission_relay_host = 127.0.0.1\n"
          << "submission_relay_port = " << (opt.relay_port ? opt.relay_port : 25) << "\n"
          << "submission_relay_trusted = no\n"
          // The client writes "MAIL FROM: <x>" with a blank before the path.
          << "submission_client_workarounds = whitespace-before-path\n";
        if (opt.max_mail_size)
            c << "submission_max_mail_size = " << opt.max_mail_size << "\n";
    }
    c << opt.extra << "\n";
    return c.str();
}

void Dovecot::Stop()
{
    stop_pid(pid_);
    if (!dir.empty() && !getenv("CORVEL_KEEP_TESTBED"))
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
        dir.clear();
    }
}

bool Dovecot::AddMessage(const std::string& user, const std::string& content)
{
    std::string name = std::to_string(time(nullptr)) + ".M" + std::to_string(++counter_) + "P" +
                       std::to_string(getpid()) + ".testbed";
    std::string tmp = home(user) + "/Maildir/tmp/" + name;
    write_text(tmp, content);
    if (is_root() && chown(tmp.c_str(), kMailUid, kMailUid) != 0)
        return false;
    return rename(tmp.c_str(), (home(user) + "/Maildir/new/" + name).c_str()) == 0;
}

int Dovecot::MessageCount(const std::string& user) const
{
    int n = 0;
    for (const char* sub : {"/Maildir/cur", "/Maildir/new"})
    {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(home(user) + sub, ec))
            if (e.is_regular_file())
                n++;
    }
    return n;
}

std::string Dovecot::Log() const
{
    if (dir.empty() || !fs::exists(dir + "/log"))
        return start_log_; // what a failed start left
    return read_text(dir + "/log/dovecot.log") + read_text(dir + "/log/master.out");
}

// ---------------------------------------------------------------------------------------------
// Capture sink

bool SmtpSink::Start(const std::string& busy)
{
    if (!SinkAvailable())
        return false;
    dir = make_temp_dir("sink");
    // As for Dovecot: a port taken before the sink binds it ends the sink, and it starts again.
    for (int attempt = 0; attempt < 3; attempt++)
    {
        port = FreePort();
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0)
            return false;
        std::vector<std::string> argv = {"/usr/bin/python3",
                                         std::string(CORVEL_SOURCE_DIR) + "/tests/transport/smtp_sink.py",
                                         std::to_string(port), dir + "/out"};
        if (!busy.empty())
            argv.push_back(busy);
        pid_ = spawn(argv, p[0], dir + "/sink.log");
        close(p[0]);
        if (stdin_fd_ >= 0)
            close(stdin_fd_);
        stdin_fd_ = p[1];
        if (pid_ > 0 && port_up(pid_, port, 20000))
            return true;
        stop_pid(pid_);
        if (read_text(dir + "/sink.log").find("in use") == std::string::npos)
            break;
    }
    return false;
}

void SmtpSink::Stop()
{
    if (stdin_fd_ >= 0)
        close(stdin_fd_);
    stdin_fd_ = -1;
    stop_pid(pid_);
    if (!dir.empty() && !getenv("CORVEL_KEEP_TESTBED"))
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
        dir.clear();
    }
}

std::vector<SmtpSink::Message> SmtpSink::Messages(size_t n, int ms) const
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::vector<Message> out;
    for (;;)
    {
        out.clear();
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir + "/out", ec))
        {
            std::string f = e.path().filename().string();
            if (f[0] != '.' && e.path().extension() == ".eml")
                names.push_back(e.path().string());
        }
        std::sort(names.begin(), names.end());
        for (const auto& name : names)
        {
            std::string env = name.substr(0, name.size() - 4) + ".env";
            if (!fs::exists(env))
                continue;
            Message m;
            m.data = read_text(name);
            std::istringstream in(read_text(env));
            std::string line;
            while (std::getline(in, line))
            {
                if (line.rfind("MAIL ", 0) == 0)
                    m.from = line.substr(5);
                else if (line.rfind("RCPT ", 0) == 0)
                    m.rcpts.push_back(line.substr(5));
            }
            out.push_back(m);
        }
        if (out.size() >= n || std::chrono::steady_clock::now() >= end)
            return out;
        usleep(50 * 1000);
    }
}

// ---------------------------------------------------------------------------------------------
// Scripted peer

int ListenLoopback(int* port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    {
        close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

bool ScriptedPeer::Start(const std::string& greeting, const std::vector<Step>& steps)
{
    Stop();
    {
        std::lock_guard<std::mutex> g(mtx_);
        received_.clear();
    }
    done_ = false;
    listen_fd_ = ListenLoopback(&port);
    if (listen_fd_ < 0)
        return false;
    if (pipe2(stop_pipe_, O_CLOEXEC) != 0)
        return false;
    thread_ = std::thread(&ScriptedPeer::run, this, greeting, steps);
    return true;
}

void ScriptedPeer::Stop()
{
    if (stop_pipe_[1] >= 0)
    {
        (void)!write(stop_pipe_[1], "x", 1);
    }
    if (thread_.joinable())
        thread_.join();
    for (int* fd : {&listen_fd_, &stop_pipe_[0], &stop_pipe_[1]})
        if (*fd >= 0)
        {
            close(*fd);
            *fd = -1;
        }
}

std::vector<std::string> ScriptedPeer::Received() const
{
    std::lock_guard<std::mutex> g(mtx_);
    return received_;
}

void ScriptedPeer::run(std::string greeting, std::vector<Step> steps)
{
    // Waits for fd or the stop pipe; false on stop or after 20 s.
    auto wait = [this](int fd, int ms) {
        pollfd p[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        int r = poll(p, 2, ms);
        return r > 0 && !(p[1].revents & POLLIN) && (p[0].revents & (POLLIN | POLLHUP | POLLERR));
    };
    if (!wait(listen_fd_, 20000))
    {
        done_ = true;
        return;
    }
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
    {
        done_ = true;
        return;
    }
    std::string buf;
    // One line without its line end; false when the client closed or the peer is stopped.
    auto read_line = [&](std::string& line) {
        for (;;)
        {
            size_t nl = buf.find('\n');
            if (nl != std::string::npos)
            {
                line = buf.substr(0, nl);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                buf.erase(0, nl + 1);
                std::lock_guard<std::mutex> g(mtx_);
                received_.push_back(line);
                return true;
            }
            if (!wait(fd, 20000))
                return false;
            char tmp[4096];
            ssize_t n = recv(fd, tmp, sizeof tmp, 0);
            if (n <= 0)
                return false;
            buf.append(tmp, static_cast<size_t>(n));
        }
    };
    bool ok = greeting.empty() || send_all(fd, greeting);
    for (size_t i = 0; ok && i < steps.size(); i++)
    {
        const Step& s = steps[i];
        std::string line;
        if (s.read_line && !read_line(line))
            break;
        if (s.read_data)
            while ((ok = read_line(line)) && line != ".")
                ;
        if (!ok)
            break;
        if (s.stall_ms)
        {
            pollfd p{stop_pipe_[0], POLLIN, 0};
            if (poll(&p, 1, s.stall_ms) > 0)
                break;
        }
        const std::string reply = s.answer ? s.answer(line) : s.reply;
        if (!reply.empty())
            ok = send_all(fd, reply);
        if (s.close)
        {
            ok = false;
            break;
        }
    }
    if (ok)
    {
        // Keep reading until the client closes, so its last commands are recorded.
        std::string line;
        while (read_line(line))
            ;
    }
    close(fd);
    done_ = true;
}

// ---------------------------------------------------------------------------------------------

std::vector<std::string> FilesContaining(const std::string& folder, const std::string& text)
{
    std::vector<std::string> hits;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec))
    {
        if (ec)
            break;
        if (!it->is_regular_file(ec))
            continue;
        if (read_text(it->path().string()).find(text) != std::string::npos)
            hits.push_back(it->path().string());
    }
    return hits;
}

} // namespace testbed
