// Account fetch and send dispatch: one fetch thread per account, the free-space gate, the
// Re-Index All and password gates, the insecure log-on question and the transfer commands.
#include "../store/store_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "../format/text_mode.h"
#include "compose/compwin.h"
#include "core/msgbox.h"
#include "platform/pm/pm_ctl.h"
#include "platform/pm/pm_dlg.h"
#include "store/acct_pass.h"
#include "store/message_reply.h"
#include "transport/acct_dispatch.h"
#include "transport/conn.h"
#include "transport/pop3.h"

namespace {

// A loopback port that accepts connections into its backlog and never answers: a POP3 fetch
// waits there for its greeting until the socket is closed.
struct SilentServer
{
    int fd = -1;
    int port = 0;
    bool Start()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0)
            return false;
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        return true;
    }
    void Stop()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    ~SilentServer() { Stop(); }
};

struct Typed
{
    const char* text;
    int asked = 0;
    std::string account = ""; // the account name the prompt showed
};

void type_password(HWND dlg, void* ctx)
{
    auto* t = static_cast<Typed*>(ctx);
    t->asked++;
    char shown[300] = "";
    WinQueryDlgItemText(dlg, 103, sizeof shown, shown);
    t->account = shown;
    WinSetDlgItemText(dlg, 102, t->text);
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), MPFROM2SHORT(CMDSRC_PUSHBUTTON, TRUE));
}

struct Answer
{
    ULONG button;
    bool check;
};

void answer_insecure(HWND dlg, void* ctx)
{
    auto* a = static_cast<Answer*>(ctx);
    char text[512] = "";
    WinQueryDlgItemText(dlg, 101, sizeof text, text);
    EXPECT_NE(std::string(text).find("There is no secure Authentication method available"), std::string::npos);
    if (a->check)
        WinSendDlgItemMsg(dlg, 102, BM_SETCHECK, MPFROMSHORT(1), MPVOID);
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(a->button), MPFROM2SHORT(CMDSRC_PUSHBUTTON, TRUE));
}

class DispatchTest : public StoreTest
{
protected:
    AcctRecord* acct = nullptr;
    SilentServer server;

    void SetUp() override
    {
        StoreTest::SetUp();
        acct = make_account("d.act", "Dispatch");
        UtilsStrReplace(&acct->mail_store, store.c_str());
        UtilsStrReplace(&acct->from_email, "me@example.org");
        std::filesystem::create_directories(store / "d.act" / "dropbox");
        UtilsStrReplace(&acct->dropbox_dir, (store / "d.act" / "dropbox").c_str());
        ConnectionInitAcct(acct);
        ASSERT_TRUE(server.Start());
        UtilsStrReplace(&acct->pop_recv_serv, "127.0.0.1");
        acct->pop_recv_port = server.port;
        // A fetch ends when the silent server closes; should another test have bound its port
        // again by then, the time-out ends it.
        acct->timeout_recv = 2;
        UtilsStrReplace(&acct->pop_recv_id, "user");
        UtilsStrReplace(&acct->pop_recv_pass, "pw");
        acct->recv_pop3 = 1;
        acct->recv_smtp = 0;
        acct->use_serv_view = 0;
    }

    void TearDown() override
    {
        server.Stop();
        wait_idle();
        CompWinCloseAll();
        PmTestClearAnswers();
        UtilsBoxSetTestAnswer(-1);
        PlatTestSetDiskFree(false, 0);
        ConnectionFreeAcct(acct);
        StoreTest::TearDown();
    }

