// Command line, request files, mail store set-up and the single-instance test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../platform/ipc_tool_run.h"
#include "core/cmdline.h"
#include "core/filedir.h"
#include "core/ipc.h"
#include "core/msgbox.h"
#include "core/sem.h"
#include "core/settings.h"
#include "core/utils_str.h"
#include "core_fixture.h"
#include "platform/prf/prf.h"

namespace fs = std::filesystem;

namespace {

// Arguments with the program name in front, as main gets them.
struct Args
{
    // The pointers in argv refer to the buffers of these strings, so the strings must not be added
    // to, moved or reassigned afterwards without refreshing argv, and a copy of an Args would
    // still point into the original.
    std::vector<std::string> text;
    std::vector<char*> argv;
    explicit Args(std::vector<std::string> args) : text(std::move(args))
    {
        // The program name goes in before any pointer is taken, because inserting at the front
        // shifts every string and would leave earlier pointers stale.
        text.insert(text.begin(), "/usr/bin/corvel");
        for (auto& t : text)
            argv.push_back(t.data());
        // C promises a null pointer at argv[argc]. argc() counts text and not argv, so the
        // terminator is not counted as an argument.
        argv.push_back(nullptr);
    }
    int argc() const { return (int)text.size(); }
    char** v() { return argv.data(); }
};

std::string cwd_now()
{
    return fs::current_path().string();
}

} // namespace

// Fixture for code that works on process-wide state: the environment, the current directory,
// g_dirs, g_global and g_cmdline. SetUp and TearDown put that state back so that tests can run in
// one process in any order. Relative names in the tests depend on the current directory being
// store when a test begins.
class CmdLineTest : public MailStoreTest
{
protected:
    StartupOptions opts;

    void SetUp() override
    {
        MailStoreTest::SetUp();
        fs::create_directory(store / "cfg");
        setenv("CORVEL_CONFIG_HOME", (store / "cfg").c_str(), 1);
        setenv("CORVEL_MAILSTORE", "", 1); // no recorded default mail store
        // The log tests choose these themselves, so values inherited from the shell must not reach
        // them. The argument log test also leaves TEMP set, which is cleared here before the next
        // test.
        unsetenv("TMP");
        unsetenv("TEMP");
        // The loop relies on the kinds being consecutive from FDK_EXE to FDK_ICONS. A kind outside
        // that range would not be reset between tests.
        for (int kind = FDK_EXE; kind <= FDK_ICONS; kind++)
            FileDirSetKindDir(kind, nullptr);
        g_global = GlobalSettings{};
        // Takes back whatever answer an earlier test chose. The tests use 0 for Cancel and 1 for
        // OK.
        UtilsBoxSetTestAnswer(-1);
    }

    void TearDown() override
    {
        // The lock belongs to this process and not to the test, so one still held here would carry
        // over into the next test.
        message_ipc_mutex_file_close();
        corvel_options_free(&opts);
        // request_acct is a heap string owned by g_cmdline. It has to be freed before the next
        // line overwrites the only pointer to it.
        std::free(g_cmdline.request_acct);
        g_cmdline = CorvelCmdLine{};
        // These are heap strings as well. Setting each to null after the free keeps the next setup
        // or TearDown from touching released memory.
        for (char** d : {&g_dirs.exe_path, &g_dirs.maildflt, &g_dirs.mailstor, &g_dirs.tool_dir, &g_dirs.groupsdir,
                         &g_dirs.spam_dir, &g_dirs.temp_dir, &g_dirs.tarvine, &g_dirs.user_dir, &g_dirs.icon_dir,
                         &g_dirs.cwd})
        {
            std::free(*d);
            *d = nullptr;
        }
        UtilsBoxSetTestAnswer(-1);
        unsetenv("CORVEL_CONFIG_HOME");
        unsetenv("CORVEL_MAILSTORE");
        MailStoreTest::TearDown();
    }

    // The argument strings die when this returns, while the tests read opts afterwards. Anything
    // the parser keeps from argv, such as the account or the message file, must therefore be its
    // own copy.
    void parse(std::vector<std::string> args)
    {
        Args a(std::move(args));
        corvel_parse_args(a.argc(), a.v(), &opts);
    }

