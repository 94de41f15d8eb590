// Drawing helpers shared by the message and address print layouts.
#include <cstdio>
#include <cstring>

#include "core/winops.h"
#include "ui/print_internal.h"

std::string print_face_of(const char* setting, const char* def)
{
    // The text after the first dot is the face: "12.Courier" gives "Courier". A null setting, one
    // without a dot, or "12." gives def.
    const char* dot = setting ? std::strchr(setting, '.') : nullptr;
    return dot && dot[1] ? std::string(dot + 1) : std::string(def);
}

LONG print_make_font(HPS hps, LONG lcid, const char* face_name)
{
    FATTRS fat{};
    fat.usRecordLength = sizeof fat;
    std::snprintf(fat.szFacename, sizeof fat.szFacename, "%s", face_name);
    // An outline font can be scaled, which lets print_set_font choose the size through the
    // character box.
    fat.fsFontUse = FATTR_FONTUSE_OUTLINE;
    return GpiCreateLogFont(hps, nullptr, lcid, &fat);
}

void print_set_font(HPS hps, LONG lcid, LONG w, LONG h)
{
    GpiSetCharSet(hps, lcid);
    SIZEF box{MAKEFIXED(w, 0), MAKEFIXED(h, 0)};
    GpiSetCharBox(hps, &box);
}

LONG print_text_width(HPS hps, const std::string& s)
{
    POINTL pts[TXTBOX_COUNT];
    if (s.empty() || !GpiQueryTextBox(hps, (LONG)s.size(), s.c_str(), TXTBOX_COUNT, pts))
        return 0;
    // The concatenation point is where following text would start, so x is the advance width.
    // Empty text and a failed query both give 0.
    return pts[TXTBOX_CONCAT].x;
}

std::string print_fit(HPS hps, const std::string& s, LONG width)
{
    if (print_text_width(hps, s) <= width)
        return s;
    int chars = UtilsTextFitCount(hps, s.c_str(), width);
    size_t at = 0;
    // The count is in characters, so each step also passes the UTF-8 continuation bytes: for "aéb"
    // and a count of 2, at ends at 3.
    for (int n = 0; at < s.size() && n < chars; n++)
        do
            at++;
        while (at < s.size() && ((unsigned char)s[at] & 0xC0) == 0x80);
    return s.substr(0, at) + "...";
}

void print_text_at(HPS hps, LONG x, LONG y, const std::string& s)
{
    if (s.empty())
        return;
    POINTL at{x, y};
    GpiCharStringAt(hps, &at, (LONG)s.size(), s.c_str());
}
