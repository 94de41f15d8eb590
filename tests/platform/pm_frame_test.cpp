// Frames: standard windows with their controls and client, layout, closing through the
// system and the task list, minimise and maximise, focus and activation across frames, input
// delivered to the owner thread, and modal dialogs.
#include <atomic>

#include "tests/platform/pm_test_util.h"

using namespace pmtest;

namespace {

using Strings = std::vector<std::string>;

HWND g_active_frame = 0; // what the frame subclasses record, as the client's frames do

MRESULT EXPENTRY RecFrameProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    rec().add(hwnd, msg, mp1, mp2);
    if (msg == WM_FOCUSCHANGE)
        g_active_frame = SHORT1FROMMP(mp2) ? hwnd : 0;
    return WinDefFrameProc(hwnd, msg, mp1, mp2);
}

constexpr ULONG kFcf = FCF_TITLEBAR | FCF_SYSMENU | FCF_MINMAX | FCF_SIZEBORDER | FCF_MENU | FCF_TASKLIST |
                       FCF_SHELLPOSITION;

class PmFrame : public PmFixture
{
protected:
    HWND std_frame(HWND* client, ULONG fcf = kFcf, ULONG style = WS_VISIBLE, ULONG id = 4000,
                   PCSZ cls = kRecClass)
    {
        // Subclassed before it is shown, as the client's windows are.
        HWND f = WinCreateStdWindow(HWND_DESKTOP, style & ~WS_VISIBLE, &fcf, cls, "Title", 0, 0, id, client);
        if (f)
            WinSubclassWindow(f, RecFrameProc);
        if (f && (style & WS_VISIBLE))
            WinSetWindowPos(f, HWND_TOP, 0, 0, 0, 0, SWP_SHOW | SWP_ACTIVATE | SWP_ZORDER);
        return f;
    }
    void TearDown() override
    {
        g_active_frame = 0;
        PmFixture::TearDown();
    }
};

} // namespace

TEST_F(PmFrame, StandardWindowHasItsControlsAndClient)
{
    HWND client = 0;
    ULONG fcf = kFcf | FCF_VERTSCROLL;
    HWND f = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &fcf, kRecClass, "Title", 0, 0, 4000, &client);
    ASSERT_TRUE(f);
    ASSERT_TRUE(client);
    EXPECT_EQ(WinQueryWindowUShort(f, QWS_ID), 4000);
    EXPECT_EQ(WinWindowFromID(f, FID_CLIENT), client);
    EXPECT_EQ(WinQueryWindow(client, QW_PARENT), f);
    EXPECT_EQ(WinQueryWindow(client, QW_OWNER), f);
    for (ULONG id : {FID_TITLEBAR, FID_SYSMENU, FID_MINMAX, FID_MENU, FID_VERTSCROLL})
        EXPECT_TRUE(WinWindowFromID(f, id)) << id;
    EXPECT_EQ(WinWindowFromID(f, FID_HORZSCROLL), 0u);
    char buf[16];
    WinQueryWindowText(WinWindowFromID(f, FID_TITLEBAR), sizeof buf, buf);
    EXPECT_STREQ(buf, "Title");
    ASSERT_TRUE(WinSetWindowText(f, "Renamed"));
    WinQueryWindowText(WinWindowFromID(f, FID_TITLEBAR), sizeof buf, buf);
    EXPECT_STREQ(buf, "Renamed");
    // Shown, activated, the focus on the client.
    EXPECT_TRUE(WinIsWindowVisible(client));
    EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), f);
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), client);
    EXPECT_EQ(rec().of(client), (Strings{"WM_CREATE", "WM_SHOW", "WM_SIZE", "WM_FOCUSCHANGE", "WM_SETFOCUS"}));
    // The client fills the frame inside its border, title bar, menu and scroll bar.
    SWP fs, cs;
    ASSERT_TRUE(WinQueryWindowPos(f, &fs));
    ASSERT_TRUE(WinQueryWindowPos(client, &cs));
    EXPECT_GT(fs.cx, 0);
    LONG b = WinQuerySysValue(HWND_DESKTOP, SV_CXSIZEBORDER);
    EXPECT_EQ(cs.x, b);
    EXPECT_EQ(cs.y, b);
    EXPECT_EQ(cs.cx, fs.cx - 2 * b - WinQuerySysValue(HWND_DESKTOP, SV_CXVSCROLL));
    EXPECT_EQ(cs.cy, fs.cy - 2 * b - WinQuerySysValue(HWND_DESKTOP, SV_CYTITLEBAR) -
                         WinQuerySysValue(HWND_DESKTOP, SV_CYMENU));
    RECTL r = {0, 0, fs.cx, fs.cy};
    ASSERT_TRUE(WinCalcFrameRect(f, &r, TRUE));
    EXPECT_EQ(r.xLeft, cs.x);
    EXPECT_EQ(r.yTop - r.yBottom, cs.cy);
    ASSERT_TRUE(WinCalcFrameRect(f, &r, FALSE));
    EXPECT_EQ(r.xRight, fs.cx);
    // Resizing the frame lays the client out again.
    rec().clear();
    ASSERT_TRUE(WinSetWindowPos(f, 0, 0, 0, 400, 300, SWP_SIZE));
    ASSERT_TRUE(WinQueryWindowPos(client, &cs));
    EXPECT_EQ(cs.cx, 400 - 2 * b - WinQuerySysValue(HWND_DESKTOP, SV_CXVSCROLL));
    EXPECT_EQ(rec().of(client), (Strings{"WM_SIZE"}));
    WinDestroyWindow(f);
    EXPECT_FALSE(WinIsWindow(hab, client));
}

