// Message sequences of the window-model tests: the recorder of what windows receive (sent or
// posted, parameters, thread), expected sequences as tables whose entries carry flags, and the
// check that compares the two and prints both side by side when they differ.
//
//   static const Msg kCloseFromTheSystemMenu[] = {
//       {"f", WM_SYSCOMMAND, sent | check_mp1, SC_CLOSE},
//       {"f", WM_CLOSE, posted},
//       {"c", WM_CLOSE, sent},
//   };
//   EXPECT_SEQ(kCloseFromTheSystemMenu, {{"f", frame}, {"c", client}});
//
// Entries without a window tag name the first window given (or the only one: EXPECT_SEQ(t, w)).
// Only messages of the windows given count; WM_PAINT counts only when the table names it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/pm/pm.h"

namespace pmtest {

// The procedure now running on the calling thread got a message taken from the queue, not a sent
// one (pm_test_support.cpp).
bool posted_now();

struct Rec
{
    HWND hwnd;
    ULONG msg;
    MPARAM mp1;
    MPARAM mp2;
    TID tid;
    bool posted; // taken from the queue and dispatched (else sent, or called by the layer)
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
        N(WM_BUTTON2UP) N(WM_BUTTON2CLICK) N(WM_CONTEXTMENU) N(WM_INITDLG) N(WM_HELP) N(WM_VSCROLL)
        N(WM_HSCROLL) N(WM_INITMENU) N(WM_MENUSELECT) N(WM_MENUEND) N(WM_SYSCOLORCHANGE)
        N(WM_PRESPARAMCHANGED)
#undef N
    default:
        return nullptr;
    }
}

inline std::string msg_str(ULONG m)
{
    const char* n = msg_name(m);
    if (n)
        return n;
    return m >= WM_USER ? "WM_USER+" + std::to_string(m - WM_USER) : "#" + std::to_string(m);
}

