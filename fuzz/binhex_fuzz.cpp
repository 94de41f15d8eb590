// Decodes bytes as a message file holding a BinHex section, and checks that the bytes as a
// file encode into a BinHex block that decodes back to them.
//
// Input: byte 0 gives the body start (0 to 15); the rest is the file.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "format/binhex.h"

namespace {

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

std::string g_dir; // a private folder for the files of one run, removed at exit

const std::string& work_dir()
{
    if (g_dir.empty())
    {
        char tmpl[] = "/tmp/corvel-binhex-fuzz-XXXXXX";
        check(mkdtemp(tmpl) != nullptr);
        g_dir = tmpl;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(g_dir, ec);
        });
    }
    return g_dir;
}

void write_file(const std::string& path, const char* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    check(f != nullptr);
    check(std::fwrite(data, 1, size, f) == size);
    std::fclose(f);
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string& dir = work_dir();
    std::string msg = dir + "/msg", out = dir + "/out", in = dir + "/in.bin", hqx = dir + "/in.hqx";
    write_file(msg, reinterpret_cast<const char*>(data + 1), size - 1);
    std::remove(out.c_str());
    int r = DecodeBinhexSection(msg.c_str(), out.c_str(), data[0] & 15);
    check(r == 1 || r == 2);

    write_file(in, reinterpret_cast<const char*>(data + 1), size - 1);
    FILE* f = std::fopen(hqx.c_str(), "wb");
    check(f != nullptr);
    check(EncodeBinhexFile(in.c_str(), f) == 0);
    std::fclose(f);
    check(DecodeBinhexSection(hqx.c_str(), out.c_str(), 0) == 1);
    check(read_file(out) == std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    return 0;
}
