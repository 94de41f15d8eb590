/*
 * Checks how corvsend hands a message to a running client over a named pipe, and how it names and
 * indexes what it queues. The first two tests call the index and naming functions directly, with
 * g_send as their shared input. The others start the real program while FakeClient owns the pipe
 * in a thread of the test process. The pipe must exist before the run starts, and requests() is
 * read after it because it joins that thread. Exit code 1 means handed over, 2 queued after a busy
 * pipe, 13 a missing acct.ini.
 */
#include <atomic>
#include <future>
#include <mutex>
#include <regex>

#include "sender_unit.h"

using namespace corvsend_test;

namespace {

using CorvsendIndex = SenderUnit;

const char kAnswer[] = "Message received.";
// The first byte tells the two kinds of request apart: '0' comes before a notice text, '1' before
// the path of a message file.
const char kNotice[] = "0Corvsend: an error occurred while preparing the message. See <corvsend.err>";

// The client's side of the instance pipe, in the test process: it serves clients the way the
// client's pipe server does and keeps their requests.
class FakeClient
{
public:
    explicit FakeClient(const std::string& name) : name_(name)
    {
        // The 1 allows a single instance of the pipe, so a second opener finds it busy while one
        // client is connected. The busy tests depend on that.
        rc_ = DosCreateNPipe(name.c_str(), &hp_, NP_ACCESS_DUPLEX | NP_NOINHERIT,
                             NP_WAIT | NP_TYPE_BYTE | NP_READMODE_BYTE | 1, 8192, 8192, 10000);
    }
    // The thread uses hp_, so it is joined before the handle is closed. The join lasts until every
    // client promised to serve() has come and gone.
    ~FakeClient()
    {
        if (thread_.joinable())
            thread_.join();
        if (hp_)
            DosClose(hp_);
    }
    APIRET rc() const { return rc_; }

    // Serves clients one after the other in a thread. A client that sends nothing is kept
    // connected (the pipe stays busy) until it closes its end.
    void serve(int clients)
    {
        thread_ = std::thread([this, clients] {
            for (int i = 0; i < clients; i++)
            {
                // A failed connect ends the thread early; the tests then see too few requests.
                if (DosConnectNPipe(hp_) != NO_ERROR)
                    return;
                std::string request = read_some(4096);
                if (!request.empty())
                {
                    ULONG done = 0;
                    DosWrite(hp_, kAnswer, sizeof kAnswer - 1, &done);
                    // Disconnecting discards what the client has not read yet, so the thread
                    // blocks here until the answer has been taken.
                    read_some(81); // until the client closes its end
                }
                {
                    std::lock_guard<std::mutex> g(m_);
                    requests_.push_back(request);
                }
                // Frees the single instance, so that the next DosConnectNPipe can accept another
                // client.
                DosDisConnectNPipe(hp_);
            }
        });
    }

    // Blocks until the number of clients given to serve() has been served. A holder of the pipe
    // must close its handle first, or the join does not return.
    std::vector<std::string> requests()
    {
        if (thread_.joinable())
            thread_.join();
        std::lock_guard<std::mutex> g(m_);
        return requests_;
    }

private:
    std::string read_some(ULONG len)
    {
        std::string buf(len, '\0');
        ULONG got = 0;
        // A failed read and a client that closed without writing both give an empty string.
        if (DosRead(hp_, buf.data(), len, &got) != NO_ERROR)
            got = 0;
        buf.resize(got);
        return buf;
    }

    std::string name_;
    HPIPE hp_ = 0;
    APIRET rc_ = 0;
    std::thread thread_;
    std::mutex m_;
    // One entry for each client served, in order of connection; "" stands for a client that sent
    // nothing.
    std::vector<std::string> requests_;
};

class CorvsendHandOver : public CorvsendStore
{
protected:
    // Builds the name from the store path as text: /tmp/x/store becomes
    // \pipe\crvrunning\3\tmp\x\store. It must match what send_pipe_name() makes of disk 3 and that
    // folder, or the two sides do not meet.
    std::string pipe_name() const
    {
        std::string dir = store.string().substr(1);
        for (auto& c : dir)
            if (c == '/')
                c = '\\';
        return "\\pipe\\crvrunning\\3\\" + dir;
    }

    std::vector<std::string> send_args()
    {
        return {"-t", "\"Ann\" <ann@x>, bob@y", "-s", "Hello", "-a", acct.string(), "-m",
                file("body.txt", "Body\n").string()};
    }

    // A client that holds the pipe: the test process connected as another sender.
    HFILE hold_pipe()
    {
        HFILE h = 0;
        ULONG action = 0;
        // EXPECT is used because ASSERT needs a void function. The caller owns the handle and has
        // to close it before client.requests().
        EXPECT_EQ(DosOpen(pipe_name().c_str(), &h, &action, 0, FILE_NORMAL,
                          OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
                          OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYREADWRITE, nullptr),
                  NO_ERROR);
        return h;
    }

