// Helpers of the window-model tests: recording window procedures (the recorder and the sequence
// tables are in pm_msg_seq.h) and a fixture with the calling thread's anchor block and queue,
// which checks the window tree at its teardown (pm_tree_check.h).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/pm/pm.h"
#include "tests/platform/pm_msg_seq.h"
#include "tests/platform/pm_tree_check.h"

namespace pmtest {

// Records every message, then leaves it to the default procedure.
inline MRESULT EXPENTRY RecProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    rec().add(hwnd, msg, mp1, mp2);
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

inline constexpr PCSZ kRecClass = "PmTestRec";

// A window procedure run by a function: the window keeps a copy of its Handler, which
// returns true when it answered (result in *r). The handler does not see WM_DESTROY, so that it
// may refer to a test's locals when the window outlives them until the fixture's teardown.
using Handler = std::function<bool(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, MRESULT* r)>;

using HandlerRef = std::shared_ptr<Handler>;

inline MRESULT EXPENTRY FnProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_CREATE && mp1)
        WinSetWindowPtr(hwnd, QWL_USER, mp1);
    rec().add(hwnd, msg, mp1, mp2);
    auto* ref = static_cast<HandlerRef*>(WinQueryWindowPtr(hwnd, QWL_USER));
    if (msg == WM_DESTROY)
    {
        WinSetWindowPtr(hwnd, QWL_USER, nullptr);
        delete ref;
        return nullptr;
    }
    HandlerRef h = ref ? *ref : nullptr; // stays alive while it runs, even if it destroys the window
    MRESULT r = nullptr;
    if (h && *h && (*h)(hwnd, msg, mp1, mp2, &r))
        return r;
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

inline constexpr PCSZ kFnClass = "PmTestFn";

// Creation data for a FnProc window (freed by the window on WM_DESTROY).
inline void* fn_data(const Handler& h)
{
    return new HandlerRef(std::make_shared<Handler>(h));
}

// A window of the calling thread run by a copy of h.
inline HWND make_fn(const Handler& h, HWND parent = HWND_DESKTOP, ULONG id = 0)
{
    WinRegisterClass(0, kFnClass, FnProc, 0, 16);
    return WinCreateWindow(parent, kFnClass, "", 0, 0, 0, 0, 0, 0, HWND_TOP, id, fn_data(h), nullptr);
}

// Anchor block and message queue of the test's thread, a registered recording class.
class PmFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        tree.start();
        hab = WinInitialize(0);
        hmq = WinCreateMsgQueue(hab, 0);
        ASSERT_NE(hmq, 0u);
        ASSERT_TRUE(WinRegisterClass(hab, kRecClass, RecProc, 0, 16));
        rec().clear();
    }
    void TearDown() override
    {
        tree.expect_consistent("the end of the test");
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
        tree.expect_no_leaks();
    }
    // Dispatches what is waiting (sent and posted) without blocking.
    void pump()
    {
        QMSG q;
        while (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE))
            WinDispatchMsg(hab, &q);
    }
    // Dispatches until cond holds or the time is up; false on time-out.
    bool pump_until(const std::function<bool()>& cond, int ms = 5000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!cond())
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            pump();
            if (!cond())
                DosSleep(1);
        }
        return true;
    }
    HWND make(HWND parent = HWND_DESKTOP, ULONG id = 0, ULONG style = 0, LONG cx = 0, LONG cy = 0)
    {
        return WinCreateWindow(parent, kRecClass, "", style, 0, 0, cx, cy, 0, HWND_TOP, id, nullptr, nullptr);
    }

    HAB hab = 0;
    HMQ hmq = 0;
    WindowTreeGuard tree;
};

// A thread with its own anchor block and queue that runs a message loop until WM_QUIT (or an
// end request); setup runs first on it (to make windows), its result is handed back.
class LoopThread
{
public:
    explicit LoopThread(std::function<HWND()> setup = {}) : setup_(std::move(setup))
    {
        th_ = std::thread([this] { run(); });
        ready_ = ready_p_.get_future();
        if (ready_.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
            ADD_FAILURE() << "loop thread did not start";
        else
            hwnd = ready_.get();
    }
    ~LoopThread() { stop(); }
    // Ends the loop (WM_QUIT to its queue) and joins it.
    void stop()
    {
        if (!th_.joinable())
            return;
        WinPostQueueMsg(hmq, WM_QUIT, nullptr, nullptr);
        th_.join();
    }
    void join()
    {
        if (th_.joinable())
            th_.join();
    }

    HWND hwnd = 0;   // what setup made
    HMQ hmq = 0;
    TID tid = 0;

private:
    void run()
    {
        HAB hab = WinInitialize(0);
        hmq = WinCreateMsgQueue(hab, 0);
        tid = PlatThreadId();
        HWND h = setup_ ? setup_() : 0;
        ready_p_.set_value(h);
        QMSG q;
        while (WinGetMsg(hab, &q, 0, 0, 0))
            WinDispatchMsg(hab, &q);
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
    }

    std::function<HWND()> setup_;
    std::promise<HWND> ready_p_;
    std::future<HWND> ready_;
    std::thread th_;
};

} // namespace pmtest
