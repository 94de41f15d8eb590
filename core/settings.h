// Program-wide settings (CORVEL.INI, application GLOBAL), with their defaults.
#pragma once

#include <cstdint>

struct GlobalSettings
{
    // Logging
    uint64_t log_maxsize = 102400;
    int log_maxfile = 5;
    int log_verbosity = 4;
    // Start, stop and system behaviour
    int allow_cpu_idletime = 0;
    char path_temp_dir[256] = ""; // PATH_TEMP_DIR; "" stands for its default, the mail store's "temp"
    int volume_min_space = 10;    // VOLUME_MIN_SPACE, MB
    // Message format
    int mimerfc2045 = 0;
};

extern GlobalSettings g_global;
