// The real client fetching from Dovecot through a slow proxy: killed 20 times at random moments
// of its fetches, or with the connection cut at 20 byte offsets of the server's side, while new
// mail keeps arriving; then one clean fetch. Every message is then in the Inbox exactly once,
// byte for byte, its index lists exactly the message files, and the server's mailbox is empty.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <iostream>
#include <mutex>
#include <random>
#include <set>

#include "e2e_fixture.h"
#include "store/acct_pass.h"
#include "tests/transport/testbed.h"

namespace e2e {
namespace {

// A TCP relay between the client and the server on loopback: the server's side is sent on in
// pieces of rate bytes every 10 ms (each after a NUL byte sent alone, with nul_first), and is cut
// (both sides closed) once cut_at bytes of one connection have gone through, when armed.
class SlowProxy
{
public:
    ~SlowProxy() { Stop(); }

    bool Start(int target)
    {
        target_ = target;
        listen_fd_ = testbed::ListenLoopback(&port);
        if (listen_fd_ < 0)
            return false;
        accept_thread_ = std::thread([this] { accept_loop(); });
        return true;
    }

    void Stop()
    {
        stop_ = true;
        if (accept_thread_.joinable())
            accept_thread_.join();
        std::vector<std::thread> all;
        {
            std::lock_guard<std::mutex> g(mtx_);
            all.swap(relays_);
        }
        for (auto& t : all)
            t.join();
        if (listen_fd_ >= 0)
            close(listen_fd_);
        listen_fd_ = -1;
    }

