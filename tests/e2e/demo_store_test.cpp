// The demo mail store (tests/demo): the client takes it as a store of its own (no complaint it
// would not make about a store it made itself, nothing rewritten), its indexes are what the
// store's re-index makes of the message files, the same seed makes the same store, and the
// account it points at the test bed's servers fetches from Dovecot and sends to the sink.
#include <set>

#include "core/filedir.h"
#include "core/settings.h"
#include "platform/pm/pm.h"
#include "store/acct.h"
#include "store/acct_load.h"
#include "store/filter.h"
#include "store/folder.h"
#include "store/folder_reindex.h"
#include "tests/demo/demo_store.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/transport/testbed.h"
#include "transport/conn.h"

namespace e2e {
namespace {

using Files = std::map<std::string, std::string>;

// Every file below dir (path relative to it) with its bytes; the log left out.
Files snapshot(const fs::path& dir)
{
    Files out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file() && e.path().filename() != "logfile.log")
            out[fs::relative(e.path(), dir).string()] = slurp(e.path());
    return out;
}

// The warnings, errors and failures of a log, without time stamps, thread numbers and the
// store's own path, so that two stores' complaints compare.
std::set<std::string> complaints(const std::string& log, const fs::path& store)
{
    std::set<std::string> out;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line))
    {
        if (line.size() < 21 || (line[18] != 'W' && line[18] != 'E' && line[18] != 'F'))
            continue;
        std::string text = line.substr(18);
        for (size_t p; (p = text.find(store.string())) != std::string::npos;)
            text.replace(p, store.string().size(), "STORE");
        std::string plain;
        for (size_t i = 0; i < text.size(); i++)
        {
            if (text[i] == '(' && i + 3 < text.size() && std::isdigit((unsigned char)text[i + 1]) &&
                std::isdigit((unsigned char)text[i + 2]) && text[i + 3] == ')')
            {
                plain += "(nn)";
                i += 3;
            }
            else
                plain += text[i];
        }
        out.insert(plain);
    }
    return out;
}

// The folder lines of the generator's output: key, number of messages, path.
struct Listed
{
    std::string key;
    int messages;
    std::string path;
};
std::vector<Listed> listed_folders(const std::string& out)
{
    std::vector<Listed> v;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line))
    {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string x; std::getline(fields, x, '\t');)
            f.push_back(x);
        if (f.size() == 4 && f[0] == "folder")
            v.push_back({f[1], std::stoi(f[2]), f[3]});
    }
    return v;
}

fs::path on_disk(const fs::path& store, std::string path)
{
    std::replace(path.begin(), path.end(), '\\', '/');
    return store / path;
}

class DemoStoreTest : public MailStoreTest
{
protected:
    fs::path demo;

    void SetUp() override
    {
        MailStoreTest::SetUp();
        demo = root / "demo";
    }

