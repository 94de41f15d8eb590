// Windows: creation and destruction sequences, relations and z-order, texts, window words,
// classes and subclassing, positions and states, visibility, coordinates and painting.
#include <cstddef>
#include <cstring>

#include "tests/platform/pm_test_util.h"

using namespace pmtest;

namespace {

// Drives the window calls from the fixture's thread and checks them in two ways: by querying the
// window afterwards, and by comparing the messages its procedure recorded with a table of expected
// ones. Windows from make() just record, while those from make_fn() also run a handler that can
// answer a message or look into it. Both write to the one recorder behind rec(), so tests clear it
// once their windows are set up and the tables then hold just the step under test. Sent messages
// are recorded during the call itself; posted ones and painting need pump() first.
class PmWindow : public PmFixture
{
};

// A visible window made with a size: WM_CREATE, WM_SIZE from nothing to its size, WM_SHOW.
static const Msg kCreateVisibleWithASize[] = {
    {WM_CREATE, sent},
    {WM_SIZE, sent | check_mp1 | check_mp2, two_shorts(0, 0), two_shorts(70, 80)},
    {WM_SHOW, sent},
};

// WM_CREATE refused: the window is destroyed at once.
static const Msg kCreateRefused[] = {
    {WM_CREATE, sent},
    {WM_DESTROY, sent},
};

// Destroying a window: itself first, then its children from the top of the z-order down.
static const Msg kDestroyParentFirst[] = {
    {"top", WM_DESTROY, sent},
    {"b", WM_DESTROY, sent},
    {"a", WM_DESTROY, sent},
    {"a1", WM_DESTROY, sent},
};

} // namespace

TEST_F(PmWindow, CreationSendsCreateSizeAndShow)
{
    // Filled by value during WM_CREATE so that the fields can be compared after the creation call
    // has returned. The copy is shallow: pszText and pCtlData stay pointers.
    CREATESTRUCT seen = {};
    Handler h = [&](HWND, ULONG msg, MPARAM mp1, MPARAM mp2, MRESULT*) {
        if (msg == WM_CREATE)
        {
            seen = *static_cast<PCREATESTRUCT>(mp2);
            EXPECT_EQ(mp1, seen.pCtlData);
        }
        // False passes the message on to the default procedure, so the creation goes ahead and the
        // unset result is not used.
        return false;
    };
    // FnProc takes this pointer from mp1 of WM_CREATE and deletes it on WM_DESTROY, so the test
    // must not free it. It is kept in a variable because make_fn() cannot pass a title, a size or
    // an owner.
    void* data = fn_data(h);
    // No class bytes are asked for, yet FnProc can still keep its pointer, because the QWL_USER
    // slot lies in front of the class's own bytes.
    WinRegisterClass(hab, kFnClass, FnProc, 0, 0);
    HWND parent = make();
    HWND w = WinCreateWindow(parent, kFnClass, "title", WS_VISIBLE, 5, 6, 70, 80, parent, HWND_TOP, 42, data,
                             nullptr);
    ASSERT_TRUE(w);
    // WM_SHOW is expected although the parent is still hidden: the message follows the window's
    // own WS_VISIBLE, not whether it can be seen.
    EXPECT_SEQ(kCreateVisibleWithASize, w);
    EXPECT_EQ(seen.id, 42u);
    EXPECT_EQ(seen.cx, 70);
    EXPECT_EQ(seen.y, 6);
    EXPECT_EQ(seen.hwndParent, parent);
    EXPECT_STREQ(seen.pszText, "title");
    // Visibility takes in the parents too. The window has had WS_VISIBLE from the start, and
    // showing the parent alone turns the answer to true.
    EXPECT_TRUE(WinIsWindowVisible(w) == FALSE) << "its parent is hidden";
    WinShowWindow(parent, TRUE);
    EXPECT_TRUE(WinIsWindowVisible(w));
}

