// Text and binary streams, safe rewrites and folder creation.
#include <gtest/gtest.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dos/dos.h"

namespace {

namespace fs = std::filesystem;

// The rules of text mode, as a reader from a raw offset sees them: each byte read and the raw
// offset after it.
struct TextByte
{
    int c;
    long after;
};
std::vector<TextByte> text_from(const std::string& raw, size_t from)
{
    std::vector<TextByte> v;
    for (size_t i = from; i < raw.size();)
    {
        bool pair = raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n';
        v.push_back({pair ? '\n' : (unsigned char)raw[i], (long)(i + (pair ? 2 : 1))});
        i += pair ? 2 : 1;
    }
    return v;
}

std::string raw_form(const std::string& text)
{
    std::string raw;
    for (char c : text)
        raw += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return raw;
}

// How a test sets up stdio's buffer of a stream: the default, none, or a small one of its own.
struct Buffering
{
    int mode; // -1: as opened
    size_t size;
    std::string name() const
    {
        return mode < 0 ? "default" : mode == _IONBF ? "none" : (mode == _IOLBF ? "line " : "") + std::to_string(size);
    }
};
const Buffering kBufferings[] = {{-1, 0}, {_IONBF, 0}, {_IOFBF, 2}, {_IOFBF, 3}, {_IOFBF, 7}, {_IOLBF, 7}, {_IOFBF, 64}};

struct BufferedFile
{
    FILE* fp = nullptr;
    std::vector<char> buf;
    BufferedFile(FILE* f, const Buffering& b) : fp(f), buf(std::max<size_t>(b.size, 1))
    {
        if (fp && b.mode >= 0)
            setvbuf(fp, b.mode == _IONBF ? nullptr : buf.data(), b.mode, b.size);
    }
    ~BufferedFile()
    {
        if (fp)
            fclose(fp);
    }
    BufferedFile(const BufferedFile&) = delete;
    BufferedFile& operator=(const BufferedFile&) = delete;
};

class StreamTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "stream_test.XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        PlatTestSetDiskFull(false, 0);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    static std::string slurp(const std::string& p)
    {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static void put(const std::string& p, const std::string& data)
    {
        std::ofstream(p, std::ios::binary) << data;
    }
    // Names in the folder, to see that no temporary is left.
    std::vector<std::string> names() const
    {
        std::vector<std::string> v;
        for (auto& e : fs::directory_iterator(dir))
            v.push_back(e.path().filename().string());
        std::sort(v.begin(), v.end());
        return v;
    }
    std::string dir;
};

TEST_F(StreamTest, TextWriteReadAndRawPositions)
{
    FILE* fp = PlatFopen(path("t.txt").c_str(), "w");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(fputs("a\nb\n", fp), 1);
    EXPECT_EQ(ftell(fp), 6);
    ASSERT_EQ(fclose(fp), 0);
    EXPECT_EQ(slurp(path("t.txt")), "a\r\nb\r\n");

    fp = PlatFopen(path("t.txt").c_str(), "r");
    ASSERT_NE(fp, nullptr);
    char line[64];
    ASSERT_NE(fgets(line, sizeof line, fp), nullptr);
    EXPECT_STREQ(line, "a\n");
    long after_first = ftell(fp);
    EXPECT_EQ(after_first, 3);
    fpos_t fpos;
    ASSERT_EQ(fgetpos(fp, &fpos), 0);
    ASSERT_NE(fgets(line, sizeof line, fp), nullptr);
    EXPECT_STREQ(line, "b\n");
    EXPECT_EQ(ftell(fp), 6);
    EXPECT_EQ(fgets(line, sizeof line, fp), nullptr);
    EXPECT_TRUE(feof(fp));

    // Back to a position ftell gave: the same line again.
    ASSERT_EQ(fseek(fp, after_first, SEEK_SET), 0);
    ASSERT_NE(fgets(line, sizeof line, fp), nullptr);
    EXPECT_STREQ(line, "b\n");
    ASSERT_EQ(fsetpos(fp, &fpos), 0);
    ASSERT_NE(fgets(line, sizeof line, fp), nullptr);
    EXPECT_STREQ(line, "b\n");
    ASSERT_EQ(fseek(fp, 0, SEEK_SET), 0);
    ASSERT_NE(fgets(line, sizeof line, fp), nullptr);
    EXPECT_STREQ(line, "a\n");
    // Relative seeks count raw bytes too.
    ASSERT_EQ(fseek(fp, -3, SEEK_END), 0);
    EXPECT_EQ(ftell(fp), 3);
    ASSERT_EQ(fseek(fp, -3, SEEK_CUR), 0);
    EXPECT_EQ(ftell(fp), 0);
    fclose(fp);
}

TEST_F(StreamTest, TextReadsLineEndsOfEveryKind)
{
    struct Case
    {
        const char* raw;
        const char* read;
    } cases[] = {
        {"a\nb\n", "a\nb\n"},       // bare line feeds read the same
        {"a\r\nb\r\n", "a\nb\n"},
        {"a\rb\r", "a\rb\r"},       // a lone CR stays
        {"a\r\r\nb", "a\r\nb"},
        {"\r\n\r\n", "\n\n"},
        {"", ""},
    };
    for (const Case& c : cases)
    {
        put(path("in.txt"), c.raw);
        FILE* fp = PlatFopen(path("in.txt").c_str(), "r");
        ASSERT_NE(fp, nullptr);
        std::string got;
        char buf[7];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, fp)) > 0)
            got.append(buf, n);
        EXPECT_EQ(got, c.read) << "raw " << ::testing::PrintToString(std::string(c.raw));
        EXPECT_EQ(ftell(fp), (long)std::strlen(c.raw));
        fclose(fp);
    }
}

