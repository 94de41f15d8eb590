// format=flowed: enflow, deflow and their round trip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "format/assoc.h"
#include "format/flowed.h"
#include "format/mimetype.h"
#include "tests/format/codec_fixture.h"
#include "tests/format/text_mode.h"

namespace {

// Runs the encoder on one text. A null result comes back as "<null>", so a failed comparison shows
// it instead of crashing. The string is built from data and length, then the buffer is freed,
// since the caller owns what FormatFlowedEnflow returns.
std::string enflow(const std::string& text)
{
    UtilsStrBuf* s = FormatFlowedEnflow(nullptr, text.c_str());
    if (!s)
        return "<null>";
    std::string r(s->data, s->length);
    UtilsStrBufFree(s);
    return r;
}

class FlowedTest : public CodecTest
{
protected:
    // The decoder rewrites the file in place, so the text is stored first and read back
    // afterwards. The return code is dropped here; DeflowLeavesEmptyAndMissingFiles checks it.
    std::string deflow(const std::string& text, int delsp)
    {
        auto p = dir / "body.txt";
        spit(p, text);
        format_flowed_deflow_file(p.c_str(), delsp);
        return text_mode(slurp(p));
    }
};

// Makes exactly n characters of short words, at most five letters each, so a long line has many
// places to break. n must be at least 1, because back() is called on the result.
std::string words(size_t n)
{
    static const char* w[] = {"alpha", "be", "gamma", "delta", "e", "zeta", "theta", "iota", "kappa"};
    std::string s;
    for (size_t i = 0; s.size() < n; i++)
    {
        if (!s.empty())
            s += ' ';
        s += w[i % 9];
    }
    s.resize(n);
    // The cut may fall just behind a word, and a trailing blank would change the meaning of the
    // line. words(6) builds "alpha be", cuts it to "alpha " and returns "alphax".
    if (s.back() == ' ')
        s.back() = 'x';
    return s;
}

// Outside a quote, a line that begins with a blank or "From" gets one more blank in front, which
// the decoder takes off again. Behind quote marks the blank is dropped instead. A blank before the
// line feed marks a soft line, so a single one is removed from a hard line; "-- " is the
// exception.
TEST(FlowedEnflow, Table)
{
    struct Case
    {
        const char* name;
        std::string in, out;
    } cases[] = {
        {"empty", "", ""},
        {"empty line", "\n", "\n"},
        {"short line", "hello world\n", "hello world\n"},
        {"no final line feed", "hello", "hello\n"},
        {"signature stays hard", "-- \nJane\n", "-- \nJane\n"},
        {"From is stuffed", "From here\n", " From here\n"},
        {"From without blank is stuffed too", "Fromage\n", " Fromage\n"},
        {"leading blank is stuffed", " indented\n", "  indented\n"},
        {"quoted: blank behind > dropped", "> quoted text\n", ">quoted text\n"},
        {"quoted: nothing stuffed", ">> From x\n", ">>From x\n"},
        {"one trailing blank is removed", "word \n", "word\n"},
        {"two trailing blanks keep one", "word  \n", "word \n"},
        {"quote only", ">\n", ">\n"},
        {"CR kept inside the line", "a\r\nb\n", "a\r\nb\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(enflow(c.in), c.out) << c.name;
    // Null text gives null, not an empty buffer. The enflow helper takes a std::string and cannot
    // pass null, hence the direct call.
    EXPECT_EQ(FormatFlowedEnflow(nullptr, nullptr), nullptr);
}

TEST(FlowedEnflow, LongLinesBreakAfterTheirLastSpace)
{
    std::string line = words(100);
    std::string out = enflow(line + "\n");
    size_t nl = out.find('\n');
    ASSERT_NE(nl, std::string::npos);
    std::string first = out.substr(0, nl);
    EXPECT_LE(first.size(), 77u);
    // With words this short the break must come near the limit; a much shorter first line would
    // mean the encoder broke too early.
    EXPECT_GT(first.size(), 60u);
    ASSERT_GE(first.size(), 3u);
    EXPECT_EQ(first.substr(first.size() - 2), "  "); // its own space and the delsp space
    EXPECT_NE(first[first.size() - 3], ' ');
    EXPECT_EQ(out.back(), '\n');
    // Every line but the last is soft; none is longer than 77.
    size_t start = 0, lines = 0;
    // The walk relies on the output ending in a line feed: each find then succeeds and start ends
    // up equal to out.size(). The last line is exempt from the soft check because it closes the
    // paragraph.
    while (start < out.size())
    {
        size_t e = out.find('\n', start);
        std::string l = out.substr(start, e - start);
        EXPECT_LE(l.size(), 77u) << l;
        if (e + 1 < out.size())
        {
            EXPECT_EQ(l.back(), ' ');
        }
        start = e + 1;
        lines++;
    }
    EXPECT_GE(lines, 2u);

    // Quoted long lines repeat the quote marks on each continuation.
    std::string q = enflow(">> " + line + "\n");
    size_t s2 = 0;
    while (s2 < q.size())
    {
        EXPECT_EQ(q.compare(s2, 2, ">>"), 0) << q;
        // Together with the comparison above, this fixes the depth at exactly two on each output
        // line.
        EXPECT_NE(q[s2 + 2], '>');
        s2 = q.find('\n', s2) + 1;
    }
}

TEST(FlowedEnflow, WordsLongerThanALineAreNotCut)
{
    // The word is 319 characters without a blank, so there is no place to break it and it passes
    // through over length.
    std::string url = "http://example.org/" + std::string(300, 'a');
    EXPECT_EQ(enflow(url + "\n"), url + "\n");
    // Text behind a long word breaks at the first space after it.
    std::string out = enflow(url + " tail\n");
    EXPECT_EQ(out, url + "  \ntail\n");
    // The same inside a quote: the quote marks are not written into the middle of the word.
    EXPECT_EQ(enflow(">" + url + "\n"), ">" + url + "\n");
}

TEST(FlowedEnflow, ContinuationBeginningWithFromIsStuffed)
{
    // 73 characters plus a blank leave no room for the next word, so the break falls right behind
    // head and the word's own first letters decide about stuffing. "Frog" is the counterexample:
    // it shares only "Fro" and stays unstuffed.
    std::string head(73, 'x');
    std::string out = enflow(head + " From there on\n");
    EXPECT_EQ(out, head + "  \n From there on\n");
    EXPECT_EQ(enflow(head + " Fromage\n"), head + "  \n Fromage\n");
    EXPECT_EQ(enflow(head + " Frog\n"), head + "  \nFrog\n");
    // A continuation that begins with ">" would read as a quote.
    EXPECT_EQ(enflow(head + " >b\n"), head + "  \n >b\n");
    // The blank between the marks keeps the depth at one; without it the continuation would be
    // ">>b" and read as depth two.
    EXPECT_EQ(enflow(">" + head + " >b\n"), ">" + head + "  \n> >b\n");
}

// A soft line ends in a blank and takes the next line onto itself. With delsp=1 one blank is
// removed before joining, so "flowed  " and "line." give "flowed line."; with delsp=0 the single
// blank stays and separates the words.
TEST_F(FlowedTest, DeflowTable)
{
    struct Case
    {
        const char* name;
        int delsp;
        std::string in, out;
    } cases[] = {
        {"delsp=yes joins without the space", 1, "Hello, this is a flowed  \nline.\n",
         "Hello, this is a flowed line.\n"},
        {"delsp=no keeps the trailing spaces", 0, "Hello, this is a \nflowed \nline.\n",
         "Hello, this is a flowed line.\n"},
        {"hard lines stay", 0, "one\ntwo\n", "one\ntwo\n"},
        {"signature is not joined", 0, "text\n-- \nJane\n", "text\n-- \nJane\n"},
        {"stuffed line loses its stuffing", 1, " From here\n", "From here\n"},
        {"quoted continuation drops its marks", 0, ">a \n>b\n", ">a b\n"},
        // RFC 3676 section 4.5 treats a change of quote depth as a hard break; the joining
        // rule used here continues the line across depths.
        {"depth change still joins", 0, "> a \n>> b\n", ">a b\n"},
        {"blank behind quote marks dropped", 0, "> quoted\n", ">quoted\n"},
        {"empty lines stay", 0, "a\n\nb\n", "a\n\nb\n"},
        {"last line flowed still ends its line", 0, "end \n", "end \n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(deflow(c.in, c.delsp), c.out) << c.name;
}

TEST_F(FlowedTest, DeflowLeavesEmptyAndMissingFiles)
{
    auto p = dir / "empty.txt";
    spit(p, "");
    // 0 means that nothing was rewritten, whether the file is empty, missing or null; 1, further
    // down, means that the file was replaced.
    EXPECT_EQ(format_flowed_deflow_file(p.c_str(), 1), 0);
    EXPECT_TRUE(std::filesystem::exists(p));
    EXPECT_EQ(slurp(p), "");
    EXPECT_EQ(format_flowed_deflow_file((dir / "missing").c_str(), 1), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    EXPECT_EQ(format_flowed_deflow_file(nullptr, 1), 0);
    // Nothing but the file itself is left behind.
    spit(p, "a \nb\n");
    EXPECT_EQ(format_flowed_deflow_file(p.c_str(), 0), 1);
    size_t n = 0;
    // The log file and "rt" do not come from the decoder and are left out of the count. A leftover
    // temporary file would raise it to 2.
    for (auto& e : std::filesystem::directory_iterator(dir))
        n += e.path().filename() != "logfile.log" && e.path().filename() != "rt";
    EXPECT_EQ(n, 1u);
}

TEST_F(FlowedTest, DeflowReadsTextModeFiles)
{
    // If the carriage return stayed on the line, the last character would not be a blank and
    // "soft" would count as a hard line.
    EXPECT_EQ(deflow("soft \r\nhard\r\n", 0), "soft hard\n");
}

TEST_F(FlowedTest, RoundTripOf200LinesIsLossless)
{
    // Each kind must survive unchanged, so none has a blank behind its quote marks, which the
    // encoder drops, and only the signature line ends in a blank.
    std::vector<std::string> kinds = {
        words(30),
        words(100),
        words(250),
        "",
        "From the start",
        " indented by one",
        "   indented by three",
        ">quoted " + words(120),
        ">>deeper quote",
        "-- ",
        "http://example.org/" + std::string(120, 'p') + " and then words",
        std::string(70, 'x') + " From there on",
        "tab\tinside",
        "ends in punctuation.",
    };
    std::string text;
    // 5 and the 14 kinds share no factor, so every 14 lines use each kind once, in the order 0, 5,
    // 10, 1, 6 and so on. This puts different neighbours together than the list order would.
    for (int i = 0; i < 200; i++)
        text += kinds[(i * 5) % kinds.size()] + "\n";
    std::string flowed = enflow(text);
    // Guards against an encoder that changes nothing, which would make the round trip pass
    // trivially.
    EXPECT_NE(flowed, text);
    // delsp must be 1 here, because the encoder adds an extra blank at each soft break.
    std::string back = deflow(flowed, 1);
    EXPECT_EQ(back.size(), text.size());
    // Comparing inside EXPECT_TRUE keeps both long texts out of the failure message, which gives
    // only the offset of the first difference.
    EXPECT_TRUE(back == text) << "first difference at byte "
                              << std::mismatch(back.begin(), back.end(), text.begin(), text.end()).first - back.begin();
}

TEST(FlowedList, WalkAndClassify)
{
    // The length of 9 includes the line feed, which the created line does not keep.
    FlowLine* a = FormatFlowedLineCreate(">> soft \n", 9);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(std::string(a->text->data), ">> soft ");
    // The second argument is delsp: with 1, classifying a soft line also removes its last blank,
    // so the text itself changes.
    FormatFlowedLineClassify(a, 1);
    EXPECT_EQ(a->depth, 2);
    EXPECT_EQ(a->flowed, 1);
    EXPECT_EQ(std::string(a->text->data), ">> soft");
    FlowLine* b = FormatFlowedLineCreate("", 0);
    FormatFlowedLineClassify(b, 1);
    EXPECT_EQ(b->depth, 0);
    EXPECT_EQ(b->flowed, 0);
    FlowLine* sig = FormatFlowedLineCreate("-- ", 3);
    FormatFlowedLineClassify(sig, 1);
    EXPECT_EQ(sig->flowed, 0);
    // The signature keeps its blank even with delsp=1, since it is not soft.
    EXPECT_EQ(sig->text->length, 3u);

    FlowList* list = FormatFlowedListCreate(nullptr);
    ASSERT_NE(list, nullptr);
    // Without a part description, delsp defaults to 1.
    EXPECT_EQ(list->delsp, 1);
    FormatFlowedListAppend(list, a);
    FormatFlowedListAppend(list, b);
    FormatFlowedListAppend(list, sig);
    EXPECT_EQ(list->count, 3);
    FormatFlowedListRewind(list);
    // The list hands back the very pointers that were appended, in order, and then null.
    EXPECT_EQ(FormatFlowedListNext(list), a);
    EXPECT_EQ(FormatFlowedListNext(list), b);
    EXPECT_EQ(FormatFlowedListNext(list), sig);
    EXPECT_EQ(FormatFlowedListNext(list), nullptr);
    // This releases a, b and sig, so the test must not free them itself. The list stays valid but
    // empty and needs its own call.
    FormatFlowedListFreeLines(list);
    EXPECT_EQ(list->count, 0);
    EXPECT_EQ(list->first, nullptr);
    FormatFlowedListFree(list);
}

} // namespace

namespace {

TEST_F(FlowedTest, DeflowFollowsThePartDescription)
{
    AttachInfo info{};
    info.type_code = MIME_TYPE_TEXT;
    info.subtype_code = MIME_SUBTYPE_PLAIN;
    info.flowed = 1;
    info.delsp = 1;
    auto p = dir / "b.txt";
    // Rows two to four each differ from the first in one field, so each shows that this condition
    // alone stops the decoding.
    struct Case
    {
        int type, subtype, flowed;
        bool changes;
    } cases[] = {
        {MIME_TYPE_TEXT, MIME_SUBTYPE_PLAIN, 1, true},
        {MIME_TYPE_TEXT, MIME_SUBTYPE_PLAIN, 0, false},
        {MIME_TYPE_TEXT, MIME_SUBTYPE_HTML, 1, false},
        {MIME_TYPE_APPLICATION, MIME_SUBTYPE_PLAIN, 1, false},
    };
    for (const auto& c : cases)
    {
        info.type_code = c.type;
        info.subtype_code = c.subtype;
        info.flowed = c.flowed;
        // Written afresh for each row, because a row that decodes leaves a changed file behind.
        spit(p, "a  \nb\n");
        FormatFlowedDeflow(&info, p.c_str());
        EXPECT_EQ(text_mode(slurp(p)), c.changes ? "a b\n" : "a  \nb\n") << c.type << "/" << c.subtype << " " << c.flowed;
    }
    spit(p, "a  \nb\n");
    FormatFlowedDeflow(nullptr, p.c_str());
    // Compared without text_mode: with no description, the file must keep its exact bytes.
    EXPECT_EQ(slurp(p), "a  \nb\n");
    // 0 differs from the default of 1, so the check proves that the value is taken from the
    // description.
    info.delsp = 0;
    FlowList* list = FormatFlowedListCreate(&info);
    EXPECT_EQ(list->delsp, 0);
    FormatFlowedListFree(list);
}

} // namespace
