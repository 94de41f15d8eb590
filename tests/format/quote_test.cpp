// Reply quoting and line folding: the rewritten files, UTF-8 text, and failures that keep the
// file as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "codec_fixture.h"
#include "format/quote.h"
#include "platform/dos/dos.h"

namespace {

namespace fs = std::filesystem;

// Checks quoting and folding on real files in the test folder. A test writes a file with
// text_file, which turns line feeds into CR LF, has QuoteFile or ManipulateFoldFile rewrite it in
// place, and compares it through read_text, which undoes the CR LF again. Where line ends matter,
// the raw bytes from slurp are compared instead. files() lists what lies in the folder, so a
// leftover work file shows up as an extra name. The full-disk switch is shared state, so TearDown
// turns it off whatever the test did.
class QuoteTest : public CodecTest
{
protected:
    void TearDown() override
    {
        // Done here as well as in the test, since a test that ends early would otherwise leave the
        // switch on for the next one.
        PlatTestSetDiskFull(false, 0);
        CodecTest::TearDown();
    }

    // Writes text as a text file (line feeds as CR LF, as the store keeps them).
    fs::path text_file(const char* name, const std::string& text)
    {
        std::string raw;
        for (char c : text)
        {
            // A CR goes in before each line feed, so callers pass plain "\n"; text that already
            // holds "\r\n" would end up with two CRs.
            if (c == '\n')
                raw += '\r';
            raw += c;
        }
        spit(dir / name, raw);
        return dir / name;
    }

    // The file read as text.
    static std::string read_text(const fs::path& p)
    {
        std::string raw = slurp(p), s;
        // A CR is dropped only when a line feed follows directly. A lone CR, or one at the very
        // end of the file, stays in the text and makes the comparison fail.
        for (size_t i = 0; i < raw.size(); i++)
            if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n'))
                s += raw[i];
        return s;
    }

    // Names of the files in the folder (the log and the runtime folder left out).
    std::vector<std::string> files() const
    {
        std::vector<std::string> v;
        for (const auto& e : fs::directory_iterator(dir))
        {
            std::string n = e.path().filename().string();
            if (n != "logfile.log" && n != "rt")
                v.push_back(n);
        }
        // The directory iterator gives no fixed order, so the names are sorted before they are
        // compared.
        std::sort(v.begin(), v.end());
        return v;
    }