TEST_F(StreamTest, TextCrLfAcrossReadAheadAndUngetc)
{
    // A CR LF pair that straddles the cookie's read-ahead block still reads as one line feed.
    std::string first(8191, 'x');
    put(path("big.txt"), first + "\r\n" + "y\r\nz");
    FILE* fp = PlatFopen(path("big.txt").c_str(), "r");
    ASSERT_NE(fp, nullptr);
    std::string line(9000, '\0');
    ASSERT_NE(fgets(line.data(), (int)line.size(), fp), nullptr);
    EXPECT_EQ(std::string(line.c_str()), first + "\n");
    EXPECT_EQ(ftell(fp), 8193);
    ASSERT_NE(fgets(line.data(), (int)line.size(), fp), nullptr);
    EXPECT_STREQ(line.c_str(), "y\n");
    EXPECT_EQ(ftell(fp), 8196);

    // A line feed pushed back stands for both raw bytes.
    ASSERT_EQ(fseek(fp, 8191, SEEK_SET), 0);
    int c = getc(fp);
    EXPECT_EQ(c, '\n');
    EXPECT_EQ(ftell(fp), 8193);
    ASSERT_EQ(ungetc(c, fp), '\n');
    EXPECT_EQ(ftell(fp), 8191);
    EXPECT_EQ(getc(fp), '\n');
    EXPECT_EQ(getc(fp), 'y');
    EXPECT_EQ(ftell(fp), 8194);
    fclose(fp);
}

TEST_F(StreamTest, TextUpdateAndAppend)
{
    FILE* fp = PlatFopen(path("u.txt").c_str(), "w+");
    ASSERT_NE(fp, nullptr);
    fputs("one\ntwo\n", fp);
    ASSERT_EQ(fseek(fp, 0, SEEK_SET), 0);
    char line[32];
    ASSERT_NE(fgets(line, sizeof line, fp), nullptr);
    EXPECT_STREQ(line, "one\n");
    ASSERT_EQ(fseek(fp, ftell(fp), SEEK_SET), 0);
    fputs("TWO\n", fp);
    fclose(fp);
    EXPECT_EQ(slurp(path("u.txt")), "one\r\nTWO\r\n");

    fp = PlatFopen(path("u.txt").c_str(), "a");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(ftell(fp), 10);
    fprintf(fp, "%d\n", 3);
    EXPECT_EQ(ftell(fp), 13);
    fclose(fp);
    EXPECT_EQ(slurp(path("u.txt")), "one\r\nTWO\r\n3\r\n");
}

// Every kind of line end, and pairs that fall on every block boundary: the bytes and ftell after
// each getc, and a seek back to each of those positions reads the same bytes again.
TEST_F(StreamTest, TextPositionsStayExactThroughTheBuffer)
{
    const std::string raw = "a\r\nbc\nd\re\r\r\nfghijk\r\n\r\n\n\r\rxyz\r\nabcdef\r\nabcdefg\r\n"
                            "long line without a break 0123456789\rA\r\n\r\n\r\nend\r";
    put(path("mix.txt"), raw);
    const std::vector<TextByte> all = text_from(raw, 0);
    for (const Buffering& b : kBufferings)
    {
        SCOPED_TRACE(b.name());
        BufferedFile f(PlatFopen(path("mix.txt").c_str(), "r"), b);
        FILE* fp = f.fp;
        ASSERT_NE(fp, nullptr);
        EXPECT_EQ(ftell(fp), 0);
        for (size_t i = 0; i < all.size(); i++)
        {
            ASSERT_EQ(getc(fp), all[i].c) << "byte " << i;
            ASSERT_EQ(ftell(fp), all[i].after) << "byte " << i;
        }
        EXPECT_EQ(getc(fp), EOF);
        EXPECT_TRUE(feof(fp));
        EXPECT_EQ(ftell(fp), (long)raw.size());

        std::vector<long> starts{0};
        for (const TextByte& t : all)
            starts.push_back(t.after);
        for (long at : starts)
        {
            ASSERT_EQ(fseek(fp, at, SEEK_SET), 0);
            EXPECT_FALSE(feof(fp));
            std::string got(raw.size() + 1, '\0');
            got.resize(fread(got.data(), 1, got.size(), fp));
            std::string want;
            for (const TextByte& t : text_from(raw, (size_t)at))
                want += (char)t.c;
            ASSERT_EQ(got, want) << "from " << at;
            ASSERT_EQ(ftell(fp), (long)raw.size());
        }
        // fgetpos and fsetpos carry the same raw offsets; relative seeks count raw bytes.
        ASSERT_EQ(fseek(fp, 0, SEEK_SET), 0);
        char line[64];
        ASSERT_NE(fgets(line, sizeof line, fp), nullptr);
        ASSERT_NE(fgets(line, sizeof line, fp), nullptr);
        EXPECT_STREQ(line, "bc\n");
        fpos_t mark;
        ASSERT_EQ(fgetpos(fp, &mark), 0);
        EXPECT_EQ(ftell(fp), 6);
        EXPECT_EQ(getc(fp), 'd');
        ASSERT_EQ(fseek(fp, 3, SEEK_CUR), 0); // over "\re\r": to the CR LF
        EXPECT_EQ(ftell(fp), 10);
        EXPECT_EQ(getc(fp), '\n');
        EXPECT_EQ(ftell(fp), 12);
        ASSERT_EQ(fseek(fp, -11, SEEK_CUR), 0); // into the first pair: its LF reads alone
        EXPECT_EQ(getc(fp), '\n');
        ASSERT_EQ(fsetpos(fp, &mark), 0);
        EXPECT_EQ(getc(fp), 'd');
        ASSERT_EQ(fseek(fp, -4, SEEK_END), 0);
        ASSERT_NE(fgets(line, sizeof line, fp), nullptr);
        EXPECT_STREQ(line, "end\r");
        rewind(fp);
        EXPECT_EQ(getc(fp), 'a');
    }
}

