// Stored paths to Linux paths, case-insensitive resolution, current disk and folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/dos/dos.h"

namespace {

namespace fs = std::filesystem;

// The store roots, the drive roots and the current folder belong to the process and not to a test,
// so the fixture remembers the folder and puts everything back afterwards.
class PathTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "path_test.XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        cwd = fs::current_path().string();
    }
    void TearDown() override
    {
        PlatPathSetStoreRoots(nullptr, nullptr);
        // All letters are reset, so a test may map any drive without undoing it itself.
        for (char d = 'A'; d <= 'Z'; d++)
            PlatPathSetDriveRoot(d, nullptr);
        (void)!chdir(cwd.c_str());
        // The test may have moved into the temporary folder, so it is left before it is removed.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void put(const std::string& name)
    {
        // Parent folders are made as needed, so "X.ACT/Inbox.FLD/msg.txt" can be created in one
        // call.
        fs::create_directories(fs::path(dir + "/" + name).parent_path());
        std::ofstream(dir + "/" + name) << name;
    }
    std::string dir;
    std::string cwd;
};

// None of these paths is created, so the results have to come from the text and the configured
// roots alone.
TEST_F(PathTest, Translate)
{
    // Both roots end in a separator, yet the results must have just one at the joint:
    // "D:\\MAIL\\x.act" becomes "/home/u/mail/x.act".
    PlatPathSetStoreRoots("/home/u/mail/", "D:\\MAIL\\");
    // The drive is set as 'e' and removed as 'E' below; both must mean the same drive.
    PlatPathSetDriveRoot('e', "/media/e");
    struct Case
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"D:\\MAIL\\x.act\\inbox.fld", "/home/u/mail/x.act/inbox.fld"}, // re-rooted
        {"d:/mail/X.ACT", "/home/u/mail/X.ACT"},                        // either case, either slash
        {"D:\\MAIL", "/home/u/mail"},
        {"D:\\MAIL\\", "/home/u/mail/"},
        {"D:\\MAILBOX\\a", "/MAILBOX/a"}, // not below the store
        {"C:\\tools\\assoc.db", "/tools/assoc.db"},
        {"c:\\", "/"},
        {"E:\\pics\\a.gif", "/media/e/pics/a.gif"},
        {"e:\\", "/media/e"},
        {"C:rel\\x", "rel/x"}, // relative to the current folder
        {"\\\\server\\share\\f", "//server/share/f"},
        {"a\\b/c", "a/b/c"},
        {"/abs/x", "/abs/x"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PlatPathTranslate(c.in), c.out) << c.in;
    EXPECT_EQ(PlatPathTranslate(nullptr), "");

    // Without an old store nothing is re-rooted.
    PlatPathSetStoreRoots("/home/u/mail", nullptr);
    // With no old store and no root for D, only the drive letter is dropped and the slashes are
    // turned.
    EXPECT_EQ(PlatPathTranslate("D:\\MAIL\\x"), "/MAIL/x");
    PlatPathSetDriveRoot('E', nullptr);
    EXPECT_EQ(PlatPathTranslate("E:\\pics"), "/pics");
}

