// Creates a pipe server and a shared-memory block, says "ready" and waits to be killed.
//   pipe_holder PIPE SHAREMEM
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/dos/dos.h"

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: pipe_holder PIPE SHAREMEM\n");
        return 2;
    }
    HPIPE hp;
    APIRET rc = DosCreateNPipe(argv[1], &hp, NP_ACCESS_DUPLEX, NP_WAIT | NP_TYPE_BYTE | NP_READMODE_BYTE | 1, 8192,
                               8192, 10000);
    if (rc != NO_ERROR)
    {
        std::printf("pipe=%lu\n", rc);
        return 1;
    }
    void* mem;
    rc = DosAllocSharedMem(&mem, argv[2], 4096, PAG_READ | PAG_WRITE | PAG_COMMIT);
    if (rc != NO_ERROR)
    {
        std::printf("shmem=%lu\n", rc);
        return 1;
    }
    std::memset(mem, 0xA5, 4096);
    std::strcpy(static_cast<char*>(mem), "held");
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;)
        pause();
}