    // Returns 1 when the start may go on and 0 when it must end. As in parse, the arguments do not
    // outlive the call.
    int setup(std::vector<std::string> args)
    {
        Args a(std::move(args));
        return corvel_setup_workdir(a.argc(), a.v(), &opts);
    }

    // Creates the file or cuts an existing one down to data. Binary mode keeps line ends exactly
    // as given.
    static void touch(const fs::path& p, const std::string& data = "")
    {
        std::ofstream(p, std::ios::binary) << data;
    }
};

// ---------------------------------------------------------------------------------------------
// Options

TEST_F(CmdLineTest, OptionsTable)
{
    // The members stand in the order of the initialisers below, so a new one has to be added at
    // the same place in every row. A log of -1 means that no valid level was given, and a null
    // acct means no account.
    struct Row
    {
        std::vector<std::string> args;
        int log, debug, fetch_all, disable_fetch, minimized, batch, nice_send, send_queued, send_shutdown;
        const char* acct;
    };
    // Options start with '-' or '/' and ignore case. In the last row -bogus is skipped, -min sets
    // minimized, /log takes 2, and -s overwrites the account set by -a, so "x" gives way to "y".
    const Row rows[] = {
        {{"-LOG", "3"}, 3, 0, 0, 0, 0, 0, 0, 0, 0, nullptr},
        {{"/log", "0"}, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr},
        {{"-log", "7"}, -1, 0, 0, 0, 0, 0, 0, 0, 0, nullptr},
        {{"-log", "3x"}, -1, 0, 0, 0, 0, 0, 0, 0, 0, nullptr},
        {{"log3"}, -1, 0, 0, 0, 0, 0, 0, 0, 0, nullptr},
        {{"-log3"}, -1, 0, 0, 0, 0, 0, 0, 0, 0, nullptr},
        {{"-log"}, -1, 0, 0, 0, 0, 0, 0, 0, 0, nullptr}, // a value option standing last
        {{"-d"}, -1, 1, 0, 0, 0, 0, 0, 0, 0, nullptr},
        {{"-f"}, -1, 0, 1, 0, 1, 1, 0, 0, 0, nullptr},
        {{"/FETCH-ALL"}, -1, 0, 1, 0, 1, 1, 0, 0, 0, nullptr},
        {{"-Send-Queued"}, -1, 0, 0, 0, 1, 1, 0, 1, 0, nullptr},
        {{"/disable-fetch"}, -1, 0, 0, 1, 0, 0, 0, 0, 0, nullptr},
        {{"-MIN"}, -1, 0, 0, 0, 1, 0, 0, 0, 0, nullptr},
        {{"-send-shutdown"}, -1, 0, 0, 0, 0, 0, 0, 0, 1, nullptr},
        {{"/Nice-Send"}, -1, 0, 0, 0, 0, 0, 1, 0, 0, nullptr},
        {{"-a", "Acct One"}, -1, 0, 0, 0, 0, 0, 0, 0, 0, "Acct One"},
        {{"/S", "-f"}, -1, 0, 0, 0, 0, 0, 0, 0, 0, "-f"}, // a consumed value is no option
        {{"-a"}, -1, 0, 0, 0, 0, 0, 0, 0, 0, nullptr},
        {{"-bogus", "-min", "/log", "2", "-a", "x", "-s", "y"}, 2, 0, 0, 0, 1, 0, 0, 0, 0, "y"},
    };
    for (const Row& r : rows)
    {
        std::string what = ::testing::PrintToString(r.args);
        // All rows share one opts and one g_cmdline, so this also shows that a parse starts
        // afresh: the "-a" row without a value expects a null account right after rows that set
        // one.
        parse(r.args);
        EXPECT_EQ(opts.log_level, r.log) << what;
        EXPECT_EQ(opts.debug, r.debug) << what;
        EXPECT_EQ(opts.fetch_all, r.fetch_all) << what;
        EXPECT_EQ(opts.disable_fetch, r.disable_fetch) << what;
        EXPECT_EQ(opts.minimized, r.minimized) << what;
        EXPECT_EQ(opts.batch, r.batch) << what;
        EXPECT_EQ(opts.nice_send, r.nice_send) << what;
        EXPECT_EQ(opts.send_queued, r.send_queued) << what;
        EXPECT_EQ(opts.send_shutdown, r.send_shutdown) << what;
        EXPECT_STREQ(opts.workdir, "") << what;
        EXPECT_EQ(opts.msg_file, nullptr) << what;
        if (r.acct)
        {
            EXPECT_STREQ(opts.target_acct, r.acct) << what;
            EXPECT_STREQ(g_cmdline.request_acct, r.acct) << what;
        }
        else
        {
            EXPECT_EQ(opts.target_acct, nullptr) << what;
            EXPECT_EQ(g_cmdline.request_acct, nullptr) << what;
        }
        // Values taken by an option, such as "Acct One", must not be looked at again as
        // attachments or addresses, so no row may produce a request file.
        EXPECT_FALSE(fs::exists(store / "mailto.ext")) << what;
        EXPECT_FALSE(fs::exists(store / "ATTACH.EXT")) << what;
    }
}

