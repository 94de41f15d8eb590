// Shared set-up of the fuzz programs: a scratch folder, message records for the header parser,
// text-mode reads.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/filedir.h"
#include "format/header.h"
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

// A message record as the header parser sees it through its hooks.
struct FuzzMessage
{
    HeaderCache* cache = nullptr;
    const char* path = nullptr;
};

inline HeaderCache** fuzz_cache_field(MessageRecord* m)
{
    return &reinterpret_cast<FuzzMessage*>(m)->cache;
}

inline char* fuzz_message_file(MessageRecord* m)
{
    const char* p = reinterpret_cast<FuzzMessage*>(m)->path;
    return p ? strdup(p) : nullptr;
}

// The whole file as a text stream reads it.
inline std::string fuzz_read_text(const char* path)
{
    std::string s;
    FILE* fp = PlatFopen(path, "r");
    if (!fp)
        __builtin_trap();
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0)
        s.append(buf, n);
    std::fclose(fp);
    return s;
}
