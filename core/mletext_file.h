// Text import and export between multi-line edit controls and files.
#pragma once

#include <cstdint>

#include "platform/pm/pm.h"

// Loads the file into the control at the end of its text. Unless raw, a file that names its
// transfer encoding in a "Content-Transfer-Encoding" header is first decoded (into a unique .bod
// file of the temporary folder) and replaced on disk by the decoded text, through the safe
// rewrite; one that cannot be decoded stays as it is (logged) and loads as it stands. Nothing for
// a NULL file; a file that cannot be read is logged ("ImportTextFromFile (read)").
void ImportTextFromFile(HWND control, const char* file, int raw);
// The transfer decoding ImportTextFromFile uses: 1 decoded into out_path, 0 the file needs none,
// -1 it could not be decoded. Installed at start-up; without it every file loads as it stands.
typedef int (*ImportTextDecodeFn)(const char* file, const char* out_path);
void ImportTextSetDecodeFn(ImportTextDecodeFn fn);
// Writes the control's text (the selection, when one of at least 3 characters exists) to the
// file: soft breaks removed, line ends as line feeds, written in text mode (CR LF on disk)
// through the safe rewrite, so a failed write keeps the old file. A file that cannot be
// written is logged ("SaveTextToFile (w)") and reported in the Error note "Save Text to File".
// 1 when written, 0 otherwise.
int SaveTextToFile(HWND control, const char* file);
// The number of lines of the file (a last line without its line feed counts too), read in
// pieces of 8,192 bytes; 0 for a file that cannot be opened (logged with log_io_error under
// tag).
int64_t UtilsFileLineCount(const char* tag, const char* file);