    RunResult generate(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv{DEMO_STORE_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(demo.string());
        return corvsend_test::run_program(argv, root, {}, root);
    }

    std::unique_ptr<Client> client_on(const fs::path& s, const std::string& tag)
    {
        return std::make_unique<Client>(s, std::vector<std::string>{}, root / (tag + ".err"));
    }

    // The complaints of a client run on a store the client made itself (empty CORVEL.INI,
    // no account): what a store without address books and aliases always brings.
    std::set<std::string> fresh_store_complaints()
    {
        auto c = client_on(store, "fresh");
        EXPECT_TRUE(c->wait_ready()) << c->log() << c->err();
        EXPECT_EQ(c->close(), 0) << c->err();
        // Read after the close: the address book loader thread may log after "started.".
        return complaints(c->log(), store);
    }
};

// The client started on a demo store loads both accounts and all their folders, complains of
// nothing it does not complain of on a store it made itself, and at its close rewrites no file
// with other bytes (its run counter in CORVEL.INI aside).
TEST_F(DemoStoreTest, ClientTakesTheStoreAsItsOwnAndRewritesNothing)
{
    std::set<std::string> fresh = fresh_store_complaints();
    RunResult r = generate({"--messages", "8", "--count", "Home/Inbox=150", "--count", "Work/Customers/Acme=40"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    std::vector<Listed> folders = listed_folders(r.out);
    ASSERT_EQ(folders.size(), 26u) << r.out;
    for (const Listed& f : folders)
    {
        int want = f.key == "Home/Inbox" ? 150 : f.key == "Work/Customers/Acme" ? 40 : f.key.find("Transient") != std::string::npos ? 0 : 8;
        EXPECT_EQ(f.messages, want) << f.key;
        EXPECT_EQ((int)message_files(on_disk(demo, f.path)).size(), want) << f.key;
        EXPECT_EQ((int)bag_lines(on_disk(demo, f.path) / "folder.bag").size(), want) << f.key;
    }
    Files before = snapshot(demo);

    auto c = client_on(demo, "demo");
    ASSERT_TRUE(c->wait_ready()) << c->log() << c->err();
    EXPECT_EQ(c->close(), 0) << c->err();
    std::string log = c->log();
    EXPECT_NE(log.find("AcctLoadAccounts: [2] Accounts loaded"), std::string::npos) << log;
    EXPECT_NE(log.find("Duplicate IDs [0], Filter conflicts [0]"), std::string::npos) << log;
    for (const std::string& s : complaints(log, demo))
        EXPECT_TRUE(fresh.count(s)) << "new complaint: " << s;

    Files after = snapshot(demo);
    for (const auto& [path, bytes] : before)
    {
        if (path != "CORVEL.INI")
        {
            EXPECT_TRUE(after.count(path) && after[path] == bytes) << path << " changed";
        }
    }
}

// Each store function reading the written store back: every folder holds the messages listed,
// and its folder.bag is byte for byte what a re-index makes of its message files, both one that
// re-reads every listed file and one from the files alone (which gives each folder's own
// status, so that field and the flags may differ there).
TEST_F(DemoStoreTest, IndexesAreWhatTheReindexMakesOfTheMessageFiles)
{
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    DemoStoreOptions o;
    o.messages = 12;
    o.counts = {{"Home/Inbox", 200}, {"Home/Lists/debian-devel", 80}, {"Work/Sent Mail", 40}};
    DemoStoreInfo info;
    std::string error;
    ASSERT_EQ(DemoStoreWrite(demo.string(), o, &info, &error), 1) << error;
    ASSERT_EQ(info.accounts.size(), 2u);
    EXPECT_EQ(info.folders.size(), 26u);

    fs::path old_cwd = fs::current_path();
    fs::current_path(demo);
    FileDirSetKindDir(FDK_MAILSTORE, demo.c_str());
    std::vector<AcctRecord*> accounts;
    std::vector<FolderRecord*> folders;
    std::function<void(FolderRecord*)> collect = [&](FolderRecord* f) {
        for (; f; f = f->next)
        {
            folders.push_back(f);
            collect(f->first_child);
        }
    };
    auto load = [&] {
        for (const std::string& dir : info.accounts)
        {
            accounts.push_back(acct_load_account(dir.c_str()));
            ASSERT_NE(accounts.back(), nullptr) << dir;
            collect(accounts.back()->first_folder);
        }
    };
    auto release = [&] {
        for (AcctRecord* a : accounts)
        {
            ConnectionFreeAcct(a);
            FilterListFree(a);
            acct_free_folders(a);
            acct_free_record(a);
        }
        accounts.clear();
        folders.clear();
    };
    auto bag_of = [&](FolderRecord* f) { return on_disk(demo, f->path) / "folder.bag"; };

    load();
    ASSERT_EQ(folders.size(), info.folders.size());
    std::map<std::string, std::string> written;
    long long total = 0;
    g_global.reindex_extended_1 = g_global.reindex_extended_2 = 1;
    for (FolderRecord* f : folders)
    {
        written[f->path] = slurp(bag_of(f));
        FolderLoadFolderMessages(f);
        total += f->total;
        EXPECT_EQ(f->total, message_files(bag_of(f).parent_path()).size()) << f->path;
        folder_reindex_quiet(f, 1);
        folder_save_folder_messages(f);
        EXPECT_EQ(slurp(bag_of(f)), written[f->path]) << f->path << ": a re-index of every file differs";
    }
    g_global.reindex_extended_1 = g_global.reindex_extended_2 = 0;
    EXPECT_EQ(total, info.messages);
    release();

    for (const auto& [path, bag] : written)
        fs::remove(on_disk(demo, path) / "folder.bag");
    load();
    for (FolderRecord* f : folders)
    {
        FolderLoadFolderMessages(f);
        folder_reindex_quiet(f, 1);
        folder_save_folder_messages(f);
        auto by_file = [](const std::string& bag_text) {
            std::map<std::string, std::vector<std::string>> m;
            std::istringstream in(bag_text);
            for (std::string l; std::getline(in, l);)
            {
                if (!l.empty() && l.back() == '\r')
                    l.pop_back();
                std::vector<std::string> fields = bag_fields(l);
                if (fields.size() == 16)
                {
                    fields[0] = fields[13] = "";
                    m[fields[10]] = fields;
                }
            }
            return m;
        };
        EXPECT_EQ(by_file(slurp(bag_of(f))), by_file(written[f->path])) << f->path
                                                                         << ": a re-index from the files alone differs";
    }
    release();
    fs::current_path(old_cwd);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}

// The same seed makes the same store byte for byte; another count for one folder changes only
// that folder, another seed the messages.
TEST_F(DemoStoreTest, SameSeedMakesTheSameStore)
{
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    DemoStoreOptions o;
    o.seed = 7;
    o.messages = 6;
    auto make = [&](const char* name, const DemoStoreOptions& opt) {
        std::string error;
        EXPECT_EQ(DemoStoreWrite((root / name).string(), opt, nullptr, &error), 1) << error;
        return snapshot(root / name);
    };
    Files a = make("a", o), b = make("b", o);
    EXPECT_GT(a.size(), 150u);
    EXPECT_TRUE(a == b) << "two stores of seed 7 differ";

    DemoStoreOptions more = o;
    more.counts["Home/Family"] = 20;
    Files c = make("c", more);
    for (const auto& [path, bytes] : a)
    {
        if (path.rfind("Home00.act/Family00.fld/", 0) != 0)
        {
            EXPECT_TRUE(c.count(path) && c[path] == bytes) << path << " changed with the count of Home/Family";
        }
    }
    EXPECT_NE(c["Home00.act/Family00.fld/folder.bag"], a["Home00.act/Family00.fld/folder.bag"]);

    DemoStoreOptions other = o;
    other.seed = 8;
    Files d = make("d", other);
    EXPECT_NE(d["Home00.act/inbox.fld/folder.bag"], a["Home00.act/inbox.fld/folder.bag"]);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}

// The generator never writes into a mail store that exists, and refuses what it cannot make.
TEST_F(DemoStoreTest, RefusesAnExistingStoreAndWrongRequests)
{
    fs::create_directories(demo);
    spill(demo / "corvel.ini", "");
    struct Case
    {
        std::vector<std::string> args;
        int code;
        const char* says;
    } cases[] = {
        {{}, 1, "holds a mail store already"},
        {{"--count", "Home/Nowhere=3"}, 1, "there is no folder Home/Nowhere"},
        {{"--pop3", "127.0.0.1:110"}, 1, "a server log-on needs a user name"},
        {{"--pop3", "localhost"}, 2, "--pop3 takes HOST:PORT"},
        {{"--messages", "-1"}, 2, "--messages takes a number"},
        {{"--colour"}, 2, "unknown option --colour"},
    };
    for (const Case& c : cases)
    {
        RunResult r = generate(c.args);
        EXPECT_EQ(r.code, c.code) << c.says << "\n" << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    Files left = snapshot(demo);
    EXPECT_EQ(left.size(), 1u) << "the folder was written to";
}

// The first account pointed at the test bed's Dovecot with a log-on: the password is stored
// protected, and the client started on the store fetches the server's messages into the Inbox.
TEST_F(DemoStoreTest, AccountFetchesFromTheTestBedsDovecot)
{
    if (!testbed::DovecotAvailable())
        GTEST_SKIP() << "dovecot is not installed";
    testbed::Dovecot dc;
    testbed::DovecotOptions dopt;
    dopt.submission = false;
    ASSERT_TRUE(dc.Start(dopt)) << dc.Log();
    const char* subjects[] = {"First from the server", "Second from the server", "Third from the server"};
    for (const char* s : subjects)
        ASSERT_TRUE(dc.AddMessage("alice", std::string("From: Bob <bob@example.net>\r\nTo: alice@example.org\r\n"
                                                       "Subject: ") +
                                               s + "\r\nDate: Mon, 01 Jan 2024 10:00:00 +0000\r\n\r\nHello.\r\n"));
    spill(root / "pass", "alicepw\n");
    RunResult r = generate({"--messages", "4", "--pop3", "127.0.0.1:" + std::to_string(dc.pop3_port), "--user", "alice",
                            "--password-file", (root / "pass").string(), "--start-fetch"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    fs::path ini = demo / "Home00.act" / "acct.ini";
    EXPECT_EQ(slurp(ini).find("alicepw"), std::string::npos) << "the password is stored in the clear";

    auto c = client_on(demo, "fetch");
    ASSERT_TRUE(c->wait_ready()) << c->log() << c->err();
    ASSERT_TRUE(c->wait_log("): acct [Home] exit", 90)) << c->log();
    EXPECT_EQ(c->close(), 0) << c->err();
    std::vector<std::string> lines = bag_lines(demo / "Home00.act" / "inbox.fld" / "folder.bag");
    EXPECT_EQ(lines.size(), 7u);
    for (const char* s : subjects)
    {
        bool found = false;
        for (const std::string& l : lines)
            found = found || bag_text(bag_fields(l)[4]) == s;
        EXPECT_TRUE(found) << s << " was not fetched";
    }
}

// The first account pointed at an SMTP server and set to send at start: the client sends the
// Outbox's queued messages, each from the account to its recipients, and keeps them in Sent Mail.
TEST_F(DemoStoreTest, AccountSendsItsQueuedMessagesToTheSink)
{
    testbed::SmtpSink sink;
    if (!sink.Start())
        GTEST_SKIP() << "SMTP sink not available";
    RunResult r = generate({"--messages", "2", "--count", "Home/Outbox=3", "--smtp",
                            "127.0.0.1:" + std::to_string(sink.port), "--start-send"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    fs::path outbox = demo / "Home00.act" / "outbox.fld";
    std::set<std::string> queued;
    for (const std::string& l : bag_lines(outbox / "folder.bag"))
        queued.insert(bag_text(bag_fields(l)[4]));
    ASSERT_EQ(queued.size(), 3u);

    auto c = client_on(demo, "send");
    std::vector<testbed::SmtpSink::Message> got = sink.Messages(3, 60000);
    ASSERT_EQ(got.size(), 3u) << c->log();
    ASSERT_TRUE(eventually([&] { return bag_lines(outbox / "folder.bag").empty(); })) << c->log();
    EXPECT_EQ(c->close(), 0) << c->err();
    for (const auto& m : got)
    {
        EXPECT_NE(m.from.find("jane.doe@example.org"), std::string::npos) << m.from;
        EXPECT_FALSE(m.rcpts.empty());
    }
    EXPECT_EQ(bag_lines(demo / "Home00.act" / "sent.fld" / "folder.bag").size(), 2u + 3u);
}

// -send-queued: a batch run that sends the Outbox of every account whose STARTSEND is on to the
// sink and then ends by itself; the account without STARTSEND keeps its Outbox.
TEST_F(DemoStoreTest, SendQueuedSendsTheOutboxAndEnds)
{
    testbed::SmtpSink sink;
    if (!sink.Start())
        GTEST_SKIP() << "SMTP sink not available";
    RunResult r = generate({"--messages", "2", "--count", "Home/Outbox=3", "--count", "Work/Outbox=2", "--smtp",
                            "127.0.0.1:" + std::to_string(sink.port), "--start-send"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    fs::path outbox = demo / "Home00.act" / "outbox.fld";
    ASSERT_EQ(bag_lines(outbox / "folder.bag").size(), 3u);
    fs::path work_outbox;
    for (const Listed& f : listed_folders(r.out))
        if (f.key == "Work/Outbox")
            work_outbox = on_disk(demo, f.path);
    ASSERT_FALSE(work_outbox.empty()) << r.out;

    auto c = std::make_unique<Client>(demo, std::vector<std::string>{"-send-queued"}, root / "queued.err");
    ASSERT_TRUE(c->started());
    EXPECT_EQ(c->wait(120), 0) << "the batch run did not end\n" << c->log() << c->err();
    EXPECT_EQ(sink.Messages(3, 10000).size(), 3u) << c->log();
    EXPECT_TRUE(bag_lines(outbox / "folder.bag").empty()) << c->log();
    EXPECT_EQ(bag_lines(demo / "Home00.act" / "sent.fld" / "folder.bag").size(), 2u + 3u);
    EXPECT_EQ(bag_lines(work_outbox / "folder.bag").size(), 2u);
}

} // namespace
} // namespace e2e
