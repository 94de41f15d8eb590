// The global settings notebook (dialog 25600 with its own pages), opened by the main window's
// Settings... command: each page shows the program's global settings and OK stores them and
// writes them to GLOBAL of CORVEL.INI; several take effect at once.
#pragma once

#include "platform/pm/pm.h"

enum
{
    SETTINGS_DLG = 25600,
    SETTINGS_NOTEBOOK = 101,
    SETTINGS_PAGE_LOCALE = 2601,
    SETTINGS_PAGE_ADVANCED2 = 2609,
    SETTINGS_ALIAS_CHARSETS = 122, // list boxes and buttons of the locale page
    SETTINGS_ALIAS_LIST = 124,
    SETTINGS_ALIAS_ADD = 125,
    SETTINGS_ALIAS_MODIFY = 126,
    SETTINGS_ALIAS_REMOVE = 127,
};

// Runs the notebook modally (owner: the main frame).
void MainWinSettingsNotebook(HWND owner);

// The temporary directory typed on the Advanced page, applied on OK: nothing when it names the
// directory in use; else, when it exists or the user has it created, the old temporary
// directory is emptied, PATH_TEMP_DIR stored and written and the directory set up again. 1
// when the setting changed.
int settings_apply_temp_dir(HINI profile, const char* typed);
