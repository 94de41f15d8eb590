// Gzip archiving: single files, folders of messages, times, damaged input and full disks.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>

#include <cstdlib>
#include <map>
#include <random>

#include "../core/core_fixture.h"
#include "core/filedir.h"
#include "platform/dos/dos.h"
#include "store/archive.h"
#include "store/folder.h"
#include "store/message.h"

namespace fs = std::filesystem;

namespace {

// Checks that gzip archiving never loses a message: bytes and file times survive a round trip, and
// a damaged stream, a full disk or a failed write leaves the existing file as it was. The helpers
// make repeatable text from a seed and set and read file times to the nanosecond. Each test writes
// messages into one inbox folder, calls the single-file or whole-folder functions, and then looks
// at the directory itself. Where times are compared, that must come before the contents are read,
// because reading can move the access time.
std::string random_text(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s;
    s.reserve(n);
    static const char words[] = "abcdefghij klmnopq rstuvwxyz\r\n";
    // The last array element is the terminating NUL, so it is left out of the choice. Taking the
    // generator's value modulo 30 gives the same text for a seed on every library, which a
    // standard distribution would not promise.
    while (s.size() < n)
        s += words[gen() % (sizeof words - 1)];
    return s;
}

void write_file(const fs::path& p, const std::string& data)
{
    std::ofstream out(p, std::ios::binary);
    out << data;
}

void set_mtime(const fs::path& p, time_t sec, long nsec)
{
    // The access time is set 100 seconds before the modification time, so an archiver that swapped
    // the two or copied one into both would be noticed.
    struct timespec ts[2] = {{sec - 100, nsec}, {sec, nsec}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), ts, 0), 0);
}

struct Times
{
    struct timespec a, m;
};

Times times_of(const fs::path& p)
{
    // The zeroed buffer gives zero times for a file that does not exist.
    struct stat st{};
    stat(p.c_str(), &st);
    return {st.st_atim, st.st_mtim};
}

bool same_times(const Times& x, const Times& y)
{
    return x.a.tv_sec == y.a.tv_sec && x.a.tv_nsec == y.a.tv_nsec && x.m.tv_sec == y.m.tv_sec &&
           x.m.tv_nsec == y.m.tv_nsec;
}

} // namespace

class ArchiveTest : public MailStoreTest
{
protected:
    fs::path dir;
    FolderRecord folder{};

    void SetUp() override
    {
        MailStoreTest::SetUp();
        ArchiveCtor();
        ASSERT_EQ(ArchiveIsAvailable(), 1);
        dir = store / "acct.act" / "inbox.fld";
        fs::create_directories(dir);
        // The path points at a string literal, so nothing may write to it or free it.
        folder.path = const_cast<char*>("acct.act\\inbox.fld");
    }

    void TearDown() override
    {
        // The simulated full disk holds for the whole process and must be lifted even when a test
        // stops early at a failed assertion.
        PlatTestSetDiskFull(false, 0);
        MailStoreTest::TearDown();
    }

    // counts without reading: a read moves the access time
    size_t count(const char* ext)
    {
        size_t n = 0;
        for (auto& e : fs::directory_iterator(dir))
            n += e.path().extension() == ext;
        // Only the last suffix counts as the extension, so x.msg.gz is counted under .gz and not
        // under .msg.
        return n;
    }

    // Maps file names to their bytes, so one comparison catches a missing, extra or changed file.
    // It reads every match and so belongs after any check of times.
    std::map<std::string, std::string> contents(const char* ext)
    {
        std::map<std::string, std::string> m;
        for (auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ext)
                m[e.path().filename().string()] = slurp(e.path());
        return m;
    }
};

TEST_F(ArchiveTest, RoundTripKeepsBytesAndTimes)
{
    // empty, small, and one above the 256 KB block size
    for (size_t size : {size_t(0), size_t(700), size_t(300000)})
    {
        fs::path plain = dir / "x.msg";
        std::string data = random_text(size, (unsigned)size);
        write_file(plain, data);
        set_mtime(plain, 1000000000, 123456789);
        // The times are read back instead of being taken from the constants, so a file system that
        // stores them more coarsely does not fail the comparison.
        Times before = times_of(plain);
        ASSERT_EQ(ArchiveCompressMsg("acct.act\\inbox.fld\\x.msg"), 1) << size;
        ASSERT_TRUE(fs::exists(plain)); // the caller deletes it
        fs::path gz = dir / "x.msg.gz";
        EXPECT_TRUE(same_times(times_of(gz), before));
        fs::remove(plain);
        ASSERT_EQ(ArchiveDecompressFile("acct.act\\inbox.fld\\x.msg.gz", nullptr), 1);
        // times first: reading a file moves its access time
        EXPECT_TRUE(same_times(times_of(plain), before));
        EXPECT_EQ(slurp(plain), data);
        EXPECT_TRUE(fs::exists(gz)); // never deleted here
        // The system's own gzip tool has to accept the file, which proves the format independently
        // of the code that wrote it.
        EXPECT_EQ(std::system(("gzip -t " + gz.string()).c_str()), 0);
        fs::remove(gz);
        fs::remove(plain);
    }
    EXPECT_FALSE(fs::exists(dir / "x.msg.gz.part"));
}

