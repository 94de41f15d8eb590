/*
 * Exercises shared memory blocks within one process and between processes, through allocation,
 * lookup by name and release. The tests share one block name, and the fixture works out the path
 * of the file behind it. Whether that file exists shows whether the block is still alive, so most
 * tests end by checking that it is gone. Helper processes play the other side and report their
 * results as lines of text.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>

#include "ipc_tool_run.h"
#include "platform/dos/dos.h"

namespace {

const char kBlock[] = "\\SHAREMEM\\crvtest\\block";
const ULONG kRW = PAG_READ | PAG_WRITE | PAG_COMMIT;

bool all_zero(const void* p, size_t n)
{
    const unsigned char* c = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; i++)
        if (c[i])
            return false;
    return true;
}

class ShmemTest : public ::testing::Test
{
protected:
    // Members are built in declaration order, so this must stay above the path computed from the
    // runtime location.
    IpcRuntimeDir dir;
    std::string file = PlatRuntimePath("shm", kBlock);
};

} // namespace

TEST_F(ShmemTest, NamesAndArgumentsAreChecked)
{
    void* p = nullptr;
    for (const char* bad : {"", "block", "\\SHAREMEM", "\\SHAREMEM\\", "\\SHAREMEMX\\a", "\\PIPE\\a"})
    {
        SCOPED_TRACE(bad);
        EXPECT_EQ(DosAllocSharedMem(&p, bad, 4096, kRW), ERROR_INVALID_NAME);
        EXPECT_EQ(DosGetNamedSharedMem(&p, bad, PAG_READ), ERROR_INVALID_NAME);
    }
    // Lookup needs a name, whereas allocation takes null as a request for an unnamed block.
    EXPECT_EQ(DosGetNamedSharedMem(&p, nullptr, PAG_READ), ERROR_INVALID_NAME);
    EXPECT_EQ(DosAllocSharedMem(nullptr, kBlock, 4096, kRW), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosAllocSharedMem(&p, kBlock, 0, kRW), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosAllocSharedMem(&p, kBlock, 4096, PAG_COMMIT), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosGetNamedSharedMem(&p, kBlock, 0), ERROR_INVALID_PARAMETER);
    // The arguments are valid here, so the call gets as far as the lookup. Finding nothing also
    // shows that the refused allocations above left no block behind.
    EXPECT_EQ(DosGetNamedSharedMem(&p, kBlock, PAG_READ), ERROR_FILE_NOT_FOUND);
    int local;
    EXPECT_EQ(DosFreeMem(&local), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosFreeMem(nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(ShmemTest, NamedBlockIsOneForTheProcessAndGoesWithItsLastHolder)
{
    void* a;
    ASSERT_EQ(DosAllocSharedMem(&a, kBlock, 100, kRW), NO_ERROR);
    long page = sysconf(_SC_PAGESIZE);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, page); // rounded up to the page
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(all_zero(a, (size_t)page));
    // The last byte of the page lies far beyond the 100 bytes asked for; with 4096-byte pages it
    // is index 4095. Writing it shows that the rounded-up size is usable.
    static_cast<char*>(a)[page - 1] = 'z';
    std::strcpy(static_cast<char*>(a), "hello");

    void* again;
    EXPECT_EQ(DosAllocSharedMem(&again, kBlock, 100, kRW), ERROR_ALREADY_EXISTS);
    void* b;
    // Slashes and letter case differ from the name used to create the block, yet both spellings
    // must reach the same one.
    ASSERT_EQ(DosGetNamedSharedMem(&b, "/sharemem/CRVTEST/Block", PAG_READ | PAG_WRITE), NO_ERROR);
    EXPECT_EQ(b, a);
    // Allocation and lookup each count as one hold on the same address, so it takes two frees to
    // release the block and a third is refused.
    EXPECT_EQ(DosFreeMem(a), NO_ERROR);
    EXPECT_STREQ(static_cast<char*>(b), "hello"); // still held once
    EXPECT_EQ(DosFreeMem(b), NO_ERROR);
    EXPECT_NE(access(file.c_str(), F_OK), 0);
    EXPECT_EQ(DosFreeMem(b), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosGetNamedSharedMem(&b, kBlock, PAG_READ), ERROR_FILE_NOT_FOUND);

    // Unnamed blocks are the process's own.
    void* u;
    ASSERT_EQ(DosAllocSharedMem(&u, nullptr, 10, kRW), NO_ERROR);
    std::memset(u, 1, (size_t)page);
    EXPECT_EQ(DosFreeMem(u), NO_ERROR);
}

TEST_F(ShmemTest, AnotherProcessReadsAndWritesTheBlock)
{
    IpcTool early("shmem_peer", {"get", kBlock});
    EXPECT_EQ(early.rest(), "rc=" + std::to_string(ERROR_FILE_NOT_FOUND) + "\n");
    early.wait();

    void* a;
    ASSERT_EQ(DosAllocSharedMem(&a, kBlock, 4096, kRW), NO_ERROR);
    std::strcpy(static_cast<char*>(a), "ping");
    IpcTool peer("shmem_peer", {"get", "\\sharemem\\CRVTEST\\BLOCK"});
    EXPECT_EQ(peer.rest(), "saw=ping\n");
    EXPECT_EQ(peer.wait(), 0);
    // The peer's answer at offset 1024 leaves the greeting at the start intact and shows that its
    // writes arrive in this mapping.
    EXPECT_STREQ(static_cast<char*>(a) + 1024, "pong");

    // The peer's end leaves the block to its creator.
    void* b;
    ASSERT_EQ(DosGetNamedSharedMem(&b, kBlock, PAG_READ), NO_ERROR);
    EXPECT_EQ(DosFreeMem(b), NO_ERROR);
    EXPECT_EQ(DosFreeMem(a), NO_ERROR);
    EXPECT_NE(access(file.c_str(), F_OK), 0);
}

TEST_F(ShmemTest, OnlyOneOfSeveralProcessesCreatesTheBlock)
{
    std::vector<std::unique_ptr<IpcTool>> peers;
    // All six are started before any reply is read, so their allocations can overlap.
    for (int i = 0; i < 6; i++)
        peers.push_back(std::make_unique<IpcTool>("shmem_peer", std::vector<std::string>{"alloc", kBlock}, true));
    int created = 0, taken = 0;
    for (auto& p : peers)
    {
        std::string rc = p->line();
        created += rc == "rc=0";
        taken += rc == "rc=" + std::to_string(ERROR_ALREADY_EXISTS);
    }
    EXPECT_EQ(created, 1);
    // Counting the losers as well catches a peer that failed with some other code: one success,
    // four refusals and one other error would fail here.
    EXPECT_EQ(taken, 5);
    void* a;
    // The winner still holds the block, because the peers' input is closed only below.
    EXPECT_EQ(DosAllocSharedMem(&a, kBlock, 4096, kRW), ERROR_ALREADY_EXISTS);
    for (auto& p : peers)
    {
        p->close_input();
        EXPECT_EQ(p->wait(), 0);
    }
    EXPECT_NE(access(file.c_str(), F_OK), 0);
}

TEST_F(ShmemTest, BlockOfKilledHolderIsNotFoundAndIsRemoved)
{
    IpcTool holder("pipe_holder", {"\\PIPE\\crvtest\\holder", kBlock});
    ASSERT_EQ(holder.line(), "ready");
    // SIGKILL cannot be caught, so the holder runs no cleanup and its file stays behind. The
    // lookup below must notice the dead holder, report the block as missing and remove the file.
    EXPECT_EQ(holder.kill_and_wait(), 128 + SIGKILL);
    ASSERT_EQ(access(file.c_str(), F_OK), 0);
    void* p;
    EXPECT_EQ(DosGetNamedSharedMem(&p, kBlock, PAG_READ | PAG_WRITE), ERROR_FILE_NOT_FOUND);
    EXPECT_NE(access(file.c_str(), F_OK), 0);
}
