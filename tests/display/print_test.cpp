// Printer queues and printer device contexts against a private CUPS scheduler whose queue
// keeps every job's file: the queue list, the default queue, PDF documents drawn through a
// printer space, jobs submitted to CUPS (two at once), and the PDF-file queue.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/gpi/gpi.h"
#include "tests/display/cups_server.h"

namespace fs = std::filesystem;

namespace {

using cups_test::pdf_text;
using cups_test::run;

class Cups : public ::testing::Test
{
protected:
    static inline cups_test::Server server;
    static inline fs::path dir;

    static void SetUpTestSuite()
    {
        std::string error;
        ASSERT_TRUE(server.start(&error)) << error;
        dir = server.dir;
    }

    static void TearDownTestSuite()
    {
        server.stop();
    }

    static std::vector<fs::path> job_files()
    {
        return server.job_files();
    }
    static size_t completed_jobs()
    {
        return cups_test::Server::completed_jobs();
    }
    static bool wait_jobs(size_t n)
    {
        return cups_test::Server::wait_jobs(n);
    }
};

// Draws a document of the given pages on a printer context: on each page a heading at
// (55, 1000) in 12-unit Helv and a line along the page's top.
void draw_document(HDC dc, const std::string& title, const std::vector<std::string>& pages)
{
    HPS ps = GpiCreatePS(0, dc, nullptr, PU_LOENGLISH | GPIA_ASSOC);
    ASSERT_NE(ps, 0u);
    SIZEL page{};
    ASSERT_TRUE(GpiQueryPS(ps, &page));
    // Letter in 1/100 inch.
    EXPECT_EQ(page.cx, 850);
    EXPECT_EQ(page.cy, 1100);
    ASSERT_EQ(DevEscape(dc, DEVESC_STARTDOC, (LONG)title.size(), title.c_str()), DEV_OK) << PrintLastError();
    FATTRS fat{};
    fat.usRecordLength = sizeof fat;
    snprintf(fat.szFacename, sizeof fat.szFacename, "Helv");
    fat.fsFontUse = FATTR_FONTUSE_OUTLINE;
    ASSERT_NE(GpiCreateLogFont(ps, nullptr, 1, &fat), GPI_ERROR);
    for (size_t i = 0; i < pages.size(); i++)
    {
        if (i)
        {
            ASSERT_EQ(DevEscape(dc, DEVESC_NEWFRAME, 0, nullptr), DEV_OK);
        }
        GpiCreateLogColorTable(ps, 0, LCOLF_RGB, 0, 0, nullptr);
        GpiSetColor(ps, 0x000000);
        GpiSetCharSet(ps, 1);
        SIZEF box{MAKEFIXED(12, 0), MAKEFIXED(12, 0)};
        GpiSetCharBox(ps, &box);
        POINTL at{55, 1000};
        ASSERT_NE(GpiCharStringAt(ps, &at, (LONG)pages[i].size(), pages[i].c_str()), GPI_ERROR);
        GpiSetLineWidth(ps, LINEWIDTH_THICK);
        POINTL a{55, page.cy - 62}, b{page.cx - 55, page.cy - 62};
        GpiMove(ps, &a);
        GpiLine(ps, &b);
    }
    ASSERT_TRUE(GpiDestroyPS(ps));
}

TEST_F(Cups, QueuesListTheSystemQueuesAndThePdfFileQueueWithTheDefault)
{
    std::vector<PrintQueue> q(8);
    ULONG n = PrintEnumQueues(q.data(), (ULONG)q.size());
    ASSERT_EQ(n, 2u);
    EXPECT_STREQ(q[0].szName, "testq");
    EXPECT_STREQ(q[0].szComment, "Test Queue");
    EXPECT_TRUE(q[0].fDefault);
    EXPECT_STREQ(q[1].szName, PRINT_PDF_QUEUE);
    EXPECT_FALSE(q[1].fDefault);
    EXPECT_EQ(PrintEnumQueues(nullptr, 0), 2u);

    char def[128];
    ASSERT_TRUE(PrintQueryDefaultQueue(def, sizeof def));
    EXPECT_STREQ(def, "testq");

    // The queue's default paper, in the names page sizes go by.
    char form[64] = "";
    ASSERT_TRUE(PrintQueryForm("testq", form, sizeof form)) << PrintLastError();
    EXPECT_STREQ(form, "A4");
    ASSERT_TRUE(PrintQueryForm(PRINT_PDF_QUEUE, form, sizeof form));
    EXPECT_STREQ(form, "Letter");
    EXPECT_FALSE(PrintQueryForm("zz", form, sizeof form));

    // Queue names match in any case; an unknown queue or a PDF queue without a file opens none.
    HDC dc = DevOpenDC("TESTQ", nullptr, 1, nullptr);
    EXPECT_NE(dc, 0u);
    EXPECT_TRUE(DevCloseDC(dc));
    EXPECT_FALSE(DevCloseDC(dc));
    EXPECT_EQ(DevOpenDC("zz", nullptr, 1, nullptr), 0u);
    EXPECT_EQ(DevOpenDC(PRINT_PDF_QUEUE, nullptr, 1, nullptr), 0u);
    EXPECT_EQ(DevOpenDC(PRINT_PDF_QUEUE, "", 1, nullptr), 0u);
}

TEST_F(Cups, PdfFileQueueWritesOnePagePerFrameAtTheSpacesCoordinates)
{
    fs::path out = dir / "out.pdf";
    HDC dc = DevOpenDC(PRINT_PDF_QUEUE, out.c_str(), 1, "Letter");
    ASSERT_NE(dc, 0u);
    draw_document(dc, "Corvel - Hello", {"First page text", "Second page text"});
    // Nothing is written until the document ends.
    EXPECT_FALSE(fs::exists(out));
    ASSERT_EQ(DevEscape(dc, DEVESC_ENDDOC, 0, nullptr), DEV_OK) << PrintLastError();
    ASSERT_TRUE(DevCloseDC(dc));
    ASSERT_TRUE(fs::exists(out));

    std::string info = run("pdfinfo '" + out.string() + "'");
    EXPECT_NE(info.find("Title:           Corvel - Hello"), std::string::npos) << info;
    EXPECT_TRUE(std::regex_search(info, std::regex("Pages: +2\n"))) << info;
    EXPECT_TRUE(std::regex_search(info, std::regex("Page size: +612 x 792 pts"))) << info;
    std::string p1 = run("pdftotext -f 1 -l 1 '" + out.string() + "' -");
    std::string p2 = run("pdftotext -f 2 -l 2 '" + out.string() + "' -");
    EXPECT_NE(p1.find("First page text"), std::string::npos) << p1;
    EXPECT_EQ(p1.find("Second"), std::string::npos) << p1;
    EXPECT_NE(p2.find("Second page text"), std::string::npos) << p2;

    // The text starts at x 55 and sits on base line 1000 (1/100 inch, bottom-left origin):
    // 39.6 points from the left, its bottom about 100 units (72 points) below the page top.
    std::string bbox = run("pdftotext -f 1 -l 1 -bbox '" + out.string() + "' -");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(bbox, m, std::regex("xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"[0-9.]+\" "
                                                      "yMax=\"([0-9.]+)\">First<")))
        << bbox;
    EXPECT_NEAR(std::stod(m[1]), 39.6, 1.0);
    EXPECT_LT(std::stod(m[2]), 72.0);
    EXPECT_NEAR(std::stod(m[3]), 72.0, 3.0);

