// Feeds bytes through conversion objects to UCS-2 and back in small output pieces, and checks
// that every call keeps its pointers and counts within the buffers it was given.
//
// Input: byte 0 picks the source object (bit 7: first make an object from a name taken from
// the text), byte 1 the target object, byte 2 the output room of the two directions (low and
// high nibble); the rest is the text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/uni/uni.h"

namespace {

const char16_t* const kNames[] = {
    u"IBM-1208",
    u"IBM-850@map=data,path=no",
    u"IBM-943@map=data,path=no,subchar=\\x3F",
    u"IBM-1252@subuni=\\xFFFD",
    u"IBM-954",
    u"IBM-970@sub=yes",
    u"IBM-950",
    u"IBM-1258",
    u"IBM-1386@subchar=\\x81\\x48",
    u"IBM-878",
    u"IBM-1200",
    u"IBM-1004@map=data,path=no,subchar=\\x3F",
    u"IBM-964",
    u"ISO-2022-JP@subchar=\\x3F",
    u"IBM-1208@sub=yes",
    u"IBM-913",
};
constexpr size_t kNameCount = sizeof kNames / sizeof kNames[0];
constexpr size_t kMaxRoom = 64; // more than any one character or shift sequence needs

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

struct Obj
{
    UconvObject h = nullptr;
    explicit Obj(const char16_t* name) { check(UniCreateUconvObject(name, &h) == ULS_SUCCESS); }
    ~Obj() { UniFreeUconvObject(h); }
};

std::vector<UniChar> to_ucs(UconvObject h, const uint8_t* data, size_t size, size_t room)
{
    std::vector<UniChar> all;
    std::vector<uint8_t> in(data, data + size); // exact size, so overreads show
    void* ip = in.data();
    size_t il = in.size();
    for (;;)
    {
        std::vector<UniChar> out(room);
        UniChar* op = out.data();
        size_t ol = room, subst = 0;
        void* ip0 = ip;
        size_t il0 = il;
        int rc = UniUconvToUcs(h, &ip, &il, &op, &ol, &subst);
        size_t taken = static_cast<size_t>(static_cast<uint8_t*>(ip) - static_cast<uint8_t*>(ip0));
        size_t written = static_cast<size_t>(op - out.data());
        check(il <= il0 && taken == il0 - il && written == room - ol && subst <= written);
        all.insert(all.end(), out.data(), op);
        if (rc == ULS_SUCCESS)
        {
            check(il == 0);
            return all;
        }
        if (rc == ULS_ILLEGALSEQUENCE)
        {
            check(il > 0);
            ip = static_cast<uint8_t*>(ip) + 1;
            il--;
        }
        else
        {
            check(rc == ULS_BUFFERFULL);
            if (taken == 0 && written == 0)
            {
                check(room < kMaxRoom);
                room++;
            }
        }
    }
}

void from_ucs(UconvObject h, std::vector<UniChar> in, size_t room)
{
    UniChar* ip = in.data();
    size_t il = in.size();
    for (;;)
    {
        std::vector<uint8_t> out(room);
        void* op = out.data();
        size_t ol = room, subst = 0;
        UniChar* ip0 = ip;
        size_t il0 = il;
        int rc = UniUconvFromUcs(h, &ip, &il, &op, &ol, &subst);
        size_t taken = static_cast<size_t>(ip - ip0);
        size_t written = static_cast<size_t>(static_cast<uint8_t*>(op) - out.data());
        check(il <= il0 && taken == il0 - il && written == room - ol && subst <= taken);
        if (rc == ULS_SUCCESS)
        {
            check(il == 0);
            return;
        }
        if (rc == ULS_ILLEGALSEQUENCE)
        {
            check(il > 0);
            ip++;
            il--;
        }
        else
        {
            check(rc == ULS_BUFFERFULL);
            if (taken == 0 && written == 0)
            {
                check(room < kMaxRoom);
                room++;
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3 || size > 8192)
        return 0;
    const uint8_t* text = data + 3;
    size_t len = size - 3;

    if (data[0] & 0x80)
    {
        // The text up to its first zero (at most 80 characters) as an object name.
        std::vector<UniChar> name;
        for (size_t i = 0; i < len && i < 80 && text[i]; i++)
            name.push_back(text[i]);
        name.push_back(0);
        UconvObject h = nullptr;
        int rc = UniCreateUconvObject(name.data(), &h);
        check((rc == ULS_SUCCESS) == (h != nullptr));
        if (h)
        {
            to_ucs(h, text, len, 4);
            check(UniFreeUconvObject(h) == ULS_SUCCESS);
        }
    }

    Obj src(kNames[(data[0] & 0x7F) % kNameCount]);
    Obj dst(kNames[data[1] % kNameCount]);
    size_t to_room = (data[2] & 0x0F) + 1;
    size_t from_room = (data[2] >> 4) + 1;

    from_ucs(dst.h, to_ucs(src.h, text, len, to_room), from_room);

    // The text taken as UCS-2 itself, with whatever surrogates it holds.
    std::vector<UniChar> raw(len / 2);
    if (!raw.empty())
        std::memcpy(raw.data(), text, raw.size() * sizeof(UniChar));
    from_ucs(dst.h, raw, from_room);
    return 0;
}