TEST_F(PmFrame, ClosingThroughTheSystemAndTheTaskList)
{
    HWND client;
    HWND f = std_frame(&client);
    rec().clear();
    // The close button: the client gets WM_CLOSE; left to the default, it ends the loop.
    ASSERT_TRUE(PmInputClose(client));
    QMSG q;
    bool quit = false;
    while (!quit && WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE))
        if (q.msg == WM_QUIT)
            quit = true;
        else
            WinDispatchMsg(hab, &q);
    EXPECT_TRUE(quit);
    EXPECT_EQ(q.mp2, nullptr);
    EXPECT_EQ(rec().seq({{f, "f"}, {client, "c"}}), (Strings{"f:WM_SYSCOMMAND", "f:WM_CLOSE", "c:WM_CLOSE"}));
    // The task list: WM_QUIT naming the frame, to the frame.
    ASSERT_TRUE(PmInputTaskClose(client));
    ASSERT_TRUE(WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(q.msg, (ULONG)WM_QUIT);
    EXPECT_EQ(q.hwnd, f);
    EXPECT_EQ(HWNDFROMMP(q.mp2), f);
}

TEST_F(PmFrame, MinimiseMaximiseAndRestoreFromTheUser)
{
    HWND client;
    HWND f = std_frame(&client);
    SWP before;
    WinQueryWindowPos(f, &before);
    rec().clear();
    ASSERT_TRUE(PmInputSysCommand(f, SC_MAXIMIZE));
    pump();
    SWP s;
    WinQueryWindowPos(f, &s);
    EXPECT_EQ(s.fl, SWP_MAXIMIZE);
    EXPECT_EQ(s.cx, WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN));
    // The client learns of it (WM_MINMAXFRAME goes on to it) and gets its new size.
    EXPECT_EQ(rec().of(client), (Strings{"WM_MINMAXFRAME", "WM_SIZE"}));
    ASSERT_TRUE(PmInputSysCommand(f, SC_RESTORE));
    pump();
    WinQueryWindowPos(f, &s);
    EXPECT_EQ(s.fl, 0u);
    EXPECT_EQ(s.cx, before.cx);
    EXPECT_EQ(s.x, before.x);
    // The display moving a frame: done by the owner thread.
    ASSERT_TRUE(PmInputMoveSize(f, 11, 12, 500, 400, SWP_MOVE | SWP_SIZE));
    WinQueryWindowPos(f, &s);
    EXPECT_EQ(s.x, before.x) << "not before the owner takes it";
    pump();
    WinQueryWindowPos(f, &s);
    EXPECT_EQ(s.x, 11);
    EXPECT_EQ(s.cy, 400);
}