    // Waits (at most 30 s) until no fetch thread runs for the account, to its last step.
    bool wait_idle()
    {
        for (int i = 0; i < 3000 && __atomic_load_n(&acct->fetch_count, __ATOMIC_RELAXED) > 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return acct->fetch_count == 0 && acct_fetch_threads_wait(acct, 30000);
    }
};

// The transport's starter refuses an account whose fetch count is above 0; a stand-in linked
// into the same test program by another test does not, and then the threads are not real.
bool real_fetch_starter(AcctRecord* acct)
{
    acct->fetch_count = 1;
    int r = PopFetchStartThread(acct);
    acct->fetch_count = 0;
    return r == 0;
}

TEST_F(DispatchTest, SecondFetchWhileOneRunsIsRefused)
{
    if (!real_fetch_starter(acct))
        GTEST_SKIP() << "PopFetchStartThread is replaced by a stand-in in this program";
    int tid = AcctFetchMail(acct, 0);
    ASSERT_GT(tid, 0);
    EXPECT_EQ(acct->fetch_count, 1);
    EXPECT_EQ(AcctFetchMail(acct, 0), 0) << "a command while the fetch runs";
    EXPECT_EQ(AcctFetchMail(acct, 1), 0) << "a timer tick while the fetch runs";
    server.Stop(); // the waiting fetch ends
    ASSERT_TRUE(wait_idle());
}

TEST_F(DispatchTest, ShortFreeSpaceStopsTheFetchThroughTheBox)
{
    g_global.volume_min_space = 10;
    PlatTestSetDiskFree(true, 9ULL << 20);
    EXPECT_EQ(AcctFetchMail(acct, 1), 0);
    EXPECT_EQ(AcctFetchMail(acct, 0), 0);
    EXPECT_EQ(acct->fetch_count, 0) << "no thread was started";
    // Cancel in the box goes on anyway.
    UtilsBoxSetTestAnswer(0);
    EXPECT_GT(AcctFetchMail(acct, 0), 0);
    UtilsBoxSetTestAnswer(-1);
    server.Stop();
    ASSERT_TRUE(wait_idle());
    // Enough room: no box at all.
    PlatTestSetDiskFree(true, 11ULL << 20);
    std::string log = log_text();
    EXPECT_NE(log.find("Insufficient Volume Space"), std::string::npos);
    EXPECT_NE(log.find("The minimum disk space of 10 MB for receiving messages is not available."), std::string::npos);
}

TEST_F(DispatchTest, ReindexAllAndServerViewGates)
{
    acct->reindex[ACCT_REINDEX_RUNNING] = 1;
    EXPECT_EQ(AcctFetchMail(acct, 1), 0);
    EXPECT_EQ(AcctFetchMail(acct, 0), 0);
    EXPECT_EQ(AcctSendMail(acct), 0);
    EXPECT_EQ(acct->fetch_count, 0);
    acct->reindex[ACCT_REINDEX_RUNNING] = 0;
    acct->server_view[ACCT_SV_WINDOW] = 0x1234;
    EXPECT_EQ(AcctFetchMail(acct, 0), 0) << "an open server view without USESERVVIEW fetches nothing";
    acct->server_view[ACCT_SV_WINDOW] = 0;
    // An automatic fetch of a USESERVVIEW account neither fetches nor opens the server view.
    acct->use_serv_view = 1;
    AcctFetchMail(acct, 1);
    EXPECT_EQ(acct->fetch_count, 0);
    EXPECT_EQ(acct->server_view[ACCT_SV_WINDOW], 0);
    EXPECT_EQ(log_text().find("SvrView: enter"), std::string::npos);
    acct->use_serv_view = 0;
    EXPECT_EQ(AcctFetchMail(nullptr, 0), 0);
    EXPECT_EQ(AcctSendMail(nullptr), 0);
    EXPECT_EQ(AcctOpenCompWin(nullptr, nullptr), 0u);
}

TEST_F(DispatchTest, LockedAccountAsksEveryTimeAndStaysLocked)
{
    char* stored = AcctScramble("secret", 6);
    UtilsStrReplace(&acct->acct_pass, stored);
    std::free(stored);
    acct->pass_prot = 1;
    acct->locked = 1;
    EXPECT_EQ(AcctFetchMail(acct, 0), 0) << "no display: the prompt is cancelled";
    Typed wrong{"guess"};
    PmTestAnswerDlgFn(UTILS_DLG_PASSWORD, type_password, &wrong);
    EXPECT_EQ(AcctFetchMail(acct, 0), 0);
    EXPECT_EQ(wrong.asked, 1);
    EXPECT_EQ(acct->fetch_count, 0);
    Typed right{"secret"};
    PmTestAnswerDlgFn(UTILS_DLG_PASSWORD, type_password, &right);
    EXPECT_GT(AcctFetchMail(acct, 0), 0);
    EXPECT_EQ(right.asked, 1);
    EXPECT_EQ(acct->locked, 1) << "only AcctUnlock clears the flag";
    server.Stop();
    ASSERT_TRUE(wait_idle());

    // The composition gate: a wrong password opens nothing and leaves the request the caller's.
    CompRequest req;
    MessageInitCompRequest(&req, nullptr);
    PmTestAnswerDlgFn(UTILS_DLG_PASSWORD, type_password, &wrong);
    EXPECT_EQ(AcctOpenCompWin(acct, &req), 0u);
    EXPECT_EQ(CompWinOpenCount(), 0);
    PmTestAnswerDlgFn(UTILS_DLG_PASSWORD, type_password, &right);
    EXPECT_NE(AcctOpenCompWin(acct, &req), 0u);
    EXPECT_EQ(CompWinOpenCount(), 1);
    EXPECT_EQ(CompWinOpenRequest(0)->account, acct);

    // Unlock: a right password clears the flag; a wrong one keeps it; lock sets it again.
    PmTestAnswerDlgFn(UTILS_DLG_PASSWORD, type_password, &wrong);
    EXPECT_EQ(AcctUnlock(acct), 0);
    EXPECT_EQ(acct->locked, 1);
    PmTestAnswerDlgFn(UTILS_DLG_PASSWORD, type_password, &right);
    EXPECT_EQ(AcctUnlock(acct), 1);
    EXPECT_EQ(acct->locked, 0);
    EXPECT_EQ(AcctLock(acct), 1);
    EXPECT_EQ(acct->locked, 1);
    acct->pass_prot = 0;
    EXPECT_EQ(AcctLock(acct), 0) << "only a protected account locks";
}

TEST_F(DispatchTest, PasswordPrompt)
{
    char name[] = "Work";
    AcctRecord acct{};
    acct.name = name;
    char* cancelled = UtilsPromptPassword(&acct); // without a display: cancelled
    ASSERT_NE(cancelled, nullptr);
    EXPECT_STREQ(cancelled, "");
    std::free(cancelled);
    Typed typed{"s3cret"};
    PmTestAnswerDlgFn(UTILS_DLG_PASSWORD, type_password, &typed);
    char* got = UtilsPromptPassword(&acct);
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got, "s3cret");
    EXPECT_EQ(typed.account, "Work");
    EXPECT_EQ(g_acct_current.load(), &acct);
    std::free(got);
    g_acct_current = nullptr;
}

