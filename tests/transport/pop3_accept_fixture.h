// An account with its folder tree (receiving folder, Inbox ...) on disk for fetch tests that
// file through receive processing, with helpers that read what the Inbox holds and a check
// that no password reached the mail store or its logs.
#pragma once

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../store/receive_index.h"
#include "net_fixture.h"
#include "store/acct.h"
#include "store/acct_load.h"
#include "store/folder.h"
#include "store/message.h"
#include "testbed.h"
#include "transport/pop3.h"

class FiledFetchTest : public NetTest
{
protected:
    std::filesystem::path dropbox, inbox;
    std::vector<std::string> secrets;

    void SetUp() override
    {
        NetTest::SetUp();
        if (HasFatalFailure())
            return;
        FileDirSetKindDir(FDK_MAILSTORE, store.c_str());
        std::filesystem::create_directories(store / "temp");
        FileDirSetKindDir(FDK_TEMP, (store / "temp").c_str());
        g_folder_next_id = 100;
        FolderLoadAccountFolders(acct);
        FolderCreateSpecialFolders(acct);
        ASSERT_TRUE(acct->inbox && acct->dropbox);
        dropbox = store / "test.act" / "dropbox";
        inbox = store / "test.act" / "inbox.fld";
        std::filesystem::create_directories(dropbox);
        set(&acct->dropbox_dir, "test.act\\dropbox");
    }

    void TearDown() override
    {
        // Every password a test used: nowhere in the mail store (logs included).
        for (const std::string& s : secrets)
            EXPECT_EQ(testbed::FilesContaining(store.string(), s), std::vector<std::string>{}) << "secret " << s;
        AcctFreeServerSnapList();
        acct_free_folders(acct);
        NetTest::TearDown();
    }

    void AcctFreeServerSnapList()
    {
        for (ServerSnapEntry* e = acct->kept_list; e;)
        {
            ServerSnapEntry* next = e->next;
            PopSnapEntryFree(e);
            e = next;
        }
        acct->kept_list = nullptr;
    }

    // The "*.msg" files of a directory by name, with their contents.
    static std::map<std::string, std::string> messages_in(const std::filesystem::path& dir)
    {
        std::map<std::string, std::string> out;
        std::error_code ec;
        for (auto& e : std::filesystem::directory_iterator(dir, ec))
            if (e.path().extension() == ".msg")
                out[e.path().filename().string()] = slurp(e.path());
        return out;
    }

    int inbox_records() const
    {
        int n = 0;
        for (MessageRecord* m = acct->inbox->first_msg; m && m != acct->inbox->sentinel; m = m->next)
            n++;
        return n;
    }

    // The Inbox as the test sees it: every message file has exactly one index line and one
    // record. The contents, sorted.
    std::vector<std::string> inbox_contents()
    {
        auto files = messages_in(inbox);
        std::vector<std::string> names = receive_index_names(acct, "test.act\\inbox.fld");
        std::set<std::string> listed(names.begin(), names.end());
        EXPECT_EQ(listed.size(), names.size()) << "an index line twice";
        std::set<std::string> on_disk;
        for (auto& f : files)
            on_disk.insert(f.first);
        EXPECT_EQ(listed, on_disk);
        EXPECT_EQ(inbox_records(), (int)files.size());
        std::vector<std::string> out;
        for (auto& f : files)
            out.push_back(f.second);
        std::sort(out.begin(), out.end());
        return out;
    }
};