TEST_F(PmFrame, FocusAndActivationMoveBetweenFrames)
{
    HWND ca, cb;
    HWND a = std_frame(&ca);
    EXPECT_EQ(g_active_frame, a);
    HWND b = std_frame(&cb, kFcf, 0, 4001);
    EXPECT_EQ(g_active_frame, a) << "b is hidden and not active";
    rec().clear();
    ASSERT_TRUE(WinSetWindowPos(b, HWND_TOP, 0, 0, 0, 0, SWP_SHOW | SWP_ACTIVATE | SWP_ZORDER));
    EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), b);
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), cb);
    EXPECT_EQ(g_active_frame, b);
    EXPECT_EQ(WinQueryWindow(HWND_DESKTOP, QW_TOP), b);
    Strings seq = rec().seq({{a, "a"}, {ca, "ca"}, {b, "b"}, {cb, "cb"}});
    seq.erase(std::remove(seq.begin(), seq.end(), "b:WM_SHOW"), seq.end());
    EXPECT_EQ(seq, (Strings{"ca:WM_FOCUSCHANGE", "a:WM_FOCUSCHANGE", "ca:WM_SETFOCUS", "a:WM_ACTIVATE",
                            "b:WM_ACTIVATE", "cb:WM_FOCUSCHANGE", "b:WM_FOCUSCHANGE", "cb:WM_SETFOCUS"}));
    // A control of a frame takes the focus: the frame stays active.
    HWND edit = WinCreateWindow(cb, kRecClass, "", WS_VISIBLE, 0, 0, 10, 10, cb, HWND_TOP, 100, nullptr, nullptr);
    ASSERT_TRUE(WinSetFocus(HWND_DESKTOP, edit));
    EXPECT_EQ(g_active_frame, b);
    EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), b);
    // Reactivating a gives its client back the focus; b remembers its control.
    ASSERT_TRUE(WinSetActiveWindow(HWND_DESKTOP, a));
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), ca);
    EXPECT_EQ(g_active_frame, a);
    ASSERT_TRUE(WinSetActiveWindow(HWND_DESKTOP, b));
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), edit);
    // The active frame goes: the next one takes over.
    WinDestroyWindow(b);
    EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), a);
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), ca);
    EXPECT_EQ(g_active_frame, a);
    // A click into an inactive frame activates it.
    HWND cc;
    HWND c = std_frame(&cc, kFcf, WS_VISIBLE, 4002);
    EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), c);
    ASSERT_TRUE(PmInputClick(ca, 5, 5, PM_BUTTON1, 0));
    pump();
    EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), a);
}

TEST_F(PmFrame, InputIsPostedToTheOwnerThread)
{
    std::atomic<HWND> client{0};
    LoopThread b([&] {
        HWND c;
        ULONG fcf = kFcf;
        HWND f = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &fcf, kRecClass, "B", 0, 0, 1, &c);
        client = c;
        return f;
    });
    rec().clear();
    ASSERT_TRUE(PmInputClick(client, 5, 6, PM_BUTTON1, 0));
    ASSERT_TRUE(PmInputKey(client, 'a', 0, KC_SHIFT));
    ASSERT_TRUE(PmInputChar(0, 0, VK_TAB, 0)) << "to the focus window";
    EXPECT_EQ(WinGetKeyState(HWND_DESKTOP, VK_SHIFT) & 0x8000, 0);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (rec().count(client, WM_CHAR) < 3 && std::chrono::steady_clock::now() < end)
        DosSleep(2);
    b.stop();
    EXPECT_EQ(rec().of(client), (Strings{"WM_MOUSEMOVE", "WM_BUTTON1DOWN", "WM_BUTTON1UP", "WM_BUTTON1CLICK",
                                         "WM_CHAR", "WM_CHAR", "WM_CHAR",
                                         // the focus leaves it as its thread's queue goes
                                         "WM_FOCUSCHANGE", "WM_SETFOCUS", "WM_DESTROY"}));
    int chars = 0;
    for (const Rec& r : rec().all())
    {
        if (r.hwnd != client)
            continue;
        EXPECT_EQ(r.tid, b.tid);
        if (r.msg == WM_BUTTON1DOWN)
        {
            EXPECT_EQ(SHORT1FROMMP(r.mp1), 5);
            EXPECT_EQ(SHORT2FROMMP(r.mp1), 6);
        }
        if (r.msg == WM_CHAR && chars++ == 0)
        {
            EXPECT_EQ(CHARMSG_CHR(r.mp2), 'a');
            EXPECT_TRUE(CHARMSG_FS(r.mp1) & KC_SHIFT);
            EXPECT_TRUE(CHARMSG_FS(r.mp1) & KC_CHAR);
            EXPECT_FALSE(CHARMSG_FS(r.mp1) & KC_KEYUP);
        }
    }
}

