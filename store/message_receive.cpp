// Receive processing of fetched messages (not built yet: every message is refused).
#include "store/message.h"

uint32_t MessageReceiveProcess(AcctRecord*, const char*, MessageRecord** out, int*)
{
    if (out)
        *out = nullptr;
    return 0x80000000u;
}
