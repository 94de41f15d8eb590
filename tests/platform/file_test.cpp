// Files through handles: opening, share modes, deleting, moving, copying, folders, information.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "platform/dos/dos.h"

namespace {

namespace fs = std::filesystem;

// Each constant joins one answer for a missing file with one for an existing file. DosOpen refuses
// flags that give neither, as the bad-argument checks below show.
constexpr ULONG OPEN_EXISTING = OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS;
constexpr ULONG OPEN_ALWAYS = OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS;
constexpr ULONG CREATE_ALWAYS = OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS;
constexpr ULONG CREATE_NEW = OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_FAIL_IF_EXISTS;

// Gives each test a fresh folder of its own and removes it afterwards. The helpers take names
// relative to that folder, except slurp and put, which want a full path.
class FileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the X characters in place, so it needs a writable string, and that
        // same string then holds the real folder name.
        std::string tmpl = (fs::temp_directory_path() / "file_test.XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        // The fault is not tied to a handle or a folder, so it is switched off here too, in case a
        // failed ASSERT left a test early.
        PlatTestSetDiskFull(false, 0);
        std::error_code ec;
        // A test may stop while permissions are reduced; the owner's rights are added back before
        // removal. Errors go into ec, so cleanup never throws on them.
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir, ec);
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    // Reads with plain streams, independent of the calls under test. A file that cannot be opened
    // gives an empty string, just like an empty file.
    static std::string slurp(const std::string& p)
    {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Creates or truncates the file. The temporary stream closes at the end of the statement, so
    // the data is written out before the next call looks at it.
    static void put(const std::string& p, const std::string& data)
    {
        std::ofstream(p, std::ios::binary) << data;
    }
    // Builds the full path and supplies a place for the action when the caller does not want it.
    // size matters to tests that create or replace a file.
    APIRET open(const std::string& name, HFILE* hf, ULONG flags, ULONG mode, ULONG* action = nullptr,
                ULONG size = 0)
    {
        ULONG a = 0;
        return DosOpen(path(name).c_str(), hf, action ? action : &a, size, FILE_NORMAL, flags, mode, nullptr);
    }
    std::string dir;
};

TEST_F(FileTest, OpenActionsReadWriteSeek)
{
    HFILE hf = 0;
    ULONG action = 0;
    // A missing file in an existing folder and a missing folder give different errors, even when
    // the flags would allow creating the file.
    ASSERT_EQ(open("f.dat", &hf, OPEN_EXISTING, OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(open("nodir/f.dat", &hf, OPEN_ALWAYS, OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE),
              ERROR_PATH_NOT_FOUND);

    ASSERT_EQ(open("f.dat", &hf, OPEN_ALWAYS, OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE, &action), NO_ERROR);
    EXPECT_EQ(action, FILE_CREATED);
    EXPECT_GE(PlatFileDescriptor(hf), 0);
    // Close-on-exec keeps a child program from inheriting the descriptor.
    EXPECT_TRUE(fcntl(PlatFileDescriptor(hf), F_GETFD) & FD_CLOEXEC);
    ULONG n = 0;
    ASSERT_EQ(DosWrite(hf, "hello world", 11, &n), NO_ERROR);
    EXPECT_EQ(n, 11u);
    // Starts at a value no seek here produces, so the check proves that the call filled it in.
    ULONG pos = 99;
    ASSERT_EQ(DosSetFilePtr(hf, 6, FILE_BEGIN, &pos), NO_ERROR);
    EXPECT_EQ(pos, 6u);
    char buf[32] = {};
    // 32 bytes are asked for and the 5 after offset 6 arrive: a short read is a success. The next
    // read, at the end of the file, is also a success, with a count of 0.
    ASSERT_EQ(DosRead(hf, buf, sizeof buf, &n), NO_ERROR);
    EXPECT_EQ(std::string(buf, n), "world");
    ASSERT_EQ(DosRead(hf, buf, sizeof buf, &n), NO_ERROR);
    EXPECT_EQ(n, 0u);
    // The file has 11 bytes, so 5 back from the end is 6; one back from there is 5.
    ASSERT_EQ(DosSetFilePtr(hf, -5, FILE_END, &pos), NO_ERROR);
    EXPECT_EQ(pos, 6u);
    ASSERT_EQ(DosSetFilePtr(hf, -1, FILE_CURRENT, &pos), NO_ERROR);
    EXPECT_EQ(pos, 5u);
    // A target before the start of the file is refused.
    EXPECT_EQ(DosSetFilePtr(hf, -10, FILE_BEGIN, &pos), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosResetBuffer(hf), NO_ERROR);
    ASSERT_EQ(DosClose(hf), NO_ERROR);
    // Once closed, the handle is dead for closing and reading alike, and its descriptor lookup
    // gives -1 rather than a stale number.
    EXPECT_EQ(DosClose(hf), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosRead(hf, buf, 1, &n), ERROR_INVALID_HANDLE);
    EXPECT_EQ(PlatFileDescriptor(hf), -1);

    ASSERT_EQ(open("f.dat", &hf, OPEN_ALWAYS, OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, &action), NO_ERROR);
    EXPECT_EQ(action, FILE_EXISTED);
    // The access mode given at open is enforced on each handle: writing fails here, and reading
    // fails on the write-only handle below.
    EXPECT_EQ(DosWrite(hf, "x", 1, &n), ERROR_ACCESS_DENIED);
    DosClose(hf);
    EXPECT_EQ(open("f.dat", &hf, CREATE_NEW, OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE), ERROR_OPEN_FAILED);

    // Replacing drops the 11 old bytes and gives the file the requested initial size, so the query
    // below must report 100.
    ASSERT_EQ(open("f.dat", &hf, CREATE_ALWAYS, OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYNONE, &action, 100),
              NO_ERROR);
    EXPECT_EQ(action, FILE_TRUNCATED);
    EXPECT_EQ(DosRead(hf, buf, 1, &n), ERROR_ACCESS_DENIED);
    FILESTATUS3 st;
    ASSERT_EQ(DosQueryFileInfo(hf, FIL_STANDARD, &st, sizeof st), NO_ERROR);
    EXPECT_EQ(st.cbFile, 100u);
    DosClose(hf);

    ASSERT_EQ(open("g.dat", &hf, CREATE_NEW, OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYWRITE, &action), NO_ERROR);
    EXPECT_EQ(action, FILE_CREATED);
    DosClose(hf);

    // Bad arguments.
    EXPECT_EQ(open("f.dat", &hf, OPEN_EXISTING, OPEN_ACCESS_READONLY), ERROR_INVALID_PARAMETER); // no share mode
    EXPECT_EQ(open("f.dat", &hf, 0, OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE), ERROR_INVALID_PARAMETER);
    // 3 is none of the read-only, write-only and read-write access modes.
    EXPECT_EQ(open("f.dat", &hf, OPEN_EXISTING, 3 | OPEN_SHARE_DENYNONE), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(open("", &hf, OPEN_EXISTING, OPEN_SHARE_DENYNONE), ERROR_ACCESS_DENIED); // the folder itself
    EXPECT_EQ(DosWrite(0, "x", 1, &n), ERROR_INVALID_HANDLE);
}

TEST_F(FileTest, ShareModes)
{
    put(path("mua.mtx"), "");
    const ULONG deny_all = OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYREADWRITE;
    HFILE a = 0, b = 0;
    ASSERT_EQ(open("mua.mtx", &a, OPEN_EXISTING, deny_all), NO_ERROR);
    EXPECT_EQ(open("mua.mtx", &b, OPEN_EXISTING, deny_all), ERROR_SHARING_VIOLATION);
    // The name in other case leads to the same file and so meets the same lock.
    EXPECT_EQ(open("MUA.MTX", &b, OPEN_EXISTING, OPEN_ACCESS_READONLY | OPEN_SHARE_DENYWRITE),
              ERROR_SHARING_VIOLATION);
    // Replacing a held file must not truncate it before the lock is had.
    ULONG n;
    ASSERT_EQ(DosWrite(a, "held", 4, &n), NO_ERROR);
    EXPECT_EQ(open("mua.mtx", &b, CREATE_ALWAYS, deny_all), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(slurp(path("mua.mtx")), "held");
    // Deny-none openers are never refused.
    ASSERT_EQ(open("mua.mtx", &b, OPEN_EXISTING, OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE), NO_ERROR);
    DosClose(b);
    // Another process sees the lock too (flock on a fresh description).
    int fd = ::open(path("mua.mtx").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);

    // A refused delete must leave the file in place, which the next line checks.
    EXPECT_EQ(DosDelete(path("mua.mtx").c_str()), ERROR_SHARING_VIOLATION);
    EXPECT_TRUE(fs::exists(path("mua.mtx")));
    ASSERT_EQ(DosClose(a), NO_ERROR);
    // Closing the handle frees the lock, so the attempt that failed before now succeeds. fd then
    // holds the lock itself and is closed before the delete below.
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
    EXPECT_EQ(DosDelete(path("mua.mtx").c_str()), NO_ERROR);
    EXPECT_FALSE(fs::exists(path("mua.mtx")));

    // Readers that deny writing share the file; a writer or a deny-all opener is kept out.
    put(path("idx"), "");
    const ULONG reader = OPEN_ACCESS_READONLY | OPEN_SHARE_DENYWRITE;
    ASSERT_EQ(open("idx", &a, OPEN_EXISTING, reader), NO_ERROR);
    ASSERT_EQ(open("idx", &b, OPEN_EXISTING, reader), NO_ERROR);
    HFILE c = 0;
    // Write access conflicts with what both readers deny.
    EXPECT_EQ(open("idx", &c, OPEN_EXISTING, OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYWRITE), ERROR_SHARING_VIOLATION);
    // This opener only reads, but it wants to deny reading to others while two readers are already
    // there.
    EXPECT_EQ(open("idx", &c, OPEN_EXISTING, OPEN_ACCESS_READONLY | OPEN_SHARE_DENYREAD), ERROR_SHARING_VIOLATION);
    // Shared holds block deletion just as an exclusive one does.
    EXPECT_EQ(DosDelete(path("idx").c_str()), ERROR_SHARING_VIOLATION);
    DosClose(a);
    DosClose(b);
    // The same file accepts a writer as soon as both readers are closed.
    ASSERT_EQ(open("idx", &c, OPEN_EXISTING, OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYWRITE), NO_ERROR);
    DosClose(c);
}

TEST_F(FileTest, DiskFullFault)
{
    HFILE hf = 0;
    ASSERT_EQ(open("f.dat", &hf, OPEN_ALWAYS, OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE), NO_ERROR);
    PlatTestSetDiskFull(true, 4096);
    // A nonzero start shows that a failed write resets the count to 0.
    ULONG n = 7;
    EXPECT_EQ(DosWrite(hf, "abc", 3, &n), ERROR_DISK_FULL);
    EXPECT_EQ(n, 0u);
    FSALLOCATE fa{};
    ASSERT_EQ(DosQueryFSInfo(0, FSIL_ALLOC, &fa, sizeof fa), NO_ERROR);
    // A unit is sectors per unit times bytes per sector, widened first so the product cannot
    // overflow 32 bits. With units of 4096 bytes the faked 4096 free bytes are 1 unit, with units
    // of 512 they are 8.
    uint64_t unit = (uint64_t)fa.cSectorUnit * fa.cbSector;
    EXPECT_EQ(fa.cUnitAvail, 4096 / unit);
    PlatTestSetDiskFull(false, 0);
    // The handle that met the full disk stays usable once the fault is off.
    EXPECT_EQ(DosWrite(hf, "abc", 3, &n), NO_ERROR);
    EXPECT_EQ(n, 3u);
    DosClose(hf);

    // With the fault off these are the real figures, so only relations between them can be
    // checked.
    ASSERT_EQ(DosQueryFSInfo(3, FSIL_ALLOC, &fa, sizeof fa), NO_ERROR);
    EXPECT_GT(fa.cUnit, 0u);
    EXPECT_LE(fa.cUnitAvail, fa.cUnit);
    EXPECT_EQ(fa.cbSector, 512);
    // The same drive and buffer with another information level are refused.
    EXPECT_EQ(DosQueryFSInfo(3, 2, &fa, sizeof fa), ERROR_INVALID_PARAMETER);
    uint64_t free_bytes = 0, total = 0;
    // None of these folders exists, yet the query must answer, so space can be checked before a
    // folder is made.
    ASSERT_EQ(PlatDiskSpace(path("not/yet/made").c_str(), &free_bytes, &total), NO_ERROR);
    EXPECT_GT(total, 0u);
    EXPECT_LE(free_bytes, total);
}

TEST_F(FileTest, DeleteErrors)
{
    EXPECT_EQ(DosDelete(path("missing").c_str()), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(DosDelete(path("nodir/missing").c_str()), ERROR_PATH_NOT_FOUND);
    fs::create_directory(path("sub"));
    // A folder is refused by DosDelete even when it is empty.
    EXPECT_EQ(DosDelete(path("sub").c_str()), ERROR_ACCESS_DENIED);
    put(path("sub/f"), "x");
    // Root passes permission checks, so the refusal could not be seen there.
    if (geteuid() != 0)
    {
        // Removing a name needs write permission on the folder, not on the file. Read and execute
        // still let the file be found.
        fs::permissions(path("sub"), fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_EQ(DosDelete(path("sub/f").c_str()), ERROR_ACCESS_DENIED);
        // The write right has to come back before the delete below can work.
        fs::permissions(path("sub"), fs::perms::owner_all);
    }
    EXPECT_EQ(DosDelete(path("SUB/F").c_str()), NO_ERROR);
    EXPECT_FALSE(fs::exists(path("sub/f")));
}

TEST_F(FileTest, MoveNeverReplaces)
{
    put(path("a.msg"), "A");
    put(path("b.msg"), "B");
    EXPECT_EQ(DosMove(path("a.msg").c_str(), path("b.msg").c_str()), ERROR_ACCESS_DENIED);
    // A target that differs from an existing name only in case counts as taken.
    EXPECT_EQ(DosMove(path("a.msg").c_str(), path("B.MSG").c_str()), ERROR_ACCESS_DENIED);
    EXPECT_EQ(slurp(path("b.msg")), "B");
    EXPECT_EQ(slurp(path("a.msg")), "A");

    fs::create_directory(path("inbox.fld"));
    ASSERT_EQ(DosMove(path("a.msg").c_str(), path("INBOX.FLD/c.msg").c_str()), NO_ERROR);
    EXPECT_FALSE(fs::exists(path("a.msg")));
    EXPECT_EQ(slurp(path("inbox.fld/c.msg")), "A");

    // A change of case only renames.
    ASSERT_EQ(DosMove(path("b.msg").c_str(), path("B.msg").c_str()), NO_ERROR);
    // Both checks need a case-sensitive file system; elsewhere the old spelling would still be
    // found.
    EXPECT_TRUE(fs::exists(path("B.msg")));
    EXPECT_FALSE(fs::exists(path("b.msg")));

    EXPECT_EQ(DosMove(path("missing").c_str(), path("x").c_str()), ERROR_FILE_NOT_FOUND);
    // A missing source is a file error, a missing target folder is a path error.
    EXPECT_EQ(DosMove(path("B.msg").c_str(), path("nodir/x").c_str()), ERROR_PATH_NOT_FOUND);
    // Folders move too.
    ASSERT_EQ(DosMove(path("inbox.fld").c_str(), path("old.fld").c_str()), NO_ERROR);
    EXPECT_EQ(slurp(path("old.fld/c.msg")), "A");
}

// Shows where PlatMoveNew parts from DosMove: an existing C.MSG does not block a new c.msg, and
// both files remain. The source and the target folder are still matched without regard to case,
// and an exact match of the target name is still refused.
TEST_F(FileTest, MoveToANewNameKeepsItAsWrittenAndNeverReplaces)
{
    fs::create_directory(path("inbox.fld"));
    put(path("inbox.fld/b.msg"), "B");
    put(path("inbox.fld/C.MSG"), "C");
    put(path("a.msg"), "A");
    // The folder matched without regard to case, the name exactly as written.
    EXPECT_EQ(PlatMoveNew(path("a.msg").c_str(), path("INBOX.FLD/b.msg").c_str()), ERROR_ACCESS_DENIED);
    EXPECT_EQ(slurp(path("inbox.fld/b.msg")), "B");
    ASSERT_EQ(PlatMoveNew(path("A.MSG").c_str(), path("INBOX.FLD/c.msg").c_str()), NO_ERROR);
    EXPECT_FALSE(fs::exists(path("a.msg")));
    EXPECT_EQ(slurp(path("inbox.fld/c.msg")), "A");
    EXPECT_EQ(slurp(path("inbox.fld/C.MSG")), "C");
    EXPECT_EQ(PlatMoveNew(path("missing").c_str(), path("inbox.fld/x").c_str()), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(PlatMoveNew(path("inbox.fld/c.msg").c_str(), path("nodir/x").c_str()), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(PlatMoveNew(nullptr, path("x").c_str()), ERROR_INVALID_PARAMETER);
}

// These results are errno values with 0 for success, not DOS return codes. A null path gives the
// same ENOENT as a missing file.
TEST_F(FileTest, SyncFile)
{
    put(path("m.msg"), "text");
    EXPECT_EQ(PlatSyncFile(path("M.MSG").c_str(), true), 0);
    EXPECT_EQ(PlatSyncFile(path("m.msg").c_str(), false), 0);
    EXPECT_EQ(PlatSyncFile(path("gone.msg").c_str(), true), ENOENT);
    EXPECT_EQ(PlatSyncFile(nullptr, false), ENOENT);
}

TEST_F(FileTest, CopyKeepsTimesAndNeverTouchesTheSource)
{
    put(path("src"), std::string(100000, 's'));
    // Access time first, then write time. The two differ so that a copy that swapped them would be
    // noticed.
    struct timespec times[2] = {{1000000000, 0}, {1200000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path("src").c_str(), times, 0), 0);
    ASSERT_EQ(DosCopy(path("SRC").c_str(), path("dst").c_str(), 0), NO_ERROR);
    struct stat st;
    // Taken before slurp opens the copy, since reading may move its access time.
    ASSERT_EQ(stat(path("dst").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1200000000);
    EXPECT_EQ(st.st_atime, 1000000000);
    EXPECT_EQ(slurp(path("dst")), slurp(path("src")));

    put(path("other"), "o");
    EXPECT_EQ(DosCopy(path("other").c_str(), path("dst").c_str(), 0), ERROR_ACCESS_DENIED);
    // The size shows that the refused copy left the old target whole.
    EXPECT_EQ(slurp(path("dst")).size(), 100000u);
    ASSERT_EQ(DosCopy(path("other").c_str(), path("dst").c_str(), DCPY_EXISTING), NO_ERROR);
    EXPECT_EQ(slurp(path("dst")), "o");
    // Copying a file onto itself is refused even when replacing is allowed.
    EXPECT_EQ(DosCopy(path("src").c_str(), path("src").c_str(), DCPY_EXISTING), ERROR_ACCESS_DENIED);

    // A copy that fails leaves neither a partial target nor a temporary, and keeps the source.
    PlatTestSetDiskFull(true, 0);
    EXPECT_EQ(DosCopy(path("src").c_str(), path("dst2").c_str(), 0), ERROR_DISK_FULL);
    PlatTestSetDiskFull(false, 0);
    EXPECT_TRUE(fs::exists(path("src")));
    EXPECT_FALSE(fs::exists(path("dst2")));
    // Counting the entries also catches a temporary file whose name the test does not know.
    size_t count = 0;
    for (auto& e : fs::directory_iterator(dir))
        (void)e, count++;
    EXPECT_EQ(count, 3u); // src, dst, other

    EXPECT_EQ(DosCopy(path("missing").c_str(), path("x").c_str(), 0), ERROR_FILE_NOT_FOUND);
}

TEST_F(FileTest, Folders)
{
    ASSERT_EQ(DosCreateDir(path("Store").c_str(), nullptr), NO_ERROR);
    EXPECT_EQ(DosCreateDir(path("store").c_str(), nullptr), ERROR_ACCESS_DENIED); // there already
    EXPECT_EQ(DosCreateDir(path("no/such").c_str(), nullptr), ERROR_PATH_NOT_FOUND);
    put(path("Store/f"), "");
    // The refusal keeps the folder; once its file is gone, the same folder can be removed under
    // yet another spelling.
    EXPECT_EQ(DosDeleteDir(path("store").c_str()), ERROR_DIR_NOT_EMPTY);
    ASSERT_EQ(DosDelete(path("store/f").c_str()), NO_ERROR);
    EXPECT_EQ(DosDeleteDir(path("STORE").c_str()), NO_ERROR);
    // A missing folder is a path error here, while DosDelete reports a missing file as a file
    // error.
    EXPECT_EQ(DosDeleteDir(path("store").c_str()), ERROR_PATH_NOT_FOUND);

    // The umask must shape what is created: 0777 without 077 is 0700 for the folder, and 0666
    // without 077 is 0600 for the file. It belongs to the whole process, so it is put back
    // afterwards.
    mode_t old = umask(077);
    ASSERT_EQ(DosCreateDir(path("priv").c_str(), nullptr), NO_ERROR);
    HFILE hf;
    ASSERT_EQ(open("priv/f", &hf, OPEN_ALWAYS, OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYNONE), NO_ERROR);
    DosClose(hf);
    umask(old);
    struct stat st;
    ASSERT_EQ(stat(path("priv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(path("priv/f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FileTest, PathInfo)
{
    // The leading dot is what must show up as FILE_HIDDEN, and the 5 bytes as the size.
    put(path(".hidden"), "12345");
    struct tm tm{};
    // struct tm counts years from 1900 and months from 0, so 5 is June and must come back as 6.
    // The result counts years from 1980, which makes 2021 the value 41.
    tm.tm_year = 2021 - 1900;
    tm.tm_mon = 5;
    tm.tm_mday = 17;
    tm.tm_hour = 13;
    tm.tm_min = 45;
    tm.tm_sec = 31;
    // Lets mktime work out whether daylight saving applies, so the local hour stays 13.
    tm.tm_isdst = -1;
    struct timespec times[2] = {{mktime(&tm), 0}, {mktime(&tm), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path(".hidden").c_str(), times, 0), 0);

    FILESTATUS3 st;
    ASSERT_EQ(DosQueryPathInfo(path(".HIDDEN").c_str(), FIL_STANDARD, &st, sizeof st), NO_ERROR);
    EXPECT_EQ(st.cbFile, 5u);
    EXPECT_EQ(st.cbFile64, 5u);
    EXPECT_EQ(st.attrFile, FILE_HIDDEN);
    EXPECT_EQ(st.fdateLastWrite.year, 2021 - 1980);
    EXPECT_EQ(st.fdateLastWrite.month, 6);
    EXPECT_EQ(st.fdateLastWrite.day, 17);
    EXPECT_EQ(st.ftimeLastWrite.hours, 13);
    EXPECT_EQ(st.ftimeLastWrite.minutes, 45);
    // Seconds are kept in steps of two: 31 / 2 gives 15 and the odd second is lost.
    EXPECT_EQ(st.ftimeLastWrite.twosecs, 15);
    EXPECT_EQ(DosQueryPathInfo(path("missing").c_str(), FIL_STANDARD, &st, sizeof st), ERROR_FILE_NOT_FOUND);
    // A buffer of 4 bytes cannot hold the structure, so the call fails.
    EXPECT_EQ(DosQueryPathInfo(path(".hidden").c_str(), FIL_STANDARD, &st, 4), ERROR_BUFFER_OVERFLOW);
    ASSERT_EQ(DosQueryPathInfo(dir.c_str(), FIL_STANDARD, &st, sizeof st), NO_ERROR);
    EXPECT_EQ(st.attrFile, FILE_DIRECTORY);

    // Setting: a new write time and the read-only bit; a zero access time stays as it is.
    ASSERT_EQ(DosQueryPathInfo(path(".hidden").c_str(), FIL_STANDARD, &st, sizeof st), NO_ERROR);
    // The structure was just filled by a query, so fields not changed here carry the file's
    // current values into the set call.
    st.fdateLastWrite.year = 2000 - 1980;
    st.fdateLastWrite.month = 1;
    st.fdateLastWrite.day = 2;
    // The order is two-second steps, minutes, hours: this is 03:04:10, which the checks below find
    // as 3, 4 and 10.
    st.ftimeLastWrite = FTIME{5, 4, 3};
    st.fdateLastAccess = FDATE{0, 0, 0};
    st.ftimeLastAccess = FTIME{0, 0, 0};
    st.attrFile |= FILE_READONLY;
    ASSERT_EQ(DosSetPathInfo(path(".hidden").c_str(), FIL_STANDARD, &st, sizeof st, 0), NO_ERROR);
    struct stat sb;
    ASSERT_EQ(stat(path(".hidden").c_str(), &sb), 0);
    // Read-only must clear the write bits of owner, group and others alike.
    EXPECT_EQ(sb.st_mode & 0222, 0u);
    // Still the time set by utimensat above, so the zero date and time were not taken as a real
    // moment.
    EXPECT_EQ(sb.st_atime, times[0].tv_sec);
    struct tm lt{};
    localtime_r(&sb.st_mtime, &lt);
    EXPECT_EQ(lt.tm_year, 100);
    EXPECT_EQ(lt.tm_mday, 2);
    EXPECT_EQ(lt.tm_hour, 3);
    EXPECT_EQ(lt.tm_min, 4);
    EXPECT_EQ(lt.tm_sec, 10);
    FILESTATUS3 again;
    ASSERT_EQ(DosQueryPathInfo(path(".hidden").c_str(), FIL_STANDARD, &again, sizeof again), NO_ERROR);
    EXPECT_EQ(again.attrFile, FILE_HIDDEN | FILE_READONLY);
    // Clearing the attribute must give at least the owner the write bit back.
    again.attrFile &= ~FILE_READONLY;
    ASSERT_EQ(DosSetPathInfo(path(".hidden").c_str(), FIL_STANDARD, &again, sizeof again, 0), NO_ERROR);
    ASSERT_EQ(stat(path(".hidden").c_str(), &sb), 0);
    EXPECT_NE(sb.st_mode & S_IWUSR, 0u);

    // Times before 1980 are shown as its first day.
    struct timespec old_times[2] = {{0, 0}, {86400 * 365, 0}};
    // The write time is 365 days after the start of 1970, so about the beginning of 1971. It must
    // read as year 0, month 1, day 1, not as a negative year.
    ASSERT_EQ(utimensat(AT_FDCWD, path(".hidden").c_str(), old_times, 0), 0);
    ASSERT_EQ(DosQueryPathInfo(path(".hidden").c_str(), FIL_STANDARD, &st, sizeof st), NO_ERROR);
    EXPECT_EQ(st.fdateLastWrite.year, 0);
    EXPECT_EQ(st.fdateLastWrite.month, 1);
    EXPECT_EQ(st.fdateLastWrite.day, 1);
}

// DosOpen of a pipe name opens the client end; the handle calls work on it.
TEST_F(FileTest, PipeNamesOpenTheClientEnd)
{
    // Set before the first pipe call, it points into the test's own folder.
    setenv("CORVEL_RUNTIME_DIR", (dir + "/run").c_str(), 1);
    HFILE hf = 0;
    ULONG action = 0;
    APIRET rc = DosOpen("\\PIPE\\file_test_none", &hf, &action, 0, FILE_NORMAL, OPEN_EXISTING,
                        OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE, nullptr);
    // No pipe has been created yet, and either error is accepted for that.
    EXPECT_TRUE(rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) << rc;

    HPIPE server = 0;
    ASSERT_EQ(DosCreateNPipe("\\PIPE\\file_test", &server, NP_ACCESS_DUPLEX,
                             NP_WAIT | NP_TYPE_BYTE | NP_READMODE_BYTE | 1, 4096, 4096, 1000),
              NO_ERROR);
    // The server needs its own thread because DosConnectNPipe on a waiting pipe blocks until a
    // client opens it. It echoes four bytes once; on a failure it just ends.
    std::thread t([&] {
        if (DosConnectNPipe(server) != NO_ERROR)
            return;
        char buf[8] = {};
        ULONG n = 0;
        if (DosRead(server, buf, 4, &n) == NO_ERROR && n == 4)
            DosWrite(server, buf, n, &n);
    });
    // Prefix and name are written in another case than at creation and must still find the pipe.
    rc = DosOpen("\\pipe\\FILE_TEST", &hf, &action, 0, FILE_NORMAL, OPEN_EXISTING,
                 OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE, nullptr);
    ASSERT_EQ(rc, NO_ERROR);
    ULONG n = 0;
    ASSERT_EQ(DosWrite(hf, "ping", 4, &n), NO_ERROR);
    char buf[8] = {};
    ASSERT_EQ(DosRead(hf, buf, 4, &n), NO_ERROR);
    EXPECT_EQ(std::string(buf, n), "ping");
    EXPECT_EQ(DosClose(hf), NO_ERROR);
    // The thread uses the server handle, so it is joined before that handle is closed.
    t.join();
    DosClose(server);
    unsetenv("CORVEL_RUNTIME_DIR");
}

} // namespace

// Flushes on the pool: each ticket's result is read once, a later flush is done while an
// earlier one still runs, and a real flush reports its error.
namespace pool_hold {
std::mutex mtx;
std::condition_variable cv;
// Guarded by mtx. The held flush waits for it to become true.
bool release = false;
// Replaces the pool's flush. A path with "slow" in it blocks until released and then reports EIO,
// an error the test can tell from a real result; other paths get the real flush.
int flush(const char* path)
{
    if (std::strstr(path, "slow"))
    {
        std::unique_lock<std::mutex> lock(mtx);
        // The condition is tested before sleeping and after each wake-up, so an early release or a
        // spurious wake-up does no harm. The 20 seconds keep a failed test from hanging the
        // worker.
        cv.wait_for(lock, std::chrono::seconds(20), [] { return release; });
        return EIO;
    }
    return PlatSyncFile(path, false);
}
} // namespace pool_hold

TEST_F(FileTest, SyncPoolResultsComeAsEachFlushEnds)
{
    put(path("slow.msg"), "a");
    put(path("quick.msg"), "b");
    PlatSyncPool* pool = PlatSyncPoolOpen(2);
    ASSERT_NE(pool, nullptr);
    // Installed before the first add, so that no flush can slip past it.
    PlatSyncPoolSetFlushFn(pool_hold::flush);
    long slow = PlatSyncPoolAdd(pool, path("slow.msg").c_str());
    long quick = PlatSyncPoolAdd(pool, path("quick.msg").c_str());
    long gone = PlatSyncPoolAdd(pool, path("gone.msg").c_str());
    // Waiting for quick and gone while slow is held proves that results do not come in the order
    // of adding.
    EXPECT_EQ(PlatSyncPoolResult(pool, quick, true), 0);
    EXPECT_EQ(PlatSyncPoolResult(pool, gone, true), ENOENT);
    // Asked without waiting, an unfinished flush gives -1 and its ticket stays valid for the later
    // read.
    EXPECT_EQ(PlatSyncPoolResult(pool, slow, false), -1);
    {
        // Changed under the mutex, so the worker cannot test the flag, miss the notification and
        // then sleep on.
        std::lock_guard<std::mutex> lock(pool_hold::mtx);
        pool_hold::release = true;
    }
    pool_hold::cv.notify_all();
    EXPECT_EQ(PlatSyncPoolResult(pool, slow, true), EIO);
    // Read already, never given, no pool.
    EXPECT_EQ(PlatSyncPoolResult(pool, quick, true), -2);
    // Asking to wait must not block on a ticket that will never finish; -2 comes back at once.
    EXPECT_EQ(PlatSyncPoolResult(pool, 99, true), -2);
    EXPECT_EQ(PlatSyncPoolResult(nullptr, 0, true), -2);
    EXPECT_EQ(PlatSyncPoolAdd(nullptr, "x"), -1);
    // Close waits for what is still queued.
    long last = PlatSyncPoolAdd(pool, path("quick.msg").c_str());
    // Tickets count from 0 and three were given, so this is number 3. The failed add to a null
    // pool used up none.
    EXPECT_EQ(last, 3);
    PlatSyncPoolClose(pool);
    // The setter takes no pool, so the hook outlives this one. It is cleared only after the close,
    // when no queued flush can still need it.
    PlatSyncPoolSetFlushFn(nullptr);
}
