// Text import and export between multi-line edit controls and files.
#pragma once

#include "platform/pm/pm.h"

// Loads the file into the control at the end of its text. Files are loaded as they stand (raw
// is accepted for the callers that ask for an undecoded load). Nothing for a NULL file; a file
// that cannot be read is logged ("ImportTextFromFile (read)").
void ImportTextFromFile(HWND control, const char* file, int raw);
// Writes the control's text (the selection, when one of at least 3 characters exists) to the
// file: soft breaks removed, line ends as line feeds, written in text mode (CR LF on disk)
// through the safe rewrite, so a failed write keeps the old file. A file that cannot be
// written is logged ("SaveTextToFile (w)") and reported in the Error note "Save Text to File".
// 1 when written, 0 otherwise.
int SaveTextToFile(HWND control, const char* file);