// ungetc of the byte just read puts the position back by its raw bytes (two for a CR LF line
// feed); a different byte pushed back counts one until read again.
// A file many times the read-ahead: seeks to line starts told before (back into what was read
// just now, back past it, forward beyond it), relative seeks and reads of every length give
// the text and raw positions of a reader from that offset, with each buffering.
TEST_F(StreamTest, TextSeeksAcrossTheReadAheadStayExact)
{
    std::mt19937 rng(31);
    std::string raw;
    while (raw.size() < 300000)
    {
        raw.append(rng() % 90, static_cast<char>('a' + rng() % 26));
        raw += rng() % 8 ? "\r\n" : (rng() % 2 ? "\n" : "\r");
    }
    put(path("big.txt"), raw);
    const std::vector<TextByte> all = text_from(raw, 0);
    // The text a reader gets from a raw offset that starts a byte of text.
    std::vector<long> starts = {0};
    for (const TextByte& t : all)
        starts.push_back(t.after);
    auto index_of = [&](long raw_pos) {
        return static_cast<size_t>(std::lower_bound(starts.begin(), starts.end(), raw_pos) - starts.begin());
    };
    for (const Buffering& b : {kBufferings[0], kBufferings[1], kBufferings[4]})
    {
        SCOPED_TRACE(b.name());
        BufferedFile f(PlatFopen(path("big.txt").c_str(), "r"), b);
        ASSERT_NE(f.fp, nullptr);
        std::vector<long> told;
        size_t at = 0; // index into all of the next byte
        char line[200];
        for (int step = 0; step < 3000; step++)
        {
            const unsigned what = rng() % 10;
            if (what < 4)
            {
                // A line (or its first piece) with fgets.
                const int size = 2 + static_cast<int>(rng() % 150);
                if (!std::fgets(line, size, f.fp))
                {
                    ASSERT_EQ(at, all.size());
                    continue;
                }
                for (size_t k = 0; line[k]; k++, at++)
                    ASSERT_EQ(static_cast<unsigned char>(line[k]), all[at].c) << "at " << at;
            }
            else if (what < 6)
            {
                const long pos = std::ftell(f.fp);
                ASSERT_EQ(pos, starts[at]);
                told.push_back(pos);
            }
            else if (what < 8 && !told.empty())
            {
                // Back (or on) to a position told before, the latest ones most often.
                const size_t k = told.size() - 1 - std::min<size_t>(told.size() - 1, rng() % 3 ? rng() % 3 : rng() % told.size());
                ASSERT_EQ(std::fseek(f.fp, told[k], SEEK_SET), 0);
                at = index_of(told[k]);
            }
            else if (what < 9)
            {
                // Forward beyond the read-ahead, to the start of a byte of text.
                const size_t to = std::min(all.size(), at + rng() % 90000);
                ASSERT_EQ(std::fseek(f.fp, starts[to], SEEK_SET), 0);
                at = to;
            }
            else
            {
                // A relative seek forward by raw bytes that end on a byte of text.
                const size_t to = std::min(all.size(), at + rng() % 40);
                ASSERT_EQ(std::fseek(f.fp, starts[to] - starts[at], SEEK_CUR), 0);
                at = to;
            }
            if (at >= all.size() && rng() % 4 == 0)
            {
                ASSERT_EQ(std::fseek(f.fp, 0, SEEK_SET), 0);
                at = 0;
            }
        }
    }
}

