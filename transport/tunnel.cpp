// The outside TLS tunnel program: start-up, files, supervisor thread, stop and restart.
#include "transport/tunnel.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/filedir.h"
#include "core/log.h"
#include "core/msgbox.h"
#include "core/settings.h"
#include "core/winops.h"
#include "platform/dos/dos.h"
#include "platform/pm/pm.h"
#include "store/external.h"
#include "transport/tunconf.h"

namespace {

constexpr ULONG kSupervisorStack = 32 * 1024;
constexpr int kStopWaitMs = 1000;
// How long a start waits for the supervisor's launch attempt.
constexpr int kStartWaitMs = 10000;

std::mutex g_paths_mtx;
std::string g_program_path, g_conf_path, g_log_path;

std::atomic<int> g_pid{-1};
// Set once the supervisor saw the recorded process end: a stop then sends no signal, so a
// process id given again by the system is never hit.
std::atomic<bool> g_ended{false};
// Counts the supervisor's launch attempts (made or given up): a start waits for its own, so
// that its result and a stop right after it see the process id.
std::atomic<unsigned> g_attempts{0};
// The recorded process, its end and the running flag change together under g_state_mtx; each
// launch has a number, so a supervisor whose process ended after a newer one was launched (a
// stop that took longer than its wait, then a start) leaves the newer one's record alone.
std::mutex g_state_mtx;
unsigned g_launch = 0;

bool file_exists(const std::string& p)
{
    struct stat st;
    return !p.empty() && stat(PlatPathTranslate(p.c_str()).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The tunnel program named without a folder, looked for on PATH.
std::string find_tunnel_program(const char* name)
{
    const char* path = getenv("PATH");
    std::stringstream ss(path && *path ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string dir;
    while (std::getline(ss, dir, ':'))
    {
        std::string p = dir + "/" + name;
        if (!dir.empty() && access(p.c_str(), X_OK) == 0)
            return p;
    }
    return {};
}

bool dir_writable(const std::string& dir)
{
    return access(PlatPathTranslate(dir.empty() ? "." : dir.c_str()).c_str(), W_OK) == 0;
}

void wait_running_clear()
{
    for (int waited = 0; __atomic_load_n(&g_global.secure_running, __ATOMIC_ACQUIRE) && waited < kStopWaitMs; waited++)
        DosSleep(1);
}

// Kills the recorded tunnel; the Part's steps 2 to 5 of the stop.
int stop_recorded()
{
    int pid;
    bool ended;
    {
        std::lock_guard<std::mutex> g(g_state_mtx);
        pid = g_pid.load();
        ended = g_ended.load();
    }
    APIRET rc = ended ? (APIRET)ERROR_INVALID_PROCID : DosKillProcess(DKP_PROCESSTREE, (PID)pid);
    if (rc == NO_ERROR || rc == ERROR_INVALID_PROCID)
    {
        {
            std::lock_guard<std::mutex> g(g_state_mtx);
            if (g_pid.load() == pid)
                g_pid = -1;
        }
        wait_running_clear();
        log_write(2, 1, "security_stunnel_stop: Stopped");
    }
    else
        log_vwrite(1, 4, "security_stunnel_stop: rc [%ld]", (long)rc);
    __atomic_store_n(&g_global.secure_running, 0, __ATOMIC_RELEASE);
    return rc == NO_ERROR ? 1 : 0;
}

void start_supervisor()
{
    __atomic_store_n(&g_global.secure_running, 0, __ATOMIC_RELEASE);
    if (g_global.secure_found && g_global.secureenabled)
    {
        unsigned before = g_attempts.load();
        int tid = PlatBeginThread(security_stunnel_startthread, kSupervisorStack, nullptr);
        if (tid > 0)
            for (int i = 0; i < 10 || (g_attempts.load() == before && i < kStartWaitMs); i++)
                DosSleep(1);
    }
}

} // namespace

const char* security_program_path()
{
    std::lock_guard<std::mutex> g(g_paths_mtx);
    return g_program_path.c_str();
}

const char* security_conf_path()
{
    std::lock_guard<std::mutex> g(g_paths_mtx);
    return g_conf_path.c_str();
}

const char* security_log_path()
{
    std::lock_guard<std::mutex> g(g_paths_mtx);
    return g_log_path.c_str();
}

int security_stunnel_test()
{
    std::string program, dir;
    std::string setting = g_global.secureexepath;
    if (setting.empty())
    {
        // The program on PATH ("stunnel.exe" is "stunnel" here); its files in the mail store,
        // since the program's folder is not the user's to write.
        const char* exe_dir = filedir_kind_dir(FDK_EXE, nullptr);
        std::string beside = std::string(exe_dir ? exe_dir : "") + "/stunnel";
        program = file_exists(beside) ? beside : find_tunnel_program("stunnel");
        if (program.empty())
            program = beside;
        const char* store = filedir_kind_dir(FDK_MAILSTORE, nullptr);
        dir = std::string(store ? store : ".") + "/";
        std::snprintf(g_global.secureexepath, sizeof g_global.secureexepath, "%s", program.c_str());
    }
    else
    {
        program = setting;
        size_t cut = setting.find_last_of("\\/");
        dir = cut == std::string::npos ? std::string() : setting.substr(0, cut + 1);
        if (!dir_writable(dir))
        {
            const char* store = filedir_kind_dir(FDK_MAILSTORE, nullptr);
            dir = std::string(store ? store : ".") + "/";
        }
    }
    {
        std::lock_guard<std::mutex> g(g_paths_mtx);
        g_program_path = program;
        g_conf_path = dir + "stunnel.conf";
        g_log_path = dir + "stunnel.log";
    }
    std::string log = PlatPathTranslate(g_log_path.c_str());
    if (std::remove(log.c_str()) != 0 && errno != ENOENT)
        log_io_error(errno, "security_stunnel_test (remove)", g_log_path.c_str());
    g_global.secure_found = file_exists(program) ? 1 : 0;
    log_vwrite(4, 1, "security_stunnel_test: stunnel exe [%s]", g_program_path.c_str());
    log_vwrite(4, 1, "security_stunnel_test: stunnel cnf [%s]", g_conf_path.c_str());
    log_vwrite(4, 1, "security_stunnel_test: stunnel is available [%d]", g_global.secure_found);
    return g_global.secure_found;
}

void security_stunnel_startthread(void* unused)
{
    (void)unused;
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    bool launched = false;
    if (g_pid.load() != -1 || !g_global.secure_found)
        g_attempts++;
    else
    {
        log_vwrite(4, 1, "security_stunnel_startthread(%02d)", UtilsThreadId());
        std::string program = security_program_path();
        std::string arg = "\"" + PlatPathTranslate(security_conf_path()) + "\"";
        int pid = -1;
        int rc = ExternalExecExec(program.c_str(), arg.c_str(), 1, &pid);
        if (pid <= 0)
        {
            log_vwrite(2, 5, "security_stunnel_startthread: Did not start. rc [%ld]", (long)rc);
            g_attempts++;
        }
        else
        {
            unsigned launch;
            {
                std::lock_guard<std::mutex> g(g_state_mtx);
                g_ended = false;
                g_pid = pid;
                __atomic_store_n(&g_global.secure_running, 1, __ATOMIC_RELEASE);
                launch = ++g_launch;
            }
            launched = true;
            g_attempts++;
            log_vwrite(4, 1, "security_stunnel_startthread(%02d): stunnel launched. PID [%d/%#x]", UtilsThreadId(), pid,
                       pid);
            RESULTCODES res = {};
            PID got = 0;
            APIRET wrc = DosWaitChild(DCWA_PROCESSTREE, DCWW_WAIT, &res, &got, (PID)pid);
            if (wrc != NO_ERROR)
            {
                if (wrc != ERROR_WAIT_NO_CHILDREN && res.codeTerminate != 0)
                    log_vwrite(1, 4, "security_stunnel_startthread: DosWaitChild() rc [%ld]; rescode [%ld/%ld]", (long)wrc,
                               (long)res.codeTerminate, (long)res.codeResult);
                log_vwrite(4, 1, "security_stunnel_startthread: Stopped - result codes [%ld/%ld]", (long)res.codeTerminate,
                           (long)res.codeResult);
            }
            std::lock_guard<std::mutex> g(g_state_mtx);
            if (launch == g_launch)
            {
                if (wrc != ERROR_INTERRUPT)
                    g_ended = true;
                __atomic_store_n(&g_global.secure_running, 0, __ATOMIC_RELEASE);
            }
        }
    }
    if (!launched)
        __atomic_store_n(&g_global.secure_running, 0, __ATOMIC_RELEASE);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}

int security_stunnel_stop()
{
    if (g_pid.load() == -1)
        return 1;
    return stop_recorded();
}

int SecurityStunnelRestart()
{
    security_stunnel_test();
    security_stunnel_cnf_load();
    start_supervisor();
    return g_pid.load() != -1 ? 1 : 0;
}

int security_stunnel_pid()
{
    return g_pid.load();
}

bool SecurityTunnelRunning()
{
    return __atomic_load_n(&g_global.secure_running, __ATOMIC_ACQUIRE) != 0;
}

int SecurityInit()
{
    OPENSSL_init_crypto(0, nullptr);
    char seed[256];
    int n = 0;
    while (n < 255)
    {
        uint32_t v = (uint32_t)std::rand();
        unsigned char bytes[4];
        std::memcpy(bytes, &v, 4);
        for (int i = 0; i < 4 && n < 255; i++)
        {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", bytes[i]);
            seed[n++] = two[0];
            if (n < 255)
                seed[n++] = two[1];
        }
    }
    seed[255] = 0;
    RAND_seed(seed, sizeof seed);
    log_vwrite(2, 1, "SecurityInit: [%s] is ready", OpenSSL_version(OPENSSL_VERSION));
    security_stunnel_test();
    security_stunnel_cnf_load();
    start_supervisor();
    return 1;
}

void SecurityClose()
{
    log_write(4, 1, "Closing Security...");
    ERR_free_strings();
    if (g_pid.load() != -1)
        stop_recorded();
}

int SecuritySessionCheck(int secure)
{
    // A disabled tunnel is a missing one too: the account's port is the channel's local port.
    if (!secure || __atomic_load_n(&g_global.secure_running, __ATOMIC_ACQUIRE))
        return 1;
    // Going on would send the log-on in the clear to the server: the session stops.
    log_vwrite(1, 4, "SecuritySessionCheck(%02d): the secure channel is not available; session stopped [log %s]",
               UtilsThreadId(), security_log_path());
    UtilsErrorNote("Secure Channel is Missing",
                   "The Secure Channel is not available. See the log file possible causes.\n"
                   "The session is stopped, so that nothing is sent without encryption.");
    return 0;
}

void SecurityRandomHex(char* buf, int size)
{
    if (!buf || size < 1)
        return;
    static const char digits[] = "0123456789abcdef";
    int n = size - 1;
    int done = 0;
    unsigned char raw[64];
    while (done < n)
    {
        if (RAND_bytes(raw, sizeof raw) != 1)
            break;
        for (size_t i = 0; i < sizeof raw && done < n; i++)
        {
            buf[done++] = digits[raw[i] >> 4];
            if (done < n)
                buf[done++] = digits[raw[i] & 15];
        }
    }
    buf[done] = 0;
}
