// Headless entry: no screen, the window model runs alone.
#include "platform/display/display.h"
#include "platform/pm/pm_dlg.h"

int DisplayRun(int argc, char** argv, int (*client_main)(int, char**))
{
    PmSetHeadless(TRUE);
    return client_main(argc, argv);
}

bool DisplayActive()
{
    return false;
}
