// Helpers of the menu, accelerator, notebook and presentation parameter tests: a resource
// folder of the test's own, and an owner window that logs what menus and controls tell it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/platform/pm_test_util.h"

namespace pmtest {

// A fresh resource folder (CORVEL_RESOURCE_DIR) holding the files the test writes.
class ResourceDir
{
public:
    ResourceDir()
    {
        char tmpl[] = "/tmp/corvel-res-XXXXXX";
        const char* d = mkdtemp(tmpl);
        EXPECT_NE(d, nullptr);
        dir_ = d ? d : "";
        setenv("CORVEL_RESOURCE_DIR", dir_.c_str(), 1);
    }
    ~ResourceDir()
    {
        unsetenv("CORVEL_RESOURCE_DIR");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    void write(const std::string& kind, const std::string& name, const std::string& text)
    {
        std::filesystem::create_directories(dir_ + "/" + kind);
        std::ofstream(dir_ + "/" + kind + "/" + name) << text;
    }
    const std::string& path() const { return dir_; }

private:
    std::string dir_;
};

// An owner window class whose procedure logs the menu, command and control messages it gets as
// texts ("MENUSELECT 1224 1"). WM_MENUSELECT is answered with g_menuselect_answer.
struct OwnerLog
{
    std::vector<std::string> lines;
    BOOL menuselect_answer = TRUE;
    // At the last WM_MENUEND: a WM_COMMAND was waiting in the queue (posted before it).
    bool command_waiting_at_menuend = false;
    // BKN_PAGESELECTEDPENDING: the page to turn to instead (0: refuse), ~0 leaves it.
    ULONG pending_redirect = ~0UL;
};

inline OwnerLog& owner_log()
{
    static OwnerLog l;
    return l;
}

inline MRESULT EXPENTRY OwnerLogProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    auto add = [](std::string s) { owner_log().lines.push_back(std::move(s)); };
    const std::string a = std::to_string(SHORT1FROMMP(mp1)), b = std::to_string(SHORT2FROMMP(mp1));
    switch (msg)
    {
    case WM_INITMENU:
        add("INITMENU " + a);
        return nullptr;
    case WM_MENUSELECT:
        add("MENUSELECT " + a + " " + b);
        return (MRESULT)(uintptr_t)owner_log().menuselect_answer;
    case WM_MENUEND: {
        add("MENUEND " + a);
        QMSG q;
        owner_log().command_waiting_at_menuend =
            WinPeekMsg(WinQueryAnchorBlock(hwnd), &q, 0, WM_COMMAND, WM_COMMAND, PM_NOREMOVE) != FALSE;
        return nullptr;
    }
    case WM_COMMAND:
    case WM_SYSCOMMAND:
    case WM_HELP:
        add(std::string(msg == WM_COMMAND ? "COMMAND " : msg == WM_HELP ? "HELP " : "SYSCOMMAND ") + a + " src " +
            std::to_string(SHORT1FROMMP(mp2)) + " ptr " + std::to_string(SHORT2FROMMP(mp2)));
        return msg == WM_SYSCOMMAND ? WinDefWindowProc(hwnd, msg, mp1, mp2) : nullptr;
    case WM_CHAR:
        if (!(CHARMSG_FS(mp1) & KC_KEYUP))
            add("CHAR " + std::to_string(CHARMSG_CHR(mp2)) + " vk " + std::to_string(CHARMSG_VKEY(mp2)));
        return (MRESULT)TRUE;
    case WM_CLOSE:
        add("CLOSE");
        return nullptr;
    case WM_PRESPARAMCHANGED:
        add("PRESPARAMCHANGED " + std::to_string(LONGFROMMP(mp1)));
        return nullptr;
    case WM_CONTROL:
        if (SHORT2FROMMP(mp1) == BKN_PAGESELECTED || SHORT2FROMMP(mp1) == BKN_PAGESELECTEDPENDING)
        {
            auto* p = static_cast<PPAGESELECTNOTIFY>(mp2);
            bool pending = SHORT2FROMMP(mp1) == BKN_PAGESELECTEDPENDING;
            add(std::string(pending ? "PENDING " : "SELECTED ") + std::to_string(p->ulPageIdCur) + " " +
                std::to_string(p->ulPageIdNew));
            if (pending && owner_log().pending_redirect != ~0UL)
                p->ulPageIdNew = owner_log().pending_redirect;
        }
        else if (SHORT2FROMMP(mp1) == BKN_PAGEDELETED)
        {
            auto* d = static_cast<PDELETENOTIFY>(mp2);
            add("DELETED " + std::string(d->hwndPage ? "window" : "none"));
        }
        return nullptr;
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

inline constexpr PCSZ kOwnerLogClass = "PmTestOwnerLog";

// The fixture of these tests: the thread's queue, the owner class and a clean log.
class PmUiFixture : public PmFixture
{
protected:
    void SetUp() override
    {
        PmFixture::SetUp();
        ASSERT_TRUE(WinRegisterClass(hab, kOwnerLogClass, OwnerLogProc, 0, 0));
        owner_log() = OwnerLog();
    }
    HWND make_owner(HWND parent = HWND_DESKTOP, ULONG style = 0)
    {
        return WinCreateWindow(parent, kOwnerLogClass, "", style, 0, 0, 200, 100, 0, HWND_TOP, 0, nullptr, nullptr);
    }
    std::vector<std::string>& log() { return owner_log().lines; }
};

} // namespace pmtest
