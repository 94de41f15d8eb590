// Colours, lines, boxes, pels, filled rectangles and borders.
#include <QPainter>

#include <cmath>

#include "platform/gpi/gpi_internal.h"
#include "platform/pm/pm_internal.h"
#include "platform/pm/pm_ui_internal.h"

namespace {

// Pixel position in the image (top-left origin) of a point of the space.
QPoint to_qt(const GpiPs& p, POINTL pt)
{
    // The space counts y upwards and the image downwards. With height 100 and k 1.5, y 3 becomes
    // 4.5, rounds to 5 and lands on row 94.
    return QPoint((int)std::lround(pt.x * p.k), gpi_height(p) - 1 - (int)std::lround(pt.y * p.k));
}

QColor qcolor(ULONG rgb)
{
    return QColor::fromRgb((QRgb)(rgb & 0xFFFFFF));
}

// The rectangle between two corners, both included.
QRect corners(const GpiPs& p, POINTL a, POINTL b)
{
    // The corners may come in any order; a QRect made from two points includes both.
    QPoint qa = to_qt(p, a), qb = to_qt(p, b);
    return QRect(QPoint(std::min(qa.x(), qb.x()), std::min(qa.y(), qb.y())),
                 QPoint(std::max(qa.x(), qb.x()), std::max(qa.y(), qb.y())));
}

// A RECTL (right and top excluded) in the image.
QRect rect_of(const GpiPs& p, const RECTL& r)
{
    // Each edge is rounded by itself, so rectangles that share an edge leave no gap and do not
    // overlap. With k 1.5, xLeft 1 and xRight 3 round to 2 and 5, covering columns 2 to 4; a
    // neighbour starting at 3 begins at column 5. A rectangle without area comes out invalid,
    // which callers test.
    int l = (int)std::lround(r.xLeft * p.k), rt = (int)std::lround(r.xRight * p.k);
    int b = (int)std::lround(r.yBottom * p.k), t = (int)std::lround(r.yTop * p.k);
    int h = gpi_height(p);
    return QRect(QPoint(l, h - t), QPoint(rt - 1, h - b - 1));
}

} // namespace

// Resolves a colour to 0xRRGGBB. fg picks which default stands in for CLR_DEFAULT, CLR_NEUTRAL and
// indices without a colour.
ULONG gpi_rgb(const GpiPs& ps, LONG color, bool fg)
{
    if (color == CLR_DEFAULT)
        return fg ? ps.def_fg : ps.def_bg;
    // Comes before the named indices because in RGB mode a non-negative number is the colour
    // itself. Negative values still go on to the index lookup.
    if (ps.rgb && color >= 0)
        return (ULONG)color & 0xFFFFFF;
    if (color == CLR_BACKGROUND)
        return ps.def_bg;
    if (color == CLR_NEUTRAL)
        return fg ? ps.def_fg : ps.def_bg;
    ULONG rgb = 0;
    PmStateLock lk;
    if (pm_color_index_rgb_locked(color, &rgb))
        return rgb;
    return fg ? ps.def_fg : ps.def_bg;
}

BOOL GpiCreateLogColorTable(HPS hps, ULONG flOptions, LONG lFormat, LONG lStart, LONG lCount, LONG* alTable)
{
    (void)lStart;
    (void)lCount;
    (void)alTable;
    return gpi_set(hps, [&](GpiPs& p) {
        // Only the choice between RGB values and indices is kept. LCOL_RESET or another format
        // returns to indices.
        p.rgb = !(flOptions & LCOL_RESET) && (lFormat == LCOLF_RGB || lFormat == LCOLF_INDRGB);
    });
}

BOOL GpiSetColor(HPS hps, LONG lColor)
{
    // Stored unresolved: gpi_rgb interprets it at each drawing call, so a later change of colour
    // mode also affects a colour set earlier.
    return gpi_set(hps, [&](GpiPs& p) { p.color = lColor; });
}

LONG GpiQueryColor(HPS hps)
{
    auto p = gpi_ps(hps);
    return p ? p->color : CLR_ERROR;
}

BOOL GpiSetBackColor(HPS hps, LONG lColor)
{
    return gpi_set(hps, [&](GpiPs& p) { p.back = lColor; });
}

LONG GpiQueryBackColor(HPS hps)
{
    auto p = gpi_ps(hps);
    return p ? p->back : CLR_ERROR;
}

BOOL GpiSetBackMix(HPS hps, LONG lMixMode)
{
    return gpi_set(hps, [&](GpiPs& p) { p.backmix = lMixMode == BM_DEFAULT ? BM_LEAVEALONE : lMixMode; });
}

