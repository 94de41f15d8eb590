// Thread registry and system helpers.
#pragma once

#include <cstddef>

// The system's text for an error code, without line ends; "" when there is none. Returns buf.
char* UtilsOSErrorString(long code, char* buf, size_t size);
void UtilsSleep(unsigned long ms);
