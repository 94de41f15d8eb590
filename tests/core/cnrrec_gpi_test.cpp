// Window helpers that draw and measure: bitmap buttons in their states, controls sized to their
// texts, the average character width and the screen's text lines, on real font metrics.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "core/cnrrec.h"
#include "logged_store.h"
#include "platform/gpi/gpi.h"
#include "platform/pm/pm.h"
#include "platform/uni/uni.h"
#include "tests/platform/pm_tree_check.h"

namespace {

// Hands messages straight to the default procedure. The dialog and the button window share this
// class, so their text and presentation parameters are what the default handling keeps.
MRESULT EXPENTRY plain_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

class CnrRecGpiTest : public LoggedStoreTest
{
protected:
    HAB hab = 0;
    HMQ hmq = 0;
    HWND dialog = 0;
    // Started before the first window is created and asked for leaks after WinTerminate, so it
    // spans the whole life of the dialog and its controls.
    pmtest::WindowTreeGuard window_tree;

    void SetUp() override
    {
        LoggedStoreTest::SetUp();
        window_tree.start();
        hab = WinInitialize(0);
        hmq = WinCreateMsgQueue(hab, 0);
        WinRegisterClass(hab, "CnrRecGpiPlain", plain_proc, 0, 0);
        dialog = WinCreateWindow(HWND_DESKTOP, "CnrRecGpiPlain", "", 0, 0, 0, 300, 200, 0, HWND_TOP, 1, nullptr,
                                 nullptr);
        ASSERT_TRUE(dialog);
        // The labels get no font of their own, so the widths expected below hold only if measuring
        // picks up this font from the dialog.
        set_font(dialog, "10.System VIO");
    }
    // The order matters: the tree is checked while the dialog still exists, and leaks are counted
    // only once the dialog, the queue and the anchor block are gone. Destroying the dialog takes
    // its child windows along, so tests may leave their labels in place.
    void TearDown() override
    {
        window_tree.expect_consistent("the end of the test");
        WinDestroyWindow(dialog);
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
        window_tree.expect_no_leaks();
        LoggedStoreTest::TearDown();
    }

