// Shared-memory peer for the shared-memory tests.
//   shmem_peer get NAME    opens the block, prints "saw=TEXT" (the text at offset 0) and writes
//                          "pong" at offset 1024; exits without freeing it
//   shmem_peer alloc NAME  allocates the block, prints "rc=RC" and holds it until its input ends
// Prints "rc=RC" when the block could not be had.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/dos/dos.h"

int main(int argc, char** argv)
{
    if (argc != 3 || (std::strcmp(argv[1], "get") && std::strcmp(argv[1], "alloc")))
    {
        std::fprintf(stderr, "usage: shmem_peer get|alloc NAME\n");
        return 2;
    }
    void* mem = nullptr;
    if (!std::strcmp(argv[1], "alloc"))
    {
        APIRET rc = DosAllocSharedMem(&mem, argv[2], 4096, PAG_READ | PAG_WRITE | PAG_COMMIT);
        std::printf("rc=%lu\n", rc);
        std::fflush(stdout);
        char c;
        while (read(0, &c, 1) > 0)
        {
        }
        if (rc == NO_ERROR)
            DosFreeMem(mem);
        return 0;
    }
    APIRET rc = DosGetNamedSharedMem(&mem, argv[2], PAG_READ | PAG_WRITE);
    if (rc != NO_ERROR)
    {
        std::printf("rc=%lu\n", rc);
        return 1;
    }
    char* p = static_cast<char*>(mem);
    std::printf("saw=%s\n", std::string(p, strnlen(p, 1024)).c_str());
    std::strcpy(p + 1024, "pong");
    return 0;
}
