// Presentation spaces: the handle table, window images, memory spaces, the paint hooks of the
// window layer, text conversion and the off-screen application for fonts.
#include <QGuiApplication>

#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/gpi/gpi_internal.h"
#include "platform/handle_table.h"
#include "platform/pm/pm_display.h"
#include "platform/pm/pm_internal.h"
#include "platform/pm/pm_ui_internal.h"
#include "platform/uni/uni.h"

namespace {

// Creates, finds and ends presentation spaces, and keeps the pictures of windows between
// paintings. A window space draws on its own copy of the window's working image; ending the space
// stores that copy as both the working and the published image and raises the change count, which
// readers use to notice a new picture. Memory spaces own a plain image, and printer spaces refer
// to a device context instead. One mutex guards the handle table and the surfaces, and it is taken
// separately from the window layer's state lock, not nested with it. The rest converts text
// between the process code page and Qt strings and provides an application object for fonts.
struct Surface
{
    QImage work;    // what the painting threads draw on
    QImage shown;   // what was published
    uint64_t seq = 0;
};

struct Table
{
    // Covers both the handles and the surfaces, so a space can be removed and its picture
    // published in one step.
    std::mutex mu;
    PlatHandleTable<std::shared_ptr<GpiPs>> ps{PLAT_HANDLE_PS};
    std::unordered_map<HWND, Surface> surfaces;
};

Table& table()
{
    // Never deleted, so threads still running at process exit can go on using it.
    static Table* t = new Table;
    return *t;
}

HPS add_ps(std::shared_ptr<GpiPs> p)
{
    Table& t = table();
    std::lock_guard<std::mutex> lk(t.mu);
    // The table shares ownership with the caller's pointer. A result of 0 means the table is full,
    // and the space is dropped with the last pointer.
    p->hps = t.ps.add(p);
    if (!p->hps)
        pm_set_error(PMERR_WINDOW_LIMIT);
    return p->hps;
}

// A space on a window: its image is the window's working image, sized to the window.
HPS window_ps(HWND hwnd, GpiPs::Kind kind, PRECTL prclPaint)
{
    PmGpiInstall();
    auto p = std::make_shared<GpiPs>();
    p->kind = kind;
    LONG cx, cy;
    {
        PmStateLock lk;
        PmWin* w = pm_win_locked(hwnd);
        // The desktop and the object window are refused like an unknown handle.
        if (!w || w->hwnd == pm_desktop_locked() || w->hwnd == pm_object_locked())
        {
            pm_set_error(PMERR_INVALID_HWND);
            return 0;
        }
        p->hwnd = w->hwnd;
        // At least 1 by 1, because a QImage without pixels is null and cannot be painted on.
        cx = std::max<LONG>(w->cx, 1);
        cy = std::max<LONG>(w->cy, 1);
        ULONG rgb;
        // The window's own colour parameter wins, and the system colour stands in when there is
        // none.
        p->def_fg = pm_presparam_color_locked(w->hwnd, PP_FOREGROUNDCOLOR, PP_FOREGROUNDCOLORINDEX, &rgb)
                        ? rgb
                        : (ULONG)pm_syscolor_locked(SYSCLR_WINDOWTEXT);
        p->def_bg = pm_presparam_color_locked(w->hwnd, PP_BACKGROUNDCOLOR, PP_BACKGROUNDCOLORINDEX, &rgb)
                        ? rgb
                        : (ULONG)pm_syscolor_locked(SYSCLR_WINDOW);
        p->winfont = pm_presparam_font_locked(w->hwnd);
        // Without an invalid area the whole window is reported as the area to paint.
        if (prclPaint)
            *prclPaint = w->invalid ? w->update : RECTL{0, 0, w->cx, w->cy};
    }
    {
        Table& t = table();
        std::lock_guard<std::mutex> lk(t.mu);
        Surface& s = t.surfaces[p->hwnd];
        // The image is replaced only when the window's size has changed, otherwise painting
        // continues on the last picture.
        if (s.work.width() != cx || s.work.height() != cy)
        {
            QImage img(cx, cy, QImage::Format_RGB32);
            img.fill(QColor::fromRgb(p->def_bg));
            if (!s.work.isNull())
            {
                // Keep the old picture at the top until the owner repaints it.
                for (int y = 0; y < std::min<int>(cy, s.work.height()); y++)
                    memcpy(img.scanLine(y), s.work.constScanLine(y), 4 * std::min<int>(cx, s.work.width()));
            }
            s.work = img;
        }
        p->img = s.work;
    }
    // The assignment only shared the pixels. Asking for writable bits makes the private copy now,
    // outside the table lock.
    p->img.bits(); // detach from the published image
    return add_ps(p);
}

// Publishes a window space's drawing and frees the space.
BOOL end_window_ps(HPS hps, GpiPs::Kind kind)
{
    Table& t = table();
    std::shared_ptr<GpiPs> p;
    {
        std::lock_guard<std::mutex> lk(t.mu);
        std::shared_ptr<GpiPs>* found = t.ps.get(hps);
        // The kind must match, so WinEndPaint refuses a space from WinGetPS and WinReleasePS one
        // from WinBeginPaint. The space then stays live.
        if (!found || (*found)->kind != kind)
        {
            pm_set_error(PMERR_INVALID_HPS);
            return FALSE;
        }
        // Moves the table's reference into p, so the space outlives its handle until this function
        // returns.
        t.ps.remove(hps, &p);
        auto s = t.surfaces.find(p->hwnd);
        // The surface may be gone if gpi_drop_stale_images ran after the window was destroyed. The
        // drawing is then dropped.
        if (s != t.surfaces.end())
        {
            s->second.work = p->img;
            s->second.shown = p->img;
            // Goes from 0 to 1 on the first publication, so 0 can mean never painted.
            s->second.seq++;
        }
    }
    if (kind == GpiPs::PAINT)
        WinValidateRect(p->hwnd, nullptr, FALSE);
    PmStateLock lk;
    // The window is looked up again because it may have been destroyed while the space was open.
    if (PmWin* w = pm_win_locked(p->hwnd))
        pm_touch_locked(w);
    return TRUE;
}

HPS hook_get_ps(HWND hwnd)
{
    return window_ps(hwnd, GpiPs::WINDOW, nullptr);
}

BOOL hook_release_ps(HPS hps)
{
    return end_window_ps(hps, GpiPs::WINDOW);
}

const PmPaintHooks g_paint_hooks = {hook_get_ps, hook_release_ps};

} // namespace

