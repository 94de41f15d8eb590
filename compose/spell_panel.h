// The composition's spell panel: the session's questions shown and answered on the window's
// controls (spell_panel.cpp).
#pragma once

#include "platform/pm/pm.h"

enum
{
    SPELL_PANEL_HIDE = 0, // the window restored
    SPELL_PANEL_SHOW = 1, // the panel shown
    SPELL_PANEL_BODY = 2, // before the texts are taken: the body control to check made ready
};

// Makes the panel the side of every spell session. show(client, SPELL_PANEL_SHOW) shows the
// panel (the composition's layout: suggestion list, six buttons and the replacement field in
// place of the attachments, the body disabled), SPELL_PANEL_HIDE restores the window, and
// SPELL_PANEL_BODY asks for the body control (in outside-editor mode a temporary one, which the
// composition's command 5010 removes when the check ends); it may be NULL.
// The composition then starts a check with SpellCheckStart and hands its spell buttons (4911 to
// 4916, 4918 when it closes) to SpellPostDecision.
void SpellPanelInit(void (*show)(HWND client, int show));
