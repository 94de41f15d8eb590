// The new-mail sound: speaker tunes and wave files, each in a thread of its own.
#include "core/sound.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <string>

#include "core/filedir.h"
#include "core/log.h"
#include "core/msgbox.h"
#include "core/oswin.h"
#include "core/utils_str.h"
#include "platform/dos/dos.h"
#include "platform/pm/pm.h"

namespace {

// The deepest path, sound_play_wav1 into sound_find_file, holds two kPathSize buffers at once,
// over 8 KB before the player library needs any stack of its own.
constexpr ULONG kSoundStack = 32 * 1024;
constexpr auto kCloseWait = std::chrono::seconds(5);
constexpr int kTuneLine = 100; // 99 characters and the terminator
constexpr size_t kPathSize = 4096;
constexpr ULONG kMaxUlong = std::numeric_limits<ULONG>::max();
const char kMmLibrary[] = "mciapi.dll";
const char kMmEntry[] = "mciPlayFile";

struct Note
{
    ULONG frequency;
    ULONG duration_ms;
};

const Note kBuiltInTune[] = {{262, 200}, {349, 250}, {262, 200}, {311, 260}, {262, 200}};

// The multimedia library's player: owner window (none), file path, flags (none); 0 when played.
typedef ULONG (*MmPlayFileFn)(HWND owner, const char* path, ULONG flags);

struct MmLibrary
{
    std::mutex m;
    bool tried = false;
    HMODULE module = 0;
    MmPlayFileFn play = nullptr;
};

MmLibrary& mm_library()
{
    static MmLibrary* lib = new MmLibrary; // sound threads may outlive static destruction
    return *lib;
}

// The sound threads that run, so that SoundClose can end them before it frees the library.
struct SoundThreads
{
    std::mutex m;
    std::condition_variable ended;
    // Raised by start_job before the thread exists, so it can be larger than tids for a moment.
    int live = 0;        // started and not yet ended
    std::set<TID> tids;  // of those, the ones already running
    // Set while SoundClose waits; a thread that starts in that time skips its playback and just
    // signs off.
    bool closing = false;
};

SoundThreads& sound_threads()
{
    static SoundThreads* t = new SoundThreads;
    return *t;
}

std::atomic<SoundAcctFn> g_acct_fn{nullptr};
std::atomic<SoundBeepFn> g_beep_fn{nullptr};

APIRET beep(ULONG frequency, ULONG duration_ms)
{
    SoundBeepFn fn = g_beep_fn.load();
    return fn ? fn(frequency, duration_ms) : DosBeep(frequency, duration_ms);
}

// Plays notes until the list ends or the thread is asked to end.
void play_notes(const Note* notes, size_t count)
{
    // The end request is tested before each note, and an interrupted beep ends the tune as well.
    // Any other beep error is ignored and the next note follows.
    for (size_t i = 0; i < count; i++)
        if (PlatThreadEndRequested() || beep(notes[i].frequency, notes[i].duration_ms) == ERROR_INTERRUPT)
            return;
}

// Decimal digits at *p (none: 0), saturating; *p moves past them.
ULONG read_number(const char** p)
{
    ULONG v = 0;
    for (; **p >= '0' && **p <= '9'; (*p)++)
    {
        ULONG d = (ULONG)(**p - '0');
        // The test runs before the multiplication, so nothing wraps. With a 32-bit ULONG,
        // 429496729 followed by 5 gives 4294967295 exactly, while a following 6 exceeds the limit
        // of 429496728 and saturates. Further digits then leave the maximum in place.
        v = v > (kMaxUlong - d) / 10 ? kMaxUlong : v * 10 + d;
    }
    return v;
}

// One note of a trumpet.txt line; false for a line to skip.
bool parse_note(const char* line, Note* note)
{
    const char* p = line;
    while (*p == ' ' || *p == '\t')
        p++;
    if (*p < '0' || *p > '9')
        return false;
    note->frequency = read_number(&p);
    if (note->frequency == 0)
        return false;
    // Anything that is not a digit separates the two numbers: "262, 200" gives 262 Hz for 200 ms.
    // A line with only "262" ends here at the terminator and gets a duration of 0.
    while (*p && (*p < '0' || *p > '9'))
        p++;
    note->duration_ms = read_number(&p);
    return true;
}

struct SoundJob
{
    int tune;          // play the tune
    int wav;           // play path
    int wav_fallback;  // the tune when path could not be played
    char* path;
};

void free_job(SoundJob* job)
{
    if (job)
        std::free(job->path);
    std::free(job);
}

// Owns the job and frees it. The closing test and the entry into tids share one lock, so
// SoundClose either finds this thread in the set or has already made it skip playback.
void sound_thread(void* arg)
{
    SoundJob* job = static_cast<SoundJob*>(arg);
    SoundThreads& t = sound_threads();
    bool run;
    {
        std::lock_guard<std::mutex> g(t.m);
        run = !t.closing;
        if (run)
            t.tids.insert(PlatThreadId());
    }
    if (run)
    {
        // Presentation Manager windows need a message queue in the calling thread, and
        // sound_play_wav1 may raise an error box from here. The queue goes before the anchor block
        // it was created with.
        HAB hab = WinInitialize(0);
        HMQ hmq = hab ? WinCreateMsgQueue(hab, 0) : 0;
        if (job->tune)
            sound_play_tune();
        if (job->wav && !sound_play_wav1(job->path) && job->wav_fallback)
            sound_play_tune();
        if (hmq)
            WinDestroyMsgQueue(hmq);
        if (hab)
            WinTerminate(hab);
    }
    free_job(job);
    std::lock_guard<std::mutex> g(t.m);
    // Signing off comes last, after the library call has returned, because SoundClose takes a live
    // count of 0 as leave to unload the library. The erase does nothing for a thread that never
    // registered.
    t.tids.erase(PlatThreadId());
    t.live--;
    t.ended.notify_all();
}

// Takes over the job: the new thread frees it, or this function does when no thread could be
// started.
void start_job(const char* tag, SoundJob* job)
{
    SoundThreads& t = sound_threads();
    {
        std::lock_guard<std::mutex> g(t.m);
        // Counted before the thread is created; otherwise a quick thread could lower the count
        // first, or SoundClose could miss one that has not registered yet.
        t.live++;
    }
    if (PlatBeginThread(sound_thread, kSoundStack, job) != -1)
        return;
    log_vwrite(1, 4, "%s: could not start the sound thread", tag);
    free_job(job);
    std::lock_guard<std::mutex> g(t.m);
    t.live--;
    t.ended.notify_all();
}

// The zeroed allocation leaves all flags off, so callers set just those they want. The path is
// copied because the thread may outlive the caller's string; a null path is valid for a job that
// plays only the tune.
SoundJob* new_job(const char* tag, const char* path)
{
    auto* job = static_cast<SoundJob*>(std::calloc(1, sizeof(SoundJob)));
    if (job && path)
        job->path = UtilsStrdup(path);
    if (!job || (path && !job->path))
    {
        log_alloc_error(tag, (unsigned)sizeof(SoundJob));
        free_job(job);
        return nullptr;
    }
    return job;
}

// First call: loads the library and finds its player. The player, or NULL when there is none
// (also on every later call); *report is set when this call found the library missing.
MmPlayFileFn mm_player(bool* report)
{
    MmLibrary& lib = mm_library();
    std::lock_guard<std::mutex> g(lib.m);
    if (!lib.tried)
    {
        // Marked before the attempt, so a failed load is not repeated and its error box appears
        // once until SoundClose resets the state. The lock is held throughout, so a second sound
        // thread waits for the outcome.
        lib.tried = true;
        if (!OSLibLoad(kMmLibrary, &lib.module))
        {
            lib.module = 0;
            *report = true;
        }
        else
        {
            void* entry = nullptr;
            // A library without the entry point leaves play null and report unset: the wave counts
            // as not played, with no error box.
            if (OSLibProcAddr(lib.module, kMmEntry, &entry))
                lib.play = reinterpret_cast<MmPlayFileFn>(entry);
        }
    }
    return lib.play;
}

} // namespace

