// The client's shutdown while its instance servers show boxes: the real client on a screen of
// its own (Xvfb), ended with -send-shutdown. Skipped without Xvfb or xdotool.
#include <cstdio>

#include "tests/display/xvfb_server.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

// The number of visible windows of the X server named exactly title.
int visible_windows(const xvfb::Server& x, const std::string& title)
{
    std::string cmd = "env DISPLAY=" + x.name() + " xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return -1;
    int n = 0;
    char line[64];
    while (std::fgets(line, sizeof line, p))
        n++;
    pclose(p);
    return n;
}

class Shutdown : public MailStoreTest
{
};

// A request with a bad command on the pipe and one in the shared-memory command buffer each
// open a box of their server, which nobody answers. -send-shutdown still ends the client within
// 10 s, closing both boxes, and the shutdown runs to its end.
TEST_F(Shutdown, SendShutdownClosesTheServersBoxesAndEnds)
{
    if (xvfb::which("Xvfb").empty() || xvfb::which("xdotool").empty())
        GTEST_SKIP() << "Xvfb or xdotool is not installed";
    xvfb::Server x;
    ASSERT_TRUE(x.start()) << "no Xvfb could be started";
    make_account("acme.act", "Acme", "jane@example.org");
    auto client = start_client("client", {},
                               {{"DISPLAY", x.name()}, {"CORVEL_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", "xcb"}});
    ASSERT_TRUE(client->started());
    ASSERT_TRUE(client->wait_ready()) << client->log() << client->err();

    EXPECT_EQ(pipe_request("0Corvsend: an error occurred"), "Message received.");
    void* base = nullptr;
    ASSERT_TRUE(eventually([&] {
        return DosGetNamedSharedMem(&base, command_buffer_name().c_str(), PAG_READ | PAG_WRITE) == NO_ERROR;
    }, 30));
    char* buf = static_cast<char*>(base);
    std::memcpy(buf + 1, "xyz", 4);
    __atomic_store_n(&buf[0], '7', __ATOMIC_RELEASE);
    DosFreeMem(base);
    ASSERT_TRUE(eventually([&] {
        return visible_windows(x, "Error") == 1 && visible_windows(x, "Shared Memory Server") == 1;
    }, 30)) << client->log();

    auto stop = start_client("stop", {"-send-shutdown"});
    ASSERT_TRUE(stop->started());
    auto asked = Clock::now();
    EXPECT_EQ(client->wait(10), 0) << "the client did not end within 10 s\n" << client->log() << client->err();
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(10));
    EXPECT_EQ(stop->wait(30), 0) << stop->err();
    std::string log = client->log();
    EXPECT_NE(log.find("message_ipc_send_parse: Bad command [0]"), std::string::npos) << log;
    EXPECT_NE(log.find("message_ipc_send_parse: Bad command [7]"), std::string::npos) << log;
    EXPECT_NE(log.find("-N-os2_signal_handler: Received a TERM signal. Shutting down."), std::string::npos) << log;
    EXPECT_NE(log.find("] is closed"), std::string::npos) << log;
    EXPECT_NE(log.find("): ended."), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(store / "mua.mtx"));
}

} // namespace
} // namespace e2e
