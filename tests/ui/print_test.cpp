// Printing messages and address entries through the print jobs, to the PDF-file queue and to
// the queue of a private CUPS scheduler: pages, page breaks, header, header fields and footer
// read back with pdftotext (-bbox for positions), the blocks that print on chosen pages only,
// the Print dialog, and address tables and verbose pages.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "address/addrbook.h"
#include "core/settings.h"
#include "core/utils_str.h"
#include "platform/prf/prf.h"
#include "store/message_list.h"
#include "tests/display/cups_server.h"
#include "tests/store/list_fixture.h"
#include "ui/print.h"

namespace {

namespace fs = std::filesystem;
using cups_test::pdf_text;
using cups_test::run;

// A word's box on a page of pdftotext -bbox, in points from the top left.
struct Word
{
    double x0, y0, x1, y1;
    std::string text;
};

std::vector<Word> words(const fs::path& pdf, int page)
{
    std::string xml = pdf_text(pdf, page, "-bbox");
    std::vector<Word> out;
    std::regex re("xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">([^<]*)<");
    for (std::sregex_iterator it(xml.begin(), xml.end(), re), end; it != end; ++it)
        out.push_back({std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4]), (*it)[5]});
    return out;
}

int pages_of(const fs::path& pdf)
{
    std::smatch m;
    std::string info = run("pdfinfo '" + pdf.string() + "' 2>&1");
    return std::regex_search(info, m, std::regex("Pages: +([0-9]+)")) ? std::stoi(m[1]) : 0;
}

std::string title_of(const fs::path& pdf)
{
    std::smatch m;
    std::string info = run("pdfinfo '" + pdf.string() + "' 2>&1");
    return std::regex_search(info, m, std::regex("Title: +([^\n]*)")) ? m[1].str() : "";
}

// 1/100 inch from the left / bottom of a Letter page in points from the left / top.
double px(double units)
{
    return units * 0.72;
}
double py(double units)
{
    return 792 - units * 0.72;
}

class PrintTest : public ListTest
{
protected:
    static inline cups_test::Server server;
    static inline bool cups_up = false;
    GlobalSettings saved;

    static void SetUpTestSuite()
    {
        std::string error;
        cups_up = server.start(&error);
    }
    static void TearDownTestSuite()
    {
        server.stop();
    }

    void SetUp() override
    {
        ListTest::SetUp();
        if (!cups_up)
            GTEST_SKIP() << "no CUPS scheduler could be started";
        std::memcpy(static_cast<void*>(&saved), &g_global, sizeof saved);
        saved.userpath = nullptr; // the file dialog keeps its folder there: freed at the end
        std::snprintf(g_global.foot1center, sizeof g_global.foot1center, "Footer page $pagenum$");
        g_global.foot3center[0] = 0;
    }

    void TearDown() override
    {
        wait_jobs();
        // Only the print settings and the file dialog's folder changed.
        std::free(g_global.userpath);
        std::memcpy(static_cast<void*>(&g_global), &saved, sizeof saved);
        ListTest::TearDown();
    }