TEST_F(StreamTest, TextUngetcKeepsPositionsExact)
{
    const std::string raw = "ab\r\ncd\r\ne\r\n\r\nf";
    put(path("u.txt"), raw);
    for (const Buffering& b : kBufferings)
    {
        SCOPED_TRACE(b.name());
        BufferedFile f(PlatFopen(path("u.txt").c_str(), "r"), b);
        FILE* fp = f.fp;
        ASSERT_NE(fp, nullptr);
        EXPECT_EQ(getc(fp), 'a');
        EXPECT_EQ(getc(fp), 'b');
        EXPECT_EQ(getc(fp), '\n');
        EXPECT_EQ(ftell(fp), 4);
        ASSERT_EQ(ungetc('\n', fp), '\n');
        EXPECT_EQ(ftell(fp), 2);
        EXPECT_EQ(ftell(fp), 2); // asking twice changes nothing
        EXPECT_EQ(getc(fp), '\n');
        EXPECT_EQ(ftell(fp), 4);
        EXPECT_EQ(getc(fp), 'c');
        EXPECT_EQ(ftell(fp), 5);

        // Two bytes back in place (without a buffer the second is pushed back apart and counts
        // one raw byte).
        ASSERT_EQ(fseek(fp, 2, SEEK_SET), 0);
        EXPECT_EQ(getc(fp), '\n');
        EXPECT_EQ(getc(fp), 'c');
        ASSERT_EQ(ungetc('c', fp), 'c');
        ASSERT_EQ(ungetc('\n', fp), '\n');
        EXPECT_EQ(ftell(fp), b.mode == _IONBF ? 3 : 2);
        EXPECT_EQ(getc(fp), '\n');
        EXPECT_EQ(getc(fp), 'c');
        EXPECT_EQ(getc(fp), 'd');
        EXPECT_EQ(ftell(fp), 6);

        // A relative seek after ungetc of a pair counts from the CR, also by exactly what
        // stdio holds then, and also after ftell in between.
        for (long at : {6L, 9L})
            for (int tell_first : {0, 1, 2})
            {
                SCOPED_TRACE(::testing::Message() << "at " << at << ", ftell first " << tell_first);
                ASSERT_EQ(fseek(fp, at, SEEK_SET), 0);
                EXPECT_EQ(getc(fp), '\n');
                ASSERT_EQ(ungetc('\n', fp), '\n');
                long by = (long)(fp->_IO_read_end - fp->_IO_read_ptr);
                for (int i = 0; i < tell_first; i++)
                    EXPECT_EQ(ftell(fp), at);
                ASSERT_EQ(fseek(fp, by, SEEK_CUR), 0);
                if (b.mode != _IONBF) // (a stream without a buffer takes this seek for ftell)
                {
                    EXPECT_EQ(ftell(fp), at + by);
                    TextByte next = text_from(raw, (size_t)(at + by))[0];
                    EXPECT_EQ(getc(fp), next.c);
                    EXPECT_EQ(ftell(fp), next.after);
                }

                ASSERT_EQ(fseek(fp, at, SEEK_SET), 0);
                EXPECT_EQ(getc(fp), '\n');
                ASSERT_EQ(ungetc('\n', fp), '\n');
                for (int i = 0; i < tell_first; i++)
                    EXPECT_EQ(ftell(fp), at);
                ASSERT_EQ(fseek(fp, 0, SEEK_CUR), 0);
                EXPECT_EQ(ftell(fp), at);
                EXPECT_EQ(getc(fp), '\n');
                EXPECT_EQ(ftell(fp), at + 2);
                ASSERT_EQ(ungetc('\n', fp), '\n');
                EXPECT_EQ(ftell(fp), at);
                ASSERT_EQ(fseek(fp, 3, SEEK_CUR), 0);
                EXPECT_EQ(ftell(fp), at + 3);
            }

        // A different byte pushed back reads first and counts one raw byte meanwhile.
        ASSERT_EQ(fseek(fp, 4, SEEK_SET), 0);
        EXPECT_EQ(getc(fp), 'c');
        ASSERT_EQ(ungetc('X', fp), 'X');
        EXPECT_EQ(ftell(fp), 4);
        ASSERT_EQ(ungetc('Y', fp), 'Y');
        EXPECT_EQ(ftell(fp), 3);
        EXPECT_EQ(getc(fp), 'Y');
        EXPECT_EQ(getc(fp), 'X');
        EXPECT_EQ(ftell(fp), 5);
        EXPECT_EQ(getc(fp), 'd');
        ASSERT_EQ(ungetc('Z', fp), 'Z');
        EXPECT_EQ(ftell(fp), 5);
        ASSERT_EQ(fseek(fp, 0, SEEK_CUR), 0); // a seek drops what was pushed back
        EXPECT_EQ(getc(fp), 'd');
        EXPECT_EQ(ftell(fp), 6);

        // At the end: ungetc clears the end, the byte reads again, then the end again.
        ASSERT_EQ(fseek(fp, 0, SEEK_END), 0);
        EXPECT_EQ(getc(fp), EOF);
        ASSERT_EQ(ungetc('q', fp), 'q');
        EXPECT_FALSE(feof(fp));
        EXPECT_EQ(ftell(fp), 13);
        EXPECT_EQ(getc(fp), 'q');
        EXPECT_EQ(getc(fp), EOF);
        EXPECT_EQ(ftell(fp), 14);
    }
}

// fflush of an input stream leaves the position where reading stands.
TEST_F(StreamTest, TextFflushOfInputKeepsThePosition)
{
    put(path("f.txt"), "\r\nab\r\ncd");
    for (const Buffering& b : kBufferings)
    {
        SCOPED_TRACE(b.name());
        BufferedFile f(PlatFopen(path("f.txt").c_str(), "r"), b);
        FILE* fp = f.fp;
        ASSERT_NE(fp, nullptr);
        EXPECT_EQ(getc(fp), '\n');
        ASSERT_EQ(fflush(fp), 0);
        EXPECT_EQ(ftell(fp), 2);
        ASSERT_EQ(ungetc('\n', fp), '\n');
        EXPECT_EQ(ftell(fp), 0);
        EXPECT_EQ(getc(fp), '\n');
        EXPECT_EQ(getc(fp), 'a');
        ASSERT_EQ(fflush(fp), 0);
        EXPECT_EQ(ftell(fp), 3);
        ASSERT_EQ(ungetc('a', fp), 'a');
        EXPECT_EQ(ftell(fp), 2);
        EXPECT_EQ(getc(fp), 'a');
        EXPECT_EQ(getc(fp), 'b');
        EXPECT_EQ(getc(fp), '\n');
        EXPECT_EQ(ftell(fp), 6);
        ASSERT_EQ(ungetc('x', fp), 'x');
        ASSERT_EQ(fflush(fp), 0); // drops what was pushed back
        EXPECT_EQ(getc(fp), 'c');
        EXPECT_EQ(ftell(fp), 7);
    }
}

