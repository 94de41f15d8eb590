// Real and scripted mail servers on loopback ports for the transport tests: a Dovecot
// instance (POP3 and submission) with its own configuration, users and maildirs in a
// temporary folder; a capture sink that submission relays to; and a small scripted POP3/SMTP
// peer on a thread of its own for cuts, stalls and odd replies. Works as root and as a normal
// user.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testbed {

// A loopback port that was free a moment ago.
int FreePort();
// A listening TCP socket on 127.0.0.1 at a free port (stored in *port); -1 on failure.
int ListenLoopback(int* port);
// True once a connection to 127.0.0.1:port succeeds (within ms).
bool WaitPort(int port, int ms);
// True when the Dovecot and sink programs are installed.
bool DovecotAvailable();
bool SinkAvailable();

struct DovecotOptions
{
    // auth_mechanisms (one mechanism per instance for the mechanism tests).
    std::string mechanisms = "plain login apop";
    bool submission = true;
    int relay_port = 0;        // submission relays to this port (the sink)
    long max_mail_size = 0;    // submission_max_mail_size in bytes (0: Dovecot's default)
    std::string tls_cert;      // "<path>" of <path>.pem and <path>.key: TLS on, with a pop3s listener
    std::string extra;         // further configuration lines
};

class Dovecot
{
public:
    ~Dovecot() { Stop(); }
    // Before Start: a user with a password (alice/alicepw when none is added).
    void AddUser(const std::string& name, const std::string& password);
    // Writes the configuration and starts the server; true when both ports answer.
    bool Start(const DovecotOptions& opt = DovecotOptions());
    void Stop();
    // Puts a message into the user's maildir (new/); true when written.
    bool AddMessage(const std::string& user, const std::string& content);
    // Messages in the user's maildir (cur and new).
    int MessageCount(const std::string& user) const;
    std::string Log() const;

    std::string dir;            // the instance's folder
    int pop3_port = 0;
    int submission_port = 0;
    int pop3s_port = 0;

private:
    std::string home(const std::string& user) const;
    std::string config(const DovecotOptions& opt, bool root) const;
    std::vector<std::pair<std::string, std::string>> users_;
    std::string start_log_;
    pid_t pid_ = -1;
    int counter_ = 0;
};

// The capture sink (python3-aiosmtpd).
class SmtpSink
{
public:
    struct Message
    {
        std::string data;               // as received (CR LF line ends)
        std::string from;
        std::vector<std::string> rcpts;
    };
    ~SmtpSink() { Stop(); }
    // busy: comma-separated addresses that get a transient refusal to RCPT TO.
    bool Start(const std::string& busy = "");
    void Stop();
    // Waits until at least n messages are stored (or ms pass) and returns them, oldest first.
    std::vector<Message> Messages(size_t n = 0, int ms = 0) const;

    std::string dir;
    int port = 0;

private:
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
};

// A scripted peer: accepts one connection, sends the greeting and then, step by step, reads
// what the step asks for and answers with the step's text.
class ScriptedPeer
{
public:
    struct Step
    {
        std::string reply;       // sent as is (the script writes its own CR LF)
        bool read_line = true;   // read one command line first
        bool read_data = false;  // read lines up to "." first
        int stall_ms = 0;        // pause before the reply
        bool close = false;      // close after the reply
        // When set, the reply is what it makes of the line read (for peers that compute).
        std::function<std::string(const std::string& line)> answer = nullptr;
    };
    ~ScriptedPeer() { Stop(); }
    bool Start(const std::string& greeting, const std::vector<Step>& steps);
    void Stop();
    // Every line received (without CR LF), data lines included.
    std::vector<std::string> Received() const;
    // True once the client closed or the script ended.
    bool Done() const { return done_; }

    int port = 0;

private:
    void run(std::string greeting, std::vector<Step> steps);
    int listen_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    std::thread thread_;
    mutable std::mutex mtx_;
    std::vector<std::string> received_;
    std::atomic<bool> done_{false};
};

// Recursive search of a folder's files for a text; the paths of the files that hold it.
std::vector<std::string> FilesContaining(const std::string& folder, const std::string& text);

} // namespace testbed
