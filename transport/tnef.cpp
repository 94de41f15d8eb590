// The TNEF extractor program: start-up and shutdown.
#include "transport/tnef.h"

namespace {
bool g_tnef_usable = false;
}

void TNEFInit()
{
    g_tnef_usable = false; // the program is not tested for yet
}

void TNEFClose()
{
    g_tnef_usable = false;
}