// Streams for update: output after input (with and without a seek between), input after
// output, and ftell while output with line feeds is still in stdio's buffer. Output overwrites
// raw bytes: "W" over the CR of a pair leaves its LF alone.
TEST_F(StreamTest, TextUpdateMixesReadingAndWriting)
{
    for (const Buffering& b : kBufferings)
    {
        SCOPED_TRACE(b.name());
        put(path("m.txt"), "one\r\ntwo\r\nthree\r\n");
        {
            BufferedFile f(PlatFopen(path("m.txt").c_str(), "r+"), b);
            FILE* fp = f.fp;
            ASSERT_NE(fp, nullptr);
            char line[32];
            ASSERT_NE(fgets(line, sizeof line, fp), nullptr);
            EXPECT_EQ(ftell(fp), 5);
            ASSERT_EQ(fputs("T\nW", fp), 1) << "output right after input";
            EXPECT_EQ(ftell(fp), 9);
            EXPECT_EQ(getc(fp), '\n') << "input right after output";
            EXPECT_EQ(ftell(fp), 10);
            ASSERT_EQ(fseek(fp, 0, SEEK_CUR), 0);
            ASSERT_EQ(fputs("TH\n\n", fp), 1);
            EXPECT_EQ(ftell(fp), 16);
            ASSERT_EQ(fseek(fp, -16, SEEK_CUR), 0);
            ASSERT_NE(fgets(line, sizeof line, fp), nullptr);
            EXPECT_STREQ(line, "one\n");
            EXPECT_EQ(getc(fp), 'T');
            // Back over a pair with ungetc, then output from there.
            ASSERT_EQ(fseek(fp, 3, SEEK_SET), 0);
            EXPECT_EQ(getc(fp), '\n');
            ASSERT_EQ(ungetc('\n', fp), '\n');
            ASSERT_EQ(fputs("!\n", fp), 1);
            EXPECT_EQ(ftell(fp), 6);
        }
        EXPECT_EQ(slurp(path("m.txt")), "one!\r\n\r\nW\nTH\r\n\r\n\n");

        // Appending: output goes to the end whatever was read; ftell counts pending pairs.
        {
            BufferedFile f(PlatFopen(path("m.txt").c_str(), "a+"), b);
            FILE* fp = f.fp;
            ASSERT_NE(fp, nullptr);
            EXPECT_EQ(getc(fp), 'o');
            ASSERT_EQ(fputs("x\ny\n", fp), 1);
            EXPECT_EQ(ftell(fp), 23);
            ASSERT_EQ(fseek(fp, 3, SEEK_SET), 0);
            EXPECT_EQ(getc(fp), '!');
            EXPECT_EQ(getc(fp), '\n');
            ASSERT_EQ(fseek(fp, -6, SEEK_END), 0);
            char rest[8] = {};
            EXPECT_EQ(fread(rest, 1, sizeof rest, fp), 4u);
            EXPECT_STREQ(rest, "x\ny\n");
        }
        EXPECT_EQ(slurp(path("m.txt")), "one!\r\n\r\nW\nTH\r\n\r\n\nx\r\ny\r\n");
    }
}

// Buffered text output (safe rewrites, update streams): ftell counts each pending line feed as
// its CR LF; a failed final flush still fails the commit.
TEST_F(StreamTest, TextBufferedOutputCountsPairs)
{
    FILE* fp = PlatSafeOpen(path("idx.lst").c_str(), "w");
    ASSERT_NE(fp, nullptr);
    std::string want;
    for (int i = 0; i < 500; i++)
    {
        std::string line = "entry " + std::to_string(i) + (i % 7 ? "\n" : "\n\n");
        ASSERT_EQ(fputs(line.c_str(), fp), 1);
        want += raw_form(line);
        ASSERT_EQ(ftell(fp), (long)want.size()) << i;
    }
    EXPECT_GT(__fpending(fp), 0u) << "safe rewrites keep stdio's buffer";
    EXPECT_EQ(PlatSafeClose(fp, true), 0);
    EXPECT_EQ(slurp(path("idx.lst")), want);

    fp = PlatSafeOpen(path("idx.lst").c_str(), "w");
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(fputs("pending\n", fp), 1);
    PlatTestSetDiskFull(true, 0);
    EXPECT_EQ(PlatSafeClose(fp, true), ENOSPC);
    PlatTestSetDiskFull(false, 0);
    EXPECT_EQ(slurp(path("idx.lst")), want);
    EXPECT_EQ(names(), std::vector<std::string>{"idx.lst"});
}

// Which text streams keep stdio's buffer: reading ones do (a failed start-up check would
// quietly make them slow), while plain output streams write every call through at once.
TEST_F(StreamTest, TextStreamsBufferInputAndWriteOutputThrough)
{
    put(path("r.txt"), "line\r\n");
    FILE* in = PlatFopen(path("r.txt").c_str(), "r");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(getc(in), 'l');
    EXPECT_GT(__fbufsize(in), 1u);
    fclose(in);

    FILE* out = PlatFopen(path("w.txt").c_str(), "w");
    ASSERT_NE(out, nullptr);
    fputs("a\nb", out);
    EXPECT_EQ(slurp(path("w.txt")), "a\r\nb");
    fclose(out);
}

