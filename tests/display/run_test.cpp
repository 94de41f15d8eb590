// The program entry without a screen: switched off, or a screen that cannot be reached, runs the
// client's main headless on the calling thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/display/display.h"
#include "platform/dos/dos.h"
#include "platform/pm/pm.h"

namespace {

// DisplayRun takes a plain function, so client leaves what it saw in these globals for the test to
// compare.
std::vector<std::string> g_args;
TID g_tid;
bool g_active;

int client(int argc, char** argv)
{
    g_args.assign(argv, argv + argc);
    g_tid = PlatThreadId();
    g_active = DisplayActive();
    return 42;
}

struct EnvGuard
{
    std::string name;
    std::string old;
    // Tells an unset variable from one set to an empty text, since old is empty for both.
    bool had;
    EnvGuard(const char* n, const char* v) : name(n)
    {
        const char* o = getenv(n);
        had = o != nullptr;
        old = o ? o : "";
        if (v)
            setenv(n, v, 1);
        else
            unsetenv(n);
    }
    ~EnvGuard()
    {
        if (had)
            setenv(name.c_str(), old.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

// args is a copy, so its strings are writable and outlive the call. The closing null is not
// counted: two arguments give argc 2 and three pointers.
int run(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return DisplayRun((int)args.size(), argv.data(), client);
}

TEST(DisplayRun, HeadlessWhenSwitchedOffOrUnreachable)
{
    // Removed for the whole test, so that only each case's DISPLAY can name a screen.
    EnvGuard wl("WAYLAND_DISPLAY", nullptr);
    struct Case
    {
        const char* display;
        const char* env;
        std::vector<std::string> args;
        std::vector<std::string> seen;
    };
    const Case cases[] = {
        {nullptr, nullptr, {"corvel", "-x"}, {"corvel", "-x"}},                      // no screen at all
        {":987", nullptr, {"corvel"}, {"corvel"}},                                   // nobody listens there
        {":987", "off", {"corvel", "a"}, {"corvel", "a"}},                           // switched off
        {":987", nullptr, {"corvel", "--headless", "b"}, {"corvel", "b"}},           // the option is taken out
    };
    for (const Case& c : cases)
    {
        // Both guards end with the iteration, so no case inherits the settings of the one before.
        EnvGuard d("DISPLAY", c.display);
        EnvGuard e("CORVEL_DISPLAY", c.env);
        g_args.clear();
        // Set to the opposite of the expected value, so the check below passes only if client
        // really ran and stored false.
        g_active = true;
        EXPECT_EQ(run(c.args), 42);
        EXPECT_EQ(g_args, c.seen);
        EXPECT_EQ(g_tid, PlatThreadId()) << "headless: on the calling thread";
        EXPECT_FALSE(g_active);
        EXPECT_TRUE(PmIsHeadless());
    }
}

} // namespace