TEST_F(PmWindow, CreationRefusedByWmCreate)
{
    HWND made = 0;
    Handler refuse = [&](HWND hwnd, ULONG msg, MPARAM, MPARAM, MRESULT* r) {
        // Noted before the message is looked at, because the creation call returns 0 and the
        // procedure is the one place where the test can learn the handle.
        made = hwnd;
        if (msg != WM_CREATE)
            return false;
        *r = (MRESULT)TRUE;
        // True makes FnProc return *r, and a TRUE result from WM_CREATE is what refuses the
        // window.
        return true;
    };
    // The creation data is not leaked by the refusal: WM_DESTROY still reaches FnProc, which
    // deletes it.
    EXPECT_EQ(make_fn(refuse), 0u);
    EXPECT_EQ(WinGetLastError(hab), PMERR_CREATE_REFUSED);
    ASSERT_TRUE(made);
    EXPECT_FALSE(WinIsWindow(hab, made));
    EXPECT_SEQ(kCreateRefused, made);
}

TEST_F(PmWindow, DestructionGoesParentFirstAndLeavesStaleHandles)
{
    HWND top = make();
    HWND a = make(top, 1);
    HWND a1 = make(a, 11);
    // Made after a and also at HWND_TOP, so b lies above a. That is why b is destroyed before a,
    // and a1 comes last, after its own parent.
    HWND b = make(top, 2);
    rec().clear();
    ASSERT_TRUE(WinDestroyWindow(top));
    EXPECT_SEQ(kDestroyParentFirst, {{"top", top}, {"a", a}, {"a1", a1}, {"b", b}});
    for (HWND h : {top, a, a1, b})
        EXPECT_FALSE(WinIsWindow(hab, h));
}

TEST_F(PmWindow, WindowDestroyingItselfInItsProcedure)
{
    bool after_ok = true;
    Handler self_destroy = [&](HWND hwnd, ULONG msg, MPARAM, MPARAM, MRESULT*) {
        if (msg == WM_USER)
        {
            // This sends WM_DESTROY into a nested FnProc call, which deletes the window's
            // reference to this handler. The outer FnProc call holds its own copy, and without it
            // the lines below would run in a freed lambda.
            WinDestroyWindow(hwnd);
            // The rest of the handling meets a dead window and fails harmlessly.
            after_ok = !WinSetWindowText(hwnd, "x") && !WinIsWindow(0, hwnd) &&
                       WinDefWindowProc(hwnd, WM_SETWINDOWPARAMS, nullptr, nullptr) == nullptr;
        }
        // FnProc now hands WM_USER to the default procedure with the dead handle, which has to be
        // harmless as well.
        return false;
    };
    HWND w = make_fn(self_destroy);
    // Posted, so the window dies inside WinDispatchMsg and the message loop must cope with a
    // target that is gone when the procedure returns.
    WinPostMsg(w, WM_USER, nullptr, nullptr);
    pump();
    // Also proves that the handler ran, which after_ok cannot do alone because it starts as true.
    EXPECT_FALSE(WinIsWindow(0, w));
    EXPECT_TRUE(after_ok);
}

