// A private scratch folder for one fuzz program, removed when the program ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/filedir.h"
#include "platform/dos/dos.h"

// Makes /tmp/corvel-<tag>-XXXXXX and returns it; with_temp also makes its "temp" folder the
// client's temporary folder.
inline std::string fuzz_scratch_dir(const char* tag, bool with_temp)
{
    static std::string dir;
    std::string tmpl = std::string("/tmp/corvel-") + tag + "-XXXXXX";
    if (!mkdtemp(tmpl.data()))
        std::abort();
    dir = tmpl;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    });
    if (with_temp)
    {
        std::string temp = dir + "/temp";
        PlatMkdir(temp.c_str(), false);
        FileDirSetKindDir(FDK_TEMP, temp.c_str());
    }
    return dir;
}
