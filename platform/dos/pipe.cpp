// Named pipes on Unix domain sockets in the runtime folder.
//
// A server owns a lock file beside its socket for as long as it lives, so a socket file whose
// lock is free belongs to a dead server and is replaced. The pipe has a single instance: a
// thread of the layer accepts connections, checks the peer's user and greets each client
// with one answer byte, "K" when it becomes the served client and "B" when the pipe is busy.
//
// Client to server, right after connecting, one intent byte:
//   'O'  open: wants to be served. Answer 'K' (served) or 'B' (busy).
//   'W'  wait: answer 'K' or 'B' and the pipe's default time-out (4 bytes, little endian);
//        after 'B' a further 'K' follows once the pipe is free.
// Data flows only after 'K'.
#include <errno.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/dos/dos_internal.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kIntentOpen = 'O';
constexpr char kIntentWait = 'W';
constexpr char kAnswerOk = 'K';
constexpr char kAnswerBusy = 'B';

// How long the acceptor waits for a new connection's intent byte.
constexpr auto kGreetTime = std::chrono::milliseconds(2000);
// How long a client that arrives while the server is between clients is held for the
// server's next DosConnectNPipe before it is told "busy".
constexpr auto kHandoffTime = std::chrono::milliseconds(1000);
// How long a client waits for the server's answer (a live server answers well within it).
constexpr long kAnswerWaitMs = 5000;
// DosWaitNPipe's limit when the server cannot be asked for its default.
constexpr ULONG kFallbackWaitMs = 10000;
constexpr size_t kMaxGreeting = 32;
constexpr size_t kMaxWaiters = 32;

bool has_prefix_ci(PCSZ name, const char* prefix)
{
    // prefix is upper case with backslashes; name may use either case and either slash.
    for (; *prefix; prefix++, name++)
    {
        char c = *name;
        if (c == '/')
            c = '\\';
        if (c >= 'a' && c <= 'z')
            c = (char)(c - 'a' + 'A');
        if (c != *prefix)
            return false;
    }
    return true;
}

bool valid_pipe_name(PCSZ name)
{
    return plat_is_pipe_name(name) && name[6] != '\0';
}

void close_fd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool send_all_now(int fd, const void* data, size_t len)
{
    // Only for the few bytes of an answer on a fresh socket, whose buffer is empty.
    return send(fd, data, len, MSG_NOSIGNAL | MSG_DONTWAIT) == (ssize_t)len;
}

bool send_byte(int fd, char c)
{
    return send_all_now(fd, &c, 1);
}

long ms_until(Clock::time_point t, Clock::time_point now)
{
    if (t <= now)
        return 0;
    return (long)std::chrono::ceil<std::chrono::milliseconds>(t - now).count();
}

// One connected stream. The descriptor closes with the last user, so a call blocked on it
// in another thread never meets a reused number; hangup() wakes such a call.
struct Conn
{
    int fd;
    explicit Conn(int f) : fd(f) {}
    ~Conn() { close_fd(fd); }
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;
    void hangup() { shutdown(fd, SHUT_RDWR); }
};

APIRET conn_read(Conn& c, void* buf, ULONG len, ULONG* actual, bool wait)
{
    if (!actual || (!buf && len))
        return ERROR_INVALID_PARAMETER;
    *actual = 0;
    if (len == 0)
        return NO_ERROR;
    for (;;)
    {
        ssize_t n = recv(c.fd, buf, len, MSG_DONTWAIT);
        if (n >= 0)
        {
            *actual = (ULONG)n;
            return NO_ERROR;
        }
        if (errno == EINTR)
            continue;
        if (errno == ECONNRESET)
            return NO_ERROR; // the peer closed with data of ours unread: its end of stream
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return errno == ENOTCONN || errno == EPIPE ? ERROR_BROKEN_PIPE : plat_errno_to_rc(errno);
        if (!wait)
            return ERROR_NO_DATA;
        pollfd p{c.fd, POLLIN, 0};
        if (plat_poll(&p, 1, -1) < 0)
            return errno == EINTR ? ERROR_INTERRUPT : plat_errno_to_rc(errno);
    }
}