TEST_F(PmWindow, RelationsAndZOrder)
{
    HWND owner = make();
    HWND parent = make();
    HWND a = WinCreateWindow(parent, kRecClass, "", 0, 0, 0, 0, 0, owner, HWND_TOP, 1, nullptr, nullptr);
    HWND b = make(parent, 2);                                                                      // top: b a
    HWND c = WinCreateWindow(parent, kRecClass, "", 0, 0, 0, 0, 0, 0, HWND_BOTTOM, 3, nullptr, nullptr); // b a c
    HWND d = WinCreateWindow(parent, kRecClass, "", 0, 0, 0, 0, 0, 0, b, 4, nullptr, nullptr);           // b d a c
    EXPECT_EQ(WinQueryWindow(parent, QW_TOP), b);
    EXPECT_EQ(WinQueryWindow(b, QW_NEXT), d);
    EXPECT_EQ(WinQueryWindow(d, QW_NEXT), a);
    EXPECT_EQ(WinQueryWindow(a, QW_PREV), d);
    EXPECT_EQ(WinQueryWindow(parent, QW_BOTTOM), c);
    EXPECT_EQ(WinQueryWindow(c, QW_NEXT), 0u);
    EXPECT_EQ(WinQueryWindow(a, QW_PARENT), parent);
    EXPECT_EQ(WinQueryWindow(a, QW_OWNER), owner);
    // The query gives the desktop's real handle, not the HWND_DESKTOP constant that was passed at
    // creation.
    EXPECT_EQ(WinQueryWindow(parent, QW_PARENT), WinQueryDesktopWindow(hab, 0));
    EXPECT_EQ(WinWindowFromID(parent, 3), c);
    EXPECT_EQ(WinWindowFromID(parent, 9), 0u);
    EXPECT_TRUE(WinIsChild(a, parent));
    EXPECT_FALSE(WinIsChild(parent, a));
    // Moving in the z-order.
    ASSERT_TRUE(WinSetWindowPos(c, HWND_TOP, 0, 0, 0, 0, SWP_ZORDER));
    // The order is now c b d a.
    EXPECT_EQ(WinQueryWindow(parent, QW_TOP), c);
    ASSERT_TRUE(WinSetWindowPos(c, a, 0, 0, 0, 0, SWP_ZORDER)); // b d a c
    SWP swp;
    ASSERT_TRUE(WinQueryWindowPos(c, &swp));
    // hwndInsertBehind names the sibling directly above the window. For the topmost one there is
    // no such sibling and HWND_TOP stands in its place.
    EXPECT_EQ(swp.hwndInsertBehind, a);
    ASSERT_TRUE(WinQueryWindowPos(b, &swp));
    EXPECT_EQ(swp.hwndInsertBehind, HWND_TOP);
    // Owner gone: no owner.
    WinDestroyWindow(owner);
    EXPECT_EQ(WinQueryWindow(a, QW_OWNER), 0u);
    // A new parent.
    ASSERT_TRUE(WinSetParent(d, HWND_DESKTOP, FALSE));
    EXPECT_EQ(WinQueryWindow(d, QW_PARENT), WinQueryDesktopWindow(hab, 0));
    // The lookup by id goes through the present children, so d is no longer found under its old
    // parent.
    EXPECT_EQ(WinWindowFromID(parent, 4), 0u);
    EXPECT_FALSE(WinSetParent(parent, a, FALSE)) << "a window cannot go below its own child";
}

TEST_F(PmWindow, TextsAreStoredAndCut)
{
    HWND w = make();
    ASSERT_TRUE(WinSetWindowText(w, "Hello, window"));
    char buf[6];
    // Six bytes hold five characters and the terminating zero. The result counts the characters
    // copied, while the length query below still gives the full 13.
    EXPECT_EQ(WinQueryWindowText(w, sizeof buf, buf), 5);
    EXPECT_STREQ(buf, "Hello");
    EXPECT_EQ(WinQueryWindowTextLength(w), 13);
    // Setting a text travels as one WM_SETWINDOWPARAMS to the window's procedure; the two queries
    // above add none.
    EXPECT_EQ(rec().count(w, WM_SETWINDOWPARAMS), 1u);
    // A procedure that keeps WM_SETWINDOWPARAMS to itself keeps the old text.
    Handler keep = [](HWND, ULONG msg, MPARAM, MPARAM, MRESULT* r) {
        // Answering here keeps the message from the default procedure, which does the storing. The
        // FALSE result becomes the result of WinSetWindowText.
        if (msg != WM_SETWINDOWPARAMS)
            return false;
        *r = (MRESULT)FALSE;
        return true;
    };
    HWND k = make_fn(keep);
    EXPECT_FALSE(WinSetWindowText(k, "ignored"));
    EXPECT_EQ(WinQueryWindowTextLength(k), 0);
    ASSERT_TRUE(WinSetWindowText(w, nullptr));
    EXPECT_EQ(WinQueryWindowTextLength(w), 0);
}

