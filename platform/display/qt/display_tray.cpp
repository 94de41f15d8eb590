// The desktop's system tray: one icon (QSystemTrayIcon) that stands for a window of the client.
// Its clicks go to that window as mouse messages; an alert shows the icon inverted.
#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QSystemTrayIcon>

#include <string>

#include "platform/display/qt/display_internal.h"
#include "platform/gpi/gpi_internal.h"
#include "platform/pm/pm_display.h"

namespace display {

namespace {

QPointer<QSystemTrayIcon> g_icon;
HWND g_target = 0;

QIcon icon_of(HPOINTER hptr, bool alert)
{
    QImage img = pointer_image(hptr);
    if (img.isNull())
    {
        img = QImage(32, 32, QImage::Format_ARGB32);
        img.fill(QColor(0x20, 0x4a, 0x87));
    }
    if (alert)
        img.invertPixels(QImage::InvertRgb);
    return QIcon(QPixmap::fromImage(img));
}

// The pointer in desktop coordinates (origin bottom-left).
void tell_pointer(LONG* x, LONG* y)
{
    QPoint p = QCursor::pos();
    QScreen* scr = QGuiApplication::primaryScreen();
    int h = scr ? scr->geometry().height() : 0;
    *x = p.x();
    *y = h - 1 - p.y();
    PmInputPointerPos(*x, *y);
}

void activated(QSystemTrayIcon::ActivationReason reason)
{
    if (!g_target)
        return;
    LONG x, y;
    tell_pointer(&x, &y);
    if (reason == QSystemTrayIcon::Context)
        PmInputPost(g_target, WM_CONTEXTMENU, MPFROM2SHORT((SHORT)x, (SHORT)y), MPFROM2SHORT(0, TRUE));
    else if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
        PmInputPost(g_target, WM_BUTTON1DBLCLK, MPFROM2SHORT((SHORT)x, (SHORT)y), MPFROM2SHORT(0, 0));
}

// Display thread.
void show(HWND hwnd, HPOINTER hptr, const std::string& tip, bool alert)
{
    g_target = hwnd;
    if (!hwnd)
    {
        delete g_icon.data();
        return;
    }
    if (!g_icon)
    {
        g_icon = new QSystemTrayIcon(qApp);
        QObject::connect(g_icon.data(), &QSystemTrayIcon::activated, activated);
    }
    g_icon->setIcon(icon_of(hptr, alert));
    g_icon->setToolTip(gpi_qstr(tip.c_str()));
    g_icon->show();
}

// Any thread: the change goes to the display thread.
void set(HWND hwnd, HPOINTER hptr, const char* tip, BOOL alert)
{
    std::string t = tip ? tip : "";
    bool a = alert != FALSE;
    QMetaObject::invokeMethod(qApp, [hwnd, hptr, t, a] { show(hwnd, hptr, t, a); }, Qt::QueuedConnection);
}

} // namespace

void tray_install()
{
    PmSetTrayIconFn(set);
}

void tray_remove()
{
    PmSetTrayIconFn(nullptr);
    g_target = 0;
    delete g_icon.data();
}

} // namespace display
