// Filters.
#pragma once

// Start-up and shutdown: the named mutexes "rexxfiltin" and "rexxfiltout" of the user hooks.
void FilterInit();
void FilterClose();
