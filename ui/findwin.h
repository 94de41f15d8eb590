// The find window: criteria (two rows of an area and a text joined by a connective, or in the
// message mode a free expression), a scope list, Find, Stop and Help, "Save Window Position" and a results container. What is searched
// is the owner's: every user action goes to the owner procedure given at creation.
#pragma once

#include "platform/pm/pm.h"

enum
{
    FINDWIN_ID = 8400,
    FINDWIN_FIND = 8401,
    FINDWIN_STOP = 8402,
    FINDWIN_SAVEPOS = 8403,
    FINDWIN_SIMPLE = 8412,
    FINDWIN_COMPLEX = 8413,
    FINDWIN_AREA1 = 8420,
    FINDWIN_TEXT1 = 8421,
    FINDWIN_CONNECTIVE = 8422,
    FINDWIN_AREA2 = 8423,
    FINDWIN_TEXT2 = 8424,
    FINDWIN_EXPRESSION = 8450,
    FINDWIN_SCOPE_LABEL = 8500,
    FINDWIN_SCOPE = 8501,
    FINDWIN_CHECK = 8502,
    FINDWIN_HELP = 998,
    FINDWIN_RESULTS = 600,
    FINDWIN_MODE_MESSAGES = 1,
    FINDWIN_MODE_ADDRESSES = 2,
};

// Opens a find window in the mode with the title, the scope label and, when given, the label of
// the check box; owner gets WM_COMMAND 8401 / 8402, WM_HELP, WM_CONTROL and WM_CLOSE with the
// client as window. Returns the frame, 0 when it could not be made.
HWND FindWinCreateWin(int mode, const char* title, const char* scope_label, const char* check_label, PFNWP owner);
// Find enabled and Stop disabled (enable set), or the other way round while a search runs (the
// system menu's Close is disabled then). Any thread.
void FindWinEnableFind(HWND client, int enable);
MRESULT EXPENTRY FindWinWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
