// Thread registry and system helpers.
#include "core/oswin.h"

#include <cctype>
#include <cstring>

#include "core/log.h"
#include "platform/dos/dos.h"

char* UtilsOSErrorString(long code, char* buf, size_t size)
{
    if (!buf || size == 0)
        return buf;
    buf[0] = 0;
    char text[257];
    ULONG len = 0;
    if (DosGetMessage(nullptr, 0, text, sizeof text - 1, (ULONG)code, "oso001.msg", &len) != NO_ERROR || len == 0)
    {
        log_vwrite(4, 2, "UtilsOSErrorString: rc [%ld]. No system error string for code [%ld]", code, code);
        return buf;
    }
    text[len < sizeof text ? len : sizeof text - 1] = 0;
    size_t i = 0;
    for (; text[i] && i < size - 1; i++)
        buf[i] = std::isprint((unsigned char)text[i]) ? text[i] : ' ';
    buf[i] = 0;
    return buf;
}

void UtilsSleep(unsigned long ms)
{
    DosSleep(ms);
}
