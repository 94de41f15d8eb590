// Version and build information of the program.
#include "core/version.h"

const char* VersionGetProductName()
{
    return "Corvel";
}

const char* VersionGetNameSuffix()
{
    return "";
}
