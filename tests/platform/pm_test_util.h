// Helpers of the window-model tests: a recorder of the messages windows receive, a recording
// window procedure and a fixture with the calling thread's anchor block and queue.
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

namespace pmtest {

struct Rec
{
    HWND hwnd;
    ULONG msg;
    MPARAM mp1;
    MPARAM mp2;
    TID tid;
};

inline const char* msg_name(ULONG m)
{
    switch (m)
    {
#define N(x) \
    case x:  \
        return #x;
        N(WM_NULL) N(WM_CREATE) N(WM_DESTROY) N(WM_CLOSE) N(WM_QUIT) N(WM_ENABLE) N(WM_SHOW) N(WM_MOVE)
        N(WM_SIZE) N(WM_MINMAXFRAME) N(WM_SETWINDOWPARAMS) N(WM_ACTIVATE) N(WM_SETFOCUS) N(WM_FOCUSCHANGE)
        N(WM_COMMAND) N(WM_SYSCOMMAND) N(WM_CONTROL) N(WM_PAINT) N(WM_TIMER) N(WM_CHAR) N(WM_MOUSEMOVE)
        N(WM_BUTTON1DOWN) N(WM_BUTTON1UP) N(WM_BUTTON1CLICK) N(WM_BUTTON1DBLCLK) N(WM_BUTTON2DOWN)
        N(WM_BUTTON2UP) N(WM_BUTTON2CLICK) N(WM_CONTEXTMENU) N(WM_INITDLG)
#undef N
    default:
        return nullptr;
    }
}

inline std::string msg_str(ULONG m)
{
    const char* n = msg_name(m);
    return n ? n : "#" + std::to_string(m);
}

class Recorder
{
public:
    void add(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2)
    {
        std::lock_guard<std::mutex> g(m_);
        v_.push_back(Rec{h, msg, mp1, mp2, PlatThreadId()});
    }
    void clear()
    {
        std::lock_guard<std::mutex> g(m_);
        v_.clear();
    }
    std::vector<Rec> all()
    {
        std::lock_guard<std::mutex> g(m_);
        return v_;
    }
    // Names of the messages h received, in order (WM_PAINT left out unless asked).
    std::vector<std::string> of(HWND h, bool with_paint = false)
    {
        std::vector<std::string> out;
        for (const Rec& r : all())
            if (r.hwnd == h && (with_paint || r.msg != WM_PAINT))
                out.push_back(msg_str(r.msg));
        return out;
    }
    // "tag:MSG" for the windows named in tags, in order of arrival.
    std::vector<std::string> seq(const std::vector<std::pair<HWND, std::string>>& tags, bool with_paint = false)
    {
        std::vector<std::string> out;
        for (const Rec& r : all())
            for (auto& t : tags)
                if (t.first == r.hwnd && (with_paint || r.msg != WM_PAINT))
                    out.push_back(t.second + ":" + msg_str(r.msg));
        return out;
    }
    size_t count(HWND h, ULONG msg)
    {
        size_t n = 0;
        for (const Rec& r : all())
            n += r.hwnd == h && r.msg == msg;
        return n;
    }

private:
    std::mutex m_;
    std::vector<Rec> v_;
};

inline Recorder& rec()
{
    static Recorder r;
    return r;
}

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
        hab = WinInitialize(0);
        hmq = WinCreateMsgQueue(hab, 0);
        ASSERT_NE(hmq, 0u);
        ASSERT_TRUE(WinRegisterClass(hab, kRecClass, RecProc, 0, 16));
        rec().clear();
    }
    void TearDown() override
    {
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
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
