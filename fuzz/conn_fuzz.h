// Shared set-up of the fuzz programs of the connection readers: an account in a scratch folder
// with its transient and DropBox folders, and a connection whose server has already sent the input, in
// packets of a size the input chooses, and closed its side.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/msgbox.h"
#include "core/utils_str.h"
#include "fuzz/fuzz_support.h"
#include "platform/pm/pm_dlg.h"
#include "store/acct.h"
#include "store/message.h"
#include "transport/conn.h"

inline void fuzz_check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

// The account's folder: "test.act" in a scratch folder.
inline const std::string& fuzz_account_dir()
{
    static const std::string dir = fuzz_scratch_dir("conn-fuzz", true) + "/test.act";
    return dir;
}

// The account, made once.
inline AcctRecord* fuzz_account()
{
    static AcctRecord* acct = [] {
        const std::string& dir = fuzz_account_dir();
        std::filesystem::create_directories(dir + "/transient");
        std::filesystem::create_directories(dir + "/dropbox");
        PmSetHeadless(TRUE);
        UtilsBoxSetTestAnswer(-1);
        AcctInstallHooks();
        MessageInstallHooks();
        AcctRecord* a = acct_alloc_record();
        AcctSetDefaults(a);
        UtilsStrReplace(&a->name, "Fuzz");
        UtilsStrReplace(&a->dir, dir.c_str());
        UtilsStrReplace(&a->mail_store, std::filesystem::path(dir).parent_path().c_str());
        UtilsStrReplace(&a->dropbox_dir, (dir + "/dropbox").c_str());
        UtilsStrReplace(&a->pop_recv_id, "alice");
        UtilsStrReplace(&a->pop_recv_pass, "alicepw");
        UtilsStrReplace(&a->pop_send_id, "alice");
        UtilsStrReplace(&a->pop_send_pass, "alicepw");
        UtilsStrReplace(&a->smtp_send_serv, "mail.test");
        UtilsStrReplace(&a->from_email, "alice@mail.test");
        a->send_auth_insecure = 1;
        ConnectionInitAcct(a);
        // Kept for the whole run (and reachable from here after the transport's table is gone).
        static ConnAcct* transport = ConnectionAcct(a);
        transport->transient_dir = UtilsStrdup((dir + "/transient").c_str());
        return a;
    }();
    return acct;
}

// Empties the account's folders and its network log between inputs.
inline void fuzz_account_clean()
{
    std::error_code ec;
    for (const char* sub : {"/transient", "/dropbox"})
    {
        std::filesystem::remove_all(fuzz_account_dir() + sub, ec);
        std::filesystem::create_directories(fuzz_account_dir() + sub, ec);
    }
    std::filesystem::remove(fuzz_account_dir() + "/acctnet.log", ec);
}

// The packet size a code gives: 1 to 63 bytes, 0 for 4 KB; never more than 128 packets.
inline size_t fuzz_piece(uint8_t code, size_t size)
{
    size_t piece = code ? code : 4096;
    return std::max(piece, (size + 127) / 128);
}

// A connection of the account for the protocol that reads what the server sent: data in packets
// of piece bytes (each one receive), then the end of its sending (it still takes the commands).
// Inputs of more than 32 KB are cut there.
struct FuzzConnection
{
    ConnectionObject* c = nullptr;
    int server = -1;

    FuzzConnection(int protocol, const uint8_t* data, size_t size, size_t piece)
    {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0)
            std::abort();
        server = sv[1];
        size = std::min<size_t>(size, 32768);
        for (size_t at = 0; at < size; at += piece)
            if (send(server, data + at, std::min(piece, size - at), MSG_DONTWAIT | MSG_NOSIGNAL) < 0)
                break; // the socket is full: the rest is not sent
        shutdown(server, SHUT_WR);
        c = ConnectionAcquire(fuzz_account(), protocol);
        fuzz_check(c != nullptr);
        c->sock = sv[0];
        c->state = CONN_STATE_ESTABLISHED;
        c->timeout_sec = 5;
        c->timeout_usec = 0;
    }
    ~FuzzConnection()
    {
        ConnectionDisconnect(c);
        ConnectionRelease(c);
        close(server);
    }
    FuzzConnection(const FuzzConnection&) = delete;
    FuzzConnection& operator=(const FuzzConnection&) = delete;
};

// What every read leaves in the connection: the last piece of the reply line is the end of its
// whole text, within its bound, and no line end is left in it.
inline void fuzz_check_reply(const ConnectionObject* c)
{
    const char* text = UtilsStrBufData(c->reply_text);
    size_t len = std::strlen(text);
    fuzz_check(c->reply_piece_len >= 0 && c->reply_piece_len <= CONN_READ_MAX);
    fuzz_check(std::strlen(c->reply_line) == (size_t)c->reply_piece_len);
    fuzz_check(len >= (size_t)c->reply_piece_len);
    fuzz_check(std::strcmp(text + len - c->reply_piece_len, c->reply_line) == 0);
    fuzz_check(!std::strchr(text, '\r') && !std::strchr(text, '\n'));
}