TEST_F(PmWindow, WindowWordsAndStyle)
{
    HWND w = make(HWND_DESKTOP, 7, 0x0000ABCD);
    int x = 0;
    EXPECT_EQ(WinQueryWindowPtr(w, QWL_USER), nullptr);
    ASSERT_TRUE(WinSetWindowPtr(w, QWL_USER, &x));
    EXPECT_EQ(WinQueryWindowPtr(w, QWL_USER), &x);
    // The class's 16 bytes follow the user slot.
    ASSERT_TRUE(WinSetWindowULong(w, sizeof(void*) + 12, 0xDEADBEEF));
    // The last four class bytes: offset 12 plus 4 ends exactly at 16. One byte further, at 13, the
    // value would end at 17 and is refused below.
    EXPECT_EQ(WinQueryWindowULong(w, sizeof(void*) + 12), 0xDEADBEEFu);
    ASSERT_TRUE(WinSetWindowUShort(w, sizeof(void*), 0x1234));
    EXPECT_EQ(WinQueryWindowUShort(w, sizeof(void*)), 0x1234);
    EXPECT_FALSE(WinSetWindowULong(w, sizeof(void*) + 13, 1));
    EXPECT_FALSE(WinSetWindowPtr(w, sizeof(void*) + 16, &x));
    // Reading out of range gives 0 and not a failure code, so a caller cannot tell it from a
    // stored 0.
    EXPECT_EQ(WinQueryWindowULong(w, 1000), 0u);
    EXPECT_EQ(WinQueryWindowUShort(w, QWS_ID), 7);
    EXPECT_EQ(WinQueryWindowULong(w, QWL_STYLE) & 0xFFFF, 0xABCDu);
    ASSERT_TRUE(WinSetWindowBits(w, QWL_STYLE, 0x0001, 0x000F));
    // The mask picks the bits to replace: 0xABCD without 0x000F is 0xABC0, and with 0x0001 put in
    // it is 0xABC1.
    EXPECT_EQ(WinQueryWindowULong(w, QWL_STYLE) & 0xFFFF, 0xABC1u);
    EXPECT_EQ((PFNWP)WinQueryWindowPtr(w, QWP_PFNWP), RecProc);
}

namespace {

// A window procedure has no argument for context, so the procedure to chain to is kept here. It
// must be set before SubProc passes a message on, or the call goes through a null pointer.
PFNWP g_old = nullptr;
int g_sub_calls = 0;

MRESULT EXPENTRY SubProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    g_sub_calls++;
    if (msg == WM_USER + 1)
        return MRFROMLONG(5); // consumed here
    return g_old(hwnd, msg, mp1, mp2);
}

// Answers WM_USER with 9, where RecProc leaves it to the default procedure and gives 0, so a
// result shows which of the two a window runs. It records nothing.
MRESULT EXPENTRY OtherProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    return msg == WM_USER ? MRFROMLONG(9) : WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// Through a subclass that consumes WM_USER + 1 and passes WM_USER + 2 on.
static const Msg kSubclassPassesOn[] = {
    {WM_USER + 2, sent},
};

} // namespace

TEST_F(PmWindow, SubclassingChainsToTheOldProcedure)
{
    HWND w = make();
    g_sub_calls = 0;
    g_old = WinSubclassWindow(w, SubProc);
    EXPECT_EQ(g_old, RecProc);
    rec().clear();
    EXPECT_EQ(LONGFROMMR(WinSendMsg(w, WM_USER + 1, nullptr, nullptr)), 5);
    WinSendMsg(w, WM_USER + 2, nullptr, nullptr);
    // Both messages came through SubProc, while the table below shows that RecProc saw just the
    // second.
    EXPECT_EQ(g_sub_calls, 2);
    EXPECT_SEQ(kSubclassPassesOn, w);
    // Subclassing returns the procedure it replaces, so putting the old one back yields SubProc.
    EXPECT_EQ(WinSubclassWindow(w, g_old), SubProc);
}

