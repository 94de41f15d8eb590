// Frames: standard windows with their controls and client, layout, closing through the
// system and the task list, minimise and maximise, focus and activation across frames, input
// delivered to the owner thread, and modal dialogs.
#include <atomic>

#include "platform/pm/pm_display.h"
#include "tests/platform/pm_test_util.h"

using namespace pmtest;

namespace {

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
        PmForgetFrameMargins();
        PmSetWorkArea(nullptr);
        PmFixture::TearDown();
    }
};

// A visible standard window made: its client is created, shown, sized, then given the focus.
static const Msg kClientOfAStandardWindow[] = {
    {WM_CREATE, sent},
    {WM_SHOW, sent | check_mp1, TRUE},
    {WM_SIZE, sent},
    {WM_FOCUSCHANGE, sent},
    {WM_SETFOCUS, sent | check_mp2, 0, TRUE},
};

static const Msg kClientOfAResizedFrame[] = {
    {WM_SIZE, sent},
};

// The close button: SC_CLOSE to the frame, its WM_CLOSE goes on to the client.
static const Msg kCloseButton[] = {
    {"f", WM_SYSCOMMAND, posted | check_mp1, SC_CLOSE},
    {"f", WM_CLOSE, posted},
    {"c", WM_CLOSE, sent},
};

// Maximised by the user: WM_MINMAXFRAME goes on to the client, which gets its new size.
static const Msg kClientOfAFrameMaximised[] = {
    {WM_MINMAXFRAME, sent},
    {WM_SIZE, sent},
};

// Frame b shown and activated while a is active: a and its client lose the focus and the
// activation, then b and its client gain them.
static const Msg kActivationMovesToAnotherFrame[] = {
    {"b", WM_SHOW, sent},
    {"ca", WM_FOCUSCHANGE, sent},
    {"a", WM_FOCUSCHANGE, sent},
    {"ca", WM_SETFOCUS, sent | check_mp2, 0, FALSE},
    {"a", WM_ACTIVATE, sent | check_mp1, FALSE},
    {"b", WM_ACTIVATE, sent | check_mp1, TRUE},
    {"cb", WM_FOCUSCHANGE, sent},
    {"b", WM_FOCUSCHANGE, sent},
    {"cb", WM_SETFOCUS, sent | check_mp2, 0, TRUE},
};

// Input from the display to a client of another thread, then the end of that thread.
static const Msg kInputToAClientOfAnotherThread[] = {
    {WM_MOUSEMOVE, posted},
    {WM_BUTTON1DOWN, posted | check_mp1, two_shorts(5, 6)},
    {WM_BUTTON1UP, posted},
    {WM_BUTTON1CLICK, posted},
    {WM_CHAR, posted},
    {WM_CHAR, posted},
    {WM_CHAR, posted},
    // the focus leaves it as its thread's queue goes
    {WM_FOCUSCHANGE, sent},
    {WM_SETFOCUS, sent},
    {WM_DESTROY, sent},
};

// A window's rectangle in desktop coordinates: x, y, cx, cy.
std::vector<LONG> on_desktop(HWND hwnd)
{
    SWP s{};
    WinQueryWindowPos(hwnd, &s);
    POINTL p{0, 0};
    WinMapWindowPoints(hwnd, HWND_DESKTOP, &p, 1);
    return {p.x, p.y, s.cx, s.cy};
}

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
    EXPECT_SEQ(kClientOfAStandardWindow, client);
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
    EXPECT_SEQ(kClientOfAResizedFrame, client);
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
    EXPECT_SEQ(kCloseButton, {{"f", f}, {"c", client}});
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
    EXPECT_SEQ(kClientOfAFrameMaximised, client);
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

