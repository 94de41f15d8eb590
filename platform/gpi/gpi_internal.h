// Internals of the presentation spaces, shared by their sources and the display: the space
// records, the window images, the text conversion and the font mapping.
#pragma once

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/gpi/gpi.h"

struct GpiPs
{
    enum Kind
    {
        MEMORY,
        PAINT,  // WinBeginPaint
        WINDOW, // WinGetPS
    };
    HPS hps = 0;
    Kind kind = MEMORY;
    HWND hwnd = 0;
    QImage img;            // what it draws into (a window's: its working image)
    HDC hdc = 0;           // a printer space: the device context whose pages it draws on
    double k = 1.0;        // pixels per unit
    bool rgb = false;      // colours are RGB values, else indices
    LONG color = CLR_DEFAULT;
    LONG back = CLR_DEFAULT;
    LONG backmix = BM_LEAVEALONE;
    ULONG def_fg = 0x000000; // CLR_DEFAULT / CLR_NEUTRAL of this space
    ULONG def_bg = 0xFFFFFF; // CLR_BACKGROUND / CLR_DEFAULT background
    POINTL pos = {0, 0};
    std::map<LONG, FATTRS> fonts;
    LONG lcid = LCID_DEFAULT;
    LONG charbox_cy = 0;   // pixels, 0: not set
    std::string winfont;   // the default font ("points.face")
    QFont font;            // the font in force
    bool font_ok = false;  // font is current
    LONG line_width = 1;   // pixels
};

// The page a printer device context draws on now (nullptr between documents), and its size in
// pixels. Only the thread that opened the context uses it.
QPainter* gpi_dc_painter(HDC hdc);
QSize gpi_dc_page_pixels(HDC hdc);

// Size in pixels of what a space draws on: its image or its printer's page.
int gpi_width(const GpiPs& p);
int gpi_height(const GpiPs& p);

// A painter on what a space draws on: its own image, or the printer page under a saved state
// (a printer space between documents draws on a scrap image).
class GpiPainter
{
  public:
    explicit GpiPainter(GpiPs& p) : g_(p.hdc ? gpi_dc_painter(p.hdc) : nullptr)
    {
        if (g_)
            g_->save();
        else if (p.hdc)
        {
            scrap_ = QImage(1, 1, QImage::Format_RGB32);
            own_.begin(&scrap_);
            g_ = &own_;
        }
        else
        {
            own_.begin(&p.img);
            g_ = &own_;
        }
    }
    ~GpiPainter()
    {
        if (g_ != &own_)
            g_->restore();
    }
    GpiPainter(const GpiPainter&) = delete;
    GpiPainter& operator=(const GpiPainter&) = delete;
    QPainter* operator->() { return g_; }
    QPainter& operator*() { return *g_; }

  private:
    QImage scrap_;
    QPainter own_;
    QPainter* g_;
};

// The live space of a handle (nullptr: stale, PMERR_INVALID_HPS set). Only the thread that
// made a space uses it.
std::shared_ptr<GpiPs> gpi_ps(HPS hps);

// Runs set(space) on the live space of the handle: TRUE, or FALSE for a stale one.
template <class F>
BOOL gpi_set(HPS hps, F set)
{
    std::shared_ptr<GpiPs> p = gpi_ps(hps);
    if (!p)
        return FALSE;
    set(*p);
    return TRUE;
}

// The image a window's painting last published, and its change count (0: never painted).
// Any thread.
uint64_t gpi_window_image(HWND hwnd, QImage* out);
// Forgets the images of windows that are gone.
void gpi_drop_stale_images();

// Makes sure fonts can be used: a screen's application, or else an off-screen one made on
// first use.
void gpi_need_gui();

// Window texts (process code page) and Qt's strings.
QString gpi_qstr(const char* s, long n = -1);
std::string gpi_cpstr(const QString& s);

// The installed font for a "points.face[.Bold][.Italic]" name ("" or malformed: the default
// 9.WarpSans). Sizes are pixels at 96 dots per inch.
QFont gpi_font_from_name(const std::string& name);
// The font of a font-attribute record (charbox_cy pixels for outline fonts, 0: none).
QFont gpi_font_from_attrs(const FATTRS& fat, LONG charbox_cy, bool* matched);

// RGB (0xRRGGBB) of a colour in the space (index or RGB as it takes them); fg tells which
// default CLR_DEFAULT means.
ULONG gpi_rgb(const GpiPs& ps, LONG color, bool fg);
// The font the space draws with now.
const QFont& gpi_current_font(GpiPs& ps);

// Bitmaps: the image of a bitmap handle (null image for a stale one).
QImage gpi_bitmap_image(HBITMAP hbm);
// Loads an image resource of a kind ("bitmaps", "icons"): <id>.png, else <id>.bmp.
QImage gpi_load_resource_image(const char* kind, ULONG id);
// The dithered (disabled) look: every other pel of the rectangle in the colour c.
void gpi_halftone(QImage& img, const QRect& r, QRgb c);
