// A small POP3 mailbox on a loopback port for fetch tests: deletions take effect only at QUIT;
// a session can be cut at a command, and quirks make it answer as a misbehaving server would
// (ids given twice, counts that cannot be read, replies that trickle or never end).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testbed.h"

// What the peer does with the command it cuts at.
enum CutMode
{
    CUT_BEFORE = 0, // closes without acting on the command
    CUT_AFTER = 1,  // acts on it (DELE marks, QUIT commits) and closes without a reply
    CUT_HALF = 2,   // RETR: sends half of the message, then closes
};

struct CutPoint
{
    // Compared with the upper-cased verb of the command line, so it must be written in capitals.
    // Only the pointer is copied, so the text must outlive the session.
    const char* verb;
    // Counted from 1, so 0 never matches.
    int occurrence; // the n-th command with this verb in the session
    CutMode mode;
};

// One thread runs serve and takes one connection at a time, so a second client waits until the
// first session ends. Test threads share box_, commands_ and the armed cut with it under mtx_;
// inbuf_ belongs to the serving thread alone.
class Pop3Mailbox
{
public:
    struct Message
    {
        std::string uidl;
        std::string text; // CR LF lines
    };

    ~Pop3Mailbox() { Stop(); }

    bool Start()
    {
        listen_fd_ = testbed::ListenLoopback(&port);
        if (listen_fd_ < 0)
            return false;
        // A failure here leaves listen_fd_ open with no thread; Stop, which the destructor also
        // calls, closes it.
        if (pipe(stop_) != 0)
            return false;
        thread_ = std::thread([this] { serve(); });
        return true;
    }

    void Stop()
    {
        // The byte is never read back, so the pipe stays readable and ends whichever wait comes
        // next, in serve, in read_line or between dripped bytes. The descriptors are closed only
        // after the join, because the thread polls them until then. A second call finds nothing to
        // join or close.
        if (thread_.joinable())
        {
            (void)!write(stop_[1], "x", 1);
            thread_.join();
        }
        for (int* fd : {&listen_fd_, &stop_[0], &stop_[1]})
            if (*fd >= 0)
            {
                close(*fd);
                *fd = -1;
            }
    }

    void Add(const std::string& uidl, const std::string& text)
    {
        std::lock_guard<std::mutex> g(mtx_);
        box_.push_back({uidl, text});
    }

    std::vector<Message> Box() const
    {
        std::lock_guard<std::mutex> g(mtx_);
        return box_;
    }

    // The next session is cut at the point (once).
    void CutNext(const CutPoint& p)
    {
        std::lock_guard<std::mutex> g(mtx_);
        // session copies the point when it starts and disarms it at once, so a connection already
        // open is not cut, and a session that never reaches the point still uses it up.
        cut_ = p;
        cut_armed_ = true;
    }

    bool CutDone() const { return cut_fired_; }

    // A replacement of the reply to a command line ("" answers as usual); set before Start.
    std::function<std::string(const std::string& line)> quirk;
    // Milliseconds between the bytes of a replaced reply (0: sent at once).
    int drip_ms = 0;
    // Every command line of every session.
    std::vector<std::string> Commands() const
    {
        std::lock_guard<std::mutex> g(mtx_);
        return commands_;
    }