// What the window manager draws: frames of the kind measured lay their insides out with its
// widths, those on the screen keeping their insides where they are; a frame of another kind keeps
// the system values. Maximised, a frame fills the work area (with the widths the window manager
// draws then) and restored it is back.
TEST_F(PmFrame, WindowManagersFrameAndWorkArea)
{
    HWND client, dclient;
    HWND f = std_frame(&client);
    WinSetWindowPos(f, 0, 100, 100, 400, 300, SWP_MOVE | SWP_SIZE);
    HWND d = std_frame(&dclient, FCF_TITLEBAR | FCF_SYSMENU | FCF_DLGBORDER, WS_VISIBLE, 4001);
    WinSetWindowPos(d, 0, 50, 50, 200, 100, SWP_MOVE | SWP_SIZE);
    std::vector<LONG> inside = on_desktop(client), dinside = on_desktop(dclient), dframe = on_desktop(d);
    LONG menu = WinQuerySysValue(HWND_DESKTOP, SV_CYMENU);

    ASSERT_TRUE(PmInputFrameMargins(f, 1, 5, 1, 20, FALSE));
    pump();
    EXPECT_EQ(on_desktop(client), inside);
    std::vector<LONG> frame = on_desktop(f);
    EXPECT_EQ(frame, (std::vector<LONG>{inside[0] - 1, inside[1] - 5, inside[2] + 2, inside[3] + 5 + 20 + menu}));
    HWND c2;
    HWND f2 = std_frame(&c2, kFcf, WS_VISIBLE, 4002);
    RECTL in = {0, 0, 400, 300};
    WinSetWindowPos(f2, 0, 0, 0, 400, 300, SWP_SIZE);
    WinCalcFrameRect(f2, &in, TRUE);
    EXPECT_EQ(std::vector<LONG>({in.xLeft, in.yBottom, 400 - in.xRight, 300 - in.yTop}),
              std::vector<LONG>({1, 5, 1, 20 + menu}))
        << "a new frame of the kind";
    EXPECT_EQ(on_desktop(dclient), dinside) << "another kind";
    EXPECT_EQ(on_desktop(d), dframe);
    EXPECT_FALSE(PmInputFrameMargins(client, 1, 1, 1, 1, FALSE)) << "not a top-level frame";

    RECTL work = {0, 40, 1000, 700};
    PmSetWorkArea(&work);
    ASSERT_TRUE(PmInputFrameMargins(f, 0, 0, 0, 19, TRUE));
    EXPECT_EQ(on_desktop(f), frame) << "the widths of the maximised state wait for it";
    ASSERT_TRUE(PmInputSysCommand(f, SC_MAXIMIZE));
    pump();
    EXPECT_EQ(on_desktop(f), (std::vector<LONG>{0, 40, 1000, 660}));
    EXPECT_EQ(on_desktop(client), (std::vector<LONG>{0, 40, 1000, 660 - 19 - menu}));
    ASSERT_TRUE(PmInputSysCommand(f, SC_RESTORE));
    pump();
    EXPECT_EQ(on_desktop(f), frame);
    EXPECT_EQ(on_desktop(client), inside);
    WinDestroyWindow(f2);
    WinDestroyWindow(d);
    WinDestroyWindow(f);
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
    EXPECT_SEQ(kActivationMovesToAnotherFrame, {{"a", a}, {"ca", ca}, {"b", b}, {"cb", cb}});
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
    EXPECT_SEQ(kInputToAClientOfAnotherThread, client);
    int chars = 0;
    for (const Rec& r : rec().all())
    {
        if (r.hwnd != client)
            continue;
        EXPECT_EQ(r.tid, b.tid);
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

// The Close item of the system menu disabled (as a window does while it works): the close
// button and the system menu refuse, until it is enabled again.
TEST_F(PmFrame, DisabledCloseItemRefusesTheUser)
{
    HWND client;
    HWND f = std_frame(&client);
    HWND sys = WinWindowFromID(f, FID_SYSMENU);
    ASSERT_TRUE(sys);
    ASSERT_TRUE(WinSendMsg(sys, MM_SETITEMATTR, MPFROM2SHORT(SC_CLOSE, TRUE), MPFROM2SHORT(MIA_DISABLED, MIA_DISABLED)));
    rec().clear();
    EXPECT_FALSE(PmInputClose(client));
    pump();
    EXPECT_EQ(rec().count(f, WM_SYSCOMMAND), 0u);
    EXPECT_EQ(rec().count(client, WM_CLOSE), 0u);
    WinSendMsg(sys, MM_SETITEMATTR, MPFROM2SHORT(SC_CLOSE, TRUE), MPFROM2SHORT(MIA_DISABLED, 0));
    EXPECT_TRUE(PmInputClose(client));
    QMSG q;
    while (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE) && q.msg != WM_QUIT)
        WinDispatchMsg(hab, &q);
    EXPECT_EQ(rec().count(client, WM_CLOSE), 1u);
}

// Hiding the window that has the focus: a child gives it to its parent, a frame hands the
// activation to the next frame.
TEST_F(PmFrame, HidingMovesTheFocus)
{
    HWND c1, c2;
    HWND f2 = std_frame(&c2);
    HWND f1 = std_frame(&c1);
    HWND child = make(c1, 5, WS_VISIBLE, 10, 10);
    WinSetFocus(HWND_DESKTOP, child);
    ASSERT_EQ(WinQueryFocus(HWND_DESKTOP), child);
    WinShowWindow(child, FALSE);
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), c1);
    WinShowWindow(f1, FALSE);
    EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), f2);
    EXPECT_TRUE(WinIsChild(WinQueryFocus(HWND_DESKTOP), f2) || WinQueryFocus(HWND_DESKTOP) == f2);
    // Hiding a window without the focus leaves it alone.
    WinShowWindow(f1, TRUE);
    HWND had = WinQueryFocus(HWND_DESKTOP);
    WinShowWindow(f1, FALSE);
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), had);
}

