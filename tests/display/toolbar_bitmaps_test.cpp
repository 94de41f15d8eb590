// The tool bars' bitmaps: every button of every window's tool bar finds its bitmap and its
// pressed form through the resource loader in the build tree, and the build-time converter
// places the theme's pictures, draws the pressed form sunken and refuses bad tables.
#include <gtest/gtest.h>

#include <QImage>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/gpi/gpi.h"
#include "platform/pm/pm.h"
#include "platform/pm/pm_resource.h"

namespace fs = std::filesystem;

namespace {

// Checks the tool bars' pictures from two sides. The first test walks a table of windows, button
// numbers and sizes, asks the resource loader for each number and the one after it, and compares
// the two files. The other tests run the converter as a separate program on a small theme made
// afresh for each test in a temporary folder, then look at single pels of its output or at its
// exit status and messages.
struct ToolBar
{
    const char* window;
    // Width and height in pels that both forms of each button must have.
    LONG size;
    // Numbers of the normal forms; the pressed form is the next number, so 1022 also stands for
    // 1023.
    std::vector<ULONG> ids;
};

// A button that sits in several bars, such as 1244, is listed and checked again for each of them.
const ToolBar kToolBars[] = {
    {"main window", 28, {1022, 1024, 1062, 5659, 5662, 1082, 1070, 1072, 1074, 1084, 1202, 1244}},
    {"read window",
     28,
     {5659, 5662, 1082, 1062, 19834, 1084, 5026, 6002, 6004, 6006, 6008, 6010, 6012, 6014, 6016, 6020, 1244}},
    {"composition window",
     28,
     {1024, 5014, 19834, 1084, 5024, 5026, 5028, 5042, 5046, 5100, 5078, 5084, 1204, 1202, 1244}},
    {"composition window's address buttons", 20, {4150, 4125, 4250, 4225}},
    {"address book window", 28, {5402, 5502, 5522, 5504, 5506, 5540, 5508, 5602, 5604, 5524, 1244}},
    {"server view", 28, {9102, 9112, 9104, 9106, 9108, 1244, 9114}},
};

TEST(ToolBarBitmaps, EveryButtonHasItsBitmapAndADifferentPressedOneInTheBuildTree)
{
    if (!CORVEL_TOOLBAR_BITMAPS)
        GTEST_SKIP() << "built without the Tango icon theme: no tool bar bitmaps";
    // A folder named in the caller's environment must not stand in for the build tree, which is
    // the place line by line compared below.
    unsetenv("CORVEL_RESOURCE_DIR");
    const std::string built = CORVEL_BUILT_BITMAPS_DIR;
    for (const ToolBar& bar : kToolBars)
        for (ULONG id : bar.ids)
        {
            SCOPED_TRACE(std::string(bar.window) + ", button " + std::to_string(id));
            QImage look[2];
            for (int pressed = 0; pressed < 2; pressed++)
            {
                std::string path = pm_resource_path("bitmaps", id + pressed, ".png");
                // The loader must have found the file in the build tree itself; a picture of the
                // same name from elsewhere ends the test here.
                ASSERT_EQ(fs::path(path).parent_path(), fs::path(built)) << "found: " << path;
                HBITMAP bm = GpiLoadBitmap(0, 0, id + pressed, 0, 0);
                ASSERT_NE(bm, 0u);
                BITMAPINFOHEADER info{};
                ASSERT_TRUE(GpiQueryBitmapParameters(bm, &info));
                EXPECT_EQ(info.cx, bar.size);
                EXPECT_EQ(info.cy, bar.size);
                GpiDeleteBitmap(bm);
                // Read again from the file, because the comparison below needs the pels and the
                // bitmap handle is already gone.
                look[pressed] = QImage(QString::fromStdString(path));
            }
            // Two files that Qt cannot read give two null images, which are equal, so they fail
            // here too.
            EXPECT_NE(look[0], look[1]) << "the pressed form looks the same";
        }
}

// Runs the converter; its exit status, its messages in *err.
int run_converter(const fs::path& table, const fs::path& theme, const fs::path& out, std::string* err)
{
    // The messages go beside the output folder, so the parent of out must exist although out
    // itself need not.
    fs::path log = out.parent_path() / "err.txt";
    // The quotes keep spaces in a path together; a path must not hold a single quote itself.
    std::string cmd = "'" + std::string(MAKE_BITMAPS_PROGRAM) + "' '" + table.string() +
                      "' '" + theme.string() + "' '" + out.string() + "' 2> '" + log.string() + "'";
    int rc = std::system(cmd.c_str());
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    *err = text.str();
    // A shell that did not exit normally gives -1, which matches neither the 0 nor the 1 that the
    // tests ask for.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Gives each test its own folder with a theme of two plain pictures, red of 24 pels and blue of
// 16, and removes it all afterwards.
class MakeBitmaps : public ::testing::Test
{
protected:
    fs::path dir;
    fs::path theme;

    void SetUp() override
    {
        // mkdtemp writes the final name into this array, so it cannot be a string constant.
        char tmpl[] = "/tmp/corvel-bitmaps-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir = tmpl;
        theme = dir / "theme";
        fs::create_directories(theme / "24");
        fs::create_directories(theme / "16");
        picture(theme / "24" / "red.png", 24, qRgb(255, 0, 0));
        picture(theme / "16" / "blue.png", 16, qRgb(0, 0, 255));
    }
    void TearDown() override { fs::remove_all(dir); }

    static void picture(const fs::path& path, int size, QRgb colour)
    {
        QImage img(size, size, QImage::Format_ARGB32);
        img.fill(colour);
        ASSERT_TRUE(img.save(QString::fromStdString(path.string())));
    }
    fs::path table(const std::string& text)
    {
        // The name matters: the expected messages quote it with the line, as in "table.txt:2:".
        // Each call replaces the table before.
        fs::path p = dir / "table.txt";
        std::ofstream(p) << text;
        return p;
    }
};

// The margin is 2 pels on each side, so size 28 leaves an icon area of 24 and size 20 one of 16.
TEST_F(MakeBitmaps, PicturesAreLayeredInTheMarginAndThePressedFormIsSunkenAndShifted)
{
    fs::path out = dir / "out";
    std::string err;
    ASSERT_EQ(run_converter(table("# a comment\n\n"
                                  "700 28 24/red.png 16/blue.png@8,8   # red under blue\n"
                                  "702 20 16/blue.png\n"),
                            theme, out, &err),
              0)
        << err;
    QImage normal(QString::fromStdString((out / "700.png").string()));
    QImage pressed(QString::fromStdString((out / "701.png").string()));
    QImage small(QString::fromStdString((out / "702.png").string()));
    ASSERT_FALSE(normal.isNull());
    ASSERT_FALSE(pressed.isNull());
    ASSERT_FALSE(small.isNull());
    EXPECT_EQ(QImage(QString::fromStdString((out / "703.png").string())).size(), QSize(20, 20));
    EXPECT_EQ(normal.size(), QSize(28, 28));
    EXPECT_EQ(pressed.size(), QSize(28, 28));
    EXPECT_EQ(small.size(), QSize(20, 20));

    struct Pel
    {
        const QImage* img;
        int x, y;
        QRgb want;
    };
    const QRgb clear = qRgba(0, 0, 0, 0), red = qRgb(255, 0, 0), blue = qRgb(0, 0, 255);
    // Red covers 2 to 25. Blue at 8,8 starts at 2 + 8 = 10 and ends at 25. The pressed form lies
    // one pel further right and down, so its blue starts at 11 and 10,10 is still red.
    const Pel pels[] = {
        {&normal, 1, 1, clear},    {&normal, 2, 2, red},      {&normal, 9, 9, red},    {&normal, 10, 10, blue},
        {&normal, 25, 25, blue},   {&normal, 26, 26, clear},  {&normal, 25, 2, red},   {&pressed, 3, 3, red},
        {&pressed, 26, 26, blue},  {&pressed, 10, 10, red},   {&small, 1, 1, clear},   {&small, 2, 2, blue},
        {&small, 17, 17, blue},    {&small, 18, 18, clear},
    };
    for (const Pel& p : pels)
        EXPECT_EQ(p.img->pixel(p.x, p.y), p.want)
            << (p.img == &normal ? "700" : p.img == &pressed ? "701" : "702") << " at " << p.x << "," << p.y;
    // The pressed face darkens the margin that the normal form leaves clear.
    for (QPoint at : {QPoint(14, 0), QPoint(0, 14), QPoint(14, 1), QPoint(27, 14)})
        EXPECT_GT(qAlpha(pressed.pixel(at)), 0) << at.x() << "," << at.y();
}

TEST_F(MakeBitmaps, BadTablesAndMissingPicturesFailWithTheirReason)
{
    struct Case
    {
        const char* table;
        const char* reason;
    };
    // Number 700 also takes 701, hence the clashes. A 24 pel picture exceeds the area 20 - 4 = 16,
    // and 16 pels at 9 reach 25, one more than the area 24.
    const Case cases[] = {
        {"700 28\n", "want 'ID SIZE PICTURE"},
        {"700 24/red.png\n", "want 'ID SIZE PICTURE"},
        {"0 28 24/red.png\n", "want 'ID SIZE PICTURE"},
        {"65535 28 24/red.png\n", "want 'ID SIZE PICTURE"},
        {"700 28 24/red.png@2\n", "want 'ID SIZE PICTURE"},
        {"700 28 24/red.png@-1,0\n", "want 'ID SIZE PICTURE"},
        {"700 28 24/red.png\n701 28 16/blue.png\n", "table.txt:2: bitmap 701 or its pressed form 702 is already"},
        {"700 28 24/red.png\n700 28 16/blue.png\n", "table.txt:2: bitmap 700"},
        {"700 28 24/none.png\n", "cannot read"},
        {"700 20 24/red.png\n", "table.txt:1: 24/red.png (24 x 24 at 0,0) does not fit the 16 x 16 icon area"},
        {"700 28 16/blue.png@9,0\n", "does not fit"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.table);
        std::string err;
        // Exactly 1 is wanted, so a converter that crashes does not pass as one that refused the
        // table.
        EXPECT_EQ(run_converter(table(c.table), theme, dir / "out", &err), 1);
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    }
    std::string err;
    EXPECT_EQ(run_converter(table("700 28 24/red.png\n"), dir / "no-theme", dir / "out", &err), 1);
    EXPECT_NE(err.find("is the icon theme installed?"), std::string::npos) << err;
}

} // namespace