TEST_F(PmWindow, ClassesAndClassNames)
{
    ASSERT_TRUE(WinRegisterClass(hab, "PmTestOther", RecProc, CS_SIZEREDRAW, 8));
    HWND a = WinCreateWindow(HWND_DESKTOP, "PmTestOther", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr, nullptr);
    // Registering the name again changes windows made afterwards only.
    ASSERT_TRUE(WinRegisterClass(hab, "PmTestOther", OtherProc, 0, 0));
    HWND b = WinCreateWindow(HWND_DESKTOP, "PmTestOther", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr, nullptr);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(LONGFROMMR(WinSendMsg(b, WM_USER, nullptr, nullptr)), 9);
    // This window was made before the second registration and keeps RecProc.
    EXPECT_EQ(LONGFROMMR(WinSendMsg(a, WM_USER, nullptr, nullptr)), 0);
    CLASSINFO ci;
    ASSERT_TRUE(WinQueryClassInfo(hab, "PmTestOther", &ci));
    EXPECT_EQ(ci.pfnWindowProc, OtherProc);
    EXPECT_FALSE(WinRegisterClass(hab, WC_ENTRYFIELD, RecProc, 0, 0)) << "system classes stay";
    EXPECT_FALSE(WinRegisterClass(hab, "", RecProc, 0, 0));
    EXPECT_EQ(WinCreateWindow(HWND_DESKTOP, "NoSuchClass", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr, nullptr), 0u);
    EXPECT_EQ(WinGetLastError(hab), PMERR_INVALID_CLASS);
    // The client tells entry fields and multi-line edits by their class names.
    struct
    {
        PCSZ cls;
        const char* name;
    } names[] = {{WC_ENTRYFIELD, "#6"}, {WC_MLE, "#10"}, {WC_FRAME, "#1"}};
    for (auto& n : names)
    {
        HWND h = WinCreateWindow(HWND_DESKTOP, n.cls, "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr, nullptr);
        ASSERT_TRUE(h) << n.name;
        char buf[8];
        EXPECT_EQ(WinQueryClassName(h, sizeof buf, buf), (LONG)strlen(n.name));
        EXPECT_STREQ(buf, n.name);
        WinDestroyWindow(h);
    }
}

// Pins the byte layout: nine fields of four bytes make 36, with cy ahead of cx and y ahead of x. A
// wider handle or a reordered field would shift the offsets. No window is needed, hence no
// fixture.
TEST(PmSwp, StoredRecordLayout)
{
    EXPECT_EQ(sizeof(SWP), 36u);
    EXPECT_EQ(offsetof(SWP, fl), 0u);
    EXPECT_EQ(offsetof(SWP, cy), 4u);
    EXPECT_EQ(offsetof(SWP, cx), 8u);
    EXPECT_EQ(offsetof(SWP, y), 12u);
    EXPECT_EQ(offsetof(SWP, x), 16u);
    EXPECT_EQ(offsetof(SWP, hwndInsertBehind), 20u);
    EXPECT_EQ(offsetof(SWP, hwnd), 24u);
    EXPECT_EQ(offsetof(SWP, ulReserved1), 28u);
    EXPECT_EQ(offsetof(SWP, ulReserved2), 32u);
    EXPECT_EQ(sizeof(HWND), 4u);
    EXPECT_GE(sizeof(MPARAM), sizeof(void*));
}

namespace {

// A window moved, sized and shown at once: it and every CS_MOVENOTIFY window inside it learn of
// the move.
static const Msg kMoveSizeShowWithAMoveNotifyChild[] = {
    {"p", WM_SIZE, sent | check_mp1 | check_mp2, two_shorts(400, 300), two_shorts(500, 300)},
    {"p", WM_MOVE, sent},
    {"m", WM_MOVE, sent},
    {"p", WM_SHOW, sent | check_mp1, TRUE},
};

} // namespace

TEST_F(PmWindow, PositionChangesNotifyAsTheClassAsks)
{
    ASSERT_TRUE(WinRegisterClass(hab, "PmTestMoving", RecProc, CS_MOVENOTIFY, 0));
    HWND parent = WinCreateWindow(HWND_DESKTOP, "PmTestMoving", "", 0, 100, 100, 400, 300, 0, HWND_TOP, 1,
                                  nullptr, nullptr);
    // The counterpart to mover: its class lacks CS_MOVENOTIFY, so the table has no WM_MOVE for it
    // although it moves on the screen with its parent.
    HWND plain = make(parent, 2, 0, 10, 10);
    HWND mover = WinCreateWindow(parent, "PmTestMoving", "", 0, 0, 0, 10, 10, 0, HWND_TOP, 3, nullptr, nullptr);
    rec().clear();
    ASSERT_TRUE(WinSetWindowPos(parent, 0, 110, 120, 500, 300, SWP_MOVE | SWP_SIZE | SWP_SHOW));
    EXPECT_SEQ(kMoveSizeShowWithAMoveNotifyChild, {{"p", parent}, {"plain", plain}, {"m", mover}});
    SWP swp;
    ASSERT_TRUE(WinQueryWindowPos(parent, &swp));
    EXPECT_EQ(swp.x, 110);
    EXPECT_EQ(swp.y, 120);
    EXPECT_EQ(swp.cx, 500);
    EXPECT_EQ(swp.cy, 300);
    // A state of 0 means neither minimised nor maximised; the flags of the last call are not kept
    // here.
    EXPECT_EQ(swp.fl, 0u);
    EXPECT_EQ(swp.hwnd, parent);
    // Nothing changes: nothing is sent.
    rec().clear();
    ASSERT_TRUE(WinSetWindowPos(parent, 0, 110, 120, 500, 300, SWP_MOVE | SWP_SIZE | SWP_SHOW));
    EXPECT_TRUE(rec().of(parent).empty());
    RECTL r;
    ASSERT_TRUE(WinQueryWindowRect(parent, &r));
    // The rectangle is in the window's own coordinates, so its right edge is the width 500 and not
    // 110 + 500.
    EXPECT_EQ(r.xRight, 500);
    EXPECT_EQ(r.yTop, 300);
}

TEST_F(PmWindow, MinimiseMaximiseAndRestore)
{
    std::vector<uint32_t> told; // the state each WM_MINMAXFRAME announced
    Handler h = [&told](HWND, ULONG msg, MPARAM mp1, MPARAM, MRESULT*) {
        if (msg == WM_MINMAXFRAME)
            told.push_back(static_cast<PSWP>(mp1)->fl);
        // The announcement is noted and left to the default procedure, so the handler does not
        // interfere with the state change.
        return false;
    };
    HWND w = make_fn(h);
    ASSERT_TRUE(WinSetWindowPos(w, 0, 50, 60, 300, 200, SWP_MOVE | SWP_SIZE | SWP_SHOW));
    ASSERT_TRUE(WinSetWindowPos(w, 0, 0, 0, 0, 0, SWP_MAXIMIZE));
    SWP swp;
    ASSERT_TRUE(WinQueryWindowPos(w, &swp));
    EXPECT_EQ(swp.fl, SWP_MAXIMIZE);
    EXPECT_EQ(swp.x, 0);
    EXPECT_EQ(swp.cx, WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN));
    EXPECT_EQ(swp.cy, WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN));
    ASSERT_TRUE(WinSetWindowPos(w, 0, 0, 0, 0, 0, SWP_MINIMIZE));
    ASSERT_TRUE(WinQueryWindowPos(w, &swp));
    EXPECT_EQ(swp.fl, SWP_MINIMIZE);
    EXPECT_TRUE(WinIsWindowVisible(w)) << "a minimised window is still shown (as minimised)";
    ASSERT_TRUE(WinSetWindowPos(w, 0, 0, 0, 0, 0, SWP_MINIMIZE)); // no change
    // Minimised from maximised: restoring maximises again, the next restore gives the rectangle.
    ASSERT_TRUE(WinSetWindowPos(w, 0, 0, 0, 0, 0, SWP_RESTORE));
    ASSERT_TRUE(WinQueryWindowPos(w, &swp));
    EXPECT_EQ(swp.fl, SWP_MAXIMIZE);
    EXPECT_EQ(swp.cx, WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN));
    ASSERT_TRUE(WinSetWindowPos(w, 0, 0, 0, 0, 0, SWP_RESTORE));
    ASSERT_TRUE(WinQueryWindowPos(w, &swp));
    EXPECT_EQ(swp.fl, 0u);
    EXPECT_EQ(swp.x, 50);
    EXPECT_EQ(swp.y, 60);
    EXPECT_EQ(swp.cx, 300);
    EXPECT_EQ(swp.cy, 200);
    // Four entries for five state calls, as the repeated minimise told nothing. The first restore
    // is announced as SWP_MAXIMIZE, the state it leads to.
    EXPECT_EQ(told, (std::vector<uint32_t>{SWP_MAXIMIZE, SWP_MINIMIZE, SWP_MAXIMIZE, SWP_RESTORE}));
    // Minimised from the normal state: restoring gives the rectangle.
    ASSERT_TRUE(WinSetWindowPos(w, 0, 0, 0, 0, 0, SWP_MINIMIZE));
    ASSERT_TRUE(WinSetWindowPos(w, 0, 0, 0, 0, 0, SWP_RESTORE));
    ASSERT_TRUE(WinQueryWindowPos(w, &swp));
    EXPECT_EQ(swp.fl, 0u);
    EXPECT_EQ(swp.cx, 300);
    // Maximised, minimised, then maximised directly: a restore then gives the rectangle.
    told.clear();
    WinSetWindowPos(w, 0, 0, 0, 0, 0, SWP_MAXIMIZE);
    WinSetWindowPos(w, 0, 0, 0, 0, 0, SWP_MINIMIZE);
    WinSetWindowPos(w, 0, 0, 0, 0, 0, SWP_MAXIMIZE);
    WinSetWindowPos(w, 0, 0, 0, 0, 0, SWP_RESTORE);
    ASSERT_TRUE(WinQueryWindowPos(w, &swp));
    EXPECT_EQ(swp.fl, 0u);
    EXPECT_EQ(swp.x, 50);
    // Maximising straight from minimised uses up the remembered maximised state, so one restore is
    // enough here where the earlier sequence needed two.
    EXPECT_EQ(told, (std::vector<uint32_t>{SWP_MAXIMIZE, SWP_MINIMIZE, SWP_MAXIMIZE, SWP_RESTORE}));
    // Given with a position, a state change keeps that position for restoring.
    ASSERT_TRUE(WinSetWindowPos(w, 0, 7, 8, 90, 80, SWP_MAXIMIZE | SWP_MOVE | SWP_SIZE));
    ASSERT_TRUE(WinSetWindowPos(w, 0, 0, 0, 0, 0, SWP_RESTORE));
    ASSERT_TRUE(WinQueryWindowPos(w, &swp));
    EXPECT_EQ(swp.x, 7);
    EXPECT_EQ(swp.cx, 90);
}