// Destroying a frame destroys the top-level windows it owns (its dialogs), also those of the
// windows it owns in turn, each with WM_DESTROY.
TEST_F(PmFrame, OwnedWindowsGoWithTheirOwner)
{
    HWND client;
    HWND f = std_frame(&client);
    HWND dlg = WinCreateWindow(HWND_DESKTOP, kRecClass, "", 0, 0, 0, 10, 10, f, HWND_TOP, 1, nullptr, nullptr);
    HWND sub = WinCreateWindow(HWND_DESKTOP, kRecClass, "", 0, 0, 0, 10, 10, dlg, HWND_TOP, 2, nullptr, nullptr);
    HWND by_client = WinCreateWindow(HWND_OBJECT, kRecClass, "", 0, 0, 0, 0, 0, client, HWND_TOP, 3, nullptr,
                                     nullptr);
    HWND other = WinCreateWindow(HWND_DESKTOP, kRecClass, "", 0, 0, 0, 10, 10, 0, HWND_TOP, 4, nullptr, nullptr);
    rec().clear();
    ASSERT_TRUE(WinDestroyWindow(f));
    for (HWND h : {dlg, sub, by_client})
    {
        EXPECT_FALSE(WinIsWindow(hab, h));
        EXPECT_EQ(rec().count(h, WM_DESTROY), 1u);
    }
    EXPECT_TRUE(WinIsWindow(hab, other));
    // Owned windows go before their owner hears WM_DESTROY.
    auto seq = rec().seq({{dlg, "dlg"}, {client, "client"}});
    ASSERT_FALSE(seq.empty());
    EXPECT_EQ(seq.front(), "dlg:WM_DESTROY");
}

// A frame's scroll bars report to the frame, which passes them to its client.
TEST_F(PmFrame, ScrollBarsReachTheClient)
{
    HWND client = 0;
    ULONG fcf = FCF_TITLEBAR | FCF_VERTSCROLL | FCF_HORZSCROLL;
    HWND f = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &fcf, kRecClass, "Title", 0, 0, 4000, &client);
    WinSetWindowPos(f, 0, 0, 0, 300, 200, SWP_SIZE);
    HWND vs = WinWindowFromID(f, FID_VERTSCROLL), hs = WinWindowFromID(f, FID_HORZSCROLL);
    ASSERT_TRUE(vs && hs);
    WinSendMsg(vs, SBM_SETSCROLLBAR, MPFROMSHORT(5), MPFROM2SHORT(0, 20));
    rec().clear();
    PmInputScroll(vs, SB_LINEDOWN, 0);
    PmInputScroll(hs, SB_PAGERIGHT, 0);
    pump();
    auto all = rec().all();
    std::vector<std::pair<ULONG, USHORT>> got;
    for (const Rec& r : all)
        if (r.hwnd == client && (r.msg == WM_VSCROLL || r.msg == WM_HSCROLL))
            got.emplace_back(r.msg, SHORT2FROMMP(r.mp2));
    EXPECT_EQ(got, (std::vector<std::pair<ULONG, USHORT>>{{WM_VSCROLL, SB_LINEDOWN}, {WM_HSCROLL, SB_PAGERIGHT}}));
    for (const Rec& r : all)
        if (r.hwnd == client && r.msg == WM_VSCROLL)
        {
            EXPECT_EQ(SHORT1FROMMP(r.mp1), FID_VERTSCROLL);
            break;
        }
}

// A dialog hidden or destroyed hands the activation to its owner, not to another frame.
TEST_F(PmFrame, ActivationGoesBackToTheOwner)
{
    HWND c1, c2;
    HWND other = std_frame(&c2);
    HWND owner = std_frame(&c1);
    for (bool destroy : {false, true})
    {
        HWND dlg = WinCreateWindow(HWND_DESKTOP, WC_FRAME, "Dialog", 0, 0, 0, 100, 100, owner, HWND_TOP, 25,
                                   nullptr, nullptr);
        // Behind the other frame in z-order, as a dialog may end up.
        WinSetWindowPos(dlg, HWND_TOP, 0, 0, 0, 0, SWP_SHOW | SWP_ACTIVATE | SWP_ZORDER);
        WinSetWindowPos(other, dlg, 0, 0, 0, 0, SWP_ZORDER);
        WinEnableWindow(owner, FALSE);
        ASSERT_EQ(WinQueryActiveWindow(HWND_DESKTOP), dlg);
        rec().clear();
        if (destroy)
        {
            WinEnableWindow(owner, TRUE);
            WinDestroyWindow(dlg);
        }
        else
            WinDismissDlg(dlg, DID_OK);
        EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), owner) << destroy;
        EXPECT_EQ(rec().count(other, WM_ACTIVATE), 0u) << destroy;
        WinDestroyWindow(dlg);
    }
}
