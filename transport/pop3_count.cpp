// The message count on the server: a thread that logs on to the account's POP3 server and
// tells the user how many messages wait there.
#include "transport/pop3.h"

#include <cstdio>
#include <cstring>

#include "core/log.h"
#include "core/msgbox.h"
#include "platform/dos/dos.h"
#include "platform/pm/pm.h"
#include "store/acct.h"
#include "transport/tunnel.h"

namespace {

const char* acct_name(const AcctRecord* acct)
{
    return acct && acct->name ? acct->name : "";
}

} // namespace

// With leave, first is the number of the first new message, so 10 messages with first 8 give 10 -
// 8 + 1 = 3, "There are 3 new messages of 10"; first equal to count + 1 gives 0 new. Singular
// wording is chosen for exactly 1, so 0 reads as "are 0 new messages".
void pop_count_text(char* buf, size_t size, const AcctRecord* acct, int leave, int count, int first)
{
    if (!buf || !size)
        return;
    char text[80];
    const char* server = acct && acct->pop_recv_serv ? acct->pop_recv_serv : "";
    if (leave)
    {
        int fresh = count - first + 1;
        std::snprintf(text, sizeof text, "There %s %d new message%s of %d on [%s]:[%s]", fresh == 1 ? "is" : "are",
                      fresh, fresh == 1 ? "" : "s", count, acct_name(acct), server);
    }
    else
        std::snprintf(text, sizeof text, "There %s currently %d message%s on [%s]:[%s]", count == 1 ? "is" : "are",
                      count, count == 1 ? "" : "s", acct_name(acct), server);
    std::snprintf(buf, size, "%s", text);
}

// Owns the request from here on and deletes it at the end; the account is only borrowed and must
// outlive the thread.
void pop_show_count(void* arg)
{
    auto* req = static_cast<PopCountRequest*>(arg);
    if (!req)
        return;
    // A thread needs its own anchor block and message queue before it can show a PM window such as
    // the result box.
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    AcctRecord* acct = req->acct;
    auto show = [req](const char* text) {
        if (req->status)
            req->status(text, req->acct);
    };
    // Copied before the first status text goes out, since the texts of this query may overwrite
    // the account's fetch status.
    char kept[257];
    std::snprintf(kept, sizeof kept, "%s", acct->fetch_status);
    // Stays empty on every failure path, which is how the box at the end tells failure from a
    // count.
    char result[80] = "";
    ConnectionObject* conn = ConnectionAcquire(acct, CONN_PROTO_POP);
    if (!conn)
    {
        log_vwrite(1, 5, "pop_show_count: acct [%s] - Unable to acquire a connection.", acct_name(acct));
        show(" Internal failure");
    }
    else
    {
        // A secure account whose tunnel is gone would send its log-on to the server in the clear.
        if (!SecuritySessionCheck(acct->pop_use_secure) || !PopRecvConnect(conn, req->window, req->status))
            show(" Connection failed");
        else
        {
            show(" Logging on...");
            if (!pop_capabilities(conn, req->window))
                show(" Logon failed");
            else
            {
                show(" Getting number of messages...");
                int n = PopRecvGetNumMess(conn, req->window);
                int first = 0;
                // An empty mailbox needs no search: first 1 with count 0 yields 0 - 1 + 1 = 0 new
                // messages, and still passes the first > 0 test below.
                if (acct->leave && n >= 0)
                    first = n == 0 ? 1 : pop_compute_first(conn, req->window, n);
                PopRecvLogoff(conn, req->window);
                show(" Message count received");
                // A failed STAT or first-new search has no count to tell: the box then says
                // the connection failed.
                if (n >= 0 && (!acct->leave || first > 0))
                    pop_count_text(result, sizeof result, acct, acct->leave, n, first);
            }
        }
        // Puts back the earlier status if it contains "Last", else shows idle.
        show(std::strstr(kept, "Last") ? kept : " Fetch status: Idle");
        ConnectionDisconnect(conn);
        ConnectionRelease(conn);
    }
    UtilsInfoBox("Message Count", *result ? result : "Connection failure. See the Account Error Log for details.");
    delete req;
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}

int PopShowCountStartThread(HWND window, AcctRecord* acct, StatusCallback status)
{
    if (!acct)
        return 0;
    auto* req = new PopCountRequest{window, acct, status};
    // Once the thread has started, req belongs to it and may already be deleted, so only the
    // failure branch may touch it.
    int tid = PlatBeginThread(pop_show_count, 32 * 1024, req);
    if (tid <= 0)
    {
        log_vwrite(1, 5, "PopShowCountStartThread: acct [%s] - thread not started [%d]", acct_name(acct), tid);
        delete req;
        return 0;
    }
    return tid;
}