    int port = 0;
    std::atomic<int> rate{12000};
    std::atomic<long> cut_at{-1}; // bytes of the server's side after which the next session is cut
    std::atomic<bool> nul_first{false};
    std::atomic<int> cuts{0};

private:
    void accept_loop()
    {
        while (!stop_)
        {
            pollfd p{listen_fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            int c = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            std::lock_guard<std::mutex> g(mtx_);
            relays_.emplace_back([this, c] { relay(c); });
        }
    }

    static bool send_all(int fd, const char* d, size_t n)
    {
        while (n)
        {
            ssize_t w = send(fd, d, n, MSG_NOSIGNAL);
            if (w <= 0)
                return false;
            d += w;
            n -= (size_t)w;
        }
        return true;
    }

    void relay(int client)
    {
        int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)target_);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        long cut = cut_at.exchange(-1);
        long down = 0;
        if (connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
        {
            std::vector<char> buf(1 << 16);
            bool open = true;
            while (open && !stop_)
            {
                pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
                if (poll(p, 2, 100) < 0)
                    break;
                if (p[0].revents)
                {
                    ssize_t n = recv(client, buf.data(), buf.size(), 0);
                    open = n > 0 && send_all(server, buf.data(), (size_t)n);
                }
                if (open && p[1].revents)
                {
                    size_t want = (size_t)std::max(1, rate.load());
                    if (cut >= 0)
                        want = std::min(want, (size_t)(cut - down));
                    ssize_t n = want ? recv(server, buf.data(), std::min(want, buf.size()), 0) : 0;
                    if (n > 0 && nul_first)
                    {
                        open = send_all(client, "", 1);
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    }
                    open = open && n > 0 && send_all(client, buf.data(), (size_t)n);
                    down += n > 0 ? n : 0;
                    if (cut >= 0 && down >= cut)
                    {
                        cuts++;
                        open = false;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            }
        }
        close(server);
        close(client);
    }

    int target_ = 0;
    int listen_fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread accept_thread_;
    std::mutex mtx_;
    std::vector<std::thread> relays_;
};

// Message i: text of 1 to 30 KB, every seventh a MIME message with a base64 part of about
// 80 KB; lines that begin with dots.
std::string message(int i)
{
    std::string n = std::to_string(i);
    std::string head = "From: Sender <s" + n + "@example.org>\r\nTo: alice@mail.test\r\nSubject: kill test " + n +
                       "\r\nDate: Sun, 27 Dec 2026 10:00:00 +0000\r\nMessage-ID: <kill." + n + "@example.org>\r\n";
    size_t size = i % 7 == 3 ? 80000 : 1000 + (size_t)(i * 7919 % 30000);
    std::string body;
    if (i % 7 == 3)
    {
        static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        unsigned x = (unsigned)i * 2654435761u + 1;
        body = "--b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n";
        while (body.size() < size)
        {
            for (int c = 0; c < 76; c++)
            {
                x = x * 1103515245u + 12345u;
                body += kB64[(x >> 16) & 63];
            }
            body += "\r\n";
        }
        return head + "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n" + body + "--b--\r\n";
    }
    body = "Body of " + n + "\r\n.\r\n..two dots\r\n";
    while (body.size() < size)
        body += "Line " + std::to_string(body.size()) + " of message " + n + ", caf\xC3\xA9 text\r\n";
    return head + "\r\n" + body;
}

class FetchKillTest : public MailStoreTest
{
protected:
    testbed::Dovecot dc;
    SlowProxy proxy;
    std::vector<std::string> originals;
    int next_message = 1;

    void SetUp() override
    {
        MailStoreTest::SetUp();
        if (!testbed::DovecotAvailable())
            GTEST_SKIP() << "dovecot is not installed";
        testbed::DovecotOptions opt;
        opt.submission = false;
        ASSERT_TRUE(dc.Start(opt)) << dc.Log();
        ASSERT_TRUE(proxy.Start(dc.pop3_port));
        // Level 3: the fetch's start and end and every repair, without each protocol line; one
        // log file that is never rotated under the test's feet.
        HINI h = PrfOpenProfile(NULLHANDLE, (store / "CORVEL.INI").c_str());
        ASSERT_NE(h, NULLHANDLE);
        std::string v = le32(3), size = le32(1u << 30) + le32(0);
        ASSERT_TRUE(PrfWriteProfileData(h, "GLOBAL", "LOG_VERBOSITY", v.data(), 4));
        ASSERT_TRUE(PrfWriteProfileData(h, "GLOBAL", "LOG_MAXSIZE", size.data(), 8));
        PrfCloseProfile(h);
        char* pass = AcctScramble("alicepw", 7);
        make_account("acme.act", "Acme", "jane@example.org",
                     {ini_text("POPRECVSERV", "127.0.0.1"), ini_int("POPRECVPORT", (uint32_t)proxy.port),
                      ini_text("POPRECVID", "alice"), ini_text("POPRECVPASS", pass), ini_int("LEAVE", 0),
                      ini_int("STARTFETCH", 1), ini_int("TIMEOUTRECV", 15)});
        std::free(pass);
    }

    void TearDown() override
    {
        proxy.Stop();
        dc.Stop();
        MailStoreTest::TearDown();
    }

    fs::path inbox() const { return store / "acme.act" / "inbox.fld"; }
    fs::path dropbox() const { return store / "acme.act" / "dropbox"; }

    void arrive(int count)
    {
        for (int k = 0; k < count; k++, next_message++)
        {
            originals.push_back(message(next_message));
            ASSERT_TRUE(dc.AddMessage("alice", originals.back()));
        }
    }

    // A start of the client whose fetch has begun (within a minute).
    std::unique_ptr<Client> fetching(const std::string& tag)
    {
        auto c = start_client(tag);
        EXPECT_TRUE(c->started());
        EXPECT_TRUE(c->wait_log("pop_fetch(", 60)) << c->log() << c->err();
        return c;
    }

    static size_t count_of(const std::string& text, const std::string& what)
    {
        size_t n = 0;
        for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
            n++;
        return n;
    }

    // One clean fetch, then the checks; the figures of the run go to the output.
    void clean_fetch_and_check(const std::string& what)
    {
        auto c = fetching("clean");
        ASSERT_TRUE(c->wait_log("pop_fetch(", 60));
        ASSERT_TRUE(eventually([&] { return count_of(c->log(), "): acct [Acme] exit") > 0; }, 120)) << c->log();
        std::string log = c->log();
        EXPECT_EQ(c->close(), 0) << c->err();

        std::vector<std::string> files = message_files(inbox());
        std::multiset<std::string> filed;
        for (const std::string& f : files)
            filed.insert(slurp(inbox() / f));
        std::multiset<std::string> want(originals.begin(), originals.end());
        size_t missing = 0, extra = 0;
        for (const std::string& o : want)
            missing += filed.count(o) == 0;
        for (const std::string& f : filed)
            extra += want.count(f) != 1 || filed.count(f) != 1;
        EXPECT_EQ(missing, 0u);
        EXPECT_EQ(extra, 0u) << "files that are no message of the server, or twice";
        EXPECT_EQ(files.size(), originals.size());
        std::vector<std::string> listed;
        for (const std::string& l : bag_lines(inbox() / "folder.bag"))
        {
            std::vector<std::string> f = bag_fields(l);
            ASSERT_GE(f.size(), 16u);
            listed.push_back(f[10]);
        }
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, files) << "index and files differ";
        for (int i = 0; i < 100 && dc.MessageCount("alice") != 0; i++)
            usleep(50 * 1000);
        EXPECT_EQ(dc.MessageCount("alice"), 0);
        size_t receiving = 0;
        for (const auto& e : fs::directory_iterator(dropbox()))
            receiving += e.path().extension() == ".rcv" || e.path().extension() == ".msg";
        EXPECT_EQ(receiving, 0u);
        std::string all = slurp(store / "logfile.log");
        std::cout << what << ": " << originals.size() << " messages, " << files.size() << " in the Inbox, "
                  << listed.size() << " index lines, " << missing << " missing, " << extra << " extra; strays listed "
                  << count_of(all, "was not in the index; taken in") << ", receive files filed after a break "
                  << count_of(all, "of an interrupted fetch filed") << ", dropped "
                  << count_of(all, "of an interrupted fetch removed") << ", partial transfers "
                  << count_of(all, "Error while retrieving a message.") << std::endl;
    }
};

} // namespace

TEST_F(FetchKillTest, TwentyKillsThenOneFetchFileEveryMessageOnce)
{
    arrive(60);
    std::mt19937 rng(2026);
    int mid_fetch = 0, mid_message = 0;
    for (int i = 0; i < 20; i++)
    {
        arrive(5);
        auto c = fetching("kill" + std::to_string(i));
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 900)(rng)));
        mid_fetch += c->log().find("): acct [Acme] exit") == std::string::npos;
        c.reset(); // SIGKILL
        for (const auto& e : fs::directory_iterator(dropbox()))
            if (e.path().extension() == ".rcv")
            {
                mid_message++;
                break;
            }
    }
    std::cout << "kills during a fetch: " << mid_fetch << " of 20, with a message being received " << mid_message
              << std::endl;
    EXPECT_GE(mid_fetch, 15);
    clean_fetch_and_check("after 20 kills");
}