    // Serves this thread's windows until every print job has ended.
    void wait_jobs()
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (PrintJobsRunning() > 0 && std::chrono::steady_clock::now() < until)
        {
            pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(PrintJobsRunning(), 0);
    }
    void pump()
    {
        QMSG q;
        while (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE))
            WinDispatchMsg(hab, &q);
    }

    // A message of n body lines "Body line NNN" in the Inbox.
    MessageRecord* message(int n, const std::string& subject = "Hello")
    {
        std::string text = "From: Ann <ann@example.org>\nTo: Bob <bob@example.org>\nDate: Tue, 1 Dec 2026 10:00:00 "
                           "+0000\n";
        if (!subject.empty())
            text += "Subject: " + subject + "\n";
        text += "\n";
        for (int i = 1; i <= n; i++)
        {
            char line[32];
            std::snprintf(line, sizeof line, "Body line %03d\n", i);
            text += line;
        }
        return add_text(acct->inbox, "m" + std::to_string(++seq) + ".msg", text);
    }

    // Prints the message to a PDF file through the PDF queue, without the dialog.
    fs::path print_pdf(MessageRecord* m, const std::string& name = "out.pdf")
    {
        fs::path out = store / name;
        PmTestAnswerFileDlg(nullptr, out.c_str());
        EXPECT_EQ(PrintMsg(0, MessageBuildList(nullptr, m, 0), 1, PRINT_PDF_QUEUE), 1);
        wait_jobs();
        EXPECT_TRUE(fs::exists(out)) << out;
        return out;
    }

    // The top-most word of a page that reads t.
    static Word top_word(const std::vector<Word>& all, const std::string& t)
    {
        const Word* best = nullptr;
        for (const Word& w : all)
            if (w.text == t && (!best || w.y0 < best->y0))
                best = &w;
        if (!best)
        {
            ADD_FAILURE() << "no word " << t;
            return Word{};
        }
        return *best;
    }

    // The body lines a page shows, by number.
    static std::vector<int> body_lines(const std::string& text)
    {
        std::vector<int> out;
        std::regex re("Body line ([0-9]{3})");
        for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it)
            out.push_back(std::stoi((*it)[1]));
        return out;
    }
};

TEST_F(PrintTest, ThreePageMessageHasHeaderFieldsFooterAndBreaksWhereTheLayoutPutsThem)
{
    fs::path out = print_pdf(message(150));
    ASSERT_EQ(pages_of(out), 3);
    EXPECT_EQ(title_of(out), "Corvel - Hello");
    // Page 1 below the header (20) and the four fields (67), above the footer's room (50): 57
    // lines; then 61 lines a page.
    const int first[3] = {1, 58, 119}, last[3] = {57, 118, 150};
    for (int p = 1; p <= 3; p++)
    {
        std::string text = pdf_text(out, p);
        std::vector<int> lines = body_lines(text);
        ASSERT_FALSE(lines.empty()) << p;
        EXPECT_EQ(lines.front(), first[p - 1]) << text;
        EXPECT_EQ(lines.back(), last[p - 1]) << text;
        EXPECT_EQ((int)lines.size(), last[p - 1] - first[p - 1] + 1);
        EXPECT_NE(text.find("Page " + std::to_string(p)), std::string::npos) << text;
        EXPECT_NE(text.find("Footer page " + std::to_string(p)), std::string::npos) << text;
        EXPECT_EQ(text.find("From:") != std::string::npos, p == 1) << text;
        for (const Word& w : words(out, p))
        {
            EXPECT_GE(w.x0, px(50)) << w.text;
            EXPECT_LE(w.x1, px(800)) << w.text;
            EXPECT_GE(w.y0, py(1050)) << w.text;
        }
    }
    // Page 1: the subject at x 55 on the header's baseline, "Page 1" ending at x 795, the
    // fields' labels at x 55 and the first body line at x 55 below them.
    std::vector<Word> w = words(out, 1);
    auto find = [&](const std::string& t) { return top_word(w, t); };
    EXPECT_NEAR(find("Hello").x0, px(55), 1.5);
    EXPECT_NEAR(find("Hello").y1, py(1035), 4);
    EXPECT_NEAR(find("1").x1, px(795), 1.5);
    EXPECT_NEAR(find("To:").x0, px(55), 1.5);
    EXPECT_NEAR(find("Subject:").y1, py(968), 4);
    EXPECT_NEAR(find("001").y1, py(947), 4);
    // No work file stays behind.
    for (auto& e : fs::recursive_directory_iterator(store / "temp"))
        ADD_FAILURE() << "left behind: " << e.path();
}

