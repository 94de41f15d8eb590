// Headless entry: no screen, the window model runs alone.
#include "platform/display/display.h"
#include "platform/pm/pm_dlg.h"
#ifdef CORVEL_HAVE_QT
#include "platform/gpi/gpi.h"
#endif

// Sets headless mode, and with Qt the drawing layer, before client_main starts on the calling
// thread; without Qt, DisplayRun comes straight here and no screen is ever active.
int display_run_headless(int argc, char** argv, int (*client_main)(int, char**))
{
    PmSetHeadless(TRUE);
#ifdef CORVEL_HAVE_QT
    PmGpiInstall();
#endif
    return client_main(argc, argv);
}

#ifndef CORVEL_HAVE_QT
int DisplayRun(int argc, char** argv, int (*client_main)(int, char**))
{
    return display_run_headless(argc, argv, client_main);
}

bool DisplayActive()
{
    return false;
}
#endif
