// The shared progress window with two lines of text. Its setters do nothing while no progress
// window runs.
#pragma once

// Shows text on the second line of the progress window.
void ProgressSetLine2(const char* text);
