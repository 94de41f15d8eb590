// Icons: the icon table, the reader of OS/2 icon files and the pointer handles.
#include "core/icons.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "core/cmdline.h"
#include "core/filedir.h"
#include "core/log.h"

namespace {

// Resource id of every icon number (0: none), and the file that may replace it.
struct IconSource
{
    int resource;
    // Null for an icon that comes from the resources alone. IconsInit tries the file first and
    // falls back to the resource.
    const char* file;
};
// Indexed by icon number, so the order of the rows is the numbering and slot 0 is a filler. Slot
// 17 has neither source and stays 0. Resource 221 stands at both 40 and 43, and each slot loads
// its own pointer.
const IconSource kSources[ICONS_COUNT + 1] = {
    {0, nullptr},
    {203, "acct.os2"}, {256, "acctunr.os2"}, {204, "fold.os2"}, {211, "foldany.os2"}, {212, "foldunr.os2"},
    {234, "foldrei.os2"}, {205, "ofold.os2"}, {209, "ofoldany.os2"}, {210, "ofoldunr.os2"}, {235, "ofoldrei.os2"},
    {305, "afold.os2"}, {306, "afoldunr.os2"}, {307, "afoldany.os2"},
    {130, nullptr}, {129, nullptr}, {201, nullptr}, {0, nullptr}, {220, nullptr}, {213, nullptr},
    {207, nullptr}, {236, nullptr}, {237, nullptr}, {208, nullptr}, {214, nullptr}, {215, nullptr},
    {230, nullptr}, {231, nullptr}, {232, nullptr}, {233, nullptr},
    {240, nullptr}, {241, nullptr}, {238, nullptr}, {239, nullptr},
    {202, nullptr}, {222, nullptr}, {223, nullptr}, {224, nullptr}, {225, nullptr}, {206, nullptr},
    {221, nullptr}, {250, nullptr}, {227, nullptr}, {221, nullptr},
    {300, nullptr}, {301, nullptr}, {302, nullptr}, {303, nullptr},
    {404, nullptr}, {405, nullptr}, {9201, nullptr}, {9202, nullptr}, {9203, nullptr}, {2, nullptr}, {1, nullptr},
};

constexpr int kMaxChain = 64; // bitmap-array headers followed at most

// Owns the handles: IconsInit fills slots 1 to 54, IconsClose destroys them and IconsGet lends
// them out.
HPOINTER g_table[ICONS_COUNT + 1];

bool get16(const uint8_t* f, size_t size, size_t off, uint32_t* v)
{
    // Subtracting from size instead of adding to off keeps a huge offset from wrapping round and
    // passing. With size 10, off 8 passes and off 9 fails.
    if (off > size || size - off < 2)
        return false;
    *v = (uint32_t)f[off] | ((uint32_t)f[off + 1] << 8);
    return true;
}

bool get32(const uint8_t* f, size_t size, size_t off, uint32_t* v)
{
    if (off > size || size - off < 4)
        return false;
    *v = (uint32_t)f[off] | ((uint32_t)f[off + 1] << 8) | ((uint32_t)f[off + 2] << 16) | ((uint32_t)f[off + 3] << 24);
    return true;
}

// A bitmap file header and its information header, checked against the file.
struct BitmapHeader
{
    size_t at = 0;         // offset of the file header
    uint32_t type = 0;
    uint32_t bits = 0;     // offset of the bits
    uint32_t cx = 0, cy = 0, planes = 0, bpp = 0, compression = 0;
    bool old_format = false;
    size_t info = 0;       // offset of the information header
    uint32_t info_size = 0;
    size_t colours_at = 0; // offset of the colour table
    uint32_t colours = 0;
    uint32_t entry = 0;    // bytes per colour entry
    size_t end = 0;        // offset behind the colour table
};

// Checks that the header and its colour table lie inside the file. The offset of the bits is just
// read here; icon_create_bitmaps checks it, because that needs the row sizes.
bool read_header(const uint8_t* f, size_t size, size_t at, BitmapHeader* h)
{
    uint32_t cb = 0;
    h->at = at;
    if (!get16(f, size, at, &h->type) || !get32(f, size, at + 2, &cb) || !get32(f, size, at + 10, &h->bits))
        return false;
    h->info = at + 14;
    // 26 is 14 bytes of file header plus 12 of information header, the old layout with 2-byte
    // width and height.
    h->old_format = cb == 26;
    if (h->old_format)
    {
        h->info_size = 12;
        uint32_t v = 0;
        if (!get16(f, size, h->info + 4, &h->cx) || !get16(f, size, h->info + 6, &h->cy) ||
            !get16(f, size, h->info + 8, &h->planes) || !get16(f, size, h->info + 10, &h->bpp))
            return false;
        (void)v;
        h->entry = 3;
    }
    else
    {
        // The fields read next end at byte 16, hence the lower limit. Compression ends at byte 20
        // and stays 0 for a shorter header.
        if (!get32(f, size, h->info, &h->info_size) || h->info_size < 16 || h->info_size > 64)
            return false;
        if (!get32(f, size, h->info + 4, &h->cx) || !get32(f, size, h->info + 8, &h->cy) ||
            !get16(f, size, h->info + 12, &h->planes) || !get16(f, size, h->info + 14, &h->bpp))
            return false;
        if (h->info_size >= 20 && !get32(f, size, h->info + 16, &h->compression))
            return false;
        h->entry = 4;
    }
    uint32_t depth = h->planes * h->bpp;
    // Depths 1 to 8 have a colour table: 4 bits give 16 entries, 24 bits give none.
    h->colours = depth >= 1 && depth <= 8 ? (1u << depth) : 0;
    h->colours_at = h->info + h->info_size;
    h->end = h->colours_at + (size_t)h->colours * h->entry;
    if (h->end > size)
        return false;
    // The height limit is twice the width limit because a mask bitmap stacks two images of the
    // icon's height.
    if (h->cx == 0 || h->cy == 0 || h->cx > 1024 || h->cy > 2048)
        return false;
    return true;
}

size_t row_bytes(uint32_t cx, uint32_t depth)
{
    // Rows are padded to whole 4-byte units: 33 pixels of 1 bit give (33 + 31) / 32 = 2 units, so
    // 8 bytes.
    return (((size_t)cx * depth + 31) / 32) * 4;
}

// Colour of pixel x of a row of a bitmap (0xRRGGBB); false for a depth not handled.
bool pixel_colour(const uint8_t* f, const BitmapHeader& h, const uint8_t* table, const uint8_t* row, uint32_t x,
                  uint32_t* rgb)
{
    uint32_t depth = h.planes * h.bpp;
    uint32_t index = 0;
    switch (depth)
    {
    case 1:
        // The leftmost pixel is the highest bit of its byte: x = 3 shifts by 4.
        index = (row[x / 8] >> (7 - x % 8)) & 1;
        break;
    case 4:
        // Even pixels sit in the high half of the byte: x = 5 takes the low half of byte 2.
        index = (row[x / 2] >> (x % 2 ? 0 : 4)) & 15;
        break;
    case 8:
        index = row[x];
        break;
    case 24:
        *rgb = (uint32_t)row[x * 3] | ((uint32_t)row[x * 3 + 1] << 8) | ((uint32_t)row[x * 3 + 2] << 16);
        return true;
    default:
        return false;
    }
    (void)f;
    if (index >= h.colours)
        return false;
    // Entries are taken as 4 bytes wide, so an old 3-byte table must pass through
    // icon_convert_header first.
    const uint8_t* e = table + (size_t)index * 4;
    *rgb = (uint32_t)e[0] | ((uint32_t)e[1] << 8) | ((uint32_t)e[2] << 16);
    return true;
}

// Reads the whole file into memory, searches it and makes the pointer, or returns 0. A zero
// report_missing silences just the missing or empty case; the other failures are logged
// regardless.
HPOINTER load_image_file(const std::string& path, int report_missing, const char* shown)
{
    uint64_t size = FileDirFileSize(path.c_str());
    if (size == 0)
    {
        if (report_missing)
            log_vwrite(1, 4, "icon_load_icon_from_file: Missing or Empty file [%s]", shown);
        return 0;
    }
    // Limits the buffer allocated below to 64 MB.
    if (size > (64u << 20))
    {
        log_vwrite(1, 4, "icon_load_icon_from_file: No BMP headers found [%s]", shown);
        return 0;
    }
    FILE* fp = PlatFopen(path.c_str(), "rb");
    if (!fp)
    {
        log_io_error(errno, "icon_load_icon_from_file", path.c_str());
        return 0;
    }
    std::vector<uint8_t> image((size_t)size);
    size_t got = std::fread(image.data(), 1, image.size(), fp);
    std::fclose(fp);
    // After a short read the buffer shrinks to what arrived, so the offset checks work against
    // bytes really read and not the zero filling.
    image.resize(got);
    auto info = std::make_unique<IconPointerInfo>();
    LONG cx = WinQuerySysValue(HWND_DESKTOP, SV_CXICON);
    if (cx <= 0)
        cx = 32;
    // With a system icon width of 32, this search wants an image of 32 and the next one of 16.
    // Only this one has to succeed.
    icon_image_search(image.data(), image.size(), info.get(), (int)cx, 0);
    icon_image_search(image.data(), image.size(), info.get(), (int)cx / 2, 1);
    if (!info->has_normal)
    {
        log_vwrite(1, 4, "icon_load_icon_from_file: No BMP headers found [%s]", shown);
        return 0;
    }
    HPOINTER p = icon_create_pointer(info.get());
    if (p)
        log_vwrite(4, 1, "icon_load_icon_from_file: file [%s]", shown);
    return p;
}

} // namespace

