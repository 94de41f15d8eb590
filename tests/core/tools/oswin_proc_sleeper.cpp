// Sleeps until its standard input ends (or 30 s pass), so that a test can find it running.
#include <poll.h>
#include <unistd.h>

int main()
{
    struct pollfd p = {0, POLLIN, 0};
    poll(&p, 1, 30000);
    return 0;
}
