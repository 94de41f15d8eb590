// Decodes bytes as base64 text in both result forms and checks the bounds of the results;
// then encodes the bytes and checks that they decode back.
//
// Input: byte 0 gives the length passed to the decoder (0: the whole text, else its low bits
// cut the text) and, in bit 7, the out-buffer form; the rest is the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "format/encode.h"

namespace {

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    int length = data[0] & 0x3F ? static_cast<int>(data[0] & 0x3F) : -1;
    size_t limit = length < 0 ? std::strlen(text.c_str()) : std::min<size_t>(length, std::strlen(text.c_str()));

    unsigned decoded = 0;
    char* p = Base64Decode(text.c_str(), length, nullptr, &decoded);
    check(p || decoded == 0);
    check(decoded <= limit / 4 * 3);
    if (p)
        check(p[decoded] == 0);

    if (data[0] & 0x80)
    {
        // Into a caller's buffer of a given room: never beyond it.
        unsigned room = data[0] & 0x0F;
        std::vector<char> buf(room + 1 + 16, '\x55');
        unsigned n = room;
        char* q = Base64Decode(text.c_str(), length, buf.data(), &n);
        check(q == buf.data() && n <= room && buf[n] == 0);
        check(std::memcmp(buf.data(), p ? p : "", n) == 0);
        for (size_t i = room + 1; i < buf.size(); i++)
            check(buf[i] == '\x55');
    }
    std::free(p);

    // Every byte string encodes in one line and decodes back.
    unsigned encoded = 0;
    char* e = Base64Encode(data, static_cast<int>(size), nullptr, &encoded);
    check(e && encoded == (size + 2) / 3 * 4 && std::strlen(e) == encoded);
    unsigned back = 0;
    char* d = Base64Decode(e, static_cast<int>(encoded), nullptr, &back);
    check(d && back == size && std::memcmp(d, data, size) == 0);
    std::free(d);
    std::free(e);
    return 0;
}
