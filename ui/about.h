// The About box (the main window's command About, F12).
#pragma once

#include <string>

#include "platform/pm/pm.h"

enum
{
    ABOUT_DLG = 7100,
    ABOUT_NOTEBOOK = 101,
    ABOUT_PAGE_VERSION = 7101,
    ABOUT_PAGE_COPYRIGHT = 7102,
    ABOUT_PAGE_LICENSES = 7103,
};

// Shows the About box, modal, until its OK button.
void MainWinAboutBox(HWND owner);
MRESULT EXPENTRY about_dlg_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// The Version page's text: "   <version> (<build>)\n   <build time>\n   Session Time: <duration>".
std::string about_version_text();
// The Copyright page's notices, each followed by an empty line.
std::string about_copyright_text();
