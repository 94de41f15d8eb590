// Dialogs: the template parser, dialogs made from templates (controls, WM_INITDLG, placement,
// keyboard), modal results and nested loops, a worker thread's modal dialog beside the main
// loop, message boxes, the file dialog, and the policy that answers them without a display.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/pm/pm_display.h"
#include "platform/pm/pm_dlg_internal.h"
#include "tests/platform/pm_test_util.h"

using namespace pmtest;

namespace {

using Strings = std::vector<std::string>;

// What the box log hook was given.
struct Reports
{
    std::mutex m;
    std::vector<std::pair<std::string, std::string>> v;
    void clear()
    {
        std::lock_guard<std::mutex> g(m);
        v.clear();
    }
    std::vector<std::pair<std::string, std::string>> all()
    {
        std::lock_guard<std::mutex> g(m);
        return v;
    }
    std::string text() // every report, one per line
    {
        std::string s;
        for (auto& r : all())
            s += r.first + ": " + r.second + "\n";
        return s;
    }
};

Reports& reports()
{
    static Reports r;
    return r;
}

void log_hook(const char* title, const char* text)
{
    std::lock_guard<std::mutex> g(reports().m);
    reports().v.emplace_back(title, text);
}

// The dialog procedure of the tests: records, then asks the test's handler (called on the
// dialog's thread), then the default.
using DlgHandler = std::function<bool(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, MRESULT* r)>;
DlgHandler g_handler;

MRESULT EXPENTRY TestDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    rec().add(hwnd, msg, mp1, mp2);
    MRESULT r = nullptr;
    if (g_handler && g_handler(hwnd, msg, mp1, mp2, &r))
        return r;
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

std::string text_of(HWND hwnd)
{
    char buf[512];
    WinQueryWindowText(hwnd, sizeof buf, buf);
    return buf;
}

std::string class_of(HWND hwnd)
{
    char buf[64];
    WinQueryClassName(hwnd, sizeof buf, buf);
    return buf;
}

ULONG style_of(HWND hwnd)
{
    return WinQueryWindowULong(hwnd, QWL_STYLE);
}

// The dialog's own controls (less the frame controls) in z-order.
std::vector<HWND> controls(HWND dlg)
{
    std::vector<HWND> out;
    for (HWND c = WinQueryWindow(dlg, QW_TOP); c; c = WinQueryWindow(c, QW_NEXT))
    {
        USHORT id = WinQueryWindowUShort(c, QWS_ID);
        if (id < FID_CLIENT || id > FID_HORZSCROLL)
            out.push_back(c);
    }
    return out;
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

const std::string kDialogs = std::string(CORVEL_SOURCE_DIR) + "/tests/platform";

class PmDlg : public PmFixture
{
protected:
    void SetUp() override
    {
        PmFixture::SetUp();
        const char* old = getenv("CORVEL_RESOURCE_DIR");
        had_dir_ = old != nullptr;
        old_dir_ = old ? old : "";
        setenv("CORVEL_RESOURCE_DIR", kDialogs.c_str(), 1);
        PmSetHeadless(TRUE);
        PmTestClearAnswers();
        reports().clear();
        PmSetBoxLogHook(log_hook);
        g_handler = nullptr;
    }
    void TearDown() override
    {
        g_handler = nullptr;
        PmTestClearAnswers();
        PmSetBoxLogHook(nullptr);
        if (had_dir_)
            setenv("CORVEL_RESOURCE_DIR", old_dir_.c_str(), 1);
        else
            unsetenv("CORVEL_RESOURCE_DIR");
        PmFixture::TearDown();
    }
    // A visible frame at (100, 100), 400 x 300, to own dialogs.
    HWND owner_frame()
    {
        ULONG fcf = FCF_TITLEBAR | FCF_SYSMENU;
        HWND client;
        HWND f = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, kRecClass, "Owner", 0, 0, 4000, &client);
        WinSetWindowPos(f, HWND_TOP, 100, 100, 400, 300, SWP_MOVE | SWP_SIZE | SWP_SHOW | SWP_ACTIVATE | SWP_ZORDER);
        return f;
    }

    bool had_dir_ = false;
    std::string old_dir_;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// The parser

TEST(PmDlgTemplate, ParsesEveryStatement)
{
    const char* text = "\xEF\xBB\xBF# comment \"not a text\"\n"
                       "dialog 77 \"T \\\"q\\\"\\n2\" at 5 -6 size 100 50 frame FCF_TITLEBAR FCF_BORDER\n"
                       "  style WS_VISIBLE FS_SCREENALIGN font \"8.Helv\"\n"
                       "control WC_BUTTON DID_CANCEL \"~Cancel\" at 1 2 size 3 4\n"
                       "  style BS_PUSHBUTTON BS_DEFAULT WS_TABSTOP font \"10.Helv\"  # trailing\n"
                       "control WC_STATIC 0 at 0 0 size 0 0 hidden\n"
                       "control \"MyClass\" 65535 \"x\" at -32768 32767 size 32767 0 style 0x10 WS_GROUP\n"
                       "end\n";
    PmDlgTemplate t;
    std::string err;
    ASSERT_TRUE(pm_dlg_parse(text, "t.dlg", &t, &err)) << err;
    EXPECT_EQ(t.id, 77u);
    EXPECT_EQ(t.title, "T \"q\"\n2");
    EXPECT_FALSE(t.center);
    EXPECT_EQ(t.x, 5);
    EXPECT_EQ(t.y, -6);
    EXPECT_EQ(t.cx, 100);
    EXPECT_EQ(t.cy, 50);
    EXPECT_EQ(t.fcf, FCF_TITLEBAR | FCF_BORDER);
    EXPECT_EQ(t.style, WS_VISIBLE | FS_SCREENALIGN);
    EXPECT_EQ(t.font, "8.Helv");
    ASSERT_EQ(t.items.size(), 3u);
    const PmDlgItem& b = t.items[0];
    EXPECT_EQ(b.cls, WC_BUTTON);
    EXPECT_EQ(b.id, (ULONG)DID_CANCEL);
    EXPECT_EQ(b.text, "~Cancel");
    EXPECT_EQ((std::vector<LONG>{b.x, b.y, b.cx, b.cy}), (std::vector<LONG>{1, 2, 3, 4}));
    EXPECT_EQ(b.style, (ULONG)(BS_PUSHBUTTON | BS_DEFAULT | WS_TABSTOP | WS_VISIBLE));
    EXPECT_EQ(b.font, "10.Helv");
    EXPECT_EQ(b.line, 4);
    EXPECT_EQ(t.items[1].cls, WC_STATIC);
    EXPECT_EQ(t.items[1].style & WS_VISIBLE, 0u) << "hidden";
    EXPECT_EQ(t.items[2].cls, "MyClass");
    EXPECT_EQ(t.items[2].id, 65535u);
    EXPECT_EQ(t.items[2].style, 0x10 | WS_GROUP | WS_VISIBLE);
    EXPECT_EQ(t.items[2].x, -32768);

    // What an omitted statement means.
    ASSERT_TRUE(pm_dlg_parse("dialog 1 size 1 1 end", "m.dlg", &t, &err)) << err;
    EXPECT_TRUE(t.center);
    EXPECT_EQ(t.fcf, FCF_TITLEBAR | FCF_SYSMENU | FCF_DLGBORDER);
    EXPECT_EQ(t.style, 0u);
    EXPECT_TRUE(t.title.empty());
    EXPECT_TRUE(t.items.empty());
    ASSERT_TRUE(pm_dlg_parse("dialog 1 size 1 1 frame none end", "m.dlg", &t, &err)) << err;
    EXPECT_EQ(t.fcf, 0u);
}

TEST(PmDlgTemplate, RefusesBrokenTemplatesWithLineAndReason)
{
    const std::string ok_ctl = " control WC_STATIC 1 at 0 0 size 1 1";
    std::string many = "dialog 1 size 1 1";
    for (int i = 0; i < 1001; i++)
        many += " control WC_STATIC 0 at 0 0 size 1 1";
    many += " end";
    struct Case
    {
        std::string text;
        std::string says;
    };
    const Case cases[] = {
        {"", "b.dlg:1: a template begins with \"dialog <id>\", not the end of the file"},
        {"control WC_STATIC 1", "begins with \"dialog <id>\", not \"control\""},
        {"dialog", "expected dialog id (a number), found the end of the file"},
        {"dialog 0 size 1 1 end", "dialog id 0 is outside 1..65535"},
        {"dialog 1 end", "the dialog has no \"size\""},
        {"dialog 1 size 0 5 end", "width 0 is outside 1..32767"},
        {"dialog 1 size 1 1 colour 3 end", "unknown dialog statement \"colour\""},
        {"dialog 1 size 1 1\nsize 2 2 end", "b.dlg:2: \"size\" given twice"},
        {"dialog 1 size 1 1 at 1 end", "expected y (a number), found \"end\""},
        {"dialog 1 size 1 1 style end", "\"style\" needs at least one name"},
        {"dialog 1 size 1 1 style BS_DEFAULT end", "BS_DEFAULT is not a style of a dialog"},
        {"dialog 1 size 1 1 frame WS_VISIBLE end", "WS_VISIBLE is not a frame of a dialog frame"},
        {"dialog 1 size 1 1 control WC_BUTTN 1 at 0 0 size 1 1 end", "\"WC_BUTTN\" is not a control class"},
        {"dialog 1 size 1 1 control WC_FRAME 1 at 0 0 size 1 1 end", "\"WC_FRAME\" is not a control class"},
        {"dialog 1 size 1 1 control 5 1 end", "expected the control's class after \"control\", found the number 5"},
        {"dialog 1 size 1 1 control WC_STATIC 1 at 0 0 size 1 1 style BS_DEFAULT end",
         "BS_DEFAULT is not a style of WC_STATIC"},
        {"dialog 1 size 1 1 control WC_STATIC 1 at 0 0 size 1 1 style FOO_BAR end", "unknown name FOO_BAR"},
        {"dialog 1 size 1 1 control WC_STATIC 1 at 0 0 size 1 1 style -3 end", "cannot be negative"},
        {"dialog 1 size 1 1\ncontrol WC_STATIC 1 size 1 1 end", "b.dlg:2: control 1 has no \"at\""},
        {"dialog 1 size 1 1 control WC_STATIC 1 at 0 0 end", "control 1 has no \"size\""},
        {"dialog 1 size 1 1" + ok_ctl + "\n" + ok_ctl + " end", "b.dlg:2: control id 1 used twice"},
        {"dialog 1 size 1 1 control WC_STATIC 70000 at 0 0 size 1 1 end", "expected the control's id"},
        {"dialog 1 size 1 1 control WC_STATIC 0x8001 at 0 0 size 1 1 end", "is a frame control's"},
        {"dialog 1 size 1 1 control WC_STATIC 1 at 0 0 size 1 1 blink end", "unknown control statement \"blink\""},
        {"dialog 1 size 1 1 control WC_STATIC 1 at 0 40000 size 1 1 end", "y 40000 is outside -32768..32767"},
        {"dialog 1 \"abc\nsize 1 1 end", "b.dlg:1: text not closed"},
        {"dialog 1 \"a\\qb\" size 1 1 end", "unknown escape \\q"},
        {"dialog 1 \"a\xC3\x28\" size 1 1 end", "text is not valid UTF-8"},
        {"dialog 1 \"\xED\xA0\x80\" size 1 1 end", "text is not valid UTF-8"},
        {"dialog 1 \"\xC0\xAF\" size 1 1 end", "text is not valid UTF-8"},
        {std::string("dialog 1 \"a\0b\" size 1 1 end", 24), "NUL byte in a text"},
        {"dialog 1 size 1 1 font \"Helv\" end", "is not of the form \"points.face\""},
        {"dialog 1 size 1 1 font \"9.\" end", "is not of the form"},
        {"dialog 99999999999 size 1 1 end", "number too large"},
        {"dialog 12ab size 1 1 end", "malformed number"},
        {"dialog 0x size 1 1 end", "malformed number"},
        {"dialog 1 size 1 1 end\ndialog 2 size 1 1 end", "b.dlg:2: nothing may follow \"end\""},
        {"dialog 1 size 1 1\n\n  @ end", "b.dlg:3: unexpected character '@'"},
        {"dialog 1 size 1 1 \x01 end", "unexpected byte 0x01"},
        {"dialog 1 size 1 1", "expected \"control\" or \"end\", found the end of the file"},
        {many, "more than 1000 controls"},
        {std::string(PM_DLG_MAX_FILE + 1, ' '), "file larger than"},
        {"dialog 1 \"" + std::string(PM_DLG_MAX_TEXT + 1, 'x') + "\" size 1 1 end", "text longer than 65535 bytes"},
    };
    for (const Case& c : cases)
    {
        PmDlgTemplate t;
        std::string err;
        EXPECT_FALSE(pm_dlg_parse(c.text, "b.dlg", &t, &err)) << c.text.substr(0, 80);
        EXPECT_NE(err.find(c.says), std::string::npos) << "got: " << err << "\nwanted: " << c.says;
    }
}

TEST(PmDlgTemplate, DamagedFilesNeverCrashTheParser)
{
    std::string good = read_file(kDialogs + "/dialogs/9100.dlg");
    ASSERT_GT(good.size(), 200u);
    PmDlgTemplate t;
    std::string err;
    ASSERT_TRUE(pm_dlg_parse(good, "9100.dlg", &t, &err)) << err;
    // Every truncation is refused (the last statement, "end", is cut), with a reason.
    size_t end = good.rfind("end");
    for (size_t n = 0; n < end; n++)
    {
        err.clear();
        EXPECT_FALSE(pm_dlg_parse(good.substr(0, n), "9100.dlg", &t, &err)) << n;
        EXPECT_FALSE(err.empty());
    }
    // Random damage: accepted or refused with a reason, never a crash or an endless loop.
    std::mt19937 rng(1234);
    for (int i = 0; i < 3000; i++)
    {
        std::string s = good;
        int edits = 1 + (int)(rng() % 4);
        for (int k = 0; k < edits; k++)
            s[rng() % s.size()] = (char)(rng() % 256);
        err.clear();
        if (!pm_dlg_parse(s, "9100.dlg", &t, &err))
        {
            EXPECT_FALSE(err.empty());
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Dialogs from templates

TEST_F(PmDlg, LoadMakesTheFrameWithItsControlsAndSendsInitDlg)
{
    HWND owner = owner_frame();
    int params = 5;
    HWND seen_focus = 0;
    void* seen_params = nullptr;
    g_handler = [&](HWND, ULONG msg, MPARAM mp1, MPARAM mp2, MRESULT*) {
        if (msg == WM_INITDLG)
            seen_focus = HWNDFROMMP(mp1), seen_params = mp2;
        return false;
    };
    HWND dlg = WinLoadDlg(HWND_DESKTOP, owner, TestDlgProc, 0, 9100, &params);
    ASSERT_TRUE(dlg) << reports().text();
    EXPECT_EQ(class_of(dlg), "#1");
    EXPECT_EQ(WinQueryWindowUShort(dlg, QWS_ID), 9100);
    EXPECT_EQ(text_of(dlg), "Test Form");
    EXPECT_EQ(text_of(WinWindowFromID(dlg, FID_TITLEBAR)), "Test Form");
    EXPECT_TRUE(WinWindowFromID(dlg, FID_SYSMENU));
    EXPECT_EQ(WinQueryWindow(dlg, QW_OWNER), owner);
    EXPECT_FALSE(WinIsWindowVisible(dlg)) << "shown by WinProcessDlg, not by the load";

    // The controls in template order, owned by the dialog.
    std::vector<HWND> ctls = controls(dlg);
    std::vector<ULONG> ids;
    for (HWND c : ctls)
    {
        ids.push_back(WinQueryWindowUShort(c, QWS_ID));
        EXPECT_EQ(WinQueryWindow(c, QW_OWNER), dlg);
    }
    EXPECT_EQ(ids, (std::vector<ULONG>{0, 101, 0, 102, 104, 105, 106, 107, DID_OK, DID_CANCEL}));
    HWND name = WinWindowFromID(dlg, 101);
    EXPECT_EQ(class_of(name), "#6");
    EXPECT_EQ(class_of(WinWindowFromID(dlg, 104)), "#3");
    EXPECT_EQ(class_of(WinWindowFromID(dlg, 106)), "#7");
    EXPECT_EQ(text_of(ctls[0]), "Name:");
    EXPECT_EQ(text_of(WinWindowFromID(dlg, DID_OK)), "~OK");
    EXPECT_TRUE(style_of(WinWindowFromID(dlg, DID_OK)) & BS_DEFAULT);
    EXPECT_TRUE(style_of(WinWindowFromID(dlg, 102)) & ES_UNREADABLE);
    EXPECT_TRUE(style_of(name) & WS_VISIBLE);
    EXPECT_FALSE(style_of(WinWindowFromID(dlg, 107)) & WS_VISIBLE) << "hidden";

    // The inside area is 300 x 200; controls sit in it at their template positions.
    RECTL r;
    WinQueryWindowRect(dlg, &r);
    WinCalcFrameRect(dlg, &r, TRUE);
    EXPECT_EQ(r.xRight - r.xLeft, 300);
    EXPECT_EQ(r.yTop - r.yBottom, 200);
    SWP swp;
    WinQueryWindowPos(name, &swp);
    EXPECT_EQ((std::vector<LONG>{swp.x, swp.y, swp.cx, swp.cy}),
              (std::vector<LONG>{r.xLeft + 80, r.yBottom + 170, 200, 20}));

    // Centred on its owner.
    SWP d, o;
    WinQueryWindowPos(dlg, &d);
    WinQueryWindowPos(owner, &o);
    EXPECT_NEAR(d.x + d.cx / 2, o.x + o.cx / 2, 1);
    EXPECT_NEAR(d.y + d.cy / 2, o.y + o.cy / 2, 1);

    // WM_INITDLG is the procedure's first message: the first tab stop and the parameters.
    static const Msg kDialogLoaded[] = {
        {WM_INITDLG, sent},
    };
    EXPECT_SEQ(kDialogLoaded, dlg);
    EXPECT_EQ(seen_focus, name);
    EXPECT_EQ(seen_params, &params);
    EXPECT_EQ(WinQueryWindowULong(dlg, QWL_HWNDFOCUSSAVE), name);

    // Fonts are presentation parameters: the dialog's, which its controls inherit, and a
    // control's own.
    char font[32] = "";
    EXPECT_GT(WinQueryPresParam(name, PP_FONTNAMESIZE, 0, nullptr, sizeof font, font, 0), 0u);
    EXPECT_STREQ(font, "9.WarpSans");
    EXPECT_GT(WinQueryPresParam(WinWindowFromID(dlg, 102), PP_FONTNAMESIZE, 0, nullptr, sizeof font, font, 0), 0u);
    EXPECT_STREQ(font, "10.Helv");
    WinDestroyWindow(dlg);
}

TEST_F(PmDlg, PageDialogInsideAWindowIsShownWhereItsTemplateSays)
{
    HWND parent = make(HWND_DESKTOP, 1, WS_VISIBLE, 300, 200);
    HWND page = WinLoadDlg(parent, parent, nullptr, 0, 9102, nullptr);
    ASSERT_TRUE(page) << reports().text();
    EXPECT_EQ(WinQueryWindow(page, QW_PARENT), parent);
    EXPECT_TRUE(WinIsWindowVisible(page));
    EXPECT_FALSE(WinWindowFromID(page, FID_TITLEBAR));
    SWP swp;
    WinQueryWindowPos(page, &swp);
    EXPECT_EQ((std::vector<LONG>{swp.x, swp.y, swp.cx, swp.cy}), (std::vector<LONG>{5, 6, 120, 60}));
    WinQueryWindowPos(WinWindowFromID(page, 201), &swp);
    EXPECT_EQ((std::vector<LONG>{swp.x, swp.y}), (std::vector<LONG>{4, 4}));
    EXPECT_EQ(text_of(WinWindowFromID(page, 201)), "page");
}

TEST_F(PmDlg, MissingOrBrokenTemplatesAreRefusedAndReported)
{
    struct Case
    {
        ULONG id;
        ERRORID err;
        std::string says;
    };
    const Case cases[] = {
        {9199, PMERR_DLG_TEMPLATE_NOT_FOUND,
         "dialog 9199: no template dialogs/9199.dlg in the resource folder (" + kDialogs},
        {9190, PMERR_DLG_TEMPLATE_INVALID, "dialogs/9190.dlg:4: BS_DEFAULT is not a style of WC_STATIC"},
        {9191, PMERR_DLG_TEMPLATE_INVALID, "dialogs/9191.dlg:1: the file holds dialog 9192, not 9191"},
        {9193, PMERR_INVALID_CLASS, "dialog 9193, line 4: control 5 of class PmTestNoSuchClass cannot be made"},
    };
    for (const Case& c : cases)
    {
        reports().clear();
        EXPECT_EQ(WinLoadDlg(HWND_DESKTOP, 0, nullptr, 0, c.id, nullptr), 0u) << c.id;
        EXPECT_EQ(WinGetLastError(hab), c.err) << c.id;
        auto r = reports().all();
        ASSERT_EQ(r.size(), 1u) << c.id;
        EXPECT_EQ(r[0].first, "Dialog template");
        EXPECT_NE(r[0].second.find(c.says), std::string::npos) << r[0].second;
        EXPECT_EQ(WinDlgBox(HWND_DESKTOP, 0, nullptr, 0, c.id, nullptr), (ULONG)DID_ERROR);
        EXPECT_EQ(WinWindowFromID(HWND_DESKTOP, c.id), 0u) << "nothing is left of it";
    }
}

TEST_F(PmDlg, DialogBoxReturnsTheDismissResult)
{
    HWND owner = owner_frame();
    HWND dlg = 0;
    BOOL owner_enabled = TRUE;
    g_handler = [&](HWND h, ULONG msg, MPARAM, MPARAM, MRESULT*) {
        if (msg == WM_INITDLG)
            dlg = h;
        if (msg == WM_COMMAND)
            owner_enabled = WinIsWindowEnabled(owner);
        return false;
    };
    PmTestAnswerDlg(9101, DID_OK);
    EXPECT_EQ(WinDlgBox(HWND_DESKTOP, owner, TestDlgProc, 0, 9101, nullptr), (ULONG)DID_OK);
    EXPECT_FALSE(owner_enabled) << "the owner is disabled while the dialog runs";
    EXPECT_TRUE(WinIsWindowEnabled(owner));
    EXPECT_FALSE(WinIsWindow(hab, dlg)) << "WinDlgBox destroys the dialog";
    EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), owner);

    // Dismissed during WM_INITDLG: no loop, the result as given.
    rec().clear();
    g_handler = [&](HWND h, ULONG msg, MPARAM, MPARAM, MRESULT*) {
        if (msg == WM_INITDLG)
            WinDismissDlg(dlg = h, 42);
        return false;
    };
    EXPECT_EQ(WinDlgBox(HWND_DESKTOP, owner, TestDlgProc, 0, 9101, nullptr), 42u);
    EXPECT_EQ(rec().count(dlg, WM_COMMAND), 0u);

    // Dismissed while the loop waits for messages: by input work on its thread, or by another
    // thread, the loop ends at once.
    g_handler = nullptr;
    PmTestAnswerDlgFn(
        9101, [](HWND d, void*) { WinDismissDlg(d, 9); }, nullptr);
    EXPECT_EQ(WinDlgBox(HWND_DESKTOP, owner, TestDlgProc, 0, 9101, nullptr), 9u);
    static std::atomic<HWND> running{0};
    running = 0;
    PmTestAnswerDlgFn(
        9101, [](HWND d, void*) { running = d; }, nullptr);
    std::thread other([] {
        while (!running.load())
            DosSleep(1);
        DosSleep(20);
        WinDismissDlg(running.load(), 8);
    });
    EXPECT_EQ(WinDlgBox(HWND_DESKTOP, owner, TestDlgProc, 0, 9101, nullptr), 8u);
    other.join();
}

TEST_F(PmDlg, KeysMoveTheFocusAndPressButtons)
{
    std::vector<std::pair<ULONG, ULONG>> commands; // (id, source)
    g_handler = [&](HWND, ULONG msg, MPARAM mp1, MPARAM mp2, MRESULT*) {
        if (msg != WM_COMMAND)
            return false;
        commands.emplace_back(SHORT1FROMMP(mp1), SHORT1FROMMP(mp2));
        return true; // the dialog stays
    };
    HWND dlg = WinLoadDlg(HWND_DESKTOP, 0, TestDlgProc, 0, 9100, nullptr);
    ASSERT_TRUE(dlg);
    WinSetWindowPos(dlg, HWND_TOP, 0, 0, 0, 0, SWP_SHOW | SWP_ACTIVATE | SWP_ZORDER);
    auto focus_id = [] { return (ULONG)WinQueryWindowUShort(WinQueryFocus(HWND_DESKTOP), QWS_ID); };
    EXPECT_EQ(focus_id(), 101u) << "the first tab stop";
    struct Step
    {
        ULONG vk;
        ULONG fs;
        ULONG focus;
    };
    const Step steps[] = {
        {VK_TAB, 0, 102},
        {VK_TAB, 0, 104},
        {VK_DOWN, 0, 105}, // within the radio group
        {VK_DOWN, 0, 104}, // which wraps
        {VK_UP, 0, 105},
        {VK_TAB, 0, 106}, // the next tab stop after the group
        {VK_TAB, 0, DID_OK},
        {VK_TAB, 0, DID_CANCEL},
        {VK_TAB, 0, 101}, // round again
        {VK_BACKTAB, 0, DID_CANCEL},
        {VK_TAB, KC_SHIFT, DID_OK},
        {VK_RIGHT, 0, DID_CANCEL},
    };
    for (const Step& s : steps)
    {
        PmInputKey(0, 0, s.vk, s.fs);
        pump();
        EXPECT_EQ(focus_id(), s.focus) << "after key " << s.vk;
    }
    // Enter on a push button presses it; elsewhere it presses the default button. Esc cancels.
    PmInputKey(0, 0, VK_ENTER, 0);
    pump();
    WinSetFocus(HWND_DESKTOP, WinWindowFromID(dlg, 101));
    PmInputKey(0, 0, VK_NEWLINE, 0);
    PmInputKey(0, 0, VK_ESC, 0);
    pump();
    WinEnableControl(dlg, DID_OK, FALSE); // a disabled default button is not pressed
    PmInputKey(0, 0, VK_ENTER, 0);
    pump();
    EXPECT_EQ(commands,
              (std::vector<std::pair<ULONG, ULONG>>{
                  {DID_CANCEL, CMDSRC_PUSHBUTTON}, {DID_OK, CMDSRC_PUSHBUTTON}, {DID_CANCEL, CMDSRC_ACCELERATOR}}));
    WinDestroyWindow(dlg);
}

namespace {

struct Nested
{
    HWND outer = 0;
    HWND inner = 0;
    std::atomic<long> sent_answer{0};
    std::thread sender;
};
Nested* g_nested = nullptr;

} // namespace

TEST_F(PmDlg, NestedModalLoopsAnswerSendsAndEndInnerFirst)
{
    Nested n;
    g_nested = &n;
    // The outer dialog opens the inner one from its procedure; while the inner loop runs,
    // another thread's send to the outer dialog is answered.
    g_handler = [&](HWND h, ULONG msg, MPARAM, MPARAM, MRESULT* r) {
        if (msg == WM_INITDLG)
            (WinQueryWindowUShort(h, QWS_ID) == 9101 ? n.outer : n.inner) = h;
        if (h == n.outer && msg == WM_USER)
        {
            ULONG inner = WinDlgBox(HWND_DESKTOP, h, TestDlgProc, 0, 9103, nullptr);
            WinDismissDlg(h, 100 + inner);
            return true;
        }
        if (h == n.outer && msg == WM_USER + 1)
        {
            *r = MRFROMLONG(PlatThreadId() + 1000);
            return true;
        }
        return false;
    };
    PmTestAnswerDlgFn(
        9101, [](HWND dlg, void*) { WinPostMsg(dlg, WM_USER, nullptr, nullptr); }, nullptr);
    PmTestAnswerDlgFn(
        9103,
        [](HWND dlg, void*) {
            g_nested->sender = std::thread([dlg] {
                g_nested->sent_answer = LONGFROMMR(WinSendMsg(g_nested->outer, WM_USER + 1, nullptr, nullptr));
                WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
            });
        },
        nullptr);
    EXPECT_EQ(WinDlgBox(HWND_DESKTOP, 0, TestDlgProc, 0, 9101, nullptr), 101u);
    n.sender.join();
    g_nested = nullptr;
    EXPECT_EQ(n.sent_answer.load(), (long)PlatThreadId() + 1000) << "answered on the dialogs' thread";
    EXPECT_FALSE(WinIsWindow(hab, n.outer)) << "destroyed";
    EXPECT_FALSE(WinIsWindow(hab, n.inner));
}

namespace {

std::atomic<HWND> g_worker_dlg{0};

} // namespace

TEST_F(PmDlg, WorkerThreadModalDialogLeavesTheMainLoopRunning)
{
    HWND owner = owner_frame();
    HWND main_win = make();
    std::atomic<ULONG> result{0};
    std::atomic<TID> proc_tid{0};
    g_worker_dlg = 0;
    g_handler = [&](HWND, ULONG msg, MPARAM, MPARAM, MRESULT* r) {
        if (msg != WM_USER + 5)
            return false;
        proc_tid = PlatThreadId();
        *r = MRFROMLONG(55);
        return true;
    };
    // The worker's dialog stays up until the main thread answers it.
    PmTestAnswerDlgFn(
        9101, [](HWND dlg, void*) { g_worker_dlg = dlg; }, nullptr);
    std::thread worker([&] {
        HAB h = WinInitialize(0);
        HMQ q = WinCreateMsgQueue(h, 0);
        result = WinDlgBox(HWND_DESKTOP, owner, TestDlgProc, 0, 9101, nullptr);
        WinDestroyMsgQueue(q);
        WinTerminate(h);
    });
    ASSERT_TRUE(pump_until([] { return g_worker_dlg.load() != 0; })) << "the worker's dialog runs";
    HWND dlg = g_worker_dlg;
    // The main loop goes on: its posts and timers are handled, its owner frame was disabled for
    // the worker (a send the main loop answered).
    WinPostMsg(main_win, WM_USER + 1, nullptr, nullptr);
    WinStartTimer(hab, main_win, 7, 10);
    EXPECT_TRUE(pump_until([&] { return rec().count(main_win, WM_USER + 1) && rec().count(main_win, WM_TIMER); }));
    WinStopTimer(hab, main_win, 7);
    EXPECT_FALSE(WinIsWindowEnabled(owner));
    // A send from the main thread is answered by the worker's modal loop, on the worker.
    EXPECT_EQ(LONGFROMMR(WinSendMsg(dlg, WM_USER + 5, nullptr, nullptr)), 55);
    EXPECT_NE(proc_tid.load(), PlatThreadId());
    EXPECT_EQ(result.load(), 0u) << "still running";
    // The main thread presses OK; the result reaches the worker.
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
    EXPECT_TRUE(pump_until([&] { return result.load() != 0; }));
    worker.join();
    EXPECT_EQ(result.load(), (ULONG)DID_OK);
    EXPECT_TRUE(WinIsWindowEnabled(owner));
    EXPECT_FALSE(WinIsWindow(hab, dlg));
}

TEST_F(PmDlg, WorkerThreadMessageBoxIsAnsweredWithoutADisplay)
{
    HWND owner = owner_frame();
    std::atomic<ULONG> result{0};
    std::thread worker([&] {
        HAB h = WinInitialize(0);
        HMQ q = WinCreateMsgQueue(h, 0);
        result = WinMessageBox(HWND_DESKTOP, owner, "Disk almost full", "Insufficient Volume Space", 300,
                               MB_OKCANCEL | MB_DEFBUTTON2 | MB_WARNING | MB_MOVEABLE);
        WinDestroyMsgQueue(q);
        WinTerminate(h);
    });
    EXPECT_TRUE(pump_until([&] { return result.load() != 0; }));
    worker.join();
    EXPECT_EQ(result.load(), (ULONG)MBID_CANCEL);
    EXPECT_EQ(reports().text(), "Insufficient Volume Space: Disk almost full\n");
}

// ---------------------------------------------------------------------------------------------
// Message boxes

namespace {

struct BoxSeen
{
    std::string caption;
    ULONG id = 0;
    ULONG frame_style = 0;
    bool sysmenu = false;
    bool icon = false;
    std::string text;
    std::vector<ULONG> buttons;
    std::vector<std::string> labels;
    ULONG def = 0;
    bool visible = false;
    bool owner_enabled = true;
};
BoxSeen g_box;

// Looks at the running box and presses its default button.
void inspect_box(HWND box, void*)
{
    BoxSeen& s = g_box;
    s = BoxSeen{};
    s.caption = text_of(box);
    s.id = WinQueryWindowUShort(box, QWS_ID);
    s.frame_style = style_of(box);
    s.sysmenu = WinWindowFromID(box, FID_SYSMENU) != 0;
    s.icon = WinWindowFromID(box, PM_MB_ICON_ID) != 0;
    s.text = text_of(WinWindowFromID(box, PM_MB_TEXT_ID));
    for (HWND c : controls(box))
        if (class_of(c) == "#3")
        {
            s.buttons.push_back(WinQueryWindowUShort(c, QWS_ID));
            s.labels.push_back(text_of(c));
            if (style_of(c) & BS_DEFAULT)
                s.def = s.buttons.back();
        }
    s.visible = WinIsWindowVisible(box);
    HWND owner = WinQueryWindow(box, QW_OWNER);
    s.owner_enabled = owner && WinIsWindowEnabled(owner);
    pm_dlg_press(box, s.def);
}

} // namespace

TEST_F(PmDlg, MessageBoxButtonSetsAndDefaultButtons)
{
    HWND owner = owner_frame();
    struct Case
    {
        ULONG style;
        std::vector<ULONG> buttons;
        ULONG def;
    };
    const Case cases[] = {
        {MB_OK, {MBID_OK}, MBID_OK},
        {MB_OKCANCEL, {MBID_OK, MBID_CANCEL}, MBID_OK},
        {MB_OKCANCEL | MB_DEFBUTTON2, {MBID_OK, MBID_CANCEL}, MBID_CANCEL},
        {MB_YESNO | MB_DEFBUTTON2, {MBID_YES, MBID_NO}, MBID_NO},
        {MB_YESNO | MB_DEFBUTTON3, {MBID_YES, MBID_NO}, MBID_YES}, // no third button: the first
        {MB_YESNOCANCEL | MB_DEFBUTTON3, {MBID_YES, MBID_NO, MBID_CANCEL}, MBID_CANCEL},
        {MB_RETRYCANCEL, {MBID_RETRY, MBID_CANCEL}, MBID_RETRY},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, {MBID_ABORT, MBID_RETRY, MBID_IGNORE}, MBID_RETRY},
        {MB_CANCEL, {MBID_CANCEL}, MBID_CANCEL},
        {MB_ENTER, {MBID_ENTER}, MBID_ENTER},
    };
    for (const Case& c : cases)
    {
        // Without a display: the default button.
        EXPECT_EQ(WinMessageBox(HWND_DESKTOP, owner, "text", "Policy", 300, c.style), c.def) << c.style;
        // The box's window, as a display would show it; pressing its default button.
        PmTestAnswerDlgFn(300, inspect_box, nullptr);
        EXPECT_EQ(WinMessageBox(HWND_DESKTOP, owner, "text", "Look", 300, c.style | MB_ICONQUESTION), c.def);
        EXPECT_EQ(g_box.buttons, c.buttons) << c.style;
        EXPECT_EQ(g_box.def, c.def) << c.style;
        EXPECT_TRUE(g_box.visible);
        EXPECT_FALSE(g_box.owner_enabled);
    }
    EXPECT_TRUE(WinIsWindowEnabled(owner));

    PmTestAnswerDlgFn(0, inspect_box, nullptr);
    EXPECT_EQ(WinMessageBox(HWND_DESKTOP, owner, "Line one\nline two", "Caption", 301,
                            MB_YESNOCANCEL | MB_INFORMATION | MB_MOVEABLE | MB_SYSTEMMODAL),
              (ULONG)MBID_YES);
    EXPECT_EQ(g_box.caption, "Caption");
    EXPECT_EQ(g_box.id, 301u);
    EXPECT_EQ(g_box.text, "Line one\nline two");
    EXPECT_TRUE(g_box.icon);
    EXPECT_TRUE(g_box.sysmenu) << "MB_MOVEABLE";
    EXPECT_TRUE(g_box.frame_style & FS_SYSMODAL);
    EXPECT_EQ(g_box.labels, (Strings{"~Yes", "~No", "~Cancel"}));
    PmTestAnswerDlgFn(0, inspect_box, nullptr);
    EXPECT_EQ(WinMessageBox(HWND_DESKTOP, 0, nullptr, nullptr, 300, MB_OK), (ULONG)MBID_OK);
    EXPECT_EQ(g_box.caption, "Error");
    EXPECT_FALSE(g_box.icon);
    EXPECT_FALSE(g_box.sysmenu);
    EXPECT_FALSE(g_box.frame_style & FS_SYSMODAL);
}

namespace {

// A screen whose texts have 8 pixels a character and 20 a line, broken at whole characters.
void eight_by_twenty(const char*, const char* text, LONG wrap, LONG* cx, LONG* cy)
{
    LONG per = wrap > 0 ? std::max(1L, wrap / 8) : 1L << 20, lines = 0, widest = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
    {
        LONG n = (LONG)line.size();
        lines += std::max(1L, (n + per - 1) / per);
        widest = std::max(widest, std::min(n, per) * 8);
    }
    *cx = widest;
    *cy = std::max(1L, lines) * 20;
}

struct BoxSize
{
    SWP box{}, text{};
};

void measure_box(HWND box, void* ctx)
{
    auto* b = static_cast<BoxSize*>(ctx);
    WinQueryWindowPos(box, &b->box);
    WinQueryWindowPos(WinWindowFromID(box, PM_MB_TEXT_ID), &b->text);
    pm_dlg_press(box, MBID_OK);
}

} // namespace

// The box is as wide as its longest line up to a limit, where its text wraps, and as high as
// the text's lines in the screen's metrics; a text higher than the work area leaves a box that
// fits into it.
TEST_F(PmDlg, MessageBoxGrowsToHoldItsText)
{
    RECTL work = {0, 0, 1024, 768};
    PmSetWorkArea(&work);
    PmSetTextMeasure(eight_by_twenty);
    BoxSize small, wide, tall;
    PmTestAnswerDlgFn(300, measure_box, &small);
    WinMessageBox(HWND_DESKTOP, 0, "Four", "Size", 300, MB_OK);
    PmTestAnswerDlgFn(300, measure_box, &wide);
    WinMessageBox(HWND_DESKTOP, 0, (std::string(100, 'a') + "\n" + std::string(10, 'b')).c_str(), "Size", 300,
                  MB_OK | MB_ICONQUESTION);
    std::string many;
    for (int i = 0; i < 60; i++)
        many += "line\n";
    PmTestAnswerDlgFn(300, measure_box, &tall);
    WinMessageBox(HWND_DESKTOP, 0, many.c_str(), "Size", 300, MB_OK);
    PmSetTextMeasure(nullptr);
    PmSetWorkArea(nullptr);

    EXPECT_GE(small.text.cx, 4 * 8);
    EXPECT_EQ(small.text.cy, 20);
    EXPECT_GE(wide.text.cx, 52 * 8); // wrapped at about 420 pixels: 52 characters a line
    EXPECT_LE(wide.text.cx, 440);
    EXPECT_EQ(wide.text.cy, 3 * 20);
    EXPECT_GT(wide.box.cy, small.box.cy + 2 * 20 - 1);
    EXPECT_LE(tall.box.cy, work.yTop - work.yBottom);
    EXPECT_GE(tall.box.y, work.yBottom);
    EXPECT_LE(tall.box.y + tall.box.cy, work.yTop);
    EXPECT_LT(tall.text.cy, 60 * 20);
}

namespace {

// Closes the box (WM_CLOSE, as its close button does), then, if it is still there, presses the
// button in ctx.
void close_then(HWND box, void* ctx)
{
    WinPostMsg(box, WM_CLOSE, nullptr, nullptr);
    WinPostMsg(box, WM_COMMAND, MPFROMSHORT((USHORT)(uintptr_t)ctx), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
}

} // namespace

TEST_F(PmDlg, MessageBoxScriptedAnswersCloseAndErrors)
{
    // Scripted answers are taken once, in order, by the first box they match.
    PmTestAnswerBox("Title A", MBID_NO);
    PmTestAnswerBox(nullptr, MBID_CANCEL);
    EXPECT_EQ(WinMessageBox(HWND_DESKTOP, 0, "b", "Title B", 300, MB_YESNOCANCEL), (ULONG)MBID_CANCEL);
    EXPECT_EQ(WinMessageBox(HWND_DESKTOP, 0, "a", "Title A", 300, MB_YESNOCANCEL), (ULONG)MBID_NO);
    EXPECT_EQ(WinMessageBox(HWND_DESKTOP, 0, "a", "Title A", 300, MB_YESNOCANCEL), (ULONG)MBID_YES) << "the policy";
    // An answer the box has no button for leaves its default.
    PmTestAnswerBox("Title C", MBID_RETRY);
    EXPECT_EQ(WinMessageBox(HWND_DESKTOP, 0, "c", "Title C", 300, MB_OKCANCEL | MB_DEFBUTTON2), (ULONG)MBID_CANCEL);
    EXPECT_EQ(reports().all().size(), 5u) << reports().text();

    // Closing: Cancel when there is one, the only button, refused otherwise.
    struct Case
    {
        ULONG style;
        ULONG then;
        ULONG result;
    };
    const Case cases[] = {
        {MB_OKCANCEL, MBID_OK, MBID_CANCEL},
        {MB_OK, MBID_OK, MBID_OK},
        {MB_ENTER, MBID_ENTER, MBID_ENTER},
        {MB_YESNO, MBID_NO, MBID_NO},
        {MB_ABORTRETRYIGNORE, MBID_IGNORE, MBID_IGNORE},
    };
    for (const Case& c : cases)
    {
        PmTestAnswerDlgFn(300, close_then, (void*)(uintptr_t)c.then);
        EXPECT_EQ(WinMessageBox(HWND_DESKTOP, 0, "t", "Close", 300, c.style), c.result) << c.style;
    }

    // Errors: a thread without a message queue, a style that does not exist. What they would
    // have said still reaches the log.
    reports().clear();
    ULONG r = 0;
    std::thread([&] { r = WinMessageBox(HWND_DESKTOP, 0, "from nowhere", "No Queue", 300, MB_OK); }).join();
    EXPECT_EQ(r, (ULONG)MBID_ERROR);
    EXPECT_EQ(WinMessageBox(HWND_DESKTOP, 0, "bad", "Bad Style", 300, 0x000F), (ULONG)MBID_ERROR);
    EXPECT_EQ(WinGetLastError(hab), PMERR_INVALID_PARAMETER);
    EXPECT_EQ(reports().text(), "No Queue: from nowhere\nBad Style: bad\n");
}

// ---------------------------------------------------------------------------------------------
// Without a display

TEST_F(PmDlg, HeadlessDialogIsCancelledAndItsTextsReported)
{
    g_handler = [&](HWND h, ULONG msg, MPARAM, MPARAM, MRESULT*) {
        if (msg == WM_INITDLG)
        {
            WinSetDlgItemText(h, 101, "Jane");
            WinSetDlgItemText(h, 102, "secret");
        }
        return false;
    };
    testing::internal::CaptureStderr();
    ULONG r = WinDlgBox(HWND_DESKTOP, 0, TestDlgProc, 0, 9100, nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, (ULONG)DID_CANCEL);
    // Labels and fields, never the password field nor the push buttons.
    auto rep = reports().all();
    ASSERT_EQ(rep.size(), 1u);
    EXPECT_EQ(rep[0].first, "Test Form");
    EXPECT_EQ(rep[0].second, "Name: | Jane | Password: | First | Second");
    EXPECT_NE(err.find(": Test Form: Name: | Jane"), std::string::npos) << err;
    EXPECT_EQ(err.find("secret"), std::string::npos);
    // It was cancelled as by Esc.
    bool esc = false;
    for (const Rec& m : rec().all())
        esc |= m.msg == WM_COMMAND && SHORT1FROMMP(m.mp1) == DID_CANCEL && SHORT1FROMMP(m.mp2) == CMDSRC_ACCELERATOR;
    EXPECT_TRUE(esc);
}

TEST_F(PmDlg, HeadlessDialogThatKeepsItselfOpenIsDismissed)
{
    // A procedure that ignores every command: the guard ends the dialog, cancelled.
    g_handler = [](HWND, ULONG msg, MPARAM, MPARAM, MRESULT*) { return msg == WM_COMMAND || msg == WM_CLOSE; };
    EXPECT_EQ(WinDlgBox(HWND_DESKTOP, 0, TestDlgProc, 0, 9101, nullptr), (ULONG)DID_CANCEL);
    EXPECT_NE(reports().text().find("Question: did not end on its answer: dismissed with 2"), std::string::npos)
        << reports().text();
    // A button answer the procedure refuses (a check fails) is not taken for the button either.
    PmTestAnswerDlg(9101, DID_OK);
    EXPECT_EQ(WinDlgBox(HWND_DESKTOP, 0, TestDlgProc, 0, 9101, nullptr), (ULONG)DID_CANCEL);

    // A procedure that asks a question before it lets the dialog go: the nested box is answered
    // too, and the guard waits for it.
    reports().clear();
    g_handler = [](HWND h, ULONG msg, MPARAM mp1, MPARAM, MRESULT*) {
        if (msg != WM_COMMAND)
            return false;
        if (SHORT1FROMMP(mp1) == DID_CANCEL &&
            WinMessageBox(HWND_DESKTOP, h, "Discard the changes?", "Leave", 300, MB_YESNO) == MBID_YES)
            WinDismissDlg(h, 77);
        return true;
    };
    EXPECT_EQ(WinDlgBox(HWND_DESKTOP, 0, TestDlgProc, 0, 9101, nullptr), 77u);
    EXPECT_EQ(reports().text(), "Question: Go on?\nLeave: Discard the changes?\n");
}

TEST_F(PmDlg, WithADisplayTheDialogWaitsForTheUser)
{
    const char* old = getenv("DISPLAY");
    std::string old_display = old ? old : "";
    setenv("DISPLAY", ":99", 1);
    PmSetHeadless(FALSE);
    EXPECT_FALSE(PmIsHeadless());
    std::atomic<HWND> dlg{0};
    g_handler = [&](HWND h, ULONG msg, MPARAM, MPARAM, MRESULT*) {
        if (msg == WM_INITDLG)
            dlg = h;
        return false;
    };
    std::atomic<bool> still_running{false};
    std::thread user([&] {
        while (!dlg.load())
            DosSleep(1);
        DosSleep(100);
        still_running = WinIsWindowVisible(dlg.load()) != FALSE;
        WinPostMsg(dlg.load(), WM_COMMAND, MPFROMSHORT(DID_OK), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
    });
    ULONG r = WinDlgBox(HWND_DESKTOP, 0, TestDlgProc, 0, 9101, nullptr);
    user.join();
    PmSetHeadless(TRUE);
    if (old)
        setenv("DISPLAY", old_display.c_str(), 1);
    else
        unsetenv("DISPLAY");
    EXPECT_EQ(r, (ULONG)DID_OK);
    EXPECT_TRUE(still_running.load()) << "no policy answer with a display";
    EXPECT_TRUE(reports().all().empty()) << reports().text();
}

// A dialog that waits for a person ends at once when its thread is asked to end: the modal
// loop returns DID_ERROR and the dialog is gone.
TEST_F(PmDlg, DialogOfAThreadAskedToEndCloses)
{
    const char* old = getenv("DISPLAY");
    std::string old_display = old ? old : "";
    setenv("DISPLAY", ":99", 1);
    PmSetHeadless(FALSE);
    static std::atomic<HWND> dlg;
    static std::atomic<ULONG> result;
    dlg = 0;
    result = 0;
    g_handler = [&](HWND h, ULONG msg, MPARAM, MPARAM, MRESULT*) {
        if (msg == WM_INITDLG)
            dlg = h;
        return false;
    };
    int tid = PlatBeginThread(
        [](void*) {
            HAB h = WinInitialize(0);
            HMQ q = WinCreateMsgQueue(h, 0);
            result = WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, TestDlgProc, 0, 9101, nullptr);
            WinDestroyMsgQueue(q);
            WinTerminate(h);
        },
        65536, nullptr);
    ASSERT_GT(tid, 0);
    EXPECT_TRUE(pump_until([&] { return dlg.load() && WinIsWindowVisible(dlg.load()); }));
    DosSleep(50);
    EXPECT_EQ(result.load(), 0u) << "still waiting";
    EXPECT_EQ(DosKillThread((TID)tid), NO_ERROR);
    TID t = (TID)tid;
    APIRET waited = DosWaitThread(&t, DCWW_WAIT);
    // A thread that has already ended is no longer known.
    EXPECT_TRUE(waited == NO_ERROR || waited == ERROR_INVALID_THREADID) << waited;
    PmSetHeadless(TRUE);
    if (old)
        setenv("DISPLAY", old_display.c_str(), 1);
    else
        unsetenv("DISPLAY");
    EXPECT_EQ(result.load(), (ULONG)DID_ERROR);
    EXPECT_FALSE(WinIsWindow(hab, dlg.load()));
}

TEST(PmDlgHeadless, SwitchAndDisplayVariables)
{
    std::string saved[2];
    bool had[2];
    const char* names[2] = {"DISPLAY", "WAYLAND_DISPLAY"};
    for (int i = 0; i < 2; i++)
    {
        const char* v = getenv(names[i]);
        had[i] = v != nullptr;
        saved[i] = v ? v : "";
    }
    struct Case
    {
        BOOL sw;
        const char* display;
        const char* wayland;
        BOOL headless;
    };
    const Case cases[] = {
        {TRUE, ":0", "wayland-0", TRUE}, {FALSE, ":0", nullptr, FALSE}, {FALSE, nullptr, "wayland-0", FALSE},
        {FALSE, nullptr, nullptr, TRUE}, {FALSE, "", "", TRUE},
    };
    for (const Case& c : cases)
    {
        for (int i = 0; i < 2; i++)
        {
            const char* v = i ? c.wayland : c.display;
            if (v)
                setenv(names[i], v, 1);
            else
                unsetenv(names[i]);
        }
        PmSetHeadless(c.sw);
        EXPECT_EQ(PmIsHeadless(), c.headless)
            << c.sw << " " << (c.display ? c.display : "-") << " " << (c.wayland ? c.wayland : "-");
    }
    PmSetHeadless(TRUE);
    for (int i = 0; i < 2; i++)
        if (had[i])
            setenv(names[i], saved[i].c_str(), 1);
        else
            unsetenv(names[i]);
}

// ---------------------------------------------------------------------------------------------
// The file dialog

namespace {

FILEDLG file_dlg(ULONG fl, const char* title, const char* start)
{
    FILEDLG fd;
    memset(&fd, 0, sizeof fd);
    fd.cbSize = sizeof fd;
    fd.fl = fl;
    fd.pszTitle = const_cast<PSZ>(title);
    snprintf(fd.szFullFile, sizeof fd.szFullFile, "%s", start);
    return fd;
}

void choose_via_display(HWND dlg, void* path)
{
    EXPECT_TRUE(PmInputFileDlg(dlg, static_cast<const char*>(path)));
}

} // namespace

TEST_F(PmDlg, FileDialogIsCancelledWithoutADisplay)
{
    HWND owner = owner_frame();
    FILEDLG fd = file_dlg(FDS_OPEN_DIALOG | FDS_CENTER, "Select File To Attach", "/home/u/mail/");
    EXPECT_TRUE(WinFileDlg(HWND_DESKTOP, owner, &fd));
    EXPECT_EQ(fd.lReturn, DID_CANCEL);
    EXPECT_EQ(fd.lSRC, FDS_SUCCESSFUL);
    EXPECT_STREQ(fd.szFullFile, "/home/u/mail/") << "unchanged";
    EXPECT_EQ(reports().text(), "Select File To Attach: file dialog: /home/u/mail/\n");
    EXPECT_TRUE(WinIsWindowEnabled(owner));
}

TEST_F(PmDlg, FileDialogChoices)
{
    std::error_code ec;
    std::string cwd = std::filesystem::current_path(ec).string();
    struct Case
    {
        ULONG fl;
        const char* start;
        const char* answer; // nullptr: cancel
        LONG lReturn;
        std::string result;
    };
    const Case cases[] = {
        {FDS_OPEN_DIALOG, "/a/b/", "name.txt", DID_OK, "/a/b/name.txt"},
        {FDS_SAVEAS_DIALOG, "/a/b/old.txt", "/c/d.txt", DID_OK, "/c/d.txt"},
        {FDS_SAVEAS_DIALOG, "/a/b/old.txt", "../e.txt", DID_OK, "/a/e.txt"},
        {FDS_OPEN_DIALOG, "", "f.txt", DID_OK, cwd + "/f.txt"},
        {FDS_OPEN_DIALOG, "/a/b/", nullptr, DID_CANCEL, "/a/b/"},
        {FDS_OPEN_DIALOG, "/a/b/", "", DID_CANCEL, "/a/b/"},    // no name: stays, then is ended
        {FDS_OPEN_DIALOG, "/a/b/", "/x/", DID_CANCEL, "/a/b/"}, // a folder is no file
    };
    for (const Case& c : cases)
    {
        PmTestAnswerFileDlg("Pick", c.answer);
        FILEDLG fd = file_dlg(c.fl, "Pick", c.start);
        EXPECT_TRUE(WinFileDlg(HWND_DESKTOP, 0, &fd));
        EXPECT_EQ(fd.lReturn, c.lReturn) << (c.answer ? c.answer : "(cancel)");
        EXPECT_EQ(fd.szFullFile, c.result);
    }
    // The display's choice comes in through PmInputFileDlg; the dialog is a model window.
    static char chosen[] = "/q/r.txt";
    PmTestAnswerDlgFn(DID_FILE_DIALOG, choose_via_display, chosen);
    FILEDLG fd = file_dlg(FDS_SAVEAS_DIALOG, nullptr, "x");
    EXPECT_TRUE(WinFileDlg(HWND_DESKTOP, 0, &fd));
    EXPECT_EQ(fd.lReturn, DID_OK);
    EXPECT_STREQ(fd.szFullFile, "/q/r.txt");
    HWND plain = make();
    EXPECT_FALSE(PmInputFileDlg(plain, "/x")) << "no file dialog";

    // A path that does not fit the record: nothing chosen.
    std::string longer = "/" + std::string(CCHMAXPATH + 10, 'p');
    PmTestAnswerFileDlg(nullptr, longer.c_str());
    fd = file_dlg(FDS_OPEN_DIALOG, "Long", "/a/");
    EXPECT_TRUE(WinFileDlg(HWND_DESKTOP, 0, &fd));
    EXPECT_EQ(fd.lReturn, DID_CANCEL);
    EXPECT_EQ(fd.lSRC, FDS_ERR_PATH_TOO_LONG);
    EXPECT_STREQ(fd.szFullFile, "/a/");

    // Records it cannot run with.
    fd = file_dlg(FDS_OPEN_DIALOG | FDS_SAVEAS_DIALOG, "t", "");
    EXPECT_EQ(WinFileDlg(HWND_DESKTOP, 0, &fd), 0u);
    EXPECT_EQ(fd.lSRC, FDS_ERR_INVALID_PARM);
    fd = file_dlg(FDS_OPEN_DIALOG, "t", "");
    fd.cbSize = 12;
    EXPECT_EQ(WinFileDlg(HWND_DESKTOP, 0, &fd), 0u);
    EXPECT_EQ(fd.lSRC, FDS_ERR_INVALID_PARM);
    EXPECT_EQ(WinFileDlg(HWND_DESKTOP, 0, nullptr), 0u);
}