    static void set_font(HWND w, const char* font)
    {
        // The length passed includes the terminating zero, which is part of a string presentation
        // parameter.
        ASSERT_TRUE(WinSetPresParam(w, PP_FONTNAMESIZE, (ULONG)strlen(font) + 1, (PVOID)font));
    }
    HWND add_static(ULONG id, const std::string& text, LONG x, LONG y, LONG cx, LONG cy)
    {
        return WinCreateWindow(dialog, WC_STATIC, text.c_str(), SS_TEXT, x, y, cx, cy, dialog, HWND_TOP, id,
                               nullptr, nullptr);
    }
    // The text box of a text in a font, measured on a memory space.
    static void reference_box(const char* font, const std::string& text, LONG* width, LONG* height)
    {
        HPS ps = GpiCreatePS(0, 0, nullptr, PU_PELS);
        ASSERT_TRUE(PmGpiSetFontName(ps, font));
        POINTL box[TXTBOX_COUNT] = {};
        ASSERT_TRUE(GpiQueryTextBox(ps, (LONG)text.size(), text.data(), TXTBOX_COUNT, box));
        *width = box[TXTBOX_BOTTOMRIGHT].x - box[TXTBOX_BOTTOMLEFT].x;
        *height = box[TXTBOX_TOPLEFT].y - box[TXTBOX_BOTTOMLEFT].y;
        GpiDestroyPS(ps);
    }
};

TEST_F(CnrRecGpiTest, BitmapButtonStatesOnTheBackground)
{
    std::filesystem::create_directories(store / "res" / "bitmaps");
    // A picture of one flat colour lets a single pel tell which bitmap was drawn, also after
    // stretching.
    auto save = [&](ULONG id, QRgb colour) {
        QImage img(8, 8, QImage::Format_RGB32);
        img.fill(colour);
        ASSERT_TRUE(img.save(QString::fromStdString((store / "res" / "bitmaps" / (std::to_string(id) + ".png")))));
    };
    save(700, qRgb(255, 0, 0));
    save(701, qRgb(0, 255, 0));
    // Points the resource lookup at the temporary store. The files must lie in its "bitmaps"
    // subfolder and be named by their id.
    setenv("CORVEL_RESOURCE_DIR", (store / "res").c_str(), 1);

    HWND button = WinCreateWindow(dialog, "CnrRecGpiPlain", "", 0, 0, 0, 20, 16, dialog, HWND_TOP, 2, nullptr,
                                  nullptr);
    ASSERT_TRUE(button);
    // The memory space is exactly as big as the button, so pel (19, 15) is its top right corner.
    SIZEL sz{20, 16};
    HPS ps = GpiCreatePS(0, 0, &sz, PU_PELS);
    auto pel = [&](LONG x, LONG y) {
        POINTL p{x, y};
        return GpiQueryPel(ps, &p);
    };
    // Black is neither a bitmap colour nor the background, so a pel that the button code leaves
    // unpainted shows up in the comparisons.
    auto blacken = [&] {
        RECTL all{0, 0, 20, 16};
        WinFillRect(ps, &all, CLR_BLACK);
    };
    const LONG back = 0xFFFFFF; // a memory space's background
    USERBUTTON ub{button, ps, 0, 0};

    struct Case
    {
        ULONG state;
        LONG size;
        LONG colour; // of the bitmap drawn
    };
    // The pressed state takes the bitmap whose id is one higher, hence green from 701 although 700
    // is asked for. Size 12 stretches the 8 by 8 picture: pel (11, 11) is still red, (12, 0) is
    // background.
    const Case cases[] = {{0, 8, 0xFF0000}, {BDS_HILITED, 8, 0x00FF00}, {0, 12, 0xFF0000}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.state);
        blacken();
        ub.fsState = c.state;
        EXPECT_EQ(UtilsDrawBitmapButton(700, &ub, c.size), 1);
        EXPECT_EQ(pel(0, 0), c.colour) << "at the lower left corner";
        EXPECT_EQ(pel(c.size - 1, c.size - 1), c.colour);
        EXPECT_EQ(pel(c.size, 0), back);
        EXPECT_EQ(pel(0, c.size), back);
        EXPECT_EQ(pel(19, 15), back) << "the whole button gets the background";
    }

    // Disabled: every second pel pale grey, rows shifted by one, over bitmap and background.
    blacken();
    ub.fsState = BDS_DISABLED;
    ASSERT_EQ(UtilsDrawBitmapButton(700, &ub, 8), 1);
    // Asked from the same presentation space, so the comparison uses the RGB value that this space
    // gives the colour index.
    const LONG pale = GpiQueryRGBColor(ps, 0, CLR_PALEGRAY);
    for (LONG y = 0; y < 16; y++)
        for (LONG x = 0; x < 20; x++)
        {
            // Pel (0, 0) has the even sum 0 and is pale, (1, 0) stays red. Outside the bitmap (8,
            // 0) is pale and (8, 1), with sum 9, keeps the background.
            LONG under = (x < 8 && y < 8) ? 0xFF0000 : back;
            ASSERT_EQ(pel(x, y), (x + y) % 2 == 0 ? pale : under) << x << "," << y;
        }

