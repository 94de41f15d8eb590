// Folder listings: wildcards, attribute masks, handles.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dos/dos.h"

namespace {

namespace fs = std::filesystem;

// Each row pairs one pattern with one name and goes straight to PlatWildcardMatch, with no folder
// involved, so a failure here concerns the matching and not the listing. The rows come in near
// pairs: "a*b*c" takes "aXXbYYc" but refuses "aXXbYY", because the final c has nothing to match.
TEST(FindWildcard, Table)
{
    struct Case
    {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*", "anything.txt", true},
        {"*", ".", true},
        {"*.*", "a.b", true},
        {"*.*", "nodot", true},       // "*.*" matches every name
        {"*.*", ".hidden", true},
        {"*.msg", "12AB34.MSG", true}, // without regard to case
        {"*.MSG", "x.msg", true},
        {"*.msg", "x.msgx", false},
        {"*.msg", "msg", false},
        {"?.txt", "a.txt", true},
        {"?.txt", ".txt", false},
        {"?.txt", "ab.txt", false},
        {"a*b*c", "aXXbYYc", true},
        {"a*b*c", "aXXbYY", false},
        {"*abc", "ababc", true},
        {"readme.*", "README", true},  // the ".*" may match nothing
        {"readme.*", "readme.1st", true},
        {"readme.*", "readmes", false},
        {"*.", "Makefile", true},      // a trailing "." matches names without an extension
        {"*.", "a.txt", false},
        {"foo.", "foo", true},
        {"foo.", "foo.", true},
        {"*.fld", "..", false},
        {"corvel.ini", "CORVEL.INI", true},
        {"", "", true},
        {"", "a", false},
    };
    // EXPECT_EQ lets the remaining rows run after a mismatch, and the message names the pair that
    // failed.
    for (const Case& c : cases)
        EXPECT_EQ(PlatWildcardMatch(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
    // A null pattern matches nothing and must not be read.
    EXPECT_FALSE(PlatWildcardMatch(nullptr, "a"));
}

// The names mix upper and lower case on purpose, and the contents have different lengths, so a
// size such as 2 for B.MSG shows that a record belongs to its name.
class FindTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the XXXXXX in place, so it needs a writable buffer
        // and the result is read back from the same string.
        std::string tmpl = (fs::temp_directory_path() / "find_test.XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        put("a.msg", "1");
        put("B.MSG", "22");
        put(".hidden.msg", "333");
        put("notes", "4444");
        put("ro.msg", "x");
        // Mode 0444 takes the write permission away from the owner too; this is what the listing
        // reports as FILE_READONLY.
        chmod((dir + "/ro.msg").c_str(), 0444);
        fs::create_directory(dir + "/inbox.fld");
    }
    void TearDown() override
    {
        // With an error_code argument a failed removal does not throw out of the cleanup.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void put(const std::string& name, const std::string& data)
    {
        // The temporary stream is closed at the end of the statement, so the data is in the file
        // before a listing asks for its size.
        std::ofstream(dir + "/" + name, std::ios::binary) << data;
    }
    // Every name a listing gives, one per call, and the handle closed.
    std::vector<std::string> find(const std::string& filespec, ULONG attr, APIRET* first_rc = nullptr)
    {
        std::vector<std::string> names;
        // HDIR_CREATE asks for a new handle. A failed search must leave this value in place, which
        // is checked below, so there is nothing to close on that way out.
        HDIR h = HDIR_CREATE;
        FILEFINDBUF3 b;
        ULONG count = 1;
        APIRET rc = DosFindFirst(filespec.c_str(), &h, attr, &b, sizeof b, &count, FIL_STANDARD);
        if (first_rc)
            *first_rc = rc;
        if (rc != NO_ERROR)
        {
            EXPECT_EQ(h, HDIR_CREATE);
            return names;
        }
        EXPECT_NE(h, HDIR_CREATE);
        while (rc == NO_ERROR)
        {
            EXPECT_EQ(count, 1u);
            EXPECT_EQ(b.cchName, std::strlen(b.achName));
            names.push_back(b.achName);
            // The count goes in as the room available and comes back as the number of entries
            // found, so it is set again before each call.
            count = 1;
            rc = DosFindNext(h, &b, sizeof b, &count);
        }
        // The loop stops on any error; this check tells a normal end from a listing that broke
        // off.
        EXPECT_EQ(rc, ERROR_NO_MORE_FILES);
        EXPECT_EQ(DosFindClose(h), NO_ERROR);
        return names;
    }
    std::string dir;
};

using Names = std::vector<std::string>;

// The expected lists fix the order as well as the names. Entries come in byte order: "." (0x2E) is
// before "B" (0x42), and "B" is before "a" (0x61), so B.MSG precedes a.msg.
TEST_F(FindTest, AttributeMasks)
{
    // Plain files; read-only ones too; hidden and folders only when asked for.
    EXPECT_EQ(find(dir + "/*", FILE_NORMAL), (Names{"B.MSG", "a.msg", "notes", "ro.msg"}));
    EXPECT_EQ(find(dir + "/*.msg", FILE_NORMAL), (Names{"B.MSG", "a.msg", "ro.msg"}));
    // FILE_HIDDEN adds the dot file to the plain ones and does not replace them. The pattern
    // follows a backslash here, which must separate just as "/" does.
    EXPECT_EQ(find(dir + "\\*.msg", FILE_HIDDEN), (Names{".hidden.msg", "B.MSG", "a.msg", "ro.msg"}));
    // "*.*" also finds notes, which has no dot, while .hidden.msg stays out because FILE_HIDDEN is
    // not given.
    EXPECT_EQ(find(dir + "/*.*", FILE_DIRECTORY), (Names{".", "..", "B.MSG", "a.msg", "inbox.fld", "notes", "ro.msg"}));
    // A MUST_HAVE bit narrows the result: the plain files of the line above drop out and the three
    // folders stay.
    EXPECT_EQ(find(dir + "/*", MUST_HAVE_DIRECTORY | FILE_DIRECTORY), (Names{".", "..", "inbox.fld"}));
    EXPECT_EQ(find(dir + "/*", MUST_HAVE_READONLY | FILE_READONLY), (Names{"ro.msg"}));
    EXPECT_EQ(find(dir + "/*.", FILE_NORMAL), (Names{"notes"}));
}

TEST_F(FindTest, RecordsAndErrors)
{
    HDIR h = HDIR_CREATE;
    FILEFINDBUF3 b[4];
    // There is room for four records but only three names match, so the count must come down from
    // 4 to 3.
    ULONG count = 4;
    // The folder is matched without regard to case; several entries may come at once.
    ASSERT_EQ(DosFindFirst((dir + "/*.MSG").c_str(), &h, FILE_NORMAL | FILE_DIRECTORY, b, sizeof b, &count,
                           FIL_STANDARD),
              NO_ERROR);
    ASSERT_EQ(count, 3u);
    // Each record holds the distance to the next one, and 0 marks the last, so a caller can walk
    // the buffer without the count.
    EXPECT_EQ(b[0].oNextEntryOffset, sizeof(FILEFINDBUF3));
    EXPECT_EQ(b[2].oNextEntryOffset, 0u);
    EXPECT_STREQ(b[0].achName, "B.MSG");
    EXPECT_EQ(b[0].cbFile, 2u);
    EXPECT_EQ(b[0].cbFile64, 2u);
    EXPECT_EQ(b[0].attrFile, FILE_NORMAL);
    EXPECT_EQ(b[2].attrFile, FILE_READONLY);
    struct stat st;
    ASSERT_EQ(stat((dir + "/B.MSG").c_str(), &st), 0);
    EXPECT_EQ(b[0].mtime, st.st_mtime);
    // The year is counted from 1980, so 2020 is stored as 40.
    EXPECT_GE(b[0].fdateLastWrite.year, 2020 - 1980);
    // One entry is asked for so that the 0 written back at the end of the search can be seen.
    count = 1;
    EXPECT_EQ(DosFindNext(h, b, sizeof b, &count), ERROR_NO_MORE_FILES);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(DosFindClose(h), NO_ERROR);
    EXPECT_EQ(DosFindClose(h), ERROR_INVALID_HANDLE);
    count = 1;
    EXPECT_EQ(DosFindNext(h, b, sizeof b, &count), ERROR_INVALID_HANDLE);

    APIRET rc = 0;
    // A pattern without a match and a missing folder both give an empty list; only the return code
    // tells them apart.
    EXPECT_TRUE(find(dir + "/*.xyz", FILE_NORMAL, &rc).empty());
    EXPECT_EQ(rc, ERROR_NO_MORE_FILES);
    EXPECT_TRUE(find(dir + "/nosuch/*", FILE_NORMAL, &rc).empty());
    EXPECT_EQ(rc, ERROR_PATH_NOT_FOUND);
    count = 1;
    // The variable still holds the closed handle, which would be refused before the buffer size or
    // the level could be tested.
    h = HDIR_CREATE;
    // Ten bytes cannot hold even one record.
    EXPECT_EQ(DosFindFirst((dir + "/*").c_str(), &h, 0, b, 10, &count, FIL_STANDARD), ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(DosFindFirst((dir + "/*").c_str(), &h, 0, b, sizeof b, &count, 2), ERROR_INVALID_PARAMETER);
    // This value is neither of the two special ones nor a handle that an earlier search gave.
    h = 12345678;
    EXPECT_EQ(DosFindFirst((dir + "/*").c_str(), &h, 0, b, sizeof b, &count, FIL_STANDARD), ERROR_INVALID_HANDLE);

    // The system handle is reused by the next search.
    h = HDIR_SYSTEM;
    count = 1;
    ASSERT_EQ(DosFindFirst((dir + "/notes").c_str(), &h, 0, b, sizeof b, &count, FIL_STANDARD), NO_ERROR);
    EXPECT_EQ(h, HDIR_SYSTEM);
    EXPECT_EQ(b[0].cbFile, 4u);
    // The first search on the system handle was not closed. Starting another one replaces it, and
    // the single close at the end is enough.
    ASSERT_EQ(DosFindFirst((dir + "/a.msg").c_str(), &h, 0, b, sizeof b, &count, FIL_STANDARD), NO_ERROR);
    EXPECT_STREQ(b[0].achName, "a.msg");
    EXPECT_EQ(DosFindClose(HDIR_SYSTEM), NO_ERROR);
}

TEST_F(FindTest, RelativeToTheCurrentFolder)
{
    std::string cwd = fs::current_path().string();
    ASSERT_EQ(chdir(dir.c_str()), 0);
    // The current folder belongs to the whole process, so both listings are collected first and
    // compared only after it is restored. A name without wildcards is matched without regard to
    // case too, and comes back as spelled on disk.
    Names names = find("inbox.FLD", FILE_DIRECTORY);
    Names plain = find("*.msg", FILE_NORMAL);
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    EXPECT_EQ(names, Names{"inbox.fld"});
    EXPECT_EQ(plain, (Names{"B.MSG", "a.msg", "ro.msg"}));
}

} // namespace
