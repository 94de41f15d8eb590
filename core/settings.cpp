// Program-wide settings.
#include "core/settings.h"

GlobalSettings g_global;