TEST_F(PrintTest, BlocksPrintOnTheirPagesAndLongCellsStayOnThePage)
{
    struct Case
    {
        const char* name;
        int headwhen, lines;
        std::vector<int> header_pages; // pages whose header shows "MARK"
    } cases[] = {
        {"all pages", 0, 130, {1, 2, 3}},
        {"first/last pages = first page", 1, 130, {1}},
        {"first page", 2, 130, {1}},
        {"last page", 3, 130, {3}},
        // 60 lines would fit page 1 if its header fields were not measured: the last page's
        // header must still print once, on page 2.
        {"last page after a full first page", 3, 60, {2}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::snprintf(g_global.head1left, sizeof g_global.head1left, "MARK");
        g_global.headwhen = c.headwhen;
        fs::path out = print_pdf(message(c.lines), std::string("when") + std::to_string(++seq) + ".pdf");
        int pages = pages_of(out);
        std::vector<int> seen;
        for (int p = 1; p <= pages; p++)
            if (pdf_text(out, p).find("MARK") != std::string::npos)
                seen.push_back(p);
        EXPECT_EQ(seen, c.header_pages);
        std::vector<int> all;
        for (int p = 1; p <= pages; p++)
            for (int n : body_lines(pdf_text(out, p)))
                all.push_back(n);
        EXPECT_EQ((int)all.size(), c.lines);
    }

    // A one-cell row of a long text is cut with "..." inside the box.
    g_global.headwhen = 0;
    std::string longer;
    for (int i = 0; i < 40; i++)
        longer += "Overlong ";
    std::snprintf(g_global.head2center, sizeof g_global.head2center, "%s", longer.c_str());
    fs::path out = print_pdf(message(3), "long.pdf");
    double right = 0;
    for (const Word& w : words(out, 1))
        right = std::max(right, w.x1);
    EXPECT_LE(right, px(795) + 0.5);
    EXPECT_NE(pdf_text(out, 1).find("..."), std::string::npos);
}

TEST_F(PrintTest, FullHeaderNoSubjectAndEmptyHeaderFields)
{
    g_global.headfields[0] = 0;
    PmTestAnswerFileDlg(nullptr, (store / "full.pdf").c_str());
    // The dialog: the PDF queue chosen and "Print Full Header" checked.
    PmTestAnswerDlgFn(
        PRINT_DLG,
        [](HWND dlg, void*) {
            HWND list = WinWindowFromID(dlg, PRINT_DLG_QUEUES);
            LONG n = LONGFROMMR(WinSendMsg(list, LM_QUERYITEMCOUNT, MPVOID, MPVOID));
            for (LONG i = 0; i < n; i++)
            {
                char t[128] = "";
                WinSendMsg(list, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof t), MPFROMP(t));
                if (!std::strcmp(t, "PDF File"))
                    WinSendMsg(list, LM_SELECTITEM, MPFROMLONG(i), MPFROMLONG(TRUE));
            }
            char label[64] = "";
            WinQueryWindowText(WinWindowFromID(dlg, PRINT_DLG_OPTION), sizeof label, label);
            EXPECT_STREQ(label, "Print Full Header");
            EXPECT_FALSE(WinIsWindowVisible(WinWindowFromID(dlg, PRINT_DLG_SETTINGS)));
            WinSendDlgItemMsg(dlg, PRINT_DLG_OPTION, BM_SETCHECK, MPFROMSHORT(1), MPVOID);
            WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
        },
        nullptr);
    ASSERT_EQ(PrintMsg(0, MessageBuildList(nullptr, message(2, ""), 0), 0, nullptr), 1);
    wait_jobs();
    fs::path out = store / "full.pdf";
    ASSERT_TRUE(fs::exists(out));
    EXPECT_EQ(title_of(out), "Corvel - (no subject)");
    std::string text = pdf_text(out, 1, "-raw");
    size_t from = text.find("From: Ann <ann@example.org>"), body = text.find("Body line 001");
    EXPECT_NE(from, std::string::npos) << text;
    EXPECT_LT(from, body) << text;
    // Without header fields the body (here the message's header first) starts right below the
    // page header; the subject's variable without a subject stays as written.
    std::vector<Word> w = words(out, 1);
    EXPECT_NEAR(top_word(w, "From:").y1, py(1014), 4);
    EXPECT_NE(text.find("$h.subject$"), std::string::npos) << text;

    // Cancel prints nothing.
    PmTestAnswerDlg(PRINT_DLG, DID_CANCEL);
    EXPECT_EQ(PrintMsg(0, MessageBuildList(nullptr, message(2), 0), 0, nullptr), 0);
    // An unknown queue prints nothing and asks nothing.
    EXPECT_EQ(PrintMsg(0, MessageBuildList(nullptr, message(2), 0), 0, "zz"), 0);
}