LONG GpiQueryRGBColor(HPS hps, ULONG flOptions, LONG lColor)
{
    (void)flOptions;
    auto p = gpi_ps(hps);
    if (!p)
        return GPI_ALTERROR;
    // An index without a colour is reported as an error here, where gpi_rgb would quietly give the
    // default. The block ends the state lock before gpi_rgb takes it itself.
    if (!p->rgb && lColor != CLR_DEFAULT && lColor != CLR_BACKGROUND && lColor != CLR_NEUTRAL)
    {
        ULONG rgb;
        PmStateLock lk;
        if (!pm_color_index_rgb_locked(lColor, &rgb))
            return GPI_ALTERROR;
    }
    return (LONG)gpi_rgb(*p, lColor, true);
}

// Finds the index whose colour has the smallest squared distance in red, green and blue:
// differences of 3, 4 and 0 count as 25. On a tie the lower index stays.
LONG GpiQueryColorIndex(HPS hps, ULONG flOptions, LONG lRgbColor)
{
    (void)flOptions;
    if (!gpi_ps(hps))
        return GPI_ALTERROR;
    LONG best = CLR_BLACK;
    long bestd = -1;
    PmStateLock lk;
    for (LONG i = CLR_WHITE; i <= CLR_PALEGRAY; i++)
    {
        ULONG rgb;
        // These two depend on the space's own defaults, so they have no fixed colour to compare.
        if (i == CLR_BACKGROUND || i == CLR_NEUTRAL || !pm_color_index_rgb_locked(i, &rgb))
            continue;
        long dr = (long)((rgb >> 16) & 0xFF) - ((lRgbColor >> 16) & 0xFF);
        long dg = (long)((rgb >> 8) & 0xFF) - ((lRgbColor >> 8) & 0xFF);
        long db = (long)(rgb & 0xFF) - (lRgbColor & 0xFF);
        long d = dr * dr + dg * dg + db * db;
        if (bestd < 0 || d < bestd)
        {
            bestd = d;
            best = i;
        }
    }
    return best;
}

BOOL GpiMove(HPS hps, PPOINTL pptl)
{
    return pptl && gpi_set(hps, [&](GpiPs& p) { p.pos = *pptl; });
}

BOOL GpiQueryCurrentPosition(HPS hps, PPOINTL pptl)
{
    auto p = gpi_ps(hps);
    if (!p || !pptl)
        return FALSE;
    *pptl = p->pos;
    return TRUE;
}

LONG GpiLine(HPS hps, PPOINTL pptl)
{
    auto p = gpi_ps(hps);
    if (!p || !pptl)
        return GPI_ERROR;
    GpiPainter g(*p);
    g->setPen(QPen(qcolor(gpi_rgb(*p, p->color, true)), p->line_width));
    QPoint a = to_qt(*p, p->pos), b = to_qt(*p, *pptl);
    // A line without length still marks its one pixel.
    if (a == b)
        g->drawPoint(a);
    else
        g->drawLine(a, b);
    // The end becomes the new current position, which is what lets GpiPolyLine chain its calls.
    p->pos = *pptl;
    return GPI_OK;
}

BOOL GpiSetLineWidth(HPS hps, FIXED fxLineWidth)
{
    // Two widths exist: 2 pixels from LINEWIDTH_THICK upwards and 1 below it.
    return fxLineWidth > 0 && gpi_set(hps, [&](GpiPs& p) { p.line_width = fxLineWidth >= LINEWIDTH_THICK ? 2 : 1; });
}

// The first line starts at the current position. If a call fails, the lines already drawn stay.
LONG GpiPolyLine(HPS hps, LONG lCount, PPOINTL aptlPoints)
{
    if (lCount < 0 || (lCount && !aptlPoints))
        return GPI_ERROR;
    for (LONG i = 0; i < lCount; i++)
        if (GpiLine(hps, &aptlPoints[i]) != GPI_OK)
            return GPI_ERROR;
    // With no points the loop never checks hps, so it is checked here.
    return gpi_ps(hps) ? GPI_OK : GPI_ERROR;
}

