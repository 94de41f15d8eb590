// The client program's start-up and shutdown, run as a program on fresh mail stores without a
// display.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/prf/prf.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// The platform's exception layer blocks the process signals in every thread from static
// initialisation on; programs this test program starts must not inherit that mask, and the
// test program itself keeps the default signal behaviour.
class DefaultSignals : public ::testing::Environment
{
public:
    void SetUp() override
    {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : {SIGINT, SIGTERM, SIGQUIT})
            sigaddset(&set, sig);
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
};
const auto* const g_default_signals = ::testing::AddGlobalTestEnvironment(new DefaultSignals);

std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The log's lines (the text streams write CR LF).
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        out.push_back(line);
    }
    return out;
}

class Client
{
public:
    // Starts the client with args in cwd, without a display, standard error into err_file;
    // through the wrapper command when one is given (setpriv ...), with the variables of
    // env_over ("NAME=value") replacing the test's.
    Client(const std::vector<std::string>& args, const fs::path& cwd, const fs::path& err_file,
           const std::vector<std::string>& wrapper = {}, const std::vector<std::string>& env_over = {})
    {
        auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
        std::vector<std::string> env;
        for (char** e = environ; *e; e++)
        {
            std::string entry = *e;
            std::string name = name_of(entry);
            bool replaced = false;
            for (const std::string& o : env_over)
                replaced |= name_of(o) == name;
            if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "TZ" && !replaced)
                env.push_back(entry);
        }
        env.push_back("TZ=UTC");
        env.insert(env.end(), env_over.begin(), env_over.end());
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> argv_text = wrapper;
        argv_text.push_back(CORVEL_PROGRAM);
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_text)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
        if (posix_spawn(&pid_, argv[0], &fa, &attr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&fa);
        start_ = std::chrono::steady_clock::now();
    }
    ~Client()
    {
        if (pid_ > 0)
        {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The exit code once it ended within limit_s seconds; -1 when it had to be killed.
    int wait(int limit_s)
    {
        int status = 0;
        auto until = start_ + std::chrono::seconds(limit_s);
        for (;;)
        {
            if (waitpid(pid_, &status, WNOHANG) == pid_)
                break;
            if (std::chrono::steady_clock::now() > until)
            {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                pid_ = -1;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_ = -1;
        elapsed_ = std::chrono::steady_clock::now() - start_;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    double seconds() const { return elapsed_.count(); }

private:
    pid_t pid_ = -1;
    std::chrono::steady_clock::time_point start_;
    std::chrono::duration<double> elapsed_{};
};

class StartupTest : public ::testing::Test
{
protected:
    fs::path root;

    void SetUp() override
    {
        char tmpl[] = "/tmp/corvel-start-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = fs::canonical(tmpl);
        fs::create_directories(root / "rt");
        fs::create_directories(root / "cfg");
        setenv("CORVEL_RUNTIME_DIR", (root / "rt").c_str(), 1);
        setenv("CORVEL_CONFIG_HOME", (root / "cfg").c_str(), 1);
        setenv("CORVEL_MAILSTORE", "", 1); // no recorded default mail store
        setenv("CORVEL_RESOURCE_DIR", CORVEL_SOURCE_DIR "/resources", 1);
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // Runs a batch client on store (made by it when missing) and returns its exit code.
    int run_batch(const fs::path& store, std::vector<std::string> extra = {}, double* seconds = nullptr)
    {
        std::vector<std::string> args{"-cwd", store.string(), "-f"};
        args.insert(args.end(), extra.begin(), extra.end());
        Client c(args, root, root / "batch.err");
        EXPECT_TRUE(c.started());
        int rc = c.wait(60);
        if (seconds)
            *seconds = c.seconds();
        return rc;
    }

    // Waits until the log of store holds text.
    static bool wait_for_log(const fs::path& store, const std::string& text, int limit_s = 30)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(limit_s);
        while (std::chrono::steady_clock::now() < until)
        {
            if (slurp(store / "logfile.log").find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // A mail store with CORVEL.INI holding the GLOBAL values (4-byte integers and texts).
    void make_store(const fs::path& store, int verbosity, const char* userpath)
    {
        fs::create_directories(store);
        std::string ini = (store / "CORVEL.INI").string();
        { std::ofstream touch(ini); }
        HINI h = PrfOpenProfile(NULLHANDLE, ini.c_str());
        ASSERT_NE(h, NULLHANDLE);
        uint8_t v[4] = {(uint8_t)verbosity, 0, 0, 0};
        ASSERT_TRUE(PrfWriteProfileData(h, "GLOBAL", "LOG_VERBOSITY", v, sizeof v));
        ASSERT_TRUE(PrfWriteProfileString(h, "GLOBAL", "USERPATH", userpath));
        PrfCloseProfile(h);
    }
};

// A fresh batch run on an empty folder: the mail store is made (the question answered OK
// without a display), the log tells the whole run, and the client ends by itself.
TEST_F(StartupTest, BatchRunOnEmptyFolderMakesStoreAndLogsTheRun)
{
    fs::path store = root / "mail";
    fs::create_directories(store);
    double seconds = 0;
    ASSERT_EQ(run_batch(store, {}, &seconds), 0);
    EXPECT_GE(seconds, 2.0); // the monitor's first pause comes before the close

    for (const char* name : {"corvel.ini", "logfile.log"})
        EXPECT_TRUE(fs::is_regular_file(store / name)) << name;
    for (const char* name : {"tools", "tools/groups", "temp", "user_tools"})
        EXPECT_TRUE(fs::is_directory(store / name)) << name;
    struct stat st;
    ASSERT_EQ(stat((store / "logfile.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u); // the mail store is private
    ASSERT_EQ(stat((store / "temp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    std::string log = slurp(store / "logfile.log");
    std::vector<std::string> lines = lines_of(log);
    ASSERT_GE(lines.size(), 10u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d{8}-\d\d:\d\d:\d\d-I-Corvel \(3\.11\.30\.1767-22956\) )"
                                                      R"(Built on [A-Z][a-z]{2} \d\d \d{4} \d\d:\d\d:\d\d \+0000 \(GMT\): started\.)")))
        << lines[0];
    size_t exceptq_lines = 0;
    for (const std::string& l : lines)
        exceptq_lines += l.find("-F-corvel: LoadExceptQ DLL did not load.") != std::string::npos;
    EXPECT_EQ(exceptq_lines, 1u);
    for (const char* text : {"-I-        ETC [", "-I-  CPU count [", "-I-Memory [     Total]: [", "-I-mailstor [",
                             "-I-log level[4]", "-I-MessageInit.", "-I-FilterInit", "-I-PrintInitialize",
                             "Init log FIFO size [", "Message loop ended", "-I-Closing Accounts...",
                             "-I-Final log FIFO size [", "-I-Memory delta [  Resident]: ["})
        EXPECT_NE(log.find(text), std::string::npos) << text;
    ASSERT_GE(lines.size(), 3u);
    EXPECT_TRUE(std::regex_match(lines[lines.size() - 3], std::regex(R"(.*-I-Session time \[.*\])")))
        << lines[lines.size() - 3];
    EXPECT_TRUE(std::regex_match(lines[lines.size() - 2], std::regex(R"(.*-I-Corvel \(3\.11\.30\.1767-22956\): ended\.)")));
    EXPECT_EQ(lines.back(), ""); // an empty line ends the run
    EXPECT_FALSE(fs::exists(store / "mua.mtx")); // the lock goes with the instance
}

// What a person is told at start, by the state of the mail store: each outcome with its own
// message, and a store that cannot be written never taken for a running instance.
TEST_F(StartupTest, OutcomesByMailStoreEachWithItsMessage)
{
    // Root writes everywhere: a store it may not write is had by running the client as nobody.
    const bool as_root = geteuid() == 0;
    struct passwd* nobody = as_root ? getpwnam("nobody") : nullptr;
    if (as_root && !nobody)
        GTEST_SKIP() << "running as root and there is no user nobody";
    struct Case
    {
        const char* label;
        const char* store;                  // below the test's folder
        std::function<void(const fs::path&)> prepare;
        bool as_other_user;                 // run as nobody when the test runs as root
        std::vector<std::string> messages;  // on standard error ({store} stands for the path)
        std::vector<std::string> absent;    // not there
        bool runs;                          // logs started. and ended.
        bool store_made;                    // corvel.ini there afterwards
    };
    fs::path holder_store = root / "held";
    const std::vector<Case> cases = {
        {"fresh store", "fresh", nullptr, false,
         {"Program Initialization: The current working directory, [{store}], does not appear to be correctly "
          "set up.\n Should the current directory be the Accounts folder?"},
         {"Multiple Starts"}, true, true},
        {"existing store", "existing", [](const fs::path& s) { fs::create_directories(s); std::ofstream(s / "corvel.ini"); },
         false, {}, {"Program Initialization", "Multiple Starts"}, true, true},
        {"read-only store", "readonly",
         [&](const fs::path& s) {
             fs::create_directories(s);
             std::ofstream(s / "corvel.ini");
             if (!as_root)
                 fs::permissions(s, fs::perms(0555));
         },
         true, {"Program Initialization: The mail store [{store}] cannot be written: [Permission denied]."},
         {"Multiple Starts"}, false, true},
        {"missing parent folder", "no/such/mail", nullptr, false,
         {"Program Initialization: The directory [{store}] could not be set up as the Accounts folder: [The system "
          "cannot find the path specified.]."},
         {"Multiple Starts", "  ]"}, false, false},
        {"second instance", "held", [](const fs::path& s) { fs::create_directories(s); std::ofstream(s / "corvel.ini"); },
         false, {"Multiple Starts: Corvel has already started in this directory. Only one is allowed."},
         {"Program Initialization"}, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        fs::path store = root / c.store;
        if (c.prepare)
            c.prepare(store);
        // The second instance: another process holds the store's lock.
        FILE* holder = nullptr;
        if (store == holder_store)
        {
            std::string cmd = std::string(CORVEL_TEST_TOOLS_DIR) + "/ipc_lock_holder " + store.string() + " >/dev/null";
            holder = popen(cmd.c_str(), "w");
            ASSERT_NE(holder, nullptr);
            for (int i = 0; i < 500 && slurp(store / "mua.mtx").empty(); i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_FALSE(slurp(store / "mua.mtx").empty());
        }
        std::vector<std::string> wrapper, env_over;
        if (c.as_other_user && as_root)
        {
            // The user's own runtime and profile folders; the test's folder open for reading.
            fs::permissions(root, fs::perms(0755));
            for (const char* d : {"rt-nobody", "cfg-nobody"})
            {
                fs::create_directories(root / d);
                ASSERT_EQ(chown((root / d).c_str(), nobody->pw_uid, nobody->pw_gid), 0);
            }
            wrapper = {"/usr/bin/setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                       "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups", "--"};
            env_over = {"CORVEL_RUNTIME_DIR=" + (root / "rt-nobody").string(),
                        "CORVEL_CONFIG_HOME=" + (root / "cfg-nobody").string(), "HOME=/nonexistent"};
        }
        fs::path err = root / (std::string(c.label) + ".err");
        Client run({"-cwd", store.string(), "-f"}, root, err, wrapper, env_over);
        ASSERT_TRUE(run.started());
        EXPECT_EQ(run.wait(60), 0);
        if (holder)
            pclose(holder);
        std::string text = slurp(err);
        for (std::string m : c.messages)
        {
            m = std::regex_replace(m, std::regex(R"(\{store\})"), store.string());
            EXPECT_NE(text.find(m), std::string::npos) << m << "\n--- standard error:\n" << text;
        }
        for (const std::string& a : c.absent)
            EXPECT_EQ(text.find(a), std::string::npos) << a << "\n--- standard error:\n" << text;
        std::string log = slurp(store / "logfile.log");
        EXPECT_EQ(log.find(": started.") != std::string::npos, c.runs) << log;
        EXPECT_EQ(log.find(": ended.") != std::string::npos, c.runs) << log;
        EXPECT_EQ(fs::exists(store / "corvel.ini"), c.store_made);
        if (!as_root && c.as_other_user)
            fs::permissions(store, fs::perms(0755));
    }
}

// One instance per mail store: a second start on the same store ends at once without touching
// the running instance's log or lock; a start on another store runs normally; send-shutdown
// ends the running instance in order.
TEST_F(StartupTest, SecondStartOnSameStoreEndsAndLeavesTheFirstAlone)
{
    fs::path store = root / "one";
    fs::create_directories(store);
    Client first({"-cwd", store.string()}, root, root / "first.err");
    ASSERT_TRUE(first.started());
    // The first instance has finished starting: its pipe server is open and its log is quiet.
    ASSERT_TRUE(wait_for_log(store, "Init log FIFO size"));
    ASSERT_TRUE(wait_for_log(store, "] is open"));
    std::string before = slurp(store / "logfile.log");
    for (int i = 0; i < 100; i++)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::string now = slurp(store / "logfile.log");
        if (now == before)
            break;
        before = now;
    }
    ASSERT_TRUE(fs::exists(store / "mua.mtx"));

    {
        Client second({"-cwd", store.string()}, root, root / "second.err");
        EXPECT_EQ(second.wait(30), 0);
    }
    EXPECT_NE(slurp(root / "second.err").find("Multiple Starts"), std::string::npos);
    EXPECT_TRUE(fs::exists(store / "mua.mtx"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(slurp(store / "logfile.log"), before);

    fs::path other = root / "two";
    fs::create_directories(other);
    EXPECT_EQ(run_batch(other), 0);
    EXPECT_NE(slurp(other / "logfile.log").find("): ended."), std::string::npos);

    {
        Client stop({"-cwd", store.string(), "-send-shutdown"}, root, root / "stop.err");
        EXPECT_EQ(stop.wait(30), 0);
    }
    EXPECT_EQ(first.wait(30), 0);
    std::string log = slurp(store / "logfile.log");
    EXPECT_NE(log.find("-N-os2_signal_handler: Received a TERM signal. Shutting down."), std::string::npos);
    EXPECT_NE(log.find("): ended."), std::string::npos);
    EXPECT_FALSE(fs::exists(store / "mua.mtx"));
}

// An interrupt is fatal: the handler logs it, flushes the log and shows the Error dialog
// (answered without a display), then the process ends as the signal ends it.
TEST_F(StartupTest, InterruptIsReportedAsSpontaneousTermination)
{
    fs::path store = root / "intr";
    fs::create_directories(store);
    Client c({"-cwd", store.string()}, root, root / "intr.err");
    ASSERT_TRUE(c.started());
    ASSERT_TRUE(wait_for_log(store, "Init log FIFO size"));
    ASSERT_EQ(kill(c.pid(), SIGINT), 0);
    EXPECT_NE(c.wait(30), 0);
    std::string log = slurp(store / "logfile.log");
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(-F-os2_signal_handler\(\d\d\): \[_INTR\] Exception num )"
                                                  R"(\[c0010003\], fault address \[)")))
        << log;
    EXPECT_NE(slurp(root / "intr.err").find("Spontaneous Termination"), std::string::npos);
}

// LOG_VERBOSITY of CORVEL.INI sets the level; the command line's log option wins; what the
// shutdown saves reads back the same.
TEST_F(StartupTest, ProfileVerbosityAndCommandLineLevel)
{
    fs::path store = root / "quiet";
    make_store(store, 1, "/home/user/docs/");
    ASSERT_EQ(run_batch(store), 0);
    std::string log = slurp(store / "logfile.log");
    for (const std::string& line : lines_of(log))
    {
        if (line.empty())
            continue;
        // Level-1 lines only: none of the banner's level-2, -3 and -4 lines.
        EXPECT_EQ(line.find("ETC ["), std::string::npos) << line;
        EXPECT_EQ(line.find("Days since build"), std::string::npos) << line;
        EXPECT_EQ(line.find("MessageInit."), std::string::npos) << line;
    }
    EXPECT_NE(log.find("-I-log level[1]"), std::string::npos);
    EXPECT_NE(log.find("Session time ["), std::string::npos);

    HINI h = PrfOpenProfile(NULLHANDLE, (store / "CORVEL.INI").c_str());
    ASSERT_NE(h, NULLHANDLE);
    char path[64] = "";
    PrfQueryProfileString(h, "GLOBAL", "USERPATH", "", path, sizeof path);
    EXPECT_STREQ(path, "/home/user/docs/");
    uint8_t v[4] = {};
    ULONG len = sizeof v;
    EXPECT_TRUE(PrfQueryProfileData(h, "GLOBAL", "LOG_VERBOSITY", v, &len));
    EXPECT_EQ(v[0], 1);
    len = sizeof v;
    EXPECT_TRUE(PrfQueryProfileData(h, "GLOBAL", "CLASSIFIER_UPDATE_COUNT", v, &len));
    PrfCloseProfile(h);

    fs::remove(store / "logfile.log");
    ASSERT_EQ(run_batch(store, {"-log", "4"}), 0);
    log = slurp(store / "logfile.log");
    EXPECT_NE(log.find("-I-log level[4]"), std::string::npos);
    EXPECT_NE(log.find("-I-MessageInit."), std::string::npos);
}

} // namespace
