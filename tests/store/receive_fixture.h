// A receiving account (its folder tree on disk, the receiving folder's directory) for receive
// processing tests: fetched files, a stand-in classifier, a REXX receive exit (regina) and
// readers of what the folders hold.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "address/addrbook.h"
#include "core/ipc.h"
#include "core/msgbox.h"
#include "receive_index.h"
#include "store/classify.h"
#include "store/folder_ops.h"
#include "store/message_list.h"
#include "store/message_move.h"
#include "store_fixture.h"
#include "transport/pop3.h"

namespace fs = std::filesystem;

// A fetched message (CR LF lines) with the given subject, sender and extra header lines.
inline std::string incoming(const std::string& subject, const std::string& from = "Ann <ann@example.org>",
                            const std::string& extra = "")
{
    return "From: " + from + "\r\nTo: bob@example.org\r\nSubject: " + subject +
           "\r\nDate: Tue, 1 Dec 2026 10:00:00 +0000\r\nMessage-ID: <" + std::to_string(std::hash<std::string>{}(subject)) +
           "@example.org>\r\n" + extra + "\r\nBody of the message.\r\n";
}

class ReceiveTest : public StoreTest
{
protected:
    AcctRecord* acct = nullptr;
    fs::path dropbox, inbox, marker;

    void SetUp() override
    {
        StoreTest::SetUp();
        FileDirSetKindDir(FDK_MAILSTORE, store.c_str());
        fs::create_directories(store / "temp");
        FileDirSetKindDir(FDK_TEMP, (store / "temp").c_str());
        fs::create_directories(store / "tools" / "groups");
        FileDirSetKindDir(FDK_TOOLS, (store / "tools").c_str());
        FileDirSetKindDir(FDK_GROUPS, (store / "tools" / "groups").c_str());
        UtilsBoxSetTestAnswer(1);
        ClassifyResetTest();
        acct = make_account("r.act", "Receiver");
        FolderLoadAccountFolders(acct);
        FolderCreateSpecialFolders(acct);
        ASSERT_TRUE(acct->inbox && acct->dropbox && acct->trash);
        dropbox = store / "r.act" / "dropbox";
        inbox = store / "r.act" / "inbox.fld";
        fs::create_directories(dropbox);
        marker = store / "marker.txt";
    }

    void TearDown() override
    {
        message_ipc_termq_close();
        AddrClose();
        ClassifyResetTest();
        UtilsBoxSetTestAnswer(-1);
        for (int kind = FDK_EXE; kind <= FDK_ICONS; kind++)
            FileDirSetKindDir(kind, nullptr);
        StoreTest::TearDown();
    }

    // A fetched file in the receiving folder's directory (its path as the fetch passes it).
    std::string drop(const std::string& text)
    {
        char* p = FileDirUniqueFile("r.act/dropbox", "msg");
        FileDirConvertSlashes(p, '/', nullptr);
        std::string path = p;
        std::free(p);
        spill(path, text);
        return path;
    }

    static std::set<std::string> msg_files(const fs::path& dir)
    {
        std::set<std::string> out;
        for (auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".msg")
                out.insert(e.path().filename().string());
        return out;
    }

    // File names the index on disk of the folder in directory dir lists.
    std::set<std::string> index_names(const fs::path& dir)
    {
        std::string rel = fs::relative(dir, store).string();
        std::replace(rel.begin(), rel.end(), '/', '\\');
        std::vector<std::string> names = receive_index_names(acct, rel.c_str());
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size()) << "an index line twice";
        return std::set<std::string>(names.begin(), names.end());
    }

    static int count(const FolderRecord* f)
    {
        int n = 0;
        for (MessageRecord* m = f->first_msg; m && m != f->sentinel; m = m->next)
            n++;
        return n;
    }

    // A stand-in classifier that marks the file and exits with code (0 spam, 1 good, 2 unsure).
    void classifier(int code)
    {
        fs::create_directories(store / "bin");
        spill(store / "bin" / "bogofilter",
              "#!/bin/sh\nin=''; out=''\nwhile [ $# -gt 0 ]; do\n  case \"$1\" in -I) in=\"$2\";; -O) out=\"$2\";; esac\n"
              "  shift\ndone\n[ -n \"$out\" ] || exit 0\necho run >> '" +
                  marker.string() + "'\n{ printf 'X-Bogosity: Test\\r\\n'; cat \"$in\"; } > \"$out\"\nexit " +
                  std::to_string(code) + "\n");
        spill(store / "bin" / "bogoutil", "#!/bin/sh\nexit 0\n");
        fs::permissions(store / "bin" / "bogofilter", fs::perms::owner_all);
        fs::permissions(store / "bin" / "bogoutil", fs::perms::owner_all);
        fs::create_directories(store / "spam-db");
        spill(store / "spam-db" / "wordlist.db", "x");
        UtilsStrReplace(&acct->bogo_prog, (store / "bin" / "bogofilter").c_str());
        UtilsStrReplace(&acct->bogo_db, (store / "spam-db").c_str());
        acct->bogo_enable = 1;
    }

    // A REXX receive exit (regina) with the given body after "parse arg file".
    void rexx_exit(const std::string& body)
    {
        fs::path script = store / "recv exit.cmd";
        spill(script, "/* REXX */\nparse arg file\n" + body + "\nexit 0\n");
        UtilsStrReplace(&acct->rexx_recv, script.c_str());
        acct->recv_exit = 1;
        ASSERT_EQ(message_ipc_termq_create(), NO_ERROR);
    }
};