    // No such bitmap: 0, the background still painted; no paint data: 0.
    blacken();
    ub.fsState = 0;
    EXPECT_EQ(UtilsDrawBitmapButton(799, &ub, 8), 0);
    // The button still has the empty text it was created with, so there is nothing to draw in
    // place of the missing bitmap.
    EXPECT_EQ(pel(0, 0), back);
    // ... and a button with a text shows it instead, one pel down and right while pressed.
    ASSERT_TRUE(WinSetWindowText(button, "Fe"));
    // Counts the pels that differ from the background and finds the leftmost column and topmost
    // row among them. y grows upwards, so the top is the largest y. The start values 20 and -1 lie
    // outside the button, and the first inked pel replaces both.
    auto inked = [&](LONG* left, LONG* top) {
        int n = 0;
        *left = 20, *top = -1;
        for (LONG y = 0; y < 16; y++)
            for (LONG x = 0; x < 20; x++)
                if (pel(x, y) != back)
                {
                    n++;
                    *left = std::min(*left, x);
                    *top = std::max(*top, y);
                }
        return n;
    };
    LONG left = 0, top = 0, pressed_left = 0, pressed_top = 0;
    blacken();
    EXPECT_EQ(UtilsDrawBitmapButton(799, &ub, 8), 0);
    EXPECT_GT(inked(&left, &top), 0) << "no text drawn";
    blacken();
    ub.fsState = BDS_HILITED;
    EXPECT_EQ(UtilsDrawBitmapButton(799, &ub, 8), 0);
    EXPECT_GT(inked(&pressed_left, &pressed_top), 0);
    EXPECT_EQ(pressed_left, left + 1);
    // One pel down means a smaller y. Comparing the edges of the two drawings keeps the test
    // independent of where the font places its glyphs.
    EXPECT_EQ(pressed_top, top - 1);
    EXPECT_EQ(UtilsDrawBitmapButton(700, nullptr, 8), 0);
    // A structure without a presentation space is refused in the same way as a null pointer.
    USERBUTTON no_ps{button, 0, 0, 0};
    EXPECT_EQ(UtilsDrawBitmapButton(700, &no_ps, 8), 0);
    GpiDestroyPS(ps);
    // The environment belongs to the process, so the variable would otherwise reach the tests that
    // run later.
    unsetenv("CORVEL_RESOURCE_DIR");
}

TEST_F(CnrRecGpiTest, ControlsAreMeasuredAndSizedToTheirTextInTheDialogsFont)
{
    // Deliberately narrower than its text, so that fitting the control to the text has to change
    // the width.
    HWND label = add_static(10, "Hello World", 5, 7, 30, 14);
    ASSERT_TRUE(label);
    LONG w, h;
    reference_box("10.System VIO", "Hello World", &w, &h);
    ASSERT_GT(w, 30);

    SWP pos{};
    POINTL box[UTILS_TEXT_BOX_POINTS];
    EXPECT_EQ(UtilsGetWidgetSize(dialog, &pos, box, 10), label);
    EXPECT_EQ(pos.x, 5);
    EXPECT_EQ(pos.y, 7);
    EXPECT_EQ(pos.cx, 30);
    EXPECT_EQ(pos.cy, 14);
    // The box describes the text and not the window: the control is 30 wide while its text needs
    // w.
    EXPECT_EQ(box[TXTBOX_BOTTOMRIGHT].x - box[TXTBOX_BOTTOMLEFT].x, w);

    // Start values that no measurement gives, so an output left unwritten fails the comparison.
    LONG tw = -1, th = -1;
    EXPECT_EQ(UtilsGetWidgetTextSize(dialog, 10, &tw, &th), label);
    EXPECT_EQ(tw, w);
    EXPECT_EQ(th, h);

    // The return value is the new width, the text width plus a margin of 21: a text 88 wide would
    // give 109.
    EXPECT_EQ(UtilsSizeWidgetToText(dialog, 10), w + 21);
    SWP now{};
    WinQueryWindowPos(label, &now);
    EXPECT_EQ(now.cx, w + 21);
    EXPECT_EQ(now.cy, 14) << "the height is kept";
    EXPECT_EQ(now.x, 5);
    EXPECT_EQ(now.y, 7);
    // Here the caller supplies the measurements and the margin. pos and box still hold what
    // UtilsGetWidgetSize returned above, so that call has to come first.
    EXPECT_EQ(UtilsSizeWidget(label, &pos, box, 4), w + 4);
    EXPECT_EQ(UtilsSizeWidget(label, nullptr, box, 4), 0);

    // A missing control: 0, sizes 0, nothing changed.
    EXPECT_EQ(UtilsGetWidgetSize(dialog, &pos, box, 99), 0u);
    // tw and th still hold the size of the label's text, so the zeros below prove that a failed
    // lookup clears them.
    EXPECT_EQ(UtilsGetWidgetTextSize(dialog, 99, &tw, &th), 0u);
    EXPECT_EQ(tw, 0);
    EXPECT_EQ(th, 0);
    EXPECT_EQ(UtilsSizeWidgetToText(dialog, 99), 0);
    EXPECT_EQ(UtilsSizeWidgetToText(0, 10), 0);
    EXPECT_EQ(UtilsGetWidgetSize(0, &pos, box, 10), 0u);
}