APIRET conn_write(Conn& c, const void* buf, ULONG len, ULONG* actual)
{
    if (!actual || (!buf && len))
        return ERROR_INVALID_PARAMETER;
    *actual = 0;
    const char* p = static_cast<const char*>(buf);
    ULONG sent = 0;
    while (sent < len)
    {
        ssize_t n = send(c.fd, p + sent, len - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
        {
            sent += (ULONG)n;
            *actual = sent;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN ? ERROR_BROKEN_PIPE
                                                                              : plat_errno_to_rc(errno);
        pollfd pf{c.fd, POLLOUT, 0};
        if (plat_poll(&pf, 1, -1) < 0)
            return errno == EINTR ? ERROR_INTERRUPT : plat_errno_to_rc(errno);
    }
    return NO_ERROR;
}

bool fill_addr(const std::string& path, sockaddr_un* addr)
{
    if (path.empty() || path.size() >= sizeof addr->sun_path)
        return false;
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Connects to a server's socket and sends the intent byte. *fd gets a non-blocking socket.
APIRET connect_to(const std::string& path, char intent, int* fd_out)
{
    *fd_out = -1;
    sockaddr_un addr;
    if (path.empty())
        return ERROR_PATH_NOT_FOUND;
    if (!fill_addr(path, &addr))
        return ERROR_FILENAME_EXCED_RANGE;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return plat_errno_to_rc(errno);
    int rc;
    do
        rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    while (rc != 0 && errno == EINTR);
    if (rc != 0)
    {
        int err = errno;
        ::close(fd);
        switch (err)
        {
        case ENOENT:
        case ECONNREFUSED:
            return ERROR_FILE_NOT_FOUND; // no server, or the socket of a dead one
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EAGAIN:
            return ERROR_PIPE_BUSY; // the server's backlog is full
        default:
            return plat_errno_to_rc(err);
        }
    }
    if (!send_byte(fd, intent))
    {
        ::close(fd);
        return ERROR_ACCESS_DENIED; // turned away before a word was said
    }
    *fd_out = fd;
    return NO_ERROR;
}

// Reads exactly len answer bytes within timeout_ms (< 0: no limit). ERROR_TIMEOUT,
// ERROR_INTERRUPT, ERROR_BROKEN_PIPE when the server closed first.
APIRET read_answer(int fd, char* buf, size_t len, long timeout_ms)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    size_t got = 0;
    while (got < len)
    {
        ssize_t n = recv(fd, buf + got, len - got, MSG_DONTWAIT);
        if (n > 0)
        {
            got += (size_t)n;
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return ERROR_BROKEN_PIPE;
        long wait = timeout_ms < 0 ? -1 : ms_until(deadline, Clock::now());
        if (wait == 0)
            return ERROR_TIMEOUT;
        pollfd p{fd, POLLIN, 0};
        int r = plat_poll(&p, 1, wait);
        if (r < 0)
            return errno == EINTR ? ERROR_INTERRUPT : plat_errno_to_rc(errno);
        if (r == 0)
            return ERROR_TIMEOUT;
    }
    return NO_ERROR;
}

// The client end: a connected stream that reads and writes like a file.
struct PipeClientEnd : PlatHandle
{
    Conn conn;
    std::atomic<bool> closed{false};
    explicit PipeClientEnd(int fd) : conn(fd) {}
    APIRET read(void* buf, ULONG len, ULONG* actual) override
    {
        if (closed)
            return ERROR_INVALID_HANDLE;
        return conn_read(conn, buf, len, actual, true);
    }
    APIRET write(const void* buf, ULONG len, ULONG* actual) override
    {
        if (closed)
            return ERROR_INVALID_HANDLE;
        return conn_write(conn, buf, len, actual);
    }
    APIRET close() override
    {
        closed = true;
        conn.hangup(); // wakes a read blocked in another thread; the descriptor closes with the object
        return NO_ERROR;
    }
    int fd() const override { return conn.fd; }
};

bool same_file(int fd, const std::string& path)
{
    struct stat a, b;
    return fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Takes the server lock of a pipe: ERROR_PIPE_BUSY while a live server holds it.
APIRET take_server_lock(const std::string& path, int* fd_out)
{
    for (int tries = 0; tries < 8; tries++)
    {
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return errno == ELOOP ? ERROR_ACCESS_DENIED : plat_errno_to_rc(errno);
        if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        {
            int err = errno;
            ::close(fd);
            return err == EWOULDBLOCK ? ERROR_PIPE_BUSY : plat_errno_to_rc(err);
        }
        // A server that was closing may have removed the file we opened: lock the one that is there.
        if (same_file(fd, path))
        {
            *fd_out = fd;
            return NO_ERROR;
        }
        ::close(fd);
    }
    return ERROR_PIPE_BUSY;
}

struct PipeServer : PlatHandle
{
    std::string path;      // the socket
    std::string lock_path; // held for the server's life
    ULONG default_timeout = 0;
    bool nowait = false;
    int listen_fd = -1;
    int wake_fd = -1;
    int lock_fd = -1;
    dev_t sock_dev = 0;
    ino_t sock_ino = 0;
    std::thread acceptor;

    std::mutex m; // guards the fields below
    std::condition_variable cv;
    std::shared_ptr<Conn> current; // the served client
    bool listening = false;        // in DosConnectNPipe (or, without wait, asked to take a client)
    bool closing = false;

    // Acceptor thread only (and close() after it has ended).
    struct Greeting
    {
        int fd;
        Clock::time_point until;
    };
    std::vector<Greeting> greeting; // accepted, intent byte not read yet
    int pending = -1;               // wants to be served, the server is between clients
    Clock::time_point pending_until;
    std::vector<int> waiters; // DosWaitNPipe callers, told when the pipe is free

    ~PipeServer() override { close(); }

    // m held.
    void wake()
    {
        uint64_t one = 1;
        ssize_t n = ::write(wake_fd, &one, sizeof one);
        (void)n;
    }

    APIRET read(void* buf, ULONG len, ULONG* actual) override
    {
        std::shared_ptr<Conn> c;
        {
            std::lock_guard<std::mutex> g(m);
            if (closing)
                return ERROR_INVALID_HANDLE;
            c = current;
        }
        if (!c)
        {
            if (actual)
                *actual = 0;
            return ERROR_PIPE_NOT_CONNECTED;
        }
        return conn_read(*c, buf, len, actual, !nowait);
    }

    APIRET write(const void* buf, ULONG len, ULONG* actual) override
    {
        std::shared_ptr<Conn> c;
        {
            std::lock_guard<std::mutex> g(m);
            if (closing)
                return ERROR_INVALID_HANDLE;
            c = current;
        }
        if (!c)
        {
            if (actual)
                *actual = 0;
            return ERROR_PIPE_NOT_CONNECTED;
        }
        return conn_write(*c, buf, len, actual);
    }

    APIRET close() override
    {
        {
            std::lock_guard<std::mutex> g(m);
            if (closing)
                return NO_ERROR;
            closing = true;
            if (current)
                current->hangup();
            current.reset();
            if (wake_fd >= 0)
                wake();
            cv.notify_all();
        }
        if (acceptor.joinable())
        {
            if (acceptor.get_id() == std::this_thread::get_id())
                acceptor.detach();
            else
                acceptor.join();
        }
        for (auto& g : greeting)
            close_fd(g.fd);
        greeting.clear();
        if (pending >= 0)
            send_byte(pending, kAnswerBusy);
        close_fd(pending);
        for (int& w : waiters)
            close_fd(w);
        waiters.clear();
        if (listen_fd >= 0)
        {
            struct stat st;
            if (stat(path.c_str(), &st) == 0 && st.st_dev == sock_dev && st.st_ino == sock_ino)
                unlink(path.c_str());
        }
        close_fd(listen_fd);
        close_fd(wake_fd);
        if (lock_fd >= 0 && same_file(lock_fd, lock_path))
            unlink(lock_path.c_str());
        close_fd(lock_fd);
        return NO_ERROR;
    }

    APIRET connect_client()
    {
        std::unique_lock<std::mutex> lk(m);
        if (closing)
            return ERROR_INVALID_HANDLE;
        if (current)
            return NO_ERROR;
        listening = true;
        wake();
        if (nowait)
            return ERROR_PIPE_NOT_CONNECTED; // stays listening; a later call finds the client
        // The handle table keeps this object alive while the wait is registered.
        std::shared_ptr<void> keep = self.lock();
        switch (plat_cv_wait(lk, cv, keep, -1, [&] { return current || closing; }))
        {
        case PLAT_WAIT_OK:
            return closing ? ERROR_BROKEN_PIPE : NO_ERROR;
        case PLAT_WAIT_INTERRUPTED:
            listening = false;
            return ERROR_INTERRUPT;
        default:
            listening = false;
            return ERROR_TIMEOUT;
        }
    }

    APIRET disconnect_client()
    {
        std::lock_guard<std::mutex> g(m);
        if (closing)
            return ERROR_INVALID_HANDLE;
        if (current)
            current->hangup();
        current.reset();
        listening = false;
        wake();
        return NO_ERROR;
    }

    std::weak_ptr<PipeServer> self;

    // --- acceptor thread -------------------------------------------------------------------

    // Hands a waiting client to the server or turns it away; tells waiters when the pipe is free.
    void settle(Clock::time_point now)
    {
        std::lock_guard<std::mutex> g(m);
        if (pending >= 0 && !current && listening)
        {
            if (send_byte(pending, kAnswerOk))
            {
                current = std::make_shared<Conn>(pending);
                pending = -1;
                listening = false;
                cv.notify_all();
            }
            else
                close_fd(pending);
        }
        else if (pending >= 0 && now >= pending_until)
        {
            send_byte(pending, kAnswerBusy);
            close_fd(pending);
        }
        if (!current && pending < 0)
        {
            for (int& w : waiters)
            {
                send_byte(w, kAnswerOk);
                close_fd(w);
            }
            waiters.clear();
        }
    }

    void on_intent(int fd, char intent, Clock::time_point now)
    {
        bool busy;
        {
            std::lock_guard<std::mutex> g(m);
            busy = current || pending >= 0;
        }
        if (intent == kIntentOpen)
        {
            if (busy)
            {
                send_byte(fd, kAnswerBusy);
                ::close(fd);
                return;
            }
            pending = fd;
            pending_until = now + kHandoffTime;
        }
        else if (intent == kIntentWait)
        {
            ULONG t = std::min<ULONG>(default_timeout, NP_INDEFINITE_WAIT);
            char answer[5] = {busy ? kAnswerBusy : kAnswerOk, (char)(t & 0xFF), (char)((t >> 8) & 0xFF),
                              (char)((t >> 16) & 0xFF), (char)((t >> 24) & 0xFF)};
            if (!send_all_now(fd, answer, sizeof answer) || !busy || waiters.size() >= kMaxWaiters)
                ::close(fd);
            else
                waiters.push_back(fd);
        }
        else
            ::close(fd);
    }

    void accept_new(Clock::time_point now)
    {
        for (;;)
        {
            int fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0)
            {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return; // EAGAIN, or out of descriptors: the rest waits in the backlog
            }
            // Only peers of our own user; others are dropped unseen.
            struct ucred cr;
            socklen_t len = sizeof cr;
            if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cr, &len) != 0 || len != sizeof cr ||
                cr.uid != geteuid() || greeting.size() >= kMaxGreeting)
            {
                ::close(fd);
                continue;
            }
            greeting.push_back({fd, now + kGreetTime});
        }
    }

    void run()
    {
        std::vector<pollfd> pfds;
        for (;;)
        {
            Clock::time_point now = Clock::now();
            {
                std::lock_guard<std::mutex> g(m);
                if (closing)
                    return;
            }
            settle(now);

            // Poll set: listener, wake-up, greetings, the held client, waiters.
            pfds.clear();
            pfds.push_back({listen_fd, POLLIN, 0});
            pfds.push_back({wake_fd, POLLIN, 0});
            long timeout = -1;
            auto at = [&](Clock::time_point t) {
                long ms = ms_until(t, now);
                timeout = timeout < 0 ? ms : std::min(timeout, ms);
            };
            for (auto& g : greeting)
            {
                pfds.push_back({g.fd, POLLIN, 0});
                at(g.until);
            }
            size_t pending_at = pfds.size();
            if (pending >= 0)
            {
                pfds.push_back({pending, POLLIN, 0});
                at(pending_until);
            }
            size_t waiters_at = pfds.size();
            for (int w : waiters)
                pfds.push_back({w, POLLIN, 0});

            int r = poll(pfds.data(), pfds.size(), (int)timeout);
            if (r < 0 && errno != EINTR)
                return;
            now = Clock::now();
            if (r <= 0)
            {
                for (auto& p : pfds)
                    p.revents = 0;
            }
            if (pfds[1].revents)
            {
                uint64_t v;
                ssize_t n = ::read(wake_fd, &v, sizeof v);
                (void)n;
            }

            // Greetings: an intent byte, an early end, or no word in time.
            std::vector<Greeting> still;
            std::vector<std::pair<int, char>> intents;
            for (size_t i = 0; i < greeting.size(); i++)
            {
                Greeting g = greeting[i];
                if (pfds[2 + i].revents)
                {
                    char c;
                    ssize_t n = recv(g.fd, &c, 1, MSG_DONTWAIT);
                    if (n == 1)
                        intents.emplace_back(g.fd, c);
                    else if (n < 0 && (errno == EAGAIN || errno == EINTR) && now < g.until)
                        still.push_back(g);
                    else
                        ::close(g.fd);
                }
                else if (now >= g.until)
                    ::close(g.fd);
                else
                    still.push_back(g);
            }
            greeting.swap(still);

            // The held client must stay silent until its answer; anything else means it left.
            if (pending >= 0 && pending_at < pfds.size() && pfds[pending_at].fd == pending &&
                pfds[pending_at].revents)
                close_fd(pending);

            std::vector<int> kept;
            for (size_t i = 0; i < waiters.size(); i++)
            {
                if (pfds[waiters_at + i].revents)
                    ::close(waiters[i]);
                else
                    kept.push_back(waiters[i]);
            }
            waiters.swap(kept);

            for (auto& [fd, c] : intents)
                on_intent(fd, c, now);

            if (pfds[0].revents)
                accept_new(now);
        }
    }
};

std::shared_ptr<PipeServer> server_of(HPIPE h)
{
    return std::dynamic_pointer_cast<PipeServer>(plat_handle_get(h));
}

} // namespace

