// The minimised tray window.
#pragma once

#include <string>

#include "platform/pm/pm.h"

// The tray window; 0 while there is none.
extern HWND g_hwnd_tray;

// Sets the tray window's text from the accounts' unread-mail flags ("%s - %d account%s unread
// mail" or "No new mail") and returns it.
std::string TrayUpdateText();

// Thread entry: flashes the minimised tray window until it is stopped or the window is gone.
// Least form: returns at once.
void TrayFlashThread(void* arg);