TEST_F(CnrRecGpiTest, OnlyTheFirst256CharactersAreMeasured)
{
    struct Case
    {
        ULONG code_page;
        const char* ch;
    };
    // The limit counts characters and not bytes. In the second case a character takes two bytes,
    // so 300 of them are 600 bytes, and a cut after 256 bytes would measure just 128. Under code
    // page 850 the single byte 0x82 is a whole character.
    const Case cases[] = {{1208, "x"}, {1208, "\xC3\xA9"}, {850, "\x82"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code_page);
        // Must precede both the creation of the label and the reference measurement, so that the
        // two read the bytes under the same code page.
        ASSERT_EQ(PlatSetProcessCodePage(c.code_page), 0);
        std::string all, first;
        for (int i = 0; i < 300; i++)
            all += c.ch;
        for (int i = 0; i < 256; i++)
            first += c.ch;
        HWND label = add_static(11, all, 0, 0, 10, 10);
        LONG w, h, tw = 0, th = 0;
        reference_box("10.System VIO", first, &w, &h);
        EXPECT_EQ(UtilsGetWidgetTextSize(dialog, 11, &tw, &th), label);
        EXPECT_EQ(tw, w);
        // The next round uses id 11 again, and a label left behind could be found in its place.
        WinDestroyWindow(label);
    }
    // The code page applies to the process and outlives this test.
    PlatSetProcessCodePage(0);
}

TEST_F(CnrRecGpiTest, AverageCharWidthFollowsTheWindowsFont)
{
    HPS ps = GpiCreatePS(0, 0, nullptr, PU_PELS);
    FONTMETRICS vio{}, helv{};
    PmGpiSetFontName(ps, "10.System VIO");
    GpiQueryFontMetrics(ps, sizeof vio, &vio);
    PmGpiSetFontName(ps, "24.Helv");
    GpiQueryFontMetrics(ps, sizeof helv, &helv);
    GpiDestroyPS(ps);
    // If both fonts had the same average width, the second check below could pass with the old
    // font still in use.
    ASSERT_NE(vio.lAveCharWidth, helv.lAveCharWidth);

    EXPECT_EQ(OSWinAverageCharWidth(dialog), vio.lAveCharWidth);
    // The same window gets another font between two calls, so a width remembered from the first
    // call would fail.
    set_font(dialog, "24.Helv");
    EXPECT_EQ(OSWinAverageCharWidth(dialog), helv.lAveCharWidth);

    EXPECT_EQ(OSWinAverageCharWidth(0), 6);
    // A handle that names no window ends in the same fallback width of 6 as a null one.
    EXPECT_EQ(OSWinAverageCharWidth(0x7654321), 6);
    EXPECT_NE(log_text().find("-F-OSWinAverageCharWidth: No presentation space for hwnd\n"), std::string::npos);
}

TEST_F(CnrRecGpiTest, ScreenTextLinesFillThreeQuartersOfTheScreen)
{
    LONG w, h;
    // The expected line height. The screen heights below are multiples of it, so the line counts
    // do not depend on the font's real size.
    reference_box("10.System VIO", "Test Text", &w, &h);
    ASSERT_GT(h, 0);
    // The tests change a system value that lasts beyond this test, so the old height is kept and
    // put back after the loop.
    const LONG old_cy = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
    struct Case
    {
        LONG screen;
        LONG lines;
    };
    // 48 lines of screen give 36; whole lines only.
    const Case cases[] = {{48 * h, 36}, {48 * h + h - 1, 36}, {49 * h, 36}, {50 * h, 37}, {h - 1, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.screen);
        ASSERT_TRUE(WinSetSysValue(HWND_DESKTOP, SV_CYSCREEN, c.screen));
        LONG height = -1;
        EXPECT_EQ(UtilsScreenTextLines(dialog, &height), c.lines);
        EXPECT_EQ(height, h);
    }
    WinSetSysValue(HWND_DESKTOP, SV_CYSCREEN, old_cy);

    // Starts at 99 to show that a call without a window sets the height to 0. The last call shows
    // that the height pointer may be null.
    LONG height = 99;
    EXPECT_EQ(UtilsScreenTextLines(0, &height), 0);
    EXPECT_EQ(height, 0);
    EXPECT_EQ(UtilsScreenTextLines(0, nullptr), 0);
}

} // namespace
