// The process environment as the client's code expects it.
#include <stdlib.h>

#include "platform/dos/dos.h"

void PlatEnvironmentInit()
{
    const char* tmpdir = getenv("TMPDIR");
    const char* fallback = tmpdir && tmpdir[0] == '/' ? tmpdir : "/tmp";
    for (const char* name : {"TMP", "TEMP"})
    {
        const char* v = getenv(name);
        if (!v || !*v)
            setenv(name, fallback, 1);
    }
}