    static int count(const std::string& text, const std::string& what)
    {
        int n = 0;
        for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
            n++;
        return n;
    }
};

} // namespace

TEST_F(CorvsendIndex, TextFieldsAreQEncodedAsTheClientStoresThem)
{
    struct Case
    {
        std::string in, out;
    } cases[] = {
        {"Re: a=b?", "Re:_a=3Db=3F"},
        {"trailing ", "trailing=20"},
        {"a  b", "a__b"},
        {"x\xDEy\xE1\xE2\xE3", "x=DEy=E1=E2=E3"}, // the separator bytes of the index
        {"l1\nl2\r", "l1=0Al2=0D"},
        {"snake_case", "snake=5Fcase"},
        {"\x7F\x01", "=7F=01"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(send_index_q(c.in), c.out) << c.in;
}

TEST_F(CorvsendIndex, LineFieldsAndNames)
{
    g_send.mode = SEND_MODE_MESSAGE;
    // The two-byte character takes bytes 100 and 101. A cut at 100 bytes would split it, so the
    // whole character goes and 99 bytes stay.
    g_send.subject_given = std::string(99, 's') + "\xC3\xA4" + "tail"; // a UTF-8 character across byte 100
    g_send.to_list = SendParseAddrList("Ann Lee <ann@x>, bob@y");
    g_send.from_email = "jane@example.org";
    g_send.from_real = "";
    g_send.msg_name = "LQ2X8Z0.MSG";
    struct tm tm = {};
    // struct tm counts years from 1900 and months from 0: 111 and 8 give 2011-09.
    tm.tm_year = 111;
    tm.tm_mon = 8;
    tm.tm_mday = 5;
    tm.tm_hour = 14;
    tm.tm_min = 3;
    tm.tm_sec = 2;
    // The literals are split after \xDE because a hex escape takes in every hex digit that
    // follows. 3277 / 1024 is 3.2002, hence "3.2K"; the empty from_real leaves two separators side
    // by side.
    EXPECT_EQ(send_index_line(tm, 3277), "108\xDE" "0\xDE" "2011-09-05\xDE" "14:03:02\xDE" + std::string(99, 's') +
                                             "\xDE" "ann@x\xDE" "Ann_Lee,_et_al.\xDE" "jane@example.org\xDE\xDE"
                                             "3.2K\xDE" "LQ2X8Z0.MSG\xDE\xDE" "0\xDE" "4096\xDE" "0\xDE" "0\xDE\n");
    EXPECT_EQ(g_send.size_text, "3.2K");

    SendFreeAddrList(g_send.to_list);
    g_send.to_list = SendParseAddrList("bob@y");
    g_send.mode = SEND_MODE_FAX;
    g_send.subject_given = "S";
    std::string line = send_index_line(tm, 0);
    EXPECT_NE(line.find("108\xDE" "1\xDE"), std::string::npos);
    // An address without a real name fills the name field too.
    EXPECT_NE(line.find("\xDE" "bob@y\xDE" "bob@y\xDE"), std::string::npos);
    EXPECT_NE(line.find("\xDE" "0.0K\xDE"), std::string::npos);

    g_send.current_disk = 3;
    g_send.current_dir = "home/jane/mail";
    EXPECT_EQ(send_pipe_name(), "\\pipe\\crvrunning\\3\\home\\jane\\mail");
    g_send.current_dir = "";
    EXPECT_EQ(send_pipe_name(), "\\pipe\\crvrunning\\3"); // a mail store at the root
    // The instance part is cut at 255 bytes: "3\" takes 2, which leaves 253 of the 300 letters.
    g_send.current_dir = std::string(300, 'd');
    EXPECT_EQ(send_pipe_name(), "\\pipe\\crvrunning\\" + ("3\\" + std::string(253, 'd'))); // the instance part: 255
    g_send.outbox = "/home/jane/mail/jane.act/outbox.fld";
    EXPECT_EQ(send_outbox_mutex_name(), "\\SEM32\\3\\home\\jane\\mail\\jane.act\\outbox.fld");
}

TEST_F(CorvsendHandOver, RunningClientTakesTheMessage)
{
    FakeClient client(pipe_name());
    ASSERT_EQ(client.rc(), NO_ERROR);
    client.serve(1);
    RunResult r = run(send_args());
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    auto requests = client.requests();
    ASSERT_EQ(requests.size(), 1u);
    auto msgs = messages();
    ASSERT_EQ(msgs.size(), 1u);
    // The request is '1' and the full path with no closing NUL, which would make the strings
    // differ.
    EXPECT_EQ(requests[0], "1" + msgs[0].string());
    EXPECT_NE(r.out.find("Corvel is running....Communication in progress...\n\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("    ...Sent - Return Code:  1\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Pipe in use"), std::string::npos);
    EXPECT_FALSE(fs::exists(outbox / "folder.bag")); // the client files it
    // Unchanged from SetUp; a queued message would turn the 7 into 8.
    EXPECT_EQ(slurp(outbox / "folder.uct"), "2\r\n7\r\n");
}

TEST_F(CorvsendHandOver, FatalErrorReachesTheRunningClient)
{
    FakeClient client(pipe_name());
    ASSERT_EQ(client.rc(), NO_ERROR);
    client.serve(1);
    // Without acct.ini the run fails before a message file exists, so the notice is all the client
    // gets.
    fs::remove(acct / "acct.ini");
    RunResult r = run(send_args());
    EXPECT_EQ(r.code, 13);
    auto requests = client.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], kNotice);
    EXPECT_EQ(std::string(kNotice).size(), 76u);
    std::string err = slurp(store / "CORVSEND.ERR");
    EXPECT_NE(err.find("ERROR: 13\tCannot Find ACCT.INI\r\n\t\tNeed fully qualified path to account directory?\r\n"),
              std::string::npos)
        << err;
    EXPECT_TRUE(messages().empty());
}

TEST_F(CorvsendHandOver, BusyPipeQueuesAfterTenTries)
{
    FakeClient client(pipe_name());
    ASSERT_EQ(client.rc(), NO_ERROR);
    client.serve(1);
    HFILE holder = hold_pipe();
    RunResult r = run(send_args());
    // Closed before any assertion can return, since the server thread is still blocked reading
    // from this holder.
    DosClose(holder);
    EXPECT_EQ(r.code, 2) << r.out << r.err;
    EXPECT_EQ(count(r.out, "Pipe in use, retrying........\n"), 10);
    // The waits start at 20 ms and double: 20 + 40 + ... + 10240 = 20 * 1023 = 20460.
    EXPECT_EQ(count(r.out, "?Waited [20460] millisecs for pipe availability.\n"), 1);
    EXPECT_NE(r.out.find("Corvel is NOT running....Queuing message...\n"), std::string::npos);
    auto msgs = messages();
    ASSERT_EQ(msgs.size(), 1u);
    auto lines = index_lines();
    ASSERT_EQ(lines.size(), 1u);
    expect_index_line(lines[0], msgs[0], "0", "Hello", "ann@x", "Ann,_et_al.", "jane@example.org", "Jane_Doe");
    EXPECT_EQ(slurp(outbox / "folder.uct"), "2\r\n8");
    EXPECT_EQ(client.requests(), std::vector<std::string>{""}); // only the holder was served
}

TEST_F(CorvsendHandOver, PipeThatFreesUpTakesTheMessage)
{
    FakeClient client(pipe_name());
    ASSERT_EQ(client.rc(), NO_ERROR);
    // Two clients: the silent holder first, then corvsend, whose request is therefore requests[1].
    client.serve(2);
    HFILE holder = hold_pipe();
    // The run needs its own thread because it cannot finish in the normal way until this one lets
    // go of the pipe.
    auto run_done = std::async(std::launch::async, [&] { return run(send_args()); });
    // Let go of the pipe once corvsend has found it busy.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool busy_seen = false;
    // wait_for also paces the polling at 5 ms. The loop ends early if the run finishes or 30
    // seconds pass, and busy_seen then stays false.
    while (!busy_seen && std::chrono::steady_clock::now() < until &&
           run_done.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        for (const auto& e : fs::directory_iterator(root))
            if (e.path().extension() == ".out" && slurp(e.path()).find("Pipe in use") != std::string::npos)
                busy_seen = true;
    DosClose(holder);
    RunResult r = run_done.get();
    EXPECT_TRUE(busy_seen);
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex(R"(\?Waited \[(\d+)\] millisecs for pipe availability\.)")))
        << r.out;
    int waited = std::stoi(m[1]);
    int tries = count(r.out, "Pipe in use, retrying........\n");
    // The sum of a doubling series: one try gives 20, two 20 + 40 = 60, three 140. Ten tries would
    // have meant queuing.
    EXPECT_EQ(waited, 20 * ((1 << tries) - 1)); // 20, 60, 140 ...
    EXPECT_LT(tries, 10);
    auto requests = client.requests();
    ASSERT_EQ(requests.size(), 2u);
    auto msgs = messages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(requests[1], "1" + msgs[0].string());
    EXPECT_FALSE(fs::exists(outbox / "folder.bag"));
}
