// Test helper: opens a named mutex in a process of its own and requests it.
//   sem_holder NAME create|open TIMEOUT_MS
// Prints "open RC" and then "request RC" (when the open worked), then waits for the end of its
// standard input and exits at once, without releasing what it holds.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/dos/dos.h"

int main(int argc, char** argv)
{
    if (argc < 4)
    {
        std::fprintf(stderr, "usage: sem_holder NAME create|open TIMEOUT_MS\n");
        return 2;
    }
    HMTX h = 0;
    bool create = argv[2][0] == 'c';
    APIRET rc = create ? DosCreateMutexSem(argv[1], &h, 0, FALSE) : DosOpenMutexSem(argv[1], &h);
    std::printf("open %lu\n", rc);
    if (rc == NO_ERROR)
    {
        rc = DosRequestMutexSem(h, std::strtol(argv[3], nullptr, 10));
        std::printf("request %lu\n", rc);
    }
    std::fflush(stdout);
    char buf[64];
    while (read(0, buf, sizeof buf) > 0)
    {
    }
    _exit(0);
}