TEST_F(CmdLineTest, SetupCopiesTheBatchFlags)
{
    // With corvel.ini in the current directory, setup accepts it as the mail store and has no need
    // to ask about creating one.
    touch(store / "corvel.ini");
    ASSERT_EQ(setup({"-send-shutdown", "-nice-send", "-disable-fetch"}), 1);
    // batch_mode is wider than opts.batch: the options table expects batch 0 for -send-shutdown,
    // yet the global flag is set here.
    EXPECT_EQ(g_cmdline.batch_mode, 1);
    EXPECT_EQ(g_cmdline.send_shutdown, 1);
    EXPECT_EQ(g_cmdline.nice_send, 1);
    EXPECT_EQ(g_cmdline.disable_fetch, 1);
    EXPECT_EQ(opts.minimized, 0); // send-shutdown alone is no batch of the option record
    // A second setup in the same process must assign the flags and not merely add to them, or
    // send_shutdown would still be 1 below.
    ASSERT_EQ(setup({"-f"}), 1);
    EXPECT_EQ(g_cmdline.batch_mode, 1);
    EXPECT_EQ(g_cmdline.fetch_all, 1);
    EXPECT_EQ(g_cmdline.send_shutdown, 0);
}

// ---------------------------------------------------------------------------------------------
// Request files

TEST_F(CmdLineTest, RequestFilesAreWrittenAndReadAsText)
{
    touch(store / "x.txt");
    fs::create_directory(store / "adir");
    touch(store / "adir" / "y b.pdf");
    std::string absolute = (store / "adir" / "y b.pdf").string();
    std::string long_mailto = "mailto:" + std::string(300, 'z');
    // The "x.txt" after -a and the "mailto:no" after -log are consumed as option values.
    // "missing.txt" does not exist, "adir" is a directory and the bare "mailto:" has no address,
    // so none of these leaves a line in the request files.
    parse({"x.txt", "mailto:a@b?subject=s", "-a", "x.txt", "foo:mailto:x", absolute, "MAILTO:Big@Host", "-log",
           "mailto:no", "missing.txt", "adir", long_mailto, "mailto:", "/MSG", "In Box/1A2B.msg"});

    EXPECT_EQ(slurp(store / "ATTACH.EXT"), "x.txt\r\n" + absolute + "\r\n");
    // Each line is the text behind the first colon, so "foo:mailto:x" gives "mailto:x". An address
    // is cut at 255 characters, which leaves 255 of the 300 z's.
    EXPECT_EQ(slurp(store / "mailto.ext"),
              "a@b?subject=s\r\nmailto:x\r\nBig@Host\r\n" + std::string(255, 'z') + "\r\n");
    // Unlike the other two files, this one holds the bare name with no line end.
    EXPECT_EQ(slurp(store / "CMDLINE.EXT"), "In Box/1A2B.msg");
    EXPECT_STREQ(opts.msg_file, "In Box/1A2B.msg");
    EXPECT_STREQ(opts.target_acct, "x.txt");
    EXPECT_EQ(g_cmdline.mailto_request, 1);
    EXPECT_EQ(g_cmdline.msgfile_request, 1);

    // Readers see the lines without the carriage returns.
    FILE* fp = PlatFopen("MAILTO.EXT", "r");
    // The file was created as mailto.ext and is opened here as MAILTO.EXT, so the open has to
    // ignore case.
    ASSERT_NE(fp, nullptr);
    char line[512];
    ASSERT_NE(std::fgets(line, sizeof line, fp), nullptr);
    EXPECT_STREQ(line, "a@b?subject=s\n");
    ASSERT_NE(std::fgets(line, sizeof line, fp), nullptr);
    EXPECT_STREQ(line, "mailto:x\n");
    std::fclose(fp);
}

