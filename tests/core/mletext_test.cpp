// Text export from multi-line edit controls: selection or whole text, line-end treatment.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <string>

#include "core/mletext.h"
#include "core/mletext_file.h"
#include "platform/pm/pm.h"
#include "platform/pm/pm_mle.h"
#include "queue_fixture.h"

namespace {

class MleTextTest : public QueueStoreTest
{
protected:
    // The window that export_text reads; a test may swap in another but must swap it back before
    // TearDown destroys it.
    HWND mle = 0;
    void SetUp() override
    {
        QueueStoreTest::SetUp();
        mle = WinCreateWindow(HWND_DESKTOP, WC_MLE, "", 0, 0, 0, 400, 300, 0, HWND_TOP, 5, nullptr, nullptr);
        ASSERT_TRUE(mle);
    }
    void TearDown() override
    {
        WinDestroyWindow(mle);
        QueueStoreTest::TearDown();
    }
    // The result is heap memory that the caller frees, so it is copied first. The request starts
    // with selection_used at -1, which shows whether the call set it, and length must match the
    // text without its NUL.
    std::string export_text(int soft, int line_end, int plain, int whole, int* used = nullptr)
    {
        UtilsMleExport req{mle, soft, line_end, plain, whole, -1, 0};
        char* text = UtilsMleExportText(&req);
        std::string out = text ? text : "<null>";
        std::free(text);
        EXPECT_EQ(req.length, out.size());
        if (used)
            *used = req.selection_used;
        return out;
    }
};

TEST_F(MleTextTest, SelectionOrWholeTextWithLineEnds)
{
    WinSetWindowText(mle, "alpha\nbeta\ngamma");
    int used = -1;
    // Line end mode 0 gives CR LF, 1 drops the line ends and 2 gives LF.
    EXPECT_EQ(export_text(0, 0, 0, 0, &used), "alpha\r\nbeta\r\ngamma");
    EXPECT_EQ(used, 0);
    EXPECT_EQ(export_text(0, 2, 0, 0), "alpha\nbeta\ngamma");
    EXPECT_EQ(export_text(0, 1, 0, 0), "alphabetagamma");
    // "alpha" and its line end take offsets 0 to 5, so 6 to 16 covers "beta", a line end and
    // "gamma".
    WinSendMsg(mle, MLM_SETSEL, MPFROMLONG(6), MPFROMLONG(16));
    EXPECT_EQ(export_text(0, 2, 0, 0, &used), "beta\ngamma");
    EXPECT_EQ(used, 1);
    EXPECT_EQ(export_text(0, 2, 0, 1, &used), "alpha\nbeta\ngamma") << "whole text asked for";
    EXPECT_EQ(used, 0);
    WinSendMsg(mle, MLM_SETSEL, MPFROMLONG(1), MPFROMLONG(3));
    EXPECT_EQ(export_text(0, 2, 0, 0, &used), "alpha\nbeta\ngamma") << "two characters are no selection";
    EXPECT_EQ(used, 0);
    // Starts with 1 and 5 in the result fields to show that a zero window resets them. The answer
    // is an empty allocated string, not null.
    UtilsMleExport none{0, 0, 0, 0, 0, 1, 5};
    char* empty = UtilsMleExportText(&none);
    EXPECT_STREQ(empty, "");
    EXPECT_EQ(none.selection_used, 0);
    EXPECT_EQ(none.length, 0u);
    std::free(empty);
}

TEST_F(MleTextTest, LongTextExportsInPieces)
{
    // Comes to 48,890 bytes, so a character lost or doubled where two pieces meet would break the
    // comparison.
    std::string text;
    for (int i = 0; i < 5000; i++)
        text += "line " + std::to_string(i) + "\n";
    ASSERT_GT(text.size(), 32766u);
    WinSetWindowText(mle, text.c_str());
    EXPECT_EQ(export_text(0, 2, 0, 0), text);
}

TEST_F(MleTextTest, SoftBreaksAndLineEndsByMode)
{
    // 20 characters to a line: the paragraph wraps twice, the real line end stays.
    HWND wrap = WinCreateWindow(HWND_DESKTOP, WC_MLE, "", MLS_WORDWRAP, 0, 0, 20 * PM_MLE_CHAR_CX, 300, 0, HWND_TOP, 6,
                                nullptr, nullptr);
    ASSERT_TRUE(wrap);
    WinSetWindowText(wrap, "the quick brown fox jumps over the lazy dog\nend");
    // export_text reads the member, so the wrapping window takes its place for the cases below.
    std::swap(mle, wrap);
    struct Case
    {
        int soft, line_end;
        // Soft mode 3 drops the wrap breaks, 4 makes them LF and 5 CR LF, while 0 and 9 leave CR
        // CR LF. Real line ends follow line_end alone: with 5 and 1 the wraps stay but "dog" and
        // "end" join.
        const char* want;
    } cases[] = {
        {3, 2, "the quick brown fox jumps over the lazy dog\nend"},
        {4, 2, "the quick brown fox \njumps over the lazy \ndog\nend"},
        {5, 1, "the quick brown fox \r\njumps over the lazy \r\ndogend"},
        {0, 0, "the quick brown fox \r\r\njumps over the lazy \r\r\ndog\r\nend"},
        {9, 2, "the quick brown fox \r\r\njumps over the lazy \r\r\ndog\nend"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(export_text(c.soft, c.line_end, 0, 0), c.want) << c.soft << "/" << c.line_end;
    EXPECT_EQ(export_text(3, 2, 1, 0), "the quick brown fox jumps over the lazy dog\nend") << "plain format: no soft breaks";
    std::swap(mle, wrap);
    WinDestroyWindow(wrap);
}

TEST_F(MleTextTest, FileLineCount)
{
    struct Case
    {
        std::string text;
        // Text after the last LF counts as a line, so "a" and "a\n" both give 1. The long case is
        // one line of x and 9000 empty ones: 9001.
        int64_t lines;
    } cases[] = {{"", 0}, {"a", 1}, {"a\n", 1}, {"a\r\nb", 2}, {"\n\n\n", 3}, {std::string(9000, 'x') + "\n" + std::string(9000, '\n'), 9001}};
    std::string path = (store / "count.txt").string();
    for (const Case& c : cases)
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(c.text.data(), 1, c.text.size(), f);
        std::fclose(f);
        EXPECT_EQ(UtilsFileLineCount("count", path.c_str()), c.lines) << c.text.size();
    }
    // A missing file counts 0, the same as an empty one.
    EXPECT_EQ(UtilsFileLineCount("count", (store / "missing.txt").c_str()), 0);
}

} // namespace