// Draws between the current position and pptl, then moves the position to pptl. Fill and outline
// are separate bits, so DRO_OUTLINEFILL runs both steps, the outline on top.
LONG GpiBox(HPS hps, LONG lControl, PPOINTL pptl, LONG lHRound, LONG lVRound)
{
    auto p = gpi_ps(hps);
    if (!p || !pptl || lControl < DRO_FILL || lControl > DRO_OUTLINEFILL)
        return GPI_ERROR;
    QRect r = corners(*p, p->pos, *pptl);
    QColor c = qcolor(gpi_rgb(*p, p->color, true));
    GpiPainter g(*p);
    // The arguments are full axis lengths and Qt takes radii: 10 at k 1 gives 5.
    double rx = lHRound * p->k / 2.0, ry = lVRound * p->k / 2.0;
    if (lControl & DRO_FILL)
    {
        if (rx > 0 || ry > 0)
        {
            g->setRenderHint(QPainter::Antialiasing, false);
            g->setPen(Qt::NoPen);
            g->setBrush(c);
            g->drawRoundedRect(QRectF(r.x(), r.y(), r.width(), r.height()), rx, ry);
        }
        else
            g->fillRect(r, c);
    }
    if (lControl & DRO_OUTLINE)
    {
        g->setPen(QPen(c, 1));
        g->setBrush(Qt::NoBrush);
        // A one-pixel pen reaches one pixel past the given width and height. For a box 10 wide, 9
        // is passed so that the outline covers the same 10 columns as the fill.
        if (rx > 0 || ry > 0)
            g->drawRoundedRect(QRectF(r.x(), r.y(), r.width() - 1, r.height() - 1), rx, ry);
        else
            g->drawRect(r.adjusted(0, 0, -1, -1));
    }
    p->pos = *pptl;
    return GPI_OK;
}

LONG GpiSetPel(HPS hps, PPOINTL pptl)
{
    auto p = gpi_ps(hps);
    if (!p || !pptl)
        return GPI_ERROR;
    QPoint q = to_qt(*p, *pptl);
    // A point outside the image is skipped and still counts as success; GpiQueryPel returns
    // GPI_ALTERROR for one.
    if (p->img.rect().contains(q))
        p->img.setPixel(q, 0xFF000000u | gpi_rgb(*p, p->color, true));
    return GPI_OK;
}

LONG GpiQueryPel(HPS hps, PPOINTL pptl)
{
    auto p = gpi_ps(hps);
    if (!p || !pptl)
        return GPI_ALTERROR;
    QPoint q = to_qt(*p, *pptl);
    if (!p->img.rect().contains(q))
        return GPI_ALTERROR;
    return (LONG)(p->img.pixel(q) & 0xFFFFFF);
}

BOOL WinFillRect(HPS hps, const RECTL* prcl, LONG lColor)
{
    auto p = gpi_ps(hps);
    if (!p || !prcl)
        return FALSE;
    QRect r = rect_of(*p, *prcl);
    if (r.isValid())
    {
        GpiPainter g(*p);
        // false makes CLR_DEFAULT mean the background colour.
        g->fillRect(r, qcolor(gpi_rgb(*p, lColor, false)));
    }
    return TRUE;
}

BOOL WinDrawBorder(HPS hps, const RECTL* prcl, LONG cx, LONG cy, LONG clrFore, LONG clrBack, ULONG fl)
{
    auto p = gpi_ps(hps);
    if (!p || !prcl || cx < 0 || cy < 0)
        return FALSE;
    QRect r = rect_of(*p, *prcl);
    if (!r.isValid())
        return TRUE;
    int bx = (int)std::lround(cx * p->k), by = (int)std::lround(cy * p->k);
    GpiPainter g(*p);
    // Shrunk by the border on each side, so the interior does not run under it.
    if (fl & DB_INTERIOR)
        g->fillRect(r.adjusted(bx, by, -bx, -by), qcolor(gpi_rgb(*p, clrBack, false)));
    QColor fore = qcolor(gpi_rgb(*p, clrFore, true));
    QColor light = fore, dark = fore;
    if (fl & (DB_RAISED | DB_DEPRESSED))
    {
        ULONG l = 0xFFFFFF, d = 0x808080;
        {
            // The state lock covers only the two lookups, not the painting.
            PmStateLock lk;
            l = (ULONG)pm_syscolor_locked(SYSCLR_BUTTONLIGHT);
            d = (ULONG)pm_syscolor_locked(SYSCLR_BUTTONDARK);
        }
        // A depressed border is a raised one with the colours swapped. If both flags are set,
        // raised wins.
        light = qcolor((fl & DB_RAISED) ? l : d);
        dark = qcolor((fl & DB_RAISED) ? d : l);
    }
    // Top and left in the light colour, bottom and right in the dark one.
    g->fillRect(QRect(r.left(), r.top(), r.width(), by), light);
    g->fillRect(QRect(r.left(), r.top(), bx, r.height()), light);
    // bottom() is the last row itself, hence the + 1: bottom 99 with by 2 fills rows 98 and 99.
    // Painted after the light edges, so the bottom-left and top-right corners end up dark.
    g->fillRect(QRect(r.left(), r.bottom() - by + 1, r.width(), by), dark);
    g->fillRect(QRect(r.right() - bx + 1, r.top(), bx, r.height()), dark);
    return TRUE;
}