TEST_F(CmdLineTest, EveryStartDeletesStaleRequestFiles)
{
    for (const char* f : {"mailto.ext", "ATTACH.EXT", "CMDLINE.EXT"})
        touch(store / f, "old\r\n");
    parse({});
    for (const char* f : {"mailto.ext", "ATTACH.EXT", "CMDLINE.EXT"})
        EXPECT_FALSE(fs::exists(store / f)) << f;
    EXPECT_EQ(g_cmdline.mailto_request, 0);
    EXPECT_EQ(g_cmdline.msgfile_request, 0);

    // Only an attachment: a request, but no mailto file.
    touch(store / "x.txt");
    parse({"x.txt"});
    // The name is narrower than the meaning: mailto_request is also set when only attachments were
    // given.
    EXPECT_EQ(g_cmdline.mailto_request, 1);
    EXPECT_EQ(g_cmdline.msgfile_request, 0);
    EXPECT_FALSE(fs::exists(store / "mailto.ext"));
}

// ---------------------------------------------------------------------------------------------
// cwd and the argument log

TEST_F(CmdLineTest, CwdChangesDirectoryAndTakesFilesFromThere)
{
    fs::create_directory(store / "mail");
    touch(store / "mail" / "mailto.ext", "stale\n");
    touch(store / "mail" / "note.txt");
    touch(store / "note.txt");
    parse({"/CWD", "mail", "note.txt"});
    // The directory change has to come before the clean-up and the file lookup. Both folders hold
    // a note.txt, so it is the place of ATTACH.EXT and the missing stale file that show the order.
    EXPECT_EQ(cwd_now(), (store / "mail").string());
    // A relative argument is stored as a full path.
    EXPECT_STREQ(opts.workdir, (store / "mail").c_str());
    EXPECT_FALSE(fs::exists(store / "mail" / "mailto.ext"));
    EXPECT_EQ(slurp(store / "mail" / "ATTACH.EXT"), "note.txt\r\n");
    EXPECT_FALSE(fs::exists(store / "ATTACH.EXT"));

    // The directory that is current already: no change, the option is still set.
    parse({"-cwd", (store / "mail").string() + "/"});
    EXPECT_EQ(cwd_now(), (store / "mail").string());
    // The slash at the end of the argument is dropped from the stored path.
    EXPECT_STREQ(opts.workdir, (store / "mail").c_str());
}

TEST_F(CmdLineTest, ArgumentLogIsPrivateAndNeverFollowsALink)
{
    fs::create_directory(store / "tmp");
    setenv("TMP", (store / "tmp").c_str(), 1);
    touch(store / "x.txt");
    parse({"-log", "2", "-cwd", "nowhere", "x.txt", "mailto:a@b"});
    std::string log = slurp(store / "tmp" / "crv-args.log");
    std::string expect = "arg list\n"
                         "[ 1] [-log]\n[ 2] [2]\n[ 3] [-cwd]\n[ 4] [nowhere]\n[ 5] [x.txt]\n[ 6] [mailto:a@b]\n"
                         "\nOption processing --\n"
                         "[ 1] [-log]\n[ 2] [2]\n[ 3] [-cwd]\n[ 4] [nowhere]\n";
    // Only the start and the end of the log are compared exactly. The text between them is
    // searched for the one message that matters, so other lines may appear there.
    EXPECT_EQ(log.substr(0, expect.size()), expect);
    EXPECT_NE(log.find("Could not change to directory [" + (store / "nowhere").string() + "]\n"), std::string::npos);
    std::string tail = "\n Non-options --\n[ 5] [x.txt]\n[ 6] [mailto:a@b]\n[ 6] Created <mailto.ext> in cwd [" +
                       store.string() + "]\n";
    // Without this check a log shorter than tail would make the unsigned subtraction below wrap
    // around.
    ASSERT_GE(log.size(), tail.size());
    EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
    // Exactly mode 0600 is expected. The log holds the whole command line, including mail
    // addresses and file names.
    EXPECT_EQ(fs::status(store / "tmp" / "crv-args.log").permissions() & fs::perms::all, fs::perms::owner_read |
                                                                                              fs::perms::owner_write);
    EXPECT_STREQ(opts.workdir, (store / "nowhere").c_str()); // kept, though the change failed
    EXPECT_EQ(cwd_now(), store.string());

    // A link planted under the log's name is not written through.
    fs::remove(store / "tmp" / "crv-args.log");
    touch(store / "victim", "precious");
    fs::create_symlink(store / "victim", store / "tmp" / "crv-args.log");
    parse({"-d"});
    // The check means something only because -d by itself causes a log to be written, which the
    // TEMP case below confirms.
    EXPECT_EQ(slurp(store / "victim"), "precious");
    unsetenv("TMP");

    // TEMP stands in for a missing TMP.
    fs::create_directory(store / "temp2");
    setenv("TEMP", (store / "temp2").c_str(), 1);
    parse({"-d"});
    EXPECT_EQ(slurp(store / "temp2" / "crv-args.log").substr(0, 9), "arg list\n");
}