namespace {

static const Msg kHide[] = {
    {WM_SHOW, sent | check_mp1, FALSE},
};

// A posted message goes before painting, which comes when nothing else waits.
static const Msg kPostedThenPaint[] = {
    {WM_USER, posted},
    {WM_PAINT, posted},
};

} // namespace

TEST_F(PmWindow, VisibilityAndUpdateDisabling)
{
    HWND parent = make(HWND_DESKTOP, 1, WS_VISIBLE);
    HWND kid = make(parent, 2, WS_VISIBLE);
    EXPECT_TRUE(WinIsWindowVisible(kid));
    rec().clear();
    ASSERT_TRUE(WinShowWindow(parent, FALSE));
    EXPECT_FALSE(WinIsWindowVisible(kid));
    EXPECT_SEQ(kHide, parent);
    ASSERT_TRUE(WinShowWindow(parent, TRUE));
    // Updating off makes the window invisible without WM_SHOW; on shows it again.
    rec().clear();
    ASSERT_TRUE(WinEnableWindowUpdate(kid, FALSE));
    EXPECT_FALSE(WinIsWindowVisible(kid));
    ASSERT_TRUE(WinEnableWindowUpdate(kid, TRUE));
    EXPECT_TRUE(WinIsWindowVisible(kid));
    // Both switches of updating passed without a message to the window, unlike WinShowWindow.
    EXPECT_TRUE(rec().of(kid).empty());
    // Enabling.
    ASSERT_TRUE(WinEnableWindow(kid, FALSE));
    EXPECT_FALSE(WinIsWindowEnabled(kid));
    ASSERT_TRUE(WinEnableWindow(kid, FALSE));
    EXPECT_EQ(rec().count(kid, WM_ENABLE), 1u) << "only a change is told";
}

