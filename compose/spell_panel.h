// The composition's spell panel: the session's questions shown and answered on the window's
// controls (spell_panel.cpp).
#pragma once

#include "platform/pm/pm.h"

// Makes the panel the side of every spell session. show(client, 1) shows the panel (the
// composition's layout: suggestion list, six buttons and the replacement field in place of the
// attachments, the body disabled), show(client, 0) restores the window; it may be NULL.
// The composition then starts a check with SpellCheckStart and hands its spell buttons (4911 to
// 4916, 4918 when it closes) to SpellPostDecision.
void SpellPanelInit(void (*show)(HWND client, int show));