// The caller must guarantee 12 + colours * 3 readable bytes, which read_header has checked for an
// old header. Sixteen colours read 60 bytes and give 64 + 64 = 128.
uint8_t* icon_convert_header(const uint8_t* old_info, int colours, int mini)
{
    (void)mini;
    if (!old_info || colours < 0)
        return nullptr;
    // The zero fill supplies the upper bytes of the widened width and height and the fourth byte
    // of each colour entry.
    auto* out = (uint8_t*)std::calloc(1, 64 + (size_t)colours * 4);
    if (!out)
        return nullptr;
    out[0] = 64;
    // width, height (2 bytes each in the old header, 4 in the new), planes, bits per pixel
    out[4] = old_info[4];
    out[5] = old_info[5];
    out[8] = old_info[6];
    out[9] = old_info[7];
    out[12] = old_info[8];
    out[13] = old_info[9];
    out[14] = old_info[10];
    out[15] = old_info[11];
    for (int i = 0; i < colours; i++)
        std::memcpy(out + 64 + (size_t)i * 4, old_info + 12 + (size_t)i * 3, 3);
    return out;
}

// On failure out may already hold a size and some of the pixels, so callers must go by the result;
// icon_image_search stores it in has_normal or has_mini.
int icon_create_bitmaps(const uint8_t* file, size_t size, size_t header, IconImage* out, int mini)
{
    if (!file || !out)
        return 0;
    BitmapHeader mask, colour;
    // The colour header follows right behind the mask's colour table. An old mask header takes 14
    // + 12 + 2 * 3 = 32 bytes, so the second one starts at header + 32.
    if (!read_header(file, size, header, &mask) || !read_header(file, size, mask.end, &colour))
        return 0;
    if (mask.planes * mask.bpp != 1 || mask.compression || colour.compression)
        return 0;
    uint32_t w = mask.cx, h = mask.cy / 2;
    if (h == 0 || colour.cx != w || colour.cy != h)
        return 0;
    // Old headers widen their colour tables to 4-byte entries.
    std::unique_ptr<uint8_t, decltype(&std::free)> conv_mask(nullptr, &std::free), conv_colour(nullptr, &std::free);
    const uint8_t* colour_table = file + colour.colours_at;
    if (colour.old_format && colour.colours)
    {
        conv_colour.reset(icon_convert_header(file + colour.info, (int)colour.colours, mini));
        if (!conv_colour)
            return 0;
        colour_table = conv_colour.get() + 64;
    }
    uint32_t depth = colour.planes * colour.bpp;
    size_t mask_row = row_bytes(w, 1), colour_row = row_bytes(w, depth);
    if (depth != 1 && depth != 4 && depth != 8 && depth != 24)
        return 0;
    // Covers the rows of both mask halves at once, so the pixel loop can read them without further
    // tests.
    if (mask.bits > size || size - mask.bits < mask_row * mask.cy)
        return 0;
    if (colour.bits > size || size - colour.bits < colour_row * h)
        return 0;
    out->width = (int)w;
    out->height = (int)h;
    out->argb.assign((size_t)w * h, 0);
    for (uint32_t y = 0; y < h; y++)
    {
        // Rows are stored bottom-up; the XOR mask fills the lower half, the AND mask the upper.
        const uint8_t* xor_row = file + mask.bits + mask_row * y;
        const uint8_t* and_row = file + mask.bits + mask_row * (y + h);
        const uint8_t* c_row = file + colour.bits + colour_row * y;
        // Turns the picture over: with h = 32, file row 0 goes to image row 31.
        uint32_t* dst = out->argb.data() + (size_t)(h - 1 - y) * w;
        for (uint32_t x = 0; x < w; x++)
        {
            int and_bit = (and_row[x / 8] >> (7 - x % 8)) & 1;
            int xor_bit = (xor_row[x / 8] >> (7 - x % 8)) & 1;
            uint32_t rgb = 0;
            if (!pixel_colour(file, colour, colour_table, c_row, x, &rgb))
                return 0;
            // AND 0 gives the opaque colour, AND 1 with XOR 0 a transparent pixel, and AND 1 with
            // XOR 1 solid black.
            dst[x] = and_bit ? (xor_bit ? 0xFF000000u : 0u) : (0xFF000000u | rgb);
        }
    }
    return 1;
}

