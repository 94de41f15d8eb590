// Address fields of the composition window and of the dialogs that share their controls: adding
// typed text to an address list box.
#pragma once

#include "platform/pm/pm.h"

// Adds typed text to the address list box beside the combination box (id 4175 in the same
// parent): nothing for an empty text; otherwise the box's field is emptied, the text is resolved
// into the list (aliases, names, groups and addresses) and the box's own list is closed and
// emptied.
void CompWinAddTo(HWND combo, const char* text);
// The same for the composition's second row: the list box 4275 (Cc or Bcc addresses).
void CompWinAddCc(HWND combo, const char* text);
