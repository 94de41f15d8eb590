/*
 * Checks the system information, clock, processor, message, date and beep calls by comparing their
 * results with what the host reports through sysconf, time and localtime_r. The tests keep their
 * own buffers and do not depend on each other. Clock comparisons allow for time passing between
 * two readings, so they test bounds rather than equality. Only the beep test uses a second thread,
 * which it watches through atomics.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/dos/dos.h"

TEST(Sysinfo, VersionPathLengthAndProcessorsInOneCall)
{
    // Query indices start at 1 and the range includes both ends, so with a start of 1 the value
    // for index q lands in v[q - 1].
    ULONG v[QSV_MAX] = {};
    ASSERT_EQ(DosQuerySysInfo(1, QSV_MAX, v, sizeof v), NO_ERROR);
    EXPECT_EQ(v[QSV_MAX_PATH_LENGTH - 1], 260u);
    EXPECT_EQ(v[QSV_VERSION_MAJOR - 1], 20u);
    EXPECT_EQ(v[QSV_VERSION_MINOR - 1], 45u);
    EXPECT_EQ(v[QSV_VERSION_REVISION - 1], 0u);
    EXPECT_EQ(v[QSV_NUMPROCESSORS - 1], (ULONG)sysconf(_SC_NPROCESSORS_ONLN));

    // A sub-range fills from the buffer's start.
    ULONG minor_rev[2] = {};
    ASSERT_EQ(DosQuerySysInfo(QSV_VERSION_MINOR, QSV_VERSION_REVISION, minor_rev, sizeof minor_rev), NO_ERROR);
    EXPECT_EQ(minor_rev[0], 45u);
    EXPECT_EQ(minor_rev[1], 0u);
}

TEST(Sysinfo, MemoryFiguresAreSane)
{
    // The array must have one slot for each index from QSV_TOTPHYSMEM to QSV_MAXSHMEM, and the
    // names below are assigned in index order.
    ULONG m[5] = {};
    ASSERT_EQ(DosQuerySysInfo(QSV_TOTPHYSMEM, QSV_MAXSHMEM, m, sizeof m), NO_ERROR);
    ULONG total = m[0], resident = m[1], avail = m[2], priv = m[3], shared = m[4];
    long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    ASSERT_GT(pages, 0);
    // The product is taken in double so that a large page count cannot overflow long. The 1%
    // margin on 16 GiB is about 164 MiB.
    double phys = (double)pages * (double)page;
    EXPECT_NEAR((double)total, phys, phys * 0.01);
    EXPECT_GT(total, 16u * 1024 * 1024);
    EXPECT_GT(avail, 0u);
    EXPECT_LE(avail, total);
    EXPECT_LE(resident, total);
    EXPECT_GT(resident, 0u);
    EXPECT_GE(priv, 1024u * 1024); // room for a megabyte at least
    EXPECT_GT(shared, 0u);
    EXPECT_LE(shared, priv);
}

TEST(Sysinfo, ClockFigures)
{
    ULONG t[3] = {};
    ASSERT_EQ(DosQuerySysInfo(QSV_MS_COUNT, QSV_TIME_HIGH, t, sizeof t), NO_ERROR);
    // This reference is read after the query, so the reported count may lag but not lead it. With
    // 5000 reported, a reference from 5000 to 7000 passes.
    uint64_t ms = PlatMonotonicMicros() / 1000;
    EXPECT_LE(t[0], ms);
    EXPECT_GE(t[0] + 2000, ms);
    // The high half is widened before the shift so its bits survive whatever the width of ULONG. A
    // high half of 1 and a low half of 5 give 4294967301.
    uint64_t secs = ((uint64_t)t[2] << 32) | t[1];
    uint64_t now = (uint64_t)time(nullptr);
    EXPECT_LE(secs, now);
    EXPECT_GE(secs + 2, now);

    uint64_t a = PlatMonotonicMicros();
    DosSleep(20);
    uint64_t b = PlatMonotonicMicros();
    // Only the lower bound is checked, because the scheduler may wake the thread later than the 20
    // ms asked for.
    EXPECT_GE(b - a, 20000u);
}

TEST(Sysinfo, BadRangesAndShortBuffers)
{
    // The extra element makes the buffer big enough even for the range ending at QSV_MAX + 1, so
    // the size cannot be why that call is refused.
    ULONG v[QSV_MAX + 1] = {};
    EXPECT_EQ(DosQuerySysInfo(0, 1, v, sizeof v), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosQuerySysInfo(5, 4, v, sizeof v), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosQuerySysInfo(1, QSV_MAX + 1, v, sizeof v), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosQuerySysInfo(1, 1, nullptr, sizeof v), ERROR_INVALID_PARAMETER);
    // One byte less than five values is already too short. The last two calls give the limits for
    // a single value: zero bytes fail, exactly one ULONG succeeds.
    EXPECT_EQ(DosQuerySysInfo(QSV_TOTPHYSMEM, QSV_MAXSHMEM, v, 5 * sizeof(ULONG) - 1), ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(DosQuerySysInfo(QSV_MS_COUNT, QSV_MS_COUNT, v, 0), ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(DosQuerySysInfo(QSV_MS_COUNT, QSV_MS_COUNT, v, sizeof(ULONG)), NO_ERROR);
}

TEST(Sysinfo, ProcessorStatusAnswersForEachOnlineProcessor)
{
    ULONG n = (ULONG)sysconf(_SC_NPROCESSORS_ONLN);
    ULONG counted = 0, st = 99;
    // How the client counts them: ask 1, 2, ... until a query fails.
    for (ULONG p = 1; p <= 64 && DosGetProcessorStatus(p, &st) == NO_ERROR; p++)
    {
        EXPECT_EQ(st, PROC_ONLINE);
        counted = p;
    }
    // With 8 processors the query for 9 fails and counted stays 8. With 128 the loop's cap ends
    // the count at 64.
    EXPECT_EQ(counted, n < 64 ? n : 64);
    EXPECT_EQ(DosGetProcessorStatus(0, &st), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosGetProcessorStatus(n + 1, &st), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosGetProcessorStatus(1, nullptr), ERROR_INVALID_PARAMETER);
}

TEST(Sysinfo, EveryReturnCodeHasASentence)
{
    const APIRET codes[] = {
        NO_ERROR, ERROR_INVALID_FUNCTION, ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_TOO_MANY_OPEN_FILES,
        ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE, ERROR_NOT_ENOUGH_MEMORY, ERROR_INVALID_DRIVE, ERROR_NO_MORE_FILES,
        ERROR_WRITE_FAULT, ERROR_READ_FAULT, ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION, ERROR_HANDLE_EOF,
        ERROR_NOT_SUPPORTED, ERROR_FILE_EXISTS, ERROR_INVALID_PARAMETER, ERROR_INTERRUPT, ERROR_SEM_OWNER_DIED,
        ERROR_BROKEN_PIPE, ERROR_OPEN_FAILED, ERROR_BUFFER_OVERFLOW, ERROR_DISK_FULL, ERROR_INVALID_NAME,
        ERROR_MOD_NOT_FOUND, ERROR_PROC_NOT_FOUND, ERROR_WAIT_NO_CHILDREN, ERROR_CHILD_NOT_COMPLETE,
        ERROR_DIR_NOT_EMPTY, ERROR_FILENAME_EXCED_RANGE, ERROR_BAD_PIPE, ERROR_PIPE_BUSY, ERROR_NO_DATA,
        ERROR_PIPE_NOT_CONNECTED, ERROR_MORE_DATA, ERROR_DUPLICATE_NAME, ERROR_TOO_MANY_HANDLES, ERROR_NOT_OWNER,
        ERROR_TOO_MANY_SEMAPHORES, ERROR_ALREADY_POSTED, ERROR_ALREADY_RESET, ERROR_SEM_BUSY, ERROR_INVALID_PROCID,
        ERROR_INVALID_PDELTA, ERROR_INVALID_PCLASS, ERROR_INVALID_SCOPE, ERROR_INVALID_THREADID,
        ERROR_QUE_NO_MEMORY, ERROR_QUE_EMPTY, ERROR_QUE_ELEMENT_NOT_EXIST, ERROR_QUE_NAME_NOT_EXIST,
        ERROR_QUE_DUPLICATE, ERROR_SMG_NO_SESSION, ERROR_SMG_INVALID_PROGRAM_TYPE, ERROR_SEM_NOT_FOUND,
        ERROR_ALREADY_EXISTS, ERROR_TIMEOUT,
    };
    for (APIRET c : codes)
    {
        SCOPED_TRACE(c);
        std::string t = PlatErrorText(c);
        // This has to stop the test on failure, since t[0] and the size minus 3 below need a
        // string of at least three characters.
        ASSERT_GE(t.size(), 10u);
        EXPECT_TRUE(std::isupper((unsigned char)t[0]));
        EXPECT_EQ(t.substr(t.size() - 3), ".\r\n");
    }
    EXPECT_EQ(PlatErrorText(ERROR_FILE_NOT_FOUND), "The system cannot find the file specified.\r\n");
    // Codes without a sentence give an empty string, which callers can tell from a real message.
    EXPECT_EQ(PlatErrorText(4242), "");
    EXPECT_EQ(PlatErrorText(0xFFFFFFFFUL), "");
}

TEST(Sysinfo, GetMessageFromTheSystemMessageFile)
{
    char buf[256];
    ULONG len = 0;
    // The message file is recognised whatever its letter case and with or without a directory in
    // front.
    for (const char* file : {"oso001.msg", "OSO001.MSG", "C:\\OS2\\SYSTEM\\oso001.msg"})
    {
        SCOPED_TRACE(file);
        // Refilling the buffer keeps text left by the previous name from passing the comparison.
        // The result is read by len, not up to a terminator.
        std::memset(buf, 'x', sizeof buf);
        ASSERT_EQ(DosGetMessage(nullptr, 0, buf, sizeof buf, ERROR_ACCESS_DENIED, file, &len), NO_ERROR);
        std::string want = PlatErrorText(ERROR_ACCESS_DENIED);
        EXPECT_EQ(std::string(buf, len), want);
    }
    EXPECT_EQ(DosGetMessage(nullptr, 0, buf, sizeof buf, 4242, "oso001.msg", &len), ERROR_FILE_NOT_FOUND);
    // A failed lookup resets the length, which still held the size of the last message.
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(DosGetMessage(nullptr, 0, buf, sizeof buf, ERROR_ACCESS_DENIED, "other.msg", &len),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(DosGetMessage(nullptr, 0, buf, sizeof buf, ERROR_ACCESS_DENIED, nullptr, &len), ERROR_FILE_NOT_FOUND);

    // A short buffer gets what fits.
    char small[8];
    EXPECT_EQ(DosGetMessage(nullptr, 0, small, sizeof small, ERROR_ACCESS_DENIED, "oso001.msg", &len),
              ERROR_BUFFER_OVERFLOW);
    // All 8 bytes hold message text, so the truncated result has no terminator and must be read by
    // length.
    EXPECT_EQ(len, sizeof small);
    EXPECT_EQ(std::string(small, len), PlatErrorText(ERROR_ACCESS_DENIED).substr(0, sizeof small));
}

TEST(Sysinfo, DateTimeIsLocalTime)
{
    DATETIME dt{};
    time_t before = time(nullptr);
    ASSERT_EQ(DosGetDateTime(&dt), NO_ERROR);
    time_t after = time(nullptr);
    struct tm tm{};
    localtime_r(&before, &tm);
    struct tm tm2{};
    localtime_r(&after, &tm2);
    // The tm structure counts years from 1900 and months from 0, while DATETIME holds the calendar
    // numbers.
    EXPECT_EQ(dt.year, tm.tm_year + 1900);
    EXPECT_EQ(dt.month, tm.tm_mon + 1);
    EXPECT_EQ(dt.day, tm.tm_mday);
    EXPECT_EQ(dt.weekday, tm.tm_wday);
    // The call runs between the two time readings, so if the hour turns in between, either hour is
    // right.
    EXPECT_TRUE(dt.hours == tm.tm_hour || dt.hours == tm2.tm_hour);
    EXPECT_LT(dt.minutes, 60);
    EXPECT_LT(dt.seconds, 60);
    EXPECT_LT(dt.hundredths, 100);
    // tm_gmtoff is seconds east of UTC, whereas timezone is minutes west of it: 7200 becomes -120,
    // and -18000 becomes 300.
    EXPECT_EQ(dt.timezone, -tm.tm_gmtoff / 60);
    EXPECT_EQ(DosGetDateTime(nullptr), ERROR_INVALID_PARAMETER);
}

TEST(Sysinfo, BeepWaitsItsDurationAndIsInterruptible)
{
    uint64_t a = PlatMonotonicMicros();
    EXPECT_EQ(DosBeep(880, 30), NO_ERROR);
    EXPECT_GE(PlatMonotonicMicros() - a, 30000u);
    EXPECT_EQ(DosBeep(0, 0), NO_ERROR);

    struct Probe
    {
        std::atomic<int> started{0};
        std::atomic<APIRET> rc{0};
        std::atomic<bool> done{false};
    } p;
    int tid = PlatBeginThread([](void* v) {
        auto* pr = static_cast<Probe*>(v);
        pr->started = 1;
        pr->rc = DosBeep(440, 60000);
        // Set after rc, so a reader that sees done also sees the final return code.
        pr->done = true;
    }, 0, &p);
    ASSERT_GT(tid, 0);
    // The kill must not be sent before the worker runs. It may still land just before the beep
    // starts waiting, and ERROR_INTERRUPT is expected then too.
    while (!p.started)
        DosSleep(1);
    uint64_t k = PlatMonotonicMicros();
    EXPECT_EQ(DosKillThread((TID)tid), NO_ERROR);
    // The 30 second limit is half the beep's length, so a beep that ignores the kill fails the
    // test instead of being waited out.
    while (!p.done && PlatMonotonicMicros() - k < 30000000u)
        DosSleep(1);
    ASSERT_TRUE(p.done);
    EXPECT_EQ(p.rc.load(), ERROR_INTERRUPT);
    EXPECT_LT(PlatMonotonicMicros() - k, 10000000u); // well before the minute
}
