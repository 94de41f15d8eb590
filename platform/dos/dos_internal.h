// Internals shared by the layer's own sources: interruptible waits and handle tables.
#pragma once

#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/dos/dos.h"

enum PlatWaitResult
{
    PLAT_WAIT_OK,
    PLAT_WAIT_TIMEOUT,
    PLAT_WAIT_INTERRUPTED,
};

// Registers, for the calling thread, the condition variable it is about to block on, so that
// DosKillThread can wake it. keep holds the object that owns cv and mtx alive while registered.
// Use through plat_cv_wait.
void plat_wait_register(std::condition_variable* cv, std::mutex* mtx, std::shared_ptr<void> keep);
void plat_wait_unregister();

// Waits on cv (lk locked on mtx) until pred() holds, the time-out passes (timeout_ms < 0: no
// limit) or the thread is asked to end (unless it holds interrupts). Time-outs use the
// monotonic clock.
template <class Pred>
PlatWaitResult plat_cv_wait(std::unique_lock<std::mutex>& lk, std::condition_variable& cv,
                            std::shared_ptr<void> keep, long timeout_ms, Pred pred)
{
    if (pred())
        return PLAT_WAIT_OK;
    if (PlatThreadInterrupted())
        return PLAT_WAIT_INTERRUPTED;
    if (timeout_ms == 0)
        return PLAT_WAIT_TIMEOUT;
    plat_wait_register(&cv, lk.mutex(), std::move(keep));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    PlatWaitResult r = PLAT_WAIT_OK;
    for (;;)
    {
        if (pred())
            break;
        if (PlatThreadInterrupted())
        {
            r = PLAT_WAIT_INTERRUPTED;
            break;
        }
        if (timeout_ms < 0)
            cv.wait(lk);
        else if (cv.wait_until(lk, deadline) == std::cv_status::timeout && !pred())
        {
            r = PlatThreadInterrupted() ? PLAT_WAIT_INTERRUPTED : PLAT_WAIT_TIMEOUT;
            break;
        }
    }
    plat_wait_unregister();
    return r;
}

// A descriptor that becomes readable when the calling thread is asked to end (an eventfd,
// never drained). Blocking descriptor waits poll it beside their own.
int plat_interrupt_fd();

// poll() over fds plus the thread's interrupt descriptor; retries on EINTR with the time left.
// Returns the poll result, or -1 with errno EINTR when the thread was asked to end.
int plat_poll(struct pollfd* fds, nfds_t n, long timeout_ms);

// Maps an errno value to a return code.
APIRET plat_errno_to_rc(int err);

// One table of file and pipe handles (file.cpp). Handles carry a generation, so a closed
// handle that is used again fails with ERROR_INVALID_HANDLE.
struct PlatHandle
{
    virtual ~PlatHandle() = default;
    virtual APIRET read(void* buf, ULONG len, ULONG* actual) = 0;
    virtual APIRET write(const void* buf, ULONG len, ULONG* actual) = 0;
    virtual APIRET seek(LONG distance, ULONG method, ULONG* new_pos)
    {
        (void)distance, (void)method, (void)new_pos;
        return ERROR_INVALID_FUNCTION;
    }
    virtual APIRET flush() { return NO_ERROR; }
    // Called once by DosClose, before the handle leaves the table.
    virtual APIRET close() = 0;
    virtual int fd() const { return -1; }
};
ULONG plat_handle_add(std::shared_ptr<PlatHandle> h);
std::shared_ptr<PlatHandle> plat_handle_get(ULONG handle);
// Takes the handle out of the table (DosClose calls close() on it first).
void plat_handle_remove(ULONG handle);

// pipe.cpp: the client end of a named pipe, for DosOpen.
APIRET plat_pipe_open_client(PCSZ name, HFILE* hf);
bool plat_is_pipe_name(PCSZ name);
// The same for a socket path (for tools that cannot use the runtime folder).
APIRET plat_pipe_open_path(const char* path, HFILE* hf);

// file.cpp: every write of the layer checks the injected disk-full fault first.
bool plat_write_fault();
// file.cpp: file dates in local time (clamped to 1980..2107) and the attributes of a file
// (name: its last component, for the hidden bit).
void plat_time_to_fdate(time_t t, FDATE* date, FTIME* time);
ULONG plat_file_attr(const struct stat& st, const char* name);

// module_wave.cpp: the player that stands for the multimedia library ("mciapi.dll"): whether
// it can play here (aplay installed, the default sound device opens), and its entry by name.
bool plat_wave_player_available();
void* plat_wave_player_entry(const char* name);