TEST_F(DispatchTest, InsecureLogOnQuestionStoresOnlyYesWithTheBox)
{
    ASSERT_EQ(AcctSaveAcctData(acct), 1);
    std::string before = slurp(store / "d.act" / "acct.ini");
    Answer no_checked{2, true};
    PmTestAnswerDlgFn(ACCT_DLG_INSECURE_AUTH, answer_insecure, &no_checked);
    EXPECT_FALSE(AcctAskInsecureAuth(acct));
    EXPECT_EQ(acct->send_auth_insecure, 0);
    EXPECT_EQ(slurp(store / "d.act" / "acct.ini"), before);
    Answer yes{1, false};
    PmTestAnswerDlgFn(ACCT_DLG_INSECURE_AUTH, answer_insecure, &yes);
    EXPECT_TRUE(AcctAskInsecureAuth(acct));
    EXPECT_EQ(acct->send_auth_insecure, 0);
    EXPECT_EQ(slurp(store / "d.act" / "acct.ini"), before);
    Answer yes_checked{1, true};
    PmTestAnswerDlgFn(ACCT_DLG_INSECURE_AUTH, answer_insecure, &yes_checked);
    EXPECT_TRUE(AcctAskInsecureAuth(acct));
    EXPECT_EQ(acct->send_auth_insecure, 1);
    std::string after = text_mode(slurp(store / "d.act" / "acct.ini"));
    before = text_mode(before);
    ASSERT_EQ(after.size(), before.size());
    ASSERT_EQ(after.size() % 384, 0u);
    // Exactly one 384-byte record differs: SENDAUTHINSECURE, now 1.
    int changed = 0;
    for (size_t r = 0; r + 384 <= after.size(); r += 384)
        if (after.compare(r, 384, before, r, 384) != 0)
        {
            changed++;
            EXPECT_EQ(after.substr(r + 1, 17), std::string("SENDAUTHINSECURE", 17));
            EXPECT_EQ(after[r + 128], 1);
        }
    EXPECT_EQ(changed, 1);
    AcctRecord* again = make_account("d.act", "Again");
    AcctLoadAcctData(again);
    EXPECT_EQ(again->send_auth_insecure, 1);
}

TEST_F(DispatchTest, TransferCommands)
{
    EXPECT_EQ(AcctStopTransfer(acct), 1);
    EXPECT_EQ(acct->recv_stop, 1);
    EXPECT_EQ(acct->send_stop, 1);
    acct->recv_stop = 0;
    acct->send_stop = 0;
    EXPECT_EQ(AcctStopTransfer(nullptr), 0);
    EXPECT_EQ(AcctEnableStopTransfer(acct), 1);
    EXPECT_EQ(AcctEnableStopTransfer(nullptr), 0);
    // Fetch All with no account in the list marked for it starts nothing.
    g_global.show_fetchall_progress = 0;
    AcctFetchAll();
    EXPECT_EQ(acct->fetch_count, 0);
}

} // namespace