// Random files of CR, LF and letters; random operations on them under every buffering, checked
// against the rules step by step (bytes read, ftell, the file at the end).
TEST_F(StreamTest, TextStreamsMatchAModelOfTheRules)
{
    std::mt19937 rng(20240611);
    auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
    auto random_text = [&](int max, bool raw) {
        static const char raw_chars[] = "ab\r\n\r\n\r\r\nx";
        static const char text_chars[] = "ab\n\r\nxy";
        std::string t;
        for (int i = pick(max + 1); i > 0; i--)
            t += raw ? raw_chars[pick(sizeof raw_chars - 1)] : text_chars[pick(sizeof text_chars - 1)];
        return t;
    };
    const char* modes[] = {"r", "r", "r+", "w+", "a+"};
    for (int round = 0; round < 300; round++)
    {
        const char* mode = modes[pick(5)];
        const Buffering& b = kBufferings[pick((int)std::size(kBufferings))];
        std::string raw = random_text(120, true);
        put(path("rnd.txt"), raw);
        SCOPED_TRACE(::testing::Message() << "round " << round << ", mode " << mode << ", buffer " << b.name()
                                          << ", file " << ::testing::PrintToString(raw));
        if (mode[0] == 'w')
            raw.clear();
        bool writable = mode[1] == '+';
        bool append = mode[0] == 'a';

        // The model: the file, the raw position, bytes pushed back, and the end-of-file flag.
        long pos = 0;
        std::string pushed;
        bool eof = false;
        enum { OTHER, GOT_MAIN, GOT_PUSHED, PUSHED } last = OTHER;
        int last_c = 0;
        long last_span = 0;
        std::vector<std::pair<fpos_t, long>> marks;
        auto model_getc = [&]() -> int {
            if (!pushed.empty())
            {
                int c = (unsigned char)pushed.back();
                pushed.pop_back();
                return c;
            }
            if (eof || pos >= (long)raw.size())
            {
                eof = true;
                return EOF;
            }
            TextByte t = text_from(raw.substr((size_t)pos, 2), 0)[0];
            pos += last_span = t.after;
            return t.c;
        };
        auto model_tell = [&]() { return pos - (long)pushed.size(); };

        BufferedFile f(PlatFopen(path("rnd.txt").c_str(), mode), b);
        FILE* fp = f.fp;
        ASSERT_NE(fp, nullptr);
        std::string trail;
        bool pair_given_back = false; // ungetc of a CR LF line feed, nothing else since
        for (int step = 0; step < 80; step++)
        {
            int op = pick(writable ? 13 : 11);
            bool was_given_back = pair_given_back;
            pair_given_back = false;
            std::string did;
            switch (op)
            {
            case 0:
            case 1:
            case 2:
            {
                bool main = pushed.empty();
                int want = model_getc();
                int got = getc(fp);
                did = "getc";
                ASSERT_EQ(got, want) << trail;
                last = want == EOF ? OTHER : main ? GOT_MAIN : GOT_PUSHED;
                last_c = want;
                break;
            }
            case 3:
            {
                int n = 1 + pick(12);
                std::string want;
                for (int c; (int)want.size() < n - 1 && (c = model_getc()) != EOF;)
                {
                    want += (char)c;
                    if (c == '\n')
                        break;
                }
                std::vector<char> line((size_t)n);
                char* r = fgets(line.data(), n, fp);
                did = "fgets " + std::to_string(n);
                if (want.empty() && n > 1)
                {
                    ASSERT_EQ(r, nullptr) << trail;
                }
                else
                {
                    // (A write past the end leaves NULs, where the C string stops.)
                    ASSERT_EQ(std::string(line.data()), want.substr(0, want.find('\0'))) << trail;
                }
                last = OTHER;
                break;
            }
            case 4:
            {
                size_t n = (size_t)pick(20);
                std::string want;
                for (int c; want.size() < n && (c = model_getc()) != EOF;)
                    want += (char)c;
                std::string got(n, '\0');
                got.resize(fread(got.data(), 1, n, fp));
                did = "fread " + std::to_string(n);
                ASSERT_EQ(got, want) << trail;
                last = OTHER;
                break;
            }
            case 5:
                // ungetc: the byte just read, or another one on top of what was read.
                if (last == GOT_MAIN && pick(2))
                {
                    ASSERT_EQ(ungetc(last_c, fp), last_c);
                    did = "ungetc same";
                    pushed.clear();
                    pos -= last_span; // back over its raw bytes
                    pair_given_back = last_span == 2;
                    eof = false;
                    last = OTHER;
                }
                else if (last == GOT_MAIN || last == GOT_PUSHED || last == PUSHED)
                {
                    int c = "pq\n\r"[pick(4)];
                    if (c == last_c)
                        c = 'z';
                    ASSERT_EQ(ungetc(c, fp), c);
                    did = std::string("ungetc ") + (char)c;
                    pushed += (char)c;
                    eof = false;
                    last = PUSHED;
                    last_c = c;
                }
                break;
            case 6:
            {
                long want = model_tell();
                did = "ftell";
                pair_given_back = was_given_back;
                if (want < 0) // pushed back before the start: glibc's answer is negative
                {
                    ASSERT_LT(ftell(fp), 0) << trail;
                }
                else
                {
                    ASSERT_EQ(ftell(fp), want) << trail;
                }
                if (want >= 0)
                {
                    fpos_t p;
                    ASSERT_EQ(fgetpos(fp, &p), 0);
                    marks.push_back({p, want});
                }
                break;
            }
            case 7:
            {
                long to = pick((int)raw.size() + 3);
                ASSERT_EQ(fseek(fp, to, SEEK_SET), 0);
                did = "fseek set " + std::to_string(to);
                pos = to, pushed.clear(), eof = false, last = OTHER;
                break;
            }
            case 8:
            {
                long base = model_tell();
                if (base < 0)
                    break;
                long by = pick(11) - 5;
                if (base + by < 0)
                    by = -base;
                if (by == 1 && was_given_back && b.mode == _IONBF)
                    by = 2; // taken for ftell without a buffer (see TextUngetcKeepsPositionsExact)
                ASSERT_EQ(fseek(fp, by, SEEK_CUR), 0);
                did = "fseek cur " + std::to_string(by);
                pos = base + by, pushed.clear(), eof = false, last = OTHER;
                break;
            }
            case 9:
            {
                long back = std::min<long>(pick(6), (long)raw.size());
                ASSERT_EQ(fseek(fp, -back, SEEK_END), 0);
                did = "fseek end -" + std::to_string(back);
                pos = (long)raw.size() - back, pushed.clear(), eof = false, last = OTHER;
                break;
            }
            case 10:
                if (marks.empty())
                    break;
                {
                    auto& [p, at] = marks[(size_t)pick((int)marks.size())];
                    ASSERT_EQ(fsetpos(fp, &p), 0);
                    did = "fsetpos " + std::to_string(at);
                    pos = at, pushed.clear(), eof = false, last = OTHER;
                }
                break;
            case 11:
            {
                if (!pushed.empty())
                    break;
                std::string text = random_text(10, false);
                if (text.empty())
                    break;
                ASSERT_EQ(fputs(text.c_str(), fp), 1);
                did = "fputs " + ::testing::PrintToString(text);
                std::string r = raw_form(text);
                if (append)
                    pos = (long)raw.size();
                if ((long)raw.size() < pos)
                    raw.resize((size_t)pos, '\0');
                raw.replace((size_t)pos, std::min(r.size(), raw.size() - (size_t)pos), r);
                pos += (long)r.size();
                last = OTHER;
                break;
            }
            case 12:
                ASSERT_EQ(fflush(fp), 0);
                did = "fflush";
                pushed.clear(); // dropped, as POSIX has it
                break;
            }
            if (!did.empty())
                trail += did + "; ";
            else
                pair_given_back = was_given_back;
            if (model_tell() >= 0 && pick(2))
            {
                ASSERT_EQ(ftell(fp), model_tell()) << trail;
            }
        }
        fclose(f.fp);
        f.fp = nullptr;
        if (writable)
        {
            ASSERT_EQ(slurp(path("rnd.txt")), raw) << trail;
        }
    }
}