TEST_F(PrintTest, JobsReachTheCupsQueueWholeAlsoTwoAtOnce)
{
    size_t before = cups_test::Server::completed_jobs();
    MessageRecord* a = message(150, "Alpha");
    MessageRecord* b = message(70, "Bravo");
    ASSERT_EQ(PrintMsg(0, MessageBuildList(nullptr, a, 0), 1, "testq"), 1);
    ASSERT_EQ(PrintMsg(0, MessageBuildList(nullptr, b, 0), 1, "testq"), 1);
    wait_jobs();
    ASSERT_TRUE(cups_test::Server::wait_jobs(before + 2));
    std::vector<fs::path> files = server.job_files();
    ASSERT_GE(files.size(), 2u);
    std::string both = pdf_text(files[files.size() - 2]) + pdf_text(files.back());
    for (const char* s : {"Alpha", "Body line 150", "Bravo", "Body line 070", "Footer page 3"})
        EXPECT_NE(both.find(s), std::string::npos) << s;
}

// Address entries: a table over pages, a long address cut before the next column, and the
// verbose page of an address and of a group.
class PrintAddrTest : public PrintTest
{
protected:
    std::vector<AddrEntry*> made;

    void TearDown() override
    {
        wait_jobs();
        for (AddrEntry* e : made)
            AddrEntryFree(e);
        PrintTest::TearDown();
    }

    AddrEntry* entry(const std::string& alias, const std::string& name, const std::string& email)
    {
        AddrEntry* e = AddrEntryCreate(nullptr);
        UtilsStrReplace(&e->alias, alias.c_str());
        UtilsStrReplace(&e->real_name, name.c_str());
        UtilsStrReplace(&e->email, email.c_str());
        UtilsStrReplace(&e->home_phone, "555-1234");
        made.push_back(e);
        return e;
    }
};

TEST_F(PrintAddrTest, TableOfSeventyFiveEntriesTakesTwoPages)
{
    std::vector<const AddrEntry*> list;
    for (int i = 1; i <= 75; i++)
    {
        char alias[16];
        std::snprintf(alias, sizeof alias, "al%02d", i);
        std::string mail = i == 1 ? std::string(60, 'x') + "@example.org" : std::string(alias) + "@example.org";
        list.push_back(entry(alias, "Name " + std::to_string(i), mail));
    }
    fs::path out = store / "table.pdf";
    PmTestAnswerFileDlg(nullptr, out.c_str());
    ASSERT_EQ(PrintAddrBook(0, list, 1, PRINT_PDF_QUEUE), 1);
    wait_jobs();
    ASSERT_EQ(pages_of(out), 2);
    EXPECT_EQ(title_of(out), "Address Book - Address Table");
    std::string p1 = pdf_text(out, 1), p2 = pdf_text(out, 2);
    EXPECT_NE(p1.find("al70"), std::string::npos);
    EXPECT_EQ(p1.find("al71"), std::string::npos);
    EXPECT_NE(p2.find("al75"), std::string::npos);
    EXPECT_NE(p1.find("Page 1"), std::string::npos);
    EXPECT_NE(p2.find("Page 2"), std::string::npos);
    EXPECT_NE(p2.find("E-Mail Address"), std::string::npos);
    // Headings on baseline 1045 at x 55, 165, 311, 565 and 695; the long address cut before 565.
    for (const Word& w : words(out, 1))
    {
        if (w.text == "Alias")
        {
            EXPECT_NEAR(w.x0, px(55), 1.5);
        }
        if (w.text == "Work")
        {
            EXPECT_NEAR(w.x0, px(695), 1.5);
        }
        if (w.text.rfind("xxxx", 0) == 0)
        {
            EXPECT_NE(w.text.find("..."), std::string::npos) << w.text;
            EXPECT_LT(w.x1, px(565));
        }
        if (w.text == "al01")
        {
            EXPECT_NEAR(w.y1, py(1021), 4);
        }
    }
}