namespace {

ULONG g_dlg_seen_owner_enabled = 2;

MRESULT EXPENTRY DlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    rec().add(hwnd, msg, mp1, mp2);
    if (msg == WM_USER)
    {
        HWND owner = WinQueryWindow(hwnd, QW_OWNER);
        g_dlg_seen_owner_enabled = WinIsWindowEnabled(owner);
        return nullptr;
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

class PmDialog : public PmFrame
{
protected:
    HWND make_dialog(HWND owner)
    {
        FRAMECDATA fcd = {sizeof(FRAMECDATA), FCF_TITLEBAR | FCF_SYSMENU | FCF_DLGBORDER, 0, 0};
        HWND d = WinCreateWindow(HWND_DESKTOP, WC_FRAME, "Dialog", 0, 100, 100, 200, 100, owner, HWND_TOP, 25602,
                                 &fcd, nullptr);
        if (d)
            WinSubclassWindow(d, DlgProc);
        return d;
    }
};

} // namespace

TEST_F(PmDialog, ModalLoopDispatchesAnswersSendsAndEndsOnDismiss)
{
    HWND client;
    HWND owner = std_frame(&client);
    HWND dlg = make_dialog(owner);
    ASSERT_TRUE(dlg);
    std::atomic<long> answered{0};
    std::thread other([&] {
        // While the owner thread sits in the modal loop, a send to one of its windows is answered.
        DosSleep(30);
        answered = LONGFROMMR(WinSendMsg(client, WM_QUERYWINDOWPARAMS, nullptr, nullptr)) + 1;
        WinPostMsg(dlg, WM_USER, nullptr, nullptr);
        WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
    });
    ULONG result = WinProcessDlg(dlg);
    other.join();
    EXPECT_EQ(result, (ULONG)DID_OK);
    EXPECT_EQ(answered.load(), 1);
    EXPECT_EQ(g_dlg_seen_owner_enabled, (ULONG)FALSE) << "the owner is disabled while the dialog runs";
    EXPECT_TRUE(WinIsWindowEnabled(owner));
    EXPECT_FALSE(WinIsWindowVisible(dlg));
    EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), owner);
    WinDestroyWindow(dlg);
}

TEST_F(PmDialog, CancelByCloseAndQuitDuringTheLoop)
{
    HWND client;
    HWND owner = std_frame(&client);
    HWND dlg = make_dialog(owner);
    // Closing (the close button) cancels.
    PmInputClose(dlg);
    EXPECT_EQ(WinProcessDlg(dlg), (ULONG)DID_CANCEL);
    // WM_QUIT ends the loop with DID_ERROR and is there again for the loop outside.
    WinPostMsg(owner, WM_QUIT, nullptr, MPFROMHWND(owner));
    EXPECT_EQ(WinProcessDlg(dlg), (ULONG)DID_ERROR);
    QMSG q;
    EXPECT_FALSE(WinGetMsg(hab, &q, 0, 0, 0));
    EXPECT_EQ(q.hwnd, owner);
    EXPECT_EQ(HWNDFROMMP(q.mp2), owner);
    // Dismissed before the loop (as during WM_INITDLG): no loop at all.
    WinDismissDlg(dlg, 17);
    EXPECT_EQ(WinProcessDlg(dlg), 17u);
    EXPECT_TRUE(WinIsWindowEnabled(owner));
}
