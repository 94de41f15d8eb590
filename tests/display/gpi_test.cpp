// Presentation spaces without a screen: drawing in the model's coordinates, colours, fonts,
// text measurement, bitmaps and the publishing of a window's painting.
#include <gtest/gtest.h>

#include <QImage>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/gpi/gpi.h"
#include "platform/gpi/gpi_internal.h"
#include "platform/pm/pm.h"
#include "platform/pm/pm_display.h"

namespace {

// Gives each test a fresh memory space of 40 by 30 pels in RGB mode. Coordinates run from (0,0) at
// the bottom left to (39,29) at the top right.
class Gpi : public ::testing::Test
{
protected:
    HPS ps = 0;
    void SetUp() override
    {
        SIZEL sz{40, 30};
        ps = GpiCreatePS(0, 0, &sz, PU_PELS);
        ASSERT_NE(ps, 0u);
        ASSERT_TRUE(GpiCreateLogColorTable(ps, 0, LCOLF_RGB, 0, 0, nullptr));
    }
    // The handle is 0 when a test has destroyed the space itself or SetUp could not make it; then
    // nothing is left to free.
    void TearDown() override
    {
        if (ps)
            GpiDestroyPS(ps);
    }
    // Reads back one pel as an RGB value, also while the space is in index mode. A point outside
    // the space gives GPI_ALTERROR.
    LONG pel(LONG x, LONG y)
    {
        POINTL p{x, y};
        return GpiQueryPel(ps, &p);
    }
};

TEST_F(Gpi, BoxesLinesAndFillsUseBottomLeftCoordinatesWithCornersIncluded)
{
    RECTL all{0, 0, 40, 30};
    // White everywhere first, so that a pel the later calls leave alone has a known value.
    ASSERT_TRUE(WinFillRect(ps, &all, 0xFFFFFF));
    GpiSetColor(ps, 0xFF0000);
    POINTL a{2, 3}, b{5, 7};
    GpiMove(ps, &a);
    // The box runs from the current position to b with both corners painted: x 2 to 5 and y 3 to
    // 7, or 4 by 5 pels. The checks after it probe just inside and just outside these edges.
    ASSERT_EQ(GpiBox(ps, DRO_FILL, &b, 0, 0), GPI_OK);
    EXPECT_EQ(pel(2, 3), 0xFF0000);
    EXPECT_EQ(pel(5, 7), 0xFF0000);
    EXPECT_EQ(pel(6, 7), 0xFFFFFF);
    EXPECT_EQ(pel(2, 8), 0xFFFFFF);
    EXPECT_EQ(pel(1, 3), 0xFFFFFF);

    // A filled rectangle leaves out its right and top edges.
    RECTL r{10, 10, 14, 12};
    // Here x 10 to 13 and y 10 to 11 are painted, 4 by 2 pels, while GpiBox with the same corners
    // would also take column 14 and row 12.
    ASSERT_TRUE(WinFillRect(ps, &r, 0x00FF00));
    EXPECT_EQ(pel(10, 10), 0x00FF00);
    EXPECT_EQ(pel(13, 11), 0x00FF00);
    EXPECT_EQ(pel(14, 11), 0xFFFFFF);
    EXPECT_EQ(pel(13, 12), 0xFFFFFF);

    GpiSetColor(ps, 0x0000FF);
    POINTL l0{20, 0}, l1{20, 29};
    GpiMove(ps, &l0);
    // GpiLine paints both end points and moves the current position to its end, which the query
    // below reads back as y 29.
    ASSERT_EQ(GpiLine(ps, &l1), GPI_OK);
    EXPECT_EQ(pel(20, 0), 0x0000FF);
    EXPECT_EQ(pel(20, 29), 0x0000FF);
    POINTL at;
    GpiQueryCurrentPosition(ps, &at);
    EXPECT_EQ(at.y, 29);
    // Columns end at 39, so x 40 is the first one outside.
    EXPECT_EQ(pel(40, 0), GPI_ALTERROR);
}

TEST_F(Gpi, ColourIndicesAndRgbModes)
{
    // Index mode: CLR_ values; back in RGB the same numbers are colours.
    ASSERT_TRUE(GpiCreateLogColorTable(ps, LCOL_RESET, LCOLF_DEFAULT, 0, 0, nullptr));
    RECTL r{0, 0, 4, 4};
    WinFillRect(ps, &r, CLR_RED);
    EXPECT_EQ(pel(0, 0), 0xFF0000);
    WinFillRect(ps, &r, CLR_PALEGRAY);
    EXPECT_EQ(pel(1, 1), GpiQueryRGBColor(ps, 0, CLR_PALEGRAY));
    // The lookup takes the nearest table entry, not only an exact one: 0xFE0101 is almost red and
    // 0x000010 almost black.
    EXPECT_EQ(GpiQueryColorIndex(ps, 0, 0xFE0101), CLR_RED);
    EXPECT_EQ(GpiQueryColorIndex(ps, 0, 0x000010), CLR_BLACK);
    // A number that is no index of the table is an error here, while in RGB mode it would pass as
    // a colour.
    EXPECT_EQ(GpiQueryRGBColor(ps, 0, 12345), GPI_ALTERROR);
}

TEST_F(Gpi, FontsNamedTheOldWayMapToInstalledFacesAndMeasure)
{
    FONTMETRICS fm;
    // The name is the point size, a dot and the face. The metrics give the size in tenths of a
    // point, so 10 becomes 100.
    ASSERT_TRUE(PmGpiSetFontName(ps, "10.System VIO"));
    ASSERT_TRUE(GpiQueryFontMetrics(ps, sizeof fm, &fm));
    EXPECT_EQ(fm.fsType & 1, 1) << "System VIO is fixed pitch";
    EXPECT_STREQ(fm.szFamilyname, "DejaVu Sans Mono");
    EXPECT_EQ(fm.sNominalPointSize, 100);
    POINTL box[TXTBOX_COUNT];
    ASSERT_TRUE(GpiQueryTextBox(ps, 4, "iiii", TXTBOX_COUNT, box));
    POINTL wbox[TXTBOX_COUNT];
    ASSERT_TRUE(GpiQueryTextBox(ps, 4, "WWWW", TXTBOX_COUNT, wbox));
    // TXTBOX_CONCAT is where the next string would start, so equal values for narrow and wide
    // letters prove the fixed pitch.
    EXPECT_EQ(box[TXTBOX_CONCAT].x, wbox[TXTBOX_CONCAT].x);
    EXPECT_EQ(box[TXTBOX_BOTTOMRIGHT].x - box[TXTBOX_BOTTOMLEFT].x, box[TXTBOX_CONCAT].x);
    // The box takes its height from the font's largest ascender and descender, not from the ink of
    // "iiii". The descender is a positive length, hence the minus sign for the bottom.
    EXPECT_EQ(box[TXTBOX_TOPLEFT].y, fm.lMaxAscender);
    EXPECT_EQ(box[TXTBOX_BOTTOMLEFT].y, -fm.lMaxDescender);

    ASSERT_TRUE(PmGpiSetFontName(ps, "9.WarpSans"));
    GpiQueryTextBox(ps, 4, "iiii", TXTBOX_COUNT, box);
    GpiQueryTextBox(ps, 4, "WWWW", TXTBOX_COUNT, wbox);
    EXPECT_LT(box[TXTBOX_CONCAT].x, wbox[TXTBOX_CONCAT].x) << "WarpSans is proportional";
    ASSERT_TRUE(PmGpiSetFontName(ps, "18.Helv"));
    FONTMETRICS big;
    GpiQueryFontMetrics(ps, sizeof big, &big);
    // fm still holds the metrics of the 10 point System VIO; it was not read again for WarpSans.
    EXPECT_GT(big.lMaxBaselineExt, fm.lMaxBaselineExt);
    // Both names lack a point size, one with its dot and one without, and are refused.
    EXPECT_FALSE(PmGpiSetFontName(ps, "Helv"));
    EXPECT_FALSE(PmGpiSetFontName(ps, ".Helv"));

    // Logical fonts: the face is matched, an unknown one falls back.
    FATTRS fat{};
    fat.usRecordLength = sizeof fat;
    strcpy(fat.szFacename, "Courier");
    fat.lMaxBaselineExt = 16;
    EXPECT_EQ(GpiCreateLogFont(ps, nullptr, 1, &fat), FONT_MATCH);
    strcpy(fat.szFacename, "No Such Face At All");
    EXPECT_EQ(GpiCreateLogFont(ps, nullptr, 2, &fat), FONT_DEFAULT);
    // Id 0 is LCID_DEFAULT, the default font, so no logical font can be made under it.
    EXPECT_EQ(GpiCreateLogFont(ps, nullptr, 0, &fat), GPI_ERROR);
    ASSERT_TRUE(GpiSetCharSet(ps, 1));
    EXPECT_EQ(GpiQueryCharSet(ps), 1);
    EXPECT_FALSE(GpiSetCharSet(ps, 77));
    // Deleting the set in use puts the space back on the default font.
    ASSERT_TRUE(GpiDeleteSetId(ps, 1));
    EXPECT_EQ(GpiQueryCharSet(ps), LCID_DEFAULT);
}

TEST_F(Gpi, TextIsDrawnAtItsBaseLineAndWordBreakCountsBytes)
{
    RECTL all{0, 0, 40, 30};
    WinFillRect(ps, &all, 0xFFFFFF);
    GpiSetColor(ps, 0x000000);
    PmGpiSetFontName(ps, "12.Helv");
    POINTL at{2, 10};
    ASSERT_EQ(GpiCharStringAt(ps, &at, 1, "H"), GPI_OK);
    // Ink above the base line, none far below it.
    int above = 0, below = 0;
    // Rows 8 to 10 are left out, so ink that touches the base line at y 10 counts for neither
    // side. "H" has no descender, so rows 0 to 7 must stay white.
    for (LONG x = 0; x < 15; x++)
    {
        for (LONG y = 11; y < 25; y++)
            above += pel(x, y) != 0xFFFFFF;
        for (LONG y = 0; y < 8; y++)
            below += pel(x, y) != 0xFFFFFF;
    }
    EXPECT_GT(above, 5);
    EXPECT_EQ(below, 0);

    SIZEL sz{400, 40};
    // The 40 pels of the fixture's space are too narrow for the word break, so this test makes a
    // wider one and must destroy it itself.
    HPS wide = GpiCreatePS(0, 0, &sz, PU_PELS);
    PmGpiSetFontName(wide, "10.System VIO");
    POINTL box[TXTBOX_COUNT];
    GpiQueryTextBox(wide, 5, "abcd ", TXTBOX_COUNT, box);
    // Room for "abcd efgh" but not for the third word.
    RECTL r{0, 0, box[TXTBOX_CONCAT].x * 2 - 1, 40};
    const char* text = "abcd efgh ijkl";
    // In fixed pitch the rectangle is one pel short of ten characters. "abcd efgh" needs nine and
    // fits; the space at the break is counted too, giving 4 + 1 + 4 + 1 = 10, the offset where
    // "ijkl" starts.
    EXPECT_EQ(WinDrawText(wide, -1, text, &r, CLR_BLACK, CLR_WHITE, DT_WORDBREAK | DT_LEFT | DT_TOP), 10);
    // UTF-8: never half a character.
    RECTL tiny{0, 0, 1, 40};
    // One pel holds no character, yet the first is still taken whole, both its bytes. A caller
    // that loops over the returned count therefore moves on.
    EXPECT_EQ(WinDrawText(wide, -1, "\xC3\xA9\xC3\xA9", &tiny, CLR_BLACK, CLR_WHITE, DT_WORDBREAK), 2);
    RECTL ext{0, 0, 400, 40};
    // DT_QUERYEXTENT draws nothing and shrinks ext to the text's rectangle, centred in the 400
    // pels; that is why its left edge lies well past 100.
    WinDrawText(wide, 4, "abcd", &ext, 0, 0, DT_QUERYEXTENT | DT_CENTER | DT_VCENTER);
    GpiQueryTextBox(wide, 4, "abcd", TXTBOX_COUNT, box);
    EXPECT_EQ(ext.xRight - ext.xLeft, box[TXTBOX_CONCAT].x);
    EXPECT_GT(ext.xLeft, 100);
    GpiDestroyPS(wide);
}

TEST_F(Gpi, BitmapsFromResourcesDrawNormalStretchedAndDithered)
{
    char tmpl[] = "/tmp/corvel-gpi-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::filesystem::path dir = tmpl;
    std::filesystem::create_directories(dir / "bitmaps");
    QImage img(4, 4, QImage::Format_RGB32);
    img.fill(QColor(0, 0, 255));
    // QImage counts rows from the top, so row 3 of 4 is the lowest. This single red pel shows a
    // flipped drawing: it would land at (10,13) instead of (10,10).
    img.setPixel(0, 3, qRgb(255, 0, 0)); // bottom-left pel in the model's terms
    ASSERT_TRUE(img.save(QString::fromStdString((dir / "bitmaps" / "321.png").string())));
    // Must be set before the load, which looks for the id as a PNG file in the bitmaps folder
    // below this one.
    setenv("CORVEL_RESOURCE_DIR", dir.c_str(), 1);

    HBITMAP bm = GpiLoadBitmap(ps, 0, 321, 0, 0);
    ASSERT_NE(bm, 0u);
    EXPECT_EQ(GpiLoadBitmap(ps, 0, 322, 0, 0), 0u);
    BITMAPINFOHEADER bi;
    ASSERT_TRUE(GpiQueryBitmapParameters(bm, &bi));
    EXPECT_EQ(bi.cx, 4);
    RECTL all{0, 0, 40, 30};
    WinFillRect(ps, &all, 0xFFFFFF);
    POINTL at{10, 10};
    ASSERT_TRUE(WinDrawBitmap(ps, bm, nullptr, &at, 0, 0, DBM_NORMAL));
    EXPECT_EQ(pel(10, 10), 0xFF0000);
    EXPECT_EQ(pel(13, 13), 0x0000FF);
    EXPECT_EQ(pel(14, 13), 0xFFFFFF);

    RECTL to{20, 0, 28, 8};
    // With DBM_STRETCH the point argument is read as a whole rectangle, hence the cast. The 4 by 4
    // bitmap doubles to 8 by 8 pels.
    ASSERT_TRUE(WinDrawBitmap(ps, bm, nullptr, (PPOINTL)&to, 0, 0, DBM_STRETCH | DBM_HALFTONE));
    // Dithered: neighbouring pels alternate between the bitmap and pale grey.
    LONG pale = GpiQueryRGBColor(ps, 0, 0xCCCCCC);
    // The sample of 4 by 4 pels keeps clear of the red pel, which stretches over x 20 to 21 and y
    // 0 to 1. A checkerboard splits its 16 pels into 8 and 8.
    int bitmap = 0, grey = 0;
    for (LONG x = 22; x < 26; x++)
        for (LONG y = 2; y < 6; y++)
        {
            LONG c = pel(x, y);
            bitmap += c == 0x0000FF;
            grey += c == pale;
            EXPECT_NE(c, pel(x + 1, y));
        }
    EXPECT_EQ(bitmap, 8);
    EXPECT_EQ(grey, 8);
    ASSERT_TRUE(GpiDeleteBitmap(bm));
    EXPECT_FALSE(GpiDeleteBitmap(bm));
    EXPECT_FALSE(WinDrawBitmap(ps, bm, nullptr, &at, 0, 0, DBM_NORMAL));
    unsetenv("CORVEL_RESOURCE_DIR");
    std::filesystem::remove_all(dir);
}

TEST_F(Gpi, StaleHandlesFailHarmlessly)
{
    HPS gone = ps;
    ASSERT_TRUE(GpiDestroyPS(ps));
    // Keeps TearDown from destroying the space a second time; the old value stays in gone for the
    // calls below.
    ps = 0;
    POINTL p{1, 1};
    RECTL r{0, 0, 1, 1};
    EXPECT_FALSE(GpiSetColor(gone, 1));
    EXPECT_EQ(GpiBox(gone, DRO_FILL, &p, 0, 0), GPI_ERROR);
    EXPECT_FALSE(WinFillRect(gone, &r, 0));
    EXPECT_FALSE(GpiDestroyPS(gone));
    EXPECT_FALSE(WinEndPaint(gone));
    EXPECT_EQ(WinGetPS(0x12345678), 0u);
}

// Serves both as the test window's procedure and as the owner of its user button. Each space is
// switched to RGB first, or the fill values would be taken as colour indices.
MRESULT EXPENTRY paint_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_PAINT)
    {
        RECTL r;
        HPS hps = WinBeginPaint(hwnd, 0, &r);
        GpiCreateLogColorTable(hps, 0, LCOLF_RGB, 0, 0, nullptr);
        WinFillRect(hps, &r, 0x00FF00);
        RECTL corner{0, 0, 5, 5};
        WinFillRect(hps, &corner, 0xFF0000);
        WinEndPaint(hps);
        return nullptr;
    }
    // The button supplies the space in its USERBUTTON, so there is no WinBeginPaint or WinEndPaint
    // here. The fill colour shows which state the button reported.
    if (msg == WM_CONTROL && SHORT2FROMMP(mp1) == BN_PAINT)
    {
        auto* ub = (PUSERBUTTON)mp2;
        GpiCreateLogColorTable(ub->hps, 0, LCOLF_RGB, 0, 0, nullptr);
        RECTL r{0, 0, 10, 10};
        WinFillRect(ub->hps, &r, (ub->fsState & BDS_DISABLED) ? 0x808080 : 0x0000FF);
        return nullptr;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

TEST(GpiWindow, PaintingIsPublishedWithTheModelsOrientation)
{
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    ASSERT_TRUE(WinRegisterClass(hab, "GpiPaintTest", paint_proc, CS_SIZEREDRAW, 0));
    HWND w = WinCreateWindow(HWND_DESKTOP, "GpiPaintTest", "", WS_VISIBLE, 0, 0, 20, 10, 0, HWND_TOP, 1, nullptr,
                             nullptr);
    ASSERT_TRUE(w);
    // The window is named as owner too, so the button's BN_PAINT reaches paint_proc.
    HWND b = WinCreateWindow(w, WC_BUTTON, "", WS_VISIBLE | BS_USERBUTTON, 0, 0, 10, 10, w, HWND_TOP, 2, nullptr,
                             nullptr);
    ASSERT_TRUE(b);
    QMSG q;
    // Painting happens while messages are dispatched, so the queue is emptied before the images
    // are read.
    while (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE))
        WinDispatchMsg(hab, &q);
    QImage img;
    ASSERT_GT(gpi_window_image(w, &img), 0u);
    ASSERT_EQ(img.width(), 20);
    // Image row 9 of 10 is the model's row 0. The red corner shows although the blue button lies
    // over it, because the button has an image of its own.
    EXPECT_EQ(img.pixel(0, 9) & 0xFFFFFF, 0xFF0000u) << "the model's (0,0) is the image's bottom-left";
    EXPECT_EQ(img.pixel(0, 0) & 0xFFFFFF, 0x00FF00u);
    RECTL upd;
    EXPECT_FALSE(WinQueryUpdateRect(w, &upd)) << "painting validated the window";

    // A user button's owner paints it through the presentation space of BN_PAINT.
    QImage bi;
    ASSERT_GT(gpi_window_image(b, &bi), 0u);
    EXPECT_EQ(bi.pixel(5, 5) & 0xFFFFFF, 0x0000FFu);
    // Disabling makes the button paint again, and the second loop delivers that BN_PAINT with
    // BDS_DISABLED set.
    WinEnableWindow(b, FALSE);
    while (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE))
        WinDispatchMsg(hab, &q);
    gpi_window_image(b, &bi);
    EXPECT_EQ(bi.pixel(5, 5) & 0xFFFFFF, 0x808080u);
    WinDestroyWindow(w);
    // Drops the images of windows that no longer exist; the query then returns 0 for the destroyed
    // one.
    gpi_drop_stale_images();
    EXPECT_EQ(gpi_window_image(w, nullptr), 0u);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}

} // namespace