void SoundSetAcctFn(SoundAcctFn fn)
{
    g_acct_fn.store(fn);
}

int sound_thread_count()
{
    SoundThreads& t = sound_threads();
    std::lock_guard<std::mutex> g(t.m);
    return t.live;
}

void sound_set_beep_fn(SoundBeepFn fn)
{
    g_beep_fn.store(fn);
}

void SoundNewMail(const AcctRecord* acct)
{
    if (!acct)
        return;
    // These values stand when no account function is set; otherwise the function may change them.
    SoundAcctSettings settings{1, 0, "corvel.wav"};
    if (SoundAcctFn fn = g_acct_fn.load())
        fn(acct, &settings);
    if (!settings.sysbeep && !settings.wav)
        return;
    SoundJob* job = new_job("SoundNewMail", settings.wav ? settings.wavfile : nullptr);
    if (!job)
        return;
    job->tune = settings.sysbeep ? 1 : 0;
    job->wav = settings.wav ? 1 : 0;
    // A wave that cannot be played still announces the mail with the tune; SoundPlayFile leaves
    // this off.
    job->wav_fallback = 1;
    start_job("SoundNewMail", job);
}

void SoundPlayFile(const char* path)
{
    if (!path || !*path)
        return;
    SoundJob* job = new_job("SoundPlayFile", path);
    if (!job)
        return;
    job->wav = 1;
    start_job("SoundPlayFile", job);
}

