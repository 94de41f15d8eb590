// Text and binary streams, safe rewrites and folder creation.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/dos/dos.h"

namespace {

namespace fs = std::filesystem;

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