void PmGpiInstall()
{
    static std::once_flag once;
    // Both ways of making a space come through here, and call_once keeps the hooks from being set
    // twice.
    std::call_once(once, [] { PmSetPaintHooks(&g_paint_hooks); });
}

std::shared_ptr<GpiPs> gpi_ps(HPS hps)
{
    Table& t = table();
    std::lock_guard<std::mutex> lk(t.mu);
    std::shared_ptr<GpiPs>* p = t.ps.get(hps);
    if (!p)
    {
        pm_set_error(PMERR_INVALID_HPS);
        return nullptr;
    }
    return *p;
}

uint64_t gpi_window_image(HWND hwnd, QImage* out)
{
    Table& t = table();
    std::lock_guard<std::mutex> lk(t.mu);
    auto it = t.surfaces.find(hwnd);
    if (it == t.surfaces.end() || !it->second.seq)
        return 0;
    // The copy shares pixels with the surface. QImage copies on write, so later painting does not
    // alter what the caller holds.
    if (out)
        *out = it->second.shown;
    return it->second.seq;
}

void gpi_drop_stale_images()
{
    // Works in three steps so that the two locks are never held together: list the handles, test
    // them under the state lock, then erase the dead ones.
    std::vector<HWND> all;
    {
        Table& t = table();
        std::lock_guard<std::mutex> lk(t.mu);
        for (auto& [h, s] : t.surfaces)
            all.push_back(h);
    }
    std::vector<HWND> gone;
    {
        PmStateLock lk;
        for (HWND h : all)
            if (!pm_win_locked(h))
                gone.push_back(h);
    }
    Table& t = table();
    std::lock_guard<std::mutex> lk(t.mu);
    for (HWND h : gone)
        t.surfaces.erase(h);
}

void gpi_need_gui()
{
    if (QCoreApplication::instance())
        return;
    static std::once_flag once;
    std::call_once(once, [] {
        // Checked again inside, since an application may have been made after the first test.
        if (QCoreApplication::instance())
            return;
        // No screen: an off-screen application gives fonts and their metrics.
        static int argc = 3;
        static char arg0[] = "corvel", arg1[] = "-platform", arg2[] = "offscreen";
        static char* argv[] = {arg0, arg1, arg2, nullptr};
        new QGuiApplication(argc, argv);
    });
}

QString gpi_qstr(const char* s, long n)
{
    if (!s)
        return QString();
    if (n < 0)
        n = (long)strlen(s);
    ULONG cp = PlatProcessCodePage();
    // Code page 1208 is UTF-8, and 0 is treated the same way.
    if (cp == 1208 || cp == 0)
        return QString::fromUtf8(s, n);
    UniChar name[64];
    UconvObject obj = nullptr;
    // Without a converter for the code page the bytes are read as Latin-1.
    if (UniMapCpToUcsCp(cp, name, 64) != 0 || UniCreateUconvObject(name, &obj) != 0)
        return QString::fromLatin1(s, n);
    std::vector<UniChar> out((size_t)n + 1);
    void* in = (void*)s;
    size_t inb = (size_t)n, left = out.size();
    UniChar* o = out.data();
    UniUconvToUcs(obj, &in, &inb, &o, &left, nullptr);
    UniFreeUconvObject(obj);
    // The length comes from how far the converter moved the output pointer, so no terminator is
    // needed.
    return QString::fromUtf16((const char16_t*)out.data(), o - out.data());
}