TEST_F(ArchiveTest, DecompressOverwritesPlainAndChecksExtension)
{
    write_file(dir / "123.msg", "new text\n");
    ASSERT_EQ(ArchiveCompressMsg("acct.act/inbox.fld/123.msg"), 1);
    // The old text is longer than the new, so a file that was overwritten but not shortened would
    // show a leftover tail.
    write_file(dir / "123.msg", "old text that is longer\n");
    ASSERT_EQ(ArchiveDecompressFile("acct.act/inbox.fld/123.msg.gz", nullptr), 1);
    EXPECT_EQ(slurp(dir / "123.msg"), "new text\n");
    fs::rename(dir / "123.msg.gz", dir / "123.msg.GZ");
    // The extension check is case-sensitive: .GZ is refused with 0, as is a null path.
    EXPECT_EQ(ArchiveDecompressFile("acct.act/inbox.fld/123.msg.GZ", nullptr), 0);
    EXPECT_EQ(ArchiveDecompressFile(nullptr, nullptr), 0);
}

// Half a stream yields some valid text before it breaks off, so the target may be replaced only
// after the whole stream has been decoded.
TEST_F(ArchiveTest, DamagedStreamLeavesTargetAlone)
{
    write_file(dir / "a.msg", random_text(50000, 7));
    ASSERT_EQ(ArchiveCompressMsg("acct.act/inbox.fld/a.msg"), 1);
    std::string gz = slurp(dir / "a.msg.gz");
    write_file(dir / "a.msg.gz", gz.substr(0, gz.size() / 2)); // truncated
    write_file(dir / "a.msg", "keep me");
    EXPECT_EQ(ArchiveDecompressFile("acct.act/inbox.fld/a.msg.gz", nullptr), 0);
    EXPECT_EQ(slurp(dir / "a.msg"), "keep me");
    write_file(dir / "b.msg.gz", "this is not gzip data at all, but plain text");
    // zlib reads a non-gzip file as plain data: the copy is exact, nothing lost
    EXPECT_EQ(ArchiveDecompressFile("acct.act/inbox.fld/b.msg.gz", nullptr), 1);
}

TEST_F(ArchiveTest, FolderOf500RoundTrip)
{
    std::map<std::string, std::string> orig;
    std::map<std::string, Times> times;
    for (int i = 0; i < 500; i++)
    {
        char name[32];
        std::snprintf(name, sizeof name, "M%05d.msg", i);
        // Sizes run from 200 up to at most 5199 bytes; message 136, for example, gets 200 + 5032 %
        // 5000 = 232. Size, seed and times vary with i, so results mixed up between files are
        // caught.
        std::string data = random_text(200 + (i * 37) % 5000, i);
        write_file(dir / name, data);
        set_mtime(dir / name, 1100000000 + i, i * 1000);
        orig[name] = data;
        times[name] = times_of(dir / name);
    }
    // A file that is not a message must come through both folder passes untouched.
    write_file(dir / "folder.bag", "index");
    ASSERT_EQ(ArchiveCompressFolder(&folder, 0), 1);
    // Unlike the single-file call, the folder call removes each plain file once its compressed
    // copy is in place.
    EXPECT_TRUE(count(".msg") == 0);
    EXPECT_EQ(count(".gz"), 500u);
    ASSERT_EQ(ArchiveDecompressFolder(&folder, 0), 1);
    for (auto& [name, t] : times)
        EXPECT_TRUE(same_times(times_of(dir / name), t)) << name;
    EXPECT_TRUE(count(".gz") == 0);
    EXPECT_EQ(contents(".msg"), orig);
    EXPECT_EQ(slurp(dir / "folder.bag"), "index");
}

