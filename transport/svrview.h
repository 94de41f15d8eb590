// The server view window of an account.
#pragma once

#include "platform/pm/pm.h"

// Shows the text in the status field (9030) of the server view window.
void SvrViewSetStatus(HWND window, const char* text);
