// Applying filters to a message (not built yet: no filter matches).
#include "store/filter.h"

uint32_t FilterMessage(MessageRecord*, uint32_t, int*)
{
    return 0;
}

uint32_t FilterApplyOne(MessageRecord*, FilterRecord*, int*)
{
    return 0;
}
