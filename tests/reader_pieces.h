// Readers of outside input run in pieces: the input whole, cut in two at every byte, and one byte
// a piece; every way must give the records the whole gives (records: one text per thing read).
// Golden pairs: DIR/NAME.in read so must give DIR/NAME.out, one record a line (with
// CORVEL_UPDATE_GOLDEN=1 in the environment the .out file is written instead).
//
// How the pieces reach a reader is the caller's: SocketFeed for readers of a connection,
// FifoFeed for readers that open a file by name and read it through.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <linux/sockios.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace pieces {

using Records = std::vector<std::string>;
using Pieces = std::vector<std::string>;

struct Plan
{
    std::string name;
    Pieces pieces;
};

// Whole, cut in two at every byte, one byte a piece.
inline std::vector<Plan> plans(const std::string& in)
{
    std::vector<Plan> out;
    out.push_back({"whole", {in}});
    for (size_t k = 1; k < in.size(); k++)
        out.push_back({"cut at byte " + std::to_string(k), {in.substr(0, k), in.substr(k)}});
    if (in.size() > 2)
    {
        Plan bytes{"one byte a piece", {}};
        for (char c : in)
            bytes.pieces.emplace_back(1, c);
        out.push_back(std::move(bytes));
    }
    return out;
}

// A byte string as a record shows it: printable ASCII as it is, a backslash and other bytes as
// \xNN.
inline std::string shown(std::string_view s)
{
    std::string out;
    for (unsigned char c : s)
    {
        if (c >= 0x20 && c < 0x7F && c != '\\')
            out += (char)c;
        else
        {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02X", c);
            out += b;
        }
    }
    return out;
}

// want and got side by side from a little before their first difference.
inline std::string side_by_side(const Records& want, const Records& got)
{
    size_t first = 0;
    while (first < want.size() && first < got.size() && want[first] == got[first])
        first++;
    size_t from = first > 3 ? first - 3 : 0, to = std::max(want.size(), got.size());
    if (to > first + 8)
        to = first + 8;
    size_t width = 8;
    for (size_t i = from; i < to && i < want.size(); i++)
        width = std::max(width, std::min<size_t>(want[i].size(), 70));
    std::string out = "   expected" + std::string(width - 8, ' ') + " | read\n";
    for (size_t i = from; i < to; i++)
    {
        std::string w = i < want.size() ? want[i] : "(none)", g = i < got.size() ? got[i] : "(none)";
        out += (i == first ? ">> " : "   ") + w + std::string(w.size() < width ? width - w.size() : 0, ' ') + " | " +
               g + "\n";
    }
    return out;
}

// Runs read(pieces) for every plan of in; each must give the records of the whole, which are
// returned. Reports at most three plans that differ.
template <class Read>
Records read_in_pieces(const std::string& in, Read read)
{
    std::vector<Plan> all = plans(in);
    Records whole = read(all.front().pieces);
    int bad = 0;
    for (size_t i = 1; i < all.size(); i++)
    {
        Records got = read(all[i].pieces);
        if (got == whole)
            continue;
        if (++bad <= 3)
            ADD_FAILURE() << "read " << all[i].name << " of " << in.size() << " bytes: not what the whole gives\n"
                          << side_by_side(whole, got);
    }
    if (bad > 3)
        ADD_FAILURE() << bad << " ways of cutting differ in all";
    return whole;
}

