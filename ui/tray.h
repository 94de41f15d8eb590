// The minimised tray window.
#pragma once

#include <string>

#include "core/mainwin_hooks.h"
#include "platform/pm/pm.h"

// The tray window; 0 while there is none.
extern HWND g_hwnd_tray;

// The window module's side of TrayUpdateText and TrayFlashThread (core/mainwin_hooks.h).
std::string tray_update_text();
void tray_flash_thread(void* arg);
