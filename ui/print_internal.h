// Drawing helpers of the print layouts (ui/print_draw.cpp): fonts by face, text measured, cut
// to a width and drawn on a base line, in the units of a printer space.
#pragma once

#include <string>

#include "platform/gpi/gpi.h"

// The face of a font setting "points.face", or def.
std::string print_face_of(const char* setting, const char* def);
// Logical font lcid of the named face (style words included) as an outline font; the match.
LONG print_make_font(HPS hps, LONG lcid, const char* face_name);
// Selects logical font lcid with a character box w by h.
void print_set_font(HPS hps, LONG lcid, LONG w, LONG h);
LONG print_text_width(HPS hps, const std::string& s);
// The text cut to width with "..." when it is wider (never inside a UTF-8 character).
std::string print_fit(HPS hps, const std::string& s, LONG width);
// The text with its start on the base line at (x, y); nothing for "".
void print_text_at(HPS hps, LONG x, LONG y, const std::string& s);
