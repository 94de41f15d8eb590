// Takes the single-instance lock of a mail store and holds it until its standard input ends.
// Usage: ipc_lock_holder DIR. Prints the result of the lock call and a line feed; then, when it
// got the lock, waits, releases it and exits 0 (3 when the lock was not had).
#include <unistd.h>

#include <cstdio>

#include "core/ipc.h"
#include "platform/dos/dos.h"

int main(int argc, char** argv)
{
    if (argc < 2 || DosSetCurrentDir(argv[1]) != NO_ERROR)
        return 2;
    int rc = message_ipc_mutex_file_open();
    std::printf("%d\n", rc);
    std::fflush(stdout);
    if (rc != 0)
        return 3;
    char c;
    while (read(0, &c, 1) > 0)
    {
    }
    message_ipc_mutex_file_close();
    return 0;
}
