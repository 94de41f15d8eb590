// The single-instance lock file mua.mtx, across processes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "../platform/ipc_tool_run.h"
#include "core/ipc.h"
#include "core_fixture.h"

namespace fs = std::filesystem;

class IpcLockTest : public MailStoreTest
{
protected:
    void TearDown() override
    {
        message_ipc_mutex_file_close();
        MailStoreTest::TearDown();
    }
};

TEST_F(IpcLockTest, HolderExcludesSecondProcessAndKeepsItsFile)
{
    IpcTool holder("ipc_lock_holder", {store.string()}, true);
    ASSERT_TRUE(holder.started());
    ASSERT_EQ(holder.line(), "0");
    ASSERT_TRUE(fs::exists(store / "mua.mtx"));
    EXPECT_EQ(message_ipc_mutex_file_owner(), holder.pid());

    // A second start: refused with 2, and neither the refused open nor a close removes the
    // running instance's file.
    EXPECT_EQ(message_ipc_mutex_file_open(), 2);
    message_ipc_mutex_file_close();
    EXPECT_TRUE(fs::exists(store / "mua.mtx"));
    EXPECT_EQ(message_ipc_mutex_file_open(), 2);
    EXPECT_EQ(message_ipc_mutex_file_owner(), holder.pid());

    // Once the holder has ended, the lock is ours; a second open in this process is refused too.
    holder.close_input();
    EXPECT_EQ(holder.wait(), 0);
    EXPECT_FALSE(fs::exists(store / "mua.mtx"));
    ASSERT_EQ(message_ipc_mutex_file_open(), 0);
    EXPECT_EQ(message_ipc_mutex_file_owner(), (int)getpid());
    EXPECT_EQ(message_ipc_mutex_file_open(), 2);
    IpcTool late("ipc_lock_holder", {store.string()});
    EXPECT_EQ(late.line(), "2");
    EXPECT_EQ(late.wait(), 3);
    message_ipc_mutex_file_close();
    EXPECT_FALSE(fs::exists(store / "mua.mtx"));
    EXPECT_EQ(message_ipc_mutex_file_owner(), 0);
}

TEST_F(IpcLockTest, CrashedHolderLeavesNoLock)
{
    {
        IpcTool holder("ipc_lock_holder", {store.string()}, true);
        ASSERT_EQ(holder.line(), "0");
        EXPECT_EQ(holder.kill_and_wait(), 128 + SIGKILL);
    }
    ASSERT_TRUE(fs::exists(store / "mua.mtx")); // left behind, but nobody holds it
    EXPECT_EQ(message_ipc_mutex_file_owner(), 0);
    EXPECT_EQ(message_ipc_mutex_file_open(), 0);
    EXPECT_EQ(message_ipc_mutex_file_owner(), (int)getpid());
}

TEST_F(IpcLockTest, MailStoresLockApart)
{
    fs::create_directory(store / "other");
    IpcTool holder("ipc_lock_holder", {(store / "other").string()}, true);
    ASSERT_EQ(holder.line(), "0");
    EXPECT_EQ(message_ipc_mutex_file_owner(), 0);
    EXPECT_EQ(message_ipc_mutex_file_open(), 0);
}
