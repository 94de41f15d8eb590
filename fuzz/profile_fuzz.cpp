// Profile reader: any bytes are either refused or read, and what is read writes back to an
// image that reads the same and writes back identically.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/prf/prf.h"

static bool same(const std::vector<PRFAPP>& a, const std::vector<PRFAPP>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
    {
        if (a[i].name != b[i].name || a[i].keys.size() != b[i].keys.size())
            return false;
        for (size_t j = 0; j < a[i].keys.size(); j++)
            if (a[i].keys[j].name != b[i].keys[j].name || a[i].keys[j].value != b[i].keys[j].value)
                return false;
    }
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<PRFAPP> apps;
    ULONG rc = PlatProfileParse(data, size, &apps);
    if (rc != PRF_NO_ERROR)
    {
        if (rc != PRF_ERROR_BROKEN || !apps.empty())
            std::abort();
        return 0;
    }
    std::string image, again;
    std::vector<PRFAPP> back;
    if (PlatProfileImage(apps, &image) != PRF_NO_ERROR ||
        PlatProfileParse(image.data(), image.size(), &back) != PRF_NO_ERROR || !same(apps, back) ||
        PlatProfileImage(back, &again) != PRF_NO_ERROR || again != image)
        std::abort();
    return 0;
}
