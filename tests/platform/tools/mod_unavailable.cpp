// Loads modules that have no library on Linux, several times each, under several names;
// prints the return codes.
#include <cstdio>

#include "platform/dos/dos.h"

int main()
{
    const char* names[] = {"EXCEPTQ", "exceptq.dll", "C:\\CORVEL\\EXCEPTQ.DLL", "mciapi.dll", "MCIAPI.DLL", "mciapi.dll"};
    for (const char* n : names)
    {
        char fail[260];
        HMODULE h;
        APIRET rc = DosLoadModule(fail, sizeof fail, n, &h);
        std::printf("%s %lu %s\n", n, rc, fail);
    }
    return 0;
}