// ---------------------------------------------------------------------------------------------
// Mail store

TEST_F(CmdLineTest, StoreWithCorvelIniAndItsDirectories)
{
    fs::create_directory(store / "mail");
    // The name is in capitals on purpose: the marker file must be found whatever its case.
    touch(store / "mail" / "CORVEL.INI");
    fs::current_path(store / "mail");
    ASSERT_EQ(setup({}), 1);
    const std::string s = (store / "mail").string();
    EXPECT_STREQ(g_dirs.mailstor, s.c_str());
    EXPECT_STREQ(g_dirs.maildflt, s.c_str());
    EXPECT_STREQ(g_dirs.cwd, s.c_str());
    // The program's folder is the running program's, whatever argv[0] says.
    const std::string exe = fs::read_symlink("/proc/self/exe").parent_path().string();
    EXPECT_STREQ(g_dirs.exe_path, exe.c_str());
    EXPECT_STREQ(filedir_kind_dir(FDK_MAILSTORE, nullptr), s.c_str());
    EXPECT_STREQ(filedir_kind_dir(FDK_EXE, nullptr), exe.c_str());
    EXPECT_STREQ(filedir_kind_dir(FDK_TOOLS, nullptr), (s + "/tools").c_str());
    EXPECT_STREQ(filedir_kind_dir(FDK_GROUPS, nullptr), (s + "/tools/groups").c_str());
    // tarvine is expected beside the mail store, while tools lies inside it because no tools
    // directory exists next to the store yet.
    EXPECT_STREQ(filedir_kind_dir(FDK_TARVINE, nullptr), (store / "tarvine").c_str());
    EXPECT_STREQ(filedir_kind_dir(FDK_USER, nullptr), (s + "/user_tools").c_str());
    EXPECT_STREQ(filedir_kind_dir(FDK_SPAM, nullptr), (s + "/spam-db/genraldb").c_str());
    EXPECT_STREQ(filedir_kind_dir(FDK_TEMP, nullptr), (s + "/temp").c_str());
    EXPECT_STREQ(filedir_kind_dir(FDK_ICONS, nullptr), (s + "/crvicon").c_str());
    EXPECT_STREQ(g_global.path_temp_dir, (s + "/temp").c_str());

    // A tools directory beside the mail store is the one used.
    fs::create_directory(store / "tools");
    ASSERT_EQ(setup({}), 1);
    EXPECT_STREQ(g_dirs.tool_dir, (store / "tools").c_str());
    EXPECT_STREQ(g_dirs.groupsdir, (store / "tools" / "groups").c_str());

    // A program started by a relative name, with the current folder changed since.
    Args a({});
    // The new name is longer and may move the string's buffer, so argv[0] must be taken again.
    a.text[0] = "build/release/corvel";
    a.argv[0] = a.text[0].data();
    ASSERT_EQ(corvel_setup_workdir(a.argc(), a.v(), &opts), 1);
    EXPECT_STREQ(g_dirs.exe_path, exe.c_str());
}