TEST_F(PathTest, ResolveMatchesWithoutRegardToCase)
{
    put("corvel.ini");
    put("X.ACT/Inbox.FLD/msg.txt");
    put("MAILTO.EXT");
    struct Case
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"CORVEL.INI", "corvel.ini"},
        {"mailto.ext", "MAILTO.EXT"},
        {"x.act/inbox.fld/MSG.TXT", "X.ACT/Inbox.FLD/msg.txt"},
        {"x.act\\INBOX.FLD\\new.idx", "X.ACT/Inbox.FLD/new.idx"}, // a new file: its folder is matched
        {"x.act/inbox.fld/", "X.ACT/Inbox.FLD/"},
        {"nope/inbox.fld/x", "nope/inbox.fld/x"},                 // nothing below a missing folder
        {"X.ACT/./Inbox.FLD", "X.ACT/./Inbox.FLD"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PlatPathResolve((dir + "/" + c.in).c_str()), dir + "/" + c.out) << c.in;

    // Several matches: the exact one wins, else the first in byte order.
    put("abc");
    put("Abc");
    put("ABC");
    // Three names differ only in case, which needs a file system that tells them apart. "aBc" has
    // no exact match; "ABC" sorts before "Abc" because 'B' is 0x42 and 'b' is 0x62.
    EXPECT_EQ(PlatPathResolve((dir + "/abc").c_str()), dir + "/abc");
    EXPECT_EQ(PlatPathResolve((dir + "/aBc").c_str()), dir + "/ABC");

    // Relative paths resolve in the current folder.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    EXPECT_EQ(PlatPathResolve("Corvel.Ini"), "corvel.ini");
    // The drive letter goes but the path stays relative, so the result has no leading slash.
    // TearDown restores the folder.
    EXPECT_EQ(PlatPathResolve("C:x.act\\INBOX.fld"), "X.ACT/Inbox.FLD");
}

TEST_F(PathTest, StoredPathBelowTheOldStoreFindsTheFile)
{
    put("mail/x.act/inbox.fld/1.msg");
    PlatPathSetStoreRoots((dir + "/mail").c_str(), "D:\\MAIL");
    // Two steps work together: the old store prefix is replaced by the new root, then the
    // remaining parts are matched against the disk, so X.ACT finds x.act.
    EXPECT_EQ(PlatPathResolve("D:\\MAIL\\X.ACT\\INBOX.FLD\\1.MSG"), dir + "/mail/x.act/inbox.fld/1.msg");
    FILE* fp = PlatFopen("D:\\MAIL\\x.act\\inbox.fld\\1.msg", "r");
    ASSERT_NE(fp, nullptr);
    fclose(fp);
    FILESTATUS3 st;
    EXPECT_EQ(DosQueryPathInfo("d:\\mail\\X.act", FIL_STANDARD, &st, sizeof st), NO_ERROR);
    EXPECT_EQ(st.attrFile, FILE_DIRECTORY);
}

TEST_F(PathTest, CurrentDiskAndFolder)
{
    ULONG disk = 0, map = 0;
    ASSERT_EQ(DosQueryCurrentDisk(&disk, &map), NO_ERROR);
    // Drives count from 1 for A, so 3 is C. In the map A is bit 0, which puts C at bit 2.
    EXPECT_EQ(disk, 3u);
    EXPECT_TRUE(map & (1UL << 2));

    fs::create_directory(dir + "/Work");
    ASSERT_EQ(DosSetCurrentDir((dir + "\\work").c_str()), NO_ERROR);
    // The folder is reported without its leading slash, so the expected text drops the first
    // character.
    std::string want = (dir + "/Work").substr(1);
    ULONG len = 3;
    char small[3];
    ASSERT_EQ(DosQueryCurrentDir(0, small, &len), ERROR_BUFFER_OVERFLOW);
    // The failed call returns the size needed, terminator included, and the next call uses a
    // buffer of just that size.
    EXPECT_EQ(len, want.size() + 1);
    std::string buf(len, '\0');
    // Drive 3 is the current one named outright and gives the same answer as 0; drive 4 is
    // refused.
    ASSERT_EQ(DosQueryCurrentDir(3, buf.data(), &len), NO_ERROR);
    EXPECT_STREQ(buf.c_str(), want.c_str());
    EXPECT_EQ(DosQueryCurrentDir(4, buf.data(), &len), ERROR_INVALID_DRIVE);

    EXPECT_EQ(DosSetCurrentDir((dir + "/missing").c_str()), ERROR_PATH_NOT_FOUND);
    ASSERT_EQ(DosSetCurrentDir("/"), NO_ERROR);
    len = 8;
    char root[8];
    ASSERT_EQ(DosQueryCurrentDir(0, root, &len), NO_ERROR);
    // At the root nothing is left once the leading slash is dropped.
    EXPECT_STREQ(root, "");
}

} // namespace