inline std::string slurp(const std::filesystem::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The records of a golden .out file (one a line).
inline Records golden_records(const std::filesystem::path& p)
{
    Records out;
    std::string text = slurp(p), line;
    for (char c : text)
        if (c == '\n')
            out.push_back(std::move(line)), line.clear();
        else
            line += c;
    if (!line.empty())
        out.push_back(line);
    return out;
}

// CORVEL_UPDATE_GOLDEN=1: golden files are written, not compared.
inline bool updating_golden()
{
    const char* u = std::getenv("CORVEL_UPDATE_GOLDEN");
    return u && *u == '1';
}

// Compares bytes with a golden file byte for byte, or writes it.
inline void expect_golden_bytes(const std::filesystem::path& out_file, const std::string& got)
{
    if (updating_golden())
    {
        std::ofstream(out_file, std::ios::binary | std::ios::trunc) << got;
        return;
    }
    ASSERT_TRUE(std::filesystem::exists(out_file)) << out_file;
    EXPECT_EQ(slurp(out_file), got) << out_file.filename().string();
}

// Compares records with a golden file, or writes it.
inline void expect_golden_records(const std::filesystem::path& out_file, const Records& got)
{
    if (updating_golden())
    {
        std::ofstream f(out_file, std::ios::binary | std::ios::trunc);
        for (const std::string& r : got)
            f << r << '\n';
        return;
    }
    ASSERT_TRUE(std::filesystem::exists(out_file)) << out_file;
    Records want = golden_records(out_file);
    EXPECT_EQ(want, got) << out_file.filename().string() << ":\n" << side_by_side(want, got);
}

// DIR/NAME.in read in pieces gives DIR/NAME.out.
template <class Read>
void expect_golden(const std::filesystem::path& dir, const std::string& name, Read read)
{
    SCOPED_TRACE(name);
    std::filesystem::path in = dir / (name + ".in");
    ASSERT_TRUE(std::filesystem::exists(in)) << in;
    expect_golden_records(dir / (name + ".out"), read_in_pieces(slurp(in), read));
}

namespace detail {

// Sends all of data; false when the reader has gone.
inline bool write_all(int fd, const std::string& data, bool socket)
{
    for (size_t at = 0; at < data.size();)
    {
        ssize_t n = socket ? ::send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL)
                           : ::write(fd, data.data() + at, data.size() - at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += (size_t)n;
    }
    return true;
}

} // namespace detail

// A connected stream socket whose far end delivers the pieces one receive at a time: a piece is
// written only once the reader has taken all of the one before, then the far end shuts its
// sending side (the reader sees the peer close). What the reader sends is left unread.
class SocketFeed
{
public:
    explicit SocketFeed(Pieces p) : pieces_(std::move(p))
    {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        {
            ADD_FAILURE() << "socketpair";
            return;
        }
        reader_ = sv[0];
        writer_ = sv[1];
        thread_ = std::thread([this] { run(); });
    }
    SocketFeed(const SocketFeed&) = delete;
    SocketFeed& operator=(const SocketFeed&) = delete;
    // Joins the writer once the reader's end is closed (by its owner) or all was read.
    ~SocketFeed()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (writer_ >= 0)
            close(writer_);
    }
    // The reader's end; whoever takes it closes it.
    int fd() const { return reader_; }

private:
    void run()
    {
        for (const std::string& p : pieces_)
        {
            if (p.empty())
                continue;
            if (!detail::write_all(writer_, p, true))
                return;
            // Until the reader has taken it all (or has gone, which empties the queue).
            for (int n = 1; !stop_;)
            {
                if (ioctl(writer_, SIOCOUTQ, &n) != 0 || n == 0)
                    break;
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
        }
        shutdown(writer_, SHUT_WR);
    }

    Pieces pieces_;
    int reader_ = -1, writer_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A named pipe at path whose writer delivers the pieces one read at a time (each once the one
// before is read), then ends the file. For readers that open the file once and read it through.
// The pipe is removed again (unless something has replaced it).
class FifoFeed
{
public:
    FifoFeed(std::string path, Pieces p) : path_(std::move(path)), pieces_(std::move(p))
    {
        std::remove(path_.c_str());
        if (mkfifo(path_.c_str(), 0600) != 0)
        {
            ADD_FAILURE() << "mkfifo " << path_;
            return;
        }
        thread_ = std::thread([this] { run(); });
    }
    FifoFeed(const FifoFeed&) = delete;
    FifoFeed& operator=(const FifoFeed&) = delete;
    ~FifoFeed()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        struct stat st;
        if (lstat(path_.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
            std::remove(path_.c_str());
    }

private:
    void run()
    {
        sigset_t pipe_sig;
        sigemptyset(&pipe_sig);
        sigaddset(&pipe_sig, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_sig, nullptr); // a reader that leaves early: EPIPE
        int fd = -1;
        while (!stop_ && (fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200)); // no reader yet
        if (fd < 0)
            return;
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        for (const std::string& p : pieces_)
        {
            if (p.empty())
                continue;
            if (!detail::write_all(fd, p, false))
                break;
            bool gone = false;
            for (int n = 1; !stop_ && !gone;)
            {
                if (ioctl(fd, FIONREAD, &n) != 0 || n == 0)
                    break;
                pollfd q{fd, POLLOUT, 0};
                gone = poll(&q, 1, 0) > 0 && (q.revents & POLLERR);
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
            if (gone)
                break;
        }
        close(fd);
    }

    std::string path_;
    Pieces pieces_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace pieces
