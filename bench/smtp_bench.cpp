// Sending 500 queued messages to a local SMTP server (the capture sink of the transport tests):
// the account's queue send over one connection, against msmtp sending the same 500 files to the
// same server, one run of msmtp per file as a script would use it. Then 300 longer messages
// (500 lines each), against msmtp run 8 at a time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/utils_str.h"
#include "store/acct.h"
#include "store/folder.h"
#include "store/folder_ops.h"
#include "store/message.h"
#include "store/message_list.h"
#include "store/message_move.h"
#include "transport/conn.h"
#include "transport/smtp.h"

// Measures the client's own queue send and msmtp against the same sink process, and takes the
// number of files the sink has stored as proof of delivery. Bed, made once on the first call of
// bed(), starts the sink, writes the message files for both sides and builds an account whose
// Outbox is filled again before each queue send. run() starts the sink and every msmtp process.
// Each timed iteration notes the sink's count, sends, and then waits until the count has grown by
// the number of messages sent; a failure to reach it ends the benchmark with an error.
extern char** environ;

namespace {

constexpr int kMessages = 500;
constexpr int kLongMessages = 300;
constexpr int kLongLines = 500;
constexpr int kMsmtpAtOnce = 8;
namespace fs = std::filesystem;

// The number i makes subject, Message-ID and body differ from message to message. The To and Cc
// headers matter beyond looks, because msmtp is told to take its recipients from them.
std::string message_text(int i, int lines = 30)
{
    std::string body;
    for (int l = 0; l < lines; l++)
        body += "Line " + std::to_string(l) + " of message " + std::to_string(i) +
                ": the quick brown fox jumps over the lazy dog.\r\n";
    return "From: Alice <alice@mail.test>\r\nTo: Bob <bob@example.org>\r\nCc: carol@example.org\r\n"
           "Subject: bench " +
           std::to_string(i) + "\r\nMessage-ID: <bench." + std::to_string(i) + "@mail.test>\r\n\r\n" + body;
}

// Binds to port 0, for which the system picks an unused port, and reads the choice back with
// getsockname. The socket is closed again so that the sink can bind the port, which is not
// reserved in between. Returns 0 on failure.
int free_port()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

// Tests by connecting for a moment: success means that something is listening on that loopback
// port. The connection is closed at once without sending anything.
bool port_open(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

std::string find_program(const char* name)
{
    const char* path = getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    // With "/usr/bin:/bin" the first pass takes positions 0 to 7 and sets start to 9; the second
    // takes the rest and sets start to 14, past the size of 13, which ends the loop. The empty
    // string returned below means not found.
    for (size_t start = 0; start <= p.size();)
    {
        size_t end = p.find(':', start);
        if (end == std::string::npos)
            end = p.size();
        std::string cand = p.substr(start, end - start) + "/" + name;
        if (access(cand.c_str(), X_OK) == 0)
            return cand;
        start = end + 1;
    }
    return "";
}

// Runs argv with stdin from in_path (when given), output to /dev/null; the exit status.
int run(const std::vector<std::string>& args, const std::string& in_path, pid_t* keep = nullptr, int* stdin_fd = nullptr)
{
    // The pointers borrow the strings in args, which outlive the spawn. The null entry at the end
    // marks the end of the list, as posix_spawn requires.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    int p[2] = {-1, -1};
    if (stdin_fd)
    {
        if (pipe(p) != 0)
            return -1;
        // The read end becomes the child's standard input. The child closes its copy of the write
        // end, or it would never see the end of its input while it held that end itself.
        posix_spawn_file_actions_adddup2(&fa, p[0], 0);
        posix_spawn_file_actions_addclose(&fa, p[1]);
    }
    else if (!in_path.empty())
        posix_spawn_file_actions_addopen(&fa, 0, in_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] has to be a path to the program; find_program
    // supplies one for msmtp.
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (stdin_fd)
    {
        // The parent has no use for the read end and hands the write end to the caller, who has to
        // close it.
        close(p[0]);
        *stdin_fd = p[1];
    }
    if (rc != 0)
        return -1;
    // With keep the call returns 0 as soon as the child has started. The caller then has to wait
    // for it; without keep that is done here.
    if (keep)
    {
        *keep = pid;
        return 0;
    }
    int st = 0;
    waitpid(pid, &st, 0);
    // A child ended by a signal has no exit status and gives -1, the same value as a failed start.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// A mail store with one account whose Outbox, Sent Mail and Trash folders are on disk, and the
// capture sink on a loopback port.
struct Bed
{
    fs::path dir;
    fs::path plain;  // the 500 message files for msmtp
    fs::path longer; // the 300 longer ones
    int port = 0;
    pid_t sink = -1;
    int sink_stdin = -1;
    AcctRecord* acct = nullptr;
    std::vector<FolderRecord*> folders;
    std::string error;

    Bed()
    {
        // On tmpfs when there is one: the sink and the store flush every file they write, and
        // the figures are to show the clients, not the disk.
        // The source tree's sink (this file's own name may be relative to the build directory).
        fs::path script = fs::path(CORVEL_SOURCE_DIR) / "tests" / "transport" / "smtp_sink.py";
        char shm[] = "/dev/shm/corvel-smtpbench-XXXXXX";
        char tmp[] = "/tmp/corvel-smtpbench-XXXXXX";
        // mkdtemp returns null when it cannot create the directory, for instance where /dev/shm
        // does not exist, and the second template is used then.
        const char* made = mkdtemp(shm);
        dir = made ? made : mkdtemp(tmp);
        fs::create_directories(dir / "rt");
        setenv("CORVEL_RUNTIME_DIR", (dir / "rt").c_str(), 1);
        fs::current_path(dir);
        port = free_port();
        // Passing &sink makes run() return at once while the server goes on. The write end of its
        // standard input stays open in sink_stdin until close().
        run({"/usr/bin/python3", script.string(), std::to_string(port), (dir / "sink").string()}, "", &sink,
            &sink_stdin);
        // Tries up to 200 times, 50 ms apart, so the server has about 10 seconds to start
        // listening.
        for (int i = 0; i < 200 && !port_open(port); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The failure is kept as text and not thrown. The benchmarks look at it before they send
        // and skip with this message.
        if (!port_open(port))
            error = "the capture sink (python3-aiosmtpd) did not start";

        plain = dir / "plain";
        fs::create_directories(plain);
        // The names run from 0.msg to 499.msg; fill_outbox and the msmtp loops build the same
        // names from their counters.
        for (int i = 0; i < kMessages; i++)
            std::ofstream(plain / (std::to_string(i) + ".msg"), std::ios::binary) << message_text(i);
        longer = dir / "longer";
        fs::create_directories(longer);
        for (int i = 0; i < kLongMessages; i++)
            std::ofstream(longer / (std::to_string(i) + ".msg"), std::ios::binary) << message_text(i, kLongLines);

        AcctInstallHooks();
        MessageInstallHooks();
        acct = acct_alloc_record();
        AcctSetDefaults(acct);
        UtilsStrReplace(&acct->name, "Bench");
        UtilsStrReplace(&acct->dir, "bench.act");
        UtilsStrReplace(&acct->mail_store, dir.c_str());
        // Server and port lead to the sink on the loopback address, so the mail does not leave the
        // machine.
        UtilsStrReplace(&acct->smtp_send_serv, "127.0.0.1");
        UtilsStrReplace(&acct->from_email, "alice@mail.test");
        acct->smtp_send_port = port;
        acct->smtp_auth = 0;
        acct->save_out = 1;
        fs::create_directories(dir / "bench.act");
        ConnectionInitAcct(acct);
        // These come after the account's directory and settings, since folder() creates each
        // folder below bench.act and attaches its record to acct.
        acct->outbox = folder("outbox.fld", FOLDER_ID_OUTBOX);
        acct->sent = folder("sent.fld", FOLDER_ID_SENT);
        acct->trash = folder("trash.fld", FOLDER_ID_TRASH);
    }

    // Ends the sink and removes the store. The records go with the process: at exit the
    // platform's thread records are gone already, and freeing folders takes their mutexes.
    void close()
    {
        // The leading :: is needed, because inside Bed the plain name close means this member
        // function.
        if (sink_stdin >= 0)
            ::close(sink_stdin);
        // sink is still -1 if the start failed, and kill with -1 would signal every process this
        // user may signal. The waitpid after it collects the ended child.
        if (sink > 0)
        {
            kill(sink, SIGTERM);
            waitpid(sink, nullptr, 0);
        }
        fs::current_path("/");
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Makes one folder both on disk and as a record. The two names must agree: stem is the
    // directory below bench.act and also the last part of the record's path, which is written with
    // a backslash.
    FolderRecord* folder(const char* stem, int id)
    {
        fs::create_directories(dir / "bench.act" / stem);
        FolderRecord* f = folder_create(acct, nullptr, "F", 0, 0);
        UtilsStrReplace(&f->path, (std::string("bench.act\\") + stem).c_str());
        UtilsStrReplace(&f->dir_name, stem);
        f->id = id;
        f->temporary = 0;
        f->suppress = 0;
        f->loaded = 1;
        folders.push_back(f);
        return f;
    }

    // Files count messages of from in the Outbox as queued; empties Sent Mail first.
    void fill_outbox(const fs::path& from, int count)
    {
        // Removes what earlier sends left there, so that each iteration starts from the same
        // state. The caller has stopped the clock meanwhile.
        if (MessageList* all = MessageBuildList(acct->sent, nullptr, MSG_LIST_ALL))
            MessageDeleMessage(all, 0, 0, 0, 1);
        for (int i = 0; i < count; i++)
        {
            std::string name = "q" + std::to_string(i) + ".msg";
            // The Outbox names q0.msg, q1.msg and so on repeat in each iteration, so a file that
            // is still there is overwritten and does not cause an error.
            fs::copy_file(from / (std::to_string(i) + ".msg"), dir / "bench.act" / "outbox.fld" / name,
                          fs::copy_options::overwrite_existing);
            FolderAddMessage(acct->outbox, acct->outbox->path, name.c_str(), 108, 0);
        }
    }

    size_t sink_count()
    {
        // Counts finished messages by their .eml extension and leaves other files out. If the
        // directory cannot be opened, for example because it does not exist yet, the loop has no
        // entries and the result is 0.
        size_t n = 0;
        std::error_code ec;
        for (auto& e : fs::directory_iterator(dir / "sink", ec))
            if (e.path().extension() == ".eml")
                n++;
        return n;
    }

    // Waits until the sink stored want messages; false after 30 s.
    bool sink_has(size_t want)
    {
        // Each look reads the whole directory again. The 10 ms step is inside the timed part of
        // the queue sends and of the msmtp runs alike, so it burdens both sides in the same way.
        for (int i = 0; i < 3000 && sink_count() < want; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return sink_count() >= want;
    }
};

Bed& bed()
{
    // Held by a pointer that is never deleted, so no destructor takes the records apart at exit.
    // The static closer beside it still ends the sink and removes the files.
    static Bed* b = new Bed;
    static struct Closer
    {
        ~Closer() { b->close(); }
    } closer;
    return *b;
}

// Common body of the two queue benchmarks; from must hold the files 0.msg to count - 1.
void queue_send(benchmark::State& state, const fs::path& from, int count)
{
    Bed& b = bed();
    if (!b.error.empty())
    {
        state.SkipWithError(b.error.c_str());
        return;
    }
    for (auto _ : state)
    {
        state.PauseTiming();
        b.fill_outbox(from, count);
        // The sink's files pile up over all iterations and benchmarks, so the target is relative:
        // with 1,000 files stored and 500 to send, the wait is for 1,500. The count is taken while
        // the clock is stopped.
        size_t before = b.sink_count();
        state.ResumeTiming();
        smtp_send_queued(b.acct);
        // Checked within the timed part, so the figure runs until the last message is stored and
        // not just until the client is done.
        if (!b.sink_has(before + count))
        {
            state.SkipWithError("the sink did not get every message");
            break;
        }
    }
    // kIsRate divides the total by the elapsed time: three iterations of 500 messages give 1,500
    // over the time of all three.
    state.counters["msgs_per_s"] = benchmark::Counter((double)count * state.iterations(),
                                                      benchmark::Counter::kIsRate);
}

void BM_QueueSend500(benchmark::State& state)
{
    queue_send(state, bed().plain, kMessages);
}
// Wall time is needed because much of the work is waiting for the sink, which is another process
// and does not show in this one's CPU time.
BENCHMARK(BM_QueueSend500)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Msmtp500(benchmark::State& state)
{
    Bed& b = bed();
    std::string msmtp = find_program("msmtp");
    // A missing program is not a failure of the code measured here, so the benchmark names the
    // package on stderr and is skipped.
    if (msmtp.empty())
    {
        std::fprintf(stderr, "BM_Msmtp500: msmtp is not installed (apt-get install msmtp); skipped\n");
        state.SkipWithError("msmtp is not installed");
        return;
    }
    if (!b.error.empty())
    {
        state.SkipWithError(b.error.c_str());
        return;
    }
    // With -t msmtp reads the recipients from the headers of the message, so the argument list is
    // the same for all files and is built once, outside the timed loop.
    std::vector<std::string> args = {msmtp,          "--host=127.0.0.1", "--port=" + std::to_string(b.port),
                                     "--auth=off",   "--tls=off",        "--from=alice@mail.test",
                                     "-t"};
    for (auto _ : state)
    {
        size_t before = b.sink_count();
        // run() waits for each process here, so the messages go one at a time and every one pays
        // for a new process and a new connection.
        for (int i = 0; i < kMessages; i++)
            if (run(args, (b.plain / (std::to_string(i) + ".msg")).string()) != 0)
            {
                state.SkipWithError("msmtp failed");
                return;
            }
        if (!b.sink_has(before + kMessages))
        {
            state.SkipWithError("the sink did not get every message");
            break;
        }
    }
    state.counters["msgs_per_s"] = benchmark::Counter((double)kMessages * state.iterations(),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Msmtp500)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_QueueSend300Long(benchmark::State& state)
{
    queue_send(state, bed().longer, kLongMessages);
}
BENCHMARK(BM_QueueSend300Long)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// msmtp on the 300 longer files, kMsmtpAtOnce processes at a time.
void BM_Msmtp300LongBy8(benchmark::State& state)
{
    Bed& b = bed();
    std::string msmtp = find_program("msmtp");
    if (msmtp.empty())
    {
        std::fprintf(stderr, "BM_Msmtp300LongBy8: msmtp is not installed (apt-get install msmtp); skipped\n");
        state.SkipWithError("msmtp is not installed");
        return;
    }
    if (!b.error.empty())
    {
        state.SkipWithError(b.error.c_str());
        return;
    }
    std::vector<std::string> args = {msmtp,          "--host=127.0.0.1", "--port=" + std::to_string(b.port),
                                     "--auth=off",   "--tls=off",        "--from=alice@mail.test",
                                     "-t"};
    for (auto _ : state)
    {
        size_t before = b.sink_count();
        int running = 0, next = 0;
        bool failed = false;
        // Goes on until every file has been started and every started process collected. The last
        // start is followed by waits alone, which bring running down to 0.
        while (next < kLongMessages || running > 0)
        {
            // Free places are filled first: eight processes start without a wait, and from then on
            // each one collected makes room for the next.
            if (next < kLongMessages && running < kMsmtpAtOnce)
            {
                pid_t pid = -1;
                // With &pid given, run() does not wait for the process. The pid itself is not
                // needed, because the waitpid below takes whichever child ends first.
                if (run(args, (b.longer / (std::to_string(next++) + ".msg")).string(), &pid) != 0)
                {
                    failed = true;
                    break;
                }
                running++;
                continue;
            }
            // Any child but the sink is one of the msmtp runs.
            int st = 0;
            pid_t done = waitpid(-1, &st, 0);
            // The sink is a child of this process too. If it is the one that ended, or if there is
            // no child left to wait for, the run cannot be completed.
            if (done < 0 || done == b.sink)
            {
                failed = true;
                break;
            }
            running--;
            // One bad exit marks the whole iteration as failed, but the loop carries on, so the
            // processes already started are still collected in the usual way.
            failed = failed || !WIFEXITED(st) || WEXITSTATUS(st) != 0;
        }
        // Does work only after a break, when msmtp processes may still be running: it collects
        // them before the benchmark returns. After a normal end running is 0 and the loop is not
        // entered.
        for (pid_t done; running > 0 && (done = waitpid(-1, nullptr, 0)) > 0 && done != b.sink;)
            running--;
        if (failed)
        {
            state.SkipWithError("msmtp failed");
            return;
        }
        // All msmtp processes have ended by now, but their exit status is not taken as proof: the
        // sink must hold all 300 new files.
        if (!b.sink_has(before + kLongMessages))
        {
            state.SkipWithError("the sink did not get every message");
            break;
        }
    }
    state.counters["msgs_per_s"] = benchmark::Counter((double)kLongMessages * state.iterations(),
                                                      benchmark::Counter::kIsRate);
}
// Uses the same unit, wall time and number of iterations as BM_QueueSend300Long, so the two lines
// of output can be set side by side.
BENCHMARK(BM_Msmtp300LongBy8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
