// The wave file player that stands for the multimedia library: its one entry, mciPlayFile,
// plays a file through ALSA with aplay (alsa-utils), started with an argument vector. The
// library "loads" only where aplay is installed and the default sound device opens.
#include "platform/dos/dos_internal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace {

// The player program: $CORVEL_APLAY, else aplay on PATH.
const char* player()
{
    const char* p = std::getenv("CORVEL_APLAY");
    return p && *p ? p : "aplay";
}

// Runs the player with the arguments (after its name) and waits; its exit code, or -1 when it
// could not run. Its output goes nowhere: the caller reports the failure. A wait cut short
// because the thread is to end stops the player too.
long run_player(const char* const* args)
{
    int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    STARTDATA sd{};
    sd.Related = SSF_RELATED_CHILD;
    sd.FgBg = SSF_FGBG_BACK;
    sd.PgmName = player();
    sd.argv = args;
    sd.PgmControl = SSF_CONTROL_INVISIBLE;
    sd.stdin_fd = null_fd;
    sd.stdout_fd = null_fd;
    sd.stderr_fd = null_fd;
    ULONG session = 0;
    PID pid = 0, done = 0;
    APIRET rc = DosStartSession(&sd, &session, &pid);
    if (null_fd >= 0)
        close(null_fd);
    if (rc != NO_ERROR)
        return -1;
    RESULTCODES res{};
    rc = DosWaitChild(DCWA_PROCESS, DCWW_WAIT, &res, &done, pid);
    if (rc == ERROR_INTERRUPT)
    {
        DosKillProcess(DKP_PROCESS, pid);
        while (DosWaitChild(DCWA_PROCESS, DCWW_WAIT, &res, &done, pid) == ERROR_INTERRUPT)
            ;
        return -1;
    }
    if (rc != NO_ERROR || res.codeTerminate != TC_EXIT)
        return -1;
    return (long)res.codeResult;
}

// The multimedia library's player: owner window (unused), file path, flags (unused); 0 when
// the file was played, else the player's exit code (or -1).
ULONG mci_play_file(uint32_t owner, const char* path, ULONG flags)
{
    (void)owner;
    (void)flags;
    if (!path || !*path)
        return (ULONG)-1;
    std::string file = PlatPathTranslate(path);
    const char* args[] = {"-q", "--", file.c_str(), nullptr};
    return (ULONG)run_player(args);
}

} // namespace

bool plat_wave_player_available()
{
    // Asked once: the player opens the default device and plays nothing, and its exit code
    // says whether it could.
    static std::once_flag once;
    static bool available = false;
    std::call_once(once, [] {
        const char* args[] = {"-q", "-t", "raw", "-f", "U8", "-c", "1", "-r", "8000", "/dev/null", nullptr};
        available = run_player(args) == 0;
    });
    return available;
}

void* plat_wave_player_entry(const char* name)
{
    std::string n = name && name[0] == '_' ? name + 1 : (name ? name : "");
    return n == "mciPlayFile" ? reinterpret_cast<void*>(&mci_play_file) : nullptr;
}
