// The shared progress window. Without a window layer no progress window is ever shown, so
// the setters have nothing to change.
#include "core/progress.h"

void ProgressSetLine2(const char* text)
{
    (void)text;
}