TEST_F(PmWindow, CoordinatesHaveTheirOriginBottomLeft)
{
    HWND top = make(HWND_DESKTOP, 1, WS_VISIBLE, 400, 300);
    WinSetWindowPos(top, 0, 100, 50, 0, 0, SWP_MOVE);
    HWND kid = WinCreateWindow(top, kRecClass, "", WS_VISIBLE, 10, 20, 50, 40, 0, HWND_TOP, 2, nullptr, nullptr);
    POINTL p[2] = {{0, 0}, {5, 5}};
    ASSERT_TRUE(WinMapWindowPoints(kid, HWND_DESKTOP, p, 2));
    // The child's offset plus its parent's: 10 + 100 = 110 and 20 + 50 = 70. The second point
    // lands 5 further, at 115.
    EXPECT_EQ(p[0].x, 110);
    EXPECT_EQ(p[0].y, 70);
    EXPECT_EQ(p[1].x, 115);
    // With a count of 1 just the first point is mapped back: 110 - 100 = 10 and 70 - 50 = 20.
    ASSERT_TRUE(WinMapWindowPoints(HWND_DESKTOP, top, p, 1));
    EXPECT_EQ(p[0].x, 10);
    EXPECT_EQ(p[0].y, 20);
    // The child covers x from 10 to 60 and y from 20 to 60, so the first point hits it. The second
    // lies in top alone, and the third is beyond top's width of 400.
    POINTL in = {15, 25}, out = {200, 200}, outside = {500, 10};
    EXPECT_EQ(WinWindowFromPoint(top, &in, TRUE), kid);
    EXPECT_EQ(WinWindowFromPoint(top, &out, TRUE), top);
    EXPECT_EQ(WinWindowFromPoint(top, &outside, TRUE), 0u);
}