    std::string fold(const std::string& text, int width)
    {
        fs::path p = text_file("fold.txt", text);
        EXPECT_EQ(ManipulateFoldFile(p.c_str(), width), FOLD_OK);
        return read_text(p);
    }
};

TEST_F(QuoteTest, QuoteSignatureFlag)
{
    const std::string text = "a\n-- \nb\n";
    fs::path p = text_file("msg.txt", text);
    // With flag 0 the text ends at the "-- " line: neither the separator nor "b" is kept.
    EXPECT_EQ(QuoteFile(p.c_str(), "> ", 0), QUOTE_OK);
    EXPECT_EQ(read_text(p), "> a\n");

    // The first call rewrote msg.txt in place, so the input has to be written again.
    text_file("msg.txt", text);
    EXPECT_EQ(QuoteFile(p.c_str(), "> ", 1), QUOTE_OK);
    EXPECT_EQ(read_text(p), "> a\n> -- \n> b\n");
    EXPECT_EQ(slurp(p), "> a\r\n> -- \r\n> b\r\n"); // written as text

    // Only the exact separator line ends the text.
    text_file("msg.txt", "--\n-- x\n--  \nend");
    EXPECT_EQ(QuoteFile(p.c_str(), "|", 0), QUOTE_OK);
    // The last line "end" has no line feed and gets none; it is still quoted.
    EXPECT_EQ(read_text(p), "|--\n|-- x\n|--  \n|end");
    EXPECT_EQ(files(), std::vector<std::string>{"msg.txt"}); // no work file left beside it
}

TEST_F(QuoteTest, QuoteKeepsLongLinesAndUtf8Whole)
{
    const std::string line(20000, 'x');
    const std::string utf8 = "Gr\u00FC\u00DFe \u2014 \u65E5\u672C\u8A9E \U0001F600";
    fs::path p = text_file("reply", line + "\n" + utf8 + "\n\n");
    EXPECT_EQ(QuoteFile(p.c_str(), ">", 0), QUOTE_OK);
    // A prefix inside the 20000 characters would mean that the line was handled in pieces. The
    // empty third line gets its prefix too.
    EXPECT_EQ(read_text(p), ">" + line + "\n>" + utf8 + "\n>\n"); // one prefix per line
    EXPECT_EQ(files(), std::vector<std::string>{"reply"});
    EXPECT_NE(log_text().find("QuoteFile: input fname ["), std::string::npos);
}

TEST_F(QuoteTest, QuoteFailures)
{
    EXPECT_EQ(QuoteFile(nullptr, ">", 0), QUOTE_NO_PATH);
    EXPECT_EQ(QuoteFile((dir / "missing.txt").c_str(), ">", 0), QUOTE_NO_INPUT);
    // Root may write whatever the permission bits say, so the refusal can't be provoked when the
    // tests run as root.
    if (geteuid() != 0)
    {
        // A folder that takes no new file.
        fs::create_directory(dir / "ro");
        fs::path q = dir / "ro" / "msg.txt";
        spit(q, "a\n");
        // Mode 0500 still lets the file be opened and read but takes no new entry, so the call
        // gets past its input and fails at the output.
        chmod((dir / "ro").c_str(), 0500);
        EXPECT_EQ(QuoteFile(q.c_str(), "> ", 1), QUOTE_NO_OUTPUT);
        // Without write permission on the folder, the file in it could not be deleted afterwards.
        chmod((dir / "ro").c_str(), 0700);
        EXPECT_EQ(slurp(q), "a\n");
    }
    std::string log = log_text();
    EXPECT_NE(log.find("QuoteFile"), std::string::npos);
    EXPECT_NE(log.find("missing.txt"), std::string::npos);
}

// A full disk (which the log meets too, so it is not read here): the file stays as it was and
// nothing is left beside it.
TEST_F(QuoteTest, FullDiskKeepsTheFile)
{
    fs::path p = text_file("msg.txt", "a\nb\n" + std::string(100, 'x') + "\n");
    const std::string before = slurp(p);
    PlatTestSetDiskFull(true, 0);
    EXPECT_EQ(QuoteFile(p.c_str(), "> ", 1), QUOTE_FAILED);
    // The 100 characters are far wider than 10, so the fold has a real change to write. It starts
    // from the same bytes, as the failed quote kept the file.
    EXPECT_EQ(ManipulateFoldFile(p.c_str(), 10), FOLD_FAILED);
    PlatTestSetDiskFull(false, 0);
    EXPECT_EQ(slurp(p), before);
    EXPECT_EQ(files(), std::vector<std::string>{"msg.txt"});
}

TEST_F(QuoteTest, FoldExamples)
{
    struct Case
    {
        const char* what;
        std::string in;
        int width;
        std::string out;
    };
    // In the first case the blank at column 10 becomes the line end, which leaves "aaaa bbbb" and
    // "cccc". A TAB turns into 8 blanks: with "abc" that is 11 columns, which stay whole at width
    // 12, while at width 11 the eighth blank becomes the break and 7 remain. Twelve two-byte
    // characters at width 5 give lines of 5, 5 and 2.
    const std::vector<Case> cases = {
        {"break at the last blank", "aaaa bbbb cccc\n", 10, "aaaa bbbb\ncccc\n"},
        {"a word without blanks is cut", std::string(25, 'w') + "\n", 10,
         std::string(10, 'w') + "\n" + std::string(10, 'w') + "\n" + std::string(5, 'w') + "\n"},
        {"a line of exactly the width", "0123456789\nab\n", 10, "0123456789\nab\n"},
        {"short lines stay", "a b\n\nc\n", 10, "a b\n\nc\n"},
        {"a TAB is 8 columns: fits", "\tabc\n", 12, "        abc\n"},
        {"a TAB is 8 columns: breaks", "\tabc\n", 11, "       \nabc\n"},
        {"a last line without line end", "aaaa bbbb cccc", 10, "aaaa bbbb\ncccc"},
        {"a last line of the width without line end", "0123456789", 10, "0123456789"},
        {"UTF-8 characters count once", "\u00E4\u00E4\u00E4\u00E4\u00E4\u00E4\u00E4\u00E4\u00E4\u00E4\u00E4\u00E4\n", 5,
         "\u00E4\u00E4\u00E4\u00E4\u00E4\n\u00E4\u00E4\u00E4\u00E4\u00E4\n\u00E4\u00E4\n"},
        {"UTF-8 words break at blanks", "\u20AC\u20AC\u20AC \u20AC\u20AC\u20AC\u20AC\n", 5,
         "\u20AC\u20AC\u20AC\n\u20AC\u20AC\u20AC\u20AC\n"},
        {"four-byte characters are never split", "\U0001F600\U0001F600\U0001F600", 2,
         "\U0001F600\U0001F600\n\U0001F600"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fold(c.in, c.width), c.out) << c.what;
}

TEST_F(QuoteTest, FoldLongLines)
{
    // Lines far longer than any read buffer, with blanks: every line within the width, the
    // words unchanged.
    std::string text;
    // Every seventh word ends in a two-byte character, so counting bytes and counting characters
    // give different widths.
    for (int i = 0; i < 3000; i++)
        text += "w" + std::to_string(i) + (i % 7 ? " " : "\u00E9 ");
    text += "\n";
    std::string out = fold(text, 72);
    std::string words, line;
    for (char c : out)
    {
        if (c == '\n')
        {
            size_t chars = 0;
            // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so C3 A9 counts as
            // one character.
            for (unsigned char b : line)
                chars += (b & 0xC0) != 0x80;
            EXPECT_LE(chars, 72u);
            words += line + " ";
            line.clear();
        }
        else
            line += c;
    }
    // Folding trades blanks for line ends, so blanks are taken out of both sides and only the run
    // of letters is compared.
    auto squeeze = [](std::string s) {
        std::string r;
        for (char c : s)
            if (c != ' ')
                r += c;
        return r;
    };
    EXPECT_EQ(squeeze(words), squeeze(text.substr(0, text.size() - 1)));
}

TEST_F(QuoteTest, FoldFailures)
{
    EXPECT_EQ(ManipulateFoldFile((dir / "missing.txt").c_str(), 72), FOLD_NO_FILE);
    fs::path p = text_file("print.txt", std::string(100, 'x') + "\n");
    const std::string before = slurp(p);
    // A width of 0 is refused with the same result as a missing file, and the file is left alone.
    EXPECT_EQ(ManipulateFoldFile(p.c_str(), 0), FOLD_NO_FILE);
    EXPECT_EQ(ManipulateFoldFile(nullptr, 72), FOLD_NO_FILE);
    EXPECT_EQ(slurp(p), before);
    std::string log = log_text();
    EXPECT_NE(log.find("ManipulateFoldFile"), std::string::npos);
    EXPECT_NE(log.find("missing.txt"), std::string::npos);
}

TEST_F(QuoteTest, FoldsAtOnceDoNotMeet)
{
    // Each rewrite has its own work file: folds in parallel each come out right.
    const int n = 8;
    std::vector<fs::path> paths;
    for (int i = 0; i < n; i++)
        paths.push_back(text_file(("p" + std::to_string(i) + ".txt").c_str(),
                                  std::string(50 + i, static_cast<char>('a' + i)) + "\n"));
    // Starting at -1 keeps a thread that stored nothing from looking like one without failures.
    // Each thread writes its own element, so no lock is needed.
    std::vector<int> results(n, -1);
    std::vector<std::thread> threads;
    // i is captured by value because the loop goes on changing it; paths and results already have
    // their final size, so the references stay valid.
    for (int i = 0; i < n; i++)
        threads.emplace_back([&, i] {
            int failed = 0;
            // Rounds after the first get text that is already folded, which has to come out
            // unchanged.
            for (int k = 0; k < 20; k++)
                failed += ManipulateFoldFile(paths[i].c_str(), 10) != FOLD_OK;
            results[i] = failed;
        });
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < n; i++)
    {
        EXPECT_EQ(results[i], 0) << i;
        std::string want;
        std::string s(50 + i, static_cast<char>('a' + i));
        // For i = 3 the text is 53 times "d": five lines of ten and one of three.
        for (size_t k = 0; k < s.size(); k += 10)
            want += s.substr(k, 10) + "\n";
        EXPECT_EQ(read_text(paths[i]), want) << i;
    }
    EXPECT_EQ(files().size(), static_cast<size_t>(n));
}

} // namespace
