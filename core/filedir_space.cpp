// Disk space and file sizes.
#include <cctype>
#include <cstdio>

#include "core/filedir.h"
#include "core/msgbox.h"
#include "core/settings.h"

// Reports volume figures and file sizes in bytes, with 0 also standing for a failed query.
// FileDirCheckDiskSpace combines the unit and free figures to decide whether a size fits, and
// leaves the decision to the user if it does not.
uint64_t FileDirDiskSpace(int what, const char* path)
{
    if (what == FDS_UNIT)
    {
        ULONG disk = 0; // the current directory's file system
        // Drives count from 1, so "C:" gives 3.
        if (path && std::isalpha((unsigned char)path[0]) && path[1] == ':')
            disk = (ULONG)(std::toupper((unsigned char)path[0]) - 'A' + 1);
        FSALLOCATE fs;
        if (DosQueryFSInfo(disk, FSIL_ALLOC, &fs, sizeof fs) != NO_ERROR)
            return 0;
        return (uint64_t)fs.cSectorUnit * fs.cbSector;
    }
    if (what < FDS_FREE || what > FDS_TOTAL)
        return 0;
    uint64_t free_bytes = 0, total = 0;
    if (PlatDiskSpace(path, &free_bytes, &total) != NO_ERROR)
        return 0;
    switch (what)
    {
    case FDS_FREE:
        return free_bytes;
    case FDS_USED:
        // Keeps the unsigned subtraction from wrapping.
        return total > free_bytes ? total - free_bytes : 0;
    default:
        return total;
    }
}

int FileDirCheckDiskSpace(uint64_t size, const char* path)
{
    uint64_t unit = FileDirDiskSpace(FDS_UNIT, path);
    if (unit == 0)
        unit = 1;
    uint64_t free_bytes = FileDirDiskSpace(FDS_FREE, path);
    // Always adds a unit: 10000 bytes in units of 4096 count as 3, or 12288 bytes. The division
    // below rules out overflow before multiplying.
    uint64_t units = size / unit + 1;
    bool room = units <= UINT64_MAX / unit && units * unit < free_bytes;
    if (room)
        return 1;
    char text[256];
    std::snprintf(text, sizeof text,
                  "The minimum disk space of %d MB for receiving messages is not available.\n"
                  "OK to stop and free disk space\nCancel to proceed anyway",
                  g_global.volume_min_space);
    // OK means stop and returns 0; Cancel returns 1.
    return UtilsAskOkCancel(0, "Insufficient Volume Space", text) ? 0 : 1;
}

uint64_t FileDirFileSize(const char* path)
{
    if (!path || !*path)
        return 0;
    FILESTATUS3 st;
    if (DosQueryPathInfo(path, FIL_STANDARD, &st, sizeof st) != NO_ERROR)
        return 0;
    return st.cbFile64;
}