    int port = 0;

private:
    void serve()
    {
        for (;;)
        {
            pollfd p[2] = {{listen_fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (poll(p, 2, -1) < 0)
                continue;
            if (p[1].revents)
                return;
            // SOCK_CLOEXEC keeps a process started meanwhile from inheriting the connection, which
            // would hold it open after the close below.
            int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            session(fd);
            close(fd);
        }
    }

    bool send_all(int fd, const std::string& s)
    {
        size_t off = 0;
        while (off < s.size())
        {
            // MSG_NOSIGNAL turns a client that has gone away into an error return; without it
            // SIGPIPE could end the whole test program. The loop is needed because send may take
            // only part of the text.
            ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            off += (size_t)n;
        }
        return true;
    }

    // One command line (without CR LF); false when the client closed or the test stops.
    bool read_line(int fd, std::string* line)
    {
        line->clear();
        for (;;)
        {
            size_t at = inbuf_.find("\r\n");
            if (at != std::string::npos)
            {
                *line = inbuf_.substr(0, at);
                // Whatever follows the CR LF stays buffered, so commands that arrive in one packet
                // are handed out one by one.
                inbuf_.erase(0, at + 2);
                return true;
            }
            pollfd p[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            // Ten seconds without data also count as the end of the session, and so does a stop,
            // even if the client has sent more.
            if (poll(p, 2, 10000) <= 0 || p[1].revents)
                return false;
            char buf[4096];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return false;
            inbuf_.append(buf, (size_t)n);
        }
    }

    // Puts the text in the form of a multi-line reply: a line that starts with a dot gets a second
    // one, a last line without CR LF gets one, and the closing dot follows. "a\r\n.b" becomes
    // "a\r\n..b\r\n.\r\n".
    static std::string stuffed(const std::string& text)
    {
        std::string out;
        size_t pos = 0;
        while (pos < text.size())
        {
            size_t end = text.find("\r\n", pos);
            std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
            pos = end == std::string::npos ? text.size() : end + 2;
            if (!line.empty() && line[0] == '.')
                out += '.';
            out += line + "\r\n";
        }
        return out + ".\r\n";
    }

    void session(int fd)
    {
        // Bytes left by an earlier connection must not be read as commands of this one.
        inbuf_.clear();
        std::vector<Message> view;
        CutPoint cut{};
        bool armed;
        {
            std::lock_guard<std::mutex> g(mtx_);
            // The session works on a copy, so message numbers stay fixed while a test calls Add; a
            // message added now shows up in the next session.
            view = box_;
            cut = cut_;
            armed = cut_armed_;
            cut_armed_ = false;
        }
        // Marks by position in view. They live only in this session, so any end other than QUIT
        // drops them and box_ stays as it was.
        std::vector<bool> deleted(view.size(), false);
        std::map<std::string, int> seen;
        if (!send_all(fd, "+OK mailbox ready\r\n"))
            return;
        std::string line;
        while (read_line(fd, &line))
        {
            {
                std::lock_guard<std::mutex> g(mtx_);
                commands_.push_back(line);
            }
            if (quirk)
            {
                std::string odd = quirk(line);
                if (!odd.empty())
                {
                    bool sent = true;
                    // With drip_ms at 0 the step is the whole reply and the loop runs once;
                    // otherwise it sends one byte a turn.
                    for (size_t i = 0; sent && i < odd.size(); i += drip_ms ? 1 : odd.size())
                    {
                        sent = send_all(fd, odd.substr(i, drip_ms ? 1 : odd.size()));
                        if (drip_ms)
                        {
                            // Waiting on the stop pipe serves as the pause between bytes, so Stop
                            // can break off even a very long reply.
                            pollfd p{stop_[0], POLLIN, 0};
                            if (poll(&p, 1, drip_ms) > 0)
                                return;
                        }
                    }
                    if (!sent)
                        return;
                    // A replaced command has no other effect: DELE marks nothing, QUIT commits
                    // nothing and leaves the session open, and the command does not count towards
                    // the cut's occurrence.
                    continue;
                }
            }
            std::string verb = line.substr(0, line.find(' '));
            for (char& c : verb)
                c = (char)toupper((unsigned char)c);
            // Only the first number is read, so "TOP 3 0" gives 3. A bare verb gives 0, which is
            // never a valid message.
            int arg = 0;
            if (line.size() > verb.size())
                arg = std::atoi(line.c_str() + verb.size() + 1);
            // Counts only the cut's own verb, and only in an armed session. With {"RETR", 2,
            // CUT_HALF} the first RETR makes the count 1 and is answered as usual; the second
            // makes it 2 and is cut.
            bool cut_here = armed && verb == cut.verb && ++seen[verb] == cut.occurrence;
            if (cut_here)
            {
                cut_fired_ = true;
                // CUT_HALF on a verb other than RETR acts like CUT_BEFORE.
                if (cut.mode == CUT_BEFORE || (cut.mode == CUT_HALF && verb != "RETR"))
                    return;
            }
            bool valid = arg >= 1 && arg <= (int)view.size() && !deleted[(size_t)arg - 1];
            const Message* m = valid ? &view[(size_t)arg - 1] : nullptr;
            std::string reply;
            if (verb == "CAPA")
                reply = "+OK\r\nUSER\r\nUIDL\r\nTOP\r\n.\r\n";
            else if (verb == "USER" || verb == "PASS" || verb == "NOOP")
                reply = "+OK\r\n";
            else if (verb == "STAT")
            {
                size_t n = 0, bytes = 0;
                for (size_t i = 0; i < view.size(); i++)
                    if (!deleted[i])
                    {
                        n++;
                        bytes += view[i].text.size();
                    }
                reply = "+OK " + std::to_string(n) + " " + std::to_string(bytes) + "\r\n";
            }
            else if (verb == "LIST" && m)
                reply = "+OK " + std::to_string(arg) + " " + std::to_string(m->text.size()) + "\r\n";
            else if (verb == "UIDL" && line == "UIDL")
            {
                reply = "+OK\r\n";
                // Deleted messages are left out but the others keep their numbers: with 1 of 3
                // deleted the list shows 2 and 3.
                for (size_t i = 0; i < view.size(); i++)
                    if (!deleted[i])
                        reply += std::to_string(i + 1) + " " + view[i].uidl + "\r\n";
                reply += ".\r\n";
            }
            else if (verb == "UIDL" && m)
                reply = "+OK " + std::to_string(arg) + " " + m->uidl + "\r\n";
            else if (verb == "TOP" && m)
                reply = "+OK\r\n" + stuffed(m->text.substr(0, m->text.find("\r\n\r\n") + 2) + "\r\n");
            else if (verb == "RETR" && m)
            {
                // The size announced is that of the stored text, without the dots that stuffing
                // adds.
                reply = "+OK " + std::to_string(m->text.size()) + " octets\r\n" + stuffed(m->text);
                if (cut_here)
                {
                    // Half of the whole reply, status line included, so the closing dot is never
                    // sent.
                    send_all(fd, reply.substr(0, reply.size() / 2));
                    return;
                }
            }
            else if (verb == "DELE" && m)
            {
                deleted[(size_t)arg - 1] = true;
                reply = "+OK deleted\r\n";
            }
            else if (verb == "QUIT")
            {
                std::lock_guard<std::mutex> g(mtx_);
                std::vector<Message> kept;
                for (const Message& b : box_)
                {
                    bool gone = false;
                    // Matched by uidl and not by position, since box_ may have grown after the
                    // copy was taken. Every entry that shares a deleted uidl goes.
                    for (size_t i = 0; i < view.size(); i++)
                        if (deleted[i] && view[i].uidl == b.uidl)
                            gone = true;
                    if (!gone)
                        kept.push_back(b);
                }
                box_ = kept;
                // By now the deletions are in box_, yet the client gets no answer and cannot tell
                // whether they took effect.
                if (cut_here)
                    return;
                send_all(fd, "+OK bye\r\n");
                return;
            }
            else
                reply = "-ERR no such message\r\n";
            if (cut_here)
                return; // acted on, never answered
            if (!send_all(fd, reply))
                return;
        }
    }

    int listen_fd_ = -1;
    int stop_[2] = {-1, -1};
    std::thread thread_;
    mutable std::mutex mtx_;
    std::vector<Message> box_;
    CutPoint cut_{};
    bool cut_armed_ = false;
    std::atomic<bool> cut_fired_{false};
    std::string inbuf_;
    std::vector<std::string> commands_;
};