void SoundClose()
{
    SoundThreads& t = sound_threads();
    int left;
    {
        std::unique_lock<std::mutex> lk(t.m);
        t.closing = true;
        // Holding the lock keeps threads from signing off during the loop, so each id still
        // belongs to a sound thread.
        for (TID tid : t.tids)
            DosKillThread(tid);
        // The wait releases the lock, which the threads need to lower live, and gives up after
        // kCloseWait.
        t.ended.wait_for(lk, kCloseWait, [&t] { return t.live == 0; });
        left = t.live;
        t.closing = false;
    }
    MmLibrary& lib = mm_library();
    std::lock_guard<std::mutex> g(lib.m);
    // A thread may still be executing inside the library, so unloading it now would pull the code
    // from under that call.
    if (left && lib.module)
    {
        log_vwrite(1, 3, "SoundClose: %d sound thread(s) still playing, the multimedia library stays loaded", left);
        return;
    }
    if (lib.module)
        OSLibFree(lib.module);
    lib.module = 0;
    lib.play = nullptr;
    // Lets a later wave load the library afresh.
    lib.tried = false;
}

void sound_play_tune()
{
    char path[kPathSize];
    FileDirMakePathBuf(FDK_TOOLS, nullptr, path, sizeof path, "trumpet.txt");
    FILE* f = PlatFopen(path, "r");
    if (!f)
    {
        play_notes(kBuiltInTune, sizeof kBuiltInTune / sizeof kBuiltInTune[0]);
        return;
    }
    char line[kTuneLine];
    while (std::fgets(line, sizeof line, f))
    {
        size_t n = std::strlen(line);
        // No newline means the line was longer than the buffer, or is the last one. The rest is
        // dropped so that it is not parsed as another note: of 150 characters, 99 are kept and 51
        // skipped.
        if (n && line[n - 1] != '\n')
        {
            int c;
            while ((c = std::fgetc(f)) != EOF && c != '\n')
                ;
        }
        Note note;
        if (!parse_note(line, &note))
            continue;
        if (PlatThreadEndRequested() || beep(note.frequency, note.duration_ms) == ERROR_INTERRUPT)
            break;
    }
    std::fclose(f);
}

int sound_play_wav1(const char* path)
{
    bool report = false;
    MmPlayFileFn play = mm_player(&report);
    if (report)
    {
        char text[300];
        std::snprintf(text, sizeof text, "Could not load DLL [%s]", kMmLibrary);
        log_vwrite(1, 5, "sound_init: %s", text);
        std::string detail = std::string(text) +
                             "\nPlease verify that MMOS2 is in the LIBPATH.\nSee the log file for more details.";
        // Shown after mm_player has released its lock, so an open box does not hold up other sound
        // threads.
        UtilsErrorBox("Sound", detail.c_str());
    }
    if (!play || !path || !*path)
        return 0;
    char file[kPathSize];
    sound_find_file(path, file, sizeof file);
    ULONG rc = play(0, file, 0);
    if (rc != 0)
    {
        log_vwrite(1, 5, "sound_play_wav1: rc [%ld]. Could not play [%s]", (long)rc, file);
        return 0;
    }
    return 1;
}

// The first match in the user, tools and program directories wins. Without one the path is handed
// back as given, unchecked, and the player's return code tells whether it was usable.
char* sound_find_file(const char* path, char* buf, size_t size)
{
    if (!buf || size == 0)
        return buf;
    buf[0] = 0;
    if (!path)
        return buf;
    static const FileDirKind kinds[] = {FDK_USER, FDK_TOOLS, FDK_EXE};
    for (FileDirKind kind : kinds)
    {
        char candidate[kPathSize];
        FileDirMakePathBuf(kind, nullptr, candidate, sizeof candidate, path);
        FILESTATUS3 info;
        if (DosQueryPathInfo(candidate, FIL_STANDARD, &info, sizeof info) == NO_ERROR &&
            !(info.attrFile & FILE_DIRECTORY))
        {
            std::snprintf(buf, size, "%s", candidate);
            return buf;
        }
    }
    std::snprintf(buf, size, "%s", path);
    return buf;
}