std::string gpi_cpstr(const QString& s)
{
    ULONG cp = PlatProcessCodePage();
    if (cp == 1208 || cp == 0)
        return s.toStdString();
    UniChar name[64];
    UconvObject obj = nullptr;
    if (UniMapCpToUcsCp(cp, name, 64) != 0 || UniCreateUconvObject(name, &obj) != 0)
        return s.toLatin1().toStdString();
    std::u16string u = s.toStdU16String();
    // Allows 4 bytes for each UTF-16 unit plus 4. Three units get 16 bytes; if 3 are written, 13
    // are left and the string is cut to 3.
    std::string out(u.size() * 4 + 4, '\0');
    UniChar* in = (UniChar*)u.data();
    size_t inc = u.size(), left = out.size();
    void* o = out.data();
    UniUconvFromUcs(obj, &in, &inc, &o, &left, nullptr);
    UniFreeUconvObject(obj);
    out.resize(out.size() - left);
    return out;
}

HPS WinBeginPaint(HWND hwnd, HPS hpsIn, PRECTL prclPaint)
{
    (void)hpsIn;
    return window_ps(hwnd, GpiPs::PAINT, prclPaint);
}

BOOL WinEndPaint(HPS hps)
{
    return end_window_ps(hps, GpiPs::PAINT);
}

HPS WinGetPS(HWND hwnd)
{
    return window_ps(hwnd, GpiPs::WINDOW, nullptr);
}

BOOL WinReleasePS(HPS hps)
{
    return end_window_ps(hps, GpiPs::WINDOW);
}

HPS GpiCreatePS(HAB hab, HDC hdc, PSIZEL psizl, ULONG flOptions)
{
    (void)hab;
    PmGpiInstall();
    auto p = std::make_shared<GpiPs>();
    p->kind = GpiPs::MEMORY;
    // In this unit 1 is 1/100 inch, which is 0.96 pixels at 96 dots per inch.
    if ((flOptions & 0x000C) == PU_LOENGLISH)
        p->k = 0.96;
    if (hdc && (flOptions & GPIA_ASSOC))
    {
        // A stale context gives an empty size, so no space is made for it.
        if (gpi_dc_page_pixels(hdc).isEmpty())
        {
            pm_set_error(PMERR_INVALID_HPS);
            return 0;
        }
        gpi_need_gui();
        p->hdc = hdc;
        if ((flOptions & 0x000C) == PU_LOENGLISH)
            p->k = 1.0; // printer pages have 100 pixels to the inch
        return add_ps(p);
    }
    LONG cx = psizl && psizl->cx > 0 ? psizl->cx : 1;
    LONG cy = psizl && psizl->cy > 0 ? psizl->cy : 1;
    // Rounds to whole pixels and caps each side at 16384: 850 units at 0.96 give 816 pixels. A
    // missing or non-positive size counts as 1.
    cx = std::min<LONG>((LONG)(cx * p->k + 0.5), 16384);
    cy = std::min<LONG>((LONG)(cy * p->k + 0.5), 16384);
    p->img = QImage(std::max<LONG>(cx, 1), std::max<LONG>(cy, 1), QImage::Format_RGB32);
    p->img.fill(Qt::white);
    return add_ps(p);
}

BOOL GpiDestroyPS(HPS hps)
{
    Table& t = table();
    std::lock_guard<std::mutex> lk(t.mu);
    std::shared_ptr<GpiPs>* p = t.ps.get(hps);
    // Printer spaces are of this kind too. Destroying one leaves its device context open.
    if (!p || (*p)->kind != GpiPs::MEMORY)
    {
        pm_set_error(PMERR_INVALID_HPS);
        return FALSE;
    }
    t.ps.remove(hps);
    return TRUE;
}

BOOL GpiQueryPS(HPS hps, PSIZEL psizl)
{
    auto p = gpi_ps(hps);
    if (!p || !psizl)
        return FALSE;
    // The reverse of the scaling in GpiCreatePS: 816 pixels at 0.96 give 850 units again.
    psizl->cx = (LONG)(gpi_width(*p) / p->k + 0.5);
    psizl->cy = (LONG)(gpi_height(*p) / p->k + 0.5);
    return TRUE;
}

int gpi_width(const GpiPs& p)
{
    // A printer space has no image of its own, so its size is asked of the device context, whether
    // or not a document is open.
    return p.hdc ? gpi_dc_page_pixels(p.hdc).width() : p.img.width();
}

int gpi_height(const GpiPs& p)
{
    return p.hdc ? gpi_dc_page_pixels(p.hdc).height() : p.img.height();
}

// Under LeakSanitizer: the font configuration and message bus libraries keep caches they never
// free.
extern "C" const char* __lsan_default_suppressions()
{
    // The sanitizer's runtime finds this function by its exact C name. Each line suppresses leaks
    // whose call stack passes through the named library.
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
