// The address list parser over any text, and MIMESafeFileName over the same bytes.
//
// Input: the text of an address header (any bytes; a zero byte ends it).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "format/addrlist.h"
#include "format/mime.h"

namespace {

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 64 * 1024)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    NameAndId* list = ParseMakeNameAndIdList(text.c_str());
    int count = 0;
    NameAndId* last = nullptr;
    for (NameAndId* n = list; n; n = n->next)
    {
        check(n->in_use == 1);
        check(n->address != nullptr && n->name != nullptr);
        check(n == list || n->prev == last);
        last = n;
        count++;
    }
    check(!list || list->prev == last);
    check(ParseFreeNameAndIdList(&list) == count);
    check(list == nullptr);

    char* safe = MIMESafeFileName(text.c_str(), nullptr);
    check(safe && *safe);
    check(!std::strchr(safe, '/') && !std::strchr(safe, '\\'));
    check(std::strcmp(safe, ".") != 0 && std::strcmp(safe, "..") != 0);
    for (const char* p = safe; *p; p++)
        check(static_cast<unsigned char>(*p) >= 0x20 && *p != 0x7f);
    check(std::strlen(safe) <= 201);
    std::free(safe);
    return 0;
}
