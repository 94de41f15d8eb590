// A mail store folder as the current directory (AcctIniTest), with an anchor block, a message
// queue, a main client window holding the folder tree (100) and message list (200) containers,
// the program's icons and the store's hooks installed.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "acct_ini_fixture.h"
#include "core/cnrrec.h"
#include "core/icons.h"
#include "core/utils_str.h"
#include "core/filedir.h"
#include "format/header.h"
#include "store/acct_load.h"
#include <cstring>
#include <algorithm>
#include "platform/dos/dos.h"
#include "platform/pm/pm.h"
#include "store/acct.h"
#include "store/folder.h"
#include "store/message.h"
#include "tests/platform/pm_tree_check.h"
#include "transport/transfer_hooks.h"
#include "ui/mainwin.h"

inline MRESULT EXPENTRY store_test_client_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

class StoreTest : public AcctIniTest
{
protected:
    HAB hab = 0;
    HMQ hmq = 0;
    HWND client = 0, tree = 0, list = 0;
    std::vector<AcctRecord*> accounts;
    pmtest::WindowTreeGuard window_tree;

    void SetUp() override
    {
        AcctIniTest::SetUp();
        setenv("CORVEL_RESOURCE_DIR", CORVEL_SOURCE_DIR "/resources", 1);
        window_tree.start();
        hab = WinInitialize(0);
        hmq = WinCreateMsgQueue(hab, 0);
        ASSERT_NE(hmq, 0u);
        WinRegisterClass(hab, "StoreTestClient", store_test_client_proc, 0, 0);
        client = WinCreateWindow(HWND_DESKTOP, "StoreTestClient", "", 0, 0, 0, 800, 600, 0, HWND_TOP, 1, nullptr,
                                 nullptr);
        ASSERT_TRUE(client);
        tree = WinCreateWindow(client, WC_CONTAINER, "", CCS_MINIICONS, 0, 0, 200, 600, client, HWND_TOP,
                               UTILS_CNR_FOLDERS, nullptr, nullptr);
        list = WinCreateWindow(client, WC_CONTAINER, "", CCS_EXTENDSEL | CCS_MINIRECORDCORE, 200, 0, 600, 600, client,
                               HWND_TOP, UTILS_CNR_MESSAGES, nullptr, nullptr);
        ASSERT_TRUE(tree && list);
        UtilsSetMainWindow(0, client, nullptr);
        IconsInit();
        AcctInstallHooks();
        MessageInstallHooks();
        MainWinInstallHooks();
        TransportInstallHooks();
        g_folder_next_id = 100;
        g_folder_current = nullptr;
    }

    void TearDown() override
    {
        window_tree.expect_consistent("the end of the test");
        for (AcctRecord* a : accounts)
            free_account(a);
        accounts.clear();
        UtilsSetMainWindow(0, 0, nullptr);
        WinDestroyWindow(client);
        IconsClose();
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
        window_tree.expect_no_leaks();
        unsetenv("CORVEL_RESOURCE_DIR");
        AcctIniTest::TearDown();
    }

    // Runs fn(arg) on a thread of its own, as the client starts it, and serves this thread's
    // windows (the containers) until it has ended.
    void run_thread(void (*fn)(void*), void* arg)
    {
        std::atomic<bool> done{false};
        std::thread t([&] {
            fn(arg);
            done = true;
        });
        serve_until([&] { return done.load(); });
        t.join();
    }

    // Serves this thread's windows until done() holds.
    template <class Done>
    void serve_until(Done done)
    {
        while (!done())
        {
            QMSG q;
            while (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE))
                WinDispatchMsg(hab, &q);
            DosSleep(5);
        }
    }

    static void free_account(AcctRecord* a)
    {
        acct_free_folders(a);
        acct_free_record(a);
    }

    // A new account record with defaults for directory dir (created on disk).
    AcctRecord* make_account(const char* dir, const char* name = "Test")
    {
        AcctRecord* a = acct_alloc_record();
        AcctSetDefaults(a);
        UtilsStrReplace(&a->dir, dir);
        UtilsStrReplace(&a->name, name);
        std::filesystem::create_directories(store / dir);
        // In the folder tree, as the account loader puts it there.
        if (!a->heap_record)
            UtilsRecordInsert(tree, &a->core, nullptr, nullptr, 1, 1, 2);
        accounts.push_back(a);
        return a;
    }

    // A stand-alone folder record (heap) on directory path with a loaded, empty index.
    FolderRecord* make_folder(AcctRecord* acct, const std::string& path, int id = 100)
    {
        std::string fs_path = path;
        std::replace(fs_path.begin(), fs_path.end(), '\\', '/');
        std::filesystem::create_directories(store / fs_path);
        FolderRecord* f = folder_create(acct, nullptr, "F", 0, 0);
        UtilsStrReplace(&f->path, path.c_str());
        UtilsStrReplace(&f->dir_name, std::filesystem::path(fs_path).filename().c_str());
        f->id = id;
        f->temporary = 0;
        f->suppress = 0;
        return f;
    }

    static std::string lines_crlf(const std::string& s)
    {
        std::string out;
        for (char c : s)
        {
            if (c == '\n')
                out += '\r';
            out += c;
        }
        return out;
    }
};
