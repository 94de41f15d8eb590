// A mail store with the program log running and one account whose transport settings the
// tests fill in.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../core/logged_store.h"
#include "core/msgbox.h"
#include "core/utils_str.h"
#include "store/acct.h"
#include "store/message.h"
#include "testbed.h"
#include "format/encode.h"
#include "transport/conn.h"
#include "transport/pop3.h"
#include "transport/transfer_hooks.h"
#include "ui/mainwin.h"
#include "ui/status.h"

// Derived fixtures get an account that is built by hand and not loaded from disk. They must call
// this SetUp before they touch acct and this TearDown after their own clean-up.
class NetTest : public LoggedStoreTest
{
protected:
    AcctRecord* acct = nullptr;

    void SetUp() override
    {
        LoggedStoreTest::SetUp();
        AcctInstallHooks();
        MessageInstallHooks();
        MainWinInstallHooks(); // the status texts the transfers report
        TransportInstallHooks();
        acct = acct_alloc_record();
        ASSERT_NE(acct, nullptr);
        AcctSetDefaults(acct);
        set(&acct->name, "Test Account");
        set(&acct->dir, "test.act");
        set(&acct->mail_store, store.c_str());
        // The same name as in acct->dir, so the account's log and statistics files land where the
        // tests read them.
        std::filesystem::create_directory(store / "test.act");
        std::filesystem::create_directory(store / "test.act" / "transient");
        ConnectionInitAcct(acct);
        // ConnectionInitAcct has to run first, as it sets up the connection data that is looked up
        // here.
        ConnAcct* a = ConnectionAcct(acct);
        a->transient_dir = UtilsStrdup((store / "test.act" / "transient").c_str());
        UtilsBoxSetTestAnswer(-1);
    }

    void TearDown() override
    {
        // The connection data is reached through the account, so it is freed while the account
        // record still exists.
        ConnectionFreeAcct(acct);
        acct_free_record(acct);
        FileDirSetAcctDirFn(nullptr);
        LoggedStoreTest::TearDown();
    }

    // The old string is freed before the new one is copied, so value must not point into the
    // field's own string. The field must hold null or a string from malloc; the record owns the
    // copy.
    static void set(char** field, const char* value)
    {
        std::free(*field);
        *field = UtilsStrdup(value);
    }

    void pop_server(int port, const char* id = "alice", const char* pass = "alicepw")
    {
        set(&acct->pop_recv_serv, "127.0.0.1");
        acct->pop_recv_port = port;
        set(&acct->pop_recv_id, id);
        set(&acct->pop_recv_pass, pass);
    }

    // The login for sending is kept in the pop_send fields, apart from the pop_recv fields that
    // pop_server() fills, so a test can give the two servers different users.
    void smtp_server(int port, const char* id = "alice", const char* pass = "alicepw")
    {
        set(&acct->smtp_send_serv, "127.0.0.1");
        acct->smtp_send_port = port;
        set(&acct->pop_send_id, id);
        set(&acct->pop_send_pass, pass);
        set(&acct->from_email, "alice@mail.test");
    }

    // A POP connection to the account's server with its greeting read (NULL when that fails).
    ConnectionObject* pop_connect()
    {
        ConnectionObject* c = ConnectionAcquire(acct, CONN_PROTO_POP);
        if (PopRecvConnect(c, 0, MainWinSetFetchStatus) != 1)
        {
            ADD_FAILURE() << "no POP greeting";
        }
        return c;
    }

    static void drop(ConnectionObject* c)
    {
        // Closed before it is handed back; c must not be used after the release.
        ConnectionDisconnect(c);
        ConnectionRelease(c);
    }

    static std::string to_b64(const std::string& s)
    {
        // Starts at 0, so a failed encoding gives an empty string.
        unsigned int n = 0;
        char* e = Base64Encode(s.data(), (int)s.size(), nullptr, &n);
        std::string r(e ? e : "", n);
        std::free(e);
        return r;
    }

    static std::string from_b64(const std::string& s)
    {
        unsigned int n = 0;
        char* d = Base64Decode(s.c_str(), -1, nullptr, &n);
        // Built with the decoded length, because the data can hold zero bytes, as a SASL PLAIN
        // response does between its parts.
        std::string r = d ? std::string(d, n) : "";
        std::free(d);
        return r;
    }

    // acctnet.log with its line ends as line feeds.
    std::string neterr_log()
    {
        std::string s = slurp(store / "test.act" / "acctnet.log");
        // remove() only moves the kept characters forward; erase() cuts off what is left at the
        // end.
        s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
        return s;
    }
};

// A test fixture Base (a NetTest) with Dovecot's submission service relaying to an SMTP sink;
// the parameter names the SASL mechanisms. start() starts Dovecot and points the account at it.
template <class Base>
class WithDovecotSubmission : public Base, public ::testing::WithParamInterface<const char*>
{
protected:
    testbed::Dovecot dc;
    testbed::SmtpSink sink;

    void SetUp() override
    {
        Base::SetUp();
        // A skip leaves SetUp at once but TearDown still runs, so there dc and sink are stopped
        // without having been started.
        if (!testbed::DovecotAvailable() || !testbed::SinkAvailable())
            GTEST_SKIP() << "dovecot or python3-aiosmtpd is not installed";
        // The sink runs before any test calls start(), which needs its port for Dovecot's relay.
        ASSERT_TRUE(sink.Start());
    }

    void start(const char* mechanisms, long max_size = 0)
    {
        testbed::DovecotOptions opt;
        opt.mechanisms = mechanisms;
        opt.relay_port = sink.port;
        opt.max_mail_size = max_size;
        ASSERT_TRUE(dc.Start(opt)) << dc.Log();
        // The this-> is required: Base is a template parameter, so its members are not found by
        // plain name.
        this->smtp_server(dc.submission_port);
        this->acct->smtp_auth = 1;
        this->acct->send_auth_insecure = 1;
    }

    void TearDown() override
    {
        // Dovecot goes first because it relays to the sink; both end before the base removes the
        // account.
        dc.Stop();
        sink.Stop();
        Base::TearDown();
    }
};