int icon_image_search(const uint8_t* file, size_t size, IconPointerInfo* info, int wanted, int mini)
{
    if (!file || !info)
        return 0;
    size_t off = 0;
    std::set<size_t> seen;
    for (int step = 0; step < kMaxChain; step++)
    {
        // An offset met before means the chain loops, so the search ends without an icon.
        if (!seen.insert(off).second)
            return 0;
        uint32_t type = 0;
        if (!get16(file, size, off, &type))
            return 0;
        // An icon outside an array is taken whatever its size; wanted matters just for array
        // elements.
        if (type == 0x4943) // "CI"
        {
            IconImage& img = mini ? info->mini : info->normal;
            int ok = icon_create_bitmaps(file, size, off, &img, mini);
            (mini ? info->has_mini : info->has_normal) = ok;
            return ok;
        }
        if (type == 0x4142) // "BA"
        {
            uint32_t next = 0;
            BitmapHeader first;
            if (!get32(file, size, off + 6, &next))
                return 0;
            // The element's own bitmap header stands behind the 14 bytes of the array header.
            if (read_header(file, size, off + 14, &first) && first.type == 0x4943)
            {
                // The mask's height covers two images: for a wanted size of 32 it is 64. A halved
                // height of 1 is accepted too, for any wanted size.
                uint32_t height = first.cy > 1 ? first.cy / 2 : first.cy;
                if ((int)first.cx == wanted && ((int)height == wanted || height == 1))
                {
                    IconImage& img = mini ? info->mini : info->normal;
                    // The first match decides: if it cannot be decoded, later elements are not
                    // tried.
                    int ok = icon_create_bitmaps(file, size, off + 14, &img, mini);
                    (mini ? info->has_mini : info->has_normal) = ok;
                    return ok;
                }
            }
            // next counts from the start of the file, not from this header; 0 ends the chain.
            if (next == 0 || next >= size)
                return 0;
            off = next;
            continue;
        }
        if (type == 0x4349 || type == 0x5450 || type == 0x5043 || type == 0x4D42) // IC PT CP BM
            log_vwrite(1, 4, "icon_image_search: Undesirable file type [%#x]", (unsigned)type);
        else
            log_vwrite(1, 4, "icon_image_search: Unknown file type [%#x]", (unsigned)type);
        return 0;
    }
    return 0;
}