TEST_F(StreamTest, BinaryIsPlain)
{
    FILE* fp = PlatFopen(path("b.bin").c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    std::string data = "a\nb\r\nc";
    data += std::string(20000, 'q');
    ASSERT_EQ(fwrite(data.data(), 1, data.size(), fp), data.size());
    EXPECT_EQ(ftell(fp), (long)data.size());
    fclose(fp);
    EXPECT_EQ(slurp(path("b.bin")), data);

    fp = PlatFopen(path("b.bin").c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    char buf[8] = {};
    ASSERT_EQ(fread(buf, 1, 4, fp), 4u);
    EXPECT_EQ(std::string(buf, 4), "a\nb\r");
    EXPECT_EQ(ftell(fp), 4);
    ASSERT_EQ(fseek(fp, 2, SEEK_SET), 0);
    EXPECT_EQ(getc(fp), 'b');
    ASSERT_EQ(fseek(fp, -1, SEEK_END), 0);
    EXPECT_EQ(getc(fp), 'q');
    EXPECT_EQ(getc(fp), EOF);
    fclose(fp);
}

TEST_F(StreamTest, OpenModesAndErrors)
{
    put(path("e.txt"), "x");
    errno = 0;
    EXPECT_EQ(PlatFopen(path("e.txt").c_str(), "wx"), nullptr);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(slurp(path("e.txt")), "x");
    FILE* fp = PlatFopen(path("new.txt").c_str(), "wx");
    ASSERT_NE(fp, nullptr);
    fclose(fp);

    errno = 0;
    EXPECT_EQ(PlatFopen(path("missing.txt").c_str(), "r"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_EQ(PlatFopen(path("e.txt").c_str(), "q"), nullptr);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(PlatFopen(dir.c_str(), "r"), nullptr);
    EXPECT_EQ(errno, EISDIR);

    // Reading a write-only stream fails without harm.
    fp = PlatFopen(path("e.txt").c_str(), "a");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(getc(fp), EOF);
    EXPECT_TRUE(ferror(fp));
    fclose(fp);
}

TEST_F(StreamTest, NamesMatchWithoutRegardToCase)
{
    put(path("corvel.ini"), "low");
    FILE* fp = PlatFopen(path("CORVEL.INI").c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    char buf[8] = {};
    EXPECT_EQ(fread(buf, 1, sizeof buf, fp), 3u);
    EXPECT_STREQ(buf, "low");
    fclose(fp);

    // Writing the other spelling updates the file that is there.
    fp = PlatFopen(path("CORVEL.INI").c_str(), "w");
    ASSERT_NE(fp, nullptr);
    fputs("new", fp);
    fclose(fp);
    EXPECT_EQ(slurp(path("corvel.ini")), "new");
    EXPECT_EQ(names(), std::vector<std::string>{"corvel.ini"});

    put(path("MAILTO.EXT"), "up");
    fp = PlatFopen(path("mailto.ext").c_str(), "r");
    ASSERT_NE(fp, nullptr);
    fclose(fp);
}

TEST_F(StreamTest, DiskFullFailsEveryWrite)
{
    FILE* text = PlatFopen(path("t.txt").c_str(), "w");
    FILE* bin = PlatFopen(path("b.bin").c_str(), "wb");
    ASSERT_NE(text, nullptr);
    ASSERT_NE(bin, nullptr);
    PlatTestSetDiskFull(true, 1234);
    EXPECT_TRUE(PlatTestDiskFull());
    errno = 0;
    EXPECT_EQ(fputs("line\n", text), EOF);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_TRUE(ferror(text));
    fputs("buffered", bin);
    EXPECT_NE(fflush(bin), 0);
    EXPECT_EQ(errno, ENOSPC);
    uint64_t free_bytes = 0, total = 0;
    ASSERT_EQ(PlatDiskSpace(dir.c_str(), &free_bytes, &total), NO_ERROR);
    EXPECT_EQ(free_bytes, 1234u);
    EXPECT_GT(total, 0u);
    PlatTestSetDiskFull(false, 0);
    EXPECT_FALSE(PlatTestDiskFull());
    fclose(text);
    fclose(bin);
    EXPECT_EQ(slurp(path("t.txt")), "");
}

TEST_F(StreamTest, SafeRewriteCommitsOrKeepsTheOldFile)
{
    put(path("acct.ini"), "old\r\n");
    chmod(path("acct.ini").c_str(), 0640);

    // Success: replaced, the old mode kept, no temporary left.
    FILE* fp = PlatSafeOpen(path("acct.ini").c_str(), "w");
    ASSERT_NE(fp, nullptr);
    fputs("new\n", fp);
    EXPECT_EQ(slurp(path("acct.ini")), "old\r\n"); // untouched until committed
    EXPECT_EQ(PlatSafeClose(fp, true), 0);
    EXPECT_EQ(slurp(path("acct.ini")), "new\r\n");
    struct stat st;
    ASSERT_EQ(stat(path("acct.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(names(), std::vector<std::string>{"acct.ini"});

    // A write that fails mid-way: the commit fails, the old contents stay.
    fp = PlatSafeOpen(path("acct.ini").c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    std::string chunk(5000, 'z');
    fwrite(chunk.data(), 1, chunk.size(), fp);
    fflush(fp);
    PlatTestSetDiskFull(true, 0);
    fwrite(chunk.data(), 1, chunk.size(), fp);
    fflush(fp);
    PlatTestSetDiskFull(false, 0);
    fwrite(chunk.data(), 1, chunk.size(), fp); // later writes succeed, the loss is remembered
    EXPECT_EQ(PlatSafeClose(fp, true), ENOSPC);
    EXPECT_EQ(slurp(path("acct.ini")), "new\r\n");
    EXPECT_EQ(names(), std::vector<std::string>{"acct.ini"});

    // The fault at the final flush fails the commit too.
    fp = PlatSafeOpen(path("acct.ini").c_str(), "w");
    ASSERT_NE(fp, nullptr);
    fputs("x\n", fp);
    PlatTestSetDiskFull(true, 0);
    EXPECT_EQ(PlatSafeClose(fp, true), ENOSPC);
    PlatTestSetDiskFull(false, 0);
    EXPECT_EQ(slurp(path("acct.ini")), "new\r\n");

    // Discarded on request, or by a plain fclose.
    fp = PlatSafeOpen(path("acct.ini").c_str(), "w");
    ASSERT_NE(fp, nullptr);
    fputs("discard\n", fp);
    EXPECT_EQ(PlatSafeClose(fp, false), 0);
    fp = PlatSafeOpen(path("acct.ini").c_str(), "w");
    ASSERT_NE(fp, nullptr);
    fclose(fp);
    EXPECT_EQ(slurp(path("acct.ini")), "new\r\n");
    EXPECT_EQ(names(), std::vector<std::string>{"acct.ini"});

    // A new file; the name matched without regard to case otherwise.
    fp = PlatSafeOpen(path("fresh.lst").c_str(), "w");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(PlatSafeClose(fp, true), 0);
    EXPECT_EQ(slurp(path("fresh.lst")), "");
    fp = PlatSafeOpen(path("ACCT.INI").c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    fputs("bin\n", fp);
    EXPECT_EQ(PlatSafeClose(fp, true), 0);
    EXPECT_EQ(slurp(path("acct.ini")), "bin\n");
    EXPECT_EQ(names(), (std::vector<std::string>{"acct.ini", "fresh.lst"}));

    EXPECT_EQ(PlatSafeOpen(path("acct.ini").c_str(), "r"), nullptr);
    EXPECT_EQ(PlatSafeClose(nullptr, true), EINVAL);
}

TEST_F(StreamTest, CacheRewriteReplacesWholeOrKeepsTheOldFile)
{
    put(path("folder.uct"), "1\r\n2\r\n");
    FILE* fp = PlatSafeOpen(path("folder.uct").c_str(), "w");
    ASSERT_NE(fp, nullptr);
    fputs("3\n4\n", fp);
    EXPECT_EQ(slurp(path("folder.uct")), "1\r\n2\r\n");
    EXPECT_EQ(PlatSafeCloseCache(fp, true), 0);
    EXPECT_EQ(slurp(path("folder.uct")), "3\r\n4\r\n");

    fp = PlatSafeOpen(path("folder.uct").c_str(), "w");
    ASSERT_NE(fp, nullptr);
    fputs("9\n", fp);
    PlatTestSetDiskFull(true, 0);
    EXPECT_EQ(PlatSafeCloseCache(fp, true), ENOSPC);
    PlatTestSetDiskFull(false, 0);
    fp = PlatSafeOpen(path("folder.uct").c_str(), "w");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(PlatSafeCloseCache(fp, false), 0);
    EXPECT_EQ(slurp(path("folder.uct")), "3\r\n4\r\n");
    EXPECT_EQ(names(), std::vector<std::string>{"folder.uct"});
    EXPECT_EQ(PlatSafeCloseCache(nullptr, true), EINVAL);
}

TEST_F(StreamTest, SafeRewriteThroughASymlinkKeepsTheLink)
{
    put(path("real.ini"), "a");
    ASSERT_EQ(symlink("real.ini", path("link.ini").c_str()), 0);
    FILE* fp = PlatSafeOpen(path("link.ini").c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    fputs("b", fp);
    ASSERT_EQ(PlatSafeClose(fp, true), 0);
    EXPECT_TRUE(fs::is_symlink(path("link.ini")));
    EXPECT_EQ(slurp(path("real.ini")), "b");
}

TEST_F(StreamTest, CreationModesUnderThePrivateMask)
{
    mode_t old = umask(077);
    EXPECT_EQ(PlatMkdir(path("a/b/c").c_str(), true), 0);
    EXPECT_EQ(PlatMkdir(path("a/b/c").c_str(), true), 0);
    EXPECT_EQ(PlatMkdir(path("a/b/c").c_str(), false), EEXIST);
    EXPECT_EQ(PlatMkdir(path("x/y").c_str(), false), ENOENT);
    FILE* fp = PlatFopen(path("a/b/c/f.txt").c_str(), "w");
    ASSERT_NE(fp, nullptr);
    fclose(fp);
    fp = PlatSafeOpen(path("a/s.txt").c_str(), "w");
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(PlatSafeClose(fp, true), 0);
    umask(old);
    struct stat st;
    for (const char* d : {"a", "a/b", "a/b/c"})
    {
        ASSERT_EQ(stat(path(d).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << d;
    }
    for (const char* f : {"a/b/c/f.txt", "a/s.txt"})
    {
        ASSERT_EQ(stat(path(f).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
    }
}

} // namespace
