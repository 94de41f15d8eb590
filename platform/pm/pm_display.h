// The bridge between the window model and the screen: presentation spaces for the parts of
// controls their owners draw, and what the display knows of the desktop (the work area, the
// window manager's frames, the metrics of texts).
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

// The window manager draws a frame's border and title bar with these widths (pixels), in the
// normal or the maximised state: frames of its kind (title bar or none, border kind) lay out
// their insides with them in that state from now on, and those on the screen move and size so
// that their insides stay where they are (maximised ones keep their rectangles), on their owner
// threads. FALSE for a stale handle or a window that is not a top-level frame.
BOOL PmInputFrameMargins(HWND hwndFrame, LONG left, LONG bottom, LONG right, LONG top, BOOL fMaximized);
// Forgets the widths measured (the display leaves): frames made from now on use the system values.
void PmForgetFrameMargins();

// The part of the screen windows may cover (desktop coordinates): where top-level frames
// maximise to and what PmQueryWorkArea reports. Without it, the whole screen.
void PmSetWorkArea(const RECTL* prcl);

// Measures a text as the screen shows it in a font ("points.face", "" the default): the widest
// line's width and the height of all lines, wrapped at word breaks to cxWrap pixels (0: only at
// line breaks). Runs on any thread, without the layer lock. Installed by the display; without it
// PmQueryTextExtent estimates.
typedef void (*PmTextMeasureFn)(const char* font, const char* text, LONG cxWrap, LONG* pcx, LONG* pcy);
void PmSetTextMeasure(PmTextMeasureFn fn);

// The desktop's system tray (a notification area), where the display finds one: one icon that
// stands for a window of the client, with a tool tip; fAlert draws attention to it (the icon
// inverted). A click on the icon posts WM_BUTTON1DBLCLK to hwnd, a request for its menu
// WM_CONTEXTMENU (the pointer where the user clicked). hwnd 0 takes the icon away. FALSE (and
// nothing shown) without a display that offers one.
BOOL PmSetTrayIcon(HWND hwnd, HPOINTER hptrIcon, PCSZ pszTip, BOOL fAlert);
// Installed by the display; NULL takes it away. Called without the layer lock, on any thread.
typedef void (*PmTrayIconFn)(HWND hwnd, HPOINTER hptrIcon, const char* tip, BOOL fAlert);
void PmSetTrayIconFn(PmTrayIconFn fn);
