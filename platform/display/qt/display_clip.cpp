// The clipboard between the process and the desktop: texts the process puts on its clipboard go
// to the desktop's, and a text copied elsewhere on the desktop becomes the process's.
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QStyle>

#include <unordered_map>
#include <vector>

#include "platform/display/qt/display_internal.h"
#include "platform/gpi/gpi_internal.h"
#include "platform/pm/pm.h"

namespace display {

namespace {

// Carries clipboard text both ways and turns the model's pointer handles into Qt images and
// cursors. Outgoing text is queued to the display thread by process_changed; incoming text arrives
// through the dataChanged handler that clip_install connects. This flag joins the two: while it is
// set, the handler ignores the change, so the process's own text isn't fed back to it as new
// input. apply_pointer gets its non-system cursors from pointer_image.
bool g_setting = false; // the display thread is putting the process's text on the desktop

void process_changed(void*, const char* text, ULONG cch)
{
    // Any thread: the desktop's clipboard belongs to the display thread.
    // The program's texts end their lines with CR LF, the desktop's with LF.
    QString t = text ? gpi_qstr(text, (long)cch) : QString();
    t.replace("\r\n", "\n");
    bool none = text == nullptr;
    // The lambda runs after this call has returned, so it holds its own QString and never the
    // caller's text pointer.
    QMetaObject::invokeMethod(
        qApp,
        [t, none] {
            g_setting = true;
            if (none)
                QGuiApplication::clipboard()->clear();
            else
                QGuiApplication::clipboard()->setText(t);
            g_setting = false;
        },
        Qt::QueuedConnection);
}

} // namespace

// Results are cached by handle, null images included; a handle whose query fails loses its entry.
// The cache has no lock, so calls must stay on the display thread.
QImage pointer_image(HPOINTER h)
{
    static std::unordered_map<HPOINTER, QImage> cache;
    if (!h)
        return QImage();
    PMPOINTERINFO info{};
    if (!PmQueryPointerInfo(h, &info))
    {
        cache.erase(h);
        return QImage();
    }
    auto it = cache.find(h);
    if (it != cache.end())
        return it->second;
    QImage img;
    // Both flags are needed: a system pointer that isn't an icon gets no image here, and
    // apply_pointer picks a cursor shape for it instead.
    if ((info.fl & PMPTR_SYSTEM) && (info.fl & PMPTR_ICON))
    {
        // The system's icons are the desktop style's own.
        QStyle::StandardPixmap sp = QStyle::SP_MessageBoxInformation;
        switch (info.idSystem)
        {
        case SPTR_ICONQUESTION: sp = QStyle::SP_MessageBoxQuestion; break;
        case SPTR_ICONWARNING: sp = QStyle::SP_MessageBoxWarning; break;
        case SPTR_ICONERROR: sp = QStyle::SP_MessageBoxCritical; break;
        default: break;
        }
        img = QApplication::style()->standardIcon(sp).pixmap(info.cx > 0 ? info.cx : 32, info.cy > 0 ? info.cy : 32)
                  .toImage();
    }
    else if (info.fl & PMPTR_FILE)
        img = QImage(QString::fromUtf8(info.szFile));
    else if ((info.fl & PMPTR_PIXELS) && info.cx > 0 && info.cy > 0 && info.cx <= 1024 && info.cy <= 1024)
    {
        std::vector<uint32_t> px((size_t)info.cx * info.cy);
        PmQueryPointerPixels(h, (ULONG)px.size(), px.data());
        img = QImage(info.cx, info.cy, QImage::Format_ARGB32);
        // Rows are copied one at a time because QImage addresses each through scanLine, while px
        // is packed with cx pixels to a row.
        for (LONG y = 0; y < info.cy; y++)
            memcpy(img.scanLine(y), &px[(size_t)y * info.cx], 4 * info.cx);
    }
    cache[h] = img;
    return img;
}

void apply_pointer(HPOINTER h)
{
    // No real handle is expected to equal -1, so the first call goes through even for a null
    // handle.
    static HPOINTER shown = (HPOINTER)-1;
    if (h == shown)
        return;
    shown = h;
    // Qt stacks override cursors. Removing the last one before setting another keeps at most one
    // from here on the stack.
    if (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
    PMPOINTERINFO info{};
    if (!h || !PmQueryPointerInfo(h, &info))
        return;
    if (info.fl & PMPTR_SYSTEM)
    {
        Qt::CursorShape c = Qt::ArrowCursor;
        switch (info.idSystem)
        {
        case SPTR_TEXT: c = Qt::IBeamCursor; break;
        case SPTR_WAIT: c = Qt::WaitCursor; break;
        case SPTR_SIZE:
        case SPTR_MOVE: c = Qt::SizeAllCursor; break;
        case SPTR_SIZENWSE: c = Qt::SizeFDiagCursor; break;
        case SPTR_SIZENESW: c = Qt::SizeBDiagCursor; break;
        case SPTR_SIZEWE: c = Qt::SizeHorCursor; break;
        case SPTR_SIZENS: c = Qt::SizeVerCursor; break;
        case SPTR_ILLEGAL: c = Qt::ForbiddenCursor; break;
        default: break;
        }
        // A plain arrow sets no override, which leaves widgets their own cursors, such as the beam
        // over a text field.
        if (c != Qt::ArrowCursor)
            QApplication::setOverrideCursor(QCursor(c));
        return;
    }
    QImage img = pointer_image(h);
    // The model counts the hotspot's y from the bottom, Qt from the top: in an image 32 high, y 31
    // becomes row 0.
    if (!img.isNull())
        QApplication::setOverrideCursor(
            QCursor(QPixmap::fromImage(img), info.xHotspot, img.height() - 1 - info.yHotspot));
}

void clip_install()
{
    PmSetClipboardHook(process_changed, nullptr);
    QClipboard* cb = QGuiApplication::clipboard();
    QObject::connect(cb, &QClipboard::dataChanged, cb, [cb] {
        if (g_setting)
            return;
        QString t = cb->text();
        // Reducing to LF first keeps text that already has CR LF from ending up with CR CR LF.
        t.replace("\r\n", "\n");
        t.replace("\n", "\r\n");
        // A null string means the desktop holds no text; an empty but non-null one is still passed
        // on as text.
        if (t.isNull())
            PmInputClipboardText(nullptr);
        else
            PmInputClipboardText(gpi_cpstr(t).c_str());
    });
}

void clip_remove()
{
    PmSetClipboardHook(nullptr, nullptr);
}

} // namespace display