TEST_F(PmWindow, PaintingComesWhenNothingElseWaits)
{
    HWND w = make(HWND_DESKTOP, 1, 0, 100, 100);
    pump();
    EXPECT_EQ(rec().count(w, WM_PAINT), 0u) << "hidden windows are not painted";
    WinShowWindow(w, TRUE);
    WinPostMsg(w, WM_USER, nullptr, nullptr);
    // Drops the WM_SHOW that was sent at once. The posted WM_USER is not lost, because it is
    // recorded when pump() dispatches it.
    rec().clear();
    pump();
    EXPECT_SEQ(kPostedThenPaint, w);
    RECTL upd;
    EXPECT_FALSE(WinQueryUpdateRect(w, &upd)) << "dispatching WM_PAINT validated it";
    RECTL part = {10, 10, 20, 20};
    WinInvalidateRect(w, &part, FALSE);
    WinInvalidateRect(w, &part, FALSE);
    ASSERT_TRUE(WinQueryUpdateRect(w, &upd));
    EXPECT_EQ(upd.xRight, 20);
    EXPECT_TRUE(WinQueryQueueStatus(HWND_DESKTOP) & QS_PAINT);
    rec().clear();
    pump();
    // The two invalidations were merged into one update area, which a single WM_PAINT answers.
    EXPECT_EQ(rec().count(w, WM_PAINT), 1u);
    EXPECT_EQ(WinQueryQueueStatus(HWND_DESKTOP), 0u);
}
