// The bridge between the window model and the screen: presentation spaces for the parts of
// controls their owners draw, and input the display hands to controls the model keeps as text.
#pragma once

#include "platform/pm/pm.h"

// Presentation spaces for owner-drawn parts (user buttons ...), provided by the painting layer
// (platform/gpi) once it is installed; without it they are 0 and releasing does nothing.
struct PmPaintHooks
{
    HPS (*get_ps)(HWND hwnd);
    BOOL (*release_ps)(HPS hps);
};
void PmSetPaintHooks(const PmPaintHooks* hooks);
HPS pm_paint_get_ps(HWND hwnd);
void pm_paint_release_ps(HPS hps);

// The user edited the whole text of a window the display edits itself (a multi-line edit): the
// owner thread sets it with WinSetWindowText, so the control and its owner hear of it as of any
// text change. Posts and returns at once; FALSE for a stale window.
BOOL PmInputWindowText(HWND hwnd, PCSZ pszText);