TEST_F(CmdLineTest, NewStoreIsCreatedOnOkAndRefusedOnCancel)
{
    const fs::path target = store / "new" / "mail";
    // Only the parent is made. The mail directory itself does not exist yet, so the accepted start
    // below has to create it.
    fs::create_directory(store / "new");
    UtilsBoxSetTestAnswer(0);
    // Under test the message box text arrives on stderr. Each capture must be fetched before
    // another one begins.
    testing::internal::CaptureStderr();
    EXPECT_EQ(setup({"-cwd", target.string()}), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Program Initialization"), std::string::npos);
    EXPECT_NE(err.find("The current working directory, [" + target.string() + "], does not appear"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(target / "corvel.ini"));

    UtilsBoxSetTestAnswer(1);
    // The refused start may have changed the current directory, so the second one is given the
    // same starting point.
    fs::current_path(store);
    ASSERT_EQ(setup({"-cwd", target.string()}), 1);
    EXPECT_EQ(cwd_now(), target.string());
    EXPECT_TRUE(fs::is_regular_file(target / "corvel.ini"));
    // An empty corvel.ini is enough to mark a directory as a mail store.
    EXPECT_EQ(fs::file_size(target / "corvel.ini"), 0u);
    EXPECT_STREQ(g_dirs.mailstor, target.c_str());
    EXPECT_STREQ(g_dirs.cwd, target.c_str());
    EXPECT_STREQ(g_dirs.maildflt, target.c_str());
    EXPECT_STREQ(filedir_kind_dir(FDK_MAILSTORE, nullptr), target.c_str());
}

TEST_F(CmdLineTest, UnusableWorkingDirectoriesEndTheStart)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(setup({"-cwd", "\\\\server\\share"}), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("UNC (Universal Naming Convention) path names are not supported at this time. "
                       "[\\\\server\\share] is not usable by the program."),
              std::string::npos);

    // A directory one level below the root without corvel.ini and no cwd option.
    if (fs::exists("/tmp/corvel.ini") || fs::exists("/tmp/CORVEL.INI"))
        GTEST_SKIP() << "/tmp holds a corvel.ini";
    fs::current_path("/tmp");
    testing::internal::CaptureStderr();
    EXPECT_EQ(setup({}), 0);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("The program must be started at least two directory levels below the root directory.\n "
                       "[/tmp] has insufficient depth."),
              std::string::npos);
    // The skip above ensures that no such file was there before, so one found now could only come
    // from the refused start.
    EXPECT_FALSE(fs::exists("/tmp/corvel.ini"));
}

TEST_F(CmdLineTest, InstalledMailStoreFromTheSystemProfile)
{
    fs::create_directories(store / "inst" / "mail");
    touch(store / "inst" / "mail" / "corvel.ini");
    fs::create_directories(store / "start" / "here");
    // The start directory has no corvel.ini and no -cwd is given, so this recorded path decides,
    // and setup moves the process there.
    ASSERT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, "Corvel3", "InstallMailstore",
                                      (store / "inst" / "mail").c_str()));
    fs::current_path(store / "start" / "here");
    ASSERT_EQ(setup({}), 1);
    EXPECT_EQ(cwd_now(), (store / "inst" / "mail").string());
    EXPECT_STREQ(g_dirs.mailstor, (store / "inst" / "mail").c_str());
    EXPECT_STREQ(g_dirs.tool_dir, (store / "inst" / "mail" / "tools").c_str());
}

