// Bitmaps: resources, drawing (normal, inverted, stretched, dithered) and their table.
#include <QPainter>

#include <mutex>

#include "platform/gpi/gpi_internal.h"
#include "platform/handle_table.h"
#include "platform/pm/pm_internal.h"
#include "platform/pm/pm_ui_internal.h"
#include "platform/pm/pm_resource.h"

namespace {

// Keeps images in a handle table and draws them into presentation spaces. The loaders read a
// resource or a file, convert it to ARGB32 and add it to the table, which mu guards. Queries and
// drawing take their own QImage from the table, so the lock covers just the lookup. WinDrawBitmap
// then cuts out the wanted part, paints it, and can lay a dither pattern over the result.
struct Bitmaps
{
    std::mutex mu;
    PlatHandleTable<QImage> map{PLAT_HANDLE_BITMAP};
};

Bitmaps& bitmaps()
{
    static Bitmaps* b = new Bitmaps;
    return *b;
}

HBITMAP add_bitmap(const QImage& img)
{
    Bitmaps& b = bitmaps();
    std::lock_guard<std::mutex> lk(b.mu);
    HBITMAP h = b.map.add(img);
    if (!h)
        pm_set_error(PMERR_WINDOW_LIMIT);
    return h;
}

} // namespace

// QImage shares its pixels and copies them on write, so the returned image is cheap and stays
// valid after GpiDeleteBitmap. An unknown handle gives a null image.
QImage gpi_bitmap_image(HBITMAP hbm)
{
    Bitmaps& b = bitmaps();
    std::lock_guard<std::mutex> lk(b.mu);
    const QImage* img = b.map.get(hbm);
    return img ? *img : QImage();
}

QImage gpi_load_resource_image(const char* kind, ULONG id)
{
    // A .png is preferred; if it is absent or unreadable, the .bmp is tried.
    for (const char* ext : {".png", ".bmp"})
    {
        std::string path = pm_resource_path(kind, id, ext);
        if (path.empty())
            continue;
        QImage img(QString::fromStdString(path));
        if (!img.isNull())
            return img.convertToFormat(QImage::Format_ARGB32);
    }
    return QImage();
}

void gpi_halftone(QImage& img, const QRect& r, QRgb c)
{
    // Clipped first, as setPixel needs coordinates inside the image. Pixels with x + y odd are
    // set: from left edge 4, row 2 starts at 5 and row 3 at 4. The pattern follows the image, not
    // r, so neighbouring areas join up.
    QRect a = r.intersected(img.rect());
    for (int y = a.top(); y <= a.bottom(); y++)
        for (int x = a.left() + ((a.left() + y) & 1 ? 0 : 1); x <= a.right(); x += 2)
            img.setPixel(x, y, c);
}

HBITMAP GpiLoadBitmap(HPS hps, HMODULE hmod, ULONG idBitmap, LONG lWidth, LONG lHeight)
{
    (void)hps;
    (void)hmod;
    QImage img = gpi_load_resource_image("bitmaps", idBitmap);
    if (img.isNull())
    {
        pm_set_error(PMERR_RESOURCE_NOT_FOUND);
        return 0;
    }
    // Scales only if both sizes are positive; otherwise the image keeps its own size.
    if (lWidth > 0 && lHeight > 0 && (img.width() != lWidth || img.height() != lHeight))
        img = img.scaled(lWidth, lHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return add_bitmap(img);
}

HBITMAP PmGpiLoadBitmapFile(const char* pszPath)
{
    if (!pszPath)
        return 0;
    QImage img(QString::fromUtf8(pszPath));
    if (img.isNull())
    {
        pm_set_error(PMERR_RESOURCE_NOT_FOUND);
        return 0;
    }
    return add_bitmap(img.convertToFormat(QImage::Format_ARGB32));
}

BOOL GpiDeleteBitmap(HBITMAP hbm)
{
    Bitmaps& b = bitmaps();
    std::lock_guard<std::mutex> lk(b.mu);
    if (!b.map.remove(hbm))
    {
        pm_set_error(PMERR_INVALID_HBITMAP);
        return FALSE;
    }
    return TRUE;
}

BOOL GpiQueryBitmapParameters(HBITMAP hbm, PBITMAPINFOHEADER pbmpData)
{
    QImage img = gpi_bitmap_image(hbm);
    if (img.isNull() || !pbmpData)
    {
        pm_set_error(PMERR_INVALID_HBITMAP);
        return FALSE;
    }
    *pbmpData = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), (USHORT)img.width(), (USHORT)img.height(), 1, 24};
    return TRUE;
}

BOOL WinDrawBitmap(HPS hpsDst, HBITMAP hbm, const RECTL* pwrcSrc, const POINTL* pptlDst, LONG clrFore,
                   LONG clrBack, ULONG fl)
{
    (void)clrFore;
    (void)clrBack;
    auto p = gpi_ps(hpsDst);
    if (!p)
        return FALSE;
    QImage img = gpi_bitmap_image(hbm);
    if (img.isNull() || !pptlDst)
    {
        pm_set_error(img.isNull() ? PMERR_INVALID_HBITMAP : PMERR_INVALID_PARAMETER);
        return FALSE;
    }
    // The part of the bitmap (its own coordinates: bottom-left origin).
    QRect src = img.rect();
    // Right and top are excluded. In a bitmap 10 high, yBottom 2 and yTop 5 give rows 5 to 7 from
    // the top.
    if (pwrcSrc)
        src = QRect(QPoint(pwrcSrc->xLeft, img.height() - pwrcSrc->yTop),
                    QPoint(pwrcSrc->xRight - 1, img.height() - pwrcSrc->yBottom - 1))
                  .intersected(img.rect());
    if (src.isEmpty())
        return TRUE;
    int h = gpi_height(*p);
    QRect dst;
    if (fl & DBM_STRETCH)
    {
        // With DBM_STRETCH the caller must pass the address of a whole RECTL here, not of a single
        // point.
        const RECTL* r = reinterpret_cast<const RECTL*>(pptlDst);
        dst = QRect(QPoint((int)(r->xLeft * p->k), h - (int)(r->yTop * p->k)),
                    QPoint((int)(r->xRight * p->k) - 1, h - (int)(r->yBottom * p->k) - 1));
    }
    else
    {
        // Only the position is scaled by k; the bitmap keeps its pixel size and stands on the
        // given point.
        int x = (int)(pptlDst->x * p->k), y = h - (int)(pptlDst->y * p->k);
        dst = QRect(x, y - src.height(), src.width(), src.height());
    }
    QImage part = img.copy(src);
    if (fl & DBM_INVERT)
        part.invertPixels();
    {
        // The block ends the painter before gpi_halftone writes to p->img directly.
        GpiPainter g(*p);
        g->drawImage(dst, part);
    }
    if (fl & DBM_HALFTONE)
    {
        ULONG pale = 0xCCCCCC;
        PmStateLock lk;
        pm_color_index_rgb_locked(CLR_PALEGRAY, &pale);
        gpi_halftone(p->img, dst, 0xFF000000u | pale);
    }
    return TRUE;
}