    // No work file is left beside the PDF.
    for (auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find(".corvel-print-"), std::string::npos) << e.path();
}

TEST_F(Cups, JobsReachTheCupsQueueWholeAlsoWhenTwoArePrintedAtOnce)
{
    size_t before = completed_jobs();
    size_t files_before = job_files().size();
    auto print = [](std::string word) {
        HDC dc = DevOpenDC("testq", nullptr, 1, nullptr);
        ASSERT_NE(dc, 0u);
        draw_document(dc, word, {word + " one", word + " two", word + " three"});
        ASSERT_EQ(DevEscape(dc, DEVESC_ENDDOC, 0, nullptr), DEV_OK) << PrintLastError();
        ASSERT_TRUE(DevCloseDC(dc));
    };
    print("Alpha");
    ASSERT_TRUE(wait_jobs(before + 1));
    std::vector<fs::path> files = job_files();
    ASSERT_EQ(files.size(), files_before + 1);
    std::string t = pdf_text(files.back());
    EXPECT_NE(t.find("Alpha one"), std::string::npos) << t;
    EXPECT_NE(t.find("Alpha three"), std::string::npos) << t;

    std::thread a(print, "Bravo"), b(print, "Charlie");
    a.join();
    b.join();
    ASSERT_TRUE(wait_jobs(before + 3));
    files = job_files();
    ASSERT_EQ(files.size(), files_before + 3);
    std::string both = pdf_text(files[files.size() - 2]) + pdf_text(files.back());
    for (const char* s : {"Bravo one", "Bravo three", "Charlie one", "Charlie three"})
        EXPECT_NE(both.find(s), std::string::npos) << s << "\n" << both;
}

TEST_F(Cups, EscapesOutOfOrderFailAndAnAbandonedDocumentLeavesNothing)
{
    fs::path out = dir / "never.pdf";
    HDC dc = DevOpenDC(PRINT_PDF_QUEUE, out.c_str(), 1, nullptr);
    ASSERT_NE(dc, 0u);
    EXPECT_EQ(DevEscape(dc, DEVESC_NEWFRAME, 0, nullptr), DEVESC_ERROR);
    EXPECT_EQ(DevEscape(dc, DEVESC_ENDDOC, 0, nullptr), DEVESC_ERROR);
    EXPECT_STRNE(PrintLastError(), "");
    ASSERT_EQ(DevEscape(dc, DEVESC_STARTDOC, 1, "x"), DEV_OK);
    EXPECT_EQ(DevEscape(dc, DEVESC_STARTDOC, 1, "x"), DEVESC_ERROR);
    ASSERT_TRUE(DevCloseDC(dc));
    EXPECT_FALSE(fs::exists(out));
    for (auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find(".corvel-print-"), std::string::npos) << e.path();
    // The form picks the page size (1/100 inch).
    HDC a4 = DevOpenDC(PRINT_PDF_QUEUE, out.c_str(), 1, "A4");
    HPS ps = GpiCreatePS(0, a4, nullptr, PU_LOENGLISH | GPIA_ASSOC);
    SIZEL page{};
    ASSERT_TRUE(GpiQueryPS(ps, &page));
    EXPECT_NEAR(page.cx, 827, 1); // whole pixels at 100 dpi
    EXPECT_NEAR(page.cy, 1169, 1);
    GpiDestroyPS(ps);
    DevCloseDC(a4);
    // A space on a closed context is refused; DevEscape on it fails.
    EXPECT_EQ(GpiCreatePS(0, dc, nullptr, PU_LOENGLISH | GPIA_ASSOC), 0u);
    EXPECT_EQ(DevEscape(dc, DEVESC_STARTDOC, 1, "x"), DEVESC_ERROR);
}

} // namespace
