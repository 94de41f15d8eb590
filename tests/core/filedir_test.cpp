/*
 * Exercises path building, unique file names, listings, directory trees, disk figures, guarded
 * streams, copying and a line reader on real files. The tests work in the fixture's store
 * directory, which they reach both by relative names and through store, so the two spellings mean
 * the same files. Results that are strings go through take, listings through listing and reader
 * output through read_all, so an expectation can compare plain values. Failures are also checked
 * in the text that log_text returns. Kind directories, the account lookup, g_global and the
 * simulated disk states are set by calls and outlast them, so a test that fakes a full disk turns
 * the fake off before it reads on.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "core/filedir.h"
#include "core/sem.h"
#include "logged_store.h"
#include "platform/dos/dos.h"

// Passed to posix_spawn so that the child processes run with the environment of the test.
extern char** environ;

namespace fs = std::filesystem;

namespace {

using FileDirTest = LoggedStoreTest;

// Takes ownership of a malloc'd result and frees it after copying. A null becomes the text
// "(null)", because building a std::string from a null pointer is undefined; the comparison then
// fails with a readable message.
std::string take(char* heap)
{
    std::string s = heap ? heap : "(null)";
    std::free(heap);
    return s;
}

// Keeps names in the order the search delivers them, so expectations on this result check the
// order too. An empty search leaves find null; the loop and the close still work, since both calls
// accept null.
std::vector<std::string> listing(const char* dir, const char* suffix, int flags)
{
    std::vector<std::string> out;
    FileDirFind* find = nullptr;
    FileDirFindFirst(&find, dir, suffix, flags);
    char name[300];
    while (FileDirFindNext(find, name, sizeof name))
        out.push_back(name);
    FileDirFindClose(find);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Paths

TEST_F(FileDirTest, MakePathByKind)
{
    FileDirSetKindDir(FDK_TOOLS, "D:\\mail\\tools");
    FileDirSetKindDir(FDK_MAILSTORE, "/home/u/mail");
    struct Case
    {
        int kind;
        // Null and "" both add no level between the directory and the name.
        const char* subdir;
        const char* name;
        const char* want;
    } cases[] = {
        {FDK_TOOLS, nullptr, "C:\\x\\assoc.db", "C:\\x\\assoc.db"},
        {FDK_TOOLS, nullptr, "c:/x/assoc.db", "c:/x/assoc.db"},
        {FDK_TOOLS, "sub", "/abs/file", "/abs/file"},
        {FDK_TOOLS, nullptr, "\\abs\\file", "\\abs\\file"},
        {FDK_TOOLS, nullptr, "assoc.db", "D:\\mail\\tools\\assoc.db"},
        {FDK_MAILSTORE, "temp", "x.tmp", "/home/u/mail\\temp\\x.tmp"},
        {FDK_MAILSTORE, "", "x.tmp", "/home/u/mail\\x.tmp"},
        {FDK_TEMP, "sub", "x.tmp", "sub\\x.tmp"},         // kind not set: no directory
        {0, nullptr, "x", "x"},                          // not a kind
        {17, nullptr, "x", "x"},
        {FDK_ACCT_SIGS, nullptr, "sig01.txt", "sig01.txt"}, // account kind without an account
        {FDK_TOOLS, nullptr, "C:x", "D:\\mail\\tools\\C:x"}, // a drive without a separator is relative
    };
    // An absolute name wins over kind and subdir. Otherwise the parts are joined with a backslash,
    // even below a directory written with slashes: "/home/u/mail", "temp" and "x.tmp" give
    // "/home/u/mail\temp\x.tmp".
    for (const Case& c : cases)
        EXPECT_EQ(take(FileDirMakePath(c.kind, nullptr, c.subdir, c.name)), c.want) << c.name;

    // Twelve bytes hold 11 characters and the NUL, so the path is cut after "D:\mail\too" and not
    // written past the end.
    char buf[12];
    EXPECT_STREQ(FileDirMakePathBuf(FDK_TOOLS, nullptr, buf, sizeof buf, "assoc.db"), "D:\\mail\\too");
    // Setting null clears the kind, and the lookup then answers null, not an empty string.
    FileDirSetKindDir(FDK_TOOLS, nullptr);
    EXPECT_EQ(filedir_kind_dir(FDK_TOOLS, nullptr), nullptr);
}

const char* acct_dirs(const AcctRecord* acct, FileDirKind kind)
{
    (void)acct;
    return kind == FDK_ACCT_SIGS ? "acct01.act\\sigs" : kind == FDK_ACCT ? "acct01.act" : nullptr;
}

TEST_F(FileDirTest, AccountKindsComeFromTheAccountLookup)
{
    // The lookup ignores the account, so any non-null address will do; it must not be read
    // through.
    auto* acct = reinterpret_cast<const AcctRecord*>(this);
    // With no lookup registered yet, an account kind adds no directory, even though an account is
    // given.
    EXPECT_EQ(take(FileDirMakePath(FDK_ACCT_SIGS, acct, nullptr, "sig01.txt")), "sig01.txt");
    FileDirSetAcctDirFn(acct_dirs);
    EXPECT_EQ(take(FileDirMakePath(FDK_ACCT_SIGS, acct, nullptr, "sig01.txt")), "acct01.act\\sigs\\sig01.txt");
    EXPECT_EQ(take(FileDirMakePath(FDK_ACCT, acct, "headers", "h.txt")), "acct01.act\\headers\\h.txt");
    // Two ways to end with the bare name: the lookup answers null for the kind, or there is no
    // account, even for a kind the lookup knows.
    EXPECT_EQ(take(FileDirMakePath(FDK_ACCT_DROPBOX, acct, nullptr, "m.msg")), "m.msg");
    EXPECT_EQ(take(FileDirMakePath(FDK_ACCT_SIGS, nullptr, nullptr, "sig01.txt")), "sig01.txt");
}

TEST_F(FileDirTest, NameSlashesAndValidCharacters)
{
    // Either separator ends the directory part, whichever comes last. A path that ends in one has
    // an empty name, not a null one.
    EXPECT_STREQ(FileDirFileName("a\\b/c\\d.msg"), "d.msg");
    EXPECT_STREQ(FileDirFileName("a/b/c.msg"), "c.msg");
    EXPECT_STREQ(FileDirFileName("c.msg"), "c.msg");
    EXPECT_STREQ(FileDirFileName("dir\\"), "");

    // A writable array, since the conversion changes the text in place.
    char t1[] = "a\\b/c";
    int len = -1;
    EXPECT_STREQ(FileDirConvertSlashes(t1, '/', &len), "a/b/c");
    EXPECT_EQ(len, 5);
    EXPECT_STREQ(FileDirConvertSlashes(t1, '\\', nullptr), "a\\b\\c");
    // The -1 shows whether len is written: a target that is not a separator must leave both the
    // text and len as they were.
    len = -1;
    EXPECT_STREQ(FileDirConvertSlashes(t1, 'x', &len), "a\\b\\c");
    EXPECT_EQ(len, -1);

    for (int c : std::initializer_list<int>{' ', 'a', 'Z', '0', '-', '_', '!', '#', '(', '@', 0x80, 0xE4, 0xFE})
        EXPECT_EQ(FileDirValidNameChar(c), 1) << c;
    // Zero is listed so that a terminator does not count as part of a name. Of the high bytes
    // tried here, 0xFF alone is refused.
    for (int c : std::initializer_list<int>{'"', '*', '+', ',', '.', '/', ':', ';', '<', '=', '>', '?', '[', ']', '|', '~', '\\', '`', 0,
                  '\n', 0x1F, 0x7F, 0xFF})
        EXPECT_EQ(FileDirValidNameChar(c), 0) << c;
    // Where char is signed, (char)0xE4 arrives as -28 and must be judged like 228.
    EXPECT_EQ(FileDirValidNameChar((char)0xE4), 1); // a signed char counts as its byte
}

// ---------------------------------------------------------------------------------------------
// Unique names

struct Name
{
    std::string path, stamp, counter, rest;
};

// Cuts a made name into six characters of time stamp, two of counter and the rest: "abcdef07.msg"
// gives "abcdef", "07" and ".msg". The name needs at least eight characters, as substr throws when
// it starts past the end.
Name split(const std::string& path)
{
    std::string file = FileDirFileName(path.c_str());
    return Name{path, file.substr(0, 6), file.substr(6, 2), file.substr(8)};
}

TEST_F(FileDirTest, UniqueNamesCountWithinASecondAndAreClaimed)
{
    fs::create_directory("msgs");
    // Counters can be compared only under the same stamp, and the clock may tick between two
    // calls. One pair within a second settles the test; the failure below is reached only if 20
    // pairs in a row were split.
    for (int attempt = 0; attempt < 20; attempt++)
    {
        time_t t1 = 0, t2 = 0;
        Name a = split(take(make_unique_file_base36("msgs", "msg", &t1)));
        Name b = split(take(make_unique_file_base36("msgs", ".bod", &t2)));
        if (a.stamp != b.stamp)
            continue; // the second changed in between
        EXPECT_EQ(a.path.rfind("msgs\\", 0), 0u) << a.path;
        // An extension given without a dot gets one, and one given with a dot gets no second.
        EXPECT_EQ(a.rest, ".msg");
        EXPECT_EQ(b.rest, ".bod");
        // The counter is read in base 36, so "0z" is 35 and its successor "10" is 36.
        int ca = std::stoi(a.counter, nullptr, 36), cb = std::stoi(b.counter, nullptr, 36);
        EXPECT_EQ(cb, ca + 1);
        // The stamp is the time reported through the last argument, written in base 36, so
        // decoding the name must give the same second.
        EXPECT_EQ(FileDirNameBase36(a.path.c_str()), (long)t1);
        for (const Name* n : {&a, &b})
        {
            // The returned path has a backslash, which std::filesystem takes as an ordinary
            // character on this platform. The path is therefore rebuilt from the folder and the
            // bare name.
            fs::path file = fs::path("msgs") / FileDirFileName(n->path.c_str());
            ASSERT_TRUE(fs::exists(file)) << n->path;
            // The name is claimed by an empty file that exists before the caller writes anything.
            EXPECT_EQ(fs::file_size(file), 0u);
        }
        return;
    }
    FAIL() << "never two names in one second";
}

TEST_F(FileDirTest, UniqueNameSkipsNamesOnDisk)
{
    fs::create_directory("d");
    for (int attempt = 0; attempt < 20; attempt++)
    {
        Name a = split(take(FileDirUniqueFile("d/", "msg")));
        EXPECT_EQ(a.path.rfind("d/", 0), 0u) << "a slash in dir gives a slash separator";
        // Occupy the next two names, as another process would.
        int next = std::stoi(a.counter, nullptr, 36) + 1;
        // Counter digits in ascending order. After "0y" (34), next is 35 and the loop occupies
        // "0z" and "10"; the following name must then be "11", which is 37.
        const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
        for (int k = 0; k < 2; k++)
        {
            std::string taken = std::string("d/") + a.stamp + digits[(next + k) / 36 % 36] + digits[(next + k) % 36] + ".msg";
            write_file(taken, "someone else's\n");
        }
        Name b = split(take(FileDirUniqueFile("d/", "msg")));
        if (b.stamp != a.stamp)
            continue;
        EXPECT_EQ(std::stoi(b.counter, nullptr, 36), next + 2);
        // The occupied files have content, so a size of 0 shows that a new file was made and no
        // existing one was handed out.
        EXPECT_EQ(fs::file_size(fs::path("d") / FileDirFileName(b.path.c_str())), 0u);
        return;
    }
    FAIL() << "never two names in one second";
}

TEST_F(FileDirTest, UniqueNamesFromEightThreadsAreDistinct)
{
    fs::create_directory("many");
    // Two base 36 digits give 36 * 36 = 1,296 names for one stamp, so 3,200 names need at least
    // three stamps. This covers the case where the counter runs out.
    constexpr int kThreads = 8, kEach = 400; // 3,200 names: more than one second holds
    // Sized before the threads start. Each thread appends to its own element, so no lock is
    // needed, and the elements are read after the joins.
    std::vector<std::vector<std::string>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; i++)
                got[t].push_back(take(FileDirUniqueFile("many", "tmp")));
        });
    for (auto& th : threads)
        th.join();
    std::set<std::string> all;
    for (auto& v : got)
        all.insert(v.begin(), v.end());
    // The set drops duplicates, so a name given out twice makes the total fall below 3,200. The
    // directory count then shows that there is one file for each name.
    EXPECT_EQ(all.size(), (size_t)kThreads * kEach);
    EXPECT_EQ((size_t)std::distance(fs::directory_iterator("many"), fs::directory_iterator()), all.size());
}

TEST_F(FileDirTest, UniqueNameInAMissingFolderIsLoggedAndUnclaimed)
{
    // The caller still gets a path when the file can't be created, so a returned name alone does
    // not prove that it was claimed. The missing folder is not made on the way.
    std::string p = take(FileDirUniqueFile("nowhere", "msg"));
    EXPECT_EQ(p.rfind("nowhere\\", 0), 0u);
    EXPECT_FALSE(fs::exists("nowhere"));
    EXPECT_NE(log_text().find("make_unique_file_base36("), std::string::npos);
}

TEST_F(FileDirTest, RelativeUniqueNamesLieInTheMailStore)
{
    // An empty folder stands for the mail store, so the result is a full path and not a name in
    // the current directory.
    FileDirSetKindDir(FDK_MAILSTORE, store.c_str());
    std::string p = take(FileDirUniqueFile("", "eml"));
    EXPECT_EQ(p.rfind(store.string() + "\\", 0), 0u) << p;
    // The store path, one separator, eight characters of stamp and counter, and the four of
    // ".eml".
    EXPECT_EQ(p.size(), store.string().size() + 1 + 8 + 4);
    EXPECT_TRUE(fs::exists(store / FileDirFileName(p.c_str())));
}

// Two processes making 2,000 message files each in one folder at the same time.
TEST_F(FileDirTest, TwoProcessesGetDistinctFiles)
{
    fs::create_directory("outbox");
    std::string tool = std::string(CORVEL_TEST_TOOLS_DIR) + "/filedir_unique_maker";
    std::string dir = (store / "outbox").string();
    std::string go = (store / "go").string();
    std::vector<pid_t> pids;
    for (const char* tag : {"A", "B"})
    {
        std::vector<std::string> args = {tool, dir, "2000", tag, go};
        // The pointers lead into the strings of args, which must stay alive and unchanged until
        // posix_spawn returns. The list has to end with a null pointer.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv.data(), environ), 0);
        pids.push_back(pid);
    }
    // Created only after both processes were started; each of them has this path as its last
    // argument.
    write_file("go", "");
    // Both makers must have ended before the files are counted, or the count could see a folder
    // that is still filling.
    for (pid_t pid : pids)
    {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    std::set<std::string> contents;
    size_t files = 0;
    for (auto& e : fs::directory_iterator("outbox"))
    {
        files++;
        contents.insert(slurp(e.path()));
    }
    EXPECT_EQ(files, 4000u);
    EXPECT_EQ(contents.size(), 4000u); // no file was written by two makers
    // A set counts a text as 0 or 1, so the sum is 2 only if both the last file of A, numbered
    // from 0, and the first of B are there.
    EXPECT_EQ(contents.count("A 1999\r\n") + contents.count("B 0\r\n"), 2u);
}

TEST_F(FileDirTest, ShortUniqueNames)
{
    fs::create_directory("store");
    write_file("store/me_exa00.act", "");
    fs::create_directory("store/me_exa01.act");
    // The base is cut to six characters and "@" becomes "_", although FileDirValidNameChar accepts
    // it. Both the file with 00 and the directory with 01 count as taken, so 02 is next.
    EXPECT_EQ(take(FileDirUniqueShortName("store", "me@example.com", ".act")), "me_exa02.act");
    EXPECT_EQ(take(FileDirUniqueShortName("store", "ab", ".grp")), "ab00.grp");
    EXPECT_EQ(take(FileDirUniqueShortName(nullptr, "Friends list", ".grp")), "Friend00.grp");
    EXPECT_EQ(FileDirUniqueShortName("store", nullptr, ".act"), nullptr);

    fs::create_directory("full");
    const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (int i = 0; i < 36; i++)
        for (int j = 0; j < 36; j++)
            write_file(std::string("full/x") + digits[i] + digits[j], "");
    // All 1,296 two-digit endings exist, so the search ends with null and does not reuse a name.
    EXPECT_EQ(FileDirUniqueShortName("full", "x", ""), nullptr);
}

TEST_F(FileDirTest, NameBase36)
{
    EXPECT_EQ(FileDirNameBase36(nullptr), 0);
    // Only the first six characters after the last separator count: "000010" is 1 * 36 + 0 = 36,
    // and the counter and extension are ignored.
    EXPECT_EQ(FileDirNameBase36("dir\\000010.msg"), 36);
    // The largest six-digit value, 36^6 - 1. It is above 2,147,483,647, so a signed 32-bit type
    // could not hold it.
    EXPECT_EQ(FileDirNameBase36("a/b/zzzzzz00.msg"), 2176782335L);
    EXPECT_EQ(FileDirNameBase36("ZZZZZZ"), 2176782335L);
    EXPECT_EQ(FileDirNameBase36("00-001"), 1); // other characters count 0
}

// ---------------------------------------------------------------------------------------------
// Listings

class FileDirListTest : public FileDirTest
{
protected:
    // The base class goes first, since the relative names below are meant to land in its store.
    // The entries differ in one respect each: upper-case extension, other extension, leading dot,
    // no write permission, and a directory whose name ends like a message.
    void SetUp() override
    {
        FileDirTest::SetUp();
        fs::create_directory("box");
        for (const char* f : {"b.msg", "a.MSG", "c.txt", ".hidden.msg", "ro.msg"})
            write_file(fs::path("box") / f, "x");
        fs::permissions("box/ro.msg", fs::perms::owner_read | fs::perms::group_read);
        fs::create_directory("box/sub.msg");
    }
};

TEST_F(FileDirListTest, FlagsChooseWhatIsListed)
{
    using V = std::vector<std::string>;
    // No flags list the same as FDF_FILES. The suffix is compared without regard to case, while
    // the dot file, the read-only file and the directory are left out.
    EXPECT_EQ(listing("box", ".msg", 0), (V{"a.MSG", "b.msg"}));
    EXPECT_EQ(listing("box", ".msg", FDF_FILES), (V{"a.MSG", "b.msg"}));
    EXPECT_EQ(listing("box", ".msg", FDF_FILES | FDF_READONLY), (V{"a.MSG", "b.msg", "ro.msg"}));
    // A null suffix lets any name through, and FDF_DIRS brings in "." and ".." as well. Callers
    // that descend into directories must skip those two. The read-only file still needs its own
    // flag.
    EXPECT_EQ(listing("box", nullptr, FDF_FILES | FDF_DIRS), (V{".", "..", "a.MSG", "b.msg", "c.txt", "sub.msg"}));
    EXPECT_EQ(listing("box\\", ".txt", 1), (V{"c.txt"}));
}

TEST_F(FileDirListTest, EmptyAndMissingListings)
{
    // Starts as a non-null value, so the check below proves that an empty search really writes
    // null and does not just leave the variable alone.
    FileDirFind* find = reinterpret_cast<FileDirFind*>(1);
    EXPECT_EQ(FileDirFindFirst(&find, "box", ".none", 1), nullptr);
    EXPECT_EQ(find, nullptr);
    EXPECT_EQ(FileDirFindFirst(&find, "nosuchdir", nullptr, 1), nullptr);
    EXPECT_EQ(FileDirFindFirst(&find, nullptr, nullptr, 1), nullptr);
    char buf[8];
    EXPECT_EQ(FileDirFindNext(nullptr, buf, sizeof buf), nullptr);
    FileDirFindClose(nullptr);

    // The place for the handle may be null; the handle is then taken from the return value.
    FileDirFind* f = FileDirFindFirst(nullptr, "box", ".txt", 1);
    ASSERT_NE(f, nullptr);
    // Room for two characters and the NUL. The cut name "c." still uses up the entry: the next
    // call reports the end, not the remainder.
    char small[3];
    EXPECT_STREQ(FileDirFindNext(f, small, sizeof small), "c.");
    EXPECT_EQ(FileDirFindNext(f, small, sizeof small), nullptr);
    FileDirFindClose(f);
}

// ---------------------------------------------------------------------------------------------
// Directories

TEST_F(FileDirTest, MkDirCreatesEveryLevel)
{
    EXPECT_EQ(UtilsMkDir("a\\b/c\\d"), 0);
    EXPECT_TRUE(fs::is_directory("a/b/c/d"));
    EXPECT_NE(UtilsMkDir("a\\b/c\\d"), 0); // the last level exists already
    // Doubled and trailing separators add no empty level, and success is still reported.
    EXPECT_EQ(UtilsMkDir((store / "x//y/").c_str()), 0);
    EXPECT_TRUE(fs::is_directory("x/y"));

    write_file("file", "");
    // A plain file stands where a directory is needed, so creation fails at "file/sub". The log
    // names that level as well as the whole path.
    EXPECT_NE(UtilsMkDir("file/sub/deeper"), 0);
    EXPECT_NE(log_text().find("UtilsMkDir: Failed to create [file/sub] of [file/sub/deeper]"), std::string::npos);
    EXPECT_NE(UtilsMkDir(nullptr), 0);
}

TEST_F(FileDirTest, AskCreateDir)
{
    fs::create_directory("there");
    EXPECT_EQ(FileDirAskCreateDir("there"), 1);
    EXPECT_EQ(FileDirAskCreateDir("new\\folder"), 1); // OK is the answer without a window
    EXPECT_TRUE(fs::is_directory("new/folder"));
    // A path that exists but is no directory is answered with 0, unlike an existing directory.
    write_file("plain", "");
    EXPECT_EQ(FileDirAskCreateDir("plain"), 0);
    EXPECT_EQ(FileDirAskCreateDir(nullptr), 0);
    EXPECT_NE(log_text().find("The directory path [new\\folder] does not exist."), std::string::npos);
}

TEST_F(FileDirTest, EmptyDirKeepsWhatIsNotAPlainFile)
{
    fs::create_directories("t/sub");
    for (const char* f : {"a.tmp", "b.bod", "c.tmp", ".hid.tmp", "ro.tmp", "sub/s.tmp"})
        write_file(fs::path("t") / f, "x");
    fs::permissions("t/ro.tmp", fs::perms::owner_read);
    // The result is the number of files deleted: a.tmp and c.tmp. The hidden file, the read-only
    // file and the subdirectory stay, so the next call finds only b.bod to delete.
    EXPECT_EQ(FileDirEmptyDir("t", "*.tmp"), 2);
    EXPECT_TRUE(fs::exists("t/b.bod"));
    EXPECT_EQ(FileDirEmptyDirAll("t"), 1);
    for (const char* f : {".hid.tmp", "ro.tmp", "sub/s.tmp"})
        EXPECT_TRUE(fs::exists(fs::path("t") / f)) << f;
    EXPECT_FALSE(fs::exists("t/a.tmp"));
}

TEST_F(FileDirTest, RootsAreNeverEmptied)
{
    // Several spellings of a root, with and without a drive, and the empty path. Each is refused
    // before anything is deleted.
    for (const char* root : {"C:\\", "/", "\\", "c:/", "", "//"})
        EXPECT_EQ(filedir_empty_dir(root, "*.*"), 0) << root;
    EXPECT_NE(FileDirRemoveDir("/"), NO_ERROR);
    EXPECT_NE(log_text().find("filedir_empty_dir: dir [C:\\] appears to be a root directory. Erasing it could be bad."),
              std::string::npos);
}

TEST_F(FileDirTest, RemoveDirRemovesTheTreeButNotWhatLinksPointAt)
{
    fs::create_directories("outside/keep");
    write_file("outside/keep/precious", "x");
    fs::create_directories("tree/a/b");
    for (const char* f : {"top", ".hidden", "a/one", "a/b/two", "a/b/.three"})
        write_file(fs::path("tree") / f, "x");
    // Removing a tree takes read-only and hidden files too, which FileDirEmptyDir leaves in place.
    write_file("tree/a/ro", "x");
    fs::permissions("tree/a/ro", fs::perms::owner_read);
    // Links to a directory, to a file and to nothing. Removal must delete the link entries without
    // following them, or the files under outside would go as well.
    fs::create_directory_symlink(store / "outside/keep", "tree/a/link");
    fs::create_symlink(store / "outside/keep/precious", "tree/filelink");
    fs::create_symlink(store / "nothing", "tree/dangling");

    EXPECT_EQ(FileDirRemoveDir("tree"), NO_ERROR);
    // symlink_status looks at the entry itself. A plain exists follows links and would call a
    // leftover dangling link absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status("tree")));
    EXPECT_TRUE(fs::exists("outside/keep/precious"));

    fs::create_directory_symlink(store / "outside/keep", "dirlink");
    EXPECT_EQ(FileDirRemoveDir("dirlink"), NO_ERROR);
    EXPECT_FALSE(fs::exists(fs::symlink_status("dirlink")));
    EXPECT_TRUE(fs::exists("outside/keep/precious"));
    EXPECT_NE(FileDirRemoveDir("missing"), NO_ERROR);
}

TEST_F(FileDirTest, TempDirInit)
{
    FileDirSetKindDir(FDK_MAILSTORE, store.c_str());
    fs::create_directory("temp");
    // A leftover from an earlier run, which the initialization must clear out.
    write_file("temp/old.tmp", "x");
    EXPECT_EQ(FileDirTempDirInit(), 1);
    EXPECT_EQ(std::string(filedir_kind_dir(FDK_TEMP, nullptr)), store.string() + "\\temp");
    EXPECT_FALSE(fs::exists("temp/old.tmp"));

    // A trailing slash and a forward separator must still be recognized as the default directory,
    // or a crv-tmp level would be added below it.
    std::snprintf(g_global.path_temp_dir, sizeof g_global.path_temp_dir, "%s/temp/", store.c_str());
    EXPECT_EQ(FileDirTempDirInit(), 1); // the default written another way
    EXPECT_EQ(std::string(filedir_kind_dir(FDK_TEMP, nullptr)), store.string() + "\\temp");

    fs::create_directory("elsewhere");
    std::snprintf(g_global.path_temp_dir, sizeof g_global.path_temp_dir, "%s/elsewhere", store.c_str());
    // Kept across the change of directory and read again afterwards: the text behind an earlier
    // answer must be neither freed nor overwritten.
    const char* before = filedir_kind_dir(FDK_TEMP, nullptr);
    EXPECT_EQ(FileDirTempDirInit(), 1);
    EXPECT_EQ(std::string(filedir_kind_dir(FDK_TEMP, nullptr)), store.string() + "/elsewhere\\crv-tmp");
    EXPECT_TRUE(fs::is_directory("elsewhere/crv-tmp"));
    EXPECT_EQ(std::string(before), store.string() + "\\temp"); // an older pointer stays valid
    EXPECT_EQ(take(FileDirMakePath(FDK_TEMP, nullptr, nullptr, "x.tmp")), store.string() + "/elsewhere\\crv-tmp\\x.tmp");
}

// ---------------------------------------------------------------------------------------------
// Disk space and sizes

TEST_F(FileDirTest, DiskFigures)
{
    uint64_t free_bytes = FileDirDiskSpace(FDS_FREE, ".");
    uint64_t total = FileDirDiskSpace(FDS_TOTAL, nullptr);
    EXPECT_GT(free_bytes, 0u);
    EXPECT_GE(total, free_bytes);
    uint64_t used = FileDirDiskSpace(FDS_USED, ".");
    EXPECT_LE(used, total);
    // The figures are unsigned, so the smaller is subtracted from the larger to keep the
    // difference from wrapping. The allowance is 256 * 2^20 = 268,435,456 bytes.
    EXPECT_LT(used > total - free_bytes ? used - (total - free_bytes) : total - free_bytes - used, 256ULL << 20)
        << "used and free fill the total (other tests write meanwhile)";
    EXPECT_GT(FileDirDiskSpace(FDS_UNIT, "C:\\x"), 0u);
    EXPECT_EQ(FileDirDiskSpace(FDS_UNIT, nullptr) % 512, 0u);
    // Selectors outside the known ones give 0, not an error.
    EXPECT_EQ(FileDirDiskSpace(0, "."), 0u);
    EXPECT_EQ(FileDirDiskSpace(5, "."), 0u);

    write_file("sized", std::string(12345, 'x'));
    EXPECT_EQ(FileDirFileSize("sized"), 12345u);
    EXPECT_EQ(FileDirFileSize("missing"), 0u);
    EXPECT_EQ(FileDirFileSize(nullptr), 0u);
}

TEST_F(FileDirTest, CheckDiskSpace)
{
    EXPECT_EQ(FileDirCheckDiskSpace(1024, "."), 1);
    // Only the free figure is small: the log lines of the check must still reach the file.
    PlatTestSetDiskFree(true, 4096);
    EXPECT_EQ(FileDirDiskSpace(FDS_FREE, "."), 4096u);
    EXPECT_EQ(FileDirCheckDiskSpace(10ULL << 20, "."), 0); // OK: stop
    // The largest possible demand must still compare as too much, with no overflow on the way.
    EXPECT_EQ(FileDirCheckDiskSpace(UINT64_MAX, "."), 0);
    // Turned off again, or the pretended 4,096 free bytes would stay in force for later calls in
    // this process.
    PlatTestSetDiskFree(false, 0);
    EXPECT_NE(log_text().find("The minimum disk space of 10 MB for receiving messages is not available."),
              std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Streams

TEST_F(FileDirTest, FopenNotEmpty)
{
    write_file("empty", "");
    write_file("full", "data");
    // The file opens, but without content the caller gets null, the same as for a failed open.
    EXPECT_EQ(FileDirFopenNotEmpty("empty", "r", "tag"), nullptr);
    FILE* fp = FileDirFopenNotEmpty("full", "r", "tag");
    ASSERT_NE(fp, nullptr);
    std::fclose(fp);
    // A missing file is left behind empty even though the mode is "r", and the result is still
    // null.
    EXPECT_EQ(FileDirFopenNotEmpty("made", "r", "NotEmptyTag"), nullptr);
    EXPECT_TRUE(fs::exists("made"));
    EXPECT_EQ(fs::file_size("made"), 0u);
    EXPECT_EQ(FileDirFopenNotEmpty("nodir/x", "w", "tag"), nullptr);
    EXPECT_NE(log_text().find("NotEmptyTag("), std::string::npos);
}

TEST_F(FileDirTest, GuardedOpenAndClose)
{
    SemRecord* m = nullptr;
    ASSERT_EQ(MutexCreate(&m, nullptr), 0);
    FILE* fp = FileDirFopenMtx(m, "guarded.txt", "w");
    ASSERT_NE(fp, nullptr);
    std::fputs("line\n", fp);
    EXPECT_EQ(FileDirFcloseMtx(m, fp), 0);
    // The stream writes text: "\n" reaches the disk as "\r\n".
    EXPECT_EQ(slurp("guarded.txt"), "line\r\n");
    EXPECT_EQ(FileDirFcloseMtx(m, nullptr), 0);
    EXPECT_EQ(FileDirFopenMtx(nullptr, "guarded.txt", "r"), nullptr);
    EXPECT_EQ(FileDirFopenMtx(m, "nodir/x", "r"), nullptr);

    // The mutex is free again after each call: another thread can take it at once.
    std::thread([&] { EXPECT_EQ(MutexAcquire(m, 0), 0); MutexRelease(m); }).join();
    // Closed only after the other thread was joined, so no one still uses the mutex.
    MutexClose(m);
    EXPECT_NE(log_text().find("FileDirFopenMtx("), std::string::npos);
}

// Gives n varied bytes, zeros and line-end values among them, plus five bytes of mixed line ends.
// A copy that translated line ends or stopped at a NUL would differ. For i = 13 the byte is 91 + 1
// = 92.
std::string binary_data(size_t n)
{
    std::string s(n, 0);
    for (size_t i = 0; i < n; i++)
        s[i] = (char)(i * 7 + i / 13);
    return s + "\r\n\r\r\n";
}

TEST_F(FileDirTest, CopyIsExact)
{
    std::string data = binary_data(100000);
    write_file("src", data);
    write_file("dst", "older");
    EXPECT_EQ(FileDirFcopy("src", "dst"), 0);
    EXPECT_EQ(slurp("dst"), data);
    // Copying a file onto itself must not truncate it before it is read.
    EXPECT_EQ(FileDirFcopy("src", "src"), 0);
    EXPECT_EQ(slurp("src"), data);
    EXPECT_EQ(FileDirFcopy(nullptr, "dst"), 2);
    EXPECT_EQ(FileDirFcopy("src", nullptr), 2);
    EXPECT_EQ(FileDirFcopy("missing", "dst"), ENOENT);
    EXPECT_EQ(FileDirFcopy("src", "nodir/dst"), ENOENT);
}

TEST_F(FileDirTest, FailedCopyKeepsTheOldTarget)
{
    write_file("src", binary_data(50000));
    write_file("dst", "older");
    PlatTestSetDiskFull(true, 0);
    EXPECT_EQ(FileDirFcopy("src", "dst"), ENOSPC);
    PlatTestSetDiskFull(false, 0);
    EXPECT_EQ(slurp("dst"), "older");
    // Looks for names that begin with ".dst", so a failed copy leaves neither a changed target nor
    // a partial file beside it.
    for (auto& e : fs::directory_iterator("."))
        EXPECT_NE(e.path().filename().string().rfind(".dst", 0), 0u) << "a partial copy was left behind";
}

TEST_F(FileDirTest, MoveRemovesTheSourceOnlyAfterACompleteCopy)
{
    std::string data = binary_data(30000);
    write_file("src", data);
    ASSERT_EQ(FileDirFmove("src", "moved"), 0);
    EXPECT_FALSE(fs::exists("src"));
    EXPECT_EQ(slurp("moved"), data);

    write_file("plainfile", "");
    struct Case
    {
        const char* dst;
        bool disk_full;
    } cases[] = {{"nodir/x.msg", false}, {"plainfile/x.msg", false}, {"target.msg", true}};
    // A missing directory, a file used as a directory and a full disk each stop the move. In each
    // case the source must keep its bytes and no target may appear.
    for (const Case& c : cases)
    {
        PlatTestSetDiskFull(c.disk_full, 0);
        EXPECT_NE(FileDirFmove("moved", c.dst), 0) << c.dst;
        PlatTestSetDiskFull(false, 0);
        EXPECT_EQ(slurp("moved"), data) << c.dst;
        EXPECT_FALSE(fs::exists(c.dst)) << c.dst;
    }
    // Moving a file onto itself succeeds; a copy followed by removing the source would lose the
    // only file.
    EXPECT_EQ(FileDirFmove("moved", "moved"), 0);
    EXPECT_EQ(slurp("moved"), data);
    EXPECT_EQ(FileDirFmove(nullptr, "x"), 2);
    std::string log = log_text();
    EXPECT_NE(log.find("FileDirFmove (copy)("), std::string::npos);
    EXPECT_NE(log.find("<moved>"), std::string::npos);
}

TEST_F(FileDirTest, RemoveRetry)
{
    write_file("gone", "x");
    EXPECT_EQ(FileDirFremoveRetry("gone"), NO_ERROR);
    EXPECT_FALSE(fs::exists("gone"));
    // No path means nothing to remove and counts as success, while a path that names no file is an
    // error.
    EXPECT_EQ(FileDirFremoveRetry(nullptr), NO_ERROR);
    EXPECT_NE(FileDirFremoveRetry("never-there"), NO_ERROR);

    write_file("held", "x");
    HFILE h = 0;
    ULONG action = 0;
    // The open handle denies sharing, so removal can't succeed until DosClose.
    ASSERT_EQ(DosOpen("held", &h, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS,
                      OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYREADWRITE, nullptr),
              NO_ERROR);
    uint64_t start = PlatMonotonicMicros();
    EXPECT_EQ(FileDirFremoveRetry("held"), ERROR_SHARING_VIOLATION);
    uint64_t ms = (PlatMonotonicMicros() - start) / 1000;
    // At least 250 ms must pass before the sharing error is returned, which shows that the call
    // waits for the holder. The upper bound catches a wait that goes on too long.
    EXPECT_GE(ms, 250u);
    EXPECT_LT(ms, 5000u);
    DosClose(h);
    EXPECT_TRUE(fs::exists("held"));
}

// ---------------------------------------------------------------------------------------------
// System-call reader

std::vector<std::string> read_all(const char* path, const char* mode, int size)
{
    std::vector<std::string> out;
    FileDirOSFile* f = FileDirFopenOS(path, mode);
    if (!f)
        return {"(no file)"};
    std::vector<char> buf((size_t)size);
    int n;
    while ((n = FileDirFreadOS(buf.data(), size, f)) > 0)
        out.emplace_back(buf.data(), (size_t)n);
    EXPECT_EQ(FileDirFcloseOS(f), nullptr);
    return out;
}

TEST_F(FileDirTest, OSReaderSplitsLines)
{
    using V = std::vector<std::string>;
    write_file("crlf", "a\r\nb\r\n\r\nc");
    write_file("lf", "a\nb\nc");
    write_file("cr", "a\rb\r\r\n\n");
    EXPECT_EQ(read_all("crlf", "r", 100), (V{"a\n", "b\n", "\n", "c"}));
    EXPECT_EQ(read_all("lf", "R", 100), (V{"a\n", "b\n", "c"}));
    // A lone CR ends a line, and CR LF counts as one end: "a\r", "b\r", "\r\n" and "\n" give four
    // lines.
    EXPECT_EQ(read_all("cr", "r", 100), (V{"a\n", "b\n", "\n", "\n"}));
    // Binary mode leaves CR and LF as they are and ignores lines. A size of 4 yields three bytes
    // per call, as one place is kept back; a size of 2 likewise yields one.
    EXPECT_EQ(read_all("crlf", "rb", 4), (V{"a\r\n", "b\r\n", "\r\nc"}));
    EXPECT_EQ(read_all("lf", "r", 2), (V{"a", "\n", "b", "\n", "c"})); // one byte per call
}

TEST_F(FileDirTest, OSReaderAcrossBufferBoundaries)
{
    std::string data;
    std::vector<std::string> want;
    for (int i = 0; data.size() < 20000; i++)
    {
        // Lengths run from 0 to 96, which moves the line ends to changing offsets within the
        // reader's blocks. With size 200, any of these lines fits in one call.
        std::string line(i % 97, (char)('a' + i % 26));
        data += line + "\r\n";
        want.push_back(line + "\n");
    }
    write_file("big", data);
    EXPECT_EQ(read_all("big", "r", 200), want);

    FileDirOSFile* f = FileDirFopenOS("big", "rB");
    ASSERT_NE(f, nullptr);
    std::string back;
    char buf[1000];
    int n;
    while ((n = FileDirFreadOS(buf, sizeof buf, f)) > 0)
        back.append(buf, (size_t)n);
    EXPECT_EQ(back, data);
    EXPECT_EQ(f->total, data.size());
    // The data comes to 20,029 bytes: four full blocks of 4,096 and one of 3,645, so 20,029 /
    // 4,096 + 1 = 5 reads. Meeting the end after the short block adds no further read.
    EXPECT_EQ(f->reads, (ULONG)(data.size() / 4096 + 1));
    FileDirFcloseOS(f);
}

TEST_F(FileDirTest, OSReaderRefusals)
{
    EXPECT_EQ(FileDirFopenOS("missing", "r"), nullptr);
    write_file("x", "x");
    // The reader opens for reading only; a write mode is refused even though the file exists.
    EXPECT_EQ(FileDirFopenOS("x", "w"), nullptr);
    EXPECT_EQ(FileDirFopenOS(nullptr, "r"), nullptr);
    EXPECT_EQ(FileDirFopenOS("x", nullptr), nullptr);
    char buf[4] = "zz";
    EXPECT_EQ(FileDirFreadOS(buf, sizeof buf, nullptr), 0);
    EXPECT_EQ(FileDirFcloseOS(nullptr), nullptr);
    EXPECT_NE(log_text().find("FileDirFopenOS: File op [r] failed. rc ["), std::string::npos);
}

} // namespace