TEST_F(ArchiveTest, EmptyFolderGivesZero)
{
    EXPECT_EQ(ArchiveCompressFolder(&folder, 1), 0);
    EXPECT_EQ(ArchiveDecompressFolder(&folder, 1), 0);
    EXPECT_EQ(ArchiveCompressFolder(nullptr, 0), 0);
}

TEST_F(ArchiveTest, FullDiskLosesNothing)
{
    std::map<std::string, std::string> orig;
    for (int i = 0; i < 20; i++)
    {
        std::string name = "F" + std::to_string(i) + ".msg";
        // Even numbers get 300 bytes and odd ones 8000. With 30 equally likely characters, a byte
        // of this text holds about 4.9 bits, so the large ones shrink only to around 4900 bytes
        // and do not fit in 3000.
        orig[name] = random_text(i % 2 ? 8000 : 300, i);
        write_file(dir / name, orig[name]);
    }
    // room for the small messages only: the large ones stay plain
    PlatTestSetDiskFull(true, 3000);
    // The result is 1 although half of the messages could not be compressed, so it does not mean
    // that all of them were.
    ASSERT_EQ(ArchiveCompressFolder(&folder, 0), 1);
    PlatTestSetDiskFull(false, 0);
    auto plain = contents(".msg");
    EXPECT_EQ(plain.size(), 10u);
    EXPECT_EQ(count(".gz"), 10u);
    // expanding under a full disk keeps every compressed file
    PlatTestSetDiskFull(true, 0);
    ASSERT_EQ(ArchiveDecompressFolder(&folder, 0), 1);
    PlatTestSetDiskFull(false, 0);
    EXPECT_EQ(count(".gz"), 10u);
    // With space available again, a second call completes what the first could not, and all 20
    // messages match their originals.
    ASSERT_EQ(ArchiveDecompressFolder(&folder, 0), 1);
    EXPECT_EQ(contents(".msg"), orig);
    for (auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().string().find(".part"), std::string::npos);
}

TEST_F(ArchiveTest, WriteFailureMidwayKeepsSource)
{
    std::string data = random_text(400000, 99);
    // random bytes do not compress, so the gzip file outgrows the size limit
    std::mt19937 gen(5);
    for (char& c : data)
        c = (char)gen();
    write_file(dir / "big.msg", data);
    // The limit is set in a child process because a lowered hard limit cannot normally be raised
    // again and would hamper later tests. The child works on the same directory, so the parent can
    // inspect what it left.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
    {
        // By default this signal kills the process at the limit; when it is ignored, the write
        // fails with an error that the archiver has to handle.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl{100000, 100000};
        setrlimit(RLIMIT_FSIZE, &rl);
        // _exit leaves without running the exit handlers and buffer flushes inherited from the
        // test program.
        _exit(ArchiveCompressFolder(&folder, 0) == 1 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(slurp(dir / "big.msg"), data);
    EXPECT_FALSE(fs::exists(dir / "big.msg.gz"));
    EXPECT_FALSE(fs::exists(dir / "big.msg.gz.part"));
}

TEST_F(ArchiveTest, DecompressMsgPlainExistingAndTemp)
{
    fs::create_directory(store / "temp");
    FileDirSetKindDir(FDK_TEMP, (store / "temp").c_str());
    MessageRecord msg{};
    msg.folder = &folder;
    message_key_name(&msg, "Q1.msg");
    EXPECT_EQ(ArchiveDecompressMsg(&msg, 0), nullptr); // neither form
    write_file(dir / "Q1.msg", "body\n");
    ASSERT_EQ(ArchiveCompressMsg("acct.act/inbox.fld/Q1.msg"), 1);
    char* p = ArchiveDecompressMsg(&msg, 0); // plain file there: returned as it is
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p), "acct.act\\inbox.fld\\Q1.msg");
    // The returned path is allocated for the caller, who releases it with free.
    std::free(p);
    fs::remove(dir / "Q1.msg");
    // With the plain file gone, a second argument of 1 expands into the temp directory, and the
    // folder keeps only its compressed copy.
    p = ArchiveDecompressMsg(&msg, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(slurp(store / "temp" / "Q1.msg"), "body\n");
    EXPECT_FALSE(fs::exists(dir / "Q1.msg"));
    EXPECT_TRUE(fs::exists(dir / "Q1.msg.gz"));
    std::free(p);
    EXPECT_EQ(ArchiveDecompressMsg(nullptr, 0), nullptr);
}
