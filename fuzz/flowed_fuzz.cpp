// format=flowed over any text: enflow, deflow of the enflowed form and of the raw text, and the
// cid: reference finder over the same bytes.
//
// Input: any bytes (zero bytes end the text for enflow). A text whose lines hold no carriage
// return, no trailing blank and no blank right behind their quote marks must come back whole.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/utils_str.h"
#include "format/cid.h"
#include "format/flowed.h"
#include "platform/dos/dos.h"

#include "fuzz/fuzz_support.h"

namespace {

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

std::string g_dir;
std::string g_path;

bool init()
{
    g_dir = fuzz_scratch_dir("flowed-fuzz", false);
    g_path = g_dir + "/body.txt";
    return true;
}

void write_file(const std::string& data)
{
    FILE* out = std::fopen(g_path.c_str(), "wb");
    check(out != nullptr);
    check(data.empty() || std::fwrite(data.data(), 1, data.size(), out) == data.size());
    std::fclose(out);
}

// A text enflow and deflow give back unchanged.
bool round_trips(const std::string& text)
{
    if (text.empty() || text.back() != '\n')
        return false;
    size_t start = 0;
    while (start < text.size())
    {
        size_t e = text.find('\n', start);
        std::string line = text.substr(start, e - start);
        if (line.find('\r') != std::string::npos)
            return false;
        if (!line.empty() && line.back() == ' ' && line != "-- ")
            return false;
        size_t depth = line.find_first_not_of('>');
        if (depth != 0 && depth != std::string::npos && line[depth] == ' ')
            return false;
        start = e + 1;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = init();
    (void)ready;
    if (size > 64 * 1024)
        return 0;
    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string text(bytes.c_str());

    UtilsStrBuf* flowed = FormatFlowedEnflow(nullptr, text.c_str());
    check(flowed != nullptr);
    std::string f(flowed->data, flowed->length);
    UtilsStrBufFree(flowed);
    check(text.empty() || (!f.empty() && f.back() == '\n'));

    write_file(f);
    format_flowed_deflow_file(g_path.c_str(), 1);
    std::string back = fuzz_read_text(g_path.c_str());
    if (round_trips(text))
        check(back == text);

    // Any file deflows without harm, with either delsp.
    write_file(bytes);
    format_flowed_deflow_file(g_path.c_str(), size & 1);

    size_t from = 0, s = 0, e = 0;
    while (htmlcid_find_reference(bytes.data(), bytes.size(), from, &s, &e))
    {
        check(s >= 4 && s < e && e < bytes.size());
        check(strncasecmp(bytes.data() + s - 4, "cid:", 4) == 0);
        from = e + 1;
    }
    return 0;
}