HPOINTER icon_create_pointer(const IconPointerInfo* info)
{
    if (!info || !info->has_normal || info->normal.argb.empty())
        return 0;
    // The layer keeps one image per pointer: the normal one (the display scales it down).
    return PmCreatePointer(info->normal.width, info->normal.height, 0, 0, info->normal.argb.data(), FALSE);
}

HPOINTER icon_load_icon_from_file(const char* name, int report_missing)
{
    if (!name || !*name)
        return 0;
    std::string path;
    if (char* p = FileDirMakePath(FDK_ICONS, nullptr, nullptr, name))
    {
        path = p;
        std::free(p);
    }
    // A file that is missing or empty in the icon directory gives way to the name as passed, which
    // is then taken relative to the current directory.
    if (path.empty() || FileDirFileSize(path.c_str()) == 0)
        path = name;
    return load_image_file(path, report_missing, path.c_str());
}

void IconsInit()
{
    log_vwrite(4, 1, "IconsInit");
    // Makes a repeated call harmless to the old handles: they are destroyed before their slots are
    // overwritten.
    IconsClose();
    for (int n = 1; n <= ICONS_COUNT; n++)
    {
        const IconSource& s = kSources[n];
        HPOINTER p = 0;
        // Missing files are not reported here, since having no replacement icon is an ordinary
        // case.
        if (s.file)
            p = icon_load_icon_from_file(s.file, 0);
        if (!p && s.resource)
            p = WinLoadPointer(HWND_DESKTOP, 0, (ULONG)s.resource);
        g_table[n] = p;
    }
}

// Handles fetched earlier through IconsGet are dead after this. The slots are zeroed, so a second
// call destroys nothing twice.
void IconsClose()
{
    for (HPOINTER& p : g_table)
    {
        if (p)
            WinDestroyPointer(p);
        p = 0;
    }
}

HPOINTER IconsGet(int number)
{
    if (number < 1 || number > ICONS_COUNT)
        return 0;
    return g_table[number];
}
