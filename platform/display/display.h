// The display: runs the client's main with or without a screen.
#pragma once

// Program entry of the client. With a display (DISPLAY or WAYLAND_DISPLAY set and its server
// reachable, and the display not switched off), the toolkit's event loop keeps the process's
// real main thread and client_main runs as thread 1 on a thread of its own; the windows of the
// model show on the screen. Without one, client_main runs on the calling thread, headless.
// The display is switched off by the argument "--headless" (taken out of argv before client_main
// sees it) or by CORVEL_DISPLAY=off (also "none" or "headless") in the environment. Returns
// client_main's result as the process's exit code.
int DisplayRun(int argc, char** argv, int (*client_main)(int argc, char** argv));

// True while a screen shows the window model.
bool DisplayActive();
