// Helpers of the control tests: an owner window that records what its controls tell it
// (WM_CONTROL, WM_COMMAND, WM_HELP, WM_SYSCOMMAND, WM_VSCROLL, WM_HSCROLL) as short texts, and
// the controls made as its children.
#pragma once

#include <string>
#include <vector>

#include "platform/pm/pm_ctl_internal.h"
#include "tests/platform/pm_test_util.h"

namespace pmtest {

class CtlFixture : public PmFixture
{
protected:
    void SetUp() override
    {
        PmFixture::SetUp();
        owner = make_fn([this](HWND h, ULONG msg, MPARAM mp1, MPARAM mp2, MRESULT* r) {
            return on_owner(h, msg, mp1, mp2, r);
        });
        ASSERT_NE(owner, 0u);
        WinSetWindowPos(owner, HWND_TOP, 0, 0, 400, 400, SWP_SIZE | SWP_SHOW);
        pump();
        notes.clear();
    }

    // A visible child control of the owner, created after its siblings (dialog order).
    HWND ctl(PCSZ cls, ULONG style, ULONG id, LONG cx = 100, LONG cy = 20, PCSZ text = "")
    {
        return WinCreateWindow(owner, cls, text, style | WS_VISIBLE, 0, 0, cx, cy, owner, HWND_BOTTOM, id,
                               nullptr, nullptr);
    }

    MRESULT send(HWND h, ULONG msg, MPARAM mp1 = nullptr, MPARAM mp2 = nullptr)
    {
        return WinSendMsg(h, msg, mp1, mp2);
    }
    LONG sendl(HWND h, ULONG msg, MPARAM mp1 = nullptr, MPARAM mp2 = nullptr)
    {
        return LONGFROMMR(WinSendMsg(h, msg, mp1, mp2));
    }

    std::string text(HWND h)
    {
        char buf[1024];
        WinQueryWindowText(h, sizeof buf, buf);
        return buf;
    }

    // What the owner was told since the last take, then forgets it.
    std::vector<std::string> take()
    {
        pump();
        std::vector<std::string> out;
        out.swap(notes);
        return out;
    }

    // Typing: each character as a key press and release.
    void type(HWND h, const std::string& s)
    {
        for (unsigned char c : s)
            PmInputKey(h, c, c == ' ' ? VK_SPACE : 0, 0);
        pump();
    }
    void key(HWND h, ULONG vk, ULONG fs = 0)
    {
        PmInputKey(h, 0, vk, fs);
        pump();
    }

    static std::string code(const char* kind, long a, long b)
    {
        return std::string(kind) + " " + std::to_string(a) + " " + std::to_string(b);
    }

    bool is_button(USHORT id)
    {
        char cls[8] = "";
        WinQueryClassName(WinWindowFromID(owner, id), sizeof cls, cls);
        return std::string(cls) == WC_BUTTON;
    }

    // Owner behaviour: records; on_control can answer (EN_OVERFLOW, BN_PAINT ...).
    virtual bool on_owner(HWND, ULONG msg, MPARAM mp1, MPARAM mp2, MRESULT* r)
    {
        switch (msg)
        {
        case WM_CONTROL:
            if (SHORT2FROMMP(mp1) == BN_PAINT && is_button(SHORT1FROMMP(mp1)))
                painted.push_back(*static_cast<PUSERBUTTON>(mp2));
            notes.push_back(code("CONTROL", SHORT1FROMMP(mp1), SHORT2FROMMP(mp1)));
            if (control_hook)
                *r = control_hook(SHORT1FROMMP(mp1), SHORT2FROMMP(mp1), mp2);
            return true;
        case WM_COMMAND:
            notes.push_back(code("COMMAND", SHORT1FROMMP(mp1), SHORT1FROMMP(mp2)) + " " +
                            std::to_string(SHORT2FROMMP(mp2)));
            return true;
        case WM_HELP:
            notes.push_back(code("HELP", SHORT1FROMMP(mp1), SHORT1FROMMP(mp2)));
            return true;
        case WM_SYSCOMMAND:
            notes.push_back(code("SYSCOMMAND", SHORT1FROMMP(mp1), SHORT1FROMMP(mp2)));
            return true;
        case WM_VSCROLL:
        case WM_HSCROLL:
            notes.push_back(code(msg == WM_VSCROLL ? "VSCROLL" : "HSCROLL", SHORT1FROMMP(mp1),
                                 (long)(SHORT)SHORT1FROMMP(mp2)) +
                            " " + std::to_string(SHORT2FROMMP(mp2)));
            return true;
        case WM_CHAR:
            if (!(CHARMSG_FS(mp1) & KC_KEYUP))
                notes.push_back(code("CHAR", CHARMSG_CHR(mp2), CHARMSG_VKEY(mp2)));
            *r = (MRESULT)TRUE;
            return true;
        default:
            return false;
        }
    }

    HWND owner = 0;
    std::vector<std::string> notes;
    std::vector<USERBUTTON> painted;
    std::function<MRESULT(USHORT id, USHORT code, MPARAM mp2)> control_hook;
};

inline std::vector<std::string> V(std::initializer_list<std::string> l)
{
    return std::vector<std::string>(l);
}

} // namespace pmtest