TEST_F(CmdLineTest, ToolDirectoriesAndAPrivateTemporaryDirectory)
{
    touch(store / "corvel.ini");
    // This has to run first, because it fills in the directory names that corvel_make_tool_dirs
    // works from.
    ASSERT_EQ(setup({}), 1);
    // With this mask the temp directory below is created as 0755. Finding it at 0700 later proves
    // that an existing directory is tightened too, not just a new one.
    mode_t old = umask(022);
    fs::create_directory(store / "temp");
    touch(store / "temp" / "old.tmp");
    corvel_make_tool_dirs(0, nullptr);
    umask(old);
    for (const char* d : {"tools", "tools/groups", "user_tools", "temp"})
        EXPECT_TRUE(fs::is_directory(store / d)) << d;
    EXPECT_FALSE(fs::exists(store / "temp" / "old.tmp"));
    EXPECT_EQ(fs::status(store / "temp").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_STREQ(g_dirs.temp_dir, (store.string() + "/temp").c_str());

    // A configured temporary directory whose crv-tmp is a link elsewhere is not emptied.
    fs::create_directories(store / "victim");
    touch(store / "victim" / "keep.me");
    fs::create_directory(store / "shared");
    fs::create_directory_symlink(store / "victim", store / "shared" / "crv-tmp");
    std::snprintf(g_global.path_temp_dir, sizeof g_global.path_temp_dir, "%s", (store / "shared").c_str());
    corvel_make_tool_dirs(0, nullptr);
    EXPECT_TRUE(fs::exists(store / "victim" / "keep.me"));
    // The link is rejected as a whole, and the temporary directory falls back to the one inside
    // the mail store.
    EXPECT_STREQ(filedir_kind_dir(FDK_TEMP, nullptr), (store.string() + "/temp").c_str());

    // At shutdown the temporary directory is emptied and the lock released and removed.
    ASSERT_EQ(message_ipc_mutex_file_open(), 0);
    touch(store / "temp" / "a.tmp");
    touch(store / "temp" / "b.eml");
    // The private folders of rewritten HTML parts go too; a link among them is removed, not followed.
    fs::create_directories(store / "temp" / "cid-AB12CD");
    touch(store / "temp" / "cid-AB12CD" / "image.png");
    fs::create_directory_symlink(store / "victim", store / "temp" / "cid-link");
    corvel_clean_temp_dir();
    EXPECT_TRUE(fs::is_empty(store / "temp"));
    EXPECT_TRUE(fs::exists(store / "victim" / "keep.me"));
    EXPECT_FALSE(fs::exists(store / "mua.mtx"));
}

// ---------------------------------------------------------------------------------------------
// The single-instance test

class CmdLineInstanceTest : public CmdLineTest
{
protected:
    // The pipe of this mail store's running instance: takes one request and answers it.
    struct PipeServer
    {
        // Stays 0 when the pipe could not be created. The destructor and the tests go by that.
        HPIPE pipe = 0;
        // Written by the thread, so it may be read only after the thread has been joined.
        std::string got;
        std::thread thread;
        // The pipe exists before the thread starts, so a client can open it as soon as the
        // constructor returns.
        PipeServer()
        {
            char name[262];
            message_ipc_make_name(name, sizeof name, "\\pipe\\crvrunning", "");
            // The 1 allows a single instance of this pipe, so a second server can be made only
            // after the first has been destroyed.
            if (DosCreateNPipe(name, &pipe, NP_ACCESS_DUPLEX, NP_WAIT | NP_TYPE_BYTE | NP_READMODE_BYTE | 1, 8192,
                               8192, 10000) != NO_ERROR)
                return;
            thread = std::thread([this] {
                // Blocks until a client opens the pipe. A test that builds a server must therefore
                // cause a connection, or the join would wait for ever.
                if (DosConnectNPipe(pipe) != NO_ERROR)
                    return;
                char buf[4096];
                ULONG n = 0;
                if (DosRead(pipe, buf, sizeof buf, &n) == NO_ERROR)
                    got.assign(buf, n);
                ULONG done = 0;
                // 17 is the length of the text without its terminating zero.
                DosWrite(pipe, "Message received.", 17, &done);
                // Waits for the client to send more or close its end. Disconnecting at once could
                // throw away a reply the client has not read yet.
                DosRead(pipe, buf, 81, &n);
                DosDisConnectNPipe(pipe);
            });
        }
        ~PipeServer()
        {
            // Not joinable if the pipe was never created or the test has already joined. The close
            // comes after the join because the thread uses the handle.
            if (thread.joinable())
                thread.join();
            if (pipe)
                DosClose(pipe);
        }
    };
};

TEST_F(CmdLineInstanceTest, FirstInstanceRuns)
{
    // The result is 0 to run, 1 to end the start, and 2 when the request was meant for the running
    // instance and this start ends as well.
    EXPECT_EQ(corvel_test_mutex_file(), 0);
    EXPECT_EQ(message_ipc_mutex_file_owner(), (int)getpid());
    corvel_clean_temp_dir();
    EXPECT_FALSE(fs::exists(store / "mua.mtx"));
}

TEST_F(CmdLineInstanceTest, SecondStartWithoutMailtoIsRefused)
{
    IpcTool running("ipc_lock_holder", {store.string()}, true);
    // Waiting for the helper's line makes sure that the lock is held before the second start is
    // tried; otherwise this process could get it first.
    ASSERT_EQ(running.line(), "0");
    touch(store / "x.txt");
    parse({"x.txt"}); // an attachment alone is not handed over
    // The message is built with this title, which is not set up in the tests. It is a heap string,
    // so it is freed and set to null again below.
    g_product_title = UtilsStrdup("Corvel");
    testing::internal::CaptureStderr();
    EXPECT_EQ(corvel_test_mutex_file(), 1);
    std::string err = testing::internal::GetCapturedStderr();
    std::free(g_product_title);
    g_product_title = nullptr;
    EXPECT_NE(err.find("Multiple Starts"), std::string::npos);
    EXPECT_NE(err.find("Corvel has already started in this directory. Only one is allowed."), std::string::npos);
    EXPECT_TRUE(fs::exists(store / "mua.mtx"));
    // A refused start must leave the holder's lock and its recorded owner as they were.
    EXPECT_EQ(message_ipc_mutex_file_owner(), running.pid());
    EXPECT_FALSE(fs::exists(store / "crv-mutex-open.txt"));
}

TEST_F(CmdLineInstanceTest, SecondStartHandsItsMailtoToTheRunningInstance)
{
    IpcTool running("ipc_lock_holder", {store.string()}, true);
    ASSERT_EQ(running.line(), "0");
    {
        PipeServer server;
        // Without a pipe there is no thread, and the join below would throw.
        ASSERT_NE(server.pipe, 0u);
        parse({"mailto:someone@example.org"});
        EXPECT_EQ(corvel_test_mutex_file(), 2);
        server.thread.join();
        // The request is the digit 2 followed by the account name, with a fixed placeholder when
        // no -a was given. The address is not part of it; parse has put that into mailto.ext.
        EXPECT_EQ(server.got, "2USE-DEFAULT-ACCT");
    }
    std::string trace = slurp(store / "crv-mutex-open.txt");
    EXPECT_NE(trace.find("corvel_test_mutex_file: target acct name [USE-DEFAULT-ACCT]\r\n"), std::string::npos);
    EXPECT_NE(trace.find("corvel_test_mutex_file: doswrite rc [0] (0 = success)"), std::string::npos);
    {
        PipeServer server;
        parse({"-a", "Work", "mailto:x@y"});
        EXPECT_EQ(corvel_test_mutex_file(), 2);
        // Joined before got is read, as the thread may still be storing it when the call returns.
        server.thread.join();
        EXPECT_EQ(server.got, "2Work");
    }
    EXPECT_TRUE(fs::exists(store / "mua.mtx"));
    EXPECT_EQ(message_ipc_mutex_file_owner(), running.pid());

    // No pipe to hand it to: the start still ends, the trace says why.
    parse({"mailto:x@y"});
    // Both servers are gone with their scopes, so opening the pipe fails. The result is still 2,
    // since a second instance must not run in this store.
    EXPECT_EQ(corvel_test_mutex_file(), 2);
    EXPECT_NE(slurp(store / "crv-mutex-open.txt").find("Failed open pipe for MailTo, rc ["), std::string::npos);
}

TEST_F(CmdLineInstanceTest, SendShutdownEndsOnlyTheInstanceOfThisStore)
{
    fs::create_directory(store / "other");
    IpcTool mine("ipc_lock_holder", {store.string()}, true);
    IpcTool other("ipc_lock_holder", {(store / "other").string()}, true);
    ASSERT_EQ(mine.line(), "0");
    ASSERT_EQ(other.line(), "0");
    // Set directly because parse alone does not go through setup, which copies the batch flags
    // into g_cmdline.
    g_cmdline.send_shutdown = 1;
    EXPECT_EQ(corvel_test_mutex_file(), 1);
    // 128 plus the signal number is the usual way to report an end by signal, here 143 for
    // SIGTERM.
    EXPECT_EQ(mine.wait(), 128 + SIGTERM);
    // Signal 0 is not delivered; the call only reports whether the process exists.
    EXPECT_EQ(kill(other.pid(), 0), 0); // still running
    // Closing its input lets the other helper finish by itself, and its exit code 0 shows that it
    // was not ended by a signal.
    other.close_input();
    EXPECT_EQ(other.wait(), 0);

    // Nothing runs here: nothing is ended and no lock is left behind.
    EXPECT_EQ(corvel_test_mutex_file(), 1);
    EXPECT_EQ(message_ipc_mutex_file_owner(), 0);
    // Being able to take the lock proves that the store is free. TearDown releases it.
    EXPECT_EQ(message_ipc_mutex_file_open(), 0);
}
