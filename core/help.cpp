// Help for the program's windows.
#include "core/help.h"

#include <cstring>
#include <string>

#include "core/cmdline.h"
#include "core/log.h"
#include "core/main.h"
#include "core/settings.h"
#include "core/utils_str.h"
#include "format/assoc.h"
#include "transport/external.h"

HWND g_help_instance = 0;

void utils_help_init()
{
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

int UtilsOpenUrl(const char* url)
{
    if (!url)
        return 0;
    LaunchRecord* launch = ExternalLaunchCreate(nullptr, nullptr);
    if (!launch)
        return 0;
    AssocRecord* a = launch->association;
    UtilsStrReplace(&a->executable, g_global.webprog);
    UtilsStrReplace(&a->arguments, g_global.webargs);
    a->program_type = g_global.webtype;
    const char* document = url;
    if (g_global.webtype != 0)
        if (const char* http = std::strstr(url, "http://"))
            document = http + 7;
    UtilsStrReplace(&launch->document, document);
    return ExternalLaunchStartThread(launch);
}