class Recorder
{
public:
    // Called by a window procedure: whether the message was posted is read from the layer.
    void add(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2)
    {
        bool posted = posted_now();
        std::lock_guard<std::mutex> g(m_);
        v_.push_back(Rec{h, msg, mp1, mp2, PlatThreadId(), posted});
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

// ---------------------------------------------------------------------------------------------
// Expected sequences

enum MsgFlag : unsigned
{
    sent = 1,      // must have been sent (not dispatched from the queue)
    posted = 2,    // must have come from the queue
    optional = 4,  // may be missing
    check_mp1 = 8, // mp1 must be the entry's
    check_mp2 = 16,
};

struct Msg
{
    const char* win; // tag of the window (nullptr: the first one given)
    ULONG msg;
    unsigned flags;
    uintptr_t mp1;
    uintptr_t mp2;

    constexpr Msg(ULONG m, unsigned f, uintptr_t p1 = 0, uintptr_t p2 = 0)
        : win(nullptr), msg(m), flags(f), mp1(p1), mp2(p2)
    {
    }
    constexpr Msg(const char* w, ULONG m, unsigned f, uintptr_t p1 = 0, uintptr_t p2 = 0)
        : win(w), msg(m), flags(f), mp1(p1), mp2(p2)
    {
    }
};

// An mp value as MPFROM2SHORT makes it, for the tables.
constexpr uintptr_t two_shorts(USHORT s1, USHORT s2)
{
    return (uintptr_t)((uint32_t)s1 | ((uint32_t)s2 << 16));
}

using SeqWindows = std::vector<std::pair<const char*, HWND>>;

namespace seq_detail {

inline std::string hex(uintptr_t v)
{
    char b[24];
    std::snprintf(b, sizeof b, "%#lx", (unsigned long)v);
    return b;
}

inline const char* tag_of(const SeqWindows& wins, HWND h)
{
    for (auto& w : wins)
        if (w.second == h)
            return w.first;
    return "?";
}

inline HWND window_of(const SeqWindows& wins, const char* tag)
{
    if (!tag)
        return wins.empty() ? 0 : wins.front().second;
    for (auto& w : wins)
        if (std::strcmp(w.first, tag) == 0)
            return w.second;
    return 0;
}

inline std::string show(const Msg& e)
{
    std::string s = std::string(e.win ? e.win : "") + (e.win ? " " : "") + msg_str(e.msg);
    if (e.flags & sent)
        s += " sent";
    if (e.flags & posted)
        s += " posted";
    if (e.flags & check_mp1)
        s += " mp1=" + hex(e.mp1);
    if (e.flags & check_mp2)
        s += " mp2=" + hex(e.mp2);
    if (e.flags & optional)
        s += " (optional)";
    return s;
}

inline std::string show(const Rec& r, const SeqWindows& wins)
{
    std::string tag = wins.size() > 1 ? std::string(tag_of(wins, r.hwnd)) + " " : "";
    return tag + msg_str(r.msg) + (r.posted ? " posted" : " sent") + " mp1=" + hex((uintptr_t)r.mp1) +
           " mp2=" + hex((uintptr_t)r.mp2);
}

inline bool matches(const Msg& e, const Rec& r, const SeqWindows& wins)
{
    return r.hwnd == window_of(wins, e.win) && r.msg == e.msg && !((e.flags & sent) && r.posted) &&
           !((e.flags & posted) && !r.posted) && !((e.flags & check_mp1) && (uintptr_t)r.mp1 != e.mp1) &&
           !((e.flags & check_mp2) && (uintptr_t)r.mp2 != e.mp2);
}

} // namespace seq_detail

// Compares the messages the windows received (got, in order) with the table.
inline ::testing::AssertionResult seq_matches(const char* name, const Msg* table, size_t n, const SeqWindows& wins,
                                              const std::vector<Rec>& got_all)
{
    using namespace seq_detail;
    bool with_paint = false;
    for (size_t i = 0; i < n; i++)
        with_paint |= table[i].msg == WM_PAINT;
    std::vector<Rec> got;
    for (const Rec& r : got_all)
        for (auto& w : wins)
            if (w.second == r.hwnd && (with_paint || r.msg != WM_PAINT))
            {
                got.push_back(r);
                break;
            }
    // Walk both; an optional entry that does not match is passed over.
    std::vector<std::pair<std::string, std::string>> rows;
    size_t i = 0, j = 0;
    bool ok = true;
    while (i < n)
    {
        if (j < got.size() && matches(table[i], got[j], wins))
            rows.emplace_back(show(table[i++]), show(got[j++], wins));
        else if (table[i].flags & optional)
            rows.emplace_back(show(table[i++]), "-");
        else
        {
            ok = false;
            break;
        }
    }
    if (ok && j == got.size())
        return ::testing::AssertionSuccess();
    size_t first_bad = rows.size();
    for (; i < n || j < got.size(); i++, j++)
        rows.emplace_back(i < n ? show(table[i]) : "", j < got.size() ? show(got[j], wins) : "");
    size_t width = 8;
    for (auto& r : rows)
        width = std::max(width, r.first.size());
    std::string out = std::string("sequence ") + name + " differs at entry " + std::to_string(first_bad) + ":\n";
    out += "   " + std::string("expected") + std::string(width - 8, ' ') + " | received\n";
    for (size_t k = 0; k < rows.size(); k++)
        out += (k == first_bad ? ">> " : "   ") + rows[k].first + std::string(width - rows[k].first.size(), ' ') +
               " | " + rows[k].second + "\n";
    return ::testing::AssertionFailure() << out;
}

template <size_t N>
::testing::AssertionResult ok_seq(const char* name, const Msg (&table)[N], const SeqWindows& wins)
{
    return seq_matches(name, table, N, wins, rec().all());
}

template <size_t N>
::testing::AssertionResult ok_seq(const char* name, const Msg (&table)[N], HWND only)
{
    return seq_matches(name, table, N, SeqWindows{{"", only}}, rec().all());
}

} // namespace pmtest

// Expects the messages recorded since the last rec().clear() for the windows given (a window, or
// {{"tag", hwnd}, ...}) to follow the table; on a mismatch both sequences are printed.
#define EXPECT_SEQ(table, ...) EXPECT_TRUE(::pmtest::ok_seq(#table, table, __VA_ARGS__))
