// Icons: the client's icons by number (1 to 54), loaded once at start-up from the program's
// icon resources (WinLoadPointer: resources/icons/<id>.png) or, for the thirteen account and
// folder icons, from the user's OS/2 icon files in the icon directory.
//
// Icon files are OS/2 bitmap-array / colour-icon files read by a reader of our own that checks
// every offset and size against the file: a short, corrupt or looping file gives no icon (the
// resource icon stays). Their images become pointers of the layer (PmCreatePointer).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/pm/pm.h"

enum
{
    ICONS_COUNT = 54,
};

// One decoded image: width x height ARGB pixels, top row first.
struct IconImage
{
    int width = 0;
    int height = 0;
    std::vector<uint32_t> argb;
};

// The bitmaps of a pointer: normal and small ("mini") images. The mask and colour bitmaps of
// the file are combined into one ARGB image each (mask AND bit set: transparent).
struct IconPointerInfo
{
    IconImage normal;
    IconImage mini;
    int has_normal = 0;
    int has_mini = 0;
};

// Loads every icon of the table; logs "IconsInit".
void IconsInit();
// Destroys the table's pointers.
void IconsClose();
// The pointer handle of an icon number, or 0 (outside 1 to 54, and 17).
HPOINTER IconsGet(int number);

// A pointer handle from an icon file name (in the icon directory, else the current
// directory), or 0; report_missing logs a missing or empty file.
HPOINTER icon_load_icon_from_file(const char* name, int report_missing);
// Finds the colour icon of the wanted size in a file image and fills the normal (mini 0) or the
// small (mini 1) images of info. 1 when found.
int icon_image_search(const uint8_t* file, size_t size, IconPointerInfo* info, int wanted, int mini);
// Makes the image of the colour icon whose first bitmap file header is at offset header. 1 done.
int icon_create_bitmaps(const uint8_t* file, size_t size, size_t header, IconImage* out, int mini);
// A heap copy (free()) of an old 12-byte information header and its colour table (colours
// entries of 3 bytes) as a 64-byte header with 4-byte colour entries; NULL when memory runs out.
uint8_t* icon_convert_header(const uint8_t* old_info, int colours, int mini);
// An icon of the layer from the normal image (0 when there is none).
HPOINTER icon_create_pointer(const IconPointerInfo* info);