TEST_F(FetchKillTest, TwentyCutsThenOneFetchFileEveryMessageOnce)
{
    arrive(60);
    const long kOffsets[] = {5,     40,    120,   200,    400,    900,    1500,   3000,   6000,   10000,
                             15000, 25000, 40000, 60000, 90000, 130000, 180000, 250000, 350000, 500000};
    for (int i = 0; i < 20; i++)
    {
        arrive(5);
        proxy.cut_at = kOffsets[i];
        auto c = fetching("cut" + std::to_string(i));
        EXPECT_TRUE(eventually([&] { return c->logged("): acct [Acme] exit"); }, 120)) << c->log();
        EXPECT_EQ(c->close(), 0) << c->err();
    }
    std::cout << "sessions cut: " << proxy.cuts.load() << " of 20" << std::endl;
    EXPECT_EQ(proxy.cuts.load(), 20);
    clean_fetch_and_check("after 20 cuts");
}

// A server whose every piece comes after a NUL byte of its own (in a receive of its own): the
// bytes are dropped and the fetch files every message as it was sent.
TEST_F(FetchKillTest, NulBytesArrivingAloneStopNothing)
{
    arrive(8);
    proxy.nul_first = true;
    clean_fetch_and_check("with NUL bytes alone");
}

} // namespace e2e
