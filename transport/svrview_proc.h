// The server view window's procedure and idle work.
#pragma once

#include "platform/pm/pm.h"

// Window procedure of CorvelServerViewWin.
MRESULT EXPENTRY SvrViewWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// The frame's subclass: records the frame as the active one while it has the focus.
MRESULT EXPENTRY SvrViewFrameProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
void svrview_frame_subclass(HWND frame);
// Idle work while a server view (its frame) is active: its mark and select items by its state.
void SvrViewUpdateMenu(HWND frame);
// Places the client's controls by its size.
void svrview_layout(HWND client);

// The commands of the view, given its client.
void svrview_mark(HWND client, int action, int icon);
void svrview_select_all(HWND client);
void svrview_on_stop(HWND client);
void svrview_on_count(HWND client);
void svrview_on_fly_over(HWND client, ULONG id);
void svrview_on_context_menu(MPARAM row, HWND client);
