// Text export from multi-line edit controls.
#pragma once

#include "platform/pm/pm.h"

// A request of UtilsMleExportText.
struct UtilsMleExport
{
    HWND control;
    int soft_break_mode;  // a word-wrap break (CR CR LF): 3 removed, 4 LF, 5 CR LF, else unchanged
    int line_end_mode;    // a real line end (CR LF): 1 removed, 2 LF, else unchanged
    int plain_format;     // 0 the CR LF format (MLFIE_WINFMT), else MLFIE_CFTEXT
    int whole_text;       // export everything even with a selection
    int selection_used;   // out
    ULONG length;         // out: length of the returned text
};

// The selection (of at least 3 characters) or the whole text of the control as a heap text
// (free); "" without a control.
char* UtilsMleExportText(UtilsMleExport* req);
