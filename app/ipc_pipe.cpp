// Instance IPC: the pipe server, its worker that files handed-over messages into the Outbox,
// and the mailto thread.
//
// The pipe is a socket in the user's private runtime folder whose server takes only peers of
// the same user. A client gets a fixed time for its request and the closing of its end; one
// that stalls is disconnected, so it cannot hold the single pipe instance. Only regular files
// that lie directly in an account's Outbox folder are filed.
#include "app/ipc_pipe.h"

#include <sys/stat.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "core/log.h"
#include "core/msgbox.h"
#include "core/qfifo.h"
#include "core/sem.h"
#include "core/timer.h"
#include "core/utils_str.h"
#include "core/winops.h"
#include "platform/dos/dos.h"
#include "platform/pm/pm.h"
#include "store/acct.h"
#include "store/acct_load.h"
#include "store/folder.h"
#include "store/folder_ops.h"
#include "store/message.h"
#include "store/sendq.h"
#include "ui/mainwin.h"

namespace {

constexpr ULONG kChunk = 4096;
constexpr ULONG kPipeStack = 65536;
constexpr ULONG kWorkerStack = 32768;
constexpr ULONG kMailtoStack = 65536;
constexpr ULONG kPipeTimeoutMs = 10000;
const char kReply[] = "Message received.";
const char kPipeBase[] = "\\pipe\\crvrunning";

std::mutex g_pipe_mutex;
QfifoEvs* g_pipe_queue = nullptr; // the worker queue "msg_pipe_evs", while a worker runs
MessageIpcServerThread g_pipe_thread{message_ipc_pipe_server, kPipeStack, {}, 0, false, 0};
unsigned g_served = 0;         // requests served by the pipe
unsigned g_queued = 0;         // files queued by the worker
std::atomic<unsigned long> g_client_timeout_ms{kPipeTimeoutMs};
std::atomic<MessageIpcFindAcctFn> g_find_account{nullptr};
// While the start-up has not loaded the accounts, requests wait in the worker's queue.
std::mutex g_hold_mutex;
std::condition_variable g_hold_cv;
bool g_filing_held = false;

// Waits until filing is allowed; false when the worker is asked to stop first.
bool wait_filing_allowed(QfifoEvs* q)
{
    std::unique_lock<std::mutex> lk(g_hold_mutex);
    while (g_filing_held)
    {
        if (qfifo_evs_stop_requested(q))
            return false;
        g_hold_cv.wait_for(lk, std::chrono::milliseconds(100));
    }
    return true;
}

// A stop waits for the client being served and the handing on of its request; then the server
// is asked to end, which interrupts its wait for the next client and ends a box it shows.
std::mutex g_stop_mutex;
std::condition_variable g_stop_cv;
bool g_pipe_closing = false; // no further client is taken
bool g_pipe_serving = false; // a client is connected, or its request is being handed on

void set_serving(bool on)
{
    {
        std::lock_guard<std::mutex> g(g_stop_mutex);
        g_pipe_serving = on;
    }
    g_stop_cv.notify_all();
}

// Marks one client's service, from its connection to the handing on of its request.
struct Serving
{
    bool on = true;
    Serving() { set_serving(true); }
    ~Serving() { end(); }
    void end()
    {
        if (on)
            set_serving(false);
        on = false;
    }
};

AcctRecord* find_account(const char* text)
{
    MessageIpcFindAcctFn fn = g_find_account.load();
    return fn ? fn(text) : AcctFindAccount(text);
}

// Disconnects a client that has not finished within the time-out. The server arms it for each
// client and disarms it before it disconnects, both under the mutex, so a late watchdog never
// meets the next client.
struct Watchdog
{
    std::mutex m;
    std::condition_variable cv;
    HPIPE pipe = 0;
    bool armed = false;
    bool fired = false;
    bool quit = false;
    unsigned long long deadline_us = 0;
};

void watchdog_run(Watchdog* w)
{
    std::unique_lock<std::mutex> lk(w->m);
    while (!w->quit)
    {
        if (!w->armed)
        {
            w->cv.wait(lk);
            continue;
        }
        unsigned long long now = PlatMonotonicMicros();
        if (now >= w->deadline_us)
        {
            w->armed = false;
            w->fired = true;
            DosDisConnectNPipe(w->pipe);
            continue;
        }
        w->cv.wait_for(lk, std::chrono::microseconds(w->deadline_us - now));
    }
}

void watchdog_arm(Watchdog* w)
{
    std::lock_guard<std::mutex> g(w->m);
    w->fired = false;
    w->armed = true;
    w->deadline_us = PlatMonotonicMicros() + (unsigned long long)g_client_timeout_ms * 1000ULL;
    w->cv.notify_all();
}

void watchdog_disarm(Watchdog* w)
{
    std::lock_guard<std::mutex> g(w->m);
    w->armed = false;
}

bool watchdog_fired(Watchdog* w)
{
    std::lock_guard<std::mutex> g(w->m);
    return w->fired;
}

void command_free(MessageIpcCommand* cmd)
{
    if (!cmd)
        return;
    std::free(cmd->payload);
    std::free(cmd);
}

std::string backslashed(const char* text)
{
    std::string s = text ? text : "";
    for (char& c : s)
        if (c == '/')
            c = '\\';
    return s;
}

// The canonical form of a folder, "" when it cannot be resolved.
std::string real_dir(const std::string& path)
{
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Filing

AcctRecord* message_ipc_find_account(const char* path, std::string* tried)
{
    std::string p = backslashed(path);
    size_t first = p.find('\\');
    if (first == std::string::npos)
        return nullptr;
    if (AcctRecord* a = find_account(p.substr(0, first).c_str()))
        return a;
    // Cut the file name and the folder: the last directory left is the account's.
    std::string dir;
    size_t cut = p.rfind('\\');
    if (cut != std::string::npos && cut > 0)
    {
        std::string rest = p.substr(0, cut);
        size_t folder = rest.rfind('\\');
        if (folder != std::string::npos)
        {
            rest.resize(folder);
            size_t acct = rest.rfind('\\');
            dir = acct == std::string::npos ? rest : rest.substr(acct + 1);
        }
    }
    if (tried)
        *tried = dir.empty() ? "(null)" : dir;
    return dir.empty() ? nullptr : find_account(dir.c_str());
}

bool message_ipc_path_allowed(AcctRecord* acct, const char* path)
{
    if (!acct || !acct->outbox || !acct->outbox->path || !path || !*path)
        return false;
    std::string p = backslashed(path);
    // No ".." anywhere: a message file of the Outbox is named without it.
    size_t pos = 0;
    while (pos <= p.size())
    {
        size_t end = p.find('\\', pos);
        if (end == std::string::npos)
            end = p.size();
        if (p.compare(pos, end - pos, "..") == 0)
            return false;
        pos = end + 1;
    }
    std::string file = PlatPathResolve(path);
    size_t slash = file.rfind('/');
    if (file.empty() || slash == std::string::npos || slash + 1 >= file.size())
        return false;
    struct stat st;
    if (lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false; // missing, a symbolic link or not a plain file
    std::string dir = real_dir(slash == 0 ? std::string("/") : file.substr(0, slash));
    std::string outbox = real_dir(PlatPathResolve(acct->outbox->path));
    return !dir.empty() && dir == outbox;
}

void message_ipc_send(MessageIpcCommand* cmd)
{
    if (!cmd)
        return;
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    const char* path = cmd->payload ? cmd->payload : "";
    log_vwrite(4, 1, "message_ipc_send: Received [%s]", path);
    UtilsTimer* timer = UtilsTimerInit();
    std::string copy = backslashed(path);
    if (!copy.empty() && copy.find('\\') == std::string::npos)
        log_vwrite(1, 4, "message_ipc_send: Refused [%s]: not a path into an account's Outbox", path);
    else if (!copy.empty())
    {
        std::string tried = "(null)";
        AcctRecord* acct = message_ipc_find_account(path, &tried);
        if (!acct)
            log_vwrite(1, 5, "message_ipc_send: Account not found [%s] / [%s]", tried.c_str(), path);
        else if (!message_ipc_path_allowed(acct, path))
            log_vwrite(1, 4, "message_ipc_send[%s]: Refused [%s]: not a message file of the account's Outbox",
                       acct->name ? acct->name : "", path);
        else
        {
            // The name as it is on disk (the path may differ from it in case).
            std::string resolved = PlatPathResolve(path);
            std::string name = resolved.substr(resolved.rfind('/') + 1);
            MessageRecord* msg = FolderAddMessage(acct->outbox, acct->outbox->path, name.c_str(), 108, 1);
            if (!msg)
                log_vwrite(1, 4, "message_ipc_send[%s]: Could not file [%s]", acct->name ? acct->name : "", path);
            else
            {
                // The index is written now: a handed-over message survives a crash of the client.
                folder_save_folder_messages(acct->outbox);
                if (acct->send_imm)
                    MessageSendMessage(msg);
                g_queued++;
                log_vwrite(4, 1, "message_ipc_send[%s]: msg<%u> Queuing time [%1.3f] secs. sendimm [%d]",
                           acct->name ? acct->name : "", g_queued, UtilsTimerElapsed(timer), (int)acct->send_imm);
            }
        }
    }
    UtilsTimerFree(timer);
    command_free(cmd);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}

void message_ipc_send_thread(void* arg)
{
    auto* q = static_cast<QfifoEvs*>(arg);
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    qfifo_evs_set_started(q, 1);
    for (;;)
    {
        // Reset before draining: a request pushed meanwhile posts the event again.
        qfifo_evs_reset(q);
        if (qfifo_used(q->fifo) > 0 && !wait_filing_allowed(q))
            break;
        while (qfifo_used(q->fifo) > 0)
            message_ipc_send(static_cast<MessageIpcCommand*>(qfifo_pop(q->fifo)));
        if (qfifo_evs_stop_requested(q))
            break;
        if (qfifo_used(q->fifo) == 0 && qfifo_evs_wait(q) != SEM_RC_DONE)
            break;
    }
    // Stopped while filing was held: what is left is dropped.
    while (qfifo_used(q->fifo) > 0)
    {
        auto* cmd = static_cast<MessageIpcCommand*>(qfifo_pop(q->fifo));
        log_vwrite(1, 4, "message_ipc_send_thread: request dropped [%s]", cmd && cmd->payload ? cmd->payload : "");
        command_free(cmd);
    }
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    qfifo_evs_set_stopped(q, 1);
}

// ---------------------------------------------------------------------------------------------
// Mailto

void message_ipc_mailto(void* arg)
{
    auto* cmd = static_cast<MessageIpcCommand*>(arg);
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    AcctRecord* acct = find_account(cmd ? cmd->payload : nullptr);
    g_acct_current = acct;
    log_vwrite(4, 1, "message_ipc_mailto: acct [%s]", acct && acct->name ? acct->name : "<none>");
    WinSendMsg(g_hwnd_main_client, WM_COMMAND, MPFROM2SHORT(32111, acct ? 0 : 1), MPVOID);
    command_free(cmd);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}

void message_ipc_send_parse(MessageIpcCommand* cmd, int source)
{
    if (!cmd)
        return;
    switch (std::atoi(cmd->command))
    {
    case 1:
    {
        std::unique_lock<std::mutex> g(g_pipe_mutex);
        if (g_pipe_queue && qfifo_evs_push(g_pipe_queue, cmd) == 0)
            return;
        g.unlock();
        log_vwrite(1, 4, "message_ipc_send_parse: request dropped [%s]", cmd->payload ? cmd->payload : "");
        command_free(cmd);
        return;
    }
    case 2:
        if (PlatBeginThread(message_ipc_mailto, kMailtoStack, cmd) < 0)
            command_free(cmd);
        return;
    default:
        break;
    }
    log_vwrite(1, 4, "message_ipc_send_parse: Bad command [%s]", cmd->command);
    std::string payload = cmd->payload ? cmd->payload : "";
    if (payload.size() > 248)
        payload.resize(248);
    if (source == MESSAGE_IPC_FROM_PIPE)
    {
        char text[400];
        std::snprintf(text, sizeof text, "Bad command (probably from Corvsend)\n [%s] [%s]", cmd->command,
                      payload.c_str());
        UtilsErrorBox("Corvsend Message Server", text);
    }
    else
    {
        char text[64];
        std::snprintf(text, sizeof text, "Bad command [%s]", cmd->command);
        UtilsErrorBoxTitle("Shared Memory Server", text, payload.c_str());
    }
    command_free(cmd);
}

// ---------------------------------------------------------------------------------------------
// The pipe server

HPIPE message_ipc_pipe_init()
{
    char name[300];
    message_ipc_make_name(name, sizeof name, kPipeBase, "");
    HPIPE hp = 0;
    APIRET rc = DosCreateNPipe(name, &hp, NP_ACCESS_DUPLEX | NP_NOINHERIT, NP_WAIT | NP_TYPE_BYTE | NP_READMODE_BYTE | 1,
                               8192, 8192, kPipeTimeoutMs);
    if (rc != NO_ERROR)
    {
        log_vwrite(1, 5, "message_ipc_pipe_init(%02d): Message pipe [%s] failed: rc [%ld]", UtilsThreadId(), name,
                   (long)rc);
        return 0;
    }
    log_vwrite(3, 1, "message_ipc_pipe_init(%02d): Created Message pipe [%s]", UtilsThreadId(), name);
    return hp;
}

void message_ipc_pipe_server(void* arg)
{
    (void)arg;
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    HPIPE hp = message_ipc_pipe_init();
    if (!hp)
    {
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
        return;
    }
    char name[300];
    message_ipc_make_name(name, sizeof name, kPipeBase, "");
    log_vwrite(3, 1, "message_ipc_pipe_server(%02d): Pipe [%s] is open", UtilsThreadId(), name);

    QfifoEvs* q = nullptr;
    if (qfifo_evs_create(&q, "msg_pipe_evs") == 0 && PlatBeginThread(message_ipc_send_thread, kWorkerStack, q) < 0)
    {
        // No worker to stop: the queue goes without the stop hand-shake.
        q->event = EventsemClose(q->event);
        qfifo_destroy(&q->fifo);
        std::free(q);
        q = nullptr;
    }
    if (q)
    {
        while (!qfifo_evs_is_started(q))
            DosSleep(1);
        std::lock_guard<std::mutex> g(g_pipe_mutex);
        g_pipe_queue = q;
    }
    else
        log_vwrite(1, 4, "message_ipc_pipe_server: worker not started; message files are not filed");

    Watchdog dog;
    dog.pipe = hp;
    std::thread dog_thread(watchdog_run, &dog);
    UtilsTimer* timer = UtilsTimerInit();
    char buf[kChunk + 1];
    for (;;)
    {
        {
            std::lock_guard<std::mutex> g(g_stop_mutex);
            if (g_pipe_closing)
                break;
        }
        APIRET rc = DosConnectNPipe(hp);
        if (rc != NO_ERROR)
        {
            if (!message_ipc_thread_stopping(&g_pipe_thread))
            {
                log_vwrite(1, 4, "message_ipc_pipe_server: Error connecting to message pipe [%ld]. Aborting server.",
                           (long)rc);
                g_message_ipc_running = 0;
            }
            break;
        }
        Serving serving;
        UtilsTimerReset(timer);
        watchdog_arm(&dog);
        MessageIpcCommand* cmd = nullptr;
        bool failed = false;
        for (;;)
        {
            ULONG got = 0;
            rc = DosRead(hp, buf, kChunk, &got);
            if (rc != NO_ERROR)
            {
                failed = !watchdog_fired(&dog);
                if (failed)
                    log_vwrite(1, 4, "message_ipc_pipe_server: Error reading message pipe [%ld]. Aborting server.",
                               (long)rc);
                break;
            }
            buf[got] = 0;
            if (!cmd)
            {
                if (got > 0 && buf[0])
                {
                    cmd = static_cast<MessageIpcCommand*>(std::calloc(1, sizeof(MessageIpcCommand)));
                    if (cmd)
                    {
                        cmd->command[0] = buf[0];
                        cmd->payload = UtilsStrdup(buf + 1);
                    }
                }
            }
            else if (got > 0)
            {
                std::string joined = std::string(cmd->payload ? cmd->payload : "") + buf;
                UtilsStrReplace(&cmd->payload, joined.c_str());
            }
            if (got < kChunk || !g_message_ipc_running)
                break;
        }
        // A client stopped by the watchdog may have been cut short: none of it is used.
        bool cut = !failed && watchdog_fired(&dog);
        if (!failed)
        {
            ULONG done = 0;
            DosWrite(hp, kReply, sizeof kReply - 1, &done);
            char rest[81];
            DosRead(hp, rest, sizeof rest, &done);
        }
        watchdog_disarm(&dog);
        DosDisConnectNPipe(hp);
        if (failed)
        {
            if (!message_ipc_thread_stopping(&g_pipe_thread))
                g_message_ipc_running = 0;
            command_free(cmd);
            break;
        }
        if (cut)
        {
            log_vwrite(1, 3, "message_ipc_pipe_server: client did not finish within [%lu] ms; dropped",
                       g_client_timeout_ms.load());
            command_free(cmd);
            cmd = nullptr;
        }
        if (!g_message_ipc_running)
        {
            command_free(cmd);
            break;
        }
        if (!cmd || !cmd->payload || !*cmd->payload)
        {
            command_free(cmd);
            continue;
        }
        int command = std::atoi(cmd->command);
        // Any other command is reported in a box, which waits for a person: a stop need not.
        if (command != 1 && command != 2)
            serving.end();
        message_ipc_send_parse(cmd, MESSAGE_IPC_FROM_PIPE);
        if (command == 1 || command == 2)
        {
            g_served++;
            log_vwrite(4, 1, "message_ipc_pipe_server(%02d): msg [%4d]. Receive and post time: [%1.3f] secs",
                       UtilsThreadId(), (int)g_served, UtilsTimerElapsed(timer));
        }
    }
    UtilsTimerFree(timer);
    {
        std::lock_guard<std::mutex> g(dog.m);
        dog.quit = true;
        dog.cv.notify_all();
    }
    dog_thread.join();
    DosClose(hp);
    if (q)
    {
        {
            std::lock_guard<std::mutex> g(g_pipe_mutex);
            g_pipe_queue = nullptr;
        }
        qfifo_evs_destroy(q);
    }
    log_vwrite(3, 1, "message_ipc_pipe_server(%02d): Pipe [%s] is closed", UtilsThreadId(), kPipeBase);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}

int message_ipc_pipe_start()
{
    {
        std::lock_guard<std::mutex> g(g_stop_mutex);
        g_pipe_closing = false;
    }
    return message_ipc_thread_start(&g_pipe_thread);
}

void message_ipc_hold_filing(int hold)
{
    {
        std::lock_guard<std::mutex> g(g_hold_mutex);
        g_filing_held = hold != 0;
    }
    g_hold_cv.notify_all();
}

void message_ipc_pipe_stop()
{
    message_ipc_hold_filing(0);
    {
        // A client being served gets its answer and its request is handed on before the server
        // is asked to end (the client time-out bounds it); the worker files what is queued
        // before it stops.
        std::unique_lock<std::mutex> lk(g_stop_mutex);
        g_pipe_closing = true;
        g_stop_cv.wait(lk, [] { return !g_pipe_serving; });
    }
    message_ipc_thread_stop(&g_pipe_thread);
}

void message_ipc_pipe_set_client_timeout(unsigned long ms)
{
    g_client_timeout_ms = ms ? ms : kPipeTimeoutMs;
}

void message_ipc_set_find_account(MessageIpcFindAcctFn fn)
{
    g_find_account = fn;
}