// The dialog's box "Print One Address Per Page (Verbose)": one document per entry, the PDF
// queue's further documents beside the first.
TEST_F(PrintAddrTest, VerboseChoiceMakesOneDocumentPerEntry)
{
    std::vector<const AddrEntry*> list = {entry("a", "Ann Able", "a@example.org"), entry("b", "Bob Baker", "b@example.org"),
                                          entry("c", "Cy Cole", "c@example.org")};
    fs::path out = store / "each.pdf";
    PmTestAnswerFileDlg(nullptr, out.c_str());
    PmTestAnswerDlgFn(
        PRINT_DLG,
        [](HWND dlg, void*) {
            char label[64] = "";
            WinQueryWindowText(WinWindowFromID(dlg, PRINT_DLG_OPTION), sizeof label, label);
            EXPECT_STREQ(label, "Print One Address Per Page (Verbose)");
            WinSendDlgItemMsg(dlg, PRINT_DLG_OPTION, BM_SETCHECK, MPFROMSHORT(1), MPVOID);
            WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
        },
        nullptr);
    cups_test::use_server((store / "no-cups.sock").c_str()); // the PDF queue is the default
    ASSERT_EQ(PrintAddrBook(0, list, 0, nullptr), 1);
    wait_jobs();
    cups_test::use_server((server.dir / "cups.sock").c_str());
    EXPECT_EQ(title_of(out), "Address Book - Ann Able");
    EXPECT_EQ(title_of(store / "each-2.pdf"), "Address Book - Bob Baker");
    EXPECT_EQ(title_of(store / "each-3.pdf"), "Address Book - Cy Cole");
    EXPECT_EQ(pages_of(store / "each-3.pdf"), 1);
}

TEST_F(PrintAddrTest, VerbosePagesOfAnAddressAndAGroup)
{
    AddrEntry* a = entry("ann", "Ann Example", "ann@example.org");
    UtilsStrReplace(&a->home_street, "1 Main Street");
    UtilsStrReplace(&a->home_city, "Shelbyville");
    UtilsStrReplace(&a->home_ext, "12");
    UtilsStrReplace(&a->notes, std::string(5000, 'n').c_str());
    PrintAddr p = print_addr_copy(a);
    PrintAddr g;
    g.group = true;
    g.name = "The Team";
    g.alias = "team";
    for (int i = 1; i <= 54; i++)
        g.members.push_back("member" + std::to_string(i) + "@example.org");

    fs::path out = store / "verbose.pdf";
    HDC dc = DevOpenDC(PRINT_PDF_QUEUE, out.c_str(), 1, "Letter");
    ASSERT_NE(dc, 0u);
    HPS hps = GpiCreatePS(0, dc, nullptr, PU_LOENGLISH | GPIA_ASSOC);
    GpiCreateLogColorTable(hps, 0, LCOLF_RGB, 0, 0, nullptr); // as the print thread's spaces
    SIZEL page{};
    GpiQueryPS(hps, &page);
    ASSERT_EQ(print_addrbook_entry(dc, hps, page, p), 1);
    std::string t = pdf_text(out, 1);
    EXPECT_EQ(title_of(out), "Address Book - Ann Example");
    EXPECT_NE(t.find("555-1234 x12"), std::string::npos) << t;
    EXPECT_NE(t.find("[Notes Truncated]"), std::string::npos) << t;
    // Street on 906, city 16 lower, the phone 40 below the street on its label's baseline.
    double street = 0, city = 0, phone = 0, label = 0;
    for (const Word& w : words(out, 1))
    {
        street = w.text == "Main" ? w.y1 : street;
        city = w.text == "Shelbyville," ? w.y1 : city;
        phone = w.text == "555-1234" ? w.y1 : phone;
        label = w.text == "Phone" && !label ? w.y1 : label;
    }
    EXPECT_NEAR(street, py(906), 4);
    EXPECT_NEAR(city - street, px(16), 1);
    EXPECT_NEAR(phone - street, px(40), 1);
    EXPECT_NEAR(phone, label, 0.5);

    // 54 member lines: 53 fit (906 down to 74), the truncation line follows at 58. (The
    // context's further documents go beside the first file.)
    ASSERT_EQ(print_addrbook_entry(dc, hps, page, g), 1);
    t = pdf_text(store / "verbose-2.pdf", 1);
    EXPECT_NE(t.find("member53@"), std::string::npos);
    EXPECT_EQ(t.find("member54@"), std::string::npos);
    EXPECT_NE(t.find("[Group Members Truncated]"), std::string::npos);
    g.members.pop_back();
    ASSERT_EQ(print_addrbook_entry(dc, hps, page, g), 1);
    t = pdf_text(store / "verbose-3.pdf", 1);
    EXPECT_NE(t.find("member53@"), std::string::npos);
    EXPECT_EQ(t.find("Truncated"), std::string::npos);
    GpiDestroyPS(hps);
    DevCloseDC(dc);
}