bool plat_is_pipe_name(PCSZ name)
{
    return name && has_prefix_ci(name, "\\PIPE\\");
}

APIRET plat_pipe_open_path(const char* path, HFILE* hf)
{
    if (!hf || !path)
        return ERROR_INVALID_PARAMETER;
    *hf = 0;
    int fd;
    APIRET rc = connect_to(path, kIntentOpen, &fd);
    if (rc != NO_ERROR)
        return rc;
    char answer;
    rc = read_answer(fd, &answer, 1, kAnswerWaitMs);
    if (rc == NO_ERROR && answer != kAnswerOk)
        rc = ERROR_PIPE_BUSY;
    else if (rc == ERROR_TIMEOUT)
        rc = ERROR_PIPE_BUSY; // a server that does not answer cannot take us now
    else if (rc == ERROR_BROKEN_PIPE)
        rc = ERROR_ACCESS_DENIED; // closed without an answer: the server refused us
    if (rc != NO_ERROR)
    {
        ::close(fd);
        return rc;
    }
    std::shared_ptr<PipeClientEnd> end;
    try
    {
        end = std::make_shared<PipeClientEnd>(fd);
    }
    catch (const std::bad_alloc&)
    {
        ::close(fd);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    ULONG h = plat_handle_add(end);
    if (!h)
        return ERROR_TOO_MANY_OPEN_FILES;
    *hf = h;
    return NO_ERROR;
}

APIRET plat_pipe_open_client(PCSZ name, HFILE* hf)
{
    if (!hf)
        return ERROR_INVALID_PARAMETER;
    *hf = 0;
    if (!valid_pipe_name(name))
        return ERROR_INVALID_NAME;
    std::string path = PlatRuntimePath("pipe", name);
    if (path.empty())
        return ERROR_PATH_NOT_FOUND;
    return plat_pipe_open_path(path.c_str(), hf);
}

APIRET DosCreateNPipe(PCSZ name, HPIPE* hpipe, ULONG open_mode, ULONG pipe_mode, ULONG out_size,
                      ULONG in_size, ULONG timeout_ms)
{
    (void)open_mode, (void)out_size, (void)in_size; // always duplex; the socket buffers suffice
    if (!hpipe)
        return ERROR_INVALID_PARAMETER;
    *hpipe = 0;
    if (!valid_pipe_name(name))
        return ERROR_INVALID_NAME;
    std::string path = PlatRuntimePath("pipe", name);
    if (path.empty())
        return ERROR_PATH_NOT_FOUND;
    sockaddr_un addr;
    if (!fill_addr(path, &addr))
        return ERROR_FILENAME_EXCED_RANGE;

    std::shared_ptr<PipeServer> s;
    try
    {
        s = std::make_shared<PipeServer>();
    }
    catch (const std::bad_alloc&)
    {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    s->self = s;
    s->path = path;
    s->lock_path = path + ".lock";
    s->default_timeout = timeout_ms;
    s->nowait = (pipe_mode & NP_NOWAIT) != 0;
    if (APIRET rc = take_server_lock(s->lock_path, &s->lock_fd); rc != NO_ERROR)
        return rc;

    // With the lock ours, a socket file left there is a dead server's.
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        return plat_errno_to_rc(errno);
    s->listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s->listen_fd < 0)
        return plat_errno_to_rc(errno);
    if (bind(s->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return plat_errno_to_rc(errno);
    struct stat st;
    if (chmod(path.c_str(), 0600) != 0 || stat(path.c_str(), &st) != 0)
    {
        int err = errno;
        unlink(path.c_str());
        return plat_errno_to_rc(err);
    }
    s->sock_dev = st.st_dev;
    s->sock_ino = st.st_ino;
    if (listen(s->listen_fd, 16) != 0)
        return plat_errno_to_rc(errno); // the destructor removes the socket file
    s->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s->wake_fd < 0)
        return plat_errno_to_rc(errno);
    try
    {
        PipeServer* raw = s.get();
        s->acceptor = std::thread([raw] { raw->run(); });
    }
    catch (const std::system_error&)
    {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    ULONG h = plat_handle_add(s);
    if (!h)
        return ERROR_TOO_MANY_OPEN_FILES;
    *hpipe = h;
    return NO_ERROR;
}

APIRET DosConnectNPipe(HPIPE hpipe)
{
    auto s = server_of(hpipe);
    if (!s)
        return ERROR_INVALID_HANDLE;
    return s->connect_client();
}

APIRET DosDisConnectNPipe(HPIPE hpipe)
{
    auto s = server_of(hpipe);
    if (!s)
        return ERROR_INVALID_HANDLE;
    return s->disconnect_client();
}

APIRET DosWaitNPipe(PCSZ name, ULONG timeout_ms)
{
    if (!valid_pipe_name(name))
        return ERROR_INVALID_NAME;
    std::string path = PlatRuntimePath("pipe", name);
    auto start = Clock::now();
    // The limit in ms, -1 for none; NP_DEFAULT_WAIT takes the server's default.
    auto limit_of = [](ULONG t) { return t >= NP_INDEFINITE_WAIT ? -1L : (long)t; };
    long limit = timeout_ms == NP_DEFAULT_WAIT ? -2 : limit_of(timeout_ms);
    auto left = [&]() -> long {
        long l = limit == -2 ? (long)kFallbackWaitMs : limit;
        if (l < 0)
            return -1;
        long spent = (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        return std::max(0L, l - spent);
    };
    for (;;)
    {
        int fd;
        APIRET rc = connect_to(path, kIntentWait, &fd);
        if (rc == ERROR_PIPE_BUSY)
        {
            // Backlog full: try again shortly.
            long l = left();
            if (l == 0)
                return ERROR_TIMEOUT;
            if (DosSleep(l < 0 ? 20 : (ULONG)std::min(l, 20L)) == ERROR_INTERRUPT)
                return ERROR_INTERRUPT;
            continue;
        }
        if (rc != NO_ERROR)
            return rc;
        char answer[5];
        rc = read_answer(fd, answer, sizeof answer, kAnswerWaitMs);
        if (rc == NO_ERROR && answer[0] == kAnswerOk)
        {
            ::close(fd);
            return NO_ERROR;
        }
        if (rc != NO_ERROR)
        {
            ::close(fd);
            return rc == ERROR_BROKEN_PIPE ? ERROR_FILE_NOT_FOUND : rc;
        }
        if (limit == -2)
            limit = limit_of((ULONG)(unsigned char)answer[1] | (ULONG)(unsigned char)answer[2] << 8 |
                             (ULONG)(unsigned char)answer[3] << 16 | (ULONG)(unsigned char)answer[4] << 24);
        // Busy: the server sends one more byte when the pipe is free.
        char again;
        rc = read_answer(fd, &again, 1, left());
        ::close(fd);
        if (rc == NO_ERROR)
            return again == kAnswerOk ? NO_ERROR : ERROR_TIMEOUT;
        return rc == ERROR_BROKEN_PIPE ? ERROR_FILE_NOT_FOUND : rc;
    }
}
