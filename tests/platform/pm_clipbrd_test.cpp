// The clipboard: open, empty, set, query and close; the hand-over of a shared block; one thread
// at a time; the desktop hook both ways; the edit controls' text through it.
#include <atomic>
#include <cstring>

#include "platform/pm/pm_ctl_internal.h"
#include "tests/platform/pm_ctl_test_util.h"

using namespace pmtest;

namespace {

struct HookLog
{
    std::mutex m;
    std::vector<std::string> texts; // "<none>" for an emptied clipboard
};

void hook(void* ctx, const char* text, ULONG cch)
{
    auto* log = static_cast<HookLog*>(ctx);
    std::lock_guard<std::mutex> g(log->m);
    log->texts.push_back(text ? std::string(text, cch) : "<none>");
}

class PmClipbrd : public CtlFixture
{
protected:
    void SetUp() override
    {
        CtlFixture::SetUp();
        PmSetClipboardHook(hook, &log);
        WinOpenClipbrd(hab);
        WinEmptyClipbrd(hab);
        WinCloseClipbrd(hab);
        log.texts.clear();
    }
    void TearDown() override
    {
        PmSetClipboardHook(nullptr, nullptr);
        CtlFixture::TearDown();
    }
    std::string query_text()
    {
        EXPECT_TRUE(WinOpenClipbrd(hab));
        auto p = (const char*)WinQueryClipbrdData(hab, CF_TEXT);
        std::string s = p ? p : "<none>";
        WinCloseClipbrd(hab);
        return s;
    }
    // Sets text as the client does: a giveable shared block handed to the clipboard.
    void *give(const char* text)
    {
        void* p = nullptr;
        EXPECT_EQ(DosAllocSharedMem(&p, nullptr, 256, PAG_READ | PAG_WRITE | PAG_COMMIT | OBJ_GIVEABLE), 0u);
        strcpy((char*)p, text);
        EXPECT_TRUE(WinOpenClipbrd(hab));
        EXPECT_TRUE(WinEmptyClipbrd(hab));
        EXPECT_TRUE(WinSetClipbrdData(hab, (uintptr_t)p, CF_TEXT, CFI_POINTER));
        EXPECT_TRUE(WinCloseClipbrd(hab));
        return p;
    }
    HookLog log;
};

TEST_F(PmClipbrd, SetQueryAndHandOver)
{
    void* p = give("from a block");
    // The clipboard took the block over and freed it.
    EXPECT_NE(DosFreeMem(p), 0u);
    EXPECT_EQ(query_text(), "from a block");
    ULONG info = 0;
    EXPECT_TRUE(WinQueryClipbrdFmtInfo(hab, CF_TEXT, &info));
    EXPECT_EQ(info, (ULONG)CFI_POINTER);
    EXPECT_EQ(WinEnumClipbrdFmts(hab, 0), (ULONG)CF_TEXT);
    EXPECT_EQ(WinEnumClipbrdFmts(hab, CF_TEXT), 0u);
    // Ordinary memory stays the caller's.
    char own[] = "own memory";
    WinOpenClipbrd(hab);
    EXPECT_TRUE(WinSetClipbrdData(hab, (uintptr_t)own, CF_TEXT, CFI_POINTER));
    WinCloseClipbrd(hab);
    EXPECT_STREQ(own, "own memory");
    EXPECT_EQ(query_text(), "own memory");
    // Emptied: no text.
    WinOpenClipbrd(hab);
    WinEmptyClipbrd(hab);
    WinCloseClipbrd(hab);
    EXPECT_FALSE(WinQueryClipbrdFmtInfo(hab, CF_TEXT, nullptr));
    EXPECT_EQ(log.texts, V({"from a block", "own memory", "<none>"}));
}

TEST_F(PmClipbrd, MustBeOpen)
{
    char t[] = "x";
    EXPECT_FALSE(WinEmptyClipbrd(hab));
    EXPECT_FALSE(WinSetClipbrdData(hab, (uintptr_t)t, CF_TEXT, CFI_POINTER));
    EXPECT_EQ(WinGetLastError(hab), PMERR_CLIPBOARD_NOT_OPEN);
    EXPECT_EQ(WinQueryClipbrdData(hab, CF_TEXT), 0u);
    EXPECT_FALSE(WinCloseClipbrd(hab));
    WinOpenClipbrd(hab);
    EXPECT_FALSE(WinSetClipbrdData(hab, (uintptr_t)t, CF_TEXT, 0)); // text needs CFI_POINTER
    // Nested opens need as many closes.
    EXPECT_TRUE(WinOpenClipbrd(hab));
    EXPECT_TRUE(WinCloseClipbrd(hab));
    EXPECT_TRUE(WinSetClipbrdData(hab, (uintptr_t)t, CF_TEXT, CFI_POINTER));
    EXPECT_TRUE(WinCloseClipbrd(hab));
    EXPECT_FALSE(WinCloseClipbrd(hab));
}

TEST_F(PmClipbrd, OneThreadAtATime)
{
    ASSERT_TRUE(WinOpenClipbrd(hab));
    std::atomic<bool> opened{false};
    std::thread other([&] {
        HAB h = WinInitialize(0);
        if (WinOpenClipbrd(h))
        {
            opened = true;
            std::string s = (const char*)WinQueryClipbrdData(h, CF_TEXT);
            EXPECT_EQ(s, "written while held");
            WinCloseClipbrd(h);
        }
        WinTerminate(h);
    });
    DosSleep(50);
    EXPECT_FALSE(opened.load());
    char t[] = "written while held";
    WinEmptyClipbrd(hab);
    WinSetClipbrdData(hab, (uintptr_t)t, CF_TEXT, CFI_POINTER);
    WinCloseClipbrd(hab);
    other.join();
    EXPECT_TRUE(opened.load());
}

TEST_F(PmClipbrd, DesktopText)
{
    EXPECT_TRUE(PmInputClipboardText("desktop"));
    EXPECT_EQ(query_text(), "desktop");
    EXPECT_TRUE(log.texts.empty()); // not echoed back to the display
    // Given while open: taken at the close, unless the process changed the clipboard.
    WinOpenClipbrd(hab);
    PmInputClipboardText("later");
    EXPECT_STREQ((const char*)WinQueryClipbrdData(hab, CF_TEXT), "desktop");
    WinCloseClipbrd(hab);
    EXPECT_EQ(query_text(), "later");
    WinOpenClipbrd(hab);
    PmInputClipboardText("lost");
    char t[] = "ours";
    WinSetClipbrdData(hab, (uintptr_t)t, CF_TEXT, CFI_POINTER);
    WinCloseClipbrd(hab);
    EXPECT_EQ(query_text(), "ours");
    PmInputClipboardText(nullptr);
    EXPECT_EQ(query_text(), "<none>");
}

TEST_F(PmClipbrd, EditControlsUseIt)
{
    HWND e = ctl(WC_ENTRYFIELD, 0, 102, 200, 20, "entry text");
    HWND m = ctl(WC_MLE, 0, 106, 200, 100, "line 1\nline 2");
    WinSendMsg(e, EM_SETSEL, MPFROM2SHORT(0, 5), nullptr);
    EXPECT_TRUE(WinSendMsg(e, EM_COPY, nullptr, nullptr));
    EXPECT_EQ(query_text(), "entry");
    WinSendMsg(m, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(-1));
    EXPECT_TRUE(WinSendMsg(m, MLM_COPY, nullptr, nullptr));
    EXPECT_EQ(query_text(), "line 1\r\nline 2");
    // The entry field pastes the first line of what the desktop gave.
    PmInputClipboardText("pasted\r\nsecond");
    WinSendMsg(e, EM_SETSEL, MPFROM2SHORT(0, 10), nullptr);
    EXPECT_TRUE(WinSendMsg(e, EM_PASTE, nullptr, nullptr));
    EXPECT_EQ(text(e), "pasted");
    EXPECT_EQ(log.texts, V({"entry", "line 1\r\nline 2"}));
}

} // namespace