TEST_F(PrintTest, HeaderFooterPageShowsAndWritesTheSettingsAndSpreadsColours)
{
    g_global.footwhen = 3;
    HWND page = WinLoadDlg(client, client, printsetup_hf_page_proc, 0, PRINT_SETUP_PAGE, nullptr);
    ASSERT_NE(page, 0u);
    char t[300] = "";
    WinQueryDlgItemText(page, 104, sizeof t, t);
    EXPECT_STREQ(t, "Page $pagenum$");
    EXPECT_EQ(LONGFROMMR(WinSendDlgItemMsg(page, 128, LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), MPVOID)), 3);
    EXPECT_EQ(LONGFROMMR(WinSendDlgItemMsg(page, 127, LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), MPVOID)), 2);

    // A colour dropped on one header cell colours all nine, and none of the footer's.
    LONG red = 0xFF0000;
    WinSetPresParam(WinWindowFromID(page, 106), PP_BACKGROUNDCOLOR, sizeof red, &red);
    for (ULONG id : {102u, 110u, 113u})
    {
        LONG v = 0;
        WinQueryPresParam(WinWindowFromID(page, id), PP_BACKGROUNDCOLOR, 0, nullptr, sizeof v, &v, QPF_NOINHERIT);
        EXPECT_EQ(v, id == 113u ? 0xFFFFFF : red) << id;
    }
    WinSetDlgItemText(page, 119, "Left $pagenum$");
    WinSetDlgItemText(page, 124, "From:");
    WinSendDlgItemMsg(page, 122, BM_SETCHECK, MPFROMSHORT(1), MPVOID);
    WinSendDlgItemMsg(page, 126, LM_SELECTITEM, MPFROMSHORT(1), MPFROMSHORT(TRUE));

    fs::path ini = store / "print.ini";
    HINI h = PrfOpenProfile(hab, ini.c_str());
    ASSERT_NE(h, 0u);
    EXPECT_EQ(LONGFROMMR(WinSendMsg(page, WM_USER, MPFROMLONG(h), MPVOID)), 1);
    char v[300] = "";
    PrfQueryProfileString(h, "GLOBAL", "FOOT3LEFT", "", v, sizeof v);
    EXPECT_STREQ(v, "Left $pagenum$");
    PrfQueryProfileString(h, "GLOBAL", "HEADFIELDS", "", v, sizeof v);
    EXPECT_STREQ(v, "From:");
    int32_t n = -1;
    ULONG len = sizeof n;
    ASSERT_TRUE(PrfQueryProfileData(h, "GLOBAL", "FOOTBOX", &n, &len));
    EXPECT_EQ(n, 1);
    len = sizeof n;
    ASSERT_TRUE(PrfQueryProfileData(h, "GLOBAL", "HEADWHEN", &n, &len));
    EXPECT_EQ(n, 1);
    uint8_t rgb[3] = {};
    len = sizeof rgb;
    ASSERT_TRUE(PrfQueryProfileData(h, "GLOBAL", "HEADBACK", rgb, &len));
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(rgb[0], 0xFF);
    EXPECT_EQ(rgb[1], 0);
    PrfCloseProfile(h);
    EXPECT_STREQ(g_global.foot3left, "Left $pagenum$");
    EXPECT_EQ(g_global.headwhen, 1);
    WinDestroyWindow(page);
}

} // namespace
