// Help for the program's windows.
#include "core/help.h"

#include <string>

#include "core/cmdline.h"
#include "core/log.h"
#include "core/process.h"

// Starts help for the main thread: utils_help_init stores in g_help_instance whatever handle
// WinCreateHelpInstance returns, and logs a failure.
HWND g_help_instance = 0;

void utils_help_init()
{
    // The quotes keep a program path with spaces in one piece; a null path leaves just
    // "/corvel.hlp".
    std::string library = std::string("\"") + (g_dirs.exe_path ? g_dirs.exe_path : "") + "/corvel.hlp\"";
    HELPINIT init = {};
    init.cb = sizeof init;
    init.phtHelpTable = PMHELPTABLE(1000);
    init.pszHelpWindowTitle = const_cast<PSZ>("");
    init.fShowPanelId = CMIC_HIDE_PANEL_ID;
    init.pszHelpLibraryName = library.data();
    g_help_instance = WinCreateHelpInstance(g_hab_main, &init);
    if (!g_help_instance || init.ulReturnCode)
        log_vwrite(1, 'F', "utils_help_init: Help init failed. The completely undocumented return code [%d]",
                   (int)init.ulReturnCode);
}
